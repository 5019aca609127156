// conexoes: the PDV connection registry and the hand-over to the dispatcher.
#include "conexoes.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "audit.h"
#include "catalogo.h"
#include "console.h"
#include "descritores.h"
#include "qd_relogio.h"
#include "sistema.h"
#include "soquete.h"

namespace {

std::atomic<TLX_DESPACHO_PDV_FN> g_despacho{nullptr};
std::atomic<TLX_CONSOLE_FN> g_console{nullptr};
std::atomic<uint32_t> g_sequencia{0};

// Connections refused for want of descriptors: the limit is the process's, so one run of
// refusals for all the listeners, from the first refusal to the next connection taken.
std::atomic<bool> g_recusando{false};
std::atomic<int64_t> g_aviso_recusa{0};  // when the cause last went to the operator
constexpr int64_t kIntervaloAvisoS = 300;

// One entered connection. Shared with the senders that hold it, so a sender never touches a
// freed record even when the owner is closing.
struct Conexao {
  int socket;
  uint16_t sequencia;
  std::atomic<bool> viva{true};
  int usos = 0;            // senders holding it (under g_mutex)
  std::mutex envio;        // one send at a time
};

std::mutex g_mutex;
std::condition_variable g_livre;
std::unordered_map<int, std::shared_ptr<Conexao>> *g_tabela = nullptr;

std::unordered_map<int, std::shared_ptr<Conexao>> &Tabela() {
  // Built on first use and never destroyed: threads of the links may outlive static
  // destruction at process end.
  if (g_tabela == nullptr) g_tabela = new std::unordered_map<int, std::shared_ptr<Conexao>>();
  return *g_tabela;
}

std::shared_ptr<Conexao> Procura(int socket, uint16_t sequencia) {
  auto &t = Tabela();
  auto it = t.find(socket);
  if (it == t.end() || it->second->sequencia != sequencia) return nullptr;
  return it->second;
}

}  // namespace

struct EnvioConexao {
  std::shared_ptr<Conexao> conexao;
};

