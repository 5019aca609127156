// A Safra host silent while the module's time-out table is at its bound, end to end: the manager,
// morvosafra, linkor (5.x builds) and the fake host. A second company's sales, with a long
// time-out, stay in flight and fill the table (1999 entries) but for the place of a few sales of
// the first company, whose time-out is two seconds; one sale more is refused at the bound. The
// host answers nothing until those few sales have timed out at the full table and each one's
// reversal has reached it once; then it answers everything. With no program restarted, every
// one of those reversals reaches the host again and is answered (a 1430 for each), and every
// send of one reversal carries the same currency (the company's) and POS data code.
//
// It waits for the reversals' own period (30 s) once: the first sends go to a silent host.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e_safra.h"

namespace {

using e2e_safra::Instalacao;

constexpr size_t kLimiteTabela = 1999;
// The company whose sales fill the table, with a time-out longer than the test.
constexpr char kOutra[] = "00000002";
constexpr char kEstabOutra[] = "000000000000456";
// The sales that time out at the full table.
constexpr int kCurtas = 8;

// The PDV number of the i-th connection's terminal: the manager reserves 900 to 999.
std::string TerminalDaConexao(int i) { return e2e_safra::Terminal(i + 1 >= 900 ? i + 101 : i + 1); }

// A sale of the company from the i-th connection's terminal.
std::string VendaDe(const std::string &empresa, int i) {
  return e2e::MontaRequisicao(0x0300, 1, 56, TerminalDaConexao(i), empresa,
                              {std::to_string(e2e_safra::kIf), "ADM", "2", "1", e2e_safra::kCartao,
                               "1500", "1", "", "2512", "", "", ""},
                              4);
}

// Every PDV connection is a socket of this process and of the manager, which inherits the limit.
bool LevantaLimiteArquivos(rlim_t necessario) {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur < necessario && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  }
  return lim.rlim_cur >= necessario;
}

// What the host's log says: the sales it received (NSU -> merchant code), the reversals it
// received (reversal NSU -> the sale's NSU, from bit 56) with the bits 22 and 49 of each send,
// and the reversals it answered.
struct Historico {
  std::map<std::string, std::string> vendas;
  std::map<std::string, std::string> vendaDaReversao;
  std::map<std::string, std::set<std::string>> camposDaReversao;
  std::set<std::string> reversoesRespondidas;

  explicit Historico(const std::vector<fakehost_iso::Evento> &eventos) {
    for (const fakehost_iso::Evento &e : eventos) {
      if (e.tipo == 'R' && e.msg.mti == "1200") vendas[e.Campo(11)] = e.Campo(42);
      if (e.tipo == 'R' && e.msg.mti == "1420") {
        vendaDaReversao[e.Campo(11)] = e.Campo(56).substr(4, 6);
        camposDaReversao[e.Campo(11)].insert(e.Campo(22) + "/" + e.Campo(49));
      }
      if (e.tipo == 'E' && e.msg.mti == "1430") reversoesRespondidas.insert(e.Campo(11));
    }
  }
  // The sales of the merchant code.
  std::set<std::string> VendasDe(const std::string &estab) const {
    std::set<std::string> v;
    for (const auto &[nsu, e] : vendas)
      if (e == estab) v.insert(nsu);
    return v;
  }
  // The sales whose reversal reached the host (answered, when `respondida`).
  std::set<std::string> Desfeitas(bool respondida) const {
    std::set<std::string> v;
    for (const auto &[rev, venda] : vendaDaReversao)
      if (!respondida || reversoesRespondidas.count(rev) != 0) v.insert(venda);
    return v;
  }
};

// The sales of `vendas` not in `feitas`.
std::set<std::string> Faltam(const std::set<std::string> &vendas, const std::set<std::string> &feitas) {
  std::set<std::string> f;
  for (const std::string &v : vendas)
    if (feitas.count(v) == 0) f.insert(v);
  return f;
}

