/* montamsg_campos: the value builders of Safra's bits (one function per bit or variant). Each
 * takes the build and the bit's format index, finds its value in the ContextoMontaSafra of the
 * build, and writes it with MontaCampoTipado or drops the bit. */
#ifndef SAFRA_MONTAMSG_CAMPOS_H
#define SAFRA_MONTAMSG_CAMPOS_H

#include "iso_monta.h"

namespace safra {

int MontaNumCartao(IsoMontagem *m, uint8_t indice);
int MontaProcessamento(IsoMontagem *m, uint8_t indice);
int MontaProcessamentoCarga(IsoMontagem *m, uint8_t indice);
int MontaValor(IsoMontagem *m, uint8_t indice);
int MontaDataHoraZero(IsoMontagem *m, uint8_t indice);
int MontaNsuZero(IsoMontagem *m, uint8_t indice);
int MontaDataHoraLocalZero(IsoMontagem *m, uint8_t indice);
int MontaValidade(IsoMontagem *m, uint8_t indice);
int MontaPosDataCode(IsoMontagem *m, uint8_t indice);
int MontaPosDataCodeCancelamento(IsoMontagem *m, uint8_t indice);
int MontaPosDataCodeDesfazimento(IsoMontagem *m, uint8_t indice);
int MontaSequenciaCartao(IsoMontagem *m, uint8_t indice);
int MontaCodigoFuncao(IsoMontagem *m, uint8_t indice);
int MontaTrilha2(IsoMontagem *m, uint8_t indice);
int MontaTerminal(IsoMontagem *m, uint8_t indice);
int MontaEstabelecimento(IsoMontagem *m, uint8_t indice);
int MontaTrilha1(IsoMontagem *m, uint8_t indice);
int MontaDadosEstruturados(IsoMontagem *m, uint8_t indice);
int MontaMoeda(IsoMontagem *m, uint8_t indice);
int MontaPinBlock(IsoMontagem *m, uint8_t indice);
int MontaKsn(IsoMontagem *m, uint8_t indice);
int MontaDadosChip(IsoMontagem *m, uint8_t indice);
int MontaOriginalAviso(IsoMontagem *m, uint8_t indice);
int MontaOriginalCancelamento(IsoMontagem *m, uint8_t indice);
int MontaVersaoSoftware(IsoMontagem *m, uint8_t indice);
int MontaParcelas(IsoMontagem *m, uint8_t indice);
int MontaContadorCarga(IsoMontagem *m, uint8_t indice);

/* Reversal advice (1420), from the reversal record. */
int MontaNumCartaoDesfaz(IsoMontagem *m, uint8_t indice);
int MontaProcessamentoDesfaz(IsoMontagem *m, uint8_t indice);
int MontaValorDesfaz(IsoMontagem *m, uint8_t indice);
int MontaDataHoraDesfaz(IsoMontagem *m, uint8_t indice);
int MontaNsuDesfaz(IsoMontagem *m, uint8_t indice);
int MontaDataHoraLocalAgora(IsoMontagem *m, uint8_t indice);
int MontaValidadeDesfaz(IsoMontagem *m, uint8_t indice);
int MontaTerminalDesfaz(IsoMontagem *m, uint8_t indice);
int MontaEstabelecimentoDesfaz(IsoMontagem *m, uint8_t indice);
int MontaOriginalDesfaz(IsoMontagem *m, uint8_t indice);

/* Confirmations, from the transaction's record. */
int MontaValorConfirmacao(IsoMontagem *m, uint8_t indice);
int MontaDataHoraConfirmacao(IsoMontagem *m, uint8_t indice);
int MontaNsuConfirmacao(IsoMontagem *m, uint8_t indice);
int MontaDataHoraLocalConfirmacao(IsoMontagem *m, uint8_t indice);
int MontaValidadeConfirmacao(IsoMontagem *m, uint8_t indice);

/* Probe answer (1614), from the received 1604. */
int MontaEcoSonda(IsoMontagem *m, uint8_t indice);
int MontaDataHoraSonda(IsoMontagem *m, uint8_t indice);
int MontaRespostaSonda(IsoMontagem *m, uint8_t indice);

/* Builders that no writer or confirmation row uses: constants, the local date and time,
 * text fields of the request context, echoes of the last answer read, the response code of
 * the transaction's record, a card number for every kind of card data, and a cancellation
 * check against the referenced transaction's record. */
int MontaConstanteZero(IsoMontagem *m, uint8_t indice);
int MontaConstante001(IsoMontagem *m, uint8_t indice);
int MontaConstante86(IsoMontagem *m, uint8_t indice);
int MontaDataAtual(IsoMontagem *m, uint8_t indice); /* MMDD */
int MontaHoraAtual(IsoMontagem *m, uint8_t indice); /* hhmmss */
/* The request's text field, dropped when empty. */
int MontaDocumento(IsoMontagem *m, uint8_t indice);
int MontaDataReferenciada(IsoMontagem *m, uint8_t indice);
int MontaDataReferenciadaLonga(IsoMontagem *m, uint8_t indice);
int MontaCodigoAutorizacao(IsoMontagem *m, uint8_t indice);
int MontaDocumentoReferenciado(IsoMontagem *m, uint8_t indice);
/* Bit 11, 12, 13 or 125 of the last answer read as it came, dropped when it had none. */
int MontaEcoNsuResposta(IsoMontagem *m, uint8_t indice);
int MontaEcoDataHoraResposta(IsoMontagem *m, uint8_t indice);
int MontaEcoDataResposta(IsoMontagem *m, uint8_t indice);
int MontaEcoBit125Resposta(IsoMontagem *m, uint8_t indice);
/* The record's response code, "283" when the record's state is 5, 6 or 134 (not sent or timed
 * out, undone, pending and not confirmed); dropped without a record. */
int MontaCodigoRespostaEstado(IsoMontagem *m, uint8_t indice);
/* The request's card number for either kind of card data (of a track, the characters before
 * '='), copied into the record and masked as bit 2 is. */
int MontaNumCartaoQualquer(IsoMontagem *m, uint8_t indice);
/* Reads the referenced transaction (the record's referenced NSU and date) from the company's
 * log: 9 when it cannot be read or its merchant is not the company's; 10 when its amount or host
 * reference differ from the request's; otherwise its host reference goes to the context's long
 * referenced document and the bit is dropped (the check sends nothing). */
int MontaConfereCancelamento(IsoMontagem *m, uint8_t indice);

/* The class rule of Safra's layout: a track's card number (before '=') into the log record. */
void GuardaCartaoTrilha(IsoMontagem *m, uint8_t indice, const char *valor, uint32_t tamanho);

}  // namespace safra

#endif
