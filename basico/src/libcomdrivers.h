/* libcomdrivers: the driver link between an authorizer module and the communication driver.
 *
 * One link per network number (the module's own number; the driver's IF code), a pair of
 * channels (CanalDriver), one per direction. Each channel keeps an in-memory ring of messages
 * (at most 100 messages and 60,000 bytes) between the process's code and its carrier threads:
 * a send channel's writer drains the ring into the named queue of its direction (or, in the
 * 5.x builds, into files of the temporary directory); a receive channel's reader fills the ring
 * from the other direction's queue, and its file poller from files. The process's code only
 * puts into the send ring and takes from the receive ring, so neither side blocks on the other
 * side's absence: the reader creates a queue and the writer keeps retrying to open it.
 *
 * Queues: "Morvo/Drivers/TX-<n>" carries module-to-driver frames, "Morvo/Drivers/RX-<n>" the
 * other direction, <n> the network in lower-case base 36. Each (re)opening of a send queue is
 * announced with an FC chunk before the next message (the legacy codec has none); no FD goes
 * back on these queues.
 *
 * File channel: "<root>/tmp/<prefix>nnnn", written through "<prefix>tmp.N", created mode 0600
 * and never through a symbolic link; the poller takes only regular files of its own user.
 * Prefix "TX<d>-"/"RX<d>-" for networks up to 35, else "T-<n>"/"R-<n>". A file holds its frame
 * enciphered with the stored-data record cipher (key-file number: the network; the key in
 * "<root>/etc"), never in clear, and never replaces a file its reader has not taken (a writer
 * started again numbers on after them). The driver takes at its start the files the module
 * wrote while it was away, in order, before any frame of its queue: a frame that awaits no
 * answer whatever its age, any other only within the ring's age limit. A file taken is removed
 * and its bytes overwritten with zeros. Files in clear of an older writer are still read, except
 * at the driver's start, where their age is unknown.
 *
 * Frames a module sends without awaiting an answer (types 1 and 6: confirmations, advices) are
 * kept until the other side takes them: the ring's age limit does not drop them. A module's
 * link with a queue channel also keeps each such frame it wrote (to the queue or to a file)
 * until the driver's receipt names it (guardados_canal.h); its receive side takes the receipts
 * (quadro_intercom.h) aside, unscrambled as host answers are: they never reach its ring, and a
 * malformed one is traced and dropped. A receipt may be lost while both programs live, so a
 * kept frame whose receipt has not come a period after it was written is written again while
 * the driver's queue is open (the driver answers a repeat with its receipt and sends it no
 * further). The keep never stops the frames behind it and drops none: past its bound a frame is
 * kept and written all the same, and the full keep is named to the operator once. Bound and
 * period are settings of the installation, read when the link opens:
 * "/morvo/./config/morvocfg.ini" [CanalDriver] "LimiteGuardados" (default 1000) and
 * "SegundosReenvioGuardados" (default 30). The writer learns of the end of its queue's reader
 * when it happens (a watcher thread), or from a write the reader refused; it then takes the
 * driver as lost, and writes every frame still kept again, in order, before anything else: into
 * the queue once it is back, or into files while the driver is away (reenvio_canal.h). A
 * file-only link keeps nothing after the write: it cannot know the driver's return.
 *
 * Links are never freed: a later open of the same network and side returns the same index,
 * also after a stop. The link table is built by the start-up thread before the links are used. */
#ifndef BASICO_LIBCOMDRIVERS_H
#define BASICO_LIBCOMDRIVERS_H

#include <stdint.h>

#include "quadro_intercom.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Option flags of a link. */
#define COMDRIVERS_LADO_MODULO 0x01u      /* clear: driver side */
#define COMDRIVERS_SEM_ARQUIVO 0x02u      /* no file channel */
#define COMDRIVERS_SEM_FILA 0x04u         /* no queue channel */
#define COMDRIVERS_THREADS_JUNTAVEIS 0x10u /* closing the link waits for its threads */

/* Ring limits. */
#define COMDRIVERS_MAX_MSGS 100u
#define COMDRIVERS_TAM_DADOS 60000u

/* Opens the link of the network for the side of flag bit 0 (legacy 1: queues in mode 7, else
 * 0x41) and makes it the current network. The index of the link; the first index when that
 * network and side were opened before (nothing more is done); -1 without memory. */
int32_t IniciaComunicacao_interna_NAO_USAR(int16_t rede, uint32_t opcoes, int32_t legado);

/* Puts a frame into the send ring, waiting up to 2000 ms for room: the length when stored,
 * 0 when not (ring full, or the link stopping), -1 when the network has no link. */
