// The GWP engine over an in-memory byte pipe: modes, partial transports, the handshake with a
// toy XOR cipher plug-in, and locking.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gwp.h"
#include "gwp_pipe_teste.h"
#include "qd_trace.h"

namespace {

// The length is given so the string compares byte for byte with GWP_FrameMagic: 2 bytes plus the
// 10 characters of the bracketed name. The hex escape stops at the "[", which is not a hex digit.
const std::string kMagic("\xFE\xFF[QD-GWP01]", 12);

using morvo_test::End;
using morvo_test::Pipe;

// A peer's own framing for the mixed modes: a 16-bit big-endian length and the message.
QD_STATUS legacy_detect(GWP_Handle *, void *, GWP_FrameInfo *fi, const uint8_t *b, uint32_t n) {
  // A detect hook states in needed the total the read buffer must hold, not what is still missing.
  // For "legado" two buffered bytes 00 06 give needed = 8, and with all 8 present the frame is 8
  // bytes with its message of 6 at offset 2. This framing has no magic, so any two bytes are taken
  // as a length and nothing is ever rejected.
  if (n < 2) {
    fi->needed = 2;
    return QD_EAGAIN;
  }
  const uint32_t len = (uint32_t)b[0] << 8 | b[1];
  if (n < 2 + len) {
    fi->needed = 2 + len;
    return QD_EAGAIN;
  }
  fi->framesize = 2 + len;
  fi->msgoffset = 2;
  fi->msgsize = len;
  return 0;
}

QD_STATUS legacy_wrap(GWP_Handle *, void *, GWP_FrameInfo *, GWP_Buffer *out,
                      const GWP_Buffer *body) {
  // The header holds the low 16 bits of the length, so a body put through this hook must stay
  // within 65535 bytes. Header and body are appended in one call, after whatever out already
  // holds.
  const uint32_t len = GWP_BufferDataLen(body);
  const uint8_t hdr[2] = {(uint8_t)(len >> 8), (uint8_t)len};
  return GWP_BufferAppend2(out, hdr, 2, GWP_BufferData(body), len);
}

// Builds the expected wire bytes without the hook, so the tests can check legacy_wrap against it.
// The count constructor keeps zero bytes that a C string would end at: "abc" becomes 00 03 61 62
// 63.
std::string legacy(const std::string &m) {
  return std::string(1, (char)(m.size() >> 8)) + std::string(1, (char)m.size()) + m;
}

// ---- Toy XOR cipher plug-in ---------------------------------------------------------------

struct XorPlugin {
  // Must stay the first member: the engine hands back a pointer to base, and each callback casts
  // it to XorPlugin. The handle is given the address of this member, so the object must stay in
  // place and outlive the handle.
  GWP_CipherPlugin base{};
  uint8_t mine = 0, peer = 0;
  // Set by offer and read by answer; it is how one callback tells the initiator's side from the
  // responder's.
  bool offered = false;
  int releases = 0, encrypts = 0, decrypts = 0;

