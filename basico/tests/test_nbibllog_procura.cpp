// Transaction log: searches, sequential handles and walks over the day files, with their
// rewrites.
#include <gtest/gtest.h>

#include <filesystem>

#include "nbibllog.h"
#include "nbibllog_test_util.h"
#include "plat_fault.h"

namespace {

using basico_test::ReadBytes;
using namespace nbl_teste;

// The test record is 64 bytes: a text in bytes 0 to 9, the protected card number in 12 to 27, a
// time in 30 to 35, a type byte at 50 and the link to the complement from 56 on. The ranges must
// stay apart, because Insere writes the first four into one buffer and the structure given to the
// log names the same offsets.
constexpr uint32_t kTam = 64;
constexpr uint32_t kTamCompl = 16;
constexpr uint32_t kOffLink = 56;
constexpr uint32_t kOffProt = 12;
constexpr uint32_t kTamProt = 16;
constexpr uint32_t kOffHora = 30;
constexpr uint32_t kOffTipo = 50;

// Reads exactly ten bytes, so the buffer must hold at least that many, and cuts at the first
// space. "R1" followed by spaces gives "R1"; with no space, find returns npos and all ten bytes
// come back. A zeroed record therefore gives ten NUL characters, not an empty text.
std::string Texto(const void *registro) {
  const char *p = static_cast<const char *>(registro);
  std::string s(p, 10);
  return s.substr(0, s.find(' '));
}

// Each test gets its own log directory and a clock standing at 10:20 on 5 March 2024, so a record
// inserted without a day goes to the 0305 file. SetUp leaves the record structure undefined: a
// test calls Define itself, before its first insert.
class ProcuraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = PreparaLogDoTeste("procura_");
    // Both offset keys are handled before every test because one test gives them values.
    Ini("conflog.ini", "Log", "HabilitaOffsetNsu", nullptr);
    Ini("conflog.ini", "Log", "OffsetNsu", nullptr);
  }
  void TearDown() override { EncerraLogDoTeste(); }

  // The structure is declared apart from SetUp so that a test can leave out the complement or
  // write ini keys first. ASSERT_EQ returns from Define alone; the calling test goes on after a
  // failure here.
  void Define(bool complemento = true) {
    T_ESTRUTURA_LOG e = EstruturaLog(NBIBLLOG_POR_EMPRESA, kTam, kOffProt, kTamProt);
    if (complemento) ComComplemento(&e, kTamCompl, kOffLink);
    ASSERT_EQ(0, DefineEstruturaLogMorvo(&e, sizeof e, nullptr));
  }

  // Inserts a record "<texto>" with a card number, a time and a type byte; its complement
  // holds the text too.
  std::string Insere(const char *empresa, const std::string &texto, const char *dia = nullptr,
                     const char *hora = "102000", char tipo = 'V') {
    // The spaces matter: Texto ends at the first one, so a text shorter than ten bytes needs them
    // behind it.
    std::vector<uint8_t> r(kTam, ' ');
    memcpy(r.data(), texto.data(), std::min<size_t>(texto.size(), 10));
    memcpy(r.data() + kOffProt, "4000123412341234", kTamProt);
    memcpy(r.data() + kOffHora, hora, 6);
    r[kOffTipo] = static_cast<uint8_t>(tipo);
    std::vector<uint8_t> c(kTamCompl, ' ');
    memcpy(c.data(), texto.data(), std::min<size_t>(texto.size(), kTamCompl));
    // Six NSU characters and the terminator. The zeros make the returned text empty if the insert
    // fails without writing it.
    char nsu[7] = {};
    // EXPECT is needed here, since ASSERT macros cannot be used in a function that returns a
    // value. The text is added to the message to tell which insert failed.
    EXPECT_EQ(0, InsereLog(empresa, r.data(), c.data(), dia, LOG_SAIDA_NSU_STR, nsu, 0)) << texto;
    return nsu;
  }

  std::string Principal(const char *empresa, const char *mmdd) {
    return dir_ + "/empresas/" + empresa + "/LOG_" + mmdd + ".dat";
  }

  // As a member it is built before SetUp runs, so the log already starts under the fake time. The
  // default hour of Insere, 102000, is this same instant.
  morvo_test::FakeClock relogio_{Instante(2024, 3, 5, 10, 20)};
  std::string dir_;
};

