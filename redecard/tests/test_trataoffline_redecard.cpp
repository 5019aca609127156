// The offline sender on the fake clock: which companies a pass serves, how many entries it
// takes, the retry limit, and the 0220 it builds from the stored transaction.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "aguardando_redecard.h"
#include "cancelamento_redecard.h"
#include "offline_teste.h"
#include "passagem_offline_redecard.h"
#include "timeout_host_redecard.h"

using namespace redecard;
using redecard_teste::kEmpresaDesfaz;

namespace {

// Runs passes over a real queue and log on the fake clock. A test stores entries with Armazenada,
// runs Passagem, then checks the frame sent, the state read back from the log and the time-out
// table. Between passes it moves the clock 901 seconds, as a company served less than that ago is
// skipped and the pass returns 0.
class Sender : public redecard_teste::OfflineTeste {
 protected:
  // A stored transaction (log record and queue entry, free to send); its NSU.
  std::string Armazenada(uint8_t estado = ESTADO_OFFLINE_A_ENVIAR, uint8_t codigo = CODIGO_OFFLINE,
                         const char *processamento = "003000", const char *parcelas = "01",
                         const std::string &referencia = "", const std::string &identificacao = "",
                         const std::string &tag025 = "") {
    RegLogRedecard r = Registro(codigo, estado);
    // Left unwritten when the text is empty, so that a record without a reference can be told from
    // one with it: bit 127 depends on this field.
    if (!referencia.empty())
      GravaCampoRegLog(&r, RLR_NSU_DESFEITO, referencia.size(), referencia.c_str());
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, processamento);
    GravaCampoRegLog(&r, RLR_PARCELAS, 2, parcelas);
    GravaCampoRegLog(&r, RLR_VALIDADE, 4, "3012");
    ComplementoLogRedecard c = Complemento();
    c.bytes[CLR_CODIGO_REFERENCIADO] = CODIGO_OFFLINE;
    c.bytes[CLR_CODIGO_OFFLINE] = 48;
    GravaCampoComplemento(&c, CLR_BIT124, 20, "SERIAL-PINPAD-000001");
    const std::string nsu = Insere(r, c);
    // The NSU is known only once Insere has put the record in the log, so the queue entry is made
    // second, from the record as the log gives it back.
    Armazena(nsu, Le(nsu), "9F34031E0300", identificacao, tag025);
    // Frees the entry just stored; a held entry would not be taken by the next pass.
    RetiraTrnOffLine(Fila(), kEmpresaDesfaz, nsu.c_str(), 0);
    return nsu;
  }
  // Runs one pass with the transaction lock held until return. The result counts the transactions
  // sent, not the entries taken: ten taken with one awaiting its answer gives 9.
  int Passagem() {
    TravaTransacao trava(&processo_);
    return PassagemOffLine(m_.ctx);
  }
  // Overwrites two characters of the terminal record in place. The text must be exactly two
  // characters long, or every later position of the record would shift.
  void Terminal(size_t posicao, const char *digitos) { terminal_.replace(posicao, 2, digitos); }
  // Puts a sent transaction back to be sent, as after a failed attempt, under today's date; the
  // tests use it without waiting for a time-out.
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
  // A second entry is needed: the first now awaits its answer, so without this one the passes
  // below would return 0 whatever the clock said.
  Armazenada();
  // 1 + 899 makes exactly 900 seconds since the last pass, which is not yet over the limit.
  relogio_.Advance(900 - 1);  // the send's pause counted one second
  EXPECT_EQ(Passagem(), 0);
  // The pass that served nobody did not restart the wait: one more second makes 901 and the
  // company is served.
  relogio_.Advance(1);
  EXPECT_EQ(Passagem(), 1);
}

TEST_F(Sender, WithRetryLimit02TheThirdTakingDeletesTheEntryUnsent) {
  Terminal(154, "02");
  const std::string nsu = Armazenada();
  // Both sends allowed by the limit are used up here. Each round returns the entry to its sendable
  // state and makes the company due again, so only the count of attempts can stop the third.
  for (int envio = 1; envio <= 2; ++envio) {
    ASSERT_EQ(Passagem(), 1) << envio;
    EXPECT_EQ(Enviada().mti, "0220");
    RetryDe(nsu);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_OFFLINE_A_ENVIAR);
    relogio_.Advance(901);
  }
  // The third taking sends nothing, and the entry goes from both the disk and the count kept in
  // memory.
  EXPECT_EQ(Passagem(), 0);
  EXPECT_FALSE(basico_test::Exists(Arquivo(nsu)));
  EXPECT_EQ(Fila()->numArquivos, 0);
}

