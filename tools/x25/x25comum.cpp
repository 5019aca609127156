/*
 * Carries one X.25 call over one TCP connection and keeps the error state that the exported
 * functions report. Opening a call or a listen connects, sends the first unit and only then builds
 * the X25Chamada that owns the descriptor. Sends and clears take turns on its write mutex, while
 * the atomic limpa flag tells other threads that the call is over. Failures come back as x25error
 * values, which X25Falha stores per thread for x25error to read.
 */
#include "x25comum.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

X25Chamada::~X25Chamada() {
  if (fd >= 0) close(fd);
}

// The pointer is to the calling thread's own copy, which starts at zeros, so no lock is needed and
// another thread never sees this one's error.
X25ErroThread *X25ErroAtual(void) {
  static thread_local X25ErroThread erro = {0, 0, 0};
  return &erro;
}

// Only erro changes: the cause and diagnostic of the last received clear stay readable.
int X25Falha(int erro) {
  X25ErroAtual()->erro = erro;
  return -1;
}

int X25NovoHandle(void) {
  static std::atomic<int> proximo{1};
  return proximo.fetch_add(1);
}

static int X25ConectaComUnidade(char tipo, const uint8_t *corpo, size_t tamanho,
                                X25Chamada **chamada) {
  int fd = -1;
  if (X25UnidConecta(&fd) != 0) return X25_ERRO_REDE;
  if (X25UnidEnvia(fd, tipo, corpo, tamanho) != 0) {
    close(fd);
    return X25_ERRO_REDE;
  }
  // From here the call owns fd and its destructor closes it; the failure path above has to close
  // it by hand.
  X25Chamada *nova = new X25Chamada();
  nova->fd = fd;
  *chamada = nova;
  return 0;
}

// A null text becomes an empty field, which still takes its two length bytes in the call unit.
static size_t X25Comprimento(const char *texto) { return texto == nullptr ? 0 : strlen(texto); }

int X25ChamadaAbre(const char *chamado, const char *chamador, const uint8_t *facilidades,
                   size_t tamFacilidades, const uint8_t *dadosUsuario, size_t tamDadosUsuario,
                   X25Chamada **chamada) {
  X25Campo campos[4] = {{(const uint8_t *)chamado, X25Comprimento(chamado)},
                        {(const uint8_t *)chamador, X25Comprimento(chamador)},
                        {facilidades, tamFacilidades},
                        {dadosUsuario, tamDadosUsuario}};
  uint8_t corpo[X25_MAX_UNIDADE];
  size_t tamanho = X25UnidMontaChamada(corpo, sizeof(corpo), campos);
  if (tamanho == 0) return X25_ERRO_PARAMETRO;
  return X25ConectaComUnidade(X25_UNID_CHAMADA, corpo, tamanho, chamada);
}

int X25EscutaAbre(X25Chamada **chamada) {
  return X25ConectaComUnidade(X25_UNID_ESCUTA, nullptr, 0, chamada);
}

int X25ChamadaEnvia(X25Chamada *chamada, const void *bytes, int tamanho) {
  if (bytes == nullptr || tamanho <= 0 || tamanho > X25_TAM_BUFFER) return X25_ERRO_PARAMETRO;
  if (chamada->limpa.load()) return X25_ERRO_LIMPA;
  std::lock_guard<std::mutex> trava(chamada->escrita);
  if (X25UnidEnvia(chamada->fd, X25_UNID_DADOS, (const uint8_t *)bytes, (size_t)tamanho) != 0)
    return X25_ERRO_REDE;
  return 0;
}

void X25ChamadaLimpa(X25Chamada *chamada, uint8_t causa, uint8_t diag) {
  // The exchange lets just one caller through, so the clear unit goes out once, and not at all if
  // the host cleared first.
  if (chamada->limpa.exchange(true)) return;
  uint8_t corpo[2] = {causa, diag};
  {
    std::lock_guard<std::mutex> trava(chamada->escrita);
    X25UnidEnvia(chamada->fd, X25_UNID_LIMPA, corpo, sizeof(corpo));
  }
  // Shut down, not closed: a reader in another thread wakes up while the descriptor number stays
  // reserved until the last holder is gone.
  shutdown(chamada->fd, SHUT_RDWR);
}

void X25ChamadaLimpaRecebida(X25Chamada *chamada, const X25Unidade *unidade) {
  chamada->limpa.store(true);
  X25ErroThread *erro = X25ErroAtual();
  erro->causa = unidade->tamanho >= 1 ? unidade->corpo[0] : 0;
  erro->diag = unidade->tamanho >= 2 ? unidade->corpo[1] : 0;
}

static int X25ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = (char)toupper((unsigned char)c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For example "A5F" gives 0xA5 and then 0x0F, and returns 2.
int X25HexParaBytes(const char *texto, size_t tamanho, uint8_t *bytes, size_t cap) {
  size_t n = 0;
  for (size_t i = 0; i < tamanho; i += 2) {
    int alto = X25ValorHex(texto[i]);
    if (alto < 0 || n >= cap) return -1;
    if (i + 1 < tamanho) {
      int baixo = X25ValorHex(texto[i + 1]);
      if (baixo < 0) return -1;
      bytes[n++] = (uint8_t)(alto << 4 | baixo);
    } else {
      bytes[n++] = (uint8_t)alto;
    }
  }
  return (int)n;
}

/* Entry points both libraries export with the same arguments. */
extern "C" {

__attribute__((visibility("default"))) void *x25alloc(int tamanho) {
  return tamanho > 0 ? calloc(1, (size_t)tamanho) : nullptr;
}

__attribute__((visibility("default"))) int x25free(void *buffer) {
  free(buffer);
  return 0;
}

__attribute__((visibility("default"))) int x25error(void) { return X25ErroAtual()->erro; }
__attribute__((visibility("default"))) int x25cause(void) { return X25ErroAtual()->causa; }
__attribute__((visibility("default"))) int x25diag(void) { return X25ErroAtual()->diag; }

}  // extern "C"
