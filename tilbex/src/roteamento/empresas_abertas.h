/* empresas_abertas: the open-merchant table. One entry per merchant (and per independent
 * terminal of a merchant) that has sent a request since the tables were last cleared, sorted by
 * merchant code and terminal key (both compared ignoring case on 8 bytes). The first request of
 * a merchant opens its entry, which reads the merchant's configuration file and its routing
 * files (configured BIN table, tbins.cnf, getnet credit BINs, terminal-number offset, priority
 * network, multi-brand flag, dual-currency partner).
 *
 * The routing-table semaphore (tab_pdvs.h) guards the table. Its array moves when it grows, so
 * every lookup and every use of an entry happens while the semaphore is held, and no entry
 * pointer is kept past it. The lookup and entry functions require the caller to hold it and
 * never take it themselves (a second take by the holder ends the process); only
 * AtualizaEmpresasDuplaMoeda and the two "Protegido" functions below take it.
 *
 * Merchant codes that come from a request reach a path only after the path-code check (digits,
 * letters, blanks; "********" for a global push); any other code is refused without touching a
 * file. */
#ifndef TILBEX_EMPRESAS_ABERTAS_H
#define TILBEX_EMPRESAS_ABERTAS_H

#include <stddef.h>
#include <stdint.h>

#include "bins_dinamicos.h"
#include "configuracao.h"
#include "listas_bins.h"
#include "sistema.h"
#include "tab_pdvs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Entries ------------------------------------------------------------------------------- */

#define EMPRESA_TAM_CODIGO 8
#define EMPRESA_TAM_CONF 688        /* RegConfEmpresa image, kept as opaque bytes */
#define EMPRESA_TAM_DADOS 156       /* merchant data filled by the dispatcher */
#define EMPRESA_PASSO_TABELA 1000   /* initial room and growth of the table */
#define EMPRESA_REDE_TERMINAL 125   /* load network of an independent-terminal entry */
#define EMPRESA_GLOBAL "********"   /* merchant code of a global push */

/* Load state. */
#define CARGA_EMPRESA_PENDENTE 0
#define CARGA_EMPRESA_CARREGADA 2

/* EMV-table record of one consolidated variant (index 0 "Consolidado.emv", 1
 * "ConsolidadoDup.emv", 2 "ConsolidadoUniao.emv"). Its hash lists belong to the EMV service,
 * which allocates them with AlocaMemoria and frees them (ServicosTilbex.LiberaTabelasEmv). */
#define EMV_TAM_VERSAO 10
typedef struct RegTabelaEmvPinPad {
  int32_t tempo_exame;               /* seconds of the process clock; 0 never examined */
  int32_t recarga_pendente;          /* 1 at creation */
  char carimbo[8 + 1];               /* file stamp, 8 lower-case hex digits */
  char versao[EMV_TAM_VERSAO + 1];   /* empty = nothing loaded */
  char versao_ctls[EMV_TAM_VERSAO + 1];
  int32_t capacidade;                /* bytes of the two hash lists */
  int32_t quantidade;                /* entries */
  void *hashes;
  void *hashes_ctls;
} RegTabelaEmvPinPad;
#define EMV_NUM_VARIANTES 3

/* The merchant's AGT messages: NUL-terminated entries, each a terminal code (8 characters)
 * followed by the text of one reply item (its type first). The AGT service allocates, replaces
 * and frees it (ServicosTilbex.LiberaListaAgt). */
typedef struct ListaAgt {
  char *texto;                       /* null when empty */
  int32_t usado;                     /* bytes of the entries with their NULs */
  int32_t capacidade;
} ListaAgt;

/* The networks of one table load, a bit per network 0..399: those its request was written to
 * and those whose push for the entry has come since the load was requested (carga_empresa.h). */
#define EMPRESA_PALAVRAS_REDES ((TLX_NUM_REDES + 63) / 64)
typedef struct RedesCargaEmpresa {
  uint64_t pedidas[EMPRESA_PALAVRAS_REDES];
  uint64_t responderam[EMPRESA_PALAVRAS_REDES];
} RedesCargaEmpresa;

