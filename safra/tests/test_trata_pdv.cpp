// Tests of the PDV request handling as the PDV interface manager sees it: the replies reach
// prog_fake_tilbex, a second process playing the manager, and are read back as it got them.
#include "qd_byteorder.h"
#include "trata_pdv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "analisa_msg_pdv.h"
#include "areas_safra.h"
#include "canal_test_util.h"
#include "cifraregistro.h"
#include "envia_trn_safra.h"
#include "identidade_modulo.h"
#include "intercom.h"
#include "qd_inifile.h"
#include "rot_arqs.h"
#include "isoteste.h"
#include "link_safra_teste.h"
#include "nbibllog.h"
#include "timeouts_safra.h"
#include "trata_resp_safra.h"
#include "empresas_safra.h"
#include "interpdv.h"
#include "prodmorvo.h"
#include "host_safra_teste.h"
#include "safra_modulo_teste.h"

using namespace safra;

using namespace safra_modulo_teste;
using namespace basico_test;

namespace {

// The transaction log's commit syncs (not an audit trail's, which its own thread makes when it
// will).
using SincronizacoesLog = basico_teste::ContadorSincronizacoesLog;

std::string Item(char tipo, const std::string &dados) {
  return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
}

std::string ItemQ(const char *codigo) {
  return std::string("\x10Q004" "1") + codigo + std::string(1, '\0') + "00000000";
}

class TrataPdv : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_ = DefineIpc(raiz_);
    InicializaTabelaEmpresasSafra();
  }
  void TearDown() override {
    LiberaTodasEmpresas();
    FinalizaComunicacaoPdv();
    unsetenv("MORVO_IPC_DIR");
  }
  // Handles the requests while the fake manager reads `n` messages (then waits 300 ms for one
  // more); the messages it got, without their PDV-number prefix.
  std::vector<std::string> Trata(int n, const std::vector<std::string> &requisicoes) {
    return TrataCom(n, [&] {
      for (const std::string &r : requisicoes) Despacha(r);
    });
  }
  static void Despacha(const std::string &r) {
    memcpy(g_requisicaoSafra, r.data(), r.size());
    g_tamRequisicaoSafra = static_cast<uint16_t>(r.size());
    DespachaMsgPdv();
    LimpaAreasRequisicao();
  }
  // As Trata, with the module's work done by `acao` while the fake manager reads.
  std::vector<std::string> TrataCom(int n, const std::function<void()> &acao) {
    return RespostasGerente(n, acao);
  }
  Raiz raiz_;
  std::string ipc_;
};

TEST_F(TrataPdv, OpeningClosingAndUnknownCompanies) {
  raiz_.Empresa("00000001");
  std::vector<std::string> antes = List(raiz_ / "config");
  std::vector<std::string> msgs = Trata(
      6, {Requisicao(1, 1, "00000001", {}), Requisicao(1, 2, "00000001", {}),
          Requisicao(1, 56, "00000009", {"1"}), Requisicao(1, 56, "../../x", {"1"}),
          Requisicao(1, 56, "12/45678", {"1"}), Requisicao(1, 56, std::string("1234567\x01", 8), {"1"}),
          Requisicao(1, 3, "../../x", {}), Requisicao(1, 4, "00000001", {})});
  ASSERT_EQ(msgs.size(), 6u);

  // Opening: result 0, the display text and the 83-byte opening item.
  const std::string &abertura = msgs[0];
  ASSERT_GT(abertura.size(), 30u);
  EXPECT_EQ(abertura[2], 0);
  EXPECT_EQ(abertura.substr(30, 17), Item('D', "Terminal Aberto"));
  EXPECT_EQ(abertura.size(), 30u + 17u + 83u);
  EXPECT_EQ(abertura[47 + 1], 'C');
  // Closing: the standard reply without a 'Q' item.
  std::string fechamento = Requisicao(0, 2, "00000001", {}).substr(0, 28);
  std::string itensFechamento = Item('D', "Terminal Fechado") + Item('H', "00" + std::string(83, '0'));
  EXPECT_EQ(msgs[1].substr(0, 28), fechamento);
  EXPECT_EQ(msgs[1].substr(30), itensFechamento);
  // Refusals: header with 255, 'D', 'H' of the code and 83 '0', then the 17-byte 'Q'.
  std::string itensRecusa = Item('D', "Nao existe conf.") + Item('H', "S5" + std::string(83, '0')) + ItemQ("S5");
  for (size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(static_cast<uint8_t>(msgs[i][2]), 255) << i;
    EXPECT_EQ(msgs[i].substr(30), itensRecusa) << i;
    EXPECT_EQ(QD_LoadUInt16Le(&msgs[i][28]),
              static_cast<int>(itensRecusa.size()));
  }
  // Nothing was created for the refused codes.
  std::vector<std::string> depois = List(raiz_ / "config");
  EXPECT_EQ(depois, antes);
}

TEST_F(TrataPdv, CompanyWithTablesPushesBinsAndAdviceAnswersOnce) {
  raiz_.Empresa("00000001");
  raiz_.Produtos({"00020002"});
  raiz_.Parametros("00000001", {Range("1000", "00020002", "411111000", "411111999"),
                                Range("2000", "00030003", "522222000", "522222999")});
  InicializaProdutoMorvo(296);
  Canais canais;
  const std::string pan = "4111111111111111";
  std::string chip = "DPCHIP:01030" "5A08" + pan + "9F36020012;04003100";
  std::vector<std::string> msgs =
      Trata(2, {Requisicao(1, 56, "00000001", {"1", "1", pan, "1500", "1", "", "", "", "", chip})});
  ASSERT_EQ(msgs.size(), 2u);

  // The BIN push of the served range, then the closing item.
  const std::string &push = msgs[0];
  EXPECT_EQ(static_cast<uint8_t>(push[3]), 254);
  EXPECT_EQ(push.substr(20, 8), "00000001");
  EXPECT_EQ(push.substr(30), Item('c', "411111000-411111999") + Item('y', "1;2;3;"));
  // The advice: one reply.
  EXPECT_EQ(static_cast<uint8_t>(msgs[1][2]), 255);
  EXPECT_EQ(msgs[1].substr(30), Item('D', "Transacao Negada. Ligue Emissor. [1]") +
                                    Item('H', "FF" + std::string(83, '0')) + ItemQ("FF"));
  // The audit has the chip data without the card number.
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "5A08****************9F36020012"), 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, pan), 0);
  // The company's ranges are in the products database.
  std::vector<std::string> bins = raiz_.Consulta(
      "SELECT Bin_inferior, Bin_superior FROM EMPRESA_IF_BIN WHERE Cod_Empresa = '00000001' AND "
      "IF_Morvo = 296 ORDER BY 1");
  EXPECT_EQ(bins, (std::vector<std::string>{"411111000|411111999"}));
}

