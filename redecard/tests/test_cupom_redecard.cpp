// The print buffer (items, widths, overflow, copy texts), the host's receipt text, the
// bilingual rewrite, the reduced ticket and the transaction titles.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "cupom_host_redecard.h"
#include "cupom_redecard.h"
#include "cupom_teste.h"
#include "layout_redecard.h"
#include "resumo_vendas_redecard.h"
#include "titulos_redecard.h"

using namespace redecard;
using cupom_teste::Bancada;

namespace {

// Repeats the base until n characters are reached and cuts the excess: "abcdefghij" for 33 grows
// to 40 and is cut back. The base must not be empty when n is above 0, or the loop would not end.
std::string Repete(const std::string &base, size_t n) {
  std::string s;
  while (s.size() < n) s += base;
  return s.substr(0, n);
}

// An 80-character line is taken in pieces of 38, 38 and 4. At 32 columns the pieces still start 38
// apart and are cut to 32, so characters 32 to 37 and 70 to 75 do not print. An empty line becomes
// a single blank, and blanks at the end are dropped.
TEST(InsereLinhaCupom, ItemsWidthsAndCopyText) {
  const std::string linha80 = Repete("0123456789", 80);
  struct Caso {
    uint32_t colunas;
    std::string linha, esperado, copia;
  } casos[] = {
      {38, linha80,
       "I:" + linha80.substr(0, 38) + "\nI:" + linha80.substr(38, 38) + "\nI:" +
           linha80.substr(76) + "\n",
       "@" + linha80.substr(76)},
      {32, linha80,
       "I:" + linha80.substr(0, 32) + "\nI:" + linha80.substr(38, 32) + "\nI:" +
           linha80.substr(76) + "\n",
       "@" + linha80.substr(76)},
      {38, "", "I: \n", "@ "},
      {38, "ABC   ", "I:ABC\n", "@ABC"},
  };
  for (const Caso &c : casos) {
    Bancada b;
    b.r->colunas = c.colunas;
    InsereLinhaCupom(b.r.get(), c.linha.data(), c.linha.size());
    EXPECT_EQ(b.Impressao(), c.esperado) << c.colunas << " " << c.linha;
    // The copy text holds "@" and the last piece alone, not the whole line.
    EXPECT_EQ(std::string(b.r->copias[0]), c.copia);
  }
}

// A line goes in whole or not at all. An item costs its text plus two bytes, so 99 lines of 38
// fill 99 x 40 = 3960 bytes, and the three items of the next line need 80 + 6 = 86.
TEST(InsereLinhaCupom, ALineThatWouldPassTheBufferIsDroppedAndTheNextStillPrints) {
  Bancada b;
  const std::string cheia = Repete("X", 38);
  for (int i = 0; i < 99; ++i) InsereTextoCupom(b.r.get(), cheia.c_str());
  const uint16_t antes = b.r->tamImpressao;  // 3960: room for 40 bytes only
  ASSERT_EQ(antes, 3960);
  // The overflow is reported on standard output, so the capture must begin before the line is
  // inserted.
  testing::internal::CaptureStdout();
  InsereTextoCupom(b.r.get(), Repete("Y", 80).c_str());  // three items, 86 bytes: dropped
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("Overflow Buffer de Impressao"), std::string::npos) << console;
  // 59 is the hex code of 'Y', the only letter in the dropped line, so a hex dump of its bytes
  // would show it.
  EXPECT_EQ(console.find("59"), std::string::npos) << console;  // the line's bytes stay out
  EXPECT_EQ(b.r->tamImpressao, antes);
  InsereTextoCupom(b.r.get(), "FIM");
  // Three letters and two bytes of framing; the dropped line left nothing behind that could shift
  // this one.
  EXPECT_EQ(b.r->tamImpressao, antes + 5);
  EXPECT_EQ(b.Impressao().substr(b.Impressao().size() - 6), "I:FIM\n");
}

TEST(InsereSeparadorCupom, RefusedAtTheLastByte) {
  Bancada b;
  InsereSeparadorCupom(b.r.get());
  EXPECT_EQ(b.Impressao(), "/\n");
  // The size is moved by hand to leave one byte free, which is too little for a separator. The
  // size must then stay where it was.
  b.r->tamImpressao = TAM_IMPRESSAO_CUPOM - 1;
  testing::internal::CaptureStdout();
  InsereSeparadorCupom(b.r.get());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Overflow"), std::string::npos);
  EXPECT_EQ(b.r->tamImpressao, TAM_IMPRESSAO_CUPOM - 1);
}

