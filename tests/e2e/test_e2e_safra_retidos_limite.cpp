// Safra's confirmations while the host is down, many more of them than twice the driver's hold
// bound plus the module link's keep bound, end to end: the manager, morvosafra and linkor (5.x
// builds) and the fake host, both bounds scaled down by the installation's settings. Past its
// bound the hold keeps every confirmation on disk and is named to the operator once; the host
// back, every confirmation reaches it once, with no program started again. Then the same with
// the driver stopped while the link hands it confirmations (the link's keep fills past its bound,
// named once) and killed and started again while they wait: the link hands them again, the new
// driver holds them with the ones the first one held, and each reaches the host once.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_retidos.h"
#include "e2e_safra.h"

namespace {

using e2e_safra::Evento;
using e2e_safra::Instalacao;
using e2e_safra::Terminal;

constexpr int kLimiteRetidas = 3;
constexpr int kLimiteGuardados = 4;
// Each round confirms more than twice the hold's bound plus the link's.
constexpr int kConfirmacoes = 20;
// The second round: held by the driver's first life, then handed while it reads nothing (its
// queue takes about ten datagrams unread, and the module waits for each hand-over).
constexpr int kAntesDaParada = 5;
constexpr int kDuranteAParada = 8;
static_assert(kConfirmacoes > 2 * kLimiteRetidas + kLimiteGuardados);
static_assert(kAntesDaParada + kDuranteAParada > 2 * kLimiteRetidas + kLimiteGuardados);
constexpr char kRetidasCheia[] = "limite de 3 retidas";
constexpr char kGuardadosCheia[] = "limite de 4 mensagens sem recibo do driver";
const std::vector<std::string> kRoteiro = {"padrao aprova"};
// The driver's console trace: the test reads there when the driver waits to connect again.
const std::vector<std::string> kTraceDriver = {"MORVOTRACE=ON"};

struct Venda {
  std::string terminal, mmdd, nsu;
};

class Rodadas {
 public:
  Rodadas(Instalacao &s, e2e::Pdv &pdv, e2e::MensagensColhidas &mensagens)
      : s_(s), pdv_(pdv), mensagens_(mensagens) {}

  // `n` sales approved by the host, each from a terminal of its own.
  std::vector<Venda> Vende(int n) {
    std::vector<Venda> vendas;
    for (int i = 0; i < n; ++i) {
      const std::string terminal = Terminal(++terminais_);
      const e2e::Resposta r = s_.TrocaQuandoPronto(pdv_, Instalacao::Venda(terminal));
      EXPECT_EQ(r.resultado(), 0) << "sale " << terminal << "\n" << s_.Saidas();
      const auto recebidas = s_.Recebidas("1200", ++vendidas_);
      if (recebidas.size() != vendidas_) {
        ADD_FAILURE() << "sale " << terminal << " never reached the host\n" << s_.Saidas();
        return vendas;
      }
      const Evento &e = recebidas.back();
      vendas.push_back({terminal, e.Campo(7).substr(0, 4), e.Campo(11)});
      EXPECT_EQ(s_.EsperaEstado(e.Campo(11), 2), 2);
    }
    return vendas;
  }

  // The host goes away and the driver sees its connection end.
  void DerrubaHost() {
    const size_t antes = e2e::VezesAuditDriver(s_.a.raiz, "Encerrou conexao");
    e2e::Encerra(s_.a.Programa("host").processo, SIGKILL);
    ASSERT_TRUE(e2e::EsperaAuditDriver(s_.a.raiz, "Encerrou conexao", 30000, antes))
        << s_.Saidas();
  }

  // The PDV confirms the sales; the module hands each confirmation to its link.
  void Confirma(const std::vector<Venda> &vendas) {
    for (const Venda &v : vendas) {
      ASSERT_EQ(pdv_.Envia(Instalacao::Confirmacao(128, v.mmdd, v.nsu, v.terminal)), 0);
      ASSERT_EQ(s_.EsperaEstado(v.nsu, 4, 30000), 4) << v.terminal << "\n" << s_.Saidas();
      mensagens_.Colhe();  // taken as they come: the programs have few free names
    }
  }

