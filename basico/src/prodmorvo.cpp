// prodmorvo: product and service lookups and the framework's ini wrappers (see prodmorvo.h).
#include "prodmorvo.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "lib_morvoprods.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "qd_trace.h"
#include "raiz_produto.h"

// Reads and writes ini settings by passing calls on to the ini library, and answers product
// questions from one process-wide state: a database handle, a network and two built-in tables.
// InicializaProdutoMorvo has to run first, since until then no product is found. A network check
// turns the product code into brand, type and subtype, then scans the merchant's rules for the
// first line that fits and compares its network with the module's. A service code comes from the
// database alone when it is open, and otherwise from matching the product's row against the
// service table.
extern "C" int ExisteArquivo(const char *caminho) {
  return caminho != nullptr && QD_PathExists(caminho) ? 1 : 0;
}

extern "C" int32_t LeInteiroIni(const char *secao, const char *chave, int32_t padrao,
                                const char *caminho) {
  return QD_InifileGetInt(secao, chave, padrao, caminho);
}

extern "C" int32_t LeInteiroIniAprox(const char *secao, const char *modo, const char *chave,
                                     int32_t padrao, const char *caminho) {
  return QD_InifileGetAproxInt(secao, modo, chave, padrao, caminho);
}

extern "C" uint32_t LeStringIni(const char *secao, const char *chave, const char *padrao,
                                char *buffer, uint32_t tamanho, const char *caminho) {
  return QD_InifileGetString(secao, chave, padrao, buffer, tamanho, caminho);
}

extern "C" uint32_t LeStringIniAprox(const char *secao, const char *modo, const char *chave,
                                     const char *padrao, char *buffer, uint32_t tamanho,
                                     const char *caminho) {
  return QD_InifileGetAproxString(secao, modo, chave, padrao, buffer, tamanho, caminho);
}

extern "C" int32_t GravaStringIni(const char *secao, const char *chave, const char *valor,
                                  const char *caminho) {
  // A null section is refused here, before the library sees it, so callers such as GravaInteiroIni
  // get a plain 0 for it.
  if (secao == nullptr) return 0;
  return QD_InifileWriteString(secao, chave, valor, caminho);
}

extern "C" void GravaInteiroIni(const char *secao, const char *chave, int32_t valor,
                                const char *caminho) {
  // The longest text, "-2147483648", takes 11 characters and a NUL, so 16 bytes hold every
  // int32_t.
  char texto[16];
  snprintf(texto, sizeof texto, "%d", valor);
  GravaStringIni(secao, chave, texto, caminho);
}

extern "C" int32_t RemoveChaveIni(const char *secao, const char *chave, const char *caminho) {
  return QD_InifileRemoveKey(secao, chave, caminho);
}

extern "C" int32_t GravaParametroIni(const char *chave, const char *valor, const char *caminho) {
  return QD_InifileWriteParamString(chave, valor, caminho);
}

extern "C" uint32_t LeParametroIni(const char *chave, const char *padrao, char *buffer,
                                   uint32_t tamanho, const char *caminho) {
  return QD_InifileReadParamString(chave, padrao, buffer, tamanho, caminho);
}

extern "C" QD_STATUS DefineRaizMorvo(const char *diretorio) {
  return DefineDiretorioRaiz(diretorio);
}

extern "C" const char *CaminhoRelativoRaiz(const char *caminho) {
  return PathRelativoRaiz(caminho);
}

// ---- Products and services -------------------------------------------------------------------

