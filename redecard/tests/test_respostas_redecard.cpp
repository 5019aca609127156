// The shared PDV replies and pushes, and the reply items built from the company's tables.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "confempresa.h"
#include "qd_byteorder.h"
#include "modulo_teste.h"
#include "qd_mem.h"
#include "registros_tabela_redecard.h"
#include "respostas_redecard.h"

using namespace redecard;
using redecard_teste::Itens;
using redecard_teste::Modulo;
using redecard_teste::RequisicaoPdv;

namespace {

// The length is passed explicitly because the reply holds binary header bytes, and a zero among
// them would end a plain C string early.
std::string Resposta(const Modulo &m, uint16_t n) {
  return std::string(reinterpret_cast<const char *>(m.ctx->areas.resposta), n);
}

bool RequisicaoZerada(const Modulo &m) {
  for (uint8_t b : m.ctx->areas.requisicao)
    if (b != 0) return false;
  return true;
}

// An item is one length byte, its letter and its text, and the length counts the letter but not
// itself. The 20 characters of 'D' thus give length 21 and 22 bytes, the 85 of 'H' give 87 bytes,
// and with the 30-byte header 30 + 22 + 87 = 139.
TEST(RespostasRedecard, GenericReplyCarriesTextAndCodeAndConsumesTheRequest) {
  struct Caso {
    // Result 15 leaves byte 2 at zero and replaces the request's code 22 in byte 3. Results 131
    // and 0 go into byte 2, and byte 3 keeps the 22.
    uint8_t resultado;
    uint8_t byte2, byte3;
  } casos[] = {{15, 0, 15}, {131, 131, 22}, {0, 0, 22}};
  for (const Caso &c : casos) {
    Modulo m;
    m.Requisicao(RequisicaoPdv(22, "00000001", "TERM0001", {"campo"}));
    const uint16_t n = MontaRespostaPdv(m.ctx, c.resultado, "12345678901234567890", "S5");
    ASSERT_EQ(n, 139);
    const std::string r = Resposta(m, n);
    EXPECT_EQ(static_cast<uint8_t>(r[2]), c.byte2);
    EXPECT_EQ(static_cast<uint8_t>(r[3]), c.byte3);
    EXPECT_EQ(r.substr(4, 8), "TERM0001");
    EXPECT_EQ(QD_LoadUInt16Le(&r[28]), 109);
    EXPECT_EQ(static_cast<uint8_t>(r[30]), 21);
    const auto itens = Itens(r);
    ASSERT_EQ(itens.size(), 2u);
    EXPECT_EQ(itens[0], std::make_pair('D', std::string("12345678901234567890")));
    EXPECT_EQ(itens[1].first, 'H');
    EXPECT_EQ(itens[1].second, "S5" + std::string(83, '0'));
    // Building the reply also wipes the request area, so a caller must copy out beforehand
    // whatever it still needs from the request.
    EXPECT_TRUE(RequisicaoZerada(m));
    // A second reply to the consumed request copies a zero header.
    const std::string r2 = Resposta(m, MontaRespostaPdv(m.ctx, 1, "x", "FF"));
    EXPECT_EQ(r2.substr(4, 8), std::string(8, '\0'));
  }
}

TEST(RespostasRedecard, RepliesFromALogRecordTakeTheCompanysVersion) {
  Modulo m;
  EmpresaRedecard *e = &m.ctx->empresas[0];
  memcpy(e->codigo, "00000001", 8);
  e->estado = EMPRESA_ABERTA;
  e->versao = 0x0301;
  m.ctx->numEmpresas = 1;
  RegLogRedecard r{};
  GravaCampoRegLog(&r, RLR_EMPRESA, 8, "00000001");
  GravaCampoRegLog(&r, RLR_TERMINAL, 8, "TERM0009");
  GravaCampoRegLog(&r, RLR_PDV, 3, "007");
  GravaCampoRegLog(&r, RLR_NSU_HOST, 9, "123456789");
  r.bytes[RLR_CODIGO_TRN] = 22;
  r.bytes[RLR_NID] = 0x42;
  uint8_t saida[512];
  uint16_t n = 0;
  MontaRespostaServicoIndisp(m.ctx, saida, &r, 0, &n);
  std::string s(reinterpret_cast<char *>(saida), n);
  EXPECT_EQ(n, 134);
  // Version 0x0301 goes out low byte first, followed by 0x83 (131) and 0x16, the transaction code
  // 22 taken from the log record.
  EXPECT_EQ(s.substr(0, 4), std::string("\x01\x03\x83\x16", 4));
  EXPECT_EQ(s.substr(4, 11), "TERM0009007");
  EXPECT_EQ(static_cast<uint8_t>(s[15]), 0x42);
  EXPECT_EQ(Itens(s)[1].second.substr(0, 2), "TM");
  // The flag adds 20 bytes, the size of a chip record without data or tag lists. The length is set
  // afresh here and not added to the 134 left by the call before.
  MontaRespostaServicoIndisp(m.ctx, saida, &r, 1, &n);
  EXPECT_EQ(n, 134 + 20);
  MontaRespostaEcoPdv(m.ctx, saida, &r, &n, 0);
  s.assign(reinterpret_cast<char *>(saida), n);
  const auto itens = Itens(s);
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[0].first, 'H');
  EXPECT_EQ(itens[1], std::make_pair('5', std::string("ECHO:123456789")));
}

