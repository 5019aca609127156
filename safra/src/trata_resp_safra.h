/* trata_resp_safra: the host answers of the module's transactions. An answer is matched to its
 * transaction through the time-out table (NSU and merchant code) and the transaction log, its
 * fields are stored by their parsers and its handler completes the log record and answers the
 * PDV. Every answer has its own work area; the handlers run under the module mutex. */
#ifndef SAFRA_TRATA_RESP_SAFRA_H
#define SAFRA_TRATA_RESP_SAFRA_H

#include <stdint.h>

#include "iso_le.h"
#include "registros_safra.h"

namespace safra {

#define SAFRA_TAM_CUPOM 9000
#define SAFRA_TAM_TEXTO_DISPLAY 50

/* The work area of one answer. */
typedef struct RespostaHostSafra {
  IsoLeitura leitura;
  char dataEnvio[4 + 1];
  char estabelecimento[15 + 1]; /* bit 42 */
  char display[SAFRA_TAM_TEXTO_DISPLAY + 1];
  uint16_t tamDisplay;
  /* The chip and receipt values the time-out entry kept from the request. */
  char portador[40 + 1];
  char criptograma[16 + 1];
  char rotuloCartao[27 + 1];
  char rotuloAplicacao[27 + 1];
  char nomePreferencial[27 + 1];
  char modoEntrada[10 + 1];
  int32_t pinVerificado;
  char aid[33 + 1];
  char indiceTabelaEmissor[3 + 1];
  /* The time-out entry's answer-on-expiry flag: a PDV awaits the end of a table download. */
  int32_t respondeExpiracao;
  /* The receipt copies of bit 123. */
  char cupomCliente[SAFRA_TAM_CUPOM + 1];
  uint32_t tamCupomCliente;
  char cupomEstab[SAFRA_TAM_CUPOM + 1];
  uint32_t tamCupomEstab;
  int ticketReduzido;
  RegEmpresa *empresa;
  RegLogSafra *registro;
  ComplementoLogSafra *complemento;
} RespostaHostSafra;

/* The answers handled one after another under the module mutex: between the opening and the
 * closing of a batch their record rewrites share one commit, and each PDV reply is sent after
 * that commit (failures traced as before, the reply still sent). Opening: 1, or 0 without
 * memory (each answer then commits alone). */
int AbreLoteRespostasSafra(void);
void FechaLoteRespostasSafra(void);

/* An answer without its six-byte prefix; every failure is traced and the answer dropped. An
 * answer whose echoed processing code or amount (bits 3 and 4) differs from its request's is
 * traced and not handled: its transaction ends at once as an unanswered one (PDV refused
 * "Servico indisp.", transaction reversed); a reversal's stays pending for its time-out. */
void trata_msg_host(char *mensagem, uint32_t tamanho);

/* 1 when the answer may be handled (mandatory bits present and bit 39 well formed). */
int ConsisteCamposObrigatorios(const RespostaHostSafra *resposta);

/* Parsers of the answer bits and handlers of the answers (contexto: RespostaHostSafra). */
void LeModoEntradaResp(void *contexto, const char *dados, uint16_t tamanho);
void LeReferenciaResp(void *contexto, const char *dados, uint16_t tamanho);
void LeAutorizacaoResp(void *contexto, const char *dados, uint16_t tamanho);
void LeCodigoRespostaResp(void *contexto, const char *dados, uint16_t tamanho);
void LeEstabelecimentoResp(void *contexto, const char *dados, uint16_t tamanho);
void LeCupomResp(void *contexto, const char *dados, uint16_t tamanho);
void LeDisplayResp(void *contexto, const char *dados, uint16_t tamanho);
void trata_resp_1100(void *contexto);
void trata_resp_1200(void *contexto);
void trata_resp_1400(void *contexto);
void trata_resp_1420(void *contexto);

}  // namespace safra

#endif
