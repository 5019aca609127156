// The PDV's confirmations, non-confirmations and pending-transaction messages: the record's
// final state, the host confirmation or reversal they cause, the stored offline copies they
// settle, and no reply to the PDV.
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "confirmacao_redecard.h"
#include "inicio_log_redecard.h"
#include "libcomdrivers.h"
#include "lote_envio_redecard.h"
#include "nbibllog_interno.h"
#include "offline_teste.h"
#include "plat_fault.h"
#include "qd_file.h"
#include "sincronizacoes_log_teste.h"
#include "trata_msg_host_redecard.h"

using namespace redecard;
using redecard_teste::kEmpresaDesfaz;

namespace {

class Confirma : public redecard_teste::OfflineTeste {};

TEST_F(Confirma, EachMessageMovesTheRecordAndSendsItsConfirmationOrReversal) {
  struct Caso {
    uint8_t tipo, estado;
    const char *resposta;
    uint8_t estadoFinal;
    const char *mti;  // what goes to the host; "" nothing
  } casos[] = {
      {128, ESTADO_APROVADA, "00", ESTADO_FINALIZADA, "0202"},
      {130, ESTADO_APROVADA, "00", ESTADO_FINALIZADA, "0202"},
      {128, ESTADO_FINALIZADA, "00", ESTADO_FINALIZADA, ""},
      {129, ESTADO_APROVADA, "00", ESTADO_DESFEITA, "0420"},
      {131, ESTADO_APROVADA, "05", ESTADO_FINALIZADA, ""},
      {134, ESTADO_APROVADA, "00", ESTADO_PENDENTE_CONFIRMADA, "0202"},
      {135, ESTADO_APROVADA, "05", ESTADO_PENDENTE_NAO_CONFIRMADA, "0420"},
      {135, ESTADO_FINALIZADA, "00", ESTADO_FINALIZADA, ""},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(testing::Message() << int(c.tipo) << " on state " << int(c.estado) << " " << c.resposta);
    RegLogRedecard r = Registro(48, c.estado);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, c.resposta);
    const std::string nsu = Insere(r, Complemento());
    const uint32_t reversoes = QuantidadeTabDesfazimento();
    Trata(c.tipo, nsu);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], c.estadoFinal);
    EXPECT_EQ(QuantidadeTabDesfazimento() - reversoes, strcmp(c.mti, "0420") == 0 ? 1u : 0u);
    if (c.mti[0] != '\0') {
      const Frame f = Proximo();
      EXPECT_EQ(f.mti, c.mti);
      if (strcmp(c.mti, "0202") == 0) {
        EXPECT_EQ(f.tipo, 1);
        EXPECT_EQ(f.id, "00" + nsu);
      }
    }
    Marco();
    EXPECT_EQ(Proximo().mti, "0202") << "something else was sent before";
    EsvaziaTabTimeout();
  }
}

TEST_F(Confirma, APartialApprovalOfAPdvListingTratItem1IsConfirmedAsApproved) {
  for (uint8_t trat : {1, 0}) {
    RegLogRedecard r = Registro(48, ESTADO_APROVADA);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "87");
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, "009000");
    r.bytes[RLR_TRAT_ITEM1] = trat;
    const std::string nsu = Insere(r, Complemento());
    Trata(128, nsu);
    const RegLogRedecard lido = Le(nsu);
    EXPECT_EQ(std::string(CampoRegLog(&lido, RLR_RESPOSTA), 2), trat ? "00" : "87");
    EXPECT_EQ(Proximo().mti, "0202");
  }
}

