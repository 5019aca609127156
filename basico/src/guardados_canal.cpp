// guardados_canal: the frames a module's link keeps until their receipt (see guardados_canal.h).
#include "guardados_canal.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "intercom.h"
#include "qd_mem.h"

namespace {

void Apaga(QuadroGuardado *q) { QD_MemWipe(q->bytes.data(), q->bytes.size()); }

}  // namespace

uint64_t GuardaQuadroCanal(GuardadosCanal *g, const void *frame, uint32_t tamanho) {
  try {
    QuadroGuardado q;
    q.numero = g->ultimo + 1;
    DigestoQuadro(frame, tamanho, q.digesto);
    const uint8_t *p = static_cast<const uint8_t *>(frame);
    q.bytes.assign(p, p + tamanho);
    g->quadros.push_back(std::move(q));
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return ++g->ultimo;
}

void EsqueceGuardadoCanal(GuardadosCanal *g, uint64_t numero) {
  // Numbers grow along the list: the one to forget is looked for from the end, where it was
  // just put.
  for (auto it = g->quadros.rbegin(); it != g->quadros.rend(); ++it) {
    if (it->numero == numero) {
      Apaga(&*it);
      g->quadros.erase(std::next(it).base());
      return;
    }
    if (it->numero < numero) return;
  }
}

uint32_t ReciboGuardadoCanal(GuardadosCanal *g, const uint8_t digesto[INTERCOM_TAM_DIGESTO]) {
  uint32_t removidos = 0;
  auto fim = std::remove_if(g->quadros.begin(), g->quadros.end(), [&](QuadroGuardado &q) {
    if (memcmp(q.digesto, digesto, INTERCOM_TAM_DIGESTO) != 0) return false;
    Apaga(&q);
    ++removidos;
    return true;
  });
  g->quadros.erase(fim, g->quadros.end());
  return removidos;
}

bool ProximoGuardadoCanal(const GuardadosCanal *g, uint64_t desde, uint64_t ate,
                          std::vector<uint8_t> *bytes, uint64_t *numero) {
  for (const QuadroGuardado &q : g->quadros) {
    if (q.numero < desde) continue;
    if (q.numero > ate) return false;
    try {
      bytes->assign(q.bytes.begin(), q.bytes.end());
    } catch (const std::bad_alloc &) {
      return false;
    }
    *numero = q.numero;
    return true;
  }
  return false;
}

uint32_t QuantidadeGuardadosCanal(const GuardadosCanal *g) {
  return static_cast<uint32_t>(g->quadros.size());
}

int32_t GuardadosCanalCheios(const GuardadosCanal *g) {
  return g->quadros.size() >= GUARDADOS_CANAL_MAX ? 1 : 0;
}

int32_t EhReciboQuadro(const void *frame, uint32_t tamanho) {
  if (frame == nullptr || tamanho < INTERCOM_TAM_CABECALHO) return 0;
  const uint8_t *p = static_cast<const uint8_t *>(frame);
  return (p[0] & ~INTERCOM_BIT_EMBARALHADO) == INTERCOM_TIPO_RECIBO &&
                 memcmp(p + 1, "00000000", INTERCOM_TAM_ID) == 0
             ? 1
             : 0;
}

int32_t LeReciboQuadros(const void *frame, uint32_t tamanho, uint8_t *digestos) {
  if (!EhReciboQuadro(frame, tamanho) || digestos == nullptr) return -1;
  const uint32_t payload = tamanho - INTERCOM_TAM_CABECALHO;
  const uint32_t n = payload / INTERCOM_TAM_DIGESTO;
  if (payload % INTERCOM_TAM_DIGESTO != 0 || n == 0 || n > INTERCOM_MAX_DIGESTOS_RECIBO) return -1;
  const uint8_t *p = static_cast<const uint8_t *>(frame);
  memcpy(digestos, p + INTERCOM_TAM_CABECALHO, payload);
  if ((p[0] & INTERCOM_BIT_EMBARALHADO) != 0) DesembaralhaMsgHost(digestos, payload);
  return static_cast<int32_t>(n);
}
