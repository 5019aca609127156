#include "montamsg_redecard.h"

#include <stdio.h>
#include <string.h>

#include "qd_byteorder.h"
#include "auxtexto.h"
#include "campospdv.h"
#include "consolebasico.h"
#include "intercom.h"
#include "regioes_mascara.h"
#include "trace_redecard.h"
#include "tracebasico.h"

namespace redecard {

namespace {

constexpr char kFonte[] = "montamsg";
constexpr uint32_t kCabecalhoPdv = 30;
constexpr uint32_t kMti = 4;

/* Bit 65 is a single bit: a binary field of no byte, so any value is refused as too long. */
constexpr IsoFormato kUmBit{0, ISO_CLASSE_B, ISO_COD_HEX, 0, ISO_CONTA_CARACTERES,
                            ISO_PREENCHE_ZERO_ESQUERDA};

/* The descriptors of the host layout: length kind, data type, maximum (bits for binary). */
constexpr IsoFaixa kFaixas[] = {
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
constexpr IsoLayout kLayout = IsoMontaLayout(kFaixas);
static_assert(IsoLayoutCompleto(kLayout));

/* A field and its builder's tag; S: the builder takes the next request string. */
#define F(bit, tag) IsoPar{bit, DespachaConstrutor<Construtor::tag>}
#define S(bit, tag) IsoPar{bit, DespachaConstrutor<Construtor::tag>, 1}
#define B1 IsoPar{1, nullptr}

/* The fields as the host layout's table writes them: bit and variant letter. */
#define b2a F(2, Bit2Digitado)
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
#define b7d F(7, Bit7Sonda)
#define b11a F(11, Bit11)
#define b11b F(11, Bit11Desfazimento)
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
#define b35e F(35, Bit35Digitado)
#define b38 F(38, Bit38Advice)
#define b39a F(39, Bit39)
#define b39b F(39, Bit39Desfazimento)
#define b39c F(39, CodRespostaSonda)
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
#define b47d F(47, TagAdicionaisSonda)
#define b47e F(47, Bit47Advice)
#define b47g F(47, Bit47Carga)
#define b48a F(48, Bit48Debito)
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
#define b124aS S(124, Bit124)
#define b124b F(124, Bit124Pinpad)
#define b124c F(124, Bit124Desfazimento)
#define b125 F(125, Bit125Sonda)
#define b127a F(127, Bit127Sonda)
#define b127b F(127, Bit127Zeros)
#define b127c F(127, Bit127Offline)

/* The request rows in lookup order (the first match wins). */
constexpr IsoLinha kTemplates[] = {
    /* 1 */ {12, "0800", {B1, b7a, b11a, b42a, b48g, b70a, b123}},
    /* 2 */ {105, "0800", {B1, b3a, b7a, b11a, b42a, b63b, b70b}},
    /* 3 */ {106, "0800", {B1, b3a, b7a, b11a, b41a, b42b, b48h, b123, b124b}},
    /* 4 */ {107, "9600", {B1, b7a, b11a, b41a, b42b, b47a, b48i, b123, b124b}},
    /* 5 */ {48, "0200", {B1, b3a, b4a, b7b, b11a, b12a, b13a, b14a, b22a, b23a, b32a, b35a, b41a,
                          b42b, b45, b47a, b48b, b49a, b52c, b55a, b61a, b63a, b123, b124aS}},
    /* 6 */ {50, "0200", {B1, b2b, b3a, b4a, b7b, b11a, b12a, b13a, b14c, b22a, b23a, b32a, b41a,
                          b42b, b47a, b48b, b49a, b52c, b55a, b61a, b123, b124aS}},
    /* 7 */ {56, "0200", {B1, b2a, b3b, b4a, b7b, b11a, b12a, b13a, b14a, b22c, b23a, b32a, b35b,
                          b41a, b42b, b45, b47a, b48b, b49a, b52d, b55a, b56a, b61a, b63a, b67a,
                          b123, b124aS}},
    /* 8 */ {32, "0200", {B1, b3b, b4b, b7b, b11a, b12a, b13a, b14a, b22a, b23a, b32a, b35a, b41a,
                          b42a, b45, b47a, b48a, b49a, b52b, b54a, b55a, b56a, b61a, b63a, b123,
                          b124aS}},
    /* 9 */ {34, "0200", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b15a, b22a, b23a, b32a, b35a,
                          b41a, b42a, b45, b47a, b48a, b49a, b52b, b55a, b61a, b63a, b123,
                          b124aS}},
    /* 10 */ {40, "0200", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b15b, b22a, b32a, b35a,
                           b41a, b42a, b45, b47a, b48a, b49a, b52b, b61a, b63a, b67b, b123,
                           b124aS}},
    /* 11 */ {36, "0200", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b22a, b23a, b32a, b35a,
                           b41a, b42a, b45, b47a, b48a, b49a, b52b, b55a, b61a, b63a, b67a, b123,
                           b124aS}},
    /* 12 */ {35, "0400", {B1, b3b, b4b, b7b, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42a, b47a, b48c, b49a, b54b, b56b, b61a, b90a, b123, b124aS}},
    /* 13 */ {54, "0400", {B1, b3a, b4a, b7b, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42c, b47a, b48c, b49a, b56b, b61a, b90a, b123, b124aS}},
    /* 14 */ {55, "0400", {B1, b3a, b4a, b7b, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42c, b47a, b48c, b49a, b56b, b61a, b90a, b123, b124aS}},
    /* 15 */ {0, "0420", {B1, b3c, b4c, b7c, b11b, b12b, b13b, b14d, b22d, b32b, b39b, b41b,
                          b42d, b47b, b48j, b49b, b54c, b56c, b61b, b62b, b90b, b123, b124c}},
    /* 16 */ {0, "9300", {B1, b3c, b4c, b7a, b11b, b12b, b13b, b22d, b32b, b39b, b41b, b42d,
                          b47c, b49b, b61b, b90b, b123, b124c}},
    /* 17 */ {0, "0610", {B1, b7d, b11c, b12c, b13c, b39c, b42e, b47d, b56d, b123, b125,
                          b127a}},
    /* 18 */ {99, "9060", {B1, b7a, b11a, b41a, b42a, b61a, b123, b124aS}},
    /* 19 */ {58, "0400", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42c, b49a, b61a, b90d, b123, b124aS, b127b}},
    /* 20 */ {39, "0100", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b15b, b22a, b32a, b35a, b41a,
                           b42a, b45, b47a, b48a, b49a, b52b, b61a, b63a, b67b, b123, b124aS}},
    /* 21 */ {18, "0100", {B1, b2a, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b22c, b23a, b32a,
                           b35b, b41a, b42a, b45, b47a, b48b, b49a, b52a, b55a, b61a, b63a, b67a,
                           b123, b124aS}},
    /* 22 */ {26, "0400", {B1, b2b, b3a, b4a, b7a, b11a, b12a, b13a, b14e, b22c, b32a, b39a,
                           b41a, b42a, b47a, b48d, b49a, b52a, b61a, b90c, b123, b124aS}},
    /* 23 */ {25, "0220", {B1, b2a, b3a, b4a, b7a, b11a, b12a, b13a, b14f, b22c, b23a, b32a,
                           b35b, b41a, b42a, b45, b47a, b48k, b49a, b52a, b55a, b61a, b63a, b67a,
                           b123, b124aS}},
    /* 24 */ {27, "0400", {B1, b2b, b3a, b4a, b7a, b11a, b12a, b13a, b14g, b22b, b32a, b39a,
                           b41a, b42a, b47a, b48d, b49a, b52a, b61a, b90c, b123, b124aS}},
    /* 25 */ {160, "0200", {B1, b2a, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b22e, b32c, b35b,
                            b41a, b42a, b45, b47a, b48e, b49a, b52a, b61a, b62a, b63a, b123,
                            b124aS}},
    /* 26 */ {175, "0400", {B1, b3b, b4a, b7a, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                            b42a, b47a, b49a, b61a, b62c, b90e, b123, b124aS}},
    /* 27 */ {170, "0100", {B1, b2a, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b22e, b32c, b35b,
                            b41a, b42a, b45, b47a, b48e, b49a, b52a, b61a, b62a, b63a, b123,
                            b124aS}},
    /* 28 */ {22, "0100", {B1, b2b, b3a, b4d, b7a, b11a, b12a, b13a, b14c, b22f, b32a, b41a,
                           b42a, b47a, b48l, b49a, b61a, b123, b124aS}},
    /* 29 */ {76, "0100", {b3b, b4e, b7b, b11a, b12a, b13a, b41a, b42a, b48f, b56a}},
    /* 30 */ {193, "0200", {B1, b3b, b4a, b7b, b11a, b12a, b13a, b41a, b42a, b47a, b48f, b49a,
                            b56a, b123, b124aS}},
    /* 31 */ {194, "0400", {B1, b3b, b4b, b7b, b11a, b12a, b13a, b39a, b41a, b42a, b47a, b48c,
                            b49a, b56b, b90a, b123, b124aS}},
    /* 32 */ {130, "0220", {B1, b3d, b4f, b7a, b11a, b12a, b13a, b14a, b22a, b23a, b32a, b35c,
                            b38, b39d, b41a, b42a, b47e, b48m, b49a, b55b, b60, b61a, b67a, b123,
                            b124aS}},
    /* 33 */ {131, "0220", {B1, F(3, Offline3), F(4, Offline4), F(7, Offline7),
                            F(11, Offline11), F(12, Offline12), F(13, Offline13),
                            F(14, Offline14), F(22, Offline22), F(23, Offline23),
                            F(32, Offline32), F(35, Offline35), F(38, Offline11),
                            F(39, Offline39), F(41, Offline41), F(42, Offline42),
                            F(47, Offline47), F(48, Offline48), F(49, Offline49),
                            F(55, Offline55), F(60, Offline60), F(61, Offline61),
                            F(67, Offline67), b123, F(124, Offline124), b127c}},
    /* 34 */ {103, "0800", {B1, b3a, b11a, b41a, b42b, b47g, b123, b124a}},
    /* 35 */ {109, "9080", {B1, b3b, b4d, b7a, b11a, b12a, b13a, b14c, b15a, b22a, b32a, b35e,
                            b41a, b42a, b47a, b48o, b49a, b52a, b55a, b61a, b63a, b123, b124aS}},
};
static_assert(sizeof kTemplates / sizeof *kTemplates == QUANTIDADE_TEMPLATES);
static_assert(IsoLinhasValidas(kTemplates, kLayout));

