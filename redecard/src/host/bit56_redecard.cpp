// The builders of bit 56: tagged bill-payment and card data ("TTT" + "LLL" + data).
#include <stdio.h>
#include <string.h>

#include "empacota_redecard.h"
#include "montamsg_campos_comuns_redecard.h"
#include "montamsg_campos_redecard.h"

namespace redecard {

using namespace campos;

namespace {

constexpr uint32_t kPrefixo3 = 3;

/* "004015" + the card number left-justified in 15 blanks; the number goes to the audit mask. */
int EscreveCartao004(IsoMontagem *m, uint8_t indice, const char *cartao) {
  char texto[22];
  snprintf(texto, sizeof texto, "004015%-15.15s", cartao);
  char *inicio = IsoPosicaoEscrita(m);
  const int st = Escreve(m, indice, texto, 21);
  if (st == 0) MascaraEscrito(m, inicio, kPrefixo3, 6, static_cast<uint32_t>(strnlen(cartao, 15)));
  explicit_bzero(texto, sizeof texto);
  return st;
}

}  // namespace

int MontaBit56(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (!ContaServico(t.dados->codigoTrn)) return IsoDescartaCampo(m, indice);
  /* The bar code in 48 digits, '0'-filled on the left, and how it was entered. */
  char codigo[49];
  const size_t n = strnlen(t.dados->codigoBarras, 48);
  memset(codigo, '0', 48 - n);
  memcpy(codigo + 48 - n, t.dados->codigoBarras, n);
  codigo[48] = '\0';
  char texto[64];
  snprintf(texto, sizeof texto, "024048%s032001%c", codigo, t.dados->modoCodigoBarras == '0' ? '1' : '0');
  return Escreve(m, indice, texto, 6 + 48 + 7);
}

namespace {

/* Account payments ('G', 'H') name the card kept packed in their complement. */
int CartaoCompactado(IsoMontagem *m, uint8_t indice, uint8_t codigo, const ComplementoLogRedecard *c) {
  if (codigo != 'G' && codigo != 'H') return IsoDescartaCampo(m, indice);
  char cartao[40] = {};
  LeCartaoCompactado(cartao, c);
  if (cartao[0] == '\0') return IsoDescartaCampo(m, indice);
  const int st = EscreveCartao004(m, indice, cartao);
  explicit_bzero(cartao, sizeof cartao);
  return st;
}

}  // namespace

int MontaBit56Desfazimento(IsoMontagem *m, uint8_t indice) {
  const RegDesfazimento *d = Pecas(m).ctx->desfazimento;
  if (d == nullptr) return IsoDescartaCampo(m, indice);
  return CartaoCompactado(m, indice, d->regLog.bytes[RLR_CODIGO_DESFEITO], &d->complemento);
}

int MontaBit56Confirmacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  return CartaoCompactado(m, indice, CodigoLog(t), t.comp);
}

int MontaBit56Sonda(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegLogRedecard *sondado = t.ctx->registroSondado;
  if (sondado == nullptr) return IsoDescartaCampo(m, indice);
  /* The probed record's complement is read with it into the module's complement area. */
  return CartaoCompactado(m, indice, sondado->bytes[RLR_CODIGO_TRN], t.comp);
}

}  // namespace redecard
