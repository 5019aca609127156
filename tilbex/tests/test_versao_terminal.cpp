// The terminal version store, with its writer thread running in a test product root: what a
// request leaves in "/Morvo/VersaoTerminais/<merchant>.ini", what it must not leave, and the
// checks on what reaches a file name or an ini line.
#include "versao_terminal.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "ini_tilbex.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "requisicao_teste.h"
#include "servicos.h"

namespace {

using requisicao_teste::Requisicao;

// 2026-03-05 14:05:09 UTC.
constexpr time_t kAgora = 1772719509;
constexpr const char kCarimbo[] = "20260305140509";

constexpr const char kEmpresa[] = "00001234";

class Ambiente : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    raiz_ = new morvo_test::ScratchRoot();
    relogio_ = new morvo_test::FakeClock(kAgora);
    char erro[80] = "x";
    ASSERT_EQ(IniciaArmazenaInfoTerminal(erro, sizeof erro), 0);
    EXPECT_STREQ(erro, "");
    EXPECT_EQ(ServicosTilbex.RegistraVersaoTerminal, &RegistraVersaoTerminal);
  }
  void TearDown() override {
    delete relogio_;
    delete raiz_;
  }
  morvo_test::ScratchRoot *raiz_ = nullptr;
  morvo_test::FakeClock *relogio_ = nullptr;
};
[[maybe_unused]] const auto *g_ambiente = ::testing::AddGlobalTestEnvironment(new Ambiente);

std::string Arquivo(const std::string &empresa) {
  return "/Morvo/VersaoTerminais/" + empresa + ".ini";
}

std::string Le(const std::string &empresa, const std::string &terminal, const char *chave) {
  char valor[512] = {};
  LeIniString(terminal.c_str(), chave, "<ausente>", valor, sizeof valor, Arquivo(empresa).c_str());
  return valor;
}

std::set<std::string> Chaves(const std::string &empresa, const std::string &terminal) {
  char lista[2048] = {};
  LeIniString(terminal.c_str(), nullptr, "", lista, sizeof lista, Arquivo(empresa).c_str());
  std::set<std::string> chaves;
  for (const char *p = lista; *p != '\0'; p += strlen(p) + 1) chaves.insert(p);
  return chaves;
}

// Waits up to 3 s until every queued record was written (a record leaves the queue after its
// last key), then tells whether the terminal got its time-stamp key, written with every record.
bool Espera(const std::string &empresa, const std::string &terminal) {
  for (int i = 0; i < 300 && RegistrosVersaoTerminalPendentes() > 0; ++i) usleep(10000);
  return Le(empresa, terminal, "DataHoraAtualizacao") == kCarimbo;
}

std::string Requisicao3(const std::string &terminal, uint8_t codigo,
                        std::vector<std::string> campos, const std::string &empresa = kEmpresa) {
  Requisicao r;
  r.versao = 0x0300;
  r.codigo = codigo;
  r.terminal = terminal;
  r.empresa = empresa;
  r.campos = std::move(campos);
  return requisicao_teste::Monta(r);
}

void Registra(const std::string &msg, const char *id_term = "") {
  RegPdv pdv{};
  snprintf(pdv.id_term, sizeof pdv.id_term, "%s", id_term);
  RegistraVersaoTerminal(requisicao_teste::Bytes(msg), requisicao_teste::Tam(msg), &pdv);
}

std::atomic<int> g_sentinela{0};
// A request that is always written: once it is, every record queued before it was written too.
void EsperaSentinela() {
  char terminal[9];
  snprintf(terminal, sizeof terminal, "S%07d", g_sentinela.fetch_add(1));
  Registra(Requisicao3(terminal, 3, {"1", "x", "VRSCLI:9"}));
  ASSERT_TRUE(Espera(kEmpresa, terminal)) << terminal;
}

TEST(VersaoTerminal, RequestsWriteOneKeyPerEntry) {
  const std::string parms(200, 'p');
  struct Caso {
    const char *terminal;
    uint8_t codigo;
    std::vector<std::string> campos;
    const char *id_term;
    std::vector<std::pair<const char *, std::string>> esperado;
  } casos[] = {
      {"T0000001", 3, {"1", "x", "VRSCLI:4.1", "CPLCLI:7", "APCHIP:AB12", "ParmsClient:" + parms},
       "IDT00001",
       {{"Versao", std::string("4.1.7;") + kCarimbo},
        {"ApChip", "AB12"},
        {"ParmsClient", std::string(128, 'p')},
        {"IdTerm", "IDT00001"}}},
      // The full version wins; prefixes in either case.
      {"T0000002", 1, {"1", "x", "vrscli:4.1", "VRSFULLCLI:4.1.7-rc2"}, "",
       {{"Versao", std::string("4.1.7-rc2;") + kCarimbo}}},
      // A full version too long for its time stamp gives way to the version.
      {"T0000003", 21, {"1", "x", "VRSCLI:5.0", "VRSFULLCLI:" + std::string(48, 'f')}, "",
       {{"Versao", std::string("5.0;") + kCarimbo}}},
      // PIN-pad data request: fields 5 and 6 are the return code and the PIN-pad data.
      {"T0000004", 0xF0, {"125", "x", "39", "f4", "RC01", "DADOSPP", "VRSCLI:2.0"}, "",
       {{"CodigoRetorno", std::string("RC01;") + kCarimbo},
        {"DadosPinPad", std::string("DADOSPP;") + kCarimbo},
        {"Versao", std::string("2.0;") + kCarimbo}}},
      // A version field ends the PIN-pad fields early and is still read.
      {"T0000005", 0xF0, {"125", "x", "39", "VRSCLI:3.0"}, "",
       {{"Versao", std::string("3.0;") + kCarimbo}}},
  };
  for (const Caso &c : casos) Registra(Requisicao3(c.terminal, c.codigo, c.campos), c.id_term);
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.terminal);
    ASSERT_TRUE(Espera(kEmpresa, c.terminal));
    std::set<std::string> esperadas{"DataHoraAtualizacao"};
    for (const auto &[chave, valor] : c.esperado) {
      EXPECT_EQ(Le(kEmpresa, c.terminal, chave), valor) << chave;
      esperadas.insert(chave);
    }
    EXPECT_EQ(Chaves(kEmpresa, c.terminal), esperadas);
  }
  EXPECT_EQ(RegistrosVersaoTerminalPendentes(), 0);
}

