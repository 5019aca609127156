/* cupons: the customer and merchant receipts the module composes after an authorisation,
 * completion or cancellation answer, and the "Q018" reply item that carries them.
 *
 * Lines are written at the terminal's receipt width (ObtemColunasCupom of the company's
 * parameter word) into the receipt record, each ended by a line feed. A line that no longer
 * fits is reported and dropped; the rest of the receipt is still built. */
#ifndef STONE_CUPONS_H
#define STONE_CUPONS_H

#include <stddef.h>
#include <stdint.h>

#include "registros_stone.h"

namespace stone {

#define TAM_TEXTO_CUPOM 9001u
#define TAM_EXTRA_CUPOM 101u
#define TAM_ITEM_CUPOM_CURTO_MAX 241u /* an item of 242 bytes or more takes the long form */

/* Alignments of a line. */
#define CUPOM_ALINHA_NENHUM 0
#define CUPOM_ALINHA_CENTRO 1
#define CUPOM_ALINHA_APARA 2
#define CUPOM_ALINHA_DIREITA 3

typedef struct CuponsResposta {
  uint8_t unificado;
  uint8_t numeroCliente;
  uint8_t segundoNumeroCliente;
  char textoCliente[TAM_TEXTO_CUPOM];
  char extraCliente[TAM_EXTRA_CUPOM];
  uint8_t numeroEstab;
  uint8_t segundoNumeroEstab;
  char textoEstab[TAM_TEXTO_CUPOM];
  char extraEstab[TAM_EXTRA_CUPOM];
} CuponsResposta;

/* What the receipts take of the host exchange (the host-message data and the answer); a null
 * text counts as empty. */
typedef struct DadosCupomHost {
  const char *referenciaTransacao; /* "DOC:" */
  const char *tipoParcelamento;    /* "NONE", "MCHT", "ISSR" */
  const char *nomePortador;
  int32_t assinatura;              /* the cardholder signs */
  int32_t senhaOffline;
  int32_t senhaEnviada;            /* a PIN block went to the host */
  const char *idTransacaoHost;     /* "Stone Id:" */
  const char *saldo;               /* balance in cents, when the answer carries one */
} DadosCupomHost;

/* The terminal's receipt width: ObtemColunasCupom of the company's parameter word (0 without
 * a configuration image). */
uint32_t LarguraCupomEmpresa(const RegEmpresaStone *empresa);
/* Builds both receipts into the record (cleared first). */
void MontaCupons(const DadosCupomHost *host, CuponsResposta *cupons,
                 const RegEmpresaStone *empresa, const RegistroLogStone *registro,
                 const DadosTransacaoStone *dados);
/* Appends one line, formatted by the alignment at the width, to the customer (cliente 1) or
 * merchant receipt. */
void EscreveLinhaCupom(const char *texto, uint32_t largura, CuponsResposta *cupons, int cliente,
                       int alinhamento);
/* The "Q018" item at `item` (`tamanho` bytes of room): its length, 0 when it does not fit. */
uint32_t MontaItemCupom(uint8_t *item, size_t tamanho, const CuponsResposta *cupons);

#define TAM_TEXTO_FILTRO_TAGS 49u /* characters of a text the tag filter reads */
/* Drops from the text (its first TAM_TEXTO_FILTRO_TAGS characters) every word that names a
 * tag of either of the module's EMV tag lists (ListaTagsEmvBandeira): words are split at
 * blanks, points, commas and hyphens, and those kept go to saida joined by one blank. A word
 * names a tag when it is the tag's 2 or 4 hexadecimal characters, in either case. Writes at
 * most `tamanho` - 1 characters and a NUL; answers the length written. */
size_t FiltraPalavrasTag(const char *texto, char *saida, size_t tamanho);

}  // namespace stone

#endif
