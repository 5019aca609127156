// An in-process transaction for the Redecard builders' tests: a module context, a company with
// its terminal record, acquirer entry, merchant code and keys, an issuer, and a request, on a
// scratch product root with the test clock. Builds a request and reads it back with the test
// tools' separate codec.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "isoteste.h"
#include "layout_redecard.h"
#include "montamsg_campos_redecard.h"
#include "montamsg_redecard.h"
#include "morvo_test_time.h"
#include "parametros_teste.h"
#include "redecard_teste.h"

namespace redecard_teste {

using namespace redecard;

// The track 2 and the card of the fixture (a test card number).
inline constexpr char kTrilha2[] = "4761739001010010=28122011143804400000";
inline constexpr char kCartao[] = "4761739001010010";

class MontagemTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    LeAmbienteConstrutoresRedecard();
    DefineIataRedecard("");
    ctx_ = CriaContextoRedecard(&LAYOUT_L0601);
    ASSERT_NE(ctx_, nullptr);
    terminal_.assign(TAM_REG_TERMINAL - 1, ' ');
    terminal_.push_back('\0');
    acquirer_.assign(TAM_REG_ACQUIRER - 1, '0');
    acquirer_.replace(80, 6, "000123");  // sales
    acquirer_.replace(86, 6, "000456");  // terminal opening
    acquirer_.push_back('\0');
    conf_.assign(688, ' ');
    conf_.replace(100 + 16 * 5, 15, "012345678901234");
    issuer_ = Issuer("01", "VISA", {{26, '1'}, {25, '0'}});
    issuer_.resize(TAM_REG_ISSUER, '\0');
    empresa_ = EmpresaRedecard{};
    config_ = ConfigEmpresaRedecard{};
    config_.tipoTermDigitado = '0';
    memcpy(empresa_.codigo, "00000001", 9);
    memcpy(empresa_.versaoTabela, "0000000042", 11);
    empresa_.tabelas.terminal = terminal_.data();
    empresa_.tabelas.acquirers = {acquirer_.data(), 1, static_cast<uint32_t>(TAM_REG_ACQUIRER)};
    empresa_.confEmpresa = reinterpret_cast<uint8_t *>(conf_.data());
    empresa_.config = &config_;
    ctx_->empresaAtual = &empresa_;
    ctx_->issuerAtual = reinterpret_cast<const RegIssuer *>(issuer_.data());
    mc_ = ContextoMontaRedecard{};
    mc_.modulo = ctx_;
    Requisicao(48, {"CPO:1"});
  }
  void TearDown() override {
    ctx_->empresaAtual = nullptr;
    ctx_->issuerAtual = nullptr;
    DestroiContextoRedecard(&ctx_);
  }

  // The PDV request: header (version 0x0206, terminal "TERM0001") and its strings.
  void Requisicao(uint8_t codigo, const std::vector<std::string> &textos) {
    AreasRedecard &a = ctx_->areas;
    memset(a.requisicao, 0, sizeof a.requisicao);
    a.requisicao[0] = 0x06;
    a.requisicao[1] = 0x02;
    a.requisicao[2] = 1;
    a.requisicao[3] = codigo;
    memcpy(a.requisicao + 4, "TERM0001", 8);
    memcpy(a.requisicao + 20, "00000001", 8);
    size_t n = 30;
    for (const std::string &t : textos) {
      memcpy(a.requisicao + n, t.c_str(), t.size() + 1);
      n += t.size() + 1;
    }
    a.tamRequisicao = static_cast<uint16_t>(n);
    PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(a.requisicao), static_cast<uint16_t>(n - 30));
    ctx_->dados.codigoTrn = codigo;
    ctx_->areas.regLog.bytes[RLR_CODIGO_TRN] = codigo;
  }

  // A swiped credit sale of code 48 for 10.00 with security code "123", no PIN, no TCRIP.
  void VendaCreditoTarja() {
    DadosTrnPdv &d = ctx_->dados;
    d.codigoTrn = 48;
    strcpy(d.valor, "000000001000");
    strcpy(d.cartao, kTrilha2);
    strcpy(d.validade, "2812");
    strcpy(d.modoEntrada, "021");
    strcpy(d.codigoSeguranca, "123");
    strcpy(d.serialPinpad, "PP123456");
    d.tipoCriptografiaPresente = 1;
    d.modoCriptografia = '3';
    strcpy(d.versaoCliente, "CLIENTE 1.0");
  }

  // The request of a code (or, with mti, of an MTI): the status, and the message in *saida.
  int Monta(uint8_t codigo, std::string *saida, const char *mti = nullptr, const uint8_t *cabecalho = nullptr) {
    char *buffer = buffer_;  // the build's markers point into it after the build
    const int st = mti != nullptr ? monta_msg_host(&mc_, BUSCA_POR_MTI, mti, buffer, sizeof buffer_, cabecalho)
                                  : monta_msg_host(&mc_, BUSCA_POR_CODIGO, &codigo, buffer, sizeof buffer_, cabecalho);
    if (saida != nullptr) saida->assign(buffer, st == 0 ? mc_.tamanho : 0);
    return st;
  }
  // The message behind its NII (none: cabecalho 0), read back by the test codec.
  static isoteste::Mensagem Le(const std::string &msg, size_t cabecalho = 3) {
    isoteste::Mensagem m;
    std::string erro;
    EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoRedecard(), msg.substr(cabecalho), &m, &erro)) << erro;
    return m;
  }
  // A confirmation of the log record's transaction.
  int Confirma(uint8_t codigo, std::string *saida) {
    const int st = monta_msg_confirmacao(&mc_, codigo, buffer_, sizeof buffer_);
    saida->assign(buffer_, st == 0 ? mc_.tamanho : 0);
    return st;
  }
  // The log record of an approved swiped credit sale of code 48 (NSU 000777 of 12/14 10:00).
  void LogVenda(RegLogRedecard *log, ComplementoLogRedecard *comp, uint8_t codigo = 48) {
    log->bytes[RLR_CODIGO_TRN] = codigo;
    log->bytes[RLR_ESTADO] = ESTADO_APROVADA;
    GravaCampoRegLog(log, RLR_TERMINAL, 8, "TERM0001");
    GravaCampoRegLog(log, RLR_NSU, 6, "000777");
    GravaCampoRegLog(log, RLR_PROCESSAMENTO, 6, "003000");
    GravaCampoRegLog(log, RLR_RESPOSTA, 2, "00");
    GravaCampoRegLog(log, RLR_DATA, 4, "1214");
    GravaCampoRegLog(log, RLR_HORA, 6, "100000");
    GravaCampoRegLog(log, RLR_VALOR, 12, "000000001000");
    GravaCampoRegLog(log, RLR_BIT32, 6, "476173");
    GravaCampoRegLog(log, RLR_ESTABELECIMENTO, 15, "012345678901234");
    GravaCampoRegLog(log, RLR_MODO_ENTRADA, 3, "021");
    GravaCampoRegLog(log, RLR_NSU_HOST, 9, "123456789");
    GravaCampoComplemento(comp, CLR_VALOR, 12, "000000001000");
    GravaCampoComplemento(comp, CLR_MOEDA, 3, "076");
    GravaCampoComplemento(comp, CLR_BIT124, 20, "PP123456            ");
  }

  redecard_teste::Raiz raiz_;
  morvo_test::FakeClock relogio_{morvo_test::LocalEpoch(2026, 12, 14, 10)};
  ContextoRedecard *ctx_ = nullptr;
  ContextoMontaRedecard mc_{};
  char buffer_[4096];
  EmpresaRedecard empresa_{};
  ConfigEmpresaRedecard config_{};
  std::string terminal_, acquirer_, conf_, issuer_;
};

}  // namespace redecard_teste
