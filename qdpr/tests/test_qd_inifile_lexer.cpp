/*
 * Feeds ini text to the lexer and checks the records that reach its callback. Lex wraps a string
 * in a memory reader and runs the parse, Collect copies every record into a Collector, and Kinds
 * condenses those copies into a string such as HKE that shows order and count at once. The
 * Collector also steers the parse, because Collect returns its answer at one chosen index. Two
 * tests bypass the memory reader: one passes the library's empty reader, the other a reader that
 * fails on its second call.
 */
#include "qd_inifile_lexer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Owned copy of one record, so a test can inspect it after the parse has returned. The two flags
// are worked out during the callback, because the copied strings no longer show whether a span
// pointed into the line.
struct Rec {
  int32_t kind;
  std::string header;
  std::string brace;
  std::string key;
  std::string value;
  std::string line;
  std::string lineEnd;
  bool keyInLine;
  bool headerInLine;
};

// Uses pointer and length, so the span needs no terminating NUL.
std::string Text(const QD_INIFILE_SPAN& span) { return std::string(span.ptr, span.length); }

// The default answerAt is the largest size_t, an index no test reaches, so a Collector left as it
// is answers 0 throughout.
struct Collector {
  std::vector<Rec> records;
  // Status answered for the record of that index (0 for every other).
  size_t answerAt = static_cast<size_t>(-1);
  QD_STATUS answer = 0;
};

// The record is stored before the index is compared, so the record that triggers the answer is
// itself in the list. With answerAt 0, the first call makes the size 1, 1 - 1 matches, and the
// answer goes back to the lexer.
QD_STATUS Collect(const QD_INIFILE_LINE* line, void* user) {
  auto* c = static_cast<Collector*>(user);
  Rec r{line->kind,
        Text(line->header),
        Text(line->brace),
        Text(line->key),
        Text(line->value),
        Text(line->line),
        std::string(line->lineEnd, line->lineEndLength),
        QD_InifileSpanInLine(line, &line->key) != 0,
        QD_InifileSpanInLine(line, &line->header) != 0};
  c->records.push_back(r);
  return c->records.size() - 1 == c->answerAt ? c->answer : 0;
}

// The reader is a local and gets the text by pointer and size, so text must outlive the call; it
// does, since the parse ends before Lex returns. Passing the size keeps bytes behind an embedded
// NUL in the input.
QD_STATUS Lex(const std::string& text, uint32_t flags, Collector* c) {
  QD_INIFILE_MEM_READER reader;
  QD_InifileMemReaderInit(&reader, text.data(), text.size());
  return QD_IniLexRun(&reader.base, Collect, c, "test.ini", flags);
}

// Kind letters: H header, K key, O other, E end.
std::string Kinds(const Collector& c) {
  std::string out;
  // The kind indexes the literal directly, so the letters must stay in the numeric order of the
  // kinds, 0 to 3. A new kind needs its letter here.
  for (const Rec& r : c.records) out += "HKOE"[r.kind];
  return out;
}

TEST(QdIniLexer, EmptyInputDeliversOnlyTheEndRecord) {
  Collector c;
  EXPECT_EQ(Lex("", QD_INIFILE_ALL_LINES, &c), 0);
  EXPECT_EQ(Kinds(c), "E");

  Collector e;
  QD_INIFILE_READER empty;
  QD_InifileEmptyReaderInit(&empty);
  EXPECT_EQ(QD_IniLexRun(&empty, Collect, &e, "missing.ini", 0), 0);
  ASSERT_EQ(Kinds(e), "E");
  EXPECT_EQ(e.records[0].line, "");
  // No line end was seen in the input, so the record reports CRLF as the default.
  EXPECT_EQ(e.records[0].lineEnd, "\r\n");
}

