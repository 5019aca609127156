// The JSON binding: the document's shape, escaping, reading back, and the refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tabela_ligacao_teste.h"
#include "ws_erros.h"
#include "ws_json.h"

using ligacao_teste::Endereco;
using ligacao_teste::Registro;
using ligacao_teste::kTabela;

namespace {

// Checks the JSON writer by its exact text, then a round trip, then documents the reader must
// refuse, with one zeroed Registro per read and the shared kTabela. Serializa copies the library's
// text into a std::string and frees it at once, so the tests own no library text; Le passes a
// document with its length. The last test changes the process-wide trace sink and has to put it
// back.
std::string Serializa(const Registro &r) {
  char *texto = nullptr;
  int32_t tamanho = 0;
  EXPECT_EQ(WS_JsonSerializa(kTabela, &r, &texto, &tamanho), 0);
  std::string s = texto != nullptr ? std::string(texto, static_cast<size_t>(tamanho)) : "";
  WS_LiberaTexto(texto);
  return s;
}

int Le(const std::string &json, Registro *r) {
  return WS_JsonParse(kTabela, json.data(), static_cast<int32_t>(json.size()), r);
}

TEST(JsonEscrita, ObjectsArraysAndEmptyGroupsLeftOut) {
  Registro r{};
  strcpy(r.nome, "a\"b\\c\x01\xE9");
  r.idade = -3;
  r.ativo = 1;
  char *tags[] = {const_cast<char *>("x"), const_cast<char *>("y")};
  r.tags = tags;
  r.numTags = 2;
  // Only the middle address has content, so the array is expected with one object, not three;
  // principal points to an empty group and disappears as well.
  Endereco enderecos[3] = {{nullptr, ""}, {nullptr, "B"}, {nullptr, ""}};
  r.enderecos = enderecos;
  r.numEnderecos = 3;
  Endereco principal{};
  r.principal = &principal;
  EXPECT_EQ(Serializa(r),
            "{\"Nome\":\"a\\\"b\\\\c\\u0001.\",\"Idade\":-3,\"Ativo\":true,"
            "\"Endereco\":[{\"Cidade\":\"B\"}],\"Tag\":[\"x\",\"y\"]}");
  r.numEnderecos = 1;  // only the empty one: the whole array goes
  r.numTags = 0;
  r.nome[0] = '\0';
  // 0xFB is 11111011: the first six bits give 62, '+', the other two padded with zeros give 48,
  // 'w', and "==" fills up the group.
  r.chave[0] = 0xFB;
  r.tamChave = 1;
  EXPECT_EQ(Serializa(r), "{\"Idade\":-3,\"Ativo\":true,\"Chave\":\"+w==\"}");
}

TEST(JsonLeitura, WhatIsWrittenReadsBack) {
  Registro r{};
  strcpy(r.nome, "Nome \"x\"");
  r.descricao = const_cast<char *>("tab\there");
  r.idade = 2147483647;
  // Written as a subtraction because 2147483648 does not fit an int, so the lowest value has no
  // plain literal.
  int32_t pontos = -2147483647 - 1;
  r.pontos = &pontos;
  uint8_t certificado[] = {0, 1, 2, 0xFF};
  r.certificado = certificado;
  r.tamCertificado = 4;
  strcpy(r.itens[0].codigo, "I");
  r.itens[0].quantidade = 9;
  r.numItens = 1;
  Endereco enderecos[2] = {{const_cast<char *>("R1"), "C1"}, {const_cast<char *>("R2"), "C2"}};
  r.enderecos = enderecos;
  r.numEnderecos = 2;
  strcpy(r.codigos[0], "ab");
  r.numCodigos = 1;
  strcpy(r.obs, "o");

  // Only lido is released at the end: its pointers come from the reader, while those of r lead to
  // literals and local arrays.
  Registro lido{};
  ASSERT_EQ(Le(Serializa(r), &lido), 0);
  EXPECT_STREQ(lido.nome, "Nome \"x\"");
  EXPECT_STREQ(lido.descricao, "tab\there");
  EXPECT_EQ(lido.idade, 2147483647);
  ASSERT_NE(lido.pontos, nullptr);
  EXPECT_EQ(*lido.pontos, -2147483647 - 1);
  ASSERT_EQ(lido.tamCertificado, 4);
  EXPECT_EQ(memcmp(lido.certificado, certificado, 4), 0);
  ASSERT_EQ(lido.numItens, 1);
  EXPECT_EQ(lido.itens[0].quantidade, 9);
  ASSERT_EQ(lido.numEnderecos, 2);
  EXPECT_STREQ(lido.enderecos[1].rua, "R2");
  EXPECT_STREQ(lido.enderecos[1].cidade, "C2");
  ASSERT_EQ(lido.numCodigos, 1);
  EXPECT_STREQ(lido.codigos[0], "ab");
  EXPECT_STREQ(lido.obs, "o");
  ASSERT_EQ(WS_LiberaEstrutura(kTabela, &lido), 0);
  EXPECT_EQ(lido.enderecos, nullptr);
}

// The accepted case matches "nome" without case, skips the unknown object and drops the null in
// Tag, so one tag remains. Among the size limits, 16 characters fail in the 16-byte nome because
// the terminator needs a place, and 3000000000 is above the int32 maximum of 2147483647.
TEST(JsonLeitura, NullsAreSkippedAndWrongTypesRefused) {
  struct Caso {
    const char *json;
    int esperado;
  } casos[] = {
      {"{\"nome\":\"n\",\"Descricao\":null,\"Tag\":[null,\"t\"],\"Desconhecido\":{\"a\":[1]}}", 0},
      {"{\"Idade\":\"12\"}", WS_ERRO_DADOS},
      {"{\"Ativo\":1}", WS_ERRO_DADOS},
      {"{\"Tag\":\"t\"}", WS_ERRO_DADOS},
      {"{\"Extra\":[]}", WS_ERRO_DADOS},
      {"[1,2]", WS_ERRO_DADOS},
      {"{\"Idade\":3000000000}", WS_ERRO_TAMANHO},
      {"{\"Nome\":\"1234567890123456\"}", WS_ERRO_TAMANHO},
      {"{\"Item\":[{},{},{},{}]}", WS_ERRO_REPETICAO},
      {"{\"Nome\":", WS_BASE_XML},
  };
  for (const Caso &c : casos) {
    Registro r{};
    EXPECT_EQ(Le(c.json, &r), c.esperado) << c.json;
    if (c.esperado == 0) {
      EXPECT_STREQ(r.nome, "n");
      ASSERT_EQ(r.numTags, 1);
      EXPECT_STREQ(r.tags[0], "t");
    }
    // Runs for the refused cases too, where the record may already have been released; a second
    // release finds nothing to free.
    WS_LiberaEstrutura(kTabela, &r);
  }
}

TEST(JsonLeitura, ParseErrorIsTraced) {
  ligacao_teste::CapturaTraces();
  Registro r{};
  EXPECT_EQ(Le("{\"Nome\" 1}", &r), WS_BASE_XML);
  EXPECT_TRUE(ligacao_teste::TraceComeca("Erro JSON_Parse - ("));
  // Without this, later tests in the same process would go on adding lines to the kept list.
  WS_TraceRegistraSink(nullptr);
  WS_TraceRegistraNivel(nullptr);
}

}  // namespace
