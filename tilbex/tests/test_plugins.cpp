// The plug-in loaders: what a plug-in file must be to be loaded, that the bytes checked are the
// bytes loaded, and the routing plug-in's two entry points, with the throwaway-key-signed and
// unsigned test plug-ins.
#include "plugins.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "morvo_test_files.h"
#include "qd_md5.h"
#include "regmsgoperador.h"

namespace {

// Shared by the whole suite and empty until SetUpTestSuite fills it, so paths from Raiz mean
// something only once the fixture is running.
std::string g_raiz;

std::string Raiz(const std::string &r) { return g_raiz + "/" + r; }

// One scratch tree serves the whole suite, while plug-in copies, the record file and the operator
// messages are renewed before each test. The loaders get no directory argument: they find config/
// and write tmp/ through MORVO_DIR, so a test steers them by the files it writes and reads the
// outcome back as files.
class Plugins : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char modelo[] = "/tmp/plugins_XXXXXX";
    g_raiz = mkdtemp(modelo);
    setenv("MORVO_DIR", g_raiz.c_str(), 1);
    setenv("MORVO_PLUGIN_REGISTRO", Raiz("registro.txt").c_str(), 1);
    for (const char *d : {"config", "tmp", "plugins"}) morvo_test::MakeDir(Raiz(d));
  }
  static void TearDownTestSuite() { morvo_test::RemoveTree(g_raiz); }
  void SetUp() override {
    // A skip here leaves SetUp at once and the test body does not run, but TearDown still does, so
    // it has to work with nothing loaded.
    if (std::string(MORVO_CHAVE_TESTE_ASSINATURA).empty())
      GTEST_SKIP() << "built with an installation key: no signed test plug-ins";
    // Copied again for each test because a test may overwrite them: TrocaArquivo replaces the
    // signed routing plug-in with another library.
    for (const char *p : {"plugin_rota", "plugin_rota_assinado", "plugin_senha"}) Copia(p);
    unlink(Raiz("registro.txt").c_str());
    // Called for its side effect: it deletes messages left by an earlier test, so that a later
    // match can only come from the current one.
    Mensagens();
  }
  void TearDown() override {
    DescarregaPlugins();
    // The hook outlives the test that sets it; left in place, TrocaArquivo would go on rewriting
    // the files that later tests load.
    DefineGanchoPluginLido(nullptr);
  }
  // The test plug-in as R/plugins/<nome>.so, mode 0755.
  static std::string Copia(const std::string &nome) {
    const std::string destino = Raiz("plugins/" + nome + ".so");
    morvo_test::WriteFile(destino, morvo_test::ReadFile(std::string(MORVO_PLUGINS_DIR) + "/" + nome + ".so"));
    // Set explicitly so that neither the umask nor the mode of an earlier copy decides it: a file
    // writable by the group is refused.
    chmod(destino.c_str(), 0755);
    return destino;
  }
  // The operator messages written since the last call.
  static std::vector<std::string> Mensagens() {
    std::vector<std::string> textos;
    for (const std::string &n : morvo_test::List(Raiz("tmp"))) {
      std::string c = morvo_test::ReadFile(Raiz("tmp/" + n));
      // Removed before the size check, so files that are not messages are dropped too and no call
      // sees the same file twice.
      unlink(Raiz("tmp/" + n).c_str());
      // A message file is exactly one record long; the check also keeps the cast below from
      // reading past the end of the buffer.
      if (c.size() != sizeof(RegMsgOperador)) continue;
      const RegMsgOperador *r = reinterpret_cast<const RegMsgOperador *>(c.data());
      // The length is bounded by the field, so a text that fills it without a terminating zero is
      // still read correctly.
      textos.emplace_back(r->texto, strnlen(r->texto, sizeof r->texto));
    }
    return textos;
  }
  // Matches the start of a message only: rfind with position 0 tries no other place, so a text
  // found in the middle does not count.
  static bool Contem(const std::vector<std::string> &v, const std::string &inicio) {
    for (const std::string &s : v)
      if (s.rfind(inicio, 0) == 0) return true;
    return false;
  }
};

