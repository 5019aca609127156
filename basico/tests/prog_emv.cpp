// Child of the EMV file tests: builds one table file for a merchant and network in the product
// root of MORVO_DIR and ends at once with _exit, so that nothing written after the writer
// returned (exit handlers, caches) reaches the files.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "arquivo_emv.h"
#include "raiz_produto.h"

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  if (DefineDiretorioRaiz(nullptr) != 0) return 3;
  ArquivoTabelaEmv estado;
  if (IniciaArquivoEmv(&estado, argv[1], atoi(argv[2])) != 0) return 4;
  ParametrosCaKeyEmv chave{};
  chave.indiceAdquirente = 1;
  chave.indiceRegistro = 1;
  chave.rid = "A000000004";
  chave.indiceChave = "05";
  chave.expoente = "03";
  chave.tamanhoExpoente = 2;
  chave.modulo = argv[3];
  chave.tamanhoModulo = 496;
  if (MontaLinhaCaKey(&estado, &chave) != 0) return 5;
  int rc = FinalizaArquivoEmv(&estado);
  char hash[2 * EMV_TAM_HASH + 1];
  FormataHashTabelaEmv(hash, estado.hash);
  printf("%d %s\n", rc, hash);
  fflush(stdout);
  _exit(rc == 0 ? 0 : 6);
}
