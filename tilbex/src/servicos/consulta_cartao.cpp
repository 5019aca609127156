/* consulta_cartao: the card query the manager answers itself (see consulta_cartao.h). */
#include "consulta_cartao.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "audit_campos.h"
#include "bandeira_cartao.h"
#include "bins_dinamicos.h"
#include "catalogo.h"
#include "configuracao.h"
#include "ini_tilbex.h"
#include "link_modulo.h"
#include "listas_bins.h"
#include "mascara.h"
#include "mensagem_pdv.h"
#include "permissoes.h"
#include "prepara_nfce.h"
#include "quadro_servicos.h"
#include "resposta_pdv.h"
#include "seleciona_rede.h"
#include "servicos.h"
#include "tab_pdvs.h"
#include "verifica_cartao.h"

namespace {

constexpr int32_t kNenhuma = TLX_REDE_NENHUMA;
constexpr char kItemCurto[] = "0000000000099000031122008";
constexpr char kItemLongo[] = "0000000000000000009900003112200831122008000";
// sizeof counts the terminating NUL, hence the -1. Inicia copies exactly Layout::tamanho bytes
// from these templates, so a template shorter than its constant would be read past its end; these
// checks stop the build instead.
static_assert(sizeof kItemCurto - 1 == CONSULTA_TAM_ITEM1, "short '1' item");
static_assert(sizeof kItemLongo - 1 == CONSULTA_TAM_ITEM1_V3, "long '1' item");

// Shared by all threads that answer queries, so it is atomic. It only feeds
// ProximaFlagSenhaSimulador.
std::atomic<unsigned> g_contador_senha{0};

// The routing-table semaphore for one group of lookups.
struct TravaRoteamento {
  // The semaphore is held for the life of the object. Callers put it in a small block around the
  // lookups, so it is released before the query is answered or forwarded and a slow send does not
  // hold up routing.
  TravaRoteamento() { ObtemSemaforoRoteamento(); }
  ~TravaRoteamento() { LiberaSemaforoRoteamento(); }
  TravaRoteamento(const TravaRoteamento &) = delete;
  TravaRoteamento &operator=(const TravaRoteamento &) = delete;
};

// Positions in the '1' item of the short and the long layout.
struct Layout {
  int tamanho;
  int marca_trilha;  // '1' when track data came; the last 4 digits follow it
  int senha;         // PIN flag
};
// In the short item the mark is at 2, the four digits at 3 to 6 and the PIN flag at 7. In the long
// one they are at 9, 10 to 13 and 14, after a 4-character network and a 5-character brand.
constexpr Layout kCurto = {CONSULTA_TAM_ITEM1, 2, 7};
constexpr Layout kLongo = {CONSULTA_TAM_ITEM1_V3, 9, 14};

// One query being answered.
struct Consulta {
  // Works on the caller's buffer, not on a copy: ReescreveEmv edits it in place and raises
  // tamanho, which must stay within capacidade.
  uint8_t *msg;
  int32_t tamanho;
  int32_t capacidade;
  RegPdv *slot;
  char empresa[PDV_TAM_EMPRESA + 1];
  char terminal[PDV_TAM_TERMINAL + 1];
  char cartao[TAM_BUFFER_CARTAO] = {};
  int marca_cmt = 0;  // typed with "CMT:" or rebuilt from track 1
  int32_t subcodigo = -1;
  bool emv = false;
  const Layout *layout = &kCurto;
  // Sized for the long layout; the short one uses only its first CONSULTA_TAM_ITEM1 bytes. It
  // holds nothing until Inicia runs and is not NUL-terminated, so it must be passed on with its
  // length.
  char item1[CONSULTA_TAM_ITEM1_V3];
  char permissoes[PERMISSOES_TAM_MAXIMO];
  int tam_permissoes = 0;
  char chave[CHAVE_TRABALHO_TAM];
  bool com_chave = false;

  Consulta(uint8_t *m, int32_t t, int32_t c, RegPdv *s) : msg(m), tamanho(t), capacidade(c), slot(s) {
    // Company and terminal are fixed-width header fields without a terminator. They are copied out
    // here with a NUL because the routing and permission lookups take them as plain strings.
    const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
    memcpy(empresa, h->empresa, PDV_TAM_EMPRESA);
    empresa[PDV_TAM_EMPRESA] = '\0';
    memcpy(terminal, h->terminal, PDV_TAM_TERMINAL);
    terminal[PDV_TAM_TERMINAL] = '\0';
  }
  // Overwrites the card text with random bytes. The query is a local of the two entry points, so
  // this runs on each of their return paths, refusals included. For the same reason the object
  // cannot be copied: a copy would be one more place holding the card.
  ~Consulta() { PreencheAleatorio(cartao, sizeof cartao); }
  Consulta(const Consulta &) = delete;
  Consulta &operator=(const Consulta &) = delete;

