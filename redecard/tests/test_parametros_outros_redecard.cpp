// The other builders through the dispatcher's parameter step: the pre-dated and CDC debits,
// the pre-authorisation types, the 9080 request, the AVS query, the private-label operations
// and the module's services that refuse before any reply.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "construtores_teste.h"
#include "morvo_test_time.h"
#include "parametros_estorno_redecard.h"
#include "registros_redecard.h"
#include "servicos_redecard.h"

using namespace redecard;
using redecard_teste::kTrilhaCredito;
using redecard_teste::kTrilhaDebito;
using redecard_teste::kTrilhaVoucher;

namespace {

class OutrosRedecard : public redecard_teste::ConstrutoresTeste {};

TEST_F(OutrosRedecard, APreDatedDebitTakesNextYearForADateAlreadyPastToday) {
  morvo_test::FakeClock relogio(morvo_test::LocalEpoch(2026, 12, 31, 10));
  Terminal(547, "0099");  // from today up to 99 days on
  Carrega();
  struct Caso {
    const char *data, *preDatada, *bit15;
  } casos[] = {{"0101", "270101", "0101"}, {"1231", "261231", "1231"}, {"20270115", "270115", "0115"}};
  for (const Caso &c : casos) {
    const auto r = Parametro(34, {"1000", c.data, kTrilhaDebito, "", "", ""});
    ASSERT_EQ(r.ok, 1) << c.data << ": " << r.texto;
    EXPECT_STREQ(Dados().dataPreDatada, c.preDatada);
    EXPECT_EQ(Log(RLR_DATA_BIT15, 4), c.bit15);
  }
  EXPECT_EQ(Parametro(34, {"1000", "010", kTrilhaDebito}).texto, "Data lanc. invalido");
  // Year 99 rolls to 00.
  relogio.Set(morvo_test::LocalEpoch(2099, 12, 31, 10));
  Parametro(34, {"1000", "0101", kTrilhaDebito, "", "", ""});
  EXPECT_STREQ(Dados().dataPreDatada, "000101");
}

TEST_F(OutrosRedecard, CdcByInstalmentTypeLooksAtTheFirstCharacterOnly) {
  Terminal(203, "0112");
  Carrega();
  auto r = Parametro(42, {"1X", "1000", kTrilhaDebito, "", "", "3", "1503", ""});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().codigoTrn, 40);
  EXPECT_STREQ(Dados().parcelas, "03");
  EXPECT_STREQ(Dados().dataPrimeiraParcela, "0315");
  r = Parametro(42, {"2", "1000", kTrilhaDebito, "", "", "3", "1503", ""});
  EXPECT_EQ(r.texto, "Tipo Parcelamento invalido");
  EXPECT_EQ(r.codigo, "S4");
  // Code 40 needs the issuer's CDC product.
  r = Parametro(40, {"1000", kTrilhaDebito, "", "", "3", "1503", ""});
  EXPECT_EQ(r.texto, "Operacao nao permitida");
  EXPECT_EQ(r.codigo, "S2");
}

TEST_F(OutrosRedecard, PreAuthorisationTypesAndTheirCaptureSwitches) {
  redecard_teste::Canais canais;
  auto r = Parametro(18, {"1"});
  EXPECT_EQ(r.texto, "Parametro invalido");
  EXPECT_EQ(r.codigo, "FF");
  // Type '3' in 2 instalments on a company without instalment capture.
  const std::vector<std::string> confirmacao = {"3", kTrilhaCredito, "", "1000", "", "", "", "", "", "", "02"};
  r = Parametro(18, confirmacao);
  EXPECT_EQ(r.texto, "Operacao nao permitida");
  EXPECT_EQ(r.codigo, "S4");
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Captura preaut. parcelada nao habilitada"), 1);
  Terminal(51, "1");
  Carrega();
  r = Parametro(18, confirmacao);
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().codigoTrn, 25);
  EXPECT_EQ(Dados().codigoTemplate, 25);
  EXPECT_STREQ(Dados().validade, "3012");
  // Type '0': a typed number is kind 17, a track 16; both go on template 18.
  r = Parametro(18, {"0", "4111111111111111", "1230", "1000", "", ""});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().codigoTrn, 17);
  EXPECT_EQ(Dados().codigoTemplate, 18);
  EXPECT_EQ(Log(RLR_MODO_ENTRADA, 3), "011");
  r = Parametro(17, {"41111111111111111111", "1000"});
  EXPECT_EQ(r.texto, "Cartao invalido");
  EXPECT_EQ(r.codigo, "S4");
}

