/* reenvio_canal: a module's link writes its kept frames (guardados_canal.h) again.
 * - After the driver's end (ReenviaTodosCanal): every frame kept then, in the order kept, before
 *   anything else, for the driver may have ended before it took them for good: into its queue
 *   once it is back, or into files while it is away (the writer's own write decides).
 * - While the driver lives: a frame whose receipt has not come a period after it was last written
 *   (its receipt was lost on the way) goes again, to the open queue only: a driver that is away
 *   gets every frame again at its return, and files would only pile up repeats meanwhile.
 * A frame written again starts its period over. The driver answers a repeat with its receipt and
 * sends it no further.
 *
 * The writer thread owns the state and writes through the function it gives. */
#ifndef BASICO_REENVIO_CANAL_H
#define BASICO_REENVIO_CANAL_H

#include <stdint.h>

#include <vector>

#include "guardados_canal.h"
#include "qd_status.h"

struct ReenvioCanal {
  // After the driver's end the frames kept numbered from `proximo` up to `ate` go again.
  uint64_t proximo = 1;
  uint64_t ate = 0;
  std::vector<uint8_t> bytes;  // the frame being written again, wiped after each write
};

/* How the writer writes a frame again: 0 written; QD_ECONNREFUSED the reader of the driver's
 * queue ended; QD_ENOTCONN nothing written, since only the open queue may take it (`soFila`) and
 * it is not open; any other status, the write failed. */
typedef QD_STATUS (*EscritaReenvio)(void *contexto, const uint8_t *frame, uint32_t tamanho,
                                    int soFila);

/* What ReenviaCanal did. */
#define REENVIO_NADA 0       /* nothing to write again now */
#define REENVIO_ESCRITO 1    /* a frame written again */
#define REENVIO_FALHOU 2     /* the write failed: the writer pauses and comes back */
#define REENVIO_FIM_LEITOR 3 /* the driver's queue reader ended */

/* The driver ended: every frame kept now goes again, in order, before anything else. */
void ReenviaTodosCanal(ReenvioCanal *r, GuardadosCanal *g);
/* Whether frames of the driver's end are still to go. */
bool ReenvioTodosPendente(const ReenvioCanal *r);
/* Writes the next frame to go again: the next of the driver's end, else the first one due by its
 * period. One of REENVIO_*. */
int ReenviaCanal(ReenvioCanal *r, GuardadosCanal *g, EscritaReenvio escreve, void *contexto);

#endif
