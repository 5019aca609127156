// The daily control files: header and record numbers, reads and writes past the end, the
// store's 500 open files, the year of a file's day, and the send-table file's opening.
#include "controle_redecard.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "morvo_test_time.h"
#include "redecard_teste.h"

namespace {

using namespace redecard;
using morvo_test::FakeClock;
using morvo_test::LocalEpoch;

// The store is reached through free functions and outlives a single test, so each test sets it up
// and closes its files again. The temporary tree and the fake clock are members: they exist before
// SetUp and are destroyed only after TearDown, when the files are already closed.
class Controle : public ::testing::Test {
 protected:
  void SetUp() override { InicializaArqControle("005", TAM_REG_CONTROLE, 5); }
  void TearDown() override { FechaTodosArqControle(); }
  std::string Arquivo(const char *empresa, const char *mmdd) {
    return raiz_ / (std::string("log/controles/") + empresa + "/rsf_" + mmdd + ".005");
  }
  redecard_teste::Raiz raiz_;
  FakeClock relogio_{LocalEpoch(2026, 12, 14, 10)};
};

// Descriptors of this process open on the path.
std::vector<std::string> DescritoresDe(const std::string &caminho) {
  std::vector<std::string> fds;
  for (const std::string &fd : basico_test::List("/proc/self/fd")) {
    // readlink adds no terminator; the zeroed buffer with one spare byte supplies it. A descriptor
    // that has closed since the listing makes readlink fail and is skipped.
    char alvo[PATH_MAX + 1] = {};
    if (readlink(("/proc/self/fd/" + fd).c_str(), alvo, PATH_MAX) > 0 && caminho == alvo)
      fds.push_back(fd);
  }
  return fds;
}
int AbertosEm(const std::string &caminho) { return static_cast<int>(DescritoresDe(caminho).size()); }

// The open flags of a descriptor (octal "flags:" of fdinfo).
unsigned long FlagsDe(const std::string &fd) {
  const std::string info = basico_test::ReadBytes("/proc/self/fdinfo/" + fd);
  const size_t pos = info.find("flags:");
  // The 6 skips "flags:", and strtoul passes over the blanks before the octal number. A missing
  // entry gives 0, which fails a check for a set flag.
  return pos == std::string::npos ? 0 : strtoul(info.c_str() + pos + 6, nullptr, 8);
}

// A record size of 0 counts as not configured. Writing and reading refuse with different codes, so
// a caller can tell which one failed.
TEST(ControleSemConfiguracao, RefusesUntilInitialised) {
  InicializaArqControle("005", 0, 5);
  uint8_t registro[TAM_REG_CONTROLE] = {};
  uint32_t numero = 0;
  EXPECT_EQ(GravaRegistroControle("00000001", registro, "1214", &numero), -1000);
  EXPECT_EQ(LeRegistroControle("00000001", registro, 1, "1214"), -1020);
}

TEST_F(Controle, NewDayFileHasItsHeaderAndRecordOneAfterIt) {
  std::string registro(TAM_REG_CONTROLE, 'r');
  uint32_t numero = 0;
  // A null day means today by the clock, so this write lands in the file for 1214.
  ASSERT_EQ(GravaRegistroControle("00000001", registro.data(), nullptr, &numero), 0);
  EXPECT_EQ(numero, 1u);
  const std::string conteudo = raiz_.Le("log/controles/00000001/rsf_1214.005");
  // The header fills a whole record slot, so record n starts at n * TAM_REG_CONTROLE and a file
  // with one record is two slots long.
  ASSERT_EQ(conteudo.size(), 2u * TAM_REG_CONTROLE);
  // Eight date characters and a NUL, then four digits and a NUL, make 14 bytes. The literal is
  // split after the first \0 because the digits that follow would otherwise be read as part of the
  // octal escape.
  EXPECT_EQ(conteudo.substr(0, 14), std::string("14/12/26\0" "0200\0", 14));
  EXPECT_EQ(conteudo.substr(14, TAM_REG_CONTROLE - 14), std::string(TAM_REG_CONTROLE - 14, '\0'));
  EXPECT_EQ(conteudo.substr(TAM_REG_CONTROLE), registro);
  // Written through: each record is on disk when its write returns.
  const std::vector<std::string> fds = DescritoresDe(Arquivo("00000001", "1214"));
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_NE(FlagsDe(fds[0]) & O_DSYNC, 0u);

  registro.assign(TAM_REG_CONTROLE, 's');
  ASSERT_EQ(GravaRegistroControle("00000001", registro.data(), "1214", &numero), 0);
  EXPECT_EQ(numero, 2u);
  std::string lido(TAM_REG_CONTROLE, 'x');
  ASSERT_EQ(LeRegistroControle("00000001", lido.data(), 2, "1214"), 0);
  EXPECT_EQ(lido, registro);

  // Refused codes and days name no file.
  EXPECT_EQ(GravaRegistroControle("../x", registro.data(), "1214", &numero), -1);
  EXPECT_EQ(GravaRegistroControle("00000001", registro.data(), "12/4", &numero), -1);
  // Joined to log/controles, the code "../x" would have resolved to this path.
  EXPECT_FALSE(raiz_.Existe("log/x"));
}

TEST_F(Controle, ReadsNeverExtendAndWritesPastTheEndFillWithZeros) {
  std::string registro(TAM_REG_CONTROLE, 'r');
  uint32_t numero = 0;
  ASSERT_EQ(GravaRegistroControle("00000001", registro.data(), "1214", &numero), 0);
  const std::string caminho = Arquivo("00000001", "1214");
  std::string lido(TAM_REG_CONTROLE, 'x');
  // With one record on file, 2 is just past the end and 5 is well beyond it. Both reads fail and
  // also clear the buffer, so the old 'x' bytes cannot be mistaken for a record.
  for (uint32_t alem : {2u, 5u}) {
    EXPECT_EQ(LeRegistroControle("00000001", lido.data(), alem, "1214"), -1);
    EXPECT_EQ(lido, std::string(TAM_REG_CONTROLE, '\0'));
  }
  EXPECT_EQ(LeRegistroControle("00000001", lido.data(), 1, "1215"), -1);  // not created
  EXPECT_FALSE(basico_test::Exists(Arquivo("00000001", "1215")));
  EXPECT_EQ(raiz_.Le("log/controles/00000001/rsf_1214.005").size(), 2u * TAM_REG_CONTROLE);

  QD_FILE *arquivo = nullptr;
  // A second handle on a file the store still holds open, so the growth below happens behind the
  // store's back.
  ASSERT_EQ(QD_FileOpen(&arquivo, caminho.c_str(), QD_FILEMODE_OPEN_EXISTING | QD_FILEMODE_READWRITE,
                        nullptr), 0);
  uint32_t n = 4;
  int64_t offset = 0;
  EXPECT_EQ(PosicionaRegistroControle(&arquivo, TAM_REG_CONTROLE, &n, 0, 0, &offset), -1);
  // The fifth argument decides whether the file may grow: with 0 the position past the end is
  // refused, with 1 the gap is filled.
  EXPECT_EQ(PosicionaRegistroControle(&arquivo, TAM_REG_CONTROLE, &n, 0, 1, &offset), 0);
  EXPECT_EQ(offset, 4 * TAM_REG_CONTROLE);
  QD_FileClose(&arquivo);
  const std::string conteudo = raiz_.Le("log/controles/00000001/rsf_1214.005");
  // The file grows only up to the start of record 4: the header, record 1 and two zeroed slots for
  // records 2 and 3.
  ASSERT_EQ(conteudo.size(), 4u * TAM_REG_CONTROLE);
  EXPECT_EQ(conteudo.substr(2 * TAM_REG_CONTROLE), std::string(2 * TAM_REG_CONTROLE, '\0'));
  // The next append goes after the zeros.
  ASSERT_EQ(GravaRegistroControle("00000001", registro.data(), "1214", &numero), 0);
  // Number 4 comes from the file's present size of four slots; a count kept since the store's last
  // write would have given 2.
  EXPECT_EQ(numero, 4u);
}

TEST_F(Controle, TheFiveHundredAndFirstFileClosesTheOldestDay) {
  std::string registro(TAM_REG_CONTROLE, 'r');
  uint32_t numero = 0;
  char empresa[16];
  // The oldest day sits in the middle of the opening order, so a store that closed the first or
  // last file opened would fail the checks below.
  for (int i = 1; i <= 500; ++i) {
    snprintf(empresa, sizeof empresa, "%08d", i);
    // Company 250 holds the oldest day; the rest are of today.
    ASSERT_EQ(GravaRegistroControle(empresa, registro.data(), i == 250 ? "1213" : "1214", &numero),
              0);
  }
  EXPECT_EQ(NumArqControleAbertos(), 500u);
  EXPECT_EQ(AbertosEm(Arquivo("00000250", "1213")), 1);
  ASSERT_EQ(GravaRegistroControle("00000501", registro.data(), "1214", &numero), 0);
  EXPECT_EQ(NumArqControleAbertos(), 500u);
  // Descriptors are checked as well as the store's own count, which proves that the file was
  // really closed.
  EXPECT_EQ(AbertosEm(Arquivo("00000250", "1213")), 0);
  EXPECT_EQ(AbertosEm(Arquivo("00000001", "1214")), 1);
  EXPECT_EQ(AbertosEm(Arquivo("00000501", "1214")), 1);
  // The closed one opens again when it is asked for.
  std::string lido(TAM_REG_CONTROLE, 'x');
  EXPECT_EQ(LeRegistroControle("00000250", lido.data(), 1, "1213"), 0);
  EXPECT_EQ(lido, registro);
}

// Closing answers 0 whether or not a file matched, so only the open count shows the effect.
// Company 00000002 on the same day leaves the file of 00000001 open.
TEST_F(Controle, ClosingAnUnknownDayAnswersZero) {
  EXPECT_EQ(FechaArqControle("00000001", "1214"), 0);
  std::string registro(TAM_REG_CONTROLE, 'r');
  uint32_t numero = 0;
  ASSERT_EQ(GravaRegistroControle("00000001", registro.data(), "1214", &numero), 0);
  EXPECT_EQ(FechaArqControle("00000002", "1214"), 0);
  EXPECT_EQ(NumArqControleAbertos(), 1u);
  EXPECT_EQ(FechaArqControle("00000001", "1214"), 0);
  EXPECT_EQ(NumArqControleAbertos(), 0u);
  EXPECT_EQ(AbertosEm(Arquivo("00000001", "1214")), 0);
}

// The file name carries no year, so it is worked out from the current month. In March, month 4 is
// at most 3 + 1 and stays in 2026, while month 5 is beyond that and falls in 2025.
TEST(MontaDataArqControle, YearOfTheFilesDay) {
  struct Caso {
    int ano, mes, dia;
    const char *mmdd, *esperado;
  } casos[] = {
      {2026, 12, 31, "0101", "20270101"},  // December: January is next year
      {2026, 3, 10, "1201", "20251201"},   // March: December was last year
      {2026, 3, 10, "0401", "20260401"},   // one month ahead: this year
      {2026, 3, 10, "0501", "20250501"},   // two months ahead: last year
      {2026, 1, 5, "1231", "20251231"},
      {2026, 6, 15, "0615", "20260615"},
  };
  for (const Caso &c : casos) {
    struct tm quando = morvo_test::LocalTm(c.ano, c.mes, c.dia, 12);
    char saida[9];
    MontaDataArqControle(&quando, c.mmdd, saida);
    EXPECT_STREQ(saida, c.esperado) << c.mmdd;
  }
}

// Here 1 means opened and 0 means not opened, the reverse of the record functions, where 0 is
// success. Without the create flag a missing file leaves the pointer null.
TEST_F(Controle, SendTableFileOpensOnlyWhenAskedToCreate) {
  QD_FILE *arquivo = nullptr;
  EXPECT_EQ(AbreArqTabEnvioEmv(&arquivo, "00000001", 0), 0);
  EXPECT_EQ(arquivo, nullptr);
  EXPECT_EQ(AbreArqTabEnvioEmv(&arquivo, "00000001", 1), 1);
  ASSERT_NE(arquivo, nullptr);
  QD_FileClose(&arquivo);
  EXPECT_TRUE(raiz_.Existe("log/controles/00000001/tabtxemv.005"));
  // Once the file exists, it opens without the create flag.
  EXPECT_EQ(AbreArqTabEnvioEmv(&arquivo, "00000001", 0), 1);
  QD_FileClose(&arquivo);
  // The create flag does not override the check of the company code.
  EXPECT_EQ(AbreArqTabEnvioEmv(&arquivo, "../../x", 1), 0);
}

}  // namespace
