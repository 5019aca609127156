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
#include "eftsec_teste.h"
#include "qd_md5.h"
#include "morvo_test_files.h"

namespace {

using namespace eftsec_teste;

// Triple DES enciphers, deciphers and enciphers again. With both halves of the key equal the first
// two steps cancel out, which leaves single DES, so its known answers serve here.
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

// The defaults make a file that loads: the working key wrapped under the phrase, both in Base64,
// and the key's check value in hex. A test changes one field and so knows which one caused the
// refusal.
struct Arquivo {
  std::string kin = "7";
  std::string chave = Base64(Embrulha(kChave, kFrase));
  std::string check = HexDe(CheckValue(kChave), true);
  std::string frase = Base64(kFrase);
};

class EftSecArquivo : public ::testing::Test {
 protected:
  morvo_test::ScratchRoot dir_;
  // The same path is written over at each call, so a test can load one variant after another.
  std::string Escreve(const Arquivo &a) {
    const std::string caminho = dir_.path() + "/conf_5.ini";
    std::string texto = "[EFTSec]\r\nKinEftSec=" + a.kin + "\r\nChaveEftSec=" + a.chave +
                        "\r\nChkValueEftSec=" + a.check + "\r\nFraseEftSec=" + a.frase + "\r\n";
    morvo_test::WriteFile(caminho, texto);
    return caminho;
  }
  // Returns the operator's text, which is empty when the load succeeds, and puts the return code
  // in rc.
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
  // Each case spoils one field. ABCD is too short, while ABCDEG has the right length but a G that
  // is not hex, and the texts differ. A well-formed but different phrase is caught only at the
  // end, when the unwrapped key does not give the check value.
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
    // Starting at -1 makes sure that the 0 comes from the load.
    int32_t rc = -1;
    EXPECT_EQ(Carrega(a, &rc), "");
    EXPECT_EQ(rc, 0) << a.check;
  }
}

// Loads the good file before each test. The protect and check calls take no key argument, so they
// work with whatever the last load left in place.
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
  // The message grows from 21 to 28 bytes: 5 of TPDU, 2 of key number (7), 2 zero, 2 of body
  // length (0x0010), 1 of checksum and 16 of enciphered body. The 14 spare bytes cover the worst
  // case, 7 of header and 7 of padding.
  ASSERT_EQ(ProtegeMsgEftSec(U(m), 21, (uint32_t)m.size()), 28);
  // The checksum is the low byte of the sum of the clear body. Here 0x30 to 0x3F add up to 0x378,
  // so the byte is 0x78.
  uint8_t soma = 0;
  for (unsigned char c : corpo) soma = (uint8_t)(soma + c);
  EXPECT_EQ(m.substr(0, 12), Hex("7000030001" "0007" "0000" "0010") + std::string(1, (char)soma));
  // The body is deciphered with mbedtls directly, in CBC mode from a zero vector, so that an error
  // shared by the product's own two directions would still show.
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
  // The padded body takes 24 bytes after 12 of header, so 36 are needed: room for 35 is refused
  // and 36 is just enough.
  EXPECT_EQ(ProtegeMsgEftSec(U(longa), 22, 35), -1);
  EXPECT_EQ(longa, antes);
  EXPECT_EQ(ProtegeMsgEftSec(U(longa), 22, 36), 36);
  EXPECT_EQ((uint8_t)longa[0], 0x78);

  // A message that begins with 0x61, unlike 0x60 and 0x68, is not protected: it keeps its length
  // and its bytes.
  std::string outra = Hex("6100030001") + corpo + std::string(14, '\0');
  const std::string outraAntes = outra;
  EXPECT_EQ(ProtegeMsgEftSec(U(outra), 21, (uint32_t)outra.size()), 21);
  EXPECT_EQ(outra, outraAntes);
}

TEST_F(EftSecAtivo, ReceivedMessagesAreCheckedByTheirChecksum) {
  const std::string corpo = "abcdefgh";
  // These 11 bytes are the header up to the body length; each message below adds its checksum byte
  // and the body. The bodies are clear because the check does not decipher: it removes the 7 added
  // bytes, 20 becoming 13, and turns 0x70 back into 0x60.
  const std::string cab = Hex("7000030001" "0007" "0000" "0008");
  // The right checksum, no checksum, a wrong one, and a body length beyond the message.
  std::string certa = cab + std::string(1, (char)0x24) + corpo;  // 'a'..'h' sum to 0x324
  EXPECT_EQ(VerificaMsgEftSec(U(certa), 20), 13);
  EXPECT_EQ(certa.substr(0, 13), Hex("6000030001") + corpo);
  std::string zero = cab + std::string(1, '\0') + corpo;
  EXPECT_EQ(VerificaMsgEftSec(U(zero), 20), 13);
  std::string errada = cab + std::string(1, (char)0x25) + corpo;
  EXPECT_EQ(VerificaMsgEftSec(U(errada), 20), -1);
  // The header announces 9 bytes of body where 8 follow. The checksum is zero, as in the accepted
  // message above, so only the length can cause the refusal.
  std::string longa = Hex("7000030001" "0007" "0000" "0009") + std::string(1, '\0') + corpo;
  EXPECT_EQ(VerificaMsgEftSec(U(longa), 20), -1);
  // The first byte is 0x60, not 0x70, so there is no added header to remove and the length stays
  // 13.
  std::string aberta = Hex("6000030001") + corpo;
  EXPECT_EQ(VerificaMsgEftSec(U(aberta), 13), 13);
}

}  // namespace
