/* guardados_canal: the frames a module's driver link keeps until the driver's receipt names them
 * (libcomdrivers.h, INTERCOM_TIPO_RECIBO), and the reading of the receipts.
 *
 * A kept frame is the frame exactly as the writer wrote it (scrambled or not), named by its
 * DigestoQuadro, numbered in the order it was written. When the driver ends, every frame still
 * kept is written again, in that order, before anything else. The list is bounded
 * (GUARDADOS_CANAL_MAX): at the bound the writer takes no further frame from its ring.
 *
 * No lock of its own: the link holds its send channel's lock around every call. */
#ifndef BASICO_GUARDADOS_CANAL_H
#define BASICO_GUARDADOS_CANAL_H

#include <stdint.h>

#include <deque>
#include <vector>

#include "libcomdrivers.h"

#define GUARDADOS_CANAL_MAX 1000u

struct QuadroGuardado {
  uint64_t numero;
  uint8_t digesto[INTERCOM_TAM_DIGESTO];
  std::vector<uint8_t> bytes;
};

struct GuardadosCanal {
  std::deque<QuadroGuardado> quadros;
  uint64_t ultimo = 0;  // the number of the last frame kept
};

/* Keeps a copy of the frame: its number (from 1, in the order of the calls); 0 without memory. */
uint64_t GuardaQuadroCanal(GuardadosCanal *g, const void *frame, uint32_t tamanho);
/* Forgets the frame kept under that number (its write failed after all: it goes again from the
 * writer's hands, not from this list). */
void EsqueceGuardadoCanal(GuardadosCanal *g, uint64_t numero);
/* Forgets every frame the digest names (a frame sent twice with the same bytes is one frame to
 * the driver): how many. */
uint32_t ReciboGuardadoCanal(GuardadosCanal *g, const uint8_t digesto[INTERCOM_TAM_DIGESTO]);
/* The first kept frame numbered from `desde` up to `ate`: a copy of its bytes and its number;
 * false when there is none. */
bool ProximoGuardadoCanal(const GuardadosCanal *g, uint64_t desde, uint64_t ate,
                          std::vector<uint8_t> *bytes, uint64_t *numero);
/* Frames kept; 1 when the list is at its bound. */
uint32_t QuantidadeGuardadosCanal(const GuardadosCanal *g);
int32_t GuardadosCanalCheios(const GuardadosCanal *g);

/* 1 when the frame is a receipt: type INTERCOM_TIPO_RECIBO (bit 7 aside), id "00000000". */
int32_t EhReciboQuadro(const void *frame, uint32_t tamanho);
/* The digests of a receipt, one after another into `digestos` (room for
 * INTERCOM_MAX_DIGESTOS_RECIBO), its payload unscrambled first when bit 7 of its type is set (as
 * the driver's host answers are): their count; -1 when the frame is no receipt or its payload is
 * not 1 to INTERCOM_MAX_DIGESTOS_RECIBO whole digests. */
int32_t LeReciboQuadros(const void *frame, uint32_t tamanho, uint8_t *digestos);

#endif
