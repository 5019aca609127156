// Helpers of the tests of Tilbex's reports: a scratch product root, file reads, an audit-file
// reader and child processes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console.h"
#include "regaudit.h"

extern char **environ;

namespace relato_test {

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

// A fresh directory that MORVO_DIR points at for the life of the object.
class Raiz {
 public:
  Raiz() {
    char modelo[] = "/tmp/tilbex_relato_XXXXXX";
    if (mkdtemp(modelo) != nullptr) caminho_ = modelo;
    setenv("MORVO_DIR", caminho_.c_str(), 1);
  }
  ~Raiz() {
    if (!caminho_.empty()) nftw(caminho_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    unsetenv("MORVO_DIR");
  }
  Raiz(const Raiz &) = delete;
  Raiz &operator=(const Raiz &) = delete;
  const std::string &caminho() const { return caminho_; }
  std::string operator/(const std::string &nome) const { return caminho_ + "/" + nome; }

 private:
  std::string caminho_;
};

inline void CriaDir(const std::string &caminho) {
  std::string parcial;
  for (size_t i = 0; i <= caminho.size(); ++i) {
    if (i == caminho.size() || (caminho[i] == '/' && i > 0)) {
      mkdir(caminho.substr(0, i).c_str(), 0755);
    }
  }
}

inline bool Grava(const std::string &caminho, const std::string &bytes) {
  int fd = open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok;
}

inline std::string Le(const std::string &caminho) {
  int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<ausente>";
  std::string texto;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) texto.append(buffer, static_cast<size_t>(n));
  close(fd);
  return texto;
}

inline bool Existe(const std::string &caminho) {
  struct stat st;
  return lstat(caminho.c_str(), &st) == 0;
}

inline std::vector<std::string> Lista(const std::string &diretorio) {
  std::vector<std::string> nomes;
  if (DIR *dir = opendir(diretorio.c_str())) {
    while (struct dirent *e = readdir(dir)) {
      std::string nome = e->d_name;
      if (nome != "." && nome != "..") nomes.push_back(nome);
    }
    closedir(dir);
  }
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

// ---- Audit reader ------------------------------------------------------------------------------

struct RegistroLido {
  std::string hora;
  uint8_t tipo = 0;
  std::string payload;  // unscrambled
};

// Reads every record of an audit file: [u16 LE payload + 9]["HH:MM:SS"][type][payload],
// unscrambling the payload with the record's own time text. `inteiro` says whether the file
// ended exactly at a record's end.
inline std::vector<RegistroLido> LeAudit(const std::string &caminho, bool *inteiro = nullptr) {
  std::string bytes = Le(caminho);
  std::vector<RegistroLido> registros;
  size_t p = 0;
  bool ok = bytes != "<ausente>";
  while (ok && p < bytes.size()) {
    if (bytes.size() - p < REGAUDIT_TAM_CABECALHO) {
      ok = false;
      break;
    }
    size_t resto = static_cast<uint8_t>(bytes[p]) | (static_cast<uint8_t>(bytes[p + 1]) << 8);
    if (resto < 9 || p + 2 + resto > bytes.size()) {
      ok = false;
      break;
    }
    RegistroLido r;
    r.hora = bytes.substr(p + 2, 8);
    r.tipo = static_cast<uint8_t>(bytes[p + 10]);
    r.payload = bytes.substr(p + 11, resto - 9);
    DesembaralhaRegistroAudit(r.payload.data(), static_cast<uint32_t>(r.payload.size()),
                              r.hora.data());
    registros.push_back(r);
    p += 2 + resto;
  }
  if (inteiro != nullptr) *inteiro = ok;
  return registros;
}

// The only file of a directory (empty when there is not exactly one).
inline std::string ArquivoUnico(const std::string &diretorio) {
  std::vector<std::string> nomes = Lista(diretorio);
  return nomes.size() == 1 ? diretorio + "/" + nomes[0] : std::string();
}

// ---- Operator messages ---------------------------------------------------------------------

// The text of a message file (the 256-byte field up to its first NUL).
inline std::string TextoMsg(const std::string &arquivo) {
  std::string b = Le(arquivo);
  if (b.size() != 264) return "<tamanho " + std::to_string(b.size()) + ">";
  std::string t = b.substr(8);
  return t.substr(0, t.find('\0'));
}

// ---- Child processes ----------------------------------------------------------------------

struct Filho {
  pid_t pid = -1;
  int saida = -1;  // read end of the child's standard output
};

inline std::string Prog(const std::string &nome) { return std::string(MORVO_TEST_BIN_DIR) + "/" + nome; }

inline Filho Inicia(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int canal[2];
  Filho f;
  if (pipe2(canal, O_CLOEXEC) != 0) return f;
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, canal[1], 1);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&acoes);
  close(canal[1]);
  f.pid = pid;
  f.saida = canal[0];
  return f;
}

// Reads the child's output until `marca` appears (or the output ends).
inline bool EsperaTexto(const Filho &f, const std::string &marca) {
  std::string lido;
  char c;
  while (lido.find(marca) == std::string::npos) {
    ssize_t n = read(f.saida, &c, 1);
    if (n <= 0) return false;
    lido.push_back(c);
  }
  return true;
}

// Waits for the child: its exit status, or -1 when it did not exit normally.
inline int Termina(Filho &f) {
  int st = 0;
  if (f.pid > 0) waitpid(f.pid, &st, 0);
  if (f.saida >= 0) close(f.saida);
  f.saida = -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline int Executa(const std::vector<std::string> &args) {
  Filho f = Inicia(args);
  if (f.pid <= 0) return -2;
  return Termina(f);
}

}  // namespace relato_test
