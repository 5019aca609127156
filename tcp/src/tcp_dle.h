/* Framing helpers for a serial-style link (DLE/STX ... DLE/ETX, LRC), beside the TCP library.
 * Not exported by the programs. Every function takes the output's size and refuses (-1) rather
 * than write past it. */
#ifndef TCP_DLE_H
#define TCP_DLE_H

#ifdef __cplusplus
extern "C" {
#endif

#define TCP_DLE 0x10
#define TCP_STX 0x02
#define TCP_ETX 0x03
#define TCP_CR 0x0D

/* Replaces each byte 0x0D, 0x10 or 0x8D by 0x10 and the byte as two upper-case hexadecimal
 * digits. Result: the output length, or -1 (bad arguments, output too small). */
int TCP_DleEscape(const unsigned char *in, int length, unsigned char *out, int outSize);
/* Reverses TCP_DleEscape. Result: the output length, or -1 (a 0x10 not followed by two
 * hexadecimal digits, bad arguments, output too small). */
int TCP_DleUnescape(const unsigned char *in, int length, unsigned char *out, int outSize);
/* XOR of the bytes, as two upper-case hexadecimal characters in out[0..1]. */
void TCP_LrcHex(const unsigned char *data, int length, char out[2]);
/* out <- 0x10 0x02, escaped data, 0x10 0x03, LRC (TCP_LrcHex of the escaped data through the
 * 0x03), 0x0D. Result: the frame length, or -1. At most 3 * length + 7 bytes. */
int TCP_DleFrame(const unsigned char *data, int length, unsigned char *out, int outSize);
/* Value of `digits` hexadecimal characters (either case), or -1 when one is not hexadecimal
 * or digits is not 1..7. */
int TCP_HexToInt(const char *text, int digits);
/* out[0..digits-1] <- the low 4*digits bits of value as upper-case hexadecimal (no NUL). */
void TCP_IntToHex(unsigned int value, int digits, char *out);

#ifdef __cplusplus
}
#endif

#endif /* TCP_DLE_H */
