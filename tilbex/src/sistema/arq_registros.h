/* arq_registros: files of fixed-length records addressed by record number, in the log
 * directory "../log/" beside the program.
 *
 * The caller's record buffer is the record number as a 16-bit big-endian word, then the record
 * data (record size bytes). Record n lies at byte n x record size; the file has no header. A
 * control block carries a check word (the handle's low 16 bits XOR the record size XOR 0x55AA)
 * that every operation compares first. Every operation returns the status it leaves in the
 * block. A control block belongs to one thread; appends and reads of the last record lock
 * byte 0 of the file against other writers. */
#ifndef TILBEX_ARQ_REGISTROS_H
#define TILBEX_ARQ_REGISTROS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status values. */
#define ARQ_OK 0
#define ARQ_EXISTE 6                /* the file to be created exists already */
#define ARQ_FORA 0x0100             /* record beyond the end, or not read whole */
#define ARQ_VAZIO 0x0300            /* the record is empty (first data byte 0) */
#define ARQ_ERRO_ES 0x2500          /* input/output error or lock failure */
#define ARQ_BLOCO_INVALIDO 0x2800   /* the check word does not match */

#define ARQ_DIRETORIO "../log/"

typedef struct BLOCO_ARQ_REGISTROS {
  char drive;            /* drive letter, blank for none (there are no drives here: ignored) */
  char nome[8];          /* blank-padded */
  char extensao[3];      /* blank-padded */
  int32_t handle;        /* the open file, -1 when closed */
  uint16_t tamanho_registro;
  uint16_t registro_atual;
  uint16_t verificacao;
  uint16_t status;
} BLOCO_ARQ_REGISTROS;

/* The 16-bit value with its two bytes swapped. */
uint16_t InverteWord(uint16_t valor);

/* Creates the file new (not shared, write-through); the record size is the buffer's number
 * field. Fills handle, record size, current number 0 and check word. 6 when it exists. */
int CriaArqRegistros(BLOCO_ARQ_REGISTROS *bloco, const void *registro);
/* Opens the existing file, shared with other readers and writers. */
int AbreArqRegistros(BLOCO_ARQ_REGISTROS *bloco, const void *registro);

/* Reads the record the buffer names into its data (a short read is tried 6 times, 100 ms
 * apart); it becomes the current record. 0x0300 when it is empty. */
int LeRegistro(BLOCO_ARQ_REGISTROS *bloco, void *registro);
/* LeRegistro after checking that the record starts inside the file (else 0x0100 at once). */
int PosicionaLeRegistro(BLOCO_ARQ_REGISTROS *bloco, void *registro);
/* Reads from the current record on, skipping empty ones; the number read goes into the
 * buffer and the current number moves past it. */
int LeProximoRegistro(BLOCO_ARQ_REGISTROS *bloco, void *registro);
/* Writes the data at the buffer's number (a shorter file is first extended with zeros) and
 * flushes; it becomes the current record. */
int GravaRegistroNumero(BLOCO_ARQ_REGISTROS *bloco, const void *registro);
int GravaRegistroAtual(BLOCO_ARQ_REGISTROS *bloco, const void *registro);
/* At the current number minus one (0x0100 when there is none). */
int RegravaRegistroAnterior(BLOCO_ARQ_REGISTROS *bloco, const void *registro);
/* Under the lock of byte 0 (151 tries, 100 ms apart): writes at number file size / record
 * size, or 1 when the file is empty, and puts that number in the buffer. */
int AcrescentaRegistro(BLOCO_ARQ_REGISTROS *bloco, void *registro);
/* Under the same lock: reads record file size / record size - 1. */
int LeUltimoRegistro(BLOCO_ARQ_REGISTROS *bloco, void *registro);
/* File size / record size. */
int ContaRegistros(BLOCO_ARQ_REGISTROS *bloco, uint32_t *quantidade);
/* Closes the file, marks the handle invalid and clears the status. */
int FechaArqRegistros(BLOCO_ARQ_REGISTROS *bloco);
int LimpaStatusArq(BLOCO_ARQ_REGISTROS *bloco);

/* Opens and closes again, when they exist, "../log/log_MMDD" with the extensions ".dat",
 * ".srs", ".tdt" and ".apr" (today's month and day). */
void TocaArquivosLogDia(void);

#ifdef __cplusplus
}
#endif

#endif
