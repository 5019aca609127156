// Child of the retry-scheduler tests, module 265, product root from MORVO_DIR.
//   prog_agenda le <seconds>: loads tmp/scheduler.265 and, with the clock at <seconds>, prints
//     "<name>=<data in hex>" for every due entry in order (removing each after it was read).
//   prog_agenda inicia <seconds>: the same after the module start-up (InicializaModulo of module
//     265), which creates the scheduler and loads its file.
//   prog_agenda salva: saves again and again (adds and removes entries of changing sizes)
//     until it is killed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "agendatentativas.h"
#include "identidade_modulo.h"
#include "inicializa_modulo.h"
#include "morvo_test_time.h"

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  const std::string modo = argv[1];
  if (modo == "inicia") {
    QD_BASICO_META meta = {"6.1.0.1", "Teste da agenda", "producao", "0123456789ab", "20240305",
                           "x86-32",  "linux",           "gcc12",    "Morvo",        "(c) Morvo",
                           "Morvo",   1,                 1,          265,            argv,
                           nullptr};
    InicializaModulo(&meta, sizeof meta);
  } else {
    DefineNumeroModulo(265);
    if (CriaAgendaTentativas() != 0) return 4;
  }
  if ((modo == "le" || modo == "inicia") && argc == 3) {
    morvo_test::FakeClock relogio(atoll(argv[2]));
    if (modo == "le") CarregaAgendaTentativas();
    char nome[64];
    unsigned char dados[4096];
    memset(dados, 0, sizeof dados);
    while (ObtemTentativaVencida(nome, sizeof nome, dados, sizeof dados) == 1) {
      printf("%s=", nome);
      // The length is not returned: the entries of the tests hold no zero bytes.
      for (size_t i = 0; i < sizeof dados && dados[i] != 0; ++i) printf("%02x", dados[i]);
      printf("\n");
      memset(dados, 0, sizeof dados);
      if (RemoveTentativa(nome) != 0) return 5;
    }
    return 0;
  }
  if (modo == "salva") {
    std::string dados(3000, 'd');
    for (unsigned i = 0;; ++i) {
      char nome[32];
      snprintf(nome, sizeof nome, "entrada%05u", i % 40);
      if (ExisteTentativa(nome))
        RemoveTentativa(nome);
      else
        AgendaTentativa(nome, dados.data(), 100 + (i * 37) % 2900);
    }
  }
  return 3;
}
