// A card purchase from a test PDV through the manager and the Stone module to the fake Stone
// host over verified HTTPS, and back: the merchant's opening, the authorisation and its
// receipts, the confirmation, the reversal of a purchase not confirmed, a host that is not
// trusted, a host that is away (the reversal kept on disk and resent), the module killed while
// the host holds an authorisation, and no card number left in the clear in any file.
// ctest: shards 4 (each case a test of its own: one case waits for the reversal worker's next round)
#include <gtest/gtest.h>
#include <time.h>

#include "chavemestra.h"
#include "e2e_stone.h"
#include "testcert.h"

namespace {

using e2e::RoteiroStone;

std::string Hoje() {
  time_t t = time(nullptr);
  struct tm d;
  localtime_r(&t, &d);
  char s[9];
  strftime(s, sizeof s, "%Y%m%d", &d);
  return s;
}

// The 'Q' item with the receipts (its data begins with "018").
std::string ItemCupons(const e2e::Resposta &r) {
  for (const auto &i : r.itens)
    if (i.first == 'Q' && i.second.rfind("018", 0) == 0) return i.second;
  return "";
}

// Whether a line "<start>-<end>(<width>)>265" of the ranges dump covers the card's first nine
// digits.
bool FaixaCobreCartao(const std::string &dump) {
  const unsigned bin9 = 411111111;
  size_t de = 0;
  for (size_t fim; (fim = dump.find('\n', de)) != std::string::npos; de = fim + 1) {
    unsigned inicio = 0, final = 0, rede = 0;
    int largura = 0;
    if (sscanf(dump.c_str() + de, "%9u-%9u(%d)>%3u", &inicio, &final, &largura, &rede) == 4 &&
        inicio <= bin9 && bin9 <= final && rede == 265)
      return true;
  }
  return false;
}

class E2eStone : public ::testing::Test {
 protected:
  e2e::Ambiente a;
  RoteiroStone s{a};

