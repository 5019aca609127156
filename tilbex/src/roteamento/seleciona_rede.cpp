/* seleciona_rede: network selection (see the header). */
#include "seleciona_rede.h"

#include <stdio.h>
#include <string.h>

#include "audit_campos.h"
#include "bins_dinamicos.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "configuracao.h"
#include "empresas_abertas.h"
#include "ini_tilbex.h"
#include "listas_bins.h"
#include "maths.h"
#include "mensagem_pdv.h"
#include "pdv_layout.h"
#include "servicos.h"
#include "servicos_rede.h"
#include "verifica_cartao.h"

namespace {

// Marks "no network" along the whole selection. The lookups that feed a longer chain also use 0,
// which means "nothing matched, keep looking", while kNenhuma from them can be a final answer; the
// two must not be merged.
constexpr int32_t kNenhuma = TLX_REDE_NENHUMA;

bool Digito(char c) { return c >= '0' && c <= '9'; }

// strncmp stops at the card's NUL, so a card shorter than the prefix simply fails and callers need
// no length check.
bool Comeca(const char *cartao, const char *prefixo) {
  return strncmp(cartao, prefixo, strlen(prefixo)) == 0;
}

// The range test comes before the call, so callers may pass numbers read straight from a message.
bool Iniciada(int32_t rede) { return rede >= 0 && rede < TLX_NUM_REDES && RedeFoiIniciada(rede); }

/* T[n] */
int32_t T(int32_t n) { return (n >= 0 && n < TLX_NUM_REDES) ? TabRedeServico[n] : kNenhuma; }

// Turns the 0 that ValorCampo gives for an absent field into kNenhuma, along with negatives and
// numbers from 400 up.
int32_t NaFaixa(int32_t v) { return (v >= 1 && v <= 399) ? v : kNenhuma; }

/* Decimal value of a text as atoi reads it (blanks, sign, digits), kept within int32. */
int32_t ValorTexto(const char *t, size_t n) {
  size_t i = 0;
  while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool negativo = false;
  // One sign at most is taken; a second one stops the digit scan below.
  if (i < n && (t[i] == '-' || t[i] == '+')) negativo = t[i++] == '-';
  while (i < n && t[i] == '0') ++i;  // leading zeros add nothing
  // Counting starts after the leading zeros, so the nine-digit limit applies to significant
  // digits: "000000000012" still reads as 12.
  size_t fim = i;
  while (fim < n && Digito(t[fim])) ++fim;
  // Ten or more significant digits keep this ceiling: "1234567890" gives 999999999, which fits in
  // int32 and fails the 1 to 399 range tests.
  uint64_t v = 999999999;
  if (fim - i <= 9) LeDecimalPrefixo(t + i, static_cast<uint32_t>(fim - i), &v);
  return static_cast<int32_t>(negativo ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
}

/* Value of data field n (from 1); 0 when the data ends before it. */
int32_t ValorCampo(const uint8_t *msg, int32_t tamanho, int n) {
  CampoPdv c;
  // An absent field and a field holding "0" look the same to the callers. A caller that must tell
  // them apart has to call ObtemCampoPdv itself.
  if (!ObtemCampoPdv(msg, tamanho, n, &c)) return 0;
  return ValorTexto(c.texto, c.tamanho);
}

// Casts without a length check, so the message must already be known to hold a full header.
// SelecionaRede and SelecionaRedeCheque test this before they read it.
const HeaderPdv *Header(const uint8_t *msg) { return reinterpret_cast<const HeaderPdv *>(msg); }

/* "The first field": the third data field for version 0x0300 exactly, else the first. */
int PrimeiroCampo(const uint8_t *msg) { return PdvVersao(Header(msg)) == PDV_VERSAO_3 ? 3 : 1; }

// The extra byte holds the NUL, since the code is used afterwards as a C string: as a table key,
// an ini section and part of a path.
void CodigoEmpresa(const uint8_t *msg, char empresa[PDV_TAM_EMPRESA + 1]) {
  memcpy(empresa, Header(msg)->empresa, PDV_TAM_EMPRESA);
  empresa[PDV_TAM_EMPRESA] = '\0';
}

const char *ChaveTerminal(const RegPdv *pdv) { return pdv != nullptr ? pdv->id_term_copia : nullptr; }

// The result can be null for a merchant that is not open, so each use of a merchant's own tables
// is guarded by a null test.
TabEmpresaAberta *Empresa(const char *empresa, const RegPdv *pdv) {
  return ProcuraEmpresaAberta(empresa, ChaveTerminal(pdv));
}

/* Length of the card number (up to '=' or the end). */
size_t TamanhoNumero(const char *cartao) {
  size_t n = 0;
  while (cartao[n] != '\0' && cartao[n] != '=') ++n;
  return n;
}

/* Prefix tables: prefixes, and pairs low-high compared on the length of low. */
bool ProcuraTabelaPrefixos(const char *cartao, const char *const *tabela, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char *p = tabela[i];
    const char *traco = strchr(p, '-');
    if (traco == nullptr) {
      if (Comeca(cartao, p)) return true;
      continue;
    }
    // Both bounds are compared on the length of the low one, so a pair needs bounds of equal
    // length. For "907600-907699" six characters count: a card beginning 907650 matches, one
    // beginning 907700 does not.
    const size_t tam = static_cast<size_t>(traco - p);
    if (strncmp(cartao, p, tam) >= 0 && strncmp(cartao, traco + 1, tam) <= 0) return true;
  }
  return false;
}

constexpr const char *kPrefixosRede4[] = {"919671", "930171", "929271", "929371", "928971",
                                          "907600-907699"};
constexpr const char *kPrefixosMastercardDiners[] = {"6001", "6002"};

/* Sum of the Luhn products of digits [0, n): weight 2 on the even positions (counted from 0)
 * when `dois_no_primeiro`, else on the odd ones; -1 when one is not a digit. */
int SomaLuhn(const char *texto, size_t n, bool dois_no_primeiro) {
  int soma = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!Digito(texto[i])) return -1;
    int d = texto[i] - '0';
    // With dois_no_primeiro set, positions 0, 2, 4 and so on are doubled; otherwise 1, 3, 5 and so
    // on.
    const bool peso2 = ((i % 2) == 0) == dois_no_primeiro;
    if (peso2) {
      d *= 2;
      // Subtracting 9 equals adding the two digits of the product: 8 doubled is 16, and 16 - 9 = 7
      // = 1 + 6.
      if (d > 9) d -= 9;
    }
    soma += d;
  }
  return soma;
}

// A sum ending in 0 needs its own case, because '0' + 10 is not a digit. A sum of 37 gives '3'.
char CaractereLuhn(int soma) { return soma % 10 == 0 ? '0' : static_cast<char>('0' + 10 - soma % 10); }

/* Card buffer of the request: wiped with one random byte value when the selection leaves. */
struct BufferCartao {
  char texto[TAM_BUFFER_CARTAO] = {};
  // Set once card text is about to be written; the destructor then overwrites the buffer on every
  // return path of the function that owns it.
  bool usado = false;
  ~BufferCartao() {
    if (usado) PreencheAleatorio(texto, sizeof texto);
  }
  BufferCartao() = default;
  // Copying is disabled because a copy would be a second buffer holding the card number.
  BufferCartao(const BufferCartao &) = delete;
  BufferCartao &operator=(const BufferCartao &) = delete;
};

/* The routing-table semaphore, taken once and released on every way out. */
class TravaRoteamento {
 public:
  TravaRoteamento() { ObtemSemaforoRoteamento(); }
  ~TravaRoteamento() { LiberaSemaforoRoteamento(); }
  // A copy would release the semaphore a second time when destroyed.
  TravaRoteamento(const TravaRoteamento &) = delete;
  TravaRoteamento &operator=(const TravaRoteamento &) = delete;
};

