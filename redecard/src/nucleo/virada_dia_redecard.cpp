// virada_dia_redecard: day change and old files (see the header).
#include "virada_dia_redecard.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "classes_caracteres.h"
#include "config_redecard.h"
#include "limpeza_redecard.h"
#include "operacoes_arquivo.h"
#include "parametros_locais_redecard.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "registros_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

namespace {

constexpr uint32_t kPausaEntradaMs = 100;
constexpr char kMorvoCfg[] = "/morvo/./config/morvocfg.ini";

// Runs at most once per crossing of the transition time. It only marks the open companies for
// reload; the reload itself is not done here.
void Transicao(ProcessoRedecard *p) {
  ContextoRedecard *ctx = p->ctx;
  if (ctx->geral.habilitaConfigLocal) {
    const std::string cfg = PathRelativoRaiz(kMorvoCfg);
    // The setting is in hours and the interval is kept in seconds: the default 24 becomes 86400.
    ctx->geral.intervaloConfigLocal =
        QD_InifileGetInt("Redecard", "IntervaloConfigLocal", 24, cfg.c_str()) * 3600;
  }
  p->contadorReaberturas = 0;
  for (int i = 0; i < ctx->numEmpresas; ++i)
    if (ctx->empresas[i].estado == EMPRESA_ABERTA) ctx->empresas[i].recarregar = 1;
  if (p->iniciaLimpeza != nullptr) p->iniciaLimpeza(p);
}


}  // namespace

void TrataViradaDia(ProcessoRedecard *p) {
  struct tm agora;
  QD_RelogioLocal(&agora);
  char hora[8], data[16];
  strftime(hora, sizeof hora, "%H%M%S", &agora);
  strftime(data, sizeof data, "%m/%d/%y", &agora);
  ContextoRedecard *ctx = p->ctx;
  // The date is remembered before the limits are recomputed, so later passes of the same day skip
  // this block.
  if (memcmp(data, p->dataVista, 8) != 0) {
    memcpy(p->dataVista, data, 8);
    p->dataVista[8] = '\0';
    memcpy(p->dataModulo, data, 9);
    for (int i = 0; i < ctx->numEmpresas; ++i)
      if (ctx->empresas[i].estado == EMPRESA_ABERTA) AtualizaDatasPreDatado(ctx, &ctx->empresas[i]);
  }
  const char *transicao = ctx->geral.horaTransicao[0] != '\0' ? ctx->geral.horaTransicao : "060000";
  // Both times are six digits, hour first, so comparing bytes orders them as times: "055959" sorts
  // before "060000".
  const int c = memcmp(hora, transicao, 6);
  // State 0 is the first pass, 1 waits for the transition time, 2 has passed it. A process started
  // at 07:00 with the default "060000" goes straight to 2 without a transition, returns to 1 after
  // midnight and runs it at 06:00.
  switch (p->estadoTransicao) {
    case 0:
      p->estadoTransicao = c <= 0 ? 1 : 2;
      break;
    case 1:
      if (c >= 0) {
        Transicao(p);
        p->estadoTransicao = 2;
      }
      break;
    default:
      if (c < 0) p->estadoTransicao = 1;
      break;
  }
}

void ApagaRecibosAntigos(const char *corte) {
  const std::string dir = PathRelativoRaiz("/morvo/./log/");
  QD_DIR *listagem = nullptr;
  if (QD_DirOpen(&listagem, dir.c_str()) != 0) return;
  char padrao[16];
  snprintf(padrao, sizeof padrao, "tck_*.%03d", REDE_REDECARD);
  if (QD_DirSetFilter(&listagem, QD_DIRFILTER_WILDCARD, padrao) == 0) {
    while (QD_DirRead(&listagem) == 0) {
      QD_STAT st;
      memset(&st, 0, sizeof st);
      if (QD_DirStat(&listagem, &st, QD_STAT_FRESH | QD_STAT_NAME) == 0) {
        const char *nome = st.name;
        // The wildcard also lets other names through, so the name is checked again: "tck_", four
        // digits and a dot with three digits make 12 characters. A receipt dated on the cut-off
        // day itself is kept.
        if (strlen(nome) == 12 && SoDigitos(nome + 4, 4) && ComparaDataMMDD(nome + 4, corte) < 0)
          ApagaArquivoSeguro((dir + nome).c_str());
      }
      QD_RelogioDorme(kPausaEntradaMs);
    }
  }
  QD_DirClose(&listagem);
}

int DataDentroDoPrazo(int32_t dias, const char *ddmm) {
  char corte[9];
  DataDiasAtras(dias, corte);
  // Turned from day-month to month-day for the comparison: "2503" becomes "0325". The cut-off day
  // counts as within the limit, which matches what ApagaRecibosAntigos keeps for the same number
  // of days.
  const char mmdd[5] = {ddmm[2], ddmm[3], ddmm[0], ddmm[1], '\0'};
  return ComparaDataMMDD(mmdd, corte) >= 0 ? 1 : 0;
}

int32_t ApagaLogReimpressao(void *argumento) {
  ProcessoRedecard *p = static_cast<ProcessoRedecard *>(argumento);
  const ConfigGeralRedecard &g = p->ctx->geral;
  char corte[9];
  DataDiasAtras(g.diasArqEmv, corte);
  // Control files are handled whatever the reprint setting is; corte is then refilled, as receipts
  // have their own number of days.
  ApagaControlesAntigos(corte, &p->mutex);
  if (g.habilitaReimpressao == 1) {
    DataDiasAtras(g.diasReimpressao, corte);
    ApagaRecibosAntigos(corte);
  }
  return 0;
}

}  // namespace redecard
