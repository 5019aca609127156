// Network selection: version-3 field, transaction classes, services, credit and debit card
// chains with their routing reasons, confirmations, check services, gift routing, BIN patterns
// and check digits, and selection running beside table changes.

#include "seleciona_rede.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bins_dinamicos.h"
#include "configuracao.h"
#include "empresas_abertas.h"
#include "listas_bins.h"
#include "pdv_layout.h"
#include "reg_pdv.h"
#include "servicos.h"
#include "servicos_rede.h"
#include "sistema.h"
#include "verifica_cartao.h"

namespace fs = std::filesystem;

namespace {

// The answer for "no network", the 401 of the comments below. A network that is not active gives
// it too, so most tests activate networks before they select.
constexpr int32_t kNenhuma = TLX_REDE_NENHUMA;
constexpr const char *kEmpresa = "00001111";

// A PDV message: header, then the fields, each ended by a NUL. The card field is field
// `campo_cartao` (from 1; 0 none).
std::vector<uint8_t> Mensagem(uint16_t versao, uint8_t tipo, uint8_t codigo,
                              const std::vector<std::string> &campos, int campo_cartao = 0,
                              const char *empresa = kEmpresa, const char *terminal = "00000001") {
  std::vector<uint8_t> m(PDV_TAM_HEADER, 0);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(m.data());
  PdvDefineVersao(h, versao);
  h->tipo_msg = tipo;
  h->Codigo_trn = codigo;
  memcpy(h->terminal, terminal, 8);
  memcpy(h->empresa, empresa, 8);
  int16_t offset = 0;
  for (size_t i = 0; i < campos.size(); ++i) {
    // The offset counts from the start of the data, not of the message. For {"33", "XY", "resto"}
    // with card field 3 it is 3 + 3 = 6. The first field gives 0, the same value as no card field.
    if (static_cast<int>(i) + 1 == campo_cartao) offset = static_cast<int16_t>(m.size() - PDV_TAM_HEADER);
    m.insert(m.end(), campos[i].begin(), campos[i].end());
    m.push_back(0);
  }
  // The pointer is taken again because the insertions may have moved the vector's storage; the one
  // from before the loop could point to freed memory.
  h = reinterpret_cast<HeaderPdv *>(m.data());
  PdvDefineOffsetCartao(h, offset);
  PdvDefineTamDados(h, static_cast<uint16_t>(m.size() - PDV_TAM_HEADER));
  return m;
}

struct Resultado {
  int32_t rede;
  int recusado;
};

// The message is taken by value because the selection may shorten it in place; callers can reuse
// theirs. `recusado` starts at -1, so a 0 or 1 seen by a test was written by the selection.
Resultado Seleciona(std::vector<uint8_t> m, RegPdv *pdv = nullptr) {
  int32_t tam = static_cast<int32_t>(m.size());
  int recusado = -1;
  const int32_t r = SelecionaRede(pdv, m.data(), &tam, &recusado);
  return {r, recusado};
}

int32_t Rede(std::vector<uint8_t> m, RegPdv *pdv = nullptr) { return Seleciona(std::move(m), pdv).rede; }

// Network n served by itself (T[n] = n) and started.
void Ativa(int32_t n) {
  // Two conditions make a network usable here: its service entry must name a network, and the link
  // of the network must be on. Tests that need a redirection or a missing service change the table
  // entry after this call.
  TabRedeServico[n] = n;
  LigaLinkRede(n);
}

// Clears the list first, because the patterns are copied without their NUL and rely on the zeros
// behind them. The caller must keep each pattern within its slot and the number of patterns within
// the list.
void Lista(ListaBins *l, std::vector<std::string> padroes) {
  memset(l, 0, sizeof *l);
  for (size_t i = 0; i < padroes.size(); ++i) memcpy(l->bins[i], padroes[i].data(), padroes[i].size());
  l->quantidade = static_cast<uint8_t>(padroes.size());
}

// A TabBinsCnf image from records (name, code, patterns).
struct RegTeste {
  std::string nome;
  uint8_t codigo;
  std::vector<std::string> padroes;
};
// Byte 0 holds the number of records and the records follow without gaps from byte 1, so record 2
// starts at 1 + 2 x the record size. Each is built in a local variable and copied in, since that
// position is not aligned for direct access.
void Imagem(uint8_t *imagem, const std::vector<RegTeste> &regs) {
  memset(imagem, 0, TABBINSCNF_TAM_MAXIMO);
  imagem[0] = static_cast<uint8_t>(regs.size());
  for (size_t i = 0; i < regs.size(); ++i) {
    RegBinsCnf r;
    memset(&r, 0, sizeof r);
    memcpy(r.nome, regs[i].nome.data(), regs[i].nome.size());
    r.codigo = regs[i].codigo;
    r.quantidade = static_cast<uint8_t>(regs[i].padroes.size());
    for (size_t j = 0; j < regs[i].padroes.size(); ++j)
      memcpy(r.bins[j], regs[i].padroes[j].data(), regs[i].padroes[j].size());
    memcpy(imagem + 1 + i * sizeof r, &r, sizeof r);
  }
}

// `SetUp` empties every list named here. A list a test fills but that is absent from this table
// would carry its patterns into the following tests.
ListaBins *TodasListas[] = {
    &ListaBinsVr, &ListaBinsSorocred, &ListaBinsClubcard, &ListaBinsClubcardLimiteEmpresa,
    &ListaBinsFormosa, &ListaBinsHipercard, &ListaBinsCcs, &ListaBinsCentralcard,
    &ListaBinsPolicard, &ListaBinsSoftway, &ListaBinsYamada, &ListaBinsCsu, &ListaBinsEdiguay,
    &ListaBinsTelenet, &ListaBinsBrasilcard, &ListaBinsTotal, &ListaBinsLosango, &ListaBinsBanese,
    &ListaBinsResomaq, &ListaBinsBigcard, &ListaBinsBanpara, &ListaBinsPortalcard,
    &ListaBinsValecard, &ListaBinsDatatransfer, &ListaBinsGetnetDebito, &ListaBinsGetnetCredito,
    &ListaBinsRedebase, &ListaBinsRedebaseDebito, &ListaBinsLeader2};

// Calls of the capture service.
std::atomic<int> g_capturas{0};
// Answers 0, unlike the default service, which answers -1, and counts the calls so that a test can
// see when a confirmation is captured.
int CapturaFalsa(RegPdv *, uint8_t *, int32_t) {
  ++g_capturas;
  return 0;
}

class Selecao : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // `mkdtemp` writes the chosen name over the six X characters, so this has to be a writable
    // array.
    char modelo[] = "/tmp/h22srXXXXXX";
    raiz_ = mkdtemp(modelo);
    setenv("MORVO_DIR", raiz_.c_str(), 1);
    fs::create_directories(raiz_ + "/bin");
    // The process moves into the `bin` folder of the temporary tree, beside the `config` folder
    // the tests fill; `MORVO_DIR` names the same tree.
    ASSERT_EQ(chdir((raiz_ + "/bin").c_str()), 0);
    ASSERT_EQ(CriaSemaforoRoteamento(), 0);
  }
  static void TearDownTestSuite() {
    // Leaves the temporary tree before deleting it, so the process does not stay in a removed
    // directory.
    if (chdir("/") != 0) return;
    fs::remove_all(raiz_);
  }
  void SetUp() override {
    // Removes the configuration files of the previous test, because the selection would otherwise
    // find routing left by another case.
    fs::remove_all(raiz_ + "/config");
    fs::create_directories(raiz_ + "/config");
    InicializaConfiguracao();
    LimpaTodasFlagsRede();
    ASSERT_EQ(InicializaTabEmpresasAbertasProtegido(), 1);
    for (ListaBins *l : TodasListas) memset(l, 0, sizeof *l);
    LiberaTabBinsDinamicos(&TabBinsRotas);
    LiberaTabBinsDinamicos(&TabBinsDinamicosGlobal);
    memset(TabBinsCnf, 0, TABBINSCNF_TAM_MAXIMO);
    memset(TabCredCnf, 0, TABBINSCNF_TAM_MAXIMO);
    RestauraServicosTilbex();
    g_capturas = 0;
    memset(&pdv_, 0, sizeof pdv_);
    // -1 is not a routing reason, so a test can tell "no reason written" from each of the real
    // ones. The fiscal route below starts at "no network" for the same purpose.
    pdv_.MotivoRoteamento = -1;
    pdv_.RotaNfce.rede = kNenhuma;
  }
  void TearDown() override {
    // Merchants are closed under the routing semaphore, as they are opened; `SetUp` then starts
    // the table afresh.
    ObtemSemaforoRoteamento();
    EsvaziaTabEmpresasAbertas(1);
    LiberaSemaforoRoteamento();
    LiberaTabBinsDinamicos(&TabBinsRotas);
    LiberaTabBinsDinamicos(&TabBinsDinamicosGlobal);
  }
  static void Arquivo(const std::string &relativo, const std::string &conteudo) {
    fs::path p = raiz_ + "/" + relativo;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the next call reads it.
    std::ofstream(p, std::ios::binary) << conteudo;
  }
  // Opens the merchant (its .cnf file is written first); `configura` runs on its entry under
  // the routing-table semaphore.
  template <typename F>
  static void AbreEmpresa(const char *empresa, F configura) {
    Arquivo(std::string("config/") + empresa + ".cnf", std::string(688, '\0'));
    ObtemSemaforoRoteamento();
    int resultado = -1;
    TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, empresa, "", 0);
    // The entry is touched only while the semaphore is held, and `configura` is skipped when the
    // merchant could not be opened.
    if (e != nullptr) configura(e);
    LiberaSemaforoRoteamento();
    // Checked after the release, because a failing ASSERT returns from this helper at once and
    // would leave the semaphore taken. It ends only the helper, not the test that called it.
    ASSERT_EQ(resultado, 0);
  }
  static void AbreEmpresa(const char *empresa) {
    AbreEmpresa(empresa, [](TabEmpresaAberta *) {});
  }
  // A credit request (code 0x30) with the card in the first field.
  static std::vector<uint8_t> Credito(const std::string &cartao, const char *empresa = kEmpresa) {
    // The card is field 1, so its offset is 0. Track data and the "CMT:" form of a typed card are
    // passed in the same argument.
    return Mensagem(0x0200, 1, 0x30, {cartao}, 1, empresa);
  }
  static std::vector<uint8_t> Debito(const std::string &cartao) {
    return Mensagem(0x0200, 1, 0x20, {cartao}, 1);
  }
  static std::string raiz_;
  RegPdv pdv_;
};
std::string Selecao::raiz_;

