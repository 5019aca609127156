// The recovery at start: records an earlier run left in their host exchange (state 1) in the
// two newest daily files of a company become 91 and their sales are reversed at the fake Stone
// host (a separate process over verified TLS); an older file is left alone.
#include <gtest/gtest.h>

#include "modulo_teste.h"
#include "morvo_test_time.h"
#include "recuperacao_stone.h"

namespace {

using modulo_teste::Insere;
using modulo_teste::Le;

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

}  // namespace
