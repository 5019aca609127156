// titulos_l0503: L0503's receipt titles: its own rows in front of the network's, and its
// reversal codes 26, 27 and 175.
#include "layout_l0503.h"
#include "titulos_redecard.h"

namespace redecard {

namespace {

using Titulo = TituloCupom;
using Parcelas = ParcelasTitulo;

// L0503's own rows, looked at before the network's: its bill payments are codes 64 and 65 (the
// processing code tells debit from cash), codes 71 and 72 have no title (a row without texts),
// and a code 35 reversal of a purchase with withdrawal is titled as any debit reversal.
constexpr Titulo kTitulosL0503[] = {
    {35, 35, "200000", 0, Parcelas::Qualquer, "ESTORNO VENDA DEBITO", "ESTORNO DEBITO "},
    {64, 64, "002800", 0, Parcelas::Qualquer, "PAGAMENTO DE CONTA DEBITO", "PAGAM. DEBITO"},
    {64, 64, nullptr, 0, Parcelas::Qualquer, "PAGAMENTO DE CONTA EM DINHEIRO", "PAGAM. DINHEIRO"},
    {65, 65, nullptr, 0, Parcelas::Qualquer, "ESTORNO DE PAGAMENTO DE CONTA", "ESTORNO PAGAM."},
    {71, 72, nullptr, 0, Parcelas::Qualquer, nullptr, nullptr},
};

constexpr uint8_t kEstornosL0503[] = {26, 27, 175};

}  // namespace

const TabelaTitulosCupom TITULOS_CUPOM_L0503 = {
    .titulos = kTitulosL0503,
    .quantidadeTitulos = sizeof kTitulosL0503 / sizeof *kTitulosL0503,
    .seguinte = &TITULOS_CUPOM_REDECARD,
    .codigosEstorno = kEstornosL0503,
    .quantidadeEstornos = sizeof kEstornosL0503,
};

}  // namespace redecard
