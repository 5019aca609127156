// resumo_vendas_redecard: bit 62 of the 9070 answer: a receipt text ('F') or one of the three
// sales summaries ('R' and 'D', 'I' or 'S'), printed at 80 columns. The summary is a sequence
// of '@'-separated segments; every segment and line is cut at its limit, and nothing is read
// past the field.
#pragma once

#include <stddef.h>

#include "contexto_resposta_redecard.h"

namespace redecard {

constexpr size_t MAX_SEGMENTO_RESUMO = 499;
constexpr size_t MAX_LINHA_RESUMO = 79;
constexpr size_t MAX_MOEDA_RESUMO = 7;
constexpr uint32_t COLUNAS_RESUMO = 80;

// The field handler of bit 62 of 9070. 0.
int TrataCampo62Resumo(RespostaRedecard *resposta, const char *dados, size_t tamanho);
// The characters up to the next '@' or the end (at most `maximo`, the rest of the segment
// skipped) into saida (maximo + 1 bytes, terminated); the cursor moves past the '@'.
void ExtraiSegmento(const char **cursor, size_t *resta, char *saida, size_t maximo);
// The payments of whole 11-character entries (day, month, 7-digit amount); the year grows by
// one after a month "12".
void ImprimeDemaisPagamentos(RespostaRedecard *resposta, const char *ano, const char *moeda,
                             const char *lista);
void MontaCupomResumoParcDolar(RespostaRedecard *resposta, const char *texto, size_t tamanho);
void MontaCupomResumoParcIata(RespostaRedecard *resposta, const char *texto, size_t tamanho);
void MontaCupomResumoParcSemJuros(RespostaRedecard *resposta, const char *texto, size_t tamanho);

}  // namespace redecard
