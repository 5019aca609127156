// The Redecard financial answers: an approval with its receipt and items, declines and their
// texts, the refused withdrawal approved as a purchase, the echo of "73", answers to records no
// longer pending, reversal answers, a refused offline sale, a cancellation that marks the sale it
// cancelled, and the service-order answer.
#include <gtest/gtest.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "chavemestra.h"
#include "contexto_resposta_redecard.h"
#include "desfaz_redecard.h"
#include "empacota_redecard.h"
#include "layout_redecard.h"
#include "lote_respostas_redecard.h"
#include "plat_fault.h"
#include "timeout_host_redecard.h"
#include "itens_resposta_redecard.h"
#include "leresp_handlers_redecard.h"
#include "morvo_shop.h"
#include "qd_byteorder.h"
#include "qd_relogio.h"
#include "reimpr_cupom_morvo.h"
#include "resposta_host_teste.h"
#include "resposta_financeira_redecard.h"
#include "sincronizacoes_log_teste.h"
#include "ticket_redecard.h"

using namespace redecard;
using namespace redecard_teste;

namespace {

class RespostaFinanceira : public RespostaHostTeste {};

TEST_F(RespostaFinanceira, AnApprovalAnswersWithReceiptResultBlockAndZ) {
  const std::string nsu = Pendente(48, "003000");
  const auto r = Trata({Resposta("0210", nsu, {{39, "00"}, {38, "AB1234"}, {127, "123456789"}, {62, CupomHost()}})}, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 0);
  EXPECT_EQ(static_cast<uint8_t>(r[0][3]), 48);
  const std::string tipos = Tipos(r[0]);
  EXPECT_EQ(tipos.substr(0, 2), "De");
  EXPECT_NE(tipos.find('I'), std::string::npos);  // the host receipt
  EXPECT_EQ(tipos.substr(tipos.size() - 2), "HZ");
  EXPECT_EQ(Item(r[0], 'D'), "Transacao Aprov.");
  const std::string h = Item(r[0], 'H');
  ASSERT_EQ(h.size(), 85u);
  EXPECT_EQ(h.substr(0, 2), "00");
  EXPECT_EQ(h.substr(2, 10), hoje_ + "123456");
  EXPECT_EQ(h.substr(12, 9), "123456789");
  EXPECT_EQ(h.substr(21, 15), kEstab);
  EXPECT_EQ(h.substr(36, 6), "AB1234");
  EXPECT_EQ(h.substr(42, 19), std::string(19, '0'));
  EXPECT_EQ(h.substr(77, 8), nsu + "05");
  EXPECT_EQ(Item(r[0], 'Z'), hoje_ + nsu + "05");
  const RegLogRedecard reg = Le(nsu);
  EXPECT_EQ(reg.bytes[RLR_ESTADO], ESTADO_APROVADA);
  EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_NSU_HOST)), "123456789");
}

TEST_F(RespostaFinanceira, DeclinesFinishTheRecordWithTheirTexts) {
  struct Caso {
    const char *codigo, *processamento;
    uint8_t resultado;
    std::string texto;
  } casos[] = {
      {"05", "003000", 5, "05 Nao Autoriz. "},
      {"86", "003000", 86, "Transa\xE7\xE3o Desf. "},
      {"99", "003000", 99, "99"},
      {"A1", "003000", 255, "A1"},
      {"58", "900800", 58, "58 C.Barra inval"},
  };
  for (const Caso &c : casos) {
    const std::string nsu = Pendente(48, c.processamento);
    const auto r = Trata({Resposta("0210", nsu, {{39, c.codigo}})}, 1);
    ASSERT_EQ(r.size(), 1u) << c.codigo;
    EXPECT_EQ(static_cast<uint8_t>(r[0][2]), c.resultado) << c.codigo;
    EXPECT_EQ(Item(r[0], 'D'), c.texto) << c.codigo;
    EXPECT_EQ(Item(r[0], 'Z'), "") << c.codigo;
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_FINALIZADA) << c.codigo;
  }
}

TEST_F(RespostaFinanceira, AnEmptyDisplayTextGivesNoD) {
  const std::string nsu = Pendente(48, "003000");
  const auto r = Trata({Resposta("0210", nsu, {{39, "05"}, {62, "AX"}})}, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Tipos(r[0]).find('D'), std::string::npos);
  EXPECT_EQ(Item(r[0], 'H').substr(0, 2), "05");
}

TEST_F(RespostaFinanceira, ARefusedWithdrawalIsApprovedAsThePurchaseWhenTheTerminalSaysSo) {
  terminal_[59] = '1';
  const std::string nsu = Pendente(48, "090000", ESTADO_PENDENTE, -1, "021", [](RegLogRedecard &r, ComplementoLogRedecard &) {
    GravaCampoRegLog(&r, RLR_VALOR_ADICIONAL, 12, "000000000500");
  });
  const auto r = Trata({Resposta("0210", nsu, {{39, "87"}})}, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 0);
  EXPECT_EQ(Item(r[0], 'D'), "87 Saque negado ");
  EXPECT_EQ(Item(r[0], 'Q'), "010000000001000");
  const RegLogRedecard reg = Le(nsu);
  EXPECT_EQ(reg.bytes[RLR_ESTADO], ESTADO_APROVADA);
  EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_RESPOSTA), 2), "00");
  EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_VALOR_ADICIONAL)), "");
}

