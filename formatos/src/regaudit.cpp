// regaudit: the RegAudit encoder, its scrambler and the masking rules (see regaudit.h).
#include "regaudit.h"

#include <string.h>

#include "mascara_cartao.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "qd_string.h"

namespace {

constexpr uint8_t kAnteriorInicial = 0x0D;

bool Digito(uint8_t c) { return c >= '0' && c <= '9'; }

void Asteriscos(uint8_t *p, uint32_t n, uint32_t inicio, uint32_t quantidade) {
  for (uint32_t i = inicio; i < inicio + quantidade && i < n; ++i) p[i] = '*';
}

// A card number ending just before `fim`: when its run of digits is longer than 10, every digit
// but the first 6 and the last 4 becomes '*' (long card numbers would otherwise keep more than
// six leading digits in the clear).
void MascaraNumeroCartao(uint8_t *p, uint32_t fim) {
  uint32_t inicio = fim;
  while (inicio > 0 && Digito(p[inicio - 1])) --inicio;
  uint32_t tamanho = fim - inicio;
  if (tamanho <= 10) return;
  MascaraTrechoCartao(reinterpret_cast<char *>(p + inicio), tamanho, 6, 4);
}

}  // namespace

extern "C" void EmbaralhaRegistroAudit(void *bytes, uint32_t tamanho, const char *chave) {
  if (bytes == nullptr || chave == nullptr) return;
  uint8_t *p = static_cast<uint8_t *>(bytes);
  uint8_t anterior = kAnteriorInicial;
  for (uint32_t i = 0; i < tamanho; ++i) {
    uint8_t k = static_cast<uint8_t>(chave[i % REGAUDIT_TAM_HORA]);
    uint8_t out = static_cast<uint8_t>((k ^ p[i] ^ anterior ^ 0xAA) + 0x55);
    p[i] = out;
    anterior = out;
  }
}

extern "C" void DesembaralhaRegistroAudit(void *bytes, uint32_t tamanho, const char *chave) {
  if (bytes == nullptr || chave == nullptr) return;
  uint8_t *p = static_cast<uint8_t *>(bytes);
  uint8_t anterior = kAnteriorInicial;
  for (uint32_t i = 0; i < tamanho; ++i) {
    uint8_t k = static_cast<uint8_t>(chave[i % REGAUDIT_TAM_HORA]);
    uint8_t out = p[i];
    p[i] = static_cast<uint8_t>(static_cast<uint8_t>(out - 0x55) ^ 0xAA ^ anterior ^ k);
    anterior = out;
  }
}

extern "C" QD_STATUS MascaraRegioes(void *dados, uint32_t tamanho, const RegiaoMascara *regioes,
                                    uint32_t quantidade) {
  if (regioes == nullptr) return QD_EINVAL;
  if (dados == nullptr) return 0;
  uint8_t *p = static_cast<uint8_t *>(dados);
  for (uint32_t i = 0; i < quantidade; ++i) {
    uint32_t offset = regioes[i].offset;
    uint32_t n = regioes[i].tamanho;
    if (n == 0 || offset + n > tamanho) continue;
    memset(p + offset, '*', n);
  }
  return 0;
}

extern "C" int TipoAuditComCartao(uint8_t tipo) {
  return tipo == REGAUDIT_TIPO_ENVIO_PDV || tipo == REGAUDIT_TIPO_RECEBE_PDV ||
                 tipo == REGAUDIT_TIPO_CARTAO
             ? 1
             : 0;
}

