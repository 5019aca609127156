// The builders that no writer or confirmation row uses, each run on a row of its own, and the
// packing helper no builder calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "isoteste.h"
#include "montamsg.h"
#include "montamsg_campos.h"
#include "morvo_test_time.h"
#include "nbibllog.h"
#include "safra_fixture.h"
#include "safra_modulo_teste.h"

using namespace safra;

using namespace safra_teste;

namespace {

// What one builder wrote on its bit: the field as it went out (prefix included), whether the
// bit stayed set, the status, and the masked spans (offset in the field, length).
struct Resultado {
  int status = 0;
  bool ligado = false;
  std::string campo;
  std::vector<std::pair<long, int>> mascaras;
};

// Mask callback installed by Executa. The context holds the result and the address where the field
// starts, so the pointer difference turns the masked address into an offset within the field; it
// is meaningful because both addresses lie in the same output buffer.
void GuardaMascara(void *contexto, const char *, const char *campo, uint16_t tamanho) {
  auto *r = static_cast<std::pair<Resultado *, const char *> *>(contexto);
  r->first->mascaras.emplace_back(campo - r->second, tamanho);
}

// Runs one builder at a time against a context whose pointers lead to this fixture's own members.
// Tests change the contents of trn_, log_ and empresa_ in place, so the pointers set in SetUp stay
// valid from one run to the next.
class SemLinhaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    empresa_ = Empresa();
    ctx_ = ContextoMontaSafra{};
    ctx_.trn = &trn_;
    ctx_.log = &log_;
    ctx_.empresa = &empresa_;
  }

  // Builds a message holding just this one bit, so everything after the message type and bitmap is
  // the field itself. That is what lets the tests compare the whole field, prefix included,
  // without parsing the message.
  Resultado Executa(IsoConstrutor construtor, uint8_t bit) {
    Resultado r;
    char saida[2048];
    IsoIniciaMontagem(&ctx_.montagem, LayoutSafra(), saida, sizeof saida);
    ctx_.montagem.contexto = &ctx_;
    // The field starts at byte 20: 4 characters of message type, then 16 of bitmap.
    const char *inicioCampo = saida + 4 + 16;
    std::pair<Resultado *, const char *> mascara{&r, inicioCampo};
    ctx_.montagem.mascara = GuardaMascara;
    // Points at a local pair, as the assembly does at the local buffer, so both are good only
    // until this call returns; each run sets them again.
    ctx_.montagem.contextoMascara = &mascara;
    memcpy(ctx_.mti, "1200", 5);
    // The row lists the one field under test; the entry with a null builder closes the list.
    IsoLinha linha{0, "1200", {{bit, construtor}, {0, nullptr}}};
    r.status = IsoMontaLinha(&ctx_.montagem, &linha);
    r.ligado = IsoBitLigado(ctx_.montagem.bitmap, bit) != 0;
    // The field's length is the message size less 20. A one-character field in a 21-byte message
    // gives 1, and a bit left out gives an empty string. After a failure the field stays empty.
    if (r.status == 0) r.campo.assign(inicioCampo, saida + ctx_.montagem.tamanho - inicioCampo);
    return r;
  }

  // Fixes the local time the date and time builders must send: 13 December at 10:20:30 gives
  // "1213" and "102030".
  morvo_test::FakeClock relogio_{morvo_test::LocalEpoch(2026, 12, 13, 10, 20, 30)};
  RegEmpresa empresa_{};
  DadosTrnSafra trn_{};
  RegLogSafra log_{};
  ContextoMontaSafra ctx_{};
};

// The same builder appears on bits 24 and 62 to show that the length prefix comes from the bit's
// format and not from the builder: "001" on the fixed field, "003001" on the variable one.
TEST_F(SemLinhaTest, ConstantsAndTheLocalDateAndTime) {
  struct Caso {
    IsoConstrutor construtor;
    uint8_t bit;
    const char *esperado;
  } casos[] = {
      {MontaConstanteZero, 27, "0"},  {MontaConstante001, 24, "001"},
      {MontaConstante86, 25, "86"},   {MontaDataAtual, 13, "1213"},
      {MontaHoraAtual, 11, "102030"},
      {MontaConstante001, 62, "003001"},  // a variable field takes its prefix
  };
  for (const Caso &c : casos) {
    const Resultado r = Executa(c.construtor, c.bit);
    EXPECT_EQ(r.status, 0) << c.esperado;
    EXPECT_TRUE(r.ligado) << c.esperado;
    EXPECT_EQ(r.campo, c.esperado);
  }
}

