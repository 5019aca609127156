// desfaz_redecard: reversals and the PDV's undo (see the header).
#include "desfaz_redecard.h"

#include <stdio.h>
#include <string.h>

#include "auxtexto.h"
#include "bm_saida.h"
#include "comuns_redecard.h"
#include "data_redecard.h"
#include "empresas_redecard.h"
#include "emv_pendente_redecard.h"
#include "envia_host_redecard.h"
#include "interpdv.h"
#include "log_redecard.h"
#include "montamsg_redecard.h"
#include "processo_redecard.h"
#include "nbibllog.h"
#include "plat_fault.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "respostas_redecard.h"
#include "tabelas_redecard.h"
#include "tabenvio_redecard.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"
#include "ultima_trn_redecard.h"

namespace redecard {

namespace {

constexpr int32_t kIntervaloMaximo = 2400;
constexpr uint16_t kTimeoutDesfazimento = 30;
constexpr uint32_t kPassoMs = 5000;
constexpr int kMaximoPorPasso = 5;

// The retry table: g_tamanho entries, MAX_TAB_DESFAZIMENTO of them at first and more each time
// every entry is in use. An entry keeps its index while it lives; a freed one is taken first.
EntradaTabDesfazimento *g_tab;
uint32_t g_tamanho;
uint32_t g_usadas;
uint32_t g_cursor;
// The table past its bound was named, and when (ms of the process clock); named again once it
// has emptied, or BM_SAIDA_AVISO_MS later while it is past its bound again.
bool g_avisouCheia;
uint64_t g_avisoCheiaMs;
RegDesfazimento g_desfazimento;

bool NuncaDesfeito(const LayoutRedecard *l, uint8_t c) {
  return c == 22 || c == 39 || c == 41 || (c == 76 && !l->desfazCodigo76) || (c >= 170 && c <= 173);
}
bool Desfazivel(uint8_t c) { return (c >= 16 && c <= 79) || (c >= 160 && c <= 175) || c == 109; }
bool SemRetentativa(uint8_t c) { return c >= 64 && c <= 79; }

// The MTI of the reversed message by the reversed transaction code: the layout's bill refund
// as the "0400" it was sent as and, where the layout says so, a bill paid in cash as its "9200".
const char *MtiDesfeito(const LayoutRedecard *l, const RegLogRedecard &r) {
  const uint8_t c = r.bytes[RLR_CODIGO_TRN];
  if (c == 16 || c == 17) return "0100";
  if (c == 25) return "0220";
  if (c == 26 || c == 27 || c == 35 || c == 54 || c == 55 || c == 58 || c == 175) return "0400";
  if (c == l->codigoEstornoConta) return "0400";
  if (c == 64 && l->mtiDesfeitoContaDinheiro && r.bytes[RLR_MEIO_PAGAMENTO] == '1') return "9200";
  if (c == 109) return "9080";
  return "0200";
}

template <size_t N>
void Campo(char (&saida)[N], const void *origem) {
  memcpy(saida, origem, N - 1);
  saida[N - 1] = '\0';
}

void ApagaTrabalho() { QD_MemWipe(&g_desfazimento, sizeof g_desfazimento); }

// The company of a reversal made current: its index, or -1.
int EmpresaDoDesfazimento(ContextoRedecard *ctx, const char *codigo) {
  uint16_t i = 0;
  if (ProcuraEmpresa(ctx, codigo, &i) == EMPRESA_LIVRE) return -1;
  ctx->empresaAtual = &ctx->empresas[i];
  return i;
}

// What names a transaction's reversal record: the reversed NSU as the record keeps it, the
// transaction's day and its company.
struct ChaveDesfeito {
  uint8_t nsuDesfeito[RLR_NSU_DESFEITO_TAM - 1];
  char data[4];
  char empresa[RLR_EMPRESA_TAM];
};

int EhDesfazimentoDe(const void *registro, const void *contexto) {
  const RegLogRedecard *r = static_cast<const RegLogRedecard *>(registro);
  const ChaveDesfeito *k = static_cast<const ChaveDesfeito *>(contexto);
  return r->bytes[RLR_REDE] == REDE_REDECARD && r->bytes[RLR_CODIGO_TRN] == CODIGO_DESFAZIMENTO &&
         memcmp(r->bytes + RLR_NSU_DESFEITO, k->nsuDesfeito, sizeof k->nsuDesfeito) == 0 &&
         memcmp(r->bytes + RLR_DATA, k->data, sizeof k->data) == 0 &&
         memcmp(r->bytes + RLR_EMPRESA, k->empresa, sizeof k->empresa) == 0;
}

// The reversal record written for the transaction `r` (read from day `data` of company
// `empresa`) by an earlier handling, if any: a handling that ended between the reversal's record
// and the transaction's own state (a process end), or the same refusal handed again. It is
// written after the transaction, in its day's file or in a later day's up to today's. 1 with the
// record and its day.
bool DesfazimentoJaGravado(const char *empresa, const char *data, const RegLogRedecard &r,
                           RegLogRedecard *existente, char dia[5]) {
  RegLogRedecard copia{};
  GravaCampoRegLog(&copia, RLR_NSU_DESFEITO, RLR_NSU_DESFEITO_TAM - 1, CampoRegLog(&r, RLR_NSU));
  ChaveDesfeito k{};
  memcpy(k.nsuDesfeito, copia.bytes + RLR_NSU_DESFEITO, sizeof k.nsuDesfeito);
  memcpy(k.data, r.bytes + RLR_DATA, sizeof k.data);
  memcpy(k.empresa, empresa, sizeof k.empresa);
  char nsu[7];
  Campo(nsu, r.bytes + RLR_NSU);
  return ProcuraRegistroPosteriorLog(empresa, data, nsu, EhDesfazimentoDe, &k, existente, dia) == 1;
}

// Reads the reversal record of `nsu` (company, day `dia`) into the reversal work record: true
// when it is one.
bool LeDesfazimento(const char *empresa, const char *nsu, const char *dia) {
  RegDesfazimento &d = g_desfazimento;
  memset(&d, 0, sizeof d);
  if (LeLog(empresa, &d.regLog, &d.complemento, nsu, dia) != 0 ||
      d.regLog.bytes[RLR_CODIGO_TRN] != CODIGO_DESFAZIMENTO)
    return false;
  d.flagDesfazimento = d.regLog.bytes[RLR_DESFAZ_9300];
  return true;
}

// A transaction whose reversal is recorded already is not reversed again: its reversal goes on
// as itself, under its own NSU. One the retry table sends is made due now unless the host
// answered it or the table has it; one only its frame carries is sent again now.
void RetomaDesfazimento(ContextoRedecard *ctx, const char *empresa, const RegLogRedecard &existente,
                        const char *dia) {
  char nsu[7];
  Campo(nsu, existente.bytes + RLR_NSU);
  AuditRedecard("GravaDesfazimento", "Desfazimento ja gravado E:%s N:%s", empresa, nsu);
  if (!SemRetentativa(existente.bytes[RLR_CODIGO_DESFEITO])) {
    if (existente.bytes[RLR_ESTADO] != ESTADO_FINALIZADA && !ProcuraTabDesfazimento(nsu, empresa, nullptr))
      InsereTabDesfazimento(nsu, dia, empresa, 1);
    return;
  }
  if (!LeDesfazimento(empresa, nsu, dia)) return;
  char dataReg[5];
  Campo(dataReg, g_desfazimento.regLog.bytes + RLR_DATA);
  Monta0420EnviaHost(ctx, dataReg);
}

}  // namespace

// ---- Retry table --------------------------------------------------------------------------------

namespace {

// Adds `n` free entries at the end of the table: false when memory is refused.
bool AumentaTabDesfazimento(uint32_t n) {
  void *p = QD_MemRealloc(g_tab, (g_tamanho + n) * static_cast<uint32_t>(sizeof *g_tab));
  if (p == nullptr) return false;
  g_tab = static_cast<EntradaTabDesfazimento *>(p);
  for (uint32_t i = g_tamanho; i < g_tamanho + n; ++i) {
    memset(&g_tab[i], 0, sizeof g_tab[i]);
    g_tab[i].livre = 1;
  }
  g_tamanho += n;
  return true;
}

void LiberaEntrada(EntradaTabDesfazimento &e) {
  memset(&e, 0, sizeof e);
  e.livre = 1;
  if (--g_usadas == 0) g_avisouCheia = false;
}

// An entry went in past the bound: the full table is named to the operator and in the audit
// trail once, and again only once it has emptied or some minutes later (a table that hovers at
// its bound is one full table, not one per entry).
void AvisaTabelaCheia() {
  const uint64_t agora = QD_RelogioMilissegundos();
  if (g_avisouCheia && agora - g_avisoCheiaMs < BM_SAIDA_AVISO_MS) return;
  g_avisouCheia = true;
  g_avisoCheiaMs = agora;
  AuditRedecard("InsereTabDesfazimento", "Tabela de desfazimentos cheia (%u)", g_usadas);
  MensagemRedecard("InsereTabDesfazimento", "Tabela de desfazimentos cheia (%u)", g_usadas);
}

}  // namespace

void InicializaTabDesfazimento() {
  QD_MemFree(g_tab);
  g_tab = nullptr;
  g_tamanho = 0;
  AumentaTabDesfazimento(MAX_TAB_DESFAZIMENTO);
  g_usadas = 0;
  g_cursor = 0;
  g_avisouCheia = false;
}

int InsereTabDesfazimento(const char *nsu, const char *data, const char *empresa, int agora) {
  uint32_t i = 0;
  while (i < g_tamanho && !g_tab[i].livre) ++i;
  // Every entry in use: the table grows, since a reversal without its entry would not be
  // retried until the next start.
  if (i == g_tamanho && !AumentaTabDesfazimento(MAX_TAB_DESFAZIMENTO)) {
    AuditErroRedecard("InsereTabDesfazimento", "Falta mem. tabela de desfazimentos");
    return 0;
  }
  EntradaTabDesfazimento &e = g_tab[i];
  memset(&e, 0, sizeof e);
  memcpy(e.nsu, nsu, sizeof e.nsu);
  memcpy(e.data, data, sizeof e.data);
  memcpy(e.empresa, empresa, 8);
  const int64_t t = SegundosTimeoutRedecard();
  e.proximaTentativa = agora ? t : t + INTERVALO_INICIAL_DESFAZIMENTO;
  e.intervalo = INTERVALO_INICIAL_DESFAZIMENTO;
  e.tentativas = 1;
  if (++g_usadas > MAX_TAB_DESFAZIMENTO) AvisaTabelaCheia();
  return 1;
}

int ProcuraTabDesfazimento(const char *nsu, const char *empresa, uint32_t *indice) {
  for (uint32_t i = 0; i < g_tamanho; ++i) {
    const EntradaTabDesfazimento &e = g_tab[i];
    if (e.livre || memcmp(e.nsu, nsu, sizeof e.nsu) != 0 || memcmp(e.empresa, empresa, 8) != 0) continue;
    if (indice != nullptr) *indice = i;
    return 1;
  }
  return 0;
}

int RetiraTabDesfazimento(const char *nsu, const char *empresa) {
  uint32_t i = 0;
  if (!ProcuraTabDesfazimento(nsu, empresa, &i)) return 0;
  LiberaEntrada(g_tab[i]);
  return 1;
}

int ProximoDesfazimentoVencido(uint32_t *cursor, char nsu[7], char data[5], char empresa[9]) {
  if (g_tamanho == 0) return 0;
  const int64_t agora = SegundosTimeoutRedecard();
  uint32_t i = *cursor % g_tamanho;
  for (uint32_t n = 0; n < g_tamanho; ++n, i = (i + 1) % g_tamanho) {
    const EntradaTabDesfazimento &e = g_tab[i];
    if (e.livre || e.proximaTentativa >= agora) continue;
    memcpy(nsu, e.nsu, 6);
    nsu[6] = '\0';
    memcpy(data, e.data, 4);
    data[4] = '\0';
    memcpy(empresa, e.empresa, 8);
    empresa[8] = '\0';
    *cursor = i;
    return 1;
  }
  return 0;
}

void ReagendaDesfazimento(const ContextoRedecard *ctx, uint32_t indice) {
  if (indice >= g_tamanho || g_tab[indice].livre) return;
  EntradaTabDesfazimento &e = g_tab[indice];
  int32_t limite = 1;
  uint16_t i = 0;
  if (ProcuraEmpresa(ctx, e.empresa, &i) != EMPRESA_LIVRE && ctx->empresas[i].config != nullptr)
    limite = ctx->empresas[i].config->loopDesfazimento;
  if (e.tentativas > limite) {
    LiberaEntrada(e);
    return;
  }
  e.proximaTentativa += e.intervalo;
  ++e.tentativas;
  if (e.intervalo < kIntervaloMaximo) e.intervalo += INTERVALO_INICIAL_DESFAZIMENTO;
}

uint32_t QuantidadeTabDesfazimento() { return g_usadas; }
const EntradaTabDesfazimento *EntradaDesfazimento(uint32_t indice) {
  return indice < g_tamanho ? &g_tab[indice] : nullptr;
}

// ---- Reversals ------------------------------------------------------------------------------------

RegDesfazimento *RegistroDesfazimento() { return &g_desfazimento; }

int TransacaoDesfazivel(const LayoutRedecard *layout, uint8_t codigo) {
  return !NuncaDesfeito(layout, codigo) && Desfazivel(codigo) ? 1 : 0;
}

int DesfazimentoSoPeloFrame(const LayoutRedecard *layout, uint8_t codigo) {
  return TransacaoDesfazivel(layout, codigo) && SemRetentativa(codigo) ? 1 : 0;
}

int GravaDesfazimento(ContextoRedecard *ctx, const char *nsu, const char *empresa,
                      const char *data, const RegLogRedecard *registro,
                      const ComplementoLogRedecard *complemento) {
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  if (registro != nullptr) {
    r = *registro;
    if (complemento != nullptr) c = *complemento;
  } else {
    const int rc = LeLog(empresa, &r, &c, nsu, data);
    if (rc != 0) return rc;
  }
  const uint8_t codigo = r.bytes[RLR_CODIGO_TRN];
  char cod[9] = {};
  memcpy(cod, empresa, 8);
  if (codigo == CODIGO_DESFAZIMENTO) {
    uint32_t i = 0;
    if (ProcuraTabDesfazimento(nsu, cod, &i)) ReagendaDesfazimento(ctx, i);
    else InsereTabDesfazimento(nsu, data, cod, 0);
  } else if (TransacaoDesfazivel(ctx->layout, codigo)) {
    RegLogRedecard existente{};
    char dia[5] = {};
    if (DesfazimentoJaGravado(cod, data, r, &existente, dia)) {
      RetomaDesfazimento(ctx, cod, existente, dia);
      ApagaTrabalho();
      QD_MemWipe(&r, sizeof r);
      QD_MemWipe(&c, sizeof c);
      return 0;
    }
    // A test may end the process here, before anything of the reversal is written.
    PLAT_FaultPointKill("desfazimento_antes");
    RegDesfazimento &d = g_desfazimento;
    memset(&d, 0, sizeof d);
    d.regLog = r;
    d.complemento = c;
    d.flagDesfazimento = r.bytes[RLR_DESFAZ_9300];
    GravaCampoRegLog(&d.regLog, RLR_NSU_DESFEITO, RLR_NSU_DESFEITO_TAM - 1, CampoRegLog(&r, RLR_NSU));
    d.regLog.bytes[RLR_CODIGO_DESFEITO] = codigo;
    d.regLog.bytes[RLR_CODIGO_TRN] = CODIGO_DESFAZIMENTO;
    memcpy(d.regLog.bytes + RLR_MTI_DESFEITO, MtiDesfeito(ctx->layout, r), 4);
    char *novoNsu = CampoRegLog(&d.regLog, RLR_NSU);
    if (SemRetentativa(codigo)) {
      d.regLog.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
      if (InsereLogRedecard(cod, &d.regLog, &d.complemento, nullptr, LOG_SAIDA_NSU_STR, novoNsu, 0) != 0)
        AuditErroRedecard("GravaDesfazimento", "Erro na gravacao da Log [3]");
      PLAT_FaultPointKill("desfazimento_gravado");
      char dataReg[5];
      Campo(dataReg, d.regLog.bytes + RLR_DATA);
      Monta0420EnviaHost(ctx, dataReg);
    } else {
      d.regLog.bytes[RLR_ESTADO] = ESTADO_PENDENTE;
      char dataIns[5] = {};
      if (InsereLogRedecard(cod, &d.regLog, &d.complemento, nullptr, LOG_SAIDA_NSU_STR, novoNsu,
                            LOG_SAIDA_MMDD_STR, dataIns, 0) != 0)
        AuditErroRedecard("GravaDesfazimento", "Erro na gravacao da Log [3]");
      // A test may end the process here: the reversal written, not sent, and what the caller
      // writes after it not yet written.
      PLAT_FaultPointKill("desfazimento_gravado");
      char nsuNovo[7];
      Campo(nsuNovo, d.regLog.bytes + RLR_NSU);
      Monta0420EnviaHost(ctx, dataIns);
      InsereTabDesfazimento(nsuNovo, dataIns, cod, 0);
    }
  }
  ApagaTrabalho();
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
  return 0;
}

int Monta0420EnviaHost(ContextoRedecard *ctx, const char *data) {
  RegDesfazimento &d = g_desfazimento;
  char empresa[9];
  Campo(empresa, d.regLog.bytes + RLR_EMPRESA);
  int i = EmpresaDoDesfazimento(ctx, empresa);
  uint16_t carregada = 0;
  if (i < 0 && CarregaEmpresaRedecard(ctx, empresa, &carregada)) {
    // Loaded for its reversal only: its NII is known now, and its terminal opening waits for
    // the company's next request.
    ctx->empresas[carregada].estado = EMPRESA_A_ABRIR;
    i = carregada;
  }
  if (i < 0) {
    AuditErroRedecard("Monta0420EnviaHost", "Erro monta 0420 - empresa inexist");
    return 0;
  }
  EmpresaRedecard *e = &ctx->empresas[i];
  const TabelaRedecard &acq = e->tabelas.acquirers;
  const size_t offset =
      SemRetentativa(d.regLog.bytes[RLR_CODIGO_DESFEITO]) ? ctx->layout->offsetNiiDesfazServicos : 98;
  uint8_t nii[TAMANHO_NII];
  if (acq.registros == nullptr || acq.quantidade == 0 || offset + 6 >= acq.largura ||
      HexTextoParaBytes(RegistroTabela(&acq, 0) + offset, 6, nii) != 0) {
    AuditErroRedecard("Monta0420EnviaHost", "Nao tem Nii Desfazimento");
    return 0;
  }
  memset(&d.dados, 0, sizeof d.dados);
  // A reversal whose transaction keeps no chip result of its own carries the company's first
  // one still waiting for the host.
  EnvioEmvPendente emvPendente{};
  if (RegistroEmvComplemento(&d.complemento) == 0) ProcuraEnvioEmvPendente(e, &emvPendente);
  const char *mti = "0420";
  if (d.flagDesfazimento == 1) {
    char hoje[5];
    DataHojeRedecard(hoje, nullptr);
    // A voucher reversal of another day is not sent.
    if (strncmp(data, hoje, 4) != 0) return 0;
    mti = "9300";
  } else {
    memset(&ctx->dados, 0, sizeof ctx->dados);
  }
  ContextoMontaRedecard monta{};
  monta.modulo = ctx;
  monta.desfazimento = &d;
  monta.envioEmvPendente = emvPendente.entrada;
  ctx->empresaAtual = e;
  char *msg = ctx->areas.msgHost;
  const int st = monta_msg_host(&monta, BUSCA_POR_MTI, mti, msg, sizeof ctx->areas.msgHost, nii);
  ApagaCartaoMontagem(&monta);
  if (st != 0) {
    AuditErroRedecard("Monta0420EnviaHost", "Erro monta %s", mti);
    QD_MemWipe(msg, sizeof ctx->areas.msgHost);
    return 0;
  }
  char terminal[9], nsu[7], estab[16], cartao[RLR_CARTAO_TAM + 1];
  Campo(terminal, d.regLog.bytes + RLR_TERMINAL);
  Campo(nsu, d.regLog.bytes + RLR_NSU);
  Campo(estab, d.regLog.bytes + RLR_ESTABELECIMENTO);
  Campo(cartao, d.regLog.bytes + RLR_CARTAO);
  MascaraNumeroCartao(cartao, "");
  // A full time-out table does not hold the reversal back: the retry table still has it.
  insere_tab_timeout(ctx, terminal, nsu, kTimeoutDesfazimento, empresa, CODIGO_DESFAZIMENTO, cartao,
                     msg, estab, data, CODIGO_DESFAZIMENTO, d.regLog.bytes[RLR_CODIGO_DESFEITO],
                     emvPendente.entrada != nullptr ? emvPendente.chave : nullptr);
  char id[9];
  memcpy(id, d.regLog.bytes, 8);
  id[8] = '\0';
  char modo[4];
  Campo(modo, d.regLog.bytes + RLR_MODO_ENTRADA);
  envia_host(ctx, modo, 0, id, msg, monta.tamanho);
  MarcaEnvioEmvEnviado(e, &emvPendente);
  QD_MemWipe(msg, sizeof ctx->areas.msgHost);
  QD_MemWipe(cartao, sizeof cartao);
  return 1;
}

int PassoDesfazimento(ContextoRedecard *ctx) {
  int enviados = 0;
  for (int n = 0; n < kMaximoPorPasso; ++n) {
    char nsu[7], data[5], empresa[9];
    if (!ProximoDesfazimentoVencido(&g_cursor, nsu, data, empresa)) break;
    // Rescheduled first (or freed once its attempts are spent); this pass's send goes out
    // either way.
    ReagendaDesfazimento(ctx, g_cursor);
    if (LeDesfazimento(empresa, nsu, data)) {
      enviados += Monta0420EnviaHost(ctx, data);
    } else {
      ProcessoRedecard *p = ProcessoAtualRedecard();
      if (p != nullptr && p->trace) {
        printf("desfazimento nao encontrado no log\n");
        fflush(stdout);
      }
    }
    ApagaTrabalho();
  }
  return enviados;
}

int32_t desfazimento(void *) {
  ProcessoRedecard *p = ProcessoAtualRedecard();
  for (;;) {
    QD_RelogioDorme(kPassoMs);
    TravaTransacao trava(p);
    PassoDesfazimento(p->ctx);
  }
  return 0;
}

}  // namespace redecard
