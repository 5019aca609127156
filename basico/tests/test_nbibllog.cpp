// Transaction log: definition and layouts, file names and headers, NSU numbering, insert, read
// and rewrite by NSU, protected fields, verification, exhaustion warnings, day change, and two
// processes sharing one day file.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "chavemestra.h"
#include "contador_sincronizacoes_log.h"
#include "espelho_registro.h"
#include "nbibllog.h"
#include "nbibllog_interno.h"
#include "nbibllog_test_util.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "plat_fault.h"

namespace {

using basico_test::Exists;
using basico_test::ReadBytes;
using namespace nbl_teste;

constexpr uint32_t kTam = 64;        // main record
constexpr uint32_t kTamCompl = 32;   // complement
constexpr uint32_t kOffLink = 40;    // link field
constexpr uint32_t kOffProt = 10;    // protected field
constexpr uint32_t kTamProt = 16;
constexpr uint32_t kOffProtC = 4;
constexpr uint32_t kTamProtC = 12;

int SempreComplemento(const void *) { return 1; }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = PreparaLogDoTeste("log_");
    for (const char *k : {"TipoLog", "DataInicio", "HabilitaOffsetNsu", "OffsetNsu",
                          "OffsetNsu500K"})
      Ini("conflog.ini", "Log", k, nullptr);
    Ini("conflog.ini", "LogRede_005", nullptr, nullptr);
    Ini("conflog.ini", "Geral", "ComparaRegistroGravado", nullptr);
    Ini("morvocfg.ini", "HorarioGMT", nullptr, nullptr);
    HabilitaLog500k(0);
  }
  void TearDown() override { EncerraLogDoTeste(); }

  // A log of kTam-byte records with a complement and protected fields in both.
  int Define(uint32_t flags, bool complemento = true, char *erro = nullptr) {
    T_ESTRUTURA_LOG e = EstruturaLog(flags, kTam, kOffProt, kTamProt);
    if (complemento) {
      ComComplemento(&e, kTamCompl, kOffLink);
      e.offsetProtegidoCompl = kOffProtC;
      e.tamProtegidoCompl = kTamProtC;
    }
    return DefineEstruturaLogMorvo(&e, sizeof e, erro);
  }

  static std::vector<uint8_t> Registro(const std::string &texto, const char *cartao) {
    std::vector<uint8_t> r(kTam, ' ');
    memcpy(r.data(), texto.data(), std::min<size_t>(texto.size(), kOffProt));
    memcpy(r.data() + kOffProt, cartao, kTamProt);
    return r;
  }
  static std::vector<uint8_t> Complemento(const std::string &texto, const char *dado) {
    std::vector<uint8_t> c(kTamCompl, '.');
    memcpy(c.data(), texto.data(), std::min<size_t>(texto.size(), 4));
    memcpy(c.data() + kOffProtC, dado, kTamProtC);
    return c;
  }
  // A sale with its complement in merchant 12345678's log of the day; its NSU in `nsu`. The
  // complement file's path, or "" when the insert failed.
  std::string InsereVendaComComplemento(std::vector<uint8_t> &reg, std::vector<uint8_t> &comp,
                                        char nsu[7]) {
    if (Define(NBIBLLOG_POR_EMPRESA) != 0 ||
        InsereLog("12345678", reg.data(), comp.data(), nullptr, LOG_SAIDA_NSU_STR, nsu, 0) != 0)
      return "";
    return dir_ + "/empresas/12345678/EXT_0305.cpl";
  }

  morvo_test::FakeClock relogio_{Instante(2024, 3, 5, 10, 20, 30)};
  std::string dir_;
};

// ---- Files and headers --------------------------------------------------------------------------

TEST_F(LogTest, NovoArquivoComecaComCabecalhoEPrimeiroRegistroNoSlot1) {
  Gravador g;
  ASSERT_EQ(0, Define(0, false));  // TipoLog absent: geral.001's default, one file a day
  auto reg = Registro("PRIMEIRO", "4111111111111111");
  char nsu[7] = {}, mmdd[5] = {}, hora[7] = {}, aaaa[5] = {}, b36[5] = {};
  uint8_t bcd[3] = {};
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, LOG_SAIDA_NSU_STR, nsu,
                         LOG_SAIDA_MMDD_STR, mmdd, LOG_SAIDA_HHMMSS_STR, hora,
                         LOG_SAIDA_AAAA_STR, aaaa, LOG_SAIDA_NSU_BCD, bcd, LOG_SAIDA_NSU_B36_STR,
                         b36, 0));
  EXPECT_STREQ("050001", nsu);
  EXPECT_STREQ("0305", mmdd);
  EXPECT_STREQ("102030", hora);
  EXPECT_STREQ("2024", aaaa);
  EXPECT_EQ(0x05, bcd[0]);
  EXPECT_EQ(0x00, bcd[1]);
  EXPECT_EQ(0x01, bcd[2]);
  EXPECT_STREQ("12KX", b36);  // 050001 in base 36

  std::string bytes = ReadBytes(dir_ + "/LOG_0305.dat");
  ASSERT_EQ(2 * kTam, bytes.size());
  const unsigned char esperado[14] = {0x30, 0x35, 0x2F, 0x30, 0x33, 0x2F, 0x32,
                                      0x34, 0x00, 0x30, 0x32, 0x30, 0x30, 0x00};
  EXPECT_EQ(0, memcmp(bytes.data(), esperado, 14));
  EXPECT_EQ(std::string(kTam - 14, '\0'), bytes.substr(14, kTam - 14));
  EXPECT_EQ("PRIMEIRO", bytes.substr(kTam, 8));
}

TEST_F(LogTest, SaidasEmBase36EBcdEHorarioGmt) {
  Ini("morvocfg.ini", "HorarioGMT", "PermiteHorarioGMT", "1");
  Ini("morvocfg.ini", "HorarioGMT", "TimeZone", "3");
  Gravador g;
  ASSERT_EQ(0, Define(0, false));
  EXPECT_TRUE(g.Contem("TimeZone= 3"));
  relogio_.Set(Instante(2024, 3, 5, 22, 15, 9));
  auto reg = Registro("X", "0000000000000000");
  char gmt[7] = {}, gmtLongo[11] = {}, longo[11] = {};
  uint8_t mmddhh[5] = {};
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, LOG_SAIDA_HHMMSS_GMT_STR, gmt,
                         LOG_SAIDA_MMDDHHMMSS_GMT, gmtLongo, LOG_SAIDA_MMDDHHMMSS, longo,
                         LOG_SAIDA_MMDDHHMMSS_BCD, mmddhh, 99, nullptr, 0));
  EXPECT_STREQ("011509", gmt);
  EXPECT_EQ("0306011509", std::string(gmtLongo, 10));
  EXPECT_EQ("0305221509", std::string(longo, 10));
  const uint8_t bcd[5] = {0x03, 0x05, 0x22, 0x15, 0x09};
  EXPECT_EQ(0, memcmp(bcd, mmddhh, 5));

  Ini("morvocfg.ini", "HorarioGMT", "TimeZone", "13");
  g.Limpa();
  ASSERT_EQ(0, Define(0, false));
  EXPECT_TRUE(g.Contem("TimeZone errado= 13"));
}

struct CasoCaminho {
  uint32_t flags;
  const char *terminal;
  const char *principal;  // relative to the log directory
  const char *complemento;
};

TEST_F(LogTest, CaminhosPorLayout) {
  const CasoCaminho casos[] = {
      {NBIBLLOG_POR_EMPRESA, nullptr, "empresas/12345678/LOG_0305.dat",
       "empresas/12345678/EXT_0305.cpl"},
      {NBIBLLOG_POR_EMPRESA | NBIBLLOG_POR_TERMINAL, "TERM0001",
       "empresas/12345678/TERM0001/LOG_0305.005", "empresas/12345678/TERM0001/EXT_0305.cpl"},
      {NBIBLLOG_POR_REDE, nullptr, "LOG_0305.005", "EXT_0305.cpl"},
      {NBIBLLOG_POR_EMPRESA | NBIBLLOG_POR_REDE, nullptr, "empresas/12345678/LOG_0305.005",
       "empresas/12345678/EXT_0305.cpl"},
  };
  for (const CasoCaminho &c : casos) {
    SCOPED_TRACE(c.principal);
    basico_test::RemoveTree(dir_);
    basico_test::MakeDir(dir_);
    ASSERT_EQ(0, Define(c.flags));
    auto reg = Registro("A", "1234567890123456");
    auto comp = Complemento("C", "999999999999");
    ASSERT_EQ(0, InsereLogTerminal("12345678", c.terminal, reg.data(), comp.data(), nullptr, 0));
    EXPECT_EQ(2 * static_cast<int64_t>(kTam), Tamanho(dir_ + "/" + c.principal));
    EXPECT_EQ(2 * static_cast<int64_t>(kTamCompl), Tamanho(dir_ + "/" + c.complemento));
    EncerraLog();
  }
}