// A chip transaction's refused withdrawal approved as the purchase: its chip record is of kind
// '9' with the host's "87", the approval of an ordinary chip sale of kind '0' with "00".
TEST_F(RespostaFinanceira, APartialChipApprovalGivesAChipRecordOfKindNine) {
  terminal_[59] = '1';
  m_.ctx->dados.flagChipTimeout = 1;
  const std::string saque = Pendente(48, "090000"), venda = Pendente(48, "003000");
  m_.ctx->dados.flagChipTimeout = 0;
  const auto r = Trata({Resposta("0210", saque, {{39, "87"}})}, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Item(r[0], 'X').substr(0, 7), "R119087");
  const auto v = Trata({Resposta("0210", venda, {{39, "00"}, {38, "AB1234"}, {127, "123456789"}, {62, CupomHost()}})}, 1);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(Item(v[0], 'X').substr(0, 7), "R110000");
}

TEST_F(RespostaFinanceira, SeventyThreeIsAnsweredWithTheEcho) {
  const std::string nsu = Pendente(48, "003000");
  const auto r = Trata({Resposta("0210", nsu, {{39, "73"}, {127, "4242"}})}, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Item(r[0], 'H').substr(0, 2), "TM");
  EXPECT_EQ(Item(r[0], '5'), "ECHO:4242");
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
}

TEST_F(RespostaFinanceira, AnAnswerToARecordNoLongerPendingChangesNothing) {
  const std::string nsu = Pendente(48, "003000", ESTADO_APROVADA);
  EXPECT_TRUE(Trata({Resposta("0210", nsu, {{39, "05"}})}, 0).empty());
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_APROVADA);
  EXPECT_EQ(QuantidadeTabTimeout(), 0);
}

// Answers to records no longer pending change nothing and leave only their statistics line,
// with status "2", whatever the handler.
TEST_F(RespostaFinanceira, AnswersToRecordsNoLongerPendingCountAsStatusTwo) {
  m_.ctx->geral.habilitaGravacaoTrace = 1;
  struct tm agora {};
  QD_RelogioLocal(&agora);
  char dia[64];
  snprintf(dia, sizeof dia, "estatist/%04d%02d%02d.005", agora.tm_year + 1900, agora.tm_mon + 1, agora.tm_mday);
  m_.raiz.Grava(dia, "");
  const struct {
    const char *mti;
    uint8_t codigo;
  } casos[] = {{"0210", 48},   {"0410", 35}, {"0110", 16}, {"9070", 0x47},
               {"0810", CODIGO_CARGA_TABELAS}, {"9610", 107}};
  std::string esperado;
  for (const auto &c : casos) {
    SCOPED_TRACE(c.mti);
    const std::string nsu = Pendente(c.codigo, "003000", ESTADO_APROVADA);
    EXPECT_TRUE(Trata({Resposta(c.mti, nsu, {{39, "05"}, {127, "1"}})}, 0).empty());
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_APROVADA);
    esperado += nsu;
  }
  std::string achados;
  const std::string linhas = m_.raiz.Le(dia);
  for (size_t p = 0, q; (q = linhas.find('\n', p)) != std::string::npos; p = q + 1) {
    const std::string linha = linhas.substr(p, q - p);
    EXPECT_EQ(linha.substr(linha.size() - 3), ";2;") << linha;
    achados += linha.substr(5, 6);
  }
  EXPECT_EQ(achados, esperado);
  m_.ctx->geral.habilitaGravacaoTrace = 0;
}

TEST_F(RespostaFinanceira, ReversalAnswersFinishTheRecordSilently) {
  const std::string a = Pendente(CODIGO_DESFAZIMENTO, "003000"), b = Pendente(CODIGO_DESFAZIMENTO, "003000"),
                    c = Pendente(CODIGO_DESFAZIMENTO, "003000");
  InicializaTabDesfazimento();
  for (const std::string &nsu : {a, b, c}) ASSERT_EQ(InsereTabDesfazimento(nsu.c_str(), hoje_.c_str(), kEmpresa, 0), 1);
  EXPECT_TRUE(Trata({Resposta("0430", a, {{39, "12"}}), Resposta("9310", b, {{39, "00"}, {127, "1"}}),
                     Resposta("9310", c, {{39, "83"}})},
                    0)
                  .empty());
  EXPECT_EQ(Le(a).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(Le(b).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(Le(c).bytes[RLR_ESTADO], ESTADO_PENDENTE);
  // The answered reversals leave the retry table; the one the host did not take stays.
  uint32_t indice = 0;
  EXPECT_EQ(ProcuraTabDesfazimento(a.c_str(), kEmpresa, &indice), 0);
  EXPECT_EQ(ProcuraTabDesfazimento(b.c_str(), kEmpresa, &indice), 0);
  EXPECT_EQ(ProcuraTabDesfazimento(c.c_str(), kEmpresa, &indice), 1);
  InicializaTabDesfazimento();
}

TEST_F(RespostaFinanceira, ARefusedOfflineSaleStandsWithAnAlert) {
  const std::string nsu = Pendente(48, "003000", ESTADO_PENDENTE, 131);
  EXPECT_TRUE(Trata({Resposta("0230", nsu, {{39, "05"}})}, 0).empty());
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "ALERTA: Offline Negada pelo Autorizador [NSU:" + nsu + "][Resp:05]"), 1);
  const RegLogRedecard reg = Le(nsu);
  EXPECT_EQ(reg.bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_RESPOSTA), 2), "00");
}

