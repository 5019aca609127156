/* leitores_pdv: readers of the card-data field and of the tagged items a PDV may add to a
 * request ("DPCHIP:", "KSNKC:", "SADQ:", "DPIN:"), filling the request work area.
 *
 * Every reader stays inside the request: a value ends at its NUL or at the end of the request's
 * data (header + data length), whichever comes first, so a request whose last field lacks its
 * NUL is read only as far as its bytes go. Values longer than their fields are cut. */
#ifndef STONE_LEITORES_PDV_H
#define STONE_LEITORES_PDV_H

#include <stddef.h>
#include <stdint.h>

#include "registros_stone.h"

namespace stone {

#define TAM_TEXTO_ERRO_TRILHAS 32

/* Copies the next sub-field at *cursor (one leading 0x04 skipped) up to the next 0x04, a NUL or
 * `fim`, at most size - 1 characters, and moves the cursor to its end. 1 when at least one
 * character was copied, else 0 with an empty output. */
int PegaSubCampo(const char **cursor, const char *fim, char *saida, size_t tamSaida);

/* Reads the card-data field (`tamanho` bytes at most): 1 valid, 0 refused with the reason in
 * `erro` (TAM_TEXTO_ERRO_TRILHAS bytes). Tracks (77 and 38 bytes) and the card number (20) are
 * copied to the outputs that are given; `modo` receives '1' (read) or '2' (typed). */
int ValidaTrilhas(const char *campo, size_t tamanho, char *trilha1, char *trilha2, char *cartao,
                  char *erro, char *modo);

/* The items, searched from `inicio` (a position in the request's data, or null) of the request.
 * ParamsEMV answers 1 when chip data was read, else 0. */
int ParamsEMV(const char *inicio, const void *requisicao, DadosTransacaoStone *dados);
void LeKsnPdv(const char *inicio, const void *requisicao, DadosTransacaoStone *dados);
void LeSadqPdv(const char *inicio, const void *requisicao, DadosTransacaoStone *dados);
void LeDpinPdv(const char *inicio, const void *requisicao, DadosTransacaoStone *dados);

}  // namespace stone

#endif
