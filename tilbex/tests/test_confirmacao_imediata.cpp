// The manager's own acknowledgement: which requests get it, and what the PDV receives.
// Linked with -Wl,--wrap=envia_msg_morvo -Wl,--wrap=EnviaMsgMorvoForaDaTabela.

#include "confirmacao_imediata.h"

#include <gtest/gtest.h>

#include "conexao_teste.h"
#include "configuracao.h"
#include "protecao_pdv.h"
#include "modulo_sem_envio_teste.h"
#include "requisicao_teste.h"
#include "servicos_rede.h"

using namespace requisicao_teste;

namespace {

// The re-entry replies' way out: keeps the message after the length word.
std::vector<std::string> g_reentradas;
// The parameter total counts the two-byte length word too, so it must be at least 2 here. The
// result lands in a global vector because the function is registered as a plain function pointer,
// which has no room for a reference to the fixture.
int GravaReentrada(RegPdv *, uint8_t *buffer, int32_t total, int32_t) {
  g_reentradas.emplace_back(reinterpret_cast<const char *>(buffer) + 2, total - 2);
  return 0;
}

// One row of the decision table: tipo goes into the request, esperado is the return value, and
// tipo_depois is the type byte left in the buffer after the call.
struct Caso {
  const char *nome;
  int32_t rede;
  uint8_t tipo;
  uint8_t codigo;
  int esperado;
  uint8_t tipo_depois;
};

class ConfirmaImediato : public ::testing::Test {
 protected:
  // Tests below switch on the flag of network 12 and atende_rede_8, both global. Without this
  // reset the table's network 8 row, which needs that network unserved, would depend on test
  // order.
  void SetUp() override {
    InicializaConfiguracao();
    LimpaTodasFlagsRede();
  }
  // The message is built into *msg and judged in that same buffer, so the caller can inspect what
  // DeveConfirmarImediato rewrote as well as what it returned.
  static int Decide(int32_t rede, uint8_t tipo, uint8_t codigo, std::string *msg,
                    const char *empresa = "00000001") {
    Requisicao r;
    r.tipo = tipo;
    r.codigo = codigo;
    r.empresa = empresa;
    r.campos = {"1000"};
    *msg = Monta(r);
    return DeveConfirmarImediato(rede, Bytes(*msg), Tam(*msg));
  }
};

TEST_F(ConfirmaImediato, DecidePorTipoCodigoERede) {
  // Type 2 depends on the code: 0x71 is refused between accepted neighbours, and network 1 is
  // refused even with 0x70. Accepted types 130 and 131 drop by 2, while 134 and 135 stay. Network
  // 125 refuses 134 but takes 130. A row answering 0 keeps its type, so a refused request goes on
  // unchanged in that byte.
  const Caso casos[] = {
      {"desfaz_70", 5, 2, 0x70, 1, 2},       {"desfaz_72", 5, 2, 0x72, 1, 2},
      {"desfaz_77", 5, 2, 0x77, 1, 2},       {"desfaz_78", 5, 2, 0x78, 1, 2},
      {"desfaz_rede_1", 1, 2, 0x70, 0, 2},   {"desfaz_71", 5, 2, 0x71, 0, 2},
      {"130_vira_128", 5, 130, 0x30, 1, 128}, {"131_vira_129", 5, 131, 0x30, 1, 129},
      {"134_fica", 5, 134, 0x30, 1, 134},    {"135_fica", 5, 135, 0x30, 1, 135},
      {"134_rede_125", 125, 134, 0x30, 0, 134}, {"130_rede_125", 125, 130, 0x30, 1, 128},
      {"rede_28", 28, 130, 0x30, 0, 130},    {"rede_55", 55, 130, 0x30, 0, 130},
      {"rede_67", 67, 131, 0x30, 0, 131},    {"rede_106", 106, 134, 0x30, 0, 134},
      {"rede_148", 148, 135, 0x30, 0, 135},  {"rede_8_nao_servida", 8, 130, 0x30, 1, 128},
      {"tipo_1", 5, 1, 0x30, 0, 1},          {"tipo_128", 5, 128, 0x30, 0, 128},
  };
  for (const Caso &c : casos) {
    std::string msg;
    EXPECT_EQ(Decide(c.rede, c.tipo, c.codigo, &msg), c.esperado) << c.nome;
    // The cast matters where char is signed: a type of 130 would otherwise read as -126.
    EXPECT_EQ(static_cast<uint8_t>(msg[PDV_POS_TIPO_MSG]), c.tipo_depois) << c.nome;
  }
}

TEST_F(ConfirmaImediato, RedeQueConfirmaSozinhaOuRede8Servida) {
  std::string msg;
  LigaFlagRede(12, FLAG_REDE_NAO_CONFIRMA);
  EXPECT_EQ(Decide(12, 130, 0x30, &msg), 0);
  EXPECT_EQ(static_cast<uint8_t>(msg[PDV_POS_TIPO_MSG]), 130);
  EXPECT_EQ(Decide(12, 2, 0x70, &msg), 1) << "the flag leaves the undo codes alone";
  // With this setting at 0 the table expects network 8 to be acknowledged; once the network is
  // served, the answer becomes 0.
  ConfiguracaoTilbex.atende_rede_8 = 1;
  EXPECT_EQ(Decide(8, 131, 0x30, &msg), 0);
}

TEST_F(ConfirmaImediato, EmpresaAsteriscosViraZeros) {
  std::string msg;
  EXPECT_EQ(Decide(55, 130, 0x30, &msg, "********"), 0);
  EXPECT_EQ(msg.substr(PDV_POS_EMPRESA, 8), "00000000") << "rewritten even when not acknowledged";
  EXPECT_EQ(Decide(5, 2, 0x70, &msg, "********"), 1);
  EXPECT_EQ(msg.substr(PDV_POS_EMPRESA, 8), "********") << "undo requests keep their merchant";
  // The buffer is one byte short of a header and filled with 0x82, which is 130, a type that
  // network 5 acknowledges at full length. The 0 must therefore come from the size check, and no
  // byte may be rewritten.
  const std::string curta(PDV_TAM_HEADER - 1, '\x82');
  std::string copia = curta;
  EXPECT_EQ(DeveConfirmarImediato(5, Bytes(copia), Tam(copia)), 0);
  EXPECT_EQ(copia, curta);
}

class EnviaConfirmacao : public conexao_teste::RespostaGerente {
 protected:
  void SetUp() override {
    RespostaGerente::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so this one has to stop by
    // itself.
    if (HasFatalFailure()) return;
    g_reentradas.clear();
    Requisicao r;
    r.tipo = 130;
    r.campos = {"1000", "dados"};
    const std::string msg = Monta(r);
    // The header is cut from a message that had two fields, while esperada_ is built for no data.
    // Equality thus shows that the request's data length is not carried over.
    memcpy(header_, msg.data(), PDV_TAM_HEADER);
    esperada_ = Header(r, 0);  // the same header, without data
  }

