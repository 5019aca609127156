// The PIN-pad monitor link with both of its threads running against a fake monitor: the test
// reads the monitor's request queue and writes its reply queue, in a product root and an IPC
// directory of its own. The capture switch is re-read by the manager's clock, which the test
// moves. This program links with -Wl,--wrap=DosWriteQueue: every write of the send thread records
// the bytes in use at that moment.
// ctest: run serial
#include "pinpad.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "configuracao.h"
#include "console.h"
#include "despacha.h"
#include "despacha_teste.h"
#include "ini_tilbex.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "plat_mailslot.h"
#include "protecao_pdv.h"
#include "requisicao_teste.h"
#include "servicos.h"
#include "sistema.h"
#include "tab_pdvs.h"

namespace {

using morvo_test::FakeClock;

// Drives the PIN-pad link from both ends: tests store messages on the manager's side and read them
// as the monitor, or write as the monitor and read what the terminal receives. The environment
// starts the link once for the whole program, so its threads, buffer and monitor queue are shared
// by every test. Tests that count bytes or fill the buffer therefore wait first until it is empty,
// and a test that closes the monitor or switches capture off puts it back. This mutex guards the
// two lists below, which functions called from the link's threads may write to.
std::mutex g_mutex;
std::vector<int32_t> g_bytes_na_escrita;  // BytesBufferPinPad() at each write of the thread
std::vector<std::string> g_operador;

void Operador(const char *texto) {
  std::lock_guard<std::mutex> t(g_mutex);
  g_operador.push_back(texto);
}
void Audit(int, const void *, uint32_t) {}

}  // namespace

// The linker's --wrap option sends calls of DosWriteQueue to the __wrap_ name and binds the
// __real_ name to the original. C linkage is needed because the option works on plain symbol
// names.
extern "C" int __real_DosWriteQueue(HQUEUE fila, uint32_t requisicao, uint32_t tamanho,
                                    const void *mensagem, uint32_t prioridade);
extern "C" int __wrap_DosWriteQueue(HQUEUE fila, uint32_t requisicao, uint32_t tamanho,
                                    const void *mensagem, uint32_t prioridade) {
  // Read before the real write, so the entry being sent still counts in the figure.
  int32_t usados = BytesBufferPinPad();
  {
    std::lock_guard<std::mutex> t(g_mutex);
    g_bytes_na_escrita.push_back(usados);
  }
  // Called after the lock is released, so a write that blocks does not hold up a test reading the
  // list.
  return __real_DosWriteQueue(fila, requisicao, tamanho, mensagem, prioridade);
}

namespace {

const std::string kSistema = TLX_PREFIXO_FILA;

// The monitor's side: it creates the request queue and opens the reply queue.
class Monitor {
 public:
  // The queue names are given from the manager's side: what it writes, the monitor reads. That is
  // why the monitor creates PINPAD_FILA_ESCRITA here and sends to PINPAD_FILA_LEITURA.
  bool Cria() { return PLAT_MailslotCreate(&leitura_, (kSistema + PINPAD_FILA_ESCRITA).c_str()) == 0; }
  void Fecha() {
    // The null check and the reset allow a second call, and a later Cria on the same object.
    if (leitura_ != nullptr) PLAT_MailslotClose(leitura_);
    leitura_ = nullptr;
  }
  // The next message, or "<nada>" after `ms`.
  std::string Le(int ms = 3000) {
    if (PLAT_MailslotWait(leitura_, nullptr, ms) != 0) return "<nada>";
    // Sized for the largest message, then cut to the bytes received, so zero bytes inside a
    // message survive.
    std::string m(PLAT_MAILSLOT_MSG_MAX, '\0');
    size_t n = 0;
    if (PLAT_MailslotReceive(leitura_, &m[0], m.size(), &n) != 0) return "<erro>";
    m.resize(n);
    return m;
  }
  bool Envia(const std::string &elemento) {
    PLAT_MAILSLOT *escrita = nullptr;
    if (PLAT_MailslotOpen(&escrita, (kSistema + PINPAD_FILA_LEITURA).c_str()) != 0) return false;
    bool ok = PLAT_MailslotSend(escrita, elemento.data(), elemento.size()) == 0;
    PLAT_MailslotClose(escrita);
    return ok;
  }

