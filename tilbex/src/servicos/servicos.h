/* servicos: the one door through which the manager's core calls the services built beside it
 * (service handlers, reply-item writers, EMV tables, recharge tables, plug-ins). The core calls
 * them only through the table ServicosTilbex; the service units put their functions into it at
 * start-up, before the threads start.
 *
 * Every entry always holds a function: until a service installs its own, the default does what
 * a missing service means: no plug-in, nothing to add, not handled. The core never checks an
 * entry for null. */
#ifndef TILBEX_SERVICOS_H
#define TILBEX_SERVICOS_H

#include <stddef.h>
#include <stdint.h>

#include "bins_dinamicos.h"
#include "empresas_abertas.h"
#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The defaults. */
inline void ServicoPadraoAgendaRecargaTabelasEmv(int32_t, RegTabelaEmvPinPad *) {}
inline void ServicoPadraoAtualizaRedesRecarga(int32_t, const char *, const uint8_t *, size_t) {}
inline void ServicoPadraoLiberaTabelasEmv(RegTabelaEmvPinPad *) {}
inline void ServicoPadraoLiberaListaAgt(ListaAgt *) {}
inline int ServicoPadraoGravaEspelhoCapturaRequisicao(RegPdv *, uint8_t *, int32_t) {
  return -1;
}
inline int32_t ServicoPadraoSeparaDadosAdm(uint8_t, uint8_t *, size_t, RegPdv *) {
  return -1;
}

/* -- defaults of the dispatcher's services -- */
inline int ServicoPadraoChamaVerificaTransacao(uint8_t *, int32_t, char *, size_t) { return 1; }
inline int32_t ServicoPadraoConsultaRoteamentoExterno(int32_t rede, uint8_t *, int32_t *, int32_t) {
  return rede;
}
inline int ServicoPadraoExcedeuLimiteCompras(const uint8_t *, int32_t, RegPdv *) { return 0; }
inline int ServicoPadraoDecifraDadosCartao(uint8_t *, int32_t *, const uint8_t *) { return 0; }
inline void ServicoPadraoGravaIpEmUso(const uint8_t *, uint32_t, const char *, const char *) {}
inline void ServicoPadraoGravaTodosIps(const uint8_t *, uint32_t) {}
inline int ServicoPadraoSemTratador(uint8_t *, int32_t, int32_t, RegPdv *) { return 0; }
inline int ServicoPadraoConverteEstabelecimentoVisanet(uint8_t *, int32_t *, int32_t, RegPdv *) {
  return -1;
}
inline void ServicoPadraoTrataExportacaoAdm(const uint8_t *, int32_t) {}
inline int ServicoPadraoRespondeAberturaTerminal(const uint8_t *, int32_t, RegPdv *,
                                                 const uint8_t *) {
  return 0;
}
inline int ServicoPadraoGuardaDadosPinPad(const uint8_t *, int32_t) { return 1; }
inline void ServicoPadraoRegistraVersaoTerminal(const uint8_t *, int32_t, RegPdv *) {}
inline int ServicoPadraoLeHabilitaEnvioDPin(void) { return 0; }
inline int32_t ServicoPadraoConsultaRoteamentoPlugin(int32_t, int32_t rede, const char *,
                                                     const uint8_t *, int32_t) {
  return rede;
}

/* -- defaults of the reply delivery and start-up services -- */

/* A reply-item writer: appends its item to the reply buffer (*buffer: [16-bit word][header]
 * [items], *total bytes, in a block of `capacidade` bytes), moving it into a larger block when
 * needed (*buffer then names it; the old one is freed), and returns the block's size. */
typedef size_t (*TLX_INCLUI_ITEM_FN)(uint8_t **buffer, uint32_t *total, size_t capacidade,
                                     RegPdv *pdv);
inline size_t ServicoPadraoIncluiItem(uint8_t **, uint32_t *, size_t capacidade, RegPdv *) {
  return capacidade;
}
inline void ServicoPadraoSemArgumentos(void) {}
inline size_t ServicoPadraoDuplicaCupom(uint8_t **, uint32_t *, int32_t, size_t capacidade) {
  return capacidade;
}
inline void ServicoPadraoIncluiItemVisanet(uint8_t *, uint32_t *) {}
inline void ServicoPadraoTrocaNomeRede(uint8_t *, uint32_t, int32_t) {}
inline void ServicoPadraoGravaEspelhoCapturaResposta(int32_t, const uint8_t *, uint32_t,
                                                     RegPdv *) {}
