/* emv_uniao: variant 2 ("ConsolidadoUniao.emv"), the union of the MAID variant
 * ("ConsolidadoDup.emv") of a merchant and of its dual-currency partner: every AID once, the
 * merchant's first, with the CA keys and revocations of the AIDs each source brought. Its
 * source stamps are the stamp recorded for the merchant's variant 1 and the stamp of the
 * partner's ConsolidadoDup.emv. */
#ifndef TILBEX_EMV_UNIAO_H
#define TILBEX_EMV_UNIAO_H

#include <stdint.h>

#include "emv_comum.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The union version: the greater of the two variant-1 versions (text order), or `hoje` +
 * "00" when that is not 10 characters, with its sequence moved on by 15 (modulo 100). */
void ProximaVersaoUniao(char saida[11], const char *versao_empresa, const char *versao_parceiro,
                        const char *hoje);

/* The union's source stamps (EMV_TAM_CARIMBOS bytes): 0, or 22 when there is no partner or a
 * code is refused. */
int CarimbosUniaoEmv(char carimbos[EMV_TAM_CARIMBOS], const TabEmpresaAberta *e);
/* 1 when the union file exists, its stamp matches the record's (or the record was never
 * examined) and its [Hash] Arquivos equals the stamps. */
int ConsolidadoUniaoAtualizado(const TabEmpresaAberta *e, const char *carimbos);
/* Builds the union file with the stamps: 1 written, 0 failed (the old file stays). */
int GeraConsolidadoUniao(const TabEmpresaAberta *e, const char *carimbos, const char *hoje);
/* The check and, when needed, the build, at `agora` (seconds of the process clock, stored as
 * the record's check time): 0 up to date, 1 rebuilt, -1 not built (no partner, a refused
 * code, or a failed build). The caller holds the routing-table semaphore and loads the file
 * when the result is 1, or 0 and the record holds no version. */
int AtualizaConsolidadoUniao(TabEmpresaAberta *e, int64_t agora, const char *hoje);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_EMV_UNIAO_H */