// Reads a search to its end: the texts read, then the final result.
std::vector<std::string> LeTudo(T_CONTROLE_PROCURA_LOG_st *h, int *fim,
                                std::vector<std::string> *complementos = nullptr) {
  std::vector<std::string> r;
  std::vector<uint8_t> reg(kTam), comp(kTamCompl);
  // The bound turns a search that does not end into a failed test: after 100 good reads the final
  // result is -1, where the tests expect 2.
  for (int i = 0; i < 100; ++i) {
    int st = LeProcuraRegistroLog(h, reg.data(), comp.data());
    if (st != 0) {
      *fim = st;
      return r;
    }
    r.push_back(Texto(reg.data()));
    if (complementos != nullptr) complementos->push_back(Texto(comp.data()));
    // Callers must see the card number in clear, although the file does not hold it that way. This
    // also makes the helper unfit for a search that meets an empty slot.
    EXPECT_EQ(0, memcmp(reg.data() + kOffProt, "4000123412341234", kTamProt));
  }
  *fim = -1;
  return r;
}

// Reads three records forward (direction 0), then opens the day again backward (direction 1),
// rewrites the record just read and continues with the same handle. A separate read by NSU then
// confirms what was stored.
TEST_F(ProcuraTest, ProcuraParaFrenteEParaTrasComComplementoERegravacao) {
  Define();
  Insere("12345678", "R1");
  Insere("12345678", "R2");
  const std::string nsu3 = Insere("12345678", "R3");
  T_CONTROLE_PROCURA_LOG_st *h = nullptr;
  ASSERT_EQ(0, IniciaProcuraRegistroLog(&h, "12345678", "0305", 0));
  int fim = 0;
  std::vector<std::string> comps;
  EXPECT_EQ((std::vector<std::string>{"R1", "R2", "R3"}), LeTudo(h, &fim, &comps));
  EXPECT_EQ(2, fim);
  EXPECT_EQ((std::vector<std::string>{"R1", "R2", "R3"}), comps);
  EXPECT_EQ(0, FinalizaProcuraRegistroLog(&h));
  EXPECT_EQ(nullptr, h);
  // Finishing sets the handle to null, and a second call on the null handle answers 1 instead of
  // 0.
  EXPECT_EQ(1, FinalizaProcuraRegistroLog(&h));

  ASSERT_EQ(0, IniciaProcuraRegistroLog(&h, "12345678", "0305", 1));
  std::vector<uint8_t> reg(kTam), comp(kTamCompl);
  ASSERT_EQ(0, LeProcuraRegistroLog(h, reg.data(), comp.data()));
  EXPECT_EQ("R3", Texto(reg.data()));
  memcpy(reg.data(), "R3NOVO", 6);
  memcpy(comp.data(), "C3NOVO", 6);
  // The counter is cleared right before the rewrite so that syncs made by the earlier inserts are
  // not counted.
  PLAT_FaultClear(PLAT_FAULT_FSYNC);
  EXPECT_EQ(0, RegravaProcuraRegistroLog(h, reg.data(), comp.data()));
  // Both files are on disk when the rewrite returns: the new complement, then the record.
  EXPECT_EQ(2u, PLAT_FaultCalls(PLAT_FAULT_FSYNC));
  PLAT_FaultClear(PLAT_FAULT_FSYNC);
  // The rewrite must leave the search position alone: R3 was already read by hand, so the rest is
  // R2 and R1, with R3 not repeated.
  EXPECT_EQ((std::vector<std::string>{"R2", "R1"}), LeTudo(h, &fim));
  EXPECT_EQ(2, fim);
  FinalizaProcuraRegistroLog(&h);

  std::vector<uint8_t> lido(kTam), lidoC(kTamCompl);
  ASSERT_EQ(0, LeLog("12345678", lido.data(), lidoC.data(), nsu3.c_str(), "0305"));
  EXPECT_EQ("R3NOVO", Texto(lido.data()));
  EXPECT_EQ("C3NOVO", Texto(lidoC.data()));
  // The rewrite went to the same complement record: the complement file did not grow.
  EXPECT_EQ(4 * static_cast<int64_t>(kTamCompl),
            Tamanho(dir_ + "/empresas/12345678/EXT_0305.cpl"));
  // Searched after the rewrite, so it covers both ways a record reaches the file: the insert and
  // the rewrite must each protect the card number.
  EXPECT_EQ(std::string::npos, ReadBytes(Principal("12345678", "0305")).find("4000123412341234"));
}

