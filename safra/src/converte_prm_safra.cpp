// converte_prm_safra: prm_emv.txt and prm_iin.txt into safra.tmp (see converte_prm_safra.h).
#include "converte_prm_safra.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "campos_decimais.h"
#include "qd_file.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "tabelas_safra.h"
#include "trace_safra.h"

namespace safra {

namespace {

// Records and their counts live in two sections of the ini file, so Grava does two writes for one
// record.
constexpr char kSecaoRegistros[] = "DadosDoEstabelecimento";
constexpr char kSecaoContagens[] = "geral";
// A parameter file is a few kilobytes; a larger one is not a download of ours.
constexpr uint32_t kMaxArquivoPrm = 4u << 20;
// Checked by Linhas after the line end is dropped. One longer line makes ConverteTextoPrmEmv
// return 0 before it has written a record.
constexpr size_t kMaxLinhaEmv = 700;
constexpr int kMaxRegistros = 999;  // the record keys have three digits

// The closing '>' counts as an end, so an unquoted value written just before it is read without
// it. A space does not end a value.
bool FimValor(char c) {
  return c == '"' || c == '\r' || c == '\n' || c == '>' || c == '\0';
}

// The value after the first `chave` at or after `*pos`: a key ending in a double quote or a
// value opening with one is text up to the closing quote. False when the key is absent; `*pos`
// then moves past the value.
bool Valor(std::string_view texto, const char *chave, size_t *pos, std::string *valor) {
  // The key is matched anywhere in the text, and its leading '#' matters: "#PRO_ID=" does not
  // match inside "#RIP_PRO_ID=". When the key is absent `*pos` stays as it was.
  size_t p = texto.find(chave, *pos);
  if (p == std::string_view::npos) return false;
  p += strlen(chave);
  // One opening quote is skipped, so ="12" gives 12 and ="" gives an empty value, which still
  // counts as found.
  if (p < texto.size() && texto[p] == '"') ++p;
  size_t n = 0;
  while (p + n < texto.size() && !FimValor(texto[p + n])) ++n;
  valor->assign(texto.substr(p, n));
  *pos = p + n;
  return true;
}

// Searches a single line from its start. A null line counts as a missing key, which is how
// MontaRegistroChave receives a key block without a hash.
bool ValorLinha(const char *linha, const char *chave, std::string *valor) {
  size_t pos = 0;
  return linha != nullptr && Valor(linha, chave, &pos, valor);
}

// Conversion stops at the first character that is not a hex digit. An empty value gives 0, so all
// its flags read as off.
unsigned Hex(const std::string &v) { return static_cast<unsigned>(strtoul(v.c_str(), nullptr, 16)); }

// Bits are numbered from 1 at the low end: for 0x90, bits 8 and 5 give 1 and the others of that
// byte give 0.
int Bit(unsigned valor, int bit) { return (valor >> (bit - 1)) & 1u; }

// A value left-aligned in `largura` characters, padded with `preenche` (a longer value whole:
// the record then has the wrong length and its writer refuses it).
std::string Alinha(const std::string &v, size_t largura, char preenche) {
  return v.size() >= largura ? v : v + std::string(largura - v.size(), preenche);
}

// `n` characters of the merchant block at `offset`, a missing one given as "0".
std::string DoBloco(const char *bloco, size_t offset, size_t n) {
  // Copies by length, not up to a terminator, so the block must hold at least offset + n
  // characters. A zero byte left in the copy would cut the record short when it is later passed on
  // as a C string.
  std::string v(bloco + offset, n);
  for (char &c : v)
    if (c == '\0') c = '0';
  return v;
}

// `chave` is a printf format taking the number. The record goes first and the count second, so a
// failed record write leaves the count untouched.
bool Grava(const char *chave, int numero, const char *registro, const char *chaveContagem,
           int contagem, const char *ini) {
  char nome[48];
  snprintf(nome, sizeof nome, chave, numero);
  return QD_InifileWriteString(kSecaoRegistros, nome, registro, ini) != 0 &&
         QD_InifileWriteInt(kSecaoContagens, chaveContagem, contagem, ini) != 0;
}

// Writes the record under the next number when it passed its check.
int Adiciona(const char *registro, int *numero, const char *ini, const char *chave,
             const char *chaveContagem) {
  // A full table returns 0 without a trace; ConverteTextoPrmIin tells this case from a failed
  // write by looking at the counter.
  if (*numero >= kMaxRegistros) return 0;
  // The counter is raised after both writes succeed, so the next record reuses the number of a
  // failed one. With `*numero` at 0 the first range goes under range_001.
  if (!Grava(chave, *numero + 1, registro, chaveContagem, *numero + 1, ini)) return 0;
  ++*numero;
  return 1;
}

// The lines of a text (line ends dropped); false when one is longer than the file allows.
bool Linhas(std::string_view texto, std::vector<std::string> *linhas) {
  // Blank lines are kept as empty strings, because the block readers address lines by position. A
  // final line end adds no extra line.
  size_t inicio = 0;
  while (inicio < texto.size()) {
    size_t fim = texto.find('\n', inicio);
    if (fim == std::string_view::npos) fim = texto.size();
    std::string_view l = texto.substr(inicio, fim - inicio);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.size() > kMaxLinhaEmv) return false;
    linhas->emplace_back(l);
    inicio = fim + 1;
  }
  return true;
}

// The AID block's keys in their line order after "#EMV_AID=$".
constexpr const char *kChavesAid[] = {
    "#EMV_AID=$",        "#EMV_PAYTYPE=$",  "#EMV_VERSION1=$",   "#EMV_VERSION2=$",
    "#EMV_VERSION3=$",   "#EMV_TAGS=$",     "#EMV_TERMTYPE=",    "#EMV_TERMCAP=$",
    "#EMV_ADDTERMCAP=$", "#EMV_TCC=",       "#EMV_DDOL=$",       "#EMV_TDOL=$",
    "#EMV_TACDEFAULT=$", "#EMV_TACDENIAL=$", "#EMV_TACONLINE=$", "#EMV_FLOOR=$",
};
constexpr size_t kLinhasAid = sizeof kChavesAid / sizeof kChavesAid[0];
// MontaRegistroAid takes 16 lines and uses fixed indexes into the values, so a key added, removed
// or moved here must be matched there and in the header.
static_assert(kLinhasAid == 16);
constexpr const char *kChavesChave[] = {"#CPK_RID=$", "#CPK_INDEX=$", "#CPK_EXP=$", "#CPK_MOD=$",
                                        "#CPK_SHA1=$"};

bool ArquivoPrm(const RegEmpresa *empresa, const char *nome, char *caminho, size_t tamanho) {
  if (!CaminhoArquivoSafra(caminho, tamanho, empresa->codigo, nome)) return false;
  if (!QD_PathExists(caminho)) {
    AuditSafra("ProcessaArquivosPrm", __LINE__, "Arquivo ausente. %s", caminho);
    return false;
  }
  return true;
}

// Reads the parameter file whole and converts it into safra.tmp.
int ProcessaArquivo(RegEmpresa *empresa, const char *nome, const char *funcao,
                    int (*converte)(const char *, size_t, const char *, const char *)) {
  char caminho[300], ini[300];
  if (!ArquivoPrm(empresa, nome, caminho, sizeof caminho) ||
      !CaminhoArquivoSafra(ini, sizeof ini, empresa->codigo, "safra.tmp"))
    return 0;
  QD_STATUS rc = 0;
  uint32_t tamanho = 0;
  char *texto = static_cast<char *>(QD_FileReadAll(&rc, &tamanho, caminho, kMaxArquivoPrm));
  if (texto == nullptr) {
    AuditSafra(funcao, __LINE__, "%s QD_FileOpen. %s", funcao, caminho);
    return 0;
  }
  // The block passed on must already be filled from prm_bas.txt. A conversion that fails midway
  // leaves the records it has written in safra.tmp; nothing is undone here.
  int ok = converte(texto, tamanho, empresa->blocoEstabelecimento, ini);
  QD_MemFree(texto);
  if (!ok) AuditSafra(funcao, __LINE__, "%s [%s] invalida.", funcao, caminho);
  return ok;
}

// The range record of one issuer range and product, flags already ANDed with the merchant's.
struct Produto {
  std::string id, modo, nome, nmax1, nmax2, cartaoAssoc, sub;
  unsigned flags[4] = {};
};

// The destination already holds "00": an empty value leaves it, "5" becomes "05", and of "123" the
// first two characters are kept.
void DoisCaracteres(char *destino, const std::string &v) {
  if (v.size() == 1) {
    destino[0] = '0';
    destino[1] = v[0];
  } else if (v.size() > 1) {
    memcpy(destino, v.data(), 2);
  }
}

// Layout by offset: type 0, product id 4, lower limit 13, upper limit 23, twenty flags 33, the two
// instalment limits 53 and 55, card association 57, sub 59, name from 61. The name is not padded,
// so the record is 61 to 88 characters long.
std::string MontaRange(const std::string &minimo, const std::string &maximo, unsigned iin1,
                       const unsigned trm[4], const Produto &p) {
  char r[SAFRA_TAM_RANGE + 1];
  memset(r, '0', SAFRA_TAM_RANGE);
  r[SAFRA_TAM_RANGE] = '\0';
  // The second test overrides the first: mode 01 gives "1000", while 03 gives "2000" because bit 2
  // is also set.
  const unsigned modo = Hex(p.modo);
  const char *tipo = "0000";
  if (Bit(modo, 1)) tipo = "1000";
  if (Bit(modo, 2) || Bit(modo, 4)) tipo = "2000";
  memcpy(r, tipo, 4);
  const std::string id = Alinha(p.id.substr(0, 9), 9, ' ');
  memcpy(r + 4, id.data(), 9);
  // A short lower limit is filled with zeros on the right: 412345 becomes 4123450000.
  const std::string mn = Alinha(minimo.substr(0, 10), 10, '0');
  const std::string mx = Alinha(maximo.substr(0, 10), 10, '0');
  memcpy(r + 13, mn.data(), 10);
  memcpy(r + 23, mx.data(), 10);
  const unsigned *f = p.flags;
  // The order of this list is the order of the characters from offset 33. The product flags were
  // already masked with the merchant's same byte, but bits 8 and 7 of the second one also need the
  // merchant's bits 7 and 6. With product flags 80, a merchant byte C0 gives 1 at offset 42 and a
  // merchant byte 80 gives 0.
  const int bits[] = {
      Bit(trm[1], 1), Bit(trm[0], 1), Bit(trm[1], 8), Bit(trm[1], 5), Bit(iin1, 2), Bit(iin1, 1),
      Bit(f[0], 5), Bit(f[0], 4), Bit(f[0], 3),
      Bit(f[1], 8) & Bit(trm[1], 7), Bit(f[1], 7) & Bit(trm[1], 6),
      Bit(f[1], 5), Bit(f[1], 4), Bit(f[1], 3),
      Bit(f[2], 3), Bit(f[2], 2), Bit(f[2], 1),
      Bit(f[3], 8), Bit(f[3], 7), Bit(f[3], 5),
  };
  static_assert(sizeof bits / sizeof bits[0] == 20);
  for (size_t i = 0; i < 20; ++i) r[33 + i] = static_cast<char>('0' + bits[i]);
  DoisCaracteres(r + 53, p.nmax1);
  DoisCaracteres(r + 55, p.nmax2);
  DoisCaracteres(r + 57, p.cartaoAssoc);
  // Unlike the fields before it, a single character stays on the left: "3" gives "30".
  if (!p.sub.empty()) memcpy(r + 59, p.sub.data(), p.sub.size() < 2 ? p.sub.size() : 2);
  std::string registro(r, 61);
  return registro + p.nome.substr(0, 27);
}

// The product record `id` searched from the start of the text, its values read in order.
bool ProcuraProduto(std::string_view texto, const std::string &id, const unsigned trm[4],
                    Produto *p) {
  // The first record with the id decides; if one of its values is not found, the search ends
  // there. Each value is looked for after the previous one, so the reads below must keep the
  // file's key order.
  size_t pos = 0;
  std::string valor;
  while (Valor(texto, "#PRO_ID=", &pos, &valor)) {
    if (valor != id) continue;
    p->id = id;
    static constexpr const char *kFlags[] = {"#PRO_FLAGS1=$", "#PRO_FLAGS2=$", "#PRO_FLAGS3=$",
                                             "#PRO_FLAGS4=$"};
    if (!Valor(texto, "#PRO_MODE=$", &pos, &p->modo) || !Valor(texto, "#PRO_NAME=", &pos, &p->nome))
      return false;
    for (int i = 0; i < 4; ++i) {
      std::string f;
      if (!Valor(texto, kFlags[i], &pos, &f)) return false;
      // A flag survives when both the product and the merchant have it: 1C with a merchant byte of
      // 14 leaves 14.
      p->flags[i] = Hex(f) & trm[i];
    }
    return Valor(texto, "#PRO_NMAXINST1=", &pos, &p->nmax1) &&
           Valor(texto, "#PRO_NMAXINST2=", &pos, &p->nmax2) &&
           Valor(texto, "#PRO_CARDASSOC=", &pos, &p->cartaoAssoc) &&
           Valor(texto, "#PRO_SUB=$", &pos, &p->sub);
  }
  return false;
}

// A tag-list record: at most 537 characters, and after offset 37 exactly twice as many hex
// digits as the 3-digit length at 34 states.
bool TagsValidas(const char *registro, int numero, const char *invalida, const char *longa) {
  // The 37 characters are two for the AID length, 32 for the AID and three for the tag length. A
  // list of 9F02 states 002 and makes a record of 41 characters, since 41 - 37 = 2 * 2.
  const size_t n = strlen(registro);
  if (n > SAFRA_TAM_TAGS) {
    AuditSafra("AdicionaTabTags", __LINE__, longa, numero);
    return false;
  }
  char declarado[4] = {};
  // The length is copied out only when the record reaches past it; otherwise the empty text fails
  // the check below.
  if (n >= 37) memcpy(declarado, registro + 34, 3);
  if (n < 37 || strspn(declarado, "0123456789") != 3 ||
      n - 37 != 2 * static_cast<size_t>(atoi(declarado))) {
    AuditSafra("AdicionaTabTags", __LINE__, invalida, numero);
    return false;
  }
  return true;
}

}  // namespace

