/* main: the communication driver's start-up: the command line, the choice of network, IF code and
 * driver, and the values every unit of the driver reads afterwards (set once by LinkorMain on the
 * main thread before any driver thread exists). Also the network names table, the operator texts
 * of the exit codes, the shared channel's IF list (network 260) and its 32-byte message header. */
#ifndef LINKOR_MAIN_H
#define LINKOR_MAIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LINKOR_VERSAO "6.1.1.26"
#define LINKOR_REDE_CANAL_COMPARTILHADO 260
#define LINKOR_TAM_NOME_CURTO 30
#define LINKOR_TAM_NOME_REDE 256

/* Driver kinds of ObtemTipoComunicacao. */
#define DRIVER_TCPIP 1
#define DRIVER_X25_EICON 2
#define DRIVER_X25_NETOPEN 3

/* Process-wide start-up values. */
extern int RedeLinkor;           /* the network this process serves */
extern int CodigoIFLinkor;       /* first IF code routed to it, 0 when none */
extern int CanalLinkor;          /* channel of its type-1 record, -1 until found */
extern char NomeRedeLinkor[LINKOR_TAM_NOME_REDE]; /* display name */
extern const char *SecaoRedeLinkor; /* names-table row, null above 301 */
extern char NomeCurtoLinkor[LINKOR_TAM_NOME_CURTO + 1];
extern const char *NomeDriverLinkor; /* "Linkor" until the driver is chosen */
extern int TraceConsoleLinkor;       /* MORVOTRACE exactly "ON" */
extern int MonitoracaoLinkor;        /* monitoring switched on */

/* The communication driver's whole start-up and run; the exit code (0 to 13). nomeBuild is the
 * build's name ("producao" or "legado"), whose first letter goes into the version block. */
int LinkorMain(int argc, char **argv, const char *nomeBuild);

/* Row n of the network names table (0 to 301), null outside it; some rows are empty. */
const char *NomeRedeTabela(int rede);
/* The operator text of an exit code (empty for 0, 11-13 and unknown codes). */
const char *TextoErroLinkor(int codigo);
/* 1 when the IF code may be on the shared channel. */
int IFPermitidoCanalCompartilhado(int codigoIF);

/* Shared channel: reads the list from the confcom.ini of the path for network 260. Result: 0, 1
 * no or bad list, 2 an IF code not allowed (erro gets "Morvo %d nao permitido"), 3 no memory. */
int LeConfigCanalCompartilhado(const char *arquivo, int rede, char *erro, uint32_t tamanhoErro);
int CanalCompartilhadoAtivo(void);
int QuantidadeRedesCanal(void);
int RedeNoCanalCompartilhado(int codigoIF);
const int *ListaRedesCanal(void); /* ended by -1, null without a list */
/* The listed IF codes' labels joined by " - " (QD_MemFree), "Compartilhado Morvo" without a
 * list; null without memory. */
char *MontaNomeCanalCompartilhado(void);
/* Drops the list (start-up failures and tests). */
void LiberaCanalCompartilhado(void);

/* The shared channel's header in front of a message of a listed IF code; the buffer must hold
 * *tamanho + 32 bytes. 1 when inserted. */
int InsereCabecalhoCanal(int codigoIF, uint8_t *msg, uint32_t *tamanho);
int CabecalhoCanalValido(const uint8_t *msg, uint32_t tamanho);
int TamanhoCabecalhoCanal(void);
int IFCabecalhoCanal(const uint8_t *msg);

/* Prints the version block to the standard output. */
void ImprimeVersaoLinkor(const char *nomeBuild);

#ifdef __cplusplus
}
#endif

#endif
