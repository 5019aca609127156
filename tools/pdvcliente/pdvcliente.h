/* pdvcliente: a test PDV. It builds PDV requests, sends them to the manager over TCP as a PDV
 * does ([u16 little-endian length][message], or on a concentrator port [u16 big-endian length]
 * [5-byte concentrator header][2 bytes][message]), with the protection chosen
 * (protecao_cliente.h), reads the reply, removes its protection and walks its items.
 *
 * A PdvCliente is one connection, used by one thread at a time. */
#ifndef PDVCLIENTE_PDVCLIENTE_H
#define PDVCLIENTE_PDVCLIENTE_H

#include <stddef.h>
#include <stdint.h>

#include "pdv_layout.h"
#include "protecao_cliente.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PC_TAM_CABECALHO_NAC 5
/* Largest message the client sends or takes, protection included. */
#define PC_TAM_MAXIMO 0xFFFF

typedef struct PdvCliente {
  int socket;
  int nac;                                  /* concentrator framing */
  uint8_t cabecalho_nac[PC_TAM_CABECALHO_NAC];
  uint32_t protecao;                        /* way every request leaves (PC_PROTECAO_*) */
  uint32_t protecao_resposta;               /* protection found on the last reply */
} PdvCliente;

/* Connects to host:porta (IPv4 text or name) within `tempo_ms`. 0; 22 for bad arguments; 110
 * when the connection did not come up in time; the errno of the failure otherwise. */
int PC_Conecta(PdvCliente *cliente, const char *host, uint16_t porta, int nac, uint32_t protecao,
               int tempo_ms);
/* Closes the connection (a closed client may be closed again). */
void PC_Fecha(PdvCliente *cliente);

/* Protects a copy of the message and sends it with its framing. 0; 22; 34 for a message that
 * does not fit the framing; the errno of a failed send. */
int PC_Envia(PdvCliente *cliente, const uint8_t *msg, size_t tam);
/* Sends a raw frame body as it stands (the length in front is added): for keep-alives and
 * broken messages. */
int PC_EnviaBruto(PdvCliente *cliente, const uint8_t *dados, size_t tam);

/* Waits up to `tempo_ms` for the next reply, skips keep-alives (length 0, or an empty
 * concentrator frame), removes the protection and puts the plain message in `buf`. 0 with *tam;
 * 110 on time-out; 104 when the manager closed the connection; 34 when the reply does not fit;
 * 74 when its protection does not check out. */
int PC_Recebe(PdvCliente *cliente, uint8_t *buf, size_t capacidade, size_t *tam, int tempo_ms);

/* A request: the header with the fields given and the data area from NUL-terminated fields
 * (`campos` holds `n` texts; each gets its NUL). `campo_cartao` is the index of the card field,
 * or -1: the card-field offset points at it. 0 with *tam; 34 when it does not fit. */
typedef struct PC_Requisicao {
  uint16_t versao;
  uint8_t tipo_msg;
  uint8_t codigo_trn;
  const char *terminal; /* 8 characters, blank-padded when shorter */
  const char *num_pdv;  /* 3 characters, "000" when null */
  const char *empresa;  /* 8 characters */
} PC_Requisicao;
int PC_MontaRequisicao(const PC_Requisicao *req, const char *const *campos, size_t n,
                       int campo_cartao, uint8_t *buf, size_t capacidade, size_t *tam);

/* Walks the items of a reply message (header included): calls `visita` for each, in order,
 * with the type and its data; for a long item the type is the byte after its length (an item of
 * type 'X' has none, so its first data byte shows as the type). Returns the number of items; -1 when the data area holds a broken item (the walk
 * stops there). */
typedef void (*PC_VISITA_ITEM_FN)(void *contexto, uint8_t tipo, const uint8_t *dados, size_t tam);
int PC_PercorreItens(const uint8_t *msg, size_t tam, PC_VISITA_ITEM_FN visita, void *contexto);

#ifdef __cplusplus
}
#endif

#endif
