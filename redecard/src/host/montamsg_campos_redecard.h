// montamsg_campos_redecard: the value builders of the Redecard request and confirmation rows,
// one per field variant, which the rows name (montamsg_linhas_redecard.h), and the environment
// they read once.
//
// Every builder has the engine's shape (iso_monta.h) and finds the transaction in the build's
// ContextoMontaRedecard: the request data, the log record and complement (which it fills, so the
// log holds what was sent), the company with its terminal record, the card's issuer, the
// reversal record or the probe. Values kept for the reply and the receipt go to the complement
// (receipt amount at 214, currency at 210, cryptogram at 194, plan at 82, bit-47 values at 55,
// 248 and 258) or to the log record, which the module clears per request.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "iso_monta.h"
#include "montamsg_redecard.h"

namespace redecard {

// Builder results besides MontaCampoIso's (the texts of TraduzErroMontaMsg).
constexpr int MONTA_DADOS_INVALIDOS_PDV = 10;
constexpr int MONTA_SENHA_INVALIDA = 11;
constexpr int MONTA_ESTAB_INDEFINIDO = 12;
constexpr int MONTA_ERRO_CRIPTOGRAFIA = 22;
constexpr int MONTA_TAXA_EMBARQUE = 30;
constexpr int MONTA_TRN_ORIGEM_DESFEITA = 224;

// Marker slot set by the amount builders when the company's data key has a 3DES part, so that
// bit 47 carries the enciphered block (sub-element 015); the engine clears it per build.
constexpr int MARCA_3DES = 6;

// Reads the environment the builders consult (IATA; the switch-off of the card expiry checks,
// said once in the audit trail). Called once at start, before the first build.
void LeAmbienteConstrutoresRedecard();

// The environment values the builders read once at start (tests set them through here).
void DefineIataRedecard(const char *valor);

// The amount a transaction's request carried in bit 4, as its log record and complement keep
// it (its reversal carries the same): the receipt amount for a purchase with withdrawal
// ("090000") and its refund ("200000"), whose bit 4 is the total, else the log's amount. The
// text is not NUL-ended; its length in *tamanho.
const char *ValorBit4Transacao(const RegLogRedecard *registro,
                               const ComplementoLogRedecard *complemento, size_t *tamanho);

// ---- Builders (bits 2 to 45, 49 to 127) ----------------------------------------------------------
int MontaBit2(IsoMontagem *m, uint8_t indice);
int MontaBit2Digitado(IsoMontagem *m, uint8_t indice);
int MontaBit3(IsoMontagem *m, uint8_t indice);
int MontaBit3Requisicao(IsoMontagem *m, uint8_t indice);
int MontaBit3Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit3Advice(IsoMontagem *m, uint8_t indice);
int MontaBit3Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit4(IsoMontagem *m, uint8_t indice);
int MontaBit4Saque(IsoMontagem *m, uint8_t indice);
int MontaBit4Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit4Zero(IsoMontagem *m, uint8_t indice);
int MontaBit4Consulta(IsoMontagem *m, uint8_t indice);
int MontaBit4Advice(IsoMontagem *m, uint8_t indice);
int MontaBit4Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit7(IsoMontagem *m, uint8_t indice);
int MontaBit7Posicao(IsoMontagem *m, uint8_t indice);
int MontaBit7Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit7Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit11(IsoMontagem *m, uint8_t indice);
int MontaBit11Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit11Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit12(IsoMontagem *m, uint8_t indice);
int MontaBit12Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit13(IsoMontagem *m, uint8_t indice);
int MontaBit13Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit14(IsoMontagem *m, uint8_t indice);
int MontaBit14Digitado(IsoMontagem *m, uint8_t indice);
int MontaBit14Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit15(IsoMontagem *m, uint8_t indice);
int MontaBit15Cdc(IsoMontagem *m, uint8_t indice);
int MontaBit15Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit22(IsoMontagem *m, uint8_t indice);
int MontaBit22Digitado(IsoMontagem *m, uint8_t indice);
int MontaBit22Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit22PrivateLabel(IsoMontagem *m, uint8_t indice);
int MontaBit22Avs(IsoMontagem *m, uint8_t indice);
int MontaBit22Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit23(IsoMontagem *m, uint8_t indice);
int MontaBit32(IsoMontagem *m, uint8_t indice);
int MontaBit32PrivateLabel(IsoMontagem *m, uint8_t indice);
int MontaBit32Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit32Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit35Trilha2(IsoMontagem *m, uint8_t indice);
int MontaBit35Condicional(IsoMontagem *m, uint8_t indice);
int MontaBit35Digitado(IsoMontagem *m, uint8_t indice);
int MontaBit39(IsoMontagem *m, uint8_t indice);
int MontaBit39Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit39Advice(IsoMontagem *m, uint8_t indice);
int MontaBit39Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit41(IsoMontagem *m, uint8_t indice);
int MontaBit41Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit41Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit42(IsoMontagem *m, uint8_t indice);
int MontaBit42Alternativo(IsoMontagem *m, uint8_t indice);
int MontaBit42Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit42Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit45Trilha1(IsoMontagem *m, uint8_t indice);
int MontaBit49(IsoMontagem *m, uint8_t indice);
int MontaBit49Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit52(IsoMontagem *m, uint8_t indice);
int MontaBit52Debito(IsoMontagem *m, uint8_t indice);
int MontaBit52Senha(IsoMontagem *m, uint8_t indice);
int MontaBit52Digitado(IsoMontagem *m, uint8_t indice);
int MontaBit54Saque(IsoMontagem *m, uint8_t indice);
int MontaBit54Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit55Chip(IsoMontagem *m, uint8_t indice);
int MontaBit55Advice(IsoMontagem *m, uint8_t indice);
int MontaBit61(IsoMontagem *m, uint8_t indice);
int MontaBit61Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit63(IsoMontagem *m, uint8_t indice);
int MontaBit63Ip(IsoMontagem *m, uint8_t indice);
int MontaBit67(IsoMontagem *m, uint8_t indice);
int MontaBit67Cdc(IsoMontagem *m, uint8_t indice);
int MontaBit70(IsoMontagem *m, uint8_t indice);
int MontaBit70Zero(IsoMontagem *m, uint8_t indice);
int MontaBit123(IsoMontagem *m, uint8_t indice);
int MontaBit124(IsoMontagem *m, uint8_t indice);
int MontaBit124Pinpad(IsoMontagem *m, uint8_t indice);
int MontaBit124Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit127Zeros(IsoMontagem *m, uint8_t indice);

// ---- Source transaction and kept plan (montamsg_campos_origem_redecard.cpp) ----------------------
int MontaBit14TrnOrigem(IsoMontagem *m, uint8_t indice);
int MontaBit14Cancelamento(IsoMontagem *m, uint8_t indice);
int MontaBit14Estorno(IsoMontagem *m, uint8_t indice);
int MontaBit14PreAutorizacao(IsoMontagem *m, uint8_t indice);
int MontaBit22TrnOrigem(IsoMontagem *m, uint8_t indice);
int MontaBit42TrnOrigem(IsoMontagem *m, uint8_t indice);
int MontaBit48Estorno(IsoMontagem *m, uint8_t indice);
int MontaBit54Estorno(IsoMontagem *m, uint8_t indice);
int MontaBit56Estorno(IsoMontagem *m, uint8_t indice);
int MontaBit62PrivateLabel(IsoMontagem *m, uint8_t indice);
int MontaBit62Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit62Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit62Estorno(IsoMontagem *m, uint8_t indice);
int MontaBit90(IsoMontagem *m, uint8_t indice);
int MontaBit90Cancelamento(IsoMontagem *m, uint8_t indice);
int MontaBit90PreAutorizacao(IsoMontagem *m, uint8_t indice);
int MontaBit90PrivateLabel(IsoMontagem *m, uint8_t indice);
int MontaBit90Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit127Offline(IsoMontagem *m, uint8_t indice);
int MontaBit127Confirmacao(IsoMontagem *m, uint8_t indice);

// ---- Probe answer and advice (montamsg_campos_sonda_redecard.cpp) -------------------------------
int MontaBit7Sonda(IsoMontagem *m, uint8_t indice);
int MontaBit11Sonda(IsoMontagem *m, uint8_t indice);
int MontaBit12Sonda(IsoMontagem *m, uint8_t indice);
int MontaBit13Sonda(IsoMontagem *m, uint8_t indice);
int MontaBit42Sonda(IsoMontagem *m, uint8_t indice);
int MontaBit125Sonda(IsoMontagem *m, uint8_t indice);
int MontaBit127Sonda(IsoMontagem *m, uint8_t indice);
int MontaCodRespostaSonda(IsoMontagem *m, uint8_t indice);
int MontaBit35Advice(IsoMontagem *m, uint8_t indice);
int MontaBit38Advice(IsoMontagem *m, uint8_t indice);

// ---- Bit 47 (bit47_redecard.cpp) ------------------------------------------------------------------
int MontaBit47(IsoMontagem *m, uint8_t indice);
int MontaBit47Advice(IsoMontagem *m, uint8_t indice);
int MontaBit47Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit47Desfazimento9300(IsoMontagem *m, uint8_t indice);
int MontaTagAdicionaisSonda(IsoMontagem *m, uint8_t indice);
int MontaBit47Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit47Carga(IsoMontagem *m, uint8_t indice);
// The 3DES block of 12 characters of a value (one of 1 to 12 characters zero-filled on the left)
// and the last 4 of a 6-digit NSU, under the company's 32-digit data key (two-key 3DES-EDE), as
// 16 hexadecimal digits and NUL: 1, else 0 (no key, no value, or texts that are not hexadecimal
// of their widths).
int Cifra3DesChaveEmpresa(const char *chaveHex32, const char *valor12, const char *nsu6,
                          char saida[17]);

// ---- Bit 48 (bit48_redecard.cpp) ------------------------------------------------------------------
int MontaBit48Credito(IsoMontagem *m, uint8_t indice);
int MontaBit48Conta(IsoMontagem *m, uint8_t indice);
int MontaBit48Debito(IsoMontagem *m, uint8_t indice);
// The voucher block of a debit sale with processing code "183000" (MontaBit48Debito's).
int MontaBit48Voucher(IsoMontagem *m, uint8_t indice);
// ---- Bit 56 (bit56_redecard.cpp) ------------------------------------------------------------------
int MontaBit56(IsoMontagem *m, uint8_t indice);
int MontaBit56Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit56Sonda(IsoMontagem *m, uint8_t indice);
int MontaBit56Confirmacao(IsoMontagem *m, uint8_t indice);
int MontaBit48Abertura(IsoMontagem *m, uint8_t indice);
int MontaBit48PreAutorizacao(IsoMontagem *m, uint8_t indice);
int MontaBit48ConfPreAutorizacao(IsoMontagem *m, uint8_t indice);
int MontaBit48PrivateLabel(IsoMontagem *m, uint8_t indice);
int MontaBit48Servico(IsoMontagem *m, uint8_t indice);
int MontaBit48Desfazimento(IsoMontagem *m, uint8_t indice);
int MontaBit48Advice(IsoMontagem *m, uint8_t indice);
int MontaBit48Avs(IsoMontagem *m, uint8_t indice);
int MontaBit48Inicializacao(IsoMontagem *m, uint8_t indice);
int MontaBit48Status(IsoMontagem *m, uint8_t indice);

// ---- Bill payments (montamsg_campos_pagamento_redecard.cpp) ---------------------------------------
// "9200" (a bill paid in cash): "PC", the bill's entry mode, its length "%02d" and the bar code
// (a typed line shorter than 44 expanded to 47), the request's bar code kept packed in the
// complement with its entry mode (124).
int MontaBit48PagamentoDinheiro(IsoMontagem *m, uint8_t indice);
// Code 64 (a bill paid by debit card): the 31-character card block ("CP", crypto, security code
// in 5, 14 blanks, issuer's I[37], product prompts "%02d", 'N', "50", "00") before the same bill
// block; the security code's place is hidden from the audit.
int MontaBit48PagamentoDebito(IsoMontagem *m, uint8_t indice);
// Code 65 (cancellation of a bill paid by card): "AD", crypto, 14 blanks and the bill block of
// the paid transaction's packed bar code and entry mode, both copied into this complement.
int MontaBit48EstornoPagamento(IsoMontagem *m, uint8_t indice);
// Bit 124 of "9202" and "9502": the bit-124 text the request kept in the complement.
int MontaBit124Confirmacao(IsoMontagem *m, uint8_t indice);
// The 4-character modality code of an advice (saida: 5 bytes).
void ObtemCodigoModalidade(uint8_t codigoTrn, const char *processamento, int parcelas,
                           char saida[5]);

}  // namespace redecard
