// chavemestra: master key and session key, PIN-block translation, value and field scrambling.
#include "chavemestra.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cifraregistro.h"
#include "qd_criptorandom.h"
#include "qd_des.h"
#include "qd_file.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_string.h"
#include "qd_trace.h"
#include "tracebasico.h"

namespace {

constexpr const char* kCategoria = "basico/chavemestra";

// Fixed-size buffer for key material: zeroed when declared and wiped by its destructor, so early
// returns in the functions below also clear their key bytes from the stack.
template <size_t N>
struct Segredo {
  uint8_t b[N] = {};
  ~Segredo() { QD_MemWipe(b, N); }
};

// The session key and its texts, set once at start-up before the worker threads and only read
// afterwards.
struct Sessao {
  // Set as the last step of a successful set-up and tested first by the functions that hand out or
  // use the key; while it is false the other members have no meaning.
  bool existe;
  int32_t rede;
  uint8_t chave[8];
  char letrasChave[2];  // kept after the key
  char textoCifrado[17];
  char letras[3];
};
Sessao g_sessao;

void LimpaSessao() {
  QD_MemWipe(&g_sessao, sizeof g_sessao);
  g_sessao.existe = false;
}

void DesCifra(const uint8_t in[8], const uint8_t* chave, uint8_t out[8]) {
  QD_DesCryptBlock(0, in, chave, out);
}
void DesDecifra(const uint8_t in[8], const uint8_t* chave, uint8_t out[8]) {
  QD_DesCryptBlock(1, in, chave, out);
}

// Operator message for a key file that is missing or of another size.
void AvisaNaoEncontrada() {
  char resolvido[1024];
  // When the path cannot be resolved the operator still gets the message, with the configured path
  // as it stands.
  if (QD_PathResolve(resolvido, sizeof resolvido, CHAVEMESTRA_ARQUIVO) != 0)
    QD_StrCopy(resolvido, sizeof resolvido, CHAVEMESTRA_ARQUIVO);
  char texto[1100];
  QD_Snprintf(texto, sizeof texto, "Chave mestra nao encontrada: %s", resolvido);
  TraceEscreveMensagem(kCategoria, "InicializaChaveMestra", __FILE__, __LINE__, texto);
}

// Reads the 22 enciphered bytes. 0; 1 missing or of another size (the operator is told);
// 2 another fault (traced).
int LeArquivoChaveMestra(uint8_t out[CHAVEMESTRA_TAMANHO]) {
  QD_FILE f;
  QD_STATUS st =
      QD_FileObjOpen(&f, CHAVEMESTRA_ARQUIVO, QD_FILEMODE_READ | QD_FILEMODE_OPEN_EXISTING, nullptr);
  // A missing directory counts as a missing file. Other open errors return 2, without the operator
  // message.
  if (st == QD_ENOENT || st == QD_ENOTDIR) {
    AvisaNaoEncontrada();
    return 1;
  }
  if (st != 0) return 2;
  int resultado = 0;
  struct stat info;
  // The checks run on the open handle, so they describe the very file that is read below even if
  // the path is replaced meanwhile.
  if (fstat(f.handle, &info) != 0) {
    QD_TRACE_ERRNO(kCategoria, "fstat");
    resultado = 2;
  } else if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    QD_TRACE_TEXT(QD_TRACE_LEVEL_CALLFAIL, kCategoria,
                  "etc/chavemestra.bin refused: not a regular file of the module's user");
    resultado = 2;
  } else if (info.st_size != CHAVEMESTRA_TAMANHO) {
    AvisaNaoEncontrada();
    resultado = 1;
  } else {
    uint32_t total = 0;
    // A read may deliver fewer bytes than asked, so the loop continues until all 22 are in. An
    // error or end of file stops it early, and the short total is then reported like a missing
    // file.
    while (total < CHAVEMESTRA_TAMANHO) {
      uint32_t n = 0;
      if (QD_FileObjRead(&f, &n, out + total, CHAVEMESTRA_TAMANHO - total) != 0 || n == 0) break;
      total += n;
    }
    if (total != CHAVEMESTRA_TAMANHO) {
      AvisaNaoEncontrada();
      resultado = 1;
    }
  }
  QD_FileObjClose(&f);
  return resultado;
}