TEST_F(Sender, ElevenFreeEntriesTakeTwoPassesAndOneAwaitingItsAnswerIsSkipped) {
  // Stored before the others so that it falls among the ten entries the first pass takes and uses
  // up one of its places.
  const std::string aguardando = Armazenada(ESTADO_OFFLINE_ENVIADA);
  for (int i = 0; i < 11; ++i) Armazenada();
  EXPECT_EQ(Passagem(), 9);  // ten taken, the one awaiting its answer among them
  relogio_.Advance(901);
  EXPECT_EQ(Passagem(), 2);
  // 9 + 2 sends leave one time-out entry each; the skipped transaction adds none.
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
    std::string referencia;  // the record's reference text: bit 127 when there is one
  } casos[] = {
      {CODIGO_OFFLINE, "003000", "01", "00", "CO0457", false, ""},
      {CODIGO_OFFLINE, "003000", "03", "00", "CO0457", true, "123456789"},
      {CODIGO_OFFLINE, "002000", "01", "00", "DO0458", false, ""},
      {CODIGO_ADVICE, "003000", "01", "99", "NE", false, "000777"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.processamento + std::string(" ") + c.parcelas + " " + std::to_string(c.codigo));
    const std::string nsu =
        Armazenada(ESTADO_OFFLINE_A_ENVIAR, c.codigo, c.processamento, c.parcelas, c.referencia);
    // The work areas hold another request's record meanwhile: the 0220 is the stored one's.
    GravaCampoRegLog(&m_.ctx->areas.regLog, RLR_NSU_DESFEITO, 6, "999999");
    ASSERT_EQ(Passagem(), 1);
    const isoteste::Mensagem m = Enviada();
    EXPECT_EQ(m.mti, "0220");
    EXPECT_EQ(m.campos.at(11), nsu);
    EXPECT_EQ(m.campos.at(38), nsu);
    EXPECT_EQ(m.campos.at(39), c.bit39);
    // Only the start of bit 48 is compared, over the length of the expected text, since the case
    // gives just its form.
    EXPECT_EQ(m.campos.at(48).substr(0, strlen(c.bit48)), c.bit48);
    // Bit 67 goes out only for the sale in three instalments; a single instalment, \"01\", leaves
    // it out.
    EXPECT_EQ(m.campos.count(67), c.bit67 ? 1u : 0u);
    if (c.bit67) {
      EXPECT_EQ(m.campos.at(67), "03");
    }
    // In the cases without a reference, a builder reading the work area instead of the stored
    // record would show up here as a bit 127 of 999999.
    EXPECT_EQ(m.campos.count(127), c.referencia.empty() ? 0u : 1u);
    if (!c.referencia.empty()) {
      EXPECT_EQ(m.campos.at(127), c.referencia);
    }
    EXPECT_EQ(m.campos.at(35), "4761739001010010=30122011234500000000");
    EXPECT_EQ(m.campos.at(55), "9F34031E0300");
    EXPECT_EQ(m.campos.at(124), "SERIAL-PINPAD-000001");
    // No verification flag stored: '4', then the chip's CVM results.
    EXPECT_NE(m.campos.at(47).find("0040074" "1E0300"), std::string::npos) << m.campos.at(47);
    // Makes the company due for the next case; otherwise its pass would return 0.
    relogio_.Advance(901);
  }
}

