// Tests of what closes a Safra transaction: the PDV's confirmation, non-confirmation and undo,
// the manager's pending confirmations, the time-out scan, the recovery pass at start and the
// host's status probe. The module runs in process: its PDV replies reach prog_fake_tilbex (a
// second process playing the manager, which counts them) and its host frames a driver queue of
// the test's own; the host's answers are built with tools/isoteste's codec. The process clock is
// replaced so that dates and expiries are the test's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "areas_safra.h"
#include "canal_test_util.h"
#include "cifraregistro.h"
#include "confirmacao_safra.h"
#include "desfazimento_safra.h"
#include "empresas_safra.h"
#include "expira_safra.h"
#include "intercom.h"
#include "interpdv.h"
#include "isoteste.h"
#include "link_safra_teste.h"
#include "modulo_safra.h"
#include "lote_envio_safra.h"
#include "nbibllog.h"
#include "nbibllog_interno.h"
#include "prodmorvo.h"
#include "qd_file.h"
#include "qd_relogio.h"
#include "recupera_safra.h"
#include "regaudit.h"
#include "rot_arqs.h"
#include "safra_log_teste.h"
#include "safra_modulo_teste.h"
#include "sonda_safra.h"
#include "timeouts_safra.h"
#include "trata_pdv.h"
#include "trata_resp_safra.h"

using namespace safra;

using namespace safra_modulo_teste;
using namespace basico_test;

namespace {

// The transaction log's commit syncs (not an audit trail's, which its own thread makes when it
// will).
using SincronizacoesLog = basico_teste::ContadorSincronizacoesLog;

// ---- The test's clock: a calendar second and a monotonic count the test moves. ----------------
int64_t g_calendario;
uint64_t g_milissegundos;
QD_STATUS Calendario(int64_t *segundos, int32_t *nanos) {
  if (segundos != nullptr) *segundos = g_calendario;
  if (nanos != nullptr) *nanos = 0;
  return 0;
}
uint64_t Milissegundos() { return g_milissegundos; }

// Noon of a local day.
int64_t Dia(int ano, int mes, int dia) {
  struct tm t {};
  t.tm_year = ano - 1900;
  t.tm_mon = mes - 1;
  t.tm_mday = dia;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

void Avanca(int segundos) {
  g_calendario += segundos;
  g_milissegundos += static_cast<uint64_t>(segundos) * 1000u;
}

std::string Item(char tipo, const std::string &dados) {
  return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
}

const char kEmpresa[] = "00000001";
const char kEstab[] = "000000000000123";

// A frame the module sent to the driver: its type, id, prefix and message.
struct Frame {
  uint8_t tipo = 0xFF;
  std::string id, prefixo;
  isoteste::Mensagem msg;
};

class ConfirmacaoSafra : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calendario = Dia(2028, 3, 1);
    g_milissegundos = 1000000;
    QD_RELOGIO relogio{Calendario, Milissegundos, nullptr};
    QD_RelogioInstala(&relogio);
    ipc_ = DefineIpc(raiz_);
    if (g_mutexModuloSafra == nullptr) {
      ASSERT_EQ(QD_MutexCreate(&g_mutexModuloSafra, 0), 0);
    }
    InicializaTabelaEmpresasSafra();
    ASSERT_NO_FATAL_FAILURE(link_safra_teste::PreparaModulo(raiz_));
    // A merchant code of all its 15 digits: the company file and the merchant table agree.
    raiz_.Empresa(kEmpresa, kEstab);
    // A transaction time-out of one second.
    std::string cnf = Cnf();
    cnf[16] = 1;
    raiz_.Grava(std::string("config/") + kEmpresa + ".cnf", cnf);
    raiz_.Produtos({"00020002"});
    raiz_.Parametros(kEmpresa, {Range("1000", "00020002", "411111000", "411111999")});
    const std::string ini = std::string("config/safra/") + kEmpresa + "/safra.ini";
    std::string conteudo = ReadBytes(raiz_ / ini);
    conteudo.replace(conteudo.find("[geral]\r\n"), 9, "[geral]\r\ncodigoestabelecimento=000000000000123\r\n");
    raiz_.Grava(ini, conteudo);
    raiz_.Grava(std::string("config/safra/") + kEmpresa + "/prm_bas.txt",
                "PRM_VERSION_BAS=\"010203040506\"\r\nTRM_MERCHANT=\"000000000000123\"\r\n"
                "TRM_TAXPAYER=\"12345678000199\"\r\nTRM_DATACODE=\"51010XXXX34C101\"\r\n");
    InicializaProdutoMorvo(296);
    static int16_t proxima = 500;
    rede_ = proxima++;
    DefineRedeIntercom(rede_);
    link_safra_teste::AbreLink(rede_, &tx_);
  }
  void TearDown() override {
    DefinePausaRecuperacao(nullptr);
    link_safra_teste::FechaModulo(rede_, &tx_);
    QD_RelogioInstala(nullptr);
  }

  // Runs `acao` while the fake manager reads the replies; exactly `n` must come (it waits
  // 300 ms for one more). The replies without their PDV-number prefix.
  std::vector<std::string> Respostas(int n, const std::function<void()> &acao) {
    std::vector<std::string> msgs = RespostasGerente(n, acao);
    EXPECT_EQ(msgs.size(), static_cast<size_t>(n));
    return msgs;
  }
  static void Despacha(const std::string &r) {
    memcpy(g_requisicaoSafra, r.data(), r.size());
    g_tamRequisicaoSafra = static_cast<uint16_t>(r.size());
    DespachaMsgPdv();
    LimpaAreasRequisicao();
  }
  // The next frame of the driver queue. A marker of an earlier read is passed over: the link got
  // no receipt for it and writes it again once its period has passed on the test's clock.
  std::string LeBruto() {
    for (;;) {
      std::string bruto = canal_test::LeMensagem(tx_);
      if (bruto.size() <= 9 || bruto.compare(1, 4, "MARC") != 0 || bruto.substr(1, 8) == marcador_)
        return bruto;
    }
  }
  Frame LeFrame() { return Decodifica(LeBruto()); }
  // A marker sent now, its own id, after everything the module sent.
  void EnviaMarcador() {
    static int proximo = 0;
    char id[16];
    snprintf(id, sizeof id, "MARC%04d", ++proximo % 10000);
    marcador_ = id;
    envia_msg_host(1, id, "1804", 4);
  }
  // Every frame sent since the last one read, up to a marker sent now.
  std::vector<Frame> Enviados() {
    EnviaMarcador();
    std::vector<Frame> frames;
    for (std::string bruto = LeBruto(); bruto.size() > 9 && bruto.substr(1, 8) != marcador_;
         bruto = LeBruto())
      frames.push_back(Decodifica(bruto));
    return frames;
  }
  static Frame Decodifica(const std::string &bruto) {
    Frame f;
    EXPECT_GT(bruto.size(), 15u);
    if (bruto.size() <= 15) return f;
    f.tipo = static_cast<uint8_t>(bruto[0]);
    f.id = bruto.substr(1, 8);
    f.prefixo = bruto.substr(9, 6);
    std::string erro;
    EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoSafra(), bruto.substr(15), &f.msg, &erro)) << erro;
    return f;
  }
  // Nothing was sent since the last frame read: the next frame is a marker sent now.
  void NadaEnviado() {
    EnviaMarcador();
    const std::string bruto = LeBruto();
    EXPECT_EQ(bruto.substr(1, 8), marcador_) << "a frame was sent";
  }
  // A typed sale of the terminal, sent; its message.
  isoteste::Mensagem Venda(const std::string &terminal, uint8_t sequencia = 0) {
    std::string r = Requisicao(1, 56, kEmpresa, {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}, terminal);
    r[15] = static_cast<char>(sequencia);
    const uint16_t antes = g_numTimeouts;
    Despacha(r);
    if (g_numTimeouts != antes + 1) {
      ADD_FAILURE() << "the sale was not sent";
      return {};
    }
    Frame f = LeFrame();
    EXPECT_EQ(f.msg.mti, "1200");
    return f.msg;
  }
  // The host's answer to a request, as the host reader hands it over.
  static void Responde(const isoteste::Mensagem &pedido, const char *mti, const std::map<int, std::string> &campos) {
    isoteste::Mensagem r;
    r.mti = mti;
    r.campos[11] = pedido.campos.at(11);
    r.campos[12] = pedido.campos.count(12) ? pedido.campos.at(12) : "280301120000";
    r.campos[42] = pedido.campos.at(42);
    for (const auto &c : campos) r.campos[c.first] = c.second;
    Entrega(r);
  }
  static void Entrega(const isoteste::Mensagem &m) {
    std::string texto, erro;
    ASSERT_TRUE(isoteste::Codifica(isoteste::FormatoSafra(), m, &texto, &erro)) << erro;
    std::vector<char> buffer(texto.begin(), texto.end());
    trata_msg_host(buffer.data(), static_cast<uint32_t>(buffer.size()));
    LimpaAreasMsgHost();
  }
  // A sale approved by the host (state 2); its NSU.
  std::string VendaAprovada(const std::string &terminal, uint8_t sequencia = 0) {
    isoteste::Mensagem p = Venda(terminal, sequencia);
    Responde(p, "1210", {{37, "RRN" + p.campos.at(11) + "000"}, {38, "A12345"}, {39, "000"}});
    return p.campos.at(11);
  }
  static RegLogSafra Registro(const std::string &nsu, const char *data = nullptr, ComplementoLogSafra *comp = nullptr) {
    RegLogSafra reg{};
    ComplementoLogSafra c{};
    EXPECT_EQ(LeLog(kEmpresa, &reg, &c, nsu.c_str(), data), 0) << nsu;
    if (comp != nullptr) *comp = c;
    return reg;
  }
  static void Regrava(const std::string &nsu, const std::function<void(RegLogSafra &)> &muda, const char *data = nullptr) {
    RegLogSafra reg{};
    ComplementoLogSafra c{};
    ASSERT_EQ(LeLog(kEmpresa, &reg, &c, nsu.c_str(), data), 0);
    muda(reg);
    ASSERT_EQ(GravaLog(kEmpresa, &reg, &c, nsu.c_str(), data), 0);
  }
  // Makes the record of `nsu` an approved cancellation (code 54) of `referenciado`.
  // (`data`, its date, when the referenced record does not exist).
  static void FazCancelamento(const std::string &nsu, const std::string &referenciado,
                              std::string data = "") {
    if (data.empty()) data = Texto(Registro(referenciado), RLS_DATA, 4);
    Regrava(nsu, [&](RegLogSafra &r) {
      r.bytes[RLS_CODIGO_TRN] = 54;
      r.bytes[RLS_ESTADO] = 2;
      GravaCampoRegLog(&r, RLS_NSU_REFERENCIADO, 6, referenciado.c_str());
      memcpy(r.bytes + RLS_DATA_REFERENCIADA, data.data(), 4);
    });
  }
  static std::string Texto(const RegLogSafra &r, size_t off, size_t n) {
    return std::string(reinterpret_cast<const char *>(r.bytes + off), strnlen(reinterpret_cast<const char *>(r.bytes + off), n));
  }
  // A request of type 128, 129, 134 or 135 naming MMDD and NSU.
  static std::string Confirmacao(uint8_t tipo, const std::string &mmdd, const std::string &nsu,
                                 const std::string &terminal = "TERM0001") {
    return Requisicao(tipo, 56, kEmpresa, {mmdd + nsu}, terminal);
  }
  static std::string Hoje() {
    char d[8];
    ObtemDataAtual(d);
    return std::string(d, 4);
  }
  // A 1420 for the reversal of the transaction `nsu`; the reversal record's NSU.
  std::string ConfereDesfazimento(const Frame &f, const std::string &nsu) {
    EXPECT_EQ(f.tipo, 0);
    EXPECT_EQ(f.msg.mti, "1420");
    const std::string nsuRev = f.msg.campos.count(11) ? f.msg.campos.at(11) : "";
    EXPECT_NE(nsuRev, nsu);
    EXPECT_EQ(f.id, "00" + nsuRev);
    EXPECT_EQ(f.msg.campos.count(24) ? f.msg.campos.at(24) : "", "400");
    EXPECT_EQ(f.msg.campos.count(56) ? f.msg.campos.at(56).substr(0, 10) : "", "1200" + nsu);
    const RegLogSafra rev = Registro(nsuRev);
    EXPECT_EQ(rev.bytes[RLS_CODIGO_TRN], 8);
    EXPECT_EQ(rev.bytes[RLS_ESTADO], 1);
    EXPECT_EQ(Texto(rev, RLS_NSU_REFERENCIADO, 7), nsu);
    int t = -1;
    EXPECT_TRUE(ProcuraTimeout(TIMEOUT_POR_NSU, nsuRev.c_str(), kEstab, &t));
    if (t >= 0) {
      EXPECT_EQ(g_tabTimeout[t].codigoTrn, 8);
      EXPECT_EQ(g_tabTimeout[t].timeout, 30);
    }
    return nsuRev;
  }

  // `n` periods pass with the reversal `rev` unanswered: at each it goes out again, alone, with
  // its entry kept and its record pending. Its last send.
  Frame ReenviadoACadaPeriodo(const std::string &rev, int n) {
    Frame ultimo;
    for (int periodo = 1; periodo <= n; ++periodo) {
      SCOPED_TRACE(periodo);
      Avanca(31);
      verifica_timeouts();
      const std::vector<Frame> frames = Enviados();
      EXPECT_EQ(frames.size(), 1u);
      if (frames.empty()) break;
      EXPECT_EQ(frames[0].msg.mti, "1420");
      EXPECT_EQ(frames[0].msg.campos.count(11) ? frames[0].msg.campos.at(11) : "", rev);
      EXPECT_TRUE(ProcuraTimeout(TIMEOUT_POR_NSU, rev.c_str(), kEstab, nullptr));
      EXPECT_EQ(Registro(rev).bytes[RLS_ESTADO], 1);
      ultimo = frames[0];
    }
    return ultimo;
  }

  // The reversal records of today's log that name transaction `nsu`.
  static int ReversoesDe(const std::string &nsu) {
    int n = 0;
    T_CONTROLE_PROCURA_LOG_st *p = nullptr;
    if (IniciaProcuraRegistroLog(&p, kEmpresa, Hoje().c_str(), 0) != 0) return 0;
    RegLogSafra r{};
    while (LeProcuraRegistroLog(p, &r, nullptr) == 0)
      n += r.bytes[RLS_CODIGO_TRN] == 8 && Texto(r, RLS_NSU_REFERENCIADO, 7) == nsu;
    FinalizaProcuraRegistroLog(&p);
    return n;
  }
  // While it lives, every sync of the log notes the state of transaction `nsu` and whether a
  // reversal record names it: "6 com", "5 sem".
  class VigiaReversao : public basico_teste::VigiaSincronizacoesLog {
   public:
    explicit VigiaReversao(const std::string &nsu)
        : VigiaSincronizacoesLog([nsu] {
            RegLogSafra r{};
            LeLog(kEmpresa, &r, nullptr, nsu.c_str(), nullptr);
            return std::to_string(r.bytes[RLS_ESTADO]) + (ReversoesDe(nsu) > 0 ? " com" : " sem");
          }) {}
    // The syncs that saw the transaction in `estado` with (or without) its reversal's record.
    static long Vistos(uint8_t estado, bool comReversao) {
      return Conta(std::to_string(estado) + (comReversao ? " com" : " sem"));
    }
  };

  Raiz raiz_;
  std::string ipc_;
  QD_i_MSGQUEUE *tx_ = nullptr;
  int16_t rede_ = 0;
  std::string marcador_;
};

