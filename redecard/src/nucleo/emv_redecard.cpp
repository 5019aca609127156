// emv_redecard: the company's redecard.emv (see emv_redecard.h).
#include "emv_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "arquivo_emv.h"
#include "caminhos_redecard.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "registros_redecard.h"
#include "tabelas_redecard.h"
#include "tabenvio_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

constexpr const char kSecaoDados[] = "DadosDoEstabelecimento";
constexpr const char kSecaoDescartados[] = "Aids_Descartados_Redecard";
// The null closes the list, which the build hands to the table writer as the sections to compare
// besides the hash.
constexpr const char *kSecoesTags[] = {"aid_tags", "tags_1rst", "tags_1rst_opc", "tags_2nd",
                                       "tags_2nd_opc", nullptr};
constexpr size_t kPosExtensao = 2178;  // the 29 contactless characters of an expanded AID
// Zero-based offsets, unlike the positions Copia and Em take. Each list is a three-digit length
// and room for 999 characters: 174 + 1002 = 1176, and 1176 + 1002 = 2178, where the contactless
// extension begins.
constexpr size_t kPosLista1 = 174, kPosLista2 = 1176;
constexpr size_t kTamTerminal = 603, kTamCaKey = 563, kTamIcc = 137, kTamIssuer = 75;

// Positions are 1-based, as the record layouts give them.
void Copia(char *r, int pos, const char *de, int n) { memcpy(r + pos - 1, de, n); }
const char *Em(const char *texto, int pos) { return texto + pos - 1; }

// The decimal number in n characters (up to the first non-digit).
long Decimal(const char *texto, int n) {
  uint64_t v = 0;
  LeDecimalPrefixo(texto, static_cast<uint32_t>(n), &v);
  return static_cast<long>(v);
}

// A number as upper-case hexadecimal right-aligned in 8 ('0'-filled, the last 8 digits).
void Hex8(char *r, int pos, unsigned long long valor) {
  char texto[24];
  // At least 8 and at most 16 digits come out, so the buffer has room and n - 8 skips the high
  // digits: 5000 gives "00001388".
  int n = snprintf(texto, sizeof texto, "%08llX", valor);
  Copia(r, pos, texto + (n > 8 ? n - 8 : 0), 8);
}

// A text of `tamanho` characters into a field of `largura`: left-aligned and '0'-filled, or
// its last `largura` characters when longer.
void CampoEsquerda(char *r, int pos, const char *texto, size_t tamanho, size_t largura) {
  // In a width of 6, "A123" becomes "A12300" and "12345678" becomes "345678".
  memset(r + pos - 1, '0', largura);
  if (tamanho > largura) memcpy(r + pos - 1, texto + tamanho - largura, largura);
  else memcpy(r + pos - 1, texto, tamanho);
}

// From the end of a 40-character field, "FF" pairs become "00" up to the first other pair.
void TrocaPreenchimentoFF(char *campo) {
  // Index 38 is the last pair. A field ending in "12FFFF" ends in "120000", while an FF pair
  // before other data stays, since it is not padding.
  for (int i = 38; i >= 0; i -= 2) {
    if (campo[i] != 'F' || campo[i + 1] != 'F') break;
    campo[i] = campo[i + 1] = '0';
  }
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A character that is not hexadecimal counts as 0, so a '0'-filled or damaged pair still yields
  // a byte.
  return 0;
}

// Capability bits of positions 109-124: per byte, the ICC position (1-based) of each bit from
// 0x80 down, 0 for none.
constexpr int kBitsCapacidade[8][8] = {
    {3, 4, 5, 0, 0, 0, 0, 0},           {11, 12, 13, 14, 0, 0, 0, 0},
    {19, 20, 21, 0, 23, 0, 0, 0},       {68, 69, 70, 71, 72, 73, 74, 75},
    {76, 0, 0, 0, 0, 0, 0, 0},          {84, 85, 86, 87, 0, 0, 90, 91},
    {92, 93, 94, 95, 0, 0, 0, 0},       {100, 101, 102, 103, 104, 105, 106, 107},
};

