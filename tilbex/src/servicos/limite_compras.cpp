/* limite_compras: the purchase limit per card (see limite_compras.h). */
#include "limite_compras.h"

#include <ctype.h>
#include <mbedtls/md.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "bandeira_cartao.h"
#include "catalogo.h"
#include "configuracao.h"
#include "console.h"
#include "mensagem_pdv.h"
#include "qd_criptorandom.h"
#include "qd_relogio.h"
#include "seleciona_rede.h"
#include "servicos.h"
#include "sistema.h"
#include "tab_pdvs.h"
#include "verifica_cartao.h"

static_assert(LIMITE_COMPRAS_TAM_CHAVE <= REGPDV_TAM_CARTAO, "the slot holds the card digest");

namespace {

struct CartaoControlado {
  uint8_t chave[LIMITE_COMPRAS_TAM_CHAVE];
  int32_t compras;
  int64_t primeira_compra; /* seconds */
};

// Guarded by the routing-table semaphore.
CartaoControlado g_tabela[LIMITE_COMPRAS_MAX_CARTOES];
// Entries 0 to g_quantidade - 1 are in use, ordered by the bytes of chave and with no digest
// twice; Busca depends on that order. What lies past them may be stale and no search reaches it.
int32_t g_quantidade = 0;

uint8_t g_chave_hmac[32];
std::once_flag g_chave_sorteada;

// Start-up and Digere both come through here, and call_once lets just the first one draw. The key
// must stay the same afterwards: under a new key, the digests already in g_tabela would no longer
// match their cards.
void SorteiaChave() {
  std::call_once(g_chave_sorteada, [] { QD_CriptoRandomBytes(g_chave_hmac, sizeof g_chave_hmac); });
}

bool Menor(const CartaoControlado &a, const uint8_t *chave) {
  return memcmp(a.chave, chave, LIMITE_COMPRAS_TAM_CHAVE) < 0;
}

// The slot of the card's digest: its index when present, else where it would go (*achou 0).
int32_t Busca(const uint8_t *chave, bool *achou) {
  // Binary search over the used entries. With digests A, C, E, searching C gives index 1 and true,
  // D gives 2 and false, and F gives 3, which equals g_quantidade and must not be read. The index
  // holds only while the semaphore is held.
  CartaoControlado *fim = g_tabela + g_quantidade;
  CartaoControlado *p = std::lower_bound(g_tabela, fim, chave, Menor);
  *achou = p != fim && memcmp(p->chave, chave, LIMITE_COMPRAS_TAM_CHAVE) == 0;
  return static_cast<int32_t>(p - g_tabela);
}

// The digest of the card text, letters upper-cased: 0, or -1 when it cannot be computed.
int Digere(const char *numero, size_t tamanho, uint8_t chave[LIMITE_COMPRAS_TAM_CHAVE]) {
  SorteiaChave();
  // Room for exactly LIMITE_COMPRAS_TAM_NUMERO characters, so the caller must cut `tamanho` to
  // that before calling. No terminator is needed because the HMAC is given the length.
  char maiusculas[LIMITE_COMPRAS_TAM_NUMERO];
  for (size_t i = 0; i < tamanho; ++i)
    maiusculas[i] = static_cast<char>(toupper(static_cast<unsigned char>(numero[i])));
  uint8_t saida[32];
  int rc = mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), g_chave_hmac,
                           sizeof g_chave_hmac, reinterpret_cast<const uint8_t *>(maiusculas),
                           tamanho, saida);
  // Cleared whether or not the HMAC worked. A plain memset of a local about to go out of scope
  // could be dropped by the compiler.
  explicit_bzero(maiusculas, sizeof maiusculas);
  // On failure `chave` is left unwritten, so the caller must test the result before using it.
  if (rc == 0) memcpy(chave, saida, LIMITE_COMPRAS_TAM_CHAVE);
  explicit_bzero(saida, sizeof saida);
  return rc == 0 ? 0 : -1;
}

// Is the credit card's brand controlled?
bool BandeiraControlada(int indice) {
  const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  // Several indices share one setting: 4 and 5 follow controle_amex_sollo; 2, 3, 6, 7 and 8 follow
  // controle_mastercard_diners. An index without a case is not limited.
  switch (indice) {
    case 1:
      return c.controle_visa != 0;
    case 4:
    case 5:
      return c.controle_amex_sollo != 0;
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
      return c.controle_mastercard_diners != 0;
    default:
      return false;
  }
}

