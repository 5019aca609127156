// The PDV's undo (message type 2) and its queue with the consumer, the main loop's scan of
// expired host requests, an approval that names another request's processing code or amount
// (cancelled and reversed as an expired request), and the start-up scan of the log, with the
// PDV interface manager's stand-in reading the replies.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../basico/tests/respostas_gerente_teste.h"
#include "aguardando_redecard.h"
#include "data_redecard.h"
#include "desfaz_teste.h"
#include "despacho_redecard.h"
#include "fila_desfaz_redecard.h"
#include "inicio_log_redecard.h"
#include "interpdv.h"
#include "log_rotinas_redecard.h"
#include "pdv_layout.h"
#include "timeout_host_redecard.h"
#include "trata_msg_host_redecard.h"

using namespace redecard;
using redecard_teste::DesfazTeste;
using redecard_teste::Itens;
using redecard_teste::kEmpresaDesfaz;

namespace {

class DesfazPdv : public DesfazTeste {
 protected:
  static std::vector<std::string> Replies(int esperadas, const std::function<void()> &acao) {
    auto r = fake_tilbex::RespostasGerente(5, esperadas, acao);
    FinalizaComunicacaoPdv();
    return r;
  }
  // An undo request of the terminal with the NID.
  static std::string Undo(uint8_t nid) {
    std::string r = redecard_teste::RequisicaoPdv(48, kEmpresaDesfaz, "TERM0001");
    r[2] = 2;
    r[15] = static_cast<char>(nid);
    return r;
  }
  std::vector<std::string> TrataUndo(uint8_t nid, int esperadas) {
    return Replies(esperadas, [&] {
      m_.Requisicao(Undo(nid));
      TrataRequisicaoPdv(m_.ctx);
    });
  }
  // The record in the log and as the terminal's last transaction (NID 7).
  std::string Ultima(uint8_t codigo, uint8_t estado) {
    RegLogRedecard r = Registro(codigo, estado);
    const std::string nsu = Insere(r, Complemento());
    GravaCampoRegLog(&r, RLR_NSU, 6, nsu.c_str());
    GuardaUltimaTrnTerminal(&r, "2026");
    return nsu;
  }
  static std::string Item(const std::string &resposta, char tipo) {
    for (const auto &i : Itens(resposta))
      if (i.first == tipo) return i.second;
    return "";
  }
  static uint8_t Resultado(const std::string &r) { return static_cast<uint8_t>(r.at(2)); }
};

TEST_F(DesfazPdv, AnUndoWithTheWrongNidIsRefusedAndOneStillAtTheHostGetsNoReply) {
  const std::string nsu = Ultima(48, ESTADO_PENDENTE);
  auto r = TrataUndo(9, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Resultado(r[0]), 255);
  EXPECT_EQ(Item(r[0], 'D'), "Nid invalido");
  EXPECT_EQ(Item(r[0], 'H').substr(0, 2), "FF");
  EXPECT_TRUE(TrataUndo(8, 0).empty());
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_PENDENTE);
  EXPECT_EQ(QuantidadeTabTimeout(), 0);
}

TEST_F(DesfazPdv, AnApprovedSaleIsReversedAndUndoneWithABareHeader) {
  const std::string nsu = Ultima(48, ESTADO_APROVADA);
  auto r = TrataUndo(8, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].size(), 30u);
  EXPECT_EQ(Resultado(r[0]), 0);
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_DESFEITA);
  EXPECT_EQ(Enviada().mti, "0420");
  EXPECT_EQ(QuantidadeTabDesfazimento(), 1u);
}

TEST_F(DesfazPdv, ACancellationIsUndoneTo137WithItsElectronicUndoAndAConfirmedSaleIsLeftAlone) {
  const std::string nsu = Ultima(35, ESTADO_FINALIZADA);
  auto r = TrataUndo(8, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Resultado(r[0]), 0);
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_DESFEITA_PDV);
  const std::vector<RegLogRedecard> regs = Registros();
  ASSERT_EQ(regs.size(), 3u);  // the cancellation, its reversal, its electronic undo
  EXPECT_EQ(regs[1].bytes[RLR_CODIGO_TRN], CODIGO_DESFAZIMENTO);
  EXPECT_EQ(regs[2].bytes[RLR_CODIGO_TRN], CODIGO_DESFAZIMENTO_ELETRONICO);
  Enviada();

  InicializaTabUltimaTrn();
  const std::string venda = Ultima(50, ESTADO_FINALIZADA);
  const size_t antes = Registros().size();
  r = TrataUndo(8, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].size(), 30u);
  EXPECT_EQ(Resultado(r[0]), 0);
  EXPECT_EQ(Le(venda).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(Registros().size(), antes);
}