// In the first four cases the width comes out as half of the second byte: 0x40 is 64 and gives 32,
// 0x28 gives 20, 0x4C gives exactly 38, and 0x50 would give 40 but is held at 38. A value in the
// last byte is far too large and is held as well, and text that is not hex also ends at 38.
TEST(ColunasCupomEmpresa, LowestByteFirstAtMost38) {
  Bancada b;
  const struct {
    const char *hex;
    uint32_t colunas;
  } casos[] = {{"00400000", 32}, {"00500000", 38}, {"004C0000", 38}, {"00280000", 20},
               {"00000040", 38}, {"ZZ400000", 38}};
  for (const auto &c : casos) {
    // Exactly eight characters are written, without a closing zero, over those of the case before.
    // The company record is expected to see them, since the bench is shared by all cases.
    memcpy(b.conf + 18, c.hex, 8);
    EXPECT_EQ(ColunasCupomEmpresa(&b.empresa), c.colunas) << c.hex;
  }
}

// " / AMOUNT" adds nine characters. The line of 37 would grow to 46, so the nine characters before
// VALOR give way and the length stays 37; shorter lines simply grow. When a line has both
// VIA-CLIENTE and VALOR, only VALOR is rewritten. The brand text is replaced by 16 blanks, which
// keeps the rest in its column.
TEST(TraduzLinhaCupomBilingue, Rewrites) {
  const struct {
    const char *linha, *esperado;
  } casos[] = {
      {"REDECARD (MORVO) X", "                 X"},
      {"VALOR 10,00", "VALOR / AMOUNT 10,00"},
      {"TOTAL DA COMPRA NO CARTAO VALOR 10,00", "TOTAL DA COMPRA NVALOR / AMOUNT 10,00"},
      {"VIA-CLIENTE 01", "VIA-CLIENTE / CARDHOLDER COPY 01"},
      {"VIA-CLIENTE VALOR", "VIA-CLIENTE VALOR / AMOUNT"},
      {"  VENDA CREDITO A VISTA  ", "VENDA CREDITO A VISTA / CREDIT SALE"},
      {"VENDA DEBITO A VISTA", "VENDA DEBITO A VISTA / DEBIT SALE"},
      {"ESTORNO CREDITO", "ESTORNO CREDITO / CREDIT REFUND"},
      {"ESTORNO DEBITO", "ESTORNO DEBITO / DEBIT REFUND"},
  };
  for (int bilingue : {0, 1}) {
    Bancada b;
    b.config.modoBilingue = bilingue;
    for (const auto &c : casos) {
      char saida[TAM_LINHA_BILINGUE];
      TraduzLinhaCupomBilingue(b.r.get(), c.linha, strlen(c.linha), saida, sizeof saida);
      // With the mode off the line must come back untouched, outer blanks included, although the
      // rewritten sale title loses them.
      EXPECT_STREQ(saida, bilingue ? c.esperado : c.linha) << c.linha;
    }
  }
}

// "@" ends a line, so "@@" gives a blank item. "[CARTAO]" takes the masked card, "[]" the
// cryptogram and "[SALDOVOUCHER]" the balance from bit 47, while "TOTAL:" is shortened to "TOT.
// :". The trailer is 31 blanks and 7 characters, which fills 38 columns.
TEST(FormataTextoCupomHost, PiecesPlaceHoldersAndTrailer) {
  Bancada b;
  snprintf(b.r->cartaoMascarado, sizeof b.r->cartaoMascarado, "543210******1234");
  b.Comp(CLR_CRIPTOGRAMA, CLR_CRIPTOGRAMA_TAM, "0123456789ABCDEF");
  // A sub-field is three digits of number, three of length and then its text: "033", "010" and the
  // ten characters of "R$ 1234,56".
  b.Responde({{47, "033010R$ 1234,56"}});
  const std::string texto =
      "LINHA 1@LINHA 2@@TOTAL: 10,00@CARTAO: [CARTAO]@ARQC: []@SALDO: [SALDOVOUCHER]@"
      "SALDO DISP. 5,00";
  FormataTextoCupomHost(b.r.get(), texto.data(), texto.size(), 0);
  EXPECT_EQ(b.Impressao(),
            "I:LINHA 1\nI:LINHA 2\nI: \nI:TOT. : 10,00\nI:CARTAO: 543210******1234\n"
            "I:ARQC: 0123456789ABCDEF\nI:SALDO: R$ 1234,56\nI:SALDO DISP. 5,00\n"
            "I:                               (Morvo)\n");
  // The second copy leaves the balance lines out.
  Bancada s;
  s.Responde({{47, "033010R$ 1234,56"}});
  // The last argument picks the copy. Both the line filled from bit 47 and the one with a fixed
  // balance must vanish, and the ordinary lines must stay.
  FormataTextoCupomHost(s.r.get(), texto.data(), texto.size(), 1);
  EXPECT_EQ(s.Impressao().find("SALDO"), std::string::npos) << s.Impressao();
  EXPECT_NE(s.Impressao().find("I:LINHA 1\n"), std::string::npos);
}

