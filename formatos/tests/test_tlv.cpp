// Tests of the BER-TLV helpers, in hex form and in binary form, and the replay of the fuzz
// target's seed corpus.
#define MORVO_FUZZ_REPLAY 1
#include "../../fuzz/src/fuzz_tlv.cpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "corpus_teste.h"
#include "tlv.h"

namespace {

// Two characters make one byte, so the count passed on is in bytes and an odd last character is
// dropped.
std::vector<uint8_t> Bytes(const std::string &hex) {
  std::vector<uint8_t> b(hex.size() / 2);
  HexParaBytes(b.data(), hex.c_str(), static_cast<uint32_t>(b.size()));
  return b;
}

std::string Hex(const uint8_t *b, uint32_t n) {
  std::string h(2 * n, '\0');
  BytesParaHex(h.data(), b, n);
  return h;
}

// Sixteen digits are a value of eight bytes, which is why the cases put length 08 before it.
const std::string k16 = "0123456789ABCDEF";

// One table serves both forms: positions and sizes are in characters, and the binary checks halve
// them.
struct CasoBusca {
  std::string texto;
  uint32_t tag;
  int posicao;      // of the value, in characters; -1 absent
  uint32_t tamanho; // of the value, in characters
};

TEST(Tlv, FindsValuesInBothForms) {
  // In "700A5A08" plus k16, tag 70 announces 10 bytes, which are the whole 5A element. A search
  // for 70 gives position 4 and 20 characters, and one for 5A gives position 8 and 16. The long
  // length forms move the value on: after 5A8180 it starts at 6, after 5A820002 at 8.
  const CasoBusca casos[] = {
      {"9F2608" + k16, 0x9F26, 6, 16},
      {"700A5A08" + k16, 0x5A, 8, 16},             // inside a template
      {"700A5A08" + k16, 0x70, 4, 20},
      {"9F2701809F3602" + std::string("1234"), 0x9F36, 14, 4},
      {"5A08" + k16, 0x9F26, -1, 0},
      {"6A045A02" + std::string("1234"), 0x5A, -1, 0},  // 6A is no template: not entered
      {"9F2610" + k16.substr(0, 4) + "5A021234", 0x5A, 14, 4},  // an overflowing value is read on
      {"5A8180" + std::string(256, '1'), 0x5A, 6, 256},
      {"5A820002" + std::string("1234"), 0x5A, 8, 4},
  };
  for (const CasoBusca &c : casos) {
    std::string texto = c.texto;
    // The size starts at a value no case expects, so a failed search has to set it to 0 itself.
    uint32_t tam = 99;
    char *p = BuscaTagTlvHex(texto.data(), c.tag, &tam);
    if (c.posicao < 0) {
      EXPECT_EQ(p, nullptr) << c.texto;
      EXPECT_EQ(tam, 0u);
    } else {
      ASSERT_NE(p, nullptr) << c.texto;
      EXPECT_EQ(p - texto.data(), c.posicao) << c.texto;
      EXPECT_EQ(tam, c.tamanho) << c.texto;
    }
    std::vector<uint8_t> b = Bytes(c.texto);
    uint8_t *q = BuscaTagTlv(b.data(), static_cast<uint32_t>(b.size()), c.tag, &tam);
    if (c.posicao < 0) {
      EXPECT_EQ(q, nullptr) << c.texto;
    } else {
      ASSERT_NE(q, nullptr) << c.texto;
      EXPECT_EQ(q - b.data(), c.posicao / 2) << c.texto;
      EXPECT_EQ(tam, c.tamanho / 2) << c.texto;
    }
  }
}

TEST(Tlv, WholeElementAndEmptyInput) {
  std::vector<uint8_t> b = Bytes("9F2701809F36021234");
  uint32_t n = 0;
  // The result points at the tag and not at the value, and the size covers the whole element: 2
  // tag bytes, 1 length byte and 2 value bytes give 5, starting after the 4 bytes of 9F270180.
  uint8_t *e = ProcuraElementoTlv(b.data(), static_cast<uint32_t>(b.size()), 0x9F36, &n);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e - b.data(), 4);
  EXPECT_EQ(n, 5u);
  char vazio[] = "";
  // An empty text gives -1, which is kept apart from the -2 for a tag that isn't there.
  EXPECT_EQ(RemoveTagTlvHex(vazio, 0x5A), -1);
  EXPECT_EQ(LocalizaTagTlv(b.data(), 0, 0x5A, nullptr), -1);
}

