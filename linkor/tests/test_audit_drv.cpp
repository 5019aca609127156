// The driver's audit trail: file name, record layout and scrambling, the switch in audit.ini,
// the re-open after 300 s, the day change and a restart within the same minute.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audit_drv.h"
#include "audit_teste.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"

using namespace morvo_test;
using namespace audit_teste;

namespace {

class AuditDrv : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(raiz_ / "config");
    getcwd(anterior_, sizeof anterior_);
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
    FakeClock::Set(LocalEpoch(2026, 12, 31, 14, 5, 7));
  }
  void TearDown() override {
    EncerraAuditDrv();
    chdir(anterior_);
    QD_InifileCacheClear();
  }
  void Switch(int ligado) {
    ASSERT_TRUE(WriteFile(raiz_ / "config/audit.ini",
                          "[ControleAuditLinkor]\r\n296=" + std::to_string(ligado) + "\r\n"));
    QD_InifileCacheClear();
  }
  ScratchRoot raiz_;
  FakeClock relogio_;
  char anterior_[4096] = "";
};

TEST_F(AuditDrv, RecordsOfAFile) {
  AbreAuditDrv(296, "6.1.1.26");
  GravaAuditDrv("abcde");
  const std::string longo(200, 'x');
  GravaAuditDrv(longo.c_str());
  const std::string mensagem = "0200" + std::string(30, '7');
  GravaAuditDrvDados('3', mensagem.data(), static_cast<uint32_t>(mensagem.size()));
  const auto r = LeRegistros(raiz_ / "audit/12311405.linkor.296");
  ASSERT_EQ(r.size(), 4u);
  for (const Registro &reg : r) EXPECT_EQ(reg.hora, "14:05:07");
  EXPECT_EQ(r[0].tipo, 0);
  EXPECT_EQ(r[0].tamanho, 49);
  EXPECT_EQ(r[0].corpo, std::string(16, '\0') + std::string("6.1.1.26", 8) + std::string(16, '\0'));
  EXPECT_EQ(r[1].tamanho, 49);
  EXPECT_EQ(r[1].corpo.substr(16, 16), std::string("abcde") + std::string(11, '\0'));
  EXPECT_EQ(r[2].tamanho, 201 + 33);
  EXPECT_EQ(r[2].corpo.substr(16, 201), longo + '\0');
  EXPECT_EQ(r[3].tipo, '3');
  EXPECT_EQ(r[3].corpo.substr(0, 16), Md5(mensagem));
  EXPECT_EQ(r[3].corpo.substr(16, 16), mensagem.substr(0, 16));
  // The counters: calls of the writer and calls under the lock, both 3 at the third record.
  EXPECT_EQ(r[3].corpo.substr(32), std::string("\3\0\0\0\3\0\0\0", 8));
}

TEST_F(AuditDrv, RestartInTheSameMinuteKeepsTheFirstRun) {
  AbreAuditDrv(296, "6.1.1.26");
  GravaAuditDrv("primeira");
  EncerraAuditDrv();
  AbreAuditDrv(296, "6.1.1.26");
  GravaAuditDrv("segunda");
  const auto r = LeRegistros(raiz_ / "audit/12311405.linkor.296");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[1].corpo.substr(16, 9), std::string("primeira", 9));
  EXPECT_EQ(r[2].corpo.substr(16, 8), std::string("6.1.1.26"));
  EXPECT_EQ(r[3].corpo.substr(16, 8), std::string("segunda", 8));
}

TEST_F(AuditDrv, SwitchedOffThenOnAfter300Seconds) {
  Switch(0);
  AbreAuditDrv(296, "6.1.1.26");
  GravaAuditDrv("nada");
  EXPECT_TRUE(List(raiz_ / "audit").empty());
  Switch(1);
  FakeClock::Advance(299);
  GravaAuditDrv("ainda nada");
  EXPECT_TRUE(List(raiz_ / "audit").empty());
  FakeClock::Advance(2);
  GravaAuditDrv("agora");
  const auto r = LeRegistros(raiz_ / "audit/12311410.linkor.296");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].corpo.substr(16, 5), "agora");
}

TEST_F(AuditDrv, MidnightOpensANewFile) {
  FakeClock::Set(LocalEpoch(2026, 12, 31, 23, 59, 50));
  AbreAuditDrv(296, "6.1.1.26");
  GravaAuditDrv("antes");
  FakeClock::Advance(20);
  GravaAuditDrv("depois");
  ASSERT_EQ(LeRegistros(raiz_ / "audit/12312359.linkor.296").size(), 2u);
  const auto r = LeRegistros(raiz_ / "audit/01010000.linkor.296");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].hora, "00:00:10");
  EXPECT_EQ(r[1].corpo.substr(16, 6), "depois");
}

}  // namespace
