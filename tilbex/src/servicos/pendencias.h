/* pendencias: PDV requests handed over as files. A program outside the system writes one
 * protected PDV message per file into "/morvo/pendencia" (below the product root); a file whose
 * name, after its first '.', is "tmp" (any case) is still being written and is left alone. A
 * thread takes the files one at a time in name order, routes each like a PDV request and
 * forwards it to its network's module without a slot (the module's reply reaches no PDV), and
 * deletes it: event 80 when forwarded, 112 when its network's link is down (the request is then
 * dropped); both carry the request with its card data masked.
 *
 * Files are taken as the administration files are (LeInicioArquivo): regular files only, no
 * symbolic link followed, at most 1,024 bytes read. A file under 32 bytes is still being
 * written: it stays, and the files after it are taken in the same pass. The directory's owner
 * and mode are not checked: the writer may run as another user.
 *
 * Start-up installs IniciaTrataPendencias into its ServicosTilbex entry (InstalaPendencias). */
#ifndef TILBEX_PENDENCIAS_H
#define TILBEX_PENDENCIAS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PENDENCIAS_DIRETORIO "/morvo/pendencia"
#define PENDENCIAS_TAM_LEITURA 1024
#define PENDENCIAS_TAM_MINIMO 32
#define PENDENCIAS_PILHA 0x4800u
#define PENDENCIAS_ESPERA_MS 2000u        /* nothing to take, or a file that cannot be read */
#define PENDENCIAS_INTERVALO_MS 400u      /* after each file */
#define PENDENCIAS_PAUSA_ENTRADA_MS 200u  /* between two entries of the listing */
#define PENDENCIAS_EVENTO_ENVIADA 80
#define PENDENCIAS_EVENTO_DESCARTADA 112

/* Results of TrataArquivoPendencia. */
#define PENDENCIA_CONSUMIDA 0     /* forwarded or dropped, and deleted */
#define PENDENCIA_INCOMPLETA 1    /* under 32 bytes: stays */
#define PENDENCIA_ILEGIVEL 2      /* could not be opened or read: stays */

/* The first file to take whose name comes after `depois` in name order ("" for the first of
 * all): 1 with its path in `caminho` (`tam` bytes) and its name in `nome` (`tam_nome` bytes),
 * else 0. */
int ProcuraArquivoPendencia(const char *depois, char *caminho, size_t tam, char *nome,
                            size_t tam_nome);

/* Takes one file: PENDENCIA_* above. A message that cannot be unprotected is dropped (event
 * 112, the copy masked as one without structure) and deleted. */
int TrataArquivoPendencia(const char *caminho);

/* The thread (argument ignored): ends at once when the directory does not exist, else takes
 * files for ever. */
void TrataPendencias(void *argumento);

/* Starts the thread; an operator message when it cannot be started. */
void IniciaTrataPendencias(void);

/* Puts IniciaTrataPendencias into its ServicosTilbex entry. */
void InstalaPendencias(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_PENDENCIAS_H */
