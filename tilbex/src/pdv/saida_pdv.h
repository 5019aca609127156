/* saida_pdv: the one way out of every reply. A PDV slot records where its request came from
 * (ORIGEM_PDV_*, reg_pdv.h: a TCP connection, a request file, a module's re-entry queue) and
 * EnviaRespostaPdv hands a ready reply to the entry installed for that origin. The answers of
 * the administration tool, which have no slot, have an entry of their own. On its way there a
 * reply to a PDV that spoke the old header is converted back (ConverteRespostaSlotAntigo), and
 * its send buffer keeps room (RESPOSTA_FOLGA_ENVIO) for what protection and a NAC port add.
 *
 * This unit knows none of the origins' units: each installs its entry when it starts (the TCP
 * links their accept loops, the request-file exchange its file loop, the re-entry link its
 * thread, the administration files their polling thread), so the units that deliver never call
 * up into the units that own an origin. */
#ifndef TILBEX_SAIDA_PDV_H
#define TILBEX_SAIDA_PDV_H

#include <stdint.h>

#include "conexoes.h"
#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room a send buffer needs beyond [length word][message]: the protection's growth and the
 * concentrator header that replaces the length word on NAC ports. */
#define RESPOSTA_FOLGA_ENVIO 34

/* The entry of the administration tool's answers, after the slot origins. */
#define ORIGEM_ADMINISTRACAO 4
#define TLX_NUM_SAIDAS 5

/* An origin's entry: sends the ready reply in `buffer` (`total` bytes, a 16-bit little-endian
 * length word and the message, in a block of `capacidade` bytes) to the PDV of slot `pdv` (null
 * for the administration entry): 0 when it went out, else an errno value. */
typedef int (*TLX_SAIDA_PDV_FN)(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade);

/* Installs the entry of an origin (ORIGEM_PDV_TCP .. ORIGEM_ADMINISTRACAO); null removes it.
 * 0, or EINVAL for any other origin. */
int DefineSaidaPdv(int origem, TLX_SAIDA_PDV_FN saida);

/* The origin of a request as a link hands it over: a re-entry network above 0 is the re-entry
 * queue, a socket above 0 a TCP connection, anything else a request file (ORIGEM_PDV_NENHUMA
 * for null). */
int OrigemRecepcaoPdv(const RecepcaoPdv *recepcao);

/* For a slot that marks the old layout: converts the reply message (`*tamanho` bytes) back to
 * the 22-byte header and keeps its 'H' result fields in the slot (area_h, and the 4, 6 and 2
 * bytes of H data 2-5, 77-82, 83-84 that a later confirmation without data carries). Nothing
 * for a slot in the current layout. Every answer to a PDV goes through this before it is
 * protected. */
void ConverteRespostaSlotAntigo(uint8_t *mensagem, int32_t *tamanho, RegPdv *pdv);

/* Sends a ready reply through the entry of the slot's origin: its result. EINVAL for a null
 * argument, a total below the length word or a block smaller than the total; ENXIO when the
 * origin has no entry (nothing is sent; the console says so). */
int EnviaRespostaPdv(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade);

/* Sends an answer of the administration tool (`buffer` as above; the length word need not be
 * set) through the administration entry, with the results of EnviaRespostaPdv. */
int EnviaRespostaAdm(uint8_t *buffer, int32_t total, int32_t capacidade);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_SAIDA_PDV_H */
