/* pdv_layout: the byte layout of the PDV message, the one record that travels between the PDVs,
 * the PDV interface manager and the authorizer modules (on the PDV's connection, in request and
 * answer files, inside the module queues). Used as it stands by the module side of the PDV link
 * and by the PDV interface manager; header-only, usable from C and C++.
 *
 * Message: a 30-byte header HeaderPdv, then the data area. Every multi-byte number is
 * little-endian whatever the host's order, so the numbers are kept as byte pairs and read and
 * written through the accessors below.
 *
 *   0-1   versao        16-bit message version (0x0300 = version 3; 0x0400 and up refused)
 *   2     tipo_msg      request: message type; reply: the result value
 *   3     Codigo_trn    transaction code; its high nibble is the class
 *   4-11  terminal      8 characters
 *   12-14 num_pdv       PDV number, 3 decimal characters
 *   15    reservado     0 in the requests the manager builds
 *   16-17 campo16       0 in the requests the manager builds
 *   18-19 offset_cartao signed offset of the card field inside the data area, 0 when none
 *   20-27 empresa       merchant code, 8 characters
 *   28-29 tam_dados     bytes of data after the header (unsigned)
 *
 * Old header: the same first 20 bytes, then the data length at 20-21 and the data from byte 22
 * (no merchant field).
 *
 * Request data: NUL-terminated text fields. Reply data: items ItemPdv,
 *   short form  [n][type][n - 1 data bytes]            n = 1 + data length, data of at most 254
 *   long form   [1]['X'][16-bit n][type][n - 1 data]   for more data, n counts type and data
 *   type 'X'    [1]['X'][16-bit n][n data bytes]       an item of type 'X' has no type byte
 * A reader cannot tell an 'X' item from the long form of another type; both are walked the same
 * way (the next item starts n + 4 bytes on) and are reported here as type 'X'.
 *
 * Module reply element ElementoFilaTilbex: a 16-bit number (the PDV number on the module's side,
 * the message length on the PDV's connection), then the message. */
#ifndef BASICO_PDV_LAYOUT_H
#define BASICO_PDV_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include "qd_byteorder.h"

#ifdef __cplusplus
#define PDV_LAYOUT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define PDV_LAYOUT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Sizes and fixed values ----------------------------------------------------------------- */

#define PDV_TAM_HEADER 30u        /* HeaderPdv */
#define PDV_TAM_HEADER_ANTIGO 22u /* the old header without merchant */
#define PDV_TAM_TERMINAL 8u
#define PDV_TAM_EMPRESA 8u
#define PDV_TAM_NUM_PDV 3u

#define PDV_VERSAO_3 0x0300u       /* version 3: positional leading data fields */
#define PDV_VERSAO_TILBEX 0x0205u  /* the manager's own requests */
#define PDV_VERSAO_LIMITE 0x0400   /* first version word refused (signed comparison) */

/* Header byte offsets. */
#define PDV_POS_VERSAO 0u
#define PDV_POS_TIPO_MSG 2u
#define PDV_POS_CODIGO_TRN 3u
#define PDV_POS_TERMINAL 4u
#define PDV_POS_NUM_PDV 12u
#define PDV_POS_OFFSET_CARTAO 18u
#define PDV_POS_EMPRESA 20u
#define PDV_POS_TAM_DADOS 28u
#define PDV_POS_TAM_DADOS_ANTIGO 20u

/* Items. */
#define ITEMPDV_MAX_DADOS_CURTO 254u /* most data a short item holds */
#define ITEMPDV_TIPO_LONGO 'X'       /* second byte of every long item; also a type of its own */
#define ITEMPDV_TAM_CURTO 2u         /* length and type bytes */
#define ITEMPDV_TAM_LONGO 4u         /* 1, 'X', 16-bit length */
#define ITEMPDV_MAX_LONGO 0xFFFFu    /* largest 16-bit length of a long item */

/* Reply element and reply buffer. */
#define PDV_TAM_PREFIXO_ELEMENTO 2u /* the 16-bit word in front of the message */