// L0503 resends a stored transaction on its own 0220 row with the fields of L0601's, built by the
// same offline builders: an advice of three instalments with a reference goes out with the
// same fields and values but for its bit 48, which takes its processing code's form, not the
// advice form. Bit 7 is the time of the send, bits 11 and 38 each record's NSU.
TEST_F(Sender, TheL0503ResendCarriesTheFieldsOfL0601sButTheAdviceFormOfBit48) {
  std::map<int, std::string> campos[2];
  const LayoutRedecard *layouts[2] = {&LAYOUT_L0601, &LAYOUT_L0503};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(layouts[i]->etiqueta);
    // Set before the transaction is stored, so that storing and sending both run under the same
    // layout.
    m_.ctx->layout = layouts[i];
    const std::string nsu = Armazenada(ESTADO_OFFLINE_A_ENVIAR, CODIGO_ADVICE, "003000", "03", "000777");
    ASSERT_EQ(Passagem(), 1);
    const isoteste::Mensagem m = Enviada();
    EXPECT_EQ(m.mti, "0220");
    campos[i] = m.campos;
    EXPECT_EQ(campos[i][11], nsu);
    EXPECT_EQ(campos[i][38], nsu);
    EXPECT_EQ(campos[i][7].size(), 10u);
    // These three differ between any two sends, so they are checked on their own above and taken
    // out before the two maps are compared.
    for (int bit : {7, 11, 38}) campos[i].erase(bit);
    relogio_.Advance(901);
  }
  EXPECT_EQ(campos[0][48].substr(0, 2), "NE");
  EXPECT_EQ(campos[1][48].substr(0, 6), "CO0457");
  EXPECT_EQ(campos[1][48].size(), 26u);
  campos[0].erase(48);
  campos[1].erase(48);
  // Equal maps would also result if both layouts dropped the same bit, so each expected bit is
  // first required to be present.
  for (int bit : {3, 4, 14, 22, 32, 35, 39, 41, 42, 47, 49, 55, 60, 61, 67, 123, 124, 127})
    EXPECT_EQ(campos[1].count(bit), 1u) << bit;
  EXPECT_EQ(campos[1], campos[0]);
}

// The identification the request brought (kept in the stored record) goes in 026 and 027 when
// the terminal record asks for it.
TEST_F(Sender, The0220SendsTheStoredIdentificationWhenTheTerminalAsksForIt) {
  // Holds positions 1129 to 1245 of the stored record, 117 bytes, with zero bytes wherever no
  // value is placed.
  std::string id(1246 - 1129, '\0');
  // Takes a position of the whole record and turns it into an offset here: 1144 becomes 15. The
  // last value, 32 characters at 1214, ends exactly at the end of the 117 bytes.
  auto poe = [&](size_t posicao, const std::string &v) { id.replace(posicao - 1129, v.size(), v); };
  poe(1129, "6.1.3.24");
  poe(1144, "CLIENTE 2.0");
  poe(1159, "FABRICANTE-PINPAD-01");
  poe(1179, "MODELO-XYZ");
  poe(1198, "1.08");
  poe(1214, std::string(32, 'D'));
  // Four fields of 15 characters give the length 060: the first stored value twice, the second
  // once, and one blank.
  const std::string t026 = "026060" "6.1.3.24       6.1.3.24       CLIENTE 2.0    " + std::string(15, ' ');
  // 20 + 19 + 16 + 32 characters give the length 087. The stored 1.08 goes out without its point,
  // as 108.
  const std::string t027 =
      "027087" "FABRICANTE-PINPAD-01" "MODELO-XYZ         " "108             " + std::string(32, 'D');
  for (const char marca : {'1', '0'}) {
    SCOPED_TRACE(marca);
    terminal_[71] = marca;
    Armazenada(ESTADO_OFFLINE_A_ENVIAR, CODIGO_OFFLINE, "003000", "01", "", id);
    ASSERT_EQ(Passagem(), 1);
    const std::string b47 = Enviada().campos.at(47);
    // Comparing the search result with the flag covers both rounds: the two sub-elements must be
    // there, one after the other, for '1' and missing for '0'.
    EXPECT_EQ(b47.find(t026 + t027) != std::string::npos, marca == '1') << b47;
    EXPECT_EQ(b47.find("026060") != std::string::npos, marca == '1') << b47;
    relogio_.Advance(901);
  }
}