// One byte is enough up to 127, the prefix 81 carries up to 255 and the prefix 82 up to 65535. The
// result counts the characters written. 65536 is refused with 0, and the buffer, which starts
// empty, must stay so.
TEST(Tlv, LengthForms) {
  struct {
    uint32_t tamanho;
    const char *texto;
    int escritos;
  } casos[] = {{0, "00", 2}, {127, "7F", 2}, {128, "8180", 4}, {255, "81FF", 4},
               {256, "820100", 6}, {65535, "82FFFF", 6}, {65536, "", 0}};
  for (const auto &c : casos) {
    char saida[16] = "";
    EXPECT_EQ(FormataTamanhoTlv(saida, c.tamanho), c.escritos) << c.tamanho;
    EXPECT_STREQ(saida, c.texto) << c.tamanho;
  }
}

TEST(Tlv, RemovesAnElementInBothForms) {
  char texto[] = "9F2701809F36021234";
  EXPECT_EQ(RemoveTagTlvHex(texto, 0x9F27), 0);
  EXPECT_STREQ(texto, "9F36021234");
  // The element went with the first call, so the same request now reports the tag as not found.
  EXPECT_EQ(RemoveTagTlvHex(texto, 0x9F27), -2);

  std::vector<uint8_t> b = Bytes("9F2701809F36021234");
  // Binary data has no terminator to move, so the new size comes back through n: 9 bytes less the
  // 4 removed leave 5.
  uint32_t n = 0;
  EXPECT_EQ(RemoveTagTlv(b.data(), static_cast<uint32_t>(b.size()), 0x9F27, &n), 0);
  EXPECT_EQ(Hex(b.data(), n), "9F36021234");
}

TEST(Tlv, RemovesEmptyElements) {
  // The empty elements stand first and last, so the pass must go on after a removal and reach the
  // end of the text.
  char texto[] = "9F27009F360212345A00";
  EXPECT_EQ(RemoveTagsVaziosTlvHex(texto), 0);
  EXPECT_STREQ(texto, "9F36021234");
  std::vector<uint8_t> b = Bytes("9F27009F360212345A00");
  uint32_t n = 0;
  EXPECT_EQ(RemoveTagsVaziosTlv(b.data(), static_cast<uint32_t>(b.size()), &n), 0);
  EXPECT_EQ(Hex(b.data(), n), "9F36021234");
}

TEST(Tlv, RenamesKeepingTheClass) {
  // The renaming works in place and a longer tag makes the text grow. The 16 characters become 18,
  // and the buffer needs room for them and the terminator.
  char texto[32] = "5A0212349F270180";
  EXPECT_EQ(TrocaTagTlvHex(texto, 0x5A, 0x9F20), 0);  // both compressed numeric, one byte longer
  EXPECT_STREQ(texto, "9F200212349F270180");
  // 9F02 isn't in the text either, yet the result is -3 and not -2: the classes of the two tags
  // are compared before the search.
  EXPECT_EQ(TrocaTagTlvHex(texto, 0x9F02, 0x9F26), -3);
  EXPECT_EQ(TrocaTagTlvHex(texto, 0x9F26, 0x9F27), -2);

  // The way back shrinks the element by one byte. Its length byte and value are kept, since only
  // the tag changes.
  uint8_t b[16];
  std::vector<uint8_t> v = Bytes("9F20021234");
  memcpy(b, v.data(), v.size());
  uint32_t n = 0;
  EXPECT_EQ(TrocaTagTlv(b, static_cast<uint32_t>(v.size()), 0x9F20, 0x5A, &n), 0);
  EXPECT_EQ(Hex(b, n), "5A021234");
}

