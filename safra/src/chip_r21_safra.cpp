// chip_r21_safra: AID entries, the chip-reading item and the chip application name (see
// chip_r21_safra.h).
#include "chip_r21_safra.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "campos_decimais.h"
#include "campospdv.h"
#include "tabelas_safra.h"
#include "tlv.h"

namespace safra {

namespace {

// Mandatory-tag record: AID length ("%02d"), AID padded with blanks to 32, the tag data's
// length in bytes ("%03d"), the tag data in hex.
constexpr size_t kTagsTamanho = 34;
// The AID length, the padded AID and the tag length before it take 2 + 32 + 3 = 37 characters.
constexpr size_t kTagsDados = 37;

// Text that LeDecimalFixo refuses gives -1. Callers accept only values above 0, so an unreadable
// number and a zero one take the same path.
int Decimal(const char *texto, size_t n) {
  uint64_t v = 0;
  return LeDecimalFixo(texto, static_cast<uint32_t>(n), &v) ? static_cast<int>(v) : -1;
}

// Takes either letter case; a blank or NUL gives -1, which NomeAplicacaoChip treats as a flag that
// is not set.
int Hexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Records are tried in table order and the first match wins, even if a later one holds a longer
// AID. A stored length of 5 compares 10 hex characters, so a longer AID with that start matches
// too.
const char *BuscaAidEmpresa(const RegEmpresa *empresa, const char *aid) {
  if (empresa == nullptr || aid == nullptr) return nullptr;
  const size_t tamAid = strlen(aid);
  for (uint16_t i = 0; i < empresa->aids.quantidade; ++i) {
    const char *r = RegistroTabelaSafra(&empresa->aids, i);
    if (r == nullptr || strnlen(r, AID_SAFRA_AID + AID_SAFRA_AID_TAM) < AID_SAFRA_AID + AID_SAFRA_AID_TAM)
      continue;
    const int bytes = Decimal(r + AID_SAFRA_TAMANHO, 2);
    // A length of 0 would compare nothing and match every AID; one above 16 bytes would run past
    // the 32-character field.
    if (bytes <= 0 || static_cast<size_t>(bytes) * 2 > AID_SAFRA_AID_TAM) continue;
    const size_t n = static_cast<size_t>(bytes) * 2;
    if (tamAid >= n && strncasecmp(r + AID_SAFRA_AID, aid, n) == 0) return r;
  }
  return nullptr;
}

// Writes no terminator, so the returned length is the only end of the data. Poe and Repete do not
// check the room: the fixed parts and missing tags take at most 96 characters, the tag data come
// on top.
size_t MontaCampoChipR21(char *saida, const RegEmpresa *empresa, const char *aid) {
  size_t pos = 0;
  auto Poe = [&](const char *texto, size_t n) {
    memcpy(saida + pos, texto, n);
    pos += n;
  };
  auto Repete = [&](char c, size_t n) {
    memset(saida + pos, c, n);
    pos += n;
  };
  Poe("R21000", 6);
  Poe("001320", 6);
  Repete('0', 32);
  Poe("1", 1);
  const char *entrada = BuscaAidEmpresa(empresa, aid);
  // A missing or short entry gives eight zeros, which keeps the block at its 59 characters.
  if (entrada != nullptr && strnlen(entrada, SAFRA_TAM_AID) >= AID_SAFRA_PARAMETROS_CHIP + AID_SAFRA_PARAMETROS_CHIP_TAM)
    Poe(entrada + AID_SAFRA_PARAMETROS_CHIP, AID_SAFRA_PARAMETROS_CHIP_TAM);
  else
    Repete('0', AID_SAFRA_PARAMETROS_CHIP_TAM);
  Repete('0', 12);
  Poe("000", 3);

  // The tag data of the first mandatory-tag record, cut to what the record holds.
  const char *tags = empresa != nullptr ? RegistroTabelaSafra(&empresa->tagsObr, 0) : nullptr;
  std::string hex;
  if (tags != nullptr && strnlen(tags, SAFRA_TAM_TAGS) >= kTagsDados) {
    const int bytes = Decimal(tags + kTagsTamanho, 3);
    const size_t disponivel = strnlen(tags + kTagsDados, SAFRA_TAM_TAGS - kTagsDados);
    // The stored length counts bytes, two hex characters each: "010" asks for 20, fewer if the
    // record ends sooner.
    if (bytes > 0) hex.assign(tags + kTagsDados, std::min(static_cast<size_t>(bytes) * 2, disponivel));
  }
  char numero[8];
  // Counts hex characters, not bytes: 10 bytes of tag data give "020".
  snprintf(numero, sizeof numero, "%03u", static_cast<unsigned>(hex.size()));
  Poe(numero, 3);
  Poe(hex.data(), hex.size());

  static const struct {
    uint32_t tag;
    const char *nome;
  } kTagsLidas[] = {{0x5F34, "5F34"}, {0x4F, "4F"}, {0x5F20, "5F20"}, {0x9F12, "9F12"},
                    {0x50, "50"},     {0x9F11, "9F11"}, {0x84, "84"}};
  std::string faltam;
  // Without tag data all seven names are listed, 22 characters in total.
  for (const auto &t : kTagsLidas)
    if (hex.empty() || ExisteTagListaHex(hex.c_str(), t.tag) != 1) faltam += t.nome;
  snprintf(numero, sizeof numero, "%03u", static_cast<unsigned>(faltam.size()));
  Poe(numero, 3);
  Poe(faltam.data(), faltam.size());
  ImprimeHexDebug(saida, static_cast<uint32_t>(pos), "R21");
  return pos;
}

void NomeAplicacaoChip(const RegEmpresa *empresa, const char *aid, const char *indiceTabela,
                       const char *nomePreferencial, const char *rotulo, char *saida,
                       size_t tamanho) {
  if (tamanho == 0) return;
  // Set before the lookup, so that an unknown AID leaves an empty name.
  saida[0] = '\0';
  const char *entrada = aid != nullptr && aid[0] != '\0' ? BuscaAidEmpresa(empresa, aid) : nullptr;
  if (entrada == nullptr) return;
  const char *nome = rotulo != nullptr ? rotulo : "";
  const int indice = indiceTabela != nullptr && indiceTabela[0] != '\0'
                         ? Decimal(indiceTabela, strnlen(indiceTabela, 3))
                         : -1;
  if (indice >= 1 && nomePreferencial != nullptr && nomePreferencial[0] != '\0') {
    // Byte 0 holds the flags of code tables 1 to 8, byte 1 those of tables 9 and up.
    const char *flags = entrada + AID_SAFRA_TABELAS_CODIGO + (indice <= 8 ? 0 : 2);
    const int alto = Hexa(flags[0]), baixo = Hexa(flags[1]);
    // Index 10 becomes bit 2 of the second byte, mask 0x02. The cap at 8 keeps the mask within the
    // byte for larger indexes.
    const int bit = indice <= 8 ? indice : indice - 8;
    if (alto >= 0 && baixo >= 0 && ((alto * 16 + baixo) & (1 << ((bit > 8 ? 8 : bit) - 1))) != 0)
      nome = nomePreferencial;
  }
  snprintf(saida, tamanho, "%s", nome);
}

}  // namespace safra
