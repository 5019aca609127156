// Tests of the merchant table and the merchant caches.
#include "tabempresa.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "basico_test_util.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "tracebasico.h"

using namespace basico_test;

namespace {

// The tests treat an entry as 24 raw bytes; the compaction test puts a letter in byte 0 and an
// in-use flag in byte 1.
constexpr uint32_t kTam = 24;

// Reports reach the operator channel and the audit trail: both stay inside a scratch root.
ScratchRoot g_raiz;

// The texts written on the operator channel.
class Mensagens {
 public:
  // One recorder may live at a time, because the constructor points the shared self_ at itself.
  // self_ is set before the handler is inserted, so the first record already finds its owner.
  Mensagens() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "test_tabempresa", QD_TRACE_HMODE_INSERT);
  }
  // Undoes the constructor in reverse: the handler leaves the chain first, then self_ is cleared.
  ~Mensagens() {
    QD_TraceHandlerConfigure(&handler_, "test_tabempresa", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  // Compares whole texts, so a message that merely contains the wanted words is not counted.
  int Conta(const std::string &texto) const { return static_cast<int>(std::count(textos.begin(), textos.end(), texto)); }
  std::vector<std::string> textos;

 private:
  // A static function has no object, so it reaches the recorder through self_. Records without the
  // operator-message extension are passed over.
  static QD_STATUS Trata(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
    auto *m = reinterpret_cast<TRACE_EXT_ESCREVEMENSAGEM *>(
        QD_TraceExtFind(registro, TRACE_ESCREVEMENSAGEM));
    if (self_ != nullptr && m != nullptr) self_->textos.push_back(m->texto);
    return 0;
  }
  static inline Mensagens *self_ = nullptr;
  // Registered by address, so the object must stay where it was built until its destructor removes
  // the handler.
  QD_TRACE_HANDLER handler_{Trata};
};

// Only computes an address, so i may equal the number of entries to form the end of a range, as in
// Entrada(tabela, 4000) after growth.
uint8_t *Entrada(void *tabela, int i) { return static_cast<uint8_t *>(tabela) + i * kTam; }

// ---- Merchant table -----------------------------------------------------------------------

// Runs in a fresh process: the entry size is process-wide and other tests set it.
TEST(TabEmpresasDeath, BeforeInitialisationNothingChanges) {
  // The threadsafe style runs the test binary again for the child, which is what gives it a
  // process where nothing was initialised.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations failing in the child would not reach the parent, so all checks are folded into
  // one exit code. Two messages are expected: one from the compaction and one from the growth
  // call.
  EXPECT_EXIT(
      {
        Mensagens gravador;
        std::vector<uint8_t> tabela(4 * kTam, 1);
        int quantidade = 4;
        int capacidade = 4;
        void *t = tabela.data();
        CompactaTabEmpresas([](void *) { return 0; }, nullptr, &quantidade, tabela.data());
        int cresceu = AumentaMemTabEmpresaSeNecessario(4, &capacidade, &t);
        bool ok = quantidade == 4 && tabela[0] == 1 && cresceu == 0 && capacidade == 4 &&
                  t == tabela.data() &&
                  gravador.Conta("Nao inicializado") == 2;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TabEmpresasDeath, NoMemoryAtStartEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int quantidade = 0, capacidade = 0;
  // 2000 entries of this size do not fit the allocator's 32-bit size.
  EXPECT_EXIT(InicializaTabEmpresas(&quantidade, &capacidade, 0x7FFFFFFFu),
              ::testing::ExitedWithCode(1), "");
}

TEST(TabEmpresas, GrowsOneStepKeepingTheEntries) {
  Mensagens gravador;
  // Starting at -1 and 0 shows that both outputs are written by the call and not merely left
  // alone.
  int quantidade = -1, capacidade = 0;
  void *tabela = InicializaTabEmpresas(&quantidade, &capacidade, kTam);
  ASSERT_NE(tabela, nullptr);
  EXPECT_EQ(quantidade, 0);
  EXPECT_EQ(capacidade, 2000);
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(*Entrada(tabela, i), 0) << i;
  // Fills each entry with a letter that repeats every 26 entries, so entry 27 holds 'b'. No byte
  // stays zero, which sets the old entries apart from newly grown ones.
  for (int i = 0; i < 2000; ++i) memset(Entrada(tabela, i), 'a' + i % 26, kTam);
  std::vector<uint8_t> antes(Entrada(tabela, 0), Entrada(tabela, 2000));

  void *original = tabela;
  // Index 1999 is the last that fits 2000 entries, so the call succeeds without touching table or
  // capacity.
  EXPECT_EQ(AumentaMemTabEmpresaSeNecessario(1999, &capacidade, &tabela), 1);
  EXPECT_EQ(capacidade, 2000);
  EXPECT_EQ(tabela, original);

  // Index 2000 is the first outside the table. Growth may move the block, so the pointer is passed
  // by address and pointers taken earlier must not be used afterwards.
  EXPECT_EQ(AumentaMemTabEmpresaSeNecessario(2000, &capacidade, &tabela), 1);
  EXPECT_EQ(capacidade, 4000);
  EXPECT_EQ(std::vector<uint8_t>(Entrada(tabela, 0), Entrada(tabela, 2000)), antes);
  EXPECT_EQ(std::vector<uint8_t>(Entrada(tabela, 2000), Entrada(tabela, 4000)),
            std::vector<uint8_t>(2000 * kTam, 0));
  EXPECT_EQ(gravador.Conta("Novo limite de empresas: 4000"), 1);
  // One step per call, even for an index far beyond.
  EXPECT_EQ(AumentaMemTabEmpresaSeNecessario(9000, &capacidade, &tabela), 1);
  // Capacity goes from 4000 to 6000 and the call still returns 1, though index 9000 remains
  // outside. A caller must compare the capacity with its index before writing there.
  EXPECT_EQ(capacidade, 6000);
  // The table belongs to the caller, who frees it with the framework's allocator.
  QD_MemFree(tabela);
}

// Global because the release callback is a lambda without captures.
std::vector<char> g_liberados;

TEST(TabEmpresas, CompactionKeepsOrderAndReleasesInOrder) {
  int quantidade = 0, capacidade = 0;
  void *tabela = InicializaTabEmpresas(&quantidade, &capacidade, kTam);
  const char nomes[] = {'A', 'B', 'C', 'D'};
  for (int i = 0; i < 4; ++i) {
    memset(Entrada(tabela, i), nomes[i], kTam);
    // Overwrites byte 1 after the fill: A and C get 1 and stay, B and D get 0 and go.
    Entrada(tabela, i)[1] = (nomes[i] == 'A' || nomes[i] == 'C') ? 1 : 0;  // in use
  }
  // The entries were written directly, so the count has to be set by hand before compaction reads
  // it.
  quantidade = 4;
  // Copies are taken beforehand because compaction moves C from slot 2 to slot 1 within the same
  // memory.
  std::vector<uint8_t> a(Entrada(tabela, 0), Entrada(tabela, 1));
  std::vector<uint8_t> c(Entrada(tabela, 2), Entrada(tabela, 3));
  g_liberados.clear();
  // The first callback returns nonzero to keep an entry; the second receives each dropped one
  // while its contents can still be read.
  CompactaTabEmpresas([](void *e) { return static_cast<int>(static_cast<uint8_t *>(e)[1]); },
                      [](void *e) { g_liberados.push_back(static_cast<char *>(e)[0]); }, &quantidade,
                      tabela);
  EXPECT_EQ(quantidade, 2);
  EXPECT_EQ(std::vector<uint8_t>(Entrada(tabela, 0), Entrada(tabela, 1)), a);
  EXPECT_EQ(std::vector<uint8_t>(Entrada(tabela, 1), Entrada(tabela, 2)), c);
  // The two slots freed at the end are zeroed, so no stale copy of C or D remains past the new
  // count.
  EXPECT_EQ(std::vector<uint8_t>(Entrada(tabela, 2), Entrada(tabela, 4)),
            std::vector<uint8_t>(2 * kTam, 0));
  EXPECT_EQ(g_liberados, (std::vector<char>{'B', 'D'}));
  QD_MemFree(tabela);
}

// ---- Merchant caches ------------------------------------------------------------------------

std::atomic<int> g_liberacoesEmpresa{0};
// Plain, unlike the atomic counter above: number records are released on the test's own thread,
// while a company record is also released from a second one.
std::vector<std::string> g_liberacoesNumero;

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The walks below compare against complete lists, so every test relies on starting with empty
    // caches.
    ASSERT_EQ(InicializaCacheEmpresas(40, 12, 265), 0);
    g_liberacoesEmpresa = 0;
    g_liberacoesNumero.clear();
    // The number callback reads the record as text, so the tests store a terminated string in each
    // number record they remove.
    DefineLiberacaoCacheEmpresas([](void *) { ++g_liberacoesEmpresa; },
                                 [](void *r) { g_liberacoesNumero.push_back(static_cast<char *>(r)); });
  }
  // Detaches the callbacks so that releases after the test no longer change the globals.
  void TearDown() override { DefineLiberacaoCacheEmpresas(nullptr, nullptr); }
};

TEST_F(CacheTest, CompanyKeysAreUpperCaseAndCutToEight) {
  // Asking for an unknown key creates its record. The record is then held until LiberaEmpresaCache
  // gives it back.
  char *r1 = static_cast<char *>(ObtemEmpresaCache("abc"));
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(std::string(r1, 41), std::string(41, '\0'));  // record size + 1, zero-filled
  strcpy(r1, "dados");
  LiberaEmpresaCache(r1);
  // The same address comes back, so both spellings share one record and it outlived its release.
  EXPECT_EQ(ObtemEmpresaCache("ABC"), r1);
  LiberaEmpresaCache(r1);
  // Ten letters are cut to ABCDEFGH, so the eight-letter upper-case key finds this same record.
  void *longo = GaranteEmpresaCache("abcdefghij");
  EXPECT_EQ(GaranteEmpresaCache("ABCDEFGH"), longo);
  EXPECT_NE(longo, r1);
  EXPECT_NE(GaranteEmpresaCache(nullptr), nullptr);  // the empty key

  std::vector<std::string> codigos;
  auto junta = [](void *, const char *codigo, void *v) {
    static_cast<std::vector<std::string> *>(v)->push_back(codigo);
    return 0;
  };
  EXPECT_EQ(PercorreEmpresasCache(junta, &codigos), 0);
  // The walk goes in key order with the empty key first, and reports keys as stored, in upper
  // case.
  EXPECT_EQ(codigos, (std::vector<std::string>{"", "ABC", "ABCDEFGH"}));
  // QD_FINISHED from the callback is a normal end that the caller sees as 0, whereas an error such
  // as 77 below is handed back unchanged.
  auto termina = [](void *, const char *c, void *) { return strcmp(c, "ABC") == 0 ? QD_FINISHED : 0; };
  EXPECT_EQ(PercorreEmpresasCache(termina, nullptr), 0);
  auto erro = [](void *, const char *c, void *) { return strcmp(c, "ABC") == 0 ? 77 : 0; };
  EXPECT_EQ(PercorreEmpresasCache(erro, nullptr), 77);

  // Both holds on ABC were given back above, so the removal runs the release callback at once.
  EXPECT_EQ(RemoveEmpresaCache("Abc"), 0);
  EXPECT_EQ(g_liberacoesEmpresa, 1);
  EXPECT_EQ(RemoveEmpresaCache("abc"), QD_ENOENT);
}

TEST_F(CacheTest, RemovalOfAHeldRecordWaitsForItsRelease) {
  // Steps of the handshake: 1 means the record is held, 2 lets the owner release it, 3 says it has
  // done so.
  std::atomic<int> fase{0};
  std::thread dono([&] {
    void *r = ObtemEmpresaCache("00000001");
    fase = 1;
    while (fase != 2) std::this_thread::yield();
    LiberaEmpresaCache(r);
    fase = 3;
  });
  while (fase != 1) std::this_thread::yield();
  EXPECT_EQ(RemoveEmpresaCache("00000001"), 0);  // at once, while held elsewhere
  // The record is still in the other thread's hands, so its release callback must not have run
  // yet.
  EXPECT_EQ(g_liberacoesEmpresa, 0);
  fase = 2;
  // Joining makes sure the release has finished before the counter is read.
  dono.join();
  EXPECT_EQ(g_liberacoesEmpresa, 1);
  EXPECT_EQ(RemoveEmpresaCache("00000001"), QD_ENOENT);
}

TEST_F(CacheTest, CompanyNumberCache) {
  // The key is the upper-case code followed by the number in eight digits, so "abc" and 12 give
  // ABC00000012.
  char *r = static_cast<char *>(GaranteEmpresaNumero("abc", 12));
  ASSERT_NE(r, nullptr);
  strcpy(r, "doze");
  EXPECT_EQ(GaranteCacheEmpresaNumero("ABC00000012"), r);
  void *held = ObtemCacheEmpresaNumero("abc00000012");
  EXPECT_EQ(held, r);
  // Without this the record would still be held when it is removed below, and its release would
  // not show up at once.
  LiberaCacheEmpresaNumero(held);
  strcpy(static_cast<char *>(GaranteEmpresaNumero("abc", 7)), "sete");
  strcpy(static_cast<char *>(GaranteEmpresaNumero("abcd", 5)), "outra");  // a longer code
  strcpy(static_cast<char *>(GaranteEmpresaNumero("zzz", 1)), "zzz");

  std::vector<std::string> vistos;
  auto numeros = [](void *rec, const char *codigo, int32_t numero, void *v) {
    static_cast<std::vector<std::string> *>(v)->push_back(std::string(codigo) + "/" +
                                                          std::to_string(numero) + "/" +
                                                          static_cast<char *>(rec));
    return 0;
  };
  // Only the exact code matches: ABCD also begins with ABC but is left out. Zero padding puts 7
  // before 12 although 12 was created first.
  EXPECT_EQ(PercorreNumerosEmpresa(numeros, "abc", &vistos), 0);
  EXPECT_EQ(vistos, (std::vector<std::string>{"ABC/7/sete", "ABC/12/doze"}));

  std::vector<std::string> chaves;
  auto todas = [](void *, const char *chave, void *v) {
    static_cast<std::vector<std::string> *>(v)->push_back(chave);
    return 0;
  };
  EXPECT_EQ(PercorreCacheEmpresaNumero(todas, &chaves), 0);
  // Whole keys are compared here, and '0' sorts before 'D', so both ABC keys precede the ABCD one.
  EXPECT_EQ(chaves, (std::vector<std::string>{"ABC00000007", "ABC00000012", "ABCD00000005",
                                              "ZZZ00000001"}));
  EXPECT_EQ(RemoveEmpresaNumero("ABC", 12), 0);
  EXPECT_EQ(g_liberacoesNumero, std::vector<std::string>{"doze"});
  EXPECT_EQ(RemoveCacheEmpresaNumero("abc00000012"), QD_ENOENT);
  EXPECT_EQ(RemoveCacheEmpresaNumero("zzz00000001"), 0);
}

// ---- Message store -------------------------------------------------------------------------

std::string Mensagem(const char *empresa, const char *terminal, const std::string &dados) {
  HeaderPdv h;
  memset(&h, 0, sizeof h);
  // Copies exactly eight bytes, so callers pass company and terminal padded to eight characters.
  memcpy(h.empresa, empresa, 8);
  memcpy(h.terminal, terminal, 8);
  PdvDefineTamDados(&h, static_cast<uint16_t>(dados.size()));
  return std::string(reinterpret_cast<char *>(&h), sizeof h) + dados;
}

std::string Retira(QD_STATUS (*fn)(char **, const char *), const char *prefixo, QD_STATUS *rc) {
  // Starts as a non-null junk pointer, so "<null>" can only result when the function itself stored
  // null.
  char *texto = reinterpret_cast<char *>(1);
  *rc = fn(&texto, prefixo);
  if (texto == nullptr) return "<null>";
  // Takes the length from the message's own header plus one byte, so the comparisons also check
  // the zero after the data.
  std::string s(texto, PDV_TAM_HEADER + PdvTamDados(reinterpret_cast<HeaderPdv *>(texto)) + 1);
  QD_MemFree(texto);
  return s;
}

TEST_F(CacheTest, MessagesOfAMerchantComeOutInKeyOrder) {
  // T2 is stored before T1, so getting T1 back first shows that key order decides and not arrival
  // order.
  std::string t2 = Mensagem("00000001", "T2      ", "segunda");
  std::string t1 = Mensagem("00000001", "t1      ", "primeira");
  std::string outra = Mensagem("00000002", "T1      ", "outra");
  ASSERT_EQ(GuardaMensagemTerminal(t2.data()), 0);
  ASSERT_EQ(GuardaMensagemTerminal(Mensagem("00000001", "t1      ", "velha").data()), 0);
  ASSERT_EQ(GuardaMensagemTerminal(t1.data()), 0);  // replaces the old copy
  ASSERT_EQ(GuardaMensagemTerminal(outra.data()), 0);
  // The key is company plus terminal in upper case, so the message stored for "t1" is found as
  // "T1".
  EXPECT_EQ(ExisteMensagemChave("00000001T1      "), 0);
  EXPECT_EQ(ExisteMensagemChave("00000001T3      "), QD_ENODATA);

  QD_STATUS rc = 0;
  EXPECT_EQ(Retira(RetiraMensagemEmpresa, "00000001", &rc), t1 + std::string(1, '\0'));
  // QD_CONTINUE comes with every message handed out, even the last one. The end shows only on the
  // next call, which gives null and 0.
  EXPECT_EQ(rc, QD_CONTINUE);
  EXPECT_EQ(Retira(RetiraMensagemEmpresa, "00000001", &rc), t2 + std::string(1, '\0'));
  EXPECT_EQ(rc, QD_CONTINUE);
  EXPECT_EQ(Retira(RetiraMensagemEmpresa, "00000001", &rc), "<null>");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ExisteMensagemChave("00000001T1      "), QD_ENODATA);
  EXPECT_EQ(ExisteMensagemChave("00000002T1      "), 0);

  ASSERT_EQ(GuardaMensagemTerminalNumero(t1.data(), 42), 0);
  char *texto = nullptr;
  // The message is stored under number 42, so asking for 41 yields nothing and is not an error.
  EXPECT_EQ(RetiraMensagemEmpresaNumero(&texto, "00000001", 41), 0);
  EXPECT_EQ(texto, nullptr);
  EXPECT_EQ(RetiraMensagemEmpresaNumero(&texto, "00000001", 42), QD_CONTINUE);
  ASSERT_NE(texto, nullptr);
  EXPECT_EQ(std::string(texto, t1.size()), t1);
  QD_MemFree(texto);
}

