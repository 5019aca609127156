#include "iso_monta.h"

#include <string.h>

#include <array>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr uint32_t kMti = 4;
constexpr uint32_t kBitmap = 16;

constexpr bool Letra(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool Digito(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr bool CaractereAceito(uint8_t classe, unsigned char c) {
  switch (classe) {
    case ISO_CLASSE_N: return Digito(c) || c == '+' || c == '-';
    case ISO_CLASSE_A: return Letra(c) || c == ' ';
    case ISO_CLASSE_AN: return Letra(c) || Digito(c) || c == ' ' || c == '+' || c == '-';
    default: return true;
  }
}

/* For each character, the classes that take it (bit n for class n). */
constexpr std::array<uint8_t, 256> kClassesDoCaractere = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c)
    for (uint8_t classe = ISO_CLASSE_B; classe <= ISO_CLASSE_Z; ++classe)
      if (CaractereAceito(classe, static_cast<unsigned char>(c)))
        t[c] = static_cast<uint8_t>(t[c] | 1u << classe);
  return t;
}();

/* Sixteen characters at once (the compiler's vector types, any target): all lanes set where
 * the class takes the character, by the same rules as CaractereAceito. */
typedef unsigned char Bloco16 __attribute__((vector_size(16)));
typedef uint64_t Metades16 __attribute__((vector_size(16)));

template <uint8_t kClasse>
[[gnu::always_inline]] inline Bloco16 Aceitos(Bloco16 c) {
  const Bloco16 digito = (Bloco16)((c - '0') <= 9);
  const Bloco16 sinal = (Bloco16)((c == '+') | (c == '-'));
  const Bloco16 letra = (Bloco16)(((c | 0x20) - 'a') <= 25);
  const Bloco16 branco = (Bloco16)(c == ' ');
  if constexpr (kClasse == ISO_CLASSE_N) return digito | sinal;
  if constexpr (kClasse == ISO_CLASSE_A) return letra | branco;
  return digito | sinal | letra | branco;
}

bool Todos(Bloco16 aceitos) {
  const Metades16 m = (Metades16)aceitos;
  return (m[0] & m[1]) == ~uint64_t{0};
}

/* The block of two 8-character pieces (they may overlap). */
Bloco16 Junta8(const unsigned char *a, const unsigned char *b) {
  uint64_t x, y;
  memcpy(&x, a, 8);
  memcpy(&y, b, 8);
  return (Bloco16)(Metades16{x, y});
}

Bloco16 Le16(const unsigned char *p) {
  Bloco16 b;
  memcpy(&b, p, 16);
  return b;
}

/* One class's check of a value of sixteen characters or more (the class is a constant, so no
 * block tests it): blocks of sixteen, the last one ending at the value's end. */
template <uint8_t kClasse>
bool TodosAceitosLongoDaClasse(const unsigned char *valor, uint32_t n) {
  Bloco16 todos = Aceitos<kClasse>(Le16(valor + n - 16));
  for (uint32_t i = 0; i + 16 <= n; i += 16) todos &= Aceitos<kClasse>(Le16(valor + i));
  return Todos(todos);
}

[[gnu::noinline]] bool TodosAceitosLongo(uint8_t classe, const unsigned char *valor, uint32_t n) {
  switch (classe) {
    case ISO_CLASSE_N: return TodosAceitosLongoDaClasse<ISO_CLASSE_N>(valor, n);
    case ISO_CLASSE_A: return TodosAceitosLongoDaClasse<ISO_CLASSE_A>(valor, n);
    default: return TodosAceitosLongoDaClasse<ISO_CLASSE_AN>(valor, n);
  }
}

/* Whether the class takes every character of the value. b, ans and z take any. A value of
 * sixteen characters or more is read in blocks of sixteen (TodosAceitosLongo); one of 8 to 15 is
 * its first and last eight, one of 4 to 7 its first and last four with the other lanes filled
 * by a character the class takes, checked in place by whichever of the class's rules apply; a
 * shorter one goes through the table. Inlined: most values are short, and most fields are
 * checked by it. */
