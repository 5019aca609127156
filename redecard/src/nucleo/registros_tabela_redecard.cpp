// registros_tabela_redecard: reply items from the company's tables (see the header).
#include "registros_tabela_redecard.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "campos_decimais.h"
#include "campospdv.h"
#include "confempresa.h"
#include "qd_byteorder.h"
#include "registros_redecard.h"

namespace redecard {

namespace {

// The decimal value of n digits (0 when one is not a digit).
long Decimal(const char *texto, size_t n) {
  // The failed conversion and a real zero look the same to the callers, so a tag list with an
  // unreadable count is taken as empty.
  uint64_t v = 0;
  return LeDecimalFixo(texto, static_cast<uint32_t>(n), &v) ? static_cast<long>(v) : 0;
}

// The two tag lists of an AID entry, joined (empty without an entry).
std::string ListasTags(const char *aid) {
  if (aid == nullptr) return "";
  // A list is a 3-digit count followed by that many characters; only the characters are kept here.
  // The entry has to be as long as its counts say.
  const long l1 = Decimal(aid + AID_LISTA1, 3), l2 = Decimal(aid + AID_LISTA2, 3);
  return std::string(aid + AID_LISTA1 + 3, static_cast<size_t>(l1)) +
         std::string(aid + AID_LISTA2 + 3, static_cast<size_t>(l2));
}

// The head of a long record: [1]['X'][16-bit length].
void CabecalhoLongo(uint8_t *destino, uint32_t tamanho) {
  destino[0] = 1;
  destino[1] = 'X';
  // The length counts what follows these four bytes, so callers return it plus 4 as the record's
  // total size.
  QD_PutUInt16Le(destino + 2, static_cast<uint16_t>(tamanho));
}

// A 4-digit decimal value times 100, its four bytes lowest first, as 8 hexadecimal characters.
void HexaLittleEndian(char *saida, const char *valor4) {
  uint8_t bytes[4];
  // For example "0050" becomes 5000, which is 0x1388, and is written as "88130000". The largest
  // value, 9999 times 100, fits easily in 32 bits.
  QD_PutUInt32Le(bytes, static_cast<uint32_t>(Decimal(valor4, 4) * 100));
  char texto[9];
  snprintf(texto, sizeof texto, "%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
  memcpy(saida, texto, 8);
}

// The 107 characters of an ICC entry that the records use, '0' past the entry's end: a layout
// that keeps its entries as read may have shorter ones, and no record carries a NUL for them.
constexpr size_t kTamIccRegistro = 107;
std::string TextoIcc(const char *icc) {
  // An entry of 100 characters, for instance, comes back with seven '0' added, so callers can
  // index any position below 107.
  std::string texto(icc, strnlen(icc, kTamIccRegistro));
  texto.resize(kTamIccRegistro, '0');
  return texto;
}

// The ICC entry of an AID entry: index = the AID's index plus one.
const char *IccDoAid(const EmpresaRedecard *empresa, const char *aid) {
  char indice[3];
  // AID "04" looks for ICC "05"; the remainder keeps two digits, so "99" wraps to "00".
  snprintf(indice, sizeof indice, "%02u", static_cast<unsigned>(Decimal(aid, 2) + 1) % 100u);
  return ProcuraIcc(empresa, indice);
}

}  // namespace

const char *ProcuraIcc(const EmpresaRedecard *empresa, const char *indice) {
  if (empresa == nullptr || indice == nullptr) return nullptr;
  const TabelaRedecard *t = &empresa->tabelas.iccs;
  // The first two characters of an entry are its index, and the first match wins.
  for (uint32_t i = 0; i < t->quantidade; ++i)
    if (memcmp(RegistroTabela(t, i), indice, 2) == 0) return RegistroTabela(t, i);
  return nullptr;
}

const char *ProcuraAidPorIndice(const EmpresaRedecard *empresa, const RegIssuer *issuer,
                                int *posicao) {
  // The position is set to -1 before any check, so the caller can test it even when the company or
  // issuer is null.
  if (posicao != nullptr) *posicao = -1;
  if (empresa == nullptr || issuer == nullptr) return nullptr;
  const TabelaRedecard *t = &empresa->tabelas.aids;
  for (uint32_t i = 0; i < t->quantidade; ++i) {
    if (memcmp(RegistroTabela(t, i), issuer->texto + ISSUER_INDICE_AID, 2) == 0) {
      if (posicao != nullptr) *posicao = static_cast<int>(i);
      return RegistroTabela(t, i);
    }
  }
  return nullptr;
}

int ProcuraAidPorValor(const EmpresaRedecard *empresa, const char *valor, size_t n, int *posicao) {
  if (posicao != nullptr) *posicao = -1;
  // A zero length has to be refused here, because comparing zero characters would match the first
  // entry.
  if (empresa == nullptr || valor == nullptr || n == 0) return 0;
  const TabelaRedecard *t = &empresa->tabelas.aids;
  for (uint32_t i = 0; i < t->quantidade; ++i) {
    // Only n characters are compared, so a value shorter than the stored one matches the first
    // entry that begins with it.
    if (strncmp(RegistroTabela(t, i) + AID_VALOR, valor, n) == 0) {
      if (posicao != nullptr) *posicao = static_cast<int>(i);
      return 1;
    }
  }
  return 0;
}

void MontaCampoC(uint8_t *confEmpresa, uint8_t *destino, uint32_t *tamanho) {
  MontaCampoAberturaTerminal(confEmpresa, destino, tamanho);
}

uint32_t MontaCampoR11(uint8_t *destino, const char *dadosChip, uint32_t tamDados,
                       const char *codigoResposta, char tipo, const EmpresaRedecard *empresa,
                       char, const RegIssuer *issuer) {
  // Chip data is sent only for types '0' and '9'; other types carry a count of "000". The counts
  // have three digits, so data and tags have to stay at 999 characters or fewer for count and
  // content to agree.
  const uint32_t n = (tipo == '0' || tipo == '9') && dadosChip != nullptr ? tamDados : 0;
  const std::string tags = ListasTags(ProcuraAidPorIndice(empresa, issuer, nullptr));
  const uint32_t t = static_cast<uint32_t>(tags.size());
  // The fixed part is 16 characters: "R11", type, '0', two of answer code and three groups of
  // three digits. With 10 characters of chip data and 6 of tags the length is 32 and the function
  // returns 36.
  CabecalhoLongo(destino, n + t + 16);
  char *d = reinterpret_cast<char *>(destino + 4);
  char numero[8];
  memcpy(d, "R11", 3);
  d[3] = tipo;
  d[4] = '0';
  memcpy(d + 5, codigoResposta, 2);
  snprintf(numero, sizeof numero, "%03u", n % 1000);
  memcpy(d + 7, numero, 3);
  if (n > 0) memcpy(d + 10, dadosChip, n);
  memcpy(d + 10 + n, "000", 3);
  snprintf(numero, sizeof numero, "%03u", t % 1000);
  memcpy(d + 13 + n, numero, 3);
  if (t > 0) memcpy(d + 16 + n, tags.data(), t);
  return n + t + 20;
}

uint32_t MontaCampoR03(uint8_t *destino, const char *dados, uint32_t tamanho,
                       const char *codigoResposta) {
  const uint32_t n = tamanho < MAX_DADOS_R03 ? tamanho : MAX_DADOS_R03;
  // The length byte counts everything after itself: 'R', "03", the two-character code and the
  // data. Being a single byte, it is why the data is capped; what exceeds the cap is left for
  // MontaCamposChip to send.
  destino[0] = static_cast<uint8_t>(n + 5);
  destino[1] = 'R';
  memcpy(destino + 2, "03", 2);
  memcpy(destino + 4, codigoResposta, 2);
  if (n > 0) memcpy(destino + 6, dados, n);
  return n + 6;
}

uint32_t MontaCampoR04(uint8_t *destino, const char *dados, uint32_t tamanho) {
  const uint32_t n = tamanho < MAX_DADOS_R03 ? tamanho : MAX_DADOS_R03;
  // Without an answer code the fixed part is two bytes shorter than in R03.
  destino[0] = static_cast<uint8_t>(n + 3);
  destino[1] = 'R';
  memcpy(destino + 2, "04", 2);
  if (n > 0) memcpy(destino + 4, dados, n);
  return n + 4;
}

uint32_t MontaCamposChip(uint8_t *destino, const char *dados, uint32_t tamanho,
                         const char *codigoResposta) {
  uint32_t escrito = MontaCampoR03(destino, dados, tamanho, codigoResposta);
  // Data of exactly MAX_DADOS_R03 fits in the R03 alone. Anything longer continues in one R04
  // placed right behind it, which has the same cap, so at most twice that size is carried.
  if (tamanho > MAX_DADOS_R03)
    escrito += MontaCampoR04(destino + escrito, dados + MAX_DADOS_R03, tamanho - MAX_DADOS_R03);
  return escrito;
}

uint32_t MontaCampoR02(uint8_t *destino, const char *valor8, const char *texto,
                       const RegIssuer *issuer, const EmpresaRedecard *empresa) {
  // A return of 0 leaves the destination untouched, so a caller adding up sizes simply gets no
  // record.
  if (empresa == nullptr || empresa->tabelas.terminal == nullptr ||
      empresa->tabelas.acquirers.quantidade == 0)
    return 0;
  char bloco[TAM_BLOCO_R02];
  // Positions that nothing below fills stay as the character '0', never as NUL.
  memset(bloco, '0', sizeof bloco);
  memcpy(bloco, "00005", 5);
  if (valor8 != nullptr) memcpy(bloco + 111, valor8, strnlen(valor8, 8));
  const char *aid = ProcuraAidPorIndice(empresa, issuer, nullptr);
  if (aid != nullptr) {
    const char *icc = IccDoAid(empresa, aid);
    // An AID whose ICC entry is missing gives no record at all, since the block would lack its
    // main part.
    if (icc == nullptr) return 0;
    memcpy(bloco + 5, TextoIcc(icc).data(), kTamIccRegistro);
  } else {
    // Without the AID entry the block names the company's PIN-pad key and PIN limits.
    const GrupoChavesA &a = empresa->chavesA;
    if (a.des.tipo != 0) {
      memcpy(bloco + 70, a.des.chave, strnlen(a.des.chave, 16));
      memcpy(bloco + 86, a.tdes.tipo != 0 ? a.des.indice : "02", 2);
    }
    char numero[8];
    const ConfigEmpresaRedecard *c = empresa->config;
    snprintf(numero, sizeof numero, "%02d", c != nullptr ? c->minimoDigitosPin % 100 : 0);
    memcpy(bloco + 88, numero, 2);
    snprintf(numero, sizeof numero, "%02d", c != nullptr ? c->maximoDigitosPin % 100 : 0);
    memcpy(bloco + 90, numero, 2);
    // The company's configuration has 16-byte slots starting at 100, one per network: 100 + 16 * 5
    // = 180. Fifteen characters go to positions 96 to 110.
    if (empresa->confEmpresa != nullptr)
      memcpy(bloco + 96, empresa->confEmpresa + 100 + 16 * REDE_REDECARD, 15);
  }
  memcpy(bloco + 119, empresa->tabelas.terminal + 175, 4);
  char numero[8];
  snprintf(numero, sizeof numero, "%02d",
           empresa->config != nullptr ? empresa->config->numeroCasasDecimais % 100 : 0);
  memcpy(bloco + 123, numero, 2);
  if (texto != nullptr) {
    const size_t n = strnlen(texto, 8);
    // Right-aligned against the end of the 133-character block: three characters land at 130 to
    // 132, with '0' before them. Eight start at 125, just after the decimal places at 123 and 124.
    memcpy(bloco + 133 - n, texto, n);
  }
  std::string tags;
  if (aid != nullptr) {
    // Unlike ListasTags, the 3-digit counts stay in front of the lists here: counts "006" and
    // "004" give 9 + 7 = 16 characters.
    tags = std::string(aid + AID_LISTA1, 3 + static_cast<size_t>(Decimal(aid + AID_LISTA1, 3))) +
           std::string(aid + AID_LISTA2, 3 + static_cast<size_t>(Decimal(aid + AID_LISTA2, 3)));
    // The length byte holds 136 plus the tags, so no more than 119 tag characters could ever be
    // counted.
    if (tags.size() > MAX_TAGS_R02) tags.resize(MAX_TAGS_R02);
  }
  const uint32_t n = static_cast<uint32_t>(tags.size());
  destino[0] = static_cast<uint8_t>(136 + n);
  destino[1] = 'R';
  memcpy(destino + 2, "02", 2);
  memcpy(destino + 4, bloco, TAM_BLOCO_R02);
  if (n > 0) memcpy(destino + 4 + TAM_BLOCO_R02, tags.data(), n);
  return n + 137;
}

uint32_t MontaCampoR21(uint8_t *destino, const RegIssuer *issuer, const EmpresaRedecard *empresa,
                       int codigo) {
  if (empresa == nullptr || empresa->tabelas.terminal == nullptr ||
      empresa->tabelas.acquirers.quantidade == 0)
    return 0;
  char bloco[TAM_BLOCO_R21];
  memset(bloco, '0', sizeof bloco);
  char texto[8];
  // Code 99 goes out as "023", but the tests below still see the caller's 99.
  snprintf(texto, sizeof texto, "%03d", (codigo == 99 ? 23 : codigo) % 1000);
  memcpy(bloco, texto, 3);
  std::string tags;
  // Code 29 sends only the code and zeros, with no key or tags: length 74, 78 bytes in all.
  if (codigo != 29) {
    memcpy(bloco + 3, "001", 3);
    const GrupoChavesB &b = empresa->chavesB;
    // The TDES key, up to 32 characters, is preferred and is the only case that sets position 6 to
    // '1'. Next comes the DES key, up to 16, under index "08"; "99" says there is neither.
    if (b.tdes.tipo != 0) {
      bloco[6] = '1';
      memcpy(bloco + 7, b.tdes.indice, 2);
      memcpy(bloco + 9, b.tdes.chave, strnlen(b.tdes.chave, 32));
    } else if (b.des.tipo != 0) {
      memcpy(bloco + 7, "08", 2);
      memcpy(bloco + 9, b.des.chave, strnlen(b.des.chave, 16));
    } else {
      memcpy(bloco + 7, "99", 2);
    }
    bloco[41] = '1';
    const char *aid = ProcuraAidPorIndice(empresa, issuer, nullptr);
    // For these codes positions 42 to 49 keep their zeros.
    const bool semValor = codigo == 23 || codigo == 24 || codigo == 28 || codigo == 99;
    if (aid != nullptr) {
      if (!semValor) HexaLittleEndian(bloco + 42, aid + 60);
      // A missing ICC entry just leaves zeros at 50 to 61; R02 gives up in the same case.
      if (const char *entrada = IccDoAid(empresa, aid)) {
        const std::string icc = TextoIcc(entrada);
        memcpy(bloco + 50, icc.data() + 28, 2);
        HexaLittleEndian(bloco + 52, icc.data() + 32);
        memcpy(bloco + 60, icc.data() + 30, 2);
      }
    }
    tags = ListasTags(aid);
  }
  const uint32_t t = static_cast<uint32_t>(tags.size());
  // The 74 are "R21", the 65-character block, the tag count and the closing "000". With 16 tag
  // characters the length is 90 and 94 is returned.
  CabecalhoLongo(destino, 74 + t);
  char *d = reinterpret_cast<char *>(destino + 4);
  memcpy(d, "R21", 3);
  memcpy(d + 3, bloco, TAM_BLOCO_R21);
  snprintf(texto, sizeof texto, "%03u", t % 1000);
  memcpy(d + 68, texto, 3);
  if (t > 0) memcpy(d + 71, tags.data(), t);
  memcpy(d + 71 + t, "000", 3);
  return t + 78;
}

}  // namespace redecard