TEST_F(ConfirmacaoSafra, ConfirmationClosesTheSaleAndMarksWhatACancellationReferences) {
  Respostas(4, [&] {  // the BIN push, then the three approvals
    const std::string a = VendaAprovada("TERM0001");
    Despacha(Confirmacao(128, Hoje(), a));
    EXPECT_EQ(Registro(a).bytes[RLS_ESTADO], 4);
    Frame f = LeFrame();
    EXPECT_EQ(f.tipo, 1);
    EXPECT_EQ(f.msg.mti, "1202");
    EXPECT_EQ(f.id, "00" + a);
    EXPECT_EQ(f.msg.campos.at(11), a);
    EXPECT_EQ(g_numTimeouts, 0);
    // Once confirmed, a second 128 changes and sends nothing.
    Despacha(Confirmacao(128, Hoje(), a));
    NadaEnviado();

    const std::string venda = VendaAprovada("TERM0002");
    const std::string cancelamento = VendaAprovada("TERM0003");
    FazCancelamento(cancelamento, venda);
    Despacha(Confirmacao(128, Hoje(), cancelamento, "TERM0003"));
    EXPECT_EQ(LeFrame().msg.mti, "1402");
    EXPECT_EQ(Registro(cancelamento).bytes[RLS_ESTADO], 4);
    EXPECT_EQ(Registro(venda).bytes[RLS_ESTADO], 135);
  });
}

// A confirmation of the PDV (128) or of the manager (134): the state its record waits in until
// the driver link has the frame, and the one it then reaches.
struct CasoConfirmacao {
  uint8_t tipo;
  uint8_t aEnviar;
  uint8_t final;
};
const CasoConfirmacao kConfirmacoes[] = {{128, SAFRA_ESTADO_CONFIRMADA_A_ENVIAR, 4},
                                         {134, SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR, 132}};

TEST_F(ConfirmacaoSafra, TheConfirmedRecordIsFinishedOnlyOnceTheLinkHasTakenTheFrame) {
  Respostas(3, [&] {  // the BIN push, then the approvals
    int terminal = 1;
    for (const CasoConfirmacao &c : kConfirmacoes) {
      SCOPED_TRACE(int{c.tipo});
      const std::string a = VendaAprovada("TERM000" + std::to_string(terminal++));
      int estadoAoTomar = -1;
      {
        // The record's state when the driver link's writer takes the frame.
        canal_test::ObservaAoTomar observa([&] { return int{Registro(a).bytes[RLS_ESTADO]}; });
        Despacha(Confirmacao(c.tipo, Hoje(), a));
        estadoAoTomar = observa.Valor();
      }
      EXPECT_EQ(estadoAoTomar, c.aEnviar);
      EXPECT_EQ(Registro(a).bytes[RLS_ESTADO], c.final);
      const Frame f = LeFrame();
      EXPECT_EQ(f.tipo, 1);
      EXPECT_EQ(f.msg.mti, "1202");
      EXPECT_EQ(f.id, "00" + a);
    }
  });
}

// The driver's queue is away and no file channel stands in: the confirmation waits for the
// hand-over in vain and its record stays confirmed, not sent. The process ends with the frame in
// its ring; at the next start the recovery walk sends the confirmation again and finishes the
// record. Meanwhile the PDV's repeated confirmation, its non-confirmation and the manager's
// pending confirmation and refusal send nothing and change nothing.
TEST_F(ConfirmacaoSafra, AConfirmationTheLinkDidNotTakeIsSentAgainAtStart) {
  Canais canais;
  Respostas(3, [&] {
    int terminal = 1;
    for (const CasoConfirmacao &c : kConfirmacoes) {
      SCOPED_TRACE(int{c.tipo});
      const std::string a = VendaAprovada("TERM000" + std::to_string(terminal++));
      const int16_t semDriver = static_cast<int16_t>(rede_ + 200);
      canal_test::AbreLink(semDriver, nullptr);
      DefineRedeIntercom(semDriver);
      Despacha(Confirmacao(c.tipo, Hoje(), a));
      EXPECT_EQ(Registro(a).bytes[RLS_ESTADO], c.aEnviar);
      EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Confirmacao nao entregue ao driver Nsu=" + a), 1);
      FinalizaComunicacaoModulo(semDriver);
      DefineRedeIntercom(rede_);
      for (uint8_t tipo : {128, 129, 134, 135}) Despacha(Confirmacao(tipo, Hoje(), a));
      NadaEnviado();
      EXPECT_EQ(Registro(a).bytes[RLS_ESTADO], c.aEnviar);

      TrataLog(nullptr);
      // Every frame up to a marker sent now.
      envia_msg_host(1, "MARCADOR", "1804", 4);
      std::vector<std::string> enviados;
      for (std::string bruto = canal_test::LeMensagem(tx_); bruto.substr(1, 8) != "MARCADOR";
           bruto = canal_test::LeMensagem(tx_)) {
        ASSERT_GT(bruto.size(), 15u);
        isoteste::Mensagem m;
        std::string erro;
        EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoSafra(), bruto.substr(15), &m, &erro))
            << erro;
        enviados.push_back(std::to_string(static_cast<uint8_t>(bruto[0])) + " " +
                           bruto.substr(1, 8) + " " + m.mti);
      }
      EXPECT_EQ(enviados, std::vector<std::string>{"1 00" + a + " 1202"});
      EXPECT_EQ(Registro(a).bytes[RLS_ESTADO], c.final);
    }
  });
}