// No length check is possible against a fixed size, because the product name at the end of a range
// record varies in length.
int AdicionaTabRanges(const char *registro, int *numero, const char *ini) {
  return Adiciona(registro, numero, ini, "range_%03d", "numero_ranges");
}

int AdicionaTabAids(const char *registro, int *numero, const char *ini) {
  if (strlen(registro) != SAFRA_TAM_AID) {
    AuditSafra("AdicionaTabAids", __LINE__, "AID [%d] invalida.", *numero + 1);
    return 0;
  }
  return Adiciona(registro, numero, ini, "emv_aid_%03d", "numero_emv_aid");
}

int AdicionaTabPubKeys(const char *registro, int *numero, const char *ini) {
  if (strlen(registro) != SAFRA_TAM_CHAVE) {
    AuditSafra("AdicionaTabPubKeys", __LINE__, "Chave Publica [%d] invalida.", *numero + 1);
    return 0;
  }
  return Adiciona(registro, numero, ini, "chave_publica_%03d", "numero_chaves_publicas");
}

int AdicionaTabTagsObr(const char *registro, int *numero, const char *ini) {
  if (!TagsValidas(registro, *numero + 1, "Tag Obrigatoria [%d] invalida.",
                   "Tag Obrigatoria [%d] invalida. (2)"))
    return 0;
  return Adiciona(registro, numero, ini, "tag_emv_obrigatoria_%03d", "numero_tag_emv_obrigatoria");
}