/* Beside the rows, in their order. */
constexpr const char *kProcessamentoPadrao[] = {
    "",       "990000", "910000", "",       "003000", "003000", "003800", "002000", "002900",
    "173000", "002000", "200020", "200030", "200030", "",       "",       "",       "",
    "200030", "383000", "003000", "003000", "003000", "003000", "009000", "019000", "399000",
    "393000", "933910", "933910", "933910", "000000", "000000", "940000", "",
};
static_assert(sizeof kProcessamentoPadrao / sizeof *kProcessamentoPadrao ==
              QUANTIDADE_TEMPLATES);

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

/* The confirmations take no request string. */
constexpr IsoLinha kConfirmacoes[] = {
    {0, "0202", {B1, c3, c4, c7, c11, c15, c22, c32, c39, c41, c42, c47, b49a, c56, c62, c127}},
    {0, "0402", {B1, c3, c4, c7, c11, c22, c32, c39, c41, c42, c56, c127}},
    {0, "9062", {B1, b7a, c11, c15, c39, c42, b123, c127}},
    {0, "0222", {B1, c3, c4, b7a, c11, c15, c22, c32, c39, c41, c42, c47, b49a, c127}},
    {0, "9092", {B1, c3, b4d, b7a, c11, c15, c22, c32, c39, c41, c42, c47, b49a, c127}},
};
static_assert(sizeof kConfirmacoes / sizeof *kConfirmacoes == QUANTIDADE_CONFIRMACOES);
static_assert(IsoLinhasValidas(kConfirmacoes, kLayout));

