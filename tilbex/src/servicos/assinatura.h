/* assinatura: the check of the signature block a plug-in library carries.
 *
 * A signed file holds, at offset 1024 or later and followed by at least one byte, a 352-byte
 * block: a marker, the block version (256), five signer fields, a 1024-bit RSA signature and an
 * end marker, all but the version masked with D, the SHA-512 of the file's first 1024 bytes.
 * The signature (PKCS#1 v1.5, no algorithm identifier) is over the SHA-512 of the whole file
 * with the block unmasked and without the 128 signature bytes.
 *
 * The verification key is compiled in as a masked 229-byte record with the 256-byte table its
 * mask is derived from (a header the build makes, tools/assinatura). The record is unmasked
 * into the private heap for each check and wiped before the check returns.
 *
 * The file's bytes are only read: a caller that checks bytes it read itself can go on to use
 * exactly those bytes. */
#ifndef TILBEX_ASSINATURA_H
#define TILBEX_ASSINATURA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ASSINATURA_VERSAO 256
#define ASSINATURA_TAM_BLOCO 352
#define ASSINATURA_TAM_CHAVE 229
#define ASSINATURA_TAM_TABELA 256
#define ASSINATURA_INICIO_MINIMO 1024

/* Results: 0 valid, or one of these. */
#define ASSINATURA_ERRO_HEAP (-107)      /* private heap could not be opened */
#define ASSINATURA_ERRO_ABERTURA (-151)  /* file could not be opened */
#define ASSINATURA_ERRO_TAMANHO (-152)   /* size not positive, or too large to read */
#define ASSINATURA_ERRO_MEMORIA (-153)
#define ASSINATURA_ERRO_LEITURA (-154)   /* read failed or short */
#define ASSINATURA_ERRO_SEM_BLOCO (-155) /* no block (or fewer than 1024 bytes) */
#define ASSINATURA_ERRO_VERSAO (-156)    /* block version not 256 */
#define ASSINATURA_ERRO_CHAVE (-157)     /* key record inconsistent or RSA key rejected */
#define ASSINATURA_ERRO_CONFERE (-158)   /* signature does not match */

/* The signer data of a valid file. The caller sets versao_desejada to 256; for another value
 * nothing is filled. */
typedef struct InfoAssinatura {
  uint16_t versao_desejada;
  uint16_t versao_bloco;
  uint8_t campo1[64];
  uint8_t campo2[16];
  uint8_t campo3[32];
  uint8_t campo4[14];
  uint8_t campo5[32];
} InfoAssinatura;

/* Reads the whole file (a path as the system names files) and checks it. */
int VerificaAssinaturaArquivo(const char *caminho, InfoAssinatura *info);

/* Checks `tamanho` bytes of a file already read, against the built-in key. */
int VerificaAssinaturaConteudo(const uint8_t *arquivo, size_t tamanho, InfoAssinatura *info);

/* The same against a given masked key record and table. */
int VerificaAssinaturaComChave(const uint8_t *arquivo, size_t tamanho, InfoAssinatura *info,
                               const uint8_t chave_mascarada[ASSINATURA_TAM_CHAVE],
                               const uint8_t tabela[ASSINATURA_TAM_TABELA]);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ASSINATURA_H */
