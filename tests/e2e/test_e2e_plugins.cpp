// The customer's plug-ins through the running manager: a transaction check that is configured
// but cannot be used stops the start; a trusted check sees the whole request, one that fails
// the challenge only the header while the request goes on unchanged; a refusal reaches the
// PDV; and the proprietary-password service with the test password plug-ins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "e2e_ambiente.h"

namespace {

bool SemChaveDeTeste() { return std::string(MORVO_CHAVE_TESTE_ASSINATURA).empty(); }

// The test plug-in copied into R/plugins with mode 0755; its path.
std::string Plugin(e2e::Ambiente &a, const std::string &nome) {
  const std::string destino = a.Caminho("plugins/" + nome + ".so");
  a.Arquivo("plugins/" + nome + ".so",
            morvo_test::ReadFile(std::string(MORVO_PLUGINS_DIR) + "/" + nome + ".so"));
  chmod(destino.c_str(), 0755);
  return destino;
}

void IniTransacao(e2e::Ambiente &a, const std::string &corpo) {
  a.Arquivo("config/VerificaTransacao.ini", "[VerificaTransacao]\n" + corpo);
}

// The manager, with the plug-ins' record file; `simulador` keeps the audit unlocked.
e2e::Processo &Inicia(e2e::Ambiente &a, bool simulador = false) {
  std::vector<std::string> args = {MORVO_TILBEX_BIN};
  if (simulador) args.insert(args.end(), {"-", "-", "<Simulador>"});
  std::vector<std::string> env = a.Variaveis();
  env.push_back("MORVO_PLUGIN_REGISTRO=" + a.Caminho("registro.txt"));
  a.tilbex = e2e::Lanca(args, env, a.Caminho("bin"), a.Caminho("tilbex.out"));
  return a.tilbex;
}

// The lines the plug-ins recorded that begin with `inicio`.
std::vector<std::string> Registros(e2e::Ambiente &a, const std::string &inicio) {
  std::vector<std::string> linhas;
  std::string c = morvo_test::ReadFile(a.Caminho("registro.txt"));
  if (c == "<missing>") return linhas;
  size_t pos = 0;
  while (pos < c.size()) {
    size_t fim = c.find('\n', pos);
    if (fim == std::string::npos) fim = c.size();
    std::string linha = c.substr(pos, fim - pos);
    if (linha.rfind(inicio, 0) == 0) linhas.push_back(linha);
    pos = fim + 1;
  }
  return linhas;
}

std::string Maiusculas(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::toupper);
  return s;
}

TEST(E2ePlugins, VerificacaoConfiguradaInutilizavelEncerraComUm) {
  if (SemChaveDeTeste()) GTEST_SKIP() << "no signed test plug-ins";
  struct Caso {
    const char *nome;
    std::string plugin;  // "" a file that does not exist
    std::string funcao;
    const char *mensagem;
  };
  const Caso casos[] = {
      {"arquivo ausente", "", "VerificaTrn", "Erro Dll "},
      {"nao assinada", "plugin_transacao_sem", "VerificaTrn", "Erro Dll "},
      {"sem a funcao", "plugin_transacao_certo_assinado", "NaoExiste", "Erro Funcao NaoExiste em "},
  };
  for (const Caso &c : casos) {
    e2e::Ambiente a;
    a.Configura();
    const std::string caminho =
        c.plugin.empty() ? a.Caminho("plugins/ausente.so") : Plugin(a, c.plugin);
    IniTransacao(a, "NomeDll=" + caminho + "\nNomeFuncao=" + c.funcao + "\n");
    Inicia(a);
    ASSERT_TRUE(e2e::EsperaFim(a.tilbex, 30000)) << c.nome;
    EXPECT_EQ(e2e::CodigoSaida(a.tilbex.status), 1) << c.nome << a.SaidaTilbex();
    EXPECT_GE(a.EsperaMensagem(c.mensagem + caminho, 1000), 0) << c.nome;
    // The start ended before the listeners: no start-up banner. (A probe of the port after the
    // exit proves nothing and can meet another test's program that took the same free port.)
    EXPECT_LT(a.EsperaMensagem("Versao 5.0.0.37", 0), 0) << c.nome;
  }
}

TEST(E2ePlugins, VerificacaoConfiavelRecebeAMensagemInteiraERecusa) {
  if (SemChaveDeTeste()) GTEST_SKIP() << "no signed test plug-ins";
  e2e::Ambiente a;
  a.Configura({265});
  IniTransacao(a, "NomeDll=" + Plugin(a, "plugin_transacao_certo_assinado") +
                      "\nNomeFuncao=VerificaTrn\n");
  a.IniciaModulo(265);
  Inicia(a);
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const std::string compra = e2e::Compra(265);
  ASSERT_EQ(pdv.Troca(compra, 30000).rc, 0);
  EXPECT_EQ(Registros(a, "Desafio").size(), 1u);
  const auto vistas = Registros(a, "VerificaTrn");
  ASSERT_EQ(vistas.size(), 1u);
  EXPECT_EQ(vistas[0], "VerificaTrn " + std::to_string(compra.size()) + " " +
                           Maiusculas(e2e::Hex(compra)));
  EXPECT_LT(a.EsperaMensagem("Dll VerificaTransacao nao assinada", 0), 0);

  // Terminal "00000099": refused without a text.
  e2e::Resposta r = pdv.Troca(e2e::Compra(265, "12345678", "00000099"));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 255);
  EXPECT_NE(r.Item('D').find("Trn nao permitida"), std::string::npos) << r.Item('D');
  // Terminal "00000098": refused with the plug-in's text, made printable.
  r = pdv.Troca(e2e::Compra(265, "12345678", "00000098"));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 255);
  EXPECT_NE(r.Item('D').find("Recusada pelo plugin?"), std::string::npos) << r.Item('D');
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0);
}

