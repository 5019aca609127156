// A sale through the module's dispatcher on a company with its parameter file and a driver link
// the test reads: the host request each sale sends, its log record and time-out entry, and a
// refused request that leaves neither.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../basico/tests/link_modulo_teste.h"
#include "confempresa.h"
#include "data_redecard.h"
#include "despacho_redecard.h"
#include "envia_host_redecard.h"
#include "controle_redecard.h"
#include "empacota_redecard.h"
#include "abertura_redecard.h"
#include "empresas_redecard.h"
#include "intercom.h"
#include "isoteste.h"
#include "log_redecard.h"
#include "log_rotinas_redecard.h"
#include "lote_envio_redecard.h"
#include "modulo_teste.h"
#include "montamsg_campos_redecard.h"
#include "morvo_shop.h"
#include "msgqueue.h"
#include "nbibllog.h"
#include "plat_fault.h"
#include "parametros_teste.h"
#include "qd_trace.h"
#include "regaudit.h"
#include "resultado_emv_redecard.h"
#include "qd_byteorder.h"
#include "tabenvio_redecard.h"
#include "timeouts_redecard.h"
#include "trata_msg_host_redecard.h"
#include "trataoffline_redecard.h"
#include "sincronizacoes_log_teste.h"
#include "ultima_trn_redecard.h"

using namespace redecard;
using redecard_teste::Cnf;
using redecard_teste::RequisicaoPdv;

namespace {

constexpr char kEmpresa[] = "00000001";
constexpr char kCartao[] = "4111111111111111";


// The audit records as the audit file gets them: each record with its mask regions applied.
class AuditMascarado {
 public:
  AuditMascarado() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "venda_audit_mascarado", QD_TRACE_HMODE_INSERT);
  }
  ~AuditMascarado() {
    QD_TraceHandlerConfigure(&handler_, "venda_audit_mascarado", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  std::vector<std::string> registros;

 private:
  static QD_STATUS Trata(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
    QD_TRACEMSG_EXT *x = self_ != nullptr ? QD_TraceExtFind(registro, TRACE_GRAVAAUDIT) : nullptr;
    if (x == nullptr) return 0;
    const auto *e = reinterpret_cast<const TRACE_EXT_GRAVAAUDIT *>(x);
    if (e->dados == nullptr) return 0;
    std::string copia(static_cast<const char *>(e->dados), e->tamanho);
    if (e->regioes != nullptr) MascaraRegioes(copia.data(), e->tamanho, e->regioes, e->quantidadeRegioes);
    self_->registros.push_back(copia);
    return 0;
  }
  static inline AuditMascarado *self_ = nullptr;
  QD_TRACE_HANDLER handler_{Trata};
};

class VendaModulo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(redecard_teste::IniciaProcessoTeste(m_, &processo_));
    basico_test::MakeDir(m_.raiz / "etc");
    ASSERT_EQ(DefineRaizChaves(m_.raiz.root.path().c_str()), 0);
    LeAmbienteConstrutoresRedecard();
    static int16_t proxima = 760;
    rede_ = proxima++;
    DefineRedeIntercom(rede_);
    ASSERT_NO_FATAL_FAILURE(canal_test::AbreLink(rede_, &tx_));
    m_.raiz.Grava(std::string("config/") + kEmpresa + ".cnf", Cnf());
    GravaParametros();
    uint16_t i = 0;
    m_.Requisicao(RequisicaoPdv(1, kEmpresa));
    fake_tilbex::RespostasGerente(5, 2, [&] {
      ASSERT_EQ(abre_pdv(m_.ctx, reinterpret_cast<const HeaderPdv *>(m_.ctx->areas.requisicao), &i), 1);
    });
    FinalizaComunicacaoPdv();
    ASSERT_EQ(m_.ctx->empresas[i].estado, EMPRESA_ABERTA);
    ASSERT_NE(Frame().find("0800"), std::string::npos);  // the opening's
    EsvaziaTabTimeout();
  }
  void TearDown() override {
    FinalizaComunicacaoModulo(rede_);
    if (tx_ != nullptr) QD_MsgQueueClose(&tx_);
    EsvaziaTabTimeout();
    redecard_teste::EncerraProcessoTeste(m_, &processo_);
    DefineRaizChaves(nullptr);
  }
  // A company that sells on credit and debit within wide limits.
  void GravaParametros() {
    redecard_teste::Parametros p = redecard_teste::Parametros::Completo();
    std::string terminal(603, '0');
    // Every amount limit open, and instalments 1 to 99 by every plan.
    for (size_t pos : {211, 235, 259, 283, 307, 331, 355, 403, 427, 451, 475, 499, 523, 579})
      terminal.replace(pos, 24, "000000000001999999999999");
    terminal.replace(183, 16, "0199019901990199");
    terminal[44] = '1';
    p.valores[0].valor = terminal;
    p.SemTabela("NumeroAcquirer", "Acquirer_");
    p.SemTabela("NumeroRanges", "Range_");
    p.SemTabela("NumeroIssuers", "Issuer_");
    std::string acquirer = redecard_teste::Preenche("ACQ01", 148, ' ');
    acquirer.replace(104, 6, "000005");
    acquirer.replace(128, 6, "000005");
    acquirer.replace(80, 6, "000005");   // the NII of the financial requests
    acquirer.replace(140, 6, "000005");  // and of the bill payments
    p.Tabela("NumeroAcquirer", "Acquirer_%02d", {acquirer});
    p.Tabela("NumeroRanges", "Range_%03d",
             {redecard_teste::Range("4111110000000000", "4111119999999999", "01"),
              redecard_teste::Range("5000000000000000", "5000009999999999", "02")});
    p.Tabela("NumeroIssuers", "Issuer_%02d",
             {redecard_teste::Issuer("01", "CREDITO", {{ISSUER_CREDITO, '1'}, {ISSUER_DIGITADO, '1'},
                                                      {ISSUER_CAP_TRILHA2, '1'}, {ISSUER_FLAG_A_EMPRESA, '1'}}),
              redecard_teste::Issuer("02", "DEBITO", {{ISSUER_DEBITO, '1'}, {ISSUER_CAP_TRILHA2, '1'}})});
    p.Grava(m_.raiz, std::string("config/redecard/") + kEmpresa + "/" + m_.ctx->layout->radicalArquivo + ".ini");
  }
  std::string Frame() { return canal_test::LeMensagem(tx_); }
  // The request the module sent to the driver, decoded.
  isoteste::Mensagem Enviada() {
    const std::string f = Frame();
    isoteste::Mensagem m;
    std::string erro;
    EXPECT_GT(f.size(), 12u);
    if (f.size() <= 12) return m;
    EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoRedecard(), f.substr(12), &m, &erro)) << erro;
    return m;
  }
  // The terminal's newest record of the day (code 0 when none).
  RegLogRedecard UltimoRegistro() {
    T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
    RegLogRedecard reg{};
    ComplementoLogRedecard comp{};
    char mmdd[5] = {};
    if (ProcuraTrnLog(&procura, "TERM0001", kEmpresa, &reg, &comp, mmdd)) FinalizaProcuraRegistroLog(&procura);
    return reg;
  }
  static std::string Texto(const std::vector<std::string> &r) {
    for (const std::string &x : r)
      for (const auto &i : redecard_teste::Itens(x))
        if (i.first == 'D') return i.second;
    return "";
  }
  // The terminal's newest record approved by the host with the document given, changed first by
  // the test when it says so.
  void AprovaUltimo(const char *documento,
                    const std::function<void(RegLogRedecard &, ComplementoLogRedecard &)> &muda = {}) {
    T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
    RegLogRedecard reg{};
    ComplementoLogRedecard comp{};
    char mmdd[5] = {};
    ASSERT_TRUE(ProcuraTrnLog(&procura, "TERM0001", kEmpresa, &reg, &comp, mmdd));
    FinalizaProcuraRegistroLog(&procura);
    reg.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
    memcpy(reg.bytes + RLR_RESPOSTA, "00", 2);
    GravaCampoRegLog(&reg, RLR_NSU_HOST, RLR_NSU_HOST_TAM - 1, documento);
    if (muda) muda(reg, comp);
    char nsu[7] = {};
    memcpy(nsu, reg.bytes + RLR_NSU, 6);
    ASSERT_EQ(GravaLogRedecard(kEmpresa, &reg, &comp, nsu, mmdd), 0);
  }
  // The request through the dispatcher's parameter step alone, on the open company: "" when
  // its builder accepted it, else the refusal text.
  std::string Parametro(const std::string &requisicao) {
    m_.Requisicao(requisicao);
    LimpaAreasTransacao(&m_.ctx->areas, &m_.ctx->dados);
    uint16_t i = 0;
    ProcuraEmpresa(m_.ctx, kEmpresa, &i);
    m_.ctx->empresaAtual = &m_.ctx->empresas[i];
    char texto[41] = {}, codigo[3] = {};
    return ObtemParametro(m_.ctx, texto, codigo) ? "" : texto;
  }
  // A host answer behind the NII header, read as the host reader does: the PDV replies it led to.
  std::vector<std::string> RespondeHost(const isoteste::Mensagem &resposta, int respostas) {
    std::string texto, erro;
    EXPECT_TRUE(isoteste::Codifica(isoteste::FormatoRedecard(), resposta, &texto, &erro)) << erro;
    const std::string msg = std::string("\x00\x00\x50", 3) + texto;
    auto r = fake_tilbex::RespostasGerente(5, respostas, [&] {
      trata_msg_host(m_.ctx, msg.data(), static_cast<uint32_t>(msg.size()));
    });
    FinalizaComunicacaoPdv();
    return r;
  }
  std::vector<std::string> Trata(const std::string &requisicao, int respostas) {
    auto r = fake_tilbex::RespostasGerente(5, respostas, [&] {
      m_.Requisicao(requisicao);
      TrataRequisicaoPdv(m_.ctx);
    });
    FinalizaComunicacaoPdv();
    return r;
  }

  redecard_teste::Modulo m_;
  ProcessoRedecard processo_{};
  int16_t rede_ = 0;
  QD_i_MSGQUEUE *tx_ = nullptr;
};

