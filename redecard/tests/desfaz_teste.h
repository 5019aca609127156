// A Redecard module in the test's process for the reversal, undo and time-out tests: a product
// root with its log, the fake clock, the real host-message builders, one company in the table
// with every table present (its acquirer entry, as wide as the layout's, holding the requests'
// NII at 80 and the reversals' at 98 and, where the entry reaches it, 140),
// the process state with its transaction mutex, and the driver link whose TX queue the test
// reads.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../../basico/tests/link_modulo_teste.h"
#include "data_redecard.h"
#include "desfaz_redecard.h"
#include "intercom.h"
#include "isoteste.h"
#include "log_redecard.h"
#include "modulo_teste.h"
#include "montamsg_campos_redecard.h"
#include "montamsg_redecard.h"
#include "morvo_shop.h"
#include "morvo_test_time.h"
#include "nbibllog.h"
#include "../../basico/tests/contador_sincronizacoes_log.h"
#include "redecard_teste.h"
#include "timeouts_redecard.h"
#include "ultima_trn_redecard.h"

namespace redecard_teste {

using namespace redecard;

inline constexpr char kEmpresaDesfaz[] = "00000001";
inline constexpr char kEstabDesfaz[] = "012345678901234";

class VigiaReversao;

class DesfazTeste : public ::testing::Test {
  friend class VigiaReversao;

 protected:
  void SetUp() override {
    m_.raiz.Grava("config/conflog.ini", "[Log]\r\nPathLogsMorvo=" + (m_.raiz / "log") + "\r\n");
    ASSERT_EQ(DefineLog(&LAYOUT_L0601), 0);
    LeAmbienteConstrutoresRedecard();
    InicializaTabDesfazimento();
    InicializaTabUltimaTrn();
    processo_.ctx = m_.ctx;
    ASSERT_EQ(QD_MutexObjInit(&processo_.mutex, 0), 0);
    DefineProcessoRedecard(&processo_);
    static int16_t proxima = 760;
    rede_ = proxima++;
    DefineRedeIntercom(rede_);
    ASSERT_NO_FATAL_FAILURE(canal_test::AbreLink(rede_, &tx_));
    Empresa();
  }
  void TearDown() override {
    // The company's tables live in the fixture.
    m_.ctx->numEmpresas = 0;
    m_.ctx->empresaAtual = nullptr;
    m_.ctx->issuerAtual = nullptr;
    FinalizaComunicacaoModulo(rede_);
    if (tx_ != nullptr) QD_MsgQueueClose(&tx_);
    DefineProcessoRedecard(nullptr);
    EncerraLog();
    QD_MutexObjDestroy(&processo_.mutex);
    InicializaTabDesfazimento();
  }

  // The company for the context's layout.
  void Empresa() {
    const uint32_t largura = m_.ctx->layout->tamAcquirer;
    terminal_.assign(TAM_REG_TERMINAL, ' ');
    acquirer_.assign(largura - 1, '0');
    acquirer_.replace(80, 6, "000123");
    acquirer_.replace(98, 6, "000420");  // reversals
    if (140 + 6 < largura) acquirer_.replace(140, 6, "000640");  // L0601's reversals of codes 64-79
    acquirer_.push_back('\0');
    outra_.assign(512, '0');
    conf_.assign(688, ' ');
    conf_.replace(100 + 16 * 5, 15, kEstabDesfaz);
    config_ = ConfigEmpresaRedecard{};
    config_.loopDesfazimento = 99;
    EmpresaRedecard &e = m_.ctx->empresas[0];
    e = EmpresaRedecard{};
    memcpy(e.codigo, kEmpresaDesfaz, 9);
    e.estado = EMPRESA_ABERTA;
    e.confEmpresa = reinterpret_cast<uint8_t *>(conf_.data());
    e.config = &config_;
    TabelasRedecard &t = e.tabelas;
    t.terminal = terminal_.data();
    t.acquirers = {acquirer_.data(), 1, largura};
    for (TabelaRedecard *x : {&t.ranges, &t.issuers, &t.iccs, &t.aids}) *x = {outra_.data(), 1, 64};
    m_.ctx->numEmpresas = 1;
  }