TEST_F(DesfazPdv, AnUndoUnknownToThisRunIsQueuedAndTheConsumerFindsItInTheLog) {
  ASSERT_EQ(CriaFilaDesfazimento(), 0);
  // No last transaction: queued, no reply.
  EXPECT_TRUE(TrataUndo(8, 0).empty());
  const std::string u8 = Undo(8), u7 = Undo(7);
  const uint8_t *h8 = reinterpret_cast<const uint8_t *>(u8.data());
  const uint8_t *h7 = reinterpret_cast<const uint8_t *>(u7.data());
  auto r = Replies(1, [&] { ProcuraTrnDesfazimento(m_.ctx, h8); });
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Resultado(r[0]), 255);
  EXPECT_EQ(Item(r[0], 'D'), "Trn nao existe");

  RegLogRedecard v = Registro(48, ESTADO_APROVADA);
  const std::string nsu = Insere(v, Complemento());
  r = Replies(1, [&] { ProcuraTrnDesfazimento(m_.ctx, h7); });  // the record's own NID
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Resultado(r[0]), 255);
  EXPECT_EQ(Item(r[0], 'D'), "Trn dado inv");
  r = Replies(1, [&] { ProcuraTrnDesfazimento(m_.ctx, h8); });
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].size(), 30u);
  EXPECT_EQ(Resultado(r[0]), 0);
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_DESFEITA);
  EXPECT_EQ(Enviada().mti, "0420");
  ParaConsomeFilaDesfaz(nullptr);
}

TEST_F(DesfazPdv, The2001stQueuedUndoIsRefusedWithoutWaitingAndTheStopClosesTheQueue) {
  redecard_teste::Canais canais;
  ASSERT_EQ(CriaFilaDesfazimento(), 0);
  const std::string u = Undo(8);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(InsereFilaDesfazimento(reinterpret_cast<const uint8_t *>(u.data())), 1);
  EXPECT_EQ(InsereFilaDesfazimento(reinterpret_cast<const uint8_t *>(u.data())), 0);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Estouro da fila de desfazimentos limitada a 2000 itens"), 1);
  // Consumer never created: the stop still closes and destroys the queue.
  ParaConsomeFilaDesfaz(nullptr);
  EXPECT_EQ(InsereFilaDesfazimento(reinterpret_cast<const uint8_t *>(u.data())), 0);
  // A consumer waiting on the empty queue is woken by the close and joined.
  ASSERT_EQ(CriaFilaDesfazimento(), 0);
  QD_THREAD *consumidor = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&consumidor, ConsomeFilaDesfaz, nullptr, nullptr), 0);
  ParaConsomeFilaDesfaz(&consumidor);
  EXPECT_EQ(consumidor, nullptr);
}