extern "C" void MascaraCartaoAudit(void *payload, uint32_t n) {
  if (payload == nullptr || n < 25) return;  // the search range 10..n-15 is empty
  uint8_t *p = static_cast<uint8_t *>(payload);
  const uint32_t limite = n - 15;

  // Track 2: card number, '=', expiry and service code, discretionary data.
  for (uint32_t pos = 10; pos <= limite; ++pos) {
    if (p[pos] != '=') continue;
    if (!QD_StrAllDigits(p + pos - 10, 6)) continue;
    MascaraNumeroCartao(p, pos);  // first: it finds the number by its run of digits
    Asteriscos(p, n, pos - 10, 6);
    Asteriscos(p, n, pos + 8, 6);
    break;
  }

  // Track 1: card number (perhaps blank-padded), '^', name, '^'.
  for (uint32_t pos = 10; pos <= limite; ++pos) {
    if (p[pos] != '^') continue;
    bool valido = true;
    for (uint32_t i = pos - 6; i < pos; ++i) valido = valido && (Digito(p[i]) || p[i] == ' ');
    if (!valido) continue;
    uint32_t fimNumero = pos;
    while (fimNumero > 0 && p[fimNumero - 1] == ' ') --fimNumero;
    MascaraNumeroCartao(p, fimNumero);
    Asteriscos(p, n, pos - 10, 6);
    uint32_t c = 0;
    uint32_t q = pos + 1;
    while (q <= limite && p[q] != '^') {
      ++c;
      ++q;
    }
    if (q <= limite && p[q] == '^') {
      uint32_t inicio = q - (c / 4) * 3;
      for (uint32_t i = 0; i < c / 2 && inicio + i < n; ++i) p[inicio + i] = 'n';
    }
    break;
  }
}

extern "C" QD_STATUS MontaRegistroAudit(uint8_t **registro, uint32_t *tamRegistro,
                                        const char *hora, uint8_t tipo, const void *dados,
                                        uint32_t tamDados, const RegiaoMascara *regioes,
                                        uint32_t quantidade, const char *origem,
                                        uint32_t tamOrigem, int *cortado) {
  if (registro == nullptr || tamRegistro == nullptr || hora == nullptr) return QD_EINVAL;
  *registro = nullptr;
  *tamRegistro = 0;
  if (dados == nullptr) tamDados = 0;
  if (origem == nullptr) tamOrigem = 0;
  int corte = 0;
  // The 16-bit length must describe the whole record: cut the origin text first, then data.
  if (tamDados > REGAUDIT_MAX_PAYLOAD) {
    tamDados = REGAUDIT_MAX_PAYLOAD;
    corte = 1;
  }
  if (tamOrigem > REGAUDIT_MAX_PAYLOAD - tamDados) {
    tamOrigem = REGAUDIT_MAX_PAYLOAD - tamDados;
    corte = 1;
  }
  if (cortado != nullptr) *cortado = corte;
  const uint32_t payload = tamDados + tamOrigem;
  const uint32_t total = REGAUDIT_TAM_CABECALHO + payload;
  uint8_t *r = static_cast<uint8_t *>(QD_MALLOC(total));
  if (r == nullptr) return QD_ENOMEM;
  const uint32_t resto = total - 2;
  QD_PutUInt16Le(r, static_cast<uint16_t>(resto));
  // The time text is the scrambling key: exactly 8 characters.
  size_t n = strnlen(hora, REGAUDIT_TAM_HORA);
  memset(r + 2, ' ', REGAUDIT_TAM_HORA);
  memcpy(r + 2, hora, n);
  r[10] = tipo;
  uint8_t *p = r + REGAUDIT_TAM_CABECALHO;
  if (tamDados > 0) memcpy(p, dados, tamDados);
  if (regioes != nullptr) MascaraRegioes(p, tamDados, regioes, quantidade);
  if (tamOrigem > 0) memcpy(p + tamDados, origem, tamOrigem);
  if (TipoAuditComCartao(tipo)) MascaraCartaoAudit(p, payload);
  char chave[REGAUDIT_TAM_HORA];
  memcpy(chave, r + 2, REGAUDIT_TAM_HORA);
  EmbaralhaRegistroAudit(p, payload, chave);
  *registro = r;
  *tamRegistro = total;
  return 0;
}
