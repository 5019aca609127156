/* troca_arquivos: the request-file exchange, the PDV link of exchange modes 1 and 2 (comunic.cnf
 * type-3 record) used instead of TCP.
 *
 * Names, with D the request directory, B the request base name (beginning with its separator)
 * and A the answer directory, as configuracao.h keeps them (all three empty in mode 2, which
 * then works in the current directory):
 *  - request:   D + B + "." + the PDV number (decimal digits, nonzero), or
 *               D + "/secundar" + B + "." + number (secondary side, with SERVIDOR_DUAL set);
 *               content: a 16-bit little-endian length word, then the PDV message; at most
 *               1,024 bytes are read; the file is deleted as soon as it was read;
 *  - answer:    A [+ "/secundar"] + B + ".%03u", written first as
 *               A [+ "/secundar"] + B + "tmp." + three letters (digit d as 'A' + d, so PDV
 *               12 writes "reqtmp.ABC"), then renamed; content: the send buffer (length word
 *               and the, possibly protected, message).
 * An answer goes to the side its request came from. A temporary answer left behind by a failed
 * rename is finished by the poller RenomeiaRespostas.
 *
 * Only regular files count: a directory, link or other entry that matches a name is left
 * alone. In mode 1 a request name without a nonzero numeric extension is deleted unread; in
 * mode 2 (where every dot-named file of the working directory matches) it is left in place.
 * An answer file written here is never read back as a request while it is unchanged (in mode 2
 * answers and requests share their names); once the PDV writes a new file under that name it
 * is a request again.
 *
 * Start-up: CriaSemaforoTrocaArquivos when the start-up semaphores are created, and, in
 * exchange mode 1 or 2, TrocaArquivos as the last step (it installs the way out of the answers,
 * starts the poller itself and never returns). */
#ifndef TILBEX_TROCA_ARQUIVOS_H
#define TILBEX_TROCA_ARQUIVOS_H

#include <stddef.h>
#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A request is read into a buffer of TROCA_TAM_BUFFER bytes, at most TROCA_TAM_LEITURA of them
 * from the file; the rest is room for the dispatcher to grow the message in place (version-3
 * preparation, old-header conversion, a refusal's text and items). */
#define TROCA_TAM_LEITURA 1024
#define TROCA_TAM_FOLGA 512
#define TROCA_TAM_BUFFER (TROCA_TAM_LEITURA + TROCA_TAM_FOLGA)

#define TROCA_DIR_SECUNDARIO "/secundar"
#define TROCA_TAM_NUMERO_PDV 4          /* up to 3 digits and a NUL */
#define TROCA_ESPERA_REQUISICAO_MS 500  /* pause of the file loop when no request is waiting */
#define TROCA_INTERVALO_RENOMEIA_MS 300 /* pause of the poller between two passes */

/* Creates the file-exchange semaphore, which serialises the creation and renaming of answer
 * files (once; later calls do nothing): 0, or the creation's error. The writers create it
 * themselves when the start-up has not. */
int CriaSemaforoTrocaArquivos(void);

/* The file loop of the main thread in exchange mode 1 or 2: sends the version line to the
 * operator, installs SaidaRespostaArquivo as the way out of the request files' answers
 * (DefineSaidaPdv), starts RenomeiaRespostas, then forever takes one request
 * (LeArquivoRequisicao) and hands it to the dispatcher through EntregaMensagemPdv, as every PDV
 * link does (socket -1, the file's PDV number and side), pausing 500 ms whenever none is
 * waiting. A buffer that cannot be had ends the process (exit code 1, after
 * MsgErroAlocMemoria). Never returns. */
void TrocaArquivos(void) __attribute__((noreturn));

/* One turn of the file loop: reads one request into `buffer` (`capacidade` bytes, at least
 * TROCA_TAM_LEITURA) and hands it to the dispatcher (EntregaMensagemPdv). 1 when a request was
 * taken, 0 when none was waiting. */
int TrocaArquivosUmaVez(uint8_t *buffer, int32_t capacidade);

/* Takes the next request file: the primary side first, then, with SERVIDOR_DUAL set, the
 * secondary. Reads at most min(tamanho, 1,024) bytes of it into `buffer`, deletes the file and
 * moves the message down over the length word. Returns the message length (the bytes read
 * minus 2) with `numero_pdv` (TROCA_TAM_NUMERO_PDV bytes: the first three digits of the
 * extension) and *primario (1 primary side, 0 secondary); 0 when no request is waiting, or the
 * file held 2 bytes or less, or could not be read. */
int32_t LeArquivoRequisicao(uint8_t *buffer, int32_t tamanho, char *numero_pdv,
                            int32_t *primario);

/* Writes the answer file of the slot's PDV number (0..999) on the slot's side
 * (diretorio_primario 0 and SERVIDOR_DUAL set: the secondary one): `buffer` holds `total` bytes
 * (the length word and the message), all written to the temporary name, which is then renamed
 * to the final one (over an existing answer). Returns the bytes written, or 0 when the answer
 * could not be written whole (no file is left then) or the slot's number does not fit. */
int32_t GravaArquivoResposta(const RegPdv *pdv, const uint8_t *buffer, int32_t total);

/* The way out of an answer to a request file (the entry of ORIGEM_PDV_ARQUIVO, saida_pdv.h):
 * `buffer` (`total` bytes, the length word and the message) becomes the answer file of the
 * slot's PDV number (GravaArquivoResposta): 0, or EIO when it could not be written whole. */
int SaidaRespostaArquivo(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade);

/* The poller of temporary answers (thread body; the argument is ignored): forever, one
 * RenomeiaRespostasUmaVez of a side, then 300 ms. With SERVIDOR_DUAL set it alternates between
 * the secondary and the primary side, starting with the secondary. */
void RenomeiaRespostas(void *argumento);

/* One pass of the poller on one side (`secundario` nonzero: "/secundar"): under the
 * file-exchange semaphore every regular file A [+ side] + B + "tmp." + three letters, each 'A'
 * to 'K' or 'a' to 'k', is renamed to A [+ side] + B + "." + the decoded characters (upper case
 * minus 17, lower case minus 49), over an existing file. Returns the files renamed. */
int RenomeiaRespostasUmaVez(int secundario);

/* ---- The request-file reader on bytes, for tests and fuzzing -------------------------------- */

/* The PDV number of a request file name: `nome` is the file's name (no directory), `prefixo`
 * the length of the base name before the '.' (strlen(B) - 1 in mode 1, 0 in mode 2). 1 when
 * the name continues with '.' and one or more decimal digits only, not all '0', with
 * `numero_pdv` (TROCA_TAM_NUMERO_PDV bytes) holding the first three of them; 0 otherwise. */
int NumeroPdvNomeRequisicao(const char *nome, size_t prefixo, char *numero_pdv);

/* The message of a request file's content (`conteudo`, `tamanho` bytes as the file holds
 * them): at most min(capacidade, 1,024) bytes are taken, and when more than 2 were, the bytes
 * after the length word are copied to `buffer` and their count returned; 0 otherwise. */
int32_t MensagemConteudoRequisicao(const uint8_t *conteudo, size_t tamanho, uint8_t *buffer,
                                   int32_t capacidade);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_TROCA_ARQUIVOS_H */
