// The Redecard program as a process on a product root of its own, driven through the PDV
// interface manager's stand-in: the runs that both layouts' programs must pass, each taking the
// program and its layout (the parameter file's name, the log's record sizes).
//   - RodaVarreduraInicio: the start-up scan of today's log sends again an offline transaction
//     left without its answer and reverses a sale left at the host; SIGTERM ends with exit 0.
//   - RodaTimeoutHost: a request the silent host never answers is answered "Servico indisp."
//     within its time-out and left in state 5.
//   - RodaDesfazimentoPdv: an undo of a sale this run never served is looked up in the log by
//     the queue's consumer, reversed and answered with the bare header.
//   - RodaParadaComDesfazimentos: a stop with undo requests still queued closes the queue, joins
//     its consumer and exits 0; the undos answered meanwhile are whole.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "../../basico/tests/raiz_processo_teste.h"
#include "../../basico/tests/respostas_gerente_teste.h"
#include "cifraregistro.h"
#include "confempresa.h"
#include "data_redecard.h"
#include "log_redecard.h"
#include "modulo_teste.h"
#include "morvo_test_time.h"
#include "nbibllog.h"
#include "parametros_teste.h"
#include "qd_byteorder.h"
#include "qd_relogio.h"
#include "redecard_teste.h"

namespace redecard_teste {

inline constexpr char kEmpresaProcesso[] = "00000001";

// A module still running when a test ends (a failed assertion) is killed and reaped.
struct MataAoSair {
  basico_test::Child *c;
  ~MataAoSair() {
    if (c->pid > 0) kill(c->pid, SIGKILL), basico_test::Finish(*c);
  }
};

// A product root for the module with its log directory; MORVO_IPC_DIR unset at the end.
class ProcessoRedecardTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    basico_test::PreparaRaizModulo(raiz_.root.path(), 5, "REDECARD",
                                   [&](const std::string &r, const std::string &c) { raiz_.Grava(r, c); });
    raiz_.Grava("config/conflog.ini", "[Log]\r\nPathLogsMorvo=" + (raiz_ / "log") + "\r\n");
  }
  void TearDown() override { unsetenv("MORVO_IPC_DIR"); }
  Raiz raiz_;
};

// A company whose .cnf gives host requests `timeout` seconds and whose parameter file (under
// the layout's name) loads every table.
inline void EmpresaProcesso(Raiz &raiz, const redecard::LayoutRedecard *layout, uint8_t timeout) {
  basico_test::MakeDir(raiz / "etc");
  ASSERT_EQ(DefineRaizChaves(raiz.root.path().c_str()), 0);
  std::string cnf(TAM_REG_CONF_EMPRESA, '0');
  QD_PutUInt16Le(&cnf[0], 272);
  cnf[16] = static_cast<char>(timeout);
  cnf[17] = 0;
  cnf.replace(100 + 16 * 5, 15, "000000001234567");
  raiz.Grava(std::string("config/") + kEmpresaProcesso + ".cnf", cnf);
  Parametros p = Parametros::Completo();
  p.SemTabela("NumeroAcquirer", "Acquirer_");
  std::string acquirer = Preenche("ACQ01", 148, ' ');
  for (size_t offset : {80, 86, 92, 98, 104, 110, 116, 128, 140}) acquirer.replace(offset, 6, "000005");
  p.Tabela("NumeroAcquirer", "Acquirer_%02d", {acquirer});
  p.Grava(raiz, std::string("config/redecard/") + kEmpresaProcesso + "/" + layout->radicalArquivo + ".ini");
  DefineRaizChaves(nullptr);
}

// The records of the company's log of today, read outside the test's own cache.
inline std::vector<redecard::RegLogRedecard> RegistrosDeHoje(const redecard::LayoutRedecard *layout) {
  std::vector<redecard::RegLogRedecard> v;
  if (redecard::DefineLog(layout) != 0) return v;
  char hoje[5];
  redecard::DataHojeRedecard(hoje, nullptr);
  T_CONTROLE_PROCURA_LOG_st *p = nullptr;
  if (IniciaProcuraRegistroLog(&p, kEmpresaProcesso, hoje, 0) == 0) {
    redecard::RegLogRedecard reg{};
    redecard::ComplementoLogRedecard comp{};
    while (LeProcuraRegistroLog(p, &reg, &comp) == 0) v.push_back(reg);
    FinalizaProcuraRegistroLog(&p);
  }
  EncerraLog();
  return v;
}

