/* plat_machineid: the identifier of this installation of the operating system, as a text that
 * stays the same across restarts (the first line of /etc/machine-id). */
#ifndef PLAT_MACHINEID_H
#define PLAT_MACHINEID_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_MACHINEID_ARQUIVO "/etc/machine-id"

/* Copies the first line of the file (without its line end) and a NUL into `out`; *len gets the
 * bytes written, the NUL included. 0, 2 when the file is missing, 61 when its first line is
 * empty, 90 when the line and its NUL do not fit `size`, 22 for bad arguments, or the errno of
 * the failed open or read. Nothing but the NUL-terminated line is written on success; on
 * failure `out` is emptied when it has room. */
int32_t PLAT_MachineIdLe(const char *arquivo, char *out, uint32_t size, uint32_t *len);
/* The same for PLAT_MACHINEID_ARQUIVO. */
int32_t PLAT_MachineId(char *out, uint32_t size, uint32_t *len);

#ifdef __cplusplus
}
#endif

#endif
