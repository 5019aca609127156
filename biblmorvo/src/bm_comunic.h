/* bm_comunic: the network table comunic.cnf, one format for every program that reads it (the
 * communication driver, the PDV interface manager and the Redecard modules).
 *
 * File image, little-endian: a 16-bit marker 312, then N records of 130 bytes, N = (size - 2) /
 * 130, at most 818. Readers look at no more than the first 106,342 bytes. A record starts with
 * its 16-bit type; "word n" of a record is the 16-bit value at offset 2n:
 *   type 0 channel:   word 1 channel, word 3 communication type (0 to 7)
 *   type 1 network:   word 1 network, word 2 channel; bytes 2-63 the network's route entry
 *   type 2 IF route:  word 1 IF code, word 2 network, word 3 preamble flag, bytes 8-13 preamble
 *   type 3 PDV link:  word 1 mode, bytes 4-54 request path, 55-105 answer path, word 53
 *   type 5 store code: bytes 2-5, byte 7 flag
 *   type 7 TecBan:    word 1 non-zero = set
 * Other types are skipped by every reader. Lookups scan in file order and take the first match. */
#ifndef BM_COMUNIC_H
#define BM_COMUNIC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BM_COMUNIC_CAMINHO "/morvo/./config/comunic.cnf"
#define BM_COMUNIC_MARCA 312
#define BM_COMUNIC_TAM_REGISTRO 130
#define BM_COMUNIC_MAX_REGISTROS 818
#define BM_COMUNIC_TAM_MAXIMO (2 + BM_COMUNIC_TAM_REGISTRO * BM_COMUNIC_MAX_REGISTROS) /* 106,342 */

#define BM_COMUNIC_CANAL 0
#define BM_COMUNIC_REDE 1
#define BM_COMUNIC_ROTA_IF 2
#define BM_COMUNIC_LIGACAO_PDV 3
#define BM_COMUNIC_LOJA 5
#define BM_COMUNIC_TECBAN 7

/* Results of the checks and of the file reader. */
#define BM_COMUNIC_OK 0
#define BM_COMUNIC_SEM_ARQUIVO 2 /* the file cannot be opened */
#define BM_COMUNIC_INVALIDO 3    /* wrong size or marker */

/* A loaded image, kept by its reader for as long as it needs it. */
typedef struct BM_COMUNIC {
  uint8_t imagem[BM_COMUNIC_TAM_MAXIMO];
  uint32_t tamanho;   /* bytes of the image */
  uint32_t registros; /* whole records after the marker */
} BM_COMUNIC;

/* The check of a file image of `tamanho` bytes (only the first 106,342 count): 0 valid, -2 a
 * size that is not 2 plus a multiple of 130 (a size below 2 included), -3 a marker other than
 * 312. */
int BM_ComunicVerifica(const uint8_t *dados, size_t tamanho);

/* Takes the first 106,342 bytes of the data as the image: 0, or 3 (nothing kept) when the check
 * fails. */
int BM_ComunicCarrega(BM_COMUNIC *tabela, const uint8_t *dados, size_t tamanho);

/* Reads the file (a path as the runtime's file layer takes it): 0, 2 when it cannot be opened
 * or read, 3 when the check fails. *detalhe (may be null) gets the check's -2 or -3 on 3. */
int BM_ComunicLeArquivo(BM_COMUNIC *tabela, const char *caminho, int *detalhe);

/* Record i (0-based) of the image, null past the end. */
const uint8_t *BM_ComunicRegistro(const BM_COMUNIC *tabela, uint32_t indice);
/* A record's type and its word n (1 to 64), as stored (signed 16-bit). */
int BM_ComunicTipo(const uint8_t *registro);
int BM_ComunicPalavra(const uint8_t *registro, int palavra);

/* The first record of the type whose word `palavra` equals `valor`; null when none. */
const uint8_t *BM_ComunicProcura(const BM_COMUNIC *tabela, int tipo, int palavra, int valor);

/* Network of the first type-2 record of the IF code; -1 when none. */
int BM_ComunicRedeDoIF(const BM_COMUNIC *tabela, int codigoIF);
/* IF code of the first type-2 record routed to the network; 0 when none. */
int BM_ComunicIFDaRede(const BM_COMUNIC *tabela, int rede);
/* Channel of the network's first type-1 record; -1 when none. */
int BM_ComunicCanalDaRede(const BM_COMUNIC *tabela, int rede);
/* Communication type of the channel's first type-0 record; -1 when none. */
int BM_ComunicTipoDoCanal(const BM_COMUNIC *tabela, int canal);

/* The class of the communication type of network 3's channel, as the Redecard modules use it:
 * 1 for types 0 and 5, 2 for types 1 to 4, 6 and 7, 0 for a type above 7, a negative channel
 * or missing records. */
int BM_ComunicClasseRede3(const BM_COMUNIC *tabela);
/* The same read from a file: the class, or -1 when the file cannot be opened, -2 for a bad size,
 * -3 for a bad marker. */
int BM_ComunicClasseRede3Arquivo(const char *caminho);

#ifdef __cplusplus
}
#endif

#endif
