// The PDV's confirmations, non-confirmations and pending-transaction messages: the record's
// final state, the host confirmation or reversal they cause, the stored offline copies they
// settle, and no reply to the PDV.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../basico/tests/respostas_gerente_teste.h"
#include "cifraregistro.h"
#include "confirmacao_redecard.h"
#include "desfaz_teste.h"
#include "despacho_redecard.h"
#include "offline_redecard.h"
#include "trataoffline_redecard.h"

using namespace redecard;
using redecard_teste::DesfazTeste;
using redecard_teste::kEmpresaDesfaz;

namespace {

class Confirma : public DesfazTeste {
 protected:
  void SetUp() override {
    DesfazTeste::SetUp();
    ASSERT_EQ(DefineRaizChaves(m_.raiz.root.path().c_str()), 0);
    basico_test::MakeDir(m_.raiz / "etc");
    ASSERT_EQ(CriaDiretorioOffLine(kEmpresaDesfaz, nullptr, 0), 0);
    m_.ctx->empresas[0].filaOffline = CriaFilaTrnOffLine(kEmpresaDesfaz);
    ASSERT_NE(m_.ctx->empresas[0].filaOffline, nullptr);
  }
  void TearDown() override {
    DestroiFilaTrnOffLine(static_cast<FilaTrnOffLine *>(m_.ctx->empresas[0].filaOffline));
    LiberaNosLivresOffLine();
    DefineRaizChaves(nullptr);
    DesfazTeste::TearDown();
  }
  FilaTrnOffLine *Fila() { return static_cast<FilaTrnOffLine *>(m_.ctx->empresas[0].filaOffline); }
  std::string Arquivo(const std::string &nsu) {
    return m_.raiz / ("tmp/redecard/transmissao/" + std::string(kEmpresaDesfaz) + "/off-" + nsu + ".atx");
  }
  // A stored copy of the record in the company's queue.
  void Armazena(const std::string &nsu, const RegLogRedecard &r) {
    std::string registro(TAM_REG_TRN_OFFLINE, '\0');
    registro.replace(0, 16, "4761739001010010");
    ASSERT_EQ(InsereTrnOffLine(Fila(), kEmpresaDesfaz, nsu.c_str(), registro.data(), TAM_REG_TRN_OFFLINE, &r), 0);
  }
  // Message type `tipo` about the record: its date and NSU, then the items.
  void Trata(uint8_t tipo, const std::string &nsu, const std::vector<std::string> &itens = {}) {
    std::vector<std::string> campos = {Hoje() + nsu};
    campos.insert(campos.end(), itens.begin(), itens.end());
    std::string req = redecard_teste::RequisicaoPdv(0, kEmpresaDesfaz, "TERM0001", campos);
    req[2] = static_cast<char>(tipo);
    const std::vector<std::string> respostas = fake_tilbex::RespostasGerente(5, 0, [&] {
      m_.Requisicao(req);
      TrataRequisicaoPdv(m_.ctx);
    });
    FinalizaComunicacaoPdv();
    EXPECT_TRUE(respostas.empty()) << "the PDV got a reply to message " << int(tipo);
  }
  // The next frame on the driver link: its type, id and MTI.
  struct Frame {
    uint8_t tipo;
    std::string id, mti;
  };
  Frame Proximo() {
    const std::string f = canal_test::LeMensagem(tx_);
    if (f.size() < INTERCOM_TAM_CABECALHO + TAMANHO_NII + 4) {
      ADD_FAILURE() << "short frame";
      return {};
    }
    return {static_cast<uint8_t>(f[0] & 0x7F), f.substr(1, 8), f.substr(INTERCOM_TAM_CABECALHO + TAMANHO_NII, 4)};
  }
  // Sends a confirmation the test knows of, so that the next frame read shows whether anything
  // was sent before it.
  void Marco() {
    const std::string nsu = Insere(Registro(48, ESTADO_APROVADA), Complemento());
    Trata(128, nsu);
  }
};

TEST_F(Confirma, EachMessageMovesTheRecordAndSendsItsConfirmationOrReversal) {
  struct Caso {
    uint8_t tipo, estado;
    const char *resposta;
    uint8_t estadoFinal;
    const char *mti;  // what goes to the host; "" nothing
  } casos[] = {
      {128, ESTADO_APROVADA, "00", ESTADO_FINALIZADA, "0202"},
      {130, ESTADO_APROVADA, "00", ESTADO_FINALIZADA, "0202"},
      {128, ESTADO_FINALIZADA, "00", ESTADO_FINALIZADA, ""},
      {129, ESTADO_APROVADA, "00", ESTADO_DESFEITA, "0420"},
      {131, ESTADO_APROVADA, "05", ESTADO_FINALIZADA, ""},
      {134, ESTADO_APROVADA, "00", ESTADO_PENDENTE_CONFIRMADA, "0202"},
      {135, ESTADO_APROVADA, "05", ESTADO_PENDENTE_NAO_CONFIRMADA, "0420"},
      {135, ESTADO_FINALIZADA, "00", ESTADO_FINALIZADA, ""},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(testing::Message() << int(c.tipo) << " on state " << int(c.estado) << " " << c.resposta);
    RegLogRedecard r = Registro(48, c.estado);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, c.resposta);
    const std::string nsu = Insere(r, Complemento());
    const uint32_t reversoes = QuantidadeTabDesfazimento();
    Trata(c.tipo, nsu);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], c.estadoFinal);
    EXPECT_EQ(QuantidadeTabDesfazimento() - reversoes, strcmp(c.mti, "0420") == 0 ? 1u : 0u);
    if (c.mti[0] != '\0') {
      const Frame f = Proximo();
      EXPECT_EQ(f.mti, c.mti);
      if (strcmp(c.mti, "0202") == 0) {
        EXPECT_EQ(f.tipo, 1);
        EXPECT_EQ(f.id, "00" + nsu);
      }
    }
    Marco();
    EXPECT_EQ(Proximo().mti, "0202") << "something else was sent before";
    EsvaziaTabTimeout();
  }
}