TEST_F(TrataPdv, WaitingCompanyQueuesAndRefusesThe200th) {
  raiz_.Empresa("00000001");
  std::vector<std::string> reqs;
  char terminal[9];
  for (int n = 0; n < 200; ++n) {
    snprintf(terminal, sizeof terminal, "T%07d", n);
    reqs.push_back(Requisicao(1, 56, "00000001", {"1"}, terminal));
  }
  std::vector<std::string> msgs = Trata(1, reqs);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(msgs[0][2]), 131);
  EXPECT_EQ(msgs[0].substr(4, 8), "T0000199");
  EXPECT_EQ(msgs[0].substr(30), Item('D', "Servico indisp.") + Item('H', "S0" + std::string(83, '0')) + ItemQ("S0"));
  EXPECT_EQ(QuantidadePedidosEspera(), 199);
}

// A sale taken to the host over the driver link and its answer back to the PDV.
class TransacaoSafra : public TrataPdv {
 protected:
  void SetUp() override {
    TrataPdv::SetUp();
    ASSERT_NO_FATAL_FAILURE(link_safra_teste::PreparaModulo(raiz_));
    raiz_.Empresa("00000001");
    raiz_.Produtos({"00020002"});
    GravaEmpresaDuasFaixas(raiz_);
    InicializaProdutoMorvo(296);
    // A link of its own for each test: a closed link is not opened again in the same process.
    static int16_t proxima = 400;
    rede_ = proxima++;
    DefineRedeIntercom(rede_);
    // With the test host, the host reads the module's frames instead of the test.
    link_safra_teste::AbreLink(rede_, comHost_ ? nullptr : &tx_);
  }
  void TearDown() override {
    link_safra_teste::FechaModulo(rede_, &tx_);
  }

  // A typed sale of the terminal; the frame the driver side got, decoded after its prefix.
  isoteste::Mensagem Venda(const std::string &terminal, const char *cartao = "4111111111111111") {
    return Envia(Requisicao(1, 56, "00000001", {"2", "1", cartao, "1500", "1", "", "2512", "", "", ""}, terminal));
  }
  isoteste::Mensagem Envia(const std::string &requisicao) {
    const uint16_t antes = g_numTimeouts;
    Despacha(requisicao);
    isoteste::Mensagem m;
    if (g_numTimeouts != antes + 1) {
      ADD_FAILURE() << "nothing was sent";
      return m;
    }
    std::string frame = canal_test::LeMensagem(tx_);
    std::string erro;
    EXPECT_GT(frame.size(), 15u);
    if (frame.size() <= 15) return m;
    EXPECT_EQ(frame[0], '\0');
    id_ = frame.substr(1, 8);
    EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoSafra(), frame.substr(15), &m, &erro)) << erro;
    return m;
  }
  // The host's answer to a request, handled as the host reader hands it over.
  void Responde(const isoteste::Mensagem &pedido, const char *mti, const std::map<int, std::string> &campos,
                const std::vector<int> &sem = {}) {
    isoteste::Mensagem r;
    r.mti = mti;
    r.campos[11] = pedido.campos.at(11);
    r.campos[12] = pedido.campos.at(12);
    r.campos[42] = pedido.campos.at(42);
    for (const auto &c : campos) r.campos[c.first] = c.second;
    for (int b : sem) r.campos.erase(b);
    std::string texto, erro;
    ASSERT_TRUE(isoteste::Codifica(isoteste::FormatoSafra(), r, &texto, &erro)) << erro;
    std::vector<char> buffer(texto.begin(), texto.end());
    trata_msg_host(buffer.data(), static_cast<uint32_t>(buffer.size()));
    LimpaAreasMsgHost();
  }
  RegLogSafra Registro(const std::string &nsu, ComplementoLogSafra *comp = nullptr) {
    RegLogSafra reg{};
    ComplementoLogSafra c{};
    EXPECT_EQ(LeLog("00000001", &reg, &c, nsu.c_str(), nullptr), 0);
    if (comp != nullptr) *comp = c;
    return reg;
  }
  static std::string Texto(const RegLogSafra &r, size_t off, size_t n) {
    return std::string(reinterpret_cast<const char *>(r.bytes + off), strnlen(reinterpret_cast<const char *>(r.bytes + off), n));
  }
  QD_i_MSGQUEUE *tx_ = nullptr;
  int16_t rede_ = 0;
  std::string id_;
  bool comHost_ = false;
};

// The same with the test host on the driver side of the link: each test starts it with its
// script on `rede_`, and takes the answers with TrataProximaResposta.
class TransacaoComHost : public TransacaoSafra {
 protected:
  TransacaoComHost() { comHost_ = true; }
  void TearDown() override {
    host_.Para();
    TransacaoSafra::TearDown();
  }
  host_safra_teste::HostSafra host_;
};