  // A transaction record of the company (network 5, terminal TERM0001, NID 7).
  static RegLogRedecard Registro(uint8_t codigo, uint8_t estado) {
    RegLogRedecard r{};
    r.bytes[RLR_REDE] = REDE_REDECARD;
    r.bytes[RLR_CODIGO_TRN] = codigo;
    r.bytes[RLR_ESTADO] = estado;
    r.bytes[RLR_NID] = 7;
    GravaCampoRegLog(&r, RLR_TERMINAL, 8, "TERM0001");
    GravaCampoRegLog(&r, RLR_EMPRESA, 8, kEmpresaDesfaz);
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, "003000");
    GravaCampoRegLog(&r, RLR_HORA, 6, "100000");
    GravaCampoRegLog(&r, RLR_DATA, 4, Hoje().c_str());
    GravaCampoRegLog(&r, RLR_VALOR, 12, "000000001000");
    GravaCampoRegLog(&r, RLR_BIT32, 6, "476173");
    GravaCampoRegLog(&r, RLR_ESTABELECIMENTO, 15, kEstabDesfaz);
    GravaCampoRegLog(&r, RLR_MODO_ENTRADA, 3, "021");
    GravaCampoRegLog(&r, RLR_NSU_HOST, 9, "123456789");
    return r;
  }
  static ComplementoLogRedecard Complemento() {
    ComplementoLogRedecard c{};
    GravaCampoComplemento(&c, CLR_VALOR, 12, "000000001000");
    GravaCampoComplemento(&c, CLR_MOEDA, 3, "076");
    return c;
  }
  // Inserts the record into the log of the day ("" today); its NSU.
  static std::string Insere(RegLogRedecard r, ComplementoLogRedecard c, const std::string &dia = "") {
    const std::string d = dia.empty() ? Hoje() : dia;
    GravaCampoRegLog(&r, RLR_DATA, 4, d.c_str());
    char *nsu = CampoRegLog(&r, RLR_NSU);
    EXPECT_EQ(InsereLogRedecard(kEmpresaDesfaz, &r, &c, d.c_str(), LOG_SAIDA_NSU_STR, nsu, 0), 0);
    return std::string(nsu, 6);
  }
  static RegLogRedecard Le(const std::string &nsu, const std::string &dia = "") {
    RegLogRedecard r{};
    ComplementoLogRedecard c{};
    EXPECT_EQ(LeLog(kEmpresaDesfaz, &r, &c, nsu.c_str(), (dia.empty() ? Hoje() : dia).c_str()), 0);
    return r;
  }
  static std::string Hoje() {
    char mmdd[5];
    DataHojeRedecard(mmdd, nullptr);
    return mmdd;
  }
  // The records of the company's log of the day, in order.
  static std::vector<RegLogRedecard> Registros(const std::string &dia = "") {
    std::vector<RegLogRedecard> v;
    T_CONTROLE_PROCURA_LOG_st *p = nullptr;
    if (IniciaProcuraRegistroLog(&p, kEmpresaDesfaz, (dia.empty() ? Hoje() : dia).c_str(), 0) != 0) return v;
    RegLogRedecard r{};
    ComplementoLogRedecard c{};
    while (LeProcuraRegistroLog(p, &r, &c) == 0) v.push_back(r);
    FinalizaProcuraRegistroLog(&p);
    return v;
  }
  // The reversal records of the day that name transaction `nsu`.
  static int ReversoesDe(const std::string &nsu, const std::string &dia = "") {
    int n = 0;
    for (const RegLogRedecard &r : Registros(dia))
      n += r.bytes[RLR_CODIGO_TRN] == CODIGO_DESFAZIMENTO &&
           std::string(CampoRegLog(&r, RLR_NSU_DESFEITO), 6) == nsu;
    return n;
  }
  // The next host message on the TX queue, read back behind its frame header and NII.
  isoteste::Mensagem Enviada(std::string *nii = nullptr) {
    // Every send adds its time-out entry first: a read never waits for a message not sent.
    if (QuantidadeTabTimeout() == 0) {
      ADD_FAILURE() << "nothing sent";
      return {};
    }
    const std::string frame = canal_test::LeMensagem(tx_);
    isoteste::Mensagem m;
    if (frame.size() < INTERCOM_TAM_CABECALHO + TAMANHO_NII + 4) {
      ADD_FAILURE() << "short frame";
      return m;
    }
    if (nii != nullptr) *nii = frame.substr(INTERCOM_TAM_CABECALHO, TAMANHO_NII);
    std::string erro;
    EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoRedecard(),
                                     frame.substr(INTERCOM_TAM_CABECALHO + TAMANHO_NII), &m, &erro))
        << erro;
    return m;
  }

  // Fills the retry table up to its bound with reversals that are not in the log, due after the
  // first interval.
  static void EncheTabDesfazimento() {
    for (uint32_t i = QuantidadeTabDesfazimento(); i < MAX_TAB_DESFAZIMENTO; ++i) {
      char nsu[7];
      snprintf(nsu, sizeof nsu, "9%05u", i);
      ASSERT_EQ(InsereTabDesfazimento(nsu, Hoje().c_str(), kEmpresaDesfaz, 0), 1);
    }
  }
  // Fills the time-out table with sales of another terminal that expire in an hour.
  void EncheTabTimeout() {
    while (QuantidadeTabTimeout() < MAX_TAB_TIMEOUT) {
      char nsu[7];
      snprintf(nsu, sizeof nsu, "8%05u", static_cast<unsigned>(QuantidadeTabTimeout()));
      ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0002", nsu, 3600, kEmpresaDesfaz, 48, "", "\x00\x01\x23" "0200",
                                   kEstabDesfaz, Hoje().c_str(), 48, 0, nullptr),
                1);
    }
  }
  // Passes of the retry sender 5 s apart, at most `passos`, until they have sent the reversal of
  // each NSU in `faltam`; every message they send is read. True when each went.
  bool PassaAteEnviar(std::set<std::string> faltam, int passos) {
    for (int p = 0; p < passos && !faltam.empty(); ++p) {
      relogio_.Advance(5);
      for (int n = PassoDesfazimento(m_.ctx); n > 0; --n) {
        const isoteste::Mensagem m = Enviada();
        if (m.mti == "0420" && m.campos.count(11) != 0) faltam.erase(m.campos.at(11));
      }
    }
    return faltam.empty();
  }

  morvo_test::FakeClock relogio_{morvo_test::LocalEpoch(2026, 12, 14, 10)};
  Modulo m_;
  ProcessoRedecard processo_{};
  int16_t rede_ = 0;
  QD_i_MSGQUEUE *tx_ = nullptr;
  std::string terminal_, acquirer_, outra_, conf_;
  ConfigEmpresaRedecard config_{};
};

// While it lives, every sync of the log notes the state of transaction `nsu` and whether a
// reversal record names it: "6 com", "5 sem".
class VigiaReversao : public basico_teste::VigiaSincronizacoesLog {
 public:
  explicit VigiaReversao(const std::string &nsu)
      : VigiaSincronizacoesLog([nsu] {
          RegLogRedecard t{};
          LeLog(kEmpresaDesfaz, &t, nullptr, nsu.c_str(), nullptr);
          return std::to_string(t.bytes[RLR_ESTADO]) +
                 (DesfazTeste::ReversoesDe(nsu) > 0 ? " com" : " sem");
        }) {}
  // The syncs that saw the transaction in `estado` with (or without) its reversal's record.
  static long Vistos(uint8_t estado, bool comReversao) {
    return Conta(std::to_string(estado) + (comReversao ? " com" : " sem"));
  }
};

}  // namespace redecard_teste
