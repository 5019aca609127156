/* quadro_intercom: the driver link's frame (FrameIntercom), what both ends read in it whatever
 * carries it: its layout, the payload scrambler module and driver switch on between themselves,
 * and the receipts a driver gives for the frames a module keeps.
 *
 * The scrambler hides nothing from anyone who has this code; it is no encryption and nothing
 * relies on it for secrecy.
 *
 * Receipts. A frame a module sends without awaiting an answer (types 1 and 6: confirmations,
 * advices) stays with the module's link until the driver gives its receipt: a receipt says the
 * driver took the frame for good (sent it on a host connection, kept it on disk to send, or
 * refused it for good and named it to the operator). A receipt is a frame of type
 * INTERCOM_TIPO_RECIBO on the driver-to-module direction, id "00000000", whose payload is one or
 * more digests (INTERCOM_TAM_DIGESTO bytes each, at most INTERCOM_MAX_DIGESTOS_RECIBO): the MD5
 * of each frame received as the module sent it (type byte, id and payload, scrambled or not).
 * A driver scrambles a receipt (bit 7, payload scrambled) for a module that scrambles, as it
 * does its host answers. */
#ifndef BASICO_QUADRO_INTERCOM_H
#define BASICO_QUADRO_INTERCOM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* FrameIntercom: type byte (bit 7: scrambled payload), 8-byte id, payload. */
#define INTERCOM_TAM_CABECALHO 9u
#define INTERCOM_TAM_ID 8u
#define INTERCOM_BIT_EMBARALHADO 0x80u

#pragma pack(push, 1)
typedef struct FrameIntercom {
  uint8_t tipo;
  char id[INTERCOM_TAM_ID];
  uint8_t dados[1]; /* payload: frame length - 9 bytes */
} FrameIntercom;
#pragma pack(pop)

/* The payload scrambler, in place; DesembaralhaMsgHost undoes EmbaralhaMsgHost. */
void EmbaralhaMsgHost(void *buffer, uint32_t tamanho);
void DesembaralhaMsgHost(void *buffer, uint32_t tamanho);
/* Swaps byte pairs around the middle byte (nothing below 5 bytes); its own inverse. */
void PermutaBytes(uint32_t tamanho, void *buffer);

#define INTERCOM_TIPO_RECIBO 126u
#define INTERCOM_TAM_DIGESTO 16u
#define INTERCOM_MAX_DIGESTOS_RECIBO 64u
#define INTERCOM_TAM_RECIBO_MAX \
  (INTERCOM_TAM_CABECALHO + INTERCOM_MAX_DIGESTOS_RECIBO * INTERCOM_TAM_DIGESTO)

/* 1 when the frame is one whose receipt a module waits for: type 1 or 6 (bit 7 aside) with a
 * payload; else 0. */
int32_t QuadroAguardaRecibo(const void *frame, uint32_t tamanho);
/* The digest a receipt names the frame by. */
void DigestoQuadro(const void *frame, uint32_t tamanho, uint8_t digesto[INTERCOM_TAM_DIGESTO]);
/* Builds the receipt of `n` digests (1 to INTERCOM_MAX_DIGESTOS_RECIBO, one after another in
 * `digestos`) into `saida` (room for INTERCOM_TAM_CABECALHO + n digests): its length; 0 for a
 * count out of range. */
uint32_t MontaReciboQuadros(const uint8_t *digestos, uint32_t n, uint8_t *saida);
/* 1 when the frame is a receipt: type INTERCOM_TIPO_RECIBO (bit 7 aside), id "00000000". */
int32_t EhReciboQuadro(const void *frame, uint32_t tamanho);
/* The digests of a receipt, one after another into `digestos` (room for
 * INTERCOM_MAX_DIGESTOS_RECIBO), its payload unscrambled first when bit 7 of its type is set:
 * their count; -1 when the frame is no receipt or its payload is not 1 to
 * INTERCOM_MAX_DIGESTOS_RECIBO whole digests. */
int32_t LeReciboQuadros(const void *frame, uint32_t tamanho, uint8_t *digestos);

#ifdef __cplusplus
}
#endif

#endif