  const HeaderPdv *header() const { return reinterpret_cast<const HeaderPdv *>(msg); }
  // The position depends on the current layout, so call this only after Inicia; before that it
  // would point into an unfilled item.
  char *senha() { return &item1[layout->senha]; }
  void Inicia(const Layout &l) {
    layout = &l;
    memcpy(item1, &l == &kCurto ? kItemCurto : kItemLongo, static_cast<size_t>(l.tamanho));
  }
};

// Takes a catalogue key, not the text itself. Like Encaminha and Responde it returns 1, and the
// handlers end through one of these three, so a query gets one reply path and the entry points
// return 1.
int Recusa(Consulta &q, const char *chave) {
  RespondePdvTextoS1(q.msg, q.capacidade, q.slot, 1, TextoCatalogo(chave));
  return 1;
}

// The query goes to the network's module, whose reply answers the PDV.
int Encaminha(Consulta &q, int32_t rede) {
  // Uses the current q.tamanho, so a message lengthened by ReescreveEmv is sent whole.
  envia_msg_morvo(rede, q.msg, q.tamanho, q.capacidade, q.slot, 0);
  return 1;
}

// Builds the reply from what the handler left in the query. Item '1' is sent in each case, with
// the length of the layout in use; '2' goes only when there are permission bytes and '3' only when
// ChaveTrabalho ran. The count argument must equal the number of tag, pointer and length triples
// that follow it, which is why there are four separate calls.
int Responde(Consulta &q) {
  const int t1 = q.layout->tamanho;
  if (q.tam_permissoes > 0 && q.com_chave)
    RespondePdvItens(0, q.msg, q.slot, 3, '1', q.item1, t1, '2', q.permissoes, q.tam_permissoes,
                     '3', q.chave, CHAVE_TRABALHO_TAM);
  else if (q.tam_permissoes > 0)
    RespondePdvItens(0, q.msg, q.slot, 2, '1', q.item1, t1, '2', q.permissoes, q.tam_permissoes);
  else if (q.com_chave)
    RespondePdvItens(0, q.msg, q.slot, 2, '1', q.item1, t1, '3', q.chave, CHAVE_TRABALHO_TAM);
  else
    RespondePdvItens(0, q.msg, q.slot, 1, '1', q.item1, t1);
  return 1;
}

// Call it once the network is final: the key is fetched for the network given here, and a later
// change of network would leave the PDV with another one's key.
void ChaveTrabalho(Consulta &q, int32_t rede) {
  ObtemChaveTrabalho(q.chave, rede, q.empresa, q.terminal);
  q.com_chave = true;
}

// The text of field n, NUL-terminated into `saida` (cut to fit); false when it is missing.
bool Campo(const Consulta &q, int n, char *saida, size_t tamanho) {
  CampoPdv c;
  saida[0] = '\0';
  if (!ObtemCampoPdv(q.msg, q.tamanho, n, &c)) return false;
  // One byte is kept for the NUL, so an 8-byte buffer takes at most 7 characters of the field. A
  // missing field leaves an empty string, which callers use without looking at the result.
  size_t k = c.tamanho < tamanho - 1 ? c.tamanho : tamanho - 1;
  memcpy(saida, c.texto, k);
  saida[k] = '\0';
  return true;
}

// A missing field leaves the card text empty and marca_cmt at 0, as the constructor set them; the
// later checks then decide on an empty card.
void LeCartao(Consulta &q, int n) {
  CampoPdv c;
  if (ObtemCampoPdv(q.msg, q.tamanho, n, &c))
    q.marca_cmt = SeparaCartao(q.cartao, c.texto, c.tamanho);
}

// An expiry field must be empty or 4 characters.
bool ValidadeAceita(const Consulta &q, int n) {
  CampoPdv c;
  return !ObtemCampoPdv(q.msg, q.tamanho, n, &c) || c.tamanho == 0 || c.tamanho == 4;
}

// The index of '=' in the card text, or -1.
int PosicaoIgual(const char *cartao) {
  const char *p = strchr(cartao, '=');
  return p ? static_cast<int>(p - cartao) : -1;
}

// Track data the query rules accept: '=' more than 10 characters in, 7 or more after it.
bool TrilhaAceita(const char *cartao) {
  int i = PosicaoIgual(cartao);
  // The 7 characters are the 4 of the expiry and the 3 of the service code, so once this holds
  // CodigoServico can read its three characters inside the string. With '=' at index 16, the text
  // must have at least 24 characters. A text without '=' gives -1 and fails the first test.
  return i > 10 && strlen(cartao) - static_cast<size_t>(i) - 1 >= 7;
}

// The three service-code characters after '=' and the expiry (track data already accepted).
const char *CodigoServico(const char *cartao) { return cartao + PosicaoIgual(cartao) + 5; }

// The track data of a card text longer than 20 characters on a network with card checks:
// marks it in the item with the 4 characters before '=' (or, with a control-digit position P,
// the 4 starting at P). False when it is malformed; *trilha whether it was found.
bool MarcaTrilha(Consulta &q, int32_t rede, int posicao_digito, bool *trilha) {
  *trilha = false;
  // A text of up to 20 characters is taken as a bare card number: it passes with *trilha false and
  // the item keeps its template mark. The same goes for networks exempt from card checks, whatever
  // the length.
  if (strlen(q.cartao) <= 20 || RedeSemChecagemCartao(rede)) return true;
  if (!TrilhaAceita(q.cartao)) return false;
  const int i = PosicaoIgual(q.cartao);
  char *ultimos = &q.item1[q.layout->marca_trilha + 1];
  q.item1[q.layout->marca_trilha] = '1';
  memcpy(ultimos, q.cartao + i - 4, 4);
  // The position counts from 1, and the four characters must end before '='. With P = 13 and '='
  // at index 16, indexes 12 to 15 are copied; with P = 14 the test fails and the last four digits
  // stay.
  if (posicao_digito > 0 && i >= posicao_digito + 3) memcpy(ultimos, q.cartao + posicao_digito - 1, 4);
  *trilha = true;
  return true;
}

// The control-digit position of the network (clubcard 23, csu 58), 0 when none.
int PosicaoDigito(int32_t rede, bool com_csu) {
  if (rede == 23) return ConfiguracaoTilbex.digito_controle_clubcard;
  if (rede == 58 && com_csu) return ConfiguracaoTilbex.digito_controle_csu;
  return 0;
}

// In training mode the PIN flag keeps the value the normal rules gave it, even when the simulator
// is on.
bool SimuladorSemTreinamento() {
  return ConfiguracaoTilbex.simulador && !ConfiguracaoTilbex.treinamento;
}

// The credit PIN flag of the networks with a rule of their own. False: the card is refused.
bool FlagSenhaCredito(Consulta &q, int32_t rede, bool trilha, bool longo) {
  // Needs an item already begun with Inicia and passed through MarcaTrilha, because some cases
  // below undo or overwrite what those steps wrote.
  char *flag = q.senha();
  *flag = '0';
  switch (rede) {
    case 22:
      if (trilha && strncmp(CodigoServico(q.cartao), "506", 3) == 0) *flag = '1';
      break;
    case 43:
      *flag = '1';
      // This network asks for the PIN but must not show track data, so the mark and digits
      // MarcaTrilha may have set go back to zeros.
      q.item1[q.layout->marca_trilha] = '0';
      memcpy(&q.item1[q.layout->marca_trilha + 1], "0000", 4);
      break;
    case 28:
      *flag = '1';
      break;
    case 58:
      if (strlen(q.cartao) >= 21) *flag = '1';
      break;
    case 4:
      // Service codes are read only when MarcaTrilha accepted the track; a typed card keeps the
      // flag '0' and is not refused here.
      if (q.cartao[0] == '4' && trilha) {
        const char *cs = CodigoServico(q.cartao);
        if (!CodigoServicoNormal(cs)) return false;
        bool senha = ExigeSenha(cs, 0) != 0;
        if (longo) {
          // In the long layout only PDVs above version 0x0204 are asked for the PIN, even if the
          // service code demands it. The brand field at 4 to 8 is also replaced, so the caller
          // must have written the brand before this call.
          senha = senha && PdvVersao(q.header()) > 0x0204;
          memcpy(&q.item1[4], "00001", 5);
        }
        *flag = senha ? '1' : '0';
      }
      break;
    default:
      break;
  }
  return true;
}

// Debit on network 4 with a card of '4' but not "4237": the PIN follows the service code and
// the item shows the track mark and last digits. False: the card is refused.
bool SenhaDebitoRede4(Consulta &q, int32_t rede) {
  // For cards outside the rule the item is left untouched, so the caller's '1' in the PIN flag
  // stands.
  if (rede != 4 || q.cartao[0] != '4' || strncmp(q.cartao, "4237", 4) == 0) return true;
  if (!TrilhaAceita(q.cartao)) return false;
  const char *cs = CodigoServico(q.cartao);
  if (!CodigoServicoNormal(cs)) return false;
  *q.senha() = ExigeSenha(cs, 1) ? '1' : '0';
  q.item1[q.layout->marca_trilha] = '1';
  memcpy(&q.item1[q.layout->marca_trilha + 1], q.cartao + PosicaoIgual(q.cartao) - 4, 4);
  return true;
}

bool VoucherRecusado(const Consulta &q) {
  if (!ConfiguracaoTilbex.bloqueia_voucher) return false;
  // Keeps terminals whose first character is in 0x30 to 0x3F, which covers the digits: '5' is 0x35
  // and goes on to the list, 'A' is 0x41 and is exempt.
  if ((static_cast<uint8_t>(q.terminal[0]) & 0xF0) != 0x30) return false;
  TravaRoteamento trava;
  return BinNaLista(q.cartao, &ListaBinsProibidos) != 0;
}

bool BloqueiaTrilha(int32_t rede, const char *cartao) {
  // The range test comes first because the network indexes the configuration table. A '=' in the
  // text is what tells track data from a typed number.
  return rede >= 0 && rede < TLX_NUM_REDES && ConfiguracaoTilbex.bloqueia_cartao_trilha[rede] &&
         strchr(cartao, '=') != nullptr;
}

// Sub-codes 10 to 14 are answered by the network serving service slot 67.
int ConsultaPagamento(Consulta &q) {
  if (!RedeLinkAtivo(67)) return Recusa(q, "MsgCartaoInvalidoPagto");
  return Encaminha(q, TabRedeServico[67]);
}

// ---- Short layout ----------------------------------------------------------------------------

int CreditoCurto(Consulta &q) {
  int32_t rede;
  int indice;
  {
    TravaRoteamento trava;
    int32_t motivo = 0;
    rede = ObtemRedeCredito(q.cartao, q.empresa, q.slot, 1, &motivo);
    if (BinBloqueadoRedecard(q.cartao, rede)) rede = kNenhuma;
    indice = IndiceBandeira(q.cartao);
  }
  // Network 125 is answered as 4 when 4 is running; otherwise it stays 125 and must itself have
  // been started to pass the next test.
  if (rede == 125 && RedeFoiIniciada(4)) rede = 4;
  if (rede == kNenhuma || !RedeFoiIniciada(rede)) return Recusa(q, "MsgCartaoNaoConfigurado");
  if (!ValidaCartaoRede(q.cartao, rede)) return Recusa(q, "MsgCartaoInvalido");
  // A network that answers card queries itself gets the message before any item is built, so the
  // track, PIN and permission rules below apply only to cards answered here.
  if (RedeRespondeConsultaBin(rede)) return Encaminha(q, rede);
  q.Inicia(kCurto);
  if (ConfiguracaoTilbex.converte_bandeira_rede_2xx)
    FormataCodigoRede(rede, q.item1);
  else
    FormataCampoNumerico(q.item1, RedeSemChecagemCartao(rede) ? 0 : indice, 2);
  bool trilha;
  if (!MarcaTrilha(q, rede, PosicaoDigito(rede, true), &trilha)) return Recusa(q, "MsgCartaoInvalido");
  if (!FlagSenhaCredito(q, rede, trilha, false)) return Recusa(q, "MsgCartaoInvalido");
  // Comes after the network rules, to override their flag, and before the key test, so that a
  // simulated flag other than '0' also brings a work key.
  if (SimuladorSemTreinamento()) *q.senha() = ProximaFlagSenhaSimulador();
  if (*q.senha() != '0') ChaveTrabalho(q, rede);
  q.tam_permissoes = ObtemPermissoesCredito(q.msg, rede, q.empresa, q.cartao, q.permissoes, q.item1);
  // PDVs older than PDV_VERSAO_TILBEX get at most the old length of the permission block; the
  // extra bytes at its end are dropped.
  if (PdvVersao(q.header()) < PDV_VERSAO_TILBEX && q.tam_permissoes > PERMISSOES_TAM_CREDITO_ANTIGO)
    q.tam_permissoes = PERMISSOES_TAM_CREDITO_ANTIGO;
  return Responde(q);
}

int DebitoCurto(Consulta &q) {
  int32_t rede;
  // Cards beginning with "310" skip routing while network 28 is linked. That network is also
  // exempt below from the track check and gets no permissions item.
  if (RedeLinkAtivo(28) && strncmp(q.cartao, "310", 3) == 0) {
    rede = 28;
  } else {
    TravaRoteamento trava;
    rede = ObtemRedeDebito(q.cartao, q.empresa, q.slot);
  }
  if (rede == 125) rede = 4;
  if (rede == kNenhuma) return Recusa(q, "MsgCartaoNaoConfigurado");
  if (!ValidaCartaoRede(q.cartao, rede)) return Recusa(q, "MsgCartaoInvalido");
  if (VoucherRecusado(q)) return Recusa(q, "MsgCartaoNaoAceitoPagto");
  if (RedeRespondeConsultaBin(rede)) return Encaminha(q, rede);
  if (rede != 28 && !TrilhaAceita(q.cartao)) return Recusa(q, "MsgCartaoInvalido");
  q.Inicia(kCurto);
  FormataCodigoRede(rede, q.item1);
  *q.senha() = '1';
  // Must follow the default '1' above, which it may turn into '0' from the service code. The
  // simulator comes last and overrides both.
  if (!SenhaDebitoRede4(q, rede)) return Recusa(q, "MsgCartaoInvalido");
  if (SimuladorSemTreinamento()) *q.senha() = ProximaFlagSenhaSimulador();
  // Debit replies carry the work key whatever the PIN flag says, unlike credit, which fetches it
  // only for a flag other than '0'.
  ChaveTrabalho(q, rede);
  if (rede != 28)
    q.tam_permissoes = PermissoesDebito(rede, q.empresa, q.cartao, q.permissoes, q.item1);
  return Responde(q);
}

// Differs from DebitoCurto in its card rules: a typed card is accepted, since MarcaTrilha passes
// short texts, and the PIN flag is '1' with no service-code or simulator override.
int DebitoLocalCurto(Consulta &q) {
  int32_t rede;
  {
    TravaRoteamento trava;
    rede = ObtemRedeDebito(q.cartao, q.empresa, q.slot);
  }
  if (rede == kNenhuma) return Recusa(q, "MsgCartaoNaoConfigurado");
  if (!ValidaCartaoRede(q.cartao, rede)) return Recusa(q, "MsgCartaoInvalido");
  if (RedeRespondeConsultaBin(rede)) return Encaminha(q, rede);
  q.Inicia(kCurto);
  FormataCampoNumerico(q.item1, rede, 2);
  bool trilha;
  if (!MarcaTrilha(q, rede, 0, &trilha)) return Recusa(q, "MsgCartaoInvalido");
  *q.senha() = '1';
  ChaveTrabalho(q, rede);
  q.tam_permissoes = PermissoesDebito(rede, q.empresa, q.cartao, q.permissoes, q.item1);
  return Responde(q);
}

// ---- Long layout ------------------------------------------------------------------------------

// The routing plug-in named a network that does not exist: the service table, then the card
// (masked), each with the step, the network given and the one returned.
void RegistraRedeForaDaFaixa(const char *cartao, int32_t dada, int32_t nova) {
  const int32_t passo = 2;
  // The field list is pairs of pointer and length closed by a null pointer. The cast matters in a
  // variadic call, where a plain NULL may be passed as an integer of another size.
  GravaAuditCampos(68, TabRedeServico, static_cast<int>(sizeof(int32_t) * TLX_NUM_REDES), &passo,
                   4, &dada, 4, &nova, 4, static_cast<const void *>(nullptr));
  char copia[TAM_BUFFER_CARTAO];
  // Masking works on a copy because the query still owns the card text. The copy holds the full
  // number for a moment, so it is overwritten before returning.
  snprintf(copia, sizeof copia, "%s", cartao);
  const int32_t n = static_cast<int32_t>(strlen(copia));
  MascaraPan(copia, n);
  GravaAuditCampos(68, copia, n, &passo, 4, &dada, 4, &nova, 4, static_cast<const void *>(nullptr));
  PreencheAleatorio(copia, sizeof copia);
}

// Settles the network in stages: the one given or routed, the plug-in's choice, the replacements,
// then the 4 and 125 exchange. Validation, blocking and NFC-e preparation come after that because
// they depend on the final network.
int CreditoLongo(Consulta &q, int32_t rede) {
  if (rede == kNenhuma) {
    TravaRoteamento trava;
    int32_t motivo = 0;
    rede = ObtemRedeCredito(q.cartao, q.empresa, q.slot, 1, &motivo);
  }
  // Kept so that the audit can show which network went into the plug-in beside the one that came
  // out. The plug-in is consulted even when the PDV named the network.
  const int32_t antes = rede;
  rede = ServicosTilbex.ConsultaRoteamentoPlugin(1, rede, q.cartao, q.msg, 0);
  if ((rede == 55 || rede == 170) && !RedeFoiIniciada(rede)) rede = 190;
  if (BinBloqueadoRedecard(q.cartao, rede)) rede = kNenhuma;
  if (rede == kNenhuma) return Recusa(q, "MsgCartaoNaoConfigurado");
  if (rede < 0 || rede > TLX_NUM_REDES) {
    RegistraRedeForaDaFaixa(q.cartao, antes, rede);
    return Recusa(q, "MsgCartaoNaoConfigurado");
  }
  // EMV queries on 4 move to 125 and the others on 125 move to 4. A query without EMV may still
  // end on 125: if 4 is not running but EmpresaUsaVisa4 accepts the company, it becomes 4 here and
  // the test after this block turns it back to 125.
  if (q.emv && rede == 4) {
    if (!RedeFoiIniciada(125)) return Recusa(q, "MsgErroInterface");
    rede = 125;
  } else if (!q.emv && rede == 125) {
    TravaRoteamento trava;
    if (!RedeFoiIniciada(4) && !EmpresaUsaVisa4(q.empresa, q.cartao)) {
      rede = kNenhuma;
    } else {
      rede = 4;
    }
  }
  if (rede == kNenhuma) return Recusa(q, "MsgErroInterface");
  if (rede == 4) {
    TravaRoteamento trava;
    if (EmpresaUsaVisa4(q.empresa, q.cartao)) rede = 125;
  }
  if (!ValidaCartaoRede(q.cartao, rede)) return Recusa(q, "MsgCartaoInvalido");
  // A card typed with "CMT:" or rebuilt from track 1 is refused on networks that reject it; credit
  // asks with 0x30 and the debit handlers with 0x20.
  if (q.marca_cmt && RedeRecusaCmt(rede, 0x30)) return Recusa(q, "MsgErroLeituraCartao");
  if (BloqueiaTrilha(rede, q.cartao)) return Recusa(q, "MsgUseTrnDigitada");
  PreparaDadosNfce(q.slot, rede);
  if (RedeRespondeConsultaBin(rede)) {
    if (!RedeLinkAtivo(rede)) return Recusa(q, "MsgCartaoNaoConfigurado");
    return Encaminha(q, rede);
  }
  q.Inicia(kLongo);
  int bandeira;
  {
    TravaRoteamento trava;
    bandeira = CodigoBandeiraCredito(q.cartao);
  }
  FormataCampoNumerico(q.item1, rede, 4);
  // Widths 4 and 5 fill positions 0 to 8, right up to the track mark at 9. Both are written before
  // FlagSenhaCredito, which may replace the brand.
  FormataCampoNumerico(q.item1 + 4, bandeira, 5);
  bool trilha;
  if (!MarcaTrilha(q, rede, PosicaoDigito(rede, false), &trilha)) return Recusa(q, "MsgCartaoInvalido");
  if (!FlagSenhaCredito(q, rede, trilha, true)) return Recusa(q, "MsgCartaoInvalido");
  // Here the simulated flag needs accepted track data, so a typed card keeps the flag from the
  // network rules; CreditoCurto has no such condition.
  if (trilha && SimuladorSemTreinamento()) *q.senha() = ProximaFlagSenhaSimulador();
  if (*q.senha() != '0') ChaveTrabalho(q, rede);
  q.tam_permissoes = PermissoesCreditoV3(rede, q.empresa, q.cartao, q.permissoes, q.item1);
  return Responde(q);
}

int DebitoLongo(Consulta &q, int32_t rede) {
  // The "310" prefix wins even over a network named by the PDV; routing is consulted only when
  // neither settles it.
  if (RedeLinkAtivo(28) && strncmp(q.cartao, "310", 3) == 0) {
    rede = 28;
  } else if (rede == kNenhuma) {
    TravaRoteamento trava;
    rede = ObtemRedeDebito(q.cartao, q.empresa, q.slot);
  }
  if (rede == kNenhuma) return Recusa(q, "MsgCartaoNaoConfigurado");
  // The same exchange as in CreditoLongo but stricter: the target network must be running or the
  // query is refused, with no exception by company.
  if (q.emv && rede == 4) {
    if (!RedeFoiIniciada(125)) return Recusa(q, "MsgErroInterface");
    rede = 125;
  } else if (!q.emv && rede == 125) {
    if (!RedeFoiIniciada(4)) return Recusa(q, "MsgErroInterface");
    rede = 4;
  }
  if (!ValidaCartaoRede(q.cartao, rede)) return Recusa(q, "MsgCartaoInvalido");
  if (q.marca_cmt && RedeRecusaCmt(rede, 0x20)) return Recusa(q, "MsgErroLeituraCartao");
  if (VoucherRecusado(q)) return Recusa(q, "MsgCartaoNaoAceitoPagto");
  PreparaDadosNfce(q.slot, rede);
  if (RedeRespondeConsultaBin(rede)) {
    if (!RedeLinkAtivo(rede)) return Recusa(q, "MsgCartaoNaoConfigurado");
    return Encaminha(q, rede);
  }
  if (rede != 28 && !TrilhaAceita(q.cartao)) return Recusa(q, "MsgCartaoInvalido");
  q.Inicia(kLongo);
  int bandeira;
  {
    TravaRoteamento trava;
    bandeira = CodigoBandeiraDebito(q.cartao, rede);
  }
  FormataCampoNumerico(q.item1, rede, 4);
  FormataCampoNumerico(q.item1 + 4, bandeira, 5);
  *q.senha() = '1';
  if (!SenhaDebitoRede4(q, rede)) return Recusa(q, "MsgCartaoInvalido");
  if (SimuladorSemTreinamento()) *q.senha() = ProximaFlagSenhaSimulador();
  ChaveTrabalho(q, rede);
  if (rede != 28)
    q.tam_permissoes = PermissoesDebitoV3(rede, q.empresa, q.cartao, q.permissoes, q.item1);
  return Responde(q);
}

int DebitoLocalLongo(Consulta &q, int32_t rede) {
  if (rede == kNenhuma) {
    TravaRoteamento trava;
    rede = ObtemRedeDebito(q.cartao, q.empresa, q.slot);
  }
  if (rede == kNenhuma) return Recusa(q, "MsgCartaoNaoConfigurado");
  if (!ValidaCartaoRede(q.cartao, rede)) return Recusa(q, "MsgCartaoInvalido");
  if (q.marca_cmt && RedeRecusaCmt(rede, 0x20)) return Recusa(q, "MsgErroLeituraCartao");
  // Sub-code 4 is prepared as credit although it was routed as debit. The class must be set before
  // PreparaDadosNfce, which receives the slot, and after the routing call, which also receives it.
  q.slot->RotaNfce.classe = BIN_CLASSE_CREDITO;
  PreparaDadosNfce(q.slot, rede);
  if (RedeRespondeConsultaBin(rede)) return Encaminha(q, rede);
  q.Inicia(kLongo);
  int bandeira;
  {
    TravaRoteamento trava;
    bandeira = CodigoBandeiraDebito(q.cartao, rede);
  }
  FormataCampoNumerico(q.item1, rede, 4);
  FormataCampoNumerico(q.item1 + 4, bandeira, 5);
  bool trilha;
  if (!MarcaTrilha(q, rede, 0, &trilha)) return Recusa(q, "MsgCartaoInvalido");
  *q.senha() = '1';
  ChaveTrabalho(q, rede);
  q.tam_permissoes = PermissoesDebitoV3(rede, q.empresa, q.cartao, q.permissoes, q.item1);
  return Responde(q);
}

// Credit class with network 34 given: the item from the brand table, no permissions.
int CreditoRede34(Consulta &q) {
  if (q.marca_cmt && RedeRecusaCmt(34, 0x30)) return Recusa(q, "MsgErroLeituraCartao");
  q.Inicia(kLongo);
  int bandeira;
  {
    TravaRoteamento trava;
    bandeira = CodigoBandeiraCredito(q.cartao);
  }
  FormataCampoNumerico(q.item1, 34, 4);
  FormataCampoNumerico(q.item1 + 4, bandeira, 5);
  // Replaces the template's characters 24 to 39 with zeros; the last three, 40 to 42, stay as they
  // were.
  memcpy(&q.item1[24], "0000000000000000", 16);
  // Defaults to 0 when the setting is not found. The PIN flag then keeps the template's '0' and
  // the reply has only item '1'.
  if (LeIniInt("Geral", "ColetaSenha", 0, "/morvo/config/infocard.ini") != 0) {
    *q.senha() = '1';
    ChaveTrabalho(q, 34);
  }
  return Responde(q);
}

// Ignores any network the PDV named and looks it up from the card; the query is then forwarded, so
// no item is built here.
int BinDinamico(Consulta &q) {
  int32_t rede;
  {
    TravaRoteamento trava;
    rede = ObtemRedeBinDinamico(q.cartao, q.empresa, q.slot);
  }
  if (rede == kNenhuma || !RedeLinkAtivo(rede)) return Recusa(q, "MsgCartaoNaoConfigurado");
  PreparaDadosNfce(q.slot, rede);
  return Encaminha(q, rede);
}

int BinDinamicoClasse(Consulta &q, int32_t rede, int classe) {
  if (rede == kNenhuma) {
    TravaRoteamento trava;
    rede = ObtemRedeBinDinamicoClasse(q.cartao, q.empresa, q.slot, classe);
  }
  // A named network that answers card queries was already forwarded by TrataConsultaCartaoV3, so
  // in practice this serves networks found by the lookup above.
  if (rede == kNenhuma || !RedeRespondeConsultaBin(rede))
    return Recusa(q, "MsgCartaoNaoConfigurado");
  if (q.marca_cmt && RedeRecusaCmt(rede, 0x30)) return Recusa(q, "MsgCartaoInvalido");
  PreparaDadosNfce(q.slot, rede);
  return Encaminha(q, rede);
}

// The product class of a long-layout sub-code: BIN_CLASSE_* (credit, debit, 2, 3, 4).
int ClasseSubcodigo(int32_t subcodigo) {
  // Values outside the list, including 4, count as debit. Sub-codes 10 and 12 matter for
  // RegistraRotaNfce on a directly forwarded query; on the other path ConsultaPagamento takes 10
  // to 14 before the class is used.
  switch (subcodigo) {
    case 0:
    case 10:
    case 12:
      return BIN_CLASSE_CREDITO;
    case 7:
      return BIN_CLASSE_COMBUSTIVEL;
    case 8:
      return BIN_CLASSE_BIN_OITO;
    case 20:
      return BIN_CLASSE_GIFT;
    default:
      return BIN_CLASSE_DEBITO;
  }
}

// A first field "Emv:" is taken out and "EMV:1" added as the last field. False when the
// message has no room for the two more bytes.
bool ReescreveEmv(Consulta &q) {
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(q.msg);
  const int32_t dados = static_cast<int32_t>(TamanhoDadosPresentes(q.msg, q.tamanho));
  static const char kEmv[] = "EMV:1";
  // Four bytes leave and six come in, since sizeof kEmv includes the NUL that ends the field: 50
  // data bytes become 52. The room is checked before anything is moved, so a refusal leaves the
  // message intact.
  const int32_t novo = static_cast<int32_t>(PDV_TAM_HEADER) + dados - 4 + static_cast<int32_t>(sizeof kEmv);
  if (novo > q.capacidade) return false;
  uint8_t *d = q.msg + PDV_TAM_HEADER;
  // Source and destination overlap, hence memmove. Only the text "Emv:" goes, not its terminator,
  // so field 1 becomes empty and the later fields keep their numbers.
  memmove(d, d + 4, static_cast<size_t>(dados - 4));
  memcpy(d + dados - 4, kEmv, sizeof kEmv);
  PdvDefineTamDados(h, static_cast<uint16_t>(dados - 4 + static_cast<int32_t>(sizeof kEmv)));
  int16_t offset = PdvOffsetCartao(h);
  // The header's card offset follows the data moved down by 4, for example 30 becomes 26. A
  // smaller offset is left alone, so it cannot go negative.
  if (offset >= 4) QD_PutUInt16Le(h->offset_cartao, static_cast<uint16_t>(offset - 4));
  q.tamanho = novo;
  // The capability is stored in the PDV's slot, so later long-layout queries that find it still
  // set start with emv true without sending the marker.
  q.slot->capacidades |= CAPPDV_EMV;
  q.emv = true;
  return true;
}

}  // namespace