// Both closings run inside one capture, so the single reply could belong to either. Its byte 3
// holds request code 2, which shows that code 4 was the silent one.
TEST(RespostasRedecard, AClosingWithCodeFourIsNotAnswered) {
  Modulo m;
  auto respostas = fake_tilbex::RespostasGerente(5, 1, [&] {
    m.Requisicao(RequisicaoPdv(4, "00000001"));
    TrataFechamentoPdv(m.ctx);
    m.Requisicao(RequisicaoPdv(2, "00000001"));
    TrataFechamentoPdv(m.ctx);
  });
  ASSERT_EQ(respostas.size(), 1u);
  EXPECT_EQ(respostas[0][3], 2);
  EXPECT_EQ(Itens(respostas[0])[0].second, "Terminal Fechado");
}

// The separator is written ahead of a new item, but not when the list is empty or already ends in
// ';', so "A;" plus "B" does not become "A;;B".
TEST(RespostasRedecard, ListItemsAreJoinedBySemicolons) {
  char lista[32] = {};
  AcrescentaItemLista(lista, sizeof lista, "DPCHIP:1");
  AcrescentaItemLista(lista, sizeof lista, "TRAT:2");
  EXPECT_STREQ(lista, "DPCHIP:1;TRAT:2");
  strcpy(lista, "A;");
  AcrescentaItemLista(lista, sizeof lista, "B");
  EXPECT_STREQ(lista, "A;B");
}

TEST(RespostasRedecard, TerminalOpenedReplyCarriesTheOpeningItem) {
  Modulo m;
  m.Requisicao(RequisicaoPdv(1, "00000001"));
  uint8_t cnf[TAM_REG_CONF_EMPRESA];
  memset(cnf, '0', sizeof cnf);
  memcpy(cnf + 88, "0101", 4);
  const uint16_t n = MontaRespostaTerminalAberto(m.ctx, cnf);
  // The header takes 30 bytes, "Terminal Aberto" 15 characters plus length byte and letter, and
  // the 'C' item 81 characters plus the same two.
  ASSERT_EQ(n, 30 + 17 + 83);
  const auto itens = Itens(Resposta(m, n));
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[0].second, "Terminal Aberto");
  EXPECT_EQ(itens[1].first, 'C');
  EXPECT_EQ(itens[1].second.size(), 81u);
}

