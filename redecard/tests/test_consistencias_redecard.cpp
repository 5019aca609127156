// Card, amount and date checks against issuer and terminal records, dates under a fixed clock.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "consistencias_redecard.h"
#include "qd_byteorder.h"
#include "limites_redecard.h"
#include "bandeira.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"

using namespace redecard;

namespace {

// An issuer entry of '0's with the given positions set.
std::string Issuer(std::initializer_list<std::pair<size_t, const char *>> posicoes) {
  // Each text overwrites as many characters as it has, so an entry stays 75 long as long as
  // position plus length fits. A later pair wins over an earlier one at the same position, and a
  // start beyond 75 makes replace throw. Positions not named read as '0', which many rows rely on.
  std::string r(75, '0');
  for (const auto &p : posicoes) r.replace(p.first, strlen(p.second), p.second);
  return r;
}

// Same scheme for a 600-character terminal record, long enough for the fields read at 547 to 550.
std::string Terminal(std::initializer_list<std::pair<size_t, const char *>> posicoes) {
  std::string r(600, '0');
  for (const auto &p : posicoes) r.replace(p.first, strlen(p.second), p.second);
  return r;
}

TEST(ConsistenciasRedecard, SecurityCode) {
  // With I[48] '1', a three-digit code passes untouched, while a lone character needs I[47] '1'
  // and is then rewritten one higher: "0" becomes "1" and "1" becomes "2". "N" is refused even
  // there. Refused codes are expected back unchanged. The two rows with entry kind 2 set I[46] and
  // I[48] to opposite values, so reading the wrong one would fail.
  const struct {
    std::string issuer;
    int tipoEntrada;
    const char *codigo, *depois;
    int ok;
  } casos[] = {
      {Issuer({{48, "1"}, {47, "1"}}), 0, "1", "2", 1},
      {Issuer({{48, "1"}, {47, "1"}}), 0, "0", "1", 1},
      {Issuer({{48, "1"}, {47, "1"}}), 0, "N", "N", 0},
      {Issuer({{48, "1"}, {47, "0"}}), 0, "1", "1", 0},
      {Issuer({{48, "1"}}), 0, "123", "123", 1},
      {Issuer({{48, "1"}}), 0, "", "", 0},
      {Issuer({{48, "0"}}), 0, "123", "", 1},  // rule '0' clears any code
      {Issuer({{46, "0"}, {48, "1"}}), 2, "123", "", 1},  // entry kind 2 reads I[46]
      {Issuer({{46, "1"}, {48, "0"}}), 2, "", "", 0},
  };
  for (const auto &c : casos) {
    // The code is rewritten in place, so each row works on its own writable copy.
    char codigo[6];
    strcpy(codigo, c.codigo);
    EXPECT_EQ(ValidaCodigoSeguranca(c.issuer.c_str(), codigo, c.tipoEntrada), c.ok) << c.codigo;
    EXPECT_STREQ(codigo, c.depois);
  }
}

TEST(ConsistenciasRedecard, PinAndChipRules) {
  // The PIN is required by I[36] '1' even with service code 101, or by I[29] '1' together with a
  // code ending in 6, as in 106; an empty code asks for none. For the chip, I[28] '1' adds the
  // condition that the code starts with 2 or 6, and I[50] '0' still switches it off for 201. Both
  // functions run on every row, so the PIN rows also pin the chip answer for an entry with I[50]
  // at '0'.
  const struct {
    std::string issuer;
    const char *servico;
    int senha, chip;
  } casos[] = {
      {Issuer({{36, "1"}}), "101", 1, 0},
      {Issuer({{29, "0"}}), "106", 0, 0},
      {Issuer({{29, "1"}}), "106", 1, 0},
      {Issuer({{29, "1"}}), "101", 0, 0},
      {Issuer({{29, "1"}}), "", 0, 0},
      {Issuer({{50, "1"}, {28, "0"}}), "101", 0, 1},  // I[28] '0': exactly I[50]
      {Issuer({{50, "2"}, {28, "0"}}), "201", 0, 0},
      {Issuer({{50, "1"}, {28, "1"}}), "201", 0, 1},  // else the service code
      {Issuer({{50, "1"}, {28, "1"}}), "601", 0, 1},
      {Issuer({{50, "1"}, {28, "1"}}), "101", 0, 0},
      {Issuer({{50, "0"}, {28, "1"}}), "201", 0, 0},
  };
  for (const auto &c : casos) {
    EXPECT_EQ(ExigeSenhaCartao(c.issuer.c_str(), c.servico), c.senha) << c.issuer;
    EXPECT_EQ(VerificaObrigaChip(c.issuer.c_str(), c.servico), c.chip) << c.issuer;
  }
}

TEST(ConsistenciasRedecard, TrackMonthAndTracksAgree) {
  // The month is the third and fourth digit after '=', in YYMM order: 2512 and 2501 pass, 2513 and
  // 2500 do not. A missing separator, fewer than four digits or a letter among them is refused,
  // and nothing needs to follow the month.
  const struct {
    const char *trilha;
    int ok;
  } meses[] = {{"4111=2512101", 1}, {"4111=2501", 1}, {"4111=2513101", 0}, {"4111=2500101", 0},
               {"4111111111111111", 0}, {"4111=251", 0}, {"4111=25a1", 0}};
  for (const auto &c : meses) EXPECT_EQ(ValidaMesValidadeTrilha2(c.trilha), c.ok) << c.trilha;

  // Card number, expiry and service code must agree between the tracks; the leading B or ';' and
  // the closing '?' do not count. Data after the service code may differ in length, yet a second
  // track that stops right after it (2512101) is refused although those seven digits match. A card
  // number one digit shorter is not accepted as a prefix, and two empty numbers do not count as
  // equal.
  const struct {
    const char *t1, *t2;
    int ok;
  } trilhas[] = {
      {"B4111111111111111^SILVA/JOAO^25121010000", ";4111111111111111=25121010000?", 1},
      {"4111111111111111^SILVA/JOAO^25121010000", "4111111111111111=2512101000", 1},
      {"B4111111111111111^SILVA/JOAO^25121010000", "4111111111111111", 0},
      {"B4111111111111111^SILVA/JOAO^25121010000", "4111111111111111=2512101", 0},
      {"B4111111111111111^SILVA/JOAO", "4111111111111111=25121010000", 0},
      {"B4111111111111112^SILVA/JOAO^25121010000", "4111111111111111=25121010000", 0},
      {"B411111111111111^SILVA/JOAO^25121010000", "4111111111111111=25121010000", 0},
      {"B^SILVA/JOAO^25121010000", "=25121010000", 0},
      {"B4111111111111111^SILVA/JOAO^26121010000", "4111111111111111=25121010000", 0},
      {"B4111111111111111^SILVA/JOAO^25122010000", "4111111111111111=25121010000", 0},
  };
  for (const auto &c : trilhas)
    EXPECT_EQ(ConsisteTrilha_Pan_Venc_ServCode(c.t1, c.t2), c.ok) << c.t1 << " / " << c.t2;
  // Far longer than a real track and without separators: identical text on both sides is still
  // refused.
  std::string longa(300, '4');
  EXPECT_EQ(ConsisteTrilha_Pan_Venc_ServCode(longa.c_str(), longa.c_str()), 0);
}

TEST(ConsistenciasRedecard, TerminalAndIssuerFlags) {
  // Both flags are needed, T[57] and I[38]; either one alone gives 0.
  EXPECT_EQ(VerificaFlagsTerminalIssuer(Terminal({{57, "1"}}).c_str(), Issuer({{38, "1"}}).c_str()), 1);
  EXPECT_EQ(VerificaFlagsTerminalIssuer(Terminal({}).c_str(), Issuer({{38, "1"}}).c_str()), 0);
  EXPECT_EQ(VerificaFlagsTerminalIssuer(Terminal({{57, "1"}}).c_str(), Issuer({}).c_str()), 0);
}

TEST(ConsistenciasRedecard, BinLists) {
  ListaBinsRedecard lista;
  // The empty item between the two semicolons is skipped, giving three entries, and the 19-digit
  // item is cut to its first 15 digits.
  MontaListaBins("4111-4222;;5555;1234567890123456789", &lista);
  ASSERT_EQ(lista.quantidade, 3);
  EXPECT_STREQ(lista.entradas[2], "123456789012345");
  // A card is compared on as many leading digits as the entry has, and both ends of a range are
  // included: 4222999999999999 starts with 4222 and passes, 4223 does not. The last card differs
  // from the long item only after digit 15, so it still matches.
  const struct {
    const char *cartao;
    int ok;
  } casos[] = {{"4111000000000000", 1}, {"4150999999999999", 1}, {"4222999999999999", 1},
               {"4223000000000000", 0}, {"4110999999999999", 0}, {"5555123412341234", 1},
               {"5556000000000000", 0}, {"1234567890123459999", 1}};
  for (const auto &c : casos) EXPECT_EQ(ProcuraBinLista(c.cartao, &lista), c.ok) << c.cartao;
  std::string muitos;
  // Builds 100000 to 100119, 120 items against a limit of 100, so 100099 is the last one kept.
  // Finding it also shows that the second call replaces the list: were the three earlier entries
  // still there, 100099 would have fallen off the end.
  for (int i = 0; i < 120; ++i) muitos += std::to_string(100000 + i) + ";";
  MontaListaBins(muitos.c_str(), &lista);
  EXPECT_EQ(lista.quantidade, 100);
  EXPECT_EQ(ProcuraBinLista("100099", &lista), 1);
  EXPECT_EQ(ProcuraBinLista("100100", &lista), 0);
}

TEST(ConsistenciasRedecard, ProductCode) {
  // The code is one leading character followed by the two issuer digits. Product 12 keeps the type
  // digit, while 79 turns '0' into '1' and 74 and 80 give a letter in the "24" rows. Product 74
  // alone does not decide it: with type '1' and issuer "10" the digit stays.
  const struct {
    char tipo;
    const char *issuer;
    int produto;
    const char *codigo;
  } casos[] = {{'0', "24", 74, "A24"}, {'1', "24", 80, "C24"}, {'0', "24", 79, "124"},
               {'0', "24", 12, "024"}, {'1', "10", 74, "110"}};
  for (const auto &c : casos) {
    // Three characters and the terminator.
    char codigo[4];
    MontaCodProdutoIssuer(c.tipo, c.issuer, c.produto, codigo);
    EXPECT_STREQ(codigo, c.codigo);
  }
}

TEST(ConsistenciasRedecard, AmountsAndInstalments) {
  // The four digits at 54 are whole currency units while the amount is in cents, so 0150 means
  // 15000. Reaching the limit already counts as above it.
  const std::string issuer = Issuer({{54, "0150"}});
  EXPECT_EQ(ValorAcimaLimiteIssuer(issuer.c_str(), 15000), 1);
  EXPECT_EQ(ValorAcimaLimiteIssuer(issuer.c_str(), 14999), 0);
  // Amounts compare as numbers, so zero padding makes no difference, and both limits are
  // themselves allowed. A 13-digit amount, wider than the 12-digit limits, is refused.
  const struct {
    const char *valor;
    int ok;
  } valores[] = {{"1000", 1}, {"000000001000", 1}, {"999", 0},   {"50001", 0},
                 {"0", 0},    {"50000", 1},         {"1234567890123", 0}};
  for (const auto &c : valores)
    EXPECT_EQ(ValorDentroDoLimite(c.valor, "000000001000", "000000050000"), c.ok) << c.valor;
  // Compared as a number, "2" equals the minimum "02"; as text it would sort after "12".
  EXPECT_EQ(ParcelasDentroDoLimite("2", "02", "12"), 1);
  EXPECT_EQ(ParcelasDentroDoLimite("12", "02", "12"), 1);
  EXPECT_EQ(ParcelasDentroDoLimite("13", "02", "12"), 0);
  EXPECT_EQ(ParcelasDentroDoLimite("1", "02", "12"), 0);
}

// A new fixture is built for each test, so the clock is already set when the body runs. The
// expected dates below are counted from this day and must be recomputed if it changes.
class DatasRedecard : public ::testing::Test {
 protected:
  // 10 March 2026, noon local time.
  morvo_test::FakeClock relogio_{morvo_test::LocalEpoch(2026, 3, 10, 12)};
};

TEST_F(DatasRedecard, PostDatedWindow) {
  // T[547] holds the fewest days ahead and T[549] the most, two digits each, both ends included.
  // From 10 March, 2 days give 12 March and 30 days give 9 April, hence 260312 and 260409 pass and
  // their outer neighbours fail. Dates are YYMMDD, and five digits are refused.
  const std::string terminal = Terminal({{547, "02"}, {549, "30"}});
  const struct {
    const char *data;
    int ok;
  } casos[] = {{"260312", 1}, {"260311", 0}, {"260409", 1}, {"260410", 0}, {"26031", 0}};
  for (const auto &c : casos)
    EXPECT_EQ(DataPreDatadaValida(terminal.c_str(), c.data), c.ok) << c.data;
}

TEST_F(DatasRedecard, LimitDate) {
  const std::string terminal = Terminal({{549, "10"}});
  // The fourth byte tells the two forms apart: three digits and a zero byte are a day count, four
  // digits are a month and day. 005 gives 15 March; 000 falls back to the terminal's 10 days, 20
  // March. A day already past, 0309, takes the same fallback instead of moving to next year.
  const struct {
    const char *cnf88;  // positions 88-91
    const char *limite;
  } casos[] = {
      {"005\0", "20260315"},  // days
      {"000\0", "20260320"},  // 0: the terminal's days
      {"0412", "20260412"},   // an MMDD not before today
      {"0310", "20260310"},
      {"0309", "20260320"},   // before today: the terminal's days
  };
  for (const auto &c : casos) {
    uint8_t cnf[688] = {};
    // Copies exactly four bytes, since the zero byte in the day-count rows is part of the field.
    memcpy(cnf + 88, c.cnf88, 4);
    char limite[9];
    ObtemDataLimite(cnf, terminal.c_str(), limite);
    EXPECT_STREQ(limite, c.limite) << c.cnf88;
  }
}

TEST_F(DatasRedecard, MinimumDateIsToday) {
  // Dates are DDMMYYYY, so they cannot be compared as text: 31122025 sorts after 10032026 but is
  // earlier and gets replaced by today. Malformed dates, too short or with letters, are left as
  // they are and report no adjustment.
  const struct {
    const char *data, *depois;
    int ajustou;
  } casos[] = {{"09032026", "10032026", 1}, {"10032026", "10032026", 0},
               {"11032026", "11032026", 0}, {"31122025", "10032026", 1},
               {"0903202", "0903202", 0},   {"ab032026", "ab032026", 0}};
  for (const auto &c : casos) {
    char data[9];
    strcpy(data, c.data);
    EXPECT_EQ(AjustaDataMinimaHoje(data), c.ajustou) << c.data;
    EXPECT_STREQ(data, c.depois);
  }
}

}  // namespace

