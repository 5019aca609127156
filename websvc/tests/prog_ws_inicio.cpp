// Child of the start test with the runtime's default allocation word (zero-filled).
#include "ws_prog_inicio.h"

int main() { return IniciaEImprime(); }
