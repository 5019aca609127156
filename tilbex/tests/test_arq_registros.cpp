// Record files in "../log/" of a working directory made for the test.
#include "arq_registros.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Exercises the record-file functions on real files under a scratch directory. A call takes a
// control block from Bloco, which carries the file name, handle, record size and current record
// from one call to the next, and a Registro, whose leading number means the record size on create
// and open and a record number elsewhere, as input or as result. The fixture moves into bin/ so
// that the relative "../log/" falls inside its own tree, and Conteudo reads the files back without
// the functions under test.
constexpr uint16_t kTamanho = 16;

struct Registro {
  unsigned char numero[2];
  char dados[kTamanho];
};
// The functions get the struct as a plain buffer, number first and data right behind it, so
// padding would shift the data.
static_assert(sizeof(Registro) == 2 + kTamanho);

Registro Com(uint16_t numero, const char* texto = "") {
  Registro r = {};
  // High byte first: 5 is stored as 00 05, and NumeroDe reads it back in the same order.
  r.numero[0] = static_cast<unsigned char>(numero >> 8);
  r.numero[1] = static_cast<unsigned char>(numero);
  // Copies at most 15 characters, so dados keeps a final NUL and can be compared as a C string.
  memcpy(r.dados, texto, strnlen(texto, kTamanho - 1));
  return r;
}

uint16_t NumeroDe(const Registro& r) { return static_cast<uint16_t>(r.numero[0] << 8 | r.numero[1]); }

BLOCO_ARQ_REGISTROS Bloco(const char* nome, const char* ext) {
  BLOCO_ARQ_REGISTROS b;
  // Names are padded with spaces and have no NUL. The fill also covers the numeric fields, which
  // hold no usable value until a create or open sets them; only the handle is given one here.
  memset(&b, ' ', sizeof b);
  memcpy(b.nome, nome, strnlen(nome, 8));
  memcpy(b.extensao, ext, strnlen(ext, 3));
  b.handle = -1;
  return b;
}

