// carga_tabelas_redecard: the company's parameter tables as the host hands them over in the
// table-load answers (0810): the logon answer that says whether to load, the blocks of table
// entries written into the company's work file (redecard0601.tmp) and folded into its signature,
// and the end of the load that signs the file and puts it in place of redecard0601.ini in one
// rename, so that a load that fails anywhere leaves the file in use as it was.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"
#include "empresas_redecard.h"
#include "layout_redecard.h"

namespace redecard {

// Bit 48 of a table-load answer for the current company. "LG": the table version is taken and,
// when the host (or the load-requested flag) asks for a load and no configured block stops it,
// a new load starts (state 2, ReiniciaCargaTabelas). "IN": sequence and version are taken, the
// entries stored (MontaTabelaCarga), state 4 after the block marked 'F', else 3. 1, or for a
// block the result of MontaTabelaCarga; 0 without a current company. A load the configured
// block stops is audited with the company code ("Carga bloqueada da empresa"); `terminal` is the
// requesting terminal, which the layout may name in that record.
int PegaDadosAdicionais0800(ContextoRedecard *ctx, const char *dados, uint32_t tamanho,
                            const char *terminal);

// Stores the block's entries (table id 2 digits, length 3 digits, data) into the work file
// under [DadosDoEstabelecimento], each folded into the company's signature. 1 when every entry
// was stored; 0, audited, for a short field, a length that runs past the block, an unknown
// table id or an entry whose key was already received in this load ("Ident tabela invalido"),
// a bad index, or a write that failed.
int MontaTabelaCarga(ContextoRedecard *ctx, const char *entradas, uint32_t tamanho);

// Writes [Geral] (counts, date, time, version) into the work file, folded into the signature,
// and rebuilds the company's EMV file from it. 1 when the load holds the terminal, ranges,
// acquirers, AIDs, ICC entries and issuers; 0 ("Tabela incompleta" or the EMV error audited)
// otherwise or when a write failed.
int TrataFimDaCarga(ContextoRedecard *ctx);

// Writes the signature as [Geral] "HT" into the work file and renames it over redecard0601.ini
// in one step. 0; non-zero, the parameter file untouched, when the write or the rename failed.
int InstalaTabelaCarga(ContextoRedecard *ctx);

// The communication driver's echo settings from the current company's terminal record:
// config/confcom.ini [Redecard] "EcoOn" (1 when character 72 is '1', else 0) and
// "TempoMinutosEco" (the number in characters 142-145). 0 when both were written.
int AtualizaEcoDriver(ContextoRedecard *ctx);

}  // namespace redecard

namespace redecard {

constexpr uint8_t CODIGO_INJECAO_CHAVES = 103;
constexpr size_t TAM_ITEM_Q_CHAVES = 70;

// The key values of a key-injection answer's bit 47.
struct DadosInjetor {
  char id20[32 + 1];
  char id21[8 + 1];
  char id22[20 + 1];
};
// Bit 47 of a key-injection answer: sub-fields [id, 3 digits][length, 3 digits][data]; ids 20,
// 21 and 22 must have lengths 32, 8 and 20, other ids are passed over. 1 when the three came;
// 0 for a field of 5 characters or fewer ("Tam bit47 invalido"), a length that runs past the
// field, a wrong length or a missing value.
int PegaDadosInjetor(const char *bit47, uint32_t tamanho, DadosInjetor *saida);

// The table-load answer (0810) of the answered log record: the logon answer and the blocks
// move the company's load on; the last block, accepted, puts the new file in place, reloads
// the company, sets the driver's echo and serves the held requests. A load that will not go on
// keeps the tables in use (FinalizaCarga).
void trata_resp_800(void *area);

}  // namespace redecard