TEST(QdIniLexer, KeyLineTable) {
  struct Case {
    const char* input;
    uint32_t flags;
    const char* key;
    const char* value;
  };
  // In the second row the 0x1a byte is dropped along with the tab, as if it were a blank, while
  // the space inside the key stays. A quote pair is removed just when both ends carry the same
  // quote character and QD_INIFILE_KEEP_QUOTES is not set.
  const Case cases[] = {
      // blanks around key, '=' and value; ';' and '=' inside the value belong to it
      {"  key \t=  a;b = c  \t\r\n", 0, "key", "a;b = c"},
      {"\x1a\tinner key = v", 0, "inner key", "v"},
      {"k=\"v w\"\n", 0, "k", "v w"},
      {"k=\"v w\"\n", QD_INIFILE_KEEP_QUOTES, "k", "\"v w\""},
      {"k='x'\n", 0, "k", "x"},
      {"k=\"abc'\n", 0, "k", "\"abc'"},  // different quotes: kept whole
      {"k=\"\n", 0, "k", "\""},          // one character: not a pair
      {"k=\"\"\n", 0, "k", ""},
      {"#k=v\n", 0, "#k", "v"},  // '#' does not start a comment
      {"{x}=1\n", 0, "{x}", "1"},
      {"=v\n", 0, "", "v"},
      {"k=\n", 0, "k", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.input);
    Collector c;
    ASSERT_EQ(Lex(tc.input, tc.flags, &c), 0);
    ASSERT_EQ(Kinds(c), "KE");
    EXPECT_EQ(c.records[0].key, tc.key);
    EXPECT_EQ(c.records[0].value, tc.value);
    // This holds even for the row "=v": its key is empty but still points into the line. That
    // separates it from a line with no '=' at all, as the next test shows.
    EXPECT_TRUE(c.records[0].keyInLine);
  }
}

// Without QD_INIFILE_BRACES, "{brace}" is plain text like the line before it. Both come as key
// records, and a caller can recognise them by the key span lying outside the line.
TEST(QdIniLexer, LineWithoutEqualsIsAKeyWithEmptySpansOutsideTheLine) {
  Collector c;
  ASSERT_EQ(Lex("[s]\njust text\n{brace}\n", 0, &c), 0);
  ASSERT_EQ(Kinds(c), "HKKE");
  for (int i : {1, 2}) {
    EXPECT_EQ(c.records[i].key, "");
    EXPECT_EQ(c.records[i].value, "");
    EXPECT_FALSE(c.records[i].keyInLine);
    EXPECT_EQ(c.records[i].header, "s");
  }
  EXPECT_EQ(c.records[1].line, "just text");
}

TEST(QdIniLexer, HeaderTable) {
  struct Case {
    const char* input;
    const char* header;
    bool inLine;
  };
  const Case cases[] = {
      {"[ My Sec ]\n", " My Sec ", true},
      {"[a]b] ; note\n", "a]b", true},  // up to the last ']'
      {"  [x]\n", "x", true},
      {"[prev]\n[open\n", "prev", false},  // no ']': the previous name stays
      {"[prev]\n[]\n", "prev", false},     // empty name: the same
      {"[unclosed\n", "", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.input);
    Collector c;
    ASSERT_EQ(Lex(tc.input, 0, &c), 0);
    ASSERT_GE(c.records.size(), 2u);
    // The end record is last, so the header under test is the one before it. For "[prev]\n[open\n"
    // there are three records and index 1 is the malformed header, which is still delivered as a
    // header.
    const Rec& last = c.records[c.records.size() - 2];
    EXPECT_EQ(last.kind, QD_INIFILE_LINE_HEADER);
    EXPECT_EQ(last.header, tc.header);
    EXPECT_EQ(last.headerInLine, tc.inLine);
  }
}

// With the flag set, a brace line arrives as a header record that carries both the current section
// name and the new subdivision name.
TEST(QdIniLexer, BracesNameASubdivisionOnlyWithTheFlag) {
  Collector c;
  ASSERT_EQ(Lex("[h]\n{sub}\nk=v\n[g]\nk=w\n", QD_INIFILE_BRACES, &c), 0);
  ASSERT_EQ(Kinds(c), "HHKHKE");
  EXPECT_EQ(c.records[1].header, "h");
  EXPECT_EQ(c.records[1].brace, "sub");
  EXPECT_EQ(c.records[2].header, "h");
  EXPECT_EQ(c.records[2].brace, "sub");
  EXPECT_EQ(c.records[4].header, "g");
  EXPECT_EQ(c.records[4].brace, "");  // a ']' header empties the brace name
}

TEST(QdIniLexer, OtherLinesOnlyWithAllLinesAndWithoutHeaderNames) {
  const std::string text = "; top\n\n[s]\n  ; inner\n \t\nk=v\n";
  Collector quiet;
  ASSERT_EQ(Lex(text, 0, &quiet), 0);
  EXPECT_EQ(Kinds(quiet), "HKE");

  // Six input lines plus the end record make seven letters. Blank lines count as other lines, just
  // like comments.
  Collector all;
  ASSERT_EQ(Lex(text, QD_INIFILE_ALL_LINES, &all), 0);
  ASSERT_EQ(Kinds(all), "OOHOOKE");
  EXPECT_EQ(all.records[0].line, "; top");
  EXPECT_EQ(all.records[3].line, "  ; inner");
  EXPECT_EQ(all.records[3].header, "");  // reads 0 during the call
  EXPECT_EQ(all.records[5].header, "s");  // and is back afterwards
}

