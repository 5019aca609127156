// comuns_redecard: routines the host request builders and the transaction handlers share: the
// card's expiry and service code, masking, the clear-card rule, track capture, EMV tags, the
// UTC stamp and card comparisons. "Now" is the process clock (qd_relogio). No state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"
#include "registros_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

struct LayoutRedecard;

// Results of the builders used here (the texts of TraduzErroMontaMsg).
constexpr int ERRO_CARTAO_VENCIDO = 16;
constexpr int ERRO_DATA_INVALIDA = 35;
constexpr int ERRO_LEITURA_TARJA = 37;
constexpr int ERRO_PARAM_TRILHAS = 38;

// 1 when a card of expiry YYMM (year 2000 + YY) has not expired: valid through its whole month.
// Always 1 when the environment variable NAO_VALIDA_DATA_CARTAO_DE_CREDITO_LOCAL is "ativo"; 0
// for an expiry that is not 4 digits.
int ValidaDataVencimento(const char *yymm);
// Masks in place a card number longer than 10 characters: the first 6 and the last 4 stay, the
// others become '*'; a 19-digit card of issuer "19" ending in "000" has only characters 7 to 12
// masked.
void MascaraNumeroCartao(char *cartao, const char *codigoIssuer);
// The 3-character service code (saida holds 4 bytes): the PDV's "SCODE:" value (codigoPdv) when
// there is one; else the 3 characters after the YYMM that follows the card text's first '=',
// except "101" when the issuer flag is '1' and no more than 9 characters follow the YYMM; empty
// without '='.
void ObtemCodigoServico(const char *codigoPdv, const char *cartao, char flagIssuer, char *saida);
// 1 when I[29] and I[36] are both not '0' and the service code's third character is '0', '5',
// '6' or '7'. (The swiped-card rule that starts from I[36] is ExigeSenhaCartao.)
int ServicoExigeSenha(const char *issuer, const char *codigoServico);
// 1 when the card number travels in clear for the request code: 17, 50, 51, 53, 57, 60, 62;
// 25 and 160 to 175 with a card text shorter than 20 characters; 27 when the source
// transaction's entry mode is "011" or "791"; 71 (a layout with card bill payments) when the
// given entry mode is.
int EnviaCartaoDigitado(const LayoutRedecard *layout, int codigoRequisicao, const char *modoEntrada,
                        const char *cartao, const char *modoEntradaOrigem);
// The same rule for a reversal, by the reversed code and the reversal record's entry mode: 1 for
// 17, 50, 51, 53, 57, 60 and 62; for 25, 160 to 175 and (a layout with card bill payments) 71
// and 72 when the entry mode is "011"; else 0.
int EnviaCartaoDigitadoDesfazimento(const LayoutRedecard *layout, int codigoDesfeito,
                                    const char *modoEntradaDesfeito);
// 38 when the issuer captures neither track (I[25], I[26] '0'); 37 when the request has no
// track 1 and its track-1 flag is set or it has no track 2 either; else 0.
int VerificaTrilhasCapturadas(const char *issuer, const DadosTrnPdv *dados);
// The digits of track 1 (a leading non-digit skipped) up to '^', at most 19, into the card
// number copy (20 bytes) and, masked, into the log record's card field; when the issuer checks
// expiry (I[34] '1'): 37 without a second '^', 35 when the month after it is not 01 to 12, 16
// when expired. Else 0.
int ExtraiCartaoTrilha1(const char *trilha1, const char *issuer, char *cartao,
                        RegLogRedecard *regLog);
// The value of one EMV tag of a hexadecimal TLV text of fewer than 800 characters, as
// hexadecimal (saida: tamanho bytes, terminated); its length in characters, 0 when absent.
uint32_t ExtraiTagEmvHex(const char *hex, uint32_t tag, char *saida, size_t tamanho);
// The current UTC date and time "MMDDhhmmss" (11 bytes).
void ObtemDataHoraGmt(char *saida);
// 1 when the text equals the stored card number, a stored '*' matching any character; always
// 1 when the card travels enciphered (indicador '6') in a layout whose enciphered cards are
// compared so.
int ComparaNumeroCartao(const LayoutRedecard *layout, const char *texto, const char *armazenado,
                        char indicadorCriptografia);
// 1 when a merchant number text is valid: 15 characters, neither all '0' nor all blanks.
int EstabelecimentoValido(const char *numero);
// 1 when the card's first 6 digits are in the company's special-BIN table.
int VerificaBinEspecial(const char *cartao, const TabelaRedecard *binsEspeciais);
// Only the digits of the text, terminated (saida: tamanho bytes).
void ExtraiDigitos(const char *texto, char *saida, size_t tamanho);
// A PDV field up to its terminating 0x04 (a leading 0x04 skipped) into saida (maximo + 1
// bytes): its length, or 0 when it is empty or longer than maximo.
size_t ExtraiCampoPdv(const char *campo, char *saida, size_t maximo);

}  // namespace redecard
