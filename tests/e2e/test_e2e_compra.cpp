// A purchase from a test PDV through the manager to a fake module and back, on loopback.
// ctest: run serial (it bounds the wait for a merchant's table load)
#include <gtest/gtest.h>
#include <time.h>

#include "e2e_ambiente.h"

namespace {

using e2e::Byte;
using e2e::U16;

bool CargaDe(const modulofalso::Registro &r, const std::string &empresa) {
  return r.tipo == 'R' && r.bytes.size() > 30 + 14 && r.bytes.compare(30, 14, "SolicitaCarga;") == 0 &&
         r.bytes.compare(20, 8, empresa) == 0;
}

bool RequisicaoDoPdv(const modulofalso::Registro &r) {
  return r.tipo == 'R' && r.bytes.size() >= 30 && r.bytes.compare(4, 6, "Tilbex") != 0;
}

// The 'H' item the fake module answers with: "00", then '0' + i % 10 at position i.
std::string ResultadoModulo() {
  std::string h = "00";
  for (int i = 2; i < 85; ++i) h.push_back(static_cast<char>('0' + i % 10));
  return h;
}

int64_t Ms(const std::function<void()> &f) {
  uint64_t t = morvo_test::NowMs();
  f();
  return static_cast<int64_t>(morvo_test::NowMs() - t);
}

TEST(E2eCompra, CompraV3EncadeadaNaRede265) {
  e2e::Ambiente a;
  ASSERT_TRUE(e2e::IniciaPadrao(a)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const std::string compra = e2e::Compra(265);

  // The merchant's first request waits for its table load; the push of the last of the three
  // modules ends the wait as it lands, long before the 5 s the wait would otherwise sleep.
  time_t antes = time(nullptr);
  e2e::Resposta r;
  int64_t primeira = Ms([&] { r = pdv.Troca(compra, 30000); });
  time_t depois = time(nullptr);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_LT(primeira, 4950);
  EXPECT_EQ(a.EsperaRegistros(265, [](auto &x) { return CargaDe(x, "12345678"); }, 1, 5000).size(),
            1u);

  // What reached the module: the request as sent, 10 zero bytes, ParmsTilbex and TimeStamp.
  auto pedidos = a.EsperaRegistros(265, RequisicaoDoPdv, 1, 5000);
  ASSERT_EQ(pedidos.size(), 1u);
  const std::string &m = pedidos[0].bytes;
  EXPECT_EQ(m.compare(0, 28, compra, 0, 28), 0) << e2e::Hex(m.substr(0, 30));
  EXPECT_EQ(U16(m, 28), m.size() - 30);
  const std::string dados = compra.substr(30);
  ASSERT_GT(m.size(), compra.size() + 10);
  EXPECT_EQ(m.substr(30, dados.size()), dados);
  size_t pos = compra.size();
  EXPECT_EQ(m.substr(pos, 10), std::string(10, '\0'));
  pos += 10;
  const std::string parms("ParmsTilbex:050000037;\0", 23);
  EXPECT_EQ(m.substr(pos, parms.size()), parms);
  pos += parms.size();
  ASSERT_EQ(m.compare(pos, 10, "TimeStamp:"), 0) << e2e::Hex(m.substr(pos));
  ASSERT_EQ(m.back(), '\0');
  long segundos = atol(m.c_str() + pos + 10);
  EXPECT_EQ(m.size(), pos + 10 + std::to_string(segundos).size() + 1);
  EXPECT_GE(segundos, antes);
  EXPECT_LE(segundos, depois);

  // The reply: byte-chained like the request, the module's items, the version, no 'Z' (265).
  EXPECT_EQ(r.protecao, 1u);
  EXPECT_EQ(r.resultado(), 0);
  EXPECT_EQ(r.msg.compare(4, 8, "00000001"), 0);
  EXPECT_EQ(r.msg.compare(20, 8, "12345678"), 0);
  EXPECT_EQ(r.Item('D'), "APROVADA");
  EXPECT_EQ(r.Item('H'), ResultadoModulo());
  EXPECT_EQ(r.Item('v'), "000000050000037");
  EXPECT_FALSE(r.Tem('Z'));

  // The second request of the merchant is served at once.
  int64_t segunda = Ms([&] { r = pdv.Troca(compra, 10000); });
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.Item('D'), "APROVADA");
  EXPECT_LT(segunda, 2000);
  EXPECT_EQ(a.EsperaRegistros(265, RequisicaoDoPdv, 2, 5000).size(), 2u);

  // SIGTERM: exit status 0, every record of the run whole on disk, both replies among them.
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0) << a.SaidaTilbex();
  bool inteiro = false;
  auto audit = a.Audit(&inteiro);
  EXPECT_TRUE(inteiro);
  int respostas = 0;
  for (const auto &x : audit)
    if (x.tipo == '1' && x.dados.find("APROVADA") != std::string::npos) ++respostas;
  EXPECT_EQ(respostas, 2);
}

// What the manager holds of a merchant's pushed tables: its range dumps of every day.
std::string DumpsDeFaixas(e2e::Ambiente &a, const std::string &empresa) {
  std::string dumps;
  for (const std::string &n : morvo_test::List(a.Caminho("audit")))
    if (n.rfind("ranges-" + empresa + "-", 0) == 0)
      dumps += morvo_test::ReadFile(a.Caminho("audit/" + n));
  return dumps;
}