TEST_F(VendaModulo, SwipedCreditAndDebitSalesGoToTheHostWithTheirRecordAndTimeOut) {
  struct Caso {
    std::vector<std::string> campos;
    uint8_t codigo;
    const char *processamento;
  } casos[] = {{{"1000", std::string(kCartao) + "=30121010000000000000", "01", "", ""}, 48, "003000"},
               {{"2500", "5000000000000001=30121010000000000000", "", ""}, 32, "002000"}};
  for (const Caso &c : casos) {
    EsvaziaTabTimeout();
    const auto r = Trata(RequisicaoPdv(c.codigo, kEmpresa, "TERM0001", c.campos), 0);
    ASSERT_TRUE(r.empty()) << int(c.codigo) << ": " << Texto(r);
    const isoteste::Mensagem m = Enviada();
    EXPECT_EQ(m.mti, "0200");
    EXPECT_EQ(m.campos.count(3) ? m.campos.at(3) : "", c.processamento);
    EXPECT_EQ(m.campos.count(35), 1u) << int(c.codigo);
    EXPECT_EQ(m.campos.count(2), 0u) << int(c.codigo);
    const RegLogRedecard reg = UltimoRegistro();
    EXPECT_EQ(reg.bytes[RLR_CODIGO_TRN], c.codigo);
    EXPECT_EQ(reg.bytes[RLR_ESTADO], ESTADO_PENDENTE);
    EXPECT_EQ(QuantidadeTabTimeout(), 1u);
  }
}

