// Card tests shared by network selection and the card services: card text from the card field,
// card check per network, service codes, private-label and EAN-13 layouts, BIN lists, blocked
// Redecard BINs, the Visa/125 choice per merchant and the network codes.

#include "verifica_cartao.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "configuracao.h"
#include "empresas_abertas.h"
#include "listas_bins.h"
#include "servicos_rede.h"

namespace fs = std::filesystem;

namespace {

// A card field, the card text expected from it and the expected return value. That value is 1 when
// the text followed a CMT prefix or was rebuilt from track 1, and 0 otherwise.
struct CasoSepara {
  std::string campo;
  std::string cartao;
  int flag;
};

TEST(SeparaCartao, Tabela) {
  // The rebuilt card takes the number, then '=' and the first seven digits after the name:
  // 2512101000 is cut to 2512101.
  const std::string t1 = std::string("\x04") + "B4111111111111111^SILVA/JOAO^2512101000";
  // The text before the 0x04 wins when it is usable. Track 1 counts only if that text is missing
  // or longer than 40 characters, and then needs the format letter B, a number of 11 to 19 digits,
  // a second '^' and at least seven characters behind it. If neither part is usable, the result is
  // an empty text and 0.
  const std::vector<CasoSepara> casos = {
      {"4111111111111111", "4111111111111111", 0},
      {";4111111111111111=25121010000", "4111111111111111=25121010000", 0},
      {"CMT:4111111111111111", "4111111111111111", 1},
      {";CMT:4111111111111111", "4111111111111111", 1},
      {"CMT:", "CMT:", 0},  // too short to be the prefix
      {"5111111111111118=2512" + t1, "5111111111111118=2512", 0},
      {t1, "4111111111111111=2512101", 1},
      // only track 1, and malformed ways of it
      {std::string("\x04") + "b4111111111111111^A^2512101", "", 0},    // format letter
      {std::string("\x04") + "B4111111111^A^2512101", "", 0},          // 10 digits
      {std::string("\x04") + "B41111111111^A^2512101", "41111111111=2512101", 1},  // 11
      {std::string("\x04") + "B4111111111111111111^A^2512101", "4111111111111111111=2512101", 1},
      {std::string("\x04") + "B41111111111111111111^A^2512101", "", 0},  // 20 digits
      {std::string("\x04") + "B4111111111111111^A^251210", "", 0},      // 6 after the name
      {std::string("\x04") + "B4111111111111111^SEM FIM", "", 0},       // no second '^'
      // a card part longer than 40 characters falls back to track 1
      {std::string(41, '4') + t1, "4111111111111111=2512101", 1},
      {std::string(41, '4'), "", 0},
      {std::string(40, '4'), std::string(40, '4'), 0},
  };
  for (const CasoSepara &c : casos) {
    char out[TAM_BUFFER_CARTAO];
    // The fill has no NUL in it, so the text compared below ends in the right place only if the
    // call wrote the terminator itself.
    memset(out, 'Z', sizeof out);
    // The size passed includes the terminating NUL of the field; the next test covers a field
    // without one.
    const int flag = SeparaCartao(out, c.campo.c_str(), c.campo.size() + 1);
    EXPECT_EQ(flag, c.flag) << c.campo;
    EXPECT_EQ(std::string(out), c.cartao) << c.campo;
  }
}

TEST(SeparaCartao, LeSoOTamanhoDado) {
  // A field that runs to the end of the data without a NUL: nothing past it is read (the heap
  // block has exactly these bytes, so a read past it is caught by the address sanitizer).
  const std::string campo = "CMT:5111111111111118";
  std::vector<char> *bloco = new std::vector<char>(campo.begin(), campo.end());
  char out[TAM_BUFFER_CARTAO];
  EXPECT_EQ(SeparaCartao(out, bloco->data(), bloco->size()), 1);
  EXPECT_STREQ(out, "5111111111111118");
  // With a size of 8 only "CMT:5111" may be seen, although the block goes on. Four digits are left
  // after the prefix, and they are still returned with a terminator.
  EXPECT_EQ(SeparaCartao(out, bloco->data(), 8), 1);
  EXPECT_STREQ(out, "5111");
  delete bloco;
}

TEST(PreencheAleatorio, UmValorPorChamada) {
  std::set<uint8_t> valores;
  for (int i = 0; i < 24; ++i) {
    uint8_t b[50];
    // Gives the buffer a known content first, so that a call filling just a part of it would leave
    // unequal bytes behind.
    memset(b, 0x5A, sizeof b);
    PreencheAleatorio(b, sizeof b);
    for (uint8_t x : b) ASSERT_EQ(x, b[0]);
    valores.insert(b[0]);
  }
  EXPECT_GT(valores.size(), 1u);  // 24 equal draws have a chance of 256^-23
}

// Resets the configuration and the flags per network before each test, since the tests below
// change both.
class ComRedes : public ::testing::Test {
 protected:
  void SetUp() override {
    InicializaConfiguracao();
    LimpaTodasFlagsRede();
  }
};

struct CasoValida {
  std::string cartao;
  int32_t rede;
  int esperado;
};

TEST_F(ComRedes, ValidaCartaoRede) {
  // Network 200 has no exemption of its own: with the flag it accepts "abc", while network 201
  // without the flag refuses the same text.
  LigaFlagRede(200, FLAG_REDE_SEM_CHECAGEM);
  const std::string trilha21 = "4111111111111111=2512";
  // A bare number must have 11 to 19 digits. With '=' the whole text must have 19 to 37
  // characters, or 38 if the last one is '?'. The number, '=' and 20 zeros make 16 + 1 + 20 = 37.
  // A 0x04 ends the text that is measured, so the last case still counts as 37.
  const std::vector<CasoValida> casos = {
      {"4111111111111111", TLX_REDE_NENHUMA, 0},
      {"abc", 28, 1},             // networks without checks
      {"abc", 163, 1},
      {"abc", 200, 1},            // flag 8
      {"abc", 201, 0},
      {"4111111111", 5, 0},       // 10 digits
      {"41111111111", 5, 1},      // 11
      {"4111111111111111111", 5, 1},
      {"41111111111111111111", 5, 0},
      {"41111111111a", 5, 0},
      {trilha21, 5, 1},
      {"41111111111=251210", 5, 0},  // 18 characters with '='
      {"41111111111=2512101", 5, 1}, // 19
      {"4111111111111111=" + std::string(20, '0'), 5, 1},          // 37
      {"4111111111111111=" + std::string(20, '0') + "?", 5, 1},    // 38 ending '?'
      {"4111111111111111=" + std::string(21, '0'), 5, 0},          // 38 otherwise
      {"4111111111111111=" + std::string(21, '0') + "?", 5, 0},    // 39
      {"4111111111111111=" + std::string(20, '0') + "\x04" + "XYZ", 5, 1},
  };
  for (const CasoValida &c : casos)
    EXPECT_EQ(ValidaCartaoRede(c.cartao.c_str(), c.rede), c.esperado)
        << c.cartao << " / " << c.rede;
}

TEST_F(ComRedes, RedeRecusaCmt) {
  // These networks return 0 for both classes, which means that a CMT card is not refused.
  for (int32_t r : {5, 57, 64, 125, 202, 207, 213}) {
    EXPECT_EQ(RedeRecusaCmt(r, 0x20), 0) << r;
    EXPECT_EQ(RedeRecusaCmt(r, 0x30), 0) << r;
  }
  for (int32_t r : {1, 2, 4, 28, 399})
    for (int classe : {0x20, 0x30}) EXPECT_EQ(RedeRecusaCmt(r, classe), 1) << r;
  // The setting changes the answer for network 4 alone; network 1 still refuses.
  ConfiguracaoTilbex.versao_visanet = 1;  // [Visanet] Versao = "200001"
  EXPECT_EQ(RedeRecusaCmt(4, 0x30), 0);
  EXPECT_EQ(RedeRecusaCmt(1, 0x30), 1);
}

TEST(ConverteCodigoRede, Tabela) {
  struct Caso {
    const char *codigo;
    int ok;
    int32_t rede;
  };
  // Two digits are read as a decimal number. A first letter starts at 100 for A and spans 36
  // codes: the second character adds 0 to 9 for a digit or 10 to 35 for a letter. AP is 100 + 25 =
  // 125, AZ is 135, and B0 follows with 136. Lower-case letters and a digit before a letter are
  // refused.
  const Caso casos[] = {{"11", 1, 11},  {"09", 1, 9},   {"00", 1, 0},   {"99", 1, 99},
                        {"A0", 1, 100}, {"A9", 1, 109}, {"AA", 1, 110}, {"AP", 1, 125},
                        {"AZ", 1, 135}, {"B0", 1, 136}, {"a0", 0, 0},   {"1A", 0, 0},
                        {"A-", 0, 0},   {" 1", 0, 0},   {"Aa", 0, 0}};
  for (const Caso &c : casos) {
    // The start value is no network code, so the check below also shows that a refused code leaves
    // the output as it was.
    int32_t rede = -7;
    EXPECT_EQ(ConverteCodigoRede(c.codigo, &rede), c.ok) << c.codigo;
    EXPECT_EQ(rede, c.ok ? c.rede : -7) << c.codigo;
  }
}

TEST(CodigoServico, NormalERestrito) {
  // Two characters are enough for a normal code, as "62" shows, while one character or none is
  // not.
  for (const char *s : {"101", "120", "201", "502", "601", "62"}) EXPECT_EQ(CodigoServicoNormal(s), 1) << s;
  for (const char *s : {"111", "301", "701", "001", "1", ""}) EXPECT_EQ(CodigoServicoNormal(s), 0) << s;
  // The service code follows the four digits of the expiry date: after '=' come 2512 and then 101.
  // A code starting with 3 or 7 is restricted, here 301 and 701. A track too short to be judged
  // counts as not restricted.
  EXPECT_EQ(TrilhaCodigoServicoRestrito("4111111111111111=25121010"), 0);
  EXPECT_EQ(TrilhaCodigoServicoRestrito("4111111111111111=25123010"), 1);
  EXPECT_EQ(TrilhaCodigoServicoRestrito("4111111111111111=25127010"), 1);
  EXPECT_EQ(TrilhaCodigoServicoRestrito("4111111111111111=2512301"), 0);  // only 7 after '='
  EXPECT_EQ(TrilhaCodigoServicoRestrito("4111111111111111"), 0);
}

TEST(VerificaCartaoEan13, ValidosEInvalidos) {
  // The last digit brings the sum with the weights 1 and 3 to a multiple of ten: the first twelve
  // digits of 4006381333931 give 89, so the check digit is 1. A single '?' may follow the 13
  // digits.
  for (const char *s : {"4006381333931", "7891000315507", "4006381333931?"})
    EXPECT_EQ(VerificaCartaoEan13(s), 1) << s;
  // Covers wrong check digits, 12 and 14 digits, and a letter as the last digit or behind it. The
  // '?' does not help when 14 digits stand before it.
  for (const char *s : {"4006381333932", "7891000315508", "400638133393", "40063813339310",
                        "4006381333931X", "400638133393A", "40063813339311?"})
    EXPECT_EQ(VerificaCartaoEan13(s), 0) << s;
}

TEST(VerificaCartaoPrivateLabelA, ValidosEInvalidos) {
  // The accepted layouts differ in length and in whether '=' is present, and each has its own
  // marks at fixed positions. The first one also satisfies the Luhn sum, which is 70 for this
  // number.
  const char *validos[] = {
      "1234567890123486",                        // 16 without '='
      "1987654321012360000001",                  // 22: "000" at 17-19, ends "001"
      "10000000000005110112345=2512",            // 23-digit number, "01" at 17-18
      "1111222233334477=25120000000000063",      // 16-digit number, "63" at 33-34
  };
  for (const char *s : validos) EXPECT_EQ(VerificaCartaoPrivateLabelA(s), 1) << s;
  // Most entries take one of the layouts above and break a single condition, so a failure points
  // to the check that was lost.
  const char *invalidos[] = {
      "1234567890123487",                        // Luhn digit wrong
      "1234567890123496",                        // modulus-11 digit wrong
      "2234567890123486",                        // first character
      "12345678901234861",                       // 17 characters
      "1987654321012361000001",                  // "000" missing at 17-19
      "1987654321012360000002",                  // does not end "001"
      "10000000000005110212345=2512",            // "02" instead of "01"
      "1111222233334477=25120000000000064",      // "64" instead of "63"
      "1111222233334477=2512",                   // too short for positions 33-34
      "123456789012345=2512",                    // a 15-digit number
      "12345678901234X6",
  };
  for (const char *s : invalidos) EXPECT_EQ(VerificaCartaoPrivateLabelA(s), 0) << s;
}

TEST(VerificaCartaoPrivateLabelB, FormatosELista) {
  // The list is a global shared with other tests. It is copied here and written back at the end,
  // so the checks between must not leave the test early.
  ListaBins salva = ListaBinsLeader2;
  memset(&ListaBinsLeader2, 0, sizeof ListaBinsLeader2);
  ListaBinsLeader2.quantidade = 2;
  // The bytes are copied without a terminator; the zeros from the memset end the shorter patterns.
  memcpy(ListaBinsLeader2.bins[0], "6365", 4);
  memcpy(ListaBinsLeader2.bins[1], "777", 3);
  // A match is tested as non-zero, not as exactly 1. The number must begin with a listed pattern
  // and have 13 or 20 digits; 16 digits pass with 636568, but not with the other number that
  // matches 6365.
  EXPECT_NE(VerificaCartaoPrivateLabelB("6365000000000"), 0);          // 13
  EXPECT_NE(VerificaCartaoPrivateLabelB("6365680000000000"), 0);       // 16 with 636568
  EXPECT_EQ(VerificaCartaoPrivateLabelB("6365000000000000"), 0);       // 16 otherwise
  EXPECT_NE(VerificaCartaoPrivateLabelB("77700000000000000000"), 0);   // 20
  EXPECT_EQ(VerificaCartaoPrivateLabelB("7770000000000000000"), 0);    // 19
  EXPECT_EQ(VerificaCartaoPrivateLabelB("636500000=000"), 0);          // holds '='
  EXPECT_EQ(VerificaCartaoPrivateLabelB("5000000000000"), 0);          // not in the list
  // The patterns are still in the array. The count alone makes the list empty.
  ListaBinsLeader2.quantidade = 0;
  EXPECT_EQ(VerificaCartaoPrivateLabelB("6365000000000"), 0);
  ListaBinsLeader2 = salva;
}

TEST(BinNaLista, PadroesEQuantidade) {
  ListaBins l;
  memset(&l, 0, sizeof l);
  // One pattern of each kind: a range compared with the leading digits (411111 lies between 400000
  // and 499999), 'x' and '.' as places that match whatever character stands there, and a literal
  // that fills all 16 bytes of its entry.
  const char *padroes[] = {"400000-499999", "5x11", "6.01", "1234567890123456"};
  for (int i = 0; i < 4; ++i) memcpy(l.bins[i], padroes[i], strlen(padroes[i]));
  l.quantidade = 4;
  EXPECT_EQ(BinNaLista("4111111111111111", &l), 1);
  EXPECT_EQ(BinNaLista("5911000000000000", &l), 1);
  EXPECT_EQ(BinNaLista("6Z01000000000000", &l), 1);
  EXPECT_EQ(BinNaLista("12345678901234567", &l), 1);  // a pattern of 16 characters, no NUL
  EXPECT_EQ(BinNaLista("5912000000000000", &l), 0);
  EXPECT_EQ(BinNaLista("3111111111111111", &l), 0);
  l.quantidade = 1;  // only the first pattern counts
  EXPECT_EQ(BinNaLista("5911000000000000", &l), 0);
  l.quantidade = 0;
  EXPECT_EQ(BinNaLista("4111111111111111", &l), 0);
  l.quantidade = 200;  // a count above 20 reads no further than the 20 patterns
  EXPECT_EQ(BinNaLista("4111111111111111", &l), 1);
}

TEST(BinBloqueadoRedecard, FaixasSoParaRede5) {
  // The bounds are compared with the first eight digits and both belong to the range: 45671234
  // lies inside 45670000 to 45679999, and so do the two ends.
  FaixaBinBloqueado faixas[] = {{40000000, 40009999}, {45670000, 45679999}, {50000000, 59999999}};
  FaixaBinBloqueado *salva = BinsBloqueadosRedecard;
  const int32_t n_salvo = nBinsBloqueadosRedecard;
  // The global now points to an array on this stack frame. It must be set back before the test
  // ends, or later callers would read memory that no longer exists.
  BinsBloqueadosRedecard = faixas;
  nBinsBloqueadosRedecard = 3;
  EXPECT_EQ(BinBloqueadoRedecard("4567123412341234", 5), 1);
  EXPECT_EQ(BinBloqueadoRedecard("4567000012341234", 5), 1);
  EXPECT_EQ(BinBloqueadoRedecard("4567999912341234", 5), 1);
  // The same card is not blocked on network 4, although its first eight digits are in the range.
  EXPECT_EQ(BinBloqueadoRedecard("4567123412341234", 4), 0);
  EXPECT_EQ(BinBloqueadoRedecard("4568000012341234", 5), 0);
  EXPECT_EQ(BinBloqueadoRedecard("4000555512341234", 5), 1);
  EXPECT_EQ(BinBloqueadoRedecard("5500000000000004", 5), 1);
  EXPECT_EQ(BinBloqueadoRedecard("6000000000000000", 5), 0);
  EXPECT_EQ(BinBloqueadoRedecard("4567123", 5), 0);  // fewer than 8 characters
  nBinsBloqueadosRedecard = 0;
  EXPECT_EQ(BinBloqueadoRedecard("4567123412341234", 5), 0);
  BinsBloqueadosRedecard = salva;
  nBinsBloqueadosRedecard = n_salvo;
}

// ---- The Visa/125 choice per open merchant -------------------------------------------------

class Visa4 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char modelo[] = "/tmp/h22vcXXXXXX";
    // mkdtemp replaces the X's in the buffer it is given, which is why the template is a writable
    // array and not a literal.
    raiz_ = mkdtemp(modelo);
    // The variable must point to the new directory before SetUp and the tests read their
    // configuration from there.
    setenv("MORVO_DIR", raiz_.c_str(), 1);
    fs::create_directories(raiz_ + "/bin");
    fs::create_directories(raiz_ + "/config");
    ASSERT_EQ(chdir((raiz_ + "/bin").c_str()), 0);
    ASSERT_EQ(CriaSemaforoRoteamento(), 0);
  }
  static void TearDownTestSuite() {
    // Leaves the directory tree before deleting it, because the set-up made its bin directory the
    // working directory of the process.
    if (chdir("/") != 0) return;
    fs::remove_all(raiz_);
  }
  void SetUp() override {
    InicializaConfiguracao();
    ASSERT_EQ(InicializaTabEmpresasAbertasProtegido(), 1);
  }
  // Creates the parent directories if needed and replaces a file that already exists. The stream
  // is a temporary that closes at the end of the statement, so the content is written out before
  // the next call reads it.
  static void Arquivo(const std::string &relativo, const std::string &conteudo) {
    fs::path p = raiz_ + "/" + relativo;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << conteudo;
  }
  static void AbreEmpresa(const char *empresa) {
    // The merchant's own file has to be there before the lookup, which opens the merchant when it
    // is not yet in the table.
    Arquivo(std::string("config/") + empresa + ".cnf", std::string(688, '\0'));
    // The table is searched and extended while the routing semaphore is held. The result is
    // checked after the release, because a failing ASSERT returns at once and would otherwise
    // leave the semaphore taken.
    ObtemSemaforoRoteamento();
    int resultado = -1;
    ProcuraOuAbreEmpresa(&resultado, empresa, "", 0);
    LiberaSemaforoRoteamento();
    ASSERT_EQ(resultado, 0);
  }
  static int UsaVisa4(const char *empresa, const char *cartao) {
    ObtemSemaforoRoteamento();
    // The answer is copied to a local so that the semaphore can be released before returning.
    const int r = EmpresaUsaVisa4(empresa, cartao);
    LiberaSemaforoRoteamento();
    return r;
  }
  static std::string raiz_;
};
std::string Visa4::raiz_;

