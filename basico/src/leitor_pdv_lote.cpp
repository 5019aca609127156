// leitor_pdv_lote: the PDV reader in batches (see leitor_pdv_lote.h).
#include "leitor_pdv_lote.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "filas_limitadas.h"
#include "interpdv.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "recibo_pdv.h"

namespace {

// Requests read ahead of the handling, and handled in one batch at most: a batch's first send
// waits for the handling of the others, and a few sales already share most of the syncs.
constexpr uint32_t kPedidosEsperando = 64;
constexpr uint32_t kPedidosPorLote = 32;

// A queued request: its length, then its bytes.
constexpr size_t kTamCabecalhoPedido = sizeof(uint16_t);
// The largest item a request length allows: the readers keep theirs on the stack, so no reader
// can fail to start for want of memory.
constexpr size_t kTamMaximoPedido = kTamCabecalhoPedido + UINT16_MAX;

BM_Queue_st *g_fila;
std::atomic<bool> g_filaPronta{false};  // g_fila made: the module's threads may wake the handler
std::mutex g_mFila;  // a wake-up's insert against the queue's end
uint16_t g_tamanhoRequisicao;

uint16_t TamanhoPedido(const uint8_t *pedido) {
  uint16_t n = 0;
  memcpy(&n, pedido, sizeof n);
  return n;
}

// Reads one request into the item; false once the link stopped.
bool LeUm(uint8_t *pedido) {
  const uint16_t n = recebe_pdv(pedido + kTamCabecalhoPedido, g_tamanhoRequisicao);
  memcpy(pedido, &n, sizeof n);
  return n != 0;
}

// The receipts of the confirmations handled and not yet committed: they go once the batch's
// writes are (LoteGravadoPdv), the manager keeping each confirmation until then. Under their own
// mutex: a module's batch close may give them from its own thread.
struct RecibosLote {
  uint8_t recibos[kPedidosPorLote][PDV_TAM_RECIBO];
  uint32_t quantos = 0;
};
RecibosLote g_recibos;
std::mutex g_mRecibos;

// Handles one request and, when it is a confirmation, notes its receipt for the next commit.
// The receipt is built from the request as read (the handling may change its copy) but noted
// only once the handling returned: a commit the handling makes on its way (a module that must
// have its batch on disk before its next step, a reversal after a non-confirmation) covers what
// the handling wrote before it, not what it is still to write, so it must not give this
// request's receipt.
void Trata(const TRATADORES_LOTE_PDV *t, uint8_t *pedido) {
  const uint8_t *msg = pedido + kTamCabecalhoPedido;
  const uint16_t n = TamanhoPedido(pedido);
  uint8_t recibo[PDV_TAM_RECIBO];
  const bool comRecibo = n >= PDV_TAM_HEADER && PdvTipoComRecibo(msg[PDV_POS_TIPO_MSG]) &&
                         MontaReciboPdv(msg, n, recibo, PDV_TAM_RECIBO) != 0;
  t->trata(t->dados, pedido + kTamCabecalhoPedido, n);
  QD_MemWipe(pedido, kTamCabecalhoPedido + g_tamanhoRequisicao);
  if (!comRecibo) return;
  std::lock_guard<std::mutex> l(g_mRecibos);
  // A batch holds at most kPedidosPorLote requests, and its close gives their receipts.
  if (g_recibos.quantos >= kPedidosPorLote) return;
  memcpy(g_recibos.recibos[g_recibos.quantos++], recibo, PDV_TAM_RECIBO);
}

void Retomados(const TRATADORES_LOTE_PDV *t) {
  if (t->retomados != nullptr) t->retomados(t->dados);
}

// The reader of the PDV link: it queues the requests while the handler works. The stop of the
// link closes the queue.
int32_t LePdv(void *) {
  uint8_t pedido[kTamMaximoPedido] = {};
  while (LeUm(pedido)) {
    const QD_STATUS st = FilaInsere(&g_fila, pedido, -1);
    QD_MemWipe(pedido, kTamCabecalhoPedido + g_tamanhoRequisicao);
    if (st != 0) break;
  }
  FilaFecha(&g_fila);
  return 0;
}

// Reads and handles the requests one at a time (no queue or reader could be made).
int32_t TrataUmAUm(const TRATADORES_LOTE_PDV *t, uint8_t *pedido) {
  while (LeUm(pedido)) {
    t->trava(t->dados);
    // No batch is open: each write of the handling is on disk when it returns.
    Trata(t, pedido);
    LoteGravadoPdv();
    Retomados(t);
    t->destrava(t->dados);
  }
  return 0;
}

}  // namespace

extern "C" int32_t LePdvEmLotes(uint16_t tamanhoRequisicao, const TRATADORES_LOTE_PDV *t) {
  g_tamanhoRequisicao = tamanhoRequisicao;
  const size_t tamItem = kTamCabecalhoPedido + tamanhoRequisicao;
  uint8_t pedido[kTamMaximoPedido] = {};
  if (FilaCria(&g_fila, static_cast<uint32_t>(tamItem), kPedidosEsperando, BM_QUEUE_WIPE) != 0) {
    t->aviso(t->dados, "Fila de requisicoes nao criada: uma a uma");
    return TrataUmAUm(t, pedido);
  }
  QD_THREAD *leitor = nullptr;
  if (QD_ThreadCreate(&leitor, LePdv, nullptr, nullptr) != 0) {
    t->aviso(t->dados, "ERRO no QD_ThreadInit (LePdv): uma a uma");
    FilaDestroi(&g_fila);
    return TrataUmAUm(t, pedido);
  }
  g_filaPronta.store(true, std::memory_order_release);
  while (FilaRetira(&g_fila, pedido, -1) == 0) {
    t->trava(t->dados);
    // The sales already waiting write their records, share one commit, then are sent; any
    // other request waits for the sends of the sales before it.
    t->abreLote();
    uint32_t tratados = 0;
    do {
      // An empty item is a wake-up (AcordaTratadorPdvLote): it only leads to the held requests.
      if (TamanhoPedido(pedido) == 0) continue;
      const bool venda = t->entraLote(pedido + kTamCabecalhoPedido, TamanhoPedido(pedido)) != 0;
      if (!venda) t->fechaLote();
      Trata(t, pedido);
      if (!venda) t->abreLote();
    } while (++tratados < kPedidosPorLote && FilaRetira(&g_fila, pedido, 0) == 0);
    t->fechaLote();
    LoteGravadoPdv();
    Retomados(t);
    t->destrava(t->dados);
  }
  // The link stopped and the reader closed the queue: once it has returned, the queue goes (a
  // later reader of the same process makes its own).
  {
    std::lock_guard<std::mutex> l(g_mFila);
    g_filaPronta.store(false, std::memory_order_release);
  }
  QD_ThreadJoin(&leitor, nullptr);
  FilaDestroi(&g_fila);
  return 0;
}

extern "C" void AcordaTratadorPdvLote(void) {
  std::lock_guard<std::mutex> l(g_mFila);
  if (!g_filaPronta.load(std::memory_order_acquire)) return;
  // An item of length 0; a full queue is already waking the handler.
  static const uint8_t kVazio[kTamMaximoPedido] = {};
  FilaInsere(&g_fila, kVazio, 0);
}

extern "C" void LoteGravadoPdv(void) {
  RecibosLote prontos;
  {
    std::lock_guard<std::mutex> l(g_mRecibos);
    prontos = g_recibos;
    g_recibos.quantos = 0;
  }
  for (uint32_t i = 0; i < prontos.quantos; ++i)
    EnviaMensagemPdv(prontos.recibos[i], PDV_TAM_RECIBO);
}