TEST_F(VendaModulo, ATypedSaleSendsTheCardInBitTwoAndNoTrackNorAnyClearCardInTheAudit) {
  AuditMascarado audit;
  const auto r = Trata(RequisicaoPdv(50, kEmpresa, "TERM0001", {kCartao, "1000", "1230", "01", ""}), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  const isoteste::Mensagem m = Enviada();
  EXPECT_EQ(m.mti, "0200");
  EXPECT_EQ(m.campos.count(2) ? m.campos.at(2) : "", kCartao);
  EXPECT_EQ(m.campos.count(35), 0u);
  EXPECT_EQ(UltimoRegistro().bytes[RLR_CODIGO_TRN], 50);
  // The request's audit copy carries bit 2 with only its first 6 and last 4 digits.
  int mascarados = 0;
  for (const std::string &x : audit.registros) {
    EXPECT_EQ(x.find(kCartao), std::string::npos) << x;
    if (x.find("0200") != std::string::npos && x.find("16411111******1111") != std::string::npos) ++mascarados;
  }
  EXPECT_EQ(mascarados, 1);
}

TEST_F(VendaModulo, ASaleByPlanGoesOutOnThePlanTemplateWhateverItsKind) {
  struct Caso {
    const char *parcelas;
    uint8_t kind;
    const char *processamento;
  } casos[] = {{"03", 60, "003900"}, {"01", 51, "003009"}};
  for (const Caso &c : casos) {
    EsvaziaTabTimeout();
    const auto r = Trata(RequisicaoPdv(56, kEmpresa, "TERM0001", {"2", "6", kCartao, "1000", c.parcelas, "", "1230", "", ""}), 0);
    ASSERT_TRUE(r.empty()) << c.parcelas << ": " << Texto(r);
    const isoteste::Mensagem m = Enviada();
    EXPECT_EQ(m.mti, "0200");
    EXPECT_EQ(m.campos.count(3) ? m.campos.at(3) : "", c.processamento);
    EXPECT_EQ(m.campos.count(2) ? m.campos.at(2) : "", kCartao);
    EXPECT_EQ(UltimoRegistro().bytes[RLR_CODIGO_TRN], c.kind);
  }
}

TEST_F(VendaModulo, ACreditRefundFindsItsSaleByDocumentAndARefundIsNotRefunded) {
  const std::string trilha = std::string(kCartao) + "=30121010000000000000";
  ASSERT_TRUE(Trata(RequisicaoPdv(48, kEmpresa, "TERM0001", {"1000", trilha, "01", "", ""}), 0).empty());
  Frame();
  AprovaUltimo("000123456");
  EsvaziaTabTimeout();
  struct Caso {
    std::vector<std::string> campos;
    const char *texto, *codigo;
  } recusas[] = {{{kCartao, "1000", "999", ""}, "DOC inexistente", "S3"},
                 {{kCartao, "1001", "123456", ""}, "Dados invalidos", "S4"},
                 {{"5000000000000001", "1000", "123456", ""}, "Dados invalidos", "S4"},
                 {{kCartao, "1000", "1234567890", ""}, "Num Doc.invalido", "S3"}};
  for (const Caso &c : recusas) {
    const auto r = Trata(RequisicaoPdv(55, kEmpresa, "TERM0001", c.campos), 1);
    EXPECT_EQ(Texto(r), c.texto) << c.campos[2];
  }
  // Without a date: today's log holds the sale.
  const auto r = Trata(RequisicaoPdv(55, kEmpresa, "TERM0001", {kCartao, "1000", "123456", ""}), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  const isoteste::Mensagem m = Enviada();
  EXPECT_EQ(m.mti, "0400");
  EXPECT_EQ(m.campos.count(3) ? m.campos.at(3) : "", "200030");
  const RegLogRedecard estorno = UltimoRegistro();
  EXPECT_EQ(estorno.bytes[RLR_CODIGO_TRN], 55);
  EXPECT_EQ(std::string(CampoRegLog(&estorno, RLR_NSU_DESFEITO)), "000123456");
  // The refund, approved in its turn, cannot be refunded.
  AprovaUltimo("000777777");
  EsvaziaTabTimeout();
  EXPECT_EQ(Texto(Trata(RequisicaoPdv(55, kEmpresa, "TERM0001", {kCartao, "1000", "777777", ""}), 1)),
            "Cancelamento invalido");
}

TEST_F(VendaModulo, ServicesAnsweredAtOnceCarryTheirItems) {
  // Without T[45] the consumer-credit reply has no data; the configuration reply its 'Q' item.
  auto r = Trata(RequisicaoPdv(240, kEmpresa, "TERM0001", {"49"}), 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][2], 0);
  EXPECT_TRUE(redecard_teste::Itens(r[0]).empty());
  r = Trata(RequisicaoPdv(240, kEmpresa, "TERM0001", {"50"}), 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Texto(r), "Transacao OK");
  const auto itens = redecard_teste::Itens(r[0]);
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[1], std::make_pair('Q', std::string("03902007K1021")));
  // A table load while one runs is refused; none of these left a time-out entry.
  uint16_t i = 0;
  ProcuraEmpresa(m_.ctx, kEmpresa, &i);
  m_.ctx->empresas[i].estadoCarga = 2;
  EXPECT_EQ(Texto(Trata(RequisicaoPdv(240, kEmpresa, "TERM0001", {"31"}), 1)), "Carga de Tabelas em andamento");
  m_.ctx->empresas[i].estadoCarga = 0;
  EXPECT_EQ(QuantidadeTabTimeout(), 0u);
}

TEST_F(VendaModulo, RefundsAndReversalsFindTheirTransactionAndCarryItsKindRules) {
  const std::string trilha = std::string(kCartao) + "=30121010000000000000";
  const std::string debito = "5000000000000001=30121010000000000000";
  // A credit sale, a debit sale and a sale the test makes a private-label one of kind 168.
  ASSERT_TRUE(Trata(RequisicaoPdv(48, kEmpresa, "TERM0001", {"1000", trilha, "01", "", ""}), 0).empty());
  Frame();
  AprovaUltimo("000111111", [](RegLogRedecard &r, ComplementoLogRedecard &) {
    GravaCampoRegLog(&r, RLR_AUTORIZACAO, RLR_AUTORIZACAO_TAM - 1, "654321");
  });
  const RegLogRedecard credito = UltimoRegistro();
  EsvaziaTabTimeout();
  ASSERT_TRUE(Trata(RequisicaoPdv(32, kEmpresa, "TERM0001", {"2500", debito, "", ""}), 0).empty());
  Frame();
  AprovaUltimo("000222222");
  EsvaziaTabTimeout();
  ASSERT_TRUE(Trata(RequisicaoPdv(48, kEmpresa, "TERM0001", {"3000", trilha, "01", "", ""}), 0).empty());
  Frame();
  AprovaUltimo("000333333", [](RegLogRedecard &r, ComplementoLogRedecard &) { r.bytes[RLR_CODIGO_TRN] = 168; });
  EsvaziaTabTimeout();

  std::string nsu(CampoRegLog(&credito, RLR_NSU), 6), data(CampoRegLog(&credito, RLR_DATA), 4);
  struct Caso {
    uint8_t codigo;
    std::vector<std::string> campos;
    const char *texto;  // "" accepted
    uint8_t kind;
    const char *processamento;
  } casos[] = {
      {54, {trilha, "1000", "111111", ""}, "", 54, "200030"},
      {54, {trilha, "1001", "111111", ""}, "Dados invalidos", 0, nullptr},
      {58, {data + nsu + "05"}, "", 58, "200030"},
      {58, {data + nsu + "07"}, "Dados invalidos", 0, nullptr},
      {35, {debito, "2500", "222222", ""}, "", 35, "200020"},
      {35, {debito, "2500", "111111", ""}, "Dados invalidos", 0, nullptr},
      // A reversal of an authorisation "000000" names no transaction and still goes to the host.
      {18, {"2", trilha, "1000", "", "000000", "123"}, "", CODIGO_ESTORNO_PRE, nullptr},
      // Only a confirmation may have its confirmation cancelled.
      {18, {"4", trilha, "", "1000", "", "", "654321", "111111"}, "Cancelamento invalido", 0, nullptr},
      {240, {"77", "10", "5", trilha, "3000", "", "333333"}, "", 175, "019000"},
      {240, {"77", "10", "5", trilha, "1000", "", "111111"}, "Cancelamento invalido", 0, nullptr},
  };
  for (const Caso &c : casos) {
    const std::string r = Parametro(RequisicaoPdv(c.codigo, kEmpresa, "TERM0001", c.campos));
    EXPECT_EQ(r, c.texto) << int(c.codigo) << " " << c.campos.front() << " " << c.campos.back();
    if (c.texto[0] != '\0') continue;
    EXPECT_EQ(m_.ctx->dados.codigoTrn, c.kind) << int(c.codigo);
    if (c.processamento != nullptr) {
      EXPECT_STREQ(m_.ctx->dados.codigoProcessamento, c.processamento) << int(c.codigo);
    }
  }
}

