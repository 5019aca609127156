/* bm_saida: an outbox. What a sender hands to the next program and must not lose (a
 * confirmation, a reversal, an advice) stays here, in the order it was handed, named by a
 * 16-byte digest, until the receiver's receipt names it: a receipt says the receiver took it for
 * good. A message whose receipt has not come a period after it was handed is due to be handed
 * again to the receiver as it is (which takes the repeat as the repeat it is and gives its
 * receipt again); so is every message when the receiver returns after an end (BM_SaidaProxima).
 *
 * The box has a bound, and a bound on what carries money drops nothing: past it a message is
 * kept all the same. The bound only names the full box: the first message kept past it says so
 * (BM_SAIDA_ENCHEU), so that the sender names the full box to the operator once; it says so
 * again only once the box has emptied, or BM_SAIDA_AVISO_MS after it last said so while the box
 * is past its bound again (a box that hovers at its bound is one full box, not one per receipt).
 *
 * A message with the digest of one kept already is not kept again: to the receiver it is the
 * same message, and one receipt answers both. Bytes are wiped as they leave the box.
 *
 * No lock of its own: the owner serialises the calls on one box. Times are the milliseconds of
 * the process clock (qd_relogio). */
#ifndef BM_SAIDA_H
#define BM_SAIDA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BM_SAIDA_DIGESTO 16u

typedef struct BM_Saida BM_Saida;

/* What BM_SaidaGuarda did. */
#define BM_SAIDA_GUARDADA 0    /* kept */
#define BM_SAIDA_REPETIDA 1    /* a message with the digest is kept already */
#define BM_SAIDA_ENCHEU 3      /* kept past the bound: name the full box now (see above) */
#define BM_SAIDA_SEM_MEMORIA 4 /* not kept */

/* How long a full box said once stays unsaid while it does not empty. */
#define BM_SAIDA_AVISO_MS 300000u

/* A box whose bound is `limite` messages (at least 1), each due again `periodoMs` after it was
 * handed (0: never by time); null without memory. */
BM_Saida *BM_SaidaCria(uint32_t limite, uint32_t periodoMs);
/* Wipes and frees what the box holds, and the box; clears the pointer. */
void BM_SaidaDestroi(BM_Saida **saida);

/* Keeps a copy of the message about to be handed (before the hand-over: its receipt may come
 * before the hand-over returns), handed now. One of BM_SAIDA_*; its number (from 1, growing in
 * the order kept) in *numero when kept, else 0 (numero may be null). */
int BM_SaidaGuarda(BM_Saida *s, const uint8_t digesto[BM_SAIDA_DIGESTO], const void *bytes,
                   uint32_t tamanho, uint64_t *numero);
/* Lets go of the message kept as `numero`: its hand-over failed, and the sender keeps it in hand
 * for another try. Nothing when it is gone already. */
void BM_SaidaEsquece(BM_Saida *s, uint64_t numero);
/* The receiver's receipt: the message with that digest leaves the box. 1, or 0 when none. */
int BM_SaidaRecibo(BM_Saida *s, const uint8_t digesto[BM_SAIDA_DIGESTO]);

/* A copy of the first message numbered from `desde` up to `ate`, for handing it again after the
 * receiver's end: 1 with its bytes in `buffer`, its length and number; 0 when there is none; -1
 * when it does not fit `capacidade` (its length in *tamanho, nothing copied). Its hand-over time
 * is left as it is (BM_SaidaEntregue sets it). */
int BM_SaidaProxima(const BM_Saida *s, uint64_t desde, uint64_t ate, void *buffer,
                    uint32_t capacidade, uint32_t *tamanho, uint64_t *numero);
/* The message kept as `numero` was handed again now: its period starts over. */
void BM_SaidaEntregue(BM_Saida *s, uint64_t numero);
/* The first message in the order kept whose period since it was last handed has passed, copied
 * as BM_SaidaProxima copies it: 1, 0, or -1. When copied, it counts as handed now (the caller
 * hands it, or keeps it due with BM_SaidaVence when it cannot). */
int BM_SaidaVencida(BM_Saida *s, void *buffer, uint32_t capacidade, uint32_t *tamanho,
                    uint64_t *numero);
/* The message kept as `numero` is due at once (its hand-over could not be made). */
void BM_SaidaVence(BM_Saida *s, uint64_t numero);
/* Milliseconds until the next message is due: 0 when one is due now, -1 when none will be (an
 * empty box, or no period). */
int64_t BM_SaidaProximoVencimento(const BM_Saida *s);

/* Takes the first message out of the box (into `buffer`): 1 with its length, 0 when the box is
 * empty, -1 when it does not fit (its length in *tamanho; it stays). */
int BM_SaidaRetiraPrimeira(BM_Saida *s, void *buffer, uint32_t capacidade, uint32_t *tamanho);

/* Messages kept; the number of the last message ever kept (0 before the first); 1 when the box
 * is at or past its bound. */
uint32_t BM_SaidaQuantidade(const BM_Saida *s);
uint64_t BM_SaidaUltimo(const BM_Saida *s);
int BM_SaidaCheia(const BM_Saida *s);

#ifdef __cplusplus
}
#endif

#endif