namespace {

constexpr const char *kCategoria = "PRODMORVO";

// In a product row the code is the search key. In a service row it is the answer, and the numbers
// are the key: subtype 0 there accepts every subtype, and brand 0 (with subtype 0) accepts every
// brand of that type.
struct LinhaTabela {
  char codigo[40];
  int32_t bandeira;
  int32_t tipo;
  int32_t subtipo;
};

// Built-in product tables (the acquirer's product code), in table order, each ended by an
// empty code.
constexpr LinhaTabela kProdutos265[] = {
    {"001", 1, 1, 0}, {"002", 2, 1, 0}, {"003", 1, 2, 0}, {"004", 2, 2, 0}, {"005", 15, 3, 2},
    {"006", 15, 3, 1}, {"007", 15, 3, 3}, {"008", 10, 3, 2}, {"009", 10, 3, 1}, {"010", 10, 3, 3},
    {"011", 10, 3, 0}, {"012", 10, 3, 30}, {"013", 10, 3, 3}, {"014", 58, 3, 2}, {"015", 58, 3, 1},
    {"016", 58, 3, 0}, {"017", 58, 3, 3}, {"018", 58, 3, 27}, {"019", 16, 1, 0}, {"020", 16, 2, 0},
    {"021", 65, 3, 2}, {"022", 65, 3, 1}, {"023", 6, 1, 0}, {"024", 3, 1, 0}, {"025", 5, 1, 0},
    {"", 0, 0, 0},
};

constexpr LinhaTabela kProdutos296[] = {
    {"00040004", 2, 1, 0}, {"00030003", 2, 2, 0}, {"00020002", 1, 1, 0}, {"00010001", 1, 2, 0},
    {"", 0, 0, 0},
};

// Several codes may share one description: "003" and "007" are both brand 2, type 2, so both lead
// to service "20001".
constexpr LinhaTabela kProdutos5[] = {
    {"010", 2, 1, 0}, {"003", 2, 2, 0}, {"007", 2, 2, 0}, {"008", 2, 2, 0}, {"013", 2, 2, 0},
    {"014", 2, 2, 0}, {"015", 2, 2, 0}, {"006", 6, 1, 0}, {"009", 0, 4, 0}, {"019", 15, 3, 0},
    {"051", 15, 3, 3}, {"151", 15, 6, 0}, {"052", 15, 3, 1}, {"152", 15, 6, 0}, {"053", 15, 3, 2},
    {"153", 15, 6, 0}, {"054", 15, 3, 28}, {"154", 15, 6, 0}, {"021", 10, 3, 1}, {"055", 10, 3, 2},
    {"022", 41, 3, 0}, {"023", 37, 3, 0}, {"123", 37, 6, 0}, {"024", 39, 3, 0}, {"124", 39, 6, 0},
    {"A24", 39, 3, 1}, {"B24", 39, 3, 2}, {"C24", 39, 3, 29}, {"D24", 39, 3, 3}, {"E24", 39, 3, 27},
    {"025", 17, 3, 0}, {"034", 17, 2, 0}, {"039", 17, 1, 0}, {"026", 44, 3, 0}, {"028", 20, 3, 0},
    {"029", 24, 3, 0}, {"030", 12, 3, 0}, {"031", 9, 1, 0}, {"032", 33, 3, 0}, {"033", 54, 3, 0},
    {"035", 1, 1, 0}, {"036", 1, 2, 0}, {"037", 5, 1, 0}, {"038", 5, 1, 0}, {"040", 56, 3, 0},
    {"041", 57, 3, 0}, {"141", 57, 6, 0}, {"043", 50, 1, 0}, {"044", 50, 2, 0}, {"045", 12, 1, 0},
    {"046", 52, 1, 0}, {"047", 52, 3, 0}, {"048", 31, 1, 0}, {"049", 55, 3, 0}, {"050", 22, 1, 0},
    {"056", 5, 2, 0}, {"057", 1, 2, 0}, {"058", 27, 1, 0}, {"059", 27, 2, 0}, {"060", 58, 3, 1},
    {"061", 58, 3, 0}, {"161", 58, 6, 0}, {"062", 58, 3, 3}, {"063", 58, 3, 2}, {"064", 58, 3, 27},
    {"065", 8, 1, 0}, {"066", 8, 1, 0}, {"067", 59, 1, 0}, {"068", 3, 1, 0}, {"104", 16, 1, 0},
    {"070", 16, 2, 0}, {"", 0, 0, 0},
};

// Built-in service table (one for all networks), in table order.
constexpr LinhaTabela kServicos[] = {
    {"10021", 65, 3, 2}, {"10022", 65, 3, 1}, {"10023", 65, 3, 3}, {"10024", 15, 3, 2},
    {"10025", 15, 3, 1}, {"10026", 15, 3, 28}, {"10027", 15, 3, 3}, {"10028", 10, 3, 2},
    {"10029", 10, 3, 1}, {"10031", 10, 3, 30}, {"10032", 10, 3, 3}, {"10047", 58, 3, 2},
    {"10048", 58, 3, 1}, {"10050", 58, 3, 3}, {"10051", 39, 3, 3}, {"10052", 47, 3, 3},
    {"10053", 37, 3, 3}, {"10055", 54, 3, 3}, {"10056", 52, 3, 3}, {"10070", 58, 3, 27},
    {"10071", 39, 3, 27}, {"10072", 39, 3, 1}, {"10073", 39, 3, 2}, {"10075", 39, 3, 29},
    {"10081", 235, 3, 3}, {"10089", 48, 3, 1}, {"10088", 48, 6, 0}, {"00087", 48, 4, 0},
    {"00086", 18, 1, 0}, {"00086", 18, 4, 0}, {"20085", 47, 2, 0}, {"00084", 47, 1, 0},
    {"10083", 58, 3, 0}, {"10030", 10, 5, 0}, {"10054", 15, 6, 0}, {"10033", 10, 6, 0},
    {"00030", 17, 1, 0}, {"00031", 16, 1, 0}, {"20032", 16, 2, 0}, {"10082", 16, 6, 0},
    {"00033", 14, 1, 0}, {"20034", 14, 2, 0}, {"00035", 27, 1, 0}, {"20036", 27, 2, 0},
    {"20037", 5, 2, 0}, {"00038", 80, 1, 0}, {"00041", 50, 1, 0}, {"20042", 50, 2, 0},
    {"10037", 12, 3, 0}, {"10039", 56, 3, 0}, {"10040", 57, 3, 0}, {"00043", 52, 1, 0},
    {"10044", 52, 3, 0}, {"00045", 31, 1, 0}, {"10046", 55, 3, 0}, {"10049", 58, 6, 0},
    {"00057", 22, 1, 0}, {"00058", 69, 1, 0}, {"20059", 69, 2, 0}, {"00060", 70, 1, 0},
    {"00061", 71, 1, 0}, {"00062", 72, 1, 0}, {"00063", 73, 1, 0}, {"00064", 74, 1, 0},
    {"00065", 75, 1, 0}, {"00066", 76, 1, 0}, {"00067", 77, 1, 0}, {"00068", 78, 1, 0},
    {"00069", 79, 1, 0}, {"20071", 12, 2, 0}, {"00071", 35, 1, 0}, {"10074", 39, 6, 0},
    {"20072", 189, 2, 0}, {"20073", 189, 1, 0}, {"20074", 189, 5, 0}, {"20075", 189, 6, 0},
    {"00072", 15, 1, 0}, {"20076", 15, 2, 0}, {"00070", 59, 1, 0}, {"10077", 160, 3, 0},
    {"00073", 160, 1, 0}, {"10076", 147, 5, 0}, {"00078", 147, 1, 0}, {"10079", 235, 3, 0},
    {"10080", 235, 6, 0}, {"00090", 34, 1, 0}, {"00091", 83, 1, 0}, {"20092", 83, 2, 0},
    {"20001", 2, 2, 0}, {"20002", 1, 2, 0}, {"20003", 17, 2, 0}, {"20013", 16, 2, 0},
    {"10001", 15, 3, 0}, {"10002", 1, 3, 0}, {"10003", 10, 3, 0}, {"10004", 37, 3, 0},
    {"10005", 41, 3, 0}, {"10006", 39, 3, 0}, {"10007", 44, 3, 0}, {"10008", 20, 3, 0},
    {"10009", 24, 3, 0}, {"10010", 33, 3, 0}, {"10011", 54, 3, 0}, {"10012", 17, 3, 0},
    {"10014", 6, 3, 0}, {"10019", 65, 3, 0}, {"00001", 1, 1, 0}, {"00002", 2, 1, 0},
    {"00003", 6, 1, 0}, {"00004", 3, 1, 0}, {"00005", 61, 1, 0}, {"00006", 62, 1, 0},
    {"00008", 63, 1, 0}, {"00009", 60, 1, 0}, {"00010", 4, 1, 0}, {"00011", 8, 1, 0},
    {"00012", 5, 1, 0}, {"00013", 9, 1, 0}, {"00014", 64, 1, 0}, {"00015", 12, 1, 0},
    {"00003", 0, 5, 0}, {"00000", 0, 2, 0}, {"00001", 0, 3, 0}, {"00007", 0, 4, 0}, {"", 0, 0, 0},
};

// The counts are rows plus the empty-code terminator. A row added or dropped without changing its
// count stops the build, but a missing terminator replaced by a real row would still pass, so keep
// the empty row last: the searches stop only there.
static_assert(sizeof kProdutos265 / sizeof kProdutos265[0] == 25 + 1);
static_assert(sizeof kProdutos296 / sizeof kProdutos296[0] == 4 + 1);
static_assert(sizeof kProdutos5 / sizeof kProdutos5[0] == 71 + 1);
static_assert(sizeof kServicos / sizeof kServicos[0] == 124 + 1);

// Carries no length: whoever walks linhas relies on the terminating empty code.
struct TabelaRede {
  int32_t rede;
  const LinhaTabela *linhas;
};

// The networks of this system's modules; the other acquirers' tables are not carried.
constexpr TabelaRede kTabelas[] = {{5, kProdutos5}, {265, kProdutos265}, {296, kProdutos296}};

// The database handle and the network are independent: base may be open while rede is 0, when the
// network has no built-in table, and rede may be set while base is null, when the open failed.
// Each lookup therefore tests the one it uses.
struct EstadoProduto {
  std::mutex trava;
  int32_t rede = 0;  // 0 until a table was found
  PRODSMORVO_st *base = nullptr;
  const LinhaTabela *produtos = nullptr;
  const LinhaTabela *servicos = nullptr;
  uint32_t opcoes = 0;
  std::vector<char> regras;  // the [Bandeiras] section last read
};

// A function-local static is built on the first call, under the language's own guard, so threads
// arriving together get the same mutex.
EstadoProduto &Estado() {
  static EstadoProduto estado;
  return estado;
}

// Brand codes written in the rules that the tables know under another code.
int32_t TraduzBandeira(int32_t b) {
  // One step only, never chained: a rule's 7 becomes 4 and stays 4, although a 4 written in a rule
  // becomes 1. Feeding a result back in would give a different brand.
  switch (b) {
    case 4: return 1;
    case 7: return 4;
    case 23: return 21;
    case 51: return 50;
    case 53: return 52;
    case 60: return 65;
    case 61: return 5;
    default: return b;
  }
}

// Returns a pointer into a constant table, so it stays valid after the lock is released and after
// another initialisation.
const LinhaTabela *ProcuraProduto(const EstadoProduto &e, const char *codigo) {
  if (e.rede == 0 || e.produtos == nullptr || codigo == nullptr) return nullptr;
  // strnlen looks at no more than 51 bytes, so an overlong code is refused without reading to its
  // end.
  if (strnlen(codigo, 51) > 50 || codigo[0] == '\0') return nullptr;
  for (const LinhaTabela *l = e.produtos; l->codigo[0] != '\0'; ++l)
    if (strcmp(l->codigo, codigo) == 0) return l;
  return nullptr;
}

// The first row that fits wins, so table order is part of the rule. Product "014" of network 265
// is brand 58, type 3, subtype 2 and stops at "10047"; were "10083" (58, 3, any subtype) placed
// earlier, it would take that product instead. Product "123" of network 5 (37, 6, 0) fits no row
// and gives null.
const LinhaTabela *ProcuraServico(const EstadoProduto &e, const LinhaTabela &p) {
  if (e.servicos == nullptr) return nullptr;
  for (const LinhaTabela *s = e.servicos; s->codigo[0] != '\0'; ++s) {
    bool casa;
    // Exact rows are tested on all three numbers. The brand-0 rows stand at the end of the table,
    // so they catch only products that no row for their own brand took.
    if (s->subtipo != 0)
      casa = s->bandeira == p.bandeira && s->tipo == p.tipo && s->subtipo == p.subtipo;
    else if (s->bandeira == 0)
      casa = s->tipo == p.tipo;
    else
      casa = s->bandeira == p.bandeira && s->tipo == p.tipo;
    if (casa) return s;
  }
  return nullptr;
}

// The common form of a database record and a table row, so that the rule matching need not know
// which source answered.
struct Descricao {
  int32_t bandeira, tipo, subtipo;
};

// Brand, type and subtype of the product: from the database for network 5 (when open), else
// from the built-in table.
bool DescreveProduto(const EstadoProduto &e, const char *codigo, bool usaBase, Descricao *d) {
  // Once this branch is taken the database has the last word: a product it does not know is
  // unknown, with no second try in the built-in table. A null or empty code skips the branch and
  // is refused by ProcuraProduto.
  if (usaBase && e.rede == 5 && e.base != nullptr && codigo != nullptr && codigo[0] != '\0') {
    RegProduto reg;
    if (BM_ProdsRetornaProduto(e.base, codigo, &reg) != BM_PRODS_OK) return false;
    *d = {reg.bandeira, reg.tipo, reg.subtipo};
    return true;
  }
  const LinhaTabela *l = ProcuraProduto(e, codigo);
  if (l == nullptr) return false;
  *d = {l->bandeira, l->tipo, l->subtipo};
  return true;
}

// The rules file of the merchant, else the common one; empty when neither exists or the
// merchant code cannot name a directory.
std::string ArquivoRegras(const char *empresa) {
  // The code becomes part of a path, so it must pass the check before it is formatted in. A null
  // code takes the same way out as a refused one.
  if (empresa != nullptr && ValidaCodigoCaminho(empresa, 8) == 0) {
    char caminho[300];
    snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s/multibandeira.ini", empresa);
    const char *real = PathRelativoRaiz(caminho);
    // Returning a std::string copies the path, so the caller does not depend on how long the
    // pointer from PathRelativoRaiz stays good. When the merchant has no file, control falls
    // through to the common one.
    if (QD_PathExists(real)) return real;
  } else {
    return std::string();  // a refused code has no rules file of its own nor the common one
  }
  const char *comum = PathRelativoRaiz("/morvo/./config/multibandeira.ini");
  return QD_PathExists(comum) ? comum : std::string();
}

// Reads one rule field, with blanks and tabs trimmed from both ends; only its first 127 characters
// count. On failure *valor is left unset, so callers must test the result before using it.
bool Decimal(const std::string &campo, int32_t *valor) {
  std::string t = campo.substr(0, 127);
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  size_t f = t.size();
  while (f > i && (t[f - 1] == ' ' || t[f - 1] == '\t')) --f;
  t = t.substr(i, f - i);
  // Nine digits give at most 999999999, which fits an int32_t, so the cast below cannot overflow.
  if (t.empty() || t.size() > 9) return false;
  uint64_t v = 0;  // at most 9 digits: fits
  if (!LeDecimalFixo(t.data(), static_cast<uint32_t>(t.size()), &v)) return false;
  *valor = static_cast<int32_t>(v);
  return true;
}

// Rule type 0 accepts every product. Types 5 and 6 also accept broader rules: a type 5 product
// fits a rule of type 1, and a type 6 product one of type 2 or 3. It does not work the other way:
// a type 1 product does not fit a rule of type 5.
bool TipoAceito(int32_t tipoProduto, int32_t tipoRegra) {
  if (tipoRegra == 0) return true;
  if (tipoProduto == 5) return tipoRegra == 5 || tipoRegra == 1;
  if (tipoProduto == 6) return tipoRegra == 6 || tipoRegra == 2 || tipoRegra == 3;
  return tipoRegra == tipoProduto;
}

// Network of the first rule matching the product; 0 when none (or the rules cannot be read).
int32_t RedeDasRegras(EstadoProduto &e, const char *empresa, const Descricao &d) {
  // Callers must hold the state's lock, since the section is read into the shared regras buffer.
  // The file is read again on every call, so an edited rules file counts from the next lookup.
  std::string arquivo = ArquivoRegras(empresa);
  if (arquivo.empty()) return 0;
  QD_STAT st{};
  // The size is checked before the buffer is sized from it, which bounds the allocation and keeps
  // the later cast to uint32_t in range.
  if (QD_PathStat(&st, arquivo.c_str(), 0x4011) != 0 || st.type != QD_FILETYPE_REGULAR ||
      st.size >= PRODMORVO_MAX_REGRAS) {
    // Assigning a fresh vector gives the memory back, which clear() would not do.
    e.regras = std::vector<char>();
    return 0;
  }
  size_t tamanho = static_cast<size_t>(st.size) + 10;
  try {
    // The buffer only grows, so repeated lookups reuse it. The catch keeps an allocation failure
    // from leaving through the extern "C" callers; it counts as no rule.
    if (e.regras.size() < tamanho) e.regras.resize(tamanho);
  } catch (...) {
    e.regras = std::vector<char>();
    return 0;
  }
  // Two NULs make an empty list, so a section read that writes nothing leaves no entries, rather
  // than those of the previous call.
  e.regras[0] = e.regras[1] = '\0';
  QD_InifileGetSection("Bandeiras", e.regras.data(), static_cast<uint32_t>(e.regras.size()),
                       arquivo.c_str());
  // The section is a run of NUL-terminated "key=value" entries closed by an empty one; the step
  // skips the text and its NUL.
  for (const char *p = e.regras.data(); *p != '\0'; p += strlen(p) + 1) {
    const char *igual = strchr(p, '=');
    if (igual == nullptr) continue;
    std::string valor(igual + 1);
    std::vector<std::string> campos;
    size_t ini = 0;
    // Cuts off a field at each ';' and leaves ini at the start of the rest. For "4;x;1;265" it
    // stores "4", "x" and "1", and the push after the check adds "265": brand 4, type 1, network
    // 265. The second field is not used, nor is anything after a fourth ';'.
    for (size_t k; (k = valor.find(';', ini)) != std::string::npos; ini = k + 1)
      campos.push_back(valor.substr(ini, k - ini));
    if (campos.size() < 3) continue;  // fewer than three ';'
    campos.push_back(valor.substr(ini));
    int32_t bandeira, tipo, rede;
    // A field that is not a number drops only its own line, and the scan goes on. "4;x;1;" has
    // three separators but an empty network, so it is skipped.
    if (!Decimal(campos[0], &bandeira) || !Decimal(campos[2], &tipo) ||
        !Decimal(campos[3], &rede))
      continue;
    // The rule's brand is translated, the product's is not. With the line "4;x;1;265", product
    // "001" of network 265 (brand 1, type 1) fits because 4 becomes 1. A fitting rule that names
    // network 0 also ends the search, and callers cannot tell it from no rule.
    if (TraduzBandeira(bandeira) == d.bandeira && TipoAceito(d.tipo, tipo)) return rede;
  }
  return 0;
}

}  // namespace