TEST_F(Confirma, AConfirmedBillRefundMovesTheRefundedRecordTo135AndLinksThem) {
  const std::string conta = Insere(Registro(50, ESTADO_FINALIZADA), Complemento());
  RegLogRedecard r = Registro(72, ESTADO_APROVADA);
  GravaCampoRegLog(&r, RLR_NSU_RELACIONADO, 6, conta.c_str());
  ComplementoLogRedecard c = Complemento();
  GravaCampoComplemento(&c, CLR_DATA_REFERENCIADA, 4, Hoje().c_str());
  const std::string estorno = Insere(r, c);
  Trata(128, estorno);
  const RegLogRedecard ref = Le(conta);
  EXPECT_EQ(ref.bytes[RLR_ESTADO], ESTADO_ESTORNO_CONTA_CONFIRMADO);
  EXPECT_EQ(std::string(CampoRegLog(&ref, RLR_NSU_RELACIONADO), 6), estorno);
  EXPECT_EQ(Le(estorno).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
}

TEST_F(Confirma, AConfirmedCancellationOfAStoredOfflineSaleDeletesItsFile) {
  const RegLogRedecard venda = Registro(48, '#');
  const std::string nsuVenda = Insere(venda, Complemento());
  Armazena(nsuVenda, venda);
  ASSERT_TRUE(basico_test::Exists(Arquivo(nsuVenda)));
  RegLogRedecard r = Registro(35, ESTADO_APROVADA);
  GravaCampoRegLog(&r, RLR_NSU_RELACIONADO, 6, nsuVenda.c_str());
  ComplementoLogRedecard c = Complemento();
  c.bytes[CLR_CODIGO_REFERENCIADO] = CODIGO_OFFLINE;
  const std::string cancelamento = Insere(r, c);
  Trata(128, cancelamento);
  EXPECT_FALSE(basico_test::Exists(Arquivo(nsuVenda)));
  EXPECT_EQ(Le(cancelamento).bytes[RLR_ESTADO], ESTADO_APROVADA);
  EXPECT_EQ(Fila()->numArquivos, 0);
}

TEST_F(Confirma, ANonConfirmedVoucherSaleWithItsBalanceIsFlaggedForA9300) {
  for (const char *processamento : {"183000", "003000"}) {
    RegLogRedecard r = Registro(48, ESTADO_APROVADA);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, processamento);
    const std::string nsu = Insere(r, Complemento());
    Trata(129, nsu, {"VLDISP:000000001000"});
    EXPECT_EQ(Le(nsu).bytes[RLR_DESFAZ_9300], strcmp(processamento, "183000") == 0 ? 1 : 0) << processamento;
    EsvaziaTabTimeout();
  }
}

TEST_F(Confirma, ANonConfirmedOfflineSaleIsDroppedWithItsFileAndNothingGoesToTheHost) {
  const RegLogRedecard venda = Registro(CODIGO_OFFLINE, ESTADO_OFFLINE_ARMAZENADA);
  const std::string nsu = Insere(venda, Complemento());
  Armazena(nsu, venda);
  Trata(129, nsu);
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_OFFLINE_NAO_CONFIRMADA);
  EXPECT_FALSE(basico_test::Exists(Arquivo(nsu)));
  EXPECT_EQ(QuantidadeTabDesfazimento(), 0u);
  Marco();
  EXPECT_EQ(Proximo().mti, "0202");
}

TEST_F(Confirma, AConfirmedOfflineApprovalGoesToTheHostAtOnceAndItsAnswerDeletesTheFile) {
  RegLogRedecard r = Registro(CODIGO_OFFLINE, ESTADO_OFFLINE_ARMAZENADA);
  GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
  ComplementoLogRedecard c = Complemento();
  c.bytes[CLR_CODIGO_REFERENCIADO] = CODIGO_OFFLINE;
  c.bytes[CLR_CODIGO_OFFLINE] = 48;
  const std::string nsu = Insere(r, c);
  Armazena(nsu, Le(nsu));
  Trata(128, nsu);
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_OFFLINE_ENVIADA);
  const isoteste::Mensagem m = Enviada();
  EXPECT_EQ(m.mti, "0220");
  EXPECT_EQ(m.campos.at(11), nsu);
  ASSERT_TRUE(basico_test::Exists(Arquivo(nsu)));

  isoteste::Mensagem resposta;
  resposta.mti = "0230";
  resposta.campos = {{11, nsu}, {12, "100000"}, {13, Hoje()}, {39, "00"}, {41, "TERM0001"},
                     {42, redecard_teste::kEstabDesfaz}};
  std::string texto, erro;
  ASSERT_TRUE(isoteste::Codifica(isoteste::FormatoRedecard(), resposta, &texto, &erro)) << erro;
  const std::string msg = std::string("\x00\x00\x50", 3) + texto;
  fake_tilbex::RespostasGerente(5, 0, [&] { trata_msg_host(m_.ctx, msg.data(), static_cast<uint32_t>(msg.size())); });
  FinalizaComunicacaoPdv();
  EXPECT_FALSE(basico_test::Exists(Arquivo(nsu)));
  EXPECT_EQ(QuantidadeTabTimeout(), 0);
}

