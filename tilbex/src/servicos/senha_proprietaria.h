/* senha_proprietaria: the proprietary-password service (transaction code 0xF0, version 3,
 * third field 37). A store chain's own library, named by /Morvo/Config/SenhaProprietaria.ini
 * [DllSenhaProprietaria] Nome, computes a terminal's security key (QDObtemChaveSeguranca) and a
 * customer's password (QDObtemSenhaCliente). It is loaded on first use (and again on each call
 * while none is loaded) with the plug-in file checks of plugins.h, without a signature check;
 * a library lacking either entry point is unloaded.
 *
 * Request fields: 1 network, 2 not used, 3 the value 37, 4 the operation (0 key, 1 password),
 * then the parameters: key 40 and 32 characters, password 20, 68 and 32, each copied into a
 * zeroed buffer of that size (a field that fills it gets no NUL). Answers: result 6 without a
 * library; 99 for another operation or a result code that does not start with a digit; the
 * plug-in's result code (up to 2 digits) without items when not 0; 0 with the item '#'
 * "0001" + the 64 key bytes or "0002" + the 10 password bytes. Parameters and outputs are wiped
 * once the answer is sent. */
#ifndef TILBEX_SENHA_PROPRIETARIA_H
#define TILBEX_SENHA_PROPRIETARIA_H

#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SENHA_PROPRIETARIA_ARQ "/Morvo/Config/SenhaProprietaria.ini"
#define SENHA_PROPRIETARIA_SECAO "DllSenhaProprietaria"
#define SENHA_PROPRIETARIA_SEM_DLL 6
#define SENHA_PROPRIETARIA_INVALIDA 99

/* Answers the request (called by the dispatcher with the slot-table semaphore held, which also
 * serialises the first load). Always 1: the request is served. */
int TrataSenhaProprietaria(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv);

/* Unloads the library (the tests load another). */
void DescarregaSenhaProprietaria(void);

/* Puts the handler into ServicosTilbex. */
void InstalaSenhaProprietaria(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_SENHA_PROPRIETARIA_H */
