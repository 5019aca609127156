// morvoredecardl0601: the authorizer module of Redecard's host layout L0601 (network 5).
#include "build_programa.h"
#include "layout_redecard.h"
#include "morvo_shop.h"

int main(int argc, char **argv) {
  return redecard::ExecutaModuloRedecard(argc, argv, &redecard::LAYOUT_L0601, kBuildLegado,
                                        MORVO_BUILD_NAME);
}