TEST_F(ProcuraTest, ArquivoSoComCabecalhoDaErroNaPrimeiraLeitura) {
  Define();
  Insere("12345678", "R1");
  // Records start at byte 64, behind a header as long as one record. Cutting the file to 64 bytes
  // leaves the header and removes R1.
  ASSERT_EQ(0, truncate(Principal("12345678", "0305").c_str(), kTam));
  T_CONTROLE_PROCURA_LOG_st *h = nullptr;
  ASSERT_EQ(0, IniciaProcuraRegistroLog(&h, "12345678", "0305", 0));
  std::vector<uint8_t> reg(kTam);
  // Opening such a file succeeds and the first read answers 1; from the second read on the result
  // is the ordinary end, 2.
  EXPECT_EQ(1, LeProcuraRegistroLog(h, reg.data(), nullptr));
  EXPECT_EQ(2, LeProcuraRegistroLog(h, reg.data(), nullptr));
  FinalizaProcuraRegistroLog(&h);
  // A company without a file for the day fails at the start and leaves the handle null, so there
  // is nothing to finish.
  EXPECT_EQ(-QD_ENOENT, IniciaProcuraRegistroLog(&h, "87654321", "0305", 0));
  EXPECT_EQ(nullptr, h);
  // Month 13 is refused even though the company exists.
  EXPECT_EQ(NBIBLLOG_SEM_LOG_PROCURA, IniciaProcuraRegistroLog(&h, "12345678", "1305", 0));
}

// A null company searches the day's file of every company as one sequence. Files that cannot give
// records are passed over without an error, and the end, 2, comes once, after the last company.
TEST_F(ProcuraTest, ProcuraEmTodasAsEmpresasPulaArquivosSemRegistroOuComplemento) {
  Define();
  T_CONTROLE_PROCURA_LOG_st *h = nullptr;
  EXPECT_EQ(NBIBLLOG_SEM_ARQUIVO_DIA, IniciaProcuraRegistroLog(&h, nullptr, "0305", 0));
  Insere("AAAA0001", "A1");
  Insere("AAAA0001", "A2");
  Insere("BBBB0002", "B1");
  // BBBB0002 keeps its header but loses B1. Opened alone, such a file answers 1 on the first read;
  // here the search must move on to the next company.
  ASSERT_EQ(0, truncate(Principal("BBBB0002", "0305").c_str(), kTam));
  Insere("CCCC0003", "C1");
  // The structure declares a complement, so a main file whose complement file is gone is skipped
  // whole, and C1 does not appear.
  ASSERT_EQ(0, unlink((dir_ + "/empresas/CCCC0003/EXT_0305.cpl").c_str()));
  Insere("DDDD0004", "D1");
  // A record of another day in a company that is searched: it must not show up among those of
  // 0305.
  Insere("DDDD0004", "X1", "0304");
  ASSERT_EQ(0, IniciaProcuraRegistroLog(&h, nullptr, "0305", 0));
  int fim = 0;
  EXPECT_EQ((std::vector<std::string>{"A1", "A2", "D1"}), LeTudo(h, &fim));
  EXPECT_EQ(2, fim);
  FinalizaProcuraRegistroLog(&h);
}