  uint8_t header_[PDV_TAM_HEADER];
  std::string esperada_;
};

TEST_F(EnviaConfirmacao, PdvRecebeOProprioHeaderSemDados) {
  EXPECT_EQ(EnviaConfirmacaoImediata(header_, &pdv_), 1);
  EXPECT_EQ(conexao_.Resposta(), esperada_);
}

TEST_F(EnviaConfirmacao, ProtegidaComOsFlagsDoSlot) {
  pdv_.flags_protecao = 0x82;
  EnviaConfirmacaoImediata(header_, &pdv_);
  std::string recebida = conexao_.Resposta();
  ASSERT_GT(recebida.size(), PDV_TAM_HEADER);
  uint32_t flags = 0;
  // Decoding works in place: n is the length of the plain message now at the start of recebida,
  // which is why only the first n bytes are compared.
  const int32_t n = DecodificaMsgPdv(Bytes(recebida), Tam(recebida), &flags);
  ASSERT_GT(n, 0);
  EXPECT_EQ(flags, 0x82u);
  EXPECT_EQ(recebida.substr(0, n), esperada_);

  // flags_protecao is still 0x82 at this point, so nao_protege has to win over it.
  pdv_.nao_protege = 1;  // a slot that marks no protection gets the plain header
  EnviaConfirmacaoImediata(header_, &pdv_);
  EXPECT_EQ(conexao_.Resposta(), esperada_);
}

TEST_F(EnviaConfirmacao, PdvDoLayoutAntigoRecebe22Bytes) {
  pdv_.formato_antigo = 1;
  pdv_.versao_recebida = 0x0105;
  EnviaConfirmacaoImediata(header_, &pdv_);
  // The old header is the first 22 bytes of the new one with two changes: the PDV's own version
  // goes in front, low byte first (05 01), and the old data length is zeroed.
  std::string antiga = esperada_.substr(0, PDV_TAM_HEADER_ANTIGO);
  QD_PutUInt16Le(Bytes(antiga), 0x0105);
  antiga[PDV_POS_TAM_DADOS_ANTIGO] = antiga[PDV_POS_TAM_DADOS_ANTIGO + 1] = '\0';
  EXPECT_EQ(conexao_.Resposta(), antiga);
}

TEST_F(EnviaConfirmacao, SemConexaoNadaSai) {
  pdv_.socket = 0;
  EXPECT_EQ(EnviaConfirmacaoImediata(header_, &pdv_), 0);
  EXPECT_EQ(EnviaConfirmacaoImediata(nullptr, &pdv_), 0);
  EXPECT_FALSE(conexao_.TemDados(100));
}

TEST_F(EnviaConfirmacao, ReentradaVaiSemProtecaoParaAFila) {
  DefineSaidaPdv(ORIGEM_PDV_REENTRADA, GravaReentrada);
  pdv_.origem = ORIGEM_PDV_REENTRADA;
  pdv_.rede_reentrada = 9;
  // These flags would protect a reply on the connection; the re-entry copy must still equal the
  // plain header.
  pdv_.flags_protecao = 0x82;
  EXPECT_EQ(EnviaConfirmacaoImediata(header_, &pdv_), 1);
  ASSERT_EQ(g_reentradas.size(), 1u);
  EXPECT_EQ(g_reentradas[0], esperada_);
  EXPECT_FALSE(conexao_.TemDados(100));
  // The outlet is registered per origin outside the fixture, so it is removed before another test
  // runs.
  DefineSaidaPdv(ORIGEM_PDV_REENTRADA, nullptr);
}

}  // namespace