inline void ParaComSigterm(basico_test::Child &modulo, int espera = 5000) {
  kill(modulo.pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(basico_test::WaitExit(modulo, espera, &status));
  modulo.pid = 0;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

inline void RodaVarreduraInicio(const char *programa, const redecard::LayoutRedecard *layout) {
  using namespace redecard;
  char hoje[5];
  DataHojeRedecard(hoje, nullptr);
  ASSERT_EQ(DefineLog(layout), 0);
  // An offline send never answered ('$') and a sale left at the host (state 1).
  std::string nsus[2];
  const uint8_t estados[2] = {'$', ESTADO_PENDENTE};
  for (int i = 0; i < 2; ++i) {
    RegLogRedecard r{};
    ComplementoLogRedecard c{};
    r.bytes[RLR_REDE] = REDE_REDECARD;
    r.bytes[RLR_CODIGO_TRN] = 48;
    r.bytes[RLR_ESTADO] = estados[i];
    GravaCampoRegLog(&r, RLR_TERMINAL, 8, "TERM0001");
    GravaCampoRegLog(&r, RLR_EMPRESA, 8, kEmpresaProcesso);
    GravaCampoRegLog(&r, RLR_DATA, 4, hoje);
    char *nsu = CampoRegLog(&r, RLR_NSU);
    ASSERT_EQ(InsereLogRedecard(kEmpresaProcesso, &r, &c, hoje, LOG_SAIDA_NSU_STR, nsu, 0), 0);
    nsus[i] = std::string(nsu, 6);
  }
  EncerraLog();

  basico_test::Child modulo;
  const MataAoSair encerra{&modulo};
  // The manager's stand-in first: the module's start reaches its links and pushes its table
  // clean-up.
  const auto pushes =
      fake_tilbex::RespostasAoPrograma(5, "chunk", {}, 1, [&] { modulo = basico_test::Start({programa}); });
  ASSERT_EQ(pushes.size(), 1u);
  ASSERT_EQ(DefineLog(layout), 0);
  // Read outside the test's own cache: what the module wrote.
  auto estado = [&](const std::string &nsu) {
    RegLogRedecard lido{};
    ComplementoLogRedecard comp{};
    return LeLogTerminalEx(kEmpresaProcesso, nullptr, &lido, &comp, nsu.c_str(), hoje, LOG_LE_FORA_CACHE) == 0
               ? lido.bytes[RLR_ESTADO]
               : -1;
  };
  const bool feito = morvo_test::WaitUntil(
      [&] { return estado(nsus[0]) == '#' && estado(nsus[1]) == ESTADO_DESFEITA; }, 10000, 20);
  EncerraLog();
  EXPECT_TRUE(feito);
  ParaComSigterm(modulo);
  // The sale's reversal is a record of its own.
  int reversoes = 0;
  for (const RegLogRedecard &r : RegistrosDeHoje(layout))
    if (r.bytes[RLR_CODIGO_TRN] == CODIGO_DESFAZIMENTO &&
        std::string(CampoRegLog(&r, RLR_NSU_DESFEITO), 6) == nsus[1])
      ++reversoes;
  EXPECT_EQ(reversoes, 1);
}

inline void RodaTimeoutHost(Raiz &raiz, const char *programa, const redecard::LayoutRedecard *layout) {
  using namespace redecard;
  ASSERT_NO_FATAL_FAILURE(EmpresaProcesso(raiz, layout, 2));
  basico_test::Child modulo;
  const MataAoSair encerra{&modulo};
  const int64_t inicio = QD_RelogioSegundos();
  // The table pushes of the start and of the company's opening, then the request's answer.
  const auto r = fake_tilbex::RespostasAoPrograma(
      5, "chunk", {RequisicaoPdv(99, kEmpresaProcesso, "TERM0001", {"DPIN:PP123456"})}, 5,
      [&] { modulo = basico_test::Start({programa}); });
  const int64_t fim = QD_RelogioSegundos();
  ASSERT_FALSE(r.empty());
  const std::string &resposta = r.back();
  EXPECT_EQ(static_cast<uint8_t>(resposta[2]), 131);
  EXPECT_EQ(static_cast<uint8_t>(resposta[3]), 99);
  const auto itens = Itens(resposta);
  ASSERT_GE(itens.size(), 2u);
  EXPECT_EQ(itens[0], std::make_pair('D', std::string("Servico indisp.")));
  EXPECT_EQ(static_cast<uint8_t>(resposta[30]), 16);
  EXPECT_EQ(itens[1].first, 'H');
  EXPECT_EQ(itens[1].second.substr(0, 2), "TM");
  EXPECT_EQ(resposta.size() - 30, 104u);
  EXPECT_LE(fim - inicio, 2 + 2 + 1);  // the stand-in's last 300-ms wait included
  ParaComSigterm(modulo);
  // The request is in state 5 in the log.
  int estado99 = -1;
  for (const RegLogRedecard &reg : RegistrosDeHoje(layout))
    if (reg.bytes[RLR_CODIGO_TRN] == 99) estado99 = reg.bytes[RLR_ESTADO];
  EXPECT_EQ(estado99, ESTADO_NAO_ENVIADA);
}

inline void RodaDesfazimentoPdv(Raiz &raiz, const char *programa, const redecard::LayoutRedecard *layout) {
  using namespace redecard;
  ASSERT_NO_FATAL_FAILURE(EmpresaProcesso(raiz, layout, 30));
  char hoje[5];
  DataHojeRedecard(hoje, nullptr);
  ASSERT_EQ(DefineLog(layout), 0);
  // An approved sale of TERM0002 awaiting its confirmation (NID 7), with its complement.
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  r.bytes[RLR_REDE] = REDE_REDECARD;
  r.bytes[RLR_CODIGO_TRN] = 48;
  r.bytes[RLR_ESTADO] = ESTADO_APROVADA;
  r.bytes[RLR_NID] = 7;
  GravaCampoRegLog(&r, RLR_TERMINAL, 8, "TERM0002");
  GravaCampoRegLog(&r, RLR_EMPRESA, 8, kEmpresaProcesso);
  GravaCampoRegLog(&r, RLR_DATA, 4, hoje);
  GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, "003000");
  GravaCampoRegLog(&r, RLR_VALOR, 12, "000000001000");
  GravaCampoComplemento(&c, CLR_VALOR, 12, "000000001000");
  char *nsu = CampoRegLog(&r, RLR_NSU);
  ASSERT_EQ(InsereLogRedecard(kEmpresaProcesso, &r, &c, hoje, LOG_SAIDA_NSU_STR, nsu, 0), 0);
  const std::string venda(nsu, 6);
  EncerraLog();

  std::string desfaz = RequisicaoPdv(48, kEmpresaProcesso, "TERM0002");
  desfaz[offsetof(HeaderPdv, tipo_msg)] = 2;
  desfaz[offsetof(HeaderPdv, reservado)] = 8;
  basico_test::Child modulo;
  const MataAoSair encerra{&modulo};
  // The opening first, so that the company is open when the undo comes; the table pushes, the
  // opening's answer, then the undo's.
  const auto respostas = fake_tilbex::RespostasAoPrograma(
      5, "chunk", {RequisicaoPdv(1, kEmpresaProcesso, "TERM0001"), desfaz}, 6,
      [&] { modulo = basico_test::Start({programa}); });
  ParaComSigterm(modulo);
  int respostasDesfaz = 0;
  for (const std::string &m : respostas) {
    if (m.size() < sizeof(HeaderPdv) || m.compare(offsetof(HeaderPdv, terminal), 8, "TERM0002") != 0) continue;
    ++respostasDesfaz;
    EXPECT_EQ(m.size(), sizeof(HeaderPdv));
    EXPECT_EQ(static_cast<uint8_t>(m[offsetof(HeaderPdv, tipo_msg)]), 0);
  }
  EXPECT_EQ(respostasDesfaz, 1);
  int estado = -1, reversoes = 0;
  for (const RegLogRedecard &x : RegistrosDeHoje(layout)) {
    if (std::string(CampoRegLog(&x, RLR_NSU), 6) == venda) estado = x.bytes[RLR_ESTADO];
    if (x.bytes[RLR_CODIGO_TRN] == CODIGO_DESFAZIMENTO && std::string(CampoRegLog(&x, RLR_NSU_DESFEITO), 6) == venda)
      ++reversoes;
  }
  EXPECT_EQ(estado, ESTADO_DESFEITA);
  EXPECT_EQ(reversoes, 1);
}

inline void RodaParadaComDesfazimentos(Raiz &raiz, const char *programa, const redecard::LayoutRedecard *layout) {
  ASSERT_NO_FATAL_FAILURE(EmpresaProcesso(raiz, layout, 30));
  // Undos of terminals this run never served: each goes to the queue for a log look-up.
  constexpr int kDesfazimentos = 300;
  // The terminal opening first: the company is open, its tables loaded, when the undos come.
  std::vector<std::string> desfazimentos = {RequisicaoPdv(1, kEmpresaProcesso, "TERM0001")};
  for (int i = 0; i < kDesfazimentos; ++i) {
    char terminal[9];
    snprintf(terminal, sizeof terminal, "T%07d", i);
    std::string d = RequisicaoPdv(48, kEmpresaProcesso, terminal);
    d[offsetof(HeaderPdv, tipo_msg)] = 2;
    d[offsetof(HeaderPdv, reservado)] = 1;
    desfazimentos.push_back(d);
  }
  basico_test::Child modulo;
  const MataAoSair encerra{&modulo};
  // The stand-in writes every request, reads the first answers (the table pushes, the opening's,
  // the first undos') and leaves; the stop comes at once.
  const auto r = fake_tilbex::RespostasAoPrograma(5, "chunk", desfazimentos, 6,
                                                  [&] { modulo = basico_test::Start({programa}); });
  ParaComSigterm(modulo, 10000);
  int respondidos = 0;
  for (const std::string &resposta : r) {
    ASSERT_GE(resposta.size(), sizeof(HeaderPdv));
    if (resposta.compare(offsetof(HeaderPdv, terminal), 2, "T0") != 0) continue;  // table pushes
    ++respondidos;
    EXPECT_EQ(static_cast<uint8_t>(resposta[offsetof(HeaderPdv, tipo_msg)]), 255);
    const auto itens = Itens(resposta);
    ASSERT_FALSE(itens.empty());
    EXPECT_EQ(itens[0], std::make_pair('D', std::string("Trn nao existe")));
  }
  EXPECT_GE(respondidos, 1);
}

}  // namespace redecard_teste
