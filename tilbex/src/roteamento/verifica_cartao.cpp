/* verifica_cartao: the shared card tests (see the header). */
#include "verifica_cartao.h"

#include <string.h>

#include <random>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "configuracao.h"
#include "empresas_abertas.h"
#include "ini_tilbex.h"
#include "seleciona_rede.h"
#include "servicos_rede.h"

namespace {

/* One generator per thread, seeded once from the system's random device. */
uint8_t ByteAleatorio() {
  thread_local std::mt19937 gerador{std::random_device{}()};
  return static_cast<uint8_t>(gerador() & 0xFFu);
}

bool Digito(char c) { return c >= '0' && c <= '9'; }
bool Maiuscula(char c) { return c >= 'A' && c <= 'Z'; }

/* Length of the text up to a NUL or a 0x04 byte. */
size_t TamanhoAte04(const char *s) {
  size_t n = 0;
  while (s[n] != '\0' && s[n] != '\x04') ++n;
  return n;
}

/* Networks that take any card text. */
constexpr int32_t kRedesSemChecagem[] = {19,  22,  28,  29,  30,  32,  38,  47,  61,  70,  77,
                                         78,  79,  81,  82,  87,  89,  91,  92,  95,  109, 111,
                                         115, 116, 132, 134, 146, 147, 155, 156, 163};

/* Networks that take a card typed by the operator or given only as track 1. */
constexpr int32_t kRedesAceitamCmt[] = {5, 57, 64, 125, 202, 207, 213};

template <size_t N>
bool NaTabela(const int32_t (&tabela)[N], int32_t rede) {
  for (int32_t r : tabela)
    if (r == rede) return true;
  return false;
}

/* The track-1 part after the 0x04 byte (`t1`, `n` bytes): number '=' and 7 characters into
 * `out`. */
bool LeTrilha1(char out[TAM_BUFFER_CARTAO], const char *t1, size_t n) {
  // Expects one capital letter, the number, '^', a name, '^' and at least 7 more characters. "B",
  // 16 digits and "^NOME^2512201" become the 16 digits, '=' and "2512201", the shape of a track-2
  // text. out is written only once every test has passed.
  size_t p = 0;
  if (p >= n || !Maiuscula(t1[p])) return false;
  ++p;
  const size_t ini_numero = p;
  while (p < n && t1[p] != '^') ++p;
  if (p >= n) return false;
  const size_t tam_numero = p - ini_numero;
  if (tam_numero <= 10 || tam_numero >= 20) return false;
  ++p; /* first '^' */
  while (p < n && t1[p] != '^') ++p;
  if (p >= n) return false;
  ++p; /* second '^' */
  if (n - p < 7) return false;
  memcpy(out, t1 + ini_numero, tam_numero);
  out[tam_numero] = '=';
  memcpy(out + tam_numero + 1, t1 + p, 7);
  out[tam_numero + 8] = '\0';
  return true;
}

}  // namespace

