// Tilbex, the PDV interface manager: the program's entry.
//
// The process-wide critical section of the system layer is a statically initialised recursive
// mutex, so it is ready before the first line here runs; the start-up then takes over and
// never returns on success (the stop routine ends the process).
#include "inicio.h"

int main(int argc, char **argv) { return ExecutaTilbex(argc, argv); }