TEST_F(Plugins, ArquivoDePluginSoQuandoNinguemMaisPodeMudaLo) {
  const std::string assinado = Raiz("plugins/plugin_rota_assinado.so");
  // The link points to the signed file that the first row loads, so its refusal can only come from
  // its being a link.
  symlink(assinado.c_str(), Raiz("plugins/link.so").c_str());
  // grupo.so gets the same signed bytes as the accepted file; mode 0775 is the only thing that
  // sets it apart.
  const std::string grupo = Copia("plugin_rota_assinado");
  morvo_test::WriteFile(Raiz("plugins/grupo.so"), morvo_test::ReadFile(grupo));
  chmod(Raiz("plugins/grupo.so").c_str(), 0775);
  morvo_test::MakeDir(Raiz("plugins/pasta.so"));
  struct Caso {
    std::string nome;
    // `verifica` asks for the signature check and `permite` accepts a file that fails it.
    // plugin_rota.so shows the three outcomes: 1,0 gives PLUGIN_NAO_ASSINADO, while 1,1 and 0,0
    // both load it.
    int verifica, permite;
    // `assinado` is 1 only where a signature was checked and found good; an unsigned file that is
    // loaded by permission, or without a check, reports 0.
    int esperado, assinado;
    const char *motivo;
  };
  const Caso casos[] = {
      {assinado, 1, 0, PLUGIN_CARREGADO, 1, ""},
      {"plugins/plugin_rota_assinado.so", 1, 0, PLUGIN_RECUSADO, 0, "not absolute"},
      {Raiz("plugins/link.so"), 1, 0, PLUGIN_RECUSADO, 0, "symbolic link"},
      {Raiz("plugins/grupo.so"), 1, 0, PLUGIN_RECUSADO, 0, "writable by group"},
      {Raiz("plugins/pasta.so"), 1, 0, PLUGIN_RECUSADO, 0, "directory"},
      {Raiz("plugins/ausente.so"), 1, 0, PLUGIN_RECUSADO, 0, "open"},
      {Raiz("plugins/plugin_rota.so"), 1, 0, PLUGIN_NAO_ASSINADO, 0, "nao assinada (-155)"},
      {Raiz("plugins/plugin_rota.so"), 1, 1, PLUGIN_CARREGADO, 0, ""},
      {Raiz("plugins/plugin_rota.so"), 0, 0, PLUGIN_CARREGADO, 0, ""},
  };
  for (const Caso &c : casos) {
    PLAT_LIBRARY *b = nullptr;
    // Starts outside the expected 0 and 1, so a path that returns without setting it fails the
    // comparison.
    int assinado_lido = -1;
    char motivo[256];
    EXPECT_EQ(CarregaArquivoPlugin(c.nome.c_str(), c.verifica, c.permite, &b, &assinado_lido,
                                   motivo, sizeof motivo),
              c.esperado)
        << c.nome;
    EXPECT_EQ(assinado_lido, c.assinado) << c.nome;
    EXPECT_NE(std::string(motivo).find(c.motivo), std::string::npos) << c.nome << ": " << motivo;
    EXPECT_EQ(b != nullptr, c.esperado == PLUGIN_CARREGADO) << c.nome;
    if (b != nullptr) {
      EXPECT_NE(BuscaFuncaoPlugin(b, "Rota"), nullptr);
    }
    // Reached for the refused rows as well, where the handle is null.
    PLAT_LibraryClose(b);
  }
}

// Rewrites the file, once checked, with another library.
void TrocaArquivo(const char *caminho) {
  morvo_test::WriteFile(caminho,
                        morvo_test::ReadFile(std::string(MORVO_PLUGINS_DIR) + "/plugin_senha.so"));
}

TEST_F(Plugins, OsBytesVerificadosSaoOsCarregados) {
  // The hook runs between the check and the load. A loader that opened the path a second time
  // would then map plugin_senha.so, and the two symbol lookups below would come out the other way
  // round.
  DefineGanchoPluginLido(TrocaArquivo);
  const std::string assinado = Raiz("plugins/plugin_rota_assinado.so");
  PLAT_LIBRARY *b = nullptr;
  int assinado_lido = 0;
  char motivo[256];
  ASSERT_EQ(CarregaArquivoPlugin(assinado.c_str(), 1, 0, &b, &assinado_lido, motivo, sizeof motivo),
            PLUGIN_CARREGADO)
      << motivo;
  EXPECT_EQ(assinado_lido, 1);
  EXPECT_NE(BuscaFuncaoPlugin(b, "Rota"), nullptr);
  EXPECT_EQ(BuscaFuncaoPlugin(b, "QDObtemChaveSeguranca"), nullptr);
  PLAT_LibraryClose(b);
  // The file on disk did change.
  EXPECT_EQ(morvo_test::ReadFile(assinado),
            morvo_test::ReadFile(std::string(MORVO_PLUGINS_DIR) + "/plugin_senha.so"));
}