TEST_F(ProcuraTest, OffsetNsuProcuraParaTrasParaNoSlotDoOffsetENsuComecaNoProprioRegistro) {
  // The keys are written before Define and the inserts, so the first record already takes its
  // number from the offset.
  Ini("conflog.ini", "Log", "HabilitaOffsetNsu", "1");
  Ini("conflog.ini", "Log", "OffsetNsu", "100");
  Define();
  const std::string n1 = Insere("12345678", "R1");
  const std::string n2 = Insere("12345678", "R2");
  // The NSU is the day, 05, followed by four digits: offset 100 plus 1 for the first record gives
  // 0101.
  EXPECT_EQ("050101", n1);
  T_CONTROLE_PROCURA_LOG_st *h = nullptr;
  ASSERT_EQ(0, IniciaProcuraRegistroLog(&h, "12345678", "0305", 1));
  std::vector<uint8_t> reg(kTam);
  // These reads are made one by one because LeTudo would fail on the empty slot, which has no card
  // number.
  ASSERT_EQ(0, LeProcuraRegistroLog(h, reg.data(), nullptr));
  EXPECT_EQ("R2", Texto(reg.data()));
  ASSERT_EQ(0, LeProcuraRegistroLog(h, reg.data(), nullptr));
  EXPECT_EQ("R1", Texto(reg.data()));
  ASSERT_EQ(0, LeProcuraRegistroLog(h, reg.data(), nullptr));  // the offset's own slot
  // Slot 100 was not written, so it comes back as 64 zero bytes with result 0, like a good read. A
  // caller going backward with an offset must expect one such record before the end.
  EXPECT_EQ(std::vector<uint8_t>(kTam, 0), reg);
  EXPECT_EQ(2, LeProcuraRegistroLog(h, reg.data(), nullptr));
  FinalizaProcuraRegistroLog(&h);

  // A search from an NSU goes forward and includes that record: from the second NSU it gives R2,
  // from the first R1 and R2.
  ASSERT_EQ(0, IniciaProcuraRegistroLogNsu(&h, "12345678", "0305", n2.c_str()));
  int fim = 0;
  EXPECT_EQ((std::vector<std::string>{"R2"}), LeTudo(h, &fim));
  FinalizaProcuraRegistroLog(&h);
  ASSERT_EQ(0, IniciaProcuraRegistroLogNsu(&h, "12345678", "0305", n1.c_str()));
  EXPECT_EQ((std::vector<std::string>{"R1", "R2"}), LeTudo(h, &fim));
  FinalizaProcuraRegistroLog(&h);
  EXPECT_EQ(NBIBLLOG_SEM_EMPRESA, IniciaProcuraRegistroLogNsu(&h, nullptr, "0305", n1.c_str()));
}