// The whole value must match: 131 gives "1", and a combination outside the list gives "0".
const char *CodigoModoSemContato(long valor) {
  switch (valor) {
    case 130: return "3";
    case 131: return "1";
    case 132: return "5";
    case 194: return "4";
    case 195: return "2";
    case 196: return "6";
    default: return "0";
  }
}

// Positions 166-196 of an expanded AID's record: the contactless values of its extension.
void MontaSemContatoAid(char *r, const char *aid) {
  // The 29 characters are three 8-digit numbers at offsets 0, 8 and 16, one character at 24 and
  // four at 25.
  const char *ext = aid + kPosExtensao;
  Copia(r, 166, ext + 24, 1);
  long modo = 0;
  // Eight '0'/'1' characters from position 53 are read as a binary number, highest bit first:
  // "10000011" is 131, which becomes mode "1".
  for (int i = 0; i < 8; ++i) modo = modo * 2 + (*Em(aid, 53 + i) == '1' ? 1 : 0);
  Copia(r, 167, CodigoModoSemContato(modo), 1);
  Hex8(r, 168, static_cast<unsigned long long>(Decimal(ext, 8)));
  Hex8(r, 176, static_cast<unsigned long long>(Decimal(ext + 8, 8)));
  Hex8(r, 184, static_cast<unsigned long long>(Decimal(ext + 16, 8)));
  Copia(r, 192, ext + 25, 4);
  Copia(r, 196, "1", 1);
}

std::string LeValor(const char *arquivo, const char *secao, const char *chave, uint32_t tamanho) {
  // One character more than the value's limit leaves room for the NUL; the string is then cut to
  // the length returned. A missing key gives an empty string, which callers test for before
  // filling the value up.
  std::string valor(tamanho + 1, '\0');
  uint32_t n = QD_InifileGetString(secao, chave, "", valor.data(), tamanho + 1, arquivo);
  valor.resize(n);
  return valor;
}

// The text '0'-filled to `largura`.
std::string Completa(std::string texto, size_t largura) {
  // Only lengthens, never cuts. It lets the fixed positions behind a short entry be read as '0'
  // instead of past the end of the string.
  if (texto.size() < largura) texto.append(largura - texto.size(), '0');
  return texto;
}

std::string Chave(const char *formato, int n) {
  char texto[24];
  snprintf(texto, sizeof texto, formato, n);
  return texto;
}

// An AID backed by an issuer entry of its code that is accepted (codes 10 and 35, the hub
// switch, or a permitted product).
bool AidTemIssuerAceito(const ContextoRedecard *ctx, const char *fonte, const char *aid) {
  const int32_t numero = QD_InifileGetInt("Geral", "NumeroIssuers", 0, fonte);
  for (int32_t i = 1; i <= numero; ++i) {
    std::string issuer = LeValor(fonte, kSecaoDados, Chave("Issuer_%02d", i).c_str(), kTamIssuer);
    // The first missing entry ends the search, even when the declared count is higher, so entries
    // after a gap in the numbering are not seen.
    if (issuer.empty()) break;
    issuer = Completa(issuer, kTamIssuer);
    // The two characters at offset 72 of the issuer name the AID code it belongs to, compared with
    // the first two of the AID entry.
    if (memcmp(issuer.data() + 72, aid, 2) != 0) continue;
    if (issuer.compare(0, 2, "10") == 0 || issuer.compare(0, 2, "35") == 0) return true;
    if (ctx->geral.habilitaDodirHub && !ctx->layout->emvAidComoGravado) return true;
    // The first three characters are the product code; when none of the matching issuers passes,
    // the AID is refused.
    const char produto[4] = {issuer[0], issuer[1], issuer[2], '\0'};
    if (ProdutoHabilitado(ctx, produto)) return true;
  }
  return false;
}