/* Console line with the non-printable bytes of a PDV text replaced by '.'. */
void TextoImprimivel(char *saida, size_t capacidade, const char *texto, size_t n) {
  size_t k = 0;
  // The test on k + 1 keeps one byte for the NUL, so a 64-byte buffer shows at most 63 characters
  // and longer text is cut. The capacity must be at least 1.
  for (size_t i = 0; i < n && k + 1 < capacidade; ++i) {
    const unsigned char c = static_cast<unsigned char>(texto[i]);
    saida[k++] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  }
  saida[k] = '\0';
}

/* ---- Steps of SelecionaRede ---------------------------------------------------------------- */

int32_t ServicoF0(const uint8_t *msg, int32_t tamanho) {
  const int primeiro = PrimeiroCampo(msg);
  // The service number picks an entry of the T table. A message without the field reads as service
  // 0 and gets T(18); numbers not listed here give kNenhuma.
  switch (ValorCampo(msg, tamanho, primeiro)) {
    case 0: return T(18);
    case 1: return T(19);
    case 2: return T(28);
    case 3: return T(29);
    case 4: return T(30);
    case 5: return T(56);
    // The setting moves service 6 onto the network that service 3 uses, T(29), in place of T(34).
    case 6: return ConfiguracaoTilbex.roteamento_softway == 1 ? T(29) : T(34);
    case 8: return T(37);
    case 9: return T(5);
    case 12: return T(42);
    case 13: return T(4);
    case 14: return T(44);
    case 15: return T(49);
    case 16: return T(15);
    case 17: return T(52);
    case 21: return T(1);
    // These services name the network in the following field, so the T table is not consulted.
    // VerificacaoFinal still drops a number below 400, other than 55, when that network is not
    // started.
    case 23:
    case 26:
    case 31: return ValorCampo(msg, tamanho, primeiro + 1);
    case 24: return T(4);
    case 25: return ConfiguracaoTilbex.roteamento_zoderuzor == 1 ? T(28) : T(55);
    case 27: return T(62);
    case 28: return T(21);
    case 29: return T(66);
    case 33: return T(83);
    case 34: return T(86);
    case 35: return T(25);
    case 36: return T(88);
    case 41: return T(99);
    case 108: return T(108);
    default: return kNenhuma;
  }
}

int32_t Servicos(const uint8_t *msg, int32_t tamanho) {
  const uint8_t codigo = Header(msg)->Codigo_trn;
  switch (codigo) {
    case 0xFF: return 40;
    case 0xF1: {
      // T(46) is the starting choice, a nonzero first field of a version 0x0300 message replaces
      // it, and T(106) is used just when the result is still kNenhuma.
      int32_t r = T(46);
      if (PdvVersao(Header(msg)) == PDV_VERSAO_3) {
        const int32_t v = ValorCampo(msg, tamanho, 1);
        if (v != 0) r = v;
      }
      return r == kNenhuma ? T(106) : r;
    }
    case 0xF2: return Iniciada(67) ? T(67) : kNenhuma;
    case 0xF3: return 110;
    case 0xF7: return ObtemRedeGiftCard(msg, tamanho);
    default: return ServicoF0(msg, tamanho);
  }
}

/* The card text of a credit or debit request: false when the card-field offset lies outside
 * the data. */
bool SeparaCartaoRequisicao(const uint8_t *msg, int32_t tamanho, BufferCartao *cartao, int *flag) {
  const int32_t offset = PdvOffsetCartao(Header(msg));
  const size_t dados = TamanhoDadosPresentes(msg, tamanho);
  // The negative test must come first, since a negative offset cast to size_t would become a huge
  // number. An offset equal to the data length is accepted and gives an empty card text.
  if (offset < 0 || static_cast<size_t>(offset) > dados) return false;
  // Marked before SeparaCartao writes, so the buffer is wiped whatever that call leaves in it.
  cartao->usado = true;
  *flag = SeparaCartao(cartao->texto, reinterpret_cast<const char *>(msg) + PDV_TAM_HEADER + offset,
                       dados - static_cast<size_t>(offset));
  return true;
}

// Tells SelecionaRede how to end: kFinal sends the network on to VerificacaoFinal, kRetorna leaves
// at once. Each kRetorna path in Credito and Debito has set the network to kNenhuma first.
enum class Saida { kFinal, kRetorna };

Saida Credito(RegPdv *pdv, const uint8_t *msg, int32_t tamanho, int *recusado, int32_t *rede) {
  const HeaderPdv *h = Header(msg);
  // This request is routed by a network code inside its first field, not by a card, so it leaves
  // before any card text is extracted or any table is read.
  if (h->Codigo_trn == 0x3A) {
    CampoPdv c;
    int32_t n = kNenhuma;
    const bool tem = ObtemCampoPdv(msg, tamanho, PrimeiroCampo(msg), &c) != 0;
    // The code sits at characters 10 and 11, hence the minimum of 12. A failed conversion resets
    // n, so that nothing the call may have stored in it is used.
    if (tem && c.tamanho >= 12 && !ConverteCodigoRede(c.texto + 10, &n)) n = kNenhuma;
    char texto[64];
    TextoImprimivel(texto, sizeof texto, tem ? c.texto : "", tem ? c.tamanho : 0);
    printf("Dados CANCELAMENTO_CREDITO_IDENTIF: %s/%d\n", texto, n);
    fflush(stdout);
    *rede = NaFaixa(n);
    return Saida::kFinal;
  }
  BufferCartao cartao;
  int flag = 0;
  if (!SeparaCartaoRequisicao(msg, tamanho, &cartao, &flag)) {
    *rede = kNenhuma;
    return Saida::kRetorna;
  }
  char empresa[PDV_TAM_EMPRESA + 1];
  CodigoEmpresa(msg, empresa);
  int32_t n;
  {
    // The lists can be emptied under this same semaphore, so the lookups have to stay inside the
    // block. The early returns release it through the destructor, and the RedeRecusaCmt test below
    // runs after the release.
    TravaRoteamento trava;
    int32_t motivo = MOTIVO_ROTA_NENHUM;
    n = ObtemRedeCredito(cartao.texto, empresa, pdv, h->tipo_msg, &motivo);
    // Stored before the checks that follow, so the record keeps the routing reason even when the
    // card is then refused.
    if (pdv != nullptr) pdv->MotivoRoteamento = motivo;
    // Only this failure sets recusado, which lets the caller tell a refused card from a card
    // without a route. A blocked BIN, tested next, returns kNenhuma with recusado still 0.
    if (!ValidaCartaoRede(cartao.texto, n)) {
      *recusado = 1;
      *rede = kNenhuma;
      return Saida::kRetorna;
    }
    if (BinBloqueadoRedecard(cartao.texto, n)) {
      *rede = kNenhuma;
      return Saida::kRetorna;
    }
    // 125 is first folded into 4 and the choice is then made afresh, so a route to 125 survives
    // only when EmpresaUsaVisa4 agrees. Both lines must come after the two checks above, which see
    // the network as routed.
    if (n == 125) n = 4;
    if (n == 4 && EmpresaUsaVisa4(empresa, cartao.texto)) n = 125;
  }
  if (flag && RedeRecusaCmt(n, 0x30)) {
    *rede = kNenhuma;
    return Saida::kRetorna;
  }
  *rede = n;
  return Saida::kFinal;
}

