// SOAP envelopes: the request written around the record, the answer and the Fault read back.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tabela_ligacao_teste.h"
#include "ws_erros.h"
#include "ws_soap.h"

using ligacao_teste::Registro;
using ligacao_teste::kTabela;

namespace {

// Filled through kTabelaFault, which holds the offset of each pointer. A record that was read goes
// to WS_LiberaEstrutura with that same table.
struct Fault {
  char *codigo;
  char *texto;
};

// Both entries describe a pointer to text, so the size is that of a char * and the length has no
// limit. The entry with a null name ends the table.
const WS_ELEMENTO kTabelaFault[] = {
    {"faultcode", WS_ELEM_SIMPLES, 1, offsetof(Fault, codigo), WS_VALOR_TEXTO | WS_VALOR_PONTEIRO,
     sizeof(char *), -1, WS_SEM_LIMITE, 0, -1, 0},
    {"faultstring", WS_ELEM_SIMPLES, 1, offsetof(Fault, texto), WS_VALOR_TEXTO | WS_VALOR_PONTEIRO,
     sizeof(char *), -1, WS_SEM_LIMITE, 0, -1, 0},
    {nullptr, WS_ELEM_FIM, 0, 0, 0, 0, -1, 0, 0, -1, 0},
};

struct Cabecalho {
  char token[16];
};

// The offset 0 and both 16s repeat the layout of Cabecalho, so resizing token or putting a member
// before it means changing this entry too.
const WS_ELEMENTO kTabelaCabecalho[] = {
    {"Token", WS_ELEM_SIMPLES, 1, 0, WS_VALOR_TEXTO, 16, -1, 16, 0, -1, 0},
    {nullptr, WS_ELEM_FIM, 0, 0, 0, 0, -1, 0, 0, -1, 0},
};

// Stops before the ">" of the Envelope tag, so that a test can append the default xmlns of its own
// envelope.
const char kAbertura[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"";

// Uses EXPECT_EQ because the ASSERT macros return without a value and do not compile in a function
// that returns a string. A null text becomes "", so the caller's comparison fails as well.
std::string Serializa(const WS_ENVELOPE_SOAP &envelope, const Registro &r) {
  char *texto = nullptr;
  int32_t tamanho = 0;
  EXPECT_EQ(WS_SoapSerializa(&envelope, kTabela, &r, &texto, &tamanho), 0);
  std::string s = texto != nullptr ? std::string(texto, static_cast<size_t>(tamanho)) : "";
  WS_LiberaTexto(texto);
  return s;
}

TEST(SoapEscrita, EnvelopeAroundTheRequestRecord) {
  Registro r{};
  strcpy(r.nome, "n");
  WS_ENVELOPE_SOAP envelope{"Consulta", "http://exemplo/ws", nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(Serializa(envelope, r),
            std::string(kAbertura) +
                " xmlns=\"http://exemplo/ws\"><soap:Body><Consulta><Nome>n</Nome><Idade>0</Idade>"
                "<Ativo>false</Ativo></Consulta></soap:Body></soap:Envelope>");
}

TEST(SoapEscrita, HeaderCarriesCredentialsAndHeaderRecordOnlyWhenSet) {
  Registro r{};
  Cabecalho cabecalho{};
  WS_ENVELOPE_SOAP envelope{"C", nullptr, kTabelaCabecalho, &cabecalho, nullptr, nullptr};
  // The header record is supplied but its token is empty and no user is set, so not even an empty
  // soap:Header may appear.
  EXPECT_EQ(Serializa(envelope, r).find("soap:Header"), std::string::npos);

  // The envelope points at cabecalho, so this change reaches the next serialization without
  // setting the pointer again.
  strcpy(cabecalho.token, "t1");
  envelope.usuario = "u<1>";
  envelope.senha = "s&2";
  const std::string xml = Serializa(envelope, r);
  // The two searches leave out the start of the Type attribute. Together they check escaping (u<1>
  // becomes u&lt;1&gt;) and that Security comes before Token.
  EXPECT_NE(xml.find("<soap:Header><wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/"
                     "2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\"><wsse:UsernameToken>"
                     "<wsse:Username>u&lt;1&gt;</wsse:Username><wsse:Password Type=\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("#PasswordText\">s&amp;2</wsse:Password></wsse:UsernameToken></wsse:Security>"
                     "<Token>t1</Token></soap:Header><soap:Body>"),
            std::string::npos)
      << xml;
}

// Nome occurs three times, in the header, in Outro and in the answer, and only the last holds
// "certo". The prefixes s and m differ from those the client writes.
const char kResposta[] =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<s:Header><Nome>no header</Nome></s:Header><s:Body>"
    "<Outro><Nome>outro</Nome></Outro>"
    "<m:ConsultaResponse xmlns:m=\"urn:m\"><m:Nome>certo</m:Nome></m:ConsultaResponse>"
    "</s:Body></s:Envelope>";

const char kFault[] =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Falhou</faultstring>"
    "<detail><x>1</x></detail></soap:Fault></soap:Body></soap:Envelope>";

int Tamanho(const char *texto) { return static_cast<int>(strlen(texto)); }

TEST(SoapLeitura, AnswerElementInsideTheBodyIsRead) {
  Registro r{};
  // The name passed is "Consulta", yet the element that must match is m:ConsultaResponse.
  ASSERT_EQ(WS_SoapParseResposta(kTabela, "Consulta", kResposta, Tamanho(kResposta), &r), 0);
  EXPECT_STREQ(r.nome, "certo");
}

TEST(SoapLeitura, FaultGives19AndTheFaultTableFillsTheFaultRecord) {
  Registro r{};
  EXPECT_EQ(WS_SoapParseResposta(kTabela, "Consulta", kFault, Tamanho(kFault), &r), WS_ERRO_FAULT);
  Fault f{};
  // The detail element has no entry in kTabelaFault, and the read must still give 0.
  ASSERT_EQ(WS_SoapParseFault(kTabelaFault, kFault, Tamanho(kFault), &f), 0);
  EXPECT_STREQ(f.codigo, "soap:Server");
  EXPECT_STREQ(f.texto, "Falhou");
  EXPECT_EQ(WS_LiberaEstrutura(kTabelaFault, &f), 0);
}

TEST(SoapLeitura, MissingAnswerOrFaultGives5) {
  Registro r{};
  // The Body holds Outro and ConsultaResponse but nothing for "Outra", and no Fault, so the result
  // differs from WS_ERRO_FAULT.
  EXPECT_EQ(WS_SoapParseResposta(kTabela, "Outra", kResposta, Tamanho(kResposta), &r),
            WS_ERRO_ESTRUTURA);
  Fault f{};
  EXPECT_EQ(WS_SoapParseFault(kTabelaFault, kResposta, Tamanho(kResposta), &f), WS_ERRO_ESTRUTURA);
}

}  // namespace