// ---- Version 3 and classes ------------------------------------------------------------------

TEST_F(Selecao, Versao3) {
  Ativa(67);
  // In version 3 the first field names the network. The values 850 and 899 are both sent to 67,
  // while 901 and 261 are answered as they are, without being active.
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0x30, {"850"})), 67);
  EXPECT_EQ(Rede(Mensagem(0x0301, 1, 0x30, {"899"})), 67);
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0x30, {"901"})), 901);  // not started, still 901
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0x30, {"261"})), 261);
  Ativa(189);
  // For code 0xF6 the third and fourth fields can move 189 to 242: "3" with "50" or "1" with "30"
  // do, "3" with "70" or "1" with "32" do not. The move also needs 242 started, and code 0xF5 with
  // the same fields stays at 189.
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0xF6, {"189", "x", "3", "50"})), 189);  // 242 not started
  Ativa(242);
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0xF6, {"189", "x", "3", "50"})), 242);
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0xF6, {"189", "x", "3", "70"})), 189);
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0xF6, {"189", "x", "1", "30"})), 242);
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0xF6, {"189", "x", "1", "32"})), 189);
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0xF5, {"189", "x", "3", "50"})), 189);
  Ativa(237);
  // While 260 is not started its requests go to 237; once it is, it keeps them. The order of the
  // two activations is the point of this pair.
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0x30, {"260"})), 237);
  Ativa(260);
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0x30, {"260"})), 260);
  // final check: a network not started gives 401, except 55
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0x30, {"77"})), kNenhuma);
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0x30, {"55"})), 55);
  // message types other than requests and confirmations
  EXPECT_EQ(Rede(Mensagem(0x0300, 3, 0x30, {"67"})), kNenhuma);
}

TEST_F(Selecao, Classes) {
  for (int32_t n : {1, 4, 7, 12, 20, 33, 11, 77}) Ativa(n);
  // The 0x63 case sends "A", and the character's code, 65, is the index into the service table, so
  // it expects 77. Network 65 itself is not started.
  TabRedeServico[65] = 77;  // 'A'
  struct Caso {
    uint16_t versao;
    uint8_t codigo;
    std::vector<std::string> campos;
    int32_t esperado;
  };
  // Which field names the network depends on the code: 0x50 reads the second ("33"), 0x61 the
  // first ("20"), and 0x2F takes a card and answers 4. Numbers such as 400 and 433 give no
  // network. A "CMT:" field turns a valid 0x40 request into a refusal, and 0x80 and 0xE0 are
  // refused although 7 is active.
  const std::vector<Caso> casos = {
      {0x0200, 5, {}, 1},
      {0x0200, 9, {"9999"}, REDE_TODAS},
      {0x0200, 9, {"7"}, 7},
      {0x0300, 9, {"0", "x", "7"}, kNenhuma},  // field 1 (never skipped) is 0: not started
      {0x0200, 13, {"12"}, 12},
      {0x0200, 13, {"400"}, kNenhuma},
      {0x0200, 0, {}, REDE_TODAS},
      {0x0200, 0x2F, {"4111111111111111"}, 4},
      {0x0200, 0x40, {"7"}, 7},
      {0x0200, 0x40, {"7", "CMT:4111111111111111"}, kNenhuma},
      {0x0300, 0x40, {"0", "x", "7"}, 7},  // the first field skips two fields in version 0x0300
      {0x0200, 0x50, {"1", "33"}, 33},
      {0x0200, 0x50, {"1", "433"}, kNenhuma},
      {0x0200, 0x51, {}, 11},
      {0x0200, 0x63, {"A"}, 77},
      {0x0200, 0x61, {"20"}, 20},
      {0x0200, 0x62, {"0"}, kNenhuma},
      {0x0200, 0x80, {"7"}, kNenhuma},
      {0x0200, 0xE0, {"7"}, kNenhuma},
  };
  for (const Caso &c : casos)
    EXPECT_EQ(Rede(Mensagem(c.versao, 1, c.codigo, c.campos)), c.esperado)
        << std::hex << int(c.codigo);
}

TEST_F(Selecao, ServicosF0) {
  for (int32_t n : {18, 19, 28, 29, 30, 34, 37, 40, 45, 106, 108, 110, 99}) Ativa(n);
  struct Caso {
    std::vector<std::string> campos;
    int32_t esperado;
  };
  // The first field is a service number, not a network: "0" goes to 18, "6" to 34, "41" to 99.
  // Services 23, 26 and 31 take the network from the second field, hence 45.
  const std::vector<Caso> casos = {
      {{"0"}, 18},  {{"1"}, 19},          {{"2"}, 28},   {{"3"}, 29}, {{"4"}, 30},
      {{"7"}, kNenhuma}, {{"8"}, 37},     {{"108"}, 108}, {{"41"}, 99}, {{"6"}, 34},
      {{"23", "45"}, 45}, {{"26", "45"}, 45}, {{"31", "45"}, 45}, {{"10"}, kNenhuma},
  };
  for (const Caso &c : casos)
    EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF0, c.campos)), c.esperado) << c.campos[0];
  // A configuration switch moves service 6 from 34 to 29, both active here, so the switch alone
  // decides.
  ConfiguracaoTilbex.roteamento_softway = 1;
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF0, {"6"})), 29);
  // With the switch on, service 25 goes to 28. With it off the service entry of 55 decides, and 55
  // has none in this test.
  ConfiguracaoTilbex.roteamento_zoderuzor = 1;
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF0, {"25"})), 28);
  ConfiguracaoTilbex.roteamento_zoderuzor = 0;
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF0, {"25"})), kNenhuma);  // T[55] is 401
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xFF, {})), 40);
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF3, {})), 110);
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF2, {})), kNenhuma);
  Ativa(67);
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF2, {})), 67);
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF1, {})), 106);  // T[46] is 401: T[106]
  // 46 is preferred as soon as it is active, although 106 is still active and served the same
  // request a moment ago.
  Ativa(46);
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF1, {})), 46);
  EXPECT_EQ(Rede(Mensagem(0x0300, 1, 0xF1, {"0", "x", "17"})), 46);
}

// ---- Credit ------------------------------------------------------------------------------------

