/* registro_x25: the X.25 settings of a network, as both X.25 drivers read them: the layout of
 * the network's type-1 record of comunic.cnf on an X.25 channel, and the confcom.ini sections
 * that overlay it.
 *
 * Layout (offsets in the 130-byte record; bytes 2 to 63 are the network's route entry, the
 * 16-bit words little-endian as everywhere in the file):
 *
 *   2  2  network number
 *   4  2  channel number
 *   6  2  card number as stored (signed; the Eicon driver calls with it plus 1)
 *   8  2  port of the card (signed; the NetOpen driver)
 *  10  2  EBCDIC flag: non-zero = messages converted between ASCII and EBCDIC
 *  12 16  called X.25 address, NUL-terminated, at most 15 characters
 *  28 16  calling X.25 address, NUL-terminated, at most 15 characters
 *  44  1  calling address flag: non-zero = the call presents the calling address
 *  45  1  call user data length, 0 to 16
 *  46 16  call user data bytes
 *  62  2  (not used)
 */
#ifndef LINKOR_REGISTRO_X25_H
#define LINKOR_REGISTRO_X25_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define X25REG_OFS_REDE 2
#define X25REG_OFS_CANAL 4
#define X25REG_OFS_PLACA 6
#define X25REG_OFS_PORTA 8
#define X25REG_OFS_EBCDIC 10
#define X25REG_OFS_CHAMADO 12
#define X25REG_OFS_CHAMADOR 28
#define X25REG_OFS_TEM_CHAMADOR 44
#define X25REG_OFS_TAM_DADOS 45
#define X25REG_OFS_DADOS 46
#define X25REG_TAM_ENDERECO 16 /* with the terminating NUL */
#define X25REG_MAX_DADOS 16    /* 31 hexadecimal digits packed */
#define X25REG_MAX_HEX 31
#define X25REG_TAM_REGISTRO 130

/* The decoded settings. */
typedef struct REGISTRO_X25 {
  int rede;
  int canal;
  int placa;
  int porta;
  int ebcdic;
  char chamado[X25REG_TAM_ENDERECO];
  char chamador[X25REG_TAM_ENDERECO];
  int temChamador;
  int tamDados;
  uint8_t dados[X25REG_MAX_DADOS];
} REGISTRO_X25;

/* Decodes a type-1 record (130 bytes). Addresses are cut at 15 characters, the user data length
 * at 16. */
void LeRegistroX25(const uint8_t *registro, REGISTRO_X25 *x);
/* Writes the settings into bytes 2 to 63 of a record (the type and bytes 64 on untouched). */
void GravaRegistroX25(const REGISTRO_X25 *x, uint8_t *registro);

/* Packs hexadecimal text of 1 to 31 digits into bytes, two digits a byte; an odd last digit
 * stands alone in its byte ("abc" gives AB 0C). The byte count, or -1 for empty, too long or
 * not hexadecimal text (nothing written then). */
int EmpacotaHexX25(const char *texto, uint8_t *bytes);

/* Keys a section may set (SobrepoeRegistroX25's result bits and its `chaves` argument). */
#define X25CFG_APLICA 0x01          /* the section is of this driver */
#define X25CFG_PLACA 0x02           /* NumeroPlaca */
#define X25CFG_PORTA 0x04           /* PortaPlaca */
#define X25CFG_CHAMADO 0x08         /* EnderecoRemoto */
#define X25CFG_CHAMADOR 0x10        /* EnderecoLocal */
#define X25CFG_DADOS 0x20           /* UserData */
#define X25CFG_EBCDIC 0x40          /* ConverteAsciiEbcdic */
#define X25CFG_DADOS_INVALIDOS 0x80 /* UserData present but not 1 to 31 hexadecimal digits */

/* Overlays the settings from the confcom.ini sections named `prefixo` (the lookup chain of the
 * per-network keys, sections "Primario" or "Secundario" followed by the IF code, the IFS code or
 * the network name). The section applies only when its TipoComunicacao is "X-25" and its
 * TipoPlaca is `tipoPlaca`; then:
 *   NumeroPlaca 0 or more: card := it + ajustePlaca;
 *   PortaPlaca 0 or more (only with X25CFG_PORTA in `chaves`): port;
 *   EnderecoRemoto, EnderecoLocal of 1 to 15 characters: addresses (the local one flagged);
 *   UserData of 1 to 31 hexadecimal digits: user data and its length;
 *   ConverteAsciiEbcdic 0 or more (only with X25CFG_EBCDIC in `chaves`): EBCDIC flag.
 * The result: the X25CFG_ bits of what the section set; 0 when it does not apply. */
int SobrepoeRegistroX25(const char *prefixo, const char *tipoPlaca, int ajustePlaca, int chaves,
                        REGISTRO_X25 *x);

#ifdef __cplusplus
}
#endif

#endif