typedef struct TabEmpresaAberta {
  char empresa[EMPRESA_TAM_CODIGO + 1];
  int32_t rede_carga;                /* 125 for a terminal entry, else 0 */
  int32_t prioridade;                /* terminal entry: 1 for priority routing */
  char terminal[EMPRESA_TAM_CODIGO + 1];  /* "" for the merchant's own entry */
  uint8_t estado_carga;              /* CARGA_EMPRESA_* */
  RedesCargaEmpresa redes_carga;     /* of the last load requested */
  uint8_t *tbins;                    /* the merchant's tbins.cnf image (TABBINSCNF_TAM_MAXIMO
                                        bytes) or null */
  ListaBins *getnet_credito;         /* or null */
  int32_t data_inicio_offset;        /* YYYYMMDD, 0 = no offset */
  int32_t offset_terminal;
  RegRedeCelular *redes_celular;     /* the merchant's operator list */
  TabRedesRecarga redes_recarga;     /* the merchant's recharge-service table */
  TabBinsDinamicos bins_dinamicos;   /* pushed ranges; priority network in its flag word */
  TabBinsDinamicos bins_configurados;/* tabrot.bin; per-class defaults in valor_classe */
  int32_t usa_visa4;                 /* -1 until read */
  int32_t multi_bandeira;            /* 1 when a MultiBandeira.ini applies */
  char *terminais_independentes;     /* pushed text, or null */
  char dupla_moeda[EMPRESA_TAM_CODIGO + 1];  /* partner, "" none */
  int32_t reservado_menos_um;        /* -1 */
  RegTabelaEmvPinPad tabelas_emv[EMV_NUM_VARIANTES];
  ListaAgt agt;                      /* the last AGT answer for the merchant */
  uint8_t dados_empresa[EMPRESA_TAM_DADOS];
  int32_t reservado[3];
  uint8_t conf[EMPRESA_TAM_CONF];    /* the merchant's "<code>.cnf" */
} TabEmpresaAberta;

/* The table. */
extern TabEmpresaAberta *TabEmpresasAbertas;
extern int32_t nEmpresasAbertas;       /* entries in use */
extern int32_t nMaxEmpresasAbertas;    /* capacity */

/* Allocates the table with room for 1,000 entries (a table held before is emptied and freed):
 * 1, or 0 when out of memory. Caller holds the semaphore. */
int InicializaTabEmpresasAbertas(void);
/* The same, taking the semaphore itself (the start-up's call). */
int InicializaTabEmpresasAbertasProtegido(void);

/* The entry of the merchant (with a non-empty terminal key both keys must match; without one
 * only the merchant's own entry matches), or null. Caller holds the semaphore. */
TabEmpresaAberta *ProcuraEmpresaAberta(const char *empresa, const char *terminal);
/* The entry, opened when missing. *resultado is 0 on success, 1 when the code cannot name a
 * file or the merchant has no "../config/<code>.cnf" (null returned), 2 when no entry can be
 * made. Caller holds the semaphore. */
TabEmpresaAberta *ProcuraOuAbreEmpresa(int *resultado, const char *empresa,
                                       const char *terminal, int prioridade);
/* Without the flag every entry's load state becomes 0; with it every entry's lists and tables
 * are freed and the count becomes 0. Caller holds the semaphore. */
void EsvaziaTabEmpresasAbertas(int libera);
/* The same, taking the semaphore itself. */
void EsvaziaTabEmpresasAbertasProtegido(int libera);

/* The notice that load states moved on (a network's push for an entry noted, the table
 * emptied), for the waits of a merchant's first load, which then look at their entries again
 * without sleeping out their period. AvisaCargaEmpresas gives one, and AvisosCargaEmpresas
 * counts those given, under the semaphore: a count read before a wait releases it misses no
 * notice given after. AguardaAvisoCargaEmpresas, without the semaphore, waits until a notice
 * beyond `visto` (1) or for `ms` milliseconds (0). */
void AvisaCargaEmpresas(void);
uint64_t AvisosCargaEmpresas(void);
int AguardaAvisoCargaEmpresas(uint64_t visto, uint32_t ms);

