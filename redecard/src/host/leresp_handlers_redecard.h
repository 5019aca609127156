// leresp_handlers_redecard: the type of a layout's answer table and the field readers the
// handlers share; the answer area they read is in analise_resposta_redecard.h.
//
// A layout's answer table (TabelaRespostasHost, named by its descriptor and written beside its
// program) gives each answered MTI its message handler and the readers of its fields
// (linhas_resposta_redecard.h); the engine's reader runs them (iso_le.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "analise_resposta_redecard.h"
#include "contexto_resposta_redecard.h"
#include "iso_le.h"
#include "layout_redecard.h"

namespace redecard {

// A layout's answer table, as the descriptor names it.
struct TabelaRespostasHost {
  const IsoLinhaLeitura *linhas;
  size_t quantidade;
};

// The display text of a response code (16 characters, Windows-1252); null when the code has
// none.
const char *TextoDoCodigoResposta(const char *codigo);

// Field readers the handlers of this module share (the context is the answer's area).
void TrataCampoCodResposta(void *area, const char *dados, uint16_t tamanho);
void TrataCampo62(void *area, const char *dados, uint16_t tamanho);

// Field readers of the answer rows (the context is the answer's area, AnaliseRespostaRedecard).
void TrataCampo12(void *area, const char *dados, uint16_t tamanho);
void TrataCampo13(void *area, const char *dados, uint16_t tamanho);
void TrataCampo15(void *area, const char *dados, uint16_t tamanho);
void TrataCampo38(void *area, const char *dados, uint16_t tamanho);
void TrataCampo39Sonda(void *area, const char *dados, uint16_t tamanho);
void TrataCampo41(void *area, const char *dados, uint16_t tamanho);
void TrataCampo42(void *area, const char *dados, uint16_t tamanho);
void TrataCampo48Pre(void *area, const char *dados, uint16_t tamanho);
void PegaRespostaReferida(void *area, const char *dados, uint16_t tamanho);
void TrataCampo56(void *area, const char *dados, uint16_t tamanho);
void TrataCampo62ResumoLeitor(void *area, const char *dados, uint16_t tamanho);
void TrataCampo90(void *area, const char *dados, uint16_t tamanho);
void TrataCampo127(void *area, const char *dados, uint16_t tamanho);

}  // namespace redecard