TEST_F(Selecao, CreditoMotivos) {
  // The test adds one routing source after another for the same Visa card and leaves the weaker
  // ones in place. The network thus climbs from the brand's 4 to 33 (pushed range), 34 (global
  // table) and 35 (merchant table), and the reason written to the slot names the winner.
  for (int32_t n : {4, 5, 33, 34, 35, 36, 44, 45}) Ativa(n);
  const std::string visa = "4111111111111111", master = "5555555555554444";

  // no merchant open, nothing configured: 401 with reason 4096
  EXPECT_EQ(Rede(Credito(visa), &pdv_), kNenhuma);
  EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_ROTA_NENHUM);

  AbreEmpresa(kEmpresa);
  // 4103: brand rules need an open merchant without multi-brand
  EXPECT_EQ(Rede(Credito(master), &pdv_), 5);
  EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_ROTA_BANDEIRA);
  EXPECT_EQ(Rede(Credito(visa), &pdv_), 4);
  EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_ROTA_BANDEIRA);
  // The card begins with '4' but 4237 is excluded from the Visa prefixes, so no brand rule takes
  // it, even with the merchant open.
  EXPECT_EQ(Rede(Credito("4237111111111111"), &pdv_), kNenhuma);  // not Visa by prefix

  // 4097: a pushed global range
  ObtemSemaforoRoteamento();
  ASSERT_EQ(IncluiFaixaBin(BIN_CLASSE_CREDITO, &TabBinsDinamicosGlobal, "411111", 6, 33), 1);
  LiberaSemaforoRoteamento();
  EXPECT_EQ(Rede(Credito(visa), &pdv_), 33);
  EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_BIN_GLOBAL);

  // 4102: the global configured table wins over the dynamic one
  ObtemSemaforoRoteamento();
  ASSERT_EQ(IncluiFaixaBin(BIN_CLASSE_CREDITO, &TabBinsRotas, "41", 2, 34), 1);
  LiberaSemaforoRoteamento();
  EXPECT_EQ(Rede(Credito(visa), &pdv_), 34);
  EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_ROTA_BIN_CONF_GLOBAL);

  // 4101: the merchant's configured table comes first
  ObtemSemaforoRoteamento();
  // The entry is looked up again each time the semaphore is taken; a pointer from an earlier hold
  // is not reused, because the table may change between holds.
  TabEmpresaAberta *e = ProcuraEmpresaAberta(kEmpresa, nullptr);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(IncluiFaixaBin(BIN_CLASSE_CREDITO, &e->bins_configurados, "4111", 4, 35), 1);
  LiberaSemaforoRoteamento();
  EXPECT_EQ(Rede(Credito(visa), &pdv_), 35);
  EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_ROTA_BIN_CONF_EMPRESA);

  // 4104 and 4105: the defaults when no range holds the card
  ObtemSemaforoRoteamento();
  e = ProcuraEmpresaAberta(kEmpresa, nullptr);
  e->bins_configurados.valor_classe[BIN_CLASSE_CREDITO] = 44;
  TabBinsRotas.valor_classe[BIN_CLASSE_CREDITO] = 45;
  LiberaSemaforoRoteamento();
  // This card begins with 6011, outside the configured ranges 4111 and 41 and the pushed range
  // 411111, so only the class defaults can answer it.
  const std::string outro = "6011000990139424";
  EXPECT_EQ(Rede(Credito(outro), &pdv_), 44);
  EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_ROTA_PADRAO_EMPRESA);
  ObtemSemaforoRoteamento();
  e = ProcuraEmpresaAberta(kEmpresa, nullptr);
  // -1 means that the merchant has no default for the class; the search then goes on to the global
  // default, 45.
  e->bins_configurados.valor_classe[BIN_CLASSE_CREDITO] = -1;
  LiberaSemaforoRoteamento();
  EXPECT_EQ(Rede(Credito(outro), &pdv_), 45);
  EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_ROTA_PADRAO_GLOBAL);

  // a private-label rule (48 takes every card) is tried before the dynamic ranges: 4096
  LiberaTabBinsDinamicos(&TabBinsRotas);
  ObtemSemaforoRoteamento();
  e = ProcuraEmpresaAberta(kEmpresa, nullptr);
  LiberaTabBinsDinamicos(&e->bins_configurados);
  LiberaSemaforoRoteamento();
  // The pushed range 411111 for network 33 is still loaded. Getting 48 and not 33 is what shows
  // the order of the two rules.
  Ativa(48);
  EXPECT_EQ(Rede(Credito(visa), &pdv_), 48);
  EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_ROTA_NENHUM);
}

TEST_F(Selecao, CreditoDiners14EMultiBandeira) {
  Ativa(5);
  AbreEmpresa(kEmpresa);
  EXPECT_EQ(Rede(Credito("30569309025904"), &pdv_), 5);
  EXPECT_EQ(Rede(Credito("30569309025905"), &pdv_), kNenhuma);  // check digit wrong
  ObtemSemaforoRoteamento();
  // A merchant marked multi-brand gets no brand rule: the same valid card that gave 5 above now
  // finds no network.
  ProcuraEmpresaAberta(kEmpresa, nullptr)->multi_bandeira = 1;
  LiberaSemaforoRoteamento();
  EXPECT_EQ(Rede(Credito("30569309025904"), &pdv_), kNenhuma);
}

TEST_F(Selecao, CreditoTcred) {
  for (int32_t n : {1, 4, 5, 160}) Ativa(n);
  // The second value is the record's own code, not a network number: 0 gives 1, 2 gives 4, 3 gives
  // 5 and 156 gives 160. Codes 255 and 9 give no network.
  Imagem(TabCredCnf, {{"A", 0, {"6001"}}, {"B", 2, {"6002"}}, {"C", 3, {"6003"}},
                      {"D", 156, {"6004"}}, {"E", 255, {"6005"}}, {"F", 9, {"6006"}}});
  const std::pair<const char *, int32_t> casos[] = {
      {"6001000000000000", 1},   {"6002000000000000", 4},   {"6003000000000000", 5},
      {"6004000000000000", 160}, {"6005000000000000", kNenhuma}, {"6006000000000000", kNenhuma}};
  for (auto &[cartao, rede] : casos) {
    // Reset for each card, so the reason seen below was written by this selection. The record
    // decides even when its code leads to no network: the reason is then still the tcred one.
    pdv_.MotivoRoteamento = -1;
    EXPECT_EQ(Rede(Credito(cartao), &pdv_), rede) << cartao;
    EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_ROTA_TCRED) << cartao;
  }
  // a configured credit table switches the tcred records off
  ObtemSemaforoRoteamento();
  // The range "99" does not match the card used below. Its presence in the class is enough to turn
  // the records off, which is why 6002, routed to 4 above, finds nothing.
  ASSERT_EQ(IncluiFaixaBin(BIN_CLASSE_CREDITO, &TabBinsRotas, "99", 2, 1), 1);
  LiberaSemaforoRoteamento();
  EXPECT_EQ(Rede(Credito("6002000000000000"), &pdv_), kNenhuma);
  EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_ROTA_NENHUM);
}

