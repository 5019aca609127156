// The default allocation word of the programs whose code never relies on QD_MemMalloc
// zero-filling (the communication driver and the driver-linked modules): wipe on release,
// no zero-fill. QD_MemMallocZero still zero-fills.
#include "qd_mem.h"

extern "C" const QD_MEMFLAGS QD_MemDefaultFlags = 0xA;
