// layout_l0601: the data of Redecard's host layout L0601 that its descriptor (LAYOUT_L0601,
// layout_l0601.cpp) names: the request and confirmation rows (requisicoes_l0601.cpp), the
// answer rows (respostas_l0601.cpp) and the fixed PDV display texts (textos_l0601.cpp). The
// receipt titles are the network's own (titulos_redecard.h), which L0601 uses as they are.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "descritor_layout_redecard.h"
#include "montamsg_redecard.h"

namespace redecard {

// Request and confirmation rows.
constexpr size_t QUANTIDADE_TEMPLATES = 35;
constexpr size_t QUANTIDADE_CONFIRMACOES = 5;
extern const TabelasMsgRedecard TABELAS_MSG_L0601;

// The look-ups of montamsg_redecard.h on L0601's tables.
int ProcuraTemplate(int porMti, const void *chave, size_t *indice);
const IsoLinha *TemplateMsgHost(size_t indice);
const char *ProcessamentoPadraoTemplate(size_t indice);
const char *MtiConfirmacao(uint8_t codigoTrn);
int ProcuraConfirmacao(const char *mti, size_t *indice);
const IsoLinha *TemplateConfirmacao(size_t indice);

// The answers read: 0210, 0410, 0430, 9310, 0600, 9070, 0110, 0230, 9610, 0810, 9090.
extern const TabelaRespostasHost RESPOSTAS_HOST_L0601;

// The fixed PDV display texts, in the layout's order.
constexpr uint32_t QUANTIDADE_TEXTOS_PDV_L0601 = 61;
extern const char *const TEXTOS_PDV_L0601[QUANTIDADE_TEXTOS_PDV_L0601];

}  // namespace redecard
