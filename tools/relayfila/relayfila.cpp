// relayfila: a relay between a module and its communication driver on the driver link's
// mailslots, each end in an IPC directory of its own, for tests that look at the frames.
//
//   relayfila --ipc-modulo DIR --ipc-driver DIR --rede N --registro FILE
//
// It takes the driver's place in the module's IPC directory (reader of "TX-<n>", the module's
// frames) and the module's place in the driver's (reader of "RX-<n>", the driver's frames),
// and carries each datagram unchanged to the other end, opening the writer when the peer's
// mailslot is there. One datagram is one legacy frame while frames stay under 16,384 bytes.
// Prints "pronto" once both readers exist; runs until SIGTERM or SIGINT. The record file
// (modulofalso's format) holds one record per datagram carried, its bytes the datagram's first
// byte: 'T' module to driver, 'R' driver to module.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakehost_registro.h"
#include "plat_ipcdir.h"
#include "plat_mailslot.h"

namespace {

// Mailslot names resolve against MORVO_IPC_DIR when created or opened: one at a time.
std::mutex g_ambiente;

int NaPasta(const std::string &pasta, const std::function<int()> &chamada) {
  std::lock_guard<std::mutex> trava(g_ambiente);
  setenv(PLAT_IPC_ENV, pasta.c_str(), 1);
  return chamada();
}

struct Sentido {
  char marca;
  std::string nome;       // the mailslot's system name
  std::string pastaLe;    // where the relay reads it
  std::string pastaEnvia; // where it hands it on
  PLAT_MAILSLOT *leitor = nullptr;
  PLAT_MAILSLOT *escritor = nullptr;
};

// Sends the datagram, opening (or reopening after the peer restarted) the writer; the peer may
// take up to 60 s to come.
void Entrega(Sentido &s, const std::vector<uint8_t> &d) {
  for (int tentativa = 0; tentativa < 600; ++tentativa) {
    if (s.escritor == nullptr &&
        NaPasta(s.pastaEnvia, [&] { return PLAT_MailslotOpen(&s.escritor, s.nome.c_str()); }) != 0) {
      usleep(100000);
      continue;
    }
    if (PLAT_MailslotSend(s.escritor, d.data(), d.size()) == 0) return;
    PLAT_MailslotClose(s.escritor);
    s.escritor = nullptr;
  }
  fprintf(stderr, "relayfila: datagrama de %zu bytes perdido (%s)\n", d.size(), s.nome.c_str());
}

void Carrega(Sentido *s, fakehost::Registro *registro) {
  std::vector<uint8_t> d(PLAT_MAILSLOT_MSG_MAX);
  for (;;) {
    if (PLAT_MailslotWait(s->leitor, nullptr, -1) != 0) continue;
    size_t n = 0;
    d.resize(PLAT_MAILSLOT_MSG_MAX);
    if (PLAT_MailslotReceive(s->leitor, d.data(), d.size(), &n) != 0 || n == 0) continue;
    d.resize(n);
    registro->Anota(s->marca, d.data(), 1);
    Entrega(*s, d);
  }
}

int Uso() {
  fprintf(stderr, "uso: relayfila --ipc-modulo DIR --ipc-driver DIR --rede N --registro ARQ\n");
  return 2;
}

std::string Base36(int n) {
  const char *d = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  do {
    s.insert(s.begin(), d[n % 36]);
    n /= 36;
  } while (n > 0);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  std::string modulo, driver, registro;
  int rede = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--ipc-modulo") modulo = argv[i + 1];
    else if (a == "--ipc-driver") driver = argv[i + 1];
    else if (a == "--rede") rede = atoi(argv[i + 1]);
    else if (a == "--registro") registro = argv[i + 1];
    else return Uso();
  }
  if (argc % 2 == 0 || modulo.empty() || driver.empty() || rede < 0 || rede > 999) return Uso();
  sigset_t sinais = fakehost::BloqueiaSinaisParada();
  fakehost::Registro anotacoes(registro);
  const std::string base = "\\\\.\\mailslot\\Morvo\\Drivers\\";
  Sentido tx{'T', base + "TX-" + Base36(rede), modulo, driver};
  Sentido rx{'R', base + "RX-" + Base36(rede), driver, modulo};
  for (Sentido *s : {&tx, &rx}) {
    int rc = NaPasta(s->pastaLe, [&] { return PLAT_MailslotCreate(&s->leitor, s->nome.c_str()); });
    if (rc != 0) {
      fprintf(stderr, "relayfila: %s nao criado (%d: %s)\n", s->nome.c_str(), rc, PLAT_IpcLastError());
      return 1;
    }
  }
  std::thread(Carrega, &tx, &anotacoes).detach();
  std::thread(Carrega, &rx, &anotacoes).detach();
  printf("pronto\n");
  fflush(stdout);
  int sinal = 0;
  sigwait(&sinais, &sinal);
  return 0;
}
