/* EftSec: the per-network protection of host messages that carry a 5-byte TPDU. A 7-byte
 * header goes after the TPDU (key index, 0, body length, checksum) and the body, padded to
 * whole 8-byte blocks, is enciphered with two-key triple DES (CBC, zero IV) under a working key.
 * The working key is kept wrapped in the network's key file and is unwrapped once at start with
 * a key derived from a pass phrase; it then lives only in this process's memory.
 *
 * Protected message (big-endian fields):
 *   0   TPDU byte 0 with bit 0x10 set (0x60 -> 0x70, 0x68 -> 0x78)
 *   1   the rest of the TPDU (4 bytes)
 *   5   key index (2)      7  zero (2)      9  body length b before padding (2)
 *   11  checksum: the sum of the b body bytes modulo 256
 *   12  body and padding, enciphered */
#ifndef EFTSEC_H
#define EFTSEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EFTSEC_SECAO "EFTSec"
#define EFTSEC_CABECALHO 7u    /* bytes the protection adds before the body */
#define EFTSEC_FOLGA 14u       /* room a message needs beyond its length to be protected */
#define EFTSEC_MAX_CORPO 16384 /* longest body protected or checked */

/* Loads the key file (section "EFTSec": KinEftSec, ChaveEftSec, ChkValueEftSec, FraseEftSec),
 * unwraps the working key and checks it. 0 when EftSec is active; -1 with the operator text in
 * texto (the network's display name in it) otherwise. The pass phrase and the keys read are
 * wiped before it returns. Called once at start, before any other thread exists. */
int32_t CarregaEftSec(const char *arquivo, const char *nomeRede, char *texto,
                      uint32_t tamanhoTexto);

/* Protects a message of `length` bytes in place when EftSec is active, the message starts with
 * 0x60 or 0x68 and its body (length - 5) holds 1 to 16,384 bytes: returns the new length.
 * Returns the length unchanged when the protection does not apply, and -1 (nothing changed)
 * when the buffer (capacity bytes) has no room for the header and the padding. */
int32_t ProtegeMsgEftSec(uint8_t *msg, int32_t length, uint32_t capacidade);

/* Removes the header of a received protected message (0x70 or 0x78) in place when EftSec is
 * active: returns the message's new length (TPDU and body, not deciphered), or -1 when the
 * checksum does not match or the header claims more body than arrived. A checksum of 0 is
 * accepted unchecked. Returns the length unchanged when it does not apply. */
int32_t VerificaMsgEftSec(uint8_t *msg, int32_t length);

/* Two-key triple DES (EDE with K1, K2, K1; key = K1 then K2) on one 8-byte block in place. */
void CifraTripleDes(uint8_t bloco[8], const uint8_t chave[16]);
void DecifraTripleDes(uint8_t bloco[8], const uint8_t chave[16]);

#ifdef __cplusplus
}
#endif

#endif
