// The recovery at start: records an earlier run left in their host exchange (state 1) in the
// two newest daily files of a company become 91 and their sales are reversed at the fake Stone
// host (a separate process over verified TLS); an older file is left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modulo_teste.h"
#include "morvo_test_time.h"
#include "recuperacao_stone.h"
#include "transacoes_teste.h"

using namespace stone;

namespace {

using modulo_teste::Insere;
using modulo_teste::Le;
using modulo_teste::Raiz;

class RecuperacaoTest : public modulo_teste::ComHost {};

TEST_F(RecuperacaoTest, InProgressRecordsOfTheTwoNewestFilesAreReversedOnce) {
  RegistroLogStone antiga, ontem, hoje, consulta, aprovada;
  {
    // Written on three days by the replaced clock; the walk and the reversals run on today's.
    const time_t agora = time(nullptr);
    morvo_test::FakeClock relogio(agora - 2 * 86400);
    antiga = Insere(ESTADO_LOG_EM_ANDAMENTO);
    relogio.Set(agora - 86400);
    ontem = Insere(ESTADO_LOG_EM_ANDAMENTO);
    relogio.Set(agora);
    hoje = Insere(ESTADO_LOG_EM_ANDAMENTO);
    consulta = Insere(ESTADO_LOG_EM_ANDAMENTO, "10000", 'x');
    aprovada = Insere(ESTADO_LOG_APROVADA);
  }
  EXPECT_EQ(3, MarcaPendenciasInicio());
  // Marked and rewritten before any reversal.
  EXPECT_EQ(ESTADO_LOG_A_DESFAZER, Le(ontem).r.estado);
  EXPECT_EQ(ESTADO_LOG_A_DESFAZER, Le(hoje).r.estado);
  EXPECT_EQ(ESTADO_LOG_A_DESFAZER, Le(consulta).r.estado);
  EXPECT_EQ(0, Reversoes());

  EXPECT_EQ(0, Acerta_pendencia(nullptr));
  EXPECT_EQ(ESTADO_LOG_FALHA, Le(ontem).r.estado);
  EXPECT_EQ(ESTADO_LOG_FALHA, Le(hoje).r.estado);
  // Only sales are reversed; the older file is not walked; other states stay.
  EXPECT_EQ(ESTADO_LOG_A_DESFAZER, Le(consulta).r.estado);
  EXPECT_EQ(ESTADO_LOG_EM_ANDAMENTO, Le(antiga).r.estado);
  EXPECT_EQ(ESTADO_LOG_APROVADA, Le(aprovada).r.estado);
  EXPECT_EQ(2, Reversoes());

  // A second pass finds nothing left and reverses nothing again.
  EXPECT_EQ(0, MarcaPendenciasInicio());
  EXPECT_EQ(0, Acerta_pendencia(nullptr));
  EXPECT_EQ(2, Reversoes());
}

// What two starts in a row make of a record an earlier run left in each state: the record's
// state after them, the reversals the host got, and whether each start named the record to the
// operator as waiting for the PDV's word (approved, its confirmation maybe lost with that run).
struct CasoRecuperacao {
  uint8_t estado;
  char tipo;
  uint8_t estadoFinal;
  int reversoes;
  bool avisada;
};

std::ostream &operator<<(std::ostream &os, const CasoRecuperacao &c) {
  return os << "estado " << int(c.estado) << " tipo '" << c.tipo << "'";
}

class RecuperacaoEstadosTest : public RecuperacaoTest,
                               public ::testing::WithParamInterface<CasoRecuperacao> {};

TEST_P(RecuperacaoEstadosTest, EachStateIsSettledOnceOrKeptAndNamed) {
  const CasoRecuperacao &caso = GetParam();
  const RegistroLogStone registro = Insere(caso.estado, "10000", caso.tipo);
  const std::string chave =
      "data " + std::string(registro.data, 4) + " NSU " + std::string(registro.nsu, 6);
  for (int inicio = 1; inicio <= 2; ++inicio) {
    MarcaPendenciasInicio();
    EXPECT_EQ(0, Acerta_pendencia(nullptr));
    EXPECT_EQ(caso.estadoFinal, Le(registro).r.estado) << "start " << inicio;
    EXPECT_EQ(caso.reversoes, Reversoes()) << "start " << inicio;
    int avisos = 0;
    for (const std::string &t : empresa_teste::Audit())
      avisos += t.find("Transacao aprovada sem confirmacao do PDV") != std::string::npos &&
                t.find(chave) != std::string::npos && t.find("terminal TERM0001") != std::string::npos;
    EXPECT_EQ(caso.avisada ? inicio : 0, avisos) << "start " << inicio;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Estados, RecuperacaoEstadosTest,
    ::testing::Values(
        CasoRecuperacao{ESTADO_LOG_EM_ANDAMENTO, ' ', ESTADO_LOG_FALHA, 1, false},
        CasoRecuperacao{ESTADO_LOG_APROVADA, ' ', ESTADO_LOG_APROVADA, 0, true},
        CasoRecuperacao{ESTADO_LOG_CONSULTADA, '0', ESTADO_LOG_CONSULTADA, 0, true},
        CasoRecuperacao{ESTADO_LOG_APROVADA, '6', ESTADO_LOG_APROVADA, 0, true},
        CasoRecuperacao{ESTADO_LOG_FINALIZADA, ' ', ESTADO_LOG_FINALIZADA, 0, false},
        CasoRecuperacao{ESTADO_LOG_NAO_CONFIRMADA, ' ', ESTADO_LOG_DESFEITA, 1, false},
        CasoRecuperacao{ESTADO_LOG_PENDENCIA_NAO_CONFIRMADA, ' ', ESTADO_LOG_PENDENCIA_DESFEITA, 1,
                        false},
        CasoRecuperacao{ESTADO_LOG_A_DESFAZER, ' ', ESTADO_LOG_FALHA, 1, false},
        CasoRecuperacao{ESTADO_LOG_PENDENCIA_CONFIRMADA, ' ', ESTADO_LOG_PENDENCIA_CONFIRMADA, 0,
                        false},
        CasoRecuperacao{ESTADO_LOG_DESFEITA, ' ', ESTADO_LOG_DESFEITA, 0, false}));

// A record that moved on between the marking and the recovery thread is not reversed.
TEST_F(RecuperacaoTest, RecordChangedAfterTheMarkingIsLeftAlone) {
  const RegistroLogStone venda = Insere(ESTADO_LOG_EM_ANDAMENTO);
  ASSERT_EQ(1, MarcaPendenciasInicio());
  modulo_teste::Lido l = Le(venda);
  l.r.estado = ESTADO_LOG_FINALIZADA;
  ASSERT_EQ(0, RegravaRegistroLog(&l.r, &l.c));
  EXPECT_EQ(0, Acerta_pendencia(nullptr));
  EXPECT_EQ(ESTADO_LOG_FINALIZADA, Le(venda).r.estado);
  EXPECT_EQ(0, Reversoes());
}

// The program itself: two sales an earlier run left in state 1, whose reversals the host holds
// 2 s each, and a new sale sent as soon as the program's request queue exists. The walk marks
// the old sales before the reader starts and the reversals run afterwards, so the new sale is
// approved and never reversed. The parameter is how long the host holds the new sale's own
// authorisation: with 5 s the sale is still in state 1 while the reversals run, so a walk that
// could still reach this run's records would reverse it.
class RecuperacaoProgramaTest : public modulo_teste::ComFakeStone,
                                public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ComFakeStone::SetUp();
    basico_test::MakeDir(Raiz("tmp"));
    empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=12345678901234\r\n",
                                "AplicacaoEmv=STONE\r\n");
  }
};

