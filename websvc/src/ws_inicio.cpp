// Library start: the runtime's allocation mode, the TCP library, the JSON allocator and the
// banner.

#include "ws_inicio.h"

#include <expat.h>
#include <jansson.h>
#include <mbedtls/debug.h>
#include <stdint.h>

#include "qd_mem.h"
#include "qd_process.h"
#include "tcp_lib.h"
#include "ws_erros.h"

namespace {

// mbed TLS messages above this level would dump whole records.
constexpr int kNivelTls = 2;

QD_ONCE g_jsonAlocador = 0;

void *json_aloca(size_t tamanho) {
  return tamanho > UINT32_MAX ? nullptr : QD_MemMalloc(static_cast<uint32_t>(tamanho));
}
void json_libera(void *bloco) {
  if (bloco != nullptr) QD_MemFree(bloco);
}
void define_alocador_json() { json_set_alloc_funcs(json_aloca, json_libera); }

// 0, or 14 when the runtime's default allocation does not zero-fill.
int inicia(WS_TRACE_SINK sink, WS_TRACE_NIVEL nivel) {
  WS_TraceRegistraSink(sink);
  WS_TraceRegistraNivel(nivel);
  if ((QD_MemFlags(0, 0) & QD_MEM_ZERO) == 0) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_WEBSVC, "QD_MEMMALLOC_0 nao habilitado");
    return WS_ERRO_MEMORIA;
  }
  TCP_Initialize();
  mbedtls_debug_set_threshold(kNivelTls);
  return WS_OK;
}

}  // namespace

extern "C" {

int WS_Inicia(WS_TRACE_SINK sink, WS_TRACE_NIVEL nivel) {
  int rc = inicia(sink, nivel);
  if (rc != WS_OK) return rc;
  QD_RunOnce(define_alocador_json, &g_jsonAlocador);
  WS_Trace(WS_NIVEL_INICIO, WS_CAT_WEBSVC,
           "Biblioteca WebSvc inicializada - Versao: %s - Versao Expat: %s", WS_VERSAO,
           XML_ExpatVersion());
  return WS_OK;
}

int WS_IniciaHttp(WS_TRACE_SINK sink, WS_TRACE_NIVEL nivel) {
  int rc = inicia(sink, nivel);
  if (rc != WS_OK) return rc;
  WS_Trace(WS_NIVEL_INICIO, WS_CAT_WEBSVC, "Biblioteca WebSvc HTTP inicializada - Versao: %s ",
           WS_VERSAO);
  return WS_OK;
}

}  // extern "C"