// The split at 38 does not swallow the following piece: 40 letters give items of 38 and 2, and "B"
// still starts its own.
TEST(FormataTextoCupomHost, PiecesLongerThan38GoOnInTheNextLine) {
  Bancada b;
  const std::string texto = Repete("A", 40) + "@B";
  FormataTextoCupomHost(b.r.get(), texto.data(), texto.size(), 0);
  EXPECT_EQ(b.Impressao(), "I:" + Repete("A", 38) + "\nI:AA\nI:B\nI:                               (Morvo)\n");
  Bancada vazio;
  FormataTextoCupomHost(vazio.r.get(), "", 0, 0);
  EXPECT_EQ(vazio.Impressao(), "");  // no trailer on an empty print
}

// Bit 63 is joined for codes 71 and 72, and code 48 is the counter-example. The "@" that ends bit
// 62 keeps the two parts on separate lines, and the leading "F" of bit 62 is not printed.
TEST(MontaCupomHostCompleto, Codes71And72JoinBits62And63) {
  for (uint8_t codigo : {71, 72, 48}) {
    Bancada b;
    b.log.bytes[RLR_CODIGO_TRN] = codigo;
    b.Log(RLR_AUTORIZACAO, 6, "123456");
    b.Responde({{62, "FPARTE 62@"}, {63, "PARTE 63"}});
    const IsoCampoLido c62 = CampoResposta(b.r.get(), 62), c63 = CampoResposta(b.r.get(), 63);
    MontaCupomHostCompleto(b.r.get(), c62.dados, c62.tamanho, c63.dados, c63.tamanho, 0);
    const bool junta = codigo != 48;
    EXPECT_EQ(b.Impressao().find("I:PARTE 63\n") != std::string::npos, junta) << b.Impressao();
    EXPECT_NE(b.Impressao().find("I:PARTE 62\n"), std::string::npos);
  }
}

// A voucher prints twice, with a separator between. The second print has neither the shop header
// nor the balance line, but it does have its own trailer.
TEST(MontaCupomHost, HeaderVoucherCopyAndRefusal) {
  Bancada b;
  b.Cabecalho({"LOJA TESTE", "RUA UM"});
  b.Log(RLR_PROCESSAMENTO, 6, "183000");
  b.Log(RLR_AUTORIZACAO, 6, "654321");
  // The answer finds the request's balance mark in the sale's record, not in request data.
  b.Log(RLR_SALDO_DISPONIVEL, 1, "1");
  b.Responde({{47, "033007R$ 9,99"}, {62, "FVOUCHER@SALDO [SALDOVOUCHER]"}});
  const IsoCampoLido c62 = CampoResposta(b.r.get(), 62);
  MontaCupomHost(b.r.get(), c62.dados, c62.tamanho, 0);
  EXPECT_EQ(b.Impressao(),
            "I:LOJA TESTE\nI:RUA UM\nI: \nI:VOUCHER\nI:SALDO R$ 9,99\n"
            "I:                               (Morvo)\n/\nI:VOUCHER\n"
            "I:                               (Morvo)\n");
  // Only the digits of "R$ 9,99" are kept, without sign or comma.
  EXPECT_STREQ(b.r->saldoDisponivel, "999");
  EXPECT_EQ(b.r->cupomHost, 1);
  // Not approved: nothing.
  Bancada n;
  // Bit 39 is "05" here, and the text in bit 62 must not be enough to start a print.
  n.Responde({{39, "05"}, {62, "FTEXTO"}});
  MontaCupomHost(n.r.get(), "FTEXTO", 6, 0);
  EXPECT_EQ(n.r->tamImpressao, 0);
}

// The length 012 covers both "002" lines and the "@" between them. They come after the first host
// text and before the separator; what follows the separator is the host text again.
TEST(MontaCupomHost, Bit47CopyRepeatsTheHostLinesNotThe002Lines) {
  Bancada b;
  b.Log(RLR_AUTORIZACAO, 6, "000001");
  b.Responde({{47, "002012LINHA A@LINB"}, {62, "FCUPOM"}});
  MontaCupomHost(b.r.get(), "FCUPOM", 6, 0);
  const std::string t = "I:CUPOM\nI:                               (Morvo)\n";
  EXPECT_EQ(b.Impressao(), t + "I:LINHA A\nI:LINB\n/\n" + t);
}

// The log's authorization starts empty, so the code is taken from the text after "AUTORIZACAO: ".
// It is returned with "A:" in front for printing and stored bare in the log, where later steps can
// read it.
TEST(ObtemCodigoAutorizacao, FromTheLogElseFromBit62) {
  Bancada b;
  b.Responde({{62, "FXX@AUTORIZACAO: 987654@"}});
  char a[TAM_CODIGO_AUTORIZACAO_CUPOM];
  ObtemCodigoAutorizacao(b.r.get(), a);
  EXPECT_STREQ(a, "A:987654");
  EXPECT_STREQ(CampoRegLog(&b.log, RLR_AUTORIZACAO), "987654");
}