TEST_F(ConfirmacaoSafra, NonConfirmationReversesOnlyApprovedTransactions) {
  Respostas(5, [&] {
    const std::string a = VendaAprovada("TERM0001");
    Despacha(Confirmacao(129, Hoje(), a));
    EXPECT_EQ(Registro(a).bytes[RLS_ESTADO], 6);
    ConfereDesfazimento(LeFrame(), a);

    // Declined by the host but still awaiting the PDV: closed, nothing sent.
    const std::string b = VendaAprovada("TERM0002");
    Regrava(b, [](RegLogSafra &r) { GravaCampoRegLog(&r, RLS_RESPOSTA, 3, "051"); });
    Despacha(Confirmacao(129, Hoje(), b));
    EXPECT_EQ(Registro(b).bytes[RLS_ESTADO], 4);
    NadaEnviado();

    // An approved cancellation not confirmed gives the sale back.
    const std::string venda = VendaAprovada("TERM0003");
    const std::string cancelamento = VendaAprovada("TERM0004");
    Regrava(venda, [](RegLogSafra &r) {
      r.bytes[RLS_ESTADO] = 135;
      memset(r.bytes + RLS_DOC_REFERENCIADO, '7', RLS_DOC_REFERENCIADO_TAM);
    });
    FazCancelamento(cancelamento, venda);
    Despacha(Confirmacao(129, Hoje(), cancelamento, "TERM0004"));
    EXPECT_EQ(LeFrame().msg.mti, "1420");
    const RegLogSafra v = Registro(venda);
    EXPECT_EQ(v.bytes[RLS_ESTADO], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.bytes + RLS_DOC_REFERENCIADO), 13), std::string(13, '\0'));
  });
}

TEST_F(ConfirmacaoSafra, PendingConfirmationsNormaliseTheNsuAndRepeat) {
  Respostas(3, [&] {
    const std::string a = VendaAprovada("TERM0001");
    ASSERT_EQ(a[0], '0');  // the 1st of the month numbers "01nnnn"
    for (const std::string &forma : {a.substr(1), a}) {
      Despacha(Confirmacao(134, Hoje(), forma));
      EXPECT_EQ(Registro(a).bytes[RLS_ESTADO], 132) << forma;
      Frame f = LeFrame();
      EXPECT_EQ(f.msg.mti, "1202") << forma;
      EXPECT_EQ(f.tipo, 1);
    }
    const std::string b = VendaAprovada("TERM0002");
    Despacha(Confirmacao(135, Hoje(), b));
    EXPECT_EQ(Registro(b).bytes[RLS_ESTADO], 134);
    ConfereDesfazimento(LeFrame(), b);
  });
}

// A refusal handled alone, each write committed by itself: at every sync of the log (a process
// that ended then would leave what it sees) the transaction is in its undone state only with the
// record of its reversal written, which every start sends again until the host answers it. A
// process that ends between the two writes never leaves an undone transaction with nothing to
// reverse it: neither the PDV's non-confirmation (129, state 6) nor the manager's refusal (135,
// state 134).
TEST_F(ConfirmacaoSafra, AnUndoneTransactionIsNeverOnDiskWithoutItsReversalsRecord) {
  struct Caso {
    uint8_t tipo;
    uint8_t desfeita;
  };
  Respostas(3, [&] {  // the BIN push, then one approval per case
    for (const Caso caso : {Caso{129, 6}, Caso{135, 134}}) {
      SCOPED_TRACE(static_cast<int>(caso.tipo));
      const std::string a = VendaAprovada("TERM0001");
      {
        VigiaReversao vigia(a);
        Despacha(Confirmacao(caso.tipo, Hoje(), a));
        EXPECT_EQ(vigia.Vistos(caso.desfeita, false), 0) << vigia.Todas();
        EXPECT_GT(vigia.Vistos(caso.desfeita, true), 0) << vigia.Todas();
      }
      ConfereDesfazimento(LeFrame(), a);
    }
  });
}

// A refusal handed again (the manager writes again what it has no receipt for), also after a
// handling that ended between the reversal's record and the transaction's own state, and after
// a restart: one reversal record names the transaction, and every 1420 is that record's. One
// this run awaits the answer of is not sent again; after a restart it is, once.
TEST_F(ConfirmacaoSafra, ARefusalHandedAgainRecordsOneReversal) {
  struct Caso {
    uint8_t tipo;
    bool interrompida;  // an earlier handling wrote the reversal and ended there
    bool reinicio;      // ... and the process started again (no time-out entries)
    uint8_t final;
    size_t quadros;
  } casos[] = {
      {129, false, false, 6, 1},   {135, false, false, 134, 1}, {129, true, false, 6, 1},
      {135, true, false, 134, 1},  {129, true, true, 6, 2},     {135, true, true, 134, 2},
  };
  Respostas(7, [&] {  // the BIN push, then one approval per case
    int terminal = 0;
    for (const Caso &k : casos) {
      SCOPED_TRACE(testing::Message() << int(k.tipo) << (k.interrompida ? " after an end" : "")
                                      << (k.reinicio ? " and a restart" : ""));
      const std::string a = VendaAprovada("TERM000" + std::to_string(++terminal));
      if (k.interrompida) {
        RegLogSafra r{};
        ComplementoLogSafra c{};
        ASSERT_EQ(LeLog(kEmpresa, &r, &c, a.c_str(), nullptr), 0);
        EnviaDesfazimento(a.c_str(), kEmpresa, Hoje().c_str(), &r, &c);
        if (k.reinicio) EsvaziaTabTimeout();
      }
      Despacha(Confirmacao(k.tipo, Hoje(), a));
      Despacha(Confirmacao(k.tipo, Hoje(), a));
      EXPECT_EQ(Registro(a).bytes[RLS_ESTADO], k.final);
      EXPECT_EQ(ReversoesDe(a), 1);
      std::set<std::string> nsus;
      const std::vector<Frame> frames = Enviados();
      for (const Frame &f : frames) {
        EXPECT_EQ(f.msg.mti, "1420");
        nsus.insert(f.msg.campos.count(11) ? f.msg.campos.at(11) : "");
      }
      EXPECT_EQ(frames.size(), k.quadros);
      EXPECT_EQ(nsus.size(), 1u);
      EsvaziaTabTimeout();
    }
  });
}

TEST_F(ConfirmacaoSafra, UndoOfTheTerminalsLastTransaction) {
  std::string ontem, semRef, recusada, vendaRecusada, pendente;
  std::vector<std::string> r = Respostas(14, [&] {
    // Yesterday was 29 February: the undo of 1 March finds the sale there.
    g_calendario = Dia(2028, 2, 29);
    ontem = VendaAprovada("TERM0001", 4);
    g_calendario = Dia(2028, 3, 1);
    std::string undo = Requisicao(2, 0, kEmpresa, {}, "TERM0001");
    undo[15] = 6;  // not the sequence byte plus 1
    Despacha(undo);
    undo[15] = 5;
    Despacha(undo);
    EXPECT_EQ(Registro(ontem, "0229").bytes[RLS_ESTADO], 6);
    ComplementoLogSafra comp{};
    Registro(ontem, "0229", &comp);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(comp.bytes), 17), std::string(17, '\0'));
    ConfereDesfazimento(LeFrame(), ontem);

    // A sequence byte of 255 can never be matched.
    VendaAprovada("TERM0002", 255);
    undo = Requisicao(2, 0, kEmpresa, {}, "TERM0002");
    undo[15] = 0;
    Despacha(undo);

    // Still waiting for the host: no answer at all.
    pendente = Venda("TERM0003").campos.at(11);
    Despacha(Requisicao(2, 0, kEmpresa, {}, "TERM0003"));

    // An undone cancellation whose sale cannot be read is still answered.
    semRef = VendaAprovada("TERM0004");
    FazCancelamento(semRef, "019999", Hoje());
    undo = Requisicao(2, 0, kEmpresa, {}, "TERM0004");
    undo[15] = 1;
    Despacha(undo);
    EXPECT_EQ(LeFrame().msg.mti, "1420");

    // A refused undo of a cancellation leaves its sale cancelled.
    vendaRecusada = VendaAprovada("TERM0005");
    Regrava(vendaRecusada, [](RegLogSafra &x) { x.bytes[RLS_ESTADO] = 135; });
    recusada = VendaAprovada("TERM0006");
    FazCancelamento(recusada, vendaRecusada);
    Despacha(Requisicao(2, 0, kEmpresa, {}, "TERM0006"));  // byte 15 is 0, not 1
    EXPECT_EQ(Registro(vendaRecusada).bytes[RLS_ESTADO], 135);
    EXPECT_EQ(Registro(recusada).bytes[RLS_ESTADO], 2);

    // A card query (code 18) closed by the host can still be undone.
    const std::string consulta = VendaAprovada("TERM0008");
    Regrava(consulta, [](RegLogSafra &x) {
      x.bytes[RLS_CODIGO_TRN] = 18;
      x.bytes[RLS_ESTADO] = 4;
    });
    undo = Requisicao(2, 0, kEmpresa, {}, "TERM0008");
    undo[15] = 1;
    Despacha(undo);
    EXPECT_EQ(Registro(consulta).bytes[RLS_ESTADO], 6);
    Frame f = LeFrame();
    EXPECT_EQ(f.msg.mti, "1420");
    EXPECT_EQ(f.msg.campos.at(56).substr(0, 10), "1100" + consulta);

    // A terminal without transactions.
    Despacha(Requisicao(2, 0, kEmpresa, {}, "TERM0009"));
    NadaEnviado();
  });
  // Replies in order: BIN push, approval, refusal (byte 15), undone, approval, refusal (255),
  // approval, undone, approval, approval, refusal, approval, undone, refusal (no transaction).
  // The pending sale gets none.
  ASSERT_EQ(r.size(), 14u);
  const std::string recusa = Item('D', "Trn nao existe") + Item('H', "FF" + std::string(83, '0')) +
                             std::string("\x10Q004" "1FF") + std::string(1, '\0') + "00000000";
  auto confere = [&](size_t i, uint8_t resultado, const char *terminal) {
    EXPECT_EQ(static_cast<uint8_t>(r[i][2]), resultado) << i;
    EXPECT_EQ(r[i].substr(4, 8), terminal) << i;
    if (resultado == 255) {
      EXPECT_EQ(r[i].substr(30), recusa) << i;
    } else {
      EXPECT_EQ(r[i].size(), 30u) << i;
    }
  };
  confere(2, 255, "TERM0001");
  confere(3, 0, "TERM0001");
  confere(5, 255, "TERM0002");
  confere(7, 0, "TERM0004");
  confere(10, 255, "TERM0006");
  confere(12, 0, "TERM0008");
  confere(13, 255, "TERM0009");
}