TEST_F(LogTest, ModoRedeUsaArquivoDatJaExistenteDoDia) {
  ASSERT_EQ(0, Define(NBIBLLOG_POR_REDE, false));
  // Yesterday's day began under the ".dat" name: it stays in use.
  auto reg = Registro("A", "1234567890123456");
  ASSERT_TRUE(basico_test::WriteBytes(dir_ + "/LOG_0304.dat", std::string(kTam, '\0')));
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, "0304", 0));
  EXPECT_EQ(2 * static_cast<int64_t>(kTam), Tamanho(dir_ + "/LOG_0304.dat"));
  EXPECT_FALSE(Exists(dir_ + "/LOG_0304.005"));
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
  EXPECT_TRUE(Exists(dir_ + "/LOG_0305.005"));
}

TEST_F(LogTest, TerminalObrigatorioECodigosRecusados) {
  ASSERT_EQ(0, Define(NBIBLLOG_POR_EMPRESA | NBIBLLOG_POR_TERMINAL, false));
  auto reg = Registro("A", "1234567890123456");
  EXPECT_EQ(NBIBLLOG_SEM_TERMINAL, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
  EXPECT_EQ(-QD_EINVAL, InsereLogTerminal("../../x", "TERM0001", reg.data(), nullptr, nullptr, 0));
  EXPECT_EQ(-QD_EINVAL, InsereLogTerminal("12345678", "a/b", reg.data(), nullptr, nullptr, 0));
  EXPECT_TRUE(basico_test::List(dir_ + "/empresas").empty());
}

// ---- Definition ---------------------------------------------------------------------------------

TEST_F(LogTest, DefinicaoTextosEFalhas) {
  Gravador g;
  T_ESTRUTURA_LOG e;
  memset(&e, 0, sizeof e);
  e.extensao = "dat";
  e.tamRegistro = kTam;
  char erro[256];
  EXPECT_EQ(1, DefineEstruturaLogMorvo(&e, 52, erro));
  char esperado[256];
  snprintf(esperado, sizeof esperado, "TamEstruturaLog invalido. Esperado %u, encontrado 52",
           static_cast<unsigned>(sizeof e));
  if (sizeof e != 52) {
    EXPECT_STREQ(esperado, erro);
  }
  EXPECT_EQ(NBIBLLOG_SEM_LOG_INSERE, InsereLog("12345678", erro, nullptr, nullptr, 0));

  e.FlagsControle = 0x20;
  EXPECT_EQ(1, DefineEstruturaLogMorvo(&e, sizeof e, erro));
  EXPECT_STREQ("FlagsControle invalido. Encontrado 00000020", erro);

  HabilitaLog500k(1);
  e.FlagsControle = 3;
  EXPECT_EQ(1, DefineEstruturaLogMorvo(&e, sizeof e, erro));
  EXPECT_STREQ("FlagsControle invalido. Encontrado 00000003", erro);
  HabilitaLog500k(0);

  struct {
    uint32_t flags;
    const char *texto;
  } layouts[] = {{0x12, "Log por terminal"}, {3, "Log por empresa/rede"},
                 {1, "Log por empresa"}, {2, "Log por rede"}, {4, "Log por rede"}};
  for (auto &l : layouts) {
    g.Limpa();
    e.FlagsControle = l.flags;
    EXPECT_EQ(0, DefineEstruturaLogMorvo(&e, sizeof e, erro)) << l.flags;
    EXPECT_STREQ("", erro);
    EXPECT_TRUE(g.Contem(l.texto)) << l.flags;
  }

  e.FlagsControle = 0;
  Ini("conflog.ini", "Log", "TipoLog", "9");
  g.Limpa();
  EXPECT_EQ(1, DefineEstruturaLogMorvo(&e, sizeof e, erro));
  EXPECT_TRUE(g.Contem("TipoLog invalido"));
  EXPECT_EQ(NBIBLLOG_SEM_LOG_LE, LeLog("12345678", erro, nullptr, "050001", nullptr));

  // A bad extension or size: nothing defined.
  Ini("conflog.ini", "Log", "TipoLog", "1");
  e.extensao = "dado";
  EXPECT_EQ(1, DefineEstruturaLogMorvo(&e, sizeof e, erro));
  EXPECT_EQ(NBIBLLOG_SEM_LOG_GRAVA, GravaLog("12345678", erro, nullptr, "050001", nullptr));
  // A broken complement rule leaves the main part defined.
  e.extensao = "dat";
  e.extComplemento = "cpl";
  e.tamComplemento = 10;
  e.offsetLink = kTam - 3;
  e.temComplemento = SempreComplemento;
  EXPECT_EQ(1, DefineEstruturaLogMorvo(&e, sizeof e, erro));
  auto reg = Registro("A", "1234567890123456");
  EXPECT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
}

TEST_F(LogTest, DataInicioPorEmpresaValidadaEAplicadaPorDia) {
  Gravador g;
  Ini("conflog.ini", "Log", "TipoLog", "4");
  Ini("conflog.ini", "Log", "DataInicio", "31022010");
  EXPECT_EQ(1, Define(0, false));
  EXPECT_TRUE(g.Contem("Data config log invalida"));

  Ini("conflog.ini", "Log", "DataInicio", "28022010");
  ASSERT_EQ(0, Define(0, false));
  relogio_.Set(Instante(2010, 3, 1, 10));
  auto reg = Registro("A", "1234567890123456");
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, "0227", 0));
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, "0228", 0));
  EXPECT_TRUE(Exists(dir_ + "/LOG_0227.005"));
  EXPECT_TRUE(Exists(dir_ + "/empresas/12345678/LOG_0228.005"));
}

TEST_F(LogTest, OffsetNsuPrimeiroRegistroDoDia) {
  Ini("conflog.ini", "Log", "HabilitaOffsetNsu", "1");
  Ini("conflog.ini", "Log", "OffsetNsu", "15000");
  ASSERT_EQ(0, Define(NBIBLLOG_POR_EMPRESA, false));
  auto reg = Registro("A", "1234567890123456");
  char nsu[7] = {};
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, LOG_SAIDA_NSU_STR, nsu, 0));
  EXPECT_STREQ("365001", nsu);  // record 15001 on the 5th
  EXPECT_EQ(15002 * static_cast<int64_t>(kTam),
            Tamanho(dir_ + "/empresas/12345678/LOG_0305.dat"));
  std::vector<uint8_t> lido(kTam);
  ASSERT_EQ(0, LeLog("12345678", lido.data(), nullptr, nsu, nullptr));
  EXPECT_EQ(reg, lido);
}

TEST_F(LogTest, TipoLogDaRedeDoLogOuDoGeral001) {
  Gravador g;
  Ini("conflog.ini", "Log", "TipoLog", "2");
  Ini("conflog.ini", "LogRede_005", "TipoLog", "3");
  ASSERT_EQ(0, Define(0, false));
  EXPECT_TRUE(g.Contem("Log por empresa"));
  Ini("conflog.ini", "LogRede_005", nullptr, nullptr);
  g.Limpa();
  ASSERT_EQ(0, Define(0, false));
  EXPECT_TRUE(g.Contem("Log por rede"));
  Ini("conflog.ini", "Log", "TipoLog", nullptr);
  Ini("geral.001", "Log", "TipoLog", "2");
  g.Limpa();
  ASSERT_EQ(0, Define(0, false));
  EXPECT_TRUE(g.Contem("Log por rede"));
  // geral.001 offers only the layouts without a start date.
  Ini("geral.001", "Log", "TipoLog", "3");
  g.Limpa();
  EXPECT_EQ(1, Define(0, false));
  EXPECT_TRUE(g.Contem("TipoLog invalido"));
  Ini("geral.001", "Log", "TipoLog", nullptr);
}

TEST_F(LogTest, GravacaoFalhaCincoVezesAntesDeDesistir) {
  ASSERT_EQ(0, Define(0, false));
  auto reg = Registro("A", "1234567890123456");
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
  const std::string arq = dir_ + "/LOG_0305.dat";
  ASSERT_EQ(0, PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, 0, 4));
  char nsu[7] = {};
  EXPECT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, LOG_SAIDA_NSU_STR, nsu, 0));
  EXPECT_STREQ("050002", nsu);
  ASSERT_EQ(0, PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, 0, 5));
  EXPECT_EQ(-QD_EIO, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  EXPECT_EQ(3 * static_cast<int64_t>(kTam), Tamanho(arq));
  // The failed insert gave no record away: the next one takes its slot.
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, LOG_SAIDA_NSU_STR, nsu, 0));
  EXPECT_STREQ("050003", nsu);
}

// ---- Commits to disk ---------------------------------------------------------------------------

