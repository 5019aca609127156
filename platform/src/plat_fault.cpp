// Failure injection for tests: see plat_fault.h.
#include "plat_fault.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string_view>

namespace {

// Injection state of one operation. PLAT_FaultCheck reads armed without the lock to leave early,
// and counts calls outside it too; error, skip and count are read or changed only while g_lock is
// held.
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

// Both callers hold g_lock. The call counter goes back to 0 along with the failure settings.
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
  // Clearing comes before the count test, so a count of 0 disarms the operation and still restarts
  // its call counter.
  ClearSlot(slot);
  if (count == 0) return 0;
  slot.error = error;
  slot.skip = skip;
  slot.count = count;
  // Raised last, once the other fields are in place; a check that sees it still takes g_lock
  // before it reads them.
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
  // Tested again under the lock, because another thread may have used up the last failure or
  // cleared the slot since the load of armed.
  if (slot.count == 0) return 0;
  // With skip 2 and count 1, the first two calls bring skip to 0 and pass, the third returns the
  // error and disarms the slot, and the fourth leaves at the armed test.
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

// ---- Named fault points ---------------------------------------------------------------------

namespace {

struct FaultPoint {
  char name[PLAT_FAULT_POINT_NAME] = {};
  unsigned skip = 0;
  unsigned count = 0;  // 0: the place is free
};

// Guarded by g_pointLock; g_pointsArmed says whether any place is taken, so that an unarmed
// check takes no lock.
FaultPoint g_points[PLAT_FAULT_POINTS];
std::mutex g_pointLock;
std::atomic<bool> g_pointsArmed{false};
std::once_flag g_pointsFromEnv;

// The caller holds g_pointLock. The flag is worked out from all places, since one point running
// out must not switch off the others.
void UpdateArmed() {
  bool any = false;
  for (const FaultPoint& p : g_points) any = any || p.count > 0;
  g_pointsArmed.store(any, std::memory_order_release);
}

// The caller holds g_pointLock for as long as it uses the result. A used-up place keeps its old
// name, so only a count above 0 makes a match.
FaultPoint* FindPoint(std::string_view name) {
  for (FaultPoint& p : g_points)
    if (p.count > 0 && name == p.name) return &p;
  return nullptr;
}

// The caller holds g_pointLock. A name that is already armed has its skip and count replaced in
// its own place, so no name takes two places.
int ArmLocked(std::string_view name, unsigned skip, unsigned count) {
  if (name.empty() || name.size() >= PLAT_FAULT_POINT_NAME) return EINVAL;
  FaultPoint* p = FindPoint(name);
  if (p == nullptr) {
    // Disarming a name that is not armed succeeds without taking a place.
    if (count == 0) return 0;
    for (FaultPoint& free : g_points) {
      if (free.count == 0) {
        p = &free;
        break;
      }
    }
    if (p == nullptr) return ENOSPC;
  }
  // The whole name is zeroed first, so nothing of a longer earlier name remains; with the length
  // limit above, at least one NUL ends the copy.
  memset(p->name, 0, sizeof p->name);
  memcpy(p->name, name.data(), name.size());
  p->skip = skip;
  p->count = count;
  UpdateArmed();
  return 0;
}

// A number of the list, or the default when the text is empty or not a plain number.
unsigned Number(std::string_view text, unsigned fallback) {
  // At most nine digits: 999999999 still fits a 32-bit unsigned, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9) return fallback;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

void ArmFromEnv() {
  const char* env = getenv(PLAT_FAULT_POINTS_ENV);
  if (env == nullptr) return;
  std::lock_guard<std::mutex> guard(g_pointLock);
  std::string_view rest(env);
  while (!rest.empty()) {
    // The list "a:2:3,b" gives the item "a:2:3" (name a, skip 2, count 3), then "b", whose empty
    // skip and count fall back to 0 and 1.
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t c1 = item.find(':');
    const std::string_view name = item.substr(0, c1);
    std::string_view skip, count;
    if (c1 != std::string_view::npos) {
      const std::string_view tail = item.substr(c1 + 1);
      const size_t c2 = tail.find(':');
      skip = tail.substr(0, c2);
      if (c2 != std::string_view::npos) count = tail.substr(c2 + 1);
    }
    // The result is dropped: an item with a bad name, or one that finds no free place, is passed
    // over and the rest of the list is still armed.
    ArmLocked(name, Number(skip, 0), Number(count, 1));
  }
}

}  // namespace

extern "C" int PLAT_FaultPoint(const char* name) {
  std::call_once(g_pointsFromEnv, ArmFromEnv);
  if (name == nullptr || !g_pointsArmed.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(g_pointLock);
  FaultPoint* p = FindPoint(name);
  if (p == nullptr) return 0;
  if (p->skip > 0) {
    --p->skip;
    return 0;
  }
  if (--p->count == 0) UpdateArmed();
  return 1;
}

extern "C" void PLAT_FaultPointKill(const char* name) {
  if (PLAT_FaultPoint(name)) raise(SIGKILL);
}

extern "C" int PLAT_FaultPointArm(const char* name, unsigned skip, unsigned count) {
  if (name == nullptr) return EINVAL;
  std::call_once(g_pointsFromEnv, ArmFromEnv);
  std::lock_guard<std::mutex> guard(g_pointLock);
  return ArmLocked(name, skip, count);
}

extern "C" void PLAT_FaultPointClear(void) {
  // The environment is read before the clearing; otherwise the first later check would read it and
  // arm its points again.
  std::call_once(g_pointsFromEnv, ArmFromEnv);
  std::lock_guard<std::mutex> guard(g_pointLock);
  for (FaultPoint& p : g_points) p = FaultPoint{};
  UpdateArmed();
}
