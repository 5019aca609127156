// What the XML and JSON binding units share: the growable text they write into, the table
// helpers, the walk the writers and the value walker run on, and the stores the readers use.
#ifndef WS_LIGACAO_INTERNO_H
#define WS_LIGACAO_INTERNO_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ws_ligacao.h"

// Text being written. A failed growth sets `falhou`; later appends then do nothing and the
// hand-over answers 14.
struct WsTexto {
  char *dados = nullptr;
  uint32_t alocado = 0;
  uint32_t tamanho = 0;
  bool falhou = false;
};

void WsTextoAcrescenta(WsTexto *texto, const char *dados, size_t tamanho);
void WsTextoAcrescentaStr(WsTexto *texto, const char *dados);
void WsTextoFormata(WsTexto *texto, const char *formato, ...) __attribute__((format(printf, 2, 3)));
void WsTextoCorta(WsTexto *texto, uint32_t tamanho);
// Hands the NUL-terminated text to the caller (0), or frees it and answers 14.
int WsTextoEntrega(WsTexto *texto, char **saida, int32_t *tamanho);
void WsTextoLibera(WsTexto *texto);

// Slots are read and written by value: records give no alignment guarantee for them.
inline int32_t WsLeInt32(const uint8_t *p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void WsGravaInt32(uint8_t *p, int32_t v) { memcpy(p, &v, sizeof v); }
inline void *WsLePonteiro(const uint8_t *p) {
  void *v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void WsGravaPonteiro(uint8_t *p, void *v) { memcpy(p, &v, sizeof v); }

// Table helpers.
inline int WsTipoBase(const WS_ELEMENTO *e) { return e->tipoValor & ~WS_VALOR_PONTEIRO; }
inline bool WsPorPonteiro(const WS_ELEMENTO *e) { return (e->tipoValor & WS_VALOR_PONTEIRO) != 0; }
inline bool WsAbreNivel(const WS_ELEMENTO *e) {
  return e->tipo == WS_ELEM_GRUPO || e->tipo == WS_ELEM_INVOLUCRO;
}
inline bool WsFechaNivel(const WS_ELEMENTO *e) {
  return e->tipo == WS_ELEM_FIM || e->tipo == WS_ELEM_FIM_GRUPO ||
         e->tipo == WS_ELEM_FIM_INVOLUCRO;
}
// The end descriptor of the group or wrapper that starts at e; null when the table breaks off.
const WS_ELEMENTO *WsFimDoNivel(const WS_ELEMENTO *e);
// 0 when the descriptor is usable, 3 (forms) or 6 (type for the kind), traced.
int WsValidaElemento(const WS_ELEMENTO *e);
// Names compared without case and without any namespace prefix on either side.
bool WsMesmoNome(const char *nomeTabela, const char *recebido);
// The largest count an array may reach.
int32_t WsMaximoRepeticoes(const WS_ELEMENTO *e);
// The largest value in bytes a slot takes, INT32_MAX for none.
int32_t WsLimiteValor(const WS_ELEMENTO *e);

// The walk over a record for the writers: a repeated element gives abreLista, its items,
// fechaLista (only when it has items); groups and wrappers abreGrupo and fechaGrupo around
// their children; values that are set give valor. indice is -1 outside an array. Any nonzero
// answer ends the walk and is returned. Callbacks may be null.
struct WsEventos {
  void *ctx;
  int (*abreLista)(void *ctx, const WS_ELEMENTO *e);
  int (*fechaLista)(void *ctx, const WS_ELEMENTO *e);
  int (*abreGrupo)(void *ctx, const WS_ELEMENTO *e, int32_t indice);
  int (*fechaGrupo)(void *ctx, const WS_ELEMENTO *e, int32_t indice);
  int (*valor)(void *ctx, const WS_ELEMENTO *e, int32_t indice, const void *dados,
               int32_t tamanho);
};
int WsPercorre(const WS_ELEMENTO *tabela, const void *estrutura, const WsEventos *eventos);

// Reading. Each store takes the next slot of the element in the record at base (growing a
// pointer array, 20 past its maximum) and converts the value: 0, or 14, 18, 20, 22, 3, 6 or
// a base64 error - 1000, traced with the element's name.
int WsGuardaTexto(const WS_ELEMENTO *e, uint8_t *base, const char *texto, size_t tamanho);
int WsGuardaInteiro(const WS_ELEMENTO *e, uint8_t *base, int64_t valor);
int WsGuardaBooleano(const WS_ELEMENTO *e, uint8_t *base, bool valor);
// Text forms of the XML reader (exact "true"/"false" in any case; decimal integers).
int WsGuardaTextoInteiro(const WS_ELEMENTO *e, uint8_t *base, const char *texto, size_t tamanho);
int WsGuardaTextoBooleano(const WS_ELEMENTO *e, uint8_t *base, const char *texto, size_t tamanho);
// The record of the next item of a group (allocated for pointer slots) in *registro.
int WsProximoRegistro(const WS_ELEMENTO *e, uint8_t *base, uint8_t **registro);

// Value writing shared by the XML and JSON writers: base64 of bytes into the text.
void WsTextoBase64(WsTexto *texto, const uint8_t *dados, size_t tamanho);

// Deepest nesting of groups and wrappers the binding follows.
constexpr int kWsMaxNiveis = 64;

#endif