// The tag sections of one accepted AID (hub switch on).
int GravaTagsAid(ArquivoTabelaEmv *arquivo, const char *aid, const std::string &chave) {
  // Each list's length precedes its text; a length of 0 writes no section for that list and leaves
  // its references empty in aid_tags.
  const long l1 = Decimal(aid + kPosLista1, 3), l2 = Decimal(aid + kPosLista2, 3);
  const std::string lista1(aid + kPosLista1 + 3, static_cast<size_t>(l1));
  const std::string lista2(aid + kPosLista2 + 3, static_cast<size_t>(l2));
  int rc = 0;
  auto grava = [&](const char *secao, const std::string &valor) {
    // The first failure sticks: later calls write nothing and its code is returned.
    if (rc == 0) rc = GravaSecaoArquivoEmv(arquivo, secao, chave.c_str(), valor.c_str());
  };
  if (l1 > 0) {
    // The same list serves both the first and the second step, and likewise the optional one
    // below.
    grava("tags_1rst", lista1);
    grava("tags_2nd", lista1);
  }
  if (l2 > 0) {
    grava("tags_1rst_opc", lista2);
    grava("tags_2nd_opc", lista2);
  }
  const long tamAid = Decimal(Em(aid, 3), 2);
  char aidCampo[33];
  CampoEsquerda(aidCampo, 1, Em(aid, 5), static_cast<size_t>(tamAid), 32);
  aidCampo[32] = '\0';
  char texto[128];
  // The AID is followed by the keys of its lists, two for each list. With sequence 03 and only the
  // first list present, the text is the 32-character AID and then ";03;03;;;".
  snprintf(texto, sizeof texto, "%s;%.2s;%.2s;%.2s;%.2s;", aidCampo,
           l1 > 0 ? chave.c_str() : "", l1 > 0 ? chave.c_str() : "", l2 > 0 ? chave.c_str() : "",
           l2 > 0 ? chave.c_str() : "");
  grava("aid_tags", texto);
  return rc;
}