TEST_F(TransacaoSafra, ApprovedSaleIsLoggedSentAndAnswered) {
  Canais canais;
  isoteste::Mensagem pedido;
  std::vector<std::string> msgs = TrataCom(2, [&] {
    pedido = Venda("TERM0001");
    ASSERT_EQ(pedido.mti, "1200");
    const std::string nsu = pedido.campos.at(11);
    EXPECT_EQ(id_, "00" + nsu);
    ComplementoLogSafra comp{};
    RegLogSafra reg = Registro(nsu, &comp);
    EXPECT_EQ(reg.bytes[RLS_ESTADO], 1);
    EXPECT_EQ(Texto(reg, RLS_NSU, 6), nsu);
    EXPECT_EQ(Texto(reg, RLS_CARTAO, 20), "411111******1111");
    EXPECT_EQ(Texto(reg, RLS_EMPRESA, 8), "00000001");
    EXPECT_EQ(Texto(reg, RLS_TERMINAL, 8), "TERM0001");
    // The message carries the date and time the log assigned.
    EXPECT_EQ(pedido.campos.at(12).substr(2, 4), Texto(reg, RLS_DATA, 4));
    EXPECT_EQ(pedido.campos.at(12).substr(6, 6), Texto(reg, RLS_HORA, 6));
    EXPECT_EQ(pedido.campos.at(7).substr(0, 4), Texto(reg, RLS_DATA, 4));
    EXPECT_EQ(Texto(reg, RLS_ANO, 4).substr(2), pedido.campos.at(12).substr(0, 2));
    char ocultos[17] = {};
    ASSERT_EQ(RevelaCartaoRegistro(&reg, &comp, "00000001", ocultos), 0);
    EXPECT_STREQ(ocultos, "111111");
    EXPECT_EQ(g_numTimeouts, 1);
    EXPECT_EQ(std::string(g_tabTimeout[0].nsu), nsu);

    Responde(pedido, "1210", {{37, "RRN000000001"}, {38, "A12345"}, {39, "000"},
                              {123, "LINHA1\\nLINHA2"}, {124, "APROVADA"}});
    reg = Registro(nsu);
    EXPECT_EQ(reg.bytes[RLS_ESTADO], 2);
    EXPECT_EQ(Texto(reg, RLS_DOCUMENTO, 12), "RRN000000001");
    EXPECT_EQ(g_numTimeouts, 0);
  });
  ASSERT_EQ(msgs.size(), 2u);  // the BIN push of the first request, then the answer
  const std::string &r = msgs[1];
  EXPECT_EQ(static_cast<uint8_t>(r[2]), 0);
  EXPECT_EQ(r.substr(4, 8), "TERM0001");
  const std::string nsu = pedido.campos.at(11);
  const std::string mmdd = pedido.campos.at(12).substr(2, 4);
  auto itens = Itens(r);
  std::string tipos;
  for (auto &i : itens) tipos += i.first;
  EXPECT_EQ(tipos, "QDHQZ");  // receipt ('X' "Q018"), display, result block, reference, NSU
  EXPECT_EQ(itens[0].second.substr(0, 3), "018");
  EXPECT_NE(itens[0].second.find("LINHA1@LINHA2"), std::string::npos);
  EXPECT_EQ(itens[1].second, "APROVADA");
  const std::string &h = itens[2].second;
  ASSERT_EQ(h.size(), 85u);
  EXPECT_EQ(h.substr(0, 2), "00");
  EXPECT_EQ(h.substr(2, 4), mmdd);
  EXPECT_EQ(h.substr(6, 6), pedido.campos.at(12).substr(0, 6));
  EXPECT_EQ(h.substr(21, 15), pedido.campos.at(42));
  EXPECT_EQ(h.substr(36, 6), "A12345");
  EXPECT_EQ(h.substr(77, 6), nsu);
  EXPECT_EQ(h.substr(83, 2), "FG");
  EXPECT_EQ(itens[3].second, "011RRN000000001");
  EXPECT_EQ(itens[4].second, mmdd + nsu + "FG");
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Falta cupom"), 0);
}

TEST_F(TransacaoSafra, ResponseCodesGiveTheResultAndTheRecordState) {
  struct Caso {
    const char *codigo;
    uint8_t resultado;
    uint8_t estado;
    bool itemQ;
  };
  const Caso casos[] = {{"005", 5, 4, true}, {"100", 255, 4, true}, {"051", 51, 4, true}};
  std::vector<std::string> nsus;
  std::vector<std::string> msgs = TrataCom(4, [&] {
    int t = 0;
    for (const Caso &c : casos) {
      isoteste::Mensagem pedido = Venda("TERM000" + std::to_string(++t));
      nsus.push_back(pedido.campos.at(11));
      Responde(pedido, "1210", {{37, "RRN000000001"}, {39, c.codigo}});
      EXPECT_EQ(Registro(nsus.back()).bytes[RLS_ESTADO], c.estado) << c.codigo;
    }
  });
  ASSERT_EQ(msgs.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<uint8_t>(msgs[i + 1][2]), casos[i].resultado) << casos[i].codigo;
    auto itens = Itens(msgs[i + 1]);
    ASSERT_FALSE(itens.empty());
    EXPECT_EQ(itens.back().first, 'q');
    EXPECT_EQ(itens.back().second, std::string("0042") + std::string(casos[i].codigo, 2) + std::string(1, '\0') + "00000000");
  }
}

TEST_F(TransacaoSafra, AnswersThatCannotBeHandledAreDropped) {
  Canais canais;
  std::vector<std::string> msgs = TrataCom(2, [&] {
    isoteste::Mensagem pedido = Venda("TERM0001");
    struct Caso {
      std::map<int, std::string> campos;
      std::vector<int> sem;
      const char *traco;
    };
    const Caso casos[] = {
        {{{39, "000"}}, {11}, "Falha busca na tabela timeout"},
        {{{39, "000"}}, {42}, "Falha busca na tabela timeout"},
        {{}, {}, "Falta bit 39"},
        {{{39, "0- "}}, {}, "Bit 39 invalido"},
    };
    for (const Caso &c : casos) Responde(pedido, "1210", c.campos, c.sem);
    EXPECT_EQ(g_numTimeouts, 1);
    // A time-out entry without a log record, and one whose record is another merchant's.
    const std::string estab = pedido.campos.at(42), outro(15, '9');
    const std::string data = pedido.campos.at(12).substr(2, 4);
    ASSERT_TRUE(InsereTimeout("TERM0009", "000999", 60, "00000001", 56, data.c_str(), estab.c_str(),
                              0, nullptr, "", "", nullptr, 0));
    Responde(pedido, "1210", {{11, "000999"}, {39, "000"}});
    ASSERT_TRUE(InsereTimeout("TERM0001", pedido.campos.at(11).c_str(), 60, "00000001", 56,
                              data.c_str(), outro.c_str(), 0, nullptr, "", "", nullptr, 0));
    Responde(pedido, "1210", {{42, outro}, {39, "000"}});
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Falha busca na log"), 2);
    EXPECT_EQ(g_numTimeouts, 3);
    // "0A" passes; without bit 123 the approval is still handled.
    Responde(pedido, "1210", {{39, "0A "}, {124, std::string(60, 'M')}});
    EXPECT_EQ(g_numTimeouts, 2);
  });
  ASSERT_EQ(msgs.size(), 2u);
  auto itens = Itens(msgs[1]);
  ASSERT_GE(itens.size(), 1u);
  EXPECT_EQ(itens[0].first, 'D');
  EXPECT_EQ(itens[0].second, std::string(50, 'M'));
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Bit 39 invalido"), 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Falta bit 39"), 1);
}

