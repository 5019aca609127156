// The module's process-wide tables: pending host requests (time-out table), held PDV requests
// and each terminal's last transaction.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "modulo_teste.h"
#include "morvo_test_time.h"
#include "ultima_trn_redecard.h"

using namespace redecard;
using redecard_teste::Modulo;
using redecard_teste::RequisicaoPdv;

namespace {

// Drives three process-wide tables through their own functions and checks counts, slot order and
// the replies sent to terminals. The tests of the time-out and held-request tables begin by
// building a Modulo, whose context the inserts read for whatever is not passed as an argument; the
// last-transaction tests need no context and empty their table themselves. Expected counts start
// at zero, so a new test must start from an empty table in one of these two ways. Replies are
// caught by running the action inside RespostasGerente and then reading the raw bytes of each
// reply.
constexpr char kEstab[] = "000000001234567";

// Returns what insere_tab_timeout returns: 1 when stored, 0 when the table is full. The default
// message is split into two literals because a hex escape takes in all hex digits that follow, so
// "\x05" joined to "0200" would no longer be the byte 5.
int Insere(Modulo &m, const std::string &terminal, const std::string &nsu, const std::string &empresa = "00000001",
           const char *msg = "\x60\x00\x05" "0200...", uint16_t timeout = 60) {
  return insere_tab_timeout(m.ctx, terminal.c_str(), nsu.c_str(), timeout, empresa.c_str(), 22, "411111******1111",
                            msg, kEstab, "1214", 22, 0, nullptr);
}

// Looks at the whole slot as raw bytes, so a removal that cleared only the NSU or only the count
// would not pass.
bool Zerada(const EntradaTabTimeout *e) {
  const auto *p = reinterpret_cast<const uint8_t *>(e);
  for (size_t i = 0; i < sizeof *e; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The limit is on entries held, not on insertions made: a refused insert leaves the count at 1999,
// and one removal makes room for exactly one more.
TEST(TabTimeoutRedecard, HoldsAtMost1999EntriesAndTakesOneMoreAfterARemoval) {
  Modulo m;
  for (int i = 0; i < 1999; ++i) ASSERT_EQ(Insere(m, "TERM0001", std::to_string(100000 + i)), 1);
  EXPECT_EQ(Insere(m, "TERM0001", "999999"), 0);
  EXPECT_EQ(QuantidadeTabTimeout(), 1999);
  // Removal closes the gap at index 5, so the new entry is appended at index 1998, the last of
  // 1999, and does not take the freed position.
  retira_tab_timeout(5);
  EXPECT_EQ(Insere(m, "TERM0002", "999999"), 1);
  EXPECT_EQ(std::string(EntradaTimeout(1998)->nsu), "999999");
}

TEST(TabTimeoutRedecard, RemovingTheFirstOfThreeShiftsTheOthersAndZeroesTheFreedSlot) {
  Modulo m;
  Insere(m, "TERM0001", "000001");
  Insere(m, "TERM0002", "000002");
  Insere(m, "TERM0003", "000003");
  retira_tab_timeout(0);
  EXPECT_EQ(QuantidadeTabTimeout(), 2);
  EXPECT_EQ(std::string(EntradaTimeout(0)->nsu), "000002");
  EXPECT_EQ(std::string(EntradaTimeout(1)->nsu), "000003");
  EXPECT_TRUE(Zerada(EntradaTimeout(2)));
  // 99 is no valid result here, so the search must really write the index; it is 1 because entry 2
  // moved down when entry 0 left.
  uint16_t i = 99;
  EXPECT_EQ(procura_tab_timeout(PROCURA_TIMEOUT_NSU, "000003", kEstab, &i), 1);
  EXPECT_EQ(i, 1);
}

// A search by terminal is paired with the company and a search by NSU with the merchant. A
// mismatch or a null in either key finds nothing, and neither does an unknown search type such as
// 3.
TEST(TabTimeoutRedecard, SearchesNeedBothKeys) {
  Modulo m;
  Insere(m, "TERM0001", "000001", "00000001");
  uint16_t i = 0;
  struct Caso {
    int tipo;
    const char *a, *b;
    int achou;
  } casos[] = {
      {PROCURA_TIMEOUT_TERMINAL, "TERM0001", "00000001", 1},
      {PROCURA_TIMEOUT_TERMINAL, "TERM0001", "00000002", 0},  // same terminal, other company
      {PROCURA_TIMEOUT_NSU, "000001", kEstab, 1},
      {PROCURA_TIMEOUT_NSU, "000001", "000000009999999", 0},  // other merchant
      {PROCURA_TIMEOUT_NSU, nullptr, kEstab, 0},
      {PROCURA_TIMEOUT_TERMINAL, "TERM0001", nullptr, 0},
      {3, "TERM0001", "00000001", 0},
  };
  for (const Caso &c : casos) EXPECT_EQ(procura_tab_timeout(c.tipo, c.a, c.b, &i), c.achou) << c.tipo << c.a;
}

TEST(TabTimeoutRedecard, KeepsTheMtiAfterTheNiiHeaderOrFromTheStartOfAHeaderlessMessage) {
  Modulo m;
  // The time and the chip flag are not arguments of the insert: they come from the context, so
  // both must be set before it. Seven bytes are copied to bring the terminator of "101112" along.
  memcpy(CampoRegLog(&m.ctx->areas.regLog, RLR_HORA), "101112", 7);
  m.ctx->dados.flagChipTimeout = 1;
  // The first message has three bytes ahead of its MTI, the second starts with it; both must give
  // four clean digits.
  Insere(m, "TERM0001", "000001", "00000001", "\x60\x00\x05" "0200");
  Insere(m, "TERM0001", "000002", "00000001", "0610");
  EXPECT_EQ(std::string(EntradaTimeout(0)->mti), "0200");
  EXPECT_EQ(std::string(EntradaTimeout(1)->mti), "0610");
  EXPECT_EQ(std::string(EntradaTimeout(0)->hora), "101112");
  EXPECT_EQ(EntradaTimeout(0)->flagChip, 1);
  EXPECT_EQ(std::string(EntradaTimeout(0)->estabelecimento, 15), kEstab);
}

// Expiry is counted on a clock that does not follow the calendar. With an expiry of now + 60,
// setting the date one day ahead leaves the entry alive, while advancing 61 seconds puts it one
// second past its limit.
TEST(TabTimeoutRedecard, ACalendarJumpMovesNoExpiry) {
  morvo_test::FakeClock relogio;
  Modulo m;
  Insere(m, "TERM0001", "000001", "00000001", "0200", 60);
  const int64_t expira = EntradaTimeout(0)->expira;
  EXPECT_EQ(expira, SegundosTimeoutRedecard() + 60);
  morvo_test::FakeClock::Set(morvo_test::FakeClock::kStart + 86400);  // the calendar only
  EXPECT_LT(SegundosTimeoutRedecard(), expira);
  morvo_test::FakeClock::Advance(61);
  EXPECT_GT(SegundosTimeoutRedecard(), expira);
}

TEST(TabTimeoutRedecard, TellsWhichCompaniesHaveRequestsInFlight) {
  Modulo m;
  EXPECT_EQ(ExisteTrnPendenteHost(), 0);
  Insere(m, "TERM0001", "000001", "00000002");
  EXPECT_EQ(ExisteTrnPendenteHost(), 1);
  // Only the code is filled in, so the answer depends on matching it with the pending entries.
  EmpresaRedecard e{};
  memcpy(e.codigo, "00000002", 8);
  EXPECT_EQ(RegistroEmpresaComTrnPendente(&e), 1);
  memcpy(e.codigo, "00000003", 8);
  EXPECT_EQ(RegistroEmpresaComTrnPendente(&e), 0);
}

// ---- Held requests ------------------------------------------------------------------------------

TEST(PdvsAguardandoRedecard, TheTwoHundredthOpeningHoldIsAnsweredAtOnce) {
  // The table takes 199 holds. The next terminal is not stored but gets its refusal during the
  // insert call itself, so nobody waits for an opening that would never answer it.
  Modulo m;
  const std::string ultima = RequisicaoPdv(22, "00000001", "TERM0199");
  auto respostas = fake_tilbex::RespostasGerente(5, 1, [&] {
    for (int i = 0; i < 199; ++i) {
      char terminal[9];
      // Gives T0000000 to T0000198. The names must differ, since a repeated terminal would replace
      // its hold and the table would never fill.
      snprintf(terminal, sizeof terminal, "T%07d", i);
      const std::string r = RequisicaoPdv(22, "00000001", terminal);
      InserePdvAguardandoAbertura(m.ctx, nullptr, reinterpret_cast<const HeaderPdv *>(r.data()),
                                  static_cast<uint32_t>(r.size()));
    }
    InserePdvAguardandoAbertura(m.ctx, nullptr, reinterpret_cast<const HeaderPdv *>(ultima.data()),
                                static_cast<uint32_t>(ultima.size()));
  });
  EXPECT_EQ(QuantidadePdvAguardandoAbertura(), 199u);
  ASSERT_EQ(respostas.size(), 1u);
  // The cast is needed because 131 does not fit a signed char and would compare as a negative
  // number.
  EXPECT_EQ(static_cast<uint8_t>(respostas[0][2]), 131);
  EXPECT_EQ(respostas[0].substr(4, 8), "TERM0199");
  const auto itens = redecard_teste::Itens(respostas[0]);
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[0].second, "Servico indisp.");
  EXPECT_EQ(itens[1].second.substr(0, 2), "S0");
}

// Both tables keep one hold per terminal, but they are fed differently: the transaction table
// takes the request set in the context by Requisicao, the opening table the one passed in.
TEST(PdvsAguardandoRedecard, ATerminalsSecondHoldReplacesItsCopy) {
  Modulo m;
  const std::string a = RequisicaoPdv(22, "00000001", "TERM0001", {"A"});
  const std::string b = RequisicaoPdv(23, "00000001", "TERM0001", {"BBBB"});
  m.Requisicao(a);
  ASSERT_EQ(InserePdvAguardandoTrn(m.ctx, "00000001", "TERM0001"), 1);
  m.Requisicao(b);
  ASSERT_EQ(InserePdvAguardandoTrn(m.ctx, "00000001", "TERM0001"), 1);
  EXPECT_EQ(QuantidadePdvAguardandoTrn(), 1u);
  const EntradaPdvAguardando *e = EntradaPdvAguardandoTrn(0);
  // b is longer than a, so the comparison fails unless both the bytes and the stored size were
  // replaced.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e->requisicao), e->tamanho), b);
  const std::string c = RequisicaoPdv(24, "00000001", "TERM0001");
  InserePdvAguardandoAbertura(m.ctx, nullptr, reinterpret_cast<const HeaderPdv *>(a.data()), a.size());
  InserePdvAguardandoAbertura(m.ctx, nullptr, reinterpret_cast<const HeaderPdv *>(c.data()), c.size());
  ASSERT_EQ(QuantidadePdvAguardandoAbertura(), 1u);
  // Byte 3 of a request holds the first argument of RequisicaoPdv, so 24 shows that c took the
  // place of a.
  EXPECT_EQ(EntradaPdvAguardandoAbertura(0)->requisicao[3], 24);
}

TEST(PdvsAguardandoRedecard, RejectionAnswersTheCompanysHoldsAndKeepsTheOthersInOrder) {
  Modulo m;
  m.raiz.Grava("config/00000001.cnf", "");
  EmpresaRedecard *e = &m.ctx->empresas[0];
  memcpy(e->codigo, "00000001", 8);
  e->estado = EMPRESA_ABRINDO;
  m.ctx->numEmpresas = 1;
  // The company's two holds sit in the middle, between those of others, so the removal has to
  // close gaps without changing the order: A, B, C, D, E becomes A, D, E.
  const std::vector<std::pair<std::string, std::string>> holds = {
      {"00000002", "TERMA"}, {"00000001", "TERMB"}, {"00000001", "TERMC"}, {"00000003", "TERMD"}, {"00000002", "TERME"}};
  for (const auto &h : holds) {
    const std::string r = RequisicaoPdv(22, h.first, h.second);
    InserePdvAguardandoAbertura(m.ctx, nullptr, reinterpret_cast<const HeaderPdv *>(r.data()), r.size());
  }
  auto respostas = fake_tilbex::RespostasGerente(5, 2, [&] { RejeitaPdvsServicoIndisp(m.ctx, 0); });
  ASSERT_EQ(respostas.size(), 2u);
  EXPECT_EQ(respostas[0].substr(4, 5), "TERMB");
  EXPECT_EQ(respostas[1].substr(4, 5), "TERMC");
  EXPECT_EQ(static_cast<uint8_t>(respostas[1][2]), 131);
  // The rejection also moves the company from opening back to waiting to be opened.
  EXPECT_EQ(e->estado, EMPRESA_A_ABRIR);
  ASSERT_EQ(QuantidadePdvAguardandoAbertura(), 3u);
  EXPECT_EQ(std::string(EntradaPdvAguardandoAbertura(0)->terminal, 5), "TERMA");
  EXPECT_EQ(std::string(EntradaPdvAguardandoAbertura(1)->terminal, 5), "TERMD");
  EXPECT_EQ(std::string(EntradaPdvAguardandoAbertura(2)->terminal, 5), "TERME");
}

TEST(PdvsAguardandoRedecard, ATableLoadRequestAsksForALoadOfACompanyWithoutTables) {
  Modulo m;
  EmpresaRedecard e{};
  memcpy(e.codigo, "00000001", 8);
  const std::string r = RequisicaoPdv(0xF0, "00000001", "TERM0001", {"31"});
  InserePdvAguardandoAbertura(m.ctx, &e, reinterpret_cast<const HeaderPdv *>(r.data()), r.size());
  // The zeroed company has no tables, so the request marks it for a load, and the hold itself is
  // flagged as waiting for that load.
  EXPECT_EQ(e.cargaPendente, 1);
  EXPECT_EQ(EntradaPdvAguardandoAbertura(0)->carga, 1);
}

// ---- Last transactions --------------------------------------------------------------------------

RegLogRedecard Registro(const std::string &empresa, const std::string &terminal, const std::string &nsu,
                        const char *data = "1214") {
  RegLogRedecard r{};
  GravaCampoRegLog(&r, RLR_EMPRESA, 8, empresa.c_str());
  GravaCampoRegLog(&r, RLR_TERMINAL, 8, terminal.c_str());
  GravaCampoRegLog(&r, RLR_NSU, 6, nsu.c_str());
  GravaCampoRegLog(&r, RLR_DATA, 4, data);
  // An arbitrary value that the replacement test finds again in the stored entry.
  r.bytes[RLR_NID] = 7;
  return r;
}

TEST(UltimaTrnRedecard, ATerminalsSecondTransactionReplacesItsEntry) {
  InicializaTabUltimaTrn();
  RegLogRedecard a = Registro("00000001", "TERM0001", "000001");
  RegLogRedecard b = Registro("00000001", "TERM0001", "000002");
  GuardaUltimaTrnTerminal(&a, "2026");
  GuardaUltimaTrnTerminal(&b, "2026");
  EXPECT_EQ(QuantidadeUltimaTrn(), 1u);
  const EntradaUltimaTrn *e = EntradaUltimaTrnTerminal(0);
  EXPECT_EQ(std::string(e->nsu, 6), "000002");
  EXPECT_EQ(e->nid, 7);
  // The look-up gives an index, so 0 is a hit and -1 means not found. The same terminal under
  // another company is a different key.
  EXPECT_EQ(ProcuraUltimaTrnTerminal("00000001", "TERM0001"), 0);
  EXPECT_EQ(ProcuraUltimaTrnTerminal("00000002", "TERM0001"), -1);
}

// A new terminal always gets a place. The entries are first filled with one date, so there is no
// older one to give up and the last is overwritten.
TEST(UltimaTrnRedecard, AFullTableOfTodayTakesANewTerminalInTheLastEntry) {
  InicializaTabUltimaTrn();
  char terminal[9];
  for (uint32_t i = 0; i < MAX_ULTIMA_TRN; ++i) {
    snprintf(terminal, sizeof terminal, "%08u", i);
    RegLogRedecard r = Registro("00000001", terminal, "000001");
    GuardaUltimaTrnTerminal(&r, "2026");
  }
  RegLogRedecard novo = Registro("00000001", "NOVOTERM", "000009");
  GuardaUltimaTrnTerminal(&novo, "2026");
  EXPECT_EQ(ProcuraUltimaTrnTerminal("00000001", "NOVOTERM"), static_cast<int32_t>(MAX_ULTIMA_TRN - 1));
  // With an entry of another day, that one is taken instead.
  RegLogRedecard velho = Registro("00000001", "00000010", "000001", "1213");
  // Terminal 00000010 already sits at index 10 and is rewritten there with date 1213, which makes
  // it the one entry that is not of 1214.
  GuardaUltimaTrnTerminal(&velho, "2026");
  RegLogRedecard outro = Registro("00000001", "OUTROTRM", "000001");
  GuardaUltimaTrnTerminal(&outro, "2026");
  EXPECT_EQ(ProcuraUltimaTrnTerminal("00000001", "OUTROTRM"), 10);
  InicializaTabUltimaTrn();
}

// The field must start with TRAT right at the beginning or after a NUL, and one item of its list
// must be 1 or 01; 10, 001 and XTRAT do not count. Lengths are given because the data hold NULs
// inside.
TEST(UltimaTrnRedecard, TratListsItemOne) {
  struct Caso {
    std::string dados;
    int lista;
  } casos[] = {
      {std::string("X:1\0TRAT:02;01\0", 16), 1}, {std::string("TRAT:1\0", 7), 1},
      {std::string("TRAT:02;10\0", 11), 0},      {std::string("TRAT:001;02\0", 12), 0},
      {std::string("XTRAT:01\0", 9), 0},         {std::string("A:2\0", 4), 0},
  };
  for (const Caso &c : casos) EXPECT_EQ(VerificaTrat1(c.dados.data(), c.dados.size()), c.lista) << c.dados;
}

// The count includes the delimiter, so "ab;" gives 3, but a copy stopped by the limit of 3 gives 3
// as well. Only the second copier tells them apart, through the delimiter it reports, which is NUL
// when none was met.
TEST(UltimaTrnRedecard, CopiersCountTheDelimiter) {
  char d[8] = {};
  EXPECT_EQ(CopiaAtePontoVirgula("ab;cd", d, 5), 3u);
  EXPECT_STREQ(d, "ab");
  memset(d, 0, sizeof d);
  EXPECT_EQ(CopiaAtePontoVirgula("abcdef", d, 3), 3u);
  EXPECT_STREQ(d, "abc");
  char achado = 'x';
  memset(d, 0, sizeof d);
  EXPECT_EQ(CopiaAteDelimitador("ab|cd", d, 5, ';', '|', &achado), 3u);
  EXPECT_EQ(achado, '|');
  memset(d, 0, sizeof d);
  EXPECT_EQ(CopiaAteDelimitador("abc", d, 5, ';', '|', &achado), 3u);
  EXPECT_EQ(achado, '\0');
}

}  // namespace
