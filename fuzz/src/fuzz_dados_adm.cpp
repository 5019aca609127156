// fuzz_dados_adm: the reader of the "Adm:" field and its in-place rewrite of the date.
//
// Input: the transaction code, then a request's data area. The reader must keep to the data,
// leave every text of the slot's area terminated, change nothing in the data but the 8 bytes
// of the date it reports, and a second reading of the rewritten data must find the same area
// and rewrite nothing.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "dados_adm.h"
#include "fuzz_util.h"

namespace {

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

void ConfereTextos(const DadosAdmPdv &a) {
  Confere(memchr(a.data, 0, sizeof a.data) != nullptr);
  Confere(memchr(a.hora, 0, sizeof a.hora) != nullptr);
  Confere(memchr(a.id_a, 0, sizeof a.id_a) != nullptr);
  Confere(memchr(a.id_b, 0, sizeof a.id_b) != nullptr);
  Confere(memchr(a.id_c, 0, sizeof a.id_c) != nullptr);
  Confere(memchr(a.id_d, 0, sizeof a.id_d) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 1 || tamanho > 4096) return 0;
  const uint8_t codigo = dados[0];
  const size_t n = tamanho - 1;
  auto copia = fuzz_util::FuzzCopia(dados + 1, n);

  size_t pos_data = 0;
  DadosAdmPdv lido{};
  const int32_t valor = LeDadosAdm(codigo, copia.get(), n, &lido, &pos_data);
  Confere(valor == -1 || valor > 0);
  Confere(pos_data == SIZE_MAX || pos_data + 8 <= n);

  RegPdv pdv{};
  Confere(SeparaDadosAdm(codigo, copia.get(), n, &pdv) == valor);
  ConfereTextos(pdv.adm);
  Confere(memcmp(&pdv.adm, &lido, sizeof lido) == 0);
  for (size_t i = 0; i < n; ++i)
    if (pos_data == SIZE_MAX || i < pos_data || i >= pos_data + 8) Confere(copia.get()[i] == dados[1 + i]);

  std::vector<uint8_t> reescrito(copia.get(), copia.get() + n);
  RegPdv segundo{};
  Confere(SeparaDadosAdm(codigo, copia.get(), n, &segundo) == valor);
  Confere(memcmp(&segundo.adm, &pdv.adm, sizeof pdv.adm) == 0);
  Confere(n == 0 || memcmp(copia.get(), reescrito.data(), n) == 0);
  Confere(SeparaDadosAdm(codigo, copia.get(), n, nullptr) == valor);
  return 0;
}
