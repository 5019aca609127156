/*
 * Maps the first nine digits of a card to an authorizing network through arrays of number ranges,
 * one array per product class, and keeps the recharge operator and network lists. A push is split
 * into items whose ranges replace those the same network had in the global table, a merchant's or
 * a terminal's; the table is then sorted and dumped. A lookup takes the first range that holds the
 * BIN, so a table must be sorted after insertions for the narrowest range to win. Loads and
 * lookups share the tables, and their entry points expect the caller to hold the routing
 * semaphore.
 */
#include "bins_dinamicos.h"

#include <fcntl.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <tuple>

#include "arquivos_sistema.h"
#include "audit_campos.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "configuracao.h"
#include "empresas_abertas.h"
#include "memoria.h"
#include "pdv_layout.h"
#include "plat_path.h"
#include "qd_relogio.h"
#include "servicos.h"
#include "servicos_rede.h"

extern "C" {
// Starts in the same state InicializaTabBinsDinamicos gives: no arrays, every class value -1 and
// no priority network. It can therefore take insertions without any prior call.
TabBinsDinamicos TabBinsDinamicosGlobal = {
    {nullptr, nullptr, nullptr, nullptr, nullptr}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
    {-1, -1, -1, -1, -1}, 0};
// Turns on the audit records of the lookups below. It is atomic, so it can be switched without
// holding the routing semaphore.
std::atomic<int> DepuracaoConsultaBin{0};
RegRedeCelular *ListaRedesCelularPadrao = nullptr;
}

namespace {

// The console shows texts only while the console trace is on.
bool ConsoleLigado() { return ConfiguracaoTilbex.verbose != 0; }

constexpr int kEventoCampos = 48;
constexpr int kEventoConsultaBin = 103;

// Indexed by the BIN_CLASSE_* values, so the order of the names must follow those constants.
const char *const kNomesClasse[BIN_NUM_CLASSES] = {"Credito", "Debito", "Combustivel", "Bin Oito",
                                                   "Gift"};

bool EhDigito(char c) { return c >= '0' && c <= '9'; }

// Reads up to nine digits of `texto[pos..fim)` and pads them to nine digits with `enchimento`;
// every further digit is skipped. Returns the position after the digits.
size_t LeDigitosBin(const char *texto, size_t pos, size_t fim, char enchimento, uint32_t *valor) {
  char digitos[10];
  size_t n = 0;
  while (pos < fim && EhDigito(texto[pos])) {
    // Digits past the ninth are dropped but still consumed, so the caller finds the '-' or the end
    // of the text right after the whole number, however long it is.
    if (n < 9) digitos[n++] = texto[pos];
    ++pos;
  }
  while (n < 9) digitos[n++] = enchimento;
  uint64_t v = 0;
  LeDecimalFixo(digitos, 9, &v);  // nine digits: always read, never above 999999999
  *valor = static_cast<uint32_t>(v);
  return pos;
}

// Enlarges a class's array to hold at least `minimo` entries; the new capacity is
// max(minimo, quantidade + 100). False (array unchanged) when memory runs out.
bool GaranteCapacidade(TabBinsDinamicos *t, int classe, int32_t minimo) {
  if (t->capacidade[classe] >= minimo && t->faixas[classe] != nullptr) return true;
  // Growing by a step keeps a push of many ranges from reallocating at each insertion. The first
  // insertion asks for 1 entry and gets room for 100; copying 250 ranges into an empty class gets
  // exactly 250.
  int32_t nova = std::max(minimo, t->quantidade[classe] + BIN_PASSO_FAIXAS);
  void *bloco = RealocaMemoria(t->faixas[classe], static_cast<size_t>(nova) * sizeof(FaixaBin));
  if (bloco == nullptr) return false;
  t->faixas[classe] = static_cast<FaixaBin *>(bloco);
  t->capacidade[classe] = nova;
  return true;
}

// Networks are compared by their low 16 bits, so 65540 and 4 count as the same network.
// Comparisons of a range's network go through here to keep insertion, removal and sorting in
// agreement.
int16_t Rede16(int32_t rede) { return static_cast<int16_t>(rede); }

// Last tie-break of the sort, for ranges with the same bounds: the lower rank comes first and is
// the one a lookup finds. The priority network gets -1, ahead of the unlisted networks at 0, then
// 82, then 4 and 125, then 5. A priority of zero or less means there is none.
int RankRede(int32_t rede, int32_t prioritaria) {
  int16_t r = Rede16(rede);
  if (prioritaria > 0 && r == Rede16(prioritaria)) return -1;
  switch (r) {
    case 82: return 1;
    case 4:
    case 125: return 2;
    case 5: return 3;
    default: return 0;
  }
}

// Group of a range in a multi-brand table: equal widths put the priority network first, then
// network 125. Ranges of one network share a group, so the key keeps the order strict.
int GrupoMultiBandeira(int32_t rede, int32_t prioritaria) {
  int16_t r = Rede16(rede);
  if (prioritaria > 0 && r == Rede16(prioritaria)) return 0;
  if (r == 125) return 1;
  return 2;
}

void ConsoleTexto(const char *texto) {
  // Flushed at once so that the trace shows up even when stdout is buffered.
  fputs(texto, stdout);
  fflush(stdout);
}

// Appends text to a file resolved under the product root; false when it cannot be opened.
class ArquivoDump {
 public:
  ArquivoDump() = default;
  // A null path opens nothing (the writes are then dropped).
  explicit ArquivoDump(const char *caminho) { Abre(caminho); }
  // The object owns its descriptor and closes it on leaving scope, which is why early returns in
  // the dump functions need no cleanup.
  ~ArquivoDump() {
    if (fd_ >= 0) FechaArquivoAberto(fd_);
  }
  // A copy would hold the same descriptor and close it a second time.
  ArquivoDump(const ArquivoDump &) = delete;
  ArquivoDump &operator=(const ArquivoDump &) = delete;
  void Abre(const char *caminho) {
    // Reopening closes the previous file first. After a failed open fd_ is forced back to -1, so
    // later writes are dropped and the destructor closes nothing.
    if (fd_ >= 0) FechaArquivoAberto(fd_);
    if (caminho == nullptr || PLAT_PathOpen(caminho, O_WRONLY | O_CREAT | O_APPEND, 0666, &fd_) != 0)
      fd_ = -1;
  }
  bool Aberto() const { return fd_ >= 0; }
  void Escreve(const char *texto) {
    if (fd_ >= 0) EscreveTudoArquivo(fd_, texto, strlen(texto), nullptr);
  }

