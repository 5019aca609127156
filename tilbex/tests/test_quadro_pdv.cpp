// The PDV framer of both TCP links: the same byte streams fed to the rules of the thread link
// (plain port and NAC port) and of the event link, and each one's answers.
#include "quadro_pdv.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reg_pdv.h"

namespace {

std::string Le16(size_t n) {
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
}
std::string Be16(size_t n) {
  return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
}
std::string Corpo(char letra, size_t n) { return std::string(n, letra); }

// What the framer answered, one word per answer; the end of a stream is the peer's close.
std::string Palavra(int resposta, const QuadroPdv &q) {
  switch (resposta) {
    case QUADRO_PDV_KEEP_ALIVE:
      return "eco";
    case QUADRO_PDV_MENSAGEM:
      return "msg:" + std::string(reinterpret_cast<const char *>(q.mensagem), q.tamanho);
    case QUADRO_PDV_IGNORADA:
      return "ignorada:" + std::to_string(q.tamanho);
    case QUADRO_PDV_INVALIDA:
      return "invalida:" + std::to_string(q.tamanho);
    case QUADRO_PDV_FECHADA:
      if (q.mensagem != nullptr) return "fechada-na-msg:" + std::to_string(q.tamanho);
      return "fechada";
    default:
      return "resposta " + std::to_string(resposta);
  }
}

bool Termina(int resposta) {
  return resposta != QUADRO_PDV_KEEP_ALIVE && resposta != QUADRO_PDV_MENSAGEM &&
         resposta != QUADRO_PDV_IGNORADA;
}

// One receive of the event link's way: the bytes that arrived from *usados on, never more than
// the frame takes.
int RecebeParte(QuadroPdv *q, const OpcoesQuadroPdv &o, const std::string &parte, size_t *usados,
                time_t agora) {
  int quantidade;
  uint8_t *destino = DestinoQuadroPdv(q, &quantidade);
  size_t n = std::min(parte.size() - *usados, static_cast<size_t>(quantidade));
  memcpy(destino, parte.data() + *usados, n);
  *usados += n;
  return RecebeuQuadroPdv(q, &o, static_cast<int>(n), agora);
}

std::vector<std::string> Alimenta(const OpcoesQuadroPdv &o,
                                  const std::vector<std::string> &partes) {
  std::vector<std::string> respostas;
  QuadroPdv q = {};
  auto trata = [&](int r) {
    if (r == QUADRO_PDV_FALTA) return false;
    respostas.push_back(Palavra(r, q));
    if (Termina(r)) return true;
    LiberaQuadroPdv(&q);
    return false;
  };
  bool fim = false;
  for (const std::string &parte : partes) {
    for (size_t usados = 0; !fim && usados < parte.size();) {
      fim = trata(RecebeParte(&q, o, parte, &usados, 1000));
    }
  }
  if (!fim) trata(RecebeuQuadroPdv(&q, &o, 0, 1000));
  LiberaQuadroPdv(&q);
  return respostas;
}

// The thread link's way: the blocking reader on a socket holding the stream, then closed.
std::vector<std::string> LeBloqueando(const OpcoesQuadroPdv &o,
                                      const std::vector<std::string> &partes) {
  std::vector<std::string> respostas;
  int par[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, par) != 0) return {"socketpair"};
  for (const std::string &parte : partes) {
    if (write(par[1], parte.data(), parte.size()) != static_cast<ssize_t>(parte.size())) {
      respostas.push_back("write");
    }
  }
  shutdown(par[1], SHUT_WR);
  QuadroPdv q = {};
  for (;;) {
    int r = LeQuadroPdv(&q, &o, par[0], 1, 0);
    respostas.push_back(Palavra(r, q));
    if (Termina(r)) break;
    LiberaQuadroPdv(&q);
  }
  LiberaQuadroPdv(&q);
  close(par[0]);
  close(par[1]);
  return respostas;
}

std::vector<std::string> UmPorParte(const std::string &s) {
  std::vector<std::string> partes;
  for (char c : s) partes.emplace_back(1, c);
  return partes;
}

struct Caso {
  const char *nome;
  std::vector<std::string> partes;  // what each receive finds
  std::vector<std::string> plana;   // thread link, plain port
  std::vector<std::string> nac;     // thread link, NAC port
  std::vector<std::string> evento;  // event link
};

