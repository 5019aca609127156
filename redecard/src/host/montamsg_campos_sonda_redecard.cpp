// The builders of the probe answer 0610 (the host's 0600 and the log record it asks about) and
// of the advice fields that the advice row alone has.
#include <string.h>

#include "montamsg_campos_comuns_redecard.h"
#include "montamsg_campos_redecard.h"
#include "trace_redecard.h"
#include "tracebasico.h"

namespace redecard {

using namespace campos;

namespace {

constexpr char kFonte[] = "montamsg_sonda";

/* A field of the probe as received, or the field left out. */
int CampoSonda(IsoMontagem *m, uint8_t indice, unsigned bit) {
  // campos is indexed by the bit number itself, while indice is the format index, bit - 1. A build
  // with no probe at all ends the same way as one whose probe lacks the bit.
  const IsoLeitura *sonda = Pecas(m).ctx->sonda;
  if (sonda == nullptr || sonda->campos[bit].dados == nullptr) return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, sonda->campos[bit].dados, sonda->campos[bit].tamanho);
}

// Shared by the pending and the approved answers; the audit entry names MontaCodRespostaSonda, not
// this helper.
void AvisaPendente() {
  TraceGravaAuditFormatado("", "MontaCodRespostaSonda", kFonte, __LINE__, TIPO_AUDIT_ERRO,
                           "Existe transacao REDECARD pendente.");
}

}  // namespace

int MontaBit7Sonda(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegLogRedecard *sondado = t.ctx->registroSondado;
  const IsoLeitura *sonda = t.ctx->sonda;
  // Bits 13 and 12 must hold at least the 4 and 6 bytes copied below; failing any condition, the
  // ordinary MontaBit7 value goes out. The null tests come first because the later ones read
  // through these pointers.
  if (sondado == nullptr || sonda == nullptr || !ContaServico(sondado->bytes[RLR_CODIGO_TRN]) ||
      sonda->campos[13].dados == nullptr || sonda->campos[12].dados == nullptr ||
      sonda->campos[13].tamanho < 4 || sonda->campos[12].tamanho < 6)
    return MontaBit7(m, indice);
  // Filled exactly and left without a terminator, hence the explicit length 10: bit 13 "0315" and
  // bit 12 "142530" give "0315142530".
  char texto[10];
  memcpy(texto, sonda->campos[13].dados, 4);
  memcpy(texto + 4, sonda->campos[12].dados, 6);
  return Escreve(m, indice, texto, 10);
}

int MontaBit11Sonda(IsoMontagem *m, uint8_t indice) { return CampoSonda(m, indice, 11); }
int MontaBit12Sonda(IsoMontagem *m, uint8_t indice) { return CampoSonda(m, indice, 12); }
int MontaBit13Sonda(IsoMontagem *m, uint8_t indice) { return CampoSonda(m, indice, 13); }
int MontaBit42Sonda(IsoMontagem *m, uint8_t indice) { return CampoSonda(m, indice, 42); }
int MontaBit125Sonda(IsoMontagem *m, uint8_t indice) { return CampoSonda(m, indice, 125); }
int MontaBit127Sonda(IsoMontagem *m, uint8_t indice) { return CampoSonda(m, indice, 127); }

int MontaCodRespostaSonda(IsoMontagem *m, uint8_t indice) {
  const RegLogRedecard *r = Pecas(m).ctx->registroSondado;
  if (r == nullptr) return Escreve(m, indice, "80");
  const char *resposta = CampoRegLog(r, RLR_RESPOSTA);
  // Tested before the state, so a record that already holds "80" answers "80" whatever its state,
  // and a pending one then leaves no audit entry.
  if (memcmp(resposta, "80", 2) == 0) return Escreve(m, indice, "80");
  switch (r->bytes[RLR_ESTADO]) {
    case ESTADO_PENDENTE:
      AvisaPendente();
      return Escreve(m, indice, "09");
    case ESTADO_APROVADA:
      AvisaPendente();
      return Escreve(m, indice, "77");
    case ESTADO_DESFEITA:
      // The flag is compared as the byte value 1, not the character '1'; any other value answers
      // "86".
      return Escreve(m, indice, r->bytes[RLR_DESFAZ_9300] == 1 ? "05" : "86");
    case ESTADO_NAO_ENVIADA:
    case ESTADO_PENDENTE_NAO_CONFIRMADA:
    case ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR:
      return Escreve(m, indice, "86");
    case ESTADO_ESTORNO_CONTA_CONFIRMADO:
      return Escreve(m, indice, "78");
    // A state not listed above sends back the response stored in the record.
    default:
      return Escreve(m, indice, resposta, TamanhoCampoRegLog(r, RLR_RESPOSTA, RLR_RESPOSTA_TAM));
  }
}

// ---- Advice ---------------------------------------------------------------------------------------

int MontaBit38Advice(IsoMontagem *m, uint8_t indice) { return Marcador(m, indice, MARCA_BIT38); }

}  // namespace redecard
