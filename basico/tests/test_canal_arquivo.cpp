// The driver link keeps what awaits no answer until the other side has taken it, and nothing it
// keeps on disk is readable: the 5.x file channel's files are enciphered, never replace a file
// not yet taken, reach the driver at its start in the order they were written (kept frames
// whatever their age, requests only while young) and are overwritten once taken; without a
// file channel a kept frame waits in the writer past the ring's age limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "canal_test_util.h"
#include "cifraregistro.h"
#include "intercom.h"
#include "libcomdrivers.h"
#include "msgqueue.h"

using namespace canal_test;
using basico_test::Child;
using basico_test::Exists;
using basico_test::ReadBytes;
using basico_test::Start;
using basico_test::WriteBytes;

namespace {

constexpr uint32_t kModuloArquivo = COMDRIVERS_LADO_MODULO | COMDRIVERS_THREADS_JUNTAVEIS;
constexpr uint32_t kModuloFila = COMDRIVERS_LADO_MODULO | COMDRIVERS_SEM_ARQUIVO |
                                 COMDRIVERS_THREADS_JUNTAVEIS;

constexpr char kCartao[] = "4111111111111111";
constexpr char kTrilha[] = "4111111111111111=25121010000012345678";

int32_t Envia(int rede, const std::string &frame) {
  return EnviaMsgCanal(static_cast<int16_t>(rede), frame.data(),
                       static_cast<uint32_t>(frame.size()));
}

std::string Recebe(int rede, int32_t esperaMs) {
  std::string buffer(1000, '\0');
  int32_t n = RecebeMsgCanal(static_cast<int16_t>(rede), buffer.data(), 1000, esperaMs);
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buffer;
}

// Whether the bytes show the card: as they are, or unscrambled by the link's own routine (the
// whole file, or its bytes after a frame header).
bool MostraCartao(const std::string &bytes) {
  auto tem = [](const std::string &b) {
    return b.find(kCartao) != std::string::npos || b.find("111111") != std::string::npos;
  };
  std::string inteiro = bytes;
  DesembaralhaMsgHost(inteiro.data(), static_cast<uint32_t>(inteiro.size()));
  std::string payload =
      bytes.size() > INTERCOM_TAM_CABECALHO ? bytes.substr(INTERCOM_TAM_CABECALHO) : "";
  DesembaralhaMsgHost(payload.data(), static_cast<uint32_t>(payload.size()));
  return tem(bytes) || tem(inteiro) || tem(payload);
}

class CanalArquivoTest : public CanalTest {
 protected:
  void SetUp() override {
    CanalTest::SetUp();
    mkdir((root_ / "etc").c_str(), 0700);
  }
  std::string Tmp(const std::string &nome) { return root_ / ("tmp/" + nome); }
};

TEST_F(CanalArquivoTest, ModuleSpoolsEncipheredPrivateFilesAfterThoseNotYetTaken) {
  const int rede = 7;  // prefix TX7-
  // A file an earlier run of the module wrote and the driver has not taken yet.
  const std::string anterior = "deixado pela execucao anterior";
  ASSERT_TRUE(WriteBytes(Tmp("TX7-0003"), anterior));
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kModuloArquivo, 1), 0);
  const std::string venda = Frame(0, std::string("0200") + kTrilha);
  const std::string confirmacao = Frame(1, std::string("0202") + kCartao);
  ASSERT_GT(Envia(rede, venda), 0);
  ASSERT_GT(Envia(rede, confirmacao), 0);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return Exists(Tmp("TX7-0005")); }, 10000));
  FinalizaComunicacaoModulo(rede);
  EXPECT_EQ(ReadBytes(Tmp("TX7-0003")), anterior);
  for (const char *nome : {"TX7-0004", "TX7-0005"}) {
    SCOPED_TRACE(nome);
    const std::string bytes = ReadBytes(Tmp(nome));
    EXPECT_GT(bytes.size(), venda.size() - 10);
    EXPECT_FALSE(MostraCartao(bytes));
    struct stat st;
    ASSERT_EQ(lstat(Tmp(nome).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(Exists(Tmp("TX7-0006")));
}

// Frames written while no driver ran: a confirmation long ago, a sale long ago, a sale just
// now. The driver (echoing every frame back as files) starts: the confirmation and the young
// sale come back in that order, the old sale never; every file is gone and its bytes were
// overwritten.
TEST_F(CanalArquivoTest, DriverTakesKeptFramesAtItsStartAndDropsStaleRequests) {
  const int rede = 370;  // prefix T-aa
  const std::string confirmacao = Frame(1, "confirmacao");
  const std::string velha = Frame(0, "venda velha");
  const std::string nova = Frame(0, "venda nova");
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kModuloArquivo, 1), 0);
  {
    morvo_test::FakeClock relogio;  // an hour before the driver's clock
    relogio.Set(time(nullptr) - 3600);
    ASSERT_GT(Envia(rede, confirmacao), 0);
    ASSERT_GT(Envia(rede, velha), 0);
    // Written while this clock stands: the files carry its time.
    ASSERT_TRUE(morvo_test::WaitUntil([&] { return Exists(Tmp("T-aa0001")); }, 10000));
  }
  ASSERT_GT(Envia(rede, nova), 0);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return Exists(Tmp("T-aa0002")); }, 10000));
  // A second name of the confirmation's file shows what becomes of its bytes.
  const std::string copia = root_ / "segundo_nome";
  ASSERT_EQ(link(Tmp("T-aa0000").c_str(), copia.c_str()), 0);
  const size_t tamanho = ReadBytes(copia).size();

  Child driver = Start({MORVO_CANALTESTE, "--lado", "driver", "--rede", std::to_string(rede),
                        "--legado", "--arquivo"});
  std::string eco1 = Recebe(rede, 15000);
  std::string eco2 = Recebe(rede, 15000);
  const bool zerado = morvo_test::WaitUntil(
      [&] { return ReadBytes(copia) == std::string(tamanho, '\0'); }, 10000);
  kill(driver.pid, SIGKILL);
  basico_test::Finish(driver);
  FinalizaComunicacaoModulo(rede);
  auto eco = [](std::string f) {
    f[0] = static_cast<char>(127);
    return f;
  };
  EXPECT_EQ(eco1, eco(confirmacao));
  EXPECT_EQ(eco2, eco(nova));
  EXPECT_TRUE(zerado);
  for (const std::string &n : morvo_test::List(root_ / "tmp"))
    EXPECT_EQ(n.rfind("T-aa", 0), std::string::npos) << n;
}

