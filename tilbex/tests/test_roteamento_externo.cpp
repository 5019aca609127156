// The routing consultation: which requests are asked of the routing plug-in, the rewrite for
// network 190, the networks never connected, a buffer without room, and what the two event
// records show of the card.
#include "roteamento_externo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit.h"
#include "configuracao.h"
#include "morvo_test_time.h"
#include "relato_test_util.h"
#include "requisicao_teste.h"
#include "servicos.h"

namespace {

using requisicao_teste::Bytes;
using requisicao_teste::Dados;
using requisicao_teste::Monta;
using requisicao_teste::Requisicao;
using requisicao_teste::Tam;

// 14 digits. They start at position 31 of the ninth field, which is where the consultation must
// cut the card out; the three letters after them must not reach the plug-in.
const std::string kCartao = "41111122223333";
const std::string kNono = std::string(31, 'A') + kCartao + "ZZZ";  // 48 characters

int32_t g_resposta_plugin = 190;
std::vector<std::string> g_consultas;

// Stands in for the routing plug-in. It writes its arguments into one string, adding "/msg" only
// when a message pointer came, so one comparison also shows whether the request was handed over.
int32_t PluginTeste(int32_t um, int32_t rede, const char *cartao, const uint8_t *msg, int32_t) {
  g_consultas.push_back(std::to_string(um) + "/" + std::to_string(rede) + "/" + cartao +
                        (msg == nullptr ? "" : "/msg"));
  return g_resposta_plugin;
}

// The third field "25", the seventh "20" and a ninth of 48 characters are what make the request
// eligible; other tests change one of them at a time. The tenth field is there to exercise the
// rewrite of the peripheral.
std::vector<std::string> Campos(const std::string &nono = kNono) {
  return {"55", "2", "25", "4", "5", "6", "20", "8", nono, "Periferico:05"};
}

std::string Pedido(const std::vector<std::string> &campos) {
  Requisicao r;
  r.codigo = 0xF0;
  r.versao = 0x0300;
  r.campos = campos;
  return Monta(r);
}

class RoteamentoExternoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizaAudit();
    AuditHabilitado = 1;
    AuditDesbloqueado = 1;
    InstalaRelatoTilbex();  // event records reach the audit file
    relogio_.emplace(morvo_test::LocalEpoch(2026, 12, 13, 1, 5, 9));
    InicializaConfiguracao();
    RestauraServicosTilbex();
    // Must come after `RestauraServicosTilbex`, which would otherwise put the default service back
    // over the test plug-in.
    ServicosTilbex.ConsultaRoteamentoPlugin = PluginTeste;
    g_consultas.clear();
    g_resposta_plugin = 190;
  }
  // The audit switch, the report hooks and the service table are global to the process, so they
  // are put back for the tests that run after this one.
  void TearDown() override {
    FinalizaAudit();
    DefineRelatoSistema(nullptr, nullptr);
    RestauraServicosTilbex();
    AuditDesbloqueado = 0;
  }
  // Runs the consultation on `msg` in a buffer of `folga` spare bytes.
  int32_t Consulta(int32_t rede, std::string &msg, size_t folga = 16) {
    int32_t tamanho = Tam(msg);
    // The spare bytes belong to the buffer but not to the request: `tamanho` keeps the old length
    // and the last argument of the call is the enlarged capacity.
    msg.resize(msg.size() + folga, '\xEE');
    const int32_t r = ConsultaRoteamentoExterno(rede, Bytes(msg), &tamanho, Tam(msg));
    // Cuts the buffer back to the length the call reported, so callers can compare whole strings.
    // An untouched request comes back equal to the original, without the 0xEE bytes.
    msg.resize(static_cast<size_t>(tamanho));
    return r;
  }
  std::vector<relato_test::RegistroLido> Eventos() {
    // Auditing is ended before the file is read, so the test reads a finished file. Call this
    // after the last consultation of a test.
    FinalizaAudit();
    return relato_test::LeAudit(relato_test::ArquivoUnico(raiz / "audit"));
  }
  relato_test::Raiz raiz;
  std::optional<morvo_test::FakeClock> relogio_;
};