TEST_F(TransacaoSafra, DebitSaleIsLoggedAndSent) {
  TrataCom(1, [&] {
    isoteste::Mensagem pedido = Envia(Requisicao(1, 32, "00000001", {"1500", "4111111111111111=25121011234", "", ""}));
    ASSERT_EQ(pedido.mti, "1200");
    EXPECT_EQ(id_, "00" + pedido.campos.at(11));
    EXPECT_EQ(pedido.campos.at(3), "002000");
    RegLogSafra reg = Registro(pedido.campos.at(11));
    EXPECT_EQ(reg.bytes[RLS_ESTADO], 1);
    EXPECT_EQ(reg.bytes[RLS_CODIGO_TRN], 32);
    EXPECT_EQ(Texto(reg, RLS_CARTAO, 20), "411111******1111");
    EXPECT_EQ(g_numTimeouts, 1);
  });
}

TEST_F(TransacaoSafra, ReversalCancellationAndCreditAnswers) {
  std::vector<std::string> msgs = TrataCom(3, [&] {
    // A 1430 closes its record and answers nobody.
    isoteste::Mensagem a = Venda("TERM0001");
    Responde(a, "1430", {{39, "000"}});
    EXPECT_EQ(Registro(a.campos.at(11)).bytes[RLS_ESTADO], 4);
    // A 1110 is handled only while its record awaits the answer.
    isoteste::Mensagem b = Venda("TERM0002");
    RegLogSafra reg = Registro(b.campos.at(11));
    reg.bytes[RLS_ESTADO] = 2;
    ASSERT_EQ(GravaLog("00000001", &reg, nullptr, b.campos.at(11).c_str(), nullptr), 0);
    Responde(b, "1110", {{37, "RRN000000002"}, {39, "000"}});
    EXPECT_EQ(Registro(b.campos.at(11)).bytes[RLS_ESTADO], 2);
    isoteste::Mensagem c = Venda("TERM0003");
    Responde(c, "1110", {{37, "RRN000000003"}, {39, "000"}});
    EXPECT_EQ(Registro(c.campos.at(11)).bytes[RLS_ESTADO], 4);
    // A 1410 carries the cancelled transaction's document.
    isoteste::Mensagem d = Venda("TERM0004");
    reg = Registro(d.campos.at(11));
    GravaCampoRegLog(&reg, RLS_DOC_REFERENCIADO, 12, "000000000777");
    ASSERT_EQ(GravaLog("00000001", &reg, nullptr, d.campos.at(11).c_str(), nullptr), 0);
    Responde(d, "1410", {{37, "RRN000000004"}, {39, "000"}});
  });
  ASSERT_EQ(msgs.size(), 3u);  // the BIN push, the 1110 of TERM0003, the 1410
  EXPECT_EQ(msgs[1].substr(4, 8), "TERM0003");
  EXPECT_EQ(msgs[2].substr(4, 8), "TERM0004");
  std::string tipos, q022;
  for (auto &i : Itens(msgs[2])) {
    tipos += i.first;
    if (i.first == 'Q' && i.second.compare(0, 3, "022") == 0) q022 = i.second;
  }
  EXPECT_EQ(tipos, "HQQZ");
  EXPECT_EQ(q022, "022000000000777");
}

TEST_F(TransacaoSafra, FullTimeoutTableIsAnsweredUnavailable) {
  for (int i = 0; i < SAFRA_MAX_TIMEOUTS - 1; ++i)
    ASSERT_TRUE(InsereTimeout("OUTRO001", "000001", 60, "00000009", 56, "0101", "9", 0, nullptr,
                              "", "", nullptr, 0));
  std::vector<std::string> msgs = TrataCom(2, [&] {
    isoteste::Mensagem a = Venda("TERM0001");  // the 1999th entry
    // The 2000th: refused, its record closed as not sent, and no frame.
    Despacha(Requisicao(1, 56, "00000001", {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}, "TERM0002"));
    EXPECT_EQ(g_numTimeouts, SAFRA_MAX_TIMEOUTS);
    char nsu[16];
    snprintf(nsu, sizeof nsu, "%06d", atoi(a.campos.at(11).c_str()) + 1);
    EXPECT_EQ(Registro(nsu).bytes[RLS_ESTADO], 5);
    std::string nada;
    EXPECT_NE(canal_test::Le(tx_, &nada), 0);  // nothing queued for the driver
  });
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(msgs[1][2]), 131);
  EXPECT_EQ(msgs[1].substr(30), Item('D', "Servico indisp.") + Item('H', "S0" + std::string(83, '0')) + ItemQ("S0"));
}

// ---- Sales handled in one batch ----------------------------------------------------------------

class LoteSafra : public TransacaoSafra {
 protected:
  static std::string VendaDe(const std::string &terminal) {
    return Requisicao(1, 56, "00000001", {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}, terminal);
  }
  // The ids of the frames the driver side got, in order.
  std::vector<std::string> Frames(size_t n) {
    std::vector<std::string> f;
    for (size_t i = 0; i < n; ++i) {
      std::string frame = canal_test::LeMensagem(tx_);
      isoteste::Mensagem m;
      std::string erro;
      if (frame.size() <= 15 || !isoteste::Decodifica(isoteste::FormatoSafra(), frame.substr(15), &m, &erro)) {
        ADD_FAILURE() << "frame " << i << " " << erro;
        break;
      }
      f.push_back(frame.substr(1, 8));
    }
    return f;
  }
  // The host sends as the module makes them, each with the commits to disk seen before it.
  link_safra_teste::EnviosVigiados vigia_;
};

TEST_F(LoteSafra, WaitingSalesShareOneCommitAndLeaveOnceOnDiskInTheirOrder) {
  const std::vector<std::string> terminais = {"TERM0001", "TERM0002", "TERM0003", "TERM0004"};
  TrataCom(1, [&] {
    Venda("TERM0000");  // the day's files exist from here on
    vigia_.envios.clear();
    SincronizacoesLog::Zera();
    ASSERT_EQ(AbreLoteEnvioSafra(), 1);
    for (const std::string &t : terminais) Despacha(VendaDe(t));
    // Written and entered, nothing committed nor sent yet.
    EXPECT_EQ(g_numTimeouts, 1 + terminais.size());
    EXPECT_EQ(SincronizacoesLog::Total(), 0u);
    EXPECT_TRUE(vigia_.envios.empty());
    FechaLoteEnvioSafra();
  });
  // One commit of the complement file and one of the main file for the four records, before
  // the first message left.
  EXPECT_EQ(SincronizacoesLog::Total(), 2u);
  ASSERT_EQ(vigia_.envios.size(), terminais.size());
  for (const auto &e : vigia_.envios) EXPECT_EQ(e.syncs, 2u) << e.id;
  const auto frames = Frames(terminais.size());
  ASSERT_EQ(frames.size(), terminais.size());
  for (size_t i = 0; i < terminais.size(); ++i) {
    EXPECT_EQ(frames[i], vigia_.envios[i].id);
    RegLogSafra reg = Registro(frames[i].substr(2));
    EXPECT_EQ(Texto(reg, RLS_TERMINAL, 8), terminais[i]);
    EXPECT_EQ(reg.bytes[RLS_ESTADO], 1);
    if (i > 0) {
      EXPECT_LT(frames[i - 1], frames[i]);
    }
  }
}

