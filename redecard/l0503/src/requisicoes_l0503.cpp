// requisicoes_l0503: L0503's host request rows (36), in lookup order, with their default
// processing codes, its confirmation rows (6) and their MTI chooser, and the transaction codes
// whose request looks for no operator text. The rows name the same builders as L0601's where the
// field is the same; the builders themselves read the layout's flags where the two layouts differ.
#include "layout_l0503.h"

// Last: the row macros it defines must not reach another header.
#include "montamsg_linhas_redecard.h"

namespace redecard {

namespace {

using namespace linhas;

/* The request rows in lookup order (the first match wins). Bit 7 is always the current GMT
 * stamp; no row carries bit 56. */
constexpr IsoLinha kTemplates[] = {
    /* 1 */ {12, "0800", {B1, b7a, b11a, b42a, b48g, b70a, b123}},
    /* 2 */ {105, "0800", {B1, b3a, b7a, b11a, b42a, b63b, b70b}},
    /* 3 */ {106, "0800", {B1, b3a, b7a, b11a, b41a, b42b, b48h, b123, b124b}},
    /* 4 */ {107, "9600", {B1, b7a, b11a, b41a, b42b, b47a, b48i, b123, b124b}},
    /* 5 */ {48, "0200", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b22a, b23a, b32a, b35a, b41a,
                          b42b, b45, b47a, b48b, b49a, b52c, b55a, b61a, b63a, b123, b124aS}},
    /* 6 */ {50, "0200", {B1, b2b, b3a, b4a, b7a, b11a, b12a, b13a, b14c, b22a, b23a, b32a, b41a,
                          b42b, b47a, b48b, b49a, b52c, b55a, b61a, b123, b124aS}},
    /* 7 */ {56, "0200", {B1, b2a, b3b, b4a, b7a, b11a, b12a, b13a, b14a, b22c, b23a, b32a, b35b,
                          b41a, b42b, b45, b47a, b48b, b49a, b52d, b55a, b61a, b63a, b67a, b123,
                          b124aS}},
    /* 8 */ {32, "0200", {B1, b3b, b4b, b7a, b11a, b12a, b13a, b14a, b22a, b23a, b32a, b35a, b41a,
                          b42a, b45, b47a, b48a, b49a, b52b, b54a, b55a, b61a, b63a, b123,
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
    /* 12 */ {35, "0400", {B1, b3b, b4b, b7a, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42a, b47a, b49a, b54b, b61a, b90a, b123, b124aS}},
    /* 13 */ {54, "0400", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42c, b47a, b49a, b61a, b90a, b123, b124aS}},
    /* 14 */ {55, "0400", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42c, b47a, b49a, b61a, b90a, b123, b124aS}},
    /* 15 */ {0, "0420", {B1, b3c, b4c, b7a, b11b, b12b, b13b, b14d, b22d, b32b, b39b, b41b,
                          b42d, b47b, b48j, b49b, b54c, b61b, b62b, b90b, b123, b124c}},
    /* 16 */ {0, "9300", {B1, b3c, b4c, b7a, b11b, b12b, b13b, b22d, b32b, b39b, b41b, b42d,
                          b47c, b49b, b61b, b90b, b123, b124c}},
    /* 17 */ {0, "0610", {B1, b7a, b11c, b12c, b13c, b39c, b42e, b47d, b123, b125, b127a}},
    /* 18 */ {99, "9060", {B1, b7a, b11a, b41a, b42a, b61a, b123, b124aS}},
    /* 19 */ {58, "0400", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42c, b49a, b61a, b90d, b123, b124aS, b127b}},
    /* 20 */ {39, "0100", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b15b, b22a, b32a, b35a, b41a,
                           b42a, b45, b47a, b48a, b49a, b52b, b61a, b63a, b67b, b123, b124aS}},
    /* 21 */ {18, "0100", {B1, b2a, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b22c, b23a, b32a,
                           b35b, b41a, b42a, b45, b47a, b48b, b49a, b52a, b55a, b61a, b63a, b123,
                           b124aS}},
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
    /* 29: a bill paid by debit card */
    {64, "0200", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b22a, b23a, b32a, b35e, b41a, b42a, b47a,
                  b48p, b49a, b52b, b55a, b61a, b63a, b123, b124aS}},
    /* 30: a bill paid in cash, found by its MTI */
    {0, "9200", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b22a, b41a, b42a, b47a, b48q, b49a, b61a,
                 b123, b124aS}},
    /* 31: the bill-payment service message */
    {100, "9500", {B1, b7a, b11a, b41a, b42a, b61a, b123}},
    /* 32: the cancellation of a bill paid by card */
    {65, "0400", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b22a, b32a, b39a, b41a, b42a, b47a, b48r,
                  b49a, b61a, b90a, b123, b124aS}},
    /* 33 */ {130, "0220", {B1, b3d, b4a, b7a, b11a, b12a, b13a, b14a, b22a, b23a, b32a, b35c,
                            b38, b39d, b41a, b42a, b47e, b48m, b49a, b55b, b60, b61a, b67a, b123,
                            b124aS}},
    /* 34 */ {131, "0220", {B1, F(3, Offline3), F(4, Offline4), F(7, Offline7),
                            F(11, Offline11), F(12, Offline12), F(13, Offline13),
                            F(14, Offline14), F(22, Offline22), F(23, Offline23),
                            F(32, Offline32), F(35, Offline35), F(38, Offline11),
                            F(39, Offline39), F(41, Offline41), F(42, Offline42),
                            F(47, Offline47), F(48, Offline48), F(49, Offline49),
                            F(55, Offline55), F(60, Offline60), F(61, Offline61),
                            F(67, Offline67), b123, F(124, Offline124), b127c}},
    /* 35 */ {103, "0800", {B1, b3a, b11a, b41a, b42b, b47g, b123, b124a}},
    /* 36 */ {109, "9080", {B1, b3b, b4d, b7a, b11a, b12a, b13a, b14c, b15a, b22a, b32a, b35e,
                            b41a, b42a, b47a, b48o, b49a, b52a, b55a, b61a, b63a, b123, b124aS}},
};
// The table published at the end of the file carries QUANTIDADE_TEMPLATES_L0503 as its row count,
// so an added or removed row must change that constant too, or the build stops here. No nonzero
// transaction code occurs twice among the rows. The four rows with code 0 differ by MTI: "0420",
// "9300", "0610" and "9200". As the first match wins, a new row that matches the same request as
// an earlier one would never be reached.
static_assert(sizeof kTemplates / sizeof *kTemplates == QUANTIDADE_TEMPLATES_L0503);
// Checked at compile time, which is why the rows are constexpr: a row that fails stops the build
// instead of reaching the host. Each row lists its fields in ascending bit order, the order in
// which ISO 8583 puts data elements into a message, so a new field belongs at its numeric place.
// Row 34 has builders of its own for most bits and uses Offline11 for both bit 11 and bit 38, so a
// change to that builder changes both fields. Row 35 carries no bit 7.
static_assert(IsoLinhasValidas(kTemplates, kLayout));