namespace {

// Everything not set here is zero, so other text fields read as empty. The texts are copied
// without a length check and must fit their fields. The caller owns the record; where a test
// passes Trn(...).get() directly, it lives until the end of that full expression.
std::unique_ptr<DadosTrnPdv> Trn(char tipo, const char *parcelas, const char *valor) {
  auto d = std::make_unique<DadosTrnPdv>();
  memset(d.get(), 0, sizeof(DadosTrnPdv));
  d->tipoTransacao = tipo;
  strcpy(d->parcelas, parcelas);
  strcpy(d->valor, valor);
  return d;
}

TEST(LimitesRedecard, AmountByKind) {
  // Each block is a 12-digit minimum followed by a 12-digit maximum, in cents. Kind '2' with 4999
  // falls just under the 5000 at 259, kind '3' with 501 just over the 500 at 283, and 999999 for
  // kind '9' fits only the block at 235. Kind '7' meets limits left at zero, so even one cent is
  // too much.
  const std::string terminal = Terminal({{211, "000000000100000000010000"},   // 1.00 to 100.00
                                         {259, "000000005000000000090000"},   // instalments
                                         {283, "000000000001000000000500"},
                                         {235, "000000000001999999999999"}});
  const struct {
    char tipo;
    const char *parcelas, *valor;
    int ok;
  } casos[] = {
      {'0', "01", "000000010000", 1}, {'0', "01", "000000010001", 0},
      {'0', "03", "000000010000", 1}, {'2', "03", "000000004999", 0},
      {'1', "00", "000000000500", 1}, {'3', "00", "000000000501", 0},
      {'9', "02", "000000999999", 1}, {'7', "00", "000000000001", 0},  // zero limits
  };
  for (const auto &c : casos)
    EXPECT_EQ(ConsisteLimiteValorTrn(Trn(c.tipo, c.parcelas, c.valor).get(), terminal.c_str(),
                                     Issuer({}).c_str(), 0),
              c.ok)
        << c.tipo << " " << c.valor;
  // A private-label issuer with the credit conversion on is not compared.
  EXPECT_EQ(ConsisteLimiteValorTrn(Trn('7', "00", "000000000001").get(), terminal.c_str(),
                                   Issuer({{39, "1"}}).c_str(), 1),
            1);
}

TEST(LimitesRedecard, InstalmentsByKind) {
  // Each pair is minimum then maximum, unlike the local block below, which puts the maximum first.
  const std::string terminal =
      Terminal({{183, "0206"}, {187, "0210"}, {191, "0203"}, {195, "0304"}});
  std::string bloco(118, '0');
  bloco.replace(16, 8, "06021202");  // 16-17 max, 18-19 min without interest, 20-21, 22-23 with
  // Lowers only the maximum at 20-21, from 12 to 08. Ten instalments of kind '8' then break both
  // this block and the terminal's limit, and the expected text shows that the block is checked
  // first.
  std::string blocoEstreito = bloco;
  blocoEstreito.replace(20, 2, "08");
  const struct {
    char tipo;
    const char *parcelas;
    int local;
    const std::string *bloco;
    int ok;
    const char *texto;
  } casos[] = {
      {'0', "10", 0, &bloco, 1, ""},
      {'0', "11", 0, &bloco, 0, "Parc inval sem juros"},  // the local block allows 11
      {'0', "13", 0, &bloco, 0, "Parcelas fora do limite"},  // above its 20-21
      {'0', "01", 0, &bloco, 1, ""},                        // fewer than two: always
      {'1', "50", 0, &bloco, 1, ""},
      {'8', "10", 0, &bloco, 0, "Parc inval com juros"},
      {'8', "10", 0, &blocoEstreito, 0, "Parcelas fora do limite"},
      {'8', "06", 0, &bloco, 1, ""},
      {'8', "10", 1, &bloco, 1, ""},  // local limits 02 to 12
      {'0', "07", 1, &bloco, 0, "Parc inval sem juros"},  // local limits 02 to 06
      {';', "04", 0, &bloco, 0, "Parcelas fora do limite"},
      {'=', "04", 0, &bloco, 1, ""},
      {'7', "99", 0, &bloco, 1, ""},
  };
  for (const auto &c : casos) {
    char texto[40] = "", codigo[3] = "";
    EXPECT_EQ(ConsisteNumeroParcelas(Trn(c.tipo, c.parcelas, "1").get(), terminal.c_str(),
                                     Issuer({}).c_str(), 0, c.local, c.bloco->c_str(), texto,
                                     codigo),
              c.ok)
        << c.tipo << " " << c.parcelas;
    EXPECT_STREQ(texto, c.texto) << c.tipo << " " << c.parcelas;
    // Every refusal carries the same code, whichever text goes with it; an accepted row leaves
    // both empty.
    EXPECT_STREQ(codigo, c.ok ? "" : "S2");
  }
}

TEST(LimitesRedecard, BoardingFeeOfTheSale) {
  // A sale of 100.00 with a 15.00 boarding fee; only the processing code varies between rows.
  auto venda = [](const char *processamento) {
    RegLogRedecard r;
    memset(&r, 0, sizeof r);
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM, processamento);
    GravaCampoRegLog(&r, RLR_VALOR, RLR_VALOR_TAM, "000000010000");
    GravaCampoRegLog(&r, RLR_TAXA_EMBARQUE, RLR_TAXA_EMBARQUE_TAM, "0000001500");
    return r;
  };
  // With a fee code, the request may be the sale amount (10000) or that plus the fee (11500), and
  // the second is brought back to 10000 in the request. 11000 is neither, so it is refused and
  // left alone, though the fee has still been copied. Code 003000 skips the comparison and copies
  // nothing.
  const struct {
    const char *processamento, *pedido;
    int ok;
    const char *depois, *taxaCopiada;
  } casos[] = {
      {"003009", "000000010000", 1, "000000010000", "0000001500"},
      {"003900", "000000011500", 1, "000000010000", "0000001500"},
      {"003009", "000000011000", 0, "000000011000", "0000001500"},
      {"003000", "000000011000", 1, "000000011000", ""},
  };
  for (const auto &c : casos) {
    const RegLogRedecard v = venda(c.processamento);
    auto d = Trn('0', "01", c.pedido);
    RegLogRedecard trabalho;
    // Zeroed first, so an empty fee field afterwards means that nothing was copied.
    memset(&trabalho, 0, sizeof trabalho);
    EXPECT_EQ(ConsisteValorTaxaEmbarque(&v, d.get(), &trabalho), c.ok) << c.pedido;
    EXPECT_STREQ(d->valor, c.depois);
    EXPECT_STREQ(CampoRegLog(&trabalho, RLR_TAXA_EMBARQUE), c.taxaCopiada);
  }
}

