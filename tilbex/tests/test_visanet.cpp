// The Visanet establishment services: the file name of a code, the status query over its
// files, the conversion of both code kinds and its refusals, and the 'A' item.

#include "visanet.h"

#include <gtest/gtest.h>

#include "ambiente_bins.h"
#include "despacha_teste.h"
#include "elemento_teste.h"
#include "qd_relogio.h"
#include "requisicao_teste.h"
#include "tab_pdvs.h"

using namespace ambiente_bins;
using despacha_teste::Itens;

namespace {

// Each pair of digits is added and the sum becomes one hexadecimal digit: 1+2=3, 3+4=7, 5+6=11
// (b), 7+8=15 (f), 9+0=9. Different codes can therefore share a file, and the section inside is
// named by the full code.
constexpr char kCodigo[] = "1234567890";  // its file: 3, 7, 11, 15, 9 -> "37bf9"
constexpr char kArquivo[] = "config/visanet/37bf9.ini";

class Visanet : public ::testing::Test {
 protected:
  // Several tests write the same file, so the directory is removed first and no test sees
  // another's settings. A failed ASSERT here makes gtest skip the test body, so nothing runs on a
  // connection that is not ready.
  void SetUp() override {
    Reinicia();
    Apaga("config/visanet");
    ASSERT_TRUE(conexao.Pronta());
    conexao.Liga(&pdv);
  }
  static void TearDownTestSuite() { RemoveRaiz(); }

  // Callers get the message plus 256 zero bytes and subtract 256 to recover its real length, so
  // only strings built here may be passed to Converte.
  std::string Requisicao(const std::vector<std::string> &campos, const std::string &empresa,
                         uint8_t codigo = 0xF0) {
    requisicao_teste::Requisicao r;
    r.codigo = codigo;
    r.empresa = empresa;
    r.campos = campos;
    std::string m = requisicao_teste::Monta(r);
    m.resize(m.size() + 256, '\0');  // the buffer's spare room
    return m;
  }
  // The conversion of the request: its result, the message afterwards in `msg`.
  int Converte(std::string &msg) {
    // The length goes in as the message size and comes back as the converted size, while the third
    // argument stays the full capacity. Cutting `msg` to the returned length lets the tests
    // compare the data exactly, with no spare zeros behind it.
    int32_t tamanho = static_cast<int32_t>(msg.size() - 256);
    ObtemSemaforoTabPdvs();
    int r = ConverteEstabelecimentoVisanet(reinterpret_cast<uint8_t *>(&msg[0]), &tamanho,
                                           static_cast<int32_t>(msg.size()), &pdv);
    LiberaSemaforoTabPdvs();
    msg.resize(static_cast<size_t>(tamanho));
    return r;
  }
  // The items of the answer to a status query.
  std::vector<despacha_teste::Item> Consulta(const std::vector<std::string> &campos) {
    std::string msg = Requisicao(campos, "LOJA0001");
    ObtemSemaforoTabPdvs();
    // The result is 1 for refusals too, since those are also answered through the connection; the
    // items alone tell the outcomes apart.
    EXPECT_EQ(TrataConsultaVisanet(reinterpret_cast<uint8_t *>(&msg[0]),
                                   static_cast<int32_t>(msg.size() - 256),
                                   static_cast<int32_t>(msg.size()), &pdv),
              1);
    LiberaSemaforoTabPdvs();
    return Itens(conexao.Resposta());
  }

