/* plat_fault: failure injection for tests.
 *
 * Tests may run as root, so permission bits cannot provoke failures. Instead a test arms an
 * operation here ("the next rename fails with EACCES") and the platform wrappers and the
 * runtime's file back-ends consult the hook before the real system call. An unarmed check
 * costs two relaxed atomic operations. The hook is process-wide; tests that arm it must not
 * run file operations of the same kind on other threads meanwhile. */
#ifndef PLAT_FAULT_H
#define PLAT_FAULT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PLAT_FAULT_OP {
  PLAT_FAULT_OPEN = 0, /* open of a path (files and listings opened by path) */
  PLAT_FAULT_STAT,     /* status of a path or of an open file */
  PLAT_FAULT_OPENDIR,
  PLAT_FAULT_READDIR,
  PLAT_FAULT_RENAME,
  PLAT_FAULT_UNLINK,
  PLAT_FAULT_MKDIR,
  PLAT_FAULT_RMDIR,
  PLAT_FAULT_CHDIR,
  PLAT_FAULT_CHMOD,
  PLAT_FAULT_READ,
  PLAT_FAULT_WRITE,
  PLAT_FAULT_SEEK,
  PLAT_FAULT_FSYNC,
  PLAT_FAULT_TRUNCATE,
  PLAT_FAULT_CLOSE, /* the descriptor is still closed; only the result is replaced */
  PLAT_FAULT_DUP,
  PLAT_FAULT_LOCK,
  PLAT_FAULT_OP_COUNT
} PLAT_FAULT_OP;

/* Arms `op`: after `skip` further calls that pass, the next `count` calls fail with `error`
 * (an errno number, or any status the caller should see). count 0 disarms. Returns 0, or
 * EINVAL for an unknown op or an error of 0. */
int PLAT_FaultSet(int op, int error, unsigned skip, unsigned count);

/* Disarms one operation (-1: all) and resets its call counter. */
void PLAT_FaultClear(int op);

/* Called by the wrappers before the real call: the error to report instead of making the
 * call, or 0 to go ahead. Counts the call. */
int PLAT_FaultCheck(int op);

/* Calls of `op` seen by PLAT_FaultCheck since the last PLAT_FaultClear or PLAT_FaultSet of it
 * (injected failures included). */
unsigned long PLAT_FaultCalls(int op);

#ifdef __cplusplus
}
#endif

#endif
