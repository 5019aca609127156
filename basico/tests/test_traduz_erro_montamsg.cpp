// The PDV text and result code of every host-message build failure.
#include <gtest/gtest.h>

#include "traduz_erro_montamsg.h"

namespace {

// Status 14 is the one row with the approval code "00". Statuses without a row, including 0 and
// negative ones, give ERRO with FF.
TEST(TraduzErroMontaMsg, EveryRowAndTheRest) {
  struct Linha {
    int status;
    const char *texto;
    const char *codigo;
  };
  // Listed texts are padded with blanks to 16 characters, and the comparison checks the padding
  // too; ERRO is not padded. Several rows share a code, such as S4 or FF, so the code alone does
  // not identify the failure.
  const Linha linhas[] = {
      {2, "Trn. indefinida ", "S2"},  {3, "Campo indefinido", "V1"},  {5, "Dados inconsist.", "S7"},
      {6, "Tamanho invalido", "S6"},  {9, "DOC nao existe  ", "S3"},  {10, "Dados invalidos ", "S4"},
      {11, "Senha invalida  ", "S8"}, {12, "Estabel. indef. ", "V2"}, {13, "CPF/CGC invalido", "V3"},
      {14, "Aprovado        ", "00"}, {16, "Cartao vencido  ", "V6"}, {17, "Excede parcelas ", "V8"},
      {19, "CVC/CVV invalido", "S4"}, {21, "Produto invalido", "S4"}, {22, "Erro Criptograf.", "A1"},
      {30, "Excede taxa     ", "V8"}, {31, "Trn ja' efetuada", "V9"}, {32, "Trans. invalida ", "S2"},
      {33, "Cartao invalido ", "S4"}, {34, "Excede prazo    ", "FF"}, {35, "Data invalida   ", "S4"},
      {36, "Garantia inval. ", "FF"}, {37, "Er.leitura tarja", "FF"}, {38, "Er.param.trilhas", "FF"},
      {0, "ERRO", "FF"},              {4, "ERRO", "FF"},              {224, "ERRO", "FF"},
      {-1, "ERRO", "FF"},
  };
  for (const Linha &l : linhas) {
    // Sized for 16 and 2 characters plus terminators, the least a caller must provide.
    char texto[17], codigo[3];
    TraduzErroMontaMsg(l.status, texto, codigo);
    EXPECT_STREQ(texto, l.texto) << l.status;
    EXPECT_STREQ(codigo, l.codigo) << l.status;
  }
  char codigo[3];
  TraduzErroMontaMsg(5, nullptr, codigo);  // either output may be absent
  EXPECT_STREQ(codigo, "S7");
  // With both outputs absent the call must simply return.
  TraduzErroMontaMsg(5, nullptr, nullptr);
}

}  // namespace
