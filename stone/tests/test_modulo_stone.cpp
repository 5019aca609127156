// The morvostone program: its start in both builds (a separate process with a product root of
// the test's own, the fake Stone host's certificate trusted, the PDV interface manager's
// stand-in on the other side of its queues), the answer to message types it does not know,
// the stop on SIGTERM, and, in process, the change of the module day and the audit level.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include "codigo_acesso.h"
#include "modulo_stone.h"
#include "modulo_teste.h"
#include "morvo_test_time.h"
#include "nivel_audit.h"

using namespace stone;

namespace {

using modulo_teste::Raiz;

const char kProducao[] = MORVO_STONE_PRODUCAO;
const char kLegado[] = MORVO_STONE_LEGADO;

// The operator messages written under the root's tmp (264-byte records, text at 8).
std::vector<std::string> MensagensOperador() {
  std::vector<std::string> textos;
  for (const std::string &nome : basico_test::List(Raiz("tmp"))) {
    if (nome.rfind("arq_", 0) != 0) continue;
    const std::string m = morvo_test::ReadFile(Raiz("tmp/" + nome));
    if (m.size() > 8) textos.push_back(std::string(m.c_str() + 8));
  }
  return textos;
}

class ProgramaTest : public modulo_teste::ComFakeStone {
 protected:
  void SetUp() override {
    ComFakeStone::SetUp();
    basico_test::RemoveTree(Raiz("tmp"));
    basico_test::MakeDir(Raiz("tmp"));
    FechaAudit();
  }
  // Stops the program with SIGTERM: its exit code (-1 when it did not end in 10 s) and its
  // console output.
  static int Para(morvo_test::Child &programa, std::string *saida) {
    kill(programa.pid, SIGTERM);
    // The console up to its end (the program's exit closes it), then the exit status.
    char b[512];
    for (;;) {
      pollfd p = {programa.out, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) {
        kill(programa.pid, SIGKILL);
        morvo_test::Finish(programa);
        return -1;
      }
      const ssize_t n = read(programa.out, b, sizeof b);
      if (n <= 0) break;
      saida->append(b, static_cast<size_t>(n));
    }
    return morvo_test::ExitCode(morvo_test::Finish(programa));
  }
  static bool EsperaMensagem(const std::string &texto, int ms) {
    for (int t = 0; t < ms; t += 20) {
      for (const std::string &m : MensagensOperador())
        if (m == texto) return true;
      usleep(20000);
    }
    return false;
  }
};

// Started without a PDV interface manager, it announces its version (audit trail ".265" and an
// operator message), shows its two start lines on the console while MORVOTRACE is set and not
// "OFF", and a SIGTERM while it waits for the manager ends it with 0.
TEST_F(ProgramaTest, StartsAnnouncesAndStops) {
  struct Caso {
    const char *programa;
    const char *versao;
    std::vector<std::string> ambiente;
    bool console;
  };
  const Caso casos[] = {
      {kProducao, "6.1.3.0", {"MORVOTRACE="}, true},
      {kProducao, "6.1.3.0", {"MORVOTRACE=OFF"}, false},
      {kProducao, "6.1.3.0", {"-u", "MORVOTRACE"}, false},
      {kLegado, "5.1.3.0", {"MORVOTRACE=ON"}, true},
      {kLegado, "5.1.3.0", {"MORVOTRACE=OFF"}, false},
  };
  for (const Caso &c : casos) {
    basico_test::RemoveTree(Raiz("tmp"));
    basico_test::MakeDir(Raiz("tmp"));
    std::vector<std::string> args = {"/usr/bin/env"};
    args.insert(args.end(), c.ambiente.begin(), c.ambiente.end());
    args.push_back(c.programa);
    morvo_test::Child programa = morvo_test::Start(args);
    const std::string versao = std::string("Versao ") + c.versao + " ativado corretamente...";
    EXPECT_TRUE(EsperaMensagem(versao, 10000)) << c.programa;
    std::string saida;
    EXPECT_EQ(0, Para(programa, &saida)) << c.programa;
    const bool linhas = saida.find("inicializa_comunicacao_host\ninicializa_comunicacao_pdv\n") !=
                        std::string::npos;
    EXPECT_EQ(c.console, linhas) << c.programa << " " << c.ambiente.back() << ": " << saida;
    EXPECT_GE(empresa_teste::ContaAudit(versao), 1) << c.programa;
  }
  // Every audit file of the root carries the network's extension.
  const std::vector<std::string> arquivos = basico_test::List(Raiz("audit"));
  ASSERT_FALSE(arquivos.empty());
  for (const std::string &nome : arquivos) EXPECT_EQ(".265", nome.substr(nome.size() - 4)) << nome;
}

// Host settings that leave no safe way to the host stop the start with 1: no transactions URL,
// a plain "http://" URL, a trusted certificate that cannot be loaded.
TEST_F(ProgramaTest, RefusedHostSettingsStopTheStart) {
  const std::string https = modulo_teste::Cifra("https://localhost:" + std::to_string(porta_));
  const std::string casos[] = {
      "[webservice]\r\ncertificado=" + modulo_teste::Cifra(dir_ + "/ca.crt") + "\r\n",
      "[webservice]\r\nurl=" + modulo_teste::Cifra("http://localhost:" + std::to_string(porta_)) +
          "\r\n",
      "[webservice]\r\nurl=" + https + "\r\ncertificado=" +
          modulo_teste::Cifra(dir_ + "/nao_existe.crt") + "\r\n",
  };
  for (const std::string &comunic : casos) {
    ASSERT_TRUE(morvo_test::WriteFile(Raiz("config/stone/comunic.ini"), comunic));
    for (const char *programa : {kProducao, kLegado})
      EXPECT_EQ(1, morvo_test::ExitCode(morvo_test::RunChild({programa}))) << comunic;
  }
}

// A request whose message type the module does not know is answered 255 "Trn nao existe" /
// "S4" on its own header; a SIGTERM while the reader waits ends the program with 0.
TEST_F(ProgramaTest, UnknownMessageTypesAreRefused) {
  for (const char *prog : {kLegado, kProducao}) {
    const bool chunk = prog == kProducao;
    morvo_test::Child programa = morvo_test::Start({prog});
    std::vector<std::string> roteiro = {"cria", chunk ? "le:5000" : "le:300", "abre"};
    if (chunk) roteiro.insert(roteiro.end(), {"fc", "le:5000"});
    std::vector<std::string> esperadas;
    for (uint8_t tipo : {0, 3, 200}) {
      std::string r = stone_teste::Requisicao({"X"}, tipo, 0x30);
      r[15] = 9;
      r[16] = 1;
      r[17] = 2;
      r[18] = 3;
      r[19] = 4;
      roteiro.push_back("req:" + empresa_teste::Hex(r));
      roteiro.push_back("le:5000");
      std::string e = r.substr(0, 30);
      e[2] = static_cast<char>(255);
      e[16] = e[17] = e[18] = e[19] = 0;
      e[28] = 103;
      e[29] = 0;
      e += std::string("\x0f" "D" "Trn nao existe", 16) + "\x56" "H" "S4" + std::string(83, '\0');
      esperadas.push_back(e);
    }
    std::vector<std::string> args = {basico_test::Prog("prog_fake_tilbex"), "265",
                                     chunk ? "chunk" : "legado"};
    args.insert(args.end(), roteiro.begin(), roteiro.end());
    morvo_test::Child fake = morvo_test::Start(args);
    std::string saida;
    ASSERT_EQ(0, morvo_test::ExitCode(morvo_test::Finish(fake, &saida))) << prog;
    std::vector<std::string> msgs;
    for (size_t i = 0; (i = saida.find("MSG ", i)) != std::string::npos;) {
      const size_t f = saida.find('\n', i);
      msgs.push_back(saida.substr(i + 4, f - i - 4));
      i = f;
    }
    // The chunk link: the module's announce, then its answer to the manager's announce.
    const std::string prefixo = chunk ? "fefffdfa" : "";
    size_t primeira = 0;
    if (chunk) {
      ASSERT_GE(msgs.size(), 2u) << saida;
      EXPECT_EQ("fefffdfc", msgs[0]);
      EXPECT_EQ("fefffdfd", msgs[1]);
      primeira = 2;
    }
    ASSERT_EQ(primeira + esperadas.size(), msgs.size()) << saida;
    for (size_t i = 0; i < esperadas.size(); ++i) {
      EXPECT_EQ(133u, esperadas[i].size());
      EXPECT_EQ(prefixo + "0700" + empresa_teste::Hex(esperadas[i]), msgs[primeira + i]) << prog;
    }
    std::string console;
    EXPECT_EQ(0, Para(programa, &console)) << prog;
  }
}

// A SIGTERM while an undo's reversal waits for the host: the program lets the worker finish,
// the reversal is accepted (the sale ends in 6), then it ends with 0.
TEST_F(ProgramaTest, StopLetsTheRunningReversalFinish) {
  empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=12345678901234\r\n",
                              "AplicacaoEmv=STONE\r\n");
  const RegistroLogStone venda = modulo_teste::Insere(ESTADO_LOG_APROVADA, "10000", ' ', 4);
  ASSERT_TRUE(Comanda("/Cancellation 1 atraso 2000"));
  morvo_test::Child programa = morvo_test::Start({kLegado});
  std::string desfaz = stone_teste::Requisicao({}, 2);
  desfaz[15] = 5;
  // The undo's reply, then the BIN push of the company's opening before the reversal.
  std::string saida;
  ASSERT_EQ(0, morvo_test::ExitCode(morvo_test::RunChild(
                   {basico_test::Prog("prog_fake_tilbex"), "265", "legado", "cria", "le:300",
                    "abre", "req:" + empresa_teste::Hex(desfaz), "le:5000", "le:5000"},
                   {}, &saida)));
  int mensagens = 0;
  for (size_t i = saida.find("MSG "); i != std::string::npos; i = saida.find("MSG ", i + 1))
    ++mensagens;
  ASSERT_EQ(2, mensagens) << saida;
  std::string console;
  EXPECT_EQ(0, Para(programa, &console));
  EXPECT_EQ(1, Reversoes());
  EXPECT_EQ(ESTADO_LOG_DESFEITA, modulo_teste::Le(venda).r.estado);
}