TEST(E2ePlugins, DesafioErradoVeSoOCabecalhoEAMensagemSegueIgual) {
  if (SemChaveDeTeste()) GTEST_SKIP() << "no signed test plug-ins";
  e2e::Ambiente a;
  a.Configura({265});
  IniTransacao(a, "NomeDll=" + Plugin(a, "plugin_transacao_errado_assinado") +
                      "\nNomeFuncao=VerificaTrn\n");
  a.IniciaModulo(265);
  Inicia(a);
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const std::string compra = e2e::Compra(265);
  ASSERT_EQ(pdv.Troca(compra, 30000).rc, 0);
  std::string cabecalho = compra.substr(0, 30);
  cabecalho[28] = cabecalho[29] = '\0';
  const auto vistas = Registros(a, "VerificaTrn");
  ASSERT_EQ(vistas.size(), 1u);
  EXPECT_EQ(vistas[0], "VerificaTrn 30 " + Maiusculas(e2e::Hex(cabecalho)));
  EXPECT_GE(a.EsperaMensagem("Dll VerificaTransacao nao assinada", 1000), 0);
  // The module got the request's data as the PDV sent it: unmasked after the call.
  auto pedidos = a.EsperaRegistros(
      265, [](const modulofalso::Registro &r) {
        return r.tipo == 'R' && r.bytes.size() > 30 && r.bytes.compare(4, 6, "Tilbex") != 0;
      },
      1, 5000);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].bytes.substr(30, compra.size() - 30), compra.substr(30));
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0);
}

std::string PedidoSenha(const std::vector<std::string> &campos) {
  std::vector<std::string> todos = {"5", "X", "37"};
  todos.insert(todos.end(), campos.begin(), campos.end());
  return e2e::MontaRequisicao(0x0300, 1, 0xF0, "00000001", "12345678", todos, -1);
}

TEST(E2ePlugins, ServicoDeSenhaProprietaria) {
  e2e::Ambiente a;
  a.Configura({5});
  a.IniciaModulo(5);
  Inicia(a, true);
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta);
  ASSERT_TRUE(pdv.conectado());
  const std::string chave = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  struct Passo {
    const char *nome;
    std::string plugin;  // "-" leaves SenhaProprietaria.ini as it is; "" no file
    std::vector<std::string> campos;
    int resultado;
    std::string item;  // the '#' item, "<none>" without
  };
  const Passo passos[] = {
      {"sem ini", "", {"0", "abc", "def"}, 6, "<none>"},
      {"uma entrada", "plugin_senha_uma", {"0", "abc", "def"}, 6, "<none>"},
      {"operacao 2", "plugin_senha", {"2", "abc", "def"}, 99, "<none>"},
      {"codigo 05", "-", {"0", "RC05", "def"}, 5, "<none>"},
      {"chave", "-", {"0", "abc", "def"}, 0, "0001" + chave},
      {"senha", "-", {"1", "abc", "def", "ghi"}, 0, "0002SENHA12345"},
      {"codigo x5", "-", {"0", "RCx5", "def"}, 99, "<none>"},
  };
  for (const Passo &p : passos) {
    if (p.plugin.empty()) {
      unlink(a.Caminho("config/SenhaProprietaria.ini").c_str());
    } else if (p.plugin != "-") {
      a.Arquivo("config/SenhaProprietaria.ini",
                "[DllSenhaProprietaria]\nNome=" + Plugin(a, p.plugin) + "\n");
    }
    e2e::Resposta r = pdv.Troca(PedidoSenha(p.campos), 30000);
    ASSERT_EQ(r.rc, 0) << p.nome;
    EXPECT_EQ(r.resultado(), p.resultado) << p.nome;
    EXPECT_EQ(r.Item('#'), p.item) << p.nome;
    if (p.item == "<none>") {
      EXPECT_TRUE(r.itens.empty()) << p.nome;
    }
  }
  // The plug-in got its parameters in zeroed buffers of their sizes, its outputs zeroed.
  const auto chaves = Registros(a, "Chave ");
  ASSERT_EQ(chaves.size(), 3u);
  const std::string p1 = Maiusculas(e2e::Hex(std::string("abc") + std::string(37, '\0')));
  const std::string p2 = Maiusculas(e2e::Hex(std::string("def") + std::string(29, '\0')));
  EXPECT_EQ(chaves[1], "Chave " + p1 + " " + p2 + " zerada=1");
  EXPECT_EQ(Registros(a, "Senha ").size(), 1u);

  // The key reached the audit trail as '*' only.
  bool inteiro = false;
  const auto audit = a.Audit(&inteiro);
  bool mascarado = false;
  for (const auto &r : audit) {
    EXPECT_EQ(r.dados.find("0123456789ABCDEF01234"), std::string::npos);
    EXPECT_EQ(r.dados.find("SENHA12345"), std::string::npos);
    if (r.dados.find(std::string(68, '*')) != std::string::npos) mascarado = true;
  }
  EXPECT_TRUE(mascarado);
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0);
}

}  // namespace