  // Waits until the driver holds `n` confirmations on disk.
  void EsperaRetidas(size_t n) {
    ASSERT_TRUE(morvo_test::WaitUntil(
        [&] { return e2e::ArquivosRetidos(s_.a.raiz, e2e_safra::kRedeHost).size() == n; }, 30000,
        20))
        << e2e::ArquivosRetidos(s_.a.raiz, e2e_safra::kRedeHost).size() << " held\n"
        << mensagens_.Todas() << s_.Saidas();
  }

  // The driver, stopped, is killed and started again.
  void ReiniciaDriver() {
    e2e::Encerra(s_.a.Programa("linkor").processo, SIGKILL);
    inicioDriver_ = s_.a.SaidaPrograma("linkor").size();
    s_.IniciaLinkor(kTraceDriver);
  }

  // Whether the driver waits to connect again: the last word of its present life's console on
  // its connection is the wait it draws after a failed or lost one, not an attempt. A request
  // handed then starts a new connection, where right after a failed attempt it would meet the
  // drain that follows it.
  bool DriverAguardaReconexao() {
    const std::string saida = s_.a.SaidaPrograma("linkor");
    if (saida.size() <= inicioDriver_) return false;
    const std::string vida = saida.substr(inicioDriver_);
    const size_t espera = vida.rfind("TempoEsperaAposDesconexao=");
    const size_t tentativa = vida.rfind("Iniciando conexao ");
    return espera != std::string::npos && (tentativa == std::string::npos || espera > tentativa);
  }

  // The host back: a sale brings the driver's connection up, what it held goes first, and every
  // confirmation of `vendas` reaches the host exactly once; the hold is left empty.
  void HostVoltaEConfirmacoesChegamUmaVez(const std::vector<Venda> &vendas) {
    ASSERT_TRUE(morvo_test::WaitUntil([&] { return DriverAguardaReconexao(); }, 30000, 50))
        << s_.Saidas();
    ASSERT_TRUE(e2e::VoltaHost(s_, kRoteiro)) << s_.Saidas();
    const auto depois = Vende(1);
    ASSERT_EQ(depois.size(), 1u);
    confirmadas_ += vendas.size();
    const auto confirmacoes = s_.Recebidas("1202", confirmadas_, 60000);
    std::map<std::string, int> vezes;
    for (const Evento &e : confirmacoes) ++vezes[e.Campo(11)];
    for (const Venda &v : vendas)
      EXPECT_EQ(vezes[v.nsu], 1) << "the confirmation of " << v.terminal << " reached the host "
                                 << vezes[v.nsu] << " times\n"
                                 << s_.Saidas();
    EXPECT_EQ(confirmacoes.size(), confirmadas_);
    EXPECT_TRUE(morvo_test::WaitUntil(
        [&] { return e2e::ArquivosRetidos(s_.a.raiz, e2e_safra::kRedeHost).empty(); }, 10000, 20));
  }

