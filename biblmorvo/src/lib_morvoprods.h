/*
 * lib_morvoprods: access of the authorizer modules to the shared products database
 * "config/prods/prods.db" of the product root.
 *
 * Through one handle (PRODSMORVO_st) a module translates an issuer code of its network into
 * a card brand and product, reads the product's attributes and service code, asks whether a
 * brand works with the network's group, and replaces the BIN ranges of a merchant for its
 * network. Every query is a statement prepared once at initialisation with bound
 * parameters only. The database is created and filled outside the system: this unit never
 * creates a table.
 *
 * Status codes of this unit: BM_PRODS_OK, BM_PRODS_NAO_SUPORTADO (the database lacks what
 * the operation needs), BM_PRODS_FALHA (failure or not found), BM_PRODS_SEM_THREADS (the
 * SQLite library is not thread-safe); BM_ProdsAbre also answers SQLite result codes.
 */
#ifndef LIB_MORVOPRODS_H
#define LIB_MORVOPRODS_H

#include <stdint.h>
#include <sqlite3.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    BM_PRODS_OK = 0,
    BM_PRODS_NAO_SUPORTADO = 3,
    BM_PRODS_FALHA = 6,
    BM_PRODS_SEM_THREADS = 21
};

/* Prepared statements of a handle, in preparation order. */
enum {
    BM_PRODS_S1_ISSUER = 0,        /* brand and product of an issuer code of the network */
    BM_PRODS_S2_INS_EMPRESA_BIN,   /* insert a range of a merchant and network */
    BM_PRODS_S3_INS_IF_BIN,        /* insert a range of a network */
    BM_PRODS_S4_INS_BIN,           /* insert a range of a brand and product */
    BM_PRODS_S5_SERVICO1,          /* service code 1 of a brand and product */
    BM_PRODS_S6_PRODUTO,           /* product attributes */
    BM_PRODS_S7_DEL_EMPRESA_BIN,   /* remove a merchant's ranges of a network */
    BM_PRODS_S8_DEL_IF_BIN,        /* prepared only to check the table; never run */
    BM_PRODS_S9_DEL_BIN,           /* prepared only to check the table; never run */
    BM_PRODS_S10_BANDEIRA_GRUPO,   /* optional: does a brand work with the network's group */
    BM_PRODS_S11_HABILITA_GRUPO,   /* optional: does the network enable groups by brand */
    BM_PRODS_NUM_STMTS
};

#define BM_PRODS_TAM_EMPRESA 11 /* longest merchant code of a BIN replacement */
#define BM_PRODS_TAM_BIN 9      /* BIN bounds are stored as texts of exactly 9 digits */

/* A connection to prods.db (BM_ProdsAbre, BM_ProdsCompartilhada). */
typedef struct PRODSCONEXAO_st {
    sqlite3 *conexao;
} PRODSCONEXAO_st;

/* One network's handle: owned by the caller from BM_ProdsInicializaMorvo to BM_ProdsFinaliza. */
typedef struct PRODSMORVO_st {
    sqlite3 *conexao;
    sqlite3_stmt *stmt[BM_PRODS_NUM_STMTS]; /* S1..S11; S10 and S11 may be null */
    int grupo;                              /* 1 when S10 and S11 were prepared */
    sqlite3_mutex *trava;                   /* guards the statements (SQLite fast mutex) */
    char empresa[BM_PRODS_TAM_EMPRESA + 1]; /* merchant of the running BIN replacement */
    int tamanhoBin;                         /* BM_PRODS_TAM_BIN */
    int rede;                               /* network code (IF_Morvo) */
} PRODSMORVO_st;

/* Product attributes (84 bytes). */
#define BM_PRODS_TAM_NOME 48
#define BM_PRODS_TIPO_PRIVATE_LABEL 4
typedef struct RegProduto {
    int32_t bandeira;                  /* Id_bandeira */
    int32_t produto;                   /* Id_produto */
    int32_t tipo;                      /* 4 for a private-label product */
    int32_t subtipo;
    int32_t temporario;
    int32_t criadoPeloUsuario;
    int32_t bandeiraCriadaPeloUsuario;
    int32_t reservado;                 /* 0 */
    int32_t privateLabel;              /* 1 when the product is a private label */
    char nome[BM_PRODS_TAM_NOME];      /* NUL-terminated, at most 47 characters */
} RegProduto;
#ifdef __cplusplus
static_assert(sizeof(RegProduto) == 84, "RegProduto must keep its 84-byte layout");
#else
_Static_assert(sizeof(RegProduto) == 84, "RegProduto must keep its 84-byte layout");
#endif