// The reported line end is fixed by the first one found, but lines are still split at LF, CRLF and
// a lone CR. Had CRLF counted as two ends, QD_INIFILE_ALL_LINES would show an extra O for the
// blank line between them. The last line has no end and is delivered all the same.
TEST(QdIniLexer, FirstLineEndHoldsForTheWholeParse) {
  Collector lf;
  ASSERT_EQ(Lex("[s]\na=1\r\nb=2\rc=3", QD_INIFILE_ALL_LINES, &lf), 0);
  ASSERT_EQ(Kinds(lf), "HKKKE");
  for (const Rec& r : lf.records) EXPECT_EQ(r.lineEnd, "\n");
  EXPECT_EQ(lf.records[1].line, "a=1");
  EXPECT_EQ(lf.records[2].value, "2");
  EXPECT_EQ(lf.records[3].value, "3");

  Collector cr;
  ASSERT_EQ(Lex("a=1\rb=2\r\n", 0, &cr), 0);
  ASSERT_EQ(Kinds(cr), "KKE");
  EXPECT_EQ(cr.records[0].lineEnd, "\r");
  EXPECT_EQ(cr.records[1].lineEnd, "\r");

  Collector crlf;
  ASSERT_EQ(Lex("a=1\r\nb=2\n", 0, &crlf), 0);
  EXPECT_EQ(crlf.records[1].lineEnd, "\r\n");
}

TEST(QdIniLexer, NulByteEndsTheInput) {
  // The explicit length 12 is needed, since building from the literal alone would stop at the NUL.
  // The line b=2 is cut off by that byte and still delivered; c=3 is not.
  const std::string text("a=1\nb=2\0c=3\n", 12);
  Collector c;
  ASSERT_EQ(Lex(text, 0, &c), 0);
  ASSERT_EQ(Kinds(c), "KKE");
  EXPECT_EQ(c.records[1].value, "2");
}

TEST(QdIniLexer, KeyLineStraddlingARefillKeepsTheEarlierHeader) {
  // Filler lines bring the key line across the end of the first 4088-byte fill.
  std::string text = "[Section One]\n";
  while (text.size() < 4070) text += "; filler filler filler\n";
  // The header line has 14 bytes and each filler 23, so the loop stops at 14 + 177 * 23 = 4085.
  // The key line then has three bytes in the first fill and the rest in the next, while the
  // section name comes from the very start of the buffer.
  std::string value(60, 'v');
  text += "straddling key = " + value + "\n";
  text += "after=1\n";
  Collector c;
  ASSERT_EQ(Lex(text, 0, &c), 0);
  ASSERT_EQ(Kinds(c), "HKKE");
  EXPECT_EQ(c.records[1].key, "straddling key");
  EXPECT_EQ(c.records[1].value, value);
  EXPECT_EQ(c.records[1].header, "Section One");
  EXPECT_EQ(c.records[2].header, "Section One");

  // The same across many refills, with a header that changes on the way.
  std::string many;
  for (int i = 0; i < 400; ++i) {
    many += "[sec" + std::to_string(i) + "]\r\n";
    for (int j = 0; j < 5; ++j) many += "key" + std::to_string(j) + " = " + std::string(i % 37, 'x') + "\r\n";
  }
  Collector m;
  ASSERT_EQ(Lex(many, 0, &m), 0);
  // Each section gives one header and five keys, so section i starts at index i * 6 and its keys
  // follow at offsets 1 to 5. The last 1 is the end record.
  ASSERT_EQ(m.records.size(), 400u * 6 + 1);
  for (int i = 0; i < 400; ++i) {
    for (int j = 1; j <= 5; ++j) {
      const Rec& r = m.records[i * 6 + j];
      ASSERT_EQ(r.header, "sec" + std::to_string(i));
      ASSERT_EQ(r.key, "key" + std::to_string(j - 1));
      ASSERT_EQ(r.value, std::string(i % 37, 'x'));
    }
  }
}

TEST(QdIniLexer, LineLongerThanTheDataAreaFailsAfterTheRecordsBeforeIt) {
  std::string text = "[s]\na=1\nlong=" + std::string(5000, 'x') + "\nb=2\n";
  Collector c;
  // The long line takes 5006 bytes with its key and line end, more than a fill of 4088 can hold.
  // No part of it is delivered.
  EXPECT_EQ(Lex(text, 0, &c), QD_EILSEQ);
  EXPECT_EQ(Kinds(c), "HK");  // no end record

  // A line that just fits with the kept header name is fine.
  std::string fits = "[s]\n" + std::string(40, ';') + "\nk=" + std::string(4000, 'y') + "\n";
  Collector f;
  EXPECT_EQ(Lex(fits, 0, &f), 0);
  EXPECT_EQ(Kinds(f), "HKE");
}

