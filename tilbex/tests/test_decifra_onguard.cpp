// The card-data decryption client against the stand-in library of tools/onguard: the start's
// checks and settings, the fields a request names, the tries and the second URL, and what is
// left of the library's answer.
#include "decifra_onguard.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mensagem_pdv.h"
#include "morvo_test_files.h"
#include "onguard_biblioteca.h"
#include "qd_byteorder.h"

namespace {

// Filled by the wrapped EnviaMsgOperador below and emptied by Limpa, so a test that counts
// messages must clear it after any start whose messages it does not want.
std::vector<std::string> g_mensagens;
std::string g_resposta;  // the library's answer as the client gave it up

}  // namespace

// The operator messages, recorded instead of written.
extern "C" int __wrap_EnviaMsgOperador(const char *texto) {
  // The text is copied because the caller's buffer need not outlive the call. The function has C
  // linkage so that its plain name matches the one the linker's wrap option redirects calls to.
  g_mensagens.emplace_back(texto);
  return 0;
}

namespace {

// Set once for the suite by SetUpTestSuite and removed with its contents by TearDownTestSuite;
// Raiz gives usable paths only between the two.
std::string g_raiz;

std::string Raiz(const std::string &r) { return g_raiz + "/" + r; }

// Holds only key lines, since Ini puts the section line before them. The newline at the end lets a
// case append its own keys directly.
constexpr char kIniBase[] = "url=http://primaria/og\nurl_contingencia=http://contingencia/og\n"
                            "proxy=proxy:8080\n";
// At 16 characters it is 9 longer than the "CIFRADO" it replaces in most tests, so those requests
// must grow by 9 bytes.
constexpr char kCartao[] = "4111111111111111";
constexpr char kTrilha[] = "4111111111111111=25121010000012300000";

void GuardaResposta(const void *resposta, size_t tamanho) {
  // Assigned by length, not as a C string, because the answer is a binary structure that can hold
  // NUL bytes.
  g_resposta.assign(static_cast<const char *>(resposta), tamanho);
}

// A request: the 30-byte header with its data length, then each field and its NUL.
std::string Pedido(const std::vector<std::string> &campos) {
  std::string dados;
  // Adding the character '\0' appends one real NUL to each field; a "\0" literal would append
  // nothing.
  for (const std::string &c : campos) dados += c + '\0';
  std::string msg(PDV_TAM_HEADER, '\0');
  msg[2] = 1;
  msg[3] = 48;
  // The last two header bytes, 28 and 29, hold the data length, low byte first. Comparing a whole
  // message with one built here therefore also checks that the client updated this length.
  QD_PutUInt16Le(msg.data() + 28, static_cast<uint16_t>(dados.size()));
  return msg + dados;
}

// The offset in the data area of field `n` (from 0).
size_t Offset(const std::vector<std::string> &campos, size_t n) {
  // Adds the size of each earlier field plus its NUL. With "OGKSN:K,1-13" as the only field before
  // it, the next one starts at 12 + 1 = 13, the number written in that request.
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) o += campos[i].size() + 1;
  return o;
}

