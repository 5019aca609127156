// analisa_msg_pdv: parsing of PDV transaction requests (see analisa_msg_pdv.h).
#include "analisa_msg_pdv.h"
#include "campos_decimais.h"
#include "cancelamento_safra.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "areas_safra.h"
#include "campos_pdv_safra.h"
#include "classes_caracteres.h"
#include "convini.h"
#include "maths.h"
#include "pdv_layout.h"
#include "qd_relogio.h"
#include "tabelas_safra.h"
#include "tlv.h"
#include "trace_safra.h"
#include "trata_pdv.h"

namespace safra {

namespace {

using std::string_view;

// Requests of this version may carry two extra leading fields, which analisa_msg_pdv skips before
// any positional reading.
constexpr uint16_t kVersao3 = 0x0300;

using safra::Leitor;

// A named field anywhere in the data from `inicio`: its value up to its NUL or the data's end.
bool Nomeado(const char *nome, const char *inicio, const char *fim, string_view *valor) {
  size_t n = strlen(nome);
  // Walks the NUL-separated fields one by one. The name must open a field, so text in the middle
  // of a value never matches, and the first match wins.
  for (const char *p = inicio; p < fim;) {
    const char *nul = static_cast<const char *>(memchr(p, '\0', static_cast<size_t>(fim - p)));
    const char *f = nul != nullptr ? nul : fim;
    size_t tam = static_cast<size_t>(f - p);
    // Letter case is ignored: "cseg:123" answers a search for "CSEG:" with "123". The value is a
    // view into the request, not a copy.
    if (tam >= n && strncasecmp(p, nome, n) == 0) {
      *valor = string_view(p + n, tam - n);
      return true;
    }
    // Without a closing NUL, f is the end of the data, so this step goes past it and ends the
    // loop.
    p = f + 1;
  }
  return false;
}

using safra::Copia;

// A hexadecimal text decoded into bytes (stops at the first pair that is not hex).
template <size_t N>
void DecodificaHex(char (&destino)[N], const char *hex, size_t tamanho) {
  auto valor = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  size_t j = 0;
  // Takes whole pairs only and leaves room for the NUL: "4A6F" gives "Jo", and an odd last digit
  // is dropped.
  for (size_t i = 0; i + 1 < tamanho && j < N - 1; i += 2) {
    int a = valor(hex[i]), b = valor(hex[i + 1]);
    if (a < 0 || b < 0) break;
    destino[j++] = static_cast<char>(a * 16 + b);
  }
  destino[j] = '\0';
}

// Every parser here writes into this one global context, so a parse must be finished and its
// result used before the next one starts.
DadosTrnSafra &T() { return g_dadosTrnSafra; }

// ---- Chip data ------------------------------------------------------------------------------

struct SubCamposChip {
  string_view s03, s04, s05;
  // The flags tell an absent sub-field from one sent empty. The views point into the request and
  // live only as long as it does.
  bool tem03 = false, tem04 = false, tem05 = false;
};

// The sub-fields of the "DPCHIP:" value: [';'] id(2) length(3) data.
SubCamposChip LeSubCamposChip(string_view v) {
  SubCamposChip s;
  size_t i = 0;
  while (i < v.size()) {
    // The separator is optional. ";04003011" reads as id 04, length 003 and data "011".
    if (v[i] == ';') ++i;
    uint64_t id = 0, n = 0;
    if (i + 5 > v.size() || !LeDecimalFixo(v.data() + i, 2, &id) ||
        !LeDecimalFixo(v.data() + i + 2, 3, &n))
      break;
    i += 5;
    // A length that runs past the value is cut to what is left, so the last sub-field may be
    // shorter than it declares.
    if (n > v.size() - i) n = v.size() - i;
    string_view dados = v.substr(i, n);
    i += n;
    switch (id) {
      case 1:
      case 2:
        // Ids 1 and 2 share this field, so the later one in the request wins. It is filled here
        // because TagChip and ChipParaAudit read the chip data from the context, not from the
        // returned views.
        Copia(T().dadosChip, dados);
        T().tipoDadosChip = id == 1 ? '0' : '1';
        // The copy keeps what its field holds.
        if (id == 2) Copia(T().copiaDadosChip, dados);
        break;
      case 3: s.s03 = dados; s.tem03 = true; break;
      case 4: s.s04 = dados; s.tem04 = true; break;
      case 5: s.s05 = dados; s.tem05 = true; break;
      default: break;
    }
  }
  return s;
}

// A position past the end gives NUL, so callers can compare short or empty sub-fields with a digit
// and simply get no match.
char Em(string_view t, size_t i) { return i < t.size() ? t[i] : '\0'; }

// A chip tag of the chip data into a field: at most `maximo` characters; true when found.
template <size_t N>
bool TagChip(uint32_t tag, char (&destino)[N], size_t maximo, bool decodifica) {
  uint32_t tamanho = 0;
  char *valor = BuscaTagTlvHex(T().dadosChip, tag, &tamanho);
  // An absent or empty tag leaves both the destination and the chip mark untouched, which lets a
  // caller try a second tag for the same field.
  if (valor == nullptr || tamanho == 0) return false;
  size_t n = tamanho < maximo ? tamanho : maximo;
  if (decodifica) DecodificaHex(destino, valor, n);
  else Copia(destino, string_view(valor, n));
  // Finding any tag marks the request as a chip one. ExigeCodigoSeguranca reads this mark later to
  // waive the security code.
  T().chip = 1;
  return true;
}

// The audit copy of the "DPCHIP:" value without the values of the card-number, track and
// cardholder-name tags.
std::string ChipParaAudit(string_view valor) {
  std::string copia(valor);
  std::string chip(T().dadosChip);
  // The tags are walked in the context's chip data but masked in the copy, so the place where that
  // data starts in the copy is needed to convert positions.
  size_t inicio = copia.find(chip);
  if (chip.empty() || inicio == std::string::npos) return copia;
  struct Apaga {
    std::string *copia;
    const char *base;
    size_t inicio;
  } apaga{&copia, T().dadosChip, inicio};
  PercorreTlvHex(
      T().dadosChip,
      [](void *u, uint32_t tag, uint32_t tamanho, const void *v) {
        auto *a = static_cast<Apaga *>(u);
        if (tag == 0x5A || tag == 0x57 || tag == 0x56 || tag == 0x9F1F || tag == 0x5F20) {
          // The distance from the start of the chip data plus its start in the copy. In
          // ";010205A08" followed by 16 digits, the chip data starts at 6 and the value 4 further
          // on, so 16 characters from position 10 become '*'.
          size_t p = a->inicio + static_cast<size_t>(static_cast<const char *>(v) - a->base);
          for (size_t i = p; i < p + tamanho && i < a->copia->size(); ++i) (*a->copia)[i] = '*';
        }
        return 0;
      },
      &apaga);
  return copia;
}

// Writes the masked value to the audit and answers the PDV at once. LeChip then returns true and
// analisa_msg_pdv ends with ANALISA_RESPONDIDA, so the caller must not answer again.
void TrataAdvice(string_view valor) {
  AuditSafra("TrataAdvice", __LINE__, "%s", ChipParaAudit(valor).c_str());
  EnviaRespostaSafra(255, "Transacao Negada. Ligue Emissor. [1]", "FF");
}

// Returns true when the request was answered as an advice.
bool LeChip(const char *inicioDados, const char *fim) {
  string_view valor;
  // A request without chip data is normal: nothing is set, and the context keeps its zeros.
  if (!Nomeado("DPCHIP:", inicioDados, fim, &valor)) return false;
  SubCamposChip s = LeSubCamposChip(valor);
  char *modo = T().codigoModoEntrada;
  bool advice = false;
  // Sub-fields 04, 03 and 05 are applied in this fixed order, whatever their order in the request,
  // and each may replace the entry mode left by the one before.
  if (s.tem04) {
    T().decisaoChip = Em(s.s04, 0);
    if (T().decisaoChip == '1') advice = true;
    if (T().decisaoChip == '0' || T().decisaoChip == '2')
      snprintf(modo, sizeof T().codigoModoEntrada, "%s", Em(s.s04, 2) == '1' ? "059" : "051");
    size_t n = strlen(modo);
    // Adds '?' and two marks when they fit with the NUL. Data "011" gives decision '0' and mode
    // "059", which becomes "059?11".
    if (n + 3 < sizeof T().codigoModoEntrada) {
      modo[n] = '?';
      modo[n + 1] = Em(s.s04, 1) == '1' ? '1' : '0';
      modo[n + 2] = Em(s.s04, 2) == '1' ? '1' : '0';
      modo[n + 3] = '\0';
    }
  }
  if (s.tem03 && Em(s.s03, 2) == '1') snprintf(modo, sizeof T().codigoModoEntrada, "801");
  if (s.tem05) {
    T().decisaoChip = Em(s.s05, 1);
    if (T().decisaoChip == '1') advice = true;
    snprintf(modo, sizeof T().codigoModoEntrada, "%s", Em(s.s05, 3) == '1' ? "059" : "051");
  }
  // An advice ends here, before any tag or card field is read.
  if (advice) {
    TrataAdvice(valor);
    return true;
  }
  // Only a starting value: the transaction parsers that accept typed card numbers set it again.
  T().tipoDadosCartao = '1';
  // Cleared so that only the tags found below can set it.
  T().chip = 0;
  TagChip(0x9F26, T().criptograma, 16, false);
  TagChip(0x9F36, T().contadorTransacoes, 5, false);
  // Tag 4F is used only when tag 84 is missing or empty.
  if (!TagChip(0x84, T().aid, 32, false)) TagChip(0x4F, T().aid, 32, false);
  // Filled before the card field is read, so CampoCartao keeps the chip's name and does not take
  // the one on track 1.
  TagChip(0x5F20, T().portador, 49, true);
  TagChip(0x9F11, T().indiceTabelaEmissor, 2, false);
  TagChip(0x9F12, T().nomePreferencial, 49, true);
  TagChip(0x50, T().rotuloAplicacao, 49, true);
  return false;
}

void LeKsn(const char *inicioDados, const char *fim) {
  string_view valor;
  if (!Nomeado("KSNKC:", inicioDados, fim, &valor)) return;
  // Reads comma-separated "1=value" items and stops at the first of another form. With several
  // items, the last one read stays.
  while (!valor.empty()) {
    size_t virgula = valor.find(',');
    string_view par = valor.substr(0, virgula);
    if (par.size() < 2 || par[0] != '1' || par[1] != '=') break;
    Copia(T().ksn, par.substr(2, 20));
    if (virgula == string_view::npos) break;
    valor.remove_prefix(virgula + 1);
  }
  // Drops one leading "FFFF": "FFFF0123456789" becomes "0123456789". The ranges overlap, hence
  // memmove, and the extra byte moves the NUL too.
  if (strncmp(T().ksn, "FFFF", 4) == 0) memmove(T().ksn, T().ksn + 4, strlen(T().ksn + 4) + 1);
}

// ---- Field checks -----------------------------------------------------------------------------


// The card field: card data (first sub-field), track 1 (second); the card number from the data.
bool CampoCartao(string_view campo, size_t maximo) {
  size_t sep = campo.find('\x04');
  string_view dados = campo.substr(0, sep);
  // The limit applies to the first sub-field alone, not to track 1. An empty field passes here, so
  // callers that need a minimum length check it themselves.
  if (dados.size() > maximo) return false;
  Copia(T().dadosCartao, dados);
  string_view numero = dados;
  // Drops the opening ';' and everything from '?', but keeps what follows '=': ";12345=2512?" is
  // stored as "12345=2512".
  if (!numero.empty() && numero[0] == ';') numero.remove_prefix(1);
  numero = numero.substr(0, numero.find('?'));
  Copia(T().cartao, numero);
  if (sep != string_view::npos) {
    string_view resto = campo.substr(sep + 1);
    string_view trilha1 = resto.substr(0, resto.find('\x04'));
    Copia(T().trilha1, trilha1);
    size_t a = trilha1.find('^');
    // The name lies between the first two '^' and is cut to 38 characters: "B123^NOME^2512" gives
    // "NOME". Without a second '^' nothing is taken.
    if (a != string_view::npos && T().portador[0] == '\0') {
      size_t b = trilha1.find('^', a + 1);
      if (b != string_view::npos) Copia(T().portador, trilha1.substr(a + 1, std::min<size_t>(b - a - 1, 38)));
    }
  }
  return true;
}

// Like the other field checks, returns null when the value was stored, or else the text the PDV
// will show. Takes 1 to 12 digits; an amount of zeros is refused.
const char *Valor(string_view v) {
  if (v.empty() || v.size() > 12 || !SoDigitos(v.data(), static_cast<uint32_t>(v.size())) || atoll(std::string(v).c_str()) <= 0)
    return "Valor invalido";
  Copia(T().valor, v);
  return nullptr;
}

// Works on a destination given by the caller because two context fields, with limits of 12 and 13
// characters, are filled through it. Text after the \x04 separator is ignored.
const char *Documento(string_view v, size_t maximo, char *destino, size_t capacidade) {
  v = v.substr(0, v.find('\x04'));
  if (v.empty() || v.size() > maximo) return "Num doc. invalido";
  size_t n = v.size() < capacidade - 1 ? v.size() : capacidade - 1;
  if (n > 0) memcpy(destino, v.data(), n);
  destino[n] = '\0';
  return nullptr;
}

const char *DataReferenciada(string_view v) {
  // No date means today: on 5 March the field becomes "0503", day first.
  if (v.empty()) {
    struct tm agora;
    QD_RelogioLocal(&agora);
    strftime(T().dataReferenciada, sizeof T().dataReferenciada, "%d%m", &agora);
    return nullptr;
  }
  if (v.size() != 4) return "Data orig. invalida";
  Copia(T().dataReferenciada, v);
  return nullptr;
}

// MMYY stored as YYMM.
const char *Validade(string_view v) {
  if (v.size() != 4) return "Data venc. invalida";
  // Swaps the halves: "1225" is stored as "2512".
  char yymm[5] = {v[2], v[3], v[0], v[1], '\0'};
  Copia(T().validade, yymm);
  return nullptr;
}

// The card's group decides whether a code is needed, so the card number and the chip mark must
// already be in the context. When none is needed, the field is not even looked for.
const char *CodigoSeguranca(const char *inicioDados, const char *fim, const char *tabela, char tipo) {
  if (!ExigeCodigoSeguranca(T().cartao, tabela, tipo)) return nullptr;
  string_view v;
  if (!Nomeado("CSEG:", inicioDados, fim, &v) || v.empty() || v.size() > 5) return "Cod. seg. inval.";
  // A single character is accepted as an answer without a code, and the field is left empty.
  if (v.size() == 1) T().codigoSeguranca[0] = '\0';
  else Copia(T().codigoSeguranca, v);
  return nullptr;
}

// Instalments of 1 or 2 digits; "0", "00" and none count as 1.
const char *Parcelas(string_view v, bool opcional) {
  // Only Trn56 lets the field be empty; the other callers refuse an empty value.
  if (v.empty() && opcional) {
    Copia(T().parcelas, "1");
    return nullptr;
  }
  if (v.empty() || v.size() > 2 || !SoDigitos(v.data(), static_cast<uint32_t>(v.size()))) return "Num parcelas inval.";
  if (atoi(std::string(v).c_str()) == 0) Copia(T().parcelas, "1");
  else Copia(T().parcelas, v);
  return nullptr;
}

// Reads the stored text, so it is meaningful only after the instalments have been set.
int NumParcelas() { return atoi(T().parcelas); }

// The context of one parse.
struct Analise {
  // The reader moves forward field by field, while inicioDados and fim stay put for the searches
  // by name, which cover all the data.
  Leitor campos;
  const char *inicioDados;
  const char *fim;
  uint8_t codigo;
  // The caller's output: the builder code. It may differ from codigoInterno, as in Trn56 and
  // Trn18.
  uint8_t *montagem;
};

// Fields are positional, so the order of the reads is the message layout. The order of the checks
// also decides which text is shown when several fields are wrong.
const char *Trn56(Analise &a) {
  string_view operacao = a.campos.Proximo();
  if (operacao.size() != 1 || (operacao[0] != '1' && operacao[0] != '2')) return "Tipo Op.Inval.";
  char op = operacao[0];
  T().tipoDadosCartao = op;
  char financiamento = Em(a.campos.Proximo(), 0);
  string_view cartao = a.campos.Proximo();
  if (op == '1' && !CampoCartao(cartao, 40)) return "Erro Cartao";
  if (op == '2') {
    // A typed number needs 9 to 19 characters; card data of kind '1' may have up to 40.
    string_view dados = cartao.substr(0, cartao.find('\x04'));
    if (dados.size() < 9 || dados.size() > 19 || !CampoCartao(cartao, 19)) return "Cartao invalido";
  }
  const char *grupo = ProcuraGrupoBin(T().cartao, "1000");
  // A card outside the "1000" ranges is refused here, while Trn18 and the cancellations go on
  // without a label. The record is also needed below for the instalment limit.
  if (grupo == nullptr) return "Bin nao encontrado";
  CopiaRotulosBin(T().cartao, "1000");
  if (const char *e = CodigoSeguranca(a.inicioDados, a.fim, "1000", op)) return e;
  if (const char *e = Valor(a.campos.Proximo())) return e;
  if (const char *e = Parcelas(a.campos.Proximo(), true)) return e;
  Copia(T().taxaEmbarque, a.campos.Proximo());
  string_view fuel;
  bool semValidade = Nomeado("FUELCTRL:", a.inicioDados, a.fim, &fuel) && Em(fuel, 0) == '1';
  // The expiry is read only for a typed card without "FUELCTRL:1". In the other cases no field is
  // consumed for it, so the reads that follow start one field earlier.
  if (op == '2' && !semValidade)
    if (const char *e = Validade(a.campos.Proximo())) return e;
  // Two fields are passed over only to reach the PIN block.
  a.campos.Proximo();
  a.campos.Proximo();
  string_view pin = a.campos.Proximo();
  if (pin.size() > 20) return "Senha invalida";
  Copia(T().pinBlock, pin);

  // These are the characters '0' and '2', that is 48 and 50, not the numbers 0 and 2.
  uint8_t interno = op == '1' ? '0' : '2';
  Copia(T().codigoProcessamento, "003000");
  // The financing type matters only above one instalment; with a single one, even an unknown type
  // is accepted.
  if (NumParcelas() > 1) {
    int posicaoMaximo;
    // Each type picks the internal code, the processing code and which of the record's two limits
    // applies, at 53 or 55. Types '2' and '4' keep the internal code set above.
    switch (financiamento) {
      case '1': case '3': interno = op == '1' ? 56 : 57; posicaoMaximo = 55; Copia(T().codigoProcessamento, "003200"); break;
      case '6': interno = ';'; posicaoMaximo = 55; Copia(T().codigoProcessamento, "003200"); break;
      case '7': interno = '='; posicaoMaximo = 53; Copia(T().codigoProcessamento, "123100"); break;
      case '2': case '4': posicaoMaximo = 53; Copia(T().codigoProcessamento, "003100"); break;
      default: return "Tipo Parc Inv.";
    }
    // A maximum that is not two digits allows no instalments.
    uint64_t maximo = 0;
    LeDecimalFixo(grupo + posicaoMaximo, 2, &maximo);
    // With "06" in the record, 6 instalments pass and 7 are refused.
    if (NumParcelas() > static_cast<int>(maximo)) return "Num parcelas invalido";
  }
  T().codigoInterno = interno;
  *a.montagem = op == '1' ? '0' : '2';
  return nullptr;
}

// Here the amount comes before the card, unlike in Trn56, and the groups are those of table
// "2000".
const char *Trn32(Analise &a) {
  T().codigoInterno = 32;
  *a.montagem = 32;
  Copia(T().codigoProcessamento, "002000");
  Copia(T().parcelas, "0");
  T().tipoDadosCartao = '1';
  if (const char *e = Valor(a.campos.Proximo())) return e;
  if (!CampoCartao(a.campos.Proximo(), 40)) return "Cartao invalido";
  // A card without a group requires no security code, so it passes this line and is refused by the
  // next check with the BIN text.
  if (const char *e = CodigoSeguranca(a.inicioDados, a.fim, "2000", '1')) return e;
  if (ProcuraGrupoBin(T().cartao, "2000") == nullptr) return "Bin nao encontrado";
  CopiaRotulosBin(T().cartao, "2000");
  Copia(T().pinBlock, a.campos.Proximo());
  string_view taxa = a.campos.Proximo();
  // This fee is optional: an empty one or one over 9 characters is left out without refusing the
  // request.
  if (!taxa.empty() && taxa.size() <= 9) Copia(T().taxaEmbarque, taxa);
  return nullptr;
}

// The refusal text of the cancellation checks.
char g_textoCancelamento[ANALISA_TAM_TEXTO];

// The referenced transaction must exist and match the cancellation.
const char *Cancelamento(uint8_t codigo) {
  // The text goes into a buffer that outlives the call, because the caller gets a pointer to it
  // and copies it only at the end of analisa_msg_pdv.
  if (VerificaCancelamento(codigo, T().documento, T().dataReferenciada, g_textoCancelamento)) return nullptr;
  return g_textoCancelamento;
}

// Codes 35, 54 and 55: a cancellation of a card, amount, document and date.
const char *TrnCancelamento(Analise &a) {
  T().codigoInterno = a.codigo;
  *a.montagem = a.codigo;
  string_view cartao = a.campos.Proximo();
  // Code 55 carries a typed number; 35 and 54 carry card data of up to 40 characters.
  if (a.codigo == 55) {
    T().tipoDadosCartao = '2';
    if (cartao.size() < 9 || cartao.size() > 19 || !CampoCartao(cartao, 19)) return "Cartao invalido";
  } else {
    T().tipoDadosCartao = '1';
    if (!CampoCartao(cartao, 40)) return "Cartao invalido";
  }
  // Code 35 belongs to table "2000", the other two to "1000". A card without a group is not
  // refused here; its label just stays empty.
  if (a.codigo == 35) {
    Copia(T().codigoProcessamento, "003000");
    CopiaRotulosBin(T().cartao, "2000");
  } else {
    T().codigoSeguranca[0] = '\0';
    CopiaRotulosBin(T().cartao, "1000");
  }
  if (const char *e = Valor(a.campos.Proximo())) return e;
  if (const char *e = Documento(a.campos.Proximo(), 12, T().documento, sizeof T().documento)) return e;
  if (const char *e = DataReferenciada(a.campos.Proximo())) return e;
  // Must come last: the check receives the document and date that the lines above put into the
  // context.
  return Cancelamento(a.codigo);
}

const char *Trn18(Analise &a) {
  string_view sub = a.campos.Proximo();
  if (sub.size() != 1 || (sub[0] != '0' && sub[0] != '2' && sub[0] != '3' && sub[0] != '4'))
    return "Transacao invalida";
  char subcodigo = sub[0];
  string_view cartao = a.campos.Proximo();
  string_view dados = cartao.substr(0, cartao.find('\x04'));
  // An '=' in the first sub-field tells track data from a typed number. It decides the length
  // limits, the entry mode and whether an expiry field follows.
  bool trilha = dados.find('=') != string_view::npos;
  if (trilha) {
    T().tipoDadosCartao = '1';
    // The card number field holds at most 40 characters of the track.
    if (dados.size() < 9 || dados.size() > 40 || !CampoCartao(cartao, 40)) return "Trilha2 invalida";
    // Replaces any entry mode that LeChip derived from the chip sub-fields.
    Copia(T().codigoModoEntrada, "021");
  } else {
    T().tipoDadosCartao = '2';
    if (dados.size() < 9 || dados.size() > 19 || !CampoCartao(cartao, 19)) return "Cartao invalido";
    Copia(T().codigoModoEntrada, "011");
  }
  // Subcodes '2' and '4' refer to an earlier transaction and ask for no security code.
  if (subcodigo == '0' || subcodigo == '3') {
    if (const char *e = CodigoSeguranca(a.inicioDados, a.fim, "1000", T().tipoDadosCartao)) return e;
  }
  CopiaRotulosBin(T().cartao, "1000");
  if (!trilha)
    if (const char *e = Validade(a.campos.Proximo())) return e;
  string_view valor = a.campos.Proximo();
  if (valor.empty() || valor.size() > 12 || ValorDecimal(std::string(valor).c_str()) <= 0)
    return "Valor invalido";
  Copia(T().valor, valor);
  Copia(T().pinBlock, a.campos.Proximo());
  // The default that stands when subcode '0' comes without "NPARC:" and for subcodes '2' and '4'.
  Copia(T().parcelas, "1");
  switch (subcodigo) {
    case '0': {
      // The internal code tells track (16) from typed (17); the builder is the same for both.
      T().codigoInterno = trilha ? 16 : 17;
      *a.montagem = 3;
      string_view n;
      // The field may be absent, but if it is there it must hold a valid number: an empty "NPARC:"
      // refuses the request.
      if (Nomeado("NPARC:", a.inicioDados, a.fim, &n))
        if (const char *e = Parcelas(n, false)) return e;
      Copia(T().codigoProcessamento, NumParcelas() > 1 ? "123100" : "123000");
      return nullptr;
    }
    case '2':
    case '4': {
      T().codigoInterno = subcodigo == '2' ? 26 : 27;
      *a.montagem = T().codigoInterno;
      Copia(T().codigoProcessamento, "123000");
      string_view data = a.campos.Proximo();
      if (data.size() != 8) return "Data orig. invalida";
      // Subcode '4' keeps only the first four characters: "05032024" becomes "0503".
      Copia(T().dataReferenciada, subcodigo == '4' ? data.substr(0, 4) : data);
      string_view autorizacao = a.campos.Proximo();
      if (autorizacao.empty() || autorizacao.size() > 6) return "Cod autoriz. inval.";
      Copia(T().codigoAutorizacao, autorizacao);
      if (const char *e = Documento(a.campos.Proximo(), 12, T().documento, sizeof T().documento)) return e;
      // Subcode '4' has this extra check, run once the document is stored and before the common
      // one; either can refuse the request.
      if (subcodigo == '4' && !VerificaCancelamentoDocumento(g_textoCancelamento)) return g_textoCancelamento;
      return Cancelamento(T().codigoInterno);
    }
    default: {  // '3'
      // Subcode '3' keeps its date and document in the long fields, not in those the cancellations
      // use, and its document may have 13 characters.
      T().codigoInterno = 25;
      *a.montagem = 5;
      string_view data = a.campos.Proximo();
      if (data.size() != 8) return "Data orig. invalida";
      Copia(T().dataReferenciadaLonga, data);
      string_view autorizacao = a.campos.Proximo();
      if (autorizacao.empty() || autorizacao.size() > 6) return "Cod autoriz. inval.";
      Copia(T().codigoAutorizacao, autorizacao);
      if (const char *e = Documento(a.campos.Proximo(), 13, T().documentoReferenciadoLongo,
                                    sizeof T().documentoReferenciadoLongo))
        return e;
      a.campos.Proximo();
      string_view modo = a.campos.Proximo();
      // The mode is only checked, not stored; the processing code depends on the number of
      // instalments alone.
      if (modo.size() != 1 || (modo[0] != '1' && modo[0] != '2' && modo[0] != '3'))
        return "Modo parc. inval.";
      if (const char *e = Parcelas(a.campos.Proximo(), false)) return e;
      Copia(T().codigoProcessamento, NumParcelas() > 1 ? "123100" : "123000");
      // The capture goes on whatever the check finds: it only reads the pre-authorization.
      VerificaCancelamentoPreAutorizacao(g_textoCancelamento);
      return nullptr;
    }
  }
}

const char *Trn240(Analise &a) {
  // The first field must be exactly "31"; nothing else is read.
  if (a.campos.Proximo() != "31") return "Transacao invalida";
  T().codigoInterno = 240;
  *a.montagem = 240;
  return nullptr;
}

}  // namespace

// Records are tried in table order and the first match wins, so with overlapping ranges their
// order matters. Without a current company there is no match.
const char *ProcuraGrupoBin(const char *cartao, const char *tabela) {
  const RegEmpresa *e = g_empresaAtual;
  if (e == nullptr || cartao == nullptr) return nullptr;
  for (uint16_t i = 0; i < e->ranges.quantidade; ++i) {
    const char *r = RegistroTabelaSafra(&e->ranges, i);
    if (strncmp(r, tabela, 4) != 0) continue;
    // Each bound is compared over its own length, so both ends are inclusive as prefixes: with
    // bounds "4000" and "4999", a card starting "49991" is inside. An empty bound sets no limit on
    // its side.
    size_t tamInferior = strnlen(r + 13, 9), tamSuperior = strnlen(r + 23, 9);
    if (strncmp(cartao, r + 13, tamInferior) >= 0 && strncmp(cartao, r + 23, tamSuperior) <= 0)
      return r;
  }
  return nullptr;
}

int CopiaRotulosBin(const char *cartao, const char *tabela) {
  const char *r = ProcuraGrupoBin(cartao, tabela);
  if (r == nullptr) return 0;
  // The label takes up to 27 characters from position 61 and may fill them without a NUL, hence
  // the bounded length.
  std::string rotulo(r + 61, strnlen(r + 61, 27));
  // Removes every occurrence, 9 characters with its space, so "SAFRAPAY CREDITO" becomes
  // "CREDITO".
  for (size_t p; (p = rotulo.find("SAFRAPAY ")) != std::string::npos;) rotulo.erase(p, 9);
  Copia(T().rotuloCartao, rotulo);
  Copia(T().codigoGrupoBin, string_view(r + 4, strnlen(r + 4, 8)));
  return 1;
}

int ExigeCodigoSeguranca(const char *cartao, const char *tabela, char tipo) {
  const char *r = ProcuraGrupoBin(cartao, tabela);
  if (r == nullptr) return 0;
  // The group can waive the code for chip requests. This relies on LeChip having run before the
  // transaction parser.
  if (r[60] == '1' && T().chip == 1) return 0;
  // The flag for kind '1' is at 48 and the one for kind '2' at 47, the reverse of their numbering.
  if (tipo == '1') return r[48] == '1';
  if (tipo == '2') return r[47] == '1';
  return 0;
}

int analisa_msg_pdv(const uint8_t *requisicao, uint8_t *codigoMontagem, char *texto) {
  // The text is empty unless the request is refused.
  texto[0] = '\0';
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(requisicao);
  RegEmpresa *empresa = g_empresaAtual;
  // The company's EMV parameters are built on the first request that finds them missing.
  if (empresa != nullptr && !ExisteTabelaEmv(empresa)) GeraParametrosEmv(empresa);
  // Must precede LeChip and the parsers: they rely on empty fields, such as the cardholder name
  // and entry mode, and would otherwise see the previous request's values.
  memset(&g_dadosTrnSafra, 0, sizeof g_dadosTrnSafra);

  const char *inicioDados = reinterpret_cast<const char *>(requisicao) + PDV_TAM_HEADER;
  size_t tamDados = PdvTamDados(h);
  // The length declared in the header is limited to what the request buffer can hold after the
  // header, so no search or read goes beyond it.
  if (tamDados > SAFRA_TAM_REQUISICAO - PDV_TAM_HEADER) tamDados = SAFRA_TAM_REQUISICAO - PDV_TAM_HEADER;
  const char *fim = inicioDados + tamDados;

  Analise a{{inicioDados, fim}, inicioDados, fim, h->Codigo_trn, codigoMontagem};
  string_view parms;
  // The first 9 characters are compared as text: "002042003" or higher skips two fields, while a
  // shorter "002042" sorts lower and skips none.
  if (PdvVersao(h) == kVersao3 && Nomeado("ParmsTilbex:", inicioDados, fim, &parms) &&
      parms.substr(0, 9).compare("002042003") >= 0) {
    a.campos.Proximo();
    a.campos.Proximo();
  }
  // Runs before the transaction parsers because they use the chip mark, the cardholder name and
  // the entry mode it sets.
  if (LeChip(inicioDados, fim)) return ANALISA_RESPONDIDA;

  // A copy of the reader, so looking ahead past three fields does not move the position from which
  // the transaction parser starts.
  Leitor dpin = a.campos;
  for (int i = 0; i < 3; ++i) dpin.Proximo();
  string_view pinpad;
  // The serial number ends at ';' or after 30 characters, whichever comes first.
  if (Nomeado("DPIN:", dpin.p, fim, &pinpad)) Copia(T().numeroSeriePinpad, pinpad.substr(0, std::min<size_t>(pinpad.find(';'), 30)));
  LeKsn(inicioDados, fim);

  // A provisional value: the parsers replace it when they choose a finer code, and code 21 keeps
  // it.
  T().codigoInterno = h->Codigo_trn;
  if (empresa != nullptr) Copia(T().posDataCode, string_view(empresa->posDataCode, strnlen(empresa->posDataCode, 15)));

  const char *erro;
  switch (h->Codigo_trn) {
    case 56: erro = Trn56(a); break;
    case 32: erro = Trn32(a); break;
    case 35:
    case 54:
    case 55: erro = TrnCancelamento(a); break;
    case 18: erro = Trn18(a); break;
    case 240: erro = Trn240(a); break;
    // Code 21 has no fields to check and is accepted as it is.
    case 21:
      *codigoMontagem = 21;
      erro = nullptr;
      break;
    default: erro = "Transacao Invalida"; break;
  }
  if (erro != nullptr) {
    // Copies the text into the caller's buffer, cut to 40 characters and the NUL.
    snprintf(texto, ANALISA_TAM_TEXTO, "%s", erro);
    return ANALISA_RECUSADA;
  }
  return ANALISA_ACEITA;
}

}  // namespace safra