TEST_F(ConfirmacaoSafra, TimeoutAnswersThePdvAndReversesUntilThe1430) {
  std::string venda, rev;
  std::vector<std::string> carga;
  std::vector<std::string> r = Respostas(3, [&] {
    isoteste::Mensagem p = Venda("TERM0001");
    venda = p.campos.at(11);
    // A chip sale's answer carries the chip result.
    Regrava(venda, [](RegLogSafra &x) { memcpy(x.bytes + RLS_MODO_ENTRADA, "051", 3); });
    // The company's one second: the entry expires at the first scan after its expiry second.
    verifica_timeouts();
    Avanca(1);
    verifica_timeouts();
    EXPECT_EQ(g_numTimeouts, 1);
    EXPECT_EQ(Registro(venda).bytes[RLS_ESTADO], 1);
    Avanca(1);
    verifica_timeouts();
    EXPECT_EQ(Registro(venda).bytes[RLS_ESTADO], 5);
    rev = ConfereDesfazimento(LeFrame(), venda);
    EXPECT_EQ(g_numTimeouts, 1);

    // Unanswered, the reversal goes out again with the same NSU, and only it.
    Avanca(31);
    verifica_timeouts();
    Frame f = LeFrame();
    EXPECT_EQ(f.msg.mti, "1420");
    EXPECT_EQ(f.msg.campos.at(11), rev);
    EXPECT_EQ(g_numTimeouts, 1);
    // Its 1430 finishes it.
    Responde(f.msg, "1430", {{39, "000"}});
    EXPECT_EQ(Registro(rev).bytes[RLS_ESTADO], 4);
    EXPECT_EQ(g_numTimeouts, 0);
    Avanca(31);
    verifica_timeouts();

    // A table check's entry is closed without a reversal or a PDV answer.
    RegLogSafra verif{};
    DefineRedeRegLog(&verif, REDE_SAFRA);
    verif.bytes[RLS_CODIGO_TRN] = 1;
    verif.bytes[RLS_ESTADO] = 1;
    GravaCampoRegLog(&verif, RLS_EMPRESA, 8, kEmpresa);
    GravaCampoRegLog(&verif, RLS_TERMINAL, 8, "TERM0002");
    GravaCampoRegLog(&verif, RLS_ESTABELECIMENTO, 15, kEstab);
    char *c = CampoRegLog(&verif, 0);
    ASSERT_EQ(InsereLog(kEmpresa, &verif, nullptr, nullptr, LOG_SAIDA_NSU_STR, c + RLS_NSU,
                        LOG_SAIDA_MMDD_STR, c + RLS_DATA, 0),
              0);
    ASSERT_TRUE(InsereTimeout("TERM0002", c + RLS_NSU, 1, kEmpresa, 1, c + RLS_DATA, kEstab, 0,
                              nullptr, nullptr, nullptr, nullptr, 0));
    Avanca(2);
    verifica_timeouts();
    EXPECT_EQ(Registro(c + RLS_NSU).bytes[RLS_ESTADO], 5);
    NadaEnviado();

    // A table download's entry answers the PDV only when a PDV started it.
    for (int32_t responde : {1, 0}) {
      carga.push_back(safra_log_teste::InsereRegistro(kEmpresa, kEstab, 12, 1));
      ASSERT_TRUE(InsereTimeout("TERM0001", carga.back().c_str(), 1, kEmpresa, 12, Hoje().c_str(),
                                kEstab, 0, nullptr, nullptr, nullptr, nullptr, responde));
      Avanca(2);
      verifica_timeouts();
      EXPECT_EQ(Registro(carga.back()).bytes[RLS_ESTADO], 5);
    }
    NadaEnviado();
  });
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(r[2][2]), 131);
  EXPECT_EQ(r[2][3], 12);
  EXPECT_EQ(static_cast<uint8_t>(r[1][2]), 131);
  EXPECT_EQ(static_cast<uint8_t>(r[1][3]), Registro(venda).bytes[RLS_CODIGO_TRN]);
  EXPECT_EQ(r[1].substr(4, 8), "TERM0001");
  EXPECT_EQ(r[1].substr(20, 8), kEmpresa);
  EXPECT_EQ(r[1].substr(30), Item('D', "Servico indisp.") + Item('H', "S0" + std::string(83, '0')) +
                                 Item('R', "1100" "00" "000" "000" "000") +
                                 std::string("\x10Q004" "1S0") + std::string(1, '\0') + "00000000");
}

// At every sync of the log (a process that ended then would leave what it sees) an expired sale
// is timed out only with the record of its reversal written: the reversal first, so that an end
// between the two writes leaves the sale in progress, which the next start reverses.
TEST_F(ConfirmacaoSafra, AnExpiredSaleIsNeverOnDiskTimedOutWithoutItsReversal) {
  Respostas(2, [&] {  // the BIN push and the time-out's answer
    const std::string venda = Venda("TERM0001").campos.at(11);
    Avanca(2);
    {
      VigiaReversao vigia(venda);
      verifica_timeouts();
      EXPECT_EQ(vigia.Vistos(5, false), 0) << vigia.Todas();
      EXPECT_GT(vigia.Vistos(5, true), 0) << vigia.Todas();
    }
    EXPECT_EQ(Registro(venda).bytes[RLS_ESTADO], 5);
    ConfereDesfazimento(LeFrame(), venda);
  });
}

// A sale an earlier run left in progress with its reversal already recorded (that run ended
// between the two writes of a time-out) is undone by the recovery pass without a second
// reversal: the recorded one goes, under its own NSU, once.
TEST_F(ConfirmacaoSafra, RecoveryReversesOnceASaleWhoseReversalIsRecorded) {
  const std::string venda = safra_log_teste::InsereRegistro(kEmpresa, kEstab, 56, 1);
  RespostasGerente(0, [&] {
    EnviaDesfazimento(venda.c_str(), kEmpresa, Hoje().c_str(), nullptr, nullptr);
    const std::string rev = LeFrame().msg.campos.at(11);
    // The process ended: its time-out entries are gone.
    EsvaziaTabTimeout();
    TrataLog(nullptr);
    const std::vector<Frame> frames = Enviados();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].msg.campos.at(11), rev);
  });
  EXPECT_EQ(Registro(venda).bytes[RLS_ESTADO], 6);
  EXPECT_EQ(ReversoesDe(venda), 1);
}

// ---- The time-out table at its bound ----------------------------------------------------------

// Entries of other terminals' sales that stay in flight for the whole test, up to the table's
// bound.
void EnchaTabela() {
  while (g_numTimeouts < SAFRA_MAX_TIMEOUTS)
    ASSERT_TRUE(InsereTimeout("OUTRO001", "999999", 3600, "00000009", 56, "0101", "999", 0, nullptr,
                              nullptr, nullptr, nullptr, 0));
}

// The table full: a sale times out and its reversal takes the place the sale's entry held; that
// reversal unanswered, its own entry expires again and again at the full table. Each time it
// keeps its entry and goes out again, until its 1430 finishes it.
TEST_F(ConfirmacaoSafra, AtAFullTableATimedOutSalesReversalGoesAgainEveryPeriodUntilIts1430) {
  Canais canais;
  Respostas(2, [&] {  // the BIN push and the time-out's answer
    const std::string venda = Venda("TERM0001").campos.at(11);
    ASSERT_NO_FATAL_FAILURE(EnchaTabela());
    Avanca(2);
    verifica_timeouts();
    EXPECT_EQ(Registro(venda).bytes[RLS_ESTADO], 5);
    const std::string rev = ConfereDesfazimento(LeFrame(), venda);
    EXPECT_EQ(g_numTimeouts, SAFRA_MAX_TIMEOUTS);
    const Frame ultimo = ReenviadoACadaPeriodo(rev, 3);
    EXPECT_EQ(g_numTimeouts, SAFRA_MAX_TIMEOUTS);
    ASSERT_EQ(ultimo.msg.mti, "1420");
    Responde(ultimo.msg, "1430", {{39, "000"}});
    EXPECT_EQ(Registro(rev).bytes[RLS_ESTADO], 4);
    EXPECT_FALSE(ProcuraTimeout(TIMEOUT_POR_NSU, rev.c_str(), kEstab, nullptr));
    Avanca(31);
    verifica_timeouts();
    NadaEnviado();
  });
  // The reversal always had its place: the table was never short of one for it.
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Overflow tab.timeout [3]"), 0);
}

// A refusal's reversal (129) needs a place the table, full of sales in flight, does not have: it
// is sent and kept without an entry, goes again every period, and takes the first place that
// frees (keeping its period), where its 1430 finds it. While reversals wait so, a new sale is
// refused as at the bound; the full table is named to the operator once for them all.
TEST_F(ConfirmacaoSafra, AReversalTheFullTableHasNoPlaceForKeepsItsRetryAndTheTableIsNamedOnce) {
  Canais canais;
  std::vector<std::string> r = Respostas(4, [&] {  // BIN push, two approvals, the refused sale
    const std::string a = VendaAprovada("TERM0001");
    const std::string b = VendaAprovada("TERM0002");
    ASSERT_NO_FATAL_FAILURE(EnchaTabela());
    Despacha(Confirmacao(129, Hoje(), a));
    Despacha(Confirmacao(129, Hoje(), b, "TERM0002"));
    std::vector<Frame> frames = Enviados();
    ASSERT_EQ(frames.size(), 2u);
    const std::string revA = frames[0].msg.campos.at(11), revB = frames[1].msg.campos.at(11);
    EXPECT_EQ(frames[0].msg.campos.at(56).substr(4, 6), a);
    EXPECT_EQ(frames[1].msg.campos.at(56).substr(4, 6), b);
    EXPECT_EQ(g_numTimeouts, SAFRA_MAX_TIMEOUTS);
    EXPECT_EQ(QuantidadeDesfazimentosSemLugar(), 2u);

    // A new sale finds the table at its bound.
    Despacha(Requisicao(1, 56, kEmpresa, {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""},
                        "TERM0003"));
    NadaEnviado();

    // Unanswered, both go again at their period, still without a place.
    for (int periodo = 1; periodo <= 2; ++periodo) {
      SCOPED_TRACE(periodo);
      Avanca(31);
      verifica_timeouts();
      frames = Enviados();
      ASSERT_EQ(frames.size(), 2u);
      EXPECT_EQ(frames[0].msg.campos.at(11), revA);
      EXPECT_EQ(frames[1].msg.campos.at(11), revB);
      EXPECT_EQ(g_numTimeouts, SAFRA_MAX_TIMEOUTS);
    }
    // A place frees (a sale in flight is answered): the first kept takes it at the next scan,
    // sending nothing before its period; its 1430 then finishes it.
    RemoveTimeout(g_numTimeouts - 1);
    verifica_timeouts();
    NadaEnviado();
    EXPECT_TRUE(ProcuraTimeout(TIMEOUT_POR_NSU, revA.c_str(), kEstab, nullptr));
    EXPECT_FALSE(ProcuraTimeout(TIMEOUT_POR_NSU, revB.c_str(), kEstab, nullptr));
    Responde(frames[0].msg, "1430", {{39, "000"}});
    EXPECT_EQ(Registro(revA).bytes[RLS_ESTADO], 4);
    // The place is the other's at the next scan.
    verifica_timeouts();
    EXPECT_TRUE(ProcuraTimeout(TIMEOUT_POR_NSU, revB.c_str(), kEstab, nullptr));
    EXPECT_EQ(QuantidadeDesfazimentosSemLugar(), 0u);
    Responde(frames[1].msg, "1430", {{39, "000"}});
    EXPECT_EQ(Registro(revB).bytes[RLS_ESTADO], 4);
    Avanca(31);
    verifica_timeouts();
    NadaEnviado();
  });
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(static_cast<uint8_t>(r[3][2]), 131);
  EXPECT_EQ(r[3].substr(4, 8), "TERM0003");
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Overflow tab.timeout [3]"), 1);
  EXPECT_EQ(canais.Conta(TRACE_ESCREVEMENSAGEM, "Overflow tab.timeout [3]"), 1);
}

