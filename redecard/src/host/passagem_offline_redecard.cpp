// passagem_offline_redecard: the offline sender's passes (see the header).
#include "passagem_offline_redecard.h"

#include <stdio.h>
#include <string.h>

#include "areas_offline_redecard.h"
#include "campos_decimais.h"
#include "empresas_redecard.h"
#include "inicio_log_redecard.h"
#include "log_redecard.h"
#include "offline_redecard.h"
#include "processo_redecard.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "tabelas_redecard.h"
#include "trace_redecard.h"
#include "trataoffline_redecard.h"

namespace redecard {

namespace {

constexpr size_t kPosLimiteEnvios = 154;   // RegTerminal: two digits, retry limit
constexpr size_t kPosIntervalo = 156;      // RegTerminal: two digits, minutes between passes
constexpr uint32_t kLimitePadrao = 3;
constexpr uint32_t kPassoEsperaMs = 1000;

// Two digits of the terminal record as a number; -1 when they are not digits.
int DoisDigitos(const char *terminal, size_t posicao) {
  const char par[2] = {PosicaoTerminal(terminal, posicao), PosicaoTerminal(terminal, posicao + 1)};
  uint64_t v = 0;
  return LeDecimalFixo(par, 2, &v) ? static_cast<int>(v) : -1;
}

uint32_t LimiteEnvios(const EmpresaRedecard *e) {
  const int n = DoisDigitos(e->tabelas.terminal, kPosLimiteEnvios);
  return n > 0 ? static_cast<uint32_t>(n) : kLimitePadrao;
}

int64_t IntervaloPassagem(const EmpresaRedecard *e) {
  const int n = DoisDigitos(e->tabelas.terminal, kPosIntervalo);
  return n > 0 ? static_cast<int64_t>(n) * 60 : INTERVALO_PADRAO_OFFLINE;
}

// Nodes loaded from disk start held; those whose record waits to be sent ('#', also the ones
// the start-up scan turned back from '$') are set free, or they would never go. Only once the
// start-up scan is over, and never a node whose record cannot be read: that one stays for the
// operator.
void LiberaArmazenadas(FilaTrnOffLine *fila, const EmpresaRedecard *e) {
  if (LeTodoLogEmCurso()) return;
  char nsus[MAX_NOS_CARREGADOS_OFFLINE * 2][7] = {};
  uint32_t n = 0;
  for (NoTrnOffLine *no = fila->primeiro; no != nullptr && n < MAX_NOS_CARREGADOS_OFFLINE * 2; no = no->proximo)
    if (no->estado == NO_OFFLINE_RETIDO) memcpy(nsus[n++], no->nsu, 6);
  for (uint32_t i = 0; i < n; ++i) {
    RegLogRedecard r{};
    ComplementoLogRedecard c{};
    if (LeLog(e->codigo, &r, &c, nsus[i], nullptr) == 0 && r.bytes[RLR_ESTADO] == ESTADO_OFFLINE_A_ENVIAR)
      RetiraTrnOffLine(fila, e->codigo, nsus[i], 0);
    QD_MemWipe(&r, sizeof r);
    QD_MemWipe(&c, sizeof c);
  }
}

// One company's pass: at most ten entries taken. How many were sent.
int PassagemEmpresa(ContextoRedecard *ctx, ProcessoRedecard *p, EmpresaRedecard *e) {
  auto *fila = static_cast<FilaTrnOffLine *>(e->filaOffline);
  const uint32_t limite = LimiteEnvios(e);
  LiberaArmazenadas(fila, e);
  int enviados = 0;
  for (uint32_t k = 0; k < MAX_ENVIOS_PASSAGEM_OFFLINE; ++k) {
    EntradaTrnOffLine entrada{};
    if (ProximaTrnOffLine(fila, e->codigo, &entrada) != 1) break;
    char nsu[7] = {};
    memcpy(nsu, entrada.nsu, 6);
    if (entrada.envios > limite) {
      printf("retirada offline do envio - retry\n");
      AuditRedecard("EnviaTrnOffLine", "retirada offline do envio -  E:%s N:%s", e->codigo, nsu);
      RetiraTrnOffLine(fila, e->codigo, nsu, 1);
      continue;
    }
    if (LeLog(e->codigo, &AreasOffLineRedecard()->regLog, &AreasOffLineRedecard()->complemento, nsu, nullptr) != 0) {
      // The file stays and its node held: the operator decides what became of it.
      if (p != nullptr && p->trace) printf("off-line nao encontrada na log\n");
      AuditErroRedecard("EnviaTrnOffLine", "off-line nao encontrada na log E:%s N:%s", e->codigo, nsu);
      break;
    }
    if (AreasOffLineRedecard()->regLog.bytes[RLR_ESTADO] != ESTADO_OFFLINE_A_ENVIAR) continue;
    PreparaRegistroOffLine(ctx, &entrada, e);
    ctx->empresaAtual = e;
    enviados += MontaOffLineEnviaHost(ctx, e);
    if (p != nullptr) {
      char codigo[9];
      memcpy(codigo, e->codigo, sizeof codigo);
      QD_MutexObjUnlock(&p->mutex);
      QD_RelogioDorme(PAUSA_APOS_ENVIO_OFFLINE);
      QD_MutexObjLock(&p->mutex);
      // The company table may have changed during the pause: the company is looked up again.
      uint16_t i = 0;
      if (ProcuraEmpresa(ctx, codigo, &i) != EMPRESA_ABERTA) break;
      e = &ctx->empresas[i];
      fila = static_cast<FilaTrnOffLine *>(e->filaOffline);
      if (fila == nullptr) break;
    }
  }
  return enviados;
}

}  // namespace

int PassagemOffLine(ContextoRedecard *ctx) {
  ProcessoRedecard *p = ProcessoAtualRedecard();
  int enviados = 0;
  for (int i = 0; i < ctx->numEmpresas; ++i) {
    EmpresaRedecard *e = &ctx->empresas[i];
    if (e->estado != EMPRESA_ABERTA || e->tabelas.terminal == nullptr || e->filaOffline == nullptr)
      continue;
    const int64_t agora = SegundosPassagemOffLine();
    if (agora - e->ultimaPassagemOffline <= IntervaloPassagem(e)) continue;
    e->ultimaPassagemOffline = agora;
    enviados += PassagemEmpresa(ctx, p, e);
    ApagaAreasOffLine();
  }
  return enviados;
}

int32_t EnviaTrnOffLine(void *) {
  ProcessoRedecard *p = ProcessoAtualRedecard();
  for (;;) {
    const uint64_t inicio = QD_RelogioMilissegundos();
    while (QD_RelogioMilissegundos() - inicio < static_cast<uint64_t>(INTERVALO_PADRAO_OFFLINE) * 1000) {
      if (DeveTerminar()) return 0;
      QD_RelogioDorme(kPassoEsperaMs);
    }
    if (DeveTerminar()) return 0;
    TravaTransacao trava(p);
    PassagemOffLine(p->ctx);
  }
}

}  // namespace redecard
