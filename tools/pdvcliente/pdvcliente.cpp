// pdvcliente: the test PDV's connection, framing, request building and item walk.
#include "pdvcliente.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

// Milliseconds of the monotonic clock, so a change of the system date cannot stretch or cut a
// deadline. 12 s and 345678901 ns give 12345. Only differences between two calls mean something.
int64_t AgoraMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// send may take just part of the buffer, so the loop moves on by what was taken until nothing is
// left. Returns 0 or the errno.
int EnviaTudo(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE result; without it SIGPIPE
    // could end the process.
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

// Exactly n bytes before the deadline (ms of the monotonic clock).
int RecebeTudo(int fd, uint8_t *p, size_t n, int64_t limite) {
  while (n > 0) {
    // Recomputed on each pass, so a peer that trickles bytes, or a signal, cannot extend the total
    // wait.
    int64_t resta = limite - AgoraMs();
    if (resta <= 0) return 110;
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(resta));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return 110;
    ssize_t lidos = recv(fd, p, n, 0);
    if (lidos < 0 && errno == EINTR) continue;
    if (lidos < 0) return errno;
    // A recv of zero bytes is the peer's orderly close, reported as 104 even when part of the data
    // had come.
    if (lidos == 0) return 104;
    p += lidos;
    n -= static_cast<size_t>(lidos);
  }
  return 0;
}

// Fills a fixed-width field with no terminating NUL: "AB" in 4 with blanks gives "AB" and two
// blanks, longer text is cut at n, and null gives padding only.
void CopiaPreenchido(char *destino, const char *origem, size_t n, char preenche) {
  size_t m = origem != nullptr ? strnlen(origem, n) : 0;
  if (m > 0) memcpy(destino, origem, m);
  memset(destino + m, preenche, n - m);
}

}  // namespace

extern "C" int PC_Conecta(PdvCliente *cliente, const char *host, uint16_t porta, int nac,
                          uint32_t protecao, int tempo_ms) {
  if (cliente == nullptr || host == nullptr) return 22;
  // Whatever the struct held is overwritten, so a connection still open in it has to go through
  // PC_Fecha first.
  memset(cliente, 0, sizeof *cliente);
  // Zero is a valid descriptor; -1 is what the other functions take as "not connected", also after
  // a failure below.
  cliente->socket = -1;
  cliente->nac = nac;
  cliente->protecao = protecao;
  // Any 5 bytes do; the manager hands them back with two pairs exchanged.
  const uint8_t cabecalho[PC_TAM_CABECALHO_NAC] = {0x60, 0x00, 0x01, 0x00, 0x02};
  memcpy(cliente->cabecalho_nac, cabecalho, sizeof cabecalho);
  addrinfo dica{};
  dica.ai_family = AF_INET;
  dica.ai_socktype = SOCK_STREAM;
  addrinfo *lista = nullptr;
  if (getaddrinfo(host, nullptr, &dica, &lista) != 0 || lista == nullptr) return 22;
  sockaddr_in endereco;
  memcpy(&endereco, lista->ai_addr, sizeof endereco);
  freeaddrinfo(lista);
  endereco.sin_port = htons(porta);
  int64_t limite = AgoraMs() + tempo_ms;
  // The manager may still be starting: retry a refused connection until the deadline.
  for (;;) {
    // Each try gets a new socket, since the state of one whose connect failed is unspecified.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    if (connect(fd, reinterpret_cast<sockaddr *>(&endereco), sizeof endereco) == 0) {
      int um = 1;
      // Sends small requests at once instead of letting Nagle's algorithm hold them back.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
      cliente->socket = fd;
      return 0;
    }
    int erro = errno;
    close(fd);
    if (erro != ECONNREFUSED && erro != EINTR) return erro;
    if (AgoraMs() >= limite) return 110;
    usleep(20000);
  }
}

extern "C" void PC_Fecha(PdvCliente *cliente) {
  if (cliente != nullptr && cliente->socket >= 0) {
    close(cliente->socket);
    cliente->socket = -1;
  }
}

