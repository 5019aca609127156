// Test environment of the open-merchant and BIN-table units: a product root of its own
// (MORVO_DIR = <tmp>/r, working directory <root>/bin), captured operator messages and audit
// records, and small file writers.
#ifndef TILBEX_TESTS_AMBIENTE_BINS_H
#define TILBEX_TESTS_AMBIENTE_BINS_H

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "configuracao.h"
#include "empresas_abertas.h"
#include "servicos.h"
#include "servicos_rede.h"
#include "sistema.h"

namespace ambiente_bins {

namespace fs = std::filesystem;

struct Registro {
  int evento;
  std::string dados;
};

inline std::vector<Registro> &Audit() {
  static std::vector<Registro> v;
  return v;
}
inline std::vector<std::string> &Operador() {
  static std::vector<std::string> v;
  return v;
}

inline void CapturaAudit(int evento, const void *dados, uint32_t tamanho) {
  Audit().push_back({evento, std::string(static_cast<const char *>(dados), tamanho)});
}
inline void CapturaOperador(const char *texto) { Operador().emplace_back(texto); }

inline std::vector<Registro> Eventos(int evento) {
  std::vector<Registro> r;
  for (const Registro &x : Audit())
    if (x.evento == evento) r.push_back(x);
  return r;
}

inline bool TemMensagem(const std::string &texto) {
  for (const std::string &m : Operador())
    if (m == texto) return true;
  return false;
}

// The fields of an event record ("a|b|c|").
inline std::vector<std::string> Campos(const std::string &dados) {
  std::vector<std::string> r;
  size_t pos = 0;
  for (size_t i = 0; i < dados.size(); ++i) {
    if (dados[i] == '|') {
      r.push_back(dados.substr(pos, i - pos));
      pos = i + 1;
    }
  }
  return r;
}

inline std::string Bytes32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The product root, made once per test program.
inline const std::string &Raiz() {
  static std::string raiz = [] {
    char modelo[] = "/tmp/h21binsXXXXXX";
    std::string base = mkdtemp(modelo);
    std::string r = base + "/r";
    fs::create_directories(r + "/bin");
    fs::create_directories(r + "/config/empresas");
    fs::create_directories(r + "/audit");
    fs::create_directories(r + "/tmp");
    setenv("MORVO_DIR", r.c_str(), 1);
    if (chdir((r + "/bin").c_str()) != 0) abort();
    return r;
  }();
  return raiz;
}

inline void RemoveRaiz() {
  if (chdir("/") != 0) return;
  std::error_code erro;
  fs::remove_all(fs::path(Raiz()).parent_path(), erro);
}

// Writes a file under the root (directories made as needed).
inline void Grava(const std::string &relativo, const std::string &conteudo) {
  fs::path p = fs::path(Raiz()) / relativo;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
}

inline void Apaga(const std::string &relativo) {
  std::error_code erro;
  fs::remove_all(fs::path(Raiz()) / relativo, erro);
}

inline std::string Le(const std::string &relativo) {
  std::ifstream f(fs::path(Raiz()) / relativo, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Today's date as the dump files name it ("YYYYMMDD").
inline std::string Hoje() {
  time_t t = time(nullptr);
  struct tm agora;
  localtime_r(&t, &agora);
  char s[16];
  strftime(s, sizeof s, "%Y%m%d", &agora);
  return s;
}

// Resets what the units keep between tests and installs the capture hooks.
inline void Reinicia() {
  Raiz();
  Audit().clear();
  Operador().clear();
  DefineRelatoSistema(CapturaOperador, CapturaAudit);
  InicializaConfiguracao();
  DefineHabilitaDumpRanges(0);
  ConfiguracaoTilbex.verbose = 0;
  LimpaTodasFlagsRede();
  RestauraServicosTilbex();
  InicializaTabEmpresasAbertasProtegido();
  ReiniciaAgendaDuplaMoeda();
  Apaga("config");
  Apaga("audit");
  fs::create_directories(fs::path(Raiz()) / "config/empresas");
  fs::create_directories(fs::path(Raiz()) / "audit");
}

// Holds the routing-table semaphore for a scope.
class Rotas {
 public:
  Rotas() { ObtemSemaforoRoteamento(); }
  ~Rotas() { LiberaSemaforoRoteamento(); }
  Rotas(const Rotas &) = delete;
  Rotas &operator=(const Rotas &) = delete;
};

}  // namespace ambiente_bins

#endif
