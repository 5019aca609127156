// Sales, cancellations, status queries, table loads and failed exchanges of a terminal, run
// through TrataTrnPdv against the fake Stone host, the replies read by the PDV interface
// manager's stand-in.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "transacoes_teste.h"

using namespace stone;

namespace {

using namespace transacoes_teste;

class TransacoesTest : public TransacoesBase {
 protected:
  void SetUp() override {
    TransacoesBase::SetUp();
    AbreEmpresa();
  }
  // The PDV's confirmation of the record.
  static void Confirma(const RegistroLogStone &r) {
    Executa(stone_teste::Requisicao({std::string(r.data, 4) + std::string(r.nsu, 6)}, 1, 128),
            TrataConfirmacaoPdv);
  }
  // "DDMM" of the record's "MMDD".
  static std::string Ddmm(const RegistroLogStone &r) {
    return std::string(r.data + 2, 2) + std::string(r.data, 2);
  }
  std::string UltimoCorpo(const std::string &caminho) const {
    std::string corpo;
    for (const auto &p : Pedidos())
      if (p.caminho == caminho) corpo = p.corpo;
    return corpo;
  }
  // An approved swiped credit sale of the amount: its record.
  RegistroLogStone Venda(const std::string &valor = "10000") {
    const Resposta r = Uma(Credito("1", "1", kTrilhaCredito, valor, "1"));
    EXPECT_EQ(0, r.Resultado());
    return UltimoRegistro();
  }
};

const std::vector<std::string> kAprovacao = {"D", "H", "Q043", "Q029", "Q050", "Q018", "Z"};
const std::string kChip = "DPCHIP:01020" "5A084111111111111111";

TEST_F(TransacoesTest, ApprovedSalesByEntryModeAndInstallments) {
  struct Caso {
    std::string req;
    char tipo;
    std::string elemento;
    bool chip;
    const char *mascarado;
  };
  const Caso casos[] = {
      {Credito("1", "1", kTrilhaCredito, "10000", "1"), '0', "<InstlmtTp>NONE<", false, "411111******1111"},
      {Credito("2", "3", kCartaoCredito, "000000000010123", "3"), '9', "<InstlmtTp>ISSR<", false, "411111******1111"},
      {Credito("1", "2", kTrilhaCredito, "10000", "2"), '0', "<InstlmtTp>MCHT<", false, "411111******1111"},
      {Debito(kTrilhaDebito, "5000"), ' ', "<AcctTp>CHCK<", false, "550000******0004"},
      {Credito("1", "1", kTrilhaCredito, "20000", "1", kChip), '0', "<InstlmtTp>NONE<", true, "411111******1111"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.elemento);
    const Resposta r = Uma(c.req);
    EXPECT_EQ(0, r.Resultado());
    std::vector<std::string> esperados = kAprovacao;
    if (c.chip) esperados.push_back("X");
    EXPECT_EQ(esperados, r.Rotulos());
    const RegistroLogStone reg = UltimoRegistro();
    EXPECT_EQ(ESTADO_LOG_APROVADA, reg.estado);
    EXPECT_EQ(c.tipo, static_cast<char>(reg.tipo[0]));
    EXPECT_STREQ(c.mascarado, reg.cartao);
    EXPECT_NE(std::string::npos, UltimoCorpo("/Authorize").find(c.elemento));
    EXPECT_EQ("043" + std::string(reg.referenciaHost), r.Dado('Q', "043"));
    EXPECT_EQ("0291322:" + std::string(reg.nsu) + ";", r.Dado('Q', "029"));
    // The receipts were stored for reprint under the host reference.
    EXPECT_EQ(1, AtivaLinhaReimpressao(reg.referenciaHost, std::string(reg.data, 4).c_str(),
                                       "00000001"));
  }
  // The amount lost its leading zeros.
  EXPECT_NE(std::string::npos, UltimoCorpo("/Authorize").find("20000"));

  // No file of the module under the root holds a test card in clear (the fake host's own
  // request log aside), nor does any audit record.
  std::vector<std::string> pendentes = {Raiz("")};
  std::vector<std::string> arquivos;
  while (!pendentes.empty()) {
    const std::string d = pendentes.back();
    pendentes.pop_back();
    for (const std::string &nome : basico_test::List(d)) {
      const std::string caminho = d + "/" + nome;
      if (caminho.find("/host") != std::string::npos) continue;
      struct stat st;
      if (stat(caminho.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        pendentes.push_back(caminho);
      else if (S_ISREG(st.st_mode))
        arquivos.push_back(caminho);
    }
  }
  EXPECT_FALSE(arquivos.empty());
  for (const std::string &a : arquivos) {
    const std::string conteudo = morvo_test::ReadFile(a);
    EXPECT_EQ(std::string::npos, conteudo.find(kCartaoCredito)) << a;
    EXPECT_EQ(std::string::npos, conteudo.find("5500000000000004")) << a;
  }
  for (const std::string &t : empresa_teste::Audit()) {
    EXPECT_EQ(std::string::npos, t.find(kCartaoCredito)) << t;
    EXPECT_EQ(std::string::npos, t.find("5500000000000004")) << t;
  }
}

TEST_F(TransacoesTest, DeclinedSale) {
  const Resposta r = Uma(Credito("1", "1", kTrilhaCredito, "10017", "1"));
  EXPECT_EQ(55, r.Resultado());
  EXPECT_EQ((std::vector<std::string>{"D", "H", "Q043", "Q029", "Q050"}), r.Rotulos());
  EXPECT_EQ(ESTADO_LOG_FINALIZADA, UltimoRegistro().estado);
}

TEST_F(TransacoesTest, RefusalsAreAnsweredBeforeAnythingIsLogged) {
  const std::string antes(UltimoRegistro().nsu);
  struct Caso {
    std::string req;
    const char *texto;
    const char *codigo;
  };
  const Caso casos[] = {
      {Credito("1", "5", kTrilhaCredito, "10000", "1"), "Tipo parc. inval", "S4"},
      {Credito("2", "1", kTrilhaCredito, "10000", "1"), "Modo Entrada invalido", "S4"},
      {Credito("1", "1", kTrilhaCredito, "10000", "100"), "Dados Invalidos", "S4"},
      {Credito("1", "1", kTrilhaCredito, "0000", "1"), "Valor invalido", "S4"},
      {Credito("1", "1", "6011000000000004=25121011234", "10000", "1"), "Cartao Invalido", "S4"},
      {Credito("1", "1", kTrilhaCredito, "10000", "1", "DPCHIP:01020" "5A084222222222222222"),
       "Erro Cartao Chip", "S7"},
      {Cancelamento(54, kTrilhaCredito, "10000", "12AB56", "0101"), "Documento invalido", "S4"},
      {Requisicao(240, {"7"}), "SubTrn. Desconhecida", "S4"},
      {Requisicao(240, {"x7"}), "Falha ao definir subtrn", "S4"},
      {Requisicao(99, {"1"}), "Trn. Desconhecida", "S4"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.texto);
    const Resposta r = Uma(c.req);
    EXPECT_EQ(255, r.Resultado());
    EXPECT_EQ(c.texto, r.Dado('D'));
    EXPECT_EQ(c.codigo, r.Dado('H').substr(0, 2));
  }
  EXPECT_EQ(antes, std::string(UltimoRegistro().nsu));
  EXPECT_EQ(0, Chamadas("/Authorize"));
}

TEST_F(TransacoesTest, CancellationsOfASwipedSale) {
  RegistroLogStone venda = Venda();
  const std::string nsu(venda.nsu), data = Ddmm(venda);

  Resposta r = Uma(Cancelamento(54, kTrilhaCredito, "10000", nsu, data));
  EXPECT_EQ(0, r.Resultado());
  EXPECT_EQ((std::vector<std::string>{"D", "H", "Q043", "Q049", "Q050", "Q018", "Z"}),
            r.Rotulos());
  EXPECT_EQ("049" + std::string(venda.referenciaHost), r.Dado('Q', "049"));
  RegistroLogStone cancelamento = UltimoRegistro();
  EXPECT_EQ(ESTADO_LOG_APROVADA, cancelamento.estado);
  EXPECT_EQ('6', static_cast<char>(cancelamento.tipo[0]));
  EXPECT_EQ(nsu, std::string(cancelamento.nsuOriginal));
  EXPECT_NE(std::string::npos, UltimoCorpo("/Cancellation").find(venda.referenciaHost));
  Confirma(cancelamento);
  EXPECT_EQ(ESTADO_LOG_CANCELADA_TOTAL, Le(nsu).estado);

  // A partial cancellation of another sale.
  const RegistroLogStone outra = Venda();
  r = Uma(Cancelamento(54, kTrilhaCredito, "5000", outra.nsu, Ddmm(outra)));
  EXPECT_EQ(0, r.Resultado());
  const RegistroLogStone parcial = UltimoRegistro();
  EXPECT_EQ(ESTADO_LOG_APROVADA, parcial.estado);
  Confirma(parcial);
  EXPECT_EQ(ESTADO_LOG_CANCELADA_PARCIAL, Le(outra.nsu).estado);

  const int cancelamentos = Chamadas("/Cancellation");
  struct Caso {
    std::string req;
    const char *texto;
  };
  const Caso casos[] = {
      {Cancelamento(54, kTrilhaCredito, "15000", nsu, data), "Valor nao confere"},
      {Cancelamento(55, kCartaoCredito, "10000", nsu, data), "Modo de entrada invalido"},
      {Cancelamento(54, "4111111111111112=25121011234", "10000", nsu, data), "Cartao nao confere"},
      {Cancelamento(54, kTrilhaCredito, "10000", "999999", data), "Documento nao encontrado"},
      {Cancelamento(54, kTrilhaCredito, "10000", std::string(cancelamento.nsu), data),
       "Documento informado nao e' uma Compra"},
  };
  for (const Caso &c : casos) {
    r = Uma(c.req);
    EXPECT_EQ(255, r.Resultado()) << c.texto;
    EXPECT_EQ(c.texto, r.Dado('D'));
  }
  // A sale that was not confirmed cannot be cancelled.
  ComplementoLogStone comp;
  venda.estado = 89;
  RegistroLogStone chave = venda;
  ASSERT_EQ(0, GravaLogStone("00000001", &venda, &comp, &chave, std::string(venda.data, 4).c_str()));
  r = Uma(Cancelamento(54, kTrilhaCredito, "10000", nsu, data));
  EXPECT_EQ("Cancelamento invalido", r.Dado('D'));
  EXPECT_EQ(cancelamentos, Chamadas("/Cancellation"));
}

TEST_F(TransacoesTest, StatusQueryOfAnApprovedSale) {
  const RegistroLogStone venda = Venda();
  const std::string nsu(venda.nsu);
  Resposta r = Uma(Requisicao(240, {"13", S + kTrilhaCredito, "10000", nsu, Ddmm(venda)}));
  EXPECT_EQ(0, r.Resultado());
  EXPECT_EQ((std::vector<std::string>{"H", "Q050", "Z"}), r.Rotulos());
  EXPECT_EQ(ESTADO_LOG_FINALIZADA, UltimoRegistro().estado);
  EXPECT_EQ('x', static_cast<char>(UltimoRegistro().tipo[0]));
  EXPECT_EQ(ESTADO_LOG_CONSULTADA, Le(nsu).estado);
  EXPECT_EQ(1, Chamadas("/TransactionStatusReport"));

  // A different amount is refused; a queried sale can be queried again.
  r = Uma(Requisicao(240, {"13", S + kTrilhaCredito, "10001", nsu, Ddmm(venda)}));
  EXPECT_EQ("Valor nao confere", r.Dado('D'));

  ASSERT_TRUE(Comanda("/TransactionStatusReport 1 omite RspnRsn"));
  r = Uma(Requisicao(240, {"13", S + kTrilhaCredito, "10000", nsu, Ddmm(venda)}));
  EXPECT_EQ(255, r.Resultado());
  EXPECT_EQ("VZ", r.Dado('H').substr(0, 2));
  EXPECT_EQ(1, empresa_teste::ContaAudit(
                   "Erro ConsultaEstado: o host nao enviou qual o estado da transacao"));
  EXPECT_NE('V', UltimoRegistro().codigoResposta[0]);
}

// An approval is the sale's only when what it echoes of the request matches. Another amount or
// account type is refused as an answer that cannot be read: "Servico indisp." to the PDV, the
// sale reversed once for the amount asked, an audit line. An element left out, leading zeros
// and a decline naming another amount keep today's answers.
TEST_F(TransacoesTest, ApprovalNamingAnotherAmountOrAccountType) {
  const char kAuditoria[] = "nao confere com o pedido";
  struct Caso {
    const char *nome;
    const char *knob;  // one departure of the fake host's next authorisation answer
    std::string req;
    int resultado;
    int estado;
    const char *valor;  // the record's amount afterwards (null: not checked)
  };
  const Caso casos[] = {
      {"another amount", "elemento TtlAmt 99999", Credito("1", "1", kTrilhaCredito, "1500", "1"),
       131, ESTADO_LOG_FALHA, "1500"},
      {"debit echoed as credit", "elemento AcctTp CRDT", Debito(kTrilhaDebito, "1500"), 131,
       ESTADO_LOG_FALHA, "1500"},
      {"credit echoed as debit", "elemento AcctTp CHCK",
       Credito("1", "1", kTrilhaCredito, "1500", "1"), 131, ESTADO_LOG_FALHA, "1500"},
      {"all equal", nullptr, Credito("1", "1", kTrilhaCredito, "1500", "1"), 0,
       ESTADO_LOG_APROVADA, "1500"},
      {"amount with leading zeros", "elemento TtlAmt 0000001500",
       Credito("1", "1", kTrilhaCredito, "1500", "1"), 0, ESTADO_LOG_APROVADA, nullptr},
      {"amount left out", "omite TtlAmt", Credito("1", "1", kTrilhaCredito, "1500", "1"), 0,
       ESTADO_LOG_APROVADA, "1500"},
      {"account type left out", "omite AcctTp", Debito(kTrilhaDebito, "1500"), 0,
       ESTADO_LOG_APROVADA, "1500"},
      {"decline naming another amount", "elemento TtlAmt 99999",
       Credito("1", "1", kTrilhaCredito, "1517", "1"), 55, ESTADO_LOG_FINALIZADA, "1517"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    if (c.knob != nullptr) {
      ASSERT_TRUE(Comanda(std::string("/Authorize 1 ") + c.knob));
    }
    const int reversoes = Chamadas("/Cancellation");
    const int auditadas = empresa_teste::ContaAudit(kAuditoria);
    const Resposta r = Uma(c.req);
    const RegistroLogStone reg = UltimoRegistro();
    EXPECT_EQ(c.resultado, r.Resultado());
    EXPECT_EQ(c.estado, reg.estado);
    if (c.valor != nullptr) {
      EXPECT_STREQ(c.valor, reg.valor);
    }
    const bool recusada = c.resultado == 131;
    EXPECT_EQ(reversoes + (recusada ? 1 : 0), Chamadas("/Cancellation"));
    EXPECT_EQ(auditadas + (recusada ? 1 : 0), empresa_teste::ContaAudit(kAuditoria));
    if (recusada) {
      EXPECT_EQ("Servico indisp.", r.Dado('D'));
      EXPECT_EQ("S0", r.Dado('H').substr(0, 2));
      // The reversal names this sale and the amount it asked for.
      const std::string desfazimento = UltimoCorpo("/Cancellation");
      EXPECT_NE(std::string::npos, desfazimento.find("<InitrTxId>" + std::string(reg.nsu)));
      EXPECT_NE(std::string::npos, desfazimento.find("<TtlAmt>1500</TtlAmt>"));
    } else if (c.resultado == 0) {
      EXPECT_EQ(kAprovacao, r.Rotulos());
    }
  }
}

// A partial cancellation the host approves for the whole sale is refused like a cancellation
// whose exchange failed; the sale stays as it was.
TEST_F(TransacoesTest, CancellationApprovedForAnotherAmountIsRefused) {
  const RegistroLogStone venda = Venda();
  ASSERT_TRUE(Comanda("/Cancellation 1 elemento TtlAmt 10000"));
  const int cancelamentos = Chamadas("/Cancellation");
  const Resposta r = Uma(Cancelamento(54, kTrilhaCredito, "5000", venda.nsu, Ddmm(venda)));
  EXPECT_EQ(131, r.Resultado());
  EXPECT_EQ("Servico indisp.", r.Dado('D'));
  EXPECT_EQ(ESTADO_LOG_CANCELAMENTO_FALHO, UltimoRegistro().estado);
  EXPECT_EQ(cancelamentos + 1, Chamadas("/Cancellation"));
  EXPECT_EQ(ESTADO_LOG_APROVADA, Le(venda.nsu).estado);
  EXPECT_EQ(1, empresa_teste::ContaAudit("nao confere com o pedido"));
}

// A status answer and a reversal answer are no approval of a request's amount: another amount
// in them is taken as today.
TEST_F(TransacoesTest, StatusAndReversalAnswersNamingAnotherAmountStayAsToday) {
  const RegistroLogStone venda = Venda();
  ASSERT_TRUE(Comanda("/TransactionStatusReport 1 elemento AuthrsdAmt 99999"));
  const Resposta r =
      Uma(Requisicao(240, {"13", S + kTrilhaCredito, "10000", venda.nsu, Ddmm(venda)}));
  EXPECT_EQ(0, r.Resultado());
  EXPECT_EQ((std::vector<std::string>{"H", "Q050", "Z"}), r.Rotulos());
  EXPECT_EQ(ESTADO_LOG_CONSULTADA, Le(venda.nsu).estado);

  ASSERT_TRUE(Comanda("/Cancellation 1 elemento TtlAmt 99999"));
  Executa(stone_teste::Requisicao({std::string(venda.data, 4) + std::string(venda.nsu, 6)}, 1,
                                  129),
          TrataNaoConfirmacaoPdv);
  EXPECT_EQ(ESTADO_LOG_DESFEITA, Le(venda.nsu).estado);
  EXPECT_EQ(0, empresa_teste::ContaAudit("nao confere com o pedido"));
}

TEST_F(TransacoesTest, TableLoadRequests) {
  const std::string carga = Requisicao(240, {"31"});
  // The tables' load pushes the BIN list and tells the terminal, then the request's reply.
  std::vector<Resposta> r = Roda({carga}, 3);
  ASSERT_EQ(3u, r.size());
  EXPECT_EQ(0xFE, static_cast<uint8_t>(r[0].bytes[3]));
  EXPECT_EQ("CARGA DE TABELAS EFETUADA", r[1].Dado('D'));
  EXPECT_EQ(0, r[2].Resultado());
  EXPECT_EQ(240, static_cast<uint8_t>(r[2].bytes[3]));
  EXPECT_EQ("Transacao OK", r[2].Dado('D'));

  // A second request while the host holds the first one's report.
  const size_t chegados = static_cast<size_t>(Chamadas("/Report"));
  ASSERT_TRUE(Comanda("/Report 1 atraso 2000"));
  const auto msgs = empresa_teste::Recebidas(modulo_, 4, [&] {
    std::thread primeira([&] { Executa(carga); });
    EXPECT_TRUE(EsperaChegadas("/Report", chegados + 1, 20000));
    Executa(carga);
    primeira.join();
  });
  int emAndamento = 0, ok = 0;
  for (const std::string &m : msgs) {
    const Resposta resp = RespostaDe(m);
    emAndamento += resp.Dado('D') == "Ha carga de tabelas em andamento.";
    ok += resp.Dado('D') == "Transacao OK";
  }
  EXPECT_EQ(1, emAndamento);
  EXPECT_EQ(1, ok);

  // Blocked while the tables are loaded.
  QD_InifileWriteString("Stone", "bloqueiodacargatabela", "1", Raiz("config/morvocfg.ini").c_str());
  QD_InifileClear();
  ASSERT_EQ(1, LeConfiguracaoModulo(0));
  const int relatorios = Chamadas("/Report");
  const Resposta b = Uma(carga);
  EXPECT_EQ(255, b.Resultado());
  EXPECT_EQ("Carga Bloqueada.", b.Dado('D'));
  EXPECT_EQ("99", b.Dado('H').substr(0, 2));
  EXPECT_EQ(relatorios, Chamadas("/Report"));
  EXPECT_EQ(1, empresa_teste::ContaAudit("Carga Bloqueada 00000001"));
}

// The company's host time-out is 2 s; an answer the host holds is held far longer, so that no
// delay of the module's own can let it in (the host ends with the test, whatever it holds).
class FalhasTest : public TransacoesBase {
 protected:
  void SetUp() override {
    TransacoesBase::SetUp();
    AbreEmpresa(2);
  }
};

TEST_F(FalhasTest, SaleWithoutAnswerIsReversed) {
  ASSERT_TRUE(Comanda("/Authorize 1 atraso 30000"));
  const Resposta r = Uma(Credito("1", "1", kTrilhaCredito, "10000", "1"));
  EXPECT_EQ(131, r.Resultado());
  EXPECT_EQ("Servico indisp.", r.Dado('D'));
  EXPECT_EQ("S0", r.Dado('H').substr(0, 2));
  // Marked to be reversed, then reversed: the host took the reversal.
  EXPECT_EQ(ESTADO_LOG_FALHA, UltimoRegistro().estado);
  EXPECT_EQ(1, Chamadas("/Cancellation"));
}

TEST_F(FalhasTest, CancellationWithoutAnswerEndsFailed) {
  const Resposta v = Uma(Credito("1", "1", kTrilhaCredito, "10000", "1"));
  ASSERT_EQ(0, v.Resultado());
  const RegistroLogStone venda = UltimoRegistro();
  ASSERT_TRUE(Comanda("/Cancellation 1 atraso 30000"));
  const Resposta r = Uma(Cancelamento(54, kTrilhaCredito, "10000", venda.nsu,
                                      std::string(venda.data + 2, 2) + std::string(venda.data, 2)));
  EXPECT_EQ(131, r.Resultado());
  EXPECT_EQ(150, UltimoRegistro().estado);
}

TEST_F(FalhasTest, ApprovalWithoutReceiptsIsReversed) {
  RegistroLogStone reg = RegistroDe(Credito("1", "1", kTrilhaCredito, "10000", "1"));
  ComplementoLogStone comp;
  memset(&comp, 0, sizeof comp);
  reg.tipo[0] = '0';
  reg.estado = ESTADO_LOG_EM_ANDAMENTO;
  memcpy(reg.valor, "10000", 5);
  ASSERT_EQ(0, InsereLogStone(&reg, &comp));
  memcpy(reg.codigoResposta, "00", 2);
  TrabalhoRespostaHost trabalho;
  memset(&trabalho, 0, sizeof trabalho);
  strcpy(trabalho.textoDisplay, "APROVADA");
  const auto msgs = empresa_teste::Recebidas(modulo_, 2, [&] {
    RegEmpresaStone e;
    ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
    TrataRespostaCompra(&e, &reg, &comp, &trabalho, nullptr);
    LiberaCopiaEmpresa(&e);
  });
  ASSERT_EQ(1u, msgs.size());
  const Resposta r = RespostaDe(msgs[0]);
  EXPECT_EQ(131, r.Resultado());
  EXPECT_EQ("Servico indisp.", r.Dado('D'));
  EXPECT_EQ(ESTADO_LOG_FALHA, Le(reg.nsu).estado);
  EXPECT_EQ(1, Chamadas("/Cancellation"));
}

}  // namespace

namespace {

using namespace transacoes_teste;

class AberturaFalhaTest : public TransacoesBase {};

// A company whose opening fails answers the sale once: "Nao existe conf." from the opening when
// its configuration went missing, else "Servico indisp.".
TEST_F(AberturaFalhaTest, FailedOpeningAnswersOnce) {
  struct Caso {
    bool semConfiguracao;
    int resultado;
    const char *texto;
    const char *codigo;
  };
  const Caso casos[] = {{true, 255, "Nao existe conf.", "S5"}, {false, 131, "Servico indisp.", "S0"}};
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.texto);
    empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=12345678901234\r\n");
    RegEmpresaStone e;
    ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
    LiberaCopiaEmpresa(&e);
    if (c.semConfiguracao)
      unlink(Raiz("config/00000001.cnf").c_str());
    else
      ASSERT_TRUE(Comanda("/Report 1 status 503"));
    const auto msgs = empresa_teste::Recebidas(modulo_, 2, [&] {
      Executa(Credito("1", "1", kTrilhaCredito, "10000", "1"));
    });
    ASSERT_EQ(1u, msgs.size());
    const Resposta r = RespostaDe(msgs[0]);
    EXPECT_EQ(c.resultado, r.Resultado());
    EXPECT_EQ(c.texto, r.Dado('D'));
    EXPECT_EQ(c.codigo, r.Dado('H').substr(0, 2));
    EXPECT_EQ(0, Chamadas("/Authorize"));
    RemoveEmpresaCache("00000001");
  }
}

}  // namespace
