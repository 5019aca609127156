// Contingency sets and the loop that moves a request along their URLs.
//
// The set's mutex guards the round-robin counter and the blocked flags; it is never held
// while a URL is tried.

#include "ws_contingencia.h"

#include <stdint.h>
#include <string.h>

#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "qd_process.h"
#include "qd_relogio.h"
#include "ws_erros.h"
#include "ws_requisicao_interno.h"
#include "ws_trace.h"

namespace {

// Used when the caller passes a null list. By the offsets in ws_erros.h, 2503 is HTTP status 503
// plus 2000 and -27624 is the TLS read time-out. There is no closing 0 because the array is copied
// by its bounds.
constexpr int kBloqueantesPadrao[] = {2408, 2503, 2504, -107, -116, -27624};
constexpr size_t kMaxCaminho = 511;

struct Url {
  std::string texto;
  bool bloqueada = false;
  uint64_t bloqueadaEmMs = 0;  // clock seam's milliseconds when it was blocked
};

// Holds the mutex for the enclosing block, so a continue inside it still unlocks. A copy would
// unlock a second time, hence the deleted copy operations.
class Trava {
 public:
  explicit Trava(QD_MUTEX **m) : m_(m) { QD_MutexLock(m_); }
  ~Trava() { QD_MutexUnlock(m_); }
  Trava(const Trava &) = delete;
  Trava &operator=(const Trava &) = delete;

 private:
  QD_MUTEX **m_;
};

// The closing 0 is not stored, so WS_OK can never be a listed code; a null pointer gives an empty
// list.
std::vector<int> lista(const int *codigos) {
  std::vector<int> v;
  for (; codigos != nullptr && *codigos != 0; ++codigos) v.push_back(*codigos);
  return v;
}

bool contem(const std::vector<int> &v, int codigo) {
  for (int c : v)
    if (c == codigo) return true;
  return false;
}

}  // namespace

// The limits, the URL texts and both code lists stay as created and may be read without the lock;
// contador, rodizio and the block state of each URL change in use and need it. urls is never
// empty, which the % n in WSI_ExecutaContingencia relies on.
struct ConjuntoContingencia {
  int tentativas;
  int segundosBloqueio;
  unsigned contador;  // round-robin counter
  QD_MUTEX *mutex;
  std::vector<Url> urls;
  std::vector<int> bloqueantes;
  std::vector<int> semTroca;
  int rodizio;
};

extern "C" {

int WS_ContingenciaCria(ConjuntoContingencia **conjunto, int tentativas, int segundosBloqueio,
                        const char *urls, const int *bloqueantes, const int *semTroca) {
  *conjunto = nullptr;
  std::vector<Url> lidas;
  // "a||b|" yields a and b: an empty piece has n = 0, so p just steps over its separator.
  for (const char *p = urls; p != nullptr && *p != '\0';) {
    const char *fim = strchr(p, '|');
    size_t n = fim ? static_cast<size_t>(fim - p) : strlen(p);
    if (n > 0) lidas.push_back(Url{std::string(p, n)});
    p += n + (fim ? 1 : 0);
  }
  if (lidas.empty()) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_WEBSVC, "Nao foram fornecedias URLs de contingencia");
    return 0;
  }
  auto *c = new (std::nothrow) ConjuntoContingencia{};
  if (c == nullptr) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_WEBSVC, "Erro ao alocar memoria para Contingencia Http [%zu]",
             static_cast<size_t>(1));
    return 0;
  }
  if (QD_MutexCreate(&c->mutex, 0) != 0) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_WEBSVC, "Erro ao criar mutex para Contingencia HTTP.");
    delete c;
    return 0;
  }
  c->tentativas = tentativas < 1 ? 1 : tentativas;
  c->segundosBloqueio = segundosBloqueio > 0 ? segundosBloqueio : WS_BLOQUEIO_PADRAO;
  c->urls = std::move(lidas);
  // Null picks the defaults, while a list holding just the closing 0 blocks on no code.
  if (bloqueantes != nullptr)
    c->bloqueantes = lista(bloqueantes);
  else
    c->bloqueantes.assign(std::begin(kBloqueantesPadrao), std::end(kBloqueantesPadrao));
  c->semTroca = lista(semTroca);
  c->rodizio = 1;
  WS_Trace(WS_NIVEL_INICIO, WS_CAT_WEBSVC, "Dados de contingencia inicializados");
  *conjunto = c;
  return 1;
}