// The chip flag must be the number 1, the marker the character '2', and a current range must be
// set. The last three cases break one condition at a time and get the length back unchanged.
TEST(RespostasRedecard, ChipRecordIsAppendedOnlyToAChipTransactionWithItsMarker) {
  struct Caso {
    char chip, marca;
    bool range;
    uint8_t codigo;
    const char *resposta;  // "" when nothing is appended
  } casos[] = {{1, '2', true, 22, "Z3"}, {1, '2', true, 35, "54"}, {1, '2', true, 16, "54"},
               {0, '2', true, 22, ""},   {1, '1', true, 22, ""},   {1, '2', false, 22, ""}};
  for (const Caso &c : casos) {
    Modulo m;
    m.Requisicao(RequisicaoPdv(c.codigo, "00000001"));
    const uint16_t n = MontaRespostaPdv(m.ctx, 0, "OK", "00");
    RegRange range{};
    m.ctx->dados.chipPresente = c.chip;
    m.ctx->dados.marcaChip = c.marca;
    m.ctx->rangeAtual = c.range ? &range : nullptr;
    const uint16_t total = AcrescentaRegistroEmvPdv(m.ctx, c.codigo, n);
    const std::string r = Resposta(m, total);
    if (c.resposta[0] == '\0') {
      EXPECT_EQ(total, n) << int(c.codigo);
      continue;
    }
    ASSERT_EQ(total, n + 20) << int(c.codigo);
    // Skipping the record's four leading bytes leaves "R11", two '0' characters, the two-character
    // answer code and the first digit of the data length, so code 22 gives "R1100Z30".
    EXPECT_EQ(r.substr(n + 4, 8), std::string("R1100") + c.resposta + "0");
    // The header's length word grows with the record; otherwise a reader going by it would stop
    // before the appended bytes.
    EXPECT_EQ(QD_LoadUInt16Le(&r[28]), total - 30);
  }
}

TEST(RespostasRedecard, AHeldTransactionRequestIsAnsweredAndRemoved) {
  Modulo m;
  m.Requisicao(RequisicaoPdv(22, "00000001", "TERM0005"));
  ASSERT_EQ(InserePdvAguardandoTrn(m.ctx, "00000001", "TERM0005"), 1);
  // This second request overwrites the request area. The reply must still name TERM0005, so it has
  // to be built from what InserePdvAguardandoTrn kept and not from the area.
  m.Requisicao(RequisicaoPdv(30, "00000001", "TERM0006"));
  auto respostas = fake_tilbex::RespostasGerente(5, 1, [&] { RespondePdvAguardandoTrn(m.ctx, 0); });
  EXPECT_EQ(QuantidadePdvAguardandoTrn(), 0u);
  ASSERT_EQ(respostas.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(respostas[0][2]), 255);
  EXPECT_EQ(respostas[0].substr(4, 8), "TERM0005");
  EXPECT_EQ(Itens(respostas[0])[0].second, "Servico Indisp.");
  EXPECT_EQ(Itens(respostas[0])[1].second.substr(0, 2), "FF");
}

// ---- Product tables -----------------------------------------------------------------------------

