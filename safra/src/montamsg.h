/* montamsg: Safra's ISO 8583:1993 host messages on the engine of iso8583/: the field layout,
 * the writer rows of the requests and confirmations, the value builders of each bit, the
 * six-byte prefix in front of a frame and the stamps the log insert writes into the message.
 *
 * One build at a time: the caller holds the module's transaction mutex. Every input and output
 * of a build is in the ContextoMontaSafra the caller passes. */
#ifndef SAFRA_MONTAMSG_H
#define SAFRA_MONTAMSG_H

#include <stdint.h>

#include "iso_le.h"
#include "iso_monta.h"
#include "regioes_mascara.h"
#include "registros_safra.h"

namespace safra {

/* A frame, prefix included, fits this many bytes. */
#define SAFRA_TAMANHO_FRAME 4096u
#define SAFRA_TAMANHO_PREFIXO 6u

/* Lookup modes of monta_msg_iso. */
#define MONTA_POR_CODIGO 0
#define MONTA_POR_MTI 1

/* Link kinds of MontaPrefixoTpdu. */
#define TPDU_AUTORIZACAO 0
#define TPDU_ADMINISTRATIVO 1

/* Slots of the positions the builders of bits 7, 11 and 12 publish. */
#define MARCADOR_BIT7 0
#define MARCADOR_BIT11 1
#define MARCADOR_BIT12 2

typedef struct ContextoMontaSafra {
  /* Inputs. trn is always given (zeroed outside a request). */
  DadosTrnSafra *trn;
  RegLogSafra *log;                 /* the transaction's record; receives the builders' copies */
  ComplementoLogSafra *complemento; /* its complement */
  const RegLogSafra *referenciado;  /* the pre-authorization or cancelled transaction */
  RegLogSafra *desfazimento;        /* the reversal record of a 1420 */
  const ComplementoLogSafra *complementoDesfazimento;
  const RegEmpresa *empresa;        /* the current company entry, or null */
  uint8_t codigoTrn;                /* the transaction code (sub-fields of bit 48) */
  const IsoLeitura *msg1604;        /* the received probe, for the 1614 */
  char respostaSonda[3 + 1];        /* the probe result code of the 1614 */
  const IsoLeitura *ultimaResposta; /* the last host answer read, or null */
  /* Outputs. */
  char mti[4 + 1];
  IsoMontagem montagem; /* length, bitmap, the stamp positions, the failure */
} ContextoMontaSafra;

/* The request (mode 0: the builder code, first character of `codigo`; mode 1: the MTI) into
 * saida, at most `capacidade` bytes and never more than a frame leaves after its prefix.
 * 0 and ctx->montagem.tamanho; 2 no row ("TRN INDEFINIDA"); 3, 5, 6 or a builder's status.
 * Empties the audit mask list first and fills it with the spans of card data. */
int monta_msg_iso(ContextoMontaSafra *ctx, int modo, const char *codigo, char *saida,
                  uint32_t capacidade);
/* The confirmation of a transaction code (25: 1222; 26, 27, 35, 54, 55: 1402; 32, 48, 50, 56,
 * 57, 59 to 62: 1202); 9 "CONFIRMACAO INDEFINIDA" for any other. */
int monta_confirmacao(ContextoMontaSafra *ctx, uint8_t codigoTrn, char *saida,
                      uint32_t capacidade);

/* Puts the TPDU (from the company's entry; else its safra.ini's TRM_TPDU_AUT or TRM_TPDU_ADM;
 * else "60002A0000" or "60007B0000") and 0x41 in front of the message, in place, and moves the
 * audit masks with it. The new length; 0 when the frame does not fit `capacidade`. */
uint32_t MontaPrefixoTpdu(char *mensagem, uint32_t tamanho, uint32_t capacidade, int tipoLink,
                          const char *codigoEmpresa, const RegEmpresa *empresa);

/* The audit masks of the message last built (moved with its prefix; offsets from the frame's
 * start), for a frame sent after later builds: the intercom's RestauraMascarasAudit makes them
 * the audit mask list again. */
void CopiaMascarasMsgSafra(ListaRegioesMascara *copia);

/* The transaction-log insert with the stamps of the message: NSU over bit 11, date and time
 * over bit 12, MMDDhhmmss over bit 7, in that order; a bit the message lacks is skipped. */
typedef int (*InsereLogFn)(const char *empresa, void *registro, void *complemento,
                           const char *dia, ...);
int InsereLogMensagemSafra(const ContextoMontaSafra *ctx, InsereLogFn insere, const char *empresa,
                           void *registro, void *complemento, const char *dia);

/* The number's decimal digits, a leading '0' when their count is odd, packed two to a byte
 * into saida: the byte count, 0 when they do not fit `capacidade` bytes. */
uint32_t CompactaNumeroBcd(uint64_t numero, uint8_t *saida, uint32_t capacidade);

/* The field layout (also read by the answer reader). */
const IsoLayout *LayoutSafra(void);

}  // namespace safra

#endif
