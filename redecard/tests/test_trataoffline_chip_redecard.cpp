// A chip card's own decision: the offline approval checked against the AID's floor limit,
// logged and queued; the offline decline sent to the host as an advice and queued.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "offline_teste.h"
#include "controle_redecard.h"
#include "emv_pendente_redecard.h"
#include "registros_tabela_redecard.h"
#include "resultado_emv_redecard.h"
#include "tabenvio_redecard.h"

using namespace redecard;
using redecard_teste::Itens;
using redecard_teste::kEmpresaDesfaz;

namespace {

// Calls the offline handlers directly on a prepared context. The context points into aid_, issuer_
// and range_, so these members must outlive each sale, and aid_ must not be resized once its
// address has been handed over.
class Chip : public redecard_teste::OfflineTeste {
 protected:
  void SetUp() override {
    OfflineTeste::SetUp();
    // One byte short of the record size, because the NUL pushed at the end of the edits completes
    // it.
    aid_.assign(TAM_REG_AID - 1, '0');
    aid_.replace(0, 2, "01");
    // The two limits use different units: "0010" here is in whole units and equals an amount of
    // 1000, while the contactless "00000500" is already in the amount's own cents.
    aid_.replace(60, 4, "0010");      // 10.00
    aid_.replace(2178, 8, "00000500");  // contactless 5.00
    aid_.push_back('\0');
    m_.ctx->empresas[0].tabelas.aids = {aid_.data(), 1, static_cast<uint32_t>(TAM_REG_AID)};
    memset(issuer_.texto, '0', TAM_REG_ISSUER - 1);
    // The issuer names its AID by the same "01" written at the start of the AID record, which is
    // how the floor limit is found from the issuer.
    memcpy(issuer_.texto + ISSUER_INDICE_AID, "01", 2);
    memset(&range_, 0, sizeof range_);
  }
  // A chip sale of the amount, as the parameter builder leaves it; the replies the PDV got.
  // `extras`: further request fields.
  std::vector<std::string> Venda(char marca, const char *valor, char semContato = '0',
                                 const std::vector<std::string> &extras = {}) {
    // The marker is the last character of the EMV field, and is also set in the transaction data
    // further down.
    std::vector<std::string> campos = {std::string("EMV:9F2608AABBCCDDEEFF0011;051;") + marca};
    campos.insert(campos.end(), extras.begin(), extras.end());
    const std::string req = redecard_teste::RequisicaoPdv(48, kEmpresaDesfaz, "TERM0001", campos);
    std::vector<std::string> r = fake_tilbex::RespostasGerente(5, 1, [&] {
      m_.Requisicao(req);
      ContextoRedecard *ctx = m_.ctx;
      // The areas are cleared before they are filled, so nothing of an earlier sale in the same
      // test remains. The header is then read from the request area, so the request bytes have to
      // survive this clearing.
      LimpaAreasTransacao(&ctx->areas, &ctx->dados);
      PreencheRegLogRequisicao(&ctx->areas.regLog, reinterpret_cast<const HeaderPdv *>(ctx->areas.requisicao));
      GravaCampoRegLog(&ctx->areas.regLog, RLR_ESTABELECIMENTO, 15, redecard_teste::kEstabDesfaz);
      GravaCampoRegLog(&ctx->areas.regLog, RLR_MODO_ENTRADA, 3, "051");
      DadosTrnPdv &d = ctx->dados;
      d.codigoTrn = 48;
      snprintf(d.valor, sizeof d.valor, "%s", valor);
      snprintf(d.codigoProcessamento, sizeof d.codigoProcessamento, "003000");
      snprintf(d.cartao, sizeof d.cartao, "4761739001010010=3012201");
      snprintf(d.dadosChip, sizeof d.dadosChip, "9F2608AABBCCDDEEFF0011");
      snprintf(d.modoEntrada, sizeof d.modoEntrada, "051");
      d.flagChip = 1;
      d.chipPresente = 1;
      d.semContato = semContato;
      // Only a contactless sale carries this tag. The layout test finds the value again in the
      // tail of the stored record.
      if (semContato == '1') snprintf(d.tag9F6E, sizeof d.tag9F6E, "20700000");
      d.marcaOfflineAdvice = marca;
      ctx->empresaAtual = &ctx->empresas[0];
      // Issuer and range are set by hand instead of being looked up from the card, so the test
      // controls the limits and the voucher flag.
      ctx->issuerAtual = &issuer_;
      ctx->rangeAtual = &range_;
      char texto[41] = {}, codigo[3] = {};
      // The marker picks the path: an advice is the card's decline, any other marker here its
      // approval.
      if (marca == MARCA_ADVICE) TrataAdvice(ctx, texto, codigo);
      else TrataTrnOffLine(ctx, texto, codigo);
    });
    FinalizaComunicacaoPdv();
    return r;
  }
  // Returns the first item of the type, or an empty string if the reply has none, so a missing
  // item fails the comparison instead of stopping the test.
  static std::string Item(const std::string &resposta, char tipo) {
    for (const auto &i : Itens(resposta))
      if (i.first == tipo) return i.second;
    return "";
  }
  // Takes the last log record as the newest one, so it has to be called before another record is
  // inserted.
  std::string UltimoNsu() {
    const std::vector<RegLogRedecard> regs = Registros();
    return regs.empty() ? "" : std::string(CampoRegLog(&regs.back(), RLR_NSU), 6);
  }
  // The stored record of the NSU as a restarted queue reads it back from its file.
  std::string RegistroDoArquivo(const std::string &nsu) {
    // Destroying the queue and creating it again drops what was held in memory, so the entry found
    // afterwards must come from the file.
    DestroiFilaTrnOffLine(Fila());
    m_.ctx->empresas[0].filaOffline = CriaFilaTrnOffLine(kEmpresaDesfaz);
    EntradaTrnOffLine e{};
    if (ProcuraTrnOffLine(Fila(), kEmpresaDesfaz, nsu.c_str(), &e) != 1) {
      ADD_FAILURE() << "not stored: " << nsu;
      return "";
    }
    // Deciphering takes the log record as an input besides the entry, so the record of the same
    // NSU has to be read first.
    const RegLogRedecard r = Le(nsu);
    uint8_t plano[MAX_LEITURA_OFFLINE];
    const uint16_t n = DecifraTrnOffLine(&e, kEmpresaDesfaz, &r, plano, sizeof plano);
    return std::string(reinterpret_cast<const char *>(plano), n);
  }
  std::string aid_;
  RegIssuer issuer_{};
  RegRange range_{};
};

TEST_F(Chip, AnOfflineApprovalUpToTheFloorLimitIsLoggedQueuedAndAnswered) {
  // Each limit is tested at its value and one cent above: 1000 passes and 1001 fails with contact,
  // 500 passes and 501 fails without it. The limit itself is therefore still accepted.
  struct Caso {
    const char *valor;
    char semContato;
    bool aceita;
  } casos[] = {{"000000001000", '0', true}, {"000000001001", '0', false},
               {"000000000500", '1', true}, {"000000000501", '1', false}};
  for (const Caso &c : casos) {
    SCOPED_TRACE(std::string(c.valor) + " contactless " + c.semContato);
    // The count taken before the sale lets a refused one prove that it wrote no log record.
    const size_t antes = Registros().size();
    const std::vector<std::string> r = Venda(MARCA_OFFLINE, c.valor, c.semContato);
    ASSERT_EQ(r.size(), 1u);
    if (!c.aceita) {
      // The third byte of the reply is the result, 0 for accepted and 255 for refused. The cast
      // matters where char is signed, as 255 would otherwise read as -1.
      EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 255);
      EXPECT_EQ(Item(r[0], 'D'), "Valor off invalido");
      EXPECT_EQ(Item(r[0], 'H').substr(0, 2), "FF");
      EXPECT_EQ(Registros().size(), antes);
      continue;
    }
    EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 0);
    EXPECT_EQ(Item(r[0], 'D'), "Transacao aceita");
    const std::string nsu = UltimoNsu();
    const RegLogRedecard reg = Le(nsu);
    EXPECT_EQ(reg.bytes[RLR_ESTADO], ESTADO_OFFLINE_ARMAZENADA);
    // The request came in with code 48, but the record is logged under the offline code.
    EXPECT_EQ(reg.bytes[RLR_CODIGO_TRN], CODIGO_OFFLINE);
    EXPECT_EQ(std::string(CampoRegLog(&reg, RLR_RESPOSTA), 2), "00");
    const std::string arquivo = basico_test::ReadBytes(Arquivo(nsu));
    EXPECT_EQ(arquivo.size(), TAM_REG_TRN_OFFLINE);
    EXPECT_EQ(arquivo.find("9F2608AABB"), std::string::npos) << "stored enciphered";
    EXPECT_EQ(QuantidadeTabTimeout(), 0) << "nothing goes to the host before the PDV confirms";
  }
}