// Only a layout that links a bill refund to the bill it refunded moves that bill on the
// refund's confirmation; a bill-payment cancellation (code 65) never moves it.
class ConfirmaLayout : public Confirma, public ::testing::WithParamInterface<const LayoutRedecard *> {
 protected:
  void SetUp() override {
    Confirma::SetUp();
    m_.ctx->layout = GetParam();
  }
};

TEST_P(ConfirmaLayout, AConfirmationMovesThePaidBillOnlyForARefundOfTheLinkingLayout) {
  const bool l0503 = GetParam() == &LAYOUT_L0503;
  struct Caso {
    uint8_t codigo, tipo;
    uint8_t l0601, l0503;  // the paid bill's state afterwards
  } casos[] = {
      {72, 128, ESTADO_ESTORNO_CONTA_CONFIRMADO, ESTADO_FINALIZADA},
      {72, 134, ESTADO_ESTORNO_CONTA_CONFIRMADO, ESTADO_FINALIZADA},
      {65, 128, ESTADO_FINALIZADA, ESTADO_FINALIZADA},
      {65, 134, ESTADO_FINALIZADA, ESTADO_FINALIZADA},
  };
  for (const Caso &k : casos) {
    SCOPED_TRACE(testing::Message() << int(k.codigo) << " by message " << int(k.tipo));
    const std::string conta = Insere(Registro(64, ESTADO_FINALIZADA), Complemento());
    RegLogRedecard r = Registro(k.codigo, ESTADO_APROVADA);
    GravaCampoRegLog(&r, RLR_NSU_RELACIONADO, 6, conta.c_str());
    ComplementoLogRedecard c = Complemento();
    GravaCampoComplemento(&c, CLR_DATA_REFERENCIADA, 4, Hoje().c_str());
    const std::string nsu = Insere(r, c);
    Trata(k.tipo, nsu);
    // The confirmation itself went out and the confirmed record took its final state.
    EXPECT_EQ(Proximo().id, "00" + nsu);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], k.tipo == 128 ? ESTADO_FINALIZADA : ESTADO_PENDENTE_CONFIRMADA);
    const RegLogRedecard paga = Le(conta);
    EXPECT_EQ(paga.bytes[RLR_ESTADO], l0503 ? k.l0503 : k.l0601);
    const bool ligada = (l0503 ? k.l0503 : k.l0601) == ESTADO_ESTORNO_CONTA_CONFIRMADO;
    EXPECT_EQ(std::string(CampoRegLog(&paga, RLR_NSU_RELACIONADO), 6), ligada ? nsu : std::string(6, '\0'));
    EsvaziaTabTimeout();
  }
}

// A confirmation of the PDV (128) or of the manager (134): the state its record waits in until
// the driver link has the frame, and the one it then reaches.
struct CasoConfirmacao {
  uint8_t tipo;
  uint8_t aEnviar;
  uint8_t final;
};
const CasoConfirmacao kConfirmacoes[] = {
    {128, ESTADO_CONFIRMADA_A_ENVIAR, ESTADO_FINALIZADA},
    {134, ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR, ESTADO_PENDENTE_CONFIRMADA}};

TEST_P(ConfirmaLayout, TheConfirmedRecordIsFinishedOnlyOnceTheLinkHasTakenTheFrame) {
  for (const CasoConfirmacao &k : kConfirmacoes) {
    SCOPED_TRACE(int{k.tipo});
    RegLogRedecard r = Registro(48, ESTADO_APROVADA);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
    const std::string nsu = Insere(r, Complemento());
    int estadoAoTomar = -1;
    {
      // The record's state when the driver link's writer takes the frame.
      canal_test::ObservaAoTomar observa([&] { return int{Le(nsu).bytes[RLR_ESTADO]}; });
      Trata(k.tipo, nsu);
      estadoAoTomar = observa.Valor();
    }
    EXPECT_EQ(estadoAoTomar, k.aEnviar);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], k.final);
    const Frame f = Proximo();
    EXPECT_EQ(f.tipo, 1);
    EXPECT_EQ(f.id, "00" + nsu);
    EXPECT_EQ(f.mti, "0202");
  }
}

