// canalteste: one side of a driver link.
//
//   canalteste --lado driver --rede N [--legado] [--arquivo]
//     opens the driver side (flags 2; with --arquivo the 5.x file channel instead of the
//     queues: flags 4) and answers every frame with the same id and payload as a type-127
//     frame, until killed. --legado opens the queues in mode 7.
//   canalteste --lado modulo --rede N [--legado] [--arquivo] [--frames K]
//     opens the module side (flags 3; with --arquivo flags 1), sends K frames (default
//     1000) of 9 to 60,000 bytes whose content follows from their number, checks that each
//     comes back in order, and exits 0 when all did (1 on a mismatch).
//   canalteste --lado modulo --rede N [--legado] [--arquivo] --registro FILE [--comandos FILE]
//     plays a module: sends the frames its command file asks for and notes every frame that
//     reaches it, as it arrived, as an 'R' record of modulofalso's format, until killed.
//     Command line: envia <type> <id> <hex> [embaralhado]
//       a frame of that type (decimal) and 8-character id with the payload <hex>;
//       "embaralhado" sets the type's bit 7 and scrambles the payload.
// Both print "pronto" once their side is open. Frames that do not fit the ring right away are
// offered again until they do.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "fakehost_registro.h"
#include "intercom.h"
#include "libcomdrivers.h"

namespace {

// The frame with number i: type 0, id "%08u", payload bytes derived from i.
std::vector<uint8_t> Frame(uint32_t i) {
  uint32_t x = i * 2654435761u + 12345u;
  uint32_t tamanho = INTERCOM_TAM_CABECALHO + (i % 10 == 0 ? 60000 - INTERCOM_TAM_CABECALHO
                                                            : x % (60000 - INTERCOM_TAM_CABECALHO + 1));
  if (i == 1) tamanho = INTERCOM_TAM_CABECALHO;
  std::vector<uint8_t> f(tamanho);
  f[0] = 0;
  char id[16];
  snprintf(id, sizeof id, "%08u", i % 100000000u);
  memcpy(&f[1], id, INTERCOM_TAM_ID);
  for (uint32_t k = INTERCOM_TAM_CABECALHO; k < tamanho; ++k) {
    x = x * 1103515245u + 12345u;
    f[k] = static_cast<uint8_t>(x >> 16);
  }
  return f;
}

void Envia(int16_t rede, const uint8_t *frame, uint32_t tamanho) {
  while (EnviaMsgCanal(rede, frame, tamanho) <= 0) {
  }
}

int Driver(int16_t rede, bool legado, bool arquivo) {
  uint32_t opcoes = arquivo ? COMDRIVERS_SEM_FILA : COMDRIVERS_SEM_ARQUIVO;
  if (IniciaComunicacao_interna_NAO_USAR(rede, opcoes, legado ? 1 : 0) < 0) return 2;
  printf("pronto\n");
  fflush(stdout);
  std::vector<uint8_t> buffer(60000);
  for (;;) {
    int32_t n = RecebeMsgCanal(rede, buffer.data(), static_cast<uint32_t>(buffer.size()), -1);
    if (n <= 0) continue;
    buffer[0] = 127;
    Envia(rede, buffer.data(), static_cast<uint32_t>(n));
  }
}

int Modulo(int16_t rede, bool legado, bool arquivo, uint32_t frames) {
  uint32_t opcoes = COMDRIVERS_LADO_MODULO | (arquivo ? 0 : COMDRIVERS_SEM_ARQUIVO);
  if (IniciaComunicacao_interna_NAO_USAR(rede, opcoes, legado ? 1 : 0) < 0) return 2;
  printf("pronto\n");
  fflush(stdout);
  std::thread remetente([rede, frames] {
    for (uint32_t i = 0; i < frames; ++i) {
      std::vector<uint8_t> f = Frame(i);
      Envia(rede, f.data(), static_cast<uint32_t>(f.size()));
    }
  });
  std::vector<uint8_t> buffer(60000);
  int resultado = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    int32_t n = RecebeMsgCanal(rede, buffer.data(), static_cast<uint32_t>(buffer.size()), -1);
    std::vector<uint8_t> esperado = Frame(i);
    esperado[0] = 127;
    if (n != static_cast<int32_t>(esperado.size()) ||
        memcmp(buffer.data(), esperado.data(), esperado.size()) != 0) {
      printf("frame %u: %d bytes, esperados %zu:", i, n, esperado.size());
      for (int32_t k = 0; k < n && k < 16; ++k) printf(" %02x", buffer[k]);
      printf("\n");
      resultado = 1;
      break;
    }
  }
  remetente.join();
  if (resultado == 0) printf("ok %u\n", frames);
  fflush(stdout);
  FinalizaComunicacao(rede, opcoes);
  return resultado;
}