TEST_F(RespostaFinanceira, AnApprovedCancellationMarksTheSaleAndCarriesItInH) {
  const std::string venda = Pendente(48, "003000", ESTADO_FINALIZADA);
  EsvaziaTabTimeout();
  const std::string dia = hoje_;
  const std::string nsu = Pendente(35, "200000", ESTADO_PENDENTE, -1, "021",
                                   [&](RegLogRedecard &r, ComplementoLogRedecard &c) {
                                     GravaCampoRegLog(&r, RLR_NSU_DESFEITO, 9, venda.c_str());
                                     GravaCampoComplemento(&c, CLR_DATA_REFERENCIADA, 4, dia.c_str());
                                   });
  const std::string b90 = "0200" + venda + "1114221320" + std::string(22, '0');
  const auto r = Trata({Resposta("0410", nsu, {{39, "00"}, {127, "55"}, {90, b90}})}, 1);
  ASSERT_EQ(r.size(), 1u);
  const std::string h = Item(r[0], 'H');
  ASSERT_EQ(h.size(), 85u);
  EXPECT_EQ(h.substr(42, 9), "000" + venda);
  EXPECT_EQ(h.substr(51, 10), "1114221320");
  EXPECT_EQ(Le(venda).bytes[RLR_ESTADO], ESTADO_ESTORNO_CONTA_CONFIRMADO);
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
}

// The reprint store after an approved cancellation: the cancelled sale's receipt can no longer
// be reprinted, the cancellation's own can.
TEST_F(RespostaFinanceira, AnApprovedCancellationFlipsTheReprintLines) {
  m_.raiz.Grava("config/reimpr.ini", "[geral]\nativo=1\n");
  ASSERT_EQ(ReimprCupomMorvo_Inicializa(REDE_REDECARD, "@"), 1);
  const std::string documento = "000123456";
  ASSERT_EQ(ReimprCupomMorvo_AdicionaCupomSimples("VIA ESTAB@VENDA", "VIA CLIENTE@VENDA", kEmpresa, "001", "VISA",
                                                  documento.c_str(), "476173******0010", 1000, hoje_.c_str(),
                                                  "101010", "", 48),
            1);
  ASSERT_EQ(AtivaLinhaReimpressao(documento.c_str(), hoje_.c_str(), kEmpresa), 1);
  struct tm agora {};
  QD_RelogioLocal(&agora);
  char data[16];
  snprintf(data, sizeof data, "%04d%s", (agora.tm_year + 1900) % 10000, hoje_.c_str());
  auto Reimprime = [&](const std::string &nsu) {
    uint8_t saida[4096];
    uint32_t n = sizeof saida;
    return ConsultaCupomReimpressao(saida, &n, nsu.c_str(), data, kEmpresa, REIMPR_VIA_ESTABELECIMENTO, nullptr, 1);
  };
  ASSERT_EQ(Reimprime(documento), 1);
  const std::string dia = hoje_;
  const std::string nsu = Pendente(35, "200000", ESTADO_PENDENTE, -1, "021",
                                   [&](RegLogRedecard &r, ComplementoLogRedecard &c) {
                                     GravaCampoRegLog(&r, RLR_NSU_DESFEITO, 9, documento.c_str());
                                     GravaCampoComplemento(&c, CLR_DATA_REFERENCIADA, 4, dia.c_str());
                                   });
  ASSERT_EQ(Trata({Resposta("0410", nsu, {{39, "00"}, {127, "000000055"}, {62, CupomHost()}})}, 1).size(), 1u);
  EXPECT_EQ(Reimprime(documento), 0);
  EXPECT_EQ(Reimprime("000000055"), 1);
  ReimprCupomMorvo_Finaliza();
}

}  // namespace