// A text field of the request goes out as it is, and an empty one leaves the bit out.
TEST_F(SemLinhaTest, TextFieldsOfTheRequestOnlyWhenNotEmpty) {
  struct Caso {
    IsoConstrutor construtor;
    char *campo;
    size_t capacidade;
    const char *valor;
  } casos[] = {
      {MontaDocumento, trn_.documento, sizeof trn_.documento, "000000654321"},
      {MontaDataReferenciada, trn_.dataReferenciada, sizeof trn_.dataReferenciada, "1312"},
      {MontaDataReferenciadaLonga, trn_.dataReferenciadaLonga, sizeof trn_.dataReferenciadaLonga,
       "13122026"},
      {MontaCodigoAutorizacao, trn_.codigoAutorizacao, sizeof trn_.codigoAutorizacao, "A1B2C3"},
      {MontaDocumentoReferenciado, trn_.documentoReferenciadoLongo,
       sizeof trn_.documentoReferenciadoLongo, "1000000654321"},
  };
  for (const Caso &c : casos) {
    // Clears the whole request, so that the value written by the case before cannot switch the bit
    // on. Assigning in place keeps the field pointers in the table valid.
    trn_ = DadosTrnSafra{};
    Resultado vazio = Executa(c.construtor, 62);
    EXPECT_EQ(vazio.status, 0) << c.valor;
    EXPECT_FALSE(vazio.ligado) << c.valor;
    EXPECT_EQ(vazio.campo, "") << c.valor;
    snprintf(c.campo, c.capacidade, "%s", c.valor);
    const Resultado r = Executa(c.construtor, 62);
    EXPECT_TRUE(r.ligado) << c.valor;
    char prefixo[24];
    // Bit 62 takes values of differing lengths behind a three-digit count: "000000654321" has 12
    // characters and goes out as "012000000654321".
    snprintf(prefixo, sizeof prefixo, "%03zu", strlen(c.valor));
    EXPECT_EQ(r.campo, prefixo + std::string(c.valor));
  }
  // The field's format still holds: a 12-character document does not fit bit 38 (an, 6).
  snprintf(trn_.documento, sizeof trn_.documento, "000000654321");
  EXPECT_EQ(Executa(MontaDocumento, 38).status, 6);
}

// Bits 11, 12, 13 and 125 of the last answer read, echoed as they came.
TEST_F(SemLinhaTest, EchoesOfTheLastAnswer) {
  const isoteste::Mensagem resposta{
      "1210", {{11, "000777"}, {12, "261213102030"}, {13, "1213"}, {125, "RESERVADO 125"}}};
  std::string texto, erro;
  ASSERT_TRUE(isoteste::Codifica(isoteste::FormatoSafra(), resposta, &texto, &erro)) << erro;
  IsoLeitura lida;
  ASSERT_EQ(IsoLeMensagem(LayoutSafra(), texto.data(), static_cast<uint32_t>(texto.size()), &lida),
            0);
  // Expected values carry the three-digit count of bit 62: "000777" becomes "006000777", and the
  // 13 characters of "RESERVADO 125" get "013".
  struct Caso {
    IsoConstrutor construtor;
    const char *esperado;
  } casos[] = {
      {MontaEcoNsuResposta, "006000777"},
      {MontaEcoDataHoraResposta, "012261213102030"},
      {MontaEcoDataResposta, "0041213"},
      {MontaEcoBit125Resposta, "013RESERVADO 125"},
  };
  for (const Caso &c : casos) {
    ctx_.ultimaResposta = nullptr;
    Resultado r = Executa(c.construtor, 62);
    EXPECT_FALSE(r.ligado) << c.esperado;  // no answer read
    ctx_.ultimaResposta = &lida;
    r = Executa(c.construtor, 62);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.ligado) << c.esperado;
    EXPECT_EQ(r.campo, c.esperado);
  }
  // An answer without the bit leaves it out.
  const isoteste::Mensagem semBits{"1210", {{39, "000"}}};
  ASSERT_TRUE(isoteste::Codifica(isoteste::FormatoSafra(), semBits, &texto, &erro)) << erro;
  // Reads into the same object ctx_.ultimaResposta still points to since the loop, so the builders
  // below now see an answer holding bit 39 alone.
  ASSERT_EQ(IsoLeMensagem(LayoutSafra(), texto.data(), static_cast<uint32_t>(texto.size()), &lida),
            0);
  for (const Caso &c : casos) EXPECT_FALSE(Executa(c.construtor, 62).ligado) << c.esperado;
}

