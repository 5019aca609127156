// IP association: codes derived from the PDV's address by the settings of tabip.ini, and the IP
// admission of a new connection.
#include "associacao_ip.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "empresas_abertas.h"
#include "sistema.h"
#include "soquete.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
// The report hook is a plain function pointer and cannot carry state, so the captured messages
// live in globals.
std::vector<std::string> g_operador;

void CapturaOperador(const char *texto) {
  std::lock_guard<std::mutex> t(g_mutex);
  g_operador.push_back(texto);
}
void CapturaAudit(int, const void *, uint32_t) {}

class AssociacaoIpTeste : public ::testing::Test {
 protected:
  // The directory and the routing semaphore are made once for the whole suite; the tests share
  // them and replace tabip.ini as they need.
  static void SetUpTestSuite() {
    char modelo[] = "/tmp/h23ipXXXXXX";
    raiz_ = mkdtemp(modelo);
    setenv("MORVO_DIR", raiz_.c_str(), 1);
    fs::create_directories(raiz_ + "/config");
    fs::create_directories(raiz_ + "/audit");
    fs::create_directories(raiz_ + "/tmp");
    ASSERT_EQ(CriaSemaforoRoteamento(), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(raiz_); }
  void SetUp() override {
    g_operador.clear();
    DefineRelatoSistema(CapturaOperador, CapturaAudit);
  }
  // Takes the capture functions out again, so later reports do not land in this suite's list.
  void TearDown() override { DefineRelatoSistema(nullptr, nullptr); }

  // Writes tabip.ini and loads it as the start-up does.
  static void Carrega(const std::string &conteudo) {
    // The stream is a temporary that is closed at the end of the statement, so the whole file is
    // on disk before the loaders read it.
    std::ofstream(raiz_ + "/config/tabip.ini", std::ios::binary | std::ios::trunc) << conteudo;
    // Has to come before the loads: the caches keep what they have read, and a previous table
    // would otherwise answer for the new one.
    ReiniciaAssociacaoIp();
    CarregaConversaoIpEmpresa();
    CarregaConversaoIpTerminal();
    CarregaIpSemConversao();
    CarregaIpAbsoluto();
  }
  static std::string raiz_;
};
std::string AssociacaoIpTeste::raiz_;

uint32_t Ip(const char *texto) { return ConverteEnderecoIp(texto); }

TEST(AssociacaoIpFuncoes, ByteOrderAndShift) {
  EXPECT_EQ(InverteDword(0x0A01024Du), 0x4D02010Au);
  EXPECT_EQ(InverteDword(Ip("10.1.2.77")), 0x0A01024Du);
  EXPECT_EQ(ContaZerosDireita(0), 32);
  EXPECT_EQ(ContaZerosDireita(0x0000FF00u), 8);
  EXPECT_EQ(ContaZerosDireita(1), 0);
}

// The settings' edge cases, one row each: what the admission of an address gives.
TEST_F(AssociacaoIpTeste, AdmissionByTable) {
  // `recusa` is 1 when the connection is turned away; the two codes are compared only for admitted
  // addresses.
  struct Caso {
    const char *nome;
    std::string ini;
    const char *ip;
    int recusa;
    const char *empresa;
    const char *terminal;
  };
  const std::string sub =
      "[AssociacaoIpEmpresaTerminal]\nConverteIpEmpresa=1\nTipoConversaoEmpresa=3\n"
      "MascaraSubRedeEmpresa=255.255.255.0\n";
  const std::string term =
      "[AssociacaoIpEmpresaTerminal]\nConverteIpTerminal=1\nTipoConversaoTerminal=2\n"
      "PrefixoTerminal=PT\n";
  const std::vector<Caso> casos = {
      {"isolating 0.0.255.0 after the subnet mask", (sub + "MascaraIsolarEmpresa=0.0.255.0\n"),
       "10.1.2.77", 0, "       2", ""},
      {"isolating 0.0.0.255 sees the masked address", (sub + "MascaraIsolarEmpresa=0.0.0.255\n"),
       "10.1.2.77", 0, "       0", ""},
      {"subnet table before computing",
       (sub + "MascaraIsolarEmpresa=0.0.255.0\n[TabSubRedeEmpresa]\n10.1.2.0=00001234\n"),
       "10.1.2.77", 0, "00001234", ""},
      {"secondary mask tried when the first fails",
       (sub + "MascaraSecundariaSubRedeEmpresa=255.255.0.0\n"
              "[TabSubRedeEmpresa]\n10.1.0.0=00005555\n"),
       "10.1.2.77", 0, "00005555", ""},
      {"6-character terminal gets its prefix", (term + "[TabIpTerminal]\n10.1.2.77=123456\n"),
       "10.1.2.77", 0, "", "PT123456"},
      {"8-character terminal as it is", (term + "[TabIpTerminal]\n10.1.2.77=ABCDEFGH\n"),
       "10.1.2.77", 0, "", "ABCDEFGH"},
      {"computed terminal with prefix",
       "[AssociacaoIpEmpresaTerminal]\nConverteIpTerminal=1\nTipoConversaoTerminal=1\n"
       "MascaraIsolarTerminal=0.0.255.255\nPrefixoTerminal=T\n",
       "10.1.2.77", 0, "", " T   589"},
      {"absolute table",
       "[AssociacaoIpEmpresaTerminal]\nConverteIpEmpresa=1\nTipoConversaoEmpresa=2\n"
       "MascaraSubRedeEmpresa=255.255.255.0\n[TabIpEmpresaTerminalAbsoluto]\n"
       "10.1.2.77=00000077\n10.1.2.78=00000078\n",
       "10.1.2.77", 0, "00000077", ""},
      {"exemption before the absolute table",
       "[AssociacaoIpEmpresaTerminal]\nConverteIpEmpresa=1\nTipoConversaoEmpresa=32770\n"
       "MascaraSubRedeEmpresa=255.255.255.0\n[TabIpEmpresaTerminalAbsoluto]\n"
       "10.1.2.77=00000077\n[TabIpSemConversao]\n000=10.9.9.9\n001=10.1.2.77\n",
       "10.1.2.77", 0, "", ""},
      {"empty subnet mask: conversion off",
       "[AssociacaoIpEmpresaTerminal]\nConverteIpEmpresa=1\nTipoConversaoEmpresa=32769\n"
       "MascaraIsolarEmpresa=0.0.0.255\n",
       "10.1.2.77", 0, "", ""},
      {"type 4: conversion off",
       "[AssociacaoIpEmpresaTerminal]\nConverteIpEmpresa=1\nTipoConversaoEmpresa=32772\n"
       "MascaraSubRedeEmpresa=255.255.255.0\nMascaraIsolarEmpresa=0.0.0.255\n",
       "10.1.2.77", 0, "", ""},
      {"mandatory merchant without entry refuses",
       "[AssociacaoIpEmpresaTerminal]\nConverteIpEmpresa=1\nTipoConversaoEmpresa=32770\n"
       "MascaraSubRedeEmpresa=255.255.255.0\n",
       "127.0.0.1", 1, "", ""},
      {"mandatory merchant, merchant may come in the request",
       "[Geral]\nPodeObterIpCodigoEmpresa=1\n[AssociacaoIpEmpresaTerminal]\nConverteIpEmpresa=1\n"
       "TipoConversaoEmpresa=32770\nMascaraSubRedeEmpresa=255.255.255.0\n",
       "127.0.0.1", 0, "&", ""},
      {"mandatory terminal without entry refuses", "[AssociacaoIpEmpresaTerminal]\nConverteIpTerminal=1\nTipoConversaoTerminal=32770\n",
       "127.0.0.1", 1, "", ""},
  };
  for (const Caso &caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Each row replaces the file and reloads everything, so rows do not depend on their order.
    Carrega(caso.ini);
    g_operador.clear();
    // The buffers start with junk so that an expected empty code proves that the call cleared
    // them.
    char empresa[9] = "lixo", terminal[9] = "lixo";
    EXPECT_EQ(VerificaIpConexao(empresa, terminal, Ip(caso.ip), caso.ip), caso.recusa);
    if (caso.recusa == 0) {
      EXPECT_STREQ(empresa, caso.empresa);
      EXPECT_STREQ(terminal, caso.terminal);
      EXPECT_TRUE(g_operador.empty());
    } else {
      // A refusal is reported to the operator exactly once, and an admission not at all.
      ASSERT_EQ(g_operador.size(), 1u);
    }
  }
}

TEST_F(AssociacaoIpTeste, RefusalsNameTheAddress) {
  Carrega(
      "[AssociacaoIpEmpresaTerminal]\nConverteIpEmpresa=1\nTipoConversaoEmpresa=32770\n"
      "MascaraSubRedeEmpresa=255.255.255.0\n");
  char empresa[9], terminal[9];
  EXPECT_EQ(VerificaIpConexao(empresa, terminal, Ip("127.0.0.1"), "127.0.0.1"), 1);
  ASSERT_EQ(g_operador.size(), 1u);
  EXPECT_EQ(g_operador[0], "Empresa indefinida para 127.0.0.1 ");
  Carrega(
      "[AssociacaoIpEmpresaTerminal]\nConverteIpTerminal=1\nTipoConversaoTerminal=32769\n"
      "PrefixoTerminal=ABC\nMascaraIsolarTerminal=255.255.255.255\n");
  // Loading does not empty the captured messages; without this the first refusal would still be
  // counted.
  g_operador.clear();
  // A computed terminal longer than 8 characters is no terminal.
  EXPECT_EQ(VerificaIpConexao(empresa, terminal, Ip("10.1.2.77"), "10.1.2.77"), 1);
  ASSERT_EQ(g_operador.size(), 1u);
  EXPECT_EQ(g_operador[0], "Terminal nao definido para IP 10.1.2.77 ");
}

TEST_F(AssociacaoIpTeste, CachesKeepWhatTheyReadAndAnIsolatingMaskOfZeroIsolatesNothing) {
  Carrega(
      "[AssociacaoIpEmpresaTerminal]\nConverteIpEmpresa=1\nTipoConversaoEmpresa=3\n"
      "MascaraSubRedeEmpresa=255.255.255.0\n[TabSubRedeEmpresa]\n10.1.2.0=00001234\n");
  // Exactly 8 characters with no room for a terminator, so the result is compared through a string
  // of explicit length.
  char empresa[8];
  ASSERT_EQ(ObtemEmpresaPorIp(empresa, Ip("10.1.2.77")), 1);
  EXPECT_EQ(std::string(empresa, 8), "00001234");
  // The file changes; the cached subnet keeps its code, a new one is computed (mask 0: 0).
  std::ofstream(raiz_ + "/config/tabip.ini", std::ios::binary | std::ios::trunc)
      << "[TabSubRedeEmpresa]\n10.1.2.0=00009999\n";
  ASSERT_EQ(ObtemEmpresaPorIp(empresa, Ip("10.1.2.5")), 1);
  EXPECT_EQ(std::string(empresa, 8), "00001234");
  ASSERT_EQ(ObtemEmpresaPorIp(empresa, Ip("10.1.3.5")), 1);
  EXPECT_EQ(std::string(empresa, 8), "       0");
}


}  // namespace