int AdicionaTabGrupoBins(const char *registro, int *numero, const char *ini) {
  if (strlen(registro) >= 25) {
    AuditSafra("AdicionaTabGrupoBins", __LINE__, "Grupo de bins [%d] invalido.", *numero + 1);
    return 0;
  }
  return Adiciona(registro, numero, ini, "grupo_bins_%03d", "numero_grupos_bins");
}

// The transactions and optional tags take their number before the check: a refused record
// leaves its number unused.
int AdicionaTabTrans(const char *registro, int *numero, const char *ini) {
  if (*numero >= kMaxRegistros) return 0;
  ++*numero;
  if (strlen(registro) != SAFRA_TAM_TRANSACAO) {
    AuditSafra("AdicionaTabTrans", __LINE__, "Transacao [%d] invalida.", *numero);
    return 0;
  }
  // The number was taken above, so a failed write also leaves it unused, unlike in Adiciona.
  return Grava("transacao_%03d", *numero, registro, "numero_transacoes", *numero, ini) ? 1 : 0;
}

int AdicionaTabTagsOpc(const char *registro, int *numero, const char *ini) {
  if (*numero >= kMaxRegistros) return 0;
  ++*numero;
  if (!TagsValidas(registro, *numero, "Tag Opcional [%d] invalida.", "Tag Opcional [%d] invalida."))
    return 0;
  return Grava("tag_emv_opcional_%03d", *numero, registro, "numero_tag_emv_opcional", *numero, ini)
             ? 1
             : 0;
}