extern "C" void InicializaProdutoMorvo(int32_t rede) {
  EstadoProduto &e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  // Refused before anything is changed, so an earlier initialisation stays in force.
  if (rede <= 0) {
    QD_TRACE_TEXT(20, kCategoria, "Codigo IF invalido");
    return;
  }
  // The old handle is closed and cleared before the new open; the lock keeps lookups from using it
  // meanwhile.
  if (e.base != nullptr) {
    BM_ProdsFinaliza(e.base);
    e.base = nullptr;
  }
  if (BM_ProdsInicializaMorvo(&e.base, rede, PathRelativoRaiz("/morvo/.")) != BM_PRODS_OK) {
    // A failed open is only traced. The null handle sends the service lookup to the built-in
    // tables, which are still selected below.
    e.base = nullptr;
    QD_TRACE_TEXT(20, kCategoria, "InicializaBaseProds");
  }
  // Cleared first, so that a network without a table does not keep the tables of the previous one.
  e.rede = 0;
  e.produtos = nullptr;
  e.servicos = nullptr;
  for (const TabelaRede &t : kTabelas) {
    if (t.rede == rede) {
      e.produtos = t.linhas;
      e.servicos = kServicos;
      e.rede = rede;
    }
  }
  if (e.rede == 0) QD_TRACE_TEXT(20, kCategoria, "Falha ao carregar as tabelas");
}

