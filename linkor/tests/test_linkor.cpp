// The linkor program as a child process: its command line, exit codes, operator messages and
// version block. Every failed start pauses 5 s before it ends, so the cases run side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "morvo_test_child.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"

using namespace morvo_test;

// POSIX leaves the declaration of environ to the program; IniciaNoTerminal copies the environment
// from it.
extern char **environ;

namespace {

struct Caso {
  std::string nome;
  std::string comunic;  // empty: no file
  std::string confcom;
  std::vector<std::string> argumentos;
  // 0 also marks a start that succeeds: the program then runs on until the test sends SIGTERM, and
  // must still end by a normal exit with code 0.
  int codigo;
  std::string mensagem;  // text of tmp/arq_0000.msg after the origin; "-" for none
};

// A TCP/IP channel 1 and the networks given, each with one IF route (IF code = network + 500).
std::string Tabela(const std::vector<int16_t> &redes, int16_t tipo = 5) {
  std::vector<std::string> registros = {ComunicChannel(1, tipo)};
  for (int16_t r : redes) {
    registros.push_back(ComunicNetwork(r, 1, "127.0.0.1", 4000));
    // Network 9 thus gets IF 509 and network 260 gets IF 760. The "-i509" case relies on this to
    // reach network 9 through the table.
    registros.push_back(ComunicRoute(static_cast<int16_t>(r + 500), r));
  }
  return ComunicCnf({}, registros);
}

// The text begins after the 8-byte origin and ends at the first NUL, so bytes behind that NUL go
// unnoticed here. A record of 8 bytes or fewer gives an empty text.
std::string Texto(const std::string &arquivo) {
  if (arquivo.size() < 9) return "";
  return std::string(arquivo.c_str() + 8);
}

TEST(Linkor, ExitCodesAndOperatorMessages) {
  // Starts as a valid table, grows by whole records and is then brought to exactly 200000 bytes
  // with filler that is no record. The program is expected to start from it all the same.
  std::string grande = Tabela({9});
  while (grande.size() < 106342) grande += ComunicRecord(9);
  grande.resize(200000, '\x07');
  // Some cases turn on detail. Ten arguments and the program's name make the 11 entries. The mark
  // 39 01 is little-endian 0x0139, that is 313. "-i509" wins over the 7 after it, which is in no
  // table; "-i50a" is no number, so the 9 after it counts; "-i123" has no route and fails with -1
  // even though 9 is valid. A "#" ends the list, so 33 is never looked up, but nothing may be
  // missing after it.
  const std::vector<Caso> casos = {
      {"sem argumento", Tabela({9}), "", {}, 1, "Numero de parametros incorreto"},
      {"11 entradas", Tabela({9}), "", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "9"}, 1,
       "Numero de parametros incorreto"},
      {"sem comunic.cnf", "", "", {"9"}, 2, "Arquivo de configuracao inexistente"},
      {"133 bytes", Tabela({}) + std::string(131, '\0'), "", {"9"}, 3,
       "Arquivo de configuracao invalido"},
      {"marca 313", "\x39\x01" + Tabela({9}).substr(2), "", {"9"}, 3,
       "Arquivo de configuracao invalido"},
      {"so a marca", Tabela({}).substr(0, 2), "", {"9"}, 3, "Arquivo de configuracao invalido"},
      {"200000 bytes", grande, "", {"9"}, 0, "(Desconhe) Versao 6.1.1.26 ativado corretamente"},
      {"# fecha a lista", Tabela({9}), "", {"9", "#", "33"}, 0, "(Desconhe) Versao 6.1.1.26 ativado corretamente"},
      {"# no fim", Tabela({9}), "", {"9", "#"}, 3, "Arquivo de configuracao invalido"},
      {"-i pela tabela", Tabela({9}), "", {"-i509", "7"}, 0, "(Desconhe) Versao 6.1.1.26 ativado corretamente"},
      {"-i nao numerico", Tabela({9}), "", {"-i50a", "9"}, 0, "(Desconhe) Versao 6.1.1.26 ativado corretamente"},
      {"-i sem rota", Tabela({9}), "", {"-i123", "9"}, 9, "Parametro Rede nao previsto (-1)"},
      {"rede negativa", Tabela({9}), "", {"-4"}, 9, "Parametro Rede nao previsto (-4)"},
      {"tipo 8", Tabela({9}, 8), "", {"9"}, 10, "Tipo comunicacao nao suportado"},
      {"sem rota de IF", ComunicCnf({}, {ComunicChannel(1, 5), ComunicNetwork(9, 1)}), "", {"9"},
       5, "(Desconhe) Falta definir Instituicao Financeira"},
      {"IF 1000", Tabela({9}) + ComunicRoute(1000, 9), "", {"9"}, 3,
       "(Desconhe) Arquivo de configuracao invalido"},
      {"IF negativo", Tabela({9}) + ComunicRoute(-2, 9), "", {"9"}, 3,
       "(Desconhe) Arquivo de configuracao invalido"},
      {"IF 999 no canal", Tabela({260}), "[CompartilhaCanalQD_260]\r\nifs=41;999\r\n", {"260"}, 9,
       "Conf de canal compartilhado QD invalido (2)[Morvo 999 nao permitido]"},
      {"lista vazia", Tabela({260}), "", {"260"}, 9,
       "Conf de canal compartilhado QD invalido (1)[]"},
      {"NetOpen no canal", Tabela({260}, 4), "[CompartilhaCanalQD_260]\r\nifs=41;77\r\n", {"260"},
       13, "Subindo Linkor CompartilhadoQD para modulos 41 - 77"},
      {"VC 1", Tabela({9}, 3), "[ACSP]\r\nModo=Manual\r\nVC=1\r\nEnderecoX25=123\r\n", {"9"}, 8,
       "(Desconhe) Parametros incorretos ConfCom.ini"},
      {"Link 3", Tabela({9}, 7), "[ACSP]\r\nModo=Manual\r\nLink=3\r\nEnderecoX25=123\r\n", {"9"},
       8, "(Desconhe) Parametros incorretos ConfCom.ini"},
      {"sem EnderecoX25", Tabela({9}, 3), "[ACSP]\r\nModo=Manual\r\nUserData=01\r\n", {"9"}, 8,
       "(Desconhe) Parametros incorretos ConfCom.ini"},
  };
  // raizes, filhos and casos share one index. The roots are held by pointer, so they stay in place
  // as the vector grows, and they must outlive the children that work in them.
  std::vector<std::unique_ptr<ScratchRoot>> raizes;
  std::vector<Child> filhos;
  for (const Caso &c : casos) {
    raizes.push_back(std::make_unique<ScratchRoot>(false));
    const ScratchRoot &raiz = *raizes.back();
    MakeDir(raiz / "config");
    if (!c.comunic.empty()) { ASSERT_TRUE(WriteFile(raiz / "config/comunic.cnf", c.comunic)); }
    if (!c.confcom.empty()) { ASSERT_TRUE(WriteFile(raiz / "config/confcom.ini", c.confcom)); }
    std::vector<std::string> args = {MORVO_LINKOR};
    args.insert(args.end(), c.argumentos.begin(), c.argumentos.end());
    filhos.push_back(Start(args, {"MORVO_DIR=" + raiz.path(), "MORVOTRACE="}));
  }
  for (size_t i = 0; i < casos.size(); ++i) {
    const Caso &c = casos[i];
    // A start that reached the driver runs until it is stopped from outside.
    if (c.codigo == 0) {
      // The message has to be on disk before the signal goes out, or a slow start would be stopped
      // before it wrote the text compared below. Failed starts need no wait here, as they end by
      // themselves.
      EXPECT_TRUE(WaitUntil([&] { return Exists(*raizes[i] / "tmp/arq_0000.msg"); }, 20000))
          << c.nome;
      kill(filhos[i].pid, SIGTERM);
    }
    const int status = Finish(filhos[i]);
    // A child killed by a signal has no exit code to compare, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status)) << c.nome;
    EXPECT_EQ(WEXITSTATUS(status), c.codigo) << c.nome;
    const std::string msg = ReadFile(*raizes[i] / "tmp/arq_0000.msg");
    if (c.mensagem == "-") {
      EXPECT_FALSE(Exists(*raizes[i] / "tmp/arq_0000.msg")) << c.nome << ": " << Texto(msg);
    } else {
      EXPECT_EQ(Texto(msg), c.mensagem) << c.nome;
    }
  }
  // The whole record of the first case: origin, no short name yet, text, NUL.
  EXPECT_EQ(ReadFile(*raizes[0] / "tmp/arq_0000.msg"),
            std::string("Linkor\0\0Numero de parametros incorreto\0", 39));
}

