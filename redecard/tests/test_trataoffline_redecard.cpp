// The offline sender on the fake clock: which companies a pass serves, how many entries it
// takes, the retry limit, and the 0220 it builds from the stored transaction.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "offline_teste.h"

using namespace redecard;
using redecard_teste::kEmpresaDesfaz;

namespace {

class Sender : public redecard_teste::OfflineTeste {
 protected:
  // A stored transaction (log record and queue entry, free to send); its NSU.
  std::string Armazenada(uint8_t estado = ESTADO_OFFLINE_A_ENVIAR, uint8_t codigo = CODIGO_OFFLINE,
                         const char *processamento = "003000", const char *parcelas = "01") {
    RegLogRedecard r = Registro(codigo, estado);
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, processamento);
    GravaCampoRegLog(&r, RLR_PARCELAS, 2, parcelas);
    GravaCampoRegLog(&r, RLR_VALIDADE, 4, "3012");
    ComplementoLogRedecard c = Complemento();
    c.bytes[CLR_CODIGO_REFERENCIADO] = CODIGO_OFFLINE;
    c.bytes[CLR_CODIGO_OFFLINE] = 48;
    GravaCampoComplemento(&c, CLR_BIT124, 20, "SERIAL-PINPAD-000001");
    const std::string nsu = Insere(r, c);
    Armazena(nsu, Le(nsu), "9F34031E0300");
    RetiraTrnOffLine(Fila(), kEmpresaDesfaz, nsu.c_str(), 0);
    return nsu;
  }
  int Passagem() {
    TravaTransacao trava(&processo_);
    return PassagemOffLine(m_.ctx);
  }
  void Terminal(size_t posicao, const char *digitos) { terminal_.replace(posicao, 2, digitos); }
  void RetryDe(const std::string &nsu) {
    PreparaParaRetryOffLine(m_.ctx, &m_.ctx->empresas[0], nsu.c_str(), Hoje().c_str());
  }
};

TEST_F(Sender, ACompanyIsServedOnceItsLastPassIsOver900SecondsOld) {
  Terminal(156, "00");
  const std::string a = Armazenada();
  ASSERT_EQ(Passagem(), 1);
  EXPECT_EQ(Le(a).bytes[RLR_ESTADO], ESTADO_OFFLINE_ENVIADA);
  EXPECT_EQ(Enviada().mti, "0220");
  Armazenada();
  relogio_.Advance(900 - 1);  // the send's pause counted one second
  EXPECT_EQ(Passagem(), 0);
  relogio_.Advance(1);
  EXPECT_EQ(Passagem(), 1);
}

TEST_F(Sender, WithRetryLimit02TheThirdTakingDeletesTheEntryUnsent) {
  Terminal(154, "02");
  const std::string nsu = Armazenada();
  for (int envio = 1; envio <= 2; ++envio) {
    ASSERT_EQ(Passagem(), 1) << envio;
    EXPECT_EQ(Enviada().mti, "0220");
    RetryDe(nsu);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_OFFLINE_A_ENVIAR);
    relogio_.Advance(901);
  }
  EXPECT_EQ(Passagem(), 0);
  EXPECT_FALSE(basico_test::Exists(Arquivo(nsu)));
  EXPECT_EQ(Fila()->numArquivos, 0);
}

TEST_F(Sender, ElevenFreeEntriesTakeTwoPassesAndOneAwaitingItsAnswerIsSkipped) {
  const std::string aguardando = Armazenada(ESTADO_OFFLINE_ENVIADA);
  for (int i = 0; i < 11; ++i) Armazenada();
  EXPECT_EQ(Passagem(), 9);  // ten taken, the one awaiting its answer among them
  relogio_.Advance(901);
  EXPECT_EQ(Passagem(), 2);
  EXPECT_EQ(QuantidadeTabTimeout(), 11);
  EXPECT_EQ(Le(aguardando).bytes[RLR_ESTADO], ESTADO_OFFLINE_ENVIADA);
  relogio_.Advance(901);
  EXPECT_EQ(Passagem(), 0);  // every entry is held until its answer or time-out
}

TEST_F(Sender, The0220CarriesTheStoredTransaction) {
  struct Caso {
    uint8_t codigo;
    const char *processamento, *parcelas, *bit39, *bit48;
    bool bit67;
  } casos[] = {
      {CODIGO_OFFLINE, "003000", "01", "00", "CO0457", false},
      {CODIGO_OFFLINE, "003000", "03", "00", "CO0457", true},
      {CODIGO_OFFLINE, "002000", "01", "00", "DO0458", false},
      {CODIGO_ADVICE, "003000", "01", "99", "NE", false},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.processamento + std::string(" ") + c.parcelas + " " + std::to_string(c.codigo));
    const std::string nsu = Armazenada(ESTADO_OFFLINE_A_ENVIAR, c.codigo, c.processamento, c.parcelas);
    ASSERT_EQ(Passagem(), 1);
    const isoteste::Mensagem m = Enviada();
    EXPECT_EQ(m.mti, "0220");
    EXPECT_EQ(m.campos.at(11), nsu);
    EXPECT_EQ(m.campos.at(38), nsu);
    EXPECT_EQ(m.campos.at(39), c.bit39);
    EXPECT_EQ(m.campos.at(48).substr(0, strlen(c.bit48)), c.bit48);
    EXPECT_EQ(m.campos.count(67), c.bit67 ? 1u : 0u);
    if (c.bit67) {
      EXPECT_EQ(m.campos.at(67), "03");
    }
    EXPECT_EQ(m.campos.at(35), "4761739001010010=30122011234500000000");
    EXPECT_EQ(m.campos.at(55), "9F34031E0300");
    EXPECT_EQ(m.campos.at(124), "SERIAL-PINPAD-000001");
    // No verification flag stored: '4', then the chip's CVM results.
    EXPECT_NE(m.campos.at(47).find("0040074" "1E0300"), std::string::npos) << m.campos.at(47);
    relogio_.Advance(901);
  }
}

}  // namespace
