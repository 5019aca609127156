// Tests of the merchant configuration record reader and the contingency URL lists.
#include "confempresa.h"

#include <gtest/gtest.h>

#include <string>

#include "basico_test_util.h"
#include "qd_mem.h"

using namespace basico_test;

namespace {

class ConfTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDir(root_ / "config"); }
  // A record of `tam` bytes whose first little-endian word is `versao`.
  static std::string Registro(size_t tam, uint16_t versao) {
    std::string r(tam, '\0');
    // Filler that changes from byte to byte, so a shifted or cut copy does not compare equal. The
    // version then takes the first two bytes, low byte first: 272 is stored as 0x10, 0x01.
    for (size_t i = 2; i < tam; ++i) r[i] = static_cast<char>(i * 7);
    if (tam >= 2) {
      r[0] = static_cast<char>(versao & 0xFF);
      r[1] = static_cast<char>(versao >> 8);
    }
    return r;
  }
  ScratchRoot root_;
};

TEST_F(ConfTest, RecordSizeAndVersion) {
  struct Caso {
    size_t tam;
    uint16_t versao;
    QD_STATUS rc;
  };
  // Both limits from each side: 687 bytes is too short even with a good version, and version 271
  // is too old even at full size, while 272 passes. A longer file is accepted, but only its first
  // TAM_REG_CONF_EMPRESA bytes are handed over.
  const Caso casos[] = {{687, 300, QD_EBADMSG}, {688, 271, QD_EBADMSG}, {688, 272, 0},
                        {700, 1000, 0},          {0, 0, QD_EBADMSG}};
  for (const Caso &c : casos) {
    std::string r = Registro(c.tam, c.versao);
    ASSERT_TRUE(WriteBytes(root_ / "config/12345678.cnf", r));
    std::string lido(TAM_REG_CONF_EMPRESA, '\x55');
    EXPECT_EQ(LeConfEmpresa(&lido[0], "12345678"), c.rc) << c.tam << "/" << c.versao;
    if (c.rc == 0) {
      EXPECT_EQ(lido, r.substr(0, TAM_REG_CONF_EMPRESA));
    }
  }
  EXPECT_EQ(LeConfEmpresa(std::string(688, '\0').data(), "87654321"), QD_ENOENT);
}

TEST_F(ConfTest, CodeNamesALowerCaseFileAndIsChecked) {
  std::string r = Registro(688, 272);
  ASSERT_TRUE(WriteBytes(root_ / "config/abcdefgh.cnf", r));
  std::string lido(688, '\0');
  EXPECT_EQ(LeConfEmpresa(&lido[0], "ABCDEFGHIJ"), 0);  // the first 8 characters, lower-cased
  EXPECT_EQ(lido, r);

  // A code that would leave the directory is refused before any file is touched.
  ASSERT_TRUE(WriteBytes(root_ / "x.cnf", r));
  for (const char *codigo : {"../../x", "..", "a/b", "", "        ", "ab*"}) {
    // The filler must survive: a refused code leaves the caller's buffer unchanged.
    std::string buffer(688, '\x55');
    EXPECT_EQ(LeConfEmpresa(&buffer[0], codigo), QD_EINVAL) << codigo;
    EXPECT_EQ(buffer, std::string(688, '\x55'));
  }
}

// The base section holds the total, the attempts and the service; each list entry has its own
// section with a four-digit suffix from 0001, and every URL ends in '|'.
const char kInstalacao[] =
    "[Contingencia_pagto]\r\nTotal=2\r\nNum_Tentativas=3\r\nServico=svc/pagto\r\n"
    "[Contingencia_pagto_0001]\r\nNome=primeira\r\nNum_URLs=2\r\nURLs=a|b|\r\n"
    "[Contingencia_pagto_0002]\r\nNome=segunda\r\nNum_URLs=1\r\nURLs=c|\r\n"
    "[Contingencia_vazio]\r\nTotal=0\r\n";