TEST_F(Selecao, CreditoPrivateLabelOrdem) {
  for (int32_t n : {65, 68, 50, 28, 19, 82, 134, 115}) Ativa(n);
  TabRedeServico[28] = 99;  // rule 28 answers the number itself
  // 7001 is in both lists, so the answer shows which rule is tried first: 65 wins while it is
  // active. 7002 is only in the second list and gives 68.
  Lista(&ListaBinsLosango, {"7001"});
  Lista(&ListaBinsBanese, {"7001", "7002"});
  Lista(&ListaBinsFormosa, {"4"});
  Lista(&ListaBinsGetnetCredito, {"8100"});
  EXPECT_EQ(Rede(Credito("7001000000000000")), 65);
  EXPECT_EQ(Rede(Credito("7002000000000000")), 68);
  DesligaLinkRede(65);
  // Resets the whole service table and the links, so every network but 65 is activated again and
  // the redirection of 28 is repeated. The lists of patterns are not touched by this and still
  // hold 7001 twice.
  InicializaConfiguracao();
  for (int32_t n : {68, 50, 28, 19, 82, 134, 115}) Ativa(n);
  TabRedeServico[28] = 99;
  EXPECT_EQ(Rede(Credito("7001000000000000")), 68);  // 65 not started: next rule
  // formosa: a card beginning '4' only with a restricted service code
  EXPECT_EQ(Rede(Credito("4111111111111111=25121010")), kNenhuma);
  EXPECT_EQ(Rede(Credito("4111111111111111=25123010")), 50);
  EXPECT_EQ(Rede(Credito("3101111111111111")), 28);
  EXPECT_EQ(Rede(Credito("6000011111111111")), 19);
  EXPECT_EQ(Rede(Credito("8100111111111111")), 82);
  EXPECT_EQ(Rede(Credito("1234567890123486")), 115);  // layout A
  Ativa(134);
  EXPECT_EQ(Rede(Credito("4006381333931")), 134);       // EAN-13 (no network check for 134)
  // the merchant's getnet credit list replaces the global one
  AbreEmpresa(kEmpresa, [](TabEmpresaAberta *e) {
    // Static, because the merchant's entry keeps the pointer after this function has returned.
    static ListaBins propria;
    Lista(&propria, {"8200"});
    e->getnet_credito = &propria;
  });
  EXPECT_EQ(Rede(Credito("8200111111111111")), 82);
  EXPECT_EQ(Rede(Credito("8100111111111111")), kNenhuma);
  ObtemSemaforoRoteamento();
  // The pointer is taken out of the entry before `TearDown` empties the merchant table, so that
  // the emptying does not meet a list that was not allocated for it.
  ProcuraEmpresaAberta(kEmpresa, nullptr)->getnet_credito = nullptr;
  LiberaSemaforoRoteamento();
}

TEST_F(Selecao, CreditoRecusasEVisa125) {
  Ativa(48);
  // refused by the card check of the network: the flag is set
  Resultado r = Seleciona(Credito("4111111111"), &pdv_);
  EXPECT_EQ(r.rede, kNenhuma);
  EXPECT_EQ(r.recusado, 1);
  r = Seleciona(Credito("4111111111111111"), &pdv_);
  EXPECT_EQ(r.rede, 48);
  EXPECT_EQ(r.recusado, 0);
  // blocked Redecard BIN: 401 without the flag
  InicializaConfiguracao();
  Ativa(5);
  AbreEmpresa(kEmpresa);
  // The range holds first-eight-digit values and includes both ends, so this one blocks just the
  // cards that begin with 55555555, among them the one tested.
  FaixaBinBloqueado faixas[] = {{55555555, 55555555}};
  FaixaBinBloqueado *salva = BinsBloqueadosRedecard;
  const int32_t n_salvo = nBinsBloqueadosRedecard;
  BinsBloqueadosRedecard = faixas;
  nBinsBloqueadosRedecard = 1;
  r = Seleciona(Credito("5555555555554444"), &pdv_);
  EXPECT_EQ(r.rede, kNenhuma);
  EXPECT_EQ(r.recusado, 0);
  // The global pointer must not keep the address of this local array after the test. The checks
  // above are EXPECT and not ASSERT, so a failure still reaches these two lines.
  BinsBloqueadosRedecard = salva;
  nBinsBloqueadosRedecard = n_salvo;
  EXPECT_EQ(Rede(Credito("5555555555554444"), &pdv_), 5);
  // typed card: network 5 accepts it, network 4 refuses it
  EXPECT_EQ(Rede(Credito("CMT:5555555555554444"), &pdv_), 5);
  Ativa(4);
  Ativa(125);
  // Merchant 00001111 is listed and 00002222 is not; the second one is the control. For the listed
  // one, cards entered by hand move from 4 to 125, while track data with '=' stays with 4.
  Arquivo("config/EmpresasQueDevemUtilizarVisa4.ini", "[Empresas]\n00001111=1\n");
  AbreEmpresa("00002222");
  EXPECT_EQ(Rede(Credito("CMT:4111111111111111", "00002222"), &pdv_), kNenhuma);
  // 4 becomes 125 for this merchant (manual entry, no '='); 125 takes a typed card
  EXPECT_EQ(Rede(Credito("4111111111111111"), &pdv_), 125);
  EXPECT_EQ(Rede(Credito("CMT:4111111111111111"), &pdv_), 125);
  EXPECT_EQ(Rede(Credito("4111111111111111=25121010000"), &pdv_), 4);
  EXPECT_EQ(Rede(Credito("4111111111111111", "00002222"), &pdv_), 4);
  // This setting lets network 4 take a typed card, so the request refused for the unlisted
  // merchant a few lines above is now accepted.
  ConfiguracaoTilbex.versao_visanet = 1;
  EXPECT_EQ(Rede(Credito("CMT:4111111111111111", "00002222"), &pdv_), 4);
}

TEST_F(Selecao, CreditoCancelamentoIdentificado) {
  Ativa(125);
  Ativa(11);
  // Characters 11 and 12 of the field hold the network. Two digits are read as a number. With a
  // letter first the values agree with 100 + 36 x first letter (A = 0) + second character (A =
  // 10): "AP" is 100 + 0 + 25 = 125 and "ZZ" is 100 + 900 + 35 = 1035, beyond the networks known.
  // Small letters and fields too short for both characters give no network.
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0x3A, {"0123456789AP"})), 125);
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0x3A, {"012345678911"})), 11);
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0x3A, {"0123456789ZZ"})), kNenhuma);  // 1035
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0x3A, {"0123456789a1"})), kNenhuma);
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0x3A, {"0123"})), kNenhuma);
}

TEST_F(Selecao, OffsetForaDosDados) {
  Ativa(48);
  std::vector<uint8_t> m = Credito("4111111111111111");
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(m.data());
  // The data is 16 digits and a NUL, 17 bytes, so this offset is 18, one past the end. The message
  // is copied by each call to `Seleciona`, which is why the same header can be changed and tried
  // again.
  PdvDefineOffsetCartao(h, static_cast<int16_t>(PdvTamDados(h) + 1));
  pdv_.MotivoRoteamento = 77;
  Resultado r = Seleciona(m, &pdv_);
  EXPECT_EQ(r.rede, kNenhuma);
  EXPECT_EQ(r.recusado, 0);
  EXPECT_EQ(pdv_.MotivoRoteamento, 77);  // the chain did not run
  PdvDefineOffsetCartao(h, -1);
  EXPECT_EQ(Seleciona(m, &pdv_).rede, kNenhuma);
  EXPECT_EQ(pdv_.MotivoRoteamento, 77);
  // the offset at the very end of the data is an empty card field: the chain runs
  PdvDefineOffsetCartao(h, static_cast<int16_t>(PdvTamDados(h)));
  EXPECT_EQ(Seleciona(m, &pdv_).rede, kNenhuma);
  EXPECT_EQ(pdv_.MotivoRoteamento, MOTIVO_ROTA_NENHUM);
}

// ---- Debit ---------------------------------------------------------------------------------

TEST_F(Selecao, DebitoDezDigitosNaoLeTabela) {
  Ativa(33);
  ObtemSemaforoRoteamento();
  // Both tables hold a range that fits the card, so only its length can keep it from being found:
  // ten digits skip the lookup, eleven reach it and give 33.
  ASSERT_EQ(IncluiFaixaBin(BIN_CLASSE_DEBITO, &TabBinsRotas, "4111", 4, 33), 1);
  ASSERT_EQ(IncluiFaixaBin(BIN_CLASSE_DEBITO, &TabBinsDinamicosGlobal, "4111", 4, 33), 1);
  LiberaSemaforoRoteamento();
  EXPECT_EQ(Rede(Debito("4111111111"), &pdv_), kNenhuma);
  EXPECT_EQ(pdv_.RotaNfce.rede, kNenhuma);  // no lookup wrote the route
  EXPECT_EQ(Rede(Debito("41111111111"), &pdv_), 33);
  EXPECT_EQ(pdv_.RotaNfce.rede, 33);
}

