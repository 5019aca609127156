/* espelho_tilbex: Tilbex's writer of the mirror (export) log.
 *
 * Records are RegLogExportacao (espelho_registro.h, the one encoder), appended to the daily files
 * "\morvo\espelho.log\YYYYMMDD.<ext>" that the modules append to as well, under the exclusive
 * lock on the file's first byte. Every record opens the file write-through (created new, else
 * opened as existing; 101 tries), locks byte 0 (301 tries), appends, unlocks and closes; tries
 * are 50 ms apart (PausaTentativa). The setting is [EspelhoLog] GeraEspelhoLog of
 * "\morvo\config\morvo.ini", read at the first record (default 0, off); only the forced form
 * ("car") writes while it is off.
 *
 * A failed append loses the record and is reported with a letter and a text: an audit record of
 * type 'A' (the last error number, 32-bit little-endian, then the text), an audit record of the
 * letter's type holding the whole mirror record, and the text as an operator message:
 * 'B' "Erro open log exportacao", 'C' "Erro lock log exportacao", 'D' "Erro seek log exportacao",
 * 'E' "Erro write log exportacao", 'F' "Erro unlock log exportacao".
 *
 * Results: 0 when written or when the mirror log is off; 22 for a bad argument (a payload above
 * 2048 bytes); otherwise the failing status (the record is lost and was reported). */
#ifndef TILBEX_ESPELHO_TILBEX_H
#define TILBEX_ESPELHO_TILBEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ESPELHO_TLX_DIRETORIO "\\morvo\\espelho.log"
#define ESPELHO_TLX_INI "\\morvo\\config\\morvo.ini"
#define ESPELHO_TLX_TENTATIVAS_ABERTURA 101u
#define ESPELHO_TLX_TENTATIVAS_TRAVA 301u
#define ESPELHO_TLX_TENTATIVAS_GRAVACAO 101u
#define ESPELHO_TLX_PAUSA_MS 50
#define ESPELHO_TLX_MAX_TEXTO_ERRO 124

/* Record codes Tilbex writes. */
#define ESPELHO_TLX_CODIGO_EXPORTACAO_ADM 512
#define ESPELHO_TLX_CODIGO_CAPTURA_RESPOSTA 516
#define ESPELHO_TLX_CODIGO_CAPTURA_REQUISICAO 520

/* Creates the directory "\morvo\espelho.log" (with its parents). 0 or the status. */
int InicializaEspelhoLog(void);
/* 1 when the mirror log is on (reads the setting on first use). */
int EspelhoLogHabilitado(void);
/* Forgets the setting and the process-wide extension, so that the next record reads them
 * again (for tests and a restart of the writer). */
void ReiniciaEspelhoLog(void);

/* Short form, extension "log"; ...ExtRede: the network's extension. */
int GravaEspelhoLog(uint16_t operacao, uint16_t codigo, const char *nsu, const void *payload,
                    uint32_t tamanho);
int GravaEspelhoLogExtRede(uint16_t operacao, uint16_t codigo, const char *nsu,
                           const void *payload, uint32_t tamanho, int32_t rede);
/* Long form, the network's extension ("%03d" for 112, 125 and 901, else "log"). */
int GravaEspelhoLogRede(uint16_t operacao, uint16_t codigo, int32_t rede, const char *empresa,
                        const char *terminal, const char *nsu, const void *payload,
                        uint32_t tamanho);
/* Long form, the process-wide extension: the one of the first record written while the mirror
 * log was on (that record's network, "log" for the short form). */
int GravaEspelhoLogRedeGlobal(uint16_t operacao, uint16_t codigo, int32_t rede,
                              const char *empresa, const char *terminal, const char *nsu,
                              const void *payload, uint32_t tamanho);
/* Long form whose payload is followed by one complement block (payload and block at most 2048
 * bytes together), process-wide extension. */
int GravaEspelhoLogComplemento(uint16_t operacao, uint16_t codigo, int32_t rede,
                               const char *empresa, const char *terminal, const char *nsu,
                               const void *payload, uint32_t tamanho, const void *complemento,
                               uint32_t tamComplemento);
/* Long form into the "car" file, written even while the mirror log is off. */
int GravaEspelhoLogCarga(uint16_t operacao, uint16_t codigo, int32_t rede, const char *empresa,
                         const char *terminal, const char *nsu, const void *payload,
                         uint32_t tamanho);

/* While the mirror log is on and the next-check time has come: creates the current day's file
 * with the process-wide extension (created new, else opened as existing) and sets the next
 * check to 04:00 of the next day. 0, or the status of a failure (reported as "Erro op/cr log
 * exp (%ld/%ld)"). */
int VerificaViradaEspelho(int32_t rede);

/* Appends one built record to the file `nome` (open, lock, seek, write, unlock, close, with the
 * tries above); reports a failure as above. 0 or the failing status. */
int GravaArquivoEspelho(const uint8_t *registro, uint32_t tamanho, const char *nome);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ESPELHO_TILBEX_H */