// A bank bill of bank 001 as a reader gives it (amount 123.45) and a utility bill (50.00).
constexpr char kBoleto001[] = "00198100000000123459876543210987654321098765";
constexpr char kConcessionaria[] = "82600000000500000012222222222222222222222222";

TEST_F(VendaModulo, BillQueriesAreAnsweredAtOnceWithTheirItemsAndLeaveNoRecord) {
  // Flag 1 of the company is on (an issuer with position 22), flags 2 and 3 off.
  auto r = Trata(RequisicaoPdv(242, kEmpresa, "TERM0001", {"", "32", "", "12345"}), 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Texto(r), "Consulta OK");
  auto itens = redecard_teste::Itens(r[0]);
  ASSERT_EQ(itens.size(), 3u);
  EXPECT_EQ(itens[1].second.substr(0, 2), "00");
  EXPECT_EQ(itens[2], std::make_pair('A', "0132000000012345" "1222" + std::string(40, ' ') + "22" + std::string(14, '0')));
  r = Trata(RequisicaoPdv(242, kEmpresa, "TERM0001", {"", "33", "0", kBoleto001}), 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Texto(r), "Consulta OK");
  itens = redecard_teste::Itens(r[0]);
  ASSERT_EQ(itens.size(), 4u);
  EXPECT_EQ(itens[2], std::make_pair('Q', "082" + std::string(55, '0') + "1234500"));
  EXPECT_EQ(itens[3], std::make_pair('A', std::string("0133000000012345" "00000000" "122313" "1222" "222" "01")));
  EXPECT_NE(UltimoRegistro().bytes[RLR_CODIGO_TRN], 242);
  EXPECT_EQ(QuantidadeTabTimeout(), 0u);
}

