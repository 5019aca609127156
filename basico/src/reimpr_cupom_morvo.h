/* reimpr_cupom_morvo: the receipt reprint store shared by the modules of an installation.
 *
 * Every approved transaction's receipt texts go into an SQLite database
 * ("<root>/log/basico/reimpr_c/reimpr_c.db", WAL mode, shared between processes); a receipt
 * becomes reprintable once its transaction is confirmed, and is rebuilt on request with a
 * "REIMPRESSAO" banner. Card numbers are stored masked. config/reimpr.ini [geral] `ativo`
 * switches the store on (default off) and `qtddias` (default 4) is how many days the purge of
 * network 189 keeps.
 *
 * Failures never stop the module: they go to the audit trace or the operator channel and the
 * operation returns. */
#ifndef BASICO_REIMPR_CUPOM_MORVO_H
#define BASICO_REIMPR_CUPOM_MORVO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define REIMPR_ARQUIVO_CONFIG "/morvo/./config/reimpr.ini"
#define REIMPR_DIRETORIO "/morvo/./log/basico/reimpr_c"
#define REIMPR_REDE_EXPURGO 189

/* Results of AbreBaseReimpressao. */
#define REIMPR_DESLIGADA 61
#define REIMPR_FALHA_ABERTURA 2
#define REIMPR_FALHA_PREPARO 9
#define REIMPR_SEM_MEMORIA 12

/* Copies of ConsultaCupomReimpressao. */
#define REIMPR_VIA_ESTABELECIMENTO 0x1
#define REIMPR_VIA_CLIENTE 0x2

typedef struct BaseReimpressao BaseReimpressao;

/* Opens (creating when absent) the store for the network: 0, 61 switched off, 2 open failed,
 * 9 prepare failed, 12 no memory; the error text in the message buffer. */
int AbreBaseReimpressao(int rede, BaseReimpressao **base, char *mensagem, size_t tamanho);
void FechaBaseReimpressao(BaseReimpressao **base);

/* Opens the store once per process; the line-break marker (up to 4 characters) is the one used
 * inside the receipt texts. 1 when the store is open (also when it already was), 0 when it is
 * switched off or could not be opened. */
int ReimprCupomMorvo_Inicializa(int rede, const char *marcadorLinha);
/* Stores one receipt, not yet reprintable. The date is MMDD. 1 stored, 0 not (switched off,
 * nothing to store, or the database refused it: the reason is traced). */
int ReimprCupomMorvo_AdicionaCupom(const char *cupomEstab, const char *rodapeEstab,
                                   const char *cupomCliente, const char *rodapeCliente,
                                   const char *empresa, const char *pdv, const char *nomeProduto,
                                   const char *nsu, const char *cartao, int64_t valor,
                                   const char *dataMMDD, const char *hora, const char *extra,
                                   int32_t codigoTransacao);
int ReimprCupomMorvo_AdicionaCupomSimples(const char *cupomEstab, const char *cupomCliente,
                                          const char *empresa, const char *pdv,
                                          const char *nomeProduto, const char *nsu,
                                          const char *cartao, int64_t valor,
                                          const char *dataMMDD, const char *hora,
                                          const char *extra, int32_t codigoTransacao);
/* Mark the receipt reprintable or not (date MMDD): 1 done, 0 failed (traced). */
int AtivaLinhaReimpressao(const char *nsu, const char *dataMMDD, const char *empresa);
int DesativaLinhaReimpressao(const char *nsu, const char *dataMMDD, const char *empresa);
/* Rebuilds the one active receipt whose NSU ends in the given digits (date "%Y%m%d"): 1 built,
 * 0 when there is no single active match or the selected copies are empty, -1 for network 189,
 * when memory ran out or the output does not fit. *tamanhoSaida gives the output's size and
 * receives the length written. Item mode gives 'I' line items with a '/' item between the
 * copies; text mode the receipt item. The parameter text (may be null) carries the line width
 * in the second byte of the 8 hexadecimal digits at its 19th character. */
int ConsultaCupomReimpressao(uint8_t *saida, uint32_t *tamanhoSaida, const char *nsu,
                             const char *data, const char *empresa, int vias,
                             const char *parametros, int modoItem);
/* Network 189 only: deletes the receipts older than qtddias days, then compacts the file. */
void ReimprCupomMorvo_Expurga(void);
/* Closes the store and clears the state. */
void ReimprCupomMorvo_Finaliza(void);

/* The card number as stored: of its first 20 characters, 16 or more keep the first 6 and the
 * last 4, 10 to 15 keep the first 6, fewer become all '*'. */
void MascaraCartaoReimpressao(char *saida, size_t tamanho, const char *cartao);
/* "REIMPRESSAO" centred in '-' to the width. */
void MontaBannerReimpressao(char *saida, size_t tamanho, int largura);

#ifdef __cplusplus
}
#endif

#endif
