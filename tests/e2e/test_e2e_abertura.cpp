// The manager's own answers end to end: a terminal open with the merchant's configuration
// summary and the store checks, the second receipt copy from an unsorted [RedeSegundaVia], the
// transmission test, and the Visanet establishment query and conversion.
#include <gtest/gtest.h>

#include "e2e_ambiente.h"

namespace {

constexpr char kEmpresa[] = "12345678";
constexpr char kTerminal[] = "00000001";
constexpr char kCnpjLoja[] = "11222333000181";

// The merchant's image: distinct bytes at every offset, the store's CNPJ at 610.
std::string Imagem() {
  std::string c(688, '\0');
  // The step of 7 is odd, so a byte value comes round again only after 256 offsets (offset 28
  // gives 197, offset 36 gives 253). A summary field copied from an offset that is off by less
  // than 256 therefore fails its comparison.
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>(i * 7 + 1);
  // Fourteen digits replace fourteen bytes, so the image stays 688 bytes long. None of the ranges
  // the summary check reads is touched.
  c.replace(610, 14, kCnpjLoja);
  return c;
}

// Only the automation id varies between the opens; the store's CNPJ is the one Imagem() puts in
// the configuration, so a refusal can come only from the id.
std::string Abertura(const std::string &automacao) {
  return e2e::MontaRequisicao(0x0300, 1, 1, kTerminal, kEmpresa,
                              {"0", "0", std::string("ParmsClient:1=") + kCnpjLoja + ";2=" +
                                             automacao + ";"},
                              -1);
}

TEST(E2eAbertura, AberturaSegundaViaETesteTxRx) {
  e2e::Ambiente a;
  // The merchant's line follows a higher code and names network 5 second, so the receipt copy
  // checked below needs a lookup that relies neither on sorted keys nor on the first network
  // listed.
  a.Configura({5}, "[ControleServicos]\r\nQ027=X\r\n"
                   "[RedeSegundaVia]\r\n99999999=5\r\n12345678=7;5\r\n");
  const std::string imagem = Imagem();
  a.Arquivo("config/12345678.cnf", imagem);
  a.Arquivo("config/abertura.ini", "[12345678]\r\nvalidacnpj=21\r\n");
  // The 'P' item after the five lines shows where the copy goes: before whatever follows the
  // receipt, not at the end of the reply.
  a.IniciaModulo(5, false,
                 "trn 30 0\nD APROVADA\nH 00\nI LINHA1\nI LINHA2\nI LINHA3\nI LINHA4\n"
                 "I LINHA5\nP FIM\n");
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  // The module keeps quiet on the broadcast copies of the opens (code 3): only the manager's
  // own answers reach the PDV.
  ASSERT_TRUE(a.ComandoModulo(5, "atraso -1"));

  // This id has valid check digits. For the last one the weighted sum is 230, 230 mod 11 is 10 and
  // 11 - 10 is 1, so the same id ending in 2 must be refused.
  e2e::Resposta r = pdv.Troca(Abertura("11444777000161"), 30000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0);
  ASSERT_GE(r.itens.size(), 4u);
  EXPECT_EQ(r.itens[0], std::make_pair('D', std::string("Terminal Aberto")));
  ASSERT_EQ(r.itens[1].first, 'C');
  const std::string c = r.itens[1].second;
  // 81 is 8 + 52 + 4 + 8 + 2 + 7. The first 72 bytes are image offsets 28 to 99 without a gap;
  // then come offsets 16-17 and 512-518.
  ASSERT_EQ(c.size(), 81u);
  EXPECT_EQ(c.substr(0, 8), imagem.substr(28, 8));
  EXPECT_EQ(c.substr(8, 52), imagem.substr(36, 52));
  EXPECT_EQ(c.substr(60, 4), imagem.substr(88, 4));
  EXPECT_EQ(c.substr(64, 8), imagem.substr(92, 8));
  EXPECT_EQ(c.substr(72, 2), imagem.substr(16, 2));
  EXPECT_EQ(c.substr(74, 7), imagem.substr(512, 7));
  EXPECT_EQ(r.itens[2].first, 'v');
  EXPECT_EQ(r.itens[3].first, 'Q');
  EXPECT_EQ(r.itens[3].second.substr(0, 3), "027");
  EXPECT_EQ(r.itens[3].second.size(), 39u);

  // One wrong check digit of the automation id.
  r = pdv.Troca(Abertura("11444777000162"), 10000);
  // A refusal is still a whole reply: rc stays 0 and the result byte carries the 255.
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 255);
  EXPECT_EQ(r.Item('D'), "Terminal inoperante, CNPJ automacao inv.");
  EXPECT_EQ(r.Item('H').substr(0, 2), "S4");
  EXPECT_GE(a.EsperaMensagem("Alerta:Empresa 12345678 Terminal 00000001 inoperante! CNPJ "
                             "automacao invalido",
                             10000),
            0);

