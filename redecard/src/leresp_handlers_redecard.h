// leresp_handlers_redecard: the Redecard answer table and its field readers.
//
// An answer is handled in one heap area of its own (AnaliseRespostaRedecard): the parsed
// fields, the answer context of the receipts, the answered transaction's log record and
// complement (apart from the ones the PDV request handlers use), the referral text and the PDV
// reply. The area is wiped and freed after every answer: it held card data, keys and receipts.
// The table RespostaHostEntrada gives each answered MTI its message handler and the readers of
// its fields; the engine's reader runs them (iso_le.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "contexto_resposta_redecard.h"
#include "iso_le.h"
#include "layout_redecard.h"

namespace redecard {

constexpr size_t TAM_MSG_HOST_RECEBIDA = 4096;
constexpr size_t MAX_LEITURA_HOST = 2048;
constexpr size_t TAM_RESPOSTA_HOST_PDV = 8192;
constexpr size_t TAM_TEXTO_REFERIDA = 254;  // the PDV item's room: a length byte of 255
constexpr size_t MAX_TEXTO_ITEM_D = 254;
constexpr size_t QUANTIDADE_MTI_PROCURADOS = 11;

struct AnaliseRespostaRedecard {
  ContextoRedecard *ctx;
  IsoLeitura leitura;
  RespostaRedecard resposta;
  RegLogRedecard regLog;
  ComplementoLogRedecard complemento;
  char referida[TAM_TEXTO_REFERIDA + 1];
  uint8_t pdv[TAM_RESPOSTA_HOST_PDV];
  uint8_t pedeItemQ;        // a balance approval: the reply gets 'Q'
  uint8_t aprovacaoParcial; // a withdrawal refused, the purchase approved: chip kind '9'
  uint8_t codigoEntrada;    // the time-out entry's code: 130 / 131 for advice and offline sends
  uint8_t sondaAchou;       // 0600: the probed transaction is in the log
  char preAutorizacao[8 + 1];  // bit 48 'P' of an 0110 approval
  const char *textoS;          // bit 62 kind 'S': the print text, in the answer
  uint16_t tamTextoS;
};

// The answer table of L0601: 0210, 0410, 0430, 9310, 0600, 9070, 0110, 0230, 9610, 0810, 9090.
extern const IsoLinhaLeitura RespostaHostEntrada[];
extern const size_t QuantidadeRespostaHostEntrada;

// A layout's answer table, as the descriptor names it.
struct TabelaRespostasHost {
  const IsoLinhaLeitura *linhas;
  size_t quantidade;
};
// L0601's (the table above) and L0503's: 0810, 0210, 0410, 0430, 9310, 0600, 9070, 0110,
// 0230, 9210, 9510, 9610, 9090, its 0210 and 0410 without bit 56.
extern const TabelaRespostasHost RESPOSTAS_HOST_L0601;
extern const TabelaRespostasHost RESPOSTAS_HOST_L0503;

// The display text of a response code (16 characters, Windows-1252); null when the code has
// none.
const char *TextoDoCodigoResposta(const char *codigo);

// Field readers the handlers of this module share (the context is the answer's area).
void TrataCampoCodResposta(void *area, const char *dados, uint16_t tamanho);
void TrataCampo62(void *area, const char *dados, uint16_t tamanho);

// Display text of the answer, cut to what a 'D' item holds.
void DefineDisplayResposta(RespostaRedecard *resposta, const char *texto, size_t tamanho);

}  // namespace redecard
