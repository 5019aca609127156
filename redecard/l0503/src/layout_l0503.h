// layout_l0503: the data of Redecard's host layout L0503 that its descriptor (LAYOUT_L0503,
// layout_l0503.cpp) names: the request and confirmation rows (requisicoes_l0503.cpp), the
// answer rows (respostas_l0503.cpp), the fixed PDV display texts (textos_l0503.cpp) and the
// receipt titles in front of the network's (titulos_l0503.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "descritor_layout_redecard.h"
#include "montamsg_redecard.h"

namespace redecard {

// Request and confirmation rows.
constexpr size_t QUANTIDADE_TEMPLATES_L0503 = 36;
constexpr size_t QUANTIDADE_CONFIRMACOES_L0503 = 6;
extern const TabelasMsgRedecard TABELAS_MSG_L0503;

// The answers read: 0810, 0210, 0410, 0430, 9310, 0600, 9070, 0110, 0230, 9210, 9510, 9610,
// 9090.
extern const TabelaRespostasHost RESPOSTAS_HOST_L0503;

// The fixed PDV display texts, in the layout's order.
constexpr uint32_t QUANTIDADE_TEXTOS_PDV_L0503 = 59;
extern const char *const TEXTOS_PDV_L0503[QUANTIDADE_TEXTOS_PDV_L0503];

// Receipt titles and reversal codes.
extern const TabelaTitulosCupom TITULOS_CUPOM_L0503;

}  // namespace redecard
