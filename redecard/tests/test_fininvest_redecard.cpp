// Credit sales and refunds of private-label cards turned into the host's private-label kinds, or
// refused, by the module switch and the company's private-label limits.
#include "fininvest_redecard.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "parametros_teste.h"

namespace {

using namespace redecard;

// One row of the rule table: the switch, the card and the limits that go in, then the result, the
// refusal text and the kind, template and plan that come out.
struct Caso {
  const char *nome;
  int chave;
  bool privateLabel;
  uint8_t codigo;
  const char *valor;
  const char *parcelas;
  const char *maximoValor;
  const char *maximoParcelas;
  int resultado;
  const char *texto;       // refusal text, or null
  uint8_t tipo;            // the kind afterwards
  uint8_t codigoTemplate;  // when going on
  const char *plano;
};

TEST(Fininvest, TabelaDeRegras) {
  // The limit is inclusive: 5000 passes against "5000" and 5001 does not. Without instalments a
  // sale becomes 160; with 02 it becomes 162 but still uses template 160, with plan 01 for codes
  // 48 and 50 and plan 02 for 56 and 57. A refund becomes 175.
  const Caso casos[] = {
      {"switch off refuses a private-label card", 0, true, 48, "000000001000", "", "", "06", 0,
       "Oper nao permitida", 48, 0, ""},
      {"switch off leaves a credit card alone", 0, false, 48, "000000001000", "", "", "06", 1, nullptr, 48, 48, ""},
      {"the maximum passes", 1, true, 48, "000000005000", "", "5000", "06", 1, nullptr, 160, 160, ""},
      {"one cent more is refused", 1, true, 48, "000000005001", "", "5000", "06", 0, "Valor fora do limite", 48, 0,
       ""},
      {"no maximum: any amount", 1, true, 48, "999999999999", "", "", "06", 1, nullptr, 160, 160, ""},
      {"02 of 06 on code 48: 162, plan 01", 1, true, 48, "000000001000", "02", "", "06", 1, nullptr, 162, 160, "01"},
      {"02 of 06 on code 50: 162, plan 01", 1, true, 50, "000000001000", "02", "", "06", 1, nullptr, 162, 160, "01"},
      {"02 of 06 on code 56: 162, plan 02", 1, true, 56, "000000001000", "02", "", "06", 1, nullptr, 162, 160, "02"},
      {"02 of 06 on code 57: 162, plan 02", 1, true, 57, "000000001000", "02", "", "06", 1, nullptr, 162, 160, "02"},
      {"07 of 06: refused", 1, true, 48, "000000001000", "07", "", "06", 0, "Excede parcela", 48, 0, ""},
      {"a refund becomes 175", 1, true, 54, "000000001000", "", "", "06", 1, nullptr, 175, 175, ""},
      {"a refund of a credit card stays", 1, false, 55, "000000001000", "", "", "06", 1, nullptr, 55, 55, ""},
      {"a credit card sale stays", 1, false, 56, "000000001000", "03", "", "06", 1, nullptr, 56, 56, ""},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    ContextoRedecard *ctx = CriaContextoRedecard(&LAYOUT_L0601);
    ASSERT_NE(ctx, nullptr);
    ConfigEmpresaRedecard config{};
    memset(config.paramCreditoLocal, 0, sizeof config.paramCreditoLocal);
    // Both limits live in one text area at fixed offsets, each with its own terminator; an empty
    // value means that no maximum is set.
    strcpy(config.paramCreditoLocal + PCL_MAX_VALOR_PRIVATE, c.maximoValor);
    strcpy(config.paramCreditoLocal + PCL_MAX_PARCELAS_PRIVATE, c.maximoParcelas);
    EmpresaRedecard empresa{};
    empresa.config = &config;
    std::string issuer = redecard_teste::Issuer("09", "FININVEST", {{ISSUER_PRIVATE_LABEL, c.privateLabel ? '1' : '0'}});
    // The text is read through a RegIssuer pointer below, so it must have the full record size.
    issuer.resize(TAM_REG_ISSUER, '\0');
    ctx->empresaAtual = &empresa;
    ctx->issuerAtual = reinterpret_cast<const RegIssuer *>(issuer.data());
    ctx->geral.converteCreditoEmFininvest = c.chave;
    ctx->dados.codigoTrn = c.codigo;
    strcpy(ctx->dados.valor, c.valor);
    strcpy(ctx->dados.parcelas, c.parcelas);
    // A starting value other than 009000 shows that the conversion to 175 replaces it.
    strcpy(ctx->dados.codigoProcessamento, "200030");
    uint8_t modelo = 0;
    RecusaFininvest recusa{};
    EXPECT_EQ(TrataConversaoFininvest(ctx, &modelo, &recusa), c.resultado);
    if (c.texto != nullptr) {
      EXPECT_STREQ(recusa.texto, c.texto);
      EXPECT_STREQ(recusa.codigoResposta, "S4");
    } else {
      // The template is checked for accepted operations; on a refusal the text and code S4 are
      // what count.
      EXPECT_EQ(modelo, c.codigoTemplate);
      // The log gets the new kind when a conversion took place, and its byte stays 0 otherwise.
      EXPECT_EQ(ctx->areas.regLog.bytes[RLR_CODIGO_TRN], c.tipo == c.codigo ? 0 : c.tipo);
    }
    // A refused operation keeps its original kind.
    EXPECT_EQ(ctx->dados.codigoTrn, c.tipo);
    EXPECT_STREQ(ctx->dados.codigoPlano, c.plano);
    if (c.tipo == 175) EXPECT_STREQ(ctx->dados.codigoProcessamento, "009000");
    // The context points to locals of this iteration, so the pointers are cleared before it is
    // destroyed.
    ctx->empresaAtual = nullptr;
    ctx->issuerAtual = nullptr;
    DestroiContextoRedecard(&ctx);
  }
}

}  // namespace
