/* decifra_cartao: the merchants' card-data key files and the replacement of an enciphered card
 * field by the clear card number before a request is routed.
 *
 * Key file: the first file, in name order, of "/morvo/config/empresas/<merchant>/" whose name
 * begins "AcessoDadosCartao" and ends ".cha" (letters in either case), else the first such file
 * of "/morvo/config/"; an ini file with [ChaveAcessoDadosCartao] `Chave` (the key's name, sent
 * to capable PDVs as Q013) and `ChaveCriptografia` (the key block in hex, chave_cartao.h; sent
 * as Q014).
 *
 * Key record (RegChaveCartao, kept in the open merchant's dados_empresa and copied by the
 * dispatcher for each request): loaded flag, the working key's protected form, the last key
 * block loaded. The merchant's record is read and written under the routing-table semaphore.
 *
 * Enciphered card field: "CripMorvo:" (letters in either case) and the hex ciphertext, longer
 * than 24 characters in all. It is replaced by "PanDecrip:" and the card digits for
 * transaction code 58, by the digits alone for every other code. */
#ifndef TILBEX_DECIFRA_CARTAO_H
#define TILBEX_DECIFRA_CARTAO_H

#include <stddef.h>
#include <stdint.h>

#include "chave_cartao.h"
#include "empresas_abertas.h"
#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DECIFRA_CARTAO_SECAO "ChaveAcessoDadosCartao"
#define DECIFRA_CARTAO_MSG_FALHA "Chave indefinida no .cha"
#define DECIFRA_CARTAO_INTERVALO_MSG 100   /* failures between two operator messages */
#define DECIFRA_CARTAO_LIMITE_BLOCO 128
#define DECIFRA_CARTAO_TAM_SAIDA 30        /* card digits and their NUL */

typedef struct RegChaveCartao {
  uint32_t carregada;                           /* 1 once a key block was loaded */
  uint8_t chave[CHAVE_CARTAO_TAM_CHAVE];        /* protected form */
  uint8_t ultimo_bloco[CHAVE_CARTAO_TAM_BLOCO];
} RegChaveCartao;

/* Looks up the merchant's key file. 0 when there is none, the code may not name a path, or its
 * `Chave` is empty. Otherwise 1 with *chave the key's name in a block of the services' heap
 * (the caller frees it with LiberaMemoria) and *bloco the key-block text inside the same block
 * when the block was loaded now or is the one already loaded, else null. A block that loads is
 * stored, with the loaded flag, into the merchant's open entry and into *registro; one that does
 * not is counted, and the operator gets "Chave indefinida no .cha" at the first failure and at
 * every 101st after it. Takes the routing-table semaphore: the caller must not hold it. */
int LeArquivoChaveDadosCartao(char **chave, const char **bloco, RegChaveCartao *registro,
                              const char *empresa);

/* Replaces an enciphered card field of the request (`*tamanho` bytes) by the clear card data;
 * `dados_empresa` is the dispatcher's copy of the merchant's record (EMPRESA_TAM_DADOS bytes).
 * 1 when replaced (the header's data length and *tamanho shrink by the bytes saved), 0 when the
 * request is left as it is: no such field inside the data, no key, a ciphertext longer than 29
 * digits, or one that does not decipher into digits. Called with the slot-table semaphore held
 * and the routing-table semaphore free. */
int DecifraDadosCartao(uint8_t *msg, int32_t *tamanho, const uint8_t *dados_empresa);

/* Reply-item writer: when the slot's merchant has a key file, appends "Q013" + the key's name
 * and, when its block loads, "Q014" + the block text, both in the long form. */
size_t IncluiItensChaveCartao(uint8_t **buffer, uint32_t *total, size_t capacidade,
                              RegPdv *pdv);

/* Start-up: puts DecifraDadosCartao and IncluiItensChaveCartao into ServicosTilbex. */
void InstalaDecifraCartao(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_DECIFRA_CARTAO_H */