TEST_P(RecuperacaoProgramaTest, ASaleOfThisRunIsNotReversedByTheRecovery) {
  // One of yesterday's file and one of today's: a walk still reversing yesterday's would come to
  // today's file after this run's sale had been written there.
  RegistroLogStone ontem;
  {
    morvo_test::FakeClock relogio(time(nullptr) - 86400);
    ontem = Insere(ESTADO_LOG_EM_ANDAMENTO);
  }
  const RegistroLogStone hoje = Insere(ESTADO_LOG_EM_ANDAMENTO);
  ASSERT_TRUE(Comanda("/Cancellation 2 atraso 2000"));
  if (GetParam() > 0) {
    ASSERT_TRUE(Comanda("/Authorize 1 atraso " + std::to_string(GetParam())));
  }
  morvo_test::Child programa = morvo_test::Start({MORVO_STONE_LEGADO});
  // Another terminal's sale, so that its record is told apart from the recovered ones.
  std::string venda =
      transacoes_teste::Credito("1", "1", transacoes_teste::kTrilhaCredito, "10000", "1");
  venda.replace(4, 8, "TERM0002");
  // The opening's BIN push and the sale's reply (each read ends when its message comes; the
  // limit only bounds one that never does, well past the host's hold of the sale).
  std::string saida;
  morvo_test::Child fake = morvo_test::Start(
      {basico_test::Prog("prog_fake_tilbex"), "265", "legado", "cria", "abre",
       "req:" + empresa_teste::Hex(venda), "le:15000", "le:15000"});
  EXPECT_EQ(0, morvo_test::ExitCode(morvo_test::Finish(fake, &saida)));
  std::vector<transacoes_teste::Resposta> respostas;
  for (const std::string &hex : fake_tilbex::Mensagens(saida)) {
    const transacoes_teste::Resposta r = transacoes_teste::RespostaDe(hex);
    if (r.bytes.size() > 3 && static_cast<uint8_t>(r.bytes[3]) != 0xFE) respostas.push_back(r);
  }
  // The stop lets the recovery's reversals finish.
  kill(programa.pid, SIGTERM);
  EXPECT_EQ(0, morvo_test::ExitCode(morvo_test::Finish(programa)));

  ASSERT_EQ(1u, respostas.size()) << saida;
  EXPECT_EQ(0, respostas[0].Resultado());
  EXPECT_EQ(56, static_cast<uint8_t>(respostas[0].bytes[3]));
  RegistroLogStone nova;
  ComplementoLogStone complemento;
  memset(&nova, 0, sizeof nova);
  ASSERT_EQ(1, ProcuraTrnLog("00000001", "TERM0002", 1, &nova, &complemento));
  EXPECT_EQ(ESTADO_LOG_APROVADA, nova.estado);
  EXPECT_EQ(ESTADO_LOG_FALHA, Le(ontem).r.estado);
  EXPECT_EQ(ESTADO_LOG_FALHA, Le(hoje).r.estado);
  EXPECT_EQ(2, Reversoes());
  EXPECT_EQ(1, modulo_teste::Pedidos(dir_ + ".registro", "/Authorize"));
}

INSTANTIATE_TEST_SUITE_P(EsperaDaVenda, RecuperacaoProgramaTest, ::testing::Values(0, 5000));

}  // namespace
