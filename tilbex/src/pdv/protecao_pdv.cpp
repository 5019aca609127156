// The PDV message protection: byte chaining, CRC pair, pair swap, key material, the two DES
// schemes and the envelope.

#include "protecao_pdv.h"

#include <string.h>

#include "protecao_constantes.h"
#include "qd_byteorder.h"
#include "qd_des.h"

namespace {

constexpr size_t kTamBlocoDes = 8;
constexpr size_t kTamGrupo2 = 12;  // scheme 2 works on 12-byte groups

inline int Direcao(int decifra) { return decifra ? 1 : 0; }

// The plain-message test of an incoming message: a version word below 0x0400 (unsigned) and a
// terminal of digits, letters or blanks.
bool PareceSimples(const uint8_t *msg) {
  unsigned versao = QD_LoadUInt16Le(msg);
  if (versao >= 0x0400u) return false;
  for (size_t i = 4; i < 12; ++i) {
    uint8_t c = msg[i];
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              c == ' ';
    if (!ok) return false;
  }
  return true;
}

bool ComecaComMarcador(const uint8_t *msg, size_t tam, const uint8_t *marcador, size_t tam_m) {
  return tam >= tam_m && memcmp(msg, marcador, tam_m) == 0;
}

void ApagaMaterial(volatile uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = 0;
}

// The DES key schedules of one message. Its blocks are ciphered under a handful of 8-byte keys
// read from its key material: the five key words at 0, 4, ..., 16 before the material is
// reloaded and the five after, each in either direction. Making a schedule costs about as much
// as ciphering a block, so each is made on its key's first use in the message and kept for the
// blocks after; all are wiped when the message is done.
struct ChavesDes {
  static constexpr size_t kPalavras = (PROT_TAM_MATERIAL - kTamBlocoDes) / 4 + 1;
  static constexpr size_t kMaximo = 2 * kPalavras * 2;  // two materials, two directions

  struct Chave {
    uint8_t bytes[kTamBlocoDes];
    int direcao;
    QD_DES_KEY esquema;
  };
  Chave chaves[kMaximo];
  size_t n = 0;

