/*
 * Turns a message builder's status into a display text and a two-character code by searching a
 * fixed table, with a general error pair as the fallback.
 */
#include "traduz_erro_montamsg.h"

#include <string.h>

namespace {

struct Traducao {
  int status;
  const char *texto;
  const char *codigo;
};

// Texts are padded with blanks to 16 characters. Several statuses share a code, S4 for instance,
// so the code alone does not identify the status.
constexpr Traducao kTraducoes[] = {
    {2, "Trn. indefinida ", "S2"},  {3, "Campo indefinido", "V1"},  {5, "Dados inconsist.", "S7"},
    {6, "Tamanho invalido", "S6"},  {9, "DOC nao existe  ", "S3"},  {10, "Dados invalidos ", "S4"},
    {11, "Senha invalida  ", "S8"}, {12, "Estabel. indef. ", "V2"}, {13, "CPF/CGC invalido", "V3"},
    {14, "Aprovado        ", "00"}, {16, "Cartao vencido  ", "V6"}, {17, "Excede parcelas ", "V8"},
    {19, "CVC/CVV invalido", "S4"}, {21, "Produto invalido", "S4"}, {22, "Erro Criptograf.", "A1"},
    {30, "Excede taxa     ", "V8"}, {31, "Trn ja' efetuada", "V9"}, {32, "Trans. invalida ", "S2"},
    {33, "Cartao invalido ", "S4"}, {34, "Excede prazo    ", "FF"}, {35, "Data invalida   ", "S4"},
    {36, "Garantia inval. ", "FF"}, {37, "Er.leitura tarja", "FF"}, {38, "Er.param.trilhas", "FF"},
};

}  // namespace

extern "C" void TraduzErroMontaMsg(int status, char *texto, char *codigo) {
  const char *t = "ERRO";
  const char *c = "FF";
  // The search does not stop at a match, so each status must keep a single row; with duplicates
  // the last would win.
  for (const Traducao &traducao : kTraducoes)
    if (traducao.status == status) {
      t = traducao.texto;
      c = traducao.codigo;
    }
  // Copies the NUL too: texto needs room for 17 bytes and codigo for 3.
  if (texto != nullptr) memcpy(texto, t, strlen(t) + 1);
  if (codigo != nullptr) memcpy(codigo, c, 3);
}
