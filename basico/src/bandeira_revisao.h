/* bandeira_revisao: the revised card-brand table of the framework revision that morvosafra is
 * built with; the other programs keep the table of bandeira.h. Both share one key parser, sort
 * and range scan (bandeira.cpp), told apart by a rules record per revision.
 *
 * Both tables are loaded together from bandeiras.ini, by any thread, and looked up without a
 * lock: a load or unload changes a state word (0 not loaded, 1 loading or unloading, 2 loaded)
 * by compare-exchange, and lookups count themselves in and out so that an unload frees the
 * tables only when none is running. Range keys have up to 9 characters on each side of the
 * '-', either side alone giving both bounds; a bad key is skipped. A BIN text is read from its
 * first 9 characters, a shorter one padded with '0'. Selector: bit 0 credit, bit 1 debit,
 * credit searched first. */
#ifndef BASICO_BANDEIRA_REVISAO_H
#define BASICO_BANDEIRA_REVISAO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BANDEIRA_TAM_NOME_REVISAO 32

typedef struct EntradaBandeira {
  int32_t bandeira; /* 5 decimal digits */
  uint32_t binInicial;
  uint32_t binFinal;
  char nome[BANDEIRA_TAM_NOME_REVISAO]; /* from [NomeBandeira], up to 31 characters */
} EntradaBandeira;

/* Loads both tables unless loaded (another thread's load or unload is awaited): 0 loaded, 1
 * switched off by HabilitaBandeira, 2 for a missing or empty file, 12 without memory. */
int CarregaBandeiras(void);
/* Frees both tables once no lookup runs; the state goes back to not loaded. */
void DescarregaBandeiras(void);
/* Loads the tables when needed and finds the BIN's range: 0 and *entrada, 2 when no range holds
 * it, 84 for a non-digit among the first 9 characters, 22 without a text or an output, else the
 * load's code. */
int ProcuraBandeira(int seletor, const char *bin, EntradaBandeira *entrada);

#ifdef __cplusplus
}

namespace revisao {
/* The brand code of the BIN's range, else the negative of ProcuraBandeira's code (-1 switched
 * off, -2 no range or no file, -84 a non-digit, -12 no memory). */
int ObtemBandeiraPorBin(int seletor, const char *bin);
}  // namespace revisao

/* ProcuraBandeira's brand name, cut to the buffer: 0, or ProcuraBandeira's code with the buffer
 * emptied; 22 without a buffer. */
int ObtemNomeBandeiraPorBin(int seletor, const char *bin, char *saida, uint32_t tamanho);
#endif

#endif