TEST_F(VendaModulo, ACashBillPaymentGoesOutOnItsOwnTemplateAndItsRefundNamesTheServiceNsu) {
  // The payment's kind has no template of its own: it goes out on the one its builder chose.
  auto r = Trata(RequisicaoPdv(242, kEmpresa, "TERM0001",
                               {"", "16", "", "5000", "", "", "", "0", kConcessionaria, "20261220"}), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  isoteste::Mensagem m = Enviada();
  EXPECT_EQ(m.mti, "0200");
  EXPECT_EQ(m.campos.count(3) ? m.campos.at(3) : "", "932900");
  EXPECT_EQ(m.campos.count(56), 1u);
  RegLogRedecard reg = UltimoRegistro();
  EXPECT_EQ(reg.bytes[RLR_CODIGO_TRN], 'G');
  EXPECT_EQ(reg.bytes[RLR_MEIO_PAGAMENTO], '1');
  // The host's answer kept the service NSU with the payment.
  AprovaUltimo("000555555", [](RegLogRedecard &, ComplementoLogRedecard &c) { GravaCartaoCompactado(&c, "98765"); });
  EsvaziaTabTimeout();
  auto estorno = [](const char *nsu) {
    return RequisicaoPdv(242, kEmpresa, "TERM0001", {"", "48", "", "", "", "", "", "555555", "", std::string("NSUSERV:") + nsu});
  };
  r = Trata(estorno("98766"), 1);
  EXPECT_EQ(Texto(r), "Nsu Serv. Inval.");
  // The same NSU, zero-filled: the refund is built on its own template with the payment's data.
  EXPECT_EQ(Parametro(estorno("000000000098765")), "");
  const DadosTrnPdv &d = m_.ctx->dados;
  EXPECT_EQ(d.codigoTrn, 'H');
  EXPECT_EQ(d.codigoTemplate, 194);
  EXPECT_EQ(d.meioPagamento, '1');
  EXPECT_STREQ(d.codigoProcessamento, "932900");
  EXPECT_STREQ(d.valor, "5000");
  EXPECT_EQ(std::string(CampoRegLog(&m_.ctx->areas.regLog, RLR_NSU_DESFEITO)), "000555555");
  EXPECT_EQ(m_.ctx->areas.complemento.bytes[CLR_CODIGO_REFERENCIADO], 'G');
  // Sent, the refund names the paid bill by its service NSU.
  EsvaziaTabTimeout();
  r = Trata(estorno("000000000098765"), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  const isoteste::Mensagem enviado = Enviada();
  EXPECT_EQ(enviado.campos.count(56) ? enviado.campos.at(56) : "", "004015000000000098765");
  // A payment made by card is not refunded as cash.
  EsvaziaTabTimeout();
  ASSERT_TRUE(Trata(RequisicaoPdv(242, kEmpresa, "TERM0001",
                                  {"", "16", "", "7000", "", "", "", "0", kConcessionaria, ""}), 0).empty());
  Frame();
  AprovaUltimo("000666666", [](RegLogRedecard &g, ComplementoLogRedecard &) { g.bytes[RLR_MEIO_PAGAMENTO] = '3'; });
  EsvaziaTabTimeout();
  r = Trata(RequisicaoPdv(242, kEmpresa, "TERM0001", {"", "48", "", "", "", "", "", "666666", "", "NSUSERV:1"}), 1);
  EXPECT_EQ(Texto(r), "Cancelamento invalido");
}

TEST_F(VendaModulo, ABillPaidByDebitCardIsRefundedAsADebitPaymentOnly) {
  const std::string debito = "5000000000000001=30121010000000000000";
  auto r = Trata(RequisicaoPdv(242, kEmpresa, "TERM0001",
                               {"", "18", "", "5000", "", "", "", "0", kConcessionaria, "", "32", "5000", debito, "", ""}), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  const isoteste::Mensagem m = Enviada();
  EXPECT_EQ(m.mti, "0200");
  EXPECT_EQ(m.campos.count(3) ? m.campos.at(3) : "", "932900");
  EXPECT_EQ(UltimoRegistro().bytes[RLR_MEIO_PAGAMENTO], '3');
  AprovaUltimo("000444444", [](RegLogRedecard &, ComplementoLogRedecard &c) { GravaCartaoCompactado(&c, "42"); });
  EsvaziaTabTimeout();
  auto estorno = [&](const char *subServico, const char *interno) {
    return RequisicaoPdv(242, kEmpresa, "TERM0001",
                         {"", subServico, "", "", "", "", "", "444444", interno, debito, "5000", "444444", "", "NSUSERV:42"});
  };
  EXPECT_EQ(Parametro(estorno("50", "35")), "");
  const DadosTrnPdv &d = m_.ctx->dados;
  EXPECT_EQ(d.codigoTrn, 'H');
  EXPECT_EQ(d.codigoTemplate, 35);
  EXPECT_EQ(d.meioPagamento, '3');
  EXPECT_STREQ(d.codigoProcessamento, "932900");
  // Refunded as cash, it is not the payment the PDV names.
  EXPECT_EQ(Parametro(RequisicaoPdv(242, kEmpresa, "TERM0001", {"", "48", "", "", "", "", "", "444444", "", "NSUSERV:42"})),
            "Cancelamento invalido");
}

// L0503's cancellation of a bill paid by debit card: the paid bill found by the card and the
// host NSU, the "0400" "280020" with the paid bar code reaching the host, and the host's
// approval reaching the PDV.
class VendaModuloL0503 : public VendaModulo {
 protected:
  void SetUp() override {
    m_.ctx->layout = &LAYOUT_L0503;
    VendaModulo::SetUp();
  }
};

TEST_F(VendaModuloL0503, AnAcceptedCancellationOfABillPaidByCardGoesToTheHostAndItsApprovalToThePdv) {
  const std::string debito = "5000000000000001=30121010000000000000";
  auto r = Trata(RequisicaoPdv(242, kEmpresa, "TERM0001",
                               {"", "18", "", "5000", "", "", "", "0", kConcessionaria, "", "32", "", debito, "", ""}), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  EXPECT_EQ(Enviada().campos.at(3), "002800");
  ASSERT_EQ(UltimoRegistro().bytes[RLR_CODIGO_TRN], 64);
  AprovaUltimo("000444444");
  EsvaziaTabTimeout();
  // The paid bill named by its host NSU and its day.
  char hoje[5];
  DataHojeRedecard(hoje, nullptr);
  r = Trata(RequisicaoPdv(242, kEmpresa, "TERM0001",
                          {"", "50", "", "5000", "", "", "", "", "", "", "", "35", debito, "", "000444444", hoje}), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  const isoteste::Mensagem m = Enviada();
  EXPECT_EQ(m.mti, "0400");
  ASSERT_EQ(m.campos.count(3), 1u);
  EXPECT_EQ(m.campos.at(3), "280020");
  ASSERT_EQ(m.campos.count(48), 1u);
  EXPECT_EQ(m.campos.at(48).substr(0, 2), "AD");
  EXPECT_EQ(m.campos.at(48).substr(18), std::string("PC044") + kConcessionaria);
  const RegLogRedecard cancelamento = UltimoRegistro();
  ASSERT_EQ(cancelamento.bytes[RLR_CODIGO_TRN], 65);
  ASSERT_EQ(QuantidadeTabTimeout(), 1u);
  isoteste::Mensagem resposta;
  resposta.mti = "0410";
  for (int bit : {3, 4, 7, 11, 12, 13, 41, 42})
    if (m.campos.count(bit)) resposta.campos[bit] = m.campos.at(bit);
  resposta.campos[39] = "00";
  resposta.campos[127] = "000777777";
  r = RespondeHost(resposta, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][2], 0);
  EXPECT_EQ(Texto(r), "Transacao Aprov.");
  // The PDV's transaction item names the host's NSU.
  std::string h;
  for (const auto &i : redecard_teste::Itens(r[0]))
    if (i.first == 'H') h = i.second;
  EXPECT_NE(h.find("000777777"), std::string::npos) << h;
  EXPECT_EQ(QuantidadeTabTimeout(), 0u);
  const RegLogRedecard aprovado = UltimoRegistro();
  EXPECT_EQ(aprovado.bytes[RLR_CODIGO_TRN], 65);
  EXPECT_EQ(std::string(CampoRegLog(&aprovado, RLR_RESPOSTA), 2), "00");
}

// The chip card declined a bill payment by debit card itself: L0601 has no offline form of the
// service kinds 64-79 and refuses the advice as an invalid transaction; L0503 tells the PDV of
// the card's decline and sends the advice to the host as for any other kind.
TEST_F(VendaModulo, AnAdviceOfABillPaidByDebitCardIsSentOnlyByL0503) {
  const std::string debito = "5000000000000001=30121010000000000000";
  for (const LayoutRedecard *layout : {&LAYOUT_L0601, &LAYOUT_L0503}) {
    m_.ctx->layout = layout;
    const bool l0503 = layout == &LAYOUT_L0503;
    // Each layout's debit bill payment: L0503's inner debit sale reads no amount of its own.
    const auto r = Trata(RequisicaoPdv(242, kEmpresa, "TERM0001",
                                       {"", "18", "", "5000", "", "", "", "0", kConcessionaria, "", "32",
                                        l0503 ? "" : "5000", debito, "", "", "EMV:9F2608AABB;051;1"}),
                         1);
    if (l0503) {
      // Nothing to read back unless the decline was told and the advice sent.
      ASSERT_EQ(Texto(r), "Transacao negada - ligue emissor");
      EXPECT_EQ(Enviada().mti, "0220");
      EXPECT_EQ(UltimoRegistro().bytes[RLR_CODIGO_TRN], CODIGO_ADVICE);
    } else {
      EXPECT_EQ(Texto(r), "Transacao invalida");
    }
    EsvaziaTabTimeout();
  }
  m_.ctx->layout = &LAYOUT_L0601;
}

TEST_F(VendaModulo, ARefusedRequestIsAnsweredAndLeavesNoRecordAndNoTimeOut) {
  const auto r = Trata(RequisicaoPdv(48, kEmpresa, "TERM0001", {"", std::string(kCartao) + "=3012101", "01", ""}), 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 255);
  EXPECT_EQ(Texto(r), "Valor Invalido");
  EXPECT_NE(UltimoRegistro().bytes[RLR_CODIGO_TRN], 48);  // the opening's is the newest
  EXPECT_EQ(QuantidadeTabTimeout(), 0u);
}

// An earlier chip result waiting for the host goes with the next request of a financial kind,
// whose time-out entry keeps its key; the entry is then sent. A request of another kind leaves
// it waiting.
TEST_F(VendaModulo, AWaitingChipResultGoesWithTheNextFinancialRequestAndIsThenSent) {
  InicializaArqControle("005", TAM_REG_CONTROLE, 5);
  uint16_t ie = 0;
  ASSERT_EQ(ProcuraEmpresa(m_.ctx, kEmpresa, &ie), EMPRESA_ABERTA);
  EmpresaRedecard &e = m_.ctx->empresas[ie];
  char hoje[5];
  DataHojeRedecard(hoje, nullptr);
  RegLogRedecard outro{};
  ComplementoLogRedecard comp{};
  GravaCampoRegLog(&outro, RLR_EMPRESA, 8, kEmpresa);
  GravaCampoRegLog(&outro, RLR_NSU, 6, "000555");
  GravaCampoComplemento(&comp, CLR_DATA_INSERCAO, 4, hoje);
  char contexto[TAM_CONTEXTO_EMV];
  ASSERT_EQ(InsereRegResultEmv(&outro, &comp, 4, "9F27", 4, "9F5B", contexto), 1);
  IncluiTabelaEnvioEmvFinish(&e, hoje, "000555", RegistroEmvComplemento(&comp));
  ASSERT_EQ(e.numEnvioEmv, 1u);
  char chave[TAM_CHAVE_ENVIO_EMV];
  memcpy(chave, &e.tabEnvioEmv[0], sizeof chave);
  char tamanho[4];
  snprintf(tamanho, sizeof tamanho, "%03u", static_cast<unsigned>(TAM_CONTEXTO_EMV + 4));
  const std::string esperado = "010" + std::string(tamanho) + std::string(contexto, TAM_CONTEXTO_EMV) + "9F27";

  struct Caso {
    uint8_t codigo;
    std::vector<std::string> campos;
    bool leva;
  } casos[] = {{99, {"DPIN:SERIAL00000000000001;P1;A;B;C;1.08;D"}, false},
               {48, {"1000", std::string(kCartao) + "=30121010000000000000", "01", "", ""}, true}};
  for (const Caso &c : casos) {
    SCOPED_TRACE(int(c.codigo));
    EsvaziaTabTimeout();
    const auto r = Trata(RequisicaoPdv(c.codigo, kEmpresa, "TERM0001", c.campos), 0);
    ASSERT_TRUE(r.empty()) << Texto(r);
    const isoteste::Mensagem m = Enviada();
    const std::string b47 = m.campos.count(47) ? m.campos.at(47) : "";
    EXPECT_EQ(b47.find(esperado) != std::string::npos, c.leva) << b47;
    ASSERT_EQ(QuantidadeTabTimeout(), 1u);
    EXPECT_EQ(std::string(EntradaTimeout(0)->chaveEnvioEmv, sizeof chave),
              c.leva ? std::string(chave, sizeof chave) : std::string(sizeof chave, '\0'));
    EXPECT_EQ(e.tabEnvioEmv[0].estado, c.leva ? ENVIO_EMV_ENVIADO : ENVIO_EMV_AGUARDANDO);
  }
  FechaTodosArqControle();
}

// Both layouts keep a card sale's track off the log: the complement's track slot is the empty
// packed track, and no track text reaches the log's files.
class VendaModuloLayout : public VendaModulo, public ::testing::WithParamInterface<const LayoutRedecard *> {
 protected:
  void SetUp() override {
    m_.ctx->layout = GetParam();
    VendaModulo::SetUp();
  }
};

TEST_P(VendaModuloLayout, ACardSalesComplementHoldsNoTrackDigits) {
  const std::string trilha = std::string(kCartao) + "=30121010000000000000";
  const auto r = Trata(RequisicaoPdv(48, kEmpresa, "TERM0001", {"1000", trilha, "01", "", ""}), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  EXPECT_EQ(Enviada().campos.count(35), 1u);  // the track went to the host
  const RegLogRedecard reg = UltimoRegistro();
  ASSERT_EQ(reg.bytes[RLR_CODIGO_TRN], 48);
  RegLogRedecard lido{};
  ComplementoLogRedecard comp{};
  char nsu[7] = {}, data[5] = {};
  memcpy(nsu, reg.bytes + RLR_NSU, 6);
  memcpy(data, reg.bytes + RLR_DATA, 4);
  ASSERT_EQ(LeLog(kEmpresa, &lido, &comp, nsu, data), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(comp.bytes + CLR_MARCA_TRILHA), 1 + CLR_TRILHA_COMPACTADA_TAM),
            std::string(1 + CLR_TRILHA_COMPACTADA_TAM, '\xFF'));
  char texto[2 * CLR_TRILHA_COMPACTADA_TAM + 1];
  LeTrilhaCompactada(texto, &comp);
  EXPECT_STREQ(texto, "");
  std::string disco;
  for (const std::string &f : redecard_teste::ArquivosSob(m_.raiz / "log")) disco += basico_test::ReadBytes(f);
  EXPECT_FALSE(disco.empty());
  EXPECT_EQ(disco.find("=3012101"), std::string::npos);
  EXPECT_EQ(disco.find(kCartao), std::string::npos);
}

// The merchant number the host named in its answer to the terminal opening is the one a credit
// sale goes out under (and keeps in its record), even when the company's merchant table has
// changed since; before any such answer, the table's.
TEST_P(VendaModuloLayout, ACreditSaleGoesUnderTheMerchantNumberOfTheLastOpeningAnswer) {
  // The opening sent at start, still pending, under the .cnf's merchant number.
  const RegLogRedecard abertura = UltimoRegistro();
  ASSERT_EQ(abertura.bytes[RLR_CODIGO_TRN], CODIGO_ABERTURA_TERMINAL);
  ASSERT_EQ(abertura.bytes[RLR_ESTADO], ESTADO_PENDENTE);
  const std::string nsu(CampoRegLog(&abertura, RLR_NSU), 6), data(CampoRegLog(&abertura, RLR_DATA), 4);
  const std::string aberto = "000000001234567", novo = "000000007654321";
  uint16_t i = 0;
  ASSERT_TRUE(ProcuraEmpresa(m_.ctx, kEmpresa, &i));
  memcpy(m_.ctx->empresas[i].confEmpresa + 100 + 16 * REDE_REDECARD, novo.data(), 15);
  const std::string trilha = std::string(kCartao) + "=30121010000000000000";
  const auto venda = [&](const std::string &estabelecimento) {
    const auto r = Trata(RequisicaoPdv(48, kEmpresa, "TERM0001", {"1000", trilha, "01", "", ""}), 0);
    ASSERT_TRUE(r.empty()) << Texto(r);
    const isoteste::Mensagem m = Enviada();
    ASSERT_EQ(m.campos.count(42), 1u);
    EXPECT_EQ(m.campos.at(42), estabelecimento);
    const RegLogRedecard reg = UltimoRegistro();
    EXPECT_EQ(reg.bytes[RLR_CODIGO_TRN], 48);
    EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_ESTABELECIMENTO), 15), estabelecimento);
    EsvaziaTabTimeout();
  };
  venda(novo);
  // The opening's answer, read as the host reader does (its time-out entry was let go at start).
  ASSERT_EQ(insere_tab_timeout(m_.ctx, CampoRegLog(&abertura, RLR_TERMINAL), nsu.c_str(), 30, kEmpresa,
                               CODIGO_ABERTURA_TERMINAL, "", "\x00\x00\x50" "0800", aberto.c_str(),
                               data.c_str(), 1, 0, nullptr),
            1);
  isoteste::Mensagem resposta;
  resposta.mti = "0810";
  resposta.campos = {{11, nsu}, {12, "123456"}, {13, data}, {39, "00"}, {42, aberto}, {127, "123456789"}};
  RespondeHost(resposta, 0);
  EXPECT_EQ(QuantidadeTabTimeout(), 0u);
  venda(aberto);
}

// The sub-elements of bit 47 ("TTT" + "LLL" + data) by tag; none for a malformed field.
std::map<std::string, std::string> SubElementos47(const std::string &b47) {
  std::map<std::string, std::string> r;
  for (size_t i = 0; i < b47.size();) {
    if (i + 6 > b47.size()) return {};
    const size_t n = static_cast<size_t>(atoi(b47.substr(i + 3, 3).c_str()));
    if (i + 6 + n > b47.size()) return {};
    r[b47.substr(i, 3)] = b47.substr(i + 6, n);
    i += 6 + n;
  }
  return r;
}

// A company whose data keys hold a 3DES key: its online sale's 015 is the block of the amount (as
// bit 4 sends it, 12 digits) and the last four digits of the NSU the log gave, enciphered under
// that key, whatever number of digits the PDV's amount had; the time-out entry keeps the card
// masked.
TEST_P(VendaModuloLayout, AnOnlineSaleOfACompanyWithA3DesDataKeyCarriesTheEncipheredBlockIn015) {
  constexpr char kChave[] = "0123456789ABCDEFFEDCBA9876543210";
  uint16_t i = 0;
  ASSERT_EQ(ProcuraEmpresa(m_.ctx, kEmpresa, &i), EMPRESA_ABERTA);
  EmpresaRedecard &e = m_.ctx->empresas[i];
  snprintf(e.chavesB.tdes.indice, sizeof e.chavesB.tdes.indice, "07");
  snprintf(e.chavesB.tdes.chave, sizeof e.chavesB.tdes.chave, "%s", kChave);
  e.chavesB.tdes.tipo = 1;
  const std::string trilha = std::string(kCartao) + "=30121010000000000000";
  const struct {
    const char *valor, *bit4;
  } casos[] = {{"1000", "000000001000"}, {"000000002500", "000000002500"}, {"123456789012", "123456789012"}};
  for (const auto &c : casos) {
    SCOPED_TRACE(c.valor);
    EsvaziaTabTimeout();
    const auto r = Trata(RequisicaoPdv(48, kEmpresa, "TERM0001", {c.valor, trilha, "01", "", ""}), 0);
    ASSERT_TRUE(r.empty()) << Texto(r);
    const isoteste::Mensagem m = Enviada();
    ASSERT_EQ(m.campos.count(4), 1u);
    ASSERT_EQ(m.campos.count(11), 1u);
    ASSERT_EQ(m.campos.count(47), 1u);
    EXPECT_EQ(m.campos.at(4), c.bit4);
    const std::string nsu = m.campos.at(11);
    const RegLogRedecard reg = UltimoRegistro();
    ASSERT_EQ(reg.bytes[RLR_CODIGO_TRN], 48);
    EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_NSU), 6), nsu);
    char esperado[17];
    ASSERT_EQ(Cifra3DesChaveEmpresa(kChave, c.bit4, nsu.c_str(), esperado), 1);
    const auto sub = SubElementos47(m.campos.at(47));
    ASSERT_EQ(sub.count("015"), 1u) << m.campos.at(47);
    EXPECT_EQ(sub.at("015"), esperado) << m.campos.at(47);
    EXPECT_NE(sub.at("015"), std::string(16, '0'));
    ASSERT_EQ(QuantidadeTabTimeout(), 1u);
    EXPECT_STREQ(EntradaTimeout(0)->cartaoMascarado, "411111******1111");
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VendaModuloLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           return std::string(i.param->etiqueta);
                         });

