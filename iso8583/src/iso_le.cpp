#include "iso_le.h"

#include <string.h>

#include <array>
#include <bit>
#include <charconv>

#include "qd_string.h"

namespace {

constexpr uint32_t kMti = 4;
constexpr uint32_t kBitmapTexto = 16;

typedef unsigned char Bloco16 __attribute__((vector_size(16)));
typedef uint64_t Metades16 __attribute__((vector_size(16)));

/* Sixteen hexadecimal characters into eight bytes, all sixteen at once (the compiler's vector
 * types, any target): false when one of them is not a hexadecimal digit. */
bool LeBitmap(const char *texto, uint8_t *saida) {
  Bloco16 c;
  memcpy(&c, texto, sizeof c);
  const Bloco16 digito = (Bloco16)((c - '0') <= 9);
  const Bloco16 letra = (Bloco16)(((c | 0x20) - 'a') <= 5);
  const Metades16 validos = (Metades16)(digito | letra);
  if ((validos[0] & validos[1]) != ~uint64_t{0}) return false;
  /* A digit's value is its low four bits; a letter's, those plus 9. */
  const Bloco16 valor = (c & 0x0F) + (letra & 9);
  for (unsigned i = 0; i < 8; ++i)
    saida[i] = static_cast<uint8_t>(valor[2 * i] << 4 | valor[2 * i + 1]);
  return true;
}

int Falha(IsoLeitura *leitura, const char *texto, unsigned bit) {
  leitura->textoErro = texto;
  leitura->bitErro = static_cast<uint8_t>(bit);
  return 0;
}

/* Locates one field at *p: its prefix read and checked, then the field itself. */
inline int LeCampo(const IsoLayout *layout, IsoLeitura *leitura, unsigned bit, const char **p,
                   uint32_t *resta) {
  const IsoFormato &f = layout->campos[bit - 1];
  if (f.classe == ISO_CLASSE_NENHUMA) return Falha(leitura, "CAMPO INDEFINIDO", bit);
  const uint32_t maximo = IsoMaximoCaracteres(&f);
  uint32_t tamanho = maximo;
  if (f.digitosPrefixo != 0) {
    if (*resta < f.digitosPrefixo) return Falha(leitura, "TAMANHO ERRADO", bit);
    uint32_t valor = 0;
    const char *fimPrefixo = *p + f.digitosPrefixo;
    const auto lido = std::from_chars(*p, fimPrefixo, valor);
    if (lido.ec != std::errc() || lido.ptr != fimPrefixo)
      return Falha(leitura, "CAMPO INDEFINIDO", bit);
    tamanho = f.contagem == ISO_CONTA_BYTES ? 2 * valor : valor;
    if (tamanho > maximo) return Falha(leitura, "CAMPO INDEFINIDO", bit);
    *p += f.digitosPrefixo;
    *resta -= f.digitosPrefixo;
  }
  if (*resta < tamanho) return Falha(leitura, "TAMANHO ERRADO", bit);
  leitura->campos[bit].dados = *p;
  leitura->campos[bit].tamanho = static_cast<uint16_t>(tamanho);
  *p += tamanho;
  *resta -= tamanho;
  return 1;
}

/* Each byte with its bits in the opposite order. */
constexpr std::array<uint8_t, 256> kInvertido = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (b & (1u << i)) r |= 0x80u >> i;
    t[b] = static_cast<uint8_t>(r);
  }
  return t;
}();

/* Eight bitmap bytes as one word whose bit k is bitmap bit k + 1 of the eight, so the bits are
 * taken lowest first, each by clearing the word's lowest set bit. */
uint64_t PalavraDoBitmap(const uint8_t *bytes, unsigned quantidade) {
  uint64_t palavra = 0;
  for (unsigned i = 0; i < quantidade; ++i) palavra |= uint64_t{kInvertido[bytes[i]]} << (8 * i);
  return palavra;
}

/* The fields of an index already cleared. The bits are taken from the bitmap bytes a set bit at
 * a time, in ascending order; bit 1 announces the secondary bitmap, not a field. */
int LeCampos(const IsoLayout *layout, IsoLeitura *leitura, const char *campos, int32_t espaco,
             bool semUltimoBit = false) {
  if (espaco < 0) return Falha(leitura, "TAMANHO ERRADO", 0);
  const char *p = campos;
  uint32_t resta = static_cast<uint32_t>(espaco);
  const unsigned bytes = leitura->bytesBitmap < 16u ? leitura->bytesBitmap : 16u;
  for (unsigned metade = 0; metade * 8 < bytes; ++metade) {
    const unsigned daMetade = bytes - metade * 8 < 8u ? bytes - metade * 8 : 8u;
    uint64_t ligados = PalavraDoBitmap(leitura->bitmap + metade * 8, daMetade);
    if (metade == 0) ligados &= ~uint64_t{1};
    if (semUltimoBit && (metade + 1) * 8 >= bytes) ligados &= ~(uint64_t{1} << 63);
    while (ligados != 0) {
      const auto posicao = static_cast<unsigned>(std::countr_zero(ligados));
      ligados &= ligados - 1;
      if (!LeCampo(layout, leitura, metade * 64 + posicao + 1, &p, &resta)) return 0;
    }
  }
  return 1;
}

}  // namespace