  XorPlugin(const char *name, uint8_t key) : mine(key) {
    // Only the pointer is stored, so the name must live as long as the plug-in; the tests pass
    // string literals.
    base.name = name;
    base.release = [](GWP_CipherPlugin *p) { ++reinterpret_cast<XorPlugin *>(p)->releases; };
    base.offer = [](GWP_CipherPlugin *p, GWP_Buffer *out) {
      XorPlugin *x = reinterpret_cast<XorPlugin *>(p);
      x->offered = true;
      return GWP_MetaAdd(out, "xorkey", GWP_LEN_NUL, &x->mine, 1);
    };
    // Runs on both sides of the handshake. With keys 0x5A for the initiator and 0xC3 for the
    // responder, the responder stores 0x5A as peer, adds its own 0xC3 to out and returns 11 to
    // have it sent. The initiator, having offered, then stores 0xC3 and returns 0 with nothing to
    // add. The flags are set before the two paths part, so both ends encipher and decipher.
    base.answer = [](GWP_CipherPlugin *p, GWP_Handle *, const GWP_Buffer *rcv, GWP_Buffer *out) {
      XorPlugin *x = reinterpret_cast<XorPlugin *>(p);
      const uint8_t *v;
      uint32_t n;
      // A missing key, or one that is not exactly one byte, ends the handshake with 74 before any
      // state changes. The casts give all returns the same type, which a lambda without a written
      // return type needs.
      if (GWP_MetaGet(rcv, "xorkey", GWP_LEN_NUL, &v, &n) != 0 || n != 1) return (QD_STATUS)74;
      x->peer = v[0];
      x->base.flags = GWP_PLUGIN_DECRYPT | GWP_PLUGIN_ENCRYPT;
      if (x->offered) return (QD_STATUS)0;  // the answer to our offer: keys agreed
      QD_STATUS st = GWP_MetaAdd(out, "xorkey", GWP_LEN_NUL, &x->mine, 1);
      return st ? st : (QD_STATUS)QD_EAGAIN;  // send our part as the answer
    };
    // The low counter word varies the key stream from frame to frame; the last parameter is
    // ignored. Both ends must pass the same counter for the same frame or the text does not come
    // back.
    base.encrypt = [](GWP_CipherPlugin *p, GWP_Buffer *out, const uint8_t *b, uint32_t n,
                      uint32_t lo, uint32_t) {
      XorPlugin *x = reinterpret_cast<XorPlugin *>(p);
      ++x->encrypts;
      return x->apply(out, b, n, lo);
    };
    base.decrypt = [](GWP_CipherPlugin *p, GWP_Buffer *out, const uint8_t *b, uint32_t n,
                      uint32_t lo, uint32_t) {
      XorPlugin *x = reinterpret_cast<XorPlugin *>(p);
      ++x->decrypts;
      return x->apply(out, b, n, lo);
    };
  }
  // XOR undoes itself, so the same call enciphers and deciphers, and the length never changes.
  // With key 0x99, counter 1 and i = 0 the stream byte is 0x99 ^ 0x1F = 0x86, so a leading "2"
  // (0x32) becomes 0xB4. Being static, it lets a test decipher wire bytes without a plug-in
  // object.
  static std::string cipher(const std::string &s, uint8_t key, uint32_t counter) {
    std::string r(s);
    for (size_t i = 0; i < r.size(); ++i) r[i] = (char)(r[i] ^ key ^ (uint8_t)(counter * 31 + i));
    return r;
  }
  // mine ^ peer is the same on both ends whichever side holds which byte, so no further key
  // agreement is needed. The result is appended, leaving earlier content of out in place.
  QD_STATUS apply(GWP_Buffer *out, const uint8_t *b, uint32_t n, uint32_t counter) {
    std::string s = cipher(std::string(reinterpret_cast<const char *>(b), n), mine ^ peer, counter);
    return GWP_BufferAppend(out, s.data(), n);
  }
};

// ---- A handle on a pair of pipes ------------------------------------------------------------

// The shared peer, with the peer's own framing installed in the mixed modes.
struct Peer : morvo_test::GwpPeer<> {
  Peer(Pipe *in, Pipe *out, uint32_t mode, uint32_t options = 0) : GwpPeer(in, out, mode, options) {
    // The hooks go in once the base constructor has built the handle, and before any test calls
    // GWP_Start. The checks are EXPECT because a constructor cannot use ASSERT, which returns from
    // the function.
    if (mode == GWP_MODE_MIXED || mode == GWP_MODE_MIXED_LEGACY || mode == GWP_MODE_LEGACY_PEER) {
      EXPECT_EQ(GWP_SetFrameDetectHook(&h, legacy_detect), 0);
      EXPECT_EQ(GWP_SetFrameWrapHook(&h, legacy_wrap), 0);
    }
  }
};

// Writes the frame by hand instead of calling GWP_FrameWrap, so comparing against it really tests
// the engine. "hello" gives the 12 magic bytes followed by 5[hello], 20 bytes in all.
std::string frame(const std::string &body) {
  return kMagic + std::to_string(body.size()) + "[" + body + "]";
}

std::string item(const std::string &tag, const std::string &value) {
  GWP_Buffer b{};
  // Uses the engine's own encoder, unlike frame(); the encoding itself is pinned by the literal
  // 12[9[1(m)hello]] in the first test. A fresh block per call means that items joined by the
  // caller may repeat a tag, which GWP_MetaAdd would refuse within one block.
  EXPECT_EQ(GWP_MetaAdd(&b, tag.data(), (uint32_t)tag.size(), value.data(), (uint32_t)value.size()),
            0);
  std::string s(reinterpret_cast<const char *>(GWP_BufferData(&b)), GWP_BufferDataLen(&b));
  GWP_BufferFree(&b);
  return s;
}

// A control frame holding handshake "0", the protos named and the plug-ins named.
std::string offer(const std::vector<std::string> &protos, const std::vector<std::string> &ciphers,
                  bool with_handshake = true) {
  GWP_Buffer b{};
  if (with_handshake) {
    EXPECT_EQ(GWP_MetaAdd(&b, "handshake", GWP_LEN_NUL, "0", 1), 0);
  }
  // Each name is a sub-tag with an empty value, so its presence alone carries the information. The
  // nested call lets several names share one "proto" item, where a second plain GWP_MetaAdd of
  // "proto" would answer 17.
  for (const auto &p : protos)
    EXPECT_EQ(GWP_MetaAddNested(&b, "proto", GWP_LEN_NUL, p.c_str(), GWP_LEN_NUL, "", 0), 0);
  for (const auto &c : ciphers)
    EXPECT_EQ(GWP_MetaAddNested(&b, "msgcripto", GWP_LEN_NUL, c.c_str(), GWP_LEN_NUL, "", 0), 0);
  std::string body(reinterpret_cast<const char *>(GWP_BufferData(&b)), GWP_BufferDataLen(&b));
  GWP_BufferFree(&b);
  return frame(body);
}

// Parses the control items of one GWP frame at the start of s (which must hold it whole).
bool control_items(const std::string &s, GWP_Buffer *items, uint32_t *framesize = nullptr) {
  // The info starts zeroed, as the detector requires, and the null handle selects the default
  // maximum length. Bytes after the first frame are ignored; framesize lets the caller check
  // whether there were any.
  GWP_FrameInfo fi{};
  if (GWP_FrameDetect(nullptr, nullptr, &fi, reinterpret_cast<const uint8_t *>(s.data()),
                      (uint32_t)s.size()) != 0)
    return false;
  if (framesize) *framesize = fi.framesize;
  return GWP_MetaLoad(items, s.data() + fi.msgoffset, fi.msgsize) == 0;
}

// GWP_MetaGetNested takes the sub-tag before the tag, the reverse of GWP_MetaAddNested. The null
// outputs ask for presence only. False covers malformed content (74) as well as an absent item
// (2).
bool nested(const GWP_Buffer *items, const char *tag, const char *sub) {
  return GWP_MetaGetNested(items, sub, GWP_LEN_NUL, tag, GWP_LEN_NUL, nullptr, nullptr) == 0;
}

// ---- Tests -------------------------------------------------------------------------------

TEST(GwpEngine, FramedAndItemModesPutExactFramesOnTheWire) {
  Pipe in, out;
  {
    Peer p(&in, &out, GWP_MODE_FRAMED);
    ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
    uint32_t count = 0;
    ASSERT_EQ(p.write("hello", &count), 0);
    // The count is that of message bytes, 5, and not of the 20 bytes that reach the wire.
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(out.take_all(), kMagic + "5[hello]");
  }
  {
    Peer p(&in, &out, GWP_MODE_ITEM);
    ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
    ASSERT_EQ(p.write("hello"), 0);
    // Both lengths are traced here: "1(m)" and "hello" make 4 + 5 = 9, and the item 9[1(m)hello]
    // is 12 bytes long, which is the frame's body length.
    EXPECT_EQ(out.take_all(), kMagic + "12[9[1(m)hello]]");
  }
}

TEST(GwpEngine, ItemModeCarriesTheUserMetaBlock) {
  Pipe ab, ba;
  // The pipes are crossed: the first argument is the one read from, so a reads ba and writes ab,
  // and b does the reverse.
  Peer a(&ba, &ab, GWP_MODE_ITEM), b(&ab, &ba, GWP_MODE_ITEM);
  ASSERT_EQ(GWP_Start(&a.h, nullptr, 0), 0);
  ASSERT_EQ(GWP_Start(&b.h, nullptr, 0), 0);
  GWP_Buffer meta{}, got{};
  ASSERT_EQ(GWP_MetaAdd(&meta, "tipo.msg", GWP_LEN_NUL, "dados", GWP_LEN_NUL), 0);
  ASSERT_EQ(a.write("0200abc", nullptr, &meta), 0);
  std::string m;
  ASSERT_EQ(b.read(&m, 64, 0, &got), 0);
  EXPECT_EQ(m, "0200abc");
  const uint8_t *v;
  uint32_t n;
  ASSERT_EQ(GWP_MetaGet(&got, "tipo.msg", GWP_LEN_NUL, &v, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(v), n), "dados");
  GWP_MetaFree(&meta);
  GWP_MetaFree(&got);
}

TEST(GwpEngine, ReadOnArmedUnstartedHandleIsRefused) {
  Pipe in, out;
  Peer p(&in, &out, GWP_MODE_FRAMED);
  // A whole frame is waiting, so the refusal below can only come from the handle's state; an empty
  // pipe would answer 11.
  in.put(frame("x"));
  std::string m;
  EXPECT_EQ(p.read(&m), QD_EINVAL);
  EXPECT_EQ(p.write("x"), QD_EINVAL);
  GWP_Handle cleared;
  GWP_Init(&cleared);
  uint32_t n;
  char buf[4];
  EXPECT_EQ(GWP_Read(&cleared, nullptr, &n, buf, 4, nullptr, 0), QD_EINVAL);
  EXPECT_EQ(GWP_GetState(&cleared), GWP_STATE_CLEARED);
  EXPECT_EQ(GWP_GetState(nullptr), GWP_STATE_INVALID);
  cleared.state = 2;  // state without magic
  EXPECT_EQ(GWP_GetState(&cleared), GWP_STATE_INVALID);
  // GWP_SetMode works on a freshly initialised handle, so this refusal comes from the state set by
  // hand just above.
  EXPECT_EQ(GWP_SetMode(&cleared, GWP_MODE_FRAMED, 0), QD_EINVAL);
}

TEST(GwpEngine, MessageLongerThanTheBufferIsCutOrKept) {
  Pipe in, out;
  Peer p(&in, &out, GWP_MODE_FRAMED);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  in.put(frame("0123456789") + frame("abcdefghij"));
  std::string m;
  uint32_t len = 0;
  // The reported length is the full 10 bytes, not the 4 copied, so a caller can tell how large a
  // buffer the message needed.
  EXPECT_EQ(p.read(&m, 4, 0, nullptr, &len), GWP_ETRUNCATED);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(m, "0123");
  // The cut frame was consumed; with flag 2 the next one stays for a larger buffer.
  EXPECT_EQ(p.read(&m, 4, GWP_READ_KEEP, nullptr, &len), GWP_EKEPT);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(p.read(&m, 16, 0, nullptr, &len), 0);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(m, "abcdefghij");
}

TEST(GwpEngine, PeekLeavesTheFrame) {
  Pipe in, out;
  Peer p(&in, &out, GWP_MODE_FRAMED);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  in.put(frame("first") + frame("second"));
  std::string m;
  ASSERT_EQ(p.read(&m, 16, GWP_READ_PEEK), 0);
  EXPECT_EQ(m, "first");
  ASSERT_EQ(p.read(&m, 16), 0);
  EXPECT_EQ(m, "first");
  ASSERT_EQ(p.read(&m, 16), 0);
  EXPECT_EQ(m, "second");
  // Three reads succeeded but only two frames were consumed: a peek does not count.
  EXPECT_EQ(p.h.rcount, 2u);
}

TEST(GwpEngine, ControlOnlyFramesAreConsumedAndReadingGoesOn) {
  Pipe in, out;
  Peer p(&in, &out, GWP_MODE_ITEM);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  const std::string ctrl = frame(item("x.ctrl", "1"));
  in.put(ctrl + frame(item("m", "payload")));
  std::string m;
  ASSERT_EQ(p.read(&m), 0);
  EXPECT_EQ(m, "payload");
  EXPECT_EQ(p.h.rcount, 2u);
  // With flag 4 the read stops after the control frame, which is consumed (also by a peek).
  in.put(ctrl + frame(item("m", "next")));
  EXPECT_EQ(p.read(&m, 64, GWP_READ_NOCTRL), GWP_ENOMESSAGE);
  EXPECT_EQ(p.read(&m, 64, GWP_READ_NOCTRL | GWP_READ_PEEK), 0);
  EXPECT_EQ(m, "next");
  ASSERT_EQ(p.read(&m), 0);
  EXPECT_EQ(m, "next");
  in.put(ctrl + frame(item("m", "last")));
  EXPECT_EQ(p.read(&m, 64, GWP_READ_NOCTRL | GWP_READ_PEEK), GWP_ENOMESSAGE);
  ASSERT_EQ(p.read(&m), 0);
  EXPECT_EQ(m, "last");
  // The count covers consumed frames, control frames included: 2 from the first read, then control
  // 3 and "next" 4, then control 5 and "last" 6. The peek that delivered "next" added nothing.
  EXPECT_EQ(p.h.rcount, 6u);
}

TEST(GwpEngine, BodyWithTwoUserBlocksDeliversNothing) {
  Pipe in, out;
  Peer p(&in, &out, GWP_MODE_ITEM);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  // The message lies between the two "u" items, so it has been met by the time the repeat is
  // found. That shows the extract parses the whole body before it delivers anything.
  in.put(frame(item("u", "") + item("m", "card") + item("u", "")) + frame(item("m", "ok")));
  // The filler and the 77 are markers: they show that the length is set to 0 while the caller's
  // memory is left untouched. GWP_Read is called directly so that the test owns both.
  std::string buf(16, '#');
  uint32_t n = 77;
  GWP_Buffer meta{};
  EXPECT_EQ(GWP_Read(&p.h, nullptr, &n, &buf[0], 16, &meta, 0), QD_EEXIST);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf, std::string(16, '#'));
  EXPECT_EQ(GWP_BufferDataLen(&meta), 0u);
  // The broken frame was consumed; the next one reads normally.
  std::string m;
  ASSERT_EQ(p.read(&m), 0);
  EXPECT_EQ(m, "ok");
  GWP_MetaFree(&meta);
}

