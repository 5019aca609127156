/* Status codes of the runtime and the error model.
 *
 * A QD_STATUS is 0 on success; otherwise the Linux errno number of the failure (1-122), one of
 * the runtime's own conditions (301 and up), or a code of another unit's range. The Win32 and
 * C run-time tables survive as pure conversion functions for codes that still arrive in those
 * numberings (peers, stored records). */
#ifndef QD_STATUS_H
#define QD_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t QD_STATUS;

/* Group 1: the Linux errno table. 41 and 58 have no name. */
#define QD_EPERM 1
#define QD_ENOENT 2
#define QD_ESRCH 3
#define QD_EINTR 4
#define QD_EIO 5
#define QD_ENXIO 6
#define QD_E2BIG 7
#define QD_ENOEXEC 8
#define QD_EBADF 9
#define QD_ECHILD 10
#define QD_EAGAIN 11
#define QD_ENOMEM 12
#define QD_EACCES 13
#define QD_EFAULT 14
#define QD_ENOTBLK 15
#define QD_EBUSY 16
#define QD_EEXIST 17
#define QD_EXDEV 18
#define QD_ENODEV 19
#define QD_ENOTDIR 20
#define QD_EISDIR 21
#define QD_EINVAL 22
#define QD_ENFILE 23
#define QD_EMFILE 24
#define QD_ENOTTY 25
#define QD_ETXTBSY 26
#define QD_EFBIG 27
#define QD_ENOSPC 28
#define QD_ESPIPE 29
#define QD_EROFS 30
#define QD_EMLINK 31
#define QD_EPIPE 32
#define QD_EDOM 33
#define QD_ERANGE 34
#define QD_EDEADLK 35
#define QD_ENAMETOOLONG 36
#define QD_ENOLCK 37
#define QD_ENOSYS 38
#define QD_ENOTEMPTY 39
#define QD_ELOOP 40
#define QD_ENOMSG 42
#define QD_EIDRM 43
#define QD_ECHRNG 44
#define QD_EL2NSYNC 45
#define QD_EL3HLT 46
#define QD_EL3RST 47
#define QD_ELNRNG 48
#define QD_EUNATCH 49
#define QD_ENOCSI 50
#define QD_EL2HLT 51
#define QD_EBADE 52
#define QD_EBADR 53
#define QD_EXFULL 54
#define QD_ENOANO 55
#define QD_EBADRQC 56
#define QD_EBADSLT 57
#define QD_EBFONT 59
#define QD_ENOSTR 60
#define QD_ENODATA 61
#define QD_ETIME 62
#define QD_ENOSR 63
#define QD_ENONET 64
#define QD_ENOPKG 65
#define QD_EREMOTE 66
#define QD_ENOLINK 67
#define QD_EADV 68
#define QD_ESRMNT 69
#define QD_ECOMM 70
#define QD_EPROTO 71
#define QD_EMULTIHOP 72
#define QD_EDOTDOT 73
#define QD_EBADMSG 74
#define QD_EOVERFLOW 75
#define QD_ENOTUNIQ 76
#define QD_EBADFD 77
#define QD_EREMCHG 78
#define QD_ELIBACC 79
#define QD_ELIBBAD 80
#define QD_ELIBSCN 81
#define QD_ELIBMAX 82
#define QD_ELIBEXEC 83
#define QD_EILSEQ 84
#define QD_ERESTART 85
#define QD_ESTRPIPE 86
#define QD_EUSERS 87
#define QD_ENOTSOCK 88
#define QD_EDESTADDRREQ 89
#define QD_EMSGSIZE 90
#define QD_EPROTOTYPE 91
#define QD_ENOPROTOOPT 92
#define QD_EPROTONOSUPPORT 93
#define QD_ESOCKTNOSUPPORT 94
#define QD_EOPNOTSUPP 95
#define QD_EPFNOSUPPORT 96
#define QD_EAFNOSUPPORT 97
#define QD_EADDRINUSE 98
#define QD_EADDRNOTAVAIL 99
#define QD_ENETDOWN 100
#define QD_ENETUNREACH 101
#define QD_ENETRESET 102
#define QD_ECONNABORTED 103
#define QD_ECONNRESET 104
#define QD_ENOBUFS 105
#define QD_EISCONN 106
#define QD_ENOTCONN 107
#define QD_ESHUTDOWN 108
#define QD_ETOOMANYREFS 109
#define QD_ETIMEDOUT 110
#define QD_ECONNREFUSED 111
#define QD_EHOSTDOWN 112
#define QD_EHOSTUNREACH 113
#define QD_EALREADY 114
#define QD_EINPROGRESS 115
#define QD_ESTALE 116
#define QD_EUCLEAN 117
#define QD_ENOTNAM 118
#define QD_ENAVAIL 119
#define QD_EISNAM 120
#define QD_EREMOTEIO 121
#define QD_EDQUOT 122

