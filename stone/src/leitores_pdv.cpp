// leitores_pdv: card-data field and tagged request items into DadosTransacaoStone.
#include "leitores_pdv.h"

#include <ctype.h>
#include <string.h>

#include <string>
#include <string_view>

#include "campos_decimais.h"
#include "campospdv.h"
#include "pdv_layout.h"
#include "tlv.h"

namespace stone {

namespace {

// Separates the subfields inside the card-data field.
constexpr char kSubCampo = 0x04;

// The value of the tagged item, bounded by its NUL and by the end of the request's data;
// false when the item is absent.
bool ValorItem(const char *tag, const char *inicio, const void *requisicao, std::string *valor) {
  if (requisicao == nullptr) return false;
  const char *v = BuscaParametroPdv(tag, inicio, requisicao);
  if (v == nullptr) return false;
  const HeaderPdv *h = static_cast<const HeaderPdv *>(requisicao);
  const char *fim = static_cast<const char *>(requisicao) + PDV_TAM_HEADER + PdvTamDados(h);
  // A value found beyond the announced data counts as absent. Without this test fim - v would be
  // negative and turn into a huge size_t bound.
  if (v > fim) return false;
  valor->assign(v, strnlen(v, static_cast<size_t>(fim - v)));
  return true;
}

// Copies at most size - 1 characters and terminates (the field is zero-filled first).
void CopiaCampo(char *campo, size_t tamanho, std::string_view texto) {
  memset(campo, 0, tamanho);
  // A text as long as the field loses its last character, because the final zero byte from the
  // memset must survive as the terminator.
  memcpy(campo, texto.data(), texto.size() < tamanho ? texto.size() : tamanho - 1);
}

bool Digitos(std::string_view s, size_t pos, size_t n, int *valor) {
  uint64_t v = 0;
  // The bounds test comes first, as LeDecimalFixo gets only a pointer and a count. On failure
  // *valor keeps what it had.
  if (pos + n > s.size() || !LeDecimalFixo(s.data() + pos, static_cast<uint32_t>(n), &v)) return false;
  *valor = static_cast<int>(v);
  return true;
}

// Card data never reaches the console: the values of these tags are starred in a dump.
void MascaraTagsSensiveis(std::string *tlv) {
  static const uint32_t kTags[] = {0x57, 0x5A, 0x5F20, 0x5F24, 0x9F1F, 0x9F20};
  for (uint32_t tag : kTags) {
    uint32_t tam = 0;
    // The values are overwritten in place with their length kept, so callers pass a copy and never
    // the live data.
    char *v = BuscaTagTlvHex(&(*tlv)[0], tag, &tam);
    if (v != nullptr)
      for (uint32_t i = 0; i < tam && v[i] != '\0'; ++i) v[i] = '*';
  }
}

void DumpRegistro(int tipo, std::string_view dados) {
  static const char *const kRotulos[] = {"REG01:", "REG02:", "REG03:", "REG04:", "REG05:"};
  const char *rotulo = tipo >= 1 && tipo <= 5 ? kRotulos[tipo - 1] : "REG INDEFINIDO";
  std::string copia(dados);
  MascaraTagsSensiveis(&copia);
  ImprimeDebug("%s%s", rotulo, copia.c_str());
}

}  // namespace

// The cursor is left on the separator that ended the subfield, and the next call steps over one
// separator. With "A", 0x04, "B" the first call gives "A" and the second "B".
int PegaSubCampo(const char **cursor, const char *fim, char *saida, size_t tamSaida) {
  if (saida == nullptr || tamSaida == 0) return 0;
  saida[0] = '\0';
  if (cursor == nullptr || *cursor == nullptr || fim == nullptr) return 0;
  const char *p = *cursor;
  if (p < fim && *p == kSubCampo) ++p;
  size_t n = 0;
  while (p < fim && *p != kSubCampo && *p != '\0') {
    // Characters that do not fit are dropped but still consumed; otherwise the next call would
    // start in the middle of this subfield.
    if (n + 1 < tamSaida) saida[n++] = *p;
    ++p;
  }
  saida[n] = '\0';
  *cursor = p;
  return n > 0 ? 1 : 0;
}

int ValidaTrilhas(const char *campo, size_t tamanho, char *trilha1, char *trilha2,
                  char *cartao, char *erro, char *modo) {
  if (erro != nullptr) erro[0] = '\0';
  if (trilha1 != nullptr) trilha1[0] = '\0';
  if (trilha2 != nullptr) trilha2[0] = '\0';
  if (cartao != nullptr) cartao[0] = '\0';
  if (campo == nullptr) {
    if (erro != nullptr) strcpy(erro, "Cartao invalido");
    return 0;
  }
  // Local copies larger than the widest valid track, so that an overlong one is seen as such.
  char t1[128], t2[128], numero[24];
  const char *p = campo;
  const char *fim = campo + strnlen(campo, tamanho);
  if (fim - p >= 4 && memcmp(p, "CMT:", 4) == 0) p += 4;
  // Track 1 is read only when track 2 has text, so t1 must already be an empty string for the
  // strlen below.
  t1[0] = '\0';
  // The field carries track 2 before track 1.
  if (PegaSubCampo(&p, fim, t2, sizeof t2)) PegaSubCampo(&p, fim, t1, sizeof t1);
  int lido = ExtraiPanTrilha2(t2, numero);
  char m = lido ? '1' : '2';
  // The number as the track holds it: ExtraiPanTrilha2 stops at 19 characters.
  const char *inicioPan = t2[0] == ';' ? t2 + 1 : t2;
  size_t tamPan = strcspn(inicioPan, "=");
  const char *motivo = nullptr;
  // The length runs up to '=' or, without one, to the end of the text, so a typed number passes
  // the same 9 to 19 limits. A 20-digit number is refused here instead of being accepted cut.
  if (tamPan < 9 || tamPan > 19) {
    motivo = "Cartao invalido";
  } else if (m == '1') {
    size_t n1 = strlen(t1), n2 = strlen(t2);
    // Each track may be empty; when present its limits are 9 to 76 and 9 to 37. A track cut to the
    // 127 characters of its local buffer still exceeds them.
    if (n1 > 0 && (n1 < 9 || n1 > 76))
      motivo = "Trilha1 invalida";
    else if (n2 > 0 && (n2 < 9 || n2 > 37))
      motivo = "Trilha2 invalida";
  }
  if (motivo == nullptr) {
    // Outputs are filled only after every check has passed; on failure they stay empty and modo
    // keeps its value. Tracks need 77 and 38 bytes with their NUL, and mode '2' hands back the
    // number without tracks.
    if (cartao != nullptr) strcpy(cartao, numero);
    if (m == '1') {
      if (trilha1 != nullptr) strcpy(trilha1, t1);
      if (trilha2 != nullptr) strcpy(trilha2, t2);
    }
    if (modo != nullptr) *modo = m;
  } else if (erro != nullptr) {
    strcpy(erro, motivo);
  }
  // Both the valid and the refused case reach this point, so the card data is wiped from the stack
  // either way.
  explicit_bzero(t1, sizeof t1);
  explicit_bzero(t2, sizeof t2);
  explicit_bzero(numero, sizeof numero);
  return motivo == nullptr ? 1 : 0;
}

int ParamsEMV(const char *inicio, const void *requisicao, DadosTransacaoStone *dados) {
  if (dados == nullptr) return 0;
  std::string valor;
  if (!ValorItem("DPCHIP:", inicio, requisicao, &valor)) return 0;
  // Set before the empty test: an item without content still marks the request as having chip
  // data, although the answer is 0.
  dados->temDadosChip = 1;
  if (valor.empty()) return 0;
  std::string_view v(valor);
  std::string_view reg03, reg04, reg05;
  bool tem03 = false, tem04 = false, tem05 = false;
  size_t pos = 0;
  while (pos < v.size()) {
    if (v[pos] == ';') {
      ++pos;
      continue;
    }
    int tipo = 0, tam = 0;
    // Each register is a two-digit type, a three-digit length and the data. "04003210" is type 4,
    // length 3, data "210". A malformed header ends the loop, and the registers read before it
    // still count.
    if (!Digitos(v, pos, 2, &tipo) || !Digitos(v, pos + 2, 3, &tam)) break;
    pos += 5;
    std::string_view d = v.substr(pos, static_cast<size_t>(tam));
    // Advancing by d.size() and not by tam keeps pos inside the value when the announced length
    // exceeds what is left.
    pos += d.size();
    DumpRegistro(tipo, d);
    switch (tipo) {
      case 1:
      case 2:
        // Types 1 and 2 share this field, so the later one in the request wins; they differ in
        // aprovador, and type 2 also keeps its data in dadosRecusa.
        CopiaCampo(dados->dadosChip, sizeof dados->dadosChip, d);
        CopiaCampo(dados->aprovador, sizeof dados->aprovador, tipo == 1 ? "0" : "1");
        if (tipo == 2) CopiaCampo(dados->dadosRecusa, sizeof dados->dadosRecusa, d);
        break;
      case 3:
        // Registers 3 to 5 are only noted here and applied after the loop in the fixed order 4, 3,
        // 5, whatever order they came in. The views point into valor, which must outlive them.
        reg03 = d;
        tem03 = true;
        break;
      case 4:
        reg04 = d;
        tem04 = true;
        break;
      case 5:
        reg05 = d;
        tem05 = true;
        break;
      default:
        break;
    }
  }
  // A position beyond the register reads as '\0', so a short register simply counts as not having
  // the flag.
  auto car = [](std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; };
  if (tem04 && !reg04.empty()) {
    CopiaCampo(dados->resultadoCvm, sizeof dados->resultadoCvm, reg04.substr(0, 1));
    // With data "210" the result is "2", cvm1 is 1 and cvm2 is 0. With another first character
    // both flags keep their earlier values.
    if (reg04[0] == '2') {
      dados->cvm1 = car(reg04, 1) == '1';
      dados->cvm2 = car(reg04, 2) == '1';
    }
  }
  if (tem03) {
    // substr throws when it starts beyond the end, so the size is tested first; a shorter register
    // leaves panSequencia as it was.
    if (reg03.size() > 8) CopiaCampo(dados->panSequencia, sizeof dados->panSequencia, reg03.substr(8, 2));
    char terceiro = car(reg03, 2);
    // The third character, '1' or '2', marks a fallback, but only after "00" or "99". "001" gives
    // "MGST" with fallback, "031" gives "CICC" without it, and "991" sets fallback while leaving
    // the reading code alone.
    bool falhaChip = terceiro == '1' || terceiro == '2';
    if (reg03.substr(0, 2) == "03") {
      CopiaCampo(dados->codigoLeitura, sizeof dados->codigoLeitura, "CICC");
    } else if (reg03.substr(0, 2) == "00") {
      CopiaCampo(dados->codigoLeitura, sizeof dados->codigoLeitura, "MGST");
      if (falhaChip) dados->fallback = 1;
    } else if (reg03.substr(0, 2) == "99" && falhaChip) {
      dados->fallback = 1;
    }
    CopiaCampo(dados->dadosLeitura, sizeof dados->dadosLeitura, reg03.substr(0, 3));
  }
  // Register 5 comes last so that its CVM result replaces that of register 4. Its fields sit one
  // position further on and its flags need '1', not '2': "0110" gives result "1", cvm1 1 and cvm2
  // 0.
  if (tem05 && reg05.size() > 1) {
    CopiaCampo(dados->resultadoCvm, sizeof dados->resultadoCvm, reg05.substr(1, 1));
    if (reg05[1] == '1') {
      dados->cvm1 = car(reg05, 2) == '1';
      dados->cvm2 = car(reg05, 3) == '1';
    }
  }
  std::string versao;
  if (ValorItem("VRSCLI:", inicio, requisicao, &versao)) ImprimeDebug("VRSCLI:%s;", versao.c_str());
  // The masking works on a copy because dados must keep the real values for the exchange.
  std::string chip(dados->dadosChip);
  MascaraTagsSensiveis(&chip);
  ImprimeDebug("ParamsEMV:\nEMV_Dados    = [%s]\nModoEntrada  = [%s]\nEMV_PanSeq   = [%s]\n"
               "EMV_QuemAprv = [%s]\nEMV_Motivo   = [%s]\n",
               chip.c_str(), dados->codigoLeitura, dados->panSequencia, dados->aprovador,
               dados->resultadoCvm);
  return 1;
}

void LeKsnPdv(const char *inicio, const void *requisicao, DadosTransacaoStone *dados) {
  std::string valor;
  if (dados == nullptr || !ValorItem("KSNKC:", inicio, requisicao, &valor)) return;
  std::string_view v(valor);
  size_t pos = 0;
  for (;;) {
    size_t igual = v.find('=', pos);
    // The value is a list "1=...,1=..." and the last entry wins: "1=AAA,1=BB" leaves "BB". An
    // empty key, or one not starting with '1', ends the reading, so entries after it are not seen.
    if (igual == std::string_view::npos || igual == pos || v[pos] != '1') return;
    size_t virgula = v.find(',', igual + 1);
    std::string_view chave = v.substr(igual + 1, virgula == std::string_view::npos
                                                     ? std::string_view::npos
                                                     : virgula - igual - 1);
    // Each value is terminated: a shorter second value must not keep the first one's tail.
    CopiaCampo(dados->ksn, sizeof dados->ksn, chave);
    if (virgula == std::string_view::npos) return;
    pos = virgula + 1;
  }
}

void LeSadqPdv(const char *inicio, const void *requisicao, DadosTransacaoStone *dados) {
  std::string valor;
  if (dados == nullptr || !ValorItem("SADQ:", inicio, requisicao, &valor)) return;
  std::string_view v(valor);
  size_t pos = 0;
  while (pos < v.size()) {
    int tipo = 0, tam = 0;
    // Lengths here have two digits: "0203ABC" puts "ABC" in dadosAdquirente2. A malformed header
    // stops the reading but keeps the fields already stored.
    if (!Digitos(v, pos, 2, &tipo) || !Digitos(v, pos + 2, 2, &tam)) return;
    pos += 4;
    std::string_view d = v.substr(pos, static_cast<size_t>(tam));
    pos += d.size();
    switch (tipo) {
      case 0: CopiaCampo(dados->dadosAdquirente0, sizeof dados->dadosAdquirente0, d); break;
      case 2: CopiaCampo(dados->dadosAdquirente2, sizeof dados->dadosAdquirente2, d); break;
      case 3: CopiaCampo(dados->dadosAdquirente3, sizeof dados->dadosAdquirente3, d); break;
      // The data of type 4 is skipped over but not used; the field receives the constant "BR".
      case 4: CopiaCampo(dados->dadosAdquirente4, sizeof dados->dadosAdquirente4, "BR"); break;
      case 5: CopiaCampo(dados->dadosAdquirente5, sizeof dados->dadosAdquirente5, d); break;
      default: break;
    }
  }
}

void LeDpinPdv(const char *inicio, const void *requisicao, DadosTransacaoStone *dados) {
  std::string valor;
  if (dados == nullptr || !ValorItem("DPIN:", inicio, requisicao, &valor)) return;
  std::string_view v(valor);
  // Slot 0 stays unused so that an index equals the token's position in the item.
  std::string_view tokens[7];
  size_t pos = 0;
  for (int i = 1; i <= 6; ++i) {
    size_t fim = v.find(';', pos);
    // Every token, the sixth included, must end in ';'. A shorter item returns here with the
    // values already read stored and pinpadCaminho untouched.
    if (fim == std::string_view::npos) return;
    tokens[i] = v.substr(pos, fim - pos);
    pos = fim + 1;
    if (i == 1) CopiaCampo(dados->pinpadValor1, sizeof dados->pinpadValor1, tokens[i]);
    if (i == 3) CopiaCampo(dados->pinpadValor3, sizeof dados->pinpadValor3, tokens[i]);
    if (i == 4) CopiaCampo(dados->pinpadValor4, sizeof dados->pinpadValor4, tokens[i]);
  }
  // The path joins tokens 2, 6 and 5 in that order: "A;B;C;D;E;F;" gives "B/F/E". It needs the
  // last token, so it can only be built after the loop.
  std::string caminho = std::string(tokens[2]) + "/" + std::string(tokens[6]) + "/" +
                        std::string(tokens[5]);
  CopiaCampo(dados->pinpadCaminho, sizeof dados->pinpadCaminho, caminho);
}

}  // namespace stone