/*
 * Opens "<diretorio>/config/prods/prods.db" read-write, never creating it, with SQLite's full
 * mutex, and applies the connection settings. A null diretorio means the product root.
 * With patchMinimo > 0 the PATCH table must hold exactly one row whose Id is at least
 * patchMinimo, else BM_PRODS_NAO_SUPORTADO. Answers 0, BM_PRODS_SEM_THREADS or an SQLite result
 * code; on failure reg->conexao is null.
 */
int BM_ProdsAbre(const char *diretorio, PRODSCONEXAO_st *reg, int patchMinimo);

/*
 * Opens the database (no patch check) and prepares S1 to S11 for network rede. Answers 0 with
 * a new handle in *handle, or BM_PRODS_FALHA with *handle null.
 */
int BM_ProdsInicializaMorvo(PRODSMORVO_st **handle, int rede, const char *diretorio);

/* Finalizes the statements, frees the lock, closes the connection and frees the handle. */
void BM_ProdsFinaliza(PRODSMORVO_st *handle);

/*
 * BIN replacement of one merchant for the handle's network, as one transaction:
 * Comeca removes the merchant's ranges, AdicionaBin adds one range per call (the lower bound is
 * cut to 9 characters and padded with '0', the upper one with '9'; only digits are accepted),
 * Termina commits when efetiva is non-zero and rolls back otherwise. Each answers 0 or
 * BM_PRODS_FALHA. A Comeca that fails leaves no transaction open; a commit that fails is
 * rolled back and reported.
 */
int BM_ProdsComecaAtualizacaoBins(PRODSMORVO_st *handle, const char *empresa);
int BM_ProdsAdicionaBin(PRODSMORVO_st *handle, const char *binInferior, const char *binSuperior,
                        const char *issuer);
int BM_ProdsTerminaAtualizacaoBins(PRODSMORVO_st *handle, int efetiva);

/* Service code 1 of the issuer's brand and product: 0 or BM_PRODS_FALHA. */
int BM_ProdsRetornaCodigoServico1(PRODSMORVO_st *handle, const char *issuer, int *codigo);

/* Attributes of the issuer's product; *reg is zeroed first: 0 or BM_PRODS_FALHA. */
int BM_ProdsRetornaProduto(PRODSMORVO_st *handle, const char *issuer, RegProduto *reg);

/* Group flags: 0, BM_PRODS_NAO_SUPORTADO (no group tables) or BM_PRODS_FALHA. */
int BM_ProdsBandeiraTrabalhaComGrupo(PRODSMORVO_st *handle, const char *issuer, int *flag);
int BM_ProdsHabilitaPorBandeira(PRODSMORVO_st *handle, int *flag);

/* *flag = 1 when the issuer code is known for the network, else 0; on failure *flag = 1 and
 * BM_PRODS_FALHA. */
int BM_ProdsExisteIssuer(PRODSMORVO_st *handle, const char *issuer, int *flag);

/* Consults nothing: *flag = 0; 0, or BM_PRODS_FALHA without a handle. */
int BM_ProdsConsultaFixa(PRODSMORVO_st *handle, const char *texto, int *flag);

/*
 * A process-wide connection to the product root's prods.db shared by reference count: the
 * first call opens it, later calls add a reference (when patchMinimo > 0 the shared database
 * must satisfy it too). Answers as BM_ProdsAbre, with *reg null on failure.
 * BM_ProdsLiberaCompartilhada drops the caller's reference, closes the connection at the last
 * one and clears *reg.
 */
int BM_ProdsCompartilhada(PRODSCONEXAO_st **reg, int patchMinimo);
sqlite3 *BM_ProdsConexao(PRODSCONEXAO_st *reg);
void BM_ProdsLiberaCompartilhada(PRODSCONEXAO_st **reg);

#ifdef __cplusplus
}
#endif

#endif