  ChavesDes() = default;
  ChavesDes(const ChavesDes &) = delete;
  ChavesDes &operator=(const ChavesDes &) = delete;
  ~ChavesDes() {
    for (size_t i = 0; i < n; ++i) {
      QD_DesKeyFree(&chaves[i].esquema);
      ApagaMaterial(chaves[i].bytes, sizeof chaves[i].bytes);
    }
  }
};

// The schedule of (chave, direcao) in the message's set, made on first use; nullptr only if the
// set were full, which the material's layout rules out.
QD_DES_KEY *EsquemaDes(ChavesDes *c, int direcao, const uint8_t *chave) {
  for (size_t i = 0; i < c->n; ++i) {
    ChavesDes::Chave &e = c->chaves[i];
    if (e.direcao == direcao && memcmp(e.bytes, chave, kTamBlocoDes) == 0) return &e.esquema;
  }
  if (c->n == ChavesDes::kMaximo) return nullptr;
  ChavesDes::Chave &e = c->chaves[c->n++];
  memcpy(e.bytes, chave, kTamBlocoDes);
  e.direcao = direcao;
  QD_DesKeyInit(&e.esquema, direcao, chave);
  return &e.esquema;
}

void Des(ChavesDes *c, int direcao, uint8_t *bloco, const uint8_t *chave) {
  QD_DES_KEY *esquema = EsquemaDes(c, Direcao(direcao), chave);
  if (esquema != nullptr)
    QD_DesKeyCrypt(esquema, bloco, bloco);
  else
    ProcessaBlocoDes(direcao, bloco, chave, bloco);
}

// The outer layers of a region to cipher: its key material taken from the region's start,
// then the start chained and the body's pairs swapped. The body's groups are ciphered after.
void AplicaCamadasExternas(uint8_t *r, size_t a, uint8_t k[PROT_TAM_MATERIAL]) {
  GeraMaterialChave(r, k);
  EncadeiaBytes(r, PROT_TAM_INICIO_REGIAO);
  EmbaralhaRegiao(r + PROT_TAM_INICIO_REGIAO, a - PROT_TAM_INICIO_REGIAO);
}

// Undoes the outer layers of a ciphered region whose body goes in groups of `grupo` bytes. A
// body shorter than one group was never ciphered: the region is then plain and the answer is
// false. Otherwise the key material is in k and the body's groups are still to decipher.
bool RetiraCamadasExternas(uint8_t *r, size_t a, size_t grupo, uint8_t k[PROT_TAM_MATERIAL]) {
  uint8_t *corpo = r + PROT_TAM_INICIO_REGIAO;
  size_t b = a - PROT_TAM_INICIO_REGIAO;
  if (b < grupo) {
    EmbaralhaRegiao(corpo, b);
    DesencadeiaBytes(r, PROT_TAM_INICIO_REGIAO);
    return false;
  }
  EmbaralhaRegiao(r, a);
  DesencadeiaBytes(r, PROT_TAM_INICIO_REGIAO);
  GeraMaterialChave(r, k);
  return true;
}

// The whole 8-byte blocks of a scheme-1 body, each under the next key word of the material; the
// material is reloaded, and the direction turned, after every five words. Deciphering starts
// from the other direction.
void BlocosEsquema1(ChavesDes *c, uint8_t *corpo, size_t b, uint8_t k[PROT_TAM_MATERIAL],
                    int decifra) {
  int d = decifra ? 1 : 0;
  size_t w = 0;
  for (size_t g = 0; b - g >= kTamBlocoDes; g += kTamBlocoDes) {
    Des(c, d, corpo + g, k + w);
    w += 4;
    if (w > 16) {
      RecarregaMaterialChave(k);
      w = 0;
      d ^= 1;
    }
  }
}

// The whole 12-byte groups of a scheme-2 body: three overlapping DES blocks each, at 0, 2 and 4,
// under the key words w, w + 4 and w + 8, the direction turning at every block; the material is
// reloaded after every three groups. Deciphering runs each group's blocks backwards, starting
// from the other direction.
void GruposEsquema2(ChavesDes *c, uint8_t *corpo, size_t b, uint8_t k[PROT_TAM_MATERIAL],
                    int decifra) {
  int d = decifra ? 1 : 0;
  size_t w = 0;
  for (size_t g = 0; b - g >= kTamGrupo2; g += kTamGrupo2) {
    for (size_t i = 0; i < 3; ++i) {
      size_t j = decifra ? 2 - i : i;
      Des(c, d, corpo + g + 2 * j, k + w + 4 * j);
      d ^= 1;
    }
    w += 4;
    if (w > 8) {
      RecarregaMaterialChave(k);
      w = 0;
    }
  }
}

// Step 5 of the decoding: an open-terminal request with a field beginning with the capability
// marker asks for the long lead.
bool PedeLeadLongo(const uint8_t *msg, size_t tam) {
  unsigned versao = QD_LoadUInt16Le(msg);
  if (versao >= 0x0400u || msg[2] != 1 || msg[3] != 1) return false;
  size_t tam_dados = QD_LoadUInt16Le(msg + 28);
  if (tam_dados > tam - PROT_TAM_MINIMO) tam_dados = tam - PROT_TAM_MINIMO;
  if (tam_dados < 10) return false;
  const uint8_t *dados = msg + PROT_TAM_MINIMO;
  size_t p = 0;
  while (tam_dados - p >= 10) {
    if (memcmp(dados + p, PROT_MARCADOR_CAPACIDADE, PROT_TAM_MARCADOR_CAPACIDADE) == 0)
      return true;
    const void *nul = memchr(dados + p, 0, tam_dados - p);
    if (nul == nullptr) break;
    p = static_cast<size_t>(static_cast<const uint8_t *>(nul) - dados) + 1;
  }
  return false;
}

}  // namespace

