/* tabredes: the driver's image of comunic.cnf and its lookups, and the route table of the IF
 * codes the driver serves (built by the TCP/IP driver's configuration). */
#ifndef LINKOR_TABREDES_H
#define LINKOR_TABREDES_H

#include <stdint.h>

#include "bm_comunic.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LINKOR_MAX_IF 1000

/* One route: bytes 2-13 of an IF's type-2 record. No route: network -1. */
typedef struct ROTA_IF {
  int codigoIF;
  int rede;
  int temPreambulo;
  char preambulo[6];
} ROTA_IF;

/* The image, kept for the life of the process, never written back. */
extern BM_COMUNIC TabelaRedes;
extern ROTA_IF TabelaRotas[LINKOR_MAX_IF];

/* 0 loaded, 2 the file cannot be opened, 3 wrong size or marker. */
int LeTabelaRedes(void);
/* Network of the first type-2 record of the IF code, -1 when none. */
int RedeDoIF(int codigoIF);
/* For RedeLinkor: sets CanalLinkor and CodigoIFLinkor and the driver kind (DRIVER_*); 0, 3 when
 * the network has no type-1 record, 10 when the channel has no type-0 record or a type above 7
 * (*tipoDriver 0). */
int ObtemTipoComunicacao(int *tipoDriver);

/* Every entry unrouted (IF code and network -1). */
void LimpaTabelaRotas(void);
/* Fills the IF code's entry from a type-2 record; 0, or 22 for an IF code outside 0 to 999. */
int DefineRotaIF(const uint8_t *registro);
/* 1 when the IF code has a route. */
int RotaExiste(int codigoIF);

#ifdef __cplusplus
}
#endif

#endif
