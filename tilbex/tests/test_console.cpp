// Tilbex's operator messages, fatal exits, console line and helpers.
#include "console.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configuracao.h"
#include "morvo_test_time.h"
#include "plat_fault.h"
#include "relato_test_util.h"

namespace {

using relato_test::Raiz;

// Tests expect their first message in arq_0000.msg, so each one must start with an empty message
// directory.
class MsgOperadorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relato_test::CriaDir(raiz / "tmp");
    dir = raiz / "tmp";
  }
  // The number is padded to four digits, so 7 gives /arq_0007.msg; the leading slash lets it be
  // appended straight to dir.
  std::string Arq(int n) {
    char nome[32];
    snprintf(nome, sizeof nome, "/arq_%04d.msg", n);
    return dir + nome;
  }
  Raiz raiz;
  std::string dir;
};

TEST_F(MsgOperadorTest, RecordIs264BytesWithOriginTilbex) {
  ASSERT_EQ(EnviaMsgOperador("Queue reconectada..."), 0);
  std::string b = relato_test::Le(Arq(0));
  ASSERT_EQ(b.size(), 264u);
  // The record is an 8-byte origin field followed by a 256-byte text field. Here the 20 characters
  // of text sit at offsets 8 to 27 and 236 NULs fill the rest: 8 + 20 + 236 = 264. The explicit
  // length 8 keeps the two padding NULs, which a plain literal conversion would drop.
  EXPECT_EQ(b.substr(0, 8), std::string("Tilbex\0\0", 8));
  EXPECT_EQ(b.substr(8, 20), "Queue reconectada...");
  EXPECT_EQ(b.substr(28), std::string(236, '\0'));
  // Only the message file is left: the temporary file was renamed.
  EXPECT_EQ(relato_test::Lista(dir), std::vector<std::string>{"arq_0000.msg"});
}

TEST_F(MsgOperadorTest, LongTextFillsTheFieldWithoutNul) {
  // Of the 300 characters 256 are kept and no terminator follows, so a reader must bound the text
  // by the field size and not look for a NUL.
  std::string longo(300, 'x');
  ASSERT_EQ(EnviaMsgOperador(longo.c_str()), 0);
  std::string b = relato_test::Le(Arq(0));
  ASSERT_EQ(b.size(), 264u);
  EXPECT_EQ(b.substr(8), std::string(256, 'x'));
}

TEST_F(MsgOperadorTest, TakesTheNextFreeNumber) {
  ASSERT_TRUE(relato_test::Grava(Arq(0), "velho"));
  ASSERT_EQ(EnviaMsgOperador("segunda"), 0);
  EXPECT_EQ(relato_test::Le(Arq(0)), "velho");  // never replaced
  EXPECT_EQ(relato_test::TextoMsg(Arq(1)), "segunda");
}

TEST_F(MsgOperadorTest, AllNamesTakenLosesTheMessageAndLeavesNoTemporary) {
  for (int n = 0; n < 100; ++n) ASSERT_TRUE(relato_test::Grava(Arq(n), "x"));
  // A result of 0 does not prove delivery. With arq_0000 to arq_0099 all taken the text is lost,
  // yet the call still returns 0.
  EXPECT_EQ(EnviaMsgOperador("perdida"), 0);  // the temporary file was deleted
  std::vector<std::string> nomes = relato_test::Lista(dir);
  EXPECT_EQ(nomes.size(), 100u);
  for (const std::string &n : nomes) EXPECT_EQ(n.rfind("arq_", 0), 0u) << n;
  for (int n = 0; n < 100; ++n) EXPECT_EQ(relato_test::Le(Arq(n)), "x");
}

TEST_F(MsgOperadorTest, ShortWriteDeletesTheTemporaryAndReportsFailure) {
  PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, 0, 1);
  EXPECT_EQ(EnviaMsgOperador("cortada"), -1);
  // The fault is lifted before the directory is listed, so the checks and later tests run with
  // normal input and output.
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  EXPECT_TRUE(relato_test::Lista(dir).empty());
}

TEST_F(MsgOperadorTest, TemporaryFileThatCannotBeCreatedLosesTheMessage) {
  PLAT_FaultSet(PLAT_FAULT_OPEN, EACCES, 0, 2);
  EXPECT_EQ(EnviaMsgOperador("sem arquivo"), -1);
  PLAT_FaultClear(PLAT_FAULT_OPEN);
  EXPECT_TRUE(relato_test::Lista(dir).empty());
}

