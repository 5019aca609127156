// Tilbex's queue layer: see fila.h.
#include "fila.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "plat_ipcdir.h"
#include "plat_mailslot.h"
#include "plat_mailslot_legacy.h"

struct TLX_FILA {
  PLAT_MAILSLOT* slot;
  std::mutex* escrita;  // shared by every writer handle of the same queue in this process
  PLAT_EVENT acorda;    // a reader's wake-up (AcordaQueue); not made for a writer
};

namespace {

// The send time-out of a write that must not wait: the shortest the slot takes. A queue with no
// room answers within it.
constexpr int32_t kEnvioSemEsperaMs = 1;

std::string NomeSistema(const char* nome) { return std::string(TLX_PREFIXO_FILA) + nome; }

// The writer lock of a queue, by its socket path (the one spelling of every form of the name).
std::mutex* TravaDaFila(const std::string& sistema) {
  static std::mutex tabela_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> tabela;
  char caminho[PLAT_IPC_PATH_MAX];
  std::string chave = PLAT_IpcPath(sistema.c_str(), 0, caminho, sizeof caminho) == 0
                          ? std::string(caminho)
                          : sistema;
  std::lock_guard<std::mutex> trava(tabela_mutex);
  std::unique_ptr<std::mutex>& m = tabela[chave];
  if (!m) m.reset(new (std::nothrow) std::mutex);
  return m.get();
}

// The console line of a failed write (fila.h), and the layer's failure.
int RelataFalhaEscrita(int rc, PLAT_LEGACY_WRITE_FAILURE falha) {
  if (falha.error == 0) falha.error = rc;
  const char* formato = falha.piece == PLAT_LEGACY_FRAGMENT
                            ? "WriteFile(Fracionado) = %u, nEscritos = %u\n"
                        : falha.piece == PLAT_LEGACY_FINAL
                            ? "WriteFile(Fracionado/Final) = %u, nEscritos = %u\n"
                            : "WriteFile = %u, nEscritos = %u\n";
  printf(formato, static_cast<unsigned>(falha.error), static_cast<unsigned>(falha.written));
  fflush(stdout);
  return 1;
}

}  // namespace