extern "C" {

void DefineDespachoPdv(TLX_DESPACHO_PDV_FN despacho) { g_despacho.store(despacho); }

int EntregaMensagemPdv(RecepcaoPdv recepcao) {
  TLX_DESPACHO_PDV_FN despacho = g_despacho.load();
  if (despacho == nullptr) {
    // A start-up fault, not a PDV's: tell the operator once, the console every time.
    static std::atomic<bool> avisado{false};
    if (!avisado.exchange(true)) MsgOperadorSistema("Mensagens PDV sem despachante");
    ConsoleConexoes("Sem despachante: mensagem do socket %d descartada\n", recepcao.socket);
    return 0;
  }
  despacho(recepcao);
  return 1;
}

void DefineConsoleConexoes(TLX_CONSOLE_FN console) { g_console.store(console); }

void ConsoleConexoes(const char *formato, ...) {
  char texto[1024];
  va_list args;
  va_start(args, formato);
  vsnprintf(texto, sizeof texto, formato, args);
  va_end(args);
  TLX_CONSOLE_FN console = g_console.load();
  if (console != nullptr) {
    console(texto);
  } else if (TraceConsoleLigado()) {
    fputs(texto, stdout);
    fflush(stdout);
  }
}

const char *TextoCatalogoConexoes(const char *chave) {
  const char *texto = TextoCatalogo(chave);
  return texto != nullptr ? texto : chave;
}

void MsgOperadorConexoes(const char *formato, ...) {
  char texto[512];
  va_list args;
  va_start(args, formato);
  vsnprintf(texto, sizeof texto, formato, args);
  va_end(args);
  MsgOperadorSistema(texto);
}

uint16_t ProximaSequenciaConexao(void) {
  for (;;) {
    uint16_t s = static_cast<uint16_t>(g_sequencia.fetch_add(1) + 1);
    if (s != 0) return s;
  }
}

int RegistraConexaoPdv(int socket, uint16_t sequencia) {
  if (socket < 0) return EINVAL;
  std::shared_ptr<Conexao> c;
  try {
    c = std::make_shared<Conexao>();
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  c->socket = socket;
  c->sequencia = sequencia;
  std::lock_guard<std::mutex> trava(g_mutex);
  try {
    auto r = Tabela().emplace(socket, c);
    if (!r.second) return EEXIST;
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  return 0;
}

int EncerraConexaoPdv(int socket, uint16_t sequencia) {
  std::lock_guard<std::mutex> trava(g_mutex);
  std::shared_ptr<Conexao> c = Procura(socket, sequencia);
  if (c == nullptr || !c->viva.load()) return ENOENT;
  c->viva.store(false);
  // The descriptor is still ours (only its owner closes it), so this cannot hit another PDV.
  DesligaSocket(socket);
  return 0;
}

int FechaConexaoPdv(int socket, uint16_t sequencia) {
  {
    std::unique_lock<std::mutex> trava(g_mutex);
    std::shared_ptr<Conexao> c = Procura(socket, sequencia);
    if (c == nullptr) return ENOENT;
    c->viva.store(false);
    Tabela().erase(socket);
    // Wakes a sender blocked on a full socket buffer, so the wait below is short.
    DesligaSocket(socket);
    g_livre.wait(trava, [&] { return c->usos == 0; });
  }
  FechaSocket(socket);
  return 0;
}

int ConexaoPdvViva(int socket, uint16_t sequencia) {
  std::lock_guard<std::mutex> trava(g_mutex);
  std::shared_ptr<Conexao> c = Procura(socket, sequencia);
  return c != nullptr && c->viva.load() ? 1 : 0;
}

int QuantidadeConexoesPdv(void) {
  std::lock_guard<std::mutex> trava(g_mutex);
  return static_cast<int>(Tabela().size());
}

}  // extern "C"

namespace {

// AbreEnvioConexao; without `espera`, EBUSY at once when another send is open.
int AbreEnvio(int socket, uint16_t sequencia, bool espera, EnvioConexao **envio) {
  if (envio == nullptr) return EINVAL;
  *envio = nullptr;
  EnvioConexao *e = new (std::nothrow) EnvioConexao();
  if (e == nullptr) return ENOMEM;
  {
    std::lock_guard<std::mutex> trava(g_mutex);
    e->conexao = Procura(socket, sequencia);
    if (e->conexao == nullptr || !e->conexao->viva.load()) {
      delete e;
      return ENOTCONN;
    }
    if (!espera && !e->conexao->envio.try_lock()) {
      delete e;
      return EBUSY;
    }
    e->conexao->usos++;
  }
  if (espera) e->conexao->envio.lock();
  if (!e->conexao->viva.load()) {
    FechaEnvioConexao(e);
    return ENOTCONN;
  }
  *envio = e;
  return 0;
}

}  // namespace

extern "C" {

int AbreEnvioConexao(int socket, uint16_t sequencia, EnvioConexao **envio) {
  return AbreEnvio(socket, sequencia, true, envio);
}

int EnviaPedacoConexao(EnvioConexao *envio, const void *buffer, int tamanho) {
  if (envio == nullptr || !envio->conexao->viva.load()) return 0;
  return EnviaSocket(envio->conexao->socket, buffer, tamanho);
}

void FechaEnvioConexao(EnvioConexao *envio) {
  if (envio == nullptr) return;
  envio->conexao->envio.unlock();
  {
    std::lock_guard<std::mutex> trava(g_mutex);
    if (--envio->conexao->usos == 0) g_livre.notify_all();
  }
  delete envio;
}

int EnviaConexaoPdv(int socket, uint16_t sequencia, const void *buffer, int tamanho) {
  EnvioConexao *envio = nullptr;
  if (AbreEnvioConexao(socket, sequencia, &envio) != 0) return 0;
  int r = EnviaPedacoConexao(envio, buffer, tamanho);
  FechaEnvioConexao(envio);
  return r;
}

int EnviaConexaoPdvSemEspera(int socket, uint16_t sequencia, const void *buffer, int tamanho) {
  EnvioConexao *envio = nullptr;
  int rc = AbreEnvio(socket, sequencia, false, &envio);
  if (rc == EBUSY) return 0;
  if (rc != 0) return -1;
  int r = EnviaSocketSemEspera(socket, buffer, tamanho);
  FechaEnvioConexao(envio);
  return r < 0 ? -1 : r;
}

}  // extern "C"

namespace {

// What every failed accept reports: to the operator, the console and the audit trail.
void RelataFalhaAccept(int erro) {
  MsgOperadorConexoes("%s", TextoCatalogoConexoes("MsgErroAcceptTilbex"));
  char texto[64];
  snprintf(texto, sizeof texto, "Resultado do ACCEPT %d \n", erro);
  ConsoleConexoes("%s", texto);
  GravaAuditPdv(0, static_cast<int32_t>(strlen(texto)), texto, 0, 0, 0);
}

// Runs while RecusaConexaoSemDescritor holds a descriptor free for these writes.
void RelataRecusa(void *contexto, const char *ip_texto) {
  const int erro = *static_cast<const int *>(contexto);
  const int64_t agora = QD_RelogioSegundos();
  const bool primeira = !g_recusando.exchange(true);
  const int64_t ultimo = g_aviso_recusa.load();
  if (!primeira && agora >= ultimo && agora - ultimo < kIntervaloAvisoS) return;
  g_aviso_recusa.store(agora);
  if (primeira) RelataFalhaAccept(erro);
  MsgOperadorConexoes("Sem descritores livres no %s (erro %d): conexao de %s encerrada",
                      erro == ENFILE ? "sistema" : "processo", erro, ip_texto);
}

}  // namespace

extern "C" {

int AceitaConexaoEscuta(int *escuta, uint16_t porta, char *ip_texto, uint32_t tamanho,
                        uint32_t *ip) {
  if (AguardaEscuta(*escuta, 100) == 0) return -1;
  int socket = AceitaConexao(*escuta, ip_texto, tamanho, ip);
  if (socket < 0) {
    int erro = UltimoErroSocket();
    if (erro != EINTR && erro != ECONNABORTED) *escuta = TrataFalhaAccept(*escuta, porta, erro);
    return -1;
  }
  if (g_recusando.load(std::memory_order_relaxed) && g_recusando.exchange(false)) {
    MsgOperadorConexoes("%s", TextoCatalogoConexoes("MsgRecepcaoReestabelecida"));
  }
  return socket;
}

int TrataFalhaAccept(int escuta, uint16_t porta, int erro) {
  if (erro == EMFILE || erro == ENFILE) {
    int rc = RecusaConexaoSemDescritor(escuta, RelataRecusa, &erro);
    if (rc == 0 || rc == EAGAIN) return escuta;
  }
  RelataFalhaAccept(erro);
  FechaSocket(escuta);
  time_t ultimo_aviso = 0;
  for (;;) {
    char erro_texto[TLX_TAM_TEXTO_SOCKET] = "";
    int nova = CriaSocketEscuta(porta, erro_texto, sizeof erro_texto);
    if (nova >= 0) {
      // The reception is back, whatever refusals came before.
      g_recusando.store(false);
      MsgOperadorConexoes("%s", TextoCatalogoConexoes("MsgRecepcaoReestabelecida"));
      return nova;
    }
    time_t agora = time(nullptr);
    if (ultimo_aviso == 0 || agora - ultimo_aviso >= 300) {
      MsgOperadorConexoes("%s", erro_texto);
      ultimo_aviso = agora;
    }
    DosSleep(5000);
  }
}

}  // extern "C"