void WS_ContingenciaRodizio(ConjuntoContingencia *c, int rodizio) {
  if (c == nullptr) return;
  Trava t(&c->mutex);
  c->rodizio = rodizio ? 1 : 0;
}

// No request may still be using the set: WSI_ExecutaContingencia keeps the pointer between URLs
// and locks the mutex again.
void WS_ContingenciaDestroi(ConjuntoContingencia *c) {
  if (c == nullptr) return;
  QD_MutexDestroy(&c->mutex);
  delete c;
}

}  // extern "C"

int WSI_ExecutaContingencia(int metodo, const char *caminho, const WS_CORPO *corpo,
                            WS_RESPOSTA *resposta, OpcoesRequisicao *o) {
  ConjuntoContingencia *c = o->contingencia;
  const size_t n = c->urls.size();
  const std::string sufixo(caminho, strnlen(caminho, kMaxCaminho));
  int rodizio;
  {
    Trava t(&c->mutex);
    // Read once, so a change made by WS_ContingenciaRodizio does not alter a request already under
    // way.
    rodizio = c->rodizio;
  }
  // Stays 1 if no URL is tried, as when rodizio is 0 and every URL remains blocked.
  int resultado = 1;
  size_t parou = 0;        // where the previous round stopped
  bool semTroca = false;   // the previous round ended on a no-switch code
  for (int rodada = 0; rodada < c->tentativas;) {
    size_t inicio = parou;
    {
      Trava t(&c->mutex);
      // After a no-switch code the round returns to the same URL. With rodizio on, a counter of 4
      // over three URLs starts at index 1 and leaves 5 for the next round of whichever request
      // shares the set.
      if (!semTroca && (rodada > 0 || rodizio)) inicio = c->contador++ % n;
    }
    semTroca = false;
    bool tentou = false;
    for (size_t k = 0; k < n; ++k) {
      const size_t i = (inicio + k) % n;
      std::string url;
      {
        Trava t(&c->mutex);
        Url &u = c->urls[i];
        // A block is lifted only when a round reaches the URL. With 1800 seconds it still holds at
        // 1,800,000 ms and ends at 1,800,001; the cast makes the product 64-bit.
        if (u.bloqueada && QD_RelogioMilissegundos() - u.bloqueadaEmMs >
                               static_cast<uint64_t>(c->segundosBloqueio) * 1000u)
          u.bloqueada = false;
        if (u.bloqueada) continue;
        url = u.texto;
      }
      tentou = true;
      parou = i;
      if (sufixo.empty() || sufixo[0] != '/') url += '/';
      url += sufixo;
      resultado = WSI_ExecutaUrl(metodo, url.c_str(), corpo, resposta, o);
      if (o->tentativa != nullptr)
        o->tentativa(o->usuarioTentativa, static_cast<int>(i), url.c_str(), resultado);
      if (resultado == WS_OK) return WS_OK;
      const bool bloqueia = contem(c->bloqueantes, resultado);
      if (bloqueia) {
        {
          Trava t(&c->mutex);
          c->urls[i].bloqueada = true;
          c->urls[i].bloqueadaEmMs = QD_RelogioMilissegundos();
        }
        WS_Trace(WS_NIVEL_FLUXO, WS_CAT_HTTP_RX,
                 "Bloqueando acesso a URL %s devido a erro configurado como nao permitido.",
                 url.c_str());
      }
      // Blocking is settled first, so a code in both lists blocks the URL and ends the round; the
      // next round starts there, skips it and goes on to the following one.
      if (contem(c->semTroca, resultado)) {
        WS_Trace(WS_NIVEL_FLUXO, WS_CAT_HTTP_RX,
                 "URL %s com erro configurado para nao trocar de canal.", url.c_str());
        semTroca = true;
        break;
      }
      if (!bloqueia && !rodizio) break;
    }
    // The continue leaves rodada as it is, so even a set with one attempt gets a real try after
    // the blocks are cleared.
    if (!tentou && rodizio) {
      // Every URL is blocked: better to try them again than to fail without trying.
      Trava t(&c->mutex);
      for (Url &u : c->urls) u.bloqueada = false;
      continue;
    }
    ++rodada;
  }
  return resultado;
}
