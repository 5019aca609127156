// morvoredecardl0503: the authorizer module of Redecard's host layout L0503 (network 5).
#include "layout_redecard.h"
#include "morvo_shop.h"

#ifndef MORVO_BUILD_NAME
#define MORVO_BUILD_NAME "producao"
#endif

#ifdef MORVO_BUILD_LEGADO
constexpr int kLegado = 1;
#else
constexpr int kLegado = 0;
#endif

int main(int argc, char **argv) {
  return redecard::ExecutaModuloRedecard(argc, argv, &redecard::LAYOUT_L0503, kLegado,
                                        MORVO_BUILD_NAME);
}