 private:
  PLAT_MAILSLOT *leitura_ = nullptr;
};

Monitor g_monitor;

// Polls every 10 ms, 500 times for the default of 5000, and looks once more at the end. The link's
// threads work on their own time, so a state they bring about has to be awaited rather than
// checked at once.
bool Espera(const std::function<bool()> &condicao, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (condicao()) return true;
    usleep(10000);
  }
  return condicao();
}

// Runs once, before the first test. The order matters: the IPC directory and its variable must
// exist before a queue is created, the ini file before the settings are read, and the monitor's
// queue before the link starts, so that the wait for an active link can succeed.
class Ambiente : public ::testing::Environment {
 public:
  void SetUp() override {
    raiz_ = new morvo_test::ScratchRoot();
    std::string ipc = *raiz_ / "ipc";
    ASSERT_EQ(mkdir(ipc.c_str(), 0700), 0);
    setenv("MORVO_IPC_DIR", ipc.c_str(), 1);
    morvo_test::MakeDir(*raiz_ / "config");
    ASSERT_TRUE(morvo_test::WriteFile(*raiz_ / "config/CtrlPinPad.ini",
                                      "[Geral]\r\nHabilitaCapturaDadosPinPad=1\r\n"
                                      "HabilitaEnvioDPinMonitPinPad=1\r\n"));
    relogio_ = new FakeClock(1772719509);
    DefineRelatoSistema(Operador, Audit);
    InicializaConfiguracao();
    MontaTextosVersao();
    ASSERT_EQ(CriaSemaforoTabPdvs(), 0);
    ASSERT_EQ(CriaSemaforoRoteamento(), 0);
    ASSERT_EQ(InicializaTabEmpresasAbertasProtegido(), 1);

    EXPECT_EQ(LeHabilitaEnvioDPin(), 1);
    EXPECT_EQ(ServicosTilbex.LeHabilitaEnvioDPin(), 1);
    ASSERT_TRUE(g_monitor.Cria());
    ASSERT_EQ(IniciaCapturaPinPad(), 0);
    EXPECT_EQ(ServicosTilbex.GuardaDadosPinPad, &GuardaDadosPinPad);
    ASSERT_TRUE(Espera([] { return LinkPinPadAtivo() == 1; }));
  }
  void TearDown() override {
    g_monitor.Fecha();
    DefineRelatoSistema(nullptr, nullptr);
    delete relogio_;
    delete raiz_;
  }
  morvo_test::ScratchRoot *raiz_ = nullptr;
  FakeClock *relogio_ = nullptr;
};
// Registered while the globals are initialised, so it is in place when the tests are run.
// GoogleTest owns the object and deletes it; the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment *g_ambiente =
    ::testing::AddGlobalTestEnvironment(new Ambiente);

// Letters that depend on position and mark, so a shifted, cut or exchanged message does not
// compare equal. Mark '1' is 49, and 49 % 26 = 23 gives 'X' first, while '2' begins with 'Y'.
std::string Mensagem(size_t tamanho, char marca) {
  std::string m(tamanho, marca);
  for (size_t i = 0; i < tamanho; ++i) m[i] = static_cast<char>('A' + (i * 7 + marca) % 26);
  return m;
}

// Returns 0 when the message was stored and 1 when it was refused.
int Guarda(const std::string &m) {
  return GuardaDadosPinPad(requisicao_teste::Bytes(m), requisicao_teste::Tam(m));
}

// Waits for the send thread to take out what earlier tests left. On a timeout the assertion ends
// only this helper, not the test that called it.
void EsvaziaBuffer() { ASSERT_TRUE(Espera([] { return BytesBufferPinPad() == 0; })); }

