// The engine on the Redecard host layout: the request strings that flagged fields take, the
// track that also ends at 0x04, the reader's header detection and its skipped last bit, and
// every field at its widest written by the engine and read back by it and by the test codec.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "campos_iso_redecard.h"
#include "iso_le.h"
#include "iso_monta.h"
#include "isoteste.h"

namespace {

/* The module's own descriptors: the engine is checked on the layout the host is written with. */
using redecard::linhas::kLayout;

/* ---- Request strings -------------------------------------------------------------------- */

/* What each builder was given, in call order. */
std::vector<std::string> g_argumentos;

// Records the string the engine has set for this field, or "(nenhum)" when there is none, then
// writes a one-character field so that the walk goes on. The index is the bit number less one, as
// in the layout's table.
int Anota(IsoMontagem *m, uint8_t indice) {
  g_argumentos.push_back(m->argumento == nullptr ? "(nenhum)" : m->argumento);
  return MontaCampoTipado(m, "1", 1, indice);
}

// Records like Anota but leaves the field out of the message. The row that uses it on bit 3 shows
// that the string is consumed even so: bit 4 still gets "1225", not "4111".
int AnotaEDescarta(IsoMontagem *m, uint8_t indice) {
  g_argumentos.push_back(m->argumento == nullptr ? "(nenhum)" : m->argumento);
  return IsoDescartaCampo(m, indice);
}

TEST(TextosDoPedido, EachFlaggedFieldTakesTheNextStringAndTheCursorStaysWhereTheWalkEnds) {
  // A third value of 1 in a pair of linha flags the field as one that takes a string. argumentos
  // is what the builders must see, in call order, and cursor is the byte offset in textos where
  // the walk must stop, also when it fails.
  struct Caso {
    const char *nome;
    IsoLinha linha;
    std::string textos;
    int status;
    std::vector<std::string> argumentos;
    uint32_t cursor;
  };
  // 5 + 5 + 6 = 16 bytes; the length is given because the constructor would otherwise stop at the
  // first NUL. The literals are split because "\0" followed by "12" would be read as one octal
  // escape. Two strings taken leave the cursor at 10.
  const std::string tres("4111\0" "1225\0" "OPR:7\0", 16);
  const Caso casos[] = {
      {"no flagged field takes nothing", {0, "0200", {{3, Anota}, {4, Anota}}}, tres, 0,
       {"(nenhum)", "(nenhum)"}, 0},
      {"two flagged of three", {0, "0200", {{3, Anota, 1}, {4, Anota}, {11, Anota, 1}}}, tres, 0,
       {"4111", "(nenhum)", "1225"}, 10},
      {"a dropped field still takes its string",
       {0, "0200", {{3, AnotaEDescarta, 1}, {4, Anota, 1}, {11, Anota, 1}}}, tres, 0,
       {"4111", "1225", "OPR:7"}, 16},
      {"an empty string", {0, "0200", {{3, Anota, 1}, {4, Anota, 1}}},
       std::string("\0" "9\0", 3), 0, {"", "9"}, 3},
      {"no string left", {0, "0200", {{3, Anota, 1}, {4, Anota, 1}}}, std::string("12\0", 3),
       ISO_DADOS_INCONSISTENTES, {"12"}, 3},
      {"a string without its NUL", {0, "0200", {{3, Anota, 1}}}, "12", ISO_DADOS_INCONSISTENTES,
       {}, 0},
      {"no strings given", {0, "0200", {{3, Anota, 1}}}, "", ISO_DADOS_INCONSISTENTES, {}, 0},
  };
  for (const Caso &c : casos) {
    // The list is global and the builders only append to it, so each row has to start from an
    // empty one.
    g_argumentos.clear();
    char saida[256];
    IsoMontagem m;
    IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
    /* The strings sit in a buffer of their exact size, so a read past them shows under ASan. */
    std::vector<char> textos(c.textos.begin(), c.textos.end());
    // An empty vector's data() need not be null, so the row with no strings passes null
    // explicitly, with a size of 0.
    m.textos = textos.empty() ? nullptr : textos.data();
    m.tamanhoTextos = static_cast<uint32_t>(textos.size());
    EXPECT_EQ(IsoMontaLinha(&m, &c.linha), c.status) << c.nome;
    EXPECT_EQ(g_argumentos, c.argumentos) << c.nome;
    // In the row "12\0" the first field moves the cursor to 3 and the second finds nothing left,
    // so it fails there and its builder is not called. In the row "12" no NUL closes the string,
    // so the cursor stays at 0.
    EXPECT_EQ(m.cursorTextos, c.cursor) << c.nome;
    // The argument must not outlive the walk, even a failed one, or a later builder could pick up
    // another field's string.
    EXPECT_EQ(m.argumento, nullptr) << c.nome;
    if (c.status != 0) {
      EXPECT_STREQ(m.textoErro, "DADOS INCONSISTENTES") << c.nome;
    }
  }
}

/* ---- Track end -------------------------------------------------------------------------- */

TEST(Trilha, EndsAtTheQuestionMarkAndWhereAskedAtEot) {
  // escrito is a two-digit length and then the track, without the leading ';' and without the end
  // mark or what follows it. For ";4111=25", 0x04, "12?" that is 7 characters when 0x04 ends the
  // track, and 10 when it is ordinary data.
  struct Caso {
    std::string valor;
    uint8_t eot;
    std::string escrito;
  };
  const Caso casos[] = {
      {";4111=2512?9", 0, "094111=2512"},
      {";4111=2512?9", 1, "094111=2512"},
      {std::string(";4111=25\x04" "12?", 12), 1, "074111=25"},
      {std::string(";4111=25\x04" "12?", 12), 0, std::string("104111=25\x04" "12", 12)},
      {std::string("4111\x04?", 6), 1, "044111"},
      {std::string("41?1\x04", 5), 1, "0241"},
      {"4111=2512", 1, "094111=2512"},
  };
  for (const Caso &c : casos) {
    char saida[64];
    IsoMontagem m;
    IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
    m.trilhaTerminaEmEot = c.eot;
    ASSERT_EQ(MontaCampoTipado(&m, c.valor.data(), static_cast<uint32_t>(c.valor.size()), 34), 0)
        << c.valor;
    EXPECT_EQ(std::string(saida, m.tamanho), c.escrito) << c.valor;
    /* In two pieces the same. */
    IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
    m.trilhaTerminaEmEot = c.eot;
    // The cut after three bytes falls inside the track, so the length must count both pieces. In
    // "41?1" plus 0x04 the first piece ends exactly on the '?', and the second must then add
    // nothing: "0241". Every value needs at least three bytes, or the second size would wrap
    // round.
    const IsoPedaco pedacos[] = {{c.valor.data(), 3},
                                 {c.valor.data() + 3, static_cast<uint32_t>(c.valor.size() - 3)}};
    ASSERT_EQ(MontaCampoPedacos(&m, pedacos, 2, 34), 0) << c.valor;
    EXPECT_EQ(std::string(saida, m.tamanho), c.escrito) << c.valor;
  }
}

/* ---- Reader: header and last bit ------------------------------------------------------- */

TEST(LeituraComCabecalho, TheMtiIsFoundAfterAHeaderOrAtTheStartWhenItsFirstThreeAreDigits) {
  // A header is three bytes. There is none when the first three are all ASCII digits or all EBCDIC
  // digits (0xF0 to 0xF9), and the EBCDIC ones come back as ASCII. A mixture such as 0xF0 0xF2 '1'
  // counts as a header, and so does 0xFA, which is outside the range. The fourth byte is kept as
  // it came.
  struct Caso {
    std::string mensagem;
    int status;
    std::string mti;
    std::string cabecalho;
    std::string bit3;
  };
  // The first hex digit 2 is binary 0010, so the bitmap names bit 3 alone, whose six characters
  // follow.
  const std::string corpo = "2000000000000000" "003000";
  const Caso casos[] = {
      {"0210" + corpo, 0, "0210", "", "003000"},
      {"\xF0\xF2\xF1" "0" + corpo, 0, "0210", "", "003000"},
      {"\xF0\xF2\xF1\xF0" + corpo, 0, std::string("021\xF0", 4), "", "003000"},
      {std::string("\x00\x00\x50" "0210", 7) + corpo, 0, "0210", std::string("\x00\x00\x50", 3),
       "003000"},
      {"ABC0210" + corpo, 0, "0210", "ABC", "003000"},
      {"0A10210" + corpo, 0, "0210", "0A1", "003000"},
      {"\xF0\xF2" "10210" + corpo, 0, "0210", "\xF0\xF2" "1", "003000"},
      {"\xFA\xF2\xF1" "0210" + corpo, 0, "0210", "\xFA\xF2\xF1", "003000"},
      {"ABC0210" "2000000000000000" "00300", ISO_TAMANHO_ERRADO, "0210", "ABC", ""},
      {"ABC0210" "20000000000000", ISO_TAMANHO_ERRADO, "", "ABC", ""},
  };
  for (const Caso &c : casos) {
    std::vector<char> m(c.mensagem.begin(), c.mensagem.end());  // exact size for ASan
    IsoLeitura l;
    // l is not initialised here, so what is checked after a failed read must have been set by the
    // call. A field one character short leaves header and MTI readable; a bitmap two characters
    // short leaves only the header.
    EXPECT_EQ(IsoLeMensagemOpcoes(&kLayout, m.data(), static_cast<uint32_t>(m.size()),
                                  ISO_LE_CABECALHO, &l),
              c.status)
        << c.mensagem;
    EXPECT_EQ(std::string(l.mti), c.mti) << c.mensagem;
    EXPECT_EQ(std::string(l.cabecalho, l.tamanhoCabecalho), c.cabecalho) << c.mensagem;
    const IsoCampoLido &b3 = l.campos[3];
    EXPECT_EQ(b3.dados == nullptr ? "" : std::string(b3.dados, b3.tamanho), c.bit3)
        << c.mensagem;
  }
  /* Without the option the first bytes are the MTI, whatever they are. */
  const std::string m = "ABC0210" + corpo;
  // With "ABC0" taken as the MTI, the bitmap becomes "2102000000000000", which names bits 3, 8 and
  // 15 with only nine characters left, and the read fails.
  IsoLeitura l;
  EXPECT_NE(IsoLeMensagem(&kLayout, m.data(), static_cast<uint32_t>(m.size()), &l), 0);
  EXPECT_STREQ(l.mti, "ABC0");
}

TEST(LeituraComCabecalho, EveryCutFailsWithoutReadingBeyond) {
  /* Bits 3, 64 and 65 (no character) after a header. */
  const std::string inteira =
      "ABC0210" "A000000000000001" "8000000000000000" "003000" "0123456789ABCDEF";
  IsoLeitura l;
  // The whole message has to be readable first; otherwise the failures in the loop would prove
  // nothing about the cuts.
  ASSERT_EQ(IsoLeMensagemOpcoes(&kLayout, inteira.data(), static_cast<uint32_t>(inteira.size()),
                                ISO_LE_CABECALHO, &l),
            0);
  // The message has 61 characters, so the cuts run from 0 to 60. From 45 on, only bit 64 is
  // incomplete.
  for (size_t n = 0; n < inteira.size(); ++n) {
    std::vector<char> copia(inteira.begin(), inteira.begin() + n);
    // Skipping the last bit must not excuse a cut in bit 64: bit 1 is set, so a secondary bitmap
    // follows and the last bit is 128.
    EXPECT_NE(IsoLeMensagemOpcoes(&kLayout, copia.data(), static_cast<uint32_t>(n),
                                  ISO_LE_CABECALHO | ISO_LE_SEM_ULTIMO_BIT, &l),
              0)
        << n;
  }
}

TEST(LeituraSemUltimoBit, TheBitmapsLastBitIsNeverLocated) {
  struct Caso {
    std::string mensagem;
    unsigned opcoes;
    std::vector<unsigned> localizados;
  };
  // Different fill characters tell the two 16-character fields apart in a failure message.
  const std::string b64(16, '6'), b128(16, '8');
  const Caso casos[] = {
      // primary bitmap alone: bits 3 and 64; without the option both are located
      {"0200" "2000000000000001" "003000" + b64, 0, {3, 64}},
      {"0200" "2000000000000001" "003000" + b64, ISO_LE_SEM_ULTIMO_BIT, {3}},
      // with the secondary bitmap bit 64 is an ordinary bit and 128 the last one
      {"0200" "A000000000000001" "0000000000000001" "003000" + b64 + b128, 0, {3, 64, 128}},
      {"0200" "A000000000000001" "0000000000000001" "003000" + b64 + b128,
       ISO_LE_SEM_ULTIMO_BIT, {3, 64}},
      {"0200" "A000000000000000" "0000000000000001" "003000" + b128, ISO_LE_SEM_ULTIMO_BIT, {3}},
  };
  for (const Caso &c : casos) {
    IsoLeitura l;
    // The read must succeed even when the skipped bit's characters are still there, unread, at the
    // end of the message.
    ASSERT_EQ(IsoLeMensagemOpcoes(&kLayout, c.mensagem.data(),
                                  static_cast<uint32_t>(c.mensagem.size()), c.opcoes, &l),
              0)
        << c.mensagem;
    std::vector<unsigned> localizados;
    // Bit 1 is left out because it only announces the secondary bitmap.
    for (unsigned bit = 2; bit <= ISO_BITS; ++bit)
      if (l.campos[bit].dados != nullptr) localizados.push_back(bit);
    EXPECT_EQ(localizados, c.localizados) << c.mensagem << " " << c.opcoes;
  }
}

/* ---- Every field at its widest, against the test codec ---------------------------------- */

/* The widest a field's prefix can count: bit 54 is an LL field of maximum 120. */
uint32_t Largura(const IsoFormato &f) {
  const uint32_t maximo = IsoMaximoCaracteres(&f);
  return f.digitosPrefixo == 2 && maximo > 99 ? 99 : maximo;
}

/* The widest value of the bit's format: every character one its class takes. */
int MontaMaximo(IsoMontagem *m, uint8_t indice) {
  // The fill below has no bounds check, so this buffer must hold the widest value of the layout.
  static char valor[1000];
  const IsoFormato &f = m->layout->campos[indice];
  // A hex field writes two characters for each byte given, so half the width is enough: a width of
  // 16 takes 8 bytes.
  const uint32_t n = f.codificacao == ISO_COD_HEX ? Largura(f) / 2 : Largura(f);
  // Classes not named in the switch get 'x'. The track class gets a digit, since a '?' would end
  // the value early.
  char c = 'x';
  switch (f.classe) {
    case ISO_CLASSE_B: c = '\xAB'; break;
    case ISO_CLASSE_N: c = '7'; break;
    case ISO_CLASSE_AN: c = 'A'; break;
    case ISO_CLASSE_Z: c = '1'; break;
    default: break;
  }
  memset(valor, c, n);
  return MontaCampoTipado(m, valor, n, indice);
}

TEST(FormatoRedecard, EveryFieldWrittenAtItsWidestIsReadBackByTheEngineAndTheTestCodec) {
  // 63 fields of 999 characters with three-digit prefixes come to 63126 bytes, which leaves room
  // for the MTI and the bitmaps.
  std::vector<char> saida(64 * 1024);
  // The blocks start at 2, 65 and 128: bits 2 to 64, 65 to 127, and 128 alone.
  for (unsigned primeiro = 2; primeiro <= ISO_BITS; primeiro += 63) {
    // Bit 1 is the first pair and has no builder, so the block's fields start at pair 1 and a full
    // block uses 64 pairs.
    IsoLinha linha{0, "0200", {{1, nullptr}}};
    unsigned n = 1;
    for (unsigned bit = primeiro; bit < primeiro + 63 && bit <= ISO_BITS; ++bit)
      linha.pares[n++] = {static_cast<uint8_t>(bit), MontaMaximo};
    IsoMontagem m;
    IsoIniciaMontagem(&m, &kLayout, saida.data(), static_cast<uint32_t>(saida.size()));
    ASSERT_EQ(IsoMontaLinha(&m, &linha), 0) << primeiro;
    const std::string texto(saida.data(), m.tamanho);

    IsoLeitura l;
    ASSERT_EQ(IsoLeMensagem(&kLayout, texto.data(), m.tamanho, &l), 0)
        << primeiro << " " << (l.textoErro ? l.textoErro : "") << " " << int{l.bitErro};
    isoteste::Mensagem lida;
    std::string erro;
    ASSERT_TRUE(isoteste::Decodifica(isoteste::FormatoRedecard(), texto, &lida, &erro))
        << primeiro << ": " << erro;
    EXPECT_EQ(lida.mti, "0200");
    for (unsigned bit = 2; bit <= ISO_BITS; ++bit) {
      // Bits outside the block must be absent from both readers, which catches a field written
      // under the wrong bit.
      const bool escrito = bit >= primeiro && bit < primeiro + 63;
      ASSERT_EQ(l.campos[bit].dados != nullptr, escrito) << bit;
      ASSERT_EQ(lida.campos.count(static_cast<int>(bit)) == 1, escrito) << bit;
      if (!escrito) continue;
      const std::string campo(l.campos[bit].dados, l.campos[bit].tamanho);
      EXPECT_EQ(campo.size(), Largura(kLayout.campos[bit - 1])) << bit;
      EXPECT_EQ(lida.campos[static_cast<int>(bit)], campo) << bit;
    }
  }
}

TEST(CampoTipado, AValueLongerThanItsPrefixCanCountIsRefused) {
  // Bit 54 may hold 120 characters but has a two-digit prefix, so 99 passes and 100 is refused.
  // Bit 104 counts with three digits and takes 100.
  struct Caso {
    unsigned bit;
    uint32_t tamanho;
    int status;
    std::string prefixo;
  };
  const Caso casos[] = {
      {54, 99, 0, "99"},  {54, 100, ISO_TAMANHO_ERRADO, ""}, {54, 120, ISO_TAMANHO_ERRADO, ""},
      {104, 100, 0, "100"}, {2, 24, 0, "24"},
  };
  for (const Caso &c : casos) {
    const std::string valor(c.tamanho, 'A');
    char saida[256];
    IsoMontagem m;
    IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
    EXPECT_EQ(MontaCampoTipado(&m, valor.data(), c.tamanho, static_cast<uint8_t>(c.bit - 1)),
              c.status)
        << c.bit << " " << c.tamanho;
    if (c.status != 0) {
      EXPECT_STREQ(m.textoErro, "TAMANHO ERRADO");
      continue;
    }
    EXPECT_EQ(std::string(saida, m.tamanho), c.prefixo + valor) << c.bit << " " << c.tamanho;
  }
}

TEST(FormatoRedecard, TheSingleBitOfBit65TakesNoByte) {
  char saida[64];
  IsoMontagem m;
  IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
  // One byte is already too long for this field. The empty value is accepted and adds nothing to
  // the message, so the bit shows only in the bitmap.
  EXPECT_EQ(MontaCampoTipado(&m, "\x01", 1, 64), ISO_TAMANHO_ERRADO);
  IsoIniciaMontagem(&m, &kLayout, saida, sizeof saida);
  EXPECT_EQ(MontaCampoTipado(&m, "", 0, 64), 0);
  EXPECT_EQ(m.tamanho, 0u);
  // The test codec's table is indexed by the bit number itself, unlike the engine's, where bit 65
  // is index 64.
  const isoteste::Campo &c = isoteste::FormatoRedecard().campos[65];
  EXPECT_TRUE(c.definido);
  EXPECT_EQ(c.digitos, 0);
  EXPECT_EQ(c.largura, 0);
}

}  // namespace
