// The PDV reader in batches: requests read ahead while the handler works are handled in the
// order they came, the sales among those waiting in one batch under one lock, any other request
// after the batch before it closed. The manager's side is prog_fake_tilbex.
#include "leitor_pdv_lote.h"

#include <gtest/gtest.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basico_test_util.h"
#include "canaistrace.h"
#include "fake_tilbex_test_util.h"
#include "interpdv.h"
#include "pdv_layout.h"
#include "qd_trace.h"
#include "recibo_pdv.h"

using namespace basico_test;

namespace {

// A request of the terminal ending in `marca`: a sale (code 0x30) or another (code 1); with
// `tipo` 128 the sale's confirmation.
std::string Requisicao(char marca, bool venda, uint8_t tipo = 1) {
  HeaderPdv h;
  memset(&h, 0, sizeof h);
  PdvDefineVersao(&h, 0x0205);
  h.tipo_msg = tipo;
  h.Codigo_trn = venda ? 0x30 : 1;
  memcpy(h.terminal, "0000012", 7);
  h.terminal[7] = marca;
  memcpy(h.num_pdv, "001", 3);
  memcpy(h.empresa, "00000001", 8);
  const std::string dados("X:1\0", 4);
  PdvDefineTamDados(&h, static_cast<uint16_t>(dados.size()));
  return std::string(reinterpret_cast<const char *>(&h), sizeof h) + dados;
}

// The receipt the module owes for a confirmation; empty when none can be built.
std::string ReciboDe(const std::string &confirmacao) {
  std::string recibo(PDV_TAM_RECIBO, '\0');
  if (MontaReciboPdv(reinterpret_cast<const uint8_t *>(confirmacao.data()),
                     static_cast<uint32_t>(confirmacao.size()),
                     reinterpret_cast<uint8_t *>(&recibo[0]), PDV_TAM_RECIBO) != PDV_TAM_RECIBO)
    return "";
  return recibo;
}

// What the reader asked of the module, one character a call: '[' and ']' the lock, 'a' and 'f'
// the batch's opening and close, the request's mark for its handling.
struct Registro {
  std::mutex m;
  std::condition_variable cv;
  std::string eventos;
  int lidas = 0;       // requests the link read
  bool liberado = false;
  int tratadas = 0;
  int retomados = 0;   // runs of the module's held requests
};
Registro *g_r;

// Counts the requests read; a receipt sent is the event 'R'.
QD_STATUS ContaLidas(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
  QD_TRACEMSG_EXT *x = g_r != nullptr ? QD_TraceExtFind(registro, TRACE_GRAVAAUDIT) : nullptr;
  const TRACE_EXT_GRAVAAUDIT *a = reinterpret_cast<const TRACE_EXT_GRAVAAUDIT *>(x);
  if (a != nullptr && a->tipo == PDV_AUDIT_RESPOSTA && a->tamanho > PDV_POS_TIPO_MSG &&
      static_cast<const uint8_t *>(a->dados)[PDV_POS_TIPO_MSG] == PDV_TIPO_RECIBO) {
    std::lock_guard<std::mutex> l(g_r->m);
    g_r->eventos += 'R';
    g_r->cv.notify_all();
    return 0;
  }
  if (a == nullptr || a->tipo != PDV_AUDIT_REQUISICAO) return 0;
  std::lock_guard<std::mutex> l(g_r->m);
  ++g_r->lidas;
  g_r->cv.notify_all();
  return 0;
}

void Anota(char c) {
  std::lock_guard<std::mutex> l(g_r->m);
  g_r->eventos += c;
}
// The first lock waits until the test lets the handling start.
void Trava(void *) {
  std::unique_lock<std::mutex> l(g_r->m);
  g_r->cv.wait(l, [] { return g_r->liberado; });
  g_r->eventos += '[';
}
void Destrava(void *) { Anota(']'); }
void Trata(void *, const uint8_t *requisicao, uint16_t tamanho) {
  ASSERT_GE(tamanho, sizeof(HeaderPdv));
  std::lock_guard<std::mutex> l(g_r->m);
  g_r->eventos += reinterpret_cast<const HeaderPdv *>(requisicao)->terminal[7];
  ++g_r->tratadas;
  g_r->cv.notify_all();
}
int EntraLote(const uint8_t *requisicao, uint16_t) {
  return reinterpret_cast<const HeaderPdv *>(requisicao)->Codigo_trn == 0x30 ? 1 : 0;
}
int AbreLote() {
  Anota('a');
  return 1;
}
void FechaLote() { Anota('f'); }
void Aviso(void *, const char *texto) { ADD_FAILURE() << texto; }
void Retomados(void *) {
  std::lock_guard<std::mutex> l(g_r->m);
  g_r->eventos += 'r';
  ++g_r->retomados;
  g_r->cv.notify_all();
}

class LeitorPdvLote : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_ = root_ / "ipc";
    mkdir(ipc_.c_str(), 0700);
    setenv("MORVO_IPC_DIR", ipc_.c_str(), 1);
    g_r = &r_;
    QD_TraceHandlerConfigure(&handler_, "test_leitor_pdv_lote", QD_TRACE_HMODE_INSERT);
  }
  void TearDown() override {
    QD_TraceHandlerConfigure(&handler_, "test_leitor_pdv_lote", QD_TRACE_HMODE_REMOVE);
    g_r = nullptr;
    FinalizaComunicacaoPdv();
    unsetenv("MORVO_IPC_DIR");
  }
  ScratchRoot root_;
  std::string ipc_;
  Registro r_;
  QD_TRACE_HANDLER handler_{ContaLidas};
};

