/* seleciona_rede: the choice of the network (authorizer module) that must receive a PDV
 * request: from the version-3 leading field, from the transaction code class, and for card
 * transactions from the chain of configured and dynamic BIN tables, private-label lists, the
 * tbins/tcred records, prefix rules and brand defaults; also the check-service choice, the
 * BIN pattern test and the card predicates of the chain.
 *
 * Network numbers: 1..399 are networks; 401 not routable, 402 every network, 261 statistics,
 * 901 PIN-pad monitor.
 *
 * Locking: SelecionaRede takes the routing-table semaphore itself, once, around its reads of
 * the open-merchant and BIN tables (the dispatcher calls it holding the slot-table semaphore,
 * the outer one). The ObtemRede* lookups below read those tables and expect the caller to hold
 * the routing-table semaphore. */
#ifndef TILBEX_SELECIONA_REDE_H
#define TILBEX_SELECIONA_REDE_H

#include <stddef.h>
#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reserved results. */
#define REDE_TODAS 402
#define REDE_ESTATISTICA 261
#define REDE_MONITOR_PINPAD 901

/* Routing reasons (RegPdv.MotivoRoteamento). 4097..4099 come from the dynamic lookup. */
#define MOTIVO_ROTA_NENHUM 4096
#define MOTIVO_ROTA_TCRED 4100
#define MOTIVO_ROTA_BIN_CONF_EMPRESA 4101
#define MOTIVO_ROTA_BIN_CONF_GLOBAL 4102
#define MOTIVO_ROTA_BANDEIRA 4103
#define MOTIVO_ROTA_PADRAO_EMPRESA 4104
#define MOTIVO_ROTA_PADRAO_GLOBAL 4105

#define CONFROTGIFT_EMPRESA_INI "/morvo/config/empresas/%s/confrotgift.ini"
#define CONFROTGIFT_INI "/morvo/config/confrotgift.ini"
#define CONSULTACHEQUE_INI "/morvo/config/consultacheque.ini"
#define ACSP_INI "/morvo/config/acsp.ini"
#define CONSULTA_INI "/morvo/config/consulta.ini"

/* The network of the request. `msg` is the PDV message (30-byte header and data) of `*tamanho`
 * bytes; the confirmation path may shorten it (RetiraCamposRede, *tamanho updated). `pdv` may
 * be null. *recusado becomes 1 only when ValidaCartaoRede refused the card, else 0. */
int32_t SelecionaRede(RegPdv *pdv, uint8_t *msg, int32_t *tamanho, int *recusado);

/* The check-service network of a class-0x70 request (`tamanho` bytes of message), or 401. */
int32_t SelecionaRedeCheque(const uint8_t *msg, int32_t tamanho);

/* ---- Card chains (caller holds the routing-table semaphore) --------------------------------- */

/* Credit: the network or 401; *motivo the MOTIVO_ROTA_* / MOTIVO_BIN_* reason. */
int32_t ObtemRedeCredito(const char *cartao, const char *empresa, RegPdv *pdv, int tipo_msg,
                         int32_t *motivo);
/* The private-label rules of credit; `configurada` nonzero when the merchant or the global
 * configured credit table is not empty (the tcred records are then skipped). */
int32_t ObtemRedeCreditoPrivateLabel(const char *cartao, const char *empresa, RegPdv *pdv,
                                     int configurada, int32_t *motivo);
/* The tcred.cnf records: the network (1, 4, 5, 160 or 401) with *motivo 4100 on a match; 0 when
 * no record matches. */
int32_t ObtemRedeTcred(const char *cartao, int32_t *motivo);
/* Debit: the network or 401. */
int32_t ObtemRedeDebito(const char *cartao, const char *empresa, RegPdv *pdv);
int32_t ObtemRedeDebitoPrivateLabel(const char *cartao, const char *empresa);
/* The merchant's (else the global) tbins.cnf records: the decided network, or 0 when none
 * decided; *padrao the default of record 2 (401 when there is none). */
int32_t ObtemRedeTbins(const char *cartao, const char *empresa, int32_t *padrao);
/* The gift-card network of a 0xF7 request, or 401 (reads files only; no lock needed). */
int32_t ObtemRedeGiftCard(const uint8_t *msg, int32_t tamanho);
/* [Roteamento] of the merchant's confrotgift.ini, then of the global one: above 0 or 401. */
int32_t ObtemRedeConfRotGift(const char *empresa, const char *produto);
/* Gift (class 4) dynamic lookup with the BIN-lookup debugging audit; 401 when none. */
int32_t ObtemRedeBinDinamico(const char *cartao, const char *empresa, RegPdv *pdv);
/* The same for any class, no audit; 401 when none. */
int32_t ObtemRedeBinDinamicoClasse(const char *cartao, const char *empresa, RegPdv *pdv,
                                   int classe);
/* Records the NFC-e route of a network chosen by a rule: returns `rede`. */
int32_t RegistraRotaNfce(int classe, int32_t rede, const char *cartao, const char *empresa,
                         RegPdv *pdv);

/* ---- Message helpers ---------------------------------------------------------------------- */

/* Removes the first two data fields (see the unit's notes); *total is the message length. */
void RetiraCamposRede(uint8_t *msg, int32_t *total);
/* 1 when a data field begins with "CMT:" (walked while more than 3 data bytes remain). */
int TemCampoCmt(const uint8_t *msg, int32_t total);

/* ---- Patterns and check digits ------------------------------------------------------------ */

/* 1 when the card text matches the BIN pattern (at most `tam_padrao` bytes, up to a NUL):
 * "low-high" holds a card that, compared on the length of low, is not below low and, compared
 * on the length of high, not above high; otherwise character by character, 'x'/'X' any card
 * character, a digit that same digit, any other pattern character skips one card character.
 * A card shorter than the pattern, and an empty pattern, never match. */
int ComparaBin(const char *cartao, const char *padrao, size_t tam_padrao);

/* The Luhn check character of the first `n` digits weighted 2, 1, 2, ... from the first;
 * 0 when one of them is not a digit. */
char DigitoLuhnEsquerda(const char *texto, size_t n);
/* 1 when the last of the `n` characters is the Luhn check digit of those before it, weights
 * 2, 1, ... from the first (the check for an even `n`). */
int VerificaLuhnEsquerda(const char *texto, size_t n);
/* The same, weights from the right (the check for any `n`). */
int VerificaLuhn(const char *texto, size_t n);
/* 1 when the 10th of the last 12 characters is the modulus-11 digit of the 9 before it. */
int DigitoModulo11(const char *cartao);

/* ---- Card predicates ---------------------------------------------------------------------- */

int BinComeca310(const char *cartao);
int BinComeca600001(const char *cartao);
int BinComeca601718(const char *cartao);
int BinComeca603409(const char *cartao);
int VerificaClubcard(const char *cartao);
int VerificaCsu(const char *cartao);
int VerificaRedebase(const char *cartao);
int VerificaSoftway(const char *cartao);
int VerificaYamada(const char *cartao);
int VerificaCentralcard(const char *cartao);
int VerificaCcs(const char *cartao);
int VerificaBinsRede4(const char *cartao);
int VerificaMastercardDiners(const char *cartao);
int VerificaDiners14(const char *cartao);
int VerificaVisa(const char *cartao);
int VerificaAmex(const char *cartao);
int VerificaInicio5(const char *cartao);
int CartaoFormatoEspecial(const char *cartao);
int SegundoDigitoServico2(const char *cartao);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_SELECIONA_REDE_H */
