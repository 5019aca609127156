// The GWP wire format: frames, items and meta blocks, byte for byte.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gwp.h"
#include "gwp_meta.h"

namespace {

// Pins the GWP encoding by comparing produced bytes with literal text and by feeding hand-written
// text to the parsers. Bodies travel as items, length[taglen(tag)value], and a frame puts a
// twelve-byte magic and its own length[...] around a body. The tests go from wrapping and
// detecting frames, through parsing items and editing meta blocks, to splitting a body into
// message, user meta and control items. Buffers live in Buf objects local to a test, so no state
// passes between tests. Failure cases also check that outputs, positions and earlier contents stay
// as they were.
const std::string kMagic("\xFE\xFF[QD-GWP01]", 12);

// Takes the length from the buffer, not from a terminator, so values with zero bytes compare in
// full.
std::string str(const GWP_Buffer &b) {
  return std::string(reinterpret_cast<const char *>(GWP_BufferData(&b)), GWP_BufferDataLen(&b));
}

std::string str(const uint8_t *p, uint32_t n) {
  return std::string(reinterpret_cast<const char *>(p), n);
}

// Ties a GWP_Buffer to a scope, so it is released even when an ASSERT leaves the test early. Pass
// &x.b to the library and do not copy a Buf: the copy would be memberwise and both destructors
// would call GWP_BufferFree.
struct Buf {
  GWP_Buffer b{};
  Buf() = default;
  explicit Buf(const std::string &s) { GWP_BufferAppend(&b, s.data(), (uint32_t)s.size()); }
  ~Buf() { GWP_BufferFree(&b); }
};

// Clears *fi before each call, so a test that reuses one record can't pass on sizes left by the
// previous detection. A null handle means the default limits apply.
QD_STATUS detect(const std::string &bytes, GWP_FrameInfo *fi, GWP_Handle *h = nullptr) {
  std::memset(fi, 0, sizeof *fi);
  return GWP_FrameDetect(h, nullptr, fi, reinterpret_cast<const uint8_t *>(bytes.data()),
                         (uint32_t)bytes.size());
}

TEST(GwpFrame, FramedAndItemModeBytesOfHello) {
  Buf body("hello"), out;
  ASSERT_EQ(GWP_FrameWrap(nullptr, nullptr, nullptr, &out.b, &body.b), 0);
  EXPECT_EQ(str(out.b), kMagic + "5[hello]");

  Buf items, out2;
  ASSERT_EQ(GWP_MessageBuild(nullptr, nullptr, nullptr, &items.b, &body.b, nullptr, nullptr), 0);
  // The 9 counts the tag header too: "1(m)" is 4 bytes and "hello" 5. The whole item is then 12
  // bytes, which is the length the frame below announces.
  EXPECT_EQ(str(items.b), "9[1(m)hello]");
  ASSERT_EQ(GWP_FrameWrap(nullptr, nullptr, nullptr, &out2.b, &items.b), 0);
  EXPECT_EQ(str(out2.b), kMagic + "12[9[1(m)hello]]");
}

TEST(GwpFrame, MessageBuildWritesUThenMThenControlItems) {
  Buf msg("hi"), meta, ctrl, out;
  ASSERT_EQ(GWP_MetaAdd(&meta.b, "k", GWP_LEN_NUL, "v", 1), 0);
  ASSERT_EQ(GWP_MetaAdd(&ctrl.b, "handshake", GWP_LEN_NUL, "0", 1), 0);
  ASSERT_EQ(GWP_MessageBuild(nullptr, nullptr, nullptr, &out.b, &msg.b, &meta.b, &ctrl.b), 0);
  // The user meta block is wrapped as the value of one "u" item, 4 + 8 = 12 bytes of content,
  // while the control block is appended as it stands, with its items at the top level.
  EXPECT_EQ(str(out.b), "12[1(u)5[1(k)v]]6[1(m)hi]13[9(handshake)0]");
  // An empty message is still an "m" item.
  Buf empty, out2;
  ASSERT_EQ(GWP_MessageBuild(nullptr, nullptr, nullptr, &out2.b, &empty.b, nullptr, nullptr), 0);
  EXPECT_EQ(str(out2.b), "4[1(m)]");
}

TEST(GwpFrame, ItemSizeEqualsBytesWritten) {
  // These lengths straddle the points where a decimal length gains a digit. Tag 9 with value 0
  // gives 12 bytes of content and 16 in all; 99 with 99 gives 202 and 207. An empty tag is valid
  // as well.
  const uint32_t lens[] = {0, 9, 10, 99};
  for (uint32_t t : lens) {
    for (uint32_t v : lens) {
      Buf meta;
      const std::string tag(t, 't'), value(v, 'v');
      ASSERT_EQ(GWP_MetaAdd(&meta.b, tag.data(), t, value.data(), v), 0);
      EXPECT_EQ(GWP_BufferDataLen(&meta.b), GWP_ItemSize(t, v)) << t << "," << v;
      GWP_ItemSpans sp;
      uint32_t pos = 0;
      ASSERT_EQ(GWP_ItemParse(&pos, GWP_BufferData(&meta.b), GWP_BufferDataLen(&meta.b), &sp), 0);
      EXPECT_EQ(str(sp.tag, sp.taglen), tag);
      EXPECT_EQ(str(sp.value, sp.valuelen), value);
      EXPECT_EQ(pos, GWP_ItemSize(t, v));
    }
  }
}

TEST(GwpFrame, DetectTable) {
  // QD_EAGAIN means the bytes are a valid start, GWP_ENOTGWP that the magic is wrong, seen as soon
  // as one byte differs, and QD_EBADMSG that the magic matched but the rest is malformed. The
  // value of needed is a lower bound while the length is still open: after "12" it is 12 + 2 + 12
  // = 26, though that frame would take 28. Once "5[" is read it is exact: 12 + 2 + 5 + 1 = 20.
  struct Case {
    const char *what;
    std::string bytes;
    QD_STATUS st;
    uint32_t needed;  // checked with 11
  } cases[] = {
      {"nothing yet", "", QD_EAGAIN, 14},
      {"eleven bytes of the magic", kMagic.substr(0, 11), QD_EAGAIN, 14},
      {"first byte not 0xFE", "\x01" + kMagic.substr(1), GWP_ENOTGWP, 0},
      {"magic differs later", kMagic.substr(0, 5) + "x", GWP_ENOTGWP, 0},
      {"byte after the body is not ]", kMagic + "5[hello)", QD_EBADMSG, 0},
      {"31 digits without [", kMagic + std::string(31, '1'), QD_EBADMSG, 0},
      {"5x before [", kMagic + "5x[hello]", QD_EBADMSG, 0},
      {"empty length", kMagic + "[]", QD_EBADMSG, 0},
      {"plus alone", kMagic + "+[]", QD_EBADMSG, 0},
      {"above the default maximum", kMagic + "4194305[", QD_EBADMSG, 0},
      {"length digits so far", kMagic + "12", QD_EAGAIN, 26},
      {"body incomplete", kMagic + "5[hel", QD_EAGAIN, 20},
      {"closing byte missing", kMagic + "5[hello", QD_EAGAIN, 20},
      {"complete", kMagic + "5[hello]", 0, 0},
      {"plus sign", kMagic + "+5[hello]", 0, 0},
      {"thirty digits", kMagic + std::string(29, '0') + "5[hello]", 0, 0},
  };
  for (const Case &c : cases) {
    GWP_FrameInfo fi;
    EXPECT_EQ(detect(c.bytes, &fi), c.st) << c.what;
    if (c.st == QD_EAGAIN) {
      EXPECT_EQ(fi.needed, c.needed) << c.what;
      // A reader that waits for needed bytes must always make progress, so the figure has to
      // exceed what it already holds.
      EXPECT_GT(fi.needed, c.bytes.size()) << c.what;
    }
    if (c.st == 0) {
      EXPECT_EQ(fi.framesize, c.bytes.size()) << c.what;
      EXPECT_EQ(c.bytes.substr(fi.msgoffset, fi.msgsize), "hello") << c.what;
    }
  }
}

TEST(GwpFrame, DetectFindsTheFirstOfSeveralFrames) {
  GWP_FrameInfo fi;
  const std::string two = kMagic + "2[ab]" + kMagic + "0[]";
  ASSERT_EQ(detect(two, &fi), 0);
  // Only the first frame is counted, 12 for the magic and 5 for "2[ab]"; framesize is thus the
  // step to the next frame.
  EXPECT_EQ(fi.framesize, 12u + 5u);
  ASSERT_EQ(detect(two.substr(fi.framesize), &fi), 0);
  EXPECT_EQ(fi.msgsize, 0u);
  EXPECT_EQ(fi.framesize, 15u);
}

TEST(GwpFrame, WrapRefusesABodyLongerThanTheMaximum) {
  GWP_Handle h;
  GWP_Init(&h);
  ASSERT_EQ(GWP_SetMode(&h, GWP_MODE_FRAMED, 0), 0);
  // The maximum is inclusive and applies to the body without magic or brackets: 4 bytes pass
  // below, 5 do not.
  ASSERT_EQ(GWP_SetMaxLength(&h, 4), 0);
  Buf body("hello"), out("pending");
  EXPECT_EQ(GWP_FrameWrap(&h, nullptr, nullptr, &out.b, &body.b), QD_EINVAL);
  // The refusal comes without a partial frame: what was already queued in the output stays intact.
  EXPECT_EQ(str(out.b), "pending");
  // The reader of that handle refuses such a length too.
  GWP_FrameInfo fi;
  EXPECT_EQ(detect(kMagic + "5[hello]", &fi, &h), QD_EBADMSG);
  EXPECT_EQ(detect(kMagic + "4[hell]", &fi, &h), 0);
  GWP_Cleanup(&h);
}

TEST(GwpItems, ParseRejectsMalformedItems) {
  const char *bad[] = {
      "9[1(m)hello",    // no closing ]
      "9[1(m)hellox",   // wrong closing byte
      "9[2(m)hello]",   // tag runs past )
      "9[1[m)hello]",   // tag header without (
      "x[1(m)]",        // not a number
      "5[1(m)]",        // content shorter than announced
      "4194305[",       // above the item maximum
      "3[1(m)]",        // announced content ends inside the tag
  };
  for (const char *s : bad) {
    GWP_ItemSpans sp;
    uint32_t pos = 0;
    EXPECT_EQ(GWP_ItemParse(&pos, reinterpret_cast<const uint8_t *>(s), (uint32_t)std::strlen(s),
                            &sp),
              QD_EBADMSG)
        << s;
    // The position moves only past a whole valid item, so a failed parse leaves it at the start of
    // the offending one.
    EXPECT_EQ(pos, 0u) << s;
  }
  GWP_ItemSpans sp;
  uint32_t pos = 0;
  const char *two = "4[1(a)]5[1(b)x]";
  // The two items take 7 and 8 bytes, so the position goes 0, 7, 15, and the third call finds the
  // end and returns QD_FINISHED, not an error.
  ASSERT_EQ(GWP_ItemParse(&pos, reinterpret_cast<const uint8_t *>(two), 15, &sp), 0);
  EXPECT_EQ(str(sp.tag, sp.taglen), "a");
  EXPECT_EQ(sp.valuelen, 0u);
  ASSERT_EQ(GWP_ItemParse(&pos, reinterpret_cast<const uint8_t *>(two), 15, &sp), 0);
  EXPECT_EQ(str(sp.value, sp.valuelen), "x");
  EXPECT_EQ(GWP_ItemParse(&pos, reinterpret_cast<const uint8_t *>(two), 15, &sp), QD_FINISHED);
}

TEST(GwpMeta, AddNestedBuildsTheProtoItem) {
  Buf meta;
  ASSERT_EQ(GWP_MetaAddNested(&meta.b, "proto", GWP_LEN_NUL, "GWP", GWP_LEN_NUL, "", 0), 0);
  // The sub-item "6[3(GWP)]" is 9 bytes and "5(proto)" 8, hence 17. The empty value still leaves a
  // complete sub-item.
  EXPECT_EQ(str(meta.b), "17[5(proto)6[3(GWP)]]");
  EXPECT_EQ(GWP_MetaAddNested(&meta.b, "proto", GWP_LEN_NUL, "GWP", GWP_LEN_NUL, "", 0),
            QD_EEXIST);
  // A second sub-item enlarges the value; the item moves to the end.
  ASSERT_EQ(GWP_MetaAdd(&meta.b, "x", 1, "1", 1), 0);
  ASSERT_EQ(GWP_MetaAddNested(&meta.b, "proto", GWP_LEN_NUL, "mimfalalegado", GWP_LEN_NUL, "", 0),
            0);
  // The outer length is recomputed: 8 for the tag header, 9 for the first sub-item and 21 for the
  // second make 38.
  EXPECT_EQ(str(meta.b), "5[1(x)1]38[5(proto)6[3(GWP)]17[13(mimfalalegado)]]");
  const uint8_t *v;
  uint32_t n;
  // The lookup takes the sub-tag first and the outer tag second, the reverse of GWP_MetaAddNested
  // and GWP_MetaRemoveNested.
  EXPECT_EQ(GWP_MetaGetNested(&meta.b, "GWP", GWP_LEN_NUL, "proto", GWP_LEN_NUL, &v, &n), 0);
  EXPECT_EQ(GWP_MetaGetNested(&meta.b, "other", GWP_LEN_NUL, "proto", GWP_LEN_NUL, &v, &n),
            QD_ENOENT);
  EXPECT_EQ(GWP_MetaGetNested(&meta.b, "GWP", GWP_LEN_NUL, "msgcripto", GWP_LEN_NUL, &v, &n),
            QD_ENOENT);
  // Removing a sub-item stores the tag again with the reduced value.
  ASSERT_EQ(GWP_MetaRemoveNested(&meta.b, "proto", GWP_LEN_NUL, "GWP", GWP_LEN_NUL), 0);
  EXPECT_EQ(str(meta.b), "5[1(x)1]29[5(proto)17[13(mimfalalegado)]]");
  EXPECT_EQ(GWP_MetaRemoveNested(&meta.b, "proto", GWP_LEN_NUL, "GWP", GWP_LEN_NUL), QD_ENOENT);
}

TEST(GwpMeta, AddOfAnExistingTagLeavesTheBlockUnchanged) {
  Buf meta;
  ASSERT_EQ(GWP_MetaAdd(&meta.b, "ie", GWP_LEN_NUL, "AB", GWP_LEN_NUL), 0);
  const std::string before = str(meta.b);
  // A different value is offered on purpose, so an overwrite would show in the comparison below.
  EXPECT_EQ(GWP_MetaAdd(&meta.b, "ie", GWP_LEN_NUL, "CD", 2), QD_EEXIST);
  EXPECT_EQ(str(meta.b), before);
  const uint8_t *v;
  uint32_t n;
  ASSERT_EQ(GWP_MetaGet(&meta.b, "ie", 2, &v, &n), 0);
  EXPECT_EQ(str(v, n), "AB");
  EXPECT_EQ(GWP_MetaGet(&meta.b, "ih", 2, &v, &n), QD_ENOENT);
}

TEST(GwpMeta, OverLongTagsValuesAndItemsAreRefused) {
  Buf meta;
  const std::string big(GWP_ITEM_MAX + 1, 'a');
  EXPECT_EQ(GWP_MetaAdd(&meta.b, big.data(), (uint32_t)big.size(), "", 0), QD_EINVAL);
  EXPECT_EQ(GWP_MetaAdd(&meta.b, "t", 1, big.data(), (uint32_t)big.size()), QD_EINVAL);
  // Value at the maximum: the item's content (tag header included) would pass it.
  EXPECT_EQ(GWP_MetaAdd(&meta.b, "t", 1, big.data(), GWP_ITEM_MAX), QD_EINVAL);
  EXPECT_EQ(GWP_BufferDataLen(&meta.b), 0u);
  // The largest value that fits.
  ASSERT_EQ(GWP_MetaAdd(&meta.b, "t", 1, big.data(), GWP_ITEM_MAX - 4), 0);
  GWP_ItemSpans sp;
  uint32_t pos = 0;
  EXPECT_EQ(GWP_ItemParse(&pos, GWP_BufferData(&meta.b), GWP_BufferDataLen(&meta.b), &sp), 0);
}

TEST(GwpMeta, ReservedValueAddManyRemoveAndGetMany) {
  Buf meta;
  // A null value with a length reserves that many zero bytes. The expected string needs its
  // explicit size of 10, since the zeros would otherwise end it.
  ASSERT_EQ(GWP_MetaAdd(&meta.b, "r", 1, nullptr, 3), 0);
  EXPECT_EQ(str(meta.b), std::string("7[1(r)\0\0\0]", 10));
  const void *tags[] = {"a", "bb"};
  const uint32_t taglens[] = {1, GWP_LEN_NUL};
  const void *values[] = {"1", "22"};
  const uint32_t valuelens[] = {1, 2};
  // Values come before tags here, unlike in GWP_MetaAdd.
  ASSERT_EQ(GWP_MetaAddMany(&meta.b, values, valuelens, tags, taglens, 2), 0);
  ASSERT_EQ(GWP_MetaRemove(&meta.b, "r", 1), 0);
  EXPECT_EQ(GWP_MetaRemove(&meta.b, "r", 1), QD_ENOENT);
  EXPECT_EQ(str(meta.b), "5[1(a)1]7[2(bb)22]");
  const void *want[] = {"bb", "zz", "a"};
  const uint32_t wantlens[] = {2, 2, 1};
  const uint8_t *got[3];
  uint32_t gotlens[3];
  // Results follow the order of the request, not of the block. A missing tag does not fail the
  // call; its entry becomes null with length 0.
  ASSERT_EQ(GWP_MetaGetMany(got, gotlens, want, wantlens, 3, GWP_BufferData(&meta.b),
                            GWP_BufferDataLen(&meta.b)),
            0);
  EXPECT_EQ(str(got[0], gotlens[0]), "22");
  EXPECT_EQ(got[1], nullptr);
  EXPECT_EQ(gotlens[1], 0u);
  EXPECT_EQ(str(got[2], gotlens[2]), "1");
}

TEST(GwpMeta, LoadChecksEveryItemAndKeepsTheBlockOnFailure) {
  Buf meta;
  ASSERT_EQ(GWP_MetaAdd(&meta.b, "keep", GWP_LEN_NUL, "me", 2), 0);
  const std::string before = str(meta.b);
  // The first item is whole and the second is cut short, so the block may be replaced only after
  // the last item has been checked.
  const char *bad = "5[1(a)1]7[2(bb)2";
  EXPECT_EQ(GWP_MetaLoad(&meta.b, bad, (uint32_t)std::strlen(bad)), QD_EBADMSG);
  EXPECT_EQ(str(meta.b), before);
  const char *good = "5[1(a)1]";
  ASSERT_EQ(GWP_MetaLoad(&meta.b, good, 8), 0);
  EXPECT_EQ(str(meta.b), good);
  const uint8_t *v;
  uint32_t n;
  // A successful load replaces the block; it does not merge with it.
  EXPECT_EQ(GWP_MetaGet(&meta.b, "keep", GWP_LEN_NUL, &v, &n), QD_ENOENT);
  // A block with malformed content reports it on lookup.
  Buf broken("5[1(a)1]9[");
  // The search for "z" passes the valid item and meets the broken one, so absence can't be
  // established and QD_ENOENT would be wrong.
  EXPECT_EQ(GWP_MetaGet(&broken.b, "z", 1, &v, &n), QD_EBADMSG);
}

// Stands in for detection by describing the bare body as a frame at offset 0. On entry msgsize is
// the body's length; the extraction rewrites it to the message's length. The destination is
// attached as fixed storage of the given size, which is what makes truncation testable.
QD_STATUS extract(const std::string &body, uint8_t *dst, uint32_t size, GWP_Buffer *meta,
                  GWP_Buffer *ctrl, GWP_FrameInfo *fi, uint32_t *delivered) {
  std::memset(fi, 0, sizeof *fi);
  fi->msgoffset = 0;
  fi->msgsize = (uint32_t)body.size();
  fi->framesize = (uint32_t)body.size();
  GWP_Buffer d{};
  GWP_BufferAttach(&d, dst, size, 0, GWP_ATTACH_FIXED);
  QD_STATUS st = GWP_FrameExtract(nullptr, nullptr, &d, meta, ctrl, fi,
                                  reinterpret_cast<const uint8_t *>(body.data()));
  *delivered = GWP_BufferDataLen(&d);
  return st;
}

TEST(GwpFrame, ExtractSplitsMessageUserMetaAndControlItems) {
  // The old item must be gone afterwards: extraction replaces the caller's user meta.
  Buf meta("5[1(o)1]"), ctrl;
  uint8_t dst[16];
  GWP_FrameInfo fi;
  uint32_t n = 0;
  ASSERT_EQ(extract("12[1(u)5[1(k)v]]9[1(m)hello]13[9(handshake)0]", dst, sizeof dst, &meta.b,
                    &ctrl.b, &fi, &n),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dst), n), "hello");
  EXPECT_EQ(fi.msgsize, 5u);
  EXPECT_EQ(fi.nomsg, 0u);
  EXPECT_EQ(str(meta.b), "5[1(k)v]");
  EXPECT_EQ(str(ctrl.b), "13[9(handshake)0]");
  // Cut to the destination.
  ASSERT_EQ(extract("9[1(m)hello]", dst, 3, nullptr, &ctrl.b, &fi, &n), GWP_ETRUNCATED);
  EXPECT_EQ(n, 3u);
  // The full length is still reported after a cut, so a caller can tell that 2 of 5 bytes are
  // lacking.
  EXPECT_EQ(fi.msgsize, 5u);
  // Control items only: no message.
  GWP_MetaClear(&ctrl.b);
  ASSERT_EQ(extract("7[1(x)abc]", dst, sizeof dst, nullptr, &ctrl.b, &fi, &n), 0);
  // A delivered length of 0 alone doesn't say that the "m" item was absent; nomsg does.
  EXPECT_EQ(fi.nomsg, 1u);
  EXPECT_EQ(n, 0u);
}

// In each body the repeated tag comes after a valid "m" item, so every item has to be checked
// before the message or either block is delivered.
TEST(GwpFrame, ExtractOfRepeatedTagsDeliversNothing) {
  const char *bodies[] = {
      "4[1(u)]9[1(m)hello]4[1(u)]",  // two "u"
      "9[1(m)hello]6[1(m)xy]",       // two "m"
      "5[1(c)1]9[1(m)hello]5[1(c)2]",  // a control tag twice
  };
  for (const char *body : bodies) {
    Buf meta, ctrl;
    uint8_t dst[16];
    // The fill shows whether the message was copied and only its length taken back, which the
    // check of n alone would miss.
    std::memset(dst, '#', sizeof dst);
    GWP_FrameInfo fi;
    uint32_t n = 99;
    EXPECT_EQ(extract(body, dst, sizeof dst, &meta.b, &ctrl.b, &fi, &n), QD_EEXIST) << body;
    EXPECT_EQ(n, 0u) << body;
    EXPECT_EQ(dst[0], '#') << body;
    EXPECT_EQ(GWP_BufferDataLen(&meta.b), 0u) << body;
    EXPECT_EQ(GWP_BufferDataLen(&ctrl.b), 0u) << body;
  }
}

}  // namespace
