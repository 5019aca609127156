// The X.25 settings of a network: the type-1 record the test writer makes decodes field by field
// (and is what the encoder writes), the user data's hexadecimal packing, and the confcom.ini
// sections that overlay the record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bm_comunic.h"
#include "confcom.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"
#include "registro_x25.h"

using namespace morvo_test;

namespace {

const uint8_t *Bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// One set of values crosses in both directions: the writer's bytes are decoded into r, and r is
// encoded again and compared with the same bytes, so a field moved on one side only makes the test
// fail.
TEST(RegistroX25, WriterLayoutDecodesAndEncodesTheSame) {
  ComunicX25 x;
  x.network = 117;
  x.channel = 3;
  x.card = -1;
  x.port = 2;
  x.ebcdic = 1;
  x.called = "1234567890123456789";  // cut at 15
  x.calling = "55";
  // The explicit length of 4 is needed because the third byte is zero: built from a plain C
  // string, the user data would end after two bytes.
  x.userData = std::string("\x01\xAB\x00\x0C", 4);
  const std::string registro = ComunicX25Network(x);
  ASSERT_EQ(registro.size(), static_cast<size_t>(X25REG_TAM_REGISTRO));

  REGISTRO_X25 r;
  LeRegistroX25(Bytes(registro), &r);
  EXPECT_EQ(r.rede, 117);
  EXPECT_EQ(r.canal, 3);
  EXPECT_EQ(r.placa, -1);
  EXPECT_EQ(r.porta, 2);
  EXPECT_EQ(r.ebcdic, 1);
  EXPECT_STREQ(r.chamado, "123456789012345");
  EXPECT_STREQ(r.chamador, "55");
  EXPECT_EQ(r.temChamador, 1);
  ASSERT_EQ(r.tamDados, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(r.dados), 4), x.userData);
  // The EBCDIC flag sits where every reader of the route entry takes it (word 5, offset 10).
  EXPECT_EQ(BM_ComunicPalavra(Bytes(registro), 5), 1);

  // The encoder starts from zeros with byte 0 already set to 1, so the comparison of the whole
  // record also covers whatever bytes it leaves alone.
  std::string escrito(X25REG_TAM_REGISTRO, '\0');
  escrito[0] = 1;
  GravaRegistroX25(&r, reinterpret_cast<uint8_t *>(escrito.data()));
  EXPECT_EQ(escrito, registro);
}

// r starts uninitialised, so the zeros and the empty string expected here hold only if the decoder
// writes those fields itself when the record has no such data.
TEST(RegistroX25, RecordWithoutCallingAddressOrUserData) {
  ComunicX25 x;
  x.network = 69;
  x.called = "7";
  REGISTRO_X25 r;
  LeRegistroX25(Bytes(ComunicX25Network(x)), &r);
  EXPECT_EQ(r.temChamador, 0);
  EXPECT_STREQ(r.chamador, "");
  EXPECT_EQ(r.tamDados, 0);
  // A length above 16 in a damaged record is cut at the field's size.
  std::string danificado = ComunicX25Network(x);
  // The cast stores the bit pattern 0xC8, which is 200 only when the byte is read as unsigned; a
  // signed reading would give -56 and miss the upper bound.
  danificado[X25REG_OFS_TAM_DADOS] = static_cast<char>(200);
  LeRegistroX25(Bytes(danificado), &r);
  EXPECT_EQ(r.tamDados, X25REG_MAX_DADOS);
}

// Digits pair up from the left, and an odd last digit becomes the low half of its own byte:
// "01aBc" gives 01 AB 0C. So 31 digits fill 16 bytes, while 32 are refused with -1 although they
// would also fill 16.
TEST(RegistroX25, HexPacking) {
  const struct {
    const char *texto;
    int esperado;
    std::string bytes;
  } casos[] = {
      {"01aBc", 3, std::string("\x01\xAB\x0C", 3)},
      {"A", 1, std::string("\x0A", 1)},
      {"C0", 1, std::string("\xC0", 1)},
      {"0123456789abcdef0123456789abcde", 16,
       std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\x01\x23\x45\x67\x89\xAB\xCD\x0E", 16)},
      {"0123456789abcdef0123456789abcdef", -1, ""},  // 32 digits
      {"", -1, ""},
      {"0g", -1, ""},
      {"12 4", -1, ""},
  };
  for (const auto &c : casos) {
    uint8_t saida[X25REG_MAX_DADOS] = {0};
    EXPECT_EQ(EmpacotaHexX25(c.texto, saida), c.esperado) << c.texto;
    // For a refused text only the return of -1 is checked, not what the output area holds.
    if (c.esperado > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(saida), static_cast<size_t>(c.esperado)),
                c.bytes)
          << c.texto;
    }
  }
}

