// morvostone, the authorizer module of network 265: the program's entry.
#include "modulo_stone.h"

#ifdef MORVO_BUILD_LEGADO
static const stone::BuildStone kBuild = {1, "5.1.3.0"};
#else
static const stone::BuildStone kBuild = {0, "6.1.3.0"};
#endif

int main(int argc, char **argv) { return stone::ExecutaModuloStone(argc, argv, &kBuild); }
