// qd_inifile_nocache: the uncached ini back end. Every call reads the whole file with the ini
// parser, and every write rewrites it through the ini editor (a temporary file moved over the
// file), so a file that other processes change often is always read as it is on disk. It keeps
// nothing between calls and has no lock: concurrent writers each rewrite the whole file and the
// last replacement wins.
#pragma once

#include <stdint.h>

#include "qd_inifile.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// The value of the first line of the section with the key (names compared without regard to the
// case of A-Z; lines before the first header belong to the empty section): 0 with *outLength =
// value length + 1; 34 with the value cut to size-1 characters; 2 when absent or the file is
// missing. The mode is not used.
QD_STATUS QD_InifileNoCacheGetValue(const char* path, const char* section, const char* mode,
                                    const char* key, char* buffer, uint32_t* outLength,
                                    uint32_t size);
// Double-NUL lists in file order, repeated sections and keys repeated: section names, keys of a
// section, "key=value" pairs of a section. 28 for a size below 2; 34 when an entry did not fit
// (the entries that fitted stay, double-NUL terminated); *outLength = the list's bytes with its
// final NUL.
QD_STATUS QD_InifileNoCacheGetSections(const char* path, char* buffer, uint32_t* outLength,
                                       uint32_t size);
QD_STATUS QD_InifileNoCacheGetKeys(const char* path, const char* section, char* buffer,
                                   uint32_t* outLength, uint32_t size);
QD_STATUS QD_InifileNoCacheGetKeyValues(const char* path, const char* section, char* buffer,
                                        uint32_t* outLength, uint32_t size);
// Rewrites the file with the key set (a null value removes it, a null key the section with its
// lines), keeping every other line and the layout of a replaced line. A key of a section the
// file lacks is appended with its header; a key of the empty section goes before the first
// header. A missing file is created. 22 for a null section, a non-empty subsection or a text
// that would not read back as written; the file is untouched on any failure.
QD_STATUS QD_InifileNoCacheWrite(const char* path, const char* section, const char* subsection,
                                 const char* key, const char* value);

// The uncached back end's operations table.
extern const QD_INIFILE_BACKEND QD_InifileBackendUncached;

#ifdef __cplusplus
}
#endif