/* ---- Records ------------------------------------------------------------------------------ */

#pragma pack(push, 1)

typedef struct HeaderPdv {
  uint8_t versao[2];        /* little-endian */
  uint8_t tipo_msg;
  uint8_t Codigo_trn;
  char terminal[PDV_TAM_TERMINAL];
  char num_pdv[PDV_TAM_NUM_PDV];
  uint8_t reservado;
  uint8_t campo16[2];       /* little-endian */
  uint8_t offset_cartao[2]; /* little-endian, signed */
  char empresa[PDV_TAM_EMPRESA];
  uint8_t tam_dados[2];     /* little-endian */
} HeaderPdv;

typedef struct HeaderPdvAntigo {
  uint8_t versao[2];
  uint8_t tipo_msg;
  uint8_t Codigo_trn;
  char terminal[PDV_TAM_TERMINAL];
  char num_pdv[PDV_TAM_NUM_PDV];
  uint8_t reservado;
  uint8_t campo16[2];
  uint8_t offset_cartao[2];
  uint8_t tam_dados[2];
} HeaderPdvAntigo;

/* The fixed part of a short item; n - 1 data bytes follow. */
typedef struct ItemPdvCurto {
  uint8_t tamanho; /* n = 1 + data length */
  uint8_t tipo;
} ItemPdvCurto;

/* The fixed part of a long item; n bytes follow (the type byte and the data, or only the data
 * for an item of type 'X'). */
typedef struct ItemPdvLongo {
  uint8_t um;         /* always 1 */
  uint8_t marca;      /* always 'X' */
  uint8_t tamanho[2]; /* n, little-endian */
} ItemPdvLongo;

/* A module's reply as it travels in the reply queue; the message's data follows. */
typedef struct ElementoFilaTilbex {
  uint8_t numero[2]; /* little-endian */
  HeaderPdv header;
} ElementoFilaTilbex;

#pragma pack(pop)

PDV_LAYOUT_STATIC_ASSERT(sizeof(HeaderPdv) == PDV_TAM_HEADER, "HeaderPdv is 30 bytes");
PDV_LAYOUT_STATIC_ASSERT(offsetof(HeaderPdv, tipo_msg) == PDV_POS_TIPO_MSG, "tipo_msg at 2");
PDV_LAYOUT_STATIC_ASSERT(offsetof(HeaderPdv, Codigo_trn) == PDV_POS_CODIGO_TRN, "Codigo_trn at 3");
PDV_LAYOUT_STATIC_ASSERT(offsetof(HeaderPdv, terminal) == PDV_POS_TERMINAL, "terminal at 4");
PDV_LAYOUT_STATIC_ASSERT(offsetof(HeaderPdv, num_pdv) == PDV_POS_NUM_PDV, "PDV number at 12");
PDV_LAYOUT_STATIC_ASSERT(offsetof(HeaderPdv, offset_cartao) == PDV_POS_OFFSET_CARTAO,
                         "card-field offset at 18");
PDV_LAYOUT_STATIC_ASSERT(offsetof(HeaderPdv, empresa) == PDV_POS_EMPRESA, "merchant at 20");
PDV_LAYOUT_STATIC_ASSERT(offsetof(HeaderPdv, tam_dados) == PDV_POS_TAM_DADOS, "data length at 28");
PDV_LAYOUT_STATIC_ASSERT(sizeof(HeaderPdvAntigo) == PDV_TAM_HEADER_ANTIGO, "old header is 22 bytes");
PDV_LAYOUT_STATIC_ASSERT(offsetof(HeaderPdvAntigo, tam_dados) == PDV_POS_TAM_DADOS_ANTIGO,
                         "old data length at 20");
PDV_LAYOUT_STATIC_ASSERT(sizeof(ItemPdvCurto) == ITEMPDV_TAM_CURTO, "short item head is 2 bytes");
PDV_LAYOUT_STATIC_ASSERT(sizeof(ItemPdvLongo) == ITEMPDV_TAM_LONGO, "long item head is 4 bytes");
PDV_LAYOUT_STATIC_ASSERT(sizeof(ElementoFilaTilbex) == PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER,
                         "reply element head is 32 bytes");