// A debit sale that pays a bill goes under the company's bill-payment merchant number in both
// layouts; L0503's refund of it takes the mark over and goes under the same number, L0601's
// refund under the company's own.
class ContaDebitoLayout : public VendaModuloLayout {
 protected:
  void SetUp() override {
    m_.raiz.Grava("config/extraredecard.ini", std::string("[") + kEmpresa + "]\r\nEstabelecimentoCarne=777\r\n");
    VendaModuloLayout::SetUp();
  }
};

TEST_P(ContaDebitoLayout, ARefundOfADebitSaleThatPaidABillGoesUnderTheSaleMerchantNumber) {
  const std::string trilha = "5000000000000001=30121010000000000000";
  auto r = Trata(RequisicaoPdv(32, kEmpresa, "TERM0001", {"2500", trilha, "", "", "TRN:58"}), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  isoteste::Mensagem m = Enviada();
  ASSERT_EQ(m.campos.count(42), 1u);
  EXPECT_EQ(m.campos.at(42), "000000000000777");
  AprovaUltimo("000345678");
  EsvaziaTabTimeout();
  r = Trata(RequisicaoPdv(35, kEmpresa, "TERM0001", {trilha, "2500", "345678", ""}), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  m = Enviada();
  EXPECT_EQ(m.mti, "0400");
  ASSERT_EQ(m.campos.count(42), 1u);
  EXPECT_EQ(m.campos.at(42), GetParam() == &LAYOUT_L0503 ? "000000000000777" : "000000001234567");
  EXPECT_EQ(UltimoRegistro().bytes[RLR_CODIGO_TRN], 35);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ContaDebitoLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           return std::string(i.param->etiqueta);
                         });

}  // namespace