TEST(Tlv, TagListsInBothForms) {
  // A list is just tags one after another, with no lengths or values. The last argument of the
  // insertion says whether a tag already listed may be added again; with 0 the call gives -1 and
  // leaves the list alone.
  char lista[32] = "9F029F03";
  EXPECT_EQ(IncluiTagListaHex(lista, 0x9F02, 0), -1);
  EXPECT_STREQ(lista, "9F029F03");
  EXPECT_EQ(IncluiTagListaHex(lista, 0x9F02, 1), 0);
  EXPECT_EQ(IncluiTagListaHex(lista, 0x5A, 0), 0);
  EXPECT_STREQ(lista, "9F029F039F025A");
  EXPECT_EQ(ExisteTagListaHex(lista, 0x5A), 1);
  EXPECT_EQ(ExisteTagListaHex(lista, 0x9F26), 0);
  // The first occurrence of a repeated tag is the one that stays, so the order of the others is
  // kept.
  EXPECT_EQ(RemoveTagsRepetidosListaHex(lista), 1);
  EXPECT_STREQ(lista, "9F029F035A");
  EXPECT_EQ(RemoveTagListaHex(lista, 0x9F03), 0);
  EXPECT_STREQ(lista, "9F025A");
  // A missing tag gives -2, while the empty list below gives -1.
  EXPECT_EQ(RemoveTagListaHex(lista, 0x9F03), -2);
  char vazia[4] = "";
  EXPECT_EQ(RemoveTagListaHex(vazia, 0x9F03), -1);

  // The binary calls take the size by value and return the new one through the pointer, so n can
  // be used for both. After the refused insertion it must still be 4, or the next tag would land
  // in the wrong place.
  uint8_t b[16] = {0x9F, 0x02, 0x9F, 0x03};
  uint32_t n = 4;
  EXPECT_EQ(IncluiTagLista(b, n, 0x9F02, 0, &n), -1);
  EXPECT_EQ(IncluiTagLista(b, n, 0x9F02, 1, &n), 0);
  EXPECT_EQ(Hex(b, n), "9F029F039F02");
  EXPECT_EQ(RemoveTagsRepetidosLista(b, n, &n), 1);
  EXPECT_EQ(Hex(b, n), "9F029F03");
  EXPECT_EQ(RemoveTagLista(b, n, 0x9F02, &n), 0);
  EXPECT_EQ(Hex(b, n), "9F03");
}

// What a walk visited, in order. With parar at 0, which matches no tag in these texts, the walk
// runs to its end.
struct Visitados {
  std::vector<std::pair<uint32_t, uint32_t>> tags;
  uint32_t parar = 0;
};

// The element is noted before the stop is decided, so the one that ends the walk is also in the
// list.
int Visita(void *u, uint32_t tag, uint32_t tamanho, const void *) {
  Visitados *v = static_cast<Visitados *>(u);
  v->tags.push_back({tag, tamanho});
  return tag == v->parar ? 1 : 0;
}

TEST(Tlv, WalksPrimitiveElementsEnteringTemplates) {
  std::string texto = "700A5A08" + k16 + "9F270180";
  Visitados v;
  // The template 70 is entered but not reported itself, so just the two elements with values are
  // visited.
  EXPECT_EQ(PercorreTlvHex(texto.c_str(), Visita, &v), 0);
  ASSERT_EQ(v.tags.size(), 2u);
  EXPECT_EQ(v.tags[0], (std::pair<uint32_t, uint32_t>{0x5A, 16}));
  EXPECT_EQ(v.tags[1], (std::pair<uint32_t, uint32_t>{0x9F27, 2}));
  Visitados b;
  b.parar = 0x5A;
  std::vector<uint8_t> bin = Bytes(texto);
  // A nonzero result of the function ends the walk, which then returns -3. Sizes are in bytes in
  // this form: 8 here, against 16 characters above.
  EXPECT_EQ(PercorreTlv(bin.data(), static_cast<uint32_t>(bin.size()), Visita, &b), -3);
  ASSERT_EQ(b.tags.size(), 1u);
  EXPECT_EQ(b.tags[0].second, 8u);
  EXPECT_EQ(PercorreTlv(nullptr, 4, Visita, &b), -1);
  EXPECT_EQ(PercorreTlvHex(texto.c_str(), nullptr, &b), -1);
}