std::atomic<int> g_redeAvisada{-1};
void AnotaRetorno(int16_t rede) { g_redeAvisada = rede; }

// Without a file channel (the 6.x builds) the writer holds a confirmation while the driver is
// away, past the age at which a request is dropped, and sends it when the driver's queue comes;
// nothing was lost, so nothing is told. A request lost while the driver is away is: once its
// queue is there again, without any frame to send, after the kept frames the driver gave no
// receipt for went again.
TEST_F(CanalArquivoTest, KeptFrameWaitsForTheDriverAndALostRequestTellsItsReturn) {
  morvo_test::FakeClock relogio;
  const int rede = 371;
  DefineAvisoRetornoCanal(AnotaRetorno);
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kModuloFila, 0), 0);
  ASSERT_GT(Envia(rede, Frame(1, "confirmacao")), 0);
  ASSERT_GT(Envia(rede, Frame(6, "aviso")), 0);
  relogio.Advance(600);
  QD_i_MSGQUEUE *tx = nullptr;
  ASSERT_EQ(QD_MsgQueueCreate(&tx, NomeFila("TX", rede).c_str(), QD_MSGQUEUE_CHUNK), 0);
  EXPECT_EQ(LeMensagem(tx), Frame(1, "confirmacao"));
  EXPECT_EQ(LeMensagem(tx), Frame(6, "aviso"));
  EXPECT_EQ(RetornosCanal(rede), 0);

  // The driver goes away; a sale waits past the age limit and is dropped.
  QD_MsgQueueClose(&tx);
  ASSERT_GT(Envia(rede, Frame(0, "venda")), 0);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return QuantidadeMsgTx(rede) == 0; }, 5000));
  relogio.Advance(30);
  ASSERT_EQ(QD_MsgQueueCreate(&tx, NomeFila("TX", rede).c_str(), QD_MSGQUEUE_CHUNK), 0);
  EXPECT_EQ(LeMensagem(tx), Frame(1, "confirmacao"));
  EXPECT_EQ(LeMensagem(tx), Frame(6, "aviso"));
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return RetornosCanal(rede) == 1; }, 10000));
  EXPECT_EQ(g_redeAvisada.load(), rede);
  ASSERT_GT(Envia(rede, Frame(0, "depois")), 0);
  EXPECT_EQ(LeMensagem(tx), Frame(0, "depois"));  // the old sale never went out
  EXPECT_EQ(RetornosCanal(rede), 1);
  DefineAvisoRetornoCanal(nullptr);
  FinalizaComunicacaoModulo(rede);
  QD_MsgQueueClose(&tx);
}

