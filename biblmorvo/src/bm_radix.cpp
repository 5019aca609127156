// bm_radix: thread-safe keyed cache with deferred removal and expiry (see bm_radix.h).
//
// Every operation runs under the cache's recursive mutex; waits for an entry and for room
// take place on the cache's one condition. An entry is freed only when nobody holds it and
// nobody waits for it; walks "pin" the entries they are about to visit by counting themselves
// as waiters, so that no entry a walk still has to visit can be freed under it while the walk
// waits for a held entry (the tree itself may change meanwhile: walks work on a snapshot).
#include "bm_radix.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "qd_mem.h"
#include "qd_process.h"
#include "qd_radixtree.h"
#include "qd_relogio.h"

namespace {

struct alignas(16) Entrada {
  int64_t ultimaLiberacao;  // calendar seconds of the last release; 0 until then
  uint32_t holds;           // 0 = free
  uint32_t esperando;       // threads (and walks) waiting for this entry
  uint32_t remocaoPendente; // leave the cache at the last release
  int32_t holder;          // thread id of the holder
  BM_Radix_st* owner;
  // entry size bytes of data follow, beginning with the key and its NUL
};

unsigned char* dados_de(Entrada* e) { return reinterpret_cast<unsigned char*>(e) + sizeof(Entrada); }
Entrada* entrada_de(void* dados) {
  return reinterpret_cast<Entrada*>(static_cast<unsigned char*>(dados) - sizeof(Entrada));
}

}  // namespace

struct BM_Radix_st {
  QD_RADIXTREE tree;
  QD_MUTEX* mutex;
  QD_COND* cond;
  uint32_t entrySize;
  uint32_t count;
  uint32_t limite;
  uint32_t esperandoVaga;
  uint32_t valorUsuario;
  uint32_t flags;
  BM_RADIX_LIBERA_FN libera;
};

namespace {

Entrada* procura(BM_Radix_st* c, const char* chave) {
  void* r = QD_StrTreeFind(&c->tree, chave);
  return r != nullptr ? entrada_de(r) : nullptr;
}

// Waits (cache lock held) until the calling thread may hold e, then adds one hold.
void segura(BM_Radix_st* c, Entrada* e) {
  int32_t eu = QD_ThreadGetId(nullptr);
  while (e->holds != 0 && e->holder != eu) {
    e->esperando++;
    QD_CondWait(&c->cond, &c->mutex, -1);
    e->esperando--;
  }
  if (e->holds++ == 0) e->holder = eu;
}

// Takes e out of the cache and frees it (cache lock held).
QD_STATUS remove_entrada(BM_Radix_st* c, Entrada* e) {
  QD_STATUS st = QD_StrTreeRemove(&c->tree, reinterpret_cast<const char*>(dados_de(e)));
  if (st != 0) return st;
  c->count--;
  if (c->libera != nullptr) c->libera(dados_de(e));
  if (c->esperandoVaga != 0) QD_CondBroadcast(&c->cond);
  QD_MemFree(e);
  return 0;
}

// Drops one hold (cache lock held); the last one stamps the entry when asked, wakes the
// entry's waiters or performs a pending removal.
QD_STATUS solta(BM_Radix_st* c, Entrada* e, bool carimba) {
  if (e->holds == 0) return QD_EINVAL;
  if (--e->holds != 0) return 0;
  if (carimba) e->ultimaLiberacao = QD_RelogioSegundos();
  if (e->esperando != 0) return QD_CondBroadcast(&c->cond);
  if (e->remocaoPendente) return remove_entrada(c, e);
  return 0;
}

struct Coleta {
  std::vector<Entrada*>* lista;
  bool falhou;
};

int32_t coleta_fn(void* record, void* user) {
  Coleta* col = static_cast<Coleta*>(user);
  try {
    col->lista->push_back(entrada_de(record));
  } catch (const std::bad_alloc&) {
    col->falhou = true;
    return QD_ENOMEM;
  }
  return 0;
}

// Snapshot of the entries whose key begins with prefixo, in key order (reverse when asked).
QD_STATUS coleta(BM_Radix_st* c, const char* prefixo, bool reverso, std::vector<Entrada*>* out) {
  Coleta col{out, false};
  QD_STATUS st = QD_StrTreeWalkPrefix(&c->tree, prefixo != nullptr ? prefixo : "",
                                      reverso ? 1 : 0, coleta_fn, &col);
  if (col.falhou) return QD_ENOMEM;
  return st;
}

// Empties a full cache: free entries leave at once, held or awaited ones at their last
// release, so a holder keeps using its entry until it lets it go.
void expurga(BM_Radix_st* c) {
  std::vector<Entrada*> todas;
  if (coleta(c, nullptr, false, &todas) != 0) return;
  for (Entrada* e : todas) {
    if (e->holds != 0 || e->esperando != 0)
      e->remocaoPendente = 1;
    else
      remove_entrada(c, e);
  }
}

struct Trava {
  BM_Radix_st* c;
  QD_STATUS st;
  explicit Trava(BM_Radix_st* cache) : c(cache), st(QD_MutexLock(&cache->mutex)) {}
  ~Trava() {
    if (st == 0) QD_MutexUnlock(&c->mutex);
  }
  Trava(const Trava&) = delete;
  Trava& operator=(const Trava&) = delete;
};

}  // namespace

