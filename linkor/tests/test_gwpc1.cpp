// GWPC1: key agreement against RFC 7748's X25519 values, the key and nonces, and the frames a
// receiver refuses once its peer must encipher.
#include "gwpc1.h"

#include <gtest/gtest.h>
#include <mbedtls/gcm.h>
#include <mbedtls/md.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Two digits make one byte, in the order written: "8520" gives 85 20. The loop needs a whole pair,
// so an odd last digit would be dropped without an error, and std::stoi throws when a pair doesn't
// begin with a hex digit.
Bytes Hex(const std::string &h) {
  Bytes r;
  for (size_t i = 0; i + 1 < h.size(); i += 2) r.push_back((uint8_t)std::stoi(h.substr(i, 2), nullptr, 16));
  return r;
}
// Takes its argument by value, so reversing leaves the shared constants as they are. The plug-in's
// key items carry the most significant byte first, the reverse of the RFC's strings, hence its use
// in each comparison with them.
Bytes Invertido(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// RFC 7748, section 6.1 (little-endian byte strings).
const Bytes kPrivadaA = Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const Bytes kPublicaA = Hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const Bytes kPrivadaB = Hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const Bytes kPublicaB = Hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
const Bytes kSegredo = Hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

// Copies the item out, so the result stays valid after the buffer is freed. A missing item and an
// empty one both come back as an empty vector; a caller that must tell them apart has to call
// GWP_MetaGet itself.
Bytes Valor(const GWP_Buffer *meta, const char *tag) {
  const uint8_t *v = nullptr;
  uint32_t n = 0;
  if (GWP_MetaGet(meta, tag, GWP_LEN_NUL, &v, &n) != 0) return {};
  return Bytes(v, v + n);
}

// One side: a handle with the plug-in and a fixed private value.
struct Lado {
  GWP_Handle h;
  GWP_CipherPlugin *p = nullptr;
  GWP_Buffer saida;
  // Only the pointer of privada is passed on, without a length, so it has to hold a whole key, as
  // the 32-byte constants do. The key is set after the registration because it goes into the
  // handle's registered plug-in.
  explicit Lado(const Bytes &privada) {
    GWP_Init(&h);
    GWP_BufferInit(&saida);
    EXPECT_EQ(RegistraGwpC1(&h, 1), 0);
    EXPECT_EQ(RegistraGwpC1(&h, 1), 0);  // a second registration keeps the first
    p = GWP_PluginFind(&h, GWPC1_NOME);
    EXPECT_EQ(GwpC1DefineChavePrivada(&h, privada.data()), 0);
  }
  ~Lado() {
    GWP_MetaFree(&saida);
    GWP_Cleanup(&h);
  }
  // The engine marks the plug-in chosen when it answers or takes an answer.
  QD_STATUS Responde(const GWP_Buffer *recebido) {
    h.plugin = p;
    // Cleared first, so that afterwards saida holds this answer alone and an empty saida means
    // that the side had nothing to send.
    GWP_MetaClear(&saida);
    return p->answer(p, &h, recebido, &saida);
  }
  // The offering side alone runs init; in these tests the answering side goes straight to
  // Responde.
  QD_STATUS Oferece() {
    GWP_MetaClear(&saida);
    EXPECT_EQ(p->init(p, &h), 0);
    return p->offer(p, &saida);
  }
  // The 64-bit counter is handed over as two 32-bit words, the low one first. The caller owns the
  // returned buffer and must free it.
  GWP_Buffer Cifra(const std::string &corpo, uint64_t contador) {
    GWP_Buffer b;
    GWP_BufferInit(&b);
    EXPECT_EQ(p->encrypt(p, &b, reinterpret_cast<const uint8_t *>(corpo.data()),
                         (uint32_t)corpo.size(), (uint32_t)contador, (uint32_t)(contador >> 32)),
              0);
    return b;
  }
  // contador is the number the receiving engine gives the frame, not the counter the frame carries
  // in its IV, so a test can pass different values for the two. texto may be null when only the
  // status matters.
  QD_STATUS Decifra(const GWP_Buffer *quadro, uint64_t contador, std::string *texto) {
    GWP_Buffer b;
    GWP_BufferInit(&b);
    QD_STATUS st = p->decrypt(p, &b, GWP_BufferData(quadro), GWP_BufferDataLen(quadro),
                              (uint32_t)contador, (uint32_t)(contador >> 32));
    if (texto) texto->assign(reinterpret_cast<const char *>(GWP_BufferData(&b)), GWP_BufferDataLen(&b));
    GWP_BufferFree(&b);
    return st;
  }
};

// A offers, B answers, A takes the answer.
void Combina(Lado &a, Lado &b) {
  // An ASSERT in a helper leaves only the helper, so after a failure here the calling test still
  // runs on. B reports the exchange as incomplete although it has A's key, because its own key has
  // yet to reach A.
  ASSERT_EQ(a.Oferece(), 0);
  ASSERT_EQ(b.Responde(&a.saida), GWPC1_EINCOMPLETO);
  ASSERT_EQ(a.Responde(&b.saida), 0);
  EXPECT_EQ(GWP_BufferDataLen(&a.saida), 0u);  // nothing more to say
}

// Each value goes in with its std::string size. A literal given here ends at its first NUL, so a
// value with zero bytes needs a string built with an explicit length. The caller frees the buffer.
GWP_Buffer Itens(std::initializer_list<std::pair<const char *, std::string>> itens) {
  GWP_Buffer b;
  GWP_BufferInit(&b);
  for (const auto &i : itens) GWP_MetaAdd(&b, i.first, GWP_LEN_NUL, i.second.data(), (uint32_t)i.second.size());
  return b;
}

TEST(GwpC1, RfcKeysGiveTheRfcSecretAndTheDerivedKey) {
  Lado a(kPrivadaA), b(kPrivadaB);
  ASSERT_EQ(a.Oferece(), 0);
  EXPECT_EQ(Valor(&a.saida, GWPC1_ITEM_CHAVE), Invertido(kPublicaA));
  ASSERT_EQ(b.Responde(&a.saida), GWPC1_EINCOMPLETO);
  EXPECT_EQ(Valor(&b.saida, GWPC1_ITEM_CHAVE), Invertido(kPublicaB));
  ASSERT_EQ(a.Responde(&b.saida), 0);
  EXPECT_EQ(a.p->flags, GWP_PLUGIN_DECRYPT | GWP_PLUGIN_ENCRYPT);
  EXPECT_EQ(b.p->flags, GWP_PLUGIN_DECRYPT | GWP_PLUGIN_ENCRYPT);

  // The key is HMAC-SHA-256 of the big-endian secret over the constant, cut to 16 bytes.
  const Bytes segredo = Invertido(kSegredo);
  const uint8_t constante[8] = {0xa7, 0x4b, 0x96, 0xf0, 0x5d, 0x13, 0xc8, 0xe2};
  uint8_t digest[32];
  ASSERT_EQ(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), segredo.data(), 32,
                            constante, 8, digest),
            0);
  // A's public value is the greater one (0x6a... over 0x4f...): it sends with 0x80, B with 0.
  struct Caso {
    Lado *emissor;
    uint8_t direcao;
    uint64_t contador;
    // The IV is the counter in big-endian order without its leading zero bytes: 0x1234 gives 12
    // 34, and 0 gives no bytes at all.
    Bytes iv;
  } casos[] = {{&a, 0x80, 1, {0x01}}, {&b, 0x00, 0x1234, {0x12, 0x34}}, {&a, 0x80, 0, {}}};
  for (const Caso &k : casos) {
    const std::string corpo = "9[1(m)hello]";
    GWP_Buffer q = k.emissor->Cifra(corpo, k.contador);
    EXPECT_EQ(Valor(&q, "IV"), k.iv);
    const Bytes cf = Valor(&q, "CF"), mac = Valor(&q, "MAC");
    ASSERT_EQ(cf.size(), corpo.size());
    ASSERT_EQ(mac.size(), 16u);
    // The nonce is rebuilt from the direction byte, three zeros and the counter in eight
    // big-endian bytes. For B's 0x1234 the shift is 8 at i = 6, giving 0x12, and 0 at i = 7,
    // giving 0x34. The direction byte keeps the two sides, which share one key, from using the
    // same nonce for equal counters.
    uint8_t nonce[12] = {k.direcao, 0, 0, 0};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = (uint8_t)(k.contador >> (56 - 8 * i));
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    ASSERT_EQ(mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, digest, 128), 0);
    std::string claro(cf.size(), '\0');
    // Deciphered with mbedtls directly and not with the other side's plug-in, so an error made
    // alike in both of the plug-in's directions would still show.
    EXPECT_EQ(mbedtls_gcm_auth_decrypt(&gcm, cf.size(), nonce, 12, nullptr, 0, mac.data(), 16,
                                       cf.data(), reinterpret_cast<uint8_t *>(&claro[0])),
              0);
    mbedtls_gcm_free(&gcm);
    EXPECT_EQ(claro, corpo);
    GWP_BufferFree(&q);
  }
}

