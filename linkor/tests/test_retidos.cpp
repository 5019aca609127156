// The hold of the frames awaiting no answer: on disk enciphered and private, back in order after
// a reopen (a restart) with their route and link, overwritten with zeros before they leave, a
// place planted as a link or held by another driver refused (nothing held), a held frame that
// found no way waiting its period, an unreadable file named and set aside, a bound that holds
// every frame and names the full hold once, and a write that fails refusing the frame.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bm_saida.h"

#include <string>
#include <vector>

#include "libcomdrivers.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "plat_lock.h"
#include "retidos.h"

namespace {

constexpr char kCartao[] = "4111111111111111";

std::vector<std::string> g_mensagens;
void Mensagem(const char *texto) { g_mensagens.emplace_back(texto); }

std::string Quadro(uint8_t tipo, const std::string &id, const std::string &payload) {
  return std::string(1, static_cast<char>(tipo)) + id + payload;
}

std::string Digesto(const std::string &quadro) {
  uint8_t d[INTERCOM_TAM_DIGESTO];
  DigestoQuadro(quadro.data(), static_cast<uint32_t>(quadro.size()), d);
  return std::string(reinterpret_cast<const char *>(d), sizeof d);
}

class Retidos : public ::testing::Test {
 protected:
  void SetUp() override {
    g_mensagens.clear();
    morvo_test::MakeDir(raiz_ / "etc");
  }
  void TearDown() override { FechaRetidos(); }

  std::string Lugar() { return raiz_ / "tmp/linkor_retidos.007"; }
  std::vector<std::string> Arquivos() { return morvo_test::List(Lugar()); }
  int Guarda(int rota, int link, const std::string &quadro) {
    const std::string d = Digesto(quadro);
    return GuardaRetido(rota, link, reinterpret_cast<const uint8_t *>(quadro.data()),
                        static_cast<uint32_t>(quadro.size()),
                        reinterpret_cast<const uint8_t *>(d.data()), 0);
  }
  // The next frame that may go, taken out; "" when none.
  std::string Tira(RetidoTirado *t) {
    uint8_t buffer[COMDRIVERS_TAM_DADOS];
    const uint32_t n = TiraRetido(buffer, sizeof buffer, t);
    return std::string(reinterpret_cast<const char *>(buffer), n);
  }

