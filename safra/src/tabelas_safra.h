/* tabelas_safra: a company's Safra parameter tables on disk and in its entry. The download
 * leaves prm_bas.txt, prm_iin.txt and prm_emv.txt and the table file safra.ini in
 * "config/safra/<company>/"; this unit checks those files, reads the merchant block of
 * prm_bas.txt, loads the tables of safra.ini into the company entry, writes its BIN ranges to
 * the products database and pushes them to the PDV interface manager. */
#ifndef SAFRA_TABELAS_SAFRA_H
#define SAFRA_TABELAS_SAFRA_H

#include <stddef.h>
#include <stdint.h>

#include "registros_safra.h"

namespace safra {

/* Reads the prm_bas.txt text (tamanho bytes, need not be terminated) into the 478-character
 * merchant block (zeroed first); each value is cut to its slot. */
void LeValoresPrmBas(const char *texto, size_t tamanho, char bloco[SAFRA_TAM_BLOCO_ESTAB]);

/* The path of a file of the company's directory "config/safra/<company>/" under the product
 * root: 1, or 0 for a company code that may not reach a path. */
int CaminhoArquivoSafra(char *saida, size_t tamanho, const char *empresa, const char *nome);
/* 1 when the three parameter files exist; else "Arquivo ausente. %s" and 0. */
int ConsisteArquivos(const RegEmpresa *empresa);
/* The merchant block and table version from prm_bas.txt: 1, or 0 (file missing or unread). */
int ProcessaArq_Prm_BAS(RegEmpresa *empresa);

/* One table of safra.ini: count from [geral] `chaveNumero`, records `chaveRegistro` 1..count
 * from [DadosDoEstabelecimento], each cut to `largura`. 0 and the table (empty when the count
 * is 0), or 12 without memory. */
int LeTabelaSafra(const char *empresa, const char *chaveNumero, const char *chaveRegistro,
                  uint16_t largura, TabelaSafra *tabela);
void LiberaTabelaSafra(TabelaSafra *tabela);
/* The record i of a table (NUL-terminated), or null. */
const char *RegistroTabelaSafra(const TabelaSafra *tabela, uint16_t i);
/* Frees every table of the entry. */
void LiberaTabelasEmpresa(RegEmpresa *empresa);

/* Loads the company's tables from safra.ini, rewrites its BIN ranges in the products database
 * and pushes them to the PDV interface manager: 1, or 0 with the last-error text set. */
int CarregaTabelasSafra(RegEmpresa *empresa);
/* Creates the company directory, deletes a leftover safra.tmp, then CarregaTabelasSafra. */
int RecarregaTabelasSafra(RegEmpresa *empresa);
/* Room of the BIN push: a queue message holds at most 16384 bytes. */
#define SAFRA_TAM_BINS_PDV 16000

/* The BIN push of the company's ranges (nothing without ranges). */
void EnviaTabelaBinsPdv(const TabelaSafra *ranges, const char *empresa);
/* Builds the BIN push into msg (room bytes): its length, 0 when there are no ranges. */
uint32_t MontaTabelaBinsPdv(uint8_t *msg, uint32_t room, const TabelaSafra *ranges,
                            const char *empresa);
int ExisteTabelaRanges(const RegEmpresa *empresa);
/* The text of the last table-load failure. */
const char *UltimoErroSafra(void);

}  // namespace safra

#endif
