// fakestone: a fake Stone host for the tests, the demo and the road benchmark. It answers the
// module's acceptor and terminal-management POSTs over HTTPS (a test CA of its own, kept in the
// directory given) or plain HTTP, on loopback only: it takes card data and its keys are not
// secret. Knobs come from a command file (written aside, renamed into place, taken whole and
// deleted); every complete request is one JSON line of the request log (fakestone_registro.h),
// written when it is answered, and its path a line of the arrivals log as soon as it is read.
// With --resumo the log's lines leave out the request's header lines and body: what a load
// bench counts (connections, requests) without the host spending, on the cores it shares with
// the module, an escaped copy of every request.
// Usage: fakestone --porta P --dir D [--http] [--registro F] [--resumo] [--chegadas F]
//                  [--comandos F] [--tabelas F]
//        fakestone --cifra <text>   prints the hex a comunic.ini stores for the text
// It prints "pronto" once it listens and runs until SIGTERM.
#include <fcntl.h>
#include <jansson.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chavemestra.h"
#include "fakestone.h"
#include "tcp_lib.h"
#include "testcert.h"
#include "ws_certificado.h"
#include "ws_conexao.h"
#include "ws_erros.h"
#include "ws_http.h"
#include "ws_servidor.h"
#include "ws_tls.h"