TEST_F(Confirma, APartialApprovalOfAPdvListingTratItem1IsConfirmedAsApproved) {
  for (uint8_t trat : {1, 0}) {
    RegLogRedecard r = Registro(48, ESTADO_APROVADA);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "87");
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, "009000");
    r.bytes[RLR_TRAT_ITEM1] = trat;
    const std::string nsu = Insere(r, Complemento());
    Trata(128, nsu);
    const RegLogRedecard lido = Le(nsu);
    EXPECT_EQ(std::string(CampoRegLog(&lido, RLR_RESPOSTA), 2), trat ? "00" : "87");
    EXPECT_EQ(Proximo().mti, "0202");
  }
}

TEST_F(Confirma, AConfirmedBillRefundMovesTheRefundedRecordTo135AndLinksThem) {
  const std::string conta = Insere(Registro(50, ESTADO_FINALIZADA), Complemento());
  RegLogRedecard r = Registro(72, ESTADO_APROVADA);
  GravaCampoRegLog(&r, RLR_NSU_RELACIONADO, 6, conta.c_str());
  ComplementoLogRedecard c = Complemento();
  GravaCampoComplemento(&c, CLR_DATA_REFERENCIADA, 4, Hoje().c_str());
  const std::string estorno = Insere(r, c);
  Trata(128, estorno);
  const RegLogRedecard ref = Le(conta);
  EXPECT_EQ(ref.bytes[RLR_ESTADO], ESTADO_ESTORNO_CONTA_CONFIRMADO);
  EXPECT_EQ(std::string(CampoRegLog(&ref, RLR_NSU_RELACIONADO), 6), estorno);
  EXPECT_EQ(Le(estorno).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
}

TEST_F(Confirma, AConfirmedCancellationOfAStoredOfflineSaleDeletesItsFile) {
  const RegLogRedecard venda = Registro(48, '#');
  const std::string nsuVenda = Insere(venda, Complemento());
  Armazena(nsuVenda, venda);
  ASSERT_TRUE(basico_test::Exists(Arquivo(nsuVenda)));
  RegLogRedecard r = Registro(35, ESTADO_APROVADA);
  GravaCampoRegLog(&r, RLR_NSU_RELACIONADO, 6, nsuVenda.c_str());
  ComplementoLogRedecard c = Complemento();
  c.bytes[CLR_CODIGO_REFERENCIADO] = CODIGO_OFFLINE;
  const std::string cancelamento = Insere(r, c);
  Trata(128, cancelamento);
  EXPECT_FALSE(basico_test::Exists(Arquivo(nsuVenda)));
  EXPECT_EQ(Le(cancelamento).bytes[RLR_ESTADO], ESTADO_APROVADA);
  EXPECT_EQ(Fila()->numArquivos, 0);
}

TEST_F(Confirma, ANonConfirmedVoucherSaleWithItsBalanceIsFlaggedForA9300) {
  for (const char *processamento : {"183000", "003000"}) {
    RegLogRedecard r = Registro(48, ESTADO_APROVADA);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, processamento);
    const std::string nsu = Insere(r, Complemento());
    Trata(129, nsu, {"VLDISP:000000001000"});
    EXPECT_EQ(Le(nsu).bytes[RLR_DESFAZ_9300], strcmp(processamento, "183000") == 0 ? 1 : 0) << processamento;
    EsvaziaTabTimeout();
  }
}

TEST_F(Confirma, ANonConfirmedOfflineSaleIsDroppedWithItsFileAndNothingGoesToTheHost) {
  const RegLogRedecard venda = Registro(CODIGO_OFFLINE, ESTADO_OFFLINE_ARMAZENADA);
  const std::string nsu = Insere(venda, Complemento());
  Armazena(nsu, venda);
  Trata(129, nsu);
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_OFFLINE_NAO_CONFIRMADA);
  EXPECT_FALSE(basico_test::Exists(Arquivo(nsu)));
  EXPECT_EQ(QuantidadeTabDesfazimento(), 0u);
  Marco();
  EXPECT_EQ(Proximo().mti, "0202");
}

}  // namespace
