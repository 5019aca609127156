/* carga_safra: the download of a company's parameter tables from the host. Each 1800 request
 * is answered by a 1810 carrying one block of a file (bit 72) and a message number (bit 71: 1
 * the first block of a file, 0 the last block of the transfer); the blocks are written into
 * "config/safra/<company>/<name>.tmp", and when the transfer ends the files are renamed,
 * unpacked and converted into safra.ini, the tables are reloaded and pushed, and the EMV files
 * written. A load starts from the table check of a company without parameter files, from a
 * PDV's request (240/31) or from the host's table-change mark (bit 63). The host names the
 * files: a name or block that breaks the rules ends the load as failed, the old safra.ini and
 * tables kept. Everything here runs under the module mutex. */
#ifndef SAFRA_CARGA_SAFRA_H
#define SAFRA_CARGA_SAFRA_H

#include <stdint.h>

#include "registros_safra.h"

namespace safra {

/* Load states of a company entry. */
#define CARGA_MAIS_BLOCOS 10
#define CARGA_ULTIMO_BLOCO 11
#define CARGA_NEGADA 13
#define CARGA_PEDIDO_ENVIADO 14

/* The internal transaction code of a table download's log record. */
#define SAFRA_CODIGO_CARGA 12

/* Builds, logs and sends one 1800 for the current company; the time-out entry answers the PDV
 * on expiry when aguardaPdv is 1. 1 sent, 0 not (builder or log failure). */
int solicita_carga_tabelas(int aguardaPdv);

/* The starts of a load: the table check of a company without parameter files (status 3), the
 * PDV's forced load of the current company and the host's mark in bit 63 of an answer
 * (contexto: the answer; a load starts when its characters 5-7 read "010" and the company's
 * BloqueiaCargaTabela is -1). */
void IniciaCargaVerificacao(RegEmpresa *empresa);
void CarregaTabelasForcada(void);
void InicializacaoCarga(void *contexto, const char *dados, uint16_t tamanho);

/* Parsers of bits 71 and 72 of a 1810 and its handler (contexto: the answer). */
void TrataNumeroMensagem(void *contexto, const char *dados, uint16_t tamanho);
void captura_dados_tabela(void *contexto, const char *dados, uint16_t tamanho);
void trata_resp_1800(void *contexto);

/* A load reply's header (the request's 30 bytes) with the result of its 2-character code ("00"
 * 0, a code that is not a number 255), and its 'D' item of the text appended at `posicao`: the
 * position after it. */
void MontaCabecalhoRespostaCarga(const char resultado[2], const uint8_t *requisicao,
                                 uint8_t *resposta);
uint32_t AdicionaTextoRespostaCarga(uint8_t *resposta, const char *texto, uint32_t posicao);

/* Load state from the step: 0 gives 11, another 10. */
void DefineEstadoCarga(RegEmpresa *empresa);
/* Ends a complete transfer (state 11): rename, unpack, check, convert into safra.tmp, replace
 * safra.ini, reload, EMV files. 1 success, 0 failure (traced; safra.ini and the tables kept). */
int FinalizaCargaTabelas(RegEmpresa *empresa);
/* Each received "%s.tmp" of the list moved to its name: 1, or 0 on a failed move. */
int RenomeiaArquivosTMP(RegEmpresa *empresa);

}  // namespace safra

#endif
