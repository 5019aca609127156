// Child program of the transaction-log and mirror-log tests (MORVO_DIR names the product root):
//   insere <count> <merchant> <record size> [<start file>]
//       defines a per-merchant log ("dat", network 5) and inserts <count> records into today's
//       file, each holding "<pid>:<index>"; waits for <start file> to exist first. Prints one
//       NSU a line, then "FIM <failures>".
//   trava <path> <ms>
//       takes the exclusive lock on byte 0 of the file, prints "TRAVADO", holds it <ms>.
//   espelho
//       appends one long mirror record and one forced ("car") record; prints both statuses.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "espelho.h"
#include "nbibllog.h"
#include "qd_file.h"
#include "qd_filelock.h"

namespace {

int Insere(int argc, char **argv) {
  if (argc < 5) return 2;
  const int quantidade = atoi(argv[2]);
  const char *empresa = argv[3];
  const uint32_t tam = static_cast<uint32_t>(atoi(argv[4]));
  T_ESTRUTURA_LOG e;
  memset(&e, 0, sizeof e);
  e.FlagsControle = NBIBLLOG_POR_EMPRESA;
  e.extensao = "dat";
  e.tamRegistro = tam;
  e.rede = 5;
  char erro[256];
  if (DefineEstruturaLogMorvo(&e, sizeof e, erro) != 0) {
    printf("DEFINE %s\n", erro);
    return 3;
  }
  if (argc >= 6) {
    for (int i = 0; i < 3000 && access(argv[5], F_OK) != 0; ++i) usleep(1000);
  }
  std::vector<char> reg(tam);
  int falhas = 0;
  for (int i = 0; i < quantidade; ++i) {
    memset(reg.data(), ' ', tam);
    char texto[32];
    int n = snprintf(texto, sizeof texto, "%d:%d", static_cast<int>(getpid()), i);
    memcpy(reg.data(), texto, std::min<size_t>(static_cast<size_t>(n), tam));
    char nsu[7] = {};
    int r = InsereLog(empresa, reg.data(), nullptr, nullptr, LOG_SAIDA_NSU_STR, nsu, 0);
    if (r != 0) {
      ++falhas;
      printf("ERRO %d\n", r);
    } else {
      printf("%s\n", nsu);
    }
  }
  printf("FIM %d\n", falhas);
  fflush(stdout);
  EncerraLog();
  return 0;
}

int Trava(int argc, char **argv) {
  if (argc < 4) return 2;
  QD_FILE *f = nullptr;
  if (QD_FileOpen(&f, argv[2], QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_ALWAYS, nullptr) != 0)
    return 3;
  if (QD_FileObjLockExclusive(f, 0, 1) != 0) return 4;
  printf("TRAVADO\n");
  fflush(stdout);
  usleep(static_cast<useconds_t>(atoi(argv[3])) * 1000);
  QD_FileObjUnlock(f, 0, 1);
  QD_FileClose(&f);
  return 0;
}

int Espelho() {
  const char payload[] = "carga";
  QD_STATUS a = InsereEspelhoLongo(0, 7, 125, "12345678", "T0000001", "000123", payload, 5);
  QD_STATUS b = InsereEspelhoCarga(0, 7, 125, "12345678", "T0000001", "000123", payload, 5);
  printf("%d %d %d\n", static_cast<int>(a), static_cast<int>(b), EspelhoHabilitado());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  if (cmd == "insere") return Insere(argc, argv);
  if (cmd == "trava") return Trava(argc, argv);
  if (cmd == "espelho") return Espelho();
  return 2;
}
