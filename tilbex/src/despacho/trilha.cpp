// Stripping the track-1 part of a card field before a request goes to a network that does not
// take it.

#include "trilha.h"

#include <string.h>

#include <algorithm>
#include <array>

#include "configuracao.h"
#include "mensagem_pdv.h"
#include "servicos_rede.h"

namespace {

// Networks that keep a short track-1 part (trailing blanks trimmed) instead of losing it.
constexpr std::array<int32_t, 19> kRedesAparam = {4,   5,   27,  41,  48,  57,  64,
                                                   72,  73,  96,  98,  113, 119, 123,
                                                   125, 129, 136, 141, 160};
constexpr int32_t kRedeVisanet = 4;
constexpr int32_t kRedeServico6 = 6;

bool AparaSomente(int32_t rede) {
  if (rede == kRedeServico6) return TabRedeServico[kRedeServico6] != 1;
  return std::find(kRedesAparam.begin(), kRedesAparam.end(), rede) != kRedesAparam.end();
}

}  // namespace

extern "C" int32_t RetiraTrilha1(uint8_t *msg, int32_t *tamanho, int32_t rede) {
  if (msg == nullptr || tamanho == nullptr || *tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return 0;
  if (RedeTemFlag(rede, FLAG_REDE_TRILHA1)) return 0;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  const size_t tam = TamanhoDadosPresentes(msg, *tamanho);
  const int32_t offset = PdvOffsetCartao(h);
  if (offset < 0 || static_cast<size_t>(offset) >= tam) return 0;

  uint8_t *dados = msg + PDV_TAM_HEADER;
  uint8_t *campo = dados + offset;
  const size_t resta = tam - static_cast<size_t>(offset);
  const void *nul = memchr(campo, 0, resta);
  const size_t tam_campo =
      nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - campo) : resta;
  uint8_t *sep = static_cast<uint8_t *>(memchr(campo, TRILHA1_SEPARADOR, tam_campo));
  if (sep == nullptr) return 0;

  const size_t tam_trilha = static_cast<size_t>(campo + tam_campo - sep);
  if (rede == kRedeVisanet && tam_trilha > 1 && sep[1] == '$') return 0;

  size_t remover;
  uint8_t *inicio;
  if (tam_trilha <= TRILHA1_MAXIMO_APARADO && AparaSomente(rede)) {
    size_t brancos = 0;
    while (brancos < tam_trilha && sep[tam_trilha - 1 - brancos] == ' ') ++brancos;
    remover = brancos;
    inicio = sep + tam_trilha - brancos;
  } else {
    remover = tam_trilha;
    inicio = sep;
  }
  if (remover == 0) return 0;

  uint8_t *fim_msg = msg + *tamanho;
  memmove(inicio, inicio + remover, static_cast<size_t>(fim_msg - (inicio + remover)));
  // The bytes left behind past the new end may be card data: they do not stay in the buffer.
  memset(fim_msg - remover, 0, remover);
  *tamanho -= static_cast<int32_t>(remover);
  PdvDefineTamDados(h, static_cast<uint16_t>(PdvTamDados(h) - remover));
  return static_cast<int32_t>(remover);
}
