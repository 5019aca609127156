// controle_redecard: the daily control files of the Redecard module and their store of open
// files.
//
// A control file, log/controles/<company>/rsf_<MMDD>.<extension>, holds fixed-size records
// (the EMV results of chip transactions): a header "DD/MM/YY" NUL "0200" NUL padded with zeros
// to one record, then record n at n x size (numbers from 1). Files are opened for reading and
// writing with write-through, so a record is on disk when its write returns. At most 500 files
// stay open, sorted by day and company; a 501st closes the one of the oldest day. The store is
// process-wide and used under the module's transaction mutex only.
#pragma once

#include <stdint.h>
#include <time.h>

#include "qd_file.h"

namespace redecard {

constexpr uint32_t MAX_ARQ_CONTROLE_ABERTOS = 500;
constexpr uint32_t TAM_REG_CONTROLE = 529;

// The store's settings (module start: "005", 529, 5); the soft limit on open files goes up to
// the hard one for the 500 files. A record size of 0 leaves the store uninitialised.
void InicializaArqControle(const char *extensao, uint32_t tamanhoRegistro, int32_t rede);

// Appends the record (the store's record size) to the company's file of the day MMDD (today
// when null), creating directories and file when needed; *numero gets its number. 0, -1, or
// -1000 when the store is not initialised.
int GravaRegistroControle(const char *empresa, const void *registro, const char *mmdd,
                          uint32_t *numero);
// Reads record `numero` of the day's file into the buffer (zeroed first); the file is not
// created and not extended: a record that starts beyond the end fails. 0, -1, or -1020 when the
// store is not initialised.
int LeRegistroControle(const char *empresa, void *buffer, uint32_t numero, const char *mmdd);
// Closes the company's file of the day and drops it from the store: 0 (also when it was not
// open), -1 when the close failed.
int FechaArqControle(const char *empresa, const char *mmdd);
// Closes every file of the store (module end).
void FechaTodosArqControle(void);
// The number of files the store holds open.
uint32_t NumArqControleAbertos(void);

// Moves to record `*numero` of an open file with records of `tamanho` bytes and gives its
// offset. Append (`acrescenta` 1): the file is first padded with zeros to a whole number of
// records and *numero becomes the next number. Else a file shorter than the record's offset is
// extended with zeros in blocks of 32,768 bytes when `estende` is 1, and fails otherwise.
// 0 or -1.
int PosicionaRegistroControle(QD_FILE **arquivo, uint32_t tamanho, uint32_t *numero,
                              int acrescenta, int estende, int64_t *offset);

// Opens log/controles/<company>/tabtxemv.<extension> for reading and writing (directories
// created), creating it when `cria` is 1: 1 opened (*arquivo set), 0 not.
int AbreArqTabEnvioEmv(QD_FILE **arquivo, const char *empresa, int cria);

// The YYYYMMDD of a control file's day MMDD seen at `quando` (now when null): the year of
// `quando`, plus 1 in December for a January day, minus 1 for a month more than one month
// ahead.
void MontaDataArqControle(const struct tm *quando, const char *mmdd, char aaaammdd[9]);

}  // namespace redecard
