// The test CA's certificates carry the names asked for and verify for them.

#include <gtest/gtest.h>
#include <mbedtls/x509_crt.h>
#include <string.h>

#include <vector>

#include "testcert.h"

namespace {

// Initialising before parsing lets the destructor run even when parse fails.
struct Cadeia {
  mbedtls_x509_crt crt;
  Cadeia() { mbedtls_x509_crt_init(&crt); }
  ~Cadeia() { mbedtls_x509_crt_free(&crt); }
  int parse(const char *pem) {
    // The terminator is counted, as mbed TLS needs it to take the text as PEM.
    return mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char *>(pem),
                                  strlen(pem) + 1);
  }
};

TEST(TestCert, LocalhostCertificateCarriesBothNamesAndVerifies) {
  // The CA and the certificate it signs use the same key type in each round.
  for (int tipo : {TC_CHAVE_EC, TC_CHAVE_RSA}) {
    SCOPED_TRACE(tipo);
    TC_PAR ac, folha;
    ASSERT_EQ(0, TC_CriaAc("Morvo Test CA", tipo, &ac));
    const char *dns[] = {"localhost"};
    const uint32_t ip[] = {0x7F000001};
    TC_PEDIDO pedido = {"localhost", dns, 1, ip, 1, -1, 30, tipo};
    ASSERT_EQ(0, TC_CriaCertificado(&ac, &pedido, &folha));

    Cadeia c, a;
    ASSERT_EQ(0, c.parse(folha.certificado));
    ASSERT_EQ(0, a.parse(ac.certificado));
    std::vector<std::vector<unsigned char>> nomes;
    // The first node is part of the certificate itself, so an absent list shows as a null buf.p
    // and not as a null pointer.
    for (const mbedtls_x509_sequence *s = &c.crt.subject_alt_names; s && s->buf.p; s = s->next) {
      // The tag goes in front of the content, so an entry of the wrong kind fails the comparison
      // even if its bytes match.
      std::vector<unsigned char> entrada{static_cast<unsigned char>(s->buf.tag)};
      entrada.insert(entrada.end(), s->buf.p, s->buf.p + s->buf.len);
      nomes.push_back(entrada);
    }
    std::vector<unsigned char> dnsEsperado{0x82, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't'};
    std::vector<unsigned char> ipEsperado{0x87, 0x7F, 0x00, 0x00, 0x01};
    EXPECT_EQ((std::vector<std::vector<unsigned char>>{dnsEsperado, ipEsperado}), nomes);

    uint32_t flags = 0;
    // The CA is given as the trusted root, so this checks signature, validity and name together.
    EXPECT_EQ(0, mbedtls_x509_crt_verify(&c.crt, &a.crt, nullptr, "localhost", &flags, nullptr,
                                         nullptr));
    // The same chain with a name it doesn't carry must fail, and the flag shows that the name is a
    // reason.
    EXPECT_NE(0, mbedtls_x509_crt_verify(&c.crt, &a.crt, nullptr, "outro.example", &flags,
                                         nullptr, nullptr));
    EXPECT_TRUE(flags & MBEDTLS_X509_BADCERT_CN_MISMATCH);
  }
}

}  // namespace
