// Tilbex's ini library: profile wrappers, the line parser, rewrites, the in-memory image and
// the [MORVO] accessors, on files in a product root of the test's own.
// ctest: run serial (deadlines and wake-up delays are measured)
#include "ini_tilbex.h"
#include "plat_profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat_fault.h"
#include "sistema.h"

namespace {

using Clock = std::chrono::steady_clock;

class Ini : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tilbex_ini_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("MORVO_DIR", dir_.c_str(), 1);
    mkdir((dir_ + "/config").c_str(), 0755);
    file_ = dir_ + "/config/teste.ini";
  }
  void TearDown() override {
    PLAT_FaultClear(-1);
    DefineRelatoSistema(nullptr, nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void Put(const std::string& text, const std::string& path = "") {
    std::ofstream(path.empty() ? file_ : path, std::ios::binary) << text;
  }
  std::string Get(const std::string& path = "") {
    std::ifstream in(path.empty() ? file_ : path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
  std::string file_;
};

const char kFaixas[] =
    "[Outra]\r\n"
    "{100-199}\r\n"
    "Chave=1\r\n"
    "[Sec] x\r\n"
    "{100-199}\r\n"
    "Chave=2\r\n"
    "  [Sec]  \r\n"
    "Solta=9\r\n"
    "{100-199}\r\n"
    "Chave= 3 \r\n"
    "Texto=  com espacos  \r\n"
    "Vazia=\r\n"
    "Doze=   12   \r\n"
    "Negativo=-7abc\r\n"
    "Tab=\t5\r\n"
    "{150-160}\r\n"
    "Chave=4\r\n"
    "Outra=44\r\n"
    "{10-150}\r\n"
    "Chave=5\r\n"
    "{ABC-abz}\r\n"
    "Chave=6\r\n"
    "{777}\r\n"
    "Chave=7\r\n"
    "{800-899\r\n"
    "Chave=8\r\n"
    "[Depois]\r\n"
    "{100-199}\r\n"
    "Chave=10\r\n";

TEST_F(Ini, RangeBlocks) {
  Put(kFaixas);
  const std::string longo(127, '1');
  struct Case {
    const char* secao;
    const char* valor;
    const char* chave;
    int esperado;
  } cases[] = {
      {"sec", "155", "Chave", 3},       // [Sec] matches "sec"; the first block holding 155
      {"SEC", "150", "chave", 3},
      {"Sec", "155", "Outra", -1},      // only the first matching block is searched
      {"Sec", "99", "Chave", -1},       // text order: "99" is not inside {10-150} ...
      {"Sec", "120", "Chave", 3},       // ... and 120 is in the first block
      {"Sec", "777", "Chave", 7},       // {value}
      {"Sec", "ABD", "Chave", 6},       // bounds ignore case
      {"Sec", "abc", "Chave", 6},
      {"Sec", "850", "Chave", -1},      // a block line without "}" never matches
      {"Sec", "155", "Solta", -1},      // a key before the blocks is not in any block
      {"Sec", "155", "Vazia", -1},      // nothing after "=": the default
      {"Sec", "155", "Doze", 12},       // value trimmed
      {"Sec", "155", "Negativo", -7},   // digits up to the first other character
      {"Sec", "155", "Tab", 5},
      {"Sec", "155", "Falta", -1},
      {"Sec x", "155", "Chave", -1},    // the header "[Sec] x" is no section "Sec x" either
      {"Depois", "155", "Chave", 10},
      {"Nenhuma", "155", "Chave", -1},
      {"Sec", longo.c_str(), "Chave", -1},  // a searched value too long
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LeIniIntFaixa(c.secao, c.valor, c.chave, -1, file_.c_str()), c.esperado)
        << c.secao << " " << c.valor << " " << c.chave;
  }
  char buf[64];
  EXPECT_EQ(LeIniStringFaixa("Sec", "155", "Texto", "pad", buf, sizeof buf, file_.c_str()), 11);
  EXPECT_STREQ(buf, "com espacos");
  // Cut to size - 1, then trimmed.
  EXPECT_EQ(LeIniStringFaixa("Sec", "155", "Texto", "pad", buf, 6, file_.c_str()), 3);
  EXPECT_STREQ(buf, "com");
  // The default is cut but not trimmed.
  EXPECT_EQ(LeIniStringFaixa("Sec", "155", "Falta", " padrao ", buf, 5, file_.c_str()), 4);
  EXPECT_STREQ(buf, " pad");
  EXPECT_EQ(LeIniStringFaixa("Sec", "155", "Vazia", "x", buf, sizeof buf, file_.c_str()), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(Ini, MissingFileGivesDefaultAtOnce) {
  auto t0 = Clock::now();
  EXPECT_EQ(LeIniIntFaixa("Sec", "1", "k", 42, (dir_ + "/config/falta.ini").c_str()), 42);
  char buf[16];
  EXPECT_EQ(LeIniStringFaixa("Sec", "1", "k", "pad", buf, sizeof buf,
                             (dir_ + "/config/falta.ini").c_str()),
            3);
  EXPECT_STREQ(buf, "pad");
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(90));
}

TEST_F(Ini, LongLinesAreSeveralLines) {
  // 700 characters, and the rest of the physical line is a line of its own.
  Put("[S]\n{1}\n" + std::string(700, 'x') + "Chave=5\nFinal=6\n");
  EXPECT_EQ(LeIniIntFaixa("S", "1", "Chave", -1, file_.c_str()), 5);
  EXPECT_EQ(LeIniIntFaixa("S", "1", "Final", -1, file_.c_str()), 6);
  Put("[S]\n{1}\n" + std::string(699, 'x') + "Chave=5\n");
  EXPECT_EQ(LeIniIntFaixa("S", "1", "Chave", -1, file_.c_str()), -1);
}

TEST_F(Ini, Listings) {
  Put(kFaixas);
  char buf[128];
  int n = ListaSecoesIni(buf, sizeof buf, file_.c_str());
  EXPECT_EQ(n, 21);
  EXPECT_EQ(std::string(buf, n + 1), std::string("Outra\0Sec\0Sec\0Depois\0\0", 22));
  // A listing that does not fit keeps its last NUL.
  n = ListaSecoesIni(buf, 12, file_.c_str());
  EXPECT_EQ(std::string(buf, 12), std::string("Outra\0Sec\0\0\0", 12));
  EXPECT_EQ(n, 10);
  n = LeIniStringFaixa(nullptr, nullptr, nullptr, nullptr, buf, sizeof buf, file_.c_str());
  EXPECT_EQ(n, 21);
  // Keys from the block to the next section header; block headers do not stop it.
  n = LeIniStringFaixa("Sec", "155", nullptr, nullptr, buf, sizeof buf, file_.c_str());
  std::string keys(buf, n);
  EXPECT_EQ(keys, std::string("Chave\0Texto\0Vazia\0Doze\0Negativo\0Tab\0Chave\0Outra\0Chave\0"
                              "Chave\0Chave\0Chave\0",
                              n));
  n = LeIniStringFaixa("Sec", "999", nullptr, nullptr, buf, sizeof buf, file_.c_str());
  EXPECT_EQ(n, 0);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(Ini, FilesWithoutSections) {
  Put("Alfa=1\r\n beta = dois \r\nsem igual\r\n{bloco}\r\nGama=3\r\n[S]\r\nDelta=4\r\n");
  char buf[64];
  EXPECT_EQ(LeChaveSemSecao("BETA", "x", buf, sizeof buf, file_.c_str()), 4);
  EXPECT_STREQ(buf, "dois");
  EXPECT_EQ(LeChaveSemSecao("Gama", "x", buf, sizeof buf, file_.c_str()), 1);  // after "{"
  EXPECT_STREQ(buf, "x");
  int n = LeChaveSemSecao(nullptr, nullptr, buf, sizeof buf, file_.c_str());
  EXPECT_EQ(std::string(buf, n + 1), std::string("Alfa\0beta\0Gama\0\0", 16));

  EXPECT_EQ(GravaChaveSemSecao("ALFA", "novo", file_.c_str()), 1);
  EXPECT_EQ(Get(), "  Alfa=novo\r\n  beta = dois\r\n  sem igual\r\n  {bloco}\r\n  Gama=3\r\n"
                   "\r\n[S]\r\n  Delta=4\r\n");
  EXPECT_EQ(GravaChaveSemSecao("Epsilon", "5", file_.c_str()), 1);
  EXPECT_EQ(Get(), "  Alfa=novo\r\n  beta = dois\r\n  sem igual\r\n  {bloco}\r\n  Gama=3\r\n"
                   "\r\n[S]\r\n  Delta=4\r\n  Epsilon=5\r\n");
  EXPECT_EQ(GravaChaveSemSecao("beta", nullptr, file_.c_str()), 1);
  EXPECT_EQ(Get(), "  Alfa=novo\r\n  sem igual\r\n  {bloco}\r\n  Gama=3\r\n"
                   "\r\n[S]\r\n  Delta=4\r\n  Epsilon=5\r\n");
  std::string before = Get();
  EXPECT_EQ(GravaChaveSemSecao("Falta", nullptr, file_.c_str()), 1);  // nothing to do
  EXPECT_EQ(Get(), before);
}

TEST_F(Ini, RewriteGivesReindentedLayout) {
  Put("; comentario\r\n"
      "\r\n"
      "[Geral]\r\n"
      "   Porta=4096   \r\n"
      "\r\n"
      "\r\n"
      "Apagar = sim\r\n"
      "Nome=x\r\n"
      "{1-5}\r\n"
      "Apagar=no bloco\r\n"
      "\r\n"
      "\r\n"
      "[Outra]\r\n"
      "A=1\r\n");
  EXPECT_EQ(ApagaChaveIni("GERAL", "apagar", file_.c_str()), 1);
  EXPECT_EQ(Get(),
            "  ; comentario\r\n"
            "\r\n"
            "[Geral]\r\n"
            "  Porta=4096\r\n"
            "  Nome=x\r\n"
            "  {1-5}\r\n"
            "  Apagar=no bloco\r\n"
            "\r\n"
            "[Outra]\r\n"
            "  A=1\r\n");
  // A key that lies after a block header is not found by the section-level search.
  EXPECT_EQ(ApagaChaveIni("Geral", "Apagar", file_.c_str()), 1);
  EXPECT_NE(Get().find("Apagar=no bloco"), std::string::npos);
  // A whole section: its header and lines up to the next header; no clean-up pass.
  EXPECT_EQ(ApagaChaveIni("Geral", nullptr, file_.c_str()), 1);
  EXPECT_EQ(Get(), "  ; comentario\r\n\r\n\r\n[Outra]\r\n  A=1\r\n");
  // A section that is not there: the file is left as it was, byte for byte.
  Put("[A]\r\n   k=1\r\n\r\n\r\n");
  EXPECT_EQ(ApagaChaveIni("Falta", "k", file_.c_str()), 1);
  EXPECT_EQ(Get(), "[A]\r\n   k=1\r\n\r\n\r\n");
  // A missing file is created empty.
  std::string novo = dir_ + "/config/novo.ini";
  EXPECT_EQ(ApagaChaveIni("A", "k", novo.c_str()), 1);
  EXPECT_EQ(access(novo.c_str(), F_OK), 0);
  EXPECT_EQ(Get(novo), "");
}

TEST_F(Ini, RewriteSizeLimit) {
  std::string big = "[A]\nk=1\n";
  std::string exact = big + std::string(TLX_INI_MAX_REESCRITA - big.size() - 1, 'x') + "\n";
  ASSERT_EQ(exact.size(), 262144u);
  Put(exact);
  EXPECT_EQ(ApagaChaveIni("A", "k", file_.c_str()), 1);
  EXPECT_EQ(Get().find("k=1"), std::string::npos);
  std::string over = big + std::string(TLX_INI_MAX_REESCRITA - big.size(), 'x') + "\n";
  ASSERT_EQ(over.size(), 262145u);
  Put(over);
  EXPECT_EQ(ApagaChaveIni("A", "k", file_.c_str()), 0);
  EXPECT_EQ(Get(), over);
  EXPECT_EQ(GravaChaveSemSecao("k", "2", file_.c_str()), 0);
  EXPECT_EQ(Get(), over);
}

TEST_F(Ini, ReaderWaitsForAnExclusiveHolder) {
  Put("[S]\n{1}\nk=7\n");
  int fd = open(file_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  auto t0 = Clock::now();
  std::thread holder([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(fd);
  });
  EXPECT_EQ(LeIniIntFaixa("S", "1", "k", -1, file_.c_str()), 7);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(250));
  holder.join();
  // Readers share.
  ArquivoIni* a = AbreArquivoIni(file_.c_str(), 0);
  ASSERT_NE(a, nullptr);
  t0 = Clock::now();
  EXPECT_EQ(LeIniIntFaixa("S", "1", "k", -1, file_.c_str()), 7);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(90));
  FechaArquivoIni(a);
}

TEST_F(Ini, ProfileWrappers) {
  Put("[Geral]\r\nPorta = 4096\r\nNome=abc\r\n");
  EXPECT_EQ(LeIniInt("geral", "PORTA", 1, file_.c_str()), 4096);
  EXPECT_EQ(LeIniInt("geral", "falta", -8, file_.c_str()), -8);
  char buf[16];
  EXPECT_EQ(LeIniString("Geral", "Nome", "d", buf, sizeof buf, file_.c_str()), 3);
  EXPECT_STREQ(buf, "abc");
  // The size is a 16-bit value: 65,536 + 3 is 3.
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(LeIniString("Geral", "Nome", "d", buf, 65536 + 3, file_.c_str()), 2);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(LeIniString("Geral", "Nome", "d", buf, -1, file_.c_str()), 0);
  EXPECT_EQ(buf[3], 'Z');  // nothing written
  EXPECT_EQ(LeIniString("Geral", nullptr, "d", buf, sizeof buf, file_.c_str()), 11);
  EXPECT_EQ(std::string(buf, 12), std::string("Porta\0Nome\0\0", 12));
  EXPECT_EQ(GravaIniString(nullptr, "k", "v", file_.c_str()), 0);
  EXPECT_NE(GravaIniInt("Geral", "Porta", -12, file_.c_str()), 0);
  EXPECT_EQ(LeIniInt("Geral", "Porta", 0, file_.c_str()), -12);
  EXPECT_NE(GravaIniString("Geral", "Nome", nullptr, file_.c_str()), 0);
  EXPECT_EQ(LeIniString("Geral", "Nome", "d", buf, sizeof buf, file_.c_str()), 1);
  EXPECT_NE(GravaIniString("Geral", nullptr, nullptr, file_.c_str()), 0);
  EXPECT_EQ(Get(), "");
  EXPECT_EQ(EncontraArquivo("/morvo/CONFIG/TESTE.INI"), 1);
  EXPECT_EQ(EncontraArquivo("/morvo/config/*.ini"), 1);
  EXPECT_EQ(EncontraArquivo("/morvo/config/*.cnf"), 0);
  EXPECT_EQ(EncontraArquivo("/morvo/falta/teste.ini"), 0);
}

// Reads the image back through its offsets: "sec:key=value;..." in order.
std::string Walk(const ImagemIni& img) {
  std::string out;
  if (img.usado == 0) return out;
  auto i32 = [&](int32_t at) {
    int32_t v;
    memcpy(&v, img.buffer + at, 4);
    return v;
  };
  for (int32_t s = 0;;) {
    out += reinterpret_cast<const char*>(img.buffer + i32(s));
    out += ":";
    for (int32_t k = i32(s + 4); k != 0; k = i32(k + 8)) {
      out += reinterpret_cast<const char*>(img.buffer + i32(k));
      out += "=";
      out += reinterpret_cast<const char*>(img.buffer + i32(k + 4));
      out += ";";
    }
    s = i32(s + 8);
    if (s == 0) break;
    out += "|";
  }
  return out;
}

TEST_F(Ini, MemoryImage) {
  ImagemIni img;
  ASSERT_EQ(InicializaIniMemoria(&img, 16, 8), 0);  // small: it grows several times
  IncluiChaveIniMemoria(&img, "PinPad", "Modelo", "X1");
  IncluiChaveIniMemoria(&img, "Geral", "Versao", "3");
  IncluiChaveIniMemoriaInt(&img, "PINPAD", "Porta", 2);
  IncluiChaveIniMemoria(&img, "pinpad", "Modelo", "X2");  // stored twice
  EXPECT_EQ(img.falhou, 0);
  EXPECT_EQ(Walk(img), "PinPad:Modelo=X1;Porta=2;Modelo=X2;|Geral:Versao=3;");
  // Layout: section at 0 with its name right behind the three words; sizes add up.
  int32_t nome;
  memcpy(&nome, img.buffer, 4);
  EXPECT_EQ(nome, 12);
  EXPECT_EQ(img.usado, (13 + 6) + (14 + 6 + 2) + (13 + 5) + (14 + 6 + 1) + (14 + 5 + 1) +
                           (14 + 6 + 2));
  EXPECT_LT(img.usado, img.capacidade);

  std::string arq = dir_ + "/config/pinpad.ini";
  Put("[Velho]\r\nlixo=1\r\n", arq);
  int erro = -1;
  EXPECT_EQ(GravaIniMemoria(&img, arq.c_str(), &erro), 0);
  EXPECT_EQ(erro, 0);
  EXPECT_EQ(img.buffer, nullptr);
  EXPECT_EQ(Get(arq), "[PinPad]\r\nModelo=X2\r\nPorta=2\r\n[Geral]\r\nVersao=3\r\n");

  // Nothing added: 2 and the file is not touched.
  ASSERT_EQ(InicializaIniMemoria(&img, 64, 64), 0);
  EXPECT_EQ(GravaIniMemoria(&img, arq.c_str(), &erro), 2);
  EXPECT_EQ(Get(arq), "[PinPad]\r\nModelo=X2\r\nPorta=2\r\n[Geral]\r\nVersao=3\r\n");
  EXPECT_EQ(img.buffer, nullptr);
}

// A variant of hundreds of keys is written in one pass (one rename, not one per key), with
// the text that writing its keys one by one through the profile call gives.
TEST_F(Ini, MemoryImageWritesWholeFileOnce) {
  ImagemIni img;
  ASSERT_EQ(InicializaIniMemoria(&img, 64, 64), 0);
  std::string uma_a_uma = dir_ + "/config/chaves.ini";
  for (int s = 0; s < 6; ++s) {
    for (int k = 0; k < 100; ++k) {
      std::string secao = "Aid_" + std::to_string(s), chave = std::to_string(k);
      std::string valor = std::string(40, static_cast<char>('A' + k % 26));
      IncluiChaveIniMemoria(&img, secao.c_str(), chave.c_str(), valor.c_str());
      ASSERT_EQ(PLAT_ProfileWriteString(secao.c_str(), chave.c_str(), valor.c_str(),
                                        uma_a_uma.c_str()), 0);
    }
  }
  IncluiChaveIniMemoria(&img, "AID_3", "7", "outra");  // a repeated key, in another case
  ASSERT_EQ(PLAT_ProfileWriteString("AID_3", "7", "outra", uma_a_uma.c_str()), 0);
  std::string arq = dir_ + "/config/imagem.ini";
  PLAT_FaultClear(PLAT_FAULT_RENAME);
  int erro = -1;
  EXPECT_EQ(GravaIniMemoria(&img, arq.c_str(), &erro), 0);
  EXPECT_EQ(erro, 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 1u);
  EXPECT_EQ(Get(arq), Get(uma_a_uma));
  EXPECT_FALSE(std::ifstream(arq + ".gravando").good());
}

std::vector<std::string> g_audit;
void CapturaAudit(int tipo, const void* dados, uint32_t n) {
  g_audit.push_back(std::to_string(tipo) + ":" + std::string(static_cast<const char*>(dados), n));
}

TEST_F(Ini, MemoryImageWriteFailure) {
  DefineRelatoSistema(nullptr, CapturaAudit);
  g_audit.clear();
  ImagemIni img;
  ASSERT_EQ(InicializaIniMemoria(&img, 64, 64), 0);
  IncluiChaveIniMemoria(&img, "S", "k", "v");
  std::string arq = dir_ + "/config/falha.ini";
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_RENAME, EIO, 0, 100), 0);
  int erro = 0;
  EXPECT_EQ(GravaIniMemoria(&img, arq.c_str(), &erro), 1);
  PLAT_FaultClear(-1);
  EXPECT_EQ(erro, EIO);
  ASSERT_EQ(g_audit.size(), 5u);  // one per attempt
  std::string esperado = "69:S|k|" + arq + "|" + std::string("\x05\0\0\0", 4) + "|";
  EXPECT_EQ(g_audit[0], esperado);
  EXPECT_EQ(img.buffer, nullptr);
}

TEST_F(Ini, MorvoAccessors) {
  std::string morvo = dir_ + "/config/morvo.ini";
  int32_t x = 0, y = 0;
  EXPECT_EQ(LeCoordenadas(&x, &y), 0);  // no file
  EXPECT_EQ(x, 60);
  EXPECT_EQ(y, 25);
  Put("[MORVO]\r\nABSCISSA=\r\nORDENADA=7\r\n", morvo);
  EXPECT_EQ(LeCoordenadas(&x, &y), 0);  // ABSCISSA empty
  EXPECT_EQ(x, 60);
  EXPECT_EQ(y, 7);
  EXPECT_EQ(GravaCoordenadas(0, 3), 1);
  EXPECT_EQ(LeCoordenadas(&x, &y), 1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 3);

  int32_t data = 0;
  EXPECT_EQ(LeUltimaData(&data), 0);
  EXPECT_EQ(GravaUltimaData(20261212), 1);
  EXPECT_EQ(LeUltimaData(&data), 1);
  EXPECT_EQ(data, 20261212);

  char tab[TLX_TAM_TAB_LOG];
  EXPECT_EQ(LeTabLog(tab), 0);
  std::string longo(400, 'L');
  EXPECT_EQ(GravaTabLog(longo.c_str()), 1);
  EXPECT_EQ(LeTabLog(tab), 1);
  EXPECT_EQ(std::string(tab), std::string(289, 'L'));
  char aud[TLX_TAM_TAB_AUDIT];
  EXPECT_EQ(GravaTabAudit("1;2;3"), 1);
  EXPECT_EQ(LeTabAudit(aud), 1);
  EXPECT_STREQ(aud, "1;2;3");
  EXPECT_NE(Get(morvo).find("[MORVO]"), std::string::npos);

  // The handle emulation.
  char buf[16];
  EXPECT_EQ(AbrePerfil(morvo.c_str()), TLX_PERFIL_HANDLE);
  EXPECT_EQ(LePerfilString(TLX_PERFIL_HANDLE, "MORVO", "ORDENADA", "d", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "3");
  EXPECT_EQ(LePerfilString(7, "MORVO", "ORDENADA", "pad", buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "pad");
  EXPECT_EQ(LePerfilString(TLX_PERFIL_HANDLE, "MORVO", "FALTA", "pad", buf, sizeof buf), 4);
  EXPECT_EQ(GravaPerfilString(7, "MORVO", "K", "v"), 0);
  EXPECT_EQ(FechaPerfil(TLX_PERFIL_HANDLE), 1);
  EXPECT_EQ(GravaPerfilString(TLX_PERFIL_HANDLE, "MORVO", "K", "v"), 0);  // no name
}

}  // namespace