TEST(GwpEngine, MalformedFrameIsReportedAndNotConsumed) {
  Pipe in, out;
  Peer p(&in, &out, GWP_MODE_FRAMED);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  // The length 5 is right and only the closing byte is wrong, so the frame is complete and the
  // answer is 74, not a request for more bytes. Reading twice shows the same bytes are still at
  // the front of the buffer.
  in.put(kMagic + "5[hello)");
  std::string m;
  EXPECT_EQ(p.read(&m), QD_EBADMSG);
  EXPECT_EQ(p.read(&m), QD_EBADMSG);
  EXPECT_EQ(p.h.rcount, 0u);
  Pipe in2;
  Peer q(&in2, &out, GWP_MODE_FRAMED);
  ASSERT_EQ(GWP_Start(&q.h, nullptr, 0), 0);
  in2.put("GET / HTTP/1.1\r\n");
  EXPECT_EQ(q.read(&m), GWP_ENOTGWP);
}

TEST(GwpEngine, FrameDeliveredOneByteAtATimeIsFoundWhole) {
  Pipe in, out;
  in.limit = 1;
  Peer p(&in, &out, GWP_MODE_FRAMED);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  const std::string f = frame("4111111111111111=2512");
  in.put(f);
  std::string m;
  ASSERT_EQ(p.read(&m), 0);
  EXPECT_EQ(m, "4111111111111111=2512");
  // The frame is 12 + 2 + 1 + 21 + 1 = 37 bytes, so at one byte a call the hook must run at least
  // 37 times. The check is a lower bound because further calls would do no harm.
  EXPECT_GE(in.calls, (int)f.size());
  // A transport with nothing to give answers 11 and loses nothing.
  in.put(f.substr(0, 20));
  EXPECT_EQ(p.read(&m), QD_EAGAIN);
  in.put(f.substr(20));
  ASSERT_EQ(p.read(&m), 0);
  EXPECT_EQ(m, "4111111111111111=2512");
}