namespace {

constexpr int kOciosoSegundos = 60;   // an idle keep-alive connection is closed after this
constexpr int kHandshakeSegundos = 10;
constexpr size_t kPedaco = 64;        // chunk size of chunked answers

struct Opcoes {
  int porta = 0;
  std::string dir, registro, chegadas, comandos;
  bool http = false;
  bool resumo = false;  // the request log without header lines and body
};

Opcoes g;
std::string g_certificado, g_chave;  // the server's own, in g.dir
int g_registro = -1;                 // the request log, O_APPEND
int g_chegadas = -1;                 // the arrivals log, O_APPEND
std::mutex g_mutexRegistro;
int64_t g_sequencia = 0;             // guarded by g_mutexRegistro
std::atomic<int64_t> g_conexoes{0};
// The server's certificate and key, loaded once for each connection open at the same time and
// kept for the next: mbed TLS may cache tables in a key's curve group while signing, so one
// key is never in two handshakes at once.
std::mutex g_mutexChaves;
std::vector<WS_CHAVE_PROPRIA *> g_chavesLivres;  // guarded by g_mutexChaves

bool Existe(const std::string &caminho) {
  struct stat st;
  return stat(caminho.c_str(), &st) == 0;
}

// Written aside and renamed into place, so a reader never sees half a file.
bool GravaInteiro(const std::string &caminho, const char *pem) {
  const std::string aside = caminho + ".novo";
  return TC_Grava(aside.c_str(), pem) == 0 && rename(aside.c_str(), caminho.c_str()) == 0;
}

// The first start on the directory makes a CA and a "localhost" certificate (P-256); later
// starts keep them, so a module that trusts ca.crt trusts this host again. ca.crt comes last:
// once it exists the rest does.
bool PreparaCertificados() {
  g_certificado = g.dir + "/servidor.crt";
  g_chave = g.dir + "/servidor.key";
  const std::string ac = g.dir + "/ca.crt";
  if (Existe(ac) && Existe(g_certificado) && Existe(g_chave)) return true;
  TC_PAR autoridade, servidor;
  const char *dns[] = {"localhost"};
  const uint32_t ip[] = {0x7F000001};
  TC_PEDIDO pedido = {"localhost", dns, 1, ip, 1, -1, 3650, TC_CHAVE_EC};
  if (TC_CriaAc("fakestone CA", TC_CHAVE_EC, &autoridade) != 0 ||
      TC_CriaCertificado(&autoridade, &pedido, &servidor) != 0)
    return false;
  bool ok = GravaInteiro(g_chave, servidor.chave) &&
            GravaInteiro(g_certificado, servidor.certificado) &&
            GravaInteiro(ac, autoridade.certificado);
  memset(&autoridade, 0, sizeof autoridade);
  memset(&servidor, 0, sizeof servidor);
  return ok;
}

const char *NomeMetodo(int metodo) {
  switch (metodo) {
    case WS_METODO_GET: return "GET";
    case WS_METODO_POST: return "POST";
    case WS_METODO_HEAD: return "HEAD";
    case WS_METODO_PUT: return "PUT";
    case WS_METODO_DELETE: return "DELETE";
    default: return "?";
  }
}

const char *Frase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// A JSON string of any bytes: as they are when they are UTF-8, else read as Latin-1.
json_t *TextoJson(const char *dados, size_t tamanho) {
  if (json_t *s = json_stringn(dados, tamanho)) return s;
  std::string utf8;
  for (size_t i = 0; i < tamanho; ++i) {
    unsigned char c = static_cast<unsigned char>(dados[i]);
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return json_stringn(utf8.data(), utf8.size());
}

// One line per complete request, one write each on the O_APPEND file.
void Registra(int64_t conexao, const WS_CONEXAO *c, int status) {
  if (g_registro < 0) return;
  const WS_CABECALHO &h = c->cabecalho;
  std::lock_guard<std::mutex> trava(g_mutexRegistro);
  json_t *linha = json_object();
  json_object_set_new(linha, "sequencia", json_integer(++g_sequencia));
  json_object_set_new(linha, "conexao", json_integer(conexao));
  json_object_set_new(linha, "tls", json_boolean(c->tls != nullptr));
  json_object_set_new(linha, "metodo", json_string(NomeMetodo(h.metodo)));
  json_object_set_new(linha, "caminho", TextoJson(h.caminho, strlen(h.caminho)));
  if (!g.resumo) {
    json_object_set_new(linha, "cabecalhos", TextoJson(h.texto.dados ? h.texto.dados : "",
                                                       h.texto.tamanho));
    json_object_set_new(linha, "corpo", TextoJson(c->resposta.dados ? c->resposta.dados : "",
                                                  c->resposta.tamanho));
  }
  json_object_set_new(linha, "status", json_integer(status));
  char *texto = json_dumps(linha, JSON_COMPACT);
  json_decref(linha);
  if (texto == nullptr) return;
  std::string s = std::string(texto) + "\n";
  free(texto);
  if (write(g_registro, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
    fprintf(stderr, "fakestone: registro incompleto\n");
}

// A request's path as soon as it is read, before a delay holds it: the request log has it
// only once answered, so a test that must act while the host holds a request waits for this.
void RegistraChegada(const char *caminho) {
  if (g_chegadas < 0) return;
  const std::string s = std::string(caminho) + "\n";
  if (write(g_chegadas, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
    fprintf(stderr, "fakestone: chegada incompleta\n");
}

// Sends the answer as the departure asks: false when the connection must end after it.
bool Envia(WS_CONEXAO *c, const fakestone::Resposta &r, const fakestone::Desvio &d) {
  const bool fechamento = d.envio == "fechamento";
  const bool continua = c->cabecalho.keepAlive && !fechamento;
  std::string cabecalho = "HTTP/1.1 " + std::to_string(r.status) + " " + Frase(r.status) +
                          "\r\nContent-Type: " + r.tipo + "\r\n";
  if (d.envio == "chunked")
    cabecalho += "Transfer-Encoding: chunked\r\n";
  else if (!fechamento)
    cabecalho += "Content-Length: " + std::to_string(r.corpo.size()) + "\r\n";
  cabecalho += continua ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  std::string tudo = cabecalho;
  if (d.envio == "chunked") {
    char tamanho[32];
    for (size_t i = 0; i < r.corpo.size(); i += kPedaco) {
      const size_t n = std::min(kPedaco, r.corpo.size() - i);
      snprintf(tamanho, sizeof tamanho, "%zx\r\n", n);
      tudo += tamanho + r.corpo.substr(i, n) + "\r\n";
    }
    tudo += "0\r\n\r\n";
  } else {
    tudo += r.corpo;
  }
  if (d.gotejaMs <= 0) return WS_Envia(c, tudo.data(), tudo.size()) == WS_OK && continua;
  // A byte at a time, each its own write (its own record over TLS): a reader sees data
  // arrive all along and never a silence as long as a time-out. A client that gave up ends it.
  for (char byte : tudo) {
    if (WS_Envia(c, &byte, 1) != WS_OK) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(d.gotejaMs));
  }
  return continua;
}

// A loaded certificate and key no other connection holds: a kept one, else loaded now (null
// when the files cannot be read).
WS_CHAVE_PROPRIA *TomaChave() {
  {
    std::lock_guard<std::mutex> trava(g_mutexChaves);
    if (!g_chavesLivres.empty()) {
      WS_CHAVE_PROPRIA *chave = g_chavesLivres.back();
      g_chavesLivres.pop_back();
      return chave;
    }
  }
  WS_CHAVE_PROPRIA *chave = nullptr;
  return WS_CarregaPropria(g_certificado.c_str(), g_chave.c_str(), nullptr, 1, &chave) == 0
             ? chave
             : nullptr;
}

void DevolveChave(WS_CHAVE_PROPRIA *chave) {
  if (chave == nullptr) return;
  std::lock_guard<std::mutex> trava(g_mutexChaves);
  g_chavesLivres.push_back(chave);
}

void Atende(int socket) {
  const int64_t numero = ++g_conexoes;
  // Handshake messages and answers go out as they are written, not held for an ACK.
  TCP_SetTcpNoDelay(socket, 1);
  auto c = std::make_unique<WS_CONEXAO>();
  WS_ConexaoInicia(c.get(), socket, kOciosoSegundos);
  WS_CHAVE_PROPRIA *propria = nullptr;
  bool pronta = true;
  if (!g.http) {
    propria = TomaChave();
    pronta = propria != nullptr;
    const WS_CREDENCIAIS credenciais = {propria, nullptr};
    pronta = pronta && WS_TlsInicia(c.get(), kHandshakeSegundos, 1, &credenciais, nullptr,
                                    nullptr, nullptr, nullptr) == WS_OK;
  }
  while (pronta && WS_HttpLeRequisicao(c.get()) == WS_OK) {
    const std::string caminho = c->cabecalho.caminho;
    RegistraChegada(caminho.c_str());
    fakestone::Desvio d;
    fakestone::Resposta r;
    if (c->cabecalho.metodo == WS_METODO_POST) {
      d = fakestone::ProximoDesvio(caminho);
      r = fakestone::Responde(caminho,
                              std::string(c->resposta.dados ? c->resposta.dados : "",
                                          c->resposta.tamanho),
                              d);
    } else {
      r.status = 405;
      r.tipo = "text/plain";
      r.corpo = "Method Not Allowed";
    }
    if (d.atrasoMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d.atrasoMs));
    Registra(numero, c.get(), d.fecha ? 0 : r.status);
    if (d.fecha || !Envia(c.get(), r, d)) break;
  }
  WS_ConexaoFecha(c.get());
  DevolveChave(propria);
}

// Takes the command file whole every 50 ms. The file goes only once every line of it is in
// force: a writer takes its disappearance as the sign that the next request meets its knobs,
// and a request served between the two would get the normal answer.
void LeComandos() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FILE *f = fopen(g.comandos.c_str(), "re");
    if (f == nullptr) continue;
    std::string conteudo;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) conteudo.append(b, n);
    fclose(f);
    size_t de = 0;
    while (de < conteudo.size()) {
      size_t fim = conteudo.find('\n', de);
      if (fim == std::string::npos) fim = conteudo.size();
      std::string linha = conteudo.substr(de, fim - de);
      if (!linha.empty() && linha.back() == '\r') linha.pop_back();
      const std::string erro = fakestone::ExecutaComando(linha);
      if (!erro.empty()) fprintf(stderr, "fakestone: %s (%s)\n", erro.c_str(), linha.c_str());
      de = fim + 1;
    }
    unlink(g.comandos.c_str());
  }
}

int Cifra(const char *texto) {
  const uint32_t n = static_cast<uint32_t>(strlen(texto));
  std::string bytes(texto, n);
  CifraValorConfig(bytes.data(), n);
  std::string hex(2 * n + 1, '\0');
  ConverteBytesHexTexto(hex.data(), reinterpret_cast<const uint8_t *>(bytes.data()), n);
  printf("%s\n", hex.c_str());
  return 0;
}

int Uso() {
  fprintf(stderr,
          "uso: fakestone --porta P --dir D [--http] [--registro ARQ] [--resumo] "
          "[--chegadas ARQ] [--comandos ARQ] [--tabelas ARQ]\n       fakestone --cifra TEXTO\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  fakestone::DefineArquivoTabelas(FAKESTONE_TABELAS_PADRAO);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--http") {
      g.http = true;
    } else if (a == "--resumo") {
      g.resumo = true;
    } else if (i + 1 < argc && a == "--cifra") {
      return Cifra(argv[i + 1]);
    } else if (i + 1 < argc && a == "--porta") {
      g.porta = atoi(argv[++i]);
    } else if (i + 1 < argc && a == "--dir") {
      g.dir = argv[++i];
    } else if (i + 1 < argc && a == "--registro") {
      g.registro = argv[++i];
    } else if (i + 1 < argc && a == "--chegadas") {
      g.chegadas = argv[++i];
    } else if (i + 1 < argc && a == "--comandos") {
      g.comandos = argv[++i];
    } else if (i + 1 < argc && a == "--tabelas") {
      fakestone::DefineArquivoTabelas(argv[++i]);
    } else {
      return Uso();
    }
  }
  if (g.porta <= 0 || g.porta > 65535 || g.dir.empty()) return Uso();
  signal(SIGPIPE, SIG_IGN);
  mkdir(g.dir.c_str(), 0700);
  if (!g.http && !PreparaCertificados()) {
    fprintf(stderr, "fakestone: certificados em %s nao puderam ser feitos\n", g.dir.c_str());
    return 1;
  }
  if (!g.registro.empty()) {
    g_registro = open(g.registro.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (g_registro < 0) {
      fprintf(stderr, "fakestone: registro %s nao abre\n", g.registro.c_str());
      return 1;
    }
  }
  if (!g.chegadas.empty()) {
    g_chegadas = open(g.chegadas.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (g_chegadas < 0) {
      fprintf(stderr, "fakestone: chegadas %s nao abre\n", g.chegadas.c_str());
      return 1;
    }
  }
  const int escuta = WS_Escuta("127.0.0.1", static_cast<unsigned short>(g.porta));
  if (escuta < 0) {
    fprintf(stderr, "fakestone: porta %d indisponivel (%d)\n", g.porta, escuta);
    return 1;
  }
  if (!g.comandos.empty()) std::thread(LeComandos).detach();
  printf("pronto\n");
  fflush(stdout);
  for (;;) {
    int socket = -1;
    const int rc = WS_AguardaConexao(escuta, 3600, &socket);
    if (rc == WS_OK)
      std::thread(Atende, socket).detach();
    else if (rc != WS_ERRO_TIMEOUT)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // e.g. out of descriptors
  }
}
