/* regioes_mascara: the masking regions of the PDV audit copy, one list per process for the thread
 * that writes PDV messages. */
#ifndef BASICO_REGIOES_MASCARA_H
#define BASICO_REGIOES_MASCARA_H

#include <stdint.h>

#include "regaudit.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BASICO_MAX_REGIOES_MASCARA 16

/* A list of the regions of one message to mask before it reaches the audit. The PDV messages
 * have theirs (the functions without a list argument); the host messages of a driver-linked
 * module keep another, so neither masks the other's messages with its spans. */
typedef struct ListaRegioesMascara {
  RegiaoMascara regioes[BASICO_MAX_REGIOES_MASCARA];
  uint32_t quantidade;
} ListaRegioesMascara;

void LimpaRegioesMascaraLista(ListaRegioesMascara *lista);
/* Appends {field - start, length} while fewer than 16 regions are stored and the field does
 * not lie before the start. */
void AdicionaRegiaoMascaraLista(ListaRegioesMascara *lista, const void *inicioMensagem,
                                const void *campo, uint16_t tamanho);
/* Adds (old start - new start) to every offset when that difference is positive (a header was
 * put in front of the message). */
void DeslocaRegioesMascaraLista(ListaRegioesMascara *lista, const void *inicioAntigo,
                                const void *inicioNovo);

/* The same on the PDV list. */
void LimpaRegioesMascara(void);
void AdicionaRegiaoMascara(const void *inicioMensagem, const void *campo, uint16_t tamanho);
void DeslocaRegioesMascara(const void *inicioAntigo, const void *inicioNovo);
/* The stored regions (for TraceGravaAudit); returns their count. */
uint32_t ObtemRegioesMascara(const RegiaoMascara **regioes);

#ifdef __cplusplus
}
#endif

#endif