// ---- Sales handled in one batch ----------------------------------------------------------------

namespace {

class LoteVenda : public VendaModulo {
 protected:
  void SetUp() override {
    VendaModulo::SetUp();
    host_.envios.clear();  // the company's opening
  }
  void TearDown() override {
    FechaLoteEnvioRedecard();
    PLAT_FaultClear(PLAT_FAULT_FSYNC);
    VendaModulo::TearDown();
  }
  static std::string VendaDe(const std::string &terminal) {
    return RequisicaoPdv(48, kEmpresa, terminal, {"1000", std::string(kCartao) + "=30121010000000000000", "01", "", ""});
  }
  // The terminal of the record a sent frame names.
  std::string TerminalEnviado() { return TerminalDe(Enviada()); }
  std::string TerminalDe(const isoteste::Mensagem &m) {
    RegLogRedecard reg{};
    ComplementoLogRedecard comp{};
    char hoje[5];
    DataHojeRedecard(hoje, nullptr);
    const std::string nsu = m.campos.count(11) ? m.campos.at(11) : "";
    if (LeLog(kEmpresa, &reg, &comp, nsu.c_str(), hoje) != 0) return "";
    EXPECT_EQ(reg.bytes[RLR_ESTADO], ESTADO_PENDENTE);
    return std::string(reinterpret_cast<const char *>(reg.bytes + RLR_TERMINAL), 8);
  }
  redecard_teste::EnviosHost host_;
};

const std::vector<std::string> kTerminais = {"TERM0001", "TERM0002", "TERM0003"};

}  // namespace

// The sales handled in one batch write their records, share one commit, and only then leave for
// the host, in the order they came.
TEST_F(LoteVenda, WaitingSalesShareOneCommitAndLeaveOnceOnDiskInTheirOrder) {
  // Only the log's syncs count: a send writes its frame to the audit trail, which syncs too.
  redecard_teste::SincronizacoesLog log;
  ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
  for (const std::string &t : kTerminais) {
    const auto r = Trata(VendaDe(t), 0);
    ASSERT_TRUE(r.empty()) << t << ": " << Texto(r);
  }
  // Written and entered, nothing committed nor sent yet.
  EXPECT_EQ(QuantidadeTabTimeout(), kTerminais.size());
  EXPECT_EQ(log.Total(), 0u);
  EXPECT_TRUE(host_.envios.empty());
  FechaLoteEnvioRedecard();
  // One commit for the three records, the complement file's sync then the main file's, before
  // the first message left.
  EXPECT_EQ(log.Total(), 2u);
  ASSERT_EQ(host_.envios.size(), kTerminais.size());
  for (const redecard_teste::EnviosHost::Envio &e : host_.envios) EXPECT_EQ(e.sincronizacoes, 2u) << e.id;
  for (const std::string &t : kTerminais) EXPECT_EQ(TerminalEnviado(), t);
}