int ValorNumericoPrefixo(const char *texto) {
  // Leading zeros, then at most nine significant digits.
  if (texto == nullptr) return 0;
  // Leading zeros are skipped first so that they do not use up the nine digits: "000123ab" gives
  // 123. Nine digits reach 999999999 at most, which fits a 32-bit int.
  uint64_t valor = 0;
  LeDecimalPrefixo(texto + strspn(texto, "0"), 9, &valor);
  return static_cast<int>(valor);
}

int RetornaQuantPrefixo(const char *empresa, const char *texto, const char *arquivo) {
  char caminho[300];
  if (!CaminhoArquivoSafra(caminho, sizeof caminho, empresa, arquivo)) return 0;
  QD_STATUS rc = 0;
  uint32_t tamanho = 0;
  char *conteudo = static_cast<char *>(QD_FileReadAll(&rc, &tamanho, caminho, kMaxArquivoPrm));
  if (conteudo == nullptr) {
    AuditSafra("RetornaQuantPrefixo", __LINE__, "RetornaPrefPRM_BAS QD_FileOpen. %s", caminho);
    return 0;
  }
  std::vector<std::string> linhas;
  int n = 0;
  if (!Linhas(std::string_view(conteudo, tamanho), &linhas)) {
    AuditSafra("RetornaQuantPrefixo", __LINE__, "RetornaQuantPrefixo [%s] invalida.", caminho);
  } else {
    // The text may stand anywhere in the line, and a line holding it twice counts once.
    for (const std::string &l : linhas) n += l.find(texto) != std::string::npos ? 1 : 0;
  }
  QD_MemFree(conteudo);
  return n;
}

