/* campospdv: the module's toolbox for PDV requests and replies (pdv_layout.h gives the layout).
 *
 * Requests: a HeaderPdv, then NUL-terminated text fields, most of them "TAG:value". The readers
 * walk the fields from byte 30 to byte 30 + the header's data length and never past it, so a
 * header that claims more data than arrived cannot lead them out of the message (the PDV link
 * lowers the data length to what was read). Values are handed back as pointers into the
 * message; the caller's buffer holds a NUL after the last field (the link zero-fills it).
 *
 * Replies: items [n][type][data] or the long form [1]['X'][16-bit n][type][data].
 *
 * The readers and writers work on the caller's buffers and may run on any thread; the debug
 * switch, the slow-processing alert flag and the masked card buffer are process-wide words. */
#ifndef BASICO_CAMPOSPDV_H
#define BASICO_CAMPOSPDV_H

#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records filled from composite fields ------------------------------------------------- */

/* One "PERG:" group: code,text,value; (53 bytes). */
typedef struct EntradaPerg {
  char codigo[5]; /* 1 to 4 characters */
  char texto[41]; /* 1 to 40 characters */
  char valor[7];  /* 1 to 5 characters */
} EntradaPerg;

/* One "PRODC:" group: code,name,value1,value2; (54 bytes). */
typedef struct EntradaProdc {
  char codigo[7];  /* the code's number rewritten "%d" */
  char nome[21];   /* at most 20 characters */
  char valor1[13]; /* at most 12 characters */
  char valor2[13];
} EntradaProdc;

#ifdef __cplusplus
static_assert(sizeof(EntradaPerg) == 53, "question entry is 53 bytes");
static_assert(sizeof(EntradaProdc) == 54, "product entry is 54 bytes");
#endif

/* A host message field table entry checked by VerificaCamposMensagem (the module owns the
 * array). */
#define CAMPOS_TABELA_MAX 32
typedef void (*TRATADOR_CAMPO_FN)(void);
typedef struct CampoTabelaMensagem {
  char tipo[5];       /* message type, 4 characters and NUL */
  int8_t quantidade;  /* fields listed (0 to 32) */
  struct {
    uint8_t campo;             /* field number, 1-based */
    TRATADOR_CAMPO_FN tratador; /* null or not: only tells "Alerta" from "ALERTA" */
  } campos[CAMPOS_TABELA_MAX];
} CampoTabelaMensagem;

/* ---- Field search --------------------------------------------------------------------------
 * `inicio` is a position inside the message's data area where the walk starts (as if a field
 * began there); null starts at the first field. A position outside the data area finds
 * nothing. */

/* The value of the first field at or after `inicio` whose first characters equal the tag,
 * ignoring ASCII case; null when none. */
const char *BuscaParametroPdv(const char *tag, const char *inicio, const void *mensagem);
/* BuscaParametroPdv from the first field. */
const char *BuscaCampoPdv(const char *tag, const void *mensagem);
/* 1 when the tagged field's value, split at any of the separator characters into tokens of at
 * most 10 characters, holds a token that begins with the item; else 0. */
int CampoPdvContemItem(const char *tag, const char *item, const void *mensagem,
                       const char *separador);
int CampoPdvContemItemPosicao(const char *tag, const char *item, const char *inicio,
                              const void *mensagem, const char *separador);
/* 1 when "TRAT:" lists the item among its ';' tokens or a field begins "TRAT:<item>". */
int VerificaTrat(const void *mensagem, const char *item);

/* ---- Composite fields ------------------------------------------------------------------- */

/* Question entries from the "PERG:" fields; the number filled (at most `maximo`). */
int LeCamposPerg(const void *mensagem, EntradaPerg *entradas, int maximo);
/* Product entries from the first "PRODC:" field; the number filled. */
int LeCamposProdc(const void *mensagem, EntradaProdc *entradas, int maximo);
/* Splits an "Adm:" field of `tamanho` characters into date (8), time (6), third part (0-20),
 * fifth part (0-20) and sixth part (1-20); copies are not terminated and each output may be
 * null. 1 when at least one part was copied, else 0. */
int SeparaCampoAdm(const char *texto, uint32_t tamanho, char *data, char *hora, char *terceira,
                   char *quinta, char *sexta);
/* The value of `chave` in group `grupo` (1-based) of the "PRODX:" list of the text, into the
 * output (which first receives the default). 1 when found and it fitted; 0 otherwise (a value
 * that did not fit is there, cut). */
int BuscaParametroProdx(const char *texto, int grupo, const char *chave, const char *padrao,
                        char *saida, uint32_t tamSaida);
/* *resultado = 1 when the "VRSCLI:" field (searched from `inicio`) names a client version
 * recent enough, else 0. */
void VerificaVersaoCliente(const char *inicio, uint8_t *resultado, const void *mensagem);
/* The account number of a track-2 text (one leading ';' skipped, at most 19 characters up to
 * '=', NUL or 0x04) into at least 20 bytes; 1 when it stopped at '='. */