  despacha_teste::ConexaoTcp conexao;
  RegPdv pdv{};
};

TEST_F(Visanet, NomeDoArquivoPelosParesDoCodigo) {
  char arquivo[64];
  ASSERT_EQ(NomeArquivoVisanet(kCodigo, arquivo, sizeof arquivo), 1);
  EXPECT_STREQ(arquivo, "/morvo/config/visanet/37bf9.ini");
  // Nine digits do not form five pairs, so no name is made.
  EXPECT_EQ(NomeArquivoVisanet("123456789", arquivo, sizeof arquivo), 0);
}

TEST_F(Visanet, ConsultaDeSituacao) {
  // Item 1 is a two-digit status, the company in eight characters and the user data. A missing
  // file or a missing SituacaoEstabelecimento gives 01, the value 0 gives 02, the value 1 gives
  // 00, and a company of only six characters gives 03. Item 2 carries DadosVisanet and comes only
  // with 00 and 02.
  const std::string dados(VISANET_TAM_DADOS, 'V');
  struct Caso {
    std::string arquivo, item1, item2;
  } casos[] = {
      {"", "01********", ""},
      {"[1234567890]\nEmpresaMorvo=LOJA0001\n", "01********", ""},
      {"[1234567890]\nSituacaoEstabelecimento=0\nEmpresaMorvo=LOJA0001\nDadosUsuario=USR1\n"
       "DadosVisanet=" + dados + "\n",
       "02LOJA0001USR1", dados},
      {"[1234567890]\nSituacaoEstabelecimento=1\nEmpresaMorvo=LOJA0001\nDadosVisanet=" + dados +
           "\n",
       "00LOJA0001", dados},
      {"[1234567890]\nSituacaoEstabelecimento=1\nEmpresaMorvo=LOJA01\nDadosVisanet=" + dados + "\n",
       "03********", ""},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.arquivo);
    // Removing the previous case's file makes an empty `arquivo` mean that there is no file at
    // all.
    Apaga(kArquivo);
    if (!c.arquivo.empty()) Grava(kArquivo, c.arquivo);
    auto itens = Consulta({"10", "0", kCodigo});
    ASSERT_EQ(itens.size(), c.item2.empty() ? 1u : 2u);
    EXPECT_EQ(itens[0].tipo, '1');
    EXPECT_EQ(itens[0].dados, c.item1);
    if (!c.item2.empty()) {
      EXPECT_EQ(itens[1].tipo, '2');
      EXPECT_EQ(itens[1].dados, c.item2);
    }
  }
  // The last case's file is still in place, so these refusals come from the second field and from
  // the short code.
  auto recusa = Consulta({"10", "1", kCodigo});
  ASSERT_FALSE(recusa.empty());
  EXPECT_EQ(recusa[0].dados, "Rede Invalida");
  recusa = Consulta({"10", "0", "12345"});
  ASSERT_FALSE(recusa.empty());
  EXPECT_EQ(recusa[0].dados, "Numero maquineta invalido");
}

TEST_F(Visanet, ConversaoDoCodigoNovo) {
  const std::string estab = "123456789012345";
  // The first five fields are consumed: 48 becomes the transaction code and the rest moves to the
  // start of the data.
  std::string msg = Requisicao({"20", "5", "0", estab, "48", "4000000000000002", "1000"},
                               "LOJA0001");
  ASSERT_EQ(Converte(msg), 1);
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg.data());
  EXPECT_EQ(h->Codigo_trn, 48);
  EXPECT_EQ(std::string(h->empresa, 8), "00000000");
  // The card number takes 16 bytes and its terminator one, so the offset is 17.
  EXPECT_EQ(QD_LoadUInt16Le(h->offset_cartao), 17);
  // The count 28 is 17 + 5 + 1 (an empty field) + 5 for "CMAQ:"; the code and its terminator bring
  // the data to 44 bytes. The literal is split after the first \0 because the digits of "1000"
  // would otherwise be read as part of the octal escape.
  const std::string esperado = std::string("4000000000000002\0" "1000\0" "\0CMAQ:", 28) + estab +
                               std::string(1, '\0');
  EXPECT_EQ(msg.substr(PDV_TAM_HEADER), esperado);
  EXPECT_EQ(QD_LoadUInt16Le(h->tam_dados), esperado.size());
  EXPECT_STREQ(pdv.empresa, "00000000");
  EXPECT_TRUE(pdv.capacidades & CAPPDV_VISANET);
}

TEST_F(Visanet, ConversaoDoCodigoAntigo) {
  Grava(kArquivo, "[1234567890]\nEmpresaMorvo=LOJA0007\n");
  // The request carries asterisks for the company, and the conversion fills it in from
  // EmpresaMorvo in the code's section. Unlike the new code, no CMAQ field is appended.
  std::string msg = Requisicao({"20", "4", "1", kCodigo, "56", "A", "B"}, "********");
  ASSERT_EQ(Converte(msg), 1);
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg.data());
  EXPECT_EQ(h->Codigo_trn, 56);
  EXPECT_EQ(std::string(h->empresa, 8), "LOJA0007");
  EXPECT_EQ(QD_LoadUInt16Le(h->offset_cartao), 4);
  EXPECT_EQ(msg.substr(PDV_TAM_HEADER), std::string("A\0B\0", 4));
}

