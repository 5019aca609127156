/* reg_pdv: the PDV slot record, the state of one PDV (merchant + terminal) from its request to
 * the reply. The slot table itself belongs to the PDV link; the dispatcher, the network
 * selection, the BIN lookups, the reply path and the services write into the record.
 *
 * The record never leaves the process (the PDV number, its index, is what travels), so its
 * layout is the compiler's. Texts are NUL-terminated and one byte longer than their content. */
#ifndef TILBEX_REG_PDV_H
#define TILBEX_REG_PDV_H

#include <stddef.h>
#include <stdint.h>

#include "pdv_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define REGPDV_TAM_CODIGO 8          /* merchant and terminal codes */
#define REGPDV_TAM_ID 32             /* IdLoja, IdAutomacao */
#define REGPDV_TAM_OPERADOR 19       /* operator text of "OPR:" */
#define REGPDV_TAM_AREA_H 18         /* kept from the last 'H' item for old-layout PDVs */
#define REGPDV_TAM_CARTAO 20         /* card of the purchase-count check */
#define REGPDV_TAM_HASH_RECARGA 16   /* recharge-table hash copied from the merchant */
#define REGPDV_TAM_TEXTO_NFCE 512    /* NFC-e item text ("Q029" and its fields) */
#define REGPDV_TAM_HEADER_NAC 5      /* header bytes kept from the last NAC message */

/* Capability flags (`capacidades`). */
#define CAPPDV_VISANET 0x0001u        /* a Visanet establishment code was converted */
#define CAPPDV_EMV 0x0002u            /* EMV tables wanted */
#define CAPPDV_CHAVE_CARTAO 0x0004u   /* card-data keys wanted */
#define CAPPDV_PINPAD 0x0008u         /* PIN-pad capture item wanted */
#define CAPPDV_MAID 0x0020u
#define CAPPDV_HASH_SERV 0x0040u      /* the PDV sent "HashServ:" */
#define CAPPDV_REDES_RECARGA 0x0080u  /* recharge-network item wanted */
#define CAPPDV_CTLS 0x0100u           /* contactless */
#define CAPPDV_PERIFERICO 0x0200u
#define CAPPDV_ID_TERM 0x0400u
#define CAPPDV_PARMS_CLIENT 0x0800u
#define CAPPDV_TESTE_TXRX 0x1000u

/* Where the slot's request came from (`origem`), and so the way its reply goes out
 * (saida_pdv.h). */
#define ORIGEM_PDV_NENHUMA 0     /* not filled from a request: its replies are refused */
#define ORIGEM_PDV_TCP 1         /* a TCP connection */
#define ORIGEM_PDV_ARQUIVO 2     /* a request file */
#define ORIGEM_PDV_REENTRADA 3   /* a module's re-entry queue */

/* Port types of the connection (port state). */
#define PORTA_PDV_PLANA 0
#define PORTA_PDV_NAC 1
#define PORTA_PDV_MEGANAC 2

/* The NFC-e routing record: the product class and network of the last route, the card's
 * 9-digit BIN and the range that held it. */
typedef struct RotaNfceReg {
  int32_t classe;
  int32_t rede;          /* 401 at first */
  uint32_t bin;
  uint32_t faixa_inicial;
  uint32_t faixa_final;
} RotaNfceReg;

/* Administrative data of the request ("Adm:" parts). Empty when data, B and D are all empty. */
typedef struct DadosAdmPdv {
  char data[8 + 1];
  char hora[6 + 1];
  char id_a[20 + 1];
  char id_b[20 + 1];
  char id_c[20 + 1];
  char id_d[40 + 1];
} DadosAdmPdv;

typedef struct RegPdv {
  int32_t num_pdv;                                   /* the slot's index */
  char empresa[REGPDV_TAM_CODIGO + 1];               /* key: merchant code */
  char terminal[REGPDV_TAM_CODIGO + 1];              /* key: terminal code */
  int32_t socket;                                    /* >0 connected, -1 detached, 0 none */
  int32_t origem;                                    /* ORIGEM_PDV_* */
  int32_t formato_antigo;                            /* old-layout mark */
  uint16_t versao_recebida;                          /* its companion: the received version */
  uint8_t resultado_antigo_4[4];                     /* kept from the last reply for */
  uint8_t resultado_antigo_6[6];                     /*   old-layout confirmations */
  uint8_t resultado_antigo_2[2];
  uint8_t area_h[REGPDV_TAM_AREA_H];                 /* from the last 'H' item (old layout) */
  uint32_t capacidades;                              /* CAPPDV_* */
  uint32_t flags_protecao;                           /* from DecodificaMsgPdv; reply uses them */
  int32_t nao_protege;                               /* nonzero: the reply goes unprotected */
  int32_t diretorio_primario;
  int32_t multi_bandeira;                            /* copied from the merchant's entry */
  int32_t dupla_moeda;                               /* copied: the merchant has a partner */
  int32_t rede_id_term;                              /* network of the terminal sub-entry */
  char id_term[REGPDV_TAM_CODIGO + 1];               /* "IdTerm:" of the request */
  char id_term_copia[REGPDV_TAM_CODIGO + 1];         /* terminal key when independent, else "" */
  uint32_t ip;                                       /* peer IPv4, network byte order */
  DadosAdmPdv adm;                                   /* "Adm:" */
  char operador[REGPDV_TAM_OPERADOR + 1];            /* "OPR:" */
  int32_t tipo_periferico;                           /* "PERIFERICO:" */
  int16_t rede_reentrada;                            /* >0: came through a re-entry queue */
  uint16_t sequencia_conexao;
  int32_t tipo_porta;                                /* PORTA_PDV_* */
  uint8_t header_nac[REGPDV_TAM_HEADER_NAC];
  char hash_recarga[REGPDV_TAM_HASH_RECARGA + 1];    /* merchant's recharge hash (16 bytes) */
  char hash_servico_pdv[REGPDV_TAM_HASH_RECARGA + 1];/* "HashServ:" value when 16 characters */
  int32_t marca_compras;                             /* purchase-count mark */
  char cartao_compras[REGPDV_TAM_CARTAO];            /* card of that check (not terminated) */
  int32_t MotivoRoteamento;                          /* reason of the last network choice */
  char IdLoja[REGPDV_TAM_ID + 1];
  char IdAutomacao[REGPDV_TAM_ID + 1];
  RotaNfceReg RotaNfce;
  char texto_nfce[REGPDV_TAM_TEXTO_NFCE];            /* NFC-e item text */
  int32_t tamanho_teste;                             /* "TesteTxRx:" reply size, 0..5120 */
  int32_t rede_em_curso;                             /* network owing the request's answer, 0 */
  uint8_t header_em_curso[PDV_TAM_HEADER];           /* that request's header, for a refusal */
} RegPdv;

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_REG_PDV_H */
