// Helpers of the dispatcher's tests: a PDV connection over loopback TCP whose manager end is
// entered in the connection registry, the reading and unprotecting of what the PDV receives,
// the reply items, and a recorder of the module link (the tests link with
// -Wl,--wrap=envia_msg_morvo and -Wl,--wrap=EnviaMsgMorvoForaDaTabela; other tests whose module
// link is wrapped use the recorder too) and
// of the re-entry replies' way out (SaidaReentradaGravada, installed by the tests that need it).
#ifndef TILBEX_TESTS_DESPACHA_TESTE_H
#define TILBEX_TESTS_DESPACHA_TESTE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "conexoes.h"
#include "empresas_abertas.h"
#include "pdv_layout.h"
#include "protecao_pdv.h"
#include "reg_pdv.h"
#include "saida_pdv.h"
#include "saida_tcp.h"

namespace despacha_teste {

// ---- Module link recorder ------------------------------------------------------------------

struct Encaminhada {
  int32_t rede;
  std::string msg;
  int32_t capacidade;
  RegPdv *pdv;
  int sem_reconexao;
  bool roteamento_possuido;  // the writer held the routing-table semaphore
};

struct Gravador {
  std::mutex mutex;
  std::vector<Encaminhada> encaminhadas;
  std::vector<std::string> reentradas;
  int resultado_envio = 1;
  std::vector<int32_t> redes_sem_envio;  // their writes fail (0) whatever resultado_envio says
  int resultado_reentrada = 0;  // the status of the re-entry way out
  std::function<void()> ao_enviar;  // runs after each module write is recorded (outside the lock)

