// Growable byte buffer: grows by at least its step, zero-fills the new part, and never grows
// past its limit, so an announced size can be refused before anything is allocated.

#include "ws_buffer.h"

#include <stdint.h>
#include <string.h>

#include "qd_mem.h"
#include "ws_erros.h"

extern "C" {

void WS_BufferInicia(WS_BUFFER *buffer, size_t limite, size_t passo) {
  memset(buffer, 0, sizeof *buffer);
  buffer->limite = limite;
  buffer->passo = passo;
}

int WS_BufferReserva(WS_BUFFER *buffer, size_t extra) {
  if (buffer->erro) return WS_ERRO_MEMORIA;
  // One byte more than asked, so a text can always be NUL-terminated in place.
  const size_t precisa = buffer->tamanho + extra + 1;
  if (precisa < buffer->tamanho || (buffer->limite && precisa > buffer->limite + 1)) {
    buffer->erro = 1;
    return WS_ERRO_GRANDE;
  }
  if (precisa <= buffer->alocado) return WS_OK;
  const size_t passo = buffer->passo ? buffer->passo : WS_BUFFER_PASSO_PADRAO;
  size_t novo = buffer->alocado + passo;
  if (novo < precisa) novo = precisa;
  if (buffer->limite && novo > buffer->limite + 1) novo = buffer->limite + 1;
  if (novo > UINT32_MAX) {
    buffer->erro = 1;
    return WS_ERRO_MEMORIA;
  }
  void *bloco = QD_REALLOC_EX(buffer->dados, static_cast<uint32_t>(novo), QD_MEM_ZERO | QD_MEM_WIPE);
  if (bloco == nullptr) {
    buffer->erro = 1;
    return WS_ERRO_MEMORIA;
  }
  buffer->dados = static_cast<char *>(bloco);
  memset(buffer->dados + buffer->alocado, 0, novo - buffer->alocado);
  buffer->alocado = novo;
  return WS_OK;
}

int WS_BufferAcrescenta(WS_BUFFER *buffer, const void *dados, size_t length) {
  int rc = WS_BufferReserva(buffer, length);
  if (rc != WS_OK) return rc;
  if (length) memcpy(buffer->dados + buffer->tamanho, dados, length);
  buffer->tamanho += length;
  buffer->dados[buffer->tamanho] = '\0';
  return WS_OK;
}

void WS_BufferConsome(WS_BUFFER *buffer, size_t n) {
  if (n >= buffer->tamanho) {
    buffer->tamanho = 0;
  } else {
    memmove(buffer->dados, buffer->dados + n, buffer->tamanho - n);
    buffer->tamanho -= n;
  }
  if (buffer->dados) buffer->dados[buffer->tamanho] = '\0';
}

void WS_BufferLimpa(WS_BUFFER *buffer) {
  buffer->tamanho = 0;
  buffer->erro = 0;
  if (buffer->dados) buffer->dados[0] = '\0';
}

void WS_BufferLibera(WS_BUFFER *buffer) {
  if (buffer->dados) QD_FREE(buffer->dados);
  buffer->dados = nullptr;
  buffer->alocado = 0;
  buffer->tamanho = 0;
  buffer->erro = 0;
}

}  // extern "C"
