/* capacidades_pdv: what a version-3 PDV says it can take. Keyword fields of its requests
 * ("Emv", "HabDadosCartao", "Monit:", "HashServ:", "PERIFERICO:", "IdTerm:", "ParmsClient:",
 * "TesteTxRx:", ...) set capability flags in the PDV's slot (CAPPDV_* of reg_pdv.h) and fill a
 * few slot fields; the reply path later adds the items the PDV asked for. */
#ifndef TILBEX_CAPACIDADES_PDV_H
#define TILBEX_CAPACIDADES_PDV_H

#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CAPPDV_TESTE_MAXIMO 5120     /* largest test reply ("TesteTxRx:") */
#define CAPPDV_PERIFERICO_LEGADO 5   /* peripheral type forced by TipoPerifericoLegado */
#define CAPPDV_REDE_ID_TERM 125      /* network of a terminal identifier ("IdTerm:") */

/* Scans the request (`tamanho` bytes) into the slot: only for version 0x0300 requests (0x0300
 * to 0x03FF) whose data length equals tamanho - 30; others leave the slot unchanged. Skips the
 * first 8 data bytes (message type 1, transaction code 0) or the first two fields (any other
 * request), clears the slot's peripheral type, then applies to each further field the first
 * keyword row that matches its start (letters in either case):
 *   "Emv", "Emv:1", "EmvServR:1" -> 0x02; "MAID:1" -> 0x20; "CTLS:1" -> 0x100;
 *   "HabDadosCartao" -> 0x04; "Monit:" -> 0x08;
 *   "PERIFERICO:" -> peripheral type = the number after it (5 with TipoPerifericoLegado);
 *   "HashServ:" -> 0x40 and 0x80; a value of exactly 16 characters is kept in the slot
 *       (hash_servico_pdv, else ""), for AplicaHashRecargaPdv;
 *   "IdTerm:" -> with exactly 8 characters after it: terminal id = them, id network 125;
 *   "ParmsClient:" -> "n=value" pairs separated by ';': 1 is IdLoja, 2 IdAutomacao (at most 32
 *       characters each);
 *   "TesteTxRx:" -> 0x1000 and the test reply size = the number after it, 0..5120; ends the
 *       scan.
 * At the end the terminal id is dropped unless the peripheral type is 5; the flags (the slot's
 * own, with the ones set here) are stored in the slot. */
void IdentificaCapacidadesPdv(const uint8_t *msg, int32_t tamanho, RegPdv *pdv);

/* For a slot whose request carried "HashServ:" (0x40), once the merchant's recharge hash has
 * been copied into it (hash_recarga): clears 0x80 when the kept value equals that hash, or when
 * neither the PDV sent a 16-character value nor the merchant has a hash. */
void AplicaHashRecargaPdv(RegPdv *pdv);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CAPACIDADES_PDV_H */
