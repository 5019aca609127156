// Tests of the retry store: the file a reversal leaves, its sends on the replaced clock against
// the fake host (a separate process, stopped or answering), the files dropped or ignored, the
// store limit and what a stop leaves behind.
#include "retry_stone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cifraregistro.h"
#include "qd_byteorder.h"
#include "respostas_desfazimento.h"
#include "retry_teste.h"

using namespace stone;

namespace {

using empresa_teste::Raiz;
using morvo_test::FakeClock;

// Relative to the test root. The 265 is the module number that Abre passes to IniciaRetry, so the
// two must change together.
const char kDir[] = "tmp/265/retry";

// What the store's callbacks saw.
struct Visto {
  // Held by both callbacks while they write here, because a pass may run on a thread other than
  // the test's.
  std::mutex trava;
  std::vector<int64_t> envios;   // clock seconds of each resend
  std::vector<uint32_t> restantes;
  std::vector<std::string> erros;
  // Any other value is returned by Reenvia as it stands, and no host is contacted.
  int resultadoForcado = 0;      // 0: the real resend
};
// The callbacks are plain function pointers with no context argument, so they reach the running
// test's record through this. It must be set before the store opens and stay valid until the store
// is closed.
Visto *g_visto = nullptr;

// Notes the time and the sends left before the outcome is known, so failed sends count too. The
// inner block releases the lock before the real resend, which therefore runs its host exchange
// without holding it.
int Reenvia(const uint8_t *m, uint32_t n, const ChaveTextoRetry *c, uint32_t restantes) {
  {
    std::lock_guard<std::mutex> l(g_visto->trava);
    g_visto->envios.push_back(FakeClock::Seconds());
    g_visto->restantes.push_back(restantes);
    if (g_visto->resultadoForcado != 0) return g_visto->resultadoForcado;
  }
  return ReenviaMensagemHost(m, n, c, restantes);
}

// Hands the error to the real reporter first, so the audit lines the tests look for are still
// written, then keeps it as "nsu/text/code", with "NULL" for a null text.
void Erro(const ChaveTextoRetry *c, const char *texto, int codigo) {
  MrFuncErro(c, texto, codigo);
  std::lock_guard<std::mutex> l(g_visto->trava);
  g_visto->erros.push_back(std::string(c->nsu) + "/" + (texto ? texto : "NULL") + "/" +
                           std::to_string(codigo));
}

// Gives each test an empty store under a test root, one company and a frozen clock. Tests save a
// reversal with Guarda, move time and run the worker's pass with PassaEm, then look at the files,
// the log record's state and what the callbacks noted in visto_.
class RetryTest : public empresa_teste::Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    g_visto = &visto_;
    basico_test::MakeDir(Raiz("etc"));
    // Files left by an earlier test would be counted and sent as this one's, so the store's
    // directory goes before Abre.
    basico_test::RemoveTree(Raiz("tmp/265"));
    // These values give the schedule the tests expect: 3 sends per cycle times 2 cycles is 6
    // sends, and 30 minutes is the 1800 s before each cycle.
    ASSERT_TRUE(morvo_test::WriteFile(Raiz("config/morvorty.ini"),
                                      "[265]\r\nNumTentativas=3\r\nNumCiclos=2\r\nNumMin=30\r\n"));
    empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=123\r\n");
    RegistraRespostasDesfazimento();
    ASSERT_EQ(0, QD_MutexCreate(&travaEnvio_, 0));
    // The worker stays asleep: the tests run its passes themselves.
    TemposRetry tempos = {0xFFFFFFFFu, 6000, 2000, 5000, 500};
    DefineTemposRetry(&tempos);
    ASSERT_EQ(1, Abre());
  }
  void TearDown() override {
    // The store closes first, since it was given the address of travaEnvio_ and callbacks that use
    // g_visto; both are released only afterwards.
    EncerraRetry();
    DefineTemposRetry(nullptr);
    DefineTratadorRespostaHost(99, nullptr);
    QD_MutexDestroy(&travaEnvio_);
    g_visto = nullptr;
    Base::TearDown();
  }
  // Returns 1 on success. Tests also call it after EncerraRetry to play a new run over the files
  // already there.
  int Abre() { return IniciaRetry(265, &travaEnvio_, Reenvia, Erro); }

  // The company with a host time-out of 40 s.
  int Guarda(const RegistroLogStone &venda) {
    // Loads the company, puts 40 in the 16-bit word at offset 16 of its image and saves the
    // reversal with it. The 40 comes back as the spacing of sends inside a cycle. Gives -1 when
    // the company cannot be loaded.
    RegEmpresaStone e;
    memset(&e, 0, sizeof e);
    if (ObtemEmpresa("00000001", &e) != 1) return -1;
    QD_PutUInt16Le(e.imagemConf + 16, 40);
    const int rc = GravaDesfazimentoRetry(&e, &venda);
    LiberaCopiaEmpresa(&e);
    return rc;
  }
  // Company, NSU and month-day: 8 + 1 + 6 + 1 + 4 characters plus ".mr" make the 23 that the store
  // expects of a name.
  static std::string Nome(const RegistroLogStone &r) {
    return std::string("00000001_") + r.nsu + "_" + r.data + ".mr";
  }
  static std::string Arquivo(const std::string &nome) { return Raiz(std::string(kDir) + "/" + nome); }
  // The worker's pass at a clock time.
  static void PassaEm(int64_t segundos) {
    // The clock moves first, because the pass, run here on the caller's thread, compares due times
    // with it.
    FakeClock::Set(segundos);
    VerificaPendenciasDiretorio();
  }

  // 9 July, the "0709" of the file names written by hand below. Being a member, it is in place
  // before SetUp opens the store.
  FakeClock relogio_{morvo_test::LocalEpoch(2024, 7, 9, 10, 0, 0)};
  Visto visto_;
  QD_MUTEX *travaEnvio_ = nullptr;
};

