#include "layout_redecard.h"

#include "leresp_handlers_redecard.h"
#include "offline_redecard.h"
#include "montamsg_redecard.h"
#include "pagamento_contas_l0503_redecard.h"
#include "pagamento_contas_redecard.h"
#include "qd_mem.h"
#include "tabempresa.h"
#include "titulos_redecard.h"
#include "texto_redecard.h"

namespace redecard {

const LayoutRedecard LAYOUT_L0601 = {
    /*identidade*/ 60,
    /*versao*/ "6.1.3.24",
    /*descricao*/ "Modulo Morvo - Redecard L0601",
    /*revisao*/ "88066c636ae5",
    /*dataCompilacao*/ "20171219",
    /*etiqueta*/ "L0601",
    /*radicalArquivo*/ "redecard0601",
    /*radicalAnterior*/ "redecard0600",
    /*copiaArquivoAnterior*/ 1,
    /*tamRegLog*/ REGLOG_REDECARD_TAMANHO,
    /*tamComplemento*/ COMPLEMENTO_REDECARD_TAMANHO,
    /*tamAcquirer*/ TAM_REG_ACQUIRER,
    /*tamIcc*/ TAM_REG_ICC,
    /*tamAid*/ TAM_REG_AID,
    /*preencheIcc*/ 1,
    /*expandeAid*/ 1,
    /*temSemContato*/ 1,
    /*temBinTrilhaCifrada*/ 1,
    /*temPagamentoViaVenda*/ 1,
    /*temConsultaBinCashBack*/ 1,
    /*temFlagsIssuer*/ 1,
    /*leDodirHub*/ 1,
    /*leComunicCnf*/ 1,
    /*chavesExtra*/ EXTRA_COLETA_CODIGO_VOUCHER | EXTRA_TIPO_TERM_DIGITADO | EXTRA_MB_HABILITADA |
        EXTRA_ESTABELECIMENTO_CARNE | EXTRA_COLETA_DOC_CARNE | EXTRA_CONSISTE_LIMITE_TAXA_EMBARQUE |
        EXTRA_BLOQUEIA_CB_TCPIP,
    /*textoBit123*/ "L0601QD",
    /*respostasHost*/ &RESPOSTAS_HOST_L0601,
    /*avisaAguardandoCarga*/ 1,
    /*colunasCupomMaximo*/ 38,
    /*cupomQuebraNoBranco*/ 0,
    /*subcampo002NoInicio*/ 0,
    /*titulosCupom*/ &TITULOS_CUPOM_L0601,
    /*emvAidComoGravado*/ 0,
    /*saldoDoTextoCupom*/ 0,
    // Settlement.
    /*desfazCodigo76*/ 0,
    /*codigoEstornoConta*/ 72,
    /*mtiDesfeitoContaDinheiro*/ 0,
    /*confirmaEstornoConta*/ 1,
    /*procuraLogComComplemento*/ 1,
    /*tamRegTrnOffLine*/ TAM_REG_TRN_OFFLINE,
    /*bit48AdviceOffline*/ 1,
    /*tabelasMsg*/ &TABELAS_MSG_L0601,
    /*versaoMensagens*/ "6.1.3.24",
    /*niiPagamentoCartao*/ 1,
    /*offsetNiiDesfazServicos*/ 140,
    /*temServicosDiferidos*/ 1,
    /*temPagamentoCartao*/ 1,
    /*desfazimentoHoraAtual*/ 0,
    /*tamanhoBlocoStatus*/ "131",
    /*bit61PorMtiDesfeito*/ 0,
    /*validadeChipSemExcecao*/ 0,
    /*textosPdv*/ TEXTOS_PDV_L0601,
    /*quantidadeTextosPdv*/ QUANTIDADE_TEXTOS_PDV_L0601,
    /*leComplementoCliente*/ 1,
    /*limpaTextoPinpad*/ 1,
    /*leParcelasPreAutorizacao*/ 1,
    /*saqueSoComValor*/ 0,
    /*recusaOfflineServicos*/ 1,
    /*binCaptPpre*/ 1,
    /*binRegraCartao4*/ 1,
    /*binRemapeiaProduto*/ 1,
    /*binCapturaServico3*/ 0,
    /*binItensQSeparados*/ 0,
    /*obtemParamPagamentoContas*/ ObtemParamPagamentoContas,
    // Typed and enciphered cards.
    /*temCartaoCifradoSeis*/ 1,
    // Host answers and their receipts.
    /*voucherSoVenda*/ 0,
    /*trailerApos002*/ 0,
    /*ticketPagamentoConta*/ 1,
    /*cupomOfflineCompleto*/ 1,
    /*respostaConsultaConta*/ 1,
    /*cargaBloqueadaDoTerminal*/ 0,
};

// L0503: the same engine without contactless capture, encrypted-track BINs, bill payment by card
// sale, the cash-back BIN query and the issuer-derived flags; its parameter file is read where
// it is, with narrower acquirer, ICC and AID slots.
const LayoutRedecard LAYOUT_L0503 = {
    /*identidade*/ 60,
    /*versao*/ "6.1.1.20",
    /*descricao*/ "Modulo Morvo - Redecard L0503",
    /*revisao*/ "e7a22631220b",
    /*dataCompilacao*/ "20171220",
    /*etiqueta*/ "L0503",
    /*radicalArquivo*/ "redecard0503",
    /*radicalAnterior*/ "redecard0502",
    /*copiaArquivoAnterior*/ 0,
    /*tamRegLog*/ REGLOG_REDECARD_TAMANHO,
    /*tamComplemento*/ COMPLEMENTO_REDECARD_TAMANHO,
    /*tamAcquirer*/ TAM_REG_ACQUIRER_L0503,
    /*tamIcc*/ TAM_REG_ICC_L0503,
    /*tamAid*/ TAM_REG_AID_L0503,
    /*preencheIcc*/ 0,
    /*expandeAid*/ 0,
    /*temSemContato*/ 0,
    /*temBinTrilhaCifrada*/ 0,
    /*temPagamentoViaVenda*/ 0,
    /*temConsultaBinCashBack*/ 0,
    /*temFlagsIssuer*/ 0,
    /*leDodirHub*/ 0,
    /*leComunicCnf*/ 0,
    /*chavesExtra*/ EXTRA_COLETA_CODIGO_VOUCHER | EXTRA_TIPO_TERM_DIGITADO | EXTRA_MB_HABILITADA |
        EXTRA_PAGAMENTO_CARNE | EXTRA_ESTABELECIMENTO_CARNE | EXTRA_CONSISTE_LIMITE_TAXA_EMBARQUE,
    // Both layouts send the same bit-123 text.
    /*textoBit123*/ "L0601QD",
    /*respostasHost*/ &RESPOSTAS_HOST_L0503,
    /*avisaAguardandoCarga*/ 0,
    /*colunasCupomMaximo*/ 41,
    /*cupomQuebraNoBranco*/ 1,
    /*subcampo002NoInicio*/ 1,
    /*titulosCupom*/ &TITULOS_CUPOM_L0503,
    /*emvAidComoGravado*/ 1,
    /*saldoDoTextoCupom*/ 1,
    // Settlement: a cash bill payment's reversal names "9200", no refund step on confirmation,
    // the undo's search reads no complement, and the stored offline record ends at 1246.
    /*desfazCodigo76*/ 1,
    /*codigoEstornoConta*/ 65,  // the cancellation of a bill paid by card
    /*mtiDesfeitoContaDinheiro*/ 1,
    /*confirmaEstornoConta*/ 0,
    /*procuraLogComComplemento*/ 0,
    /*tamRegTrnOffLine*/ TAM_REG_TRN_OFFLINE_L0503,
    /*bit48AdviceOffline*/ 0,
    // Its own request rows (bill payments, no deferred services or card bill payments) and the
    // same version text inside its messages.
    /*tabelasMsg*/ &TABELAS_MSG_L0503,
    /*versaoMensagens*/ "6.1.3.24",
    /*niiPagamentoCartao*/ 0,
    // Its acquirer entry (143 bytes) ends before 140: reversals of codes 64-79 go where their
    // requests went.
    /*offsetNiiDesfazServicos*/ 80,
    /*temServicosDiferidos*/ 0,
    /*temPagamentoCartao*/ 0,
    /*desfazimentoHoraAtual*/ 1,
    /*tamanhoBlocoStatus*/ "157",
    /*bit61PorMtiDesfeito*/ 1,
    /*validadeChipSemExcecao*/ 1,
    /*textosPdv*/ TEXTOS_PDV_L0503,
    /*quantidadeTextosPdv*/ QUANTIDADE_TEXTOS_PDV_L0503,
    /*leComplementoCliente*/ 0,
    /*limpaTextoPinpad*/ 0,
    /*leParcelasPreAutorizacao*/ 0,
    /*saqueSoComValor*/ 1,
    /*recusaOfflineServicos*/ 0,
    /*binCaptPpre*/ 0,
    /*binRegraCartao4*/ 0,
    /*binRemapeiaProduto*/ 0,
    /*binCapturaServico3*/ 1,
    /*binItensQSeparados*/ 1,
    /*obtemParamPagamentoContas*/ l0503::ObtemParamPagamentoContas,
    // Typed and enciphered cards: no enciphered-card flag of its own.
    /*temCartaoCifradoSeis*/ 0,
    // Host answers and their receipts: no voucher-cancellation receipt, a trailer after the
    // "002" lines, no bill-payment ticket, a plain offline chip receipt, no bill query in 0110,
    // a blocked table load audited under its terminal.
    /*voucherSoVenda*/ 1,
    /*trailerApos002*/ 1,
    /*ticketPagamentoConta*/ 0,
    /*cupomOfflineCompleto*/ 0,
    /*respostaConsultaConta*/ 0,
    /*cargaBloqueadaDoTerminal*/ 1,
};

ContextoRedecard *CriaContextoRedecard(const LayoutRedecard *layout) {
  if (layout == nullptr) return nullptr;
  auto *ctx = static_cast<ContextoRedecard *>(QD_MemMallocZero(sizeof(ContextoRedecard)));
  if (ctx == nullptr) return nullptr;
  ctx->layout = layout;
  ctx->linkDriver = -1;
  ctx->empresas = static_cast<EmpresaRedecard *>(
      InicializaTabEmpresas(&ctx->numEmpresas, &ctx->capEmpresas, sizeof(EmpresaRedecard)));
  QD_RandomSeed(&ctx->aleatorio, QD_RandomSeedValue());
  return ctx;
}

void DestroiContextoRedecard(ContextoRedecard **contexto) {
  if (contexto == nullptr || *contexto == nullptr) return;
  ContextoRedecard *ctx = *contexto;
  if (ctx->empresas != nullptr) {
    for (int i = 0; i < ctx->numEmpresas; ++i) LiberaEmpresa(&ctx->empresas[i]);
    QD_MemFree(ctx->empresas);
  }
  QD_MemWipe(ctx, sizeof *ctx);
  QD_MemFree(ctx);
  *contexto = nullptr;
}

}  // namespace redecard
