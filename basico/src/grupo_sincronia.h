/* grupo_sincronia: writers of an append-only file share its syncs (group commit).
 *
 * The owner of the file appends each record under its own lock and numbers it there with
 * GrupoSincroniaAnexa; the writer then calls GrupoSincroniaAguarda, which returns once a sync
 * that began after the record was appended has finished. One sync runs at a time, led by one
 * thread (a sync thread when the owner gives a way to start one, else a waiting writer) outside
 * the owner's lock, and covers every record appended before it began: N writers that wait
 * together pay about one sync.
 *
 * A failed sync still covers its records (no writer waits for ever on a broken disk), but it is
 * reported to every writer it covered: their GrupoSincroniaAguarda returns its status, never 0,
 * and the owner's report hook is told once per failed sync how many records it was the first
 * to cover.
 *
 * The owner syncs on the spot (under its lock, before it closes or changes the file) with
 * GrupoSincroniaPendente and GrupoSincroniaCobre, which lets go every writer so covered. */
#ifndef BASICO_GRUPO_SINCRONIA_H
#define BASICO_GRUPO_SINCRONIA_H

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "qd_file.h"

/* Syncs every record appended so far: 0, or the error. Called by the leader, outside the
 * sync mutex; it takes the owner's lock itself when it needs it. */
typedef int (*GRUPO_SINCRONIZA_FN)(void *contexto);
/* A sync failed with `status`; it was the first to cover `registros` records (maybe 0). Called
 * once per failed sync, outside the sync mutex. Null: no report. */
typedef void (*GRUPO_RELATA_FN)(void *contexto, int status, uint64_t registros);
/* Starts a detached thread running rotina(argumento): nonzero when it started. */
typedef void (*GRUPO_ROTINA_FN)(void *argumento);
typedef int (*GRUPO_INICIA_THREAD_FN)(GRUPO_ROTINA_FN rotina, void *argumento);

#define GRUPO_SINCRONIA_FALHAS 16 /* failed syncs whose range is kept for their writers */

struct GRUPO_SINCRONIA {
  /* `iniciaThread` null: no sync thread, waiting writers lead. The hooks never change. */
  GRUPO_SINCRONIA(GRUPO_SINCRONIZA_FN sincroniza, GRUPO_RELATA_FN relata, void *contexto,
                  GRUPO_INICIA_THREAD_FN iniciaThread);
  GRUPO_SINCRONIA(const GRUPO_SINCRONIA &) = delete;
  GRUPO_SINCRONIA &operator=(const GRUPO_SINCRONIA &) = delete;

  GRUPO_SINCRONIZA_FN sincroniza;
  GRUPO_RELATA_FN relata;
  void *contexto;
  GRUPO_INICIA_THREAD_FN iniciaThread;

  // Records appended (written under the owner's lock) and records covered by a finished sync
  // (written under `mutex`).
  std::atomic<uint64_t> anexados{0};
  std::atomic<uint64_t> cobertos{0};

  std::mutex mutex;
  std::atomic<uint32_t> turno[2] = {};  // the writers of the running sync, those of the next one
  int atual = 0;                        // the turn of the running (or next) sync
  bool liderando = false;               // a leader gathers or syncs
  uint64_t em_curso = 0;  // the last record the running sync covers; 0 while none runs
  // The gathering: how many records not yet covered end it, and by when.
  std::condition_variable reuniao;
  bool reunindo = false;
  uint64_t alvo_reuniao = 0;
  std::chrono::steady_clock::time_point prazo_reuniao{};
  std::chrono::steady_clock::duration anexo{};  // the wait for appends, once those let go left
  std::atomic<uint64_t> concluidas{0};          // syncs ended by a leader
  // The writers asleep on each turn that are expected back, and how many times each turn was
  // let go. Those of them the last sync let go that have not left their wait yet, with the
  // turn and the number of that letting go.
  uint64_t voltam[2] = {};
  uint64_t soltura[2] = {};
  uint64_t a_sair = 0;
  int turno_a_sair = 0;
  uint64_t soltura_a_sair = 0;
  // The sync thread sleeps on this word while no record waits (`dorme`, under the mutex).
  std::atomic<uint32_t> pedido{0};
  bool dorme = false;
  std::atomic<bool> sincronizador{false};  // the sync thread runs
  std::atomic<uint32_t> geracao_sincronizador{0};
  std::once_flag inicia_sincronizador;
  // The failed syncs: the records each covered first and its status, the last ones in a ring;
  // the highest record a failed sync covered, and the highest of those dropped from the ring
  // (a writer at or below it that is not found in the ring is told of a failure).
  struct Falha {
    uint64_t de, ate;
    int status;
  } falhas[GRUPO_SINCRONIA_FALHAS] = {};
  unsigned quantas_falhas = 0;
  std::atomic<uint64_t> ultima_falha{0};
  uint64_t falha_esquecida = 0;
  int status_esquecido = 0;
};

/* Numbers a record just appended (the owner's lock held): its number, from 1. */
uint64_t GrupoSincroniaAnexa(GRUPO_SINCRONIA *grupo);
/* The number of the last record appended (0: none). */
uint64_t GrupoSincroniaAnexados(const GRUPO_SINCRONIA *grupo);
/* Returns once record `numero` is covered by a finished sync: 0, or the status of the failed
 * sync that covered it. 0 at once for numero 0. */
int GrupoSincroniaAguarda(GRUPO_SINCRONIA *grupo, uint64_t numero);
/* The last record appended when some wait for a sync, else 0 (the owner's lock held). */
uint64_t GrupoSincroniaPendente(GRUPO_SINCRONIA *grupo);
/* The owner synced on the spot every record up to `alvo` (GrupoSincroniaPendente) with
 * `status`: covers them, lets their writers go and reports a failure. */
void GrupoSincroniaCobre(GRUPO_SINCRONIA *grupo, uint64_t alvo, int status);

/* The leader's sync of an append-only file that its owner may close or reopen meanwhile: 0, or
 * the status of `sincroniza`. Under the owner's lock (held by the guard that `trava()` returns)
 * the open file's descriptor is copied, and the copy is synced once the lock is let go, so that
 * appends go on during the sync; with no descriptor to spare the file itself is synced under the
 * lock, where nobody can close it. While `*aberto` is false there is nothing to sync: every
 * record was synced when its file was closed. */
template <typename FabricaTrava>
int GrupoSincroniaArquivo(FabricaTrava trava, QD_FILE *arquivo, const bool *aberto,
                          int (*sincroniza)(QD_FILE *arquivo)) {
  QD_FILE copia;
  memset(&copia, 0, sizeof copia);
  bool duplicado = false;
  int status = 0;
  {
    auto guarda = trava();
    if (*aberto) {
      duplicado = QD_FileObjDup(arquivo, &copia) == 0;
      if (!duplicado) status = sincroniza(arquivo);
    }
  }
  if (duplicado) {
    status = sincroniza(&copia);
    QD_FileObjClose(&copia);
  }
  return status;
}

#endif /* BASICO_GRUPO_SINCRONIA_H */