// A wait for the hand-over of what this thread sent ends once the frame is in the driver's queue
// or in a file of the file channel, not before: with neither (no queue; a file channel without
// its key) it ends unsatisfied after its time, and the frame still goes once it can. A stop of
// the link ends a wait; a thread whose last frame was refused has nothing to wait for.
TEST_F(CanalArquivoTest, AWaitForTheHandOverEndsOnlyOnceTheFrameIsInTheQueueOrAFile) {
  std::thread([] {
    EXPECT_EQ(AguardaEnvioCanal(0), -1);  // nothing sent by this thread
    EXPECT_EQ(Envia(379, Frame(1, "sem link")), -1);
    EXPECT_EQ(AguardaEnvioCanal(0), -1);
  }).join();

  const int fila = 372;
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(fila, kModuloFila, 0), 0);
  ASSERT_GT(Envia(fila, Frame(1, "pela fila")), 0);
  EXPECT_EQ(AguardaEnvioCanal(300), 0);  // no driver queue, no file channel
  QD_i_MSGQUEUE *tx = nullptr;
  ASSERT_EQ(QD_MsgQueueCreate(&tx, NomeFila("TX", fila).c_str(), QD_MSGQUEUE_CHUNK), 0);
  EXPECT_EQ(AguardaEnvioCanal(10000), 1);
  EXPECT_EQ(QuantidadeMsgTx(fila), 0);
  EXPECT_EQ(LeMensagem(tx), Frame(1, "pela fila"));
  QD_MsgQueueClose(&tx);

  // The driver's queue is gone again: the writer holds the next frame until the link stops,
  // which ends the wait of the thread that sent it.
  std::atomic<int32_t> aguardou{2};
  std::atomic<bool> enviou{false};
  std::thread remetente([&] {
    enviou = Envia(fila, Frame(1, "retido")) > 0;
    aguardou = AguardaEnvioCanal(60000);
  });
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return enviou.load(); }, 5000));
  FinalizaComunicacaoModulo(fila);
  remetente.join();
  EXPECT_EQ(aguardou.load(), 0);

  // The file channel cannot write while its cipher has no key: the key root's etc is a file.
  const int rede = 8;  // prefix TX8-
  const std::string semChave = root_ / "sem_chave";
  mkdir(semChave.c_str(), 0700);
  ASSERT_TRUE(WriteBytes(semChave + "/etc", "nao e diretorio"));
  ASSERT_EQ(DefineRaizChaves(semChave.c_str()), 0);
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kModuloArquivo, 1), 0);
  const std::string confirmacao = Frame(1, "confirmacao");
  ASSERT_GT(Envia(rede, confirmacao), 0);
  EXPECT_EQ(AguardaEnvioCanal(300), 0);
  EXPECT_FALSE(Exists(Tmp("TX8-0000")));
  ASSERT_EQ(DefineRaizChaves(nullptr), 0);  // the product root's key
  EXPECT_EQ(AguardaEnvioCanal(10000), 1);
  EXPECT_TRUE(Exists(Tmp("TX8-0000")));
  // The file holds the frame: a driver takes it at its start and echoes it.
  Child driver = Start({MORVO_CANALTESTE, "--lado", "driver", "--rede", std::to_string(rede),
                        "--legado", "--arquivo"});
  const std::string eco = Recebe(rede, 15000);
  kill(driver.pid, SIGKILL);
  basico_test::Finish(driver);
  FinalizaComunicacaoModulo(rede);
  EXPECT_EQ(eco, std::string(1, static_cast<char>(127)) + confirmacao.substr(1));
}

}  // namespace
