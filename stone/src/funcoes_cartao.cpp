// funcoes_cartao: card checks and brand lookups.
#include "funcoes_cartao.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <string_view>

#include "auxtexto.h"
#include "bandeira.h"
#include "prodmorvo.h"
#include "qd_byteorder.h"
#include "tlv.h"

namespace stone {

namespace {

// The framework's brand switch as start-up found it; a purchase reads this, not the file.
std::atomic<int> g_bandeiraHabilitada{0};

// The skip lines the first digit of the track up with the first digit of a card number.
const char *SemPontoVirgula(const char *trilha) { return trilha[0] == ';' ? trilha + 1 : trilha; }

// The position after the first '=' of track 2, or null.
const char *AposSeparador(const char *trilha2) {
  if (trilha2 == nullptr) return nullptr;
  const char *igual = strchr(trilha2, '=');
  return igual != nullptr ? igual + 1 : nullptr;
}

// Gives '\0' when the track has no service code, so callers can tell "absent" from a digit.
char DigitoServico(const char *trilha2, int indice) {
  char codigo[4];
  return CodigoServico(trilha2, codigo) ? codigo[indice] : '\0';
}

// The field may fill its width without a NUL, hence strnlen. Blanks inside the text stay. A field
// of blanks must return early, because substr would throw on npos.
std::string Aparado(const char *texto, size_t n) {
  std::string s(texto, strnlen(texto, n));
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

}  // namespace

// "1234**78" matches "12345678". A null on either side is a mismatch, but two empty texts match.
int ComparaCartaoMascarado(const char *cartao1, const char *cartao2) {
  if (cartao1 == nullptr || cartao2 == nullptr) return 0;
  size_t n = strlen(cartao1);
  if (n != strlen(cartao2)) return 0;
  for (size_t i = 0; i < n; ++i)
    if (cartao1[i] != cartao2[i] && cartao1[i] != '*' && cartao2[i] != '*') return 0;
  return 1;
}

int VerificaPanChip(const DadosTransacaoStone *dados) {
  if (dados == nullptr || dados->dadosChip[0] == '\0' || dados->trilha2[0] == '\0') return 1;
  // The tag search takes a writable pointer and dados is const, so it works on a bounded copy.
  std::string chip(dados->dadosChip, strnlen(dados->dadosChip, sizeof dados->dadosChip));
  uint32_t tam = 0;
  char *valor = BuscaTagTlvHex(&chip[0], 0x5A, &tam);
  if (valor == nullptr) return 1;
  uint8_t bcd[16];
  char digitos[40];
  // tam counts hex characters, two per byte: 16 characters become 8 bytes. The cap of 32 keeps the
  // conversion inside bcd and its digits inside digitos.
  if (tam > 2 * sizeof bcd) tam = 2 * sizeof bcd;
  HexTextoParaBytes(valor, static_cast<uint16_t>(tam), bcd);
  uint32_t n = BcdParaAscii(bcd, (tam + 1) / 2, digitos);
  const char *t2 = SemPontoVirgula(dados->trilha2);
  size_t comparar = strnlen(t2, sizeof dados->trilha2);
  if (n < comparar) comparar = n;
  int igual = memcmp(digitos, t2, comparar) == 0;
  // The card number is wiped from all three local buffers; explicit_bzero is used because a plain
  // memset before return may be optimised away.
  explicit_bzero(digitos, sizeof digitos);
  explicit_bzero(bcd, sizeof bcd);
  explicit_bzero(&chip[0], chip.size());
  return igual;
}

int VerificaSenhaExigida(const DadosTransacaoStone *dados) {
  if (dados == nullptr) return 1;
  // "MGST" is the reading code ParamsEMV stores for its "00" registers, so that item has to be
  // read before this check means anything.
  if (strncmp(dados->codigoLeitura, "MGST", 4) == 0 && ExigePinServico(dados->trilha2) &&
      dados->blocoSenha[0] == '\0')
    return 0;
  return 1;
}

int CodigoServico(const char *trilha2, char *saida) {
  if (saida == nullptr) return 0;
  saida[0] = '\0';
  const char *p = AposSeparador(trilha2);
  // Four expiry characters come before the service code, so seven are needed after '='. In
  // "=2512201" the skip passes "2512" and the code is "201".
  if (p == nullptr || strnlen(p, 7) < 7) return 0;
  memcpy(saida, p + 4, 3);
  saida[3] = '\0';
  return 1;
}

int CartaoChip(const char *trilha2) {
  // The first service digit is 2 or 6 on chip cards: "201" answers 1, "101" answers 0.
  char c = DigitoServico(trilha2, 0);
  return c == '2' || c == '6';
}

int ExigePinServico(const char *trilha2) {
  char c = DigitoServico(trilha2, 2);
  // The third digit decides: "101" needs no PIN, "206" does. The '\0' test is needed because
  // strchr would find the list's own terminator and a track without a service code would ask for a
  // PIN.
  return c != '\0' && strchr("03567", c) != nullptr;
}

void FormataValidadeMMAA(const char *mmaa, char *saida) {
  // "1225" gives "2025-12": the year is read from the third character on, then the month. Seven
  // characters and the NUL fill the 8 bytes exactly.
  snprintf(saida, 8, "20%.2s-%.2s", mmaa + 2, mmaa);
}

void FormataValidadeAAMM(const char *aamm, char *saida) {
  snprintf(saida, 8, "20%.2s-%.2s", aamm, aamm + 2);
}

int ValidadeTrilha2(const char *trilha2, char *saida) {
  const char *p = AposSeparador(trilha2);
  // On failure saida is left untouched, so the caller must look at the result before using it.
  if (p == nullptr || strnlen(p, 4) < 4) return 0;
  FormataValidadeAAMM(p, saida);
  return 7;
}

int NomeTrilha1(const char *trilha1, char *saida) {
  if (saida != nullptr) saida[0] = '\0';
  if (trilha1 == nullptr) return 0;
  const char *a = strchr(trilha1, '^');
  const char *b = a != nullptr ? strchr(a + 1, '^') : nullptr;
  if (b == nullptr) return 0;
  // Neither '^' is counted: "^SILVA/JOAO^" gives 10. The result is the length after the cut to 29,
  // and a null saida asks for the length alone.
  size_t n = static_cast<size_t>(b - a - 1);
  if (n > 29) n = 29;
  if (saida != nullptr) {
    memcpy(saida, a + 1, n);
    saida[n] = '\0';
  }
  return static_cast<int>(n);
}

int ObtemTagTlv(char *tlv, uint32_t tag, char *saida, size_t tamanho) {
  if (tlv == nullptr || saida == nullptr || tamanho == 0) return 0;
  saida[0] = '\0';
  uint32_t tam = 0;
  const char *v = BuscaTagTlvHex(tlv, tag, &tam);
  // The strict comparison leaves room for the NUL. A value that is too long leaves saida empty and
  // answers 0, while a tag with an empty value still answers 1.
  int achou = v != nullptr && tam < tamanho;
  if (achou) {
    memcpy(saida, v, tam);
    saida[tam] = '\0';
  }
  // The removal must follow the copy, because v points into the same text. Only the null or
  // zero-size argument check above returns with the tag still in place.
  RemoveTagTlvHex(tlv, tag);
  return achou;
}

int ObtemTagTlvNumero(char *tlv, uint32_t tag, char *saida) {
  if (tlv == nullptr || saida == nullptr) return 0;
  saida[0] = '\0';
  char valor[12];
  // ObtemTagTlv counts an empty value as found; here it is refused, so it is not written as "00".
  if (!ObtemTagTlv(tlv, tag, valor, sizeof valor) || valor[0] == '\0') return 0;
  snprintf(saida, 12, "%02d", ConverteCampoInteiro(valor, static_cast<uint32_t>(strlen(valor))));
  return 1;
}

void DefineBandeiraHabilitada(int ligado) { g_bandeiraHabilitada.store(ligado != 0); }

int ObtemBandeiraCartao(int flags, const char *cartao, uint8_t saida[3]) {
  if (cartao == nullptr || saida == nullptr || g_bandeiraHabilitada.load() == 0) return 0;
  int codigo = ObtemBandeiraPorBin(flags, cartao);
  // The code has to fit two bytes and 0 is not a brand. Code 258 is stored as '#', 2, 1.
  if (codigo < 1 || codigo > 65535) return 0;
  saida[0] = '#';
  QD_PutUInt16Le(saida + 1, static_cast<uint16_t>(codigo));
  return 1;
}

const char *BuscaBandeiraCodigo(const RegEmpresaStone *empresa, const char *id) {
  if (empresa == nullptr || id == nullptr || empresa->tabelas.linhasBandeiras == nullptr)
    return nullptr;
  for (uint16_t i = 0; i < empresa->tabelas.quantidadeBandeiras; ++i) {
    // Lines have a fixed width and no terminator, so only the first three characters are compared.
    // The result points into the company's table and is valid only as long as that table is.
    const char *linha = empresa->tabelas.linhasBandeiras + i * TAM_LINHA_BANDEIRA;
    if (strncmp(linha, id, 3) == 0) return linha;
  }
  return nullptr;
}

const char *BuscaFaixaBin(const RegEmpresaStone *empresa, char tipo,
                          const char *cartao) {
  if (empresa == nullptr || cartao == nullptr || empresa->tabelas.linhasBins == nullptr)
    return nullptr;
  // The bounds are 10 characters: a longer card compares by its first 10, a shorter one by
  // its own length, never past either.
  size_t n = strnlen(cartao, 10);
  for (uint16_t i = 0; i < empresa->tabelas.quantidadeBins; ++i) {
    const char *linha = empresa->tabelas.linhasBins + i * TAM_LINHA_BIN;
    // A BIN line holds the lower bound at 0, the upper at 10 and the brand id at 20. Card
    // "4111111111111111" compares as "4111111111" and lies within "4000000000" to "4999999999". An
    // empty card gives n = 0 and fits every range.
    if (memcmp(cartao, linha, n) < 0 || memcmp(cartao, linha + 10, n) > 0) continue;
    char id[4] = {linha[20], linha[21], linha[22], '\0'};
    const char *bandeira = BuscaBandeiraCodigo(empresa, id);
    // A range whose brand is unknown or of another type does not end the search, so overlapping
    // ranges can serve different types.
    if (bandeira != nullptr && bandeira[23] == tipo) return linha;
  }
  return nullptr;
}

const char *BuscaBandeiraBin(const RegEmpresaStone *empresa, char tipo,
                             const char *cartao) {
  const char *linha = BuscaFaixaBin(empresa, tipo, cartao);
  if (linha == nullptr) return nullptr;
  char id[4] = {linha[20], linha[21], linha[22], '\0'};
  // BuscaFaixaBin only answers a line whose brand it has already found, so this second lookup
  // finds the same one.
  return BuscaBandeiraCodigo(empresa, id);
}

int ObtemDadosBandeira(char tipo, const RegEmpresaStone *empresa, const char *cartao,
                       char *descricao, char *id) {
  if (descricao != nullptr) descricao[0] = '\0';
  if (id != nullptr) id[0] = '\0';
  const char *linha = BuscaBandeiraBin(empresa, tipo, cartao);
  if (linha == nullptr) return 0;
  // The description takes the 20 characters after the id; the type read by BuscaFaixaBin follows
  // it at 23.
  if (descricao != nullptr) snprintf(descricao, 21, "%s", Aparado(linha + 3, 20).c_str());
  if (id != nullptr) snprintf(id, 4, "%s", Aparado(linha, 3).c_str());
  return 1;
}

int FiltraBandeiraMultiBandeira(const RegEmpresaStone *empresa,
                                const char *linhaBandeira) {
  if (empresa == nullptr || linhaBandeira == nullptr || !empresa->multiBandeira) return 0;
  std::string produto = Aparado(linhaBandeira, 3);
  // The trimmed id is padded to three digits, "5" to "005". Aparado gives at most 3 characters
  // here, so the subtraction cannot wrap.
  produto.insert(0, 3 - produto.size(), '0');
  return VerificaRedeProduto(empresa->codigo, produto.c_str()) == 1;
}

int ContemTexto(const char *inicio, size_t tamanho, const char *texto) {
  if (inicio == nullptr || texto == nullptr || texto[0] == '\0') return 0;
  // The view limits the search to tamanho bytes; strstr would run on to a NUL that may not be
  // there.
  const std::string_view faixa(inicio, tamanho);
  return faixa.find(texto) != std::string_view::npos ? 1 : 0;
}

int ValorDigito(char c) {
  // char may be signed, so the byte is compared as unsigned; otherwise 0x80 and above would be
  // negative and miss this test.
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return -1;
  if (c >= '0' && c <= '9') return c - '0';
  return 255;
}

}  // namespace stone
