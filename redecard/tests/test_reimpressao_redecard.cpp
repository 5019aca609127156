// The receipt reprint (code 240, service 26): the document key, the day, the refusals, the
// stored ticket of the host-printed services and the receipt rebuilt from the log.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bancada_bin_teste.h"
#include "data_redecard.h"
#include "log_redecard.h"
#include "morvo_test_time.h"
#include "nbibllog.h"
#include "reimpressao_redecard.h"
#include "ticket_redecard.h"

using namespace redecard;
using bancada_bin::Resultado;

namespace {

TEST(ChaveReimpressao, ShortDocumentsAreRightAlignedLongOnesCut) {
  struct Caso {
    const char *documento, *chave;
  } casos[] = {{"123", "000000123"}, {"123456789012", "123456789"}, {"", "000000000"}, {"987654321", "987654321"}};
  for (const Caso &c : casos) {
    char chave[10];
    ChaveDocumentoReimpressao(c.documento, chave);
    EXPECT_STREQ(chave, c.chave) << c.documento;
  }
}

class Reimpressao : public bancada_bin::Bancada {
 protected:
  void SetUp() override {
    Bancada::SetUp();
    m_.raiz.Grava("config/conflog.ini", "[Log]\r\nPathLogsMorvo=" + (m_.raiz / "log") + "\r\n");
    redecard_teste::MakeDirs(m_.raiz.root.path(), "log");
    ASSERT_EQ(DefineLog(&LAYOUT_L0601), 0);
    m_.ctx->geral.habilitaReimpressao = 1;
    m_.ctx->geral.diasReimpressao = 60;
  }
  void TearDown() override {
    EncerraLog();
    Bancada::TearDown();
  }
  // "MMDD" and "DDMM" of the day `dias` days before today.
  static void Dia(int dias, std::string *mmdd, std::string *ddmm) {
    char hoje[5];
    int ano = 0;
    DataHojeRedecard(hoje, &ano);
    int mes = (hoje[0] - '0') * 10 + hoje[1] - '0', dia = (hoje[2] - '0') * 10 + hoje[3] - '0';
    for (int i = 0; i < dias; ++i) DecrementaData(&dia, &mes, &ano);
    char t[8];
    snprintf(t, sizeof t, "%02d%02d", mes, dia);
    *mmdd = t;
    snprintf(t, sizeof t, "%02d%02d", dia, mes);
    *ddmm = t;
  }
  // An approved transaction of the code on the day, with its host NSU; the ticket of its print
  // when given (stored under the host NSU `nsuTicket`).
  void Insere(uint8_t codigo, int dias, const char *nsuHost, const char *resposta = "00",
              const std::string &impressao = "", const char *nsuTicket = nullptr,
              uint8_t estado = ESTADO_FINALIZADA) {
    std::string mmdd, ddmm;
    Dia(dias, &mmdd, &ddmm);
    RegLogRedecard r{};
    ComplementoLogRedecard c{};
    r.bytes[RLR_REDE] = REDE_REDECARD;
    r.bytes[RLR_CODIGO_TRN] = codigo;
    r.bytes[RLR_ESTADO] = estado;
    GravaCampoRegLog(&r, RLR_TERMINAL, 8, "TERM0001");
    GravaCampoRegLog(&r, RLR_EMPRESA, 8, bancada_bin::kEmpresa);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, resposta);
    GravaCampoRegLog(&r, RLR_DATA, 4, mmdd.c_str());
    GravaCampoRegLog(&r, RLR_HORA, 6, "101500");
    GravaCampoRegLog(&r, RLR_AUTORIZACAO, 6, "A1B2");
    GravaCampoRegLog(&r, RLR_ESTABELECIMENTO, 15, "012345678901234");
    GravaCampoRegLog(&r, RLR_VALOR, 12, "000000001000");
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, "003000");
    GravaCampoRegLog(&r, RLR_CARTAO, 16, "411111******1234");
    GravaCampoComplemento(&c, CLR_ANO, 4, "2023");
    if (!impressao.empty()) {
      GravaCampoRegLog(&r, RLR_NSU_HOST, 9, nsuTicket != nullptr ? nsuTicket : nsuHost);
      ASSERT_EQ(GravaTicketReimpressao(&r, &c, reinterpret_cast<const uint8_t *>(impressao.data()),
                                       static_cast<uint32_t>(impressao.size())),
                0);
    }
    GravaCampoRegLog(&r, RLR_NSU_HOST, 9, nsuHost);
    char *nsu = CampoRegLog(&r, RLR_NSU);
    ASSERT_EQ(InsereLogRedecard(bancada_bin::kEmpresa, &r, &c, mmdd.c_str(), LOG_SAIDA_NSU_STR, nsu, 0), 0);
  }
  Resultado Reimprime(const std::string &documento, const std::string &ddmm, int respostas) {
    return Pede(240, {"26", "", documento, ddmm}, 0x300, respostas);
  }
  morvo_test::FakeClock relogio_;
};

