/* Stand-in for the NetOpen X.25 library, built as "X25NTDM.DLL" for test roots only. One call
 * per handle, each a loopback TCP connection to the fake X.25 host (MORVO_X25_FAKE): x25call
 * returns once the host accepted or refused, x25recv blocks until data, an indication or the
 * end of the call. Thread-safe: a hang-up from another thread ends a receive under way. */
#include <map>
#include <memory>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "x25comum.h"

namespace {

constexpr int kEsperaAceiteMs = 30000;
constexpr int kPassoRecebeMs = 100;

std::mutex g_tabela;
std::map<int, std::shared_ptr<X25Chamada>> g_chamadas;

// Returns a shared holder, so a call found here keeps its descriptor open even if x25hangup
// removes it from the table meanwhile.
std::shared_ptr<X25Chamada> NtdmBusca(int numero) {
  std::lock_guard<std::mutex> trava(g_tabela);
  auto it = g_chamadas.find(numero);
  return it == g_chamadas.end() ? nullptr : it->second;
}

/* Waits for the host's answer to a call: 0 accepted, else an x25error value. */
int NtdmEsperaAceite(X25Chamada *chamada) {
  X25Unidade u;
  for (;;) {
    // The 30 seconds apply to each wait: a unit that is neither an accept nor a clear is skipped
    // and the wait starts again. Running out of time is reported as X25_ERRO_REDE too.
    if (X25UnidRecebe(chamada->fd, kEsperaAceiteMs, &u) != 0) return X25_ERRO_REDE;
    if (u.tipo == X25_UNID_ACEITA) return 0;
    if (u.tipo == X25_UNID_LIMPA) {
      X25ChamadaLimpaRecebida(chamada, &u);
      return X25_ERRO_RECUSADA;
    }
  }
}

}  // namespace

