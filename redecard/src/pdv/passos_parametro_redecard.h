// passos_parametro_redecard: what every card parameter builder does the same way, with the
// member's differences as arguments: the request's data fields read in order, the card field,
// amounts and dates, and one routine for the entry mode, the security code, the card's range
// and issuer, the chip rule, the brand mark and the "CTAH:" item. Refusals come back as a text
// (at most 40 characters) and a 2-character code; nothing here writes the log.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "layout_redecard.h"
#include "leitor_campos_redecard.h"

namespace redecard {

void RecusaParametro(char *texto, char *codigo, const char *mensagem, const char *codigoResposta);
// The start of a builder: the transaction kind and processing code (null: none) set and the
// reader at the first field.
void IniciaParametro(ContextoRedecard *ctx, uint8_t codigoTrn, const char *processamento,
                     LeitorCampos *leitor);
// The current company's terminal record, or null.
const char *TerminalParametro(const ContextoRedecard *ctx);

// 1 when the field has minimo..maximo characters, copied into destino (maximo + 1 bytes).
int CopiaCampoLimitado(const char *campo, size_t minimo, size_t maximo, char *destino);
// An amount of minimo..12 digits into destino (13 bytes); else 0 with the text and "S4".
int LeValorParametro(const char *campo, size_t minimo, char *destino, const char *mensagem,
                     char *texto, char *codigo);
// A track field (ObtemTrilhaRequisicao) into the transaction; else "Cartao invalido" "S4".
int LeCartaoTrilha(ContextoRedecard *ctx, const char *campo, char *texto, char *codigo);
// A typed card number of 1 to 19 characters (the clear "BIN:" over an enciphered "666" card);
// else "Cartao invalido" "S4".
int LeCartaoDigitado(ContextoRedecard *ctx, const char *campo, char *texto, char *codigo);
// 1 when the request's card data came enciphered as kind "666" and the layout gives that kind
// its meaning (the clear "BIN:" over the card, the expiry in its own field, no product code
// from the track); 0 in a layout where no kind means anything.
int CartaoCifrado666(const ContextoRedecard *ctx);
// An expiry MMYY kept as YYMM (a shorter text kept as it came).
void GuardaValidadeMmaa(const char *mmaa, DadosTrnPdv *dados);
// A PIN-block field into the transaction's first PIN block (never refused).
void GuardaPinBlock(ContextoRedecard *ctx, const char *campo);
// 1 when the amount lies within the 12-digit minimum at T[posicao] and maximum at T[posicao+12]
// of the company's terminal record.
int ValorNoLimiteTerminal(const ContextoRedecard *ctx, const char *valor, size_t posicao);
// "%02d" of the instalment text into the log record.
void GravaParcelasRegLog(ContextoRedecard *ctx, const char *parcelas);

// Where the entry mode of the log record comes from.
enum ModoEntradaParametro : uint8_t {
  MODO_ENTRADA_CHIP = 0,        // the chip data's, else "02"/"01" by the card's capture
  MODO_ENTRADA_DIGITADO_79 = 1, // "79" when the chip data gave "791", else "01"
  MODO_ENTRADA_FIXO = 2,        // "02"/"01" by the card's capture, the chip data not consulted
};

using LocalizaRangeParametro = const RegRange *(*)(const ContextoRedecard *ctx);
using VerificaMembroParametro = int (*)(ContextoRedecard *ctx, const void *arg, char *texto,
                                        char *codigo);

// A member's differences.
struct PassosParametro {
  int digitado;                        // 1 typed card number, 0 card read
  uint8_t modoEntrada;                 // ModoEntradaParametro
  char tipoRange;                      // BuscaRange kind, when localizaRange is null
  LocalizaRangeParametro localizaRange;
  const char *textoSemIssuer;          // a range without issuer; null: "Rede nao habilitada"
  VerificaMembroParametro verificaMembro;  // the member's checks once the issuer is known
  const void *argMembro;
  int regraSeguranca;                  // 0: by the capture (1 read, 2 typed); -1: no check
  char tipoExigeChip;                  // '0' credit, '1' debit, '\0' no chip rule
  int periferico;                      // a typed card takes the peripheral instead of the chip rule
  int conversaoFininvest;              // the private-label conversion after the checks
  int guardaProduto;                   // the card's product code into the transaction
  int naoLeRespostas;                  // 1: the prompt answers are not read
  int modoBandeira;                    // 1 credit, 2 debit, 0 none
  const char *inicioCtah;              // "CTAH:" searched from here; null: not read
  uint8_t codigoTemplate;              // 0: the transaction kind
};

// The shared steps in order: entry mode and PIN character of the log record, the security code
// and prompt answers read, the range and issuer (ctx->rangeAtual, ctx->issuerAtual), the
// member's checks, the security-code rule (skipped with the chip's flag), the chip rule or the
// peripheral, the private-label conversion, the product code, the brand mark and "CTAH:". 1,
// or 0 with the text and code of the first refusal.
int ExecutaPassosParametro(ContextoRedecard *ctx, const PassosParametro *passos, char *texto,
                           char *codigo);

}  // namespace redecard
