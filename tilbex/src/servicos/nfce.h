/* nfce: the electronic-invoice (NFC-e) data of a card's BIN range, looked up in the products
 * database "<root>/config/prods/prods.db" (the root "/Morvo" lies under the product root),
 * opened read-only with SQLite's full mutex. Four statements are prepared once, their texts
 * fixed here and only bound parameters carrying the request's data; columns are read by name:
 *  0. the payment source's CNPJ of the network's BIN range (column "cnpj");
 *  1. the brand's NFC-e id (column "nfce_id");
 *  2. the acquirer code of a payment source's CNPJ (column "id_cod_credenciadora");
 *  3. the narrowest BIN range of a product type that holds a 9-digit BIN (columns
 *     "bin_inferior", "bin_superior").
 * The first three are optional (a database without their tables still opens while one of them
 * prepares); the fourth is required. A network whose range has no payment source takes the
 * code of key "<network>" of [geral] in "<root>/config/fgnfce.ini" as its CNPJ.
 *
 * A product type t is queried as the pair (t, t2): t2 = 3 for t = 2, 4 for t = 1, else t.
 *
 * The queries of all threads are serialised by the handle's SQLite mutex.
 *
 * Start-up: step 20 calls IniciaBaseNfce (after LeDesabilitaNfce, configuracao.h), which opens
 * the process-wide handle BaseNfceTilbex with AbreBaseNfce. */
#ifndef TILBEX_NFCE_H
#define TILBEX_NFCE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_mutex;

#define NFCE_RAIZ_PADRAO "/Morvo"
#define NFCE_ARQUIVO_BASE "%s/config/prods/prods.db"
#define NFCE_ARQUIVO_FGNFCE "%s/config/fgnfce.ini"
#define NFCE_TAM_BIN 9
#define NFCE_TAM_CODIGO_FGNFCE 15   /* bytes of one network's code, NUL included */
#define NFCE_TAM_CNPJ 16            /* characters of the CNPJ kept in DadosNfce */
#define NFCE_NUM_REDES 400
#define NFCE_ID_VAZIO 99            /* nfce_id found without a value */
#define NFCE_CREDENCIADORA_VAZIA 999 /* acquirer code found without a value */

/* Statements. */
#define NFCE_SQL_CNPJ 0
#define NFCE_SQL_NFCE_ID 1
#define NFCE_SQL_CREDENCIADORA 2
#define NFCE_SQL_FAIXA_BIN 3
#define NFCE_NUM_SQL 4
#define NFCE_NUM_OPCIONAIS 3
/* Their texts, as prepared. */
extern const char *const SqlNfce[NFCE_NUM_SQL];

/* Results of AbreBaseNfce (low byte) and of the lookups. */
#define NFCE_OK 0
#define NFCE_FALHA 1            /* not opened, no optional statement, no BIN-range statement */
#define NFCE_SEM_THREADS 2      /* the SQLite library is not thread-safe */
#define NFCE_NAO_ENCONTRADO 3   /* no row */
#define NFCE_SEM_ARQUIVO 6      /* the database file does not exist */

/* The handle. */
typedef struct BaseNfce {
  struct sqlite3 *conexao;
  int preparada[NFCE_NUM_OPCIONAIS];                  /* 1 when the statement exists */
  struct sqlite3_stmt *consulta[NFCE_NUM_OPCIONAIS];
  struct sqlite3_stmt *faixa_bin;
  struct sqlite3_mutex *trava;
  int tam_bin;                                         /* 9 */
  char (*codigos_fgnfce)[NFCE_TAM_CODIGO_FGNFCE];      /* 400 slots, by network */
} BaseNfce;

/* Result of ConsultaDadosNfce. */
typedef struct DadosNfce {
  int32_t nfce_id;                 /* -1 not found, 99 found without a value */
  char cnpj[NFCE_TAM_CNPJ + 1];    /* empty when neither the database nor fgnfce.ini has one */
  int32_t codigo_credenciadora;    /* -1 not found, 999 found without a value */
} DadosNfce;

/* The process-wide handle that start-up opens; null while NFC-e is off. */
extern BaseNfce *BaseNfceTilbex;

/* Start step 20. Nothing when ConfiguracaoTilbex.desabilita_nfce is set. Otherwise
 * AbreBaseNfce(&BaseNfceTilbex, "/Morvo", TabRedeServico, 400, 401): 0 sends the operator
 * message "Banco NFCE/SAT/CNPJ aberto corretamente"; 6 turns NFC-e off silently; any other
 * result turns it off with "Erro: Nao foi possivel abrir o Banco NFCE/SAT/CNPJ (%d)". NFC-e off
 * means desabilita_nfce = 1 for the run. Returns the result of AbreBaseNfce (0 when nothing was
 * opened because NFC-e was off already). */
int IniciaBaseNfce(void);

/* Opens the database of `raiz` and prepares the statements; loads the fgnfce.ini code of every
 * network n below `num_redes` (at most 400) whose entry tab_rede_servico[n] is not `rede_nenhuma`.
 * 0 with a new handle in *base; 6 when the file does not exist; 2 when SQLite is not
 * thread-safe; 1 when it cannot be opened, none of the optional statements prepares, the
 * BIN-range statement does not prepare, or memory runs out. *base is null on failure. */
int AbreBaseNfce(BaseNfce **base, const char *raiz, const int32_t *tab_rede_servico,
                 int num_redes, int32_t rede_nenhuma);

/* The NFC-e data of a BIN range (`bin_inferior`, `bin_superior`: texts padded to 9 characters,
 * low with '0', high with '9') for the product type and the network. *dados is always filled:
 * zeroes, nfce_id and acquirer code -1, then what the statements find. 0; 22 for a null handle
 * or result. */
int ConsultaDadosNfce(BaseNfce *base, const char *bin_inferior, const char *bin_superior,
                      int32_t tipo_produto, int32_t rede, DadosNfce *dados);

/* The narrowest range of the product type that holds the card's first 9 characters: 0 with the
 * bounds (9 characters each, low padded with '0', high with '9', NUL-terminated in buffers of
 * 10 bytes); 1 when the card has fewer than 9 characters; 3 when no range holds it; 22 for
 * null arguments; another SQLite code when the statement fails. */
int ProcuraFaixaBinNfce(BaseNfce *base, const char *cartao, int32_t tipo_produto,
                        char inferior[NFCE_TAM_BIN + 1], char superior[NFCE_TAM_BIN + 1]);

/* The second type of a product type's pair. */
int32_t TipoProdutoParNfce(int32_t tipo_produto);

/* Finalises the statements, frees the mutex and the codes, closes the connection; the record
 * itself stays (empty). Null is ignored. */
void FechaBaseNfce(BaseNfce *base);
/* FechaBaseNfce, then frees the record and clears *base. */
void LiberaBaseNfce(BaseNfce **base);

/* Debug hook of the EMV table builder; this build writes no EMV table debug records, so the
 * call has no effect. */
void DepuraTabelaEmv(const char *funcao, int nivel, const char *rotulo, const char *valor, ...);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_NFCE_H */