// No configuration is written, and the first case has 11 arguments, more than the number refused
// with code 1 above. Exit code 0 and no operator message show that the version is handled before
// either is checked.
TEST(Linkor, VersionWinsWhateverTheOtherArguments) {
  const struct {
    const char *programa;
    std::vector<std::string> args;
    char letra;
  } casos[] = {
      {MORVO_LINKOR, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "-v"}, 'p'},
      {MORVO_LINKOR_LEGADO, {"9", "--version"}, 'l'},
  };
  for (const auto &c : casos) {
    ScratchRoot raiz(false);
    std::vector<std::string> args = {c.programa};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string saida;
    const int status = RunChild(args, {"MORVO_DIR=" + raiz.path()}, &saida);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // With a start position of 0, rfind can match only at the very beginning, so this tests a
    // prefix; what follows "gcc" is left open.
    EXPECT_EQ(saida.rfind(std::string("Description: Linkor (2e32b320c834; x86-32d") + c.letra +
                              "; gcc",
                          0),
              0u)
        << saida;
    EXPECT_NE(saida.find("\nVersion: 6.1.1.26 - 13/12/2017\nCompany Name: "), std::string::npos);
    EXPECT_FALSE(Exists(raiz / "tmp/arq_0000.msg"));
  }
}

// The program with its standard output on a terminal: its process and the terminal's master
// side (-1 when no terminal could be had).
struct NoTerminal {
  pid_t pid = -1;
  int mestre = -1;
};

