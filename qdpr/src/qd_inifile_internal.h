// Helpers shared by the ini units (qd_inifile, qd_inifile_radixtree); not a public interface.
#pragma once

#include "qd_inifile.h"
#include "qd_trace.h"

#ifdef __cplusplus

namespace qd_inifile_internal {

// Pushes a trace frame of the ini category for the enclosing operation and pops it on exit.
class TraceFrame {
 public:
  TraceFrame(const char* function, const char* file, int32_t line) {
    QD_TraceFrameInit(&frame_, QD_INIFILE_CATEGORY, function, file, line);
    pushed_ = QD_TraceFramePush(&frame_) == 0;
  }
  ~TraceFrame() {
    if (pushed_) QD_TraceFramePop();
  }
  TraceFrame(const TraceFrame&) = delete;
  TraceFrame& operator=(const TraceFrame&) = delete;

 private:
  QD_TRACEMSG_SRC frame_;
  bool pushed_;
};

// The stamp of a path. With lookFirst the path's existence is checked first, so that a missing
// file (normal for ini files) leaves no failure trace; without it the status is read at once
// (for a file that existed when last seen: one resolution of the path instead of two). Without
// identity the stamp holds none (a status without it need not open the file).
QD_STATUS StampOfPath(QD_INIFILE_STAMP* stamp, const char* path, bool lookFirst, bool identity);

// Appends one double-NUL list entry made of up to three pieces at *pos, when it fits with its
// NUL and the list's final NUL (which then sits at the new *pos); false when it does not fit.
bool AppendListEntry(char* buffer, uint32_t size, uint32_t* pos, const char* a, size_t la,
                     const char* b, size_t lb, const char* c, size_t lc);

}  // namespace qd_inifile_internal

#define QD_INIFILE_FRAME() \
  qd_inifile_internal::TraceFrame iniTraceFrame_(__func__, __FILE__, __LINE__)

#endif
