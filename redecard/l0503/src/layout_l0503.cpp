// layout_l0503: the descriptor of Redecard's host layout L0503 (module version 6.1.1.20), the
// layout of the program morvoredecardl0503: the same engine without contactless capture,
// encrypted-track BINs, bill payment by card sale, the cash-back BIN query and the
// issuer-derived flags; its parameter file is read where it is, with narrower acquirer, ICC and
// AID slots, and its bill payments are a service of their own (pagamento_contas_l0503_redecard).
#include "layout_l0503.h"

#include "config_redecard.h"
#include "layout_redecard.h"
#include "offline_redecard.h"
#include "pagamento_contas_l0503_redecard.h"
#include "registros_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

const LayoutRedecard LAYOUT_L0503 = {
    .identidade = 60,
    .versao = "6.1.1.20",
    .descricao = "Modulo Morvo - Redecard L0503",
    .revisao = "e7a22631220b",
    .dataCompilacao = "20171220",
    .etiqueta = "L0503",
    .radicalArquivo = "redecard0503",
    .radicalAnterior = "redecard0502",
    .copiaArquivoAnterior = 0,
    .tamRegLog = REGLOG_REDECARD_TAMANHO,
    .tamComplemento = COMPLEMENTO_REDECARD_TAMANHO,
    .tamAcquirer = TAM_REG_ACQUIRER_L0503,
    .tamIcc = TAM_REG_ICC_L0503,
    .tamAid = TAM_REG_AID_L0503,
    .preencheIcc = 0,
    .expandeAid = 0,
    .temSemContato = 0,
    .temBinTrilhaCifrada = 0,
    .temPagamentoViaVenda = 0,
    .temConsultaBinCashBack = 0,
    .temFlagsIssuer = 0,
    .leDodirHub = 0,
    .leComunicCnf = 0,
    .chavesExtra = EXTRA_COLETA_CODIGO_VOUCHER | EXTRA_TIPO_TERM_DIGITADO | EXTRA_MB_HABILITADA |
        EXTRA_PAGAMENTO_CARNE | EXTRA_ESTABELECIMENTO_CARNE | EXTRA_CONSISTE_LIMITE_TAXA_EMBARQUE,
    // Both layouts send the same bit-123 text.
    .textoBit123 = "L0601QD",
    .respostasHost = &RESPOSTAS_HOST_L0503,
    .avisaAguardandoCarga = 0,
    .colunasCupomMaximo = 41,
    .cupomQuebraNoBranco = 1,
    .subcampo002NoInicio = 1,
    .titulosCupom = &TITULOS_CUPOM_L0503,
    .emvAidComoGravado = 1,
    .saldoDoTextoCupom = 1,
    // Settlement: a cash bill payment's reversal names "9200", no refund step on confirmation,
    // the undo's search reads no complement, and the stored offline record ends at 1246.
    .desfazCodigo76 = 1,
    .codigoEstornoConta = 65,  // the cancellation of a bill paid by card
    .mtiDesfeitoContaDinheiro = 1,
    .confirmaEstornoConta = 0,
    .procuraLogComComplemento = 0,
    .tamRegTrnOffLine = TAM_REG_TRN_OFFLINE_L0503,
    .bit48AdviceOffline = 0,
    // Its own request rows (bill payments, no deferred services or card bill payments) and the
    // same version text inside its messages.
    .tabelasMsg = &TABELAS_MSG_L0503,
    .versaoMensagens = "6.1.3.24",
    .niiPagamentoCartao = 0,
    // Its acquirer entry (143 bytes) ends before 140: reversals of codes 64-79 go where their
    // requests went.
    .offsetNiiDesfazServicos = 80,
    .temServicosDiferidos = 0,
    .temPagamentoCartao = 0,
    .desfazimentoHoraAtual = 1,
    .tamanhoBlocoStatus = "157",
    .bit61PorMtiDesfeito = 1,
    .validadeChipSemExcecao = 1,
    .textosPdv = TEXTOS_PDV_L0503,
    .quantidadeTextosPdv = QUANTIDADE_TEXTOS_PDV_L0503,
    .leComplementoCliente = 0,
    .limpaTextoPinpad = 0,
    .leParcelasPreAutorizacao = 0,
    .saqueSoComValor = 1,
    .recusaOfflineServicos = 0,
    .binCaptPpre = 0,
    .binRegraCartao4 = 0,
    .binRemapeiaProduto = 0,
    .binCapturaServico3 = 1,
    .binItensQSeparados = 1,
    .obtemParamPagamentoContas = l0503::ObtemParamPagamentoContas,
    // Typed and enciphered cards: no enciphered-card flag of its own.
    .temCartaoCifradoSeis = 0,
    // Host answers and their receipts: no voucher-cancellation receipt, a trailer after the
    // "002" lines, no bill-payment ticket, a plain offline chip receipt, no bill query in 0110,
    // a blocked table load audited under its terminal.
    .voucherSoVenda = 1,
    .trailerApos002 = 1,
    .ticketPagamentoConta = 0,
    .cupomOfflineCompleto = 0,
    .respostaConsultaConta = 0,
    .cargaBloqueadaDoTerminal = 1,
};

}  // namespace redecard
