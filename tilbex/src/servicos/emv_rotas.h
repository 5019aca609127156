/* emv_rotas: which network processes an AID, from the merchant's MultiBandeira.ini: the new
 * layout ([Aid_Rota] <AID prefix> = networks separated by ';', [Aid_Ctls] <AID> = the
 * contactless network) or the old one ([Aid] <AID> = product type[;kind] and the network of
 * that product in [QuemProcessa], [QuemProcessaCredito], [QuemProcessaDebito] or
 * [QuemProcessaVoucher]); and the built-in routes used for an AID the table does not name. */
#ifndef TILBEX_EMV_ROTAS_H
#define TILBEX_EMV_ROTAS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EMV_MAX_ROTAS 100
#define EMV_MAX_REDES_ROTA 5
#define EMV_TAM_PREFIXO 32

typedef struct RotaAid {
  int32_t tamanho;                          /* characters of the prefix, at most 32 */
  char prefixo[EMV_TAM_PREFIXO + 1];
  int32_t quantidade;                       /* networks, at most 5 */
  int32_t redes[EMV_MAX_REDES_ROTA];        /* a 0 means: no network processes it */
  int32_t rede_ctls;                        /* -1 none */
} RotaAid;

/* New layout: fills the entry for the AID prefix from [Aid_Rota] (value of at most 25
 * characters; each ';'-separated piece read as a decimal number; a negative one ends the list,
 * a 0 is stored and ends it, at most 5) and [Aid_Ctls] (default -1). 1 when it has networks. */
int ObtemQuemProcessaNovo(RotaAid *rota, const char *aid, const char *arquivo);
/* Old layout: the network of the AID (below 33 characters), or 0 when none. */
int32_t ObtemQuemProcessaAntigo(const char *aid, const char *arquivo);
/* Build the table from the keys of [Aid_Rota] (new) or [Aid] (old) of the file: the number of
 * entries, at most 100; keys past the hundredth route are left out with one event-69 record
 * "Rotas AID desprezadas" and their count. */
int CarregaRotasAidNovo(RotaAid tabela[EMV_MAX_ROTAS], const char *arquivo);
int CarregaRotasAidAntigo(RotaAid tabela[EMV_MAX_ROTAS], const char *arquivo);
/* The first entry whose prefix is at least as long as the AID's `tamanho` characters and
 * begins with them, or null. */
const RotaAid *ProcuraRotaAid(const RotaAid *tabela, int32_t quantidade, const char *aid,
                              int32_t tamanho);
/* The network of the first built-in route whose 14 digits begin the AID, else -1. */
int32_t RotaAidEmbutida(const char *aid);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_EMV_ROTAS_H */
