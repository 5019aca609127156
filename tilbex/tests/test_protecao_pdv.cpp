// PDV message protection: primitives, both schemes, envelope, decoding rules.

#include "protecao_pdv.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "protecao_constantes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A plain request of `tam` bytes: version below 0x0400, a terminal of digits, a data length
// that matches, random data without the capability marker.
Bytes MensagemPlana(size_t tam, uint32_t semente, uint8_t tipo = 1, uint8_t codigo = 0x20) {
  // The seed fixes the whole message, so a failing case comes back the same on each run.
  std::mt19937 gen(semente);
  Bytes m(tam);
  for (auto &b : m) b = static_cast<uint8_t>(gen());
  m[0] = static_cast<uint8_t>(gen());
  // The high byte of the little-endian version stays within 0 to 3, so the largest possible
  // version is 0x03FF.
  m[1] = static_cast<uint8_t>(gen() % 4);
  m[2] = tipo;
  m[3] = codigo;
  for (int i = 4; i < 12; ++i) m[i] = static_cast<uint8_t>('0' + gen() % 10);
  // `tam` must be at least 30, the header size, or the subtraction wraps; tests that want less
  // build a longer message and cut it. For 2000 bytes the data length is 1970, 0x07B2, stored as
  // B2 07.
  uint16_t dados = static_cast<uint16_t>(tam - 30);
  m[28] = static_cast<uint8_t>(dados);
  m[29] = static_cast<uint8_t>(dados >> 8);
  return m;
}

