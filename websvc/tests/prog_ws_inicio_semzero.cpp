// Child of the start test built with allocations that are not zero-filled.
#include "qd_mem.h"
#include "ws_prog_inicio.h"

extern "C" const QD_MEMFLAGS QD_MemDefaultFlags = 0xA;

int main() { return IniciaEImprime(); }