int ExtraiPanTrilha2(const char *trilha, char *saida);
/* One entry of a "DPCHIP:" value: a 2-character tag, a 3-digit length and that many characters
 * of data, optionally followed by ';'. Reads the entry at *cursor, never past `fim`: 1 with the
 * tag (2 characters, not terminated), the data and its length, *cursor moved past the entry; 0
 * when the length is not 3 digits or fewer characters remain than the entry needs, which ends
 * the walk. */
int LeEntradaDpchip(const char **cursor, const char *fim, const char **tag, const char **dados,
                    uint32_t *tamanho);
/* Bytes copied (at most `maximo`) of the first "DPCHIP:" entry whose 2-character tag matches;
 * 0 when none. */
uint32_t BuscaDadoDpchip(const char *texto, const char *tag, void *saida, uint32_t maximo);

/* ---- Time check --------------------------------------------------------------------------- */

/* With `habilita` set: arms the slow-processing alert and answers 1. Otherwise 0 (and the
 * alert, once) when the request's "TimeStamp:" is 10 seconds old or more while the alert is
 * armed; else 1. */
int VerificaTempoMsg(int habilita, const void *mensagem);

/* ---- Reply items -------------------------------------------------------------------------- */

/* Appends one item; returns the bytes written (0, nothing written, when the data cannot be
 * described by a 16-bit length). */
uint32_t AdicionaCampoPdv(uint8_t *saida, uint8_t tipo, const void *dados, uint32_t tamanho);
/* The terminal-opening item 'C' (83 bytes) from the company record (at least 519 bytes; its
 * expiry date at 48 is rewritten). */
void MontaCampoAberturaTerminal(uint8_t *registro, uint8_t *saida, uint32_t *tamanho);
#define TAM_CAMPO_ABERTURA_TERMINAL 83u
/* Items 'I' for the '@'-separated lines of text1, then [1]['/'] and the lines of text2 when
 * both are given; returns the bytes added at saida + posicao. */
uint32_t MontaCamposLinhas(uint8_t *saida, uint32_t posicao, const char *texto1, uint32_t tam1,
                           const char *texto2, uint32_t tam2);
/* The receipt item ('X', "Q018" and its sub-items) at buffer + posicao; returns its size. */
uint32_t MontaCampoCupom(uint8_t *buffer, uint32_t posicao, int nc, const char *cc, uint32_t tamCc,
                         const char *rc, uint32_t tamRc, int nl, const char *ll, uint32_t tamLl,
                         const char *rl, uint32_t tamRl, int nu, const char *uu, uint32_t tamUu,
                         const char *ru, uint32_t tamRu);
/* One receipt sub-item [16-bit length = value + 2][2-character name][value] at saida, with
 * `livre` bytes of room; the bytes written, 0 when it does not fit. */
uint32_t EscreveSubCampoCupom(uint8_t *saida, size_t livre, const char *nome, const void *valor,
                              uint32_t tamanho);
/* Receipt columns of a terminal from its parameter word (8 hexadecimal characters, most
 * significant first): bits 9 to 16 of the number; 0 when the word is not hexadecimal. */
uint32_t ObtemColunasCupom(const char *palavraParametros);
uint32_t MontaCampoCupomBasico(uint8_t *buffer, uint32_t posicao, int nc, const char *cc,
                               uint32_t tamCc, int nl, const char *ll, uint32_t tamLl);

/* ---- Checks and debug output ------------------------------------------------------------- */

/* 1 when the host message's type is in the table (missing fields are reported by
 * ImprimeDebug); 0 when it is not, or when a NUL or a non-hex character comes before the type
 * and bitmap are complete. */
int VerificaCamposMensagem(const char *mensagem, const CampoTabelaMensagem *tabela,
                           int quantidade);
void HabilitaDebug(int ligado);
void ImprimeDebug(const char *formato, ...) __attribute__((format(printf, 1, 2)));
void ImprimeHexDebug(const void *dados, uint32_t tamanho, const char *titulo);
/* The number itself when it has at most 9 characters; else its first 6, nine '*' and its last
 * 4 in a process-wide buffer overwritten by every call. */
const char *MascaraCartao(const char *cartao);
/* MascaraCartao of the three-argument form into a 20-byte process-wide buffer (empty for an
 * empty number): for single-threaded use only. */
const char *MascaraCartaoEstatico(const char *cartao);

#ifdef __cplusplus
}

/* The masking of the framework revision: 16 characters or more keep the first 6 and the last 4,
 * 10 to 15 only the last 4, fewer none; '*' elsewhere. The result is cut to tamanho - 1
 * characters. 0; 22 for an empty or null number or no buffer; 12 without memory. */
int MascaraCartao(char *saida, size_t tamanho, const char *cartao);
#endif

#endif
