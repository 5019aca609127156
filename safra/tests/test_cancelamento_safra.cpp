// The checks that tie a cancellation to the sale it cancels, over a real transaction log.
#include "cancelamento_safra.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "areas_safra.h"
#include "nbibllog.h"
#include "qd_relogio.h"
#include "safra_fixture.h"
#include "safra_modulo_teste.h"

using namespace safra;

namespace {

using safra_modulo_teste::DefineLogSafra;
using safra_teste::Copia;

// Gives the local date of today, or of some days back, in the given strftime format. The log is
// addressed by month and day ("%m%d") while the cancellation checks take day and month ("%d%m"),
// so the tests build both orders from here.
std::string Hoje(const char *formato, int diasAtras = 0) {
  time_t t = time(nullptr) - diasAtras * 86400;
  struct tm tm;
  localtime_r(&t, &tm);
  char b[16];
  strftime(b, sizeof b, formato, &tm);
  return b;
}

// Each test gets its own log and starts with the global record and transaction cleared, since the
// checks read and write those globals. Venda puts sales in the log and Pedido sets the
// cancellation that is then checked against them.
class Cancelamento : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DefineLogSafra(), 0);
    empresa_ = safra_teste::Empresa();
    Copia(empresa_.codigo, "00000001");
    g_empresaAtual = &empresa_;
    memset(&g_regLogSafra, 0, sizeof g_regLogSafra);
    g_dadosTrnSafra = DadosTrnSafra{};
  }
  void TearDown() override {
    g_empresaAtual = nullptr;
    EncerraLog();
  }

  // A sale in the company's log on the day (MMDD); the record names `registroDe` as its company
  // when given (a record that another company's log holds).
  void Venda(const char *mmdd, uint8_t codigo, uint8_t estado, const char *documento,
             const char *empresa = "00000001", const char *resposta = "000",
             const char *registroDe = nullptr) {
    // The record starts zeroed, so what is not set below stays zero. The code and the state are
    // single bytes and are stored directly.
    RegLogSafra r{};
    DefineRedeRegLog(&r, REDE_SAFRA);
    GravaCampoRegLog(&r, RLS_TERMINAL, 8, "TERM0001");
    GravaCampoRegLog(&r, RLS_EMPRESA, 8, registroDe != nullptr ? registroDe : empresa);
    r.bytes[RLS_CODIGO_TRN] = codigo;
    r.bytes[RLS_ESTADO] = estado;
    GravaCampoRegLog(&r, RLS_VALOR, 12, "1500");
    GravaCampoRegLog(&r, RLS_DOCUMENTO, 12, documento);
    // The card is logged masked, which is why the checks can compare only its first six and last
    // four digits.
    GravaCampoRegLog(&r, RLS_CARTAO, 20, "411111******1111");
    GravaCampoRegLog(&r, RLS_PROCESSAMENTO, 6, "003000");
    GravaCampoRegLog(&r, RLS_HORA, 6, "101010");
    // Exactly three characters are copied, so the response argument must have at least three.
    memcpy(r.bytes + RLS_RESPOSTA, resposta, 3);
    ComplementoLogSafra c{};
    // The company and the day given here choose the log that receives the record; the company
    // written inside the record may differ, and one test relies on that.
    ASSERT_EQ(InsereLog(empresa, &r, &c, mmdd, 0), 0);
  }
  // Sets only the code, the card and the amount; the other fields of the global transaction keep
  // what an earlier case left.
  void Pedido(uint8_t codigo, const char *cartao, const char *valor = "1500") {
    g_dadosTrnSafra.codigoInterno = codigo;
    Copia(g_dadosTrnSafra.cartao, cartao);
    Copia(g_dadosTrnSafra.valor, valor);
  }
  safra_modulo_teste::Raiz raiz_;
  RegEmpresa empresa_{};
};

