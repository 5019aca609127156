// bm_trace: the support library's and the framework's entry to the trace dispatch.
#include "bm_trace.h"

extern "C" QD_STATUS BM_RegistraTrace(QD_TRACEMSG_EXT *ext, QD_TRACE_LEVEL level, const char *category,
                                      const char *function, const char *file, int32_t line,
                                      const char *text) {
  QD_TRACEMSG_SRC src;
  QD_TraceFrameInit(&src, category, function, file != nullptr ? file : "", line);
  // The built frame leads on to the frames the calling thread has pushed.
  src.hdr.next = reinterpret_cast<QD_TRACEMSG_EXT *>(QD_TraceFrameTop());
  QD_TRACEMSG rec;
  rec.hdr.kind = QD_TraceKindBase();
  rec.hdr.next = ext != nullptr ? ext : &src.hdr;
  rec.category = category;
  rec.text = text;
  rec.file = file != nullptr ? file : "";
  rec.line = line;
  rec.level = level;
  QD_TraceDispatch(&rec);
  return 0;
}
