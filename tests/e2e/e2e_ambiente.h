// e2e_ambiente: what the end-to-end tests share. A product root R of the test's own (MORVO_DIR)
// with R/bin as working directory, an IPC directory of its own (MORVO_IPC_DIR), the files the
// manager needs (tilbex.ini with a free PortaTilbex, comunic.cnf, audit.ini, a merchant's
// configuration), and the programs under test started as separate processes: the manager, fake
// modules (tools/modulofalso), test PDVs (tools/pdvcliente) and extra programs by name (the
// communication driver, the fake host, ...), each with a command file and a record file of
// modulofalso's format. Header-only.
//
// Processes started here are stopped when the Ambiente goes (SIGTERM, then SIGKILL); the
// directories are removed.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modulofalso_registro.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "pdvcliente.h"
#include "regaudit.h"
#include "regmsgoperador.h"

extern char **environ;

namespace e2e {

// ---- Processes ------------------------------------------------------------------------------

struct Processo {
  pid_t pid = -1;
  int status = -1;     // wait status once it ended
  bool terminou = false;
  std::string saida;   // file with its standard output and error
};

// Starts args[0] in `cwd` with the environment plus `env` ("NAME=value"), its output to `saida`.
inline Processo Lanca(const std::vector<std::string> &args, const std::vector<std::string> &env,
                      const std::string &cwd, const std::string &saida) {
  std::vector<std::string> ambiente;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string s = *e;
    bool trocada = false;
    for (const std::string &n : env)
      if (s.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0) trocada = true;
    if (!trocada) ambiente.push_back(s);
  }
  for (const std::string &n : env) ambiente.push_back(n);
  std::vector<char *> argv, envp;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string &e : ambiente) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&acoes, 1, 2);
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&acoes, cwd.c_str());
  Processo p;
  p.saida = saida;
  if (posix_spawn(&p.pid, argv[0], &acoes, nullptr, argv.data(), envp.data()) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&acoes);
  return p;
}

// Whether the process ended within `ms` (its wait status is then kept).
inline bool EsperaFim(Processo &p, int ms) {
  if (p.terminou) return true;
  if (p.pid <= 0) return false;
  return morvo_test::WaitUntil(
      [&] {
        int st = 0;
        pid_t r = waitpid(p.pid, &st, WNOHANG);
        if (r == p.pid) {
          p.status = st;
          p.terminou = true;
        }
        return p.terminou;
      },
      ms);
}

// Sends the signal and waits up to `ms` for the end; SIGKILL after that. The wait status.
inline int Encerra(Processo &p, int sinal = SIGTERM, int ms = 5000) {
  if (p.pid <= 0) return -1;
  if (!p.terminou) {
    kill(p.pid, sinal);
    if (!EsperaFim(p, ms)) {
      kill(p.pid, SIGKILL);
      EsperaFim(p, 5000);
    }
  }
  return p.status;
}

