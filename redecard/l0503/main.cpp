// morvoredecardl0503: the authorizer module of Redecard's host layout L0503 (network 5).
#include "build_programa.h"
#include "layout_redecard.h"
#include "morvo_shop.h"

int main(int argc, char **argv) {
  return redecard::ExecutaModuloRedecard(argc, argv, &redecard::LAYOUT_L0503, kBuildLegado,
                                        MORVO_BUILD_NAME);
}