TEST(PinPad, EntriesLeaveInOrderFromTheFront) {
  EsvaziaBuffer();
  {
    std::lock_guard<std::mutex> t(g_mutex);
    g_bytes_na_escrita.clear();
  }
  const std::string m1 = Mensagem(100, '1'), m2 = Mensagem(200, '2'), m3 = Mensagem(300, '3');
  DosEnterCritSec();  // the send thread waits until all three are in
  EXPECT_EQ(Guarda(m1), 0);
  EXPECT_EQ(Guarda(m2), 0);
  EXPECT_EQ(Guarda(m3), 0);
  // Each entry takes its message and two bytes more: 102 + 202 + 302 = 606.
  EXPECT_EQ(BytesBufferPinPad(), 606);
  DosExitCritSec();
  EXPECT_EQ(g_monitor.Le(), m1);
  EXPECT_EQ(g_monitor.Le(), m2);
  EXPECT_EQ(g_monitor.Le(), m3);
  EsvaziaBuffer();
  std::lock_guard<std::mutex> t(g_mutex);
  // An entry leaves the buffer only after its write: the second write sees 606 - 102 = 504 and the
  // third 504 - 202 = 302. Removing it before the write would lose the message if the write
  // failed.
  EXPECT_EQ(g_bytes_na_escrita, (std::vector<int32_t>{606, 504, 302}));
}

// Pins down the limit to the byte. A 100-byte message needs 102, so 16282 + 102 = 16384 just fits
// and 16283 + 102 = 16385 does not.
TEST(PinPad, AnEntryThatWouldPassTheBufferIsRefused) {
  struct Caso {
    size_t ocupado;  // bytes already in use (one entry)
    int resultado;   // of a 100-byte message after it
  } casos[] = {{16282, 0}, {16283, 1}};
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.ocupado);
    EsvaziaBuffer();
    const std::string grande = Mensagem(c.ocupado - 2, 'g'), m = Mensagem(100, 'm');
    // Keeps the send thread from draining the buffer between filling it and checking the second
    // message.
    DosEnterCritSec();
    EXPECT_EQ(Guarda(grande), 0);
    EXPECT_EQ(CapturaPinPadDisponivel(0), 1);
    EXPECT_EQ(Guarda(m), c.resultado);
    // A refused message must leave the count as it was, with no part of it stored.
    EXPECT_EQ(BytesBufferPinPad(), static_cast<int32_t>(c.ocupado + (c.resultado == 0 ? 102 : 0)));
    DosExitCritSec();
    EXPECT_EQ(g_monitor.Le(), grande);
    if (c.resultado == 0) {
      EXPECT_EQ(g_monitor.Le(), m);
    }
  }
  EsvaziaBuffer();
  EXPECT_EQ(Guarda(""), 1);
  EXPECT_EQ(g_monitor.Le(200), "<nada>");
}

TEST(PinPad, ARequestForTheMonitorThatDoesNotFitIsAnswered) {
  despacha_teste::ConexaoTcp pdv;
  ASSERT_TRUE(pdv.Pronta());
  EsvaziaBuffer();
  requisicao_teste::Requisicao r;
  r.versao = 0x0300;
  r.codigo = 0x70;
  r.terminal = "00000042";
  r.empresa = "00000077";
  r.campos = {"901", "x", "DADOS"};
  std::string msg = requisicao_teste::Monta(r);
  msg.resize(msg.size() + 1024, '\0');  // room for the answer written over the request
  const int32_t tamanho = requisicao_teste::Tam(msg) - 1024;

  // One byte more than the request's entry still finds.
  const size_t ocupado = PINPAD_TAM_BUFFER - (static_cast<size_t>(tamanho) + 2) + 1;
  // Two bytes shorter than the space to occupy, because the entry adds them itself.
  const std::string grande = Mensagem(ocupado - 2, 'h');
  DosEnterCritSec();
  ASSERT_EQ(Guarda(grande), 0);
  RecepcaoPdv recepcao{};
  recepcao.socket = pdv.socket_gerente();
  recepcao.sequencia = pdv.sequencia();
  recepcao.mensagem = requisicao_teste::Bytes(msg);
  recepcao.tamanho = tamanho;
  // The capacity covers the 1024 spare bytes and the size does not: the answer may grow into the
  // spare part, but only the request itself is read as a message.
  recepcao.capacidade = requisicao_teste::Tam(msg);
  DespachaMensagemPdv(recepcao);
  DosExitCritSec();

  std::string resposta = pdv.Resposta();
  ASSERT_GE(resposta.size(), PDV_TAM_HEADER);
  EXPECT_EQ(static_cast<uint8_t>(resposta[PDV_POS_TIPO_MSG]), 1);
  auto itens = despacha_teste::Itens(resposta);
  ASSERT_GE(itens.size(), 2u);
  EXPECT_EQ(itens[0].tipo, 'D');
  EXPECT_EQ(itens[0].dados, "Erro modulo monitor pinpad");
  EXPECT_EQ(itens[1].tipo, 'H');
  EXPECT_EQ(itens[1].dados, despacha_teste::DadosH("S1"));
  EXPECT_EQ(g_monitor.Le(), grande);
  EXPECT_EQ(g_monitor.Le(200), "<nada>");  // the refused request never reached the monitor
}