TEST_F(DesfazPdv, AnExpiredSaleIsAnsweredServiceUnavailableCancelledAndReversed) {
  RegLogRedecard v = Registro(48, ESTADO_PENDENTE);
  const std::string nsu = Insere(v, Complemento());
  ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0001", nsu.c_str(), 5, kEmpresaDesfaz, 48, "476173******0010", "\x00\x01\x23" "0200",
                               redecard_teste::kEstabDesfaz, Hoje().c_str(), 48, 0, nullptr),
            1);
  relogio_.Advance(5);
  auto r = Replies(0, [&] { TrataTimeoutHost(m_.ctx); });  // not yet expired
  EXPECT_TRUE(r.empty());
  relogio_.Advance(1);
  r = Replies(1, [&] { TrataTimeoutHost(m_.ctx); });
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Resultado(r[0]), 131);
  EXPECT_EQ(static_cast<uint8_t>(r[0][3]), 48);
  EXPECT_EQ(Item(r[0], 'D'), "Servico indisp.");
  EXPECT_EQ(static_cast<uint8_t>(r[0][30]), 16);
  EXPECT_EQ(Item(r[0], 'H').substr(0, 2), "TM");
  EXPECT_EQ(r[0].size() - 30, 104u);
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_NAO_ENVIADA);
  ASSERT_EQ(QuantidadeTabTimeout(), 1);  // the reversal's own
  const isoteste::Mensagem m = Enviada();
  EXPECT_EQ(m.mti, "0420");
  EXPECT_EQ(m.campos.at(123), "L0601QD");
  ASSERT_EQ(QuantidadeTabDesfazimento(), 1u);
  // The reversal's own time-out reschedules it, and answers nobody.
  relogio_.Advance(31);
  EXPECT_TRUE(Replies(0, [&] { TrataTimeoutHost(m_.ctx); }).empty());
  EXPECT_EQ(QuantidadeTabTimeout(), 0);
  uint32_t i = 0;
  ASSERT_EQ(ProcuraTabDesfazimento(EntradaDesfazimento(0)->nsu, kEmpresaDesfaz, &i), 1);
  EXPECT_EQ(EntradaDesfazimento(i)->tentativas, 2);
}

// At every sync of the log (a process that ended then would leave what it sees) an expired sale
// is timed out only with the record of its reversal written: the reversal first, so that an end
// between the two writes leaves the sale in progress, which the next start reverses.
TEST_F(DesfazPdv, AnExpiredSaleIsNeverOnDiskTimedOutWithoutItsReversal) {
  const std::string nsu = Insere(Registro(48, ESTADO_PENDENTE), Complemento());
  ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0001", nsu.c_str(), 5, kEmpresaDesfaz, 48, "", "\x00\x01\x23" "0200",
                               redecard_teste::kEstabDesfaz, Hoje().c_str(), 48, 0, nullptr),
            1);
  relogio_.Advance(6);
  {
    redecard_teste::VigiaReversao vigia(nsu);
    Replies(1, [&] { TrataTimeoutHost(m_.ctx); });
    EXPECT_EQ(vigia.Vistos(ESTADO_NAO_ENVIADA, false), 0) << vigia.Todas();
    EXPECT_GT(vigia.Vistos(ESTADO_NAO_ENVIADA, true), 0) << vigia.Todas();
  }
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_NAO_ENVIADA);
  EXPECT_EQ(ReversoesDe(nsu), 1);
  EXPECT_EQ(Enviada().mti, "0420");
}

// A sale an earlier run left in progress with its reversal already recorded (that run ended
// between the two writes of a time-out) is undone by the start-up scan without a second
// reversal: the recorded one is due at once, under its own NSU.
TEST_F(DesfazPdv, TheStartUpScanReversesOnceASaleWhoseReversalIsRecorded) {
  const std::string nsu = Insere(Registro(48, ESTADO_PENDENTE), Complemento());
  GravaDesfazimento(m_.ctx, nsu.c_str(), kEmpresaDesfaz, Hoje().c_str(), nullptr, nullptr);
  ASSERT_EQ(Enviada().mti, "0420");
  // The process ended: its tables are gone.
  InicializaTabDesfazimento();
  EsvaziaTabTimeout();
  TrataLeTodoLog();
  LiberaLeTodoLog();
  ASSERT_TRUE(morvo_test::WaitUntil([] { return LeTodoLogEmCurso() == 0; }, 10000));
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_DESFEITA);
  EXPECT_EQ(ReversoesDe(nsu), 1);
  ASSERT_EQ(QuantidadeTabDesfazimento(), 1u);
  relogio_.Advance(1);
  EXPECT_EQ(PassoDesfazimento(m_.ctx), 1);
  const isoteste::Mensagem m = Enviada();
  EXPECT_EQ(m.mti, "0420");
  EXPECT_EQ(m.campos.at(11), std::string(EntradaDesfazimento(0)->nsu, 6));
}

