// Bit 62 of the 9070 answer: the receipt text at 80 columns and the three sales summaries,
// with the payments' year turning after December and every segment cut at its limit.
#include <gtest/gtest.h>

#include <string>

#include "cupom_teste.h"
#include "resumo_vendas_redecard.h"

using namespace redecard;
using cupom_teste::Bancada;

namespace {

std::string Resumo(char tipo, const std::string &ultimo, const std::string &lista = "") {
  std::string t = std::string("R") + tipo +
                  "@US$ @VISA@12345@SHOP01@TERM0001@012345678XX@NOME DO ESTAB@261214@080000@"
                  "180000@261220@OPC1@5@3@000000010000@000000005000@000000000100@000000004900";
  if (tipo == 'I') t += "@000000000200";
  return t + "@2026@" + lista + "@" + ultimo;
}

void Trata(Bancada *b, const std::string &campo) {
  b->Log(RLR_DATA, 4, "1214");
  b->Log(RLR_HORA, 6, "103045");
  TrataCampo62Resumo(b->r.get(), campo.data(), campo.size());
}

TEST(TrataCampo62Resumo, ParcDolarWholePrint) {
  Bancada b;
  // 25 characters: two entries (15/12 then 15/01, the year turns) and three ignored.
  Trata(&b, Resumo('D', "N", "1512000010015010000200XYZ"));
  EXPECT_EQ(b.r->colunas, COLUNAS_RESUMO);
  EXPECT_EQ(b.Impressao(),
            "I:           REDE\nI: \nI:BANDEIRA:  VISA\nI:PRODUTO: PARC.DOLAR\n"
            "I:RES.VENDAS:  12345\nI:CODIGO SHOP:  SHOP01\nI:DATA: 12/14/26 10:30:45\n"
            "I:TERMINAL:  TERM0001\nI:ESTABEL. : 012345678\nI: NOME DO ESTAB\n"
            "I:DT RESUMO:  26/12/14 DE\nI: 08:00:00 A 18:00:00 HS\n"
            "I:CREDITO 1a.PARC: 26/12/20\nI:OPCAO: OPC1 - QTD2= 5\nI:          - QTD1= 3\n"
            "I:VENDA TOT:    US$ 100,00\nI:1a.PARC:      US$ 50,00\nI:DESCTO:       US$ 1,00\n"
            "I:LIQ.1a.PAGTO: US$ 49,00\nI: \nI:DEMAIS PAGAMENTOS:\nI:VENCIMENTO      VALOR\n"
            "I:15/12/2026    US$ 1,00\nI:15/01/2027    US$ 2,00\n");
}

TEST(TrataCampo62Resumo, IataAndSemJurosLabelsAndMoreSummaries) {
  Bancada i;
  Trata(&i, Resumo('I', "S"));
  const std::string ti = i.Impressao();
  for (const char *l : {"I:PRODUTO: PARC.IATA\n", "I:DATA CREDITO: 26/12/20\n",
                        "I: 08:00:00 A 18:00:00\n", "I:ENTR+1a.PARC: US$ 50,00\n",
                        "I:TX.SERVICO:   US$ 49,00\n", "I:LIQ.1a.PGTO:  US$ 2,00\n",
                        "I: \nI:HA MAIS RESUMO\n"})
    EXPECT_NE(ti.find(l), std::string::npos) << l << ti;
  Bancada s;
  Trata(&s, Resumo('S', "N"));
  const std::string ts = s.Impressao();
  for (const char *l : {"I:PRODUTO: PARC. SEM JUROS\n", "I:PGTO LIQ.:    US$ 49,00\n",
                        "I:       PAGAMENTOS:\nI:VENCIMENTO      VALOR LIQ.\n"})
    EXPECT_NE(ts.find(l), std::string::npos) << l << ts;
  EXPECT_EQ(ts.find("HA MAIS RESUMO"), std::string::npos);
  EXPECT_EQ(ts.find("I: \nI:       PAGAMENTOS"), std::string::npos);  // no empty line before
  Bancada x;
  Trata(&x, "RX@US$");
  EXPECT_EQ(x.r->tamImpressao, 0);
}

TEST(TrataCampo62Resumo, ReceiptTextAt80Columns) {
  Bancada b;
  std::string texto(80, 'A');
  for (size_t i = 0; i < texto.size(); ++i) texto[i] = static_cast<char>('A' + i % 26);
  Trata(&b, "F" + texto + "@@FIM");
  EXPECT_EQ(b.Impressao(), "I:" + texto.substr(0, 38) + "\nI:" + texto.substr(38, 38) +
                               "\nI:" + texto.substr(76) + "\nI: \nI:FIM\n");
}

TEST(TrataCampo62Resumo, OverlongSegmentsAreCutAndNothingIsReadPastTheField) {
  Bancada b;
  // A 900-character brand and a field that ends inside a segment, in a buffer of its exact
  // size so that a read past it shows under the address sanitizer.
  const std::string campo = "RD@US$ 12345678@" + std::string(900, 'B') + "@12345@SH";
  std::unique_ptr<char[]> exato(new char[campo.size()]);
  memcpy(exato.get(), campo.data(), campo.size());
  b.Log(RLR_DATA, 4, "1214");
  TrataCampo62Resumo(b.r.get(), exato.get(), campo.size());
  const std::string t = b.Impressao();
  // The currency is cut at 7, the brand line at 79 characters (38 + 38 + 3).
  EXPECT_NE(t.find("I:BANDEIRA:  " + std::string(27, 'B') + "\nI:" + std::string(38, 'B') +
                   "\nI:BBB\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("I:VENDA TOT:    US$ 123"), std::string::npos) << t;
  EXPECT_NE(t.find("I:CODIGO SHOP:  SH\n"), std::string::npos) << t;
}

}  // namespace
