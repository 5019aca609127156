// Tests of the pending-reversal store: its entries, the scan's minute between sends and three
// sends in all, against the fake host (a separate process), on the replaced clock.
#include "pendencias_stone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "qd_process.h"
#include "retry_teste.h"

using namespace stone;

namespace {

using empresa_teste::Raiz;
using morvo_test::FakeClock;

// Relative to the test's root and passed through Raiz() at each use; the store keeps one ini
// section per pending entry.
const char kArquivo[] = "config/stone/stone_pendencias.dat";

// The handler is registered as a plain function, so a test steers it through this global; SetUp
// puts it back to 0.
std::atomic<int> g_resultado15{0};

// The reversal answer: a result "15" when the test asks for it; the record rewritten.
void Desfazimento(RegEmpresaStone *e, RegistroLogStone *r, ComplementoLogStone *c,
                  TrabalhoRespostaHost *, DadosTransacaoStone *) {
  if (g_resultado15.load()) strcpy(r->codigoResposta, "15");
  // The key is a copy taken before the write, so the key and the record being written are separate
  // objects.
  const RegistroLogStone chave = *r;
  GravaLogStone(e->codigo, r, c, &chave, r->data);
}

class PendenciasTest : public empresa_teste::Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=123\r\n");
    // The handler table outlives a test, so TearDown sets entry 99 back to nullptr.
    DefineTratadorRespostaHost(99, Desfazimento);
    g_resultado15 = 0;
    unlink(Raiz(kArquivo).c_str());
    QD_InifileClear();
  }
  void TearDown() override {
    DefineTratadorRespostaHost(99, nullptr);
    DefineTemposPendencias(30000, 5000);
    Base::TearDown();
  }
  // An entry's section is the company code, an underscore and the NSU, so NSU 123456 gives
  // "00000001_123456".
  static std::string Secao(const RegistroLogStone &r) {
    return std::string("00000001_") + r.nsu;
  }
  // A missing key reads as an empty string, so a check against "0" also proves that the key was
  // written.
  static std::string Le(const std::string &secao, const char *chave) {
    char v[64];
    QD_InifileGetString(secao.c_str(), chave, "", v, sizeof v, Raiz(kArquivo).c_str());
    return v;
  }
  // Writes straight into the store, past IncluiPendencia, so a test can age an entry, set its send
  // count or plant one that is malformed.
  static void Escreve(const std::string &secao, const char *chave, const std::string &valor) {
    QD_InifileWriteString(secao.c_str(), chave, valor.c_str(), Raiz(kArquivo).c_str());
  }
  static void Varre() {
    static char lista[PENDENCIAS_TAM_LISTA];
    VarreTabPend(lista);
  }

  // As a member it is built before SetUp runs, so the company and the entries are already written
  // on the replaced clock.
  FakeClock relogio_{morvo_test::LocalEpoch(2024, 7, 9, 10, 0, 0)};
};

TEST_F(PendenciasTest, SentAMinuteAfterTheLastSendAndRemovedWhenAccepted) {
  retry_teste::FakeStone host(Raiz("host"));
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(retry_teste::LigaHost(host.porta()));
  const RegistroLogStone venda = retry_teste::Venda(4);
  ASSERT_NE(0, IncluiPendencia("00000001", venda.nsu, venda.data));
  EXPECT_EQ(1, ExistePendencia("00000001", venda.nsu));
  // A second inclusion of the same NSU returns 0, and the checks below still find the entry's date
  // and a send count of 0.
  EXPECT_EQ(0, IncluiPendencia("00000001", venda.nsu, venda.data));
  EXPECT_EQ(venda.data, Le(Secao(venda), "DATA_MORVO"));
  EXPECT_EQ("0", Le(Secao(venda), "NRO_ENVIOS"));

  const int64_t agora = FakeClock::Seconds();
  // The last send is put 30 s back, inside the minute, so the first scan must neither send nor
  // remove the entry.
  Escreve(Secao(venda), "TM_ULT_TRANSM", std::to_string(agora - 30));
  Varre();
  EXPECT_EQ(0, host.Conta("/Cancellation"));
  EXPECT_EQ(1, ExistePendencia("00000001", venda.nsu));

  // The last send was at agora - 30, so at agora + 31 it is 61 s old and the entry is due.
  FakeClock::Set(agora + 31);
  Varre();
  EXPECT_EQ(1, host.Conta("/Cancellation"));
  EXPECT_EQ(0, ExistePendencia("00000001", venda.nsu));
}

