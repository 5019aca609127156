/* bandeira: the card-brand table by BIN (credit and debit, from "bandeiras.ini") and the
 * default-brand table per network (from "bandpadraomorvo.ini").
 *
 * A brand range is keyed by BIN patterns of 1 to 9 digits or '?', a single pattern or
 * "first-last"; the first BIN pads with '0' (and '?' as '0'), the last with '9'. Lookups give
 * the narrowest range holding the BIN, then the one with the lowest first BIN. The tables are
 * loaded before lookups begin and not changed while lookups run: they have no lock.
 *
 * Table selector (flags): 1 credit, 2 debit; 0 and 3 are refused with -7. */
#ifndef BASICO_BANDEIRA_H
#define BASICO_BANDEIRA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BANDEIRA_SEM_MEMORIA -1
#define BANDEIRA_JA_CARREGADA -2
#define BANDEIRA_NAO_CARREGADA -3
#define BANDEIRA_NAO_ENCONTRADA -4 /* BIN not numeric or not in any range; name not found */
#define BANDEIRA_SEM_ENTRADAS -5
#define BANDEIRA_DESLIGADA -6
#define BANDEIRA_SELETOR_INVALIDO -7
#define BANDEIRA_SEM_NOME -8
#define BANDEIRA_SAIDA_NULA -1000

#define BANDEIRA_CREDITO 1
#define BANDEIRA_DEBITO 2

#define BANDEIRA_MAX_ENTRADAS 5000
#define BANDEIRA_MAX_PADRAO 1000
#define BANDEIRA_TAM_NOME 100      /* a brand name (99 characters and the NUL) */
#define BANDEIRA_TAM_NOME_PADRAO 24

#define BANDEIRA_ARQUIVO "/morvo/./config/bandeiras.ini"
#define BANDEIRA_ARQUIVO_PADRAO "/morvo/./config/bandpadraomorvo.ini"

/* One range of a brand table. */
typedef struct RegBandeira {
  int32_t bandeira; /* brand code (the 5-character value) */
  int32_t tabela;   /* 0 credit, 1 debit */
  uint32_t binInicial;
  uint32_t binFinal;
  uint32_t largura; /* binFinal - binInicial */
} RegBandeira;

/* One default-brand entry. */
typedef struct RegBandeiraPadrao {
  char nome[BANDEIRA_TAM_NOME_PADRAO]; /* up to 20 characters */
  int32_t tabela;                      /* 0 credit, 1 debit, 2 both */
  int32_t bandeira;
} RegBandeiraPadrao;

/* 1 when [Geral] HabilitaBandeira of bandeiras.ini is exactly "1", else 0. */
int BandeiraHabilitada(void);
/* The path of bandeiras.ini as the readers above give it to the ini files. */
const char *ArquivoBandeiras(void);
/* Loads the selected table: the number of entries, or -6, -7, -2, -1, -5. */
int CarregaTabelaBandeiras(int flags);
/* The same two from a brands file of another location (the PDV interface manager's). */
int BandeiraHabilitadaArquivo(const char *caminho);
int CarregaTabelaBandeirasArquivo(int flags, const char *caminho);
/* Brand code of the first nine digits of the BIN text; -4, -7, -3. */
int ObtemBandeiraPorBin(int flags, const char *bin);
/* The brand's name from [NomeBandeira] into saida (BANDEIRA_TAM_NOME bytes): its length, the
 * lookup's negative code, -8 for an empty name, -1000 for a null output. */
int ObtemNomeBandeiraPorBin(int flags, const char *bin, char *saida);
int ObtemNomeBandeira(int bandeira, char *saida);
/* Frees the selected table: 0, -7, -3. */
int DescarregaTabelaBandeiras(int flags);
/* The loaded entries of a table (for the PDV interface manager's listing): their count, or a
 * negative code; *entradas stays valid until the table is freed. */
int ObtemEntradasBandeira(int flags, const RegBandeira **entradas);

/* Rebuilds the default-brand table of the network; returns BandeiraHabilitada (0 also when no
 * memory). */
int CarregaBandeirasPadrao(int rede);
/* CarregaBandeirasPadrao, then when it answered 1 CarregaTabelaBandeiras; otherwise -6. */
int CarregaTabelasBandeira(int flags, int rede);
/* Brand of the first default entry with exactly this name whose table is the selected one or
 * 2; -7, -3 (table empty), -4. */
int ObtemBandeiraPadrao(int flags, const char *nome);
/* Writes the code under the name in the network's section of bandpadraomorvo.ini. */
void GravaBandeiraPadrao(int rede, int flags, const char *nome, int bandeira);

#ifdef __cplusplus
}
#endif

#endif
