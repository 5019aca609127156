// qd_inifile_radixtree: the process-wide ini cache behind one mutex. Files stay parsed in memory
// (section and value trees keyed by lower-cased names); a read finds the file, loading it or
// reloading it when the file on disk changed (time-stamp check); a write changes the cached
// entries; a write-back merges the changes into the file's current text line by line, so
// comments, blank lines, order and layout survive, and moves the new text over the file in one
// step. Files not in use stay on four least-recently-used lists of fixed lengths: 0 changed
// (never trimmed), 1 cold (2 files), 2 warm (4), 3 hot (8). Disk work runs with the mutex
// released while the file is marked as loading; other threads that need it wait. Options per
// path (a tree of records found by longest prefix) turn the time-stamp check and its file
// identity off, or make a file's writes wait for a flush.
#pragma once

#include <stdint.h>

#include "qd_inifile.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// LRU lists.
#define QD_INIFILE_LIST_CHANGED 0
#define QD_INIFILE_LIST_COLD 1
#define QD_INIFILE_LIST_WARM 2
#define QD_INIFILE_LIST_HOT 3
#define QD_INIFILE_LIST_COLD_MAX 2
#define QD_INIFILE_LIST_WARM_MAX 4
#define QD_INIFILE_LIST_HOT_MAX 8
// A hot file not read for this long goes to the warm list when the hot list is aged.
#define QD_INIFILE_HOT_AGE_MS 5001u

// Flush types.
#define QD_INIFILE_FLUSH_WRITE 1    // write the changes back (0 counts as 1)
#define QD_INIFILE_FLUSH_DISCARD 2  // drop the changes and the cached content (deferred mode)

// Creates the cache's file tree. Part of the process start-up (after the environment lock);
// every operation also sets the cache up on first use, so calling it is optional. 0 or 12.
QD_STATUS QD_InifileCacheStartup(void);

// Copies the value: 0 with *outLength = copied length + 1; 34 when it was cut to size-1
// characters; 2 when the section or key is missing or removed; else the load failure. The mode
// is accepted and ignored. 22 for a null path, section, key or buffer, or size 0.
QD_STATUS QD_InifileCacheGetValue(const char* path, const char* section, const char* mode,
                                  const char* key, char* buffer, uint32_t* outLength,
                                  uint32_t size);
// Double-NUL lists (see qd_inifile.h): *outLength = the list's bytes with its final NUL; 34 when
// it did not fit (the entries that fitted stay, double-NUL terminated); 2 for a missing section.
QD_STATUS QD_InifileCacheGetSections(const char* path, char* buffer, uint32_t* outLength,
                                     uint32_t size);
QD_STATUS QD_InifileCacheGetKeyValues(const char* path, const char* section, char* buffer,
                                      uint32_t* outLength, uint32_t size);
QD_STATUS QD_InifileCacheGetKeys(const char* path, const char* section, char* buffer,
                                 uint32_t* outLength, uint32_t size);

// The change behind every write: a null key removes the section, a null value the key; 22 for a
// null section or a text that would not read back as written. In write-through mode a change
// is then written back and that is the result.
QD_STATUS QD_InifileCacheUpdate(const char* path, const char* section, const char* key,
                                const char* value);
// Type 1 writes the file's changes back when it has any; type 2 discards them and the cached
// content (a deferred file only, else 22); another type 22. A file not cached: 0. No time-stamp
// check is made.
QD_STATUS QD_InifileCacheFlushEx(const char* path, int32_t type);
// Writes back every file with changes, then drops every file not in use; the first write-back
// failure or 0.
QD_STATUS QD_InifileCacheClear(void);
// Sets an option of the path's record (see QD_InifileConfigurePath; a null or empty path, or
// the option bit QD_INIFILE_OPT_PREFIX, makes it a prefix record), creating the record with the
// defaults. Option 1: value 1 write-through, 2 deferred; option 2: value 1 time-stamp check off,
// 2 on, 3 with file identity, 4 without; value 255 restores that option's defaults and drops a
// record left at checking on and write-through. 22 for anything else (a record made stays).
QD_STATUS QD_InifileCacheConfigure(const char* path, int32_t option, int32_t value);
// Drops a cached file that has no changes and no other user: 0, also when it is not cached;
// 16 when it has changes or is in use (it stays).
QD_STATUS QD_InifileCacheForget(const char* path);

// For tests and checks: the LRU list the cached file is on (-1 while in use); 2 when the file
// is not cached.
QD_STATUS QD_InifileCacheListOf(const char* path, int32_t* list);
// For tests and checks: the number of files on a list (0-3), or of all cached files (-1).
uint32_t QD_InifileCacheCount(int32_t list);

// The cached back end's operations table.
extern const QD_INIFILE_BACKEND QD_InifileBackendCached;

#ifdef __cplusplus
}
#endif
