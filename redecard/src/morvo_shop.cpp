// morvo_shop: the process frame of a Redecard program (see the header).
#include "morvo_shop.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "bandeira.h"
#include "comunicacao_driver.h"
#include "consolebasico.h"
#include "controle_redecard.h"
#include "desfaz_redecard.h"
#include "despacho_redecard.h"
#include "empresas_redecard.h"
#include "fila_desfaz_redecard.h"
#include "inicio_log_redecard.h"
#include "aguardando_redecard.h"
#include "inicializa_modulo.h"
#include "interpdv.h"
#include "intercom.h"
#include "libcomdrivers.h"
#include "log_redecard.h"
#include "lote_envio_redecard.h"
#include "montamsg_campos_redecard.h"
#include "nbibllog.h"
#include "parada.h"
#include "prodmorvo.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "quadro_modulo.h"
#include "raiz_produto.h"
#include "registros_redecard.h"
#include "reimpr_cupom_morvo.h"
#include "rottabcashback_redecard.h"
#include "respostas_redecard.h"
#include "rot_arqs.h"
#include "trace_redecard.h"
#include "timeout_host_redecard.h"
#include "trata_msg_host_redecard.h"
#include "tracebasico.h"
#include "passagem_offline_redecard.h"
#include "trataoffline_redecard.h"
#include "ultima_trn_redecard.h"
#include "vigia_ini.h"
#include "virada_dia_redecard.h"

