/* emv_rede: one network's part of a consolidated variant: its AID records routed by the
 * routing table, its contactless extensions, the CA keys and revocations of the AIDs it keeps,
 * renumbered, written into the variant's ini image with the network's table hash, contactless
 * hash and slot type; or the placeholder records when it brings no AID. */
#ifndef TILBEX_EMV_REDE_H
#define TILBEX_EMV_REDE_H

#include <stdint.h>

#include "emv_rotas.h"
#include "ini_tilbex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EMV_MUDOU_TABELA 0x1
#define EMV_MUDOU_CTLS 0x2

typedef struct ParametrosRedeEmv {
  ImagemIni *imagem;
  int32_t rede;
  int32_t habilita_ctls;
  int32_t rede_ctls_padrao;       /* -1 none */
  const char *diretorio;          /* where the network's file is (ends in '/') */
  RotaAid *rotas;                 /* EMV_MAX_ROTAS entries; grows by the AIDs first seen */
  int32_t *quantidade_rotas;
  const char *hash_atual;         /* the variant file's [Hash] of the network, "" none */
  const char *hash_ctls_atual;    /* its [HashExtCtls], "" none */
  char tipo_slot;
  int32_t variante;               /* 0 or 1 */
  int32_t *ctls_presente;         /* set to 1 when extensions were written */
  int32_t layout_novo;            /* the routing table came from [Aid_Rota] */
  int32_t prioritaria;            /* the network is the merchant's priority network */
} ParametrosRedeEmv;

/* Adds the network's sections to the image: the change bits (EMV_MUDOU_*), 0 also when the
 * network contributes nothing. */
int ProcessaParametrosEmv(const ParametrosRedeEmv *p);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_EMV_REDE_H */