TEST_F(OutrosRedecard, The9080NeedsARecentPinpadAndTakesItsKindByTheAccountType) {
  struct Caso {
    std::string trilha, versao, conta;
    int ok;
    const char *resultado;  // processing code or refusal
  } casos[] = {{kTrilhaCredito, "1.06", "01", 0, "Pinpad Incompat."},
               {kTrilhaCredito, "2.00", "01", 1, "003000"},
               {kTrilhaDebito, "1.07", "06", 1, "002000"},
               {kTrilhaVoucher, "1.07", "06", 1, "183000"},
               {kTrilhaDebito, "1.07", "03", 0, "AID chip invalido"},
               {"4111111111111111", "1.07", "01", 0, "Modo invalido"}};
  for (const Caso &c : casos) {
    const auto r = Parametro(109, {c.trilha, "P1", "P2", "P3", c.conta, "DPIN:SERIAL;P;A;B;C;" + c.versao + ";D"});
    EXPECT_EQ(r.ok, c.ok) << c.versao << c.conta << r.texto;
    if (c.ok) {
      EXPECT_STREQ(Dados().codigoProcessamento, c.resultado);
      EXPECT_EQ(Dados().codigoTrn, 109);
    } else {
      EXPECT_EQ(r.texto, c.resultado);
      EXPECT_EQ(r.codigo, "FF");
    }
  }
}

TEST_F(OutrosRedecard, TheAvsQueryChecksItsAddressFieldsAndTheCpfDigits) {
  Terminal(54, "1");
  Carrega();
  struct Caso {
    std::vector<std::string> campos;
    const char *texto;
  } casos[] = {{{"4111111111111111", "1230", "01310100", "Rua A 10", "10", "", "11144477735"}, ""},
               {{"4111111111111111", "1230", "01310100", "Rua A 10", "10", "", "11144477736"}, "Cpf invalido"},
               {{"4111111111111111", "1230", "01310100", "Rua A 10", "", "", "11144477735"}, "Falta numero do endereco"},
               {{"4111111111111111", "1230", "", "Rua A 10", "10", "", "11144477735"}, "Falta Cep"}};
  for (const Caso &c : casos) {
    const auto r = Parametro(22, c.campos);
    EXPECT_EQ(r.texto, c.texto);
    EXPECT_EQ(r.ok, c.texto[0] == '\0') << c.texto;
  }
}

TEST_F(OutrosRedecard, ServicesOfCode240RefuseByTheirRules) {
  // Not a private-label request: the dispatcher refuses; the builder alone names the sub-service.
  auto r = Parametro(240, {"77", "11"});
  EXPECT_EQ(r.texto, "Transacao invalida");
  EXPECT_EQ(r.codigo, "FF");
  char texto[41] = {}, codigo[3] = {};
  EXPECT_EQ(ObtemParamPrivateLabel(m_.ctx, texto, codigo), 0);
  EXPECT_STREQ(texto, "Tipo Trn Invalido");
  EXPECT_STREQ(codigo, "S2");
  struct Caso {
    char tipo, subtipo;
    const char *texto;
    uint8_t kind;
  } tipos[] = {{'3', '1', "Tipo Operacao Invalido", 0}, {'2', '1', "Tipo Trn Invalido", 0},
               {'1', '3', "", 162}, {'6', '4', "", 167}};
  for (const Caso &c : tipos) {
    texto[0] = '\0';
    const int ok = DefineCodigoTrnPorTipo(m_.ctx, c.tipo, c.subtipo, texto, codigo);
    EXPECT_STREQ(texto, c.texto);
    if (ok) {
      EXPECT_EQ(Dados().codigoTrn, c.kind);
    }
  }
  r = Parametro(240, {"39", "", "dados"});
  EXPECT_EQ(r.texto, "Estatistica desabilitada");
  EXPECT_EQ(r.codigo, "F8");
  for (size_t n : {263u, 264u, 265u}) {
    r = Parametro(240, {"51", "", std::string(n, 'K')});
    EXPECT_EQ(r.ok, n == 264u) << n;
    if (n != 264u) {
      EXPECT_EQ(r.texto, "Dados do injetor invalido");
    }
  }
}

// A refund or cancellation may name a transaction approved or confirmed, by the PDV or by the
// manager, also while the driver link has not taken its confirmation yet; not one still at the
// host, reversed or refused.
TEST_F(OutrosRedecard, TheReferencedTransactionsStateDecidesWhetherItMayBeCancelled) {
  const struct {
    uint8_t estado;
    bool cancelavel;
  } casos[] = {{ESTADO_APROVADA, true},
               {ESTADO_FINALIZADA, true},
               {ESTADO_CONFIRMADA_A_ENVIAR, true},
               {ESTADO_PENDENTE_CONFIRMADA, true},
               {ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR, true},
               {ESTADO_ESTORNO_CONTA_CONFIRMADO, true},
               {ESTADO_PENDENTE, false},
               {ESTADO_DESFEITA, false},
               {ESTADO_PENDENTE_NAO_CONFIRMADA, false},
               {ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR, false}};
  for (const auto &c : casos) {
    RegLogRedecard &r = m_.ctx->areas.regReferenciado;
    r = RegLogRedecard{};
    r.bytes[RLR_ESTADO] = c.estado;
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
    char texto[64] = {}, codigo[8] = {};
    EXPECT_EQ(ReferenciadaCancelavel(m_.ctx, texto, codigo), c.cancelavel ? 1 : 0) << int(c.estado);
    if (!c.cancelavel) {
      EXPECT_STREQ(texto, "DOC inexistente") << int(c.estado);
    }
  }
}

}  // namespace
