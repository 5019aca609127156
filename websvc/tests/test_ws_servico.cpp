// Service calls against a loopback server: SOAP with its action, a Fault body and HTTP 500,
// and typed calls (query-string GET, JSON POST with an error answer read by the fault table).
#include <gtest/gtest.h>
#include <stddef.h>

#include <string>

#include "ws_erros.h"
#include "ws_servico.h"
#include "ws_servidor_teste.h"

namespace {

using ws_teste::Http;
using ws_teste::Recebido;
using ws_teste::ServidorHttp;

// One record serves as request and as answer: the calls below fill one Valor, send it and read the
// reply into another. Its 20 bytes have no padding, so the memcmp in the SOAP test compares only
// member bytes.
struct Valor {
  char nome[16];
  int32_t numero;
};

// Rows reach the members by offset, so changing the type or size of a member in Valor means
// changing its row too. The row with the null name ends the table, which carries no count.
const WS_ELEMENTO kTabela[] = {
    {"Nome", WS_ELEM_SIMPLES, 1, offsetof(Valor, nome), WS_VALOR_TEXTO, 16, -1, 16, 0, -1, 0},
    {"Numero", WS_ELEM_INTEIRO, 1, offsetof(Valor, numero), WS_VALOR_INT32, 4, -1, 0, 0, -1, 0},
    {nullptr, WS_ELEM_FIM, 0, 0, 0, 0, -1, 0, 0, -1, 0},
};

struct Fault {
  char codigo[32];
  char texto[64];
};

// Read only when the answer reports an error. It has the same shape as kTabela but its offsets are
// into Fault, so it must be paired with a Fault record.
const WS_ELEMENTO kTabelaFault[] = {
    {"faultcode", WS_ELEM_SIMPLES, 1, offsetof(Fault, codigo), WS_VALOR_TEXTO, 32, -1, 32, 0, -1, 0},
    {"faultstring", WS_ELEM_SIMPLES, 1, offsetof(Fault, texto), WS_VALOR_TEXTO, 64, -1, 64, 0, -1, 0},
    {nullptr, WS_ELEM_FIM, 0, 0, 0, 0, -1, 0, 0, -1, 0},
};

std::string envelope(const std::string &corpo) {
  return "<?xml version=\"1.0\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
         corpo + "</soap:Body></soap:Envelope>";
}

const std::string kFault = envelope(
    "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>sem saldo</faultstring>"
    "</soap:Fault>");

// Request and answer share kTabela, so the canned answers below have to use the names Nome and
// Numero. The tables are static, so the returned copy can point to them without owning anything.
WS_SERVICO servico(int tipo) {
  WS_SERVICO s{};
  s.nome = "Consulta";
  s.tipo = tipo;
  s.acaoSoap = "urn:Consulta";
  s.namespaceServico = "urn:teste";
  s.tabelaPedido = kTabela;
  s.tabelaResposta = kTabela;
  s.tabelaFault = kTabelaFault;
  return s;
}

// The same Fault body comes once with status 200 and once with 500. The first gives WS_ERRO_FAULT,
// the second 2500, which is 2000 plus the status; the fault code is filled in both times.
TEST(Servico, SoapCallAnswerFaultAndHttp500) {
  struct Caso {
    std::string resposta;
    int rc;
    const char *nome, *faultcode;
  } casos[] = {
      {Http(200, envelope("<ConsultaResponse><Nome>volta</Nome><Numero>7</Numero>"
                          "</ConsultaResponse>")),
       WS_OK, "volta", ""},
      {Http(200, kFault), WS_ERRO_FAULT, "", "soap:Server"},
      {Http(500, kFault), 2500, "", "soap:Server"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.resposta);
    ServidorHttp srv([&](const Recebido &) { return c.resposta; });
    WS_SERVICO s = servico(WS_SERVICO_SOAP);
    Valor pedido{"ida", 3}, resposta{}, vazio{};
    Fault fault{};
    OpcoesRequisicao o{};
    // The extra line brings its own CRLF, and the check below expects it directly after the
    // SOAPAction line.
    o.linhasExtras = "X-Extra: 1\r\n";
    EXPECT_EQ(c.rc, WS_ChamaSoap(&s, srv.url("/ws").c_str(), nullptr, &pedido, &resposta, &fault, &o));
    EXPECT_STREQ(c.nome, resposta.nome);
    EXPECT_STREQ(c.faultcode, fault.codigo);
    // After an error the answer record must still be zero in every byte, so a caller can't take
    // part of a Fault for data.
    if (c.rc != WS_OK) {
      EXPECT_EQ(0, memcmp(&vazio, &resposta, sizeof vazio));
    }
    // This has to be an ASSERT, since the next line indexes the first request.
    ASSERT_EQ(1u, srv.pedidos().size());
    const Recebido r = srv.pedidos()[0];
    EXPECT_NE(std::string::npos,
              r.cabecalho.find("SOAPAction: \"urn:Consulta\"\r\nX-Extra: 1\r\n"));
    EXPECT_NE(std::string::npos, r.cabecalho.find("Content-Type: text/xml; charset=utf-8"));
    EXPECT_NE(std::string::npos, r.corpo.find("<Consulta><Nome>ida</Nome><Numero>3</Numero>"));
  }
}

// The server sends back the method number it saw as Numero, so the answer itself proves that a GET
// went out.
TEST(Servico, TypedGetPutsTheValuesInTheQuery) {
  ServidorHttp srv([](const Recebido &r) {
    return Http(200, "{\"Nome\":\"lido\",\"Numero\":" + std::to_string(r.metodo) + "}");
  });
  WS_SERVICO s = servico(WS_SERVICO_GET_CONSULTA);
  Valor pedido{"a b&c", -4}, resposta{};
  ASSERT_EQ(WS_OK, WS_ChamaTipada(&s, srv.url("/v").c_str(), &pedido, &resposta, nullptr, nullptr));
  EXPECT_STREQ("lido", resposta.nome);
  EXPECT_EQ(WS_METODO_GET, resposta.numero);
  ASSERT_EQ(1u, srv.pedidos().size());
  EXPECT_EQ("/v", srv.pedidos()[0].caminho);
  // The space becomes %20 and the ampersand %26, so the value can't split the pair. An & follows
  // each pair, the last one included.
  EXPECT_EQ("Nome=a%20b%26c&Numero=-4&", srv.pedidos()[0].consulta);
}

// The two 422 rows get the same answer and differ only in the Fault pointer. With a record the
// result is 2422 (2000 plus the status) and E1 is stored; with null it is WS_ERRO_METODO.
TEST(Servico, TypedJsonPostAndItsErrorAnswer) {
  struct Caso {
    std::string resposta;
    int rc;
    bool comFault;
    int32_t numero;
    const char *faultcode;
  } casos[] = {
      {Http(201, "{\"Nome\":\"criado\",\"Numero\":9}"), WS_OK, true, 9, ""},
      {Http(422, "{\"faultcode\":\"E1\"}"), 2422, true, 0, "E1"},
      {Http(422, "{\"faultcode\":\"E1\"}"), WS_ERRO_METODO, false, 0, ""},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.resposta);
    ServidorHttp srv([&](const Recebido &) { return c.resposta; });
    WS_SERVICO s = servico(WS_SERVICO_JSON_POST);
    Valor pedido{"x\x01", 5}, resposta{};
    Fault fault{};
    EXPECT_EQ(c.rc, WS_ChamaTipada(&s, srv.url("/j").c_str(), &pedido, &resposta,
                                   c.comFault ? &fault : nullptr, nullptr));
    EXPECT_EQ(c.numero, resposta.numero);
    EXPECT_STREQ(c.faultcode, fault.codigo);
    ASSERT_EQ(1u, srv.pedidos().size());
    EXPECT_EQ("{\"Nome\":\"x\\u0001\",\"Numero\":5}", srv.pedidos()[0].corpo);
    EXPECT_NE(std::string::npos, srv.pedidos()[0].cabecalho.find("application/json"));
  }
}

// The first check needs a process where no invoker is registered yet. The registered function's
// result comes back through WS_Invoca: the counter goes from 0 to 1, and 1 is returned.
TEST(Servico, Invoker) {
  EXPECT_EQ(WS_ERRO_METODO, WS_Invoca());
  int chamadas = 0;
  WS_RegistraInvocador([](void *u) { return ++*static_cast<int *>(u); }, &chamadas);
  EXPECT_EQ(1, WS_Invoca());
  EXPECT_EQ(1, chamadas);
  // The registration holds the address of the local counter, so it has to be undone before the
  // test returns.
  WS_RegistraInvocador(nullptr, nullptr);
}

}  // namespace