TEST(E2eSafraTimeoutCheia, TodaReversaoChegaAoHostQueVoltaSemReinicio) {
  const int outras = static_cast<int>(kLimiteTabela) - 1 - kCurtas;
  ASSERT_TRUE(LevantaLimiteArquivos(2 * kLimiteTabela + 512)) << "no descriptors for the connections";
  Instalacao s(2);
  e2e_safra::GravaEmpresa(s.a.raiz, kOutra, kEstabOutra, 600);
  // No script line and no standing answer: the host answers nothing.
  ASSERT_TRUE(s.IniciaTudo({})) << s.a.SaidaTilbex();
  int conexao = 0;
  // The first sale waits until the manager sees the module, and times out (its reversal is one
  // of those the host must get).
  e2e::Pdv primeiro(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(primeiro.conectado());
  ASSERT_EQ(s.TrocaQuandoPronto(primeiro, VendaDe(e2e_safra::kEmpresa, conexao++)).resultado(), 131)
      << s.Saidas();

  // The other company's sales, all but the places of the short ones; the host gets them all.
  std::vector<std::unique_ptr<e2e::Pdv>> pdvs;
  auto envia = [&](const std::string &empresa) {
    pdvs.push_back(std::make_unique<e2e::Pdv>(s.a.porta, PC_PROTECAO_ENCADEADA));
    ASSERT_TRUE(pdvs.back()->conectado()) << conexao;
    ASSERT_EQ(pdvs.back()->Envia(VendaDe(empresa, conexao++)), 0);
  };
  for (int i = 0; i < outras; ++i) ASSERT_NO_FATAL_FAILURE(envia(kOutra));
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] { return Historico(s.Host()).VendasDe(kEstabOutra).size() >= static_cast<size_t>(outras); },
      60000, 100))
      << s.Saidas().substr(0, 20000);
  // The short sales fill the table; one more is refused at once, and reaches no host.
  for (int i = 0; i < kCurtas; ++i) ASSERT_NO_FATAL_FAILURE(envia(e2e_safra::kEmpresa));
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] { return Historico(s.Host()).vendas.size() >= kLimiteTabela; }, 60000, 100))
      << s.Saidas().substr(0, 20000);
  e2e::Pdv recusada(s.a.porta, PC_PROTECAO_ENCADEADA);
  const e2e::Resposta r = recusada.Troca(VendaDe(e2e_safra::kEmpresa, conexao++), 30000);
  EXPECT_EQ(r.resultado(), 131) << ::testing::PrintToString(r.itens);
  EXPECT_EQ(r.Item('D'), "Servico indisp.");

  // Silent while the short sales time out at the full table and their reversals reach it once.
  Historico antes({});
  std::set<std::string> curtas;
  const bool cheia = morvo_test::WaitUntil(
      [&] {
        antes = Historico(s.Host());
        curtas = antes.VendasDe(e2e_safra::kEstab);
        return curtas.size() >= 1 + kCurtas && Faltam(curtas, antes.Desfeitas(false)).empty();
      },
      60000, 100);
  ASSERT_TRUE(cheia) << curtas.size() << " vendas curtas, " << antes.vendaDaReversao.size()
                     << " reversoes\n"
                     << s.Saidas().substr(0, 20000);
  EXPECT_EQ(antes.vendas.size(), kLimiteTabela);
  EXPECT_TRUE(antes.reversoesRespondidas.empty());

  // The host answers from now on: each reversal reaches it again and is answered.
  ASSERT_TRUE(s.Comando("padrao aprova"));
  Historico depois({});
  const bool todas = morvo_test::WaitUntil(
      [&] {
        depois = Historico(s.Host());
        return Faltam(curtas, depois.Desfeitas(true)).empty();
      },
      75000, 200);
  const std::set<std::string> faltam = Faltam(curtas, depois.Desfeitas(true));
  EXPECT_TRUE(todas) << faltam.size() << " vendas sem reversao respondida: "
                     << ::testing::PrintToString(faltam);
  // One reversal per sale that timed out (the other company's are still in flight), each sent
  // with the same fields every time.
  EXPECT_EQ(depois.vendaDaReversao.size(), curtas.size());
  EXPECT_EQ(depois.vendas.size(), kLimiteTabela);
  for (const auto &[rev, campos] : depois.camposDaReversao) {
    EXPECT_EQ(campos.size(), 1u) << rev << ": " << ::testing::PrintToString(campos);
    EXPECT_EQ(campos.begin()->substr(campos.begin()->size() - 4), "/986") << rev;
  }
  // The programs end with the installation (killed: nothing of theirs is read afterwards).
}

}  // namespace
