// ultima_trn_redecard: the last transaction each terminal of each company sent (the PDV's undo
// request looks it up), and the small text copiers of the request's lists. One process-wide
// table of 100,000 entries; no lock: every caller holds the transaction mutex.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"
#include "registros_redecard.h"

namespace redecard {

// Zeroes the table and its count.
void InicializaTabUltimaTrn();
// The index of the entry of the company and terminal (8 characters each), else -1.
int32_t ProcuraUltimaTrnTerminal(const char *empresa, const char *terminal);
// Records the log record's transaction as its terminal's last (year "YYYY"). A full table
// reuses the first entry of another day, else the last entry.
void GuardaUltimaTrnTerminal(const RegLogRedecard *regLog, const char *ano);
// The same in two steps, for a transaction whose message leaves later: the entry of the record,
// then its keeping in the table.
void MontaEntradaUltimaTrn(const RegLogRedecard *regLog, const char *ano, EntradaUltimaTrn *entrada);
void GuardaEntradaUltimaTrn(const EntradaUltimaTrn *entrada);
// The entries in use, and one entry.
uint32_t QuantidadeUltimaTrn();
const EntradaUltimaTrn *EntradaUltimaTrnTerminal(uint32_t indice);

// 1 when the request data's "TRAT:" item lists item 1 (2-character items separated by ';').
int VerificaTrat1(const char *dados, size_t tamanho);
// Copies up to the next ';' or the end, at most n characters (no terminator); the characters
// consumed, the ';' included.
size_t CopiaAtePontoVirgula(const char *origem, char *destino, size_t n);
// Copies up to the first of the two delimiters or the end, at most n characters; the
// characters consumed, the delimiter included; *encontrado the delimiter met or NUL.
size_t CopiaAteDelimitador(const char *origem, char *destino, size_t n, char delimitadorA,
                           char delimitadorB, char *encontrado);

}  // namespace redecard
