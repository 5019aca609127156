// bm_cachearq: process-wide open-file cache with deferred close and flush (see
// bm_cachearq.h).
//
// The callers' path stays short: an open of a cached file is one keyed-cache lookup, an
// identity check of the path and one queued command; a release is one queued command. The
// command thread turns commands into timed jobs (close when idle, flush after release) and the
// job thread carries them out. A file that leaves the cache, for whatever reason, is flushed
// to disk and closed by the keyed cache's release function, so no write is left uncommitted.
#include "bm_cachearq.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>

#include "bm_queue.h"
#include "bm_radix.h"
#include "bm_scheduler.h"
#include "qd_filelock.h"
#include "qd_path.h"
#include "qd_process.h"

namespace {

enum { kParado = 0, kTransicao = 1, kRodando = 2 };
enum { kAberto = 0, kLiberado = 1 };             // commands
enum { kJobOcioso = 2, kJobFlush = 3 };          // job types

constexpr uint32_t kCapacidadeFila = 100000;

struct COMANDO_CACHE_ARQ {
  ENTRADA_CACHE_ARQ entrada;
  int32_t operacao;
};

struct JobCacheArq {
  int32_t tipo;
  ENTRADA_CACHE_ARQ entrada;
};

// Job names: the type, '-', the whole key.
constexpr size_t kNomeMax = BM_CACHEARQ_CHAVE_MAX + 16;

std::atomic<int> g_estado{kParado};
std::atomic<int> g_ativos{0};  // Abre/Fecha/AgendaFlush calls in progress
BM_Radix_st* g_cache = nullptr;
BM_Queue_st* g_fila = nullptr;
BM_Scheduler_st* g_agenda = nullptr;
QD_THREAD* g_thrComando = nullptr;
QD_THREAD* g_thrJobs = nullptr;

// Release function of the keyed cache: the entry leaves the cache, its file is committed and
// closed.
void fecha_entrada(void* dados) {
  ENTRADA_CACHE_ARQ* e = static_cast<ENTRADA_CACHE_ARQ*>(dados);
  if (e->arquivo != nullptr) {
    QD_FileFlush(&e->arquivo);
    QD_FileClose(&e->arquivo);
    e->arquivo = nullptr;
  }
}

void nome_job(char* nome, int tipo, const char* chave) {
  snprintf(nome, kNomeMax, "%d-%s", tipo, chave);
}

// Schedules the close-when-idle job of an entry just opened, replacing one still waiting;
// an entry whose close cannot be scheduled leaves the cache (at its holder's release).
void comando_aberto(const ENTRADA_CACHE_ARQ& e) {
  char nome[kNomeMax];
  nome_job(nome, kJobOcioso, e.chave);
  BM_SchedulerRemove(&g_agenda, nome, 0);
  JobCacheArq job;
  memset(&job, 0, sizeof(job));
  job.tipo = kJobOcioso;
  job.entrada = e;
  job.entrada.arquivo = nullptr;
  if (BM_SchedulerAdiciona(&g_agenda, nome, &job, sizeof(job), e.ociosoMs) != 0)
    BM_RadixRemove(&g_cache, e.chave);
}

// Schedules a flush 5 s after a release unless one is pending already.
void comando_liberado(const ENTRADA_CACHE_ARQ& e) {
  char nome[kNomeMax];
  nome_job(nome, kJobFlush, e.chave);
  if (BM_SchedulerExiste(&g_agenda, nome, 0)) return;
  JobCacheArq job;
  memset(&job, 0, sizeof(job));
  job.tipo = kJobFlush;
  job.entrada = e;
  job.entrada.arquivo = nullptr;
  BM_SchedulerAdiciona(&g_agenda, nome, &job, sizeof(job), BM_CACHEARQ_FLUSH_MS);
}

int32_t thread_comandos(void*) {
  COMANDO_CACHE_ARQ cmd;
  while (BM_QueueRetira(&g_fila, &cmd, -1) == 0) {
    cmd.entrada.chave[BM_CACHEARQ_CHAVE_MAX - 1] = '\0';
    if (cmd.operacao == kAberto)
      comando_aberto(cmd.entrada);
    else
      comando_liberado(cmd.entrada);
  }
  return 0;
}

int32_t thread_jobs(void*) {
  JobCacheArq job;
  while (BM_SchedulerEspera(&g_agenda, &job, sizeof(job), -1) == 0) {
    job.entrada.chave[BM_CACHEARQ_CHAVE_MAX - 1] = '\0';
    if (job.tipo == kJobOcioso) {
      char nome[kNomeMax];
      nome_job(nome, kJobOcioso, job.entrada.chave);
      // Opened again meanwhile: the newer job decides. Otherwise the file leaves the cache
      // now, or at its holder's release.
      if (!BM_SchedulerExiste(&g_agenda, nome, 0)) BM_RadixRemove(&g_cache, job.entrada.chave);
    } else if (job.tipo == kJobFlush) {
      void* dados = BM_RadixProcura(&g_cache, job.entrada.chave);
      if (dados != nullptr) {
        ENTRADA_CACHE_ARQ* e = static_cast<ENTRADA_CACHE_ARQ*>(dados);
        if (e->arquivo != nullptr) QD_FileFlush(&e->arquivo);
        BM_RadixLibera(dados);
      }
    }
  }
  return 0;
}

// The key of a path: the access bits as two hex digits, then the path, lower-cased.
bool monta_chave(char* chave, const char* path, uint32_t mode) {
  int n = snprintf(chave, BM_CACHEARQ_CHAVE_MAX, "%02x%s", mode & 0xFu, path);
  if (n < 0 || n >= BM_CACHEARQ_CHAVE_MAX) return false;
  for (char* p = chave; *p != '\0'; p++) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return true;
}

// True when the open file is still the file the path names: a file deleted (or replaced) on
// disk since it was opened must be opened anew, or the writes would go to a file nobody sees.
bool ainda_e_o_arquivo(QD_FILE* arquivo, const char* path) {
  char real[PATH_MAX];
  if (QD_PathResolve(real, sizeof(real), path) != 0) return false;
  struct stat sp, sa;
  if (stat(real, &sp) != 0 || fstat(arquivo->handle, &sa) != 0) return false;
  return sp.st_dev == sa.st_dev && sp.st_ino == sa.st_ino && sa.st_nlink > 0;
}

QD_STATUS abre_arquivo(ENTRADA_CACHE_ARQ* e, const char* path, uint32_t mode, uint32_t hint) {
  QD_FILE_ATTR* attr = nullptr;
  QD_STATUS st = QD_FileAttrCreate(&attr);
  if (st != 0) return st;
  QD_FileAttrSetAccessHint(&attr, hint);
  QD_FileAttrSetFlags(&attr, QD_FILEFLAG_LAYER_NONE);
  st = QD_FileOpen(&e->arquivo, path, mode, &attr);
  QD_FileAttrDestroy(&attr);
  if (st != 0) e->arquivo = nullptr;
  return st;
}

// Counts a caller inside the cache; false (not counted) when the cache is not running.
bool entra() {
  g_ativos.fetch_add(1);
  if (g_estado.load() == kRodando) return true;
  g_ativos.fetch_sub(1);
  return false;
}
void sai() { g_ativos.fetch_sub(1); }

void desmonta() {
  if (g_cache != nullptr) {
    while (BM_RadixDestroi(&g_cache) == QD_EBUSY) QD_Sleep(10);
  }
  if (g_agenda != nullptr) BM_SchedulerDestroi(&g_agenda);
  if (g_fila != nullptr) BM_QueueDestroi(&g_fila);
}

QD_FILE** arquivo_de(ENTRADA_CACHE_ARQ** handle) {
  if (handle == nullptr || *handle == nullptr || (*handle)->arquivo == nullptr) return nullptr;
  return &(*handle)->arquivo;
}

}  // namespace

