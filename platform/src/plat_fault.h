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

/* Named fault points: places in a program where a test may have something happen that no system
 * call provokes (the process's end between two writes of one handling, a frame dropped on its
 * way). A point is armed in the process (PLAT_FaultPointArm) or, for a child program, by the
 * environment variable PLAT_FAULT_POINTS_ENV, read at the first check: a list of
 * "name[:skip[:count]]" separated by ',' (skip: passes that go ahead first, default 0; count:
 * passes that fail after them, default 1). Names are at most PLAT_FAULT_POINT_NAME - 1
 * characters; at most PLAT_FAULT_POINTS points are armed at once. Unarmed, a check costs two
 * atomic loads. */
#define PLAT_FAULT_POINTS_ENV "MORVO_FAULT_POINTS"
#define PLAT_FAULT_POINTS 8
#define PLAT_FAULT_POINT_NAME 48

/* 1 when this pass of the point named fails (the caller does what failing means there), else 0. */
int PLAT_FaultPoint(const char *name);

/* The process ends at once (SIGKILL, nothing flushed or unwound) when this pass of the point
 * named fails, as a machine's power or an operator's kill would end it; else returns. */
void PLAT_FaultPointKill(const char *name);

/* Arms the point: after `skip` passes that go ahead, the next `count` fail (count 0 disarms).
 * 0, or EINVAL for a name that is empty or too long, or ENOSPC with every place taken. */
int PLAT_FaultPointArm(const char *name, unsigned skip, unsigned count);

/* Disarms every point (the environment is not read again). */
void PLAT_FaultPointClear(void);

#ifdef __cplusplus
}
#endif

#endif