TEST(VersaoTerminal, RequestsThatQueueNothing) {
  const std::string versao = "VRSCLI:1.0";
  std::string curta = Requisicao3("N0000006", 3, {"1", "x", versao});
  curta.push_back('\0');  // one byte more than header + data length
  struct Caso {
    std::string msg;
    const char *terminal;
  } casos[] = {
      {Requisicao3("N0000001", 3, {"1", "x", "OUTRO:1"}), "N0000001"},  // only the time stamp
      {Requisicao3("N0000002", 0x30, {"1", "x", versao}), "N0000002"},  // not a version carrier
      {Requisicao3("N0000003", 0xF0, {"125", "x", "38", "a", "b", "c", versao}), "N0000003"},
      {Requisicao3("N0000004", 0xF0, {"124", "x", "39", "a", "b", "c", versao}), "N0000004"},
      {Requisicao3("N0000005", 3, {"1", versao}), "N0000005"},  // nothing after two fields
      {curta, "N0000006"},
  };
  {
    Requisicao r;  // version 2 of the message
    r.codigo = 3;
    r.terminal = "N0000007";
    r.empresa = kEmpresa;
    r.campos = {"1", "x", versao};
    Registra(requisicao_teste::Monta(r));
  }
  for (const Caso &c : casos) Registra(c.msg);
  EsperaSentinela();
  for (const char *t : {"N0000001", "N0000002", "N0000003", "N0000004", "N0000005", "N0000006",
                        "N0000007"})
    EXPECT_TRUE(Chaves(kEmpresa, t).empty()) << t;
}

TEST(VersaoTerminal, LineBreaksInAVersionCannotAddKeys) {
  Registra(Requisicao3("C0000001", 3, {"1", "x", "VRSCLI:4.1\r\nx=1", "APCHIP:A\nB"}));
  ASSERT_TRUE(Espera(kEmpresa, "C0000001"));
  EXPECT_EQ(Chaves(kEmpresa, "C0000001"),
            (std::set<std::string>{"DataHoraAtualizacao", "Versao", "ApChip"}));
  EXPECT_EQ(Le(kEmpresa, "C0000001", "Versao"), std::string("4.1  x=1;") + kCarimbo);
  EXPECT_EQ(Le(kEmpresa, "C0000001", "ApChip"), "A B");

  // A NUL inside a text handed to the queue cannot cut it either.
  const char texto[] = {'7', '\0', 'x', '=', '1'};
  EntradaVersaoTerminal e[] = {{VT_DATA_HORA, kCarimbo, strlen(kCarimbo)},
                               {VT_APCHIP, texto, sizeof texto}};
  ASSERT_EQ(EnfileiraVersaoTerminal(kEmpresa, "C0000002", e, 2), 0);
  ASSERT_TRUE(Espera(kEmpresa, "C0000002"));
  EXPECT_EQ(Le(kEmpresa, "C0000002", "ApChip"), "7 x=1");
}

TEST(VersaoTerminal, CodesThatCannotNameAFileAreRefused) {
  const std::string v = "VRSCLI:1.0";
  // A merchant with a separator would write outside the directory; a terminal with a bracket
  // would open a section of its own.
  Registra(Requisicao3("P0000001", 3, {"1", "x", v}, "../../x1"));
  Registra(Requisicao3("P000]002", 3, {"1", "x", v}));
  EsperaSentinela();
  const std::string raiz = getenv("MORVO_DIR");
  EXPECT_EQ(morvo_test::List(raiz + "/VersaoTerminais"), std::vector<std::string>{"00001234.ini"});
  EXPECT_FALSE(morvo_test::Exists(raiz + "/../x1.ini"));
  EXPECT_TRUE(Chaves(kEmpresa, "P000]002").empty());

  EntradaVersaoTerminal e[] = {{VT_APCHIP, "a", 1}, {VT_DATA_HORA, "b", 1}};
  EntradaVersaoTerminal tipo_ruim[] = {{VT_NUM_TIPOS, "a", 1}};
  const std::string g(40000, 'g');
  EntradaVersaoTerminal grande[] = {{VT_APCHIP, g.c_str(), g.size()}};
  EXPECT_EQ(EnfileiraVersaoTerminal("1234/678", "T1", e, 2), EINVAL);
  EXPECT_EQ(EnfileiraVersaoTerminal(kEmpresa, "        ", e, 2), EINVAL);
  EXPECT_EQ(EnfileiraVersaoTerminal(kEmpresa, "T1", e, 0), EINVAL);
  EXPECT_EQ(EnfileiraVersaoTerminal(kEmpresa, "T1", tipo_ruim, 1), EINVAL);
  EXPECT_EQ(EnfileiraVersaoTerminal(kEmpresa, "T1", grande, 1), ENOSPC);
}

}  // namespace
