// fuzz_tlv: libFuzzer target for the BER-TLV readers. Chip data arrives from PDVs and hosts in
// both forms, so every input is used as a binary buffer and, NUL-terminated, as hex text; the
// searches, the walk, the removals and the renames run over copies with the room the writers
// may need. The sanitizers catch any access outside.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tlv.h"

namespace {

int Conta(void *usuario, uint32_t, uint32_t, const void *) {
  ++*static_cast<uint32_t *>(usuario);
  return 0;
}

constexpr uint32_t kTags[] = {0x5A, 0x57, 0x70, 0x77, 0x9F26, 0x9F27, 0x9F02, 0xBF0C, 0x1F00};

}  // namespace

int FuzzTlvEntrada(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 0x10000) return 0;
  uint32_t n = static_cast<uint32_t>(tamanho);
  std::vector<uint8_t> bin(dados, dados + tamanho);
  bin.resize(tamanho + 4);  // room for a longer tag or a list entry
  std::string hex(reinterpret_cast<const char *>(dados), tamanho);
  hex.resize(strlen(hex.c_str()));

  for (uint32_t tag : kTags) {
    uint32_t v = 0;
    uint8_t *p = BuscaTagTlv(bin.data(), n, tag, &v);
    if (p != nullptr && (p < bin.data() || p + v > bin.data() + n)) __builtin_trap();
    char *q = BuscaTagTlvHex(hex.data(), tag, &v);
    if (q != nullptr && q + v > hex.data() + hex.size()) __builtin_trap();
    ProcuraElementoTlv(bin.data(), n, tag, &v);
    ExisteTagLista(bin.data(), n, tag);
    ExisteTagListaHex(hex.c_str(), tag);
  }
  uint32_t contador = 0;
  PercorreTlv(bin.data(), n, Conta, &contador);
  PercorreTlvHex(hex.c_str(), Conta, &contador);

  {
    std::vector<uint8_t> b = bin;
    std::string h = hex;
    h.reserve(h.size() + 8);
    uint32_t novo = 0;
    RemoveTagTlv(b.data(), n, 0x9F27, &novo);
    RemoveTagTlvHex(h.data(), 0x9F27);
  }
  {
    std::vector<uint8_t> b = bin;
    std::string h = hex;
    uint32_t novo = 0;
    RemoveTagsVaziosTlv(b.data(), n, &novo);
    if (novo > n) __builtin_trap();
    RemoveTagsVaziosTlvHex(h.data());
  }
  {
    std::vector<uint8_t> b = bin;
    std::string h = hex + std::string(4, '\0');
    uint32_t novo = 0;
    TrocaTagTlv(b.data(), n, 0x5A, 0x9F20, &novo);  // one byte longer
    if (novo > n + 1) __builtin_trap();
    TrocaTagTlvHex(h.data(), 0x5A, 0x9F20);
  }
  {
    std::vector<uint8_t> b = bin;
    std::string h = hex;
    uint32_t novo = 0;
    RemoveTagsRepetidosLista(b.data(), n, &novo);
    RemoveTagLista(b.data(), novo, 0x9F02, &novo);
    RemoveTagsRepetidosListaHex(h.data());
    RemoveTagListaHex(h.data(), 0x9F02);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  return FuzzTlvEntrada(dados, tamanho);
}
