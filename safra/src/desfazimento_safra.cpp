// desfazimento_safra: reversals and the frames that close a transaction (see desfazimento_safra.h).
#include "desfazimento_safra.h"

#include <stdio.h>
#include <string.h>

#include "areas_safra.h"
#include "campospdv.h"
#include "empresas_safra.h"
#include "lote_envio_safra.h"
#include "modulo_safra.h"
#include "montamsg.h"
#include "nbibllog.h"
#include "plat_fault.h"
#include "qd_mem.h"
#include "tabelas_safra.h"
#include "timeouts_safra.h"
#include "trace_safra.h"

namespace safra {

ComplementoLogSafra g_complementoDesfazimento;

namespace {

// A text field of a record as a NUL-terminated copy.
template <size_t N>
void Campo(char (&saida)[N], const RegLogSafra *registro, size_t offset) {
  memset(saida, 0, N);
  memcpy(saida, registro->bytes + offset, strnlen(CampoRegLogC(registro, offset), N - 1));
}

// The company entry of a code, or null when the company is not in the table.
const RegEmpresa *EntradaEmpresa(const char *codigo) {
  int indice = -1;
  if (codigo == nullptr || ProcuraEmpresa(codigo, &indice) == 0 || indice < 0) return nullptr;
  return &g_tabEmpresas[indice];
}

// What names a transaction's reversal record: the transaction's NSU and day as the record
// keeps them, and its company.
struct ChaveDesfeito {
  char nsu[RLS_NSU_TAM];
  char data[4];
  char empresa[RLS_EMPRESA_TAM];
};

int EhDesfazimentoDe(const void *registro, const void *contexto) {
  const RegLogSafra *r = static_cast<const RegLogSafra *>(registro);
  const ChaveDesfeito *k = static_cast<const ChaveDesfeito *>(contexto);
  return RedeRegLog(r) == REDE_SAFRA && r->bytes[RLS_CODIGO_TRN] == 8 &&
         memcmp(r->bytes + RLS_NSU_REFERENCIADO, k->nsu, sizeof k->nsu) == 0 &&
         memcmp(r->bytes + RLS_DATA_REFERENCIADA, k->data, sizeof k->data) == 0 &&
         memcmp(r->bytes + RLS_EMPRESA, k->empresa, sizeof k->empresa) == 0;
}

// The reversal record an earlier handling wrote for the transaction, if any: one that ended
// between the reversal's record and the transaction's own state (a process end), or the same
// refusal handed again. Written after the transaction, in its day's file or any later day's up
// to today's: its NSU and day.
bool DesfazimentoJaGravado(const RegLogSafra &trn, char (&nsuRev)[7], char (&diaRev)[5]) {
  ChaveDesfeito k{};
  memcpy(k.nsu, trn.bytes + RLS_NSU, sizeof k.nsu);
  memcpy(k.data, trn.bytes + RLS_DATA, sizeof k.data);
  memcpy(k.empresa, trn.bytes + RLS_EMPRESA, sizeof k.empresa);
  char empresa[9], nsu[7], dia[5];
  Campo(empresa, &trn, RLS_EMPRESA);
  Campo(nsu, &trn, RLS_NSU);
  Campo(dia, &trn, RLS_DATA);
  RegLogSafra existente{};
  if (ProcuraRegistroPosteriorLog(empresa, dia, nsu, EhDesfazimentoDe, &k, &existente, diaRev) != 1)
    return false;
  Campo(nsuRev, &existente, RLS_NSU);
  return true;
}

}  // namespace

int EhCancelamentoSafra(uint8_t codigo) {
  return codigo == 26 || codigo == 27 || codigo == 35 || codigo == 54 || codigo == 55;
}

int EnviaMsgHostSafra(uint8_t tipoFrame, const char *id, uint32_t tamanho,
                      const char *empresa) {
  char *msg = reinterpret_cast<char *>(g_msgHostSafra);
  const uint32_t n = MontaPrefixoTpdu(msg, tamanho, SAFRA_TAM_MSG_HOST, TPDU_AUTORIZACAO, empresa,
                                      EntradaEmpresa(empresa));
  if (n == 0) {
    AuditSafra("EnviaMsgHostSafra", __LINE__, "Mensagem maior que o frame");
    return 1;
  }
  char frameId[9] = {};
  memcpy(frameId, id, strnlen(id, 8));
  EnviaFrameSafra(tipoFrame, frameId, msg, static_cast<uint16_t>(n));
  return 0;
}

namespace {

// The sale's company as its reversal is built with: its entry when the company is open, else
// what the company's parameter file gives (the source of the entry's own values), so that the
// first send and every later one, before or after a restart, carry the same currency and POS
// data code. Null when neither is there; `lida` owns a company read from its file.
const RegEmpresa *EmpresaDoDesfazimento(const char *codigo, RegEmpresa **lida) {
  *lida = nullptr;
  if (const RegEmpresa *entrada = EntradaEmpresa(codigo)) return entrada;
  RegEmpresa *empresa = static_cast<RegEmpresa *>(QD_MemMallocZero(sizeof(RegEmpresa)));
  if (empresa == nullptr) return nullptr;
  memcpy(empresa->codigo, codigo, strnlen(codigo, 8));
  if (!ProcessaArq_Prm_BAS(empresa)) {
    QD_MemFree(empresa);
    return nullptr;
  }
  *lida = empresa;
  return empresa;
}

// The request context of a reversal's 1420: only what its own record holds (the host's
// reference of the transaction it undoes, the airport tax), never what the request being
// handled or an earlier one left in the shared context.
void ContextoDoDesfazimento(const RegLogSafra *rev, DadosTrnSafra *dados) {
  memset(dados, 0, sizeof *dados);
  memcpy(dados->documento, rev->bytes + RLS_DOCUMENTO,
         TamanhoCampoRegLog(rev, RLS_DOCUMENTO, RLS_DOCUMENTO_TAM));
  memcpy(dados->taxaEmbarque, rev->bytes + RLS_TAXA_EMBARQUE,
         strnlen(CampoRegLogC(rev, RLS_TAXA_EMBARQUE), sizeof dados->taxaEmbarque - 1));
}

// The reversal's retry: an entry of its own, or, when the table is full, a place among the
// reversals kept without one; either way it goes again every period until its 1430. The full
// table is named once for as long as reversals wait outside it.
void GuardaRetentativa(const char *terminal, const char *nsu, const char *empresa,
                       const char *data, const char *estab) {
  if (InsereTimeout(terminal, nsu, SAFRA_TIMEOUT_DESFAZIMENTO, empresa, 8, data, estab, 0,
                    nullptr, nullptr, nullptr, nullptr, 0))
    return;
  if (GuardaDesfazimentoSemLugar(terminal, nsu, empresa, data, estab, SAFRA_TIMEOUT_DESFAZIMENTO))
    MensagemAuditSafra("ReenviaDesfazimento", __LINE__, "Overflow tab.timeout [3]");
}

}  // namespace

int ReenviaDesfazimento(void) {
  RegLogSafra *rev = &g_regDesfazimento;
  char empresa[9], nsu[7], data[5], terminal[9], estab[16];
  Campo(empresa, rev, RLS_EMPRESA);
  Campo(nsu, rev, RLS_NSU);
  Campo(data, rev, RLS_DATA);
  Campo(terminal, rev, RLS_TERMINAL);
  Campo(estab, rev, RLS_ESTABELECIMENTO);

  DadosTrnSafra dados;
  ContextoDoDesfazimento(rev, &dados);
  RegEmpresa *lida = nullptr;
  ContextoMontaSafra ctx{};
  ctx.trn = &dados;
  ctx.desfazimento = rev;
  ctx.complementoDesfazimento = &g_complementoDesfazimento;
  ctx.empresa = EmpresaDoDesfazimento(empresa, &lida);
  ctx.codigoTrn = rev->bytes[RLS_CODIGO_TRN];
  const int rc = monta_msg_iso(&ctx, MONTA_POR_MTI, "1420", reinterpret_cast<char *>(g_msgHostSafra),
                               SAFRA_TAM_MSG_HOST - SAFRA_TAMANHO_PREFIXO);
  QD_MemWipe(&g_complementoDesfazimento, sizeof g_complementoDesfazimento);
  QD_MemWipe(&dados, sizeof dados);
  QD_MemFree(lida);
  if (rc != 0) {
    AuditSafra("ReenviaDesfazimento", __LINE__, "Erro na montagem do desfazimento Nsu=%.6s (%d)", nsu, rc);
    return rc;
  }
  GuardaRetentativa(terminal, nsu, empresa, data, estab);
  char id[9];
  snprintf(id, sizeof id, "00%.6s", nsu);
  return EnviaMsgHostSafra(0, id, ctx.montagem.tamanho, empresa);
}

int EnviaDesfazimento(const char *nsu, const char *empresa, const char *data,
                      const RegLogSafra *registro,
                      const ComplementoLogSafra *complemento) {
  RegLogSafra trn{};
  ComplementoLogSafra comp{};
  if (registro != nullptr) {
    trn = *registro;
    if (complemento != nullptr) comp = *complemento;
  } else if (LeLogMorvo(empresa, &trn, &comp, nsu, data) != 0) {
    return 1;
  }
  // Only the financial transactions are reversed; a reversal record (code 8) never is.
  const uint8_t codigo = trn.bytes[RLS_CODIGO_TRN];
  const int classe = codigo >> 4;
  if (classe < 1 || classe > 3) {
    QD_MemWipe(&trn, sizeof trn);
    QD_MemWipe(&comp, sizeof comp);
    return 1;
  }

  char nsuTrn[7], dataTrn[5];
  Campo(nsuTrn, &trn, RLS_NSU);
  Campo(dataTrn, &trn, RLS_DATA);
  // A transaction whose reversal is recorded already is not reversed again: its reversal goes
  // on as itself, sent again now unless its answer came or this run awaits it.
  char nsuRev[7], diaRev[5];
  if (DesfazimentoJaGravado(trn, nsuRev, diaRev)) {
    char empresaTrn[9], estab[16];
    Campo(empresaTrn, &trn, RLS_EMPRESA);
    Campo(estab, &trn, RLS_ESTABELECIMENTO);
    AuditSafra("EnviaDesfazimento", __LINE__, "Desfazimento ja gravado Nsu=%.6s Desfazimento=%.6s",
               nsuTrn, nsuRev);
    if (!AguardaResposta(nsuRev, estab)) ReenviaDesfazimentoRegistro(nsuRev, empresaTrn, diaRev);
    QD_MemWipe(&trn, sizeof trn);
    QD_MemWipe(&comp, sizeof comp);
    return 0;
  }
  // A test may end the process here, before anything of the reversal is written.
  PLAT_FaultPointKill("desfazimento_antes");

  RegLogSafra &rev = g_regDesfazimento;
  rev = trn;
  GravaCampoRegLog(&rev, RLS_NSU_REFERENCIADO, RLS_NSU_TAM, nsuTrn);
  GravaCampoRegLog(&rev, RLS_DATA_REFERENCIADA, 4, dataTrn);
  memset(rev.bytes + RLS_HORA_REFERENCIADA, 0, 6);
  if (data != nullptr) memcpy(rev.bytes + RLS_HORA_REFERENCIADA, data, strnlen(data, 4));
  rev.bytes[RLS_CODIGO_REFERENCIADO] = codigo;
  rev.bytes[RLS_ESTADO] = 1;
  rev.bytes[RLS_CODIGO_TRN] = 8;
  g_complementoDesfazimento = comp;

  char empresaRev[9];
  Campo(empresaRev, &rev, RLS_EMPRESA);
  char *reg = CampoRegLog(&rev, 0);
  uint32_t indice = 0;
  AuditaGravacaoSafra(InsereLogLote(LoteEnvioSafra(), &indice, empresaRev, &rev,
                                    &g_complementoDesfazimento, nullptr, LOG_SAIDA_NSU_STR,
                                    reg + RLS_NSU, LOG_SAIDA_MMDD_STR, reg + RLS_DATA, 0),
                      indice, "EnviaDesfazimento", __LINE__, "Erro na gravacao da Log [3]");
  // A test may end the process here: the reversal written, not sent, and what the caller
  // writes after it not yet written.
  PLAT_FaultPointKill("desfazimento_gravado");
  ReenviaDesfazimento();
  if (g_traceConsoleSafra) {
    ImprimeDebug("apos o envia_host desfazimento\n");
    fflush(stdout);
  }
  QD_MemWipe(&trn, sizeof trn);
  QD_MemWipe(&comp, sizeof comp);
  return 0;
}

int ReenviaDesfazimentoRegistro(const char *nsu, const char *empresa,
                                const char *data) {
  if (LeLogMorvo(empresa, &g_regDesfazimento, &g_complementoDesfazimento, nsu, data) != 0)
    return 1;
  if (g_regDesfazimento.bytes[RLS_CODIGO_TRN] != 8 || g_regDesfazimento.bytes[RLS_ESTADO] == 4) {
    QD_MemWipe(&g_complementoDesfazimento, sizeof g_complementoDesfazimento);
    return 1;
  }
  return ReenviaDesfazimento() == 0 ? 0 : 1;
}

void RestauraReferenciado(const RegLogSafra *cancelamento, const char *funcao) {
  char empresa[9], nsu[8], data[5];
  Campo(empresa, cancelamento, RLS_EMPRESA);
  Campo(nsu, cancelamento, RLS_NSU_REFERENCIADO);
  Campo(data, cancelamento, RLS_DATA_REFERENCIADA);
  RegLogSafra ref{};
  ComplementoLogSafra comp{};
  if (LeLogMorvo(empresa, &ref, &comp, nsu, data) != 0) {
    AuditSafra(funcao, __LINE__,
               "Erro LeLog (trata_nao_confirmacao_pdv) NsuCancel=%.*s DataCancel=%.*s", 7, nsu, 4,
               data);
    return;
  }
  ref.bytes[RLS_ESTADO] = 4;
  memset(ref.bytes + RLS_DOC_REFERENCIADO, 0, RLS_DOC_REFERENCIADO_TAM);
  uint32_t indice = 0;
  AuditaGravacaoSafra(GravaLogLote(LoteEnvioSafra(), &indice, empresa, &ref, &comp, nsu, data),
                      indice, funcao, __LINE__,
                      "Erro GravaLog (trata_nao_confirmacao_pdv) NsuCancel=%.*s DataCancel=%.*s",
                      7, nsu, 4, data);
  QD_MemWipe(&comp, sizeof comp);
}

}  // namespace safra
