// inicio_log_redecard: the start-up scan (see the header).
#include "inicio_log_redecard.h"

#include <string.h>

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "campos_decimais.h"
#include "confirmacao_redecard.h"
#include "data_redecard.h"
#include "datas_horas.h"
#include "desfaz_redecard.h"
#include "libcomdrivers.h"
#include "log_redecard.h"
#include "processo_redecard.h"
#include "nbibllog.h"
#include "parada.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

constexpr int kLote = 100;
constexpr uint32_t kPausaMs = 100;
constexpr uint8_t kOfflineEnviada = '$';
constexpr uint8_t kOfflineArmazenada = '#';

struct BlocoLeTodoLog {
  T_CONTROLE_PROCURA_LOG_st *procura;
  char mmdd[5];
};

// The scan and the start and stop paths meet here.
std::mutex g_m;
std::condition_variable g_cv;
bool g_linkPronto = false;
bool g_emCurso = false;
bool g_encerrando = false;
int g_antecipacoes = 0;  // threads resending reversals after the driver's return
// When the scan began, "YYYYMMDDhhmmss" on the module's clock: records written before it are an
// earlier run's.
char g_inicioScan[15];

template <size_t N>
void Campo(char (&saida)[N], const uint8_t *origem) {
  memcpy(saida, origem, N - 1);
  saida[N - 1] = '\0';
}

bool Encerrando() {
  std::lock_guard<std::mutex> t(g_m);
  return g_encerrando || ParadaSolicitada();
}

void MarcaInicioScan() {
  struct tm agora;
  QD_RelogioLocal(&agora);
  strftime(g_inicioScan, sizeof g_inicioScan, "%Y%m%d%H%M%S", &agora);
}

// Written before the scan began, so by an earlier run: this run's own sales, approved while the
// scan goes on, wait for their PDV's word only seconds. Compared as "MMDDhhmmss", with the year
// of the complement in front when it holds one.
bool DeExecucaoAnterior(const RegLogRedecard &r, const ComplementoLogRedecard &c) {
  if (g_inicioScan[0] == '\0') MarcaInicioScan();
  return GravadoAteMomento(c.bytes + CLR_ANO, r.bytes + RLR_DATA, r.bytes + RLR_HORA, g_inicioScan) != 0;
}

// A sale an earlier run left approved and waiting for the PDV's word. The PDV may have sent its
// confirmation and lost it with that run, or may not have answered yet: nothing here tells the
// two apart, so the record keeps its state, where the PDV's pending confirmation or refusal
// (134, 135) or an undo still settle it, and the start names it to the operator and in the audit
// trail with the key those take, "MMDD" and NSU.
void AvisaAguardandoPdv(const RegLogRedecard &r, const char *empresa, const char *nsu,
                        const char *mmdd) {
  char terminal[9], valor[RLR_VALOR_TAM + 1];
  Campo(terminal, r.bytes + RLR_TERMINAL);
  memcpy(valor, r.bytes + RLR_VALOR, RLR_VALOR_TAM);
  valor[RLR_VALOR_TAM] = '\0';
  static const char kFormato[] =
      "Transacao aprovada sem confirmacao do PDV: empresa %s terminal %s data %s NSU %s valor %s "
      "estado %u";
  AuditRedecard("ProcessaLogInicio", kFormato, empresa, terminal, mmdd, nsu, valor,
                r.bytes[RLR_ESTADO]);
  MensagemRedecard("ProcessaLogInicio", kFormato, empresa, terminal, mmdd, nsu, valor,
                   r.bytes[RLR_ESTADO]);
}

// A record whose frame to the host an earlier run may have left untaken: a confirmation (the
// PDV's or the manager's) or the manager's refusal whose reversal only its frame carries.
bool AguardaEntrega(uint8_t estado) {
  return EstadoConfirmadaEntregue(estado) != 0 || estado == ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR;
}

void Fim(BlocoLeTodoLog *b) {
  FinalizaProcuraRegistroLog(&b->procura);
  QD_MemFree(b);
  std::lock_guard<std::mutex> t(g_m);
  g_emCurso = false;
  g_cv.notify_all();
}

}  // namespace

