/* Trace records and their dispatch to the process-wide chain of up to 16 handlers.
 *
 * A record is a chain: the base record QD_TRACEMSG, then typed extensions, then source-location
 * frames (QD_TRACEMSG_SRC), the last of them the frames the calling thread has pushed, innermost
 * first. Every record and extension begins with a QD_TRACEMSG_EXT {kind, next}; a handler tells
 * kinds apart by comparing the kind texts (QD_TraceKindIs) and then converts the extension
 * pointer to its type (the header is always the first member).
 *
 * Records live on the emitter's stack and are valid only during the dispatch. */
#ifndef QD_TRACE_H
#define QD_TRACE_H

#include <errno.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t QD_TRACE_LEVEL;

/* Levels the runtime uses; handlers compare them with thresholds of their own and admit a
 * record when their threshold is at least the record's level. */
#define QD_TRACE_LEVEL_EVENT 20   /* allocation failures, exceptions, framework events */
#define QD_TRACE_LEVEL_CALLFAIL 30 /* a failing system or C library call */

/* Common head of every record and extension. */
typedef struct QD_TRACEMSG_EXT {
  const char *kind;             /* one of the QD_TraceKind* texts, or a unit's own */
  struct QD_TRACEMSG_EXT *next; /* next extension or frame, null at the end */
} QD_TRACEMSG_EXT;

/* The base record, kind "QD_TRACEMSG". */
typedef struct QD_TRACEMSG {
  QD_TRACEMSG_EXT hdr;
  const char *category; /* emitting area: "qdpr/file", "qdpr/memory", ... */
  const char *text;     /* message, null or empty when none */
  const char *file;     /* source file of the emitter, may be empty */
  int32_t line;         /* source line, 0 when none */
  QD_TRACE_LEVEL level;
} QD_TRACEMSG;

/* A source-location frame, kind "QD_TRACEMSG_SRC". A pushed frame may be embedded at the start
 * of a longer record of the caller's; nothing here reads beyond these fields. */
typedef struct QD_TRACEMSG_SRC {
  QD_TRACEMSG_EXT hdr;
  const char *category;
  const char *function;
  const char *file;
  int32_t line;
} QD_TRACEMSG_SRC;

/* A failed C library or Linux call, kind "QD_TRACEMSG_LIBC". */
typedef struct QD_TRACEMSG_LIBC {
  QD_TRACEMSG_EXT hdr;
  const char *function; /* the call's name, e.g. "open" */
  int32_t error;        /* its errno */
} QD_TRACEMSG_LIBC;

/* A failed call reported in the Win32 numbering, kind "QD_TRACEMSG_WIN32". */
typedef struct QD_TRACEMSG_WIN32 {
  QD_TRACEMSG_EXT hdr;
  const char *function;
  uint32_t error;
} QD_TRACEMSG_WIN32;

/* A failed socket call, kind "QD_TRACEMSG_WINSOCK". */
typedef struct QD_TRACEMSG_WINSOCK {
  QD_TRACEMSG_EXT hdr;
  const char *function;
  int32_t error;
} QD_TRACEMSG_WINSOCK;

/* A failed allocation, kind "QD_TRACEMSG_ALLOC". */
typedef struct QD_TRACEMSG_ALLOC {
  QD_TRACEMSG_EXT hdr;
  uint32_t size; /* requested size */
  void *old;     /* the block being resized, null for an allocation */
  uint32_t flags; /* the allocation flag word */
} QD_TRACEMSG_ALLOC;

/* The exception extension, kind "QD_TRACEMSG_WIN32EXCEPTION", is declared in qd_exception.h. */

/* Per-thread trace state, kept in the thread's per-thread record. */
typedef struct QD_TRACE_STATE {
  QD_TRACEMSG_SRC *frame; /* innermost pushed frame, null when none */
  int32_t reentry;        /* nonzero inside the handler chain or while tracing is disabled */
} QD_TRACE_STATE;

/* A handler object: the function comes first, the rest belongs to the handler (embed this
 * record as the first member of a larger one). Returning 301 (QD_FINISHED) stops the chain. */
typedef struct QD_TRACE_HANDLER QD_TRACE_HANDLER;
typedef QD_STATUS (*QD_TRACE_HANDLER_FN)(QD_TRACEMSG *record, QD_TRACE_HANDLER *handler);
struct QD_TRACE_HANDLER {
  QD_TRACE_HANDLER_FN fn;
};

#define QD_TRACE_HANDLER_MAX 16

/* Handler table modes (QD_TraceHandlerConfigure). */
#define QD_TRACE_HMODE_REPLACE 3    /* replace the entry of that name, or append */
#define QD_TRACE_HMODE_INSERT 5     /* insert; 17 when the name exists */
#define QD_TRACE_HMODE_REMOVE 6     /* remove; 2 when the name is unknown */
#define QD_TRACE_HMODE_FRONT 0x10   /* with INSERT (or a REPLACE that appends): in front */
#define QD_TRACE_HMODE_END 0x20     /* with INSERT: at the end (the default) */
#define QD_TRACE_HMODE_RESET 0x5000 /* empty the table, then the default handler under "" */
#define QD_TRACE_HMODE_CLEAR 0x6000 /* empty the table */