// A failed commit fails exactly the sales it covered: none is sent, each PDV is answered
// unavailable, its time-out entry goes and it does not become its terminal's last transaction;
// the next batch is sent.
TEST_F(LoteVenda, FailedCommitSendsNothingAndAnswersEachPdv) {
  InicializaTabUltimaTrn();
  ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
  for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(Trata(VendaDe(kTerminais[i]), 0).empty());
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_FSYNC, EIO, 0, 1000), 0);
  auto r = fake_tilbex::RespostasGerente(5, 2, [&] { FechaLoteEnvioRedecard(); });
  FinalizaComunicacaoPdv();
  PLAT_FaultClear(PLAT_FAULT_FSYNC);
  EXPECT_TRUE(host_.envios.empty());
  EXPECT_EQ(QuantidadeTabTimeout(), 0u);
  ASSERT_EQ(r.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(static_cast<uint8_t>(r[i][2]), 131);
    EXPECT_EQ(r[i].substr(4, 8), kTerminais[i]);
    EXPECT_EQ(Texto({r[i]}), "Servico indisp.");
    EXPECT_EQ(ProcuraUltimaTrnTerminal(kEmpresa, kTerminais[i].c_str()), -1) << kTerminais[i];
  }

  ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
  ASSERT_TRUE(Trata(VendaDe(kTerminais[2]), 0).empty());
  FechaLoteEnvioRedecard();
  EXPECT_EQ(host_.envios.size(), 1u);
  EXPECT_EQ(QuantidadeTabTimeout(), 1u);
  const int32_t ultima = ProcuraUltimaTrnTerminal(kEmpresa, kTerminais[2].c_str());
  ASSERT_GE(ultima, 0);
  const std::string nsu(EntradaUltimaTrnTerminal(static_cast<uint32_t>(ultima))->nsu, 6);
  const isoteste::Mensagem m = Enviada();
  EXPECT_EQ(TerminalDe(m), kTerminais[2]);
  EXPECT_EQ(m.campos.count(11) ? m.campos.at(11) : "", nsu);
}

// A sale held for the batch's commit is audited with the masks of its own message, not with
// those of the sale built after it (the typed sale's bit 2 lies where the swiped sale has none).
TEST_F(LoteVenda, AHeldSaleIsAuditedWithTheMasksOfItsOwnMessage) {
  AuditMascarado audit;
  ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
  auto r = Trata(RequisicaoPdv(50, kEmpresa, "TERM0001", {kCartao, "1000", "1230", "01", ""}), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  r = Trata(VendaDe("TERM0002"), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  FechaLoteEnvioRedecard();
  ASSERT_EQ(host_.envios.size(), 2u);
  int tipadaMascarada = 0;
  for (const std::string &x : audit.registros) {
    EXPECT_EQ(x.find(kCartao), std::string::npos) << x;
    if (x.find("0200") != std::string::npos && x.find("16411111******1111") != std::string::npos)
      ++tipadaMascarada;
  }
  EXPECT_EQ(tipadaMascarada, 1);
}

// The sale a confirmation finishes and the refund that names the same sale, handled in one
// batch: the refund finds the sale confirmed, both leave after the batch's commit, and the sale
// is finished once the driver link has the confirmation.
TEST_F(LoteVenda, AConfirmationAndARefundOfTheSameSaleShareABatch) {
  redecard_teste::SincronizacoesLog log;
  ASSERT_TRUE(Trata(VendaDe("TERM0001"), 0).empty());
  Frame();
  AprovaUltimo("000123456", [](RegLogRedecard &r, ComplementoLogRedecard &) {
    r.bytes[RLR_ESTADO] = ESTADO_APROVADA;
  });
  EsvaziaTabTimeout();
  const RegLogRedecard venda = UltimoRegistro();
  const std::string nsu(CampoRegLog(&venda, RLR_NSU), 6), data(CampoRegLog(&venda, RLR_DATA), 4);
  std::string confirmacao = RequisicaoPdv(0, kEmpresa, "TERM0001", {data + nsu});
  confirmacao[2] = static_cast<char>(128);
  host_.envios.clear();
  const unsigned long antes = log.Total();

  ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
  ASSERT_TRUE(Trata(confirmacao, 0).empty());
  const auto r = Trata(RequisicaoPdv(55, kEmpresa, "TERM0001", {kCartao, "1000", "123456", ""}), 0);
  ASSERT_TRUE(r.empty()) << Texto(r);
  EXPECT_TRUE(host_.envios.empty());
  EXPECT_EQ(log.Total(), antes);
  FechaLoteEnvioRedecard();

  ASSERT_EQ(host_.envios.size(), 2u);
  EXPECT_EQ(host_.envios[0].id, "00" + nsu);
  for (const redecard_teste::EnviosHost::Envio &e : host_.envios) EXPECT_GT(e.sincronizacoes, antes) << e.id;
  RegLogRedecard lida{};
  ComplementoLogRedecard comp{};
  ASSERT_EQ(LeLog(kEmpresa, &lida, &comp, nsu.c_str(), data.c_str()), 0);
  EXPECT_EQ(lida.bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  const RegLogRedecard estorno = UltimoRegistro();
  EXPECT_EQ(estorno.bytes[RLR_CODIGO_TRN], 55);
  EXPECT_EQ(std::string(CampoRegLog(&estorno, RLR_NSU_DESFEITO)), "000123456");
}

// Sales and the PDV's word on answered transactions join a batch; any other request is handled
// after the batch's sends (an undo may name a sale of the batch).
TEST(LoteVendaRequisicao, SalesAndConfirmationsJoinABatch) {
  const struct {
    uint8_t tipo;
    uint8_t codigo;
    int entra;
  } casos[] = {{1, 48, 1}, {1, 32, 1}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0},
               {2, 48, 0}, {128, 48, 1}, {129, 48, 1}, {130, 48, 1}, {131, 48, 1},
               {134, 48, 1}, {135, 48, 1}, {136, 48, 0}};
  for (const auto &c : casos) {
    std::string r = RequisicaoPdv(c.codigo, kEmpresa);
    r[2] = static_cast<char>(c.tipo);
    EXPECT_EQ(RequisicaoEntraLoteRedecard(reinterpret_cast<const uint8_t *>(r.data()),
                                          static_cast<uint32_t>(r.size())),
              c.entra)
        << int(c.tipo) << "/" << int(c.codigo);
  }
  const std::string r = RequisicaoPdv(48, kEmpresa);
  EXPECT_EQ(RequisicaoEntraLoteRedecard(reinterpret_cast<const uint8_t *>(r.data()), sizeof(HeaderPdv) - 1), 0);
}
