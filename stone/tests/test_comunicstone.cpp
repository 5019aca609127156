// Tests of the module's host link: configuration files, the web-service client's start, the
// exchanges against the fake Stone host (a separate process, over verified TLS or plain HTTP),
// the record updates and handlers, the contingency URLs with their interim replies to the PDV
// (read by the PDV interface manager's stand-in), and the audit trail with card data masked.
#include "qd_byteorder.h"
#include "comunicstone.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../basico/tests/basico_test_util.h"
#include "../../basico/tests/respostas_gerente_teste.h"
#include "fakestone_registro.h"
#include "identidade_modulo.h"
#include "interpdv.h"
#include "mensagens_host_teste.h"
#include "morvo_test_child.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "pdv_layout.h"
#include "qd_inifile.h"
#include "rot_arqs.h"

using namespace stone;

namespace {

using morvo_test::ReadFile;

class FakeStone {
 public:
  FakeStone(const std::string &dir, bool http = false) : dir_(dir) {
    porta_ = morvo_test::FreePort();
    std::vector<std::string> args = {MORVO_FAKESTONE_BIN, "--porta", std::to_string(porta_),
                                     "--dir", dir, "--registro", dir + ".registro",
                                     "--comandos", dir + ".comandos"};
    if (http) args.push_back("--http");
    filho_ = morvo_test::Start(args);
    pronto_ = fakestone::EsperaPronto(filho_.out, 20000);
  }
  ~FakeStone() {
    kill(filho_.pid, SIGTERM);
    morvo_test::Finish(filho_);
  }
  bool pronto() const { return pronto_; }
  int porta() const { return porta_; }
  std::string ca() const { return dir_ + "/ca.crt"; }
  std::string Url(const std::string &caminho, bool http = false) const {
    return (http ? "http://127.0.0.1:" : "https://localhost:") + std::to_string(porta_) + caminho;
  }
  std::vector<fakestone::Pedido> Pedidos() const { return fakestone::LeRegistro(dir_ + ".registro"); }
  bool Comanda(const std::string &linha) const { return fakestone::Comanda(dir_ + ".comandos", linha); }

