/* servicos_rede: small services of the manager around its networks and replies: the capability
 * flag word each network's module pushes, the reply item types switched off in geral.002, the
 * port lists of the concentrator interfaces, the Tuvel merchant list, and the lookup of a
 * network's re-entry entry. */
#ifndef TILBEX_SERVICOS_REDE_H
#define TILBEX_SERVICOS_REDE_H

#include <stddef.h>
#include <stdint.h>

#include "configuracao.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Capability flags of a network (one 32-bit word per network 1..399) --------------------
 * Written by the module link thread of the network, read without a lock by every thread. */
#define FLAG_REDE_CONSULTA_BIN 0x01u   /* answers card (BIN) queries itself */
#define FLAG_REDE_V3 0x02u             /* takes version-3 requests as they are */
#define FLAG_REDE_TRILHA1 0x04u        /* keeps track-1 data */
#define FLAG_REDE_SEM_CHECAGEM 0x08u   /* no card-number checks */
#define FLAG_REDE_NAO_CONFIRMA 0x10u   /* the manager never acknowledges for it */
#define FLAG_REDE_SEM_ITEM_Z 0x20u     /* its replies get no 'Z' item */

/* Clears the flag words of all networks: 1. */
int LimpaTodasFlagsRede(void);
/* Clears the flag word of a network of 1..399: 1; 0 (nothing done) for other numbers. */
int LimpaFlagsRede(int32_t rede);
/* Sets bits in the flag word of a network of 1..399: 1; 0 for other numbers. */
int LigaFlagRede(int32_t rede, uint32_t bits);
/* The given bits of the network's flag word (nonzero when any is set); 0 outside 1..399. */
uint32_t RedeTemFlag(int32_t rede, uint32_t bits);

/* ---- Reply item types switched off ------------------------------------------------------------
 * "/morvo/config/geral.002" [HabilitacaoServicos] ServicosDesabilitados (at most 1,023
 * characters): every character names an item type that is removed from replies. */
#define GERAL_002 "/morvo/config/geral.002"

/* Reads the list (at start; a later call replaces it). No file or an empty value: nothing is
 * disabled. */
void CarregaServicosDesabilitados(void);
/* 1 when items of that type are removed from replies. */
int ServicoDesabilitado(uint8_t tipo);
/* Removes from a reply element ([16-bit leading word][header][items], `*total` bytes) every
 * item whose type is disabled (a long item when 'X' is), unless the reply's Codigo_trn is 0xFF;
 * the data length, the leading word and *total shrink by the bytes removed. The walk ends at
 * the data length, at the end of the element, or at an item that would run past them. */
void RetiraServicosDesabilitados(uint8_t *elemento, uint32_t *total);

/* ---- Port lists ------------------------------------------------------------------------------ */

/* Parses ';'-separated decimal port numbers into `portas`: the count, at most 16; the list ends
 * at the first value outside 1..65,535 (an empty entry counts as 0). An empty text gives 0. */
int CarregaListaPortas(uint16_t portas[TLX_MAX_PORTAS], const char *texto);

/* ---- Tuvel merchants ------------------------------------------------------------------------- */

#define TUVEL_INI "/Morvo/Config/Tuvel/00000000/Tuvel_R.ini"
#define TUVEL_MAX_EMPRESAS 100

/* Loads the list: [Empresa_00000000] Entradas (default 0) entries, each
 * [EMPRESA_00000000_ENTRADA_%02d] EmpresaTEF; codes of exactly 8 characters, without duplicates
 * (letters in either case), kept sorted, at most 100 (later ones are not taken). Replaces a
 * list loaded before. Returns the number of codes kept. */
int CarregaEmpresasTuvel(void);
/* 1 when the 8-character code is in the list (letters in either case), else 0. */
int VerificaEmpresaTuvel(const char *empresa);

/* ---- Re-entry networks ------------------------------------------------------------------------ */

/* The re-entry entry of a network, or null. */
RegRedeReentrada *ProcuraRedeReentrada(int32_t rede);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_SERVICOS_REDE_H */
