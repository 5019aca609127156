// analise_resposta_redecard: the area a host answer is handled in.
//
// An answer is handled in one heap area of its own (AnaliseRespostaRedecard): the parsed
// fields, the answer context of the receipts, the answered transaction's log record and
// complement (apart from the ones the PDV request handlers use), the referral text and the PDV
// reply. The area is wiped and freed after every answer: it held card data, keys and receipts.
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

}  // namespace redecard