// Sales 1, 2, another request 3, sales 4 and 5 reach the link while the handler waits for its
// lock. Read after 5, sale 4 is surely queued: the handler takes 1, 2, 3 and 4 in one lock, the
// batch closed before 3 and opened again after it; 5 joins that batch or the next.
TEST_F(LeitorPdvLote, WaitingSalesShareABatchAndAnotherRequestClosesItFirst) {
  const int modulo = 131;
  // The manager takes the module's announce, writes the requests, then waits for a reply.
  std::vector<std::string> script = {"cria", "le:5000", "abre"};
  const struct {
    char marca;
    bool venda;
  } pedidos[] = {{'1', true}, {'2', true}, {'3', false}, {'4', true}, {'5', true}};
  for (const auto &p : pedidos) script.push_back("req:" + fake_tilbex::Hex(Requisicao(p.marca, p.venda)));
  script.push_back("le:20000");
  std::vector<std::string> args = {Prog("prog_fake_tilbex"), std::to_string(modulo), "chunk"};
  args.insert(args.end(), script.begin(), script.end());
  Child fake = Start(args);
  inicia_comunicacao_pdv(0, modulo, 1);

  const TRATADORES_LOTE_PDV t = {nullptr, Trava, Destrava, Trata, EntraLote, AbreLote, FechaLote, Aviso,
                                 nullptr};
  std::thread leitor([&] { EXPECT_EQ(LePdvEmLotes(4096, &t), 0); });
  {
    std::unique_lock<std::mutex> l(r_.m);
    r_.cv.wait(l, [&] { return r_.lidas == 5; });
    r_.liberado = true;
    r_.cv.notify_all();
    r_.cv.wait(l, [&] { return r_.tratadas == 5; });
  }
  InterrompeRecebePdv();
  leitor.join();
  const std::string fim = Requisicao('6', false);
  EnviaMensagemPdv(fim.data(), static_cast<uint16_t>(fim.size()));
  Finish(fake);
  const std::string &e = r_.eventos;
  ASSERT_GE(e.size(), 8u) << e;
  EXPECT_EQ(e.substr(0, 8), "[a12f3a4") << e;
  const std::string resto = e.substr(8);
  EXPECT_TRUE(resto == "5f]" || resto == "f][a5f]") << e;
}

// The module's held requests run under the lock after every batch, and a wake-up runs them
// although no request came: its item is no request and opens an empty batch.
TEST_F(LeitorPdvLote, AWakeUpRunsTheHeldRequestsUnderTheLockWithoutARequest) {
  const int modulo = 132;
  Child fake = Start({Prog("prog_fake_tilbex"), std::to_string(modulo), "chunk", "cria", "le:5000", "abre",
                      "req:" + fake_tilbex::Hex(Requisicao('1', true)), "le:20000"});
  inicia_comunicacao_pdv(0, modulo, 1);
  r_.liberado = true;
  const TRATADORES_LOTE_PDV t = {nullptr, Trava, Destrava, Trata, EntraLote, AbreLote, FechaLote, Aviso,
                                 Retomados};
  std::thread leitor([&] { EXPECT_EQ(LePdvEmLotes(4096, &t), 0); });
  {
    std::unique_lock<std::mutex> l(r_.m);
    r_.cv.wait(l, [&] { return r_.retomados == 1; });
  }
  AcordaTratadorPdvLote();
  {
    std::unique_lock<std::mutex> l(r_.m);
    r_.cv.wait(l, [&] { return r_.retomados == 2; });
  }
  InterrompeRecebePdv();
  leitor.join();
  const std::string fim = Requisicao('2', false);
  EnviaMensagemPdv(fim.data(), static_cast<uint16_t>(fim.size()));
  Finish(fake);
  EXPECT_EQ(r_.eventos, "[a1fr][afr]");
}