// A failed commit fails exactly the sales it covered: none of them is sent, each PDV is answered
// unavailable and its time-out entry goes; the next batch is sent.
TEST_F(LoteSafra, FailedCommitFailsTheSalesItCoveredAndSendsNone) {
  std::vector<std::string> msgs = TrataCom(3, [&] {
    Venda("TERM0000");
    vigia_.envios.clear();
    ASSERT_EQ(AbreLoteEnvioSafra(), 1);
    Despacha(VendaDe("TERM0001"));
    Despacha(VendaDe("TERM0002"));
    SincronizacoesLog::FalhaNa(2);  // the main file's commit
    FechaLoteEnvioSafra();
    SincronizacoesLog::Zera();
    EXPECT_TRUE(vigia_.envios.empty());
    EXPECT_EQ(g_numTimeouts, 1);
    EXPECT_EQ(QuantidadeMsgTx(rede_), 0);

    ASSERT_EQ(AbreLoteEnvioSafra(), 1);
    Despacha(VendaDe("TERM0003"));
    FechaLoteEnvioSafra();
    EXPECT_EQ(vigia_.envios.size(), 1u);
    EXPECT_EQ(g_numTimeouts, 2);
  });
  ASSERT_EQ(msgs.size(), 3u);  // the BIN push of the first request, then the two refusals
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(static_cast<uint8_t>(msgs[i][2]), 131);
    EXPECT_EQ(msgs[i].substr(4, 8), i == 1 ? "TERM0001" : "TERM0002");
    EXPECT_EQ(msgs[i].substr(30), Item('D', "Servico indisp.") + Item('H', "S0" + std::string(83, '0')) + ItemQ("S0"));
  }
  const auto frames = Frames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Texto(Registro(frames[0].substr(2)), RLS_TERMINAL, 8), "TERM0003");
}

// The answers handled in one batch rewrite their records at once and share one commit; every
// PDV still gets its reply, in the answers' order.
TEST_F(LoteSafra, AnswersOfABatchShareOneCommitAndAreAllReplied) {
  const std::vector<std::string> terminais = {"TERM0001", "TERM0002", "TERM0003"};
  std::vector<isoteste::Mensagem> pedidos;
  std::vector<std::string> msgs = TrataCom(1 + static_cast<int>(terminais.size()), [&] {
    for (const std::string &t : terminais) pedidos.push_back(Venda(t));
    SincronizacoesLog::Zera();
    ASSERT_EQ(AbreLoteRespostasSafra(), 1);
    for (const isoteste::Mensagem &p : pedidos) {
      Responde(p, "1210", {{37, "RRN000000001"}, {38, "A12345"}, {39, "000"}, {124, "APROVADA"}});
      // Rewritten and readable, not yet committed.
      EXPECT_EQ(Registro(p.campos.at(11)).bytes[RLS_ESTADO], 2);
    }
    EXPECT_EQ(SincronizacoesLog::Total(), 0u);
    FechaLoteRespostasSafra();
    // One commit of the main file for the three records: the answers leave their complements
    // as they were, so that file has nothing to commit.
    EXPECT_EQ(SincronizacoesLog::Total(), 1u);
    EXPECT_EQ(g_numTimeouts, 0);
  });
  ASSERT_EQ(msgs.size(), 1 + terminais.size());  // the BIN push, then the three replies
  for (size_t i = 0; i < terminais.size(); ++i) {
    const std::string &r = msgs[1 + i];
    EXPECT_EQ(static_cast<uint8_t>(r[2]), 0);
    EXPECT_EQ(r.substr(4, 8), terminais[i]);
  }
}

// A transaction request and the word on a transaction (128, 129, 134, 135) join a batch; any
// other is handled after the batch's sends (an undo answers the PDV from a search of its own).
TEST(LoteSafraRequisicao, OnlyTransactionsAndTheirConfirmationsJoinABatch) {
  const struct {
    uint8_t tipo;
    uint8_t codigo;
    int transacao;
  } casos[] = {{1, 56, 1},   {1, 21, 1},   {1, 1, 0},    {1, 2, 0},    {1, 3, 0},
               {1, 4, 0},    {2, 56, 0},   {128, 56, 1}, {129, 56, 1}, {134, 56, 1},
               {135, 56, 1}, {130, 56, 0}, {131, 56, 0}, {0, 56, 0}};
  for (const auto &c : casos) {
    const std::string r = Requisicao(c.tipo, c.codigo, "00000001", {"x"});
    EXPECT_EQ(RequisicaoTransacaoSafra(reinterpret_cast<const uint8_t *>(r.data()),
                                       static_cast<uint16_t>(r.size())),
              c.transacao)
        << int(c.tipo) << "/" << int(c.codigo);
  }
  const std::string r = Requisicao(1, 56, "00000001", {"x"});
  EXPECT_EQ(RequisicaoTransacaoSafra(reinterpret_cast<const uint8_t *>(r.data()), PDV_TAM_HEADER - 1), 0);
}

TEST_F(TransacaoSafra, ChipSaleAnswerCarriesTheChipItem) {
  const std::string pan = "4111111111111111";
  const std::string chip = "DPCHIP:01030" "5A08" + pan + "9F36020012;04003000";
  std::string tipos, itemR;
  std::vector<std::string> msgs = TrataCom(2, [&] {
    isoteste::Mensagem pedido =
        Envia(Requisicao(1, 56, "00000001", {"1", "1", pan + "=25122011234", "1500", "1", "", "", "", "", chip}));
    ASSERT_EQ(pedido.mti, "1200");
    EXPECT_EQ(Texto(Registro(pedido.campos.at(11)), RLS_MODO_ENTRADA, 2), "05");  // chip read
    // The issuer data of tag FF21 of bit 55 goes to the PDV.
    Responde(pedido, "1210", {{37, "RRN000000001"}, {39, "000"}, {123, "CUPOM"},
                              {55, "FF210A" "910401020304" "8A023030" "9F3602FFFF"}});
  });
  ASSERT_EQ(msgs.size(), 2u);
  for (auto &i : Itens(msgs[1])) {
    tipos += i.first;
    if (i.first == 'R') itemR = i.second;
  }
  EXPECT_EQ(tipos, "QHQZR");
  EXPECT_EQ(itemR, "110000" "020" "910401020304" "8A023030" "000000");
}

