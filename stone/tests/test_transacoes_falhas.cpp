// A sale whose host answer cannot be read is answered and reversed like any failed exchange,
// and no test card number is left under the root, in clear or as the log scrambles it.
#include <gtest/gtest.h>

#include <ftw.h>

#include <string>
#include <vector>

#include "chavemestra.h"
#include "transacoes_teste.h"

using namespace stone;

namespace {

using empresa_teste::UltimoRegistro;
using namespace transacoes_teste;

const std::string kCartaoDebito = "5500000000000004";

// The log scrambles the whole card field of a record in place, so a card's scrambled form is
// that of the field holding it: the number at the field's start, the rest NUL (as the work
// area fills it) or blanks; as many bytes as the number has are searched for.
std::vector<std::string> FormasEmbaralhadas(const std::string &cartao) {
  std::vector<std::string> formas;
  for (char resto : {'\0', ' '}) {
    std::string campo(TAM_CARTAO_LOG_STONE, resto);
    campo.replace(0, cartao.size(), cartao);
    EmbaralhaCampoNumerico(&campo[0], static_cast<uint32_t>(campo.size()));
    formas.push_back(campo.substr(0, cartao.size()));
  }
  return formas;
}

std::vector<std::string> g_arquivos;

int GuardaArquivo(const char *caminho, const struct stat *, int tipo, struct FTW *) {
  if (tipo == FTW_F) g_arquivos.push_back(caminho);
  return 0;
}

class FalhasLeituraTest : public TransacoesBase {
 protected:
  void SetUp() override {
    TransacoesBase::SetUp();
    AbreEmpresa();  // no case here waits for a time-out: the default leaves a loaded machine time
  }
  // Every file under the root but the fake host's own (its request log holds what it was
  // sent), and every audit record read back, is free of both test cards in either form.
  void ConfereCartoesAusentes() {
    std::vector<std::string> formas = {kCartaoCredito, kCartaoDebito};
    for (const std::string &c : {kCartaoCredito, kCartaoDebito})
      for (const std::string &f : FormasEmbaralhadas(c)) formas.push_back(f);
    g_arquivos.clear();
    ASSERT_EQ(0, nftw(Raiz("").c_str(), GuardaArquivo, 16, FTW_PHYS));
    // The stored masked card is found in its scrambled form: the forms searched for are the
    // ones the log writes.
    const std::string mascarado = FormasEmbaralhadas("411111******1111")[0];
    int logsComMascarado = 0;
    for (const std::string &a : g_arquivos) {
      if (a.find("/host") != std::string::npos) continue;
      const std::string conteudo = morvo_test::ReadFile(a);
      for (const std::string &f : formas) EXPECT_EQ(std::string::npos, conteudo.find(f)) << a;
      logsComMascarado +=
          a.find("/LOG_") != std::string::npos && conteudo.find(mascarado) != std::string::npos;
    }
    EXPECT_GE(logsComMascarado, 1);
    for (const std::string &t : empresa_teste::Audit())
      for (const std::string &f : formas) EXPECT_EQ(std::string::npos, t.find(f)) << t;
  }
};

// The host answers a rejection it cut short: the client cannot bind the document and the
// exchange ends in one of its own codes rather than a time-out or a plain failure.
TEST_F(FalhasLeituraTest, SaleWithAnUnreadableAnswerIsAnsweredAndReversed) {
  ASSERT_TRUE(Comanda("/Authorize 1 rejeita ABCD Recusada"));
  ASSERT_TRUE(Comanda("/Authorize 1 corta 11"));
  const Resposta r = Uma(Credito("1", "1", kTrilhaCredito, "10000", "1"));
  EXPECT_EQ(131, r.Resultado());
  EXPECT_EQ("Servico indisp.", r.Dado('D'));
  EXPECT_EQ("S0", r.Dado('H').substr(0, 2));
  EXPECT_EQ(1, Chamadas("/Authorize"));
  // Marked to be reversed, then reversed: the host took the reversal.
  EXPECT_EQ(1, Chamadas("/Cancellation"));
  EXPECT_EQ(ESTADO_LOG_FALHA, UltimoRegistro().estado);
  ConfereCartoesAusentes();
}

TEST_F(FalhasLeituraTest, NoTestCardIsLeftUnderTheRoot) {
  const std::string chip = "DPCHIP:01020" "5A084111111111111111";
  const std::vector<std::string> vendas = {
      Credito("1", "1", kTrilhaCredito, "10000", "1"),
      Credito("2", "3", kCartaoCredito, "10123", "3"),
      Credito("1", "1", kTrilhaCredito, "20000", "1", chip),
      Credito("1", "1", kTrilhaCredito, "10017", "1"),
      Debito(kTrilhaDebito, "5000"),
  };
  std::vector<RegistroLogStone> registros;
  for (const std::string &v : vendas) {
    EXPECT_NE(131, Uma(v).Resultado());
    registros.push_back(UltimoRegistro());
  }
  for (const RegistroLogStone &r : registros)
    EXPECT_NE(std::string::npos, std::string(r.cartao, 16).find("******")) << r.cartao;
  const RegistroLogStone &venda = registros[0];
  const std::string ddmm = std::string(venda.data + 2, 2) + std::string(venda.data, 2);
  EXPECT_EQ(0, Uma(Cancelamento(54, kTrilhaCredito, "10000", venda.nsu, ddmm)).Resultado());
  ConfereCartoesAusentes();
}

}  // namespace