namespace {

TEST_F(RespostaFinanceira, PreAuthorisationAndQueryAnswersOfTheOneHundredFamily) {
  const std::string pre = Pendente(16, "003000"), cheque = Pendente(60, "393000"), texto = Pendente(60, "383000");
  const auto r = Trata({Resposta("0110", pre, {{39, "00"}, {38, "A1B2C3"}, {127, "42"}, {48, "P12345678"}, {62, CupomHost()}}),
                        Resposta("0110", cheque, {{39, "31"}}),
                        Resposta("0110", texto, {{39, "00"}, {127, "43"}, {62, "SSaldo 10,00"}})},
                       3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(Item(r[0], 'A'), "12345678A1B2C3000000042");
  EXPECT_EQ(Le(pre).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(Item(r[1], 'D'), "Emissor nao participante");
  EXPECT_EQ(Item(r[2], 'D'), "Transacao OK");
  EXPECT_EQ(Item(r[2], 'X'), "0Saldo 10,00");
}

// A sales summary of bit 62.
const std::string kResumo =
    "RD@US$ @VISA@12345@SHOP01@TERM0001@012345678XX@NOME DO ESTAB@261214@080000@180000@261220@OPC1@5@3@"
    "000000010000@000000005000@000000000100@000000004900@2026@@N";

// The bill query's answer (code 76): 'Q' with the bill's values of bit 56, 'A' with the amount
// (the record's, or the bill's values summed), what was found and the company's bill flags.
TEST_F(RespostaFinanceira, ABillQueryAnswerCarriesTheBillsValues) {
  empresa_.tabelas.flagsIssuer[0] = '1';
  const std::string texto22(34, 'T');
  const std::string b56a = "021001" "1" "022048" "10" "000000012345" + texto22;
  const std::string b56b = "021001" "0" "023024" "10" "000000005000" "0000002000";
  const std::string comValor = Pendente(76, "933910");
  const std::string semValor = Pendente(76, "933910", ESTADO_PENDENTE, -1, "021", [](RegLogRedecard &r, ComplementoLogRedecard &) {
    GravaCampoRegLog(&r, RLR_VALOR, 12, "000000000000");
  });
  const auto r = Trata({Resposta("0110", comValor, {{39, "00"}, {127, "1"}, {56, b56a}}),
                        Resposta("0110", semValor, {{39, "00"}, {127, "2"}, {56, b56b}})},
                       2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Item(r[0], 'D'), "Consulta OK");
  EXPECT_EQ(Item(r[0], 'Q'), "082" + texto22 + "00" + std::string(12, '0') + "000000012345" + "01");
  EXPECT_EQ(Item(r[0], 'A'), "0133" "000000001000" "00000000" "122133" "1222" "222" "01");
  EXPECT_EQ(Item(r[1], 'Q'), "082" + std::string(36, '0') + "000000200000" + "000000005000" + "01");
  EXPECT_EQ(Item(r[1], 'A'), "0133" "000000205000" "00000000" "123323" "1222" "222" "01");
  EXPECT_EQ(Le(comValor).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
}

TEST_F(RespostaFinanceira, ASummaryPrintsTheYearOfTheModulesDate) {
  // The module's date text says 2031: the summary's date line takes that year.
  ProcessoRedecard processo{};
  processo.ctx = m_.ctx;
  ASSERT_EQ(QD_MutexObjInit(&processo.mutex, 0), 0);
  memcpy(processo.dataModulo, "12/14/31", 9);
  DefineProcessoRedecard(&processo);
  const std::string nsu = Pendente(0x47, "");
  const auto r = Trata({Resposta("9070", nsu, {{39, "00"}, {127, "9"}, {62, kResumo}})}, 1);
  DefineProcessoRedecard(nullptr);
  QD_MutexObjDestroy(&processo.mutex);
  ASSERT_EQ(r.size(), 1u);
  std::string linhaData;
  for (const auto &i : Itens(r[0]))
    if (i.second.find("DATA: ") == 0) linhaData = i.second;
  EXPECT_EQ(linhaData.substr(0, 14), "DATA: " + hoje_.substr(0, 2) + "/" + hoje_.substr(2, 2) + "/31");
}

TEST_F(RespostaFinanceira, ASummaryAnswerApprovesItsRecord) {
  const std::string nsu = Pendente(0x47, "");
  const auto r = Trata({Resposta("9070", nsu, {{39, "00"}, {127, "9"}, {62, "resumo@linha"}})}, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Item(r[0], 'H').substr(12, 9), "000000009");
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_APROVADA);
}

// With reprints on, a summary's print goes into the day's ticket file, scrambled, and its place
// is kept in the record's complement; with them off no ticket is written.
TEST_F(RespostaFinanceira, ASummaryWithReprintsOnKeepsItsTicket) {
  const std::string arquivo = "log/tck_" + hoje_ + ".005";
  for (const int habilita : {0, 1}) {
    SCOPED_TRACE(habilita);
    m_.ctx->geral.habilitaReimpressao = habilita;
    const std::string nsu = Pendente(0x47, "");
    ASSERT_EQ(Trata({Resposta("9070", nsu, {{39, "00"}, {127, "9"}, {62, kResumo}})}, 1).size(), 1u);
    ASSERT_EQ(m_.raiz.Existe(arquivo), habilita == 1);
    if (habilita == 0) continue;
    RegLogRedecard r{};
    ComplementoLogRedecard c{};
    ASSERT_EQ(LeLog(kEmpresa, &r, &c, nsu.c_str(), hoje_.c_str()), 0);
    ASSERT_EQ(PosicaoTicketComplemento(&c), TAM_REG_TICKET);
    uint8_t registro[TAM_REG_TICKET];
    ASSERT_EQ(LeRegistroArquivo((m_.raiz / arquivo).c_str(), registro, TAM_REG_TICKET, TAM_REG_TICKET), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(registro), CampoRegLog(&r, RLR_NSU_HOST));
    const uint16_t n = QD_LoadUInt16Le(registro + POS_TICKET_TAMANHO);
    ASSERT_GT(n, 0);
    EXPECT_EQ(m_.raiz.Le(arquivo).find("NOME DO ESTAB"), std::string::npos);
    DecifraValorConfig(registro + POS_TICKET_IMPRESSAO, n);
    EXPECT_NE(std::string(reinterpret_cast<char *>(registro) + POS_TICKET_IMPRESSAO, n).find("NOME DO ESTAB"),
              std::string::npos);
  }
  m_.ctx->geral.habilitaReimpressao = 0;
}

// The service-order answer (9610 of a code-107 request): its statistics line, the host receipt
// of bit 62 as a second copy kept as the reprint ticket, the record finished and the PDV answered
// with 'H' and no 'Z'; a refusal without a receipt keeps no ticket.
TEST_F(RespostaFinanceira, AServiceOrderAnswerFinishesTheRecordAndKeepsItsReceipt) {
  struct tm agora {};
  QD_RelogioLocal(&agora);
  char estatisticas[64];
  snprintf(estatisticas, sizeof estatisticas, "estatist/%04d%02d%02d.005", agora.tm_year + 1900, agora.tm_mon + 1,
           agora.tm_mday);
  const std::string tickets = "log/tck_" + hoje_ + ".005";
  m_.ctx->geral.habilitaGravacaoTrace = 1;
  m_.ctx->geral.habilitaReimpressao = 1;
  struct Caso {
    const char *codigo;
    bool cupom;
    uint8_t resultado;
    const char *display;
  } casos[] = {{"00", true, 0, "Transacao Aprov."}, {"05", false, 5, "05 Nao Autoriz. "}};
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.codigo);
    m_.raiz.Grava(estatisticas, "");
    if (m_.raiz.Existe(tickets)) {
      ASSERT_EQ(unlink((m_.raiz / tickets).c_str()), 0);
    }
    const std::string nsu = Pendente(107, "");
    // The pending entry of the request as sent: a 9600.
    EsvaziaTabTimeout();
    const std::string enviada = std::string(kNii, 3) + "9600";
    ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0001", nsu.c_str(), 30, kEmpresa, 107, "", enviada.c_str(), kEstab,
                                 hoje_.c_str(), 0, 0, nullptr),
              1);
    std::map<int, std::string> campos = {{39, c.codigo}, {127, "123456789"}};
    if (c.cupom) campos[62] = CupomHost();
    const auto r = Trata({Resposta("9610", nsu, campos)}, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].substr(4, 8), "TERM0001");
    EXPECT_EQ(static_cast<uint8_t>(r[0][2]), c.resultado);
    EXPECT_EQ(static_cast<uint8_t>(r[0][3]), 107);
    EXPECT_EQ(Item(r[0], 'D'), c.display);
    const std::string tipos = Tipos(r[0]);
    ASSERT_FALSE(tipos.empty());
    EXPECT_EQ(tipos.back(), 'H');
    EXPECT_EQ(tipos.find('Z'), std::string::npos);
    const std::string h = Item(r[0], 'H');
    ASSERT_EQ(h.size(), 85u);
    EXPECT_EQ(h.substr(0, 2), c.codigo);
    EXPECT_EQ(h.substr(2, 10), hoje_ + "123456");
    EXPECT_EQ(h.substr(12, 9), "123456789");
    std::string impressao;
    for (const auto &i : Itens(r[0]))
      if (i.first == 'I') impressao += i.second + "\n";
    EXPECT_EQ(impressao.find(std::string(38, 'A')) != std::string::npos, c.cupom) << impressao;
    EXPECT_EQ(impressao.find(std::string(38, 'C')) != std::string::npos, c.cupom) << impressao;

    RegLogRedecard reg{};
    ComplementoLogRedecard comp{};
    ASSERT_EQ(LeLog(kEmpresa, &reg, &comp, nsu.c_str(), hoje_.c_str()), 0);
    EXPECT_EQ(reg.bytes[RLR_ESTADO], ESTADO_FINALIZADA);
    EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_RESPOSTA), 2), c.codigo);
    EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_NSU_HOST)), "123456789");
    EXPECT_EQ(QuantidadeTabTimeout(), 0);
    // One statistics line, status "0", of the request as sent.
    const std::string linhas = m_.raiz.Le(estatisticas);
    ASSERT_EQ(std::count(linhas.begin(), linhas.end(), '\n'), 1) << linhas;
    EXPECT_EQ(linhas.substr(0, 12), "9600;" + nsu + ";");
    EXPECT_EQ(linhas.substr(linhas.size() - 4), ";0;\n");
    // The receipt as the reprint keeps it: the ticket file's record, its place in the complement.
    ASSERT_EQ(m_.raiz.Existe(tickets), c.cupom);
    if (!c.cupom) {
      EXPECT_EQ(PosicaoTicketComplemento(&comp), 0u);
      continue;
    }
    ASSERT_EQ(PosicaoTicketComplemento(&comp), TAM_REG_TICKET);
    uint8_t registro[TAM_REG_TICKET];
    ASSERT_EQ(LeRegistroArquivo((m_.raiz / tickets).c_str(), registro, TAM_REG_TICKET, TAM_REG_TICKET), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(registro), "123456789");
    const uint16_t n = QD_LoadUInt16Le(registro + POS_TICKET_TAMANHO);
    ASSERT_GT(n, 0);
    DecifraValorConfig(registro + POS_TICKET_IMPRESSAO, n);
    EXPECT_NE(std::string(reinterpret_cast<char *>(registro) + POS_TICKET_IMPRESSAO, n).find(std::string(38, 'B')),
              std::string::npos);
  }
  m_.ctx->geral.habilitaGravacaoTrace = 0;
  m_.ctx->geral.habilitaReimpressao = 0;
}

}  // namespace

