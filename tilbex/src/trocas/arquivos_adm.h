/* arquivos_adm: the request and answer files of the administration tool, which asks the
 * authorizer modules for parameters, summaries and detailed queries.
 *
 *  - requests: "/morvo/tmp/morvo_tx." + "999" (parameters), "998" (summary) or "901" (detailed
 *    query); content: a 16-bit little-endian length word, then a PDV message whose terminal
 *    code ends in the same three digits. The 901 request may be protected and may use the old
 *    22-byte header. Each file is read (at most 1,024 bytes), deleted and forwarded to the
 *    module(s) whose link is up;
 *  - answers: "/morvo/tmp/morvo_rx." + the last three characters of the answer's terminal code,
 *    written first as "/morvo/tmp/morvo_rx.tmp" and then renamed; content: the length word and
 *    the message. The answer to a 901 request goes back in the old header when the request came
 *    in it, and byte-chained when the answer-protection switch of comunic.cnf is on.
 *
 * The forwarded length is the file's length word, but never more than the bytes read after it;
 * a message beginning FF FF (the queue codec's continuation mark) is never forwarded.
 *
 * Start-up: IniciaArquivosAdm installs the way out of the answers and starts the polling
 * thread (one call, with the other service threads). The reply path sends the replies whose
 * terminal number is 999, 998 or 901 through that way out (EnviaRespostaAdm, saida_pdv.h). */
#ifndef TILBEX_ARQUIVOS_ADM_H
#define TILBEX_ARQUIVOS_ADM_H

#include <stddef.h>
#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ADM_ARQUIVO_REQUISICAO "/morvo/tmp/morvo_tx."
#define ADM_ARQUIVO_RESPOSTA "/morvo/tmp/morvo_rx."
#define ADM_ARQUIVO_RESPOSTA_TMP "/morvo/tmp/morvo_rx.tmp"

/* Kinds of request, by the extension of their file. */
#define ADM_PARAMETROS 999
#define ADM_RESUMO 998
#define ADM_CONSULTA_DETALHADA 901

#define ADM_TAM_LEITURA 1024
#define ADM_TAM_FOLGA 512
#define ADM_TAM_BUFFER (ADM_TAM_LEITURA + ADM_TAM_FOLGA)
#define ADM_INTERVALO_MS 400          /* pause of the polling thread between two passes */
#define ADM_REDE_PARAMETROS 1         /* the network that answers the parameters request */
#define ADM_REDE_CONSULTA 11          /* the network that answers a detailed query */
#define ADM_TENTATIVAS_RENOMEIA 100   /* renames of an answer, 500 ms apart */
#define ADM_ESPERA_RENOMEIA_MS 500

/* Starts the polling thread ProcessaArquivosAdm: nonzero when it started. The answers' way
 * out (SaidaRespostaAdm as the administration entry of DefineSaidaPdv) is installed by the
 * start-up before the module links come up. */
int IniciaArquivosAdm(void);

/* The polling thread (argument ignored): forever ProcessaArquivosAdmUmaVez, then 400 ms. */
void ProcessaArquivosAdm(void *argumento);

/* One pass over the three request files, in the order 999, 998, 901: each that exists is read,
 * deleted and handled (TrataRequisicaoAdm). Returns the files read. */
int ProcessaArquivosAdmUmaVez(void);

/* Handles the content of one request file of kind `tipo` (ADM_PARAMETROS, ADM_RESUMO or
 * ADM_CONSULTA_DETALHADA), `conteudo` holding the `tamanho` bytes read (only the first 1,024
 * are used): forwards it with envia_msg_morvo, or answers "Cartao Invalido" when the network
 * that must take it is down. Returns the forwards made (0 also when the content was too short,
 * named another terminal or began FF FF: it is then ignored). Usable on any bytes. */
int TrataRequisicaoAdm(int tipo, const uint8_t *conteudo, size_t tamanho);

/* Writes a module's answer `mensagem` (`tamanho` bytes, a PDV message of at least its 30-byte
 * header) as the answer file of its terminal's last three characters (digits, letters or
 * blanks, not all blanks; anything else is refused). The answers share one temporary name, so
 * one answer is written at a time. Returns the bytes written (length word included), or 0 when
 * the answer was refused or could not be written whole (no file is left then). */
int32_t GravaRespostaAdm(const uint8_t *mensagem, int32_t tamanho);

/* The administration entry of the replies' way out (saida_pdv.h; `pdv` is null): the message
 * after the length word of `buffer` (`total` bytes) is written with GravaRespostaAdm: 0, or EIO
 * when it was refused or not written. */
int SaidaRespostaAdm(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade);

/* Answers a request that cannot be forwarded: the data area of `mensagem` (a buffer of at least
 * 47 bytes) becomes one item 'D' "Cartao Invalido", tipo_msg 255 and the data length 17; then
 * GravaRespostaAdm with 47 bytes. Returns what GravaRespostaAdm returned. */
int32_t RespondeCartaoInvalidoAdm(uint8_t *mensagem);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ARQUIVOS_ADM_H */
