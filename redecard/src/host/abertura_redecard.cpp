// abertura_redecard: the 0800 terminal opening (see the header).
#include "abertura_redecard.h"

#include <string.h>

#include "empresas_redecard.h"
#include "envia_host_redecard.h"
#include "log_redecard.h"
#include "log_rotinas_redecard.h"
#include "montamsg_redecard.h"
#include "nbibllog.h"
#include "qd_byteorder.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {
constexpr uint16_t kTimeoutPadrao = 60;
}  // namespace

int Monta0800Empresa(ContextoRedecard *ctx, EmpresaRedecard *empresa, int *erroLog) {
  AreasRedecard &a = ctx->areas;
  RegLogRedecard *r = &a.regLog;
  *erroLog = 0;
  // Set before the build, which is handed the module context but not the company.
  ctx->empresaAtual = empresa;
  ContextoMontaRedecard monta{};
  monta.modulo = ctx;
  if (monta_msg_host(&monta, BUSCA_POR_MTI, "0800", a.msgHost, sizeof a.msgHost, nullptr) != 0) return -1;
  a.tamMsgHost = monta.tamanho;
  // The marks point into the message just built, and the log insertion writes the NSU, date and
  // time through them, so it has to follow the build. The same values go into the log record, and
  // the 0 closes the argument list.
  char *const *p = monta.montagem.marcadores;
  char *reg = CampoRegLog(r, 0);
  *erroLog = InsereLogRedecard(empresa->codigo, r, &a.complemento, nullptr, LOG_SAIDA_NSU,
                               p[MARCA_BIT11], LOG_SAIDA_NSU_STR, reg + RLR_NSU,
                               LOG_SAIDA_MMDD_STR, reg + RLR_DATA, LOG_SAIDA_HHMMSS_STR,
                               reg + RLR_HORA, LOG_SAIDA_MMDDHHMMSS, p[MARCA_BIT7], 0);
  return *erroLog != 0 ? -2 : 0;
}

// The identifier is zeroed in full and only 15 bytes are copied, so it stays terminated. With
// network number 5 it is read from byte 180 of the configuration. A company without a
// configuration gets an empty identifier and 60 seconds.
uint16_t TimeoutHostEmpresa(const EmpresaRedecard *empresa, char estab[16]) {
  memset(estab, 0, 16);
  uint16_t timeout = kTimeoutPadrao;
  if (empresa->confEmpresa != nullptr) {
    memcpy(estab, empresa->confEmpresa + 100 + 16 * REDE_REDECARD, 15);
    const uint16_t t = QD_LoadUInt16Le(empresa->confEmpresa + 16);
    if (t > 0) timeout = t;
  }
  return timeout;
}

int solicita_abertura(ContextoRedecard *ctx, EmpresaRedecard *empresa, uint8_t *estado) {
  AreasRedecard &a = ctx->areas;
  RegLogRedecard *r = &a.regLog;
  // These must be set before Monta0800Empresa, which inserts this same record into the log.
  r->bytes[RLR_REDE] = REDE_REDECARD;
  r->bytes[RLR_CODIGO_TRN] = CODIGO_ABERTURA_TERMINAL;
  r->bytes[RLR_ESTADO] = ESTADO_PENDENTE;
  int rc = 0;
  // Only the build failure is caught here; a log failure returns -2 and is caught by the test of
  // rc below.
  if (Monta0800Empresa(ctx, empresa, &rc) == -1) {
    AuditErroRedecard("solicita_abertura", "Erro montamsg 0800");
    return 0;
  }
  if (rc != 0) {
    AuditErroRedecard("solicita_abertura", "Erro na gravacao da Log [2] - Erro: %d", rc);
    return 0;
  }
  char *reg = CampoRegLog(r, 0);

  uint16_t indice = 0;
  // The terminal's earlier request is cancelled before the new entry goes in.
  if (procura_tab_timeout(PROCURA_TIMEOUT_TERMINAL, reg + RLR_TERMINAL, empresa->codigo, &indice))
    marca_trn_cancelada(indice);

  char estab[16];
  const uint16_t timeout = TimeoutHostEmpresa(empresa, estab);
  // The entry is made before the send, so a full table means that nothing goes out.
  if (!insere_tab_timeout(ctx, reg + RLR_TERMINAL, reg + RLR_NSU, timeout, empresa->codigo,
                          CODIGO_ABERTURA_TERMINAL, "", a.msgHost, estab, reg + RLR_DATA, 1, 0,
                          nullptr)) {
    AuditErroRedecard("solicita_abertura", "Overflow tab.timeout [2]");
    r->bytes[RLR_ESTADO] = ESTADO_NAO_ENVIADA;
    // Rewrites the record already in the log, found by the NSU and date stamped at insertion.
    GravaLogRedecard(empresa->codigo, r, &a.complemento, reg + RLR_NSU, reg + RLR_DATA);
    return 0;
  }

  empresa->estado = TabelasEmpresaCarregadas(empresa) ? EMPRESA_ABERTA : EMPRESA_ABRINDO;
  if (estado != nullptr) *estado = empresa->estado;
  char id[9] = {};
  memcpy(id, reg + RLR_TERMINAL, 8);
  envia_host(ctx, "", 0, id, a.msgHost, a.tamMsgHost);
  InsereEmpresaEstab(empresa->codigo, estab);
  return 1;
}

// A failed opening request still returns 1: the company stays in the table as EMPRESA_REABRIR, and
// only a company that cannot be loaded gives 0.
int abre_pdv(ContextoRedecard *ctx, const HeaderPdv *requisicao, uint16_t *indice) {
  // solicita_abertura takes the terminal from this log record, so it is filled first.
  PreencheRegLogRequisicao(&ctx->areas.regLog, requisicao);
  char codigo[9] = {};
  memcpy(codigo, requisicao->empresa, 8);
  uint16_t i = 0;
  if (!CarregaEmpresaRedecard(ctx, codigo, &i)) return 0;
  EmpresaRedecard *e = &ctx->empresas[i];
  e->versao = PdvVersao(requisicao);
  e->estado = EMPRESA_A_ABRIR;
  uint8_t estado = e->estado;
  if (!solicita_abertura(ctx, e, &estado)) e->estado = EMPRESA_REABRIR;
  LeBloqueiosEmpresa(e);
  if (indice != nullptr) *indice = i;
  return 1;
}

}  // namespace redecard
