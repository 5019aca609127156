/* ini_tilbex: Tilbex's own ini library, in four layers:
 *  1. wrappers over the profile calls (plat_profile.h) and a file-existence test;
 *  2. a line parser for what the profile calls cannot express: keys inside numbered range
 *     blocks ({low-high} or {value} lines within a section), files without sections, listings,
 *     and rewriting a file without one key or one section;
 *  3. an in-memory ini image that collects sections and keys and writes them to a fresh file;
 *  4. accessors of section [MORVO] of "/morvo/config/morvo.ini".
 *
 * The line parser's rules: a line holds at most 700 characters (a longer one is read as several
 * lines); a carriage return before the line feed is dropped; lines are trimmed of spaces (not
 * tabs); a section header is exactly "[" + name + "]" after trimming; a block header begins
 * with "{"; a key line holds "=" (name before the first "=", trimmed; value after it); names
 * and bounds compare ignoring ASCII case; a key search runs from its header to the next line
 * that begins with "[" or "{"; section names and searched values of 127 characters or more
 * are never found.
 *
 * Files opened by the line parser are shared through flock: readers take a shared lock,
 * rewriters an exclusive one; a lock held by another is waited for in 100 ms steps, 50 tries. */
#ifndef TILBEX_INI_TILBEX_H
#define TILBEX_INI_TILBEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Profile-call wrappers ------------------------------------------------------------------ */

/* 1 when the path (a file name or a pattern with '*' and '?') finds an entry, else 0. */
int EncontraArquivo(const char *caminho);
/* The key's integer, or the default (missing file, section, key, or empty value). */
int LeIniInt(const char *secao, const char *chave, int padrao, const char *arquivo);
/* The key's text into the buffer (the size is taken as a 16-bit value; a negative one copies
 * nothing): the characters copied; null section or key: the names listed, NUL-separated, ended
 * by a second NUL. */
int LeIniString(const char *secao, const char *chave, const char *padrao, char *buffer,
                int tamanho, const char *arquivo);
/* Nonzero on success; 0 and nothing done for a null section. A null key deletes the section,
 * a null text the key. */
int GravaIniString(const char *secao, const char *chave, const char *texto, const char *arquivo);
/* GravaIniString of the integer as "%d". */
int GravaIniInt(const char *secao, const char *chave, int valor, const char *arquivo);

/* ---- Line parser: reading --------------------------------------------------------------- */

/* An ini file opened by the line parser (AbreArquivoIni). */
typedef struct ArquivoIni ArquivoIni;

/* Opens the file for the line parser: without `cria` it must exist (else null at once) and is
 * shared with other readers; with `cria` it is created when missing and held exclusively. A
 * lock held by someone else is retried every 100 ms, 50 times. Null on failure. */
ArquivoIni *AbreArquivoIni(const char *arquivo, int cria);
void FechaArquivoIni(ArquivoIni *ini);

/* The key of the first range block of the section that holds `valor`, converted as a decimal
 * integer (sign and digits up to the first other character); the default when the file, the
 * section, the block or the key is missing or the value is empty. */
int LeIniIntFaixa(const char *secao, const char *valor, const char *chave, int padrao,
                  const char *arquivo);
/* The key's value from the block, cut to tamanho - 1 characters and then trimmed: its length;
 * on any failure the default cut the same way (not trimmed). A null section lists the
 * sections, a null key the key names from the block to the next section header; both return
 * the bytes used. */
int LeIniStringFaixa(const char *secao, const char *valor, const char *chave, const char *padrao,
                     char *buffer, int tamanho, const char *arquivo);
/* The same for a file without sections: the key is searched from the first line to the first
 * line that begins with "[" or "{"; a null key lists the key names up to the first "[". */
int LeChaveSemSecao(const char *chave, const char *padrao, char *buffer, int tamanho,
                    const char *arquivo);
/* Zero-fills the buffer, then lists the text between "[" and "]" of every line that begins
 * with "[" and holds "]", each NUL-terminated, while room is left: the bytes used. */
int ListaSecoesIni(char *buffer, int tamanho, const char *arquivo);
/* Lists the key names of the key lines from the file's current position to the next line that
 * begins with "[" (block headers do not stop it): the bytes used. Closes the file. */
int ListaChavesIni(ArquivoIni *ini, char *buffer, int tamanho);

/* ---- Line parser: rewriting ------------------------------------------------------------- */