// After a restart the start-up walk reverses a sale an earlier run left in progress and files
// the reversal's entry under the sale's terminal. That terminal's next request opens the company,
// whose table check ends the terminal's transaction in progress: the reversal is none, and keeps
// its entry and its pending record until its 1430. The terminal's own sale then in flight is its
// transaction in progress, though the reversal's entry comes first in the table.
TEST_F(ConfirmacaoSafra, AReversalTheStartUpWalkSentOutlivesItsTerminalsTableCheck) {
  const std::string antiga = safra_log_teste::InsereRegistro(kEmpresa, kEstab, 56, 1);
  std::vector<std::string> r = Respostas(3, [&] {  // BIN push, "Trn em andamento", approval
    TrataLog(nullptr);
    const std::string rev = ConfereDesfazimento(LeFrame(), antiga);
    const isoteste::Mensagem venda = Venda("TERM0001");
    EXPECT_EQ(Registro(rev).bytes[RLS_ESTADO], 1);
    EXPECT_TRUE(ProcuraTimeout(TIMEOUT_POR_NSU, rev.c_str(), kEstab, nullptr));
    Despacha(Requisicao(1, 56, kEmpresa, {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""},
                        "TERM0001"));
    NadaEnviado();
    if (!venda.mti.empty()) Responde(venda, "1210", {{37, "RRN000000001"}, {38, "A12345"}, {39, "000"}});
    const Frame ultimo = ReenviadoACadaPeriodo(rev, 2);
    ASSERT_EQ(ultimo.msg.mti, "1420");
    Responde(ultimo.msg, "1430", {{39, "000"}});
    EXPECT_EQ(Registro(rev).bytes[RLS_ESTADO], 4);
  });
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(r[1][2]), 255);
  EXPECT_NE(r[1].find("Trn em andamento"), std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(r[2][2]), 0);
}

// A sale of one company times out just after another company's request was handled, and its
// reversal goes again at its period and again after a restart, when the company is no longer
// open. Every 1420 carries the sale's company's currency and the same POS data code: the
// company's code from its parameter file with positions 6 to 9 from the sale's entry mode, as
// its own request set them (the company's code has placeholders there).
TEST_F(ConfirmacaoSafra, EverySendOfAReversalCarriesItsSalesCompanysCurrencyAndPosDataCode) {
  const char kOutra[] = "00000002", kEstabOutra[] = "000000000000456";
  raiz_.Grava(std::string("config/safra/") + kEmpresa + "/prm_bas.txt",
              "PRM_VERSION_BAS=\"010203040506\"\r\nTRM_MERCHANT=\"000000000000123\"\r\n"
              "TRM_TAXPAYER=\"12345678000199\"\r\nTRM_DATACODE=\"51010XXXX34C101\"\r\n#CUR_CODE=840\r\n");
  raiz_.Empresa(kOutra, kEstabOutra);
  std::string cnf = Cnf();
  cnf[16] = 60;
  raiz_.Grava(std::string("config/") + kOutra + ".cnf", cnf);
  raiz_.Parametros(kOutra, {Range("1000", "00020002", "411111000", "411111999")});
  raiz_.Grava(std::string("config/safra/") + kOutra + "/prm_bas.txt",
              "PRM_VERSION_BAS=\"010203040506\"\r\nTRM_MERCHANT=\"000000000000456\"\r\n"
              "TRM_TAXPAYER=\"98765432000111\"\r\nTRM_DATACODE=\"52020XXXX45D202\"\r\n#CUR_CODE=986\r\n");
  const std::string esperado = "51010121334C101";  // read from its stripe, with its PIN ("021")
  std::vector<Frame> reversoes;
  Respostas(4, [&] {  // both BIN pushes, the other company's approval, the time-out's answer
    const std::string venda = Venda("TERM0001").campos.at(11);
    Regrava(venda, [](RegLogSafra &x) { memcpy(x.bytes + RLS_MODO_ENTRADA, "021", 3); });
    Despacha(Requisicao(1, 56, kOutra, {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""},
                        "TERM0002"));
    const Frame outra = LeFrame();
    ASSERT_EQ(outra.msg.mti, "1200");
    EXPECT_EQ(outra.msg.campos.at(49), "986");
    Responde(outra.msg, "1210", {{37, "RRN000000002"}, {38, "A12345"}, {39, "000"}});

    Avanca(2);
    verifica_timeouts();
    reversoes.push_back(LeFrame());
    Avanca(31);
    verifica_timeouts();
    reversoes.push_back(LeFrame());
    // A restart: no entries, no open company; the walk sends the reversal from its record.
    EsvaziaTabTimeout();
    LiberaTodasEmpresas();
    TrataLog(nullptr);
    reversoes.push_back(LeFrame());
  });
  ASSERT_EQ(reversoes.size(), 3u);
  for (size_t i = 0; i < reversoes.size(); ++i) {
    SCOPED_TRACE(i);
    const isoteste::Mensagem &m = reversoes[i].msg;
    EXPECT_EQ(m.mti, "1420");
    EXPECT_EQ(m.campos.count(11) ? m.campos.at(11) : "", reversoes[0].msg.campos.at(11));
    EXPECT_EQ(m.campos.count(49) ? m.campos.at(49) : "", "840");
    EXPECT_EQ(m.campos.count(22) ? m.campos.at(22) : "", esperado);
    EXPECT_EQ(m.campos.count(48) ? m.campos.at(48) : "", reversoes[0].msg.campos.at(48));
  }
}

// An answer whose echoed processing code (bit 3) or amount (bit 4) is not its request's is not
// that request's answer: the PDV is refused as for an answer that never came and the sale is
// reversed at once; the same answer with its request's values (or without them) is handled as
// always. The sale: typed credit, processing code "003000", amount 15,00.
TEST_F(ConfirmacaoSafra, AnswerNamingAnotherAmountOrProcessingCodeIsRefusedAndReversed) {
  struct Caso {
    const char *nome;
    const char *mti;
    std::map<int, std::string> campos;
    bool recusada;
    std::string traco;  // the values the refusal's trace names
  };
  const std::string soValor = " bit3 pedido=003000 resposta=- bit4 pedido=000000001500 resposta=000000099999";
  const std::vector<Caso> casos = {
      {"1210 another amount", "1210", {{4, "000000099999"}, {38, "A12345"}, {39, "000"}}, true, soValor},
      {"1210 another processing code", "1210", {{3, "002000"}, {39, "000"}}, true,
       " bit3 pedido=003000 resposta=002000 bit4 pedido=000000001500 resposta=-"},
      {"1210 both differ", "1210", {{3, "002000"}, {4, "000000000001"}, {39, "000"}}, true,
       " bit3 pedido=003000 resposta=002000 bit4 pedido=000000001500 resposta=000000000001"},
      {"1210 declined, another amount", "1210", {{4, "000000099999"}, {39, "051"}}, true, soValor},
      {"1230 another amount", "1230", {{4, "000000099999"}, {39, "000"}}, true, soValor},
      {"1110 another amount", "1110", {{4, "000000099999"}, {39, "000"}}, true, soValor},
      {"1410 another amount", "1410", {{4, "000000099999"}, {39, "000"}}, true, soValor},
      {"1210 both echoed equal", "1210", {{3, "003000"}, {4, "000000001500"}, {38, "A12345"}, {39, "000"}},
       false, ""},
      {"1210 without echoes", "1210", {{38, "A12345"}, {39, "000"}}, false, ""},
  };
  Canais canais;
  std::vector<std::string> r = Respostas(static_cast<int>(casos.size()) + 1, [&] {  // BIN push first
    int t = 0;
    for (const Caso &c : casos) {
      SCOPED_TRACE(c.nome);
      const isoteste::Mensagem p = Venda("TERM00" + std::to_string(10 + t++));
      ASSERT_EQ(p.campos.at(3), "003000");
      ASSERT_EQ(p.campos.at(4), "000000001500");
      const std::string nsu = p.campos.at(11);
      const uint16_t antes = g_numTimeouts;
      std::map<int, std::string> campos = c.campos;
      campos[37] = "RRN" + nsu + "000";
      Responde(p, c.mti, campos);
      int indice = -1;
      EXPECT_FALSE(ProcuraTimeout(TIMEOUT_POR_NSU, nsu.c_str(), kEstab, &indice));
      const RegLogSafra reg = Registro(nsu);
      const std::vector<Frame> frames = Enviados();
      if (c.recusada) {
        // Closed as unanswered, with no host result kept; one reversal sent, awaiting its 1430.
        EXPECT_EQ(reg.bytes[RLS_ESTADO], 5);
        EXPECT_EQ(Texto(reg, RLS_RESPOSTA, 3), "");
        EXPECT_EQ(frames.size(), 1u);
        if (!frames.empty()) {
          ConfereDesfazimento(frames[0], nsu);
          EXPECT_EQ(frames[0].msg.campos.count(4) ? frames[0].msg.campos.at(4) : "", "000000001500");
        }
        EXPECT_EQ(g_numTimeouts, antes);  // the sale's entry out, the reversal's in
        EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, std::string("Resposta ") + c.mti +
                                                     " nao confere com o pedido Nsu=" + nsu + ":" +
                                                     c.traco),
                  1);
      } else {
        EXPECT_EQ(reg.bytes[RLS_ESTADO], 2);
        EXPECT_EQ(Texto(reg, RLS_RESPOSTA, 3), "000");
        EXPECT_EQ(g_numTimeouts, antes - 1);
        EXPECT_TRUE(frames.empty());
      }
    }
  });
  ASSERT_EQ(r.size(), casos.size() + 1);
  for (size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].nome);
    const std::string &m = r[i + 1];
    EXPECT_EQ(m.substr(4, 8), "TERM00" + std::to_string(10 + i));
    if (casos[i].recusada) {
      EXPECT_EQ(static_cast<uint8_t>(m[2]), 131);
      EXPECT_EQ(m.substr(30), Item('D', "Servico indisp.") + Item('H', "S0" + std::string(83, '0')) +
                                  std::string("\x10Q004" "1S0") + std::string(1, '\0') + "00000000");
    } else {
      EXPECT_EQ(static_cast<uint8_t>(m[2]), 0);
      EXPECT_NE(m.find("A12345"), std::string::npos);
    }
  }
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "nao confere com o pedido"), 7);
}

