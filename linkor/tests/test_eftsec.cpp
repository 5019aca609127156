// EftSec: triple DES on known answers, the key file and its failures, protection and check.
// The tests write their own key file, wrapping a known working key as the key file's writer
// does.

#include <gtest/gtest.h>
#include <mbedtls/base64.h>
#include <mbedtls/des.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "eftsec.h"
#include "qd_md5.h"
#include "morvo_test_files.h"

namespace {

std::string Hex(const std::string &h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += (char)std::stoi(h.substr(i, 2), nullptr, 16);
  return s;
}

const uint8_t *U(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
uint8_t *U(std::string &s) { return reinterpret_cast<uint8_t *>(&s[0]); }

std::string Base64(const std::string &b) {
  unsigned char out[512];
  size_t n = 0;
  EXPECT_EQ(mbedtls_base64_encode(out, sizeof out, &n, U(b), b.size()), 0);
  return std::string(reinterpret_cast<char *>(out), n);
}

TEST(EftSec, TripleDesWithEqualHalvesGivesThePublishedDesAnswers) {
  const struct {
    const char *chave, *claro, *cifrado;
  } casos[] = {
      {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
      {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
  };
  for (const auto &c : casos) {
    const std::string chave = Hex(c.chave) + Hex(c.chave);
    std::string bloco = Hex(c.claro);
    CifraTripleDes(U(bloco), U(chave));
    EXPECT_EQ(bloco, Hex(c.cifrado)) << c.chave;
    DecifraTripleDes(U(bloco), U(chave));
    EXPECT_EQ(bloco, Hex(c.claro)) << c.chave;
  }
}

const std::string kChave = Hex("0123456789ABCDEFFEDCBA9876543210");
const std::string kFrase = "frase de teste";

// The check value of a working key: its first 3 enciphered zero bytes.
std::string CheckValue(const std::string &chave) {
  std::string zeros(8, '\0');
  CifraTripleDes(U(zeros), U(chave));
  return zeros.substr(0, 3);
}

// Wraps the key as the key file's writer does: each half enciphered under MD5 of the phrase,
// moved by the check bytes.
std::string Embrulha(const std::string &chave, const std::string &frase) {
  const std::string c = CheckValue(chave);
  uint8_t d[16];
  QD_MD5_CONTEXT md5;
  QD_Md5Init(&md5);
  QD_Md5Update(&md5, frase.data(), frase.size());
  QD_Md5Final(d, &md5);
  std::string w = chave;
  for (int i = 0; i < 3; ++i) d[4 * i] = (uint8_t)(d[4 * i] + (uint8_t)c[i]);
  CifraTripleDes(U(w), d);
  for (int i = 0; i < 3; ++i) d[4 * i + 2] = (uint8_t)(d[4 * i + 2] - (uint8_t)c[i]);
  CifraTripleDes(U(w) + 8, d);
  return w;
}

std::string HexDe(const std::string &b, bool maiusculas) {
  std::string s;
  char t[3];
  for (unsigned char c : b) {
    std::snprintf(t, sizeof t, maiusculas ? "%02X" : "%02x", c);
    s += t;
  }
  return s;
}

struct Arquivo {
  std::string kin = "7";
  std::string chave = Base64(Embrulha(kChave, kFrase));
  std::string check = HexDe(CheckValue(kChave), true);
  std::string frase = Base64(kFrase);
};

class EftSecArquivo : public ::testing::Test {
 protected:
  morvo_test::ScratchRoot dir_;
  std::string Escreve(const Arquivo &a) {
    const std::string caminho = dir_.path() + "/conf_5.ini";
    std::string texto = "[EFTSec]\r\nKinEftSec=" + a.kin + "\r\nChaveEftSec=" + a.chave +
                        "\r\nChkValueEftSec=" + a.check + "\r\nFraseEftSec=" + a.frase + "\r\n";
    morvo_test::WriteFile(caminho, texto);
    return caminho;
  }
  std::string Carrega(const Arquivo &a, int32_t *rc) {
    char texto[256] = "";
    *rc = CarregaEftSec(Escreve(a).c_str(), "REDE5", texto, sizeof texto);
    return texto;
  }
};

TEST_F(EftSecArquivo, BadKeyFilesAreNamedAndRefused) {
  char texto[256];
  EXPECT_EQ(CarregaEftSec((dir_.path() + "/nada.ini").c_str(), "REDE5", texto, sizeof texto), -1);
  EXPECT_STREQ(texto, "Configuracao EftSec para REDE5 ausente");
  struct Caso {
    void (*muda)(Arquivo *);
    const char *texto;
  } casos[] = {
      {[](Arquivo *a) { a->kin = "0"; }, "Configuracao EftSec para REDE5 ausente ou invalida"},
      {[](Arquivo *a) { a->kin = "x"; }, "Configuracao EftSec para REDE5 ausente ou invalida"},
      {[](Arquivo *a) { a->chave = "###"; },
       "Configuracao EftSec (ChaveEftSec) para REDE5 ausente ou invalida"},
      {[](Arquivo *a) { a->chave = Base64(std::string(15, 'k')); },
       "Configuracao EftSec (ChaveEftSec) para REDE5 ausente ou invalida"},
      {[](Arquivo *a) { a->check = "ABCD"; },
       "Configuracao EftSec (ChkValueEftSec) para REDE5 ausente ou invalida"},
      {[](Arquivo *a) { a->check = "ABCDEG"; },
       "Configuracao EftSec (ChkValueEftSec) para REDE5 invalida"},
      {[](Arquivo *a) { a->frase = ""; },
       "Configuracao EftSec (FraseEftSec) para REDE5 ausente ou invalido"},
      {[](Arquivo *a) { a->frase = Base64(std::string(129, 'f')); },
       "Configuracao EftSec (FraseEftSec) para REDE5 ausente ou invalido"},
      {[](Arquivo *a) { a->frase = Base64("outra frase"); },
       "Configuracao EFTSec para REDE5 invalida, CheckValue nao coincidiu"},
  };
  for (const Caso &c : casos) {
    Arquivo a;
    c.muda(&a);
    int32_t rc = 0;
    EXPECT_EQ(Carrega(a, &rc), c.texto);
    EXPECT_EQ(rc, -1);
  }
  // Not loaded: messages pass as they are.
  std::string m = Hex("6000030001") + "corpo";
  EXPECT_EQ(ProtegeMsgEftSec(U(m), (int32_t)m.size(), (uint32_t)m.size() + 14), (int32_t)m.size());
}

TEST_F(EftSecArquivo, CheckValueInEitherCaseLoads) {
  for (bool maiusculas : {false, true}) {
    Arquivo a;
    a.check = HexDe(CheckValue(kChave), maiusculas);
    int32_t rc = -1;
    EXPECT_EQ(Carrega(a, &rc), "");
    EXPECT_EQ(rc, 0) << a.check;
  }
}

class EftSecAtivo : public EftSecArquivo {
 protected:
  void SetUp() override {
    int32_t rc = -1;
    Carrega(Arquivo(), &rc);
    ASSERT_EQ(rc, 0);
  }
};

TEST_F(EftSecAtivo, ProtectedMessageCarriesHeaderAndEncipheredBody) {
  const std::string tpdu = Hex("6000030001");
  std::string corpo;
  for (int i = 0; i < 16; ++i) corpo += (char)(0x30 + i);
  std::string m = tpdu + corpo + std::string(14, '\0');
  ASSERT_EQ(ProtegeMsgEftSec(U(m), 21, (uint32_t)m.size()), 28);
  uint8_t soma = 0;
  for (unsigned char c : corpo) soma = (uint8_t)(soma + c);
  EXPECT_EQ(m.substr(0, 12), Hex("7000030001" "0007" "0000" "0010") + std::string(1, (char)soma));
  std::string claro(16, '\0');
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  mbedtls_des3_set2key_dec(&ctx, U(kChave));
  unsigned char iv[8] = {0};
  mbedtls_des3_crypt_cbc(&ctx, MBEDTLS_DES_DECRYPT, 16, iv, U(m) + 12, U(claro));
  mbedtls_des3_free(&ctx);
  EXPECT_EQ(claro, corpo);

  // 17 bytes of body get 7 of padding; without room for them nothing changes.
  std::string longa = Hex("6800030001") + std::string(17, 'x') + std::string(14, '\0');
  const std::string antes = longa;
  EXPECT_EQ(ProtegeMsgEftSec(U(longa), 22, 35), -1);
  EXPECT_EQ(longa, antes);
  EXPECT_EQ(ProtegeMsgEftSec(U(longa), 22, 36), 36);
  EXPECT_EQ((uint8_t)longa[0], 0x78);

  std::string outra = Hex("6100030001") + corpo + std::string(14, '\0');
  const std::string outraAntes = outra;
  EXPECT_EQ(ProtegeMsgEftSec(U(outra), 21, (uint32_t)outra.size()), 21);
  EXPECT_EQ(outra, outraAntes);
}

TEST_F(EftSecAtivo, ReceivedMessagesAreCheckedByTheirChecksum) {
  const std::string corpo = "abcdefgh";
  const std::string cab = Hex("7000030001" "0007" "0000" "0008");
  // The right checksum, no checksum, a wrong one, and a body length beyond the message.
  std::string certa = cab + std::string(1, (char)0x24) + corpo;  // 'a'..'h' sum to 0x324
  EXPECT_EQ(VerificaMsgEftSec(U(certa), 20), 13);
  EXPECT_EQ(certa.substr(0, 13), Hex("6000030001") + corpo);
  std::string zero = cab + std::string(1, '\0') + corpo;
  EXPECT_EQ(VerificaMsgEftSec(U(zero), 20), 13);
  std::string errada = cab + std::string(1, (char)0x25) + corpo;
  EXPECT_EQ(VerificaMsgEftSec(U(errada), 20), -1);
  std::string longa = Hex("7000030001" "0007" "0000" "0009") + std::string(1, '\0') + corpo;
  EXPECT_EQ(VerificaMsgEftSec(U(longa), 20), -1);
  std::string aberta = Hex("6000030001") + corpo;
  EXPECT_EQ(VerificaMsgEftSec(U(aberta), 13), 13);
}

}  // namespace