Saida Debito(RegPdv *pdv, const uint8_t *msg, int32_t tamanho, int *recusado, int32_t *rede) {
  BufferCartao cartao;
  int flag = 0;
  if (!SeparaCartaoRequisicao(msg, tamanho, &cartao, &flag)) {
    *rede = kNenhuma;
    return Saida::kRetorna;
  }
  char empresa[PDV_TAM_EMPRESA + 1];
  CodigoEmpresa(msg, empresa);
  int32_t n;
  {
    TravaRoteamento trava;
    // The lookup alone needs the semaphore; the card check works on the local buffer and the
    // number already obtained.
    n = ObtemRedeDebito(cartao.texto, empresa, pdv);
  }
  if (!ValidaCartaoRede(cartao.texto, n)) {
    *recusado = 1;
    *rede = kNenhuma;
    return Saida::kRetorna;
  }
  // Debit has no EmpresaUsaVisa4 step as credit has, so 125 leaves here as 4 in every case.
  if (n == 125) n = 4;
  if (flag && RedeRecusaCmt(n, 0x20)) {
    *rede = kNenhuma;
    return Saida::kRetorna;
  }
  *rede = n;
  return Saida::kFinal;
}

/* Step 5 and what it leads to. */
Saida PorClasse(RegPdv *pdv, uint8_t *msg, int32_t tamanho, int *recusado, int32_t *rede) {
  const uint8_t codigo = Header(msg)->Codigo_trn;
  const int primeiro = PrimeiroCampo(msg);
  // The high half of the transaction code is its class: 0x3A gives 0x30 and goes to Credito,
  // together with the 0x10 codes.
  switch (codigo & 0xF0) {
    case 0x00:
      if (codigo == 5) {
        *rede = 1;
      } else if (codigo == 9) {
        // 9999 in the first field asks for all networks. Other values are passed on without the 1
        // to 399 test that code 13 applies.
        const int32_t v = ValorCampo(msg, tamanho, 1);
        *rede = v == 9999 ? REDE_TODAS : v;
      } else if (codigo == 13) {
        *rede = NaFaixa(ValorCampo(msg, tamanho, primeiro));
      } else {
        *rede = REDE_TODAS;
      }
      return Saida::kFinal;
    case 0x10:
    case 0x30:
      return Credito(pdv, msg, tamanho, recusado, rede);
    case 0x20:
      // This debit code has a fixed network, so no card is extracted and recusado cannot be set.
      if (codigo == 0x2F) {
        *rede = 4;
        return Saida::kFinal;
      }
      return Debito(pdv, msg, tamanho, recusado, rede);
    case 0x40: {
      int32_t r = NaFaixa(ValorCampo(msg, tamanho, primeiro));
      // A request of this class that carries a CMT field gets no network, even when its network
      // number is good.
      if (r != kNenhuma && TemCampoCmt(msg, tamanho)) r = kNenhuma;
      *rede = r;
      return Saida::kFinal;
    }
    case 0x50:
      *rede = codigo == 0x50 ? NaFaixa(ValorCampo(msg, tamanho, primeiro + 1)) : 11;
      return Saida::kFinal;
    case 0x60:
      // The first byte of the field is itself the index into T, not a decimal text: the character
      // '1' is 49 and selects T(49), not T(1). An absent or empty field selects T(0).
      if (codigo == 0x63) {
        CampoPdv c;
        uint8_t b = 0;
        if (ObtemCampoPdv(msg, tamanho, primeiro, &c) && c.tamanho > 0)
          b = static_cast<uint8_t>(c.texto[0]);
        *rede = NaFaixa(T(b));
      } else {
        *rede = NaFaixa(ValorCampo(msg, tamanho, primeiro));
      }
      return Saida::kFinal;
    case 0x70:
      *rede = SelecionaRedeCheque(msg, tamanho);
      return Saida::kFinal;
    case 0xF0:
      *rede = Servicos(msg, tamanho);
      return Saida::kFinal;
    default:
      *rede = kNenhuma;
      return Saida::kFinal;
  }
}

/* Step 9. */
int32_t Confirmacao(RegPdv *pdv, uint8_t *msg, int32_t *tamanho) {
  const HeaderPdv *h = Header(msg);
  const uint8_t codigo = h->Codigo_trn;
  // Newer messages may carry the network number in a short first field. A first field longer than
  // 5 characters is not taken as one, and the code at data offsets 10 and 11 is used further down.
  if (PdvVersaoComSinal(h) >= static_cast<int16_t>(PDV_VERSAO_3) && PdvTamDados(h) > 0) {
    CampoPdv c;
    if (ObtemCampoPdv(msg, *tamanho, 1, &c) && c.tamanho <= 5) {
      // The mirror has to be taken before RetiraCamposRede changes the message.
      if (pdv != nullptr) ServicosTilbex.GravaEspelhoCapturaRequisicao(pdv, msg, *tamanho);
      const int32_t n = ValorTexto(c.texto, c.tamanho);
      // This range returns before the removal below, so the message reaches network 67 with its
      // leading fields in place.
      if (n >= 800 && n <= 899) return 67;
      // The removal changes the caller's message and length, and it happens even when n turns out
      // not to be positive. In that case the offsets read further down refer to the shortened
      // data.
      if (codigo != 0xF3) RetiraCamposRede(msg, tamanho);
      if (n > 0) return n;
    }
  }
  if (codigo == 0xF2 && Iniciada(67)) return 67;
  if (codigo == 0xF3) return Iniciada(110) ? 110 : kNenhuma;
  /* the network code at data offsets 10 and 11 */
  if (TamanhoDadosPresentes(msg, *tamanho) < 12) return kNenhuma;
  int32_t v;
  if (!ConverteCodigoRede(reinterpret_cast<const char *>(msg) + PDV_TAM_HEADER + 10, &v))
    return kNenhuma;
  // Code 0 is the one value outside the range with a meaning: it stands for network 50 when that
  // one is started. Codes of 400 and above give kNenhuma.
  if (v < 1 || v > 399) return (v == 0 && Iniciada(50)) ? 50 : kNenhuma;
  if (ConfiguracaoTilbex.converte_rede_confirmacao && v == 9) return 79;
  // T(106) replaces network 46 when 46 is not started, as in the 0xF1 service, where it follows an
  // empty T(46).
  if (v == 46 && !Iniciada(46)) return T(106);
  return v;
}

/* Step 10. */
int32_t VerificacaoFinal(const uint8_t *msg, int32_t tamanho, int32_t rede) {
  // Numbers from 400 up and network 55 are exempt from the started test; they pass as they are.
  if (rede < 400 && rede != 55 && !Iniciada(rede)) rede = kNenhuma;
  // PorClasse makes the same CMT test, but a message whose first field already named the network
  // skips PorClasse, so the rule is applied again here.
  if (rede != kNenhuma && (Header(msg)->Codigo_trn & 0xF0) == 0x40 && TemCampoCmt(msg, tamanho))
    rede = kNenhuma;
  return rede;
}

/* ---- Card chains --------------------------------------------------------------------------- */

const RegBinsCnf *Registro(const uint8_t *imagem, int i) { return RegistroTabBinsCnf(imagem, i); }

/* The card matches one of the record's patterns from `desde` on. */
bool BinNoRegistro(const char *cartao, const RegBinsCnf *r, int desde) {
  // Accepting null lets ObtemRedeTbins pass records its image does not have; they simply match
  // nothing.
  if (r == nullptr) return false;
  int n = r->quantidade;
  // The count is a byte from the image and can be as high as 255, while the record has room for 20
  // patterns. Without the cap the loop would read past it.
  if (n > LISTABINS_MAX) n = LISTABINS_MAX;
  for (int j = desde; j < n; ++j)
    if (ComparaBin(cartao, r->bins[j], LISTABINS_TAM_PADRAO)) return true;
  return false;
}