TEST_F(Selecao, DebitoTbins) {
  for (int32_t n : {1, 2, 3, 4, 5, 17, 21, 26, 35}) Ativa(n);
  TabRedeServico[2] = 2;
  TabRedeServico[3] = 3;
  // The position of a record counts as much as its code: the first four places have rules of their
  // own, and the search by pattern for the others starts at place 4. The names do not take part in
  // the expectations.
  const std::vector<RegTeste> regs = {
      {"Redecard", 0, {"5000"}},           // 0: L0201 rule
      {"Visanet", 0, {"4000"}},            // 1: Visanet rule
      {"Padrao", 3, {}},                   // 2: default
      {"Electron", 2, {"x", "4999"}},      // 3: Electron
      {"Outro", 9, {"6100"}},              // 4: passed over
      {"Treze", 13, {"6100", "6200"}},     // 5
      {"Bloqueado", 255, {"6300"}},        // 6
  };
  Imagem(TabBinsCnf, regs);
  ConfiguracaoTilbex.versao_redecard = 1;
  EXPECT_EQ(Rede(Debito("5000111111111111")), 2);      // L0201: T[2]
  // Removes the service entry of 2 to reach the fallback: the same card then goes to 5.
  TabRedeServico[2] = kNenhuma;
  EXPECT_EQ(Rede(Debito("5000111111111111")), 5);      // T[2] is 401: 5
  EXPECT_EQ(Rede(Debito("4000111111111111")), 3);      // Visanet record: T[3]
  // Record 4 matches this card first, but its code 9 is not a known one, so the search continues
  // to record 5, whose code 13 means network 17.
  EXPECT_EQ(Rede(Debito("6100111111111111")), 17);     // records 4 on: first with a known code
  EXPECT_EQ(Rede(Debito("6300111111111111")), kNenhuma);
  // The first pattern of the Electron record, "x", would match any card. It must be ignored, or
  // the 7000 card below would go to 4 and not to the default.
  EXPECT_EQ(Rede(Debito("4999111111111111")), 4);      // Electron from its second pattern
  EXPECT_EQ(Rede(Debito("4111111111111111=25121010")), 4);  // Visa track with normal service
  EXPECT_EQ(Rede(Debito("4111111111111111=25123010")), 5);  // restricted: default of record 2
  EXPECT_EQ(Rede(Debito("7000111111111111")), 5);      // default of record 2 (code 3)
  // record 1 with a matching Electron card whose ninth character is '0' goes on to Electron
  Imagem(TabBinsCnf, {{"Redecard", 0, {"5000"}}, {"Visanet", 0, {"4999"}}, {"Padrao", 0, {}},
                      {"Electron", 2, {"x", "4999"}}});
  // In 4999111101111111 the ninth character is '0', so the Visanet record lets the card go on and
  // Electron gives 4. With a '1' in that place the Visanet record keeps it and gives 3.
  EXPECT_EQ(Rede(Debito("4999111101111111")), 4);
  EXPECT_EQ(Rede(Debito("4999111111111111")), 3);
  // with [Visanet] Versao 200001 the Visanet and Electron rules are off
  ConfiguracaoTilbex.versao_visanet = 1;
  EXPECT_EQ(Rede(Debito("4999111111111111")), 1);      // default: record 2 code 0
  // L0201 code 254 goes on, 255 decides 401
  ConfiguracaoTilbex.versao_visanet = 0;
  // Code 254 in the first record behaves as if there were no match: the search goes on to the
  // default, whose code 22 means network 26. With 255 in the next image the same card stops there
  // with no network.
  Imagem(TabBinsCnf, {{"Redecard", 254, {"5000"}}, {"Visanet", 0, {"4000"}}, {"Padrao", 22, {}}});
  EXPECT_EQ(Rede(Debito("5000111111111111")), 26);
  Imagem(TabBinsCnf, {{"Redecard", 255, {"5000"}}, {"Visanet", 0, {"4000"}}, {"Padrao", 22, {}}});
  EXPECT_EQ(Rede(Debito("5000111111111111")), kNenhuma);
}

TEST_F(Selecao, DebitoPrivateLabelENfce) {
  for (int32_t n : {39, 22, 60}) Ativa(n);
  Lista(&ListaBinsVr, {"6060"});
  Lista(&ListaBinsRedebaseDebito, {"6061"});
  Imagem(TabBinsCnf, {});  // no tbins records
  // The network comes from a private-label list, not from a range lookup, so the fiscal route
  // records the class and the network but a BIN of 0.
  EXPECT_EQ(Rede(Debito("6060111111111111"), &pdv_), 39);
  EXPECT_EQ(pdv_.RotaNfce.classe, BIN_CLASSE_DEBITO);
  EXPECT_EQ(pdv_.RotaNfce.rede, 39);
  EXPECT_EQ(pdv_.RotaNfce.bin, 0u);
  // a pushed range of the same network: the lookup's own record (with the BIN) stays
  ObtemSemaforoRoteamento();
  ASSERT_EQ(IncluiFaixaBin(BIN_CLASSE_DEBITO, &TabBinsDinamicosGlobal, "6061", 4, 22), 1);
  LiberaSemaforoRoteamento();
  EXPECT_EQ(Rede(Debito("6061111111111111"), &pdv_), 22);
  EXPECT_EQ(pdv_.RotaNfce.rede, 22);
  // The first nine digits of the card, 606111111. A route rewritten after the lookup would show 0
  // here, as in the case above.
  EXPECT_EQ(pdv_.RotaNfce.bin, 606111111u);
  // switched off: nothing written
  ConfiguracaoTilbex.desabilita_nfce = 1;
  // Puts the route back to "no network", since the value left by the selection above would hide
  // whether this one wrote it. The routing itself still works: 39.
  pdv_.RotaNfce = RotaNfceReg{0, kNenhuma, 0, 0, 0};
  EXPECT_EQ(Rede(Debito("6060111111111111"), &pdv_), 39);
  EXPECT_EQ(pdv_.RotaNfce.rede, kNenhuma);
}

// ---- Confirmations --------------------------------------------------------------------------

TEST_F(Selecao, Confirmacao) {
  const std::vector<std::string> onze = {"0123456789", "11"};  // bytes 40-41 are "11"
  // The network of a confirmation is at bytes 10 and 11 of the data, after ten other characters:
  // "0123456789" and then "11". It is refused until network 11 is active.
  std::vector<uint8_t> m = Mensagem(0x0200, 128, 0x30, {"012345678911"});
  EXPECT_EQ(Rede(m), kNenhuma);
  Ativa(11);
  EXPECT_EQ(Rede(m), 11);
  EXPECT_EQ(Rede(Mensagem(0x0200, 129, 0x30, {"0123456789AP"})), kNenhuma);
  Ativa(79);
  EXPECT_EQ(Rede(Mensagem(0x0200, 128, 0x30, {"012345678909"})), kNenhuma);  // 9 not started
  // The switch replaces numbers whose own network is not active: 09 becomes 79, 00 becomes 50 and
  // 46 becomes 106. The replacement must be active too, so 00 is refused until 50 is activated.
  ConfiguracaoTilbex.converte_rede_confirmacao = 1;
  EXPECT_EQ(Rede(Mensagem(0x0200, 128, 0x30, {"012345678909"})), 79);
  EXPECT_EQ(Rede(Mensagem(0x0200, 128, 0x30, {"012345678900"})), kNenhuma);
  Ativa(50);
  EXPECT_EQ(Rede(Mensagem(0x0200, 128, 0x30, {"012345678900"})), 50);
  Ativa(106);
  EXPECT_EQ(Rede(Mensagem(0x0200, 143, 0x30, {"012345678946"})), 106);
  EXPECT_EQ(Rede(Mensagem(0x0200, 128, 0x30, {"0123456789!1"})), kNenhuma);
  EXPECT_EQ(Rede(Mensagem(0x0200, 128, 0x30, {"01234"})), kNenhuma);  // too short to hold it
  // Network 11 is active and the field is well formed, so the refusal comes from the message type:
  // 138 does not count, while 128 and 143 do.
  EXPECT_EQ(Rede(Mensagem(0x0200, 138, 0x30, {"012345678911"})), kNenhuma);  // not a confirmation
  Ativa(110);
  EXPECT_EQ(Rede(Mensagem(0x0200, 128, 0xF3, {})), 110);
  Ativa(67);
  EXPECT_EQ(Rede(Mensagem(0x0200, 128, 0xF2, {})), 67);
}

