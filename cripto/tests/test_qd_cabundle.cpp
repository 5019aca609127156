// The system CA bundle: loads by default, skips certificates that do not parse, refuses a file
// without any, and a held chain outlives a change of the setting.
#include <gtest/gtest.h>

#include <string>

#include "morvo_test_files.h"
#include "qd_cabundle.h"

namespace {

// The first certificate of the system bundle, as PEM text.
std::string primeiro_certificado() {
  std::string todos = morvo_test::ReadFile(QD_CA_BUNDLE_PADRAO);
  const std::string fim = "-----END CERTIFICATE-----\n";
  size_t a = todos.find("-----BEGIN CERTIFICATE-----");
  size_t b = todos.find(fim, a);
  if (a == std::string::npos || b == std::string::npos) return "";
  return todos.substr(a, b + fim.size() - a);
}

int certificados(QD_CA_BUNDLE *b) {
  int n = 0;
  for (mbedtls_x509_crt *c = QD_CriptoCaBundleCadeia(b); c && c->version; c = c->next) ++n;
  return n;
}

TEST(CaBundle, SettingDecidesWhatLoads) {
  // The default: the system bundle, many certificates.
  QD_CA_BUNDLE *padrao = nullptr;
  ASSERT_EQ(0, QD_CriptoCaBundleObtem(&padrao));
  EXPECT_GT(certificados(padrao), 1);

  morvo_test::ScratchRoot raiz(false);
  const std::string um = primeiro_certificado();
  ASSERT_FALSE(um.empty());
  const std::string quebrado =
      "-----BEGIN CERTIFICATE-----\nTUlJQm9yaWdpbmFs\n-----END CERTIFICATE-----\n";
  struct Caso {
    const char *arquivo;
    std::string conteudo;
    int esperado;
    int quantos;
  } casos[] = {
      {"um_e_quebrado.pem", quebrado + um, 0, 1},
      {"so_quebrado.pem", quebrado, -1, 0},
      {"vazio.pem", "", -1, 0},
      {"falta.pem", "", -1, 0},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.arquivo);
    const std::string caminho = raiz / c.arquivo;
    if (std::string(c.arquivo) != "falta.pem") {
      ASSERT_TRUE(morvo_test::WriteFile(caminho, c.conteudo));
    }
    int rc = QD_CriptoCaBundleDefine(caminho.c_str());
    QD_CA_BUNDLE *b = nullptr;
    int rcObtem = QD_CriptoCaBundleObtem(&b);
    if (c.esperado == 0) {
      EXPECT_EQ(0, rc);
      ASSERT_EQ(0, rcObtem);
      EXPECT_EQ(c.quantos, certificados(b));
    } else {
      EXPECT_LT(rc, 0);
      EXPECT_EQ(rc, rcObtem);
      EXPECT_EQ(nullptr, b);
    }
    QD_CriptoCaBundleLibera(b);
  }
  // The reference taken before the changes still holds the system chain.
  EXPECT_GT(certificados(padrao), 1);
  QD_CriptoCaBundleLibera(padrao);
  EXPECT_EQ(0, QD_CriptoCaBundleDefine(nullptr));
}

}  // namespace