TEST_F(RetryTest, AnUndeliverableReversalLeavesItsFile) {
  const int64_t t0 = FakeClock::Seconds();
  const RegistroLogStone venda = retry_teste::Venda(91);
  ASSERT_EQ(RETRY_OK, Guarda(venda));

  const std::string nome = Nome(venda);
  ASSERT_EQ(23u, nome.size());
  EXPECT_EQ(std::vector<std::string>{nome}, basico_test::List(Raiz(kDir)));
  const std::string b = morvo_test::ReadFile(Arquivo(nome));
  // 77 bytes of header and the one-byte message. The header starts with three NUL-terminated texts
  // of 9, 7 and 5 bytes, so its numbers begin at offset 21.
  ASSERT_EQ(78u, b.size());
  const auto *u = reinterpret_cast<const uint8_t *>(b.data());
  EXPECT_EQ(std::string("00000001\0", 9), b.substr(0, 9));
  EXPECT_EQ(std::string(venda.nsu) + '\0', b.substr(9, 7));
  EXPECT_EQ(std::string(venda.data) + '\0', b.substr(16, 5));
  EXPECT_EQ(40, QD_LoadUInt16Le(u + 21));
  EXPECT_EQ(1800, QD_LoadUInt16Le(u + 23));
  EXPECT_EQ(3, QD_LoadUInt16Le(u + 25));
  // Sends left over both cycles: 3 x 2.
  EXPECT_EQ(6, QD_LoadUInt16Le(u + 27));
  EXPECT_EQ(static_cast<uint32_t>(t0 + 1800), QD_LoadUInt32Le(u + 29));
  EXPECT_EQ(1u, QD_LoadUInt32Le(u + 33));
  EXPECT_EQ(std::string(40, '\0'), b.substr(37, 40));
  // The stored byte is the clear 99 enciphered under this installation's key. The key is drawn
  // at random, so a one-byte cipher text equals its clear text once in 256 installations: the
  // byte is compared with the cipher's own output, not with the clear value.
  uint8_t claro = 0, cifrado = 0;
  const uint8_t noventaENove = 99;
  // The cipher takes the NSU followed by the month, "07" for 0709. Its last argument, u[19], is
  // the last digit of the stored date, which occupies bytes 16 to 19.
  const std::string nsuMes = std::string(venda.nsu) + std::string(venda.data, 2);
  ASSERT_EQ(0, DecifraRegistro(&claro, u + 77, 1, "00000001", nsuMes.c_str(), 265, u[19]));
  EXPECT_EQ(99, claro);
  ASSERT_EQ(0, CifraRegistro(&cifrado, &noventaENove, 1, "00000001", nsuMes.c_str(), 265, u[19]));
  EXPECT_EQ(cifrado, u[77]);

  // A second store of the transaction leaves the first one as it was.
  EXPECT_EQ(RETRY_ERRO_NOME_FINAL, Guarda(venda));
  EXPECT_EQ(b, morvo_test::ReadFile(Arquivo(nome)));
  EXPECT_EQ(std::vector<std::string>{nome}, basico_test::List(Raiz(kDir)));
  EXPECT_EQ(1u, ContaArquivosRetry());
  EXPECT_EQ(1, ExisteRetry("00000001", venda.nsu, venda.data));
}