TEST_F(TransacaoSafra, NoCardDigitsInTheAuditOrTheOperatorMessages) {
  basico_test::MakeDir(raiz_ / "audit");
  ASSERT_NE(QD_InifileWriteString("Geral", "DiretorioAudit", (raiz_ / "audit").c_str(),
                                  "/morvo/./config/audit.ini"),
            0);
  DefineNumeroModulo(REDE_SAFRA);
  FechaAudit();
  Canais canais;
  TrataCom(2, [&] {
    Despacha(Requisicao(1, 56, "00000001",
                        {"1", "1", "4111111111111111=25121011234", "1500", "1", "", "", "", "",
                         "TRILHA1:B4111111111111111^SILVA/JOAO^25121011234"}));
    std::string frame = canal_test::LeMensagem(tx_);
    isoteste::Mensagem pedido;
    std::string erro;
    ASSERT_TRUE(isoteste::Decodifica(isoteste::FormatoSafra(), frame.substr(15), &pedido, &erro)) << erro;
    Responde(pedido, "1210", {{2, "4111111111111111"}, {37, "RRN000000001"}, {39, "000"}});
    std::string eco = "9999" "12345" "4111111111111111" "0000";
    std::vector<char> desconhecida(eco.begin(), eco.end());
    desconhecida.insert(desconhecida.begin(), {'1', '2', '3', '4'});
    trata_msg_host(desconhecida.data(), static_cast<uint32_t>(desconhecida.size()));
  });
  FechaAudit();
  int registros = 0, desconhecida = 0;
  for (uint8_t tipo = 0; tipo < 255; ++tipo)
    for (const std::string &r : RegistrosDoTipo(raiz_ / "audit", tipo)) {
      ++registros;
      EXPECT_EQ(r.find("111111"), std::string::npos) << int(tipo) << ": " << r;
      desconhecida += r.find("123499" + std::string(23, '*') + "0000") != std::string::npos;
    }
  EXPECT_GT(registros, 3);
  EXPECT_GE(desconhecida, 1);  // the unknown answer is in the audit, its digit run masked
  EXPECT_EQ(canais.Conta(TRACE_ESCREVEMENSAGEM, "111111"), 0);
}

TEST_F(TransacaoComHost, HostAnswersOverTheDriverLink) {
  ASSERT_TRUE(host_.Inicia(raiz_ / "host", rede_, {"aprova", "nega 005", "responde 1210 39=000 37=RRN000000009 -123"}));
  std::vector<std::string> nsus;
  std::vector<std::string> msgs = TrataCom(4, [&] {
    for (const char *terminal : {"TERM0001", "TERM0002", "TERM0003"}) {
      Despacha(Requisicao(1, 56, "00000001", {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""},
                          terminal));
      ASSERT_TRUE(host_safra_teste::TrataProximaResposta(rede_));
    }
    std::vector<host_safra_teste::Pedido> pedidos = host_.Recebidos(3);
    ASSERT_EQ(pedidos.size(), 3u);
    for (const auto &p : pedidos) {
      ASSERT_EQ(p.msg.mti, "1200");
      EXPECT_EQ(p.id, "00" + p.msg.campos.at(11));
      nsus.push_back(p.msg.campos.at(11));
    }
    EXPECT_EQ(Registro(nsus[0]).bytes[RLS_ESTADO], 2);
    EXPECT_EQ(Registro(nsus[1]).bytes[RLS_ESTADO], 4);
    EXPECT_EQ(Texto(Registro(nsus[2]), RLS_DOCUMENTO, 12), "RRN000000009");
    EXPECT_EQ(g_numTimeouts, 0);
  });
  ASSERT_EQ(msgs.size(), 4u);  // the BIN push, then one answer a sale
  EXPECT_EQ(msgs[1][2], 0);
  EXPECT_EQ(msgs[2][2], 5);
  EXPECT_EQ(msgs[3][2], 0);
  // The answers went to the sales' terminals, each with its own NSU.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(msgs[i + 1].substr(4, 8), "TERM000" + std::to_string(i + 1));
    if (i != 1) {
      EXPECT_EQ(Itens(msgs[i + 1]).back().second.substr(4, 6), nsus[i]);
    }
  }
}

// The card-capture answer (code 21) from the company's BIN groups.
class CapturaCartao : public TrataPdv {
 protected:
  void SetUp() override {
    TrataPdv::SetUp();
    raiz_.Empresa("00000001");
    raiz_.Produtos({"00020002"});
    raiz_.Parametros("00000001",
                     {Grupo("1000", "411111000", "411111999",
                            {{33, "1"}, {35, "1"}, {40, "1"}, {42, "0"}, {43, "1"}, {45, "0"}, {46, "1"},
                             {47, "0"}, {48, "1"}, {50, "7"}, {51, "0"}, {52, "1"}, {53, "06"}, {55, "12"}, {57, "01"}}),
                      Grupo("1000", "422222000", "422222999",
                            {{33, "0"}, {35, "0"}, {40, "0"}, {42, "1"}, {43, "0"}, {45, "1"}, {46, "0"},
                             {47, "1"}, {48, "0"}, {51, "1"}, {52, "0"}, {53, "12"}, {55, "06"}, {57, "00"}}),
                      Grupo("2000", "522222000", "522222999",
                            {{36, "1"}, {40, "1"}, {48, "1"}, {50, "3"}, {52, "1"}, {57, "00"}})});
    InicializaProdutoMorvo(296);
  }
  static std::string Grupo(const char *tabela, const char *inferior, const char *superior,
                           const std::map<int, std::string> &posicoes) {
    std::string r = Range(tabela, "00020002", inferior, superior);
    r.resize(89, ' ');
    for (const auto &p : posicoes) r.replace(p.first, p.second.size(), p.second);
    return r;
  }
  // A code-21 request: card kind, card data, then with `chip` the EMV fields (two unused, AID,
  // one unused, chip mode, fallback indicator); `nomeados` follow.
  static std::string Captura(const std::string &terminal, const std::string &tipo, const std::string &cartao,
                             const std::vector<std::string> &chip = {},
                             const std::vector<std::string> &nomeados = {}, uint16_t versao = 0x0300) {
    std::vector<std::string> campos = {tipo, cartao};
    if (!chip.empty()) campos.insert(campos.end(), {"", "", chip[0], "", chip[1], chip[2]});
    campos.insert(campos.end(), nomeados.begin(), nomeados.end());
    return Requisicao(1, 21, "00000001", campos, terminal, versao);
  }
  // The answers to the PDV, without the BIN push of the company's first request; `depois` runs
  // after each request is handled.
  std::vector<std::string> Respostas(int n, const std::vector<std::string> &requisicoes,
                                     const std::function<void(size_t)> &depois = nullptr) {
    std::vector<std::string> msgs;
    auto todas = TrataCom(n + 1, [&] {
      for (size_t i = 0; i < requisicoes.size(); ++i) {
        Despacha(requisicoes[i]);
        if (depois) depois(i);
      }
    });
    for (const std::string &m : todas)
      if (static_cast<uint8_t>(m[3]) != 254) msgs.push_back(m);
    return msgs;
  }
  const char *Registro(const char *bin) {
    int indice = -1;
    EXPECT_EQ(ProcuraEmpresa("00000001", &indice), EMPRESA_PRONTA);
    g_empresaAtual = &g_tabEmpresas[indice];
    return ProcuraGrupoBin(bin, bin[0] == '5' ? "2000" : "1000");
  }
};

