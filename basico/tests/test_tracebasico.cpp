// Tests of the framework's trace sink: channel routing, thresholds, the line format, the
// filter, repeat suppression and its registration before main.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basico_test_util.h"
#include "identidade_modulo.h"
#include "morvo_test_time.h"
#include "qd_file.h"
#include "rot_arqs.h"
#include "tracebasico.h"

using namespace basico_test;

namespace {

// Captures what is written to the standard error stream during its life.
class StderrCapture {
 public:
  // Redirects descriptor 2 itself, so output written past the stdio stream is caught too. Flushing
  // first sends pending text to the old destination.
  StderrCapture() {
    fflush(stderr);
    char templ[] = "/tmp/basico_stderr_XXXXXX";
    fd_ = mkstemp(templ);
    // Copied only now because mkstemp replaces the X characters in the array with the real name.
    path_ = templ;
    saved_ = dup(2);
    dup2(fd_, 2);
  }
  // Returns everything since construction without clearing it, so counts taken from successive
  // calls accumulate.
  std::string Text() {
    fflush(stderr);
    return ReadBytes(path_);
  }
  ~StderrCapture() {
    fflush(stderr);
    // Puts the saved descriptor back before closing it; otherwise standard error would keep
    // pointing at the scratch file.
    dup2(saved_, 2);
    close(saved_);
    close(fd_);
    unlink(path_.c_str());
  }

 private:
  int fd_ = -1, saved_ = -1;
  std::string path_;
};

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts, while a final newline adds no empty line.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class SinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new ScratchRoot();
    clock_ = new morvo_test::FakeClock(1700000000);
  }
  static void TearDownTestSuite() {
    // The audit file is closed while its directory still exists, so this comes before the root is
    // deleted.
    FechaAudit();
    delete clock_;
    delete root_;
  }
  void SetUp() override {
    // The three thresholds are console, audit and operator messages, in that order. A record
    // passes where its level does not exceed the threshold.
    ConfiguraTratadorTrace(10, 10, 10, nullptr, nullptr);
    HabilitaSupressaoTrace(0);
    // Closed before the clock moves and the trees go, so the next record opens a file of its own
    // instead of adding to a deleted one.
    FechaAudit();
    clock_->Advance(86400);  // a new audit file per test
    RemoveTree(*root_ / "tmp");
    RemoveTree(*root_ / "audit");
  }
  void TearDown() override {
    // Also drops the filter, whose data pointer may refer to a local variable of the finished
    // test.
    ConfiguraTratadorTrace(10, 10, 10, nullptr, nullptr);
    HabilitaSupressaoTrace(0);
  }
  // Payloads of the records of every audit file.
  static std::vector<std::string> AuditPayloads(std::vector<uint8_t> *types = nullptr) {
    // Closes the trail first so that the records can be read back from disk.
    FechaAudit();
    std::vector<std::string> payloads;
    for (const std::string &name : List(*root_ / "audit")) {
      std::string bytes = ReadBytes(*root_ / ("audit/" + name));
      size_t pos = 0;
      // A record is a two-byte length, eight bytes used for unscrambling, one type byte and the
      // payload. The loop needs these 11 bytes to be present.
      while (pos + 11 <= bytes.size()) {
        // The length is little-endian and counts what follows it: for "registro" it is 9 + 8 = 17,
        // and the next record starts 19 bytes further on.
        size_t rest = static_cast<uint8_t>(bytes[pos]) | (static_cast<uint8_t>(bytes[pos + 1]) << 8);
        std::string payload = bytes.substr(pos + 11, rest - 9);
        // Unscrambles in place, with the record's own eight bytes as the second input.
        DesembaralhaRegistroAudit(payload.data(), static_cast<uint32_t>(payload.size()),
                                  bytes.substr(pos + 2, 8).c_str());
        payloads.push_back(payload);
        if (types != nullptr) types->push_back(static_cast<uint8_t>(bytes[pos + 10]));
        pos += 2 + rest;
      }
    }
    return payloads;
  }
  static std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const std::string &name : List(*root_ / "tmp")) {
      std::string bytes = ReadBytes(*root_ / ("tmp/" + name));
      EXPECT_EQ(bytes.size(), 264u) << name;
      // The text starts after 8 bytes and may fill all 256 without a terminator, hence the bounded
      // length.
      texts.push_back(std::string(bytes.c_str() + 8, strnlen(bytes.c_str() + 8, 256)));
    }
    return texts;
  }
  static ScratchRoot *root_;
  static morvo_test::FakeClock *clock_;
};
ScratchRoot *SinkTest::root_ = nullptr;
morvo_test::FakeClock *SinkTest::clock_ = nullptr;