std::string Md5Hex(const std::string &texto) {
  QD_MD5_CONTEXT ctx;
  unsigned char d[QD_MD5_DIGEST_SIZE];
  QD_Md5Init(&ctx);
  QD_Md5Update(&ctx, texto.data(), texto.size());
  QD_Md5Final(d, &ctx);
  char hex[33];
  // Each call writes two digits and a zero, and the next call overwrites that zero; the last one
  // lands on hex[32], which is why the array has 33 places. A byte 0x0A gives "0A".
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", d[i]);
  return hex;
}

TEST_F(Plugins, RoteamentoAssinadoOuComHash) {
  const std::string cartao = "4111111111111111=2512";
  // The hash covers only the digits before '=', not the whole text that the signed plug-in
  // receives.
  const std::string hash = "RotaHash 1 401 " + Md5Hex("4111111111111111");
  struct Caso {
    const char *nome;
    std::string ini;
    // 190 is the answer of Rota and 191 that of RotaHash; 401 is the network passed in, coming
    // back unchanged when no plug-in decides.
    int rede_cartao;       // answer for `cartao`
    int rede_sem_digitos;  // answer for "=2512"
    // "<missing>" stands for a record file that does not exist, which shows that the plug-in was
    // not called at all.
    std::string registro;  // what the plug-in recorded
    const char *mensagem;  // an operator message expected ("" none)
  };
  const std::string assinado = "NomeDll=" + Raiz("plugins/plugin_rota_assinado.so") + "\n";
  const std::string nao_assinado = "NomeDll=" + Raiz("plugins/plugin_rota.so") + "\n";
  // A signed plug-in is called through NomeFuncao with the card text itself, and the decorated
  // form _Rota@12 has to find Rota too. An unsigned one, even when permitted, is called only
  // through NomeFuncaoHash: without that key it stays off, and for "=2512", which has no digits to
  // hash, it is not called.
  const Caso casos[] = {
      {"assinada", assinado + "NomeFuncao=Rota\nNomeFuncaoHash=RotaHash\n", 190, 190,
       "Rota 1 401 " + cartao + " msg 7\nRota 1 401 =2512 msg 7\n", ""},
      {"decorada", assinado + "NomeFuncao=_Rota@12\n", 190, 190,
       "Rota 1 401 " + cartao + " msg 7\nRota 1 401 =2512 msg 7\n", ""},
      {"nao assinada sem permissao", nao_assinado + "NomeFuncao=Rota\nNomeFuncaoHash=RotaHash\n",
       401, 401, "<missing>", "Roteamento externo nao habilitado"},
      {"nao assinada permitida",
       nao_assinado + "NomeFuncao=Rota\nNomeFuncaoHash=RotaHash\nPermiteDllNaoAssinada=1\n", 191,
       401, hash + "\n", "Dll VerificaRoteamento nao assinada!"},
      {"nao assinada so com NomeFuncao", nao_assinado + "NomeFuncao=Rota\nPermiteDllNaoAssinada=1\n",
       401, 401, "<missing>", "Erro Funcao []"},
      {"sem NomeDll", "NomeFuncao=Rota\n", 401, 401, "<missing>", ""},
  };
  const uint8_t msg[40] = {};
  for (const Caso &c : casos) {
    // Unloads the previous row's plug-in before the new ini is read, so that no row is answered by
    // the library of the one before.
    DescarregaPlugins();
    unlink(Raiz("registro.txt").c_str());
    morvo_test::WriteFile(Raiz("config/VerificaRoteamentoExterno.ini"),
                          "[VerificaRoteamento]\n" + c.ini);
    CarregaDllVerificaRoteamento();
    EXPECT_EQ(ConsultaRoteamentoPlugin(1, 401, cartao.c_str(), msg, 7), c.rede_cartao) << c.nome;
    EXPECT_EQ(ConsultaRoteamentoPlugin(1, 401, "=2512", msg, 7), c.rede_sem_digitos) << c.nome;
    EXPECT_EQ(morvo_test::ReadFile(Raiz("registro.txt")), c.registro) << c.nome;
    // Kept in a variable because reading deletes the files, and two checks below need the same
    // messages.
    const auto m = Mensagens();
    if (c.mensagem[0] != '\0') {
      EXPECT_TRUE(Contem(m, c.mensagem)) << c.nome;
    }
    // A card that comes back as 401 means routing is off, and the operator must be told so, except
    // when no NomeDll was configured.
    if (c.rede_cartao == 401 && std::string(c.nome) != "sem NomeDll") {
      EXPECT_TRUE(Contem(m, "Roteamento externo nao habilitado")) << c.nome;
    }
  }
}

