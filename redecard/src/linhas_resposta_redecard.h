// linhas_resposta_redecard: the answer rows that both host layouts read (their field readers are
// in leresp_handlers_redecard): the notation of the layouts' answer tables
// (respostas_l0601.cpp, respostas_l0503.cpp). A row gives an answered MTI its message handler
// and, bit by bit, the reader of each field; L(bit) is a bit the host sends that nothing reads.
#pragma once

#include <stdint.h>

#include "carga_tabelas_redecard.h"
#include "iso_le.h"
#include "leresp_handlers_redecard.h"
#include "resposta_financeira_redecard.h"
#include "sonda_redecard.h"

namespace redecard {

namespace linhas_resposta {

constexpr IsoParLeitura L(uint8_t bit) { return {bit, nullptr}; }

inline constexpr IsoLinhaLeitura kLinha0430 = {
    "0430", trata_resp_420,
    {L(1), L(3), L(4), L(7), L(11), L(12), L(13), L(32), L(39), L(41), L(42), L(90), L(127)}};

inline constexpr IsoLinhaLeitura kLinha9310 = {
    "9310", trata_resp_9300,
    {L(1), L(3), L(4), L(7), L(11), L(12), L(13), L(32), {39, TrataCampo39Sonda}, L(41), L(42),
     L(90), L(127)}};

inline constexpr IsoLinhaLeitura kLinha0600 = {
    "0600", trata_0600,
    {L(1), L(3), L(4), L(7), L(11), L(12), L(13), L(41), L(42), {125, LeRegBit13}, L(127)}};

inline constexpr IsoLinhaLeitura kLinha9070 = {
    "9070", trata_resp_9060,
    {L(1), L(7), L(11), {12, TrataCampo12}, {13, TrataCampo13}, {15, TrataCampo15},
     {39, TrataCampoCodResposta}, L(41), {42, TrataCampo42}, {62, TrataCampo62ResumoLeitor},
     {127, TrataCampo127}}};

inline constexpr IsoLinhaLeitura kLinha0110 = {
    "0110", trata_resp_100,
    {L(1), L(3), L(4), L(7), L(11), {12, TrataCampo12}, {13, TrataCampo13}, {15, TrataCampo15},
     L(32), {38, TrataCampo38}, {39, TrataCampoCodResposta}, {41, TrataCampo41},
     {42, TrataCampo42}, {48, TrataCampo48Pre}, L(49), L(55), {62, TrataCampo62},
     {127, TrataCampo127}}};

inline constexpr IsoLinhaLeitura kLinha0230 = {
    "0230", trata_resp_200,
    {L(1), L(3), L(4), L(7), L(11), {12, TrataCampo12}, {13, TrataCampo13}, {15, TrataCampo15},
     L(32), {38, TrataCampo38}, {39, TrataCampoCodResposta}, {41, TrataCampo41},
     {42, TrataCampo42}, L(49), {62, TrataCampo62}, {127, TrataCampo127}}};

inline constexpr IsoLinhaLeitura kLinha9610 = {
    "9610", TrataRespBaixaOs,
    {L(1), L(7), L(11), {12, TrataCampo12}, {13, TrataCampo13}, {39, TrataCampoCodResposta},
     L(41), {42, TrataCampo42}, {62, TrataCampo62}, {127, TrataCampo127}}};

inline constexpr IsoLinhaLeitura kLinha0810 = {
    "0810", trata_resp_800,
    {L(1), L(3), L(7), L(11), {39, TrataCampoCodResposta}, L(41), L(42), L(47), L(48), L(70),
     L(123), L(127)}};

inline constexpr IsoLinhaLeitura kLinha9090 = {
    "9090", trata_resp_9080,
    {L(1), L(2), L(3), L(7), L(11), {12, TrataCampo12}, {13, TrataCampo13},
     {39, TrataCampoCodResposta}, L(41), {42, TrataCampo42}, {62, TrataCampo62},
     {127, TrataCampo127}}};

}  // namespace linhas_resposta

}  // namespace redecard