// What the manager's or the PDV's message leaves waiting for the driver link to take its frame:
// the record's state meanwhile, the audit text of a frame not taken, the state the record reaches
// once one is, and that frame (type, id, MTI; `N` the record's NSU).
struct CasoEntrega {
  uint8_t codigo, tipo;
  uint8_t aEnviar;
  const char *naoEntregue;
  uint8_t final;
  const char *frame;
};
const CasoEntrega kEntregas[] = {
    {48, 128, ESTADO_CONFIRMADA_A_ENVIAR, "Confirmacao", ESTADO_FINALIZADA, "1 00N 0202"},
    {48, 134, ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR, "Confirmacao", ESTADO_PENDENTE_CONFIRMADA,
     "1 00N 0202"},
    // A bill payment: its reversal is kept finished from the start and goes once, so only its
    // frame carries it.
    {64, 135, ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR, "Desfazimento",
     ESTADO_PENDENTE_NAO_CONFIRMADA, "0 TERM0001 0420"},
};

// The driver's queue is away and no file channel stands in: the message waits for the
// hand-over of its frame in vain and its record stays in the state that says so. The process
// ends with the frame in its ring; the next start-up scan sends the confirmation, or records and
// sends the reversal, again, once, and finishes the record. Meanwhile the PDV's and the
// manager's repeated messages send nothing and change nothing.
TEST_P(ConfirmaLayout, WhatTheLinkDidNotTakeIsSentAgainByTheStartUpScan) {
  for (const CasoEntrega &k : kEntregas) {
    SCOPED_TRACE(testing::Message() << int(k.tipo) << " of code " << int(k.codigo));
    RegLogRedecard r = Registro(k.codigo, ESTADO_APROVADA);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
    const std::string nsu = Insere(r, Complemento());
    const int16_t semDriver = static_cast<int16_t>(rede_ + 100);
    ASSERT_NO_FATAL_FAILURE(canal_test::AbreLink(semDriver, nullptr));
    DefineRedeIntercom(semDriver);
    redecard_teste::Canais canais;
    Trata(k.tipo, nsu);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], k.aEnviar);
    const std::string naoEntregue = std::string(k.naoEntregue) + " nao entregue ao driver E:" +
                                    kEmpresaDesfaz + " N:" + nsu;
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, naoEntregue), 1);
    FinalizaComunicacaoModulo(semDriver);
    DefineRedeIntercom(rede_);
    const size_t registros = Registros().size();
    for (uint8_t tipo : {128, 129, 134, 135}) Trata(tipo, nsu);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], k.aEnviar);
    EXPECT_EQ(Registros().size(), registros);
    EXPECT_EQ(QuantidadeTabDesfazimento(), 0u);
    // The process ended: its time-out entries are gone.
    EsvaziaTabTimeout();

    TrataLeTodoLog();
    LiberaLeTodoLog();
    ASSERT_TRUE(morvo_test::WaitUntil([] { return LeTodoLogEmCurso() == 0; }, 10000));
    DefineAvisoRetornoCanal(nullptr);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], k.final);
    // Every frame up to a confirmation sent now: only the one sent again went out before it.
    const std::string marco = Insere(Registro(48, ESTADO_APROVADA), Complemento());
    Trata(128, marco);
    std::vector<std::string> enviados;
    for (Frame f = Proximo(); f.id != "00" + marco; f = Proximo())
      enviados.push_back(std::to_string(f.tipo) + " " + f.id + " " + f.mti);
    std::string frame = k.frame;
    if (frame.find('N') != std::string::npos) frame.replace(frame.find('N'), 1, nsu);
    EXPECT_EQ(enviados, std::vector<std::string>{frame});
    EsvaziaTabTimeout();
  }
}

