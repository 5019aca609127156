/* respostas_safra: the module's replies to the PDV, built in the shared reply buffer on the
 * header of the current request: the request header with the result in byte 2, the display text
 * 'D', the 85-character result block 'H' and, for a refusal, the 17-byte item 'Q'. The unit
 * reads only the shared areas and calls nothing of the module above it, so every handler may
 * answer through it. */
#ifndef SAFRA_RESPOSTAS_SAFRA_H
#define SAFRA_RESPOSTAS_SAFRA_H

#include <stdint.h>

namespace safra {

/* Result codes of the replies. */
#define SAFRA_RESULTADO_OK 0
#define SAFRA_RESULTADO_INDISPONIVEL 131
#define SAFRA_RESULTADO_RECUSA 255

/* The standard reply to the current request: its length (30 + data). */
uint16_t MontaRespostaPdv(uint8_t resultado, const char *texto, const char *codigo);
/* The request header alone with the result in byte 2 and no data. */
void MontaRespostaVazia(uint8_t resultado, uint16_t *tamanho);
/* Appends the 17-byte 'Q' item to the reply's data: 17. */
uint16_t MontaItemQ(uint8_t *resposta, char flag, const char *codigo);
/* Builds the standard reply to the current request and sends it. It keeps its C name: the fuzz
 * target of the request parser replaces it by that name when it links (--wrap). */
extern "C" void EnviaRespostaSafra(uint8_t resultado, const char *texto, const char *codigo);

}  // namespace safra

#endif
