// respostas_l0503: the answers L0503 reads, found by MTI: 0810, 0210, 0410, 0430, 9310, 0600,
// 9070, 0110, 0230, 9210, 9510, 9610, 9090. It reads no bit 56 in its 0210 and 0410 answers, so
// the packed card number of the transaction stays as sent; 9210 and 9510 answer its bill payments.
#include "layout_l0503.h"
#include "linhas_resposta_redecard.h"

namespace redecard {

namespace {

using namespace linhas_resposta;

// Each row ties an MTI to its handler and to the bits read from that answer, some of them with a
// function of their own. The rows are copied into one table, which is exported with its length for
// the lookup by MTI.
constexpr IsoLinhaLeitura kLinha0210SemBit56 = {
    "0210", trata_resp_200,
    {L(1), L(3), L(4), L(7), L(11), {12, TrataCampo12}, {13, TrataCampo13}, {15, TrataCampo15},
     L(32), {38, TrataCampo38}, {39, TrataCampoCodResposta}, {41, TrataCampo41},
     {42, TrataCampo42}, L(47), {48, PegaRespostaReferida}, L(49), L(55), {62, TrataCampo62},
     {127, TrataCampo127}}};

// Unlike the 0210 row it lists no bit 15, 38, 47, 48, 49 or 55, adds bit 90, and names bit 41
// without TrataCampo41.
constexpr IsoLinhaLeitura kLinha0410SemBit56 = {
    "0410", trata_resp_400,
    {L(1), L(3), L(4), L(7), L(11), {12, TrataCampo12}, {13, TrataCampo13}, L(32),
     {39, TrataCampoCodResposta}, L(41), {42, TrataCampo42}, {62, TrataCampo62},
     {90, TrataCampo90}, {127, TrataCampo127}}};

// Same bits as the 0210 row except 47 and 48, under the handler TrataResp9200.
constexpr IsoLinhaLeitura kLinha9210 = {
    "9210", TrataResp9200,
    {L(1), L(3), L(4), L(7), L(11), {12, TrataCampo12}, {13, TrataCampo13}, {15, TrataCampo15},
     L(32), {38, TrataCampo38}, {39, TrataCampoCodResposta}, {41, TrataCampo41},
     {42, TrataCampo42}, L(49), L(55), {62, TrataCampo62}, {127, TrataCampo127}}};

// Bits 3, 4 and 32 are not listed, and bit 62 goes through TrataCampo62ResumoLeitor instead of
// TrataCampo62.
constexpr IsoLinhaLeitura kLinha9510 = {
    "9510", TrataResp9500,
    {L(1), L(7), L(11), {12, TrataCampo12}, {13, TrataCampo13}, {15, TrataCampo15},
     {39, TrataCampoCodResposta}, L(41), {42, TrataCampo42}, {62, TrataCampo62ResumoLeitor},
     {127, TrataCampo127}}};

constexpr IsoLinhaLeitura kRespostas[] = {
    kLinha0810, kLinha0210SemBit56, kLinha0410SemBit56, kLinha0430, kLinha9310,
    kLinha0600, kLinha9070,         kLinha0110,         kLinha0230, kLinha9210,
    kLinha9510, kLinha9610,         kLinha9090,
};
// Adding or dropping a row stops the build until this number is changed with it.
static_assert(sizeof kRespostas / sizeof *kRespostas == 13);

}  // namespace

const TabelaRespostasHost RESPOSTAS_HOST_L0503 = {
    .linhas = kRespostas,
    .quantidade = sizeof kRespostas / sizeof *kRespostas,
};

}  // namespace redecard