// The sequential handle follows the same reading order as the search, here with a structure that
// has no complement, so the complement buffers are null. It differs when the day has no file.
TEST_F(ProcuraTest, ProcessamentoSequencial) {
  Define(false);
  Insere("12345678", "S1");
  Insere("12345678", "S2");
  T_CONTROLE_SEQUENCIAL_LOG_st *h = nullptr;
  ASSERT_EQ(0, IniciaProcessamentoSequencialLog(&h, "12345678", nullptr, "0305", 1));
  std::vector<uint8_t> reg(kTam);
  ASSERT_EQ(0, LeRegistroSequencialLog(h, reg.data(), nullptr));
  EXPECT_EQ("S2", Texto(reg.data()));
  memcpy(reg.data(), "S2NOVO", 6);
  // Rewrites the record last read, S2, and keeps the position: the next read gives S1.
  EXPECT_EQ(0, RegravaRegistroSequencialLog(h, reg.data(), nullptr));
  ASSERT_EQ(0, LeRegistroSequencialLog(h, reg.data(), nullptr));
  EXPECT_EQ("S1", Texto(reg.data()));
  EXPECT_EQ(2, LeRegistroSequencialLog(h, reg.data(), nullptr));
  EXPECT_EQ(0, FinalizaProcessamentoSequencialLog(&h));
  EXPECT_EQ(nullptr, h);

  ASSERT_EQ(0, IniciaProcessamentoSequencialLog(&h, "12345678", nullptr, "0305", 0));
  ASSERT_EQ(0, LeRegistroSequencialLog(h, reg.data(), nullptr));
  EXPECT_EQ("S1", Texto(reg.data()));
  ASSERT_EQ(0, LeRegistroSequencialLog(h, reg.data(), nullptr));
  EXPECT_EQ("S2NOVO", Texto(reg.data()));
  FinalizaProcessamentoSequencialLog(&h);

  // Unlike the search, this start reports the missing file and still hands out a handle. Its reads
  // answer the end at once, and the caller has to finish it.
  EXPECT_EQ(-QD_ENOENT, IniciaProcessamentoSequencialLog(&h, "12345678", nullptr, "0301", 0));
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(2, LeRegistroSequencialLog(h, reg.data(), nullptr));
  EXPECT_EQ(0, FinalizaProcessamentoSequencialLog(&h));
}

// Holds copies, since the walk hands the visitor a buffer that belongs to the caller and is used
// again for the next record.
struct Visita {
  std::string texto;
  std::string mmdd;
};
// The visitor is a plain function without a context argument, so its results and its answers
// travel through these two globals. They outlive a test: each walk test clears the list first, and
// a test that sets the answer function puts it back to null.
std::vector<Visita> g_visitas;
int (*g_resposta)(const std::string &) = nullptr;

// Notes the visit before changing anything, so the list holds the text as read. When the answer
// carries LOG_REGRAVA it alters the caller's buffer in place, and the walk writes that buffer
// back. Only four characters of the day are taken, so it need not be terminated.
int Visitante(void *registro, void *, const char *mmdd) {
  g_visitas.push_back({Texto(registro), std::string(mmdd, 4)});
  int r = g_resposta != nullptr ? g_resposta(Texto(registro)) : 0;
  if (r & LOG_REGRAVA) memcpy(registro, "LIDO", 4);
  return r;
}

// The count 2 picks the two newest files of each company, read from the older to the newer:
// AAAA0001 gives 0304 and 0305 but not 0303. The answer 1 for A04a skips A04b yet lets the walk
// reach 0305, and the walk itself still returns 0.
TEST_F(ProcuraTest, LeTodoLogArquivosMaisNovosDoMaisAntigoParaOMaisNovo) {
  Define();
  Insere("AAAA0001", "A03", "0303");
  Insere("AAAA0001", "A04a", "0304");
  Insere("AAAA0001", "A04b", "0304");
  const std::string nsu = Insere("AAAA0001", "A05", "0305");
  Insere("BBBB0002", "B05", "0305");
  g_visitas.clear();
  // A04a ends its file; A05 is rewritten.
  g_resposta = [](const std::string &t) -> int {
    if (t == "A04a") return 1;
    if (t == "A05") return LOG_REGRAVA;
    return 0;
  };
  std::vector<uint8_t> reg(kTam), comp(kTamCompl);
  EXPECT_EQ(0, LeTodoLog(reg.data(), comp.data(), 2, Visitante));
  g_resposta = nullptr;
  ASSERT_EQ(3u, g_visitas.size());
  EXPECT_EQ("A04a", g_visitas[0].texto);
  EXPECT_EQ("0304", g_visitas[0].mmdd);
  EXPECT_EQ("A05", g_visitas[1].texto);
  EXPECT_EQ("0305", g_visitas[1].mmdd);
  EXPECT_EQ("B05", g_visitas[2].texto);
  std::vector<uint8_t> lido(kTam);
  ASSERT_EQ(0, LeLog("AAAA0001", lido.data(), nullptr, nsu.c_str(), "0305"));
  EXPECT_EQ("LIDO", Texto(lido.data()));
  // The visitor changed just the text, so the card number must survive being read in clear,
  // protected again and written back.
  EXPECT_EQ(0, memcmp(lido.data() + kOffProt, "4000123412341234", kTamProt));
}