// In the first case the search steps over sub-field "001" to reach "033". The digits lose their
// leading zeros, so "012,50" gives "1250", but "0,00" keeps one "0" instead of becoming empty.
// From bit 62 the text runs from "SALDO DISP" up to the next "@".
TEST(ObtemSaldoDisponivel, Bit47ElseBit62) {
  char saldo[TAM_SALDO_DISPONIVEL], digitos[TAM_SALDO_DISPONIVEL];
  Bancada a;
  a.Responde({{47, "001002XX033009R$ 012,50"}});
  EXPECT_EQ(ObtemSaldoDisponivel(a.r.get(), saldo, digitos), 1);
  EXPECT_STREQ(saldo, "R$ 012,50");
  EXPECT_STREQ(digitos, "1250");
  Bancada b;
  b.Responde({{62, "FCUPOM@SALDO DISP. R$ 0,00@FIM"}});
  EXPECT_EQ(ObtemSaldoDisponivel(b.r.get(), saldo, digitos), 1);
  EXPECT_STREQ(saldo, "SALDO DISP. R$ 0,00");
  EXPECT_STREQ(digitos, "0");
  Bancada c;
  c.Responde({{62, "FCUPOM"}});
  // Neither bit holds a balance, and the return value says so.
  EXPECT_EQ(ObtemSaldoDisponivel(c.r.get(), saldo, digitos), 0);
}

// The search moves from one sub-field to the next by their lengths: 3 + 3 + 2 characters lead past
// "001" to "002". A length of 009 with three characters left, or one that is not all digits, such
// as "0X2", counts as not found.
TEST(ProcuraSubcampo47, OnlyWholeSubfields) {
  char s[40];
  size_t n;
  EXPECT_EQ(ProcuraSubcampo47("001002AB002003XYZ", 17, "002", s, sizeof s, &n), 1);
  EXPECT_STREQ(s, "XYZ");
  EXPECT_EQ(ProcuraSubcampo47("001002AB002009XYZ", 17, "002", s, sizeof s, &n), 0);
  EXPECT_EQ(ProcuraSubcampo47("0010X2AB", 8, "001", s, sizeof s, &n), 0);
}

// The switch in the configuration makes MontaCupomHost put the ticket in front of the receipt. The
// amount printed is the sale plus the boarding fee, 10,00 + 5,00 = 15,00, and "03" instalments
// print as 3.
TEST(TicketReduzido, ApprovedCreditSalePrintsTicketSeparatorThenReceipt) {
  Bancada b;
  b.config.habilitaTicketReduzido = 1;
  snprintf(b.r->cartaoMascarado, sizeof b.r->cartaoMascarado, "543210******1234");
  b.log.bytes[RLR_CODIGO_TRN] = 48;
  b.Log(RLR_PROCESSAMENTO, 6, "003000");
  b.Log(RLR_VALOR, 12, "000000001000");
  b.Log(RLR_TAXA_EMBARQUE, 9, "000000500");
  b.Log(RLR_PARCELAS, 2, "03");
  b.Log(RLR_AUTORIZACAO, 6, "123456");
  b.Log(RLR_ESTABELECIMENTO, 15, "012345678901234");
  b.Log(RLR_NSU_HOST, 9, "123456789");
  b.r->tipoCupom = '0';
  b.Responde({{47, "002005LIN02"}, {62, "FCUPOM DO HOST"}});
  MontaCupomHost(b.r.get(), "FCUPOM DO HOST", 14, 0);
  EXPECT_EQ(b.Impressao(),
            "I:CREDITO                           REDE\n"
            "I:543210******1234              A:123456\n"
            "I:CREDITO PAR.EST            VALOR:15,00\n"
            "I:NUMERO DE PARCELAS: 3\n"
            "I:012345678901234 DOC:123456789  (Morvo)\n"
            "I:LIN02\n/\nI:CUPOM DO HOST\nI:                               (Morvo)\n");
  // The ticket's text goes to the second copy buffer and must not leak into the first.
  EXPECT_NE(std::string(b.r->copias[1]).find("@CREDITO PAR.EST"), std::string::npos);
  EXPECT_EQ(std::string(b.r->copias[0]).find("PAR.EST"), std::string::npos);
}