// Each test hands Sobrepoe an ini text and reads two results: the returned mask of X25CFG_ bits,
// and r_, which holds the table's values except where the section replaced them.
class SobreposicaoX25 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0); }
  // The ini cache outlives a test object, so it is emptied here to keep one test's section out of
  // the next.
  void TearDown() override { QD_InifileCacheClear(); }
  // Table settings of network 117 (IF code 217), overlaid from the ini's section `prefixo`.
  int Sobrepoe(const std::string &ini, const char *prefixo, const char *placa, int ajuste,
               int chaves) {
    // The order matters: the file is written first, then the cache is dropped, and only then is
    // the network's configuration started. A test may call this several times, and without the
    // clearing an earlier ini could still answer.
    MakeDir(raiz_ / "config");
    EXPECT_TRUE(WriteFile(raiz_ / "config/confcom.ini", ini));
    QD_InifileCacheClear();
    IniciaConfigRede(217, 117, CONFCOM_ARQUIVO, "REDE117");
    ComunicX25 x;
    x.network = 117;
    // These table values differ from those the ini texts give, so each check can tell which source
    // a field came from. No calling address is set.
    x.card = 4;
    x.port = 1;
    x.called = "1111";
    x.userData = "\x01";
    LeRegistroX25(Bytes(ComunicX25Network(x)), &r_);
    return SobrepoeRegistroX25(prefixo, placa, ajuste, chaves, &r_);
  }
  ScratchRoot raiz_;
  REGISTRO_X25 r_;
};

TEST_F(SobreposicaoX25, EiconSectionOverlaysEveryKey) {
  const std::string ini =
      "[Primario217]\r\nTipoComunicacao=x-25\r\nTipoPlaca=Eicon\r\nNumeroPlaca=2\r\n"
      "EnderecoRemoto=2222\r\nEnderecoLocal=3333\r\nUserData=c0ffee1\r\nConverteAsciiEbcdic=1\r\n"
      "PortaPlaca=7\r\n";
  // The adjustment of -1 turns NumeroPlaca=2 into card 1. The last argument asks for the EBCDIC
  // key but not the port, so PortaPlaca=7 is ignored and its bit is missing from the mask. The
  // section's lowercase "x-25" still matches.
  const int feito = Sobrepoe(ini, "Primario", "Eicon", -1, X25CFG_EBCDIC);
  EXPECT_EQ(feito, X25CFG_APLICA | X25CFG_PLACA | X25CFG_CHAMADO | X25CFG_CHAMADOR |
                       X25CFG_DADOS | X25CFG_EBCDIC);
  EXPECT_EQ(r_.placa, 1);  // stored minus 1
  EXPECT_EQ(r_.porta, 1);  // not asked for: the table's
  EXPECT_STREQ(r_.chamado, "2222");
  EXPECT_STREQ(r_.chamador, "3333");
  EXPECT_EQ(r_.temChamador, 1);
  ASSERT_EQ(r_.tamDados, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(r_.dados), 4), std::string("\xC0\xFF\xEE\x01", 4));
  EXPECT_EQ(r_.ebcdic, 1);
}

TEST_F(SobreposicaoX25, OutOfRangeValuesKeepTheTable) {
  const std::string ini =
      "[Secundario217]\r\nTipoComunicacao=X-25\r\nTipoPlaca=NetOpen\r\nNumeroPlaca=-3\r\n"
      "EnderecoRemoto=1234567890123456\r\nEnderecoLocal=\r\nUserData=xyz\r\nPortaPlaca=3\r\n";
  // The negative card and the 16-digit address (15 is the limit) leave the table's values and set
  // no bit. The empty local address is no calling address, and "xyz", not being hexadecimal, sets
  // X25CFG_DADOS_INVALIDOS and keeps the table's single byte.
  const int feito = Sobrepoe(ini, "Secundario", "NetOpen", 0, X25CFG_PORTA);
  EXPECT_EQ(feito, X25CFG_APLICA | X25CFG_PORTA | X25CFG_DADOS_INVALIDOS);
  EXPECT_EQ(r_.placa, 4);
  EXPECT_EQ(r_.porta, 3);
  EXPECT_STREQ(r_.chamado, "1111");
  EXPECT_EQ(r_.temChamador, 0);
  ASSERT_EQ(r_.tamDados, 1);
  EXPECT_EQ(r_.dados[0], 0x01);
}

// Each case breaks one condition: another board type, another kind of communication, and a section
// whose prefix is not the one asked for.
TEST_F(SobreposicaoX25, SectionOfAnotherKindDoesNotApply) {
  const struct {
    std::string ini;
    const char *prefixo;
  } casos[] = {
      {"[Primario217]\r\nTipoComunicacao=X-25\r\nTipoPlaca=NetOpen\r\nNumeroPlaca=9\r\n",
       "Primario"},
      {"[Primario217]\r\nTipoComunicacao=TCP/IP\r\nTipoPlaca=Eicon\r\nNumeroPlaca=9\r\n",
       "Primario"},
      {"[Primario217]\r\nTipoComunicacao=X-25\r\nTipoPlaca=Eicon\r\nNumeroPlaca=9\r\n",
       "Secundario"},
  };
  for (const auto &c : casos) {
    EXPECT_EQ(Sobrepoe(c.ini, c.prefixo, "Eicon", -1, X25CFG_EBCDIC), 0) << c.ini;
    // Had the section applied, NumeroPlaca=9 with the adjustment of -1 would have given card 8.
    EXPECT_EQ(r_.placa, 4);
  }
  // The network name's section answers when the IF code's has no such key.
  EXPECT_NE(Sobrepoe("[PrimarioREDE117]\r\nTipoComunicacao=X-25\r\nTipoPlaca=Eicon\r\n"
                     "NumeroPlaca=6\r\n",
                     "Primario", "Eicon", -1, 0),
            0);
  // NumeroPlaca=6 minus 1, found through the prefix joined to the name "REDE117" that was given to
  // IniciaConfigRede.
  EXPECT_EQ(r_.placa, 5);
}

}  // namespace