Bytes DeHex(const char *hex) {
  Bytes out;
  // Takes digits in pairs and ignores a single one left at the end.
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

TEST(ProtecaoPdv, Crc16Xmodem) {
  const char *txt = "123456789";
  // The usual check input for CRC-16/XMODEM. This variant starts from 0 and has no final XOR, so
  // empty input gives 0.
  EXPECT_EQ(CalculaCrc16(reinterpret_cast<const uint8_t *>(txt), 9), 0x31C3);
  EXPECT_EQ(CalculaCrc16(nullptr, 0), 0);
}

TEST(ProtecaoPdv, BlocoDesIdaEVolta) {
  Bytes chave = DeHex("133457799BBCDFF1");
  Bytes claro = DeHex("0123456789ABCDEF");
  Bytes cifrado = DeHex("85E813540F0AB405");
  uint8_t out[8];
  // The first argument is the direction: 0 encrypts and 1 decrypts.
  ProcessaBlocoDes(0, claro.data(), chave.data(), out);
  EXPECT_EQ(Bytes(out, out + 8), cifrado);
  ProcessaBlocoDes(1, cifrado.data(), chave.data(), out);
  EXPECT_EQ(Bytes(out, out + 8), claro);
  // Parity bits do not count: flipping every low bit of the key gives the same block.
  Bytes outra = chave;
  for (auto &b : outra) b ^= 1;
  ProcessaBlocoDes(0, claro.data(), outra.data(), out);
  EXPECT_EQ(Bytes(out, out + 8), cifrado);
  // In place.
  uint8_t bloco[8];
  memcpy(bloco, claro.data(), 8);
  // Both schemes depend on this: they pass the same address as input and output for each block.
  ProcessaBlocoDes(0, bloco, chave.data(), bloco);
  EXPECT_EQ(Bytes(bloco, bloco + 8), cifrado);
}

TEST(ProtecaoPdv, ParCrc) {
  Bytes r = {0, 0, 0, 0, '1', '2', '3', '4', '5', '6', '7', '8', '9'};  // h = 4
  GravaParCrc(r.data(), r.size());
  // With 13 bytes, 9 follow the two CRC words, so h = 9 / 2 = 4: the first word covers 4 bytes and
  // the second takes the remaining 5, the odd one included.
  uint16_t w1 = CalculaCrc16(r.data() + 4, 4), w2 = CalculaCrc16(r.data() + 8, 5);
  EXPECT_EQ(r[0] | (r[1] << 8), w1);
  EXPECT_EQ(r[2] | (r[3] << 8), w2);
  EXPECT_EQ(ConfereParCrc(r.data(), r.size()), 1);
  // Changes the last byte, which only the second word covers.
  r[12] ^= 0x40;
  EXPECT_EQ(ConfereParCrc(r.data(), r.size()), 0);
  // h = 0: both words 0 and nothing checked.
  Bytes curto = {9, 9, 9, 9, 'a'};
  GravaParCrc(curto.data(), curto.size());
  EXPECT_EQ(curto, (Bytes{0, 0, 0, 0, 'a'}));
  curto[0] = 7;
  // With h = 0 the words are not compared, so the altered one passes; so does a length of 3, too
  // short to hold the pair.
  EXPECT_EQ(ConfereParCrc(curto.data(), curto.size()), 1);
  EXPECT_EQ(ConfereParCrc(curto.data(), 3), 1);
}

TEST(ProtecaoPdv, EncadeamentoEEmbaralhamentoSeDesfazem) {
  for (size_t tam : {0, 1, 2, 3, 5, 34, 35, 100, 1001}) {
    // The generator needs a full header, so shorter cases are made at 30 bytes and cut by the
    // resize.
    Bytes m = MensagemPlana(tam < 30 ? 30 : tam, static_cast<uint32_t>(tam));
    m.resize(tam);
    Bytes orig = m;
    EncadeiaBytes(m.data(), m.size());
    if (tam > 2) {
      EXPECT_NE(m, orig);
    }
    DesencadeiaBytes(m.data(), m.size());
    EXPECT_EQ(m, orig);
    // The swap is its own inverse: the same call undoes it, while chaining needs DesencadeiaBytes.
    // The shortest lengths are checked only for the round trip, not for a visible change.
    EmbaralhaRegiao(m.data(), m.size());
    if (tam >= 5) {
      EXPECT_NE(m, orig) << tam;
    }
    EmbaralhaRegiao(m.data(), m.size());
    EXPECT_EQ(m, orig);
  }
}

TEST(ProtecaoPdv, MaterialDeChave) {
  Bytes r = MensagemPlana(40, 7);
  uint8_t k[24], k2[24];
  GeraMaterialChave(r.data(), k);
  // Each byte derives from the CRC chain over the fixed value and the first 30 bytes.
  uint8_t buf[58];
  memcpy(buf, PROT_VALOR_MATERIAL, 4);
  memcpy(buf + 4, r.data(), 30);
  for (int j = 1; j <= 12; ++j) {
    // Each CRC also covers the ones written before it. For j = 1 it reads 34 bytes and fills 34
    // and 35; for j = 12 it reads 56 and fills 56 and 57.
    uint16_t c = CalculaCrc16(buf, 32 + 2 * j);
    buf[32 + 2 * j] = static_cast<uint8_t>(c);
    buf[33 + 2 * j] = static_cast<uint8_t>(c >> 8);
  }
  for (int i = 0; i < 24; ++i) EXPECT_EQ(k[i], buf[34 + i] ^ PROT_MASCARA_MATERIAL) << i;
  // Only the first 30 bytes count.
  r[35] ^= 0xFF;
  GeraMaterialChave(r.data(), k2);
  EXPECT_EQ(memcmp(k, k2, 24), 0);
  RecarregaMaterialChave(k);
  EXPECT_EQ(memcmp(k + 4, PROT_TEXTO_RECARGA, 16), 0);
  // k2 still holds the material from before the refill, which shows that only bytes 4 to 19 are
  // replaced and the first and last four stay.
  EXPECT_EQ(memcmp(k, k2, 4), 0);
  EXPECT_EQ(memcmp(k + 20, k2 + 20, 4), 0);
}

// One round trip: the flags given to the encoder, the bytes it adds, and the flags the decoder
// reports. 0x80, 0x81 and 0x82 all read back as 0x82, so CodificaMsgPdv writes scheme 2 for each
// of them.
struct CasoIdaVolta {
  uint32_t flags;
  int32_t acrescimo;
  uint32_t flags_lidas;
};

TEST(ProtecaoPdv, CodificaEDecodificaDevolvemAMensagem) {
  const CasoIdaVolta casos[] = {
      {0, 0, 0}, {1, 0, 1}, {0x80, 13, 0x82}, {0x81, 13, 0x82}, {0x82, 13, 0x82}};
  const size_t tamanhos[] = {30, 31, 41, 45, 46, 47, 57, 58, 100, 101, 255, 1000, 1999, 2000};
  for (const CasoIdaVolta &c : casos) {
    for (size_t tam : tamanhos) {
      Bytes m = MensagemPlana(tam, static_cast<uint32_t>(tam * 31 + c.flags));
      Bytes buf = m;
      // Encoding grows the message inside the caller's buffer, so the room must be there before
      // the call.
      buf.resize(tam + PROT_MAX_ACRESCIMO);
      int32_t n = CodificaMsgPdv(buf.data(), static_cast<int32_t>(tam), c.flags);
      ASSERT_EQ(n, static_cast<int32_t>(tam) + c.acrescimo) << c.flags << " " << tam;
      if (c.flags != 0) {
        EXPECT_NE(Bytes(buf.begin(), buf.begin() + static_cast<long>(tam)), m);
      }
      // A value no case expects, so the test also proves that the flags are written when the
      // message came unprotected.
      uint32_t f = 0xDEAD;
      int32_t d = DecodificaMsgPdv(buf.data(), n, &f);
      ASSERT_EQ(d, static_cast<int32_t>(tam)) << c.flags << " " << tam;
      EXPECT_EQ(f, c.flags_lidas) << c.flags << " " << tam;
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + d), m) << c.flags << " " << tam;
    }
  }
}