// The name can fill its 31 bytes without a NUL, hence strnlen. Lengths must agree as well, so
// "Electron2" is not taken for "Electron".
bool RegistroTemNome(const RegBinsCnf *r, const char *nome) {
  return r != nullptr && strnlen(r->nome, sizeof r->nome) == strlen(nome) &&
         memcmp(r->nome, nome, strlen(nome)) == 0;
}

// Codes 13 and 17 give a network when a record matched the card but not when the record supplies
// the default, which is what padrao tells apart. Codes without a case, 255 among them, give
// kNenhuma.
int32_t RedeTbinsPorCodigo(uint8_t codigo, bool padrao) {
  switch (codigo) {
    case 0:
    case 1: return 1;
    case 2: return 4;
    case 3: return 5;
    case 13: return padrao ? kNenhuma : 17;
    case 17: return padrao ? kNenhuma : 21;
    case 22: return 26;
    case 31: return 35;
    default: return kNenhuma;
  }
}

bool ListaNaoVazia(const ListaBins *l) { return l != nullptr && l->quantidade > 0; }

}  // namespace

extern "C" {

/* ---- Patterns and check digits ------------------------------------------------------------- */

int ComparaBin(const char *cartao, const char *padrao, size_t tam_padrao) {
  if (cartao == nullptr || padrao == nullptr) return 0;
  // A full 16-character pattern has no NUL, so its length is bounded by the field size.
  const size_t n = strnlen(padrao, tam_padrao);
  if (n == 0) return 0;
  const char *traco = static_cast<const char *>(memchr(padrao, '-', n));
  if (traco != nullptr) {
    const size_t tam_baixo = static_cast<size_t>(traco - padrao);
    const size_t tam_alto = n - tam_baixo - 1;
    // Each bound is compared on its own length, so "4000-4099" accepts a card beginning 4055 and
    // refuses one beginning 4100. With nothing after the hyphen, the second comparison covers zero
    // characters and sets no upper limit.
    return strncmp(cartao, padrao, tam_baixo) >= 0 && strncmp(cartao, traco + 1, tam_alto) <= 0
               ? 1
               : 0;
  }
  for (size_t i = 0; i < n; ++i) {
    const char c = cartao[i];
    if (c == '\0') return 0;  /* card shorter than the pattern */
    const char p = padrao[i];
    // A wildcard still needs a card character in its place: "60x1" matches 6051 and 6091, but not
    // 6052 nor the three-character card "605".
    if (p == 'x' || p == 'X') continue;
    if (Digito(p) && p != c) return 0;
  }
  return 1;
}

// Doubling starts at the leftmost digit, while the usual Luhn starts at the right; the two agree
// only for an odd number of digits. "123" gives 2 + 2 + 6 = 10 and '0'. "12" gives 2 + 2 = 4 and
// '6', where counting from the right gives '5'. A non-digit returns the value 0, which differs
// from the character '0'.
char DigitoLuhnEsquerda(const char *texto, size_t n) {
  const int soma = SomaLuhn(texto, n, true);
  return soma < 0 ? 0 : CaractereLuhn(soma);
}

int VerificaLuhnEsquerda(const char *texto, size_t n) {
  // At least one digit and its check digit are needed, and the strnlen test makes sure the text
  // really has n characters before the last one is read.
  if (texto == nullptr || n < 2 || strnlen(texto, n) < n) return 0;
  const char dv = DigitoLuhnEsquerda(texto, n - 1);
  return dv != 0 && dv == texto[n - 1] ? 1 : 0;
}

int VerificaLuhn(const char *texto, size_t n) {
  if (texto == nullptr || n < 2 || strnlen(texto, n) < n) return 0;
  const char dv = DigitoLuhn(texto, static_cast<uint32_t>(n - 1));
  return dv != '\0' && dv == texto[n - 1] ? 1 : 0;
}

int DigitoModulo11(const char *cartao) {
  if (cartao == nullptr) return 0;
  const size_t n = strlen(cartao);
  if (n < 12) return 0;
  // The check works on the last 12 characters: nine weighted digits, then the check digit. The
  // final two are not examined.
  const char *u = cartao + n - 12;
  static constexpr int kPesos[9] = {9, 8, 7, 6, 5, 4, 3, 2, 9};
  int soma = 0;
  if (!SoDigitos(u, 10)) return 0;
  for (int i = 0; i < 9; ++i) soma += (u[i] - '0') * kPesos[i];
  // For the nine digits 123456789 the weighted sum is 237, the remainder by 11 is 6, and the tenth
  // character must be '5'.
  int d = 11 - soma % 11;
  // Remainders 0 and 1 would give 11 and 10, which do not fit in one digit; they become 1 and 0.
  if (d == 11) d = 1;
  if (d == 10) d = 0;
  return (u[9] - '0') == d ? 1 : 0;
}

/* ---- Card predicates ----------------------------------------------------------------------- */

int BinComeca310(const char *c) { return Comeca(c, "310") ? 1 : 0; }
int BinComeca600001(const char *c) { return Comeca(c, "600001") ? 1 : 0; }
int BinComeca601718(const char *c) { return Comeca(c, "601718") ? 1 : 0; }
int BinComeca603409(const char *c) { return Comeca(c, "603409") ? 1 : 0; }

// The built-in prefix is accepted even when both configured lists are empty. The Yamada,
// Centralcard and Ccs checks below follow the same pattern.
int VerificaClubcard(const char *c) {
  return (Comeca(c, "603396") || BinNaLista(c, &ListaBinsClubcard) ||
          BinNaLista(c, &ListaBinsClubcardLimiteEmpresa))
             ? 1
             : 0;
}
int VerificaCsu(const char *c) { return BinNaLista(c, &ListaBinsCsu); }
int VerificaRedebase(const char *c) { return BinNaLista(c, &ListaBinsRedebase); }
int VerificaSoftway(const char *c) { return BinNaLista(c, &ListaBinsSoftway); }
int VerificaYamada(const char *c) {
  return (Comeca(c, "1000") || Comeca(c, "2000") || Comeca(c, "3000") ||
          BinNaLista(c, &ListaBinsYamada))
             ? 1
             : 0;
}
int VerificaCentralcard(const char *c) {
  return (Comeca(c, "0000") || BinNaLista(c, &ListaBinsCentralcard)) ? 1 : 0;
}
int VerificaCcs(const char *c) { return (Comeca(c, "9000") || BinNaLista(c, &ListaBinsCcs)) ? 1 : 0; }

int VerificaBinsRede4(const char *c) {
  return ProcuraTabelaPrefixos(c, kPrefixosRede4, sizeof kPrefixosRede4 / sizeof *kPrefixosRede4)
             ? 1
             : 0;
}

int VerificaDiners14(const char *c) {
  // The length counts up to '=', so a typed number and track data are judged alike, and the Luhn
  // check covers just those 14 digits.
  return (TamanhoNumero(c) == 14 && c[0] == '3' && VerificaLuhn(c, 14)) ? 1 : 0;
}

int VerificaMastercardDiners(const char *c) {
  if (ProcuraTabelaPrefixos(c, kPrefixosMastercardDiners,
                            sizeof kPrefixosMastercardDiners / sizeof *kPrefixosMastercardDiners))
    return 1;
  // This branch demands 16 digits and a valid check digit, whereas the prefixes above are accepted
  // without either test.
  if (TamanhoNumero(c) == 16 && c[0] == '5' && VerificaLuhn(c, 16)) return 1;
  return VerificaDiners14(c);
}

int VerificaVisa(const char *c) {
  // The two excluded prefixes are the same ones that TabBinsCnfPadrao puts in its built-in
  // records.
  return (c[0] == '4' && !Comeca(c, "4237") && !Comeca(c, "4341")) ? 1 : 0;
}
int VerificaAmex(const char *c) {
  return (TamanhoNumero(c) == 15 && (Comeca(c, "34") || Comeca(c, "37"))) ? 1 : 0;
}
int VerificaInicio5(const char *c) { return c[0] == '5' ? 1 : 0; }
int CartaoFormatoEspecial(const char *c) {
  // The length is that of the whole text, including anything after '=', unlike the brand checks
  // above.
  const size_t n = strlen(c);
  return (n == 12 || (n == 37 && Comeca(c, "0000000"))) ? 1 : 0;
}
// In track 2 data, '=' is followed by four expiry digits and the three-digit service code, so
// igual[6] is the second service digit. "12345678901=2512120" has service code 120 and gives 1.
// The text needs more than 10 characters before '=' and at least 7 after it.
int SegundoDigitoServico2(const char *c) {
  const char *igual = strchr(c, '=');
  if (igual == nullptr || igual - c <= 10) return 0;
  if (strnlen(igual + 1, 7) <= 6) return 0;
  return igual[6] == '2' ? 1 : 0;
}

/* ---- Message helpers ---------------------------------------------------------------------- */

void RetiraCamposRede(uint8_t *msg, int32_t *total) {
  if (msg == nullptr || total == nullptr || *total < static_cast<int32_t>(PDV_TAM_HEADER)) return;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  const size_t dados = TamanhoDadosPresentes(msg, *total);
  const uint8_t *d = msg + PDV_TAM_HEADER;
  // Counts the bytes to cut, each field's NUL included. For the fields "50" and "7" it ends at 3 +
  // 2 = 5.
  size_t retirar = 0;
  bool achou = false;
  for (int campo = 0; campo < 2; ++campo) {
    const void *nul = memchr(d + retirar, '\0', dados - retirar);
    if (nul == nullptr) break;
    retirar = static_cast<size_t>(static_cast<const uint8_t *>(nul) - d) + 1;
    achou = campo == 1;
  }
  // Without two complete fields nothing usable remains, so the message becomes a bare header with
  // data length and card offset at zero.
  if (!achou) {
    PdvDefineTamDados(h, 0);
    PdvDefineOffsetCartao(h, 0);
    *total = static_cast<int32_t>(PDV_TAM_HEADER);
    return;
  }
  // Measured from the total received rather than the declared data length, so bytes after the data
  // move along with it.
  const size_t resto = static_cast<size_t>(*total) - PDV_TAM_HEADER - retirar;
  memmove(msg + PDV_TAM_HEADER, msg + PDV_TAM_HEADER + retirar, resto);
  PdvDefineTamDados(h, static_cast<uint16_t>(PdvTamDados(h) - retirar));
  // The card offset counts from the start of the data and must shrink by the same amount: with 5
  // bytes removed, 12 becomes 7. An offset that points into the removed part is left as it was.
  const int16_t offset = PdvOffsetCartao(h);
  if (offset >= static_cast<int32_t>(retirar))
    PdvDefineOffsetCartao(h, static_cast<int16_t>(offset - static_cast<int32_t>(retirar)));
  *total -= static_cast<int32_t>(retirar);
}

int TemCampoCmt(const uint8_t *msg, int32_t total) {
  if (msg == nullptr) return 0;
  const size_t dados = TamanhoDadosPresentes(msg, total);
  const uint8_t *d = msg + PDV_TAM_HEADER;
  size_t pos = 0;
  // More than 3 bytes must remain for the 4-byte comparison. The tag is tested just at the start
  // of each field, so "XCMT:" is not found.
  while (dados - pos > 3) {
    if (memcmp(d + pos, "CMT:", 4) == 0) return 1;
    const void *nul = memchr(d + pos, '\0', dados - pos);
    if (nul == nullptr) break;
    pos = static_cast<size_t>(static_cast<const uint8_t *>(nul) - d) + 1;
  }
  return 0;
}

/* ---- Card chains ----------------------------------------------------------------------------- */

int32_t ObtemRedeBinDinamicoClasse(const char *cartao, const char *empresa, RegPdv *pdv,
                                   int classe) {
  int32_t motivo = MOTIVO_ROTA_NENHUM;
  const int32_t r = ConsultaBinDinamico(classe, cartao, empresa, pdv, &motivo);
  return r > 0 ? r : kNenhuma;
}

int32_t ObtemRedeBinDinamico(const char *cartao, const char *empresa, RegPdv *pdv) {
  int32_t motivo = MOTIVO_ROTA_NENHUM;
  int32_t r = ConsultaBinDinamico(BIN_CLASSE_GIFT, cartao, empresa, pdv, &motivo);
  if (r <= 0) r = kNenhuma;
  if (DepuracaoConsultaBin) {
    // The zero-filled copy gives the audit entry a clean fixed-size key, also when the terminal
    // code is shorter or there is no PDV record.
    char chave[REGPDV_TAM_CODIGO] = {};
    if (pdv != nullptr) memcpy(chave, pdv->id_term_copia, strnlen(pdv->id_term_copia, REGPDV_TAM_CODIGO));
    GravaAuditCampos(103, empresa, 8, chave, 8, &motivo, 4, &r, 4, static_cast<const void *>(nullptr));
  }
  return r;
}

// The chosen network comes back unchanged. The dynamic table is asked only to compare: when its
// answer for the same card differs, the class and the chosen network are noted in the PDV record.
// With desabilita_nfce set, the lookup is skipped.
int32_t RegistraRotaNfce(int classe, int32_t rede, const char *cartao, const char *empresa,
                         RegPdv *pdv) {
  if (ConfiguracaoTilbex.desabilita_nfce) return rede;
  const int32_t r = ObtemRedeBinDinamicoClasse(cartao, empresa, pdv, classe);
  if (r != rede && pdv != nullptr) pdv->RotaNfce = RotaNfceReg{classe, rede, 0, 0, 0};
  return rede;
}

// Three outcomes matter to the caller: 0 when no pattern matched, kNenhuma when one matched but
// its code has no network here, otherwise the network. A match sets motivo in both of the last two
// cases.
int32_t ObtemRedeTcred(const char *cartao, int32_t *motivo) {
  const int n = TabCredCnf[0];
  for (int i = 0; i < n; ++i) {
    const RegBinsCnf *r = Registro(TabCredCnf, i);
    if (r == nullptr) break;
    int q = r->quantidade;
    if (q > LISTABINS_MAX) q = LISTABINS_MAX;
    for (int j = q - 1; j >= 0; --j) {
      if (!ComparaBin(cartao, r->bins[j], LISTABINS_TAM_PADRAO)) continue;
      if (motivo != nullptr) *motivo = MOTIVO_ROTA_TCRED;
      switch (r->codigo) {
        case 0:
        case 1: return 1;
        case 2: return 4;
        case 3: return 5;
        case 156: return 160;
        default: return kNenhuma;
      }
    }
  }
  return 0;
}

int32_t ObtemRedeCreditoPrivateLabel(const char *c, const char *empresa, RegPdv *pdv,
                                     int configurada, int32_t *motivo) {
  struct Regra {
    int32_t rede;
    const ListaBins *lista;
  };
  // Gives T of the first started network whose list holds the card, so the order of a table is its
  // priority. 0 tells the caller to go on to the next step.
  auto lista = [&](const Regra *regras, size_t n) -> int32_t {
    for (size_t i = 0; i < n; ++i)
      if (Iniciada(regras[i].rede) && BinNaLista(c, regras[i].lista)) return T(regras[i].rede);
    return 0;
  };
  // When network 48 is started it takes every card that gets this far, and none of the rules below
  // is reached.
  if (Iniciada(48)) return T(48);
  if (Iniciada(115) && VerificaCartaoPrivateLabelA(c)) return T(115);
  if (Iniciada(91) && (VerificaCartaoPrivateLabelB(c) & 0xFFFF) != 0) return T(91);
  static const Regra kListas1[] = {{65, &ListaBinsLosango}, {68, &ListaBinsBanese},
                                   {69, &ListaBinsResomaq}, {27, &ListaBinsEdiguay},
                                   {59, &ListaBinsTelenet}, {54, &ListaBinsPolicard},
                                   {63, &ListaBinsTotal}};
  if (int32_t r = lista(kListas1, sizeof kListas1 / sizeof *kListas1)) return r;
  // A card beginning with 4 is in the Visa range, so being listed is not enough: its track must
  // also pass TrilhaCodigoServicoRestrito. Other listed cards need no track test.
  if (Iniciada(50) && BinNaLista(c, &ListaBinsFormosa) &&
      (c[0] != '4' || TrilhaCodigoServicoRestrito(c)))
    return T(50);
  static const Regra kListas2[] = {{51, &ListaBinsHipercard}, {47, &ListaBinsSorocred},
                                   {72, &ListaBinsBigcard},   {78, &ListaBinsPortalcard},
                                   {77, &ListaBinsValecard},  {73, &ListaBinsDatatransfer}};
  if (int32_t r = lista(kListas2, sizeof kListas2 / sizeof *kListas2)) return r;
  // Returns 28 itself, where the neighbouring rules return the T entry of their network.
  if (Iniciada(28) && BinComeca310(c)) return 28;
  struct RegraPredicado {
    int32_t rede;
    int (*teste)(const char *);
  };
  static const RegraPredicado kPredicados[] = {
      {19, BinComeca600001}, {58, VerificaCsu},      {23, VerificaClubcard},
      {22, VerificaRedebase}, {32, VerificaYamada},  {29, VerificaSoftway},
      {38, VerificaCentralcard}, {36, VerificaCcs},  {43, BinComeca603409}};
  for (const RegraPredicado &p : kPredicados)
    if (Iniciada(p.rede) && p.teste(c)) return T(p.rede);
  if (Iniciada(61) && BinNaLista(c, &ListaBinsBrasilcard)) return T(61);
  TabEmpresaAberta *e = Empresa(empresa, pdv);
  if (Iniciada(82)) {
    // A merchant's own list replaces the general one rather than adding to it. An empty merchant
    // list counts as none.
    const ListaBins *getnet = (e != nullptr && ListaNaoVazia(e->getnet_credito))
                                  ? e->getnet_credito
                                  : &ListaBinsGetnetCredito;
    if (BinNaLista(c, getnet)) return T(82);
  }
  if (Iniciada(134) && VerificaCartaoEan13(c)) return T(134);
  // A credit routing table, whether the merchant's or the general one, switches the tcred records
  // off. A matched record whose code has no network ends this chain with kNenhuma, and
  // ObtemRedeCredito then goes on to the dynamic table.
  if (!configurada) {
    const int32_t r = ObtemRedeTcred(c, motivo);
    if (r != 0) return r;
  }
  if (T(5) != kNenhuma && e != nullptr && !e->multi_bandeira && VerificaDiners14(c)) return T(5);
  return kNenhuma;
}

int32_t ObtemRedeCredito(const char *cartao, const char *empresa, RegPdv *pdv, int tipo_msg,
                         int32_t *motivo) {
  (void)tipo_msg;
  int32_t motivo_local = MOTIVO_ROTA_NENHUM;
  if (motivo == nullptr) motivo = &motivo_local;
  *motivo = MOTIVO_ROTA_NENHUM;
  TabEmpresaAberta *e = Empresa(empresa, pdv);
  // m and g say whether a table has credit patterns. They decide three things: whether the table
  // is consulted, whether tcred is used, and whether its class default counts at the end. A
  // default in a table without patterns is therefore ignored.
  const bool m = e != nullptr && e->bins_configurados.quantidade[BIN_CLASSE_CREDITO] > 0;
  const bool g = TabBinsRotas.quantidade[BIN_CLASSE_CREDITO] > 0;
  if (m) {
    const int32_t r = ConsultaBinConfigurado(BIN_CLASSE_CREDITO, cartao, &e->bins_configurados, pdv);
    // Any nonzero answer ends the search, so a merchant's pattern wins over the general table and
    // over the lists that follow.
    if (r != 0) {
      *motivo = MOTIVO_ROTA_BIN_CONF_EMPRESA;
      return r;
    }
  }
  if (g) {
    const int32_t r = ConsultaBinConfigurado(BIN_CLASSE_CREDITO, cartao, &TabBinsRotas, pdv);
    if (r != 0) {
      *motivo = MOTIVO_ROTA_BIN_CONF_GLOBAL;
      return r;
    }
  }
  const int32_t pl = ObtemRedeCreditoPrivateLabel(cartao, empresa, pdv, m || g, motivo);
  if (pl != kNenhuma) return RegistraRotaNfce(BIN_CLASSE_CREDITO, pl, cartao, empresa, pdv);
  // The dynamic lookup writes to a copy, so a lookup that finds no network cannot disturb the
  // reason already set.
  int32_t motivo_dinamico = *motivo;
  const int32_t d = ConsultaBinDinamico(BIN_CLASSE_CREDITO, cartao, empresa, pdv, &motivo_dinamico);
  if (d > 0) {
    *motivo = motivo_dinamico;
    return d;
  }
  if (VerificaBinsRede4(cartao)) return T(4);
  // The brand rules need a known merchant that is not multi_bandeira. For an unknown merchant both
  // are skipped.
  const bool bandeira = e != nullptr && !e->multi_bandeira;
  if (T(5) != kNenhuma && bandeira && VerificaMastercardDiners(cartao)) {
    *motivo = MOTIVO_ROTA_BANDEIRA;
    return T(5);
  }
  if (T(4) != kNenhuma && bandeira && VerificaVisa(cartao)) {
    *motivo = MOTIVO_ROTA_BANDEIRA;
    return T(4);
  }
  // m is true only with a merchant record present, so e can be dereferenced here. The merchant's
  // default is tried before the general one.
  if (m && e->bins_configurados.valor_classe[BIN_CLASSE_CREDITO] > 0) {
    *motivo = MOTIVO_ROTA_PADRAO_EMPRESA;
    return e->bins_configurados.valor_classe[BIN_CLASSE_CREDITO];
  }
  if (g && TabBinsRotas.valor_classe[BIN_CLASSE_CREDITO] > 0) {
    *motivo = MOTIVO_ROTA_PADRAO_GLOBAL;
    return TabBinsRotas.valor_classe[BIN_CLASSE_CREDITO];
  }
  return kNenhuma;
}

int32_t ObtemRedeTbins(const char *cartao, const char *empresa, int32_t *padrao) {
  int32_t padrao_local;
  if (padrao == nullptr) padrao = &padrao_local;
  *padrao = kNenhuma;
  const TabEmpresaAberta *e = ProcuraEmpresaAberta(empresa, nullptr);
  // A merchant with its own image is judged by that image alone; the general TabBinsCnf is not
  // tried afterwards.
  const uint8_t *imagem = (e != nullptr && e->tbins != nullptr) ? e->tbins : TabBinsCnf;
  const int n = imagem[0];
  // The first four records have fixed roles: 0 and 1 are tested first, 2 supplies the default, and
  // 3 may be the Electron record. The ordinary records start at index 4. Records the image lacks
  // are null.
  const RegBinsCnf *r0 = Registro(imagem, 0), *r1 = Registro(imagem, 1), *r2 = Registro(imagem, 2),
                   *r3 = Registro(imagem, 3);
  const bool visanet200001 = ConfiguracaoTilbex.versao_visanet != 0;
  // The Electron rules need a fourth record with exactly that name and code 2, and are off when
  // versao_visanet is set.
  const bool electron = !visanet200001 && n >= 4 && RegistroTemNome(r3, "Electron") && r3->codigo == 2;

  if (ConfiguracaoTilbex.versao_redecard && BinNoRegistro(cartao, r0, 0)) {
    // Code 255 means the card matched but has no network here. With the built-in image and
    // versao_redecard set, a card beginning 4341 ends at this line. Code 254 ignores the match and
    // continues with the next record.
    if (r0->codigo == 255) return kNenhuma;
    if (r0->codigo != 254) return T(2) == kNenhuma ? 5 : T(2);
  }
  if (!visanet200001 && BinNoRegistro(cartao, r1, 0)) {
    // A card that also matches the Electron record and has '0' as its ninth character is left for
    // the Electron step below. The strnlen test makes sure that ninth character exists. Pattern 0
    // of the Electron record is skipped.
    const bool segue_electron = electron && BinNoRegistro(cartao, r3, 1) &&
                                strnlen(cartao, 9) == 9 && cartao[8] == '0';
    if (!segue_electron) {
      if (r1->codigo == 255) return kNenhuma;
      if (r1->codigo != 254) return T(3);
    }
  }
  for (int i = 4; i < n; ++i) {
    const RegBinsCnf *r = Registro(imagem, i);
    if (r == nullptr) break;
    if (!BinNoRegistro(cartao, r, 0)) continue;
    // A matching record whose code is not listed does not end the search; later records are still
    // tried. Code 255 is listed so that it stops with kNenhuma.
    switch (r->codigo) {
      case 0: case 1: case 2: case 3: case 13: case 17: case 22: case 31: case 255:
        return RedeTbinsPorCodigo(r->codigo, false);
      default:
        break;
    }
  }
  if (electron) {
    if (BinNoRegistro(cartao, r3, 1)) return 4;
    const char *igual = strchr(cartao, '=');
    // igual + 5 skips '=' and the four expiry digits to reach the service code; the tests before
    // it make sure the track is long enough to hold one.
    if (cartao[0] == '4' && igual != nullptr && igual - cartao > 10 && strnlen(igual + 1, 7) > 6 &&
        CodigoServicoNormal(igual + 5))
      return 4;
  }
  // The default travels separately from the 0 returned, because the private-label lists and the
  // dynamic table take precedence over it in ObtemRedeDebito. A code of 2 gives 4, while 13 gives
  // kNenhuma.
  if (r2 != nullptr) *padrao = RedeTbinsPorCodigo(r2->codigo, true);
  return 0;
}

int32_t ObtemRedeDebitoPrivateLabel(const char *c, const char *empresa) {
  (void)empresa;
  struct Regra {
    int32_t rede;
    const ListaBins *lista;
  };
  static const Regra kRegras[] = {{39, &ListaBinsVr},           {59, &ListaBinsTelenet},
                                  {79, &ListaBinsBanpara},      {82, &ListaBinsGetnetDebito},
                                  {78, &ListaBinsPortalcard},   {69, &ListaBinsResomaq},
                                  {22, &ListaBinsRedebaseDebito}};
  for (const Regra &r : kRegras)
    if (Iniciada(r.rede) && BinNaLista(c, r.lista)) return T(r.rede);
  return kNenhuma;
}

int32_t ObtemRedeDebito(const char *cartao, const char *empresa, RegPdv *pdv) {
  size_t tam = 0;
  while (cartao[tam] != '\0' && cartao[tam] != '\x04') ++tam;
  // The length counts up to a 0x04 byte or the end. Texts outside 11 to 40 characters get no
  // network before any table is read.
  if (tam < 11 || tam > 40) return kNenhuma;
  TabEmpresaAberta *e = Empresa(empresa, pdv);
  const bool m = e != nullptr && e->bins_configurados.quantidade[BIN_CLASSE_DEBITO] > 0;
  const bool g = TabBinsRotas.quantidade[BIN_CLASSE_DEBITO] > 0;
  if (m) {
    const int32_t r = ConsultaBinConfigurado(BIN_CLASSE_DEBITO, cartao, &e->bins_configurados, pdv);
    if (r != 0) return r;
  }
  if (g) {
    const int32_t r = ConsultaBinConfigurado(BIN_CLASSE_DEBITO, cartao, &TabBinsRotas, pdv);
    if (r != 0) return r;
  }
  int32_t padrao = kNenhuma;
  // The tbins image is consulted only when neither routing table has debit patterns. Otherwise
  // padrao stays kNenhuma and the class defaults below take its place.
  if (!m && !g) {
    const int32_t r = ObtemRedeTbins(cartao, empresa, &padrao);
    // A nonzero result is final even when it is kNenhuma, so a card matched by a record without a
    // network does not reach the lists below.
    if (r != 0) return RegistraRotaNfce(BIN_CLASSE_DEBITO, r, cartao, empresa, pdv);
  }
  const int32_t pl = ObtemRedeDebitoPrivateLabel(cartao, empresa);
  if (pl != kNenhuma) return RegistraRotaNfce(BIN_CLASSE_DEBITO, pl, cartao, empresa, pdv);
  int32_t motivo = MOTIVO_ROTA_NENHUM;
  const int32_t d = ConsultaBinDinamico(BIN_CLASSE_DEBITO, cartao, empresa, pdv, &motivo);
  if (d > 0) return d;
  if (m && e->bins_configurados.valor_classe[BIN_CLASSE_DEBITO] > 0)
    return e->bins_configurados.valor_classe[BIN_CLASSE_DEBITO];
  if (g && TabBinsRotas.valor_classe[BIN_CLASSE_DEBITO] > 0)
    return TabBinsRotas.valor_classe[BIN_CLASSE_DEBITO];
  // Reached when no rule gave a network; this is the default taken from record 2 of the image, or
  // kNenhuma.
  return padrao;
}

int32_t ObtemRedeConfRotGift(const char *empresa, const char *produto) {
  const char *chave = (produto != nullptr && produto[0] != '\0') ? produto : "*";
  auto le = [&](const char *arquivo) {
    int v = LeIniInt("Roteamento", chave, 0, arquivo);
    // The pointers differ only when "*" stands in for a missing product, and then the fallback
    // below would read the same key again.
    if (v == 0 && chave != produto) return v;
    if (v == 0) v = LeIniInt("Roteamento", "*", 0, arquivo);
    return v;
  };
  int v = 0;
  /* the merchant code names a directory only when it is a plain code */
  if (empresa != nullptr && ValidaCodigoCaminho(empresa, PDV_TAM_EMPRESA) == 0) {
    char arquivo[TLX_TAM_DIRETORIO];
    snprintf(arquivo, sizeof arquivo, CONFROTGIFT_EMPRESA_INI, empresa);
    v = le(arquivo);
  }
  // A merchant file that is absent or gives no positive number falls back to the general file,
  // where the product key is again tried before "*".
  if (v <= 0) v = le(CONFROTGIFT_INI);
  return v > 0 ? v : kNenhuma;
}

int32_t ObtemRedeGiftCard(const uint8_t *msg, int32_t tamanho) {
  const size_t dados = TamanhoDadosPresentes(msg, tamanho);
  const uint8_t *d = msg + PDV_TAM_HEADER;
  size_t pos = 0;
  CampoPdv c;
  // Steps over two fields and requires data after them; a message that ends sooner gives kNenhuma
  // without reading any ini file.
  for (int i = 0; i < 2; ++i) {
    if (!ProximoCampoPdv(d, dados, &pos, &c) || pos >= dados) return kNenhuma;
  }
  char produto[33] = {};
  CampoPdv terceiro, quarto;
  if (ProximoCampoPdv(d, dados, &pos, &terceiro)) {
    const int32_t v = ValorTexto(terceiro.texto, terceiro.tamanho);
    // The fourth field is taken as the product only when the third has the value 10 or 11. In
    // other cases the lookup uses the "*" key.
    if ((v == 10 || v == 11) && ProximoCampoPdv(d, dados, &pos, &quarto) && quarto.tamanho > 0) {
      // The product is cut to 32 characters; the zero-filled buffer supplies the NUL.
      const size_t n = quarto.tamanho < sizeof produto - 1 ? quarto.tamanho : sizeof produto - 1;
      memcpy(produto, quarto.texto, n);
    }
  }
  char empresa[PDV_TAM_EMPRESA + 1];
  CodigoEmpresa(msg, empresa);
  return ObtemRedeConfRotGift(empresa, produto[0] != '\0' ? produto : nullptr);
}

/* ---- Check services ------------------------------------------------------------------------ */

int32_t SelecionaRedeCheque(const uint8_t *msg, int32_t tamanho) {
  if (msg == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return kNenhuma;
  const HeaderPdv *h = Header(msg);
  const bool v3 = PdvVersao(h) == PDV_VERSAO_3;
  const int32_t campo = ValorCampo(msg, tamanho, v3 ? 3 : 1);
  char empresa[PDV_TAM_EMPRESA + 1];
  CodigoEmpresa(msg, empresa);

  /* [merchant] key of consultacheque.ini, else [Geral]: the network when T[n] = n, else -1 */
  auto sobreposicao = [&](const char *chave) -> int32_t {
    // -1 means no override. Here 0 is a possible network number, so callers test for >= 0.
    if (!ConfiguracaoTilbex.consulta_cheque) return -1;
    int v = LeIniInt(empresa, chave, -1, CONSULTACHEQUE_INI);
    if (v == -1) v = LeIniInt("Geral", chave, -1, CONSULTACHEQUE_INI);
    // An override counts only when the T table maps the network to itself; otherwise the normal
    // choice goes ahead as if no key existed.
    return (v >= 0 && v < TLX_NUM_REDES && T(v) == v) ? v : -1;
  };
  auto primeira = [&](const int32_t *lista, size_t n, int32_t nenhuma) -> int32_t {
    // The order of the list is the priority: the first network that T maps to itself is taken.
    for (size_t i = 0; i < n; ++i)
      if (T(lista[i]) == lista[i]) return lista[i];
    return nenhuma;
  };

  switch (h->Codigo_trn) {
    case 114: {
      const int32_t s = sobreposicao("Transacao72");
      if (s >= 0) return s;
      static constexpr int32_t kLista[] = {9, 13, 24, 16, 60, 74, 75, 107, 84, 53, 90, 85, 10, 102, 135};
      return primeira(kLista, sizeof kLista / sizeof *kLista, kNenhuma);
    }
    case 115:
    case 116:
      return T(16) == 16 ? 16 : T(12);
    case 117:
      return T(11);
    case 118: {
      char terminal[PDV_TAM_TERMINAL + 1];
      memcpy(terminal, h->terminal, PDV_TAM_TERMINAL);
      terminal[PDV_TAM_TERMINAL] = '\0';
      // A terminal set to 1 in this section gets no network, whatever T(14) holds.
      if (LeIniInt("Bloqueios", terminal, 0, ACSP_INI) == 1) return kNenhuma;
      return T(14);
    }
    case 119:
      if (v3) {
        const int32_t v = ValorCampo(msg, tamanho, 1);
        if (v >= 1 && v <= 399) return v;
      }
      return T(14);
    case 120:
    case 122:
    case 123:
      return NaFaixa(campo);
    case 125: {
      // Just subtransaction 10 is routed here, and the file must exist. The merchant's section is
      // read first, then [Geral], and NaFaixa turns a missing key's -1 into kNenhuma.
      if (campo != 10 || !EncontraArquivo(CONSULTA_INI)) return kNenhuma;
      int v = LeIniInt(empresa, "SubTrn10", -1, CONSULTA_INI);
      if (v == -1) v = LeIniInt("Geral", "SubTrn10", -1, CONSULTA_INI);
      return NaFaixa(v);
    }
    default: {
      const int32_t s = sobreposicao("Transacao70");
      // For the remaining codes the override beats the network named in the message, which in turn
      // beats the list. When nothing applies the result is network 1, not kNenhuma as for code
      // 114.
      if (s >= 0) return s;
      if (campo >= 1 && campo <= 399) return campo;
      static constexpr int32_t kLista[] = {9, 16, 24, 60, 74, 75, 107, 84, 53, 90, 85, 10, 102, 117, 135};
      return primeira(kLista, sizeof kLista / sizeof *kLista, 1);
    }
  }
}

/* ---- SelecionaRede ----------------------------------------------------------------------- */

int32_t SelecionaRede(RegPdv *pdv, uint8_t *msg, int32_t *tamanho, int *recusado) {
  int recusado_local = 0;
  if (recusado == nullptr) recusado = &recusado_local;
  *recusado = 0;
  // Nothing of the header may be read before this test; the helpers called below rely on it.
  if (msg == nullptr || tamanho == nullptr || *tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return kNenhuma;
  const HeaderPdv *h = Header(msg);
  const uint8_t tipo = h->tipo_msg;
  const uint8_t codigo = h->Codigo_trn;
  int32_t rede = kNenhuma;

  if (tipo == 1 || tipo == 2) {
    if (ConfiguracaoTilbex.verbose) {
      printf("Codigo_trn= %u, Versao Msg= 0x%04x\n", codigo, PdvVersao(h));
      fflush(stdout);
    }
    bool pronto = false;
    // The signed comparison leaves out versions from 0x8000 up, which read as negative.
    if (PdvVersaoComSinal(h) >= static_cast<int16_t>(PDV_VERSAO_3)) {
      int32_t n = ValorCampo(msg, *tamanho, 1);
      if (n >= 800 && n <= 899) n = 67;
      // These two numbers return directly, so the started test of VerificacaoFinal is not applied
      // to them.
      if (n == REDE_MONITOR_PINPAD || n == REDE_ESTATISTICA) return n;
      if (n >= 1 && n <= 399) {
        // Some services addressed to 189 move to 242 when that network is started, depending on
        // fields 3 and 4. The pairs 3 and 12 or 1 and 30 move; 3 and 70 stays with 189.
        if (n == 189 && codigo == 0xF6 && Iniciada(242)) {
          const int32_t hh = ValorCampo(msg, *tamanho, 3);
          const int32_t g = ValorCampo(msg, *tamanho, 4);
          if (hh == 3 && g != 70 && g != 71) n = 242;
          else if (hh == 1 && (g == 30 || g == 31 || g == 40 || g == 50 || g == 60)) n = 242;
        } else if (n == 260 && !Iniciada(260)) {
          n = 237;
        }
        rede = n;
        // A network named in the message settles the choice: PorClasse is skipped, so no card is
        // read and no BIN list or card validation applies.
        pronto = true;
      }
    }
    if (!pronto && PorClasse(pdv, msg, *tamanho, recusado, &rede) == Saida::kRetorna) return rede;
  } else if ((tipo >= 128 && tipo <= 137) || tipo == 143) {
    rede = Confirmacao(pdv, msg, tamanho);
  }
  // Message types outside both groups arrive here with kNenhuma, as no step has set a network for
  // them.
  return VerificacaoFinal(msg, *tamanho, rede);
}

}  // extern "C"