// The withdrawal ticket shows 20,00 for the purchase, 5,00 withdrawn and 25,00 in total, so the
// stored amounts have to add up. The pre-dated sale joins month and day "0215" with the year of
// the complement and prints them day first.
TEST(TicketReduzido, WithdrawalPreDatedAndThe002Rule) {
  Bancada b;
  b.log.bytes[RLR_CODIGO_TRN] = 32;
  b.Log(RLR_PROCESSAMENTO, 6, "090000");
  b.Log(RLR_VALOR, 12, "000000002000");
  b.Log(RLR_VALOR_ADICIONAL, 12, "000000000500");
  b.Comp(CLR_VALOR, 12, "000000002500");
  b.Responde({{47, "002005LIN02"}});
  b.r->tipoCupom = '5';  // not a kind with "002" lines
  MontaTicketReduzido(b.r.get(), 0);
  const std::string t = b.Impressao();
  EXPECT_NE(t.find("I:COMPRE&SAQUE               VALOR:20,00\n"), std::string::npos) << t;
  EXPECT_NE(t.find("I:VLR SAQUE: 5,00         VLR TOT: 25,00\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("LIN02"), std::string::npos);
  Bancada p;
  p.log.bytes[RLR_CODIGO_TRN] = 34;
  p.Log(RLR_DATA_BIT15, 4, "0215");
  p.Comp(CLR_ANO, 4, "2027");
  MontaTicketReduzido(p.r.get(), 0);
  EXPECT_NE(p.Impressao().find("I:DATA DEBITO: 15/02/2027\n"), std::string::npos) << p.Impressao();
}

// The processing code decides between titles of the same code, as with 32 and 35, and for code 71
// the payment kind does. Several short titles are padded to 15 characters so that what follows
// them on the ticket stays aligned; the bill payment ones are not. A code without a title gives
// one blank, not an empty text.
TEST(TituloTransacao, LongAndShortFromOneTable) {
  const struct {
    uint8_t codigo;
    const char *processamento, *parcelas;
    char meio;
    const char *longo, *curto;
  } casos[] = {
      {17, "", "", 0, "PRE-AUTORIZACAO", "PRE-AUTORIZACAO"},
      {32, "090000", "", 0, "VENDA COMPRE & SAQUE", "COMPRE&SAQUE   "},
      {32, "182000", "", 0, "VENDA VOUCHER FROTA", "VOUCHER FROTA  "},
      {32, "002000", "", 0, "VENDA DEBITO", "DEBITO A VISTA "},
      {35, "290020", "", 0, "ESTORNO VENDA FROTA", "ESTORNO FROTA  "},
      {48, "", "01", 0, "VENDA CREDITO", "CREDITO A VISTA"},
      {50, "", "04", 0, "VENDA CREDITO PARC. SEM JUROS", "CREDITO PAR.EST"},
      {71, "", "", '3', "PAGAMENTO DE CONTA DEBITO", "PAGAM. DEBITO"},
      {71, "", "", '1', "PAGAMENTO DE CONTA EM DINHEIRO", "PAGAM. DINHEIRO"},
      {169, "", "", 0, "CASH PRIVATE", "CASH PRIVATE"},
      {131, "", "", 0, " ", " "},
  };
  for (const auto &c : casos) {
    // Zeroing the record matters: fields a case leaves empty must not carry anything over from the
    // case before.
    RegLogRedecard r{};
    r.bytes[RLR_CODIGO_TRN] = c.codigo;
    r.bytes[RLR_MEIO_PAGAMENTO] = static_cast<uint8_t>(c.meio);
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, c.processamento);
    GravaCampoRegLog(&r, RLR_PARCELAS, 2, c.parcelas);
    char t[TAM_TITULO_TRANSACAO];
    // No table is passed, so this also fixes the default titles. The third argument chooses the
    // long form with 0 and the short one with 1.
    TituloTransacao(nullptr, &r, 0, t);
    EXPECT_STREQ(t, c.longo) << int(c.codigo);
    TituloTransacao(nullptr, &r, 1, t);
    EXPECT_STREQ(t, c.curto) << int(c.codigo);
  }
}

// The receipt rules the two host layouts differ in, each case with what L0601 and L0503 print.
class CupomPorLayout : public ::testing::TestWithParam<const LayoutRedecard *> {
 protected:
  // Only the shared bench gets its layout here. Tests that build a new bench per case have to set
  // the layout themselves before printing.
  void SetUp() override { b_.r->layout = GetParam(); }
  // Returns a reference to one of its arguments. With temporaries the result must be used within
  // the same expression; it may be kept only when the arguments live on, as the fields of a case
  // do.
  const std::string &Esperado(const std::string &l0601, const std::string &l0503) const {
    return GetParam() == &LAYOUT_L0503 ? l0503 : l0601;
  }
  Bancada b_;
};

// Builds the printed form of whole items, so expected texts can be written without the framing.
std::string Itens(std::initializer_list<std::string> itens) {
  std::string s;
  for (const std::string &i : itens) s += "I:" + i + "\n";
  return s;
}

// L0601 cuts pieces of 38 to the width; L0503 breaks a line of 40 or more at its first blank
// (the rest from the next non-blank), or after 39 when no blank lies in the first 40, and never
// cuts to the width.
TEST_P(CupomPorLayout, ALongLineBecomesItems) {
  const std::string a33 = Repete("abcdefghij", 33), z44 = a33 + " " + Repete("K", 10);
  // 6 + 44 = 50 characters. L0503 breaks after "ABCDE", finds the remaining 44 still too long and
  // breaks again after the 33 letters, which leaves the ten K. L0601 cuts the same line into 38
  // and 12.
  const std::string cinquenta = "ABCDE " + z44;  // the sixth character is the first blank
  // With no blank to break at, 45 characters become 39 and 6 in L0503, and 38 and 7 in L0601.
  const std::string semBranco = Repete("0123456789", 45);
  // Too short for L0503 to break, yet wider than the 32 columns of its case: L0601 loses the last
  // four characters and L0503 prints all 36.
  const std::string curta = Repete("x", 36);
  struct Caso {
    std::string linha;
    uint32_t colunas;
    std::string l0601, l0503;
  } casos[] = {
      {cinquenta, 38, Itens({cinquenta.substr(0, 38), cinquenta.substr(38)}),
       Itens({"ABCDE", a33, Repete("K", 10)})},
      {semBranco, 38, Itens({semBranco.substr(0, 38), semBranco.substr(38)}),
       Itens({semBranco.substr(0, 39), semBranco.substr(39)})},
      {"    " + Repete("y", 40), 38, Itens({"    " + Repete("y", 34), Repete("y", 6)}),
       Itens({" ", Repete("y", 40).substr(0, 39), "y"})},
      {curta, 32, Itens({curta.substr(0, 32)}), Itens({curta})},
  };
  for (const Caso &c : casos) {
    Bancada b;
    b.r->layout = GetParam();
    b.r->colunas = c.colunas;
    InsereLinhaCupom(b.r.get(), c.linha.data(), c.linha.size());
    EXPECT_EQ(b.Impressao(), Esperado(c.l0601, c.l0503)) << c.linha;
  }
}

// A 9070 print segment of 50 characters whose sixth is its first blank.
TEST_P(CupomPorLayout, SummaryPrintSegments) {
  const std::string resto = Repete("abcdefghij", 33) + " " + Repete("K", 10);
  const std::string texto = "FABCDE " + resto + "@FIM";
  TrataCampo62Resumo(b_.r.get(), texto.data(), texto.size());
  EXPECT_EQ(b_.Impressao(),
            Esperado(Itens({texto.substr(1, 38), texto.substr(39, 12), "FIM"}),
                     Itens({"ABCDE", Repete("abcdefghij", 33), Repete("K", 10), "FIM"})));
}

// A company width of 45: L0601 keeps 38 and goes on with the rest of a segment on the next
// line; L0503 keeps 41 of each segment and drops the rest.
TEST_P(CupomPorLayout, HostReceiptAtACompanyWidthOf45) {
  // Both layouts lower this width, to 38 and to 41, and the check at the end reads the value they
  // stored.
  b_.Colunas(45);
  b_.Cabecalho({"LOJA"});
  const std::string seg = Repete("0123456789", 45);
  const std::string texto = "F" + seg + "@FIM";
  b_.Responde({{62, texto}});
  MontaCupomHost(b_.r.get(), texto.data(), texto.size(), 0);
  const std::string cabecalho = Itens({"LOJA", " "});
  const std::string trailer = Itens({"                               (Morvo)"});
  // The 41 characters L0503 keeps are still 40 or more without a blank, so they break into 39 and
  // 2. The last four of the segment are lost there, while L0601 prints all 45 as 38 and 7.
  EXPECT_EQ(b_.Impressao(),
            Esperado(cabecalho + Itens({seg.substr(0, 38), seg.substr(38), "FIM"}) + trailer,
                     cabecalho + Itens({seg.substr(0, 39), seg.substr(39, 2), "FIM"}) + trailer));
  EXPECT_EQ(b_.r->colunas, GetParam() == &LAYOUT_L0503 ? 41u : 38u);
}

// The "002" lines of bit 47: L0601 finds the sub-field anywhere; L0503 prints them only when
// bit 47 begins with it, with a length above 0 that the field holds.
TEST_P(CupomPorLayout, SubField002Lines) {
  struct Caso {
    const char *bit47;
    std::string l0601, l0503;
  } casos[] = {
      {"002007LINHA 1", Itens({"LINHA 1"}), Itens({"LINHA 1"})},
      {"033005R$ 10002003ABC", Itens({"ABC"}), ""},
      {"002000033005R$ 10", "", ""},
      {"002020CURTO", "", ""},
  };
  for (const Caso &c : casos) {
    Bancada b;
    b.r->layout = GetParam();
    b.Responde({{47, c.bit47}});
    ImprimeSubcampo002(b.r.get());
    EXPECT_EQ(b.Impressao(), Esperado(c.l0601, c.l0503)) << c.bit47;
  }
}

// Titles and reversals of the bill payments: codes 71 and 72 in L0601, 64 and 65 in L0503.
TEST_P(CupomPorLayout, BillPaymentTitlesAndReversals) {
  struct Caso {
    uint8_t codigo;
    const char *processamento;
    char meio;
    const char *l0601, *l0503;
    int estorno0601, estorno0503;
  } casos[] = {
      {64, "002800", 0, " ", "PAGAMENTO DE CONTA DEBITO", 0, 0},
      {64, "000800", 0, " ", "PAGAMENTO DE CONTA EM DINHEIRO", 0, 0},
      {65, "280020", 0, " ", "ESTORNO DE PAGAMENTO DE CONTA", 1, 1},
      {71, "", '3', "PAGAMENTO DE CONTA DEBITO", " ", 0, 0},
      {72, "", 0, "ESTORNO DE PAGAMENTO DE CONTA", " ", 1, 0},
      {35, "200000", 0, "ESTORNO COMPRE & SAQUE", "ESTORNO VENDA DEBITO", 1, 1},
      {35, "290030", 0, "ESTORNO VENDA VOUCHER", "ESTORNO VENDA VOUCHER", 1, 1},
  };
  const TabelaTitulosCupom *tabela = GetParam()->titulosCupom;
  for (const Caso &c : casos) {
    RegLogRedecard r{};
    r.bytes[RLR_CODIGO_TRN] = c.codigo;
    r.bytes[RLR_MEIO_PAGAMENTO] = static_cast<uint8_t>(c.meio);
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, c.processamento);
    char t[TAM_TITULO_TRANSACAO];
    TituloTransacao(tabela, &r, 0, t);
    EXPECT_EQ(std::string(t), Esperado(c.l0601, c.l0503)) << int(c.codigo);
    EXPECT_EQ(EhTransacaoEstorno(tabela, &r), GetParam() == &LAYOUT_L0503 ? c.estorno0503 : c.estorno0601)
        << int(c.codigo);
  }
  // The short form must follow the layout's table as well, so code 64 stays blank in L0601.
  RegLogRedecard r{};
  r.bytes[RLR_CODIGO_TRN] = 64;
  GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, "002800");
  char t[TAM_TITULO_TRANSACAO];
  TituloTransacao(tabela, &r, 1, t);
  EXPECT_EQ(std::string(t), Esperado(" ", "PAGAM. DEBITO"));
}