  void Limpa() {
    std::lock_guard<std::mutex> t(mutex);
    encaminhadas.clear();
    reentradas.clear();
    resultado_envio = 1;
    redes_sem_envio.clear();
    resultado_reentrada = 0;
    ao_enviar = nullptr;
  }
  std::vector<Encaminhada> Encaminhadas() {
    std::lock_guard<std::mutex> t(mutex);
    return encaminhadas;
  }
};

inline Gravador &Modulos() {
  static Gravador g;
  return g;
}

// ---- Loopback TCP connection -----------------------------------------------------------------

class ConexaoTcp {
 public:
  ConexaoTcp() {
    int escuta = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (escuta < 0 || bind(escuta, reinterpret_cast<sockaddr *>(&a), n) != 0 ||
        listen(escuta, 1) != 0 || getsockname(escuta, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
      if (escuta >= 0) close(escuta);
      return;
    }
    pdv_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (pdv_ >= 0 && connect(pdv_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      gerente_ = accept(escuta, nullptr, nullptr);
    }
    close(escuta);
    sequencia_ = ProximaSequenciaConexao();
    if (gerente_ >= 0 && RegistraConexaoPdv(gerente_, sequencia_) != 0) {
      close(gerente_);
      gerente_ = -1;
    }
    // The replies' way out that the TCP links install when they start accepting.
    DefineSaidaPdv(ORIGEM_PDV_TCP, SaidaRespostaTcp);
  }
  ~ConexaoTcp() {
    if (gerente_ >= 0 && FechaConexaoPdv(gerente_, sequencia_) != 0) close(gerente_);
    if (pdv_ >= 0) close(pdv_);
  }
  ConexaoTcp(const ConexaoTcp &) = delete;
  ConexaoTcp &operator=(const ConexaoTcp &) = delete;

  bool Pronta() const { return gerente_ >= 0 && pdv_ >= 0; }
  int socket_gerente() const { return gerente_; }
  uint16_t sequencia() const { return sequencia_; }
  int pdv() const { return pdv_; }

  void Liga(RegPdv *slot) const {
    slot->origem = ORIGEM_PDV_TCP;
    slot->socket = gerente_;
    slot->sequencia_conexao = sequencia_;
  }

  // Whether a byte (or the end of the stream) is waiting at the PDV end within `ms`.
  bool TemDados(int ms) const {
    pollfd p{pdv_, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  // Up to `n` bytes, waiting at most `ms` for each part.
  std::string Le(size_t n, int ms = 2000) const {
    std::string r;
    while (r.size() < n && TemDados(ms)) {
      char b[4096];
      ssize_t k = recv(pdv_, b, std::min(sizeof b, n - r.size()), 0);
      if (k <= 0) break;
      r.append(b, static_cast<size_t>(k));
    }
    return r;
  }

  // One answer: the length word, then the message, unprotected; "" when none came.
  std::string Resposta(int ms = 2000) const {
    std::string palavra = Le(2, ms);
    if (palavra.size() != 2) return "";
    size_t n = QD_LoadUInt16Le(reinterpret_cast<const uint8_t *>(palavra.data()));
    std::string msg = Le(n, ms);
    if (msg.size() != n) return "";
    uint32_t flags = 0;
    int32_t t = DecodificaMsgPdv(reinterpret_cast<uint8_t *>(&msg[0]),
                                 static_cast<int32_t>(msg.size()), &flags);
    if (t <= 0) return "";
    msg.resize(static_cast<size_t>(t));
    return msg;
  }

  // Whether the manager closed the connection (end of stream) within `ms`.
  bool Fechada(int ms = 2000) const {
    if (!TemDados(ms)) return false;
    char b[64];
    return recv(pdv_, b, sizeof b, MSG_DONTWAIT) <= 0;
  }

 private:
  int gerente_ = -1;
  int pdv_ = -1;
  uint16_t sequencia_ = 0;
};

// ---- Reply items -----------------------------------------------------------------------------

struct Item {
  uint8_t tipo;
  std::string dados;
};

// The items of a reply message (30-byte header, then items up to the data length).
inline std::vector<Item> Itens(const std::string &msg) {
  std::vector<Item> r;
  if (msg.size() < PDV_TAM_HEADER) return r;
  const uint8_t *m = reinterpret_cast<const uint8_t *>(msg.data());
  size_t tam = QD_LoadUInt16Le(m + PDV_POS_TAM_DADOS);
  if (tam > msg.size() - PDV_TAM_HEADER) tam = msg.size() - PDV_TAM_HEADER;
  const uint8_t *d = m + PDV_TAM_HEADER;
  ItemPdvInfo info;
  for (size_t pos = 0; ItemPdvLe(d, tam, pos, &info); pos += info.tamanho) {
    uint8_t tipo = info.tipo;
    size_t conteudo = info.conteudo, n = info.tam_conteudo;
    if (tipo == ITEMPDV_TIPO_LONGO && n > 0) {  // long form of another type: the type byte first
      tipo = d[conteudo];
      ++conteudo;
      --n;
    }
    r.push_back({tipo, std::string(reinterpret_cast<const char *>(d + conteudo), n)});
  }
  return r;
}

// The 85 data bytes of a text answer's 'H' item: the code and 83 zero bytes.
inline std::string DadosH(const std::string &codigo) {
  std::string h(85, '\0');
  h[0] = codigo[0];
  h[1] = codigo[1];
  return h;
}

}  // namespace despacha_teste

// The module link of the tests (defined here: include this header in one file per program).
extern "C" int __wrap_envia_msg_morvo(int32_t rede, uint8_t *mensagem, int32_t tamanho,
                                             int32_t capacidade, RegPdv *pdv, int sem_reconexao) {
  despacha_teste::Gravador &g = despacha_teste::Modulos();
  std::function<void()> depois;
  int resultado = 0;
  {
    std::lock_guard<std::mutex> t(g.mutex);
    g.encaminhadas.push_back({rede,
                              std::string(reinterpret_cast<const char *>(mensagem),
                                          static_cast<size_t>(tamanho)),
                              capacidade, pdv, sem_reconexao, SemaforoRoteamentoPossuido() != 0});
    depois = g.ao_enviar;
    resultado = g.resultado_envio;
    for (int32_t r : g.redes_sem_envio)
      if (r == rede) resultado = 0;
  }
  if (depois) depois();
  return resultado;
}

// The dispatcher's write of a PDV's request, made after it lets the slot-table semaphore go:
// recorded as the module link's, the semaphore let go as the real one does.
extern "C" int __wrap_EnviaMsgMorvoForaDaTabela(int32_t rede, uint8_t *mensagem, int32_t tamanho,
                                                int32_t capacidade, RegPdv *pdv) {
  const int r = __wrap_envia_msg_morvo(rede, mensagem, tamanho, capacidade, pdv, 0);
  LiberaSemaforoTabPdvs();
  return r;
}

namespace despacha_teste {

// The re-entry replies' way out: keeps the message after the length word.
inline int SaidaReentradaGravada(RegPdv *, uint8_t *buffer, int32_t total, int32_t) {
  Gravador &g = Modulos();
  std::lock_guard<std::mutex> t(g.mutex);
  g.reentradas.emplace_back(reinterpret_cast<const char *>(buffer) + 2,
                            static_cast<size_t>(total) - 2);
  return g.resultado_reentrada;
}

}  // namespace despacha_teste

#endif