// A random byte with bit 3 chosen so that the byte has an even number of 1 bits.
uint8_t AjustaParidade(uint8_t b) {
  // Bit 3 is cleared first so that its old value does not count. 0x0B becomes 0x03, which has two
  // 1 bits and stays; 0x0F becomes 0x07, which has three, so bit 3 is set again.
  b = static_cast<uint8_t>(b & ~0x08);
  if (__builtin_popcount(b) % 2 != 0) b |= 0x08;
  return b;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

extern "C" int InicializaChaveMestra(int32_t rede) {
  // The old session goes first, so a failure further down leaves the module without a session key
  // instead of with a stale one.
  LimpaSessao();
  Segredo<CHAVEMESTRA_TAMANHO> cifrado, claro;
  if (LeArquivoChaveMestra(cifrado.b) != 0) return 0;
  if (DecifraRegistro(claro.b, cifrado.b, CHAVEMESTRA_TAMANHO, CHAVEMESTRA_IDENT1,
                      CHAVEMESTRA_IDENT2, CHAVEMESTRA_ARQUIVO_CHAVE, CHAVEMESTRA_VARIANTE) != 0) {
    QD_TRACE_TEXT(QD_TRACE_LEVEL_CALLFAIL, kCategoria,
                  "etc/chavemestra.bin cannot be deciphered: key files of number 0 unavailable");
    return 0;
  }
  const uint8_t* mestra = claro.b + CHAVEMESTRA_POS_MESTRA;

  // Which master key is it?
  static const uint8_t zeros[8] = {0};
  Segredo<8> verif;
  DesCifra(zeros, mestra, verif.b);
  int resultado;
  // Both matches go on to make a session key. The -3 of the alternative master key only turns the
  // final answer into 0, so a caller tells that case from a failure by asking ObtemChaveSessao.
  if (memcmp(verif.b, claro.b + CHAVEMESTRA_POS_VERIF_PADRAO, 3) == 0)
    resultado = 0;
  else if (memcmp(verif.b, claro.b + CHAVEMESTRA_POS_VERIF_ALTERNATIVA, 3) == 0)
    resultado = -3;
  else
    return 0;  // neither: no session key

  // The session key: fixed for network 55, else drawn.
  g_sessao.rede = rede;
  // The fixed key is taken byte for byte from the file; only a drawn key goes through the parity
  // adjustment.
  if (rede == CHAVEMESTRA_REDE_SESSAO_FIXA) {
    memcpy(g_sessao.chave, claro.b + CHAVEMESTRA_POS_SESSAO_55, 8);
  } else {
    QD_CriptoRandomBytes(g_sessao.chave, 8);
    for (uint8_t& b : g_sessao.chave) b = AjustaParidade(b);
  }
  Segredo<8> sessaoCifrada;
  DesCifra(g_sessao.chave, mestra, sessaoCifrada.b);
  // mestra points into this buffer and must not be used from here on.
  QD_MemWipe(claro.b, sizeof claro.b);  // the clear master key goes as soon as it was used

  ConverteBytesHexTexto(g_sessao.textoCifrado, sessaoCifrada.b, 8);
  char letras[2] = {0, 0};
  // The letters passed in are zeros, so the comparison result means nothing here; the call is made
  // for the letters it writes.
  CalculaVerificadorChave(g_sessao.textoCifrado, letras);
  g_sessao.letrasChave[0] = g_sessao.letras[0] = letras[0];
  g_sessao.letrasChave[1] = g_sessao.letras[1] = letras[1];
  g_sessao.letras[2] = '\0';
  g_sessao.existe = true;
  return resultado == 0 ? 1 : 0;
}

extern "C" char* ObtemRegistroChave(char registro[REGISTRO_CHAVE_MODULO]) {
  if (registro == nullptr) return nullptr;
  if (!g_sessao.existe) {
    // The placeholder of a module whose key is not set up yet.
    memcpy(registro, "99", 2);
    memset(registro + 2, '0', REGISTRO_CHAVE_MODULO - 2);
    return registro;
  }
  // 2 + 16 + 2 characters fill the 20 bytes exactly, which leaves no room for a NUL.
  memcpy(registro, "02", 2);
  memcpy(registro + 2, g_sessao.textoCifrado, 16);
  memcpy(registro + 18, g_sessao.letras, 2);
  return registro;
}

extern "C" int ObtemChaveSessao(char textoCifrado[17], char letras[3]) {
  if (textoCifrado != nullptr) textoCifrado[0] = '\0';
  if (letras != nullptr) letras[0] = '\0';
  if (!g_sessao.existe) return 0;
  if (textoCifrado != nullptr) memcpy(textoCifrado, g_sessao.textoCifrado, 17);
  if (letras != nullptr) memcpy(letras, g_sessao.letras, 3);
  return 1;
}

extern "C" int TraduzBlocoSenha(const uint8_t* registroChave, const uint8_t entrada[8],
                                uint8_t saida[8]) {
  if (!g_sessao.existe || registroChave == nullptr || entrada == nullptr || saida == nullptr)
    return -2;
  Segredo<8> bloco, passo;
  // The clear block exists only in local buffers that are wiped on return. The output is first
  // written by the last DES step, after the length check has passed.
  DesDecifra(entrada, g_sessao.chave, bloco.b);
  if (bloco.b[0] < 4 || bloco.b[0] > 8) return -8;
  const uint8_t* k1 = registroChave + REGISTRO_CHAVE_POS_K1;
  const uint8_t* k2 = registroChave + REGISTRO_CHAVE_POS_K2;
  DesCifra(bloco.b, k1, passo.b);
  DesDecifra(passo.b, k2, bloco.b);
  DesCifra(bloco.b, k1, saida);
  return 0;
}

extern "C" int CalculaVerificadorChave(const char* texto, char* letras) {
  if (texto == nullptr || letras == nullptr) return 0;
  uint8_t a = 0;
  for (int g = 0; g < 16; g += 4) {
    // Only the low 4 bits of each character count, so 'A' (0x41) weighs 1, not 10. Sixteen '1' add
    // 144 per group and take a through 144, 32, 176 and 64, which gives the letters "ea".
    const auto c = [&](int i) { return static_cast<unsigned>(texto[g + i]) & 15u; };
    a = static_cast<uint8_t>(a * 97u + 87u * c(0) + 49u * c(1) + 7u * c(2) + c(3));
  }
  const char l0 = static_cast<char>('a' + a / 16), l1 = static_cast<char>('a' + a % 16);
  // Compared before the caller's letters are overwritten. Both positions must be readable on
  // entry, even when only the computed letters are wanted.
  const int iguais = letras[0] == l0 && letras[1] == l1;
  letras[0] = l0;
  letras[1] = l1;
  return iguais;
}

extern "C" void DecifraValorConfig(void* buffer, uint32_t tamanho) {
  if (buffer == nullptr) return;
  auto* p = static_cast<uint8_t*>(buffer);
  uint8_t anterior = 0;
  for (uint32_t i = 0; i < tamanho; ++i) {
    // Each byte was chained to the stored byte before it, so that value is saved before the clear
    // one replaces it.
    const uint8_t guardado = p[i];
    p[i] = static_cast<uint8_t>(static_cast<uint8_t>((anterior ^ guardado) - 83) ^ 0x2C);
    anterior = guardado;
  }
}

extern "C" void CifraValorConfig(void* buffer, uint32_t tamanho) {
  if (buffer == nullptr) return;
  auto* p = static_cast<uint8_t*>(buffer);
  uint8_t r = 0;
  for (uint32_t i = 0; i < tamanho; ++i) {
    // "AA" becomes 0xC0, 0x00: 0x41 XOR 0x2C is 0x6D, plus 83 is 0xC0, and the second byte cancels
    // against the first. The result can hold NUL bytes, so its length must be kept with it.
    r = static_cast<uint8_t>(r ^ static_cast<uint8_t>((p[i] ^ 0x2C) + 83));
    p[i] = r;
  }
}

namespace {

// The swaps of the numeric-field scrambler; they never move the middle character, so they
// are their own inverse.
void TrocaPosicoes(char* campo, uint32_t tamanho) {
  const int32_t n = static_cast<int32_t>(tamanho) - 1;
  const int32_t meio = n / 2;
  // The middle character sets the step, 1 to 3. In "12345678" the middle is '4' (52), the step is
  // 2, and only positions 1 and 7 change places, giving "18345672". Position 0 is not moved
  // either.
  const int32_t passo = static_cast<uint8_t>(campo[meio]) % 3 + 1;
  for (int32_t i = 1, j = n; i < meio; i += passo, j -= passo) {
    if (j == meio) continue;
    const char t = campo[i];
    campo[i] = campo[j];
    campo[j] = t;
  }
}

}  // namespace

extern "C" void EmbaralhaCampoNumerico(char* campo, uint32_t tamanho) {
  if (campo == nullptr || tamanho == 0 || campo[0] < '0' || campo[0] > '9') return;
  // The swaps come before the scrambling because their step depends on the clear middle character;
  // the inverse therefore swaps last. Both sides must use the same length.
  TrocaPosicoes(campo, tamanho);
  const uint8_t d = static_cast<uint8_t>(campo[0] - '0');
  // The first digit becomes 'a' to 'j', which marks the field as scrambled: a second call finds no
  // leading digit and leaves it alone.
  campo[0] = static_cast<char>('a' + d);
  uint8_t r = d;
  for (uint32_t i = 1; i < tamanho; ++i) {
    const uint8_t x = static_cast<uint8_t>(campo[i]);
    // For "1234", d and r start at 1, so '2' (0x32) gives 0x33, XOR 0x13 is 0x20, plus 104 is
    // 0x88. That stored byte feeds the next position.
    r = static_cast<uint8_t>((static_cast<uint8_t>((d ^ r) + x + 1) ^ 0x13) + 104);
    campo[i] = static_cast<char>(r);
  }
}

extern "C" void DesembaralhaCampoNumerico(char* campo, uint32_t tamanho) {
  if (campo == nullptr || tamanho == 0 || campo[0] < 'a' || campo[0] > 'j') return;
  const uint8_t d = static_cast<uint8_t>(campo[0] - 'a');
  campo[0] = static_cast<char>('0' + d);
  uint8_t r = d;
  for (uint32_t i = 1; i < tamanho; ++i) {
    const uint8_t y = static_cast<uint8_t>(campo[i]);
    // The steps of the scrambler undone in reverse order; the cast back to 8 bits absorbs negative
    // intermediate values.
    campo[i] = static_cast<char>(static_cast<uint8_t>(((y - 104) ^ 0x13) - (d ^ r) - 1));
    r = y;
  }
  TrocaPosicoes(campo, tamanho);
}

extern "C" void ConverteBytesHex(char* saida, const uint8_t* bytes, uint32_t digitos) {
  if (saida == nullptr || bytes == nullptr) return;
  // An odd digit count is rounded up to whole bytes: 5 digits read 3 bytes and write 6 characters,
  // so the output needs room for the even number.
  const uint32_t n = (digitos + 1) / 2;
  for (uint32_t i = 0; i < n; ++i) {
    saida[2 * i] = kHex[bytes[i] >> 4];
    saida[2 * i + 1] = kHex[bytes[i] & 15];
  }
}

extern "C" void ConverteBytesHexTexto(char* saida, const uint8_t* bytes, uint32_t quantidade) {
  if (saida == nullptr) return;
  // Null input gives an empty text, so the output is still terminated.
  if (bytes == nullptr) quantidade = 0;
  ConverteBytesHex(saida, bytes, 2 * quantidade);
  saida[2 * quantidade] = '\0';
}
