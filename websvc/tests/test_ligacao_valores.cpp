// The value walker and the release of what the readers allocated.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tabela_ligacao_teste.h"
#include "ws_erros.h"
#include "ws_xml.h"

using ligacao_teste::Endereco;
using ligacao_teste::Registro;
using ligacao_teste::kTabela;

namespace {

// Checks the value walk through callbacks, and the release on a record filled by WS_XmlParse.
// Anota writes each visit as "name[index]=value" into the caller's vector, with the size in place
// of the value for anything but text, and answers 0 to go on; Para answers 77 to stop.
int Anota(void *usuario, const WS_ELEMENTO *e, int32_t indice, const void *valor, int32_t tamanho) {
  auto *vistos = static_cast<std::vector<std::string> *>(usuario);
  std::string v = e->tipo == WS_ELEM_SIMPLES
                      ? std::string(static_cast<const char *>(valor), static_cast<size_t>(tamanho))
                      : std::to_string(tamanho);
  vistos->push_back(std::string(e->nome) + "[" + std::to_string(indice) + "]=" + v);
  return 0;
}

TEST(PercorreValores, VisitsEveryValueSetIncludingArraysAndNestedGroups) {
  Registro r{};
  strcpy(r.nome, "n");
  Endereco enderecos[2] = {{const_cast<char *>("r0"), ""}, {nullptr, "c1"}};
  r.enderecos = enderecos;
  r.numEnderecos = 2;
  strcpy(r.obs, "o");
  std::vector<std::string> vistos;
  ASSERT_EQ(WS_PercorreValores(kTabela, &r, Anota, &vistos), 0);
  // Idade and Ativo are visited even when zero, with 4 as their size, while empty texts and null
  // pointers are left out. The index counts within the value's own array, so Cidade of the second
  // address still shows 0.
  EXPECT_EQ(vistos, (std::vector<std::string>{"Nome[0]=n", "Idade[0]=4", "Ativo[0]=4",
                                              "Rua[0]=r0", "Cidade[0]=c1", "Obs[0]=o"}));
}

int Para(void *, const WS_ELEMENTO *, int32_t, const void *, int32_t) { return 77; }

TEST(PercorreValores, AnswerOfTheFunctionEndsTheWalk) {
  Registro r{};
  // A zeroed record is enough, since its integers are still visited and Para gets called.
  EXPECT_EQ(WS_PercorreValores(kTabela, &r, Para, nullptr), 77);
}

TEST(LiberaEstrutura, ArraysGrownByTheReaderAreReleasedAndZeroed) {
  std::string xml = "<R>";
  // The table sets no limit for Endereco, so 40 entries make the reader enlarge the array as it
  // goes.
  for (int i = 0; i < 40; ++i) xml += "<Endereco><Rua>r" + std::to_string(i) + "</Rua></Endereco>";
  xml += "<Tag>a</Tag><Tag>b</Tag></R>";
  Registro r{};
  ASSERT_EQ(WS_XmlParse(kTabela, xml.data(), static_cast<int32_t>(xml.size()), &r), 0);
  ASSERT_EQ(r.numEnderecos, 40);
  EXPECT_STREQ(r.enderecos[39].rua, "r39");
  ASSERT_EQ(WS_LiberaEstrutura(kTabela, &r), 0);
  EXPECT_EQ(r.enderecos, nullptr);
  EXPECT_EQ(r.numEnderecos, 0);
  EXPECT_EQ(r.tags, nullptr);
  EXPECT_EQ(r.numTags, 0);
  // A second release finds nothing to free.
  EXPECT_EQ(WS_LiberaEstrutura(kTabela, &r), 0);
}

TEST(LiberaEstrutura, GroupWithoutItsEndIsRefused) {
  const WS_ELEMENTO quebrada[] = {
      {"G", WS_ELEM_GRUPO, 1, 0, WS_VALOR_ESTRUTURA | WS_VALOR_PONTEIRO, 8, -1, 0, 0, -1, 0},
      {nullptr, WS_ELEM_FIM, 0, 0, 0, 0, -1, 0, 0, -1, 0}};
  void *registro = nullptr;
  EXPECT_EQ(WS_LiberaEstrutura(quebrada, &registro), WS_ERRO_TABELA);
  // A 77 here would mean that Para was reached before the broken table was refused.
  EXPECT_EQ(WS_PercorreValores(quebrada, &registro, Para, nullptr), WS_ERRO_TABELA);
}

}  // namespace
