/* guarda_rede: the confirmation-type messages (128 to 131, 134 and 135) that reach the manager
 * while their network's module link is down, and those a module that ended had not given its
 * receipt for (sem_recibo.h). The PDV gets no answer to them and so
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
 * that could not be kept gets "Confirmacao perdida - ..." and the error, or "Confirmacao
 * mantida em memoria - ..." when its sender keeps it (GuardaMensagemRedeOuMantem).
 *
 * A message is kept once: one whose record still waits is not written again, and that record
 * answers for both (the module's end moves a message from the memory keep while its writer's
 * failed try has kept it here, or the dispatcher keeps one the move took already); a delivery
 * gives the module each waiting record once. A message delivered and then moved here again at
 * the module's end gets a new record: that module had not given its receipt.
 *
 * One lock per network orders the keeping, the delivering and the link's coming up: the link is
 * set up only with the lock held and the file empty, and a message kept while the link is up
 * (it came back meanwhile) is delivered at once by its keeper.
 *
 * A confirmation whose write to the module fails is kept at that first failed try, before the
 * writer tries again (GuardaNaFalha): a manager that dies during the tries loses nothing. The
 * writer holds that record while it tries: each further try is made under the network's lock
 * and only while the record still waits, and marks it delivered as soon as the queue took it
 * (TentaGuardadaNaFalha); the delivery of the kept messages may deliver it meanwhile, and the
 * writer's try then writes nothing. So the module gets it once, but for a crash between a
 * write and its mark. A held record keeps the file, and its place in it, until the writer lets
 * it go (SoltaGuardadaNaFalha). */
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

/* 1 for the message types kept while their network is down (128 to 131, 134, 135), else 0. */
int TipoGuardadoComRedeFora(int tipo_msg);

/* The audit record (event 104) and the operator message of a confirmation-type message
 * (a whole header at least): "Confirmacao <acao> - Rede: %d, Tipo: %d, Pdv: <merchant>/
 * <terminal>" and `fim` after it. */
void AnotaConfirmacaoRede(const char *acao, int32_t rede, const uint8_t *mensagem,
                          const char *fim);

/* The store's file of network `rede` into `saida`. */
void NomeArquivoGuardadas(char *saida, size_t tamanho, int32_t rede);

/* Keeps the message (`tamanho` bytes, a whole header at least) for network `rede` (1..399): on
 * disk when this returns 0, with its audit record and operator message (none when a record of
 * the same message waits already: nothing is written). When the network's
 * link is up by then, the store is delivered at once. Otherwise (EINVAL, or the file's error)
 * nothing is kept and the operator is told. */
int GuardaMensagemRede(int32_t rede, const uint8_t *mensagem, int32_t tamanho);

/* GuardaMensagemRede for a sender that keeps the message when the store cannot (the keep of
 * what a module that ended had not given the receipt for, sem_recibo.h): a message not kept is
 * told "Confirmacao mantida em memoria - ..." with the error, instead of lost. */
int GuardaMensagemRedeOuMantem(int32_t rede, const uint8_t *mensagem, int32_t tamanho);

/* Writes the network's kept messages to its module in order (EscreveMensagemGuardada,
 * link_modulo.h), marking each delivered, and sets the link up once none is left: 1. 0 when a
 * write failed (that write took the link down and started its reopening, which delivers the
 * rest); the link then stays down. A file that cannot be read is told to the operator and does
 * not keep the network down. Called with the request queue installed and the link down. */
int EntregaGuardadasELigaRede(int32_t rede);

/* Keeps a confirmation-type message (`tamanho` bytes, a whole header at least) whose first write
 * to network `rede`'s module failed, with its audit record and operator message ("Confirmacao
 * guardada ..."), and holds its record for the writer: 0 with *registro; otherwise (EINVAL, or
 * the file's error) nothing is kept or held and the operator is told ("Confirmacao perdida").
 * When a record of the same message waits already, that one is held. */
int GuardaNaFalha(int32_t rede, const uint8_t *mensagem, int32_t tamanho, int64_t *registro);

/* One further try of a held record: under the network's lock, unless the record was delivered
 * meanwhile, escreve(contexto) writes the message (0 when the queue took it) and the record is
 * then marked delivered ("Confirmacao entregue ..."). 0 when the message reached the module, by
 * this try or before it; else escreve's status. */
typedef int (*TLX_ESCREVE_GUARDADA_FN)(void *contexto);
int TentaGuardadaNaFalha(int32_t rede, int64_t registro, TLX_ESCREVE_GUARDADA_FN escreve,
                         void *contexto);

/* The writer lets its held record go: undelivered, it waits for the next delivery; the file is
 * deleted once no record in it waits and no writer holds one. */
void SoltaGuardadaNaFalha(int32_t rede);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_GUARDA_REDE_H */