// A company with ranges of the given issuers (each entry: issuer code and its flag positions).
void Tabelas(EmpresaRedecard *e, const std::vector<std::pair<std::string, std::string>> &ranges,
             const std::vector<std::pair<std::string, std::vector<size_t>>> &issuers,
             const std::vector<std::pair<std::string, std::string>> &privados = {}) {
  // Records lie back to back at a fixed width. The copy is not limited by that width, so a text
  // must not be longer than largura; a shorter one is filled up with zero bytes.
  auto tabela = [](TabelaRedecard *t, uint32_t largura, const std::vector<std::string> &v) {
    t->largura = largura;
    t->quantidade = static_cast<uint32_t>(v.size());
    // One record more than the count is allocated, so an empty list still gets a block and zero
    // bytes follow the last record. The block stays with the company until LiberaTabelas.
    t->registros = static_cast<char *>(QD_MemMallocZero(largura * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); ++i) memcpy(t->registros + i * largura, v[i].data(), v[i].size());
  };
  std::vector<std::string> rs, is, ps;
  // The upper bound is derived from the first six digits and ten nines: 4111110000000000 ends at
  // 4111119999999999. The issuer code follows the two bounds.
  for (const auto &r : ranges) rs.push_back(r.first + r.first.substr(0, 6) + "9999999999" + r.second);
  for (const auto &i : issuers) {
    std::string s = i.first + std::string(20, ' ') + std::string(52, '0');
    // Positions count from the start of the 74-character record, so a flag must lie between 22 and
    // 73; a lower one would overwrite the code or the blanks.
    for (size_t p : i.second) s[p] = '1';
    is.push_back(s);
  }
  // The issuer code of private ranges is fixed at "09", so a test that wants them sent must also
  // supply an issuer "09".
  for (const auto &p : privados) ps.push_back(p.first + p.second + "09");
  tabela(&e->tabelas.ranges, TAM_REG_RANGE, rs);
  tabela(&e->tabelas.issuers, TAM_REG_ISSUER, is);
  tabela(&e->tabelas.binsPrivados, TAM_REG_RANGE, ps);
}

// Flags 38 and 45 give issuer 01 two items, 'c' and 'f'; 44 gives 'd' for issuer 02, and 39 gives
// 'd' for the private range. Bounds are cut to nine digits, so 4111119999999999 becomes 411111999.
TEST(RespostasRedecard, ProductTablePushSendsAnItemPerProductOfEachEnabledRange) {
  Modulo m;
  EmpresaRedecard *e = &m.ctx->empresas[0];
  memcpy(e->codigo, "00000001", 8);
  Tabelas(e, {{"4111110000000000", "01"}, {"5500000000000000", "02"}, {"6000000000000000", "35"},
              {"6200000000000000", "77"}},
          {{"01", {38, 45}}, {"02", {44}}, {"35", {44}}, {"09", {39}}},
          {{"6055000000000000", "6055999999999999"}});
  auto respostas = fake_tilbex::RespostasGerente(5, 1, [&] { EnviaTabelaProdutos(m.ctx, e); });
  ASSERT_EQ(respostas.size(), 1u);
  const std::string &r = respostas[0];
  EXPECT_EQ(static_cast<uint8_t>(r[3]), 0xFE);
  EXPECT_EQ(r.substr(20, 8), "00000001");
  const auto itens = Itens(r);
  // Issuer 35 is not enabled without multi-brand; issuer 77 does not exist.
  const std::vector<std::pair<char, std::string>> esperados = {
      {'c', "411111000-411111999"}, {'f', "411111000-411111999"}, {'d', "550000000-550000999"},
      {'d', "605500000-605599999"}};
  EXPECT_EQ(itens, esperados);
  LiberaTabelas(&e->tabelas);
}

// Flag 38 gave issuer 01 a 'c' item, but issuer 35 is not enabled here. The push still goes out,
// with an all-zero range in place of an empty list.
TEST(RespostasRedecard, ProductTablePushWithNothingEnabledSendsOneZeroCreditItem) {
  Modulo m;
  EmpresaRedecard *e = &m.ctx->empresas[0];
  memcpy(e->codigo, "00000001", 8);
  Tabelas(e, {{"6000000000000000", "35"}}, {{"35", {38}}});
  auto respostas = fake_tilbex::RespostasGerente(5, 2, [&] {
    EnviaTabelaProdutos(m.ctx, e);
    EnviaLimpezaTabelasPdv();
  });
  ASSERT_EQ(respostas.size(), 2u);
  EXPECT_EQ(Itens(respostas[0]), (std::vector<std::pair<char, std::string>>{{'c', "000000000-000000000"}}));
  EXPECT_EQ(respostas[1].substr(20, 8), "********");
  EXPECT_EQ(Itens(respostas[1]), (std::vector<std::pair<char, std::string>>{{'y', "1;3;"}}));
  LiberaTabelas(&e->tabelas);
}