TEST(LimitesRedecard, KeyKindOrder) {
  // Each usable entry gives one character: '3' for soIndice, '1' for tdes, '0' for des. A kind
  // byte of 0 leaves its entry out, and with all three at 0 the order is empty.
  const struct {
    uint8_t soIndice, tdes, des;
    const char *ordem;
  } casos[] = {
      {2, 2, 2, "310"},  // nobody prefers itself: as listed
      {1, 2, 2, "310"},  // the first prefers itself
      {2, 2, 1, "130"},  // '1' follows the DES entry's kind byte
      {0, 2, 2, "10"},
      {0, 0, 2, "0"},
      {0, 0, 0, ""},
  };
  for (const auto &c : casos) {
    GrupoChavesA g;
    memset(&g, 0, sizeof g);
    g.soIndice.tipo = c.soIndice;
    g.tdes.tipo = c.tdes;
    g.des.tipo = c.des;
    char ordem[4];
    OrdenaTiposChave(&g, ordem);
    EXPECT_STREQ(ordem, c.ordem);
  }
}

}  // namespace

namespace {

TEST(LimitesRedecard, BrandMark) {
  morvo_test::ScratchRoot raiz;
  ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
  morvo_test::MakeDir(raiz / "config");
  // The ini cache outlives a single test, so it is emptied whenever the files under the root
  // change; otherwise an earlier read could answer for the new file.
  QD_InifileCacheClear();
  // One marker byte and a two-byte brand number: 300 is stored as 2C 01.
  uint8_t marca[3] = {};
  EXPECT_EQ(MarcaBandeiraTrn(BANDEIRA_CREDITO, marca, "401178123456"), 0);  // no brand table
  ASSERT_TRUE(morvo_test::WriteFile(raiz / "config/bandeiras.ini",
                                    "[Geral]\nHabilitaBandeira=1\n[Credito]\n4011-4011=00300\n"));
  QD_InifileCacheClear();
  ASSERT_EQ(CarregaTabelaBandeiras(BANDEIRA_CREDITO), 1);
  EXPECT_EQ(MarcaBandeiraTrn(BANDEIRA_CREDITO, marca, "401178123456"), 1);
  EXPECT_EQ(marca[0], '#');
  EXPECT_EQ(QD_LoadUInt16Le(marca + 1), 300);  // little-endian
  // 5555 lies outside the only configured range, so a loaded table alone is not enough for a mark.
  EXPECT_EQ(MarcaBandeiraTrn(BANDEIRA_CREDITO, marca, "555555123456"), 0);
  // The table and the cache are shared by the whole process, so both are dropped before the
  // scratch root goes away.
  DescarregaTabelaBandeiras(BANDEIRA_CREDITO);
  QD_InifileCacheClear();
}

}  // namespace
