// The framework console: the console-trace switch, the fatal-error exit, the consistency dump,
// the cursor and the wait for Enter.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "basico_test_util.h"
#include "consolebasico.h"

using namespace basico_test;

namespace {

// Calls the switch and the text lookup directly, and runs the calls that may end the process or
// read standard input in a child program. The child's exit status and captured output are then
// compared with the expected values. Both child cases work in a scratch root, which holds the
// message file or the input the child reads.
TEST(ConsoleBasico, ConsoleTraceOnlyForExactlyON) {
  struct Case {
    const char *value;
    int on;
  };
  const Case cases[] = {{"ON", 1},  {"on", 0},  {"On", 0},        {"OFF", 0},
                        {"ON ", 0}, {"", 0},    {"ONONONONON", 0}, {nullptr, 0}};
  for (const Case &c : cases) {
    if (c.value != nullptr)
      setenv("MORVOTRACE", c.value, 1);
    else
      unsetenv("MORVOTRACE");
    EXPECT_EQ(TraceConsoleLigado(), c.on) << (c.value ? c.value : "(unset)");
  }
  // The environment belongs to the whole test process, so the variable is removed before other
  // tests run.
  unsetenv("MORVOTRACE");
}

TEST(ConsoleBasico, FinalizaComErroTextsAndExitCodes) {
  for (int code = 0; code <= 10; ++code) {
    ScratchRoot root;
    std::string out;
    int status = RunChild({Prog("prog_basico"), "finaliza", std::to_string(code)},
                     {"MORVOTRACE=ON"}, &out);
    ASSERT_TRUE(WIFEXITED(status)) << code;
    const char *text = TextoFinalizaComErro(code);
    // 0 and 10 flank the range 1 to 9. They have no text, and the child runs on past the call to
    // its own exit status, 100.
    if (code < 1 || code > 9) {
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(WEXITSTATUS(status), 100) << "code " << code << " must return";
      continue;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(WEXITSTATUS(status), code);
    EXPECT_NE(out.find(">> ERRO: " + std::string(text) + ". Digite Enter."), std::string::npos)
        << out;
    std::string msg = ReadBytes(root / "tmp/arq_0000.msg");
    // The text starts after an 8-byte head in a record of fixed size, and ends at its first zero
    // byte.
    ASSERT_EQ(msg.size(), 264u) << code;
    EXPECT_EQ(std::string(msg.c_str() + 8), text);
  }
  EXPECT_STREQ(TextoFinalizaComErro(1), "ERRO: Open do arquivo de log de transacoes");
  EXPECT_STREQ(TextoFinalizaComErro(9), "ERRO: Criacao do Semaforo");
}

TEST(ConsoleBasico, ConsistencyErrorCursorAndEnter) {
  ScratchRoot root;
  struct Case {
    const char *input;
    const char *rest;  // what the program prints after the key
  };
  // Carriage return, line feed and a closed input all end the wait.
  for (const Case &c : {Case{"abc\rdef\n", "\afim\n"}, Case{"abc\n", "\afim\n"},
                        Case{"abc", "\afim\n"}}) {
    ASSERT_TRUE(WriteBytes(root / "input", c.input));
    Child child = Start({Prog("prog_basico"), "console"}, {}, root / "input");
    std::string out;
    int status = Finish(child, &out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out, std::string("Erro Consistencia: Titulo\n01  ab  ff  \n\033[22;1H") + c.rest);
  }
}

}  // namespace