TEST_F(Selecao, ConfirmacaoVersao3) {
  ServicosTilbex.GravaEspelhoCapturaRequisicao = CapturaFalsa;
  Ativa(33);
  Ativa(67);
  // The first two fields, "33" and "XY" with their NULs, take 6 bytes, and the card offset of
  // "resto" is therefore 6 as well.
  std::vector<uint8_t> m = Mensagem(0x0300, 128, 0x30, {"33", "XY", "resto"}, 3);
  int32_t tam = static_cast<int32_t>(m.size());
  int recusado = -1;
  // Called directly and not through `Rede`, because the shortened message, the new size and the
  // moved offset have to be seen and the helper works on a copy.
  EXPECT_EQ(SelecionaRede(&pdv_, m.data(), &tam, &recusado), 33);
  EXPECT_EQ(g_capturas.load(), 1);
  // the two leading fields were removed
  EXPECT_EQ(tam, static_cast<int32_t>(PDV_TAM_HEADER + 6));
  EXPECT_EQ(PdvTamDados(reinterpret_cast<HeaderPdv *>(m.data())), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(m.data()) + PDV_TAM_HEADER), "resto");
  // The card offset moves back by the 6 bytes removed, from 6 to 0; left alone, it would point
  // past the card.
  EXPECT_EQ(PdvOffsetCartao(reinterpret_cast<HeaderPdv *>(m.data())), 0);
  // 850 gives 67 and keeps the fields; no slot: no capture
  m = Mensagem(0x0300, 128, 0x30, {"850", "XY"});
  tam = static_cast<int32_t>(m.size());
  EXPECT_EQ(SelecionaRede(nullptr, m.data(), &tam, &recusado), 67);
  // The size is unchanged, so the fields were not removed. The capture count stays at 1 because
  // this call passes no slot.
  EXPECT_EQ(tam, static_cast<int32_t>(m.size()));
  EXPECT_EQ(g_capturas.load(), 1);
  // 0xF3 keeps its fields
  m = Mensagem(0x0300, 128, 0xF3, {"33", "XY"});
  tam = static_cast<int32_t>(m.size());
  EXPECT_EQ(SelecionaRede(&pdv_, m.data(), &tam, &recusado), 33);
  EXPECT_EQ(tam, static_cast<int32_t>(m.size()));
  // a first field longer than 5 characters: the code at data bytes 10-11
  m = Mensagem(0x0300, 128, 0x30, {"0123456789", "33"});
  tam = static_cast<int32_t>(m.size());
  EXPECT_EQ(SelecionaRede(&pdv_, m.data(), &tam, &recusado), kNenhuma);  // byte 10 is the NUL
  m = Mensagem(0x0300, 128, 0x30, {"012345678933"});
  EXPECT_EQ(Rede(m, &pdv_), 33);
}

TEST_F(Selecao, RetiraCamposRedeETemCampoCmt) {
  // "12" and "ABC" with their NULs are 7 bytes. "cartao" and its NUL, also 7, remain, and the
  // offset falls from 7 to 0.
  std::vector<uint8_t> m = Mensagem(0x0300, 128, 0x30, {"12", "ABC", "cartao"}, 3);
  int32_t tam = static_cast<int32_t>(m.size());
  RetiraCamposRede(m.data(), &tam);
  EXPECT_EQ(tam, static_cast<int32_t>(PDV_TAM_HEADER + 7));
  EXPECT_EQ(PdvOffsetCartao(reinterpret_cast<HeaderPdv *>(m.data())), 0);
  m = Mensagem(0x0300, 128, 0x30, {"12"});  // only one field
  tam = static_cast<int32_t>(m.size());
  // The offset points inside the part that will be removed. It has to end at 0 and not become
  // negative, and the message shrinks to its header.
  PdvDefineOffsetCartao(reinterpret_cast<HeaderPdv *>(m.data()), 1);
  RetiraCamposRede(m.data(), &tam);
  EXPECT_EQ(tam, static_cast<int32_t>(PDV_TAM_HEADER));
  EXPECT_EQ(PdvTamDados(reinterpret_cast<HeaderPdv *>(m.data())), 0);
  EXPECT_EQ(PdvOffsetCartao(reinterpret_cast<HeaderPdv *>(m.data())), 0);

  auto cmt = [](std::vector<std::string> campos) {
    std::vector<uint8_t> x = Mensagem(0x0200, 1, 0x40, campos);
    return TemCampoCmt(x.data(), static_cast<int32_t>(x.size()));
  };
  // The mark counts only at the start of a field and only with its colon. Nothing needs to follow
  // it, so "CMT:" alone is enough, while "xCMT:" and "CMT" are not.
  EXPECT_EQ(cmt({"7", "CMT:1234"}), 1);
  EXPECT_EQ(cmt({"CMT:"}), 1);
  EXPECT_EQ(cmt({"7", "xCMT:1234"}), 0);
  EXPECT_EQ(cmt({"7", "CMT"}), 0);
  // a field running to the end of the data without a NUL
  std::vector<uint8_t> x = Mensagem(0x0200, 1, 0x40, {"7"});
  const std::string resto = "CMT:9";
  x.insert(x.end(), resto.begin(), resto.end());
  // The appended bytes count as data only once the header's length includes them.
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(x.data()), static_cast<uint16_t>(x.size() - PDV_TAM_HEADER));
  EXPECT_EQ(TemCampoCmt(x.data(), static_cast<int32_t>(x.size())), 1);
}

// ---- Check services and gift ------------------------------------------------------------------

TEST_F(Selecao, Cheque) {
  for (int32_t n : {9, 11, 12, 14, 60, 77, 80}) Ativa(n);
  // Calls the check choice itself, without the rest of the selection, so the expected networks
  // include some that were not activated, such as 33 and 44.
  auto cheque = [](uint8_t codigo, std::vector<std::string> campos, uint16_t versao = 0x0200,
                   const char *terminal = "00000001") {
    std::vector<uint8_t> m = Mensagem(versao, 1, codigo, campos, 0, kEmpresa, terminal);
    return SelecionaRedeCheque(m.data(), static_cast<int32_t>(m.size()));
  };
  EXPECT_EQ(cheque(114, {}), 9);  // first of the list with T[n] = n
  // The key carries the transaction code in hexadecimal: 114 is 0x72, so "Transacao72" applies and
  // the 77 of "Transacao70" must not be used.
  Arquivo("config/consultacheque.ini", "[Geral]\nTransacao72=60\nTransacao70=77\n");
  ConfiguracaoTilbex.consulta_cheque = 1;
  EXPECT_EQ(cheque(114, {}), 60);
  TabRedeServico[60] = 61;
  EXPECT_EQ(cheque(114, {}), 9);  // T[60] is not 60
  // The merchant's own section is read before the general one, so 80 replaces 60 for merchant
  // 00001111.
  Arquivo("config/consultacheque.ini", "[Geral]\nTransacao72=60\n[00001111]\nTransacao72=80\n");
  EXPECT_EQ(cheque(114, {}), 80);
  // Removes both sources of an answer, the 9 of the fixed list and the 80 of the file, so code 114
  // ends with no network.
  TabRedeServico[9] = kNenhuma;
  TabRedeServico[80] = kNenhuma;
  EXPECT_EQ(cheque(114, {}), kNenhuma);
  EXPECT_EQ(cheque(115, {}), 12);
  Ativa(16);
  EXPECT_EQ(cheque(116, {}), 16);
  EXPECT_EQ(cheque(117, {}), 11);
  // The keys are terminal numbers: 1 blocks code 118 for that terminal, 0 leaves it with network
  // 14.
  Arquivo("config/acsp.ini", "[Bloqueios]\n00000001=1\n00000002=0\n");
  EXPECT_EQ(cheque(118, {}, 0x0200, "00000001"), kNenhuma);
  EXPECT_EQ(cheque(118, {}, 0x0200, "00000002"), 14);
  // In version 2 the field is ignored and 14 is answered. In version 3 the same code reads the
  // network from the first field, not from the third, which holds 44.
  EXPECT_EQ(cheque(119, {"33"}), 14);
  EXPECT_EQ(cheque(119, {"33", "x", "44"}, 0x0300), 33);
  EXPECT_EQ(cheque(120, {"33"}), 33);
  EXPECT_EQ(cheque(122, {"0"}), kNenhuma);
  // Unlike code 119, this one skips two fields in version 3 and reads the network from the third.
  EXPECT_EQ(cheque(123, {"1", "x", "44"}, 0x0300), 44);
  // 125: field 10 and consulta.ini
  EXPECT_EQ(cheque(125, {"10"}), kNenhuma);
  // The first field becomes part of the key, "SubTrn10"; a value without a key, such as 11, has no
  // network. A merchant section overrides the general one, and 400 is not accepted as a network.
  Arquivo("config/consulta.ini", "[Geral]\nSubTrn10=77\n");
  EXPECT_EQ(cheque(125, {"10"}), 77);
  EXPECT_EQ(cheque(125, {"11"}), kNenhuma);
  Arquivo("config/consulta.ini", "[Geral]\nSubTrn10=77\n[00001111]\nSubTrn10=55\n");
  EXPECT_EQ(cheque(125, {"10"}), 55);
  Arquivo("config/consulta.ini", "[Geral]\nSubTrn10=400\n");
  EXPECT_EQ(cheque(125, {"10"}), kNenhuma);
  // other codes of the class
  ConfiguracaoTilbex.consulta_cheque = 0;
  EXPECT_EQ(cheque(121, {"33"}), 33);
  // A zero in the field leaves the choice to a fallback: 16 while its service entry exists, and 1
  // once it is removed below.
  EXPECT_EQ(cheque(124, {"0"}), 16);
  TabRedeServico[16] = kNenhuma;
  EXPECT_EQ(cheque(127, {"0"}), 1);
  // the class reaches the check choice through SelecionaRede
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 117, {})), 11);
}

