// Tagged handles and the library trace entry.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "bm_trace.h"
#include "handle_util.h"
#include "qd_trace.h"

namespace {

// The texts are copied so that tests can read them after the trace call has returned. next stays a
// bare pointer, used only to compare addresses.
struct Seen {
  std::string kind;
  std::string category;
  std::string text;
  int32_t level;
  std::string file;
  int32_t line;
  const QD_TRACEMSG_EXT* next;
  std::string src_function;
  std::string src_file;
  int32_t src_line;
};

struct Capture {
  // Must stay the first member: the handler function gets the address of h and casts it back to
  // the Capture around it.
  QD_TRACE_HANDLER h;
  std::vector<Seen> seen;
};

QD_STATUS CaptureFn(QD_TRACEMSG* r, QD_TRACE_HANDLER* h) {
  Capture* c = reinterpret_cast<Capture*>(h);
  Seen s;
  s.kind = r->hdr.kind;
  s.category = r->category ? r->category : "";
  s.text = r->text ? r->text : "";
  s.level = r->level;
  s.file = r->file ? r->file : "";
  s.line = r->line;
  s.next = r->hdr.next;
  // -1 stands for a record that came without a source extension.
  s.src_line = -1;
  // The kind is checked before the cast, since an extension of another kind would have another
  // layout.
  if (r->hdr.next != nullptr && QD_TraceKindIs(r->hdr.next, QD_TraceKindSrc())) {
    auto* src = reinterpret_cast<const QD_TRACEMSG_SRC*>(r->hdr.next);
    s.src_function = src->function ? src->function : "";
    s.src_file = src->file ? src->file : "";
    s.src_line = src->line;
  }
  c->seen.push_back(s);
  return 0;
}

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cap_.h.fn = CaptureFn;
    ASSERT_EQ(QD_TraceHandlerConfigure(&cap_.h, "handle-test", QD_TRACE_HMODE_INSERT | QD_TRACE_HMODE_FRONT), 0);
  }
  // A null handler under the same name removes the registration. This has to happen before cap_ is
  // destroyed, because the registered address lies inside it.
  void TearDown() override { EXPECT_EQ(QD_TraceHandlerConfigure(nullptr, "handle-test", 0), 0); }
  Capture cap_;
};

TEST_F(HandleTest, AllocatedHandleCarriesTheTag) {
  unsigned char* h = static_cast<unsigned char*>(HANDLEUTIL_Aloca(24));
  ASSERT_NE(h, nullptr);
  uint32_t tag[2];
  // The tag takes the 8 bytes just before the address the caller gets.
  memcpy(tag, h - 8, sizeof tag);
  EXPECT_EQ(tag[0], 0xC0CAC01Au);
  EXPECT_EQ(tag[1], 0x0000BEBAu);
  // The same two words byte by byte, lowest byte first: 0xC0CAC01A is stored as 1A C0 CA C0. This
  // check holds on little-endian machines only.
  const unsigned char le[8] = {0x1A, 0xC0, 0xCA, 0xC0, 0xBA, 0xBE, 0x00, 0x00};
  EXPECT_EQ(memcmp(h - 8, le, 8), 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(h[i], 0);
  EXPECT_EQ(HANDLEUTIL_Checa(h), 1);
  EXPECT_EQ(HANDLEUTIL_Desaloca(h), 0);
  EXPECT_TRUE(cap_.seen.empty());
}

TEST_F(HandleTest, LowValuesAreTracedAndNeverRead) {
  // 7 is the highest value for which going back 8 bytes to the tag would pass below address zero.
  for (uintptr_t v : {0u, 1u, 7u}) {
    cap_.seen.clear();
    EXPECT_EQ(HANDLEUTIL_Checa(reinterpret_cast<void*>(v)), 0);
    ASSERT_EQ(cap_.seen.size(), 1u);
    EXPECT_EQ(cap_.seen[0].text, "Erro na checagem de handle");
    EXPECT_EQ(cap_.seen[0].category, "biblmorvo/handle");
    EXPECT_EQ(cap_.seen[0].level, 30);
    EXPECT_EQ(cap_.seen[0].src_function, "HANDLEUTIL_Checa");
  }
}

TEST_F(HandleTest, WrongTagIsRefusedAndNothingIsFreed) {
  unsigned char buffer[64];
  memset(buffer, 0x33, sizeof buffer);
  void* inside = buffer + 16;  // 8 or more bytes in: the bytes before it are readable
  EXPECT_EQ(HANDLEUTIL_Checa(inside), 0);
  EXPECT_TRUE(cap_.seen.empty());  // a wrong tag is refused silently
  // The result is 0 for a refused handle just as for a freed one; only the trace tells them apart.
  EXPECT_EQ(HANDLEUTIL_Desaloca(inside), 0);  // a free of stack memory would abort here
  ASSERT_EQ(cap_.seen.size(), 1u);
  EXPECT_EQ(cap_.seen[0].text, "Erro no free de handle");
  EXPECT_EQ(cap_.seen[0].category, "biblmorvo/handle");
  EXPECT_EQ(cap_.seen[0].src_function, "HANDLEUTIL_Desaloca");
  for (unsigned char b : buffer) EXPECT_EQ(b, 0x33);
  // Half a tag is no tag.
  const uint32_t half[2] = {0xC0CAC01Au, 0};
  memcpy(buffer + 8, half, sizeof half);
  EXPECT_EQ(HANDLEUTIL_Checa(inside), 0);
}

TEST_F(HandleTest, RegistraTraceBuildsTheSourceFrame) {
  // With no extension passed, the call has to build a source frame from its own arguments, so file
  // and line turn up both in the record and in the frame.
  EXPECT_EQ(BM_RegistraTrace(nullptr, 20, "biblmorvo/teste", "MinhaFuncao", "arquivo.c", 123, "texto"), 0);
  ASSERT_EQ(cap_.seen.size(), 1u);
  const Seen& s = cap_.seen[0];
  EXPECT_EQ(s.kind, "QD_TRACEMSG");
  EXPECT_EQ(s.category, "biblmorvo/teste");
  EXPECT_EQ(s.text, "texto");
  EXPECT_EQ(s.level, 20);
  EXPECT_EQ(s.file, "arquivo.c");
  EXPECT_EQ(s.line, 123);
  EXPECT_EQ(s.src_function, "MinhaFuncao");
  EXPECT_EQ(s.src_file, "arquivo.c");
  EXPECT_EQ(s.src_line, 123);

  // A caller's extension is attached as it is.
  QD_TRACEMSG_SRC own;
  QD_TraceFrameInit(&own, "x", "Outra", "outro.c", 9);
  cap_.seen.clear();
  EXPECT_EQ(BM_RegistraTrace(&own.hdr, 30, "biblmorvo/teste", "Ignorada", "a.c", 1, "t"), 0);
  ASSERT_EQ(cap_.seen.size(), 1u);
  // The same address, not a copy: the caller's frame must live at least until the call returns,
  // and the function name "Ignorada" does not replace the one inside it.
  EXPECT_EQ(cap_.seen[0].next, &own.hdr);
  EXPECT_EQ(cap_.seen[0].src_function, "Outra");
}

}  // namespace
