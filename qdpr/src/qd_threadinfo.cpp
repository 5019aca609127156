// qd_threadinfo: the calling thread's stack bounds.
#include "qd_threadinfo.h"

#include <pthread.h>

extern "C" {

void* QD_ThreadTeb(void) {
  // There is no thread information block here; the stack bounds come from the thread's
  // attributes instead.
  return nullptr;
}

QD_STATUS QD_ThreadStackSize(size_t* size) {
  if (size == nullptr) return QD_EINVAL;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return QD_ENOSYS;
  void* limit = nullptr;  // lowest address of the stack
  size_t bytes = 0;
  const int rc = pthread_attr_getstack(&attr, &limit, &bytes);
  pthread_attr_destroy(&attr);
  if (rc != 0 || limit == nullptr || bytes == 0) return QD_ENOSYS;
  const auto low = reinterpret_cast<uintptr_t>(limit);
  const uintptr_t base = low + bytes;  // the stack grows down from here
  if (base <= low) return QD_ENOSYS;   // inverted or wrapped bounds
  *size = base - low;
  return 0;
}

}  // extern "C"
