// respostas_safra: the replies to the PDV (see respostas_safra.h).
#include "respostas_safra.h"

#include <string.h>

#include "areas_safra.h"
#include "campospdv.h"
#include "interpdv.h"
#include "pdv_layout.h"

namespace safra {

namespace {

constexpr size_t kTamBlocoH = 85;

HeaderPdv *Resposta() { return reinterpret_cast<HeaderPdv *>(g_respostaSafra); }

}  // namespace

// Appends after the data the header already counts, so that size must be right on entry and 17
// bytes must be free behind it. The first byte, 16, is the length of what follows: 1 + 3 + 1 + 2 +
// 1 + 8.
uint16_t MontaItemQ(uint8_t *resposta, char flag, const char *codigo) {
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(resposta);
  uint16_t dados = PdvTamDados(h);
  uint8_t *q = resposta + PDV_TAM_HEADER + dados;
  q[0] = 16;
  q[1] = 'Q';
  memcpy(q + 2, "004", 3);
  q[5] = static_cast<uint8_t>(flag);
  q[6] = static_cast<uint8_t>(codigo[0]);
  // An empty code gives two NULs without reading past its end.
  q[7] = static_cast<uint8_t>(codigo[0] != '\0' ? codigo[1] : '\0');
  q[8] = '\0';
  memset(q + 9, '0', 8);
  PdvDefineTamDados(h, static_cast<uint16_t>(dados + 17));
  return 17;
}

uint16_t MontaRespostaPdv(uint8_t resultado, const char *texto, const char *codigo) {
  memset(g_respostaSafra, 0, sizeof g_respostaSafra);
  // The reply keeps the request's header except for the result and the data size, both set below.
  memcpy(g_respostaSafra, g_requisicaoSafra, PDV_TAM_HEADER);
  Resposta()->tipo_msg = resultado;
  uint32_t pos = PDV_TAM_HEADER;
  pos += AdicionaCampoPdv(g_respostaSafra + pos, 'D', texto, static_cast<uint32_t>(strnlen(texto, 254)));
  char bloco[kTamBlocoH];
  memset(bloco, '0', sizeof bloco);
  // Code "05" gives "05" and 83 zeros; a lone "5" reads as "50".
  memcpy(bloco, codigo, strnlen(codigo, 2));
  pos += AdicionaCampoPdv(g_respostaSafra + pos, 'H', bloco, sizeof bloco);
  // Must come before MontaItemQ, which finds the end of the data from this size and adds its own
  // 17 bytes.
  PdvDefineTamDados(Resposta(), static_cast<uint16_t>(pos - PDV_TAM_HEADER));
  if (resultado != 0) pos += MontaItemQ(g_respostaSafra, '1', codigo);
  return static_cast<uint16_t>(pos);
}

void MontaRespostaVazia(uint8_t resultado, uint16_t *tamanho) {
  memset(g_respostaSafra, 0, sizeof g_respostaSafra);
  memcpy(g_respostaSafra, g_requisicaoSafra, PDV_TAM_HEADER);
  Resposta()->tipo_msg = resultado;
  // The copied header still carries the request's data size.
  PdvDefineTamDados(Resposta(), 0);
  if (tamanho != nullptr) *tamanho = PDV_TAM_HEADER;
}

extern "C" void EnviaRespostaSafra(uint8_t resultado, const char *texto, const char *codigo) {
  uint16_t n = MontaRespostaPdv(resultado, texto, codigo);
  EnviaMensagemPdvLimpa(g_respostaSafra, n);
}

}  // namespace safra
