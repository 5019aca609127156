// respostas_l0601: the answers L0601 reads, found by MTI: 0210, 0410, 0430, 9310, 0600, 9070,
// 0110, 0230, 9610, 0810, 9090. Its 0210 and 0410 read bit 56, the card number the host returns.
#include "layout_l0601.h"
#include "linhas_resposta_redecard.h"

namespace redecard {

namespace {

using namespace linhas_resposta;

// Two answer rows of this layout's own join the shared ones in a table exported with its length. A
// row gives the MTI, the handler and the bits to read; both rows here pass bit 56 to TrataCampo56.
constexpr IsoLinhaLeitura kLinha0210 = {
    "0210", trata_resp_200,
    {L(1), L(3), L(4), L(7), L(11), {12, TrataCampo12}, {13, TrataCampo13}, {15, TrataCampo15},
     L(32), {38, TrataCampo38}, {39, TrataCampoCodResposta}, {41, TrataCampo41},
     {42, TrataCampo42}, L(47), {48, PegaRespostaReferida}, L(49), L(55), {56, TrataCampo56},
     {62, TrataCampo62}, {127, TrataCampo127}}};

constexpr IsoLinhaLeitura kLinha0410 = {
    "0410", trata_resp_400,
    {L(1), L(3), L(4), L(7), L(11), {12, TrataCampo12}, {13, TrataCampo13}, L(32),
     {39, TrataCampoCodResposta}, L(41), {42, TrataCampo42}, {56, TrataCampo56},
     {62, TrataCampo62}, {90, TrataCampo90}, {127, TrataCampo127}}};

constexpr IsoLinhaLeitura kRespostas[] = {
    kLinha0210, kLinha0410, kLinha0430, kLinha9310, kLinha0600, kLinha9070,
    kLinha0110, kLinha0230, kLinha9610, kLinha0810, kLinha9090,
};
// An upper bound only: rows can be added to the present eleven until they exceed
// QUANTIDADE_MTI_PROCURADOS, and then the build stops.
static_assert(sizeof kRespostas / sizeof *kRespostas <= QUANTIDADE_MTI_PROCURADOS);

}  // namespace

// The extern declaration in layout_l0601.h gives this const external linkage; without it the name
// would be private to this source.
const TabelaRespostasHost RESPOSTAS_HOST_L0601 = {
    .linhas = kRespostas,
    .quantidade = sizeof kRespostas / sizeof *kRespostas,
};

}  // namespace redecard