TEST(GwpEngine, WritesThroughAHookTakingThreeBytes) {
  Pipe in, out;
  out.limit = 3;
  {
    Peer p(&in, &out, GWP_MODE_RAW);
    ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
    uint32_t count = 0;
    ASSERT_EQ(p.write("ABCDEFGH", &count), 0);
    // Raw mode calls the hook once and reports what it took; the caller has to send the other 5
    // bytes itself. The framed case below keeps calling until the frame is out.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.take_all(), "ABC");
  }
  out.calls = 0;
  {
    Peer p(&in, &out, GWP_MODE_FRAMED);
    ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
    uint32_t count = 0;
    ASSERT_EQ(p.write("ABCDEFGH", &count), 0);
    EXPECT_EQ(count, 8u);
    const std::string wire = out.take_all();
    EXPECT_EQ(wire, frame("ABCDEFGH"));
    // The frame is 12 + 2 + 8 + 1 = 23 bytes, and (23 + 2) / 3 rounds up to 8 calls of at most 3
    // bytes.
    EXPECT_EQ(out.calls, (int)(wire.size() + 2) / 3);
  }
}

TEST(GwpEngine, BytesLeftByABlockedHookGoOutAheadOfTheNextFrame) {
  Pipe in, out;
  out.limit = 3;
  out.budget = 1;  // one call of 3 bytes, then 11
  Peer p(&in, &out, GWP_MODE_FRAMED);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  uint32_t count = 0;
  EXPECT_EQ(p.write("ABCDEFGH", &count), QD_EAGAIN);
  // Despite the 11, all 8 message bytes are accepted: the rest of the frame waits in the handle. A
  // caller that wrote the message again would send it twice.
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(out.bytes, frame("ABCDEFGH").substr(0, 3));
  out.budget = -1;
  ASSERT_EQ(p.write("XY", &count), 0);
  EXPECT_EQ(out.take_all(), frame("ABCDEFGH") + frame("XY"));
  EXPECT_EQ(p.h.wcount, 2u);
}

TEST(GwpEngine, OverLongMessageIsRefusedAndNothingQueued) {
  Pipe in, out;
  Peer p(&in, &out, GWP_MODE_FRAMED);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  ASSERT_EQ(GWP_SetMaxLength(&p.h, 8), 0);
  // The limit applies to the frame body: 9 bytes against 8 is refused before anything is queued or
  // counted, and exactly 8 passes.
  EXPECT_EQ(p.write("123456789"), QD_EINVAL);
  EXPECT_EQ(GWP_BufferDataLen(&p.h.wbuf), 0u);
  EXPECT_EQ(out.bytes, "");
  EXPECT_EQ(p.h.wcount, 0u);
  ASSERT_EQ(p.write("12345678"), 0);
  EXPECT_EQ(out.take_all(), frame("12345678"));
  // Item mode: the message fits the limit but its items do not.
  Peer q(&in, &out, GWP_MODE_ITEM);
  ASSERT_EQ(GWP_Start(&q.h, nullptr, 0), 0);
  ASSERT_EQ(GWP_SetMaxLength(&q.h, 10), 0);
  // As an item the 8 bytes become 12[1(m)12345678], which is 16 bytes and over the limit of 10.
  EXPECT_EQ(q.write("12345678"), QD_EINVAL);
  EXPECT_EQ(out.bytes, "");
}

TEST(GwpEngine, RawReadModes) {
  Pipe in, out;
  in.limit = 3;
  {
    Peer p(&in, &out, GWP_MODE_RAW, GWP_RAWREAD_EXACT);
    ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
    in.put("0123456789");
    std::string m;
    // Exact reads gather several hook calls of at most 3 bytes until the 8 asked for are there.
    // The two bytes left over, "89", begin the message of the read that succeeds later.
    ASSERT_EQ(p.read(&m, 8), 0);
    EXPECT_EQ(m, "01234567");
    // Not enough yet: 11, and the bytes already read stay for the next call.
    EXPECT_EQ(p.read(&m, 8), QD_EAGAIN);
    in.put("abcdef");
    ASSERT_EQ(p.read(&m, 8), 0);
    EXPECT_EQ(m, "89abcdef");
  }
  {
    Peer p(&in, &out, GWP_MODE_RAW, GWP_RAWREAD_SOME);
    ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
    in.put("0123456789");
    std::string m;
    ASSERT_EQ(p.read(&m, 8), 0);
    // This option returns what one hook call brought, 3 bytes, without waiting for the 8. The peek
    // that follows keeps its "345" for the next read.
    EXPECT_EQ(m, "012");
    ASSERT_EQ(p.read(&m, 8, GWP_READ_PEEK), 0);
    EXPECT_EQ(m, "345");
    ASSERT_EQ(p.read(&m, 8), 0);
    EXPECT_EQ(m, "345");
    // The pipe is shared with the next block, which would otherwise read "678" first.
    in.take_all();
  }
  {
    Peer p(&in, &out, GWP_MODE_RAW, 3);
    ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
    in.put("0123456789");
    std::string m;
    // Raw option 3 does not support peeking; the refusal takes no bytes, since the plain read
    // after it still starts at "0".
    EXPECT_EQ(p.read(&m, 8, GWP_READ_PEEK), QD_EINVAL);
    ASSERT_EQ(p.read(&m, 8), 0);
    EXPECT_EQ(m, "012");
  }
}

TEST(GwpEngine, FeedChecksTheMagicInFramedMode) {
  Pipe in, out;
  Peer p(&in, &out, GWP_MODE_FRAMED);
  const std::string f = frame("fed");
  // Five bytes match the start of the magic but cannot confirm it, so the answer is 11. They are
  // kept all the same: the second call feeds only the remainder, and the message is later read
  // from an empty pipe.
  EXPECT_EQ(GWP_Feed(&p.h, f.data(), 5), QD_EAGAIN);
  EXPECT_EQ(GWP_Feed(&p.h, f.data() + 5, (uint32_t)f.size() - 5), 0);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  EXPECT_EQ(GWP_Feed(&p.h, "x", 1), QD_EINVAL);  // only while armed
  std::string m;
  ASSERT_EQ(p.read(&m), 0);
  EXPECT_EQ(m, "fed");
  Peer q(&in, &out, GWP_MODE_FRAMED);
  // The third byte already differs, so the feed fails at once without waiting for 12 bytes. The
  // code here is 74, whereas a read of foreign bytes answers 1401.
  EXPECT_EQ(GWP_Feed(&q.h, "\xFE\xFFX", 3), QD_EBADMSG);
}