// With the clock at 10:20, 60 minutes reach back to 09:20. Each company's file of today is read
// from its end: RECENT2 and RECENT1 pass, OUTRO is left out for its type without stopping the
// walk, and VELHO at 09:00 ends the file.
TEST_F(ProcuraTest, LeTodoLogHorarioParaNoPrimeiroRegistroAntigoEFiltraPorValor) {
  Define();
  // Its hour alone would pass the limit; it is left out because it is yesterday's.
  Insere("AAAA0001", "ONTEM", "0304", "101900");
  Insere("AAAA0001", "VELHO", nullptr, "090000");
  Insere("AAAA0001", "OUTRO", nullptr, "101500", 'Z');
  Insere("AAAA0001", "RECENT1", nullptr, "101500");
  Insere("AAAA0001", "RECENT2", nullptr, "101900");
  Insere("BBBB0002", "B", nullptr, "100000");
  g_visitas.clear();
  std::vector<uint8_t> reg(kTam), comp(kTamCompl);
  EXPECT_EQ(0, LeTodoLogHorario(reg.data(), comp.data(), 60, kOffHora, 'V', kOffTipo, Visitante));
  ASSERT_EQ(3u, g_visitas.size());
  EXPECT_EQ("RECENT2", g_visitas[0].texto);
  EXPECT_EQ("RECENT1", g_visitas[1].texto);
  EXPECT_EQ("B", g_visitas[2].texto);
}

// Direction 1 reverses the records inside a company but not the companies: A2, A1, then B1. B0
// lies in another day's file.
TEST_F(ProcuraTest, LeTodoLogExUmDiaEmTodasAsEmpresas) {
  Define();
  Insere("AAAA0001", "A1");
  Insere("AAAA0001", "A2");
  Insere("BBBB0002", "B1");
  Insere("BBBB0002", "B0", "0304");
  g_visitas.clear();
  std::vector<uint8_t> reg(kTam);
  EXPECT_EQ(0, LeTodoLogEx(reg.data(), nullptr, "0305", 1, Visitante));
  ASSERT_EQ(3u, g_visitas.size());
  EXPECT_EQ("A2", g_visitas[0].texto);
  EXPECT_EQ("A1", g_visitas[1].texto);
  EXPECT_EQ("B1", g_visitas[2].texto);
  EncerraLog();
  EXPECT_EQ(NBIBLLOG_SEM_LOG_PROCURA, LeTodoLogEx(reg.data(), nullptr, "0305", 1, Visitante));
}

// Match function for the search below: the context is the wanted text as a C string, and nonzero
// means found.
int TextoIgual(const void *registro, const void *contexto) {
  return Texto(registro) == static_cast<const char *>(contexto) ? 1 : 0;
}

// A record written after another is found from that record's NSU on: in its day's file after
// it, or in today's file; never one written before it.
TEST_F(ProcuraTest, RegistroPosteriorNoDiaDoNsuOuNoDeHoje) {
  Define();
  Insere("12345678", "ANTES", "0304");
  const std::string venda = Insere("12345678", "VENDA", "0304");
  Insere("12345678", "DEPOIS", "0304");
  Insere("12345678", "HOJE");
  const struct {
    const char *procurado;
    int resultado;
    const char *dia;
  } casos[] = {
      {"DEPOIS", 1, "0304"}, {"VENDA", 1, "0304"}, {"HOJE", 1, "0305"},
      {"ANTES", 0, ""},      {"NENHUM", 0, ""},
  };
  for (const auto &c : casos) {
    // A new buffer and an empty day for each case, so a match cannot be left over from the case
    // before and a miss shows as an empty day.
    std::vector<uint8_t> reg(kTam);
    char dia[5] = {};
    EXPECT_EQ(c.resultado, ProcuraRegistroPosteriorLog("12345678", "0304", venda.c_str(),
                                                       TextoIgual, c.procurado, reg.data(), dia))
        << c.procurado;
    if (c.resultado == 1) {
      EXPECT_EQ(c.procurado, Texto(reg.data())) << c.procurado;
    }
    EXPECT_STREQ(c.dia, dia) << c.procurado;
  }
  std::vector<uint8_t> reg(kTam);
  // Without a match function the search is refused with an error, which differs from the 0 of a
  // search that finds nothing.
  EXPECT_EQ(-QD_EINVAL, ProcuraRegistroPosteriorLog("12345678", "0304", venda.c_str(), nullptr,
                                                    nullptr, reg.data(), nullptr));
}

