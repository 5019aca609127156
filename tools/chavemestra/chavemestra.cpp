// chavemestra: writes the installation key file "etc/chavemestra.bin" under the product root
// (MORVO_DIR, else /Morvo).
//
// The key material is read from the standard input, never from the command line (where other
// users could see it): four hexadecimal fields separated by blanks or line ends:
//   master key (16 digits), check value of the standard master key (6), check value of the
//   alternative master key (6), fixed session key of network 55 (16).
// The 22 bytes are enciphered with the stored-data cipher under key-file number 0 (its key files
// etc/K1.000.bin and etc/K2.000.bin are created when missing) and written under a temporary name,
// flushed and renamed, mode 0600. An existing key file is kept unless "--substitui" is given.
//
// Exit codes: 0 written; 1 usage or malformed input; 2 the cipher's key files are unavailable;
// 3 the file could not be written (or exists).
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "chavemestra.h"
#include "cifraregistro.h"
#include "qd_des.h"
#include "qd_file.h"
#include "qd_fileutil.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_string.h"

namespace {

constexpr const char* kDiretorio = "/morvo/./etc";

bool LeCampo(unsigned char* out, size_t bytes) {
  char texto[64] = {};
  if (scanf("%63s", texto) != 1 || strlen(texto) != 2 * bytes) return false;
  bool ok = QD_HexDecode(out, bytes, texto, 2 * bytes, 0) == 0;
  QD_MemWipe(texto, sizeof texto);
  return ok;
}

int Grava(const unsigned char* dados, bool substitui) {
  char temp[4096];
  QD_FILE f;
  if (QD_FileObjCreateTemp(&f, nullptr, temp, sizeof temp, kDiretorio, nullptr, "~qdm", 8,
                           ".tmp") != 0)
    return 3;
  bool ok = fchmod(f.handle, 0600) == 0;
  uint32_t n = 0;
  ok = ok && QD_FileObjWrite(&f, &n, dados, CHAVEMESTRA_TAMANHO) == 0 && n == CHAVEMESTRA_TAMANHO;
  ok = ok && QD_FileObjFlush(&f, 0) == 0;
  if (QD_FileObjClose(&f) != 0) ok = false;
  ok = ok && QD_FileRenameEx(temp, CHAVEMESTRA_ARQUIVO,
                             substitui ? QD_RENAME_REPLACE : QD_RENAME_NOREPLACE) == 0;
  if (!ok) {
    QD_FileDelete(temp);
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool substitui = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--substitui") == 0) {
      substitui = true;
    } else {
      fprintf(stderr, "uso: chavemestra [--substitui] < campos\n");
      return 1;
    }
  }
  unsigned char claro[CHAVEMESTRA_TAMANHO];
  if (!LeCampo(claro + CHAVEMESTRA_POS_MESTRA, 8) ||
      !LeCampo(claro + CHAVEMESTRA_POS_VERIF_PADRAO, 3) ||
      !LeCampo(claro + CHAVEMESTRA_POS_VERIF_ALTERNATIVA, 3) ||
      !LeCampo(claro + CHAVEMESTRA_POS_SESSAO_55, 8)) {
    QD_MemWipe(claro, sizeof claro);
    fprintf(stderr, "chavemestra: esperados 4 campos hexadecimais (16, 6, 6 e 16 digitos)\n");
    return 1;
  }
  // Tell the operator which master key this is, as the modules will see it.
  static const unsigned char zeros[8] = {0};
  unsigned char verif[8];
  QD_DesCryptBlock(0, zeros, claro + CHAVEMESTRA_POS_MESTRA, verif);
  const char* tipo = memcmp(verif, claro + CHAVEMESTRA_POS_VERIF_PADRAO, 3) == 0 ? "padrao"
                     : memcmp(verif, claro + CHAVEMESTRA_POS_VERIF_ALTERNATIVA, 3) == 0
                         ? "alternativa"
                         : "desconhecida (os modulos ficarao sem chave de sessao)";
  QD_MemWipe(verif, sizeof verif);

  unsigned char cifrado[CHAVEMESTRA_TAMANHO];
  const int r = CifraRegistro(cifrado, claro, CHAVEMESTRA_TAMANHO, CHAVEMESTRA_IDENT1,
                              CHAVEMESTRA_IDENT2, CHAVEMESTRA_ARQUIVO_CHAVE, CHAVEMESTRA_VARIANTE);
  QD_MemWipe(claro, sizeof claro);
  if (r != 0) {
    fprintf(stderr, "chavemestra: chaves de cifra (etc/K1.000.bin, etc/K2.000.bin) indisponiveis\n");
    return 2;
  }
  const int g = Grava(cifrado, substitui);
  if (g != 0) {
    fprintf(stderr, "chavemestra: nao foi possivel gravar etc/chavemestra.bin%s\n",
            substitui ? "" : " (ja existe? use --substitui)");
    return g;
  }
  printf("etc/chavemestra.bin gravado; chave mestra %s\n", tipo);
  return 0;
}
