// contexto_resposta_redecard: the answer context (see contexto_resposta_redecard.h).
#include "contexto_resposta_redecard.h"

#include <stdio.h>
#include <time.h>
#include <string.h>

#include "layout_redecard.h"
#include "qd_mem.h"
#include "qd_relogio.h"

namespace redecard {

namespace {

// Fills and resets the record in which a host answer is handled. IniciaContextoResposta has to
// come first, as it wipes everything but the date text; PreparaContextoResposta then takes over
// the field locations and cuts the short texts out of them, and CopiaEntradaTimeoutResposta adds
// the data of the matched request. The locations are pointers, so the buffer of the parsed answer
// must outlive their use. Texts longer than their destination are cut and still terminated.
void CopiaCampo(const RespostaRedecard *r, unsigned bit, char *saida, size_t tamanho) {
  const IsoCampoLido c = CampoResposta(r, bit);
  size_t n = c.dados == nullptr ? 0 : c.tamanho;
  if (n > tamanho - 1) n = tamanho - 1;
  if (n > 0) memcpy(saida, c.dados, n);
  saida[n] = '\0';
}

}  // namespace

void IniciaContextoResposta(RespostaRedecard *r, const LayoutRedecard *layout) {
  if (r == nullptr) return;
  // The date is set apart from the handling of single answers, so it is carried across the wipe.
  char data[sizeof r->dataModulo];
  memcpy(data, r->dataModulo, sizeof data);
  LimpaContextoResposta(r);
  memcpy(r->dataModulo, data, sizeof data);
  memcpy(r->cabecalho, "000", 3);
  r->tipoAutorizacao = ' ';
  r->codigoGerencia = GERENCIA_OUTRO;
  r->colunas = COLUNAS_CUPOM_PADRAO;
  r->layout = layout;
}

int PreparaContextoResposta(RespostaRedecard *r, const IsoLeitura *leitura) {
  if (r == nullptr || leitura == nullptr) return -1;
  memcpy(r->mti, leitura->mti, sizeof r->mti);
  r->mti[4] = '\0';
  // A header of any other size leaves the "000" set at the start.
  if (leitura->tamanhoCabecalho == 3) memcpy(r->cabecalho, leitura->cabecalho, 3);
  r->bytesBitmap = leitura->bytesBitmap;
  memcpy(r->bitmap, leitura->bitmap, sizeof r->bitmap);
  for (unsigned bit = 1; bit <= MAX_BIT_RESPOSTA; ++bit) r->campos[bit] = leitura->campos[bit];
  CopiaCampo(r, 39, r->codigoResposta, sizeof r->codigoResposta);
  CopiaCampo(r, 41, r->terminal, sizeof r->terminal);
  CopiaCampo(r, 42, r->estabelecimento, sizeof r->estabelecimento);
  const IsoCampoLido c70 = CampoResposta(r, 70);
  r->codigoGerencia = GERENCIA_OUTRO;
  // Compared by length and bytes, since a located field has no terminator; any other code stays
  // GERENCIA_OUTRO.
  if (c70.dados != nullptr && c70.tamanho == 3) {
    if (memcmp(c70.dados, "001", 3) == 0) r->codigoGerencia = GERENCIA_001;
    if (memcmp(c70.dados, "002", 3) == 0) r->codigoGerencia = GERENCIA_002;
  }
  return 0;
}

void CopiaEntradaTimeoutResposta(RespostaRedecard *r, const EntradaTabTimeout *e) {
  if (r == nullptr || e == nullptr) return;
  snprintf(r->cartaoMascarado, sizeof r->cartaoMascarado, "%.19s", e->cartaoMascarado);
  snprintf(r->data, sizeof r->data, "%.4s", e->data);
  snprintf(r->hora, sizeof r->hora, "%.6s", e->hora);
  snprintf(r->mtiRequisicao, sizeof r->mtiRequisicao, "%.4s", e->mti);
  r->codigoA = e->codigoA;
  r->flagChip = e->flagChip;
}

void DefineDataModulo(RespostaRedecard *r, int ano, int mes, int dia) {
  if (r == nullptr) return;
  // Brings any value into 0 to 99, even a negative one: 2024 gives 24 and -1 gives 99. The text is
  // therefore always 8 characters.
  auto dois = [](int v) { return static_cast<unsigned>(((v % 100) + 100) % 100); };
  char texto[16];
  snprintf(texto, sizeof texto, "%02u/%02u/%02u", dois(mes), dois(dia), dois(ano));
  memcpy(r->dataModulo, texto, sizeof r->dataModulo - 1);
  r->dataModulo[sizeof r->dataModulo - 1] = '\0';
}

void AtualizaDataModulo(RespostaRedecard *r) {
  struct tm agora;
  if (r == nullptr || QD_RelogioLocal(&agora) == nullptr) return;
  // struct tm counts years from 1900 and months from 0.
  DefineDataModulo(r, agora.tm_year + 1900, agora.tm_mon + 1, agora.tm_mday);
}

void DefineDisplayResposta(RespostaRedecard *r, const char *texto, size_t tamanho) {
  if (tamanho > MAX_TEXTO_ITEM_D) tamanho = MAX_TEXTO_ITEM_D;
  // At most 254 of the 1000 bytes are filled, so the zeroing also terminates the text.
  memset(r->textoDisplay, 0, sizeof r->textoDisplay);
  memcpy(r->textoDisplay, texto, tamanho);
  r->tamDisplay = static_cast<uint16_t>(tamanho);
}

IsoCampoLido CampoResposta(const RespostaRedecard *r, unsigned bit) {
  if (r == nullptr || bit == 0 || bit > MAX_BIT_RESPOSTA) return IsoCampoLido{nullptr, 0};
  return r->campos[bit];
}

const LayoutRedecard *LayoutDaResposta(const RespostaRedecard *r) {
  return r != nullptr ? r->layout : nullptr;
}

void LimpaContextoResposta(RespostaRedecard *r) {
  if (r != nullptr) QD_MemWipe(r, sizeof *r);
}

}  // namespace redecard