extern "C" {

void ProcessaBlocoDes(int direcao, const uint8_t entrada[8], const uint8_t chave[8],
                      uint8_t saida[8]) {
  // mbed TLS does not check the key's parity bits, which the protocol leaves arbitrary.
  QD_DesCryptBlock(Direcao(direcao), entrada, chave, saida);
}

uint16_t CalculaCrc16(const uint8_t *dados, size_t tam) {
  uint16_t crc = 0;
  for (size_t i = 0; i < tam; ++i) {
    crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(dados[i]) << 8));
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000u) ? static_cast<uint16_t>((crc << 1) ^ 0x1021u)
                            : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

void GravaParCrc(uint8_t *regiao, size_t tam) {
  if (regiao == nullptr || tam < 4) return;
  size_t h = (tam - 4) / 2;
  uint16_t w1 = 0, w2 = 0;
  if (h != 0) {
    w1 = CalculaCrc16(regiao + 4, h);
    w2 = CalculaCrc16(regiao + 4 + h, tam - 4 - h);
  }
  QD_PutUInt16Le(regiao, w1);
  QD_PutUInt16Le(regiao + 2, w2);
}

int ConfereParCrc(const uint8_t *regiao, size_t tam) {
  if (tam <= 4) return 1;
  size_t h = (tam - 4) / 2;
  if (h == 0) return 1;
  uint16_t w1 = CalculaCrc16(regiao + 4, h);
  uint16_t w2 = CalculaCrc16(regiao + 4 + h, tam - 4 - h);
  return (w1 == QD_LoadUInt16Le(regiao) && w2 == QD_LoadUInt16Le(regiao + 2)) ? 1 : 0;
}

void EncadeiaBytes(uint8_t *dados, size_t tam) {
  uint8_t a = 0;
  for (size_t i = 0; i < tam; ++i) {
    a = static_cast<uint8_t>(a ^ static_cast<uint8_t>((dados[i] ^ PROT_C1) + PROT_C2));
    dados[i] = a;
  }
}

void DesencadeiaBytes(uint8_t *dados, size_t tam) {
  uint8_t p = 0;
  for (size_t i = 0; i < tam; ++i) {
    uint8_t c = dados[i];
    dados[i] = static_cast<uint8_t>(static_cast<uint8_t>((p ^ c) - PROT_C2) ^ PROT_C1);
    p = c;
  }
}

void EmbaralhaRegiao(uint8_t *regiao, size_t tam) {
  if (regiao == nullptr || tam == 0) return;
  size_t m = (tam - 1) / 2;
  size_t s = regiao[m] % 5 + 1;
  for (size_t i = 1; i < m; i += s) {
    uint8_t t = regiao[i];
    regiao[i] = regiao[tam - i];
    regiao[tam - i] = t;
  }
}

void GeraMaterialChave(const uint8_t *regiao, uint8_t material[PROT_TAM_MATERIAL]) {
  uint8_t buf[PROT_TAM_VALOR_MATERIAL + 30 + PROT_TAM_MATERIAL];
  memcpy(buf, PROT_VALOR_MATERIAL, PROT_TAM_VALOR_MATERIAL);
  memcpy(buf + PROT_TAM_VALOR_MATERIAL, regiao, 30);
  for (size_t k = 1; k <= PROT_TAM_MATERIAL / 2; ++k) {
    size_t n = 32 + 2 * k;
    uint16_t crc = CalculaCrc16(buf, n);
    QD_PutUInt16Le(buf + n, crc);
  }
  for (size_t i = 0; i < PROT_TAM_MATERIAL; ++i)
    material[i] = static_cast<uint8_t>(buf[34 + i] ^ PROT_MASCARA_MATERIAL);
  ApagaMaterial(buf, sizeof buf);
}

void RecarregaMaterialChave(uint8_t material[PROT_TAM_MATERIAL]) {
  memcpy(material + 4, PROT_TEXTO_RECARGA, PROT_TAM_TEXTO_RECARGA);
}

