// EMV result records: the lengths they keep and read back, the packing, the context's date
// rules, and the record number they leave in the complement.
#include "resultado_emv_redecard.h"

#include <gtest/gtest.h>

#include <string>

#include "qd_byteorder.h"
#include "canaistrace.h"
#include "controle_redecard.h"
#include "morvo_test_time.h"
#include "redecard_teste.h"

namespace {

using namespace redecard;

struct Transacao {
  RegLogRedecard reg{};
  ComplementoLogRedecard comp{};
  Transacao(const char *dataTrn, const char *dataControle, const char *ano,
            const char *nsuHost = "12345678") {
    GravaCampoRegLog(&reg, RLR_NSU, RLR_NSU_TAM, "000042");
    GravaCampoRegLog(&reg, RLR_NSU_HOST, RLR_NSU_HOST_TAM - 1, nsuHost);
    GravaCampoRegLog(&reg, RLR_DATA, 4, dataTrn);
    GravaCampoRegLog(&reg, RLR_EMPRESA, RLR_EMPRESA_TAM, "00000001");
    memcpy(CampoComplemento(&comp, CLR_DATA_INSERCAO), dataControle, 4);
    GravaCampoComplemento(&comp, CLR_ANO, 4, ano);
  }
};

class ResultadoEmv : public ::testing::Test {
 protected:
  // The directory and the fixed clock are members, so they exist before the control files are set
  // up here. TearDown closes those files before the members are destroyed.
  void SetUp() override { InicializaArqControle("005", TAM_REG_CONTROLE, 5); }
  void TearDown() override { FechaTodosArqControle(); }
  redecard_teste::Raiz raiz_;
  morvo_test::FakeClock relogio_{morvo_test::LocalEpoch(2026, 12, 14, 10)};
};

// ISR and EMV use different 16-character patterns, so data stored in the wrong field would show. A
// pattern must have at least 16 characters.
std::string Hex(size_t n, const char *padrao = "0123456789ABCDEF") {
  std::string h;
  for (size_t i = 0; i < n; ++i) h += padrao[i % 16];
  return h;
}

// What is stored and what reads back can differ: an ISR of 1200 is stored with length 1000, yet
// reads back as 0, and so does one of 950, which is stored without an audit line.
TEST_F(ResultadoEmv, LengthsAreCutStoredAndReadBack) {
  struct Caso {
    const char *nome;
    int32_t isr, emv;            // lengths given
    int32_t isrLido, emvLido;    // lengths read back
    int auditIsr, auditEmv;
  } casos[] = {
      {"ISR 1200 and EMV 100 keep 1000 and 0", 1200, 100, 0, 0, 1, 1},
      {"ISR 950 reads back as nothing", 950, 0, 0, 0, 0, 0},
      {"odd ISR of 5 digits", 5, 20, 5, 20, 0, 0},
      {"EMV alone", 0, 300, 0, 300, 0, 0},
      {"EMV cut to the room the ISR leaves", 400, 700, 400, 0, 0, 1},
      {"negative lengths are none", -3, -1, 0, 0, 0, 0},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    redecard_teste::Canais canais;
    Transacao t("1214", "1214", "2026");
    const std::string isr = Hex(c.isr > 0 ? static_cast<size_t>(c.isr) : 0);
    const std::string emv = Hex(c.emv > 0 ? static_cast<size_t>(c.emv) : 0, "FEDCBA9876543210");
    char contexto[TAM_CONTEXTO_EMV];
    // The EMV length and text come before the ISR pair, the reverse of the order in the case
    // table.
    ASSERT_EQ(InsereRegResultEmv(&t.reg, &t.comp, c.emv, emv.c_str(), c.isr, isr.c_str(), contexto),
              1);
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Tam Isr=1200 > 1000"), c.auditIsr);
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Tam Emv="), c.auditEmv);
    const uint32_t numero = RegistroEmvComplemento(&t.comp);
    ASSERT_GT(numero, 0u);
    uint8_t registro[TAM_REG_CONTROLE];
    ASSERT_EQ(LeRegistroControle("00000001", registro, numero, "1214"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(registro), 7), std::string("000042\0", 7));
    // The ISR length is at offset 25 and its digits start at 27. Five digits "01234" pack into
    // 0x01, 0x23, 0x4F at 27 to 29, so the EMV length falls at 30; its place moves with the ISR
    // length.
    if (c.isr == 5) {
      EXPECT_EQ(registro[25], 5);
      EXPECT_EQ(registro[27 + 2], 0x4F);  // the odd digit and a filler nibble, in 3 bytes
      EXPECT_EQ(registro[30], 20);       // the EMV length word right behind them
    }
    if (c.isr == 1200) {
      EXPECT_EQ(QD_LoadUInt16Le(&registro[25]), 1000);
    }
    // Starting at -1 makes a length of 0 proof that the reader wrote it.
    int32_t tamEmv = -1, tamIsr = -1;
    char emvLido[1100], isrLido[1100];
    LeRegResultEmv(registro, &tamEmv, emvLido, &tamIsr, isrLido);
    EXPECT_EQ(tamIsr, c.isrLido);
    EXPECT_EQ(tamEmv, c.emvLido);
    EXPECT_EQ(std::string(isrLido), isr.substr(0, static_cast<size_t>(c.isrLido)));
    EXPECT_EQ(std::string(emvLido), emv.substr(0, static_cast<size_t>(c.emvLido)));
  }
}

// The context is the host NSU padded to 12 digits, four date digits and a two-digit year. A sale
// on the control date is written DDMM, so 1214 becomes 1412; on another date it stays MMDD. A
// December sale in a January file takes the year before, 2027 giving 26, and a January sale in a
// December file the year after.
TEST_F(ResultadoEmv, ContextFollowsTheTwoDateRules) {
  struct Caso {
    const char *dataTrn, *dataControle, *ano, *nsuHost;
    const char *esperado;
  } casos[] = {
      {"1214", "1214", "2026", "12345678", "00001234567814122" "6"},  // same day: DDMM
      {"1231", "0101", "2027", "12345678", "00001234567812312" "6"},  // Dec sale, Jan file
      {"0101", "1231", "2026", "12345678", "00001234567801012" "7"},  // Jan sale, Dec file
      {"1213", "1214", "2026", "123456789", "00012345678912132" "6"},  // other day, MMDD
      {"1214", "1214", "2026", "", "00000000000014122" "6"},
  };
  for (const Caso &c : casos) {
    Transacao t(c.dataTrn, c.dataControle, c.ano, c.nsuHost);
    char contexto[TAM_CONTEXTO_EMV];
    MontaContextoEmv(&t.reg, &t.comp, contexto);
    // The context has no terminator, so its length is given explicitly.
    EXPECT_EQ(std::string(contexto, TAM_CONTEXTO_EMV), c.esperado) << c.dataTrn << c.dataControle;
  }
  // The writer hands the same 18 bytes back and stores them at offset 7.
  Transacao t("1213", "1214", "2026");
  char contexto[TAM_CONTEXTO_EMV];
  ASSERT_EQ(InsereRegResultEmv(&t.reg, &t.comp, 4, "9F26", 0, "", contexto), 1);
  uint8_t registro[TAM_REG_CONTROLE];
  // The record is found under the control date 1214, not under the sale's own date 1213.
  ASSERT_EQ(LeRegistroControle("00000001", registro, RegistroEmvComplemento(&t.comp), "1214"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(registro) + 7, 18), std::string(contexto, 18));
}

// With this company code the append fails. The call then returns 0 and the complement's record
// number stays at the 0 set beforehand, where a successful append would leave a positive number.
TEST_F(ResultadoEmv, AFailedAppendAnswersZeroAndLeavesTheNumber) {
  Transacao t("1214", "1214", "2026");
  GravaCampoRegLog(&t.reg, RLR_EMPRESA, RLR_EMPRESA_TAM, "../../..");
  DefineRegistroEmvComplemento(&t.comp, 0);
  char contexto[TAM_CONTEXTO_EMV];
  EXPECT_EQ(InsereRegResultEmv(&t.reg, &t.comp, 4, "9F26", 0, "", contexto), 0);
  EXPECT_EQ(RegistroEmvComplemento(&t.comp), 0u);
}

}  // namespace
