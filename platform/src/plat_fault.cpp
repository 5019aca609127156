// Failure injection for tests: see plat_fault.h.
#include "plat_fault.h"

#include <errno.h>

#include <atomic>
#include <mutex>

namespace {

struct FaultSlot {
  std::atomic<bool> armed{false};
  std::atomic<unsigned long> calls{0};
  // Guarded by g_lock.
  int error = 0;
  unsigned skip = 0;
  unsigned count = 0;
};

FaultSlot g_slots[PLAT_FAULT_OP_COUNT];
std::mutex g_lock;

bool ValidOp(int op) { return op >= 0 && op < PLAT_FAULT_OP_COUNT; }

void ClearSlot(FaultSlot& slot) {
  slot.error = 0;
  slot.skip = 0;
  slot.count = 0;
  slot.armed.store(false, std::memory_order_relaxed);
  slot.calls.store(0, std::memory_order_relaxed);
}

}  // namespace

extern "C" int PLAT_FaultSet(int op, int error, unsigned skip, unsigned count) {
  if (!ValidOp(op) || error == 0) return EINVAL;
  std::lock_guard<std::mutex> guard(g_lock);
  FaultSlot& slot = g_slots[op];
  ClearSlot(slot);
  if (count == 0) return 0;
  slot.error = error;
  slot.skip = skip;
  slot.count = count;
  slot.armed.store(true, std::memory_order_release);
  return 0;
}

extern "C" void PLAT_FaultClear(int op) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (op == -1) {
    for (FaultSlot& slot : g_slots) ClearSlot(slot);
  } else if (ValidOp(op)) {
    ClearSlot(g_slots[op]);
  }
}

extern "C" int PLAT_FaultCheck(int op) {
  if (!ValidOp(op)) return 0;
  FaultSlot& slot = g_slots[op];
  slot.calls.fetch_add(1, std::memory_order_relaxed);
  if (!slot.armed.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  if (slot.count == 0) return 0;
  if (slot.skip > 0) {
    --slot.skip;
    return 0;
  }
  int error = slot.error;
  if (--slot.count == 0) slot.armed.store(false, std::memory_order_relaxed);
  return error;
}

extern "C" unsigned long PLAT_FaultCalls(int op) {
  if (!ValidOp(op)) return 0;
  return g_slots[op].calls.load(std::memory_order_relaxed);
}
