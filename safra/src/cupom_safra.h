/* cupom_safra: the receipts of an approved answer. The host sends the receipt text in bit 123
 * with placeholders the module fills from the merchant's data and the transaction's chip data;
 * the module makes the merchant and customer copies ("@" ends a line), optionally the reduced
 * customer ticket, and the receipt item of the PDV reply. */
#ifndef SAFRA_CUPOM_SAFRA_H
#define SAFRA_CUPOM_SAFRA_H

#include <stddef.h>
#include <stdint.h>

namespace safra {

struct RespostaHostSafra;

/* Replaces every occurrence of `chave` by `valor` in the text (length `tamanho`, room for
 * `capacidade` characters and a NUL); the new length. The text is left as it was when the key
 * does not occur, an argument is empty, or the result would outgrow the capacity. */
size_t SubstituiTexto(char *texto, size_t tamanho, size_t capacidade, const char *chave,
                      const char *valor);
/* Both copies from the receipt text of bit 123 (only for response code "000"); the chip and
 * cardholder values of the answer are cleared afterwards in every case. */
void MontaCupomSafra(struct RespostaHostSafra *resposta, const char *texto, uint16_t tamanho);
/* The customer copy replaced by the five-line reduced ticket (response code "000"). */
void MontaTicketReduzido(struct RespostaHostSafra *resposta);
/* The transaction name of the reduced ticket ("" when the code has none). */
void NomeTipoTransacao(uint8_t codigo, int parcelas, char *saida, size_t tamanho);
/* Appends the receipt item ('X' "Q018") at buffer + posicao: the bytes added (0 when it does not
 * fit the `capacidade` of the buffer). */
uint32_t AdicionaCupomPdv(struct RespostaHostSafra *resposta, uint8_t *buffer, uint32_t posicao,
                          uint32_t capacidade);

}  // namespace safra

#endif
