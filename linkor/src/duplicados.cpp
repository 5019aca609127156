// The duplicate table: 1000 entries in one block, each on the most-recently-used list and, once
// used, on one of 256 hash chains (by the digest's first byte). Both lists keep time order, so
// a chain walk from its newest entry stops at the first one outside the window.

#include "duplicados.h"

#include <cstring>

#include "qd_md5.h"
#include "qd_mem.h"

namespace {

constexpr uint16_t kNenhum = 0xFFFF;

struct Entrada {
  uint8_t digest[QD_MD5_DIGEST_SIZE];
  uint32_t tempo;
  uint16_t lruAnt, lruProx;      // towards older, towards newer
  uint16_t cadeiaAnt, cadeiaProx;
  int16_t cadeia;                // -1 when on no chain
};

}  // namespace

struct TabelaDuplicados {
  Entrada entradas[DUPLICADOS_ENTRADAS];
  uint16_t maisAntiga, maisNova;      // the list's ends
  uint16_t cadeiaNova[256];           // newest entry of each chain
  uint16_t cadeiaAntiga[256];         // oldest entry of each chain
};

namespace {

void TiraDaLista(TabelaDuplicados *t, uint16_t i) {
  Entrada &e = t->entradas[i];
  if (e.lruAnt != kNenhum) t->entradas[e.lruAnt].lruProx = e.lruProx;
  else t->maisAntiga = e.lruProx;
  if (e.lruProx != kNenhum) t->entradas[e.lruProx].lruAnt = e.lruAnt;
  else t->maisNova = e.lruAnt;
  e.lruAnt = e.lruProx = kNenhum;
}

void PoeNaLista(TabelaDuplicados *t, uint16_t i) {
  Entrada &e = t->entradas[i];
  e.lruAnt = t->maisNova;
  e.lruProx = kNenhum;
  if (t->maisNova != kNenhum) t->entradas[t->maisNova].lruProx = i;
  else t->maisAntiga = i;
  t->maisNova = i;
}

void TiraDaCadeia(TabelaDuplicados *t, uint16_t i) {
  Entrada &e = t->entradas[i];
  if (e.cadeia < 0) return;
  const uint8_t c = (uint8_t)e.cadeia;
  if (e.cadeiaAnt != kNenhum) t->entradas[e.cadeiaAnt].cadeiaProx = e.cadeiaProx;
  else t->cadeiaAntiga[c] = e.cadeiaProx;
  if (e.cadeiaProx != kNenhum) t->entradas[e.cadeiaProx].cadeiaAnt = e.cadeiaAnt;
  else t->cadeiaNova[c] = e.cadeiaAnt;
  e.cadeiaAnt = e.cadeiaProx = kNenhum;
  e.cadeia = -1;
}

void PoeNaCadeia(TabelaDuplicados *t, uint16_t i) {
  Entrada &e = t->entradas[i];
  const uint8_t c = e.digest[0];
  e.cadeia = c;
  e.cadeiaAnt = t->cadeiaNova[c];
  e.cadeiaProx = kNenhum;
  if (t->cadeiaNova[c] != kNenhum) t->entradas[t->cadeiaNova[c]].cadeiaProx = i;
  else t->cadeiaAntiga[c] = i;
  t->cadeiaNova[c] = i;
}

// Moves the entry to the newest end of both lists with that time.
void Renova(TabelaDuplicados *t, uint16_t i, uint32_t agora) {
  TiraDaLista(t, i);
  TiraDaCadeia(t, i);
  t->entradas[i].tempo = agora;
  PoeNaLista(t, i);
  PoeNaCadeia(t, i);
}

}  // namespace

extern "C" QD_STATUS CriaTabelaDuplicados(TabelaDuplicados **tabela) {
  if (!tabela) return QD_EINVAL;
  *tabela = nullptr;
  TabelaDuplicados *t =
      static_cast<TabelaDuplicados *>(QD_MemMallocEx(sizeof(TabelaDuplicados), QD_MEM_ZERO, 0));
  if (!t) return QD_ENOMEM;
  std::memset(t, 0, sizeof *t);
  t->maisAntiga = t->maisNova = kNenhum;
  for (int c = 0; c < 256; ++c) t->cadeiaNova[c] = t->cadeiaAntiga[c] = kNenhum;
  for (uint16_t i = 0; i < DUPLICADOS_ENTRADAS; ++i) {
    t->entradas[i].cadeia = -1;
    t->entradas[i].cadeiaAnt = t->entradas[i].cadeiaProx = kNenhum;
    PoeNaLista(t, i);
  }
  *tabela = t;
  return 0;
}

extern "C" void LiberaTabelaDuplicados(TabelaDuplicados **tabela) {
  if (!tabela || !*tabela) return;
  QD_MemFreeEx(*tabela, QD_MEM_WIPE, 0);
  *tabela = nullptr;
}

extern "C" QD_STATUS VerificaDuplicado(TabelaDuplicados *t, const void *msg, uint32_t len,
                                       uint32_t agora, int32_t renova) {
  if (!t || (len && !msg)) return QD_EINVAL;
  uint8_t digest[QD_MD5_DIGEST_SIZE];
  QD_MD5_CONTEXT ctx;
  QD_Md5Init(&ctx);
  QD_Md5Update(&ctx, msg, len);
  QD_Md5Final(digest, &ctx);
  for (uint16_t i = t->cadeiaNova[digest[0]]; i != kNenhum; i = t->entradas[i].cadeiaAnt) {
    Entrada &e = t->entradas[i];
    if (agora > e.tempo && agora - e.tempo > DUPLICADOS_JANELA) break;
    if (std::memcmp(e.digest, digest, sizeof digest) == 0) {
      if (renova) Renova(t, i, agora);
      return DUPLICADO;
    }
  }
  const uint16_t i = t->maisAntiga;
  TiraDaCadeia(t, i);
  std::memcpy(t->entradas[i].digest, digest, sizeof digest);
  Renova(t, i, agora);
  return 0;
}
