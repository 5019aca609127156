/* espelho: the module's writer of the mirror (export) log.
 *
 * Daily binary files in "/morvo/./espelho.log" (relative to the product root) to which the
 * modules and the PDV interface manager append RegLogExportacao records (espelho_registro.h)
 * under an exclusive lock on the file's first byte; files are only ever appended to. The
 * switch is [EspelhoLog] GeraEspelhoLog of "/morvo/./config/morvo.ini" (default 0, read once per
 * process): 0 writes nothing except the forced long form ("car" file). Files are opened through
 * the process's open-file cache (bm_cachearq.h), kept open 30 s after their last use and
 * flushed 5 s after a release.
 *
 * A failed append is reported (category "ESPELHO"): an audit record of type 'A' with the text,
 * an audit record whose type is the failure's letter holding the whole mirror record, and the
 * text as an operator message; the record is then lost. Letters: 'A' open (or a payload above
 * 2048 bytes), 'C' lock, 'D' seek, 'E' write, 'F' unlock. */
#ifndef BASICO_ESPELHO_H
#define BASICO_ESPELHO_H

#include <stdint.h>
#include <time.h>

#include "espelho_registro.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ESPELHO_DIRETORIO "/morvo/./espelho.log"
#define ESPELHO_ARQUIVO_INI "/morvo/./config/morvo.ini"
#define ESPELHO_SECAO_INI "EspelhoLog"
#define ESPELHO_CHAVE_INI "GeraEspelhoLog"

/* Tries and pauses of an append. */
#define ESPELHO_TENTATIVAS_ABERTURA 10u
#define ESPELHO_TENTATIVAS_TRAVA 300u
#define ESPELHO_TENTATIVAS_GRAVACAO 100u
#define ESPELHO_PAUSA_MS 50
/* A cached file is closed this long after its last opening. */
#define ESPELHO_OCIOSO_MS 30000

/* 1 when the mirror log is enabled (reads the setting on first use). */
int EspelhoHabilitado(void);

/* Short form, file "log" (or by the network for the ...Rede variant). 0 when written or when
 * the mirror log is off; 22 for a payload above 2048 bytes; else the append's status. */
QD_STATUS InsereEspelhoCurto(uint16_t operacao, uint16_t codigo, const char *nsu,
                             const void *payload, uint32_t tamanho);
QD_STATUS InsereEspelhoCurtoRede(uint16_t operacao, uint16_t codigo, const char *nsu,
                                 const void *payload, uint32_t tamanho, int32_t rede);
/* Long form, file by network. */
QD_STATUS InsereEspelhoLongo(uint16_t operacao, uint16_t codigo, int32_t rede,
                             const char *empresa, const char *terminal, const char *nsu,
                             const void *payload, uint32_t tamanho);
/* Long form whose payload is followed by regions of a complement record (offsets and lengths
 * into it, in order); a null complement or no region gives InsereEspelhoLongo. */
QD_STATUS InsereEspelhoLongoComplemento(uint16_t operacao, uint16_t codigo, int32_t rede,
                                        const char *empresa, const char *terminal,
                                        const char *nsu, const void *payload, uint32_t tamanho,
                                        const void *complemento, const uint32_t *offsets,
                                        const uint32_t *tamanhos, uint32_t quantidade);
/* Long form into the "car" file, written even when the mirror log is off. */
QD_STATUS InsereEspelhoCarga(uint16_t operacao, uint16_t codigo, int32_t rede,
                             const char *empresa, const char *terminal, const char *nsu,
                             const void *payload, uint32_t tamanho);

/* Appends one built record to the file of the record's day with the extension. 0 or the
 * failing status (reported as above). */
QD_STATUS InsereLogTransferencia(const uint8_t *registro, uint32_t tamanho,
                                 const struct tm *hora, const char *extensao);

/* Creates the current day's file ahead of its first record once the stored next-check time
 * (04:00 of the next day after each check) is reached. 1 when the mirror log is off, else 0 or
 * the status of a failed creation. */
QD_STATUS VerificaMudancaDiaLogTransferencia(int32_t rede);

/* A date "DDMMYY" plus a number of days (0 or more), written "%02u%02u%02u"; February has 29
 * days when the two-digit year is divisible by 4. 0; 22 for a date that is not 6 digits of a
 * month 1-12 and a day 1-31, a negative count or a null argument. */
QD_STATUS SomaDiasData(const char *data, int32_t dias, char *saida);

#ifdef __cplusplus
}
#endif

#endif