// One command line of the fake module; false when it is not one.
bool ExecutaComando(int16_t rede, const std::string &linha) {
  char verbo[16] = "", id[16] = "", hex[2 * 60000 + 2] = "", marca[16] = "";
  unsigned tipo = 0;
  const int campos = sscanf(linha.c_str(), "%15s %u %15s %120001s %15s", verbo, &tipo, id, hex, marca);
  std::string payload;
  if (campos < 3 || strcmp(verbo, "envia") != 0 || tipo > 255 || strlen(id) != INTERCOM_TAM_ID ||
      !fakehost::DeHex(campos >= 4 ? hex : "", &payload) ||
      payload.size() > 60000 - INTERCOM_TAM_CABECALHO)
    return false;
  const bool embaralhado = campos == 5 && strcmp(marca, "embaralhado") == 0;
  std::vector<uint8_t> f(INTERCOM_TAM_CABECALHO + payload.size());
  f[0] = static_cast<uint8_t>(tipo | (embaralhado ? INTERCOM_BIT_EMBARALHADO : 0));
  memcpy(&f[1], id, INTERCOM_TAM_ID);
  memcpy(f.data() + INTERCOM_TAM_CABECALHO, payload.data(), payload.size());
  if (embaralhado) EmbaralhaMsgHost(f.data() + INTERCOM_TAM_CABECALHO, static_cast<uint32_t>(payload.size()));
  Envia(rede, f.data(), static_cast<uint32_t>(f.size()));
  return true;
}

int ModuloFalso(int16_t rede, bool legado, bool arquivo, const std::string &registro,
                const std::string &comandos) {
  uint32_t opcoes = COMDRIVERS_LADO_MODULO | (arquivo ? 0 : COMDRIVERS_SEM_ARQUIVO);
  if (IniciaComunicacao_interna_NAO_USAR(rede, opcoes, legado ? 1 : 0) < 0) return 2;
  fakehost::Registro recebidos(registro);
  if (!comandos.empty())
    fakehost::LeComandosSempre(comandos, [rede](const std::string &l) {
      if (!ExecutaComando(rede, l)) printf("comando invalido: %.60s\n", l.c_str());
      fflush(stdout);
    });
  printf("pronto\n");
  fflush(stdout);
  std::vector<uint8_t> buffer(60000);
  for (;;) {
    int32_t n = RecebeMsgCanal(rede, buffer.data(), static_cast<uint32_t>(buffer.size()), -1);
    if (n > 0) recebidos.Anota('R', buffer.data(), static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string lado;
  int rede = -1;
  bool legado = false;
  bool arquivo = false;
  uint32_t frames = 1000;
  std::string registro, comandos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--lado" && i + 1 < argc) {
      lado = argv[++i];
    } else if (a == "--rede" && i + 1 < argc) {
      rede = atoi(argv[++i]);
    } else if (a == "--frames" && i + 1 < argc) {
      frames = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
    } else if (a == "--registro" && i + 1 < argc) {
      registro = argv[++i];
    } else if (a == "--comandos" && i + 1 < argc) {
      comandos = argv[++i];
    } else if (a == "--legado") {
      legado = true;
    } else if (a == "--arquivo") {
      arquivo = true;
    } else {
      lado.clear();
      break;
    }
  }
  if (rede < 0 || rede > 999 || (lado != "modulo" && lado != "driver")) {
    fprintf(stderr, "uso: canalteste --lado modulo|driver --rede N [--legado] [--arquivo] [--frames K] [--registro ARQ] [--comandos ARQ]\n");
    return 2;
  }
  if (lado == "driver") return Driver(static_cast<int16_t>(rede), legado, arquivo);
  if (!registro.empty())
    return ModuloFalso(static_cast<int16_t>(rede), legado, arquivo, registro, comandos);
  return Modulo(static_cast<int16_t>(rede), legado, arquivo, frames);
}
