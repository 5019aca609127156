/*
 * Keeps the table of open merchants and merchant terminals and fills each entry from its files on
 * disk. ProcuraOuAbreEmpresa searches the table and, on a miss, builds an entry in the first
 * unused slot, loads its BIN ranges, offset and partner, and then moves it to its sorted place.
 * The routing-table semaphore guards the table and the dual-currency pairs, while the load notices
 * and the reload schedule have mutexes of their own. Opening or emptying can move or clear
 * entries, so a pointer to one holds only while the caller keeps the semaphore and opens nothing
 * else.
 */
#include "empresas_abertas.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "arquivos_sistema.h"
#include "audit_campos.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "conexoes.h"
#include "configuracao.h"
#include "ini_tilbex.h"
#include "memoria.h"
#include "plat_path.h"
#include "qd_byteorder.h"
#include "qd_readfile.h"
#include "qd_relogio.h"
#include "servicos.h"

extern "C" {
// The first nEmpresasAbertas slots are in use, sorted by merchant and then terminal without regard
// to case. Entries are moved as raw bytes, so they must stay free of pointers into themselves.
TabEmpresaAberta *TabEmpresasAbertas = nullptr;
int32_t nEmpresasAbertas = 0;
int32_t nMaxEmpresasAbertas = 0;
}