// A refusal handled alone, each write committed by itself: at every sync of the log (a process
// that ended then would leave what it sees) the transaction is in its undone state only with the
// record of its reversal written, which the retry table and every start send again until the
// host answers it. A process that ends between the two writes never leaves an undone transaction
// with nothing to reverse it: neither the PDV's non-confirmation (129) nor the manager's refusal
// (135).
TEST_P(ConfirmaLayout, AnUndoneTransactionIsNeverOnDiskWithoutItsReversalsRecord) {
  struct Caso {
    uint8_t tipo;
    uint8_t desfeita;
  };
  for (const Caso caso : {Caso{129, ESTADO_DESFEITA}, Caso{135, ESTADO_PENDENTE_NAO_CONFIRMADA}}) {
    SCOPED_TRACE(static_cast<int>(caso.tipo));
    RegLogRedecard r = Registro(48, ESTADO_APROVADA);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
    const std::string nsu = Insere(r, Complemento());
    {
      redecard_teste::VigiaReversao vigia(nsu);
      Trata(caso.tipo, nsu);
      EXPECT_EQ(vigia.Vistos(caso.desfeita, false), 0) << vigia.Todas();
      EXPECT_GT(vigia.Vistos(caso.desfeita, true), 0) << vigia.Todas();
    }
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], caso.desfeita);
    EXPECT_EQ(Proximo().mti, "0420");
    EsvaziaTabTimeout();
  }
}

// A refusal handed again (the manager writes again what it has no receipt for), also after a
// handling that ended between the reversal's record and the transaction's own state, records no
// second reversal: one record names the transaction, and its frames are the first handling's
// (a bill payment's, whose reversal only its frame carries, goes once more as itself).
TEST_P(ConfirmaLayout, ARefusalHandedAgainRecordsOneReversal) {
  struct Caso {
    uint8_t tipo, codigo;
    bool interrompida;  // an earlier handling wrote the reversal and ended there
    uint8_t final;
    size_t quadros;     // reversal frames sent in all
  } casos[] = {
      {129, 48, false, ESTADO_DESFEITA, 1},
      {135, 48, false, ESTADO_PENDENTE_NAO_CONFIRMADA, 1},
      {135, 64, false, ESTADO_PENDENTE_NAO_CONFIRMADA, 1},
      {129, 48, true, ESTADO_DESFEITA, 1},
      {135, 48, true, ESTADO_PENDENTE_NAO_CONFIRMADA, 1},
      {135, 64, true, ESTADO_PENDENTE_NAO_CONFIRMADA, 2},
  };
  for (const Caso &k : casos) {
    SCOPED_TRACE(testing::Message() << int(k.tipo) << " of code " << int(k.codigo)
                                    << (k.interrompida ? " after an end" : ""));
    RegLogRedecard r = Registro(k.codigo, ESTADO_APROVADA);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
    const std::string nsu = Insere(r, Complemento());
    if (k.interrompida)
      GravaDesfazimento(m_.ctx, nsu.c_str(), kEmpresaDesfaz, Hoje().c_str(), nullptr, nullptr);
    Trata(k.tipo, nsu);
    Trata(k.tipo, nsu);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], k.final);
    EXPECT_EQ(ReversoesDe(nsu), 1);
    Marco();
    std::vector<std::string> enviados;
    for (Frame f = Proximo(); f.mti != "0202"; f = Proximo()) enviados.push_back(f.mti);
    EXPECT_EQ(enviados, std::vector<std::string>(k.quadros, "0420"));
    EsvaziaTabTimeout();
  }
}

