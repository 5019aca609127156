// emv_redecard: the company's EMV table file redecard.emv, built from the EMV entries of its
// Redecard parameter file for the PIN pads.
//
// One 284-character AID record per accepted AID (its 30-character contactless extension under
// [AidExtCtls]), one 611-character CA-key record per key, the table hash under [Hash] "0005"
// and the version, all through the framework's EMV table writer (arquivo_emv.h), which keeps
// an unchanged table (same hash and tag sections) untouched and announces a changed one in
// geral.emv. L0503 uses its AID entries as stored: no contactless values or extension, no hub
// tag sections, and the hash alone tells a changed table. The file holds data keys (CA-key positions 580-611), so it is kept private.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

constexpr uint32_t TAM_REG_AID_EMV = 284;
constexpr uint32_t TAM_EXT_CTLS_EMV = 30;
constexpr uint32_t TAM_REG_CAKEY_EMV = 611;

// Sources of the build: the parameter file (1) or the table load's temporary file (0).
constexpr int FONTE_EMV_PARAMETROS = 1;
constexpr int FONTE_EMV_CARGA = 0;

// Results.
constexpr int EMV_SEM_TERMINAL = -1;
constexpr int EMV_SEM_ICC = -3;
constexpr int EMV_SEM_NUMERO_AID = -4;
constexpr int EMV_SEM_AID = -5;
constexpr int EMV_SEM_NUMERO_CAKEY = -6;
constexpr int EMV_SEM_CAKEY = -7;
constexpr int EMV_FALHA_ARQUIVO = -8;

// Builds config/empresas/<company>/redecard.emv. `estabelecimento` is the company's
// 15-character establishment code; `mantemTodos` (the company's DesabilitaDescarteAids) accepts
// every AID; the current company of the context decides product permissions. 0 on success or
// when nothing changed; a negative result above, with redecard.emv left as it was. A record
// cut because a packed byte cannot be stored in an ini value is audited.
int GeraArquivoEmvRedecard(const ContextoRedecard *ctx, const char *empresa,
                           const char *estabelecimento, int fonte, int mantemTodos);

// The records, for the builder and its tests. `aid` is an expanded AID entry (2208 form), or
// under a layout that uses its entries as stored (L0503) the entry as read; `icc` 137
// characters, `terminal` 603; saida gets 284 characters (the last 8 may be any byte) and, for a
// contactless AID of L0601, the 30-character extension behind them; the record's length. A
// null layout is L0601's.
uint32_t MontaRegAidEmv(const LayoutRedecard *layout, const char *aid, const char *icc,
                        const char *terminal,
                        const char *estabelecimento, uint32_t sequencia,
                        char saida[TAM_REG_AID_EMV + TAM_EXT_CTLS_EMV + 1]);
// `chave` is a CA-key entry '0'-filled to 563 characters, `cripto` the data-key area of
// LeTabelasCripto.
void MontaRegChavePublicaEmv(const char *chave, const uint8_t *cripto, uint32_t numero,
                             char saida[TAM_REG_CAKEY_EMV + 1]);

}  // namespace redecard
