// trataoffline_redecard: the offline sender (see the header).
#include "trataoffline_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "comuns_redecard.h"
#include "envia_host_redecard.h"
#include "log_redecard.h"
#include "montamsg_redecard.h"
#include "morvo_shop.h"
#include "nbibllog.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "tabelas_redecard.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

constexpr size_t kPosLimiteEnvios = 154;   // RegTerminal: two digits, retry limit
constexpr size_t kPosIntervalo = 156;      // RegTerminal: two digits, minutes between passes
constexpr uint32_t kLimitePadrao = 3;
constexpr uint32_t kTamTrilhaCifrada = 40;
constexpr uint32_t kPassoEsperaMs = 1000;

struct AreasOffLine {
  RegLogRedecard regLog;
  ComplementoLogRedecard complemento;
  uint8_t registro[TAM_REG_TRN_OFFLINE];
  char mensagem[TAM_AREA_MSG_HOST];
};
// One shared area for every offline send: it holds a single entry at a time, so sends must not
// overlap.
AreasOffLine g_off;

void ApagaAreasOffLine() { QD_MemWipe(&g_off, sizeof g_off); }

// Two digits of the terminal record as a number; -1 when they are not digits.
int DoisDigitos(const char *terminal, size_t posicao) {
  const char a = PosicaoTerminal(terminal, posicao), b = PosicaoTerminal(terminal, posicao + 1);
  // A null terminal record or a position past its end reads as NUL and is refused here too. "07"
  // gives 7.
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

uint32_t LimiteEnvios(const EmpresaRedecard *e) {
  const int n = DoisDigitos(e->tabelas.terminal, kPosLimiteEnvios);
  // "05" gives 5; "00" and non-digits fall back to 3.
  return n > 0 ? static_cast<uint32_t>(n) : kLimitePadrao;
}

int64_t IntervaloPassagem(const EmpresaRedecard *e) {
  const int n = DoisDigitos(e->tabelas.terminal, kPosIntervalo);
  // Minutes become seconds, so "10" gives 600. The default is already in seconds.
  return n > 0 ? static_cast<int64_t>(n) * 60 : INTERVALO_PADRAO_OFFLINE;
}

int64_t AgoraSegundos() { return static_cast<int64_t>(QD_RelogioMilissegundos() / 1000); }

// `destino` needs room for `tamanho` + 1 bytes.
void Texto(char *destino, const RegLogRedecard *r, size_t offset, size_t tamanho) {
  memcpy(destino, CampoRegLog(r, offset), tamanho);
  destino[tamanho] = '\0';
}

// The stored record of an entry into the private area, its first bytes as the enciphered track.
void PreparaRegistro(ContextoRedecard *ctx, const EntradaTrnOffLine *entrada,
                     const EmpresaRedecard *e) {
  // Cleared first, so that bytes the new record does not fill are not left over from the previous
  // entry.
  memset(g_off.registro, 0, sizeof g_off.registro);
  DecifraTrnOffLine(entrada, e->codigo, &g_off.regLog, g_off.registro, sizeof g_off.registro);
  memcpy(ctx->dados.trilha2Cifrada, g_off.registro, kTamTrilhaCifrada);
  ctx->dados.trilha2Cifrada[kTamTrilhaCifrada] = '\0';
}

}  // namespace

// These pointers lead into the shared area: the contents change with each entry and are zeroed
// when the pass or the single send ends.
RegLogRedecard *RegLogOffLine() { return &g_off.regLog; }
ComplementoLogRedecard *ComplementoOffLine() { return &g_off.complemento; }
uint8_t *RegistroTrnOffLine() { return g_off.registro; }

