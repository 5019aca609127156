// itens_bin_redecard: the items of the BIN-query replies: the capture blocks (item '1') of the
// credit, debit and fleet cards in the old and the current PDV format, the flag blocks (item
// '2'), the key items ('3', '6' and the long 'X' "Q023"), the capture maps of the 'Q' text and
// the confirmation-prompt list "CNFP001:".
//
// A capture block and a flag block are tables of (position, source) walked by one writer per
// block kind; the key records are one table walked by one writer. The key items carry working
// keys in clear, as the PDV speaks: every key span written into the reply is registered as a
// masking region of the reply's audit copy, and the local copies are wiped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

constexpr size_t TAM_BLOCO_CAPTURA = 43;       // current format; the old one uses 25 of it
constexpr size_t TAM_BLOCO_CAPTURA_ANTIGO = 25;
constexpr size_t TAM_ITEM_CREDITO_ANTIGO = 17;
constexpr size_t TAM_BLOCO_FLAGS = 11;
constexpr uint16_t VERSAO_PDV_ATUAL = 0x300;

// The BIN query in hand: what the reader took from the request and the card's issuer.
struct ConsultaBin {
  char tipoCartao;        // '0', '1', '4', '7', ...
  int tipoConsulta;       // "TRN:" (0 by default)
  int cb;                 // the CB variant (card kinds 10 and 11)
  int chip;               // "EMV:" above 0: the chip was read
  char indicador;         // the request's one-character indicator (fallback)
  int aidConferido;       // the chip's AID named an AID of the company
  int tipoEntrada;        // 1 track, 2 typed number
  int l0500;              // the client declared the L0500 interface
  int chaveAntiga;        // the old key format
  char codigoServico[4];  // of the track
};

// The blocks a writer can build.
enum BlocoCaptura : uint8_t {
  CAPTURA_CREDITO_ANTIGO,  // 17 characters (MontaParametrosBinsCredito)
  CAPTURA_DEBITO_ANTIGO,   // 25 characters (MontaParametrosBinsDebito)
  CAPTURA_CREDITO_ATUAL,   // 43 characters (MontaServico1Credito0x300)
  CAPTURA_DEBITO_ATUAL,    // 43 characters (MontaServico1Debito0x300)
  CAPTURA_FROTA_ATUAL,     // 43 characters (MontaServico1Frota0x300)
};
// Fills the block (the caller filled it with '0') for the current issuer and card. The chip
// refusals of the current formats: 0 with the text and "FF"; else 1.
int MontaBlocoCaptura(const ContextoRedecard *ctx, BlocoCaptura tipo, const ConsultaBin *q,
                      char *bloco, char *texto, char *codigo);

enum BlocoFlags : uint8_t {
  FLAGS_CREDITO_ANTIGO,  // 8 (FlagsCreditoBins)
  FLAGS_CREDITO_ATUAL,   // 11 (FlagsCreditoBins0x300)
  FLAGS_DEBITO_ANTIGO,   // 10 (FlagsDebitoBins)
  FLAGS_DEBITO_ATUAL,    // 10 (FlagsDebitoBins0x300)
};
// The flag block from the terminal record T[n] (all '0' first): its length. A restricted
// block keeps only its fixed positions; marcaTipoCartao 1 leaves out T[54] of the current
// credit block; regraCartao4 1 clears position 2 of the current credit block for card kind '4'.
size_t MontaBlocoFlags(BlocoFlags tipo, const char *terminal, const char *issuer, const ConsultaBin *q,
                       int restrito, int marcaTipoCartao, int regraCartao4, char *flags);

// The 5-digit brand code of the credit capture block (saida: 6 bytes).
void ObtemCodigoBandeira(const ContextoRedecard *ctx, char *saida);

// The reply's header (result 0), item '1' (25 bytes before version 0x300, 43 from it) and item
// '2' (10 bytes for kinds other than '0'; for '0' 8 before 0x300, 11 from it): the length.
uint32_t MontaRespostaConsultaBins(ContextoRedecard *ctx, char tipo, const char *bloco,
                                   const char *flags);
// Item '3' with key group A at posicao: the bytes appended.
uint32_t MontaCampoChavesPinPad(ContextoRedecard *ctx, uint32_t posicao);
// Item '6' with key group B at posicao: 55.
uint32_t MontaCampoChavesDados(ContextoRedecard *ctx, uint32_t posicao);
// The long item 'X' "Q023" with the key records of both groups at posicao: the new position
// (unchanged when the company has no key); *grupoB = 1 when a group-B record was written.
uint32_t MontaItemChavesEmpresa(ContextoRedecard *ctx, uint32_t posicao, int *grupoB);
// Appends a short item to the reply at posicao: the new position (unchanged when it does not
// fit).
uint32_t AcrescentaItemBin(ContextoRedecard *ctx, uint32_t posicao, char tipo, const char *texto);
// Sets the reply's data length for a reply ending at posicao.
void FechaRespostaBin(ContextoRedecard *ctx, uint32_t posicao);

// The capture maps into the 'Q' text (tamanho bytes): when position 9 or 40 of the block is
// '1', "031" (empty text) or "<#>", then the map.
void MapaCapturaDebito(const char *bloco, char *texto, size_t tamanho);
void MapaCapturaCredito(const char *bloco, char *texto, size_t tamanho);
// Appends "<#>" and the entry to the 'Q' text, or "031" and the entry when it is empty.
void AcrescentaTextoQ(char *texto, size_t tamanho, const char *entrada);

// The prompt list "CNFP001:" of the current issuer's groups, appended to the ';'-separated list
// when it holds at least one prompt: only whole elements, while they fit in 256 characters.
void MontaPromptsCnfp(const ContextoRedecard *ctx, char *lista, size_t tamanho);

}  // namespace redecard