inline int CodigoSaida(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// ---- Bytes ---------------------------------------------------------------------------------

inline std::string Hex(const std::string &bytes) { return modulofalso::Hex(bytes); }

// ---- PDV messages ----------------------------------------------------------------------------

inline std::string MontaRequisicao(uint16_t versao, uint8_t tipo, uint8_t trn,
                                   const std::string &terminal, const std::string &empresa,
                                   const std::vector<std::string> &campos, int campo_cartao,
                                   const char *num_pdv = "001") {
  std::vector<const char *> p;
  for (const std::string &c : campos) p.push_back(c.c_str());
  PC_Requisicao req{versao, tipo, trn, terminal.c_str(), num_pdv, empresa.c_str()};
  std::vector<uint8_t> buf(0x10000);
  size_t tam = 0;
  if (PC_MontaRequisicao(&req, p.data(), p.size(), campo_cartao, buf.data(), buf.size(), &tam) != 0)
    return "";
  return std::string(reinterpret_cast<const char *>(buf.data()), tam);
}

// A version-3 purchase (code 0x30) to `rede`: the network and administration fields, the
// amount, then a clear card number.
inline std::string Compra(int rede, const std::string &empresa = "12345678",
                          const std::string &terminal = "00000001",
                          const std::string &cartao = "4111111111111111") {
  return MontaRequisicao(0x0300, 1, 0x30, terminal, empresa,
                         {std::to_string(rede), "ADM", "000000001000", cartao}, 3);
}

inline uint8_t Byte(const std::string &m, size_t i) { return static_cast<uint8_t>(m[i]); }
inline uint16_t U16(const std::string &m, size_t i) {
  return static_cast<uint16_t>(Byte(m, i) | (Byte(m, i + 1) << 8));
}

struct Resposta {
  int rc = -1;                 // 0 when a reply came
  std::string msg;             // plain message
  uint32_t protecao = 0;       // protection it came with
  std::vector<std::pair<char, std::string>> itens;
  int resultado() const { return msg.size() >= 30 ? Byte(msg, 2) : -1; }
  // The data of the first item of the type, or "<none>".
  std::string Item(char tipo) const {
    for (const auto &i : itens)
      if (i.first == tipo) return i.second;
    return "<none>";
  }
  bool Tem(char tipo) const { return Item(tipo) != "<none>"; }
};

inline void AnotaItem(void *ctx, uint8_t tipo, const uint8_t *d, size_t n) {
  static_cast<Resposta *>(ctx)->itens.emplace_back(static_cast<char>(tipo),
                                                   std::string(reinterpret_cast<const char *>(d), n));
}

// One PDV connection.
class Pdv {
 public:
  Pdv(int porta, uint32_t protecao = PC_PROTECAO_PLANA, int nac = 0, int tempo_ms = 10000) {
    rc_ = PC_Conecta(&c_, "127.0.0.1", static_cast<uint16_t>(porta), nac, protecao, tempo_ms);
  }
  ~Pdv() { PC_Fecha(&c_); }
  Pdv(const Pdv &) = delete;
  Pdv &operator=(const Pdv &) = delete;
  bool conectado() const { return rc_ == 0; }
  int Envia(const std::string &m) {
    return PC_Envia(&c_, reinterpret_cast<const uint8_t *>(m.data()), m.size());
  }
  Resposta Recebe(int tempo_ms = 15000) {
    Resposta r;
    std::vector<uint8_t> buf(0x10000);
    size_t n = 0;
    r.rc = PC_Recebe(&c_, buf.data(), buf.size(), &n, tempo_ms);
    if (r.rc != 0) return r;
    r.msg.assign(reinterpret_cast<const char *>(buf.data()), n);
    r.protecao = c_.protecao_resposta;
    if (n >= 30) PC_PercorreItens(buf.data(), n, AnotaItem, &r);
    return r;
  }
  Resposta Troca(const std::string &m, int tempo_ms = 15000) {
    int rc = Envia(m);
    if (rc != 0) {
      Resposta r;
      r.rc = rc;
      return r;
    }
    return Recebe(tempo_ms);
  }

 private:
  PdvCliente c_{};
  int rc_ = -1;
};

// ---- Files the programs leave ---------------------------------------------------------------

// Every regular file under `dir`, recursively.
inline void ArquivosRegulares(const std::string &dir, std::vector<std::string> *saida) {
  for (const std::string &n : morvo_test::List(dir)) {
    const std::string caminho = dir + "/" + n;
    struct stat st;
    if (lstat(caminho.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) ArquivosRegulares(caminho, saida);
    if (S_ISREG(st.st_mode)) saida->push_back(caminho);
  }
}

// Takes the operator message files of `raiz`/tmp as the console does (read, then removed):
// each as its origin (the first 8 bytes, up to a NUL) and its text (up to its NUL). A writer
// writes only as much of the record as its text needs.
inline std::vector<std::pair<std::string, std::string>> ColheMensagensOperador(
    const std::string &raiz) {
  std::vector<std::pair<std::string, std::string>> r;
  for (const std::string &n : morvo_test::List(raiz + "/tmp")) {
    if (n.size() != 12 || n.rfind("arq_", 0) != 0 || n.substr(8) != ".msg") continue;
    const std::string caminho = raiz + "/tmp/" + n;
    const std::string c = morvo_test::ReadFile(caminho);
    unlink(caminho.c_str());
    if (c.size() > 8)
      r.emplace_back(std::string(c.c_str(), strnlen(c.c_str(), 8)),
                     std::string(c.c_str() + 8, strnlen(c.c_str() + 8, c.size() - 8)));
  }
  return r;
}

// ---- Audit ------------------------------------------------------------------------------------

struct RegistroAudit {
  std::string hora;
  uint8_t tipo = 0;
  std::string dados;  // unscrambled payload
};

// The records of an audit file; *inteiro says whether the file ended on a record boundary.
inline std::vector<RegistroAudit> LeArquivoAudit(const std::string &conteudo, bool *inteiro) {
  std::vector<RegistroAudit> r;
  size_t pos = 0;
  while (pos + REGAUDIT_TAM_CABECALHO <= conteudo.size()) {
    size_t resto = U16(conteudo, pos);
    if (resto < REGAUDIT_TAM_CABECALHO - 2 || pos + 2 + resto > conteudo.size()) break;
    RegistroAudit a;
    a.hora = conteudo.substr(pos + 2, 8);
    a.tipo = Byte(conteudo, pos + 10);
    a.dados = conteudo.substr(pos + 11, resto - 9);
    DesembaralhaRegistroAudit(&a.dados[0], static_cast<uint32_t>(a.dados.size()), a.hora.c_str());
    r.push_back(a);
    pos += 2 + resto;
  }
  if (inteiro != nullptr) *inteiro = pos == conteudo.size();
  return r;
}

// ---- The environment --------------------------------------------------------------------------

struct Modulo {
  Processo processo;
  std::string registro;
  std::string comandos;
  std::string roteiro;  // its reply script (modulofalso_registro.h); absent: the usual answers
};

class Ambiente {
 public:
  Ambiente() {
    char modelo[] = "/tmp/e2e_raiz_XXXXXX";
    raiz = mkdtemp(modelo) != nullptr ? modelo : "";
    char modeloIpc[] = "/tmp/e2e_ipc_XXXXXX";
    ipc = mkdtemp(modeloIpc) != nullptr ? modeloIpc : "";
    chmod(ipc.c_str(), 0700);
    for (const char *d : {"bin", "config", "tmp", "audit", "log"}) morvo_test::MakeDir(raiz + "/" + d);
    porta = morvo_test::FreePort();
  }
  ~Ambiente() {
    if (tilbex.pid > 0) Encerra(tilbex, SIGKILL);
    for (auto &m : modulos) Encerra(m.second.processo, SIGKILL);
    for (auto &e : extras) Encerra(e.second.processo, SIGKILL);
    morvo_test::RemoveTree(raiz);
    morvo_test::RemoveTree(ipc);
  }
  Ambiente(const Ambiente &) = delete;
  Ambiente &operator=(const Ambiente &) = delete;

  std::string Caminho(const std::string &relativo) const { return raiz + "/" + relativo; }

  void Arquivo(const std::string &relativo, const std::string &bytes) {
    std::string caminho = Caminho(relativo);
    for (size_t i = raiz.size() + 1; (i = caminho.find('/', i)) != std::string::npos; ++i)
      morvo_test::MakeDir(caminho.substr(0, i));
    morvo_test::WriteFile(caminho, bytes);
  }

  // tilbex.ini, comunic.cnf with the networks' slots, audit.ini and the merchant's 688-byte
  // configuration; `extraIni` is appended to tilbex.ini.
  void Configura(const std::vector<int> &redes = {265, 5, 82},
                 const std::string &extraIni = "") {
    morvo_test::WriteManagerConfig(raiz, porta, redes, {"12345678"}, extraIni);
  }

  std::vector<std::string> Variaveis() const {
    return {"MORVO_DIR=" + raiz, "MORVO_IPC_DIR=" + ipc, "MORVOTRACE=OFF"};
  }

  Processo &IniciaTilbex() {
    tilbex = Lanca({MORVO_TILBEX_BIN}, Variaveis(), Caminho("bin"), Caminho("tilbex.out"));
    return tilbex;
  }

  // Whether the manager takes connections on its port within `ms`.
  bool EsperaPorta(int ms) {
    return morvo_test::WaitUntil(
        [&] {
          int fd = socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          a.sin_port = htons(static_cast<uint16_t>(porta));
          bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
          close(fd);
          if (!ok) usleep(20000);
          return ok;
        },
        ms);
  }

  // Stops the manager with SIGTERM; its wait status. The stop takes a few seconds (its
  // listeners' wait among them), but under the sanitizers on two cores shared with fifteen other
  // tests it took more than 10 s: the bound only catches a stop that never comes, and the exit
  // ends the wait as soon as it does.
  int ParaTilbex(int ms = 60000) { return Encerra(tilbex, SIGTERM, ms); }

  // Starts the fake module of the network; `roteiro`, when not empty, is its reply script.
  Modulo &IniciaModulo(int rede, bool reentrada = false, const std::string &roteiro = "") {
    Modulo &m = modulos[rede];
    std::string base = Caminho("modulo_" + std::to_string(rede));
    m.registro = base + ".reg";
    m.comandos = base + ".cmd";
    m.roteiro = base + ".rot";
    if (!roteiro.empty()) RoteiroModulo(rede, roteiro);
    std::vector<std::string> args = {MORVO_MODULOFALSO_BIN, "--rede", std::to_string(rede),
                                     "--registro", m.registro, "--comandos", m.comandos,
                                     "--roteiro", m.roteiro};
    if (reentrada) args.push_back("--reentrada");
    m.processo = Lanca(args, Variaveis(), Caminho("bin"), base + ".out");
    return m;
  }

  // Replaces the module's reply script (written aside, then renamed into place): the requests
  // that reach it from now on get the new answers.
  void RoteiroModulo(int rede, const std::string &roteiro) {
    const std::string &caminho = modulos[rede].roteiro;
    morvo_test::WriteFile(caminho + ".novo", roteiro);
    rename((caminho + ".novo").c_str(), caminho.c_str());
  }

  // Starts an extra program: `args` (the program first, then its arguments) followed by the
  // arguments `argRegistro` and `argComandos` with R/<nome>.reg and R/<nome>.cmd when they are
  // not empty, in R/bin with Variaveis() plus `env`, its output to R/<nome>.out. Its command
  // and record files then serve ComandoModulo and EsperaRegistros by name.
  Modulo &IniciaPrograma(const std::string &nome, std::vector<std::string> args,
                         const std::vector<std::string> &env = {},
                         const std::string &argRegistro = "--registro",
                         const std::string &argComandos = "--comandos") {
    Modulo &m = extras[nome];
    const std::string base = Caminho(nome);
    m.registro = base + ".reg";
    m.comandos = base + ".cmd";
    if (!argRegistro.empty()) args.insert(args.end(), {argRegistro, m.registro});
    if (!argComandos.empty()) args.insert(args.end(), {argComandos, m.comandos});
    // `env` wins over Variaveis() for a name both give.
    std::vector<std::string> variaveis;
    for (const std::string &v : Variaveis()) {
      const std::string nomeVar = v.substr(0, v.find('=') + 1);
      if (std::none_of(env.begin(), env.end(),
                       [&](const std::string &e) { return e.rfind(nomeVar, 0) == 0; }))
        variaveis.push_back(v);
    }
    variaveis.insert(variaveis.end(), env.begin(), env.end());
    m.processo = Lanca(args, variaveis, Caminho("bin"), base + ".out");
    return m;
  }
  Modulo &Programa(const std::string &nome) { return extras[nome]; }
  std::string SaidaPrograma(const std::string &nome) {
    return morvo_test::ReadFile(extras[nome].processo.saida);
  }

  // Hands the module one command line (written aside, then renamed into place) and waits until
  // the module has taken it; whether it did within 5 s.
  bool ComandoModulo(int rede, const std::string &linha) { return Comando(modulos[rede], linha); }
  bool ComandoModulo(const std::string &programa, const std::string &linha) {
    return Comando(extras[programa], linha);
  }
  static bool Comando(Modulo &m, const std::string &linha) {
    morvo_test::WaitUntil([&] { return !morvo_test::Exists(m.comandos); }, 5000);
    morvo_test::WriteFile(m.comandos + ".novo", linha + "\n");
    rename((m.comandos + ".novo").c_str(), m.comandos.c_str());
    return morvo_test::WaitUntil([&] { return !morvo_test::Exists(m.comandos); }, 5000);
  }

  std::vector<modulofalso::Registro> RegistrosModulo(int rede) { return Registros(modulos[rede]); }
  std::vector<modulofalso::Registro> RegistrosModulo(const std::string &programa) {
    return Registros(extras[programa]);
  }
  static std::vector<modulofalso::Registro> Registros(const Modulo &m) {
    std::string c = morvo_test::ReadFile(m.registro);
    if (c == "<missing>") return {};
    return modulofalso::LeRegistros(c);
  }

  // Waits until the module (or extra program) has `quantos` records that satisfy `cond`;
  // those records.
  std::vector<modulofalso::Registro> EsperaRegistros(
      int rede, const std::function<bool(const modulofalso::Registro &)> &cond, size_t quantos,
      int ms) {
    return EsperaRegistrosDe(modulos[rede], cond, quantos, ms);
  }
  std::vector<modulofalso::Registro> EsperaRegistros(
      const std::string &programa, const std::function<bool(const modulofalso::Registro &)> &cond,
      size_t quantos, int ms) {
    return EsperaRegistrosDe(extras[programa], cond, quantos, ms);
  }
  static std::vector<modulofalso::Registro> EsperaRegistrosDe(
      const Modulo &m, const std::function<bool(const modulofalso::Registro &)> &cond,
      size_t quantos, int ms) {
    std::vector<modulofalso::Registro> achados;
    morvo_test::WaitUntil(
        [&] {
          achados.clear();
          for (const auto &r : Registros(m))
            if (cond(r)) achados.push_back(r);
          if (achados.size() < quantos) usleep(10000);
          return achados.size() >= quantos;
        },
        ms);
    return achados;
  }

  // Collects the operator message files of R/tmp as the monitoring console does (read, then
  // removed) and returns every text collected so far, in order.
  const std::vector<std::string> &MensagensOperador() {
    std::vector<std::string> nomes;
    for (const std::string &n : morvo_test::List(Caminho("tmp")))
      if (n.size() == 12 && n.rfind("arq_", 0) == 0 && n.substr(8) == ".msg") nomes.push_back(n);
    for (const std::string &n : nomes) {
      std::string c = morvo_test::ReadFile(Caminho("tmp/" + n));
      if (c.size() != sizeof(RegMsgOperador)) {
        tamanhosErrados_.push_back(n + ":" + std::to_string(c.size()));
        continue;
      }
      unlink(Caminho("tmp/" + n).c_str());
      RegMsgOperador r;
      memcpy(&r, c.data(), sizeof r);
      origens_.push_back(std::string(r.origem, strnlen(r.origem, sizeof r.origem)));
      mensagens_.push_back(std::string(r.texto, strnlen(r.texto, sizeof r.texto)));
    }
    return mensagens_;
  }
  // Files that were not 264-byte records, and the origin of every record collected.
  const std::vector<std::string> &ArquivosInvalidos() const { return tamanhosErrados_; }
  const std::vector<std::string> &Origens() const { return origens_; }

  // Waits for an operator message that begins with `inicio`; its index, or -1.
  int EsperaMensagem(const std::string &inicio, int ms, size_t desde = 0) {
    int achada = -1;
    morvo_test::WaitUntil(
        [&] {
          const auto &m = MensagensOperador();
          for (size_t i = desde; i < m.size(); ++i)
            if (m[i].rfind(inicio, 0) == 0) {
              achada = static_cast<int>(i);
              return true;
            }
          usleep(20000);
          return false;
        },
        ms);
    return achada;
  }

  // Every record of every audit file of the run, file by file; *inteiro is false when a file
  // ends inside a record.
  std::vector<RegistroAudit> Audit(bool *inteiro = nullptr) {
    std::vector<RegistroAudit> r;
    bool todos = true;
    for (const std::string &n : morvo_test::List(Caminho("audit"))) {
      // Audit files are "MMDDHHMM.000"; the directory holds other dumps too.
      if (n.size() != 12 || n.substr(8) != ".000" ||
          n.find_first_not_of("0123456789") != 8)
        continue;
      bool ok = true;
      auto v = LeArquivoAudit(morvo_test::ReadFile(Caminho("audit/" + n)), &ok);
      todos = todos && ok;
      r.insert(r.end(), v.begin(), v.end());
    }
    if (inteiro != nullptr) *inteiro = todos;
    return r;
  }

  std::string SaidaTilbex() { return morvo_test::ReadFile(tilbex.saida); }

  std::string raiz, ipc;
  int porta = 0;
  Processo tilbex;
  std::map<int, Modulo> modulos;
  std::map<std::string, Modulo> extras;  // extra programs by name

 private:
  std::vector<std::string> mensagens_, origens_, tamanhosErrados_;
};

// The usual start: configuration, modules of 265, 5 and 82 (82 with its re-entry queues), the
// manager, and its port up.
inline bool IniciaPadrao(Ambiente &a, const std::string &extraIni = "") {
  a.Configura({265, 5, 82}, extraIni);
  a.IniciaModulo(265);
  a.IniciaModulo(5);
  a.IniciaModulo(82, true);
  a.IniciaTilbex();
  return a.EsperaPorta(20000);
}

// Waits (polling every 20 ms, `ms` at most) until `valor` gives `esperado`; the last value it
// gave.
inline int EsperaValor(const std::function<int()> &valor, int esperado, int ms) {
  int atual = -1;
  morvo_test::WaitUntil(
      [&] {
        atual = valor();
        return atual == esperado;
      },
      ms, 20);
  return atual;
}

// Every file under `raiz` (but those whose name under it starts with `exceto`) that holds one of
// `textos`: in its bytes or, for an audit file, in a record's data, unscrambled. Their names
// under the root.
inline std::vector<std::string> ArquivosComTexto(const std::string &raiz,
                                                 const std::vector<std::string> &textos,
                                                 const std::string &exceto) {
  auto legivel = [](const std::string &t) {
    return std::all_of(t.begin(), t.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; });
  };
  auto tem = [&](const std::string &c, bool soLegiveis) {
    return std::any_of(textos.begin(), textos.end(), [&](const std::string &t) {
      return (!soLegiveis || legivel(t)) && c.find(t) != std::string::npos;
    });
  };
  std::vector<std::string> arquivos, achados;
  ArquivosRegulares(raiz, &arquivos);
  for (const std::string &f : arquivos) {
    const std::string nome = f.substr(raiz.size() + 1);
    if (!exceto.empty() && nome.rfind(exceto, 0) == 0) continue;
    const std::string c = morvo_test::ReadFile(f);
    bool achou = false;
    if (nome.rfind("audit/", 0) == 0) {
      // An audit file's bytes are scrambled with a key that is the record's time, so two runs
      // writing the same records in the same second write the same bytes: a short binary text
      // found in them (a packed card) is chance, and such a text is looked for in the records
      // read back. A file that does not read whole is searched raw for everything.
      bool inteiro = false;
      for (const RegistroAudit &r : LeArquivoAudit(c, &inteiro)) achou = achou || tem(r.dados, false);
      achou = achou || tem(c, inteiro);
    } else {
      achou = tem(c, false);
    }
    if (achou) achados.push_back(nome);
  }
  return achados;
}

// ---- An acquirer's road -------------------------------------------------------------------

// What the installations of an acquirer's road share: the root `a` with a fake acquirer host
// (program "host" on its own port, its script in host.rot, its log in host.reg), the
// communication driver ("linkor") and the acquirer's module (`modulo`), each a process of its
// own; the test is the PDV. `Evento` and `LeLog` read the host's log: an event has `tipo`
// ('R' for a message received), `msg.mti` and `Campo(bit)`. The road's own header writes the
// root and starts its programs.
template <class Evento, std::vector<Evento> (*LeLog)(const std::string &)>
class InstalacaoHost {
 public:
  InstalacaoHost(const char *modulo, int portaHost) : modulo_(modulo), portaHost_(portaHost) {}
  InstalacaoHost(const InstalacaoHost &) = delete;
  InstalacaoHost &operator=(const InstalacaoHost &) = delete;

  // Whether the program's output shows `texto` within 10 s.
  bool Pronto(const std::string &programa, const std::string &texto) {
    return morvo_test::WaitUntil(
        [&] { return a.SaidaPrograma(programa).find(texto) != std::string::npos; }, 10000, 20);
  }

  // What the host logged so far.
  std::vector<Evento> Host() { return LeLog(morvo_test::ReadFile(a.Caminho("host.reg"))); }
  // Waits until the host has received `n` messages of the MTI (of processing code
  // `processamento` when not empty); those it received.
  std::vector<Evento> Recebidas(const std::string &mti, size_t n, int ms = 15000,
                                const std::string &processamento = "") {
    std::vector<Evento> r;
    morvo_test::WaitUntil(
        [&] {
          r.clear();
          for (const Evento &e : Host())
            if (e.tipo == 'R' && e.msg.mti == mti &&
                (processamento.empty() || e.Campo(3) == processamento))
              r.push_back(e);
          return r.size() >= n;
        },
        ms, 20);
    return r;
  }
  // A request the manager hands to the module, retried while the manager does not see the module
  // (after a restart, until it has linked the module's queues again); the reply.
  Resposta TrocaQuandoPronto(Pdv &pdv, const std::string &requisicao) {
    Resposta r;
    morvo_test::WaitUntil(
        [&] {
          r = pdv.Troca(requisicao, 30000);
          return !(r.rc == 0 && r.Item('D') == "Rede Invalida");
        },
        30000, 200);
    return r;
  }
  // Stops every program with SIGTERM (the manager last), so that their files are whole.
  void Para() {
    for (const char *p : {modulo_, "linkor", "host"}) Encerra(a.Programa(p).processo);
    a.ParaTilbex();
  }

  // The programs' outputs and the host's log, for a failure's message.
  std::string Saidas() {
    std::string t;
    for (const char *p : {"host", "linkor", modulo_})
      t += std::string("--- ") + p + "\n" + a.SaidaPrograma(p);
    return t + "--- host.reg\n" + morvo_test::ReadFile(a.Caminho("host.reg"));
  }
  bool Comando(const std::string &linha) { return a.ComandoModulo("host", linha); }

  Ambiente a;

 protected:
  // The fake host: `programa` (the program and its own options) on the host's port, its script
  // `inicio` followed by the lines of `roteiro`; whether it listens.
  bool IniciaHostCom(std::vector<std::string> programa, std::string inicio,
                     const std::vector<std::string> &roteiro) {
    for (const std::string &l : roteiro) inicio += l + "\n";
    a.Arquivo("host.rot", inicio);
    programa.insert(programa.end(),
                    {"--porta", std::to_string(portaHost_), "--roteiro", a.Caminho("host.rot")});
    a.IniciaPrograma("host", programa);
    return Pronto("host", "pronto");
  }
  // The manager, once the others run; whether it takes PDVs.
  bool IniciaGerente() {
    a.IniciaTilbex();
    return a.EsperaPorta(20000);
  }

  const char *modulo_;
  int portaHost_;
};

}  // namespace e2e