// The start-up scan's pending reversal that finds the retry table at its bound goes in past it,
// due now, instead of waiting for another start: the reversal thread's next pass sends it.
TEST_F(DesfazPdv, TheStartUpScanKeepsAPendingReversalPastAFullRetryTable) {
  const std::string reversao = Insere(Registro(CODIGO_DESFAZIMENTO, ESTADO_PENDENTE), Complemento());
  ASSERT_NO_FATAL_FAILURE(EncheTabDesfazimento());
  redecard_teste::Canais canais;
  TrataLeTodoLog();
  LiberaLeTodoLog();
  ASSERT_TRUE(morvo_test::WaitUntil([] { return LeTodoLogEmCurso() == 0; }, 10000));
  ASSERT_EQ(QuantidadeTabDesfazimento(), MAX_TAB_DESFAZIMENTO + 1);
  EXPECT_EQ(canais.Conta(TRACE_ESCREVEMENSAGEM, "Tabela de desfazimentos cheia (1001)"), 1);
  relogio_.Advance(5);
  ASSERT_EQ(PassoDesfazimento(m_.ctx), 1);
  const isoteste::Mensagem m = Enviada();
  ASSERT_EQ(m.mti, "0420");
  EXPECT_EQ(m.campos.at(11), reversao);
}

TEST_F(DesfazPdv, AnExpiredOpeningWithoutItsRecordAnswersTheHeldRequests) {
  redecard_teste::Canais canais;
  m_.ctx->empresas[0].estado = EMPRESA_ABRINDO;
  const std::string req = redecard_teste::RequisicaoPdv(48, kEmpresaDesfaz, "TERM0002");
  m_.Requisicao(req);
  InserePdvAguardandoAbertura(m_.ctx, &m_.ctx->empresas[0], reinterpret_cast<const HeaderPdv *>(req.data()),
                              static_cast<uint32_t>(req.size()));
  ASSERT_EQ(QuantidadePdvAguardandoAbertura(), 1u);
  ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0001", "999999", 1, kEmpresaDesfaz, 1, "", "\x00\x01\x23" "0800",
                               redecard_teste::kEstabDesfaz, Hoje().c_str(), 1, 0, nullptr),
            1);
  relogio_.Advance(2);
  auto r = Replies(1, [&] { TrataTimeoutHost(m_.ctx); });
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Resultado(r[0]), 131);
  EXPECT_EQ(Item(r[0], 'D'), "Servico indisp.");
  EXPECT_EQ(Item(r[0], 'H').substr(0, 2), "S0");
  EXPECT_EQ(QuantidadePdvAguardandoAbertura(), 0u);
  EXPECT_EQ(QuantidadeTabTimeout(), 0);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Erro na leitura da LOG * 3 *"), 1);
}

TEST_F(DesfazPdv, TheStartUpScanCancelsAndReversesResendsOfflineAndReschedulesReversals) {
  const std::string pendente = Insere(Registro(48, ESTADO_PENDENTE), Complemento());
  const std::string offline = Insere(Registro(48, '$'), Complemento());
  const std::string reversao = Insere(Registro(CODIGO_DESFAZIMENTO, ESTADO_PENDENTE), Complemento());
  const std::string desta = Insere(Registro(48, ESTADO_PENDENTE), Complemento());
  ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0001", desta.c_str(), 60, kEmpresaDesfaz, 48, "", "\x00\x01\x23" "0200",
                               redecard_teste::kEstabDesfaz, Hoje().c_str(), 48, 0, nullptr),
            1);
  auto varre = [] {
    TrataLeTodoLog();
    LiberaLeTodoLog();
    ASSERT_TRUE(morvo_test::WaitUntil([] { return LeTodoLogEmCurso() == 0; }, 10000));
  };
  varre();
  RegLogRedecard r = Le(pendente);
  EXPECT_EQ(r.bytes[RLR_ESTADO], ESTADO_DESFEITA);
  EXPECT_EQ(std::string(CampoRegLog(&r, RLR_RESPOSTA), 2), "00");
  EXPECT_EQ(Le(offline).bytes[RLR_ESTADO], '#');
  EXPECT_EQ(Le(desta).bytes[RLR_ESTADO], ESTADO_PENDENTE);
  ASSERT_EQ(QuantidadeTabTimeout(), 2);  // this run's sale and the new reversal's
  EXPECT_EQ(EntradaTimeout(1)->codigoEntrada, CODIGO_DESFAZIMENTO);
  ASSERT_EQ(QuantidadeTabDesfazimento(), 2u);
  EXPECT_EQ(ProcuraTabDesfazimento(reversao.c_str(), kEmpresaDesfaz, nullptr), 1);
  // A second scan adds nothing.
  const size_t registros = Registros().size();
  varre();
  EXPECT_EQ(Registros().size(), registros);
  EXPECT_EQ(QuantidadeTabDesfazimento(), 2u);
  // The old reversal is due at once.
  relogio_.Advance(1);
  EXPECT_EQ(PassoDesfazimento(m_.ctx), 1);
}

