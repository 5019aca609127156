// Helpers shared by the file units of the runtime (qd_path, qd_file, qd_fileutil,
// qd_filelock); not for use outside them.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include "plat_path.h"
#include "qd_path.h"
#include "qd_status.h"
#include "qd_trace.h"

#define QD_FILE_CATEGORY "qdpr/file"

// A failed plat_path call: traced at level 30 with the name of the call that failed, and
// returned as its status.
#define QD_TRACE_PLAT(err)                                                                    \
  QD_ErrorFromErrno(QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, QD_FILE_CATEGORY,                 \
                                 PLAT_PathFailedCall(), (err), __FILE__, __LINE__))

// A failed Linux call of the file units (errno still set).
#define QD_TRACE_FILE_ERRNO(call) QD_TRACE_ERRNO(QD_FILE_CATEGORY, (call))
#define QD_TRACE_FILE_ERR(call, err) QD_TRACE_ERR(QD_FILE_CATEGORY, (call), (err))

namespace qd_file_internal {

// The statx fields every status query asks for.
constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_INO | STATX_ATIME |
                                STATX_MTIME | STATX_CTIME | STATX_BTIME;

// Applies the request word to the record: resets it (no merge) or keeps the valid fields
// (merge). Sets *fields to the field bits still to fill and *utc to the time zone asked for.
// False when nothing is left to query.
bool StatPrepare(QD_STAT* out, uint32_t request, uint32_t* fields, bool* utc);

// Fills the given field bits from a statx result (the name is the caller's).
void StatFill(QD_STAT* out, const struct statx& st, uint32_t fields, bool utc);

// Calls of QD_PathStat since the process started (tests of the listing's fallback).
unsigned long PathStatCalls();

}  // namespace qd_file_internal