  // Two copies are expected because the refused open is broadcast as well as the accepted one.
  auto copias = a.EsperaRegistros(
      5, [](const modulofalso::Registro &x) { return x.tipo == 'R' && x.bytes.size() > 30 &&
                                                     x.bytes[3] == 3 &&
                                                     x.bytes.substr(4, 8) == kTerminal; },
      2, 10000);
  EXPECT_EQ(copias.size(), 2u);
  // The purchase below is answered by the module's script, so the module must speak again first.
  ASSERT_TRUE(a.ComandoModulo(5, "atraso 0"));

  // The second copy of the receipt lines.
  r = pdv.Troca(e2e::Compra(5), 10000);
  ASSERT_EQ(r.rc, 0) << [&] {
    std::string t;
    for (const auto &m : a.MensagensOperador()) t += m + "\n";
    return t;
  }();
  // One letter per item: 2-6 are the receipt lines, 7 the '/' separator, 8-12 the copy and 13 the
  // 'P'. Items after the fourteenth are not checked.
  std::string tipos;
  for (const auto &i : r.itens) tipos += i.first;
  EXPECT_EQ(tipos.substr(0, 14), "DHIIIII/IIIIIP") << tipos;
  EXPECT_EQ(r.itens[8].second, "LINHA1");
  EXPECT_EQ(r.itens[12].second, "LINHA5");

  // The transmission test answers the generator's bytes for the size asked.
  r = pdv.Troca(e2e::MontaRequisicao(0x0300, 1, 0x30, kTerminal, kEmpresa,
                                     {"5", "ADM", "TesteTxRx:10"}, -1),
                10000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  // 30 header bytes plus the 10 asked for. The data is raw, not items, so it is read straight from
  // the message.
  ASSERT_EQ(r.msg.size(), 40u);
  EXPECT_EQ(e2e::U16(r.msg, 28), 10);
  EXPECT_EQ(r.msg.substr(30), "\x47\x03\xc8\x7e\x81\x78\x42\xc4\xce\x6b");
}

TEST(E2eAbertura, Visanet) {
  e2e::Ambiente a;
  a.Configura({5});
  // The conversion at the end reaches the module under merchant 00000000, which needs a
  // configuration of its own to be opened.
  a.Arquivo("config/00000000.cnf", std::string(688, '\0'));
  const std::string dados(29, 'V');
  a.Arquivo("config/visanet/37bf9.ini",
            "[1234567890]\r\nSituacaoEstabelecimento=0\r\nEmpresaMorvo=12345678\r\n"
            "DadosUsuario=USR1\r\nDadosVisanet=" + dados + "\r\n");
  a.IniciaModulo(5);
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());

  e2e::Resposta r = pdv.Troca(
      e2e::MontaRequisicao(0x0205, 1, 0xF0, kTerminal, kEmpresa, {"10", "0", "1234567890"}, -1),
      30000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0);
  // "02", then EmpresaMorvo, then DadosUsuario from the section named by the establishment number.
  EXPECT_EQ(r.Item('1'), "0212345678USR1");
  EXPECT_EQ(r.Item('2'), dados);

  r = pdv.Troca(e2e::MontaRequisicao(0x0205, 1, 0xF0, kTerminal, kEmpresa, {"10", "0", "1234567899"},
                                     -1),
                10000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  // A number with no section is answered too, with "01", a masked merchant and no '2' item.
  EXPECT_EQ(r.Item('1'), "01********");
  EXPECT_FALSE(r.Tem('2'));

  // Merchant "00000000" opened, with the module's tables.
  r = pdv.Troca(e2e::Compra(5, "00000000"), 30000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  const std::string estab = "123456789012345";
  // The field "48" is the decimal code of the request wanted, 0x30, and is what the module
  // receives in byte 3.
  r = pdv.Troca(e2e::MontaRequisicao(0x0205, 1, 0xF0, kTerminal, kEmpresa,
                                     {"20", "5", "0", estab, "48", "5", "4111111111111111"}, -1),
                10000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << r.Item('D') << a.SaidaTilbex();
  // The PDV sees the merchant masked here, while the module's copy below carries 00000000.
  EXPECT_EQ(r.msg.substr(20, 8), "********");
  EXPECT_EQ(r.Item('A').substr(0, 3), "000");
  EXPECT_EQ(r.Item('A').size(), 43u);
  auto recebidas = a.EsperaRegistros(
      5, [](const modulofalso::Registro &x) { return x.tipo == 'R' && x.bytes.size() > 30 &&
                                                     static_cast<uint8_t>(x.bytes[3]) == 48; },
      2, 5000);
  ASSERT_EQ(recebidas.size(), 2u);  // the opening purchase, then the converted request
  const std::string &m = recebidas[1].bytes;
  EXPECT_EQ(m.substr(20, 8), "00000000");
  // The explicit length 25 (2 + 17 + 1 + 5) keeps the embedded zero bytes, and splitting the
  // literal after "5\0" stops the card's first digits from joining the octal escape. The
  // comparison runs to the end of the message, so nothing may follow the establishment's zero
  // byte.
  EXPECT_EQ(m.substr(30), std::string("5\0" "4111111111111111\0" "\0CMAQ:", 25) + estab +
                              std::string(1, '\0'));
}

}  // namespace
