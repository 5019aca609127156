// fuzz_util: what several fuzz targets share. Not a target itself (targets are fuzz_*.cpp).
//
// Targets that wrap envia_msg_morvo share one module link (modulo_fuzz.cpp): a recorder that
// checks and counts every message handed to a module.
//
// Targets whose parser reads a file, or whose code writes operator messages or queue sockets,
// work under a product root of the process's own: FuzzRaizProduto creates it once (a fresh
// directory under TMPDIR or /tmp), points MORVO_DIR at it and removes it when the process ends.
#ifndef MORVO_FUZZ_UTIL_H
#define MORVO_FUZZ_UTIL_H

#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "quadro_pdv.h"

namespace fuzz_util {

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

struct RaizProduto {
  std::string caminho;
  RaizProduto() {
    const char *tmp = getenv("TMPDIR");
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvo-fuzz-XXXXXX";
    if (mkdtemp(modelo.data()) == nullptr) {
      perror("fuzz: mkdtemp");
      abort();
    }
    caminho = modelo;
    setenv("MORVO_DIR", caminho.c_str(), 1);
    unsetenv("MORVO_IPC_DIR");  // queues under the product root, never a shared directory
    mkdir((caminho + "/config").c_str(), 0700);
    // Settings named relative to the working directory ("../config/...") resolve inside it too.
    mkdir((caminho + "/bin").c_str(), 0700);
    if (chdir((caminho + "/bin").c_str()) != 0) {
      perror("fuzz: chdir");
      abort();
    }
  }
  ~RaizProduto() { nftw(caminho.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
};

// The process's product root (created on the first call).
inline const std::string &FuzzRaizProduto() {
  static RaizProduto raiz;
  return raiz.caminho;
}

// Replaces the file at path with the bytes (a new file each time, so caches that compare
// file identities see a change). false when it cannot be written.
inline bool FuzzGravaArquivo(const std::string &path, const uint8_t *dados, size_t tamanho) {
  std::string tmp = path + ".novo";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = tamanho == 0 || fwrite(dados, 1, tamanho, f) == tamanho;
  ok = fclose(f) == 0 && ok;
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// An exact-size heap copy: a read one byte past the end is caught by the sanitizer (a vector
// may hold spare capacity behind its data).
inline std::unique_ptr<uint8_t[]> FuzzCopia(const uint8_t *dados, size_t tamanho) {
  std::unique_ptr<uint8_t[]> c(new uint8_t[tamanho ? tamanho : 1]);
  if (tamanho) memcpy(c.get(), dados, tamanho);
  return c;
}

// Feeds the byte stream of one PDV connection to the framer in the receive calls' place, each
// call giving what the framer asks for, and hands every complete message to `mensagem` (a
// QuadroPdv *, its buffer the framer's). Keep-alives and messages the rules drop let the stream
// go on; any other answer (the stream ending inside a frame, a refused length) ends it.
template <typename F>
void FuzzQuadrosPdv(const uint8_t *dados, size_t tamanho, const OpcoesQuadroPdv &opcoes,
                    time_t agora, F mensagem) {
  QuadroPdv quadro = {};
  size_t pos = 0;
  for (;;) {
    int quantidade = 0;
    uint8_t *destino = DestinoQuadroPdv(&quadro, &quantidade);
    const size_t resta = tamanho - pos;
    const int recebidos = resta < static_cast<size_t>(quantidade) ? static_cast<int>(resta)
                                                                   : quantidade;
    if (recebidos > 0) memcpy(destino, dados + pos, static_cast<size_t>(recebidos));
    pos += static_cast<size_t>(recebidos);
    const int resposta = RecebeuQuadroPdv(&quadro, &opcoes, recebidos, agora);
    if (resposta == QUADRO_PDV_FALTA) continue;
    if (resposta == QUADRO_PDV_MENSAGEM) mensagem(&quadro);
    if (resposta != QUADRO_PDV_MENSAGEM && resposta != QUADRO_PDV_KEEP_ALIVE &&
        resposta != QUADRO_PDV_IGNORADA)
      break;
    LiberaQuadroPdv(&quadro);
  }
  LiberaQuadroPdv(&quadro);
}

// The messages the shared module link took since the last reset (modulo_fuzz.cpp).
int FuzzEncaminhados();
void FuzzZeraEncaminhados();

}  // namespace fuzz_util

#endif
