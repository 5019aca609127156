// Mirror log: the record encoder, file names, the copies of the transaction log, the lock on
// the first byte (another process holding it), concurrent appends, the day change, the
// switch and SomaDiasData.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "chavemestra.h"
#include "espelho.h"
#include "nbibllog.h"
#include "nbibllog_test_util.h"
#include "plat_fault.h"

namespace {

using basico_test::Exists;
using basico_test::ReadBytes;
using namespace nbl_teste;

// Writes mirror records through the encoder and the insert calls, then reads the files back as raw
// bytes and checks them by offset. U16 and I32 decode the low-byte-first fields, and Registros
// uses the length prefix to cut a file into records. The fixture turns the mirror on and empties
// its directory before each of its tests. A fake clock fixes the day, and so the file name, and
// counts the sleeps between retries.
uint32_t U16(const std::string &b, size_t pos) {
  return static_cast<uint8_t>(b[pos]) | (static_cast<uint32_t>(static_cast<uint8_t>(b[pos + 1])) << 8);
}
// Starts from the highest byte, so the first byte in the file ends up lowest. The final cast
// restores the sign: four FF bytes give -1, as a tm_isdst of -1 needs.
int32_t I32(const std::string &b, size_t pos) {
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<uint8_t>(b[pos + static_cast<size_t>(i)]);
  return static_cast<int32_t>(u);
}

// The records of a mirror file, each whole.
std::vector<std::string> Registros(const std::string &bytes) {
  std::vector<std::string> r;
  size_t pos = 0;
  while (pos + 2 <= bytes.size()) {
    // The stored length leaves out its own two bytes. A long record with 5 payload bytes stores 71
    // and takes up 73.
    size_t tam = U16(bytes, pos) + 2;
    // A length that runs past the end fails the test, but the whole records found so far are still
    // returned.
    if (pos + tam > bytes.size()) {
      ADD_FAILURE() << "torn record at " << pos;
      break;
    }
    r.push_back(bytes.substr(pos, tam));
    pos += tam;
  }
  return r;
}

class EspelhoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Raiz();
    Ini("morvo.ini", "EspelhoLog", "GeraEspelhoLog", "1");
    // Mirror files only grow: each test starts without them (the cache reopens a file that
    // went away).
    for (const std::string &nome : basico_test::List(Raiz() / "espelho.log"))
      unlink((Raiz() / ("espelho.log/" + nome)).c_str());
  }
  std::string Arquivo(const char *nome) { return Raiz() / (std::string("espelho.log/") + nome); }
};