// Today without a file of its own yet holds nothing: the search of the earlier day answers.
TEST_F(ProcuraTest, RegistroPosteriorSemArquivoDeHoje) {
  Define();
  const std::string venda = Insere("12345678", "VENDA", "0304");
  std::vector<uint8_t> reg(kTam);
  EXPECT_EQ(0, ProcuraRegistroPosteriorLog("12345678", "0304", venda.c_str(), TextoIgual, "HOJE",
                                           reg.data(), nullptr));
  // The starting record itself counts as a match. The null day pointer shows that the caller may
  // leave that output out.
  EXPECT_EQ(1, ProcuraRegistroPosteriorLog("12345678", "0304", venda.c_str(), TextoIgual,
                                           "VENDA", reg.data(), nullptr));
}

// A record written days after another is found in the file of any day between the two, across
// the year's turn too; a day without a file holds nothing (and gets none), and a file whose MMDD
// lies after today's is last year's, older than the record the search starts from.
TEST_F(ProcuraTest, RegistroPosteriorEmQualquerDiaAteHoje) {
  Define();
  // Each case has a company of its own, as the files of earlier cases stay on disk.
  const struct {
    const char *empresa;
    int ano, mes, dia;  // today
    const char *venda, *posterior;  // the days of the record searched from and of the one sought
    int resultado;
  } casos[] = {
      {"DIAS0001", 2024, 3, 5, "0302", "0303", 1},  // 0304 and today without a file
      {"DIAS0002", 2024, 3, 5, "0302", "0301", 0},
      {"DIAS0003", 2024, 3, 5, "0302", "0306", 0},  // last year's 0306
      {"DIAS0004", 2025, 1, 2, "1231", "0101", 1},
      {"DIAS0005", 2025, 1, 2, "1230", "1231", 1},
      {"DIAS0006", 2025, 1, 2, "1231", "1230", 0},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(testing::Message() << c.empresa << " from " << c.venda << " for " << c.posterior);
    // The clock moves before the inserts, because today decides which year a bare MMDD belongs to:
    // on 2 January 2025, 1231 is two days ago.
    relogio_.Set(Instante(c.ano, c.mes, c.dia, 10, 20));
    const std::string venda = Insere(c.empresa, "VENDA", c.venda);
    Insere(c.empresa, "POSTERIOR", c.posterior);
    std::vector<uint8_t> reg(kTam);
    char dia[5] = {};
    EXPECT_EQ(c.resultado, ProcuraRegistroPosteriorLog(c.empresa, c.venda, venda.c_str(),
                                                       TextoIgual, "POSTERIOR", reg.data(), dia));
    EXPECT_STREQ(c.resultado == 1 ? c.posterior : "", dia);
    // Two inserts on two days make two main files. A third would mean that the search created one
    // for a day it merely looked at; the LOG_ prefix keeps complement files out of the count.
    int arquivos = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir_ + "/empresas/" + c.empresa))
      arquivos += e.path().filename().string().rfind("LOG_", 0) == 0;
    EXPECT_EQ(2, arquivos);
  }
}

}  // namespace