TEST(ProtecaoPdv, LeadLongoAcrescenta24) {
  for (uint32_t flags : {0x8082u, 0x8000u, 0x8001u}) {
    for (size_t tam : {30u, 77u, 500u}) {
      Bytes m = MensagemPlana(tam, static_cast<uint32_t>(tam + flags));
      Bytes buf = m;
      buf.resize(tam + PROT_MAX_ACRESCIMO);
      int32_t n = CodificaMsgPdv(buf.data(), static_cast<int32_t>(tam), flags);
      // The 24 extra bytes are the 13 of an ordinary envelope and an 11-byte marker. The marker
      // travels inside the envelope: decoding removes only the 13, so the result is `tam` + 11 and
      // the message starts at offset 11. All three flag values read back as 0x82.
      ASSERT_EQ(n, static_cast<int32_t>(tam + 24));
      uint32_t f = 0;
      int32_t d = DecodificaMsgPdv(buf.data(), n, &f);
      ASSERT_EQ(d, static_cast<int32_t>(tam + 11));
      EXPECT_EQ(f, 0x82u);
      EXPECT_EQ(memcmp(buf.data(), PROT_MARCADOR_LONGO, 11), 0);
      EXPECT_EQ(Bytes(buf.begin() + 11, buf.begin() + d), m);
    }
  }
}