class DecifraOnGuard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char modelo[] = "/tmp/onguard_XXXXXX";
    g_raiz = mkdtemp(modelo);
    setenv("MORVO_DIR", g_raiz.c_str(), 1);
    setenv("MORVO_PLUGIN_REGISTRO", Raiz("registro.txt").c_str(), 1);
    setenv("MORVO_ONGUARD_ROTEIRO", Raiz("roteiro.txt").c_str(), 1);
    morvo_test::MakeDir(Raiz("config"));
  }
  static void TearDownTestSuite() { morvo_test::RemoveTree(g_raiz); }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is, so the
    // calls there must also work on a client that was never started.
    if (std::string(MORVO_CHAVE_TESTE_ASSINATURA).empty())
      GTEST_SKIP() << "built with an installation key: no signed stand-in library";
    // Put back before each test because BibliotecaEConfiguracaoRecusadas leaves another library
    // and other settings behind.
    Biblioteca("onguard_substituta_assinado");
    Ini(kIniBase);
    Limpa();
  }
  void TearDown() override {
    // The client keeps its state between calls; without this the next test would begin with one
    // already started.
    EncerraDecifraOnGuard();
    DefineGanchoRespostaOnGuard(nullptr);
  }
  // The stand-in build `nome` as R/lib_onguard.dll ("" none).
  static void Biblioteca(const std::string &nome) {
    const std::string destino = Raiz("lib_onguard.dll");
    // Removing the file first makes the write create a new one instead of changing in place a file
    // that may still be mapped. For an empty name it is also what leaves the library absent.
    unlink(destino.c_str());
    if (nome.empty()) return;
    morvo_test::WriteFile(destino,
                          morvo_test::ReadFile(std::string(MORVO_ONGUARD_DIR) + "/" + nome + ".so"));
    chmod(destino.c_str(), 0755);
  }
  static void Ini(const std::string &chaves) {
    morvo_test::WriteFile(Raiz("config/VerificaOnGuard.ini"), "[OnGuard]\n" + chaves);
  }
  // One line per send, as code|text|first field|second field. When the sends outnumber the lines
  // the last line is repeated: a single "70|fora" answers all three tries of a case.
  static void Roteiro(const std::string &linhas) {
    morvo_test::WriteFile(Raiz("roteiro.txt"), linhas);
  }
  // Leaves the script and g_resposta alone. Called after the start, it drops the start's own
  // messages so that only those of the request are compared.
  static void Limpa() {
    unlink(Raiz("registro.txt").c_str());
    g_mensagens.clear();
  }
  // The lines the stand-in recorded since the last Limpa.
  static std::string Registro() { return morvo_test::ReadFile(Raiz("registro.txt")); }
};

// Both fields change size, in opposite directions: the card field goes from 8 to 16 characters and
// the track field from 59 to 37, so the request ends 14 bytes shorter and "meio" and "fim" have to
// move.
TEST_F(DecifraOnGuard, DoisCamposTrocadosTamanhoAjustadoERespostaSobrescrita) {
  // A kind-1 ciphertext shorter than its card number, a kind-2 one longer than its track.
  const std::string cifrado1 = "A1B2C3D4";
  const std::string cifrado2 = "00112233445566778899AABBCCDDEEFF00112233445566778899";
  std::vector<std::string> campos = {"401", "OGKSN:FFFF9876543210E00001,1-XX,2-YY", cifrado1,
                                     "meio", ";" + cifrado2 + "\x04" + "resto", "fim"};
  // The XX and YY placeholders have as many digits as the real offsets, 41 and 55, so filling them
  // in does not move the fields they point at.
  campos[1] = "OGKSN:FFFF9876543210E00001,1-" + std::to_string(Offset(campos, 2)) + ",2-" +
              std::to_string(Offset(campos, 4));
  ASSERT_EQ(IniciaDecifraOnGuard(), 0);
  Roteiro(std::string("0|ok|") + kCartao + "|" + kTrilha + "\n");
  DefineGanchoRespostaOnGuard(GuardaResposta);

  std::string msg = Pedido(campos);
  const size_t capacidade = msg.size() + 64;
  msg.resize(capacidade, '\0');
  int32_t tamanho = static_cast<int32_t>(Pedido(campos).size());
  ASSERT_EQ(TrataPedidoOnGuard(reinterpret_cast<uint8_t *>(msg.data()), &tamanho, capacidade, 33),
            ONGUARD_DECIFRADO);

  // The OGKSN field is expected unchanged, even though its second offset no longer matches the
  // place of the track once the card has grown.
  std::vector<std::string> esperados = campos;
  esperados[2] = kCartao;
  esperados[4] = kTrilha;
  const std::string esperado = Pedido(esperados);
  EXPECT_EQ(tamanho, static_cast<int32_t>(esperado.size()));
  EXPECT_EQ(msg.substr(0, static_cast<size_t>(tamanho)), esperado);
  // Searches the whole buffer, beyond the new length too. The data shrinks from 119 to 105 bytes
  // and the \x04 stood at offset 108, so it would survive there if the tail were not wiped.
  EXPECT_EQ(msg.find('\x04'), std::string::npos) << "nothing of the old message left behind";
  // The library gets the track's ciphertext without the leading ';' and without what follows the
  // \x04, although the whole field is replaced by the answer.
  EXPECT_EQ(Registro(), "prepara 3DES FFFF9876543210E00001 1:" + cifrado1 + " 2:" + cifrado2 +
                            "\nenvia http://primaria/og proxy:8080 0\n");
  EXPECT_TRUE(g_mensagens.empty());

  // Stops here if the hook never ran, since the search for the card in an empty string would pass.
  ASSERT_EQ(g_resposta.size(), sizeof(OnGuardResposta));
  EXPECT_EQ(g_resposta.find(kCartao), std::string::npos);
  EXPECT_NE(g_resposta, std::string(g_resposta.size(), '\0')) << "overwritten with random bytes";
}