// The walk that visits listed tags only visits exactly what the full walk visits of those tags
// (values where they stand, in order, stopping where the function says), whatever the input's
// shape: templates and nesting deeper than its own stack, overflowing values, a cut or odd
// length, characters that are no hex digits, more matches than it notes at once.
TEST(Tlv, WalkOfListedTagsVisitsWhatTheFullWalkVisitsOfThem) {
  // Within this test the name hides the function Visita. The position is part of the comparison,
  // so equal elements at different places are told apart.
  struct Visita {
    uint32_t tag, tamanho;
    size_t posicao;
    bool operator==(const Visita &) const = default;
  };
  struct Registro {
    const char *inicio;
    std::vector<Visita> visitas;
    const std::vector<uint32_t> *filtro;  // null: every tag (the reference walk)
    // The default is a count that is never reached, so the walk isn't stopped.
    size_t pararApos = SIZE_MAX;
  };
  // The lambda captures nothing, so that it can be passed as a plain function pointer. Its state
  // travels through the first argument.
  auto anota = [](void *u, uint32_t tag, uint32_t tamanho, const void *valor) {
    auto *r = static_cast<Registro *>(u);
    // The filter turns the full walk into the reference. Tags outside it return 0 and aren't
    // noted, so they don't count towards the stop.
    if (r->filtro != nullptr &&
        std::find(r->filtro->begin(), r->filtro->end(), tag) == r->filtro->end())
      return 0;
    r->visitas.push_back({tag, tamanho, static_cast<size_t>(static_cast<const char *>(valor) -
                                                            r->inicio)});
    return r->visitas.size() >= r->pararApos ? 1 : 0;
  };
  std::string profundo;
  for (int i = 0; i < 20; ++i) profundo += "70" "82" "0000";  // lengths filled in below
  {
    // Each of the 20 levels takes 8 characters and the innermost element another 8, 168 in all.
    // The length of a level is what follows its own 8 characters: 160 characters or 0050 bytes for
    // the first, 8 characters or 0004 for the last.
    size_t resto = 20 * 8 + 8;
    for (int i = 0; i < 20; ++i) {
      resto -= 8;
      char t[17];
      snprintf(t, sizeof t, "%04zX", resto / 2);
      // The four length digits of a level stand after its "7082", hence the offset of 4.
      profundo.replace(static_cast<size_t>(i) * 8 + 4, 4, t);
    }
    profundo += "5A021234";
  }
  std::string muitos;
  for (int i = 0; i < 20; ++i) muitos += "5A0112" "9F2701" "80";
  // In the second text both templates end right after the 56 of "5601AA", in the middle of an
  // element. In the last one 5A stands twice inside the template, but just as the value of tag 80,
  // so a search for the bare bytes would report tags that aren't there.
  const std::string textos[] = {
      "700A5A08" + k16 + "9F270180" "57021234",
      "77" "0E" "70" "0C" "5F2002" "4142" "5A04" "11223344" "5601AA",
      "9F2610" + k16.substr(0, 4) + "5A021234",  // an overflowing value is read on
      "5A8180" + std::string(256, '1') + "9F1F0131",
      "5A08" + k16 + "5",                         // an odd character left over
      "5A0" "8",                                  // cut inside the length
      "5Z08" + k16 + "5A01Q1",                    // characters that are no hex digits
      "",
      profundo,
      muitos,
      "700480025A" "5A021234",
  };
  // The lists include an empty one, one naming the template tag 70, which the full walk enters
  // without reporting, and one of eight tags, the longest accepted.
  const std::vector<std::vector<uint32_t>> listas = {
      {0x5A, 0x57, 0x56, 0x9F1F, 0x5F20}, {0x9F27}, {0x5A}, {}, {0x70, 0x5A},
      {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x9F27},
  };
  for (const std::string &texto : textos) {
    for (const std::vector<uint32_t> &lista : listas) {
      // The stops after the first and the third match check that both walks end at the same
      // element with the same result.
      for (size_t parar : {SIZE_MAX, size_t{1}, size_t{3}}) {
        Registro esperado{texto.data(), {}, &lista, parar};
        const int rcEsperado = PercorreTlvHexTamanho(texto.data(),
                                                     static_cast<uint32_t>(texto.size()), anota,
                                                     &esperado);
        // No filter is set here, so a visit to a tag that wasn't asked for is noted and makes the
        // comparison fail.
        Registro obtido{texto.data(), {}, nullptr, parar};
        const int rc = PercorreTlvHexTags(texto.data(), static_cast<uint32_t>(texto.size()),
                                          lista.data(), static_cast<uint32_t>(lista.size()),
                                          anota, &obtido);
        EXPECT_EQ(rc, rcEsperado) << texto << " " << lista.size() << " " << parar;
        EXPECT_EQ(obtido.visitas, esperado.visitas) << texto << " " << lista.size() << " " << parar;
      }
    }
  }
  // Nine tags are one more than the longest list used above, and the call is refused before the
  // text matters.
  const uint32_t nove[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Registro r{"", {}, nullptr};
  EXPECT_EQ(PercorreTlvHexTags("5A0112", 6, nove, 9, anota, &r), -1);
  EXPECT_EQ(PercorreTlvHexTags(nullptr, 6, nove, 1, anota, &r), -1);
  EXPECT_EQ(PercorreTlvHexTags("5A0112", 6, nove, 1, nullptr, &r), -1);
}

// The forms that take the text's length read that many characters and no more: cut anywhere
// inside a longer text, they find and visit what the terminated forms find in a copy of the
// cut text.
TEST(Tlv, LengthFormsReadOnlyTheirLength) {
  const std::string texto = "5F3401019F2701807008" "5A04" "12345678" "9F10021234" "57021111";
  // The text has 50 characters and is cut at each count from 0 to 50, so cuts fall inside tags,
  // lengths and values, and also between the two digits of a byte.
  for (uint32_t n = 0; n <= texto.size(); ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    std::string longo = texto;  // the characters after n are there, not read
    std::string cortado = texto.substr(0, n);
    for (uint32_t tag : {0x5F34u, 0x9F27u, 0x5Au, 0x70u, 0x9F10u, 0x57u}) {
      // The two sizes start out different, so they compare equal only if the calls set them, also
      // when the tag isn't found.
      uint32_t tamLongo = 99, tamCortado = 98;
      const char *a = BuscaTagTlvHexTamanho(longo.data(), n, tag, &tamLongo);
      const char *b = BuscaTagTlvHex(cortado.data(), tag, &tamCortado);
      // The results point into different strings, so offsets are compared, with -1 standing for
      // not found.
      EXPECT_EQ(a == nullptr ? -1 : a - longo.data(), b == nullptr ? -1 : b - cortado.data());
      EXPECT_EQ(tamLongo, tamCortado);
    }
    Visitados vLongo, vCortado;
    EXPECT_EQ(PercorreTlvHexTamanho(longo.data(), n, Visita, &vLongo),
              PercorreTlvHex(cortado.c_str(), Visita, &vCortado));
    EXPECT_EQ(vLongo.tags, vCortado.tags);
  }
  Visitados v;
  EXPECT_EQ(PercorreTlvHexTamanho(nullptr, 4, Visita, &v), -1);
  EXPECT_EQ(BuscaTagTlvHexTamanho(nullptr, 4, 0x5A, nullptr), nullptr);
}

TEST(Tlv, BuildsElementsWithTheDictionary) {
  // Numeric values are padded with zeros on the left: "1500" fills the six bytes of 9F02 as
  // 000000001500. In 57 the separator becomes D, and the 21 digits are filled up with an F to 11
  // bytes, length 0B. A null value still gives an element, with length 00.
  struct {
    uint32_t tag;
    const char *valor;
    const char *esperado;
  } casos[] = {
      {0x9F02, "1500", "9F0206000000001500"},
      {0x9F02, "12345678901234", "9F0206345678901234"},   // cut to the rightmost 12 digits
      {0x57, "4761739001010010=2212", "570B4761739001010010D2212F"},
      {0x9A, "261212", "9A03261212"},
      {0x5F20, "ANA", "5F2003414E41"},                     // text, variable
      {0x9F16, "AB", "9F160F414220202020202020202020202020"},  // text, fixed 15, blank padded
      {0x4F, "a0000000041010", "4F07A0000000041010"},
      {0x42, "123", "42020123"},                           // numeric, odd count, variable
      {0x9F26, nullptr, "9F2600"},
  };
  for (const auto &c : casos) {
    char saida[128] = "";
    EXPECT_STREQ(MontaTlvEmv(saida, c.tag, c.valor), c.esperado) << std::hex << c.tag;
  }
  // MontaTlv appends to the text in the buffer, so the buffer must hold a terminated string
  // beforehand. Class and size are given by the caller here, and "7" becomes the two bytes 0007.
  char saida[64] = "5A00";
  MontaTlv(saida, 0xDF01, TLV_CLASSE_NUMERICO, 2, "7");
  EXPECT_STREQ(saida, "5A00DF01020007");
}

TEST(Tlv, Dictionary) {
  EXPECT_EQ(TamanhoFixoTagEmv(0x9F26), 8);
  EXPECT_EQ(TamanhoFixoTagEmv(0x9F1A), 2);
  // -1 means that no fixed size is known, be it for a tag of variable length like 5A or for DF26,
  // which shares just its last byte with 9F26.
  EXPECT_EQ(TamanhoFixoTagEmv(0x5A), -1);
  EXPECT_EQ(TamanhoFixoTagEmv(0xDF26), -1);
  EXPECT_EQ(FormatoTagEmv(0xBF0C), TLV_CLASSE_TEMPLATE);
  EXPECT_EQ(FormatoTagEmv(0x6F), TLV_CLASSE_TEMPLATE);
  EXPECT_EQ(FormatoTagEmv(0x9F4C), TLV_CLASSE_BINARIO);
  EXPECT_EQ(FormatoTagEmv(0x9F43), TLV_CLASSE_NUMERICO);
  EXPECT_EQ(FormatoTagEmv(0x94), TLV_CLASSE_HEX);
  // A tag the dictionary doesn't hold has format 0.
  EXPECT_EQ(FormatoTagEmv(0xC00F), 0);
}

TEST(Tlv, BitsAndCharacters) {
  // TestaBitMsb counts from the highest bit of each byte, so the set bits are 0 and 15.
  // TestaBitLsb counts from the lowest, which makes the same two bits 7 and 8. Past the end the
  // first returns the value its caller gave, the second -1.
  const uint8_t b[2] = {0x80, 0x01};
  EXPECT_EQ(TestaBitMsb(b, 2, 0, -5), 1);
  EXPECT_EQ(TestaBitMsb(b, 2, 15, -5), 1);
  EXPECT_EQ(TestaBitMsb(b, 2, 1, -5), 0);
  EXPECT_EQ(TestaBitMsb(b, 2, 16, -5), -5);
  EXPECT_EQ(TestaBitLsb(b, 2, 7), 1);
  EXPECT_EQ(TestaBitLsb(b, 2, 8), 1);
  EXPECT_EQ(TestaBitLsb(b, 2, 9), 0);
  EXPECT_EQ(TestaBitLsb(b, 2, 16), -1);
  EXPECT_EQ(TestaBitLsb(nullptr, 2, 0), -1);

  // Up to 99 the text is decimal. From 100 on, a letter comes first and the second character
  // counts in base 36: "AZ" is 100 + 35 = 135, and "ZZ" is 100 + 25 * 36 + 35 = 1035, the highest
  // number that fits.
  struct {
    int numero;
    const char *texto;
  } casos[] = {{0, "00"}, {7, "07"}, {99, "99"}, {100, "A0"}, {135, "AZ"}, {1035, "ZZ"}};
  for (const auto &c : casos) {
    char s[3];
    ASSERT_EQ(FormataNumero2CarTexto(c.numero, s), 1);
    EXPECT_STREQ(s, c.texto);
    int lido = -1;
    EXPECT_EQ(LeNumero2Car(c.texto, &lido), 1);
    EXPECT_EQ(lido, c.numero);
  }
  char s[3] = "xx";
  EXPECT_EQ(FormataNumero2Car(1036, s), 0);
  EXPECT_EQ(FormataNumero2Car(-1, s), 0);
  int n = 0;
  // A digit followed by a letter is no number in this notation, as letters in second place need a
  // letter before them.
  EXPECT_EQ(LeNumero2Car("9A", &n), 0);
  EXPECT_EQ(LeNumero2Car("A-", &n), 0);
  EXPECT_EQ(EhAlfanumerico('z'), 1);
  EXPECT_EQ(EhAlfanumerico('-'), 0);

  // Converting in place works because byte i is written at position i, never beyond its own pair
  // at 2i. Digits in lower case are read too.
  char texto[] = "00ff7A";
  HexParaBytes(reinterpret_cast<uint8_t *>(texto), texto, 3);  // in place
  EXPECT_EQ(static_cast<uint8_t>(texto[1]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(texto[2]), 0x7A);
}

TEST(TlvCorpus, EverySeedRunsThroughTheReaders) {
  // The seeds go through the entry function of the fuzz source included at the top, so they also
  // run in the ordinary test program.
  corpus_teste::ReproduzCorpus("tlv", FuzzTlvEntrada);
}

TEST(TlvCorpus, DeepNestingDoesNotExhaustTheStack) {
  // 10000 nested templates with two-byte lengths.
  std::vector<uint8_t> b;
  const uint32_t niveis = 10000;
  for (uint32_t i = 0; i < niveis; ++i) {
    // What a level holds is the 4 bytes of each level below it plus the 3 of the innermost
    // element: 39999 for the first and 3 for the last. Two length bytes would allow up to 16384
    // levels.
    uint32_t resto = (niveis - i - 1) * 4 + 3;
    b.insert(b.end(), {0x70, 0x82, static_cast<uint8_t>(resto >> 8), static_cast<uint8_t>(resto)});
  }
  b.insert(b.end(), {0x5A, 0x01, 0x42});
  uint32_t tam = 0;
  // The search has to pass through all the levels to reach the one value, so a reader that called
  // itself for each template would use stack for each of them.
  uint8_t *p = BuscaTagTlv(b.data(), static_cast<uint32_t>(b.size()), 0x5A, &tam);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0x42);
}

}  // namespace