extern "C" {

// Checks only that the variable is set; its text is parsed at each connect. Failure returns 1
// here, not the -1 of the other entry points.
__attribute__((visibility("default"))) int x25init(void) {
  const char *fake = getenv("MORVO_X25_FAKE");
  if (fake == nullptr || *fake == '\0') {
    X25Falha(X25_ERRO_REDE);
    return 1;
  }
  return 0;
}

__attribute__((visibility("default"))) int x25exit(void) {
  std::map<int, std::shared_ptr<X25Chamada>> chamadas;
  {
    std::lock_guard<std::mutex> trava(g_tabela);
    // Emptying the table under the lock and clearing afterwards keeps network writes out of the
    // locked section. A later x25hangup on one of these handles finds nothing and fails with
    // X25_ERRO_HANDLE.
    chamadas.swap(g_chamadas);
  }
  for (auto &par : chamadas) X25ChamadaLimpa(par.second.get(), 0, 0);
  return 0;
}

__attribute__((visibility("default"))) int x25call(int *saida, int, int, const char *chamado,
                                                   const char *chamador,
                                                   const char *dadosUsuarioHex, int, int, int,
                                                   int) {
  if (saida == nullptr) return X25Falha(X25_ERRO_PARAMETRO);
  uint8_t ud[X25_MAX_BLOCO];
  int tamUd = 0;
  if (dadosUsuarioHex != nullptr) {
    // The size of ud is the limit: longer user data, like a character that is not a hexadecimal
    // digit, returns -1 and fails before any connection is made.
    tamUd = X25HexParaBytes(dadosUsuarioHex, strlen(dadosUsuarioHex), ud, sizeof(ud));
    if (tamUd < 0) return X25Falha(X25_ERRO_PARAMETRO);
  }
  X25Chamada *nova = nullptr;
  int rc = X25ChamadaAbre(chamado, chamador, nullptr, 0, ud, (size_t)tamUd, &nova);
  if (rc != 0) return X25Falha(rc);
  // Takes ownership before the wait, so a refusal or time-out closes the connection on return. The
  // call enters the table only once accepted, so no handle exists for a failed one.
  std::shared_ptr<X25Chamada> chamada(nova);
  rc = NtdmEsperaAceite(nova);
  if (rc != 0) return X25Falha(rc);
  int numero = X25NovoHandle();
  {
    std::lock_guard<std::mutex> trava(g_tabela);
    g_chamadas[numero] = chamada;
  }
  *saida = numero;
  return 0;
}

__attribute__((visibility("default"))) int x25send(int numero, const void *buffer, int tamanho,
                                                   int) {
  std::shared_ptr<X25Chamada> chamada = NtdmBusca(numero);
  if (!chamada) return X25Falha(X25_ERRO_HANDLE);
  int rc = X25ChamadaEnvia(chamada.get(), buffer, tamanho);
  return rc == 0 ? 0 : X25Falha(rc);
}

__attribute__((visibility("default"))) int x25recv(int numero, void *buffer, int *tamanho,
                                                   int *indicacao) {
  std::shared_ptr<X25Chamada> chamada = NtdmBusca(numero);
  if (!chamada) return X25Falha(X25_ERRO_HANDLE);
  if (buffer == nullptr || tamanho == nullptr || *tamanho <= 0 || indicacao == nullptr)
    return X25Falha(X25_ERRO_PARAMETRO);
  X25Unidade u;
  for (;;) {
    if (chamada->limpa.load()) return X25Falha(X25_ERRO_LIMPA);
    // Waits in steps of 100 ms so that the limpa flag is looked at again even when nothing
    // arrives; EAGAIN only means that a step ended without a unit.
    int rc = X25UnidRecebe(chamada->fd, kPassoRecebeMs, &u);
    if (rc == EAGAIN) continue;
    // A hang-up in another thread shuts the socket down, which shows up here as a read error; the
    // flag tells that apart from a network failure.
    if (rc != 0) return X25Falha(chamada->limpa.load() ? X25_ERRO_LIMPA : X25_ERRO_REDE);
    if (u.tipo == X25_UNID_LIMPA) {
      // The handle stays in the table after the host's clear: further receives fail with
      // X25_ERRO_LIMPA until x25hangup removes it, and that hang-up sends no clear unit.
      X25ChamadaLimpaRecebida(chamada.get(), &u);
      return X25Falha(X25_ERRO_LIMPA);
    }
    if (u.tipo == X25_UNID_RESET) {
      *tamanho = 0;
      *indicacao = 1;
      return 0;
    }
    if (u.tipo == X25_UNID_DADOS) {
      // On entry *tamanho is the buffer's room, on return the bytes copied: a 300-byte unit with
      // room for 256 gives 256.
      int n = (int)u.tamanho > *tamanho ? *tamanho : (int)u.tamanho;
      memcpy(buffer, u.corpo, (size_t)n);
      *tamanho = n;
      *indicacao = 0;
      return 0;
    }
  }
}

__attribute__((visibility("default"))) int x25hangup(int numero) {
  std::shared_ptr<X25Chamada> chamada;
  {
    std::lock_guard<std::mutex> trava(g_tabela);
    auto it = g_chamadas.find(numero);
    if (it == g_chamadas.end()) return X25Falha(X25_ERRO_HANDLE);
    chamada = it->second;
    // Erasing under the lock makes a second hang-up of the same handle fail with X25_ERRO_HANDLE.
    g_chamadas.erase(it);
  }
  X25ChamadaLimpa(chamada.get(), 0, 0);
  return 0;
}

// The text needs room for 2 * tamanho + 1 characters: bytes 0x0A 0xFF give "0AFF" and return 4.
// Each snprintf writes a NUL that the next pair overwrites.
__attribute__((visibility("default"))) int x25convert_HEX_ASCII(char *texto,
                                                                const uint8_t *bytes,
                                                                int tamanho) {
  if (texto == nullptr || (bytes == nullptr && tamanho > 0) || tamanho < 0) return -1;
  for (int i = 0; i < tamanho; i++) snprintf(texto + 2 * i, 3, "%02X", bytes[i]);
  // With tamanho 0 the loop writes nothing, so this line alone ends the text.
  texto[2 * tamanho] = '\0';
  return 2 * tamanho;
}

__attribute__((visibility("default"))) int x25convert_ASCII_HEX(int, uint8_t *bytes,
                                                                const char *texto, int tamanho) {
  if (bytes == nullptr || texto == nullptr || tamanho < 0) return -1;
  // The capacity passed cannot run out, since 5 digits need only 3 bytes; the caller must supply
  // that rounded-up half as room.
  return X25HexParaBytes(texto, (size_t)tamanho, bytes, (size_t)tamanho);
}

}  // extern "C"
