/* respostas_pdv: the module's replies to the PDV: result replies built from the log record,
 * failure replies built from the request, the "Aguarde..." notice and the terminal-opening item.
 * Every reply goes through EnviaMsgPdv, which wipes the message once it is sent. */
#ifndef STONE_RESPOSTAS_PDV_H
#define STONE_RESPOSTAS_PDV_H

#include <stdint.h>

#include "registros_stone.h"

namespace stone {

#define RESULTADO_PDV_SERVICO_INDISPONIVEL 131
#define RESULTADO_PDV_RECUSADA 255
#define TAM_ITEM_ABERTURA 83u
#define TEXTO_SERVICO_INDISPONIVEL "Servico indisp."
#define TEXTO_AGUARDE "Aguarde..."

/* The `truncadisplay` setting: when not 0 display texts are cut to 16 characters. */
void DefineTruncaDisplay(int ligado);

/* Hands a complete message to the PDV link, which wipes it after sending. */
void EnviaMsgPdv(void *mensagem, uint16_t tamanho);
/* The reply to the record's request: result, an optional 'D' text, an 'H' with the code when
 * the result is not 0, and the company's 'C' item for an opened terminal (DefineItemAberturaPdv). */
void EnviaRespostaPdv(uint8_t resultado, const char *texto, const char *codigo,
                      const RegistroLogStone *registro);
/* Result 131, the text and "S0", on the request's header; nothing without a request. */
void EnviaErroPdv(const void *requisicao, const char *texto);
void EnviaServicoIndisponivel(const void *requisicao);
/* Result 0, transaction code 15 and "Aguarde..." on the record's header. */
void EnviaAguardePdv(const RegistroLogStone *registro);
/* Where the opening reply takes the company's terminal-opening item 'C' from: it writes the
 * item of the company (8-character code) into the buffer and gives its length, 0 when there is
 * none. The company table installs its own when it starts; until then an opened terminal's
 * reply carries no 'C'. The replies call nothing of the module above them. */
typedef uint32_t (*ITEM_ABERTURA_FN)(uint8_t *buffer, const char *empresa);
void DefineItemAberturaPdv(ITEM_ABERTURA_FN item);
/* The same from a configuration image (688 bytes), whose day count at 88-90 is first turned
 * into the date's MM and DD at 88-91 when byte 91 is 0. */
uint32_t MontaCampoAberturaImagem(uint8_t *buffer, uint8_t *imagem);

}  // namespace stone

#endif
