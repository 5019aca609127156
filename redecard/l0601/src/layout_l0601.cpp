// layout_l0601: the descriptor of Redecard's host layout L0601 (module version 6.1.3.24), the
// layout of the program morvoredecardl0601: contactless capture, encrypted-track BINs, bill
// payment by card sale, the cash-back BIN query and the issuer-derived flags; its parameter file
// "redecard0601" is copied from "redecard0600" when missing.
#include "layout_l0601.h"

#include "config_redecard.h"
#include "layout_redecard.h"
#include "offline_redecard.h"
#include "pagamento_contas_redecard.h"
#include "registros_redecard.h"
#include "tabelas_redecard.h"
#include "titulos_redecard.h"

namespace redecard {

const LayoutRedecard LAYOUT_L0601 = {
    .identidade = 60,
    .versao = "6.1.3.24",
    .descricao = "Modulo Morvo - Redecard L0601",
    .revisao = "88066c636ae5",
    .dataCompilacao = "20171219",
    .etiqueta = "L0601",
    .radicalArquivo = "redecard0601",
    .radicalAnterior = "redecard0600",
    .copiaArquivoAnterior = 1,
    .tamRegLog = REGLOG_REDECARD_TAMANHO,
    .tamComplemento = COMPLEMENTO_REDECARD_TAMANHO,
    .tamAcquirer = TAM_REG_ACQUIRER,
    .tamIcc = TAM_REG_ICC,
    .tamAid = TAM_REG_AID,
    .preencheIcc = 1,
    .expandeAid = 1,
    .temSemContato = 1,
    .temBinTrilhaCifrada = 1,
    .temPagamentoViaVenda = 1,
    .temConsultaBinCashBack = 1,
    .temFlagsIssuer = 1,
    .leDodirHub = 1,
    .leComunicCnf = 1,
    .chavesExtra = EXTRA_COLETA_CODIGO_VOUCHER | EXTRA_TIPO_TERM_DIGITADO | EXTRA_MB_HABILITADA |
        EXTRA_ESTABELECIMENTO_CARNE | EXTRA_COLETA_DOC_CARNE | EXTRA_CONSISTE_LIMITE_TAXA_EMBARQUE |
        EXTRA_BLOQUEIA_CB_TCPIP,
    .textoBit123 = "L0601QD",
    .respostasHost = &RESPOSTAS_HOST_L0601,
    .avisaAguardandoCarga = 1,
    .colunasCupomMaximo = 38,
    .cupomQuebraNoBranco = 0,
    .subcampo002NoInicio = 0,
    .titulosCupom = &TITULOS_CUPOM_REDECARD,  // the network's titles as they are
    .emvAidComoGravado = 0,
    .saldoDoTextoCupom = 0,
    // Settlement.
    .desfazCodigo76 = 0,
    .codigoEstornoConta = 72,
    .mtiDesfeitoContaDinheiro = 0,
    .confirmaEstornoConta = 1,
    .procuraLogComComplemento = 1,
    .tamRegTrnOffLine = TAM_REG_TRN_OFFLINE,
    .bit48AdviceOffline = 1,
    .tabelasMsg = &TABELAS_MSG_L0601,
    .versaoMensagens = "6.1.3.24",
    .niiPagamentoCartao = 1,
    .offsetNiiDesfazServicos = 140,
    .temServicosDiferidos = 1,
    .temPagamentoCartao = 1,
    .desfazimentoHoraAtual = 0,
    .tamanhoBlocoStatus = "131",
    .bit61PorMtiDesfeito = 0,
    .validadeChipSemExcecao = 0,
    .textosPdv = TEXTOS_PDV_L0601,
    .quantidadeTextosPdv = QUANTIDADE_TEXTOS_PDV_L0601,
    .leComplementoCliente = 1,
    .limpaTextoPinpad = 1,
    .leParcelasPreAutorizacao = 1,
    .saqueSoComValor = 0,
    .recusaOfflineServicos = 1,
    .binCaptPpre = 1,
    .binRegraCartao4 = 1,
    .binRemapeiaProduto = 1,
    .binCapturaServico3 = 0,
    .binItensQSeparados = 0,
    .obtemParamPagamentoContas = ObtemParamPagamentoContas,
    // Typed and enciphered cards.
    .temCartaoCifradoSeis = 1,
    // Host answers and their receipts.
    .voucherSoVenda = 0,
    .trailerApos002 = 0,
    .ticketPagamentoConta = 1,
    .cupomOfflineCompleto = 1,
    .respostaConsultaConta = 1,
    .cargaBloqueadaDoTerminal = 0,
};

}  // namespace redecard
