/* retidos: the frames the driver holds for its host while no connection (or X.25 call) can take
 * them: those a module sends without awaiting an answer (types 1 and 6: confirmations, advices).
 * Each is kept on disk, enciphered, and counts as taken for good (the module gets its receipt)
 * only once file and directory are synced; it leaves the disk only once the host took it. So a
 * frame held outlives the driver: its next start sends it first, in the order held, on the route
 * it came on. Every driver (TCP/IP, both X.25) holds through this unit.
 *
 * Place: "<root>/tmp/linkor_retidos.NNN", NNN the driver's network in 3 digits (a name made of
 * configuration numbers only), mode 0700, owned by the driver's user and never reached through
 * a symbolic link, else refused; the open driver holds a whole-file lock on it (a second driver
 * of the network is refused the place). One file per frame:
 *   "SSSSSSSSSS.RRR.LLL"  S the order held (10 decimal digits), R the IF code of the route the
 *                         frame came on, L the IF code of the link it was read from (the
 *                         key-file number of its content, as the link's file channel uses)
 *   content               the frame as the module sent it (scrambled or not) in the driver
 *                         link's on-disk format (conteudo_canal.h), flagged kept, under key L
 * A file is written whole under ".tmp.SSSSSSSSSS" (created mode 0600, never through a symbolic
 * link), synced and renamed; RetidosSincroniza then syncs the directory. A file leaving the hold
 * is overwritten with zeros and synced before its name is removed. At open, leftover ".tmp."
 * files (a write cut short) are wiped the same way; a file that cannot be read or deciphered is
 * named to the operator and left where it is.
 *
 * Bound: `maximo` frames (the installation's "LimiteRetidas", confcom.h) only names a full hold;
 * it drops nothing and refuses nothing. Past it a frame is held on disk all the same, with its
 * receipt, and goes in its order once a connection is up. The first frame past it names the full
 * hold to the operator (by IF code, type, id and digest, never by its content), once: again only
 * once the hold has emptied, or BM_SAIDA_AVISO_MS after it was last named while the hold is past
 * its bound again (the outbox's rule, bm_saida.h), so a hold that hovers at its bound is one full
 * hold. A hold found past its bound at the open was named by the life that filled it.
 *
 * Only a frame the disk cannot take (the place refused, no key, a write failing: a disk full) is
 * not held: it gets no receipt, so its module keeps it and hands it again after its period, when
 * the disk may take it or a connection be up. Each frame so refused goes to the audit trail; the
 * operator is told under the same rule as the bound (once, again once the hold emptied or some
 * minutes later).
 *
 * A held frame that found no way to the host (AdiaRetidos, or given back with a wait) is not
 * offered again for RETIDOS_ESPERA_S seconds, or until RetomaRetidos (a connection or call came
 * up), so that frames held alone do not keep a driver calling a host that is down without pause.
 *
 * Used from the driver's main thread only. */
#ifndef LINKOR_RETIDOS_H
#define LINKOR_RETIDOS_H

#include <stdint.h>

#include "libcomdrivers.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RETIDOS_MAXIMO 10000u /* frames held before the full hold is named, by default */
#define RETIDOS_ESPERA_S 30   /* a held frame that found no way waits this long */

/* Where a frame given to the hold went. */
#define RETIDO_RECUSADO (-1)  /* not held: the disk could not take it (no receipt) */
#define RETIDO_NENHUM 0       /* (RetidoConhecido) no frame of that digest is held */
#define RETIDO_EM_DISCO 1     /* on disk: taken for good once SincronizaRetidos succeeded */

/* A held frame taken out to go to the host. */
typedef struct RetidoTirado {
  uint64_t ficha; /* its order; names it to RemoveRetido and DevolveRetido */
  int rota;
  int link;
  uint8_t digesto[INTERCOM_TAM_DIGESTO];
} RetidoTirado;

/* Opens the hold of network `rede` (forgetting what the process held before): the frames found
 * on disk, in order; their count, or -1 when the place cannot be used (no frame is then held;
 * told to the operator). `mensagem` receives the operator texts (null: those of
 * the installed ambiente_guarda.h). */
int32_t AbreRetidos(int rede, uint32_t maximo, void (*mensagem)(const char *texto));
/* Forgets the frames held in this process (their files stay): as the driver's end. */
void FechaRetidos(void);

/* Holds a frame read on route `rota` from link `link` (the whole frame as the module sent it,
 * `digesto` its digest), waiting RETIDOS_ESPERA_S when `adia`: RETIDO_EM_DISCO, or
 * RETIDO_RECUSADO when the disk could not take it. */
int GuardaRetido(int rota, int link, const uint8_t *quadro, uint32_t tamanho,
                 const uint8_t digesto[INTERCOM_TAM_DIGESTO], int adia);
/* Syncs the directory after the files written since the last call: 0, or the failure (those
 * frames are then not yet taken for good). */
int32_t SincronizaRetidos(void);

/* The first held frame that may go now (not taken out, not waiting): 1 with its route and link,
 * else 0. */
int ExisteRetido(int *rota, int *link);
/* Takes that frame out into `quadro`: its length, 0 when none may go. A file that cannot be read
 * is named to the operator and set aside, and the next one is taken. */
uint32_t TiraRetido(uint8_t *quadro, uint32_t tamanho, RetidoTirado *tirado);
/* The host took the frame: it leaves the hold (and the disk). */
void RemoveRetido(uint64_t ficha);
/* The frame can never go out (the caller named it to the operator): it leaves the hold (and the
 * disk) all the same. */
void DescartaRetido(uint64_t ficha);
/* The frame did not reach the host: back in its place, waiting RETIDOS_ESPERA_S when `adia`. */
void DevolveRetido(uint64_t ficha, int adia);
/* Every held frame waits RETIDOS_ESPERA_S from now / none waits any more. */
void AdiaRetidos(void);
void RetomaRetidos(void);

/* Frames held (taken out ones included). */
uint32_t QuantidadeRetidos(void);
/* Whether a frame of that digest is held: RETIDO_NENHUM or RETIDO_EM_DISCO. */
int RetidoConhecido(const uint8_t digesto[INTERCOM_TAM_DIGESTO]);
/* The hold's directory ("" when the place is not in use). */
const char *DiretorioRetidos(void);

#ifdef __cplusplus
}
#endif

#endif
