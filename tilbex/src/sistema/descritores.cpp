// descritores: the open-file limit and the listeners' reserve descriptors (see descritores.h).
#include "descritores.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "soquete.h"

namespace {

// Several reserves, not one: another thread may open a file (an operator message, a log) in the
// moment one of them is given up and keep its place for a while; the others still let the next
// refusals be made, and the lost one is taken back at a later refusal. Every entry starts as -1
// (none held), whatever the count: a 0 would be taken for a reserve held on standard input.
std::mutex g_mutex;
std::array<int, TLX_RESERVAS_DESCRITOR> g_reservas = [] {
  std::array<int, TLX_RESERVAS_DESCRITOR> vazias;
  vazias.fill(-1);
  return vazias;
}();  // under g_mutex

// Takes back every reserve not held, as far as descriptors allow: 0 when at least one is held,
// else the errno of the open.
int CompletaReservasTravada() {
  int erro = 0;
  bool alguma = false;
  for (int &fd : g_reservas) {
    if (fd < 0 && erro == 0) {
      fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) erro = errno;
    }
    alguma = alguma || fd >= 0;
  }
  return alguma ? 0 : erro;
}

// Gives up one reserve: false when none is held.
bool LiberaUmaReservaTravada() {
  for (int &fd : g_reservas) {
    if (fd >= 0) {
      close(fd);
      fd = -1;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

int TomaDescritorReserva(void) {
  std::lock_guard<std::mutex> trava(g_mutex);
  return CompletaReservasTravada();
}

int RecusaConexaoSemDescritor(int escuta, TLX_RELATO_RECUSA_FN relato, void *contexto) {
  std::lock_guard<std::mutex> trava(g_mutex);
  int pronta = AguardaEscuta(escuta, 0);
  if (pronta == 0) return EAGAIN;
  if (pronta < 0) return UltimoErroSocket();
  // Reserves lost to other threads' opens on earlier turns are taken back first.
  int erro = CompletaReservasTravada();
  if (erro != 0) return erro;
  // A descriptor given up for the accept and taken by another thread meanwhile: the next
  // reserve is given up in its turn.
  while (LiberaUmaReservaTravada()) {
    char ip_texto[TLX_TAM_TEXTO_SOCKET];
    uint32_t ip = 0;
    int socket = AceitaConexao(escuta, ip_texto, sizeof ip_texto, &ip);
    if (socket >= 0) {
      // AceitaConexao set the linger to 0 s: the close resets the connection, so the PDV knows
      // at once and no closing state stays behind.
      close(socket);
      if (relato != nullptr) relato(contexto, ip_texto);
      CompletaReservasTravada();
      return 0;
    }
    erro = UltimoErroSocket();
    if (erro != EMFILE && erro != ENFILE) break;
  }
  CompletaReservasTravada();
  return erro;
}

}  // extern "C"