// ---- In process ------------------------------------------------------------------------------

class ViradaDiaTest : public empresa_teste::Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=1\r\n");
    empresa_teste::GravaEmpresa("00000002", "CodigoEstabelecimento=2\r\n");
    RegEmpresaStone e;
    ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
    // Being opened: its requests wait in the parked table.
    ASSERT_EQ(1, TrocaEstadoEmpresa(&e, ESTADO_EMPRESA_A_ABRIR, ESTADO_EMPRESA_ABRINDO));
    LiberaCopiaEmpresa(&e);
    ASSERT_EQ(1, ObtemEmpresa("00000002", &e));
    DefineEstadoEmpresa(&e, ESTADO_EMPRESA_ABERTA);
    LiberaCopiaEmpresa(&e);
    ReiniciaViradaDia();
  }
  static uint8_t Estado(const char *codigo) {
    RegEmpresaStone e;
    EXPECT_EQ(1, ObtemEmpresa(codigo, &e));
    const uint8_t estado = e.estado;
    LiberaCopiaEmpresa(&e);
    return estado;
  }
  static void Estaciona(const char *terminal) {
    std::string req = stone_teste::Requisicao({"X"});
    memcpy(&req[4], terminal, 8);
    RegistroLogStone r = empresa_teste::Registro(terminal);
    ASSERT_EQ(1, GuardaMsgEspera(req.data(), static_cast<uint32_t>(req.size()), &r, nullptr,
                                 nullptr));
  }
  static int64_t Hora(int dia, int hora, int min, int seg) {
    return morvo_test::LocalEpoch(2026, 3, dia, hora, min, seg);
  }
};