TEST_F(RetryTest, SixSendsOnTheScheduleThenGivenUp) {
  retry_teste::FakeStone host(Raiz("host"));
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(retry_teste::LigaHost(host.porta()));
  // Stopped only after LigaHost has taken its port, so the sends go to a configured host that no
  // longer answers.
  host.Para();
  const int64_t t0 = FakeClock::Seconds();
  const RegistroLogStone venda = retry_teste::Venda(91);
  ASSERT_EQ(RETRY_OK, Guarda(venda));

  // Every due time is a multiple of 10 s from t0, so a pass falls exactly on each one.
  for (int64_t t = 0; t <= 5000; t += 10) PassaEm(t0 + t);
  std::vector<int64_t> offsets;
  for (int64_t s : visto_.envios) offsets.push_back(s - t0);
  // First cycle at 1800, then 40 s apart: 1840 and 1880. The second starts 1800 s after the last
  // send, at 3680, and goes on to 3720 and 3760.
  EXPECT_EQ((std::vector<int64_t>{1800, 1840, 1880, 3680, 3720, 3760}), offsets);
  // The count handed to the callback includes the send being made, so the last one sees 1.
  EXPECT_EQ((std::vector<uint32_t>{6, 5, 4, 3, 2, 1}), visto_.restantes);
  EXPECT_TRUE(basico_test::List(Raiz(kDir)).empty());
  EXPECT_EQ(150, retry_teste::Estado(venda));
  EXPECT_EQ(0u, ContaArquivosRetry());
  EXPECT_TRUE(visto_.erros.empty());
}

TEST_F(RetryTest, AcceptedResendRetiresTheFileADeclinedOneStays) {
  retry_teste::FakeStone host(Raiz("host"));
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(retry_teste::LigaHost(host.porta()));
  const int64_t t0 = FakeClock::Seconds();
  const RegistroLogStone venda = retry_teste::Venda(89);
  ASSERT_EQ(RETRY_OK, Guarda(venda));

  PassaEm(t0 + 1799);
  EXPECT_EQ(0, host.Conta("/Cancellation"));
  // Declines one reversal only; the resend at t0 + 1840 is accepted.
  ASSERT_TRUE(host.Comanda("/Cancellation 1 elemento Rspn DECL"));
  PassaEm(t0 + 1800);
  EXPECT_EQ(1, host.Conta("/Cancellation"));
  const std::string b = morvo_test::ReadFile(Arquivo(Nome(venda)));
  ASSERT_EQ(78u, b.size());
  // A declined send is used up like a failed one: 6 becomes 5, and the next is due 40 s later.
  EXPECT_EQ(5, QD_LoadUInt16Le(b.data() + 27));
  EXPECT_EQ(static_cast<uint32_t>(t0 + 1840), QD_LoadUInt32Le(b.data() + 29));
  EXPECT_EQ(89, retry_teste::Estado(venda));

  PassaEm(t0 + 1840);
  EXPECT_EQ(2, host.Conta("/Cancellation"));
  EXPECT_TRUE(basico_test::List(Raiz(kDir)).empty());
  EXPECT_EQ(6, retry_teste::Estado(venda));
  EXPECT_EQ(0, ExisteRetry("00000001", venda.nsu, venda.data));
  // The third send would fall here had the file stayed.
  PassaEm(t0 + 1880);
  EXPECT_EQ(2, host.Conta("/Cancellation"));
}

