// Statistics lines and reprint tickets: the day's file that must exist, the line's fields, the
// first ticket behind a record of zeros, the scrambled print and the cut of a long print.
#include "estatistica_redecard.h"
#include "ticket_redecard.h"

#include <gtest/gtest.h>

#include <string>

#include "canaistrace.h"
#include "chavemestra.h"
#include "morvo_test_time.h"
#include "plat_fault.h"
#include "qd_byteorder.h"
#include "redecard_teste.h"

namespace {

using namespace redecard;
using morvo_test::FakeClock;
using morvo_test::LocalEpoch;

TEST(Estatistica, LinesGoOnlyIntoTheDaysExistingFile) {
  redecard_teste::Raiz raiz;
  // The clock stands two seconds after the 10:00:00 that the cases pass, so a time taken from the
  // clock can be told from one taken from the arguments.
  FakeClock relogio(LocalEpoch(2026, 12, 25, 10, 0, 2));
  const std::string dia = "estatist/20261225.005";
  // No file for the day: nothing written, nothing created.
  GravaEstatistica(1, "0200", "123456", "1225", "100000", "0");
  EXPECT_FALSE(raiz.Existe(dia));
  raiz.Grava(dia, "");
  // The file exists by now, so it is the 0 in the first argument that keeps the line out.
  GravaEstatistica(0, "0200", "123456", "1225", "100000", "0");  // statistics off
  EXPECT_EQ(raiz.Le(dia), "");

  // A line has two date and time pairs. 0200 puts the arguments in the first and the clock in the
  // second; 0420 and 0202 fill the first and blank the second; 0210 does the reverse. A missing
  // date is taken from the clock for 0420. The NSU is right-aligned to six places, "42" becoming "
  // 42", but a seven-digit one is not cut.
  struct Caso {
    const char *mti, *nsu, *data, *hora, *status, *linha;
  } casos[] = {
      {"0200", "123456", "1225", "100000", "0", "0200;123456;25/12;10:00:00;25/12;10:00:02;0;\n"},
      {"0420", "123456", "", "", "0", "0420;123456;25/12;10:00:02;     ;        ;0;\n"},
      {"0202", "123456", "1225", "095959", "0", "0202;123456;25/12;09:59:59;     ;        ;0;\n"},
      {"0210", "42", "", "", "2", "0210;    42;     ;        ;25/12;10:00:02;2;\n"},
      {"0200", "1234567", "1225", "100000", "1", "0200;1234567;25/12;10:00:00;25/12;10:00:02;1;\n"},
  };
  std::string esperado;
  for (const Caso &c : casos) {
    GravaEstatistica(1, c.mti, c.nsu, c.data, c.hora, c.status);
    esperado += c.linha;
  }
  // Comparing the whole file after the loop checks that lines are appended in call order.
  EXPECT_EQ(raiz.Le(dia), esperado);
}

// The log directory the module's log already made.
struct Ticket {
  RegLogRedecard reg{};
  ComplementoLogRedecard comp{};
  explicit Ticket(redecard_teste::Raiz &raiz) {
    // No module log runs in these tests, so the directory has to be made here.
    redecard_teste::MakeDirs(raiz.root.path(), "log");
    GravaCampoRegLog(&reg, RLR_NSU_HOST, RLR_NSU_HOST_TAM - 1, "987654321");
    // The month and day select the ticket file, here log/tck_1225.005.
    GravaCampoRegLog(&reg, RLR_DATA, 4, "1225");
  }
};

// Print items [n + 1]['I'][n characters] of the given lengths.
std::string Itens(std::initializer_list<int> tamanhos) {
  // The length byte counts the 'I' as well, so an item takes n + 2 bytes: 37 characters give 39.
  // Within one call the items use successive letters, which makes a shifted read visible.
  std::string b;
  char c = 'a';
  for (int n : tamanhos) {
    b += static_cast<char>(n + 1);
    b += 'I';
    b += std::string(static_cast<size_t>(n), c++);
  }
  return b;
}

TEST(TicketReimpressao, FirstTicketLandsBehindZerosAndReadsBackDescrambled) {
  redecard_teste::Raiz raiz;
  Ticket t(raiz);
  const std::string impressao = Itens({20, 38, 5});
  ASSERT_EQ(GravaTicketReimpressao(&t.reg, &t.comp,
                                   reinterpret_cast<const uint8_t *>(impressao.data()),
                                   static_cast<uint32_t>(impressao.size())),
            0);
  // The first ticket cannot sit at position 0, because 0 is what a failed write leaves in the
  // complement. The record of zeros takes that place.
  EXPECT_EQ(PosicaoTicketComplemento(&t.comp), TAM_REG_TICKET);
  const std::string caminho = raiz / "log/tck_1225.005";
  const std::string arquivo = raiz.Le("log/tck_1225.005");
  ASSERT_EQ(arquivo.size(), 2u * TAM_REG_TICKET);
  EXPECT_EQ(arquivo.substr(0, TAM_REG_TICKET), std::string(TAM_REG_TICKET, '\0'));
  EXPECT_EQ(arquivo.find(impressao), std::string::npos);  // never in the clear

  uint8_t registro[TAM_REG_TICKET];
  ASSERT_EQ(LeRegistroArquivo(caminho.c_str(), registro, TAM_REG_TICKET, TAM_REG_TICKET), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(registro), "987654321");
  // The length is stored unscrambled, in little-endian order, and must be read first to know how
  // many bytes to descramble.
  const uint16_t n = QD_LoadUInt16Le(registro + POS_TICKET_TAMANHO);
  ASSERT_EQ(n, impressao.size());
  DecifraValorConfig(registro + POS_TICKET_IMPRESSAO, n);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(registro) + POS_TICKET_IMPRESSAO, n), impressao);

  // The next one is appended; a read past the end fails.
  ASSERT_EQ(GravaTicketReimpressao(&t.reg, &t.comp,
                                   reinterpret_cast<const uint8_t *>(impressao.data()),
                                   static_cast<uint32_t>(impressao.size())),
            0);
  EXPECT_EQ(PosicaoTicketComplemento(&t.comp), 2 * TAM_REG_TICKET);
  // The file now holds the zeros and two tickets, so offset 3 * TAM_REG_TICKET is exactly its end.
  EXPECT_EQ(LeRegistroArquivo(caminho.c_str(), registro, TAM_REG_TICKET, 3 * TAM_REG_TICKET), -1);
  EXPECT_EQ(LeRegistroArquivo((raiz / "log/tck_0101.005").c_str(), registro, 10, 0), -1);
}

