/* listas_bins: the fixed BIN lists the manager loads at start and the network selection reads:
 * the private-label lists of the networks' ini files, the Redecard voucher and forbidden BINs,
 * the blocked Redecard BINs, the TabBinsCnf images of tbins.cnf and tcred.cnf, the configured
 * routing table of tabrot.bin and the card-brand table.
 *
 * All are filled by the main thread before the PDV threads start. Afterwards only a network's
 * 'y' push (code 7) empties the lists of that network, under the routing-table semaphore. */
#ifndef TILBEX_LISTAS_BINS_H
#define TILBEX_LISTAS_BINS_H

#include <stddef.h>
#include <stdint.h>

#include "bins_dinamicos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- ListaBins ----------------------------------------------------------------------------- */

#define LISTABINS_MAX 20           /* patterns in a list */
#define LISTABINS_TAM_PADRAO 16    /* bytes of a pattern, NUL-padded; a 16-character pattern
                                      fills them without a NUL */
#define LISTABINS_TAM_VALOR 500    /* characters of the ini value read */
#define LISTABINS_TAM_VOUCHER 15   /* characters kept of a voucher or forbidden entry */

/* A BIN list: a count byte (0..20) and 20 patterns (a range low-high, or a prefix with 'x'
 * wildcards). 321 bytes. */
typedef struct __attribute__((packed)) ListaBins {
  uint8_t quantidade;
  char bins[LISTABINS_MAX][LISTABINS_TAM_PADRAO];
} ListaBins;
static_assert(sizeof(ListaBins) == 321, "ListaBins is 321 bytes");

/* Fills the list from [Geral] <chave> of the ini file: ';'-separated patterns, each cut to 16
 * characters; empty ones and those beginning with '-' dropped; at most 20 kept. A missing file
 * or key gives an empty list. */
void CarregaListaBins(const char *arquivo, ListaBins *lista, const char *chave);
/* CarregaListaBins with the key "Bins". */
void CarregaBins(const char *arquivo, ListaBins *lista);
/* "../config/redecard.ini" [Voucher] Bins, and "../config/binsproibidostas.ini" [Voucher]
 * Bins: entries in file order, at most 20 of at most 15 characters (empty ones dropped). */
void CarregaBinsVoucherRedecard(void);
void CarregaBinsProibidos(void);
/* Empties a list. */
void EsvaziaListaBins(ListaBins *lista);
/* The length of a pattern (at most 16). */
size_t TamanhoPadraoBin(const ListaBins *lista, int indice);

/* The lists (files under "../config/"). */
extern ListaBins ListaBinsVr;                    /* vr.ini */
extern ListaBins ListaBinsSorocred;              /* sorocred.ini */
extern ListaBins ListaBinsClubcard;              /* clubcard.ini */
extern ListaBins ListaBinsClubcardLimiteEmpresa; /* clubcard.ini BinsLimiteEmpresa */
extern ListaBins ListaBinsFormosa;               /* formosa.ini */
extern ListaBins ListaBinsHipercard;             /* hipercard.ini */
extern ListaBins ListaBinsCcs;                   /* ccs.ini */
extern ListaBins ListaBinsCentralcard;           /* centralcard.ini */
extern ListaBins ListaBinsPolicard;              /* policard.ini */
extern ListaBins ListaBinsSoftway;               /* softway.ini */
extern ListaBins ListaBinsYamada;                /* yamada.ini */
extern ListaBins ListaBinsCsu;                   /* csu.ini */
extern ListaBins ListaBinsEdiguay;               /* ediguay.ini, else zezidizi.ini */
extern ListaBins ListaBinsTelenet;               /* telenet.ini */
extern ListaBins ListaBinsBrasilcard;            /* brasilcard.ini */
extern ListaBins ListaBinsTotal;                 /* total.ini */
extern ListaBins ListaBinsLosango;               /* losango.ini */
extern ListaBins ListaBinsBanese;                /* banese.ini */
extern ListaBins ListaBinsResomaq;               /* resomaq.ini */
extern ListaBins ListaBinsBigcard;               /* bigcard.ini */
extern ListaBins ListaBinsBanpara;               /* banpara.ini */
extern ListaBins ListaBinsPortalcard;            /* portalcard.ini */
extern ListaBins ListaBinsValecard;              /* valecard.ini */
extern ListaBins ListaBinsDatatransfer;          /* datatransfer.ini */
extern ListaBins ListaBinsGetnetDebito;          /* getnet.ini BinsDebito */
extern ListaBins ListaBinsGetnetCredito;         /* getnet.ini BinsCredito */
extern ListaBins ListaBinsRedebase;              /* redebase.ini Bins */
extern ListaBins ListaBinsRedebaseDebito;        /* redebase.ini BinsDebito */
extern ListaBins ListaBinsVoucherRedecard;       /* redecard.ini [Voucher] Bins */
extern ListaBins ListaBinsProibidos;             /* binsproibidostas.ini [Voucher] Bins */
extern ListaBins ListaBinsLeader2;               /* leader2.ini */

