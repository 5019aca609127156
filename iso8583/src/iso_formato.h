/* iso_formato: how one ISO 8583 field looks on the wire, and a layout of the 128 of them.
 *
 * A format is made of orthogonal pieces: the maximum (characters, or bytes for binary data),
 * the character class, the encoding (ASCII text, or bytes written as upper-case hexadecimal
 * text), the length prefix (none, 2 or 3 decimal digits, counting characters or bytes) and the
 * padding of a fixed field. The writer (iso_monta) and the reader (iso_le) both follow it, so a
 * layout is written once. */
#ifndef ISO8583_ISO_FORMATO_H
#define ISO8583_ISO_FORMATO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Character classes. ISO_CLASSE_NENHUMA marks a bit that the layout does not define. */
enum {
  ISO_CLASSE_NENHUMA = 0,
  ISO_CLASSE_B = 1,   /* any bytes */
  ISO_CLASSE_N = 2,   /* digits, '+' and '-' */
  ISO_CLASSE_A = 3,   /* letters and blank */
  ISO_CLASSE_AN = 4,  /* blank, letters, digits, '+' and '-' */
  ISO_CLASSE_ANS = 5, /* anything */
  ISO_CLASSE_Z = 6    /* track data */
};

enum { ISO_COD_ASCII = 0, ISO_COD_HEX = 1 };

/* What a length prefix counts: the characters on the wire, or pairs of them (bytes). */
enum { ISO_CONTA_CARACTERES = 0, ISO_CONTA_BYTES = 1 };

enum {
  ISO_PREENCHE_NADA = 0,          /* variable fields */
  ISO_PREENCHE_ZERO_ESQUERDA = 1, /* right-aligned, '0' in front */
  ISO_PREENCHE_BRANCO_DIREITA = 2,
  ISO_PREENCHE_ZERO_DIREITA = 3
};

typedef struct IsoFormato {
  uint16_t maximo; /* characters; bytes when the encoding is ISO_COD_HEX */
  uint8_t classe;
  uint8_t codificacao;
  uint8_t digitosPrefixo; /* 0 fixed, 2 or 3 */
  uint8_t contagem;
  uint8_t preenchimento;
} IsoFormato;

#define ISO_BITS 128

/* Entry n - 1 is the format of bit n. */
typedef struct IsoLayout {
  IsoFormato campos[ISO_BITS];
} IsoLayout;

/* Builder and reader statuses. */
#define ISO_OK 0
#define ISO_TRN_INDEFINIDA 2
#define ISO_CAMPO_INDEFINIDO 3
#define ISO_DADOS_INCONSISTENTES 5
#define ISO_TAMANHO_ERRADO 6

/* The largest the field may take on the wire, prefix excluded. */
static inline uint32_t IsoMaximoCaracteres(const IsoFormato *f) {
  return f->codificacao == ISO_COD_HEX ? 2u * f->maximo : f->maximo;
}

#ifdef __cplusplus
}

/* The field descriptors of the 1993 host tables: length kind (1 fixed; 2 LL and 3 LLL counting
 * characters; 4 to 7 fixed dates and times, handled as kind 1; 9 LL and 10 LLL counting bytes),
 * data type (1 b, 2 n, 3 a, 4 an, 5 ans, 6 z) and maximum (bits for b, else characters). A
 * combination that would write nothing (a date kind for b or z, a byte count for a text class,
 * a bit count that is not whole bytes) does not compile. */
consteval IsoFormato IsoDescritor1993(int tipoTamanho, int tipoDado, int maximo) {
  const bool fixo = tipoTamanho == 1 || (tipoTamanho >= 4 && tipoTamanho <= 7);
  const bool contaBytes = tipoTamanho == 9 || tipoTamanho == 10;
  const uint8_t digitos = fixo ? 0 : (tipoTamanho == 2 || tipoTamanho == 9) ? 2 : 3;
  if (!fixo && tipoTamanho != 2 && tipoTamanho != 3 && !contaBytes) throw "length kind";
  if (maximo <= 0 || maximo > 999) throw "maximum";
  IsoFormato f{static_cast<uint16_t>(maximo), static_cast<uint8_t>(tipoDado), ISO_COD_ASCII,
               digitos, contaBytes ? uint8_t{ISO_CONTA_BYTES} : uint8_t{ISO_CONTA_CARACTERES},
               ISO_PREENCHE_NADA};
  switch (tipoDado) {
    case ISO_CLASSE_B:
      if (fixo && tipoTamanho != 1) throw "b field of a date kind writes nothing";
      if (maximo % 8 != 0) throw "b maximum not whole bytes";
      f.maximo = static_cast<uint16_t>(maximo / 8);
      f.codificacao = ISO_COD_HEX;
      if (fixo) f.preenchimento = ISO_PREENCHE_ZERO_ESQUERDA;
      return f;
    case ISO_CLASSE_N:
      if (contaBytes) throw "n field counted in bytes writes nothing";
      if (fixo) f.preenchimento = ISO_PREENCHE_ZERO_ESQUERDA;
      return f;
    case ISO_CLASSE_A:
    case ISO_CLASSE_ANS:
      if (contaBytes) throw "text field counted in bytes writes nothing";
      if (fixo) f.preenchimento = ISO_PREENCHE_BRANCO_DIREITA;
      return f;
    case ISO_CLASSE_AN:
      if (tipoTamanho == 9) throw "an field of kind 9 writes nothing";
      if (fixo) f.preenchimento = ISO_PREENCHE_BRANCO_DIREITA;
      return f;
    case ISO_CLASSE_Z:
      if (contaBytes) throw "track counted in bytes writes nothing";
      if (fixo && tipoTamanho != 1) throw "track of a date kind writes nothing";
      if (fixo) f.preenchimento = ISO_PREENCHE_ZERO_DIREITA;
      return f;
    default:
      throw "data type";
  }
}

/* One line of a layout's description: bits [primeiro, ultimo] share a format. */
struct IsoFaixa {
  int primeiro;
  int ultimo;
  IsoFormato formato;
};

/* The layout of a list of ranges; a bit named twice does not compile. Bits left out stay
 * undefined. */
template <unsigned N>
consteval IsoLayout IsoMontaLayout(const IsoFaixa (&faixas)[N]) {
  IsoLayout layout{};
  for (const IsoFaixa &faixa : faixas) {
    if (faixa.primeiro < 1 || faixa.ultimo > ISO_BITS || faixa.primeiro > faixa.ultimo)
      throw "bit range";
    for (int bit = faixa.primeiro; bit <= faixa.ultimo; ++bit) {
      if (layout.campos[bit - 1].classe != ISO_CLASSE_NENHUMA) throw "bit defined twice";
      layout.campos[bit - 1] = faixa.formato;
    }
  }
  return layout;
}

/* True when every bit has a format. */
consteval bool IsoLayoutCompleto(const IsoLayout &layout) {
  for (const IsoFormato &f : layout.campos)
    if (f.classe == ISO_CLASSE_NENHUMA) return false;
  return true;
}
#endif

#endif