extern "C" {

int le_campos_bitmap(const IsoLayout *layout, IsoLeitura *leitura, const char *campos,
                     int32_t espaco) {
  memset(leitura->campos, 0, sizeof leitura->campos);
  leitura->textoErro = nullptr;
  leitura->bitErro = 0;
  return LeCampos(layout, leitura, campos, espaco);
}

int IsoLeMensagemOpcoes(const IsoLayout *layout, const char *mensagem, uint32_t tamanho,
                        unsigned opcoes, IsoLeitura *leitura) {
  memset(leitura, 0, sizeof *leitura);
  uint32_t inicio = 0;
  if ((opcoes & ISO_LE_CABECALHO) != 0 && tamanho >= 3) {
    const auto *b = reinterpret_cast<const unsigned char *>(mensagem);
    const bool ebcdic = b[0] >= 0xF0 && b[0] <= 0xF9 && b[1] >= 0xF0 && b[1] <= 0xF9 &&
                        b[2] >= 0xF0 && b[2] <= 0xF9;
    const bool ascii = QD_StrAllDigits(b, 3) != 0;
    if (!ebcdic && !ascii) {
      memcpy(leitura->cabecalho, mensagem, 3);
      leitura->tamanhoCabecalho = 3;
      inicio = 3;
    }
  }
  if (tamanho < inicio + kMti + kBitmapTexto) {
    leitura->textoErro = "TAMANHO ERRADO";
    return ISO_TAMANHO_ERRADO;
  }
  const char *p = mensagem + inicio;
  memcpy(leitura->mti, p, kMti);
  if ((opcoes & ISO_LE_CABECALHO) != 0 && inicio == 0)
    for (unsigned i = 0; i < 3; ++i)
      leitura->mti[i] = static_cast<char>(static_cast<unsigned char>(p[i]) & 0x3F);
  if (!LeBitmap(p + kMti, leitura->bitmap)) return ISO_DADOS_INCONSISTENTES;
  leitura->bytesBitmap = 8;
  if (leitura->bitmap[0] & 0x80u) {
    if (tamanho < inicio + kMti + 2 * kBitmapTexto) {
      leitura->textoErro = "TAMANHO ERRADO";
      return ISO_TAMANHO_ERRADO;
    }
    if (!LeBitmap(p + kMti + kBitmapTexto, leitura->bitmap + 8)) return ISO_DADOS_INCONSISTENTES;
    leitura->bytesBitmap = 16;
  }
  const uint32_t cabecalho = inicio + kMti + 2u * leitura->bytesBitmap;
  /* The index was cleared above with the rest of the record. */
  return LeCampos(layout, leitura, mensagem + cabecalho, static_cast<int32_t>(tamanho - cabecalho),
                  (opcoes & ISO_LE_SEM_ULTIMO_BIT) != 0)
             ? ISO_OK
             : ISO_TAMANHO_ERRADO;
}

int IsoLeMensagem(const IsoLayout *layout, const char *mensagem, uint32_t tamanho,
                  IsoLeitura *leitura) {
  return IsoLeMensagemOpcoes(layout, mensagem, tamanho, 0, leitura);
}

const IsoLinhaLeitura *IsoProcuraLinhaLeitura(const IsoLinhaLeitura *linhas, size_t quantidade,
                                              const char *mti) {
  if (mti == nullptr) return nullptr;
  for (size_t i = 0; i < quantidade; ++i)
    if (strncmp(linhas[i].mti, mti, 4) == 0) return &linhas[i];
  return nullptr;
}

void IsoDespachaLeitura(const IsoLinhaLeitura *linha, const IsoLeitura *leitura, void *contexto) {
  for (unsigned bit = 1; bit <= ISO_BITS; ++bit) {
    if (leitura->campos[bit].dados == nullptr) continue;
    for (const IsoParLeitura &par : linha->pares) {
      if (par.bit == 0) break;
      if (par.bit == bit && par.leitor != nullptr)
        par.leitor(contexto, leitura->campos[bit].dados, leitura->campos[bit].tamanho);
    }
  }
  if (linha->tratador != nullptr) linha->tratador(contexto);
}

}  // extern "C"