namespace {

// The console shows texts only while the console trace is on.
bool ConsoleLigado() { return ConfiguracaoTilbex.verbose != 0; }

/* ---- Helpers -------------------------------------------------------------------------------- */

constexpr int kEventoTratandoArquivo = 69;
// A yyyymmdd date. Anything earlier, including the -1 read when the key is absent, turns the
// offset off.
constexpr int32_t kDataMinimaOffset = 20050102;

// An 8-byte code from a caller (up to a NUL) as a terminated text.
void CopiaCodigo(char destino[EMPRESA_TAM_CODIGO + 1], const char *origem) {
  // The extra byte stays zero, so a source that fills all 8 bytes without a NUL still gives a
  // terminated text.
  memset(destino, 0, EMPRESA_TAM_CODIGO + 1);
  if (origem != nullptr) memcpy(destino, origem, strnlen(origem, EMPRESA_TAM_CODIGO));
}

int ComparaCodigo(const char *a, const char *b) { return strncasecmp(a, b, EMPRESA_TAM_CODIGO); }

// A merchant's own entry has an empty terminal, so it sorts just before the entries of its
// terminals. The search and the insertion both rely on this one order.
int ComparaChave(const TabEmpresaAberta &e, const char *empresa, const char *terminal) {
  int c = ComparaCodigo(e.empresa, empresa);
  if (c != 0) return c;
  return ComparaCodigo(e.terminal, terminal);
}

bool CodigoCaminho(const char *empresa) {
  return empresa != nullptr && ValidaCodigoCaminho(empresa, EMPRESA_TAM_CODIGO) == 0;
}

// The code goes into the path as it is, so callers check it with CodigoCaminho first.
std::string CaminhoEmpresa(const char *empresa, const char *arquivo) {
  char codigo[EMPRESA_TAM_CODIGO + 1];
  CopiaCodigo(codigo, empresa);
  return std::string("/morvo/config/empresas/") + codigo + "/" + arquivo;
}

// Builds a number whose order is the date order: 7 March 2024 has tm_year 124 and tm_mon 2, giving
// 20240000 + 300 + 7 = 20240307.
int32_t HojeAAAAMMDD() {
  struct tm agora;
  QD_RelogioLocal(&agora);
  return (agora.tm_year + 1900) * 10000 + (agora.tm_mon + 1) * 100 + agora.tm_mday;
}

// Releases what the entry owns, not the slot itself, which belongs to the table. The caller clears
// the slot afterwards.
void LiberaEntrada(TabEmpresaAberta *e) {
  LiberaMemoria(e->tbins);
  e->tbins = nullptr;
  LiberaMemoria(e->getnet_credito);
  e->getnet_credito = nullptr;
  LiberaRedesRecargaEmpresa(e);
  LiberaTabBinsDinamicos(&e->bins_dinamicos);
  LiberaTabBinsDinamicos(&e->bins_configurados);
  LiberaMemoria(e->terminais_independentes);
  e->terminais_independentes = nullptr;
  ServicosTilbex.LiberaTabelasEmv(e->tabelas_emv);
  ServicosTilbex.LiberaListaAgt(&e->agt);
}

// Moves the last entry to its place among the sorted ones before it (the table stays sorted
// without a full sort of its large entries).
void PosicionaUltima() {
  if (nEmpresasAbertas < 2) return;
  TabEmpresaAberta *ultima = &TabEmpresasAbertas[nEmpresasAbertas - 1];
  // With A, C, D sorted and B just added, the search stops at C; C and D shift one slot up and B
  // takes the gap. If the place found is the last slot, nothing moves.
  TabEmpresaAberta *lugar = std::upper_bound(
      TabEmpresasAbertas, ultima, *ultima, [](const TabEmpresaAberta &nova, const TabEmpresaAberta &x) {
        return ComparaChave(nova, x.empresa, x.terminal) < 0;
      });
  if (lugar == ultima) return;
  static TabEmpresaAberta copia;  // used under the semaphore only
  memcpy(&copia, ultima, sizeof copia);
  // Source and destination overlap here, which memmove allows and memcpy does not. The last entry
  // was saved first because this shift overwrites it.
  memmove(lugar + 1, lugar, sizeof(TabEmpresaAberta) * static_cast<size_t>(ultima - lugar));
  memcpy(lugar, &copia, sizeof copia);
}

/* ---- Per-merchant loads ------------------------------------------------------------------ */

std::atomic<int> g_falha_alocacao_tabrot{0};

// On success the entry owns the image until LiberaEntrada. On a failure tbins stays null, as the
// opening left it.
void CarregaTbinsEmpresa(TabEmpresaAberta *e) {
  if (!ConfiguracaoTilbex.bins_por_empresa) return;
  uint8_t *imagem = static_cast<uint8_t *>(AlocaMemoria(TABBINSCNF_TAM_MAXIMO));
  if (imagem == nullptr) return;
  if (!LeImagemTabBinsCnf(CaminhoEmpresa(e->empresa, "tbins.cnf").c_str(), imagem)) {
    LiberaMemoria(imagem);
    return;
  }
  e->tbins = imagem;
}

void CarregaGetnetEmpresa(TabEmpresaAberta *e) {
  if (!ConfiguracaoTilbex.bins_por_empresa) return;
  ListaBins lista;
  CarregaListaBins(CaminhoEmpresa(e->empresa, "getnet.ini").c_str(), &lista, "BinsCredito");
  // An empty list is not stored, so a null getnet_credito stands for both a missing file and one
  // without BINs.
  if (lista.quantidade == 0) return;
  ListaBins *copia = static_cast<ListaBins *>(AlocaMemoria(sizeof(ListaBins)));
  if (copia == nullptr) return;
  *copia = lista;
  e->getnet_credito = copia;
}

void LeOffsetTerminal(TabEmpresaAberta *e) {
  int32_t data = LeIniInt(e->empresa, "DataInicio", -1, OFFSET_TERMINAL_INI);
  if (data < kDataMinimaOffset) {
    e->data_inicio_offset = 0;
    return;
  }
  int32_t offset = LeIniInt(e->empresa, "Offset", -1, OFFSET_TERMINAL_INI);
  // A start date of 0 is the off mark that AplicaOffsetTerminal tests. DataInicio 20240101 with
  // Offset 500 keeps the date; with no Offset the value read is -1 and the date becomes 0.
  e->data_inicio_offset = offset > 0 ? data : 0;
  e->offset_terminal = offset;
}

/* ---- Dual currency --------------------------------------------------------------------------
 * The accepted pairs; read and written under the routing-table semaphore. */
std::vector<std::pair<std::string, std::string>> g_pares;

// The reload schedule of AtualizaEmpresasDuplaMoeda.
std::mutex g_agenda_dupla;
// Tells the first check from later ones, so that it runs whatever the clock value. This flag and
// the two values below are guarded by g_agenda_dupla.
bool g_dupla_verificada = false;
int64_t g_ultima_verificacao = 0;
uint32_t g_hora_arquivo = 0;

// The lengths are compared first, so a code that is only the beginning of another does not match
// it.
bool MesmoCodigo(const std::string &a, const char *b) {
  return a.size() == strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

}  // namespace

extern "C" {

/* ---- Table ------------------------------------------------------------------------------ */

int InicializaTabEmpresasAbertas(void) {
  // The entries' own memory goes before the array, because the pointers to it live in the array.
  EsvaziaTabEmpresasAbertas(1);
  LiberaMemoria(TabEmpresasAbertas);
  TabEmpresasAbertas = nullptr;
  nEmpresasAbertas = 0;
  nMaxEmpresasAbertas = 0;
  void *bloco = AlocaMemoria(sizeof(TabEmpresaAberta) * EMPRESA_PASSO_TABELA);
  if (bloco == nullptr) return 0;
  TabEmpresasAbertas = static_cast<TabEmpresaAberta *>(bloco);
  nMaxEmpresasAbertas = EMPRESA_PASSO_TABELA;
  return 1;
}

int CodigoEmpresaValido(const char *empresa) { return CodigoCaminho(empresa) ? 1 : 0; }

TabEmpresaAberta *ProcuraEmpresaAberta(const char *empresa, const char *terminal) {
  assert(SemaforoRoteamentoPossuido());
  if (empresa == nullptr || TabEmpresasAbertas == nullptr) return nullptr;
  const char *chave_terminal = terminal != nullptr ? terminal : "";
  TabEmpresaAberta *fim = TabEmpresasAbertas + nEmpresasAbertas;
  // The 0 is only a placeholder that std::lower_bound demands; the real key reaches the comparison
  // through the capture. A null terminal searches for the merchant's own entry.
  TabEmpresaAberta *e = std::lower_bound(
      TabEmpresasAbertas, fim, 0, [empresa, chave_terminal](const TabEmpresaAberta &x, int) {
        return ComparaChave(x, empresa, chave_terminal) < 0;
      });
  // lower_bound gives the first entry not below the key, which may be a different one, so equality
  // is tested too.
  if (e != fim && ComparaChave(*e, empresa, chave_terminal) == 0) return e;
  return nullptr;
}

// Leaves *resultado 0 when the entry was found or opened, 1 when the code is refused or the
// merchant has no .cnf file, and 2 when there is no memory for a table. The priority is stored
// only in a new terminal entry; an entry already open keeps its own.
TabEmpresaAberta *ProcuraOuAbreEmpresa(int *resultado, const char *empresa, const char *terminal,
                                       int prioridade) {
  assert(SemaforoRoteamentoPossuido());
  int nada = 0;
  if (resultado == nullptr) resultado = &nada;
  *resultado = 0;
  // The code becomes part of paths below: one that may not name a file opens nothing.
  if (!CodigoCaminho(empresa)) {
    *resultado = 1;
    return nullptr;
  }
  TabEmpresaAberta *achada = ProcuraEmpresaAberta(empresa, terminal);
  if (achada != nullptr) return achada;

  const bool eh_terminal = terminal != nullptr && terminal[0] != '\0';
  static uint8_t conf[EMPRESA_TAM_CONF];  // used under the semaphore only
  // Read before a slot is taken, so a merchant without a file leaves the table untouched. Terminal
  // entries skip this and keep a zeroed conf.
  if (!eh_terminal && !LeArquivoCnfEmpresa(conf, empresa)) {
    *resultado = 1;
    return nullptr;
  }

  if (nEmpresasAbertas >= nMaxEmpresasAbertas || TabEmpresasAbertas == nullptr) {
    int32_t nova = nMaxEmpresasAbertas + EMPRESA_PASSO_TABELA;
    // Growth copies the entries to a new block and frees the old one, so every earlier pointer
    // into the table becomes stale.
    void *bloco = AlocaMemoria(sizeof(TabEmpresaAberta) * static_cast<size_t>(nova));
    if (bloco != nullptr) {
      if (TabEmpresasAbertas != nullptr && nEmpresasAbertas > 0)
        memcpy(bloco, TabEmpresasAbertas, sizeof(TabEmpresaAberta) * nEmpresasAbertas);
      LiberaMemoria(TabEmpresasAbertas);
      TabEmpresasAbertas = static_cast<TabEmpresaAberta *>(bloco);
      nMaxEmpresasAbertas = nova;
      MsgOperadorConexoes("TabEmpresasAbertas: %d", nova);
    } else {
      // When the table cannot grow, all entries are dropped and the old block is reused: the new
      // entry then goes into slot 0. Only with no block at all does the opening fail.
      EsvaziaTabEmpresasAbertas(1);
      MsgOperadorSistema("Erro memoria TabEmpresasAbertas");
      if (TabEmpresasAbertas == nullptr || nMaxEmpresasAbertas == 0) {
        *resultado = 2;
        return nullptr;
      }
    }
  }

  TabEmpresaAberta *e = &TabEmpresasAbertas[nEmpresasAbertas];
  // Must come before the calls below: LimpaRedesRecargaEmpresa frees the lists it finds, and here
  // they have to be null rather than leftover bytes.
  memset(e, 0, sizeof *e);
  CopiaCodigo(e->empresa, empresa);
  if (eh_terminal) {
    e->rede_carga = EMPRESA_REDE_TERMINAL;
    CopiaCodigo(e->terminal, terminal);
    e->prioridade = prioridade;
  }
  InicializaTabBinsDinamicos(&e->bins_dinamicos);
  InicializaTabBinsDinamicos(&e->bins_configurados);
  e->bins_dinamicos.rede_prioritaria = eh_terminal ? 0 : LeRedePrioritaria(empresa);
  e->bins_configurados.rede_prioritaria = 0;
  e->estado_carga = CARGA_EMPRESA_PENDENTE;
  LimpaRedesRecargaEmpresa(e);
  e->usa_visa4 = -1;

  // tabrot.bin comes first; any nonzero result falls back to tbins.cnf and getnet.ini. With
  // bins_por_empresa off, all three loads return without reading.
  if (CarregaTabRot(&e->bins_configurados, e->empresa) != 0) {
    CarregaTbinsEmpresa(e);
    CarregaGetnetEmpresa(e);
  }
  if (ConfiguracaoTilbex.permite_alterar_terminal) LeOffsetTerminal(e);

  e->multi_bandeira = LocalizaMultiBandeira(nullptr, e->empresa);
  e->reservado_menos_um = -1;
  for (RegTabelaEmvPinPad &t : e->tabelas_emv) {
    memset(&t, 0, sizeof t);
    t.recarga_pendente = 1;
  }
  // Takes the partner from the pairs already loaded; later changes reach the open entry through
  // EmpresaDuplaMoeda.
  ObtemEmpresaDuplaMoeda(e->dupla_moeda, e->empresa);
  if (!eh_terminal) memcpy(e->conf, conf, EMPRESA_TAM_CONF);

  // The count rises first because PosicionaUltima takes the entry at count - 1 as the new one.
  ++nEmpresasAbertas;
  PosicionaUltima();
  // After the move, e may point at a neighbour, so the entry is searched for again.
  return ProcuraEmpresaAberta(empresa, terminal);
}

// With libera 0 the entries stay open and are only marked pending, so pointers to them remain
// good. Otherwise their contents are freed, while the array and its capacity stay for reuse.
void EsvaziaTabEmpresasAbertas(int libera) {
  assert(SemaforoRoteamentoPossuido());
  if (TabEmpresasAbertas == nullptr) return;
  // The notice precedes the changes, but the caller still holds the semaphore, so a waiter that
  // takes it before looking sees them finished.
  AvisaCargaEmpresas();
  if (!libera) {
    for (int32_t i = 0; i < nEmpresasAbertas; ++i)
      TabEmpresasAbertas[i].estado_carga = CARGA_EMPRESA_PENDENTE;
    return;
  }
  for (int32_t i = 0; i < nEmpresasAbertas; ++i) LiberaEntrada(&TabEmpresasAbertas[i]);
  // Clears the whole capacity, so no freed pointer remains in a slot.
  memset(TabEmpresasAbertas, 0, sizeof(TabEmpresaAberta) * static_cast<size_t>(nMaxEmpresasAbertas));
  nEmpresasAbertas = 0;
}

namespace {

// The notices of load states that moved on; the waiters sleep on the condition.
std::mutex g_trava_avisos;
std::condition_variable g_aviso_carga;
// A running count instead of a flag: several waiters can each compare it with the value they saw,
// and none has to reset it.
uint64_t g_avisos_carga = 0;

}  // namespace

void AvisaCargaEmpresas(void) {
  assert(SemaforoRoteamentoPossuido());
  {
    std::lock_guard<std::mutex> trava(g_trava_avisos);
    // Changed under the mutex, so a waiter cannot test the old count and then fall asleep past the
    // notice.
    ++g_avisos_carga;
  }
  g_aviso_carga.notify_all();
}

// Take this count before examining a load state, then hand it to AguardaAvisoCargaEmpresas. If 7
// was read and a notice makes it 8 before the wait begins, the wait ends at once.
uint64_t AvisosCargaEmpresas(void) {
  std::lock_guard<std::mutex> trava(g_trava_avisos);
  return g_avisos_carga;
}

// Gives 1 when the count differs from the one seen and 0 when the time runs out. Wait without the
// routing semaphore, since AvisaCargaEmpresas runs only with it held.
int AguardaAvisoCargaEmpresas(uint64_t visto, uint32_t ms) {
  std::unique_lock<std::mutex> trava(g_trava_avisos);
  return g_aviso_carga.wait_for(trava, std::chrono::milliseconds(ms),
                                [visto] { return g_avisos_carga != visto; })
             ? 1
             : 0;
}

// For callers that do not hold the semaphore; the plain form asserts that it is held.
int InicializaTabEmpresasAbertasProtegido(void) {
  ObtemSemaforoRoteamento();
  const int r = InicializaTabEmpresasAbertas();
  LiberaSemaforoRoteamento();
  return r;
}

void EsvaziaTabEmpresasAbertasProtegido(int libera) {
  ObtemSemaforoRoteamento();
  EsvaziaTabEmpresasAbertas(libera);
  LiberaSemaforoRoteamento();
}

int LeArquivoCnfEmpresa(uint8_t conf[EMPRESA_TAM_CONF], const char *empresa) {
  if (conf == nullptr) return 0;
  // Cleared before any check, so a refused code or a missing file leaves zeros instead of an
  // earlier merchant's record. The static buffer of ProcuraOuAbreEmpresa depends on this.
  memset(conf, 0, EMPRESA_TAM_CONF);
  if (!CodigoCaminho(empresa)) return 0;
  char codigo[EMPRESA_TAM_CODIGO + 1];
  CopiaCodigo(codigo, empresa);
  std::string caminho = std::string("../config/") + codigo + ".cnf";
  int fd = -1;
  if (PLAT_PathOpen(caminho.c_str(), O_RDONLY, 0, &fd) != 0) return 0;
  // A read error keeps what was read before it, the rest of the record zero.
  size_t lidos = 0;
  QD_ReadFileFirst(fd, conf, EMPRESA_TAM_CONF, &lidos);
  FechaArquivoAberto(fd);
  return 1;
}

// The merchant's own file wins over the global one, and only use of the global one is audited. The
// caller may pass a null path to learn just whether a file applies; otherwise it needs room for
// TLX_TAM_DIRETORIO bytes.
int LocalizaMultiBandeira(char *caminho, const char *empresa) {
  std::string achado;
  if (CodigoCaminho(empresa)) {
    std::string proprio = CaminhoEmpresa(empresa, "MultiBandeira.ini");
    if (PLAT_PathExists(proprio.c_str())) achado = proprio;
  }
  if (achado.empty()) {
    static const char kGlobal[] = "/Morvo/Config/MultiBandeira.ini";
    if (!PLAT_PathExists(kGlobal)) return 0;
    achado = kGlobal;
    static const char kTexto[] = "Tratando arquivo: ";
    GravaAuditCampos(kEventoTratandoArquivo, kTexto, static_cast<int>(sizeof kTexto - 1),
                     achado.c_str(), static_cast<int>(achado.size()), (const void *)nullptr);
  }
  if (caminho != nullptr) snprintf(caminho, TLX_TAM_DIRETORIO, "%s", achado.c_str());
  return 1;
}

void GuardaTerminaisIndependentes(TabEmpresaAberta *entrada, const char *texto, size_t tamanho) {
  if (entrada == nullptr || texto == nullptr) return;
  char *atual = entrada->terminais_independentes;
  // The length of the stored text is a lower bound of the block's size. After 40 characters, a
  // text of 25 is written in place; a following one of 30 is reallocated, although the block could
  // hold it.
  if (atual == nullptr || strlen(atual) < tamanho) {
    void *bloco = RealocaMemoria(atual, tamanho + 1);
    if (bloco == nullptr) {
      MsgOperadorSistema("Erro memoria Terminais Independentes");
      return;
    }
    atual = static_cast<char *>(bloco);
    entrada->terminais_independentes = atual;
  }
  memcpy(atual, texto, tamanho);
  atual[tamanho] = '\0';
}

// Gives -1 when the terminal is not in the list or there is no list, 1 when ":1" follows its code,
// and 0 when anything else does. A list holding "UN000001:1" gives 1 for UN000001.
int TerminalIndependente(const TabEmpresaAberta *entrada, const char *terminal) {
  if (entrada == nullptr || entrada->terminais_independentes == nullptr || terminal == nullptr)
    return -1;
  char codigo[EMPRESA_TAM_CODIGO + 1];
  CopiaCodigo(codigo, terminal);
  if (codigo[0] == '\0') return -1;
  const char *achado = strstr(entrada->terminais_independentes, codigo);
  if (achado == nullptr) return -1;
  if (strncmp(achado + strlen(codigo), ":1", 2) != 0) return 0;
  if (ConsoleLigado()) {
    printf("\n***** %s --> Roteamento Prioritario habilitado *****\n", codigo);
    fflush(stdout);
  }
  return 1;
}

// Adds the offset to the number after "UN", in place and without a terminator: with offset 500,
// "UN000123" becomes "UN000623". A 0 from the checks leaves the terminal as it was.
int AplicaOffsetTerminal(const TabEmpresaAberta *entrada, char terminal[EMPRESA_TAM_CODIGO]) {
  if (entrada == nullptr || terminal == nullptr) return 0;
  if (entrada->offset_terminal <= 0 || entrada->data_inicio_offset <= 0) return 0;
  // Both are yyyymmdd numbers, so the offset applies from the start date itself onwards.
  if (HojeAAAAMMDD() < entrada->data_inicio_offset) return 0;
  if (strncasecmp(terminal, "UN", 2) != 0) return 0;
  uint64_t numero = 0;
  if (!LeDecimalFixo(terminal + 2, EMPRESA_TAM_CODIGO - 2, &numero)) return 0;
  const uint64_t soma = numero + static_cast<uint64_t>(entrada->offset_terminal);
  return EscreveDecimalZeros(terminal + 2, EMPRESA_TAM_CODIGO - 2, soma);
}

int32_t LeRedePrioritaria(const char *empresa) {
  int32_t rede = -1;
  if (CodigoCaminho(empresa))
    rede = LeIniInt("geral", "redeprioritaria", -1, CaminhoEmpresa(empresa, "tilbex.ini").c_str());
  // The -1 default separates a missing key from an explicit 0: a merchant file with 0 means no
  // priority network and does not fall through to the general file.
  if (rede == -1) rede = LeIniInt("geral", "redeprioritaria", 0, TILBEX_INI);
  return rede < 0 ? 0 : rede;
}

// Returns the entry to the defaults: an empty operator list and its own deep copy of the default
// service table. The old contents go first, because the copy expects a table that holds nothing.
void LimpaRedesRecargaEmpresa(TabEmpresaAberta *entrada) {
  if (entrada == nullptr) return;
  LiberaRedesRecargaEmpresa(entrada);
  CopiaRedesRecargaPadrao(&entrada->redes_recarga);
}

void LiberaRedesRecargaEmpresa(TabEmpresaAberta *entrada) {
  if (entrada == nullptr) return;
  LiberaListaRedesCelular(&entrada->redes_celular);
  LiberaRedesRecarga(&entrada->redes_recarga);
}

/* ---- tabrot.bin -------------------------------------------------------------------------- */

void InjetaFalhaAlocacaoTabRot(int falha) { g_falha_alocacao_tabrot.store(falha ? 1 : 0); }

// Gives 0 when something was applied, 1 when there is no table or the setting is off, 2 when the
// code is refused or the file does not open, and a negative number for a file that cannot be used.
// A null merchant selects the global file.
int CarregaTabRot(TabBinsDinamicos *tabela, const char *empresa) {
  if (tabela == nullptr) return 1;
  if (!ConfiguracaoTilbex.bins_por_empresa) return 1;
  std::string caminho = TABROT_GLOBAL;
  if (empresa != nullptr) {
    if (!CodigoCaminho(empresa)) return 2;
    caminho = CaminhoEmpresa(empresa, "tabrot.bin");
  }
  int fd = -1;
  if (PLAT_PathOpen(caminho.c_str(), O_RDONLY, 0, &fd) != 0) return 2;
  struct stat st;
  // Four bytes are just the version and the group count, so a file must be longer to hold a group.
  if (EstadoArquivoAberto(fd, &st) != 0 || st.st_size <= 4) {
    FechaArquivoAberto(fd);
    return -1;
  }
  const size_t tamanho = static_cast<size_t>(st.st_size);
  // exchange takes the injected failure and clears it, so it affects one load and the next
  // allocates normally.
  uint8_t *dados = g_falha_alocacao_tabrot.exchange(0) ? nullptr
                                                       : static_cast<uint8_t *>(AlocaMemoria(tamanho));
  if (dados == nullptr) {
    FechaArquivoAberto(fd);
    return -2;
  }
  // A read error ends the reading like a short file.
  size_t lidos = 0;
  QD_ReadFileFirst(fd, dados, tamanho, &lidos);
  FechaArquivoAberto(fd);
  int rc = 0;
  if (lidos != tamanho) {
    rc = -3;
  } else if (QD_LoadUInt16Le(dados) != 1) {
    rc = -4;
  } else if (static_cast<int16_t>(QD_LoadUInt16Le(dados + 2)) < 0) {
    rc = -5;
  } else {
    const int grupos = static_cast<int16_t>(QD_LoadUInt16Le(dados + 2));
    size_t pos = 4;
    bool aplicou = false;
    for (int g = 0; g < grupos && rc == 0; ++g) {
      // pos never passes tamanho, because each advance follows a check like this one; the unsigned
      // subtraction therefore cannot wrap.
      if (tamanho - pos < TABROT_TAM_GRUPO) {
        rc = -6;
        break;
      }
      const uint8_t *grupo = dados + pos;
      // Within the group header the network is at bytes 31 and 32, the signed class code at 33 and
      // the entry count at 34 and 35, little-endian.
      int32_t rede = QD_LoadUInt16Le(grupo + 31);
      const int8_t codigo = static_cast<int8_t>(grupo[33]);
      const int16_t entradas = static_cast<int16_t>(QD_LoadUInt16Le(grupo + 34));
      pos += TABROT_TAM_GRUPO;
      if (entradas < 0) {
        rc = -6;
        break;
      }
      if (rede < 1 || rede >= TLX_NUM_REDES) rede = TLX_REDE_NENHUMA;
      int classe = -1;
      // The magnitude picks the class and the sign picks the use: -2 sets the default network of
      // debit, while 2 adds the entries to the debit ranges. Codes outside 1 to 3 in magnitude
      // leave classe at -1, and the group has no effect.
      switch (codigo < 0 ? -codigo : codigo) {
        case 1: classe = BIN_CLASSE_CREDITO; break;
        case 2: classe = BIN_CLASSE_DEBITO; break;
        case 3: classe = BIN_CLASSE_COMBUSTIVEL; break;
        default: break;
      }
      if (classe >= 0 && codigo < 0) {
        tabela->valor_classe[classe] = static_cast<int16_t>(rede);
        aplicou = true;
      }
      // Entries are stepped over even when the group is not used, since pos must land on the next
      // group's header.
      for (int i = 0; i < entradas; ++i) {
        if (tamanho - pos < TABROT_TAM_ENTRADA) {
          rc = -6;
          break;
        }
        // An entry that IncluiFaixaBin refuses is passed over without failing the file.
        if (classe >= 0 && codigo > 0 &&
            IncluiFaixaBin(classe, tabela, reinterpret_cast<const char *>(dados + pos),
                           TABROT_TAM_ENTRADA, rede))
          aplicou = true;
        pos += TABROT_TAM_ENTRADA;
      }
    }
    // A well-formed file that set nothing counts as a failure, so that the opening goes on to the
    // merchant's other BIN files.
    if (rc == 0 && !aplicou) rc = -7;
  }
  LiberaMemoria(dados);
  return rc;
}

/* ---- Dual currency ----------------------------------------------------------------------- */

void ObtemEmpresaDuplaMoeda(char parceiro[EMPRESA_TAM_CODIGO + 1], const char *empresa) {
  if (parceiro == nullptr) return;
  parceiro[0] = '\0';
  if (empresa == nullptr) return;
  char codigo[EMPRESA_TAM_CODIGO + 1];
  CopiaCodigo(codigo, empresa);
  // Pairs work in both directions. The loader lets a code into only one pair, so the first match
  // is the only one. The caller holds the routing semaphore.
  for (const auto &par : g_pares) {
    if (MesmoCodigo(par.first, codigo)) {
      CopiaCodigo(parceiro, par.second.c_str());
      return;
    }
    if (MesmoCodigo(par.second, codigo)) {
      CopiaCodigo(parceiro, par.first.c_str());
      return;
    }
  }
}

void EmpresaDuplaMoeda(void) {
  assert(SemaforoRoteamentoPossuido());
  // Without the file the pairs in force stay as they are, whereas a file with no valid pair
  // empties them.
  if (!PLAT_PathExists(DUPLA_MOEDA_INI)) return;
  MsgOperadorSistema("Iniciou carga EmpresaDuplaMoeda");
  char chaves[901];
  memset(chaves, 0, sizeof chaves);
  LeIniString("EmpresasDuplaMoeda", nullptr, "", chaves, sizeof chaves - 1, DUPLA_MOEDA_INI);
  std::vector<std::pair<std::string, std::string>> pares;
  // The key names lie one after another, each ended by a NUL, and an empty name ends the list. An
  // 8-character key advances k by 9.
  for (const char *k = chaves; *k != '\0' && k < chaves + sizeof chaves; k += strlen(k) + 1) {
    if (strlen(k) != EMPRESA_TAM_CODIGO) continue;
    // A buffer one longer than a code tells a longer value from a code.
    char valor[EMPRESA_TAM_CODIGO + 2] = "";
    LeIniString("EmpresasDuplaMoeda", k, "", valor, sizeof valor, DUPLA_MOEDA_INI);
    valor[sizeof valor - 1] = '\0';
    if (strlen(valor) != EMPRESA_TAM_CODIGO) continue;
    // A code may appear once, on either side. After A:B, a line B:C is refused and the earlier
    // pair stands; a code paired with itself is refused too.
    bool repetida = strncasecmp(k, valor, EMPRESA_TAM_CODIGO) == 0;
    for (const auto &p : pares) {
      if (MesmoCodigo(p.first, k) || MesmoCodigo(p.second, k) || MesmoCodigo(p.first, valor) ||
          MesmoCodigo(p.second, valor))
        repetida = true;
    }
    if (repetida) {
      MsgOperadorConexoes("EmpresaDuplaMoeda: %s ou %s repetida(s)", k, valor);
      continue;
    }
    pares.emplace_back(k, valor);
    MsgOperadorConexoes("EmpresaDuplaMoeda: %s:%s", k, valor);
  }
  // The new list was built aside and replaces the old one in a single step, before the open
  // entries are compared with it.
  g_pares = std::move(pares);

  for (int32_t i = 0; i < nEmpresasAbertas; ++i) {
    TabEmpresaAberta &e = TabEmpresasAbertas[i];
    char parceiro[EMPRESA_TAM_CODIGO + 1];
    ObtemEmpresaDuplaMoeda(parceiro, e.empresa);
    if (strcmp(parceiro, e.dupla_moeda) == 0) continue;
    memcpy(e.dupla_moeda, parceiro, sizeof e.dupla_moeda);
    // The union variant of the EMV tables depends on the partner: it is examined again.
    e.tabelas_emv[2].tempo_exame = 0;
    e.tabelas_emv[2].versao[0] = '\0';
    MsgOperadorConexoes("Mudou EmpresaDuplaMoeda %s:%s %s", e.empresa, parceiro,
                        parceiro[0] != '\0' ? "incluida" : "removida");
  }
  MsgOperadorSistema("Finalizou carga EmpresaDuplaMoeda");
}

// Reloads only when the interval has passed and the file's write time differs from the last one
// seen. The schedule mutex is held through the load, so a second thread waits and then finds the
// check already done. It is taken before the routing semaphore, so callers must not already hold
// that semaphore.
void AtualizaEmpresasDuplaMoeda(int64_t agora) {
  std::lock_guard<std::mutex> trava(g_agenda_dupla);
  if (g_dupla_verificada && agora - g_ultima_verificacao < DUPLA_MOEDA_INTERVALO) return;
  g_dupla_verificada = true;
  g_ultima_verificacao = agora;
  if (!PLAT_PathExists(DUPLA_MOEDA_INI)) return;
  uint32_t hora = HoraGravacaoArquivo(DUPLA_MOEDA_INI);
  if (hora == g_hora_arquivo) return;
  g_hora_arquivo = hora;
  ObtemSemaforoRoteamento();
  EmpresaDuplaMoeda();
  LiberaSemaforoRoteamento();
}

void ReiniciaAgendaDuplaMoeda(void) {
  {
    // Released before the semaphore is requested, so the two are not held together here. With the
    // schedule back at its start, the next AtualizaEmpresasDuplaMoeda checks the file regardless
    // of the interval.
    std::lock_guard<std::mutex> trava(g_agenda_dupla);
    g_dupla_verificada = false;
    g_ultima_verificacao = 0;
    g_hora_arquivo = 0;
  }
  ObtemSemaforoRoteamento();
  // Only the pairs are dropped; entries still open keep their partner until EmpresaDuplaMoeda
  // compares them again.
  g_pares.clear();
  LiberaSemaforoRoteamento();
}

}  // extern "C"