// One company's record already in the log; each case inserts another or rewrites that one.
class LogCommitTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ASSERT_EQ(0, Define(NBIBLLOG_POR_EMPRESA));
    ASSERT_EQ(0, InsereLog("12345678", reg_.data(), comp_.data(), nullptr, LOG_SAIDA_NSU_STR,
                           nsu_, 0));
  }
  // mudaComplemento: the complement differs from the one stored before.
  int Escreve(bool insere, bool comComplemento, bool mudaComplemento = false) {
    if (mudaComplemento) comp_[0] = comp_[0] == 'C' ? 'D' : 'C';
    uint8_t *complemento = comComplemento ? comp_.data() : nullptr;
    return insere ? InsereLog("12345678", reg_.data(), complemento, nullptr, 0)
                  : GravaLog("12345678", reg_.data(), complemento, nsu_, "0305");
  }
  std::vector<uint8_t> reg_ = Registro("A", "1234567890123456");
  std::vector<uint8_t> comp_ = Complemento("C", "123456789012");
  char nsu_[7] = {};
};

TEST_F(LogCommitTest, CadaEscritaEstaNoDiscoQuandoRetorna) {
  // Commits of the files written: the complement's and the main file's.
  const struct {
    const char *caso;
    bool insere;
    bool comComplemento;
    bool mudaComplemento;
    unsigned long commits;
  } casos[] = {
      {"insert with complement", true, true, false, 2},
      {"insert without complement", true, false, false, 1},
      {"rewrite with a changed complement", false, true, true, 2},
      {"rewrite with the complement as stored", false, true, false, 1},
      {"rewrite of the main record", false, false, false, 1},
  };
  for (const auto &c : casos) {
    PLAT_FaultClear(PLAT_FAULT_FSYNC);
    ASSERT_EQ(0, Escreve(c.insere, c.comComplemento, c.mudaComplemento)) << c.caso;
    EXPECT_EQ(c.commits, PLAT_FaultCalls(PLAT_FAULT_FSYNC)) << c.caso;
  }
}

// A write whose commit to disk fails is not reported as done; the next write is unaffected.
TEST_F(LogCommitTest, EscritaCujoCommitFalhaNaoRetornaSucesso) {
  // skip: the commits that pass before the failing one (the complement's comes first).
  const struct {
    const char *caso;
    bool insere;
    bool comComplemento;
    unsigned skip;
  } casos[] = {
      {"insert, complement's commit fails", true, true, 0},
      {"insert, main file's commit fails", true, true, 1},
      {"insert without complement", true, false, 0},
      {"rewrite, complement's commit fails", false, true, 0},
      {"rewrite of the main record", false, false, 0},
  };
  for (const auto &c : casos) {
    ASSERT_EQ(0, PLAT_FaultSet(PLAT_FAULT_FSYNC, EIO, c.skip, 1));
    EXPECT_NE(0, Escreve(c.insere, c.comComplemento, true)) << c.caso;
    PLAT_FaultClear(PLAT_FAULT_FSYNC);
    EXPECT_EQ(0, Escreve(c.insere, c.comComplemento, true)) << c.caso;
  }
}

// A clock whose pauses wait while the gate is closed (at most 10 s): a writer retrying its byte
// lock stays in its pause until the test lets it go. Its calendar is the fake clock's.
std::atomic<bool> g_portaoFechado{false};
QD_STATUS CalendarioDoTeste(int64_t *segundos, int32_t *nanos) {
  *segundos = morvo_test::FakeClock::Seconds();
  *nanos = 0;
  return 0;
}
uint64_t MilissegundosDoTeste() { return morvo_test::NowMs(); }
void PausaNoPortao(uint32_t) {
  morvo_test::WaitUntil([] { return !g_portaoFechado.load(); }, 10000);
}

// A day file held busy (here another holder of its byte lock) keeps waiting only the writers of
// that file: another merchant's insert goes on meanwhile.
TEST_F(LogCommitTest, UmDiaOcupadoNaoSeguraOsDiasDeOutrasEmpresas) {
  static const QD_RELOGIO relogio = {CalendarioDoTeste, MilissegundosDoTeste, PausaNoPortao};
  QD_RelogioInstala(&relogio);
  g_portaoFechado = true;
  const int fd = open((dir_ + "/empresas/12345678/LOG_0305.dat").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock trava = {};
  trava.l_type = F_WRLCK;
  trava.l_whence = SEEK_SET;
  trava.l_len = 1;
  ASSERT_EQ(0, fcntl(fd, F_OFD_SETLK, &trava));
  PLAT_FaultClear(PLAT_FAULT_LOCK);
  std::atomic<int> ocupada{-1};
  std::thread a([&] { ocupada = Escreve(true, true); });
  // The busy day's insert is retrying its byte lock.
  EXPECT_TRUE(morvo_test::WaitUntil([] { return PLAT_FaultCalls(PLAT_FAULT_LOCK) >= 1; }, 5000));
  std::atomic<int> outra{-1};
  std::thread b([&] {
    outra = InsereLog("87654321", reg_.data(), comp_.data(), nullptr, 0);
  });
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return outra.load() != -1; }, 5000));
  EXPECT_EQ(0, outra.load());
  EXPECT_EQ(-1, ocupada.load());
  trava.l_type = F_UNLCK;
  fcntl(fd, F_OFD_SETLK, &trava);
  close(fd);
  g_portaoFechado = false;
  a.join();
  b.join();
  EXPECT_EQ(0, ocupada.load());
}

// ---- Commits shared by concurrent writers ---------------------------------------------------------

// The sync seam of the commit tests: each sync's file, the records each file held on disk after
// its last ended sync, and optionally a hold of the first main-file sync.
struct SincronizacoesVistas {
  std::mutex trava;
  unsigned long sincronizacoes = 0;
  int64_t duraveisP = 0;  // main records on disk (slot 0 included)
  int64_t duraveisC = 0;  // complement records on disk
  // The first main-file sync waits until this many writers have begun (0: no wait) and a
  // moment more for them to reach the log: nothing is written while a commit syncs.
  std::atomic<int64_t> segurarAte{0};
  std::atomic<int64_t> iniciados{0};
  // The next complement sync, once begun, waits until the main file grows (at most 500 ms).
  std::atomic<bool> segurarComplemento{false};
  std::atomic<bool> complementoSeguro{false};  // that sync has begun
  std::string arquivoPrincipal;                // the file whose growth ends the hold
  // Main records a main-file sync found beyond the complements on disk (records with a
  // complement only: its slot is its main slot).
  int64_t principaisSemComplemento = 0;
};
SincronizacoesVistas *g_vistas = nullptr;