/* Kind names. */
const char *QD_TraceKindBase(void);          /* "QD_TRACEMSG" */
const char *QD_TraceKindSrc(void);           /* "QD_TRACEMSG_SRC" */
const char *QD_TraceKindLibc(void);          /* "QD_TRACEMSG_LIBC" */
const char *QD_TraceKindWin32(void);         /* "QD_TRACEMSG_WIN32" */
const char *QD_TraceKindWinsock(void);       /* "QD_TRACEMSG_WINSOCK" */
const char *QD_TraceKindWin32Exception(void); /* "QD_TRACEMSG_WIN32EXCEPTION" */
const char *QD_TraceKindAlloc(void);         /* "QD_TRACEMSG_ALLOC" */

/* 1 when the record or extension has the given kind (text comparison), else 0. */
int QD_TraceKindIs(const QD_TRACEMSG_EXT *ext, const char *kind);
/* First extension after the base record of the given kind, or null. */
QD_TRACEMSG_EXT *QD_TraceExtFind(const QD_TRACEMSG *record, const char *kind);

/* Handler table. */
QD_STATUS QD_TraceHandlerConfigure(QD_TRACE_HANDLER *handler, const char *name, uint32_t mode);
QD_STATUS QD_TraceHandlerRegister(QD_TRACE_HANDLER *handler);
/* Number of entries in the handler table (for checks and tests). */
int QD_TraceHandlerCount(void);

/* Hands a record to the handlers; the last handler's status, 301 when a handler stopped the
 * chain, when no handler is registered or when the calling thread is already in the chain. */
QD_STATUS QD_TraceDispatch(QD_TRACEMSG *record);

/* The calling thread's trace state (adopting the thread when needed); null when none. */
QD_TRACE_STATE *QD_TraceThreadState(void);

/* Frames: push at an operation's entry, pop at its exit. Push and pop give 95 on a thread
 * without per-thread record; pop gives 2 when nothing is pushed. */
void QD_TraceFrameInit(QD_TRACEMSG_SRC *frame, const char *category, const char *function,
                       const char *file, int32_t line);
QD_STATUS QD_TraceFramePush(QD_TRACEMSG_SRC *frame);
QD_STATUS QD_TraceFramePop(void);
QD_TRACEMSG_SRC *QD_TraceFrameTop(void);

/* Tracing of the calling thread on (1) or off (0); 22 without per-thread record. */
QD_STATUS QD_TraceThreadEnable(int32_t flag);
QD_STATUS QD_TraceThreadIsEnabled(int32_t *flag);

/* Emitters: build the record chain on the stack, dispatch it and return the error given, so
 * that the caller wraps the conversion to a status around the call. */
int32_t QD_TraceLibc(QD_TRACE_LEVEL level, const char *category, const char *function,
                     int32_t err, const char *file, int32_t line);
uint32_t QD_TraceWin32(QD_TRACE_LEVEL level, const char *category, const char *function,
                       uint32_t err, const char *file, int32_t line);
int32_t QD_TraceWinsock(QD_TRACE_LEVEL level, const char *category, const char *function,
                        int32_t err, const char *file, int32_t line);

/* The function that turns a socket error into a status for socket trace records; stored only.
 * Returns the function given. */
typedef QD_STATUS (*QD_TRACE_WINSOCK_MAPPER)(int32_t err);
QD_TRACE_WINSOCK_MAPPER QD_TraceWinsockSetMapper(QD_TRACE_WINSOCK_MAPPER mapper);

/* A plain text record (base record and a source frame linked to the thread's frames);
 * returns the dispatch status. The formatted form cuts the text to 1023 characters. */
QD_STATUS QD_TraceText(QD_TRACE_LEVEL level, const char *category, const char *text,
                       const char *file, int32_t line);
QD_STATUS QD_TraceTextF(QD_TRACE_LEVEL level, const char *category, const char *file,
                        int32_t line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

/* Call-site macros. */
#define QD_TRACE_LIBC(level, category, function, err) \
  QD_TraceLibc((level), (category), (function), (err), __FILE__, __LINE__)
#define QD_TRACE_WIN32(level, category, function, err) \
  QD_TraceWin32((level), (category), (function), (err), __FILE__, __LINE__)
#define QD_TRACE_WINSOCK(level, category, function, err) \
  QD_TraceWinsock((level), (category), (function), (err), __FILE__, __LINE__)
/* A failed Linux call: traces errno at level 30 and yields its status. Use right after the
 * call, before anything else can change errno. */
#define QD_TRACE_ERRNO(category, function)                                                  \
  QD_ErrorFromErrno(QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, (category), (function), errno,   \
                                 __FILE__, __LINE__))
/* The same for an error number a call returned instead of setting errno (pthread_*). */
#define QD_TRACE_ERR(category, function, err)                                               \
  QD_ErrorFromErrno(QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, (category), (function), (err),   \
                                 __FILE__, __LINE__))
#define QD_TRACE_TEXT(level, category, text) \
  QD_TraceText((level), (category), (text), __FILE__, __LINE__)
#define QD_TRACE_TEXTF(level, category, ...) \
  QD_TraceTextF((level), (category), __FILE__, __LINE__, __VA_ARGS__)
/* Declares a frame named var for the enclosing function and pushes it; pop it with
 * QD_TraceFramePop() before every return. */
#define QD_TRACE_FRAME_PUSH(var, category)                          \
  QD_TRACEMSG_SRC var;                                              \
  QD_TraceFrameInit(&(var), (category), __func__, __FILE__, __LINE__); \
  QD_TraceFramePush(&(var))

#ifdef __cplusplus
}
#endif

#endif
