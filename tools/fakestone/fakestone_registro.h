// fakestone_registro: reading fakestone's request log and writing its command file, for the
// tests, the end-to-end tests and the benchmark. Header-only (jansson, which websvc links).
//
// Request log (--registro): one JSON line per complete request, in the order they are answered:
//   {"sequencia":1,"conexao":1,"tls":true,"metodo":"POST","caminho":"/stone/Authorize",
//    "cabecalhos":"<request line and header lines>","corpo":"<body>","status":200}
// status is the one given (0: the connection was closed without an answer). With --resumo the
// lines have no "cabecalhos" and no "corpo" (read as empty). A request held by
// "atraso" shows only once its delay ran out, after any answered meanwhile.
//
// Arrivals log (--chegadas): the path of each request, one line, as soon as it is read.
//
// Command file (--comandos): lines taken whole and deleted by fakestone; the forms are listed
// in fakestone_comandos.cpp ("/a/Authorize 2 status 503", "versoes 1 2 3 4", ...).
#pragma once

#include <jansson.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace fakestone {

struct Pedido {
  int64_t sequencia = 0;
  int64_t conexao = 0;
  bool tls = false;
  std::string metodo, caminho, cabecalhos, corpo;
  int status = 0;
};

inline std::string TextoDe(json_t *objeto, const char *chave) {
  json_t *v = json_object_get(objeto, chave);
  return json_is_string(v) ? std::string(json_string_value(v), json_string_length(v)) : "";
}

// The whole file as it stands (a missing file reads as empty).
inline std::string LeArquivoRegistro(const std::string &arquivo) {
  std::string conteudo;
  FILE *f = fopen(arquivo.c_str(), "re");
  if (f == nullptr) return conteudo;
  char b[8192];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) conteudo.append(b, n);
  fclose(f);
  return conteudo;
}

// Every complete line of the log (a missing file is an empty log).
inline std::vector<Pedido> LeRegistro(const std::string &arquivo) {
  std::vector<Pedido> pedidos;
  const std::string conteudo = LeArquivoRegistro(arquivo);
  for (size_t de = 0, fim; (fim = conteudo.find('\n', de)) != std::string::npos; de = fim + 1) {
    json_error_t erro;
    json_t *linha = json_loadb(conteudo.data() + de, fim - de, 0, &erro);
    if (linha == nullptr) continue;
    Pedido p;
    p.sequencia = json_integer_value(json_object_get(linha, "sequencia"));
    p.conexao = json_integer_value(json_object_get(linha, "conexao"));
    p.tls = json_is_true(json_object_get(linha, "tls"));
    p.metodo = TextoDe(linha, "metodo");
    p.caminho = TextoDe(linha, "caminho");
    p.cabecalhos = TextoDe(linha, "cabecalhos");
    p.corpo = TextoDe(linha, "corpo");
    p.status = static_cast<int>(json_integer_value(json_object_get(linha, "status")));
    pedidos.push_back(p);
    json_decref(linha);
  }
  return pedidos;
}

// The paths of the arrivals log, in arrival order (a missing file is an empty log).
inline std::vector<std::string> LeChegadas(const std::string &arquivo) {
  std::vector<std::string> caminhos;
  const std::string conteudo = LeArquivoRegistro(arquivo);
  for (size_t de = 0, fim; (fim = conteudo.find('\n', de)) != std::string::npos; de = fim + 1)
    caminhos.push_back(conteudo.substr(de, fim - de));
  return caminhos;
}

// Waits (up to ms) until the arrivals log holds `quantos` requests on the path.
inline bool EsperaChegadas(const std::string &arquivo, const std::string &caminho, size_t quantos,
                           int ms) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t n = 0;
    for (const std::string &c : LeChegadas(arquivo)) n += c == caminho;
    if (n >= quantos) return true;
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reads fakestone's standard output until it says "pronto" (it listens, and with HTTPS its
// ca.crt exists): false when it ended or stayed silent for ms.
inline bool EsperaPronto(int saida, int ms) {
  std::string texto;
  char b[256];
  while (texto.find("pronto\n") == std::string::npos) {
    pollfd p = {saida, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    const ssize_t n = read(saida, b, sizeof b);
    if (n <= 0) return false;
    texto.append(b, static_cast<size_t>(n));
  }
  return true;
}

inline bool EsperaSumir(const std::string &arquivo, int ms) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  struct stat st;
  while (stat(arquivo.c_str(), &st) == 0) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Writes one command (written aside, renamed into place) and waits until fakestone took it:
// once the file is gone its knobs are in force.
inline bool Comanda(const std::string &arquivo, const std::string &linha, int ms = 5000) {
  if (!EsperaSumir(arquivo, ms)) return false;
  const std::string aside = arquivo + ".novo";
  FILE *f = fopen(aside.c_str(), "we");
  if (f == nullptr) return false;
  const bool escrito = fwrite(linha.data(), 1, linha.size(), f) == linha.size() &&
                       fputc('\n', f) != EOF;
  if (fclose(f) != 0 || !escrito || rename(aside.c_str(), arquivo.c_str()) != 0) return false;
  return EsperaSumir(arquivo, ms);
}

}  // namespace fakestone
