/* x25comum: what the two stand-in X.25 libraries share: one call carried on a loopback TCP
 * connection to the fake X.25 host, the calling thread's error, cause and diagnostic, handle
 * numbers never given twice, the hexadecimal text of call user data, and the entry points the
 * two libraries export alike (x25alloc, x25free, x25error, x25cause, x25diag). */
#ifndef X25COMUM_H
#define X25COMUM_H

#include <atomic>
#include <mutex>
#include <stddef.h>
#include <stdint.h>

#include "x25unidade.h"

/* One call: the connection to the fake host. The descriptor is closed when the last holder of
 * the call lets it go, so a thread still reading it never reads a reused number. */
struct X25Chamada {
  int fd = -1;
  std::mutex escrita;             /* one unit at a time on the wire */
  std::atomic<bool> limpa{false}; /* cleared, by either side */
  ~X25Chamada();
};

/* The calling thread's last error, cause and diagnostic. */
struct X25ErroThread {
  int erro;
  int causa;
  int diag;
};
X25ErroThread *X25ErroAtual(void);
/* Sets the calling thread's error; returns -1 for the caller to return. */
int X25Falha(int erro);

/* A handle number not given before in this process. */
int X25NovoHandle(void);

/* Connects to the fake host and sends the call unit. 0 with the call, else an x25error value. */
int X25ChamadaAbre(const char *chamado, const char *chamador, const uint8_t *facilidades,
                   size_t tamFacilidades, const uint8_t *dadosUsuario, size_t tamDadosUsuario,
                   X25Chamada **chamada);
/* Connects and asks the host to call in. 0 with the call, else an x25error value. */
int X25EscutaAbre(X25Chamada **chamada);
/* Sends one message. 0 or an x25error value. */
int X25ChamadaEnvia(X25Chamada *chamada, const void *bytes, int tamanho);
/* Clears the call once (a clear unit with the cause and diagnostic, then the connection is shut
 * down so that a receive under way in another thread ends). */
void X25ChamadaLimpa(X25Chamada *chamada, uint8_t causa, uint8_t diag);
/* Takes a received clear unit: the call is cleared and the thread's cause and diagnostic set. */
void X25ChamadaLimpaRecebida(X25Chamada *chamada, const X25Unidade *unidade);

/* Hexadecimal text to bytes: two digits a byte, a lone last digit alone in a byte. The number
 * of bytes, or -1 for a character that is not a digit or bytes that would not fit. */
int X25HexParaBytes(const char *texto, size_t tamanho, uint8_t *bytes, size_t cap);

#endif
