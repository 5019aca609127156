/* guarda_rede: the confirmations and non-confirmations (message types 128 to 131) that reach
 * the manager while their network's module link is down. The PDV gets no answer to them and so
 * cannot send them again, and without them an approved sale stays unconfirmed at the host: each
 * is kept, in arrival order per network, in a file of its network under the product root, on
 * disk before the dispatcher goes on, and written to the module once its link is back, before
 * the link takes new requests. A message leaves the file only once the module's queue took it,
 * so a restart of the manager finds what it kept and delivers it when the network links; a
 * crash between the write and its mark gives the module the message twice, which its handlers
 * take as the late repeat it is (the sale is no longer waiting for it).
 *
 * File "\morvo\tmp\confirmacoes.NNN" (the network in decimal, 3 digits), records one after
 * another:
 *   [0]     GUARDA_MARCA
 *   [1]     state: GUARDA_GUARDADA, then GUARDA_ENTREGUE once the module's queue took it
 *   [2-3]   message length n, little-endian (a whole header at least)
 *   [4-7]   check of the n message bytes (32-bit FNV-1a), little-endian
 *   [8..]   the PDV message as it goes to the module
 * The records end at the first that is not whole or whose check fails (a write cut short by a
 * crash); the next record is written there. The file is deleted once every record in it was
 * delivered.
 *
 * Each message kept and each delivered gets an audit record (event 104) and an operator message
 * naming the network, the message type and the PDV (merchant/terminal):
 * "Confirmacao guardada - Rede: %d, Tipo: %d, Pdv: %s/%s", "Confirmacao entregue - ..."; one
 * that could not be kept gets "Confirmacao perdida - ..." and the error.
 *
 * One lock per network orders the keeping, the delivering and the link's coming up: the link is
 * set up only with the lock held and the file empty, and a message kept while the link is up
 * (it came back meanwhile) is delivered at once by its keeper. */
#ifndef TILBEX_GUARDA_REDE_H
#define TILBEX_GUARDA_REDE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GUARDA_MARCA 0xC7
#define GUARDA_GUARDADA 'G'
#define GUARDA_ENTREGUE 'E'
#define GUARDA_TAM_CABECALHO 8
#define GUARDA_TIPO_MINIMO 128
#define GUARDA_TIPO_MAXIMO 131

/* 1 for the message types kept while their network is down (128 to 131), else 0. */
int TipoGuardadoComRedeFora(int tipo_msg);

/* The store's file of network `rede` into `saida`. */
void NomeArquivoGuardadas(char *saida, size_t tamanho, int32_t rede);

/* Keeps the message (`tamanho` bytes, a whole header at least) for network `rede` (1..399): on
 * disk when this returns 0, with its audit record and operator message. When the network's
 * link is up by then, the store is delivered at once. Otherwise (EINVAL, or the file's error)
 * nothing is kept and the operator is told. */
int GuardaMensagemRede(int32_t rede, const uint8_t *mensagem, int32_t tamanho);

/* Writes the network's kept messages to its module in order (EscreveMensagemGuardada,
 * link_modulo.h), marking each delivered, and sets the link up once none is left: 1. 0 when a
 * write failed (that write took the link down and started its reopening, which delivers the
 * rest); the link then stays down. A file that cannot be read is told to the operator and does
 * not keep the network down. Called with the request queue installed and the link down. */
int EntregaGuardadasELigaRede(int32_t rede);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_GUARDA_REDE_H */
