// Reversals: what is reversed and how (0420, 0400-MTI refunds, 9300), the retry schedule on the
// fake clock, the attempt limit, the retry table past its bound, and the reversal of a reversal
// record's own time-out.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../basico/tests/respostas_gerente_teste.h"
#include "bm_saida.h"
#include "confempresa.h"
#include "desfaz_teste.h"
#include "empacota_redecard.h"
#include "empresas_redecard.h"
#include "timeout_host_redecard.h"
#include "timeouts_redecard.h"
#include "tabenvio_redecard.h"
#include "resultado_emv_redecard.h"
#include "controle_redecard.h"
#include "interpdv.h"
#include "parametros_teste.h"
#include "qd_byteorder.h"

using namespace redecard;
using redecard_teste::DesfazTeste;
using redecard_teste::kEmpresaDesfaz;

namespace {

TEST_F(DesfazTeste, AReversalIsSentWhenRecordedThenOnItsScheduleAtMostFiveAPass) {
  const RegLogRedecard venda = Registro(48, ESTADO_APROVADA);
  const std::string nsu = Insere(venda, Complemento());
  ASSERT_EQ(GravaDesfazimento(m_.ctx, nsu.c_str(), kEmpresaDesfaz, Hoje().c_str(), nullptr, nullptr), 0);
  std::string nii;
  isoteste::Mensagem m = Enviada(&nii);
  EXPECT_EQ(m.mti, "0420");
  EXPECT_EQ(nii, std::string("\x00\x04\x20", 3));
  EXPECT_EQ(m.campos.at(123), "L0601QD");
  EXPECT_EQ(m.campos.at(90).substr(0, 10), "0200" + nsu);
  // The reversal record: code 8, state 1, the reversed code, MTI and NSU.
  const std::vector<RegLogRedecard> regs = Registros();
  ASSERT_EQ(regs.size(), 2u);
  const RegLogRedecard &d = regs[1];
  EXPECT_EQ(d.bytes[RLR_CODIGO_TRN], CODIGO_DESFAZIMENTO);
  EXPECT_EQ(d.bytes[RLR_ESTADO], ESTADO_PENDENTE);
  EXPECT_EQ(d.bytes[RLR_CODIGO_DESFEITO], 48);
  EXPECT_EQ(std::string(CampoRegLog(&d, RLR_MTI_DESFEITO), 4), "0200");
  EXPECT_EQ(std::string(CampoRegLog(&d, RLR_NSU_DESFEITO)), nsu);
  ASSERT_EQ(QuantidadeTabDesfazimento(), 1u);

  // Passes of 5 s: the sends' times after the recording.
  std::vector<int> envios;
  for (int t = 5; t <= 12000; t += 5) {
    relogio_.Advance(5);
    const int n = PassoDesfazimento(m_.ctx);
    ASSERT_LE(n, 1) << t;
    if (n == 1) {
      envios.push_back(t);
      EXPECT_EQ(Enviada().mti, "0420");
    }
  }
  const int esperados[] = {600, 1200, 2400, 4200, 6600, 9000, 11400};
  ASSERT_EQ(envios.size(), std::size(esperados));
  for (size_t i = 0; i < envios.size(); ++i) {
    EXPECT_GT(envios[i], esperados[i]) << i;
    EXPECT_LE(envios[i], esperados[i] + 5) << i;
  }

  // Seven due at once: five this pass, two the next.
  InicializaTabDesfazimento();
  for (int i = 0; i < 7; ++i) ASSERT_EQ(InsereTabDesfazimento(CampoRegLog(&d, RLR_NSU), Hoje().c_str(), kEmpresaDesfaz, 1), 1);
  relogio_.Advance(1);
  EXPECT_EQ(PassoDesfazimento(m_.ctx), 5);
  EXPECT_EQ(PassoDesfazimento(m_.ctx), 2);
  for (int i = 0; i < 7; ++i) Enviada();
}

TEST_F(DesfazTeste, WithALimitOfNTheThreadStopsAfterNPlusOneSends) {
  for (int limite : {1, 3}) {
    config_.loopDesfazimento = limite;
    InicializaTabDesfazimento();
    ASSERT_EQ(InsereTabDesfazimento("000123", Hoje().c_str(), kEmpresaDesfaz, 1), 1);
    int vezes = 0;
    for (int t = 0; t < 20000 && QuantidadeTabDesfazimento() > 0; t += 5) {
      relogio_.Advance(5);
      uint32_t cursor = 0;
      char nsu[7], data[5], empresa[9];
      if (!ProximoDesfazimentoVencido(&cursor, nsu, data, empresa)) continue;
      ReagendaDesfazimento(m_.ctx, cursor);
      ++vezes;
    }
    EXPECT_EQ(vezes, limite + 1) << limite;
  }
  // A company not in the table has the limit 1.
  m_.ctx->numEmpresas = 0;
  InicializaTabDesfazimento();
  ASSERT_EQ(InsereTabDesfazimento("000123", Hoje().c_str(), kEmpresaDesfaz, 1), 1);
  ReagendaDesfazimento(m_.ctx, 0);
  EXPECT_EQ(QuantidadeTabDesfazimento(), 1u);
  ReagendaDesfazimento(m_.ctx, 0);
  EXPECT_EQ(QuantidadeTabDesfazimento(), 0u);
}

// A reversal recorded already (a refusal handed again after a restart) that finds the retry
// table at its bound is not dropped: it goes in past the bound, due now, and the next pass sends
// it; its own time-out, in a full time-out table, leaves that table and reschedules it, and its
// next send goes in with an entry of its own.
TEST_F(DesfazTeste, ARecordedReversalFindingTheRetryTableFullIsSentAndKeptGoing) {
  const std::string venda = Insere(Registro(48, ESTADO_APROVADA), Complemento());
  ASSERT_EQ(GravaDesfazimento(m_.ctx, venda.c_str(), kEmpresaDesfaz, Hoje().c_str(), nullptr, nullptr), 0);
  isoteste::Mensagem m = Enviada();
  ASSERT_EQ(m.mti, "0420");
  const std::string reversao = m.campos.at(11);
  // The process ended: its tables are gone; the new run's retry table fills up.
  InicializaTabDesfazimento();
  EsvaziaTabTimeout();
  ASSERT_NO_FATAL_FAILURE(EncheTabDesfazimento());
  ASSERT_EQ(GravaDesfazimento(m_.ctx, venda.c_str(), kEmpresaDesfaz, Hoje().c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(QuantidadeTabDesfazimento(), MAX_TAB_DESFAZIMENTO + 1);
  uint32_t i = 0;
  ASSERT_EQ(ProcuraTabDesfazimento(reversao.c_str(), kEmpresaDesfaz, &i), 1);
  EXPECT_EQ(i, MAX_TAB_DESFAZIMENTO);
  relogio_.Advance(5);
  ASSERT_EQ(PassoDesfazimento(m_.ctx), 1);
  m = Enviada();
  ASSERT_EQ(m.mti, "0420");
  EXPECT_EQ(m.campos.at(11), reversao);
  // Handed again while the table has it: nothing more.
  ASSERT_EQ(GravaDesfazimento(m_.ctx, venda.c_str(), kEmpresaDesfaz, Hoje().c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(QuantidadeTabDesfazimento(), MAX_TAB_DESFAZIMENTO + 1);
  EXPECT_EQ(QuantidadeTabTimeout(), 1);
  EXPECT_EQ(ReversoesDe(venda), 1);

  // Its entry expires in a full time-out table: it leaves it and is rescheduled, nothing sent.
  ASSERT_NO_FATAL_FAILURE(EncheTabTimeout());
  relogio_.Advance(31);
  TrataTimeoutHost(m_.ctx);
  EXPECT_EQ(QuantidadeTabTimeout(), MAX_TAB_TIMEOUT - 1);
  EXPECT_EQ(procura_tab_timeout(PROCURA_TIMEOUT_NSU, reversao.c_str(), redecard_teste::kEstabDesfaz, nullptr), 0);
  ASSERT_EQ(ProcuraTabDesfazimento(reversao.c_str(), kEmpresaDesfaz, &i), 1);
  EXPECT_EQ(EntradaDesfazimento(i)->tentativas, 3);
  // Its next send, among the fillers' due entries, goes in with an entry of its own.
  ASSERT_TRUE(PassaAteEnviar({reversao}, 1000));
  EXPECT_EQ(QuantidadeTabTimeout(), MAX_TAB_TIMEOUT);
  EXPECT_EQ(procura_tab_timeout(PROCURA_TIMEOUT_NSU, reversao.c_str(), redecard_teste::kEstabDesfaz, nullptr), 1);
  EXPECT_EQ(ReversoesDe(venda), 1);
  EsvaziaTabTimeout();
}

// With the retry table at its bound and the time-out table full, a new reversal (sent as it is
// recorded) and a recorded one handed again each keep their retry past the bound, and the
// passes send each of them to the host; the full table is named once.
TEST_F(DesfazTeste, WithBothTablesFullANewAndARecordedReversalKeepTheirRetry) {
  redecard_teste::Canais canais;
  const std::string vendaGravada = Insere(Registro(48, ESTADO_APROVADA), Complemento());
  ASSERT_EQ(GravaDesfazimento(m_.ctx, vendaGravada.c_str(), kEmpresaDesfaz, Hoje().c_str(), nullptr, nullptr), 0);
  const std::string gravada = Enviada().campos.at(11);
  // The process ended: its tables are gone; the new run's fill up.
  InicializaTabDesfazimento();
  EsvaziaTabTimeout();
  const std::string venda = Insere(Registro(48, ESTADO_APROVADA), Complemento());
  ASSERT_NO_FATAL_FAILURE(EncheTabDesfazimento());
  ASSERT_NO_FATAL_FAILURE(EncheTabTimeout());

  ASSERT_EQ(GravaDesfazimento(m_.ctx, venda.c_str(), kEmpresaDesfaz, Hoje().c_str(), nullptr, nullptr), 0);
  const isoteste::Mensagem nova = Enviada();
  ASSERT_EQ(nova.mti, "0420");
  ASSERT_EQ(GravaDesfazimento(m_.ctx, vendaGravada.c_str(), kEmpresaDesfaz, Hoje().c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(QuantidadeTabDesfazimento(), MAX_TAB_DESFAZIMENTO + 2);
  EXPECT_EQ(QuantidadeTabTimeout(), MAX_TAB_TIMEOUT);
  EXPECT_EQ(ProcuraTabDesfazimento(nova.campos.at(11).c_str(), kEmpresaDesfaz, nullptr), 1);
  EXPECT_EQ(ProcuraTabDesfazimento(gravada.c_str(), kEmpresaDesfaz, nullptr), 1);
  EXPECT_TRUE(PassaAteEnviar({nova.campos.at(11), gravada}, 1000));
  EXPECT_EQ(ReversoesDe(venda), 1);
  EXPECT_EQ(ReversoesDe(vendaGravada), 1);
  EXPECT_EQ(canais.Conta(TRACE_ESCREVEMENSAGEM, "Tabela de desfazimentos cheia (1001)"), 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Tabela de desfazimentos cheia (1001)"), 1);
  EXPECT_EQ(canais.Conta(TRACE_ESCREVEMENSAGEM, "Tabela de desfazimentos cheia"), 1);
  EsvaziaTabTimeout();
}

// The full retry table is named when an entry first goes past the bound; while it hovers at or
// stays past it, again only some minutes later, and at once after it has emptied. Entries keep
// their index, and a freed one is taken first.
TEST_F(DesfazTeste, TheFullRetryTableIsNamedOnceUntilItEmptiesOrMinutesPass) {
  redecard_teste::Canais canais;
  const auto avisos = [&] { return canais.Conta(TRACE_ESCREVEMENSAGEM, "Tabela de desfazimentos cheia"); };
  const auto insere = [&](const char *nsu) {
    return InsereTabDesfazimento(nsu, Hoje().c_str(), kEmpresaDesfaz, 0);
  };
  ASSERT_NO_FATAL_FAILURE(EncheTabDesfazimento());
  EXPECT_EQ(avisos(), 0);
  ASSERT_EQ(insere("800001"), 1);
  EXPECT_EQ(avisos(), 1);
  // At its bound again and past it once more: the same full table.
  ASSERT_EQ(RetiraTabDesfazimento("900010", kEmpresaDesfaz), 1);
  ASSERT_EQ(insere("800002"), 1);
  ASSERT_EQ(insere("800003"), 1);
  EXPECT_EQ(avisos(), 1);
  uint32_t i = 0;
  ASSERT_EQ(ProcuraTabDesfazimento("800002", kEmpresaDesfaz, &i), 1);
  EXPECT_EQ(i, 10u);
  ASSERT_EQ(ProcuraTabDesfazimento("800001", kEmpresaDesfaz, &i), 1);
  EXPECT_EQ(i, MAX_TAB_DESFAZIMENTO);
  ASSERT_EQ(ProcuraTabDesfazimento("800003", kEmpresaDesfaz, &i), 1);
  EXPECT_EQ(i, MAX_TAB_DESFAZIMENTO + 1);
  // Some minutes after it was named, still past the bound.
  relogio_.AdvanceMs(BM_SAIDA_AVISO_MS - 1);
  ASSERT_EQ(insere("800004"), 1);
  EXPECT_EQ(avisos(), 1);
  relogio_.AdvanceMs(1);
  ASSERT_EQ(insere("800005"), 1);
  EXPECT_EQ(avisos(), 2);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Tabela de desfazimentos cheia (1004)"), 1);
  // Emptied, then past the bound again at once.
  for (uint32_t j = 0; const EntradaTabDesfazimento *e = EntradaDesfazimento(j); ++j) {
    if (!e->livre) {
      ASSERT_EQ(RetiraTabDesfazimento(std::string(e->nsu, 6).c_str(), kEmpresaDesfaz), 1);
    }
  }
  ASSERT_EQ(QuantidadeTabDesfazimento(), 0u);
  ASSERT_NO_FATAL_FAILURE(EncheTabDesfazimento());
  ASSERT_EQ(insere("800006"), 1);
  EXPECT_EQ(avisos(), 3);
}

TEST_F(DesfazTeste, SomeCodesAreNeverReversed) {
  for (uint8_t codigo : {22, 39, 41, 76, 170, 171, 172, 173, 1, 12, 99}) {
    const RegLogRedecard r = Registro(codigo, ESTADO_APROVADA);
    const ComplementoLogRedecard c = Complemento();
    const size_t antes = Registros().size();
    EXPECT_EQ(GravaDesfazimento(m_.ctx, "", kEmpresaDesfaz, Hoje().c_str(), &r, &c), 0);
    EXPECT_EQ(Registros().size(), antes) << int(codigo);
    EXPECT_EQ(QuantidadeTabDesfazimento(), 0u) << int(codigo);
    EXPECT_EQ(QuantidadeTabTimeout(), 0) << int(codigo);
  }
  // A record that is not in the log: the log's error.
  EXPECT_NE(GravaDesfazimento(m_.ctx, "999999", kEmpresaDesfaz, Hoje().c_str(), nullptr, nullptr), 0);
}

TEST_F(DesfazTeste, ACode64ReversalIsFinalAndNotRetriedAndTakesTheNiiAt140) {
  const RegLogRedecard r = Registro(64, ESTADO_APROVADA);
  const ComplementoLogRedecard c = Complemento();
  ASSERT_EQ(GravaDesfazimento(m_.ctx, "", kEmpresaDesfaz, Hoje().c_str(), &r, &c), 0);
  ASSERT_EQ(QuantidadeTabTimeout(), 1);
  std::string nii;
  EXPECT_EQ(Enviada(&nii).mti, "0420");
  EXPECT_EQ(nii, std::string("\x00\x06\x40", 3));
  const std::vector<RegLogRedecard> regs = Registros();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(QuantidadeTabDesfazimento(), 0u);
}

TEST_F(DesfazTeste, ARefundIsReversedWithA0400MtiAndItsPackedCardInBit56) {
  const RegLogRedecard r = Registro(72, ESTADO_APROVADA);
  ComplementoLogRedecard c = Complemento();
  GravaCartaoCompactado(&c, "4761739001010010");
  ASSERT_EQ(GravaDesfazimento(m_.ctx, "", kEmpresaDesfaz, Hoje().c_str(), &r, &c), 0);
  const isoteste::Mensagem m = Enviada();
  EXPECT_EQ(m.mti, "0420");
  EXPECT_EQ(m.campos.at(56), "004015476173900101001");  // "%-15.15s" of the card
  EXPECT_EQ(m.campos.at(90).substr(0, 4), "0400");
  EXPECT_EQ(std::string(CampoRegLog(&Registros().at(0), RLR_MTI_DESFEITO), 4), "0400");
}

TEST_F(DesfazTeste, AVoucherReversalGoesAs9300OnlyOnItsOwnDay) {
  RegLogRedecard r = Registro(48, ESTADO_APROVADA);
  r.bytes[RLR_DESFAZ_9300] = 1;
  const ComplementoLogRedecard c = Complemento();
  ASSERT_EQ(GravaDesfazimento(m_.ctx, "", kEmpresaDesfaz, Hoje().c_str(), &r, &c), 0);
  EXPECT_EQ(Enviada().mti, "9300");
  ASSERT_EQ(QuantidadeTabDesfazimento(), 1u);
  ASSERT_EQ(QuantidadeTabTimeout(), 1);
  relogio_.Advance(86400);
  EXPECT_EQ(PassoDesfazimento(m_.ctx), 0);
  EXPECT_EQ(QuantidadeTabTimeout(), 1);  // nothing more sent
  EXPECT_EQ(QuantidadeTabDesfazimento(), 1u);
}

TEST_F(DesfazTeste, AReversalOfAnUnknownCompanyOrWithoutAnNiiIsNotSentAndStaysScheduled) {
  redecard_teste::Canais canais;
  const RegLogRedecard r = Registro(48, ESTADO_APROVADA);
  const ComplementoLogRedecard c = Complemento();
  m_.ctx->empresas[0].tabelas.acquirers.quantidade = 0;
  ASSERT_EQ(GravaDesfazimento(m_.ctx, "", kEmpresaDesfaz, Hoje().c_str(), &r, &c), 0);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Nao tem Nii Desfazimento"), 1);
  EXPECT_EQ(QuantidadeTabTimeout(), 0);
  EXPECT_EQ(QuantidadeTabDesfazimento(), 1u);
  m_.ctx->numEmpresas = 0;
  relogio_.Advance(601);
  EXPECT_EQ(PassoDesfazimento(m_.ctx), 0);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Erro monta 0420 - empresa inexist"), 1);
}

TEST_F(DesfazTeste, AReversalOfACompanyNotInTheTableLoadsItWithoutItsOpeningAndGoesOut) {
  // The company's .cnf and signed parameter file, its acquirer entry holding the reversal NII.
  std::string cnf(TAM_REG_CONF_EMPRESA, '0');
  QD_PutUInt16Le(&cnf[0], 272);
  cnf[16] = 45;
  cnf[17] = 0;
  cnf.replace(100 + 16 * 5, 15, redecard_teste::kEstabDesfaz);
  m_.raiz.Grava(std::string("config/") + redecard_teste::kEmpresaDesfaz + ".cnf", cnf);
  redecard_teste::Parametros p = redecard_teste::Parametros::Completo();
  p.SemTabela("NumeroAcquirer", "Acquirer_");
  std::string acquirer = redecard_teste::Preenche("ACQ01", 148, ' ');
  acquirer.replace(98, 6, "000420");
  p.Tabela("NumeroAcquirer", "Acquirer_%02d", {acquirer});
  p.Grava(m_.raiz, std::string("config/redecard/") + redecard_teste::kEmpresaDesfaz + "/redecard0601.ini");
  m_.ctx->numEmpresas = 0;
  m_.ctx->empresaAtual = nullptr;

  const RegLogRedecard r = Registro(48, ESTADO_APROVADA);
  const ComplementoLogRedecard c = Complemento();
  fake_tilbex::RespostasGerente(5, 2, [&] {
    ASSERT_EQ(GravaDesfazimento(m_.ctx, "", kEmpresaDesfaz, Hoje().c_str(), &r, &c), 0);
  });
  FinalizaComunicacaoPdv();
  ASSERT_EQ(m_.ctx->numEmpresas, 1);
  EXPECT_EQ(m_.ctx->empresas[0].estado, EMPRESA_A_ABRIR);
  std::string nii;
  EXPECT_EQ(Enviada(&nii).mti, "0420");  // the reversal, and no 0800 before it
  EXPECT_EQ(QuantidadeTabTimeout(), 1);
  LiberaTodasEmpresas(m_.ctx);
}

// A reversal whose transaction keeps no chip result of its own carries the company's first one
// waiting for the host; its time-out entry keeps the key and the entry is then sent.
TEST_F(DesfazTeste, AReversalWithoutItsOwnChipResultCarriesTheWaitingOne) {
  InicializaArqControle("005", TAM_REG_CONTROLE, 5);
  EmpresaRedecard &e = m_.ctx->empresas[0];
  RegLogRedecard outro = Registro(48, ESTADO_FINALIZADA);
  GravaCampoRegLog(&outro, RLR_NSU, 6, "000555");
  ComplementoLogRedecard outroComp = Complemento();
  GravaCampoComplemento(&outroComp, CLR_DATA_INSERCAO, 4, Hoje().c_str());
  char contexto[TAM_CONTEXTO_EMV];
  ASSERT_EQ(InsereRegResultEmv(&outro, &outroComp, 4, "9F27", 4, "9F5B", contexto), 1);
  IncluiTabelaEnvioEmvFinish(&e, Hoje().c_str(), "000555", RegistroEmvComplemento(&outroComp));
  char chave[TAM_CHAVE_ENVIO_EMV];
  memcpy(chave, &e.tabEnvioEmv[0], sizeof chave);

  const RegLogRedecard r = Registro(48, ESTADO_APROVADA);
  ComplementoLogRedecard c = Complemento();
  ASSERT_EQ(RegistroEmvComplemento(&c), 0u);
  ASSERT_EQ(GravaDesfazimento(m_.ctx, "", kEmpresaDesfaz, Hoje().c_str(), &r, &c), 0);
  const isoteste::Mensagem m = Enviada();
  EXPECT_EQ(m.mti, "0420");
  char tamanho[4];
  snprintf(tamanho, sizeof tamanho, "%03u", static_cast<unsigned>(TAM_CONTEXTO_EMV + 4));
  const std::string esperado = "010" + std::string(tamanho) + std::string(contexto, TAM_CONTEXTO_EMV) + "9F27";
  EXPECT_NE(m.campos.at(47).find(esperado), std::string::npos) << m.campos.at(47);
  ASSERT_EQ(QuantidadeTabTimeout(), 1u);
  EXPECT_EQ(std::string(EntradaTimeout(0)->chaveEnvioEmv, sizeof chave), std::string(chave, sizeof chave));
  EXPECT_EQ(e.tabEnvioEmv[0].estado, ENVIO_EMV_ENVIADO);
  LiberaTabEnvioEmv(&e);
  FechaTodosArqControle();
}

// ---- What each layout reverses and under which MTI -----------------------------------------------

class DesfazLayout : public DesfazTeste, public ::testing::WithParamInterface<const LayoutRedecard *> {
 protected:
  void SetUp() override {
    DesfazTeste::SetUp();
    m_.ctx->layout = GetParam();
    Empresa();  // its acquirer entry as wide as the layout's
  }
  bool L0503() const { return GetParam() == &LAYOUT_L0503; }
};

// The 3-byte NII header as its 6 hexadecimal digits.
std::string NiiTexto(const std::string &nii) {
  std::string t;
  char h[3];
  for (unsigned char b : nii) {
    snprintf(h, sizeof h, "%02X", b);
    t += h;
  }
  return t;
}

// The MTI named as reversed and the NII the 0420 goes out with. The fixture's acquirer entry has
// the layout's width (L0503's 143 bytes end before offset 140) and holds the requests' NII
// "000123" at 80, the reversals' "000420" at 98 and, in L0601's, "000640" at 140.
TEST_P(DesfazLayout, TheReversedMtiFollowsTheCodeAndForACashBillPaymentTheLayout) {
  ASSERT_EQ(acquirer_.size(), L0503() ? TAM_REG_ACQUIRER_L0503 : TAM_REG_ACQUIRER);
  struct Caso {
    uint8_t codigo;
    char meio;            // byte 209: the bill payment's means
    const char *l0601;    // the reversed MTI; "" nothing reversed
    const char *l0503;
    const char *niiL0601;  // the 0420's NII
    const char *niiL0503;
  } casos[] = {
      {64, '1', "0200", "9200", "000640", "000123"},  // a bill paid in cash
      {64, '2', "0200", "0200", "000640", "000123"},  // a bill paid by card
      {72, '\0', "0400", "0200", "000640", "000123"},
      {65, '\0', "0200", "0400", "000640", "000123"},  // L0503's cancellation of a bill paid by card
      {76, '\0', "", "0200", "", "000123"},
      {35, '\0', "0400", "0400", "000420", "000420"},
      {16, '\0', "0100", "0100", "000420", "000420"},
      {109, '\0', "9080", "9080", "000420", "000420"},
      {48, '1', "0200", "0200", "000420", "000420"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(testing::Message() << int(c.codigo) << " means " << c.meio);
    InicializaTabDesfazimento();
    RegLogRedecard r = Registro(c.codigo, ESTADO_APROVADA);
    r.bytes[RLR_MEIO_PAGAMENTO] = static_cast<uint8_t>(c.meio);
    const ComplementoLogRedecard comp = Complemento();
    const std::string esperado = L0503() ? c.l0503 : c.l0601;
    const size_t antes = Registros().size();
    ASSERT_EQ(GravaDesfazimento(m_.ctx, "", kEmpresaDesfaz, Hoje().c_str(), &r, &comp), 0);
    const std::vector<RegLogRedecard> regs = Registros();
    if (esperado.empty()) {
      EXPECT_EQ(regs.size(), antes);
      EXPECT_EQ(QuantidadeTabTimeout(), 0);
      continue;
    }
    ASSERT_EQ(regs.size(), antes + 1);
    EXPECT_EQ(regs.back().bytes[RLR_CODIGO_DESFEITO], c.codigo);
    EXPECT_EQ(std::string(CampoRegLog(&regs.back(), RLR_MTI_DESFEITO), 4), esperado);
    std::string nii;
    const isoteste::Mensagem m = Enviada(&nii);
    ASSERT_EQ(m.mti, "0420");
    EXPECT_EQ(NiiTexto(nii), L0503() ? c.niiL0503 : c.niiL0601);
    EXPECT_EQ(m.campos.at(90).substr(0, 4), esperado);
    // Codes 64-79 are final at once and never retried.
    const bool final = c.codigo >= 64 && c.codigo <= 79;
    EXPECT_EQ(regs.back().bytes[RLR_ESTADO], final ? ESTADO_FINALIZADA : ESTADO_PENDENTE);
    EXPECT_EQ(QuantidadeTabDesfazimento(), final ? 0u : 1u);
    EsvaziaTabTimeout();
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DesfazLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           return std::string(i.param->etiqueta);
                         });

}  // namespace
