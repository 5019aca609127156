/* limite_compras: the purchase limit per card. A card of a controlled credit brand or debit
 * network ([ControleCartao] of tilbex.ini) is refused once it has `limite_compras_periodo`
 * approved purchases counted within the blocking period `tempo_bloqueio`.
 *
 * The dispatcher asks ExcedeuLimiteCompras before forwarding a request, which marks the slot
 * when the card is controlled; the delivery counts the approval of a marked slot
 * (ContaCompraCartao); a service thread forgets cards whose first counted purchase is at least
 * one period old.
 *
 * No card number is kept: the table and the slot hold a keyed digest of the card text (letters
 * upper-cased), HMAC-SHA-256 under a key drawn at random once per process, cut to 16 bytes.
 * Equal cards give equal digests, so the table counts exactly as it would with the numbers.
 *
 * The table is guarded by the routing-table semaphore; every function here takes it itself. */
#ifndef TILBEX_LIMITE_COMPRAS_H
#define TILBEX_LIMITE_COMPRAS_H

#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LIMITE_COMPRAS_MAX_CARTOES 20000 /* a full table counts no new card */
#define LIMITE_COMPRAS_TAM_CHAVE 16      /* digest bytes kept per card */
#define LIMITE_COMPRAS_TAM_NUMERO 19     /* card characters taken */
#define LIMITE_COMPRAS_PAUSA_MS 60000u   /* pause between cleanup passes */

/* 1 when the request (`tamanho` bytes, header and data) must be refused: a message type 1
 * purchase (class 0x30 credit, 0x20 debit) of a controlled brand or network whose card already
 * has at least the limit of approvals counted. Clears the slot's mark and card first; sets them
 * when the card is controlled, so that the approval is counted at delivery. Takes the
 * routing-table semaphore once (debit network and table search); the caller must not hold it. */
int ExcedeuLimiteCompras(const uint8_t *msg, int32_t tamanho, RegPdv *pdv);

/* Counts an approval: `elemento` is [16-bit word][reply message], `total` bytes; `pdv` the slot
 * copy of the delivery. Nothing unless the copy is marked (the mark is then cleared) and the
 * reply's result byte is 0. A known card adds one; a new card enters with count 1 and the
 * current time, unless the table is full. */
void ContaCompraCartao(const uint8_t *elemento, uint32_t total, RegPdv *pdv);

/* One cleanup pass at `agora` (seconds): when the clock has not advanced since `anterior` (the
 * previous pass), the table is emptied; else every card whose first purchase is at least
 * `tempo_bloqueio` seconds old is forgotten, the order kept. */
void LimpaTabelaCartoesPasso(int64_t agora, int64_t anterior);

/* The cleanup loop: reads the clock, then every `pausa_ms` sleeps through `dorme` and runs a
 * pass at the time `agora` gives. Returns only when `continua` is given and answers 0 after a
 * pass (tests); the service thread passes none and never returns. */
typedef struct RelogioLimpezaCartoes {
  int64_t (*agora)(void);
  void (*dorme)(uint32_t ms);
  uint32_t pausa_ms;
  int (*continua)(void);
} RelogioLimpezaCartoes;
void LimpaTabelaCartoes(const RelogioLimpezaCartoes *relogio);

/* Start-up: draws the digest key and starts the cleanup thread on the process clock with a
 * 60-second pause (an operator message when the thread cannot start). */
void IniciaLimpaTabelaCartoes(void);

/* Cards in the table (tests and bench). */
int32_t QuantidadeCartoesControlados(void);
/* Empties the table (tests and bench). */
void EsvaziaTabelaCartoes(void);
/* Copies the raw table bytes into `destino` (at most `capacidade`): the bytes written (tests
 * search them for card digits). */
size_t CopiaTabelaCartoes(uint8_t *destino, size_t capacidade);

/* Puts the three entries into ServicosTilbex. */
void InstalaLimiteCompras(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_LIMITE_COMPRAS_H */