extern "C" QD_STATUS BM_RadixCria(BM_Radix_st** cache, uint32_t entrySize,
                                  BM_RADIX_LIBERA_FN libera) {
  if (cache == nullptr) return QD_EINVAL;
  *cache = nullptr;
  if (entrySize == 0 || entrySize > UINT32_MAX - sizeof(Entrada)) return QD_EINVAL;
  BM_Radix_st* c = static_cast<BM_Radix_st*>(QD_MemMallocZero(sizeof(BM_Radix_st)));
  if (c == nullptr) return QD_ENOMEM;
  QD_STATUS st = QD_StrTreeInit(&c->tree);
  if (st != 0) {
    QD_MemFree(c);
    return st;
  }
  st = QD_MutexCreate(&c->mutex, 1);
  if (st != 0) {
    QD_RadixDestroy(&c->tree);
    QD_MemFree(c);
    return st;
  }
  st = QD_CondCreate(&c->cond, 0);
  if (st != 0) {
    QD_MutexDestroy(&c->mutex);
    QD_RadixDestroy(&c->tree);
    QD_MemFree(c);
    return st;
  }
  c->entrySize = entrySize;
  c->libera = libera;
  *cache = c;
  return 0;
}

extern "C" QD_STATUS BM_RadixConfigura(BM_Radix_st** cache, uint32_t limite,
                                       uint32_t valorUsuario, uint32_t flags) {
  if (cache == nullptr || *cache == nullptr) return QD_EINVAL;
  BM_Radix_st* c = *cache;
  Trava t(c);
  if (t.st != 0) return t.st;
  c->limite = limite;
  c->valorUsuario = valorUsuario;
  c->flags = flags;
  // A raised limit may leave room for threads waiting for it.
  if (c->esperandoVaga != 0) QD_CondBroadcast(&c->cond);
  return 0;
}

extern "C" QD_STATUS BM_RadixDestroi(BM_Radix_st** cache) {
  if (cache == nullptr || *cache == nullptr) return QD_EINVAL;
  BM_Radix_st* c = *cache;
  {
    Trava t(c);
    if (t.st != 0) return t.st;
    std::vector<Entrada*> todas;
    QD_STATUS st = coleta(c, nullptr, false, &todas);
    if (st != 0) return st;
    // Freeing an entry somebody holds or waits for would pull memory from under that thread.
    if (c->esperandoVaga != 0) return QD_EBUSY;
    for (Entrada* e : todas)
      if (e->holds != 0 || e->esperando != 0) return QD_EBUSY;
    for (Entrada* e : todas) remove_entrada(c, e);
  }
  QD_STATUS primeiro = QD_CondDestroy(&c->cond);
  QD_STATUS st = QD_MutexDestroy(&c->mutex);
  if (primeiro == 0) primeiro = st;
  QD_RadixDestroy(&c->tree);
  QD_MemFree(c);
  *cache = nullptr;
  return primeiro;
}

