// fuzz_stone_respostas: libFuzzer target for the Stone host answers. Every input is read with
// each message table of the module and released (the leak checker sees what stays), and is
// given to the answer reader of every host operation.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "mensagens_acceptor.h"
#include "ws_xml.h"

using namespace stone;

int FuzzStoneRespostasEntrada(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 0x10000) return 0;
  auto copia = fuzz_util::FuzzCopia(dados, tamanho);
  const char *texto = reinterpret_cast<const char *>(copia.get());
  const int32_t n = static_cast<int32_t>(tamanho);

  for (const TabelaMensagemHost &t : TabelasMensagemHost) {
    void *registro = calloc(1, t.tamanhoRegistro);
    if (registro == nullptr) return 0;
    WS_XmlParse(t.tabela, texto, n, registro);
    WS_LiberaEstrutura(t.tabela, registro);
    free(registro);
  }
  TratamentoTabelasHost tabelas = {
      [](void *, const MgmtPlanRplcmnt *, RegEmpresaStone *) -> int32_t { return 1; },
      [](void *, const AccptrCfgtnUpd *, RegEmpresaStone *) {}, nullptr};
  RespostaHost *resposta = static_cast<RespostaHost *>(malloc(sizeof(RespostaHost)));
  if (resposta == nullptr) return 0;
  for (int operacao : {0, 1, 2, 3, 4, 5, 99}) {
    LeRespostaHost(operacao, texto, n, resposta, &tabelas, nullptr);
    // Every slot stays a terminated text.
    if (memchr(resposta->textoRejeicao, '\0', sizeof resposta->textoRejeicao) == nullptr ||
        memchr(resposta->cupomCliente, '\0', sizeof resposta->cupomCliente) == nullptr)
      __builtin_trap();
  }
  free(resposta);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  return FuzzStoneRespostasEntrada(dados, tamanho);
}
