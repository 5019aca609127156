// recupera_safra: the recovery pass at start (see recupera_safra.h).
#include "recupera_safra.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "areas_safra.h"
#include "confirmacao_safra.h"
#include "datas_horas.h"
#include "desfazimento_safra.h"
#include "modulo_safra.h"
#include "nbibllog.h"
#include "parada.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "timeouts_safra.h"
#include "trace_safra.h"

namespace safra {

namespace {

std::atomic<PausaRecuperacaoFn> g_pausa{nullptr};
int g_atuados;
// The stop path and the walk meet here: `g_walkEmCurso` while a walk holds the log's files,
// `g_encerrando` once the stop path waits for it (a pause then ends at once).
std::mutex g_fimMutex;
std::condition_variable g_fimCv;
bool g_walkEmCurso = false;
bool g_encerrando = false;

// The pause between bursts; the stop path wakes it.
void PausaAteParada(uint32_t ms) {
  std::unique_lock<std::mutex> trava(g_fimMutex);
  g_fimCv.wait_for(trava, std::chrono::milliseconds(ms), [] { return g_encerrando; });
}

// When the walk began, "YYYYMMDDHHMMSS" on the module's clock.
char g_inicioWalk[15];

// A confirmation (the PDV's or the manager's) whose frame the driver link may never have taken.
bool ConfirmadaAEnviar(const RegLogSafra &r) {
  return r.bytes[RLS_ESTADO] == SAFRA_ESTADO_CONFIRMADA_A_ENVIAR ||
         r.bytes[RLS_ESTADO] == SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR;
}

// A reversal the host has not finished, a transaction still waiting for its host answer, or a
// confirmation the driver link may never have taken.
bool Pendente(const RegLogSafra &r) {
  if (r.bytes[RLS_CODIGO_TRN] == 8) return r.bytes[RLS_ESTADO] != 4;
  return r.bytes[RLS_ESTADO] == 1 || ConfirmadaAEnviar(r);
}

// A transaction the host approved that still waits for the PDV's word.
bool AguardaPdv(const RegLogSafra &r) {
  return r.bytes[RLS_CODIGO_TRN] != 8 && r.bytes[RLS_ESTADO] == 2;
}

// Written before the walk began, so by an earlier run: this run's own sales, approved while the
// walk goes on, wait for their PDV's word only seconds. Compared as "MMDDHHMMSS", with the year
// in front when the record holds one.
bool DeExecucaoAnterior(const RegLogSafra &r) {
  return GravadoAteMomento(r.bytes + RLS_ANO, r.bytes + RLS_DATA, r.bytes + RLS_HORA, g_inicioWalk) != 0;
}

template <size_t N>
void Campo(char (&saida)[N], const RegLogSafra *registro, size_t offset) {
  memset(saida, 0, N);
  memcpy(saida, registro->bytes + offset, strnlen(CampoRegLogC(registro, offset), N - 1));
}

// A transaction an earlier run left approved and waiting for the PDV's word. The PDV may have
// sent its confirmation and lost it with that run, or may not have answered yet: nothing here
// tells the two apart, so the record keeps its state, where the PDV's pending confirmation or
// refusal (134, 135) or an undo still settle it, and the start names it to the operator with
// the key those take, "MMDD" and NSU.
void AvisaAguardandoPdv(const RegLogSafra &r, const char *empresa, const char *nsu,
                        const char *mmdd) {
  char terminal[9], valor[13];
  Campo(terminal, &r, RLS_TERMINAL);
  Campo(valor, &r, RLS_VALOR);
  MensagemAuditSafra("TrataLog", __LINE__,
                     "Transacao aprovada sem confirmacao do PDV: empresa %s terminal %s data %s "
                     "NSU %s valor %s estado %u",
                     empresa, terminal, mmdd, nsu, valor, r.bytes[RLS_ESTADO]);
}

// The work on one record, under the module mutex. The walk read it without the mutex, and
// this run's own traffic goes on meanwhile: a record with a time-out entry belongs to this run
// (a sale awaiting its answer, a reversal already sent) and is left to it, and the others are
// read again so that the decision is made on what the log holds now.
int AtuaRegistro(RegLogSafra *registro, ComplementoLogSafra *complemento, const char *mmdd) {
  char nsu[7], empresa[9], estab[16];
  Campo(nsu, registro, RLS_NSU);
  Campo(empresa, registro, RLS_EMPRESA);
  Campo(estab, registro, RLS_ESTABELECIMENTO);
  if (AguardaResposta(nsu, estab)) return 0;
  RegLogSafra atual{};
  ComplementoLogSafra compAtual{};
  if (LeLogMorvo(empresa, &atual, &compAtual, nsu, mmdd) != 0) return 0;
  if (AguardaPdv(*registro)) {
    if (AguardaPdv(atual)) AvisaAguardandoPdv(atual, empresa, nsu, mmdd);
    QD_MemWipe(&atual, sizeof atual);
    QD_MemWipe(&compAtual, sizeof compAtual);
    return 0;
  }
  if (!Pendente(atual)) return 0;
  ++g_atuados;
  int resultado = 0;
  if (atual.bytes[RLS_CODIGO_TRN] == 8) {
    g_regDesfazimento = atual;
    g_complementoDesfazimento = compAtual;
    ReenviaDesfazimento();
  } else if (ConfirmadaAEnviar(atual)) {
    // Confirmed by the PDV or the manager, its host confirmation perhaps lost with an earlier
    // run: sent again (the host ignores a repeated one), and the record finished once the link
    // has it.
    g_regLogSafra = atual;
    g_complementoSafra = compAtual;
    ConcluiConfirmacaoSafra(empresa, mmdd, "TrataLog");
  } else {
    GravaCampoRegLog(&atual, RLS_RESPOSTA, 3, "000");
    atual.bytes[RLS_ESTADO] = 6;
    EnviaDesfazimento(nsu, empresa, mmdd, &atual, &compAtual);
    *registro = atual;
    *complemento = compAtual;
    resultado = LOG_REGRAVA;
  }
  QD_MemWipe(&atual, sizeof atual);
  QD_MemWipe(&compAtual, sizeof compAtual);
  LimpaAreasRequisicao();
  return resultado;
}

}  // namespace

void DefinePausaRecuperacao(PausaRecuperacaoFn pausa) { g_pausa = pausa; }

int RecuperaRegistroLog(void *registro, void *complemento, const char *mmdd) {
  // Once a stop was asked for, every file's walk ends at its next record: what is left is
  // recovered at the next start.
  if (ParadaSolicitada()) return 1;
  RegLogSafra *r = static_cast<RegLogSafra *>(registro);
  if (RedeRegLog(r) != REDE_SAFRA) return 0;
  const bool aguardaPdv = AguardaPdv(*r) && DeExecucaoAnterior(*r);
  if (!Pendente(*r) && !aguardaPdv) return 0;
  // A report sends nothing to the host: it does not count towards the burst.
  if (!aguardaPdv && g_atuados >= SAFRA_RECUPERA_RAJADA) {
    PausaRecuperacaoFn pausa = g_pausa.load();
    if (pausa != nullptr) pausa(SAFRA_RECUPERA_PAUSA_MS);
    else PausaAteParada(SAFRA_RECUPERA_PAUSA_MS);
    g_atuados = 0;
  }
  ComplementoLogSafra semComplemento{};
  ComplementoLogSafra *c = complemento != nullptr ? static_cast<ComplementoLogSafra *>(complemento)
                                                  : &semComplemento;
  QD_MutexLock(&g_mutexModuloSafra);
  if (ParadaSolicitada()) {
    QD_MutexUnlock(&g_mutexModuloSafra);
    return 1;
  }
  const int resultado = AtuaRegistro(r, c, mmdd);
  QD_MutexUnlock(&g_mutexModuloSafra);
  return resultado;
}

int32_t TrataLog(void *) {
  static RegLogSafra registro;
  static ComplementoLogSafra complemento;
  QD_MutexLock(&g_mutexModuloSafra);
  const bool parada = ParadaSolicitada() != 0;
  if (!parada) {
    std::lock_guard<std::mutex> trava(g_fimMutex);
    g_walkEmCurso = true;
  }
  QD_MutexUnlock(&g_mutexModuloSafra);
  if (parada) return 0;
  g_atuados = 0;
  struct tm agora;
  QD_RelogioLocal(&agora);
  strftime(g_inicioWalk, sizeof g_inicioWalk, "%Y%m%d%H%M%S", &agora);
  const int rc = LeTodoLog(&registro, &complemento, 1, RecuperaRegistroLog);
  if (rc != 0) AuditSafra("TrataLog", __LINE__, "Erro na leitura da Log na recuperacao (%d)", rc);
  QD_MemWipe(&registro, sizeof registro);
  QD_MemWipe(&complemento, sizeof complemento);
  {
    std::lock_guard<std::mutex> trava(g_fimMutex);
    g_walkEmCurso = false;
  }
  g_fimCv.notify_all();
  return 0;
}

void AguardaFimRecuperacao(void) {
  // The walk's records take the module mutex: it is let go while the walk ends.
  QD_MutexUnlock(&g_mutexModuloSafra);
  {
    std::unique_lock<std::mutex> trava(g_fimMutex);
    g_encerrando = true;
    g_fimCv.notify_all();
    g_fimCv.wait(trava, [] { return !g_walkEmCurso; });
  }
  QD_MutexLock(&g_mutexModuloSafra);
}

}  // namespace safra