// A refusal handed again days later: the sale of the 11th, whose reversal an earlier handling
// recorded on the 12th and ended there, is refused again on the 14th (the 13th has no log). The
// reversal found on the 12th goes on as itself: one record names the sale, one NSU reaches the
// host.
TEST_F(Confirma, ARefusalHandedAgainDaysAfterItsReversalsDayRecordsNoOther) {
  for (uint8_t tipo : {129, 135}) {
    SCOPED_TRACE(static_cast<int>(tipo));
    relogio_.Set(morvo_test::LocalEpoch(2026, 12, 11, 10));
    RegLogRedecard r = Registro(48, ESTADO_APROVADA);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
    const std::string venda = Insere(r, Complemento());
    relogio_.Set(morvo_test::LocalEpoch(2026, 12, 12, 10));
    GravaDesfazimento(m_.ctx, venda.c_str(), kEmpresaDesfaz, "1211", nullptr, nullptr);
    std::vector<std::string> nsus = {Enviada().campos.at(11)};
    // The process ended; it starts again two days later.
    InicializaTabDesfazimento();
    EsvaziaTabTimeout();
    relogio_.Set(morvo_test::LocalEpoch(2026, 12, 14, 10));
    Trata(tipo, venda, {}, "1211");
    relogio_.Advance(1);
    PassoDesfazimento(m_.ctx);
    Marco();
    for (std::string f = canal_test::LeMensagem(tx_); f.size() > INTERCOM_TAM_CABECALHO + TAMANHO_NII + 4 &&
                                                      f.substr(INTERCOM_TAM_CABECALHO + TAMANHO_NII, 4) != "0202";
         f = canal_test::LeMensagem(tx_)) {
      isoteste::Mensagem m;
      std::string erro;
      ASSERT_TRUE(isoteste::Decodifica(isoteste::FormatoRedecard(), f.substr(INTERCOM_TAM_CABECALHO + TAMANHO_NII),
                                       &m, &erro))
          << erro;
      EXPECT_EQ(m.mti, "0420");
      nsus.push_back(m.campos.count(11) ? m.campos.at(11) : "");
    }
    EXPECT_EQ(nsus, std::vector<std::string>(2, nsus[0]));
    int reversoes = 0;
    for (const char *dia : {"1211", "1212", "1213", "1214"}) reversoes += ReversoesDe(venda, dia);
    EXPECT_EQ(reversoes, 1);
    EsvaziaTabTimeout();
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConfirmaLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           return std::string(i.param->etiqueta);
                         });

// ---- The PDV's word handled in the PDV reader's batch ------------------------------------------

class ConfirmaLote : public ConfirmaLayout {
 protected:
  void TearDown() override {
    FechaLoteEnvioRedecard();
    ConcluiLoteEnvioRedecard();
    PLAT_FaultClear(PLAT_FAULT_FSYNC);
    ConfirmaLayout::TearDown();
  }
  // An approved sale of the code, its NSU.
  std::string Aprovada(uint8_t codigo) {
    RegLogRedecard r = Registro(codigo, ESTADO_APROVADA);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
    return Insere(r, Complemento());
  }
  // The messages on the record, each in a batch of its own (`lote` false) or all in one batch;
  // then what the closes left for the next commit is committed, as the main loop's pass does.
  void TrataTodas(const std::vector<uint8_t> &tipos, const std::string &nsu, bool lote) {
    for (uint8_t tipo : tipos) {
      ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
      Trata(tipo, nsu);
      if (!lote) FechaLoteEnvioRedecard();
    }
    FechaLoteEnvioRedecard();
    ConcluiLoteEnvioRedecard();
  }
  redecard_teste::EnviosHost host_;
};