bool RedeDebitoControlada(int32_t rede) {
  const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  // A network without a case here is not limited, even with controle_debito on.
  switch (rede) {
    case 1:
      return c.controle_debito_tecban != 0;
    case 4:
      return c.controle_debito_visanet != 0;
    case 5:
      return c.controle_debito_redecard != 0;
    default:
      return false;
  }
}

}  // namespace

extern "C" int ExcedeuLimiteCompras(const uint8_t *msg, int32_t tamanho, RegPdv *pdv) {
  // Cleared before the first return, so that a mark left by the slot's previous request cannot
  // make this one's approval count for another card.
  pdv->marca_compras = 0;
  memset(pdv->cartao_compras, 0, sizeof pdv->cartao_compras);
  if (tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return 0;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  if (h->tipo_msg != 1) return 0;
  const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  // Only the high half of the code gives the class: 0x31 and 0x3A both count as 0x30.
  int classe = h->Codigo_trn & 0xF0;
  if (!((classe == 0x30 && c.controle_credito) || (classe == 0x20 && c.controle_debito))) return 0;

  // The card field, within the data present.
  size_t dados = TamanhoDadosPresentes(msg, tamanho);
  int32_t offset = PdvOffsetCartao(h);
  if (offset < 0 || static_cast<size_t>(offset) >= dados) return 0;
  const char *campo = reinterpret_cast<const char *>(msg + PDV_TAM_HEADER + offset);
  // The field need not hold a NUL, so the search for its end stops where the data present ends.
  size_t tam_campo = strnlen(campo, dados - static_cast<size_t>(offset));
  const char *numero = campo;
  size_t resto = tam_campo;
  // One leading non-digit is dropped and the rest is cut at '='. "A5000000000000001=2512" becomes
  // "5000000000000001", so a card gives the same digest with or without the prefix and the tail.
  if (resto > 0 && !isdigit(static_cast<unsigned char>(numero[0]))) {
    ++numero;
    --resto;
  }
  const char *igual = static_cast<const char *>(memchr(numero, '=', resto));
  size_t tam_numero = igual ? static_cast<size_t>(igual - numero) : resto;
  // This cut also keeps the copy in Digere within its buffer.
  if (tam_numero > LIMITE_COMPRAS_TAM_NUMERO) tam_numero = LIMITE_COMPRAS_TAM_NUMERO;

  char cartao[TAM_BUFFER_CARTAO] = "";
  memcpy(cartao, numero, tam_numero);
  uint8_t chave[LIMITE_COMPRAS_TAM_CHAVE];
  // Computed before the semaphore is taken, so other users of the routing table do not wait for
  // the HMAC.
  int digerido = Digere(cartao, tam_numero, chave);

  int excedeu = 0;
  ObtemSemaforoRoteamento();
  bool controlado;
  if (classe == 0x30) {
    controlado = BandeiraControlada(IndiceBandeira(cartao));
  } else {
    char texto[TAM_BUFFER_CARTAO];
    // The debit network is looked up from the whole field, prefix and tail included, not from the
    // cut number that goes into the digest.
    SeparaCartao(texto, campo, tam_campo);
    char empresa[PDV_TAM_EMPRESA + 1];
    memcpy(empresa, h->empresa, PDV_TAM_EMPRESA);
    empresa[PDV_TAM_EMPRESA] = '\0';
    controlado = RedeDebitoControlada(ObtemRedeDebito(texto, empresa, pdv));
    PreencheAleatorio(texto, sizeof texto);
  }
  // Without a digest the slot stays unmarked: the request passes and its approval is not counted.
  if (controlado && digerido == 0) {
    pdv->marca_compras = 1;
    memcpy(pdv->cartao_compras, chave, LIMITE_COMPRAS_TAM_CHAVE);
    bool achou;
    int32_t i = Busca(chave, &achou);
    // With a limit of 3, a card with 2 counted approvals passes and one with 3 is refused. The
    // request itself adds nothing here; ContaCompraCartao does that at delivery.
    excedeu = achou && g_tabela[i].compras >= c.limite_compras_periodo ? 1 : 0;
  }
  LiberaSemaforoRoteamento();
  // Every early return comes before `cartao` is filled, so this one call covers all the paths that
  // hold the number.
  PreencheAleatorio(cartao, sizeof cartao);
  return excedeu;
}

extern "C" void ContaCompraCartao(const uint8_t *elemento, uint32_t total, RegPdv *pdv) {
  if (pdv->marca_compras == 0) return;
  // Cleared before the other tests, so a second call with the same copy counts nothing.
  pdv->marca_compras = 0;
  if (total < PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER) return;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(elemento + PDV_TAM_PREFIXO_ELEMENTO);
  if (h->tipo_msg != 0) return;  // the reply's result: only an approval counts
  const uint8_t *chave = reinterpret_cast<const uint8_t *>(pdv->cartao_compras);
  int64_t agora = QD_RelogioSegundos();
  ObtemSemaforoRoteamento();
  bool achou;
  int32_t i = Busca(chave, &achou);
  if (achou) {
    // primeira_compra is left alone: the period runs from the first counted purchase and later
    // ones do not extend it.
    ++g_tabela[i].compras;
  } else if (g_quantidade < LIMITE_COMPRAS_MAX_CARTOES) {
    // Inserted at its sorted place: the table stays ordered without a sort per approval.
    memmove(&g_tabela[i + 1], &g_tabela[i],
            static_cast<size_t>(g_quantidade - i) * sizeof(CartaoControlado));
    memcpy(g_tabela[i].chave, chave, LIMITE_COMPRAS_TAM_CHAVE);
    g_tabela[i].compras = 1;
    g_tabela[i].primeira_compra = agora;
    ++g_quantidade;
  }
  LiberaSemaforoRoteamento();
}

extern "C" void LimpaTabelaCartoesPasso(int64_t agora, int64_t anterior) {
  ObtemSemaforoRoteamento();
  if (agora <= anterior) {
    // A clock gone back (or stopped) makes every age meaningless.
    g_quantidade = 0;
  } else {
    // `mantidos` is the next place to write and cannot pass `i`, so entries move only downwards
    // and stay sorted. If B expires among A, B, C, then C moves to index 1 and the count becomes
    // 2.
    int32_t mantidos = 0;
    for (int32_t i = 0; i < g_quantidade; ++i) {
      // With a period of 3600, a card first counted at 1000 is kept at 4599 and dropped at 4600.
      if (agora - g_tabela[i].primeira_compra >= ConfiguracaoTilbex.tempo_bloqueio) continue;
      if (mantidos != i) g_tabela[mantidos] = g_tabela[i];
      ++mantidos;
    }
    g_quantidade = mantidos;
  }
  LiberaSemaforoRoteamento();
}

extern "C" void LimpaTabelaCartoes(const RelogioLimpezaCartoes *relogio) {
  int64_t anterior = relogio->agora();
  for (;;) {
    relogio->dorme(relogio->pausa_ms);
    int64_t agora = relogio->agora();
    LimpaTabelaCartoesPasso(agora, anterior);
    // The next pass compares with this reading, so a clock set back between two passes is noticed
    // once and normal ageing then resumes.
    anterior = agora;
    if (relogio->continua && !relogio->continua()) return;
  }
}

namespace {

int64_t SegundosProcesso() { return QD_RelogioSegundos(); }

// Has static lifetime because the thread keeps using it after IniciaLimpaTabelaCartoes has
// returned.
const RelogioLimpezaCartoes kRelogioProcesso = {SegundosProcesso, QD_RelogioDorme,
                                                LIMITE_COMPRAS_PAUSA_MS, nullptr};

void ThreadLimpaTabelaCartoes(void *) { LimpaTabelaCartoes(&kRelogioProcesso); }

}  // namespace

extern "C" void IniciaLimpaTabelaCartoes(void) {
  SorteiaChave();
  if (!IniciaThread(ThreadLimpaTabelaCartoes, TLX_PILHA_MINIMA, nullptr))
    EnviaMsgOperador(TextoCatalogo("MsgErroCriaThread"));
}

extern "C" int32_t QuantidadeCartoesControlados(void) {
  ObtemSemaforoRoteamento();
  int32_t n = g_quantidade;
  LiberaSemaforoRoteamento();
  return n;
}

extern "C" void EsvaziaTabelaCartoes(void) {
  ObtemSemaforoRoteamento();
  g_quantidade = 0;
  LiberaSemaforoRoteamento();
}

extern "C" size_t CopiaTabelaCartoes(uint8_t *destino, size_t capacidade) {
  ObtemSemaforoRoteamento();
  // The whole array is copied, not just the used entries, so what forgotten cards left behind is
  // included.
  size_t n = std::min(capacidade, sizeof g_tabela);
  memcpy(destino, g_tabela, n);
  LiberaSemaforoRoteamento();
  return n;
}

extern "C" void InstalaLimiteCompras(void) {
  ServicosTilbex.ExcedeuLimiteCompras = ExcedeuLimiteCompras;
  ServicosTilbex.ContaCompraCartao = ContaCompraCartao;
  ServicosTilbex.IniciaLimpaTabelaCartoes = IniciaLimpaTabelaCartoes;
}