TEST(EspelhoRegistroTest, FormaLongaCampoACampo) {
  struct tm h;
  memset(&h, 0, sizeof h);
  h.tm_sec = 9;
  h.tm_min = 8;
  h.tm_hour = 7;
  h.tm_mday = 5;
  h.tm_mon = 2;
  h.tm_year = 124;
  h.tm_wday = 2;
  h.tm_yday = 64;
  h.tm_isdst = -1;
  uint8_t buf[ESPELHO_MAX_REGISTRO];
  uint32_t tam = 0;
  EspelhoParte partes[2] = {{"abc", 3}, {"XY", 2}};
  // The two parts are joined with nothing between them: 3 and 2 bytes make one payload of 5 after
  // the 68-byte head.
  ASSERT_EQ(0, MontaRegLogExportacaoLongo(buf, sizeof buf, &tam, 1, 512, 125, &h, "1234",
                                          nullptr, nullptr, partes, 2));
  ASSERT_EQ(68u + 5u, tam);
  std::string b(reinterpret_cast<char *>(buf), tam);
  EXPECT_EQ(5u + 66u, U16(b, 0));
  EXPECT_EQ(4096u, U16(b, 2));
  EXPECT_EQ(1u, U16(b, 4));
  EXPECT_EQ(512u, U16(b, 6));
  EXPECT_EQ(125u, U16(b, 8));
  const int32_t campos[9] = {9, 8, 7, 5, 2, 124, 2, 64, -1};
  // Nine 4-byte fields from offset 10 end at 46, where the text fields begin.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(campos[i], I32(b, 10 + 4 * static_cast<size_t>(i))) << i;
  // A short first code is filled with blanks on the right. The missing second code becomes
  // asterisks and the missing number zeros.
  EXPECT_EQ("1234    ", b.substr(46, 8));
  EXPECT_EQ("********", b.substr(54, 8));
  EXPECT_EQ("000000", b.substr(62, 6));
  EXPECT_EQ("abcXY", b.substr(68));

  ASSERT_EQ(0, MontaRegLogExportacaoLongo(buf, sizeof buf, &tam, 0, 0, 5, &h, nullptr,
                                          "TERM0001", "123", partes, 1));
  b.assign(reinterpret_cast<char *>(buf), tam);
  // A missing first code becomes zeros, not asterisks, and a short number is filled with zeros on
  // the left.
  EXPECT_EQ("00000000", b.substr(46, 8));
  EXPECT_EQ("TERM0001", b.substr(54, 8));
  EXPECT_EQ("000123", b.substr(62, 6));
  struct tm volta;
  ASSERT_EQ(0, LeHoraRegLogExportacao(buf, tam, &volta));
  EXPECT_EQ(7, volta.tm_hour);
  EXPECT_EQ(64, volta.tm_yday);

  ASSERT_EQ(0, MontaRegLogExportacaoCurto(buf, sizeof buf, &tam, 3, 512, &h, "654321", partes, 1));
  b.assign(reinterpret_cast<char *>(buf), tam);
  // The short head has no 4096 word, no network and neither 8-byte code: 68 - 2 - 2 - 16 = 48.
  ASSERT_EQ(48u + 3u, tam);
  EXPECT_EQ(3u + 46u, U16(b, 0));
  // The order differs from the long form: here 512 comes before the operation, while the long form
  // has the operation at 4 and 512 at 6.
  EXPECT_EQ(512u, U16(b, 2));
  EXPECT_EQ(3u, U16(b, 4));
  EXPECT_EQ(9, I32(b, 6));
  EXPECT_EQ(-1, I32(b, 38));
  EXPECT_EQ("654321", b.substr(42, 6));
  EXPECT_EQ("abc", b.substr(48));

  // One byte over the payload limit is QD_EINVAL whatever the buffer; a payload at the limit is
  // accepted. A buffer too small for a valid record gives QD_ERANGE instead.
  std::vector<char> grande(ESPELHO_MAX_PAYLOAD + 1, 'x');
  EspelhoParte g = {grande.data(), static_cast<uint32_t>(grande.size())};
  EXPECT_EQ(QD_EINVAL, MontaRegLogExportacaoLongo(buf, sizeof buf, &tam, 0, 0, 5, &h, nullptr,
                                                  nullptr, nullptr, &g, 1));
  g.tamanho = ESPELHO_MAX_PAYLOAD;
  EXPECT_EQ(0, MontaRegLogExportacaoLongo(buf, sizeof buf, &tam, 0, 0, 5, &h, nullptr, nullptr,
                                          nullptr, &g, 1));
  EXPECT_EQ(QD_ERANGE, MontaRegLogExportacaoLongo(buf, 100, &tam, 0, 0, 5, &h, nullptr, nullptr,
                                                  nullptr, &g, 1));
}

TEST(EspelhoRegistroTest, NomesEExtensoes) {
  const struct {
    int32_t rede;
    // Of these networks, 112, 125 and 901 have an extension of their own and the others share
    // "log".
    const char *ext;
  } casos[] = {{112, "112"}, {125, "125"}, {901, "901"}, {126, "log"}, {5, "log"}, {0, "log"}};
  for (auto &c : casos) {
    char ext[4];
    ExtensaoEspelhoRede(c.rede, ext);
    EXPECT_STREQ(c.ext, ext) << c.rede;
  }
  struct tm h;
  memset(&h, 0, sizeof h);
  h.tm_year = 124;
  h.tm_mon = 11;
  h.tm_mday = 31;
  char nome[64];
  ASSERT_EQ(0, MontaNomeArquivoEspelho(nome, sizeof nome, "/d", &h, "car"));
  EXPECT_STREQ("/d/20241231.car", nome);
  EXPECT_EQ(QD_EINVAL, MontaNomeArquivoEspelho(nome, sizeof nome, "/d", &h, "../x"));
  // The full name has 15 characters and a terminator, so 10 bytes cannot hold it.
  EXPECT_EQ(QD_ENAMETOOLONG, MontaNomeArquivoEspelho(nome, 10, "/d", &h, "log"));
}