TEST_F(ConfTest, ContingencyListFromTheInstallationFile) {
  ASSERT_TRUE(WriteBytes(root_ / "config/urls.ini", kInstalacao));
  ListaUrlsContingencia *lista = nullptr;
  ASSERT_EQ(MontaListaUrlsContingencia("urls.ini", "00000001", "pagto", "x", &lista), 0);
  ASSERT_NE(lista, nullptr);
  // The caller's own URL comes first, then the entries in section order, which gives 1 + 2 + 1 = 4
  // URLs. With a null URL the list starts at "a" and counts 3.
  EXPECT_STREQ(lista->urls, "x|a|b|c|");
  EXPECT_EQ(lista->numUrls, 1 + 2 + 1);
  EXPECT_EQ(lista->tentativas, 3);
  EXPECT_STREQ(lista->servico, "svc/pagto");
  // The list belongs to the caller, who releases it with QD_MemFree after each successful call.
  QD_MemFree(lista);

  ASSERT_EQ(MontaListaUrlsContingencia("urls.ini", "00000001", "pagto", nullptr, &lista), 0);
  EXPECT_STREQ(lista->urls, "a|b|c|");
  EXPECT_EQ(lista->numUrls, 3);
  QD_MemFree(lista);

  // A pointer that is neither null nor valid proves that a failed call resets it. A total of zero
  // yields no list even though the caller gave a URL of its own.
  lista = reinterpret_cast<ListaUrlsContingencia *>(1);
  EXPECT_EQ(MontaListaUrlsContingencia("urls.ini", "00000001", "vazio", "x", &lista), QD_ENODATA);
  EXPECT_EQ(lista, nullptr);
  EXPECT_EQ(MontaListaUrlsContingencia("urls.ini", "00000001", "outro", "x", &lista), QD_ENODATA);
  EXPECT_EQ(MontaListaUrlsContingencia("falta.ini", "00000001", "pagto", "x", &lista), QD_ENOENT);
  EXPECT_EQ(MontaListaUrlsContingencia("urls.ini", "../x", "pagto", "x", &lista), QD_EINVAL);
  EXPECT_EQ(lista, nullptr);
}

TEST_F(ConfTest, MerchantFileWinsEvenWhenItsSectionDiffers) {
  ASSERT_TRUE(WriteBytes(root_ / "config/urls.ini", kInstalacao));
  MakeDir(root_ / "config/00000007");
  ASSERT_TRUE(WriteBytes(root_ / "config/00000007/urls.ini",
                         "[Contingencia_outro]\r\nTotal=1\r\n[Contingencia_outro_0001]\r\n"
                         "Num_URLs=1\r\nURLs=m|\r\n"));
  ListaUrlsContingencia *lista = nullptr;
  // The installation's file does have this section, but the merchant's file replaces it as a
  // whole: there is no falling back section by section.
  EXPECT_EQ(MontaListaUrlsContingencia("urls.ini", "00000007", "pagto", "x", &lista), QD_ENODATA);
  EXPECT_EQ(lista, nullptr);
  ASSERT_EQ(MontaListaUrlsContingencia("urls.ini", "00000007", "outro", nullptr, &lista), 0);
  EXPECT_STREQ(lista->urls, "m|");
  EXPECT_EQ(lista->numUrls, 1);
  // Attempts and service are absent from the merchant's section and come back as 0 and an empty
  // text, not from the installation's file.
  EXPECT_EQ(lista->tentativas, 0);
  EXPECT_STREQ(lista->servico, "");
  QD_MemFree(lista);

  // Without a merchant the installation's file is the one read.
  ASSERT_EQ(MontaListaUrlsContingencia("urls.ini", nullptr, "pagto", "x", &lista), 0);
  EXPECT_STREQ(lista->urls, "x|a|b|c|");
  QD_MemFree(lista);
  // This section exists only in the file of merchant 00000007, so finding no data shows that no
  // merchant's file was consulted.
  EXPECT_EQ(MontaListaUrlsContingencia("urls.ini", nullptr, "outro", "x", &lista), QD_ENODATA);
}

}  // namespace
