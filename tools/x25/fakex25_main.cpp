// fakex25: the fake X.25 host as a program, for the X.25 drivers' end-to-end tests.
//
//   fakex25 [--porta N] [--eco] [--registro FILE] [--comandos FILE]
//
// Listens on 127.0.0.1 (port N, or one the system chooses) for the stand-in libraries' calls,
// prints "pronto <port>", and runs until SIGTERM or SIGINT. Record file (modulofalso's format):
// every unit that arrives, by its kind ('C' call, 'E' listen, 'L' clear, 'R' reset, 'D' data,
// 'A' accept) with its body; 'F' a connection closed (bytes: its number in decimal). Command
// lines:
//   recusa <n> <cause hex> <diag hex>   refuse the next n calls
//   eco 0|1                             echo data back on its call, or not
//   envia <hex>                         send the message on every open call
//   limpa <cause hex> <diag hex>        clear every open call
//   reset                               reset every open call
//   chama                               call in on every connection waiting in a listen
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include "fakehost_registro.h"
#include "fakex25.h"

namespace {

void AoUnidade(void *contexto, char tipo, int conexao, const uint8_t *corpo, size_t tamanho) {
  auto *registro = static_cast<fakehost::Registro *>(contexto);
  if (tipo == FAKEX25_FECHADA) {
    const std::string numero = std::to_string(conexao);
    registro->Anota(tipo, numero.data(), numero.size());
  } else {
    registro->Anota(tipo, corpo, tamanho);
  }
}

uint8_t Byte(const std::string &hex) { return static_cast<uint8_t>(strtoul(hex.c_str(), nullptr, 16)); }

void Executa(FakeX25 *host, const std::string &linha) {
  std::istringstream in(linha);
  std::string verbo, a, b, c;
  in >> verbo >> a >> b >> c;
  std::string bytes;
  if (verbo.empty()) return;
  if (verbo == "recusa" && !c.empty()) {
    FakeX25Recusa(host, atoi(a.c_str()), Byte(b), Byte(c));
    printf("recusa %s\n", a.c_str());
  } else if (verbo == "eco" && !a.empty()) {
    FakeX25Eco(host, atoi(a.c_str()));
    printf("eco %s\n", a.c_str());
  } else if (verbo == "envia" && fakehost::DeHex(a, &bytes)) {
    printf("enviada a %d\n",
           FakeX25Envia(host, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
  } else if (verbo == "limpa" && !b.empty()) {
    printf("limpas %d\n", FakeX25Limpa(host, Byte(a), Byte(b)));
  } else if (verbo == "reset") {
    printf("reset %d\n", FakeX25Reset(host));
  } else if (verbo == "chama") {
    printf("chamadas %d\n", FakeX25ChamaEntrada(host));
  } else {
    printf("comando invalido: %s\n", linha.c_str());
  }
  fflush(stdout);
}

int Uso() {
  fprintf(stderr, "uso: fakex25 [--porta N] [--eco] [--registro ARQ] [--comandos ARQ]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  uint16_t porta = 0;
  int eco = 0;
  std::string registro, comandos;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--eco") {
      eco = 1;
    } else if (i + 1 < argc && a == "--porta") {
      porta = static_cast<uint16_t>(atoi(argv[++i]));
    } else if (i + 1 < argc && a == "--registro") {
      registro = argv[++i];
    } else if (i + 1 < argc && a == "--comandos") {
      comandos = argv[++i];
    } else {
      return Uso();
    }
  }
  // Signals are taken by sigwait below, never by the host's threads.
  sigset_t sinais = fakehost::BloqueiaSinaisParada();
  fakehost::Registro arquivo(registro);
  FakeX25 *host = nullptr;
  const int rc = FakeX25Inicia(porta, AoUnidade, &arquivo, &host);
  if (rc != 0) {
    fprintf(stderr, "fakex25: falha %d ao escutar\n", rc);
    return 1;
  }
  FakeX25Eco(host, eco);
  if (!comandos.empty())
    fakehost::LeComandosSempre(comandos, [host](const std::string &l) { Executa(host, l); });
  printf("pronto %u\n", FakeX25Porta(host));
  fflush(stdout);
  int sinal = 0;
  sigwait(&sinais, &sinal);
  FakeX25Para(host);
  return 0;
}