inline void ServicoPadraoContaCompraCartao(const uint8_t *, uint32_t, RegPdv *) {}
inline int ServicoPadraoTrataRespostaAgt(const uint8_t *, uint32_t) { return 0; }
inline int ServicoPadraoCarregaDll(void) { return 0; }

/* To add an entry: its default function above and the entry, initialised with it, below. */
typedef struct ServicosTilbexReg {
  /* Schedules a reload of the merchant's three EMV tables after a BIN push of the network (0:
   * for any network). Called with the routing-table semaphore held. Default: nothing. */
  void (*AgendaRecargaTabelasEmv)(int32_t rede, RegTabelaEmvPinPad tabelas[EMV_NUM_VARIANTES]) =
      ServicoPadraoAgendaRecargaTabelasEmv;
  /* Applies an 's' item of a module push to the recharge-service table of the merchant, or of
   * every open merchant and the default table for "********"; `dados` null or `tamanho` 0
   * removes the network. Called with the routing-table semaphore held. Default: nothing. */
  void (*AtualizaRedesRecarga)(int32_t rede, const char *empresa, const uint8_t *dados,
                               size_t tamanho) = ServicoPadraoAtualizaRedesRecarga;
  /* Frees the hash lists the EMV service keeps in the merchant's three records, when the entry
   * is freed. Called with the routing-table semaphore held. Default: nothing (no service, no
   * lists). */
  void (*LiberaTabelasEmv)(RegTabelaEmvPinPad tabelas[EMV_NUM_VARIANTES]) =
      ServicoPadraoLiberaTabelasEmv;
  /* Frees the merchant's AGT list when the entry is freed. Called with the routing-table
   * semaphore held. Default: nothing (no service, no list). */
  void (*LiberaListaAgt)(ListaAgt *lista) = ServicoPadraoLiberaListaAgt;
  /* Reads the administration data of a version-3 confirmation into the slot and hands a
   * capture record to the mirror log (`msg` the message, `tamanho` its bytes; a date the PDV
   * wrote day first is rewritten year first in it, same length). Called by the network
   * selection with the slot-table semaphore held. 0 when a record was handed over.
   * Default: nothing, -1. */
  int (*GravaEspelhoCapturaRequisicao)(RegPdv *pdv, uint8_t *msg, int32_t tamanho) =
      ServicoPadraoGravaEspelhoCapturaRequisicao;
  /* Reads the administration data of a version-3 request (`dados`, `tamanho` bytes, of the
   * transaction code): the network it names, negative when none; fills the slot's operator and
   * administration fields when `pdv` is given; a date the PDV wrote day first is rewritten year
   * first in `dados` (same length). Default: nothing, -1. */
  int32_t (*SeparaDadosAdm)(uint8_t codigo_trn, uint8_t *dados, size_t tamanho,
                            RegPdv *pdv) = ServicoPadraoSeparaDadosAdm;

  /* -- entries of the dispatcher's services -- */
  /* The request handlers below take the request (`msg`, `tamanho` bytes, in a buffer of
   * `capacidade` bytes, which an answer written over the request must not pass) and the
   * requester's slot, and return 1 when they served the request (answered it, or decided it
   * gets no answer), 0 when there is no handler: the dispatcher then answers result 255 with
   * the 'D' item MsgSubFuncaoInvalida. They run with the slot-table semaphore held. */
  /* The transaction-check plug-in: 1 allow; 0 refuse, with the refusal text in `texto`
   * (`tam_texto` bytes, "" when the plug-in gave none). Called with the routing-table
   * semaphore held. Default: allow. */
  int (*ChamaVerificaTransacao)(uint8_t *msg, int32_t tamanho, char *texto, size_t tam_texto) =
      ServicoPadraoChamaVerificaTransacao;
  /* External routing of network 55 or 170 for code 0xF0: the network to use; may rewrite the
   * request (*tamanho, never past `capacidade`). Default: keeps the network. */
  int32_t (*ConsultaRoteamentoExterno)(int32_t rede, uint8_t *msg, int32_t *tamanho,
                                       int32_t capacidade) = ServicoPadraoConsultaRoteamentoExterno;
  /* The repeated-card control: 1 refuses the purchase. Default: nothing, 0. */
  int (*ExcedeuLimiteCompras)(const uint8_t *msg, int32_t tamanho, RegPdv *pdv) =
      ServicoPadraoExcedeuLimiteCompras;
  /* Deciphers a "CripMorvo:" card field in place with the merchant's 156-byte card-data key
   * block: 1 when the message changed (*tamanho shrinks). Default: nothing, 0. */
  int (*DecifraDadosCartao)(uint8_t *msg, int32_t *tamanho, const uint8_t *dados_empresa) =
      ServicoPadraoDecifraDadosCartao;
  /* The IP-in-use record (called under the slot-table semaphore) and the all-IPs log of a TCP
   * request; `ip` in network byte order; the replaced codes are "" when not replaced. Default:
   * nothing. */
  void (*GravaIpEmUso)(const uint8_t *msg, uint32_t ip, const char *empresa_substituida,
                       const char *terminal_substituido) = ServicoPadraoGravaIpEmUso;
  void (*GravaTodosIps)(const uint8_t *msg, uint32_t ip) = ServicoPadraoGravaTodosIps;
  /* Own services (type 1): log query (code 10), EMV tables (0), card query (21, below and from
   * version 3), Visanet query (0xF0, first field 10), proprietary password (0xF0, third field
   * 37), concessionaires (0xF1), statistics (network 261). */
  int (*TrataConsultaLog)(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv) =
      ServicoPadraoSemTratador;
  int (*TrataSolicitacaoTabelasEmv)(uint8_t *msg, int32_t tamanho, int32_t capacidade,
                                    RegPdv *pdv) = ServicoPadraoSemTratador;
  int (*TrataConsultaCartao)(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv) =
      ServicoPadraoSemTratador;
  int (*TrataConsultaCartaoV3)(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv) =
      ServicoPadraoSemTratador;
  int (*TrataConsultaVisanet)(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv) =
      ServicoPadraoSemTratador;
  int (*TrataSenhaProprietaria)(uint8_t *msg, int32_t tamanho, int32_t capacidade,
                                RegPdv *pdv) = ServicoPadraoSemTratador;
  int (*TrataConsultaConcessionarias)(uint8_t *msg, int32_t tamanho, int32_t capacidade,
                                      RegPdv *pdv) = ServicoPadraoSemTratador;
  int (*TrataGravacaoEstatisticas)(uint8_t *msg, int32_t tamanho, int32_t capacidade,
                                   RegPdv *pdv) = ServicoPadraoSemTratador;
  /* The "TesteTxRx:" answer of the slot's test size. */
  int (*RespondeTesteTxRx)(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv) =
      ServicoPadraoSemTratador;
  /* Visanet establishment request (0xF0, first field 20): 1 converted in place (the request goes
   * on; *tamanho within `capacidade`), 0 refused and answered, -1 no handler (the dispatcher
   * answers MsgSubFuncaoInvalida). */
  int (*ConverteEstabelecimentoVisanet)(uint8_t *msg, int32_t *tamanho, int32_t capacidade,
                                        RegPdv *pdv) = ServicoPadraoConverteEstabelecimentoVisanet;
  /* Hands the administration data of a code-85 request to the mirror log; no answer of its
   * own. Default: nothing. */
  void (*TrataExportacaoAdm)(const uint8_t *msg, int32_t tamanho) =
      ServicoPadraoTrataExportacaoAdm;
  /* The terminal-opening answer (after the broadcast of code 1), built in a block of its own
   * from the request and the merchant's 688-byte configuration image: 1 answered, 0 no
   * handler. */
  int (*RespondeAberturaTerminal)(const uint8_t *msg, int32_t tamanho, RegPdv *pdv,
                                  const uint8_t *conf) = ServicoPadraoRespondeAberturaTerminal;
  /* Copies a request to the PIN-pad monitor: 0 stored, 1 not stored. Default: 1 (no monitor
   * link). */
  int (*GuardaDadosPinPad)(const uint8_t *msg, int32_t tamanho) = ServicoPadraoGuardaDadosPinPad;
  /* Queues the terminal version texts of a request. Default: nothing. */
  void (*RegistraVersaoTerminal)(const uint8_t *msg, int32_t tamanho, RegPdv *pdv) =
      ServicoPadraoRegistraVersaoTerminal;
  /* CtrlPinPad.ini [Geral] HabilitaEnvioDPinMonitPinPad: nonzero copies network-5 transactions
   * to the PIN-pad monitor. Default: 0. */
  int (*LeHabilitaEnvioDPin)(void) = ServicoPadraoLeHabilitaEnvioDPin;

  /* -- entries of the reply delivery and start-up services -- */

  /* Start-up: reads tilbex.ini [RedeSegundaVia] (merchants that get their receipts twice). */
  void (*CarregaRedeSegundaVia)(void) = ServicoPadraoSemArgumentos;
  /* Delivery: for a merchant and network of [RedeSegundaVia], inserts the '/' item and a copy
   * of the first run of 'I' items after that run (`total` the element's bytes, [16-bit word]
   * [message]); returns the block's size (unchanged when nothing was added). */
  size_t (*DuplicaCupom)(uint8_t **buffer, uint32_t *total, int32_t rede, size_t capacidade) =
      ServicoPadraoDuplicaCupom;
  /* Delivery, slot flag 0x01: merchant field to "********" and the 'A' item (45 bytes; the
   * caller guarantees the room). */
  void (*IncluiItemVisanet)(uint8_t *elemento, uint32_t *total) = ServicoPadraoIncluiItemVisanet;
  /* Delivery, by the slot's capability flags: 0x02 EMV tables, 0x04 card-data keys, 0x08 the
   * PIN-pad capture item, 0x80 the recharge networks; then always date and time (Q027),
   * download (Q029), the AGT item and the NFC-e item. The slot is the delivery's copy. */
  TLX_INCLUI_ITEM_FN IncluiItensEmv = ServicoPadraoIncluiItem;
  TLX_INCLUI_ITEM_FN IncluiItensChaveCartao = ServicoPadraoIncluiItem;
  TLX_INCLUI_ITEM_FN IncluiItemCapturaPinPad = ServicoPadraoIncluiItem;
  TLX_INCLUI_ITEM_FN IncluiItemRedesRecarga = ServicoPadraoIncluiItem;
  TLX_INCLUI_ITEM_FN IncluiItemDataHora = ServicoPadraoIncluiItem;
  TLX_INCLUI_ITEM_FN IncluiItemTelecarga = ServicoPadraoIncluiItem;
  TLX_INCLUI_ITEM_FN IncluiItemAgt = ServicoPadraoIncluiItem;
  TLX_INCLUI_ITEM_FN IncluiItemNfce = ServicoPadraoIncluiItem;
  /* Delivery, with ProjetoHabilitado: network names of the reply's items exchanged in place
   * (same lengths). */
  void (*TrocaNomeRede)(uint8_t *elemento, uint32_t total, int32_t rede) =
      ServicoPadraoTrocaNomeRede;
  /* Delivery, unless NaoExportaDadosAdm: the capture record of the reply to the mirror log. */
  void (*GravaEspelhoCapturaResposta)(int32_t rede, const uint8_t *elemento, uint32_t total,
                                      RegPdv *pdv) = ServicoPadraoGravaEspelhoCapturaResposta;
  /* Delivery: counts an approved purchase of the card the slot marked. */
  void (*ContaCompraCartao)(const uint8_t *elemento, uint32_t total, RegPdv *pdv) =
      ServicoPadraoContaCompraCartao;
  /* Link thread of network 243: 1 when the element ([16-bit word][message], `total` bytes) was
   * an AGT poll answer and was taken (it reaches no PDV). */
  int (*TrataRespostaAgt)(const uint8_t *elemento, uint32_t total) =
      ServicoPadraoTrataRespostaAgt;
  /* Start-up: the routing-check and transaction-check plug-ins (loaded once). A routing
   * plug-in that cannot be used leaves external routing off; the transaction check returns
   * nonzero when its configured plug-in cannot be used (the start must not go on without the
   * check), 0 when loaded or none is configured. */
  void (*CarregaDllVerificaRoteamento)(void) = ServicoPadraoSemArgumentos;
  int (*CarregaDllVerificaTransacao)(void) = ServicoPadraoCarregaDll;
  /* The routing plug-in's network for a card (`um` 1, `rede` the current network, 401 none
   * yet, `cartao` the card text, `msg` the request or null, `valor` passed through). Default:
   * no plug-in, the network given. */
  int32_t (*ConsultaRoteamentoPlugin)(int32_t um, int32_t rede, const char *cartao,
                                      const uint8_t *msg, int32_t valor) =
      ServicoPadraoConsultaRoteamentoPlugin;
  /* Start-up: the service threads (card-control expiry, pending request files) and the AGT
   * poller; each starts its own thread and reports its own failure. */
  void (*IniciaLimpaTabelaCartoes)(void) = ServicoPadraoSemArgumentos;
  void (*IniciaTrataPendencias)(void) = ServicoPadraoSemArgumentos;
  void (*IniciaPesquisaAgt)(void) = ServicoPadraoSemArgumentos;
} ServicosTilbexReg;

/* The table; every entry holds a function at all times. The services assign their entries at
 * start-up, before the threads that call them exist; an entry is never set to null. */
extern ServicosTilbexReg ServicosTilbex;

/* Puts every default back (ServicosTilbexReg{}). */
void RestauraServicosTilbex(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_SERVICOS_H */