// The same contactless bill-payment approval stored by each layout: L0503's record is the
// L0601 record without its tail (contactless tag, bill-payment flag, document), slot for slot.
TEST_F(Chip, TheL0503StoredRecordIsTheL0601RecordCutAt1246) {
  const std::vector<std::string> extras = {"TRN:107", "DOCPAG:12345678901234567890"};
  std::string registros[2];
  const LayoutRedecard *layouts[2] = {&LAYOUT_L0601, &LAYOUT_L0503};
  for (int i = 0; i < 2; ++i) {
    // The layout has to be set before the sale, because the record is built and stored during it.
    // Each record is read back before the next sale changes the last NSU.
    m_.ctx->layout = layouts[i];
    ASSERT_EQ(Venda(MARCA_OFFLINE, "000000000100", '1', extras).size(), 1u);
    registros[i] = RegistroDoArquivo(UltimoNsu());
  }
  const std::string &l0601 = registros[0], &l0503 = registros[1];
  ASSERT_EQ(l0601.size(), TAM_REG_TRN_OFFLINE);
  ASSERT_EQ(l0503.size(), 1246u);
  // The L0601 tail is there to be cut.
  EXPECT_EQ(l0601.substr(REG_OFF_TAG053, 8), "20700000");
  // The flag is the binary value 1, not the character '1'.
  EXPECT_EQ(l0601[REG_OFF_FLAG_TAG031], 1);
  EXPECT_EQ(l0601.substr(REG_OFF_TAG032, 20), "12345678901234567890");
  // Slot for slot the same, the module version too: the one both layouts tell the host.
  EXPECT_EQ(l0601.substr(REG_OFF_VERSAO_MODULO, 8), "6.1.3.24");
  // Two separate sales are compared byte for byte, so this holds only while the first 1246 bytes
  // carry nothing that varies from one sale to the next.
  EXPECT_EQ(l0503, l0601.substr(0, 1246));
  // L0503 reads neither item: its record holds the document nowhere.
  EXPECT_EQ(l0503.find("12345678901234567890"), std::string::npos);
}

