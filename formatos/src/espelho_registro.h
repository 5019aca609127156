/* espelho_registro: what every writer of the mirror (export) log shares, whatever process it
 * runs in: the RegLogExportacao encoder, the rule that names a day's file, the exclusive lock on
 * a file's first byte that makes every append whole, and the pacing of retried file operations.
 *
 * RegLogExportacao, little-endian, no padding.
 * Short form (48-byte header):
 *    0  2  length of the rest of the record (payload + 46)
 *    2  2  record code
 *    4  2  operation
 *    6 36  local time of writing: nine signed 32-bit fields (seconds, minutes, hours, day of
 *          month, month 0-11, years since 1900, day of week, day of year, daylight flag)
 *   42  6  NSU, "000000" when none
 *   48  n  payload
 * Long form (68-byte header):
 *    0  2  length of the rest of the record (payload + 66)
 *    2  2  form marker 4096
 *    4  2  operation
 *    6  2  record code
 *    8  2  network number
 *   10 36  local time of writing, as above
 *   46  8  merchant code, "00000000" when none
 *   54  8  terminal code, "********" when none
 *   62  6  NSU, "000000" when none
 *   68  n  payload
 * The payload of one record is at most 2048 bytes. */
#ifndef BASICO_ESPELHO_REGISTRO_H
#define BASICO_ESPELHO_REGISTRO_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "qd_file.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ESPELHO_TAM_CAB_CURTO 48u
#define ESPELHO_TAM_CAB_LONGO 68u
#define ESPELHO_MARCA_LONGO 4096u
#define ESPELHO_MAX_PAYLOAD 2048u
#define ESPELHO_MAX_REGISTRO (ESPELHO_TAM_CAB_LONGO + ESPELHO_MAX_PAYLOAD)

/* Field offsets of the long form. */
#define ESPELHO_POS_LONGO_HORA 10u
#define ESPELHO_POS_LONGO_EMPRESA 46u
#define ESPELHO_POS_LONGO_TERMINAL 54u
#define ESPELHO_POS_LONGO_NSU 62u
/* Field offsets of the short form. */
#define ESPELHO_POS_CURTO_HORA 6u
#define ESPELHO_POS_CURTO_NSU 42u

/* Extensions of the file of a day. */
#define ESPELHO_EXT_PADRAO "log"
#define ESPELHO_EXT_CARGA "car"

/* One piece of a payload; the pieces are copied one after the other. */
typedef struct EspelhoParte {
  const void *dados;
  uint32_t tamanho;
} EspelhoParte;

/* Builds a short-form record into saida (at least ESPELHO_TAM_CAB_CURTO + payload bytes). A null
 * NSU writes "000000"; a shorter NSU is right-aligned with '0'. 0 and the record's size in
 * *tamRegistro; 22 for a null argument or a payload above 2048 bytes; 34 when saida is too
 * small. */
QD_STATUS MontaRegLogExportacaoCurto(uint8_t *saida, uint32_t tamSaida, uint32_t *tamRegistro,
                                     uint16_t operacao, uint16_t codigo, const struct tm *hora,
                                     const char *nsu, const EspelhoParte *partes,
                                     uint32_t quantidade);
/* Builds a long-form record. Merchant and terminal take at most 8 characters (a shorter code
 * is padded with blanks); null gives "00000000" and "********". Results as above. */
QD_STATUS MontaRegLogExportacaoLongo(uint8_t *saida, uint32_t tamSaida, uint32_t *tamRegistro,
                                     uint16_t operacao, uint16_t codigo, uint16_t rede,
                                     const struct tm *hora, const char *empresa,
                                     const char *terminal, const char *nsu,
                                     const EspelhoParte *partes, uint32_t quantidade);
/* The local time stored in a record of either form (told apart by the marker). 0, or 22 when
 * the bytes are not a whole record. */
QD_STATUS LeHoraRegLogExportacao(const uint8_t *registro, uint32_t tamanho, struct tm *hora);

/* The extension of a network's file: "%03d" for 112, 125 and 901, else "log". */
void ExtensaoEspelhoRede(int32_t rede, char saida[4]);
/* "<directory>/<YYYYMMDD of the time>.<extension>". 0; 22 for a null argument or an extension
 * that is empty, longer than 3 characters or not letters and digits; 36 when it does not fit. */
QD_STATUS MontaNomeArquivoEspelho(char *saida, size_t tamanho, const char *diretorio,
                                  const struct tm *hora, const char *extensao);

/* ---- Pacing of retried operations -----------------------------------------------------------
 * Every retry loop of the log and mirror writers pauses here. A pause of ms > 0 sleeps through
 * the process clock (qd_relogio), so that a test with a fake clock runs hundreds of retries
 * without waiting for real; 0 only yields and a negative ms waits for a signal, as QD_Sleep. */
void PausaTentativa(int32_t ms);

/* ---- Lock on the first byte -----------------------------------------------------------------
 * Byte-range locks belong to the open file: threads that share one open file would not exclude
 * each other. The lock therefore also takes a mutex of this process kept per file (by device
 * and inode), so that appends never interleave, neither between processes nor between threads
 * of one process. */
typedef struct TRAVA_BYTE_ZERO {
  QD_FILE *arquivo; /* null while not held */
  uint64_t identidade;
} TRAVA_BYTE_ZERO;

/* Tries up to `tentativas` times, pausing `pausaMs` between tries, to take the exclusive lock
 * on byte 0 (length 1) of the open file. 0 and the lock in *trava; otherwise the status of the
 * last try (13 while another holder keeps it). */
QD_STATUS TravaByteZero(QD_FILE *arquivo, uint32_t tentativas, int32_t pausaMs,
                        TRAVA_BYTE_ZERO *trava);
/* The identity (device and inode) that TravaByteZero keys its per-file mutex on: an open file
 * keeps it, so a holder of the file can take it once and lock through TravaByteZeroDe. */
QD_STATUS IdentidadeArquivo(QD_FILE *arquivo, uint64_t *identidade);
/* TravaByteZero for a file whose identity the caller already holds (from IdentidadeArquivo on
 * the same open file). */
QD_STATUS TravaByteZeroDe(QD_FILE *arquivo, uint64_t identidade, uint32_t tentativas,
                          int32_t pausaMs, TRAVA_BYTE_ZERO *trava);
/* Releases a lock taken by TravaByteZero (nothing for one not held). 0 or the unlock's status
 * (the per-file mutex is released in any case). */
QD_STATUS DestravaByteZero(TRAVA_BYTE_ZERO *trava);

#ifdef __cplusplus
}
#endif

#endif