// Expects the shared area to be filled and the current company set by the caller. The order is
// build, log, timeout entry, send; a failure in any of the first three returns 0 with nothing
// sent.
int MontaOffLineEnviaHost(ContextoRedecard *ctx, EmpresaRedecard *empresa) {
  RegLogRedecard *r = &g_off.regLog;
  char nsu[RLR_NSU_TAM + 1], data[5], terminal[9], estab[16], modo[4];
  Texto(nsu, r, RLR_NSU, RLR_NSU_TAM);
  Texto(data, r, RLR_DATA, 4);
  Texto(terminal, r, RLR_TERMINAL, 8);
  Texto(estab, r, RLR_ESTABELECIMENTO, 15);
  Texto(modo, r, RLR_MODO_ENTRADA, 3);

  ContextoMontaRedecard monta{};
  monta.modulo = ctx;
  monta.codigoTrnOrigem = g_off.complemento.bytes[CLR_CODIGO_OFFLINE];
  const uint8_t codigo = CODIGO_OFFLINE;
  const int st = monta_msg_host(&monta, BUSCA_POR_CODIGO, &codigo, g_off.mensagem,
                                sizeof g_off.mensagem, nullptr);
  // Done before the status is tested, so the card data is erased on the error path as well.
  ApagaCartaoMontagem(&monta);
  if (st != 0) {
    AuditErroRedecard("MontaOffLineEnviaHost", "Erro monta offline E:%s N:%s", empresa->codigo, nsu);
    return 0;
  }
  // The new state is logged before the message leaves. PassagemEmpresa sends only records still
  // waiting to be sent, so a later pass does not send this one again.
  r->bytes[RLR_ESTADO] = ESTADO_OFFLINE_ENVIADA;
  if (GravaLogRedecard(empresa->codigo, r, &g_off.complemento, nsu, data) != 0) {
    AuditErroRedecard("MontaOffLineEnviaHost", "Erro regrava offline E:%s N:%s", empresa->codigo, nsu);
    return 0;
  }
  uint16_t i = 0;
  // An entry left from an earlier send of the same NSU is removed first, so a resend does not
  // leave two.
  if (procura_tab_timeout(PROCURA_TIMEOUT_NSU, nsu, estab, &i)) retira_tab_timeout(i);

  char cartao[RLR_CARTAO_TAM + 1];
  Texto(cartao, r, RLR_CARTAO, RLR_CARTAO_TAM);
  char issuer[3] = {};
  memcpy(issuer, CampoComplemento(&g_off.complemento, CLR_CODIGO_ISSUER), 2);
  MascaraNumeroCartao(cartao, issuer);
  const uint8_t codigoTrn = r->bytes[RLR_CODIGO_TRN];
  // The timeout entry is in place before the message leaves, with the card number already masked.
  // If it cannot be inserted, the record is logged as abandoned and later passes skip it.
  const int inserido = insere_tab_timeout(ctx, terminal, nsu, TIMEOUT_ENVIO_OFFLINE,
                                          empresa->codigo, codigoTrn, cartao, g_off.mensagem,
                                          estab, data, codigoTrn, 0, nullptr);
  QD_MemWipe(cartao, sizeof cartao);
  if (!inserido) {
    r->bytes[RLR_ESTADO] = ESTADO_OFFLINE_ABANDONADA;
    GravaLogRedecard(empresa->codigo, r, &g_off.complemento, nsu, data);
    AuditErroRedecard("MontaOffLineEnviaHost", "Erro insere timeout offline E:%s N:%s",
                      empresa->codigo, nsu);
    return 0;
  }
  envia_host(ctx, modo, 0, terminal, g_off.mensagem, monta.tamanho);
  return 1;
}

int EnviaOffLinePendente(ContextoRedecard *ctx, EmpresaRedecard *empresa,
                         const RegLogRedecard *regLog, const ComplementoLogRedecard *complemento) {
  auto *fila = static_cast<FilaTrnOffLine *>(empresa->filaOffline);
  EntradaTrnOffLine entrada{};
  // Without a queue entry the shared area is not touched.
  if (ProcuraTrnOffLine(fila, empresa->codigo, CampoRegLog(regLog, RLR_NSU), &entrada) != 1)
    return 0;
  g_off.regLog = *regLog;
  g_off.complemento = *complemento;
  PreparaRegistro(ctx, &entrada, empresa);
  EmpresaRedecard *anterior = ctx->empresaAtual;
  ctx->empresaAtual = empresa;
  const int enviado = MontaOffLineEnviaHost(ctx, empresa);
  ctx->empresaAtual = anterior;
  // Wiped whether or not the send worked.
  ApagaAreasOffLine();
  return enviado;
}

