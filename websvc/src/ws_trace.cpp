// The client's trace sink and level query: set once at start-up, read by every request.

#include "ws_trace.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

// Set once before the requests start; atomics keep a late registration well defined.
WS_TRACE_SINK g_sink = nullptr;
WS_TRACE_NIVEL g_nivel = nullptr;

constexpr int kNivelSemConsulta = 99;

}  // namespace

extern "C" {

void WS_TraceRegistraSink(WS_TRACE_SINK sink) { __atomic_store_n(&g_sink, sink, __ATOMIC_RELEASE); }

void WS_TraceRegistraNivel(WS_TRACE_NIVEL consulta) {
  __atomic_store_n(&g_nivel, consulta, __ATOMIC_RELEASE);
}

}  // extern "C"

namespace {

// The sink when a line of this level is to be written, else null.
WS_TRACE_SINK sink_para(int nivel) {
  WS_TRACE_SINK sink = __atomic_load_n(&g_sink, __ATOMIC_ACQUIRE);
  if (sink == nullptr) return nullptr;
  WS_TRACE_NIVEL consulta = __atomic_load_n(&g_nivel, __ATOMIC_ACQUIRE);
  return nivel <= (consulta ? consulta() : kNivelSemConsulta) ? sink : nullptr;
}

}  // namespace

extern "C" {

int WS_TraceAtivo(int nivel) { return sink_para(nivel) != nullptr; }

void WS_Trace(int nivel, const char *categoria, const char *formato, ...) {
  WS_TRACE_SINK sink = sink_para(nivel);
  if (sink == nullptr) return;
  char linha[WS_TRACE_TAMANHO + 1];
  va_list args;
  va_start(args, formato);
  int n = vsnprintf(linha, sizeof linha, formato, args);
  va_end(args);
  if (n < 0) return;
  size_t tamanho = static_cast<size_t>(n) < sizeof linha ? static_cast<size_t>(n) : sizeof linha - 1;
  sink(nivel, categoria, tamanho, linha);
}

void WS_TraceTexto(int nivel, const char *categoria, const char *texto, size_t tamanho) {
  WS_TRACE_SINK sink = sink_para(nivel);
  if (sink) sink(nivel, categoria, tamanho, texto);
}

}  // extern "C"