namespace {

// Bit 48 of a referral: "77", count in hexadecimal, then 21-character questions.
std::string Perguntas(int n) {
  char cabecalho[8];
  snprintf(cabecalho, sizeof cabecalho, "7700%02X", n);
  std::string b48 = cabecalho;
  for (int i = 1; i <= n; ++i) {
    char q[48];
    snprintf(q, sizeof q, "%02dPergunta %02d     0A%c", i, i, i == 2 ? 'M' : 'N');
    b48 += q;
  }
  return b48;
}

TEST_F(RespostaFinanceira, AReferralKeepsWholeQuestionsWithinItsItem) {
  const std::string tres = Pendente(48, "003000"), dez = Pendente(48, "003000");
  const auto r = Trata({Resposta("0210", tres, {{39, "77"}, {48, Perguntas(3)}}),
                        Resposta("0210", dez, {{39, "77"}, {48, Perguntas(10)}})},
                       2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Item(r[0], '5'), "CNFP001:[001,Pergunta 01     ,10,10][002,Pergunta 02     ,10,11]"
                             "[003,Pergunta 03     ,10,10]");
  const std::string longo = Item(r[1], '5');
  EXPECT_EQ(longo.size(), 8u + 8u * 28u);  // a ninth would pass 254
  EXPECT_EQ(longo.substr(longo.size() - 28), "[008,Pergunta 08     ,10,10]");
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Referida cortada na pergunta 9"), 1);
}

// A voucher sale refused "87" with the balance: approved for the available amount of bit 54
// only when the terminal allows it and the sale itself asked for it (its log record keeps the
// PDV's balance character, the answer comes long after the request).
TEST_F(RespostaFinanceira, AVoucherBalanceApprovalNeedsTheTerminalAndTheSalesOwnRequest) {
  struct Caso {
    char terminal60, saldo;
    bool aprovada;
  } casos[] = {{'1', '1', true}, {'1', '0', false}, {'0', '1', false}};
  for (const Caso &c : casos) {
    terminal_[60] = c.terminal60;
    const std::string nsu = Pendente(32, "183000", ESTADO_PENDENTE, -1, "021",
                                     [&](RegLogRedecard &r, ComplementoLogRedecard &) {
                                       r.bytes[RLR_SALDO_DISPONIVEL] = static_cast<uint8_t>(c.saldo);
                                     });
    const auto r = Trata({Resposta("0210", nsu, {{3, "183000"}, {39, "87"}, {54, "0002986C000000000750"}})}, 1);
    ASSERT_EQ(r.size(), 1u) << c.terminal60 << c.saldo;
    const RegLogRedecard reg = Le(nsu);
    if (c.aprovada) {
      EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 0);
      EXPECT_EQ(Item(r[0], 'D'), "Aprov. Sdo. Disp");
      EXPECT_EQ(Item(r[0], 'Q'), "010000000000750");
      EXPECT_EQ(reg.bytes[RLR_ESTADO], ESTADO_APROVADA);
      EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_RESPOSTA), 2), "00");
      EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_VALOR)), "000000000750");
    } else {
      EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 87) << c.terminal60 << c.saldo;
      EXPECT_EQ(Item(r[0], 'Q'), "") << c.terminal60 << c.saldo;
      EXPECT_EQ(reg.bytes[RLR_ESTADO], ESTADO_FINALIZADA) << c.terminal60 << c.saldo;
      EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_VALOR)), "000000001000") << c.terminal60 << c.saldo;
    }
  }
}

