/* carga_empresa: the table-load requests. Each module pushes its per-merchant tables (BIN
 * ranges, recharge networks, flags) when the manager asks with a table-load request: a PDV
 * message of the manager's own (terminal "Tilbex01", or "Tilbex02" for a terminal id) written
 * to the module's queue. The first request of a merchant asks every started network and waits
 * for their pushes: at most three waits of five seconds, after which the merchant counts as
 * loaded whether or not its tables came. */
#ifndef TILBEX_CARGA_EMPRESA_H
#define TILBEX_CARGA_EMPRESA_H

#include <stddef.h>
#include <stdint.h>

#include "empresas_abertas.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The load state between "pending" and "loaded" (empresas_abertas.h): requested, waiting for
 * the modules' pushes. */
#ifndef CARGA_EMPRESA_SOLICITADA
#define CARGA_EMPRESA_SOLICITADA 1
#endif

#define CARGA_TERMINAL "Tilbex01"          /* request without a terminal id */
#define CARGA_TERMINAL_ID "Tilbex02"       /* request for a terminal id */
#define CARGA_CODIGO_TRN 3
#define CARGA_CAMPO_INICIAL "SolicitaCarga;"
#define CARGA_REDE_ID_TERM 125             /* the only network asked for a terminal id */
#define CARGA_ESPERAS 3
#define CARGA_ESPERA_MS 5000u
/* Room enough for any table-load request. */
#define CARGA_TAM_BUFFER 256

/* Builds the table-load request for the merchant (its first 8 characters) and, when `terminal`
 * is given and not empty, for that terminal id (its first 8 characters) into `buffer`
 * (`capacidade` bytes): version 0x0205, type 1, code 3, terminal "Tilbex01" or "Tilbex02", PDV
 * number "000", merchant; fields "SolicitaCarga;", ["IdTerm:" + id, "PERIFERICO:05"], the
 * manager's "ParmsTilbex:" text, "TimeStamp:%lu" (seconds by the manager's clock), each ended by
 * NUL. Returns the message length; 0 when it does not fit or an argument is null. */
int32_t MontaSolicitacaoCarga(uint8_t *buffer, size_t capacidade, const char *empresa,
                              const char *terminal);

/* Builds the table-load request and writes it to network `rede`'s module with envia_msg_morvo
 * (no slot, no reconnection) under the slot-table semaphore, which the caller must not hold.
 * Returns envia_msg_morvo's result (1 written, 0 not); 0 when the request cannot be built. */
int SolicitaCarga(int32_t rede, const char *empresa, const char *terminal);

/* Waits for the load of an open merchant. Called, and returning, with the routing-table
 * semaphore held; `entrada` is valid under it. An entry whose load was never requested is
 * marked requested and, with the semaphore released, table-load requests go to every network
 * that has started (an entry without a terminal key) or to network 125 when it has started
 * (a terminal entry, with the terminal key as id); the networks whose request was written are
 * kept in the entry (redes_carga). Then at most three periods of 5 seconds, the semaphore
 * released in each: after each, the entry is looked up again (gone: null) and the wait stops
 * once it is no longer marked requested (a module's push moved it on). A period ends before
 * its time only when every network whose request was written has pushed its tables for the
 * entry (AnotaRespostaCarga), or when the entry is gone: the first push alone ends nothing,
 * so that a request is not routed on the tables of the network that answered first. A load
 * asked of no network waits out its periods. The entry is then marked loaded and returned
 * (its address may have changed while the semaphore was released). */
TabEmpresaAberta *AguardaCargaEmpresa(TabEmpresaAberta *entrada);

/* Notes that network `rede` has pushed its tables for `entrada`, the entry its push was for
 * (ProcessaCargaBins; null: nothing to note), and has the waits look at their entries again
 * (AvisaCargaEmpresas): the push of the last network the load was requested from ends them.
 * Caller holds the routing-table semaphore. */
void AnotaRespostaCarga(TabEmpresaAberta *entrada, int32_t rede);

/* The sleep of AguardaCargaEmpresa's wait (milliseconds); replaceable so that tests need not
 * sleep. The replacement is called for each sleep with what remains of the period. A sleep
 * during which a push was noted (AnotaRespostaCarga, or any other AvisaCargaEmpresas) counts as
 * woken by it, as the real sleep does, and the entry is looked at again; any other return ends
 * the period as if its time had run out. Null puts back the real wait. Returns the previous
 * one (null for the real wait). */
typedef void (*TLX_ESPERA_CARGA_FN)(uint32_t ms);
TLX_ESPERA_CARGA_FN DefineEsperaCargaEmpresa(TLX_ESPERA_CARGA_FN espera);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CARGA_EMPRESA_H */