 private:
  std::string dir_;
  int porta_ = 0;
  morvo_test::Child filho_;
  bool pronto_ = false;
};

std::string Cifra(const std::string &texto) {
  std::string saida;
  morvo_test::RunChild({MORVO_FAKESTONE_BIN, "--cifra", texto}, {}, &saida);
  while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r')) saida.pop_back();
  return saida;
}

// What the handlers were given.
struct Tratados {
  std::mutex trava;
  std::vector<int> operacoes;
  std::string cupomCliente, display;
  int32_t recusada = -1;
};
Tratados *g_tratados = nullptr;

template <int Operacao>
void Tratador(RegEmpresaStone *, RegistroLogStone *, ComplementoLogStone *,
              TrabalhoRespostaHost *t, DadosTransacaoStone *) {
  if (g_tratados == nullptr) return;
  std::lock_guard<std::mutex> l(g_tratados->trava);
  g_tratados->operacoes.push_back(Operacao);
  g_tratados->cupomCliente = t->cupons.textoCliente;
  g_tratados->display = t->textoDisplay;
  g_tratados->recusada = t->recusada;
}

class ComunicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *d : {"config", "config/stone", "audit", "hosts"}) basico_test::MakeDir(root_ / d);
    // The queues refuse a directory others can enter: the PDV link would abort the test.
    mkdir((root_ / "ipc").c_str(), 0700);
    setenv("MORVO_IPC_DIR", (root_ / "ipc").c_str(), 1);
    QD_InifileClear();
    DefineNumeroModulo(REDE_STONE);
    FechaAudit();
    QD_InifileWriteString("Geral", "DiretorioAudit", (root_ / "audit").c_str(),
                          "/morvo/./config/audit.ini");
    DefineNivelTraceWebService(9);
    g_tratados = &tratados_;
    for (int op : {0, 1, 2, 3, 4, 5, 99}) DefineTratadorRespostaHost(op, nullptr);
    DefineTratadorRespostaHost(0, Tratador<0>);
    DefineTratadorRespostaHost(2, Tratador<2>);
    DefineTratadorRespostaHost(5, Tratador<5>);
    DefineTratadorRespostaHost(99, Tratador<99>);
    t_.imagem[16] = 30;
  }
  void TearDown() override {
    g_tratados = nullptr;
    FechaAudit();
    unsetenv("MORVO_IPC_DIR");
    QD_InifileClear();
  }
  // comunic.ini with the given [webservice] and [proxy] lines (values already scrambled).
  void Comunic(const std::string &webservice, const std::string &proxy = "") {
    ASSERT_TRUE(morvo_test::WriteFile(root_ / "config/stone/comunic.ini",
                                      "[webservice]\r\n" + webservice + "[proxy]\r\n" + proxy));
    QD_InifileClear();
  }
  // Normal mode against one host: both sets on its URL, its CA trusted.
  bool Configura(const FakeStone &h, const std::string &caminho = "/s") {
    Comunic("url=" + Cifra(h.Url(caminho)) + "\r\ncertificado=" + Cifra(h.ca()) + "\r\n");
    return LeConfiguracaoModulo(0) == 1 && InicializaWebService(ObtemConfigWebService()) == 1;
  }
  // Every audit record's text, in file order.
  std::vector<std::string> Audit() {
    FechaAudit();
    std::vector<std::string> textos;
    for (const std::string &nome : morvo_test::List(root_ / "audit")) {
      const std::string bytes = ReadFile(root_ / "audit/" + nome);
      size_t pos = 0;
      while (pos + REGAUDIT_TAM_CABECALHO <= bytes.size()) {
        const size_t resto = QD_LoadUInt16Le(&bytes[pos]);
        if (resto < 9 || pos + 2 + resto > bytes.size()) break;
        std::string hora = bytes.substr(pos + 2, 8), dados = bytes.substr(pos + 11, resto - 9);
        DesembaralhaRegistroAudit(&dados[0], static_cast<uint32_t>(dados.size()), hora.c_str());
        textos.push_back(dados);
        pos += 2 + resto;
      }
    }
    return textos;
  }
  int ContaAudit(const std::string &texto) {
    int n = 0;
    for (const std::string &t : Audit()) n += t.find(texto) != std::string::npos;
    return n;
  }
  // Normal mode with a transactions contingency list of the host's paths, first one first.
  bool ConfiguraContingencia(const FakeStone &h, const std::vector<std::string> &caminhos) {
    std::string urls;
    for (size_t i = 1; i < caminhos.size(); ++i) urls += h.Url(caminhos[i]) + "|";
    if (!morvo_test::WriteFile(root_ / "config/stone.ini",
                               "[Contingencia_transa\xE7\xF5" "es]\r\nTotal=1\r\nNum_Tentativas=1\r\n"
                               "[Contingencia_transa\xE7\xF5" "es_0001]\r\nNum_URLs=" +
                                   std::to_string(caminhos.size() - 1) + "\r\nURLs=" + urls + "\r\n"))
      return false;
    return Configura(h, caminhos[0]);
  }
  int Executa(int operacao, char *texto = nullptr) {
    return EnviaRecebeMsgHost(operacao, &t_.empresa, &t_.registro, &complemento_, &t_.dados, texto);
  }

  morvo_test::ScratchRoot root_;
  host_teste::Transacao t_;
  ComplementoLogStone complemento_{};
  Tratados tratados_;
};

