// PIN-pad EMV tables through the running manager: the version and hash items in a module's
// reply to an EMV-capable PDV, the reload a table push schedules, and the PIN pad's table
// download answered by the manager itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e_ambiente.h"

namespace {

constexpr char kEmpresa[] = "12345678";
constexpr char kTerminal[] = "00000001";

// An AID record of 284 characters: acquirer code, AID, kind at positions 61-62.
std::string Aid(const std::string &aid) {
  std::string r(284, '0');
  r.replace(0, 8, "28410201");
  char n[24];
  snprintf(n, sizeof n, "%02zu", aid.size() / 2);
  r.replace(8, 2, n);
  r.replace(10, aid.size(), aid);
  r.replace(60, 2, "03");
  return r;
}

std::string Redecard(const std::string &aid) { return "[Aid]\r\n01=" + Aid(aid) + "\r\n"; }

std::vector<std::string> ItensR(const e2e::Resposta &r) {
  std::vector<std::string> v;
  for (const auto &i : r.itens)
    if (i.first == 'R') v.push_back(i.second);
  return v;
}

size_t EventosEmv(e2e::Ambiente &a) {
  size_t n = 0;
  for (const auto &r : a.Audit()) n += r.tipo == 69;
  return n;
}

// A table request: the four words, then the fields; `tam_dados` cuts the data.
std::string PedidoTabela(uint16_t rede, uint16_t tabela, uint16_t primeiro, uint16_t quantidade,
                         int tam_dados = -1) {
  std::string m = e2e::MontaRequisicao(0x0300, 1, 0, kTerminal, kEmpresa, {}, -1);
  m.resize(30);
  for (uint16_t w : {rede, tabela, primeiro, quantidade}) {
    m += static_cast<char>(w & 0xFF);
    m += static_cast<char>(w >> 8);
  }
  m += std::string("Emv:1") + '\0';
  if (tam_dados >= 0) m.resize(30 + static_cast<size_t>(tam_dados));
  m[28] = static_cast<char>((m.size() - 30) & 0xFF);
  m[29] = static_cast<char>((m.size() - 30) >> 8);
  return m;
}

TEST(E2eEmv, ItensDaRespostaRecargaEDownload) {
  e2e::Ambiente a;
  a.Configura({5});
  const std::string m = std::string("config/empresas/") + kEmpresa + "/";
  a.Arquivo(m + "visanet.emv", "[Aid]\r\n01=" + Aid("A0000000031010") + "\r\n02=" +
                                   Aid("A0000000032010") + "\r\n03=" + Aid("A0000000033010") + "\r\n");
  a.Arquivo(m + "redecard.emv", Redecard("A0000000041010"));
  a.IniciaModulo(5);
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();

  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const std::string compra = e2e::MontaRequisicao(
      0x0300, 1, 0x30, kTerminal, kEmpresa, {"5", "ADM", "000000001000", "4111111111111111", "Emv:1"}, 3);
  e2e::Resposta r = pdv.Troca(compra, 30000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  auto itens = ItensR(r);
  ASSERT_EQ(itens.size(), 2u) << a.SaidaTilbex();
  const std::string versao = itens[0].substr(2, 10);
  EXPECT_EQ(itens[0], "01" + versao + "076" + kTerminal + "SSSS");
  const std::string feito = "0000000000000000000000" + versao;
  EXPECT_EQ(itens[1].substr(0, 5), "12003");
  EXPECT_EQ(itens[1].substr(5, 69), "0125" + feito + feito + "1");

  // Within the minute the next reply examines nothing.
  const size_t eventos = EventosEmv(a);
  r = pdv.Troca(compra, 30000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(ItensR(r).at(0).substr(2, 10), versao);
  EXPECT_EQ(EventosEmv(a), eventos);

  // The table download: records of network 5 and of 125 (asked as 4), and the refusals.
  struct Caso {
    std::string pedido;
    int resultado;
    std::string texto;  // 'D' of a refusal
    size_t registros;
  } casos[] = {
      {PedidoTabela(5, 1, 1, 3, 6), 255, "Dados solicitacao EMV invalidos", 0},
      {PedidoTabela(5, 4, 1, 3), 255, "Ind. Tab EMV Inv", 0},
      {PedidoTabela(67, 1, 1, 3), 255, "Adiq. EMV Inv", 0},
      {PedidoTabela(5, 1, 1, 3), 0, "", 1},
      {PedidoTabela(4, 1, 1, 3), 0, "", 3},
  };
  for (const Caso &c : casos) {
    e2e::Resposta d = pdv.Troca(c.pedido);
    ASSERT_EQ(d.rc, 0) << a.SaidaTilbex();
    EXPECT_EQ(d.resultado(), c.resultado) << c.texto;
    if (c.resultado != 0) {
      EXPECT_EQ(d.Item('D'), c.texto);
      continue;
    }
    const std::string item = d.Item('R');
    EXPECT_EQ(e2e::U16(d.msg, 28), d.msg.size() - 30);
    EXPECT_EQ(item.substr(0, 12), "05" + versao);
    EXPECT_EQ(e2e::U16(item, 12), c.registros);
    EXPECT_EQ(item.size(), 14 + c.registros * 285);
  }

  // A table push naming the merchant, after network 5's file changed: 5 s later a reply
  // carries a new version. The push has no reply, so the time its handling took is not seen:
  // replies are asked for until one carries the new version.
  sleep(1);  // the file's stamp must differ in seconds
  a.Arquivo(m + "redecard.emv", Redecard("A0000000043060"));
  std::string recarga = e2e::MontaRequisicao(0x0300, 1, 254, kTerminal, kEmpresa, {"0", kEmpresa}, -1);
  ASSERT_EQ(pdv.Envia(recarga), 0);
  const bool nova = morvo_test::WaitUntil(
      [&] {
        r = pdv.Troca(compra, 30000);
        if (r.rc == 0 && !ItensR(r).empty() && ItensR(r)[0].substr(2, 10) != versao) return true;
        usleep(500 * 1000);
        return false;
      },
      60000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(nova) << a.SaidaTilbex();
  EXPECT_NE(ItensR(r).at(0).substr(2, 10), versao) << a.SaidaTilbex();
}

}  // namespace