int CifraEsquema2(uint8_t *r, size_t a) {
  if (r == nullptr || a < PROT_TAM_INICIO_REGIAO) return -1;
  ChavesDes c;
  uint8_t *corpo = r + PROT_TAM_INICIO_REGIAO;
  size_t b = a - PROT_TAM_INICIO_REGIAO;
  uint8_t k[PROT_TAM_MATERIAL], k0[PROT_TAM_MATERIAL];
  AplicaCamadasExternas(r, a, k);
  memcpy(k0, k, sizeof k);
  if (b >= kTamGrupo2) {
    GruposEsquema2(&c, corpo, b, k, 0);
    if (b % kTamGrupo2 != 0) {
      Des(&c, 0, r + a - 12, k0);
      Des(&c, 1, r + a - 10, k0 + 8);
      Des(&c, 0, r + a - 8, k0 + 16);
    }
    EmbaralhaRegiao(r, a);
  }
  ApagaMaterial(k, sizeof k);
  ApagaMaterial(k0, sizeof k0);
  return 0;
}

int DecifraEsquema2(uint8_t *r, size_t a) {
  if (r == nullptr || a < PROT_TAM_INICIO_REGIAO) return -1;
  ChavesDes c;
  uint8_t *corpo = r + PROT_TAM_INICIO_REGIAO;
  size_t b = a - PROT_TAM_INICIO_REGIAO;
  uint8_t k[PROT_TAM_MATERIAL];
  if (!RetiraCamadasExternas(r, a, kTamGrupo2, k)) return 0;
  if (b % kTamGrupo2 != 0) {
    Des(&c, 1, r + a - 8, k + 16);
    Des(&c, 0, r + a - 10, k + 8);
    Des(&c, 1, r + a - 12, k);
  }
  GruposEsquema2(&c, corpo, b, k, 1);
  EmbaralhaRegiao(corpo, b);
  ApagaMaterial(k, sizeof k);
  return 0;
}

int CifraEsquema1(uint8_t *r, size_t a) {
  if (r == nullptr || a < PROT_TAM_INICIO_REGIAO) return -1;
  ChavesDes c;
  uint8_t *corpo = r + PROT_TAM_INICIO_REGIAO;
  size_t b = a - PROT_TAM_INICIO_REGIAO;
  uint8_t k[PROT_TAM_MATERIAL], cauda[kTamBlocoDes];
  AplicaCamadasExternas(r, a, k);
  memcpy(cauda, k + 16, sizeof cauda);
  if (b >= kTamBlocoDes) {
    BlocosEsquema1(&c, corpo, b, k, 0);
    if (b % kTamBlocoDes != 0) Des(&c, 0, r + a - 8, cauda);
    EmbaralhaRegiao(r, a);
  }
  ApagaMaterial(k, sizeof k);
  ApagaMaterial(cauda, sizeof cauda);
  return 0;
}

int DecifraEsquema1(uint8_t *r, size_t a) {
  if (r == nullptr || a < PROT_TAM_INICIO_REGIAO) return -1;
  ChavesDes c;
  uint8_t *corpo = r + PROT_TAM_INICIO_REGIAO;
  size_t b = a - PROT_TAM_INICIO_REGIAO;
  uint8_t k[PROT_TAM_MATERIAL];
  if (!RetiraCamadasExternas(r, a, kTamBlocoDes, k)) return 0;
  if (b % kTamBlocoDes != 0) Des(&c, 1, r + a - 8, k + 16);
  BlocosEsquema1(&c, corpo, b, k, 1);
  EmbaralhaRegiao(corpo, b);
  ApagaMaterial(k, sizeof k);
  return 0;
}

