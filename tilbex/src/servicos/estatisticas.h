/* estatisticas: the plain-text records the manager keeps for the operators.
 *
 *  - the statistics service (network 261): one CSV line per request in
 *    "/Morvo/Estatisticas/DadosEstatisticos.YYYYMMDD.csv" ("/morvo/config/ExportaEstatistica.ini"
 *    [Geral] NaoExportaEstatistica, NumeroDiasManutencaoEstatistica, re-read every 60 s);
 *  - the IP-in-use ini files of terminal openings ("/morvo/audit/ips.em.uso.txt",
 *    "/morvo/audit/subrede.em.uso.txt");
 *  - the per-merchant daily log of the IP addresses of codes 1, 0xF1 and 0xF2
 *    ("/Morvo/SalvaIps/<merchant>/TodosIps.YYYYMMDD.csv", tilbex.ini [Geral] SalvaTodosIps);
 *  - event record 84 with the use of the PDV slot table, at most once every 300 s.
 *
 * Values that come from a PDV are written as printable text: in the statistics file a '"' is
 * doubled and a control byte becomes '?'; in the IP files every value passes CopiaImprimivel.
 * A card number in a statistics column is masked as the audit trail masks it (cartoes_texto.h),
 * and the statistics file is readable and writable by the installation's user only (0600; a day's
 * file left wider by a former version is narrowed when it is next written).
 * Lines end in CR LF. The statistics file and the IP log each have a mutex of their own. */
#ifndef TILBEX_ESTATISTICAS_H
#define TILBEX_ESTATISTICAS_H

#include <stddef.h>
#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ESTATISTICA_INI "/morvo/config/ExportaEstatistica.ini"
#define ESTATISTICA_DIRETORIO "/Morvo/Estatisticas"
#define IPS_EM_USO_ARQ "/morvo/audit/ips.em.uso.txt"
#define SUBREDE_EM_USO_ARQ "/morvo/audit/subrede.em.uso.txt"
#define SALVA_IPS_DIRETORIO "/Morvo/SalvaIps"

/* Answer texts of the statistics service. */
#define ESTATISTICA_GRAVADA "Estatisticas Gravadas"
#define ESTATISTICA_DESABILITADA "Estatistica Desabilitada"
#define ESTATISTICA_ERRO "Erro Gravacao Estatisticas"

/* Writes the request's statistics line: 1 written, 0 service disabled, -1 error. */
int GravaEstatistica(const uint8_t *msg, int32_t tamanho);

/* The service of network 261: writes the line and answers result 0 with one 'D' item
 * (ESTATISTICA_GRAVADA, _DESABILITADA or _ERRO). Always 1 (answered). */
int TrataGravacaoEstatisticas(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv);

/* The IP-in-use record of a terminal opening (`ip` in network byte order; the received codes
 * are "" when the manager did not replace them). Write errors are ignored. */
void GravaIpEmUso(const uint8_t *msg, uint32_t ip, const char *empresa_recebida,
                  const char *terminal_recebido);

/* The all-IPs log line of a TCP request of code 1, 0xF1 or 0xF2 by SalvaTodosIps (0 off, else
 * code 1; bit 2 adds 0xF1, bit 4 adds 0xF2). A merchant code that is not a valid path
 * component logs nothing. */
void GravaTodosIps(const uint8_t *msg, uint32_t ip);

/* Event record 84 "pdvAt= %-8d nLivres= %d", at most once every 300 s. */
void GravaEstatisticaPdvs(void);

/* Puts the entries above into ServicosTilbex. */
void InstalaEstatisticas(void);

/* Forgets the dates of the last reads and clean-ups (for tests). */
void ReiniciaEstatisticas(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ESTATISTICAS_H */
