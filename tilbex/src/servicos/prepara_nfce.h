/* prepara_nfce: the NFC-e data of the route a card query chose, looked up in the products
 * database (nfce.h) and kept as the slot's NFC-e item text for the reply ("Q029" and its
 * fields). */
#ifndef TILBEX_PREPARA_NFCE_H
#define TILBEX_PREPARA_NFCE_H

#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nothing while NFC-e is off, the database is not open, or the slot's route has network 401.
 * Otherwise the route's network becomes `rede`; its product class gives the query kind (0 → 1,
 * 1 → 2, 2 → 6, 4 → 5; any other class stops here); the database is asked for the route's BIN
 * range ("%09u") with that kind and network, and an event record 83 is written with the
 * result, the BINs, the kind, the network and the answers. On success the slot's text becomes
 * "Q029" with "951:%02d;" (brand code, when 0 or more), "950:%s;" (CNPJ, when not empty) and
 * "953:%d;" (acquirer code, when 0 or more), or empty with none of them. */
void PreparaDadosNfce(RegPdv *pdv, int32_t rede);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_PREPARA_NFCE_H */