// The greater public value decides which side sends with 0x80. With the same private value on both
// sides neither is greater, so the answer fails and no cipher flag is set.
TEST(GwpC1, EqualPublicValuesFail) {
  Lado a(kPrivadaA), b(kPrivadaA);
  ASSERT_EQ(a.Oferece(), 0);
  EXPECT_EQ(b.Responde(&a.saida), GWPC1_EBIBLIOTECA);
  EXPECT_EQ(b.p->flags, 0);
}

TEST(GwpC1, KeyOfWrongLengthLeavesTheExchangeOpen) {
  Lado a(kPrivadaA), b(kPrivadaB);
  // One byte short of a key. B treats it like a missing key: it sends its own and waits, with no
  // flags set.
  GWP_Buffer curta = Itens({{GWPC1_ITEM_CHAVE, std::string(31, '\x01')}});
  EXPECT_EQ(b.Responde(&curta), GWPC1_EINCOMPLETO);
  EXPECT_EQ(Valor(&b.saida, GWPC1_ITEM_CHAVE), Invertido(kPublicaB));
  EXPECT_EQ(b.p->flags, 0);
  // Its key sent, B offers it again while the peer's is still missing.
  GWP_Buffer vazia = Itens({});
  EXPECT_EQ(b.Responde(&vazia), GWPC1_EINCOMPLETO);
  EXPECT_EQ(Valor(&b.saida, GWPC1_ITEM_CHAVE), Invertido(kPublicaB));
  GWP_MetaFree(&curta);
  GWP_MetaFree(&vazia);
}

