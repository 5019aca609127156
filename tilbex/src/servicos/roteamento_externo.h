/* roteamento_externo: the routing consultation of a request the network selection sent to
 * network 55 or 170 (code 0xF0). A request of the consultation form (at least nine data fields,
 * the third reading 25, the seventh 20, the ninth of exactly 48 characters) has the 14 card
 * characters at positions 32 to 45 of its ninth field asked of the routing plug-in; an answer
 * of 190 (or 55 while network 55 has never been connected) rewrites the request in place for
 * network 190:
 *   code 76; fields 1 and 2 kept; then "", "3", the ninth field, the fields after the ninth
 *   (the first "PERIFERICO:" among them, in any case, gets "XxXxXxXxXx" over its first 10
 *   characters) and a last field "PERIFERICO:01".
 * A request for 170 while network 170 has never been connected goes unchanged to 190.
 *
 * Event record 114 (the network, 4 bytes, and the request as received) and, after a rewrite,
 * event record 82 (190 and the rewritten request) are event records of two fields, each
 * followed by '|'; the request is a masked copy: the card rules of the audit and, in the card
 * characters, everything after the first 6 as '*'. */
#ifndef TILBEX_ROTEAMENTO_EXTERNO_H
#define TILBEX_ROTEAMENTO_EXTERNO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ROTEAMENTO_EXTERNO_REDE 190
#define ROTEAMENTO_EXTERNO_CODIGO 76
#define ROTEAMENTO_EXTERNO_EVENTO_CONSULTA 114
#define ROTEAMENTO_EXTERNO_EVENTO_DESVIO 82

/* The network for the request (`msg`, *tamanho bytes with its 30-byte header, in a buffer of
 * `capacidade` bytes). When the rewrite would not fit `capacidade` the request goes unchanged to
 * the network given, and event record 114 says so a second time. */
int32_t ConsultaRoteamentoExterno(int32_t rede, uint8_t *msg, int32_t *tamanho,
                                  int32_t capacidade);

/* Puts ConsultaRoteamentoExterno into ServicosTilbex. */
void InstalaRoteamentoExterno(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ROTEAMENTO_EXTERNO_H */