TEST(ProtecaoPdv, EnvelopesDeCadaEsquema) {
  struct Caso {
    char digito;
    uint32_t flags;
  } casos[] = {{'0', 0x80}, {'1', 0x81}, {'2', 0x82}};
  for (const Caso &c : casos) {
    for (size_t tam : {30u, 33u, 41u, 42u, 64u, 333u, 2000u}) {
      Bytes m = MensagemPlana(tam, static_cast<uint32_t>(tam) ^ static_cast<uint32_t>(c.digito));
      Bytes buf = m;
      buf.resize(tam + PROT_MAX_ACRESCIMO);
      // Here the caller's digit picks the scheme, which CodificaMsgPdv does not offer, and the
      // decoder reports it back as 0x80 plus the digit's value.
      int32_t n = MontaEnvelopePdv(buf.data(), static_cast<int32_t>(tam), c.digito, 0);
      ASSERT_EQ(n, static_cast<int32_t>(tam + 13));
      EXPECT_EQ(memcmp(buf.data(), PROT_MARCADOR_ABERTURA, 7), 0);
      EXPECT_EQ(buf[7], c.digito);
      EXPECT_EQ(buf[8], ']');
      uint32_t f = 0;
      ASSERT_EQ(DecodificaMsgPdv(buf.data(), n, &f), static_cast<int32_t>(tam)) << c.digito;
      EXPECT_EQ(f, c.flags);
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(tam)), m);
    }
  }
  Bytes m = MensagemPlana(40, 1);
  m.resize(64);
  // Both refusals give -1: a digit outside '0' to '2', and a message shorter than the 30-byte
  // header.
  EXPECT_EQ(MontaEnvelopePdv(m.data(), 40, '3', 0), -1);
  EXPECT_EQ(MontaEnvelopePdv(m.data(), 29, '1', 0), -1);
}

TEST(ProtecaoPdv, EnvelopeComLeadMaisLongo) {
  // Any bytes may stand between the digit and the first ']'.
  Bytes m = MensagemPlana(50, 3);
  Bytes buf = m;
  buf.resize(80);
  int32_t n = MontaEnvelopePdv(buf.data(), 50, '1', 0);
  // Splits after the digit at index 7 and puts "xyz" before the ']' from index 8, making 66 bytes
  // out of 63. A decoder that took the lead to be 9 bytes long would start reading in the wrong
  // place.
  Bytes outro(buf.begin(), buf.begin() + 8);
  for (const char *p = "xyz"; *p; ++p) outro.push_back(static_cast<uint8_t>(*p));
  outro.insert(outro.end(), buf.begin() + 8, buf.begin() + n);
  uint32_t f = 0;
  ASSERT_EQ(DecodificaMsgPdv(outro.data(), static_cast<int32_t>(outro.size()), &f), 50);
  EXPECT_EQ(f, 0x81u);
  EXPECT_EQ(Bytes(outro.begin(), outro.begin() + 50), m);
}

TEST(ProtecaoPdv, MensagemCurtaPassaIntacta) {
  Bytes m = MensagemPlana(30, 9);
  // One byte below the 30-byte header, the longest message that has to pass through untouched.
  m.resize(29);
  Bytes buf = m;
  buf.resize(29 + PROT_MAX_ACRESCIMO, 0);
  for (uint32_t flags : {0u, 1u, 0x80u, 0x8082u})
    EXPECT_EQ(CodificaMsgPdv(buf.data(), 29, flags), 29);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 29), m);
  uint32_t f = 0x1234;
  EXPECT_EQ(DecodificaMsgPdv(buf.data(), 29, &f), 29);
  // For a short message the decoder doesn't write the flags, so the caller keeps whatever value it
  // had.
  EXPECT_EQ(f, 0x1234u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 29), m);
  // Also when the short message begins with the opening marker.
  memcpy(buf.data(), PROT_MARCADOR_ENVELOPE, 9);
  Bytes antes = buf;
  EXPECT_EQ(DecodificaMsgPdv(buf.data(), 29, &f), 29);
  EXPECT_EQ(buf, antes);
}