// A 1430 naming another amount does not finish the reversal: it stays pending, goes out again
// at its time-out, and the 1430 with its amount finishes it.
TEST_F(ConfirmacaoSafra, ReversalAnswerNamingAnotherAmountLeavesItPending) {
  Respostas(2, [&] {  // the BIN push and the sale's approval
    const std::string venda = VendaAprovada("TERM0001");
    Despacha(Confirmacao(129, Hoje(), venda));
    std::vector<Frame> frames = Enviados();
    ASSERT_EQ(frames.size(), 1u);
    const std::string rev = ConfereDesfazimento(frames[0], venda);
    ASSERT_EQ(frames[0].msg.campos.at(4), "000000001500");
    Responde(frames[0].msg, "1430", {{4, "000000099999"}, {39, "000"}});
    EXPECT_EQ(Registro(rev).bytes[RLS_ESTADO], 1);
    int indice = -1;
    EXPECT_TRUE(ProcuraTimeout(TIMEOUT_POR_NSU, rev.c_str(), kEstab, &indice));
    EXPECT_TRUE(Enviados().empty());
    Avanca(31);
    verifica_timeouts();
    frames = Enviados();
    ASSERT_EQ(frames.size(), 1u);
    const Frame &outra = frames[0];
    EXPECT_EQ(outra.msg.mti, "1420");
    EXPECT_EQ(outra.msg.campos.at(11), rev);
    Responde(outra.msg, "1430", {{3, outra.msg.campos.at(3)}, {4, outra.msg.campos.at(4)}, {39, "000"}});
    EXPECT_EQ(Registro(rev).bytes[RLS_ESTADO], 4);
    EXPECT_EQ(g_numTimeouts, 0);
  });
}

// The recovery pass over 120 unfinished records: 80 sales left without an answer and 40
// reversals the host never answered, among records it must leave alone.
TEST_F(ConfirmacaoSafra, RecoveryReversesInBurstsAroundPauses) {
  std::vector<std::string> vendas, reversoes, intocados;
  auto insere = [&](uint8_t codigo, uint8_t estado, uint16_t rede, std::vector<std::string> *lista) {
    lista->push_back(safra_log_teste::InsereRegistro(kEmpresa, kEstab, codigo, estado, rede));
  };
  for (int i = 0; i < 120; ++i) {
    if (i % 3 == 2) insere(8, 1, REDE_SAFRA, &reversoes);
    else insere(56, 1, REDE_SAFRA, &vendas);
    if (i % 40 == 0) {
      insere(56, 2, REDE_SAFRA, &intocados);
      insere(8, 4, REDE_SAFRA, &intocados);
      insere(56, 1, 300, &intocados);
    }
  }
  ASSERT_EQ(vendas.size(), 80u);

  // Each pause: the frames of the burst are read, and a PDV sale is handled in it, which the
  // walk must leave alone; the module mutex is free meanwhile.
  static std::vector<size_t> rajadas;
  static std::function<void()> naPausa;
  rajadas.clear();
  size_t lidos = 0;
  std::map<std::string, int> enviados;  // NSU of bit 11 -> 1420s
  auto drena = [&] {
    size_t n = 0;
    while (g_numTimeouts > lidos + n) {
      Frame f = LeFrame();
      EXPECT_EQ(f.msg.mti, "1420");
      ++enviados[f.msg.campos.at(11)];
      ++n;
    }
    lidos += n;
    return n;
  };
  std::vector<isoteste::Mensagem> durante;
  naPausa = [&] {
    rajadas.push_back(drena());
    int livre = -1;
    std::thread t([&] {
      livre = QD_MutexTryLock(&g_mutexModuloSafra);
      if (livre != 0) return;
      isoteste::Mensagem m = Venda("TERM070" + std::to_string(durante.size()));
      if (!m.mti.empty()) durante.push_back(m);
      QD_MutexUnlock(&g_mutexModuloSafra);
    });
    t.join();
    EXPECT_EQ(livre, 0);
    lidos = g_numTimeouts;  // the sale's own entry
  };
  DefinePausaRecuperacao([](uint32_t ms) {
    EXPECT_EQ(ms, 30000u);
    naPausa();
  });
  Respostas(3, [&] {  // the BIN push and the two sales' approvals
    TrataLog(nullptr);
    rajadas.push_back(drena());
    // A sale of this run, still awaiting its answer, is not the walk's.
    for (const isoteste::Mensagem &m : durante) {
      RegLogSafra reg = Registro(m.campos.at(11));
      ComplementoLogSafra comp{};
      EXPECT_EQ(RecuperaRegistroLog(&reg, &comp, Hoje().c_str()), 0);
      Responde(m, "1210", {{37, "RRN000000001"}, {39, "000"}});
      EXPECT_EQ(Registro(m.campos.at(11)).bytes[RLS_ESTADO], 2);
    }
  });
  EXPECT_EQ(rajadas, (std::vector<size_t>{50, 50, 20}));
  ASSERT_EQ(durante.size(), 2u);
  for (const std::string &nsu : vendas) {
    const RegLogSafra r = Registro(nsu);
    EXPECT_EQ(r.bytes[RLS_ESTADO], 6) << nsu;
    EXPECT_EQ(Texto(r, RLS_RESPOSTA, 3), "000");
    EXPECT_EQ(enviados.count(nsu), 0u);  // reversed under a new NSU
  }
  for (const std::string &nsu : reversoes) EXPECT_EQ(enviados[nsu], 1) << nsu;
  for (const std::string &nsu : intocados) EXPECT_EQ(enviados.count(nsu), 0u) << nsu;
  EXPECT_EQ(enviados.size(), 120u);
  EXPECT_EQ(Registro(intocados[0]).bytes[RLS_ESTADO], 2);
}

// What the recovery pass makes of one record in each state an earlier run may have left: its
// state afterwards, the 1420s it has sent, and whether it was named (audit trail and operator
// message) as approved and waiting for the PDV's word, the PDV's confirmation perhaps lost with
// that run. A record written after the walk began (23:59:59 against the clock's noon) is this
// run's own and is not named.
struct CasoRecuperacao {
  uint8_t codigo;
  uint8_t estado;
  const char *hora;
  uint8_t estadoFinal;
  int desfazimentos;
  bool avisada;
};

std::ostream &operator<<(std::ostream &os, const CasoRecuperacao &c) {
  return os << "codigo " << int(c.codigo) << " estado " << int(c.estado) << " hora " << c.hora;
}

class RecuperacaoEstados : public ConfirmacaoSafra,
                           public ::testing::WithParamInterface<CasoRecuperacao> {};

TEST_P(RecuperacaoEstados, EachStateIsSettledOrKeptAndNamed) {
  const CasoRecuperacao &caso = GetParam();
  const std::string nsu = safra_log_teste::InsereRegistro(kEmpresa, kEstab, caso.codigo, caso.estado);
  Regrava(nsu, [&](RegLogSafra &r) { GravaCampoRegLog(&r, RLS_HORA, 6, caso.hora); });
  Canais canais;
  int desfazimentos = 0;
  RespostasGerente(0, [&] {
    TrataLog(nullptr);
    // Every frame up to a marker sent now.
    envia_msg_host(1, "MARCADOR", "1804", 4);
    for (std::string bruto = canal_test::LeMensagem(tx_); bruto.substr(1, 8) != "MARCADOR";
         bruto = canal_test::LeMensagem(tx_)) {
      ASSERT_GT(bruto.size(), 15u);
      isoteste::Mensagem m;
      std::string erro;
      EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoSafra(), bruto.substr(15), &m, &erro));
      EXPECT_EQ(m.mti, "1420");
      ++desfazimentos;
    }
  });
  EXPECT_EQ(Registro(nsu).bytes[RLS_ESTADO], caso.estadoFinal);
  EXPECT_EQ(desfazimentos, caso.desfazimentos);
  const std::string aviso = "Transacao aprovada sem confirmacao do PDV: empresa " +
                            std::string(kEmpresa) + " terminal TERM0001 data " + Hoje() +
                            " NSU " + nsu;
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, aviso), caso.avisada ? 1 : 0);
  EXPECT_EQ(canais.Conta(TRACE_ESCREVEMENSAGEM, aviso), caso.avisada ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Estados, RecuperacaoEstados,
    ::testing::Values(CasoRecuperacao{56, 1, "101010", 6, 1, false},
                      CasoRecuperacao{56, 2, "101010", 2, 0, true},
                      CasoRecuperacao{54, 2, "101010", 2, 0, true},
                      CasoRecuperacao{56, 2, "235959", 2, 0, false},
                      CasoRecuperacao{56, 4, "101010", 4, 0, false},
                      CasoRecuperacao{56, 6, "101010", 6, 0, false},
                      CasoRecuperacao{56, 132, "101010", 132, 0, false},
                      CasoRecuperacao{8, 1, "101010", 1, 1, false},
                      CasoRecuperacao{8, 4, "101010", 4, 0, false}));

// A 1604 for the transaction, bit 48 in the host's structured form.
std::string Bit48Sonda(const std::string &nsu, const std::string &mmdd) {
  return std::string("\xF0\x00\x50\x00\x01", 5) + "218Postilion:MetaData216210SWITCH_KEY111" +
         "210SWITCH_KEY212XX" + nsu + mmdd;
}
isoteste::Mensagem Sonda(const std::string &campo48, const std::string &estab = kEstab) {
  return isoteste::Mensagem{"1604",
                            {{4, "000000001500"}, {7, "0301120000"}, {24, "604"}, {37, "REF123456789"},
                             {41, "TL000001"}, {42, estab}, {48, campo48}}};
}