// A stored voucher's 025 goes out as the request's builder sends it: the chip text as bytes.
TEST_F(Sender, The0220OfAVoucherSendsTheStoredChipTextAsBytes) {
  struct Caso {
    const char *processamento, *texto, *esperado;
  } casos[] = {
      {"183000", "414243", "025003ABC"},
      {"183000", "41424", nullptr},  // odd: nothing
      {"003000", "414243", nullptr},  // not a voucher
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(std::string(c.processamento) + " " + c.texto);
    Armazenada(ESTADO_OFFLINE_A_ENVIAR, CODIGO_OFFLINE, c.processamento, "01", "", "", c.texto);
    ASSERT_EQ(Passagem(), 1);
    const std::string b47 = Enviada().campos.at(47);
    // A null expected text marks the cases that must send no 025 at all. In the first case the six
    // hexadecimal digits 414243 become the three bytes ABC, hence the length 003.
    if (c.esperado != nullptr) {
      EXPECT_NE(b47.find(c.esperado), std::string::npos) << b47;
    } else {
      EXPECT_EQ(b47.find("025"), std::string::npos) << b47;
    }
    relogio_.Advance(901);
  }
}

TEST_F(Sender, AfterARestartAStoredTransactionGoesOutOnTheFirstPassAndOneAwaitingItsAnswerWaits) {
  const std::string armazenada = Armazenada();
  const std::string enviada = Armazenada(ESTADO_OFFLINE_ENVIADA);
  // The restart: the queue read again from its files, every node held.
  DestroiFilaTrnOffLine(Fila());
  // The old queue is gone, so the company must be given the new one before anything asks for it
  // again.
  m_.ctx->empresas[0].filaOffline = CriaFilaTrnOffLine(kEmpresaDesfaz);
  ASSERT_EQ(Fila()->numNos, 2);
  // Both nodes come back held and differ in the state of their records: the one still to be sent
  // goes out, the one already sent is left for its answer.
  EXPECT_EQ(Passagem(), 1);
  EXPECT_EQ(Le(armazenada).bytes[RLR_ESTADO], ESTADO_OFFLINE_ENVIADA);
  EXPECT_EQ(Enviada().campos.at(11), armazenada);
  relogio_.Advance(901);
  EXPECT_EQ(Passagem(), 0);
  EXPECT_EQ(Le(enviada).bytes[RLR_ESTADO], ESTADO_OFFLINE_ENVIADA);
}

TEST_F(Sender, AnEntryWithoutItsLogRecordIsKeptHeldForTheOperator) {
  redecard_teste::Canais canais;
  RegLogRedecard r = Registro(CODIGO_OFFLINE, ESTADO_OFFLINE_A_ENVIAR);
  // Only the queue entry is made, with no Insere before it, so the log has nothing under this NSU.
  Armazena("999998", r);
  RetiraTrnOffLine(Fila(), kEmpresaDesfaz, "999998", 0);
  EXPECT_EQ(Passagem(), 0);
  EXPECT_TRUE(basico_test::Exists(Arquivo("999998")));
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "off-line nao encontrada na log E:00000001 N:999998"), 1);
  relogio_.Advance(901);
  EXPECT_EQ(Passagem(), 0);
  // The count stays at one although the company was due again; a second taking would have written
  // the line twice.
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "off-line nao encontrada na log E:00000001 N:999998"), 1)
      << "the held entry is not taken again";
}

TEST_F(Sender, ACancellationOfAStoredTransactionSendsItFirstThenWaitsForItsAnswer) {
  // A decidido of 1 means the cancellation is settled here, with the text and code for the PDV; 0
  // lets it go on, with both left empty. Code F0 also holds the PDV until the answer comes. Only a
  // transaction not yet sent is sent now; one already sent is not sent twice.
  struct Caso {
    uint8_t estado;
    int decidido;
    const char *texto, *codigo;
    bool envia;
  } casos[] = {
      {ESTADO_OFFLINE_A_ENVIAR, 1, "Aguarde...", "F0", true},
      {ESTADO_OFFLINE_ENVIADA, 1, "Aguarde...", "F0", false},
      {ESTADO_OFFLINE_ARMAZENADA, 1, "Cancelamento invalido", "S2", false},
      {0x87, 1, "Cancelamento invalido", "S2", false},
      {ESTADO_APROVADA, 0, "", "", false},
  };
  m_.ctx->empresaAtual = &m_.ctx->empresas[0];
  for (const Caso &c : casos) {
    SCOPED_TRACE(int(c.estado));
    const std::string nsu = Armazenada(c.estado);
    RegLogRedecard r{};
    ComplementoLogRedecard comp{};
    ASSERT_EQ(LeLog(kEmpresaDesfaz, &r, &comp, nsu.c_str(), Hoje().c_str()), 0);
    m_.Requisicao(redecard_teste::RequisicaoPdv(35, kEmpresaDesfaz, "TERM0009"));
    char texto[41] = "", codigo[3] = "";
    EXPECT_EQ(TrataEstadoCancelamento(m_.ctx, &r, &comp, texto, codigo), c.decidido);
    EXPECT_STREQ(texto, c.texto);
    EXPECT_STREQ(codigo, c.codigo);
    EXPECT_EQ(QuantidadePdvAguardandoTrn(), strcmp(c.codigo, "F0") == 0 ? 1u : 0u);
    EXPECT_EQ(QuantidadeTabTimeout(), c.envia ? 1 : 0);
    if (c.envia) {
      EXPECT_EQ(Enviada().mti, "0220");
      EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_OFFLINE_ENVIADA);
    }
    // Both tables are emptied so that the next case counts its own entries from zero.
    EsvaziaTabTimeout();
    EsvaziaPdvsAguardando();
  }
}