TEST_F(RetryTest, StaleFilesAreDroppedUnsentOtherNamesIgnored) {
  const int64_t t0 = FakeClock::Seconds();
  const RegistroLogStone venda = retry_teste::Venda(91);
  ASSERT_EQ(RETRY_OK, Guarda(venda));
  // Names of other lengths stay; a name of the right length without a header is retired.
  for (const char *outro : {"abc.mr", "00000001_000999_07090.mr", "00000001_00099_0709.mr"})
    ASSERT_TRUE(morvo_test::WriteFile(Arquivo(outro), std::string(100, 'x')));
  // This name has the right 23 characters but only 5 bytes of content. With no header to read, the
  // audit line shows question marks for the keys and the file name as its text.
  ASSERT_TRUE(morvo_test::WriteFile(Arquivo("00000001_000998_0709.mr"), "curto"));

  // Four days (345600 s) past the due time: the reversal is dropped with code 7 and not sent.
  PassaEm(t0 + 1800 + 345600);
  EXPECT_TRUE(visto_.envios.empty());
  std::vector<std::string> ficam = {"00000001_00099_0709.mr", "00000001_000999_07090.mr",
                                    "abc.mr"};
  // '9' sorts before '_', so the 000999 name comes ahead of the 00099 one, unlike in the list
  // above.
  std::sort(ficam.begin(), ficam.end());
  EXPECT_EQ(ficam, basico_test::List(Raiz(kDir)));
  const std::string traco = std::string("Retry Nsu[") + venda.nsu +
                            "] Empresa[00000001] Data[" + venda.data + "] Msg[NULL] err[7]";
  EXPECT_EQ(1, empresa_teste::ContaAudit(traco));
  EXPECT_EQ(1, empresa_teste::ContaAudit(
                   "Retry Nsu[??????] Empresa[????????] Data[9999] "
                   "Msg[00000001_000998_0709.mr] err[1]"));
  // Dropping a stale file leaves the sale's state alone, whereas running out of sends sets 150.
  EXPECT_EQ(91, retry_teste::Estado(venda));
}

TEST_F(RetryTest, TheLimitCountsTheFilesInTheStore) {
  ChaveRetry chave;
  memset(&chave, 0, sizeof chave);
  strcpy(chave.empresa, "00000001");
  strcpy(chave.data, "0709");
  const uint8_t msg[1] = {99};
  for (int i = 1; i <= 1001; ++i) {
    snprintf(chave.nsu, sizeof chave.nsu, "%06d", i);
    ASSERT_EQ(RETRY_OK, GravaRetry(msg, 1, &chave, 0)) << i;
  }
  // An NSU outside 1 to 1001, so the refusal comes from the limit and not from a name already in
  // use.
  strcpy(chave.nsu, "002000");
  EXPECT_EQ(RETRY_ERRO_LIMITE, GravaRetry(msg, 1, &chave, 0));
  EXPECT_FALSE(morvo_test::Exists(Arquivo("00000001_002000_0709.mr")));

  // A new run finds them all, and a file the worker retires makes room for one more.
  EncerraRetry();
  ASSERT_EQ(1, Abre());
  // The count is rebuilt from the directory, not carried over from the closed run.
  EXPECT_EQ(1001u, ContaArquivosRetry());
  EXPECT_EQ(RETRY_ERRO_LIMITE, GravaRetry(msg, 1, &chave, 0));
  std::string b = morvo_test::ReadFile(Arquivo("00000001_000500_0709.mr"));
  ASSERT_EQ(78u, b.size());
  // Bytes 27 and 28 hold the sends left. At zero, the pass retires the file without calling the
  // resend.
  b[27] = b[28] = 0;
  ASSERT_TRUE(morvo_test::WriteFile(Arquivo("00000001_000500_0709.mr"), b));
  VerificaPendenciasDiretorio();
  EXPECT_TRUE(visto_.envios.empty());
  EXPECT_FALSE(morvo_test::Exists(Arquivo("00000001_000500_0709.mr")));
  EXPECT_EQ(1000u, ContaArquivosRetry());
  EXPECT_EQ(RETRY_OK, GravaRetry(msg, 1, &chave, 0));
  EXPECT_EQ(1001u, basico_test::List(Raiz(kDir)).size());
}

