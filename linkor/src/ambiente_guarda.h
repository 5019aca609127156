/* ambiente_guarda: what the hold of frames for the host (retidos.h) and the receipts to the
 * modules (recibos.h) reach of the driver that runs them, and no more, so that they serve every
 * driver (TCP/IP and both X.25) without knowing any: the operator's messages and the way to a
 * module's driver link.
 *
 * A receipt never waits for room in a module's ring: a module that does not read would hold the
 * driver's loop, and with it every other module's traffic. A receipt that finds no room is lost;
 * its module hands the frame again after its period, and the repeat gets its receipt.
 *
 * The TCP/IP driver's environment installs it (DefineAmbienteTcpIp), so that a driver run against
 * fakes has its hold and receipts reach the same fakes. Used from the driver's main thread. */
#ifndef LINKOR_AMBIENTE_GUARDA_H
#define LINKOR_AMBIENTE_GUARDA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AmbienteGuarda {
  void (*mensagem)(const char *texto); /* operator message */
  /* Puts a frame into the ring of the driver link `link` toward its module without waiting:
   * its length when stored, 0 when the ring has no room (the frame is dropped), -1 without a
   * link. */
  int32_t (*enviaModulo)(int16_t link, const void *quadro, uint32_t tamanho);
} AmbienteGuarda;

/* Installs the environment; a null record or member puts back the real one (the operator's
 * message files, the process's driver links). */
void DefineAmbienteGuarda(const AmbienteGuarda *ambiente);
extern AmbienteGuarda AmbGuarda;

#ifdef __cplusplus
}
#endif

#endif