// The body of the build; the writer is abandoned by the caller on failure.
int Constroi(const ContextoRedecard *ctx, ArquivoTabelaEmv *arquivo, const char *fonte,
             const char *estabelecimento, int mantemTodos) {
  std::string terminal = LeValor(fonte, kSecaoDados, "Terminal", kTamTerminal);
  // Tested before the fill, because a filled entry would no longer look missing.
  if (terminal.empty()) return EMV_SEM_TERMINAL;
  terminal = Completa(terminal, kTamTerminal);
  uint8_t cripto[TAM_AREA_CRIPTO];
  LeTabelasCripto(cripto, fonte);
  const int32_t numAid = QD_InifileGetInt("Geral", "NumeroAid", 0, fonte);
  if (numAid <= 0) return EMV_SEM_NUMERO_AID;

  const bool comoGravado = ctx->layout->emvAidComoGravado != 0;
  int rc = 0;
  // Counts accepted AIDs only, so records are numbered without gaps: when entry 2 is discarded,
  // entries 1 and 3 become 01 and 02. The Icc lookup still goes by the entry number n.
  int sequencia = 0;
  for (int32_t n = 1; n <= numAid && rc == 0; ++n) {
    const std::string valor = LeValor(fonte, kSecaoDados, Chave("Aid_%03d", n).c_str(),
                                      static_cast<uint32_t>(ctx->layout->tamAid - 1));
    if (valor.empty()) return EMV_SEM_AID;
    char aid[TAM_REG_AID] = {};
    if (comoGravado)  // as stored: what the entry does not have reads as NULs and cuts the record
      memcpy(aid, valor.data(), valor.size() < sizeof aid ? valor.size() : sizeof aid - 1);
    else
      ExpandeRegistroAid(valor.c_str(), aid);
    // The length at position 3 counts hexadecimal digits: 10 (five bytes) is refused, 14 is kept.
    // Keeping every AID skips both tests.
    const bool aceito = mantemTodos || (AidTemIssuerAceito(ctx, fonte, aid) &&
                                        Decimal(Em(aid, 3), 2) > 10);
    if (!aceito) {
      // Discarded entries are listed under their own number n, without the first four characters,
      // which are the code and the length.
      rc = GravaSecaoArquivoEmv(arquivo, kSecaoDescartados, Chave("%02d", n).c_str(),
                                valor.size() > 4 ? valor.c_str() + 4 : "");
      continue;
    }
    ++sequencia;
    std::string icc;
    // The search has no declared count: it runs until an entry carries this AID's number or a
    // missing entry ends the build.
    for (int32_t i = 1;; ++i) {
      icc = LeValor(fonte, kSecaoDados, Chave("Icc_%03d", i).c_str(),
                    static_cast<uint32_t>(ctx->layout->tamIcc - 1));
      if (icc.empty()) return EMV_SEM_ICC;
      // Decimal stops at the first non-digit, so "5x" would read as 5; requiring two digits keeps
      // such an entry from matching.
      if (Decimal(icc.c_str(), 2) == n && SoDigitos(icc.c_str(), 2)) break;
    }
    // An entry as stored is not '0'-filled: its missing positions read as NULs.
    if (ctx->layout->preencheIcc) icc = Completa(icc, kTamIcc);
    else icc.resize(kTamIcc, '\0');
    char registro[TAM_REG_AID_EMV + TAM_EXT_CTLS_EMV + 1];
    const uint32_t tamanho = MontaRegAidEmv(ctx->layout, aid, icc.c_str(), terminal.c_str(), estabelecimento,
                                            static_cast<uint32_t>(sequencia), registro);
    uint32_t corte = 0;
    rc = AdicionaAidEmvCortado(arquivo, registro, tamanho, &corte);
    // A cut record is still in the table, so this is only reported and the build goes on.
    if (rc == 0 && corte != 0)
      AuditErroRedecard("GeraArquivoEmvRedecard", "AID %02d cortado na posicao %u", sequencia,
                        corte);
    // The tag sections use the same sequence number as the record just added, which ties the two
    // together.
    if (rc == 0 && ctx->geral.habilitaDodirHub && !comoGravado)
      rc = GravaTagsAid(arquivo, aid, Chave("%02d", sequencia));
  }
  if (rc != 0) return EMV_FALHA_ARQUIVO;

  const int32_t numCaKey = QD_InifileGetInt("Geral", "NumeroCaKey", 0, fonte);
  if (numCaKey <= 0) return EMV_SEM_NUMERO_CAKEY;
  for (int32_t k = 1; k <= numCaKey; ++k) {
    std::string chave = LeValor(fonte, kSecaoDados, Chave("CaKey_%03d", k).c_str(), kTamCaKey);
    if (chave.empty()) return EMV_SEM_CAKEY;
    chave = Completa(chave, kTamCaKey);
    char registro[TAM_REG_CAKEY_EMV + 1];
    MontaRegChavePublicaEmv(chave.c_str(), cripto, static_cast<uint32_t>(k), registro);
    rc = AdicionaCaKeyEmvChave(arquivo, static_cast<uint32_t>(k), registro, TAM_REG_CAKEY_EMV);
    // Both copies are wiped before rc is tested, so a failed write clears them as well.
    QD_MemWipe(registro, sizeof registro);
    QD_MemWipe(chave.data(), chave.size());
    if (rc != 0) break;
  }
  QD_MemWipe(cripto, sizeof cripto);
  if (rc != 0) return EMV_FALHA_ARQUIVO;
  // Without tag sections the hash alone tells a changed table.
  arquivo->secoesComparadas = comoGravado ? nullptr : kSecoesTags;
  arquivo->versaoInicial = 1;  // a day's first table is "01"
  // The table is completed only here, after every AID and key went in; the earlier returns leave
  // the writer for the caller to abandon.
  return FinalizaArquivoEmv(arquivo) == 0 ? 0 : EMV_FALHA_ARQUIVO;
}

}  // namespace

