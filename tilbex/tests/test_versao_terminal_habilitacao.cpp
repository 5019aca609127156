// The switch of the terminal version store, HabilitaGravacaoVersaoTerminal: read on the first
// request and then at most once an hour by the manager's clock, which the test moves. A program
// of its own, because the first reading happens once per process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "console.h"
#include "ini_tilbex.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "requisicao_teste.h"
#include "versao_terminal.h"

namespace {

constexpr const char kEmpresa[] = "00005678";

void Registra(const char *terminal) {
  requisicao_teste::Requisicao r;
  r.versao = 0x0300;
  r.codigo = 3;
  r.terminal = terminal;
  r.empresa = kEmpresa;
  r.campos = {"1", "x", "VRSCLI:1.2"};
  std::string msg = requisicao_teste::Monta(r);
  RegPdv pdv{};
  RegistraVersaoTerminal(requisicao_teste::Bytes(msg), requisicao_teste::Tam(msg), &pdv);
}

bool Gravado(const char *terminal) {
  char valor[64] = {};
  LeIniString(terminal, "Versao", "", valor, sizeof valor,
              (std::string("/Morvo/VersaoTerminais/") + kEmpresa + ".ini").c_str());
  return valor[0] != '\0';
}

void Habilita(int valor) {
  ASSERT_NE(GravaIniInt("Geral", "HabilitaGravacaoVersaoTerminal", valor, VERSAO_TERMINAL_INI), 0);
}

TEST(VersaoTerminalHabilitacao, ASwitchedOffStoreWaitsAnHourBeforeReadingAgain) {
  morvo_test::ScratchRoot raiz;
  morvo_test::MakeDir(raiz / "config");
  morvo_test::FakeClock relogio(1772719509);
  Habilita(0);
  ASSERT_EQ(IniciaArmazenaInfoTerminal(nullptr, 0), 0);
  const time_t inicio = relogio.Seconds();

  Registra("T0000001");  // first request: the setting is read, 0
  Habilita(1);
  relogio.Set(inicio + VERSAO_TERMINAL_RELEITURA_S - 1);
  Registra("T0000002");  // the 0 read an hour ago still holds
  relogio.Set(inicio + VERSAO_TERMINAL_RELEITURA_S);
  Registra("T0000003");  // read again: 1

  // Records are written in order: once the last is, an earlier one would have been too.
  for (int i = 0; i < 300 && RegistrosVersaoTerminalPendentes() > 0; ++i) usleep(10000);
  EXPECT_TRUE(Gravado("T0000003"));
  EXPECT_FALSE(Gravado("T0000001"));
  EXPECT_FALSE(Gravado("T0000002"));
}

}  // namespace
