// confere_resposta_redecard: an approval checked against its request (see the header).
#include "confere_resposta_redecard.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

#include "classes_caracteres.h"
#include "desfaz_redecard.h"
#include "montamsg_campos_redecard.h"
#include "tracebasico.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

constexpr uint8_t kCodigoAdvice = 130;
constexpr uint8_t kCodigoOffline = 131;

// The answer's field of the bit when its row reads that bit and the answer carries it; empty
// otherwise.
std::string_view CampoLido(const AnaliseRespostaRedecard *a, const IsoLinhaLeitura *linha,
                           unsigned bit) {
  bool lido = false;
  for (size_t i = 0; i < ISO_MAX_PARES && linha->pares[i].bit != 0 && !lido; ++i)
    lido = linha->pares[i].bit == bit;
  const IsoCampoLido &c = a->leitura.campos[bit];
  if (!lido || c.dados == nullptr) return {};
  return std::string_view(c.dados, c.tamanho);
}

// The field's text for a trace: "" for an absent one, at most `maximo` characters.
int Tamanho(std::string_view t, size_t maximo) { return static_cast<int>(t.size() < maximo ? t.size() : maximo); }
const char *Texto(std::string_view t) { return t.empty() ? "" : t.data(); }

// Two amounts of decimal digits with the same value, whatever their leading zeros. Text that
// is not digits names no amount: never the same.
bool MesmoValor(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty() || !SoDigitos(a.data(), static_cast<uint32_t>(a.size())) ||
      !SoDigitos(b.data(), static_cast<uint32_t>(b.size())))
    return false;
  const size_t za = a.find_first_not_of('0'), zb = b.find_first_not_of('0');
  a.remove_prefix(za == std::string_view::npos ? a.size() : za);
  b.remove_prefix(zb == std::string_view::npos ? b.size() : zb);
  return a == b;
}

}  // namespace

int RespostaConfereComRequisicao(const AnaliseRespostaRedecard *a, const IsoLinhaLeitura *linha) {
  if (a == nullptr || linha == nullptr) return 1;
  if (a->codigoEntrada == kCodigoAdvice || a->codigoEntrada == kCodigoOffline) return 1;
  const RegLogRedecard *reg = &a->regLog;
  // A transaction no longer at the host takes its answer's handler, which only counts it; one
  // that no reversal undoes (the queries) may carry a balance in bit 4.
  if (reg->bytes[RLR_ESTADO] != ESTADO_PENDENTE) return 1;
  if (!TransacaoDesfazivel(a->ctx->layout, reg->bytes[RLR_CODIGO_TRN])) return 1;
  const std::string_view codigo(a->resposta.codigoResposta, strnlen(a->resposta.codigoResposta, 2));
  const bool aprovada = codigo == "00";
  if (!aprovada && codigo != "87") return 1;

  const std::string_view proc(CampoRegLog(reg, RLR_PROCESSAMENTO),
                              TamanhoCampoRegLog(reg, RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM));
  size_t n = 0;
  const char *v = ValorBit4Transacao(reg, &a->complemento, &n);
  const std::string_view valor(v, n);
  const std::string_view b3 = CampoLido(a, linha, 3), b4 = CampoLido(a, linha, 4);
  const bool outroCodigo = !b3.empty() && !proc.empty() && b3 != proc;
  const bool outroValor = aprovada && !b4.empty() && !valor.empty() && !MesmoValor(b4, valor);
  if (!outroCodigo && !outroValor) return 1;
  char texto[160];
  snprintf(texto, sizeof texto,
           "Resposta de outra requisicao [NSU:%.6s][MTI:%.4s][Resp:%.2s][Bit3 req:%.*s resp:%.*s]"
           "[Bit4 req:%.*s resp:%.*s]",
           CampoRegLog(reg, RLR_NSU), a->resposta.mti, a->resposta.codigoResposta,
           Tamanho(proc, 6), Texto(proc), Tamanho(b3, 6), Texto(b3), Tamanho(valor, 12),
           Texto(valor), Tamanho(b4, 12), Texto(b4));
  TraceGravaAuditTexto(TIPO_AUDIT_ERRO, texto, "", "trata_msg_host", "leresp", __LINE__);
  return 0;
}

}  // namespace redecard
