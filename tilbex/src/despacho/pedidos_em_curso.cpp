// The requests whose answer a module owes: see pedidos_em_curso.h.
#include "pedidos_em_curso.h"

#include <string.h>

#include <mutex>

#include "catalogo.h"
#include "link_modulo.h"
#include "resposta_pdv.h"
#include "tab_pdvs.h"

namespace {

constexpr int kResultadoRecusa = 255;
constexpr uint8_t kCodigoSemResposta1 = 3;  // open terminal without answer
constexpr uint8_t kCodigoSemResposta2 = 4;  // close terminal without answer

std::once_flag g_recusa_instalada;

}  // namespace

extern "C" {

int MarcaPedidoEmCurso(RegPdv *pdv, int32_t rede, const uint8_t *mensagem) {
  // Zero in rede_em_curso means "no mark", so a network of 0 or below can never be recorded as
  // one.
  if (pdv == nullptr || mensagem == nullptr || rede <= 0) return 0;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(mensagem);
  if (h->tipo_msg != 1 || h->Codigo_trn == kCodigoSemResposta1 ||
      h->Codigo_trn == kCodigoSemResposta2)
    return 0;
  std::call_once(g_recusa_instalada, [] { DefineRecusaPedidosEmCurso(RecusaPedidosEmCurso); });
  pdv->rede_em_curso = rede;
  // The header is copied because a refusal may come long after this call, and RecusaPedidosEmCurso
  // builds its answer from the slot alone.
  memcpy(pdv->header_em_curso, mensagem, sizeof pdv->header_em_curso);
  return 1;
}

int DesmarcaPedidoEmCurso(RegPdv *pdv) {
  if (pdv == nullptr || pdv->rede_em_curso == 0) return 0;
  pdv->rede_em_curso = 0;
  return 1;
}

int RecusaPedidosEmCurso(int32_t rede) {
  if (rede <= 0) return 0;
  const char *texto = TextoCatalogo("MsgRedeInvalida");
  int recusados = 0;
  ObtemSemaforoTabPdvs();
  for (int32_t i = 0; i < pdvAt && i < TLX_MAX_PDVS; ++i) {
    RegPdv &s = TabPdvs[i];
    if (s.rede_em_curso != rede) continue;
    // The mark goes before the answer, still under the semaphore, so a later DesmarcaPedidoEmCurso
    // returns 0 and the request is not answered twice.
    s.rede_em_curso = 0;
    // Sized for the longest display text, 30 + 254 + 89 = 373 bytes, so RespondePdvTexto cannot
    // run out of room here.
    uint8_t resposta[PDV_TAM_HEADER + RESPOSTA_MAX_TEXTO + RESPOSTA_TAM_FIXO_TEXTO];
    memcpy(resposta, s.header_em_curso, PDV_TAM_HEADER);
    RespondePdvTextoS1(resposta, sizeof resposta, &s, kResultadoRecusa, texto);
    // Counts marks cleared, whatever the send returned.
    ++recusados;
  }
  LiberaSemaforoTabPdvs();
  return recusados;
}

}  // extern "C"
