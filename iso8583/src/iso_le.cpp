#include "iso_le.h"

#include <string.h>

namespace {

constexpr uint32_t kMti = 4;
constexpr uint32_t kBitmapTexto = 16;

int ValorHex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool LeBitmap(const char *texto, uint8_t *saida) {
  for (uint32_t i = 0; i < 8; ++i) {
    const int alto = ValorHex(static_cast<unsigned char>(texto[2 * i]));
    const int baixo = ValorHex(static_cast<unsigned char>(texto[2 * i + 1]));
    if (alto < 0 || baixo < 0) return false;
    saida[i] = static_cast<uint8_t>(alto << 4 | baixo);
  }
  return true;
}

int Falha(IsoLeitura *leitura, const char *texto, unsigned bit) {
  leitura->textoErro = texto;
  leitura->bitErro = static_cast<uint8_t>(bit);
  return 0;
}

}  // namespace

extern "C" {

int le_campos_bitmap(const IsoLayout *layout, IsoLeitura *leitura, const char *campos,
                     int32_t espaco) {
  memset(leitura->campos, 0, sizeof leitura->campos);
  leitura->textoErro = nullptr;
  leitura->bitErro = 0;
  if (espaco < 0) return Falha(leitura, "TAMANHO ERRADO", 0);
  const char *p = campos;
  uint32_t resta = static_cast<uint32_t>(espaco);
  const unsigned bits = leitura->bytesBitmap * 8u;
  for (unsigned bit = 2; bit <= bits && bit <= ISO_BITS; ++bit) {
    if (!IsoBitLigado(leitura->bitmap, bit)) continue;
    const IsoFormato &f = layout->campos[bit - 1];
    if (f.classe == ISO_CLASSE_NENHUMA) return Falha(leitura, "CAMPO INDEFINIDO", bit);
    uint32_t tamanho = IsoMaximoCaracteres(&f);
    if (f.digitosPrefixo != 0) {
      if (resta < f.digitosPrefixo) return Falha(leitura, "TAMANHO ERRADO", bit);
      uint32_t valor = 0;
      for (uint8_t i = 0; i < f.digitosPrefixo; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < '0' || c > '9') return Falha(leitura, "CAMPO INDEFINIDO", bit);
        valor = valor * 10 + (c - '0');
      }
      tamanho = f.contagem == ISO_CONTA_BYTES ? 2 * valor : valor;
      if (tamanho > IsoMaximoCaracteres(&f)) return Falha(leitura, "CAMPO INDEFINIDO", bit);
      p += f.digitosPrefixo;
      resta -= f.digitosPrefixo;
    }
    if (resta < tamanho) return Falha(leitura, "TAMANHO ERRADO", bit);
    leitura->campos[bit].dados = p;
    leitura->campos[bit].tamanho = static_cast<uint16_t>(tamanho);
    p += tamanho;
    resta -= tamanho;
  }
  return 1;
}

int IsoLeMensagem(const IsoLayout *layout, const char *mensagem, uint32_t tamanho,
                  IsoLeitura *leitura) {
  memset(leitura, 0, sizeof *leitura);
  if (tamanho < kMti + kBitmapTexto) {
    leitura->textoErro = "TAMANHO ERRADO";
    return ISO_TAMANHO_ERRADO;
  }
  memcpy(leitura->mti, mensagem, kMti);
  if (!LeBitmap(mensagem + kMti, leitura->bitmap)) return ISO_DADOS_INCONSISTENTES;
  leitura->bytesBitmap = 8;
  if (leitura->bitmap[0] & 0x80u) {
    if (tamanho < kMti + 2 * kBitmapTexto) {
      leitura->textoErro = "TAMANHO ERRADO";
      return ISO_TAMANHO_ERRADO;
    }
    if (!LeBitmap(mensagem + kMti + kBitmapTexto, leitura->bitmap + 8))
      return ISO_DADOS_INCONSISTENTES;
    leitura->bytesBitmap = 16;
  }
  const uint32_t cabecalho = kMti + 2u * leitura->bytesBitmap;
  return le_campos_bitmap(layout, leitura, mensagem + cabecalho,
                          static_cast<int32_t>(tamanho - cabecalho))
             ? ISO_OK
             : ISO_TAMANHO_ERRADO;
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