class ArqRegistros : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tilbex_arqreg_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/log").c_str(), 0755), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_ = cwd;
    ASSERT_EQ(chdir((dir_ + "/bin").c_str()), 0);
  }
  void TearDown() override {
    // The working directory belongs to the whole process, so it is put back before the tree is
    // removed and the next test runs.
    ASSERT_EQ(chdir(old_.c_str()), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Conteudo(const char* nome) {
    std::ifstream in(dir_ + "/log/" + nome, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
  std::string old_;
};

TEST(InverteWord, SwapsBytes) {
  EXPECT_EQ(InverteWord(0x1234), 0x3412);
  EXPECT_EQ(InverteWord(0x00FF), 0xFF00);
  EXPECT_EQ(InverteWord(InverteWord(0xBEEF)), 0xBEEF);
}

TEST_F(ArqRegistros, CreateAppendReadAndSkipEmpty) {
  BLOCO_ARQ_REGISTROS b = Bloco("TESTE", "DAT");
  Registro r = Com(kTamanho);
  ASSERT_EQ(CriaArqRegistros(&b, &r), ARQ_OK);
  EXPECT_EQ(b.tamanho_registro, kTamanho);
  EXPECT_EQ(b.registro_atual, 0);
  // With handle 5 and size 16 this is 5 ^ 16 ^ 0x55AA = 0x55BF. It ties the block to its file:
  // once the handle or the size changes, the value no longer matches and calls that use the file
  // are refused.
  EXPECT_EQ(b.verificacao, static_cast<uint16_t>(static_cast<uint16_t>(b.handle) ^ kTamanho ^ 0x55AA));
  BLOCO_ARQ_REGISTROS outro = Bloco("TESTE", "DAT");
  EXPECT_EQ(CriaArqRegistros(&outro, &r), ARQ_EXISTE);
  EXPECT_EQ(outro.status, ARQ_EXISTE);
  // Created not shared: nobody opens it meanwhile.
  EXPECT_EQ(AbreArqRegistros(&outro, &r), ARQ_ERRO_ES);

  // The first append to an empty file is record 1; record 0 stays zeros.
  r = Com(0, "primeiro");
  ASSERT_EQ(AcrescentaRegistro(&b, &r), ARQ_OK);
  EXPECT_EQ(NumeroDe(r), 1);
  r = Com(0, "segundo");
  ASSERT_EQ(AcrescentaRegistro(&b, &r), ARQ_OK);
  EXPECT_EQ(NumeroDe(r), 2);
  std::string arquivo = Conteudo("TESTE.DAT");
  ASSERT_EQ(arquivo.size(), 3u * kTamanho);
  EXPECT_EQ(arquivo.substr(0, kTamanho), std::string(kTamanho, '\0'));
  EXPECT_EQ(arquivo.substr(kTamanho, 8), "primeiro");
  uint32_t quantos = 0;
  EXPECT_EQ(ContaRegistros(&b, &quantos), ARQ_OK);
  // The count includes the zeroed record 0, which no append wrote.
  EXPECT_EQ(quantos, 3u);

  // Record 0 is empty: 0x0300; LeProximoRegistro skips it.
  r = Com(0);
  EXPECT_EQ(LeRegistro(&b, &r), ARQ_VAZIO);
  EXPECT_EQ(b.registro_atual, 0);
  EXPECT_EQ(LeProximoRegistro(&b, &r), ARQ_OK);
  EXPECT_EQ(NumeroDe(r), 1);
  EXPECT_STREQ(r.dados, "primeiro");
  EXPECT_EQ(LeProximoRegistro(&b, &r), ARQ_OK);
  EXPECT_STREQ(r.dados, "segundo");
  EXPECT_EQ(LeUltimoRegistro(&b, &r), ARQ_OK);
  EXPECT_EQ(NumeroDe(r), 2);
  EXPECT_STREQ(r.dados, "segundo");
  EXPECT_EQ(FechaArqRegistros(&b), ARQ_OK);
  EXPECT_EQ(b.handle, -1);
  EXPECT_EQ(LeRegistro(&b, &r), ARQ_BLOCO_INVALIDO);  // closed

  // Opened again, shared.
  r = Com(kTamanho);
  // The same block failed to create and to open the file above; it can be used again without being
  // rebuilt.
  ASSERT_EQ(AbreArqRegistros(&outro, &r), ARQ_OK);
  BLOCO_ARQ_REGISTROS terceiro = Bloco("teste", "dat");  // any case
  ASSERT_EQ(AbreArqRegistros(&terceiro, &r), ARQ_OK);
  r = Com(2);
  EXPECT_EQ(PosicionaLeRegistro(&terceiro, &r), ARQ_OK);
  EXPECT_STREQ(r.dados, "segundo");
  FechaArqRegistros(&terceiro);
  FechaArqRegistros(&outro);
}

TEST_F(ArqRegistros, WritesByNumberAndPosition) {
  BLOCO_ARQ_REGISTROS b = Bloco("POS", "REG");
  Registro r = Com(kTamanho);
  ASSERT_EQ(CriaArqRegistros(&b, &r), ARQ_OK);
  r = Com(5, "cinco");
  ASSERT_EQ(GravaRegistroNumero(&b, &r), ARQ_OK);  // the file grows with zeros first
  EXPECT_EQ(b.registro_atual, 5);
  std::string arquivo = Conteudo("POS.REG");
  // Record 5 starts at byte 5 * 16 = 80, so the file ends at 96.
  ASSERT_EQ(arquivo.size(), 6u * kTamanho);
  EXPECT_EQ(arquivo.substr(0, 5 * kTamanho), std::string(5 * kTamanho, '\0'));
  r = Com(0, "seis");
  // GravaRegistroAtual takes the place from the block and ignores the 0 in the buffer.
  // RegravaRegistroAnterior then writes one record back from it, 6 - 1 = 5, over "cinco".
  b.registro_atual = 6;
  ASSERT_EQ(GravaRegistroAtual(&b, &r), ARQ_OK);
  r = Com(0, "anterior");
  ASSERT_EQ(RegravaRegistroAnterior(&b, &r), ARQ_OK);  // at 5
  r = Com(5);
  EXPECT_EQ(LeRegistro(&b, &r), ARQ_OK);
  EXPECT_STREQ(r.dados, "anterior");
  // Beyond the end: PosicionaLeRegistro answers at once, LeRegistro after its retries.
  r = Com(9);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(PosicionaLeRegistro(&b, &r), ARQ_FORA);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(80));
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(LeRegistro(&b, &r), ARQ_FORA);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450));
  // An empty file has no last record.
  BLOCO_ARQ_REGISTROS vazio = Bloco("VAZIO", "");
  r = Com(kTamanho);
  ASSERT_EQ(CriaArqRegistros(&vazio, &r), ARQ_OK);
  EXPECT_EQ(LeUltimoRegistro(&vazio, &r), ARQ_FORA);
  b.registro_atual = 0;
  // Nothing comes before record 0, so the call must refuse instead of letting the number wrap
  // round.
  EXPECT_EQ(RegravaRegistroAnterior(&b, &r), ARQ_FORA);
  FechaArqRegistros(&vazio);
  FechaArqRegistros(&b);
}

