// e2e_retidos: what the end-to-end tests see of the frames the communication driver holds for a
// host that is down: the files of its hold in the root's tmp, the texts of its audit trail, a
// host program started again in the same root; and the settings and operator messages of the
// keeps on the way (the module's link, the driver's hold). Header-only.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e_ambiente.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"

namespace e2e {

// The frames the driver of network `rede` holds on disk: the files of its hold.
inline std::vector<std::string> ArquivosRetidos(const std::string &raiz, int rede) {
  char nome[32];
  snprintf(nome, sizeof nome, "/tmp/linkor_retidos.%03d", rede);
  std::vector<std::string> r;
  for (const std::string &n : morvo_test::List(raiz + nome))
    if (n.rfind(".tmp.", 0) != 0) r.push_back(n);
  return r;
}

// Waits until the driver of network `rede` holds a frame on disk.
inline bool EsperaArquivoRetido(const std::string &raiz, int rede, int ms = 30000) {
  return morvo_test::WaitUntil([&] { return !ArquivosRetidos(raiz, rede).empty(); }, ms, 20);
}

// The records of the driver's audit trail ("audit/*.linkor.*", every life of the driver).
inline std::vector<RegistroAudit> AuditDriver(const std::string &raiz) {
  std::vector<RegistroAudit> registros;
  for (const std::string &n : morvo_test::List(raiz + "/audit")) {
    if (n.find(".linkor.") == std::string::npos) continue;
    for (RegistroAudit &r : LeArquivoAudit(morvo_test::ReadFile(raiz + "/audit/" + n), nullptr))
      registros.push_back(std::move(r));
  }
  return registros;
}

// How many records of the driver's audit trail hold `texto`.
inline size_t VezesAuditDriver(const std::string &raiz, const std::string &texto) {
  size_t vezes = 0;
  for (const RegistroAudit &r : AuditDriver(raiz)) vezes += r.dados.find(texto) != std::string::npos;
  return vezes;
}

// How many distinct frames the driver read from the modules' links at least `vezes` times: its
// audit record of a frame read with no host connection (type '2') starts with the MD5 of the
// frame's bytes, so a frame a module hands again counts once more under the same digest.
inline size_t QuadrosLidosAoMenos(const std::string &raiz, size_t vezes) {
  std::map<std::string, size_t> leituras;
  for (const RegistroAudit &r : AuditDriver(raiz))
    if (r.tipo == '2' && r.dados.size() >= 16) ++leituras[r.dados.substr(0, 16)];
  size_t n = 0;
  for (const auto &[digesto, lidas] : leituras) n += lidas >= vezes;
  return n;
}

// Waits until more than `antes` records of the driver's audit trail hold `texto`.
inline bool EsperaAuditDriver(const std::string &raiz, const std::string &texto, int ms = 30000,
                              size_t antes = 0) {
  return morvo_test::WaitUntil([&] { return VezesAuditDriver(raiz, texto) > antes; }, ms, 20);
}

// How many times the program's output says `texto` (a program started again in the same root
// appends to its output).
inline size_t VezesNaSaida(Ambiente &a, const std::string &programa, const std::string &texto) {
  const std::string saida = a.SaidaPrograma(programa);
  size_t n = 0;
  for (size_t p = saida.find(texto); p != std::string::npos; p = saida.find(texto, p + 1)) ++n;
  return n;
}

// Appends `linhas` to an ini file of the root (made when absent), before the programs that read
// it start.
inline void AcrescentaIni(Ambiente &a, const std::string &relativo, const std::string &linhas) {
  std::string atual = morvo_test::ReadFile(a.Caminho(relativo));
  if (atual == "<missing>") atual.clear();
  a.Arquivo(relativo, atual + "\r\n" + linhas);
}

// The operator messages of the root's programs, taken as the console takes them (read, then
// removed) at each look, so that none is lost for want of a free name, and kept in order.
class MensagensColhidas {
 public:
  explicit MensagensColhidas(const std::string &raiz) : raiz_(raiz) {}
  // Every message so far, as "origin|text" lines.
  std::string Todas() {
    Colhe();
    std::string r;
    for (const auto &m : mensagens_) r += m.first + "|" + m.second + "\n";
    return r;
  }
  // How many messages so far hold `texto`.
  size_t Vezes(const std::string &texto) {
    Colhe();
    size_t n = 0;
    for (const auto &m : mensagens_) n += m.second.find(texto) != std::string::npos;
    return n;
  }
  // Waits until a message holds `texto`.
  bool Espera(const std::string &texto, int ms = 60000) {
    return morvo_test::WaitUntil([&] { return Vezes(texto) > 0; }, ms, 20);
  }
  // Takes the messages waiting now.
  void Colhe() {
    for (auto &m : ColheMensagensOperador(raiz_)) mensagens_.push_back(std::move(m));
  }

 private:
  std::string raiz_;
  std::vector<std::pair<std::string, std::string>> mensagens_;
};

// The host of installation `s` goes away and the driver sees its connection end; `confirma` has
// the PDV confirm a sale; the driver holds the frame on disk (its network `rede`) and is then
// killed without a word.
template <typename Instalacao, typename Confirma>
void DriverRetemEMorre(Instalacao &s, int rede, Confirma confirma) {
  Encerra(s.a.Programa("host").processo, SIGKILL);
  ASSERT_TRUE(EsperaAuditDriver(s.a.raiz, "Encerrou conexao")) << s.Saidas();
  confirma();
  ASSERT_TRUE(EsperaArquivoRetido(s.a.raiz, rede)) << s.Saidas();
  Encerra(s.a.Programa("linkor").processo, SIGKILL);
}

// Starts the host of installation `s` again with its script `roteiro`; whether it listens (its
// output says "pronto" once more).
template <typename Instalacao>
bool VoltaHost(Instalacao &s, const std::vector<std::string> &roteiro) {
  const size_t prontos = VezesNaSaida(s.a, "host", "pronto");
  s.IniciaHost(roteiro);
  return morvo_test::WaitUntil([&] { return VezesNaSaida(s.a, "host", "pronto") > prontos; },
                               10000);
}

// Starts the host of installation `s` again with its script `roteiro`, then the driver; whether
// the host listens.
template <typename Instalacao>
bool VoltamHostEDriver(Instalacao &s, const std::vector<std::string> &roteiro) {
  if (!VoltaHost(s, roteiro)) return false;
  s.IniciaLinkor();
  return true;
}

}  // namespace e2e