  // A purchase from a new connection in the envelope a track needs; the reply.
  e2e::Resposta Compra(int ms = 30000) {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
    EXPECT_TRUE(pdv.conectado());
    return pdv.Troca(e2e::CompraStone(), ms);
  }
  // A confirmation word: the manager forwards it, nobody answers it.
  void Confirma(uint8_t tipo, const std::string &itemZ) {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
    ASSERT_TRUE(pdv.conectado());
    ASSERT_EQ(0, pdv.Envia(e2e::ConfirmacaoStone(tipo, itemZ)));
  }
  // The merchant opened by a first purchase, approved and confirmed: nothing of it is left to
  // reverse. Its 'Z' item.
  std::string ConfirmadaAntes() {
    const e2e::Resposta r = Compra();
    EXPECT_EQ(0, r.resultado()) << Saidas();
    const std::string z = r.Item('Z');
    if (z.size() < 10) {
      ADD_FAILURE() << "no key item";
      return z;
    }
    Confirma(128, z);
    EXPECT_TRUE(s.EsperaEstado(z, 4, 10000)) << s.Estado(z);
    return z;
  }
  // The programs' output and the audit texts (host traffic left out), for a failure's message.
  std::string Saidas() {
    std::string t =
        a.SaidaTilbex() + "\n---\n" + morvo_test::ReadFile(a.Caminho("morvostone.out"));
    for (const std::string &n : morvo_test::List(a.Caminho("audit"))) {
      const std::string c = morvo_test::ReadFile(a.Caminho("audit/" + n));
      for (const auto &reg : e2e::LeArquivoAudit(c, nullptr))
        if (reg.dados.find("HTTP-") == std::string::npos)
          t += n + " " + reg.hora + " " + reg.dados.c_str() + "\n";
    }
    return t;
  }
  // The reversal file of the record the 'Z' item names.
  std::string ArquivoRetry(const std::string &itemZ) {
    return a.Caminho("tmp/265/retry/" + std::string(e2e::kEmpresaStone) + "_" +
                     itemZ.substr(4, 6) + "_" + itemZ.substr(0, 4) + ".mr");
  }
};

TEST_F(E2eStone, PurchaseOpensTheMerchantIsAuthorisedAndConfirmed) {
  ASSERT_TRUE(s.Inicia()) << Saidas();
  const e2e::Resposta r = Compra();
  ASSERT_EQ(0, r.rc) << Saidas();

  // The merchant's first request opened it at the host: the management plan, then the
  // terminal parameters; the manager got the BIN table and routes the card's range here.
  const auto relatorios = s.PedidosEm("Report");
  ASSERT_EQ(2u, relatorios.size());
  EXPECT_NE(std::string::npos, relatorios[0].corpo.find("MGTP"));
  EXPECT_NE(std::string::npos, relatorios[1].corpo.find("TRPR"));
  EXPECT_TRUE(FaixaCobreCartao(morvo_test::ReadFile(
      a.Caminho("audit/ranges-" + std::string(e2e::kEmpresaStone) + "-" + Hoje() + ".txt"))))
      << Saidas();

  // Authorised over TLS, once; the reply comes back in the request's envelope, with the host's
  // text, the result, the record's key and both receipts, and the manager's version.
  const auto autorizacoes = s.PedidosEm("Authorize");
  ASSERT_EQ(1u, autorizacoes.size());
  EXPECT_TRUE(autorizacoes[0].tls);
  EXPECT_EQ(static_cast<uint32_t>(PC_PROTECAO_ESQUEMA2), r.protecao);
  EXPECT_EQ(0, r.resultado());
  EXPECT_EQ("APROVADA", r.Item('D'));
  EXPECT_EQ(0u, r.Item('H').rfind("00", 0)) << r.Item('H');
  const std::string z = r.Item('Z');
  ASSERT_GE(z.size(), 10u);
  const std::string cupons = ItemCupons(r);
  EXPECT_NE(std::string::npos, cupons.find("VIA CLIENTE")) << cupons;
  EXPECT_NE(std::string::npos, cupons.find("Via Estabelecimento")) << cupons;
  EXPECT_TRUE(r.Tem('v'));
  EXPECT_EQ(2, s.Estado(z)) << z;

  // The confirmation ends the sale without a word to the host.
  Confirma(128, z);
  EXPECT_TRUE(s.EsperaEstado(z, 4, 10000)) << s.Estado(z) << Saidas();
  const size_t pedidos = s.Pedidos().size();

  // A second purchase, not confirmed, is reversed at the host.
  const e2e::Resposta segunda = Compra();
  ASSERT_EQ(0, segunda.resultado()) << Saidas();
  const std::string z2 = segunda.Item('Z');
  ASSERT_GE(z2.size(), 10u);
  EXPECT_EQ(pedidos + 1, s.Pedidos().size());
  Confirma(129, z2);
  EXPECT_TRUE(s.EsperaEstado(z2, 6, 15000)) << s.Estado(z2);
  EXPECT_EQ(1u, s.PedidosEm("Cancellation").size());
  EXPECT_EQ(4, s.Estado(z));

  // The module stops cleanly; no file of the run holds the card number, in the clear or as
  // the log scrambles it, and neither do the audit records.
  EXPECT_EQ(0, e2e::CodigoSaida(e2e::Encerra(s.modulo, SIGTERM, 40000))) << Saidas();
  EXPECT_EQ(0, e2e::CodigoSaida(a.ParaTilbex())) << Saidas();
  std::string embaralhado = e2e::kCartaoStone;
  EmbaralhaCampoNumerico(&embaralhado[0], static_cast<uint32_t>(embaralhado.size()));
  ASSERT_NE(embaralhado, e2e::kCartaoStone);
  std::vector<std::string> arquivos;
  e2e::ArquivosRegulares(a.raiz, &arquivos);
  int auditLidos = 0;
  for (const std::string &arquivo : arquivos) {
    const std::string c = morvo_test::ReadFile(arquivo);
    for (const std::string &segredo : {std::string(e2e::kCartaoStone), embaralhado})
      EXPECT_EQ(std::string::npos, c.find(segredo)) << arquivo;
    const std::string ext = arquivo.size() > 4 ? arquivo.substr(arquivo.size() - 4) : "";
    if (arquivo.find("/audit/") == std::string::npos || (ext != ".000" && ext != ".265")) continue;
    ++auditLidos;
    for (const auto &reg : e2e::LeArquivoAudit(c, nullptr))
      for (const std::string &segredo : {std::string(e2e::kCartaoStone), embaralhado})
        EXPECT_EQ(std::string::npos, reg.dados.find(segredo)) << arquivo << " type " << reg.tipo;
  }
  EXPECT_GE(auditLidos, 2);
}

TEST_F(E2eStone, AnUntrustedHostGetsNoRequest) {
  TC_PAR outra;
  ASSERT_EQ(0, TC_CriaAc("outra CA", TC_CHAVE_EC, &outra));
  const std::string caOutra = s.Fora() + "/outra.crt";
  ASSERT_EQ(0, TC_Grava(caOutra.c_str(), outra.certificado));
  s.Configura();
  ASSERT_TRUE(s.IniciaHost());
  s.ConfiguraLink(caOutra);
  s.IniciaModulo();
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(60000));

