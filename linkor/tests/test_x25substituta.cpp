// The stand-in X.25 libraries against the fake X.25 host: what the X.25 drivers' tests rely on.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakex25.h"
#include "plat_library.h"
#include "x25abi.h"

namespace {

// Loads the two libraries at run time, looks up their entry points by name and drives them against
// a fake host started by the fixture. The host reports what it receives through Observa, which
// stores it under a lock; tests take copies with Recebidas and poll with Ate where a unit may
// arrive later than the call that caused it. The host's address goes into MORVO_X25_FAKE before a
// library's init, which fails without it. In Ex25.dll operations are started and then completed
// through done, while X25NTDM.DLL's call and recv return with the outcome.
struct Unidade {
  char tipo;
  int conexao;
  std::string corpo;
};

// Polls 500 times at 10 ms, so it gives up after about 5 s. The last check counts a condition that
// came true during the final pause. The condition runs many times and must have no side effects.
bool Ate(const std::function<bool()> &condicao) {
  for (int i = 0; i < 500; ++i) {
    if (condicao()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condicao();
}

class X25Substituta : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FakeX25Inicia(0, Observa, this, &host_), 0);
    // The port is asked of the running host, so the address can only be built after FakeX25Inicia.
    std::string endereco = "127.0.0.1:" + std::to_string(FakeX25Porta(host_));
    setenv("MORVO_X25_FAKE", endereco.c_str(), 1);
  }
  void TearDown() override {
    // The host holds a pointer to this fixture as its context, so it has to stop before the
    // fixture's members are destroyed.
    FakeX25Para(host_);
    unsetenv("MORVO_X25_FAKE");
  }
  static void Observa(void *contexto, char tipo, int conexao, const uint8_t *corpo, size_t n) {
    auto *t = static_cast<X25Substituta *>(contexto);
    std::lock_guard<std::mutex> trava(t->trava_);
    // The body is copied with its length, so it outlives the callback and keeps its zero bytes.
    t->unidades_.push_back({tipo, conexao, std::string((const char *)corpo, n)});
  }
  // Returns copies, in order of arrival, so that a test can index them without holding the lock.
  std::vector<Unidade> Recebidas(char tipo) {
    std::lock_guard<std::mutex> trava(trava_);
    std::vector<Unidade> r;
    for (auto &u : unidades_)
      if (u.tipo == tipo) r.push_back(u);
    return r;
  }
  template <typename F>
  static F Entrada(PLAT_LIBRARY *biblioteca, const char *nome) {
    void *endereco = nullptr;
    // EXPECT rather than ASSERT, since an ASSERT cannot leave a function that returns a value. The
    // same holds in Carrega, whose callers check for null themselves.
    EXPECT_EQ(PLAT_LibrarySymbol(biblioteca, nome, &endereco), 0) << nome;
    return reinterpret_cast<F>(endereco);
  }
  static PLAT_LIBRARY *Carrega(const char *arquivo) {
    PLAT_LIBRARY *biblioteca = nullptr;
    std::string caminho = std::string(MORVO_TEST_BIN_DIR "/x25/") + arquivo;
    EXPECT_EQ(PLAT_LibraryOpen(caminho.c_str(), &biblioteca), 0) << PLAT_LibraryError();
    return biblioteca;
  }
  FakeX25 *host_ = nullptr;
  std::mutex trava_;
  std::vector<Unidade> unidades_;
};

// The call's four fields as the host saw them.
std::vector<std::string> Campos(const std::string &corpo) {
  std::vector<std::string> campos;
  size_t pos = 0;
  while (pos + 2 <= corpo.size()) {
    // Each field is a two-byte length, high byte first, then its text: 00 07 "5551234" puts the
    // next field at offset 9. The casts keep a byte above 0x7F from becoming negative. A zero
    // length gives an empty field.
    size_t n = (uint8_t)corpo[pos] << 8 | (uint8_t)corpo[pos + 1];
    campos.push_back(corpo.substr(pos + 2, n));
    pos += 2 + n;
  }
  return campos;
}