// ---- Records ------------------------------------------------------------------------------------

TEST(RegistrosTabelaRedecard, ChipRecordWithoutDataOrAidEntryIsSixteenBytesLong) {
  EmpresaRedecard e{};
  uint8_t saida[64];
  // The third byte, 0x10, counts the 16 characters behind the four leading bytes: 3 for "R11", 2 +
  // 2, and three 3-digit lengths that are all zero.
  ASSERT_EQ(MontaCampoR11(saida, nullptr, 0, "00", '1', &e, '1', nullptr), 20u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(saida), 20),
            std::string("\x01X\x10\x00R11" "10" "00" "000" "000" "000", 20));
}

// The issuer names its AID entry by number: "03" matches the entry's first two characters. Each
// tag list is stored as a 3-digit length and its text, so "0039F2" and "0025F" are joined as total
// "005", "9F2" and "5F".
TEST(RegistrosTabelaRedecard, ChipRecordCarriesTheAidEntrysTagLists) {
  EmpresaRedecard e{};
  // One character short of the record width, because the string's own terminator supplies the last
  // byte.
  std::string aid(TAM_REG_AID - 1, '0');
  aid.replace(0, 2, "03");
  aid.replace(AID_LISTA1, 6, "0039F2");
  aid.replace(AID_LISTA2, 5, "0025F");
  e.tabelas.aids = {aid.data(), 1, TAM_REG_AID};
  RegIssuer issuer{};
  memset(issuer.texto, '0', 74);
  memcpy(issuer.texto + ISSUER_INDICE_AID, "03", 2);
  uint8_t saida[128];
  const uint32_t n = MontaCampoR11(saida, "9F2701", 6, "00", '0', &e, '0', &issuer);
  EXPECT_EQ(n, 6u + 5u + 20u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(saida) + 4, n - 4), "R11" "0" "0" "00" "006" "9F2701" "000" "005" "9F2" "5F");
}

// A single length byte cannot count past 255. The first record takes "R03", "00" and 250
// characters, 255 in all; the other 50 follow "R04" without the code, giving 53. With their length
// bytes these are 256 and 54.
TEST(RegistrosTabelaRedecard, ChipDataLongerThan250BytesGoesIntoTwoRecords) {
  const std::string dados(300, 'A');
  uint8_t saida[400];
  const uint32_t n = MontaCamposChip(saida, dados.data(), 300, "00");
  ASSERT_EQ(n, 256u + 54u);
  EXPECT_EQ(saida[0], 255);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(saida) + 1, 5), "R0300");
  EXPECT_EQ(saida[256], 53);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(saida) + 257, 3), "R04");
}

TEST(RegistrosTabelaRedecard, OpeningItemWritesItsDateBackIntoTheRecord) {
  uint8_t cnf[TAM_REG_CONF_EMPRESA];
  memset(cnf, '0', sizeof cnf);
  memcpy(cnf + 88, "1231", 4);
  uint8_t saida[100];
  uint32_t n = 0;
  // The date is read at offset 88 and copied to offset 52 of the caller's own record, so the
  // buffer must be writable and its old bytes 52 to 55 are lost.
  MontaCampoC(cnf, saida, &n);
  EXPECT_EQ(n, 83u);
  EXPECT_EQ(saida[1], 'C');
  EXPECT_EQ(std::string(reinterpret_cast<char *>(cnf) + 52, 4), "1231");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(saida) + 2 + 60, 4), "1231");
}

