// The growable text the XML and JSON writers build documents in.
#include <mbedtls/base64.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "qd_mem.h"
#include "ws_erros.h"
#include "ws_ligacao_interno.h"

namespace {

// Least growth step. An empty text first gets 2048 bytes, then 4096, since half of 2048 is below
// the step; a block of 8192 grows by half to 12288.
constexpr uint32_t kPassoMinimo = 2048;
constexpr uint32_t kTamanhoMaximo = 0x7FFFFFF0u;

// Room for `mais` bytes and the final NUL.
bool Reserva(WsTexto *texto, size_t mais) {
  if (texto->falhou) return false;
  // Compared by subtraction so that a huge `mais` can't wrap a sum. `tamanho` stays below
  // kTamanhoMaximo, so the right side doesn't go under zero and the later cast to int32_t fits.
  if (mais > kTamanhoMaximo - texto->tamanho - 1) {
    texto->falhou = true;
    return false;
  }
  const uint32_t preciso = texto->tamanho + static_cast<uint32_t>(mais) + 1;
  if (preciso <= texto->alocado) return true;
  uint32_t novo = texto->alocado + (texto->alocado / 2 > kPassoMinimo ? texto->alocado / 2
                                                                       : kPassoMinimo);
  if (novo < preciso || novo > kTamanhoMaximo) novo = preciso;
  char *dados = static_cast<char *>(QD_REALLOC(texto->dados, novo));
  if (dados == nullptr) {
    texto->falhou = true;
    return false;
  }
  texto->dados = dados;
  texto->alocado = novo;
  return true;
}

}  // namespace

void WsTextoAcrescenta(WsTexto *texto, const char *dados, size_t tamanho) {
  if (tamanho == 0 || !Reserva(texto, tamanho)) return;
  memcpy(texto->dados + texto->tamanho, dados, tamanho);
  texto->tamanho += static_cast<uint32_t>(tamanho);
}

void WsTextoAcrescentaStr(WsTexto *texto, const char *dados) {
  WsTextoAcrescenta(texto, dados, strlen(dados));
}

void WsTextoFormata(WsTexto *texto, const char *formato, ...) {
  char curto[64];
  va_list args;
  va_start(args, formato);
  int n = vsnprintf(curto, sizeof curto, formato, args);
  va_end(args);
  if (n < 0) {
    texto->falhou = true;
    return;
  }
  // vsnprintf answers the full length even when it cuts the output. Up to 63 characters are copied
  // from the stack; a longer result is formatted again straight into the text.
  if (static_cast<size_t>(n) < sizeof curto) {
    WsTextoAcrescenta(texto, curto, static_cast<size_t>(n));
    return;
  }
  if (!Reserva(texto, static_cast<size_t>(n))) return;
  // The first pass used up the argument list, so it has to be started anew.
  va_start(args, formato);
  vsnprintf(texto->dados + texto->tamanho, static_cast<size_t>(n) + 1, formato, args);
  va_end(args);
  texto->tamanho += static_cast<uint32_t>(n);
}

// Only shortens: the block stays allocated for later appends, and a recorded failure stays set.
void WsTextoCorta(WsTexto *texto, uint32_t tamanho) {
  if (tamanho < texto->tamanho) texto->tamanho = tamanho;
}

int WsTextoEntrega(WsTexto *texto, char **saida, int32_t *tamanho) {
  // Asking for zero bytes still makes room for the NUL, so an empty text is handed over as an
  // allocated "". An earlier failure also surfaces here, with the outputs left untouched.
  if (!Reserva(texto, 0)) {
    WsTextoLibera(texto);
    return WS_ERRO_MEMORIA;
  }
  texto->dados[texto->tamanho] = '\0';
  *saida = texto->dados;
  *tamanho = static_cast<int32_t>(texto->tamanho);
  *texto = WsTexto{};
  return 0;
}

void WsTextoLibera(WsTexto *texto) {
  QD_FREE(texto->dados);
  *texto = WsTexto{};
}

void WsTextoBase64(WsTexto *texto, const uint8_t *dados, size_t tamanho) {
  if (tamanho == 0) return;
  if (tamanho > (kTamanhoMaximo / 4) * 3 - 3) {
    texto->falhou = true;
    return;
  }
  // Four characters for every three bytes begun: 5 bytes give (5 + 2) / 3 * 4 = 8.
  const size_t preciso = (tamanho + 2) / 3 * 4;
  if (!Reserva(texto, preciso)) return;
  size_t escritos = 0;
  // Room for the NUL mbed TLS writes is kept by Reserva.
  if (mbedtls_base64_encode(reinterpret_cast<unsigned char *>(texto->dados + texto->tamanho),
                            preciso + 1, &escritos, dados, tamanho) != 0) {
    texto->falhou = true;
    return;
  }
  texto->tamanho += static_cast<uint32_t>(escritos);
}

extern "C" void WS_LiberaTexto(char *texto) { QD_FREE(texto); }