int MontaRegistroAid(const char *const linhas[16], int numero, const char *bloco,
                     char aid[SAFRA_TAM_AID + 32], char tags[SAFRA_TAM_TAGS + 32]) {
  std::string v[kLinhasAid];
  for (size_t i = 0; i < kLinhasAid; ++i) {
    // Line i must hold key i, so this loop also enforces the order of the block.
    const bool achou = ValorLinha(linhas[i], kChavesAid[i], &v[i]);
    // The floor limit alone may be missing: eight "0" then.
    if (!achou && i + 1 < kLinhasAid) return 0;
  }
  const std::string &hexAid = v[0];
  char cabecalho[16];
  // The remainders keep the header at seven characters. Block 1 with an AID of 14 hex digits gives
  // "1040107"; block 100 is written as 00.
  snprintf(cabecalho, sizeof cabecalho, "104%02i%02d", numero % 100,
           static_cast<int>(hexAid.size() / 2) % 100);
  // The terminal country code's key is followed by one separator character.
  std::string tcc;
  {
    // The pointer cannot be null, as the loop above already found this key. For ="R" the quote is
    // the separator and R is taken; without a second character the field stays empty and the
    // record comes out one character shorter.
    const char *p = strstr(linhas[9], kChavesAid[9]);
    p += strlen(kChavesAid[9]);
    if (p[0] != '\0' && p[1] != '\0') tcc.assign(1, p[1]);
  }
  std::string r = cabecalho;
  // The fixed and padded parts add up to 218 characters and the country code to one more. The
  // remaining 62 of the 281 come from values inserted without padding, so one of the wrong width
  // is caught by the length check in AdicionaTabAids.
  r += Alinha(hexAid, 32, '0') + v[1] + std::string(16, ' ') + "03" + v[2] + v[3] + v[4];
  r += DoBloco(bloco, 258, 3) + DoBloco(bloco, 450, 3) + DoBloco(bloco, 475, 1);
  r += DoBloco(bloco, 13, 15) + "0000" + DoBloco(bloco, 29, 8);
  r += v[7] + v[8] + v[6] + v[12] + v[13] + v[14] + Alinha(v[15], 8, '0') + tcc;
  r += std::string(31, '0') + Alinha(v[11], 40, '0') + Alinha(v[10], 40, '0') + "Y1Z1Y3Z3";
  // The 32 spare bytes let an oversized record stay longer than its limit even after snprintf cuts
  // it, so the writer refuses it instead of storing a truncated one.
  snprintf(aid, SAFRA_TAM_AID + 32, "%s", r.c_str());
  // Here the AID is padded with spaces, not zeros. An odd number of tag digits fails in
  // TagsValidas: five digits state 002, which calls for four.
  snprintf(tags, SAFRA_TAM_TAGS + 32, "%02d%s%03d%s", static_cast<int>(hexAid.size() / 2) % 100,
           Alinha(hexAid, 32, ' ').c_str(), static_cast<int>(v[5].size() / 2) % 1000,
           v[5].c_str());
  return 1;
}