// Every early return leaves pid at -1, which the caller's ASSERT_GT catches. args[0] must be a
// path, since posix_spawn doesn't search PATH.
NoTerminal IniciaNoTerminal(const std::vector<std::string> &args, const std::string &raiz) {
  NoTerminal t;
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC keeps
  // the master side out of the child.
  t.mestre = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.mestre < 0 || grantpt(t.mestre) != 0 || unlockpt(t.mestre) != 0) return t;
  const int escravo = open(ptsname(t.mestre), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (escravo < 0) return t;
  termios modo;
  tcgetattr(escravo, &modo);
  cfmakeraw(&modo);  // the bytes as written
  tcsetattr(escravo, TCSANOW, &modo);
  std::vector<std::string> ambiente = {"MORVO_DIR=" + raiz};
  // The test's own MORVO variables are left out, so that only the MORVO_DIR set above reaches the
  // child.
  for (char **e = environ; *e != nullptr; ++e)
    if (strncmp(*e, "MORVO", 5) != 0) ambiente.emplace_back(*e);
  // Both arrays point into the strings of args and ambiente. ambiente must be complete before envp
  // is filled, because a later emplace_back could move its strings. Each array ends with a null
  // pointer, as posix_spawn requires.
  std::vector<char *> argv, envp;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string &e : ambiente) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  // Only standard output goes to the terminal. The duplicate on descriptor 1 doesn't inherit
  // O_CLOEXEC, so it survives the exec while escravo itself is closed.
  posix_spawn_file_actions_adddup2(&acoes, escravo, 1);
  if (posix_spawn(&t.pid, argv[0], &acoes, nullptr, argv.data(), envp.data()) != 0) t.pid = -1;
  posix_spawn_file_actions_destroy(&acoes);
  // The child has its own copy by now. Were this one kept open, the master side would not notice
  // when the child ends.
  close(escravo);
  return t;
}

// Every driver names its console after itself and the network, on a terminal only.
TEST(Linkor, EachDriverSetsTheConsoleTitleOnATerminal) {
  const struct {
    int16_t tipo;
    const char *titulo;
  } casos[] = {
      {5, "\033]0;Linkor-T - Desconhecido?\007"},
      {1, "\033]0;Linkor-E - Desconhecido?\007"},
      {4, "\033]0;Linkor-N - Desconhecido?\007"},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(c.tipo);
    ScratchRoot raiz(false);
    MakeDir(raiz / "config");
    ASSERT_TRUE(WriteFile(raiz / "config/comunic.cnf", Tabela({9}, c.tipo)));
    NoTerminal t = IniciaNoTerminal({MORVO_LINKOR, "9"}, raiz.path());
    ASSERT_GT(t.pid, 0);
    std::string saida;
    EXPECT_TRUE(WaitUntil(
        [&] {
          // The zero timeout makes poll report only what is already there, so read can't block and
          // WaitUntil keeps control of the time limit. The output is gathered in saida across
          // calls because the title may arrive in pieces.
          pollfd p{t.mestre, POLLIN, 0};
          char b[256];
          ssize_t n;
          while (poll(&p, 1, 0) > 0 && (n = read(t.mestre, b, sizeof b)) > 0) saida.append(b, n);
          return saida.find(c.titulo) != std::string::npos;
        },
        10000))
        << saida;
    kill(t.pid, SIGKILL);
    // Reaps the child, which would otherwise stay a zombie until the test program ends.
    waitpid(t.pid, nullptr, 0);
    close(t.mestre);
    // On a pipe no title.
    Child filho = Start({MORVO_LINKOR, "9"}, {"MORVO_DIR=" + raiz.path(), "MORVOTRACE="});
    EXPECT_TRUE(WaitUntil([&] { return Exists(raiz / "tmp/arq_0000.msg"); }, 10000));
    kill(filho.pid, SIGKILL);
    Finish(filho, &saida);
    // ESC ] 0 ; is the start of the terminal sequence that sets the title; its absence covers
    // every possible title text.
    EXPECT_EQ(saida.find("\033]0;"), std::string::npos);
  }
}

}  // namespace
