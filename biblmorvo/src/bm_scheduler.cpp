// bm_scheduler: timed-job scheduler (see bm_scheduler.h).
//
// One lock guards the tree, the counters and the flags; waits release it while they sleep on
// the one condition. Every wait owns its deadline: it measures its own time-out on the
// monotonic clock and ends with QD_ETIMEDOUT when that passes, whatever other waits do, so no
// marker job is ever put into the tree on a wait's behalf.
#include "bm_scheduler.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <new>
#include <vector>

#include "qd_mem.h"
#include "qd_process.h"
#include "qd_radixtree.h"
#include "qd_relogio.h"
#include "qd_string.h"

static_assert(sizeof(BM_SchedulerJob) % 16 == 0, "job data must stay 16-byte aligned");
static_assert(offsetof(BM_SchedulerJob, chave) == 0, "the tree reads the key at the job's start");

struct BM_Scheduler_st {
  QD_MUTEX* mutex;
  QD_COND* cond;
  QD_RADIXTREE tree;
  int32_t parado;
  uint32_t esperando;      // threads waiting in BM_SchedulerEspera
  uint32_t contadorChave;  // 0 to 1000, added to the nanoseconds of each key
};

namespace {

constexpr int64_t kNsPorSeg = 1000000000;
constexpr int64_t kNsPorMs = 1000000;
constexpr int64_t kMargemNs = 6 * kNsPorMs;  // a job this close to its due time is due
constexpr int kTentativasChave = 50;

unsigned char* dados_job(BM_SchedulerJob* job) {
  return reinterpret_cast<unsigned char*>(job) + sizeof(BM_SchedulerJob);
}

void formata_chave(char* key, const struct tm& tm, int64_t nanos) {
  char tmp[96];
  snprintf(tmp, sizeof(tmp), "%04d%02d%02d%02d%02d%02d%09d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(nanos));
  memcpy(key, tmp, BM_SCHEDULER_CHAVE_LEN);
  key[BM_SCHEDULER_CHAVE_LEN] = '\0';
}

// Local broken-down time of a calendar second whose year fits the four digits of a key. Keys
// are built on every add: the C library's conversion is used as it stands, without the
// time-zone refresh of the runtime's conversion (a file check on every call).
bool tempo_local(int64_t segundos, struct tm* out) {
  time_t t = static_cast<time_t>(segundos);
  if (localtime_r(&t, out) == nullptr) return false;
  return out->tm_year + 1900 >= 0 && out->tm_year + 1900 <= 9999;
}

int64_t agora_ns() {
  int64_t s = 0;
  int32_t ns = 0;
  QD_RelogioAgora(&s, &ns);
  return s * kNsPorSeg + ns;
}

struct Primeiro {
  const char* nome;
  int mode;
  bool qualquer;
  bool comDados;  // only a job that carries data counts
  BM_SchedulerJob* job;
};

int32_t primeiro_fn(void* record, void* user) {
  Primeiro* p = static_cast<Primeiro*>(user);
  BM_SchedulerJob* job = static_cast<BM_SchedulerJob*>(record);
  if (p->comDados && job->tamanho == 0) return 0;
  if (p->qualquer || BM_SchedulerComparaNome(job->nome, p->nome, p->mode)) {
    p->job = job;
    return 1;
  }
  return 0;
}

// First job in due order whose name matches (any job when nome is null); with comDados only
// jobs that carry data count.
BM_SchedulerJob* primeiro(BM_Scheduler_st* s, const char* nome, int mode, bool comDados = false) {
  Primeiro p{nome, mode, nome == nullptr, comDados, nullptr};
  QD_StrTreeWalkPrefix(&s->tree, "", 0, primeiro_fn, &p);
  return p.job;
}

struct Coleta {
  const char* nome;
  int mode;
  std::vector<BM_SchedulerJob*>* lista;
  bool falhou;
};

int32_t coleta_fn(void* record, void* user) {
  Coleta* c = static_cast<Coleta*>(user);
  BM_SchedulerJob* job = static_cast<BM_SchedulerJob*>(record);
  if (c->nome != nullptr && !BM_SchedulerComparaNome(job->nome, c->nome, c->mode)) return 0;
  try {
    c->lista->push_back(job);
  } catch (const std::bad_alloc&) {
    c->falhou = true;
    return QD_ENOMEM;
  }
  return 0;
}

QD_STATUS coleta(BM_Scheduler_st* s, const char* nome, int mode,
                 std::vector<BM_SchedulerJob*>* out) {
  Coleta c{nome, mode, out, false};
  QD_STATUS st = QD_StrTreeWalkPrefix(&s->tree, "", 0, coleta_fn, &c);
  return c.falhou ? QD_ENOMEM : st;
}

// Copies a job's data into the buffer (at most size bytes, the rest zero-filled).
void copia(BM_SchedulerJob* job, void* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  size_t n = job->tamanho < size ? job->tamanho : size;
  memcpy(buffer, dados_job(job), n);
  memset(static_cast<unsigned char*>(buffer) + n, 0, size - n);
}

// Takes the job out of the tree, copies its data and frees it.
void entrega(BM_Scheduler_st* s, BM_SchedulerJob* job, void* buffer, size_t size) {
  QD_StrTreeRemove(&s->tree, job->chave);
  copia(job, buffer, size);
  QD_MemFree(job);
}

void zera(void* buffer, size_t size) {
  if (buffer != nullptr && size != 0) memset(buffer, 0, size);
}

struct Trava {
  BM_Scheduler_st* s;
  QD_STATUS st;
  explicit Trava(BM_Scheduler_st* sched) : s(sched), st(QD_MutexLock(&sched->mutex)) {}
  ~Trava() {
    if (st == 0) QD_MutexUnlock(&s->mutex);
  }
  Trava(const Trava&) = delete;
  Trava& operator=(const Trava&) = delete;
};

}  // namespace

extern "C" void* BM_SchedulerJobDados(BM_SchedulerJob* job) {
  return job != nullptr ? dados_job(job) : nullptr;
}

extern "C" BM_SchedulerJob* BM_SchedulerJobDe(void* dados) {
  if (dados == nullptr) return nullptr;
  return reinterpret_cast<BM_SchedulerJob*>(static_cast<unsigned char*>(dados) -
                                            sizeof(BM_SchedulerJob));
}

namespace {

// Builds the due-time key for now + delay (scheduler lock held) and gives the due instant in
// calendar nanoseconds, so that waits and keys agree.
void monta_chave(BM_Scheduler_st* sched, BM_SCHEDULER_MS delay, char* key, int64_t* venceNs) {
  // After 1000 keys a short pause moves the clock on, so that the counter never has to
  // carry the uniqueness of keys alone.
  if (sched->contadorChave >= 1000) {
    QD_Sleep(1);
    sched->contadorChave = 0;
  }
  int64_t seg = 0;
  int32_t ns = 0;
  QD_RelogioAgora(&seg, &ns);
  int64_t contador = sched->contadorChave++;
  if (delay < 0) delay = 0;

  int64_t alvoSeg = seg + delay / 1000;
  int64_t alvoNs = ns + (delay % 1000) * kNsPorMs + contador;
  alvoSeg += alvoNs / kNsPorSeg;  // the fraction never takes a tenth digit: carry it
  alvoNs %= kNsPorSeg;
  struct tm tm;
  if (!tempo_local(alvoSeg, &tm)) {
    // A due time past year 9999 cannot be written: the job is due now.
    alvoSeg = seg + (ns + contador) / kNsPorSeg;
    alvoNs = (ns + contador) % kNsPorSeg;
    if (!tempo_local(alvoSeg, &tm)) memset(&tm, 0, sizeof(tm));
  }
  formata_chave(key, tm, alvoNs);
  if (venceNs != nullptr) {
    int64_t v;
    if (__builtin_mul_overflow(alvoSeg, kNsPorSeg, &v) || __builtin_add_overflow(v, alvoNs, &v))
      v = INT64_MAX;
    *venceNs = v;
  }
}

}  // namespace

extern "C" void BM_SchedulerMontaChave(BM_Scheduler_st* sched, BM_SCHEDULER_MS delay,
                                       char* key) {
  if (sched == nullptr || key == nullptr) return;
  monta_chave(sched, delay, key, nullptr);
}

extern "C" QD_STATUS BM_SchedulerCria(BM_Scheduler_st** handle) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  BM_Scheduler_st* s = static_cast<BM_Scheduler_st*>(QD_MemMallocZero(sizeof(BM_Scheduler_st)));
  if (s == nullptr) return QD_ENOMEM;
  QD_STATUS st = QD_MutexCreate(&s->mutex, 1);
  if (st != 0) {
    QD_MemFree(s);
    return st;
  }
  st = QD_CondCreate(&s->cond, 0);
  if (st != 0) {
    QD_MutexDestroy(&s->mutex);
    QD_MemFree(s);
    return st;
  }
  st = QD_StrTreeInit(&s->tree);
  if (st != 0) {
    QD_CondDestroy(&s->cond);
    QD_MutexDestroy(&s->mutex);
    QD_MemFree(s);
    return st;
  }
  *handle = s;
  return 0;
}

