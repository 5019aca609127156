// recibos: a kept frame's way to being taken for good, and its receipt (see recibos.h).
#include "recibos.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ambiente_guarda.h"
#include "confcom.h"
#include "guardados_canal.h"
#include "plat_fault.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "roteamento.h"

namespace {

// A kept frame on its way: read from a ring (ficha 0, its bytes kept to hold it should it not
// reach the host) or taken out of the hold (its receipt given when it reached the disk).
struct Guardado {
  uint64_t ficha = 0;
  int rota = 0;
  int link = 0;
  uint8_t digesto[INTERCOM_TAM_DIGESTO] = {};
  std::vector<uint8_t> bytes;
};

bool g_temEmMaos = false;
Guardado g_emMaos;
std::vector<Guardado> g_emVoo[LINKOR_MAX_CONEXOES];

// Digests due to each link, by the route the frames came on (which tells whether the receipt
// goes scrambled): at once, and once the hold's directory is synced.
using Destino = std::pair<int, int>;  // route, link
std::map<Destino, std::vector<uint8_t>> g_recibos, g_recibosAposSincronia;

// The frames taken for good, remembered by digest until a time (the process clock's
// milliseconds), and the same digests in the order their times fall, so that the forgetting of
// each look only reaches what is due. A digest seen again is remembered anew: it has one more
// place in the order, and only the last one forgets it.
struct Lembranca {
  uint64_t ateMs;
  std::string chave;
};
std::unordered_map<std::string, uint64_t> g_tomados;
std::deque<Lembranca> g_ordemTomados;  // by ateMs: every place lives the same span
uint64_t g_lembraMs = 2u * GUARDADOS_CANAL_SEGUNDOS_REENVIO * 1000u;

std::string Chave(const uint8_t *digesto) {
  return std::string(reinterpret_cast<const char *>(digesto), INTERCOM_TAM_DIGESTO);
}

void AnotaRecibo(int rota, int link, const uint8_t *digesto, bool aposSincronia) {
  std::vector<uint8_t> &v =
      (aposSincronia ? g_recibosAposSincronia : g_recibos)[Destino(rota, link)];
  v.insert(v.end(), digesto, digesto + INTERCOM_TAM_DIGESTO);
}

// Forgets the frames whose time passed; the time now.
uint64_t EsqueceVencidos() {
  const uint64_t agora = QD_RelogioMilissegundos();
  while (!g_ordemTomados.empty() && g_ordemTomados.front().ateMs <= agora) {
    const auto it = g_tomados.find(g_ordemTomados.front().chave);
    if (it != g_tomados.end() && it->second <= agora) g_tomados.erase(it);
    g_ordemTomados.pop_front();
  }
  return agora;
}

void Lembra(const std::string &chave, uint64_t agora) {
  const uint64_t ate = agora + g_lembraMs;
  g_tomados[chave] = ate;
  g_ordemTomados.push_back({ate, chave});
}

void AnotaTomado(const uint8_t *digesto) { Lembra(Chave(digesto), EsqueceVencidos()); }

// Whether the frame was taken for good within the memory's span. A frame seen again was handed
// again by its module, which may hand it again a period from now while the receipt does not
// reach it: remembered anew from now.
bool TomadoAntes(const uint8_t *digesto) {
  const uint64_t agora = EsqueceVencidos();
  const std::string chave = Chave(digesto);
  if (g_tomados.count(chave) == 0) return false;
  Lembra(chave, agora);
  return true;
}

void Limpa(Guardado *g) {
  if (!g->bytes.empty()) QD_MemWipe(g->bytes.data(), static_cast<uint32_t>(g->bytes.size()));
  *g = Guardado{};
}

// Taken for good: the host took it, or it can never go out (`recusado`, named to the operator by
// the caller) and its module must keep it no longer.
void Toma(Guardado *g, bool recusado = false) {
  if (g->ficha != 0) {
    // One from the hold had its receipt when it reached the disk.
    if (recusado)
      DescartaRetido(g->ficha);
    else
      RemoveRetido(g->ficha);
  } else {
    AnotaRecibo(g->rota, g->link, g->digesto, false);
  }
  AnotaTomado(g->digesto);
  Limpa(g);
}

// It did not reach the host: held for the next connection.
void Retem(Guardado *g, int adia) {
  if (g->ficha != 0) {
    DevolveRetido(g->ficha, adia);
  } else if (GuardaRetido(g->rota, g->link, g->bytes.data(),
                          static_cast<uint32_t>(g->bytes.size()), g->digesto,
                          adia) == RETIDO_EM_DISCO) {
    AnotaRecibo(g->rota, g->link, g->digesto, true);
  }
  Limpa(g);
}

// The digest of a kept frame read from a ring, and whether it was seen: RECIBO_REPETIDO for a
// frame the module handed again because it did not see its receipt (its receipt is then due
// again, the frame goes no further: the host had it, or it is held on disk), else
// RECIBO_EM_MAOS.
int JaVisto(int rota, int link, const uint8_t *quadro, uint32_t tamanho, uint8_t *digesto) {
  DigestoQuadro(quadro, tamanho, digesto);
  if (TomadoAntes(digesto) || RetidoConhecido(digesto) == RETIDO_EM_DISCO) {
    AnotaRecibo(rota, link, digesto, false);
    return RECIBO_REPETIDO;
  }
  return RECIBO_EM_MAOS;
}

bool ConexaoValida(int c) { return c >= 0 && c < LINKOR_MAX_CONEXOES; }

void EnviaLotes(const std::map<Destino, std::vector<uint8_t>> &recibos) {
  uint8_t quadro[INTERCOM_TAM_RECIBO_MAX];
  for (const auto &[destino, digestos] : recibos) {
    const auto [rota, link] = destino;
    const uint32_t total = static_cast<uint32_t>(digestos.size() / INTERCOM_TAM_DIGESTO);
    for (uint32_t i = 0; i < total; i += INTERCOM_MAX_DIGESTOS_RECIBO) {
      const uint32_t n = std::min(total - i, INTERCOM_MAX_DIGESTOS_RECIBO);
      const uint32_t tamanho =
          MontaReciboQuadros(digestos.data() + i * INTERCOM_TAM_DIGESTO, n, quadro);
      // Once a route's module scrambles, everything the driver writes to it goes scrambled, as
      // its host answers do.
      if (tamanho > 0 && RotaEmbaralhada(rota)) {
        quadro[0] |= INTERCOM_BIT_EMBARALHADO;
        EmbaralhaMsgHost(quadro + INTERCOM_TAM_CABECALHO, tamanho - INTERCOM_TAM_CABECALHO);
      }
      // A receipt that finds the ring full is lost at once rather than waited for: the module
      // hands the frame again after its period and the repeat gets its receipt then. A test may
      // have receipts lost on their way (fault point "linkor_recibo_perdido").
      if (tamanho > 0 && !PLAT_FaultPoint("linkor_recibo_perdido"))
        AmbGuarda.enviaModulo(static_cast<int16_t>(link), quadro, tamanho);
    }
  }
}

}  // namespace

