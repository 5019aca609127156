/* guardados_canal: the frames a module's driver link keeps until the driver's receipt names them
 * (quadro_intercom.h), on the outbox (bm_saida.h): in the order written, each the frame exactly
 * as the writer wrote it (scrambled or not), named by its DigestoQuadro.
 *
 * The outbox's rules hold (a repeat kept once and answered by one receipt, a message due again a
 * period after it was last handed, past the bound every frame kept all the same and the full box
 * said once until it emptied or some minutes passed). The link adds its own:
 * - bound and period are settings of the installation (LeConfigGuardadosCanal);
 * - a frame is kept just before its write (the receipt may come before the write returns) and
 *   let go when the write failed: the writer still holds it and tries again;
 * - the frames kept go again from reenvio_canal.h: all of them, in order, after the driver's
 *   end; one due by its period only to the live driver;
 * - the full keep is named to the operator by the link, once (the outbox says when).
 *
 * A lock of its own: the writer keeps and writes again, while the receive side's reader and
 * file poller take the receipts. A keep that could not be made (no memory) keeps nothing. */
#ifndef BASICO_GUARDADOS_CANAL_H
#define BASICO_GUARDADOS_CANAL_H

#include <stdint.h>

#include <mutex>
#include <vector>

#include "bm_saida.h"
#include "quadro_intercom.h"

#define GUARDADOS_CANAL_ARQUIVO "/morvo/./config/morvocfg.ini"
#define GUARDADOS_CANAL_SECAO "CanalDriver"
#define GUARDADOS_CANAL_LIMITE 1000u          /* "LimiteGuardados" by default */
#define GUARDADOS_CANAL_SEGUNDOS_REENVIO 30u  /* "SegundosReenvioGuardados" by default */

struct GuardadosCanal {
  GuardadosCanal() = default;
  GuardadosCanal(const GuardadosCanal &) = delete;
  GuardadosCanal &operator=(const GuardadosCanal &) = delete;
  ~GuardadosCanal() { BM_SaidaDestroi(&saida); }  // what it still holds is wiped

  std::mutex trava;
  BM_Saida *saida = nullptr;
  uint32_t limite = 0;
};

/* The installation's bound and period ("LimiteGuardados", "SegundosReenvioGuardados" of
 * GUARDADOS_CANAL_SECAO in GUARDADOS_CANAL_ARQUIVO); a value below 1 takes the default. */
void LeConfigGuardadosCanal(uint32_t *limite, uint32_t *segundosReenvio);
/* Makes the keep whose bound is `limite` frames, each due again `segundosReenvio` after it was
 * written: 0, or QD_ENOMEM (nothing is kept then). */
int32_t IniciaGuardadosCanal(GuardadosCanal *g, uint32_t limite, uint32_t segundosReenvio);

/* Keeps a copy of the frame about to be written: one of BM_SAIDA_*, its number (from 1, growing)
 * in *numero when kept, else 0. */
int GuardaQuadroCanal(GuardadosCanal *g, const void *frame, uint32_t tamanho, uint64_t *numero);
/* Lets go of the frame kept as `numero` (its write failed). */
void EsqueceGuardadoCanal(GuardadosCanal *g, uint64_t numero);
/* A receipt of `n` digests (one after another): the frames they name leave the keep. How many
 * left. */
uint32_t RecibosGuardadosCanal(GuardadosCanal *g, const uint8_t *digestos, uint32_t n);

/* The first kept frame numbered from `desde` up to `ate`: its bytes at the start of `bytes`
 * (grown to fit, never shrunk), its length and number; false when there is none. */
bool ProximoGuardadoCanal(GuardadosCanal *g, uint64_t desde, uint64_t ate,
                          std::vector<uint8_t> *bytes, uint32_t *tamanho, uint64_t *numero);
/* The first kept frame whose period since it was last written has passed, copied as
 * ProximoGuardadoCanal copies: it counts as written now. False when none is due. */
bool VencidoGuardadoCanal(GuardadosCanal *g, std::vector<uint8_t> *bytes, uint32_t *tamanho,
                          uint64_t *numero);
/* The frame kept as `numero` was written again now / could not be written: due at once. */
void EntregueGuardadoCanal(GuardadosCanal *g, uint64_t numero);
void VenceGuardadoCanal(GuardadosCanal *g, uint64_t numero);
/* Milliseconds until a kept frame falls due: 0 one is due, -1 none will be. */
int64_t ProximoVencimentoGuardadosCanal(GuardadosCanal *g);

/* The number of the last frame kept (0 before the first); frames kept. */
uint64_t UltimoGuardadoCanal(GuardadosCanal *g);
uint32_t QuantidadeGuardadosCanal(GuardadosCanal *g);

#endif
