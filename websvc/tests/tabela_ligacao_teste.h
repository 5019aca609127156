// A record and its binding table with every element kind, repetition form and capacity form,
// shared by the binding's tests and its fuzz targets; and a trace sink that keeps the lines.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "ws_ligacao.h"
#include "ws_trace.h"

namespace ligacao_teste {

struct Item {
  char codigo[8];
  int32_t quantidade;
};

struct Endereco {
  char *rua;
  char cidade[16];
};

struct Registro {
  char nome[16];            // text in place, 16 bytes
  char *descricao;          // text through a pointer, no limit
  char *apelido;            // text through a pointer, at most 9 bytes
  int32_t idade;            // integer in place
  int32_t *pontos;          // integer through a pointer
  int32_t ativo;            // boolean
  uint8_t chave[8];         // bytes in place, with their length
  int32_t tamChave;
  uint8_t *certificado;     // bytes through a pointer, with their length
  int32_t tamCertificado;
  Item itens[3];            // group array in place, at most 3
  int32_t numItens;
  Endereco *enderecos;      // group array through a pointer, no limit
  int32_t numEnderecos;
  char **tags;              // array of text pointers through a pointer, at most 4
  int32_t numTags;
  char codigos[2][4];       // text array in place, at most 2
  int32_t numCodigos;
  Endereco *principal;      // single group through a pointer
  char obs[8];              // inside the wrapper "Extra"
};

#define LT_VALOR(nome, tipo, campo, tipoValor, tam, tamanhos, cap) \
  {nome, tipo, 1, static_cast<int32_t>(offsetof(Registro, campo)), tipoValor, tam, tamanhos, cap, 0, -1, 0}
#define LT_FIM(nome, tipo) {nome, tipo, 0, 0, 0, 0, -1, 0, 0, -1, 0}
#define LT_ENDERECO                                                                          \
  {"Rua", WS_ELEM_SIMPLES, 1, static_cast<int32_t>(offsetof(Endereco, rua)),                 \
   WS_VALOR_TEXTO | WS_VALOR_PONTEIRO, sizeof(char *), -1, WS_SEM_LIMITE, 0, -1, 0},         \
  {"Cidade", WS_ELEM_SIMPLES, 1, static_cast<int32_t>(offsetof(Endereco, cidade)),           \
   WS_VALOR_TEXTO, 16, -1, 16, 0, -1, 0}

inline const WS_ELEMENTO kTabela[] = {
    LT_VALOR("Nome", WS_ELEM_SIMPLES, nome, WS_VALOR_TEXTO, 16, -1, 16),
    LT_VALOR("Descricao", WS_ELEM_SIMPLES, descricao, WS_VALOR_TEXTO | WS_VALOR_PONTEIRO,
             sizeof(char *), -1, WS_SEM_LIMITE),
    LT_VALOR("Apelido", WS_ELEM_SIMPLES, apelido, WS_VALOR_TEXTO | WS_VALOR_PONTEIRO,
             sizeof(char *), -1, ~9),
    LT_VALOR("Idade", WS_ELEM_INTEIRO, idade, WS_VALOR_INT32, 4, -1, 0),
    LT_VALOR("Pontos", WS_ELEM_INTEIRO, pontos, WS_VALOR_INT32 | WS_VALOR_PONTEIRO,
             sizeof(int32_t *), -1, 0),
    LT_VALOR("Ativo", WS_ELEM_BOOLEANO, ativo, WS_VALOR_BOOL, 4, -1, 0),
    LT_VALOR("Chave", WS_ELEM_BINARIO, chave, WS_VALOR_BYTES, 8,
             static_cast<int32_t>(offsetof(Registro, tamChave)), 8),
    LT_VALOR("Certificado", WS_ELEM_BINARIO, certificado, WS_VALOR_BYTES | WS_VALOR_PONTEIRO,
             sizeof(uint8_t *), static_cast<int32_t>(offsetof(Registro, tamCertificado)),
             WS_SEM_LIMITE),
    {"Item", WS_ELEM_GRUPO, 1, offsetof(Registro, itens), WS_VALOR_ESTRUTURA, sizeof(Item), -1,
     0, WS_REPETE_LOCAL, offsetof(Registro, numItens), 3},
    {"Codigo", WS_ELEM_SIMPLES, 1, offsetof(Item, codigo), WS_VALOR_TEXTO, 8, -1, 8, 0, -1, 0},
    {"Quantidade", WS_ELEM_INTEIRO, 1, offsetof(Item, quantidade), WS_VALOR_INT32, 4, -1, 0, 0,
     -1, 0},
    LT_FIM("Item", WS_ELEM_FIM_GRUPO),
    {"Endereco", WS_ELEM_GRUPO, 1, offsetof(Registro, enderecos), WS_VALOR_ESTRUTURA,
     sizeof(Endereco), -1, 0, WS_REPETE_PONTEIRO, offsetof(Registro, numEnderecos),
     WS_SEM_LIMITE},
    LT_ENDERECO,
    LT_FIM("Endereco", WS_ELEM_FIM_GRUPO),
    {"Tag", WS_ELEM_SIMPLES, 1, offsetof(Registro, tags), WS_VALOR_TEXTO | WS_VALOR_PONTEIRO,
     sizeof(char *), -1, WS_SEM_LIMITE, WS_REPETE_PONTEIRO, offsetof(Registro, numTags), ~4},
    {"Codigos", WS_ELEM_SIMPLES, 1, offsetof(Registro, codigos), WS_VALOR_TEXTO, 4, -1, 4,
     WS_REPETE_LOCAL, offsetof(Registro, numCodigos), 2},
    {"Principal", WS_ELEM_GRUPO, 1, offsetof(Registro, principal),
     WS_VALOR_ESTRUTURA | WS_VALOR_PONTEIRO, sizeof(Endereco), -1, 0, 0, -1, 0},
    LT_ENDERECO,
    LT_FIM("Principal", WS_ELEM_FIM_GRUPO),
    {"Extra", WS_ELEM_INVOLUCRO, 1, 0, 0, 0, -1, 0, 0, -1, 0},
    LT_VALOR("Obs", WS_ELEM_SIMPLES, obs, WS_VALOR_TEXTO, 8, -1, 8),
    LT_FIM("Extra", WS_ELEM_FIM_INVOLUCRO),
    LT_FIM(nullptr, WS_ELEM_FIM),
};

#undef LT_VALOR
#undef LT_FIM
#undef LT_ENDERECO

// Trace lines the library sent, kept for the tests to look at.
struct Traces {
  std::mutex mutex;
  std::vector<std::string> linhas;
};

inline Traces &TracesGuardados() {
  static Traces t;
  return t;
}

inline void GuardaTrace(int, const char *, size_t tamanho, const char *texto) {
  Traces &t = TracesGuardados();
  std::lock_guard<std::mutex> trava(t.mutex);
  t.linhas.emplace_back(texto, tamanho);
}

// Starts keeping the lines (forgetting older ones).
inline void CapturaTraces() {
  WS_TraceRegistraSink(GuardaTrace);
  WS_TraceRegistraNivel(nullptr);
  Traces &t = TracesGuardados();
  std::lock_guard<std::mutex> trava(t.mutex);
  t.linhas.clear();
}

// Whether a kept line begins with the text.
inline bool TraceComeca(const std::string &inicio) {
  Traces &t = TracesGuardados();
  std::lock_guard<std::mutex> trava(t.mutex);
  for (const std::string &l : t.linhas)
    if (l.compare(0, inicio.size(), inicio) == 0) return true;
  return false;
}

}  // namespace ligacao_teste