TEST_F(RetryTest, AStopBeforeTheMoveIsFinishedAtStart) {
  const RegistroLogStone venda = retry_teste::Venda(91);
  ASSERT_EQ(RETRY_OK, Guarda(venda));
  const std::string nome = Nome(venda);
  const std::string b = morvo_test::ReadFile(Arquivo(nome));
  // Closed before the files are renamed, because the recovery under test happens when the store
  // opens.
  EncerraRetry();
  // Left as a kill between the write and the move leaves it, with a torn one beside it.
  ASSERT_EQ(0, rename(Arquivo(nome).c_str(), (Arquivo(nome) + "t").c_str()));
  const std::string tmr = std::string("00000001_") + venda.nsu + "_" + venda.data + ".tmr";
  ASSERT_EQ(0, rename((Arquivo(nome) + "t").c_str(), Arquivo(tmr).c_str()));
  ASSERT_TRUE(morvo_test::WriteFile(Arquivo("00000001_000777_0709.tmr"), b.substr(0, 40)));

  ASSERT_EQ(1, Abre());
  EXPECT_EQ(std::vector<std::string>{nome}, basico_test::List(Raiz(kDir)));
  EXPECT_EQ(b, morvo_test::ReadFile(Arquivo(nome)));
  EXPECT_EQ(1u, ContaArquivosRetry());
  // 40 bytes are less than the 77-byte header, so the torn file is removed and audited, while the
  // whole one gets its final name with its bytes unchanged.
  EXPECT_EQ(1, empresa_teste::ContaAudit("Msg[00000001_000777_0709.tmr] err[1]"));
}

TEST_F(RetryTest, AHeldSendLockIsWaitedForWithoutTheDirectory) {
  const int64_t t0 = FakeClock::Seconds();
  const RegistroLogStone venda = retry_teste::Venda(91);
  ASSERT_EQ(RETRY_OK, Guarda(venda));
  // The resend reports success without a host, so the one pass is enough to retire the file.
  visto_.resultadoForcado = RETRY_REENVIO_FEITO;
  FakeClock::Set(t0 + 1800);

  // 1: the other thread holds the send lock; 2: it may let go.
  std::atomic<int> fase{0};
  std::thread dono([&] {
    QD_MutexLock(&travaEnvio_);
    fase = 1;
    while (fase.load() != 2) usleep(1000);
    QD_MutexUnlock(&travaEnvio_);
  });
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return fase.load() == 1; }, 5000));
  // Cleared before the pass starts, so the 10 s of replaced-clock sleep awaited below are its own
  // waiting for the lock.
  FakeClock::ResetSlept();
  std::thread passe([] { VerificaPendenciasDiretorio(); });
  ASSERT_TRUE(morvo_test::WaitUntil([] { return FakeClock::SleptMs() >= 10000; }, 10000));
  // Meanwhile the directory is free for others.
  EXPECT_EQ(1, ExisteRetry("00000001", venda.nsu, venda.data));
  EXPECT_TRUE(visto_.envios.empty());
  fase = 2;
  // Both threads are joined before the results are read: one send, made once the lock was free,
  // and its file retired.
  dono.join();
  passe.join();
  EXPECT_EQ(1u, visto_.envios.size());
  EXPECT_FALSE(morvo_test::Exists(Arquivo(Nome(venda))));
}

}  // namespace
