/* build_programa: which of its two builds a program is compiled as. morvo_add_program defines
 * MORVO_BUILD_NAME ("producao" or "legado") and MORVO_BUILD_LEGADO for the legacy one; a program
 * compiled outside it is the production build. */
#ifndef BASICO_BUILD_PROGRAMA_H
#define BASICO_BUILD_PROGRAMA_H

#ifndef MORVO_BUILD_NAME
#define MORVO_BUILD_NAME "producao"
#endif

#ifdef MORVO_BUILD_LEGADO
constexpr int kBuildLegado = 1;
#else
constexpr int kBuildLegado = 0;
#endif

#endif /* BASICO_BUILD_PROGRAMA_H */
