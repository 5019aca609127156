// Tests of the receipts: both copies byte for byte against receipts written by hand, the
// overflow of a full receipt, and the "Q018" reply item.
#include "cupons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace stone;

namespace {

// Spells out blank padding as a count, so each expected line can be checked by adding its parts up
// to the paper width.
std::string B(size_t n) { return std::string(n, ' '); }

// Ends each line with a newline, the last one included; an empty string therefore stands for a
// blank printed line.
std::string Linhas(const std::vector<std::string> &linhas) {
  std::string s;
  for (const std::string &l : linhas) s += l + "\n";
  return s;
}

// Inputs of one receipt. The records start zeroed, so whatever a test leaves unset reaches
// MontaCupons as an empty string, zero or null pointer, and the expected texts show what is then
// left out.
struct Cenario {
  std::string imagem = std::string(688, '\0');
  RegEmpresaStone empresa;
  RegistroLogStone reg;
  DadosTransacaoStone dados;
  DadosCupomHost host;
  Cenario(const char *palavra) {
    memset(&empresa, 0, sizeof empresa);
    memset(&reg, 0, sizeof reg);
    memset(&dados, 0, sizeof dados);
    memset(&host, 0, sizeof host);
    // The word must be exactly 8 characters: a longer or shorter one would resize the image and
    // shift the bytes that tests set further on, at 260, 262 and 312. The two words used differ
    // only in their fifth character, '5' for 40 columns and '6' for 48.
    imagem.replace(18, 8, palavra);
    // Points into this object's own string, so a Cenario must not be copied (the copy would still
    // point at the original's image), nor its image resized after this.
    empresa.imagemConf = reinterpret_cast<uint8_t *>(&imagem[0]);
  }
};

// Width 40: a chip sale in three merchant-paid installments that the cardholder signs.
TEST(MontaCupons, ChipSaleWithSignatureAtWidth40) {
  Cenario c("00005000");
  // These bytes and the two texts give the heading of both copies. The width 48 test leaves them
  // zero and expects no heading and no blank line after it.
  c.imagem[260] = 2;
  c.imagem.replace(262, 12, "LOJA EXEMPLO");
  c.imagem.replace(312, 9, "RUA A, 10");
  strcpy(c.empresa.codigoStone, "000123456789");
  strcpy(c.reg.codigoEstabelecimento, "00000000000000000000000012345678");
  strcpy(c.reg.cartao, "411111******1111");
  strcpy(c.reg.dataResposta, "0305");
  strcpy(c.reg.anoResposta, "2024");
  strcpy(c.reg.horaResposta, "143015");
  strcpy(c.reg.autorizacao, "A1B2C3");
  strcpy(c.reg.parcelas, "03");
  // Amounts are digits in cents: "150000" prints as R$ 1.500,00, and "7" in the next test as R$
  // 0,07.
  strcpy(c.reg.valor, "150000");
  c.reg.tipo[0] = ' ';
  strcpy(c.dados.codigoLeitura, "CICC");
  // Hex tag, length, value: 9F26 with length 08 gives AABBCCDDEEFF0011, printed after "AC:", and
  // 4F with length 07 gives A0000000031010, printed after "AID:".
  strcpy(c.dados.dadosChip, "9F2608AABBCCDDEEFF00114F07A0000000031010");
  // Hex of the ASCII text "VISA CREDITO", which the merchant copy prints decoded before APROVADO.
  strcpy(c.dados.rotuloAplicacao, "56495341204352454449544F");
  c.dados.chaveBandeira = '2';
  c.host.referenciaTransacao = "000123050324143015";
  c.host.tipoParcelamento = "MCHT";
  c.host.nomePortador = "JOAO DA SILVA";
  c.host.assinatura = 1;
  c.host.idTransacaoHost = "STONEID0001";
  CuponsResposta cupons;
  MontaCupons(&c.host, &cupons, &c.empresa, &c.reg, &c.dados);

  // 16 + 7 + 16 + 1 = 40 columns: two-part lines end one blank short of the edge. The first six
  // card digits are masked too, the month-day "0305" is turned into 05/03, and the seconds are
  // dropped.
  const std::string cartaoData = "************1111" + B(7) + "05/03/24   14:30" + B(1);
  const std::string parcelas = "PARCELADO SEM JUROS:" + B(8) + "03 PARCELAS" + B(1);
  const std::string total = "TOTAL" + B(23) + "R$ 1.500,00" + B(1);
  // Centred lines put the odd blank on the left: the 19-character title leaves 21, so 11 go before
  // it. Here the EC code keeps its leading zeros, while the merchant copy prints it without them.
  EXPECT_EQ(std::string(cupons.textoCliente),
            Linhas({"LOJA EXEMPLO", "RUA A, 10", "", B(11) + "STONE - VIA CLIENTE",
                    B(4) + "00000000000000000000000012345678", "", cartaoData,
                    "DOC:000123050324143015", "AUT:A1B2C3" + B(21) + "ONL-CHIP" + B(1),
                    "EC:000123456789", parcelas, total}));
  // Only this copy carries the Stone Id, the chip data and the signature block. The accented
  // letters are single Latin-1 bytes, so a byte is a column and the 28-character line is centred
  // with 6 blanks.
  EXPECT_EQ(std::string(cupons.textoEstab),
            Linhas({"LOJA EXEMPLO", "RUA A, 10", "", B(7) + "STONE - Via Estabelecimento",
                    B(4) + "00000000000000000000000012345678", "", cartaoData,
                    "EC:123456789" + B(17) + "AUT:A1B2C3" + B(1), "DOC:000123050324143015",
                    "Stone Id:STONEID0001", "AC:AABBCCDDEEFF0011" + B(12) + "ONL-CHIP" + B(1),
                    "AID: A0000000031010", "VISA CREDITO   APROVADO", "", parcelas, "", total,
                    std::string(40, '-'), B(14) + "JOAO DA SILVA",
                    B(6) + "RECONHE\xC7O E PAGAREI A D\xCDVIDA", B(12) + "AQUI REPRESENTADA"}));
  // The footer is returned in fields of its own, not at the end of the copy's text.
  const std::string rodape = B(31) + "(Morvo)\n";
  EXPECT_EQ(std::string(cupons.extraCliente), rodape);
  EXPECT_EQ(std::string(cupons.extraEstab), rodape);
  EXPECT_EQ(cupons.numeroCliente, 1);
  EXPECT_EQ(cupons.numeroEstab, 1);
}

// Width 48: the cancellation of a typed card, issuer installments, a balance; a PIN was sent
// but a cancellation prints neither the signature block nor the PIN line.
TEST(MontaCupons, TypedCancellationWithBalanceAtWidth48) {
  Cenario c("00006000");
  strcpy(c.reg.codigoEstabelecimento, "12345678901234567890123456789012");
  strcpy(c.reg.cartao, "550000******0004");
  strcpy(c.reg.dataResposta, "1231");
  strcpy(c.reg.anoResposta, "2023");
  strcpy(c.reg.horaResposta, "235959");
  strcpy(c.reg.autorizacao, "XYZ123");
  strcpy(c.reg.parcelas, "02");
  strcpy(c.reg.valor, "7");
  // Type '6' makes this a cancellation, which changes the total's label to TOTAL ESTORNO.
  c.reg.tipo[0] = '6';
  c.dados.chaveBandeira = '3';
  c.host.referenciaTransacao = "000777311223235959";
  c.host.tipoParcelamento = "ISSR";
  c.host.assinatura = 1;
  c.host.senhaEnviada = 1;
  c.host.idTransacaoHost = "ID-B";
  c.host.saldo = "123456789";
  CuponsResposta cupons;
  MontaCupons(&c.host, &cupons, &c.empresa, &c.reg, &c.dados);

  const std::string cartaoData = "************0004" + B(15) + "31/12/23   23:59" + B(1);
  const std::string parcelas = "PARCELADO COM JUROS:" + B(16) + "02 PARCELAS" + B(1);
  const std::string total = "TOTAL ESTORNO:" + B(26) + "R$ 0,07" + B(1);
  // With no EC code set its line is gone, and the empty reading code prints as ONL-DIG. The
  // balance, also in cents, is on the customer copy only.
  EXPECT_EQ(std::string(cupons.textoCliente),
            Linhas({B(15) + "STONE - VIA CLIENTE", B(8) + "12345678901234567890123456789012", "",
                    cartaoData, "DOC:000777311223235959", "AUT:XYZ123" + B(30) + "ONL-DIG" + B(1),
                    parcelas, total, "SALDO DISPONIVEL: R$ 1.234.567,89"}));
  // When the left part is missing, the right part goes flush to the edge without the trailing
  // blank: 38 + 10 = 48 and 41 + 7 = 48. The empty application label still leaves its three
  // separating blanks before APROVADO.
  EXPECT_EQ(std::string(cupons.textoEstab),
            Linhas({B(11) + "STONE - Via Estabelecimento",
                    B(8) + "12345678901234567890123456789012", "", cartaoData,
                    B(38) + "AUT:XYZ123", "DOC:000777311223235959", "Stone Id:ID-B",
                    B(41) + "ONL-DIG", "   APROVADO", "", parcelas, "", total}));
}

TEST(EscreveLinhaCupom, OverflowDropsTheLineAndGoesOn) {
  CuponsResposta cupons;
  memset(&cupons, 0, sizeof cupons);
  const std::string linha(40, 'L');
  // The fourth argument picks the copy: 1 the customer's, 0 the merchant's. Each line costs 41
  // bytes, its 40 characters and a newline.
  for (int i = 0; i < 219; ++i) EscreveLinhaCupom(linha.c_str(), 40, &cupons, 1, CUPOM_ALINHA_NENHUM);
  ASSERT_EQ(strlen(cupons.textoCliente), 219u * 41u);  // 8979
  testing::internal::CaptureStdout();
  EscreveLinhaCupom(linha.c_str(), 40, &cupons, 1, CUPOM_ALINHA_NENHUM);  // 9020 > 9000
  EscreveLinhaCupom("FIM", 40, &cupons, 1, CUPOM_ALINHA_NENHUM);
  EscreveLinhaCupom(linha.c_str(), 40, &cupons, 0, CUPOM_ALINHA_NENHUM);
  std::string saida = testing::internal::GetCapturedStdout();
  EXPECT_NE(saida.find("Erro Consistencia: Overflow Buffer de Impressao Cliente"), std::string::npos);
  EXPECT_EQ(saida.find("Estab"), std::string::npos);
  // "FIM" directly after byte 8979 proves that no piece of the refused line was written and that a
  // shorter line still fits afterwards.
  EXPECT_EQ(std::string(cupons.textoCliente).substr(219 * 41), "FIM\n");
  EXPECT_EQ(std::string(cupons.textoEstab), linha + "\n");
}

// Expected sub-item: a two-byte length, low byte first, that counts the two-letter name and the
// value but not itself. Sub("nc", "01") is 04 00 followed by "nc01".
std::string Sub(const char *nome, const std::string &valor) {
  std::string s(2, '\0');
  s[0] = static_cast<char>((valor.size() + 2) & 0xFF);
  s[1] = static_cast<char>((valor.size() + 2) >> 8);
  return s + nome + valor;
}

TEST(MontaItemCupom, SeparateUnifiedShortAndLong) {
  CuponsResposta cupons;
  memset(&cupons, 0, sizeof cupons);
  cupons.numeroCliente = 1;
  strcpy(cupons.textoCliente, "AB\n");
  cupons.numeroEstab = 1;
  strcpy(cupons.textoEstab, "CD\n");
  strcpy(cupons.extraEstab, "E");
  uint8_t item[20000];
  // The customer copy has no extra text, so no sub-item is expected for it, whereas the merchant's
  // "E" gives "rl". The leading length byte does not count itself.
  std::string corpo = "Q018" + Sub("nc", "01") + Sub("cc", "AB\n") + Sub("ic", "00") +
                      Sub("nl", "01") + Sub("ll", "CD\n") + Sub("rl", "E") + Sub("il", "00");
  uint32_t n = MontaItemCupom(item, sizeof item, &cupons);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(item), n),
            std::string(1, static_cast<char>(corpo.size())) + corpo);

  cupons.unificado = 1;
  strcpy(cupons.extraCliente, "X");
  // Once unified, only the customer fields are sent; the merchant texts are still filled in but
  // must not appear.
  corpo = "Q018" + Sub("nu", "01") + Sub("uu", "AB\n") + Sub("ru", "X") + Sub("iu", "00");
  n = MontaItemCupom(item, sizeof item, &cupons);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(item), n),
            std::string(1, static_cast<char>(corpo.size())) + corpo);

  // 241 bytes in all stay short; 242 take the long form.
  for (size_t tam : {215u, 216u}) {
    std::string t(tam, 'T');
    strcpy(cupons.textoCliente, t.c_str());
    // The body is 25 bytes plus the text: 215 gives 240, or 241 with its length byte, and 216
    // gives 242.
    corpo = "Q018" + Sub("nu", "01") + Sub("uu", t) + Sub("ru", "X") + Sub("iu", "00");
    n = MontaItemCupom(item, sizeof item, &cupons);
    std::string obtido(reinterpret_cast<char *>(item), n);
    if (tam == 215u) {
      ASSERT_EQ(corpo.size() + 1, 241u);
      EXPECT_EQ(obtido, std::string(1, static_cast<char>(corpo.size())) + corpo);
    } else {
      // Long form: byte 01, 'X', then the body length in two bytes, low byte first. For the
      // 241-byte body that is F1 00.
      std::string longo = std::string(1, '\x01') + "X" + static_cast<char>(corpo.size() & 0xFF) +
                          static_cast<char>(corpo.size() >> 8) + corpo;
      EXPECT_EQ(obtido, longo);
    }
  }
  EXPECT_EQ(MontaItemCupom(item, 10, &cupons), 0u);  // no room
}

