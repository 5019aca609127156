/* emv_atualizado: whether a merchant's consolidated variant 0 or 1 is up to date with its
 * sources, told by the source stamps the file keeps in [Hash] Arquivos: the stamps of
 * MultiBandeira.ini, of the merchant's (and the terminal's) Geral.emv and of every network's
 * file in list order, then the contactless settings. */
#ifndef TILBEX_EMV_ATUALIZADO_H
#define TILBEX_EMV_ATUALIZADO_H

#include "emv_comum.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The current source stamps of the entry (EMV_TAM_CARIMBOS bytes). 0, or 22 when a code of
 * the entry is refused. */
int CarimbosFontesEmv(char carimbos[EMV_TAM_CARIMBOS], const TabEmpresaAberta *e);

/* 1 when variant 0 or 1 of the entry is up to date; `carimbos` receives the current source
 * stamps (EMV_TAM_CARIMBOS bytes) for the build that follows otherwise. `diretorio` is M. */
int ConsolidadoAtualizado(const char *diretorio, char carimbos[EMV_TAM_CARIMBOS],
                          const TabEmpresaAberta *e, int variante);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_EMV_ATUALIZADO_H */
