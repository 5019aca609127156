/* tracebasico: the emitters of the framework's two trace channels and its trace sink.
 *
 * A module writes an audit record or an operator message by emitting a trace record whose first
 * extension is one of the channel extensions (canaistrace.h); the sink, registered before main,
 * routes it to the audit writer (rot_arqs.h) or the operator-message writer (msgoperador.h).
 * Every other trace record of the process becomes one text line that goes, by thresholds, to
 * the standard error stream, the audit trail (type '0') and the operator messages.
 *
 * The unit's initialiser registers the sink before main in every program that links it; units
 * of the framework make sure that every program using them links it (vinculo_tracebasico.h). */
#ifndef BASICO_TRACEBASICO_H
#define BASICO_TRACEBASICO_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "canaistrace.h"
#include "qd_status.h"
#include "qd_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CONFIG_TRATADOR_TRACE CONFIG_TRATADOR_TRACE;

/* A filter: 0 drops the record. */
typedef int (*FILTRO_TRACE_FN)(QD_TRACEMSG *registro, CONFIG_TRATADOR_TRACE *config,
                               void *dados);

/* The sink's handler object. A threshold admits a record when it is at least the record's
 * level. */
struct CONFIG_TRATADOR_TRACE {
  QD_TRACE_HANDLER base; /* TrataRegistroTrace */
  int32_t limiarConsole;
  int32_t limiarAudit;
  int32_t limiarMensagem;
  FILTRO_TRACE_FN filtro;
  void *dadosFiltro;
};

/* Initial thresholds. */
#define TRACE_LIMIAR_PADRAO 10

/* ---- Audit channel emitters (all return the dispatch status) ----------------------------- */

QD_STATUS TraceGravaAudit(uint8_t tipo, const void *dados, uint32_t tamanho,
                          const RegiaoMascara *regioes, uint32_t quantidade,
                          const char *categoria, const char *funcao, const char *arquivo,
                          int32_t linha);
QD_STATUS TraceGravaAuditBuffer(uint8_t tipo, uint16_t tamanho, const void *dados,
                                const char *categoria, const char *funcao, const char *arquivo,
                                int32_t linha);
QD_STATUS TraceGravaAuditTexto(uint8_t tipo, const char *texto, const char *categoria,
                               const char *funcao, const char *arquivo, int32_t linha);
/* The text is formatted into at most 512 characters (longer text cut). */
QD_STATUS TraceGravaAuditFormatado(const char *categoria, const char *funcao,
                                   const char *arquivo, int32_t linha, uint8_t tipo,
                                   const char *formato, ...)
    __attribute__((format(printf, 6, 7)));
QD_STATUS TraceGravaAuditFormatadoV(const char *categoria, const char *funcao,
                                    const char *arquivo, int32_t linha, uint8_t tipo,
                                    const char *formato, va_list args);
/* Empty category, function and file, line 0. */
QD_STATUS TraceGravaAuditSimples(uint8_t tipo, const char *formato, ...)
    __attribute__((format(printf, 2, 3)));

/* ---- Operator-message channel --------------------------------------------------------------- */

/* Emits the text on the operator channel with the caller's location. */
void TraceEscreveMensagem(const char *categoria, const char *funcao, const char *arquivo,
                          int32_t linha, const char *texto);
/* The same for a printf format and its arguments, formatted into at most 512 characters (longer
 * text cut): the one entry that a module's own printf-style message wrapper forwards to. */
void TraceEscreveMensagemV(const char *categoria, const char *funcao, const char *arquivo,
                           int32_t linha, const char *formato, va_list args);

/* ---- Sink ------------------------------------------------------------------------------------ */

/* Runs once, before main (this unit's initialiser calls it): enables the exception trace,
 * prepares the per-thread repeat caches, registers the sink in place of the runtime's default
 * handler and switches repeat suppression off. Later calls do nothing. */
void RegistraTratadorTrace(void);
/* Replaces the three thresholds and the filter. */
void ConfiguraTratadorTrace(int32_t limiarConsole, int32_t limiarAudit, int32_t limiarMensagem,
                            FILTRO_TRACE_FN filtro, void *dadosFiltro);
/* Where the sink sends what it routes: a record of the audit channel, a general trace line for
 * the audit trail (with the type it is stored under), and an operator message. A program with
 * writers of its own (the communication driver) sets them; a null record, or a null member,
 * puts back the framework's (rot_arqs and msgoperador). */
typedef struct ESCRITORES_TRACE {
  QD_STATUS (*auditCanal)(const TRACE_EXT_GRAVAAUDIT *extensao);
  QD_STATUS (*auditLinha)(uint8_t tipo, const char *linha);
  QD_STATUS (*mensagem)(const char *texto);
} ESCRITORES_TRACE;
void DefineEscritoresTrace(const ESCRITORES_TRACE *escritores);

/* Repeat suppression on (nonzero) or off. */
void HabilitaSupressaoTrace(int32_t ligada);
/* The handler; always 0, so later handlers still run. */
QD_STATUS TrataRegistroTrace(QD_TRACEMSG *registro, QD_TRACE_HANDLER *tratador);

#ifdef __cplusplus
}
#endif

#endif