extern "C" {

int DosCreateQueue(HQUEUE* fila, uint32_t /*flags*/, const char* nome) {
  if (fila == nullptr) return 1;
  *fila = nullptr;
  if (nome == nullptr) return 1;
  TLX_FILA* f = new (std::nothrow) TLX_FILA{nullptr, nullptr, PLAT_EVENT_INITIALIZER};
  if (f == nullptr) return PLAT_IpcFail(ENOMEM, "no memory for a queue") != 0;
  const int rc = PLAT_EventInit(&f->acorda);
  if (rc != 0) {
    delete f;
    return PLAT_IpcFail(rc, "no wake-up for a queue") != 0;
  }
  if (PLAT_MailslotCreate(&f->slot, NomeSistema(nome).c_str()) != 0) {
    PLAT_EventDestroy(&f->acorda);
    delete f;
    return 1;
  }
  *fila = f;
  return 0;
}

int DosOpenQueue(uint32_t* dono, HQUEUE* fila, const char* nome) {
  if (dono != nullptr) *dono = 0;
  if (fila == nullptr) return 1;
  *fila = nullptr;
  if (nome == nullptr) return 1;
  std::string sistema = NomeSistema(nome);
  TLX_FILA* f = new (std::nothrow) TLX_FILA{nullptr, TravaDaFila(sistema), PLAT_EVENT_INITIALIZER};
  if (f == nullptr || f->escrita == nullptr) {
    delete f;
    return 1;
  }
  if (PLAT_MailslotOpen(&f->slot, sistema.c_str()) != 0) {
    delete f;
    return 1;
  }
  *fila = f;
  return 0;
}

int DosCloseQueue(HQUEUE fila) {
  if (fila == nullptr) return 1;
  PLAT_MailslotClose(fila->slot);
  if (fila->acorda.fd >= 0) PLAT_EventDestroy(&fila->acorda);
  delete fila;
  return 0;
}

int DescritorFimLeitorFila(HQUEUE fila, int* descritor) {
  if (descritor != nullptr) *descritor = -1;
  if (fila == nullptr || descritor == nullptr) return EINVAL;
  return PLAT_MailslotReaderEndFd(fila->slot, descritor);
}

const char* MotivoFalhaFila(void) { return PLAT_IpcLastError(); }

int DosReadQueue(HQUEUE fila, REQUESTDATA* /*requisicao*/, uint32_t* tamanho, void** mensagem,
                 uint32_t /*elemento*/, int /*espera*/, uint8_t* /*prioridade*/, HEV /*evento*/) {
  if (tamanho != nullptr) *tamanho = 0;
  if (mensagem != nullptr) *mensagem = nullptr;
  if (fila == nullptr || tamanho == nullptr || mensagem == nullptr) return 1;
  void* lida = nullptr;
  size_t n = 0;
  if (PLAT_MailslotLegacyRead(fila->slot, nullptr, &lida, &n) != 0) return 1;
  // The caller frees with DosFreeMem: the message moves into a block of that heap.
  void* bloco = nullptr;
  int rc = n <= UINT32_MAX ? DosAllocSharedMem(&bloco, nullptr, static_cast<uint32_t>(n ? n : 1), 0)
                           : 1;
  if (rc == 0) memcpy(bloco, lida, n);
  PLAT_MailslotLegacyFree(lida, n);
  if (rc != 0) return 1;
  *mensagem = bloco;
  *tamanho = static_cast<uint32_t>(n);
  return 0;
}

int DosReadQueueAte(HQUEUE fila, int32_t tempo_ms, uint32_t* tamanho, void** mensagem) {
  if (tamanho != nullptr) *tamanho = 0;
  if (mensagem != nullptr) *mensagem = nullptr;
  if (fila == nullptr || fila->acorda.fd < 0) return 1;
  const int rc = PLAT_MailslotWait(fila->slot, &fila->acorda, tempo_ms);
  if (rc == EINTR || rc == ETIMEDOUT) return rc;
  if (rc != 0) return 1;
  return DosReadQueue(fila, nullptr, tamanho, mensagem, 0, 0, nullptr, nullptr);
}

int AcordaQueue(HQUEUE fila) {
  if (fila == nullptr || fila->acorda.fd < 0) return 1;
  return PLAT_EventSet(&fila->acorda) == 0 ? 0 : 1;
}

int DosWriteQueue(HQUEUE fila, uint32_t /*requisicao*/, uint32_t tamanho, const void* mensagem,
                  uint32_t /*prioridade*/) {
  if (fila == nullptr || (mensagem == nullptr && tamanho > 0)) return 1;
  PLAT_LEGACY_WRITE_FAILURE falha = {PLAT_LEGACY_SINGLE, 0, 0};
  int rc = EBADF;  // a reading handle cannot write
  if (fila->escrita != nullptr) {
    std::lock_guard<std::mutex> trava(*fila->escrita);
    rc = PLAT_MailslotLegacyWrite(fila->slot, mensagem, tamanho, &falha);
  }
  return rc == 0 ? 0 : RelataFalhaEscrita(rc, falha);
}

int DosWriteQueueSemEspera(HQUEUE fila, uint32_t tamanho, const void* mensagem) {
  if (fila == nullptr || (mensagem == nullptr && tamanho > 0)) return 1;
  if (fila->escrita == nullptr || tamanho > PLAT_LEGACY_PIECE)
    return DosWriteQueue(fila, 0, tamanho, mensagem, 0);
  // Every write of this process to the queue holds its lock, whatever its handle: held here, no
  // other send is on this handle, and its send time-out can be the shortest for this one send.
  std::unique_lock<std::mutex> trava(*fila->escrita, std::try_to_lock);
  if (!trava.owns_lock()) return EAGAIN;
  PLAT_LEGACY_WRITE_FAILURE falha = {PLAT_LEGACY_SINGLE, 0, 0};
  int rc = PLAT_MailslotSetSendTimeout(fila->slot, kEnvioSemEsperaMs);
  if (rc == 0) {
    rc = PLAT_MailslotLegacyWrite(fila->slot, mensagem, tamanho, &falha);
    // The waiting writes get theirs back (setting it again on a socket that took it once does
    // not fail).
    PLAT_MailslotSetSendTimeout(fila->slot, PLAT_MAILSLOT_SEND_TIMEOUT);
  }
  trava.unlock();
  if (rc == 0) return 0;
  if (rc == ETIMEDOUT) return EAGAIN;
  return RelataFalhaEscrita(rc, falha);
}

}  // extern "C"