TEST_F(DecifraOnGuard, TentativasEContingencias) {
  const char *p = "envia http://primaria/og proxy:8080 ";
  const char *c = "envia http://contingencia/og proxy:8080 ";
  const std::string ok = std::string("0|ok|") + kCartao + "\n";
  struct Caso {
    const char *nome;
    std::string ini;     // beside kIniBase
    std::string roteiro;
    std::string envios;  // the "envia" lines expected
    int resultado;
    // A change of URL is announced once, before the second URL is used. A final failure adds "OG
    // code: text IF(n)", with the text of the last send and the number passed to
    // TrataPedidoOnGuard.
    std::vector<std::string> mensagens;
  };
  const std::string av1 = "OnGuard: Contingencia tipo 1 configurada, enviando para 2a URL...";
  const std::string av2 =
      "OnGuard: Contingencia tipo 2 configurada, tentando novamente com a 2a URL...";
  const std::string hsm = "OnGuard: Erro de HSM, tentando novamente com a 2a URL...";
  const std::string ws = "OnGuard: Erro do Web Service, tentando novamente com a 2a URL...";
  // Contingency 1 sends a 70 to the second URL at once and only once; contingency 2 first uses up
  // the tries on the first URL, three by default, and then has as many on the second. The erro_hsm
  // key covers only 112 and erro_generico neither 70 nor 112, which without their own rule are
  // retried on the first URL. In the long text, 6 + 242 + 7 characters make a message of 255.
  const Caso casos[] = {
      {"primeira", "", ok, std::string(p) + "0\n", ONGUARD_DECIFRADO, {}},
      {"70 contingencia 1", "contingencia=1\n", "70|fora\n" + ok,
       std::string(p) + "70\n" + c + "0\n", ONGUARD_DECIFRADO, {av1}},
      {"70 contingencia 1, a segunda falha", "contingencia=1\n", "70|fora\n",
       std::string(p) + "70\n" + c + "70\n", ONGUARD_FALHA, {av1, "OG 70: fora IF(33)"}},
      {"70 contingencia 2", "contingencia=2\n", "70|a\n70|b\n70|c\n70|d\n" + ok,
       std::string(p) + "70\n" + p + "70\n" + p + "70\n" + c + "70\n" + c + "0\n",
       ONGUARD_DECIFRADO, {av2}},
      {"70 contingencia 2, todas falham", "contingencia=2\ntentativas=2\n", "70|Sem conexao\n",
       std::string(p) + "70\n" + p + "70\n" + c + "70\n" + c + "70\n", ONGUARD_FALHA,
       {av2, "OG 70: Sem conexao IF(33)"}},
      {"70 sem contingencia", "erro_generico=1\nerro_hsm=1\n", "70|fora\n",
       std::string(p) + "70\n" + p + "70\n" + p + "70\n", ONGUARD_FALHA, {"OG 70: fora IF(33)"}},
      {"112 com erro_hsm", "erro_hsm=1\n", "112|HSM\n" + ok, std::string(p) + "112\n" + c + "0\n",
       ONGUARD_DECIFRADO, {hsm}},
      {"112 sem erro_hsm", "erro_generico=1\n", "112|HSM\n",
       std::string(p) + "112\n" + p + "112\n" + p + "112\n", ONGUARD_FALHA, {"OG 112: HSM IF(33)"}},
      {"erro generico", "erro_generico=1\n", "5|WS\n5|WS de novo\n",
       std::string(p) + "5\n" + c + "5\n", ONGUARD_FALHA, {ws, "OG 5: WS de novo IF(33)"}},
      {"erro sem erro_generico", "tentativas=2\n", "5|WS\n" + ok,
       std::string(p) + "5\n" + p + "0\n", ONGUARD_DECIFRADO, {}},
      {"tentativas 0 vale 1", "tentativas=0\n", "7|Erro\x01texto\n", std::string(p) + "7\n",
       ONGUARD_FALHA, {"OG 7: Erro?texto IF(33)"}},
      {"texto longo cortado", "tentativas=1\n", "9|" + std::string(300, 'x') + "\n",
       std::string(p) + "9\n", ONGUARD_FALHA, {"OG 9: " + std::string(242, 'x') + " IF(33)"}},
  };
  std::vector<std::string> campos = {"OGKSN:K1,1-XX", "CIFRADO"};
  campos[0] = "OGKSN:K1,1-" + std::to_string(Offset(campos, 1));
  const std::string original = Pedido(campos);
  for (const Caso &caso : casos) {
    // Settings are read at the start, so each case stops the client, writes its file and starts
    // again.
    EncerraDecifraOnGuard();
    Ini(kIniBase + caso.ini);
    ASSERT_EQ(IniciaDecifraOnGuard(), 0) << caso.nome;
    Roteiro(caso.roteiro);
    Limpa();
    std::string msg = original;
    msg.resize(original.size() + 32, '\0');
    int32_t tamanho = static_cast<int32_t>(original.size());
    EXPECT_EQ(TrataPedidoOnGuard(reinterpret_cast<uint8_t *>(msg.data()), &tamanho, msg.size(), 33),
              caso.resultado)
        << caso.nome;
    std::string envios;
    const std::string registro = Registro();
    // Each turn takes one line, from i to the newline at f, and keeps it with its newline if it
    // records a send; the "prepara" line is passed over.
    for (size_t i = 0, f; (f = registro.find('\n', i)) != std::string::npos; i = f + 1)
      if (registro.compare(i, 6, "envia ") == 0) envios += registro.substr(i, f + 1 - i);
    EXPECT_EQ(envios, caso.envios) << caso.nome;
    EXPECT_EQ(g_mensagens, caso.mensagens) << caso.nome;
    // A failure must leave both the length and the bytes of the request as they came, so that the
    // ciphertext is still there.
    if (caso.resultado == ONGUARD_FALHA) {
      EXPECT_EQ(msg.substr(0, static_cast<size_t>(tamanho)), original) << caso.nome;
    } else {
      EXPECT_EQ(msg.substr(0, static_cast<size_t>(tamanho)), Pedido({campos[0], kCartao}))
          << caso.nome;
    }
  }
}