/* Request rows whose build looks for the operator's "OPR:", by processing code and code. */
constexpr const char *kProcessamentosSemOperador[] = {"383000", "399000", "393000"};
constexpr uint8_t kCodigosSemOperador[] = {26, 27, 35, 54, 55, 58, 72, 175};
constexpr uint16_t kVersaoComOperador = 0x0206;

/* Bits whose value is card data, a PIN block or enciphered card data: a failure shows the bit
 * number on the console, never the value. */
constexpr uint8_t kBitsSensiveis[] = {2, 34, 35, 36, 45, 47, 48, 52, 55, 56, 124, 126};

bool BitSensivel(uint8_t bit) {
  for (uint8_t b : kBitsSensiveis)
    if (b == bit) return true;
  return false;
}

/* The engine's mask hook: every span goes into the host messages' audit list; past its 16th
 * the list is marked full, and the finished message is then masked whole behind its MTI. */
void MascaraAudit(void *contexto, const char *inicio, const char *campo, uint16_t tamanho) {
  auto *ctx = static_cast<ContextoMontaRedecard *>(contexto);
  if (ctx->quantidadeMascaras >= BASICO_MAX_REGIOES_MASCARA) {
    ctx->mascarasCheias = 1;
    return;
  }
  ++ctx->quantidadeMascaras;
  AdicionaMascaraAudit(inicio, campo, tamanho);
}

