// The receipts of chip sales the card approved offline and of their cancellation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cupom_offline_redecard.h"
#include "cupom_teste.h"
#include "layout_redecard.h"

using namespace redecard;
using cupom_teste::Bancada;

namespace {

// Fills both records the receipts read from. The amounts agree with each other: 123,45 in the log
// plus the additional 10,00 make the 133,45 kept in the complement, so a printed total shows which
// of the two was meant. Date and year come from separate records, "1214" as month and day and
// "2026" apart, and meet in print as 14.12.26.
void Venda(Bancada *b, uint8_t codigoLog, uint8_t codigoGuardado, const char *processamento) {
  b->Cabecalho({"LOJA DO TESTE"});
  b->log.bytes[RLR_CODIGO_TRN] = codigoLog;
  // Code 131 has no title of its own, so the expected titles of those cases follow this kept code:
  // 32 gives a voucher or debit sale by the processing code, 48 a credit sale.
  b->comp.bytes[CLR_CODIGO_OFFLINE] = codigoGuardado;
  b->Log(RLR_PROCESSAMENTO, 6, processamento);
  b->Log(RLR_TERMINAL, 8, "TERM0001");
  b->Log(RLR_DATA, 4, "1214");
  b->Log(RLR_HORA, 6, "103045");
  b->Log(RLR_CARTAO, RLR_CARTAO_TAM, "5432101234561234");
  b->Log(RLR_VALOR, 12, "000000012345");
  b->Log(RLR_VALOR_ADICIONAL, 12, "000000001000");
  b->Log(RLR_AUTORIZACAO, 6, "A1B2C3");
  b->Log(RLR_ESTABELECIMENTO, 15, "012345678901234");
  b->Log(RLR_NSU_HOST, 9, "123456789");
  b->Comp(CLR_ANO, 4, "2026");
  // The blanks around the label are trimmed before it is centred: 12 characters in 38 columns
  // leave 13 blanks in front.
  b->Comp(CLR_ROTULO_CHIP, CLR_ROTULO_CHIP_TAM, "  CREDITO VISA  ");
  b->Comp(CLR_CRIPTOGRAMA, CLR_CRIPTOGRAMA_TAM, "0123456789ABCDEF");
  b->Comp(CLR_VALOR, 12, "000000013345");
}

// The value returned must equal the size the print buffer holds afterwards, which catches a
// receipt built without its size being reported. The text handed back shows an item as "I:" plus
// its text and a line end.
std::string Imprime(Bancada *b, int reimpressao, int offline) {
  const uint16_t n = MontaCupomOfflineChip(b->r.get(), &b->log, &b->comp, reimpressao, offline);
  EXPECT_EQ(n, b->r->tamImpressao);
  return b->Impressao();
}

TEST(MontaCupomOfflineChip, VoucherApprovedOffline) {
  Bancada b;
  Venda(&b, 131, 32, "183000");
  // Two hex digits stand for one character, so these 26 digits become the 13 characters after
  // "CNE: ".
  snprintf(b.dados.tag9F0B, sizeof b.dados.tag9F0B, "4A4F414F2044412053494C5641");  // JOAO DA SILVA
  b.comp.bytes[CLR_FLAG_SENHA] = '1';
  // The establishment line keeps the last nine of the 15 digits, while the terminal line takes the
  // first six after "PV" instead of the terminal number in the log. With offline set, the
  // authorization code also serves as the document number and "AUTO: OFF" takes its place.
  EXPECT_EQ(Imprime(&b, 0, 1),
            "I:LOJA DO TESTE\nI: \nI:                 REDE\nI:             CREDITO VISA\n"
            "I:CARTAO:543210******1234\nI:ESTAB.: 678901234            14.12.26\n"
            "I:TERM:PV012345/A1B2C3         10:30:45\nI:COMPROV(DOC): A1B2C3         AUTO: OFF\n"
            "I:VENDA VOUCHER OFFLINE SMART CARD\nI:TC: 0123456789ABCDEF\nI:CNE: JOAO DA SILVA\n"
            "I:TOT. APROVADO: 123,45\nI:AUTORIZADA MEDIANTE SENHA PESSOAL\nI: \n");
  // Only the masked form may reach the paper, so the unbroken number is searched for in the whole
  // print.
  EXPECT_EQ(b.Impressao().find("5432101234561234"), std::string::npos);
}

// Covers what the full comparison above does not. Code 71 drops the card line, processing 09
// splits the total into purchase and withdrawal, and a sale that is not offline prints the host's
// number and ARQC where an offline one has the authorization code and TC.
TEST(MontaCupomOfflineChip, CasesByCodeProcessingAndFlags) {
  const struct {
    uint8_t codigoLog, guardado;
    const char *processamento;
    int reimpressao, offline;
    // These are characters: '1' switches the text on, and the plain 0 of the other cases is a zero
    // byte, not the digit '0'.
    char assinatura, senha;
    std::vector<std::string> tem, naoTem;
  } casos[] = {
      {71, 32, "002000", 0, 1, 0, 0, {"I:VENDA DEBITO OFFLINE SMART CARD\n"}, {"CARTAO:"}},
      {131, 32, "090000", 0, 1, 0, 0,
       {"I:VALOR COMPRA: 123,45\nI:VALOR SAQUE: 10,00\nI:TOT. APROVADO: 133,45\n"}, {}},
      {131, 48, "003000", 1, 1, '1', 0,
       {"I:VENDA CREDITO OFFLINE SMART CARD\nI:              REIMPRESSO\n",
        "I: \nI:ASSINATURA DO CLIENTE\nI:CPF 123\nI: \n"},
       {"SENHA", "EMISSOR"}},
      {131, 0, "003000", 0, 1, 0, 0, {"I:TRANSACAO APROVADA PELO EMISSOR\n"}, {"ARQC"}},
      {48, 0, "003000", 0, 0, 0, 0,
       {"I:COMPROV(DOC): 123456789\n", "I:VENDA CREDITO\nI:ARQC: 0123456789ABCDEF\n"}, {"TC:"}},
      // A kept code without an offline title: the long title, not the line before repeated.
      {131, 16, "003000", 0, 1, 0, 0, {"AUTO: OFF\nI:PRE-AUTORIZACAO\nI:TC: "}, {}},
      {131, 131, "003000", 0, 1, 0, 0, {"AUTO: OFF\nI: \nI:TC: "}, {}},
  };
  for (const auto &c : casos) {
    Bancada b;
    Venda(&b, c.codigoLog, c.guardado, c.processamento);
    b.comp.bytes[CLR_FLAG_ASSINATURA] = static_cast<uint8_t>(c.assinatura);
    b.comp.bytes[CLR_FLAG_SENHA] = static_cast<uint8_t>(c.senha);
    // The signature text is stored in every case, but only the case whose flag is '1' expects it
    // in print.
    b.Comp(CLR_TEXTO_ASSINATURA, CLR_TEXTO_ASSINATURA_TAM, "CPF 123");
    const std::string t = Imprime(&b, c.reimpressao, c.offline);
    for (const std::string &s : c.tem) EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
    for (const std::string &s : c.naoTem) EXPECT_EQ(t.find(s), std::string::npos) << s << "\n" << t;
  }
}

// The cancellation masks more than the sale, twelve asterisks before the last four, and prints the
// establishment and terminal in full.
TEST(MontaCupomCancelOfflineChip, MasksAllButTheLastFourAndTitlesByCode) {
  const struct {
    uint8_t codigo;
    const char *processamento, *titulo;
  } casos[] = {
      {35, "290030", "ESTORNO VENDA VOUCHER OFFLINE SMART CARD"},
      {35, "200020", "ESTORNO VENDA DEBITO OFFLINE SMART CARD"},
      {55, "200030", "ESTORNO VENDA CREDITO OFFLINE SMART CARD"},
      {72, "200030", "ESTORNO DE PAGAMENTO DE CONTA"},
  };
  for (const auto &c : casos) {
    Bancada b;
    // The kept code is 0, so the titles here can only come from the log's code and processing.
    Venda(&b, c.codigo, 0, c.processamento);
    // The expected splits below count on 38 columns, so the width is set before the receipt is
    // built.
    b.r->colunas = 38;
    MontaCupomCancelOfflineChip(b.r.get(), &b.log, &b.comp);
    const std::string t = b.Impressao();
    // A title of more than 38 characters prints as two items like every long line.
    const std::string titulo = c.titulo;
    // The voucher and credit titles have 40 characters and leave "RD" for the second item, the
    // debit title has 39 and leaves "D", and the bill payment title fits in one.
    const std::string itens = titulo.size() <= 38 ? titulo : titulo.substr(0, 38) + "\nI:" + titulo.substr(38);
    // This line has 40 characters too: the first 38 end in "A1B2" and the rest of the
    // authorization code, "C3", becomes an item of its own.
    EXPECT_NE(t.find("I:COMPROV/DOC: OFF             AUTO:A1B2\nI:C3\nI:" + itens +
                     "\nI:TC: 0123456789ABCDEF\nI:TOT. APROVADO: 123,45\nI: \n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("I:CARTAO:************1234\nI:ESTAB.: 012345678901234    14.12.26\n"
                     "I:TERM:TERM0001/A1B2C3    10:30:45\n"),
              std::string::npos)
        << t;
  }
}

// The offline chip receipt by layout: L0601 takes the company's width, leaves out the card of a
// bill payment (codes 71, 72, payment kind '1'), prints purchase and withdrawal and totals a
// reversal as such; L0503 keeps the width, always prints the card and one approved total of
// the amount.
class CupomOfflinePorLayout : public ::testing::TestWithParam<const LayoutRedecard *> {};

TEST_P(CupomOfflinePorLayout, CardLineAmountsAndWidth) {
  // Layouts are told apart by address, so the parameter must point to the shared constants and not
  // to copies.
  const bool l0503 = GetParam() == &LAYOUT_L0503;
  const std::string cartao = "I:CARTAO:543210******1234\n";
  const struct {
    uint8_t codigo, guardado;
    char meio;
    const char *processamento;
    int offline;
    std::vector<std::string> l0601, l0503;  // each present under its layout, absent under the other
  } casos[] = {
      {71, 32, '0', "002000", 1, {}, {cartao}},
      {48, 0, '1', "003000", 0, {}, {cartao}},
      {131, 32, '0', "090000", 1,
       {"I:VALOR COMPRA: 123,45\nI:VALOR SAQUE: 10,00\nI:TOT. APROVADO: 133,45\n"},
       {"I:TOT. APROVADO: 123,45\n"}},
      {35, 0, '0', "200020", 0, {"I:TOT. ESTORNADO: 123,45\n"}, {"I:TOT. APROVADO: 123,45\n"}},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(static_cast<int>(c.codigo));
    Bancada b;
    b.r->layout = GetParam();
    Venda(&b, c.codigo, c.guardado, c.processamento);
    // Set after Venda, which leaves the payment kind untouched.
    b.log.bytes[RLR_MEIO_PAGAMENTO] = static_cast<uint8_t>(c.meio);
    // The company's width and the print's own width differ on purpose: 32 at the end proves the
    // layout took the company's value, 38 that it left the print alone.
    b.Colunas(32);
    b.r->colunas = 38;
    const std::string t = Imprime(&b, 0, c.offline);
    // Comparing two truth values checks presence under one layout and absence under the other in a
    // single line.
    for (const std::string &s : c.l0601) EXPECT_EQ(t.find(s) != std::string::npos, !l0503) << s << "\n" << t;
    for (const std::string &s : c.l0503) EXPECT_EQ(t.find(s) != std::string::npos, l0503) << s << "\n" << t;
    EXPECT_EQ(b.r->colunas, l0503 ? 38u : 32u);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CupomOfflinePorLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           // The label becomes part of the test name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(i.param->etiqueta);
                         });

}  // namespace