int32_t EnviaMsgCanal(int16_t rede, const void *frame, uint32_t tamanho);
/* Puts a frame into the send ring without waiting for room: the length when stored, 0 when the
 * ring is full or the link stopping (nothing stored), -1 when the network has no link. For a
 * writer that must never wait on one peer (a driver's receipts: one lost is given again when
 * the module hands its frame again). */
int32_t EnviaMsgCanalSemEspera(int16_t rede, const void *frame, uint32_t tamanho);
/* Waits up to espera ms (negative: forever) until the last frame this thread stored with
 * EnviaMsgCanal, and with it every frame put into that ring before it, has left the process:
 * written to the peer's queue or to a file of the file channel, or dropped past the ring's age
 * limit (which never drops a frame that awaits no answer). 1 done; 0 not within the wait, or
 * the link stopping (the frames stay in the ring and still go while it runs); -1 when this
 * thread's last EnviaMsgCanal stored nothing (no link, the ring full, the link stopping) or it
 * never called it. A record that may say "sent" only once its frame is out of reach of a crash
 * of this process is written after this wait. */
int32_t AguardaEnvioCanal(int32_t esperaMs);
/* Takes the oldest frame of the receive ring, waiting up to espera ms (negative: forever):
 * its length; 0 when nothing came, the link is stopping, or the frame is longer than the
 * buffer (that frame is dropped); -1 when the network has no link. */
int32_t RecebeMsgCanal(int16_t rede, void *buffer, uint32_t tamanho, int32_t esperaMs);
/* RecebeMsgCanal with a 1 ms wait. */
int32_t RecebeMsgCanalRapido(int16_t rede, void *buffer, uint32_t tamanho);
/* Frames waiting in the receive / send ring; 0 without a link. */
int32_t QuantidadeMsgRx(int16_t rede);
int32_t QuantidadeMsgTx(int16_t rede);
/* On the current network: 0 stored, -1 not; and a take without waiting. */
int32_t EnviaMsgCanalAtual(const void *frame, uint32_t tamanho);
int32_t RecebeMsgCanalAtual(void *buffer, uint32_t tamanho);
/* Stops both channels of the link of that network and side (with flag bit 4 of the link,
 * returns once its threads ended): its index, or -1. */
int32_t FinalizaComunicacao(int16_t rede, uint32_t opcoes);
int32_t FinalizaComunicacaoModulo(int16_t rede);
/* Index of the first link of the network whatever its side / of the side of flag bit 0; -1. */
int32_t ProcuraCanal(int16_t rede);
int32_t ProcuraCanalLado(int16_t rede, uint32_t opcoes);

/* A function called with the network each time a carrier places a frame in a receive ring of
 * this process (outside the ring's lock), so that a loop can wait for frames instead of looking
 * for them; null removes it. */
void DefineAvisoMsgRx(void (*aviso)(int16_t rede));

/* The peer's return after a loss: frames that await an answer were lost (dropped past the ring's
 * age limit, or left in files of the file channel while the peer's queue could not be opened: a
 * driver drops those at its start), or the peer ended (seen on a module's link), and the peer's
 * queue is open (again); told once the frames kept for their receipt went again. Frames that
 * await none (types 1 and 6 from a module) are kept until the peer takes them and need nothing; a process
 * resends at once what it still owes the host (a reversal) instead of waiting for its retry
 * period. While the peer is away after such a loss, the writer tries its queue every 250 ms even
 * with nothing to send, so the return is seen when it happens.
 * The function is called on the writer's thread, outside the ring's lock, and must not block;
 * null removes it. RetornosCanal: how many returns the link of the network saw (0 without a
 * link), for a loop that looks instead of being called. */
void DefineAvisoRetornoCanal(void (*aviso)(int16_t rede));
int32_t RetornosCanal(int16_t rede);

/* A durability barrier between a process's audit trail and its rings: every frame put into a
 * ring carries the number of the last record its putter appended (marca), and a frame is taken
 * only once that record is on disk (aguarda, outside the ring's lock). The queue reader lets
 * its own records go without waiting (adia 1 on its thread; adia 0 when it ends), so the
 * frames already waiting share one sync and none is taken before its record is synced. Null
 * (the default) takes frames at once. */
typedef struct BarreiraCanal {
  void (*adia)(int32_t adia);
  uint64_t (*marca)(void);
  void (*aguarda)(uint64_t marca);
  /* Optional: the queue writer takes a frame without waiting and hands its record number to
   * the wait its own write makes for the frame it sends (the writer's record is appended after
   * that one, so one sync covers both); aguarda after the write is then only a backstop.
   * With junta the writer also sends the frames already waiting as one batch: between adia 2
   * (its records' waits are held) and adia 0 (one wait for every record it appended) it builds
   * every queue write, then the frames leave. */
  void (*junta)(uint64_t marca);
} BarreiraCanal;
void DefineBarreiraCanal(const BarreiraCanal *barreira);

#ifdef __cplusplus
}
#endif

#endif