/* Step one of either writer: the state a build starts from. */
void LimpaEstado(ContextoMontaRedecard *ctx) {
  LimpaMascarasAudit();
  ctx->quantidadeMascaras = 0;
  ctx->mascarasCheias = 0;
  ctx->tamanho = 0;
  ctx->tamanhoCabecalho = 0;
  ctx->textoOperador = nullptr;
  ctx->trilhaClara = nullptr;
  ctx->tamanhoTrilhaClara = 0;
  const AreasRedecard &areas = ctx->modulo->areas;
  ctx->versao = QD_LoadUInt16Le(areas.requisicao);
}

/* The engine's build behind the header; the request strings start at the request body. */
void IniciaMontagem(ContextoMontaRedecard *ctx, char *saida, uint32_t capacidade,
                    uint32_t cabecalho) {
  if (capacidade > 0xFFFF) capacidade = 0xFFFF; /* the length counter is 16-bit */
  IsoMontagem *m = &ctx->montagem;
  IsoIniciaMontagem(m, &kLayout, saida + cabecalho, capacidade - cabecalho);
  m->mascara = MascaraAudit;
  m->contextoMascara = ctx;
  m->ganchoClasse[ISO_CLASSE_Z] = GuardaCartaoTrilhaRedecard;
  m->contexto = ctx;
  m->trilhaTerminaEmEot = 1;
  const AreasRedecard &areas = ctx->modulo->areas;
  const uint32_t tamRequisicao =
      areas.tamRequisicao < TAM_AREA_REQUISICAO ? areas.tamRequisicao : TAM_AREA_REQUISICAO;
  if (tamRequisicao > kCabecalhoPdv) {
    m->textos = reinterpret_cast<const char *>(areas.requisicao) + kCabecalhoPdv;
    m->tamanhoTextos = tamRequisicao - kCabecalhoPdv;
  }
  ctx->mensagem = saida;
  ctx->tamanhoCabecalho = cabecalho;
}

/* The header: the caller's 3 bytes, none, or the NII packed. false when there is no NII. */
bool EscreveCabecalho(ContextoMontaRedecard *ctx, const char *mti, uint8_t codigo,
                      const uint8_t *cabecalho, bool semCabecalho, char *saida,
                      const char *funcao) {
  if (cabecalho != nullptr) {
    memcpy(saida, cabecalho, TAMANHO_NII);
    return true;
  }
  if (semCabecalho) return true;
  char nii[7];
  if (ObtemNii(ctx, nii, mti, codigo) == 0 ||
      HexTextoParaBytes(nii, 6, reinterpret_cast<uint8_t *>(saida)) != 0) {
    TraceGravaAuditFormatado("", funcao, kFonte, __LINE__, TIPO_AUDIT_ERRO, "Erro ObtemNii %.4s",
                             mti);
    return false;
  }
  return true;
}

/* The row's walk and what follows it in both writers: the failure reported, or the length,
 * the full mask list made whole and the spans moved behind the header. */
