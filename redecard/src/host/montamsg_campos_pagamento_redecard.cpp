// The builders of the bill-payment messages: bit 48 of a bill paid in cash ("9200"), of a bill
// paid by debit card (code 64) and of the cancellation of a bill paid by card (code 65), and
// bit 124 of their confirmations. The bill's bar code is kept packed in the complement with its
// entry mode, so that a cancellation finds it in the paid transaction's record.
#include <stdio.h>
#include <string.h>

#include "cripto_indicador_redecard.h"
#include "empacota_redecard.h"
#include "linha_digitavel_redecard.h"
#include "montamsg_campos_comuns_redecard.h"
#include "montamsg_campos_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

using namespace campos;

namespace {

constexpr uint32_t kPrefixo3 = 3;
constexpr size_t kBlocoCartao = 31;
constexpr size_t kIssuerMarcaDebito = 37;
constexpr size_t kMaxCodigo = 48;

/* The bill block from `destino`: "PC", the entry mode, the bar code's length as "%02d" and the
 * bar code; its length. */
size_t BlocoConta(char *destino, char modo, const char *codigo) {
  const size_t n = strnlen(codigo, kMaxCodigo);
  memcpy(destino, "PC", 2);
  destino[2] = modo;
  char tamanho[4];
  snprintf(tamanho, sizeof tamanho, "%02u", static_cast<unsigned>(n));
  memcpy(destino + 3, tamanho, 2);
  memcpy(destino + 5, codigo, n);
  return 5 + n;
}

/* The request's bar code kept packed with its entry mode, then a short typed line expanded. */
void GuardaCodigoBarras(const Trn &t) {
  t.comp->bytes[CLR_MODO_CODIGO_BARRAS] = static_cast<uint8_t>(t.dados->modoCodigoBarras);
  GravaTrilhaCompactada(t.comp, t.dados->codigoBarras);
  if (t.dados->modoCodigoBarras == '1')
    ExpandeLinhaDigitavel(t.dados->codigoBarras, sizeof t.dados->codigoBarras);
}

int DadosInvalidos(IsoMontagem *m, uint8_t indice) {
  return IsoFalha(m, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ", static_cast<uint8_t>(indice + 1),
                  nullptr, 0);
}

}  // namespace

int campos::ContaPromptsProduto(const Trn &t) {
  char produto[4];
  snprintf(produto, sizeof produto, "%02d", static_cast<unsigned char>(t.dados->areaProduto[1]) % 100);
  int indices[256];
  const int prompts = BuscaPromptsCodigo(t.mod, produto, indices);
  return prompts < 0 ? 0 : prompts % 100;
}

int MontaBit48PagamentoDinheiro(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  GuardaCodigoBarras(t);
  char texto[5 + kMaxCodigo];
  const size_t n = BlocoConta(texto, t.dados->modoCodigoBarras, t.dados->codigoBarras);
  return Escreve(m, indice, texto, n);
}

int MontaBit48PagamentoDebito(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  /* The answers to issuer prompts have no layout in this block yet: refused rather than sent
   * as a block that says it carries answers it does not. */
  if (t.dados->numRespostas > 0) return DadosInvalidos(m, indice);
  GuardaCodigoBarras(t);
  char texto[kBlocoCartao + 5 + kMaxCodigo];
  memcpy(texto, "CP", 2);
  ObtemStringCriptoTransacao(t.mod->layout, t.dados, texto + 2);
  const size_t tamCvv = strnlen(t.dados->codigoSeguranca, 5);
  memset(texto + 4, ' ', 5 + 14);
  memcpy(texto + 4, t.dados->codigoSeguranca, tamCvv);
  const char marca = Issuer(t, kIssuerMarcaDebito);
  texto[23] = marca != '\0' ? marca : ' ';
  char prompts[4];
  snprintf(prompts, sizeof prompts, "%02d", ContaPromptsProduto(t));
  memcpy(texto + 24, prompts, 2);
  texto[26] = 'N';
  memcpy(texto + 27, "5000", 4);
  const size_t n =
      kBlocoCartao + BlocoConta(texto + kBlocoCartao, t.dados->modoCodigoBarras, t.dados->codigoBarras);
  char *inicio = IsoPosicaoEscrita(m);
  const int st = Escreve(m, indice, texto, n);
  /* The whole five characters of the security code's place are hidden, not its length only. */
  if (st == 0) MascaraEscrito(m, inicio, kPrefixo3, 4, 5);
  explicit_bzero(texto, sizeof texto);
  return st;
}

int MontaBit48EstornoPagamento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const ComplementoLogRedecard *pago = &t.mod->areas.complementoReferenciado;
  /* Without the paid transaction's packed bar code there is nothing to cancel against. */
  if (pago->bytes[CLR_MARCA_TRILHA] != MARCA_TRILHA_COMPACTADA) return DadosInvalidos(m, indice);
  memcpy(t.comp->bytes + CLR_MARCA_TRILHA, pago->bytes + CLR_MARCA_TRILHA,
         1 + CLR_TRILHA_COMPACTADA_TAM);
  t.comp->bytes[CLR_MODO_CODIGO_BARRAS] = pago->bytes[CLR_MODO_CODIGO_BARRAS];
  const char modo = static_cast<char>(pago->bytes[CLR_MODO_CODIGO_BARRAS]);
  char codigo[CLR_TRILHA_TEXTO_TAM] = {};
  LeTrilhaCompactada(codigo, t.comp);
  if (modo == '1') ExpandeLinhaDigitavel(codigo, sizeof codigo);
  char texto[23 + kMaxCodigo];
  memcpy(texto, "AD", 2);
  ObtemStringCriptoTransacao(t.mod->layout, t.dados, texto + 2);
  memset(texto + 4, ' ', 14);
  const size_t n = 18 + BlocoConta(texto + 18, modo, codigo);
  return Escreve(m, indice, texto, n);
}

int MontaBit124Confirmacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  return Escreve(m, indice, CampoComplemento(t.comp, CLR_BIT124),
                 TamanhoCampoComplemento(t.comp, CLR_BIT124, CLR_BIT124_TAM - 1));
}

}  // namespace redecard