TEST_F(RoteamentoExternoTest, RewritesForNetwork190) {
  std::string msg = Pedido(Campos());
  ASSERT_EQ(Consulta(55, msg), 190);
  ASSERT_EQ(g_consultas.size(), 1u);
  EXPECT_EQ(g_consultas[0], "1/55/" + kCartao);
  Requisicao esperado;
  esperado.codigo = 76;
  esperado.versao = 0x0300;
  // Fields 3 to 8 become an empty field and "3", the ninth stays, and "PERIFERICO:01" is added at
  // the end. The incoming peripheral keeps its number, and its ten-letter name is replaced by ten
  // other letters, so that field does not change length.
  esperado.campos = {"55", "2", "", "3", kNono, "XxXxXxXxXx:05", "PERIFERICO:01"};
  EXPECT_EQ(msg, Monta(esperado));
  EXPECT_EQ(requisicao_teste::TamDados(msg), Dados(esperado.campos).size());
}

TEST_F(RoteamentoExternoTest, NetworksAndForms) {
  struct Caso {
    const char *nome;
    int32_t rede;
    int32_t plugin;
    bool liga_55;
    std::string nono;
    int32_t esperada;
    bool reescrito;
    size_t consultas;
  };
  // The plug-in's answer is not final. For 55 not connected, an answer of 55 still becomes 190,
  // with the rewrite. Request network 170 goes to 190 without a rewrite, whatever the 7 said. An
  // answer of 401 leaves the requested network. With 47 characters in the ninth field the plug-in
  // is not even asked.
  const Caso casos[] = {
      {"55 never connected", 55, 55, false, kNono, 190, true, 1},
      {"55 connected", 55, 55, true, kNono, 55, false, 1},
      {"47 characters", 55, 190, false, kNono.substr(1), 55, false, 0},
      {"170 never connected", 170, 7, false, kNono, 190, false, 1},
      {"plug-in keeps 55", 55, 401, true, kNono, 55, false, 1},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    // Resets the links for each case; without it, network 55 connected by one case would stay
    // connected for the next.
    InicializaConfiguracao();
    if (c.liga_55) LigaLinkRede(55);
    g_consultas.clear();
    g_resposta_plugin = c.plugin;
    const std::string original = Pedido(Campos(c.nono));
    std::string msg = original;
    EXPECT_EQ(Consulta(c.rede, msg), c.esperada);
    EXPECT_EQ(msg != original, c.reescrito);
    EXPECT_EQ(g_consultas.size(), c.consultas);
  }
}

TEST_F(RoteamentoExternoTest, NotConsultationForm) {
  // One deviation per line: the third field is not "25", the seventh is not "20", and the ninth is
  // absent.
  std::vector<std::vector<std::string>> formas = {
      {"55", "2", "26", "4", "5", "6", "20", "8", kNono},
      {"55", "2", "25", "4", "5", "6", "21", "8", kNono},
      {"55", "2", "25", "4", "5", "6", "20", "8"},
  };
  for (const auto &campos : formas) {
    std::string msg = Pedido(campos);
    const std::string original = msg;
    EXPECT_EQ(Consulta(55, msg), 55);
    EXPECT_EQ(msg, original);
  }
  // The ninth field cut by the data length: not the form.
  std::string msg = Pedido(Campos());
  // The last 20 bytes are the tenth field with its NUL (14) and 6 bytes of the ninth, which keeps
  // 43 of its 48 characters. The header length is corrected too, so the short field is the only
  // thing wrong.
  std::string curto = msg.substr(0, msg.size() - 20);
  QD_PutUInt16Le(Bytes(curto) + PDV_POS_TAM_DADOS, static_cast<uint16_t>(curto.size() - 30));
  EXPECT_EQ(Consulta(55, curto), 55);
  EXPECT_TRUE(g_consultas.empty());
}