extern "C" QD_STATUS BM_SchedulerAdiciona(BM_Scheduler_st** handle, const char* nome,
                                          const void* dados, uint32_t tamanho,
                                          BM_SCHEDULER_MS delay) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  if (dados == nullptr && tamanho != 0) return QD_EINVAL;
  BM_Scheduler_st* s = *handle;
  size_t lenNome = nome != nullptr ? strlen(nome) : 0;
  Trava t(s);
  if (t.st != 0) return t.st;
  if (s->parado) return QD_EINTR;
  uint64_t bloco = sizeof(BM_SchedulerJob) + uint64_t{tamanho} + (nome != nullptr ? lenNome + 1 : 0);
  if (bloco > UINT32_MAX) return QD_ENOMEM;
  BM_SchedulerJob* job =
      static_cast<BM_SchedulerJob*>(QD_MemMallocZero(static_cast<uint32_t>(bloco)));
  if (job == nullptr) return QD_ENOMEM;
  QD_STATUS st = QD_EEXIST;
  for (int i = 0; i < kTentativasChave; i++) {
    monta_chave(s, delay, job->chave, &job->venceNs);
    st = QD_StrTreeInsert(&s->tree, job);
    if (st != QD_EEXIST) break;
    QD_Sleep(5);
  }
  if (st != 0) {
    QD_MemFree(job);
    return st;
  }
  if (tamanho != 0) memcpy(dados_job(job), dados, tamanho);
  if (nome != nullptr) {
    char* n = reinterpret_cast<char*>(dados_job(job)) + tamanho;
    memcpy(n, nome, lenNome + 1);
    job->nome = n;
  } else {
    job->nome = job->chave;
  }
  job->tipo = BM_SCHEDULER_JOB;
  job->tamanho = tamanho;
  job->owner = s;
  // A waiter sleeps until the earliest job falls due (or its own deadline): a job that became
  // the earliest changes what it waits for, and so does one already due, which tells that the
  // calendar clock was set forward under a waiter sleeping for a later time.
  if (s->esperando != 0 &&
      (primeiro(s, nullptr, 0) == job || job->venceNs - agora_ns() < kMargemNs))
    return QD_CondSignal(&s->cond);
  return 0;
}

