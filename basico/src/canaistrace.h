/* canaistrace: the framework's two trace channels as a record carries them. A module writes an
 * audit record or an operator message by emitting a trace record whose first extension is one
 * of these; the sink (tracebasico.h) hands the first to the audit writer (rot_arqs.h) and the
 * second to the operator-message writer (msgoperador.h). */
#ifndef BASICO_CANAISTRACE_H
#define BASICO_CANAISTRACE_H

#include <stdint.h>

#include "qd_trace.h"
#include "regaudit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kind texts of the two channel extensions. */
#define TRACE_GRAVAAUDIT "TRACE_GRAVAAUDIT"
#define TRACE_ESCREVEMENSAGEM "TRACE_ESCREVEMENSAGEM"

/* The level both channels are dispatched with. */
#define TRACE_NIVEL_CANAL 20

/* Audit channel extension; its next is a QD_TRACEMSG_SRC frame with the caller's location,
 * linked to the thread's pushed frames. Lives on the emitter's stack. */
typedef struct TRACE_EXT_GRAVAAUDIT {
  QD_TRACEMSG_EXT hdr;
  const void *dados;
  uint32_t tamanho;
  uint8_t tipo;
  const RegiaoMascara *regioes;
  uint32_t quantidadeRegioes;
} TRACE_EXT_GRAVAAUDIT;

/* Operator-message channel extension; its next is a QD_TRACEMSG_SRC frame as above. */
typedef struct TRACE_EXT_ESCREVEMENSAGEM {
  QD_TRACEMSG_EXT hdr;
  const char *texto;
} TRACE_EXT_ESCREVEMENSAGEM;

#ifdef __cplusplus
}
#endif

#endif
