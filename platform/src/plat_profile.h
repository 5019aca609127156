/* plat_profile: the private-profile calls (ini files read and written by section and key).
 *
 * The file format:
 *  - lines end at a line feed; a carriage return before it is dropped; every line is trimmed
 *    of blanks (spaces and tabs) before it is looked at;
 *  - a line whose first character is ';' is a comment (a ';' after a value belongs to the
 *    value);
 *  - "[name]" opens a section (text after the closing bracket is ignored);
 *  - "key=value" inside a section: key and value are trimmed; lines without '=' and lines
 *    before the first section are ignored by the reads and kept by the writes;
 *  - section and key names compare ignoring ASCII case; the first section of a name and the
 *    first key of a name in it count.
 *
 * The path goes through the platform resolver (plat_path.h). Reads take a shared lock on the
 * file and writes an exclusive one (flock, retried for about 5 s while someone else holds it).
 * A write builds the new text in a temporary file "ini" + 6 random characters + ".tmp" in the
 * same directory, flushes it to disk and renames it over the file, so a reader sees either the
 * old or the new file, never a mix; lines the write does not touch keep their bytes, and new
 * lines end with CR LF. */
#ifndef PLAT_PROFILE_H
#define PLAT_PROFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Files larger than this are not read (reads give the default, writes EFBIG). */
#define PLAT_PROFILE_FILE_MAX (16u * 1024u * 1024u)

/* Copies the value of `key` in `section` into `buffer` (at most size - 1 characters, always
 * terminated when size > 0) and returns the characters copied. A missing file, section or key,
 * or an unreadable file, gives the default (null counts as "") without its trailing blanks.
 * A null section lists the file's section names, a null key the key names of the section:
 * each name NUL-terminated, the list ended by a second NUL; the result is the length without
 * that last NUL; a list that does not fit is cut, ends in two NULs and gives size - 2. */
uint32_t PLAT_ProfileGetString(const char *section, const char *key, const char *deflt,
                               char *buffer, uint32_t size, const char *file);

/* The value of `key` as an integer: the default when the file, section or key is missing or
 * the value is empty; otherwise an optional sign and decimal digits, or "0x" and hexadecimal
 * digits, up to the first other character (no digits: 0). */
uint32_t PLAT_ProfileGetInt(const char *section, const char *key, int32_t deflt,
                            const char *file);

/* Writes "key=value" into the section: replaces the first line of the key (the key keeps the
 * spelling found in the file), else adds the line after the section's last line, else adds the
 * section at the end of the file; a missing file is created. A null value deletes the key's
 * line; a null key deletes the section's header and its lines up to the next header; deleting
 * what does not exist succeeds and changes nothing. Returns 0, EINVAL for a null section or
 * file, or the errno of the failing call (the file is then unchanged). */
int PLAT_ProfileWriteString(const char *section, const char *key, const char *value,
                            const char *file);

#ifdef __cplusplus
}
#endif

#endif
