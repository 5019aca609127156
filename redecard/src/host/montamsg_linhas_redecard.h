// The host layout's field descriptors and the field builders of the request and confirmation rows,
// shared by the two layouts' tables (requisicoes_l0601.cpp, requisicoes_l0503.cpp) and the
// writers (montamsg_redecard.cpp).
// Internal to those units: the macros are the rows' notation, bit and variant letter.
#pragma once

#include "iso_monta.h"
#include "bit48_frota_redecard.h"
#include "montamsg_campos_redecard.h"
#include "montamsg_offline_redecard.h"

namespace redecard::linhas {

/* Bit 65 is a single bit: a binary field of no byte, so any value is refused as too long. */
inline constexpr IsoFormato kUmBit{0, ISO_CLASSE_B, ISO_COD_HEX, 0, ISO_CONTA_CARACTERES,
                            ISO_PREENCHE_ZERO_ESQUERDA};

/* The descriptors of the host layout: length kind, data type, maximum (bits for binary). */
inline constexpr IsoFaixa kFaixas[] = {
    {1, 1, IsoDescritor1993(1, 1, 64)},      {2, 2, IsoDescritor1993(2, 4, 24)},
    {3, 3, IsoDescritor1993(1, 2, 6)},       {4, 6, IsoDescritor1993(1, 2, 12)},
    {7, 7, IsoDescritor1993(6, 2, 10)},      {8, 10, IsoDescritor1993(1, 2, 8)},
    {11, 11, IsoDescritor1993(1, 2, 6)},     {12, 12, IsoDescritor1993(5, 2, 6)},
    {13, 13, IsoDescritor1993(4, 2, 4)},     {14, 14, IsoDescritor1993(7, 2, 4)},
    {15, 17, IsoDescritor1993(4, 2, 4)},     {18, 18, IsoDescritor1993(1, 2, 4)},
    {19, 24, IsoDescritor1993(1, 2, 3)},     {25, 26, IsoDescritor1993(1, 2, 2)},
    {27, 27, IsoDescritor1993(1, 2, 1)},     {28, 31, IsoDescritor1993(1, 4, 9)},
    {32, 33, IsoDescritor1993(2, 2, 11)},    {34, 34, IsoDescritor1993(2, 5, 28)},
    {35, 35, IsoDescritor1993(2, 6, 37)},    {36, 36, IsoDescritor1993(3, 6, 104)},
    {37, 37, IsoDescritor1993(1, 4, 12)},    {38, 38, IsoDescritor1993(1, 4, 6)},
    {39, 39, IsoDescritor1993(1, 4, 2)},     {40, 40, IsoDescritor1993(1, 4, 3)},
    {41, 41, IsoDescritor1993(1, 5, 8)},     {42, 42, IsoDescritor1993(1, 5, 15)},
    {43, 43, IsoDescritor1993(1, 5, 40)},    {44, 44, IsoDescritor1993(2, 5, 25)},
    {45, 45, IsoDescritor1993(2, 5, 84)},    {46, 48, IsoDescritor1993(3, 5, 999)},
    {49, 51, IsoDescritor1993(1, 2, 3)},     {52, 52, IsoDescritor1993(1, 1, 64)},
    {53, 53, IsoDescritor1993(1, 2, 16)},    {54, 54, IsoDescritor1993(2, 5, 120)},
    {55, 60, IsoDescritor1993(3, 5, 999)},   {61, 61, IsoDescritor1993(3, 4, 999)},
    {62, 63, IsoDescritor1993(3, 5, 999)},   {64, 64, IsoDescritor1993(1, 1, 64)},
    {65, 65, kUmBit},                        {66, 66, IsoDescritor1993(1, 2, 1)},
    {67, 67, IsoDescritor1993(1, 2, 2)},     {68, 70, IsoDescritor1993(1, 2, 3)},
    {71, 72, IsoDescritor1993(1, 2, 4)},     {73, 73, IsoDescritor1993(1, 2, 6)},
    {74, 81, IsoDescritor1993(1, 2, 10)},    {82, 85, IsoDescritor1993(1, 2, 12)},
    {86, 89, IsoDescritor1993(1, 2, 16)},    {90, 90, IsoDescritor1993(1, 2, 42)},
    {91, 91, IsoDescritor1993(1, 4, 1)},     {92, 92, IsoDescritor1993(1, 4, 2)},
    {93, 93, IsoDescritor1993(1, 4, 5)},     {94, 94, IsoDescritor1993(1, 4, 7)},
    {95, 95, IsoDescritor1993(1, 4, 42)},    {96, 96, IsoDescritor1993(1, 1, 64)},
    {97, 97, IsoDescritor1993(1, 4, 17)},    {98, 98, IsoDescritor1993(1, 5, 25)},
    {99, 100, IsoDescritor1993(2, 2, 11)},   {101, 101, IsoDescritor1993(2, 5, 17)},
    {102, 103, IsoDescritor1993(2, 5, 28)},  {104, 104, IsoDescritor1993(3, 5, 100)},
    {105, 127, IsoDescritor1993(3, 5, 999)}, {128, 128, IsoDescritor1993(1, 1, 64)},
};
// Expanded from the ranges during compilation. A range gives one descriptor to all its bits: {46,
// 48, ...} means that bits 46, 47 and 48 share the maximum of 999, so giving one of them another
// format means splitting the range.
inline constexpr IsoLayout kLayout = IsoMontaLayout(kFaixas);
// An edit of kFaixas that IsoLayoutCompleto rejects stops the compilation instead of reaching a
// message. The ranges above run from 1 to 128 without a gap or an overlap; keep them so when
// splitting one.
static_assert(IsoLayoutCompleto(kLayout));

/* A field and its builder (Monta<name>); S: the builder takes the next request string. */
#define F(bit, nome) IsoPar{bit, Monta##nome}
// Like F, this pastes the function's own name into the row, so the builder is bound at compile
// time: a name without a declared Monta function does not compile, and binding a tag in the
// registry does not change a row written this way. The trailing 1 is the flag that F leaves out.
#define S(bit, nome) IsoPar{bit, Monta##nome, 1}
// Bit 1 has no value builder: in ISO 8583 it stands for the second bitmap, which follows from the
// presence of bits 65 to 128 and not from transaction data.
#define B1 IsoPar{1, nullptr}

/* The fields as the host layout's table writes them: bit and variant letter. */
#define b2a F(2, Bit2Digitado)
// A letter tells variants apart within one bit only. Here b2a is the Digitado variant and b2b the
// plain one, while for bit 3 the plain one is b3a, so do not carry a letter's meaning from one bit
// to another.
#define b2b F(2, Bit2)
#define b3a F(3, Bit3)
#define b3b F(3, Bit3Requisicao)
#define b3c F(3, Bit3Desfazimento)
#define b3d F(3, Bit3Advice)
#define b4a F(4, Bit4)
#define b4b F(4, Bit4Saque)
#define b4c F(4, Bit4Desfazimento)
#define b4d F(4, Bit4Zero)
#define b4e F(4, Bit4Consulta)
#define b4f F(4, Bit4Advice)
#define b7a F(7, Bit7)
#define b7b F(7, Bit7Posicao)
#define b7c F(7, Bit7Desfazimento)
// Joins bits 13 and 12 of the probe when the probed record is a service account transaction; in
// the other cases its builder falls back on the one behind b7a.
#define b7d F(7, Bit7Sonda)
#define b11a F(11, Bit11)
#define b11b F(11, Bit11Desfazimento)
// Copies the probe's own field into the answer and drops it when the probe did not bring it. b12c,
// b13c, b42e, b125 and b127a work the same way through the same helper.
#define b11c F(11, Bit11Sonda)
#define b12a F(12, Bit12)
#define b12b F(12, Bit12Desfazimento)
#define b12c F(12, Bit12Sonda)
#define b13a F(13, Bit13)
#define b13b F(13, Bit13Desfazimento)
#define b13c F(13, Bit13Sonda)
#define b14a F(14, Bit14)
#define b14b F(14, Bit14TrnOrigem)
#define b14c F(14, Bit14Digitado)
#define b14d F(14, Bit14Desfazimento)
#define b14e F(14, Bit14Estorno)
#define b14f F(14, Bit14PreAutorizacao)
#define b14g F(14, Bit14Cancelamento)
#define b15a F(15, Bit15)
#define b15b F(15, Bit15Cdc)
#define b22a F(22, Bit22)
#define b22b F(22, Bit22TrnOrigem)
#define b22c F(22, Bit22Digitado)
#define b22d F(22, Bit22Desfazimento)
#define b22e F(22, Bit22PrivateLabel)
#define b22f F(22, Bit22Avs)
#define b23a F(23, Bit23)
#define b32a F(32, Bit32)
#define b32b F(32, Bit32Desfazimento)
#define b32c F(32, Bit32PrivateLabel)
#define b35a F(35, Bit35Trilha2)
#define b35b F(35, Bit35Condicional)
#define b35c F(35, Bit35Advice)
// The letters have gaps: this list has no b35d, b47f or b48n. Take the name from here and do not
// work it out by counting variants.
#define b35e F(35, Bit35Digitado)
#define b38 F(38, Bit38Advice)
#define b39a F(39, Bit39)
#define b39b F(39, Bit39Desfazimento)
// Expands to MontaCodRespostaSonda, whose name lacks the usual Bit39 prefix. It derives the code
// from the probed log record's response and state, not from the probe's fields.
#define b39c F(39, CodRespostaSonda)
// Yields "99" or "00" from the advice mark in the data of the message being built. The offline
// resend has a separate builder, MontaOffline39, which decides from the stored log record.
#define b39d F(39, Bit39Advice)
#define b41a F(41, Bit41)
#define b41b F(41, Bit41Desfazimento)
#define b42a F(42, Bit42)
#define b42b F(42, Bit42Alternativo)
#define b42c F(42, Bit42TrnOrigem)
#define b42d F(42, Bit42Desfazimento)
#define b42e F(42, Bit42Sonda)
#define b45 F(45, Bit45Trilha1)
#define b47a F(47, Bit47)
#define b47b F(47, Bit47Desfazimento)
#define b47c F(47, Bit47Desfazimento9300)
// Another name without the bit number: this pastes to MontaTagAdicionaisSonda, so a search for
// MontaBit47 does not find it.
#define b47d F(47, TagAdicionaisSonda)
#define b47e F(47, Bit47Advice)
#define b47g F(47, Bit47Carga)
// Names Bit48DebitoFrota, while the tag list of the registry has Bit48Debito. A change meant for
// rows that use b48a belongs in the function named here.
#define b48a F(48, Bit48DebitoFrota)
#define b48b F(48, Bit48Credito)
#define b48c F(48, Bit48Estorno)
#define b48d F(48, Bit48PreAutorizacao)
#define b48e F(48, Bit48PrivateLabel)
#define b48f F(48, Bit48Conta)
#define b48g F(48, Bit48Abertura)
#define b48h F(48, Bit48Inicializacao)
#define b48i F(48, Bit48Status)
#define b48j F(48, Bit48Desfazimento)
#define b48k F(48, Bit48ConfPreAutorizacao)
#define b48l F(48, Bit48Avs)
#define b48m F(48, Bit48Advice)
#define b48o F(48, Bit48Servico)
#define b49a F(49, Bit49)
#define b49b F(49, Bit49Desfazimento)
#define b52a F(52, Bit52)
#define b52b F(52, Bit52Debito)
#define b52c F(52, Bit52Senha)
#define b52d F(52, Bit52Digitado)
#define b54a F(54, Bit54Saque)
#define b54b F(54, Bit54Estorno)
#define b54c F(54, Bit54Desfazimento)
#define b55a F(55, Bit55Chip)
#define b55b F(55, Bit55Advice)
#define b56a F(56, Bit56)
#define b56b F(56, Bit56Estorno)
#define b56c F(56, Bit56Desfazimento)
#define b56d F(56, Bit56Sonda)
// Its builder writes the same constant, "2010000", as the offline resend's bit 60.
#define b60 F(60, Bit60Advice)
#define b61a F(61, Bit61)
#define b61b F(61, Bit61Desfazimento)
#define b62a F(62, Bit62PrivateLabel)
#define b62b F(62, Bit62Desfazimento)
#define b62c F(62, Bit62Estorno)
#define b63a F(63, Bit63)
#define b63b F(63, Bit63Ip)
#define b67a F(67, Bit67)
#define b67b F(67, Bit67Cdc)
#define b70a F(70, Bit70)
#define b70b F(70, Bit70Zero)
#define b90a F(90, Bit90)
#define b90b F(90, Bit90Desfazimento)
#define b90c F(90, Bit90PreAutorizacao)
#define b90d F(90, Bit90Cancelamento)
#define b90e F(90, Bit90PrivateLabel)
#define b123 F(123, Bit123)
#define b124a F(124, Bit124)
// The same function as b124a; only the flag differs. Choose this form when the row has a request
// string for the field, because the builder finds it in m->argumento.
#define b124aS S(124, Bit124)
#define b124b F(124, Bit124Pinpad)
#define b124c F(124, Bit124Desfazimento)
#define b125 F(125, Bit125Sonda)
#define b127a F(127, Bit127Sonda)
#define b127b F(127, Bit127Zeros)
#define b127c F(127, Bit127Offline)
// These three continue the b48 letters after b48o. They expand like the rest, and their place in
// this list has no effect on a row.
#define b48p F(48, Bit48PagamentoDebito)
#define b48q F(48, Bit48PagamentoDinheiro)
#define b48r F(48, Bit48EstornoPagamento)

// The confirmation fields have one builder per bit, so the c names need no variant letter. Macros
// ignore the namespace: after this header, tokens such as F, S, B1 and c4 are replaced everywhere
// in the unit, so include it last and only in units that hold or read rows.
#define c3 F(3, Bit3Confirmacao)
#define c4 F(4, Bit4Confirmacao)
#define c7 F(7, Bit7Confirmacao)
#define c11 F(11, Bit11Confirmacao)
#define c15 F(15, Bit15Confirmacao)
#define c22 F(22, Bit22Confirmacao)
#define c32 F(32, Bit32Confirmacao)
#define c39 F(39, Bit39Confirmacao)
#define c41 F(41, Bit41Confirmacao)
#define c42 F(42, Bit42Confirmacao)
#define c47 F(47, Bit47Confirmacao)
#define c56 F(56, Bit56Confirmacao)
#define c62 F(62, Bit62Confirmacao)
#define c127 F(127, Bit127Confirmacao)
#define c124 F(124, Bit124Confirmacao)

}  // namespace redecard::linhas