QD_STATUS SincronizaVista(QD_FILE *f) {
  char alvo[64], nome[512] = {};
  snprintf(alvo, sizeof alvo, "/proc/self/fd/%d", f->handle);
  const ssize_t n = readlink(alvo, nome, sizeof nome - 1);
  const bool principal = n > 0 && strstr(nome, "/LOG_") != nullptr;
  const uint32_t tam = principal ? kTam : kTamCompl;
  const int64_t ate = principal ? g_vistas->segurarAte.exchange(0) : 0;
  struct stat st;
  if (!principal && g_vistas->segurarComplemento.exchange(false)) {
    // What this sync covers is what was written before it began.
    fstat(f->handle, &st);
    struct stat antes, agora;
    const bool temPrincipal = stat(g_vistas->arquivoPrincipal.c_str(), &antes) == 0;
    g_vistas->complementoSeguro = true;
    morvo_test::WaitUntil([&] {
      return temPrincipal && stat(g_vistas->arquivoPrincipal.c_str(), &agora) == 0 &&
             agora.st_size > antes.st_size;
    }, 500);
    const QD_STATUS rc = QD_FileObjFlush(f, 0);
    std::lock_guard<std::mutex> t(g_vistas->trava);
    ++g_vistas->sincronizacoes;
    if (rc == 0) g_vistas->duraveisC = std::max<int64_t>(g_vistas->duraveisC, st.st_size / kTamCompl);
    return rc;
  }
  if (ate > 0) {
    morvo_test::WaitUntil([&] { return g_vistas->iniciados.load() >= ate; }, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fstat(f->handle, &st);
  const QD_STATUS rc = QD_FileObjFlush(f, 0);
  std::lock_guard<std::mutex> t(g_vistas->trava);
  ++g_vistas->sincronizacoes;
  if (principal)
    g_vistas->principaisSemComplemento = std::max<int64_t>(
        g_vistas->principaisSemComplemento, st.st_size / tam - g_vistas->duraveisC);
  int64_t &duraveis = principal ? g_vistas->duraveisP : g_vistas->duraveisC;
  if (rc == 0) duraveis = std::max<int64_t>(duraveis, st.st_size / tam);
  return rc;
}

class LogCompartilhadoTest : public LogCommitTest {
 protected:
  void SetUp() override {
    LogCommitTest::SetUp();
    g_vistas = &vistas_;
    nbl::DefineFlushCommit(SincronizaVista);
  }
  void TearDown() override {
    nbl::DefineFlushCommit(nullptr);
    g_vistas = nullptr;
    LogCommitTest::TearDown();
  }
  // Inserts a record with its complement; true when it returned with both on disk (every record
  // here has a complement, so its complement's slot is its main slot).
  bool InsereEVerifica() {
    char nsu[7] = {};
    if (InsereLog("12345678", reg_.data(), comp_.data(), nullptr, LOG_SAIDA_NSU_STR, nsu, 0) != 0)
      return false;
    const int64_t slot = atoi(nsu + 2);
    std::lock_guard<std::mutex> t(vistas_.trava);
    return vistas_.duraveisP > slot && vistas_.duraveisC > slot;
  }
  // Starts an insert whose complement sync is held (until the main file grows, at most 500 ms)
  // and returns once that sync has begun; the insert counts in `certas` when InsereEVerifica
  // holds for it.
  std::thread InsereComComplementoSeguro(std::atomic<int> *certas) {
    vistas_.arquivoPrincipal = dir_ + "/empresas/12345678/LOG_0305.dat";
    // A hold that an earlier call saw begin must not count for this one.
    vistas_.complementoSeguro = false;
    vistas_.segurarComplemento = true;
    std::thread t([this, certas] {
      if (InsereEVerifica()) ++*certas;
    });
    EXPECT_TRUE(morvo_test::WaitUntil([&] { return vistas_.complementoSeguro.load(); }, 5000));
    return t;
  }
  SincronizacoesVistas vistas_;
};

// Writers of one day file that wait together share a commit, and none returns before its record
// and its complement are on disk. The first commit's main-file sync is held until every thread
// has begun, so the next commit covers the seven kept out of it.
TEST_F(LogCompartilhadoTest, EscritoresDoMesmoDiaDividemOCommitESoRetornamComORegistroNoDisco) {
  constexpr int kThreads = 8, kPorThread = 10;
  vistas_.segurarAte = kThreads;
  std::atomic<int> certas{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      ++vistas_.iniciados;
      for (int k = 0; k < kPorThread; ++k)
        if (InsereEVerifica()) ++certas;
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(kThreads * kPorThread, certas.load());
  // Alone, each insert would sync both files: twice as many.
  EXPECT_LE(vistas_.sincronizacoes, static_cast<unsigned long>(kThreads * kPorThread));
}

// A record written while a commit syncs waits for the next commit: the main-file sync never
// carries a main record whose complement was written after the complement sync began.
TEST_F(LogCompartilhadoTest, RegistroPrincipalNuncaChegaAoDiscoAntesDoComplemento) {
  std::atomic<int> certas{0};
  std::thread primeiro = InsereComComplementoSeguro(&certas);
  // Written while the first insert's complement sync is held.
  std::thread segundo([&] {
    if (InsereEVerifica()) ++certas;
  });
  primeiro.join();
  segundo.join();
  EXPECT_EQ(2, certas.load());
  EXPECT_EQ(0, vistas_.principaisSemComplemento);
}

// A rewrite through a sequential handle while this process's writers commit the same day goes
// in through their commit: its sync never carries their main records to the disk ahead of
// complements not yet there.
TEST_F(LogCompartilhadoTest, RegravacaoSequencialEntraNoCommitDoDia) {
  T_CONTROLE_SEQUENCIAL_LOG_st *h = nullptr;
  ASSERT_EQ(0, IniciaProcessamentoSequencialLog(&h, "12345678", nullptr, "0305", 0));
  std::vector<uint8_t> reg(kTam), comp(kTamCompl);
  ASSERT_EQ(0, LeRegistroSequencialLog(h, reg.data(), comp.data()));  // the set-up's record
  std::atomic<int> certas{0};
  std::thread insercao = InsereComComplementoSeguro(&certas);
  // Rewritten while the insert's complement sync is held.
  EXPECT_EQ(0, RegravaRegistroSequencialLog(h, reg.data(), comp.data()));
  insercao.join();
  EXPECT_EQ(1, certas.load());
  EXPECT_EQ(0, vistas_.principaisSemComplemento);
  EXPECT_EQ(0, FinalizaProcessamentoSequencialLog(&h));
}

// A rewrite that keeps its record's complement as stored writes its main record while a commit
// syncs; one that changes the complement waits until that commit ends. Neither lets a main record
// reach the disk ahead of its complement.
TEST_F(LogCompartilhadoTest, SoARegravacaoQueMudaOComplementoEsperaOCommitEmCurso) {
  const std::string principal = dir_ + "/empresas/12345678/LOG_0305.dat";
  const size_t slot = static_cast<size_t>(atoi(nsu_ + 2));
  // The set-up record's slot as written (written is enough: no sync is asked for here).
  auto escrito = [&] { return morvo_test::ReadFile(principal).substr(slot * kTam, kTam); };
  const struct {
    const char *caso;
    bool mudaComplemento;
    bool escritoDuranteOSync;
    const char *texto;  // the rewritten record's
  } casos[] = {{"complement kept as stored", false, true, "K"},
               {"complement changed", true, false, "M"}};
  std::vector<uint8_t> ultimoComplemento = comp_;
  for (const auto &c : casos) {
    SCOPED_TRACE(c.caso);
    // Buffers of their own: the held insert still reads reg_ and comp_.
    std::vector<uint8_t> novo = Registro(c.texto, "1234567890123456");
    if (c.mudaComplemento) ultimoComplemento[0] = ultimoComplemento[0] == 'C' ? 'D' : 'C';
    std::atomic<int> certas{0};
    std::thread insercao = InsereComComplementoSeguro(&certas);
    const std::string antes = escrito();
    std::thread regravacao([&] {
      EXPECT_EQ(0, GravaLog("12345678", novo.data(), ultimoComplemento.data(), nsu_, "0305"));
    });
    // The held sync lasts 500 ms: a rewrite kept out of the day's files writes nothing before.
    EXPECT_EQ(c.escritoDuranteOSync,
              morvo_test::WaitUntil([&] { return escrito() != antes; }, 300));
    regravacao.join();
    insercao.join();
    EXPECT_EQ(1, certas.load());
    EXPECT_NE(antes, escrito());
  }
  EXPECT_EQ(0, vistas_.principaisSemComplemento);
  std::vector<uint8_t> lido(kTam), lidoC(kTamCompl);
  ASSERT_EQ(0, LeLog("12345678", lido.data(), lidoC.data(), nsu_, "0305"));
  EXPECT_EQ(ultimoComplemento, lidoC);
}

// ---- The commit's leader -------------------------------------------------------------------------

// The sync seam of the leader tests: the first sync is held until the test lets it go.
struct SincroniaRetida {
  std::mutex trava;
  std::condition_variable mudou;
  bool retida = false;
  bool solta = false;
};
SincroniaRetida *g_retida = nullptr;

QD_STATUS SincronizaRetida(QD_FILE *f) {
  {
    std::unique_lock<std::mutex> t(g_retida->trava);
    if (!g_retida->retida) {
      g_retida->retida = true;
      g_retida->mudou.notify_all();
      g_retida->mudou.wait(t, [] { return g_retida->solta; });
    }
  }
  return QD_FileObjFlush(f, 0);
}

class LogLiderTest : public LogCommitTest {
 protected:
  void SetUp() override {
    LogCommitTest::SetUp();
    g_retida = &retida_;
    nbl::DefineFlushCommit(SincronizaRetida);
  }
  void TearDown() override {
    Solta();
    nbl::DefineFlushCommit(nullptr);
    g_retida = nullptr;
    LogCommitTest::TearDown();
  }
  bool AguardaRetida() {
    std::unique_lock<std::mutex> t(retida_.trava);
    return retida_.mudou.wait_for(t, std::chrono::seconds(10), [&] { return retida_.retida; });
  }
  void Solta() {
    std::lock_guard<std::mutex> t(retida_.trava);
    retida_.solta = true;
    retida_.mudou.notify_all();
  }
  // The shared commit of the day of the set-up's record.
  std::shared_ptr<nbl::CommitDia> CommitDoDia() {
    QD_FILE *f = nullptr;
    const std::string principal = dir_ + "/empresas/12345678/LOG_0305.dat";
    if (QD_FileOpen(&f, principal.c_str(), QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_EXISTING,
                    nullptr) != 0)
      return nullptr;
    uint64_t identidade = 0;
    const QD_STATUS st = IdentidadeArquivo(f, &identidade);
    QD_FileClose(&f);
    bool comComplemento = false;
    return st == 0 ? nbl::CommitDoArquivo(identidade, &comComplemento) : nullptr;
  }
  SincroniaRetida retida_;
};

// A rewrite written while a commit syncs waits for the next commit, led by one of the writers
// that commit leaves waiting when it ends: the rewrite itself when nobody else comes, or, when
// that commit lets in writers it kept out, usually one of those. Here the one let in is a
// batch's insert, which waits for its commit only when its batch is confirmed: the rewrite's
// commit is led all the same, and the rewrite returns with the batch unconfirmed.
TEST_F(LogLiderTest, EsperaPeloProximoCommitNaoDependeDosEscritoresAdmitidos) {
  const std::string principal = dir_ + "/empresas/12345678/LOG_0305.dat";
  const size_t slot = static_cast<size_t>(atoi(nsu_ + 2));
  auto escrito = [&] { return morvo_test::ReadFile(principal).substr(slot * kTam, kTam); };
  std::shared_ptr<nbl::CommitDia> commit = CommitDoDia();
  ASSERT_NE(nullptr, commit);
  for (bool comLote : {false, true}) {
    SCOPED_TRACE(comLote ? "a batch's insert let in" : "nobody let in");
    retida_.retida = retida_.solta = false;
    T_LOTE_LOG *lote = CriaLoteLog();
    ASSERT_NE(nullptr, lote);
    std::thread insercao([&] { EXPECT_EQ(0, Escreve(true, true)); });
    ASSERT_TRUE(AguardaRetida());
    // The rewrite keeps the set-up record's complement as stored: it writes its main record
    // during the held sync.
    const std::string antes = escrito();
    std::vector<uint8_t> novo = Registro(comLote ? "L" : "N", "1234567890123456");
    std::atomic<int> regravacao{-1};
    std::thread regrava([&] {
      regravacao = GravaLog("12345678", novo.data(), comp_.data(), nsu_, "0305");
    });
    EXPECT_TRUE(morvo_test::WaitUntil([&] { return escrito() != antes; }, 10000));
    // The batch's insert comes while the sync is held: it is kept out.
    std::atomic<bool> confirma{false};
    std::atomic<int> confirmacao{-1};
    std::thread loteado;
    if (comLote) {
      loteado = std::thread([&] {
        std::vector<uint8_t> reg = Registro("B", "1234567890123456");
        std::vector<uint8_t> comp = Complemento("B", "123456789012");
        uint32_t indice = 0;
        EXPECT_EQ(0, InsereLogLote(lote, &indice, "12345678", reg.data(), comp.data(), nullptr,
                                   0));
        morvo_test::WaitUntil([&] { return confirma.load(); }, 20000);
        confirmacao = ConfirmaLoteLog(lote);
      });
      EXPECT_TRUE(morvo_test::WaitUntil(
          [&] { return nbl::EscritoresRetidos(commit.get()) == 1; }, 10000));
    }
    Solta();
    insercao.join();
    const bool voltou = morvo_test::WaitUntil([&] { return regravacao.load() != -1; }, 10000);
    EXPECT_TRUE(voltou);
    EXPECT_EQ(-1, confirmacao.load());
    if (!voltou) Escreve(true, true);  // a commit of its own lets the rewrite go
    confirma = true;
    regrava.join();
    if (loteado.joinable()) loteado.join();
    EXPECT_EQ(0, regravacao.load());
    EXPECT_EQ(0, ConfirmaLoteLog(lote));
    if (comLote) {
      EXPECT_EQ(0, confirmacao.load());
    }
    DestroiLoteLog(&lote);
  }
}

// ---- Writes committed together --------------------------------------------------------------------

class LogLoteTest : public LogCommitTest {
 protected:
  void TearDown() override {
    DestroiLoteLog(&lote_);
    LogCommitTest::TearDown();
  }
  // The log's own commit syncs, counted and failed apart from any other sync of the process.
  static void Zera() { basico_teste::ContadorSincronizacoesLog::Zera(); }
  // The next commits: after `pular` syncs, one fails.
  static void FalhaCommit(unsigned pular) { basico_teste::ContadorSincronizacoesLog::FalhaNa(pular + 1); }
  static unsigned long Sincronizacoes() { return basico_teste::ContadorSincronizacoesLog::Total(); }
  basico_teste::ContadorSincronizacoesLog sincronizacoes_;
  // Inserts n records "L<k>" into the batch; their NSUs, in order.
  std::vector<std::string> InsereNoLote(int n) {
    std::vector<std::string> nsus;
    for (int k = 0; k < n; ++k) {
      auto reg = Registro("L" + std::to_string(k), "1234567890123456");
      auto comp = Complemento(std::to_string(k), "123456789012");
      char nsu[7] = {};
      uint32_t indice = 99;
      EXPECT_EQ(0, InsereLogLote(lote_, &indice, "12345678", reg.data(), comp.data(), nullptr,
                                 LOG_SAIDA_NSU_STR, nsu, 0));
      EXPECT_EQ(static_cast<uint32_t>(k), indice);
      nsus.push_back(nsu);
    }
    return nsus;
  }
  T_LOTE_LOG *lote_ = CriaLoteLog();
};

TEST_F(LogLoteTest, InsercoesDoLoteDividemUmCommitEGuardamAOrdem) {
  ASSERT_NE(nullptr, lote_);
  constexpr int kN = 6;
  Zera();
  const std::vector<std::string> nsus = InsereNoLote(kN);
  // Written, not yet committed.
  EXPECT_EQ(0u, Sincronizacoes());
  EXPECT_EQ(static_cast<uint32_t>(kN), QuantidadeLoteLog(lote_));
  EXPECT_EQ(-QD_EINVAL, ResultadoLoteLog(lote_, 0));
  ASSERT_EQ(0, ConfirmaLoteLog(lote_));
  // One commit of the complement file and one of the main file for the whole batch.
  EXPECT_EQ(2u, Sincronizacoes());
  for (int k = 0; k < kN; ++k) {
    EXPECT_EQ(0, ResultadoLoteLog(lote_, static_cast<uint32_t>(k)));
    if (k > 0) {
      EXPECT_LT(nsus[static_cast<size_t>(k - 1)], nsus[static_cast<size_t>(k)]);
    }
    std::vector<uint8_t> lido(kTam), lidoC(kTamCompl);
    ASSERT_EQ(0, LeLog("12345678", lido.data(), lidoC.data(), nsus[static_cast<size_t>(k)].c_str(),
                       "0305"));
    auto esperado = Registro("L" + std::to_string(k), "1234567890123456");
    memcpy(esperado.data() + kOffLink, lido.data() + kOffLink, 4);
    EXPECT_EQ(esperado, lido) << k;
    EXPECT_EQ(Complemento(std::to_string(k), "123456789012"), lidoC) << k;
  }
  EXPECT_EQ(-QD_EINVAL, ResultadoLoteLog(lote_, kN));
  // A confirmed round is over: the next insert starts a new one.
  Zera();
  InsereNoLote(1);
  ASSERT_EQ(0, ConfirmaLoteLog(lote_));
  EXPECT_EQ(2u, Sincronizacoes());
}

// A failed commit fails every insert it covered, and only those.
TEST_F(LogLoteTest, FalhaDoCommitFalhaExatamenteAsInsercoesCobertas) {
  ASSERT_NE(nullptr, lote_);
  const struct {
    const char *caso;
    unsigned skip;  // commits that pass before the failing one (the complement's comes first)
  } casos[] = {{"complement's commit fails", 0}, {"main file's commit fails", 1}};
  for (const auto &c : casos) {
    InsereNoLote(3);
    FalhaCommit(c.skip);
    EXPECT_EQ(3, ConfirmaLoteLog(lote_)) << c.caso;
    Zera();
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(-QD_EIO, ResultadoLoteLog(lote_, k)) << c.caso;
    InsereNoLote(2);
    EXPECT_EQ(0, ConfirmaLoteLog(lote_)) << c.caso;
    for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(0, ResultadoLoteLog(lote_, k)) << c.caso;
    EXPECT_EQ(0, Escreve(true, true)) << c.caso;
  }
}

// Another writer's commit covers the batch's records written before it: the batch then takes
// its results without a commit of its own.
TEST_F(LogLoteTest, CommitDeOutroEscritorCobreOLote) {
  ASSERT_NE(nullptr, lote_);
  InsereNoLote(2);
  Zera();
  std::thread outro([&] { EXPECT_EQ(0, Escreve(true, true)); });
  outro.join();
  EXPECT_EQ(2u, Sincronizacoes());
  EXPECT_EQ(0, ConfirmaLoteLog(lote_));
  EXPECT_EQ(2u, Sincronizacoes());
}

// Rewrites into a batch are written at once and share the batch's commit; a failed commit fails
// each of them.
TEST_F(LogLoteTest, RegravacoesDoLoteDividemUmCommit) {
  ASSERT_NE(nullptr, lote_);
  constexpr uint32_t kN = 4;
  std::vector<std::string> nsus;
  for (uint32_t k = 0; k < kN; ++k) {
    char nsu[7] = {};
    ASSERT_EQ(0, InsereLog("12345678", reg_.data(), comp_.data(), nullptr, LOG_SAIDA_NSU_STR, nsu,
                           0));
    nsus.push_back(nsu);
  }
  for (bool falha : {false, true}) {
    Zera();
    for (uint32_t k = 0; k < kN; ++k) {
      auto reg = Registro("G" + std::to_string(k) + (falha ? "F" : ""), "1234567890123456");
      auto comp = Complemento("R" + std::to_string(k), "123456789012");
      uint32_t indice = 99;
      ASSERT_EQ(0, GravaLogLote(lote_, &indice, "12345678", reg.data(), comp.data(),
                                nsus[k].c_str(), "0305"));
      EXPECT_EQ(k, indice);
      // Written, readable, not yet committed.
      std::vector<uint8_t> lido(kTam);
      ASSERT_EQ(0, LeLog("12345678", lido.data(), nullptr, nsus[k].c_str(), "0305"));
      EXPECT_EQ(0, memcmp(lido.data(), reg.data(), kOffLink)) << k;
    }
    EXPECT_EQ(0u, Sincronizacoes());
    EXPECT_EQ(kN, QuantidadeLoteLog(lote_));
    if (falha) {
      FalhaCommit(0);
    }
    EXPECT_EQ(falha ? static_cast<int>(kN) : 0, ConfirmaLoteLog(lote_));
    if (!falha) {
      EXPECT_EQ(2u, Sincronizacoes());
    }
    Zera();
    for (uint32_t k = 0; k < kN; ++k)
      EXPECT_EQ(falha ? -QD_EIO : 0, ResultadoLoteLog(lote_, k)) << k;
  }
  // Without a batch the rewrite is GravaLog's: committed when it returns.
  Zera();
  EXPECT_EQ(0, GravaLogLote(nullptr, nullptr, "12345678", reg_.data(), comp_.data(),
                            nsus[0].c_str(), "0305"));
  EXPECT_EQ(2u, Sincronizacoes());
}

TEST_F(LogTest, EscritoresSimultaneosNaoPerdemNemTrocamRegistros) {
  ASSERT_EQ(0, Define(NBIBLLOG_POR_EMPRESA));
  constexpr int kThreads = 8;
  constexpr int kPorThread = 40;
  const char *empresas[] = {"10000001", "10000002"};
  std::vector<std::vector<std::string>> nsus(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kPorThread; ++k) {
        const std::string texto = std::to_string(i) + "/" + std::to_string(k);
        auto reg = Registro(texto, "1234567890123456");
        auto comp = Complemento(std::to_string(k), "123456789012");
        char nsu[7] = {};
        if (InsereLog(empresas[i % 2], reg.data(), comp.data(), nullptr, LOG_SAIDA_NSU_STR, nsu,
                      0) != 0)
          return;
        reg[9] = 'R';
        if (GravaLog(empresas[i % 2], reg.data(), comp.data(), nsu, "0305") != 0) return;
        nsus[i].push_back(nsu);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  std::set<std::string> vistos[2];
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(static_cast<size_t>(kPorThread), nsus[i].size()) << "thread " << i;
    for (int k = 0; k < kPorThread; ++k) {
      const std::string &nsu = nsus[i][static_cast<size_t>(k)];
      EXPECT_TRUE(vistos[i % 2].insert(nsu).second) << nsu;
      auto esperado = Registro(std::to_string(i) + "/" + std::to_string(k), "1234567890123456");
      esperado[9] = 'R';
      auto comp = Complemento(std::to_string(k), "123456789012");
      std::vector<uint8_t> lido(kTam), lidoC(kTamCompl);
      ASSERT_EQ(0, LeLog(empresas[i % 2], lido.data(), lidoC.data(), nsu.c_str(), "0305"));
      // The link field is the framework's.
      memcpy(esperado.data() + kOffLink, lido.data() + kOffLink, 4);
      EXPECT_EQ(esperado, lido) << nsu;
      EXPECT_EQ(comp, lidoC) << nsu;
    }
  }
}

// ---- NSU numbering --------------------------------------------------------------------------------

TEST(NsuTest, NumeracaoOrdinaria) {
  const struct {
    uint32_t registro;
    const char *nsu;
  } casos[] = {{1, "050001"},     {9999, "059999"},  {10000, "360000"},
               {29999, "679999"}, {30000, "940000"}, {89999, "999999"}};
  for (auto &c : casos) {
    char nsu[7];
    ASSERT_EQ(0, NsuDoRegistro(c.registro, 5, -1, nsu)) << c.registro;
    EXPECT_STREQ(c.nsu, nsu);
    uint32_t volta = 0;
    ASSERT_EQ(0, RegistroDoNsu(c.nsu, -1, &volta));
    EXPECT_EQ(c.registro, volta);
    EXPECT_EQ(1, NsuPertenceDia(c.nsu, 5, -1, 0)) << c.nsu;
  }
  char nsu[7];
  EXPECT_NE(0, NsuDoRegistro(90000, 5, -1, nsu));
  EXPECT_NE(0, NsuDoRegistro(0, 5, -1, nsu));
  ASSERT_EQ(0, NsuDoRegistro(29999, 31, -1, nsu));
  EXPECT_STREQ("939999", nsu);
  EXPECT_EQ(0, NsuPertenceDia("361234", 6, -1, 0));
  EXPECT_EQ(1, NsuPertenceDia("361234", 5, -1, 0));
  EXPECT_EQ(1, NsuPertenceDia("310001", 31, -1, 0));
  EXPECT_EQ(1, NsuPertenceDia("620001", 31, -1, 0));
  EXPECT_EQ(0, NsuPertenceDia("310001", 30, -1, 0));
  uint32_t r = 0;
  EXPECT_EQ(0, RegistroDoNsu("361234", -1, &r));
  EXPECT_EQ(11234u, r);
  EXPECT_NE(0, RegistroDoNsu("36123a", -1, &r));
}

TEST(NsuTest, Numeracao500k) {
  char nsu[7];
  ASSERT_EQ(0, NsuDoRegistro(7, 5, 500000, nsu));
  EXPECT_STREQ("500007", nsu);
  ASSERT_EQ(0, NsuDoRegistro(499999, 5, 0, nsu));
  EXPECT_STREQ("499999", nsu);
  EXPECT_NE(0, NsuDoRegistro(500000, 5, 0, nsu));
  uint32_t r = 0;
  ASSERT_EQ(0, RegistroDoNsu("500007", 500000, &r));
  EXPECT_EQ(7u, r);
  EXPECT_EQ(0, NsuPertenceDia("000007", 5, 500000, 1));
  EXPECT_EQ(1, NsuPertenceDia("500007", 5, 500000, 1));
  EXPECT_EQ(1, NsuPertenceDia("000007", 5, 0, 1));
  EXPECT_EQ(0, NsuPertenceDia("500007", 5, 0, 1));
  EXPECT_EQ(1, NsuPertenceDia("123456", 5, -1, 1));
}

TEST_F(LogTest, Cabecalho500kAlternaABaseEntreDias) {
  HabilitaLog500k(1);
  Ini("conflog.ini", "LogRede_005", "DataInicio500k", "01012020");
  ASSERT_EQ(0, DefineEstruturaLog("dat", kTam, nullptr, 0, 0, nullptr, 5, kOffProt, kTamProt, 0,
                                  0));
  auto reg = Registro("A", "1234567890123456");
  char nsu4[7] = {}, nsu5[7] = {};
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, "0304", LOG_SAIDA_NSU_STR, nsu4, 0));
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, LOG_SAIDA_NSU_STR, nsu5, 0));
  // 2024-03-05 is day 19787 since 1970: odd, base 500000; the 4th has base 0.
  EXPECT_STREQ("500001", nsu5);
  EXPECT_STREQ("000001", nsu4);
  std::string cab = ReadBytes(dir_ + "/empresas/12345678/LOG_0305.005").substr(0, 27);
  EXPECT_EQ(std::string("05\0" "03\0" "24\0" "0200\0" "###" "500000" "\0" "###", 27), cab);
  std::vector<uint8_t> lido(kTam);
  EXPECT_EQ(0, LeLog("12345678", lido.data(), nullptr, "500001", "0305"));
  EXPECT_EQ(1, LeLog("12345678", lido.data(), nullptr, "000001", "0305"));
  EXPECT_EQ(1, LeLog("12345678", lido.data(), nullptr, "500001", nullptr));  // no day in 500k
  HabilitaLog500k(0);
}