int Caminha(ContextoMontaRedecard *ctx, const IsoLinha *linha, const char *funcao) {
  IsoMontagem *m = &ctx->montagem;
  const int st = IsoMontaLinha(m, linha);
  if (st != ISO_OK) {
    if (m->textoErro != nullptr) {
      if (m->dadosErro != nullptr && !BitSensivel(m->bitErro)) {
        ImprimeErroConsistencia(m->textoErro, m->tamanhoDadosErro, m->dadosErro);
      } else {
        char bit[8];
        const int n = snprintf(bit, sizeof bit, "%u", m->bitErro);
        ImprimeErroConsistencia(m->textoErro, static_cast<uint32_t>(n), bit);
      }
    }
    if (st != ISO_CAMPO_INDEFINIDO)
      TraceGravaAuditFormatado("", funcao, kFonte, __LINE__, TIPO_AUDIT_ERRO,
                               "Erro montamsg bit: %d", m->bitErro);
    return st;
  }
  ctx->tamanho = static_cast<uint16_t>(ctx->tamanhoCabecalho + m->tamanho);
  if (ctx->mascarasCheias) {
    /* Spans were lost: the record keeps only what precedes the fields. */
    LimpaMascarasAudit();
    AdicionaMascaraAudit(m->saida, m->saida + kMti, static_cast<uint16_t>(m->tamanho - kMti));
  }
  if (ctx->tamanhoCabecalho != 0) DeslocaMascarasAudit(m->saida, ctx->mensagem);
  return ISO_OK;
}

/* "OPR:" is read from where the walk left the request strings to the end of the request. */
bool BuscaOperador(const ContextoMontaRedecard *ctx, uint8_t codigo) {
  if (ctx->versao < kVersaoComOperador) return false;
  for (uint8_t c : kCodigosSemOperador)
    if (c == codigo) return false;
  const char *processamento = CampoRegLog(&ctx->modulo->areas.regLog, RLR_PROCESSAMENTO);
  for (const char *p : kProcessamentosSemOperador)
    if (memcmp(processamento, p, RLR_PROCESSAMENTO_TAM) == 0) return false;
  return true;
}

bool ConsoleDepuracao() {
  static const bool ligado = TraceConsoleLigado() != 0;
  return ligado;
}

}  // namespace

const IsoLayout *LayoutIsoRedecard() { return &kLayout; }

int ProcuraDescritorCampo(unsigned bit, uint8_t *indice) {
  if (bit < 1 || bit > ISO_BITS || kLayout.campos[bit - 1].classe == ISO_CLASSE_NENHUMA) return 0;
  if (indice != nullptr) *indice = static_cast<uint8_t>(bit - 1);
  return 1;
}

int ProcuraTemplate(int porMti, const void *chave, size_t *indice) {
  if (chave == nullptr) return 0;
  const IsoLinha *linha =
      porMti != 0
          ? IsoProcuraLinhaMti(kTemplates, QUANTIDADE_TEMPLATES, static_cast<const char *>(chave))
          : IsoProcuraLinhaCodigo(kTemplates, QUANTIDADE_TEMPLATES,
                                  *static_cast<const uint8_t *>(chave));
  if (linha == nullptr) return 0;
  if (indice != nullptr) *indice = static_cast<size_t>(linha - kTemplates);
  return 1;
}

const IsoLinha *TemplateMsgHost(size_t indice) {
  return indice < QUANTIDADE_TEMPLATES ? &kTemplates[indice] : nullptr;
}

const char *ProcessamentoPadraoTemplate(size_t indice) {
  return indice < QUANTIDADE_TEMPLATES ? kProcessamentoPadrao[indice] : "";
}

const char *MtiConfirmacao(uint8_t codigoTrn) {
  switch (codigoTrn) {
    case 99: return "9062";
    case 25: return "0222";
    case 109: return "9092";
    case 72: return "0402";
    default: return "0202";
  }
}

int ProcuraConfirmacao(const char *mti, size_t *indice) {
  const IsoLinha *linha = IsoProcuraLinhaMti(kConfirmacoes, QUANTIDADE_CONFIRMACOES, mti);
  if (linha == nullptr) return 0;
  if (indice != nullptr) *indice = static_cast<size_t>(linha - kConfirmacoes);
  return 1;
}

const IsoLinha *TemplateConfirmacao(size_t indice) {
  return indice < QUANTIDADE_CONFIRMACOES ? &kConfirmacoes[indice] : nullptr;
}