#define TLX_INI_MAX_REESCRITA 262144 /* largest file the rewriting operations accept */

/* Removes the key's line from the section, or with a null key the section's header and all its
 * lines up to the next header. The file comes out re-indented (a blank line before each
 * section header, two spaces before every other line, CR LF line ends). 1 when done (also when
 * the section is not there: the file is then left as it was; a missing file is created empty),
 * 0 on failure (a file above 262,144 bytes among others). */
int ApagaChaveIni(const char *secao, const char *chave, const char *arquivo);
/* In a file without sections: replaces the first line of the key by name=value (the name as
 * found), or removes it when the value is null; appends "key=value" when no line matches and
 * a value is given. Re-indented as above. 1 or 0. */
int GravaChaveSemSecao(const char *chave, const char *valor, const char *arquivo);

/* ---- In-memory image ---------------------------------------------------------------------- */

#define TLX_INI_ERRO_IMAGEM 3 /* result of GravaIniMemoria after a failed enlargement */

/* Sections and keys in one buffer: section records {name, first key, next section} + name,
 * key records {name, value, next key} + name + value, as 32-bit little-endian offsets from the
 * buffer start (0 = none; the first section sits at 0). */
typedef struct ImagemIni {
  unsigned char *buffer;
  int32_t usado;
  int32_t capacidade;
  int32_t incremento;
  int32_t falhou;
  int32_t erro;
} ImagemIni;

/* 0, or 1 when the buffer cannot be allocated. */
int InicializaIniMemoria(ImagemIni *imagem, int32_t tamanho_inicial, int32_t incremento);
/* Adds a key (sections keep the order they were first named in, keys the order added; a key
 * added twice is stored twice); nothing once the image has failed. An enlargement that fails
 * marks the image failed with error 3 and drops the key. */
void IncluiChaveIniMemoria(ImagemIni *imagem, const char *secao, const char *chave,
                           const char *valor);
void IncluiChaveIniMemoriaInt(ImagemIni *imagem, const char *secao, const char *chave, int valor);
/* Deletes the file and writes the image in one pass (up to 5 attempts), with the content and
 * layout that writing every key with the profile write would give: "[section]" and "key=value"
 * lines ending in CR LF, a key named twice in a section on its first line with the last value.
 * The text goes to a work copy beside the file ("<file>.gravando"), flushed and renamed over
 * it. 0 written; 3 when the image failed earlier; 2 when it holds nothing (the file is not
 * touched); 1 when a write failed, with its error in *erro (0 otherwise), after an event record
 * 69 with the fields section, key (the image's first), file and the 4-byte error
 * (GravaAuditCampos). The buffer is freed in every case. */
int GravaIniMemoria(ImagemIni *imagem, const char *arquivo, int *erro);

/* ---- [MORVO] of "/morvo/config/morvo.ini" -------------------------------------------------- */

#define TLX_PERFIL_HANDLE 102
#define TLX_ARQ_MORVO_INI "/morvo/config/morvo.ini"
#define TLX_TAM_TAB_LOG 290   /* TAB_LOG: up to 289 characters */
#define TLX_TAM_TAB_AUDIT 130 /* TAB_AUDIT: up to 129 characters */

/* The profile-handle emulation: one process-wide remembered file name. */
int AbrePerfil(const char *arquivo);
/* Reads into the buffer when the handle is 102, else (or when nothing is read) copies the
 * default; the length of the result plus one. */
int LePerfilString(int handle, const char *secao, const char *chave, const char *padrao,
                   char *buffer, int tamanho);
/* 1 when the handle is 102 and the profile write succeeded. */
int GravaPerfilString(int handle, const char *secao, const char *chave, const char *texto);
/* Forgets the file name: 1. */
int FechaPerfil(int handle);

/* Each 1 on success, 0 otherwise. */
int LeUltimaData(int32_t *data);
int GravaUltimaData(int32_t data);
/* 60 and 25 for missing or empty keys; 1 only when both were present. */
int LeCoordenadas(int32_t *abscissa, int32_t *ordenada);
int GravaCoordenadas(int32_t abscissa, int32_t ordenada);
/* `texto` holds TLX_TAM_TAB_LOG (TLX_TAM_TAB_AUDIT) bytes. */
int LeTabLog(char *texto);
int GravaTabLog(const char *texto);
int LeTabAudit(char *texto);
int GravaTabAudit(const char *texto);

#ifdef __cplusplus
}
#endif

#endif