extern "C" int ObtemCodigoServicoProduto(char *saida, const char *produto) {
  if (saida == nullptr) return 0;
  // Exactly five characters and no NUL: the caller's buffer may be a field inside a larger
  // message.
  memcpy(saida, "00000", 5);
  EstadoProduto &e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  // An open database answers for every network, and its failure is final: the built-in tables are
  // not tried after it.
  if (e.base != nullptr) {
    int codigo = 0;
    if (produto == nullptr ||
        BM_ProdsRetornaCodigoServico1(e.base, produto, &codigo) != BM_PRODS_OK)
      return 0;
    char texto[16];
    // Pads with zeros on the left: 87 becomes "00087".
    snprintf(texto, sizeof texto, "%05d", codigo);
    memcpy(saida, texto, 5);
    return 1;
  }
  const LinhaTabela *p = ProcuraProduto(e, produto);
  if (p == nullptr) return 0;
  const LinhaTabela *s = ProcuraServico(e, *p);
  if (s == nullptr) return 0;
  memcpy(saida, s->codigo, 5);
  return 1;
}

extern "C" int VerificaRedeProduto(const char *empresa, const char *produto) {
  EstadoProduto &e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  Descricao d{};
  if (!DescreveProduto(e, produto, true, &d)) return 0;
  // This type is served without reading the rules, so the merchant code does not matter for it.
  if (d.tipo == BM_PRODS_TIPO_PRIVATE_LABEL) return 1;
  int32_t rede = RedeDasRegras(e, empresa, d);
  // The test on e.rede keeps 0 == 0 from counting as a match when no table was selected; network 0
  // is accepted only through the option below.
  if (rede == e.rede && e.rede != 0) return 1;
  if (rede == 0 && (e.opcoes & PRODMORVO_OPCAO_REDE_ZERO)) return 1;
  return 0;
}