TEST_F(ComunicTest, ConfigurationFromComunicAndStoneIni) {
  Comunic("url=" + Cifra("https://h.exemplo/tx") + "\r\nurlTerminal=" +
              Cifra("https://h.exemplo/term") + "\r\ncertificado=" + Cifra("/etc/ca.pem") + "\r\n",
          "endereco=10.0.0.1\r\nporta=3128\r\n");
  ASSERT_EQ(1, LeConfiguracaoModulo(0));
  ConfigWebService *c = ObtemConfigWebService();
  EXPECT_STREQ("https://h.exemplo/tx", c->urlTransacoes);
  EXPECT_STREQ("https://h.exemplo/term", c->urlTerminal);
  EXPECT_EQ(1, c->temCertificado);
  EXPECT_STREQ("/etc/ca.pem", c->certificado);
  EXPECT_STREQ("10.0.0.1", c->proxyEndereco);
  EXPECT_STREQ("3128", c->proxyPorta);
  EXPECT_EQ(nullptr, c->contingenciaTransacoes);

  ASSERT_TRUE(morvo_test::WriteFile(root_ / "config/stone.ini",
                                    "[Contingencia_transa\xE7\xF5" "es]\r\nTotal=1\r\nNum_Tentativas=2\r\n"
                                    "[Contingencia_transa\xE7\xF5" "es_0001]\r\nNome=g\r\nNum_URLs=2\r\n"
                                    "URLs=https://a|https://b|\r\n"));
  Comunic("url=" + Cifra("https://h.exemplo/tx") + "\r\n");
  ASSERT_EQ(1, LeConfiguracaoModulo(0));
  EXPECT_STREQ("https://h.exemplo/tx", c->urlTerminal);
  EXPECT_EQ(0, c->temCertificado);
  ASSERT_NE(nullptr, c->contingenciaTransacoes);
  EXPECT_STREQ("https://h.exemplo/tx|https://a|https://b|", c->contingenciaTransacoes->urls);
  EXPECT_EQ(nullptr, c->contingenciaTerminal);

  Comunic("urlTerminal=" + Cifra("https://h/t") + "\r\n");
  EXPECT_EQ(0, LeConfiguracaoModulo(0));
  EXPECT_EQ(1, ContaAudit("Falha na leitura do arquivo de configuracoes: \"/morvo/./config/stone/comunic.ini\""));
}

// The proxy text shows in the client's request trace: address and port, or the address alone.
TEST_F(ComunicTest, ProxyTextOfAddressAndPort) {
  const std::string porta = std::to_string(morvo_test::FreePort());
  for (const std::string &proxy : {"endereco=127.0.0.1\r\nporta=" + porta + "\r\n",
                                   std::string("endereco=127.0.0.1\r\n")}) {
    Comunic("url=" + Cifra("https://localhost:1/s") + "\r\n", proxy);
    ASSERT_EQ(1, LeConfiguracaoModulo(0));
    ASSERT_EQ(1, InicializaWebService(ObtemConfigWebService()));
    EXPECT_EQ(2, Executa(OPERACAO_HOST_CONSULTA));
  }
  EXPECT_EQ(1, ContaAudit("Proxy:127.0.0.1:" + porta + " - URL:"));
  EXPECT_EQ(1, ContaAudit("Proxy:127.0.0.1 - URL:"));
}

