// The XML binding: writing and reading a record with every element form, the escaping, empty
// groups, skipped elements, value rules and the depth limit.
#include <expat.h>
#include <mbedtls/base64.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tabela_ligacao_teste.h"
#include "ws_erros.h"
#include "ws_xml.h"

using ligacao_teste::Registro;
using ligacao_teste::kTabela;

namespace {

// Writes the record under the root R and returns a copy. The library's text is copied by its
// length and then released here; a failed write is reported and gives an empty string, so the
// caller's own checks still run.
std::string Serializa(const Registro &r) {
  char *texto = nullptr;
  int32_t tamanho = 0;
  EXPECT_EQ(WS_XmlSerializa(kTabela, "R", nullptr, &r, &texto, &tamanho), 0);
  std::string s = texto != nullptr ? std::string(texto, static_cast<size_t>(tamanho)) : "";
  WS_LiberaTexto(texto);
  return s;
}

// The document of the record's root element only, with a given body.
std::string Documento(const std::string &corpo) { return "<R>" + corpo + "</R>"; }

// A good read may allocate memory for pointer members of the record, so a caller that fills such
// members has to release it with WS_LiberaEstrutura.
int Le(const std::string &xml, Registro *r) {
  return WS_XmlParse(kTabela, xml.data(), static_cast<int32_t>(xml.size()), r);
}

// Tab, line feed and carriage return are written as character references, because a parser would
// otherwise normalise a raw carriage return. Other control bytes and bytes above ASCII become a
// dot: 0x01 and 0xE9 each give one.
TEST(XmlEscrita, EscapesTextValues) {
  struct Caso {
    const char *valor;
    const char *escrito;
  } casos[] = {
      {"a&b", "a&amp;b"},
      {"caf\xE9", "caf."},
      {"a\tb", "a&#x09;b"},
      {"\n\r", "&#x0A;&#x0D;"},
      {"<\"'>", "&lt;&quot;&apos;&gt;"},
      {"x\x01y", "x.y"},
  };
  for (const Caso &c : casos) {
    Registro r{};
    // The member is a plain char pointer, but writing only reads through it, so the literal isn't
    // changed.
    r.descricao = const_cast<char *>(c.valor);
    EXPECT_NE(Serializa(r).find(std::string("<Descricao>") + c.escrito + "</Descricao>"),
              std::string::npos)
        << c.escrito;
  }
}

// Empty texts and null pointers leave no element, yet Ativo appears as false although it was never
// set: a zero boolean counts as a value. The attribute text goes into the root tag as given.
TEST(XmlEscrita, WritesRootDeclarationAndSetValuesOnly) {
  Registro r{};
  strcpy(r.nome, "Ana");
  r.idade = 42;
  char *texto = nullptr;
  int32_t tamanho = 0;
  ASSERT_EQ(WS_XmlSerializa(kTabela, "Document", "xmlns=\"urn:x\"", &r, &texto, &tamanho), 0);
  EXPECT_STREQ(texto,
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><Document xmlns=\"urn:x\">"
               "<Nome>Ana</Nome><Idade>42</Idade><Ativo>false</Ativo></Document>");
  // The length doesn't count the closing NUL.
  EXPECT_EQ(tamanho, static_cast<int32_t>(strlen(texto)));
  WS_LiberaTexto(texto);
}

// A pointer to an empty Endereco isn't enough to write Principal; a child must have a value. Extra
// follows the same rule although its only value, obs, sits in the record itself. Setting one child
// of each brings both groups back.
TEST(XmlEscrita, GroupWithoutSetChildrenIsLeftOut) {
  Registro r{};
  ligacao_teste::Endereco principal{};
  r.principal = &principal;
  std::string xml = Serializa(r);
  EXPECT_EQ(xml.find("Principal"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("Extra"), std::string::npos) << xml;
  strcpy(principal.cidade, "Recife");
  strcpy(r.obs, "o");
  xml = Serializa(r);
  EXPECT_NE(xml.find("<Principal><Cidade>Recife</Cidade></Principal>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Extra><Obs>o</Obs></Extra>"), std::string::npos) << xml;
}

TEST(XmlEscrita, BytesWithoutLengthOrCountsPastTheArrayAreRefused) {
  // The -1 after the size says that no member holds the length. Bytes can contain zeros, so the
  // writer has no other way to know where they end and refuses the table, even for an empty
  // record.
  static const WS_ELEMENTO semTamanho[] = {
      {"Chave", WS_ELEM_BINARIO, 1, offsetof(Registro, chave), WS_VALOR_BYTES, 8, -1, 8, 0, -1, 0},
      {nullptr, WS_ELEM_FIM, 0, 0, 0, 0, -1, 0, 0, -1, 0}};
  Registro r{};
  char *texto = nullptr;
  int32_t tamanho = 0;
  EXPECT_EQ(WS_XmlSerializa(semTamanho, "R", nullptr, &r, &texto, &tamanho), WS_ERRO_SEM_TAMANHO);
  // One more than the three items the array holds. The count has to be refused before the loop
  // over the items, or the writer would read past the array.
  r.numItens = 4;
  EXPECT_EQ(WS_XmlSerializa(kTabela, "R", nullptr, &r, &texto, &tamanho), WS_ERRO_REPETICAO);
  // Neither failure hands out a text, so there is nothing to release here.
  EXPECT_EQ(texto, nullptr);
}

// Fills every element, writes, reads back into an empty record and compares.
TEST(XmlLeitura, WhatIsWrittenReadsBack) {
  // The pointers set below lead to literals and locals, so this record must never go to
  // WS_LiberaEstrutura. Only the one read back owns its memory.
  Registro r{};
  strcpy(r.nome, "Jose & Maria");
  r.descricao = const_cast<char *>("linha <um>");
  r.apelido = const_cast<char *>("Ze");
  int32_t pontos = -7;
  r.pontos = &pontos;
  // The largest int32, to show that the digits come back without overflow.
  r.idade = 2147483647;
  r.ativo = 1;
  // The zero byte at the front shows that the length member, and not a terminator, decides how
  // many bytes are written. The certificate below ends in zero for the same reason.
  memcpy(r.chave, "\x00\xFF\x10\x20", 4);
  r.tamChave = 4;
  uint8_t certificado[] = {1, 2, 3, 250, 0};
  r.certificado = certificado;
  r.tamCertificado = sizeof certificado;
  // The first item sets only its code and the second only its quantity, so the reader must keep
  // the members of neighbouring items apart.
  strcpy(r.itens[0].codigo, "A1");
  r.itens[1].quantidade = 3;
  r.numItens = 2;
  // The second address has no street; it must come back as a null pointer and not as an empty
  // text.
  ligacao_teste::Endereco enderecos[2] = {{const_cast<char *>("Rua 1"), "Olinda"}, {nullptr, "Natal"}};
  r.enderecos = enderecos;
  r.numEnderecos = 2;
  char *tags[] = {const_cast<char *>("t1"), const_cast<char *>("t2"), const_cast<char *>("t3")};
  r.tags = tags;
  r.numTags = 3;
  strcpy(r.codigos[0], "abc");
  strcpy(r.codigos[1], "de");
  r.numCodigos = 2;
  ligacao_teste::Endereco principal{const_cast<char *>("Av. Central"), ""};
  r.principal = &principal;
  strcpy(r.obs, "fim");

  Registro lido{};
  ASSERT_EQ(Le(Serializa(r), &lido), 0);
  EXPECT_STREQ(lido.nome, "Jose & Maria");
  EXPECT_STREQ(lido.descricao, "linha <um>");
  EXPECT_STREQ(lido.apelido, "Ze");
  ASSERT_NE(lido.pontos, nullptr);
  EXPECT_EQ(*lido.pontos, -7);
  EXPECT_EQ(lido.idade, 2147483647);
  EXPECT_EQ(lido.ativo, 1);
  ASSERT_EQ(lido.tamChave, 4);
  EXPECT_EQ(memcmp(lido.chave, "\x00\xFF\x10\x20", 4), 0);
  ASSERT_EQ(lido.tamCertificado, 5);
  EXPECT_EQ(memcmp(lido.certificado, certificado, 5), 0);
  ASSERT_EQ(lido.numItens, 2);
  EXPECT_STREQ(lido.itens[0].codigo, "A1");
  EXPECT_EQ(lido.itens[1].quantidade, 3);
  ASSERT_EQ(lido.numEnderecos, 2);
  EXPECT_STREQ(lido.enderecos[0].rua, "Rua 1");
  EXPECT_STREQ(lido.enderecos[0].cidade, "Olinda");
  EXPECT_EQ(lido.enderecos[1].rua, nullptr);
  EXPECT_STREQ(lido.enderecos[1].cidade, "Natal");
  ASSERT_EQ(lido.numTags, 3);
  EXPECT_STREQ(lido.tags[2], "t3");
  ASSERT_EQ(lido.numCodigos, 2);
  EXPECT_STREQ(lido.codigos[0], "abc");
  EXPECT_STREQ(lido.codigos[1], "de");
  ASSERT_NE(lido.principal, nullptr);
  EXPECT_STREQ(lido.principal->rua, "Av. Central");
  EXPECT_STREQ(lido.obs, "fim");

  // The release also sets the pointers to null and the count to zero, so the record doesn't keep
  // addresses of freed memory.
  ASSERT_EQ(WS_LiberaEstrutura(kTabela, &lido), 0);
  EXPECT_EQ(lido.descricao, nullptr);
  EXPECT_EQ(lido.enderecos, nullptr);
  EXPECT_EQ(lido.numEnderecos, 0);
  EXPECT_EQ(lido.tags, nullptr);
  EXPECT_EQ(lido.principal, nullptr);
  EXPECT_EQ(lido.certificado, nullptr);
}

// The unknown element holds a Nome of its own and two more nested levels. Skipping has to last
// until its own end tag, or the inner value would be taken for the record's name.
TEST(XmlLeitura, NamesMatchWithoutCaseOrPrefixAndUnknownElementsAreSkipped) {
  Registro r{};
  ASSERT_EQ(Le("<p:R xmlns:p=\"urn:x\"><p:Outro><Nome>nao</Nome><A><B/></A></p:Outro>"
               "<p:NOME>sim</p:NOME><IDADE>5</IDADE></p:R>",
               &r),
            0);
  EXPECT_STREQ(r.nome, "sim");
  EXPECT_EQ(r.idade, 5);
}

// Most rows come in pairs on either side of a limit. An int32 takes -2147483648 but not
// 2147483648; an item may come 3 times, a tag 4 times and Codigos twice. Booleans ignore case but
// not a trailing space, and an empty integer is an error, not zero.
TEST(XmlLeitura, ValueRules) {
  struct Caso {
    const char *corpo;
    int esperado;
  } casos[] = {
      {"<Ativo>TRUE</Ativo>", 0},
      {"<Ativo>False</Ativo>", 0},
      {"<Ativo>yes</Ativo>", WS_ERRO_VALOR},
      {"<Ativo>true </Ativo>", WS_ERRO_VALOR},
      {"<Idade>-2147483648</Idade>", 0},
      {"<Idade>2147483648</Idade>", WS_ERRO_TAMANHO},
      {"<Idade>99999999999999999999</Idade>", WS_ERRO_TAMANHO},
      {"<Idade>12x</Idade>", WS_ERRO_VALOR},
      {"<Idade></Idade>", WS_ERRO_VALOR},
      {"<Nome>123456789012345</Nome>", 0},           // 15 + NUL fit in 16
      {"<Nome>1234567890123456</Nome>", WS_ERRO_TAMANHO},
      {"<Apelido>12345678</Apelido>", 0},             // at most 9 with the NUL
      {"<Apelido>123456789</Apelido>", WS_ERRO_TAMANHO},
      {"<Chave>AAECAwQFBgc=</Chave>", 0},             // 8 bytes
      {"<Chave>AAECAwQFBgcI</Chave>", WS_ERRO_TAMANHO}, // 9 bytes
      {"<Chave>!!!!</Chave>", MBEDTLS_ERR_BASE64_INVALID_CHARACTER + WS_BASE_TLS},
      {"<Item/><Item/><Item/>", 0},
      {"<Item/><Item/><Item/><Item/>", WS_ERRO_REPETICAO},
      {"<Tag>1</Tag><Tag>2</Tag><Tag>3</Tag><Tag>4</Tag>", 0},
      {"<Tag>1</Tag><Tag>2</Tag><Tag>3</Tag><Tag>4</Tag><Tag>5</Tag>", WS_ERRO_REPETICAO},
      {"<Codigos>a</Codigos><Codigos>b</Codigos><Codigos>c</Codigos>", WS_ERRO_REPETICAO},
  };
  for (const Caso &c : casos) {
    // A fresh record per case, since the counts of repeated elements would otherwise carry over.
    // The release runs for accepted and refused documents alike.
    Registro r{};
    EXPECT_EQ(Le(Documento(c.corpo), &r), c.esperado) << c.corpo;
    WS_LiberaEstrutura(kTabela, &r);
  }
  Registro r{};
  ASSERT_EQ(Le(Documento("<Ativo>TRUE</Ativo><Nome>123456789012345</Nome>"), &r), 0);
  EXPECT_EQ(r.ativo, 1);
  EXPECT_STREQ(r.nome, "123456789012345");
}

TEST(XmlLeitura, FailuresAreTracedAndLeaveNothingAllocated) {
  ligacao_teste::CapturaTraces();
  Registro r{};
  // Descricao comes first so that memory is already allocated when Nome fails: 16 characters plus
  // the NUL make 17, one more than its 16 bytes.
  EXPECT_EQ(Le(Documento("<Descricao>d</Descricao><Nome>1234567890123456</Nome>"), &r),
            WS_ERRO_TAMANHO);
  EXPECT_TRUE(ligacao_teste::TraceComeca(
      "Erro XML CopiaResp - Tamanho recebido (16 + 1) maior que o maximo permitido (16) - "
      "Campo (Nome)"));
  EXPECT_EQ(r.descricao, nullptr);  // released by the failed read

  // Here the R end tag meets an open Nome. The parser's own code, 7 for a mismatched tag, is
  // reported added to WS_BASE_XML.
  EXPECT_EQ(Le("<R><Nome>x</R>", &r), WS_BASE_XML + XML_ERROR_TAG_MISMATCH);
  EXPECT_TRUE(ligacao_teste::TraceComeca("Erro XML_Parse - 7 (mismatched tag) - Linha: 1 - Coluna: "));
  // An empty document gets the library's own error code, not one built from the parser's.
  EXPECT_EQ(WS_XmlParse(kTabela, "", 0, &r), WS_ERRO_DADOS);
  EXPECT_TRUE(ligacao_teste::TraceComeca("Erro SoapParseXml - Dados recebidos invalidos - TamDados (0)"));
  // The trace hooks are shared by the whole process, so they are removed before the next test.
  WS_TraceRegistraSink(nullptr);
  WS_TraceRegistraNivel(nullptr);
}

// Readings on one thread share nothing: after a document cut short and one refused by a value
// rule, the whole document reads in full, twice over.
TEST(XmlLeitura, AReadingLeavesNothingForTheNextOnTheThread) {
  const std::string inteiro = Documento("<Nome>um</Nome><Idade>7</Idade>");
  Registro r{};
  // Taking 6 characters off the end removes the root's end tag and the last two characters of the
  // one before it, so the text stops inside "</Idad" and the parser reports an unclosed token.
  EXPECT_EQ(Le(inteiro.substr(0, inteiro.size() - 6), &r), WS_BASE_XML + XML_ERROR_UNCLOSED_TOKEN);
  // Nome is already stored when the bad integer stops this reading, so the reading breaks off
  // halfway through the record.
  EXPECT_EQ(Le(Documento("<Nome>dois</Nome><Idade>x</Idade>"), &r), WS_ERRO_VALOR);
  for (int i = 0; i < 2; ++i) {
    Registro lido{};
    ASSERT_EQ(Le(inteiro, &lido), 0);
    EXPECT_STREQ(lido.nome, "um");
    EXPECT_EQ(lido.idade, 7);
    WS_LiberaEstrutura(kTabela, &lido);
  }
}

// A table of n nested wrappers around one text value, and a document that nests as deep.
struct Aninhado {
  std::vector<WS_ELEMENTO> tabela;
  std::string xml;
  char valor[8] = {};
};

// The table gets n opening rows, the value, n closing rows and the end row, 2n + 2 in all; for n =
// 2 that is N, N, V, two ends and the final row. The opening and closing rows must balance. The
// wrappers share one name, so only their nesting tells them apart.
void MontaAninhado(Aninhado *a, int n) {
  const WS_ELEMENTO involucro = {"N", WS_ELEM_INVOLUCRO, 1, 0, 0, 0, -1, 0, 0, -1, 0};
  const WS_ELEMENTO fim = {"N", WS_ELEM_FIM_INVOLUCRO, 0, 0, 0, 0, -1, 0, 0, -1, 0};
  const WS_ELEMENTO valor = {"V", WS_ELEM_SIMPLES, 1, 0, WS_VALOR_TEXTO, 8, -1, 8, 0, -1, 0};
  a->tabela.assign(static_cast<size_t>(n), involucro);
  a->tabela.push_back(valor);
  a->tabela.insert(a->tabela.end(), static_cast<size_t>(n), fim);
  a->tabela.push_back(WS_ELEMENTO{nullptr, WS_ELEM_FIM, 0, 0, 0, 0, -1, 0, 0, -1, 0});
  a->xml = "<R>";
  for (int i = 0; i < n; ++i) a->xml += "<N>";
  a->xml += "<V>ok</V>";
  for (int i = 0; i < n; ++i) a->xml += "</N>";
  a->xml += "</R>";
}

// The limit counts the wrappers and not the root: the accepted document has 64 N elements inside
// R. One more is refused when reading.
TEST(XmlLeitura, SixtyFourNestedLevelsAreReadAndSixtyFiveRefused) {
  Aninhado a;
  MontaAninhado(&a, 64);
  EXPECT_EQ(WS_XmlParse(a.tabela.data(), a.xml.data(), static_cast<int32_t>(a.xml.size()), a.valor), 0);
  EXPECT_STREQ(a.valor, "ok");
  Aninhado b;
  MontaAninhado(&b, 65);
  EXPECT_EQ(WS_XmlParse(b.tabela.data(), b.xml.data(), static_cast<int32_t>(b.xml.size()), b.valor),
            WS_ERRO_NIVEIS);
  char *texto = nullptr;
  int32_t tamanho = 0;
  // The writer keeps the same limit, and it refuses the table even though the value is empty and
  // would leave nothing to write inside the wrappers.
  EXPECT_EQ(WS_XmlSerializa(b.tabela.data(), "R", nullptr, b.valor, &texto, &tamanho), WS_ERRO_NIVEIS);
}

// The faults are in the table and not in the document, which holds only one short value. A bad
// maximum or a missing capacity gives WS_ERRO_TABELA; an element form that doesn't fit its value
// type gives WS_ERRO_TIPO.
TEST(XmlLeitura, InconsistentTablesAreRefused) {
  struct Caso {
    WS_ELEMENTO elemento;
    int esperado;
  } casos[] = {
      // an in-place array with a negative maximum
      {{"Codigos", WS_ELEM_SIMPLES, 1, offsetof(Registro, codigos), WS_VALOR_TEXTO, 4, -1, 4,
        WS_REPETE_LOCAL, offsetof(Registro, numCodigos), -1}, WS_ERRO_TABELA},
      // a negative maximum on a single value
      {{"Nome", WS_ELEM_SIMPLES, 1, 0, WS_VALOR_TEXTO, 16, -1, 16, 0, -1, -3}, WS_ERRO_TABELA},
      // a text stored in place without capacity
      {{"Nome", WS_ELEM_SIMPLES, 1, 0, WS_VALOR_TEXTO, 16, -1, -1, 0, -1, 0}, WS_ERRO_TABELA},
      // an integer element holding text
      {{"Nome", WS_ELEM_INTEIRO, 1, 0, WS_VALOR_TEXTO, 16, -1, 16, 0, -1, 0}, WS_ERRO_TIPO},
  };
  for (const Caso &c : casos) {
    const WS_ELEMENTO tabela[] = {c.elemento, {nullptr, WS_ELEM_FIM, 0, 0, 0, 0, -1, 0, 0, -1, 0}};
    Registro r{};
    // The document takes its element name from the row under test, so the reader is sure to meet
    // that row.
    const std::string xml = Documento(std::string("<") + c.elemento.nome + ">a</" + c.elemento.nome + ">");
    EXPECT_EQ(WS_XmlParse(tabela, xml.data(), static_cast<int32_t>(xml.size()), &r), c.esperado)
        << c.elemento.nome;
  }
}

}  // namespace