TEST(GwpEngine, WriteRawBytesGoOutWithTheNextFlush) {
  Pipe in, out;
  Peer p(&in, &out, GWP_MODE_FRAMED);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  const GWP_BufferPiece pieces[2] = {{"0000", 4}, {"[UP]", 4}};
  uint32_t count = 0;
  ASSERT_EQ(GWP_WriteRaw(&p.h, &count, pieces, 2), 0);
  EXPECT_EQ(count, 8u);
  // The pieces are only queued in the handle, with no framing of their own. They reach the pipe
  // with the next write, ahead of its frame.
  EXPECT_EQ(out.bytes, "");
  ASSERT_EQ(p.write("m"), 0);
  EXPECT_EQ(out.take_all(), "0000[UP]" + frame("m"));
}

TEST(GwpEngine, MixedModeRecognisesGwpFramesBeforeThePeersOwnFraming) {
  Pipe in, out;
  Peer p(&in, &out, GWP_MODE_MIXED);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  // The order of the checks matters: taken as the peer's framing, the first magic bytes FE FF
  // would announce a message of 65279 bytes. The last frame is an empty message, which must be
  // delivered as one and not treated as a frame without a message.
  in.put(legacy("legado") + frame(item("m", "gwp")) + legacy(""));
  std::string m;
  ASSERT_EQ(p.read(&m), 0);
  EXPECT_EQ(m, "legado");
  ASSERT_EQ(p.read(&m), 0);
  EXPECT_EQ(m, "gwp");
  ASSERT_EQ(p.read(&m), 0);
  EXPECT_EQ(m, "");
  // Without control items or a cipher, writing uses the peer's framing.
  ASSERT_EQ(p.write("abc"), 0);
  EXPECT_EQ(out.take_all(), legacy("abc"));
  int32_t enc = -1;
  ASSERT_EQ(GWP_WillEncrypt(&p.h, &enc), 0);
  EXPECT_EQ(enc, 0);
}

// Runs the item-mode handshake between an initiator and a responder over nonblocking pipes.
struct Session {
  Pipe ab, ba;  // a writes ab, b writes ba
  // Members are destroyed in reverse order, so pipes and plug-ins must be declared before the
  // peers, whose clean-up still releases the plug-ins.
  XorPlugin xa{"xor", 0x5A}, xb{"xor", 0xC3};
  Peer a{&ba, &ab, GWP_MODE_ITEM, GWP_ROLE_INITIATOR};
  Peer b{&ab, &ba, GWP_MODE_ITEM, GWP_ROLE_RESPONDER};
  std::string offer_wire, answer_wire;

  // The starts must run in this order because the pipes do not block. Each wire copy is taken
  // before the other side's start drains the pipe. A failed ASSERT here ends open() only, not the
  // test that called it.
  void open() {
    ASSERT_EQ(GWP_PluginAdd(&a.h, &xa.base), 0);
    ASSERT_EQ(GWP_PluginAdd(&b.h, &xb.base), 0);
    // The initiator sends its offer and finds no answer yet.
    ASSERT_EQ(GWP_Start(&a.h, nullptr, 0), QD_EAGAIN);
    offer_wire = ab.bytes;
    // The responder reads the offer, answers and opens.
    ASSERT_EQ(GWP_Start(&b.h, nullptr, 0), 0);
    answer_wire = ba.bytes;
    // The initiator does not send its offer again; it reads the answer and opens.
    ASSERT_EQ(GWP_Start(&a.h, nullptr, 0), 0);
    EXPECT_EQ(ab.bytes, "");
  }
};

TEST(GwpHandshake, InitiatorAndResponderAgreeAndEncipherLaterFrames) {
  Session s;
  s.open();
  EXPECT_EQ(GWP_GetState(&s.a.h), GWP_STATE_OPEN);
  EXPECT_EQ(GWP_GetState(&s.b.h), GWP_STATE_OPEN);
  // Handshake frames travel in the clear.
  GWP_Buffer items{};
  ASSERT_TRUE(control_items(s.offer_wire, &items));
  EXPECT_TRUE(nested(&items, "proto", "GWP"));
  EXPECT_FALSE(nested(&items, "proto", "mimfalalegado"));
  EXPECT_TRUE(nested(&items, "msgcripto", "xor"));
  const uint8_t *v;
  uint32_t n;
  ASSERT_EQ(GWP_MetaGet(&items, "xorkey", GWP_LEN_NUL, &v, &n), 0);
  EXPECT_EQ(v[0], 0x5A);
  GWP_MetaClear(&items);
  ASSERT_TRUE(control_items(s.answer_wire, &items));
  EXPECT_TRUE(nested(&items, "msgcripto", "xor"));
  ASSERT_EQ(GWP_MetaGet(&items, "xorkey", GWP_LEN_NUL, &v, &n), 0);
  EXPECT_EQ(v[0], 0xC3);
  GWP_MetaFree(&items);
  // Neither cipher hook has run yet, although both plug-ins have taken part in the handshake.
  EXPECT_EQ(s.xa.encrypts + s.xb.encrypts, 0);
  EXPECT_EQ(s.xa.decrypts + s.xb.decrypts, 0);

  int32_t enc = 0;
  ASSERT_EQ(GWP_WillEncrypt(&s.a.h, &enc), 0);
  EXPECT_EQ(enc, 1);
  ASSERT_EQ(GWP_WillEncrypt(&s.b.h, &enc), 0);
  EXPECT_EQ(enc, 1);

  // The initiator's first data frame is its second frame sent (counter 1).
  ASSERT_EQ(s.a.write("4111111111111111"), 0);
  const std::string wire = s.ab.bytes;
  const std::string plain_body = item("m", "4111111111111111");
  ASSERT_EQ(wire.size(), frame(plain_body).size());
  // Magic, length and brackets stay readable; only the body is enciphered. The body is found from
  // the end: the frame has 40 bytes, the body 24, so it starts at 40 - 1 - 24 = 15.
  const std::string body = wire.substr(wire.size() - 1 - plain_body.size(), plain_body.size());
  EXPECT_EQ(wire.find("4111111111111111"), std::string::npos);
  EXPECT_EQ(XorPlugin::cipher(body, 0x5A ^ 0xC3, 1), plain_body);
  std::string m;
  ASSERT_EQ(s.b.read(&m), 0);
  EXPECT_EQ(m, "4111111111111111");
  // Same message again: another counter, other bytes on the wire.
  ASSERT_EQ(s.a.write("4111111111111111"), 0);
  EXPECT_NE(s.ab.bytes, wire);
  ASSERT_EQ(s.b.read(&m), 0);
  EXPECT_EQ(m, "4111111111111111");
  // And the other way.
  ASSERT_EQ(s.b.write("aprovada"), 0);
  ASSERT_EQ(s.a.read(&m), 0);
  EXPECT_EQ(m, "aprovada");
  EXPECT_EQ(s.xa.encrypts, 2);
  EXPECT_EQ(s.xb.decrypts, 2);
}