// The record's state decides whether its stored code is sent. States 5, 6 and 134 send "283"
// whatever is stored, so "051" in state 134 is replaced, while "051" in state 2 goes out
// unchanged.
TEST_F(SemLinhaTest, ResponseCodeBecomes283ForUndoneStates) {
  struct Caso {
    uint8_t estado;
    const char *resposta, *esperado;
  } casos[] = {
      {5, "000", "283"}, {6, "000", "283"},   {134, "051", "283"}, {4, "000", "000"},
      {2, "051", "051"}, {132, "000", "000"}, {1, "", "   "},
  };
  for (const Caso &c : casos) {
    log_ = RegLogSafra{};
    log_.bytes[RLS_ESTADO] = c.estado;
    // Copies no terminator. For the empty code nothing is copied, the slot stays zeroed, and the
    // fixed three-character field goes out as spaces.
    memcpy(log_.bytes + RLS_RESPOSTA, c.resposta, strlen(c.resposta));
    const Resultado r = Executa(MontaCodigoRespostaEstado, 39);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.campo, c.esperado) << int(c.estado);
  }
  // Without a record there is no state to judge by, and the bit is left out.
  ctx_.log = nullptr;
  EXPECT_FALSE(Executa(MontaCodigoRespostaEstado, 39).ligado);
}

// The card number for either kind of card data, copied into the record and masked between its
// first six and last four digits (the first six of an 11-digit card).
TEST_F(SemLinhaTest, CardNumberOfEitherKind) {
  // Kind '1' holds track data: the number ends at '=' and may follow a ';'. Kind '2' holds the
  // number alone. The last member is the length of the masked span.
  struct Caso {
    char tipo;
    const char *cartao, *campo, *registro;
    int mascara;
  } casos[] = {
      {'1', ";4111111111111111=25121011234?", "164111111111111111", "4111111111111111", 6},
      {'1', "5500000000000004=2512", "165500000000000004", "5500000000000004", 6},
      {'2', "41111111111", "1141111111111", "41111111111", 5},
      {'2', "4111111111111111", "164111111111111111", "4111111111111111", 6},
  };
  for (const Caso &c : casos) {
    trn_ = DadosTrnSafra{};
    log_ = RegLogSafra{};
    trn_.tipoDadosCartao = c.tipo;
    Copia(trn_.cartao, c.cartao);
    const Resultado r = Executa(MontaNumCartaoQualquer, 2);
    EXPECT_EQ(r.status, 0) << c.cartao;
    EXPECT_EQ(r.campo, c.campo);
    EXPECT_STREQ(CampoRegLogC(&log_, RLS_CARTAO), c.registro);
    ASSERT_EQ(r.mascaras.size(), 1u) << c.cartao;
    // Offset 8 is the two-digit length prefix plus the six digits left readable. The span is 16 -
    // 6 - 4 = 6 for a 16-digit card and 11 - 6 = 5 for the short one.
    EXPECT_EQ(r.mascaras[0], std::make_pair(8L, c.mascara)) << c.cartao;
  }
  trn_ = DadosTrnSafra{};
  trn_.tipoDadosCartao = '1';
  // A track with no digits before the '=' has no number to send, so the bit is left out.
  Copia(trn_.cartao, ";=2512?");
  EXPECT_FALSE(Executa(MontaNumCartaoQualquer, 2).ligado);
}

// The cancellation check over a real transaction log: the referenced sale is read by the
// record's referenced NSU and date.
class ConfereCancelamentoTest : public SemLinhaTest {
 protected:
  void SetUp() override {
    SemLinhaTest::SetUp();
    ASSERT_EQ(safra_modulo_teste::DefineLogSafra(), 0);
    Copia(empresa_.codigo, "00000001");
    RegLogSafra venda{};
    DefineRedeRegLog(&venda, REDE_SAFRA);
    GravaCampoRegLog(&venda, RLS_EMPRESA, 8, "00000001");
    GravaCampoRegLog(&venda, RLS_TERMINAL, 8, "TERM0001");
    GravaCampoRegLog(&venda, RLS_ESTABELECIMENTO, 15, "000000012345678");
    // Zero-filled to 12, while the request in Confere says "1500"; the check has to take the two
    // as the same amount. The document below is likewise compared with "654321".
    GravaCampoRegLog(&venda, RLS_VALOR, 12, "000000001500");
    GravaCampoRegLog(&venda, RLS_DOCUMENTO, 12, "000000654321");
    venda.bytes[RLS_CODIGO_TRN] = 56;
    venda.bytes[RLS_ESTADO] = 4;
    char *c = CampoRegLog(&venda, 0);
    ComplementoLogSafra complemento{};
    // The log assigns the NSU and the date and writes them into the sale's own fields, from where
    // they are kept for the cancellations that refer to it.
    ASSERT_EQ(InsereLog("00000001", &venda, &complemento, nullptr, LOG_SAIDA_NSU_STR,
                        c + RLS_NSU, LOG_SAIDA_MMDD_STR, c + RLS_DATA, 0),
              0);
    nsu_ = std::string(c + RLS_NSU, 6);
    data_ = std::string(c + RLS_DATA, 4);
  }
  void TearDown() override { EncerraLog(); }