extern "C" QD_STATUS BM_CacheArqInicializa(const uint32_t* limite) {
  for (;;) {
    int esperado = kParado;
    if (g_estado.compare_exchange_strong(esperado, kTransicao)) break;
    if (esperado == kRodando) return 0;
    QD_Sleep(10);
  }
  QD_STATUS st = BM_RadixCria(&g_cache, sizeof(ENTRADA_CACHE_ARQ), fecha_entrada);
  if (st == 0) st = BM_QueueCria(&g_fila, sizeof(COMANDO_CACHE_ARQ), kCapacidadeFila, 0);
  if (st == 0) st = BM_SchedulerCria(&g_agenda);
  if (st == 0)
    st = BM_RadixConfigura(&g_cache, limite != nullptr ? *limite : BM_CACHEARQ_LIMITE_PADRAO, 0,
                           BM_RADIX_EXPURGA);
  if (st == 0) st = QD_ThreadCreate(&g_thrComando, thread_comandos, nullptr, nullptr);
  if (st == 0) {
    st = QD_ThreadCreate(&g_thrJobs, thread_jobs, nullptr, nullptr);
    if (st != 0) {
      BM_QueueFecha(&g_fila, 0);
      QD_ThreadJoin(&g_thrComando, nullptr);
    }
  }
  if (st != 0) {
    desmonta();
    g_estado.store(kParado);
    return st;
  }
  g_estado.store(kRodando);
  return 0;
}