// Words naming a tag of either EMV tag list go; anything else stays, joined by one blank.
TEST(FiltraPalavrasTag, Cases) {
  struct Caso {
    const char *texto, *esperado;
  } casos[] = {
      {"AC 9F26 APROVADO", "AC APROVADO"},        // 9F26 is in both lists
      {"9F0B.CNE,9F10-X", "CNE X"},               // 9F0B only in the brand-3 list, 9F10 in both
      {"5F2A 9C 82 95 9A 50", ""},                // one-byte tags and two-byte tags
      {"9f26 5f34", ""},                          // lower case
      {"9F03 9F 26 5F", "9F03 9F 26 5F"},         // not in the lists; halves of tags
      {"9F1 ABCD 9F261", "9F1 ABCD 9F261"},       // wrong lengths or not a tag
      {"1F26 0A", "1F26 0A"},                     // a whole tag, not listed
      {"  VALOR  --  ,, R$ 10.00 ", "VALOR R$ 10 00"},  // separator runs split once
      {"", ""},
      // Only the first 49 characters are read: "9F26" is cut to "9F", which stays.
      {"AAAAAAAAAA BBBBBBBBBB CCCCCCCCCC DDDDDDDDDD XY 9F26",
       "AAAAAAAAAA BBBBBBBBBB CCCCCCCCCC DDDDDDDDDD XY 9F"},
  };
  for (const Caso &c : casos) {
    char saida[64];
    // The return value is the length written, without the terminator.
    EXPECT_EQ(FiltraPalavrasTag(c.texto, saida, sizeof saida), strlen(c.esperado)) << c.texto;
    EXPECT_STREQ(saida, c.esperado) << c.texto;
  }
}

TEST(FiltraPalavrasTag, OutputIsCutToItsRoomAndNullIsEmpty) {
  char saida[6] = "xxxxx";
  // Room for 6 means five characters and the terminator; the result counts what was kept, not the
  // 11 of "VALOR TOTAL".
  EXPECT_EQ(FiltraPalavrasTag("VALOR 9F26 TOTAL", saida, sizeof saida), 5u);
  EXPECT_STREQ(saida, "VALOR");
  // A null text must also clear the "VALOR" left by the call before.
  EXPECT_EQ(FiltraPalavrasTag(nullptr, saida, sizeof saida), 0u);
  EXPECT_STREQ(saida, "");
  EXPECT_EQ(FiltraPalavrasTag("X", saida, 0), 0u);
}

}  // namespace
