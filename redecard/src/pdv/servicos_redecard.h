// servicos_redecard: the module's own services of transaction code 240 (the table load, the
// 0800 and 9600 services, statistics, key injection and the two replies answered at once) and
// the private-label operations, with the private-label transaction code by operation type. Each
// follows the parameter builders' contract: 1, or 0 with the refusal text and its code.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

int TrataCargaTabelas(ContextoRedecard *ctx, char *texto, char *codigo);
int PreparaServico105(ContextoRedecard *ctx, char *texto, char *codigo);
int PreparaServicoEstatistica(ContextoRedecard *ctx, char *texto, char *codigo);
int PreparaServico107(ContextoRedecard *ctx, char *texto, char *codigo);
int PreparaInjecaoChaves(ContextoRedecard *ctx, char *texto, char *codigo);
int RespostaCreditoConsumidor(ContextoRedecard *ctx, char *texto, char *codigo);
int RespostaConfiguracaoQ(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamPrivateLabel(ContextoRedecard *ctx, char *texto, char *codigo);

// The private-label kind of an operation type and sub-type into the transaction data (and the
// template code, the type's first code): 1, or 0 with "Tipo Trn Invalido" (type) or "Tipo
// Operacao Invalido" (sub-type) and "S4".
int DefineCodigoTrnPorTipo(ContextoRedecard *ctx, char tipo, char subtipo, char *texto, char *codigo);

}  // namespace redecard
