// fakehost: the fake acquirer host as a program, for the driver's end-to-end tests.
//
//   fakehost [--porta N] [--cabecalho T] [--largura N] [--inclui] [--registro FILE]
//            [--comandos FILE] [--roteiro eco|silencio|fixo:<hex>] [--tls-ca FILE] [--gwp]
//            [--pacotes-x25]
//
// With --gwp it is a GWP gateway (responder, GWPC1 cipher); its 'R' records then hold each
// message GWP delivered, with the header type's length header in front.
// With --tls-ca it speaks TLS: it makes a CA of its own and a certificate it signs for
// "127.0.0.1" (an iPAddress subjectAltName), and writes the CA's certificate to FILE for the
// client's trust list. Nothing else is kept on disk.
// With --pacotes-x25 what a connection receives before its first frame is read as the packets of
// a manual X.25 gateway (a big-endian word 0x4000 | length, then the payload), each kept whole
// in a 'P' record.
// Listens on 127.0.0.1 (port N, or one the system chooses), prints "pronto <port>", and runs
// until SIGTERM or SIGINT. Record file (modulofalso's format): 'A' a connection accepted, 'F'
// a connection closed (bytes: the connection's number in decimal), 'R' a message as framed on
// the connection, length header included, 'P' a gateway packet with its word. Command lines:
//   derruba             close every open connection
//   envia <hex>         send the message <hex>, framed, on every open connection
//   roteiro eco|silencio|fixo:<hex>   the answers from now on
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include "fakehost.h"
#include "fakehost_registro.h"
#include "testcert.h"

namespace {

void AoEvento(void *contexto, char tipo, int conexao, const uint8_t *bytes, size_t tamanho) {
  auto *registro = static_cast<fakehost::Registro *>(contexto);
  if (tipo == FAKEHOST_MENSAGEM || tipo == FAKEHOST_PACOTE) {
    registro->Anota(tipo, bytes, tamanho);
  } else {
    const std::string numero = std::to_string(conexao);
    registro->Anota(tipo, numero.data(), numero.size());
  }
}

// "eco", "silencio" or "fixo:<hex>" into the host's script; false when not one of them.
bool AplicaRoteiro(FakeHost *host, const std::string &texto) {
  if (texto == "eco") return FakeHostRoteiro(host, FAKEHOST_ECO, nullptr, 0) == 0;
  if (texto == "silencio") return FakeHostRoteiro(host, FAKEHOST_SILENCIO, nullptr, 0) == 0;
  std::string bytes;
  if (texto.rfind("fixo:", 0) != 0 || !fakehost::DeHex(texto.substr(5), &bytes)) return false;
  return FakeHostRoteiro(host, FAKEHOST_FIXO, reinterpret_cast<const uint8_t *>(bytes.data()),
                         bytes.size()) == 0;
}

void Executa(FakeHost *host, const std::string &linha) {
  std::istringstream in(linha);
  std::string verbo, arg;
  in >> verbo >> arg;
  std::string bytes;
  if (verbo.empty()) return;
  if (verbo == "derruba") {
    printf("derrubadas %d\n", FakeHostDerruba(host));
  } else if (verbo == "envia" && fakehost::DeHex(arg, &bytes)) {
    printf("enviada a %d\n",
           FakeHostEnvia(host, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
  } else if (verbo == "roteiro" && AplicaRoteiro(host, arg)) {
    printf("roteiro %s\n", arg.c_str());
  } else {
    printf("comando invalido: %s\n", linha.c_str());
  }
  fflush(stdout);
}

// The CA, written to `arquivoCa`, and the host's certificate for 127.0.0.1; false on a failure.
bool CriaCertificados(const std::string &arquivoCa, TC_PAR *ac, TC_PAR *host) {
  const uint32_t loopback = 0x7F000001;
  TC_PEDIDO pedido{"127.0.0.1", nullptr, 0, &loopback, 1, -1, 30, TC_CHAVE_EC};
  return TC_CriaAc("fakehost CA", TC_CHAVE_EC, ac) == 0 &&
         TC_CriaCertificado(ac, &pedido, host) == 0 &&
         TC_Grava(arquivoCa.c_str(), ac->certificado) == 0;
}

int Uso() {
  fprintf(stderr,
          "uso: fakehost [--porta N] [--cabecalho T] [--largura N] [--inclui] [--registro ARQ] "
          "[--comandos ARQ] [--roteiro eco|silencio|fixo:<hex>] [--tls-ca ARQ] [--gwp] "
          "[--pacotes-x25]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  FakeHostConfig config{};
  std::string registro, comandos, roteiro = "eco", arquivoCa;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--inclui") {
      config.incluiCabecalho = 1;
    } else if (a == "--gwp") {
      config.gwp = 1;
    } else if (a == "--pacotes-x25") {
      config.pacotesX25 = 1;
    } else if (i + 1 < argc && a == "--porta") {
      config.porta = static_cast<uint16_t>(atoi(argv[++i]));
    } else if (i + 1 < argc && a == "--cabecalho") {
      config.tipoCabecalho = static_cast<uint8_t>(atoi(argv[++i]));
    } else if (i + 1 < argc && a == "--largura") {
      config.largura = atoi(argv[++i]);
    } else if (i + 1 < argc && a == "--registro") {
      registro = argv[++i];
    } else if (i + 1 < argc && a == "--comandos") {
      comandos = argv[++i];
    } else if (i + 1 < argc && a == "--tls-ca") {
      arquivoCa = argv[++i];
    } else if (i + 1 < argc && a == "--roteiro") {
      roteiro = argv[++i];
    } else {
      return Uso();
    }
  }
  // Signals are taken by sigwait below, never by the host's threads.
  sigset_t sinais = fakehost::BloqueiaSinaisParada();
  fakehost::Registro arquivo(registro);
  static TC_PAR ac, certificado;
  if (!arquivoCa.empty()) {
    if (!CriaCertificados(arquivoCa, &ac, &certificado)) {
      fprintf(stderr, "fakehost: certificados nao criados\n");
      return 1;
    }
    config.certificadoPem = certificado.certificado;
    config.chavePem = certificado.chave;
  }
  config.observador = AoEvento;
  config.contexto = &arquivo;
  FakeHost *host = nullptr;
  const int rc = FakeHostInicia(&config, &host);
  if (rc != 0) {
    fprintf(stderr, "fakehost: falha %d ao escutar\n", rc);
    return 1;
  }
  if (!AplicaRoteiro(host, roteiro)) {
    FakeHostPara(host);
    return Uso();
  }
  if (!comandos.empty()) fakehost::LeComandosSempre(comandos, [host](const std::string &l) { Executa(host, l); });
  printf("pronto %u\n", FakeHostPorta(host));
  fflush(stdout);
  int sinal = 0;
  sigwait(&sinais, &sinal);
  FakeHostPara(host);
  return 0;
}