TEST_F(Visanet, RecusasDaConversao) {
  // With this file present, the "LOJA0001" case fails because its company differs from LOJA0007,
  // and 1234567891 fails because it has no section. The "5" case is refused because its code has
  // ten digits, where the accepted one above has fifteen.
  Grava(kArquivo, "[1234567890]\nEmpresaMorvo=LOJA0007\n");
  struct Caso {
    std::vector<std::string> campos;
    std::string empresa, texto;
  } casos[] = {
      {{"20", "44", "0", kCodigo, "48"}, "********", "Rede Invalida"},
      {{"20", "4", "2", kCodigo, "48"}, "********", "Sub-funcao invalida"},
      {{"20", "6", "0", kCodigo, "48"}, "********", "Rede Invalida"},
      {{"20", "4", "0", kCodigo, "48"}, "LOJA0001", "Numero empresa invalido"},
      {{"20", "4", "0", "1234567891", "48"}, "********", "Numero maquineta invalido"},
      {{"20", "5", "0", kCodigo, "48"}, "LOJA0001", "Codigo estab. invalido"},
      {{"20", "4", "0", kCodigo, "49"}, "********", "Funcao Morvo invalida"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.texto);
    std::string msg = Requisicao(c.campos, c.empresa);
    EXPECT_EQ(Converte(msg), 0);
    auto itens = Itens(conexao.Resposta());
    ASSERT_FALSE(itens.empty());
    EXPECT_EQ(itens[0].dados, c.texto);
  }
}

TEST_F(Visanet, ItemAComOsCamposDoH) {
  std::string h(85, '.');
  // The letters repeat every 26 bytes, so a field copied from a slightly wrong offset shows up in
  // the comparison.
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<char>('A' + i % 26);
  // The final 45 is the room for the new item: a length byte, the type and 43 bytes of data.
  elemento_teste::Elemento r("LOJA0001", "00000001", 2 + 30 + 87 + 45);
  // The length byte counts the type as well as the data: 1 + 85 = 86.
  const std::string item_h = std::string(1, 86) + 'H' + h;
  memcpy(r.buffer + r.total, item_h.data(), item_h.size());
  r.total += static_cast<uint32_t>(item_h.size());
  QD_PutUInt16Le(r.buffer + 2 + PDV_POS_TAM_DADOS, static_cast<uint16_t>(item_h.size()));
  r.buffer[2 + PDV_POS_TIPO_MSG] = 255;
  IncluiItemVisanet(r.buffer, &r.total);
  struct tm hoje;
  QD_RelogioLocal(&hoje);
  char ano[8];
  // tm_year counts from 1900, so 2026 is 126 and gives "26".
  snprintf(ano, sizeof ano, "%02d", hoje.tm_year % 100);
  auto itens = r.Itens();
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[1].first, 'A');
  EXPECT_EQ(itens[1].second, "ff0" + h.substr(0, 2) + h.substr(36, 6) + ano + h.substr(2, 4) +
                                 h.substr(6, 6) + h.substr(77, 6) + "000" + h.substr(12, 9) +
                                 h.substr(83, 2));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(r.buffer) + 2 + PDV_POS_EMPRESA, 8), "********");
  // The length prefix at the start of the buffer must grow with the added item and does not count
  // its own two bytes.
  EXPECT_EQ(QD_LoadUInt16Le(r.buffer), r.total - 2);

  // Without an 'H' item nothing is added, though there is room for it, but the company is still
  // replaced by asterisks.
  elemento_teste::Elemento sem_h("LOJA0001", "00000001", 2 + 30 + 45);
  IncluiItemVisanet(sem_h.buffer, &sem_h.total);
  EXPECT_TRUE(sem_h.Itens().empty());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(sem_h.buffer) + 2 + PDV_POS_EMPRESA, 8),
            "********");
}

}  // namespace