TEST_F(MsgOperadorTest, MissingTemporaryDirectoryIsCreated) {
  // rmdir removes only an empty directory, which holds here because SetUp has just created it and
  // nothing has been sent yet.
  rmdir(dir.c_str());
  ASSERT_EQ(EnviaMsgOperador("primeira"), 0);
  EXPECT_EQ(relato_test::TextoMsg(Arq(0)), "primeira");
}

// Twenty threads with five messages each make exactly the hundred names available. If two threads
// took the same number, a message would be overwritten or a name left unused, and one of the
// counts below would miss it.
TEST_F(MsgOperadorTest, TwentyThreadsFillTheHundredNamesOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 20; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    threads.emplace_back([t] {
      for (int m = 0; m < 5; ++m) {
        std::string texto = "thread " + std::to_string(t) + " msg " + std::to_string(m);
        EnviaMsgOperador(texto.c_str());
      }
    });
  }
  for (std::thread &t : threads) t.join();
  std::vector<std::string> nomes = relato_test::Lista(dir);
  ASSERT_EQ(nomes.size(), 100u);
  std::set<std::string> textos;
  for (int n = 0; n < 100; ++n) {
    std::string b = relato_test::Le(Arq(n));
    // A full 264 bytes in each file shows that no record was left half written under its final
    // name.
    ASSERT_EQ(b.size(), 264u) << n;
    textos.insert(relato_test::TextoMsg(Arq(n)));
  }
  // The set drops repeated texts, so 100 entries mean that no message was stored twice in place of
  // another.
  EXPECT_EQ(textos.size(), 100u);
  for (int t = 0; t < 20; ++t) {
    for (int m = 0; m < 5; ++m) {
      EXPECT_EQ(textos.count("thread " + std::to_string(t) + " msg " + std::to_string(m)), 1u);
    }
  }
}

// ---- Fatal errors -------------------------------------------------------------------------

TEST_F(MsgOperadorTest, FatalErrorNineDropsItsTextAndExitsNine) {
  // The fatal path ends its process, so it runs in a child program; the error number comes back as
  // the exit code.
  EXPECT_EQ(relato_test::Executa({relato_test::Prog("prog_tilbex_relato"), "fatal", "9"}), 9);
  EXPECT_EQ(relato_test::TextoMsg(Arq(0)), "ERRO: Criacao do Semaforo");
  EXPECT_EQ(relato_test::Lista(dir).size(), 1u);
}

TEST_F(MsgOperadorTest, FatalErrorTwoKeepsTheCodePageBytes) {
  EXPECT_EQ(relato_test::Executa({relato_test::Prog("prog_tilbex_relato"), "fatal", "2"}), 2);
  // The accented letters are expected as single raw bytes, not as UTF-8. The literal is split
  // before "es" because e is a hexadecimal digit and would otherwise be read as part of the \x94
  // escape.
  EXPECT_EQ(relato_test::TextoMsg(Arq(0)),
            "ERRO: Cria\x87\x84o do arquivo de log de transa\x87\x94"
            "es");
}

