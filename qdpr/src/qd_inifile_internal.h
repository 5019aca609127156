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
// (for a file that existed when last seen: one resolution of the path instead of two).
QD_STATUS StampOfPath(QD_INIFILE_STAMP* stamp, const char* path, bool lookFirst);

}  // namespace qd_inifile_internal

#define QD_INIFILE_FRAME() \
  qd_inifile_internal::TraceFrame iniTraceFrame_(__func__, __FILE__, __LINE__)

#endif
