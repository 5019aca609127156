// campos_redecard: readers of the named request items that several handlers share. Each reads
// the request through the framework's item search (BuscaParametroPdv), which never leaves the
// request's data area, copies within the sizes of DadosTrnPdv and leaves the transaction data
// unchanged when its item is absent, unless said otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"

namespace redecard {

// "CVV:", else "CSEG:": at most 5 characters into codigo (6 bytes). A one-character "CVV:" of
// '0', '1', 'I' or 'N' is an indicator and leaves codigo unchanged.
void ObtemCodigoSeguranca(const void *mensagem, char *codigo);
// Every "CNFP<index>:" item into the prompt-answer table (at most 19); returns the number read.
int LeRespostasCnfp(const void *mensagem, DadosTrnPdv *dados);
// Copies the value without a leading "TDES:" into destino (at most tamanho - 1 characters,
// terminated); returns the position after the value.
const char *CopiaCampoSemTdes(char *destino, size_t tamanho, const char *valor);
// "TCRIP:" (the encryption type) and the enciphered card data "NUMCRP:", "TR2CRP:", "TR1CRP:",
// read when T[52] of the company's terminal record is '1' or the chip marker is '0'.
void BuscaParametroTrilhaCriptografada(const void *mensagem, const char *terminal,
                                       DadosTrnPdv *dados);
// 1 when the request named the encryption type "666".
int TcripTipo666(const DadosTrnPdv *dados);
// "KSNKC:" items "<slot>=<value>," for slots '1' to '6'; any other slot ends the reading.
void LeCampoKsnkc(const void *mensagem, DadosTrnPdv *dados);
// "CTAH:", at most 11 characters.
void ObtemCampoCtah(const void *mensagem, DadosTrnPdv *dados);
// "PERIFERICO:": 1 absent or acceptable ("04" -> '1', "06" -> '2', "01" and "02" -> '0'); 0 for
// any other value.
int TrataCampoPeriferico(const void *mensagem, DadosTrnPdv *dados);
// 1 and the "T:" value (at most tamanho - 1 characters) when present and not empty, else 0.
int ObtemCampoT(const void *mensagem, char *saida, size_t tamanho);
// For processing codes "003009" and "003900" with "TRAT:" item "2": the boarding fee is taken
// off the amount (rewritten as 12 digits). 0 when the fee is not below the amount (amount
// unchanged), else 1.
int DescontaTaxaEmbarque(const void *mensagem, DadosTrnPdv *dados);

// The offline/advice marker from the third value of "EMV:": exactly "0" offline, exactly "1"
// advice, anything else (and no "EMV:") online ('\0').
char MarcadorOfflineAdvice(const char *terceiroValor);
// Chip data of the request ("EMV:", else "DPCHIP:"): 1 when chip data came, else 0. Clears the
// chip flag, the chip markers and the offline/advice marker first. An entry mode "05" followed
// by '9' becomes "051". semContato: the contactless extension of DPCHIP item 3 is on.
// modosSemContato: the contactless entry modes "05" and "06" of item 3 are known (a layout
// without contactless capture leaves the entry mode as it was for them).
int TrataCampoEmv(const void *mensagem, DadosTrnPdv *dados, int semContato, int modosSemContato);
// The items of a "DPCHIP:" value of `tamanho` characters (types 1 to 5; others skipped; the
// walk ends at an item that runs past the value).
void LeItensDpchip(const char *valor, size_t tamanho, DadosTrnPdv *dados, int semContato,
                   int modosSemContato);

// The whole element (tag, length and value) of the tag in a hexadecimal TLV text, into saida
// (tamanho bytes, terminated); *tamanhoSaida its characters, 0 when the text is empty, 800
// characters or longer, or the tag is absent (or the element does not fit).
void ExtraiTlvEmvHex(const char *hex, char *saida, size_t tamanho, uint32_t *tamanhoSaida,
                     uint32_t tag);
// The card sequence number (5F34, at most 10 characters of its value), 9F0B (at most 90) and
// 9F6E (at most 100) of the chip data (hexadecimal TLV) into the transaction data; for issuers
// "10", "13", "14" and "15" the 9F6E value is cleared when its 9th character is above '7', else
// cut to its characters 9 to 12. Without extrai9F6E (no contactless capture) 9F6E is not taken.
void ExtraiTagsEmvTrn(const char *hex, const char *codigoIssuer, DadosTrnPdv *dados, int extrai9F6E);
// The whole elements of 9F26, 9F27, 9F10, 9F37 and 95, in this order, as found, concatenated
// into saida (tamanho bytes, terminated); returns their characters.
uint32_t ExtraiTagsCriptograma(const char *hex, char *saida, size_t tamanho);

}  // namespace redecard