int32_t MontaEnvelopePdv(uint8_t *msg, int32_t tamanho, char digito, int longo) {
  if (msg == nullptr || tamanho < PROT_TAM_MINIMO) return -1;
  if (digito != '0' && digito != '1' && digito != '2') return -1;
  size_t tam = static_cast<size_t>(tamanho);
  if (longo) {
    memmove(msg + PROT_TAM_MARCADOR_LONGO, msg, tam);
    memcpy(msg, PROT_MARCADOR_LONGO, PROT_TAM_MARCADOR_LONGO);
    tam += PROT_TAM_MARCADOR_LONGO;
  }
  memmove(msg + PROT_ACRESCIMO_ENVELOPE, msg, tam);
  memcpy(msg, PROT_MARCADOR_ENVELOPE, PROT_TAM_MARCADOR_ENVELOPE);
  uint8_t *r = msg + PROT_TAM_MARCADOR_ENVELOPE;
  size_t a = 4 + tam;
  GravaParCrc(r, a);
  msg[PROT_POS_DIGITO_ESQUEMA] = static_cast<uint8_t>(digito);
  if (digito == '1')
    CifraEsquema1(r, a);
  else if (digito == '2')
    CifraEsquema2(r, a);
  return static_cast<int32_t>(tam + PROT_ACRESCIMO_ENVELOPE);
}

int32_t CodificaMsgPdv(uint8_t *msg, int32_t tamanho, uint32_t flags) {
  if (msg == nullptr || tamanho < PROT_TAM_MINIMO) return tamanho;
  if (flags & PROT_FLAGS_LONGO) return MontaEnvelopePdv(msg, tamanho, '2', 1);
  if (flags & PROT_FLAGS_ENVELOPE) return MontaEnvelopePdv(msg, tamanho, '2', 0);
  if (flags != PROT_FLAGS_PLANO) EncadeiaBytes(msg, static_cast<size_t>(tamanho));
  return tamanho;
}

int32_t DecodificaMsgPdv(uint8_t *msg, int32_t tamanho, uint32_t *flags) {
  if (msg == nullptr || tamanho < PROT_TAM_MINIMO) return tamanho;
  uint32_t f = PROT_FLAGS_ENCADEADO;
  size_t tam = static_cast<size_t>(tamanho);

  if (!ComecaComMarcador(msg, tam, PROT_MARCADOR_ABERTURA, PROT_TAM_MARCADOR_ABERTURA)) {
    if (!PareceSimples(msg)) {
      DesencadeiaBytes(msg, tam);
    } else {
      DesencadeiaBytes(msg, tam);
      if (!PareceSimples(msg)) {
        // A plain message after all: put it back as it came.
        EncadeiaBytes(msg, tam);
        f = PROT_FLAGS_PLANO;
      }
    }
    if (flags) *flags = f;
    return tamanho;
  }

  char digito = static_cast<char>(msg[PROT_POS_DIGITO_ESQUEMA]);
  // The ']' ending the lead is looked for only inside the message.
  const void *fim = memchr(msg + PROT_POS_DIGITO_ESQUEMA + 1, ']',
                           tam - (PROT_POS_DIGITO_ESQUEMA + 1));
  if (fim == nullptr) return -1;
  size_t inicio_r = static_cast<size_t>(static_cast<const uint8_t *>(fim) - msg) + 1;
  uint8_t *r = msg + inicio_r;
  size_t a = tam - inicio_r;
  int rc;
  switch (digito) {
    case '0': rc = 0; break;
    case '1': rc = DecifraEsquema1(r, a); break;
    case '2': rc = DecifraEsquema2(r, a); break;
    default: return -1;
  }
  if (rc != 0 || a < 4 || !ConfereParCrc(r, a)) return -1;
  size_t resultado = a - 4;
  memmove(msg, r + 4, resultado);
  f = PROT_FLAGS_ENVELOPE | static_cast<uint32_t>(digito - '0');
  if (resultado < PROT_TAM_MINIMO) {
    if (flags) *flags = PROT_FLAGS_ENCADEADO;
    return static_cast<int32_t>(resultado);
  }
  if (PedeLeadLongo(msg, resultado)) f = PROT_FLAGS_ENVELOPE_LONGO;
  if (flags) *flags = f;
  return static_cast<int32_t>(resultado);
}

}  // extern "C"
