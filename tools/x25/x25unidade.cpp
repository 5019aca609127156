/*
 * Moves length-prefixed units over a blocking TCP socket and packs or splits the four fields of a
 * call body. Sending builds a whole frame and writes until nothing is left; receiving polls for
 * the first byte, then reads length, kind and body in turn. Nothing here locks, so threads that
 * share a socket must take turns in each direction or their frames would mix.
 */
#include "x25unidade.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qd_byteorder.h"

static int X25UnidEnderecoFake(struct sockaddr_in *endereco) {
  const char *texto = getenv("MORVO_X25_FAKE");
  if (texto == nullptr || *texto == '\0') return ENOENT;
  const char *doisPontos = strrchr(texto, ':');
  if (doisPontos == nullptr || doisPontos == texto) return EINVAL;
  char host[64];
  size_t tamHost = (size_t)(doisPontos - texto);
  if (tamHost >= sizeof(host)) return EINVAL;
  memcpy(host, texto, tamHost);
  host[tamHost] = '\0';
  char *fim = nullptr;
  long porta = strtol(doisPontos + 1, &fim, 10);
  // The two checks on fim reject an empty port and trailing text such as "80x".
  if (fim == doisPontos + 1 || *fim != '\0' || porta <= 0 || porta > 65535) return EINVAL;
  memset(endereco, 0, sizeof(*endereco));
  endereco->sin_family = AF_INET;
  endereco->sin_port = htons((uint16_t)porta);
  if (inet_pton(AF_INET, host, &endereco->sin_addr) != 1) return EINVAL;
  return 0;
}

int X25UnidConecta(int *fd) {
  struct sockaddr_in endereco;
  int rc = X25UnidEnderecoFake(&endereco);
  if (rc != 0) return rc;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  if (connect(s, (struct sockaddr *)&endereco, sizeof(endereco)) != 0) {
    rc = errno;
    close(s);
    return rc;
  }
  int um = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &um, sizeof(um));
  *fd = s;
  return 0;
}

static int X25UnidEscreveTudo(int fd, const uint8_t *bytes, size_t tamanho) {
  while (tamanho > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that could
    // end the process. send may take only part, hence the loop.
    ssize_t n = send(fd, bytes, tamanho, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    tamanho -= (size_t)n;
  }
  return 0;
}

static int X25UnidLeTudo(int fd, uint8_t *bytes, size_t tamanho) {
  while (tamanho > 0) {
    ssize_t n = recv(fd, bytes, tamanho, 0);
    // Zero bytes means the peer closed, whether between units or inside one.
    if (n == 0) return ECONNRESET;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    tamanho -= (size_t)n;
  }
  return 0;
}

int X25UnidEnvia(int fd, char tipo, const uint8_t *corpo, size_t tamanho) {
  if (tamanho + 1 > X25_MAX_UNIDADE) return EMSGSIZE;
  uint8_t quadro[3 + X25_MAX_UNIDADE];
  // The length counts the kind byte but not itself: a 5-byte body is announced as 6 and takes 8
  // bytes on the wire.
  QD_PutUInt16Be(quadro, (uint16_t)(tamanho + 1));
  quadro[2] = (uint8_t)tipo;
  if (tamanho > 0) memcpy(quadro + 3, corpo, tamanho);
  return X25UnidEscreveTudo(fd, quadro, tamanho + 3);
}

// The time limit covers only the start of a unit; once a byte is there, the reads block until the
// unit is complete.
int X25UnidRecebe(int fd, int ms, X25Unidade *unidade) {
  struct pollfd p = {fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  if (n == 0) return EAGAIN;
  uint8_t cabecalho[3];
  int rc = X25UnidLeTudo(fd, cabecalho, 2);
  if (rc != 0) return rc;
  size_t tamanho = QD_LoadUInt16Be(cabecalho);
  // Checked before the body is read, so it fits in corpo. After EPROTO the stream position is no
  // longer at a unit boundary.
  if (tamanho < 1 || tamanho > X25_MAX_UNIDADE) return EPROTO;
  rc = X25UnidLeTudo(fd, cabecalho + 2, 1);
  if (rc != 0) return rc;
  unidade->tipo = (char)cabecalho[2];
  unidade->tamanho = tamanho - 1;
  return X25UnidLeTudo(fd, unidade->corpo, unidade->tamanho);
}

// Zero is free to mean failure, because even four empty fields take 8 bytes. Lengths 3, 0, 0 and 4
// give 15.
size_t X25UnidMontaChamada(uint8_t *corpo, size_t cap, const X25Campo campos[4]) {
  size_t pos = 0;
  for (int i = 0; i < 4; i++) {
    if (campos[i].tamanho > 0xFFFF || pos + 2 + campos[i].tamanho > cap) return 0;
    QD_PutUInt16Be(corpo + pos, (uint16_t)campos[i].tamanho);
    if (campos[i].tamanho > 0) memcpy(corpo + pos + 2, campos[i].bytes, campos[i].tamanho);
    pos += 2 + campos[i].tamanho;
  }
  return pos;
}

int X25UnidLeChamada(const uint8_t *corpo, size_t tamanho, X25Campo campos[4]) {
  size_t pos = 0;
  for (int i = 0; i < 4; i++) {
    if (pos + 2 > tamanho) return EPROTO;
    size_t n = QD_LoadUInt16Be(corpo + pos);
    if (pos + 2 + n > tamanho) return EPROTO;
    campos[i].bytes = corpo + pos + 2;
    campos[i].tamanho = n;
    pos += 2 + n;
  }
  // Bytes left over after the fourth field make the body invalid.
  return pos == tamanho ? 0 : EPROTO;
}