TEST_F(Chip, AnOfflineDeclineIsSentAsAnAdviceQueuedAndTheCustomerToldToCallTheIssuer) {
  const std::vector<std::string> r = Venda(MARCA_ADVICE, "000000001000");
  // The terminal gets a single reply, and it is the refusal, even though a message also goes to
  // the host.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 255);
  EXPECT_EQ(Item(r[0], 'D'), "Transacao negada - ligue emissor");
  EXPECT_EQ(Item(r[0], 'H').substr(0, 2), "FF");
  const std::string nsu = UltimoNsu();
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_OFFLINE_ENVIADA);
  EXPECT_TRUE(basico_test::Exists(Arquivo(nsu)));
  const isoteste::Mensagem m = Enviada();
  EXPECT_EQ(m.mti, "0220");
  // The accessor at() throws if the bit is absent, so a message without it fails the test too.
  EXPECT_EQ(m.campos.at(39), "99");
  EXPECT_EQ(m.campos.at(48).substr(0, 2), "NE");
  // Unlike an approval, which leaves no pending entry, the advice waits for the host's answer
  // under its own code.
  ASSERT_EQ(QuantidadeTabTimeout(), 1);
  EXPECT_EQ(EntradaTimeout(0)->codigoEntrada, CODIGO_ADVICE);
}