TEST_F(DesfazPdv, WithNoLogOfTodayTheScanReadsYesterdays) {
  int dia = 14, mes = 12, ano = 26;
  DecrementaData(&dia, &mes, &ano);
  char ontem[5];
  snprintf(ontem, sizeof ontem, "%02d%02d", mes, dia);
  RegLogRedecard o = Registro(48, '$');
  const std::string nsu = Insere(o, Complemento(), ontem);
  TrataLeTodoLog();
  LiberaLeTodoLog();
  ASSERT_TRUE(morvo_test::WaitUntil([] { return LeTodoLogEmCurso() == 0; }, 10000));
  EXPECT_EQ(Le(nsu, ontem).bytes[RLR_ESTADO], '#');
}

}  // namespace

namespace {

TEST_F(DesfazPdv, ATransactionCancelledBecauseItsTerminalReopenedIsAlsoReversed) {
  const std::string nsu = Insere(Registro(48, ESTADO_PENDENTE), Complemento());
  ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0001", nsu.c_str(), 60, kEmpresaDesfaz, 48, "", "\x00\x01\x23" "0200",
                               redecard_teste::kEstabDesfaz, Hoje().c_str(), 48, 0, nullptr),
            1);
  {
    // Undone on disk only with its reversal's record written.
    redecard_teste::VigiaReversao vigia(nsu);
    marca_trn_cancelada(0);
    EXPECT_EQ(vigia.Vistos(ESTADO_DESFEITA, false), 0) << vigia.Todas();
    EXPECT_GT(vigia.Vistos(ESTADO_DESFEITA, true), 0) << vigia.Todas();
  }
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_DESFEITA);
  // A late approval of the host cannot stay unreversed.
  const std::vector<RegLogRedecard> regs = Registros();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[1].bytes[RLR_CODIGO_TRN], CODIGO_DESFAZIMENTO);
  EXPECT_EQ(QuantidadeTabDesfazimento(), 1u);
  EXPECT_EQ(Enviada().mti, "0420");
}

}  // namespace

namespace {

// 'S' once the thread sleeps (here: waiting for the transaction mutex the test holds).
bool Dormindo(pid_t tid) {
  FILE *f = fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
  if (f == nullptr) return false;
  char linha[512] = {};
  const bool lida = fgets(linha, sizeof linha, f) != nullptr;
  fclose(f);
  const char *fim = strrchr(linha, ')');
  return lida && fim != nullptr && fim[1] == ' ' && fim[2] == 'S';
}

TEST_F(DesfazPdv, AQueuedUndoLooksItsTransactionUpOnlyOnceItHoldsTheTransactionMutex) {
  const std::string anterior = Insere(Registro(48, ESTADO_APROVADA), Complemento());
  const std::string u8 = Undo(8);
  std::atomic<pid_t> tid{0};
  std::vector<std::string> r = Replies(1, [&] {
    QD_THREAD *t = nullptr;
    {
      TravaTransacao trava(&processo_);
      struct Arg {
        ContextoRedecard *ctx;
        const std::string *undo;
        std::atomic<pid_t> *tid;
      } arg{m_.ctx, &u8, &tid};
      ASSERT_EQ(QD_ThreadCreate(&t,
                                [](void *a) -> int32_t {
                                  Arg *x = static_cast<Arg *>(a);
                                  x->tid->store(static_cast<pid_t>(syscall(SYS_gettid)));
                                  ProcuraTrnDesfazimento(x->ctx,
                                                         reinterpret_cast<const uint8_t *>(x->undo->data()));
                                  return 0;
                                },
                                &arg, nullptr),
                0);
      ASSERT_TRUE(morvo_test::WaitUntil([&] { return tid.load() != 0 && Dormindo(tid.load()); }, 5000));
      // A request of the same terminal, handled while the undo waits: the undo is for it.
      Insere(Registro(48, ESTADO_APROVADA), Complemento());
    }
    QD_ThreadJoin(&t, nullptr);
  });
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Resultado(r[0]), 0);
  const std::vector<RegLogRedecard> regs = Registros();
  ASSERT_GE(regs.size(), 2u);
  EXPECT_EQ(Le(anterior).bytes[RLR_ESTADO], ESTADO_APROVADA);
  EXPECT_EQ(regs[1].bytes[RLR_ESTADO], ESTADO_DESFEITA);
  Enviada();
}