TEST(ProtecaoPdv, EnvelopesRecusados) {
  Bytes m = MensagemPlana(60, 4);
  struct Caso {
    const char *nome;
    char digito;
    int estraga;  // byte to flip after building, -1 none
  } casos[] = {
      {"digito 3", '3', -1},        {"digito A", 'A', -1},
      {"crc palavra 1", '0', 9},    {"crc palavra 2", '0', 12},
      {"corpo esquema 0", '0', 50}, {"corpo esquema 2", '2', 60},
      {"corpo esquema 1", '1', 45},
  };
  for (const Caso &c : casos) {
    Bytes buf = m;
    buf.resize(100);
    // MontaEnvelopePdv refuses other digits, so those cases are built with '0' and get their digit
    // written over afterwards.
    char d = (c.digito == '0' || c.digito == '1' || c.digito == '2') ? c.digito : '0';
    int32_t n = MontaEnvelopePdv(buf.data(), 60, d, 0);
    buf[7] = static_cast<uint8_t>(c.digito);
    // Bytes 9 and 10 are the first CRC word, 11 and 12 the second, and the rest is body. One
    // flipped bit in an encrypted body must show up as a CRC mismatch once it has been decrypted.
    if (c.estraga >= 0) buf[static_cast<size_t>(c.estraga)] ^= 0x01;
    uint32_t f = 0;
    EXPECT_EQ(DecodificaMsgPdv(buf.data(), n, &f), -1) << c.nome;
  }
  // No ']' inside the message after the marker.
  Bytes sem(40, 'a');
  memcpy(sem.data(), PROT_MARCADOR_ABERTURA, 7);
  sem[7] = '0';
  uint32_t f = 0;
  EXPECT_EQ(DecodificaMsgPdv(sem.data(), 40, &f), -1);
  // A ']' only past the given length does not count.
  sem[39] = ']';
  EXPECT_EQ(DecodificaMsgPdv(sem.data(), 39, &f), -1);
  // A region too short for a scrambled scheme.
  Bytes curto(40, 'b');
  // After the 9-byte lead only 31 bytes are left, fewer than the 34 that both encrypted schemes
  // need.
  memcpy(curto.data(), PROT_MARCADOR_ENVELOPE, 9);
  curto[7] = '2';
  EXPECT_EQ(DecodificaMsgPdv(curto.data(), 40, &f), -1);
  curto[7] = '1';
  EXPECT_EQ(DecodificaMsgPdv(curto.data(), 40, &f), -1);
}

TEST(ProtecaoPdv, EnvelopeCurtoDemaisDaFlags1) {
  // Scheme '0' with a matching CRC pair around 20 bytes: the result is below 30.
  Bytes buf(40, 0);
  memcpy(buf.data(), PROT_MARCADOR_ENVELOPE, 9);
  buf[7] = '0';
  for (int i = 0; i < 20; ++i) buf[13 + i] = static_cast<uint8_t>('a' + i);
  // The pair sits at 9 to 12 and the 20 bytes at 13 to 32, so the region is 24 long and the
  // envelope 33. It is put together by hand because MontaEnvelopePdv refuses messages this short.
  GravaParCrc(buf.data() + 9, 24);
  uint32_t f = 0;
  ASSERT_EQ(DecodificaMsgPdv(buf.data(), 33, &f), 20);
  EXPECT_EQ(f, 1u);
  EXPECT_EQ(buf[0], 'a');
}