/* ---- Blocked Redecard BINs ----------------------------------------------------------------- */

#define BLOQUEIO_BINS_ARQUIVO "../config/BloqueioBins.005"
#define BLOQUEIO_BINS_PASSO 1024

/* One blocked range of 8-digit BINs. */
typedef struct FaixaBinBloqueado {
  uint32_t inicial;
  uint32_t final;
} FaixaBinBloqueado;

extern FaixaBinBloqueado *BinsBloqueadosRedecard;  /* sorted by low bound */
extern int32_t nBinsBloqueadosRedecard;
extern int32_t nMaxBinsBloqueadosRedecard;         /* capacity */

/* With tilbex.ini [BloqueioBins] HabilitaBloqueioBins set, reads the blocked ranges (a line
 * '*' + up to 8 digits gives prefix-0s to prefix-9s) and sorts them. Replaces the ranges held
 * before. */
void CarregaBloqueioBins(void);
/* Reports the count (console trace), and when there are ranges the capacity, the operator
 * message "Tratando %d bins bloqueados" and the ranges as "%08u%08u" pairs, 1,024 a line. */
void PreparaBinsBloqueados(void);

/* ---- TabBinsCnf images ------------------------------------------------------------------- */

#define TABBINSCNF_TAM_REGISTRO 353
#define TABBINSCNF_MAX_REGISTROS 150
#define TABBINSCNF_TAM_MAXIMO (1 + TABBINSCNF_TAM_REGISTRO * TABBINSCNF_MAX_REGISTROS) /* 52951 */
#define TBINS_CNF "/morvo/config/tbins.cnf"
#define TCRED_CNF "/morvo/config/tcred.cnf"

/* One record: a 31-byte name, a code byte, a pattern count and 20 patterns of 16 bytes. */
typedef struct __attribute__((packed)) RegBinsCnf {
  char nome[31];
  uint8_t codigo;
  uint8_t quantidade;
  char bins[LISTABINS_MAX][LISTABINS_TAM_PADRAO];
} RegBinsCnf;
static_assert(sizeof(RegBinsCnf) == TABBINSCNF_TAM_REGISTRO, "RegBinsCnf is 353 bytes");

/* The images: byte 0 the record count, then the records. */
extern uint8_t TabBinsCnf[TABBINSCNF_TAM_MAXIMO];
extern uint8_t TabCredCnf[TABBINSCNF_TAM_MAXIMO];

/* 1 when a file of that size is a valid image: above 0, at most 52,951, and (size - 1) a
 * multiple of 353. */
int TamanhoTabBinsCnfValido(uint64_t tamanho);
/* Reads a TabBinsCnf image (zero-filled first): 1 when the file was valid and read, else 0
 * (the image is then all zero). */
int LeImagemTabBinsCnf(const char *arquivo, uint8_t imagem[TABBINSCNF_TAM_MAXIMO]);
/* Fills the image with the built-in default: count 3; "4341" (code 255, 1); "4237" and "5237"
 * (255, 2); no pattern (255, 0). */
void TabBinsCnfPadrao(uint8_t imagem[TABBINSCNF_TAM_MAXIMO]);
/* tbins.cnf into TabBinsCnf, with the default when the file is missing or invalid. */
void CarregaTabBinsCnf(void);
/* tcred.cnf into TabCredCnf as it is (no check beyond the maximum size, no default). */
void CarregaTabCredCnf(void);
/* The record of an image (null past its count). */
const RegBinsCnf *RegistroTabBinsCnf(const uint8_t *imagem, int indice);

/* ---- Start-up load ------------------------------------------------------------------------- */

/* The configured routing table of tabrot.bin (per-class defaults in valor_classe). */
extern TabBinsDinamicos TabBinsRotas;

/* Loads every list above in order, the voucher, forbidden and blocked BINs, empties and loads
 * TabBinsRotas from tabrot.bin, and the card-brand table when [Geral] HabilitaBandeira is set. */
void CarregaListasBins(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_LISTAS_BINS_H */