// Two records from one source line.
void SameLine(const char *text) { QD_TraceText(20, "rep", text, "fonte.cpp", 77); }

// The fixture's thresholds are 10, so a record of level 20 reaches none of the three channels.
TEST_F(SinkTest, InitialThresholdsKeepLibraryRecordsQuiet) {
  StderrCapture err;
  QD_TraceText(20, "qdpr/teste", "nada", "x.cpp", 1);
  EXPECT_EQ(err.Text(), "");
  EXPECT_TRUE(AuditPayloads().empty());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(SinkTest, FailedCallBecomesOneConsoleLine) {
  ConfiguraTratadorTrace(30, 0, 0, nullptr, nullptr);
  StderrCapture err;
  QD_FILE file;
  memset(&file, 0, sizeof file);
  // The directory does not exist either, so the open fails and the library itself emits the record
  // under test.
  ASSERT_EQ(QD_FileObjOpen(&file, (*root_ / "nao/existe.txt").c_str(), QD_FILEMODE_READ |
                                                                           QD_FILEMODE_OPEN_EXISTING,
                           nullptr),
            QD_ENOENT);
  std::vector<std::string> lines = Lines(err.Text());
  ASSERT_EQ(lines.size(), 1u) << err.Text();
  EXPECT_EQ(lines[0].rfind("ctx:qdpr/file,lvl:30,file:", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(",line:"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find(",msg:"), std::string::npos) << lines[0];
  // The line ends with the error number; ENOENT is 2.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), ":2") << lines[0];
  EXPECT_NE(lines[0].find(",libc:"), std::string::npos) << lines[0];
}

TEST_F(SinkTest, LineFormatAndCut) {
  ConfiguraTratadorTrace(20, 0, 0, nullptr, nullptr);
  StderrCapture err;
  QD_TraceText(20, "cat", "texto curto", "fonte.cpp", 12);
  QD_TraceText(20, "cat", "", "", 0);
  QD_TraceText(20, "cat", std::string(300, 'w').c_str(), "fonte.cpp", 13);
  std::vector<std::string> lines = Lines(err.Text());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ctx:cat,lvl:20,msg:\"texto curto\",file:fonte.cpp,line:12");
  EXPECT_EQ(lines[1], "ctx:cat,lvl:20");
  // A long record is cut to 199 characters in all, prefix included, so the closing quote, file and
  // line are lost.
  EXPECT_EQ(lines[2].size(), 199u);
  EXPECT_EQ(lines[2].rfind("ctx:cat,lvl:20,msg:\"www", 0), 0u);
}

TEST_F(SinkTest, ThresholdsRouteToAuditAndOperatorMessages) {
  ConfiguraTratadorTrace(0, 20, 0, nullptr, nullptr);
  QD_TraceText(20, "cat", "para o audit", "a.cpp", 5);
  ConfiguraTratadorTrace(0, 0, 20, nullptr, nullptr);
  QD_TraceText(20, "cat", "para o operador", "a.cpp", 6);
  // A threshold of 19 is just below the record's level, so the third record must appear in neither
  // list.
  ConfiguraTratadorTrace(0, 19, 19, nullptr, nullptr);
  QD_TraceText(20, "cat", "nenhum", "a.cpp", 7);
  std::vector<uint8_t> types;
  std::vector<std::string> audit = AuditPayloads(&types);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(types[0], '0');
  EXPECT_EQ(audit[0], "ctx:cat,lvl:20,msg:\"para o audit\",file:a.cpp,line:5");
  std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "ctx:cat,lvl:20,msg:\"para o operador\",file:a.cpp,line:6");
}

TEST_F(SinkTest, ChannelRecordsIgnoreThresholds) {
  // With every threshold at 0 ordinary records are dropped, but direct calls to a channel still
  // arrive there.
  ConfiguraTratadorTrace(0, 0, 0, nullptr, nullptr);
  StderrCapture err;
  TraceEscreveMensagem("", "f", "g.cpp", 3, "mensagem ao operador");
  EXPECT_EQ(TraceGravaAuditTexto('A', "registro", "", "f", "g.cpp", 4), 0);
  EXPECT_EQ(err.Text(), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"mensagem ao operador"});
  EXPECT_EQ(AuditPayloads(), std::vector<std::string>{"registro"});
}