TEST(GwpC1, OffererRefusesPlainReplayedAndForgedFramesAtOnce) {
  Lado a(kPrivadaA), b(kPrivadaB);
  Combina(a, b);
  // A has B's key and knows that B has A's, so from here on it takes no plain content. A handshake
  // item alone still gets the milder GWPC1_ESEMCF.
  EXPECT_EQ(GwpC1ExigeCifra(&a.h), 1);
  GWP_Buffer plano = Itens({{"m", "oi"}});
  GWP_Buffer soMeta = Itens({{"u", "3[1(k)v]"}});
  GWP_Buffer handshake = Itens({{"handshake", "0"}});
  EXPECT_EQ(a.Decifra(&plano, 1, nullptr), GWPC1_EMAC);
  EXPECT_EQ(a.Decifra(&soMeta, 1, nullptr), GWPC1_EMAC);
  EXPECT_EQ(a.Decifra(&handshake, 1, nullptr), GWPC1_ESEMCF);

  GWP_Buffer q1 = b.Cifra("9[1(m)hello]", 1);
  GWP_Buffer q2 = b.Cifra("9[1(m)again]", 2);
  std::string texto;
  EXPECT_EQ(a.Decifra(&q1, 1, &texto), 0);
  EXPECT_EQ(texto, "9[1(m)hello]");
  // The receiver's number moves on to 2, but the frame's own IV still says 1, and that is what
  // counts as a replay.
  EXPECT_EQ(a.Decifra(&q1, 2, nullptr), GWPC1_EMAC);  // the same counter again
  GWP_Buffer forjado = b.Cifra("9[1(m)hello]", 3);
  const uint8_t *v = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(GWP_MetaGet(&forjado, "MAC", GWP_LEN_NUL, &v, &n), 0);
  // Flips one bit of the MAC inside forjado's own storage, since v points into that buffer; the
  // ciphertext and the IV stay valid.
  const_cast<uint8_t *>(v)[0] ^= 1;
  EXPECT_EQ(a.Decifra(&forjado, 3, nullptr), GWPC1_EMAC);
  GWP_Buffer semMac = Itens({{"CF", "xx"}, {"IV", "\x04"}});
  EXPECT_EQ(a.Decifra(&semMac, 4, nullptr), GWPC1_EMAC);
  // Counter 2 is still accepted after the forged 3 and the incomplete 4: a refused frame must not
  // move the receiver's counter, or one forgery would shut out the genuine frames behind it.
  EXPECT_EQ(a.Decifra(&q2, 2, &texto), 0);
  EXPECT_EQ(texto, "9[1(m)again]");
  for (GWP_Buffer *b2 : {&plano, &soMeta, &handshake, &q1, &q2, &forjado, &semMac}) GWP_BufferFree(b2);
}

TEST(GwpC1, AnswererTakesPlainFramesUntilTheFirstEnciphered) {
  Lado a(kPrivadaA), b(kPrivadaB);
  Combina(a, b);
  // B answered last and can't know yet whether A got its key, so plain frames are reported as not
  // enciphered instead of being refused.
  EXPECT_EQ(GwpC1ExigeCifra(&b.h), 0);
  GWP_Buffer plano = Itens({{"m", "oi"}});
  EXPECT_EQ(b.Decifra(&plano, 1, nullptr), GWPC1_ESEMCF);
  GWP_Buffer q = a.Cifra("9[1(m)hello]", 1);
  EXPECT_EQ(b.Decifra(&q, 2, nullptr), 0);
  EXPECT_EQ(GwpC1ExigeCifra(&b.h), 1);
  // The very frame that gave GWPC1_ESEMCF above is now refused, because A's enciphered frame in
  // between proved that A has the key.
  EXPECT_EQ(b.Decifra(&plano, 3, nullptr), GWPC1_EMAC);
  GWP_BufferFree(&plano);
  GWP_BufferFree(&q);
}

}  // namespace
