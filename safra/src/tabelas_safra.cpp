// tabelas_safra: a company's parameter tables (see tabelas_safra.h).
#include "tabelas_safra.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

#include "campospdv.h"
#include "classes_caracteres.h"
#include "interpdv.h"
#include "pdv_layout.h"
#include "prodmorvo.h"
#include "qd_byteorder.h"
#include "qd_file.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "raiz_produto.h"
#include "trace_safra.h"

namespace safra {

namespace {

// Moves a company's parameters from its directory into its RegEmpresa entry and on to the products
// database and the PDV. File paths go through CaminhoSafra, which refuses a bad company code
// before a path is built. ProcessaArq_Prm_BAS fills the merchant block from prm_bas.txt, while
// CarregaTabelasSafra reads the tables of safra.ini one at a time through Substitui, which keeps
// the old table when a read fails. The ranges then feed both GravaBinsProdutos and the PDV push.
// This buffer holds the text of the last failed load.
char g_ultimoErro[64];

// The product code of a range (8 characters at offset 4, blanks on the right dropped).
void ProdutoRange(const char *r, char produto[9]) {
  memset(produto, 0, 9);
  memcpy(produto, r + 4, strnlen(r + 4, 8));
  // Works from the right and stops at the first other character, so "AB C    " becomes "AB C" with
  // its inner blank kept.
  for (int i = 7; i >= 0 && (produto[i] == ' ' || produto[i] == '\0'); --i) produto[i] = '\0';
}

// A value of prm_bas.txt: where the key leads and the room of its slot (its text and a NUL).
struct CampoPrmBas {
  const char *chave;
  uint16_t offset;
  uint16_t slot;
};

// The slots follow one another without gaps: each offset is the previous offset plus its slot,
// from 0 to 475 + 3 = 478, the size of the block. Changing a slot moves every offset after it, as
// well as the fixed offsets 39, 262 and 450 used in ProcessaArq_Prm_BAS. Keys that end in "$" take
// the value after that sign.
constexpr CampoPrmBas kCamposPrmBas[] = {
    {"PRM_VERSION_BAS=", 0, 13},  {"TRM_MERCHANT=", 13, 16},   {"TRM_ID=", 29, 10},
    {"TRM_TAXPAYER=", 39, 19},    {"TRM_NAME=", 58, 50},       {"TRM_ADDRESS1=", 108, 50},
    {"TRM_ADDRESS2=", 158, 50},   {"TRM_ADDRESS3=", 208, 50},  {"TRM_COUNTRY=", 258, 4},
    {"TRM_DATACODE=", 262, 52},   {"TRM_FLAGS1=$", 314, 3},    {"TRM_FLAGS2=$", 317, 3},
    {"TRM_FLAGS3=$", 320, 3},     {"TRM_FLAGS4=$", 323, 3},    {"TRM_PRNMSG1=", 326, 51},
    {"TRM_PRNMSG2=", 377, 51},    {"TRM_TPDU_ADM=$", 428, 11}, {"TRM_TPDU_AUT=$", 439, 11},
    {"#CUR_CODE=", 450, 25},      {"#CUR_EXPONENT=", 475, 3},
};
static_assert(sizeof kCamposPrmBas / sizeof kCamposPrmBas[0] == 20);

// A value ends at its closing quote, the line end or ">", so both quoted and bare values are
// accepted.
bool FimValor(char c) { return c == '"' || c == '\r' || c == '\n' || c == '>' || c == '\0'; }

// "/morvo/./config/safra/<company>/<name>" relative to the root; false for a refused code.
bool CaminhoSafra(char *saida, size_t tamanho, const char *empresa, const char *nome) {
  // The code becomes a directory name, so it is checked before any formatting; on refusal saida is
  // left untouched.
  if (ValidaCodigoCaminho(empresa, 8) != 0) return false;
  char caminho[256];
  snprintf(caminho, sizeof caminho, "/morvo/./config/safra/%.8s/%s", empresa, nome);
  snprintf(saida, tamanho, "%s", PathRelativoRaiz(caminho));
  return true;
}

void DefineErro(const char *texto) { snprintf(g_ultimoErro, sizeof g_ultimoErro, "%s", texto); }

}  // namespace

// A key that is absent leaves its slot all zeros, and a null text leaves the whole block so. The
// result is the same whatever order the keys have in the file.
void LeValoresPrmBas(const char *texto, size_t tamanho,
                     char bloco[SAFRA_TAM_BLOCO_ESTAB]) {
  memset(bloco, 0, SAFRA_TAM_BLOCO_ESTAB);
  if (texto == nullptr) return;
  std::string_view todo(texto, tamanho);
  for (const CampoPrmBas &c : kCamposPrmBas) {
    // Takes the first occurrence anywhere in the text, not only at the start of a line.
    size_t p = todo.find(c.chave);
    if (p == std::string_view::npos) continue;
    p += strlen(c.chave);
    if (p < todo.size() && todo[p] == '"') ++p;
    // Stopping at n + 1 < slot keeps the last byte of the slot as the NUL set by memset.
    // TRM_COUNTRY has a slot of 4, so "1234" is stored as "123".
    size_t n = 0;
    while (p + n < todo.size() && !FimValor(todo[p + n]) && n + 1 < c.slot) ++n;
    memcpy(bloco + c.offset, todo.data() + p, n);
  }
}

int CaminhoArquivoSafra(char *saida, size_t tamanho, const char *empresa,
                        const char *nome) {
  return CaminhoSafra(saida, tamanho, empresa, nome) ? 1 : 0;
}

// Stops at the first file that is absent, so only that one is audited; a refused company code
// returns 0 without an audit line.
int ConsisteArquivos(const RegEmpresa *empresa) {
  for (const char *nome : {"prm_bas.txt", "prm_iin.txt", "prm_emv.txt"}) {
    char caminho[300];
    if (!CaminhoSafra(caminho, sizeof caminho, empresa->codigo, nome)) return 0;
    if (!QD_PathExists(caminho)) {
      AuditSafra("ConsisteArquivos", __LINE__, "Arquivo ausente. %s", caminho);
      return 0;
    }
  }
  return 1;
}

int ProcessaArq_Prm_BAS(RegEmpresa *empresa) {
  char caminho[300];
  if (!CaminhoSafra(caminho, sizeof caminho, empresa->codigo, "prm_bas.txt")) return 0;
  if (!QD_PathExists(caminho)) {
    AuditSafra("ProcessaArq_Prm_BAS", __LINE__, "Arquivo ausente. %s", caminho);
    return 0;
  }
  QD_STATUS rc = 0;
  uint32_t tamanho = 0;
  // A parameter file is a few kilobytes; a larger one is not a download of ours.
  char *texto = static_cast<char *>(QD_FileReadAll(&rc, &tamanho, caminho, 1u << 20));
  // Returning here leaves the entry's previous block and version as they were.
  if (texto == nullptr) return 0;
  LeValoresPrmBas(texto, tamanho, empresa->blocoEstabelecimento);
  QD_MemFree(texto);
  // The version is the first slot of the block, 12 characters and a NUL. CarregaTabelasSafra later
  // writes the same field from safra.ini, so whichever ran last decides it.
  memcpy(empresa->versaoTabela, empresa->blocoEstabelecimento, 12);
  empresa->versaoTabela[12] = '\0';
  // The entry's own copies that every transaction reads: tax identifier, default POS data code
  // and currency.
  const char *bloco = empresa->blocoEstabelecimento;
  snprintf(empresa->cnpj, sizeof empresa->cnpj, "%.*s", 19, bloco + 39);
  // The slot holds up to 51 characters, but the entry takes only the first 15.
  snprintf(empresa->posDataCode, sizeof empresa->posDataCode, "%.*s", 15, bloco + 262);
  snprintf(empresa->moeda, sizeof empresa->moeda, "%.*s", 3, bloco + 450);
  return 1;
}

int LeTabelaSafra(const char *empresa, const char *chaveNumero,
                  const char *chaveRegistro, uint16_t largura, TabelaSafra *tabela) {
  // Done before the first return, so the caller gets an empty table even on an error and has
  // nothing to free.
  memset(tabela, 0, sizeof *tabela);
  tabela->largura = largura;
  char caminho[300];
  if (!CaminhoSafra(caminho, sizeof caminho, empresa, "safra.ini")) return 22;
  int32_t n = QD_InifileGetInt("geral", chaveNumero, 0, caminho);
  // A missing or zero count is a success with an empty table, so Substitui then replaces the old
  // records with none.
  if (n <= 0) return 0;
  if (n > 999) n = 999;  // the keys have three digits
  // Each record takes largura + 1 bytes for its NUL. With a width of 10, record 0 starts at byte 0
  // and record 2 at byte 22.
  char *registros = static_cast<char *>(QD_MemMallocZero(static_cast<uint32_t>(n) * (largura + 1u)));
  if (registros == nullptr) return 12;
  for (int32_t i = 0; i < n; ++i) {
    char chave[64];
    // chaveRegistro is used as the format and must hold exactly one integer conversion. Keys count
    // from 1, so "range_%03d" gives "range_001" for record 0.
    snprintf(chave, sizeof chave, chaveRegistro, i + 1);
    QD_InifileGetString("DadosDoEstabelecimento", chave, "", registros + i * (largura + 1u),
                        largura + 1u, caminho);
  }
  tabela->quantidade = static_cast<uint16_t>(n);
  tabela->registros = registros;
  return 0;
}

// The width survives the release, while the zeroed pointer and count make RegistroTabelaSafra
// return null from then on.
void LiberaTabelaSafra(TabelaSafra *tabela) {
  if (tabela == nullptr) return;
  QD_MemFree(tabela->registros);
  uint16_t largura = tabela->largura;
  memset(tabela, 0, sizeof *tabela);
  tabela->largura = largura;
}

// The pointer leads into the table's own memory and is valid only until the table is released or
// replaced by a reload.
const char *RegistroTabelaSafra(const TabelaSafra *tabela, uint16_t i) {
  if (tabela == nullptr || tabela->registros == nullptr || i >= tabela->quantidade) return nullptr;
  return tabela->registros + static_cast<size_t>(i) * (tabela->largura + 1u);
}

void LiberaTabelasEmpresa(RegEmpresa *empresa) {
  LiberaTabelaSafra(&empresa->ranges);
  LiberaTabelaSafra(&empresa->transacoes);
  LiberaTabelaSafra(&empresa->aids);
  LiberaTabelaSafra(&empresa->chaves);
  LiberaTabelaSafra(&empresa->tagsObr);
}

namespace {

// Writes the ranges into the products database as one update.
void GravaBinsProdutos(const RegEmpresa *empresa) {
  if (!ComecaAtualizacaoBins(empresa->codigo)) return;
  for (uint16_t i = 0; i < empresa->ranges.quantidade; ++i) {
    const char *r = RegistroTabelaSafra(&empresa->ranges, i);
    char inferior[10] = {}, superior[10] = {}, produto[9], rotulo[65] = {};
    // Records have fixed columns: type at 0, product at 4, lower bound at 13, upper bound at 23
    // and label at 61, up to offset 88. SAFRA_TAM_RANGE must cover them all.
    memcpy(inferior, r + 13, 9);
    memcpy(superior, r + 23, 9);
    ProdutoRange(r, produto);
    memcpy(rotulo, r + 61, strnlen(r + 61, 28));
    size_t n = strlen(rotulo);
    while (n > 0 && rotulo[n - 1] == ' ') rotulo[--n] = '\0';
    // Type "1000" is recorded as 1 and every other type as 2; MontaTabelaBinsPdv splits the ranges
    // by the same test, so the two must change together.
    AdicionaBin(inferior, superior, produto, strncmp(r, "1000", 4) == 0 ? 1 : 2, rotulo);
  }
  TerminaAtualizacaoBins(1);
}

// Replaces one table of the entry with a freshly read one.
bool Substitui(RegEmpresa *empresa, TabelaSafra *destino, const char *chaveNumero,
               const char *chaveRegistro, uint16_t largura, const char *erro) {
  // Reading into a separate table first means a failed read leaves the old one in use. A null erro
  // marks an optional table: its failure is reported as true and sets no error text.
  TabelaSafra nova;
  if (LeTabelaSafra(empresa->codigo, chaveNumero, chaveRegistro, largura, &nova) != 0) {
    if (erro != nullptr) DefineErro(erro);
    return erro == nullptr;
  }
  // The old records are freed before the assignment, which passes ownership of the new ones to the
  // entry.
  LiberaTabelaSafra(destino);
  *destino = nova;
  return true;
}

}  // namespace

// Steps already taken are not undone by a later failure: if the aid table cannot be read, the new
// ranges are already in the entry and were handed to the products database, but the PDV push is
// not reached.
int CarregaTabelasSafra(RegEmpresa *empresa) {
  if (!Substitui(empresa, &empresa->ranges, "numero_ranges", "range_%03d", SAFRA_TAM_RANGE,
                 "Erro ler tab bins"))
    return 0;
  GravaBinsProdutos(empresa);
  Substitui(empresa, &empresa->transacoes, "numero_transacoes", "transacao_%03d",
            SAFRA_TAM_TRANSACAO, nullptr);
  if (!Substitui(empresa, &empresa->aids, "numero_emv_aid", "emv_aid_%03d", SAFRA_TAM_AID,
                 "Erro ler tab aid") ||
      !Substitui(empresa, &empresa->chaves, "numero_chaves_publicas", "chave_publica_%03d",
                 SAFRA_TAM_CHAVE, "Erro ler tab chaves") ||
      !Substitui(empresa, &empresa->tagsObr, "numero_tag_emv_obrigatoria",
                 "tag_emv_obrigatoria_%03d", SAFRA_TAM_TAGS, "Erro ler tags obr"))
    return 0;
  char caminho[300];
  if (CaminhoSafra(caminho, sizeof caminho, empresa->codigo, "safra.ini")) {
    char versao[13] = {};
    QD_InifileGetString("Geral", "versaotabela", "", versao, sizeof versao, caminho);
    memcpy(empresa->versaoTabela, versao, sizeof versao);
  }
  EnviaTabelaBinsPdv(&empresa->ranges, empresa->codigo);
  return 1;
}

int RecarregaTabelasSafra(RegEmpresa *empresa) {
  char caminho[300];
  // An empty name gives the path of the company directory itself.
  if (!CaminhoSafra(caminho, sizeof caminho, empresa->codigo, "")) return 0;
  if (!QD_PathExists(caminho)) QD_DirCreate(caminho, 1);
  if (CaminhoSafra(caminho, sizeof caminho, empresa->codigo, "safra.tmp")) QD_FileDelete(caminho);
  return CarregaTabelasSafra(empresa);
}

uint32_t MontaTabelaBinsPdv(uint8_t *msg, uint32_t room, const TabelaSafra *ranges,
                            const char *empresa) {
  // No ranges means no message at all, unlike ranges that are all filtered out below, which still
  // give a message.
  if (ranges == nullptr || ranges->quantidade == 0 || room < PDV_TAM_HEADER + 9) return 0;
  memset(msg, 0, PDV_TAM_HEADER);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  h->Codigo_trn = 254;
  memcpy(h->empresa, empresa, strnlen(empresa, 8));
  uint32_t pos = PDV_TAM_HEADER;
  // Each item takes 21 bytes; the last 9 bytes stay for the closing item.
  for (uint16_t i = 0; i < ranges->quantidade && pos + 21 + 9 <= room; ++i) {
    const char *r = RegistroTabelaSafra(ranges, i);
    char produto[9];
    ProdutoRange(r, produto);
    // Ranges whose product fails this check for the company are left out of the push, though
    // GravaBinsProdutos hands them to the database.
    if (!VerificaRedeProduto(empresa, produto)) continue;
    char faixa[20];
    // Gives 19 characters for full bounds, such as "400000000-499999999".
    snprintf(faixa, sizeof faixa, "%.9s-%.9s", r + 13, r + 23);
    pos += AdicionaCampoPdv(msg + pos, strncmp(r, "1000", 4) == 0 ? 'c' : 'd', faixa,
                            static_cast<uint32_t>(strlen(faixa)));
  }
  // Every range was filtered out, so one all-zero range is sent in their place.
  if (pos == PDV_TAM_HEADER)
    pos += AdicionaCampoPdv(msg + pos, 'c', "000000000-000000000", 19);
  pos += AdicionaCampoPdv(msg + pos, 'y', "1;2;3;", 6);
  // The data length excludes the header and can be set only now that all items are in.
  PdvDefineTamDados(h, static_cast<uint16_t>(pos - PDV_TAM_HEADER));
  return pos;
}

void EnviaTabelaBinsPdv(const TabelaSafra *ranges, const char *empresa) {
  // The buffer is shared by all calls, so two pushes must not run at once. Its 16000 bytes also
  // keep the length within the 16-bit cast.
  static uint8_t msg[SAFRA_TAM_BINS_PDV];
  uint32_t n = MontaTabelaBinsPdv(msg, sizeof msg, ranges, empresa);
  if (n > 0) EnviaMensagemPdvLimpa(msg, static_cast<uint16_t>(n));
}

int ExisteTabelaRanges(const RegEmpresa *empresa) {
  return empresa->ranges.quantidade > 0 ? 1 : 0;
}

// A later successful load does not clear the text, so it has meaning only right after a load
// returned 0.
const char *UltimoErroSafra(void) { return g_ultimoErro; }

}  // namespace safra