TEST_F(CapturaCartao, CaptureBlocksFlagsAndOptionsForCreditAndDebit) {
  const std::string z20(20, '0');
  using Itens_ = std::vector<std::pair<char, std::string>>;
  struct Caso {
    std::string requisicao;
    Itens_ itens;
    char estadoPin, estadoChip;  // positions 88 and 60 of the group afterwards
  };
  const std::string credito1 = "4111111111111111=25121011234", credito2 = "4111111111111111=25122061234";
  const std::string debito = "5222222222222222=25122011234";
  const Caso casos[] = {
      // Credit, stripe, no PIN by service code: the group's columns copied.
      {Captura("TERM0001", "0", credito1),
       {{'1', "0296" "00001" "7" "1111" "0" "0" "01" "12" + z20 + "1" "0" "0"},
        {'2', "10100110110"},
        {'Q', "023103320"},
        {'5', "DPCHIP:1;CAPTPPRE:1;FLAGCHIP:1;FALL:1;ECHO:07"},
        {'Q', "04401"},
        {'Q', "031028SERV2_CRED:11000110110;<#>029SERV2_CRED:11000110110;"}},
       '0', '0'},
      // Kind 7 is credit; service code "206": PIN and chip flags; "TRN:2" ends the options.
      {Captura("TERM0002", "7", credito2, {}, {"TRN:2"}),
       {{'1', "0296" "00001" "7" "1111" "1" "0" "01" "12" + z20 + "1" "0" "1"},
        {'2', "10100110110"},
        {'Q', "023103320"},
        {'5', "DPCHIP:1;CAPTPPRE:1;FLAGCHIP:1;FALL:1;ECHO:07;XVENC:1"},
        {'Q', "04401"},
        {'Q', "031028SERV2_CRED:11000110110;<#>029SERV2_CRED:11000110110;"}},
       '1', '0'},
      // Typed: no PIN, the typed security-code column, instalments the larger of 53 and 55.
      {Captura("TERM0003", "7", "4222222222222222"),
       {{'1', "0296" "00002" "0" "0000" "0" "0" "01" "12" + z20 + "1" "0" "0"},
        {'2', "01000100000"},
        {'Q', "023103320"},
        {'5', "DPCHIP:1;FLAGCHIP:1;FALL:1;ECHO:07"},
        {'Q', "031028SERV2_CRED:11000100000;<#>029SERV2_CRED:11000100000;"}},
       '0', '0'},
      // Debit by chip: no security code, chip flag, the chip state set, the reading item.
      {Captura("TERM0004", "1", debito, {"A0000000031010", "3", "0"}, {"EMV:1"}),
       {{'1', "0296" "20001" "0" "0000" "1" "0" "00" "00" + z20 + "0" "0" "1"},
        {'2', "1000000010"},
        {'R', ""},
        {'Q', "023103320"},
        {'5', "DPCHIP:1;FLAGCHIP:1;FALL:1;ECHO:08"},
        {'Q', "08601"}},
       '1', '1'},
      // Kind 20 is debit; a fallback the group allows: no chip flag although the service code
      // starts with '2'.
      {Captura("TERM0005", "20", debito, {"", "0", "1"}, {"EMV:1", "TRN:2"}),
       {{'1', "0296" "20001" "3" "2222" "1" "0" "00" "00" + z20 + "1" "0" "0"},
        {'2', "1000000010"},
        {'Q', "023103320"},
        {'5', "DPCHIP:1;FLAGCHIP:1;FALL:1;ECHO:08;XVENC:1"},
        {'Q', "08601"}},
       '1', '0'},
  };
  std::vector<std::string> requisicoes;
  for (const Caso &c : casos) requisicoes.push_back(c.requisicao);
  std::vector<std::string> msgs = Respostas(static_cast<int>(std::size(casos)), requisicoes, [&](size_t i) {
    const std::string &r = casos[i].requisicao;
    const char *grupo = Registro(r.substr(r.find('\0', 30) + 1, 9).c_str());
    ASSERT_NE(grupo, nullptr);
    EXPECT_EQ(grupo[88], casos[i].estadoPin) << i;
    EXPECT_EQ(grupo[60], casos[i].estadoChip) << i;
    g_empresaAtual = nullptr;
  });
  ASSERT_EQ(msgs.size(), std::size(casos));
  for (size_t k = 0; k < msgs.size(); ++k) {
    const Caso &c = casos[k];
    const std::string &m = msgs[k];
    EXPECT_EQ(m[2], 0);
    EXPECT_EQ(m.substr(0, 2), c.requisicao.substr(0, 2));
    EXPECT_EQ(m.substr(3, 27 - 3), c.requisicao.substr(3, 27 - 3));
    auto itens = Itens(m);
    ASSERT_EQ(itens.size(), c.itens.size()) << k;
    for (size_t i = 0; i < itens.size(); ++i) {
      EXPECT_EQ(itens[i].first, c.itens[i].first) << k << " " << i;
      if (c.itens[i].first == 'R') {
        EXPECT_EQ(itens[i].second.substr(0, 6), "R21000") << k;
        // Sent in the long item form.
        const size_t r = m.find("RR21000");
        ASSERT_NE(r, std::string::npos) << k;
        EXPECT_EQ(m.substr(r - 4, 2), "\x01X") << k;
      } else {
        EXPECT_EQ(itens[i].second, c.itens[i].second) << k << " " << i;
      }
    }
  }
}