// The available balance: L0601 takes sub-field "033" of bit 47 first, fills the voucher mark
// with it and gives its digits; L0503 reads only bit 62's text from "SALDO DISP" on.
TEST_P(CupomPorLayout, AvailableBalance) {
  struct Caso {
    const char *bit47, *bit62;
    std::string l0601, digitos0601, l0503;
  } casos[] = {
      {"033010R$ 1234,56", "FCUPOM@SALDO DISP. R$ 5,00@FIM", "R$ 1234,56", "123456",
       "SALDO DISP. R$ 5,00"},
      {"001001X", "FCUPOM@SALDO DISP R$ 7,00", "", "0", "SALDO DISP R$ 7,00"},
      {"001001X", "FCUPOM@SALDO DISP. R$ 0,50", "SALDO DISP. R$ 0,50", "50", "SALDO DISP. R$ 0,50"},
  };
  for (const Caso &c : casos) {
    Bancada b;
    b.r->layout = GetParam();
    b.Responde({{47, c.bit47}, {62, c.bit62}});
    char saldo[TAM_SALDO_DISPONIVEL], digitos[TAM_SALDO_DISPONIVEL];
    const int achou = ObtemSaldoDisponivel(b.r.get(), saldo, digitos);
    EXPECT_EQ(std::string(saldo), Esperado(c.l0601, c.l0503)) << c.bit62;
    // The result is 1 exactly when a text was stored, so a failed search must leave the text empty
    // rather than unset.
    EXPECT_EQ(achou, saldo[0] != '\0' ? 1 : 0) << c.bit62;
    EXPECT_EQ(std::string(digitos), Esperado(c.digitos0601, "0")) << c.bit62;
  }
  const std::string texto = "SALDO: [SALDOVOUCHER]";
  Bancada b;
  b.r->layout = GetParam();
  b.Responde({{47, "033007R$ 9,99"}});
  FormataTextoCupomHost(b.r.get(), texto.data(), texto.size(), 0);
  // L0503 does not fill the voucher mark and prints it as it came, even though bit 47 carries the
  // balance.
  EXPECT_EQ(b.Impressao(), Esperado(Itens({"SALDO: R$ 9,99"}), Itens({texto})) +
                               Itens({"                               (Morvo)"}));
}

