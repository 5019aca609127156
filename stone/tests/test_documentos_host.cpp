// The documents of the host operations, byte for byte against the golden files, and the fill
// rules they are written from.
#include <gtest/gtest.h>

#include "mensagens_host_teste.h"
#include "morvo_test_time.h"
#include "ws_ligacao.h"

using namespace stone;

using host_teste::Golden;
using host_teste::Transacao;

namespace {

// Chip data with the sequence number, CVM results, cardholder name, preferred name, label and
// a cryptogram.
const char kChip[] =
    "5F340101"
    "9F3403420300"
    "5F200A53494C56412F4A4F414F"
    "9F120C4352454449544F2056495341"
    "500C56495341204352454449544F"
    "9F2608A1B2C3D4E5F60718";

// Golden files are compared whole; a mismatch leaves the text written in the build tree.
void ConfereGolden(const std::string &nome, const std::string &documento) {
  std::string esperado = Golden(nome);
  if (documento != esperado) {
    // Binary mode writes the same bytes that were compared, so the .obtido file can be diffed
    // against the golden one. ADD_FAILURE does not end the test, so the loop below still checks
    // the operations that follow.
    std::ofstream(nome + ".obtido", std::ios::binary) << documento;
    ADD_FAILURE() << nome << " differs; written to " << nome << ".obtido";
  }
}

TEST(DocumentoHost, AuthorisationOpensWithHeaderAndCarriesFixedValues) {
  Transacao t;
  std::string d = t.Documento(OPERACAO_HOST_AUTORIZACAO);
  const std::string inicio =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Document "
      "xmlns=\"urn:AcceptorAuthorisationRequestV02.1\"><AccptrAuthstnReq><Hdr><MsgFctn>AUTQ"
      "</MsgFctn><PrtcolVrsn>2.0</PrtcolVrsn></Hdr>";
  // Comparing from offset 0 pins the header to the very start of the document; a find would also
  // accept it further in.
  EXPECT_EQ(d.compare(0, inicio.size(), inicio), 0) << d;
  for (const char *parte : {"<Ccy>986</Ccy>", "<TxCaptr>true</TxCaptr>",
                            "<SysNm>Quillonar Dextro</SysNm>", "<TtlAmt>1000</TtlAmt>"})
    EXPECT_NE(d.find(parte), std::string::npos) << parte;
}

// Each operation's document against its golden file.
TEST(DocumentoHost, GoldenDocuments) {
  // The clock is held at 2024-03-06 09:05:07 so that a date taken from it is the same on every
  // run. It differs on purpose from the record's own date (2024-03-05 14:30:15, checked further
  // down), so a document that mixes up the two no longer matches its golden file.
  morvo_test::FakeClock relogio(morvo_test::LocalEpoch(2024, 3, 6, 9, 5, 7));
  struct Caso {
    const char *arquivo;
    int operacao;
    // Changes the default transaction before the document is built; null leaves the defaults. The
    // lambdas capture nothing, which is what lets them convert to a plain function pointer.
    void (*prepara)(Transacao &);
  } casos[] = {
      {"status_plano.xml", OPERACAO_HOST_PLANO, nullptr},
      {"status_tabelas.xml", OPERACAO_HOST_TABELAS,
       [](Transacao &t) {
         strcpy(t.empresa.tabelas.versaoChaves, "0007");
         strcpy(t.empresa.tabelas.versaoBandeiras, "0012");
       }},
      {"autorizacao_chip_senha.xml", OPERACAO_HOST_AUTORIZACAO,
       [](Transacao &t) {
         strcpy(t.dados.codigoLeitura, "CICC");
         strcpy(t.dados.dadosChip, kChip);
         t.dados.temDadosChip = 1;
         strcpy(t.dados.blocoSenha, "1A2B3C4D5E6F7081");
         strcpy(t.dados.ksn, "FFFF9876543210E00001");
         strcpy(t.dados.dadosAdquirente0, "LOJA EXEMPLO");
       }},
      {"autorizacao_tarja.xml", OPERACAO_HOST_AUTORIZACAO, nullptr},
      {"autorizacao_digitada.xml", OPERACAO_HOST_AUTORIZACAO,
       [](Transacao &t) { t.DigitadoSemTrilhas(); }},
      {"autorizacao_debito.xml", OPERACAO_HOST_AUTORIZACAO,
       [](Transacao &t) {
         t.dados.modoOperacao = 1;
         strcpy(t.dados.tipoConta, "CHCK");
         strcpy(t.dados.blocoSenha, "0011223344556677");
       }},
      {"confirmacao.xml", OPERACAO_HOST_CONFIRMACAO,
       [](Transacao &t) { strcpy(t.registro.referenciaHost, "58a1c2d3e4f5a6b7c8d9"); }},
      {"cancelamento.xml", OPERACAO_HOST_CANCELAMENTO,
       [](Transacao &t) {
         strcpy(t.registro.nsuOriginal, "000100");
         // Day and month are copied as two bare bytes with no terminator, unlike the year and the
         // time, which are copied as strings.
         memcpy(t.registro.diaOriginal, "04", 2);
         memcpy(t.registro.mesOriginal, "03", 2);
         strcpy(t.registro.anoOriginal, "2024");
         strcpy(t.registro.horaOriginal, "101112");
       }},
      {"consulta.xml", OPERACAO_HOST_CONSULTA,
       [](Transacao &t) { strcpy(t.dados.referenciaOriginal, "58a1c2d3e4f5a6b7c8d9"); }},
      {"desfazimento.xml", OPERACAO_HOST_DESFAZIMENTO, nullptr},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.arquivo);
    // Each case needs a fresh transaction: building a document takes tags out of the chip data and
    // masks the card in the log record, so a reused one would carry the previous case's changes.
    Transacao t;
    if (c.prepara != nullptr) c.prepara(t);
    // The cancellation is the one operation here that gets the original reference as an argument;
    // the query reads it from dados and the confirmation reads the host's reference from the log
    // record.
    const char *original =
        c.operacao == OPERACAO_HOST_CANCELAMENTO ? "58a1c2d3e4f5a6b7c8d9" : nullptr;
    ConfereGolden(c.arquivo, t.Documento(c.operacao, original));
  }
}