// The forward schemes written out step by step from the primitives, to check the layout that
// every PDV client must reproduce: groups, key windows, refills, tail, swaps.
Bytes Esquema2PorPartes(Bytes r) {
  // Needs at least 34 bytes, or `b` wraps. Those first 34 are chained but never encrypted, so the
  // receiver can restore them first and derive the same key material from them.
  size_t a = r.size(), b = a - 34;
  uint8_t k[24], k0[24];
  GeraMaterialChave(r.data(), k);
  // The tail uses the original key, which the refills in the loop partly overwrite in `k`.
  memcpy(k0, k, 24);
  EncadeiaBytes(r.data(), 34);
  EmbaralhaRegiao(r.data() + 34, b);
  // A body shorter than one group returns here, so it also goes without the final swap over the
  // whole region.
  if (b < 12) return r;
  int d = 0;
  size_t w = 0;
  // Each 12-byte group takes three overlapping blocks, at offsets 0, 2 and 4. The direction flips
  // after each block, three times a group, so the first group runs 0,1,0 and the next 1,0,1; the
  // order can't be changed because each block works on the output of the one before.
  for (size_t g = 34; a - g >= 12; g += 12) {
    ProcessaBlocoDes(d, r.data() + g, k + w, r.data() + g);
    d ^= 1;
    ProcessaBlocoDes(d, r.data() + g + 2, k + w + 4, r.data() + g + 2);
    d ^= 1;
    ProcessaBlocoDes(d, r.data() + g + 4, k + w + 8, r.data() + g + 4);
    d ^= 1;
    w += 4;
    // The window starts at 0, 4 and 8; at 8 the third key ends exactly at byte 24. One more step
    // would read past `k`, so after three groups the middle is refilled and the window goes back
    // to 0.
    if (w > 8) {
      memcpy(k + 4, PROT_TEXTO_RECARGA, 16);
      w = 0;
    }
  }
  // Leftover bytes are covered by encrypting the last 12 again, overlapping the final group. With
  // a body of 13 the group is 34 to 45 and the tail 35 to 46. The directions are fixed here,
  // whatever `d` has reached.
  if (b % 12) {
    ProcessaBlocoDes(0, r.data() + a - 12, k0, r.data() + a - 12);
    ProcessaBlocoDes(1, r.data() + a - 10, k0 + 8, r.data() + a - 10);
    ProcessaBlocoDes(0, r.data() + a - 8, k0 + 16, r.data() + a - 8);
  }
  EmbaralhaRegiao(r.data(), a);
  return r;
}

Bytes Esquema1PorPartes(Bytes r) {
  size_t a = r.size(), b = a - 34;
  uint8_t k[24], cauda[8];
  GeraMaterialChave(r.data(), k);
  // Saved before the loop, since a refill replaces bytes 16 to 19 of the key.
  memcpy(cauda, k + 16, 8);
  EncadeiaBytes(r.data(), 34);
  EmbaralhaRegiao(r.data() + 34, b);
  if (b < 8) return r;
  int d = 0;
  size_t w = 0;
  for (size_t g = 34; a - g >= 8; g += 8) {
    ProcessaBlocoDes(d, r.data() + g, k + w, r.data() + g);
    w += 4;
    // Five windows, from 0 to 16, fit in the 24 bytes. After the fifth block the key is refilled
    // and the direction flips, so it changes once every 40 bytes and not at each block as in
    // scheme 2.
    if (w > 16) {
      memcpy(k + 4, PROT_TEXTO_RECARGA, 16);
      w = 0;
      d ^= 1;
    }
  }
  if (b % 8) ProcessaBlocoDes(0, r.data() + a - 8, cauda, r.data() + a - 8);
  EmbaralhaRegiao(r.data(), a);
  return r;
}

TEST(ProtecaoPdv, CorposDe11_12_13BytesNoEsquema2) {
  // 11: chained and swapped only; 12: one group, no tail; 13: one group and the tail.
  for (size_t corpo : {11u, 12u, 13u}) {
    Bytes r = MensagemPlana(64, static_cast<uint32_t>(corpo));
    r.resize(34 + corpo);
    Bytes x = r;
    ASSERT_EQ(CifraEsquema2(x.data(), x.size()), 0);
    // Comparing with the version written out in steps pins the layout itself; a round trip alone
    // would also pass if both directions shared the same mistake.
    EXPECT_EQ(x, Esquema2PorPartes(r)) << corpo;
    if (corpo == 11) {
      Bytes so = r;
      EncadeiaBytes(so.data(), 34);
      EmbaralhaRegiao(so.data() + 34, corpo);
      EXPECT_EQ(x, so);
    }
    ASSERT_EQ(DecifraEsquema2(x.data(), x.size()), 0);
    EXPECT_EQ(x, r) << corpo;
  }
  // The 12-byte body is encrypted and the 13-byte body's tail step changes its last bytes.
  Bytes r12 = MensagemPlana(64, 5);
  r12.resize(46);
  Bytes c12 = r12;
  CifraEsquema2(c12.data(), c12.size());
  Bytes so = r12;
  EncadeiaBytes(so.data(), 34);
  EmbaralhaRegiao(so.data() + 34, 12);
  EXPECT_NE(c12, so);
  Bytes r(33, 1);
  // 33 bytes is one below the minimum: both directions return -1 and leave the buffer as it was.
  EXPECT_EQ(CifraEsquema2(r.data(), r.size()), -1);
  EXPECT_EQ(DecifraEsquema2(r.data(), r.size()), -1);
  EXPECT_EQ(r, Bytes(33, 1));
}

