/* audita_msg_host: the audit record of a host frame a module received and took apart. The
 * module names the fields that carry card data, keys or PIN blocks; they reach the audit trail
 * masked, whatever their number. A frame that could not be taken apart is audited with every
 * run of 13 or more digits kept to its first 6 and last 4. */
#ifndef BASICO_AUDITA_MSG_HOST_H
#define BASICO_AUDITA_MSG_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "iso_le.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a module masks in a received frame. */
typedef struct MascarasMsgHost {
  const uint8_t *bitsCartao; /* card numbers and tracks: all but the first 6 and last 4 */
  size_t quantidadeBitsCartao;
  const uint8_t *bitsInteiros; /* PIN blocks, keys: the whole field */
  size_t quantidadeBitsInteiros;
  uint8_t bitChip; /* the chip data field (BER-TLV as hexadecimal text), 0 for none */
  const uint32_t *tagsCartao; /* tags of the chip field whose values are masked whole */
  size_t quantidadeTagsCartao;
  /* The module's own spans (sub-fields of private fields): called with the frame and the
   * parsed fields; it marks spans with MarcaMascaraMsgHost. Null for none. */
  void (*mascarasProprias)(void *marcador, const char *mensagem, const IsoLeitura *leitura);
} MascarasMsgHost;

/* Masks `tamanho` characters at `campo` (a place inside the frame given to the routine of
 * mascarasProprias); spans outside the frame are cut to it. */
void MarcaMascaraMsgHost(void *marcador, const char *campo, size_t tamanho);

/* Writes the received frame to the audit trail (the driver link's received kind) with the
 * fields of `mascaras` masked; `leitura` null: the frame could not be taken apart. The frame
 * itself is not changed. */
void AuditaMsgHostRecebida(const char *mensagem, uint32_t tamanho, const IsoLeitura *leitura,
                           const MascarasMsgHost *mascaras, const char *funcao,
                           const char *arquivo, int32_t linha);

#ifdef __cplusplus
}
#endif

#endif
