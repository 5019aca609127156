/* CallbacksConexao: the switches and ways out that the driver hands to a host connection, and
 * the start that every host connection shares: its GWP handle, then its copy of this record.
 * The framing hooks get only the handle; they find the record right behind it. */
#ifndef CALLBACKS_CONEXAO_H
#define CALLBACKS_CONEXAO_H

#include <stdint.h>

#include "gwp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CALLBACKS_CONEXAO_TAG 0xAFFE12u

struct ConexaoHost;

typedef void (*CallbackTextoConexao)(const char *texto);
/* port, address text, status text, 0 for success or the failure's code */
typedef void (*CallbackStatusConexao)(int32_t porta, const char *endereco, const char *status,
                                      int32_t codigo);
typedef void (*CallbackControleConexao)(struct ConexaoHost *conexao, const GWP_Buffer *msg);

typedef struct CallbacksConexao {
  uint32_t tag;              /* CALLBACKS_CONEXAO_TAG */
  int32_t envelope;          /* wrap sent and unwrap received messages in "[CripQd-1.00]" */
  int32_t incluiCabecalho;   /* the length in the header counts the header too */
  int32_t largura;           /* digits (header type 2) or bytes (type 3) of the length */
  int32_t limiteEnvio;       /* most bytes handed to one socket send; 0 = no limit */
  int32_t keepAlive;
  int32_t valorDriver;       /* kept for the driver's own use */
  uint8_t reservaDriver[4];
  CallbackTextoConexao mensagemOperador;
  CallbackTextoConexao trace;
  CallbackStatusConexao statusConexao;
  CallbackTextoConexao auditoria;
  CallbackControleConexao mensagemControle;
} CallbacksConexao;

/* The first members of every host connection, in this order. */
typedef struct InicioConexaoHost {
  GWP_Handle gwp;
  CallbacksConexao callbacks;
} InicioConexaoHost;

/* The callbacks record of the connection whose handle this is. */
static inline CallbacksConexao *CallbacksDaConexao(GWP_Handle *h) {
  return &((InicioConexaoHost *)h)->callbacks;
}

#ifdef __cplusplus
}
#endif

#endif