TEST_F(ConfirmacaoSafra, ProbeAnswersTheTransactionsFate) {
  Canais canais;
  auto bit48 = Bit48Sonda;
  auto sonda = [](const std::string &campo48, const std::string &estab = kEstab) {
    return Sonda(campo48, estab);
  };
  std::vector<std::string> nsus;
  Respostas(3, [&] {
    const std::string a = VendaAprovada("TERM0001");
    const std::string b = VendaAprovada("TERM0002");
    const std::string mmdd = Hoje();
    // Before the merchant table is ready: no answer.
    Entrega(sonda(bit48(a, mmdd)));
    NadaEnviado();
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Modulo ainda iniciando estruturas de sonda"), 1);
    TabEstab(nullptr);
    // The 1614 carries the prefix of the transaction's company, not of a current one.
    int indice = -1;
    ASSERT_NE(ProcuraEmpresa(kEmpresa, &indice), 0);
    memcpy(g_tabEmpresas[indice].tpduAutorizacao, "6000AB0000", 11);
    RegEmpresa outra{};
    memcpy(outra.tpduAutorizacao, "6000CD0000", 11);
    g_empresaAtual = &outra;

    struct Caso {
      uint8_t estado;
      const char *resposta;
      const char *esperado;
    };
    // The manager's confirmation not yet taken by the driver link answers as the 132 it is on
    // its way to.
    const Caso casos[] = {{4, "000", "280"}, {132, "000", "280"}, {2, "000", "281"},
                          {1, "000", "281"}, {5, "000", "283"},   {6, "000", "283"},
                          {134, "000", "283"}, {4, "051", "051"}, {132, "051", "280"},
                          {SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR, "051", "280"}};
    for (const Caso &c : casos) {
      Regrava(b, [&](RegLogSafra &r) {
        r.bytes[RLS_ESTADO] = c.estado;
        GravaCampoRegLog(&r, RLS_RESPOSTA, 3, c.resposta);
      });
      Entrega(sonda(bit48(b, mmdd)));
      Frame f = LeFrame();
      EXPECT_EQ(f.tipo, 1);
      EXPECT_EQ(f.id, "TERM0002");
      EXPECT_EQ(f.prefixo, std::string("\x60\x00\xAB\x00\x00\x41", 6));
      EXPECT_EQ(f.msg.mti, "1614");
      EXPECT_EQ(f.msg.campos.at(39), c.esperado) << int(c.estado) << c.resposta;
      EXPECT_EQ(f.msg.campos.at(37), "REF123456789");
      EXPECT_EQ(f.msg.campos.at(48), bit48(b, mmdd));
    }
    EXPECT_GE(canais.Conta(TRACE_ESCREVEMENSAGEM, "(nsu = " + b + ") transação pendente."), 1);
    EXPECT_GE(canais.Conta(TRACE_ESCREVEMENSAGEM, "(nsu = " + b + ") trn pendente Host."), 1);

    // Unknown, another merchant's, or not found inside bit 48: "282".
    const std::string cab("\xF0\x00\x50\x00\x01", 5);
    const std::string desconhecidas[] = {
        bit48("019999", mmdd),
        cab + "210SWITCH_KEY212XX" + a,                       // ends before the date
        cab + "218Postilion:MetaData15ABCDE",                  // no key at all
        cab + "218Postilion:MetaData3999" "210SWITCH_KEY212XX" + a + mmdd,  // length past the end
        cab + "210SWITCH_KEY2",                                // ends after the digit count
    };
    for (const std::string &campo : desconhecidas) {
      Entrega(sonda(campo));
      Frame f = LeFrame();
      EXPECT_EQ(f.msg.campos.at(39), "282") << campo.substr(5);
    }
    Entrega(sonda(bit48(a, mmdd), "000000000000999"));
    EXPECT_EQ(LeFrame().msg.campos.at(39), "282");
    // Without the metadata entry the key is searched from the start.
    Entrega(sonda(cab + "210SWITCH_KEY212XX" + a + mmdd));
    EXPECT_EQ(LeFrame().msg.campos.at(39), "281");

    // A mandatory bit missing: traced, not answered.
    isoteste::Mensagem sem48 = sonda(bit48(a, mmdd));
    sem48.campos.erase(48);
    Entrega(sem48);
    NadaEnviado();
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Falta bit 48"), 1);
    g_empresaAtual = nullptr;
  });
}

// An empty bit 48 (handed over without any data) names no transaction: "282".
TEST_F(ConfirmacaoSafra, ProbeOfAnEmptyFieldIsUnknown) {
  TabEstab(nullptr);
  auto r = std::make_unique<RespostaHostSafra>();
  memcpy(r->estabelecimento, kEstab, 15);
  RegLogSafra registro;
  ComplementoLogSafra complemento;
  memset(&registro, 0x5A, sizeof registro);
  r->registro = &registro;
  r->complemento = &complemento;
  TrataMetaDataSonda(r.get(), nullptr, 0);
  EXPECT_STREQ(CodigoRespostaSonda(), "282");
  EXPECT_EQ(Texto(registro, RLS_RESPOSTA, 3), "282");
}

// A merchant code shorter than 15 digits, given only by the company's settings file: the probe
// of a sale, carrying the bit 42 the module sent with it, finds the sale.
TEST_F(ConfirmacaoSafra, ProbeFindsASaleOfAShortMerchantCode) {
  raiz_.Empresa(kEmpresa, "123");
  const std::string ini = std::string("config/safra/") + kEmpresa + "/safra.ini";
  std::string conteudo = ReadBytes(raiz_ / ini);
  const std::string chave = "codigoestabelecimento=000000000000123\r\n";
  ASSERT_NE(conteudo.find(chave), std::string::npos);
  raiz_.Grava(ini, conteudo.erase(conteudo.find(chave), chave.size()));
  Respostas(2, [&] {
    const isoteste::Mensagem venda = Venda("TERM0001");
    EXPECT_EQ(venda.campos.at(42), "123000000000000");
    Responde(venda, "1210", {{37, "RRN000000001"}, {38, "A12345"}, {39, "000"}});
    TabEstab(nullptr);
    Entrega(Sonda(Bit48Sonda(venda.campos.at(11), Hoje()), venda.campos.at(42)));
    Frame f = LeFrame();
    EXPECT_EQ(f.msg.mti, "1614");
    EXPECT_EQ(f.msg.campos.at(39), "281");  // approved, its confirmation awaited
    EXPECT_EQ(f.msg.campos.at(42), "123000000000000");
  });
}

}  // namespace

// ---- Confirmations handled in one batch --------------------------------------------------------

// The frames sent as the audit file gets them: each with its mask regions applied.
class FramesAuditados {
 public:
  FramesAuditados() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "teste_frames_auditados", QD_TRACE_HMODE_INSERT);
  }
  ~FramesAuditados() {
    QD_TraceHandlerConfigure(&handler_, "teste_frames_auditados", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  std::vector<std::string> frames;

 private:
  static QD_STATUS Trata(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
    QD_TRACEMSG_EXT *a = self_ != nullptr ? QD_TraceExtFind(registro, TRACE_GRAVAAUDIT) : nullptr;
    const auto *e = reinterpret_cast<const TRACE_EXT_GRAVAAUDIT *>(a);
    if (e == nullptr || e->tipo != INTERCOM_AUDIT_ENVIO || e->dados == nullptr) return 0;
    std::string f(static_cast<const char *>(e->dados), e->tamanho);
    if (e->regioes != nullptr) MascaraRegioes(f.data(), e->tamanho, e->regioes, e->quantidadeRegioes);
    self_->frames.push_back(f);
    return 0;
  }
  static inline FramesAuditados *self_ = nullptr;
  QD_TRACE_HANDLER handler_{Trata};
};

class LoteConfirmacoes : public ConfirmacaoSafra {
 protected:
  // Handles the requests one at a time, or read together in one batch: nothing is synced nor
  // sent before the batch closes. Then what the close left for the next commit is committed, as
  // the module's once-a-second pass does (the syncs made up to the close itself in
  // syncsAoFechar_). The syncs are counted from here; with `falham`, every one of them fails.
  void Trata(const std::vector<std::string> &requisicoes, bool lote, bool falham = false) {
    vigia_.envios.clear();
    SincronizacoesLog::Zera();
    if (falham) {
      SincronizacoesLog::FalhamTodas();
    }
    if (lote) {
      ASSERT_EQ(AbreLoteEnvioSafra(), 1);
    }
    for (const std::string &r : requisicoes) Despacha(r);
    if (!lote) return;
    EXPECT_EQ(SincronizacoesLog::Total(), 0u);
    EXPECT_TRUE(vigia_.envios.empty());
    FechaLoteEnvioSafra();
    syncsAoFechar_ = SincronizacoesLog::Total();
    ConcluiLoteEnvioSafra();
  }
  void TearDown() override {
    ConcluiLoteEnvioSafra();
    ConfirmacaoSafra::TearDown();
  }
  unsigned long syncsAoFechar_ = 0;
  static std::string Terminal(int i) {
    char t[16];
    snprintf(t, sizeof t, "TERM%04d", i);
    return t;
  }
  static std::string VendaDe(const std::string &terminal) {
    return Requisicao(1, 56, kEmpresa, {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}, terminal);
  }
  // The frames as the module hands them to the link, each with the syncs made before it.
  link_safra_teste::EnviosVigiados vigia_;
};

TEST_F(LoteConfirmacoes, WaitingConfirmationsShareTheirCommitsAndLeaveAfterThem) {
  std::map<size_t, unsigned long> syncs;
  Respostas(1 + 5, [&] {  // the BIN push, then the approvals
    int terminal = 1;
    for (size_t n : {1u, 4u}) {
      std::vector<std::string> nsus, pedidos;
      for (size_t i = 0; i < n; ++i) {
        nsus.push_back(VendaAprovada(Terminal(terminal++)));
        pedidos.push_back(Confirmacao(128, Hoje(), nsus.back()));
      }
      ASSERT_NO_FATAL_FAILURE(Trata(pedidos, true));
      syncs[n] = SincronizacoesLog::Total();
      const std::vector<Frame> frames = Enviados();
      ASSERT_EQ(frames.size(), n);
      ASSERT_EQ(vigia_.envios.size(), n);
      // The rewrites that finished them wait for the next commit: the close synced nothing
      // after the frames.
      EXPECT_EQ(syncsAoFechar_, vigia_.envios[0].syncs);
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(frames[i].tipo, 1);
        EXPECT_EQ(frames[i].msg.mti, "1202");
        EXPECT_EQ(frames[i].id, "00" + nsus[i]);
        // Each left after the one commit of the confirmed records and before the commit that
        // finished them.
        EXPECT_GT(vigia_.envios[i].syncs, 0u);
        EXPECT_EQ(vigia_.envios[i].syncs, vigia_.envios[0].syncs);
        EXPECT_LT(vigia_.envios[i].syncs, syncs[n]);
        EXPECT_EQ(Registro(nsus[i]).bytes[RLS_ESTADO], 4);
      }
    }
  });
  // Four confirmations read together cost the syncs of one.
  EXPECT_EQ(syncs[4], syncs[1]);
}