TEST_F(ArqRegistros, ChangedHandleAndBadNamesAreRefused) {
  BLOCO_ARQ_REGISTROS b = Bloco("CHK", "DAT");
  Registro r = Com(kTamanho);
  ASSERT_EQ(CriaArqRegistros(&b, &r), ARQ_OK);
  int32_t original = b.handle;
  // The changed number might belong to another open file, so each call has to refuse the block
  // before it touches the file.
  b.handle = original + 1;
  r = Com(0, "x");
  EXPECT_EQ(AcrescentaRegistro(&b, &r), ARQ_BLOCO_INVALIDO);
  EXPECT_EQ(b.status, ARQ_BLOCO_INVALIDO);
  EXPECT_EQ(GravaRegistroNumero(&b, &r), ARQ_BLOCO_INVALIDO);
  uint32_t n = 99;
  EXPECT_EQ(ContaRegistros(&b, &n), ARQ_BLOCO_INVALIDO);
  // A refused count leaves the caller's variable as it was.
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(Conteudo("CHK.DAT"), "");  // nothing was written
  // Clearing the status works even while the handle is still wrong, so it does not depend on the
  // block's check.
  EXPECT_EQ(LimpaStatusArq(&b), ARQ_OK);
  EXPECT_EQ(b.status, 0);
  b.handle = original;
  b.tamanho_registro = kTamanho + 1;  // a changed record size is caught too
  EXPECT_EQ(LeRegistro(&b, &r), ARQ_BLOCO_INVALIDO);
  // Handle and size are both back to their first values, so the check matches again and the file
  // can be closed.
  b.tamanho_registro = kTamanho;
  EXPECT_EQ(FechaArqRegistros(&b), ARQ_OK);

  BLOCO_ARQ_REGISTROS ruim = Bloco("../x", "DAT");
  r = Com(kTamanho);
  EXPECT_EQ(CriaArqRegistros(&ruim, &r), ARQ_ERRO_ES);
  BLOCO_ARQ_REGISTROS zero = Bloco("ZERO", "DAT");
  r = Com(0);
  EXPECT_EQ(CriaArqRegistros(&zero, &r), ARQ_ERRO_ES);
  BLOCO_ARQ_REGISTROS falta = Bloco("FALTA", "DAT");
  r = Com(kTamanho);
  EXPECT_EQ(AbreArqRegistros(&falta, &r), ARQ_ERRO_ES);
}

TEST_F(ArqRegistros, AppendsFromTwoProcessesNeverCollide) {
  BLOCO_ARQ_REGISTROS b = Bloco("PAR", "DAT");
  Registro r = Com(kTamanho);
  ASSERT_EQ(CriaArqRegistros(&b, &r), ARQ_OK);
  // A created file is not shared, so it has to be closed before the two processes can open it.
  FechaArqRegistros(&b);
  constexpr int kCada = 60;
  // Runs in both processes and reports by return value, 1 for a failed open and 2 for a failed
  // append, since a test failure recorded in the child would not reach the parent.
  auto acrescenta = [](char quem) {
    BLOCO_ARQ_REGISTROS x = Bloco("PAR", "DAT");
    Registro reg = Com(kTamanho);
    if (AbreArqRegistros(&x, &reg) != ARQ_OK) return 1;
    for (int i = 0; i < kCada; ++i) {
      char texto[kTamanho + 1];
      snprintf(texto, sizeof texto, "%c%03d", quem, i);
      reg = Com(0, texto);
      if (AcrescentaRegistro(&x, &reg) != ARQ_OK) return 2;
    }
    FechaArqRegistros(&x);
    return 0;
  };
  pid_t pid = fork();
  // _exit ends the child here, so it never goes on to TearDown, which would delete the directory
  // while the parent is still writing.
  if (pid == 0) _exit(acrescenta('c'));
  // EXPECT lets the test go on to waitpid after a failure, so the child is still collected.
  EXPECT_EQ(acrescenta('p'), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string arquivo = Conteudo("PAR.DAT");
  // 120 appended records plus the empty record 0 make 121 * 16 = 1936 bytes. The texts, such as
  // c007 or p059, are all different, so a record written over would leave the set below short.
  ASSERT_EQ(arquivo.size(), (2u * kCada + 1) * kTamanho);
  std::set<std::string> vistos;
  for (int i = 1; i <= 2 * kCada; ++i) vistos.insert(arquivo.substr(i * kTamanho, 4));
  EXPECT_EQ(vistos.size(), 2u * kCada);  // every record kept, none written over
}

TEST_F(ArqRegistros, TouchDayFiles) {
  // Only files that exist are opened; nothing is created.
  TocaArquivosLogDia();
  struct stat st;
  // If log/ were missing, the listing below would also count 0, so the directory itself is checked
  // first.
  EXPECT_EQ(stat((dir_ + "/log").c_str(), &st), 0);
  std::string cmd = "ls -A '" + dir_ + "/log' | wc -l";
  FILE* p = popen(cmd.c_str(), "r");
  int n = -1;
  ASSERT_EQ(fscanf(p, "%d", &n), 1);
  pclose(p);
  EXPECT_EQ(n, 0);
}

}  // namespace