namespace {

// Waits for the earliest due job and hands its record over, out of the tree (the caller copies
// and frees it). Every wait owns its deadline, measured on the monotonic clock.
QD_STATUS espera_job(BM_Scheduler_st* s, BM_SCHEDULER_MS timeout, BM_SchedulerJob** out) {
  *out = nullptr;
  using Relogio = std::chrono::steady_clock;
  const Relogio::time_point limite =
      timeout >= 0 ? Relogio::now() + std::chrono::milliseconds(timeout) : Relogio::time_point::max();
  Trava t(s);
  if (t.st != 0) return t.st;
  QD_STATUS r;
  for (;;) {
    if (s->parado) {
      r = QD_EINTR;
      break;
    }
    int64_t esperaMs = -1;  // no job: until one is added or the scheduler stops
    BM_SchedulerJob* job = primeiro(s, nullptr, 0);
    if (job != nullptr) {
      int64_t faltaNs = job->venceNs - agora_ns();
      if (faltaNs < kMargemNs) {
        QD_StrTreeRemove(&s->tree, job->chave);
        *out = job;
        r = 0;
        break;
      }
      esperaMs = (faltaNs + kNsPorMs - 1) / kNsPorMs;
    }
    if (timeout >= 0) {
      auto resta = limite - Relogio::now();
      if (resta <= Relogio::duration::zero()) {
        r = QD_ETIMEDOUT;
        break;
      }
      int64_t restaMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            resta + std::chrono::microseconds(999))
                            .count();
      if (esperaMs < 0 || restaMs < esperaMs) esperaMs = restaMs;
    }
    if (esperaMs > 2147483647) esperaMs = 2147483647;
    s->esperando++;
    QD_STATUS w = QD_CondWait(&s->cond, &s->mutex, static_cast<int32_t>(esperaMs));
    s->esperando--;
    if (w != 0 && w != QD_ETIMEDOUT) {
      r = w;
      break;
    }
  }
  // This wait may have taken the one wake-up an added job sent: pass it on when it leaves
  // without a job while jobs remain and others wait.
  if (r != 0 && r != QD_EINTR && s->esperando != 0 && primeiro(s, nullptr, 0) != nullptr)
    QD_CondSignal(&s->cond);
  return r;
}

}  // namespace