extern "C" {

void PreencheAleatorio(void *buffer, size_t tamanho) {
  if (buffer == nullptr || tamanho == 0) return;
  const uint8_t valor = ByteAleatorio();
  // The volatile writes and the empty assembly statement below keep the compiler from dropping the
  // wipe of a buffer that is not read again.
  volatile uint8_t *p = static_cast<volatile uint8_t *>(buffer);
  for (size_t i = 0; i < tamanho; ++i) p[i] = valor;
  __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

int SeparaCartao(char out[TAM_BUFFER_CARTAO], const char *campo, size_t tamanho) {
  memset(out, 0, TAM_BUFFER_CARTAO);
  if (campo == nullptr) return 0;
  size_t n = 0;
  while (n < tamanho && campo[n] != '\0') ++n;
  const char *t = campo;
  if (n > 0 && t[0] == ';') {
    ++t;
    --n;
  }
  int flag = 0;
  if (n >= 5 && memcmp(t, "CMT:", 4) == 0) {
    flag = 1;
    t += 4;
    n -= 4;
  }
  const char *fim04 = static_cast<const char *>(memchr(t, 0x04, n));
  const size_t antes04 = fim04 != nullptr ? static_cast<size_t>(fim04 - t) : n;
  // A text over the limit is not cut: out stays empty, and the track-1 part is tried if a 0x04
  // byte was found.
  if (antes04 <= TAM_MAX_CARTAO_CAMPO) memcpy(out, t, antes04);
  if (out[0] != '\0' || fim04 == nullptr) return flag;

  /* Only track 1: work on a copy so that the field's bytes are read once, then wipe it. */
  char trabalho[TAM_BUFFER_CARTAO];
  const bool ok = LeTrilha1(trabalho, fim04 + 1, n - antes04 - 1);
  if (ok) memcpy(out, trabalho, TAM_BUFFER_CARTAO);
  PreencheAleatorio(trabalho, sizeof trabalho);
  // A card built from track 1 reports 1 even without "CMT:"; a failure reports 0 even with it, and
  // leaves out empty.
  return ok ? 1 : 0;
}

int RedeSemChecagemCartao(int32_t rede) {
  // The flag can add a network to the fixed table, but clearing it cannot take one out.
  if (RedeTemFlag(rede, FLAG_REDE_SEM_CHECAGEM)) return 1;
  return NaTabela(kRedesSemChecagem, rede) ? 1 : 0;
}

int ValidaCartaoRede(const char *cartao, int32_t rede) {
  if (rede == TLX_REDE_NENHUMA) return 0;
  // Comes before the null test, so a network without checks accepts even a null card.
  if (RedeSemChecagemCartao(rede)) return 1;
  if (cartao == nullptr) return 0;
  size_t n = 0;
  while (cartao[n] != '\0' && cartao[n] != '=' && cartao[n] != '\x04') {
    if (!Digito(cartao[n])) return 0;
    ++n;
  }
  if (n < 11 || n > 19) return 0;
  if (cartao[n] != '=') return 1;
  const size_t total = TamanhoAte04(cartao);
  // The length counts number, '=' and the rest: 16 digits, '=' and 20 characters make 37 and pass.
  // A 38th character is allowed only when it is '?'.
  if (total >= 19 && total <= 37) return 1;
  return (total == 38 && cartao[37] == '?') ? 1 : 0;
}

int BinBloqueadoRedecard(const char *cartao, int32_t rede) {
  if (rede != 5 || cartao == nullptr) return 0;
  if (strnlen(cartao, 8) < 8) return 0;
  uint64_t bin = 0;
  LeDecimalPrefixo(cartao, 8, &bin);
  /* sorted by low bound: the scan ends at the first range that starts above the BIN */
  for (int32_t i = 0; i < nBinsBloqueadosRedecard && BinsBloqueadosRedecard != nullptr; ++i) {
    const FaixaBinBloqueado &f = BinsBloqueadosRedecard[i];
    if (f.inicial > bin) break;
    if (bin <= f.final) return 1;
  }
  return 0;
}

int EmpresaUsaVisa4(const char *empresa, const char *cartao) {
  if (cartao != nullptr && strchr(cartao, '=') != nullptr) return 0;
  if (!RedeFoiIniciada(4)) return 1;
  TabEmpresaAberta *e = ProcuraEmpresaAberta(empresa, nullptr);
  if (e == nullptr) return 0;
  // -1 marks a setting not yet read. The file is read once for the entry, and later calls use the
  // stored 0 or 1.
  if (e->usa_visa4 == -1) {
    /* the entry's own code: the request's may differ in case */
    /* kept as 0/1 so that no stored value reads as "not read yet" */
    e->usa_visa4 = LeIniInt("Empresas", e->empresa, 0, VISA4_INI) != 0 ? 1 : 0;
  }
  return e->usa_visa4;
}

int RedeRecusaCmt(int32_t rede, int classe) {
  (void)classe;
  if (NaTabela(kRedesAceitamCmt, rede)) return 0;
  if (rede == 4 && ConfiguracaoTilbex.versao_visanet) return 0;
  return 1;
}

int ConverteCodigoRede(const char codigo[2], int32_t *rede) {
  const char a = codigo[0], b = codigo[1];
  uint64_t numero = 0;
  if (LeDecimalFixo(codigo, 2, &numero)) {
    *rede = static_cast<int32_t>(numero);
    return 1;
  }
  if (Maiuscula(a) && (Digito(b) || Maiuscula(b))) {
    // Each first letter covers 36 numbers, digits before letters: "A0" gives 100, "AZ" 135, "B0"
    // 136 and "ZZ" 1035.
    const int32_t v = Digito(b) ? b - '0' : 10 + (b - 'A');
    *rede = 100 + 36 * (a - 'A') + v;
    return 1;
  }
  return 0;
}

int BinNaLista(const char *cartao, const ListaBins *lista) {
  if (cartao == nullptr || lista == nullptr) return 0;
  int n = lista->quantidade;
  if (n > LISTABINS_MAX) n = LISTABINS_MAX;
  for (int i = n - 1; i >= 0; --i)
    if (ComparaBin(cartao, lista->bins[i], LISTABINS_TAM_PADRAO)) return 1;
  return 0;
}

int CodigoServicoNormal(const char *codigo) {
  if (codigo == nullptr) return 0;
  const char a = codigo[0];
  // A NUL here returns at once, so the second character is not read past the end of an empty text.
  if (a != '1' && a != '2' && a != '5' && a != '6') return 0;
  const char b = codigo[1];
  return (b == '0' || b == '2') ? 1 : 0;
}

int TrilhaCodigoServicoRestrito(const char *cartao) {
  if (cartao == nullptr) return 0;
  const char *igual = strchr(cartao, '=');
  if (igual == nullptr) return 0;
  if (strnlen(igual + 1, 8) <= 7) return 0;
  // Skips the 4 expiry characters after '='. In "=25122010" the code starts with "20" and the
  // answer is 0; in "=25122610" it starts with "26" and the answer is 1.
  return CodigoServicoNormal(igual + 5) ? 0 : 1;
}

int VerificaCartaoEan13(const char *cartao) {
  if (cartao == nullptr) return 0;
  const size_t n = strlen(cartao);
  if (!(n == 13 || (n == 14 && cartao[13] == '?'))) return 0;
  int soma = 0;
  if (!SoDigitos(cartao, 13)) return 0;
  // Weights 1 and 3 alternate from the left. For 123456789012 the sum is 26 + 3 * 22 = 92, so the
  // check digit is 8; the outer % 10 below turns 10 into 0.
  for (size_t i = 0; i < 12; ++i) soma += (cartao[i] - '0') * ((i % 2 == 0) ? 1 : 3);
  const int dv = (10 - soma % 10) % 10;
  return (cartao[12] - '0') == dv ? 1 : 0;
}

int VerificaCartaoPrivateLabelA(const char *cartao) {
  if (cartao == nullptr || cartao[0] != '1') return 0;
  const size_t total = strlen(cartao);
  const char *igual = strchr(cartao, '=');
  /* positions below count from 1 */
  auto em = [&](size_t pos, const char *texto) {
    const size_t k = strlen(texto);
    return total >= pos - 1 + k && memcmp(cartao + pos - 1, texto, k) == 0;
  };
  if (igual != nullptr) {
    // With '=', a 23-character number needs "01" at positions 17 and 18, and a 16-character one
    // needs "63" at positions 33 and 34; other lengths fail.
    const size_t numero = static_cast<size_t>(igual - cartao);
    if (numero == 23) {
      if (!em(17, "01")) return 0;
    } else if (numero == 16) {
      if (!em(33, "63")) return 0;
    } else {
      return 0;
    }
  } else if (total < 19) {
    if (total != 16) return 0;
  } else {
    // Both marks must hold at once, so the shortest text that passes has 20 characters and ends in
    // "0001".
    if (memcmp(cartao + total - 3, "001", 3) != 0 || !em(17, "000")) return 0;
  }
  // Every path to this point has at least 16 characters, so the fixed positions below exist.
  if (!SoDigitos(cartao, 16)) return 0;
  static constexpr int kPesos11[10] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
  int soma = 0;
  for (size_t i = 0; i < 10; ++i) soma += (cartao[4 + i] - '0') * kPesos11[i];
  // A sum of 24 leaves 2 and gives 9; sums of 23 and 22 give 10 and 11, which both become 0. The
  // result must equal the 15th character.
  int dv = 11 - soma % 11;
  if (dv >= 10) dv = 0;
  if (cartao[14] - '0' != dv) return 0;
  // The 16th digit is computed over the first 15, so it also covers the modulus-11 digit just
  // tested.
  return DigitoLuhnEsquerda(cartao, 15) == cartao[15] ? 1 : 0;
}

int VerificaCartaoPrivateLabelB(const char *cartao) {
  if (cartao == nullptr || strchr(cartao, '=') != nullptr) return 0;
  const size_t n = strlen(cartao);
  // The length test comes first so that memcmp reads its 6 bytes only from a 16-character text.
  const bool formato = n == 13 || n >= 20 || (n == 16 && memcmp(cartao, "636568", 6) == 0);
  if (!formato) return 0;
  return BinNaLista(cartao, &ListaBinsLeader2) ? 1 : 0;
}

}  // extern "C"