 private:
  Instalacao &s_;
  e2e::Pdv &pdv_;
  e2e::MensagensColhidas &mensagens_;
  int terminais_ = 0;
  size_t vendidas_ = 0;
  size_t confirmadas_ = 0;
  size_t inicioDriver_ = 0;  // where the driver's present life starts in its output
};

TEST(E2eSafraRetidosLimite, ConfirmacoesAlemDosLimitesChegamUmaVezComOuSemReinicioDoDriver) {
  Instalacao s;
  e2e::AcrescentaIni(s.a, "config/confcom.ini",
                     "[Geral]\r\nLimiteRetidas=" + std::to_string(kLimiteRetidas) + "\r\n");
  e2e::AcrescentaIni(s.a, "config/morvocfg.ini",
                     "[CanalDriver]\r\nLimiteGuardados=" + std::to_string(kLimiteGuardados) +
                         "\r\n");
  ASSERT_TRUE(s.IniciaHost(kRoteiro));
  s.IniciaLinkor(kTraceDriver);
  s.IniciaSafra();
  s.a.IniciaTilbex();
  ASSERT_TRUE(s.a.EsperaPorta(20000)) << s.a.SaidaTilbex();
  e2e::MensagensColhidas mensagens(s.a.raiz);
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  Rodadas r(s, pdv, mensagens);

  {
    SCOPED_TRACE("no program started again");
    const std::vector<Venda> vendas = r.Vende(kConfirmacoes);
    ASSERT_EQ(vendas.size(), static_cast<size_t>(kConfirmacoes));
    ASSERT_NO_FATAL_FAILURE(r.DerrubaHost());
    ASSERT_NO_FATAL_FAILURE(r.Confirma(vendas));
    // Every one held on disk, past the bound too.
    ASSERT_NO_FATAL_FAILURE(r.EsperaRetidas(kConfirmacoes));
    ASSERT_TRUE(mensagens.Espera(kRetidasCheia)) << mensagens.Todas() << s.Saidas();
    ASSERT_NO_FATAL_FAILURE(r.HostVoltaEConfirmacoesChegamUmaVez(vendas));
    EXPECT_EQ(mensagens.Vezes(kRetidasCheia), 1u) << mensagens.Todas();
    // The driver takes each confirmation for good as it comes: the link's keep may not fill.
    EXPECT_LE(mensagens.Vezes(kGuardadosCheia), 1u) << mensagens.Todas();
  }

  {
    SCOPED_TRACE("the driver stopped, killed and started again while they wait");
    const size_t cheiasAntes = mensagens.Vezes(kGuardadosCheia);
    const std::vector<Venda> vendas = r.Vende(kAntesDaParada + kDuranteAParada);
    ASSERT_EQ(vendas.size(), static_cast<size_t>(kAntesDaParada + kDuranteAParada));
    ASSERT_NO_FATAL_FAILURE(r.DerrubaHost());
    const std::vector<Venda> primeiras(vendas.begin(), vendas.begin() + kAntesDaParada);
    const std::vector<Venda> outras(vendas.begin() + kAntesDaParada, vendas.end());
    ASSERT_NO_FATAL_FAILURE(r.Confirma(primeiras));
    ASSERT_NO_FATAL_FAILURE(r.EsperaRetidas(kAntesDaParada));
    // The hold emptied since the first round: its new full state is named again.
    ASSERT_TRUE(morvo_test::WaitUntil([&] { return mensagens.Vezes(kRetidasCheia) == 2; }, 30000,
                                      20))
        << mensagens.Todas();

    // The driver reads nothing: the link writes the confirmations into its queue and gets no
    // receipt, so its keep fills past its bound.
    ASSERT_EQ(kill(s.a.Programa("linkor").processo.pid, SIGSTOP), 0);
    ASSERT_NO_FATAL_FAILURE(r.Confirma(outras));
    ASSERT_TRUE(morvo_test::WaitUntil(
        [&] { return mensagens.Vezes(kGuardadosCheia) > cheiasAntes; }, 30000, 20))
        << mensagens.Todas() << s.Saidas();
    r.ReiniciaDriver();
    // The link hands its keep again to the new driver, which holds it beside what the first one
    // held.
    ASSERT_NO_FATAL_FAILURE(r.EsperaRetidas(vendas.size()));
    ASSERT_NO_FATAL_FAILURE(r.HostVoltaEConfirmacoesChegamUmaVez(vendas));
    s.Para();
    // Each full keep named once: the hold by the driver's first life (the second found it full),
    // the link's keep once for all its frames past the bound.
    EXPECT_EQ(mensagens.Vezes(kRetidasCheia), 2u) << mensagens.Todas();
    EXPECT_EQ(mensagens.Vezes(kGuardadosCheia), cheiasAntes + 1) << mensagens.Todas();
  }
}

}  // namespace