extern "C" int ObtemRedeProduto(const char *empresa, const char *produto) {
  EstadoProduto &e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  Descricao d{};
  // Looks only in the built-in table, even for network 5 with the database open, so a code known
  // only to the database gives -1 here while VerificaRedeProduto may accept it.
  if (!DescreveProduto(e, produto, false, &d)) return -1;
  int32_t rede = RedeDasRegras(e, empresa, d);
  return rede == 0 ? -1 : rede;
}

extern "C" int VerificaBandeiraGrupo(const char *issuer) {
  EstadoProduto &e = Estado();
  // The database handle may be replaced by a second initialisation: held while it is used.
  std::lock_guard<std::mutex> trava(e.trava);
  // Without a database, or when it does not ask for the check by brand, the answer is yes. Once
  // the check is on, a null issuer or a failed query means no.
  if (e.base == nullptr) return 1;
  int habilita = 0;
  if (BM_ProdsHabilitaPorBandeira(e.base, &habilita) != BM_PRODS_OK || habilita == 0) return 1;
  int flag = 0;
  if (issuer == nullptr || BM_ProdsBandeiraTrabalhaComGrupo(e.base, issuer, &flag) != BM_PRODS_OK)
    return 0;
  return flag;
}

namespace {

// The database's record of the product, or 65.
int LeRegistro(EstadoProduto &e, const char *produto, RegProduto *reg) {
  // The caller holds the lock, because the handle must stay open during the query. On failure reg
  // may be unset and must not be read.
  if (e.base == nullptr || produto == nullptr) return PRODMORVO_INDISPONIVEL;
  if (BM_ProdsRetornaProduto(e.base, produto, reg) != BM_PRODS_OK) return PRODMORVO_INDISPONIVEL;
  return 0;
}

uint8_t FlagsProduto(const RegProduto &reg) {
  uint8_t f = 0;
  if (reg.bandeiraCriadaPeloUsuario) f |= 0x1;
  // A product created by the user sets both bits, so the result is 0, 1 or 3, never 2.
  if (reg.criadoPeloUsuario) f |= 0x3;
  return f;
}

}  // namespace

