/* quadro_servicos: the small field routines the manager's own services share: numeric request
 * fields read and written in fixed widths, printable copies of outside bytes (imprimivel.h) and
 * the time elapsed since a stamp of the process clock.
 *
 * The rest of the services' frame lives with the core and is used as it is: heap blocks
 * (memoria.h), event records (GravaAuditCampos, audit_campos.h), reply items (IncluiItemPdv and
 * IncluiItemPdvPartes, mensagem_pdv.h), the answer senders (resposta_pdv.h), the disabled items
 * and the network flags (servicos_rede.h). */
#ifndef TILBEX_QUADRO_SERVICOS_H
#define TILBEX_QUADRO_SERVICOS_H

#include <stddef.h>
#include <stdint.h>

#include "imprimivel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Widest numeric field the two routines below handle. */
#define CAMPO_NUMERICO_MAX 5

/* The decimal value of a field of `tamanho` characters (not NUL-terminated): -1 when the length
 * is 0 or more than 5, or when a character is not a digit. */
int32_t ConverteCampoNumerico(const char *texto, int32_t tamanho);

/* Writes `valor` with leading zeros in exactly `largura` characters (no terminator) when
 * `largura` is 1 to 5, or the single character '*' when it is 6 or more. A value that is
 * negative or has more digits than the width gives `largura` characters '*' (a number cut to
 * the width would read as another number). Nothing for a width below 1. Returns the characters
 * written. */
int FormataCampoNumerico(char *saida, int32_t valor, int32_t largura);

/* Milliseconds elapsed since `marca`, a reading of the process clock (QD_RelogioMilissegundos):
 * 0 when the stamp is 0 (never set) or the clock is not past it. */
uint64_t SegundosDecorridos(uint64_t marca);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_QUADRO_SERVICOS_H */