// The host receipt of a voucher: L0601 prints a voucher cancellation ("290030") as a voucher
// too and keeps a sale's balance digits for the PDV; L0503 only a sale, without the balance, and
// ends the "002" lines of bit 47 with the trailer.
TEST_P(CupomPorLayout, VoucherReceiptsAndThe002Trailer) {
  const std::string t = "I:                               (Morvo)\n";
  struct Caso {
    const char *processamento, *bit47, *bit62;
    std::string l0601, l0503;
    int voucher0601, voucher0503;
    const char *saldo0601;  // a voucher's balance digits ("0" when none was found)
  } casos[] = {
      {"290030", "002007LINHA 1", "FCUPOM", "I:CUPOM\n" + t + "I:LINHA 1\n/\nI:CUPOM\n" + t,
       "I:CUPOM\n" + t + "I:LINHA 1\n" + t + "/\nI:CUPOM\n" + t, 1, 0, "0"},
      {"183000", "033007R$ 9,99", "FVOUCHER@SALDO DISP. R$ 9,99",
       "I:VOUCHER\nI:SALDO DISP. R$ 9,99\n" + t + "/\nI:VOUCHER\n" + t,
       "I:VOUCHER\nI:SALDO DISP. R$ 9,99\n" + t + t + "/\nI:VOUCHER\n" + t, 1, 1, "999"},
      {"003000", "002007LINHA 1", "FCUPOM", "I:CUPOM\n" + t + "I:LINHA 1\n/\nI:CUPOM\n" + t,
       "I:CUPOM\n" + t + "I:LINHA 1\n" + t + "/\nI:CUPOM\n" + t, 0, 0, ""},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.processamento);
    Bancada b;
    b.r->layout = GetParam();
    b.Log(RLR_PROCESSAMENTO, 6, c.processamento);
    b.Log(RLR_AUTORIZACAO, 6, "654321");
    // The balance mark is set in all cases, so differences in the stored balance come from the
    // layout and the kind of sale, not from the request.
    b.Log(RLR_SALDO_DISPONIVEL, 1, "1");
    b.Responde({{47, c.bit47}, {62, c.bit62}});
    const IsoCampoLido c62 = CampoResposta(b.r.get(), 62);
    MontaCupomHost(b.r.get(), c62.dados, c62.tamanho, 0);
    EXPECT_EQ(b.Impressao(), Esperado(c.l0601, c.l0503));
    EXPECT_EQ(b.r->voucher, GetParam() == &LAYOUT_L0503 ? c.voucher0503 : c.voucher0601);
    // An empty text and "0" mean different things here: empty says no balance was looked for, "0"
    // that a voucher had none. L0503 leaves it empty in all three cases.
    EXPECT_EQ(std::string(b.r->saldoDisponivel), Esperado(c.saldo0601, ""));
  }
}