TEST(GwpHandshake, OfferNamingOnlyUnknownPluginsIsRefused) {
  Pipe ab, ba;
  XorPlugin mine("xor", 1);
  Peer b(&ab, &ba, GWP_MODE_ITEM, GWP_ROLE_RESPONDER);
  ASSERT_EQ(GWP_PluginAdd(&b.h, &mine.base), 0);
  // The protocol is one both sides know, so the refusal is due to the plug-ins alone. Nothing is
  // sent to the peer, and the handle is still armed afterwards.
  ab.put(offer({"GWP"}, {"aes-x", "des-y"}));
  EXPECT_EQ(GWP_Start(&b.h, nullptr, 0), GWP_EREFUSED);
  EXPECT_EQ(GWP_GetState(&b.h), GWP_STATE_ARMED);
  EXPECT_EQ(ba.bytes, "");
}

TEST(GwpHandshake, LegacyOnlyOfferIsAcceptedInMixedModesOnly) {
  struct Case {
    uint32_t mode;
    QD_STATUS start;
  } cases[] = {{GWP_MODE_MIXED_LEGACY, 0}, {GWP_MODE_ITEM, GWP_EREFUSED}};
  for (const Case &c : cases) {
    Pipe ab, ba;
    Peer b(&ab, &ba, c.mode, GWP_ROLE_RESPONDER);
    ab.put(offer({"mimfalalegado"}, {}));
    EXPECT_EQ(GWP_Start(&b.h, nullptr, 0), c.start) << c.mode;
    EXPECT_EQ(b.h.plugin, nullptr);
    EXPECT_EQ(ba.bytes, "");
  }
  // Mode 96 has no handshake at start; the offer is processed by a read.
  Pipe ab, ba;
  Peer b(&ab, &ba, GWP_MODE_MIXED, GWP_ROLE_RESPONDER);
  ASSERT_EQ(GWP_Start(&b.h, nullptr, 0), 0);
  ab.put(offer({"mimfalalegado"}, {}) + legacy("depois"));
  std::string m;
  // Flag 4 makes the read stop right after the offer; without it the same call would go on to
  // deliver "depois".
  EXPECT_EQ(b.read(&m, 64, GWP_READ_NOCTRL), GWP_ENOMESSAGE);
  ASSERT_EQ(b.read(&m), 0);
  EXPECT_EQ(m, "depois");
}

TEST(GwpHandshake, MixedLegacyInitiatorOffersBothProtocols) {
  Pipe ab, ba;
  // The plug-in outlives the handle: the handle's clean-up releases its plug-ins.
  XorPlugin x("xor", 7);
  Peer a(&ba, &ab, GWP_MODE_MIXED_LEGACY, GWP_ROLE_INITIATOR);
  ASSERT_EQ(GWP_PluginAdd(&a.h, &x.base), 0);
  // The gateway answers as a legacy peer.
  ba.put(offer({"mimfalalegado"}, {}));
  ASSERT_EQ(GWP_Start(&a.h, nullptr, 0), 0);
  GWP_Buffer items{};
  ASSERT_TRUE(control_items(ab.bytes, &items));
  EXPECT_TRUE(nested(&items, "proto", "GWP"));
  EXPECT_TRUE(nested(&items, "proto", "mimfalalegado"));
  EXPECT_TRUE(nested(&items, "msgcripto", "xor"));
  GWP_MetaFree(&items);
  int32_t enc = 1;
  ASSERT_EQ(GWP_WillEncrypt(&a.h, &enc), 0);
  // A plug-in is registered, but the legacy answer chose none, so nothing will be enciphered.
  // Starting enc at 1 shows that the call wrote the 0.
  EXPECT_EQ(enc, 0);
  // A message frame during the handshake wait is a protocol error.
  Pipe ab2, ba2;
  Peer a2(&ba2, &ab2, GWP_MODE_MIXED_LEGACY, GWP_ROLE_INITIATOR);
  ba2.put(legacy("cedo"));
  EXPECT_EQ(GWP_Start(&a2.h, nullptr, 0), QD_EBADMSG);
}

TEST(GwpHandshake, LegacyPeerResponderAnswersEveryHandshake) {
  Pipe ab, ba;
  Peer b(&ab, &ba, GWP_MODE_LEGACY_PEER, GWP_ROLE_RESPONDER);
  ASSERT_EQ(GWP_Start(&b.h, nullptr, 0), 0);
  ab.put(offer({"GWP"}, {"xor"}));
  std::string m;
  EXPECT_EQ(b.read(&m, 64, GWP_READ_NOCTRL), GWP_ENOMESSAGE);
  GWP_Buffer items{};
  uint32_t fs = 0;
  ASSERT_TRUE(control_items(ba.bytes, &items, &fs));
  // The answer is exactly one frame, sent from inside the read that consumed the offer.
  EXPECT_EQ(fs, ba.bytes.size());
  const uint8_t *v;
  uint32_t n;
  ASSERT_EQ(GWP_MetaGet(&items, "handshake", GWP_LEN_NUL, &v, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(v), n), "0");
  EXPECT_TRUE(nested(&items, "proto", "mimfalalegado"));
  EXPECT_FALSE(nested(&items, "proto", "GWP"));
  GWP_MetaFree(&items);
  // Flag 2 sends the same answer on request.
  ba.take_all();
  // The handle is already open here; a start with this flag is accepted, while one without flags
  // would be refused.
  ASSERT_EQ(GWP_Start(&b.h, nullptr, GWP_START_LEGACY), 0);
  GWP_Buffer again{};
  ASSERT_TRUE(control_items(ba.bytes, &again));
  EXPECT_TRUE(nested(&again, "proto", "mimfalalegado"));
  GWP_MetaFree(&again);
}

TEST(GwpHandshake, MixedModeOfferOnRequestIsBuiltOnce) {
  Pipe ab, ba;
  XorPlugin x("xor", 9);  // outlives the handle, whose clean-up releases it
  Peer a(&ba, &ab, GWP_MODE_MIXED);
  ASSERT_EQ(GWP_PluginAdd(&a.h, &x.base), 0);
  ASSERT_EQ(GWP_Start(&a.h, nullptr, 0), 0);
  ASSERT_EQ(GWP_Start(&a.h, nullptr, GWP_START_OFFER), 0);
  const std::string first = ab.take_all();
  ASSERT_EQ(GWP_Start(&a.h, nullptr, GWP_START_OFFER), 0);
  EXPECT_EQ(ab.take_all(), first);
  GWP_Buffer items{};
  ASSERT_TRUE(control_items(first, &items));
  EXPECT_FALSE(nested(&items, "proto", "mimfalalegado"));
  GWP_MetaFree(&items);
  EXPECT_EQ(GWP_Start(&a.h, nullptr, 4), QD_EINVAL);
}

