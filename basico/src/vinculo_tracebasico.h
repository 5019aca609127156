/* vinculo_tracebasico: linking a unit of the framework links the framework's trace sink.
 *
 * The sink (tracebasico) registers itself before main, in place of the runtime's default trace
 * handler, in every program that links it, and every program that uses the framework must have
 * it. A unit that calls nothing leading to the sink states "VINCULA_TRACEBASICO;" once in its
 * .cpp, which makes the linker take the sink along with the unit; a unit that calls the sink, or
 * calls a unit that states this, needs nothing. */
#ifndef BASICO_VINCULO_TRACEBASICO_H
#define BASICO_VINCULO_TRACEBASICO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Defined by tracebasico; only its address is taken. */
extern const int VinculoTracebasico;

#ifdef __cplusplus
}
#endif

#define VINCULA_TRACEBASICO \
  __attribute__((used)) static const int *const g_vinculoTracebasico = &VinculoTracebasico

#endif