// An element as the monitor writes it: a 16-bit word, then the PDV message.
std::string Elemento(const char *empresa, const char *terminal, const std::string &dados) {
  requisicao_teste::Requisicao r;
  r.tipo = 0;
  r.codigo = 0x70;
  r.empresa = empresa;
  r.terminal = terminal;
  std::string m = requisicao_teste::Header(r, dados.size()) + dados;
  // The length is given because the second byte is zero, which would end a plain C string early.
  return std::string("\x07\x00", 2) + m;
}

TEST(PinPad, AMonitorMessageReachesItsPdvProtectedWithTheVersionItem) {
  struct Caso {
    uint32_t flags;
  } casos[] = {{PROT_FLAGS_PLANO}, {PROT_FLAGS_ENCADEADO}, {PROT_FLAGS_ENVELOPE | 2}};
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.flags);
    despacha_teste::ConexaoTcp pdv, outro;
    ASSERT_TRUE(pdv.Pronta() && outro.Pronta());
    ObtemSemaforoTabPdvs();
    // Slot 1 stays empty between the two used ones, so the search for the addressee has to get
    // past a slot without a terminal.
    for (int i = 0; i < 3; ++i) memset(&TabPdvs[i], 0, sizeof TabPdvs[i]);
    // Slot 0: same merchant, another terminal; slot 2: the addressee.
    strcpy(TabPdvs[0].empresa, "M0000001");
    strcpy(TabPdvs[0].terminal, "T0000009");
    outro.Liga(&TabPdvs[0]);
    strcpy(TabPdvs[2].empresa, "M0000001");
    strcpy(TabPdvs[2].terminal, "T0000001");
    TabPdvs[2].flags_protecao = c.flags;
    pdv.Liga(&TabPdvs[2]);
    pdvAt = 3;
    LiberaSemaforoTabPdvs();

    // The first byte counts what follows it: the type letter and five characters make 6, so the
    // item takes 7 bytes. The literal is split because D is a hex digit and would otherwise be
    // read as part of the escape.
    const std::string dados = std::string("\x06" "DTESTE", 7);
    ASSERT_TRUE(g_monitor.Envia(Elemento("M0000002", "T0000001", dados)));  // no slot: dropped
    ASSERT_TRUE(g_monitor.Envia(Elemento("M0000001", "T0000001", dados)));

    // On the wire a little-endian 16-bit length comes before the message, so it is read first to
    // know how much to ask for.
    std::string palavra = pdv.Le(2);
    ASSERT_EQ(palavra.size(), 2u);
    std::string bruto = pdv.Le(QD_LoadUInt16Le(reinterpret_cast<const uint8_t *>(palavra.data())));
    // Decoding works in place, so the received bytes are kept in `bruto`. Comparing the two
    // afterwards shows that a plain message is unchanged and a protected one really was encoded.
    std::string plano = bruto;
    uint32_t flags = 0xFFFF;
    int32_t n = DecodificaMsgPdv(requisicao_teste::Bytes(plano), requisicao_teste::Tam(plano),
                                 &flags);
    ASSERT_GT(n, 0);
    plano.resize(static_cast<size_t>(n));
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(bruto == plano, c.flags == PROT_FLAGS_PLANO);
    EXPECT_EQ(plano.substr(PDV_POS_EMPRESA, 8), "M0000001");
    auto itens = despacha_teste::Itens(plano);
    ASSERT_EQ(itens.size(), 2u);
    EXPECT_EQ(itens[0].tipo, 'D');
    EXPECT_EQ(itens[0].dados, "TESTE");
    EXPECT_EQ(itens[1].tipo, 'v');
    EXPECT_EQ(itens[1].dados, std::string(ConfiguracaoTilbex.versao_item, 15));
    // The header's data length has to grow with the added item: 7 for the monitor's item and 17
    // for the version item, which is a length byte, the letter v and 15 characters.
    EXPECT_EQ(QD_LoadUInt16Le(requisicao_teste::Bytes(plano) + PDV_POS_TAM_DADOS), 7 + 17);
    EXPECT_FALSE(pdv.TemDados(200));  // the other message went nowhere
    EXPECT_FALSE(outro.TemDados(0));
  }
}

