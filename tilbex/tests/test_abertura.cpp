// The terminal-open answer: the 'C' summary of the configuration image, the CNPJ check digits,
// the store checks of abertura.ini with their refusals, and the order of the optional items.

#include "abertura.h"

#include <gtest/gtest.h>

#include "ambiente_bins.h"
#include "configuracao.h"
#include "despacha_teste.h"
#include "itens_opcionais.h"
#include "mensagem_pdv.h"
#include "requisicao_teste.h"
#include "servicos.h"
#include "tab_pdvs.h"

using namespace ambiente_bins;
using despacha_teste::Item;

namespace {

// Opens a terminal against a made-up configuration image and checks the items of the answer. SetUp
// leaves a connected PDV of merchant LOJA0001; a test then sets the ini files, store data,
// capabilities and service hooks it needs, builds the image and calls Abre, which passes a request
// to RespondeAberturaTerminal and splits the reply into items. All of that is state the service
// reads during the call, so it has to be in place before Abre. The check digits and the date in
// the 'C' item are tested by direct calls instead.
constexpr char kCnpjLoja[] = "11222333000181";

// A configuration image with distinct bytes, the CNPJ at 610 and byte 91 as given.
std::vector<uint8_t> Imagem(uint8_t seletor) {
  std::vector<uint8_t> c(ABERTURA_TAM_CONF);
  // Neighbouring bytes differ by 7 and the pattern repeats only after 256 bytes, so a block copied
  // from a wrong place shows up unless it is a multiple of 256 away. Byte 28, for one, holds 28 *
  // 7 + 1 = 197.
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(i * 7 + 1);
  c[ABERTURA_POS_SELETOR] = seletor;
  memcpy(&c[ABERTURA_POS_CNPJ], kCnpjLoja, 14);
  return c;
}

// A test writer for the items whose data lives elsewhere: marks its place in the answer.
size_t Marca(uint8_t **b, uint32_t *t, size_t cap, char tipo) {
  return IncluiItemPdv(b, t, cap, static_cast<uint8_t>(tipo), "marca", 5);
}
size_t MarcaEmv(uint8_t **b, uint32_t *t, size_t cap, RegPdv *) { return Marca(b, t, cap, 'R'); }
size_t MarcaChave(uint8_t **b, uint32_t *t, size_t cap, RegPdv *) { return Marca(b, t, cap, 'K'); }
size_t MarcaAgt(uint8_t **b, uint32_t *t, size_t cap, RegPdv *) { return Marca(b, t, cap, 'G'); }

class Abertura : public ::testing::Test {
 protected:
  void SetUp() override {
    Reinicia();
    Apaga("Telecarga");
    ASSERT_TRUE(conexao.Pronta());
    conexao.Liga(&pdv);
    snprintf(pdv.empresa, sizeof pdv.empresa, "LOJA0001");
    snprintf(pdv.terminal, sizeof pdv.terminal, "00000001");
    pdv.nao_protege = 1;
  }
  static void TearDownTestSuite() { RemoveRaiz(); }

  // Runs the service with the PDV table semaphore held, then takes the reply from the connection.
  // resultado receives the message type byte of the reply, 0 when opened and 255 when refused; it
  // keeps the caller's value when the reply is too short to have one.
  std::vector<Item> Abre(const std::vector<uint8_t> &conf, uint8_t *resultado = nullptr) {
    requisicao_teste::Requisicao r;
    r.codigo = 1;
    r.empresa = "LOJA0001";
    r.campos = {"0"};
    const std::string msg = requisicao_teste::Monta(r);
    ObtemSemaforoTabPdvs();
    EXPECT_EQ(RespondeAberturaTerminal(reinterpret_cast<const uint8_t *>(msg.data()),
                                       static_cast<int32_t>(msg.size()), &pdv, conf.data()),
              1);
    LiberaSemaforoTabPdvs();
    const std::string resposta = conexao.Resposta();
    if (resultado != nullptr && resposta.size() > PDV_POS_TIPO_MSG)
      *resultado = static_cast<uint8_t>(resposta[PDV_POS_TIPO_MSG]);
    return despacha_teste::Itens(resposta);
  }

