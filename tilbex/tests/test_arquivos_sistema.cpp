// Plain file access of the system layer: reading the first bytes of a named file with its
// refusals, and writing a whole buffer through short and interrupted writes.
#include "arquivos_sistema.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plat_fault.h"

namespace {

// Descriptors open in this process, to see that every way out closes the file.
int DescritoresAbertos() {
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

class LeInicio : public ::testing::Test {
 protected:
  void SetUp() override {
    char modelo[] = "/tmp/tilbex_arquivos_XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    dir_ = modelo;
    std::ofstream(Caminho("dados"), std::ios::binary) << "abcdef";
    ASSERT_EQ(mkdir(Caminho("pasta").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(Caminho("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(Caminho("dados").c_str(), Caminho("atalho").c_str()), 0);
  }
  void TearDown() override {
    PLAT_FaultClear(-1);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Caminho(const char *nome) const { return dir_ + "/" + nome; }

  std::string dir_;
};

TEST_F(LeInicio, ReadsTheFirstBytesAndRefusesWhatItMustNot) {
  struct Caso {
    const char *nome;
    int flags;
    int so_regular;
    size_t maximo;
    int falha_leitura;  // errno the read fault hook gives, 0 none
    int esperado;
    const char *conteudo;
  };
  const Caso casos[] = {
      {"dados", 0, 0, 4, 0, 0, "abcd"},
      {"dados", 0, 1, 16, 0, 0, "abcdef"},
      {"atalho", 0, 1, 16, 0, 0, "abcdef"},
      {"atalho", O_NOFOLLOW, 0, 16, 0, ELOOP, ""},
      {"falta", 0, 0, 16, 0, ENOENT, ""},
      {"pasta", 0, 0, 16, 0, EISDIR, ""},
      {"pasta", 0, 1, 16, 0, EINVAL, ""},
      // Opened without waiting for a writer, then turned away before any read.
      {"fifo", O_NONBLOCK, 1, 16, 0, EINVAL, ""},
      {"dados", 0, 0, 16, EIO, EIO, ""},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(std::string(c.nome) + " flags " + std::to_string(c.flags) + " regular " +
                 std::to_string(c.so_regular));
    if (c.falha_leitura != 0) {
      ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_READ, c.falha_leitura, 0, 1), 0);
    }
    const int antes = DescritoresAbertos();
    char buffer[16] = {};
    size_t lidos = 99;
    EXPECT_EQ(LeInicioArquivo(Caminho(c.nome).c_str(), c.flags, c.so_regular, buffer, c.maximo,
                              &lidos),
              c.esperado);
    ASSERT_LE(lidos, c.maximo);
    EXPECT_EQ(std::string(buffer, lidos), c.conteudo);
    EXPECT_EQ(DescritoresAbertos(), antes);
    PLAT_FaultClear(PLAT_FAULT_READ);
  }
}

TEST(EscreveTudo, WritesTheWholeBufferToAFile) {
  char modelo[] = "/tmp/tilbex_escreve_XXXXXX";
  int fd = mkstemp(modelo);
  ASSERT_GE(fd, 0);
  const std::string texto(100000, 'x');
  size_t escritos = 0;
  EXPECT_EQ(EscreveTudoArquivo(fd, texto.data(), texto.size(), &escritos), 0);
  EXPECT_EQ(escritos, texto.size());
  struct stat estado;
  ASSERT_EQ(EstadoArquivoAberto(fd, &estado), 0);
  EXPECT_EQ(estado.st_size, static_cast<off_t>(texto.size()));
  EXPECT_EQ(FechaArquivoAberto(fd), 0);
  EXPECT_EQ(FechaArquivoAberto(fd), EBADF);
  unlink(modelo);
}

TEST(EscreveTudo, AFailureAfterAShortWriteGivesItsErrorAndTheBytesWritten) {
  int tubo[2];
  ASSERT_EQ(pipe2(tubo, O_NONBLOCK), 0);
  const int capacidade = fcntl(tubo[1], F_GETPIPE_SZ);
  ASSERT_GT(capacidade, 0);
  // The first write fills the pipe and comes back short; the next one finds it full.
  std::vector<char> dados(static_cast<size_t>(capacidade) * 2, 'y');
  size_t escritos = 0;
  EXPECT_EQ(EscreveTudoArquivo(tubo[1], dados.data(), dados.size(), &escritos), EAGAIN);
  EXPECT_EQ(escritos, static_cast<size_t>(capacidade));

  escritos = 99;
  EXPECT_EQ(EscreveTudoArquivo(tubo[0], dados.data(), 1, &escritos), EBADF);  // the read end
  EXPECT_EQ(escritos, 0u);
  close(tubo[0]);
  close(tubo[1]);
}

void Nada(int) {}

// The writer is interrupted again and again while a slow reader drains the pipe, so that its
// writes come back short or with EINTR: every byte still arrives, in order.
TEST(EscreveTudo, InterruptedWritesAreContinued) {
  struct sigaction acao = {};
  acao.sa_handler = Nada;  // no SA_RESTART: an interrupted write returns what it moved
  ASSERT_EQ(sigaction(SIGUSR1, &acao, nullptr), 0);
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  const size_t kTamanho = 1 << 20;
  std::vector<unsigned char> dados(kTamanho);
  for (size_t i = 0; i < kTamanho; ++i) dados[i] = static_cast<unsigned char>((i * 131) ^ (i >> 9));

  std::vector<unsigned char> recebidos;
  std::thread leitor([&] {
    unsigned char buf[4096];
    for (;;) {
      ssize_t n = read(tubo[0], buf, sizeof buf);
      if (n <= 0) break;
      recebidos.insert(recebidos.end(), buf, buf + n);
      if (recebidos.size() % (64 * 1024) < sizeof buf) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow reader
      }
    }
  });
  std::atomic<bool> fim{false};
  const pthread_t escritor = pthread_self();
  std::thread interruptor([&] {
    while (!fim.load()) {
      pthread_kill(escritor, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  size_t escritos = 0;
  int erro = EscreveTudoArquivo(tubo[1], dados.data(), kTamanho, &escritos);
  fim.store(true);
  interruptor.join();
  close(tubo[1]);  // the reader stops at the end, whatever was written
  leitor.join();
  close(tubo[0]);
  signal(SIGUSR1, SIG_DFL);
  EXPECT_EQ(erro, 0);
  EXPECT_EQ(escritos, kTamanho);
  ASSERT_EQ(recebidos.size(), dados.size());
  EXPECT_TRUE(recebidos == dados);
}

}  // namespace