// The reduced ticket: L0601 names a bill payment of codes 0x40-0x4F by its packed card and
// prints the "002" lines for receipt kind 'G' as well; L0503 prints every ticket's first lines
// alike, takes the balance from bit 62's text alone and has no kind 'G' lines.
TEST_P(CupomPorLayout, ReducedTicketFirstLinesBalanceAnd002Kinds) {
  struct Caso {
    uint8_t codigo;
    char tipo;
    std::string inicio0601, inicio0503;
    bool linhas002_0601, linhas002_0503;
  } casos[] = {
      {71, 'G', "I:" + std::string(34, ' ') + "REDE\nI:NS:" + std::string(27, ' ') + "A:123456\nI:",
       "I:REDE" + std::string(30, ' ') + "REDE\nI:543210******1234" + std::string(14, ' ') + "A:123456\nI:",
       true, false},
      {48, '0', "I:REDE" + std::string(30, ' ') + "REDE\nI:543210******1234" + std::string(14, ' ') + "A:123456\nI:",
       "I:REDE" + std::string(30, ' ') + "REDE\nI:543210******1234" + std::string(14, ' ') + "A:123456\nI:",
       true, true},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(static_cast<int>(c.codigo));
    Bancada b;
    b.r->layout = GetParam();
    snprintf(b.r->cartaoMascarado, sizeof b.r->cartaoMascarado, "543210******1234");
    b.log.bytes[RLR_CODIGO_TRN] = c.codigo;
    b.Log(RLR_AUTORIZACAO, 6, "123456");
    b.Log(RLR_VALOR, 12, "000000001000");
    b.r->tipoCupom = c.tipo;
    // The two bits carry different balances, 9,99 and 7,00, so the printed one shows which source
    // the layout used.
    b.Responde({{47, "002005LIN02033007R$ 9,99"}, {62, "FCUPOM@SALDO DISP R$ 7,00@FIM"}});
    MontaTicketReduzido(b.r.get(), 0);
    const std::string ticket = b.Impressao();
    // Keeping this reference is fine because both arguments are fields of the case, which outlives
    // it.
    const std::string &inicio = Esperado(c.inicio0601, c.inicio0503);
    EXPECT_EQ(ticket.substr(0, inicio.size()), inicio) << ticket;
    EXPECT_EQ(ticket.find("I:LIN02\n") != std::string::npos,
              GetParam() == &LAYOUT_L0503 ? c.linhas002_0503 : c.linhas002_0601)
        << ticket;
    EXPECT_NE(ticket.find(Esperado("I:R$ 9,99\n", "I:SALDO DISP R$ 7,00\n")), std::string::npos) << ticket;
  }
}

// Runs the tests of this fixture once per layout, so a rule added to one layout needs its expected
// value for the other too.
INSTANTIATE_TEST_SUITE_P(Layouts, CupomPorLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           return std::string(i.param->etiqueta);
                         });

}  // namespace