/* ---- Header fields ------------------------------------------------------------------------ */

static inline uint16_t PdvVersao(const HeaderPdv *h) { return QD_LoadUInt16Le(h->versao); }
/* The version word read as a signed number, as the refusal test reads it. */
static inline int16_t PdvVersaoComSinal(const HeaderPdv *h) {
  return (int16_t)QD_LoadUInt16Le(h->versao);
}
static inline void PdvDefineVersao(HeaderPdv *h, uint16_t v) { QD_PutUInt16Le(h->versao, v); }

static inline uint16_t PdvTamDados(const HeaderPdv *h) { return QD_LoadUInt16Le(h->tam_dados); }
static inline void PdvDefineTamDados(HeaderPdv *h, uint16_t v) {
  QD_PutUInt16Le(h->tam_dados, v);
}

static inline int16_t PdvOffsetCartao(const HeaderPdv *h) {
  return (int16_t)QD_LoadUInt16Le(h->offset_cartao);
}
static inline void PdvDefineOffsetCartao(HeaderPdv *h, int16_t v) {
  QD_PutUInt16Le(h->offset_cartao, (uint16_t)v);
}

/* ---- Items -------------------------------------------------------------------------------- */

/* Bytes an item of `tipo` with `tam_dados` data bytes occupies: short form for at most 254 data
 * bytes of a type other than 'X', else long form (0 when the 16-bit length cannot hold it). */
static inline size_t ItemPdvTamanho(uint8_t tipo, size_t tam_dados) {
  if (tipo != ITEMPDV_TIPO_LONGO && tam_dados <= ITEMPDV_MAX_DADOS_CURTO)
    return ITEMPDV_TAM_CURTO + tam_dados;
  size_t n = tam_dados + (tipo == ITEMPDV_TIPO_LONGO ? 0u : 1u);
  if (n > ITEMPDV_MAX_LONGO) return 0;
  return ITEMPDV_TAM_LONGO + n;
}

/* One item as read from a reply's data area. */
typedef struct ItemPdvInfo {
  size_t posicao;   /* where the item starts */
  size_t tamanho;   /* bytes the item occupies */
  uint8_t tipo;     /* the type byte of a short item; 'X' for every long item */
  size_t conteudo;  /* where the item's content starts: the data of a short item; for a long
                       item the n bytes after the length (type byte and data, or only data) */
  size_t tam_conteudo;
} ItemPdvInfo;

/* Reads the item at `pos` of a data area of `tam` bytes. 1 with *info filled; 0 at the end of
 * the area or when the item would run past it (a length byte of 0 also ends the walk). */
static inline int ItemPdvLe(const uint8_t *dados, size_t tam, size_t pos, ItemPdvInfo *info) {
  if (dados == NULL || info == NULL || pos >= tam) return 0;
  if (tam - pos >= 2 && dados[pos + 1] == ITEMPDV_TIPO_LONGO) {
    if (tam - pos < ITEMPDV_TAM_LONGO) return 0;
    size_t n = QD_LoadUInt16Le(dados + pos + 2);
    if (n > tam - pos - ITEMPDV_TAM_LONGO) return 0;
    info->posicao = pos;
    info->tamanho = ITEMPDV_TAM_LONGO + n;
    info->tipo = ITEMPDV_TIPO_LONGO;
    info->conteudo = pos + ITEMPDV_TAM_LONGO;
    info->tam_conteudo = n;
    return 1;
  }
  size_t n = dados[pos];
  if (n == 0 || n > tam - pos - 1) return 0;
  info->posicao = pos;
  info->tamanho = 1 + n;
  info->tipo = dados[pos + 1];
  info->conteudo = pos + ITEMPDV_TAM_CURTO;
  info->tam_conteudo = n - 1;
  return 1;
}

#ifdef __cplusplus
}
#endif

#endif /* BASICO_PDV_LAYOUT_H */
