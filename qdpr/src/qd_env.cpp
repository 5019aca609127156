// qd_env: environment reads under the process-wide environment lock.
#include "qd_env.h"

#include <stdlib.h>
#include <string.h>

#include "qd_mem.h"
#include "qd_process.h"
#include "qd_string.h"

namespace {

// A zero-filled record is a valid lazy mutex, so reads work even before the start-up has
// set the lock up; QD_EnvLockInit makes it ready before any thread can race for it.
QD_MUTEX g_envLock;

class EnvLock {
 public:
  EnvLock() : status_(QD_MutexObjLock(&g_envLock)) {}
  ~EnvLock() {
    if (status_ == 0) QD_MutexObjUnlock(&g_envLock);
  }
  EnvLock(const EnvLock&) = delete;
  EnvLock& operator=(const EnvLock&) = delete;
  QD_STATUS status() const { return status_; }

 private:
  QD_STATUS status_;
};

}  // namespace

extern "C" {

QD_STATUS QD_EnvLockInit(void) {
  EnvLock lock;  // the first lock of a lazy mutex sets it up
  return lock.status();
}

QD_STATUS QD_EnvGet(char* buffer, size_t size, const char* name) {
  if (name == nullptr) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return QD_EINVAL;
  }
  EnvLock lock;
  if (lock.status() != 0) return lock.status();
  const char* value = getenv(name);
  if (value == nullptr) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return QD_NOTFOUND;
  }
  return QD_StrCopy(buffer, size, value);
}

QD_STATUS QD_EnvGetAlloc(char** out, const char* name) {
  if (out == nullptr || name == nullptr) return QD_EINVAL;
  *out = nullptr;
  EnvLock lock;
  if (lock.status() != 0) return lock.status();
  const char* value = getenv(name);
  if (value == nullptr) return QD_NOTFOUND;
  char* copy = QD_StrDup(value);
  if (copy == nullptr) return QD_ENOMEM;
  *out = copy;
  return 0;
}

}  // extern "C"