TEST_F(Visa4, TrilhaRedeNaoIniciadaEArquivoLidoUmaVez) {
  // The two merchants have opposite values, so the checks can tell a value read from the file from
  // a fixed answer.
  Arquivo("config/EmpresasQueDevemUtilizarVisa4.ini", "[Empresas]\n00001111=1\n00002222=0\n");
  AbreEmpresa("00001111");
  AbreEmpresa("00002222");
  EXPECT_EQ(UsaVisa4("00001111", "4111111111111111=2512"), 0);  // track 2: never
  EXPECT_EQ(UsaVisa4("00002222", "4111111111111111"), 1);       // network 4 never came up
  // From here on the file decides. Merchant 00002222 goes from 1 to 0, because its answer above
  // came from network 4 being down and not from its own setting.
  LigaLinkRede(4);
  EXPECT_EQ(UsaVisa4("00001111", "4111111111111111"), 1);
  EXPECT_EQ(UsaVisa4("00002222", "4111111111111111"), 0);
  EXPECT_EQ(UsaVisa4("00003333", "4111111111111111"), 0);       // not open
  // the value is kept in the entry: a later change of the file is not seen
  Arquivo("config/EmpresasQueDevemUtilizarVisa4.ini", "[Empresas]\n00001111=0\n00002222=1\n");
  // Both answers are the opposite of what the rewritten file says, which shows that they come from
  // the table entry.
  EXPECT_EQ(UsaVisa4("00001111", "4111111111111111"), 1);
  EXPECT_EQ(UsaVisa4("00002222", "4111111111111111"), 0);
  AbreEmpresa("00004444");  // opened after the change: reads the new file (no key: 0)
  EXPECT_EQ(UsaVisa4("00004444", "4111111111111111"), 0);
}