 private:
  int fd_ = -1;
};

// One item of a push: its tag and data.
struct ItemPush {
  uint8_t tag;
  const uint8_t *dados;
  size_t tamanho;
};

// Reads the item at `pos`; false at the end or on an item that runs past the data.
bool LeItemPush(const uint8_t *itens, size_t tamanho, size_t *pos, ItemPush *item) {
  // Hides the difference between short and long items from the callers, who see a tag and its data
  // in both cases. `*pos` moves past the item only on success, so after a false it still marks
  // where the walk stopped.
  ItemPdvInfo info;
  if (!ItemPdvLe(itens, tamanho, *pos, &info)) return false;
  *pos += info.tamanho;
  if (info.tipo == ITEMPDV_TIPO_LONGO) {
    // A long item carries its tag as the first content byte.
    if (info.tam_conteudo == 0) {
      // An empty long item has no byte to serve as its tag. Tag 0 matches no case of the callers,
      // so the item is passed over and the walk goes on.
      item->tag = 0;
      item->dados = itens + info.conteudo;
      item->tamanho = 0;
    } else {
      item->tag = itens[info.conteudo];
      item->dados = itens + info.conteudo + 1;
      item->tamanho = info.tam_conteudo - 1;
    }
  } else {
    item->tag = info.tipo;
    item->dados = itens + info.conteudo;
    item->tamanho = info.tam_conteudo;
  }
  return true;
}

// Both 'c' and 'o' feed the credit class. The -1 marks an item that carries no range, which lets
// ProcessaItensBin use one test to tell ranges from its control items.
int ClasseDoItem(uint8_t tag) {
  switch (tag) {
    case '8': return BIN_CLASSE_BIN_OITO;
    case 'c':
    case 'o': return BIN_CLASSE_CREDITO;
    case 'd': return BIN_CLASSE_DEBITO;
    case 'f': return BIN_CLASSE_COMBUSTIVEL;
    case 'g': return BIN_CLASSE_GIFT;
    default: return -1;
  }
}

// Ignores case and looks at no more than 8 characters, so it works on code fields with or without
// a terminator.
bool MesmoCodigo(const char *a, const char *b) { return strncasecmp(a, b, 8) == 0; }

// The message's header and data: false when the message is too short for either.
bool SeparaMensagem(const uint8_t *mensagem, size_t tamanho, const HeaderPdv **header,
                    const uint8_t **dados, size_t *tam_dados) {
  if (mensagem == nullptr || tamanho < PDV_TAM_HEADER) return false;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(mensagem);
  size_t n = PdvTamDados(h);
  // The size check above keeps this subtraction from wrapping around. With the 30-byte header, a
  // message of 100 bytes may declare at most 70 bytes of data; declaring fewer is accepted and the
  // surplus bytes are ignored.
  if (n > tamanho - PDV_TAM_HEADER) return false;
  *header = h;
  *dados = mensagem + PDV_TAM_HEADER;
  *tam_dados = n;
  return true;
}

// Codes in a message are 8 bytes with no terminator, so they need this copy before they can be
// used as strings.
void CopiaCodigo(char destino[9], const char *origem) {
  memcpy(destino, origem, 8);
  destino[8] = '\0';
}

// Opens the day's dump file "/morvo/audit/<nome>-AAAAMMDD.txt" (local date) and writes the
// heading of one dump, with the local date and time, the label and the merchant, through linha.
// False when the file cannot be opened.
template <size_t N>
bool AbreDumpDoDia(ArquivoDump *saida, const char *nome, const char *rotulo, const char *empresa,
                   char (&linha)[N]) {
  // The clock is read once, so the date in the file name and the one in the heading agree even
  // around midnight.
  struct tm agora;
  QD_RelogioLocal(&agora);
  char caminho[96];
  snprintf(caminho, sizeof caminho, "/morvo/audit/%s-%04d%02d%02d.txt", nome,
           agora.tm_year + 1900, agora.tm_mon + 1, agora.tm_mday);
  saida->Abre(caminho);
  if (!saida->Aberto()) return false;
  snprintf(linha, N, "----- %02d/%02d/%04d - %02d:%02d:%02d %s (%.8s) -----\n", agora.tm_mday,
           agora.tm_mon + 1, agora.tm_year + 1900, agora.tm_hour, agora.tm_min, agora.tm_sec,
           rotulo != nullptr ? rotulo : "", empresa != nullptr ? empresa : "");
  saida->Escreve(linha);
  return true;
}

}  // namespace

