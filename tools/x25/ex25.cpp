/* Stand-in for the Eicon card's X.25 library, built as "Ex25.dll" for test roots only. Each call
 * is a loopback TCP connection to the fake X.25 host (MORVO_X25_FAKE). Calls, listens and
 * receives complete through x25done; x25getconn and x25mkconn give sending and receiving handles
 * on one call. Thread-safe: a cancel or hang-up from another thread ends a receive under way,
 * and a receive buffer is never written once its cancel has returned. */
#include <map>
#include <memory>
#include <mutex>
#include <stdlib.h>
#include <string.h>

#include "x25comum.h"

namespace {

// A handle has one operation at a time. OP_CANCELADA stays, and makes x25done report the cancel,
// until a new x25recv replaces it.
enum Operacao { OP_NENHUMA, OP_CHAMADA, OP_ESCUTA, OP_RECEBE, OP_CANCELADA };

constexpr int kDirecaoChamada = -1;
// Ties together the two values of x25getconn, so that x25mkconn can recognise the pair: handle 1
// gives 1 and 0x5A5B.
constexpr int kSenhaConexao = 0x5A5A;
// The longest single wait of x25done, and so about how late it notices a cancel or a hang-up.
constexpr int kPassoEsperaMs = 50;

// A call's own handle and the connections made on it share one X25Chamada, which lives until the
// last of them goes. Where locks nest, leitura is taken first, then estado, then the call's
// escrita; g_tabela is held alone.
struct Handle {
  std::shared_ptr<X25Chamada> chamada;
  int direcao = kDirecaoChamada; /* 1 sending, 0 receiving, else the call or listen itself */
  bool aceita = false;
  std::mutex leitura;            /* one reader of the connection at a time */
  std::mutex estado;             /* guards what follows */
  Operacao operacao = OP_NENHUMA;
  void *buffer = nullptr;
  int capacidade = 0;
  // The record given to x25recv, filled when x25done brings none of its own.
  X25Conclusao *conclusao = nullptr;
};

std::mutex g_tabela;
std::map<int, std::shared_ptr<Handle>> g_handles;

// The returned pointer keeps the handle alive for the caller even if x25delconn removes it from
// the table meanwhile. An unknown number gives null.
std::shared_ptr<Handle> Ex25Busca(int numero) {
  std::lock_guard<std::mutex> trava(g_tabela);
  auto it = g_handles.find(numero);
  return it == g_handles.end() ? nullptr : it->second;
}

int Ex25Registra(std::shared_ptr<Handle> handle) {
  int numero = X25NovoHandle();
  std::lock_guard<std::mutex> trava(g_tabela);
  g_handles[numero] = std::move(handle);
  return numero;
}

// Common end of x25xcall and x25xlisten: turns an opened call into a numbered handle with its
// operation under way, for x25done to complete. On an error from opening, *saida is left as it
// was.
int Ex25Abre(int *saida, int rc, X25Chamada *chamada, Operacao operacao) {
  if (saida == nullptr) return X25Falha(X25_ERRO_PARAMETRO);
  if (rc != 0) return X25Falha(rc);
  auto handle = std::make_shared<Handle>();
  // The handle owns the call from here on.
  handle->chamada.reset(chamada);
  handle->operacao = operacao;
  *saida = Ex25Registra(handle);
  return 0;
}

const uint8_t *Ex25Bytes(const X25Bloco *bloco, size_t *tamanho) {
  *tamanho = 0;
  // A null or empty block counts as no bytes; one longer than X25_MAX_BLOCO is cut to that size.
  if (bloco == nullptr || bloco->tamanho <= 0) return nullptr;
  *tamanho = bloco->tamanho > X25_MAX_BLOCO ? X25_MAX_BLOCO : (size_t)bloco->tamanho;
  return bloco->bytes;
}

void Ex25Preenche(X25Conclusao *conclusao, int32_t bytes, int32_t retorno, int32_t resultado) {
  if (conclusao == nullptr) return;
  conclusao->bytes = bytes;
  conclusao->tipo = X25_DADOS;
  conclusao->retorno = retorno;
  conclusao->resultado = resultado;
}

/* Acts on one unit read for the handle's operation: 1 when the operation completed (0 returned
 * by x25done), 0 when it goes on, -1 when it failed (the thread's error set). */
int Ex25TrataUnidade(Handle *h, X25Unidade *u, X25Conclusao *conclusao) {
  // Held through the copy into the receive buffer. x25cancel takes the same lock, so either the
  // copy is over before the cancel returns, or the cancel is seen on the next line and the buffer
  // is left alone.
  std::lock_guard<std::mutex> trava(h->estado);
  if (h->operacao == OP_CANCELADA) return X25Falha(X25_ERRO_CANCELADO);
  if (u->tipo == X25_UNID_LIMPA) {
    X25ChamadaLimpaRecebida(h->chamada.get(), u);
    // For an outgoing call a clear is an answer: the operation completes, with X25_RES_RECUSADA as
    // its result. For a listen or a receive it is an error.
    if (h->operacao == OP_CHAMADA) {
      h->operacao = OP_NENHUMA;
      Ex25Preenche(conclusao, 0, 0, X25_RES_RECUSADA);
      return 1;
    }
    h->operacao = OP_NENHUMA;
    return X25Falha(X25_ERRO_LIMPA);
  }
  switch (h->operacao) {
    case OP_CHAMADA:
      // Units other than the acceptance are dropped and the wait goes on.
      if (u->tipo != X25_UNID_ACEITA) return 0;
      h->aceita = true;
      break;
    case OP_ESCUTA: {
      if (u->tipo != X25_UNID_CHAMADA) return 0;
      // Keeps the acceptance from mixing with other writes made under this lock.
      std::lock_guard<std::mutex> escrita(h->chamada->escrita);
      // The listen accepts the incoming call by itself, and its handle then stands for that call.
      if (X25UnidEnvia(h->chamada->fd, X25_UNID_ACEITA, nullptr, 0) != 0)
        return X25Falha(X25_ERRO_REDE);
      h->aceita = true;
      break;
    }
    case OP_RECEBE:
      // A reset completes the receive without data: x25done returns 0 and the record carries
      // X25_RET_ENETSRESET. The call isn't marked as cleared, so another x25recv can follow.
      if (u->tipo == X25_UNID_RESET) {
        h->operacao = OP_NENHUMA;
        Ex25Preenche(conclusao ? conclusao : h->conclusao, 0, X25_RET_ENETSRESET, 0);
        return 1;
      }
      if (u->tipo != X25_UNID_DADOS) return 0;
      {
        // One unit completes one receive. A unit of 300 bytes for a buffer of 128 delivers 128 and
        // reports 128.
        int n = (int)u->tamanho > h->capacidade ? h->capacidade : (int)u->tamanho;
        memcpy(h->buffer, u->corpo, (size_t)n);
        h->operacao = OP_NENHUMA;
        // The record passed to x25done comes before the one kept by x25recv.
        Ex25Preenche(conclusao ? conclusao : h->conclusao, n, 0, 0);
      }
      return 1;
    default:
      return X25Falha(X25_ERRO_PARAMETRO);
  }
  // Only an accepted call or listen gets here; the receive has already returned.
  h->operacao = OP_NENHUMA;
  Ex25Preenche(conclusao, 0, 0, 0);
  return 1;
}

/* The handle whose operation is under way, or the error. */
int Ex25EstadoOperacao(Handle *h) {
  // 0 means an operation is under way. The cancel is tested first, so it is reported even when the
  // call has also been cleared. The thread's error is left for the caller to set.
  std::lock_guard<std::mutex> trava(h->estado);
  if (h->operacao == OP_CANCELADA) return X25_ERRO_CANCELADO;
  if (h->operacao == OP_NENHUMA) return X25_ERRO_PARAMETRO;
  if (h->chamada->limpa.load()) return X25_ERRO_LIMPA;
  return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int x25init(int, int) {
  // Only checks that a host is configured; no connection is made until a call or a listen.
  const char *fake = getenv("MORVO_X25_FAKE");
  if (fake == nullptr || *fake == '\0') return X25Falha(X25_ERRO_REDE);
  return 0;
}

__attribute__((visibility("default"))) int x25exit(void) {
  std::map<int, std::shared_ptr<Handle>> handles;
  {
    std::lock_guard<std::mutex> trava(g_tabela);
    // The table is emptied under its lock and the calls are cleared after it, so other threads
    // don't wait for the table while clears are sent.
    handles.swap(g_handles);
  }
  for (auto &par : handles) X25ChamadaLimpa(par.second->chamada.get(), 0, 0);
  return 0;
}

__attribute__((visibility("default"))) int x25xcall(int *chamada, int, int, int,
                                                    const X25Bloco *facilidades,
                                                    const X25Bloco *dadosUsuario,
                                                    const char *chamado, const char *chamador,
                                                    int) {
  size_t tamFac = 0, tamUd = 0;
  const uint8_t *fac = Ex25Bytes(facilidades, &tamFac);
  const uint8_t *ud = Ex25Bytes(dadosUsuario, &tamUd);
  X25Chamada *nova = nullptr;
  // Returns with the call still unanswered; x25done tells whether it was accepted or refused.
  int rc = X25ChamadaAbre(chamado, chamador, fac, tamFac, ud, tamUd, &nova);
  return Ex25Abre(chamada, rc, nova, OP_CHAMADA);
}

__attribute__((visibility("default"))) int x25xlisten(int *escuta, int, int, int, const X25Bloco *,
                                                      const X25Bloco *, const char *,
                                                      const char *, int) {
  X25Chamada *nova = nullptr;
  int rc = X25EscutaAbre(&nova);
  return Ex25Abre(escuta, rc, nova, OP_ESCUTA);
}

// With espera 0 it returns X25_ERRO_PENDENTE once there is nothing to read; otherwise it waits
// without limit, in short steps. leitura is held throughout, so a second x25done on the same
// handle waits its turn.
__attribute__((visibility("default"))) int x25done(int numero, int espera,
                                                   X25Conclusao *conclusao) {
  std::shared_ptr<Handle> h = Ex25Busca(numero);
  if (!h) return X25Falha(X25_ERRO_HANDLE);
  std::lock_guard<std::mutex> leitura(h->leitura);
  for (;;) {
    // Tested on each pass, because another thread may cancel or hang up between reads.
    int rc = Ex25EstadoOperacao(h.get());
    if (rc != 0) return X25Falha(rc);
    X25Unidade u;
    rc = X25UnidRecebe(h->chamada->fd, espera ? kPassoEsperaMs : 0, &u);
    if (rc == EAGAIN) {
      if (!espera) return X25Falha(X25_ERRO_PENDENTE);
      continue;
    }
    if (rc != 0) {
      std::lock_guard<std::mutex> trava(h->estado);
      // A cancel or a clear can itself be why the read failed, so both are reported ahead of a
      // network error.
      if (h->operacao == OP_CANCELADA) return X25Falha(X25_ERRO_CANCELADO);
      h->operacao = OP_NENHUMA;
      return X25Falha(h->chamada->limpa.load() ? X25_ERRO_LIMPA : X25_ERRO_REDE);
    }
    int fim = Ex25TrataUnidade(h.get(), &u, conclusao);
    if (fim < 0) return -1;
    if (fim > 0) return 0;
  }
}

__attribute__((visibility("default"))) int x25getconn(int numero, int *valor1, int *valor2) {
  std::shared_ptr<Handle> h = Ex25Busca(numero);
  if (!h || h->direcao != kDirecaoChamada) return X25Falha(X25_ERRO_HANDLE);
  if (valor1 == nullptr || valor2 == nullptr) return X25Falha(X25_ERRO_PARAMETRO);
  std::lock_guard<std::mutex> trava(h->estado);
  // The pair is given only for an accepted call that is still up; before x25done completes the
  // call or listen, this fails.
  if (!h->aceita || h->chamada->limpa.load()) return X25Falha(X25_ERRO_LIMPA);
  *valor1 = numero;
  *valor2 = numero ^ kSenhaConexao;
  return 0;
}

__attribute__((visibility("default"))) int x25mkconn(int *saida, int valor1, int valor2,
                                                     int direcao) {
  if (saida == nullptr || (direcao != 0 && direcao != 1) || valor2 != (valor1 ^ kSenhaConexao))
    return X25Falha(X25_ERRO_PARAMETRO);
  std::shared_ptr<Handle> chamada = Ex25Busca(valor1);
  if (!chamada || chamada->direcao != kDirecaoChamada) return X25Falha(X25_ERRO_HANDLE);
  auto h = std::make_shared<Handle>();
  // Sharing the call lets the connection go on working after the original handle is deleted.
  h->chamada = chamada->chamada;
  h->direcao = direcao;
  h->aceita = true;
  *saida = Ex25Registra(h);
  return 0;
}

__attribute__((visibility("default"))) int x25send(int numero, const void *buffer, int tamanho,
                                                   int, int) {
  std::shared_ptr<Handle> h = Ex25Busca(numero);
  if (!h || h->direcao != 1) return X25Falha(X25_ERRO_HANDLE);
  // Sends within the call itself, so there is nothing for x25done to complete.
  int rc = X25ChamadaEnvia(h->chamada.get(), buffer, tamanho);
  return rc == 0 ? 0 : X25Falha(rc);
}

// Only notes where the data should go; x25done reads it. buffer, and conclusao if given, must stay
// valid until x25done completes the receive or x25cancel returns.
__attribute__((visibility("default"))) int x25recv(int numero, void *buffer, int tamanho,
                                                   X25Conclusao *conclusao, int) {
  std::shared_ptr<Handle> h = Ex25Busca(numero);
  if (!h || h->direcao != 0) return X25Falha(X25_ERRO_HANDLE);
  if (buffer == nullptr || tamanho <= 0) return X25Falha(X25_ERRO_PARAMETRO);
  if (h->chamada->limpa.load()) return X25Falha(X25_ERRO_LIMPA);
  std::lock_guard<std::mutex> trava(h->estado);
  // A second receive would replace the buffer of the first, so it is refused.
  if (h->operacao == OP_RECEBE) return X25Falha(X25_ERRO_PARAMETRO);
  h->operacao = OP_RECEBE;
  h->buffer = buffer;
  h->capacidade = tamanho;
  h->conclusao = conclusao;
  return 0;
}

__attribute__((visibility("default"))) int x25cancel(int numero, void *) {
  std::shared_ptr<Handle> h = Ex25Busca(numero);
  if (!h) return X25Falha(X25_ERRO_HANDLE);
  std::lock_guard<std::mutex> trava(h->estado);
  // An idle handle stays idle, so a later x25done reports a wrong parameter and not a cancel.
  if (h->operacao != OP_NENHUMA) h->operacao = OP_CANCELADA;
  h->buffer = nullptr;
  h->capacidade = 0;
  h->conclusao = nullptr;
  return 0;
}

__attribute__((visibility("default"))) int x25delconn(int numero) {
  // Declared outside the block so that, if this is the last reference, the handle is destroyed
  // after the table is unlocked.
  std::shared_ptr<Handle> h;
  {
    std::lock_guard<std::mutex> trava(g_tabela);
    auto it = g_handles.find(numero);
    if (it == g_handles.end()) return X25Falha(X25_ERRO_HANDLE);
    h = it->second;
    g_handles.erase(it);
  }
  return 0;
}

#ifndef X25_SEM_HANGUP
__attribute__((visibility("default"))) int x25hangup(int numero, int causa, int diag, int) {
  std::shared_ptr<Handle> h = Ex25Busca(numero);
  if (!h || h->direcao != kDirecaoChamada) return X25Falha(X25_ERRO_HANDLE);
  // Acts on the shared call, so the connections made on it end as well.
  X25ChamadaLimpa(h->chamada.get(), (uint8_t)causa, (uint8_t)diag);
  return 0;
}
#endif

}  // extern "C"