TEST_F(Visa4, BloqueioBinsDoArquivo) {
  // a line '*' + 4567 blocks every card whose first eight digits begin 4567; without '*' the
  // line is ignored
  Arquivo("config/tilbex.ini", "[BloqueioBins]\nHabilitaBloqueioBins=1\n");
  Arquivo("config/BloqueioBins.005", "*4567\n4568\n");
  // The ranges are kept in memory, so a change to the file counts only after this call.
  CarregaBloqueioBins();
  // The line *4567 stands for the eight-digit values 45670000 to 45679999. 45670000 and 45679999
  // are its two ends, while 45669999 lies just below it.
  EXPECT_EQ(BinBloqueadoRedecard("4567000011112222", 5), 1);
  EXPECT_EQ(BinBloqueadoRedecard("4567999911112222", 5), 1);
  EXPECT_EQ(BinBloqueadoRedecard("4567999911112222", 4), 0);
  EXPECT_EQ(BinBloqueadoRedecard("4568000011112222", 5), 0);
  EXPECT_EQ(BinBloqueadoRedecard("4566999911112222", 5), 0);
  // An emptied file followed by another load must drop the earlier ranges, so blocks can be lifted
  // without a restart. It also keeps them out of later tests.
  Arquivo("config/BloqueioBins.005", "");
  CarregaBloqueioBins();
  EXPECT_EQ(BinBloqueadoRedecard("4567000011112222", 5), 0);
}

}  // namespace
