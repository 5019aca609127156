// handle_util: heap blocks with an 8-byte tag in front of the record.
#include "handle_util.h"

#include <stdint.h>
#include <string.h>

#include "bm_trace.h"
#include "qd_mem.h"

namespace {

constexpr const char *kCat = "biblmorvo/handle";

}  // namespace

extern "C" {

void *HANDLEUTIL_Aloca(size_t n) {
  if (n > UINT32_MAX - HANDLEUTIL_TAGSIZE) return nullptr;
  unsigned char *block = static_cast<unsigned char *>(
      QD_MemMallocZeroAt(static_cast<uint32_t>(n + HANDLEUTIL_TAGSIZE), __func__, __FILE__, __LINE__));
  if (block == nullptr) return nullptr;
  const uint32_t tag[2] = {HANDLEUTIL_TAG1, HANDLEUTIL_TAG2};
  memcpy(block, tag, sizeof tag);
  return block + HANDLEUTIL_TAGSIZE;
}

int32_t HANDLEUTIL_Checa(const void *handle) {
  // A value this low is no handle: it is never dereferenced (the tag would lie below address 0).
  if (reinterpret_cast<uintptr_t>(handle) < HANDLEUTIL_TAGSIZE) {
    BM_RegistraTrace(nullptr, QD_TRACE_LEVEL_CALLFAIL, kCat, "HANDLEUTIL_Checa", __FILE__, __LINE__,
                     "Erro na checagem de handle");
    return 0;
  }
  uint32_t tag[2];
  memcpy(tag, static_cast<const unsigned char *>(handle) - HANDLEUTIL_TAGSIZE, sizeof tag);
  return tag[0] == HANDLEUTIL_TAG1 && tag[1] == HANDLEUTIL_TAG2 ? 1 : 0;
}

int32_t HANDLEUTIL_Desaloca(void *handle) {
  if (!HANDLEUTIL_Checa(handle)) {
    BM_RegistraTrace(nullptr, QD_TRACE_LEVEL_CALLFAIL, kCat, "HANDLEUTIL_Desaloca", __FILE__, __LINE__,
                     "Erro no free de handle");
    return 0;
  }
  unsigned char *block = static_cast<unsigned char *>(handle) - HANDLEUTIL_TAGSIZE;
  memset(block, 0, HANDLEUTIL_TAGSIZE);  // a stale copy of the value no longer passes the check
  QD_MemFree(block);
  return 0;
}

}  // extern "C"
