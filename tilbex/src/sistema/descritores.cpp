// descritores: the open-file limit and the listeners' reserve descriptor (see descritores.h).
#include "descritores.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>

#include "soquete.h"

namespace {

std::mutex g_mutex;
int g_reserva = -1;  // under g_mutex

int TomaReservaTravada() {
  if (g_reserva >= 0) return 0;
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  g_reserva = fd;
  return 0;
}

}  // namespace

extern "C" {

int ElevaLimiteDescritores(void) {
  struct rlimit limite;
  if (getrlimit(RLIMIT_NOFILE, &limite) != 0) return errno;
  if (limite.rlim_cur == limite.rlim_max) return 0;
  limite.rlim_cur = limite.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limite) == 0 ? 0 : errno;
}

int TomaDescritorReserva(void) {
  std::lock_guard<std::mutex> trava(g_mutex);
  return TomaReservaTravada();
}

int RecusaConexaoSemDescritor(int escuta, TLX_RELATO_RECUSA_FN relato, void *contexto) {
  std::lock_guard<std::mutex> trava(g_mutex);
  int pronta = AguardaEscuta(escuta, 0);
  if (pronta == 0) return EAGAIN;
  if (pronta < 0) return UltimoErroSocket();
  // A reserve lost to another thread's open on the last turn is taken back first.
  int rc = TomaReservaTravada();
  if (rc != 0) return rc;
  close(g_reserva);
  g_reserva = -1;
  char ip_texto[TLX_TAM_TEXTO_SOCKET];
  uint32_t ip = 0;
  int socket = AceitaConexao(escuta, ip_texto, sizeof ip_texto, &ip);
  int erro = socket < 0 ? UltimoErroSocket() : 0;
  if (socket >= 0) {
    // AceitaConexao set the linger to 0 s: the close resets the connection, so the PDV knows
    // at once and no closing state stays behind.
    close(socket);
    if (relato != nullptr) relato(contexto, ip_texto);
  }
  // When another thread took the free descriptor meanwhile, the next call tries again.
  TomaReservaTravada();
  return erro;
}

}  // extern "C"