// The confirmations read in one batch rewrite their records into it, send nothing before its
// commit, share that commit and the one that finishes them once the driver link has their
// frames: together they cost the log the syncs of one confirmation handled alone. A confirmed
// bill refund moves its bill in the same commit where the layout links the two.
TEST_P(ConfirmaLote, WaitingConfirmationsShareTheCommitsOfOneAndLeaveOnlyOnceOnDisk) {
  const bool l0503 = GetParam() == &LAYOUT_L0503;
  unsigned long sozinha = 0;
  {
    const std::string nsu = Aprovada(48);
    redecard_teste::SincronizacoesLog log;
    TrataTodas({128}, nsu, false);
    sozinha = log.Total();
    ASSERT_EQ(Proximo().id, "00" + nsu);
    host_.envios.clear();
  }
  ASSERT_GT(sozinha, 0u);
  const std::string conta = Insere(Registro(64, ESTADO_FINALIZADA), Complemento());
  RegLogRedecard r = Registro(72, ESTADO_APROVADA);
  GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
  GravaCampoRegLog(&r, RLR_NSU_RELACIONADO, 6, conta.c_str());
  ComplementoLogRedecard c = Complemento();
  GravaCampoComplemento(&c, CLR_DATA_REFERENCIADA, 4, Hoje().c_str());
  const std::vector<std::string> nsus = {Aprovada(48), Insere(r, c), Aprovada(48)};

  redecard_teste::SincronizacoesLog log;
  ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
  for (const std::string &nsu : nsus) Trata(128, nsu);
  EXPECT_EQ(log.Total(), 0u);
  EXPECT_TRUE(host_.envios.empty());
  for (const std::string &nsu : nsus) EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_CONFIRMADA_A_ENVIAR);
  FechaLoteEnvioRedecard();
  // The finishing rewrites are written and wait for the next commit: nothing synced after the
  // frames.
  ASSERT_FALSE(host_.envios.empty());
  EXPECT_EQ(log.Total(), host_.envios[0].sincronizacoes);
  for (const std::string &nsu : nsus) EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  ConcluiLoteEnvioRedecard();

  EXPECT_EQ(log.Total(), sozinha);
  ASSERT_EQ(host_.envios.size(), nsus.size());
  for (size_t i = 0; i < nsus.size(); ++i) {
    EXPECT_EQ(host_.envios[i].id, "00" + nsus[i]);
    EXPECT_GT(host_.envios[i].sincronizacoes, 0u) << "sent before the commit";
    EXPECT_EQ(host_.envios[i].sincronizacoes, host_.envios[0].sincronizacoes);
    EXPECT_EQ(Le(nsus[i]).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
    EXPECT_EQ(Proximo().id, "00" + nsus[i]);
  }
  EXPECT_EQ(Le(conta).bytes[RLR_ESTADO], l0503 ? ESTADO_FINALIZADA : ESTADO_ESTORNO_CONTA_CONFIRMADO);
}

// A commit that fails leaves each confirmation of the batch with what it leaves handled alone
// under the same failure: its audit texts, its frame, its record's state.
TEST_P(ConfirmaLote, AFailedCommitGivesEachConfirmationWhatItGivesAlone) {
  for (bool lote : {false, true}) {
    SCOPED_TRACE(lote ? "in one batch" : "alone");
    const std::vector<std::string> nsus = {Aprovada(48), Aprovada(48)};
    redecard_teste::Canais canais;
    if (lote)
      ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
    else
      ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_FSYNC, EIO, 0, 1000), 0);
    for (const std::string &nsu : nsus) Trata(128, nsu);
    ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_FSYNC, EIO, 0, 1000), 0);
    FechaLoteEnvioRedecard();
    ConcluiLoteEnvioRedecard();
    PLAT_FaultClear(PLAT_FAULT_FSYNC);
    // The rewrite to "confirmed, not sent" and the one to "finished" both failed.
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Erro regrava confirmacao"), 2 * static_cast<int>(nsus.size()));
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "nao entregue"), 0);
    for (const std::string &nsu : nsus) {
      EXPECT_EQ(Proximo().id, "00" + nsu);
      EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
    }
  }
}