TEST_F(RoteamentoExternoTest, NoRoomKeepsRequestAndNetwork) {
  // Fields 3 to 8 take 14 bytes; the rewrite adds 17: it needs 3 bytes more than the request.
  const std::string original = Pedido(Campos());
  std::string msg = original;
  // With 2 spare bytes the rewrite is given up before anything is changed and the request stays
  // with network 55; the next call has exactly the 3 bytes it needs.
  EXPECT_EQ(Consulta(55, msg, 2), 55);
  EXPECT_EQ(msg, original);
  msg = original;
  EXPECT_EQ(Consulta(55, msg, 3), 190);
}

// Each event record holds two fields, each followed by '|': the network (4 bytes) and the
// request with the card characters after the first 6 as '*'.
TEST_F(RoteamentoExternoTest, EventsShowSixCardCharacters) {
  std::string msg = Pedido(Campos());
  const std::string original = msg;
  ASSERT_EQ(Consulta(55, msg), 190);
  const auto eventos = Eventos();
  ASSERT_EQ(eventos.size(), 2u);
  const std::string mascarado = kCartao.substr(0, 6) + std::string(8, '*');
  // Replaces the card by a text of the same 14 characters, its first 6 and eight '*', so the
  // length and the other bytes of the record stay as in the message.
  auto Mascara = [&](std::string m) {
    const size_t pos = m.find(kCartao);
    if (pos != std::string::npos) m.replace(pos, kCartao.size(), mascarado);
    return m;
  };
  EXPECT_EQ(eventos[0].tipo, ROTEAMENTO_EXTERNO_EVENTO_CONSULTA);
  // 55 is 0x37, stored low byte first. The length 5 is given because the text holds NULs, at which
  // a plain literal would end. The first event shows the request as it came, the second the
  // network 190 (0xBE) and the rewritten request.
  EXPECT_EQ(eventos[0].payload, std::string("\x37\x00\x00\x00|", 5) + Mascara(original) + "|");
  EXPECT_EQ(eventos[1].tipo, ROTEAMENTO_EXTERNO_EVENTO_DESVIO);
  EXPECT_EQ(eventos[1].payload, std::string("\xBE\x00\x00\x00|", 5) + Mascara(msg) + "|");
  for (const auto &e : eventos) EXPECT_EQ(e.payload.find(kCartao.substr(6)), std::string::npos);
}

// Nine fields or more have the form; what follows the ninth goes to 190 after it.
TEST_F(RoteamentoExternoTest, FormOfNineFieldsOrMore) {
  const std::vector<std::string> nove = {"55", "2", "25", "4", "5", "6", "20", "8", kNono};
  struct Caso {
    // A peripheral is renamed in mixed or lower case, but one already written "PERIFERICO:08"
    // passes unchanged, as does "X1". The new "PERIFERICO:01" goes last in every case.
    std::vector<std::string> extras, reescritos;
  } const casos[] = {
      {{}, {"PERIFERICO:01"}},
      {{"Periferico:05"}, {"XxXxXxXxXx:05", "PERIFERICO:01"}},
      {{"X1", "periferico:07", "PERIFERICO:08"},
       {"X1", "XxXxXxXxXx:07", "PERIFERICO:08", "PERIFERICO:01"}},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.extras.size());
    std::vector<std::string> campos = nove;
    campos.insert(campos.end(), c.extras.begin(), c.extras.end());
    std::string msg = Pedido(campos);
    ASSERT_EQ(Consulta(55, msg), 190);
    Requisicao esperado;
    esperado.codigo = 76;
    esperado.versao = 0x0300;
    esperado.campos = {"55", "2", "", "3", kNono};
    esperado.campos.insert(esperado.campos.end(), c.reescritos.begin(), c.reescritos.end());
    EXPECT_EQ(msg, Monta(esperado));
  }
}

}  // namespace