extern "C" {

const char *NomeClasseBin(int classe) {
  return classe >= 0 && classe < BIN_NUM_CLASSES ? kNomesClasse[classe] : nullptr;
}

// Drops the array pointers without freeing them, so it suits a new table or one whose arrays were
// already released. LiberaTabBinsDinamicos is the call for a table in use.
void InicializaTabBinsDinamicos(TabBinsDinamicos *tabela) {
  if (tabela == nullptr) return;
  for (int c = 0; c < BIN_NUM_CLASSES; ++c) {
    tabela->faixas[c] = nullptr;
    tabela->quantidade[c] = 0;
    tabela->capacidade[c] = 0;
    tabela->valor_classe[c] = -1;
  }
  tabela->rede_prioritaria = 0;
}

void LiberaTabBinsDinamicos(TabBinsDinamicos *tabela) {
  if (tabela == nullptr) return;
  // The priority network is a setting and not loaded data, so it is saved across the reset and
  // outlives the ranges.
  int32_t prioritaria = tabela->rede_prioritaria;
  for (int c = 0; c < BIN_NUM_CLASSES; ++c) LiberaMemoria(tabela->faixas[c]);
  InicializaTabBinsDinamicos(tabela);
  tabela->rede_prioritaria = prioritaria;
}

// Widens a text into nine-digit bounds: missing digits become 0 in the lower bound and 9 in the
// upper one. "4000-4599" gives 400000000 to 459999999. A lone "4111" is read twice and gives
// 411100000 to 411199999. With nothing after the '-', the upper bound is 999999999. Text after the
// numbers is ignored, and a text not starting with a digit returns 0 with the outputs untouched.
int ConverteFaixaBin(const char *texto, size_t tamanho, uint32_t *inicial, uint32_t *final) {
  if (texto == nullptr || inicial == nullptr || final == nullptr) return 0;
  size_t fim = strnlen(texto, tamanho);
  if (fim == 0 || !EhDigito(texto[0])) return 0;
  size_t pos = LeDigitosBin(texto, 0, fim, '0', inicial);
  if (pos < fim && texto[pos] == '-') {
    LeDigitosBin(texto, pos + 1, fim, '9', final);
  } else {
    LeDigitosBin(texto, 0, fim, '9', final);
  }
  return 1;
}

// Appends at the end without looking for duplicates or keeping the order, so the caller has to run
// OrdenaTabBins once the insertions are done. Returns 0, with the table unchanged, for a bad
// class, a text without a leading digit or lack of memory.
int IncluiFaixaBin(int classe, TabBinsDinamicos *tabela, const char *texto, size_t tamanho,
                   int32_t rede) {
  if (tabela == nullptr || classe < 0 || classe >= BIN_NUM_CLASSES) return 0;
  uint32_t inicial = 0, final = 0;
  if (!ConverteFaixaBin(texto, tamanho, &inicial, &final)) return 0;
  int32_t n = tabela->quantidade[classe];
  if (n >= tabela->capacidade[classe] || tabela->faixas[classe] == nullptr) {
    if (!GaranteCapacidade(tabela, classe, n + 1)) return 0;
  }
  FaixaBin &f = tabela->faixas[classe][n];
  f.rede = rede;
  f.inicial = inicial;
  f.final = final;
  // The width is the sort key, so it is stored once here. "4111" gives 411199999 - 411100000 =
  // 99999. Nine-digit bounds keep the result within 32 bits; reversed bounds give a negative
  // width, and such a range holds no BIN.
  f.largura = static_cast<int32_t>(static_cast<int64_t>(final) - static_cast<int64_t>(inicial));
  tabela->quantidade[classe] = n + 1;
  return 1;
}

void RemoveFaixasRede(int32_t rede, TabBinsDinamicos *tabela) {
  if (tabela == nullptr) return;
  for (int c = 0; c < BIN_NUM_CLASSES; ++c) {
    FaixaBin *v = tabela->faixas[c];
    if (v == nullptr) continue;
    // remove_if keeps the surviving ranges in their relative order, so a sorted table stays
    // sorted. The capacity is left as it is, ready for the insertions that usually follow.
    FaixaBin *fim = std::remove_if(v, v + tabela->quantidade[c],
                                   [rede](const FaixaBin &f) { return Rede16(f.rede) == Rede16(rede); });
    tabela->quantidade[c] = static_cast<int32_t>(fim - v);
  }
}

// Copies the ranges and class values but not the priority network, which stays the destination's
// own. Each class is handled by itself: when memory runs out for one, that class keeps its old
// contents while the others are still copied. Copying a table onto itself does nothing.
void CopiaTabBins(TabBinsDinamicos *destino, const TabBinsDinamicos *origem) {
  if (destino == nullptr || origem == nullptr || destino == origem) return;
  for (int c = 0; c < BIN_NUM_CLASSES; ++c) {
    int32_t n = origem->quantidade[c];
    if (n > 0 && !GaranteCapacidade(destino, c, n)) continue;  // the class stays as it was
    destino->valor_classe[c] = origem->valor_classe[c];
    if (n > 0) memcpy(destino->faixas[c], origem->faixas[c], static_cast<size_t>(n) * sizeof(FaixaBin));
    destino->quantidade[c] = n;
  }
}

// Puts narrow ranges first so that the first hit of a lookup is the most specific one: for BIN
// 411122223, "4111" (width 99999) comes before "4" (width 99999999). With equal widths, a
// multi-brand table compares the network group before the lower bound, so network 125 precedes
// network 82 wherever their ranges start. In other tables the lower bound decides first and
// RankRede breaks the tie, which puts 82 before 125.
void OrdenaTabBins(TabBinsDinamicos *tabela, int multi_bandeira) {
  if (tabela == nullptr) return;
  const int32_t prioritaria = tabela->rede_prioritaria;
  const bool multi = multi_bandeira != 0;
  auto chave = [prioritaria, multi](const FaixaBin &f) {
    return std::make_tuple(f.largura, multi ? GrupoMultiBandeira(f.rede, prioritaria) : 0,
                           f.inicial, RankRede(f.rede, prioritaria));
  };
  for (int c = 0; c < BIN_NUM_CLASSES; ++c) {
    FaixaBin *v = tabela->faixas[c];
    if (v == nullptr || tabela->quantidade[c] < 2) continue;
    std::stable_sort(v, v + tabela->quantidade[c],
                     [&chave](const FaixaBin &a, const FaixaBin &b) { return chave(a) < chave(b); });
  }
}

// Walks the class from the start and stops at the first range holding the BIN, bounds included.
// The scan is linear because ranges may nest and are ordered by width, not by lower bound, so a
// binary search on the BIN would not work. Returns 0 when nothing matches.
int32_t ProcuraFaixaBin(int classe, uint32_t bin, const TabBinsDinamicos *tabela,
                        const char *rotulo, RegPdv *pdv) {
  assert(SemaforoRoteamentoPossuido());
  if (tabela == nullptr || classe < 0 || classe >= BIN_NUM_CLASSES) return 0;
  if (rotulo == nullptr) rotulo = "";
  const FaixaBin *v = tabela->faixas[classe];
  const int32_t n = v != nullptr ? tabela->quantidade[classe] : 0;
  int32_t classe32 = classe;
  for (int32_t i = 0; i < n; ++i) {
    const FaixaBin &f = v[i];
    if (f.inicial <= bin && bin <= f.final) {
      // The route is recorded in the terminal's record on a hit only; after a miss RotaNfce still
      // holds what it had before.
      if (pdv != nullptr) {
        pdv->RotaNfce.classe = classe;
        pdv->RotaNfce.rede = f.rede;
        pdv->RotaNfce.bin = bin;
        pdv->RotaNfce.faixa_inicial = f.inicial;
        pdv->RotaNfce.faixa_final = f.final;
      }
      if (DepuracaoConsultaBin) {
        int16_t rede16 = Rede16(f.rede);
        // The fields go as pairs of address and length, closed by a null pointer. The lengths must
        // match the variables' sizes, which is why the network is first put into a 16-bit
        // variable.
        GravaAuditCampos(kEventoCampos, rotulo, static_cast<int>(strlen(rotulo)), &classe32, 4,
                         &bin, 4, &f.inicial, 4, &f.final, 4, &rede16, 2, (const void *)nullptr);
      }
      return f.rede;
    }
  }
  if (DepuracaoConsultaBin) {
    static const char kNao[] = "Nao encontrado";
    GravaAuditCampos(kEventoCampos, rotulo, static_cast<int>(strlen(rotulo)), &classe32, 4, &bin, 4,
                     kNao, static_cast<int>(sizeof kNao - 1), (const void *)nullptr);
  }
  return 0;
}

// Nine digits are taken because the range bounds are padded to nine: a card starting 4111222233 is
// looked up as 411122223.
uint32_t BinDoCartao(const char *cartao) {
  uint64_t bin = 0;
  LeDecimalPrefixo(cartao, 9, &bin);
  return static_cast<uint32_t>(bin);
}

// Tries up to three tables in the configured order and returns the first network found, with
// `motivo` telling which table gave it. Returns -1 when none matches, unlike ProcuraFaixaBin,
// which returns 0.
int32_t ConsultaBinDinamico(int classe, const char *cartao, const char *empresa, RegPdv *pdv,
                            int32_t *motivo) {
  assert(SemaforoRoteamentoPossuido());
  if (motivo != nullptr) *motivo = 0;
  const uint32_t bin = BinDoCartao(cartao);
  // With a terminal at hand its identification takes part in the search, so a terminal that has
  // its own entry can be routed by its own ranges.
  const char *chave_terminal = pdv != nullptr ? pdv->id_term_copia : nullptr;
  const TabEmpresaAberta *entrada =
      empresa != nullptr ? ProcuraEmpresaAberta(empresa, chave_terminal) : nullptr;
  const int32_t ordem = ConfiguracaoTilbex.consulta_bin_empresa_zero;
  if (DepuracaoConsultaBin) {
    // The entry is identified by its place in the table (0 when none), never by an address.
    int32_t referencia = entrada != nullptr ? static_cast<int32_t>(entrada - TabEmpresasAbertas) + 1 : 0;
    GravaAuditCampos(kEventoConsultaBin, &referencia, 4, &bin, 4, &ordem, 4, (const void *)nullptr);
  }
  struct Passo {
    const TabBinsDinamicos *tabela;
    const char *rotulo;
    int32_t motivo;
  };
  Passo passos[3];
  int n = 0;
  const TabBinsDinamicos *da_empresa = entrada != nullptr ? &entrada->bins_dinamicos : nullptr;
  // Looks up merchant "00000000" only for the orders that use it; a negative setting leaves that
  // table out altogether.
  auto zero = [&]() -> const TabBinsDinamicos * {
    const TabEmpresaAberta *z = ProcuraEmpresaAberta("00000000", nullptr);
    return z != nullptr ? &z->bins_dinamicos : nullptr;
  };
  // Negative: global, then merchant. Zero: global, merchant zero, then merchant. Positive:
  // merchant, global, then merchant zero. The first table with a hit wins even if a later one
  // holds a narrower range.
  if (ordem < 0) {
    passos[n++] = {&TabBinsDinamicosGlobal, "TabBinsDinamicos", MOTIVO_BIN_GLOBAL};
    passos[n++] = {da_empresa, "pTabEmpresaAberta", MOTIVO_BIN_EMPRESA};
  } else if (ordem == 0) {
    passos[n++] = {&TabBinsDinamicosGlobal, "TabBinsDinamicos", MOTIVO_BIN_GLOBAL};
    passos[n++] = {zero(), "pTabEmpresaZeroAberta", MOTIVO_BIN_EMPRESA_ZERO};
    passos[n++] = {da_empresa, "pTabEmpresaAberta", MOTIVO_BIN_EMPRESA};
  } else {
    passos[n++] = {da_empresa, "pTabEmpresaAberta", MOTIVO_BIN_EMPRESA};
    passos[n++] = {&TabBinsDinamicosGlobal, "TabBinsDinamicos", MOTIVO_BIN_GLOBAL};
    passos[n++] = {zero(), "pTabEmpresaZeroAberta", MOTIVO_BIN_EMPRESA_ZERO};
  }
  for (int i = 0; i < n; ++i) {
    // A merchant that is not in the table of open merchants has no ranges; its step is skipped and
    // the others still count.
    if (passos[i].tabela == nullptr) continue;
    int32_t rede = ProcuraFaixaBin(classe, bin, passos[i].tabela, passos[i].rotulo, pdv);
    if (rede != 0) {
      if (motivo != nullptr) *motivo = passos[i].motivo;
      return rede;
    }
  }
  return -1;
}

// Looks in the one table given, with no fallback to the global or merchant tables, and returns 0
// rather than -1 when nothing matches. The semaphore rule of ProcuraFaixaBin applies here too.
int32_t ConsultaBinConfigurado(int classe, const char *cartao, const TabBinsDinamicos *tabela,
                               RegPdv *pdv) {
  return ProcuraFaixaBin(classe, BinDoCartao(cartao), tabela, "BinConfigurado", pdv);
}

int RedeRespondeConsultaBin(int32_t rede) {
  // Must stay in ascending order, since it is searched with binary_search; a number added out of
  // place could make others go unfound.
  static constexpr int16_t kRedes[] = {
      18,  19,  27,  30,  33,  41,  45,  54,  55,  57,  59,  61,  63,  64,  65,  66,  68,  69,
      70,  72,  73,  77,  78,  79,  81,  82,  87,  89,  91,  92,  93,  94,  95,  96,  97,  98,
      101, 102, 103, 104, 105, 107, 109, 111, 112, 113, 114, 115, 116, 118, 119, 120, 121, 122,
      123, 124, 125, 128, 129, 130, 131, 132, 133, 134, 136, 138, 140, 141, 142, 143, 144, 145,
      146, 147, 153, 155, 156, 157, 160, 161, 162, 163, 164, 165, 166, 167};
  const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  // The configured flag is tested first, so it can enable the query for any network, whatever the
  // switch and the list say.
  if (RedeTemFlag(rede, FLAG_REDE_CONSULTA_BIN)) return 1;
  switch (rede) {
    case 4:
      if (c.versao_visanet) return 1;
      break;
    case 6: {
      int32_t v = TabSlotsComunicacao[6];
      if (v == 69 || (v == 2 && c.versao_visanet)) return 1;
      break;
    }
    case 5:
      if (!c.versao_redecard) return 1;
      break;
    case 1:
      if (c.versao_tecban) return 1;
      break;
    case 51:
      if (c.versao_hipercard) return 1;
      break;
    case 21:
      if (c.versao_banrisul) return 1;
      break;
    case 68:
      if (c.versao_banese) return 1;
      break;
    default:
      break;
  }
  // Checked before the cast to 16 bits, so that a large number cannot wrap around into one of the
  // listed networks.
  if (rede < 0 || rede >= TLX_NUM_REDES) return 0;
  return std::binary_search(std::begin(kRedes), std::end(kRedes), static_cast<int16_t>(rede)) ? 1
                                                                                              : 0;
}

// The text replaces the network's flags as a whole: they are cleared first, even when the text is
// null. Codes 1 to 6 set bits 0 to 5, and any non-digit separates them. "1,3;" collects bits 0 and
// 2, the value 5, while "1,3" collects only bit 0 because the last code touches the end of the
// text.
void ConfiguraFlagsRede(int32_t rede, const char *texto, size_t tamanho) {
  LimpaFlagsRede(rede);
  if (texto == nullptr) return;
  uint32_t bits = 0;
  size_t i = 0;
  while (i < tamanho) {
    if (!EhDigito(texto[i])) {
      ++i;
      continue;
    }
    size_t fim = i;
    while (fim < tamanho && EhDigito(texto[fim])) ++fim;
    if (fim == tamanho) break;  // a code the text ends on, with nothing after it, is not taken
    uint64_t codigo = 0;  // stays 0, no flag, when the digits overflow
    LeDecimalPrefixo(texto + i, static_cast<uint32_t>(std::min<size_t>(fim - i, UINT32_MAX)),
                     &codigo);
    if (codigo >= 1 && codigo <= 6) bits |= 1u << (codigo - 1);
    else if (codigo == 7) LimpaListasBinsRede(rede);
    i = fim;
  }
  if (bits != 0) LigaFlagRede(rede, bits);
}

// Applies the items of one push to one table and leaves it unsorted; the caller sorts it. The
// result has a bit for ranges of any class and another for credit or debit ones, set by the item's
// tag even when its text was refused.
int ProcessaItensBin(TabBinsDinamicos *tabela, int32_t rede, const uint8_t *itens,
                     size_t tamanho, struct TabEmpresaAberta *entrada,
                     const struct TabEmpresaAberta *origem) {
  if (tabela == nullptr || itens == nullptr) return 0;
  int bits = 0;
  bool primeiro = true;
  size_t pos = 0;
  ItemPush item;
  while (LeItemPush(itens, tamanho, &pos, &item)) {
    const char *dados = reinterpret_cast<const char *>(item.dados);
    int classe = ClasseDoItem(item.tag);
    if (classe >= 0) {
      // Old ranges are cleared when the first range item appears, once per push, so later items
      // add to the new set. A push with only control items thus leaves the ranges alone. The copy
      // from `origem` has to come before the removal, or the network's old ranges would come back
      // with it.
      if (primeiro) {
        primeiro = false;
        if (origem != nullptr) CopiaTabBins(tabela, &origem->bins_dinamicos);
        LimpaListasBinsRede(rede);
        RemoveFaixasRede(rede, tabela);
        if (entrada != nullptr) ServicosTilbex.AgendaRecargaTabelasEmv(rede, entrada->tabelas_emv);
      }
      // A text that does not begin with a digit adds nothing (IncluiFaixaBin refuses it).
      IncluiFaixaBin(classe, tabela, dados, item.tamanho, rede);
      bits |= CARGA_BIN_PRODUTO;
      if (item.tag == 'c' || item.tag == 'o' || item.tag == 'd') bits |= CARGA_BIN_CREDITO_DEBITO;
    } else if (item.tag == 'i') {
      if (entrada != nullptr) GuardaTerminaisIndependentes(entrada, dados, item.tamanho);
    } else if (item.tag == 'y') {
      ConfiguraFlagsRede(rede, dados, item.tamanho);
    }
  }
  return bits;
}

// Loads a push into the global table, a merchant or one of its terminals, and returns the entry
// addressed. Null covers both a global push and one that was dropped, so it does not by itself
// mean failure.
TabEmpresaAberta *ProcessaCargaBins(int32_t rede, const uint8_t *mensagem, size_t tamanho) {
  assert(SemaforoRoteamentoPossuido());
  const HeaderPdv *h = nullptr;
  const uint8_t *itens = nullptr;
  size_t tam_itens = 0;
  if (!SeparaMensagem(mensagem, tamanho, &h, &itens, &tam_itens)) return nullptr;

  // A merchant code starting with '*' addresses the global table. No entry goes along, so 'i'
  // items and the reload of EMV tables have no effect here.
  if (h->empresa[0] == '*') {
    ProcessaItensBin(&TabBinsDinamicosGlobal, rede, itens, tam_itens, nullptr, nullptr);
    OrdenaTabBins(&TabBinsDinamicosGlobal, 0);
    GravaDumpRanges(&TabBinsDinamicosGlobal, EMPRESA_GLOBAL, EMPRESA_GLOBAL);
    return nullptr;
  }
  // A code that may not name a file names no merchant: the push is dropped.
  if (ValidaCodigoCaminho(h->empresa, PDV_TAM_EMPRESA) != 0) return nullptr;
  char empresa[9];
  CopiaCodigo(empresa, h->empresa);
  TabEmpresaAberta *alvo = ProcuraEmpresaAberta(empresa, nullptr);
  if (alvo == nullptr) return nullptr;
  TabEmpresaAberta *da_empresa = alvo;
  bool push_terminal = false;
  char terminal[9] = "";
  size_t pos = 0;
  // A push for one terminal opens with a short item of type 'I'. Its length byte 9 counts the type
  // and the 8 characters of the terminal code, so the item takes 10 bytes with the length byte
  // itself and the remaining items start at offset 10.
  if (tam_itens >= 10 && itens[0] == 9 && itens[1] == 'I') {
    CopiaCodigo(terminal, reinterpret_cast<const char *>(itens + 2));
    alvo = ProcuraEmpresaAberta(empresa, terminal);
    if (alvo == nullptr) return nullptr;
    push_terminal = true;
    pos = 10;
  }
  // The multi-brand setting is read from the merchant's own entry, also when the push addresses a
  // terminal.
  const int multi = da_empresa->multi_bandeira;
  // A multi-brand merchant does not take ranges from network 4: the entry is returned with its
  // tables untouched.
  if (rede == 4 && multi) return alvo;

  const uint8_t *resto = itens + pos;
  const size_t tam_resto = tam_itens - pos;
  // For a terminal push the merchant's table goes along as the origin, so the terminal starts from
  // the merchant's ranges and then gets this network's new ones.
  int bits = ProcessaItensBin(&alvo->bins_dinamicos, rede, resto, tam_resto, alvo,
                              push_terminal ? da_empresa : nullptr);
  OrdenaTabBins(&alvo->bins_dinamicos, multi);
  GravaDumpRanges(&alvo->bins_dinamicos, empresa, push_terminal ? terminal : EMPRESA_GLOBAL);

  if (!push_terminal && (bits & CARGA_BIN_PRODUTO)) {
    // The merchant's independent terminals follow its own entry in the sorted table.
    for (TabEmpresaAberta *e = alvo + 1; e < TabEmpresasAbertas + nEmpresasAbertas; ++e) {
      // Relies on entries of one merchant being adjacent; the first one with another code ends the
      // walk.
      if (!MesmoCodigo(e->empresa, empresa)) break;
      // A terminal with a nonzero `prioridade` whose `rede_carga` is this network keeps its own
      // ranges instead of taking the merchant's.
      if (e->prioridade != 0 && e->rede_carga == rede) continue;
      // No origin is passed, so the terminal keeps what it has from other networks and only this
      // network's ranges are replaced.
      ProcessaItensBin(&e->bins_dinamicos, rede, resto, tam_resto, e, nullptr);
      OrdenaTabBins(&e->bins_dinamicos, multi);
      GravaDumpRanges(&e->bins_dinamicos, empresa, e->terminal);
    }
  }
  // Credit or debit items are what marks an entry as loaded; a push with only the other classes
  // leaves the state unchanged. The terminals updated in the loop above do not have theirs
  // changed.
  if (bits & CARGA_BIN_CREDITO_DEBITO) alvo->estado_carga = CARGA_EMPRESA_CARREGADA;
  return alvo;
}

void GravaDumpRanges(const TabBinsDinamicos *tabela, const char *empresa, const char *terminal) {
  const bool arquivo = HabilitaDumpRanges() != 0;
  const bool console = ConsoleLigado() != 0;
  if (tabela == nullptr || (!arquivo && !console)) return;
  // The code becomes part of a file name, so it must pass the path check; the global code is
  // accepted by comparison instead.
  if (empresa == nullptr || (strcmp(empresa, EMPRESA_GLOBAL) != 0 &&
                             ValidaCodigoCaminho(empresa, PDV_TAM_EMPRESA) != 0))
    return;
  struct tm agora;
  QD_RelogioLocal(&agora);
  char caminho[160];
  snprintf(caminho, sizeof caminho, "/morvo/audit/ranges-%.8s-%04d%02d%02d.txt", empresa,
           agora.tm_year + 1900, agora.tm_mon + 1, agora.tm_mday);
  // With only the console on, the null path leaves the object closed and its writes are dropped,
  // so one loop serves both outputs.
  ArquivoDump saida(arquivo ? caminho : nullptr);
  if (arquivo && !saida.Aberto() && !console) return;  // cannot be opened: skipped
  const char *chave = terminal != nullptr && terminal[0] != '\0' ? terminal : EMPRESA_GLOBAL;
  char linha[160];
  for (int c = 0; c < BIN_NUM_CLASSES; ++c) {
    snprintf(linha, sizeof linha, "--- %.8s: %02d:%02d:%02d %s (%d) ---\n", chave, agora.tm_hour,
             agora.tm_min, agora.tm_sec, kNomesClasse[c], tabela->quantidade[c]);
    saida.Escreve(linha);
    for (int32_t i = 0; i < tabela->quantidade[c]; ++i) {
      const FaixaBin &f = tabela->faixas[c][i];
      snprintf(linha, sizeof linha, "%09u-%09u(%6d)>%03d\n", f.inicial, f.final, f.largura,
               static_cast<int>(Rede16(f.rede)));
      saida.Escreve(linha);
      if (console) ConsoleTexto(linha);
    }
  }
  saida.Escreve("\n");
}

/* ---- Recharge operators ------------------------------------------------------------------ */

void LiberaListaRedesCelular(RegRedeCelular **lista) {
  if (lista == nullptr) return;
  RegRedeCelular *no = *lista;
  while (no != nullptr) {
    // The next pointer is read before the node is freed. The caller's list pointer ends up null,
    // so a second call finds nothing to release.
    RegRedeCelular *proximo = no->proximo;
    LiberaMemoria(no->operadoras);
    LiberaMemoria(no);
    no = proximo;
  }
  *lista = nullptr;
}

void GravaDumpOperadoras(const char *rotulo, const RegRedeCelular *lista, const char *empresa) {
  if (!HabilitaDumpRanges()) return;
  ArquivoDump saida;
  char linha[128];
  if (!AbreDumpDoDia(&saida, "operadoras", rotulo, empresa, linha)) return;
  for (const RegRedeCelular *no = lista; no != nullptr; no = no->proximo) {
    snprintf(linha, sizeof linha, "Rede: %03d, Qtde= %d \n", no->RedeAutorizadora,
             no->QtdeOperadoras);
    saida.Escreve(linha);
    for (int i = 0; i < no->QtdeOperadoras; ++i) {
      const RegOperadoraRecarga &op = no->operadoras[i];
      // The code's digits, whatever stands between them.
      char digitos[RECARGA_TAM_CODIGO];
      uint32_t n = 0;
      // A code such as "1 2" is shown as 012, because the digits are closed up before being read
      // as a number.
      for (char ch : op.codigo)
        if (EhDigito(ch)) digitos[n++] = ch;
      uint64_t codigo = 0;
      LeDecimalPrefixo(digitos, n, &codigo);
      // The name comes straight from the push and no terminator is added to it, so the precision
      // is what limits the read.
      snprintf(linha, sizeof linha, "%03d: %.20s\n", static_cast<int>(codigo), op.nome);
      saida.Escreve(linha);
    }
  }
}

// Replaces one network's operators in the default list or in a merchant's list. The old nodes are
// removed before the new one is allocated, so a lack of memory leaves the network without a node.
// A push without operators still leaves a node with a count of zero.
void CarregaRedesRecarga(int32_t rede, const uint8_t *mensagem, size_t tamanho) {
  assert(SemaforoRoteamentoPossuido());
  const HeaderPdv *h = nullptr;
  const uint8_t *itens = nullptr;
  size_t tam_itens = 0;
  if (!SeparaMensagem(mensagem, tamanho, &h, &itens, &tam_itens)) return;
  char empresa[9];
  RegRedeCelular **lista = nullptr;
  if (h->empresa[0] == '*') {
    CopiaCodigo(empresa, EMPRESA_GLOBAL);
    lista = &ListaRedesCelularPadrao;
  } else {
    if (ValidaCodigoCaminho(h->empresa, PDV_TAM_EMPRESA) != 0) return;
    CopiaCodigo(empresa, h->empresa);
    TabEmpresaAberta *e = ProcuraEmpresaAberta(empresa, nullptr);
    if (e == nullptr) return;
    lista = &e->redes_celular;
  }

  size_t pos = 0;
  ItemPush item;
  // "@nnn" in the first 'r' item names the network the list belongs to.
  {
    size_t p = 0;
    ItemPush primeiro;
    uint64_t numero = 0;
    // "@082" switches the load to network 82 and moves `pos` past the item, so it is not counted
    // as an operator. If the three digits cannot be read, the network given by the caller stays
    // and the item is treated like the others.
    if (LeItemPush(itens, tam_itens, &p, &primeiro) && primeiro.tag == 'r' &&
        primeiro.tamanho == 4 && primeiro.dados[0] == '@' &&
        LeDecimalFixo(reinterpret_cast<const char *>(primeiro.dados + 1), 3, &numero)) {
      rede = static_cast<int32_t>(numero);
      pos = p;
    }
  }

  // Remove every node of the network.
  for (RegRedeCelular **p = lista; *p != nullptr;) {
    if ((*p)->RedeAutorizadora == static_cast<uint16_t>(rede)) {
      RegRedeCelular *morto = *p;
      *p = morto->proximo;
      LiberaMemoria(morto->operadoras);
      LiberaMemoria(morto);
    } else {
      p = &(*p)->proximo;
    }
  }
  GravaDumpOperadoras("Apos limpeza", *lista, empresa);

  // Count the operators first so the node's array is allocated once.
  size_t quantidade = 0;
  for (size_t p = pos; LeItemPush(itens, tam_itens, &p, &item);)
    if (item.tag == 'r' && item.tamanho > 0) ++quantidade;
  // The node's count field has 16 bits, so at most 65535 operators are kept.
  if (quantidade > 0xFFFF) quantidade = 0xFFFF;
  // `proximo` is not set anywhere below, and short records fill only part of an entry, so this
  // code depends on AlocaMemoria returning zeroed memory.
  RegRedeCelular *no = static_cast<RegRedeCelular *>(AlocaMemoria(sizeof(RegRedeCelular)));
  if (no == nullptr) return;
  if (quantidade > 0) {
    no->operadoras =
        static_cast<RegOperadoraRecarga *>(AlocaMemoria(quantidade * sizeof(RegOperadoraRecarga)));
    if (no->operadoras == nullptr) quantidade = 0;
  }
  no->RedeAutorizadora = static_cast<uint16_t>(rede);
  size_t n = 0;
  for (size_t p = pos; n < quantidade && LeItemPush(itens, tam_itens, &p, &item);) {
    // The same filter as in the count above; the two must change together, or the array size and
    // the entries written would no longer agree.
    if (item.tag != 'r' || item.tamanho == 0) continue;
    RegOperadoraRecarga &op = no->operadoras[n++];
    // A longer item is cut to the record's size, and a shorter one fills just the beginning of the
    // record.
    size_t copia = std::min(item.tamanho, sizeof op);
    memcpy(&op, item.dados, copia);
  }
  no->QtdeOperadoras = static_cast<uint16_t>(n);
  RegRedeCelular **fim = lista;
  while (*fim != nullptr) fim = &(*fim)->proximo;
  *fim = no;
  GravaDumpOperadoras("Apos insercao", *lista, empresa);
}

/* ---- Recharge-service tables ---------------------------------------------------------- */

TabRedesRecarga TabRedesRecargaPadrao = {"xxxxxxxxxxxxxxxx", nullptr, 0, nullptr};

// Frees what the table owns, not the table itself, and then zeroes all of it. The hash is emptied
// too, so the default table needs InicializaRedesRecargaPadrao to get its "x" hash back.
void LiberaRedesRecarga(TabRedesRecarga *tabela) {
  if (tabela == nullptr) return;
  NoRedeRecarga *no = tabela->redes;
  while (no != nullptr) {
    NoRedeRecarga *proximo = no->proximo;
    LiberaMemoria(no->servicos);
    LiberaMemoria(no);
    no = proximo;
  }
  LiberaMemoria(tabela->texto_q048);
  memset(tabela, 0, sizeof *tabela);
}

void InicializaRedesRecargaPadrao(void) {
  LiberaRedesRecarga(&TabRedesRecargaPadrao);
  memset(TabRedesRecargaPadrao.hash, 'x', RECARGA_TAM_HASH);
  TabRedesRecargaPadrao.hash[RECARGA_TAM_HASH] = '\0';
}

// Makes a deep copy, so that each table can be released on its own. The destination is zeroed
// without freeing, so anything it owned must have been released before the call.
void CopiaRedesRecargaPadrao(TabRedesRecarga *tabela) {
  if (tabela == nullptr || tabela == &TabRedesRecargaPadrao) return;
  memset(tabela, 0, sizeof *tabela);
  const TabRedesRecarga &padrao = TabRedesRecargaPadrao;
  memcpy(tabela->hash, padrao.hash, sizeof tabela->hash);
  if (padrao.texto_q048 != nullptr && padrao.capacidade_q048 > 0) {
    tabela->texto_q048 = static_cast<char *>(AlocaMemoria(static_cast<size_t>(padrao.capacidade_q048)));
    if (tabela->texto_q048 != nullptr) {
      memcpy(tabela->texto_q048, padrao.texto_q048, static_cast<size_t>(padrao.capacidade_q048));
      // The capacity is set only once the text has its block; if the allocation fails, the table
      // says null and 0 together.
      tabela->capacidade_q048 = padrao.capacidade_q048;
    }
  }
  NoRedeRecarga **fim = &tabela->redes;
  for (const NoRedeRecarga *no = padrao.redes; no != nullptr; no = no->proximo) {
    NoRedeRecarga *copia = static_cast<NoRedeRecarga *>(AlocaMemoria(sizeof(NoRedeRecarga)));
    // When memory runs out the copy ends here with the nodes linked so far, which form a valid
    // shorter list that LiberaRedesRecarga can release.
    if (copia == nullptr) return;
    copia->rede = no->rede;
    memcpy(copia->hash, no->hash, sizeof copia->hash);
    if (no->servicos != nullptr) {
      size_t n = strlen(no->servicos) + 1;
      copia->servicos = static_cast<char *>(AlocaMemoria(n));
      if (copia->servicos == nullptr) {
        LiberaMemoria(copia);
        return;
      }
      memcpy(copia->servicos, no->servicos, n);
    }
    *fim = copia;
    // Appending through the last link keeps the nodes in the order of the default table.
    fim = &copia->proximo;
  }
}

void GravaDumpRedesRecarga(const char *rotulo, const TabRedesRecarga *tabela,
                           const char *empresa) {
  if (!HabilitaDumpRanges() || tabela == nullptr) return;
  ArquivoDump saida;
  char linha[160];
  if (!AbreDumpDoDia(&saida, "redesrecarga", rotulo, empresa, linha)) return;
  snprintf(linha, sizeof linha, "Hash Global: %.16s\n", tabela->hash);
  saida.Escreve(linha);
  if (tabela->texto_q048 != nullptr && tabela->texto_q048[0] != '\0') {
    saida.Escreve("Q048: ");
    // The text is written directly, not through `linha`, because its length is not bound by that
    // buffer's 160 bytes; the same goes for the service lists below.
    saida.Escreve(tabela->texto_q048);
    snprintf(linha, sizeof linha, " [TamMax= %d]\n", tabela->capacidade_q048);
    saida.Escreve(linha);
  }
  for (const NoRedeRecarga *no = tabela->redes; no != nullptr; no = no->proximo) {
    snprintf(linha, sizeof linha, "Rede: %03d, Hash= %.16s, Servicos: ", no->rede, no->hash);
    saida.Escreve(linha);
    saida.Escreve(no->servicos != nullptr ? no->servicos : "");
    saida.Escreve("\n");
  }
}

}  // extern "C"