TEST(DocumentoHost, SwipedCardWithoutPinIsSignedAndTypedCardHasNoVerification) {
  Transacao tarja;
  std::string d = tarja.Documento(OPERACAO_HOST_AUTORIZACAO);
  EXPECT_NE(d.find("<AuthntcnMtd>PPSG</AuthntcnMtd>"), std::string::npos);
  // The signature flag is an output of building the document, so it has to be read after
  // Documento.
  EXPECT_EQ(tarja.msg.assinatura, 1);

  Transacao digitado;
  digitado.DigitadoSemTrilhas();
  d = digitado.Documento(OPERACAO_HOST_AUTORIZACAO);
  EXPECT_NE(d.find("<TxChanl>ECOM</TxChanl>"), std::string::npos);
  // Absence is checked by the opening tag alone. The expiry is still sent, so a typed card loses
  // the verification block but not its date.
  EXPECT_EQ(d.find("<Authntcn>"), std::string::npos);
  EXPECT_NE(d.find("<XpryDt>2028-12</XpryDt>"), std::string::npos);
}

TEST(DocumentoHost, AccountTypeOtherThanCreditOrCheckSendsNoRecurringBlock) {
  Transacao t;
  // DFLT is neither of the two account types that bring the block, and the rest of the transaction
  // stays at its defaults.
  strcpy(t.dados.tipoConta, "DFLT");
  EXPECT_EQ(t.Documento(OPERACAO_HOST_AUTORIZACAO).find("<RcrngTx>"), std::string::npos);
}