void GravaBitmapHex(const IsoMontagem *m, char *mti) {
  if (m == nullptr || mti == nullptr) return;
  BytesParaHexTexto(m->bitmap, m->secundario ? 16u : 8u, mti + kMti);
}

void ApagaCartaoMontagem(ContextoMontaRedecard *ctx) {
  if (ctx != nullptr) explicit_bzero(ctx->cartao, sizeof ctx->cartao);
}

int monta_msg_host(ContextoMontaRedecard *ctx, int porMti, const void *chave, char *saida,
                   uint32_t capacidade, const uint8_t *cabecalho) {
  if (ctx == nullptr || ctx->modulo == nullptr || saida == nullptr) {
    ImprimeErroConsistencia("DADOS INVALIDOS", 0, "");
    return MONTA_DADOS_INVALIDOS;
  }
  LimpaEstado(ctx);
  ApagaCartaoMontagem(ctx);
  ctx->processamentoPadrao[0] = '\0';
  size_t indice = 0;
  if (!ProcuraTemplate(porMti, chave, &indice)) {
    const uint32_t n = chave == nullptr ? 0 : porMti != 0 ? strnlen(static_cast<const char *>(chave), kMti) : 1;
    ImprimeErroConsistencia("TRN INDEFINIDA", n, chave);
    return ISO_TRN_INDEFINIDA;
  }
  const IsoLinha *linha = &kTemplates[indice];
  const uint32_t tamCabecalho =
      cabecalho != nullptr || memcmp(linha->mti, "0610", kMti) != 0 ? TAMANHO_NII : 0;
  if (capacidade < tamCabecalho + kMti) return ISO_TAMANHO_ERRADO;
  if (!EscreveCabecalho(ctx, linha->mti, linha->codigo, cabecalho, tamCabecalho == 0, saida,
                        "monta_msg_host"))
    return MONTA_SEM_NII;
  /* The markers go with the rest of the state: a request's stamps are its own. */
  IniciaMontagem(ctx, saida, capacidade, tamCabecalho);
  memcpy(ctx->processamentoPadrao, kProcessamentoPadrao[indice],
         strlen(kProcessamentoPadrao[indice]) + 1);
  const int st = Caminha(ctx, linha, "monta_msg_host");
  if (st != ISO_OK) return st;
  if (ConsoleDepuracao()) {
    fputs("saiu do montamsg\n", stdout);
    fflush(stdout);
  }
  if (porMti == 0 && BuscaOperador(ctx, linha->codigo)) {
    const IsoMontagem &m = ctx->montagem;
    ctx->textoOperador = m.textos == nullptr
                             ? nullptr
                             : BuscaParametroPdv("OPR:", m.textos + m.cursorTextos,
                                                 ctx->modulo->areas.requisicao);
  }
  return ISO_OK;
}

int monta_msg_confirmacao(ContextoMontaRedecard *ctx, uint8_t codigoTrn, char *saida,
                          uint32_t capacidade) {
  if (ctx == nullptr || ctx->modulo == nullptr || saida == nullptr) {
    ImprimeErroConsistencia("DADOS INVALIDOS", 0, "");
    return MONTA_DADOS_INVALIDOS;
  }
  LimpaEstado(ctx);
  const char *mti = MtiConfirmacao(codigoTrn);
  size_t indice = 0;
  if (!ProcuraConfirmacao(mti, &indice)) {
    ImprimeErroConsistencia("CONFIRMACAO INDEFINIDA", kMti, mti);
    return MONTA_CONFIRMACAO_INDEFINIDA;
  }
  if (capacidade < TAMANHO_NII + kMti) return ISO_TAMANHO_ERRADO;
  if (!EscreveCabecalho(ctx, mti, 0, nullptr, false, saida, "monta_msg_confirmacao"))
    return MONTA_SEM_NII;
  /* A confirmation leaves the request's stamp positions as they were. */
  char *marcadores[ISO_MAX_MARCADORES];
  memcpy(marcadores, ctx->montagem.marcadores, sizeof marcadores);
  IniciaMontagem(ctx, saida, capacidade, TAMANHO_NII);
  memcpy(ctx->montagem.marcadores, marcadores, sizeof marcadores);
  return Caminha(ctx, &kConfirmacoes[indice], "monta_msg_confirmacao");
}

}  // namespace redecard
