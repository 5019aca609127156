// Child of the key-file race test: waits for <root>/go, enciphers one record with key-file
// number 265 under the product root (MORVO_DIR) and writes it to <root>/out/<index>.
// Exit 0 on success, 2 when the record could not be enciphered, 3 on a usage or file error.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cifraregistro.h"

int main(int argc, char** argv) {
  if (argc != 3) return 3;
  const std::string raiz = argv[1];
  const int indice = atoi(argv[2]);
  const std::string go = raiz + "/go";
  for (int i = 0; i < 10000 && access(go.c_str(), F_OK) != 0; ++i) usleep(1000);

  char registro[61];
  snprintf(registro, sizeof registro, "registro %02d do processo filho, sessenta bytes exatos!!",
           indice);
  char id2[16];
  snprintf(id2, sizeof id2, "%08d", indice);
  unsigned char cifrado[60];
  if (CifraRegistro(cifrado, registro, 60, "empresa1", id2, 265, static_cast<uint8_t>(indice)) != 0)
    return 2;
  const std::string saida = raiz + "/out/" + std::to_string(indice);
  int fd = open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 3;
  bool ok = write(fd, cifrado, sizeof cifrado) == static_cast<ssize_t>(sizeof cifrado);
  close(fd);
  return ok ? 0 : 3;
}