TEST(PinPad, ALinkDownRefusesNewEntriesAndKeepsTheWaitingOne) {
  EsvaziaBuffer();
  g_monitor.Fecha();
  const std::string espera = Mensagem(50, 'e');
  // Still accepted, because the link counts as up until enough writes have failed. This is the
  // entry that has to survive the break.
  EXPECT_EQ(Guarda(espera), 0);
  // Five failed tries half a second apart take the link down.
  ASSERT_TRUE(Espera([] { return LinkPinPadAtivo() == 0; }, 6000));
  EXPECT_EQ(Guarda(Mensagem(60, 'r')), 1);
  EXPECT_EQ(CapturaPinPadDisponivel(0), 0);
  ASSERT_TRUE(g_monitor.Cria());
  // The waiting entry arrives without being stored again, so the send thread goes on trying while
  // the link is down.
  EXPECT_EQ(g_monitor.Le(), espera);
  EsvaziaBuffer();
  EXPECT_EQ(LinkPinPadAtivo(), 1);
  EXPECT_EQ(g_monitor.Le(200), "<nada>");
}

TEST(PinPad, TheCaptureSwitchIsReadAgainAfterFiveMinutes) {
  EsvaziaBuffer();
  // Force a reading now, with capture on.
  FakeClock::Advance(PINPAD_RELEITURA_S + 1);
  ASSERT_EQ(CapturaPinPadDisponivel(0), 1);
  // The reading has just been made, so its age is counted from this second.
  const time_t lido = FakeClock::Seconds();
  ASSERT_NE(GravaIniInt("Geral", "HabilitaCapturaDadosPinPad", 0, PINPAD_CTRL_INI), 0);
  FakeClock::Set(lido + PINPAD_RELEITURA_S);
  EXPECT_EQ(Guarda(Mensagem(10, 'a')), 0);  // 300 s: the reading still holds
  EXPECT_EQ(g_monitor.Le(), Mensagem(10, 'a'));
  FakeClock::Set(lido + PINPAD_RELEITURA_S + 1);
  EXPECT_EQ(Guarda(Mensagem(10, 'b')), 1);  // read again: off
  EXPECT_EQ(CapturaPinPadDisponivel(0), 0);
  // Capture is switched on again in the file, but the manager notices only once the last reading
  // is more than 300 s old, hence the further step of the clock.
  ASSERT_NE(GravaIniInt("Geral", "HabilitaCapturaDadosPinPad", 1, PINPAD_CTRL_INI), 0);
  FakeClock::Advance(PINPAD_RELEITURA_S + 1);
  EXPECT_EQ(Guarda(Mensagem(10, 'c')), 0);
  EXPECT_EQ(g_monitor.Le(), Mensagem(10, 'c'));
}

}  // namespace