uint32_t MontaRegAidEmv(const LayoutRedecard *layout, const char *aid, const char *icc,
                        const char *terminal,
                        const char *estabelecimento, uint32_t sequencia,
                        char saida[TAM_REG_AID_EMV + TAM_EXT_CTLS_EMV + 1]) {
  char *r = saida;
  // The '0' fill comes first because several positions are not written below, such as those after
  // a short establishment code.
  memset(r, '0', TAM_REG_AID_EMV);
  char texto[16];
  Copia(r, 1, "2841", 4);
  Copia(r, 5, "02", 2);
  snprintf(texto, sizeof texto, "%02u", sequencia % 100);
  Copia(r, 7, texto, 2);
  const long tamAid = Decimal(Em(aid, 3), 2);
  // The entry counts digits and the record counts bytes: a length of 14 is written as "07".
  snprintf(texto, sizeof texto, "%02ld", (tamAid / 2) % 100);
  Copia(r, 9, texto, 2);
  CampoEsquerda(r, 11, Em(aid, 5), static_cast<size_t>(tamAid), 32);
  Copia(r, 43, Em(aid, 173), 2);
  Copia(r, 45, Em(aid, 37), 16);
  Copia(r, 61, "03", 2);
  Copia(r, 63, Em(aid, 65), 12);
  Copia(r, 75, Em(terminal, 181), 3);
  Copia(r, 78, Em(terminal, 177), 3);
  Copia(r, 81, "2", 1);
  // A null or empty code leaves the field as zeros; a shorter one is followed by zeros up to its
  // 15 characters.
  const size_t tamEstab = estabelecimento != nullptr ? strnlen(estabelecimento, 15) : 0;
  if (tamEstab > 0) Copia(r, 82, estabelecimento, static_cast<int>(tamEstab));
  // Each byte gathers up to eight capability characters. For the first, '1' at positions 3 and 5
  // sets 0x80 and 0x20, written as "A0" at 109; the eighth byte lands at 123.
  for (int b = 0; b < 8; ++b) {
    unsigned valor = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const int pos = kBitsCapacidade[b][bit];
      if (pos != 0 && *Em(icc, pos) == '1') valor |= 0x80u >> bit;
    }
    snprintf(texto, sizeof texto, "%02X", valor);
    Copia(r, 109 + 2 * b, texto, 2);
  }
  Copia(r, 125, Em(icc, 27), 2);
  Copia(r, 127, Em(icc, 57), 10);
  Copia(r, 137, Em(icc, 37), 20);
  const bool comoGravado = layout != nullptr && layout->emvAidComoGravado;
  if (comoGravado) {
    Copia(r, 157, "0000", 4);
    Copia(r, 161, Em(aid, 61), 4);
  } else {
    // The four decimal digits are multiplied by 100 and turned into hexadecimal: "0150" is 15000,
    // written as "00003A98". The as-stored form above copies the digits unconverted behind four
    // zeros.
    Hex8(r, 157, static_cast<unsigned long long>(Decimal(Em(aid, 61), 4)) * 100u);
  }
  Copia(r, 165, Em(icc, 67), 1);
  if (comoGravado) {
    // No contactless values: blanks from 166 to 196.
    memset(r + 165, ' ', 31);
  } else {
    MontaSemContatoAid(r, aid);
  }
  Copia(r, 197, Em(aid, 77), 40);
  // Positions are 1-based but this pointer is 0-based, so position 197 is r + 196.
  TrocaPreenchimentoFF(r + 196);
  Copia(r, 237, Em(aid, 117), 40);
  TrocaPreenchimentoFF(r + 236);
  for (int i = 0; i < 8; ++i) {
    const char *par = Em(aid, 157 + 2 * i);
    // Two hexadecimal characters become one raw byte, "DF" giving 0xDF. A "00" pair puts a NUL
    // inside the record, so its length must come from the return value and not from strlen.
    r[276 + i] = static_cast<char>((Nibble(par[0]) << 4) | Nibble(par[1]));
  }
  uint32_t tamanho = TAM_REG_AID_EMV;
  // Position 53 is also the highest bit of the contactless mode. The 10 and 20 characters from the
  // Icc entry make up the 30 of the extension.
  if (!comoGravado && *Em(aid, 53) == '1') {
    memcpy(r + TAM_REG_AID_EMV, Em(icc, 128), 10);
    memcpy(r + TAM_REG_AID_EMV + 10, Em(icc, 108), 20);
    // Only three characters change, so "2841" becomes "3141"; 314 is also the full length, 284 +
    // 30.
    Copia(r, 1, "314", 3);  // the form the hash and the PIN-pad tables take
    tamanho += TAM_EXT_CTLS_EMV;
  }
  saida[tamanho] = '\0';
  return tamanho;
}

