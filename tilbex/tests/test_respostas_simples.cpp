// The reduced copy of a broadcast request and the fixed answers to an unknown sub-function and
// to a terminal close, as the PDV receives them.
// Linked with -Wl,--wrap=envia_msg_morvo -Wl,--wrap=EnviaMsgMorvoForaDaTabela.

#include "respostas_simples.h"

#include <gtest/gtest.h>

#include "catalogo.h"
#include "conexao_teste.h"
#include "protecao_pdv.h"
#include "modulo_sem_envio_teste.h"
#include "requisicao_teste.h"

using namespace requisicao_teste;

namespace {

// ---- CopiaMensagemLimitada -------------------------------------------------------------------

struct CasoCopia {
  const char *nome;
  std::vector<std::string> campos;
  size_t copiados;  // whole fields that go into the copy
};

// Each field costs its length plus one NUL, after a header of 30 bytes. Ten fields of 100 would
// need 30 + 10 x 101 = 1040 bytes, so nine go in, 939 bytes. One field of 992 gives 30 + 993 =
// 1023 and fits; 993 would reach 1024 and is left out whole. In the last case "e" alone would
// still fit after the first field, but copying stops at the first field that does not.
TEST(CopiaLimitada, CopiaCamposInteirosAbaixoDe1024) {
  const CasoCopia casos[] = {
      {"cabem_todos", {"1000", "abc", ""}, 3},
      {"nove_de_dez", std::vector<std::string>(10, std::string(100, 'c')), 9},
      {"chega_a_1023", {std::string(992, 'c')}, 1},
      {"chegaria_a_1024", {std::string(993, 'c')}, 0},
      {"o_primeiro_que_nao_cabe_encerra", {std::string(900, 'c'), std::string(200, 'd'), "e"}, 1},
  };
  for (const CasoCopia &c : casos) {
    Requisicao r;
    r.campos = c.campos;
    const std::string msg = Monta(r);
    // The 0xEE filling makes a byte the copy failed to write show up as a difference in the
    // comparison below.
    std::vector<uint8_t> destino(COPIA_LIMITADA_TAMANHO, 0xEE);
    const int32_t n = CopiaMensagemLimitada(destino.data(), Bytes(msg), Tam(msg));
    const std::string dados = Dados({c.campos.begin(), c.campos.begin() + c.copiados});
    ASSERT_EQ(n, static_cast<int32_t>(PDV_TAM_HEADER + dados.size())) << c.nome;
    EXPECT_LT(n, static_cast<int32_t>(COPIA_LIMITADA_TAMANHO)) << c.nome;
    // The copied header must carry the length of the data that went in, not that of the request,
    // so the expected one is built with `dados.size()`.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(destino.data()), n),
              Header(r, dados.size()) + dados)
        << c.nome;
  }
}

TEST(CopiaLimitada, RespeitaOsDadosPresentes) {
  Requisicao r;
  r.campos = {"1000", "abc"};
  // The last field runs to the end of the data without a NUL.
  std::string msg = Monta(r);
  msg.pop_back();
  // The header's length has to follow the removed NUL. The data is then "1000", a NUL and "abc", 8
  // bytes, and the last field is still copied although nothing ends it.
  QD_PutUInt16Le(Bytes(msg) + PDV_POS_TAM_DADOS,
                 static_cast<uint16_t>(msg.size() - PDV_TAM_HEADER));
  std::vector<uint8_t> destino(COPIA_LIMITADA_TAMANHO);
  EXPECT_EQ(CopiaMensagemLimitada(destino.data(), Bytes(msg), Tam(msg)), Tam(msg));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(destino.data()), msg.size()), msg);

  // A data length beyond the bytes received: only what came is copied.
  std::string longa = Monta(r);
  // The header announces 500 bytes while 9 are present ("1000" and "abc" with their NULs). The
  // copy must be bounded by the size passed in, and its own header must say 9.
  QD_PutUInt16Le(Bytes(longa) + PDV_POS_TAM_DADOS, 500);
  const int32_t n = CopiaMensagemLimitada(destino.data(), Bytes(longa), Tam(longa));
  EXPECT_EQ(n, Tam(longa));
  EXPECT_EQ(QD_LoadUInt16Le(destino.data() + PDV_POS_TAM_DADOS), longa.size() - PDV_TAM_HEADER);

  // One byte short of a header, 29 bytes: no length field can be relied on, so the result is 0 and
  // not a partial copy.
  const std::string curta(PDV_TAM_HEADER - 1, 'x');
  EXPECT_EQ(CopiaMensagemLimitada(destino.data(), Bytes(curta), Tam(curta)), 0);
}

