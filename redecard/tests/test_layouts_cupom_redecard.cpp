// The module's own receipts against golden prints (dados/cupons/<case>.txt, one line per
// print item, "/" for a copy separator): the nine layouts in both widths from fixture log
// records and answers, and the layout chosen by the transaction code.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cupom_teste.h"
#include "layouts_cupom_redecard.h"

using namespace redecard;
using cupom_teste::Bancada;

namespace {

// One golden print: the name is also the base name of the expected file, and the other fields are
// the inputs that vary between cases. Everything else in the record and the answer is the same for
// every case, set in Prepara.
struct Caso {
  const char *nome;
  uint8_t codigo;
  // 38 for the names with 40, 32 for those with 20 or 32colunas.
  uint32_t colunas;
  const char *cartao;  // as the log keeps it
  const char *nsu;
  const char *autorizacao;
  bool reduzido;
};

// Other tests take entries by position (0 is credito40, 5 is debito40), so a new case goes at the
// end or those indexes must follow.
const Caso kCasos[] = {
    {"credito40", 48, 38, "543210******1234", "123456789", "012345", false},
    {"credito20", 48, 32, "543210******1234", "123456789", "012345", false},
    {"credito40_diners", 56, 38, "361234*****1234", "001234567", "", false},
    {"credito20_visa", 59, 32, "411111******1111", "001234567", "000000", false},
    {"credito40_reduzido", 48, 38, "543210******1234", "123456789", "012345", true},
    {"debito40", 32, 38, "543210******1234", "123456789", "012345", false},
    {"debito_32colunas", 32, 32, "543210******1234", "012345678", "012345", false},
    {"predatado40", 34, 38, "543210******1234", "123456789", "012345", false},
    {"predatado20", 34, 32, "543210******1234", "123456789", "012345", false},
    {"cancel_debito40", 35, 38, "543210******1234", "123456789", "012345", false},
    {"cancel_debito_32colunas", 35, 32, "543210******1234", "123456789", "012345", false},
    {"cancel_debito40_reduzido", 35, 38, "543210******1234", "123456789", "012345", true},
    {"cancel_credito40", 54, 38, "543210******1234", "123456789", "012345", false},
    {"cancel_credito_32colunas", 58, 32, "543210******1234", "123456789", "012345", false},
    {"cancel_credito40_reduzido", 55, 38, "543210******1234", "123456789", "012345", true},
    {"parcelado40", 36, 38, "543210******1234", "123456789", "012345", false},
    {"parcelado20", 40, 32, "543210******1234", "123456789", "012345", false},
};

// A fixture answer approved, with a continuation text and "002" lines, for a transaction.
void Prepara(Bancada *b, const Caso &c) {
  b->Colunas(c.colunas);
  b->Cabecalho({"LOJA DO TESTE", "RUA DAS FLORES 100"});
  b->config.habilitaTicketReduzido = c.reduzido;
  b->log.bytes[RLR_CODIGO_TRN] = c.codigo;
  // Code 35 gets 200020, codes from 48 up get 003000, and the rest get 002000; so 54, 55 and 58,
  // although cancellations, carry 003000.
  b->Log(RLR_PROCESSAMENTO, 6, c.codigo == 35 ? "200020" : c.codigo >= 48 ? "003000" : "002000");
  b->Log(RLR_DATA, 4, "1214");
  b->Log(RLR_HORA, 6, "103045");
  b->Log(RLR_CARTAO, RLR_CARTAO_TAM, c.cartao);
  b->Log(RLR_VALOR, 12, "000000012345");
  b->Log(RLR_PARCELAS, 2, "03");
  b->Log(RLR_AUTORIZACAO, 6, c.autorizacao);
  b->Log(RLR_DATA_BIT15, 4, "1220");
  b->Log(RLR_NSU_DESFEITO, 9, "000045678");
  b->Log(RLR_BIT32, 6, "123456");
  b->Log(RLR_ESTABELECIMENTO, 15, "012345678901234");
  b->Log(RLR_NSU_HOST, 9, c.nsu);
  snprintf(b->r->cartaoMascarado, sizeof b->r->cartaoMascarado, "%s", c.cartao);
  snprintf(b->r->dataCancelamento, sizeof b->r->dataCancelamento, "1213094500");
  // The same kind for debit and credit alike, so differences between the layouts come from the log
  // record's code.
  b->r->tipoCupom = '0';
  b->Responde({{41, "TERM0001"},
               {42, "012345678901234"},
               {47, "002023LINHA 002 UM@LINHA DOIS"},
               {62, " MENSAGEM@CONTINUACAO DO TEXTO DO HOST QUE PASSA DE VINTE"}});
  // Needs the answer set by Responde just above, since the field is located inside it.
  const IsoCampoLido c62 = CampoResposta(b->r.get(), 62);
  const std::string t(c62.dados, c62.tamanho);
  // The continuation points into the answer itself, not into the local copy t, which dies on
  // return. With '@' at index 9 of the 57 characters, it starts at 10 and is 47 long.
  b->r->continuacao = c62.dados + t.find('@') + 1;
  b->r->tamContinuacao = static_cast<uint16_t>(t.size() - t.find('@') - 1);
}

std::string Dados(const std::string &nome) {
  return std::string(MORVO_SOURCE_DIR) + "/redecard/tests/dados/cupons/" + nome + ".txt";
}

// With MORVO_GRAVA_CUPONS set to any value, even an empty one, the test rewrites the golden files
// from the current output and compares nothing; check the resulting diff before keeping it.
TEST(MontaCupomModulo, GoldenPrints) {
  const bool grava = getenv("MORVO_GRAVA_CUPONS") != nullptr;
  for (const Caso &c : kCasos) {
    Bancada b;
    Prepara(&b, c);
    MontaCupomModulo(b.r.get());
    const std::string obtido = b.Impressao();
    if (grava) {
      std::ofstream(Dados(c.nome), std::ios::binary) << obtido;
      continue;
    }
    // Read as binary so that line ends are compared byte for byte.
    std::ifstream arquivo(Dados(c.nome), std::ios::binary);
    // A missing file ends the whole test, whereas a differing print is reported and the next case
    // still runs.
    ASSERT_TRUE(arquivo.good()) << Dados(c.nome);
    std::stringstream esperado;
    esperado << arquivo.rdbuf();
    EXPECT_EQ(obtido, esperado.str()) << c.nome;
  }
}

TEST(MontaCupomModulo, TheLogRecordsCodeChoosesTheLayoutNotTheReceiptKind) {
  // The 0210 handler marks a debit answer with receipt kind '1', which reads as code 49.
  Bancada b;
  // Prepara sets the kind to '0', so the '1' has to be written after it.
  Prepara(&b, kCasos[5]);  // debito40: code 32
  b.r->tipoCupom = '1';
  MontaCupomModulo(b.r.get());
  const std::string t = b.Impressao();
  EXPECT_NE(t.find("I:     DEBITO EM CONTA CORRENTE\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("COMPRA COM CARTAO DE CREDITO"), std::string::npos) << t;
  EXPECT_EQ(t.find("RECONHECO"), std::string::npos) << t;
}

TEST(MontaCupomModulo, NothingWithoutApprovalOrCompanyOrLayout) {
  // Each round starts from the printable credito40 case on a new bench and spoils one condition:
  // answer code 05, no company, or code 16, which has no layout. A nonzero length therefore points
  // to that one condition.
  for (int caso = 0; caso < 3; ++caso) {
    Bancada b;
    Prepara(&b, kCasos[0]);
    if (caso == 0) snprintf(b.r->codigoResposta, sizeof b.r->codigoResposta, "05");
    if (caso == 1) b.r->empresa = nullptr;
    if (caso == 2) b.log.bytes[RLR_CODIGO_TRN] = 16;
    MontaCupomModulo(b.r.get());
    EXPECT_EQ(b.r->tamImpressao, 0) << caso;
  }
}

}  // namespace
