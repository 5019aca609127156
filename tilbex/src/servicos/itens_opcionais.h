/* itens_opcionais: the reply items the delivery adds by the PDV's capabilities or when their
 * data exists, the second receipt copy, and the answer to a transmission test.
 *
 *  - '9': '1' when PIN-pad capture is available, else '0' (capability 0x08);
 *  - Q027: "Q027", local time, UTC time, each "%04u%02u%02u%02u%02u%02u%03u%1u" (year, month,
 *    day, hour, minute, second, milliseconds, day of week), length byte 40; off while tilbex.ini
 *    [ControleServicos] Q027 is the one letter 'D'; InverteDataQ027 'S' writes each date as
 *    "DDMMYYYY";
 *  - Q029 download: "Q029" + "2360:" + the file's stamp "%08x" (length byte 17) when
 *    "/Morvo/Telecarga/<merchant>-<terminal>.hab", else "/Morvo/Telecarga/<merchant>.hab",
 *    exists; the terminal joins the name only when it passes CodigoEmpresaValido;
 *  - Q029 NFC-e: the slot's NFC-e text plus "952:<code>;" with the reply's authorization code;
 *  - second copy: for a merchant and network of ../config/tilbex.ini [RedeSegundaVia], the
 *    item '/' and a copy of the first run of 'I' items after that run.
 *
 * The item writers have the pattern of servicos.h (the reply block may move; on a failed
 * allocation it is left unchanged). */
#ifndef TILBEX_ITENS_OPCIONAIS_H
#define TILBEX_ITENS_OPCIONAIS_H

#include <stddef.h>
#include <stdint.h>

#include "nfce.h"
#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TELECARGA_DIRETORIO "/Morvo/Telecarga/"
#define SEGUNDA_VIA_INI "../config/tilbex.ini"
#define SEGUNDA_VIA_SECAO "RedeSegundaVia"
#define SEGUNDA_VIA_MAX_EMPRESAS 1000
#define SEGUNDA_VIA_MAX_LISTA 100
#define DATA_HORA_TAM_TEXTO 40   /* "Q027" and two 18-character times */
#define NFCE_TAM_AUTORIZACAO 20  /* longest authorization code taken from a Q043 item */
#define TESTE_TXRX_MAXIMO 5120

/* The 8-character code at `posicao` of a reply element's header ([16-bit word][message],
 * `total` bytes) as a text: 1, or 0 for an element shorter than the header. */
int CodigoHeaderResposta(const uint8_t *elemento, uint32_t total, size_t posicao,
                         char saida[9]);

/* The Q027 text (DATA_HORA_TAM_TEXTO characters and a NUL) for the calendar time `segundos`
 * and `nanos`. */
void MontaTextoDataHora(int64_t segundos, int32_t nanos, int inverte,
                        char saida[DATA_HORA_TAM_TEXTO + 1]);

/* The download file of the merchant and terminal (8-character codes) into `saida`: 1 when one
 * exists, 0 when none does or the merchant code is refused. */
int ArquivoTelecarga(const char *empresa, const char *terminal, char *saida, size_t tamanho);

/* The authorization code of a reply's items (`dados`, `tam` bytes) into `saida`
 * (NFCE_TAM_AUTORIZACAO + 1 bytes): 'H' bytes 36-41 when 6 digits not all '0'; else the last
 * Q043 item's data (at most 20 characters); else the first Q011 item's data; else 'H' bytes
 * 12-20 when 9 digits not all '0'. 1 with a code, 0 without. */
int CodigoAutorizacaoNfce(const uint8_t *dados, size_t tam,
                          char saida[NFCE_TAM_AUTORIZACAO + 1]);

/* The NFC-e text of the database's answer into `texto` (`tamanho` bytes): "Q029" followed by
 * "951:%02d;" (brand code, when 0 or more), "950:%s;" (payment institution's CNPJ, when not
 * empty) and "953:%d;" (acquirer code, when 0 or more); "" when none of them is there. */
void MontaTextoNfce(const DadosNfce *dados, char *texto, size_t tamanho);

/* The reply-item writers. */
size_t IncluiItemCapturaPinPad(uint8_t **buffer, uint32_t *total, size_t capacidade,
                               RegPdv *pdv);
size_t IncluiItemDataHora(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *pdv);
size_t IncluiItemTelecarga(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *pdv);
size_t IncluiItemNfce(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *pdv);

/* Reads [RedeSegundaVia] (start-up, before the threads): at most 1000 merchants, their entries
 * sorted by merchant code (letters in either case) so that any key order is found. */
void CarregaRedeSegundaVia(void);
/* 1 when the merchant's entry names the network. */
int RedeSegundaVia(const char *empresa, int32_t rede);
/* The second receipt copy of a reply element (servicos.h). */
size_t DuplicaCupom(uint8_t **buffer, uint32_t *total, int32_t rede, size_t capacidade);

/* The transmission-test bytes: `n` low bytes of the draws of the generator
 * x = x * 214013 + 2531011, draw (x >> 16) & 0x7FFF, seeded with `n`. */
void GeraBytesTesteTxRx(uint8_t *saida, int32_t n);
/* Answers the request with its header, the data length set to the slot's test size, and that
 * many test bytes; audit record 49, protection, sending. Returns 1 (served). */
int RespondeTesteTxRx(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv);

/* Puts this unit's functions into ServicosTilbex (start-up, before CarregaRedeSegundaVia is
 * called). */
void InstalaItensOpcionais(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ITENS_OPCIONAIS_H */
