/* protecao_pdv: the protection a PDV message may carry on the PDV's connection.
 *
 * A message arrives plain, byte-chained, or wrapped in an envelope: an opening marker, a scheme
 * digit, a lead ended by ']', then a region R = [CRC word 1][CRC word 2][message] scrambled by
 * the digit's scheme ('0' none, '1' 8-byte DES blocks, '2' 12-byte DES groups). The manager
 * removes the protection with DecodificaMsgPdv, keeps the flags it reports for the PDV, and
 * protects every answer to that PDV with CodificaMsgPdv and those flags. Messages exchanged with
 * the modules are never protected.
 *
 * This is keyless obfuscation, kept because every PDV client speaks it: the constants are in
 * protecao_constantes.h and the DES keys are derived from the message itself.
 *
 * Every function works only on the caller's buffer and its own locals: any number of threads may
 * call them at once. */
#ifndef TILBEX_PROTECAO_PDV_H
#define TILBEX_PROTECAO_PDV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Protection flags, kept per PDV. */
#define PROT_FLAGS_PLANO 0x0u          /* plain */
#define PROT_FLAGS_ENCADEADO 0x1u      /* byte chaining of the whole message */
#define PROT_FLAGS_ENVELOPE 0x80u      /* envelope; OR the scheme digit's value (0x80-0x82) */
#define PROT_FLAGS_LONGO 0x8000u       /* envelope of scheme 2 with the long lead inside */
#define PROT_FLAGS_ENVELOPE_LONGO 0x8082u

/* Bytes of room a buffer needs beyond the message for CodificaMsgPdv. */
#define PROT_MAX_ACRESCIMO 24
/* Bytes an envelope adds (marker of 9 and the CRC pair), and the long lead. */
#define PROT_ACRESCIMO_ENVELOPE 13
#define PROT_ACRESCIMO_LONGO 11

/* Shortest message the protection touches; shorter ones pass both ways unchanged. */
#define PROT_TAM_MINIMO 30
/* The scrambled part of a region: the chained lead and the key-material source. */
#define PROT_TAM_INICIO_REGIAO 34
#define PROT_TAM_MATERIAL 24

/* Removes the protection of `msg` (`tamanho` bytes) in place. Returns the plain length, or 0 or
 * less when the message cannot be unprotected (-1: an envelope with an unknown scheme digit, no
 * ']' ending its lead, a region too short for its scheme, or a wrong CRC pair). A message shorter
 * than 30 bytes is returned unchanged with *flags untouched; otherwise *flags receives the
 * protection found (0, 1, 0x80-0x82, or 0x8082 when an open-terminal request asks for the long
 * lead). */
int32_t DecodificaMsgPdv(uint8_t *msg, int32_t tamanho, uint32_t *flags);

/* Protects `msg` (`tamanho` bytes) in place with `flags` and returns the new length: unchanged
 * for 0 and for the byte chaining (other values below 0x80), + 13 for an envelope (low byte
 * 0x80-0xFF), + 24 with the long lead (bit 0x8000). The buffer must have room for
 * PROT_MAX_ACRESCIMO bytes more. A message shorter than 30 bytes is returned unchanged. */
int32_t CodificaMsgPdv(uint8_t *msg, int32_t tamanho, uint32_t flags);

/* Wraps `msg` in an envelope of scheme `digito` ('0', '1' or '2'), with the long lead inside when
 * `longo` is nonzero, and returns the new length (+ 13, + 24 with the lead); -1 for another
 * digit or a message shorter than 30 bytes. The manager answers only with scheme '2'
 * (CodificaMsgPdv); PDV clients send scheme '1'. */
int32_t MontaEnvelopePdv(uint8_t *msg, int32_t tamanho, char digito, int longo);

/* One DES block (FIPS 46): encryption for `direcao` 0, decryption otherwise; the key's parity
 * bits are ignored. `entrada` and `saida` may be the same block. */
void ProcessaBlocoDes(int direcao, const uint8_t entrada[8], const uint8_t chave[8],
                      uint8_t saida[8]);

/* CRC-16, polynomial 0x1021, initial value 0, most significant bit first, no reflection, no
 * final XOR. */
uint16_t CalculaCrc16(const uint8_t *dados, size_t tam);

/* The CRC pair of a region of `tam` bytes: h = (tam - 4) / 2; word 1 = CRC of the h bytes after
 * the first 4, word 2 = CRC of the rest; both little-endian in bytes 0-3 (0 and 0 when h is 0).
 * Nothing is written to a region of fewer than 4 bytes. */
void GravaParCrc(uint8_t *regiao, size_t tam);
/* 1 when the pair matches, or the region has 4 bytes or fewer, or h is 0; else 0. */
int ConfereParCrc(const uint8_t *regiao, size_t tam);

/* Byte chaining and its reverse over `tam` bytes. */
void EncadeiaBytes(uint8_t *dados, size_t tam);
void DesencadeiaBytes(uint8_t *dados, size_t tam);

/* Pair swap of a region (undoes itself). */
void EmbaralhaRegiao(uint8_t *regiao, size_t tam);

/* Key material of a region of at least 30 bytes (only its first 30 are read). */
void GeraMaterialChave(const uint8_t *regiao, uint8_t material[PROT_TAM_MATERIAL]);
/* Overwrites key-material bytes 4 to 19 with the fixed refill text. */
void RecarregaMaterialChave(uint8_t material[PROT_TAM_MATERIAL]);

/* The schemes on a region R of `tam` bytes (the chained lead of 34 bytes, then the body).
 * 0, or -1 (nothing changed) when the region is shorter than 34 bytes. */
int CifraEsquema1(uint8_t *regiao, size_t tam);
int DecifraEsquema1(uint8_t *regiao, size_t tam);
int CifraEsquema2(uint8_t *regiao, size_t tam);
int DecifraEsquema2(uint8_t *regiao, size_t tam);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_PROTECAO_PDV_H */