TEST_F(PendenciasTest, ResultFifteenCountsTheSendAndTheThirdGivesUp) {
  retry_teste::FakeStone host(Raiz("host"));
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(retry_teste::LigaHost(host.porta()));
  const RegistroLogStone venda = retry_teste::Venda(4);
  ASSERT_NE(0, IncluiPendencia("00000001", venda.nsu, venda.data));
  g_resultado15 = 1;
  // The entry has just been included and the clock has not moved, yet it is sent: the minute
  // counts from a send, not from the inclusion.
  Varre();
  EXPECT_EQ(1, host.Conta("/Cancellation"));
  EXPECT_EQ("1", Le(Secao(venda), "NRO_ENVIOS"));
  EXPECT_EQ(std::to_string(FakeClock::Seconds()), Le(Secao(venda), "TM_ULT_TRANSM"));

  // After the third send the entry goes at the next scan, at once and unsent, and the record
  // is given up.
  const RegistroLogStone outra = retry_teste::Venda(4);
  ASSERT_NE(0, IncluiPendencia("00000001", outra.nsu, outra.data));
  // Three sends are simulated by the count alone. The host's total must stay at 1, which also
  // shows that venda, sent at this same clock second, is not due again.
  Escreve(Secao(outra), "NRO_ENVIOS", "3");
  Varre();
  EXPECT_EQ(1, host.Conta("/Cancellation"));
  EXPECT_EQ(0, ExistePendencia("00000001", outra.nsu));
  EXPECT_EQ(86, retry_teste::Estado(outra));
  EXPECT_EQ(1, ExistePendencia("00000001", venda.nsu));

  // The host unreachable: the send is counted as well.
  host.Para();
  // 61 s after venda's first send it is due again. With the host stopped the count goes from 1 to
  // 2, while the record stays in state 4 for another attempt.
  FakeClock::Set(FakeClock::Seconds() + 61);
  Varre();
  EXPECT_EQ("2", Le(Secao(venda), "NRO_ENVIOS"));
  EXPECT_EQ(4, retry_teste::Estado(venda));
}

TEST_F(PendenciasTest, UselessEntriesAreRemovedWithoutASend) {
  retry_teste::FakeStone host(Raiz("host"));
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(retry_teste::LigaHost(host.porta()));
  const RegistroLogStone aprovada = retry_teste::Venda(2);
  ASSERT_NE(0, IncluiPendencia("00000001", aprovada.nsu, aprovada.data));
  // Sections whose values would name files elsewhere, or hold no date.
  const struct {
    const char *secao, *data;
  } kInvalidas[] = {{"../x_123456", "0709"}, {"00000001_12345/", "0709"},
                    {"00000001_654321", "07a9"}};
  // No sends and a last send at 0 make these entries due by count and by time, so their section
  // name or date is the one reason left to drop them.
  for (const auto &c : kInvalidas) {
    Escreve(c.secao, "DATA_MORVO", c.data);
    Escreve(c.secao, "NRO_ENVIOS", "0");
    Escreve(c.secao, "TM_ULT_TRANSM", "0");
  }
  // Listed after the entries are written, so a difference after the scan can come only from a file
  // the scan itself made or removed.
  const std::vector<std::string> antes = basico_test::List(Raiz(""));
  Varre();
  EXPECT_EQ(0, host.Conta("/Cancellation"));
  char lista[256];
  // An empty list leaves a NUL in the first byte, which is what the check below takes as no
  // sections left.
  memset(lista, 0, sizeof lista);
  QD_InifileGetSectionNames(lista, sizeof lista, Raiz(kArquivo).c_str());
  EXPECT_EQ('\0', lista[0]) << lista;
  EXPECT_EQ(antes, basico_test::List(Raiz("")));
  EXPECT_EQ(2, retry_teste::Estado(aprovada));
}

// No host is started: the record is in state 2, and such an entry is removed without a send.
TEST_F(PendenciasTest, TheThreadScansAfterItsFirstWait) {
  const RegistroLogStone aprovada = retry_teste::Venda(2);
  ASSERT_NE(0, IncluiPendencia("00000001", aprovada.nsu, aprovada.data));
  DefineTemposPendencias(30000, 5000);
  // Cleared before the thread exists, so the sleep measured below starts with the thread's own
  // first wait.
  FakeClock::ResetSlept();
  QD_THREAD *fio = nullptr;
  ASSERT_EQ(0, QD_ThreadCreate(&fio, TrataPendencias, nullptr, nullptr));
  // The limit of 20000 ms is shorter than the 30000 ms first wait, so this passes only because the
  // thread sleeps on the replaced clock.
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] { return ExistePendencia("00000001", aprovada.nsu) == 0; }, 20000));
  EXPECT_GE(FakeClock::SleptMs(), 30000u);
  // The thread must be told to end before the join, which would otherwise wait on its scan loop.
  EncerraTrataPendencias();
  QD_ThreadJoin(&fio, nullptr);
}

}  // namespace