namespace redecard {

namespace {

// The pass counter is raised first and then compared with >, so it has to go past this value
// before the minute work runs.
constexpr uint32_t kPassosMinuto = 60;
constexpr uint32_t kLimiteReaberturas = 10;
constexpr char kMorvoCfg[] = "/morvo/./config/morvocfg.ini";

// The module's threads.
const LinhaThreadRedecard kThreads[] = {
    {"TabEstab", TabEstab, 1, ETAPA_APOS_ARQ_CONTROLE, nullptr},
    {"ApagaLogReimpressao", ApagaLogReimpressao, 0, ETAPA_APOS_CONFIG_GERAL, nullptr},
    {"RxPdv", RxPdv, 1, ETAPA_ENTRADA, nullptr},
    {"RxHost", RxHost, 1, ETAPA_ENTRADA, nullptr},
    {"desfazimento", desfazimento, 1, ETAPA_ENTRADA, nullptr},
    {"trn offline", EnviaTrnOffLine, 1, ETAPA_ENTRADA, nullptr},
    {"ConsomeFilaDesfaz", ConsomeFilaDesfaz, 0, ETAPA_APOS_LINKS, ParaConsomeFilaDesfaz},
};
// Also the size of the handle list, since a thread's handle is found by its row number in
// kThreads.
constexpr uint32_t kQuantidadeThreads = sizeof kThreads / sizeof kThreads[0];

void FalhaThread(const char *nome, QD_STATUS status, int fatal) {
  erro_cria_thread(nome, status, fatal);
}

// The day change's transition starts the old-file pass again, reported when it fails.
void IniciaLimpezaThread(ProcessoRedecard *processo) {
  // Name, body and the 0 for "not fatal" repeat the ApagaLogReimpressao row of kThreads; a change
  // to one must be made in the other. Nothing waits for this thread, so no handle is kept.
  IniciaThreadModulo("ApagaLogReimpressao", ApagaLogReimpressao, processo, 0, nullptr, nullptr,
                     FalhaThread);
}

// One pass of the main loop's work; the caller holds the transaction mutex.
void PassoSobTrava(void *argumento) {
  ProcessoRedecard *p = static_cast<ProcessoRedecard *>(argumento);
  ConcluiLoteEnvioRedecard();
  TrataTimeoutHost(p->ctx);
  TrataViradaDia(p);
  ConfereArquivosIni();
  // From 0, sixty passes bring the counter to 60, which is not above the limit; the 61st makes it
  // 61, runs the block and sets it back to 0.
  if (++p->passosMinuto > kPassosMinuto) {
    ConfigGeralRedecard &g = p->ctx->geral;
    // Both flags are read from the file again here, so an edited value takes effect without
    // restarting the process.
    const std::string cfg = PathRelativoRaiz(kMorvoCfg);
    g.bloqueioDaCargaTabela = QD_InifileGetInt("Redecard", "BloqueioDaCargaTabela", 0, cfg.c_str());
    g.bloqueioLocalAprovaParcialVoucher =
        QD_InifileGetInt("Redecard", "BloqueioLocalAprovaParcialVoucher", 0, cfg.c_str());
    // A count below the limit is left alone: 9 stays 9, while 10 or more goes back to 0.
    if (p->contadorReaberturas >= kLimiteReaberturas) p->contadorReaberturas = 0;
    TrataTimeoutCashBack(p->ctx);
    p->passosMinuto = 0;
  }
}

void CriaDiretorio(const char *caminho) {
  const std::string p = PathRelativoRaiz(caminho);
  QD_DirCreateOne(p.c_str());
}

// The order matters: the context and the mutex exist before the first thread starts, the general
// configuration is loaded before the threads that wait for it, and the links and the undo queue
// come before the queue's consumer. DefineProcessoRedecard must already have run, because
// IniciaThreadsEtapa takes the process from ProcessoAtualRedecard.
void Inicializa(ProcessoRedecard *p, const LayoutRedecard *layout, QD_THREAD **handles) {
  AtualizaDataVistaProcesso(p);
  AtualizaDataModuloProcesso(p);
  p->ctx = CriaContextoRedecard(layout);
  // Everything below uses the context through ctx, so start-up cannot go on without it.
  if (p->ctx == nullptr) FinalizaComErro(1);
  CriaMutexTransacao(p, QD_MutexObjInit);
  EsvaziaPdvsAguardando();
  InicializaTabDesfazimento();
  ContextoRedecard *ctx = p->ctx;
  AbreAuditPadrao();
  if (DefineLog(layout) != 0) exit(1);
  InicializaArqControle("005", TAM_REG_CONTROLE, REDE_REDECARD);
  IniciaThreadsEtapa(kThreads, kQuantidadeThreads, ETAPA_APOS_ARQ_CONTROLE, handles,
                     nullptr);
  TrataLeTodoLog();
  ReimprCupomMorvo_Inicializa(REDE_REDECARD, "@");
  CarregaConfigGeral(layout, &ctx->geral);
  IniciaThreadsEtapa(kThreads, kQuantidadeThreads, ETAPA_APOS_CONFIG_GERAL, handles,
                     nullptr);
  InicializaTabUltimaTrn();
  InicializaTabCashBack();
  VigiaArquivoIni(ArquivoBandeiras());
  if (BandeiraHabilitada()) {
    CarregaTabelaBandeiras(BANDEIRA_CREDITO);
    CarregaTabelaBandeiras(BANDEIRA_DEBITO);
  }
  // The parent directory comes first, as the second path lies inside it.
  CriaDiretorio("/morvo/./tmp/redecard/");
  CriaDiretorio("/morvo/./tmp/redecard/transmissao/");
  int32_t tipo = 0;
  // The type is 0 both when the layout does not read it and when reading fails; the second
  // assignment drops whatever a failed call may have left in tipo.
  if (layout->leComunicCnf && ObtemTipoComunicacao(&tipo) != 0) tipo = 0;
  ctx->geral.tipoComunicacao = tipo;
  LeAmbienteConstrutoresRedecard();
  if (p->trace) {
    printf("inicializa_comunicacao_pdv\n");
    fflush(stdout);
  }
  inicia_comunicacao_pdv(p->legado, REDE_REDECARD, 1);
  InicializaProdutoMorvo(REDE_REDECARD);
  DefineRedeIntercom(static_cast<int16_t>(REDE_REDECARD));
  ctx->linkDriver = IniciaComunicacao(static_cast<int16_t>(REDE_REDECARD),
                                      COMDRIVERS_LADO_MODULO, p->legado);
  LiberaLeTodoLog();
  EnviaLimpezaTabelasPdv();
  if (CriaFilaDesfazimento() != 0) AuditErroRedecard("inicializa", "Erro na criacao da fila de desfazimentos");
  // This step's row has a stop action, so its handle is stored for ParaThreadsRedecard.
  IniciaThreadsEtapa(kThreads, kQuantidadeThreads, ETAPA_APOS_LINKS, handles, nullptr);
}

}  // namespace

const LinhaThreadRedecard *TabelaThreadsRedecard(uint32_t *quantidade) {
  *quantidade = kQuantidadeThreads;
  return kThreads;
}

void IniciaThreadsEtapa(const LinhaThreadRedecard *linhas, uint32_t quantidade, int etapa,
                        QD_THREAD **handles, CriaThreadFn cria) {
  for (uint32_t i = 0; i < quantidade; ++i) {
    const LinhaThreadRedecard &l = linhas[i];
    if (l.etapa != etapa) continue;
    // The slot is the row's own index, not a count of threads started: ConsomeFilaDesfaz is row 6
    // and uses handles[6]. The array therefore needs one entry per row, even for rows that keep no
    // handle.
    QD_THREAD **handle = l.parada != nullptr && handles != nullptr ? &handles[i] : nullptr;
    IniciaThreadModulo(l.nome, l.corpo, ProcessoAtualRedecard(), l.fatal, handle, cria,
                       FalhaThread);
  }
}

// Must get the same table and handle array as IniciaThreadsEtapa, since both pair them by index.
void ParaThreadsRedecard(const LinhaThreadRedecard *linhas, uint32_t quantidade,
                         QD_THREAD **handles) {
  for (uint32_t i = 0; i < quantidade; ++i)
    if (linhas[i].parada != nullptr) linhas[i].parada(handles != nullptr ? &handles[i] : nullptr);
}

void CriaMutexTransacao(ProcessoRedecard *processo,
                        QD_STATUS (*inicia)(QD_MUTEX *mutex, uint32_t flags)) {
  if (inicia(&processo->mutex, 0) != 0) FinalizaComErro(9);
}

int EsperaComando(int32_t ms) {
  // A stop is passed on as 1 before the subtraction; other results are shifted, so 3 becomes 0.
  const int r = EsperaOuParada(ms);
  if (r == 1) return 1;
  return r - 3;
}

void PassoLoopRedecard(ProcessoRedecard *p) {
  // The guard lives until the function returns, so the whole pass runs under the lock.
  TravaTransacao trava(p);
  PassoSobTrava(p);
}

void LoopPrincipalRedecard(ProcessoRedecard *p) {
  // The loop is given the mutex along with the body, so it gets PassoSobTrava and not
  // PassoLoopRedecard, which takes the lock itself.
  LoopPrincipalModulo(1000, &p->mutex, PassoSobTrava, p);
}

int ExecutaModuloRedecard(int argc, char **argv, const LayoutRedecard *layout, int legado,
                          const char *nomeBuild) {
  // The address goes into meta, and the value is copied to the process only after InicializaModulo
  // has run.
  static int32_t trace;
  QD_BASICO_META meta = {
      layout->versao, layout->descricao, nomeBuild, layout->revisao, layout->dataCompilacao,
      "x86-32", "linux", "gcc12", "Morvo", "(c) Morvo", "Morvo", 1, argc, REDE_REDECARD, argv,
      &trace,
  };
  DefineLetraBuild('r');
  InicializaModulo(&meta, sizeof meta);
  HabilitaLog500k(0);

  // Static, so the pointer handed to the threads stays valid even after this function returns.
  static ProcessoRedecard processo;
  processo.legado = legado;
  processo.trace = trace;
  processo.iniciaLimpeza = IniciaLimpezaThread;
  DefineProcessoRedecard(&processo);
  std::vector<QD_THREAD *> handles(kQuantidadeThreads, nullptr);
  Inicializa(&processo, layout, handles.data());

  char versao[64];
  // The fixed text takes 8 characters and the terminator one, leaving 55 for version and label
  // together; anything longer is cut.
  snprintf(versao, sizeof versao, "Versao %s/%s", layout->versao, layout->etiqueta);
  TraceGravaAuditTexto(0, versao, "", "main", FONTE_REDECARD, __LINE__);
  MensagemRedecard("main", "%s ativado corretamente...", versao);
  // The threads that receive from the PDV and the host start only now, when Inicializa has
  // finished the state they work on.
  IniciaThreadsEtapa(kThreads, kQuantidadeThreads, ETAPA_ENTRADA, handles.data(), nullptr);

  LoopPrincipalRedecard(&processo);

  // The stop: each thread's own stop first, then the transaction mutex is kept, so no
  // transaction is cut while the process ends, and the log is closed whole.
  ParaThreadsRedecard(kThreads, kQuantidadeThreads, handles.data());
  AguardaFimLeTodoLog();
  QD_MutexObjLock(&processo.mutex);
  // The main loop did this on each pass; one last call covers what came after the final pass, and
  // it must precede closing the log.
  ConcluiLoteEnvioRedecard();
  EncerraLog();
  return 0;
}

}  // namespace redecard