extern "C" QD_STATUS BM_SchedulerEspera(BM_Scheduler_st** handle, void* buffer, size_t size,
                                        BM_SCHEDULER_MS timeout) {
  if (handle == nullptr || *handle == nullptr || (buffer == nullptr && size != 0)) {
    zera(buffer, size);
    return QD_EINVAL;
  }
  BM_SchedulerJob* job = nullptr;
  QD_STATUS r = espera_job(*handle, timeout, &job);
  if (r != 0) {
    zera(buffer, size);
    return r;
  }
  copia(job, buffer, size);
  QD_MemFree(job);
  return 0;
}

extern "C" int BM_SchedulerComparaNome(const char* nome, const char* padrao, int mode) {
  if (nome == nullptr || padrao == nullptr) return 0;
  if (mode == 0) return strcmp(nome, padrao) == 0 ? 1 : 0;
  return QD_StrMatch(padrao, nome, (mode & 1) ? 0 : 1) ? 1 : 0;
}

extern "C" int BM_SchedulerExiste(BM_Scheduler_st** handle, const char* nome, int mode) {
  if (handle == nullptr || *handle == nullptr || nome == nullptr) return 0;
  BM_Scheduler_st* s = *handle;
  Trava t(s);
  if (t.st != 0) return 0;
  return primeiro(s, nome, mode) != nullptr ? 1 : 0;
}

extern "C" QD_STATUS BM_SchedulerRemove(BM_Scheduler_st** handle, const char* nome, int mode) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  BM_Scheduler_st* s = *handle;
  Trava t(s);
  if (t.st != 0) return t.st;
  std::vector<BM_SchedulerJob*> lista;
  QD_STATUS st = coleta(s, nome, mode, &lista);
  if (st != 0) return st;
  for (BM_SchedulerJob* job : lista) entrega(s, job, nullptr, 0);
  return 0;
}

extern "C" QD_STATUS BM_SchedulerRetira(BM_Scheduler_st** handle, const char* nome,
                                        void* buffer, size_t size, int mode) {
  if (handle == nullptr || *handle == nullptr || (buffer == nullptr && size != 0)) {
    zera(buffer, size);
    return QD_EINVAL;
  }
  BM_Scheduler_st* s = *handle;
  Trava t(s);
  if (t.st != 0) {
    zera(buffer, size);
    return t.st;
  }
  BM_SchedulerJob* job = primeiro(s, nome, mode);
  if (job == nullptr) {
    zera(buffer, size);
    return QD_ENOENT;
  }
  entrega(s, job, buffer, size);
  return 0;
}