std::vector<Caso> Casos() {
  const std::string a30 = Corpo('a', 30), b22 = Corpo('b', 22), c21 = Corpo('c', 21);
  // A NAC frame: the 5-byte concentrator header, its 2 bytes, a PDV message; 37 bytes.
  const std::string nac = std::string("\x60\x00\x05\x00\x01", 5) + "LL" + a30;
  return {
      {"keep-alive, then a message",
       {std::string(2, '\0') + Le16(22) + b22},
       {"eco", "msg:" + b22, "fechada"},
       {"eco", "fechada-na-msg:5632"},  // 16 00 read big-endian
       {"eco", "msg:" + b22, "fechada"}},
      {"length split across two receives",
       {Le16(30).substr(0, 1), Le16(30).substr(1) + a30},
       {"msg:" + a30, "fechada"},
       {"fechada-na-msg:7680"},
       {"msg:" + a30, "fechada"}},
      {"one byte at a time", UmPorParte(Le16(22) + b22),
       {"msg:" + b22, "fechada"},
       {"fechada-na-msg:5632"},
       {"msg:" + b22, "fechada"}},
      {"length with bit 15",
       {"\x01\x80xyz"},
       {"invalida:32769"},
       {"fechada-na-msg:384"},
       {"fechada-na-msg:32769"}},
      {"21- and 22-byte messages",
       {Le16(21) + c21 + Le16(22) + b22},
       {"ignorada:21", "msg:" + b22, "fechada"},
       {"fechada-na-msg:5376"},
       {"msg:" + c21, "msg:" + b22, "fechada"}},
      {"NAC port stream",
       {Be16(nac.size()) + nac},
       {"fechada-na-msg:9472"},  // 00 25 read little-endian
       {"msg:" + nac, "fechada"},
       {"fechada-na-msg:9472"}},
  };
}

TEST(QuadroPdv, EachLinkAnswersTheSameStreamsByItsRules) {
  OpcoesQuadroPdv plana, nac, evento;
  OpcoesQuadroConexao(&plana, PORTA_PDV_PLANA, 60);
  OpcoesQuadroConexao(&nac, PORTA_PDV_NAC, 60);
  OpcoesQuadroEvento(&evento, 15);
  for (const Caso &c : Casos()) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Alimenta(plana, c.partes), c.plana);
    EXPECT_EQ(Alimenta(nac, c.partes), c.nac);
    EXPECT_EQ(Alimenta(evento, c.partes), c.evento);
  }
}

TEST(QuadroPdv, BlockingReaderGivesTheThreadLinkTheSameAnswers) {
  OpcoesQuadroPdv plana, nac;
  OpcoesQuadroConexao(&plana, PORTA_PDV_PLANA, 0);
  OpcoesQuadroConexao(&nac, PORTA_PDV_MEGANAC, 0);
  for (const Caso &c : Casos()) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(LeBloqueando(plana, c.partes), c.plana);
    EXPECT_EQ(LeBloqueando(nac, c.partes), c.nac);
  }
}

TEST(QuadroPdv, BufferIsSizedToTheMessage) {
  struct Tamanho {
    size_t mensagem;
    uint32_t capacidade;
  };
  OpcoesQuadroPdv evento;
  OpcoesQuadroEvento(&evento, 15);
  for (const Tamanho &t : {Tamanho{1, 1024}, Tamanho{895, 1024}, Tamanho{896, 1024},
                           Tamanho{897, 1025}, Tamanho{65535, 65663}}) {
    SCOPED_TRACE(t.mensagem);
    QuadroPdv q = {};
    size_t usados = 0;
    EXPECT_EQ(RecebeParte(&q, evento, Le16(t.mensagem), &usados, 1000), QUADRO_PDV_FALTA);
    EXPECT_EQ(q.capacidade, t.capacidade);
    int quantidade;
    DestinoQuadroPdv(&q, &quantidade);
    EXPECT_EQ(static_cast<size_t>(quantidade), t.mensagem);
    LiberaQuadroPdv(&q);
  }
}

// Only the event link ends a frame left incomplete: more than the limit after the lone length
// byte or the buffer came; a complete frame is not timed and has no deadline.
TEST(QuadroPdv, PartialLimitOnlyInEventMode) {
  struct Caso {
    const char *nome;
    std::string bytes;
    bool timed;
  };
  OpcoesQuadroPdv plana, evento;
  OpcoesQuadroConexao(&plana, PORTA_PDV_PLANA, 0);
  OpcoesQuadroEvento(&evento, 15);
  const time_t inicio = 1000;
  for (const Caso &c : {Caso{"lone length byte", "\x64", true},
                        Caso{"length and 40 of 100 bytes", Le16(100) + Corpo('m', 40), true},
                        Caso{"complete message", Le16(3) + "abc", false}}) {
    SCOPED_TRACE(c.nome);
    for (const OpcoesQuadroPdv *o : {&plana, &evento}) {
      QuadroPdv q = {};
      size_t usados = 0;
      while (usados < c.bytes.size()) RecebeParte(&q, *o, c.bytes, &usados, inicio);
      bool esgota = o == &evento && c.timed;
      EXPECT_FALSE(PrazoQuadroPdvEsgotado(&q, o, inicio + 15));
      EXPECT_EQ(PrazoQuadroPdvEsgotado(&q, o, inicio + 16) != 0, esgota);
      // The second a watcher must wake by: the first one in which the limit has passed.
      EXPECT_EQ(PrazoQuadroPdv(&q, o), esgota ? inicio + 16 : 0);
      LiberaQuadroPdv(&q);
    }
  }
}

}  // namespace