extern "C" int PC_EnviaBruto(PdvCliente *cliente, const uint8_t *dados, size_t tam) {
  if (cliente == nullptr || cliente->socket < 0 || (dados == nullptr && tam > 0)) return 22;
  // Length, header and message are gathered in one buffer and handed to EnviaTudo together.
  std::vector<uint8_t> quadro;
  if (cliente->nac) {
    // The outer length counts the 5 header bytes, the 2 inner length bytes and the message. For
    // tam 300 it is 307, sent as 01 33, while the inner length goes low byte first, as 2C 01.
    size_t corpo = PC_TAM_CABECALHO_NAC + 2 + tam;
    if (corpo > 0xFFFF) return 34;
    quadro.push_back(static_cast<uint8_t>(corpo >> 8));
    quadro.push_back(static_cast<uint8_t>(corpo));
    quadro.insert(quadro.end(), cliente->cabecalho_nac,
                  cliente->cabecalho_nac + PC_TAM_CABECALHO_NAC);
    quadro.push_back(static_cast<uint8_t>(tam));
    quadro.push_back(static_cast<uint8_t>(tam >> 8));
  } else {
    if (tam > 0xFFFF) return 34;
    quadro.push_back(static_cast<uint8_t>(tam));
    quadro.push_back(static_cast<uint8_t>(tam >> 8));
  }
  if (tam > 0) quadro.insert(quadro.end(), dados, dados + tam);
  return EnviaTudo(cliente->socket, quadro.data(), quadro.size());
}

extern "C" int PC_Envia(PdvCliente *cliente, const uint8_t *msg, size_t tam) {
  if (cliente == nullptr || msg == nullptr) return 22;
  if (tam + PC_ACRESCIMO_ENVELOPE > PC_TAM_MAXIMO) return 34;
  std::vector<uint8_t> copia(msg, msg + tam);
  // Room for the protection to grow the message in place; the caller's buffer stays untouched.
  copia.resize(tam + PC_ACRESCIMO_ENVELOPE);
  size_t novo = tam;
  // Shorter messages skip the protection and leave as given, which lets a test send truncated
  // ones.
  if (tam >= PC_TAM_MINIMO) {
    int rc = PC_ProtegeMensagem(copia.data(), tam, copia.size(), cliente->protecao, &novo);
    if (rc != 0) return rc;
  }
  return PC_EnviaBruto(cliente, copia.data(), novo);
}

extern "C" int PC_Recebe(PdvCliente *cliente, uint8_t *buf, size_t capacidade, size_t *tam,
                         int tempo_ms) {
  if (cliente == nullptr || cliente->socket < 0 || buf == nullptr || tam == nullptr) return 22;
  // One deadline covers the whole call, so skipped keep-alives use up the same time. After a
  // time-out in mid-frame the next read would not start at a length; close the connection then.
  int64_t limite = AgoraMs() + tempo_ms;
  for (;;) {
    uint8_t prefixo[2];
    int rc = RecebeTudo(cliente->socket, prefixo, 2, limite);
    if (rc != 0) return rc;
    size_t n = cliente->nac ? (static_cast<size_t>(prefixo[0]) << 8 | prefixo[1])
                            : (static_cast<size_t>(prefixo[1]) << 8 | prefixo[0]);
    std::vector<uint8_t> corpo(n);
    if (n > 0 && (rc = RecebeTudo(cliente->socket, corpo.data(), n, limite)) != 0) return rc;
    // On a concentrator port 7 bytes precede the message, so a frame of 7 or fewer carries none;
    // otherwise only length 0 is a keep-alive.
    size_t salto = cliente->nac ? PC_TAM_CABECALHO_NAC + 2 : 0;
    if (n <= salto) continue;  // keep-alive
    size_t m = n - salto;
    // Checked after the whole frame was read, so an oversized reply is consumed and the next call
    // starts at a frame boundary.
    if (m > capacidade) return 34;
    memcpy(buf, corpo.data() + salto, m);
    if (m < PC_TAM_MINIMO) {
      *tam = m;
      cliente->protecao_resposta = 0;
      return 0;
    }
    return PC_DesprotegeMensagem(buf, m, cliente->protecao, tam, &cliente->protecao_resposta);
  }
}

