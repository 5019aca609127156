// retry_stone: the retry store's files, its settings and its worker.
#include "retry_stone.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cifraregistro.h"
#include "classes_caracteres.h"
#include "operacoes_arquivo.h"
#include "qd_byteorder.h"
#include "qd_file.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "regaudit.h"
#include "tracebasico.h"

namespace stone {

// Keeps messages to be sent again as files, one per transaction, and resends them from a worker
// thread. GravaRetry encrypts a message and stores it behind a fixed header. On each turn the
// worker rereads the settings and VerificaPendenciasDiretorio passes the ".mr" files to
// ProcessaArquivoRetry, which sends what is due and then updates or deletes the file. The schedule
// lives in the header, so it outlasts a restart. travaDiretorio guards passes, cancelling and
// lookups, travaConfig the settings, and the caller's travaEnvio the sending. IniciaRetry opens
// the store and EncerraRetry joins the worker before freeing anything.
static_assert(RETRY_OFS_EMPRESA + 9 == RETRY_OFS_NSU, "company then NSU");
static_assert(RETRY_OFS_NSU + 7 == RETRY_OFS_DATA, "NSU then date");
static_assert(RETRY_OFS_DATA + 5 == RETRY_OFS_INTERVALO_ENVIOS, "date then the intervals");
static_assert(RETRY_OFS_TAMANHO_MSG + 4 == RETRY_OFS_RESERVADO, "length then the reserve");
// The sum is 21 bytes of key with terminators, 8 for four 16-bit fields, 4 for the next send, 4
// for the message length and 40 reserved.
static_assert(RETRY_OFS_RESERVADO + 40 == RETRY_TAM_CABECALHO, "a 77-byte header");
static_assert(RETRY_TAM_NOME_ARQUIVO == 8 + 1 + 6 + 1 + 4 + 3, "code_NSU_MMDD.mr");

namespace {

const char kCategoria[] = "stone/retry";
const char kArquivoConfig[] = "/morvo/./config/morvorty.ini";
// Times are kept modulo this value, so they run from 0 to 0xFFFFFFFE and fit the header's 32-bit
// field.
const uint32_t kModulo = 0xFFFFFFFFu;
// Files examined, and files that made a send, between two pauses of a pass.
const int kArquivosPorPausa = 51;
const int kEnviosPorPausa = 6;
// Sleeps are cut into steps so that a stop is seen soon.
const uint32_t kPassoEspera = 100;

const TemposRetry kTemposPadrao = {10000, 6000, 2000, 5000, 500};

struct EstadoRetry {
  char diretorio[64];
  int rede;
  // Points at the caller's lock. The store locks and unlocks it but does not create or destroy it,
  // so it must outlive the worker.
  QD_MUTEX **travaEnvio;
  QD_MUTEX *travaDiretorio;
  QD_MUTEX *travaConfig;
  RETRY_REENVIO_FN reenvio;
  RETRY_ERRO_FN erro;
  QD_THREAD *worker;
  TemposRetry tempos;
  // Settings, under travaConfig.
  uint16_t numTentativas;
  uint16_t numCiclos;
  uint32_t intervaloCiclos;
};

EstadoRetry g_retry = {};
// Kept outside g_retry, which Fecha and IniciaRetry clear, so that times set before the start are
// still in force.
TemposRetry g_tempos = kTemposPadrao;
// Set last when opening and cleared first when closing; the public calls test it before they touch
// the locks in g_retry.
std::atomic<int> g_aberto{0};
std::atomic<int> g_parar{0};
// A running count of ".mr" files, taken from the directory at start and then adjusted by each
// store and removal, so GravaRetry can test its limit without a directory scan.
std::atomic<uint32_t> g_arquivos{0};

// The file's header in memory.
struct CabecalhoRetry {
  ChaveTextoRetry chave;
  uint16_t intervaloEnvios;
  uint16_t intervaloCiclos;
  uint16_t enviosPorCiclo;
  uint16_t enviosRestantes;
  uint32_t proximoEnvio;
  uint32_t tamanho;
};

void MontaCabecalho(const CabecalhoRetry &c, uint8_t *b) {
  // The zeros also terminate the three key texts, whose copies below leave the last byte of each
  // field alone.
  memset(b, 0, RETRY_TAM_CABECALHO);
  memcpy(b + RETRY_OFS_EMPRESA, c.chave.empresa, 8);
  memcpy(b + RETRY_OFS_NSU, c.chave.nsu, 6);
  memcpy(b + RETRY_OFS_DATA, c.chave.data, 4);
  QD_PutUInt16Le(b + RETRY_OFS_INTERVALO_ENVIOS, c.intervaloEnvios);
  QD_PutUInt16Le(b + RETRY_OFS_INTERVALO_CICLOS, c.intervaloCiclos);
  QD_PutUInt16Le(b + RETRY_OFS_ENVIOS_CICLO, c.enviosPorCiclo);
  QD_PutUInt16Le(b + RETRY_OFS_ENVIOS_RESTANTES, c.enviosRestantes);
  QD_PutUInt32Le(b + RETRY_OFS_PROXIMO_ENVIO, c.proximoEnvio);
  QD_PutUInt32Le(b + RETRY_OFS_TAMANHO_MSG, c.tamanho);
}

void LeCabecalho(const uint8_t *b, CabecalhoRetry *c) {
  // Clearing first keeps the key texts terminated even when the file holds no terminator there.
  // The values are not checked here; callers do that with ChaveValida and the size limits.
  memset(c, 0, sizeof *c);
  memcpy(c->chave.empresa, b + RETRY_OFS_EMPRESA, 8);
  memcpy(c->chave.nsu, b + RETRY_OFS_NSU, 6);
  memcpy(c->chave.data, b + RETRY_OFS_DATA, 4);
  c->intervaloEnvios = QD_LoadUInt16Le(b + RETRY_OFS_INTERVALO_ENVIOS);
  c->intervaloCiclos = QD_LoadUInt16Le(b + RETRY_OFS_INTERVALO_CICLOS);
  c->enviosPorCiclo = QD_LoadUInt16Le(b + RETRY_OFS_ENVIOS_CICLO);
  c->enviosRestantes = QD_LoadUInt16Le(b + RETRY_OFS_ENVIOS_RESTANTES);
  c->proximoEnvio = QD_LoadUInt32Le(b + RETRY_OFS_PROXIMO_ENVIO);
  c->tamanho = QD_LoadUInt32Le(b + RETRY_OFS_TAMANHO_MSG);
}


// A key that may name a file: an 8-character code fit for a path, 6 and 4 digits.
bool ChaveValida(const char *empresa, const char *nsu, const char *data) {
  if (empresa == nullptr || nsu == nullptr || data == nullptr) return false;
  // Measuring one character past the width rejects longer texts as well as shorter ones: a
  // 9-character code gives 9, not 8.
  if (strnlen(empresa, 9) != 8 || ValidaCodigoCaminho(empresa, 8) != 0) return false;
  return strnlen(nsu, 7) == 6 && SoDigitos(nsu, 6) && strnlen(data, 5) == 4 && SoDigitos(data, 4);
}

const ChaveTextoRetry kChaveDesconhecida = {"????????", "??????", "9999"};
const ChaveTextoRetry kChaveNenhuma = {"nenhuma ", "nenhum", "9999"};

void Reporta(const ChaveTextoRetry &chave, const char *texto, int codigo) {
  if (g_retry.erro != nullptr) g_retry.erro(&chave, texto, codigo);
}

void Traca(const char *funcao, const char *texto) {
  TraceGravaAuditTexto(REGAUDIT_TIPO_ORIGEM, texto, kCategoria, funcao, "retry_stone", __LINE__);
}

// Sleeps, in short steps, until the time passed or the store is being stopped.
void Espera(uint32_t ms) {
  // A wait of 250 ms sleeps 100, 100 and 50; once g_parar is set, at most the current step is
  // left.
  while (ms > 0 && !g_parar.load()) {
    const uint32_t passo = ms < kPassoEspera ? ms : kPassoEspera;
    QD_RelogioDorme(passo);
    ms -= passo;
  }
}

uint32_t Agora32() { return static_cast<uint32_t>(static_cast<uint64_t>(QD_RelogioSegundos()) % kModulo); }

void MenosUmArquivo() {
  uint32_t n = g_arquivos.load();
  // A failed exchange reloads n, so the test for zero is repeated and the count cannot wrap below
  // 0.
  while (n > 0 && !g_arquivos.compare_exchange_weak(n, n - 1)) {
  }
}

// "<dir>/<code>_<NSU>_<MMDD>.<ext>".
void NomeArquivo(char *saida, size_t tamanho, const ChaveTextoRetry &c, const char *extensao) {
  snprintf(saida, tamanho, "%s/%.8s_%.6s_%.4s.%s", g_retry.diretorio, c.empresa, c.nsu, c.data,
           extensao);
}

// The key and final file name of a transaction of the open store: false when the store is
// closed or the key could not name a file.
bool ArquivoDaChave(const char *empresa, const char *nsu, const char *data, ChaveTextoRetry *chave,
                    char *caminho, size_t tamanho) {
  // Checked before any path is built, because the key comes from the caller and becomes part of a
  // file name.
  if (!g_aberto.load() || !ChaveValida(empresa, nsu, data)) return false;
  memset(chave, 0, sizeof *chave);
  memcpy(chave->empresa, empresa, 8);
  memcpy(chave->nsu, nsu, 6);
  memcpy(chave->data, data, 4);
  NomeArquivo(caminho, tamanho, *chave, "mr");
  return true;
}

// Called at start and on each turn of the worker, so an edited file takes effect without a
// restart. Files already stored keep the values written in their own headers.
void LeConfiguracao() {
  char secao[16];
  // The section is the plain number, unlike the directory: network 7 reads section "7" but stores
  // under "007".
  snprintf(secao, sizeof secao, "%d", g_retry.rede);
  const char *arquivo = PathRelativoRaiz(kArquivoConfig);
  int32_t tentativas = QD_InifileGetInt(secao, "NumTentativas", 2, arquivo);
  int32_t ciclos = QD_InifileGetInt(secao, "NumCiclos", 2, arquivo);
  // The mask keeps the value between 0 and 16383, so the multiplication by 60 below cannot
  // overflow. A negative setting loses its sign bits instead of staying negative.
  const int32_t minutos = QD_InifileGetInt(secao, "NumMin", 60, arquivo) & 0x3FFF;
  if (tentativas <= 0 || tentativas > 0xFFFF) tentativas = 2;
  if (ciclos <= 0 || ciclos > 0xFFFF) ciclos = 2;
  // 60 minutes give 3600 seconds and 0 falls back to the same. From 1093 minutes on, 65580 seconds
  // no longer fit 16 bits and the limit below applies.
  uint32_t intervalo = minutos != 0 ? static_cast<uint32_t>(minutos) * 60u : 3600u;
  // The header keeps it in 16 bits.
  if (intervalo > 0xFFFFu) intervalo = 0xFFFFu;
  // The file is read before the lock is taken, so GravaRetry waits only for these three
  // assignments.
  QD_MutexLock(&g_retry.travaConfig);
  g_retry.numTentativas = static_cast<uint16_t>(tentativas);
  g_retry.numCiclos = static_cast<uint16_t>(ciclos);
  g_retry.intervaloCiclos = intervalo;
  QD_MutexUnlock(&g_retry.travaConfig);
}

// Deletes a file for good; one file less once it is gone.
void RemoveArquivo(const char *caminho, const ChaveTextoRetry &chave) {
  const QD_STATUS rc = ApagaArquivoSeguro(caminho);
  // The file's presence decides, not the delete's return code, so the count drops even when the
  // delete reports an error but the file is gone.
  if (!QD_PathExists(caminho))
    MenosUmArquivo();
  else if (rc != 0)
    Reporta(chave, caminho, RETRY_COD_REMOCAO);
}

// Retires a file: its sends left become 0 on disk first, so that a file a failed delete leaves
// behind is never sent again, then it is deleted.
void ApagaRegistroRetry(const char *caminho, const ChaveTextoRetry &chave) {
  // The callers hold travaDiretorio, so no other pass or cancel touches the file between the
  // rewrite and the delete.
  QD_FILE *f = nullptr;
  if (QD_FileOpen(&f, caminho, QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_EXISTING, nullptr) != 0) {
    RemoveArquivo(caminho, chave);
    Reporta(chave, caminho, RETRY_COD_ABERTURA);
    return;
  }
  uint8_t b[RETRY_TAM_CABECALHO];
  uint32_t lidos = 0;
  if (QD_FileRead(&f, &lidos, b, sizeof b) == 0 && lidos == sizeof b) {
    QD_PutUInt16Le(b + RETRY_OFS_ENVIOS_RESTANTES, 0);
    int64_t posicao = 0;
    // The read moved the position past the header, so it must go back to 0 or the write would land
    // in the message.
    if (QD_FileSeek(&f, &posicao, 0, 0) != 0) {
      Reporta(chave, caminho, RETRY_COD_POSICAO);
    } else {
      uint32_t escritos = 0;
      if (QD_FileWrite(&f, &escritos, b, sizeof b) != 0 || escritos != sizeof b)
        Reporta(chave, caminho, RETRY_COD_ESCRITA);
    }
  }
  QD_FileClose(&f);
  // Runs with the directory still held and ends early when the store is stopping; by then the zero
  // is already written.
  Espera(g_tempos.antesRemocao);
  RemoveArquivo(caminho, chave);
}

// Writes header and message to a new file: 0, or the store's code.
int EscreveArquivo(const char *caminho, const uint8_t *cabecalho, const uint8_t *mensagem,
                   uint32_t tamanho) {
  // A failed open has its own code, which tells GravaRetry that there is no temporary file to
  // delete.
  QD_FILE *f = nullptr;
  if (QD_FileOpen(&f, caminho, QD_FILEMODE_WRITE | QD_FILEMODE_CREATE_ALWAYS, nullptr) != 0)
    return RETRY_ERRO_ABERTURA;
  uint32_t n1 = 0, n2 = 0;
  // Flushed before success is reported, because the caller renames the file right after and the
  // final name must stand for a whole message.
  const bool ok = QD_FileWrite(&f, &n1, cabecalho, RETRY_TAM_CABECALHO) == 0 &&
                  n1 == RETRY_TAM_CABECALHO && QD_FileWrite(&f, &n2, mensagem, tamanho) == 0 &&
                  n2 == tamanho && QD_FileFlush(&f) == 0;
  QD_FileClose(&f);
  return ok ? RETRY_OK : RETRY_ERRO_ESCRITA;
}

// The ".tmr" files a stop left behind: a whole one (its header's key matches its name and its
// size is the header and the announced message) goes to its final name; any other is deleted.
void FinalizaTemporarios() {
  QD_DIR *d = nullptr;
  if (QD_DirOpenFilter(&d, g_retry.diretorio, QD_DIRFILTER_WILDCARD, "*.tmr") != 0) return;
  while (QD_DirRead(&d) == 0) {
    char nome[64];
    snprintf(nome, sizeof nome, "%s", d->entry);
    // The "tmr" extension is one character longer than "mr", hence 24 characters instead of 23.
    if (strlen(nome) != RETRY_TAM_NOME_ARQUIVO + 1) continue;
    char caminho[160];
    snprintf(caminho, sizeof caminho, "%s/%s", g_retry.diretorio, nome);
    bool inteiro = false;
    CabecalhoRetry c = {};
    uint64_t tamanhoArquivo = 0;
    QD_FILE *f = nullptr;
    if (QD_FileOpen(&f, caminho, QD_FILEMODE_READ | QD_FILEMODE_OPEN_EXISTING, nullptr) == 0) {
      uint8_t b[RETRY_TAM_CABECALHO];
      uint32_t lidos = 0;
      if (QD_FileRead(&f, &lidos, b, sizeof b) == 0 && lidos == sizeof b &&
          QD_PathGetSize(caminho, &tamanhoArquivo) == 0) {
        LeCabecalho(b, &c);
        char esperado[64];
        snprintf(esperado, sizeof esperado, "%.8s_%.6s_%.4s.tmr", c.chave.empresa, c.chave.nsu,
                 c.chave.data);
        // The size comparison finds a write that was cut short: an announced message of 500 bytes
        // needs a file of 577.
        inteiro = ChaveValida(c.chave.empresa, c.chave.nsu, c.chave.data) &&
                  strcmp(esperado, nome) == 0 && c.tamanho > 0 &&
                  c.tamanho <= RETRY_TAM_MAX_MSG &&
                  tamanhoArquivo == RETRY_TAM_CABECALHO + static_cast<uint64_t>(c.tamanho);
      }
      QD_FileClose(&f);
    }
    if (inteiro) {
      char final[160];
      NomeArquivo(final, sizeof final, c.chave, "mr");
      // When the rename fails the file is deleted like a damaged one, but reported under its own
      // key.
      if (QD_FileRenameEx(caminho, final, 0) == 0) continue;
    }
    ApagaArquivoSeguro(caminho);
    Reporta(inteiro ? c.chave : kChaveDesconhecida, nome, RETRY_COD_LEITURA);
  }
  QD_DirClose(&d);
}

uint32_t ContaArquivos() {
  uint32_t n = 0;
  QD_DIR *d = nullptr;
  if (QD_DirOpenFilter(&d, g_retry.diretorio, QD_DIRFILTER_WILDCARD, "*.mr") != 0) return 0;
  // The length test counts the same names that VerificaPendenciasDiretorio would process.
  while (QD_DirRead(&d) == 0)
    if (strlen(d->entry) == RETRY_TAM_NOME_ARQUIVO) ++n;
  QD_DirClose(&d);
  return n;
}

// Waits before the first pass, which also gives IniciaRetry time to set g_aberto. The second test
// of g_parar avoids starting a pass when the wait was cut short by a stop.
int32_t VerificaRetry(void *) {
  while (!g_parar.load()) {
    Espera(g_tempos.ciclo);
    if (g_parar.load()) break;
    LeConfiguracao();
    VerificaPendenciasDiretorio();
  }
  return 0;
}

// Also serves a start that failed half-way, hence the null tests. Clearing g_retry drops the
// callbacks too, so Reporta does nothing afterwards.
void Fecha() {
  if (g_retry.travaDiretorio != nullptr) QD_MutexDestroy(&g_retry.travaDiretorio);
  if (g_retry.travaConfig != nullptr) QD_MutexDestroy(&g_retry.travaConfig);
  g_retry = {};
}

}  // namespace

void DefineTemposRetry(const TemposRetry *tempos) {
  g_tempos = tempos != nullptr ? *tempos : kTemposPadrao;
}

// With 2 sends per cycle and 4 left, 4 % 2 is 0 and the longer cycle interval applies; with 3 left
// the short send interval does. A new file therefore waits a cycle interval before its first send.
// The test for more than 1 also keeps a zero out of the remainder.
uint32_t ProximoEnvio(const uint8_t *cabecalho) {
  CabecalhoRetry c;
  LeCabecalho(cabecalho, &c);
  const bool dentroDoCiclo = c.enviosPorCiclo > 1 && c.enviosRestantes % c.enviosPorCiclo != 0;
  const uint64_t intervalo = dentroDoCiclo ? c.intervaloEnvios : c.intervaloCiclos;
  return static_cast<uint32_t>((static_cast<uint64_t>(Agora32()) + intervalo) % kModulo);
}

// Gives 1 when the store is open and the worker running, and 0 otherwise, including when it was
// already open. A failure on the way releases the locks created so far.
int IniciaRetry(int rede, QD_MUTEX **travaEnvio, RETRY_REENVIO_FN reenvio,
                RETRY_ERRO_FN erro) {
  if (g_aberto.load() || reenvio == nullptr || erro == nullptr || travaEnvio == nullptr ||
      *travaEnvio == nullptr || rede < 0 || rede > 999)
    return 0;
  g_retry = {};
  g_retry.rede = rede;
  g_retry.travaEnvio = travaEnvio;
  g_retry.reenvio = reenvio;
  g_retry.erro = erro;
  char diretorio[64];
  snprintf(diretorio, sizeof diretorio, "/morvo/./tmp/%03d/retry", rede);
  snprintf(g_retry.diretorio, sizeof g_retry.diretorio, "%s", PathRelativoRaiz(diretorio));
  if (QD_MutexCreate(&g_retry.travaDiretorio, QD_MUTEX_FLAG_KERNEL) != 0 ||
      QD_MutexCreate(&g_retry.travaConfig, QD_MUTEX_FLAG_KERNEL) != 0) {
    Fecha();
    return 0;
  }
  // An error from the create is accepted when the directory is there anyway, as after an earlier
  // run.
  if (QD_DirCreate(g_retry.diretorio, 1) != 0 && !QD_PathExists(g_retry.diretorio)) {
    Fecha();
    return 0;
  }
  LeConfiguracao();
  // Before the count, so that recovered files are included in it, and before the worker exists, so
  // no locking is needed.
  FinalizaTemporarios();
  g_arquivos.store(ContaArquivos());
  g_parar.store(0);
  if (QD_ThreadCreate(&g_retry.worker, VerificaRetry, nullptr, nullptr) != 0) {
    Fecha();
    return 0;
  }
  g_aberto.store(1);
  return 1;
}

void EncerraRetry(void) {
  // The exchange lets only one caller go on; a second call, or one without a start, returns here.
  if (!g_aberto.exchange(0)) return;
  g_parar.store(1);
  // The worker uses the locks and callbacks of g_retry, so it must have ended before Fecha clears
  // them.
  if (g_retry.worker != nullptr) QD_ThreadJoin(&g_retry.worker, nullptr);
  Fecha();
  g_parar.store(0);
}

uint32_t ContaArquivosRetry(void) { return g_arquivos.load(); }

void ObtemParametrosRetry(uint32_t *intervaloCiclos, uint32_t *zero) {
  // The default interval is also the answer while the store is closed.
  uint32_t intervalo = 3600;
  if (g_aberto.load()) {
    QD_MutexLock(&g_retry.travaConfig);
    intervalo = g_retry.intervaloCiclos;
    QD_MutexUnlock(&g_retry.travaConfig);
  }
  if (intervaloCiclos != nullptr) *intervaloCiclos = intervalo;
  if (zero != nullptr) *zero = 0;
}

// Stores one message and gives RETRY_OK or an error code. A closed store accepts the call without
// keeping anything. With porContagem the number of sends comes from the validity period instead of
// the key, and the limit on files is not applied.
int GravaRetry(const uint8_t *mensagem, uint32_t tamanho, const ChaveRetry *chave,
               int porContagem) {
  if (!g_aberto.load()) return RETRY_OK;
  if (chave == nullptr || !ChaveValida(chave->empresa, chave->nsu, chave->data) ||
      mensagem == nullptr || tamanho == 0 || tamanho > RETRY_TAM_MAX_MSG) {
    Traca("GravaRetry", "Retry: chave ou mensagem invalida");
    return RETRY_ERRO_CHAVE;
  }
  if (!porContagem && g_arquivos.load() > RETRY_MAX_ARQUIVOS) return RETRY_ERRO_LIMITE;
  // The encryption writes into a copy, so the caller's message stays unchanged.
  auto *copia = static_cast<uint8_t *>(malloc(tamanho));
  if (copia == nullptr) return RETRY_ERRO_MEMORIA;

  CabecalhoRetry c = {};
  memcpy(c.chave.empresa, chave->empresa, 8);
  memcpy(c.chave.nsu, chave->nsu, 6);
  memcpy(c.chave.data, chave->data, 4);
  c.intervaloEnvios = chave->intervaloEnvios;
  c.intervaloCiclos = chave->intervaloCiclos;
  c.enviosPorCiclo = chave->enviosPorCiclo;
  c.enviosRestantes = chave->enviosRestantes;
  QD_MutexLock(&g_retry.travaConfig);
  // A zero in the key means "use the setting". Up to the multiplication below enviosRestantes
  // holds cycles, not sends, which is why it falls back to numCiclos.
  if (c.enviosPorCiclo == 0) c.enviosPorCiclo = g_retry.numTentativas;
  if (c.intervaloCiclos == 0) c.intervaloCiclos = static_cast<uint16_t>(g_retry.intervaloCiclos);
  if (c.enviosRestantes == 0) c.enviosRestantes = g_retry.numCiclos;
  QD_MutexUnlock(&g_retry.travaConfig);
  if (porContagem) {
    // As many cycles as fit in the validity period, with 1000 as the ceiling; the ceiling also
    // serves a zero interval, which cannot be divided by.
    const uint32_t ciclos = c.intervaloCiclos != 0 ? RETRY_VALIDADE_SEGUNDOS / c.intervaloCiclos : 1000;
    c.enviosRestantes = static_cast<uint16_t>(ciclos < 1000 ? ciclos : 1000);
  }
  // From here enviosRestantes counts single sends: 2 cycles of 2 give 4. The product is taken in
  // 32 bits, so 1000 cycles of 100 give 100000 and are held at 65535 instead of wrapping.
  const uint32_t envios = static_cast<uint32_t>(c.enviosRestantes) * c.enviosPorCiclo;
  c.enviosRestantes = static_cast<uint16_t>(envios < 0xFFFFu ? envios : 0xFFFFu);
  c.tamanho = tamanho;
  uint8_t cabecalho[RETRY_TAM_CABECALHO];
  MontaCabecalho(c, cabecalho);
  // ProximoEnvio works on header bytes, so the header is built once to compute the time and again
  // to include it.
  c.proximoEnvio = ProximoEnvio(cabecalho);
  MontaCabecalho(c, cabecalho);

  char nsuMes[9];
  // The NSU plus the first two digits of the date: "123456" and "0512" give "12345605".
  // ProcessaArquivoRetry rebuilds the same text from the header, so both places must change
  // together or stored files can no longer be read.
  snprintf(nsuMes, sizeof nsuMes, "%.6s%.2s", c.chave.nsu, c.chave.data);
  int rc = CifraRegistro(copia, mensagem, tamanho, c.chave.empresa, nsuMes,
                         static_cast<uint32_t>(g_retry.rede),
                         static_cast<uint8_t>(cabecalho[RETRY_OFS_DATA + 3]));
  if (rc != 0) {
    Traca("GravaRetry", "Retry: falha ao cifrar a mensagem");
    rc = RETRY_ERRO_ESCRITA;
  }
  if (rc == 0 && QD_DirCreate(g_retry.diretorio, 1) != 0 && !QD_PathExists(g_retry.diretorio))
    rc = RETRY_ERRO_DIRETORIO;
  char temporario[160], final[160];
  NomeArquivo(temporario, sizeof temporario, c.chave, "tmr");
  NomeArquivo(final, sizeof final, c.chave, "mr");
  if (rc == 0) {
    // Written under ".tmr" and then renamed: a pass reads only ".mr" names, so it cannot meet a
    // half-written message although travaDiretorio is not taken here.
    rc = EscreveArquivo(temporario, cabecalho, copia, tamanho);
    if (rc == RETRY_OK && QD_FileRenameEx(temporario, final, 0) != 0) rc = RETRY_ERRO_NOME_FINAL;
    if (rc == RETRY_OK)
      g_arquivos.fetch_add(1);
    else if (rc != RETRY_ERRO_ABERTURA)
      QD_FileDelete(temporario);
  }
  // The copy is wiped before it is freed on success and failure alike.
  memset(copia, 0, tamanho);
  free(copia);
  return rc;
}

// The result is 1 in every case, also for an invalid key or when there is nothing to cancel, so it
// does not tell whether a file was removed.
int CancelaRetry(const char *empresa, const char *nsu, const char *data) {
  ChaveTextoRetry chave;
  char caminho[160];
  if (!ArquivoDaChave(empresa, nsu, data, &chave, caminho, sizeof caminho)) return 1;
  QD_MutexLock(&g_retry.travaDiretorio);
  if (QD_PathExists(caminho)) ApagaRegistroRetry(caminho, chave);
  QD_MutexUnlock(&g_retry.travaDiretorio);
  return 1;
}

int ExisteRetry(const char *empresa, const char *nsu, const char *data) {
  ChaveTextoRetry chave;
  char caminho[160];
  if (!ArquivoDaChave(empresa, nsu, data, &chave, caminho, sizeof caminho)) return 0;
  int existe = 0;
  QD_MutexLock(&g_retry.travaDiretorio);
  QD_FILE *f = nullptr;
  if (QD_FileOpen(&f, caminho, QD_FILEMODE_READ | QD_FILEMODE_OPEN_EXISTING, nullptr) == 0) {
    uint8_t b[RETRY_TAM_CABECALHO];
    uint32_t lidos = 0;
    if (QD_FileRead(&f, &lidos, b, sizeof b) == 0 && lidos == sizeof b)
      existe = QD_LoadUInt16Le(b + RETRY_OFS_ENVIOS_RESTANTES) != 0;
    QD_FileClose(&f);
  }
  QD_MutexUnlock(&g_retry.travaDiretorio);
  return existe;
}

// Handles one file and gives 1 when a send was made, successful or not, and 0 otherwise. Must be
// called with travaDiretorio held; it may release the lock for a while but holds it again on
// return.
int ProcessaArquivoRetry(const char *nome) {
  char caminho[160];
  snprintf(caminho, sizeof caminho, "%s/%s", g_retry.diretorio, nome);
  // Repeats only when the send lock was busy. The file is opened and read afresh each time, since
  // CancelaRetry may have removed it while the directory was free.
  for (;;) {
    QD_FILE *f = nullptr;
    if (QD_FileOpen(&f, caminho, QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_EXISTING, nullptr) != 0) {
      Reporta(kChaveDesconhecida, nome, RETRY_COD_LEITURA);
      return 0;
    }
    uint8_t b[RETRY_TAM_CABECALHO];
    uint32_t lidos = 0;
    CabecalhoRetry c = {};
    const bool lido = QD_FileRead(&f, &lidos, b, sizeof b) == 0 && lidos == sizeof b;
    if (lido) LeCabecalho(b, &c);
    // Values read back name log files and size a buffer: a header that does not hold a key of
    // this file or announces an impossible message is of no use.
    char esperado[64];
    snprintf(esperado, sizeof esperado, "%.8s_%.6s_%.4s.mr", c.chave.empresa, c.chave.nsu,
             c.chave.data);
    if (!lido || !ChaveValida(c.chave.empresa, c.chave.nsu, c.chave.data) ||
        strcmp(esperado, nome) != 0 || c.tamanho == 0 || c.tamanho > RETRY_TAM_MAX_MSG) {
      QD_FileClose(&f);
      Reporta(kChaveDesconhecida, nome, RETRY_COD_LEITURA);
      RemoveArquivo(caminho, kChaveDesconhecida);
      return 0;
    }
    // Left by ApagaRegistroRetry when its delete failed; only the delete is tried again.
    if (c.enviosRestantes == 0) {
      QD_FileClose(&f);
      RemoveArquivo(caminho, c.chave);
      return 0;
    }
    const uint64_t agora = Agora32();
    // Added in 64 bits so that a next send close to the 32-bit limit does not wrap and look
    // expired. The period counts from the planned send, not from when the file was stored.
    if (agora >= static_cast<uint64_t>(c.proximoEnvio) + RETRY_VALIDADE_SEGUNDOS) {
      QD_FileClose(&f);
      ApagaRegistroRetry(caminho, c.chave);
      Reporta(c.chave, nullptr, RETRY_COD_VENCIDO);
      return 0;
    }
    if (agora < c.proximoEnvio) {
      QD_FileClose(&f);
      return 0;
    }
    auto *mensagem = static_cast<uint8_t *>(malloc(c.tamanho));
    if (mensagem == nullptr) {
      QD_FileClose(&f);
      Reporta(c.chave, nullptr, RETRY_COD_MEMORIA);
      return 0;
    }
    lidos = 0;
    // Continues right after the header, where the header read left the position.
    if (QD_FileRead(&f, &lidos, mensagem, c.tamanho) != 0 || lidos != c.tamanho) {
      QD_FileClose(&f);
      free(mensagem);
      Reporta(c.chave, nullptr, RETRY_COD_LEITURA);
      return 0;
    }
    char nsuMes[9];
    snprintf(nsuMes, sizeof nsuMes, "%.6s%.2s", c.chave.nsu, c.chave.data);
    DecifraRegistro(mensagem, mensagem, c.tamanho, c.chave.empresa, nsuMes,
                    static_cast<uint32_t>(g_retry.rede), b[RETRY_OFS_DATA + 3]);
    if (QD_MutexTryLock(g_retry.travaEnvio) != 0) {
      // Another user holds the send lock: never wait on it with the directory held.
      QD_FileClose(&f);
      memset(mensagem, 0, c.tamanho);
      free(mensagem);
      QD_MutexUnlock(&g_retry.travaDiretorio);
      Espera(g_tempos.travaOcupada);
      QD_MutexLock(&g_retry.travaDiretorio);
      // Returns with the lock retaken, as the caller expects to release it.
      if (g_parar.load()) return 0;
      continue;
    }
    // The callback gets the number of sends left including this one, as the count is lowered only
    // afterwards.
    const int rc = g_retry.reenvio(mensagem, c.tamanho, &c.chave, c.enviosRestantes);
    QD_MutexUnlock(g_retry.travaEnvio);
    memset(mensagem, 0, c.tamanho);
    free(mensagem);
    // A completed send skips the decrement. Otherwise one send is used up, and when that was the
    // last one the file is retired just the same.
    if (rc == RETRY_REENVIO_FEITO || --c.enviosRestantes == 0) {
      QD_FileClose(&f);
      ApagaRegistroRetry(caminho, c.chave);
      return 1;
    }
    // The new count must be in b before ProximoEnvio reads it, since it decides between the send
    // and the cycle interval.
    QD_PutUInt16Le(b + RETRY_OFS_ENVIOS_RESTANTES, c.enviosRestantes);
    QD_PutUInt32Le(b + RETRY_OFS_PROXIMO_ENVIO, ProximoEnvio(b));
    int64_t posicao = 0;
    if (QD_FileSeek(&f, &posicao, 0, 0) != 0) {
      QD_FileClose(&f);
      // A header that cannot be updated would keep the old count and time and be sent again at
      // once, so the file is retired.
      ApagaRegistroRetry(caminho, c.chave);
      Reporta(c.chave, caminho, RETRY_COD_POSICAO);
      return 1;
    }
    uint32_t escritos = 0;
    if (QD_FileWrite(&f, &escritos, b, sizeof b) != 0 || escritos != sizeof b ||
        QD_FileFlush(&f) != 0)
      Reporta(c.chave, caminho, RETRY_COD_ESCRITA);
    QD_FileClose(&f);
    return 1;
  }
}

// One pass over the directory. The lock is held while files are examined and released only during
// pauses, which lets CancelaRetry and ExisteRetry in.
void VerificaPendenciasDiretorio(void) {
  if (!g_aberto.load()) return;
  QD_MutexLock(&g_retry.travaDiretorio);
  QD_DIR *d = nullptr;
  if (QD_DirOpen(&d, g_retry.diretorio) != 0) {
    QD_MutexUnlock(&g_retry.travaDiretorio);
    Reporta(kChaveNenhuma, "VerificaPendenciasDiretorio", RETRY_COD_DIRETORIO);
    return;
  }
  if (QD_DirSetFilter(&d, QD_DIRFILTER_WILDCARD, "*.mr") != 0) {
    QD_DirClose(&d);
    QD_MutexUnlock(&g_retry.travaDiretorio);
    Reporta(kChaveNenhuma, "VerificaPendenciasDiretorio", RETRY_COD_FILTRO);
    return;
  }
  int examinados = 0, enviados = 0;
  while (!g_parar.load() && QD_DirRead(&d) == 0) {
    char nome[64];
    snprintf(nome, sizeof nome, "%s", d->entry);
    // The wildcard alone could match other names, so the exact length is required as well.
    if (strlen(nome) != RETRY_TAM_NOME_ARQUIVO) continue;
    enviados += ProcessaArquivoRetry(nome);
    ++examinados;
    // The sixth send brings the pause and both counters start again.
    if (enviados >= kEnviosPorPausa) {
      QD_MutexUnlock(&g_retry.travaDiretorio);
      Espera(g_tempos.aposEnvios);
      QD_MutexLock(&g_retry.travaDiretorio);
      enviados = examinados = 0;
    } else if (examinados >= kArquivosPorPausa) {
      QD_MutexUnlock(&g_retry.travaDiretorio);
      Espera(g_tempos.aposArquivos);
      QD_MutexLock(&g_retry.travaDiretorio);
      examinados = 0;
      // Files looked at without reaching six sends make up for one earlier send, so widely spaced
      // sends bring the longer count of files between pauses.
      if (enviados > 0) --enviados;
    }
  }
  QD_DirClose(&d);
  QD_MutexUnlock(&g_retry.travaDiretorio);
}

// Has the signature of the store's error callback. The widths in the format bound the key texts,
// and a null key or text is replaced, so each kind of report can be traced.
void MrFuncErro(const ChaveTextoRetry *chave, const char *texto, int codigo) {
  const ChaveTextoRetry &c = chave != nullptr ? *chave : kChaveDesconhecida;
  TraceGravaAuditFormatado(kCategoria, "MrFuncErro", "morvostone", __LINE__, REGAUDIT_TIPO_ORIGEM,
                           "Retry Nsu[%.6s] Empresa[%.8s] Data[%.4s] Msg[%s] err[%d]", c.nsu,
                           c.empresa, c.data, texto != nullptr ? texto : "NULL", codigo);
}

}  // namespace stone