// An approval that still carries a referral text is not an approval for the PDV: the record
// and the reply say "77" and ask for the transaction again.
TEST_F(RespostaFinanceira, AnApprovalWithAReferralTextIsAnsweredAsSeventySeven) {
  auto *a = static_cast<AnaliseRespostaRedecard *>(calloc(1, sizeof(AnaliseRespostaRedecard)));
  ASSERT_NE(a, nullptr);
  a->ctx = m_.ctx;
  IniciaContextoResposta(&a->resposta, m_.ctx->layout);
  a->resposta.regLog = &a->regLog;
  a->regLog.bytes[RLR_CODIGO_TRN] = 48;
  GravaCampoRegLog(&a->regLog, RLR_EMPRESA, 8, kEmpresa);
  GravaCampoRegLog(&a->regLog, RLR_RESPOSTA, 2, "00");
  DefineDisplayResposta(&a->resposta, "Transacao Aprov.", 16);
  struct Caso {
    const char *referida;
    uint8_t resultado;
    const char *display, *resposta;
  } casos[] = {{"", 0, "Transacao Aprov.", "00"}, {"CNFP001:[001,Pergunta 01     ,10,10]", 77, "77 Refaca Trans.", "77"}};
  for (const Caso &c : casos) {
    snprintf(a->referida, sizeof a->referida, "%s", c.referida);
    const uint32_t n = MontaRespostaPdvHost(a);
    const std::string resposta(reinterpret_cast<const char *>(a->pdv), n);
    EXPECT_EQ(static_cast<uint8_t>(resposta[2]), c.resultado) << c.referida;
    EXPECT_EQ(Item(resposta, 'D'), c.display) << c.referida;
    EXPECT_EQ(std::string(CampoRegLog(&a->regLog, RLR_RESPOSTA), 2), c.resposta) << c.referida;
  }
  free(a);
}

// ---- Answers handled in one batch ---------------------------------------------------------------

class LoteRespostas : public RespostaHostTeste {
 protected:
  void TearDown() override {
    FechaLoteRespostasRedecard();
    PLAT_FaultClear(PLAT_FAULT_FSYNC);
    RespostaHostTeste::TearDown();
  }
  // A pending sale of the terminal: its NSU.
  std::string VendaDe(const std::string &terminal) {
    return Pendente(48, "003000", ESTADO_PENDENTE, -1, "021", [&](RegLogRedecard &r, ComplementoLogRedecard &) {
      GravaCampoRegLog(&r, RLR_TERMINAL, 8, terminal.c_str());
    });
  }
  // The answers handled by the host reader in one batch: the replies to their PDVs.
  std::vector<std::string> TrataEmLote(const std::vector<std::string> &respostas, int esperadas,
                                       const std::function<void()> &antesDoCommit = {}) {
    auto r = fake_tilbex::RespostasGerente(5, esperadas, [&] {
      ASSERT_EQ(AbreLoteRespostasRedecard(), 1);
      for (const std::string &s : respostas) trata_msg_host(m_.ctx, s.data(), static_cast<uint32_t>(s.size()));
      if (antesDoCommit) antesDoCommit();
      FechaLoteRespostasRedecard();
    });
    FinalizaComunicacaoPdv();
    return r;
  }
  std::string Aprovada(const std::string &nsu) {
    return Resposta("0210", nsu, {{39, "00"}, {38, "AB1234"}, {127, "123456789"}, {62, CupomHost()}});
  }
  const std::vector<std::string> terminais_ = {"TERM0001", "TERM0002", "TERM0003"};
};

