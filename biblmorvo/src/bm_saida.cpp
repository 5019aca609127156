// bm_saida: an outbox of messages kept until their receipt (see bm_saida.h).
#include "bm_saida.h"

#include <string.h>

#include <array>
#include <deque>
#include <functional>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qd_mem.h"
#include "qd_relogio.h"

namespace {

struct Mensagem {
  uint64_t numero;
  uint8_t digesto[BM_SAIDA_DIGESTO];
  std::vector<uint8_t> bytes;
  uint64_t entregueMs;  // when it was last handed
};

void Apaga(Mensagem *m) {
  if (!m->bytes.empty()) QD_MemWipe(m->bytes.data(), m->bytes.size());
}

// A digest as a key: a copy of its 16 bytes (a message moves when one before it leaves).
using Chave = std::array<uint8_t, BM_SAIDA_DIGESTO>;

Chave ChaveDe(const uint8_t digesto[BM_SAIDA_DIGESTO]) {
  Chave c;
  memcpy(c.data(), digesto, BM_SAIDA_DIGESTO);
  return c;
}

struct HashChave {
  size_t operator()(const Chave &c) const {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char *>(c.data()), c.size()));
  }
};

}  // namespace

struct BM_Saida {
  uint32_t limite;
  uint32_t periodoMs;
  std::deque<Mensagem> mensagens;  // in the order kept, so by number
  // The number of each kept message by its digest: a repeat and a receipt find their message
  // however full the box.
  std::unordered_map<Chave, uint64_t, HashChave> porDigesto;
  uint64_t ultimo = 0;
  // The full box was said, and when; said again once the box empties or after BM_SAIDA_AVISO_MS.
  bool avisouCheia = false;
  uint64_t avisoMs = 0;
  // The earliest time a message falls due, when known; a change that may bring it forward
  // other than a new message makes it unknown, and the next look computes it again.
  bool vencimentoConhecido = true;
  uint64_t vencimentoMs = UINT64_MAX;
};

namespace {

// The index of the message kept as `numero`, or the box's size when none. Numbers grow along
// the box: a binary search finds it. (An index, not a pointer: a deque is not one array.)
size_t Indice(const BM_Saida *s, uint64_t numero) {
  size_t baixo = 0, alto = s->mensagens.size();
  while (baixo < alto) {
    const size_t meio = baixo + (alto - baixo) / 2;
    if (s->mensagens[meio].numero < numero) baixo = meio + 1;
    else alto = meio;
  }
  return baixo < s->mensagens.size() && s->mensagens[baixo].numero == numero ? baixo
                                                                             : s->mensagens.size();
}

Mensagem *Procura(BM_Saida *s, uint64_t numero) {
  const size_t i = Indice(s, numero);
  return i < s->mensagens.size() ? &s->mensagens[i] : nullptr;
}

// Removes the message at `i`, wiped; an empty box is said again when it next fills.
void Remove(BM_Saida *s, size_t i) {
  Mensagem &m = s->mensagens[i];
  s->porDigesto.erase(ChaveDe(m.digesto));
  Apaga(&m);
  s->mensagens.erase(s->mensagens.begin() + static_cast<std::ptrdiff_t>(i));
  if (s->mensagens.empty()) s->avisouCheia = false;
}


// Copies the message out: 1, or -1 when it does not fit.
int Copia(const Mensagem &m, void *buffer, uint32_t capacidade, uint32_t *tamanho) {
  *tamanho = static_cast<uint32_t>(m.bytes.size());
  if (m.bytes.size() > capacidade) return -1;
  if (!m.bytes.empty()) memcpy(buffer, m.bytes.data(), m.bytes.size());
  return 1;
}

uint64_t Vencimento(const BM_Saida *s, const Mensagem &m) { return m.entregueMs + s->periodoMs; }

}  // namespace