TEST_F(Plugins, VerificaTransacaoQueNaoPodeSerUsadaImpedeOInicio) {
  const std::string nao_assinado = Copia("plugin_transacao_sem");
  const std::string assinado = Copia("plugin_transacao_certo_assinado");
  struct Caso {
    std::string ini;
    int esperado;
    std::string mensagem;
  };
  // A configured plug-in that can't be loaded, or whose function isn't found, gives -1; without
  // NomeDll there is nothing to load and the result is 0. The two blanks in "Erro Funcao  em"
  // surround a missing function name. Unlike routing, a permitted unsigned plug-in is used here
  // through NomeFuncao.
  const Caso casos[] = {
      {"NomeDll=" + Raiz("plugins/ausente.so") + "\nNomeFuncao=VerificaTrn\n", -1,
       "Erro Dll " + Raiz("plugins/ausente.so")},
      {"NomeDll=" + nao_assinado + "\nNomeFuncao=VerificaTrn\n", -1, "Erro Dll " + nao_assinado},
      {"NomeDll=" + assinado + "\nNomeFuncao=Outra\n", -1, "Erro Funcao Outra em " + assinado},
      {"NomeDll=" + assinado + "\n", -1, "Erro Funcao  em " + assinado},
      {"NomeDll=" + nao_assinado + "\nNomeFuncao=VerificaTrn\nPermiteDllNaoAssinada=1\n", 0, ""},
      {"NomeDll=" + assinado + "\nNomeFuncao=VerificaTrn\n", 0, ""},
      {"NomeFuncao=VerificaTrn\n", 0, ""},
  };
  for (const Caso &c : casos) {
    DescarregaPlugins();
    morvo_test::WriteFile(Raiz("config/VerificaTransacao.ini"), "[VerificaTransacao]\n" + c.ini);
    EXPECT_EQ(CarregaDllVerificaTransacao(), c.esperado) << c.ini;
    const auto m = Mensagens();
    if (!c.mensagem.empty()) {
      EXPECT_TRUE(Contem(m, c.mensagem)) << c.ini;
    }
  }
}

// The program's code loads libraries only through the platform's loader: no other source of
// the tree (tests aside) calls the dynamic loader.
TEST(PluginsCarregador, SoAPlataformaChamaOCarregadorDinamico) {
  namespace fs = std::filesystem;
  const fs::path raiz = MORVO_SOURCE_DIR;
  std::vector<std::string> fora;
  // Written with an explicit iterator because disable_recursion_pending must be called on the
  // iterator itself, which a range-based for hides.
  for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string nome = it->path().filename().string();
    if (it->is_directory()) {
      // Only at the top level: "build", "build-debug" or ".git" are passed over there, but a
      // deeper directory with such a name is still searched.
      if (it.depth() == 0 && (nome.rfind("build", 0) == 0 || nome[0] == '.'))
        it.disable_recursion_pending();
      if (nome == "tests") it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (ext != ".cpp" && ext != ".c" && ext != ".h") continue;
    std::ifstream f(it->path());
    std::stringstream conteudo;
    conteudo << f.rdbuf();
    const std::string texto = conteudo.str();
    // A plain text search, so even a comment that mentions either name puts its file on the list.
    if (texto.find("dlopen") != std::string::npos || texto.find("dlsym") != std::string::npos)
      fora.push_back(fs::relative(it->path(), raiz).string());
  }
  EXPECT_EQ(fora, std::vector<std::string>{"platform/src/plat_library.cpp"});
}

}  // namespace