// ---- Insert, read, rewrite -------------------------------------------------------------------------

TEST_F(LogTest, CampoProtegidoEmbaralhadoNoDiscoEClaroNaLeitura) {
  ASSERT_EQ(0, Define(NBIBLLOG_POR_EMPRESA));
  auto reg = Registro("VENDA", "4111111111111111");
  auto comp = Complemento("CMP1", "123456789012");
  char nsu[7] = {};
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), comp.data(), nullptr, LOG_SAIDA_NSU_STR, nsu, 0));
  // The link names complement record 1.
  EXPECT_EQ(1, reg[kOffLink]);
  const std::string disco = ReadBytes(dir_ + "/empresas/12345678/LOG_0305.dat");
  const std::string discoC = ReadBytes(dir_ + "/empresas/12345678/EXT_0305.cpl");
  ASSERT_EQ(2 * kTam, disco.size());
  ASSERT_EQ(2 * kTamCompl, discoC.size());
  EXPECT_EQ(std::string::npos, disco.find("4111111111111111"));
  EXPECT_EQ(std::string::npos, discoC.find("123456789012"));
  std::string esperado(reinterpret_cast<const char *>(reg.data() + kOffProt), kTamProt);
  EmbaralhaCampoNumerico(esperado.data(), kTamProt);
  EXPECT_EQ(esperado, disco.substr(kTam + kOffProt, kTamProt));
  EXPECT_EQ("VENDA", disco.substr(kTam, 5));

  std::vector<uint8_t> lido(kTam), lidoC(kTamCompl);
  ASSERT_EQ(0, LeLog("12345678", lido.data(), lidoC.data(), nsu, nullptr));
  EXPECT_EQ(reg, lido);
  EXPECT_EQ(comp, lidoC);

  // Rewrite: the complement stays in its record, the fields stay scrambled on disk.
  memcpy(lido.data(), "ESTORNO", 7);
  memcpy(lidoC.data(), "CMP2", 4);
  lido[kOffLink] = 0;  // a caller's link does not move the complement
  ASSERT_EQ(0, GravaLog("12345678", lido.data(), lidoC.data(), nsu, "0305"));
  EXPECT_EQ(1, lido[kOffLink]);
  EXPECT_EQ(2 * static_cast<int64_t>(kTamCompl),
            Tamanho(dir_ + "/empresas/12345678/EXT_0305.cpl"));
  std::vector<uint8_t> relido(kTam), relidoC(kTamCompl);
  ASSERT_EQ(0, LeLog("12345678", relido.data(), relidoC.data(), nsu, "0305"));
  EXPECT_EQ(lido, relido);
  EXPECT_EQ(lidoC, relidoC);
  EXPECT_EQ(std::string::npos,
            ReadBytes(dir_ + "/empresas/12345678/LOG_0305.dat").find("4111111111111111"));

  // A field that does not start with a digit is stored as it is.
  auto texto = Registro("T", "ABCDEFGHIJKLMNOP");
  ASSERT_EQ(0, InsereLog("12345678", texto.data(), nullptr, nullptr, 0));
  EXPECT_NE(std::string::npos,
            ReadBytes(dir_ + "/empresas/12345678/LOG_0305.dat").find("ABCDEFGHIJKLMNOP"));
}