[[gnu::always_inline]] inline bool TodosAceitos(uint8_t classe, const unsigned char *valor,
                                                uint32_t n) {
  if (classe != ISO_CLASSE_N && classe != ISO_CLASSE_A && classe != ISO_CLASSE_AN) return true;
  if (n >= 16) return TodosAceitosLongo(classe, valor, n);
  Bloco16 bloco;
  if (n >= 8) {
    bloco = Junta8(valor, valor + n - 8);
  } else if (n >= 4) {
    const uint64_t aceito = 0x0101010101010101ull * (classe == ISO_CLASSE_A ? 'A' : '0');
    uint32_t inicio, fim;
    memcpy(&inicio, valor, 4);
    memcpy(&fim, valor + n - 4, 4);
    bloco = (Bloco16)(Metades16{inicio | uint64_t{fim} << 32, aceito});
  } else {
    const unsigned mascara = 1u << classe;
    for (uint32_t i = 0; i < n; ++i)
      if ((kClassesDoCaractere[valor[i]] & mascara) == 0) return false;
    return true;
  }
  /* N takes digits and signs, A letters and blank, AN either. */
  const uint64_t comoN = classe != ISO_CLASSE_A ? ~uint64_t{0} : 0;
  const uint64_t comoA = classe != ISO_CLASSE_N ? ~uint64_t{0} : 0;
  const Metades16 numericos = (Metades16)Aceitos<ISO_CLASSE_N>(bloco);
  const Metades16 alfabeticos = (Metades16)Aceitos<ISO_CLASSE_A>(bloco);
  return Todos((Bloco16)((numericos & comoN) | (alfabeticos & comoA)));
}

void LigaBit(uint8_t *bitmap, unsigned bit) {
  bitmap[(bit - 1) / 8] |= static_cast<uint8_t>(0x80u >> ((bit - 1) % 8));
}

void DesligaBit(uint8_t *bitmap, unsigned bit) {
  bitmap[(bit - 1) / 8] &= static_cast<uint8_t>(~(0x80u >> ((bit - 1) % 8)));
}

/* Sixteen bytes as 32 hexadecimal characters at once (the bitmaps of every message): each
 * half-byte becomes '0' + its value, 7 more above 9, and the two halves of each byte are
 * interleaved. */