namespace {

// The data of the first matching job, with the lock left held; null (lock released) when none.
void* obtem(BM_Scheduler_st** handle, const char* nome, int mode, bool comDados) {
  if (handle == nullptr || *handle == nullptr) return nullptr;
  BM_Scheduler_st* s = *handle;
  if (QD_MutexLock(&s->mutex) != 0) return nullptr;
  BM_SchedulerJob* job = primeiro(s, nome, mode, comDados);
  if (job == nullptr) {
    QD_MutexUnlock(&s->mutex);
    return nullptr;
  }
  return dados_job(job);  // the lock stays held until BM_SchedulerLibera
}

}  // namespace

extern "C" void* BM_SchedulerObtem(BM_Scheduler_st** handle, const char* nome, int mode) {
  return obtem(handle, nome, mode, false);
}

extern "C" QD_STATUS BM_SchedulerLibera(void* dados) {
  if (dados == nullptr) return QD_EINVAL;
  BM_SchedulerJob* job = BM_SchedulerJobDe(dados);
  if (job->owner == nullptr) return QD_EINVAL;
  return QD_MutexUnlock(&job->owner->mutex);
}

extern "C" QD_STATUS BM_SchedulerTermina(BM_Scheduler_st** handle, int espera) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  BM_Scheduler_st* s = *handle;
  if (espera) {
    for (;;) {
      bool vazio;
      {
        Trava t(s);
        if (t.st != 0) return t.st;
        vazio = primeiro(s, nullptr, 0) == nullptr;
      }
      if (vazio) break;
      QD_Sleep(50);
    }
  }
  Trava t(s);
  if (t.st != 0) return t.st;
  s->parado = 1;
  return QD_CondBroadcast(&s->cond);
}

extern "C" QD_STATUS BM_SchedulerDestroi(BM_Scheduler_st** handle) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  BM_Scheduler_st* s = *handle;
  {
    Trava t(s);
    // Free every job one at a time: taking the first job needs no memory.
    for (BM_SchedulerJob* job = primeiro(s, nullptr, 0); job != nullptr;
         job = primeiro(s, nullptr, 0))
      entrega(s, job, nullptr, 0);
  }
  QD_RadixDestroy(&s->tree);
  QD_CondDestroy(&s->cond);
  QD_MutexDestroy(&s->mutex);
  QD_MemFree(s);
  *handle = nullptr;
  return 0;
}

// ---- Jobs handed over as records ------------------------------------------------------------

extern "C" QD_STATUS DestroiAgenda(BM_Scheduler_st** handle) { return BM_SchedulerDestroi(handle); }

extern "C" QD_STATUS AgendaTarefa(BM_Scheduler_st** handle, const char* nome, const void* dados,
                                  uint32_t tamanho, BM_SCHEDULER_MS delay) {
  // An empty name is no name: the job is found under its key, as one added without a name.
  if (nome != nullptr && nome[0] == '\0') nome = nullptr;
  return BM_SchedulerAdiciona(handle, nome, dados, tamanho, delay);
}

extern "C" QD_STATUS RetiraTarefa(BM_Scheduler_st** handle, void* buffer, size_t size,
                                  BM_SCHEDULER_MS espera) {
  return BM_SchedulerEspera(handle, buffer, size, espera);
}

extern "C" QD_STATUS RetiraTarefaRegistro(BM_Scheduler_st** handle, void** dados,
                                          BM_SCHEDULER_MS espera) {
  if (dados == nullptr) return QD_EINVAL;
  *dados = nullptr;
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  BM_SchedulerJob* job = nullptr;
  QD_STATUS r = espera_job(*handle, espera, &job);
  if (r != 0) return r;
  if (job->tamanho == 0) {
    QD_MemFree(job);  // nothing to hand over
    return 0;
  }
  *dados = dados_job(job);
  return 0;
}

extern "C" QD_STATUS LiberaTarefa(void* dados) {
  if (dados == nullptr) return QD_EINVAL;
  QD_MemFree(BM_SchedulerJobDe(dados));
  return 0;
}

extern "C" int ExisteTarefa(BM_Scheduler_st** handle, const char* nome, int mode) {
  return BM_SchedulerExiste(handle, nome, mode);
}

extern "C" QD_STATUS RemoveTarefas(BM_Scheduler_st** handle, const char* nome, int mode) {
  return BM_SchedulerRemove(handle, nome, mode);
}