// A rewrite that keeps the complement as stored does not write the complement file (its time
// of change stays); a changed complement is written.
TEST_F(LogTest, RegravacaoComComplementoIgualNaoEscreveOComplemento) {
  auto reg = Registro("VENDA", "4111111111111111");
  auto comp = Complemento("CMP1", "123456789012");
  char nsu[7] = {};
  const std::string ext = InsereVendaComComplemento(reg, comp, nsu);
  ASSERT_FALSE(ext.empty());
  const struct timespec antigo[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, ext.c_str(), antigo, 0));
  auto mtime = [&] {
    struct stat st;
    return stat(ext.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : -1;
  };
  memcpy(reg.data(), "APROVADA", 8);
  ASSERT_EQ(0, GravaLog("12345678", reg.data(), comp.data(), nsu, "0305"));
  EXPECT_EQ(1000000000, mtime());
  std::vector<uint8_t> lido(kTam), lidoC(kTamCompl);
  ASSERT_EQ(0, LeLog("12345678", lido.data(), lidoC.data(), nsu, "0305"));
  EXPECT_EQ(reg, lido);
  EXPECT_EQ(comp, lidoC);

  memcpy(comp.data(), "CMP2", 4);
  ASSERT_EQ(0, GravaLog("12345678", reg.data(), comp.data(), nsu, "0305"));
  EXPECT_NE(1000000000, mtime());
  ASSERT_EQ(0, LeLog("12345678", lido.data(), lidoC.data(), nsu, "0305"));
  EXPECT_EQ(comp, lidoC);
  EXPECT_EQ(2 * static_cast<int64_t>(kTamCompl), Tamanho(ext));
}