TEST(GwpHandshake, MixedModeUpgradeEnciphersGwpFramesOnly) {
  Pipe ab, ba;
  XorPlugin xa("xor", 0x21), xb("xor", 0x42);
  Peer a(&ba, &ab, GWP_MODE_MIXED), b(&ab, &ba, GWP_MODE_MIXED);
  ASSERT_EQ(GWP_PluginAdd(&a.h, &xa.base), 0);
  ASSERT_EQ(GWP_PluginAdd(&b.h, &xb.base), 0);
  ASSERT_EQ(GWP_Start(&a.h, nullptr, 0), 0);
  ASSERT_EQ(GWP_Start(&b.h, nullptr, 0), 0);
  // Legacy traffic before the upgrade.
  ASSERT_EQ(a.write("antes"), 0);
  EXPECT_EQ(ab.bytes, legacy("antes"));
  std::string m;
  ASSERT_EQ(b.read(&m), 0);
  EXPECT_EQ(m, "antes");
  // The upgrade: an offer on an open link, answered inside the peer's read.
  ASSERT_EQ(GWP_Start(&a.h, nullptr, GWP_START_OFFER), 0);
  // One read on each side completes the upgrade: b consumes the offer and sends its answer, then a
  // consumes that answer. Flag 4 turns each into 1406; without it the reads would go on looking
  // for a message in an empty pipe.
  EXPECT_EQ(b.read(&m, 64, GWP_READ_NOCTRL), GWP_ENOMESSAGE);
  EXPECT_EQ(a.read(&m, 64, GWP_READ_NOCTRL), GWP_ENOMESSAGE);
  int32_t enc = 0;
  ASSERT_EQ(GWP_WillEncrypt(&a.h, &enc), 0);
  EXPECT_EQ(enc, 1);
  // From now on messages travel as enciphered GWP frames.
  ASSERT_EQ(a.write("depois"), 0);
  EXPECT_EQ(ab.bytes.compare(0, 12, kMagic), 0);
  EXPECT_EQ(ab.bytes.find("depois"), std::string::npos);
  ASSERT_EQ(b.read(&m), 0);
  EXPECT_EQ(m, "depois");
  ASSERT_EQ(b.write("volta"), 0);
  ASSERT_EQ(a.read(&m), 0);
  EXPECT_EQ(m, "volta");
  // A legacy frame from the peer is still read, and not deciphered.
  const int before = xa.decrypts;
  ba.put(legacy("claro"));
  ASSERT_EQ(a.read(&m), 0);
  EXPECT_EQ(m, "claro");
  EXPECT_EQ(xa.decrypts, before);
}

TEST(GwpHandshake, PluginListRules) {
  XorPlugin one("xor", 1), two("xor", 2), other("outro", 3);
  {
    GWP_Handle h;
    GWP_Init(&h);
    // Registered on a cleared handle, before the mode is set.
    ASSERT_EQ(GWP_PluginAdd(&h, &one.base), 0);
    // Plug-ins are told apart by name: this is a different object with a name already in the list.
    EXPECT_EQ(GWP_PluginAdd(&h, &two.base), QD_EEXIST);
    ASSERT_EQ(GWP_PluginAdd(&h, &other.base), 0);
    EXPECT_EQ(GWP_PluginFind(&h, "outro"), &other.base);
    EXPECT_EQ(GWP_PluginRemove(&h, "none"), QD_ENOENT);
    ASSERT_EQ(GWP_PluginRemove(&h, "outro"), 0);
    EXPECT_EQ(other.releases, 1);
    EXPECT_EQ(GWP_PluginFind(&h, "outro"), nullptr);
    ASSERT_EQ(GWP_SetMode(&h, GWP_MODE_ITEM, 0), 0);
    ASSERT_EQ(GWP_Cleanup(&h), 0);
    EXPECT_EQ(one.releases, 1);
    EXPECT_EQ(GWP_GetState(&h), GWP_STATE_CLEARED);
  }
  // The chosen plug-in stays until cleanup.
  Session s;
  s.open();
  EXPECT_EQ(GWP_PluginRemove(&s.b.h, "xor"), QD_EBUSY);
}

TEST(GwpHandshake, ResponderPicksByItsOwnListOrder) {
  Pipe ab, ba;
  XorPlugin first("beta", 1), second("alfa", 2);
  Peer b(&ab, &ba, GWP_MODE_ITEM, GWP_ROLE_RESPONDER);
  ASSERT_EQ(GWP_PluginAdd(&b.h, &first.base), 0);
  ASSERT_EQ(GWP_PluginAdd(&b.h, &second.base), 0);
  std::string o = offer({"GWP"}, {"alfa", "beta"});
  // Add the key the plug-ins expect.
  GWP_Buffer items{};
  ASSERT_TRUE(control_items(o, &items));
  // Without this item the chosen plug-in's answer would fail with 74. The block is framed again
  // afterwards because the body has grown and its length must be recomputed.
  ASSERT_EQ(GWP_MetaAdd(&items, "xorkey", GWP_LEN_NUL, "\x11", 1), 0);
  ab.put(frame(std::string(reinterpret_cast<const char *>(GWP_BufferData(&items)),
                           GWP_BufferDataLen(&items))));
  GWP_MetaFree(&items);
  ASSERT_EQ(GWP_Start(&b.h, nullptr, 0), 0);
  // The offer names "alfa" first but the responder's own list starts with "beta", so "beta" wins
  // and is the only plug-in named in the answer.
  EXPECT_EQ(b.h.plugin, &first.base);
  GWP_Buffer answer{};
  ASSERT_TRUE(control_items(ba.bytes, &answer));
  EXPECT_TRUE(nested(&answer, "msgcripto", "beta"));
  EXPECT_FALSE(nested(&answer, "msgcripto", "alfa"));
  GWP_MetaFree(&answer);
}

// Collects the engine's frame trace records.
struct FrameTrace {
  // Must stay first: collect() gets a pointer to this member and casts it to the whole struct.
  QD_TRACE_HANDLER handler{};
  std::vector<std::pair<uint32_t, std::string>> frames;
  int32_t level = -1;
  std::string category;
  std::vector<std::pair<QD_STATUS, std::string>> readfails;
};

// A record may carry either extension or neither; one with neither leaves the trace untouched. The
// bytes are copied into strings, so the checks can run after the peer and its buffers are gone.
QD_STATUS collect(QD_TRACEMSG *rec, QD_TRACE_HANDLER *handler) {
  FrameTrace *t = reinterpret_cast<FrameTrace *>(handler);
  QD_TRACEMSG_EXT *ext = QD_TraceExtFind(rec, GWP_TraceKindFrame());
  if (ext) {
    auto *f = reinterpret_cast<GWP_TraceMessage_Frame *>(ext);
    t->frames.emplace_back(f->direction,
                           std::string(reinterpret_cast<const char *>(f->bytes), f->len));
    t->level = rec->level;
    t->category = rec->category;
  }
  QD_TRACEMSG_EXT *rc = QD_TraceExtFind(rec, GWP_TraceKindReadCallback());
  if (rc) {
    auto *f = reinterpret_cast<GWP_TraceMessage_ReadCallback *>(rc);
    t->readfails.emplace_back(f->status,
                              std::string(reinterpret_cast<const char *>(f->bytes), f->len));
  }
  return 0;
}

