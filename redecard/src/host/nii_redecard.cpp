// ObtemNii: the network identifier in front of a request, from the first entry of the current
// company's acquirer table (six characters at an offset that the message decides).
//
// - no acquirer table: "0800" gets "000050", any other MTI none;
// - "0800": by the log record's transaction code (table kPorCodigo0800), else none;
// - "9060", "9062", "9600", "0610", "0420", "9300": table kPorMti;
// - any other MTI: offset 140 for the transaction kinds 'G', 'H' and 'L' (71, 72, 76), else 80.
//   The kind is the log record's code, except for the advice (template 130) and the offline
//   resend (131), whose kind is the code kept with the transaction they send; for those two
//   only 'G' takes 140. A layout without those kinds (the descriptor's niiPagamentoCartao 0)
//   takes 80 for every such MTI.
#include <string.h>

#include "montamsg_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

namespace {

constexpr char kNiiFixo[] = "000050";
constexpr int kSemNii = -1;
constexpr int kFixo = -2;

struct NiiPorCodigo {
  uint8_t codigo;
  int offset;
};
constexpr NiiPorCodigo kPorCodigo0800[] = {
    {1, 128}, {12, 86}, {103, 110}, {105, kFixo}, {106, 116},
};

struct NiiPorMti {
  char mti[5];
  int offset;
};
constexpr NiiPorMti kPorMti[] = {
    {"9060", 104}, {"9062", 104}, {"9600", 92},
    {"0610", kSemNii}, {"0420", kSemNii}, {"9300", kSemNii},
};

constexpr int kOffsetPadrao = 80;
constexpr int kOffsetGhl = 140;
constexpr uint8_t kCodigosGhl[] = {71, 72, 76};
constexpr uint8_t kCodigoG = 71;
constexpr uint8_t kCodigoAdvice = 130;
constexpr uint8_t kCodigoOffline = 131;
constexpr size_t kTamanhoNii = 6;

int OffsetOutros(const ContextoMontaRedecard *ctx, uint8_t codigoTemplate) {
  if (!ctx->modulo->layout->niiPagamentoCartao) return kOffsetPadrao;
  if (codigoTemplate == kCodigoAdvice || codigoTemplate == kCodigoOffline)
    return ctx->codigoTrnOrigem == kCodigoG ? kOffsetGhl : kOffsetPadrao;
  const uint8_t codigo = ctx->modulo->areas.regLog.bytes[RLR_CODIGO_TRN];
  for (uint8_t c : kCodigosGhl)
    if (c == codigo) return kOffsetGhl;
  return kOffsetPadrao;
}

int Offset(const ContextoMontaRedecard *ctx, const char *mti, uint8_t codigoTemplate) {
  if (memcmp(mti, "0800", 4) == 0) {
    const uint8_t codigo = ctx->modulo->areas.regLog.bytes[RLR_CODIGO_TRN];
    for (const NiiPorCodigo &e : kPorCodigo0800)
      if (e.codigo == codigo) return e.offset;
    return kSemNii;
  }
  for (const NiiPorMti &e : kPorMti)
    if (memcmp(e.mti, mti, 4) == 0) return e.offset;
  return OffsetOutros(ctx, codigoTemplate);
}

}  // namespace

int ObtemNii(const ContextoMontaRedecard *ctx, char nii[7], const char *mti,
             uint8_t codigoTemplate) {
  if (ctx == nullptr || ctx->modulo == nullptr || nii == nullptr || mti == nullptr) return 0;
  nii[0] = '\0';
  const EmpresaRedecard *empresa = ctx->modulo->empresaAtual;
  const TabelaRedecard *acquirers = empresa != nullptr ? &empresa->tabelas.acquirers : nullptr;
  const bool temTabela =
      acquirers != nullptr && acquirers->registros != nullptr && acquirers->quantidade > 0;
  if (!temTabela) {
    if (memcmp(mti, "0800", 4) != 0) return 0;
    memcpy(nii, kNiiFixo, sizeof kNiiFixo);
    return 1;
  }
  const int offset = Offset(ctx, mti, codigoTemplate);
  if (offset == kSemNii) return 0;
  if (offset == kFixo) {
    memcpy(nii, kNiiFixo, sizeof kNiiFixo);
    return 1;
  }
  /* The entry's slot holds its text and NUL: an offset past it finds no NII. */
  if (static_cast<size_t>(offset) + kTamanhoNii >= acquirers->largura) return 0;
  memcpy(nii, RegistroTabela(acquirers, 0) + offset, kTamanhoNii);
  nii[kTamanhoNii] = '\0';
  return 1;
}

}  // namespace redecard