  despacha_teste::ConexaoTcp conexao;
  RegPdv pdv{};
};

TEST(CnpjDigitos, ModuloOnze) {
  struct Caso {
    const char *cnpj;
    int valido;
  } casos[] = {
      {"11222333000181", 1}, {"00000000000191", 1}, {"11444777000161", 1},
      {"11222333000182", 0}, {"11222333000191", 0}, {"1122233300018", 0},
      {"1122233300018a", 0}, {"", 0},
  };
  // For 112223330001 the first weighted sum is 102: 102 mod 11 = 3 and 11 - 3 = 8. With that 8
  // added the second sum is 120, the remainder 10 and the digit 1, hence the ending 81. The
  // refused cases spoil the last digit, then the first check digit, then are one digit short, end
  // in a letter or are empty.
  for (const Caso &c : casos) EXPECT_EQ(DigitosCnpjValidos(c.cnpj), c.valido) << c.cnpj;
}

TEST_F(Abertura, ItemCComOsBytesDaImagem) {
  const std::vector<uint8_t> conf = Imagem(0x55);
  // A value the service does not answer with here, so a reply too short to set it cannot pass for
  // 0.
  uint8_t resultado = 0xEE;
  auto itens = Abre(conf, &resultado);
  EXPECT_EQ(resultado, 0);
  ASSERT_GE(itens.size(), 3u);
  EXPECT_EQ(itens[0].tipo, 'D');
  EXPECT_EQ(itens[0].dados, "Terminal Aberto");
  EXPECT_EQ(itens[1].tipo, 'C');
  EXPECT_EQ(itens[2].tipo, 'v');
  const std::string &c = itens[1].dados;
  // The blocks compared below add up to the whole item: 8 + 4 + 48 + 4 + 8 + 2 + 4 + 3 = 81. The
  // four from 88 include the selector itself, byte 91; with 0x55 there they are copied as they
  // stand.
  ASSERT_EQ(c.size(), 81u);
  auto De = [&](size_t origem, size_t n) {
    return std::string(reinterpret_cast<const char *>(&conf[origem]), n);
  };
  EXPECT_EQ(c.substr(0, 8), De(28, 8));
  EXPECT_EQ(c.substr(8, 4), De(36, 4));
  EXPECT_EQ(c.substr(12, 48), De(40, 48));
  EXPECT_EQ(c.substr(60, 4), De(88, 4));
  EXPECT_EQ(c.substr(64, 8), De(92, 8));
  EXPECT_EQ(c.substr(72, 2), De(16, 2));
  EXPECT_EQ(c.substr(74, 4), De(512, 4));
  EXPECT_EQ(c.substr(78, 3), De(516, 3));
}

TEST_F(Abertura, DataPeloNumeroDeDias) {
  std::vector<uint8_t> conf = Imagem(0);
  // With selector 0 the date is worked out instead: today plus the number of days held here as
  // NUL-ended text.
  memcpy(&conf[ABERTURA_POS_DATA], "30\0", 3);
  time_t t = time(nullptr);
  struct tm d;
  localtime_r(&t, &d);
  uint8_t c[ABERTURA_TAM_C];
  ASSERT_EQ(MontaItemConfiguracao(conf.data(), &d, c), 0);
  d.tm_mday += 30;
  // mktime brings the day back into range, so 20 January plus 30, day 50, becomes 19 February. The
  // -1 lets it find out summer time for the new date; the old flag could move the hour across
  // midnight.
  d.tm_isdst = -1;
  mktime(&d);
  char esperado[32];
  snprintf(esperado, sizeof esperado, "%02d%02d", d.tm_mon + 1, d.tm_mday);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(c) + 60, 4), esperado);
}

