// Tests of the transaction-type names.
#include "tipo_transacao.h"

#include <gtest/gtest.h>

namespace {

// Codes 48 and 50 depend on the instalments: up to one gives CREDITO A VISTA, two or more CREDITO
// PARCELADO. Codes such as 49 and -1 get a fixed text, so callers need not handle null.
TEST(TipoTransacao, NamesByCodeAndInstalments) {
  struct Caso {
    int codigo, parcelas;
    const char *nome;
  } casos[] = {
      {32, 0, "DEBITO A VISTA"},         {35, 3, "CANCELAMENTO DEBITO"},
      {48, 1, "CREDITO A VISTA"},        {48, 2, "CREDITO PARCELADO"},
      {50, 0, "CREDITO A VISTA"},        {50, 12, "CREDITO PARCELADO"},
      {54, 1, "CANCELAMENTO CREDITO"},   {55, 5, "CANCELAMENTO CREDITO"},
      {56, 3, "CREDITO PARC JUROS"},     {57, 1, "CREDITO PARC JUROS"},
      {49, 1, "DESCONHECIDO"},           {-1, 0, "DESCONHECIDO"},
  };
  for (const Caso &c : casos)
    EXPECT_STREQ(DescricaoTipoTransacao(c.codigo, c.parcelas), c.nome) << c.codigo;
}

}  // namespace