  // A cancellation of the sale as the request checks leave it; the change made, then the check.
  int Confere(const std::function<void()> &muda) {
    trn_ = DadosTrnSafra{};
    Copia(trn_.valor, "1500");
    Copia(trn_.documento, "654321");
    log_ = RegLogSafra{};
    GravaCampoRegLog(&log_, RLS_EMPRESA, 8, "00000001");
    GravaCampoRegLog(&log_, RLS_NSU_REFERENCIADO, 6, nsu_.c_str());
    memcpy(log_.bytes + RLS_DATA_REFERENCIADA, data_.data(), 4);
    ctx_.empresa = &empresa_;
    // Runs after the valid request and record are in place, so that a case can override any of
    // them, down to setting a context pointer to null.
    muda();
    const Resultado r = Executa(MontaConfereCancelamento, 62);
    if (r.status == 0) {
      EXPECT_FALSE(r.ligado);  // the check sends nothing
    }
    EXPECT_EQ(r.campo, "");
    return r.status;
  }

  safra_modulo_teste::Raiz raiz_;
  std::string nsu_, data_;
};

TEST_F(ConfereCancelamentoTest, EachOutcome) {
  EXPECT_EQ(Confere([] {}), 0);
  // A passed check leaves the sale's document, in its 12-digit form, in the request.
  EXPECT_STREQ(trn_.documentoReferenciadoLongo, "000000654321");

  struct Caso {
    const char *nome;
    std::function<void()> muda;
    int status;
  };
  // Status 10 means the sale was found but its amount or host reference differs; 9 means no sale
  // was found for this merchant, whether the NSU, the merchant or the record is at fault.
  const Caso casos[] = {
      {"another amount", [this] { Copia(trn_.valor, "1501"); }, 10},
      {"another host reference", [this] { Copia(trn_.documento, "654322"); }, 10},
      {"another merchant",
       [this] { Copia(empresa_.conf.codigoEstabelecimento, "000000099999999"); }, 9},
      {"the record's merchant without a company entry",
       [this] {
         // With no company entry the merchant is taken from the record, so the check passes once
         // the record names the sale's merchant; the next case leaves it blank and gets 9.
         ctx_.empresa = nullptr;
         GravaCampoRegLog(&log_, RLS_ESTABELECIMENTO, 15, "000000012345678");
       },
       0},
      {"another merchant without a company entry", [this] { ctx_.empresa = nullptr; }, 9},
      {"an NSU the log does not hold",
       [this] { GravaCampoRegLog(&log_, RLS_NSU_REFERENCIADO, 6, "999999"); }, 9},
      {"no referenced NSU", [this] { memset(log_.bytes + RLS_NSU_REFERENCIADO, 0, 6); }, 9},
      {"no record", [this] { ctx_.log = nullptr; }, 9},
  };
  for (const Caso &c : casos) {
    // Confere does not put this pointer back after a case that clears it.
    ctx_.log = &log_;
    EXPECT_EQ(Confere(c.muda), c.status) << c.nome;
    if (c.status != 0) {
      EXPECT_STREQ(trn_.documentoReferenciadoLongo, "") << c.nome;
    }
  }
}

// The number's digits, evened by a leading zero, two to a byte.
TEST(CompactaNumeroBcd, Cases) {
  struct Caso {
    uint64_t numero;
    std::vector<uint8_t> bytes;
  } casos[] = {
      {0, {0x00}},
      {7, {0x07}},
      {42, {0x42}},
      {123, {0x01, 0x23}},
      {1234, {0x12, 0x34}},
      {18446744073709551615ull, {0x18, 0x44, 0x67, 0x44, 0x07, 0x37, 0x09, 0x55, 0x16, 0x15}},
  };
  for (const Caso &c : casos) {
    uint8_t saida[16];
    // The filler shows any write past the returned length.
    memset(saida, 0xEE, sizeof saida);
    ASSERT_EQ(CompactaNumeroBcd(c.numero, saida, sizeof saida), c.bytes.size()) << c.numero;
    EXPECT_EQ(std::vector<uint8_t>(saida, saida + c.bytes.size()), c.bytes) << c.numero;
    EXPECT_EQ(saida[c.bytes.size()], 0xEE) << c.numero;  // nothing beyond
  }
  uint8_t dois[2] = {0xEE, 0xEE};
  // 12345 is evened to 012345, three bytes. With room for two the result is 0 and the buffer is
  // untouched, whereas 1234 fits exactly.
  EXPECT_EQ(CompactaNumeroBcd(12345, dois, sizeof dois), 0u);  // needs three bytes
  EXPECT_EQ(dois[0], 0xEE);
  EXPECT_EQ(CompactaNumeroBcd(1234, dois, sizeof dois), 2u);
  EXPECT_EQ(CompactaNumeroBcd(1, nullptr, 4), 0u);
}

}  // namespace