TEST_F(MsgOperadorTest, ExitLetsAMessageBeingWrittenFinish) {
  // Another thread is inside the message's write when the process exits: the message reaches
  // its place and no temporary file is left behind.
  EXPECT_EQ(relato_test::Executa({relato_test::Prog("prog_saida_tilbex"), "msg_em_curso"}), 1);
  EXPECT_EQ(relato_test::Lista(dir), std::vector<std::string>{"arq_0000.msg"});
  EXPECT_EQ(relato_test::TextoMsg(Arq(0)), "em curso na saida");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kComAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// __has_feature is tested in a nested #if because a preprocessor without it could not parse the
// call, even behind a defined() check in the same condition.
constexpr bool kComAsan = true;
#else
constexpr bool kComAsan = false;
#endif
#else
constexpr bool kComAsan = false;
#endif

TEST(SaidaTilbex, LeakFailsTheExitOnlyUnderAddressSanitizer) {
  int codigo = relato_test::Executa({relato_test::Prog("prog_saida_tilbex"), "vazamento"});
  if (kComAsan) {
    EXPECT_NE(codigo, 0);
    // Excluding 0 alone would let a helper program that never ran pass for a detected leak, so the
    // code for a failed start is excluded as well.
    EXPECT_NE(codigo, -2);  // it did start
  } else {
    EXPECT_EQ(codigo, 0);
  }
}

TEST(ErroFatal, TextTable) {
  EXPECT_STREQ(TextoErroFatal(1), "ERRO: Open do arquivo de log de transa\x87\x94" "es");
  EXPECT_STREQ(TextoErroFatal(4), "ERRO: Grava\x87\x84o do arquivo de log de transa\x87\x94" "es");
  EXPECT_STREQ(TextoErroFatal(5), "ERRO: Altera\x87\x84o do arquivo de log de transa\x87\x94" "es");
  EXPECT_STREQ(TextoErroFatal(8), "ERRO: Gravacao do arquivo de erros");
  // Numbers on either side of 1 to 9 have no text and give a null pointer, which a caller must
  // check before printing.
  EXPECT_EQ(TextoErroFatal(0), nullptr);
  EXPECT_EQ(TextoErroFatal(10), nullptr);
}

// ---- Console line -------------------------------------------------------------------------

// Runs f with the standard output going to a file; returns what was written.
template <typename F>
std::string CapturaSaida(const std::string &arquivo, F f) {
  // Text already buffered has to go to the real output first, or it would end up in the capture
  // file.
  fflush(stdout);
  // The redirection is done on descriptor 1, so both stdio text and direct writes are caught. The
  // duplicate kept here is the only way back to the original output.
  int antes = dup(1);
  int fd = open(arquivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  f();
  // This flush must come before descriptor 1 is restored; otherwise text still buffered by f would
  // miss the file and appear on the real output.
  fflush(stdout);
  dup2(antes, 1);
  close(antes);
  return relato_test::Le(arquivo);
}

TEST_F(MsgOperadorTest, ConsoleLineOnlyWithTheTraceOn) {
  // The setting is global, so its old value is kept and put back once both captures are done.
  const int antes = ConfiguracaoTilbex.verbose;
  ConfiguracaoTilbex.verbose = 0;
  std::string desligado =
      CapturaSaida(raiz / "saida1", [] { MostraErroConsole("Erro gravacao QUEUE"); });
  ConfiguracaoTilbex.verbose = 1;
  std::string ligado =
      CapturaSaida(raiz / "saida2", [] { MostraErroConsole("Erro na leitura QUEUE"); });
  ConfiguracaoTilbex.verbose = antes;
  EXPECT_EQ(desligado, "");
  // The escape sequence moves the cursor to row 22, column 1, before the error line is drawn.
  EXPECT_NE(ligado.find("\033[22;1H"), std::string::npos);
  EXPECT_NE(ligado.find(">> ERRO: Erro na leitura QUEUE. Digite Enter."), std::string::npos);
  // Both texts reached the operator.
  EXPECT_EQ(relato_test::TextoMsg(Arq(0)), "Erro gravacao QUEUE");
  EXPECT_EQ(relato_test::TextoMsg(Arq(1)), "Erro na leitura QUEUE");
}

// ---- Invalid message warning ----------------------------------------------------------------

TEST_F(MsgOperadorTest, InvalidMessageWarning) {
  // The cases cover the 79-character limit, the replacement of unprintable bytes by question
  // marks, and card masking. A run of 16 digits keeps 6 and 4 around six asterisks, a run of 10
  // keeps only its first 6, and a run of 6 is left whole.
  struct Caso {
    std::string bytes;
    // A small value is shown as a network number, 9999 included, and a large one as an IPv4
    // address read from the low byte up: 0x0100007F gives 127, 0, 0, 1.
    uint32_t codigo;
    std::string esperado;
  } casos[] = {
      {std::string("AB\x01\x00" "C", 5), 125, "ATENCAO: Rede: 125, MsgInv: AB??C"},
      {"xyz", 0x0100007Fu, "ATENCAO: 127.0.0.1, MsgInv: xyz"},
      {std::string(100, 'z'), 5, "ATENCAO: Rede: 5, MsgInv: " + std::string(79 - 26, 'z')},
      {std::string("\x7f\xff", 2), 9999, "ATENCAO: Rede: 9999, MsgInv: ??"},
      // Card numbers never reach the operator whole: 6 first and 4 last digits at most.
      {"x4111111111111111=2512", 4, "ATENCAO: Rede: 4, MsgInv: x411111******1111=2512"},
      {"1234567890", 4, "ATENCAO: Rede: 4, MsgInv: 123456****"},
      {"NSU 123456 ok", 4, "ATENCAO: Rede: 4, MsgInv: NSU 123456 ok"},
      // After the first 22 bytes no digit is shown, whatever splits the card.
      {std::string(22, 'a') + "x45320151?283?366=1", 4,
       "ATENCAO: Rede: 4, MsgInv: " + std::string(22, 'a') + "x********?***?***=*"},
  };
  for (const Caso &c : casos) {
    // The longest warning is 79 characters plus the NUL. With the 26-character prefix for network
    // 5, that leaves 53 of the 100 z's.
    char texto[80];
    int n = MontaAvisoMensagemInvalida(texto, c.bytes.data(), static_cast<int32_t>(c.bytes.size()),
                                       c.codigo);
    EXPECT_EQ(std::string(texto), c.esperado);
    EXPECT_EQ(n, static_cast<int>(c.esperado.size()));
    EXPECT_LE(n, 79);
  }
  AvisaMensagemInvalida("abc", 3, 4);
  EXPECT_EQ(relato_test::TextoMsg(Arq(0)), "ATENCAO: Rede: 4, MsgInv: abc");
}

// ---- Helpers --------------------------------------------------------------------------------

TEST(Console, FormataValorCentavos) {
  // The digits are an amount in cents: leading zeros go, at least one digit stays before the
  // comma, and dots separate thousands. "5" becomes 0,05 and "000000100000" becomes 1.000,00; an
  // empty string counts as zero.
  struct Caso {
    const char *digitos;
    const char *esperado;
  } casos[] = {
      {"123456", "1.234,56"}, {"5", "0,05"},       {"000000100000", "1.000,00"},
      {"0000", "0,00"},       {"", "0,00"},        {"12", "0,12"},
      {"123", "1,23"},        {"99999999", "999.999,99"}, {"1234567890", "12.345.678,90"},
  };
  for (const Caso &c : casos) {
    char saida[32];
    ASSERT_EQ(FormataValorCentavos(c.digitos, saida, sizeof saida), 0) << c.digitos;
    EXPECT_STREQ(saida, c.esperado) << c.digitos;
  }
  // "1.234,56" needs 9 bytes with its NUL. When the room is too small the output is left empty, so
  // no truncated amount can be taken for a real one.
  char pequeno[5];
  EXPECT_EQ(FormataValorCentavos("123456", pequeno, sizeof pequeno), ERANGE);
  EXPECT_STREQ(pequeno, "");
  char saida[32];
  EXPECT_EQ(FormataValorCentavos("12a4", saida, sizeof saida), EINVAL);
}

TEST(Console, FieldHelpers) {
  // Six bytes hold the six digits and nothing else: the field gets no terminator, so it is
  // compared by length.
  char campo[6];
  PreencheZerosEsquerda(42, campo, 6);
  EXPECT_EQ(std::string(campo, 6), "000042");
  EXPECT_EQ(ContaZerosIniciais("000420", 6), 3);
  EXPECT_EQ(ContaZerosIniciais("000000", 6), 6);
  EXPECT_EQ(ContaBrancosFinais("ab   ", 5), 3);
  EXPECT_EQ(ContaBrancosFinais("     ", 5), 5);
  char saida[8];
  RetiraZerosEsquerda("000120", saida, 6);
  EXPECT_STREQ(saida, "120");
  // A field of zeros comes out as an empty string, not as "0", so a caller that needs a digit must
  // handle that.
  RetiraZerosEsquerda("0000", saida, 4);
  EXPECT_STREQ(saida, "");
}

TEST(Console, TimeHelpersFollowTheClock) {
  char data[5], hora[7];
  {
    // The simulated clock covers just this block; both strings are filled inside it and compared
    // afterwards.
    morvo_test::FakeClock relogio(morvo_test::LocalEpoch(2026, 3, 7, 9, 5, 4));
    ObtemDataMMDD(data);
    ObtemHoraHHMMSS(hora);
  }
  EXPECT_STREQ(data, "0307");
  EXPECT_STREQ(hora, "090504");
  char texto[16];
  // 3725 seconds are 1 × 3600 + 2 × 60 + 5.
  FormataSegundos(3725, texto);
  EXPECT_STREQ(texto, "01:02:05");
  // Starting from -1 makes it visible that the conversion really stored a value. The parser wants
  // two digits for the hour, so "1:02:05" is refused.
  int32_t s = -1;
  EXPECT_EQ(ConverteHoraSegundos(&s, "01:02:05"), 0);
  EXPECT_EQ(s, 3725);
  EXPECT_EQ(ConverteHoraSegundos(&s, "1:02:05"), EINVAL);
}

}  // namespace