// The decline goes out at once on the advice row, whose bit 48 has the advice form on both
// layouts; only the later resend of the stored advice takes its processing code's form in L0503.
TEST_F(Chip, AnOfflineDeclineGoesOutAtOnceWithTheAdviceFormOfBit48OnBothLayouts) {
  for (const LayoutRedecard *layout : {&LAYOUT_L0601, &LAYOUT_L0503}) {
    SCOPED_TRACE(layout->etiqueta);
    m_.ctx->layout = layout;
    // One message is sent per sale and read back within the same pass, so each check sees the
    // message of its own layout.
    ASSERT_EQ(Venda(MARCA_ADVICE, "000000001000").size(), 1u);
    const isoteste::Mensagem m = Enviada();
    EXPECT_EQ(m.mti, "0220");
    EXPECT_EQ(m.campos.at(39), "99");
    EXPECT_EQ(m.campos.at(48).substr(0, 2), "NE");
    EXPECT_EQ(m.campos.at(47).find("03100201"), std::string::npos);
  }
}

TEST_F(Chip, WithTheTimeOutTableFullAnAdviceEndsInState5AndIsNotQueued) {
  // Takes every slot of the time-out table, with NSUs from 900000 upwards so that they differ from
  // each other.
  for (uint32_t i = 0; i < MAX_TAB_TIMEOUT; ++i) {
    char nsu[7];
    snprintf(nsu, sizeof nsu, "%06u", 900000 + i);
    // The literal is split after \x23 because a hexadecimal escape runs on through all following
    // hex digits and would swallow the "0200".
    ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0009", nsu, 60, kEmpresaDesfaz, 48, "", "\x00\x01\x23" "0200",
                                 redecard_teste::kEstabDesfaz, Hoje().c_str(), 48, 0, nullptr),
              1);
  }
  const std::vector<std::string> r = Venda(MARCA_ADVICE, "000000001000");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Item(r[0], 'D'), "Transacao negada - ligue emissor");
  // The terminal's answer is the same as with a free slot; only the log state tells that the
  // advice did not go out. The queue keeps neither a file nor a node for it.
  EXPECT_EQ(Le(UltimoNsu()).bytes[RLR_ESTADO], ESTADO_NAO_ENVIADA);
  EXPECT_EQ(Fila()->numArquivos, 0);
  EXPECT_EQ(Fila()->numNos, 0);
}

TEST_F(Chip, APendingEmvResultWhoseControlRecordIsUnreadableIsDroppedAndTheNextReturned) {
  InicializaArqControle("005", TAM_REG_CONTROLE, 5);
  EmpresaRedecard &e = m_.ctx->empresas[0];
  RegLogRedecard r = Registro(48, ESTADO_FINALIZADA);
  GravaCampoRegLog(&r, RLR_NSU, 6, "000321");
  ComplementoLogRedecard c = Complemento();
  // The complement gets today's month and day, the same date the table entries below use, so that
  // entry and control record belong together.
  memcpy(CampoComplemento(&c, CLR_DATA_INSERCAO), Hoje().c_str(), 4);
  char contexto[TAM_CONTEXTO_EMV];
  // Stores the two 4-byte texts and must come before the second table entry, whose record number
  // is read from the complement this call fills.
  ASSERT_EQ(InsereRegResultEmv(&r, &c, 4, "9F27", 4, "9F5B", contexto), 1);
  IncluiTabelaEnvioEmvFinish(&e, Hoje().c_str(), "000999", 77);  // no such record
  IncluiTabelaEnvioEmvFinish(&e, Hoje().c_str(), "000321", RegistroEmvComplemento(&c));
  int32_t tamEmv = 0, tamIsr = 0;
  char emv[1001] = {}, isr[1001] = {};
  EntradaTabEnvioEmv *entrada = nullptr;
  uint32_t indice = 9;
  // The first entry points to record 77, which cannot be read, so it is removed and the second one
  // shifts down. That is why the index returned is 0 and one entry is left.
  ASSERT_EQ(ObtemRegEnvioEmvPendente(&e, &tamEmv, emv, &tamIsr, isr, &entrada, &indice), 1);
  EXPECT_EQ(indice, 0u);
  EXPECT_EQ(e.numEnvioEmv, 1u);
  EXPECT_EQ(std::string(entrada->chave, 6), "000321");
  EXPECT_STREQ(emv, "9F27");
  EXPECT_STREQ(isr, "9F5B");
  // The pointer leads into the table itself, so this marks the entry as sent and the next call
  // finds nothing waiting.
  entrada->estado = ENVIO_EMV_ENVIADO;
  EXPECT_EQ(ObtemRegEnvioEmvPendente(&e, &tamEmv, emv, &tamIsr, isr, &entrada, &indice), 0);
  // Chip has no TearDown of its own, so the test releases the table and closes the control files
  // itself.
  LiberaTabEnvioEmv(&e);
  FechaTodosArqControle();
}

