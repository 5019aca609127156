// aguardando_redecard: held PDV requests (see the header).
#include "aguardando_redecard.h"

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <initializer_list>

#include "interpdv.h"
#include "leitor_pdv_lote.h"
#include "qd_mem.h"
#include "respostas_redecard.h"

namespace redecard {

namespace {

// Keeps requests in two packed arrays, g_trn and g_abertura, and in a queue, g_retomados, each
// entry pointing at a heap copy with one owner at a time. An insert finds or appends the entry by
// its company and terminal, then stores the copy. From a table the copy is either restored into
// the request area for an immediate reply or moved to the queue, where RestauraPdvRetomado picks
// it up. Restoring overwrites the request area of the context, so the reply is built after it.
// Removing an entry shifts the later ones down, so an index or pointer taken earlier may then name
// another entry.
constexpr uint8_t CODIGO_SERVICO = 0xF0;
constexpr long SERVICO_CARGA_TABELAS = 31;

struct TabelaAguardando {
  // Slots 0 to quantidade - 1 are the ones in use, without gaps; Retira zeroes the slot it frees
  // at the end.
  EntradaPdvAguardando entradas[MAX_PDV_AGUARDANDO];
  uint32_t quantidade;
};

TabelaAguardando g_trn;
TabelaAguardando g_abertura;
// Held requests made due, oldest first, each with its copy.
std::deque<EntradaPdvAguardando> g_retomados;

// Exactly 8 bytes of each code are compared, so the arguments need no terminator but must have 8
// readable bytes. indice may be null and is left as it was when nothing matches.
int Procura(const TabelaAguardando &t, const char *empresa, const char *terminal, uint32_t *indice) {
  for (uint32_t i = 0; i < t.quantidade; ++i) {
    if (memcmp(t.entradas[i].empresa, empresa, 8) == 0 && memcmp(t.entradas[i].terminal, terminal, 8) == 0) {
      if (indice != nullptr) *indice = i;
      return 1;
    }
  }
  return 0;
}

// Does not free the request copy: the caller must have freed or moved it, or the block is lost.
void Retira(TabelaAguardando &t, uint32_t indice) {
  if (indice >= t.quantidade) return;
  // With 5 entries and index 1, 5 - 1 - 1 = 3 entries move down one slot, so arrival order
  // survives; for the last entry the size is 0.
  memmove(&t.entradas[indice], &t.entradas[indice + 1],
          (t.quantidade - indice - 1) * sizeof t.entradas[0]);
  --t.quantidade;
  memset(&t.entradas[t.quantidade], 0, sizeof t.entradas[0]);
}

// The entry for the company and terminal (reused or appended); null when the table is full.
EntradaPdvAguardando *Entrada(TabelaAguardando &t, const char *empresa, const char *terminal) {
  uint32_t i = 0;
  if (Procura(t, empresa, terminal, &i)) return &t.entradas[i];
  if (t.quantidade >= MAX_PDV_AGUARDANDO) return nullptr;
  // The entry counts as used before it has a copy, so a caller that then fails to store one must
  // remove it again.
  EntradaPdvAguardando *e = &t.entradas[t.quantidade++];
  memset(e, 0, sizeof *e);
  memcpy(e->empresa, empresa, 8);
  memcpy(e->terminal, terminal, 8);
  return e;
}

// Puts the request copy in the entry (resized); 0 when memory is refused.
int GuardaCopia(EntradaPdvAguardando *e, const void *requisicao, uint32_t tamanho) {
  // The new block is obtained and filled before the old one is released, so refused memory leaves
  // a reused entry with its earlier request intact. Asking for one byte when the size is 0 keeps
  // an empty request apart from a refusal.
  auto *copia = static_cast<uint8_t *>(QD_MemMalloc(tamanho > 0 ? tamanho : 1));
  if (copia == nullptr) return 0;
  memcpy(copia, requisicao, tamanho);
  if (e->requisicao != nullptr) {
    // The wipe needs the old size, so it comes before tamanho is overwritten.
    QD_MemWipe(e->requisicao, e->tamanho);
    QD_MemFree(e->requisicao);
  }
  e->requisicao = copia;
  e->tamanho = tamanho;
  return 1;
}

// Moves the held copy back into the request area and frees it.
void RestauraCopia(ContextoRedecard *ctx, EntradaPdvAguardando *e) {
  AreasRedecard &a = ctx->areas;
  // A copy longer than the request area is cut to it; the area is zeroed first so that no bytes of
  // the previous request remain behind a shorter one.
  const uint32_t n = e->tamanho < sizeof a.requisicao ? e->tamanho : sizeof a.requisicao;
  memset(a.requisicao, 0, sizeof a.requisicao);
  memcpy(a.requisicao, e->requisicao, n);
  a.tamRequisicao = static_cast<uint16_t>(n);
  QD_MemWipe(e->requisicao, e->tamanho);
  QD_MemFree(e->requisicao);
  // Cleared so that a later pass over the entry sees no copy and does not free the block twice.
  e->requisicao = nullptr;
  e->tamanho = 0;
}

// Moves the entry, with its copy, to the queue of due requests.
void Retoma(TabelaAguardando &t, uint32_t indice) {
  // The queue takes the entry by value and with it the pointer to the copy; clearing the table's
  // pointer next leaves the block with a single owner.
  g_retomados.push_back(t.entradas[indice]);
  t.entradas[indice].requisicao = nullptr;
  Retira(t, indice);
}

// Answers the current request at once with result 131.
void RespondeIndisponivel(ContextoRedecard *ctx, const HeaderPdv *requisicao, uint32_t tamanho,
                          const char *texto, const char *codigo) {
  AreasRedecard &a = ctx->areas;
  // The request may already lie in the request area; only one held elsewhere is copied there
  // before the reply is built.
  if (reinterpret_cast<const uint8_t *>(requisicao) != a.requisicao) {
    const uint32_t n = tamanho < sizeof a.requisicao ? tamanho : sizeof a.requisicao;
    memmove(a.requisicao, requisicao, n);
  }
  const uint16_t n = MontaRespostaPdv(ctx, 131, texto, codigo);
  EnviaMensagemPdvLimpa(a.resposta, n);
}

// Whether the request is the table-load service: code 0xF0 and a first field that reads 31.
bool PedidoCargaTabelas(const HeaderPdv *h, uint32_t tamanho) {
  // A request that ends with its header has no first field to read, so it is never a table load.
  if (h->Codigo_trn != CODIGO_SERVICO || tamanho <= sizeof(HeaderPdv)) return false;
  const char *dados = reinterpret_cast<const char *>(h) + sizeof(HeaderPdv);
  char campo[8] = {};
  const uint32_t n = tamanho - sizeof(HeaderPdv);
  // Takes at most 7 characters into a zeroed buffer, because the request data may end without a
  // terminator; "31" and "031" both read as 31.
  for (uint32_t i = 0; i < n && i < sizeof campo - 1 && dados[i] != '\0'; ++i) campo[i] = dados[i];
  return atol(campo) == SERVICO_CARGA_TABELAS;
}

}  // namespace

int ProcuraPdvAguardandoTrn(const char *empresa, const char *terminal, uint32_t *indice) {
  return Procura(g_trn, empresa, terminal, indice);
}

int ProcuraPdvAguardandoAbertura(const char *empresa, const char *terminal, uint32_t *indice) {
  return Procura(g_abertura, empresa, terminal, indice);
}

int InserePdvAguardandoTrn(ContextoRedecard *ctx, const char *empresa, const char *terminal) {
  // The count before the insert shows whether Entrada appended: when the copy fails only a fresh
  // entry is removed, while a reused one keeps its earlier request.
  const uint32_t antes = g_trn.quantidade;
  EntradaPdvAguardando *e = Entrada(g_trn, empresa, terminal);
  if (e == nullptr) return 0;
  if (!GuardaCopia(e, ctx->areas.requisicao, ctx->areas.tamRequisicao)) {
    if (g_trn.quantidade > antes) Retira(g_trn, g_trn.quantidade - 1);
    return 0;
  }
  return 1;
}

void RetiraPdvAguardandoTrn(uint32_t indice) { Retira(g_trn, indice); }

// An entry without a copy is removed without any reply, and an index past the used entries is
// ignored.
void RespondePdvAguardandoTrn(ContextoRedecard *ctx, uint32_t indice) {
  if (indice >= g_trn.quantidade) return;
  EntradaPdvAguardando *e = &g_trn.entradas[indice];
  if (e->requisicao != nullptr) {
    RestauraCopia(ctx, e);
    const uint16_t n = MontaRespostaPdv(ctx, 255, "Servico Indisp.", "FF");
    EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
  }
  Retira(g_trn, indice);
}

void InserePdvAguardandoAbertura(ContextoRedecard *ctx, EmpresaRedecard *empresa,
                                 const HeaderPdv *requisicao, uint32_t tamanho) {
  const uint32_t antes = g_abertura.quantidade;
  EntradaPdvAguardando *e = Entrada(g_abertura, requisicao->empresa, requisicao->terminal);
  if (e == nullptr) {
    RespondeIndisponivel(ctx, requisicao, tamanho, "Servico indisp.", "S0");
    return;
  }
  // Read from the caller's request before anything can overwrite the request area.
  const bool carga = PedidoCargaTabelas(requisicao, tamanho);
  const bool nova = g_abertura.quantidade > antes;
  if (!GuardaCopia(e, requisicao, tamanho)) {
    if (nova) Retira(g_abertura, g_abertura.quantidade - 1);
    RespondeIndisponivel(ctx, requisicao, tamanho, "Servico indisp.", "S0");
    return;
  }
  // Only a newly added entry raises cargaPendente; a repeat from a terminal already held just
  // refreshes its copy and its load mark. A null empresa skips the request for a load.
  if (nova && carga && empresa != nullptr &&
      (!TabelasEmpresaCarregadas(empresa) || empresa->estadoCarga == 2 || empresa->estadoCarga == 3))
    empresa->cargaPendente = 1;
  e->carga = carga ? 1 : 0;
}

void RejeitaPdvsAguardandoAbertura(ContextoRedecard *ctx, uint16_t indiceEmpresa,
                                   const char *texto, const char *codigo) {
  if (indiceEmpresa >= ctx->numEmpresas) return;
  EmpresaRedecard *empresa = &ctx->empresas[indiceEmpresa];
  empresa->estado = EMPRESA_A_ABRIR;
  for (uint32_t i = 0; i < g_abertura.quantidade;) {
    EntradaPdvAguardando *e = &g_abertura.entradas[i];
    // Entries of other companies, and those without a copy, stay in the table.
    if (memcmp(e->empresa, empresa->codigo, 8) != 0 || e->requisicao == nullptr) {
      ++i;
      continue;
    }
    RestauraCopia(ctx, e);
    // The index does not advance, since the next entry slides into this slot: with entries A, B, A
    // and company A, removing slot 0 leaves B, A; B is passed at 0 and the last A is removed at 1.
    // The pointer e must not be used after this.
    Retira(g_abertura, i);
    const uint16_t n = MontaRespostaPdv(ctx, 131, texto, codigo);
    EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
  }
}

void RejeitaPdvsServicoIndisp(ContextoRedecard *ctx, uint16_t indiceEmpresa) {
  RejeitaPdvsAguardandoAbertura(ctx, indiceEmpresa, "Servico indisp.", "S0");
}

uint32_t QuantidadePdvAguardandoTrn() { return g_trn.quantidade; }
uint32_t QuantidadePdvAguardandoAbertura() { return g_abertura.quantidade; }
EntradaPdvAguardando *EntradaPdvAguardandoTrn(uint32_t indice) {
  // The bound is the table's capacity, not the used count, so an index past the used entries gives
  // an unused slot, not null.
  return indice < MAX_PDV_AGUARDANDO ? &g_trn.entradas[indice] : nullptr;
}
EntradaPdvAguardando *EntradaPdvAguardandoAbertura(uint32_t indice) {
  return indice < MAX_PDV_AGUARDANDO ? &g_abertura.entradas[indice] : nullptr;
}
void RetiraPdvAguardandoAbertura(uint32_t indice) { Retira(g_abertura, indice); }

void LiberaPdvsAguardandoAbertura(ContextoRedecard *ctx, uint16_t indiceEmpresa) {
  // The index is used directly, so it must name an existing company.
  EmpresaRedecard *empresa = &ctx->empresas[indiceEmpresa];
  empresa->estado = EMPRESA_ABERTA;
  bool retomado = false;
  for (uint32_t i = 0; i < g_abertura.quantidade;) {
    const EntradaPdvAguardando &e = g_abertura.entradas[i];
    if (memcmp(e.empresa, empresa->codigo, 8) != 0 || e.requisicao == nullptr) {
      ++i;
      continue;
    }
    // Entries are queued in table order, and the index stays because Retira closes the gap.
    Retoma(g_abertura, i);
    retomado = true;
  }
  // One wake, after the last move, serves all the requests queued here.
  if (retomado) AcordaTratadorPdvLote();
}

void ReprocessaPdvAguardandoTrn(ContextoRedecard *, uint32_t indice) {
  if (indice >= g_trn.quantidade || g_trn.entradas[indice].requisicao == nullptr) return;
  Retoma(g_trn, indice);
  AcordaTratadorPdvLote();
}

int RestauraPdvRetomado(ContextoRedecard *ctx) {
  if (g_retomados.empty()) return 0;
  // Taken by value because pop_front destroys the queue's element; from here this local entry owns
  // the copy, which RestauraCopia frees.
  EntradaPdvAguardando e = g_retomados.front();
  g_retomados.pop_front();
  RestauraCopia(ctx, &e);
  return 1;
}

uint32_t QuantidadePdvRetomados() { return static_cast<uint32_t>(g_retomados.size()); }

void EsvaziaPdvsAguardando() {
  // No null test is needed here: both callers of Retoma check that the entry has a copy before
  // queueing it.
  for (EntradaPdvAguardando &e : g_retomados) {
    QD_MemWipe(e.requisicao, e.tamanho);
    QD_MemFree(e.requisicao);
  }
  g_retomados.clear();
  for (TabelaAguardando *t : {&g_trn, &g_abertura}) {
    for (uint32_t i = 0; i < t->quantidade; ++i) {
      if (t->entradas[i].requisicao == nullptr) continue;
      QD_MemWipe(t->entradas[i].requisicao, t->entradas[i].tamanho);
      QD_MemFree(t->entradas[i].requisicao);
    }
    // Clears the count and the freed pointers together, so a second call finds nothing to free.
    memset(t, 0, sizeof *t);
  }
}

}  // namespace redecard