TEST(ProtecaoPdv, EsquemasPassoAPasso) {
  // Bodies long enough for several key refills, with and without a tail.
  for (size_t corpo : {24u, 36u, 40u, 48u, 61u, 100u, 1000u}) {
    Bytes r = MensagemPlana(34 + corpo, static_cast<uint32_t>(corpo) * 3);
    Bytes x = r;
    ASSERT_EQ(CifraEsquema2(x.data(), x.size()), 0);
    EXPECT_EQ(x, Esquema2PorPartes(r)) << corpo;
    x = r;
    ASSERT_EQ(CifraEsquema1(x.data(), x.size()), 0);
    EXPECT_EQ(x, Esquema1PorPartes(r)) << corpo;
    // What a PDV client sends in scheme 1 the manager reads back.
    ASSERT_EQ(DecifraEsquema1(x.data(), x.size()), 0);
    EXPECT_EQ(x, r) << corpo;
  }
}

TEST(ProtecaoPdv, Esquema1IdaEVolta) {
  for (size_t corpo : {0u, 7u, 8u, 9u, 16u, 20u, 40u, 41u, 200u, 1000u}) {
    Bytes r = MensagemPlana(34 + corpo < 30 ? 30 : 34 + corpo, static_cast<uint32_t>(corpo));
    r.resize(34 + corpo);
    Bytes x = r;
    ASSERT_EQ(CifraEsquema1(x.data(), x.size()), 0);
    // Below 8 bytes there is no full block, so the result is just the chained and swapped form.
    if (corpo >= 8) {
      // Encrypted bodies differ from the merely chained and swapped form.
      Bytes so = r;
      EncadeiaBytes(so.data(), 34);
      EmbaralhaRegiao(so.data() + 34, corpo);
      EXPECT_NE(x, so) << corpo;
    }
    ASSERT_EQ(DecifraEsquema1(x.data(), x.size()), 0);
    EXPECT_EQ(x, r) << corpo;
  }
}

TEST(ProtecaoPdv, RequisicaoPlanaQueNaoPareceEncadeada) {
  // A plain request whose reverse chaining does not look plain stays as it came, flags 0.
  int vistos = 0;
  for (uint32_t s = 0; s < 50; ++s) {
    Bytes m = MensagemPlana(60, 1000 + s);
    Bytes teste = m;
    DesencadeiaBytes(teste.data(), teste.size());
    // What makes a message look plain: a version below 0x0400 and eight terminal bytes that are
    // letters, digits or blanks. The seeds whose reversed form happens to pass are left out,
    // because the decoder could rightly take them for chained.
    bool parece = (teste[0] | (teste[1] << 8)) < 0x400;
    for (int i = 4; i < 12; ++i) parece = parece && (isalnum(teste[i]) || teste[i] == ' ');
    if (parece) continue;
    ++vistos;
    Bytes buf = m;
    uint32_t f = 99;
    ASSERT_EQ(DecodificaMsgPdv(buf.data(), 60, &f), 60);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(buf, m);
  }
  // Keeps the test from passing with nothing checked: more than 40 of the 50 seeds must get as far
  // as the assertions.
  EXPECT_GT(vistos, 40);
}

