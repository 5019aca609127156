// The reduced copy of a broadcast request and the two fixed answers of the dispatcher.

#include "respostas_simples.h"

#include <string.h>

#include "catalogo.h"
#include "mensagem_pdv.h"
#include "resposta_pdv.h"

namespace {

// Answers with a single 'D' item and no result item. RespondePdvItens builds in its own block, so
// the request is only read. A null argument or a message shorter than a header gets no answer, and
// a failed send is not reported.
void RespondeTexto(int resultado, const uint8_t *msg, int32_t tamanho, RegPdv *pdv,
                   const char *texto) {
  if (msg == nullptr || pdv == nullptr || texto == nullptr ||
      tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return;
  // The casts matter: variadic arguments are not converted, and RespondePdvItens reads exactly
  // int, const void * and int.
  RespondePdvItens(resultado, msg, pdv, 1, static_cast<int>('D'), static_cast<const void *>(texto),
                   static_cast<int>(strlen(texto)));
}

}  // namespace

extern "C" int32_t CopiaMensagemLimitada(uint8_t *destino, const uint8_t *msg, int32_t tamanho) {
  if (destino == nullptr || msg == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return 0;
  memcpy(destino, msg, PDV_TAM_HEADER);
  const uint8_t *dados = msg + PDV_TAM_HEADER;
  const size_t tam = TamanhoDadosPresentes(msg, tamanho);
  size_t copiado = 0;
  size_t pos = 0;
  for (;;) {
    // One field with its NUL (the last may run to the end of the data without one).
    const size_t inicio = pos;
    if (!ProximoCampoPdv(dados, tam, &pos, nullptr)) break;
    const size_t n = pos - inicio;
    // Fields are copied whole, and the copy ends at the first that does not fit, even if a later
    // one would. The total stays below COPIA_LIMITADA_TAMANHO: with 10 bytes left, a field of 9 is
    // copied and one of 10 is not.
    if (PDV_TAM_HEADER + copiado + n >= COPIA_LIMITADA_TAMANHO) break;
    memcpy(destino + PDV_TAM_HEADER + copiado, dados + inicio, n);
    copiado += n;
  }
  // The copied header still carries the full request's data length, so it is set to the bytes
  // kept.
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(destino), static_cast<uint16_t>(copiado));
  return static_cast<int32_t>(PDV_TAM_HEADER + copiado);
}

extern "C" void RespondeSubFuncaoInvalida(const uint8_t *msg, int32_t tamanho, RegPdv *pdv) {
  RespondeTexto(RESULTADO_SUBFUNCAO_INVALIDA, msg, tamanho, pdv,
                TextoCatalogo("MsgSubFuncaoInvalida"));
}

extern "C" void RespondeFechamentoTerminal(const uint8_t *msg, int32_t tamanho, RegPdv *pdv) {
  RespondeTexto(RESULTADO_TERMINAL_FECHADO, msg, tamanho, pdv, TEXTO_TERMINAL_FECHADO);
}
