// What a PDV says after an answer: confirmations, refusals, pending confirmations and undo
// requests, handed to the dispatch as the reader would, with reversals going to the fake Stone
// host (a separate process over verified TLS).
#include <gtest/gtest.h>

#include "canaistrace.h"
#include "interpdv.h"
#include "modulo_teste.h"
#include "qd_trace.h"
#include "raiz_produto.h"
#include "recibo_pdv.h"
#include "reimpr_cupom_morvo.h"

using namespace stone;

namespace {

using modulo_teste::Confirmacao;
using modulo_teste::Despacha;
using modulo_teste::Insere;
using modulo_teste::Le;
using modulo_teste::Raiz;

// The sale whose record state is read back as each receipt goes, and those states.
const RegistroLogStone *g_vendaNoRecibo = nullptr;
std::vector<int> g_estadosNoRecibo;
QD_STATUS AnotaEstadoNoRecibo(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
  const auto *a = reinterpret_cast<const TRACE_EXT_GRAVAAUDIT *>(
      QD_TraceExtFind(registro, TRACE_GRAVAAUDIT));
  if (g_vendaNoRecibo == nullptr || a == nullptr || a->tipo != PDV_AUDIT_RESPOSTA ||
      a->tamanho <= PDV_POS_TIPO_MSG ||
      static_cast<const uint8_t *>(a->dados)[PDV_POS_TIPO_MSG] != PDV_TIPO_RECIBO)
    return 0;
  g_estadosNoRecibo.push_back(modulo_teste::Le(*g_vendaNoRecibo).r.estado);
  return 0;
}

std::string Recibo(const std::string &msg) {
  std::string r(PDV_TAM_RECIBO, '\0');
  EXPECT_EQ(PDV_TAM_RECIBO, MontaReciboPdv(reinterpret_cast<const uint8_t *>(msg.data()),
                                           static_cast<uint32_t>(msg.size()),
                                           reinterpret_cast<uint8_t *>(&r[0]), PDV_TAM_RECIBO));
  return r;
}

class ConfirmacaoTest : public modulo_teste::ComHost {
 protected:
  // Every file under the directory with its size.
  static std::string Arvore(const std::string &dir) {
    std::string texto;
    for (const std::string &nome : basico_test::List(dir)) {
      const std::string caminho = dir + "/" + nome;
      struct stat st;
      if (stat(caminho.c_str(), &st) != 0) continue;
      texto += S_ISDIR(st.st_mode) ? "[" + nome + "]" + Arvore(caminho)
                                   : nome + ":" + std::to_string(st.st_size) + ";";
    }
    return texto;
  }
};

// The receipt of a confirmation goes once its record is rewritten, and whatever the handling
// found: a confirmation of a sale the log does not hold gets one too.
TEST_F(ConfirmacaoTest, ReceiptGoesOnceTheRecordIsRewritten) {
  const RegistroLogStone venda = Insere(ESTADO_LOG_APROVADA);
  RegistroLogStone desconhecida = venda;
  memcpy(desconhecida.nsu, "999999", 6);
  const std::string conf = Confirmacao(128, venda);
  const std::string outra = Confirmacao(128, desconhecida);
  g_vendaNoRecibo = &venda;
  g_estadosNoRecibo.clear();
  QD_TRACE_HANDLER handler{AnotaEstadoNoRecibo};
  QD_TraceHandlerConfigure(&handler, "test_confirmacao_pdv", QD_TRACE_HMODE_INSERT);
  const auto r = empresa_teste::Recebidas(REDE_STONE, 2, [&] {
    Despacha(conf);
    Despacha(outra);
  });
  QD_TraceHandlerConfigure(&handler, "test_confirmacao_pdv", QD_TRACE_HMODE_REMOVE);
  g_vendaNoRecibo = nullptr;
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(empresa_teste::Hex(Recibo(conf)), r[0].substr(4));
  EXPECT_EQ(empresa_teste::Hex(Recibo(outra)), r[1].substr(4));
  EXPECT_EQ((std::vector<int>{ESTADO_LOG_FINALIZADA, ESTADO_LOG_FINALIZADA}), g_estadosNoRecibo);
}

// Each PDV word on an approved sale (state 2): the state it leaves, whether the record was
// marked pending, and the reversals sent.
TEST_F(ConfirmacaoTest, WordsOnAnApprovedSale) {
  struct Caso {
    uint8_t tipo;
    uint8_t estado;
    uint8_t pendente;
    int reversoes;
  };
  const Caso casos[] = {
      {128, ESTADO_LOG_FINALIZADA, 0, 0},
      {129, ESTADO_LOG_DESFEITA, 0, 1},                 // 89, then the reversal is accepted
      {134, ESTADO_LOG_PENDENCIA_CONFIRMADA, 1, 0},
      {135, ESTADO_LOG_PENDENCIA_DESFEITA, 1, 1},       // 90, then the reversal is accepted
  };
  int total = 0;
  for (const Caso &c : casos) {
    const RegistroLogStone venda = Insere(ESTADO_LOG_APROVADA);
    Despacha(Confirmacao(c.tipo, venda));
    const modulo_teste::Lido l = Le(venda);
    EXPECT_EQ(c.estado, l.r.estado) << +c.tipo;
    EXPECT_EQ(c.pendente, l.c.pendente) << +c.tipo;
    total += c.reversoes;
    EXPECT_EQ(total, Reversoes()) << +c.tipo;
  }
}

TEST_F(ConfirmacaoTest, RefusedReversalLeavesTheSaleDue) {
  ASSERT_TRUE(Comanda("/Cancellation 1 rejeita 1 recusado"));
  const RegistroLogStone venda = Insere(ESTADO_LOG_APROVADA);
  Despacha(Confirmacao(129, venda));
  EXPECT_EQ(ESTADO_LOG_NAO_CONFIRMADA, Le(venda).r.estado);
  EXPECT_EQ(1, Reversoes());
  EXPECT_EQ(1, empresa_teste::ContaAudit("Desfazimento nao aceito pelo host"));
}

// The receipts the answer stored become reprintable with the confirmation.
TEST_F(ConfirmacaoTest, ConfirmationActivatesTheReceipts) {
  ASSERT_EQ(0, DefineDiretorioRaiz(nullptr));
  ASSERT_TRUE(morvo_test::WriteFile(Raiz("config/reimpr.ini"), "[geral]\nativo=1\n"));
  QD_InifileClear();
  ASSERT_EQ(1, ReimprCupomMorvo_Inicializa(REDE_STONE, "\n"));
  const RegistroLogStone venda = Insere(ESTADO_LOG_APROVADA);
  const std::string mmdd(venda.data, 4);
  ASSERT_EQ(1, ReimprCupomMorvo_AdicionaCupomSimples("ESTAB", "CLIENTE", "00000001", "TERM0001",
                                                     "VISA", venda.referenciaHost, "411111",
                                                     10000, mmdd.c_str(), "101010", nullptr, 32));
  struct tm hoje;
  QD_RelogioLocal(&hoje);
  char data[16];
  strftime(data, sizeof data, "%Y%m%d", &hoje);
  const std::string ref(venda.referenciaHost);
  auto reimprime = [&] {
    uint8_t saida[8192];
    uint32_t tamanho = sizeof saida;
    return ConsultaCupomReimpressao(saida, &tamanho, ref.c_str(), data,
                                    "00000001", 3, nullptr, 1);
  };
  EXPECT_EQ(0, reimprime());
  Despacha(Confirmacao(128, venda));
  EXPECT_EQ(ESTADO_LOG_FINALIZADA, Le(venda).r.estado);
  EXPECT_EQ(1, reimprime());
  ReimprCupomMorvo_Finaliza();
}

TEST_F(ConfirmacaoTest, WordsOnRecordsThatCannotTakeThem) {
  // Already confirmed: nothing changes, nothing is sent.
  const RegistroLogStone feita = Insere(ESTADO_LOG_FINALIZADA);
  for (uint8_t tipo : {128, 129, 134, 135}) Despacha(Confirmacao(tipo, feita));
  EXPECT_EQ(ESTADO_LOG_FINALIZADA, Le(feita).r.estado);
  EXPECT_EQ(0, Le(feita).c.pendente);
  EXPECT_EQ(0, Reversoes());

  // A key that is not 10 digits names no log file and changes nothing.
  const RegistroLogStone venda = Insere(ESTADO_LOG_APROVADA);
  const std::string dir =
      nbl_teste::Raiz() /
      ("stone_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  const std::string antes = Arvore(dir);
  ASSERT_NE(std::string::npos, antes.find(".265"));
  Despacha(stone_teste::Requisicao({"12AB123456"}, 128));
  Despacha(stone_teste::Requisicao({std::string(venda.data, 4) + "12"}, 129));
  EXPECT_EQ(antes, Arvore(dir));
  EXPECT_EQ(ESTADO_LOG_APROVADA, Le(venda).r.estado);
  EXPECT_EQ(0, Reversoes());
}

// A cancellation of 30,00 confirmed against its sale of 100,00: the sale is cancelled in part
// and the cancellation keeps the sale's amount.
TEST_F(ConfirmacaoTest, ConfirmedCancellation) {
  const RegistroLogStone venda = Insere(ESTADO_LOG_FINALIZADA, "10000");
  RegistroLogStone cancelamento = empresa_teste::Registro();
  cancelamento.tipo[0] = '6';
  cancelamento.estado = ESTADO_LOG_APROVADA;
  strcpy(cancelamento.valor, "3000");
  memcpy(cancelamento.diaOriginal, venda.data + 2, 2);
  memcpy(cancelamento.mesOriginal, venda.data, 2);
  memcpy(cancelamento.nsuOriginal, venda.nsu, 6);
  ComplementoLogStone c;
  memset(&c, 0, sizeof c);
  ASSERT_EQ(0, InsereLogStone(&cancelamento, &c));
  Despacha(Confirmacao(128, cancelamento));
  EXPECT_EQ(ESTADO_LOG_CANCELADA_PARCIAL, Le(venda).r.estado);
  const modulo_teste::Lido l = Le(cancelamento);
  EXPECT_EQ(ESTADO_LOG_FINALIZADA, l.r.estado);
  EXPECT_STREQ("10000", l.r.valorCancelado);
  EXPECT_EQ(0, Reversoes());

  // The whole amount cancels the sale in full.
  const RegistroLogStone outra = Insere(ESTADO_LOG_FINALIZADA, "3000");
  memcpy(cancelamento.nsuOriginal, outra.nsu, 6);
  ASSERT_EQ(0, InsereLogStone(&cancelamento, &c));
  Despacha(Confirmacao(134, cancelamento));
  EXPECT_EQ(ESTADO_LOG_CANCELADA_TOTAL, Le(outra).r.estado);
  EXPECT_EQ(1, Le(cancelamento).c.pendente);
}

// The undo of the terminal's last transaction: a reply of result 0 without items on the
// request's header, then the reversal.
TEST_F(ConfirmacaoTest, UndoOfTheLastSale) {
  const RegistroLogStone venda = Insere(ESTADO_LOG_APROVADA, "10000", ' ', 4);
  std::string certa = stone_teste::Requisicao({}, 2);
  certa[15] = 5;
  certa[16] = 1;
  certa[18] = 3;
  std::string errada = certa;
  errada[15] = 4;
  const auto respostas = empresa_teste::Recebidas(REDE_STONE, 2, [&] {
    Despacha(errada);
    Despacha(certa);
  });
  ASSERT_EQ(2u, respostas.size());
  // Legacy link: the PDV number word (7), then the message.
  std::string recusa = errada.substr(0, 30);
  recusa[2] = static_cast<char>(255);
  recusa[16] = recusa[18] = 0;
  const std::string itens = std::string("\x0f" "DTrn nao existe", 16) + "\x56H" + "FF" +
                            std::string(83, '\0');
  recusa[28] = static_cast<char>(itens.size());
  EXPECT_EQ("0700" + empresa_teste::Hex(recusa + itens), respostas[0]);
  std::string aceita = certa.substr(0, 30);
  aceita[2] = 0;
  aceita[16] = aceita[18] = 0;
  EXPECT_EQ("0700" + empresa_teste::Hex(aceita), respostas[1]);
  EXPECT_EQ(ESTADO_LOG_DESFEITA, Le(venda).r.estado);
  EXPECT_EQ(1, Reversoes());
}

TEST_F(ConfirmacaoTest, UndoWithoutATransactionOrOfOneInProgress) {
  // Nothing of this terminal in 7 days: "Trn nao existe" / "FF".
  std::string pedido = stone_teste::Requisicao({}, 2);
  memcpy(&pedido[4], "TERM0009", 8);
  pedido[15] = 1;
  auto respostas = empresa_teste::Recebidas(REDE_STONE, 1, [&] { Despacha(pedido); });
  ASSERT_EQ(1u, respostas.size());
  EXPECT_EQ(static_cast<char>(255), static_cast<char>(std::stoi(respostas[0].substr(8, 2), nullptr, 16)));
  EXPECT_NE(std::string::npos, respostas[0].find(empresa_teste::Hex("FF")));

  // Still in its exchange: no answer and no change.
  const RegistroLogStone andamento = Insere(ESTADO_LOG_EM_ANDAMENTO, "10000", ' ', 7);
  pedido = stone_teste::Requisicao({}, 2);
  pedido[15] = 8;
  respostas = empresa_teste::Recebidas(REDE_STONE, 1, [&] { Despacha(pedido); });
  EXPECT_TRUE(respostas.empty());
  EXPECT_EQ(ESTADO_LOG_EM_ANDAMENTO, Le(andamento).r.estado);
  EXPECT_EQ(0, Reversoes());
}

}  // namespace