// ---- Fixed answers -----------------------------------------------------------------------------

class RespostasSimples : public conexao_teste::RespostaGerente {
 protected:
  // The answer the PDV must read: the request's header with `resultado`, one 'D' item.
  static std::string Esperada(const Requisicao &r, uint8_t resultado, const std::string &texto) {
    // The first byte of the item counts the letter 'D' as well as the text: "Terminal Fechado" has
    // 16 characters, so it is 17.
    std::string item = std::string(1, static_cast<char>(texto.size() + 1)) + 'D' + texto;
    std::string h = Header(r, item.size());
    // The result takes the place of the message type; the other header bytes are those `Header`
    // builds for the request.
    h[PDV_POS_TIPO_MSG] = static_cast<char>(resultado);
    return h + item;
  }
};

TEST_F(RespostasSimples, SubFuncaoInvalidaResultado255) {
  Requisicao r;
  r.codigo = 14;
  r.campos = {"1000", "qualquer"};
  const std::string msg = Monta(r);
  // Checks the catalogue text first, so that a changed text is reported here and not as a
  // malformed answer.
  ASSERT_STREQ(TextoCatalogo("MsgSubFuncaoInvalida"), "Sub-funcao invalida");
  RespondeSubFuncaoInvalida(Bytes(msg), Tam(msg), &pdv_);
  EXPECT_EQ(conexao_.Resposta(), Esperada(r, 255, "Sub-funcao invalida"));
}

TEST_F(RespostasSimples, FechamentoTerminalResultado0) {
  Requisicao r;
  r.codigo = 2;
  r.campos = {"1000"};
  const std::string msg = Monta(r);
  RespondeFechamentoTerminal(Bytes(msg), Tam(msg), &pdv_);
  EXPECT_EQ(conexao_.Resposta(), Esperada(r, 0, "Terminal Fechado"));
}

TEST_F(RespostasSimples, RespostaProtegidaComOsFlagsDoSlot) {
  Requisicao r;
  r.codigo = 2;
  const std::string msg = Monta(r);
  // The slot's flags alone turn protection on: the same call in the test above, with the flags
  // untouched, sends the answer in clear.
  pdv_.flags_protecao = 0x82;
  RespondeFechamentoTerminal(Bytes(msg), Tam(msg), &pdv_);
  std::string recebida = conexao_.Resposta();
  ASSERT_FALSE(recebida.empty());
  // Only the 30 header bytes are compared. They must already differ from the clear answer,
  // otherwise the decoding below could succeed on a message that was sent unprotected.
  EXPECT_NE(recebida.substr(0, PDV_TAM_HEADER), Esperada(r, 0, "Terminal Fechado").substr(0, 30));
  uint32_t flags = 0;
  // Decoding works inside `recebida` itself and returns the clear length, so the comparison below
  // uses only its first `n` bytes.
  const int32_t n = DecodificaMsgPdv(Bytes(recebida), Tam(recebida), &flags);
  ASSERT_GT(n, 0);
  EXPECT_EQ(flags, 0x82u);
  EXPECT_EQ(recebida.substr(0, n), Esperada(r, 0, "Terminal Fechado"));
}

TEST_F(RespostasSimples, SemCabecalhoNadaEhEnviado) {
  // With 29 bytes there is no whole header to build an answer from. Both functions run before the
  // single check, so a byte sent by either one fails the test.
  const std::string curta(PDV_TAM_HEADER - 1, '\x01');
  RespondeFechamentoTerminal(Bytes(curta), Tam(curta), &pdv_);
  RespondeSubFuncaoInvalida(Bytes(curta), Tam(curta), &pdv_);
  EXPECT_FALSE(conexao_.TemDados(100));
}

}  // namespace