TEST_F(Abertura, VerificacaoDoCnpj) {
  // As the cases show, a first digit of 2 in validacnpj refuses a store CNPJ that differs from the
  // image's, an empty one included, and a second digit of 1 also checks the digits of the
  // automation CNPJ. With 10 neither an empty store CNPJ nor an automation CNPJ of "x" stops the
  // opening.
  struct Caso {
    const char *valida, *loja, *automacao;
    const char *texto;  // null: opened
    const char *operador;
  } casos[] = {
      {"21", kCnpjLoja, "11444777000162", "Terminal inoperante, CNPJ automacao inv.",
       "Alerta:Empresa LOJA0001 Terminal 00000001 inoperante! CNPJ automacao invalido"},
      {"21", kCnpjLoja, "11444777000161", nullptr, nullptr},
      {"21", "11444777000161", "11444777000161", "Terminal inoperante, CNPJ divergente",
       "Alerta:Empresa LOJA0001 Terminal 00000001 inoperante! CNPJ divergente"},
      {"20", "", "", "Terminal inoperante, CNPJ divergente", nullptr},
      {"10", "", "x", nullptr, nullptr},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(std::string(c.valida) + " " + c.loja + " " + c.automacao);
    Grava("config/abertura.ini", std::string("[geral]\nvalidacnpj=00\n[LOJA0001]\nvalidacnpj=") +
                                     c.valida + "\n");
    snprintf(pdv.IdLoja, sizeof pdv.IdLoja, "%s", c.loja);
    snprintf(pdv.IdAutomacao, sizeof pdv.IdAutomacao, "%s", c.automacao);
    // Emptied for each case, so that the event count and the operator message belong to this
    // opening alone.
    Audit().clear();
    Operador().clear();
    uint8_t resultado = 0;
    auto itens = Abre(Imagem(1), &resultado);
    ASSERT_FALSE(itens.empty());
    if (c.texto == nullptr) {
      EXPECT_EQ(resultado, 0);
      EXPECT_EQ(itens[0].dados, "Terminal Aberto");
      EXPECT_TRUE(Eventos(0).empty());
      continue;
    }
    EXPECT_EQ(resultado, 255);
    ASSERT_EQ(itens.size(), 2u);
    EXPECT_EQ(itens[0].dados, c.texto);
    EXPECT_EQ(itens[1].dados, despacha_teste::DadosH("S4"));
    ASSERT_EQ(Eventos(0).size(), 1u);
    // A null operador leaves the operator message unchecked; it does not say that there was none.
    if (c.operador != nullptr) {
      EXPECT_TRUE(TemMensagem(c.operador));
    }
  }
  // The loop ended on a case that opens, so the automation refusal is set up again, this time to
  // read the text of its audit event, which quotes the CNPJ.
  Grava("config/abertura.ini", "[LOJA0001]\nvalidacnpj=21\n");
  snprintf(pdv.IdLoja, sizeof pdv.IdLoja, "%s", kCnpjLoja);
  snprintf(pdv.IdAutomacao, sizeof pdv.IdAutomacao, "11444777000162");
  Audit().clear();
  Abre(Imagem(1));
  ASSERT_EQ(Eventos(0).size(), 1u);
  EXPECT_NE(Campos(Eventos(0)[0].dados)[0].find(
                "Empresa LOJA0001 - Terminal 00000001 inoperante! CNPJ \"11444777000162\" "
                "automacao invalido."),
            std::string::npos);
}

TEST_F(Abertura, ItensOpcionaisNaOrdem) {
  InstalaItensOpcionais();
  // The markers go in after InstalaItensOpcionais, so that nothing it installs can replace them.
  ServicosTilbex.IncluiItensEmv = MarcaEmv;
  ServicosTilbex.IncluiItensChaveCartao = MarcaChave;
  ServicosTilbex.IncluiItemAgt = MarcaAgt;
  ConfiguracaoTilbex.item_q027 = 0;
  Grava("Telecarga/LOJA0001.hab", "x");
  Grava("config/abertura.ini", "[Geral]\nEncaminha_Pagamento=5\n");
  snprintf(pdv.hash_recarga, sizeof pdv.hash_recarga, "0123456789ABCDEF");
  pdv.capacidades = CAPPDV_EMV | CAPPDV_CHAVE_CARTAO | CAPPDV_PINPAD | CAPPDV_HASH_SERV;
  auto itens = Abre(Imagem(1));
  std::string tipos;
  for (const Item &i : itens) {
    tipos += static_cast<char>(i.tipo);
    // Q items share one type letter, so their three-digit code is added to tell them apart. The
    // expected text then reads as eleven items, with 9 at index 5 and Q048 at index 6.
    if (i.tipo == 'Q') tipos += i.dados.substr(0, 3);
  }
  EXPECT_EQ(tipos, "DCvRK9Q048Q027Q029GQ090");
  EXPECT_EQ(itens[5].dados, "0");
  EXPECT_EQ(itens[6].dados, "0480123456789ABCDEF");
  EXPECT_EQ(itens.back().dados, "09058|5");

  // The full recharge list instead of the hash; no forwarding network for this merchant.
  Grava("config/abertura.ini", "[Geral]\nEncaminha_Pagamento=5\n[LOJA0001]\nEncaminha_Pagamento=0\n");
  pdv.capacidades = CAPPDV_HASH_SERV | CAPPDV_REDES_RECARGA;
  ServicosTilbex.IncluiItemRedesRecarga = [](uint8_t **b, uint32_t *t, size_t cap, RegPdv *) {
    return Marca(b, t, cap, 'L');
  };
  ConfiguracaoTilbex.item_q027 = 1;
  tipos.clear();
  for (const Item &i : Abre(Imagem(1))) tipos += static_cast<char>(i.tipo);
  // Q090 came after G above, so an answer that ends in G no longer has it.
  EXPECT_EQ(tipos, "DCvLQG");
}

}  // namespace
