/* emv_variante: the build of a merchant's consolidated variant 0 ("Consolidado.emv") or 1
 * ("ConsolidadoDup.emv", for MAID PIN pads) from its networks' EMV files, the table versions
 * and the ten kept generations of a variant file.
 *
 * Versions are "DDMMYYYY" + a two-digit sequence: variant 0 ends in odd sequences, variant 1
 * in even ones, contactless versions start at 03 / 04 and move by 4. */
#ifndef TILBEX_EMV_VARIANTE_H
#define TILBEX_EMV_VARIANTE_H

#include <stdint.h>

#include "empresas_abertas.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EMV_GERACOES 10

/* The next table version from the old one `anterior` (any text), today's date `hoje`
 * ("DDMMYYYY"), the variant (0 or 1) and whether the table changed (or a build was forced).
 * `saida` holds 11 bytes. */
void ProximaVersaoVariante(char saida[11], const char *anterior, const char *hoje, int variante,
                           int mudou);
/* The same for the contactless version. */
void ProximaVersaoCtls(char saida[11], const char *anterior, const char *hoje, int variante,
                       int mudou);

/* Moves the generations of `nome` in the directory one step (.008 to .009, ... .000 to .001),
 * the file itself to .000 and the work file to the file. 0, or the failing rename's error
 * (the work file's move is the one that counts: an older generation that cannot move is
 * skipped). */
int RodaGeracoesEmv(const char *diretorio, const char *nome, const char *trabalho);

/* Builds variant 0 or 1 of the entry: `diretorio` is M, `carimbos` the source stamps of
 * ConsolidadoAtualizado, `multi_bandeira` whether a MultiBandeira.ini applies, `hoje` the date
 * ("DDMMYYYY"). 1 written, 0 failed (the old file stays). The caller holds the routing-table
 * semaphore. */
int GravaArquivoConfiguracao(const char *diretorio, const char *carimbos, TabEmpresaAberta *e,
                             int multi_bandeira, int variante, const char *hoje);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_EMV_VARIANTE_H */
