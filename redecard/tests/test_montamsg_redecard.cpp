// The Redecard host messages on the engine: the field layout against the host's table, the
// field writer and its track rule, every request and confirmation row built by test builders
// and read back by the module's reader and by the separate test codec, the NII header, the
// "OPR:" look-up and the audit spans.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "canaistrace.h"
#include "intercom.h"
#include "isoteste.h"
#include "layout_l0503.h"
#include "layout_l0601.h"
#include "leresp_redecard.h"
#include "montamsg_teste.h"
#include "qd_trace.h"
#include "redecard_teste.h"
#include "regaudit.h"
#include "traduz_erro_montamsg.h"

using namespace redecard;
using namespace redecard_teste;

namespace {

// ---- The audit copy of a message ------------------------------------------------------------

// The message as the audit trace keeps it: TraceMsgHostRecebida applies the host messages' mask
// list, which the build filled.
class CopiaAudit {
 public:
  // The handler function is static and does not use the handler pointer it receives, so it reaches
  // the object through self_. self_ is set before the handler is registered, so a record traced
  // during registration already finds it. One object at a time: a second one would take over
  // self_, and its destructor would leave the first without a target.
  CopiaAudit() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "montamsg_copia_audit", QD_TRACE_HMODE_INSERT);
  }
  // Reverse order of the constructor: the handler is taken out while self_ still points here, and
  // the name must be the one used to insert it.
  ~CopiaAudit() {
    QD_TraceHandlerConfigure(&handler_, "montamsg_copia_audit", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  // Returns what Trata stored while TraceMsgHostRecebida ran, so it relies on the handler being
  // called before that function returns. copia_ is cleared first: an empty result means no audit
  // record arrived, not a leftover of the previous message.
  std::string De(const char *mensagem, uint16_t tamanho) {
    copia_.clear();
    TraceMsgHostRecebida(mensagem, tamanho, "teste", "teste", 0);
    return copia_;
  }

 private:
  // Runs for the records traced while the handler is registered. One without the audit extension
  // leaves copia_ alone; if several carry it, the last one wins.
  static QD_STATUS Trata(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
    if (self_ == nullptr) return 0;
    if (QD_TRACEMSG_EXT *a = QD_TraceExtFind(registro, TRACE_GRAVAAUDIT)) {
      const auto *e = reinterpret_cast<const TRACE_EXT_GRAVAAUDIT *>(a);
      // Masking works on this private copy because MascaraRegioes writes in place, and the traced
      // data is the sender's own buffer, still to be compared with the copy by the tests. The
      // length is explicit, so header bytes of zero do not cut the text short.
      std::string c(static_cast<const char *>(e->dados), e->tamanho);
      // A null region list means nothing to hide, and the message is then kept as it came.
      if (e->regioes != nullptr) MascaraRegioes(c.data(), e->tamanho, e->regioes, e->quantidadeRegioes);
      self_->copia_ = c;
    }
    return 0;
  }
  // Static because the callback has no other way back to the object. Null means nobody is
  // listening, and Trata then returns at once.
  static inline CopiaAudit *self_ = nullptr;
  // A member, so that it lives as long as its registration, which the destructor ends.
  QD_TRACE_HANDLER handler_{Trata};
  std::string copia_;
};

// The three bytes of a 6-digit NII text.
std::string NiiBytes(const char *nii) {
  std::string b;
  // Each pair of characters is read in base 16, so the digits keep their look in the bytes:
  // "000140" becomes 00 01 40, not the number 140. stoi throws on a pair that does not start with
  // a hexadecimal digit.
  for (int i = 0; i < 6; i += 2) b += static_cast<char>(std::stoi(std::string(nii + i, 2), nullptr, 16));
  return b;
}

// ---- Layout ---------------------------------------------------------------------------------

TEST(LayoutIsoRedecard, EveryDescriptorIsTheHostTables) {
  // The host's table: bits, length kind (1 fixed, 2 LL, 3 LL, 4-7 dates written fixed), data
  // type (1 binary as hexadecimal text, 2 n, 4 an, 5 ans, 6 track) and maximum (bits for
  // binary, else characters).
  struct Linha {
    // de and ate are both included; a run of bits with the same description shares one row.
    int de, ate, tipoTamanho, tipoDado, maximo;
  };
  const Linha tabela[] = {
      {1, 1, 1, 1, 64},     {2, 2, 2, 4, 24},     {3, 3, 1, 2, 6},      {4, 6, 1, 2, 12},
      {7, 7, 6, 2, 10},     {8, 10, 1, 2, 8},     {11, 11, 1, 2, 6},    {12, 12, 5, 2, 6},
      {13, 13, 4, 2, 4},    {14, 14, 7, 2, 4},    {15, 17, 4, 2, 4},    {18, 18, 1, 2, 4},
      {19, 24, 1, 2, 3},    {25, 26, 1, 2, 2},    {27, 27, 1, 2, 1},    {28, 31, 1, 4, 9},
      {32, 33, 2, 2, 11},   {34, 34, 2, 5, 28},   {35, 35, 2, 6, 37},   {36, 36, 3, 6, 104},
      {37, 37, 1, 4, 12},   {38, 38, 1, 4, 6},    {39, 39, 1, 4, 2},    {40, 40, 1, 4, 3},
      {41, 41, 1, 5, 8},    {42, 42, 1, 5, 15},   {43, 43, 1, 5, 40},   {44, 44, 2, 5, 25},
      {45, 45, 2, 5, 84},   {46, 48, 3, 5, 999},  {49, 51, 1, 2, 3},    {52, 52, 1, 1, 64},
      {53, 53, 1, 2, 16},   {54, 54, 2, 5, 120},  {55, 60, 3, 5, 999},  {61, 61, 3, 4, 999},
      {62, 63, 3, 5, 999},  {64, 64, 1, 1, 64},   {65, 65, 1, 1, 1},    {66, 66, 1, 2, 1},
      {67, 67, 1, 2, 2},    {68, 70, 1, 2, 3},    {71, 72, 1, 2, 4},    {73, 73, 1, 2, 6},
      {74, 81, 1, 2, 10},   {82, 85, 1, 2, 12},   {86, 89, 1, 2, 16},   {90, 90, 1, 2, 42},
      {91, 91, 1, 4, 1},    {92, 92, 1, 4, 2},    {93, 93, 1, 4, 5},    {94, 94, 1, 4, 7},
      {95, 95, 1, 4, 42},   {96, 96, 1, 1, 64},   {97, 97, 1, 4, 17},   {98, 98, 1, 5, 25},
      {99, 100, 2, 2, 11},  {101, 101, 2, 5, 17}, {102, 103, 2, 5, 28}, {104, 104, 3, 5, 100},
      {105, 127, 3, 5, 999}, {128, 128, 1, 1, 64},
  };
  // Counts the bits compared. A range left out of the table would pass every comparison, and it is
  // the final check against 128 that shows it.
  int vistos = 0;
  for (const Linha &l : tabela) {
    // vistos advances in the loop header, so bit 1 is counted as well although the body leaves
    // early for it.
    for (int bit = l.de; bit <= l.ate; ++bit, ++vistos) {
      uint8_t indice = 0;
      ASSERT_EQ(ProcuraDescritorCampo(bit, &indice), 1) << bit;
      // Descriptors are indexed from 0 and bits from 1: bit 35 is entry 34. The tests that call
      // MontaCampoIso directly depend on this shift.
      EXPECT_EQ(indice, bit - 1);
      const IsoFormato &f = LayoutIsoRedecard()->campos[bit - 1];
      EXPECT_EQ(f.classe, l.tipoDado) << bit;
      // Just the LL and LLL kinds carry a length on the wire. Kinds 1 and 4 to 7 are fixed and
      // must report no prefix digits.
      EXPECT_EQ(f.digitosPrefixo, l.tipoTamanho == 2 ? 2 : l.tipoTamanho == 3 ? 3 : 0) << bit;
      // A binary maximum is in bits and each byte takes two hexadecimal characters: 64 / 8 * 2 =
      // 16. For bit 65 the integer division gives 1 / 8 * 2 = 0, so not even one character fits
      // it, which the field writer test relies on.
      EXPECT_EQ(IsoMaximoCaracteres(&f),
                static_cast<uint32_t>(l.tipoDado == 1 ? l.maximo / 8 * 2 : l.maximo))
          << bit;
      // The separate codec of the test tools agrees on the wire (it reads bit 1 as a bitmap).
      if (bit == 1) continue;
      // The test codec's table is indexed by the bit number itself, not by bit - 1 as in the
      // module's table.
      const isoteste::Campo &c = isoteste::FormatoRedecard().campos[bit];
      EXPECT_EQ(c.digitos, f.digitosPrefixo) << bit;
      EXPECT_EQ(static_cast<uint32_t>(c.largura), IsoMaximoCaracteres(&f)) << bit;
    }
  }
  EXPECT_EQ(vistos, 128);
  // The bits just outside 1 to 128. The output pointer may be null here since nothing is found to
  // store.
  EXPECT_EQ(ProcuraDescritorCampo(0, nullptr), 0);
  EXPECT_EQ(ProcuraDescritorCampo(129, nullptr), 0);
}

// ---- MontaCampoIso ----------------------------------------------------------------------------

TEST_F(MontaRedecard, FieldWriterShapesEachValueByItsDescriptor) {
  const std::string bytes8("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
  const std::string vinteCinco(25, 'Z');
  struct Caso {
    int bit;
    std::string valor;
    int status;
    std::string escrito;
  };
  // Numeric fixed fields are filled with zeros on the left ("12" in 6 gives "000012"), text ones
  // with blanks on the right, and variable ones get their length in front ("123456" gives
  // "06123456", 25 characters give "025..."). Too long a value and a character outside the class
  // are different errors. Bit 52 takes 8 raw bytes and writes 16 characters, so a ninth byte is
  // already too much.
  const Caso casos[] = {
      {3, "12", 0, "000012"},
      {3, "123456", 0, "123456"},
      {3, "1234567", ISO_TAMANHO_ERRADO, ""},
      {3, "12A", ISO_DADOS_INCONSISTENTES, ""},
      {3, "-1", 0, "0000-1"},
      {41, "AB", 0, "AB      "},
      {48, vinteCinco, 0, "025" + vinteCinco},
      {32, "123456", 0, "06123456"},
      {32, "123456789012", ISO_TAMANHO_ERRADO, ""},
      {2, "4111 AB", 0, "074111 AB"},
      {2, "4111*", ISO_DADOS_INCONSISTENTES, ""},
      {52, bytes8, 0, "0123456789ABCDEF"},
      {52, bytes8 + "X", ISO_TAMANHO_ERRADO, ""},
      {65, "1", ISO_TAMANHO_ERRADO, ""},
      {90, std::string(42, '9'), 0, std::string(42, '9')},
  };
  for (const Caso &c : casos) {
    // Starts again for each case, which puts the cursor back at 0; the text compared below is then
    // this field alone.
    IsoIniciaMontagem(&ctx_.montagem, LayoutIsoRedecard(), saida_, sizeof saida_);
    ctx_.montagem.contexto = &ctx_;
    EXPECT_EQ(MontaCampoIso(&ctx_.montagem, c.valor.data(), static_cast<uint32_t>(c.valor.size()),
                            static_cast<uint8_t>(c.bit - 1)),
              c.status)
        << c.bit << " " << c.valor;
    // A failure leaves the cursor where the field would have begun.
    EXPECT_EQ(std::string(saida_, ctx_.montagem.tamanho), c.escrito) << c.bit << " " << c.valor;
  }
}

// ---- The track rule ---------------------------------------------------------------------------

TEST_F(MontaRedecard, TrackRuleChecksDropsSentinelsAndHidesTheWholeTrack) {
  // One run of the rule: the issuer's setting, the log code and the tracks go in; the status, the
  // written field and the two places that keep the card come out.
  struct Caso {
    const char *nome;
    char validaVencimento;  // I[34]
    // Matters for the expiry check: with 130 and 131 a track of month 2602 is accepted, with 48 it
    // is refused with 16.
    uint8_t codigoLog;
    std::string valor;
    // When not empty, this is what goes into the field, while the logged and kept card still come
    // from the clear track in valor.
    const char *cifrada;  // "TR2CRP:"
    int status;
    std::string campo;  // the field after its length prefix
    const char *cartaoLog;
    const char *cartao;
  };
  // The four digits after '=' are year and month: 4913 and 4900 fail on the month, "49" on being
  // short, all with 35. 2602 is expired and 2603 is not, so the current month still counts as
  // valid. In the enciphered tracks a 'D' at offset 16 or 20 becomes '=', one at offset 5 or 21
  // stays, and the closing 'F' is dropped. The last case has 39 characters: under the 44 of the
  // input limit, over the 37 of bit 35.
  const Caso casos[] = {
      {"plain", '0', 48, "4111111111111111=4912101", "", 0, "4111111111111111=4912101",
       "411111******1111", "4111111111111111"},
      {"sentinels dropped", '1', 48, ";4111111111111111=4912101?77", "", 0,
       "4111111111111111=4912101", "411111******1111", "4111111111111111"},
      {"ends at 0x04", '1', 48, "5500000000000004=4912\x04" "99", "", 0,
       "5500000000000004=4912", "550000******0004", "5500000000000004"},
      {"no '=' with the check", '1', 48, "4111111111111111", "", 37, "", "", ""},
      {"no '=' without the check", '0', 48, "4111111111111111", "", 0, "4111111111111111",
       "411111******1111", "4111111111111111"},
      {"month 13", '1', 48, "4111111111111111=4913101", "", 35, "", "", ""},
      {"month 00", '1', 48, "4111111111111111=4900101", "", 35, "", "", ""},
      {"short after '='", '1', 48, "4111111111111111=49", "", 35, "", "", ""},
      {"expired", '1', 48, "4111111111111111=2602101", "", 16, "", "", ""},
      {"this month still valid", '1', 48, "4111111111111111=2603101", "", 0,
       "4111111111111111=2603101", "411111******1111", "4111111111111111"},
      {"expired, issuer does not check", '0', 48, "4111111111111111=2602101", "", 0,
       "4111111111111111=2602101", "411111******1111", "4111111111111111"},
      {"expired advice", '1', 130, "4111111111111111=2602101", "", 0,
       "4111111111111111=2602101", "411111******1111", "4111111111111111"},
      {"expired offline resend", '1', 131, "4111111111111111=2602101", "", 0,
       "4111111111111111=2602101", "411111******1111", "4111111111111111"},
      {"enciphered track 2", '0', 48, "4111111111111111=4912101", "12345D7890123456D4912ABCF",
       0, "12345D7890123456=4912ABC", "411111******1111", "4111111111111111"},
      {"enciphered, 'D' at 20", '0', 48, "4111111111111111=4912101",
       "01234567890123456789D01", 0, "01234567890123456789=01", "411111******1111",
       "4111111111111111"},
      {"enciphered, 'D' at 21 stays", '0', 48, "4111111111111111=4912101",
       "012345678901234567890D1F", 0, "012345678901234567890D1", "411111******1111",
       "4111111111111111"},
      {"track over 44", '0', 48, std::string(45, '1'), "", ISO_TAMANHO_ERRADO, "", "", ""},
      {"card over 19", '0', 48, "41111111111111111111=4912", "", ISO_TAMANHO_ERRADO, "", "",
       ""},
      {"over the maximum", '0', 48, "4111111111111111=4912101234567890123456", "",
       ISO_TAMANHO_ERRADO, "", "", ""},
  };
  CopiaAudit audit;
  for (const Caso &c : casos) {
    issuer_.texto[ISSUER_VALIDA_VENCIMENTO] = c.validaVencimento;
    CodigoLog(c.codigoLog);
    // Written in every case, the empty string included, so that an enciphered track of an earlier
    // case does not replace the clear one of a later case.
    snprintf(modulo_->dados.trilha2Cifrada, sizeof modulo_->dados.trilha2Cifrada, "%s",
             c.cifrada);
    // The logged card, the context's card and the mask list outlive a case. Without clearing them,
    // a case whose rule stored nothing could pass on the values of the one before.
    memset(modulo_->areas.regLog.bytes + RLR_CARTAO, 0, RLR_CARTAO_TAM);
    memset(ctx_.cartao, 0, sizeof ctx_.cartao);
    LimpaMascarasAudit();
    IsoIniciaMontagem(&ctx_.montagem, LayoutIsoRedecard(), saida_, sizeof saida_);
    ctx_.montagem.contexto = &ctx_;
    ctx_.montagem.contextoMascara = &ctx_;
    ctx_.quantidadeMascaras = 0;
    // MontaCampoIso is called here without monta_msg_host, so the test connects the pieces itself:
    // the track class hook is the rule under test, and the mask callback carries the spans it
    // hides to the audit list.
    ctx_.montagem.ganchoClasse[ISO_CLASSE_Z] = GuardaCartaoTrilhaRedecard;
    // The callback has no captures, as a plain function pointer requires. It ignores its context
    // and hands the message start and the field position on unchanged.
    ctx_.montagem.mascara = [](void *, const char *inicio, const char *campo, uint16_t n) {
      AdicionaMascaraAudit(inicio, campo, n);
    };
    // A few characters in front, as a field before the track would leave.
    memcpy(saida_, "0200", 4);
    // With the cursor at 4 the length prefix lands at 4 and the track at 6, so a span computed
    // from the start of the field instead of the start of the message would show in the audit
    // copy.
    ctx_.montagem.tamanho = 4;
    // Index 34 is bit 35.
    const int st = MontaCampoIso(&ctx_.montagem, c.valor.data(),
                                 static_cast<uint32_t>(c.valor.size()), 34);
    EXPECT_EQ(st, c.status) << c.nome;
    const std::string escrito(saida_ + 4, ctx_.montagem.tamanho - 4);
    if (c.status != 0) {
      EXPECT_EQ(escrito, "") << c.nome;
      // A refused track wrote nothing, so there is no card and no audit copy to compare.
      continue;
    }
    char prefixo[8];
    // "4111111111111111=4912101" has 24 characters and gives "24". The remainder keeps the number
    // within the two digits of an LL prefix.
    snprintf(prefixo, sizeof prefixo, "%02zu", strlen(c.campo.c_str()) % 100);
    EXPECT_EQ(escrito, prefixo + c.campo) << c.nome;
    EXPECT_STREQ(CampoRegLog(&modulo_->areas.regLog, RLR_CARTAO), c.cartaoLog) << c.nome;
    EXPECT_STREQ(ctx_.cartao, c.cartao) << c.nome;
    // The audit copy keeps the MTI and the length prefix; every character of the track is
    // hidden.
    const std::string copia = audit.De(saida_, static_cast<uint16_t>(ctx_.montagem.tamanho));
    // The copy has the length of the message: 4 characters of MTI, 2 of prefix, then one asterisk
    // per track character, the '=' included.
    EXPECT_EQ(copia, std::string("0200") + prefixo + std::string(c.campo.size(), '*')) << c.nome;
  }
}

// ---- Every row ------------------------------------------------------------------------------

// Reads a built message (without its header) with the module's reader and with the test codec.
void ConfereLeitura(const std::string &mensagem, const IsoLinha &linha, const std::string &nome) {
  // The bits the row promises. Bit 1 is left out because it announces the second half of the
  // bitmap and carries no data field of its own.
  std::set<int> bits;
  for (const IsoPar &p : linha.pares) {
    // Bit 0 closes the list of pairs; what follows it in the array is not part of the row.
    if (p.bit == 0) break;
    if (p.bit != 1) bits.insert(p.bit);
  }
  IsoLeitura leitura;
  // A failed ASSERT leaves just this helper; the calling test goes on with its next row.
  ASSERT_EQ(AnalisaMensagemIsoHost(mensagem.data(), static_cast<uint32_t>(mensagem.size()),
                                   &leitura),
            1)
      << nome;
  EXPECT_EQ(std::string(leitura.mti, 4), linha.mti) << nome;
  // The callers have already cut the three NII bytes, so the reader must find the MTI at the very
  // start.
  EXPECT_EQ(leitura.tamanhoCabecalho, 0) << nome;
  isoteste::Mensagem lida;
  std::string erro;
  ASSERT_TRUE(isoteste::Decodifica(isoteste::FormatoRedecard(), mensagem, &lida, &erro))
      << nome << ": " << erro;
  EXPECT_EQ(lida.mti, linha.mti) << nome;
  std::set<int> lidos;
  // Walks all the bits and not just those of the row, so a field the row does not name is found as
  // well.
  for (int bit = 2; bit <= ISO_BITS; ++bit) {
    if (leitura.campos[bit].dados == nullptr) continue;
    lidos.insert(bit);
    EXPECT_EQ(std::string(leitura.campos[bit].dados, leitura.campos[bit].tamanho), lida.campos[bit])
        << nome << " bit " << bit;
  }
  // The set shows missing and extra fields in the module's reader; the count below does the same
  // for the test codec, whose contents were compared just for the bits both found.
  EXPECT_EQ(lidos, bits) << nome;
  EXPECT_EQ(lida.campos.size(), bits.size()) << nome;
}

// The same build on either layout's tables.
class MontaRedecardLayouts : public MontaRedecard,
                             public ::testing::WithParamInterface<const LayoutRedecard *> {
 protected:
  // The base set-up comes first because UsaLayout changes the state it prepares.
  void SetUp() override {
    MontaRedecard::SetUp();
    UsaLayout(GetParam());
  }
};

// The label becomes the suffix of the test name, so it must be unique per layout and made of
// letters, digits and underscores, as googletest demands.
INSTANTIATE_TEST_SUITE_P(Layouts, MontaRedecardLayouts,
                         ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const auto &info) { return std::string(info.param->etiqueta); });

// Goes through the layout's own table, so a new row is tested without being listed here. A row is
// built by its log code if it has one, otherwise by its MTI, and its own pairs are then the
// expectation for the message.
TEST_P(MontaRedecardLayouts, EveryRequestRowBuildsAndReadsBackFieldByField) {
  const uint8_t cabecalhoCaller[3] = {0x00, 0x12, 0x34};
  const TabelasMsgRedecard *tabelas = TabelasMsg(GetParam());
  EXPECT_EQ(tabelas->quantidadeTemplates,
            GetParam() == &LAYOUT_L0601 ? QUANTIDADE_TEMPLATES : QUANTIDADE_TEMPLATES_L0503);
  for (size_t i = 0; i < tabelas->quantidadeTemplates; ++i) {
    const IsoLinha &linha = *TemplateMsgHost(tabelas, i);
    const std::string nome = "row " + std::to_string(i + 1) + " " + linha.mti;
    // Set again for each row: a build consumes request strings, and the cursor check at the end
    // counts from the first one.
    Requisicao(0x0206, {"PRIMEIRO", "SEGUNDO"});
    CodigoLog(linha.codigo);
    ctx_.codigoTrnOrigem = 0;
    int st;
    // Code 0 finds no row, so rows without a code can be reached by MTI alone. That path also
    // takes the caller's header, which the code path receives as null.
    if (linha.codigo != 0) {
      st = monta_msg_host(&ctx_, BUSCA_POR_CODIGO, &linha.codigo, saida_, sizeof saida_, nullptr);
    } else {
      // The 0610 goes out without a header, so none is offered.
      const bool sonda = memcmp(linha.mti, "0610", 4) == 0;
      st = PorMti(linha.mti, sonda ? nullptr : cabecalhoCaller);
    }
    ASSERT_EQ(st, 0) << nome;
    const bool temBit1 = linha.pares[0].bit == 1;
    const std::string msg = SemCabecalho();
    // 32 bitmap characters behind the MTI with bit 1, 16 without (L0601's code 76 only).
    EXPECT_EQ(temBit1, linha.codigo != 76) << nome;
    EXPECT_EQ(msg.substr(0, 4), linha.mti) << nome;
    // The first bitmap character covers bits 1 to 4, and bit 1 is its highest value, 8. A message
    // with a second bitmap therefore starts it with 8 to F.
    const unsigned primeiro = std::stoul(msg.substr(4, 1), nullptr, 16);
    EXPECT_EQ((primeiro & 8) != 0, temBit1) << nome;
    IsoLeitura leitura;
    ASSERT_EQ(AnalisaMensagemIsoHost(msg.data(), static_cast<uint32_t>(msg.size()), &leitura), 1);
    // Bytes, not characters: 16 bytes are the 32 hexadecimal characters of a double bitmap.
    EXPECT_EQ(leitura.bytesBitmap, temBit1 ? 16 : 8) << nome;
    EXPECT_EQ(ctx_.processamentoPadrao, std::string(ProcessamentoPadraoTemplate(tabelas, i))) << nome;
    ConfereLeitura(msg, linha, nome);
    // The header: the caller's for 0420 and 9300, none for 0610, else an NII.
    if (memcmp(linha.mti, "0610", 4) == 0) {
      EXPECT_EQ(ctx_.tamanhoCabecalho, 0u) << nome;
    } else {
      ASSERT_EQ(ctx_.tamanhoCabecalho, 3u) << nome;
      // Rows with a code were built with no caller header, so their three bytes come from the NII
      // look-up and are compared in the NII tests.
      if (linha.codigo == 0) {
        EXPECT_EQ(memcmp(saida_, cabecalhoCaller, 3), 0) << nome;
      }
    }
    // The flagged field took the first request string.
    const bool flagged = [&] {
      for (const IsoPar &p : linha.pares)
        if (p.tomaTexto) return true;
      return false;
    }();
    // "PRIMEIRO" has 8 characters plus its terminator, so one string taken leaves the cursor at 9,
    // on "SEGUNDO". A second one taken would move it further.
    EXPECT_EQ(ctx_.montagem.cursorTextos, flagged ? 9u : 0u) << nome;
  }
}

// The key is one code byte or the four characters of an MTI, according to porMti. 0x30 is code 48
// in row 5, 0x69 is 105 in row 2 and 0x6D is 109 in row 35; 0x48 is 72, which has no request row.
TEST_F(MontaRedecard, LookupsByCodeAndByMti) {
  struct Caso {
    int porMti;
    std::string chave;
    int achou;
    size_t linha;  // from 1
  };
  const Caso casos[] = {
      {0, std::string(1, '\0'), 0, 0}, {1, "0800", 1, 1},  {1, "0400", 1, 12},
      {1, "0420", 1, 15},              {1, "9300", 1, 16}, {1, "0610", 1, 17},
      {0, "\x30", 1, 5},               {0, std::string(1, '\x69'), 1, 2},
      {0, std::string(1, '\x48'), 0, 0}, {1, "0999", 0, 0}, {0, std::string(1, '\x6D'), 1, 35},
  };
  for (const Caso &c : casos) {
    // No expected row is number 100, so a look-up that reports success without storing the index
    // is noticed.
    size_t indice = 99;
    EXPECT_EQ(ProcuraTemplate(c.porMti, c.chave.data(), &indice), c.achou) << c.chave;
    if (c.achou) {
      EXPECT_EQ(indice + 1, c.linha) << c.chave;
    }
  }
}

// The ways a build can stop, in the order it meets them: no row, no builder for a field, no NII,
// and a builder that fails. Each has its own result, which must reach the caller unchanged.
TEST_F(MontaRedecard, NoRowNoBuilderNoNii) {
  // Collects the traces from here on, so it must exist before the builds whose records are counted
  // below.
  Canais canais;
  // Code 0 finds no row: the 0420 needs a reversal record and is built by its MTI.
  EXPECT_EQ(PorCodigo(0), ISO_TRN_INDEFINIDA);
  // Code 72 has a confirmation row but no request row, and the two tables are searched apart.
  EXPECT_EQ(PorCodigo(72), ISO_TRN_INDEFINIDA);
  // A field without builder.
  TrocaConstrutor(MontaBit61, nullptr);
  EXPECT_EQ(PorCodigo(48), ISO_CAMPO_INDEFINIDO);
  EXPECT_STREQ(ctx_.montagem.textoErro, "CAMPO INDEFINIDO");
  EXPECT_EQ(ctx_.montagem.bitErro, 61);
  // The builder is put back before going on, otherwise the next builds would stop at bit 61 again.
  TrocaConstrutor(MontaBit61, ConstrutorTeste);
  // Without an NII nothing is written and the result is the writer's own.
  memset(saida_, '#', sizeof saida_);
  // A 0420 has no NII of its own and uses the caller's header. None is given here, so the build
  // ends before the first byte, and the '#' shows the buffer untouched.
  EXPECT_EQ(PorMti("0420"), MONTA_SEM_NII);
  EXPECT_EQ(saida_[0], '#');
  EXPECT_EQ(ctx_.tamanho, 0);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Erro ObtemNii 0420"), 1);
  char texto[17], codigo[3];
  TraduzErroMontaMsg(MONTA_SEM_NII, texto, codigo);
  EXPECT_STREQ(texto, "ERRO");
  EXPECT_STREQ(codigo, "FF");
  // A builder's failure: its code, the bit in the audit trace.
  TrocaConstrutor(MontaBit14, [](IsoMontagem *, uint8_t) { return 16; });
  EXPECT_EQ(PorCodigo(48), 16);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Erro montamsg bit: 14"), 1);
}

// ---- NII ------------------------------------------------------------------------------------

TEST_F(MontaRedecard, NiiByMessageAndTransaction) {
  struct Caso {
    const char *mti;
    uint8_t codigoLog;
    uint8_t codigoTemplate;
    uint8_t codigoOrigem;
    const char *nii;  // null: none
  };
  // An 0200 or 0202 goes by the log record's code: 71 gives 000140 even with template 48. An 0220
  // built from template 130 or 131 goes by the source transaction instead: 130 with source 71
  // gives 000140, while log code 71 with source 48 gives 000080. Source codes 72 and 76 do not
  // count as 71 does.
  const Caso casos[] = {
      {"0800", 1, 12, 0, "000128"},   {"0800", 12, 12, 0, "000086"},
      {"0800", 103, 103, 0, "000110"}, {"0800", 105, 105, 0, "000050"},
      {"0800", 106, 106, 0, "000116"}, {"0800", 48, 12, 0, nullptr},
      {"9060", 99, 99, 0, "000104"},  {"9062", 0, 0, 0, "000104"},
      {"9600", 107, 107, 0, "000092"}, {"0610", 0, 0, 0, nullptr},
      {"0420", 48, 0, 0, nullptr},     {"9300", 48, 0, 0, nullptr},
      {"0200", 48, 48, 0, "000080"},  {"0200", 71, 48, 0, "000140"},
      {"0200", 72, 48, 0, "000140"},  {"0100", 76, 76, 0, "000140"},
      {"0202", 71, 0, 0, "000140"},   {"0202", 48, 0, 0, "000080"},
      {"0220", 130, 130, 71, "000140"}, {"0220", 130, 130, 72, "000080"},
      {"0220", 71, 130, 48, "000080"},  {"0220", 131, 131, 71, "000140"},
      {"0220", 131, 131, 76, "000080"},
  };
  for (const Caso &c : casos) {
    CodigoLog(c.codigoLog);
    ctx_.codigoTrnOrigem = c.codigoOrigem;
    // Filled beforehand, so that a success that writes nothing, or fewer than six characters, does
    // not match.
    char nii[7] = "??????";
    const int achou = ObtemNii(&ctx_, nii, c.mti, c.codigoTemplate);
    EXPECT_EQ(achou, c.nii != nullptr) << c.mti << " " << int(c.codigoLog);
    if (c.nii != nullptr) {
      EXPECT_STREQ(nii, c.nii) << c.mti << " " << int(c.codigoLog);
    }
  }
  // Without an acquirer table only the 0800 has one.
  empresa_.tabelas.acquirers = {};
  char nii[7];
  CodigoLog(48);
  EXPECT_EQ(ObtemNii(&ctx_, nii, "0800", 12), 1);
  EXPECT_STREQ(nii, "000050");
  EXPECT_EQ(ObtemNii(&ctx_, nii, "0200", 48), 0);
  // No current company behaves as a company with an empty acquirer table.
  modulo_->empresaAtual = nullptr;
  EXPECT_EQ(ObtemNii(&ctx_, nii, "0800", 12), 1);
  EXPECT_STREQ(nii, "000050");
  // A non-hexadecimal NII is no NII.
  modulo_->empresaAtual = &empresa_;
  // Points the company at the single acquirer record again, since the list was emptied above. The
  // NII text is six characters at offset 80 of that record, without terminator.
  empresa_.tabelas.acquirers = {acquirer_.data(), 1, TAM_REG_ACQUIRER};
  memcpy(acquirer_.data() + 80, "00G080", 6);
  EXPECT_EQ(PorCodigo(48), MONTA_SEM_NII);
  // Upper and lower case digits are both accepted, and two characters make one header byte.
  memcpy(acquirer_.data() + 80, "1A2b80", 6);
  ASSERT_EQ(PorCodigo(48), 0);
  EXPECT_EQ(std::string(saida_, 3), std::string("\x1A\x2B\x80", 3));
}

// ---- "OPR:" ---------------------------------------------------------------------------------

TEST_F(MontaRedecard, OperatorTextOnlyForABuildByCodeOfARecentRequest) {
  struct Caso {
    uint16_t versao;
    uint8_t codigo;
    const char *processamento;  // the log record's, as bit 3 left it
    int porMti;
    const char *esperado;       // null: none
  };
  // The first two rows and 0x0205 mark the version limit: the text is taken from 0x0206 on. The
  // other rows without a result have a recent enough version and are ruled out by the transaction
  // or, for the 0800, by being built by MTI.
  const Caso casos[] = {
      {0x0206, 48, "003000", 0, "JOAO"}, {0x0300, 48, "003000", 0, "JOAO"},
      {0x0205, 48, "003000", 0, nullptr}, {0x0206, 39, "383000", 0, nullptr},
      {0x0206, 170, "399000", 0, nullptr}, {0x0206, 22, "393000", 0, nullptr},
      {0x0206, 26, "003000", 0, nullptr}, {0x0206, 27, "003000", 0, nullptr},
      {0x0206, 35, "200020", 0, nullptr}, {0x0206, 54, "200030", 0, nullptr},
      {0x0206, 55, "200030", 0, nullptr}, {0x0206, 58, "200030", 0, nullptr},
      {0x0206, 175, "019000", 0, nullptr}, {0x0206, 12, "000000", 1, nullptr},
      {0x0206, 160, "009000", 0, "JOAO"},
  };
  for (const Caso &c : casos) {
    // Bit 124 takes the first string, so the look-up begins at the second.
    Requisicao(c.versao, {"BIT124", "OPR:JOAO"});
    ProcessamentoLog(c.processamento);
    CodigoLog(c.codigo);
    int st;
    if (c.porMti) {
      st = PorMti("0800");
    } else {
      st = monta_msg_host(&ctx_, BUSCA_POR_CODIGO, &c.codigo, saida_, sizeof saida_, nullptr);
    }
    ASSERT_EQ(st, 0) << int(c.codigo);
    if (c.esperado == nullptr) {
      EXPECT_EQ(ctx_.textoOperador, nullptr) << int(c.codigo) << " " << c.versao;
    } else {
      ASSERT_NE(ctx_.textoOperador, nullptr) << int(c.codigo);
      // The pointer stands behind the "OPR:" mark, so the text is the bare name.
      EXPECT_STREQ(ctx_.textoOperador, c.esperado);
    }
  }
  // The look-up starts where the walk left the request strings: an "OPR:" taken as bit 124's
  // string is not the operator's.
  Requisicao(0x0206, {"OPR:MARIA", "X"});
  ProcessamentoLog("003000");
  ASSERT_EQ(PorCodigo(48), 0);
  EXPECT_EQ(ctx_.textoOperador, nullptr);
  // A request whose body ends at the flagged field's string.
  Requisicao(0x0206, {"BIT124"});
  ASSERT_EQ(PorCodigo(48), 0);
  EXPECT_EQ(ctx_.textoOperador, nullptr);
  // A flagged field without its string.
  Requisicao(0x0206, {});
  EXPECT_EQ(PorCodigo(48), ISO_DADOS_INCONSISTENTES);
}

// ---- Confirmations --------------------------------------------------------------------------

TEST_F(MontaRedecard, ConfirmationsByCode) {
  struct Caso {
    uint8_t codigo;
    const char *mti;
    const char *nii;
  };
  // The MTI depends on the log code, and the NII on both: 71 and 48 share the MTI "0202" but go to
  // 000140 and 000080.
  const Caso casos[] = {
      {99, "9062", "000104"}, {25, "0222", "000080"}, {109, "9092", "000080"},
      {72, "0402", "000140"}, {71, "0202", "000140"}, {48, "0202", "000080"},
      {76, "0202", "000140"},
  };
  // Just an address to recognise again; nothing is read from it or written to it by the test.
  char *marcador = saida_ + 100;
  for (const Caso &c : casos) {
    // An operator text is on offer and the version is recent enough, so the null checked below
    // comes from the message being a confirmation.
    Requisicao(0x0300, {"BIT124", "OPR:JOAO"});
    CodigoLog(c.codigo);
    // Set after the request is prepared and before the build, as a request built earlier would
    // have left it.
    ctx_.montagem.marcadores[MARCA_BIT11] = marcador;
    ASSERT_EQ(monta_msg_confirmacao(&ctx_, c.codigo, saida_, sizeof saida_), 0) << int(c.codigo);
    const std::string msg = SemCabecalho();
    EXPECT_EQ(msg.substr(0, 4), c.mti) << int(c.codigo);
    EXPECT_EQ(std::string(saida_, 3), NiiBytes(c.nii)) << int(c.codigo);
    size_t indice = 9;
    ASSERT_EQ(ProcuraConfirmacao(c.mti, &indice), 1);
    ConfereLeitura(msg, *TemplateConfirmacao(indice), c.mti);
    // The request's stamp positions stay; no operator text, no request string taken.
    EXPECT_EQ(ctx_.montagem.marcadores[MARCA_BIT11], marcador) << int(c.codigo);
    EXPECT_EQ(ctx_.textoOperador, nullptr);
    EXPECT_EQ(ctx_.montagem.cursorTextos, 0u);
  }
  EXPECT_EQ(ProcuraConfirmacao("0210", nullptr), 0);
  // A confirmation needs the acquirer's NII like an 0200 does, and fails the same way without the
  // table.
  empresa_.tabelas.acquirers = {};
  EXPECT_EQ(monta_msg_confirmacao(&ctx_, 48, saida_, sizeof saida_), MONTA_SEM_NII);
}

// ---- The audit spans --------------------------------------------------------------------------

TEST_F(MontaRedecard, AuditHidesTheSpansAndOnOverflowKeepsHeaderAndMtiOnly) {
  CopiaAudit audit;
  // The track of a 0200: its span moves with the header in front.
  issuer_.texto[ISSUER_VALIDA_VENCIMENTO] = '1';
  ASSERT_EQ(PorCodigo(48), 0);
  std::string copia = audit.De(saida_, ctx_.tamanho);
  ASSERT_EQ(copia.size(), ctx_.tamanho);
  EXPECT_EQ(copia.find("4111111111111111"), std::string::npos);
  // The prefix "24" stays readable and the 24 track characters, 16 of card, '=' and 7 more, are
  // hidden. A span not moved by the 3 header bytes would hide the wrong characters.
  EXPECT_NE(copia.find("24" + std::string(24, '*')), std::string::npos);
  // Three header bytes and four of MTI are never hidden.
  EXPECT_EQ(copia.substr(0, 7), std::string(saida_, 7));

  // A builder that hides seventeen spans: the list cannot hold them, so the record keeps
  // header and MTI only.
  TrocaConstrutor(MontaBit61, [](IsoMontagem *m, uint8_t indice) {
    // Taken before the field is written, because MontaCampoIso moves the cursor. The text starts 3
    // characters later, behind the LLL prefix.
    char *inicio = IsoPosicaoEscrita(m);
    const int st = MontaCampoIso(m, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26, indice);
    for (int i = 0; i < 17; ++i) IsoMascaraCampo(m, inicio + 3 + i, 1);
    return st;
  });
  ASSERT_EQ(PorCodigo(48), 0);
  EXPECT_EQ(ctx_.mascarasCheias, 1);
  copia = audit.De(saida_, ctx_.tamanho);
  // The length is kept and everything behind byte 7 becomes asterisks: with an incomplete list the
  // data is hidden in full and not in part.
  EXPECT_EQ(copia, std::string(saida_, 7) + std::string(ctx_.tamanho - 7u, '*'));

  // Sixteen fit.
  TrocaConstrutor(MontaBit61, [](IsoMontagem *m, uint8_t indice) {
    char *inicio = IsoPosicaoEscrita(m);
    const int st = MontaCampoIso(m, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26, indice);
    // Fifteen spans here plus the one of the track fill the sixteen places.
    for (int i = 0; i < 15; ++i) IsoMascaraCampo(m, inicio + 3 + i, 1);
    return st;
  });
  ASSERT_EQ(PorCodigo(48), 0);
  // The flag belongs to one build; the overflow of the build before must not carry over.
  EXPECT_EQ(ctx_.mascarasCheias, 0);
  copia = audit.De(saida_, ctx_.tamanho);
  // The 15 spans of one character hide A to O, and the 11 letters from P on remain, 26 in all as
  // the prefix says.
  EXPECT_NE(copia.find("026***************PQRSTUVWXYZ"), std::string::npos);
}

// The builder is replaced by the engine's own drop function, which has a builder's signature. The
// bitmap has to follow the fields really written and not the row, or the host would look for data
// that is not there.
TEST_F(MontaRedecard, ABuilderThatDropsItsFieldLeavesNeitherDataNorBit) {
  TrocaConstrutor(MontaBit55Chip, IsoDescartaCampo);
  ASSERT_EQ(PorCodigo(48), 0);
  IsoLeitura leitura;
  const std::string msg = SemCabecalho();
  ASSERT_EQ(AnalisaMensagemIsoHost(msg.data(), static_cast<uint32_t>(msg.size()), &leitura), 1);
  EXPECT_EQ(leitura.campos[55].dados, nullptr);
  EXPECT_EQ(IsoBitLigado(leitura.bitmap, 55), 0);
  // Bit 52 comes before the dropped field and must survive, so the drop goes back no further than
  // its own start.
  EXPECT_NE(leitura.campos[52].dados, nullptr);
  // GravaBitmapHex writes what the engine wrote.
  std::string copia = msg;
  // Overwrites the bitmap of a copy that starts at the MTI; an equal text afterwards means both
  // ways of writing it agree.
  GravaBitmapHex(&ctx_.montagem, copia.data());
  EXPECT_EQ(copia, msg);
}

// ---- Bit 90 ---------------------------------------------------------------------------------

TEST_F(MontaRedecard, SourceTransactionOfBit90) {
  struct Caso {
    uint8_t codigo;
    const char *modo;
    const char *nsu, *data, *hora, *origem, *atual;
    int status;
    const char *texto;
  };
  // The 42 digits are MTI 4, number 6, date 4, time 6 and two institution fields of 11. The first
  // four are filled on the left ("5" gives 000005), the last two on the right ("1" gives
  // 10000000000). In the first row origem and atual are equal and the last 11 stay zero; in the
  // second they differ and 654321 is written. A letter in the number refuses the whole field.
  const Caso casos[] = {
      {48, "021", "123456", "0310", "120000", "123456", "123456", 0,
       "020012345603101200001234560000000000000000"},
      {131, "021", "123456", "0310", "120000", "123456", "654321", 0,
       "022012345603101200001234560000065432100000"},
      {48, "999", "1", "310", "5", "1", nullptr, 0,
       "020900000103100000051000000000000000000000"},
      {48, "910", "123456", "0310", "120000", "", "9", 0,
       "020912345603101200000000000000090000000000"},
      {48, nullptr, "12345A", "0310", "120000", "1", "1", ISO_DADOS_INCONSISTENTES, ""},
  };
  for (const Caso &c : casos) {
    // A fresh start per case. Bit 90 is fixed, without prefix, so the buffer up to the cursor is
    // the composed text itself, and it is empty after a failure.
    IsoIniciaMontagem(&ctx_.montagem, LayoutIsoRedecard(), saida_, sizeof saida_);
    ctx_.montagem.contexto = &ctx_;
    EXPECT_EQ(MontaDadosTrnOrigem(&ctx_.montagem, c.codigo, c.modo, c.nsu, c.data, c.hora, 89,
                                  c.origem, c.atual),
              c.status)
        << c.texto;
    EXPECT_EQ(std::string(saida_, ctx_.montagem.tamanho), c.texto);
  }
}

// ---- What the layouts' tables differ in ---------------------------------------------------------

TEST_P(MontaRedecardLayouts, LookupsAndConfirmationMtiDifferByLayout) {
  const bool l0503 = GetParam() == &LAYOUT_L0503;
  const TabelasMsgRedecard *tabelas = TabelasMsg(GetParam());
  // Rows found by code or by MTI: processing code of the row found, "" for none, null when the
  // layout has no such row.
  struct Busca {
    int porMti;
    std::string chave;
    const char *l0601;
    const char *l0503;
  };
  // As decimal codes the keys are 64, 65, 100, 76, 193, 194 and 48. The rows of one layout must
  // not be found in the other; code 48 and the 0420 are in both.
  const Busca buscas[] = {
      {1, "9200", nullptr, "900800"},          {0, std::string(1, '\x40'), nullptr, "002800"},
      {0, std::string(1, '\x41'), nullptr, "280020"}, {0, std::string(1, '\x64'), nullptr, ""},
      {1, "9500", nullptr, ""},                {0, std::string(1, '\x4C'), "933910", nullptr},
      {0, std::string(1, '\xC1'), "933910", nullptr}, {0, std::string(1, '\xC2'), "933910", nullptr},
      {0, std::string(1, '\x30'), "003000", "003000"}, {1, "0420", "", ""},
  };
  for (const Busca &b : buscas) {
    const char *esperado = l0503 ? b.l0503 : b.l0601;
    size_t indice = 99;
    // Null decides whether a row must exist, and the empty text is a row with no processing code
    // of its own. Mixing the two would turn the 0420 into a missing row.
    ASSERT_EQ(ProcuraTemplate(tabelas, b.porMti, b.chave.data(), &indice), esperado != nullptr)
        << int(static_cast<uint8_t>(b.chave[0])) << " " << b.chave;
    if (esperado != nullptr) {
      EXPECT_STREQ(ProcessamentoPadraoTemplate(tabelas, indice), esperado) << b.chave;
    }
  }
  // The confirmation MTI by the log record's code and payment means (byte 209).
  struct Confirmacao {
    uint8_t codigo;
    char meio;
    const char *l0601;
    const char *l0503;
  };
  // In L0503, code 64 needs payment means '1' to get "9202"; with '3' or none it falls back to
  // "0202". Code 65 with '1' stays at "0202", so the means alone does not decide. Code 72 has
  // "0402" in L0601 alone.
  const Confirmacao confirmacoes[] = {
      {64, '1', "0202", "9202"}, {64, '3', "0202", "0202"}, {64, '\0', "0202", "0202"},
      {65, '1', "0202", "0202"}, {100, '\0', "0202", "9502"}, {72, '\0', "0402", "0202"},
      {25, '\0', "0222", "0222"}, {99, '\0', "9062", "9062"}, {109, '\0', "9092", "9092"},
      {48, '1', "0202", "0202"},
  };
  for (const Confirmacao &c : confirmacoes) {
    EXPECT_STREQ(MtiConfirmacao(tabelas, c.codigo, c.meio), l0503 ? c.l0503 : c.l0601)
        << int(c.codigo) << " " << c.meio;
  }
  // Every confirmation row builds and reads back; L0503 has no "0402" at all.
  for (size_t i = 0; i < tabelas->quantidadeConfirmacoes; ++i) {
    const IsoLinha &linha = *TemplateConfirmacao(tabelas, i);
    // Works back from the row to a log code that leads to it, since monta_msg_confirmacao chooses
    // the MTI by itself. A new confirmation MTI needs its code here, or 48 would build "0202" and
    // the comparison of the MTI would fail.
    const uint8_t codigo = strcmp(linha.mti, "9202") == 0   ? 64
                           : strcmp(linha.mti, "9502") == 0 ? 100
                           : strcmp(linha.mti, "0402") == 0 ? 72
                           : strcmp(linha.mti, "9062") == 0 ? 99
                           : strcmp(linha.mti, "0222") == 0 ? 25
                           : strcmp(linha.mti, "9092") == 0 ? 109
                                                            : 48;
    CodigoLog(codigo);
    // Needed by code 64 to reach "9202". It does not disturb the fallback, as code 48 with '1'
    // still gives "0202".
    modulo_->areas.regLog.bytes[RLR_MEIO_PAGAMENTO] = '1';
    ASSERT_EQ(monta_msg_confirmacao(&ctx_, codigo, saida_, sizeof saida_), 0) << linha.mti;
    const std::string msg = SemCabecalho();
    EXPECT_EQ(msg.substr(0, 4), linha.mti);
    ConfereLeitura(msg, linha, linha.mti);
  }
  EXPECT_EQ(ProcuraConfirmacao(tabelas, "0402", nullptr), l0503 ? 0 : 1);
  if (l0503) {
    // The "9502" carries its nine fields: 1, 7, 11, 15, 39, 42, 123, 124, 127.
    size_t indice = 0;
    ASSERT_EQ(ProcuraConfirmacao(tabelas, "9502", &indice), 1);
    std::vector<int> bits;
    // Bit 1 stays in this list, unlike in ConfereLeitura, because the row itself is compared here
    // and not a message. The order counts too.
    for (const IsoPar &p : TemplateConfirmacao(tabelas, indice)->pares)
      if (p.bit != 0) bits.push_back(p.bit);
    EXPECT_EQ(bits, (std::vector<int>{1, 7, 11, 15, 39, 42, 123, 124, 127}));
  }
}

// The codes that go to 000140 in L0601, directly (71 and 76) or as the source of an 0220 (71),
// fall back to 000080 in L0503. The 9060 and the 0420 do not depend on the layout.
TEST_P(MontaRedecardLayouts, NiiOfCardBillKindsOnlyWhereTheLayoutHasThem) {
  const bool l0503 = GetParam() == &LAYOUT_L0503;
  struct Caso {
    const char *mti;
    uint8_t codigoLog;
    uint8_t codigoTemplate;
    uint8_t codigoOrigem;
    const char *l0601;
    const char *l0503;
  };
  const Caso casos[] = {
      {"0200", 71, 48, 0, "000140", "000080"},   {"0100", 76, 76, 0, "000140", "000080"},
      {"0220", 130, 130, 71, "000140", "000080"}, {"9200", 0, 0, 0, "000080", "000080"},
      {"9500", 100, 100, 0, "000080", "000080"},  {"9060", 99, 99, 0, "000104", "000104"},
      {"0420", 48, 0, 0, nullptr, nullptr},
  };
  for (const Caso &c : casos) {
    CodigoLog(c.codigoLog);
    ctx_.codigoTrnOrigem = c.codigoOrigem;
    char nii[7] = "??????";
    const char *esperado = l0503 ? c.l0503 : c.l0601;
    ASSERT_EQ(ObtemNii(&ctx_, nii, c.mti, c.codigoTemplate), esperado != nullptr) << c.mti;
    if (esperado != nullptr) {
      EXPECT_STREQ(nii, esperado) << c.mti << " " << int(c.codigoLog);
    }
  }
}

}  // namespace
