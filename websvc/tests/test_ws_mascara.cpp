// Masking of traced texts: which values are covered, what a failure traces, and how long XML
// and JSON texts are cut into sink records.
#include <gtest/gtest.h>

#include <string>

#include "ws_mascara.h"
#include "ws_teste_apoio.h"

namespace {

using ws_teste::Traces;

// Texts holding sixteen-digit values go through the XML, JSON and URL tracers, and the captured
// records show which characters became asterisks. The type chosen here picks the tracer in traca.
// Traces is shared by all the cases, so it is restarted before each trace and read under its mutex
// afterwards.
enum Tipo { XML, JSON, URL };

void traca(Tipo t, const std::string &texto, const WS_MASCARA *m) {
  auto f = t == XML ? WS_TraceXml : t == JSON ? WS_TraceJson : WS_TraceUrl;
  f(5, "WEBS-TX", texto.data(), texto.size(), m);
}

TEST(Mascara, Table) {
  // Each entry gives a name and how many leading characters stay visible; a null name ends the
  // list. With 6, 4111111111111111 becomes 411111 and ten asterisks; with 0, 123 becomes ***.
  const WS_MASCARA pan[] = {{"PAN", 6}, {nullptr, 0}};
  const WS_MASCARA varios[] = {{"pan", 6}, {"cvv", 0}, {nullptr, 0}};
  // Names match whole, so MaskedPAN and span are left alone, while a namespace prefix is ignored.
  // The count covers characters as written: the minus sign is one of the six in -41111, and an
  // escaped quote takes two. When a value has no end, the text is replaced by an error giving only
  // its length, 21 or 12 bytes here.
  struct Caso {
    Tipo tipo;
    std::string entrada;
    const WS_MASCARA *m;
    std::string saida;
  } casos[] = {
      {XML, "<PAN>4111111111111111</PAN>", pan, "<PAN>411111**********</PAN>"},
      {XML, "<a:MaskedPAN>x</a:MaskedPAN><ns:PAN>4111111111111111</ns:PAN><PAN>5555555555554444</PAN>",
       pan, "<a:MaskedPAN>x</a:MaskedPAN><ns:PAN>411111**********</ns:PAN><PAN>555555**********</PAN>"},
      {XML, "<PAN>4111111111111111</PAN>", nullptr, "<PAN>4111111111111111</PAN>"},
      {XML, "<PAN>4111111111111111", pan, "Erro mascarando o XML - [21]"},
      {JSON, R"({"PAN": "4111111111111111", "x":"PAN"})", pan, R"({"PAN": "411111**********", "x":"PAN"})"},
      {JSON, R"({"PAN":-4111111111111111,"b":1})", pan, R"({"PAN":-41111***********,"b":1})"},
      {JSON, R"({"PAN":"41\"11111111")", pan, R"({"PAN":"41\"11******")"},
      {JSON, R"({"PAN":"4111)", pan, "Erro mascarando o JSON - [12]"},
      {URL, "/c?pan=4111111111111111&cvv=123 HTTP/1.1", varios, "/c?pan=411111**********&cvv=*** HTTP/1.1"},
      {URL, "GET / HTTP/1.1\r\npan: 4111111111111111\r\nspan=1\r\n", varios,
       "GET / HTTP/1.1\r\npan: 411111**********\r\nspan=1\r\n"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.entrada);
    Traces::inicia();
    traca(c.tipo, c.entrada, c.m);
    std::lock_guard<std::mutex> l(Traces::mutex());
    ASSERT_EQ(1u, Traces::linhas().size());
    EXPECT_EQ("WEBS-TX|" + c.saida, Traces::linhas()[0]);
  }
  // The variant that only knows name=value.
  std::string form = "pan=4111111111111111&x=pan: 4111111111111111";
  // Masks in the buffer itself. The "pan: " form, which the URL tracer covers, stays as it is
  // here.
  EXPECT_EQ(0, WS_MascaraForm(form.data(), form.size(), varios));
  EXPECT_EQ("pan=411111**********&x=pan: 4111111111111111", form);
}

TEST(Mascara, LongTextsAreCutWhereNoValueIsSplit) {
  const WS_MASCARA pan[] = {{"PAN", 6}, {nullptr, 0}};
  std::string xml = "<Doc>", json = "{";
  while (xml.size() < 20 * 1024) xml += "<Item><PAN>4111111111111111</PAN><Nome>Fulano de Tal</Nome></Item>";
  xml += "</Doc>";
  while (json.size() < 20 * 1024) json += R"("PAN":"4111111111111111","Nome":"Fulano de Tal",)";
  json += R"("fim":1})";
  for (Tipo t : {XML, JSON}) {
    const std::string &texto = t == XML ? xml : json;
    Traces::inicia();
    traca(t, texto, pan);
    std::lock_guard<std::mutex> l(Traces::mutex());
    const auto &linhas = Traces::linhas();
    // Over 20 KB in records of at most 8192 bytes needs at least three.
    ASSERT_GE(linhas.size(), 3u);
    std::string junto;
    for (const std::string &linha : linhas) {
      std::string pedaco = linha.substr(strlen("WEBS-TX|"));
      EXPECT_LE(pedaco.size(), 8192u);
      if (t == XML) {
        // XML is cut before a tag and JSON after a comma, so no value is spread over two records;
        // the last JSON record ends with the text instead.
        EXPECT_EQ('<', pedaco.front());
      } else if (&linha != &linhas.back()) {
        EXPECT_EQ(',', pedaco.back());
      }
      junto += pedaco;
    }
    // Masking keeps the length, so the joined records must add up to the original size. Joining
    // them also exposes a value left unmasked across a cut.
    EXPECT_EQ(texto.size(), junto.size());
    EXPECT_EQ(std::string::npos, junto.find("4111111111111111"));
    // Every occurrence is masked, not only the first.
    EXPECT_NE(std::string::npos, junto.find("411111**********"));
  }
}

}  // namespace
