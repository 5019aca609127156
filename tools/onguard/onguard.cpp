// Stand-in for the card-data decryption library. Its answers follow a script: the file named by
// MORVO_ONGUARD_ROTEIRO holds one line per send, "<code>|<text>|<value 1>|<value 2>...", the
// last line serving every later send (no file: code 99). The preparation refuses the key
// serial number "KSNRUIM" with code 3. Every call is appended to the file
// named by MORVO_PLUGIN_REGISTRO: "prepara <mode> <ksn> <kind>:<value>..." and
// "envia <url> <proxy> <code>", so that a test sees which URL got each try.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "onguard_biblioteca.h"
#include "registro_plugin.h"
#include "reserva_assinatura.h"

RESERVA_ASSINATURA_DEFINE

namespace {

int g_envios = 0;

// The script's line for the send `n` (0 first), split at '|'.
std::vector<std::string> LinhaRoteiro(int n) {
  const char *caminho = getenv("MORVO_ONGUARD_ROTEIRO");
  FILE *f = caminho != nullptr ? fopen(caminho, "r") : nullptr;
  if (f == nullptr) return {"99", "sem roteiro"};
  std::vector<std::string> ultima{"99", "roteiro vazio"};
  char linha[4096];
  for (int i = 0; i <= n && fgets(linha, sizeof linha, f) != nullptr; ++i) {
    std::string texto(linha, strcspn(linha, "\r\n"));
    ultima.clear();
    size_t inicio = 0;
    for (size_t barra; (barra = texto.find('|', inicio)) != std::string::npos; inicio = barra + 1)
      ultima.push_back(texto.substr(inicio, barra - inicio));
    ultima.push_back(texto.substr(inicio));
  }
  fclose(f);
  return ultima;
}

void Copia(char *destino, size_t tamanho, const std::string &texto) {
  snprintf(destino, tamanho, "%s", texto.c_str());
}

int32_t Prepara(OnGuardPedido *pedido, OnGuardResposta *resposta) {
  std::string campos;
  for (int32_t i = 0; i < pedido->quantidade && i < ONGUARD_MAX_CAMPOS; ++i)
    campos += " " + std::to_string(pedido->campos[i].tipo) + ":" + pedido->campos[i].valor;
  plugin_teste::Registra("prepara %s %s%s", pedido->modo, pedido->ksn, campos.c_str());
  if (strcmp(pedido->ksn, "KSNRUIM") == 0) {
    Copia(resposta->texto, sizeof resposta->texto, "KSN recusado");
    return 3;
  }
  return 0;
}

int32_t Envia(const OnGuardPedido *pedido, const char *url, const char *proxy,
              OnGuardResposta *resposta) {
  const std::vector<std::string> linha = LinhaRoteiro(g_envios++);
  const int32_t codigo = atoi(linha[0].c_str());
  plugin_teste::Registra("envia %s %s %d", url, proxy, codigo);
  if (linha.size() > 1) Copia(resposta->texto, sizeof resposta->texto, linha[1]);
  for (size_t i = 2; i < linha.size() && static_cast<int32_t>(i - 2) < pedido->quantidade; ++i)
    Copia(resposta->valores[i - 2], sizeof resposta->valores[i - 2], linha[i]);
  return codigo;
}

const OnGuardOperacoes kOperacoes = {Prepara, Envia};

}  // namespace

// The build without the export names its table otherwise.
#if ONGUARD_SEM_EXPORT
#define ONGUARD_NOME_TABELA decifraOnGuard_v2
#else
#define ONGUARD_NOME_TABELA decifraOnGuard_v3
#endif
extern "C" __attribute__((visibility("default"))) const OnGuardOperacoes *ONGUARD_NOME_TABELA(void) {
  return &kOperacoes;
}