void MontaRegChavePublicaEmv(const char *chave, const uint8_t *cripto, uint32_t numero,
                             char saida[TAM_REG_CAKEY_EMV + 1]) {
  char *r = saida;
  // Positions not written later stay '0', including the key fields when no data key applies.
  memset(r, '0', TAM_REG_CAKEY_EMV);
  r[TAM_REG_CAKEY_EMV] = '\0';
  char texto[16];
  Copia(r, 1, "6112", 4);
  Copia(r, 5, "02", 2);
  snprintf(texto, sizeof texto, "%02u", numero % 100);
  Copia(r, 7, texto, 2);
  Copia(r, 9, Em(chave, 502), 10);
  Copia(r, 19, chave, 2);
  Copia(r, 23, "1", 1);
  Copia(r, 24, Em(chave, 512), 2);
  const long tamModulo = Decimal(Em(chave, 3), 3);
  // The modulus starts at position 6, so 558 of the 563 characters remain. The declared length can
  // reach 999 and is capped to this, to stay inside the entry.
  const size_t disponivel = kTamCaKey - 5;
  // Written in bytes: 496 digits give "248".
  snprintf(texto, sizeof texto, "%03ld", (tamModulo / 2) % 1000);
  Copia(r, 30, texto, 3);
  CampoEsquerda(r, 33, Em(chave, 6),
                static_cast<size_t>(tamModulo) < disponivel ? static_cast<size_t>(tamModulo)
                                                            : disponivel,
                496);
  const long v = Decimal(Em(chave, 514), 2);
  snprintf(texto, sizeof texto, "%ld", v % 10);
  Copia(r, 529, texto, 1);
  Copia(r, 530, Em(chave, 516), 48);
  // The value at 514 picks which key of the area is used, and a zero first byte means that key is
  // absent, leaving its fields as zeros. Value 2 copies 16 characters to 596-611, the right half
  // of the field; value 3 copies 32 and fills 580-611.
  if (v == 2 && cripto[42] != 0) {
    Copia(r, 578, reinterpret_cast<const char *>(cripto + 39), 2);
    Copia(r, 596, reinterpret_cast<const char *>(cripto + 42), 16);
  } else if (v == 3 && cripto[6] != 0) {
    Copia(r, 578, reinterpret_cast<const char *>(cripto + 3), 2);
    Copia(r, 580, reinterpret_cast<const char *>(cripto + 6), 32);
  }
}

int GeraArquivoEmvRedecard(const ContextoRedecard *ctx, const char *empresa,
                           const char *estabelecimento, int fonte, int mantemTodos) {
  char caminho[256];
  if (CaminhoArquivoRedecard(caminho, sizeof caminho, ctx->layout, empresa,
                             fonte == FONTE_EMV_PARAMETROS ? "ini" : "tmp", 0) != 0)
    return EMV_SEM_TERMINAL;  // a code that names no file has no terminal entry
  ArquivoTabelaEmv arquivo;
  if (IniciaArquivoEmvPrivado(&arquivo, empresa, REDE_REDECARD) != 0) return EMV_FALHA_ARQUIVO;
  const int rc = Constroi(ctx, &arquivo, caminho, estabelecimento, mantemTodos);
  // Constroi returns from many places with the writer still open, so abandoning it is done once
  // here, for every failure code.
  if (rc != 0) AbandonaArquivoEmv(&arquivo);
  return rc;
}

}  // namespace redecard