int TrataRegistroInicio(ContextoRedecard *ctx, const RegLogRedecard *lido, const char *mmdd) {
  if (lido->bytes[RLR_REDE] != REDE_REDECARD) return 0;
  const uint8_t codigo = lido->bytes[RLR_CODIGO_TRN], estado = lido->bytes[RLR_ESTADO];
  char nsu[7], empresa[9], estab[16];
  Campo(nsu, lido->bytes + RLR_NSU);
  Campo(empresa, lido->bytes + RLR_EMPRESA);
  Campo(estab, lido->bytes + RLR_ESTABELECIMENTO);
  if (codigo == CODIGO_DESFAZIMENTO) {
    if (estado == ESTADO_FINALIZADA || ProcuraTabDesfazimento(nsu, empresa, nullptr)) return 0;
    return InsereTabDesfazimento(nsu, mmdd, empresa, 1);
  }
  if (estado != ESTADO_PENDENTE && estado != kOfflineEnviada && estado != ESTADO_APROVADA &&
      !AguardaEntrega(estado))
    return 0;
  // A record with a time-out entry was sent by this run and is left to it; the others are read
  // again, since this run's traffic goes on beside the scan.
  if (procura_tab_timeout(PROCURA_TIMEOUT_NSU, nsu, estab, nullptr)) return 0;
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  if (estado == ESTADO_APROVADA) {
    if (LeLog(empresa, &r, &c, nsu, mmdd) == 0 && r.bytes[RLR_ESTADO] == ESTADO_APROVADA &&
        r.bytes[RLR_CODIGO_TRN] == codigo && DeExecucaoAnterior(r, c))
      AvisaAguardandoPdv(r, empresa, nsu, mmdd);
    QD_MemWipe(&r, sizeof r);
    QD_MemWipe(&c, sizeof c);
    return 0;
  }
  int feito = 0;
  if (LeLog(empresa, &r, &c, nsu, mmdd) == 0 && r.bytes[RLR_ESTADO] == estado &&
      r.bytes[RLR_CODIGO_TRN] == codigo) {
    if (EstadoConfirmadaEntregue(estado) != 0) {
      // Confirmed by the PDV or the manager, its host confirmation perhaps lost with an earlier
      // run: sent again (the host ignores a repeated one), the record finished once the link
      // has it.
      feito = ReenviaConfirmacaoPendente(ctx, &r, &c, mmdd);
    } else if (estado == ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR) {
      // Refused by the manager, the only frame of its reversal perhaps lost with an earlier
      // run: reversed again, the record finished once the link has the frame.
      feito = ReenviaNaoConfirmacaoPendente(ctx, &r, &c, mmdd);
    } else {
      if (estado == ESTADO_PENDENTE) {
        memcpy(r.bytes + RLR_RESPOSTA, "00", 2);
        r.bytes[RLR_ESTADO] = ESTADO_DESFEITA;
        GravaDesfazimento(ctx, nsu, empresa, mmdd, &r, &c);
      } else {
        r.bytes[RLR_ESTADO] = kOfflineArmazenada;
      }
      if (GravaLogRedecard(empresa, &r, &c, nsu, mmdd) != 0)
        AuditErroRedecard("ProcessaLogInicio", "Erro no GravaLog");
      feito = 1;
    }
  }
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
  return feito;
}

void TrataLeTodoLog() {
  auto *b = static_cast<BlocoLeTodoLog *>(QD_MemMallocZero(sizeof(BlocoLeTodoLog)));
  if (b == nullptr) {
    AuditErroRedecard("TrataLeTodoLog", "Falta mem. LeTodoLog");
    MensagemRedecard("TrataLeTodoLog", "Falta mem. LeTodoLog");
    return;
  }
  MarcaInicioScan();
  int ano = 0;
  DataHojeRedecard(b->mmdd, &ano);
  if (IniciaProcuraRegistroLog(&b->procura, nullptr, b->mmdd, 0) != 0) {
    uint64_t mm = 0, dd = 0;
    LeDecimalFixo(b->mmdd, 2, &mm);
    LeDecimalFixo(b->mmdd + 2, 2, &dd);
    int mes = static_cast<int>(mm), dia = static_cast<int>(dd);
    DecrementaData(&dia, &mes, &ano);
    const unsigned m = static_cast<unsigned>(mes) % 100u, d = static_cast<unsigned>(dia) % 100u;
    b->mmdd[0] = static_cast<char>('0' + m / 10);
    b->mmdd[1] = static_cast<char>('0' + m % 10);
    b->mmdd[2] = static_cast<char>('0' + d / 10);
    b->mmdd[3] = static_cast<char>('0' + d % 10);
    if (IniciaProcuraRegistroLog(&b->procura, nullptr, b->mmdd, 0) != 0) {
      AuditErroRedecard("TrataLeTodoLog", "LeTodoLog-nao leu log");
      QD_MemFree(b);
      return;
    }
  }
  {
    std::lock_guard<std::mutex> t(g_m);
    g_emCurso = true;
    g_encerrando = false;
  }
  QD_THREAD *thread = nullptr;
  const QD_STATUS st = QD_ThreadCreate(&thread, ProcessaLogInicio, b, nullptr);
  if (st != 0) {
    erro_cria_thread("LeTodoLog", st, 0);
    Fim(b);
    return;
  }
  QD_ThreadDetach(&thread);
}