TEST_F(ViradaDiaTest, StartedBeforeTwoTheWorkRunsAtTwoAndOneSecond) {
  morvo_test::FakeClock relogio(Hora(10, 1, 30, 0));
  Estaciona("TERM0001");
  Estaciona("TERM0002");
  VerificaViradaDia();
  relogio.Set(Hora(10, 2, 0, 0));
  VerificaViradaDia();
  EXPECT_EQ(ESTADO_EMPRESA_ABRINDO, Estado("00000001"));
  EXPECT_EQ(ESTADO_EMPRESA_ABERTA, Estado("00000002"));
  EXPECT_EQ(2, QuantidadeMsgEspera(nullptr));
  relogio.Set(Hora(10, 2, 0, 1));
  const auto respostas = empresa_teste::Recebidas(REDE_STONE, 2, [] { VerificaViradaDia(); });
  EXPECT_EQ(ESTADO_EMPRESA_A_ABRIR, Estado("00000001"));
  EXPECT_EQ(ESTADO_EMPRESA_A_ABRIR, Estado("00000002"));
  EXPECT_EQ(0, QuantidadeMsgEspera(nullptr));
  ASSERT_EQ(2u, respostas.size());
  for (const std::string &r : respostas)
    EXPECT_NE(std::string::npos, r.find(empresa_teste::Hex("Servico indisp."))) << r;
  // Once a day: opened again, the company stays open for the rest of the day.
  RegEmpresaStone e;
  ASSERT_EQ(1, ObtemEmpresa("00000002", &e));
  DefineEstadoEmpresa(&e, ESTADO_EMPRESA_ABERTA);
  LiberaCopiaEmpresa(&e);
  relogio.Set(Hora(10, 3, 0, 0));
  VerificaViradaDia();
  EXPECT_EQ(ESTADO_EMPRESA_ABERTA, Estado("00000002"));
  EXPECT_EQ(0, empresa_teste::ContaAudit("inicia novo dia"));
}