TEST(EspelhoRegistroTest, SomaDiasData) {
  const struct {
    const char *data;
    int32_t dias;
    // Dates are DDMMYY. Two days after 280224 is 010324, since 2024 has a 29 February, while 2023
    // gives 020323. Year 99 rolls over to 00, and 366 days span the whole of 2024.
    const char *esperado;
  } casos[] = {{"280224", 2, "010324"}, {"280223", 2, "020323"}, {"281299", 5, "020100"},
               {"281224", 5, "020125"}, {"310124", 0, "310124"}, {"010124", 366, "010125"}};
  for (auto &c : casos) {
    char out[7];
    ASSERT_EQ(0, SomaDiasData(c.data, c.dias, out)) << c.data;
    EXPECT_STREQ(c.esperado, out) << c.data << "+" << c.dias;
  }
  char out[7];
  EXPECT_EQ(QD_EINVAL, SomaDiasData("001324", 1, out));
  EXPECT_EQ(QD_EINVAL, SomaDiasData("3101a4", 1, out));
  EXPECT_EQ(QD_EINVAL, SomaDiasData("310124", -1, out));
}

TEST_F(EspelhoTest, ArquivoPorRedeEFormaForcada) {
  morvo_test::FakeClock relogio(Instante(2024, 3, 5, 10, 0));
  ASSERT_EQ(1, EspelhoHabilitado());
  ASSERT_EQ(0, InsereEspelhoLongo(0, 7, 125, "12345678", "TERM0001", "000123", "P125", 4));
  ASSERT_EQ(0, InsereEspelhoLongo(0, 7, 126, nullptr, nullptr, nullptr, "P126", 4));
  ASSERT_EQ(0, InsereEspelhoCurto(1, 512, nullptr, "CURTO", 5));
  ASSERT_EQ(0, InsereEspelhoCurtoRede(1, 512, "1", "CURTO2", 6, 901));
  ASSERT_EQ(0, InsereEspelhoCarga(0, 9, 5, "12345678", nullptr, nullptr, "CARGA", 5));
  // Only the first region reaches the record: 3 bytes from offset 2 of the complement are "234",
  // which follows the payload "P". The second would start beyond the 10 bytes given.
  uint32_t offs[2] = {2, 30};
  uint32_t tams[2] = {3, 2};
  ASSERT_EQ(0, InsereEspelhoLongoComplemento(0, 7, 125, nullptr, nullptr, nullptr, "P", 1,
                                             "0123456789", offs, tams, 1));

  auto r125 = Registros(ReadBytes(Arquivo("20240305.125")));
  ASSERT_EQ(2u, r125.size());
  EXPECT_EQ("P125", r125[0].substr(68));
  EXPECT_EQ("12345678TERM0001000123", r125[0].substr(46, 22));
  EXPECT_EQ("P234", r125[1].substr(68));
  auto rlog = Registros(ReadBytes(Arquivo("20240305.log")));
  // Network 126 has no file of its own, so its long record shares the .log file with the short
  // one. The length prefix lets both forms be split the same way.
  ASSERT_EQ(2u, rlog.size());
  EXPECT_EQ("00000000********000000", rlog[0].substr(46, 22));
  EXPECT_EQ("P126", rlog[0].substr(68));
  EXPECT_EQ(5u + 46u, U16(rlog[1], 0));
  EXPECT_EQ("CURTO", rlog[1].substr(48));
  auto r901 = Registros(ReadBytes(Arquivo("20240305.901")));
  ASSERT_EQ(1u, r901.size());
  EXPECT_EQ("000001", r901[0].substr(42, 6));
  auto rcar = Registros(ReadBytes(Arquivo("20240305.car")));
  ASSERT_EQ(1u, rcar.size());
  EXPECT_EQ("CARGA", rcar[0].substr(68));
  // The load record keeps its network number, 5, although the .car extension does not depend on
  // it.
  EXPECT_EQ(5u, U16(rcar[0], 8));
}