// Four modules up; the card's range comes only from the network that answers the merchant's
// table load last, after the other three have pushed theirs. The merchant's first purchase,
// routed by its card, waits for that push and is approved.
TEST(E2eCompra, PrimeiraCompraEsperaACargaDeTodasAsRedes) {
  e2e::Ambiente a;
  const std::vector<int> redes = {265, 12, 33, 82};
  const int redeCartao = 82;
  a.Configura(redes);
  a.Arquivo("config/87654321.cnf", std::string(688, '\0'));  // the merchant of the link checks
  for (int rede : redes) a.IniciaModulo(rede, false, rede == redeCartao ? "carga\nc 6062\n" : "");
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();

  // Every module's link is up once a purchase sent to its network by number is approved: each
  // is then asked for the merchant's tables.
  {
    e2e::Pdv verificacao(a.porta, PC_PROTECAO_ENCADEADA);
    ASSERT_TRUE(verificacao.conectado());
    for (int rede : redes) {
      e2e::Resposta r;
      ASSERT_TRUE(morvo_test::WaitUntil(
          [&] {
            r = verificacao.Troca(e2e::Compra(rede, "87654321"), 30000);
            if (r.Item('D') != "APROVADA") usleep(50000);
            return r.Item('D') == "APROVADA";
          },
          30000))
          << rede << ": " << r.Item('D') << a.SaidaTilbex();
    }
  }

  ASSERT_TRUE(a.ComandoModulo(redeCartao, "carga retem"));
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const std::string compra = e2e::MontaRequisicao(0x0205, 1, 0x30, "00000001", "12345678",
                                                  {"6062820000000001", "000000001000"}, 0);
  ASSERT_EQ(pdv.Envia(compra), 0);
  for (int rede : redes)
    ASSERT_EQ(a.EsperaRegistros(rede, [](auto &x) { return CargaDe(x, "12345678"); }, 1, 10000)
                  .size(),
              1u)
        << rede;
  // The other three networks' pushes are in the merchant's tables (each holds 4111 for credit)
  // before the card's network answers.
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] { return DumpsDeFaixas(a, "12345678").find("Credito (3)") != std::string::npos; },
      10000, 10))
      << DumpsDeFaixas(a, "12345678");
  ASSERT_TRUE(a.ComandoModulo(redeCartao, "carga solta"));

  e2e::Resposta r = pdv.Recebe(30000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << r.Item('D') << " " << r.Item('H');
  EXPECT_EQ(r.Item('D'), "APROVADA");
  auto compras = a.EsperaRegistros(
      redeCartao,
      [](const modulofalso::Registro &x) {
        return RequisicaoDoPdv(x) && x.bytes.compare(20, 8, "12345678") == 0;
      },
      1, 5000);
  EXPECT_EQ(compras.size(), 1u);
  EXPECT_NE(DumpsDeFaixas(a, "12345678").find("606200000-606299999"), std::string::npos);
}

TEST(E2eCompra, ProtecoesEnquadramentoNacERede5) {
  e2e::Ambiente a;
  int portaNac = morvo_test::FreePort();
  ASSERT_TRUE(e2e::IniciaPadrao(a, "[InterfaceTerminal]\r\nNAC=" + std::to_string(portaNac) + "\r\n"))
      << a.SaidaTilbex();
  {
    // The first request opens the merchant (table-load wait).
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
    ASSERT_EQ(pdv.Troca(e2e::Compra(265), 30000).rc, 0) << a.SaidaTilbex();
  }
  struct Caso {
    const char *nome;
    uint32_t protecao;
    int nac;
    int rede;
    uint32_t esperada;  // protection of the reply
  } casos[] = {
      {"esquema 1", PC_PROTECAO_ESQUEMA1, 0, 265, 0x82},
      {"esquema 2", PC_PROTECAO_ESQUEMA2, 0, 265, 0x82},
      {"esquema 2 NAC", PC_PROTECAO_ESQUEMA2, 1, 265, 0x82},
      {"encadeada NAC", PC_PROTECAO_ENCADEADA, 1, 265, 1},
      {"rede 5", PC_PROTECAO_ENCADEADA, 0, 5, 1},
  };
  for (const Caso &c : casos) {
    e2e::Pdv pdv(c.nac ? portaNac : a.porta, c.protecao, c.nac);
    ASSERT_TRUE(pdv.conectado()) << c.nome;
    e2e::Resposta r = pdv.Troca(e2e::Compra(c.rede), 10000);
    ASSERT_EQ(r.rc, 0) << c.nome;
    EXPECT_EQ(r.protecao, c.esperada) << c.nome;
    EXPECT_EQ(r.Item('D'), "APROVADA") << c.nome;
    EXPECT_EQ(r.Item('v'), "000000050000037") << c.nome;
    if (c.rede == 5) {
      // 'H' bytes 2-5, 77-82 and 83-84 of the module's result block.
      EXPECT_EQ(r.Item('Z'), "234578901234") << c.nome;
    } else {
      EXPECT_FALSE(r.Tem('Z')) << c.nome;
    }
  }
  EXPECT_EQ(a.EsperaRegistros(5, RequisicaoDoPdv, 1, 5000).size(), 1u);

  // A clear card number in a plain message: the PDV is cut off unanswered.
  e2e::Pdv plano(a.porta, PC_PROTECAO_PLANA);
  EXPECT_EQ(plano.Troca(e2e::Compra(265), 5000).rc, 104);
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0);
}

}  // namespace