TEST_F(Sender, WithTheHoldTableFullACancellationIsToldToTryAgain) {
  // Already sent, so the calls below send nothing and only add held PDVs.
  const std::string nsu = Armazenada(ESTADO_OFFLINE_ENVIADA);
  RegLogRedecard r = Le(nsu);
  ComplementoLogRedecard comp{};
  char texto[41], codigo[3];
  for (int i = 0; i < 200; ++i) {
    char terminal[9];
    snprintf(terminal, sizeof terminal, "T%07d", i);
    m_.Requisicao(redecard_teste::RequisicaoPdv(35, kEmpresaDesfaz, terminal));
    ASSERT_EQ(TrataEstadoCancelamento(m_.ctx, &r, &comp, texto, codigo), 1);
    // Requests 0 to 198 fill the 199 places, and the 200th, with i at 199, is refused without
    // being held.
    EXPECT_STREQ(codigo, i < 199 ? "F0" : "S4") << i;
  }
  EXPECT_STREQ(texto, "Tente novamente");
  EXPECT_EQ(QuantidadePdvAguardandoTrn(), 199u);
}

TEST_F(Sender, AnExpiredSendIsMadeDueAgainWithoutReversalAndAnOfflineOneAnswersItsHeldRequest) {
  for (uint8_t codigo : {CODIGO_ADVICE, CODIGO_OFFLINE}) {
    SCOPED_TRACE(int(codigo));
    const std::string nsu = Armazenada(ESTADO_OFFLINE_A_ENVIAR, codigo);
    ASSERT_EQ(Passagem(), 1);
    Enviada();
    ASSERT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_OFFLINE_ENVIADA);
    m_.Requisicao(redecard_teste::RequisicaoPdv(35, kEmpresaDesfaz, "TERM0001"));
    ASSERT_EQ(InserePdvAguardandoTrn(m_.ctx, kEmpresaDesfaz, "TERM0001"), 1);
    relogio_.Advance(TIMEOUT_ENVIO_OFFLINE + 1);
    // The number of replies to wait for follows the kind: one for the off-line sale, none for the
    // advice, whose PDV stays held.
    const std::vector<std::string> r = fake_tilbex::RespostasGerente(5, codigo == CODIGO_OFFLINE ? 1 : 0, [&] {
      TrataTimeoutHost(m_.ctx);
    });
    FinalizaComunicacaoPdv();
    EXPECT_EQ(QuantidadeTabTimeout(), 0);
    EXPECT_EQ(QuantidadeTabDesfazimento(), 0u);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_OFFLINE_A_ENVIAR);
    if (codigo == CODIGO_OFFLINE) {
      ASSERT_EQ(r.size(), 1u);
      // The cast matters where char is signed: the byte 255 would otherwise read as -1.
      EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 255);
      EXPECT_NE(r[0].find("Servico Indisp."), std::string::npos);
      EXPECT_EQ(QuantidadePdvAguardandoTrn(), 0u);
    } else {
      EXPECT_TRUE(r.empty());
      EXPECT_EQ(QuantidadePdvAguardandoTrn(), 1u);
    }
    // The advice round runs first and leaves its PDV held; the off-line round expects to find none
    // left after its own reply.
    EsvaziaPdvsAguardando();
    relogio_.Advance(901);
    EXPECT_EQ(Passagem(), 1) << "the node is free again";
    Enviada();
    // The resend just made has its own time-out entry, which would break the next round's check
    // for an empty table.
    EsvaziaTabTimeout();
    relogio_.Advance(901);
  }
}