// A confirmation's receipt goes once its batch is closed (the batch's writes committed), and
// reaches the manager; the sale in the same batch gets none.
TEST_F(LeitorPdvLote, AConfirmationsReceiptGoesOnceItsBatchIsClosed) {
  const int modulo = 133;
  const std::string confirmacao = Requisicao('c', true, 128);
  const std::string recibo = ReciboDe(confirmacao);
  ASSERT_EQ(recibo.size(), PDV_TAM_RECIBO);
  Child fake = Start({Prog("prog_fake_tilbex"), std::to_string(modulo), "chunk", "cria", "le:5000",
                      "abre", "req:" + fake_tilbex::Hex(confirmacao),
                      "req:" + fake_tilbex::Hex(Requisicao('1', true)),
                      "ate:20000:" + fake_tilbex::Hex(recibo)});
  inicia_comunicacao_pdv(0, modulo, 1);
  const TRATADORES_LOTE_PDV t = {nullptr, Trava, Destrava, Trata, EntraLote, AbreLote, FechaLote, Aviso,
                                 nullptr};
  std::thread leitor([&] { EXPECT_EQ(LePdvEmLotes(4096, &t), 0); });
  {
    std::unique_lock<std::mutex> l(r_.m);
    r_.cv.wait(l, [&] { return r_.lidas == 2; });
    r_.liberado = true;
    r_.cv.notify_all();
    r_.cv.wait(l, [&] { return r_.tratadas == 2; });
  }
  std::string saida;
  Finish(fake, &saida);
  InterrompeRecebePdv();
  leitor.join();
  // Read after the confirmation, the sale may not be queued yet when the handling starts.
  const std::string &e = r_.eventos;
  EXPECT_TRUE(e == "[ac1fR]" || e == "[acfR][a1f]") << e;
  EXPECT_NE(saida.find(fake_tilbex::Hex(recibo)), std::string::npos) << saida;
}

}  // namespace

namespace {

// The handling of a confirmation that commits its batch on its way (LoteGravadoPdv) before its
// last write, as a non-confirmation commits before it records its reversal: '<' and '>' around
// that commit.
void TrataCommitNoMeio(void *dados, const uint8_t *requisicao, uint16_t tamanho) {
  const bool confirmacao = reinterpret_cast<const HeaderPdv *>(requisicao)->tipo_msg == 128;
  if (confirmacao) {
    Anota('<');
    LoteGravadoPdv();
    Anota('>');
  }
  Trata(dados, requisicao, tamanho);
}

// The commit a handling makes on its way covers what it wrote before, not what it still writes:
// the receipt of the confirmation being handled waits for its batch's close.
TEST_F(LeitorPdvLote, ACommitInsideAHandlingDoesNotGiveItsOwnReceipt) {
  const int modulo = 134;
  const std::string confirmacao = Requisicao('c', true, 128);
  const std::string recibo = ReciboDe(confirmacao);
  ASSERT_EQ(recibo.size(), PDV_TAM_RECIBO);
  Child fake = Start({Prog("prog_fake_tilbex"), std::to_string(modulo), "chunk", "cria", "le:5000",
                      "abre", "req:" + fake_tilbex::Hex(confirmacao),
                      "ate:20000:" + fake_tilbex::Hex(recibo)});
  inicia_comunicacao_pdv(0, modulo, 1);
  r_.liberado = true;
  const TRATADORES_LOTE_PDV tratadores = {nullptr, Trava, Destrava, TrataCommitNoMeio, EntraLote,
                                          AbreLote, FechaLote, Aviso, nullptr};
  std::thread leitor([&] { EXPECT_EQ(LePdvEmLotes(4096, &tratadores), 0); });
  std::string saida;
  Finish(fake, &saida);
  InterrompeRecebePdv();
  leitor.join();
  EXPECT_EQ(r_.eventos, "[a<>cfR]");
  EXPECT_NE(saida.find(fake_tilbex::Hex(recibo)), std::string::npos) << saida;
}

}  // namespace