TEST_F(EspelhoTest, PayloadAcimaDe2048RecusadoEReportado) {
  morvo_test::FakeClock relogio(Instante(2024, 3, 4, 10, 0));
  Gravador g;
  std::vector<char> grande(2049, 'x');
  EXPECT_EQ(QD_EINVAL, InsereEspelhoLongo(0, 7, 5, nullptr, nullptr, nullptr, grande.data(),
                                          static_cast<uint32_t>(grande.size())));
  // The size is checked before anything reaches the disk, so a refused record does not even create
  // the day's file.
  EXPECT_FALSE(Exists(Arquivo("20240304.log")));
  auto audits = g.Audits();
  ASSERT_FALSE(audits.empty());
  EXPECT_EQ('A', audits[0].tipo);
  EXPECT_TRUE(g.Contem("tamanho registro log exportacao"));
}

TEST_F(EspelhoTest, OutroProcessoComOPrimeiroByteFazPerderORegistroComRelato) {
  morvo_test::FakeClock relogio(Instante(2024, 3, 6, 10, 0));
  basico_test::MakeDir(Raiz() / "espelho.log");
  const std::string arq = Arquivo("20240306.log");
  basico_test::Child c = basico_test::Start({basico_test::Prog("prog_nbibllog"), "trava", arq, "20000"});
  char linha[16] = {};
  // This read blocks until the child reports that it holds the lock. Without it the insert could
  // run first and succeed.
  ASSERT_GT(read(c.out, linha, sizeof linha - 1), 0);
  ASSERT_STREQ("TRAVADO\n", linha);

  Gravador g;
  EXPECT_EQ(QD_EACCES, InsereEspelhoLongo(0, 7, 5, "12345678", nullptr, "000001", "PERDIDO", 7));
  // Sleeps fall between attempts, so there is one fewer than the number of attempts.
  EXPECT_EQ(ESPELHO_TENTATIVAS_TRAVA - 1, relogio.Sleeps());
  kill(c.pid, SIGTERM);
  // Waiting for the child to end makes sure its lock is gone before the later insert.
  basico_test::Finish(c);

  auto audits = g.Audits();
  // The first report describes the error. The second carries the lost record whole, head and
  // payload, so its data survives although the file stays empty.
  ASSERT_EQ(2u, audits.size());
  EXPECT_EQ('A', audits[0].tipo);
  EXPECT_NE(std::string::npos, audits[0].dados.find("lock log exportacao"));
  EXPECT_EQ("Erro ", audits[0].dados.substr(0, 5));
  EXPECT_EQ('C', audits[1].tipo);
  ASSERT_EQ(68u + 7u, audits[1].dados.size());
  EXPECT_EQ("PERDIDO", audits[1].dados.substr(68));
  EXPECT_TRUE(g.Contem("lock log exportacao"));
  EXPECT_EQ(0, Tamanho(arq));

  // Once the lock is free, appends go on.
  EXPECT_EQ(0, InsereEspelhoLongo(0, 7, 5, "12345678", nullptr, "000002", "DEPOIS", 6));
  auto regs = Registros(ReadBytes(arq));
  ASSERT_EQ(1u, regs.size());
  EXPECT_EQ("DEPOIS", regs[0].substr(68));
}

TEST_F(EspelhoTest, GravacaoQueFalha100VezesReportaE) {
  morvo_test::FakeClock relogio(Instante(2024, 3, 11, 10, 0));
  // This record is written before the faults are set, so the file already has content when the
  // writes start to fail.
  ASSERT_EQ(0, InsereEspelhoLongo(0, 7, 5, nullptr, nullptr, nullptr, "PRIMEIRO", 8));
  Gravador g;
  relogio.ResetSlept();
  // Exactly as many writes fail as the insert attempts, so none is left to succeed.
  ASSERT_EQ(0, PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, 0, ESPELHO_TENTATIVAS_GRAVACAO));
  EXPECT_EQ(QD_EIO, InsereEspelhoLongo(0, 7, 5, nullptr, nullptr, nullptr, "PERDIDO", 7));
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  EXPECT_EQ(ESPELHO_TENTATIVAS_GRAVACAO - 1, relogio.Sleeps());
  auto audits = g.Audits();
  ASSERT_EQ(2u, audits.size());
  EXPECT_EQ('A', audits[0].tipo);
  EXPECT_NE(std::string::npos, audits[0].dados.find("write log exportacao"));
  // A record lost to a failed write is reported as E, where one lost to the lock is reported as C.
  EXPECT_EQ('E', audits[1].tipo);
  EXPECT_EQ("PERDIDO", audits[1].dados.substr(68));
  // With one failure fewer, the last attempt gets through and the caller sees success.
  ASSERT_EQ(0, PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, 0, ESPELHO_TENTATIVAS_GRAVACAO - 1));
  EXPECT_EQ(0, InsereEspelhoLongo(0, 7, 5, nullptr, nullptr, nullptr, "SEGUNDO", 7));
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  // The failed attempts left no bytes between the two good records.
  auto regs = Registros(ReadBytes(Arquivo("20240311.log")));
  ASSERT_EQ(2u, regs.size());
  EXPECT_EQ("PRIMEIRO", regs[0].substr(68));
  EXPECT_EQ("SEGUNDO", regs[1].substr(68));
}