extern "C" QD_STATUS BM_CacheArqFinaliza(void) {
  for (;;) {
    int esperado = kRodando;
    if (g_estado.compare_exchange_strong(esperado, kTransicao)) break;
    if (esperado == kParado) return 0;
    QD_Sleep(10);
  }
  // New opens are refused from here on; let those in progress finish.
  while (g_ativos.load() != 0) QD_Sleep(1);
  QD_STATUS primeiro = 0;
  auto anota = [&primeiro](QD_STATUS st) {
    if (primeiro == 0) primeiro = st;
  };
  anota(BM_QueueFecha(&g_fila, 1));
  anota(QD_ThreadJoin(&g_thrComando, nullptr));
  // The close and flush jobs still waiting need not run: destroying the cache below commits
  // and closes every file at once.
  anota(BM_SchedulerTermina(&g_agenda, 0));
  anota(QD_ThreadJoin(&g_thrJobs, nullptr));
  // A file still held is waited for: closing it under its holder would break the holder's
  // writes.
  QD_STATUS st;
  while ((st = BM_RadixDestroi(&g_cache)) == QD_EBUSY) QD_Sleep(10);
  anota(st);
  anota(BM_SchedulerDestroi(&g_agenda));
  anota(BM_QueueDestroi(&g_fila));
  g_cache = nullptr;
  g_agenda = nullptr;
  g_fila = nullptr;
  g_estado.store(kParado);
  return primeiro;
}

extern "C" QD_STATUS BM_CacheArqAbre(ENTRADA_CACHE_ARQ** handle, const char* path,
                                     uint32_t mode, uint32_t hint, int32_t ociosoMs) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  if (path == nullptr) return QD_EINVAL;
  char chave[BM_CACHEARQ_CHAVE_MAX];
  if (!monta_chave(chave, path, mode)) return QD_EINVAL;
  if (!entra()) return QD_EINTR;
  void* dados = BM_RadixObtem(&g_cache, chave);
  if (dados == nullptr) {
    sai();
    return QD_ENOMEM;
  }
  ENTRADA_CACHE_ARQ* e = static_cast<ENTRADA_CACHE_ARQ*>(dados);
  e->ociosoMs = ociosoMs;
  if (e->arquivo == nullptr || !ainda_e_o_arquivo(e->arquivo, path)) {
    fecha_entrada(e);  // a file moved away keeps what was written to it
    QD_STATUS st = abre_arquivo(e, path, mode, hint);
    if (st != 0) {
      // No entry stays behind for a file that could not be opened.
      BM_RadixRemove(&g_cache, chave);
      BM_RadixLibera(dados);
      sai();
      return st;
    }
  }
  COMANDO_CACHE_ARQ cmd;
  memset(&cmd, 0, sizeof(cmd));
  cmd.entrada = *e;
  cmd.entrada.arquivo = nullptr;
  cmd.operacao = kAberto;
  // Without its close job the file would stay open for ever: let it leave at the release.
  if (BM_QueueInsere(&g_fila, &cmd, -1) != 0) BM_RadixRemove(&g_cache, chave);
  *handle = e;
  sai();
  return 0;
}