TEST(RegistrosTabelaRedecard, ParameterRecordsNeedTheTerminalRecordAndTheAcquirerTable) {
  EmpresaRedecard e{};
  uint8_t saida[512];
  EXPECT_EQ(MontaCampoR02(saida, "00000000", "000000", nullptr, &e), 0u);
  EXPECT_EQ(MontaCampoR21(saida, nullptr, &e, 23), 0u);
  std::string terminal(TAM_REG_TERMINAL - 1, '0');
  terminal.replace(175, 4, "WXYZ");
  // The company merely borrows the buffers of these local strings, so they must outlive the calls
  // and LiberaTabelas is not used here.
  e.tabelas.terminal = terminal.data();
  EXPECT_EQ(MontaCampoR02(saida, "00000000", "000000", nullptr, &e), 0u);
  std::string acq(TAM_REG_ACQUIRER, 'a');
  e.tabelas.acquirers = {acq.data(), 1, TAM_REG_ACQUIRER};
  // Offsets below start with 4 for the length byte and "R02". The last field, "123" padded to
  // eight digits, ends at 4 + 125 + 8 = 137.
  ASSERT_EQ(MontaCampoR02(saida, "ABCDEFGH", "123", nullptr, &e), 137u);
  const std::string r02(reinterpret_cast<char *>(saida), 137);
  EXPECT_EQ(r02.substr(1, 3), "R02");
  EXPECT_EQ(r02.substr(4, 5), "00005");
  EXPECT_EQ(r02.substr(9, 65), std::string(65, '0'));  // positions 5-69 without an AID entry
  EXPECT_EQ(r02.substr(4 + 111, 8), "ABCDEFGH");
  EXPECT_EQ(r02.substr(4 + 119, 4), "WXYZ");
  EXPECT_EQ(r02.substr(4 + 125, 8), "00000123");
  // R21: the code, "001", no key ("99"), and for code 29 the code and 62 '0' only.
  ASSERT_EQ(MontaCampoR21(saida, nullptr, &e, 99), 78u);
  std::string r21(reinterpret_cast<char *>(saida), 78);
  EXPECT_EQ(r21.substr(4, 3 + 9), "R21023001099");
  EXPECT_EQ(r21[4 + 3 + 41], '1');
  EXPECT_EQ(r21.substr(4 + 68), "000000");
  ASSERT_EQ(MontaCampoR21(saida, nullptr, &e, 29), 78u);
  r21.assign(reinterpret_cast<char *>(saida), 78);
  EXPECT_EQ(r21.substr(4, 3 + 65), "R21029" + std::string(62, '0'));
  EXPECT_EQ(r21.substr(4 + 68), "000000");
}

// The ICC search compares the two leading characters and returns a pointer into the table, not a
// copy. The AID search compares just the length given, so ten characters match the start of a
// 14-character value.
TEST(RegistrosTabelaRedecard, LookUpsFindIccAndAidEntries) {
  EmpresaRedecard e{};
  char iccs[2 * TAM_REG_ICC] = {};
  memcpy(iccs, "01ICC", 5);
  memcpy(iccs + TAM_REG_ICC, "04ICC", 5);
  e.tabelas.iccs = {iccs, 2, TAM_REG_ICC};
  EXPECT_EQ(ProcuraIcc(&e, "04"), iccs + TAM_REG_ICC);
  EXPECT_EQ(ProcuraIcc(&e, "02"), nullptr);
  std::string aid(TAM_REG_AID, '\0');
  memcpy(&aid[0], "0314A0000000031010", 18);
  e.tabelas.aids = {aid.data(), 1, TAM_REG_AID};
  // Starting at 9 shows that the function itself writes both the 0 of a hit and the -1 of a miss.
  int posicao = 9;
  EXPECT_EQ(ProcuraAidPorValor(&e, "A000000003", 10, &posicao), 1);
  EXPECT_EQ(posicao, 0);
  EXPECT_EQ(ProcuraAidPorValor(&e, "A000000004", 10, &posicao), 0);
  EXPECT_EQ(posicao, -1);
}

}  // namespace
