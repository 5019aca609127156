// The parse half of the Redecard answer reader: the header and MTI detection, the bitmap's
// last bit left unread, every cut of an answer refused without a read past it, one field
// located at a time, and the digits' value.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "isoteste.h"
#include "leresp_redecard.h"

using namespace redecard;

namespace {

// An 0210 written by the test codec: bits 3, 11, 39, 42, 62 and, when asked, 127.
std::string Resposta0210(bool secundario) {
  isoteste::Mensagem m;
  m.mti = "0210";
  m.campos[3] = "003000";
  m.campos[11] = "000123";
  m.campos[39] = "00";
  m.campos[42] = "012345678901234";
  m.campos[62] = "FCUPOM DE TESTE";
  if (secundario) m.campos[127] = "123456789";
  std::string texto, erro;
  EXPECT_TRUE(isoteste::Codifica(isoteste::FormatoRedecard(), m, &texto, &erro)) << erro;
  return texto;
}

// The answer in a buffer of its exact size, so that a read past it shows under ASan; the
// located fields point into it until the next call.
std::unique_ptr<char[]> g_copia;
int Analisa(const std::string &texto, IsoLeitura *leitura) {
  g_copia.reset(new char[texto.size()]);
  memcpy(g_copia.get(), texto.data(), texto.size());
  return AnalisaMensagemIsoHost(g_copia.get(), static_cast<uint32_t>(texto.size()), leitura);
}

std::string Campo(const IsoLeitura &l, int bit) {
  return l.campos[bit].dados == nullptr ? "(ausente)"
                                        : std::string(l.campos[bit].dados, l.campos[bit].tamanho);
}

TEST(AnalisaMensagemIsoHost, HeaderAndMtiDetection) {
  const std::string resposta = Resposta0210(false);
  struct Caso {
    const char *nome;
    std::string frente;  // replaces or precedes the MTI
    bool substitui;      // the first three bytes of the MTI are replaced
    const char *mti;
    int cabecalho;
  };
  const Caso casos[] = {
      {"ASCII", "", false, "0210", 0},
      {"EBCDIC digits", "\xF0\xF2\xF1", true, "0210", 0},
      {"header of three non-digits", std::string("\x00\x00\x50", 3), false, "0210", 3},
      {"header of letters", "ABC", false, "0210", 3},
      {"one EBCDIC byte among ASCII", "\xF0" "21", true, nullptr, 0},
  };
  for (const Caso &c : casos) {
    std::string texto = c.substitui ? c.frente + resposta.substr(3) : c.frente + resposta;
    IsoLeitura leitura;
    const int ok = Analisa(texto, &leitura);
    if (c.mti == nullptr) {
      // Neither all ASCII nor all EBCDIC digits: a header, and then no MTI and bitmap fit.
      EXPECT_EQ(ok, 0) << c.nome;
      continue;
    }
    ASSERT_EQ(ok, 1) << c.nome;
    EXPECT_EQ(std::string(leitura.mti, 4), c.mti) << c.nome;
    EXPECT_EQ(leitura.tamanhoCabecalho, c.cabecalho) << c.nome;
    if (c.cabecalho) {
      EXPECT_EQ(std::string(leitura.cabecalho, 3), c.frente) << c.nome;
    }
    EXPECT_EQ(Campo(leitura, 42), "012345678901234") << c.nome;
    EXPECT_EQ(Campo(leitura, 62), "FCUPOM DE TESTE") << c.nome;
  }
}

// Sets the lowest bit of a bitmap's hexadecimal character.
void LigaUltimoBit(std::string *texto, size_t posicao) {
  const int valor = std::stoi(texto->substr(posicao, 1), nullptr, 16) | 1;
  (*texto)[posicao] = "0123456789ABCDEF"[valor];
}

TEST(AnalisaMensagemIsoHost, TheBitmapsLastBitIsNeverLocated) {
  // Primary bitmap with bit 64 set and no data for it: read, bit 64 absent.
  std::string primario = Resposta0210(false);
  LigaUltimoBit(&primario, 4 + 15);
  IsoLeitura leitura;
  ASSERT_EQ(Analisa(primario, &leitura), 1);
  EXPECT_EQ(leitura.bytesBitmap, 8);
  EXPECT_EQ(leitura.campos[64].dados, nullptr);
  EXPECT_EQ(Campo(leitura, 62), "FCUPOM DE TESTE");
  // Secondary bitmap with bit 128 set: bit 127 read, 128 not.
  std::string secundario = Resposta0210(true);
  LigaUltimoBit(&secundario, 4 + 31);
  ASSERT_EQ(Analisa(secundario, &leitura), 1);
  EXPECT_EQ(leitura.bytesBitmap, 16);
  EXPECT_EQ(Campo(leitura, 127), "123456789");
  EXPECT_EQ(leitura.campos[128].dados, nullptr);
}

TEST(AnalisaMensagemIsoHost, EveryCutFailsCleanly) {
  for (bool secundario : {false, true}) {
    const std::string inteira = std::string("\x00\x00\x50", 3) + Resposta0210(secundario);
    IsoLeitura leitura;
    ASSERT_EQ(Analisa(inteira, &leitura), 1);
    for (size_t n = 0; n < inteira.size(); ++n)
      EXPECT_EQ(Analisa(inteira.substr(0, n), &leitura), 0) << n;
  }
  IsoLeitura leitura;
  EXPECT_EQ(AnalisaMensagemIsoHost(nullptr, 10, &leitura), 0);
  // A length prefix that is not digits.
  std::string ruim = Resposta0210(false);
  const size_t p62 = ruim.find("015FCUPOM");
  ASSERT_NE(p62, std::string::npos);
  ruim[p62 + 1] = 'X';
  EXPECT_EQ(Analisa(ruim, &leitura), 0);
  EXPECT_STREQ(leitura.textoErro, "CAMPO INDEFINIDO");
  EXPECT_EQ(leitura.bitErro, 62);
}

TEST(LocalizaCampoIso, OneFieldAtATime) {
  struct Caso {
    unsigned bit;
    std::string texto;
    int ok;
    std::string campo;
    int32_t resta;
  };
  const Caso casos[] = {
      {3, "003000XY", 1, "003000", 2},
      {62, "005ABCDEZ", 1, "ABCDE", 1},
      {62, "005ABCD", 0, "", 7},
      {62, "0A5ABCDE", 0, "", 8},
      {32, "99123", 0, "", 5},
      {52, "0123456789ABCDEF", 1, "0123456789ABCDEF", 0},
      {1, "XYZ", 1, "", 3},
      {0, "XYZ", 0, "", 3},
      {129, "XYZ", 0, "", 3},
  };
  for (const Caso &c : casos) {
    std::unique_ptr<char[]> copia(new char[c.texto.size()]);
    memcpy(copia.get(), c.texto.data(), c.texto.size());
    const char *p = copia.get();
    int32_t resta = static_cast<int32_t>(c.texto.size());
    IsoCampoLido campo{};
    EXPECT_EQ(LocalizaCampoIso(c.bit, &p, &resta, &campo), c.ok) << c.bit << " " << c.texto;
    EXPECT_EQ(resta, c.resta) << c.bit << " " << c.texto;
    EXPECT_EQ(p, copia.get() + (c.texto.size() - static_cast<size_t>(c.resta)));
    if (c.ok && c.bit != 1) {
      EXPECT_EQ(std::string(campo.dados, campo.tamanho), c.campo);
    }
  }
}

TEST(ValorDigitos, LowNibbleOfEachCharacter) {
  EXPECT_EQ(ValorDigitos(3, "123"), 123);
  EXPECT_EQ(ValorDigitos(2, "0789"), 7);
  EXPECT_EQ(ValorDigitos(2, "\xF1\xF2"), 12);
  EXPECT_EQ(ValorDigitos(0, "9"), 0);
  EXPECT_EQ(ValorDigitos(3, nullptr), 0);
}

}  // namespace