TEST_F(Selecao, GiftCard) {
  Ativa(70);
  Ativa(71);
  Ativa(72);
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF7, {"a", "b", "10", "P1"})), kNenhuma);
  Arquivo("config/confrotgift.ini", "[Roteamento]\n*=70\n");
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF7, {"a", "b", "10", "P1"})), 70);
  // The merchant's file is tried before the global one: first the product code, then its own "*".
  // The global 70 is no longer reached for this merchant.
  Arquivo("config/empresas/00001111/confrotgift.ini", "[Roteamento]\nP1=71\n*=72\n");
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF7, {"a", "b", "10", "P1"})), 71);
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF7, {"a", "b", "11", "P2"})), 72);  // "*" of the merchant
  // With "12" in the third field the fourth is not read as a product code, so "P1" is not looked
  // up and the "*" entry answers 72, not 71.
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF7, {"a", "b", "12", "P1"})), 72);  // no product code
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF7, {"a", "b", "10", ""})), 72);
  EXPECT_EQ(Rede(Mensagem(0x0200, 1, 0xF7, {"a"})), kNenhuma);  // data ends in the skipped fields
  // a merchant code that is not a plain code never names a directory: only the global file
  Arquivo("ab/confrotgift.ini", "[Roteamento]\nP1=71\n");
  EXPECT_EQ(ObtemRedeConfRotGift("../../ab", "P1"), 70);
  EXPECT_EQ(ObtemRedeConfRotGift("00001111", "P1"), 71);
}

std::vector<std::string> g_auditorias;
void CapturaAudit(int evento, const void *dados, uint32_t tamanho) {
  // The records hold binary numbers with NULs, so the text is copied with its size. Other events
  // are dropped.
  if (evento == 103) g_auditorias.emplace_back(static_cast<const char *>(dados), tamanho);
}

TEST_F(Selecao, BinDinamicoGiftComDepuracao) {
  ObtemSemaforoRoteamento();
  ASSERT_EQ(IncluiFaixaBin(BIN_CLASSE_GIFT, &TabBinsDinamicosGlobal, "6277", 4, 88), 1);
  LiberaSemaforoRoteamento();
  memcpy(pdv_.id_term_copia, "TERM0001", 8);
  g_auditorias.clear();
  DefineRelatoSistema(nullptr, CapturaAudit);
  DepuracaoConsultaBin = 1;
  // The three lookups need the semaphore held. Their results are kept in variables and checked
  // only after the release, when the debug switch and the hook have also been put back.
  ObtemSemaforoRoteamento();
  const int32_t achou = ObtemRedeBinDinamico("6277000000000000", kEmpresa, &pdv_);
  const int32_t nenhum = ObtemRedeBinDinamico("6278000000000000", kEmpresa, &pdv_);
  // The range was added for the gift class, so asking for the same card in the credit class finds
  // nothing.
  const int32_t classe = ObtemRedeBinDinamicoClasse("6277000000000000", kEmpresa, &pdv_, BIN_CLASSE_CREDITO);
  LiberaSemaforoRoteamento();
  DepuracaoConsultaBin = 0;
  DefineRelatoSistema(nullptr, nullptr);
  EXPECT_EQ(achou, 88);
  EXPECT_EQ(nenhum, kNenhuma);
  EXPECT_EQ(classe, kNenhuma);
  // the records of this lookup: merchant, terminal key, reason and result, 4 fields
  std::vector<std::string> nossos;
  // Keeps the records of these lookups: 8 + 4 + 8 + 4 data bytes and one separator after each
  // field make 28. Hence the terminal starts at 9, the reason at 18 and the result at 23.
  for (const std::string &a : g_auditorias)
    if (a.size() == 28 && a.compare(0, 8, kEmpresa) == 0) nossos.push_back(a);
  ASSERT_EQ(nossos.size(), 2u);
  auto int32 = [](const std::string &a, size_t pos) {
    int32_t v;
    // Copied byte by byte because positions 18 and 23 are not aligned for reading an integer.
    memcpy(&v, a.data() + pos, 4);
    return v;
  };
  EXPECT_EQ(nossos[0].substr(9, 8), "TERM0001");
  EXPECT_EQ(int32(nossos[0], 18), MOTIVO_BIN_GLOBAL);
  EXPECT_EQ(int32(nossos[0], 23), 88);
  EXPECT_EQ(int32(nossos[1], 23), kNenhuma);
}

TEST(ServicosTilbex, PadroesDaSelecao) {
  RestauraServicosTilbex();
  RegPdv pdv;
  memset(&pdv, 0, sizeof pdv);
  uint8_t dados[4] = {'1', '2', 0, 0};
  // Without an installed service the defaults must report failure and leave the slot alone. The
  // comparison with a zeroed slot at the end covers every byte of it.
  EXPECT_EQ(ServicosTilbex.GravaEspelhoCapturaRequisicao(&pdv, dados, 4), -1);
  EXPECT_EQ(ServicosTilbex.SeparaDadosAdm(0x30, dados, 4, &pdv), -1);
  EXPECT_EQ(ServicosTilbex.SeparaDadosAdm(0x30, dados, 4, nullptr), -1);
  RegPdv vazio;
  memset(&vazio, 0, sizeof vazio);
  EXPECT_EQ(memcmp(&pdv, &vazio, sizeof pdv), 0);  // nothing written
}

// ---- Patterns and check digits ---------------------------------------------------------------

TEST(ComparaBin, Tabela) {
  struct Caso {
    const char *padrao;
    const char *cartao;
    int esperado;
  };
  // A range is compared on as many digits as its limits have, both included, and a card shorter
  // than the limits may still match. Otherwise the pattern is a prefix in which 'x', 'X' and '.'
  // stand for one character each. An empty pattern matches nothing, and a card shorter than a
  // plain pattern does not match.
  const Caso casos[] = {
      {"400000-499999", "4111", 1},  {"400000-499999", "4111111111111111", 1},
      {"400000-499999", "5111111111111111", 0}, {"400000-499999", "3999999999999999", 0},
      {"4111-4112", "4112999999999999", 1}, {"4111-4112", "4113000000000000", 0},
      {"4x11", "4511", 1},           {"4X11", "4511111", 1},   {"4x11", "4512", 0},
      {"4.11", "4Z11", 1},           {"4.11", "4Z12", 0},      {"4111", "411", 0},
      {"4111", "4111", 1},           {"", "4111", 0},          {"x", "9", 1},
      {"5", "4", 0},
  };
  for (const Caso &c : casos)
    EXPECT_EQ(ComparaBin(c.cartao, c.padrao, 16), c.esperado) << c.padrao << " / " << c.cartao;
  // a pattern of 16 bytes without a NUL is read on its 16 bytes only
  const char cheio[17] = "1234567890123456";
  // No NUL follows the 16 bytes, so the size passed to `ComparaBin` is the only thing that stops
  // the reading.
  char padrao[16];
  memcpy(padrao, cheio, 16);
  EXPECT_EQ(ComparaBin("12345678901234567", padrao, sizeof padrao), 1);
}

