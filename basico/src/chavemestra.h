/* chavemestra: the module's DES session key under the installation's master key, PIN-block
 * translation to a caller's double-length working key, check letters of key texts, the
 * scrambling of stored configuration values and numeric fields, and hex converters.
 *
 * The master key material comes from the installation key file "etc/chavemestra.bin" (written
 * by the chavemestra tool): 22 bytes, enciphered with CifraRegistro under key-file number 0
 * and the identifiers below, never in clear:
 *   0..7   master key (single DES)
 *   8..10  check value of the standard master key
 *   11..13 check value of the alternative master key
 *   14..21 fixed session key of network 55
 * A check value is the first 3 bytes of the DES encipherment of 8 zero bytes under the key.
 * The file must be a regular file of the process's user. Keys and PIN blocks never reach a
 * trace. */
#ifndef BASICO_CHAVEMESTRA_H
#define BASICO_CHAVEMESTRA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The installation key file and how it is enciphered. */
#define CHAVEMESTRA_ARQUIVO "/morvo/./etc/chavemestra.bin"
#define CHAVEMESTRA_TAMANHO 22
#define CHAVEMESTRA_ARQUIVO_CHAVE 0u
#define CHAVEMESTRA_IDENT1 "chavemst"
#define CHAVEMESTRA_IDENT2 "00000022"
#define CHAVEMESTRA_VARIANTE 0
/* Offsets in the clear 22 bytes. */
#define CHAVEMESTRA_POS_MESTRA 0
#define CHAVEMESTRA_POS_VERIF_PADRAO 8
#define CHAVEMESTRA_POS_VERIF_ALTERNATIVA 11
#define CHAVEMESTRA_POS_SESSAO_55 14
/* The network whose session key is fixed. */
#define CHAVEMESTRA_REDE_SESSAO_FIXA 55

/* Bytes 16-23 and 24-31 of a working-key record are the halves K1 and K2 of its key. */
#define REGISTRO_CHAVE_TRABALHO 64
#define REGISTRO_CHAVE_POS_K1 16
#define REGISTRO_CHAVE_POS_K2 24

/* Sets up the master key and the session key for the network: 1 when the master key is the
 * standard one; 0 for the alternative one (a session key is made), for a key matching neither
 * check value, and when the key file is missing, of another size, not the user's or cannot be
 * deciphered (no session key; a missing or wrongly sized file gives the operator message
 * "Chave mestra nao encontrada: <path>"). */
int InicializaChaveMestra(int32_t rede);

/* The session key enciphered under the master key as 16 upper-case hex digits and a NUL, and
 * its 2 check letters and a NUL. 1 when a session key exists; 0 (both texts empty) otherwise.
 * Either output may be null. */
int ObtemChaveSessao(char textoCifrado[17], char letras[3]);

/* The module's key record (20 bytes, not terminated): "02", the session key enciphered under
 * the master key (16 hex digits, as ObtemChaveSessao) and its 2 check letters; before a session
 * key is set up "99" followed by 18 '0'. Returns the record (null for a null one). */
#define REGISTRO_CHAVE_MODULO 20
char *ObtemRegistroChave(char registro[REGISTRO_CHAVE_MODULO]);

/* Deciphers the PIN block with the session key; when its first byte (the PIN length) is 4 to 8,
 * writes its 3DES-EDE under the record's K1/K2 (E K1, D K2, E K1) to the output and answers 0.
 * -8 when the first byte is not 4 to 8; -2 without a session key (or a null argument); the
 * output is then untouched. */
int TraduzBlocoSenha(const uint8_t *registroChave, const uint8_t entrada[8], uint8_t saida[8]);

/* Check letters of a 16-character text: an 8-bit a = a*97 + 87*(c0&15) + 49*(c1&15) +
 * 7*(c2&15) + (c3&15) per group of 4, the letters 'a' + a/16 and 'a' + a%16. Returns 1 when the
 * two letters given equal them; writes the computed letters over them. */
int CalculaVerificadorChave(const char *texto, char *letras);

/* Descrambles a stored configuration value in place (the inverse of CifraValorConfig). */
void DecifraValorConfig(void *buffer, uint32_t tamanho);
/* Scrambles a buffer in place: r = r XOR ((b XOR 0x2C) + 83), the byte becomes r. */
void CifraValorConfig(void *buffer, uint32_t tamanho);

/* Scrambles a numeric field (first character a digit) in place; other fields stay as they
 * are. */
void EmbaralhaCampoNumerico(char *campo, uint32_t tamanho);
/* The inverse, for fields whose first character is 'a' to 'j'. */
void DesembaralhaCampoNumerico(char *campo, uint32_t tamanho);

/* Two upper-case hex digits per byte for (digits + 1) / 2 bytes, not terminated. */
void ConverteBytesHex(char *saida, const uint8_t *bytes, uint32_t digitos);
/* 2 x count upper-case hex digits and a NUL. */
void ConverteBytesHexTexto(char *saida, const uint8_t *bytes, uint32_t quantidade);

#ifdef __cplusplus
}
#endif

#endif
