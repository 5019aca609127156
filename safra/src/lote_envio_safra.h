/* lote_envio_safra: the batch of the PDV requests handled one after another (the sales, and the
 * PDV's confirmations, non-confirmations and pending ones). Their log writes go into one batch
 * and share one commit; what must follow a write waits for that commit, in the order it was
 * given: the host frame that names the record, the audit text of a write the commit did not put
 * on disk. What must follow the frames themselves (a confirmed record is finished only once the
 * driver link has taken its frame) runs after them; when nothing is sent after their writes,
 * those wait for the next commit. Without an open batch each write commits alone and each step
 * runs at once, in the handlers' order.
 * Everything here runs under the module mutex; a batch is opened and closed by the thread that
 * handles the PDV requests, between requests. */
#ifndef SAFRA_LOTE_ENVIO_SAFRA_H
#define SAFRA_LOTE_ENVIO_SAFRA_H

#include <stddef.h>
#include <stdint.h>

#include "nbibllog.h"
#include "qd_process.h"

namespace safra {

/* The send of a host frame: envia_msg_host; a test may put its own in front. */
typedef void (*ENVIA_MSG_HOST_FN)(uint8_t tipo, const char *id, const void *dados,
                                  uint16_t tamanho);
extern ENVIA_MSG_HOST_FN g_enviaMsgHostSafra;

/* How long the steps after the frames wait for the driver link to take them: it takes a frame in
 * well under a millisecond, or writes it to its file; a wait this long means the driver's queue
 * is away and no file channel stands in. */
#define SAFRA_ESPERA_ENTREGA_MS 2000

/* Opens the batch: 1; 0 without memory (each write then commits alone). Closing it commits its
 * writes, then does what waited for them in its order, then the steps after the frames, whose
 * writes share the next commit, until nothing is left but writes after which nothing is sent:
 * those (a confirmed record finished) are written and wait for the next batch's commit or
 * ConcluiLoteEnvioSafra's. Without room to hold an item, what the batch holds is committed and
 * done at once and the item follows it. */
int AbreLoteEnvioSafra(void);
void FechaLoteEnvioSafra(void);
/* The same for a closer that holds the module mutex `trava` once: it is let go while the steps
 * wait for the driver link to take the frames, the batch closed meanwhile. */
void FechaLoteEnvioLeitorSafra(QD_MUTEX **trava);
/* Commits what a closed batch left waiting and does what waited for it (the audit text of a
 * write not put on disk); nothing while a batch is open or nothing waits. The module's
 * once-a-second pass calls it, so that no write waits longer when no request comes. */
void ConcluiLoteEnvioSafra(void);

/* The open batch, for InsereLogLote and GravaLogLote (which commit alone given none); null when
 * no batch is open. */
T_LOTE_LOG *LoteEnvioSafra(void);

/* What a log write answered (`resultado`, from InsereLogLote or GravaLogLote into
 * LoteEnvioSafra(); its place `indice`): when it failed, the audit text now; when it went into
 * the open batch, the same text once that batch's commit did not put it on disk. */
void AuditaGravacaoSafra(int resultado, uint32_t indice, const char *funcao, int32_t linha,
                         const char *formato, ...) __attribute__((format(printf, 5, 6)));

/* A host frame, its prefix in front, sent with g_enviaMsgHostSafra: at once, or in an open batch
 * once its commit is done (whatever became of its writes), in the order given. */
void EnviaFrameSafra(uint8_t tipo, const char *id, const void *frame, uint16_t tamanho);

/* A frame that names a record inserted into the open batch (its place `indice`): it leaves only
 * once that record is on disk; when its commit failed, falha(dados) runs instead (`tamDados`
 * bytes copied, wiped after). Without a batch it leaves at once (its insert was committed).
 * With the console trace on, "apos o envia_host" follows the send. */
typedef void (*FALHA_ENVIO_FN)(const void *dados);
void EnviaFrameGravadoSafra(uint8_t tipo, const char *id, const void *frame, uint16_t tamanho,
                            uint32_t indice, FALHA_ENVIO_FN falha, const void *dados,
                            size_t tamDados);

/* A step that follows every frame given so far: passo(dados, entregue), at once without a batch,
 * in an open batch after the batch's commit and frames, its writes into the batch. With
 * `aguardaEntrega`, entregue is 1 when the driver link took the frames this thread had sent
 * within SAFRA_ESPERA_ENTREGA_MS (AguardaEnvioCanal), else 0; otherwise 1. `dados`: `tamDados`
 * bytes copied, wiped after. */
typedef void (*PASSO_APOS_ENVIO_FN)(const void *dados, int entregue);
void AposEnvioSafra(PASSO_APOS_ENVIO_FN passo, const void *dados, size_t tamDados,
                    int aguardaEntrega);

}  // namespace safra

#endif