  morvo_test::ScratchRoot raiz_;
  morvo_test::FakeClock relogio_;
};

TEST_F(Retidos, HeldFramesAreEncipheredPrivateAndComeBackInOrderAfterAReopen) {
  ASSERT_EQ(AbreRetidos(7, 100, Mensagem), 0);
  struct stat st;
  ASSERT_EQ(lstat(Lugar().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::vector<std::string> quadros = {
      Quadro(1, "00000001", std::string("0202") + kCartao),
      Quadro(0x86, "00000002", std::string("0220") + kCartao),  // scrambled: kept as sent
      Quadro(1, "00000003", "sem cartao"),
  };
  EXPECT_EQ(Guarda(2, 5, quadros[0]), RETIDO_EM_DISCO);
  EXPECT_EQ(Guarda(7, 7, quadros[1]), RETIDO_EM_DISCO);
  EXPECT_EQ(Guarda(7, 7, quadros[2]), RETIDO_EM_DISCO);
  EXPECT_EQ(SincronizaRetidos(), 0);
  EXPECT_EQ(RetidoConhecido(reinterpret_cast<const uint8_t *>(Digesto(quadros[1]).data())),
            RETIDO_EM_DISCO);
  const std::vector<std::string> arquivos = Arquivos();
  ASSERT_EQ(arquivos.size(), 3u);
  EXPECT_EQ(arquivos[0].substr(10), ".002.005");  // the route, then the link
  for (const std::string &a : arquivos) {
    ASSERT_EQ(lstat((Lugar() + "/" + a).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << a;
    const std::string bytes = morvo_test::ReadFile(Lugar() + "/" + a);
    EXPECT_EQ(bytes.find("111111"), std::string::npos) << a;
    EXPECT_EQ(bytes.find("sem cartao"), std::string::npos) << a;
  }

  // A restart: the process forgets, the disk does not. A write cut short leaves a temporary
  // file, which the reopen wipes.
  FechaRetidos();
  ASSERT_TRUE(morvo_test::WriteFile(Lugar() + "/.tmp.0000000009", "meio quadro"));
  ASSERT_EQ(AbreRetidos(7, 100, Mensagem), 3);
  EXPECT_EQ(Arquivos().size(), 3u);
  int rota = -1, link = -1;
  ASSERT_EQ(ExisteRetido(&rota, &link), 1);
  EXPECT_EQ(std::make_pair(rota, link), std::make_pair(2, 5));
  std::vector<RetidoTirado> tirados(3);
  for (size_t i = 0; i < quadros.size(); ++i) {
    EXPECT_EQ(Tira(&tirados[i]), quadros[i]) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(tirados[i].digesto),
                          INTERCOM_TAM_DIGESTO),
              Digesto(quadros[i]));
  }
  EXPECT_EQ(tirados[0].rota, 2);
  EXPECT_EQ(tirados[0].link, 5);
  RetidoTirado nenhum;
  EXPECT_EQ(Tira(&nenhum), "");  // all taken out

  // A frame leaving the hold leaves zeros behind: a second name of its file shows them.
  const std::string segundo = raiz_ / "segundo";
  ASSERT_EQ(::link((Lugar() + "/" + Arquivos()[0]).c_str(), segundo.c_str()), 0);
  const size_t tamanho = morvo_test::ReadFile(segundo).size();
  RemoveRetido(tirados[0].ficha);
  EXPECT_EQ(morvo_test::ReadFile(segundo), std::string(tamanho, '\0'));
  DevolveRetido(tirados[1].ficha, 0);
  RemoveRetido(tirados[2].ficha);
  EXPECT_EQ(QuantidadeRetidos(), 1u);
  FechaRetidos();
  ASSERT_EQ(AbreRetidos(7, 100, Mensagem), 1);
  RetidoTirado t;
  EXPECT_EQ(Tira(&t), quadros[1]);
}

// A held frame given back with a wait is not offered for the hold's period, unless a connection
// comes up meanwhile; the frames behind it may go.
TEST_F(Retidos, AFrameThatFoundNoWayWaitsItsPeriodOrAConnection) {
  ASSERT_EQ(AbreRetidos(7, 100, Mensagem), 0);
  const std::string a = Quadro(1, "0000000A", "a"), b = Quadro(1, "0000000B", "b");
  Guarda(7, 7, a);
  Guarda(7, 7, b);
  RetidoTirado t;
  ASSERT_EQ(Tira(&t), a);
  DevolveRetido(t.ficha, 1);
  RetidoTirado tb;
  EXPECT_EQ(Tira(&tb), b);
  DevolveRetido(tb.ficha, 0);
  AdiaRetidos();
  int rota, link;
  EXPECT_EQ(ExisteRetido(&rota, &link), 0);
  relogio_.Advance(RETIDOS_ESPERA_S - 1);
  EXPECT_EQ(ExisteRetido(&rota, &link), 0);
  relogio_.Advance(1);
  EXPECT_EQ(ExisteRetido(&rota, &link), 1);
  AdiaRetidos();
  RetomaRetidos();
  EXPECT_EQ(Tira(&t), a);
}

// The place is refused when it is a link planted elsewhere: the operator is told that nothing is
// held, and a frame given to the hold is refused (its module keeps it), nothing written.
TEST_F(Retidos, APlacePlantedAsALinkIsRefusedAndNoFrameIsHeld) {
  morvo_test::MakeDir(raiz_ / "tmp");
  morvo_test::MakeDir(raiz_ / "alheio");
  ASSERT_EQ(symlink((raiz_ / "alheio").c_str(), Lugar().c_str()), 0);
  EXPECT_EQ(AbreRetidos(7, 100, Mensagem), -1);
  ASSERT_EQ(g_mensagens.size(), 1u);
  EXPECT_EQ(g_mensagens[0].rfind("Mensagens sem resposta nao retidas: ", 0), 0u) << g_mensagens[0];
  const std::string q = Quadro(1, "00000001", std::string("0202") + kCartao);
  EXPECT_EQ(Guarda(7, 7, q), RETIDO_RECUSADO);
  EXPECT_TRUE(morvo_test::List(raiz_ / "alheio").empty());
  EXPECT_EQ(QuantidadeRetidos(), 0u);
  EXPECT_EQ(RetidoConhecido(reinterpret_cast<const uint8_t *>(Digesto(q).data())), RETIDO_NENHUM);
  for (const std::string &m : g_mensagens) EXPECT_EQ(m.find(kCartao), std::string::npos) << m;
  RetidoTirado t;
  EXPECT_EQ(Tira(&t), "");
}

// A second driver of the network (started by mistake) is refused the place the first holds.
TEST_F(Retidos, APlaceHeldByAnotherDriverIsRefused) {
  ASSERT_EQ(AbreRetidos(7, 100, Mensagem), 0);
  Guarda(7, 7, Quadro(1, "00000001", "primeiro"));
  FechaRetidos();
  const int outro = open(Lugar().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(outro, 0);
  ASSERT_EQ(PLAT_LockWholeFile(outro, 0), 0);
  g_mensagens.clear();
  EXPECT_EQ(AbreRetidos(7, 100, Mensagem), -1);
  ASSERT_EQ(g_mensagens.size(), 1u);
  EXPECT_NE(g_mensagens[0].find("em uso"), std::string::npos) << g_mensagens[0];
  RetidoTirado t;
  EXPECT_EQ(Tira(&t), "");  // the other's frames are not this one's to send
  close(outro);
  EXPECT_EQ(AbreRetidos(7, 100, Mensagem), 1);
}

// A file that cannot be deciphered (another key's, or damaged) is named at the open and left in
// place; the others go.
TEST_F(Retidos, AnUnreadableFileIsNamedAndLeftInPlace) {
  ASSERT_EQ(AbreRetidos(7, 100, Mensagem), 0);
  const std::string q = Quadro(1, "00000001", "bom");
  Guarda(7, 7, q);
  FechaRetidos();
  ASSERT_TRUE(morvo_test::WriteFile(Lugar() + "/0000000005.007.007", "CNL1 estragado........"));
  g_mensagens.clear();
  ASSERT_EQ(AbreRetidos(7, 100, Mensagem), 1);
  ASSERT_EQ(g_mensagens.size(), 2u);
  EXPECT_EQ(g_mensagens[0], "Mensagem retida ilegivel: 0000000005.007.007");
  RetidoTirado t;
  EXPECT_EQ(Tira(&t), q);
  RemoveRetido(t.ficha);
  EXPECT_EQ(Arquivos(), std::vector<std::string>{"0000000005.007.007"});
}

}  // namespace

namespace {

size_t Vezes(const std::string &inicio) {
  size_t n = 0;
  for (const std::string &m : g_mensagens) n += m.rfind(inicio, 0) == 0;
  return n;
}

// Past its bound the hold keeps every frame on disk (taken for good, in its order); the first
// frame past it names the full hold once: not again while the hold stays past it, nor when the
// hold goes down without emptying or at a reopen of a hold past its bound; again once the hold
// has emptied, or when BM_SAIDA_AVISO_MS passed while it is past its bound again.
TEST_F(Retidos, PastTheBoundEveryFrameIsHeldOnDiskAndTheFullHoldIsNamedOnce) {
  constexpr char kCheia[] = "Mensagem retida alem do limite de 2 retidas";
  ASSERT_EQ(AbreRetidos(7, 2, Mensagem), 0);
  std::vector<std::string> q;
  for (int i = 0; i < 9; ++i) q.push_back(Quadro(1, "0000000" + std::to_string(i), "c"));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Guarda(7, 7, q[i]), RETIDO_EM_DISCO) << i;
  EXPECT_EQ(SincronizaRetidos(), 0);
  EXPECT_EQ(Arquivos().size(), 6u);
  EXPECT_EQ(QuantidadeRetidos(), 6u);
  EXPECT_EQ(RetidoConhecido(reinterpret_cast<const uint8_t *>(Digesto(q[5]).data())),
            RETIDO_EM_DISCO);
  EXPECT_EQ(Vezes(std::string(kCheia) + " (IF 7, tipo 1, id 00000002"), 1u);
  EXPECT_EQ(Vezes(kCheia), 1u);

  // Down to its bound and past it again, and a restart: still one full hold.
  RetidoTirado t;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Tira(&t), q[i]) << i;
    RemoveRetido(t.ficha);
  }
  EXPECT_EQ(Guarda(7, 7, q[6]), RETIDO_EM_DISCO);
  FechaRetidos();
  ASSERT_EQ(AbreRetidos(7, 2, Mensagem), 3);
  EXPECT_EQ(Guarda(7, 7, q[7]), RETIDO_EM_DISCO);
  EXPECT_EQ(Vezes(kCheia), 1u);
  // Some minutes later, past its bound still: named again.
  relogio_.AdvanceMs(BM_SAIDA_AVISO_MS);
  EXPECT_EQ(Guarda(7, 7, q[8]), RETIDO_EM_DISCO);
  EXPECT_EQ(Vezes(kCheia), 2u);

  // They go in the order held; the hold emptied, its next full state is named again.
  for (int i : {4, 5, 6, 7, 8}) {
    EXPECT_EQ(Tira(&t), q[i]) << i;
    RemoveRetido(t.ficha);
  }
  EXPECT_TRUE(Arquivos().empty());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Guarda(7, 7, q[i]), RETIDO_EM_DISCO) << i;
  EXPECT_EQ(Vezes(kCheia), 3u);
  EXPECT_EQ(Vezes(std::string(kCheia) + " (IF 7, tipo 1, id 00000002"), 2u);
}

