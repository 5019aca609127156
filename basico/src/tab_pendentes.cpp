// tab_pendentes: the pending-request table (see tab_pendentes.h).
#include "tab_pendentes.h"

#include <string.h>

#include "qd_relogio.h"

namespace {

uint8_t *Slot(const TabPendentes *t, uint16_t indice) {
  // The index is not checked here, so callers compare it with the count or capacity first. The
  // size_t cast makes the byte offset a size_t product.
  return static_cast<uint8_t *>(t->entradas) + static_cast<size_t>(indice) * t->tamanhoEntrada;
}

void CopiaChave(uint8_t *entrada, const ChavePendente &chave, const char *texto) {
  // No NUL is written, so padding after a short text comes from the zeroed slot. A text that fills
  // the width is stored without a terminator.
  if (texto != nullptr) memcpy(entrada + chave.offset, texto, strnlen(texto, chave.largura));
}

// Texts over the key's width: equal up to the first NUL of both, never read past either's end.
bool ChaveIgual(const uint8_t *entrada, const ChavePendente &chave, const char *texto) {
  // A text longer than the width matches on its first `largura` characters, just as CopiaChave
  // stored it. An empty text matches a key left empty.
  return strncmp(reinterpret_cast<const char *>(entrada + chave.offset), texto, chave.largura) == 0;
}

}  // namespace

extern "C" int64_t TabPendentesSegundos(void) {
  // Whole seconds, fraction dropped: an entry inserted at 5.9 s with timeout 10 expires at 15 and
  // first counts as expired at 16.0 s.
  return static_cast<int64_t>(QD_RelogioMilissegundos() / 1000);
}

extern "C" void *TabPendentesInsere(const TabPendentes *t, uint16_t timeout, const char *terminal,
                                    const char *empresa, const char *nsu,
                                    const char *estabelecimento) {
  if (*t->quantidade >= t->capacidade) return nullptr;
  uint8_t *e = Slot(t, *t->quantidade);
  memset(e, 0, t->tamanhoEntrada);
  const int64_t expiracao = TabPendentesSegundos() + timeout;
  memcpy(e + t->offsetExpiracao, &expiracao, sizeof expiracao);
  CopiaChave(e, t->terminal, terminal);
  CopiaChave(e, t->empresa, empresa);
  CopiaChave(e, t->nsu, nsu);
  CopiaChave(e, t->estabelecimento, estabelecimento);
  ++*t->quantidade;
  // The pointer addresses the slot itself, so removing an earlier entry leaves it on a different
  // record.
  return e;
}

extern "C" void TabPendentesRemove(const TabPendentes *t, uint16_t indice) {
  const uint16_t n = *t->quantidade;
  if (indice >= n) return;
  // Must run before the move, which overwrites this record and its owned pointers.
  if (t->libera != nullptr) t->libera(Slot(t, indice));
  // With n = 4 and indice = 1, two records move from slot 2 to slot 1. For the last entry the
  // length is zero.
  memmove(Slot(t, indice), Slot(t, indice + 1), (n - indice - 1u) * t->tamanhoEntrada);
  *t->quantidade = n - 1;
  // The last slot still holds a copy of the record moved down; clearing it leaves a single holder
  // of the owned data.
  memset(Slot(t, n - 1), 0, t->tamanhoEntrada);
}

extern "C" int TabPendentesProcura(const TabPendentes *t, int tipo, const char *chave1,
                                   const char *chave2, uint16_t *indice) {
  if (chave1 == nullptr || chave2 == nullptr) return 0;
  if (tipo != PENDENTE_POR_TERMINAL && tipo != PENDENTE_POR_NSU) return 0;
  const ChavePendente &a = tipo == PENDENTE_POR_TERMINAL ? t->terminal : t->nsu;
  const ChavePendente &b = tipo == PENDENTE_POR_TERMINAL ? t->empresa : t->estabelecimento;
  for (uint16_t i = 0; i < *t->quantidade; ++i) {
    const uint8_t *e = Slot(t, i);
    if (ChaveIgual(e, a, chave1) && ChaveIgual(e, b, chave2)) {
      if (indice != nullptr) *indice = i;
      return 1;
    }
  }
  return 0;
}

extern "C" int TabPendentesTemEmpresa(const TabPendentes *t, const char *empresa) {
  if (empresa == nullptr) return 0;
  for (uint16_t i = 0; i < *t->quantidade; ++i)
    if (ChaveIgual(Slot(t, i), t->empresa, empresa)) return 1;
  return 0;
}

extern "C" void *TabPendentesEntrada(const TabPendentes *t, uint16_t indice) {
  return indice < *t->quantidade ? Slot(t, indice) : nullptr;
}

extern "C" int64_t TabPendentesExpiracao(const TabPendentes *t, uint16_t indice) {
  // An index not in use yields 0.
  int64_t expiracao = 0;
  if (indice < *t->quantidade) memcpy(&expiracao, Slot(t, indice) + t->offsetExpiracao, sizeof expiracao);
  return expiracao;
}

extern "C" void TabPendentesDefineExpiracao(const TabPendentes *t, uint16_t indice,
                                            int64_t expiracao) {
  if (indice < *t->quantidade) memcpy(Slot(t, indice) + t->offsetExpiracao, &expiracao, sizeof expiracao);
}

extern "C" int TabPendentesProximaExpirada(const TabPendentes *t, uint16_t desde, int64_t agora,
                                           uint16_t *indice) {
  for (uint16_t i = desde; i < *t->quantidade; ++i) {
    // Strictly before: an expiry of 100 is still valid when `agora` is 100.
    if (TabPendentesExpiracao(t, i) < agora) {
      if (indice != nullptr) *indice = i;
      return 1;
    }
  }
  return 0;
}

extern "C" void TabPendentesEsvazia(const TabPendentes *t) {
  if (t->libera != nullptr)
    for (uint16_t i = 0; i < *t->quantidade; ++i) t->libera(Slot(t, i));
  // Covers the whole capacity, after `libera` has used the pointers held in the records.
  memset(t->entradas, 0, static_cast<size_t>(t->capacidade) * t->tamanhoEntrada);
  *t->quantidade = 0;
}