TEST_F(ComunicTest, SimulatorGoesToTheLocalPortAndReadsNoComunic) {
  Comunic("url=" + Cifra("https://nao.usado") + "\r\n");
  ASSERT_EQ(1, LeConfiguracaoModulo(1));
  EXPECT_STREQ("http://127.0.0.1:2265", ObtemConfigWebService()->urlTransacoes);
  EXPECT_STREQ("http://127.0.0.1:2265", ObtemConfigWebService()->urlTerminal);

  FakeStone host(root_ / "hosts/sim", true);
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(morvo_test::WriteFile(root_ / "config/simcomuhttp.ini",
                                    "[rede-0265]\r\nporta=" + std::to_string(host.porta()) + "\r\n"));
  QD_InifileClear();
  ASSERT_EQ(1, LeConfiguracaoModulo(1));
  ASSERT_EQ(1, InicializaWebService(ObtemConfigWebService()));
  EXPECT_EQ(0, Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_EQ(0, Executa(OPERACAO_HOST_PLANO));
  const auto pedidos = host.Pedidos();
  ASSERT_EQ(2u, pedidos.size());
  EXPECT_EQ("/Authorize", pedidos[0].caminho);
  EXPECT_EQ("/Report", pedidos[1].caminho);
  EXPECT_FALSE(pedidos[0].tls);
}

TEST_F(ComunicTest, PlainHttpOnlyWhenAllowed) {
  FakeStone host(root_ / "hosts/http", true);
  ASSERT_TRUE(host.pronto());
  const std::string url = "url=" + Cifra(host.Url("/s", true)) + "\r\n";
  Comunic(url);
  EXPECT_EQ(0, LeConfiguracaoModulo(0));
  EXPECT_EQ(1, ContaAudit("URL http:// nao permitida: \"/morvo/./config/stone/comunic.ini\""));

  // A plain URL among the contingency URLs is refused the same way.
  ASSERT_TRUE(morvo_test::WriteFile(root_ / "config/stone.ini",
                                    "[Contingencia_terminal]\r\nTotal=1\r\n[Contingencia_terminal_0001]\r\n"
                                    "Num_URLs=1\r\nURLs=http://x|\r\n"));
  Comunic("url=" + Cifra("https://h/s") + "\r\n");
  EXPECT_EQ(0, LeConfiguracaoModulo(0));
  unlink((root_ / "config/stone.ini").c_str());

  Comunic(url + "permiteHttp=1\r\n");
  ASSERT_EQ(1, LeConfiguracaoModulo(0));
  ASSERT_EQ(1, InicializaWebService(ObtemConfigWebService()));
  EXPECT_EQ(0, Executa(OPERACAO_HOST_AUTORIZACAO));
  ASSERT_EQ(1u, host.Pedidos().size());
}

TEST_F(ComunicTest, TheHostIsAlwaysVerified) {
  FakeStone host(root_ / "hosts/a"), outro(root_ / "hosts/b");
  ASSERT_TRUE(host.pronto() && outro.pronto());
  const std::string url = "url=" + Cifra(host.Url("/s")) + "\r\n";
  struct Caso {
    std::string certificado;
    int inicio, resultado;
  };
  const Caso casos[] = {{host.ca(), 1, 0}, {outro.ca(), 1, 2}, {"", 1, 2}};
  for (const Caso &c : casos) {
    Comunic(url + (c.certificado.empty() ? "" : "certificado=" + Cifra(c.certificado) + "\r\n"));
    ASSERT_EQ(1, LeConfiguracaoModulo(0));
    ASSERT_EQ(c.inicio, InicializaWebService(ObtemConfigWebService())) << c.certificado;
    EXPECT_EQ(c.resultado, Executa(OPERACAO_HOST_AUTORIZACAO)) << c.certificado;
  }
  EXPECT_EQ(2, ContaAudit("Falha no SSL"));  // the other CA, and the system's bundle
  EXPECT_EQ(1u, host.Pedidos().size());

  Comunic(url + "certificado=" + Cifra(root_ / "hosts/nao_existe.crt") + "\r\n");
  ASSERT_EQ(1, LeConfiguracaoModulo(0));
  EXPECT_EQ(0, InicializaWebService(ObtemConfigWebService()));
  EXPECT_EQ(1, ContaAudit("[Lib - WebSvc] retornou o erro "));
}

TEST_F(ComunicTest, ResultsOfTheExchange) {
  FakeStone host(root_ / "hosts/r");
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(Configura(host, ""));
  char texto[TAM_TEXTO_HOST];
  EXPECT_EQ(0, Executa(OPERACAO_HOST_AUTORIZACAO, texto));
  EXPECT_STREQ("APPR", texto);

  // The company's host time-out: 1 s; the answer held far longer, so that no delay of the
  // client's own can let it in (the host ends with the test, whatever it still holds).
  t_.imagem[16] = 1;
  ASSERT_TRUE(host.Comanda("/Authorize 1 atraso 30000"));
  EXPECT_EQ(1, Executa(OPERACAO_HOST_AUTORIZACAO));
  t_.imagem[16] = 30;
  for (const char *falha : {"status 503", "fecha", "corpo lixo", "corpo html"}) {
    ASSERT_TRUE(host.Comanda(std::string("/Authorize 1 ") + falha));
    EXPECT_EQ(2, Executa(OPERACAO_HOST_AUTORIZACAO)) << falha;
  }
  ASSERT_TRUE(host.Comanda("/Authorize 1 rejeita RJCT recusado"));
  EXPECT_EQ(0, Executa(OPERACAO_HOST_AUTORIZACAO));
  ASSERT_TRUE(host.Comanda("/Report 1 rejeita RJCT recusado"));
  EXPECT_EQ(2, Executa(OPERACAO_HOST_PLANO));

  // The work records end wiped, card data and answer alike.
  AreasTrocaHost areas;
  memset(&areas, 0x5A, sizeof areas);
  ASSERT_EQ(0, EnviaRecebeMsgHostAreas(OPERACAO_HOST_AUTORIZACAO, &t_.empresa, &t_.registro,
                                       &complemento_, &t_.dados, nullptr, &areas));
  const auto *b = reinterpret_cast<const uint8_t *>(&areas);
  EXPECT_TRUE(std::all_of(b, b + sizeof areas, [](uint8_t c) { return c == 0; }));
}

TEST_F(ComunicTest, RecordUpdatesByOperation) {
  FakeStone host(root_ / "hosts/u");
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(Configura(host, ""));
  morvo_test::FakeClock relogio(morvo_test::LocalEpoch(2024, 7, 9, 8, 5, 3));
  RegistroLogStone &r = t_.registro;

  ASSERT_EQ(0, Executa(OPERACAO_HOST_PLANO));
  EXPECT_STREQ("2024", r.anoResposta);
  EXPECT_STREQ("0709", r.dataResposta);
  EXPECT_STREQ("080503", r.horaResposta);
  EXPECT_STREQ("", r.codigoResposta);

  strcpy(r.valor, "4321");
  ASSERT_EQ(0, Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_STREQ("0000", r.motivoHost);
  EXPECT_STREQ("00", r.codigoResposta);
  EXPECT_EQ(6u, strlen(r.autorizacao));
  EXPECT_EQ(20u, strlen(r.referenciaHost));
  EXPECT_STREQ("4321", r.valor);
  EXPECT_NE(std::string::npos, tratados_.cupomCliente.find("VIA CLIENTE"));
  EXPECT_EQ("APROVADA", tratados_.display);
  EXPECT_EQ(0, tratados_.recusada);
  const std::string idVenda = r.referenciaHost, autorizacao = r.autorizacao;

  // The status query copies reason, code and authorisation, not the host id.
  strcpy(t_.dados.referenciaOriginal, idVenda.c_str());
  strcpy(r.referenciaHost, "outro");
  memset(r.autorizacao, 0, sizeof r.autorizacao);
  ASSERT_EQ(0, Executa(OPERACAO_HOST_CONSULTA));
  EXPECT_EQ(autorizacao, r.autorizacao);
  EXPECT_STREQ("outro", r.referenciaHost);

  // A decline: its reason and code, the flag; neither authorisation nor amount for it.
  tratados_.cupomCliente.clear();
  strcpy(r.valor, "1017");
  memset(r.autorizacao, 0, sizeof r.autorizacao);
  ASSERT_EQ(0, Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_STREQ("1017", r.motivoHost);
  EXPECT_STREQ("55", r.codigoResposta);
  EXPECT_STREQ("", r.autorizacao);
  EXPECT_EQ(1, tratados_.recusada);

  ASSERT_EQ(0, Executa(OPERACAO_HOST_DESFAZIMENTO));
  EXPECT_STREQ("00", r.codigoResposta);
  EXPECT_EQ(20u, strlen(r.referenciaHost));

  // A failed exchange copies nothing and runs no handler.
  const std::vector<int> antes = tratados_.operacoes;
  RegistroLogStone copia = r;
  relogio.Advance(3600);
  ASSERT_TRUE(host.Comanda("/Authorize 1 status 503"));
  EXPECT_EQ(2, Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_EQ(0, memcmp(&copia, &r, sizeof r));
  EXPECT_EQ(antes, tratados_.operacoes);
  EXPECT_EQ((std::vector<int>{0, 2, 5, 2, 99}), tratados_.operacoes);
}

// Threads that exchange at once each get their own answers, over connections the module keeps:
// the host sees far fewer connections than requests.
TEST_F(ComunicTest, ConcurrentExchangesShareKeptConnections) {
  FakeStone host(root_ / "hosts/c");
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(Configura(host, ""));
  DefineNivelTraceWebService(5);
  g_tratados = nullptr;
  constexpr int kThreads = 8, kPorThread = 50;
  std::mutex trava;
  std::set<std::string> ids;
  int erros = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      host_teste::Transacao t;
      t.imagem[16] = 30;
      for (int n = 0; n < kPorThread; ++n) {
        // A distinct NSU and amount per request: the answer echoes the amount.
        snprintf(t.registro.nsu, sizeof t.registro.nsu, "%06d", i * 1000 + n);
        const std::string valor = std::to_string(100000 + i * 1000 + n * 10 + 1);
        strcpy(t.registro.valor, valor.c_str());
        strcpy(t.registro.cartao, "4111111111111111");
        ComplementoLogStone c{};
        const int rc = EnviaRecebeMsgHost(OPERACAO_HOST_AUTORIZACAO, &t.empresa, &t.registro, &c,
                                          &t.dados, nullptr);
        std::lock_guard<std::mutex> l(trava);
        if (rc != 0 || valor != t.registro.valor) ++erros;
        ids.insert(t.registro.referenciaHost);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(0, erros);
  EXPECT_EQ(static_cast<size_t>(kThreads * kPorThread), ids.size());
  std::set<int64_t> conexoes;
  std::set<std::string> refs;
  for (const fakestone::Pedido &p : host.Pedidos()) {
    conexoes.insert(p.conexao);
    const size_t de = p.corpo.find("<TxRef>");
    refs.insert(p.corpo.substr(de, p.corpo.find("</TxRef>") - de));
  }
  EXPECT_LT(conexoes.size(), static_cast<size_t>(kThreads * kPorThread / 10));
  EXPECT_EQ(static_cast<size_t>(kThreads * kPorThread), refs.size());
}

TEST_F(ComunicTest, ContingencyUrlTakesOverWithTheSameDocument) {
  FakeStone host(root_ / "hosts/k");
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(ConfiguraContingencia(host, {"/a", "/b"}));
  ASSERT_TRUE(host.Comanda("/a/Authorize 1 status 503"));
  EXPECT_EQ(0, Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_EQ(1, ContaAudit("Falha na conexao com host, tentando URL de contingencia..."));
  EXPECT_EQ(1, ContaAudit("Bloqueando acesso a URL " + host.Url("/a/Authorize")));
  const auto pedidos = host.Pedidos();
  ASSERT_EQ(2u, pedidos.size());
  EXPECT_EQ("/a/Authorize", pedidos[0].caminho);
  EXPECT_EQ(503, pedidos[0].status);
  EXPECT_EQ("/b/Authorize", pedidos[1].caminho);
  EXPECT_EQ(pedidos[0].corpo, pedidos[1].corpo);

  // A plain base URL has no contingency: its failure is the result, without the trace.
  unlink((root_ / "config/stone.ini").c_str());
  ASSERT_TRUE(Configura(host, "/a"));
  ASSERT_TRUE(host.Comanda("/a/Authorize 1 status 503"));
  EXPECT_EQ(2, Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_EQ(1, ContaAudit("Falha na conexao com host, tentando URL de contingencia..."));
}

TEST_F(ComunicTest, AuditHoldsNoCardDataInClear) {
  FakeStone host(root_ / "hosts/m");
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(Configura(host, ""));
  const char *cartoes[] = {"4111111111113", "411111111111115", "4111111111111111",
                           "4111111111111111119"};
  for (const char *cartao : cartoes) {
    host_teste::Transacao t;
    t.imagem[16] = 30;
    strcpy(t.dados.cartao, cartao);
    strcpy(t.registro.cartao, cartao);
    snprintf(t.dados.trilha2, sizeof t.dados.trilha2, "%s=28122010000000000000", cartao);
    snprintf(t.dados.trilha1, sizeof t.dados.trilha1, "B%s^SILVA/JOAO^28122010000000000000", cartao);
    strcpy(t.dados.blocoSenha, "9A8B7C6D5E4F3A2B");
    strcpy(t.dados.codigoLeitura, "CICC");
    t.dados.temDadosChip = 1;
    snprintf(t.dados.dadosChip, sizeof t.dados.dadosChip,
             "5A08%.16s5F200A534F555A412F414E4E415F24032812319F1F04313233349F2002393957084111111111111111",
             (std::string(cartao) + "FFFF").c_str());
    ComplementoLogStone c{};
    ASSERT_EQ(0, EnviaRecebeMsgHost(OPERACAO_HOST_AUTORIZACAO, &t.empresa, &t.registro, &c,
                                    &t.dados, nullptr));
  }
  const std::vector<std::string> textos = Audit();
  std::string tudo;
  for (const std::string &t : textos) tudo += t + "\n";
  EXPECT_NE(std::string::npos, tudo.find("<PAN>411111*"));
  for (const char *cartao : cartoes) EXPECT_EQ(std::string::npos, tudo.find(cartao)) << cartao;
  for (const char *claro : {"SILVA/JOAO", "9A8B7C6D5E4F3A2B", "2028-12", "534F555A412F414E4E41",
                            "281231", "31323334", "=2812"})
    EXPECT_EQ(std::string::npos, tudo.find(claro)) << claro;

  // A record cut inside a PAN, and the next one beginning inside it.
  const std::string cortado = "<Document><PAN>5555666677778888";
  AuditWebService(5, "WEBS-TX", cortado.size(), cortado.c_str());
  const std::string resto = "99990000</PAN><XpryDt>2030-01</XpryDt>";
  AuditWebService(5, "WEBS-TX", resto.size(), resto.c_str());
  DefineNivelTraceWebService(5);
  AuditWebService(7, "WEBS-TX", 6, "acima!");
  const std::vector<std::string> depois = Audit();
  ASSERT_EQ(textos.size() + 2, depois.size());
  EXPECT_NE(std::string::npos, depois[depois.size() - 2].find("<PAN>555566**********"));
  EXPECT_NE(std::string::npos, depois.back().find(">>Nivel: 5********</PAN><XpryDt>*******</XpryDt>"));
  for (const std::string &t : depois)
    EXPECT_EQ(0u, t.rfind("[Lib - WebSvc]  Thread[", 0)) << t.substr(0, 60);
}

// What the PDV interface manager's stand-in received while `executa` ran, one entry per
// read (each waiting its own ms): the reply's bytes after the PDV number, or "" for none.
template <typename F>
std::vector<std::string> RecebidasPdv(const std::vector<int> &esperas, F executa) {
  const std::string saida = fake_tilbex::SaidaGerente(REDE_STONE, esperas, executa);
  FinalizaComunicacaoPdv();
  std::vector<std::string> lidas;
  for (size_t de = 0, fim; (fim = saida.find('\n', de)) != std::string::npos; de = fim + 1) {
    const std::string linha = saida.substr(de, fim - de);
    if (linha == "NADA") lidas.push_back("");
    if (linha.rfind("MSG ", 0) != 0) continue;
    std::string bytes;
    for (size_t i = 4 + 2 * PDV_TAM_PREFIXO_ELEMENTO; i + 1 < linha.size(); i += 2)
      bytes += static_cast<char>(std::stoi(linha.substr(i, 2), nullptr, 16));
    lidas.push_back(bytes);
  }
  return lidas;
}

bool EhAguarde(const std::string &resposta) {
  return resposta.size() > PDV_TAM_HEADER && resposta[PDV_POS_TIPO_MSG] == 0 &&
         resposta[PDV_POS_CODIGO_TRN] == 15 &&
         resposta.find("Aguarde...", PDV_TAM_HEADER) != std::string::npos;
}

// A failed contingency URL keeps the PDV waiting with "Aguarde..." only once the time-out
// less 5 s has passed since the exchange began (or since the last one), every time when the
// time-out is 5 s or less.
TEST_F(ComunicTest, InterimRepliesWhileContingencyUrlsFail) {
  FakeStone host(root_ / "hosts/i");
  ASSERT_TRUE(host.pronto());
  t_.imagem[16] = 10;

  // A quick 503 at 10 s: well inside the 5 s before an interim reply is due.
  ASSERT_TRUE(ConfiguraContingencia(host, {"/a", "/b"}));
  ASSERT_TRUE(host.Comanda("/a/Authorize 1 status 503"));
  std::vector<std::string> lidas =
      RecebidasPdv({1000}, [&] { EXPECT_EQ(0, Executa(OPERACAO_HOST_AUTORIZACAO)); });
  EXPECT_EQ(std::vector<std::string>{""}, lidas);

  // A URL that lets the answer time out: 10 s have passed, one reply before /b is tried. The
  // answer is held far beyond the time-out, so that no delay of the client's own can let it in.
  ASSERT_TRUE(ConfiguraContingencia(host, {"/a", "/b"}));
  ASSERT_TRUE(host.Comanda("/a/Authorize 1 atraso 30000"));
  const size_t registrosAntes = Audit().size();
  // Each read ends when its reply arrives; the limits only bound a reply that never comes.
  lidas = RecebidasPdv({18000, 500}, [&] { EXPECT_EQ(0, Executa(OPERACAO_HOST_AUTORIZACAO)); });
  ASSERT_EQ(2u, lidas.size());
  EXPECT_TRUE(EhAguarde(lidas[0]));
  EXPECT_EQ("", lidas[1]);
  const std::vector<std::string> audit = Audit();
  size_t aguarde = audit.size(), pedidoB = audit.size();
  for (size_t i = audit.size(); i-- > registrosAntes;) {
    if (audit[i].find("Aguarde...") != std::string::npos) aguarde = i;
    if (audit[i].find("/b/Authorize") != std::string::npos) pedidoB = i;
  }
  EXPECT_LT(aguarde, pedidoB);

  // At 3 s every failure sends one: two failing URLs before the third answers.
  t_.imagem[16] = 3;
  ASSERT_TRUE(ConfiguraContingencia(host, {"/c", "/d", "/e"}));
  ASSERT_TRUE(host.Comanda("/c/Authorize 1 status 503"));
  ASSERT_TRUE(host.Comanda("/d/Authorize 1 status 503"));
  lidas = RecebidasPdv({8000, 8000, 500}, [&] { EXPECT_EQ(0, Executa(OPERACAO_HOST_AUTORIZACAO)); });
  ASSERT_EQ(3u, lidas.size());
  EXPECT_TRUE(EhAguarde(lidas[0]));
  EXPECT_TRUE(EhAguarde(lidas[1]));
  EXPECT_EQ("", lidas[2]);
  // The host records a request when it answers it: the held "/a" of the part before, if it
  // came out meanwhile, lies among these. This part's requests are told by their paths.
  std::vector<std::string> terceiraParte;
  for (const fakestone::Pedido &p : host.Pedidos())
    if (p.caminho.rfind("/a/", 0) != 0 && p.caminho.rfind("/b/", 0) != 0)
      terceiraParte.push_back(p.caminho + " " + std::to_string(p.status));
  EXPECT_EQ((std::vector<std::string>{"/c/Authorize 503", "/d/Authorize 503", "/e/Authorize 200"}),
            terceiraParte);
}

}  // namespace