TEST(TicketReimpressao, LongPrintIsCutAtAnItemBoundary) {
  redecard_teste::Raiz raiz;
  redecard_teste::Canais canais;
  Ticket t(raiz);
  // 100 items of 39 bytes: 3900 bytes; 38 of them (1482 bytes) fit in 1500.
  std::string impressao;
  for (int i = 0; i < 100; ++i) impressao += Itens({37});
  // The last 100 bytes are filler that brings the print to 4000; the cut comes long before them.
  impressao += std::string(4000 - impressao.size(), '\x05');
  ASSERT_EQ(impressao.size(), 4000u);
  ASSERT_EQ(GravaTicketReimpressao(&t.reg, &t.comp,
                                   reinterpret_cast<const uint8_t *>(impressao.data()), 4000),
            0);
  uint8_t registro[TAM_REG_TICKET];
  ASSERT_EQ(LeRegistroArquivo((raiz / "log/tck_1225.005").c_str(), registro, TAM_REG_TICKET,
                              PosicaoTicketComplemento(&t.comp)),
            0);
  const uint16_t n = QD_LoadUInt16Le(registro + POS_TICKET_TAMANHO);
  // A 39th item would need 1521 bytes, so the cut falls back to 38 items, not to 1500 bytes.
  EXPECT_EQ(n, 38u * 39u);
  DecifraValorConfig(registro + POS_TICKET_IMPRESSAO, n);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(registro) + POS_TICKET_IMPRESSAO, n),
            impressao.substr(0, n));
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "cortada"), 1);
}

TEST(TicketReimpressao, AFailedWriteLeavesNoPosition) {
  redecard_teste::Raiz raiz;
  Ticket t(raiz);
  // A position other than 0 is set first, so that the reset by the failed call can be seen.
  DefinePosicaoTicketComplemento(&t.comp, 77);
  raiz.Grava("log/tck_1225.005/bloqueio", "");  // a directory where the file should be
  const std::string impressao = Itens({10});
  EXPECT_EQ(GravaTicketReimpressao(&t.reg, &t.comp,
                                   reinterpret_cast<const uint8_t *>(impressao.data()),
                                   static_cast<uint32_t>(impressao.size())),
            -1);
  EXPECT_EQ(PosicaoTicketComplemento(&t.comp), 0u);

  // A write that fails on an existing file, or on a new one, is a failure too.
  struct Caso {
    const char *nome;
    bool existe;
  } casos[] = {{"append", true}, {"new file", false}};
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    // Another date moves these cases to a file that the directory above does not block.
    GravaCampoRegLog(&t.reg, RLR_DATA, 4, "1226");
    // One record of zeros makes the next ticket an append; without it the call has to create the
    // file.
    if (c.existe) raiz.Grava("log/tck_1226.005", std::string(TAM_REG_TICKET, '\0'));
    DefinePosicaoTicketComplemento(&t.comp, 77);
    PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, 0, 1);
    EXPECT_EQ(GravaTicketReimpressao(&t.reg, &t.comp,
                                     reinterpret_cast<const uint8_t *>(impressao.data()),
                                     static_cast<uint32_t>(impressao.size())),
              -1);
    PLAT_FaultClear(PLAT_FAULT_WRITE);
    EXPECT_EQ(PosicaoTicketComplemento(&t.comp), 0u);
    // The file must go, or the "new file" case would find the one left by "append".
    basico_test::RemoveTree(raiz / "log/tck_1226.005");
  }
}

}  // namespace