// The requests read together give the records, states and frames they give one at a time: a
// confirmation of a cancellation marks the transaction it references before the next request
// reads it, and a record marked by a later request of the batch is not finished over it.
TEST_F(LoteConfirmacoes, ABatchLeavesWhatTheRequestsOneAtATimeLeave) {
  std::map<bool, std::vector<std::string>> resultado;
  Respostas(1 + 2 * 10, [&] {
    int terminal = 1;
    for (bool lote : {false, true}) {
      std::map<std::string, std::string> papel;  // NSU -> role in the scenario
      auto aprovada = [&](const char *nome) {
        const std::string nsu = VendaAprovada(Terminal(terminal++));
        papel[nsu] = nome;
        return nsu;
      };
      const std::string venda = aprovada("venda"), ref = aprovada("ref"), canc = aprovada("canc"),
                        ref2 = aprovada("ref2"), canc2 = aprovada("canc2"), pend = aprovada("pend"),
                        recusa = aprovada("recusa"), nao = aprovada("nao"), ref3 = aprovada("ref3"),
                        canc3 = aprovada("canc3");
      FazCancelamento(canc, ref);
      FazCancelamento(canc2, ref2);
      FazCancelamento(canc3, ref3);
      Regrava(ref3, [](RegLogSafra &r) {
        r.bytes[RLS_ESTADO] = 135;
        memset(r.bytes + RLS_DOC_REFERENCIADO, '7', RLS_DOC_REFERENCIADO_TAM);
      });
      ASSERT_NO_FATAL_FAILURE(Trata({Confirmacao(128, Hoje(), venda), Confirmacao(128, Hoje(), canc),
                                     Confirmacao(128, Hoje(), ref), Confirmacao(128, Hoje(), ref2),
                                     Confirmacao(128, Hoje(), canc2), VendaDe(Terminal(terminal++)),
                                     Confirmacao(134, Hoje(), pend), Confirmacao(135, Hoje(), recusa),
                                     Confirmacao(129, Hoje(), nao), Confirmacao(129, Hoje(), canc3)},
                                    lote));
      std::vector<std::string> &r = resultado[lote];
      const std::vector<Frame> frames = Enviados();
      for (const Frame &f : frames) {
        const std::string nsu = f.msg.campos.count(11) ? f.msg.campos.at(11) : "";
        std::string linha = std::to_string(f.tipo) + " " + f.msg.mti + " ";
        if (f.msg.mti == "1420") {
          // A reversal names what it reverses; its record is new, in state 1.
          linha += "desfaz " + papel[f.msg.campos.at(56).substr(4, 6)] + " estado " +
                   std::to_string(Registro(nsu).bytes[RLS_ESTADO]);
        } else {
          linha += papel.count(nsu) ? papel[nsu] : "nova";
        }
        r.push_back(linha);
      }
      for (const auto &p : papel) {
        const RegLogSafra reg = Registro(p.first);
        r.push_back(p.second + " estado " + std::to_string(reg.bytes[RLS_ESTADO]) + " doc " +
                    Texto(reg, RLS_DOC_REFERENCIADO, RLS_DOC_REFERENCIADO_TAM));
      }
      if (lote) {
        ASSERT_EQ(vigia_.envios.size(), frames.size());
        for (const auto &v : vigia_.envios) {
          EXPECT_GT(v.syncs, 0u) << v.id;
          EXPECT_EQ(v.syncs, vigia_.envios[0].syncs) << v.id;
        }
      }
    }
  });
  EXPECT_EQ(resultado[true], resultado[false]);
  // What the requests one at a time leave, in the requests' order (the referenced transaction
  // marked by the confirmation of its cancellation has nothing left to confirm).
  const std::vector<std::string> esperado = {
      "1 1202 venda", "1 1402 canc", "1 1202 ref2", "1 1402 canc2", "0 1200 nova", "1 1202 pend",
      "0 1420 desfaz recusa estado 1", "0 1420 desfaz nao estado 1", "0 1420 desfaz canc3 estado 1"};
  ASSERT_GE(resultado[false].size(), esperado.size());
  EXPECT_EQ(std::vector<std::string>(resultado[false].begin(),
                                     resultado[false].begin() + static_cast<long>(esperado.size())),
            esperado);
}

// A commit that fails gives each write it covered the audit text that write gives alone, and
// the requests go on as they do then: the confirmations still leave, the reversal still goes.
TEST_F(LoteConfirmacoes, AFailedCommitGivesEachWriteTheTraceItGivesAlone) {
  std::map<bool, std::vector<std::string>> resultado;
  Respostas(1 + 2 * 3, [&] {
    int terminal = 1;
    for (bool lote : {false, true}) {
      Canais canais;
      const std::string a = VendaAprovada(Terminal(terminal++)),
                        b = VendaAprovada(Terminal(terminal++)),
                        c = VendaAprovada(Terminal(terminal++));
      ASSERT_NO_FATAL_FAILURE(Trata({Confirmacao(128, Hoje(), a), Confirmacao(128, Hoje(), b),
                                     Confirmacao(129, Hoje(), c)},
                                    lote, true));
      SincronizacoesLog::Zera();
      std::vector<std::string> &r = resultado[lote];
      for (const Frame &f : Enviados()) r.push_back(std::to_string(f.tipo) + " " + f.msg.mti);
      const std::pair<const char *, std::string> textos[] = {
          {"regrava", "Erro regrava confirmacao"},
          {"grava 129", "Erro GravaLog (trata_nao_confirmacao_pdv) Nsu=" + c},
          {"insere desfazimento", "Erro na gravacao da Log [3]"}};
      for (const auto &t : textos)
        r.push_back(std::string(t.first) + " x" + std::to_string(canais.Conta(TRACE_GRAVAAUDIT, t.second)));
      for (const std::string &nsu : {a, b, c})
        r.push_back("estado " + std::to_string(Registro(nsu).bytes[RLS_ESTADO]));
    }
  });
  EXPECT_EQ(resultado[true], resultado[false]);
  EXPECT_EQ(resultado[false],
            (std::vector<std::string>{"1 1202", "1 1202", "0 1420", "regrava x4", "grava 129 x1",
                                      "insere desfazimento x1", "estado 4", "estado 4",
                                      "estado 6"}));
}

// A frame held for the batch's commit is audited with the masks of its own message, whatever
// was built after it.
TEST_F(LoteConfirmacoes, AHeldFrameKeepsItsOwnAuditMasks) {
  Respostas(1 + 2, [&] {
    const std::string a = VendaAprovada(Terminal(1)), b = VendaAprovada(Terminal(2));
    FramesAuditados auditados;
    ASSERT_NO_FATAL_FAILURE(Trata({VendaDe(Terminal(3)), Confirmacao(129, Hoje(), a),
                                   Confirmacao(128, Hoje(), b)},
                                  true));
    std::vector<std::string> enviados;
    for (const Frame &f : Enviados()) enviados.push_back(f.msg.mti);
    EXPECT_EQ(enviados, (std::vector<std::string>{"1200", "1420", "1202"}));
    ASSERT_GE(auditados.frames.size(), 3u);
    int comCartao = 0;
    for (size_t i = 0; i < 3; ++i) {
      const std::string &f = auditados.frames[i];
      EXPECT_EQ(f.find("4111111111111111"), std::string::npos) << i;
      comCartao += f.find("411111") != std::string::npos;
    }
    EXPECT_EQ(comCartao, 2);  // the sale and the reversal carry the card, masked
  });
}

// A closed batch's finishing rewrites are written at once and committed with the next batch:
// when that commit fails, they get the audit text of their own failed commit.
TEST_F(LoteConfirmacoes, TheFinishingRewritesShareTheNextBatchsCommit) {
  Canais canais;
  Respostas(1 + 2, [&] {
    const std::string a = VendaAprovada(Terminal(1)), b = VendaAprovada(Terminal(2));
    SincronizacoesLog::Zera();
    ASSERT_EQ(AbreLoteEnvioSafra(), 1);
    Despacha(Confirmacao(128, Hoje(), a));
    FechaLoteEnvioSafra();
    EXPECT_EQ(Registro(a).bytes[RLS_ESTADO], 4);
    SincronizacoesLog::FalhamTodas();  // counted from here
    ASSERT_EQ(AbreLoteEnvioSafra(), 1);
    Despacha(Confirmacao(128, Hoje(), b));
    FechaLoteEnvioSafra();
    // One commit for b's confirmed record and a's finishing rewrite; both failed.
    EXPECT_EQ(SincronizacoesLog::Total(), 1u);
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Erro regrava confirmacao"), 2);
    ConcluiLoteEnvioSafra();
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Erro regrava confirmacao"), 3);
    EXPECT_EQ(Registro(b).bytes[RLS_ESTADO], 4);
  });
}

// While the confirmations' frames wait for the driver link, the reader lets go of the module
// mutex: another thread takes it meanwhile. Here that thread brings the driver's queue up, so the
// close ends with the frames taken only if it let go.
TEST_F(LoteConfirmacoes, TheReaderLetsGoOfTheModuleMutexWhileTheLinkTakesTheFrames) {
  Canais canais;
  Respostas(1 + 1, [&] {
    const std::string a = VendaAprovada(Terminal(1));
    const int16_t semDriver = static_cast<int16_t>(rede_ + 300);
    canal_test::AbreLink(semDriver, nullptr);
    DefineRedeIntercom(semDriver);
    ASSERT_EQ(AbreLoteEnvioSafra(), 1);
    QD_MutexLock(&g_mutexModuloSafra);
    canal_test::FilaDriverSobTrava fila(
        semDriver, [] { QD_MutexLock(&g_mutexModuloSafra); }, [] { QD_MutexUnlock(&g_mutexModuloSafra); });
    Despacha(Confirmacao(128, Hoje(), a));
    FechaLoteEnvioLeitorSafra(&g_mutexModuloSafra);
    fila.Fim();
    QD_MutexUnlock(&g_mutexModuloSafra);
    EXPECT_TRUE(fila.TomouAntesDoFim());
    ConcluiLoteEnvioSafra();
    FinalizaComunicacaoModulo(semDriver);
    DefineRedeIntercom(rede_);
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Confirmacao nao entregue ao driver Nsu=" + a), 0);
    EXPECT_EQ(Registro(a).bytes[RLS_ESTADO], 4);
  });
}

// The driver's queue is away: the batch's frames are waited for once, and each confirmation
// keeps its record for the next start to send again, audited as alone.
TEST_F(LoteConfirmacoes, ConfirmationsTheLinkDidNotTakeAreLeftForTheNextStart) {
  Canais canais;
  Respostas(1 + 2, [&] {
    const std::string a = VendaAprovada(Terminal(1)), b = VendaAprovada(Terminal(2));
    const int16_t semDriver = static_cast<int16_t>(rede_ + 200);
    canal_test::AbreLink(semDriver, nullptr);
    DefineRedeIntercom(semDriver);
    ASSERT_NO_FATAL_FAILURE(Trata({Confirmacao(128, Hoje(), a), Confirmacao(128, Hoje(), b)}, true));
    FinalizaComunicacaoModulo(semDriver);
    DefineRedeIntercom(rede_);
    for (const std::string &nsu : {a, b}) {
      EXPECT_EQ(Registro(nsu).bytes[RLS_ESTADO], SAFRA_ESTADO_CONFIRMADA_A_ENVIAR) << nsu;
      EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Confirmacao nao entregue ao driver Nsu=" + nsu), 1);
    }
  });
}