extern "C" void* BM_RadixObtem(BM_Radix_st** cache, const char* chave) {
  if (cache == nullptr || *cache == nullptr || chave == nullptr) return nullptr;
  BM_Radix_st* c = *cache;
  size_t len = strlen(chave);
  // A key that can never be stored is refused before the cache is purged or waited on.
  if (len + 1 > c->entrySize) return nullptr;
  Trava t(c);
  if (t.st != 0) return nullptr;
  for (;;) {
    Entrada* e = procura(c, chave);
    if (e != nullptr) {
      segura(c, e);
      return dados_de(e);
    }
    if (c->limite == 0 || c->count < c->limite) break;
    if (c->flags & BM_RADIX_EXPURGA) {
      expurga(c);
      if (c->count < c->limite) continue;
    }
    if (!(c->flags & BM_RADIX_ESPERA_VAGA)) return nullptr;
    // Wait for room, then look again: another thread may have created the key meanwhile.
    c->esperandoVaga++;
    QD_CondWait(&c->cond, &c->mutex, -1);
    c->esperandoVaga--;
  }
  Entrada* e = static_cast<Entrada*>(QD_MemMallocZero(static_cast<uint32_t>(sizeof(Entrada) + c->entrySize)));
  if (e == nullptr) return nullptr;
  memcpy(dados_de(e), chave, len + 1);
  e->owner = c;
  if (QD_StrTreeInsert(&c->tree, dados_de(e)) != 0) {
    QD_MemFree(e);
    return nullptr;
  }
  c->count++;
  segura(c, e);
  return dados_de(e);
}

extern "C" void* BM_RadixProcura(BM_Radix_st** cache, const char* chave) {
  if (cache == nullptr || *cache == nullptr || chave == nullptr) return nullptr;
  BM_Radix_st* c = *cache;
  Trava t(c);
  if (t.st != 0) return nullptr;
  Entrada* e = procura(c, chave);
  if (e == nullptr) return nullptr;
  segura(c, e);
  return dados_de(e);
}

extern "C" QD_STATUS BM_RadixLibera(void* dados) {
  if (dados == nullptr) return QD_EINVAL;
  Entrada* e = entrada_de(dados);
  BM_Radix_st* c = e->owner;
  if (c == nullptr) return QD_EINVAL;
  Trava t(c);
  if (t.st != 0) return t.st;
  return solta(c, e, true);
}

extern "C" QD_STATUS BM_RadixRemove(BM_Radix_st** cache, const char* chave) {
  if (cache == nullptr || *cache == nullptr || chave == nullptr) return QD_EINVAL;
  BM_Radix_st* c = *cache;
  Trava t(c);
  if (t.st != 0) return t.st;
  Entrada* e = procura(c, chave);
  if (e == nullptr) return QD_ENOENT;
  if (e->holds != 0 || e->esperando != 0) {
    e->remocaoPendente = 1;
    return 0;
  }
  return remove_entrada(c, e);
}

extern "C" QD_STATUS BM_RadixPercorre(BM_Radix_st** cache, const char* prefixo,
                                      BM_RADIX_PERCORRE_FN fn, int forward, void* user) {
  if (cache == nullptr || *cache == nullptr || fn == nullptr) return QD_EINVAL;
  BM_Radix_st* c = *cache;
  Trava t(c);
  if (t.st != 0) return t.st;
  std::vector<Entrada*> lista;
  QD_STATUS st = coleta(c, prefixo, forward == 0, &lista);
  if (st != 0) return st;
  for (Entrada* e : lista) e->esperando++;
  int resposta = 0;
  for (Entrada* e : lista) {
    e->esperando--;
    if (resposta != 0) {
      // Not visited: drop the pin, and finish a removal that waited only for it.
      if (e->holds == 0 && e->esperando == 0 && e->remocaoPendente) remove_entrada(c, e);
      continue;
    }
    segura(c, e);
    resposta = fn(cache, user, c->valorUsuario, dados_de(e));
    solta(c, e, false);
  }
  return resposta;
}

extern "C" QD_STATUS BM_RadixExpira(BM_Radix_st** cache, int64_t idade) {
  if (cache == nullptr || *cache == nullptr) return QD_EINVAL;
  BM_Radix_st* c = *cache;
  Trava t(c);
  if (t.st != 0) return t.st;
  std::vector<Entrada*> todas;
  QD_STATUS st = coleta(c, nullptr, false, &todas);
  if (st != 0) return st;
  int64_t agora = QD_RelogioSegundos();
  for (Entrada* e : todas) {
    if (e->holds != 0 || e->esperando != 0) continue;
    int64_t limite;
    if (__builtin_add_overflow(e->ultimaLiberacao, idade, &limite)) {
      if (idade > 0) continue;  // so far in the future that it never comes
      limite = INT64_MIN;
    }
    if (limite <= agora) remove_entrada(c, e);
  }
  return 0;
}

extern "C" int BM_RadixVazio(BM_Radix_st** cache) {
  if (cache == nullptr || *cache == nullptr) return 1;
  BM_Radix_st* c = *cache;
  Trava t(c);
  if (t.st != 0) return 1;
  return c->count == 0 ? 1 : 0;
}
