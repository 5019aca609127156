// tabenvio_redecard: the company's EMV send table (the results still to reach the host) in
// memory and in its file log/controles/<company>/tabtxemv.005, and the data-key table entries
// of the company's parameter file.
//
// The file holds the 16-byte entries as they are in memory, from offset 0; an entry whose
// first byte is 0 ends the used part. It is rewritten from offset 0 with every slot the table
// has ever used, so a shrinking table leaves no old entry behind and the file never shortens.
#pragma once

#include <stdint.h>

#include "areas_redecard.h"

namespace redecard {

constexpr uint8_t ENVIO_EMV_AGUARDANDO = 1;
constexpr uint8_t ENVIO_EMV_ENVIADO = 2;
constexpr uint32_t TAM_CHAVE_ENVIO_EMV = 14;  // date, NSU, record number
constexpr uint32_t PASSO_TAB_ENVIO_EMV = 100;

// Loads the company's table file: a heap buffer (QD_MemFree) of `capacidade` records, with
// *usados the records before the first empty one, *capacidade (records / 100) x 100 + 100 and
// *registros the records in the file; null with the counts 0 when the file is missing, is not
// a whole number of records or cannot be read.
uint8_t *CarregaTabEnvioEmv(const char *empresa, uint32_t tamanhoRegistro, uint32_t *usados,
                            uint32_t *capacidade, uint32_t *registros);
// Writes `bytes` bytes of the table at offset 0 of the company's file (created when missing):
// 1 written, 0 not (0 bytes also count as a failure).
int GravaTabEnvioEmv(const char *empresa, const void *tabela, uint32_t bytes);

// The company's table loaded into its record (EmpresaRedecard): entries, count, capacity and
// the largest count ever used (the records in the file). Whether a table was loaded.
int CarregaTabEnvioEmpresa(EmpresaRedecard *empresa);
// Writes the company's table to its file, every slot ever used: 1 or 0.
int GravaTabEnvioEmpresa(EmpresaRedecard *empresa);
// Frees the company's table.
void LiberaTabEnvioEmv(EmpresaRedecard *empresa);

// Appends a waiting entry (date MMDD, NSU of 6, control record number), growing the table by
// 100 entries when it is full; without memory the entry is dropped with an error line. The
// caller then writes the table to its file.
void IncluiTabelaEnvioEmvFinish(EmpresaRedecard *empresa, const char *mmdd, const char *nsu,
                                uint32_t registro);
// Removes the first entry with the 14-byte key, shifting the later ones forward: 1 removed,
// 0 not found (also for an empty key or table).
int RetiraTabelaEnvioEmv(EmpresaRedecard *empresa, const char *chave);
// 1 and *indice of the first entry with the key, else 0.
int ProcuraTabelaEnvioEmv(const EmpresaRedecard *empresa, const char *chave, uint32_t *indice);
// Entries sent with a transaction whose answer never came wait again.
void ReativaTabelaEnvioEmv(EmpresaRedecard *empresa);

// The data keys of the company's parameter file ([DadosDoEstabelecimento] "Tabela_%02d", 1 to
// [Geral] NumeroTabCripto): a 68-byte area, zeroed first, with the last 32-digit key of an
// entry flagged A (index at 3-4, key at 6-37) and the last 16-digit key of an entry flagged B
// (index at 39-40, key at 42-57).
constexpr uint32_t TAM_AREA_CRIPTO = 68;
void LeTabelasCripto(uint8_t area[TAM_AREA_CRIPTO], const char *arquivoParametros);

}  // namespace redecard