extern "C" QD_STATUS BM_CacheArqFecha(ENTRADA_CACHE_ARQ** handle) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  ENTRADA_CACHE_ARQ* e = *handle;
  // While the cache stops, no flush is scheduled: the stop commits every file itself.
  if (entra()) {
    COMANDO_CACHE_ARQ cmd;
    memset(&cmd, 0, sizeof(cmd));
    cmd.entrada = *e;
    cmd.entrada.arquivo = nullptr;
    cmd.operacao = kLiberado;
    BM_QueueInsere(&g_fila, &cmd, -1);
    sai();
  }
  *handle = nullptr;
  return BM_RadixLibera(e);
}

extern "C" QD_STATUS BM_CacheArqAgendaFlush(ENTRADA_CACHE_ARQ** handle) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  if (!entra()) return QD_EINTR;
  COMANDO_CACHE_ARQ cmd;
  memset(&cmd, 0, sizeof(cmd));
  cmd.entrada = **handle;
  cmd.entrada.arquivo = nullptr;
  cmd.operacao = kLiberado;
  QD_STATUS st = BM_QueueInsere(&g_fila, &cmd, -1);
  sai();
  return st;
}

extern "C" QD_STATUS BM_CacheArqLe(ENTRADA_CACHE_ARQ** handle, uint32_t* count, void* buffer,
                                   uint32_t size) {
  QD_FILE** f = arquivo_de(handle);
  return f != nullptr ? QD_FileRead(f, count, buffer, size) : QD_EINVAL;
}

extern "C" QD_STATUS BM_CacheArqLePosicao(ENTRADA_CACHE_ARQ** handle, uint32_t* count,
                                          void* buffer, uint32_t size, int64_t offset) {
  QD_FILE** f = arquivo_de(handle);
  return f != nullptr ? QD_FileReadAt(f, count, buffer, size, offset) : QD_EINVAL;
}

extern "C" QD_STATUS BM_CacheArqGrava(ENTRADA_CACHE_ARQ** handle, uint32_t* count,
                                      const void* data, uint32_t length) {
  QD_FILE** f = arquivo_de(handle);
  return f != nullptr ? QD_FileWrite(f, count, data, length) : QD_EINVAL;
}

extern "C" QD_STATUS BM_CacheArqGravaPosicao(ENTRADA_CACHE_ARQ** handle, uint32_t* count,
                                             const void* data, uint32_t length,
                                             int64_t offset) {
  QD_FILE** f = arquivo_de(handle);
  return f != nullptr ? QD_FileWriteAt(f, count, data, length, offset) : QD_EINVAL;
}

extern "C" QD_STATUS BM_CacheArqPosiciona(ENTRADA_CACHE_ARQ** handle, int64_t* position,
                                          int64_t offset, int origin) {
  QD_FILE** f = arquivo_de(handle);
  return f != nullptr ? QD_FileSeek(f, position, offset, origin) : QD_EINVAL;
}

extern "C" QD_STATUS BM_CacheArqPosicaoAtual(ENTRADA_CACHE_ARQ** handle, int64_t* position) {
  QD_FILE** f = arquivo_de(handle);
  return f != nullptr ? QD_FileTell(f, position) : QD_EINVAL;
}

extern "C" QD_STATUS BM_CacheArqTamanho(ENTRADA_CACHE_ARQ** handle, uint32_t* size) {
  if (size != nullptr) *size = 0;
  QD_FILE** f = arquivo_de(handle);
  if (f == nullptr || size == nullptr) return QD_EINVAL;
  int64_t tamanho = 0;
  QD_STATUS st = QD_FileGetSize(f, &tamanho);
  if (st != 0) return st;
  if (tamanho < 0 || tamanho > static_cast<int64_t>(UINT32_MAX)) return QD_EOVERFLOW;
  *size = static_cast<uint32_t>(tamanho);
  return 0;
}

extern "C" QD_STATUS BM_CacheArqTrava(ENTRADA_CACHE_ARQ** handle, int64_t offset,
                                      int64_t length) {
  QD_FILE** f = arquivo_de(handle);
  return f != nullptr ? QD_FileLock(f, offset, length) : QD_EINVAL;
}

extern "C" QD_STATUS BM_CacheArqDestrava(ENTRADA_CACHE_ARQ** handle, int64_t offset,
                                         int64_t length) {
  QD_FILE** f = arquivo_de(handle);
  return f != nullptr ? QD_FileUnlock(f, offset, length) : QD_EINVAL;
}