extern "C" int ObtemCodigoProduto(char *saida, const char *produto) {
  if (saida == nullptr) return PRODMORVO_INDISPONIVEL;
  memset(saida, 0, 16);
  EstadoProduto &e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  RegProduto reg;
  if (LeRegistro(e, produto, &reg) != 0) return PRODMORVO_INDISPONIVEL;
  char texto[64];
  // Brand 1, product 2, no flags, type 1 and subtype 0 give "00001" "0002" "00" "01" "00", that is
  // "000010002000100".
  int n = snprintf(texto, sizeof texto, "%05u%04d%02X%02d%02d",
                   static_cast<unsigned>(reg.bandeira), reg.produto, FlagsProduto(reg),
                   reg.tipo, reg.subtipo);
  // The widths are minimums, so a larger number would lengthen the text and shift the fields after
  // it. Any length but 15 is refused, with saida still all zeros; the copy of 16 then includes the
  // NUL.
  if (n != 15) return PRODMORVO_INDISPONIVEL;
  memcpy(saida, texto, 16);
  return 0;
}

extern "C" int ObtemRegistroProduto(RegistroProdutoMorvo *saida, const char *produto) {
  if (saida == nullptr) return PRODMORVO_INDISPONIVEL;
  memset(saida, 0, sizeof *saida);
  EstadoProduto &e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  RegProduto reg;
  if (LeRegistro(e, produto, &reg) != 0) return PRODMORVO_INDISPONIVEL;
  saida->bandeira = static_cast<uint32_t>(reg.bandeira);
  saida->produto = static_cast<uint16_t>(reg.produto);
  saida->flags = FlagsProduto(reg);
  saida->tipo = static_cast<uint8_t>(reg.tipo);
  saida->subtipo = static_cast<uint16_t>(reg.subtipo);
  return 0;
}