extern "C" QD_STATUS RemoveTarefaDados(BM_Scheduler_st** handle, const char* nome, void* buffer,
                                       size_t size, int mode) {
  return BM_SchedulerRetira(handle, nome, buffer, size, mode);
}

extern "C" void* RemoveTarefaRegistro(BM_Scheduler_st** handle, const char* nome, int mode) {
  if (handle == nullptr || *handle == nullptr) return nullptr;
  BM_Scheduler_st* s = *handle;
  Trava t(s);
  if (t.st != 0) return nullptr;
  BM_SchedulerJob* job = primeiro(s, nome, mode);
  if (job == nullptr) return nullptr;
  QD_StrTreeRemove(&s->tree, job->chave);
  return dados_job(job);
}

extern "C" void* ProcuraTarefa(BM_Scheduler_st** handle, const char* nome, int mode) {
  return obtem(handle, nome, mode, true);
}

// ---- Time functions ------------------------------------------------------------------------

extern "C" QD_STATUS BM_SchedulerHoraAtual(QD_DATETIME* out) {
  if (out == nullptr) return QD_EINVAL;
  int64_t seg = 0;
  int32_t ns = 0;
  QD_RelogioAgora(&seg, &ns);
  struct tm tm;
  if (QD_LocalTime(seg, &tm) == nullptr) return QD_EOVERFLOW;
  QD_DateTimeFromTm(out, &tm);
  out->nanoseconds = static_cast<uint32_t>(ns);
  return 0;
}

extern "C" int BM_SchedulerFormataHora(char* buffer, size_t size, const QD_DATETIME* dt) {
  if (buffer == nullptr || dt == nullptr) return -1;
  return snprintf(buffer, size, "%04d%02d%02d%02d%02d%02d%09d", dt->year, dt->month, dt->day,
                  dt->hour, dt->minute, dt->second, static_cast<int>(dt->nanoseconds));
}

extern "C" int64_t BM_SchedulerConverteHora(const char* texto, const char* formato,
                                            const struct tm* base) {
  if (texto == nullptr || formato == nullptr) return 0;
  struct tm tm;
  if (base != nullptr)
    tm = *base;
  else
    memset(&tm, 0, sizeof(tm));
  if (strptime(texto, formato, &tm) == nullptr) return 0;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

namespace {

// Calendar seconds and nanoseconds of a due-time key; false for a malformed key.
bool le_chave(const char* key, int64_t* seg, int64_t* ns) {
  if (key == nullptr || strlen(key) < BM_SCHEDULER_CHAVE_LEN) return false;
  if (!QD_StrAllDigits(key, BM_SCHEDULER_CHAVE_LEN)) return false;
  char segs[15];
  memcpy(segs, key, 14);
  segs[14] = '\0';
  int64_t t = BM_SchedulerConverteHora(segs, "%Y%m%d%H%M%S", nullptr);
  *seg = t;
  *ns = atoll(key + 14) % kNsPorSeg;
  return true;
}

}  // namespace

extern "C" int64_t BM_SchedulerDiferencaMs(const char* a, const char* b) {
  int64_t sa, na, sb, nb;
  if (!le_chave(a, &sa, &na) || !le_chave(b, &sb, &nb)) return 0;
  return (sb - sa) * 1000 + (nb - na) / kNsPorMs;
}

extern "C" int64_t CalculaAtrasoHora(const char* texto, const char* formato, int proximoDia) {
  if (texto == nullptr || formato == nullptr) return 0;
  int64_t seg = 0;
  int32_t ns = 0;
  QD_RelogioAgora(&seg, &ns);
  struct tm hoje;
  if (QD_LocalTime(seg, &hoje) == nullptr) return 0;
  int64_t alvo = BM_SchedulerConverteHora(texto, formato, &hoje);
  if (alvo == 0) return 0;
  int64_t ms = (alvo - seg) * 1000 - ns / kNsPorMs;
  if (proximoDia && ms <= 0) ms += 86400000;
  return ms;
}

extern "C" int64_t BM_SchedulerMsAteHora(const char* texto, const char* formato) {
  return CalculaAtrasoHora(texto, formato, 1);
}