TEST_F(Cancelamento, EachCheckReachesItsRefusal) {
  const std::string hoje = Hoje("%m%d"), ddmm = Hoje("%d%m");
  // Stored with its leading zeros but asked for below as "111": the search must match the two
  // forms.
  Venda(hoje.c_str(), 56, 2, "000000000111");
  Venda(hoje.c_str(), 32, 4, "222");
  Venda(hoje.c_str(), 56, 135, "333");
  Venda(hoje.c_str(), 56, 1, "444");
  Venda(hoje.c_str(), 25, 4, "555");
  Venda(hoje.c_str(), 35, 4, "666");  // a cancellation is never a referenced sale
  Venda(hoje.c_str(), 56, 2, "777", "00000002");
  // The stored card is 411111******1111. So 4111119999991111 passes, 4111121111111111 fails on its
  // sixth digit and 4111111111112222 on its last four. In 4111111111111111=2512 the part from '='
  // on must not count as the last digits.
  struct Caso {
    uint8_t codigo;
    const char *cartao, *valor, *documento;
    const char *texto;  // null: accepted
  } casos[] = {
      {54, "4111111111111111", "1500", "111", nullptr},
      {55, "4111111111111111", "1500", "333", nullptr},  // already cancelled: passes
      {35, "4111111111111111=2512", "1500", "222", nullptr},
      {54, "4111111111111111", "1500", "999", "Doc nao encontrado"},
      {54, "4111111111111111", "1500", "666", "Doc nao encontrado"},
      {54, "4111111111111111", "1500", "777", "Doc nao encontrado"},  // another company's log
      {35, "4111111111111111", "1500", "111", "Cancel. invalido"},    // 35 needs a debit
      {54, "4111111111111111", "1500", "444", "Cancel. invalido"},    // still awaiting its answer
      {54, "4111111111111111", "1600", "111", "Cancel. invalido"},
      {54, "4111119999991111", "1500", "111", nullptr},  // only the stored digits are compared
      {54, "4111121111111111", "1500", "111", "Cartao invalido"},
      {54, "4111111111112222", "1500", "111", "Cartao invalido"},
  };
  for (const Caso &c : casos) {
    // An accepted check writes the referenced sale into this record, so it is cleared before each
    // case.
    memset(&g_regLogSafra, 0, sizeof g_regLogSafra);
    Pedido(c.codigo, c.cartao, c.valor);
    char texto[41] = {};
    const int aceito = VerificaCancelamento(c.codigo, c.documento, ddmm.c_str(), texto);
    // The function returns 1 for accepted and 0 for refused, which is compared with whether the
    // case expects no text.
    EXPECT_EQ(aceito, c.texto == nullptr) << c.documento << " " << texto;
    if (c.texto != nullptr) {
      EXPECT_STREQ(texto, c.texto) << c.documento;
    }
  }
  // An accepted check copies the referenced sale into the cancellation's record.
  memset(&g_regLogSafra, 0, sizeof g_regLogSafra);
  Pedido(54, "4111111111111111");
  char texto[41] = {};
  ASSERT_EQ(VerificaCancelamento(54, "111", ddmm.c_str(), texto), 1);
  // Log fields have fixed widths, so each is read with its length and not up to a terminator.
  EXPECT_EQ(std::string(CampoRegLogC(&g_regLogSafra, RLS_DOC_REFERENCIADO), 12), "000000000111");
  EXPECT_EQ(std::string(CampoRegLogC(&g_regLogSafra, RLS_HORA_REFERENCIADA), 6), "101010");
  // The referenced date is kept as day and month, although the log itself was addressed by month
  // and day.
  EXPECT_EQ(std::string(CampoRegLogC(&g_regLogSafra, RLS_DATA_REFERENCIADA), 4), ddmm);
  EXPECT_STREQ(CampoRegLogC(&g_regLogSafra, RLS_CARTAO), "411111******1111");
  EXPECT_EQ(g_regLogSafra.bytes[RLS_CODIGO_REFERENCIADO], 56);
  // Pedido does not set this field: the value comes from the logged sale.
  EXPECT_STREQ(g_dadosTrnSafra.codigoProcessamento, "003000");
}