extern "C" int PC_MontaRequisicao(const PC_Requisicao *req, const char *const *campos, size_t n,
                                  int campo_cartao, uint8_t *buf, size_t capacidade,
                                  size_t *tam) {
  if (req == nullptr || buf == nullptr || tam == nullptr || (campos == nullptr && n > 0))
    return 22;
  size_t dados = 0;
  // The + 1 is each field's NUL, which is sent too. The total is checked before buf is written, so
  // a 34 leaves it untouched.
  for (size_t i = 0; i < n; ++i) dados += strlen(campos[i]) + 1;
  if (PDV_TAM_HEADER + dados > capacidade || dados > 0xFFFF) return 34;
  HeaderPdv h;
  memset(&h, 0, sizeof h);
  PdvDefineVersao(&h, req->versao);
  h.tipo_msg = req->tipo_msg;
  h.Codigo_trn = req->codigo_trn;
  CopiaPreenchido(h.terminal, req->terminal, PDV_TAM_TERMINAL, ' ');
  // Padding goes on the right here as well: "7" becomes "700", so give all three digits.
  CopiaPreenchido(h.num_pdv, req->num_pdv != nullptr ? req->num_pdv : "000", PDV_TAM_NUM_PDV,
                  '0');
  CopiaPreenchido(h.empresa, req->empresa, PDV_TAM_EMPRESA, ' ');
  PdvDefineTamDados(&h, static_cast<uint16_t>(dados));
  size_t pos = PDV_TAM_HEADER;
  for (size_t i = 0; i < n; ++i) {
    // The offset counts from the start of the data area: with fields "AB" and "C", index 1 gives
    // 3. With -1 nothing matches and the header keeps its zeros.
    if (static_cast<int>(i) == campo_cartao)
      PdvDefineOffsetCartao(&h, static_cast<int16_t>(pos - PDV_TAM_HEADER));
    size_t m = strlen(campos[i]) + 1;
    memcpy(buf + pos, campos[i], m);
    pos += m;
  }
  // The header goes in last because the card offset is known only after the loop.
  memcpy(buf, &h, sizeof h);
  *tam = pos;
  return 0;
}

extern "C" int PC_PercorreItens(const uint8_t *msg, size_t tam, PC_VISITA_ITEM_FN visita,
                                void *contexto) {
  if (msg == nullptr || tam < PDV_TAM_HEADER) return -1;
  const uint8_t *dados = msg + PDV_TAM_HEADER;
  size_t n = PdvTamDados(reinterpret_cast<const HeaderPdv *>(msg));
  // The header's length may claim more than arrived; the walk keeps to the smaller of the two.
  if (n > tam - PDV_TAM_HEADER) n = tam - PDV_TAM_HEADER;
  int contagem = 0;
  size_t pos = 0;
  ItemPdvInfo item;
  while (pos < n) {
    // Items before the broken one have already been given to visita, so its results need
    // discarding on -1.
    if (!ItemPdvLe(dados, n, pos, &item)) return -1;
    uint8_t tipo = item.tipo;
    const uint8_t *conteudo = dados + item.conteudo;
    size_t m = item.tam_conteudo;
    // A long item carries its real type in the first content byte, which is taken off the data. An
    // empty one keeps the long type.
    if (tipo == ITEMPDV_TIPO_LONGO && m > 0) {
      tipo = conteudo[0];
      ++conteudo;
      --m;
    }
    // The data pointer lies inside msg and is valid only as long as msg is. With a null visita the
    // items are just counted.
    if (visita != nullptr) visita(contexto, tipo, conteudo, m);
    ++contagem;
    pos += item.tamanho;
  }
  return contagem;
}
