// Tests of the request readers: card-data field and the tagged items.
#include "leitores_pdv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campospdv.h"
#include "stone_test_util.h"

using namespace stone;

using stone_teste::Requisicao;

namespace {

// Separator byte that stands before the card number or track 2, and again before track 1. Text
// ahead of the first one, such as "CMT:", is skipped.
const std::string S(1, '\x04');

TEST(ValidaTrilhas, Cases) {
  struct Caso {
    std::string campo;
    int resultado;
    const char *erro;
    // '1' when the field carries a track 2, '2' when it carries the bare card number, 0 when it is
    // refused.
    char modo;
    std::string cartao;
    std::string trilha2;
    std::string trilha1;
  };
  const std::string t2 = "4111111111111111=25121011234";
  const std::string t1 = "B4111111111111111^TESTE/CARTAO^2512101";
  // The refused sizes are one past what the buffers hold: 17 + 21 = 38 characters of track 2
  // against 37 plus the NUL, 77 of track 1 against 76, and a 20-digit card against 19. Eight
  // digits are too few. A leading ';' stays in track 2 but not in the card number.
  const Caso casos[] = {
      {"CMT:" + S + "4111111111111111", 1, "", '2', "4111111111111111", "", ""},
      {S + t2 + S + t1, 1, "", '1', "4111111111111111", t2, t1},
      {S + ";" + t2, 1, "", '1', "4111111111111111", ";" + t2, ""},
      {S + "4111111111111111=" + std::string(21, '1'), 0, "Trilha2 invalida", 0, "", "", ""},
      {S + "41111111", 0, "Cartao invalido", 0, "", "", ""},
      {S + std::string(20, '4') + "=2512", 0, "Cartao invalido", 0, "", "", ""},
      {S + t2 + S + std::string(77, 'B'), 0, "Trilha1 invalida", 0, "", "", ""},
      {"", 0, "Cartao invalido", 0, "", "", ""},
  };
  for (const Caso &c : casos) {
    // The outputs start as "x" so that an expected empty string proves the reader cleared them, on
    // refusal as well as when a track is absent. The error text starts uninitialized, so success
    // must write an empty one.
    char trilha1[77] = "x", trilha2[38] = "x", cartao[20] = "x", erro[TAM_TEXTO_ERRO_TRILHAS];
    char modo = 0;
    EXPECT_EQ(ValidaTrilhas(c.campo.c_str(), c.campo.size(), trilha1, trilha2, cartao, erro, &modo),
              c.resultado)
        << c.campo;
    EXPECT_STREQ(erro, c.erro) << c.campo;
    EXPECT_EQ(modo, c.modo) << c.campo;
    EXPECT_EQ(cartao, c.cartao) << c.campo;
    EXPECT_EQ(trilha2, c.trilha2) << c.campo;
    EXPECT_EQ(trilha1, c.trilha1) << c.campo;
  }
  // The field ends at its given size even without a NUL.
  std::string semNul = S + "4111111111111111=2512101";
  char cartao[20], erro[TAM_TEXTO_ERRO_TRILHAS], modo = 0;
  // Nine bytes are the separator and eight digits, too short for a card. Reading on would find a
  // valid 16-digit number and return 1. The track buffers are null, so they must not be written.
  EXPECT_EQ(ValidaTrilhas(semNul.data(), 9, nullptr, nullptr, cartao, erro, &modo), 0);
  EXPECT_STREQ(erro, "Cartao invalido");
}

// Each text defaults to empty, so a table case names just the fields its item fills and a stray
// write to another field fails the comparison.
struct Esperado {
  int chip = 0;
  uint8_t temChip = 0;
  std::string dadosChip, aprovador, recusa, leitura;
  uint8_t fallback = 0, cvm1 = 0, cvm2 = 0;
  std::string resultadoCvm, panSeq, dadosLeitura, ksn, pin1, pin3, pin4, caminho;
  std::string sadq0, sadq2, sadq3, sadq4, sadq5;
};

// Names are matched as text, and one that matches no line below changes nothing. A new field needs
// a member in Esperado, a line here and a comparison in the table test.
Esperado E(std::initializer_list<std::pair<const char *, std::string>> campos, int chip = 0) {
  Esperado e;
  e.chip = chip;
  for (auto [k, v] : campos) {
    std::string n = k;
    if (n == "dadosChip") e.dadosChip = v;
    if (n == "aprovador") e.aprovador = v;
    if (n == "recusa") e.recusa = v;
    if (n == "leitura") e.leitura = v;
    if (n == "resultadoCvm") e.resultadoCvm = v;
    if (n == "panSeq") e.panSeq = v;
    if (n == "dadosLeitura") e.dadosLeitura = v;
    if (n == "ksn") e.ksn = v;
    if (n == "pin1") e.pin1 = v;
    if (n == "pin3") e.pin3 = v;
    if (n == "pin4") e.pin4 = v;
    if (n == "caminho") e.caminho = v;
    if (n == "sadq0") e.sadq0 = v;
    if (n == "sadq2") e.sadq2 = v;
    if (n == "sadq3") e.sadq3 = v;
    if (n == "sadq4") e.sadq4 = v;
    if (n == "sadq5") e.sadq5 = v;
  }
  return e;
}

// The work area is cleared once and then passed through the four readers, so the table also shows
// that a reader whose item is absent leaves the others' fields alone.
void LeTudo(const std::string &req, DadosTransacaoStone *d, int *chip) {
  memset(d, 0, sizeof *d);
  *chip = ParamsEMV(nullptr, req.data(), d);
  LeKsnPdv(nullptr, req.data(), d);
  LeSadqPdv(nullptr, req.data(), d);
  LeDpinPdv(nullptr, req.data(), d);
}

TEST(LeitoresItens, Table) {
  struct Caso {
    std::string item;
    Esperado e;
    uint8_t temChip, fallback, cvm1, cvm2;
  };
  // A DPCHIP field is a two-digit number, a three-digit length and its data, with ';' between
  // fields: 01 008 9F260102. Field 02 after 01 replaces the chip data and is also kept as refusal
  // data. In 03, "030000000100" gives reading data "030" and PAN sequence "01" from its ninth and
  // tenth characters. Field 05 has one character before the result digit. Unknown field 99 is
  // skipped by its length, and a length of 999 is cut to the data present.
  const Caso casos[] = {
      {"DPCHIP:", E({}), 1, 0, 0, 0},
      {"DPCHIP:01008" "9F260102", E({{"dadosChip", "9F260102"}, {"aprovador", "0"}}, 1), 1, 0, 0, 0},
      {"DPCHIP:01004AAAA;02004BBBB",
       E({{"dadosChip", "BBBB"}, {"aprovador", "1"}, {"recusa", "BBBB"}}, 1), 1, 0, 0, 0},
      {"DPCHIP:03012030000000100;04003211",
       E({{"leitura", "CICC"}, {"panSeq", "01"}, {"dadosLeitura", "030"}, {"resultadoCvm", "2"}}, 1),
       1, 0, 1, 1},
      {"DPCHIP:03003001;04003101", E({{"leitura", "MGST"}, {"dadosLeitura", "001"}, {"resultadoCvm", "1"}}, 1),
       1, 1, 0, 0},
      {"DPCHIP:03003992;05004X110", E({{"dadosLeitura", "992"}, {"resultadoCvm", "1"}}, 1), 1, 1, 1, 0},
      {"DPCHIP:99002ZZ;01002AB", E({{"dadosChip", "AB"}, {"aprovador", "0"}}, 1), 1, 0, 0, 0},
      {"DPCHIP:01999AB", E({{"dadosChip", "AB"}, {"aprovador", "0"}}, 1), 1, 0, 0, 0},  // cut short
      {"KSNKC:1=ABCDEFGHIJ0123456789,1=XYZ", E({{"ksn", "XYZ"}}), 0, 0, 0, 0},
      {"KSNKC:2=AAA,1=BBB", E({}), 0, 0, 0, 0},
      {"KSNKC:1=" + std::string(25, 'K'), E({{"ksn", "KKKKKKKKKKKKKKKKKKKK"}}), 0, 0, 0, 0},
      {"DPIN:v1;v2;v3;v4;v5;", E({{"pin1", "v1"}, {"pin3", "v3"}, {"pin4", "v4"}}), 0, 0, 0, 0},
      {"DPIN:v1;v2;v3;v4;v5;v6;", E({{"pin1", "v1"}, {"pin3", "v3"}, {"pin4", "v4"}, {"caminho", "v2/v6/v5"}}),
       0, 0, 0, 0},
      {"DPIN:v1;v2", E({{"pin1", "v1"}}), 0, 0, 0, 0},
      {"SADQ:0003ABC0205Cidad0302SP0400050501234",
       E({{"sadq0", "ABC"}, {"sadq2", "Cidad"}, {"sadq3", "SP"}, {"sadq4", "BR"}, {"sadq5", "01234"}}), 0,
       0, 0, 0},
      {"SADQ:0030" + std::string(30, 'N') + "9902xx00", E({{"sadq0", std::string(25, 'N')}}), 0, 0,
       0, 0},
  };
  for (const Caso &c : casos) {
    // The tested item comes second, so a reader has to find its tag beyond another item.
    std::string req = Requisicao({"CAMPO:1", c.item});
    DadosTransacaoStone d;
    int chip = 0;
    LeTudo(req, &d, &chip);
    const Esperado &e = c.e;
    EXPECT_EQ(chip, e.chip) << c.item;
    // The flag records that the item came, even empty: a bare "DPCHIP:" sets it while ParamsEMV
    // returns 0.
    EXPECT_EQ(d.temDadosChip, c.temChip) << c.item;
    EXPECT_EQ(std::string(d.dadosChip), e.dadosChip) << c.item;
    EXPECT_EQ(std::string(d.aprovador), e.aprovador) << c.item;
    EXPECT_EQ(std::string(d.dadosRecusa), e.recusa) << c.item;
    EXPECT_EQ(std::string(d.codigoLeitura), e.leitura) << c.item;
    EXPECT_EQ(d.fallback, c.fallback) << c.item;
    EXPECT_EQ(d.cvm1, c.cvm1) << c.item;
    EXPECT_EQ(d.cvm2, c.cvm2) << c.item;
    EXPECT_EQ(std::string(d.resultadoCvm), e.resultadoCvm) << c.item;
    EXPECT_EQ(std::string(d.panSequencia), e.panSeq) << c.item;
    EXPECT_EQ(std::string(d.dadosLeitura), e.dadosLeitura) << c.item;
    // A repeated entry 1 replaces the earlier one, so XYZ wins; an entry 2 in front leaves the KSN
    // empty although a 1 follows. Values are cut to 20 characters.
    EXPECT_EQ(std::string(d.ksn), e.ksn) << c.item;
    EXPECT_EQ(std::string(d.pinpadValor1), e.pin1) << c.item;
    EXPECT_EQ(std::string(d.pinpadValor3), e.pin3) << c.item;
    EXPECT_EQ(std::string(d.pinpadValor4), e.pin4) << c.item;
    // The path is joined as v2/v6/v5 and needs the sixth value: with five, values 1, 3 and 4 are
    // still stored but the path stays empty.
    EXPECT_EQ(std::string(d.pinpadCaminho), e.caminho) << c.item;
    EXPECT_EQ(std::string(d.dadosAdquirente0), e.sadq0) << c.item;
    EXPECT_EQ(std::string(d.dadosAdquirente2), e.sadq2) << c.item;
    EXPECT_EQ(std::string(d.dadosAdquirente3), e.sadq3) << c.item;
    // SADQ fields are a two-digit number, a two-digit length and the data. Field 04 sent with
    // length 00 becomes "BR", but stays empty when it is not sent at all. Field 00 is cut from 30
    // to 25 characters, and the lone "00" at the end, without a length, is ignored.
    EXPECT_EQ(std::string(d.dadosAdquirente4), e.sadq4) << c.item;
    EXPECT_EQ(std::string(d.dadosAdquirente5), e.sadq5) << c.item;
  }
}

// A full 2048-byte receive buffer whose last item has no NUL: each reader stops at the end of
// the request's data (ASan sees any byte read past it).
TEST(LeitoresItens, RequestWithoutNulIsReadInsideItsBytes) {
  // Each item breaks off at a point where its reader expects more, so the run of nines is taken as
  // lengths or values that reach the end of the buffer.
  const char *itens[] = {"DPCHIP:01", "KSNKC:1=", "SADQ:00", "DPIN:a;b;c;d;e;f"};
  for (const char *item : itens) {
    std::string req = Requisicao({"X:1"});
    std::string cauda = std::string(item) + std::string(2048, '9');
    req += cauda;
    req.resize(2048);
    // Taken after the resize, which may move the string's storage and leave an earlier pointer
    // dangling.
    HeaderPdv *h = reinterpret_cast<HeaderPdv *>(&req[0]);
    // The header still holds the size of the short request; without this the readers would stop
    // before the long tail.
    PdvDefineTamDados(h, static_cast<uint16_t>(2048 - PDV_TAM_HEADER));
    // A std::string keeps a NUL after its last character, which would hide an overrun; the
    // vector's block has none.
    std::vector<char> buffer(req.begin(), req.end());  // exactly 2048 bytes, no NUL at the end
    DadosTransacaoStone d;
    int chip = 0;
    memset(&d, 0, sizeof d);
    chip = ParamsEMV(nullptr, buffer.data(), &d);
    LeKsnPdv(nullptr, buffer.data(), &d);
    LeSadqPdv(nullptr, buffer.data(), &d);
    LeDpinPdv(nullptr, buffer.data(), &d);
    if (std::string(item) == "KSNKC:1=") {
      EXPECT_EQ(std::string(d.ksn), std::string(20, '9'));
    }
    if (std::string(item) == "DPCHIP:01") {
      EXPECT_EQ(chip, 1);
    }
  }
}

// The console dumps of the chip data never show the card: the values of 57, 5A, 5F20, 5F24,
// 9F1F and 9F20 are starred, the other tags shown.
TEST(ParamsEMV, DebugDumpMasksCardTags) {
  const std::string chip = "5A0841111111111111115F200A4A4F414F2053494C56415F24032512319F2701809F1F03313233"
                           "5708411111111111111D9F20023435";
  char tam[4];
  // The length must be exactly three digits, as the reader expects; tam holds them and the NUL
  // while the chip text stays under 1000 characters.
  snprintf(tam, sizeof tam, "%03zu", chip.size());
  std::string req = Requisicao({"DPCHIP:01" + std::string(tam) + chip, "VRSCLI:1.0"});
  DadosTransacaoStone d;
  memset(&d, 0, sizeof d);
  // The debug switch outlives this test, so it is turned off again as soon as the output is
  // captured.
  HabilitaDebug(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ParamsEMV(nullptr, req.data(), &d), 1);
  std::string saida = testing::internal::GetCapturedStderr();
  HabilitaDebug(0);
  EXPECT_EQ(std::string(d.dadosChip), chip);  // the work area keeps the data as sent
  // Tags and lengths stay readable and each value character becomes one star: eight bytes of 5A
  // give sixteen stars. 9F27 keeps its 80.
  EXPECT_NE(saida.find("REG01:5A08****************5F200A********************5F2403******9F270180"
                       "9F1F03******5708****************9F2002****"),
            std::string::npos)
      << saida;
  EXPECT_NE(saida.find("VRSCLI:1.0;"), std::string::npos);
  EXPECT_NE(saida.find("EMV_Dados    = [5A08****"), std::string::npos);
  // These searches cover the whole output, so neither the raw item dump nor the EMV_Dados line may
  // leak the number or the start of the 5F20 value.
  EXPECT_EQ(saida.find("4111111111111111"), std::string::npos);
  EXPECT_EQ(saida.find("4A4F414F"), std::string::npos);
}

}  // namespace