// A record whose complement is cut short on disk reads as missing; its rewrite appends a whole
// complement after the torn one and links it.
TEST_F(LogTest, RegravacaoComComplementoCortadoGravaOutroComplemento) {
  auto reg = Registro("VENDA", "4111111111111111");
  auto comp = Complemento("CMP1", "123456789012");
  char nsu[7] = {};
  const std::string ext = InsereVendaComComplemento(reg, comp, nsu);
  ASSERT_FALSE(ext.empty());
  ASSERT_EQ(2 * static_cast<int64_t>(kTamCompl), Tamanho(ext));
  ASSERT_EQ(0, truncate(ext.c_str(), kTamCompl + kTamCompl / 2));
  std::vector<uint8_t> lido(kTam), lidoC(kTamCompl, 0xAA);
  EXPECT_EQ(1, LeLog("12345678", lido.data(), lidoC.data(), nsu, "0305"));
  EXPECT_EQ(std::vector<uint8_t>(kTamCompl, 0), lidoC);  // nothing of the torn record

  memcpy(comp.data(), "CMP2", 4);
  ASSERT_EQ(0, GravaLog("12345678", reg.data(), comp.data(), nsu, "0305"));
  EXPECT_EQ(3 * static_cast<int64_t>(kTamCompl), Tamanho(ext));
  ASSERT_EQ(0, LeLog("12345678", lido.data(), lidoC.data(), nsu, "0305"));
  EXPECT_EQ(comp, lidoC);
}

TEST_F(LogTest, LeituraPorNsuSemDiaECasosDeErro) {
  ASSERT_EQ(0, Define(NBIBLLOG_POR_EMPRESA, false));
  relogio_.Set(Instante(2024, 3, 3, 12));
  // The file of 4 February with 11233 records already: the next one is record 11234.
  const std::string arq = dir_ + "/empresas/12345678/LOG_0204.dat";
  auto reg = Registro("FEV", "5555666677778888");
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, "0204", 0));
  ASSERT_EQ(0, truncate(arq.c_str(), 11234 * static_cast<off_t>(kTam)));
  char nsu[7] = {};
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, "0204", LOG_SAIDA_NSU_STR, nsu, 0));
  EXPECT_STREQ("351234", nsu);
  std::vector<uint8_t> lido(kTam);
  ASSERT_EQ(0, LeLog("12345678", lido.data(), nullptr, "351234", nullptr));
  EXPECT_EQ(reg, lido);

  EXPECT_EQ(1, LeLog("12345678", lido.data(), nullptr, "361234", "0204"));  // another day
  EXPECT_EQ(1, LeLog("12345678", lido.data(), nullptr, "351235", "0204"));  // beyond the end
  EXPECT_EQ(1, LeLog("12345678", lido.data(), nullptr, "040000", "0204"));  // the header slot
  EXPECT_EQ(1, LeLog("12345678", lido.data(), nullptr, "950000", nullptr)); // no day
  EXPECT_EQ(QD_EINVAL, LeLog("12345678", lido.data(), nullptr, "351234", "1304"));
  EXPECT_EQ(QD_EINVAL, LeLog("12345678", lido.data(), nullptr, "35x234", nullptr));
  EXPECT_EQ(-QD_ENOENT, LeLog("12345678", lido.data(), nullptr, "010001", "0201"));
  EXPECT_FALSE(Exists(dir_ + "/empresas/12345678/LOG_0201.dat"));
  EXPECT_EQ(QD_EINVAL, InsereLog("12345678", reg.data(), nullptr, "0230", 0));

  // A last record cut short reads as absent, and the caller's buffer keeps what it held.
  ASSERT_EQ(0, truncate(arq.c_str(), 11234 * static_cast<off_t>(kTam) + kTam / 2));
  const std::vector<uint8_t> antes(kTam, 0x5A);
  lido = antes;
  EXPECT_EQ(1, LeLog("12345678", lido.data(), nullptr, "351234", "0204"));
  EXPECT_EQ(antes, lido);

  // Flag 1: a file outside the cache is closed after the read.
  const std::string outro = dir_ + "/empresas/87654321/LOG_0303.dat";
  ASSERT_EQ(0, InsereLog("87654321", reg.data(), nullptr, nullptr, LOG_SAIDA_NSU_STR, nsu, 0));
  EncerraLog();
  ASSERT_EQ(0, Define(NBIBLLOG_POR_EMPRESA, false));
  ASSERT_EQ(0, LeLogTerminalEx("87654321", nullptr, lido.data(), nullptr, nsu, nullptr, 1));
  EXPECT_EQ(0, Descritores(outro));
  ASSERT_EQ(0, LeLogTerminalEx("87654321", nullptr, lido.data(), nullptr, nsu, nullptr, 0));
  EXPECT_EQ(1, Descritores(outro));
}