TEST_F(DecifraOnGuard, BibliotecaEConfiguracaoRecusadas) {
  struct Caso {
    const char *nome;
    std::string biblioteca;
    std::string ini;  // "-": no file
    // A missing library, export or first URL stops the start with -1. A bad contingency setting
    // only warns, and the start still gives 0.
    int resultado;
    std::vector<std::string> mensagens;
  };
  const std::string longa = "url=http://" + std::string(93, 'x') + "\n";  // a URL of 100 characters
  const Caso casos[] = {
      {"sem biblioteca", "", kIniBase, -1, {"lib_onguard.dll nao encontrada"}},
      {"nao assinada", "onguard_substituta", kIniBase, -1, {"Dll lib_onguard nao assinada!"}},
      {"sem export", "onguard_sem_export_assinado", kIniBase, -1,
       {"Problema na lib_onguard.dll, funcao nao encontrada"}},
      {"sem ini", "onguard_substituta_assinado", "-", -1,
       {"VerificaOnGuard.ini nao encontrado ou sem configuracao"}},
      {"url vazia", "onguard_substituta_assinado", "url=\ncontingencia=1\n", -1,
       {"VerificaOnGuard.ini nao encontrado ou sem configuracao"}},
      {"url longa", "onguard_substituta_assinado", longa, -1,
       {"VerificaOnGuard.ini nao encontrado ou sem configuracao"}},
      {"url de 99", "onguard_substituta_assinado", "url=http://" + std::string(92, 'x') + "\n", 0,
       {}},
      {"contingencia 3", "onguard_substituta_assinado", std::string(kIniBase) + "contingencia=3\n",
       0, {"VerificaOnGuard.ini sem configuracao de contingencia valida (3)"}},
      {"contingencia sem url", "onguard_substituta_assinado",
       "url=http://primaria/og\ncontingencia=1\n", 0,
       {"VerificaOnGuard.ini sem URL de contingencia valida"}},
      {"erro_hsm sem url", "onguard_substituta_assinado", "url=http://primaria/og\nerro_hsm=1\n", 0,
       {"VerificaOnGuard.ini sem URL de contingencia valida"}},
      {"so url", "onguard_substituta_assinado", "url=http://primaria/og\n", 0, {}},
  };
  for (const Caso &c : casos) {
    EncerraDecifraOnGuard();
    Biblioteca(c.biblioteca);
    if (c.ini == "-")
      unlink(Raiz("config/VerificaOnGuard.ini").c_str());
    else
      Ini(c.ini);
    g_mensagens.clear();
    EXPECT_EQ(IniciaDecifraOnGuard(), c.resultado) << c.nome;
    EXPECT_EQ(g_mensagens, c.mensagens) << c.nome;
  }
  // A setting without a second URL switches its rule off: 70 stays on the first URL.
  EncerraDecifraOnGuard();
  // With tentativas=1 a single send is expected, which shows that the second URL is not tried.
  Ini("url=http://primaria/og\ncontingencia=1\ntentativas=1\n");
  ASSERT_EQ(IniciaDecifraOnGuard(), 0);
  Roteiro("70|fora\n");
  Limpa();
  std::string msg = Pedido({"OGKSN:K,1-13", "CIFRADO"});
  int32_t tamanho = static_cast<int32_t>(msg.size());
  EXPECT_EQ(TrataPedidoOnGuard(reinterpret_cast<uint8_t *>(msg.data()), &tamanho, msg.size(), 7),
            ONGUARD_FALHA);
  // The two spaces before 70 enclose the empty proxy, which these settings do not give.
  EXPECT_EQ(Registro(), "prepara 3DES K 1:CIFRADO\nenvia http://primaria/og  70\n");
  EXPECT_EQ(g_mensagens, std::vector<std::string>{"OG 70: fora IF(7)"});
}