/* Beside the rows, in their order. */
constexpr const char *kProcessamentoPadrao[] = {
    "",       "990000", "910000", "",       "003000", "003000", "003800", "002000", "002900",
    "173000", "002000", "200020", "200030", "200030", "",       "",       "",       "",
    "200030", "383000", "003000", "003000", "003000", "003000", "009000", "019000", "399000",
    "393000", "002800", "900800", "",       "280020", "000000", "000000", "940000", "",
};
// The strings have no key; their position alone ties them to a row. Index 11 is row 12, code 35,
// with "200020"; index 28 is row 29, code 64, with "002800". A row inserted in the middle of
// kTemplates therefore needs its string at the same place here, or every later row takes its
// neighbour's processing code. The assertion compares the lengths only, so two strings in swapped
// places still compile and have to be checked by eye.
static_assert(sizeof kProcessamentoPadrao / sizeof *kProcessamentoPadrao ==
              QUANTIDADE_TEMPLATES_L0503);

/* The confirmations take no request string; there is no "0402". */
constexpr IsoLinha kConfirmacoes[] = {
    {0, "0202", {B1, c3, c4, b7a, c11, c15, c22, c32, c39, c41, c42, c47, b49a, c62, c127}},
    {0, "9062", {B1, b7a, c11, c15, c39, c42, b123, c127}},
    {0, "0222", {B1, c3, c4, b7a, c11, c15, c22, c32, c39, c41, c42, c47, b49a, c127}},
    {0, "9502", {B1, b7a, c11, c15, c39, c42, b123, c124, c127}},
    {0, "9202", {B1, c3, c4, b7a, c11, c15, c39, c41, c42, b49a, b123, c124, c127}},
    {0, "9092", {B1, c3, b4d, b7a, c11, c15, c22, c32, c39, c41, c42, c47, b49a, c127}},
};
// Every confirmation row has code 0, so the code cannot tell them apart and the MTI has to. The
// six MTIs are the five that kMtisConfirmacao names plus the default "0202". An MTI added to that
// chooser needs a row here as well, and with it a higher QUANTIDADE_CONFIRMACOES_L0503. Code 109,
// for example, is confirmed as "9092", whose fields are those of the last row.
static_assert(sizeof kConfirmacoes / sizeof *kConfirmacoes == QUANTIDADE_CONFIRMACOES_L0503);
// The same compile-time check as for the requests. The rows mix two families of builders: the c
// ones appear only in confirmations, while b7a, b49a, b123 and b4d also serve request rows. A
// change to one of those four reaches both sides: b4d, for instance, fills bit 4 in the request of
// code 109 and again in its "9092" confirmation.
static_assert(IsoLinhasValidas(kConfirmacoes, kLayout));