void PreparaParaRetryOffLine(ContextoRedecard *, EmpresaRedecard *empresa, const char *nsu,
                             const char *data) {
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  if (LeLog(empresa->codigo, &r, &c, nsu, data) != 0) {
    AuditErroRedecard("PreparaParaRetryOffLine", "Erro LeLog PreparaParaRetryOffLine E:%s N:%s",
                      empresa->codigo, nsu);
    return;
  }
  r.bytes[RLR_ESTADO] = ESTADO_OFFLINE_A_ENVIAR;
  const int rc = GravaLogRedecard(empresa->codigo, &r, &c, nsu, data);
  // The copies are wiped before the result is tested, so a failed write leaves none behind either.
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
  if (rc != 0) {
    AuditErroRedecard("PreparaParaRetryOffLine", "Erro GravaLog PreparaParaRetryOffLine E:%s N:%s",
                      empresa->codigo, nsu);
    return;
  }
  // Reached only when the log already holds the waiting state; a failed read or write leaves the
  // queue as it was.
  RetiraTrnOffLine(static_cast<FilaTrnOffLine *>(empresa->filaOffline), empresa->codigo, nsu, 0);
}

namespace {

// One company's pass: at most ten entries taken. How many were sent.
int PassagemEmpresa(ContextoRedecard *ctx, ProcessoRedecard *p, EmpresaRedecard *e) {
  auto *fila = static_cast<FilaTrnOffLine *>(e->filaOffline);
  const uint32_t limite = LimiteEnvios(e);
  int enviados = 0;
  // Withdrawn and skipped entries use up a turn as well, so fewer than the maximum may be sent
  // while more are waiting.
  for (uint32_t k = 0; k < MAX_ENVIOS_PASSAGEM_OFFLINE; ++k) {
    EntradaTrnOffLine entrada{};
    if (ProximaTrnOffLine(fila, e->codigo, &entrada) != 1) break;
    char nsu[7] = {};
    memcpy(nsu, entrada.nsu, 6);
    // The test is strictly greater: with the default limit of 3, an entry with a count of 3 is
    // still sent and one with 4 is withdrawn.
    if (entrada.envios > limite) {
      printf("retirada offline do envio - retry\n");
      AuditRedecard("EnviaTrnOffLine", "retirada offline do envio -  E:%s N:%s", e->codigo, nsu);
      RetiraTrnOffLine(fila, e->codigo, nsu, 1);
      continue;
    }
    if (LeLog(e->codigo, &g_off.regLog, &g_off.complemento, nsu, nullptr) != 0) {
      // The file stays and its node held: the operator decides what became of it.
      if (p != nullptr && p->trace) printf("off-line nao encontrada na log\n");
      AuditErroRedecard("EnviaTrnOffLine", "off-line nao encontrada na log E:%s N:%s", e->codigo, nsu);
      break;
    }
    if (g_off.regLog.bytes[RLR_ESTADO] != ESTADO_OFFLINE_A_ENVIAR) continue;
    PreparaRegistro(ctx, &entrada, e);
    ctx->empresaAtual = e;
    enviados += MontaOffLineEnviaHost(ctx, e);
    if (p != nullptr) {
      // The caller must hold the mutex. It is released for the pause so that other work can go on,
      // and that work may change the shared area or the current company; both are set again before
      // the next send.
      QD_MutexObjUnlock(&p->mutex);
      QD_RelogioDorme(PAUSA_APOS_ENVIO_OFFLINE);
      QD_MutexObjLock(&p->mutex);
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
    const int64_t agora = AgoraSegundos();
    // Strictly more than the interval must have gone by: with 600 seconds, the pass runs from
    // second 601 on.
    if (agora - e->ultimaPassagemOffline <= IntervaloPassagem(e)) continue;
    // Set before the pass, so the time spent sending counts towards the next interval and a pass
    // that stops early still waits its turn.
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
    // The wait comes before the first pass and goes in one-second steps, so a request to stop is
    // noticed quickly. A company interval shorter than this wait does not make this thread's
    // passes more frequent.
    while (QD_RelogioMilissegundos() - inicio < static_cast<uint64_t>(INTERVALO_PADRAO_OFFLINE) * 1000) {
      if (DeveTerminar()) return 0;
      QD_RelogioDorme(kPassoEsperaMs);
    }
    if (DeveTerminar()) return 0;
    // Lives for one turn of the loop, so the lock is not held during the next wait.
    TravaTransacao trava(p);
    PassagemOffLine(p->ctx);
  }
}

}  // namespace redecard