TEST(ProtecaoPdv, RequisicaoEncadeadaSaiPlana) {
  Bytes m = MensagemPlana(80, 77);
  memcpy(m.data() + 4, "Caixa 01", 8);  // letters and blanks count as plain
  Bytes buf = m;
  EncadeiaBytes(buf.data(), buf.size());
  uint32_t f = 0;
  ASSERT_EQ(DecodificaMsgPdv(buf.data(), 80, &f), 80);
  EXPECT_EQ(f, 1u);
  EXPECT_EQ(buf, m);
  // Its answer goes back chained.
  ASSERT_EQ(CodificaMsgPdv(buf.data(), 80, f), 80);
  Bytes esperado = m;
  EncadeiaBytes(esperado.data(), esperado.size());
  EXPECT_EQ(buf, esperado);
  // Flag values below 0x80 other than 0 act as 1.
  Bytes outro = m;
  ASSERT_EQ(CodificaMsgPdv(outro.data(), 80, 0x13), 80);
  EXPECT_EQ(outro, esperado);
}

Bytes AberturaComCampos(const std::vector<std::string> &campos, uint8_t codigo = 1) {
  std::string dados;
  // Each field ends in a zero byte, which counts in the data length: the field "0" takes 2 bytes.
  for (const auto &c : campos) dados += c + std::string(1, '\0');
  Bytes m(30 + dados.size(), 0);
  // Version 0x0205 in little-endian order, below the 0x0400 limit for a plain message.
  m[0] = 0x05;
  m[1] = 0x02;
  m[2] = 1;
  m[3] = codigo;
  memcpy(m.data() + 4, "00000042", 8);
  memcpy(m.data() + 12, "042", 3);
  memcpy(m.data() + 20, "12345678", 8);
  m[28] = static_cast<uint8_t>(dados.size());
  m[29] = static_cast<uint8_t>(dados.size() >> 8);
  memcpy(m.data() + 30, dados.data(), dados.size());
  return m;
}

TEST(ProtecaoPdv, CampoDeCapacidadePedeLeadLongo) {
  // The length is given because the marker is taken as 8 raw bytes and not as a terminated string.
  const std::string cap(reinterpret_cast<const char *>(PROT_MARCADOR_CAPACIDADE), 8);
  struct Caso {
    std::vector<std::string> campos;
    uint8_t codigo;
    // The marker needs 10 data bytes from its start: 8 for itself, one more character and the zero
    // make 10, while the bare marker and its zero make only 9. The 0x8000 bit then asks for the
    // long lead in the answer.
    uint32_t flags;
  } casos[] = {
      {{"0", "VERSAO:1.0", cap + "1"}, 1, 0x8082},
      {{cap + "1234"}, 1, 0x8082},
      {{"0", "VERSAO:1.0", cap + "1"}, 2, 0x82},      // not an opening of the terminal
      {{"0", "VERSAO:1.0", "x" + cap}, 1, 0x82},      // the field must begin with it
      {{"0123456789", cap}, 1, 0x82},                 // fewer than 10 data bytes left there
  };
  for (const Caso &c : casos) {
    Bytes m = AberturaComCampos(c.campos, c.codigo);
    size_t tam = m.size();
    Bytes buf = m;
    buf.resize(tam + 24);
    // The request itself goes in an ordinary envelope; the long lead is something the decoder
    // finds in its fields, not something the sender's flags carry.
    int32_t n = CodificaMsgPdv(buf.data(), static_cast<int32_t>(tam), 0x80);
    uint32_t f = 0;
    ASSERT_EQ(DecodificaMsgPdv(buf.data(), n, &f), static_cast<int32_t>(tam));
    EXPECT_EQ(f, c.flags) << c.campos.back();
    // The answer to a PDV with those flags: 24 bytes more than the plain answer.
    Bytes resp = m;
    resp.resize(tam + 24);
    EXPECT_EQ(CodificaMsgPdv(resp.data(), static_cast<int32_t>(tam), f),
              static_cast<int32_t>(tam) + (f & 0x8000u ? 24 : 13));
  }
}

}  // namespace
