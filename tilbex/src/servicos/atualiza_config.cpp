/*
 * Applies the switches found in the ini files to the running audit, debugging and dump settings.
 * LeCodigoAcessoMestre should run first; until then the default master code is in force. Each
 * AtualizaControleAudit call then compares the new readings with remembered state, so that events
 * and range dumps come from changes and not from every pass. The master code is atomic, while
 * g_dump_anterior is a plain variable and relies on refreshes not overlapping.
 */
#include "atualiza_config.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "audit.h"
#include "bins_dinamicos.h"
#include "configuracao.h"
#include "empresas_abertas.h"
#include "ini_tilbex.h"
#include "qd_relogio.h"
#include "tab_pdvs.h"

namespace {

std::atomic<int32_t> g_codigo_mestre{CODIGO_ACESSO_MESTRE_PADRAO};
int g_dump_anterior = -1;  // HabilitaDumpRanges at the previous reading; -1 none yet

void GravaEventoControle(const char *texto) {
  ObtemSemaforoTabPdvs();
  GravaAuditPdv(AUDIT_EVENTO_CONTROLE, static_cast<int32_t>(strlen(texto)), texto, 0, 0, 0);
  LiberaSemaforoTabPdvs();
}

void DumpTodasTabelas() {
  ObtemSemaforoRoteamento();
  GravaDumpRanges(&TabBinsDinamicosGlobal, EMPRESA_GLOBAL, EMPRESA_GLOBAL);
  for (int32_t i = 0; i < nEmpresasAbertas; ++i) {
    TabEmpresaAberta &e = TabEmpresasAbertas[i];
    // Entries that name a terminal are left out, so only the merchant's own entry is dumped.
    if (e.terminal[0] == '\0') GravaDumpRanges(&e.bins_dinamicos, e.empresa, EMPRESA_GLOBAL);
  }
  LiberaSemaforoRoteamento();
}

}  // namespace

extern "C" {

void LeCodigoAcessoMestre(void) {
  g_codigo_mestre.store(
      LeIniInt("ControleAudit", "CodigoAcessoMestre", CODIGO_ACESSO_MESTRE_PADRAO, MORVO_INI),
      std::memory_order_relaxed);
}

int32_t CodigoAcessoMestre(void) { return g_codigo_mestre.load(std::memory_order_relaxed); }

int32_t CodigoAcessoDiario(const struct tm *data, int32_t mestre) {
  return CalculaCodigoAcessoDiario(data, mestre);
}

void AtualizaControleAudit(void) {
  struct tm hoje;
  QD_RelogioLocal(&hoje);
  const int32_t mestre = CodigoAcessoMestre();
  const int32_t diario = CodigoAcessoDiario(&hoje, mestre);
  const int simulador = ConfiguracaoTilbex.simulador;

  DefineDepuracaoDadosAdm(LeIniInt("DepuracaoDadosAdm", "Habilita", simulador, AUDIT_INI));
  const int procura_bin = LeIniInt("DepuracaoConsultaBin", "ControleProcuraBin", 0, AUDIT_INI);
  // The lookup debugging needs an access code as its value; a plain 1 does not switch it on.
  DepuracaoConsultaBin.store(procura_bin == diario || procura_bin == mestre ? 1 : 0,
                             std::memory_order_relaxed);
  const int valor = LeIniInt("ControleAudit", "0", -1, AUDIT_INI);
  DefineControleFila(LeIniInt("WriteQueue", "ControleHabilitado", 0, CONTROLE_QUEUE_INI),
                     LeIniInt("WriteQueue", "TempoDeveAvisarDemora", 50, CONTROLE_QUEUE_INI));
  // The first refresh compares with the value read at start.
  if (g_dump_anterior < 0) g_dump_anterior = HabilitaDumpRanges();
  const int dump = LeIniInt("Geral", "HabilitaDumpRanges", 1, TILBEX_INI);
  DefineHabilitaDumpRanges(dump);
  // Only the step from 0 triggers the dump: readings 0, 1, 1 dump once, at the second.
  if (dump != 0 && g_dump_anterior == 0) DumpTodasTabelas();
  g_dump_anterior = dump;

  if (valor == -1 && simulador) {
    AuditHabilitado.store(1, std::memory_order_relaxed);
    AuditDesbloqueado.store(1, std::memory_order_relaxed);
    return;
  }
  // The unlocked flag is kept here, so going from a code to 0 and back to a code writes no second
  // event.
  if (valor == 0) {
    AuditHabilitado.store(0, std::memory_order_relaxed);
    return;
  }
  AuditHabilitado.store(1, std::memory_order_relaxed);
  // The -1 test keeps an absent key from matching a master code configured as -1.
  const bool codigo = valor != -1 && (valor == mestre || valor == diario);
  const bool desbloqueado = AuditDesbloqueado.load(std::memory_order_relaxed) != 0;
  if (codigo && !desbloqueado) {
    AuditDesbloqueado.store(1, std::memory_order_relaxed);
    GravaEventoControle(AUDIT_TEXTO_HABILITADO);
  } else if (!codigo && desbloqueado) {
    // The event goes out before the lock and, above, after the unlock, so both are written while
    // the audit is unlocked.
    GravaEventoControle(AUDIT_TEXTO_DESABILITADO);
    AuditDesbloqueado.store(0, std::memory_order_relaxed);
  }
}

void ReiniciaAtualizaConfig(void) { g_dump_anterior = -1; }

}  // extern "C"