TEST_F(ViradaDiaTest, StartedAfterTwoTheDayTurnsAtMidnight) {
  morvo_test::FakeClock relogio(Hora(10, 3, 0, 0));
  VerificaViradaDia();
  relogio.Set(Hora(10, 23, 59, 59));
  VerificaViradaDia();
  EXPECT_EQ(0, empresa_teste::ContaAudit("inicia novo dia ..."));
  relogio.Set(Hora(11, 0, 0, 0));
  VerificaViradaDia();
  EXPECT_EQ(1, empresa_teste::ContaAudit("inicia novo dia ..."));
  EXPECT_EQ(ESTADO_EMPRESA_ABERTA, Estado("00000002"));
  relogio.Set(Hora(11, 2, 0, 0));
  VerificaViradaDia();
  EXPECT_EQ(ESTADO_EMPRESA_ABERTA, Estado("00000002"));
  relogio.Set(Hora(11, 2, 0, 1));
  VerificaViradaDia();
  EXPECT_EQ(ESTADO_EMPRESA_A_ABRIR, Estado("00000002"));
  EXPECT_EQ(1, empresa_teste::ContaAudit("inicia novo dia ..."));
}

TEST_F(ViradaDiaTest, AuditLevel) {
  morvo_test::FakeClock relogio(Hora(10, 12, 0, 0));
  struct tm hoje;
  QD_RelogioLocal(&hoje);
  const int32_t diario = CalculaCodigoAcessoDiario(&hoje, CODIGO_ACESSO_MESTRE_PADRAO);
  ASSERT_GE(diario, 10000);
  ASSERT_LE(diario, 99999);
  struct Caso {
    int32_t codigo;
    int nivel;
    const char *mestre;  // CodigoAcessoMestre of morvo.ini, null: not set
    int esperado;
  };
  const Caso casos[] = {
      {60817, 3, nullptr, 5}, {60817, 9, nullptr, 9}, {60818, 9, nullptr, 5},
      {diario, 7, nullptr, 7}, {diario + 1, 7, nullptr, 5}, {0, 9, nullptr, 5},
      {60817, 9, "12345", 5},  {12345, 9, "12345", 9},
  };
  basico_test::MakeDir(Raiz("config/audit"));
  const std::string audit = Raiz("config/audit/audit_265.ini");
  const std::string morvo = Raiz("config/morvo.ini");
  for (const Caso &c : casos) {
    ASSERT_TRUE(morvo_test::WriteFile(audit, "[ControleAudit]\r\n0=" + std::to_string(c.codigo) +
                                                 "\r\nnivel=" + std::to_string(c.nivel) + "\r\n"));
    QD_InifileWriteString("ControleAudit", "CodigoAcessoMestre", c.mestre, morvo.c_str());
    QD_InifileClear();
    EXPECT_EQ(c.esperado, ObtemNivelAudit(REDE_STONE)) << c.codigo << " " << c.nivel;
  }
  QD_InifileWriteString("ControleAudit", "CodigoAcessoMestre", nullptr, morvo.c_str());
  // Without the file the level is the least one.
  unlink(audit.c_str());
  QD_InifileClear();
  EXPECT_EQ(NIVEL_AUDIT_MINIMO, ObtemNivelAudit(REDE_STONE));
}

}  // namespace