// A voucher approved offline right after the terminal's online attempt the host answered "73"
// (chip, same amount and card, the NID before this one) is that attempt: it takes its host NSU.
TEST_F(Chip, AVoucherAfterAnAttemptAnswered73TakesThatAttemptsHostNsu) {
  // This flag makes the issuer a voucher one: the sale is logged with processing code "183000"
  // although it was set up with "003000".
  issuer_.texto[ISSUER_VOUCHER] = '1';
  ASSERT_EQ(Venda(MARCA_OFFLINE, "000000001000").size(), 1u);
  const RegLogRedecard primeira = Le(UltimoNsu());
  EXPECT_EQ(std::string(CampoRegLog(&primeira, RLR_PROCESSAMENTO), 6), "183000");
  // The first case meets every condition. Each of the others changes exactly one: the answer, the
  // entry mode, the amount or the NID.
  struct Caso {
    const char *resposta, *modo, *valor;
    uint8_t nid;
    bool liga;
  } casos[] = {
      {"73", "051", "000000001000", 255, true},  {"05", "051", "000000001000", 255, false},
      {"73", "021", "000000001000", 255, false}, {"73", "051", "000000002000", 255, false},
      {"73", "051", "000000001000", 7, false},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(std::string(c.resposta) + " " + c.modo + " " + c.valor + " " + std::to_string(c.nid));
    RegLogRedecard tentativa = Registro(48, ESTADO_FINALIZADA);
    // The card field is copied as stored from the first sale, so both records hold it in the same
    // form and can match.
    memcpy(CampoRegLog(&tentativa, RLR_CARTAO), CampoRegLog(&primeira, RLR_CARTAO), RLR_CARTAO_TAM);
    GravaCampoRegLog(&tentativa, RLR_RESPOSTA, 2, c.resposta);
    GravaCampoRegLog(&tentativa, RLR_MODO_ENTRADA, 3, c.modo);
    GravaCampoRegLog(&tentativa, RLR_VALOR, 12, c.valor);
    GravaCampoRegLog(&tentativa, RLR_NSU_HOST, 9, "987654321");
    // The NID is one byte and wraps, so the one before 0 is 255; 7 is not its predecessor.
    tentativa.bytes[RLR_NID] = c.nid;  // the request's NID is 0
    // Attempts of earlier passes stay in the log, the matching one included. The later cases
    // therefore also show that a voucher does not reach back to an older attempt.
    Insere(tentativa, Complemento());
    ASSERT_EQ(Venda(MARCA_OFFLINE, "000000001000").size(), 1u);
    const RegLogRedecard voucher = Le(UltimoNsu());
    EXPECT_EQ(voucher.bytes[RLR_ESTADO], ESTADO_OFFLINE_ARMAZENADA);
    // The field is read up to its NUL, so a voucher that was not linked gives an empty string.
    EXPECT_EQ(std::string(CampoRegLog(&voucher, RLR_NSU_HOST)), c.liga ? "987654321" : "");
  }
}

}  // namespace
