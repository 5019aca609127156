// ultima_trn_redecard: the last-transaction table (see the header).
#include "ultima_trn_redecard.h"

#include <stdlib.h>
#include <string.h>

#include "qd_mem.h"

namespace redecard {

namespace {

EntradaUltimaTrn *g_tab;  // MAX_ULTIMA_TRN entries, allocated on first use
uint32_t g_quantidade;

// Allocates the zeroed table at the first need and reports whether it exists. After a failed
// allocation the pointer stays null, so the next call tries again.
bool Tabela() {
  if (g_tab == nullptr)
    g_tab = static_cast<EntradaUltimaTrn *>(QD_MemMallocZero(MAX_ULTIMA_TRN * sizeof(EntradaUltimaTrn)));
  return g_tab != nullptr;
}

}  // namespace

void InicializaTabUltimaTrn() {
  if (Tabela()) memset(g_tab, 0, MAX_ULTIMA_TRN * sizeof(EntradaUltimaTrn));
  g_quantidade = 0;
}

int32_t ProcuraUltimaTrnTerminal(const char *empresa, const char *terminal) {
  if (g_tab == nullptr || empresa == nullptr || terminal == nullptr) return -1;
  // A linear scan over the entries in use. GuardaEntradaUltimaTrn searches here before it adds, so
  // a company and terminal pair has one entry and the first match is the only one.
  for (uint32_t i = 0; i < g_quantidade; ++i)
    if (memcmp(g_tab[i].empresa, empresa, 8) == 0 && memcmp(g_tab[i].terminal, terminal, 8) == 0)
      return static_cast<int32_t>(i);
  return -1;
}

void MontaEntradaUltimaTrn(const RegLogRedecard *regLog, const char *ano, EntradaUltimaTrn *entrada) {
  // Zeroed first, so that a year shorter than 4 characters leaves zeros behind it rather than
  // stack bytes; GuardaUltimaTrnTerminal passes an uninitialized entry.
  memset(entrada, 0, sizeof *entrada);
  memcpy(entrada->empresa, CampoRegLog(regLog, RLR_EMPRESA), 8);
  memcpy(entrada->terminal, CampoRegLog(regLog, RLR_TERMINAL), 8);
  memcpy(entrada->ano, ano, strnlen(ano, 4));
  memcpy(entrada->data, CampoRegLog(regLog, RLR_DATA), 4);
  memcpy(entrada->nsu, CampoRegLog(regLog, RLR_NSU), 6);
  entrada->nid = regLog->bytes[RLR_NID];
}

void GuardaEntradaUltimaTrn(const EntradaUltimaTrn *entrada) {
  if (!Tabela()) return;
  // The terminal's own entry is overwritten if it has one; otherwise a free slot is taken, and
  // only a full table gives up another terminal's entry.
  int32_t i = ProcuraUltimaTrnTerminal(entrada->empresa, entrada->terminal);
  if (i < 0 && g_quantidade < MAX_ULTIMA_TRN) i = static_cast<int32_t>(g_quantidade++);
  if (i < 0) {
    // Full: the first entry of another day, else the last one.
    i = MAX_ULTIMA_TRN - 1;
    // A day is the year and the date together. If all entries are of the new entry's day, the last
    // slot is reused, so further new terminals that day replace one another there.
    for (uint32_t k = 0; k < MAX_ULTIMA_TRN; ++k) {
      if (memcmp(g_tab[k].ano, entrada->ano, 4) != 0 || memcmp(g_tab[k].data, entrada->data, 4) != 0) {
        i = static_cast<int32_t>(k);
        break;
      }
    }
  }
  g_tab[i] = *entrada;
}

void GuardaUltimaTrnTerminal(const RegLogRedecard *regLog, const char *ano) {
  EntradaUltimaTrn e;
  MontaEntradaUltimaTrn(regLog, ano, &e);
  GuardaEntradaUltimaTrn(&e);
}

uint32_t QuantidadeUltimaTrn() { return g_quantidade; }

const EntradaUltimaTrn *EntradaUltimaTrnTerminal(uint32_t indice) {
  return g_tab != nullptr && indice < MAX_ULTIMA_TRN ? &g_tab[indice] : nullptr;
}

size_t CopiaAtePontoVirgula(const char *origem, char *destino, size_t n) {
  size_t i = 0;
  // The limit is tested last, so origem[n] is looked at too: with n 2, "12;3" copies "12" and
  // returns 3, the separator included, while "123;" returns 2 and leaves the reader inside the
  // item.
  while (origem[i] != '\0' && origem[i] != ';' && i < n) {
    destino[i] = origem[i];
    ++i;
  }
  return origem[i] == ';' ? i + 1 : i;
}

size_t CopiaAteDelimitador(const char *origem, char *destino, size_t n, char delimitadorA,
                           char delimitadorB, char *encontrado) {
  size_t i = 0;
  while (origem[i] != '\0' && origem[i] != delimitadorA && origem[i] != delimitadorB && i < n) {
    destino[i] = origem[i];
    ++i;
  }
  // A delimiter directly after n copied characters still counts as met. NUL in *encontrado means
  // that the text ended or that the item was longer than n.
  const char c = origem[i] == delimitadorA || origem[i] == delimitadorB ? origem[i] : '\0';
  if (encontrado != nullptr) *encontrado = c;
  return c != '\0' ? i + 1 : i;
}

int VerificaTrat1(const char *dados, size_t tamanho) {
  static constexpr char kItem[] = "TRAT:";
  if (dados == nullptr) return 0;
  const char *fim = dados + tamanho;
  for (const char *p = dados; p + sizeof kItem - 1 <= fim; ++p) {
    // The item must open a field, at the start of the data or after a NUL, so "TRAT:" inside
    // another field's value does not match. Only the first such field is judged.
    if ((p != dados && p[-1] != '\0') || memcmp(p, kItem, sizeof kItem - 1) != 0) continue;
    // The value ends at the field's NUL or at the end of the data.
    char valor[256] = {};
    const char *v = p + sizeof kItem - 1;
    for (size_t i = 0; v + i < fim && v[i] != '\0' && i < sizeof valor - 1; ++i) valor[i] = v[i];
    // For "100;01" the first copy takes "10", the skip passes the rest and its ';', and "01" then
    // gives 1. A non-empty rest consumes at least one character, so q moves on and q[-1] is valid.
    for (const char *q = valor; *q != '\0';) {
      char item[3] = {};
      const size_t usados = CopiaAtePontoVirgula(q, item, 2);
      if (atoi(item) == 1) return 1;
      q += usados;
      if (q[-1] != ';') {  // an item of more than 2 characters: its rest is skipped
        // A last item without ';' comes here too; q then goes to the NUL and the loop ends.
        const char *pv = strchr(q, ';');
        q = pv != nullptr ? pv + 1 : q + strlen(q);
      }
    }
    return 0;
  }
  return 0;
}

}  // namespace redecard