// The queued undo's search of the terminal's last transaction: a layout whose search reads no
// complement finds the transaction even when its complement cannot be read, and the reversal
// still carries the complement whenever it can be read.
class DesfazPdvLayout : public DesfazPdv, public ::testing::WithParamInterface<const LayoutRedecard *> {
 protected:
  void SetUp() override {
    DesfazPdv::SetUp();
    m_.ctx->layout = GetParam();
  }
  // Every complement file of the log emptied: no complement can be read any more.
  void ComplementosIlegiveis() {
    for (const auto &e : std::filesystem::recursive_directory_iterator(m_.raiz / "log"))
      if (e.is_regular_file() && e.path().filename().string().rfind("EXT_", 0) == 0)
        std::filesystem::resize_file(e.path(), 0);
  }
  static RegLogRedecard LeSemComplemento(const std::string &nsu) {
    RegLogRedecard r{};
    EXPECT_EQ(LeLog(kEmpresaDesfaz, &r, nullptr, nsu.c_str(), Hoje().c_str()), 0);
    return r;
  }
};

TEST_P(DesfazPdvLayout, AQueuedUndoNeedsTheComplementOnlyWhereTheSearchReadsIt) {
  const bool l0503 = GetParam() == &LAYOUT_L0503;
  ASSERT_EQ(CriaFilaDesfazimento(), 0);
  const std::string u8 = Undo(8);
  const uint8_t *h8 = reinterpret_cast<const uint8_t *>(u8.data());
  struct Caso {
    bool legivel;
    const char *processamento;  // "200000": bit 4 of the reversal comes from the complement
    bool achaL0601, achaL0503;
  } casos[] = {
      {true, "200000", true, true},
      {false, "003000", false, true},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.legivel ? "readable complement" : "unreadable complement");
    InicializaTabDesfazimento();
    RegLogRedecard v = Registro(48, ESTADO_APROVADA);
    GravaCampoRegLog(&v, RLR_PROCESSAMENTO, 6, c.processamento);
    ComplementoLogRedecard comp = Complemento();
    GravaCampoComplemento(&comp, CLR_VALOR, 12, "000000004321");
    const std::string nsu = Insere(v, comp);
    if (!c.legivel) ComplementosIlegiveis();
    const auto r = Replies(1, [&] { ProcuraTrnDesfazimento(m_.ctx, h8); });
    ASSERT_EQ(r.size(), 1u);
    if (!(l0503 ? c.achaL0503 : c.achaL0601)) {
      EXPECT_EQ(Resultado(r[0]), 255);
      EXPECT_EQ(Item(r[0], 'D'), "Trn nao existe");
      EXPECT_EQ(LeSemComplemento(nsu).bytes[RLR_ESTADO], ESTADO_APROVADA);
      EXPECT_EQ(QuantidadeTabTimeout(), 0);
      continue;
    }
    EXPECT_EQ(r[0].size(), 30u);
    EXPECT_EQ(Resultado(r[0]), 0);
    EXPECT_EQ(LeSemComplemento(nsu).bytes[RLR_ESTADO], ESTADO_DESFEITA);
    const isoteste::Mensagem m = Enviada();
    EXPECT_EQ(m.mti, "0420");
    EXPECT_EQ(m.campos.at(90).substr(4, 6), nsu);
    if (c.legivel) {
      EXPECT_EQ(m.campos.at(4), "000000004321");
    }
    EXPECT_EQ(QuantidadeTabDesfazimento(), 1u);
    EsvaziaTabTimeout();
  }
  ParaConsomeFilaDesfaz(nullptr);
}

