/*
 * Formats trace lines on the stack and passes them to the registered sink, after the level query
 * has let them through. The two callbacks are shared atomics, read anew for each line.
 */
#include "ws_ligacao_trace.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

namespace {

constexpr int kNivelSemConsulta = 99;
constexpr size_t kTamLinha = 255;

std::atomic<WS_TRACE_SINK> g_sink{nullptr};
std::atomic<WS_TRACE_NIVEL> g_nivel{nullptr};

}  // namespace

extern "C" void WS_RegistraTrace(WS_TRACE_SINK sink, WS_TRACE_NIVEL nivel) {
  // Stored before the sink, so a thread that sees a first sink also sees its level query.
  g_nivel.store(nivel);
  g_sink.store(sink);
}

extern "C" void WS_Trace(int nivel, const char *categoria, const char *formato, ...) {
  WS_TRACE_SINK sink = g_sink.load();
  if (sink == nullptr) return;
  WS_TRACE_NIVEL consulta = g_nivel.load();
  if (nivel > (consulta != nullptr ? consulta() : kNivelSemConsulta)) return;
  char linha[kTamLinha + 1];
  va_list args;
  va_start(args, formato);
  int n = vsnprintf(linha, sizeof linha, formato, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) > kTamLinha) n = static_cast<int>(kTamLinha);
  sink(nivel, categoria, n, linha);
}
