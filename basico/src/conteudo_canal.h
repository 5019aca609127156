/* conteudo_canal: a driver-link frame as it is kept on disk, enciphered: the message files of the
 * link's file channel and whatever else holds a frame on disk until it is taken (the driver's
 * frames kept while no host connection can take them). A header in clear, then the frame and its
 * MD5 enciphered with the stored-data record cipher (cifraregistro.h; the key-file number given
 * by the caller, the identifiers the content's own random nonce, so that no two contents share a
 * key stream):
 *   0  4  "CNL1"
 *   4  1  flags: bit 0 the frame awaits no answer (kept until the other side takes it)
 *   5  8  calendar second the frame was handed over, little-endian
 *   13 16 nonce, 16 lower-case hex digits (the cipher's two identifiers)
 *   29    enciphered frame, then its enciphered MD5 */
#ifndef BASICO_CONTEUDO_CANAL_H
#define BASICO_CONTEUDO_CANAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONTEUDO_CANAL_CABECALHO 29u
#define CONTEUDO_CANAL_TAM_MD5 16u
#define CONTEUDO_CANAL_GUARDADO 0x01u /* flag: the frame awaits no answer */

/* What a content holds. */
#define CONTEUDO_CANAL_INVALIDO (-1) /* the format's mark, but damaged, or no key to open it */
#define CONTEUDO_CANAL_SIMPLES 0     /* no mark: a frame in clear, as an older writer left it */
#define CONTEUDO_CANAL_CIFRADO 1

/* Bytes of the content of a frame of `tamanho` bytes. */
uint32_t TamanhoConteudoCanal(uint32_t tamanho);

/* Writes the content of the frame into `saida` (TamanhoConteudoCanal(tamanho) bytes) under key
 * file `chave`: 0; -1 when the cipher has no key (`saida` is then wiped: nothing in clear). */
int32_t MontaConteudoCanal(uint32_t chave, const uint8_t *frame, uint32_t tamanho, uint8_t flags,
                           int64_t carimbo, uint8_t *saida);

/* Opens a content of `lidos` bytes in place: for CONTEUDO_CANAL_CIFRADO the frame is deciphered
 * and checked, at dados + *inicio, *tamanho bytes, with its flags and second; for
 * CONTEUDO_CANAL_SIMPLES the whole content is the frame (flags 0, second 0). */
int32_t AbreConteudoCanal(uint32_t chave, uint8_t *dados, uint32_t lidos, uint32_t *inicio,
                          uint32_t *tamanho, uint8_t *flags, int64_t *carimbo);

#ifdef __cplusplus
}
#endif

#endif