// A host approval of a pending transaction whose echoed processing code (bit 3) or amount
// (bit 4) is not the request's: the PDV is answered 131 "Servico indisp." at once, the record
// ends in state 5 and one reversal goes to the host for the amount sent, as for a request whose
// answer never came. Answers that carry another amount by design keep their handling.
TEST_P(DesfazPdvLayout, AnApprovalNamingAnotherAmountOrCodeIsRefusedAndReversedOnce) {
  const std::string recibo = "F" + std::string(40, 'A') + "@" + std::string(40, 'B') + "@" + std::string(38, 'C');
  struct Caso {
    const char *nome;
    uint8_t codigo;
    const char *processamento, *valorLog, *valorRecibo;  // log +31, log +112, complement 214
    const char *mti, *resposta;
    std::map<int, std::string> campos;  // besides 11, 12, 13, 39, 42 ("-": left out)
    char t59, t60, saldo;               // terminal positions 59 and 60, the sale's balance flag
    int resultado;                      // the PDV's result; 131: refused and reversed
    const char *display;
    uint8_t estado;
  } casos[] = {
      {"another amount", 48, "003000", "000000001500", "000000001500", "0210", "00",
       {{3, "003000"}, {4, "000000099999"}, {62, recibo}, {127, "123456789"}}, ' ', ' ', '0', 131,
       "Servico indisp.", ESTADO_NAO_ENVIADA},
      {"another processing code", 48, "003000", "000000001500", "000000001500", "0210", "00",
       {{3, "002000"}, {4, "000000001500"}, {62, recibo}, {127, "123456789"}}, ' ', ' ', '0', 131,
       "Servico indisp.", ESTADO_NAO_ENVIADA},
      {"a cancellation of another amount", 54, "200030", "000000001500", "000000001500", "0410", "00",
       {{3, "200030"}, {4, "000000000001"}, {127, "123456789"}}, ' ', ' ', '0', 131, "Servico indisp.",
       ESTADO_NAO_ENVIADA},
      {"both echoed", 48, "003000", "000000001500", "000000001500", "0210", "00",
       {{3, "003000"}, {4, "000000001500"}, {62, recibo}, {127, "123456789"}}, ' ', ' ', '0', 0,
       "Transacao Aprov.", ESTADO_APROVADA},
      {"neither echoed", 48, "003000", "000000001500", "000000001500", "0210", "00",
       {{3, "-"}, {4, "-"}, {62, recibo}, {127, "123456789"}}, ' ', ' ', '0', 0, "Transacao Aprov.",
       ESTADO_APROVADA},
      // A purchase with withdrawal sends the total, which the log keeps apart from the purchase.
      {"a purchase with withdrawal, its total", 32, "090000", "000000001000", "000000001500", "0210", "00",
       {{3, "090000"}, {4, "000000001500"}, {62, recibo}, {127, "123456789"}}, ' ', ' ', '0', 0,
       "Transacao Aprov.", ESTADO_APROVADA},
      {"the withdrawal refused, the purchase approved", 32, "090000", "000000001000", "000000001500",
       "0210", "87", {{3, "090000"}, {4, "000000001000"}}, '1', ' ', '0', 0, "87 Saque negado ",
       ESTADO_APROVADA},
      {"a voucher approved for its balance", 32, "183000", "000000001000", "000000001000", "0210", "87",
       {{3, "183000"}, {4, "000000000750"}, {54, "0002986C000000000750"}}, ' ', '1', '1', 0,
       "Aprov. Sdo. Disp", ESTADO_APROVADA},
      {"a decline of another amount", 48, "003000", "000000001500", "000000001500", "0210", "05",
       {{3, "003000"}, {4, "000000099999"}}, ' ', ' ', '0', 5, "05 Nao Autoriz. ", ESTADO_FINALIZADA},
      // A query is never reversed: its answer may carry a balance.
      {"a query with a balance", 39, "383000", "000000000000", "000000000000", "0110", "00",
       {{3, "383000"}, {4, "000000012345"}, {127, "123456789"}}, ' ', ' ', '0', 0, "Transacao OK",
       ESTADO_FINALIZADA},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    redecard_teste::Canais canais;
    InicializaTabDesfazimento();
    EsvaziaTabTimeout();
    terminal_[59] = c.t59;
    terminal_[60] = c.t60;
    RegLogRedecard v = Registro(c.codigo, ESTADO_PENDENTE);
    GravaCampoRegLog(&v, RLR_PROCESSAMENTO, 6, c.processamento);
    GravaCampoRegLog(&v, RLR_VALOR, 12, c.valorLog);
    v.bytes[RLR_SALDO_DISPONIVEL] = static_cast<uint8_t>(c.saldo);
    ComplementoLogRedecard comp = Complemento();
    GravaCampoComplemento(&comp, CLR_VALOR, 12, c.valorRecibo);
    const std::string nsu = Insere(v, comp);
    ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0001", nsu.c_str(), 30, kEmpresaDesfaz, c.codigo, "476173******0010",
                                 c.mti[1] == '1' ? "\x00\x01\x23" "0100" : "\x00\x01\x23" "0200",
                                 redecard_teste::kEstabDesfaz, Hoje().c_str(), c.codigo, 0, nullptr),
              1);
    isoteste::Mensagem resposta;
    resposta.mti = c.mti;
    resposta.campos = {{11, nsu}, {12, "123456"}, {13, Hoje()}, {39, c.resposta}, {42, redecard_teste::kEstabDesfaz}};
    for (const auto &campo : c.campos)
      if (campo.second == "-") resposta.campos.erase(campo.first);
      else resposta.campos[campo.first] = campo.second;
    std::string texto, erro;
    ASSERT_TRUE(isoteste::Codifica(isoteste::FormatoRedecard(), resposta, &texto, &erro)) << erro;
    const std::string msg = std::string("\x00\x01\x23", 3) + texto;
    const auto r = Replies(1, [&] { trata_msg_host(m_.ctx, msg.data(), static_cast<uint32_t>(msg.size())); });
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Resultado(r[0]), c.resultado);
    EXPECT_EQ(static_cast<uint8_t>(r[0][3]), c.codigo);
    EXPECT_EQ(Item(r[0], 'D'), c.display);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], c.estado);
    size_t reversoes = 0;
    for (const RegLogRedecard &x : Registros())
      if (x.bytes[RLR_CODIGO_TRN] == CODIGO_DESFAZIMENTO && std::string(CampoRegLog(&x, RLR_NSU_DESFEITO)) == nsu)
        ++reversoes;
    if (c.resultado != 131) {
      // Nothing went to the host: every send adds its time-out entry.
      EXPECT_EQ(QuantidadeTabTimeout(), 0);
      EXPECT_EQ(QuantidadeTabDesfazimento(), 0u);
      EXPECT_EQ(reversoes, 0u);
      EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Resposta de outra requisicao"), 0);
      continue;
    }
    EXPECT_EQ(Item(r[0], 'H').substr(0, 2), "TM");
    EXPECT_EQ(reversoes, 1u);
    EXPECT_EQ(QuantidadeTabTimeout(), 1);  // the reversal's own; the sale's entry is gone
    if (QuantidadeTabTimeout() != 1) continue;
    EXPECT_EQ(EntradaTimeout(0)->codigoEntrada, CODIGO_DESFAZIMENTO);
    EXPECT_EQ(QuantidadeTabDesfazimento(), 1u);
    const isoteste::Mensagem m = Enviada();
    EXPECT_EQ(m.mti, "0420");
    EXPECT_EQ(m.campos.at(4), c.valorRecibo);
    EXPECT_EQ(m.campos.at(90).substr(0, 10), std::string(c.codigo == 54 ? "0400" : "0200") + nsu);
    const std::string b3 = c.campos.at(3), b4 = c.campos.at(4);
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Resposta de outra requisicao [NSU:" + nsu + "][MTI:" + c.mti +
                                                 "][Resp:00][Bit3 req:" + c.processamento + " resp:" + b3 +
                                                 "][Bit4 req:" + c.valorRecibo + " resp:" + b4 + "]"),
              1);
  }
  terminal_[59] = terminal_[60] = ' ';
}

INSTANTIATE_TEST_SUITE_P(Layouts, DesfazPdvLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           return std::string(i.param->etiqueta);
                         });

}  // namespace