TEST_F(CapturaCartao, ChipStateOfTheGroupWaivesTheSecurityCodeOfChipSales) {
  const std::string debito = "5222222222222222=25122011234";
  std::vector<int> exige;
  auto ExigeChip = [&] {
    EXPECT_NE(Registro(debito.c_str()), nullptr);
    g_dadosTrnSafra.chip = 1;
    exige.push_back(ExigeCodigoSeguranca(debito.c_str(), "2000", '1'));
    g_dadosTrnSafra.chip = 0;
    exige.push_back(ExigeCodigoSeguranca(debito.c_str(), "2000", '1'));
    g_empresaAtual = nullptr;
  };
  Respostas(2, {Captura("TERM0001", "1", debito), Captura("TERM0001", "1", debito, {"A0000000031010", "3", "0"}, {"EMV:1"})},
            [&](size_t) { ExigeChip(); });
  // After a stripe capture both need the code; after a chip capture the chip sale does not.
  EXPECT_EQ(exige, (std::vector<int>{1, 1, 0, 1}));
}

TEST_F(CapturaCartao, RefusalsAndTheKindWithoutAnswer) {
  struct Caso {
    std::string requisicao;
    const char *texto;  // null: answered with result 0
  };
  const std::string credito = "4111111111111111=25121011234";
  const Caso casos[] = {
      {Captura("TERM0001", "0", credito, {"", "3", "0"}, {"EMV:1"}), "AID chip ausente"},
      {Captura("TERM0002", "0", credito, {}, {}, 0x0200), "pHeaderRx->versao != 0x300"},
      {Captura("TERM0003", "0", credito, {"", "3", "0"}, {"EMV:1"}, 0x0200), "AID chip ausente"},
      {Captura("TERM0004", "0", "4999999999999999"), "Bin nao encontrado"},
      {Captura("TERM0005", "1", "4111111111111111"), "Bin nao encontrado"},
      {Captura("TERM0006", "0", "4222222222222222=2512", {"", "0", "2"}, {"EMV:1"}), "Fallback nao permitido"},
      {Captura("TERM0007", "0", "4222222222222222=2512", {"", "0", "0"}, {"EMV:1", "FALLDIG:1"}), nullptr},
      {Captura("TERM0008", "0", credito, {"", "0", "0"}, {"EMV:1", "FALLDIG:1"}), "Fallback nao permitido"},
      {Captura("TERM0009", "0", credito, {"", "0", "1"}, {"EMV:1"}), nullptr},
  };
  std::vector<std::string> requisicoes;
  for (const Caso &c : casos) requisicoes.push_back(c.requisicao);
  // Kind 2 gets no answer at all.
  requisicoes.insert(requisicoes.begin() + 4, Captura("TERM9999", "2", credito));
  std::vector<std::string> msgs = Respostas(static_cast<int>(std::size(casos)), requisicoes);
  ASSERT_EQ(msgs.size(), std::size(casos));
  for (size_t i = 0; i < msgs.size(); ++i) {
    const Caso &c = casos[i];
    EXPECT_EQ(msgs[i].substr(4, 8), c.requisicao.substr(4, 8));
    if (c.texto == nullptr) {
      EXPECT_EQ(msgs[i][2], 0) << i;
      continue;
    }
    EXPECT_EQ(static_cast<uint8_t>(msgs[i][2]), 255) << i;
    EXPECT_EQ(msgs[i].substr(30), Item('D', c.texto) + Item('H', "S4" + std::string(83, '0')) + ItemQ("S4")) << i;
  }
  // The card data of the request context was wiped.
  EXPECT_EQ(g_dadosTrnSafra.cartao[0], '\0');
}

TEST_F(TransacaoComHost, ScriptLinesByMtiAndAddedWhileRunning) {
  ASSERT_TRUE(host_.Inicia(raiz_ / "host", rede_, {"para 1420 aprova", "silencio"}));
  const std::string venda1 = Requisicao(1, 56, "00000001", {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}, "TERM0001");
  const std::string venda2 = Requisicao(1, 56, "00000001", {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}, "TERM0002");
  std::vector<std::string> msgs = TrataCom(2, [&] {
    // The line kept for a 1420 is passed over; the silent one takes the sale.
    Despacha(venda1);
    EXPECT_FALSE(host_safra_teste::TrataProximaResposta(rede_, 300));
    ASSERT_TRUE(host_.Acrescenta({"para 1200 nega 051"}));
    Despacha(venda2);
    EXPECT_TRUE(host_safra_teste::TrataProximaResposta(rede_));
    EXPECT_EQ(host_.Recebidos(2).size(), 2u);
    EXPECT_EQ(host_.Enviados(1).size(), 1u);
  });
  ASSERT_EQ(msgs.size(), 2u);  // the BIN push, then the second sale's answer only
  EXPECT_EQ(msgs[1].substr(4, 8), "TERM0002");
  EXPECT_EQ(msgs[1][2], 51);
}

TEST_F(TransacaoComHost, FailedLogInsertIsAnsweredUnavailable) {
  ASSERT_TRUE(host_.Inicia(raiz_ / "host", rede_, {"aprova"}));
  // A directory where the day's log file would be: the insert can neither open nor create it.
  time_t agora = time(nullptr);
  struct tm hoje;
  localtime_r(&agora, &hoje);
  char nome[32];
  strftime(nome, sizeof nome, "log/LOG_%m%d.dat", &hoje);
  MakeDirs(raiz_.root.path(), nome);
  std::vector<std::string> msgs = TrataCom(2, [&] {
    Despacha(Requisicao(1, 56, "00000001", {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}, "TERM0001"));
    EXPECT_EQ(g_numTimeouts, 0);
    EXPECT_EQ(QuantidadeMsgTx(rede_), 0);
    // Nothing reaches the driver side within half a second.
    EXPECT_TRUE(host_.Recebidos(1, 500).empty());
  });
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(msgs[1][2]), 131);
  EXPECT_EQ(msgs[1].substr(30), Item('D', "Servico indisp.") + Item('H', "S0" + std::string(83, '0')) + ItemQ("S0"));
}

}  // namespace
