// recuperacao_stone: the recovery pass at start.
#include "recuperacao_stone.h"

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "desfazimento_host.h"
#include "estados_log.h"
#include "log_stone.h"
#include "nbibllog.h"
#include "nivel_audit.h"
#include "qd_mem.h"

namespace {

constexpr int32_t kArquivosRecuperados = 2;

struct Pendencia {
  char empresa[9];
  char nsu[7];
  char mmdd[5];
};

std::mutex g_trava;
std::vector<Pendencia> g_pendencias;

}  // namespace

extern "C" int AcertaPendencia(void *registro, void *, const char *mmdd) {
  auto *r = static_cast<RegistroLogStone *>(registro);
  if (r == nullptr || r->estado != ESTADO_LOG_EM_ANDAMENTO) return 0;
  r->estado = ESTADO_LOG_A_DESFAZER;
  Pendencia p;
  memset(&p, 0, sizeof p);
  EmpresaDoRegistroLog(p.empresa, r);
  memcpy(p.nsu, r->nsu, strnlen(r->nsu, 6));
  if (mmdd != nullptr)
    memcpy(p.mmdd, mmdd, strnlen(mmdd, 4));
  else
    DataDoRegistroLog(p.mmdd, r);
  std::lock_guard<std::mutex> trava(g_trava);
  g_pendencias.push_back(p);
  return LOG_REGRAVA;
}

extern "C" int MarcaPendenciasInicio(void) {
  RegistroLogStone registro;
  ComplementoLogStone complemento;
  memset(&registro, 0, sizeof registro);
  memset(&complemento, 0, sizeof complemento);
  LeTodoLog(&registro, &complemento, kArquivosRecuperados, AcertaPendencia);
  QD_MemWipe(&registro, sizeof registro);
  QD_MemWipe(&complemento, sizeof complemento);
  std::lock_guard<std::mutex> trava(g_trava);
  return static_cast<int>(g_pendencias.size());
}

extern "C" int32_t Acerta_pendencia(void *) {
  std::vector<Pendencia> lista;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    lista.swap(g_pendencias);
  }
  RegistroLogStone registro;
  ComplementoLogStone complemento;
  for (const Pendencia &p : lista) {
    memset(&registro, 0, sizeof registro);
    memset(&complemento, 0, sizeof complemento);
    if (LeLogStone(p.empresa, &registro, &complemento, p.nsu, p.mmdd) != 0) {
      RegistraAudit("Erro LeLog - AcertaPendencia: empresa %s NSU %s data %s", p.empresa, p.nsu,
                    p.mmdd);
      continue;
    }
    // Moved on meanwhile (a PDV's word, another reversal): nothing left to do here.
    if (registro.estado != ESTADO_LOG_A_DESFAZER) continue;
    DesfazTransacaoHost(&registro, &complemento);
  }
  QD_MemWipe(&registro, sizeof registro);
  QD_MemWipe(&complemento, sizeof complemento);
  return 0;
}