TEST_F(LogTest, ArquivoComByteAMaisEPreenchidoAteOProximoRegistro) {
  ASSERT_EQ(0, Define(0, false));
  auto reg = Registro("A", "1234567890123456");
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
  const std::string arq = dir_ + "/LOG_0305.dat";
  ASSERT_EQ(0, truncate(arq.c_str(), 2 * kTam + 1));
  char nsu[7] = {};
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, LOG_SAIDA_NSU_STR, nsu, 0));
  EXPECT_STREQ("050003", nsu);
  EXPECT_EQ(4 * static_cast<int64_t>(kTam), Tamanho(arq));
}

TEST_F(LogTest, ComparaRegistroGravadoDetectaAlteracaoNoDisco) {
  Ini("conflog.ini", "Geral", "ComparaRegistroGravado", "1");
  Gravador g;
  static std::string alvo;
  static int64_t posAlvo = -1;
  // The record check runs when the record is read back, before its complement is read: it
  // alters that complement on disk between the write and the re-read.
  auto altera = [](const void *) -> int {
    if (posAlvo >= 0) {
      int fd = open(alvo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        EXPECT_EQ(4, pwrite(fd, "ZZZZ", 4, posAlvo));
        close(fd);
      }
      posAlvo = -1;
    }
    return 1;
  };
  T_ESTRUTURA_LOG e;
  memset(&e, 0, sizeof e);
  e.FlagsControle = NBIBLLOG_POR_EMPRESA;
  e.extensao = "dat";
  e.tamRegistro = kTam;
  e.extComplemento = "cpl";
  e.tamComplemento = kTamCompl;
  e.offsetLink = kOffLink;
  e.temComplemento = altera;
  e.rede = 5;
  ASSERT_EQ(0, DefineEstruturaLogMorvo(&e, sizeof e, nullptr));
  auto reg = Registro("A", "1234567890123456");
  auto comp = Complemento("CMP1", "123456789012");
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), comp.data(), nullptr, 0));  // verified, equal
  EXPECT_FALSE(g.Contem("memcmp"));

  alvo = dir_ + "/empresas/12345678/EXT_0305.cpl";
  posAlvo = 2 * kTamCompl;  // the next complement record
  EXPECT_EQ(NBIBLLOG_DIFERENCA, InsereLog("12345678", reg.data(), comp.data(), nullptr, 0));
  EXPECT_TRUE(g.Contem("I: 2/memcmp"));
  // The write is not undone.
  EXPECT_EQ(3 * static_cast<int64_t>(kTam), Tamanho(dir_ + "/empresas/12345678/LOG_0305.dat"));
}

TEST_F(LogTest, AvisosDeEsgotamentoUmaVezPorHora) {
  Gravador g;
  ASSERT_EQ(0, Define(0, false));
  auto reg = Registro("A", "1234567890123456");
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
  const std::string arq = dir_ + "/LOG_0305.dat";
  ASSERT_EQ(0, truncate(arq.c_str(), 28000 * static_cast<off_t>(kTam)));
  g.Limpa();
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));  // record 28000
  EXPECT_TRUE(g.Contem("WARNING: Restam apenas 2000 NSUs no arquivo unico a TODAS as empresas "
                       "para inicio do uso da area de emergencia"));
  g.Limpa();
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
  EXPECT_FALSE(g.Contem("WARNING"));
  relogio_.Set(Instante(2024, 3, 5, 11, 20, 31));
  ASSERT_EQ(0, truncate(arq.c_str(), 89999 * static_cast<off_t>(kTam)));
  char nsu[7] = {};
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, LOG_SAIDA_NSU_STR, nsu, 0));
  EXPECT_STREQ("999999", nsu);
  EXPECT_TRUE(g.Contem("WARNING: Restam 1 NSUs no arquivo unico a TODAS as empresas ate o "
                       "esgotamento COMPLETO"));
  EXPECT_EQ(NBIBLLOG_ARQUIVO_CHEIO, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
  EXPECT_EQ(90000 * static_cast<int64_t>(kTam), Tamanho(arq));
}

TEST_F(LogTest, MudancaDeDiaFechaArquivosDepoisDaUmaHora) {
  ASSERT_EQ(0, Define(NBIBLLOG_POR_EMPRESA, false));
  auto reg = Registro("A", "1234567890123456");
  relogio_.Set(Instante(2024, 3, 5, 23, 0));
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
  const std::string ontem = dir_ + "/empresas/12345678/LOG_0305.dat";
  EXPECT_EQ(1, Descritores(ontem));
  relogio_.Set(Instante(2024, 3, 6, 0, 30));
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
  EXPECT_EQ(1, Descritores(ontem));
  relogio_.Set(Instante(2024, 3, 6, 1, 30));
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, 0));
  EXPECT_EQ(0, Descritores(ontem));
  EXPECT_EQ(1, Descritores(dir_ + "/empresas/12345678/LOG_0306.dat"));
}

TEST_F(LogTest, TabelaDeEstabelecimentos) {
  ASSERT_EQ(0, Define(NBIBLLOG_POR_EMPRESA, false));
  char empresa[9] = "x";
  EXPECT_EQ(0, ObtemEmpresaViaEstab(empresa, "000000009999999"));
  EXPECT_STREQ("", empresa);
  EXPECT_EQ(0, InsereEmpresaEstab("12345678", "000000001234567"));
  EXPECT_EQ(0, InsereEmpresaEstab("11111111", "00000000ABCDEFG"));
  EXPECT_EQ(1, ObtemEmpresaViaEstab(empresa, "00000000abcdefg"));
  EXPECT_STREQ("11111111", empresa);
  EXPECT_EQ(0, InsereEmpresaEstab("22222222", "00000000ABCDEFG"));
  EXPECT_EQ(1, ObtemEmpresaViaEstab(empresa, "00000000ABCDEFG"));
  EXPECT_STREQ("22222222", empresa);

  auto reg = Registro("VIA", "1234567890123456");
  char nsu[7] = {};
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), nullptr, nullptr, LOG_SAIDA_NSU_STR, nsu, 0));
  std::vector<uint8_t> lido(kTam);
  EXPECT_EQ(0, LeLogViaEstab("000000001234567", lido.data(), nullptr, nsu, "0305"));
  EXPECT_EQ(reg, lido);
  EXPECT_EQ(1, LeLogViaEstab("999999999999999", lido.data(), nullptr, nsu, "0305"));
}

// ---- Two processes ---------------------------------------------------------------------------------

TEST_F(LogTest, DoisProcessosNoMesmoArquivoNovo) {
  // The day file does not exist yet: both processes create it and insert at once.
  for (const char *empresa : {"11112222"}) {
    const std::string sinal = dir_ + "/inicio_" + empresa;
    std::vector<std::string> env = {"MORVO_DIR=" + Raiz().path()};
    basico_test::Child a = basico_test::Start(
        {basico_test::Prog("prog_nbibllog"), "insere", "500", empresa, "48", sinal}, env);
    basico_test::Child b = basico_test::Start(
        {basico_test::Prog("prog_nbibllog"), "insere", "500", empresa, "48", sinal}, env);
    usleep(100000);
    ASSERT_TRUE(basico_test::WriteBytes(sinal, "x"));
    std::string saidaA, saidaB;
    int stA = basico_test::Finish(a, &saidaA);
    int stB = basico_test::Finish(b, &saidaB);
    ASSERT_TRUE(WIFEXITED(stA) && WEXITSTATUS(stA) == 0) << saidaA;
    ASSERT_TRUE(WIFEXITED(stB) && WEXITSTATUS(stB) == 0) << saidaB;
    std::set<std::string> nsus;
    for (const std::string &s : {saidaA, saidaB}) {
      std::istringstream in(s);
      std::string linha;
      while (std::getline(in, linha))
        if (linha.size() == 6) nsus.insert(linha);
      EXPECT_NE(std::string::npos, s.find("FIM 0")) << s;
    }
    EXPECT_EQ(1000u, nsus.size());

    // The day of the children is the real one.
    time_t agora = time(nullptr);
    struct tm t;
    localtime_r(&agora, &t);
    char nome[32];
    snprintf(nome, sizeof nome, "/LOG_%02d%02d.dat", t.tm_mon + 1, t.tm_mday);
    const std::string arq = dir_ + "/empresas/" + empresa + nome;
    const std::string bytes = ReadBytes(arq);
    ASSERT_EQ(1001u * 48, bytes.size());
    char cab[32];
    snprintf(cab, sizeof cab, "%02d/%02d/%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
    EXPECT_EQ(std::string(cab) + std::string("\0" "0200\0", 6), bytes.substr(0, 14));
    // One header, then 1000 records, each "<pid>:<i>" once.
    std::set<std::string> registros;
    for (size_t i = 1; i <= 1000; ++i) {
      std::string r = bytes.substr(i * 48, 48);
      r = r.substr(0, r.find(' '));
      EXPECT_NE(std::string::npos, r.find(':')) << "slot " << i;
      registros.insert(r);
    }
    EXPECT_EQ(1000u, registros.size());
  }
}

}  // namespace