// A module's printf-style wrapper hands its arguments on as they are.
void MensagemFormatada(const char *formato, ...) {
  va_list args;
  va_start(args, formato);
  TraceEscreveMensagemV("", "f", "g.cpp", 5, formato, args);
  va_end(args);
}

TEST_F(SinkTest, FormattedMessageIsCutAt512Characters) {
  MensagemFormatada("loja %d de %s", 12, "teste");
  EXPECT_EQ(Messages(), std::vector<std::string>{"loja 12 de teste"});
  // Removes the first message so that the next listing holds only the long one.
  RemoveTree(*root_ / "tmp");
  const std::string longo(600, 'x');
  MensagemFormatada("%s", longo.c_str());
  // The channel keeps 256 of them; the cut at 512 keeps the wrapper's buffer from overflowing.
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(256, 'x')});
}

TEST_F(SinkTest, FilterCanDropRecords) {
  struct Seen {
    int calls = 0;
  } seen;
  // The filter returns nonzero to keep a record and 0 to drop it; the last argument comes back as
  // its data pointer.
  ConfiguraTratadorTrace(20, 0, 0,
                         [](QD_TRACEMSG *r, CONFIG_TRATADOR_TRACE *, void *data) {
                           ++static_cast<Seen *>(data)->calls;
                           return strcmp(r->category, "deixa") == 0 ? 1 : 0;
                         },
                         &seen);
  StderrCapture err;
  QD_TraceText(20, "deixa", "um", "f.cpp", 1);
  QD_TraceText(20, "barra", "dois", "f.cpp", 2);
  QD_TraceText(30, "deixa", "acima do limiar", "f.cpp", 3);
  std::vector<std::string> lines = Lines(err.Text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"um\""), std::string::npos);
  EXPECT_EQ(seen.calls, 2);  // records no threshold admits never reach the filter
}

TEST_F(SinkTest, RepeatsWithinOneSecondAreSuppressed) {
  ConfiguraTratadorTrace(20, 0, 0, nullptr, nullptr);
  {
    StderrCapture err;
    SameLine("igual");
    SameLine("igual");
    EXPECT_EQ(Lines(err.Text()).size(), 2u);  // suppression is off after registration
  }
  HabilitaSupressaoTrace(1);
  StderrCapture err;
  SameLine("igual");
  SameLine("igual");
  SameLine("outro texto");
  QD_TraceText(20, "rep", "igual", "fonte.cpp", 78);
  // Of four records only the second is suppressed: a different text or a different source line
  // counts as new. That leaves three lines.
  EXPECT_EQ(Lines(err.Text()).size(), 3u) << err.Text();
  // Waits just over a second of real time, so the same record is printed again and the running
  // total becomes four.
  usleep(1100 * 1000);
  SameLine("igual");
  EXPECT_EQ(Lines(err.Text()).size(), 4u) << err.Text();
}

// Uses no fixture, so it sees the registration made at program start without any set-up call.
TEST(SinkRegistration, SinkIsTheDefaultHandlerBeforeMain) {
  // The unit's initialiser registered the sink; registering again changes nothing.
  int before = QD_TraceHandlerCount();
  RegistraTratadorTrace();
  EXPECT_EQ(QD_TraceHandlerCount(), before);
  EXPECT_EQ(ObtemNumeroModulo(), 0);
}

}  // namespace