int MontaRegistroChave(const char *const linhas[5], int numero, char chave[SAFRA_TAM_CHAVE + 32]) {
  std::string v[5];
  for (int i = 0; i < 4; ++i)
    if (!ValorLinha(linhas[i], kChavesChave[i], &v[i])) return 0;
  // The hash is the one optional value; its absence selects the blank form below.
  const bool sha1 = ValorLinha(linhas[4], kChavesChave[4], &v[4]);
  char cabecalho[32];
  snprintf(cabecalho, sizeof cabecalho, "204%02i", numero % 100);
  std::string r = cabecalho;
  char tamanho[8];
  // The length is in bytes: exponent 03 gives "001" and is stored as 030000, while 010001 gives
  // "003".
  snprintf(tamanho, sizeof tamanho, "%d", static_cast<int>(v[2].size() / 2) % 10);
  r += Alinha(v[0], 10, '0') + v[1] + "00" + tamanho;
  r += Alinha(v[2], 6, '0');
  // A modulus of 256 hex digits is stated as 128; the field has room for 496 digits, or 248 bytes.
  snprintf(tamanho, sizeof tamanho, "%03d", static_cast<int>(v[3].size() / 2) % 1000);
  r += tamanho + Alinha(v[3], 496, ' ');
  // Both forms take 41 characters, so the record length does not depend on the hash. With a
  // two-character index the parts add up to 608.
  r += sha1 ? "1" + Alinha(v[4], 40, 'F') : "0" + std::string(40, ' ');
  r += std::string(42, '0');
  snprintf(chave, SAFRA_TAM_CHAVE + 32, "%s", r.c_str());
  return 1;
}

int ConverteTextoPrmEmv(const char *texto, size_t tamanho, const char *bloco, const char *ini) {
  std::vector<std::string> linhas;
  if (texto == nullptr || !Linhas(std::string_view(texto, tamanho), &linhas)) return 0;
  // numeroAid and numeroChave count the blocks met and go inside the records; aids and chaves
  // count the records written and form the ini keys. They drift apart once a record is refused.
  int aids = 0, chaves = 0, numeroAid = 0, numeroChave = 0;
  for (size_t i = 0; i < linhas.size(); ++i) {
    if (linhas[i].find(kChavesAid[0]) != std::string::npos) {
      // Lets a last block lack its final line. With 20 lines, a block at index 5 passes (5 + 15 =
      // 20) and gets "" as its floor line, while one at index 6 ends the conversion.
      if (i + kLinhasAid - 1 > linhas.size()) return 0;
      // These pointers refer to strings in `linhas`, which must not change while they are in use.
      const char *bloco16[kLinhasAid];
      for (size_t k = 0; k < kLinhasAid; ++k)
        bloco16[k] = i + k < linhas.size() ? linhas[i + k].c_str() : "";
      char aid[SAFRA_TAM_AID + 32], tags[SAFRA_TAM_TAGS + 32];
      if (!MontaRegistroAid(bloco16, ++numeroAid, bloco, aid, tags)) return 0;
      // Stops on the block's last line; the loop's own increment then moves past it.
      i += kLinhasAid - 1;
      // A refused AID does not end the conversion: its tag list is dropped with it and the next
      // AID takes its number.
      if (!AdicionaTabAids(aid, &aids, ini)) continue;
      // The tag list goes under the number of its AID.
      int numeroTags = aids - 1;
      // After the third AID is written `aids` is 3, so 2 is passed and the list goes under
      // tag_emv_obrigatoria_003. A refused list leaves a gap instead of shifting the later ones.
      AdicionaTabTagsObr(tags, &numeroTags, ini);
    } else if (linhas[i].find(kChavesChave[0]) != std::string::npos) {
      if (i + 4 > linhas.size()) return 0;
      // The bound is tested before the line is read, as a block without a hash may end the file.
      const bool comHash = i + 4 < linhas.size() &&
                           linhas[i + 4].find(kChavesChave[4]) != std::string::npos;
      const char *bloco5[5] = {linhas[i].c_str(), linhas[i + 1].c_str(), linhas[i + 2].c_str(),
                               linhas[i + 3].c_str(), comHash ? linhas[i + 4].c_str() : nullptr};
      char chave[SAFRA_TAM_CHAVE + 32];
      if (!MontaRegistroChave(bloco5, ++numeroChave, chave)) return 0;
      // Without a hash the fifth line is not consumed, since it may open the next block.
      i += comHash ? 4 : 3;
      // A refused key is traced by the writer and the conversion goes on with the next block.
      AdicionaTabPubKeys(chave, &chaves, ini);
    }
  }
  return 1;
}

