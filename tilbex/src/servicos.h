/* servicos: the one door through which the manager's core calls the services built beside it
 * (service handlers, reply-item writers, EMV tables, recharge tables, plug-ins). The core calls
 * them only through the table ServicosTilbex; the service units put their functions into it at
 * start-up, before the threads start.
 *
 * Every entry always holds a function: until a service installs its own, the default does what
 * a missing service means: no plug-in, nothing to add, not handled. The core never checks an
 * entry for null. */
#ifndef TILBEX_SERVICOS_H
#define TILBEX_SERVICOS_H

#include <stddef.h>
#include <stdint.h>

#include "bins_dinamicos.h"
#include "empresas_abertas.h"
#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The defaults. */
inline void ServicoPadraoAgendaRecargaTabelasEmv(int32_t, RegTabelaEmvPinPad *) {}
inline void ServicoPadraoAtualizaRedesRecarga(int32_t, const char *, const uint8_t *, size_t) {}
inline void ServicoPadraoLiberaTabelasEmv(RegTabelaEmvPinPad *) {}
inline int ServicoPadraoGravaEspelhoCapturaRequisicao(RegPdv *, const uint8_t *, int32_t) {
  return -1;
}
inline int32_t ServicoPadraoSeparaDadosAdm(uint8_t, const uint8_t *, size_t, RegPdv *) {
  return -1;
}

/* To add an entry: its default function above and the entry, initialised with it, below. */
typedef struct ServicosTilbexReg {
  /* Schedules a reload of the merchant's three EMV tables after a BIN push of the network (0:
   * for any network). Called with the routing-table semaphore held. Default: nothing. */
  void (*AgendaRecargaTabelasEmv)(int32_t rede, RegTabelaEmvPinPad tabelas[EMV_NUM_VARIANTES]) =
      ServicoPadraoAgendaRecargaTabelasEmv;
  /* Applies an 's' item of a module push to the recharge-service table of the merchant, or of
   * every open merchant and the default table for "********"; `dados` null or `tamanho` 0
   * removes the network. Called with the routing-table semaphore held. Default: nothing. */
  void (*AtualizaRedesRecarga)(int32_t rede, const char *empresa, const uint8_t *dados,
                               size_t tamanho) = ServicoPadraoAtualizaRedesRecarga;
  /* Frees the hash lists the EMV service keeps in the merchant's three records, when the entry
   * is freed. Called with the routing-table semaphore held. Default: nothing (no service, no
   * lists). */
  void (*LiberaTabelasEmv)(RegTabelaEmvPinPad tabelas[EMV_NUM_VARIANTES]) =
      ServicoPadraoLiberaTabelasEmv;
  /* Reads the administration data of a version-3 confirmation into the slot and hands a
   * capture record to the mirror log (`msg` the message, `tamanho` its bytes). Called by the
   * network selection with the slot-table semaphore held. 0 when a record was handed over.
   * Default: nothing, -1. */
  int (*GravaEspelhoCapturaRequisicao)(RegPdv *pdv, const uint8_t *msg, int32_t tamanho) =
      ServicoPadraoGravaEspelhoCapturaRequisicao;
  /* Reads the administration data of a version-3 request (`dados`, `tamanho` bytes, of the
   * transaction code): the network it names, negative when none; fills the slot's operator and
   * administration fields when `pdv` is given. Default: nothing, -1. */
  int32_t (*SeparaDadosAdm)(uint8_t codigo_trn, const uint8_t *dados, size_t tamanho,
                            RegPdv *pdv) = ServicoPadraoSeparaDadosAdm;
} ServicosTilbexReg;

/* The table; every entry holds a function at all times. The services assign their entries at
 * start-up, before the threads that call them exist; an entry is never set to null. */
extern ServicosTilbexReg ServicosTilbex;

/* Puts every default back (ServicosTilbexReg{}). */
void RestauraServicosTilbex(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_SERVICOS_H */