TEST(QdIniLexer, CallbackAnswersSteerTheParse) {
  std::string small;
  for (int i = 0; i < 20; ++i) small += "k" + std::to_string(i) + "=v\n";
  // These lines total 6890 bytes, more than one fill. The first 100 lines take 590 bytes and later
  // ones 7 each, so about 599 whole lines fit in 4088 bytes, which lies between the bounds checked
  // for draining.
  std::string large;
  for (int i = 0; i < 1000; ++i) large += "k" + std::to_string(i) + "=v\n";

  // QD_FINISHED counts as success: the parse returns 0 and still sends the end record, but skips
  // the other 19 keys.
  Collector stop;
  stop.answerAt = 0;
  stop.answer = QD_FINISHED;
  EXPECT_EQ(Lex(small, 0, &stop), 0);
  EXPECT_EQ(Kinds(stop), "KE");

  Collector ignore;
  ignore.answerAt = 0;
  ignore.answer = QD_FINISHED;
  EXPECT_EQ(Lex(large, QD_INIFILE_IGNORE_STOP, &ignore), 0);
  EXPECT_EQ(ignore.records.size(), 1001u);

  // Draining delivers what is buffered already, and reads nothing more.
  Collector drain;
  drain.answerAt = 0;
  drain.answer = QD_FINISHED;
  EXPECT_EQ(Lex(large, QD_INIFILE_DRAIN_ON_STOP, &drain), 0);
  EXPECT_GT(drain.records.size(), 100u);
  EXPECT_LT(drain.records.size(), 1000u);
  EXPECT_EQ(drain.records.back().kind, QD_INIFILE_LINE_END);

  // These two answers do not stop the parse, so all 20 keys and the end record arrive. As a
  // callback answer QD_EILSEQ is harmless, though the lexer itself returns it for a line that is
  // too long.
  for (QD_STATUS keepGoing : {QD_ENODATA, QD_EILSEQ}) {
    Collector c;
    c.answerAt = 0;
    c.answer = keepGoing;
    EXPECT_EQ(Lex(small, 0, &c), 0);
    EXPECT_EQ(c.records.size(), 21u);
  }

  Collector fail;
  fail.answerAt = 2;
  fail.answer = QD_EIO;
  EXPECT_EQ(Lex(small, 0, &fail), QD_EIO);
  EXPECT_EQ(Kinds(fail), "KKK");  // no end record

  // Twenty keys fill indexes 0 to 19, which makes index 20 the end record.
  Collector last;
  last.answerAt = 20;  // the end record's answer is the parse's result
  last.answer = QD_ENOSPC;
  EXPECT_EQ(Lex(small, 0, &last), QD_ENOSPC);
}

// The base must stay the first member, because FailSecond casts the base pointer it receives back
// to this type.
struct FailingReader {
  QD_INIFILE_READER base;
  int calls;
};

QD_STATUS FailSecond(QD_INIFILE_READER* reader, uint32_t* count, char* buffer, uint32_t size) {
  auto* r = reinterpret_cast<FailingReader*>(reader);
  // The count is tested before it is raised, so the first call passes and later ones fail.
  if (r->calls++ > 0) {
    *count = 0;
    return QD_EIO;
  }
  memset(buffer, ';', size);  // comment lines of ten bytes
  // Puts line feeds at offsets 9, 19, 29 and so on. When size is not a multiple of ten, the buffer
  // ends in an unfinished line and the lexer has to ask for more, which brings the error.
  for (uint32_t i = 9; i < size; i += 10) buffer[i] = '\n';
  *count = size;
  return 0;
}

TEST(QdIniLexer, ReaderErrorEndsTheParseWithoutEndRecord) {
  FailingReader reader{{FailSecond}, 0};
  Collector c;
  // QD_INIFILE_ALL_LINES is needed here, as the reader supplies nothing but comment lines and
  // there would otherwise be no records to look at.
  EXPECT_EQ(QD_IniLexRun(&reader.base, Collect, &c, "x", QD_INIFILE_ALL_LINES), QD_EIO);
  EXPECT_FALSE(c.records.empty());
  EXPECT_NE(c.records.back().kind, QD_INIFILE_LINE_END);
  EXPECT_EQ(QD_IniLexRun(nullptr, Collect, &c, "x", 0), QD_EINVAL);
}

}  // namespace