TEST_F(EspelhoTest, ThreadsAcrescentamRegistrosInteiros) {
  morvo_test::FakeClock relogio(Instante(2024, 3, 7, 11, 0));
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // Lengths run from 10 to 59, and each thread repeats one letter, so bytes mixed between
        // records would show.
        std::string p(static_cast<size_t>(10 + (i % 50)), static_cast<char>('a' + t));
        EXPECT_EQ(0, InsereEspelhoLongo(0, static_cast<uint16_t>(t), 5, nullptr, nullptr, nullptr,
                                        p.data(), static_cast<uint32_t>(p.size())));
      }
    });
  }
  for (auto &t : ts) t.join();
  auto regs = Registros(ReadBytes(Arquivo("20240307.log")));
  ASSERT_EQ(800u, regs.size());
  for (const std::string &r : regs) {
    const std::string p = r.substr(68);
    // The field at offset 6 holds the thread's number, which tells the letter the whole payload
    // must repeat.
    EXPECT_EQ(std::string(p.size(), static_cast<char>('a' + U16(r, 6))), p);
  }
}

TEST_F(EspelhoTest, MudancaDeDiaCriaOArquivoAte4HorasDoDiaSeguinte) {
  // The next-check time lives for the process: a repeated run moves to later years.
  static int rodada = 0;
  const int ano = 2030 + rodada++;
  const std::string a = std::to_string(ano);
  morvo_test::FakeClock relogio(Instante(ano, 3, 9, 10, 0));
  EXPECT_EQ(0, VerificaMudancaDiaLogTransferencia(125));
  EXPECT_TRUE(Exists(Arquivo((a + "0309.125").c_str())));
  relogio.Set(Instante(ano, 3, 10, 3, 59));
  EXPECT_EQ(0, VerificaMudancaDiaLogTransferencia(125));
  EXPECT_FALSE(Exists(Arquivo((a + "0310.125").c_str())));
  relogio.Set(Instante(ano, 3, 10, 4, 0));
  EXPECT_EQ(0, VerificaMudancaDiaLogTransferencia(125));
  EXPECT_TRUE(Exists(Arquivo((a + "0310.125").c_str())));
  // The day's file is created empty by the check itself, before any record is inserted.
  EXPECT_EQ(0, Tamanho(Arquivo((a + "0310.125").c_str())));
}

// Tells the log that each record has a complement, whatever its content.
int SempreComplemento(const void *) { return 1; }