/* Group 2: the runtime's own conditions. */
#define QD_SUCCESS 0
#define QD_FINISHED 301                /* work complete; a trace handler stops the chain */
#define QD_ERROR_BUFFER_POSITION 302   /* buffered file layer only */
#define QD_CONTINUE 303                /* a hook declines and lets the default run */
#define QD_NOTFOUND 304                /* looked-up item does not exist */
#define QD_NEGREQUEST 305              /* a queue read delivered a control message */
#define QD_ECOSMIC 306                 /* named only */
#define QD_EINTEGRITY 307              /* named only */
#define QD_ABANDONED 401               /* a lock's owner died holding it */
#define QD_ERROR_SHARING_VIOLATION 402 /* file open elsewhere in a conflicting way */
#define QD_WSANOTINITIALISED 403
#define QD_EAI_GENERIC 500
#define QD_EAI_BADFLAGS 501
#define QD_EAI_NONAME 502
#define QD_EAI_AGAIN 503
#define QD_EAI_FAIL 504
#define QD_EAI_NODATA 505
#define QD_EAI_FAMILY 506
#define QD_EAI_SOCKTYPE 507
#define QD_EAI_SERVICE 508
#define QD_EAI_ADDRFAMILY 509
#define QD_EAI_OVERFLOW 512
#define QD_ERROR_GENERIC_SOCKET 1000
#define QD_ERROR_GENERIC 1001

/* Error sources for QD_ErrorSourceGet. */
typedef int32_t QD_ERRSOURCE;
#define QD_ERRSOURCE_CRT 0    /* errno of the calling thread, run-time text */
#define QD_ERRSOURCE_SYSTEM 1 /* errno of the calling thread, system text */
#define QD_ERRSOURCE_READER2 2
#define QD_ERRSOURCE_READER3 3

/* An error reader: writes the last error as a 32-bit integer into value (whose size must be 4)
 * and its text into text, cut to textsize. Either buffer may be null. */
typedef QD_STATUS (*QD_ERROR_READER)(void *value, uint32_t valuesize, char *text,
                                     uint32_t textsize);

/* Status of a Win32 error number; 1001 for anything not in the table. */
QD_STATUS QD_ErrorFromWin32(uint32_t win32error);
/* Status of a value of the Windows C run-time's errno numbering; 1001 for anything unlisted. */
QD_STATUS QD_ErrorFromCrtErrno(int crterrno);
/* Status of a socket error in the Winsock numbering (codes written by peers, stored records):
 * 0 gives 0; anything above 11004 or not in the table gives 1001. */
QD_STATUS QD_ErrorFromWinsock(int32_t wsaerror);
/* Status of a Linux errno value: 0 and 1-122 give themselves, anything else 1001. */
QD_STATUS QD_ErrorFromErrno(int err);
/* Constant name of a status ("QD_EPERM"), "QD_ERROR_UNKNOWN" for values not named. */
const char *QD_ErrorName(QD_STATUS status);
/* System message text of an errno value, trailing line end removed; always 0. */
QD_STATUS QD_ErrorSystemText(int syserror, char *buffer, uint32_t size);
/* Last error of a source through its reader; 38 when the source has no reader. */
QD_STATUS QD_ErrorSourceGet(QD_ERRSOURCE source, void *value, uint32_t valuesize, char *text,
                            uint32_t textsize);
/* Install (null: remove) the reader of source 2 / source 3. Set once at start-up. */
void QD_ErrorSourceSet2(QD_ERROR_READER reader);
void QD_ErrorSourceSet3(QD_ERROR_READER reader);

#ifdef __cplusplus
}
#endif

#endif