TEST(DigitosVerificadores, Luhn) {
  for (const char *s : {"4111111111111111", "5555555555554444", "30569309025904", "79927398713",
                        "0"})
    EXPECT_EQ(VerificaLuhn(s, strlen(s)), strlen(s) > 1 ? 1 : 0) << s;
  for (const char *s : {"4111111111111112", "30569309025905", "79927398710", "4111x11111111111"})
    EXPECT_EQ(VerificaLuhn(s, strlen(s)), 0) << s;
  // from the left: the same answer for even lengths
  for (const char *s : {"4111111111111111", "5555555555554444", "30569309025904"})
    EXPECT_EQ(VerificaLuhnEsquerda(s, strlen(s)), 1) << s;
  EXPECT_EQ(VerificaLuhnEsquerda("4111111111111112", 16), 0);
  // odd length: the weights from the left differ from the Luhn check
  EXPECT_EQ(VerificaLuhn("79927398713", 11), 1);
  EXPECT_EQ(VerificaLuhnEsquerda("79927398713", 11), 0);
  // From the left, the first ten digits with weights 2, 1, 2, 1 and so on add up to 33 + 23 = 56,
  // so the check digit is 4 and not the 3 that the usual direction gives.
  EXPECT_EQ(VerificaLuhnEsquerda("79927398714", 11), 1);
  // The doubled digits add up to 32 and the others to 26; 58 needs 2 more to reach a multiple of
  // ten.
  EXPECT_EQ(DigitoLuhnEsquerda("123456789012345", 15), '2');
}

TEST(DigitosVerificadores, Modulo11) {
  // the 10th of the last 12 characters checks the 9 before it
  for (const char *s : {"1234567895xx", "99991234567895xx", "0000000012xx", "9876543214xx",
                        "0000000001xx" /* remainder 0: 11 is written 1 */,
                        "0000000600xx" /* remainder 1: 10 is written 0 */})
    EXPECT_EQ(DigitoModulo11(s), 1) << s;
  // In order: a wrong digit, a text of 11 characters, a letter among the digits, all zeros
  // (remainder 0 asks for a 1) and a remainder of 1 written as 1 where 0 is due.
  for (const char *s : {"1234567894xx", "123456789xx", "12345678A5xx", "0000000000xx",
                        "0000000610xx"})
    EXPECT_EQ(DigitoModulo11(s), 0) << s;
}

TEST(Predicados, Tabela) {
  struct Caso {
    int (*f)(const char *);
    const char *cartao;
    int esperado;
  };
  // The rows come in pairs around a limit. An Amex card has 15 digits before the '=', so 16 are
  // refused. The second digit of the service code is the sixth after the '='; the row with
  // "251212" lacks the third digit and fails, as does the one with a ten-digit card.
  const Caso casos[] = {
      {VerificaBinsRede4, "9196710000000000", 1}, {VerificaBinsRede4, "9076000000000000", 1},
      {VerificaBinsRede4, "9076991111111111", 1}, {VerificaBinsRede4, "9077000000000000", 0},
      {VerificaBinsRede4, "9075990000000000", 0}, {VerificaBinsRede4, "9289711111111111", 1},
      {VerificaMastercardDiners, "6001000000000000", 1},
      {VerificaMastercardDiners, "5555555555554444", 1},
      {VerificaMastercardDiners, "5555555555554445", 0},
      {VerificaMastercardDiners, "5555555555554444=2512", 1},
      {VerificaMastercardDiners, "30569309025904", 1},
      {VerificaDiners14, "30569309025904=2512", 1}, {VerificaDiners14, "4056930902590", 0},
      {VerificaVisa, "4111111111111111", 1}, {VerificaVisa, "4237111111111111", 0},
      {VerificaVisa, "4341111111111111", 0}, {VerificaVisa, "5111111111111111", 0},
      {VerificaAmex, "371449635398431", 1}, {VerificaAmex, "341449635398431=25", 1},
      {VerificaAmex, "351449635398431", 0}, {VerificaAmex, "3714496353984311", 0},
      {VerificaInicio5, "5", 1}, {VerificaInicio5, "4", 0},
      {CartaoFormatoEspecial, "123456789012", 1},
      {CartaoFormatoEspecial, "0000000123456789012345678901234567890", 1},
      {CartaoFormatoEspecial, "1000000123456789012345678901234567890", 0},
      {SegundoDigitoServico2, "4111111111111111=2512121", 1},
      {SegundoDigitoServico2, "4111111111111111=2512101", 0},
      {SegundoDigitoServico2, "4111111111111111=251212", 0},
      {SegundoDigitoServico2, "4111111111=2512121", 0},
      {BinComeca310, "3101", 1}, {BinComeca601718, "6017189", 1}, {BinComeca603409, "60340", 0},
      {VerificaYamada, "2000111", 1}, {VerificaCentralcard, "0000123", 1},
      {VerificaCcs, "9000123", 1}, {VerificaClubcard, "603396000", 1},
  };
  for (const Caso &c : casos) EXPECT_EQ(c.f(c.cartao), c.esperado) << c.cartao;
}

// ---- Selection beside table changes -------------------------------------------------------

TEST_F(Selecao, OitoThreadsComCargasEAberturas) {
  for (int32_t n : {4, 5, 33}) Ativa(n);
  // One file for each merchant is written before the threads start, so that the writer finds each
  // one when it opens it.
  for (int i = 0; i < 2000; ++i) {
    char cnf[32];
    snprintf(cnf, sizeof cnf, "config/%08d.cnf", i);
    Arquivo(cnf, std::string(688, '\0'));
  }
  std::atomic<bool> fim{false};
  std::atomic<int> selecoes{0};
  std::thread escritor([&] {
    for (int i = 0; i < 2000; ++i) {
      char empresa[16];
      snprintf(empresa, sizeof empresa, "%08d", i);
      // The semaphore is held over the whole change. Network 33's ranges are removed and added
      // again in one hold, so a reader that takes the semaphore does not find the table half
      // loaded.
      ObtemSemaforoRoteamento();
      int resultado = -1;
      ProcuraOuAbreEmpresa(&resultado, empresa, "", 0);
      if (i % 10 == 0) {
        RemoveFaixasRede(33, &TabBinsDinamicosGlobal);
        IncluiFaixaBin(BIN_CLASSE_CREDITO, &TabBinsDinamicosGlobal, "5555", 4, 33);
        IncluiFaixaBin(BIN_CLASSE_DEBITO, &TabBinsDinamicosGlobal, "5555", 4, 33);
      }
      LiberaSemaforoRoteamento();
    }
    fim = true;
  });
  std::vector<std::thread> leitores;
  for (int t = 0; t < 8; ++t) {
    leitores.emplace_back([&, t] {
      // Each thread has its own slot, since the selection writes the reason and the fiscal route
      // into it.
      RegPdv pdv;
      memset(&pdv, 0, sizeof pdv);
      int k = 0;
      // Runs until the writer is done and in any case 50 times, which gives the lower bound
      // checked at the end even if the writer finishes first.
      while (!fim.load() || k < 50) {
        char empresa[16];
        // Spreads the threads over the same 2000 merchants the writer opens, so some selections
        // meet a merchant not yet open.
        snprintf(empresa, sizeof empresa, "%08d", (k * 37 + t * 101) % 2000);
        const bool debito = (k & 1) != 0;
        // The two lowest bits of `k` choose the class and the card, so four turns cover credit and
        // debit with both cards.
        std::vector<uint8_t> m = Mensagem(0x0200, 1, debito ? 0x20 : 0x30,
                                          {(k & 2) ? "5555555555554444" : "4111111111111111"}, 1,
                                          empresa);
        int32_t tam = static_cast<int32_t>(m.size());
        int recusado = 0;
        const int32_t r = SelecionaRede(&pdv, m.data(), &tam, &recusado);
        // Which network wins depends on how far the writer has come, so the check accepts each one
        // that was activated, or none. Another number would mean that a table was read while it
        // was changing.
        if (r != kNenhuma && r != 4 && r != 5 && r != 33) ADD_FAILURE() << r;
        ++k;
        ++selecoes;
        std::this_thread::yield();  // leave the writer its turns at the semaphore
      }
    });
  }
  // The writer is joined first because it sets `fim`, without which the readers would not stop.
  escritor.join();
  for (std::thread &t : leitores) t.join();
  // Every reader made its selections; how many ran while the writer was busy depends on the
  // scheduler, so only the lower bound is certain.
  EXPECT_GE(selecoes.load(), 8 * 50);
  ObtemSemaforoRoteamento();
  // The writer opened numbers 0 to 1999 once each and the readers used only those numbers, so a
  // different count would mean a lost or doubled entry.
  EXPECT_EQ(nEmpresasAbertas, 2000);
  LiberaSemaforoRoteamento();
}

}  // namespace