TEST_F(EspelhoTest, CopiasDoLogDeTransacoes) {
  morvo_test::FakeClock relogio(Instante(2024, 3, 8, 10, 0));
  const std::string dir = Raiz() / "log_espelho";
  basico_test::MakeDir(dir);
  Ini("conflog.ini", "Log", "PathLogsMorvo", dir.c_str());
  T_ESTRUTURA_LOG e;
  memset(&e, 0, sizeof e);
  e.FlagsControle = NBIBLLOG_POR_EMPRESA;
  e.extensao = "dat";
  e.tamRegistro = 40;
  e.extComplemento = "cpl";
  e.tamComplemento = 20;
  e.offsetLink = 36;
  e.temComplemento = SempreComplemento;
  e.rede = 126;
  // The protected ranges are bytes 8 to 23 of the record, the 16 digits set below, and the first 4
  // bytes of the complement.
  e.offsetProtegido = 8;
  e.tamProtegido = 16;
  e.offsetProtegidoCompl = 0;
  e.tamProtegidoCompl = 4;
  e.tamPrefixoEspelho = 2;
  ASSERT_EQ(0, DefineEstruturaLogMorvo(&e, sizeof e, nullptr));
  // Regions: the first 2 bytes, (4, 3), (18, 9) cut to (18, 2); (25, 1) starts outside.
  DefineCamposEspelhoComplemento(2u, 4u, 3u, 18u, 9u, 25u, 1u, 0u);
  std::vector<uint8_t> reg(40, ' ');
  memcpy(reg.data(), "REGISTRO", 8);
  memcpy(reg.data() + 8, "5500111122223333", 16);
  // By offset: "1234" at 0, "abc" at 4 and "XY" at 18, the last two bytes of the 20.
  std::string comp = "1234abcdefghijklmnXY";
  // Six digits and a terminator. The insert fills it in, and the update then uses it to find the
  // same record.
  char nsu[7] = {};
  ASSERT_EQ(0, InsereLog("12345678", reg.data(), comp.data(), nullptr, LOG_SAIDA_NSU_STR, nsu, 0));
  memcpy(reg.data(), "ALTERADO", 8);
  ASSERT_EQ(0, GravaLog("12345678", reg.data(), comp.data(), nsu, nullptr));
  EncerraLog();

  auto regs = Registros(ReadBytes(Arquivo("20240308.log")));
  ASSERT_EQ(2u, regs.size());
  std::string cartao = "5500111122223333";
  EmbaralhaCampoNumerico(cartao.data(), 16);
  std::string c4 = "1234";
  // The four digits are scrambled as one field before the mirror takes its 2-byte prefix, so the
  // expected bytes are the first two of the scrambled four.
  EmbaralhaCampoNumerico(c4.data(), 4);
  // The insert is mirrored as operation 0 and the update as operation 1, in that order.
  for (int op = 0; op < 2; ++op) {
    const std::string &r = regs[static_cast<size_t>(op)];
    EXPECT_EQ(static_cast<uint32_t>(op), U16(r, 4));
    EXPECT_EQ(0u, U16(r, 6));
    EXPECT_EQ(126u, U16(r, 8));
    EXPECT_EQ("20240308", r.substr(46, 8));
    EXPECT_EQ("12345678", r.substr(54, 8));
    EXPECT_EQ(std::string(nsu), r.substr(62, 6));
    // Head, whole record, then the complement's prefix and its two valid regions: 115 bytes in
    // all. The complement's part starts at 68 + 40 = 108.
    ASSERT_EQ(68u + 40u + 2u + 3u + 2u, r.size());
    EXPECT_EQ(op == 0 ? "REGISTRO" : "ALTERADO", r.substr(68, 8));
    EXPECT_EQ(cartao, r.substr(76, 16));  // scrambled, as on disk
    EXPECT_EQ(c4.substr(0, 2) + "abc" + "XY", r.substr(108));
  }
  // The caller's buffers are plain still.
  EXPECT_EQ(0, memcmp(reg.data() + 8, "5500111122223333", 16));
  EXPECT_EQ("1234abcdefghijklmnXY", comp);
}

TEST_F(EspelhoTest, DesligadoSoAFormaForcadaGrava) {
  // The child gets a root of its own, since the fixture's root has the switch on.
  basico_test::ScratchRoot outra(false);
  basico_test::MakeDir(outra / "config");
  ASSERT_TRUE(basico_test::WriteBytes(outra / "config/morvo.ini",
                                      "[EspelhoLog]\r\nGeraEspelhoLog=0\r\n"));
  std::string saida;
  int st = basico_test::RunChild({basico_test::Prog("prog_nbibllog"), "espelho"},
                                 {"MORVO_DIR=" + outra.path()}, &saida);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << saida;
  EXPECT_EQ("0 0 0\n", saida);
  auto nomes = basico_test::List(outra / "espelho.log");
  ASSERT_EQ(1u, nomes.size());
  // The first 8 characters are the date, which this test does not fix, so only the extension is
  // compared.
  EXPECT_EQ(".car", nomes[0].substr(8));
  auto regs = Registros(ReadBytes(outra / ("espelho.log/" + nomes[0])));
  ASSERT_EQ(1u, regs.size());
  EXPECT_EQ("carga", regs[0].substr(68));
}

}  // namespace