// The 0220 of each layout from a stored record that carries the L0601 tail (contactless tag,
// bill-payment flag and document): L0503 sends none of it and builds no advice form of bit 48.
class SenderLayout : public Sender, public ::testing::WithParamInterface<const LayoutRedecard *> {
 protected:
  // The layout is set after the base set-up, so the test's parameter is the last value written.
  void SetUp() override {
    Sender::SetUp();
    m_.ctx->layout = GetParam();
  }
  std::string ArmazenadaComCauda(uint8_t codigo) {
    RegLogRedecard r = Registro(codigo, ESTADO_OFFLINE_A_ENVIAR);
    ComplementoLogRedecard c = Complemento();
    c.bytes[CLR_CODIGO_REFERENCIADO] = CODIGO_OFFLINE;
    c.bytes[CLR_CODIGO_OFFLINE] = 48;
    const std::string nsu = Insere(r, c);
    // The record is built by hand at its full size. Each text replaces as many characters as it
    // has, 37 for the track for instance, so the size and the later offsets hold.
    std::string registro(TAM_REG_TRN_OFFLINE, '\0');
    registro.replace(REG_OFF_TRILHA, 37, "4761739001010010=30122011234500000000");
    registro.replace(REG_OFF_TAG053, 8, "20700000");
    // A binary 1, not the digit; it goes out as the two characters 01 of sub-element 031.
    registro[REG_OFF_FLAG_TAG031] = 1;
    registro.replace(REG_OFF_TAG032, 20, "12345678901234567890");
    const RegLogRedecard lido = Le(nsu);
    // Checked with EXPECT because gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    EXPECT_EQ(InsereTrnOffLine(Fila(), kEmpresaDesfaz, nsu.c_str(), registro.data(), TAM_REG_TRN_OFFLINE, &lido), 0);
    RetiraTrnOffLine(Fila(), kEmpresaDesfaz, nsu.c_str(), 0);
    return nsu;
  }
};

TEST_P(SenderLayout, The0220SendsTheStoredTailAndTheAdviceFormOnlyInL0601) {
  // Layouts are told apart by address, as the parameter points at one of the two layout objects.
  const bool l0503 = GetParam() == &LAYOUT_L0503;
  struct Caso {
    uint8_t codigo;
    const char *bit39, *bit48L0601, *bit48L0503;
  } casos[] = {
      {CODIGO_ADVICE, "99", "NE", "CO0457"},
      {CODIGO_OFFLINE, "00", "CO0457", "CO0457"},
  };
  // Sub-elements 031 and 032 are expected side by side, each as tag, three-digit length and data;
  // 053 is searched for separately because its place is not fixed here.
  const std::string cauda = "031002" "01" "032020" "12345678901234567890", tag053 = "053008" "20700000";
  for (const Caso &c : casos) {
    SCOPED_TRACE(int(c.codigo));
    const std::string nsu = ArmazenadaComCauda(c.codigo);
    ASSERT_EQ(Passagem(), 1);
    const isoteste::Mensagem m = Enviada();
    EXPECT_EQ(m.mti, "0220");
    EXPECT_EQ(m.campos.at(11), nsu);
    EXPECT_EQ(m.campos.at(39), c.bit39);
    const char *bit48 = l0503 ? c.bit48L0503 : c.bit48L0601;
    EXPECT_EQ(m.campos.at(48).substr(0, strlen(bit48)), bit48);
    const std::string &b47 = m.campos.at(47);
    EXPECT_EQ(b47.find(cauda) != std::string::npos, !l0503) << b47;
    EXPECT_EQ(b47.find(tag053) != std::string::npos, !l0503) << b47;
    EXPECT_EQ(b47.find("03100201") != std::string::npos, !l0503) << b47;
    relogio_.Advance(901);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SenderLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           // The label becomes part of the test's name, so gtest needs it to be
                           // unique and made of letters, digits or underscores.
                           return std::string(i.param->etiqueta);
                         });

}  // namespace
