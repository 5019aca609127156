/* itens_resposta: the header and the items of the PDV replies to host answers, the host
 * reason-code conversion and the amount format of the receipts.
 *
 * Each builder writes at `saida` and answers the bytes written (0 when the item is left out).
 * Items are [length = tag + data][tag][data], except the chip answer, always in the long form
 * [1]['X'][16-bit length][tag 'R'][data]. */
#ifndef STONE_ITENS_RESPOSTA_H
#define STONE_ITENS_RESPOSTA_H

#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"
#include "registros_stone.h"

namespace stone {

#define TAM_DADOS_ITEM_RESULTADO 85u

/* The 30-byte header of a reply from the record: byte 2 the record's two-digit result code as
 * a number, 255 when it is not two digits. */
void MontaCabecalhoResposta(uint8_t *buffer, uint16_t tamDados, const RegistroLogStone *registro);
/* 'D' with the text (not cut); nothing for an empty text. */
uint32_t MontaItemTextoResposta(uint8_t *saida, const char *texto);
/* 'H': the 85-character result block. */
uint32_t MontaItemResultado(uint8_t *saida, const RegistroLogStone *registro);
/* 'Z': record date, NSU, network. */
uint32_t MontaItemAprovacao(uint8_t *saida, const RegistroLogStone *registro);
/* 'Q' "043" and the host reference, when the record has one. */
uint32_t MontaItemReferenciaHost(uint8_t *saida, const RegistroLogStone *registro);
/* 'Q' "049" and the host reference of the sale being cancelled (empty when not found). */
uint32_t MontaItemReferenciaVenda(uint8_t *saida, const char *referenciaVenda);
/* 'Q' "050" and the 32-digit merchant code. */
uint32_t MontaItemEstabelecimento(uint8_t *saida, const RegistroLogStone *registro);
/* 'Q' "0291322:<NSU>;", then with infoCvm not 0 the reading data, PIN presence and CVM text. */
uint32_t MontaItemCvm(uint8_t *saida, const RegistroLogStone *registro,
                      const DadosTransacaoStone *dados, int32_t infoCvm);
/* 'X'/'R' chip answer: "1100", the result code, "%03d" and the host's chip data, "000" and the
 * brand's EMV tag list. */
uint32_t MontaItemChipResposta(uint8_t *saida, const RegistroLogStone *registro,
                               const char *chipHost, const char *listaTags);

/* "0000" "00", "1000" "05", "1017" "55", anything else "06" (3 bytes with the NUL). */
void ConverteCodigoResposta(const char *motivo, char *codigo);
/* Amount in cents as Brazilian currency ("" gives "0,00"): FormataValor's results. */
QD_STATUS FormataValorMoeda(const char *valor, char *saida, size_t tamSaida);

}  // namespace stone

#endif