  const e2e::Resposta r = Compra(40000);
  ASSERT_EQ(0, r.rc) << Saidas();
  EXPECT_EQ(131, r.resultado());
  EXPECT_EQ("Servico indisp.", r.Item('D'));
  EXPECT_TRUE(s.Pedidos().empty());
}

TEST_F(E2eStone, AReversalForAnAwayHostIsKeptAndResent) {
  ASSERT_TRUE(s.Inicia()) << Saidas();
  ConfirmadaAntes();
  s.ParaHost();

  const uint64_t antes = morvo_test::NowMs();
  const e2e::Resposta r = Compra(40000);
  ASSERT_EQ(0, r.rc) << Saidas();
  EXPECT_LE(morvo_test::NowMs() - antes, (RoteiroStone::kTimeoutHost + 2) * 1000u);
  EXPECT_EQ(131, r.resultado());
  stone::RegistroLogStone venda;
  ASSERT_TRUE(s.UltimoRegistro("00000001", &venda));
  const std::string z = std::string(venda.data, 4) + std::string(venda.nsu, 6);
  EXPECT_TRUE(s.EsperaEstado(z, 91, 10000)) << s.Estado(z);
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return morvo_test::Exists(ArquivoRetry(z)); }, 10000));

  // Back: the worker's next round resends the reversal and drops the file.
  ASSERT_TRUE(s.IniciaHost());
  EXPECT_TRUE(s.EsperaEstado(z, 5, 90000)) << s.Estado(z) << Saidas();
  EXPECT_TRUE(fakestone::EsperaSumir(ArquivoRetry(z), 10000));
  EXPECT_EQ(1u, s.PedidosEm("Cancellation").size());
}

TEST_F(E2eStone, AKilledModuleReversesTheHeldAuthorisationOnce) {
  ASSERT_TRUE(s.Inicia()) << Saidas();
  ConfirmadaAntes();

  // The host holds the next authorisation; the module dies while it waits.
  ASSERT_TRUE(s.Comanda("/stone/Authorize 1 atraso 8000"));
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  ASSERT_EQ(0, pdv.Envia(e2e::CompraStone()));
  stone::RegistroLogStone venda;
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] { return s.UltimoRegistro("00000001", &venda) && venda.estado == 1; },
      10000, 20));
  const std::string z = std::string(venda.data, 4) + std::string(venda.nsu, 6);
  e2e::Encerra(s.modulo, SIGKILL);

  // The restart reverses it, once; the held answer reached a closed connection.
  s.IniciaModulo();
  EXPECT_TRUE(s.EsperaEstado(z, 5, 60000)) << s.Estado(z) << Saidas();
  const auto reversoes = s.PedidosEm("Cancellation");
  ASSERT_EQ(1u, reversoes.size());
  EXPECT_NE(std::string::npos,
            reversoes[0].corpo.find(z.substr(4, 6) + z.substr(2, 2) + z.substr(0, 2)))
      << reversoes[0].corpo;

  // The next purchase is approved once the manager has the module back (until then it answers
  // "Rede Invalida" itself).
  e2e::Resposta r;
  morvo_test::WaitUntil(
      [&] {
        r = Compra();
        return r.resultado() != 255 || r.Item('D') != "Rede Invalida";
      },
      20000, 200);
  EXPECT_EQ(0, r.resultado()) << r.Item('D') << " " << r.Item('H') << Saidas();
  EXPECT_EQ(1u, s.PedidosEm("Cancellation").size());
}

}  // namespace