TEST(GwpEngine, EveryFrameIsTracedWholeInBothDirections) {
  FrameTrace t;
  t.handler.fn = collect;
  ASSERT_EQ(QD_TraceHandlerConfigure(&t.handler, "gwp-test", QD_TRACE_HMODE_INSERT), 0);
  EXPECT_STREQ(GWP_TraceKindFrame(), "GWP_TraceMessage_Frame");
  EXPECT_STREQ(GWP_TraceKindReadCallback(), "GWP_TraceMessage_ReadCallback");
  {
    Pipe in, out;
    Peer p(&in, &out, GWP_MODE_FRAMED);
    ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
    ASSERT_EQ(p.write("sent"), 0);
    in.put(frame("received"));
    std::string m;
    ASSERT_EQ(p.read(&m), 0);
    // A failing transport is reported with what was buffered; the bytes stay.
    in.put(frame("lost?").substr(0, 9));
    in.limit = 9;
    EXPECT_EQ(p.read(&m), QD_EAGAIN);
    in.fail = QD_ECONNRESET;
    EXPECT_EQ(p.read(&m), QD_ECONNRESET);
    in.fail = 0;
    in.put(frame("lost?").substr(9));
    in.limit = 0;
    ASSERT_EQ(p.read(&m), 0);
    EXPECT_EQ(m, "lost?");
  }
  // The handler is part of a local variable, so it is taken out of the trace list by name before
  // the function returns.
  QD_TraceHandlerConfigure(nullptr, "gwp-test", QD_TRACE_HMODE_REMOVE);
  // Three frames are traced (one sent, two received), and one read failure: the read that answered
  // 11 left no failure record.
  ASSERT_EQ(t.frames.size(), 3u);
  ASSERT_EQ(t.readfails.size(), 1u);
  EXPECT_EQ(t.readfails[0].first, QD_ECONNRESET);
  EXPECT_EQ(t.readfails[0].second, frame("lost?").substr(0, 9));
  EXPECT_EQ(t.frames[0].first, (uint32_t)GWP_TRACE_SENT);
  EXPECT_EQ(t.frames[0].second, frame("sent"));
  EXPECT_EQ(t.frames[1].first, (uint32_t)GWP_TRACE_RECEIVED);
  EXPECT_EQ(t.frames[1].second, frame("received"));
  EXPECT_EQ(t.level, 50);
  EXPECT_EQ(t.category, "GWP");
}

TEST(GwpEngine, WithLockingOneReaderAndOneWriterWorkTogether) {
  Pipe in, out;
  in.blocking = true;
  Peer p(&in, &out, GWP_MODE_FRAMED);
  // Locking is switched on before the threads exist and off only after both have been joined.
  ASSERT_EQ(GWP_SetLocking(&p.h, 1), 0);
  ASSERT_EQ(GWP_Start(&p.h, nullptr, 0), 0);
  std::atomic<int> order{0};
  std::string ma, mb;
  int a_done = 0, b_done = 0;
  std::thread ra([&] {
    EXPECT_EQ(p.read(&ma), 0);
    a_done = ++order;
  });
  // Wait until the first reader is inside the read hook.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> g(in.mu);
      if (in.inside == 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::thread rb([&] {
    EXPECT_EQ(p.read(&mb), 0);
    b_done = ++order;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> g(in.mu);
    // The hook was entered once in total, so the second reader is held back before it reaches the
    // transport. The pause above gives it time to get that far.
    EXPECT_EQ(in.entered, 1);  // the second reader waits for the first
  }
  // A writer is not held up by the blocked reader.
  ASSERT_EQ(p.write("while reading"), 0);
  EXPECT_EQ(out.take_all(), frame("while reading"));
  // The second frame is put in only after the first reader has been joined. That fixes which
  // thread gets which message and makes the completion order 1, 2 certain.
  in.put(frame("one"));
  ra.join();
  in.put(frame("two"));
  rb.join();
  EXPECT_EQ(ma, "one");
  EXPECT_EQ(mb, "two");
  EXPECT_EQ(a_done, 1);
  EXPECT_EQ(b_done, 2);
  EXPECT_EQ(in.max_inside, 1);
  ASSERT_EQ(GWP_SetLocking(&p.h, 0), 0);
  EXPECT_EQ(p.h.lock, nullptr);
}

TEST(GwpEngine, StartAndOptionChecks) {
  Pipe in, out;
  Peer raw(&in, &out, GWP_MODE_RAW);
  EXPECT_EQ(GWP_Start(&raw.h, nullptr, GWP_START_OFFER), QD_EINVAL);
  ASSERT_EQ(GWP_Start(&raw.h, nullptr, 0), 0);
  EXPECT_EQ(GWP_Start(&raw.h, nullptr, 0), QD_EINVAL);  // already open
  int32_t enc = 0;
  Peer armed(&in, &out, GWP_MODE_ITEM);
  EXPECT_EQ(GWP_WillEncrypt(&armed.h, &enc), GWP_ENOTOPEN);
  Peer oddrole(&in, &out, GWP_MODE_ITEM, 0x7000);
  EXPECT_EQ(GWP_Start(&oddrole.h, nullptr, 0), QD_EINVAL);
  EXPECT_EQ(GWP_Write(&raw.h, nullptr, nullptr, "x", 1, nullptr, 1), QD_EINVAL);
  // Unset transport hooks answer 22.
  GWP_Handle h;
  GWP_Init(&h);
  ASSERT_EQ(GWP_SetMode(&h, GWP_MODE_FRAMED, 0), 0);
  // Framed mode has no handshake, so the start needs no transport and succeeds; the missing hook
  // shows only at the write.
  ASSERT_EQ(GWP_Start(&h, nullptr, 0), 0);
  uint32_t n = 9;
  EXPECT_EQ(GWP_Write(&h, nullptr, &n, "x", 1, nullptr, 0), QD_EINVAL);
  EXPECT_EQ(GWP_GetUserData(&h), nullptr);
  GWP_Cleanup(&h);
  EXPECT_EQ(GWP_GetUserData(&h), nullptr);
  EXPECT_EQ(GWP_SetTraceLevel(40), 0);
  EXPECT_EQ(GWP_GetTraceLevel(), 40);
  // The level belongs to no handle, so it would carry over to other tests; the frame trace test
  // expects records at level 50.
  GWP_SetTraceLevel(50);
}

}  // namespace