/* 1 when the code (8 characters, or up to a NUL) may name a path: digits, letters and blanks,
 * not only blanks; else 0. */
int CodigoEmpresaValido(const char *empresa);

/* Reads "../config/<code>.cnf" into the 688-byte image (zero-filled first, up to 688 bytes
 * read): 1 when it was opened, 0 when it does not exist or the code is refused. */
int LeArquivoCnfEmpresa(uint8_t conf[EMPRESA_TAM_CONF], const char *empresa);

/* 1 when "/morvo/config/empresas/<code>/MultiBandeira.ini" exists, else when
 * "/Morvo/Config/MultiBandeira.ini" exists (with an audit record of event 69); 0 otherwise.
 * The path found is copied into `caminho` (TLX_TAM_DIRETORIO bytes) when given. */
int LocalizaMultiBandeira(char *caminho, const char *empresa);

/* Stores a copy of the text (NUL-terminated) as the entry's independent-terminals text. */
void GuardaTerminaisIndependentes(TabEmpresaAberta *entrada, const char *texto, size_t tamanho);
/* -1 when the entry has no text or the code is empty or absent from it; 0 when the text after
 * the code is not ":1"; 1 when it is (after a console line). */
int TerminalIndependente(const TabEmpresaAberta *entrada, const char *terminal);
/* Adds the merchant's offset to a terminal code "UN" + 6 digits when due: 1 changed, else 0. */
int AplicaOffsetTerminal(const TabEmpresaAberta *entrada, char terminal[EMPRESA_TAM_CODIGO]);
/* The merchant's (or the global) priority network; 0 when none. */
int32_t LeRedePrioritaria(const char *empresa);

/* Resets the entry's recharge lists to the defaults, or frees them. */
void LimpaRedesRecargaEmpresa(TabEmpresaAberta *entrada);
void LiberaRedesRecargaEmpresa(TabEmpresaAberta *entrada);

/* ---- tabrot.bin -------------------------------------------------------------------------- */

#define TABROT_GLOBAL "/morvo/config/tabrot.bin"
#define TABROT_TAM_GRUPO 36
#define TABROT_TAM_ENTRADA 20

/* Loads a configured table from the global tabrot.bin (no merchant) or the merchant's: 0 loaded;
 * 1 switched off (HabilitaBinsPorEmpresa 0); 2 missing; -1 too short; -2 no memory; -3 short
 * read; -4 version not 1; -5 negative group count; -6 a group or entry past the end (what was
 * added stays); -7 nothing applied. */
int CarregaTabRot(TabBinsDinamicos *tabela, const char *empresa);

/* Test hook: with a nonzero value the next CarregaTabRot finds no memory for the file. (A read
 * failure comes from the platform's fault hook, PLAT_FAULT_READ, and ends the reading.) */
void InjetaFalhaAlocacaoTabRot(int falha);

/* ---- Dual currency ----------------------------------------------------------------------- */

#define DUPLA_MOEDA_INI "/Morvo/Config/EmpresasDuplaMoeda.ini"
#define DUPLA_MOEDA_INTERVALO 300   /* seconds between checks of the file */

/* Reloads the pairs when 300 s have passed since the last check and the file's last-write time
 * changed; takes the semaphore itself. `agora` is the caller's clock in seconds. */
void AtualizaEmpresasDuplaMoeda(int64_t agora);
/* Loads the pairs and updates the open merchants. Caller holds the semaphore. */
void EmpresaDuplaMoeda(void);
/* The partner of the merchant ("" none) into `parceiro` (9 bytes): the value of the first pair
 * whose key is the merchant, or the key of the first whose value is. Caller holds the
 * semaphore. */
void ObtemEmpresaDuplaMoeda(char parceiro[EMPRESA_TAM_CODIGO + 1], const char *empresa);
/* Forgets the pairs and the reload schedule: the next AtualizaEmpresasDuplaMoeda checks the
 * file at once. Takes the semaphore itself. */
void ReiniciaAgendaDuplaMoeda(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_EMPRESAS_ABERTAS_H */