// A frame whose write fails (here a file size limit: the disk full to this process) is refused:
// not held, so no receipt, and its module hands it again; the operator is told once for the
// spell, never by the frame's content. Once the disk takes it again it is held.
TEST_F(Retidos, AFrameTheDiskCannotTakeIsRefusedAndTheRefusalNamedOnce) {
  ASSERT_EQ(AbreRetidos(7, 100, Mensagem), 0);
  const std::string a = Quadro(1, "0000000A", std::string("0202") + kCartao);
  const std::string b = Quadro(1, "0000000B", std::string("0202") + kCartao);
  const std::string c = Quadro(6, "0000000C", std::string("0220") + kCartao);
  ASSERT_EQ(Guarda(7, 7, a), RETIDO_EM_DISCO);
  struct rlimit antes;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &antes), 0);
  void (*sinal)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit pequeno = antes;
  pequeno.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &pequeno), 0);
  const int rb = Guarda(7, 7, b), rc = Guarda(7, 7, c);
  setrlimit(RLIMIT_FSIZE, &antes);
  signal(SIGXFSZ, sinal);
  EXPECT_EQ(rb, RETIDO_RECUSADO);
  EXPECT_EQ(rc, RETIDO_RECUSADO);
  EXPECT_EQ(Arquivos().size(), 1u);
  EXPECT_EQ(QuantidadeRetidos(), 1u);
  EXPECT_EQ(RetidoConhecido(reinterpret_cast<const uint8_t *>(Digesto(b).data())), RETIDO_NENHUM);
  EXPECT_EQ(Vezes("Mensagem sem resposta nao retida (IF 7, tipo 1, id 0000000B"), 1u);
  EXPECT_EQ(Vezes("Mensagem sem resposta nao retida"), 1u);
  for (const std::string &m : g_mensagens) EXPECT_EQ(m.find(kCartao), std::string::npos) << m;

  // Handed again by its module once the disk has room: held.
  EXPECT_EQ(Guarda(7, 7, b), RETIDO_EM_DISCO);
  RetidoTirado t;
  EXPECT_EQ(Tira(&t), a);
  RemoveRetido(t.ficha);
  EXPECT_EQ(Tira(&t), b);
}

}  // namespace
