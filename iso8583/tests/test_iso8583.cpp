// The engine on a small layout of its own: each class in each way it can be framed, packed by
// the typed writer and located again by the reader; the row walk with its bitmaps; and the
// reader's refusals on short or malformed input.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "iso_le.h"
#include "iso_monta.h"

namespace {

// In IsoDescritor1993 the second number picks the class and the third the maximum; for class b
// that maximum is in bits, so 64 becomes 8 bytes, or 16 hexadecimal characters, and 96 takes 12
// bytes and refuses 13. Many expected strings below follow from these numbers, so a changed entry
// needs its cases worked out again.
constexpr IsoFaixa kFaixas[] = {
    {1, 1, IsoDescritor1993(1, 1, 64)},   {2, 2, IsoDescritor1993(2, 2, 19)},
    {3, 3, IsoDescritor1993(1, 2, 6)},    {4, 4, IsoDescritor1993(1, 3, 8)},
    {5, 5, IsoDescritor1993(1, 4, 8)},    {6, 6, IsoDescritor1993(3, 5, 10)},
    {7, 7, IsoDescritor1993(1, 1, 64)},   {8, 8, IsoDescritor1993(9, 1, 96)},
    {9, 9, IsoDescritor1993(10, 4, 999)}, {10, 10, IsoDescritor1993(2, 6, 37)},
    {11, 11, IsoDescritor1993(1, 6, 6)},  {12, 12, IsoDescritor1993(2, 1, 16)},
    {13, 13, IsoDescritor1993(4, 2, 4)},  {14, 14, IsoDescritor1993(3, 3, 5)},
    {65, 65, IsoDescritor1993(1, 4, 2)},
};
// Being a constant, it also serves the static_assert on the rows further down. A bit outside the
// ranges above, such as 20, is refused with status 3.
constexpr IsoLayout kLayout = IsoMontaLayout(kFaixas);

// One value and what the writer must make of it. Where status is not 0 the last two strings are
// empty and are not compared, because nothing is written.
struct Caso {
  unsigned bit;
  std::string valor;
  int status;
  std::string escrito;  // prefix and field
  std::string lido;     // what the reader locates after the prefix
};

// For bit 3, "12" has 2 characters in a width of 6, so 4 fillers go in front: "000012". The sign
// in "-12" is data like the digits and stays next to them. The class is checked before the length,
// and an odd count such as "9F270" fails with 5 because its prefix counts pairs of characters.
const Caso kCasos[] = {
    // n: fixed zero-filled on the left; LL counts characters
    {3, "12", 0, "000012", "000012"},
    {3, "-12", 0, "000-12", "000-12"},
    {3, "1234567", 6, "", ""},
    {3, "12a", 5, "", ""},
    {2, "4111111111111111", 0, "164111111111111111", "4111111111111111"},
    {13, "1231", 0, "1231", "1231"},
    // a: letters and blank, blank-filled on the right; LLL
    {4, "AB", 0, "AB      ", "AB      "},
    {4, "A1", 5, "", ""},
    {14, "ab c", 0, "004ab c", "ab c"},
    {14, "abcdef", 6, "", ""},
    // an: blank, letters, digits, + and -
    {5, "A-1 +", 0, "A-1 +   ", "A-1 +   "},
    {5, "A.1", 5, "", ""},
    {9, "9F2701", 0, "0039F2701", "9F2701"},
    {9, "9F270", 5, "", ""},
    // ans: anything
    {6, std::string("a\x01;?", 4), 0, std::string("004a\x01;?", 7), std::string("a\x01;?", 4)},
    {6, "12345678901", 6, "", ""},
    // b: bytes as hex text; fixed right-aligned in '0'; LL counting characters or bytes
    {7, "\x12\xAB", 0, "00000000000012AB", "00000000000012AB"},
    {7, "123456789", 6, "", ""},
    {8, std::string(10, '\x5A'), 0, "10" "5A5A5A5A5A5A5A5A5A5A", "5A5A5A5A5A5A5A5A5A5A"},
    {8, std::string(13, '\0'), 6, "", ""},
    {12, "\x01\x02", 0, "040102", "0102"},
    // z: a track without its sentinels; fixed fills with '0' on the right
    {10, ";4111111111111111=2512101?junk", 0, "244111111111111111=2512101",
     "4111111111111111=2512101"},
    {10, ";" + std::string(37, '1') + "?", 0, "37" + std::string(37, '1'), std::string(37, '1')},
    {10, ";" + std::string(38, '1') + "?", 6, "", ""},
    {11, "12=4", 0, "12=400", "12=400"},
    // a bit the layout leaves undefined
    {20, "1", 3, "", ""},
};

// Works in two halves: the writer's output must match the expected text, and then the same bytes
// go to the reader with a bitmap made by hand, since a lone field has no MTI or bitmap in front of
// it.
TEST(CampoTipado, EachClassPackedAndLocatedAgain) {
  for (const Caso &c : kCasos) {
    SCOPED_TRACE("bit " + std::to_string(c.bit) + " value " + c.valor);
    char saida[256];
    // The '#' filler makes an untouched buffer recognisable: after a refusal the first byte must
    // still be '#'.
    memset(saida, '#', sizeof saida);
    IsoMontagem m;
    IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
    const int st = MontaCampoTipado(&m, c.valor.data(), static_cast<uint32_t>(c.valor.size()),
                                    static_cast<uint8_t>(c.bit - 1));
    EXPECT_EQ(st, c.status);
    if (st != 0) {
      // IsoFalha both returns the status and records it, but it keeps only the first failure, so
      // the two agree here because the record is fresh.
      EXPECT_EQ(m.status, st);
      // The length moves forward only at the end of a successful write, so a refused field leaves
      // it at 0.
      EXPECT_EQ(m.tamanho, 0u);
      EXPECT_EQ(saida[0], '#');
      continue;
    }
    ASSERT_EQ(std::string(saida, m.tamanho), c.escrito);

    IsoLeitura leitura{};
    // Bit 65 lies in the second half of the bitmap, so the reader must be told that 16 bytes count
    // and not 8. Bit 10, for example, becomes byte 1 with mask 0x40.
    leitura.bytesBitmap = c.bit > 64 ? 16 : 8;
    leitura.bitmap[(c.bit - 1) / 8] = static_cast<uint8_t>(0x80u >> ((c.bit - 1) % 8));
    // Success is 1 here, while the writer's functions return 0 for it.
    ASSERT_EQ(le_campos_bitmap(&kLayout, &leitura, saida, static_cast<int32_t>(m.tamanho)), 1);
    // The reader's fields are indexed by the bit number itself, the writer's formats by bit - 1.
    EXPECT_EQ(std::string(leitura.campos[c.bit].dados, leitura.campos[c.bit].tamanho), c.lido);
  }
}

// A value given in two or three pieces, cut at every place, is written exactly as the whole
// value is, with the same status, for every case of every class.
TEST(CampoTipado, PiecesWriteWhatTheWholeValueWrites) {
  // Writes the parts on a fresh record and returns the whole buffer, not just the field, so that a
  // stray byte after the field also makes two results differ. A single part goes through
  // MontaCampoTipado and gives the reference; several go through MontaCampoPedacos.
  auto escreve = [](unsigned bit, const std::vector<std::string> &partes, int *status) {
    char saida[256];
    memset(saida, '#', sizeof saida);
    IsoMontagem m;
    IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
    std::vector<IsoPedaco> pedacos;
    // The pieces point into the caller's strings without copying them, so those strings must
    // outlive the write.
    for (const std::string &p : partes)
      pedacos.push_back({p.data(), static_cast<uint32_t>(p.size())});
    *status = partes.size() == 1
                  ? MontaCampoTipado(&m, partes[0].data(), static_cast<uint32_t>(partes[0].size()),
                                     static_cast<uint8_t>(bit - 1))
                  : MontaCampoPedacos(&m, pedacos.data(), static_cast<uint32_t>(pedacos.size()),
                                      static_cast<uint8_t>(bit - 1));
    return std::string(saida, sizeof saida);
  };
  for (const Caso &c : kCasos) {
    int esperado = 0;
    const std::string inteiro = escreve(c.bit, {c.valor}, &esperado);
    // Both cuts run up to and including the end, so empty pieces come up in front, in the middle
    // and last. They matter for tracks: the writer must skip empty pieces to find the leading ';',
    // and must drop the pieces that follow the one holding '?'. A value of 4 characters gives 15
    // pairs of cuts.
    for (size_t i = 0; i <= c.valor.size(); ++i)
      for (size_t j = i; j <= c.valor.size(); ++j) {
        SCOPED_TRACE("bit " + std::to_string(c.bit) + " value " + c.valor + " cut at " +
                     std::to_string(i) + "," + std::to_string(j));
        int st = -1;
        EXPECT_EQ(escreve(c.bit, {c.valor.substr(0, i), c.valor.substr(i)}, &st), inteiro);
        EXPECT_EQ(st, esperado);
        EXPECT_EQ(escreve(c.bit,
                          {c.valor.substr(0, i), c.valor.substr(i, j - i), c.valor.substr(j)},
                          &st),
                  inteiro);
        EXPECT_EQ(st, esperado);
      }
  }
}

// A value in several pieces shows none of them with a failure, and more pieces than a write
// takes are refused.
TEST(CampoTipado, PiecesFailureShowsNoValue) {
  char saida[64];
  IsoMontagem m;
  IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
  // The first piece alone would be accepted; the letter in the second makes the class n field
  // refuse the whole value.
  const IsoPedaco ruins[] = {{"12", 2}, {"a", 1}};
  // The last argument is an index, so 2 means bit 3, the number expected in bitErro.
  EXPECT_EQ(MontaCampoPedacos(&m, ruins, 2, 2), ISO_DADOS_INCONSISTENTES);
  EXPECT_EQ(m.bitErro, 3);
  EXPECT_EQ(m.dadosErro, nullptr);
  EXPECT_EQ(m.tamanhoDadosErro, 0u);
  // Starting again clears the recorded failure, which would otherwise hide the next one.
  IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
  // Five digits would fit the six of bit 3, so the count of pieces is the only reason to refuse.
  // The writer checks that count before it copies the pieces into its array of ISO_MAX_PEDACOS
  // entries.
  const IsoPedaco muitos[ISO_MAX_PEDACOS + 1] = {{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}, {"5", 1}};
  EXPECT_EQ(MontaCampoPedacos(&m, muitos, ISO_MAX_PEDACOS + 1, 2), ISO_CAMPO_INDEFINIDO);
  EXPECT_EQ(m.tamanho, 0u);
}

// A track's class hook sees the value as it went out.
TEST(CampoTipado, ClassHookSeesTheTrackAsWritten) {
  // Static because the hook is a plain function pointer: a lambda converts to one only when it
  // captures nothing, and a static needs no capture.
  static std::string visto;
  char saida[64];
  IsoMontagem m;
  IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
  // The hook has to be set after IsoIniciaMontagem, which zeroes the record, hooks included; that
  // is why it is set again for the second write.
  m.ganchoClasse[ISO_CLASSE_Z] = [](IsoMontagem *, uint8_t indice, const char *v, uint32_t n) {
    visto = std::to_string(indice + 1) + ":" + std::string(v, n);
  };
  // With one piece the hook receives a pointer into the caller's own value, moved past ';' and
  // ending before '?': 5 of the 7 characters.
  ASSERT_EQ(MontaCampoTipado(&m, ";41=25?", 7, 9), 0);
  EXPECT_EQ(visto, "10:41=25");
  IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
  m.ganchoClasse[ISO_CLASSE_Z] = [](IsoMontagem *, uint8_t indice, const char *v, uint32_t n) {
    visto = std::to_string(indice + 1) + ":" + std::string(v, n);
  };
  // The sentinels fall in different pieces, leaving "4", "1=" and "25". With several pieces the
  // hook is given the characters inside the message, after the length prefix.
  const IsoPedaco pedacos[] = {{";4", 2}, {"1=", 2}, {"25?x", 4}};
  ASSERT_EQ(MontaCampoPedacos(&m, pedacos, 3, 9), 0);
  EXPECT_EQ(visto, "10:41=25");
}

// Every character, at every place of values of every way of reading them (a character at a
// time; two overlapping pieces of eight; blocks of sixteen and an overlapping last one), is taken
// or refused as its class says.
TEST(CampoTipado, EveryCharacterOfALongValueChecked) {
  // Classes n, a and an behind a three-digit prefix; the maximum of 999 keeps length from being a
  // reason to refuse.
  constexpr IsoFaixa faixas[] = {{2, 2, IsoDescritor1993(3, 2, 999)},
                                 {3, 3, IsoDescritor1993(3, 3, 999)},
                                 {4, 4, IsoDescritor1993(3, 4, 999)}};
  constexpr IsoLayout layout = IsoMontaLayout(faixas);
  // The accepted sets are spelled out again here instead of calling the writer's rules, so a
  // mistake there cannot also change what is expected.
  auto digitoOuSinal = [](unsigned c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; };
  auto letraOuBranco = [](unsigned c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ';
  };
  struct Classe {
    unsigned bit;
    // A character the class takes, used for the rest of the value, so that only the character
    // under test can cause a refusal.
    char base;
    bool (*aceito)(unsigned);
  };
  const Classe classes[] = {
      {2, '7', +digitoOuSinal},
      {3, 'q', +letraOuBranco},
      {4, 'Z', +[](unsigned c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                                        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                        c == ' '; }},
  };
  for (const Classe &classe : classes) {
    // The lengths fall on both sides of the writer's switches at 4, 8 and 16. Below 4 it uses the
    // table, from 4 to 7 two overlapping fours. At 41 the blocks start at 0 and 16 and the last
    // one at 25, so places 25 to 31 are checked twice and none is missed.
    for (size_t tamanho : {1, 3, 4, 5, 7, 8, 11, 15, 16, 17, 32, 41}) {
      for (unsigned c = 0; c < 256; ++c) {
        for (size_t posicao = 0; posicao < tamanho; ++posicao) {
          std::string valor(tamanho, classe.base);
          valor[posicao] = static_cast<char>(c);
          char saida[64];
          IsoMontagem m;
          IsoIniciaMontagem(&m, &layout, saida, sizeof saida);
          const int st = MontaCampoTipado(&m, valor.data(), static_cast<uint32_t>(valor.size()),
                                          static_cast<uint8_t>(classe.bit - 1));
          EXPECT_EQ(st, classe.aceito(c) ? 0 : 5)
              << "bit " << classe.bit << " character " << c << " at " << posicao << " of "
              << tamanho;
        }
      }
    }
  }
}

// Builders for the rows below. The walk passes bit - 1, which goes straight on to the typed
// writer, so one builder can serve any bit whose class takes its value.
int ConstroiTres(IsoMontagem *m, uint8_t indice) { return MontaCampoTipado(m, "7", 1, indice); }
int ConstroiCinco(IsoMontagem *m, uint8_t indice) { return MontaCampoTipado(m, "XY", 2, indice); }
// The walk sets the bit before it calls the builder, so a builder that sends nothing has to clear
// it again, or the bitmap would announce a field that is not there.
int Descarta(IsoMontagem *m, uint8_t indice) { return IsoDescartaCampo(m, indice); }
// The '.' is refused by class an at bit 5, which gives a status 5 that comes from inside a
// builder.
int Falha(IsoMontagem *m, uint8_t indice) { return MontaCampoTipado(m, "1.5", 3, indice); }

// Pairs left out of a row are zero, and that bit 0 ends the walk. Bit 1 is the one bit that may go
// without a builder; row 'D' leaves bit 5 without one to provoke the failure at run time.
constexpr IsoLinha kLinhas[] = {
    {'A', "0200", {{1, nullptr}, {3, ConstroiTres}, {4, Descarta}, {5, ConstroiCinco}}},
    {'B', "0800", {{3, ConstroiTres}, {5, ConstroiCinco}, {65, ConstroiCinco}}},
    {'C', "0400", {{3, ConstroiTres}, {5, Falha}}},
    {0, "0210", {{3, ConstroiTres}}},
    {'D', "0100", {{3, ConstroiTres}, {5, nullptr}}},
};
// Proves ascending, defined bits only. Row 'D' passes because a null builder is not looked at
// here.
static_assert(IsoLinhasValidas(kLinhas, kLayout));

std::string Monta(const IsoLinha &linha, uint32_t capacidade, int *status, std::string *resto) {
  // The 16 extra bytes lie beyond the capacity told to the writer. They come back in resto, where
  // anything but '#' means a write past the room.
  std::string buffer(capacidade + 16, '#');
  IsoMontagem m;
  IsoIniciaMontagem(&m, &kLayout, buffer.data(), capacidade);
  *status = IsoMontaLinha(&m, &linha);
  *resto = buffer.substr(capacidade);
  // After a failure the length may already count the MTI, the bitmaps and earlier fields, so an
  // empty string is returned in place of a partial message.
  return buffer.substr(0, *status == 0 ? m.tamanho : 0);
}

// Values of every length up to past the short copies, with every padding and every two-digit
// length prefix: each character and each filler in its place, nothing written past the field,
// and the reader locating the field again.
TEST(CampoTipado, EveryLengthCopiedFilledAndReadAgain) {
  // Bits 2, 3 and 4 are fixed at 20 characters and filled with '0' on the left, blanks on the
  // right and '0' on the right. Bits 5 and 6 carry prefixes of three and two digits.
  constexpr IsoFaixa faixas[] = {{2, 2, IsoDescritor1993(1, 2, 20)},
                                 {3, 3, IsoDescritor1993(1, 4, 20)},
                                 {4, 4, IsoDescritor1993(1, 6, 20)},
                                 {5, 5, IsoDescritor1993(3, 5, 40)},
                                 {6, 6, IsoDescritor1993(2, 5, 99)}};
  constexpr IsoLayout layout = IsoMontaLayout(faixas);
  // The character at place i is i % 10, so a piece copied to the wrong place shows up. Digits suit
  // the four classes used here and contain no track sentinel.
  std::string digitos;
  while (digitos.size() < 99) digitos += std::to_string(digitos.size() % 10);
  for (unsigned bit = 2; bit <= 6; ++bit) {
    const size_t maximo = bit == 6 ? 99 : bit == 5 ? 40 : 20;
    // Starts at 0: an empty value gives a fixed field made of filler only, or a prefix of zeros
    // with nothing after it.
    for (size_t n = 0; n <= maximo; ++n) {
      const std::string valor = digitos.substr(0, n);
      // Adding 100 keeps the leading zero: 7 gives "107", cut to "07". For bit 5 the "1" stays and
      // is replaced by "0" below, giving "007".
      const std::string prefixo = std::to_string(100 + n).substr(bit == 5 ? 0 : 1);
      std::string esperado;
      if (bit == 2) esperado = std::string(20 - n, '0') + valor;
      if (bit == 3) esperado = valor + std::string(20 - n, ' ');
      if (bit == 4) esperado = valor + std::string(20 - n, '0');
      if (bit >= 5) esperado = (bit == 5 ? "0" + prefixo.substr(1) : prefixo) + valor;
      char saida[128];
      memset(saida, '#', sizeof saida);
      IsoMontagem m;
      IsoIniciaMontagem(&m, &layout, saida, sizeof saida);
      ASSERT_EQ(MontaCampoTipado(&m, valor.data(), static_cast<uint32_t>(n),
                                 static_cast<uint8_t>(bit - 1)),
                0);
      EXPECT_EQ(std::string(saida, m.tamanho), esperado) << "bit " << bit << " length " << n;
      // The short copies and fills write overlapping pieces of 4 or 8 bytes, and this shows that
      // none of them reaches past the field's end.
      EXPECT_EQ(std::string(saida + m.tamanho, sizeof saida - m.tamanho),
                std::string(sizeof saida - m.tamanho, '#'));
      IsoLeitura leitura{};
      leitura.bitmap[0] = static_cast<uint8_t>(0x80u >> (bit - 1));
      leitura.bytesBitmap = 8;
      ASSERT_EQ(le_campos_bitmap(&layout, &leitura, saida, static_cast<int32_t>(m.tamanho)), 1);
      // A prefixed field is read back as the bare value, a fixed one with its filler, which the
      // reader does not remove.
      EXPECT_EQ(std::string(leitura.campos[bit].dados, leitura.campos[bit].tamanho),
                bit >= 5 ? valor : esperado)
          << "bit " << bit << " length " << n;
    }
  }
}

// Bits 1, 3 and 5 remain in the first row, 1010 1000 in binary, hence "A8". The bitmaps are
// written after the builders have run, so the dropped bit 4 is already clear by then.
TEST(Escritor, BitmapsAndDroppedBits) {
  int st;
  std::string resto;
  // Bit 1 listed: 32 bitmap characters, the secondary all '0'; bit 4 dropped stays clear.
  EXPECT_EQ(Monta(kLinhas[0], 200, &st, &resto),
            "0200" "A800000000000000" "0000000000000000" "000007" "XY      ");
  EXPECT_EQ(st, 0);
  // Without bit 1 the primary bitmap only; a bit above 64 cannot be announced and is not
  // written past what the reader would locate.
  EXPECT_EQ(Monta(kLinhas[3], 200, &st, &resto), "0210" "2000000000000000" "000007");
  // A failing builder ends the run with its status; a bit without a builder is undefined.
  Monta(kLinhas[2], 200, &st, &resto);
  EXPECT_EQ(st, 5);
  Monta(kLinhas[4], 200, &st, &resto);
  EXPECT_EQ(st, 3);
}

TEST(Escritor, NeverWritesPastItsRoom) {
  // MTI, two bitmaps, bit 3 and bit 5; the dropped bit 4 takes no room. Below 20 the start of the
  // message does not fit, below 36 the secondary bitmap, below 42 bit 3 and below 50 bit 5, so
  // each of the walk's room checks is reached.
  const size_t inteiro = 4 + 32 + 6 + 8;
  for (uint32_t capacidade = 0; capacidade < inteiro; ++capacidade) {
    int st;
    std::string resto;
    Monta(kLinhas[0], capacidade, &st, &resto);
    EXPECT_EQ(st, 6) << capacidade;
    EXPECT_EQ(resto, std::string(16, '#')) << capacidade;
  }
}

TEST(Escritor, RowLookups) {
  EXPECT_EQ(IsoProcuraLinhaCodigo(kLinhas, 5, 'B'), &kLinhas[1]);
  // Code 0 marks a row found by its MTI only, so searching for 0 must not return the "0210" row.
  EXPECT_EQ(IsoProcuraLinhaCodigo(kLinhas, 5, 0), nullptr);
  EXPECT_EQ(IsoProcuraLinhaCodigo(kLinhas, 5, 'Z'), nullptr);
  EXPECT_EQ(IsoProcuraLinhaMti(kLinhas, 5, "0210"), &kLinhas[3]);
  EXPECT_EQ(IsoProcuraLinhaMti(kLinhas, 5, "0211"), nullptr);
}

// Each E0 is 1110 0000, three bits in a row. Bit 1 only announces the second bitmap and has no
// data of its own, so the fields start with bit 2 and its prefix "16". The prefix "003" of bit 9
// counts bytes, that is, six characters.
const std::string kMensagem = "0200" "E0E0000000000000" "8000000000000000"  // bits 1-3, 9-11, 65
                              "164111111111111111" "000012"
                              "0039F2701" "244111111111111111=2512101" "12=400" "AB";

TEST(Leitor, LocatesEveryField) {
  IsoLeitura l;
  ASSERT_EQ(IsoLeMensagem(&kLayout, kMensagem.data(), static_cast<uint32_t>(kMensagem.size()), &l),
            0);
  EXPECT_STREQ(l.mti, "0200");
  EXPECT_EQ(l.bytesBitmap, 16);
  const std::vector<std::pair<unsigned, std::string>> esperado = {
      {2, "4111111111111111"}, {3, "000012"}, {9, "9F2701"},
      {10, "4111111111111111=2512101"}, {11, "12=400"}, {65, "AB"}};
  for (const auto &[bit, valor] : esperado)
    EXPECT_EQ(std::string(l.campos[bit].dados, l.campos[bit].tamanho), valor) << bit;
  // A null pointer marks a bit that the message does not carry.
  EXPECT_EQ(l.campos[4].dados, nullptr);
}

// Each bit of both bitmaps, alone and all together, is read at its place: a layout of one-digit
// fields whose digit is the bit's last.
TEST(Leitor, EveryBitOfBothBitmaps) {
  constexpr IsoFaixa faixas[] = {{1, 1, IsoDescritor1993(1, 1, 64)},
                                 {2, 128, IsoDescritor1993(1, 2, 1)}};
  constexpr IsoLayout layout = IsoMontaLayout(faixas);
  auto mensagem = [](const std::vector<unsigned> &bits) {
    // Bit 1 is set from the start, so the 32 bitmap characters are present even when the tested
    // bit is below 65.
    uint8_t bitmap[16] = {0x80};
    std::string campos;
    for (unsigned bit : bits) {
      bitmap[(bit - 1) / 8] |= static_cast<uint8_t>(0x80u >> ((bit - 1) % 8));
      // Neighbouring bits get different digits (37 gives '7', 38 gives '8'), so a field read one
      // place off is noticed.
      campos += static_cast<char>('0' + bit % 10);
    }
    std::string texto = "0200";
    for (uint8_t b : bitmap) {
      texto += "0123456789ABCDEF"[b >> 4];
      texto += "0123456789ABCDEF"[b & 15];
    }
    return texto + campos;
  };
  std::vector<std::vector<unsigned>> casos;
  std::vector<unsigned> todos;
  for (unsigned bit = 2; bit <= 128; ++bit) {
    casos.push_back({bit});
    todos.push_back(bit);
  }
  casos.push_back(todos);
  for (const std::vector<unsigned> &bits : casos) {
    const std::string m = mensagem(bits);
    IsoLeitura l;
    ASSERT_EQ(IsoLeMensagem(&layout, m.data(), static_cast<uint32_t>(m.size()), &l), 0) << m;
    // Counting the located fields also catches one reported for a bit that was not sent.
    unsigned presentes = 0;
    for (unsigned bit = 2; bit <= 128; ++bit) {
      if (l.campos[bit].dados == nullptr) continue;
      ++presentes;
      EXPECT_EQ(std::string(l.campos[bit].dados, l.campos[bit].tamanho),
                std::string(1, static_cast<char>('0' + bit % 10)))
          << bit;
    }
    EXPECT_EQ(presentes, bits.size()) << m;
  }
}

TEST(Leitor, EveryCutFailsWithoutReadingBeyond) {
  // The cuts run from an empty message to one that lacks only the last character of bit 65.
  for (size_t n = 0; n < kMensagem.size(); ++n) {
    std::vector<char> copia(kMensagem.begin(), kMensagem.begin() + n);  // exact size for ASan
    IsoLeitura l;
    EXPECT_NE(IsoLeMensagem(&kLayout, copia.data(), static_cast<uint32_t>(n), &l), 0) << n;
  }
}

TEST(Leitor, MalformedPrefixesAndBitmaps) {
  struct Mau {
    std::string mensagem;
    int status;
    // Null where the failure's text is not compared.
    const char *texto;
  };
  // Prefixes "20" and "99" exceed the maximum of 19, and ':' is the character right after '9'. In
  // the last case bit 1 promises a second bitmap, but only 8 of its 16 characters follow.
  const Mau maus[] = {
      {"0200" "4000000000000000" "1:4111111111", 6, "CAMPO INDEFINIDO"},  // ':' is no digit
      {"0200" "4000000000000000" "2041111111111111111111", 6, "CAMPO INDEFINIDO"},  // > 19
      {"0200" "0000100000000000" "1", 6, "CAMPO INDEFINIDO"},  // bit 20 undefined
      {"0200" "4000000000000000" "994", 6, "CAMPO INDEFINIDO"},
      {"0200" "40000000000000G0" "00", 5, nullptr},
      {"0200" "8000000000000000" "00000000", 6, "TAMANHO ERRADO"},
  };
  for (const Mau &m : maus) {
    IsoLeitura l;
    EXPECT_EQ(IsoLeMensagem(&kLayout, m.mensagem.data(), static_cast<uint32_t>(m.mensagem.size()),
                            &l),
              m.status)
        << m.mensagem;
    if (m.texto != nullptr) {
      EXPECT_STREQ(l.textoErro, m.texto) << m.mensagem;
    }
  }
}

TEST(Leitor, EveryCharacterOfEitherBitmapReadOrRefused) {
  constexpr IsoFaixa faixas[] = {{1, 1, IsoDescritor1993(1, 1, 64)},
                                 {2, 128, IsoDescritor1993(1, 2, 1)}};
  constexpr IsoLayout layout = IsoMontaLayout(faixas);
  // The value of a hexadecimal digit, or -1. Lower case counts too, although the writer produces
  // upper case only.
  auto valor = [](unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
  };
  for (size_t posicao = 0; posicao < 32; ++posicao) {
    for (unsigned c = 0; c < 256; ++c) {
      /* Bit 1 stays set; the rest of both bitmaps is zero but the character tried. */
      std::string m = "0200" "80000000000000000000000000000000";
      m[4 + posicao] = static_cast<char>(c);
      // Bit 1 is the 8 of the first digit, so '0' to '7' there would turn the second bitmap into
      // field data and change the shape of the message.
      if (posicao == 0 && valor(c) >= 0 && (valor(c) & 8) == 0) continue;  // no secondary
      const int v = valor(c);
      // One field character is needed for each bit set, except bit 1, which has no field. 'B' in
      // the first place is 1011: bits 1, 3 and 4, so two characters are added.
      const unsigned bits = v < 0 ? 0 : static_cast<unsigned>(__builtin_popcount(v)) -
                                            (posicao == 0 ? 1u : 0u);
      m += std::string(bits, '7');
      IsoLeitura l;
      const int st = IsoLeMensagem(&layout, m.data(), static_cast<uint32_t>(m.size()), &l);
      ASSERT_EQ(st, v < 0 ? ISO_DADOS_INCONSISTENTES : 0) << posicao << " " << c;
      if (v < 0) continue;
      // The first two characters share byte 0, which keeps bit 1 as 0x80; an even place is the
      // high half of its byte. 'A' in the second place gives 0x8A.
      const uint8_t esperado = static_cast<uint8_t>((posicao < 2 ? 0x80 : 0) |
                                                    (posicao % 2 == 0 ? v << 4 : v));
      EXPECT_EQ(l.bitmap[posicao / 2], esperado) << posicao << " " << c;
      for (unsigned byte = 0; byte < 16; ++byte) {
        if (byte == posicao / 2) continue;
        EXPECT_EQ(l.bitmap[byte], byte == 0 ? 0x80 : 0) << posicao;
      }
    }
  }
}

TEST(Leitor, DispatchCallsParsersInBitOrderThenTheHandler) {
  // Static so that the captureless lambdas below can reach it, and cleared because it would keep
  // its text if the test ran again in the same process.
  static std::string rastro;
  rastro.clear();
  // Bit 3 has no parser, and bits 9 to 11 are in the message but not in the row; neither may leave
  // a trace or stop the dispatch.
  constexpr IsoLinhaLeitura linhas[] = {
      {"0210",
       [](void *) { rastro += "H"; },
       {{2, [](void *, const char *d, uint16_t n) { rastro += "2=" + std::string(d, n) + ";"; }},
        {3, nullptr},
        {65, [](void *, const char *d, uint16_t n) { rastro += "65=" + std::string(d, n) + ";"; }}}},
  };
  IsoLeitura l;
  ASSERT_EQ(IsoLeMensagem(&kLayout, kMensagem.data(), static_cast<uint32_t>(kMensagem.size()), &l),
            0);
  const IsoLinhaLeitura *linha = IsoProcuraLinhaLeitura(linhas, 1, "0210");
  ASSERT_NE(linha, nullptr);
  EXPECT_EQ(IsoProcuraLinhaLeitura(linhas, 1, "0200"), nullptr);
  // The row is handed over directly, so its "0210" need not match the message's "0200". The
  // context can be null because the lambdas ignore it.
  IsoDespachaLeitura(linha, &l, nullptr);
  EXPECT_EQ(rastro, "2=4111111111111111;65=AB;H");
}

}  // namespace