extern "C" {

BM_Saida *BM_SaidaCria(uint32_t limite, uint32_t periodoMs) {
  BM_Saida *s = new (std::nothrow) BM_Saida;
  if (s == nullptr) return nullptr;
  s->limite = limite > 0 ? limite : 1;
  s->periodoMs = periodoMs;
  return s;
}

void BM_SaidaDestroi(BM_Saida **saida) {
  if (saida == nullptr || *saida == nullptr) return;
  for (Mensagem &m : (*saida)->mensagens) Apaga(&m);
  delete *saida;
  *saida = nullptr;
}

int BM_SaidaGuarda(BM_Saida *s, const uint8_t digesto[BM_SAIDA_DIGESTO], const void *bytes,
                   uint32_t tamanho, uint64_t *numero) {
  if (numero != nullptr) *numero = 0;
  if (s->porDigesto.count(ChaveDe(digesto)) != 0) return BM_SAIDA_REPETIDA;
  const uint64_t agora = QD_RelogioMilissegundos();
  try {
    Mensagem m;
    m.numero = s->ultimo + 1;
    memcpy(m.digesto, digesto, BM_SAIDA_DIGESTO);
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    m.bytes.assign(p, p + tamanho);
    m.entregueMs = agora;
    s->mensagens.push_back(std::move(m));
  } catch (const std::bad_alloc &) {
    return BM_SAIDA_SEM_MEMORIA;
  }
  try {
    s->porDigesto.emplace(ChaveDe(digesto), s->mensagens.back().numero);
  } catch (const std::bad_alloc &) {
    Apaga(&s->mensagens.back());
    s->mensagens.pop_back();
    return BM_SAIDA_SEM_MEMORIA;
  }
  ++s->ultimo;
  if (s->vencimentoConhecido && agora + s->periodoMs < s->vencimentoMs)
    s->vencimentoMs = agora + s->periodoMs;
  if (numero != nullptr) *numero = s->ultimo;
  if (s->mensagens.size() <= s->limite) return BM_SAIDA_GUARDADA;
  if (s->avisouCheia && agora - s->avisoMs < BM_SAIDA_AVISO_MS) return BM_SAIDA_GUARDADA;
  s->avisouCheia = true;
  s->avisoMs = agora;
  return BM_SAIDA_ENCHEU;
}

void BM_SaidaEsquece(BM_Saida *s, uint64_t numero) {
  const size_t i = Indice(s, numero);
  if (i < s->mensagens.size()) Remove(s, i);
}

int BM_SaidaRecibo(BM_Saida *s, const uint8_t digesto[BM_SAIDA_DIGESTO]) {
  const auto achado = s->porDigesto.find(ChaveDe(digesto));
  if (achado == s->porDigesto.end()) return 0;
  const size_t i = Indice(s, achado->second);
  if (i >= s->mensagens.size()) return 0;
  Remove(s, i);
  return 1;
}

int BM_SaidaProxima(const BM_Saida *s, uint64_t desde, uint64_t ate, void *buffer,
                    uint32_t capacidade, uint32_t *tamanho, uint64_t *numero) {
  for (const Mensagem &m : s->mensagens) {
    if (m.numero < desde) continue;
    if (m.numero > ate) return 0;
    *numero = m.numero;
    return Copia(m, buffer, capacidade, tamanho);
  }
  return 0;
}

void BM_SaidaEntregue(BM_Saida *s, uint64_t numero) {
  Mensagem *m = Procura(s, numero);
  if (m == nullptr) return;
  m->entregueMs = QD_RelogioMilissegundos();
  s->vencimentoConhecido = false;
}

int BM_SaidaVencida(BM_Saida *s, void *buffer, uint32_t capacidade, uint32_t *tamanho,
                    uint64_t *numero) {
  if (s->periodoMs == 0 || s->mensagens.empty()) return 0;
  const uint64_t agora = QD_RelogioMilissegundos();
  if (s->vencimentoConhecido && agora < s->vencimentoMs) return 0;
  uint64_t proximo = UINT64_MAX;
  for (Mensagem &m : s->mensagens) {
    const uint64_t vence = Vencimento(s, m);
    if (vence > agora) {
      if (vence < proximo) proximo = vence;
      continue;
    }
    *numero = m.numero;
    const int r = Copia(m, buffer, capacidade, tamanho);
    if (r == 1) {
      m.entregueMs = agora;
      // The others not looked at yet may be due too: the next call looks again.
      s->vencimentoConhecido = false;
    }
    return r;
  }
  s->vencimentoConhecido = true;
  s->vencimentoMs = proximo;
  return 0;
}

void BM_SaidaVence(BM_Saida *s, uint64_t numero) {
  Mensagem *m = Procura(s, numero);
  if (m == nullptr) return;
  const uint64_t agora = QD_RelogioMilissegundos();
  m->entregueMs = agora > s->periodoMs ? agora - s->periodoMs : 0;
  s->vencimentoConhecido = false;
}

int64_t BM_SaidaProximoVencimento(const BM_Saida *s) {
  if (s->periodoMs == 0 || s->mensagens.empty()) return -1;
  uint64_t proximo = s->vencimentoMs;
  if (!s->vencimentoConhecido) {
    proximo = UINT64_MAX;
    for (const Mensagem &m : s->mensagens)
      if (Vencimento(s, m) < proximo) proximo = Vencimento(s, m);
  }
  const uint64_t agora = QD_RelogioMilissegundos();
  return proximo <= agora ? 0 : static_cast<int64_t>(proximo - agora);
}

int BM_SaidaRetiraPrimeira(BM_Saida *s, void *buffer, uint32_t capacidade, uint32_t *tamanho) {
  if (s->mensagens.empty()) return 0;
  const int r = Copia(s->mensagens.front(), buffer, capacidade, tamanho);
  if (r == 1) Remove(s, 0);
  return r;
}

uint32_t BM_SaidaQuantidade(const BM_Saida *s) {
  return static_cast<uint32_t>(s->mensagens.size());
}

uint64_t BM_SaidaUltimo(const BM_Saida *s) { return s->ultimo; }

int BM_SaidaCheia(const BM_Saida *s) { return s->mensagens.size() >= s->limite ? 1 : 0; }

}  // extern "C"
