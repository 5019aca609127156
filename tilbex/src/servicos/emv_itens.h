/* emv_itens: the EMV items of the replies to a PIN pad that takes EMV tables. Every reply to
 * such a PDV looks at its merchant's consolidated variant (at most once a minute, or 5 s after
 * a reload was scheduled), rebuilds it when its sources changed, and carries two 'R' items:
 * the table version with the terminal, and the list of the networks' hashes.
 *
 * A variant file is loaded into its record (RegTabelaEmvPinPad of the merchant's entry): the
 * versions, the file stamp and the hash lists, one 69-byte entry per network. Which variant a
 * PDV gets: MAID PIN pads of a merchant with a dual-currency partner the union (2), other MAID
 * PIN pads the MAID variant (1) unless MAID is blocked for the merchant, else the plain one (0).
 *
 * The routing-table semaphore guards the merchant entries and their records, and serialises
 * the builds: IncluiItensEmv holds it for its whole run; AgendaRecargaTabelasEmv is called with
 * it held. */
#ifndef TILBEX_EMV_ITENS_H
#define TILBEX_EMV_ITENS_H

#include <stddef.h>
#include <stdint.h>

#include "emv_comum.h"
#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EMV_INTERVALO_EXAME 60   /* seconds between two checks of a variant */
#define EMV_ANTECIPA_RECARGA 55  /* a scheduled reload is checked 60 - 55 s later */

/* One entry of a hash list, as it goes to the PIN pad. */
#define EMV_TAM_REDE_HASH 4
typedef struct RegHashRedeEmv {
  char rede[EMV_TAM_REDE_HASH];    /* "%04d" */
  char hash[EMV_TAM_HASH_TEXTO];
  char tipo_slot;
} RegHashRedeEmv;
#define EMV_TAM_ENTRADA_HASH 69

/* The process clock in seconds, never 0 (0 marks a record never examined). */
int64_t AgoraEmv(void);

/* Loads the variant file of the entry from `diretorio` (S, ending in '/') into its record:
 * 1 loaded; 0 when the file is missing, its version is not 10 characters, it has no usable
 * [Hash] entry, or the lists cannot be had (the record is then left as it was). With the
 * full-hash setting off, a network of slot type '1' is sent a hash made of the version. */
int CarregaHashesConsolidado(TabEmpresaAberta *e, const char *diretorio, int variante);

/* Appends the record's 'R' items to the reply (TLX_INCLUI_ITEM_FN conventions): the version
 * with the terminal of the reply header, then the hash list; the contactless version and list
 * when `ctls` and the record has them. Nothing when the record holds no version. */
size_t IncluiItensTabelaEmv(uint8_t **buffer, uint32_t *total, size_t capacidade,
                            const RegTabelaEmvPinPad *t, int ctls);

/* The reply-item writer of the delivery: looks the merchant of the reply header up (with the
 * slot's terminal key), checks its variant when due at `agora` (seconds, AgoraEmv), rebuilds
 * and loads it, and appends the items. Takes the routing-table semaphore. */
size_t IncluiItensEmvEm(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *pdv,
                        int64_t agora);
/* The same at the process clock: the service's entry. */
size_t IncluiItensEmv(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *pdv);

/* Makes the next check of every record examined before fall 5 s after `agora` and rebuild on
 * any difference. `rede` is the network whose tables changed (0: any); a network outside the
 * consolidated list changes nothing. The caller holds the routing-table semaphore. */
void AgendaRecargaTabelasEmvEm(int32_t rede, RegTabelaEmvPinPad tabelas[EMV_NUM_VARIANTES],
                               int64_t agora);
void AgendaRecargaTabelasEmv(int32_t rede, RegTabelaEmvPinPad tabelas[EMV_NUM_VARIANTES]);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_EMV_ITENS_H */