extern "C" int ObtemDescritorProduto(RegistroProdutoMorvo *saida, const char *produto) {
  return ObtemRegistroProduto(saida, produto);
}

extern "C" void DefineOpcoesProduto(uint32_t opcoes) { Estado().opcoes = opcoes; }

extern "C" int ComecaAtualizacaoBins(const char *empresa) {
  EstadoProduto &e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  if (e.base == nullptr || empresa == nullptr) return 0;
  // The ninth byte stays zero, which ends the text when strncpy copies a full 8 characters without
  // a NUL.
  char codigo[9] = {};
  strncpy(codigo, empresa, 8);
  return BM_ProdsComecaAtualizacaoBins(e.base, codigo) == BM_PRODS_OK ? 1 : 0;
}

extern "C" void AdicionaBin(const char *binInferior, const char *binSuperior, const char *issuer,
                            int32_t, const char *) {
  EstadoProduto &e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  // A range with a missing bound or issuer is dropped silently; the caller gets no result for any
  // range.
  if (e.base == nullptr || binInferior == nullptr || binSuperior == nullptr || issuer == nullptr)
    return;
  BM_ProdsAdicionaBin(e.base, binInferior, binSuperior, issuer);
}

extern "C" void TerminaAtualizacaoBins(int efetiva) {
  EstadoProduto &e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  if (e.base == nullptr) return;
  BM_ProdsTerminaAtualizacaoBins(e.base, efetiva);
}