TEST_F(CacheTest, CallerKeysAndWalks) {
  std::string m = Mensagem("00000009", "T1      ", "x");
  std::string k51(51, 'k'), k52(52, 'k');
  EXPECT_EQ(GuardaMensagemChave(m.data(), k51.c_str()), 0);
  EXPECT_EQ(GuardaMensagemChave(m.data(), k52.c_str()), QD_ENAMETOOLONG);  // never cut
  EXPECT_EQ(ExisteMensagemChave(k51.c_str()), 0);
  ASSERT_EQ(GuardaMensagemChave(m.data(), "pa1"), 0);
  ASSERT_EQ(GuardaMensagemChave(m.data(), "PA2"), 0);
  ASSERT_EQ(GuardaMensagemChave(m.data(), "pb1"), 0);

  // Static so that the lambda can use it without a capture, and cleared in case the test runs more
  // than once in a process.
  static std::vector<std::string> vistas;
  vistas.clear();
  auto apaga = [](char *msg, const char *chave) {
    vistas.push_back(chave);
    EXPECT_EQ(msg[PDV_TAM_HEADER], 'x');
    // QD_EUCLEAN asks the walk to delete the current message and go on: PA1 disappears and PA2 is
    // still visited.
    return strcmp(chave, "PA1") == 0 ? QD_EUCLEAN : 0;
  };
  EXPECT_EQ(PercorreMensagens(apaga, "pa"), 0);
  EXPECT_EQ(vistas, (std::vector<std::string>{"PA1", "PA2"}));
  EXPECT_EQ(ExisteMensagemChave("PA1"), QD_ENODATA);
  EXPECT_EQ(ExisteMensagemChave("PA2"), 0);
  auto para = [](char *, const char *chave) { return strcmp(chave, "PA2") == 0 ? 55 : 0; };
  // The one-letter prefix matches PA2 and PB1; the callback's 55 comes back as the result.
  EXPECT_EQ(PercorreMensagens(para, "P"), 55);
  auto fim = [](char *, const char *) { return QD_FINISHED; };
  EXPECT_EQ(PercorreMensagens(fim, ""), 0);
}

}  // namespace