TEST_F(Reimpressao, ARebuiltReceiptIsAnsweredWithItsResultBlock) {
  Insere(48, 0, "000000123");
  for (const std::string &documento : {std::string("123"), std::string("000000123999")}) {
    const Resultado r = Reimprime(documento, "", 1);
    ASSERT_EQ(r.rc, 1) << documento << " " << r.texto;
    EXPECT_EQ(r.respostas[0][2], 0);
    const auto itens = r.Itens();
    ASSERT_GE(itens.size(), 3u);
    EXPECT_EQ(itens[0], std::make_pair('D', std::string("Reimpressao OK")));
    EXPECT_EQ(itens[1].first, 'I');
    const std::string h = r.Item('H');
    ASSERT_EQ(h.size(), 85u);
    EXPECT_EQ(h.substr(0, 2), "00");
    EXPECT_EQ(h.substr(6, 6), "101500");
    EXPECT_EQ(h.substr(12, 9), "000000123");
    EXPECT_EQ(h.substr(21, 15), "012345678901234");
    EXPECT_EQ(h.substr(36, 6), "00A1B2");
    EXPECT_EQ(h.substr(61, 16), "REDECARD        ");
    EXPECT_EQ(h.substr(83, 2), "05");
  }
}

TEST_F(Reimpressao, RefusalsOfTheSettingsTheWindowAndTheRecord) {
  Insere(48, 0, "000000200", "05");
  Insere(48, 45, "000000300");
  Insere(107, 45, "000000400", "00", std::string("\x05IABCD", 6));
  Insere(107, 0, "000000500", "00", std::string("\x05IABCD", 6), "000000555");
  std::string mmdd, ddmm45, ddmm61;
  Dia(45, &mmdd, &ddmm45);
  Dia(61, &mmdd, &ddmm61);
  struct Caso {
    std::string documento, ddmm;
    const char *texto;
  } casos[] = {
      {"200", "", "DOC inexistente"},          // declined
      {"999", "", "DOC inexistente"},          // not in the log
      {"300", ddmm45, "Reimpressao vencida"},  // a rebuilt receipt only for 30 days
      {"300", ddmm61, "Reimpressao vencida"},  // past DiasReimpressao
      {"500", "", "Cupom inexistente"},        // the ticket is another transaction's
  };
  for (const Caso &c : casos) {
    const Resultado r = Reimprime(c.documento, c.ddmm, 0);
    EXPECT_EQ(r.rc, 0) << c.documento;
    EXPECT_EQ(r.texto, c.texto) << c.documento;
    EXPECT_EQ(r.codigo, "FF");
  }
  // The stored ticket of a host-printed service is answered after 45 days.
  const Resultado r = Reimprime("400", ddmm45, 1);
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_EQ(r.Item('I'), "ABCD");
  // Reprint switched off.
  m_.ctx->geral.habilitaReimpressao = 0;
  redecard_teste::Canais canais;
  const Resultado off = Reimprime("400", ddmm45, 0);
  EXPECT_EQ(off.texto, "Operacao nao permitida");
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Reimpressao nao habilitada"), 1);
}

// A transaction the PDV or the manager confirmed is reprinted also while the driver link has not
// taken its confirmation yet; one the manager refused is not, nor one whose refusal's reversal
// the link has not taken yet.
TEST_F(Reimpressao, ConfirmedTransactionsAreReprintedWhateverTheirConfirmationsHandOver) {
  const struct {
    const char *nsuHost, *documento;
    uint8_t estado;
    bool reimpressa;
  } casos[] = {{"000000601", "601", ESTADO_FINALIZADA, true},
               {"000000602", "602", ESTADO_CONFIRMADA_A_ENVIAR, true},
               {"000000603", "603", ESTADO_PENDENTE_CONFIRMADA, true},
               {"000000604", "604", ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR, true},
               {"000000605", "605", ESTADO_PENDENTE_NAO_CONFIRMADA, false},
               {"000000606", "606", ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR, false}};
  for (const auto &c : casos) Insere(48, 0, c.nsuHost, "00", "", nullptr, c.estado);
  for (const auto &c : casos) {
    const Resultado r = Reimprime(c.documento, "", c.reimpressa ? 1 : 0);
    EXPECT_EQ(r.rc, c.reimpressa ? 1 : 0) << int(c.estado) << " " << r.texto;
    if (!c.reimpressa) {
      EXPECT_EQ(r.texto, "DOC inexistente") << int(c.estado);
    }
  }
}

}  // namespace