/* A bill paid in cash (payment means '1') is confirmed as a "9202"; paid by card, as any sale. */
constexpr MtiConfirmacaoPorCodigo kMtisConfirmacao[] = {
    {25, '\0', "0222"}, {64, '1', "9202"}, {99, '\0', "9062"},
    {100, '\0', "9502"}, {109, '\0', "9092"},
};

/* Request rows whose build looks for no operator's "OPR:", by transaction code (beside the
 * processing codes that both layouts exempt, montamsg_redecard.cpp). */
constexpr uint8_t kCodigosSemOperador[] = {26, 27, 35, 54, 55, 58, 175};

}  // namespace

// Gathers the arrays for the engine, which reaches them through LAYOUT_L0503. They are hidden in
// the unnamed namespace but have static storage, so the pointers stay valid for the whole run, and
// each count travels along because a pointer loses the array's size. Code 64 with payment means
// '1' is confirmed as "9202"; code 48 is not in the chooser and takes the default "0202". The
// count of codigosSemOperador is a plain sizeof, 7, which is right only while its elements are one
// byte wide. Those seven codes all belong to "0400" rows; code 65, also a "0400", is not among
// them.
const TabelasMsgRedecard TABELAS_MSG_L0503 = {
    .templates = kTemplates,
    .processamentosPadrao = kProcessamentoPadrao,
    .quantidadeTemplates = QUANTIDADE_TEMPLATES_L0503,
    .confirmacoes = kConfirmacoes,
    .quantidadeConfirmacoes = QUANTIDADE_CONFIRMACOES_L0503,
    .mtisConfirmacao = kMtisConfirmacao,
    .quantidadeMtisConfirmacao = sizeof kMtisConfirmacao / sizeof *kMtisConfirmacao,
    .mtiConfirmacaoPadrao = "0202",
    .codigosSemOperador = kCodigosSemOperador,
    .quantidadeCodigosSemOperador = sizeof kCodigosSemOperador,
};

}  // namespace redecard