void EscreveHex16(char *saida, const uint8_t *bytes) {
  Bloco16 b;
  memcpy(&b, bytes, sizeof b);
  const Bloco16 alto = b >> 4;
  const Bloco16 baixo = b & 0x0F;
  const Bloco16 caracteresAlto = alto + '0' + ((Bloco16)(alto > 9) & 7);
  const Bloco16 caracteresBaixo = baixo + '0' + ((Bloco16)(baixo > 9) & 7);
#if defined(__clang__)
  const Bloco16 primeiros = __builtin_shufflevector(
      caracteresAlto, caracteresBaixo, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const Bloco16 ultimos = __builtin_shufflevector(
      caracteresAlto, caracteresBaixo, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
#else
  const Bloco16 primeiros = __builtin_shuffle(
      caracteresAlto, caracteresBaixo,
      (Bloco16){0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23});
  const Bloco16 ultimos = __builtin_shuffle(
      caracteresAlto, caracteresBaixo,
      (Bloco16){8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31});
#endif
  memcpy(saida, &primeiros, 16);
  memcpy(saida + 16, &ultimos, 16);
}

void EscreveHex(char *saida, const uint8_t *bytes, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    saida[2 * i] = kHex[bytes[i] >> 4];
    saida[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
}

}  // namespace

extern "C" {

void IsoIniciaMontagem(IsoMontagem *m, const IsoLayout *layout, char *saida, uint32_t capacidade) {
  memset(m, 0, sizeof *m);
  m->layout = layout;
  m->saida = saida;
  m->capacidade = capacidade;
}

int IsoFalha(IsoMontagem *m, int status, const char *texto, uint8_t bit, const char *dados,
             uint32_t tamanho) {
  if (m->status == 0) {
    m->status = status;
    m->textoErro = texto;
    m->bitErro = bit;
    m->dadosErro = dados;
    m->tamanhoDadosErro = tamanho;
  }
  return status;
}

int IsoBitLigado(const uint8_t *bitmap, unsigned bit) {
  if (bit < 1 || bit > ISO_BITS) return 0;
  return (bitmap[(bit - 1) / 8] & (0x80u >> ((bit - 1) % 8))) != 0 ? 1 : 0;
}

char *IsoPosicaoEscrita(const IsoMontagem *m) { return m->saida + m->tamanho; }

void IsoMascaraCampo(IsoMontagem *m, const char *campo, uint16_t tamanho) {
  if (m->mascara != nullptr) m->mascara(m->contextoMascara, m->saida, campo, tamanho);
}

int IsoDescartaCampo(IsoMontagem *m, uint8_t indice) {
  if (indice < ISO_BITS) DesligaBit(m->bitmap, indice + 1u);
  return ISO_OK;
}

}  // extern "C"

namespace {

/* The one typed write, of a value given in pieces (most often one). Inlined into each entry
 * point, so the single-piece write keeps no loop over pieces. */
[[gnu::always_inline]] inline int MontaPedacos(IsoMontagem *m, const IsoPedaco *dados,
                                               uint32_t quantidade, uint8_t indice) {
  const uint8_t bit = static_cast<uint8_t>(indice + 1);
  if (indice >= ISO_BITS || m->layout->campos[indice].classe == ISO_CLASSE_NENHUMA ||
      m->layout->campos[indice].classe > ISO_CLASSE_Z || quantidade > ISO_MAX_PEDACOS)
    return IsoFalha(m, ISO_CAMPO_INDEFINIDO, "CAMPO INDEFINIDO", bit, nullptr, 0);
  const IsoFormato &f = m->layout->campos[indice];
  IsoPedaco pedacos[ISO_MAX_PEDACOS];
  uint32_t n = 0;
  for (uint32_t i = 0; i < quantidade; ++i) {
    pedacos[i].dados = dados[i].dados;
    pedacos[i].tamanho = dados[i].dados == nullptr ? 0 : dados[i].tamanho;
  }
  if (f.classe == ISO_CLASSE_Z) {
    /* A track goes without its start and end sentinels. */
    uint32_t i = 0;
    while (i < quantidade && pedacos[i].tamanho == 0) ++i;
    if (i < quantidade && *static_cast<const unsigned char *>(pedacos[i].dados) == ';') {
      pedacos[i].dados = static_cast<const unsigned char *>(pedacos[i].dados) + 1;
      --pedacos[i].tamanho;
    }
    for (i = 0; i < quantidade; ++i) {
      if (pedacos[i].tamanho == 0) continue;
      const void *fim = memchr(pedacos[i].dados, '?', pedacos[i].tamanho);
      if (m->trilhaTerminaEmEot) {
        const uint32_t ate =
            fim == nullptr ? pedacos[i].tamanho
                           : static_cast<uint32_t>(static_cast<const unsigned char *>(fim) -
                                                   static_cast<const unsigned char *>(
                                                       pedacos[i].dados));
        if (const void *eot = memchr(pedacos[i].dados, 0x04, ate)) fim = eot;
      }
      if (fim == nullptr) continue;
      pedacos[i].tamanho = static_cast<uint32_t>(static_cast<const unsigned char *>(fim) -
                                                 static_cast<const unsigned char *>(
                                                     pedacos[i].dados));
      quantidade = i + 1;
    }
  }
  bool aceitos = true;
  for (uint32_t i = 0; i < quantidade; ++i) {
    aceitos &= TodosAceitos(f.classe, static_cast<const unsigned char *>(pedacos[i].dados),
                            pedacos[i].tamanho);
    n += pedacos[i].tamanho;
  }
  /* A value in one piece is shown with a failure; one in several has no single place. */
  const bool umPedaco = quantidade == 1;
  const char *texto = umPedaco ? static_cast<const char *>(pedacos[0].dados) : nullptr;
  const uint32_t mostrado = umPedaco ? n : 0;
  if (!aceitos)
    return IsoFalha(m, ISO_DADOS_INCONSISTENTES, "DADOS INCONSISTENTES", bit, texto, mostrado);
  if (n > f.maximo) return IsoFalha(m, ISO_TAMANHO_ERRADO, "TAMANHO ERRADO", bit, texto, mostrado);
  /* Text whose prefix counts bytes must be whole bytes, or the reader would take one
   * character less than was written. */
  if (f.contagem == ISO_CONTA_BYTES && f.codificacao == ISO_COD_ASCII && n % 2 != 0)
    return IsoFalha(m, ISO_DADOS_INCONSISTENTES, "DADOS INCONSISTENTES", bit, texto, mostrado);

  const uint32_t caracteres = f.codificacao == ISO_COD_HEX ? 2 * n : n;
  const uint32_t largura = f.digitosPrefixo == 0 ? IsoMaximoCaracteres(&f) : caracteres;
  if (m->tamanho > m->capacidade || f.digitosPrefixo + largura > m->capacidade - m->tamanho)
    return IsoFalha(m, ISO_TAMANHO_ERRADO, "TAMANHO ERRADO", bit, nullptr, 0);

  char *p = m->saida + m->tamanho;
  if (f.digitosPrefixo != 0) {
    const uint32_t contado = f.contagem == ISO_CONTA_BYTES ? caracteres / 2 : caracteres;
    /* The prefix holds what its digits can count (an LL field may have a maximum above 99):
     * a longer value would go out with a wrong length. */
    constexpr uint32_t kMaiorContado[] = {0, 9, 99, 999};
    if (f.digitosPrefixo < 4 && contado > kMaiorContado[f.digitosPrefixo])
      return IsoFalha(m, ISO_TAMANHO_ERRADO, "TAMANHO ERRADO", bit, texto, mostrado);
    IsoEscreveDecimal(p, contado, f.digitosPrefixo);
    p += f.digitosPrefixo;
  }
  const uint32_t enchimento = largura - caracteres;
  char *dadosSaida = p;
  if (f.preenchimento == ISO_PREENCHE_ZERO_ESQUERDA) {
    IsoPreencheCurto(p, '0', enchimento);
    dadosSaida = p + enchimento;
  }
  char *q = dadosSaida;
  for (uint32_t i = 0; i < quantidade; ++i) {
    const auto *valor = static_cast<const unsigned char *>(pedacos[i].dados);
    if (f.codificacao == ISO_COD_HEX) {
      EscreveHex(q, valor, pedacos[i].tamanho);
      q += 2 * pedacos[i].tamanho;
    } else {
      IsoCopiaCurta(q, valor, pedacos[i].tamanho);
      q += pedacos[i].tamanho;
    }
  }
  if (f.preenchimento == ISO_PREENCHE_BRANCO_DIREITA) IsoPreencheCurto(p + caracteres, ' ', enchimento);
  if (f.preenchimento == ISO_PREENCHE_ZERO_DIREITA) IsoPreencheCurto(p + caracteres, '0', enchimento);
  m->tamanho += f.digitosPrefixo + largura;
  if (m->ganchoClasse[f.classe] != nullptr)
    m->ganchoClasse[f.classe](m, indice, umPedaco ? texto : dadosSaida, umPedaco ? n : caracteres);
  return ISO_OK;
}

}  // namespace

extern "C" {

int MontaCampoTipado(IsoMontagem *m, const void *dados, uint32_t tamanho, uint8_t indice) {
  const IsoPedaco unico{dados, tamanho};
  return MontaPedacos(m, &unico, 1, indice);
}

int MontaCampoPedacos(IsoMontagem *m, const IsoPedaco *pedacos, uint32_t quantidade,
                      uint8_t indice) {
  return MontaPedacos(m, pedacos, quantidade, indice);
}

/* Takes the string at the request-string cursor as the argument and moves the cursor past
 * its NUL; false when no NUL-ended string is left. */
static bool ProximoTexto(IsoMontagem *m) {
  if (m->textos == nullptr || m->cursorTextos >= m->tamanhoTextos) return false;
  const char *texto = m->textos + m->cursorTextos;
  const void *fim = memchr(texto, '\0', m->tamanhoTextos - m->cursorTextos);
  if (fim == nullptr) return false;
  m->argumento = texto;
  m->cursorTextos += static_cast<uint32_t>(static_cast<const char *>(fim) - texto) + 1;
  return true;
}

/* A flagged field's build: its string taken, the builder called with it, the string
 * forgotten. Out of the walk's loop, which most rows never need. */
[[gnu::noinline]] static int ConstroiComTexto(IsoMontagem *m, const IsoPar *par) {
  if (!ProximoTexto(m))
    return IsoFalha(m, ISO_DADOS_INCONSISTENTES, "DADOS INCONSISTENTES", par->bit, nullptr, 0);
  const int status = par->construtor(m, static_cast<uint8_t>(par->bit - 1));
  m->argumento = nullptr;
  return status;
}

int IsoMontaLinha(IsoMontagem *m, const IsoLinha *linha) {
  memset(m->bitmap, 0, sizeof m->bitmap);
  m->secundario = 0;
  m->tamanho = 0;
  if (m->capacidade < kMti + kBitmap)
    return IsoFalha(m, ISO_TAMANHO_ERRADO, "TAMANHO ERRADO", 0, nullptr, 0);
  memcpy(m->saida, linha->mti, kMti);
  m->tamanho = kMti + kBitmap;
  for (const IsoPar &par : linha->pares) {
    if (par.bit == 0) break;
    if (par.bit > ISO_BITS || m->layout->campos[par.bit - 1].classe == ISO_CLASSE_NENHUMA)
      return IsoFalha(m, ISO_CAMPO_INDEFINIDO, "CAMPO INDEFINIDO", par.bit, nullptr, 0);
    LigaBit(m->bitmap, par.bit);
    if (par.bit == 1) {
      if (m->capacidade - m->tamanho < kBitmap)
        return IsoFalha(m, ISO_TAMANHO_ERRADO, "TAMANHO ERRADO", 1, nullptr, 0);
      m->tamanho += kBitmap;
      m->secundario = 1;
    }
    if (par.construtor == nullptr) {
      if (par.tomaTexto && !ProximoTexto(m))
        return IsoFalha(m, ISO_DADOS_INCONSISTENTES, "DADOS INCONSISTENTES", par.bit, nullptr, 0);
      m->argumento = nullptr;
      if (par.bit != 1)
        return IsoFalha(m, ISO_CAMPO_INDEFINIDO, "CAMPO INDEFINIDO", par.bit, nullptr, 0);
      continue;
    }
    const int status = par.tomaTexto ? ConstroiComTexto(m, &par)
                                     : par.construtor(m, static_cast<uint8_t>(par.bit - 1));
    if (status != ISO_OK) return IsoFalha(m, status, nullptr, par.bit, nullptr, 0);
  }
  if (m->secundario) {
    EscreveHex16(m->saida + kMti, m->bitmap);
  } else {
    /* Only the primary bitmap's 16 characters are the message's: the fields follow them. */
    char texto[2 * kBitmap];
    EscreveHex16(texto, m->bitmap);
    memcpy(m->saida + kMti, texto, kBitmap);
  }
  return ISO_OK;
}

const IsoLinha *IsoProcuraLinhaCodigo(const IsoLinha *linhas, size_t quantidade, uint8_t codigo) {
  for (size_t i = 0; i < quantidade; ++i)
    if (linhas[i].codigo != 0 && linhas[i].codigo == codigo) return &linhas[i];
  return nullptr;
}

const IsoLinha *IsoProcuraLinhaMti(const IsoLinha *linhas, size_t quantidade, const char *mti) {
  if (mti == nullptr) return nullptr;
  for (size_t i = 0; i < quantidade; ++i)
    if (strncmp(linhas[i].mti, mti, 4) == 0) return &linhas[i];
  return nullptr;
}

}  // extern "C"