void LiberaLeTodoLog() {
  std::lock_guard<std::mutex> t(g_m);
  g_linkPronto = true;
  g_cv.notify_all();
  DefineAvisoRetornoCanal(AvisoRetornoDriver);
}

void AntecipaDesfazimentos() {
  struct Chave {
    char nsu[7], data[5], empresa[9];
  };
  std::vector<Chave> chaves;
  // Every entry, past the table's bound too.
  for (uint32_t i = 0; const EntradaTabDesfazimento *e = EntradaDesfazimento(i); ++i) {
    if (e->livre) continue;
    Chave k{};
    memcpy(k.nsu, e->nsu, sizeof e->nsu);
    memcpy(k.data, e->data, sizeof e->data);
    memcpy(k.empresa, e->empresa, 8);
    chaves.push_back(k);
  }
  // Taken out and put back due now: a new entry with a new round of attempts, since those spent
  // while the driver was away reached nobody.
  for (const Chave &k : chaves) {
    RetiraTabDesfazimento(k.nsu, k.empresa);
    InsereTabDesfazimento(k.nsu, k.data, k.empresa, 1);
  }
}

void AvisoRetornoDriver(int16_t) {
  {
    std::lock_guard<std::mutex> t(g_m);
    if (g_encerrando) return;
    ++g_antecipacoes;
  }
  // Not on the link's writer thread: the work waits for the transaction mutex.
  QD_THREAD *thread = nullptr;
  const QD_STATUS st = QD_ThreadCreate(&thread, AntecipaDesfazimentosThread, nullptr, nullptr);
  if (st != 0) {
    erro_cria_thread("AntecipaDesfazimentos", st, 0);
    std::lock_guard<std::mutex> t(g_m);
    --g_antecipacoes;
    g_cv.notify_all();
    return;
  }
  QD_ThreadDetach(&thread);
}

int32_t AntecipaDesfazimentosThread(void *) {
  ProcessoRedecard *p = ProcessoAtualRedecard();
  if (p != nullptr && !Encerrando()) {
    TravaTransacao trava(p);
    if (!ParadaSolicitada()) AntecipaDesfazimentos();
  }
  std::lock_guard<std::mutex> t(g_m);
  --g_antecipacoes;
  g_cv.notify_all();
  return 0;
}

int32_t ProcessaLogInicio(void *argumento) {
  auto *b = static_cast<BlocoLeTodoLog *>(argumento);
  {
    // Its reversals go out at once, not into a link not yet open.
    std::unique_lock<std::mutex> t(g_m);
    g_cv.wait(t, [] { return g_linkPronto || g_encerrando; });
  }
  ProcessoRedecard *p = ProcessoAtualRedecard();
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  for (int lidos = 0; !Encerrando(); ++lidos) {
    if (lidos > 0 && lidos % kLote == 0) QD_RelogioDorme(kPausaMs);
    if (LeProcuraRegistroLog(b->procura, &r, &c) != 0) break;
    if (r.bytes[RLR_REDE] != REDE_REDECARD) continue;
    const uint8_t estado = r.bytes[RLR_ESTADO];
    const bool candidato = r.bytes[RLR_CODIGO_TRN] == CODIGO_DESFAZIMENTO
                               ? estado != ESTADO_FINALIZADA
                               : estado == ESTADO_PENDENTE || estado == kOfflineEnviada ||
                                     estado == ESTADO_APROVADA || AguardaEntrega(estado);
    if (!candidato) continue;
    TravaTransacao trava(p);
    if (ParadaSolicitada()) break;
    TrataRegistroInicio(p->ctx, &r, b->mmdd);
  }
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
  Fim(b);
  return 0;
}

int LeTodoLogEmCurso() {
  std::lock_guard<std::mutex> t(g_m);
  return g_emCurso ? 1 : 0;
}

void AguardaFimLeTodoLog() {
  std::unique_lock<std::mutex> t(g_m);
  g_encerrando = true;
  g_cv.notify_all();
  g_cv.wait(t, [] { return !g_emCurso && g_antecipacoes == 0; });
}

}  // namespace redecard