class Eicon : public X25Substituta {
 protected:
  void SetUp() override {
    // The base goes first because it sets the host's address, which init needs at the end of this
    // method.
    X25Substituta::SetUp();
    lib_ = Carrega("Ex25.dll");
    ASSERT_NE(lib_, nullptr);
    init = Entrada<X25E_init>(lib_, "x25init");
    xcall = Entrada<X25E_xcall>(lib_, "x25xcall");
    xlisten = Entrada<X25E_xlisten>(lib_, "x25xlisten");
    done = Entrada<X25E_done>(lib_, "x25done");
    error = Entrada<X25E_error>(lib_, "x25error");
    cause = Entrada<X25E_cause>(lib_, "x25cause");
    diag = Entrada<X25E_diag>(lib_, "x25diag");
    getconn = Entrada<X25E_getconn>(lib_, "x25getconn");
    mkconn = Entrada<X25E_mkconn>(lib_, "x25mkconn");
    send = Entrada<X25E_send>(lib_, "x25send");
    recv = Entrada<X25E_recv>(lib_, "x25recv");
    cancel = Entrada<X25E_cancel>(lib_, "x25cancel");
    delconn = Entrada<X25E_delconn>(lib_, "x25delconn");
    hangup = Entrada<X25E_hangup>(lib_, "x25hangup");
    ASSERT_EQ(init(0, 0), 0);
  }
  void TearDown() override {
    // x25exit lives in the library, so it runs before the close, which makes all the entry
    // pointers unusable. The host stops last.
    Entrada<X25E_exit>(lib_, "x25exit")();
    PLAT_LibraryClose(lib_);
    X25Substituta::TearDown();
  }
  // Waits for the operation of `handle`, as a driver does: polls while pending.
  int Espera(int handle, X25Conclusao *conclusao) {
    for (int i = 0; i < 500; ++i) {
      // 0 says only that the operation ended, not that it succeeded: a refused call also ends this
      // way, and the caller must look at the conclusion. A real error is returned at once, and -1
      // means about 5 s went by.
      if (done(handle, 0, conclusao) == 0) return 0;
      int e = error();
      if (e != X25_ERRO_PENDENTE && e != X25_ERRO_PENDENTE_2) return e;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Places a call and makes its sending and receiving handles.
  void Conecta(int *chamada, int *tx, int *rx, const X25Bloco *fac, const X25Bloco *ud) {
    ASSERT_EQ(xcall(chamada, 0, 1, 0, fac, ud, "5551234", "777", 0), 0);
    X25Conclusao c = {};
    ASSERT_EQ(Espera(*chamada, &c), 0);
    ASSERT_EQ(c.resultado, 0);
    MakeConns(*chamada, tx, rx);
  }
  void MakeConns(int chamada, int *tx, int *rx) {
    int v1 = 0, v2 = 0;
    ASSERT_EQ(getconn(chamada, &v1, &v2), 0);
    // Both handles come from the same pair of values; the last argument makes the first one send
    // (1) and the second receive (0).
    ASSERT_EQ(mkconn(tx, v1, v2, 1), 0);
    ASSERT_EQ(mkconn(rx, v1, v2, 0), 0);
  }
  PLAT_LIBRARY *lib_ = nullptr;
  X25E_init init;
  X25E_xcall xcall;
  X25E_xlisten xlisten;
  X25E_done done;
  X25E_error error;
  X25E_cause cause;
  X25E_diag diag;
  X25E_getconn getconn;
  X25E_mkconn mkconn;
  X25E_send send;
  X25E_recv recv;
  X25E_cancel cancel;
  X25E_delconn delconn;
  X25E_hangup hangup;
};

TEST_F(Eicon, CallCarriesFieldsAndDataFlowsBothWays) {
  // The leading 5 is the block's length: two bytes and then "abc".
  X25Bloco fac = {5, {0xC6, 3, 'a', 'b', 'c'}};
  X25Bloco ud = {2, {0x01, 0xAB}};
  int chamada = -1, tx = -1, rx = -1;
  Conecta(&chamada, &tx, &rx, &fac, &ud);
  auto chamadas = Recebidas(X25_UNID_CHAMADA);
  ASSERT_EQ(chamadas.size(), 1u);
  // "\xC6\x03" is split from "abc" because a, b and c are hexadecimal digits and would be read as
  // part of the escape.
  EXPECT_EQ(Campos(chamadas[0].corpo),
            (std::vector<std::string>{"5551234", "777", "\xC6\x03" "abc", "\x01\xAB"}));
  std::set<int> numeros = {chamada, tx, rx};
  EXPECT_EQ(numeros.size(), 3u);

  ASSERT_EQ(send(tx, "pedido", 6, 0, 0), 0);
  ASSERT_TRUE(Ate([&] { return Recebidas(X25_UNID_DADOS).size() == 1; }));
  EXPECT_EQ(Recebidas(X25_UNID_DADOS)[0].corpo, "pedido");

  char buffer[X25_TAM_BUFFER];
  X25Conclusao c = {};
  // recv only starts the receive. It returns 0 with nothing there yet, and done reports it pending
  // until the host sends, so buffer and c must stay alive until then.
  ASSERT_EQ(recv(rx, buffer, sizeof buffer, &c, 0), 0);
  EXPECT_EQ(done(rx, 0, &c), -1);
  EXPECT_EQ(error(), X25_ERRO_PENDENTE);
  ASSERT_EQ(FakeX25Envia(host_, (const uint8_t *)"resposta", 8), 1);
  ASSERT_EQ(Espera(rx, &c), 0);
  EXPECT_EQ(c.tipo, X25_DADOS);
  EXPECT_EQ(std::string(buffer, c.bytes), "resposta");

  ASSERT_EQ(recv(rx, buffer, sizeof buffer, &c, 0), 0);
  ASSERT_EQ(FakeX25Reset(host_), 1);
  ASSERT_EQ(Espera(rx, &c), 0);
  // A reset ends the pending receive as a completed operation; only retorno tells it from data.
  EXPECT_EQ(c.retorno, X25_RET_ENETSRESET);

  EXPECT_EQ(send(tx, buffer, X25_TAM_BUFFER + 1, 0, 0), -1);
  ASSERT_EQ(hangup(chamada, 0, 255, 0), 0);
  ASSERT_TRUE(Ate([&] { return Recebidas(X25_UNID_LIMPA).size() == 1; }));
  // The two arguments of hangup reach the host as one byte each, 0 and 255. The explicit length is
  // needed because the first byte is zero.
  EXPECT_EQ(Recebidas(X25_UNID_LIMPA)[0].corpo, std::string("\x00\xFF", 2));
  EXPECT_EQ(FakeX25ChamadasAbertas(host_), 0);
  // Hanging up does not release the handles: each still needs its delconn, and a second one on the
  // same handle fails.
  for (int h : {tx, rx, chamada}) EXPECT_EQ(delconn(h), 0);
  EXPECT_EQ(delconn(chamada), -1);
}

TEST_F(Eicon, RefusedCallGivesResult18WithCauseAndDiagnostic) {
  FakeX25Recusa(host_, 1, 0x11, 0x31);
  int chamada = -1;
  ASSERT_EQ(xcall(&chamada, 0, 1, 0, nullptr, nullptr, "5551234", "", 0), 0);
  X25Conclusao c = {};
  ASSERT_EQ(Espera(chamada, &c), 0);
  EXPECT_EQ(c.resultado, X25_RES_RECUSADA);
  EXPECT_EQ(cause(), 0x11);
  EXPECT_EQ(diag(), 0x31);
  int v1, v2;
  // A refused call has no connection to make handles from.
  EXPECT_EQ(getconn(chamada, &v1, &v2), -1);
}

TEST_F(Eicon, CancelOrHangupFromAnotherThreadEndsPendingReceive) {
  for (bool porCancel : {true, false}) {
    SCOPED_TRACE(porCancel ? "cancel" : "hangup");
    int chamada = -1, tx = -1, rx = -1;
    Conecta(&chamada, &tx, &rx, nullptr, nullptr);
    // The filling shows later whether the ended receive wrote anything into the buffer.
    std::vector<char> buffer(X25_TAM_BUFFER, 'x');
    X25Conclusao c = {};
    ASSERT_EQ(recv(rx, buffer.data(), (int)buffer.size(), &c, 0), 0);
    std::atomic<int> fim{-2};
    std::thread leitor([&] {
      done(rx, 1, &c);
      // Read on the waiting thread directly after done, so that it is the error of that wait.
      fim = error();
    });
    // Gives the thread time to block in done, so that the cancel or hangup meets a wait in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (porCancel) {
      ASSERT_EQ(cancel(rx, buffer.data()), 0);
      // Data that arrives after the cancel must not land in the buffer given to the cancelled
      // receive.
      FakeX25Envia(host_, (const uint8_t *)"tarde", 5);
    } else {
      ASSERT_EQ(hangup(chamada, 0, 0, 0), 0);
    }
    leitor.join();
    EXPECT_EQ(fim.load(), porCancel ? X25_ERRO_CANCELADO : X25_ERRO_LIMPA);
    EXPECT_EQ(std::string(buffer.data(), 5), "xxxxx");
    // After a cancel the call is still up and is cleared here; in the other pass this repeats the
    // hangup, and its result is ignored.
    hangup(chamada, 0, 0, 0);
    for (int h : {tx, rx, chamada}) delconn(h);
  }
}

TEST_F(Eicon, ListenCompletesWhenTheHostCallsIn) {
  int escuta = -1;
  ASSERT_EQ(xlisten(&escuta, 0, 1, 0, nullptr, nullptr, "", "", 0), 0);
  // The host can only call in once it knows of the listen, so the test waits for it to be
  // registered.
  ASSERT_TRUE(Ate([&] { return FakeX25Escutas(host_) == 1; }));
  X25Conclusao c = {};
  EXPECT_EQ(done(escuta, 0, &c), -1);
  EXPECT_EQ(error(), X25_ERRO_PENDENTE);
  ASSERT_EQ(FakeX25ChamaEntrada(host_), 1);
  ASSERT_EQ(Espera(escuta, &c), 0);
  int tx = -1, rx = -1;
  // The listening handle becomes the call's own handle and is used just like one from xcall.
  MakeConns(escuta, &tx, &rx);
  ASSERT_TRUE(Ate([&] { return FakeX25ChamadasAbertas(host_) == 1; }));
  ASSERT_EQ(send(tx, "oi", 2, 0, 0), 0);
  ASSERT_TRUE(Ate([&] { return Recebidas(X25_UNID_DADOS).size() == 1; }));
}

class NetOpen : public X25Substituta {
 protected:
  void SetUp() override {
    X25Substituta::SetUp();
    lib_ = Carrega("X25NTDM.DLL");
    ASSERT_NE(lib_, nullptr);
    init = Entrada<X25N_init>(lib_, "x25init");
    call = Entrada<X25N_call>(lib_, "x25call");
    send = Entrada<X25N_send>(lib_, "x25send");
    recv = Entrada<X25N_recv>(lib_, "x25recv");
    hangup = Entrada<X25N_hangup>(lib_, "x25hangup");
    error = Entrada<X25N_error>(lib_, "x25error");
    cause = Entrada<X25N_cause>(lib_, "x25cause");
    diag = Entrada<X25N_diag>(lib_, "x25diag");
    ASSERT_EQ(init(), 0);
  }
  void TearDown() override {
    Entrada<X25N_exit>(lib_, "x25exit")();
    PLAT_LibraryClose(lib_);
    X25Substituta::TearDown();
  }
  PLAT_LIBRARY *lib_ = nullptr;
  X25N_init init;
  X25N_call call;
  X25N_send send;
  X25N_recv recv;
  X25N_hangup hangup;
  X25N_error error;
  X25N_cause cause;
  X25N_diag diag;
};

TEST_F(NetOpen, CallConnectsWithHexUserDataAndReceiveFlagsIndications) {
  int chamada = -1;
  // The call returns once it is connected, so the host's record can be read without polling. The
  // user data is hexadecimal text, and an odd last digit makes a byte of its own: "01aBc" gives
  // 01, AB and 0C.
  ASSERT_EQ(call(&chamada, 1, 0, "5551234", nullptr, "01aBc", 0, 0, 0, 1), 0);
  auto chamadas = Recebidas(X25_UNID_CHAMADA);
  ASSERT_EQ(chamadas.size(), 1u);
  EXPECT_EQ(Campos(chamadas[0].corpo),
            (std::vector<std::string>{"5551234", "", "", "\x01\xAB\x0C"}));
  ASSERT_EQ(send(chamada, "pedido", 6, 0), 0);
  ASSERT_TRUE(Ate([&] { return Recebidas(X25_UNID_DADOS).size() == 1; }));

  char buffer[X25_TAM_BUFFER];
  // tamanho goes in as the buffer's size and comes back as the bytes received, so it is set again
  // before the next recv.
  int tamanho = sizeof buffer, indicacao = -1;
  FakeX25Reset(host_);
  // A reset makes recv succeed with a nonzero indication, so a return of 0 alone does not mean
  // data.
  ASSERT_EQ(recv(chamada, buffer, &tamanho, &indicacao), 0);
  EXPECT_NE(indicacao, 0);
  FakeX25Envia(host_, (const uint8_t *)"resposta", 8);
  tamanho = sizeof buffer;
  ASSERT_EQ(recv(chamada, buffer, &tamanho, &indicacao), 0);
  EXPECT_EQ(indicacao, 0);
  EXPECT_EQ(std::string(buffer, tamanho), "resposta");

  // Starts at a value that is neither success nor the expected failure.
  std::atomic<int> rc{1};
  std::thread leitor([&] {
    int n = sizeof buffer, ind = 0;
    rc = recv(chamada, buffer, &n, &ind);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Hanging up from this thread is what ends the recv blocked in the other one.
  ASSERT_EQ(hangup(chamada), 0);
  leitor.join();
  EXPECT_EQ(rc.load(), -1);
  ASSERT_TRUE(Ate([&] { return Recebidas(X25_UNID_LIMPA).size() == 1; }));
  EXPECT_EQ(send(chamada, "x", 1, 0), -1);

  int outra = -1;
  ASSERT_EQ(call(&outra, 1, 0, "5551234", nullptr, "", 0, 0, 0, 1), 0);
  // The ended call's number is not given to the next call, so the two cannot be confused.
  EXPECT_NE(outra, chamada);
}

TEST_F(NetOpen, RefusedCallFailsWithCauseAndDiagnostic) {
  FakeX25Recusa(host_, 1, 0x11, 0x31);
  int chamada = -1;
  EXPECT_EQ(call(&chamada, 1, 0, "5551234", nullptr, "", 0, 0, 0, 1), -1);
  EXPECT_EQ(error(), X25_ERRO_RECUSADA);
  EXPECT_EQ(cause(), 0x11);
  EXPECT_EQ(diag(), 0x31);
  // The host was told to refuse one call and has done so; this one fails because G is not a
  // hexadecimal digit.
  EXPECT_EQ(call(&chamada, 1, 0, "5551234", nullptr, "0G", 0, 0, 0, 1), -1);
  EXPECT_EQ(error(), X25_ERRO_PARAMETRO);
}

TEST_F(NetOpen, ConvertsBetweenBytesAndHexText) {
  auto paraTexto = Entrada<X25N_convert_HEX_ASCII>(lib_, "x25convert_HEX_ASCII");
  auto paraBytes = Entrada<X25N_convert_ASCII_HEX>(lib_, "x25convert_ASCII_HEX");
  const uint8_t bytes[] = {0x00, 0x9F, 0xC6};
  // Room for six digits and the terminator.
  char texto[8];
  EXPECT_EQ(paraTexto(texto, bytes, 3), 6);
  EXPECT_STREQ(texto, "009FC6");
  uint8_t volta[4];
  // Lower-case digits are accepted, though the other direction writes capitals; the result counts
  // bytes, 3 for 6 digits.
  EXPECT_EQ(paraBytes(2, volta, "009fc6", 6), 3);
  EXPECT_EQ(memcmp(volta, bytes, 3), 0);
}

TEST(X25SemHost, InitFailsWithoutTheFakeHostAddress) {
  // No fixture runs here, so the variable stays unset. Loading and symbol lookup still work, and
  // only init fails.
  unsetenv("MORVO_X25_FAKE");
  PLAT_LIBRARY *eicon = nullptr, *netopen = nullptr;
  ASSERT_EQ(PLAT_LibraryOpen(MORVO_TEST_BIN_DIR "/x25/Ex25.dll", &eicon), 0);
  ASSERT_EQ(PLAT_LibraryOpen(MORVO_TEST_BIN_DIR "/x25/X25NTDM.DLL", &netopen), 0);
  void *e = nullptr, *n = nullptr;
  ASSERT_EQ(PLAT_LibrarySymbol(eicon, "x25init", &e), 0);
  ASSERT_EQ(PLAT_LibrarySymbol(netopen, "x25init", &n), 0);
  EXPECT_EQ(reinterpret_cast<X25E_init>(e)(0, 0), -1);
  EXPECT_NE(reinterpret_cast<X25N_init>(n)(), 0);
  PLAT_LibraryClose(eicon);
  PLAT_LibraryClose(netopen);
}

}  // namespace