TEST_F(DecifraOnGuard, PreparacaoRecusadaNaoEnvia) {
  ASSERT_EQ(IniciaDecifraOnGuard(), 0);
  // The script would answer with success, so the failure can only come from the preparation, which
  // refuses this KSN with its own code and text.
  Roteiro(std::string("0|ok|") + kCartao + "\n");
  const std::string original = Pedido({"OGKSN:KSNRUIM,1-19", "CIFRADO"});
  std::string msg = original;
  int32_t tamanho = static_cast<int32_t>(msg.size());
  EXPECT_EQ(TrataPedidoOnGuard(reinterpret_cast<uint8_t *>(msg.data()), &tamanho, msg.size(), 12),
            ONGUARD_FALHA);
  EXPECT_EQ(msg, original);
  EXPECT_EQ(Registro(), "prepara 3DES KSNRUIM 1:CIFRADO\n");
  EXPECT_EQ(g_mensagens, std::vector<std::string>{"OG 3: KSN recusado IF(12)"});
}

// Every malformed request is refused whole, before anything is sent and without an operator
// message. In "dois no mesmo campo" offset 18 is the start of "CIFRADO" and 20 is inside it, so
// both pairs name one field. "sem espaco" is well formed but needs 9 more bytes where 8 are free.
TEST_F(DecifraOnGuard, PedidosQueNaoSeUsamFicamComoVieram) {
  struct Caso {
    const char *nome;
    std::vector<std::string> campos;
    int folga;  // the buffer's room beyond the request
    int resultado;
  };
  // Each offset but the one the case is about points at "CIFRADO".
  const Caso casos[] = {
      {"sem OGKSN", {"401", "4111111111111111"}, 32, ONGUARD_SEM_PEDIDO},
      {"ogksn minusculo", {"ogksn:K,1-9", "CIFRADO"}, 32, ONGUARD_SEM_PEDIDO},
      {"sem pares", {"OGKSN:K", "CIFRADO"}, 32, ONGUARD_PEDIDO_INVALIDO},
      {"so a virgula", {"OGKSN:K,", "CIFRADO"}, 32, ONGUARD_PEDIDO_INVALIDO},
      {"sem KSN", {"OGKSN:,1-12", "CIFRADO"}, 32, ONGUARD_PEDIDO_INVALIDO},
      {"tipo 6", {"OGKSN:K,6-13", "CIFRADO"}, 32, ONGUARD_PEDIDO_INVALIDO},
      {"tipo 0", {"OGKSN:K,0-13", "CIFRADO"}, 32, ONGUARD_PEDIDO_INVALIDO},
      {"quatro digitos", {"OGKSN:K,1-0015", "CIFRADO"}, 32, ONGUARD_PEDIDO_INVALIDO},
      {"sem traco", {"OGKSN:K,19", "CIFRADO"}, 32, ONGUARD_PEDIDO_INVALIDO},
      {"virgula no fim", {"OGKSN:K,1-14,", "CIFRADO"}, 32, ONGUARD_PEDIDO_INVALIDO},
      {"fora dos dados", {"OGKSN:K,1-99", "CIFRADO"}, 32, ONGUARD_PEDIDO_INVALIDO},
      {"o proprio OGKSN", {"OGKSN:K,1-0", "CIFRADO"}, 32, ONGUARD_PEDIDO_INVALIDO},
      {"dois no mesmo campo", {"OGKSN:K,1-18,2-20", "CIFRADO"}, 32, ONGUARD_PEDIDO_INVALIDO},
      {"seis pares",
       {"OGKSN:K,1-38,1-40,1-42,1-44,1-46,1-48", "a", "b", "c", "d", "e", "f"},
       32,
       ONGUARD_PEDIDO_INVALIDO},
      {"sem espaco", {"OGKSN:K,1-13", "CIFRADO"}, 8, ONGUARD_SEM_ESPACO},
  };
  Roteiro(std::string("0|ok|") + kCartao + "\n");
  // Not started: nothing is sent.
  {
    std::string msg = Pedido({"OGKSN:K,1-12", "CIFRADO"});
    int32_t tamanho = static_cast<int32_t>(msg.size());
    EXPECT_EQ(TrataPedidoOnGuard(reinterpret_cast<uint8_t *>(msg.data()), &tamanho, msg.size(), 1),
              ONGUARD_NAO_INICIADO);
  }
  ASSERT_EQ(IniciaDecifraOnGuard(), 0);
  for (const Caso &c : casos) {
    Limpa();
    const std::string original = Pedido(c.campos);
    // The spare room is filled with NULs and compared again after the call, so a write past the
    // end of the request is noticed too.
    std::string msg = original + std::string(static_cast<size_t>(c.folga), '\0');
    int32_t tamanho = static_cast<int32_t>(original.size());
    EXPECT_EQ(TrataPedidoOnGuard(reinterpret_cast<uint8_t *>(msg.data()), &tamanho, msg.size(), 1),
              c.resultado)
        << c.nome;
    EXPECT_EQ(tamanho, static_cast<int32_t>(original.size())) << c.nome;
    EXPECT_EQ(msg, original + std::string(static_cast<size_t>(c.folga), '\0')) << c.nome;
    // Only the case without room reaches the library: the lack of space shows once the answer's
    // size is known, and the request must still come back untouched.
    EXPECT_EQ(Registro().find("envia") != std::string::npos, c.resultado == ONGUARD_SEM_ESPACO)
        << c.nome;
    EXPECT_TRUE(g_mensagens.empty()) << c.nome;
  }
}

}  // namespace
