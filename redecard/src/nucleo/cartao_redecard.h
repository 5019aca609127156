// cartao_redecard: which range and issuer of the company a card belongs to, the track field of
// a request, and whether the track and the chip rules let the transaction go on. Pure functions
// of the company's tables, the transaction data and their arguments; refusals come back as a
// display text and the response code "FF".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"
#include "registros_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

// Room for a refusal text and its 2-character code.
constexpr size_t TAM_TEXTO_RECUSA = 40;
constexpr size_t TAM_CODIGO_RECUSA = 3;

// The range entry whose bounds contain the card (compared on its first characters, at most 16,
// bounds included) and whose issuer accepts the kind: '0' and '4' credit or private label (the
// private BIN table searched first), '5' an issuer without credit or one accepted as '1', '1'
// and '3' debit, flag A or voucher, '6' flag B or A. Null when none.
const RegRange *BuscaRange(const TabelasRedecard *tabelas, char tipo, const char *cartao);

// The track field of a request ("CMT:" prefix, track 2, optionally 0x04 and track 1) into the
// transaction data: 1, or 0 when the track 2 is missing, empty or longer than 40 characters.
// With substituiBin (a layout with the BIN substitution of enciphered tracks) and "TCRIP:"
// beginning "666", the request's clear "BIN:" overwrites the first characters of the card.
int ObtemTrilhaRequisicao(const char *campo, const void *mensagem, int substituiBin,
                          DadosTrnPdv *dados);
// 1 when the track capture is acceptable for the issuer, else 0 with the text and "FF".
int ConsisteTrilhas(const char *issuer, const DadosTrnPdv *dados, char *texto, char *codigo);
// 1 when a swiped card must be read by its chip (fallback: the request's fallback indicator).
int VerificaObrigaChipTarja(const char *issuer, const TabelaRedecard *binsEspeciais,
                            const DadosTrnPdv *dados, char fallback);
// 1 when the transaction may go on; 0 with "Cartao exige chip" and "FF" when a swiped card
// (entry mode "021" in the log record, no chip data in the request) must be read by its chip.
int VerificaExigeChip(const char *issuer, const TabelaRedecard *binsEspeciais,
                      const DadosTrnPdv *dados, const RegLogRedecard *regLog, char *texto,
                      char *codigo, char tipo);
// 1 when "DPCHIP:" sub-field "05" holds "01".
int ChipLidoNoPinpad(const void *mensagem);
// From "DPCHIP:": the cryptogram tags of sub-field "02" into saida1 (tamanho1 bytes) and
// sub-field "06" whole into saida2 (tamanho2 bytes), both terminated; 1 when either gave data.
int LeCampoDpchip(char *saida1, char *saida2, size_t tamanho2, const void *mensagem,
                  size_t tamanho1);
// The card-data record's product descriptor from the product base: its text track packed first;
// the product code from kind '1' (processing code "182000" or "290020", else '0'), the issuer
// code and the card's product number (MontaCodProdutoIssuer); a code the base does not hold (or
// a base not open) leaves the descriptor zeroed.
void RegistraProdutoTrn(const RegLogRedecard *regLog, ComplementoLogRedecard *complemento,
                        const char *codigoIssuer, int produtoCartao);
// The 2-digit product number that track 2 carries for issuer "24" (offsets 15 and 16 from '=',
// the text from '=' at least 17 characters), not for cards enciphered with key "666"; else 0.
int ObtemCodigoProdutoTrilha(const char *codigoIssuer, const char *trilha2, int tcrip666);

}  // namespace redecard
