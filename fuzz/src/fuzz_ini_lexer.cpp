// fuzz_ini_lexer: the ini lexer over text handed in pieces.
//
// Input: two option bytes, then the text. Option byte 0: the parse flags (braces, drain on
// stop, ignore stop, all lines, keep quotes) in bits 0-4, bit 5 a callback that asks to stop at
// the third record. Option byte 1: how many bytes the reader places per call (0: as many as
// asked), so that lines straddle the buffer refills. The callback reads every byte of every
// span it is given and checks the spans against the record's own rules.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "qd_inifile_lexer.h"

namespace {

struct Leitor {
  QD_INIFILE_READER base;
  const uint8_t *dados;
  size_t tamanho;
  size_t pos;
  uint32_t porChamada;
};

QD_STATUS Le(QD_INIFILE_READER *r, uint32_t *count, char *buffer, uint32_t size) {
  Leitor *l = reinterpret_cast<Leitor *>(r);
  size_t n = l->tamanho - l->pos;
  if (n > size) n = size;
  if (l->porChamada && n > l->porChamada) n = l->porChamada;
  memcpy(buffer, l->dados + l->pos, n);
  l->pos += n;
  *count = static_cast<uint32_t>(n);
  return l->pos >= l->tamanho ? QD_FINISHED : 0;
}

void Toca(const QD_INIFILE_SPAN &s) {
  volatile uint8_t soma = 0;
  for (uint32_t i = 0; i < s.length; ++i) soma = static_cast<uint8_t>(soma + s.ptr[i]);
  (void)soma;
}

struct Estado {
  bool paraNoTerceiro;
  int registros;
};

QD_STATUS Linha(const QD_INIFILE_LINE *line, void *user) {
  Estado *e = static_cast<Estado *>(user);
  Toca(line->header);
  Toca(line->brace);
  Toca(line->key);
  Toca(line->value);
  Toca(line->line);
  if (line->lineEnd) {
    if (line->lineEndLength > 2) __builtin_trap();
    volatile char c = line->lineEndLength ? line->lineEnd[0] : 0;
    (void)c;
  }
  if (line->kind < QD_INIFILE_LINE_HEADER || line->kind > QD_INIFILE_LINE_END) __builtin_trap();
  QD_InifileSpanInLine(line, &line->header);
  QD_InifileSpanInLine(line, &line->key);
  ++e->registros;
  return (e->paraNoTerceiro && e->registros == 3) ? QD_FINISHED : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 2 || tamanho > (1u << 20)) return 0;
  Leitor l = {{Le}, dados + 2, tamanho - 2, 0, dados[1]};
  Estado e = {(dados[0] & 0x20) != 0, 0};
  QD_IniLexRun(&l.base, Linha, &e, "fuzz.ini", dados[0] & 0x1Fu);
  return 0;
}