// The answers of a batch rewrite their records at once, readable before the commit; one shared
// commit covers them, and only then is each PDV replied, in the answers' order.
TEST_F(LoteRespostas, AnswersOfABatchShareOneCommitAndAreRepliedInOrderAfterIt) {
  std::vector<std::string> nsus;
  for (const std::string &t : terminais_) nsus.push_back(VendaDe(t));
  SincronizacoesLog log;
  const auto r = TrataEmLote({Aprovada(nsus[0]), Resposta("0210", nsus[1], {{39, "05"}}), Aprovada(nsus[2])}, 3, [&] {
    EXPECT_EQ(Le(nsus[0]).bytes[RLR_ESTADO], ESTADO_APROVADA);
    EXPECT_EQ(Le(nsus[1]).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
    EXPECT_EQ(log.Total(), 0u);
    EXPECT_TRUE(log.respostas.empty());
  });
  // One commit of the main file for the three records (an answer leaves the complement as it
  // was, so that file has nothing to commit), before the first reply.
  EXPECT_EQ(log.Total(), 1u);
  ASSERT_EQ(log.respostas.size(), terminais_.size());
  ASSERT_EQ(r.size(), terminais_.size());
  for (size_t i = 0; i < terminais_.size(); ++i) {
    EXPECT_EQ(log.respostas[i].terminal, terminais_[i]);
    EXPECT_EQ(log.respostas[i].sincronizacoes, 1u) << i;
    EXPECT_EQ(r[i].substr(4, 8), terminais_[i]);
    EXPECT_EQ(static_cast<uint8_t>(r[i][2]), i == 1 ? 5 : 0);
  }
  EXPECT_EQ(QuantidadeTabTimeout(), 0);
}

// An answer whose handling does more than a rewrite and a reply (a reversal's takes it off the
// retry table) finds the answers before it on disk and replied, and commits alone.
TEST_F(LoteRespostas, AnAnswerOutsideTheBatchFindsTheEarlierOnesCommittedAndReplied) {
  const std::string a = VendaDe(terminais_[0]), b = VendaDe(terminais_[1]);
  const std::string desfeita = Pendente(CODIGO_DESFAZIMENTO, "003000");
  InicializaTabDesfazimento();
  ASSERT_EQ(InsereTabDesfazimento(desfeita.c_str(), hoje_.c_str(), kEmpresa, 0), 1);
  SincronizacoesLog log;
  const auto r = TrataEmLote({Aprovada(a), Resposta("0430", desfeita, {{39, "12"}}), Aprovada(b)}, 2);
  ASSERT_EQ(log.respostas.size(), 2u);
  ASSERT_EQ(r.size(), 2u);
  // The first answer's commit and reply, then the reversal's own commit, then the last answer's.
  EXPECT_EQ(log.respostas[0].terminal, terminais_[0]);
  EXPECT_EQ(log.respostas[0].sincronizacoes, 1u);
  EXPECT_EQ(log.respostas[1].terminal, terminais_[1]);
  EXPECT_EQ(log.respostas[1].sincronizacoes, 3u);
  EXPECT_EQ(log.Total(), 3u);
  EXPECT_EQ(Le(desfeita).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  uint32_t indice = 0;
  EXPECT_EQ(ProcuraTabDesfazimento(desfeita.c_str(), kEmpresa, &indice), 0);
  InicializaTabDesfazimento();
}

// A failed commit does for each answer it covered what a failed rewrite does: the audit text,
// and the PDV still replied, in order.
TEST_F(LoteRespostas, FailedCommitAuditsEachRewriteAndStillRepliesInOrder) {
  const std::string a = VendaDe(terminais_[0]), b = VendaDe(terminais_[1]);
  SincronizacoesLog log;
  const auto r = TrataEmLote({Aprovada(a), Resposta("0210", b, {{39, "05"}})}, 2, [&] {
    ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_FSYNC, EIO, 0, 1000), 0);
  });
  PLAT_FaultClear(PLAT_FAULT_FSYNC);
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Erro GravaLog [6]"), 2);
  ASSERT_EQ(r.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(r[i].substr(4, 8), terminais_[i]);
  EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 0);
  EXPECT_EQ(static_cast<uint8_t>(r[1][2]), 5);
  EXPECT_GE(log.respostas.front().sincronizacoes, 1u);
}

// Only an answer whose handling is a rewrite then a reply joins a batch.
TEST(LoteRespostasEntrada, OnlyRewriteThenReplyAnswersJoin) {
  const struct {
    IsoTratadorResposta tratador;
    uint8_t codigoEntrada;
    int entra;
  } casos[] = {{trata_resp_200, 48, 1},  {trata_resp_200, 130, 0}, {trata_resp_200, 131, 0},
               {trata_resp_9080, 48, 1}, {trata_resp_9080, 131, 0}, {trata_resp_100, 76, 1},
               {trata_resp_9060, 72, 1}, {TrataResp9200, 71, 1},  {TrataResp9500, 71, 1},
               {trata_resp_400, 26, 0},  {trata_resp_420, 10, 0},  {trata_resp_9300, 10, 0},
               {trata_0600, 0, 0},       {TrataRespBaixaOs, 0, 0}};
  for (const auto &c : casos)
    EXPECT_EQ(RespostaEntraLoteRedecard(c.tratador, c.codigoEntrada), c.entra) << int(c.codigoEntrada);
}

// The answers as each host layout reads them.
class RespostaPorLayout : public RespostaHostTeste,
                          public ::testing::WithParamInterface<const LayoutRedecard *> {
 protected:
  void SetUp() override {
    RespostaHostTeste::SetUp();
    m_.ctx->layout = GetParam();
  }
  bool L0503() const { return GetParam() == &LAYOUT_L0503; }
};

// The cash bill payment's answer 9210: L0503 closes the record (2 on "00", else 4) and answers
// with 'H' and 'Z'; L0601 does not know the message and leaves the transaction to its time-out.
TEST_P(RespostaPorLayout, ACashBillPaymentAnswer) {
  struct Caso {
    const char *codigo;
    uint8_t estado;
  } casos[] = {{"00", ESTADO_APROVADA}, {"05", ESTADO_FINALIZADA}};
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.codigo);
    EsvaziaTabTimeout();
    const std::string nsu = Pendente(64, "000800");
    const auto r = Trata({Resposta("9210", nsu, {{3, "000800"}, {4, "000000001000"}, {39, c.codigo},
                                                 {127, "123456789"}})},
                         L0503() ? 1 : 0);
    if (!L0503()) {
      EXPECT_TRUE(r.empty());
      EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_PENDENTE);
      EXPECT_EQ(QuantidadeTabTimeout(), 1);
      continue;
    }
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(r[0][3]), 64);
    const RegLogRedecard reg = Le(nsu);
    EXPECT_EQ(reg.bytes[RLR_ESTADO], c.estado);
    EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_RESPOSTA), 2), c.codigo);
    EXPECT_EQ(QuantidadeTabTimeout(), 0);
    if (c.estado != ESTADO_APROVADA) continue;
    const std::string tipos = Tipos(r[0]);
    EXPECT_EQ(tipos.substr(tipos.size() - 2), "HZ");
    EXPECT_EQ(Item(r[0], 'H').substr(0, 2), "00");
    EXPECT_EQ(Item(r[0], 'H').substr(12, 9), "123456789");
    EXPECT_EQ(Item(r[0], 'Z'), hoje_ + nsu + "05");
  }
}