// A non-confirmation's reversal leaves only once the batch holds nothing the request wrote
// before it: the reversed record is on disk first.
TEST_P(ConfirmaLote, ANonConfirmationsReversalLeavesAfterTheCommitOfItsRewrite) {
  const std::string confirmada = Aprovada(48), desfeita = Aprovada(48);
  redecard_teste::SincronizacoesLog log;
  ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
  Trata(128, confirmada);
  Trata(129, desfeita);
  FechaLoteEnvioRedecard();
  ASSERT_EQ(host_.envios.size(), 2u);
  EXPECT_EQ(host_.envios[0].id, "00" + confirmada);
  EXPECT_GT(host_.envios[0].sincronizacoes, 0u);
  EXPECT_EQ(host_.envios[1].pendentes, 0u);
  EXPECT_EQ(Proximo().mti, "0202");
  EXPECT_EQ(Proximo().mti, "0420");
  EXPECT_EQ(Le(confirmada).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(Le(desfeita).bytes[RLR_ESTADO], ESTADO_DESFEITA);
}

// The PDV's messages on one record handled in one batch end as they end each alone: a later
// message sees the confirmed record as finished, and the finish of a confirmation does not
// undo what a later message of its batch wrote.
TEST_P(ConfirmaLote, MessagesOnOneRecordInOneBatchEndAsTheyEndAlone) {
  struct Caso {
    uint8_t codigo;
    std::vector<uint8_t> tipos;
    uint8_t estado;
    std::vector<std::string> mtis;
  } casos[] = {
      {48, {128, 128}, ESTADO_FINALIZADA, {"0202"}},
      {48, {128, 129}, ESTADO_FINALIZADA, {"0202"}},
      {48, {128, 134}, ESTADO_FINALIZADA, {"0202"}},
      {48, {134, 128}, ESTADO_PENDENTE_CONFIRMADA, {"0202"}},
      {16, {128, 129}, ESTADO_DESFEITA, {"0202", "0420"}},
  };
  for (const Caso &k : casos) {
    for (bool lote : {false, true}) {
      SCOPED_TRACE(testing::Message() << int(k.codigo) << " " << int(k.tipos[0]) << "+"
                                      << int(k.tipos[1]) << (lote ? " in one batch" : " alone"));
      const std::string nsu = Aprovada(k.codigo);
      TrataTodas(k.tipos, nsu, lote);
      EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], k.estado);
      for (const std::string &mti : k.mtis) EXPECT_EQ(Proximo().mti, mti);
      Marco();
      EXPECT_EQ(Proximo().mti, "0202") << "something else was sent";
      EsvaziaTabTimeout();
    }
  }
}

// A closed batch's finishing rewrites are written at once and committed with the next batch:
// when that commit fails, they get the audit text of their own failed commit.
TEST_P(ConfirmaLote, TheFinishingRewritesShareTheNextBatchsCommit) {
  const std::string a = Aprovada(48), b = Aprovada(48);
  redecard_teste::Canais canais;
  ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
  Trata(128, a);
  FechaLoteEnvioRedecard();
  EXPECT_EQ(Le(a).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_FSYNC, EIO, 0, 1000), 0);
  ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
  Trata(128, b);
  FechaLoteEnvioRedecard();
  // One commit for b's confirmed record and a's finishing rewrite; both failed.
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Erro regrava confirmacao"), 2);
  ConcluiLoteEnvioRedecard();
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Erro regrava confirmacao"), 3);
  PLAT_FaultClear(PLAT_FAULT_FSYNC);
  EXPECT_EQ(Le(b).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(Proximo().id, "00" + a);
  EXPECT_EQ(Proximo().id, "00" + b);
}

// While the confirmations' frames wait for the driver link, the reader lets go of the
// transaction lock: another thread takes it meanwhile. Here that thread brings the driver's
// queue up, so the close ends with the frames taken only if it let go.
TEST_P(ConfirmaLote, TheReaderLetsGoOfTheTransactionLockWhileTheLinkTakesTheFrames) {
  const std::string a = Aprovada(48);
  const int16_t semDriver = static_cast<int16_t>(rede_ + 300);
  ASSERT_NO_FATAL_FAILURE(canal_test::AbreLink(semDriver, nullptr));
  DefineRedeIntercom(semDriver);
  redecard_teste::Canais canais;
  QD_MUTEX trava{};
  ASSERT_EQ(QD_MutexObjInit(&trava, 0), 0);
  ASSERT_EQ(AbreLoteEnvioRedecard(), 1);
  QD_MutexObjLock(&trava);
  canal_test::FilaDriverSobTrava fila(
      semDriver, [&trava] { QD_MutexObjLock(&trava); }, [&trava] { QD_MutexObjUnlock(&trava); });
  Trata(128, a);
  FechaLoteEnvioLeitorRedecard(&trava);
  fila.Fim();
  QD_MutexObjUnlock(&trava);
  EXPECT_TRUE(fila.TomouAntesDoFim());
  ConcluiLoteEnvioRedecard();
  FinalizaComunicacaoModulo(semDriver);
  DefineRedeIntercom(rede_);
  QD_MutexObjDestroy(&trava);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "nao entregue"), 0);
  EXPECT_EQ(Le(a).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConfirmaLote, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           return std::string(i.param->etiqueta);
                         });

}  // namespace