int ConverteTextoPrmIin(const char *texto, size_t tamanho, const char *bloco, const char *ini) {
  if (texto == nullptr || bloco == nullptr) return 0;
  std::string_view t(texto, tamanho);
  unsigned trm[4];
  // Four pairs of hex digits, at offsets 314, 317, 320 and 323 of the block; they mask the product
  // flags and also fill some range flags directly.
  for (int i = 0; i < 4; ++i) trm[i] = Hex(DoBloco(bloco, 314 + 3 * i, 2));
  // Ranges are read from this first label onwards. A text without it has no ranges to convert,
  // which counts as success.
  size_t pos = t.find("1#IIN_LABEL=\"");
  if (pos == std::string_view::npos) return 1;
  int ranges = 0;
  std::string minimo, maximo, flags1, flags2, id;
  while (Valor(t, "#IIN_MIN=", &pos, &minimo)) {
    // An incomplete range ends the reading, and the records written so far stand.
    if (!Valor(t, "#IIN_MAX=", &pos, &maximo) || !Valor(t, "#IIN_FLAGS1=$", &pos, &flags1) ||
        !Valor(t, "#IIN_FLAGS2=$", &pos, &flags2) || !Valor(t, "#IIN_ID=", &pos, &id))
      break;
    // The relations are searched from the start of the text for each range, so they may stand
    // before or after it. A range tied to three usable products gives three records.
    size_t rel = 0;
    std::string iinRel, produtoId;
    while (Valor(t, "#RIP_IIN_ID=", &rel, &iinRel)) {
      if (iinRel != id || !Valor(t, "#RIP_PRO_ID=", &rel, &produtoId)) continue;
      Produto p;
      // A relation whose product is absent or incomplete is skipped without a trace.
      if (!ProcuraProduto(t, produtoId, trm, &p)) continue;
      const std::string r = MontaRange(minimo, maximo, Hex(flags1), trm, p);
      // A full table still counts as success with its 999 ranges kept; a refusal below that limit
      // is a failed write and fails the file.
      if (!AdicionaTabRanges(r.c_str(), &ranges, ini)) return ranges >= kMaxRegistros ? 1 : 0;
    }
  }
  return 1;
}

int ProcessaArq_Prm_EMV(RegEmpresa *empresa) {
  return ProcessaArquivo(empresa, "prm_emv.txt", "ProcessaArq_Prm_EMV", ConverteTextoPrmEmv);
}

int ProcessaArq_Prm_IIN(RegEmpresa *empresa) {
  return ProcessaArquivo(empresa, "prm_iin.txt", "ProcessaArq_Prm_IIN", ConverteTextoPrmIin);
}

// The order matters: the later two conversions read the merchant block from `empresa`, so
// prm_bas.txt has to be processed before them.
int ProcessaArquivosPrm(RegEmpresa *empresa) {
  return ProcessaArq_Prm_BAS(empresa) && ProcessaArq_Prm_EMV(empresa) &&
         ProcessaArq_Prm_IIN(empresa);
}

}  // namespace safra