extern "C" void IniciaRecibos(void) {
  Limpa(&g_emMaos);
  g_temEmMaos = false;
  for (auto &voo : g_emVoo) {
    for (Guardado &g : voo) Limpa(&g);
    voo.clear();
  }
  g_recibos.clear();
  g_recibosAposSincronia.clear();
  g_tomados.clear();
  g_ordemTomados.clear();
  // A module hands a frame again its period after it last wrote it; the longest period is the
  // installation's, which every module reads from the same setting.
  uint32_t limite = 0, segundosReenvio = 0;
  LeConfigGuardadosCanal(&limite, &segundosReenvio);
  g_lembraMs = 2u * static_cast<uint64_t>(segundosReenvio) * 1000u;
}

extern "C" int RecebeGuardado(int rota, int link, const uint8_t *quadro, uint32_t tamanho) {
  uint8_t digesto[INTERCOM_TAM_DIGESTO];
  const int visto = JaVisto(rota, link, quadro, tamanho, digesto);
  if (visto != RECIBO_EM_MAOS) return visto;
  if (g_temEmMaos) GuardadoNaoSaiu(0);
  g_emMaos.ficha = 0;
  g_emMaos.rota = rota;
  g_emMaos.link = link;
  memcpy(g_emMaos.digesto, digesto, sizeof digesto);
  g_emMaos.bytes.assign(quadro, quadro + tamanho);
  g_temEmMaos = true;
  return RECIBO_EM_MAOS;
}

extern "C" void RecebeRetido(const RetidoTirado *tirado) {
  if (g_temEmMaos) GuardadoNaoSaiu(0);
  Limpa(&g_emMaos);
  g_emMaos.ficha = tirado->ficha;
  g_emMaos.rota = tirado->rota;
  g_emMaos.link = tirado->link;
  memcpy(g_emMaos.digesto, tirado->digesto, INTERCOM_TAM_DIGESTO);
  g_temEmMaos = true;
}

extern "C" int GuardadoEmMaos(void) { return g_temEmMaos ? 1 : 0; }

extern "C" void GuardadoSaiu(int conexao) {
  if (!g_temEmMaos) return;
  g_temEmMaos = false;
  if (!ConexaoValida(conexao)) {
    Retem(&g_emMaos, 0);
    return;
  }
  g_emVoo[conexao].push_back(std::move(g_emMaos));
  g_emMaos = Guardado{};
}

extern "C" void GuardadoTomado(void) {
  if (!g_temEmMaos) return;
  g_temEmMaos = false;
  Toma(&g_emMaos);
}

extern "C" void GuardadoNaoSaiu(int adia) {
  if (!g_temEmMaos) return;
  g_temEmMaos = false;
  Retem(&g_emMaos, adia);
}

extern "C" void GuardadoDescartado(void) {
  if (!g_temEmMaos) return;
  g_temEmMaos = false;
  Toma(&g_emMaos, true);
}

extern "C" void FimEnvioConexao(int conexao, int enviado) {
  if (!ConexaoValida(conexao)) return;
  for (Guardado &g : g_emVoo[conexao]) {
    if (enviado)
      Toma(&g);
    else
      Retem(&g, 0);
  }
  g_emVoo[conexao].clear();
}

extern "C" void RetemGuardado(int rota, int link, const uint8_t *quadro, uint32_t tamanho) {
  uint8_t digesto[INTERCOM_TAM_DIGESTO];
  if (JaVisto(rota, link, quadro, tamanho, digesto) != RECIBO_EM_MAOS) return;
  if (GuardaRetido(rota, link, quadro, tamanho, digesto, 0) == RETIDO_EM_DISCO)
    AnotaRecibo(rota, link, digesto, true);
}

extern "C" void EnviaRecibos(void) {
  if (!g_recibosAposSincronia.empty()) {
    // Frames not surely on disk get no receipt: their module keeps them.
    if (SincronizaRetidos() == 0) {
      for (auto &[destino, digestos] : g_recibosAposSincronia) {
        std::vector<uint8_t> &v = g_recibos[destino];
        v.insert(v.end(), digestos.begin(), digestos.end());
      }
    }
    g_recibosAposSincronia.clear();
  }
  if (g_recibos.empty()) return;
  EnviaLotes(g_recibos);
  g_recibos.clear();
}