TEST_F(Cancelamento, YesterdayIsSearchedAndTheDateFollows) {
  Venda(Hoje("%m%d", 1).c_str(), 56, 4, "123");
  // Two days back lies outside the search, which covers the given day and the one before it.
  Venda(Hoje("%m%d", 2).c_str(), 56, 4, "456");
  RegLogSafra r{};
  ComplementoLogSafra c{};
  T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
  // Four characters and the terminator. The search takes the date here and writes back the day on
  // which it found the sale.
  char data[5];
  snprintf(data, sizeof data, "%s", Hoje("%d%m").c_str());
  ASSERT_EQ(ProcuraLogDocumento(&procura, "00000001", &r, &c, "000000000123", data), 1);
  EXPECT_EQ(std::string(data), Hoje("%d%m", 1));
  // The search above changed the date to yesterday. Without the reset this one would start a day
  // earlier and find the second sale.
  snprintf(data, sizeof data, "%s", Hoje("%d%m").c_str());
  EXPECT_EQ(ProcuraLogDocumento(&procura, "00000001", &r, &c, "000000000456", data), 0);

  // The year decides what comes before 1 March: 24 gives 29 February and 25 gives 28. Year 0
  // counts as a leap year, as 2000 was. From 1 January the result is 3112; only the day and month
  // come back, not the changed year.
  struct Dia {
    const char *ddmm;
    int ano;
    const char *anterior;
  } dias[] = {{"0103", 24, "2902"}, {"0103", 25, "2802"}, {"0103", 0, "2902"},
              {"0101", 25, "3112"}, {"1505", 25, "1405"}, {"0105", 25, "3004"}};
  for (const Dia &d : dias) {
    char saida[5];
    DiaAnterior(d.ddmm, d.ano, saida);
    EXPECT_STREQ(saida, d.anterior) << d.ddmm << "/" << d.ano;
  }
}

TEST_F(Cancelamento, CodeEighteenChecks) {
  const std::string hoje = Hoje("%m%d"), ddmm = Hoje("%d%m");
  Venda(hoje.c_str(), 25, 4, "123456789012");
  // This sale differs from the accepted one by its response 051 and must be refused as "Cancel.
  // invalido", not as missing from the log.
  Venda(hoje.c_str(), 25, 4, "222", "00000001", "051");
  Venda(hoje.c_str(), 16, 2, "333");
  // Written to the log of company 00000001 while the record itself names 00000009.
  Venda(hoje.c_str(), 25, 4, "555", "00000001", "000", "00000009");
  Venda(hoje.c_str(), 25, SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR, "666");
  Venda(hoje.c_str(), 25, 5, "777");
  // The flag chooses which of the two checks runs. The second takes a longer document:
  // 0123456789012 has 13 characters and must still find the 12-character 123456789012 in the log.
  struct Caso {
    bool porDocumento;
    const char *documento, *valor, *cartao;
    const char *texto;
  } casos[] = {
      {true, "123456789012", "1500", "4111111111111111", nullptr},
      {false, "0123456789012", "1500", "4111111111111111", nullptr},  // 13 characters
      {true, "999", "1500", "4111111111111111", "Erro ler log cancel"},
      {true, "123456789012", "1501", "4111111111111111", "Valor invalido"},
      {true, "123456789012", "1500", "5222221111112222", "Cartao invalido"},
      {true, "123456789012", "1500", "4111115555551111", nullptr},  // first 6 or last 4
      {true, "333", "1500", "4111111111111111", "Transacao invalida"},
      {true, "222", "1500", "4111111111111111", "Cancel. invalido"},
      // The company's log holds a record of another company (a day file copied between them).
      {true, "555", "1500", "4111111111111111", "Empresa invalida"},
      {false, "555", "1500", "4111111111111111", "Empresa invalida"},
      // Confirmed by the manager, its frame not yet taken by the driver link: as its 132.
      {true, "666", "1500", "4111111111111111", nullptr},
      {true, "777", "1500", "4111111111111111", "Cancel. invalido"},
  };
  for (const Caso &c : casos) {
    // The two checks read different fields of the same global, so it is cleared in each round;
    // otherwise a value set for one could answer for the other.
    g_dadosTrnSafra = DadosTrnSafra{};
    Pedido(27, c.cartao, c.valor);
    char texto[41] = {};
    int aceito;
    if (c.porDocumento) {
      Copia(g_dadosTrnSafra.documento, c.documento);
      Copia(g_dadosTrnSafra.dataReferenciada, ddmm.c_str());
      aceito = VerificaCancelamentoDocumento(texto);
    } else {
      Copia(g_dadosTrnSafra.documentoReferenciadoLongo, c.documento);
      // This check takes an eight-character date of day, month and year, where the one above takes
      // four characters.
      Copia(g_dadosTrnSafra.dataReferenciadaLonga, (ddmm + "2026").c_str());
      aceito = VerificaCancelamentoPreAutorizacao(texto);
    }
    EXPECT_EQ(aceito, c.texto == nullptr) << c.documento << " " << texto;
    if (c.texto != nullptr) {
      EXPECT_STREQ(texto, c.texto) << c.documento;
    }
  }
}

}  // namespace