extern "C" char ProximaFlagSenhaSimulador(void) {
  // Successive calls give '0', '1', '2' and then '0' again, so a simulated PDV meets each PIN flag
  // in turn.
  return static_cast<char>('0' + g_contador_senha.fetch_add(1) % 3);
}

extern "C" int TrataConsultaCartao(uint8_t *msg, int32_t tamanho, int32_t capacidade,
                                   RegPdv *pdv) {
  Consulta q(msg, tamanho, capacidade, pdv);
  char sub[8];
  // In the short message the sub-code, card and expiry are fields 1, 2 and 3. The long one has the
  // network in 1, the sub-code in 3, the card in 4 and the expiry in 5.
  Campo(q, 1, sub, sizeof sub);
  q.subcodigo = ConverteCampoNumerico(sub, static_cast<int32_t>(strlen(sub)));
  LeCartao(q, 2);
  if (!ValidadeAceita(q, 3)) return Recusa(q, "MsgDataInvalida");
  if (q.subcodigo >= 10 && q.subcodigo <= 14) return ConsultaPagamento(q);
  if (q.subcodigo == 0) return CreditoCurto(q);
  if (q.subcodigo == 4) return DebitoLocalCurto(q);
  return DebitoCurto(q);
}

extern "C" int TrataConsultaCartaoV3(uint8_t *msg, int32_t tamanho, int32_t capacidade,
                                     RegPdv *pdv) {
  Consulta q(msg, tamanho, capacidade, pdv);
  q.emv = (pdv->capacidades & CAPPDV_EMV) != 0;
  char campo1[8];
  Campo(q, 1, campo1, sizeof campo1);
  int32_t rede = ConverteCampoNumerico(campo1, static_cast<int32_t>(strlen(campo1)));
  char sub[8];
  Campo(q, 3, sub, sizeof sub);
  q.subcodigo = ConverteCampoNumerico(sub, static_cast<int32_t>(strlen(sub)));
  if (rede < 1 || rede > TLX_NUM_REDES) {
    // The rewrite has to happen before the card is read below, because it shifts the data in the
    // buffer. The sub-code is already in its own array and is not affected.
    if (strcmp(campo1, "Emv:") == 0 && !ReescreveEmv(q)) return Recusa(q, "MsgMensagemInvalida");
    rede = kNenhuma;
  } else if (RedeRespondeConsultaBin(rede)) {
    LeCartao(q, 4);
    {
      TravaRoteamento trava;
      // The PDV chose the network, so no routing lookup will run; the route is recorded in the
      // slot here for PreparaDadosNfce. The class override for sub-code 4 must come after this
      // call and before that one.
      RegistraRotaNfce(ClasseSubcodigo(q.subcodigo), rede, q.cartao, q.empresa, pdv);
    }
    if (q.subcodigo == 4) pdv->RotaNfce.classe = BIN_CLASSE_CREDITO;
    PreparaDadosNfce(pdv, rede);
    if (!RedeLinkAtivo(rede)) return Recusa(q, "MsgCartaoNaoConfigurado");
    return Encaminha(q, rede);
  } else if (rede != 34 && !RedeLinkAtivo(rede)) {
    return Recusa(q, "MsgCartaoNaoConfigurado");
  }
  LeCartao(q, 4);
  if (!ValidadeAceita(q, 5)) return Recusa(q, "MsgDataInvalida");
  if (q.subcodigo >= 10 && q.subcodigo <= 14) return ConsultaPagamento(q);
  if (q.subcodigo == 4) return DebitoLocalLongo(q, rede);
  switch (ClasseSubcodigo(q.subcodigo)) {
    case BIN_CLASSE_CREDITO:
      return rede == 34 ? CreditoRede34(q) : CreditoLongo(q, rede);
    case BIN_CLASSE_DEBITO:
      return DebitoLongo(q, rede);
    case BIN_CLASSE_GIFT:
      return BinDinamico(q);
    default:
      return BinDinamicoClasse(q, rede, ClasseSubcodigo(q.subcodigo));
  }
}

// The rest of the manager reaches the two handlers through these pointers, so this must run before
// card queries are dispatched.
extern "C" void InstalaConsultaCartao(void) {
  ServicosTilbex.TrataConsultaCartao = TrataConsultaCartao;
  ServicosTilbex.TrataConsultaCartaoV3 = TrataConsultaCartaoV3;
}
