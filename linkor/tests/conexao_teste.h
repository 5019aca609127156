// Test support for the host connection units: what the connection's callbacks said, a loopback
// listener, raw socket reads and writes for a peer that speaks bytes, and a peer that is itself
// a prepared host connection on the accepted socket.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "conexaohost.h"
#include "gwpc1.h"
#include "qd_socket.h"
#include "sessaogwp.h"

namespace conexao_teste {

// Everything the callbacks received, process-wide (the callbacks carry no context).
struct Registro {
  std::mutex mu;
  std::vector<std::string> trace, auditoria, operador, status, controle;

  void Limpa() {
    std::lock_guard<std::mutex> g(mu);
    trace.clear();
    auditoria.clear();
    operador.clear();
    status.clear();
    controle.clear();
  }
  bool Tem(std::vector<std::string> Registro::*lista, const std::string &texto) {
    std::lock_guard<std::mutex> g(mu);
    const auto &l = this->*lista;
    return std::find(l.begin(), l.end(), texto) != l.end();
  }
  std::vector<std::string> Copia(std::vector<std::string> Registro::*lista) {
    std::lock_guard<std::mutex> g(mu);
    return this->*lista;
  }
};

inline Registro &Visto() {
  static Registro r;
  return r;
}

inline void Anota(std::vector<std::string> Registro::*lista, const std::string &texto) {
  std::lock_guard<std::mutex> g(Visto().mu);
  (Visto().*lista).push_back(texto);
}

inline void CbTrace(const char *t) { Anota(&Registro::trace, t); }
inline void CbAuditoria(const char *t) { Anota(&Registro::auditoria, t); }
inline void CbOperador(const char *t) { Anota(&Registro::operador, t); }
inline void CbStatus(int32_t, const char *, const char *status, int32_t codigo) {
  Anota(&Registro::status, std::string(status) + (codigo ? " (falha)" : ""));
}
inline void CbControle(ConexaoHost *, const GWP_Buffer *msg) {
  Anota(&Registro::controle,
        std::string(reinterpret_cast<const char *>(GWP_BufferData(msg)), GWP_BufferDataLen(msg)));
}

struct Opcoes {
  uint8_t tipo = CABECALHO_BINARIO_MSB;
  int32_t largura = 0;
  int32_t tls = 0;
  int32_t criptoGateway = 0;
  int32_t gwpPrtl = 0;
  int32_t envelope = 0;
  std::string arquivoCert;
};

inline RegistroIdentificacao Identificacao() {
  RegistroIdentificacao r;
  MontaIdentificacao(42, &r);
  return r;
}

// Prepares a connection with callbacks that record into Visto().
inline QD_STATUS Prepara(ConexaoHost *c, const Opcoes &o) {
  ConfigConexaoHost config;
  IniciaConfigConexaoHost(&config);
  config.tls = o.tls;
  config.rede = 7;
  config.tipoCabecalho = o.tipo;
  config.tamanhoMaximo = 16384;
  std::snprintf(config.arquivoCert, sizeof config.arquivoCert, "%s", o.arquivoCert.c_str());
  config.numeroConexao = 1;
  config.criptoGateway = o.criptoGateway;
  config.gwpPrtl = o.gwpPrtl;
  CallbacksConexao cb;
  IniciaCallbacksConexao(&cb);
  cb.envelope = o.envelope;
  cb.largura = o.largura;
  cb.trace = CbTrace;
  cb.auditoria = CbAuditoria;
  cb.mensagemOperador = CbOperador;
  cb.statusConexao = CbStatus;
  cb.mensagemControle = CbControle;
  TransporteConexao tr;
  IniciaTransporteConexao(&tr);
  const RegistroIdentificacao id = Identificacao();
  return PreparaConexaoHost(c, &config, &cb, &tr, &id);
}

// A stream socket listening on 127.0.0.1 at a port the system chose.
struct Escuta {
  QD_SOCKET s;
  uint16_t porta = 0;
  Escuta() {
    QD_SocketStartup();
    QD_SOCKADDR a;
    EXPECT_EQ(QD_SocketCreate(&s, QD_AF_INET, QD_SOCK_STREAM, QD_IPPROTO_TCP), 0);
    EXPECT_EQ(QD_SockAddrObjParse(&a, "127.0.0.1", QD_AF_INET, 0, 0), 0);
    EXPECT_EQ(QD_SocketBindObj(&s, &a), 0);
    EXPECT_EQ(QD_SocketGetLocalAddrObj(&s, &a), 0);
    EXPECT_EQ(QD_SocketListen(&s, 4), 0);
    uint16_t p = 0;
    QD_SockAddrObjGetPort(&a, &p);
    porta = p;
  }
  ~Escuta() { QD_SocketClose(&s); }
  // The next connection, blocking.
  QD_SOCKET Aceita() {
    QD_SOCKET n;
    QD_SocketInit(&n);
    QD_SOCKADDR peer;
    EXPECT_EQ(QD_SocketAcceptObj(&n, &peer, &s), 0);
    QD_SocketSetBlocking(&n, 1);
    n.blocking = 1;
    return n;
  }
};

// Raw peer I/O on a blocking socket.
inline void EscreveTudo(QD_SOCKET *s, const std::string &bytes) {
  size_t feito = 0;
  while (feito < bytes.size()) {
    uint32_t n = 0;
    ASSERT_EQ(QD_SocketSend(s, &n, bytes.data() + feito, (uint32_t)(bytes.size() - feito), 0), 0);
    feito += n;
  }
}
inline std::string LeExato(QD_SOCKET *s, size_t n) {
  std::string r(n, '\0');
  size_t feito = 0;
  while (feito < n) {
    uint32_t k = 0;
    if (QD_SocketRecv(s, &k, &r[feito], (uint32_t)(n - feito), 0) || k == 0) break;
    feito += k;
  }
  r.resize(feito);
  return r;
}

// A type-0 frame: two length bytes, most significant first.
inline std::string Tipo0(const std::string &msg) {
  return std::string(1, (char)(msg.size() >> 8)) + std::string(1, (char)(msg.size() & 0xFF)) + msg;
}
inline std::string LeTipo0(QD_SOCKET *s) {
  std::string h = LeExato(s, 2);
  if (h.size() < 2) return "";
  return LeExato(s, ((uint8_t)h[0] << 8) | (uint8_t)h[1]);
}

// A GWP item frame with a message and a meta block, as a gateway writes it.
inline std::string QuadroGwp(const std::string &msg, const GWP_Buffer *meta) {
  GWP_Buffer m, corpo, saida;
  GWP_BufferInit(&m);
  GWP_BufferInit(&corpo);
  GWP_BufferInit(&saida);
  GWP_BufferAppend(&m, msg.data(), (uint32_t)msg.size());
  EXPECT_EQ(GWP_MessageBuild(nullptr, nullptr, nullptr, &corpo, &m, meta, nullptr), 0);
  EXPECT_EQ(GWP_FrameWrap(nullptr, nullptr, nullptr, &saida, &corpo), 0);
  std::string r(reinterpret_cast<const char *>(GWP_BufferData(&saida)), GWP_BufferDataLen(&saida));
  GWP_BufferFree(&m);
  GWP_BufferFree(&corpo);
  GWP_BufferFree(&saida);
  return r;
}

// A peer that is a host connection on the accepted socket, in the mode and role given.
inline void PreparaPar(ConexaoHost *par, const Opcoes &o, QD_SOCKET aceito, uint32_t modo,
                       uint32_t papel) {
  ASSERT_EQ(Prepara(par, o), 0);
  par->socket = aceito;
  QD_SocketSetBlocking(&par->socket, 0);
  par->conectada = 1;
  ASSERT_EQ(GWP_SetMode(&par->gwp, modo, papel), 0);
}

// A connection in mode 0x60 to a peer on loopback that speaks raw bytes.
struct Ligacao {
  Escuta escuta;
  ConexaoHost c;
  QD_SOCKET par;
  explicit Ligacao(const Opcoes &o = Opcoes()) {
    IniciaRelogioSessao();
    Visto().Limpa();
    IniciaConexaoHostVazia(&c);
    EXPECT_EQ(Prepara(&c, o), 0);
    EXPECT_EQ(IniciaConexaoHost(&c, "127.0.0.1", escuta.porta), 0);
    par = escuta.Aceita();
  }
  ~Ligacao() {
    FinalizaConexaoHost(&c);
    QD_SocketClose(&par);
  }
};

// Reads one whole GWP frame from a raw socket; its body, or "" when the bytes are no frame.
inline std::string LeQuadroGwp(QD_SOCKET *s) {
  std::string bytes;
  for (;;) {
    GWP_FrameInfo fi;
    std::memset(&fi, 0, sizeof fi);
    QD_STATUS st = GWP_FrameDetect(nullptr, nullptr, &fi,
                                   reinterpret_cast<const uint8_t *>(bytes.data()),
                                   (uint32_t)bytes.size());
    if (st == 0) return bytes.substr(fi.msgoffset, fi.msgsize);
    if (st != QD_EAGAIN) return "";
    std::string mais = LeExato(s, 1);
    if (mais.empty()) return "";
    bytes += mais;
  }
}

// The value of an item in a block of items, or "(ausente)".
inline std::string ItemDe(const std::string &itens, const char *tag) {
  const uint8_t *v[1];
  uint32_t n[1];
  const void *tags[1] = {tag};
  const uint32_t tamanhos[1] = {GWP_LEN_NUL};
  if (GWP_MetaGetMany(v, n, tags, tamanhos, 1, itens.data(), (uint32_t)itens.size()) || !v[0])
    return "(ausente)";
  return std::string(reinterpret_cast<const char *>(v[0]), n[0]);
}

inline std::string Texto(const void *p, uint32_t n) {
  return std::string(static_cast<const char *>(p), n);
}

}  // namespace conexao_teste