// An answer whose company is not in the table is dropped: nothing answered or changed, the
// time-out entry kept, so the time-out answers the PDV and reverses as for any lost answer.
TEST_P(RespostaPorLayout, AnAnswerForAnUnknownCompanyIsLeftToTheTimeOut) {
  const std::string nsu = Pendente(64, "000800");
  m_.ctx->numEmpresas = 0;
  EXPECT_TRUE(Trata({Resposta(L0503() ? "9210" : "0210", nsu,
                              {{39, "00"}, {127, "123456789"}, {62, CupomHost()}})},
                    0)
                  .empty());
  m_.ctx->numEmpresas = 1;
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Empresa nao existe"), 1);
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_PENDENTE);
  ASSERT_EQ(QuantidadeTabTimeout(), 1);
  relogio_.Advance(31);
  const auto r = fake_tilbex::RespostasGerente(5, 1, [&] { TrataTimeoutHost(m_.ctx); });
  FinalizaComunicacaoPdv();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 131);
  EXPECT_EQ(QuantidadeTabTimeout(), 0);
  EXPECT_NE(Le(nsu).bytes[RLR_ESTADO], ESTADO_PENDENTE);
}

// Bit 56's card number: L0601 keeps it as the transaction's packed card number, L0503 reads no
// bit 56 in its 0210 and 0410 answers and leaves the number the request packed.
TEST_P(RespostaPorLayout, TheCardNumberOfBit56) {
  const char kOriginal[] = "4761730000000010";
  struct Caso {
    const char *mti;
    uint8_t codigo;
    const char *processamento;
    std::map<int, std::string> campos;
  } casos[] = {
      {"0210", 48, "003000", {{62, CupomHost()}}},
      {"0410", 35, "200020", {}},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.mti);
    const std::string nsu = Pendente(c.codigo, c.processamento, ESTADO_PENDENTE, -1, "021",
                                     [&](RegLogRedecard &, ComplementoLogRedecard &comp) {
                                       GravaCartaoCompactado(&comp, kOriginal);
                                     });
    std::map<int, std::string> campos = c.campos;
    campos[39] = "00";
    campos[127] = "123456789";
    campos[56] = "001003ABC004015371234567890123";
    EXPECT_EQ(Trata({Resposta(c.mti, nsu, campos)}, 1).size(), 1u);
    RegLogRedecard r{};
    ComplementoLogRedecard comp{};
    ASSERT_EQ(LeLog(kEmpresa, &r, &comp, nsu.c_str(), hoje_.c_str()), 0);
    char cartao[17] = {};
    LeCartaoCompactado(cartao, &comp);
    EXPECT_EQ(std::string(cartao), L0503() ? kOriginal : "371234567890123");
  }
}

// An 0110 of a code-76 transaction: L0601 answers it as the bill query ('Q' and 'A' with the
// bill's values), L0503 like any other 0110 answer.
TEST_P(RespostaPorLayout, ACodeSeventySixOneHundredTenAnswer) {
  const std::string b56 = "021001" "1" "022048" "10" "000000012345" + std::string(34, 'T');
  const std::string nsu = Pendente(76, "933910");
  const auto r = Trata({Resposta("0110", nsu, {{39, "00"}, {127, "1"}, {56, b56}})}, 1);
  ASSERT_EQ(r.size(), 1u);
  const std::string tipos = Tipos(r[0]);
  EXPECT_EQ(tipos.find('Q') != std::string::npos, !L0503()) << tipos;
  EXPECT_EQ(tipos.find('A') != std::string::npos, !L0503()) << tipos;
  EXPECT_EQ(Item(r[0], 'D') == "Consulta OK", !L0503());
  EXPECT_EQ(Item(r[0], 'H').substr(0, 2), "00");
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
}

// The bill-payment service's answer 9510 (L0503): bit 62 is read as print text like a 9070's,
// and the handler then builds the host receipt from it, so the PDV gets the print lines and the
// host receipt after them; the record is approved and the reply carries 'H'. L0601 does not
// know the message and leaves the transaction to its time-out.
TEST_P(RespostaPorLayout, ABillPaymentServiceAnswer) {
  const std::string nsu = Pendente(100, "000080");
  const auto r = Trata({Resposta("9510", nsu, {{39, "00"}, {127, "123456789"}, {62, "FPAGAMENTO@CONTA 123"}})},
                       L0503() ? 1 : 0);
  if (!L0503()) {
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_PENDENTE);
    return;
  }
  ASSERT_EQ(r.size(), 1u);
  std::vector<std::string> impressao;
  for (const auto &i : Itens(r[0]))
    if (i.first == 'I') impressao.push_back(i.second);
  const std::vector<std::string> esperado = {"PAGAMENTO", "CONTA 123", "PAGAMENTO", "CONTA 123",
                                             "                               (Morvo)"};
  EXPECT_EQ(impressao, esperado);
  EXPECT_EQ(Item(r[0], 'H').substr(12, 9), "123456789");
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_APROVADA);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RespostaPorLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           return std::string(i.param->etiqueta);
                         });

}  // namespace