TEST(PreencheDadosMsgHost, ReferenceAndDateTimeFromTheLogRecord) {
  Transacao t;
  // Called for its effect on t.msg; the returned text is not needed.
  t.Documento(OPERACAO_HOST_AUTORIZACAO);
  // The reference is three groups of six digits: the number 000123, the date as day, month and
  // year (050324) and the time (143015). The next line holds the same moment in ISO form.
  EXPECT_STREQ(t.msg.referenciaTransacao, "000123050324143015");
  EXPECT_STREQ(t.msg.dataHora, "2024-03-05T14:30:15");
  EXPECT_STREQ(t.msg.validade, "2028-12");
  EXPECT_STREQ(t.msg.nomePortador, "SILVA/JOAO");
  EXPECT_STREQ(t.msg.larguraLinha, "40");
}

TEST(PreencheDadosMsgHost, ChipDataStepsTakeOutTheirTags) {
  Transacao t;
  strcpy(t.dados.dadosChip, kChip);
  t.Documento(OPERACAO_HOST_AUTORIZACAO);
  // One byte of value (5F34 01 01) gives two hexadecimal digits. The name stays in hexadecimal
  // too: 10 bytes make 20 digits.
  EXPECT_STREQ(t.msg.sequenciaCartao, "01");
  EXPECT_STREQ(t.dados.textoCvm, "420300");
  EXPECT_STREQ(t.msg.nomePortador, "53494C56412F4A4F414F");
  // Both labels are in the data, and the preferred name of 9F12 wins over tag 50.
  EXPECT_STREQ(t.dados.rotuloAplicacao, "4352454449544F2056495341");
  // 5F34, 5F20, 9F12 and 50 are gone, the losing label included. The CVM results are read but stay
  // in, followed by the cryptogram, in their original order.
  EXPECT_STREQ(t.msg.dadosChip, "9F34034203009F2608A1B2C3D4E5F60718");

  // Without 9F12 the label comes from tag 50.
  Transacao s;
  strcpy(s.dados.dadosChip, "500C56495341204352454449544F9F2701");
  s.Documento(OPERACAO_HOST_AUTORIZACAO);
  EXPECT_STREQ(s.dados.rotuloAplicacao, "56495341204352454449544F");
  EXPECT_STREQ(s.msg.dadosChip, "9F2701");
}

TEST(PreencheDadosMsgHost, SendsTheWholeCardAndMasksTheLogRecords) {
  const struct {
    const char *cartao;
    // Six digits stay at the start and four at the end. With 16 digits the six between become
    // asterisks; with 10 digits nothing lies between, so the number comes out unchanged.
    const char *mascarado;
  } casos[] = {{"4111111111111111", "411111******1111"}, {"4111111111", "4111111111"}};
  for (const auto &c : casos) {
    Transacao t;
    // The number is put in both places because they end differently: the message must keep it
    // whole for the host while the log record is masked.
    strcpy(t.registro.cartao, c.cartao);
    strcpy(t.dados.cartao, c.cartao);
    t.Documento(OPERACAO_HOST_AUTORIZACAO);
    EXPECT_STREQ(t.msg.cartao, c.cartao);
    EXPECT_STREQ(t.registro.cartao, c.mascarado);
  }
}

TEST(PreencheDadosMsgHost, TracksOnlyForReadCardsOutsideCancellationsAndQueries) {
  for (int operacao : {OPERACAO_HOST_CANCELAMENTO, OPERACAO_HOST_CONSULTA,
                       OPERACAO_HOST_DESFAZIMENTO}) {
    Transacao t;
    // The KSN is filled in so that an empty one in the message proves it was held back, not that
    // there was none to send.
    strcpy(t.dados.ksn, "FFFF9876543210E00001");
    t.Documento(operacao);
    EXPECT_STREQ(t.msg.trilha2, "") << operacao;
    EXPECT_STREQ(t.msg.ksn, "") << operacao;
    EXPECT_STREQ(t.msg.validade, "") << operacao;
  }
}

}  // namespace
