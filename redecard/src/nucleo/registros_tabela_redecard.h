// registros_tabela_redecard: the reply items built from the company's tables: the terminal
// opening item 'C', the chip record "R11", the chip data records "03" and "04", the parameter
// records "02" and "R21", and the look-ups of ICC and AID entries they use.
//
// An AID entry is the expanded form (tabelas_redecard.h): its index at 0-1, the AID's length in
// hexadecimal digits at 2-3, the AID at 4, the first tag list (3-digit length, tags) at 174 and
// the second at 1176. An issuer entry keeps the index of its AID at 72-73; an ICC entry starts
// with its own index.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

constexpr size_t ISSUER_INDICE_AID = 72;  // 2 characters
constexpr size_t AID_TAM_VALOR = 2, AID_VALOR = 4;
constexpr size_t AID_LISTA1 = 174, AID_LISTA2 = 1176;
constexpr uint32_t TAM_BLOCO_R02 = 133;
constexpr uint32_t TAM_BLOCO_R21 = 65;
constexpr uint32_t MAX_TAGS_R02 = 119;
constexpr uint32_t MAX_DADOS_R03 = 250;

// The ICC entry whose first two characters are the index; null when none.
const char *ProcuraIcc(const EmpresaRedecard *empresa, const char *indice);
// The AID entry whose first two characters are the issuer's AID index, and its position; null
// (position -1) when none or without an issuer.
const char *ProcuraAidPorIndice(const EmpresaRedecard *empresa, const RegIssuer *issuer,
                                int *posicao);
// 1 and the position of the first AID entry whose AID (hexadecimal text) starts with the n
// characters given; else 0 and -1.
int ProcuraAidPorValor(const EmpresaRedecard *empresa, const char *valor, size_t n, int *posicao);

// Item 'C' (83 bytes) from the company's 688-byte configuration record, whose expiry date at
// 48 is written back.
void MontaCampoC(uint8_t *confEmpresa, uint8_t *destino, uint32_t *tamanho);
// Long record "R11": kind, reply code, the chip data (kinds '0' and '9' only) and the AID
// entry's tag lists. Bytes written (n + t + 20).
uint32_t MontaCampoR11(uint8_t *destino, const char *dadosChip, uint32_t tamDados,
                       const char *codigoResposta, char tipo, const EmpresaRedecard *empresa,
                       char naoUsado, const RegIssuer *issuer);
// Item 'R' "03": reply code and at most 250 bytes of chip data; n + 6.
uint32_t MontaCampoR03(uint8_t *destino, const char *dados, uint32_t tamanho,
                       const char *codigoResposta);
// Item 'R' "04": the rest of the chip data; n + 4.
uint32_t MontaCampoR04(uint8_t *destino, const char *dados, uint32_t tamanho);
// "03", then "04" with what passes 250 bytes; the bytes written.
uint32_t MontaCamposChip(uint8_t *destino, const char *dados, uint32_t tamanho,
                         const char *codigoResposta);
// Item 'R' "02" (n + 137 bytes), or 0 without terminal record or acquirer table, or when the
// AID entry's ICC entry is missing.
uint32_t MontaCampoR02(uint8_t *destino, const char *valor8, const char *texto,
                       const RegIssuer *issuer, const EmpresaRedecard *empresa);
// Long record "R21" (t + 78 bytes), or 0 without terminal record or acquirer table.
uint32_t MontaCampoR21(uint8_t *destino, const RegIssuer *issuer, const EmpresaRedecard *empresa,
                       int codigo);

}  // namespace redecard
