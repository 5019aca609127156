// modulo_safra: start-up, threads and the one-second loop (see modulo_safra.h).
#include "modulo_safra.h"

#include <stdlib.h>
#include <string.h>

#include "areas_safra.h"
#include "bandeira.h"
#include "bandeira_revisao.h"
#include "campospdv.h"
#include "comunicacao_driver.h"
#include "consolebasico.h"
#include "empresas_safra.h"
#include "lote_envio_safra.h"
#include "leitor_pdv_lote.h"
#include "expira_safra.h"
#include "interpdv.h"
#include "intercom.h"
#include "libcomdrivers.h"
#include "nbibllog.h"
#include "prodmorvo.h"
#include "qd_mem.h"
#include "quadro_modulo.h"
#include "raiz_produto.h"
#include "rot_arqs.h"
#include "trace_safra.h"
#include "trata_pdv.h"
#include "trata_resp_safra.h"
#include "vigia_ini.h"

namespace safra {

QD_MUTEX *g_mutexModuloSafra;
int32_t g_traceConsoleSafra;
int g_bandeiraHabilitadaSafra;

namespace {

int g_estadoDia;
int g_diasAtivo;
TRATA_MSG_HOST_FN g_tratadorMsgHost;

// A log record belongs to this module when it carries the network number.
int TemComplementoSafra(const void *registro) {
  return RedeRegLog(static_cast<const RegLogSafra *>(registro)) == REDE_SAFRA;
}

// Handles one request under the module mutex.
void Trata(void *, const uint8_t *requisicao, uint16_t tamanho) {
  memcpy(g_requisicaoSafra, requisicao, tamanho);
  g_tamRequisicaoSafra = tamanho;
  DespachaMsgPdv();
  LimpaAreasRequisicao();
}

void Trava(void *) { QD_MutexLock(&g_mutexModuloSafra); }
void Destrava(void *) { QD_MutexUnlock(&g_mutexModuloSafra); }
int EntraLote(const uint8_t *requisicao, uint16_t tamanho) {
  return RequisicaoTransacaoSafra(requisicao, tamanho);
}
int AbreLote() { return AbreLoteEnvioSafra(); }
void FechaLote() { FechaLoteEnvioLeitorSafra(&g_mutexModuloSafra); }
void Aviso(void *, const char *texto) { MensagemSafra("RxPdv", __LINE__, "%s", texto); }

// A thread that could not start: the console line with the console trace on, the operator
// message with its name, and the end of the process when the module cannot go on without it.
void FalhaThread(const char *nome, QD_STATUS, int fatal) {
  if (g_traceConsoleSafra) ImprimeDebug("ERRO no QD_ThreadInit\n");
  MensagemSafra("IniciaThreadSafra", __LINE__, "ERRO no QD_ThreadInit (%s)", nome);
  if (fatal) exit(1);
}

void Tick(void *) { TickModuloSafra(); }

}  // namespace

int IniciaThreadSafra(QD_THREAD_FUNC corpo, const char *nome, int obrigatoria) {
  return IniciaThreadModulo(nome, corpo, nullptr, obrigatoria, nullptr, nullptr, FalhaThread) == 0;
}

void LoopPrincipalSafra(void) {
  LoopPrincipalModulo(1000, g_mutexModuloSafra, Tick, nullptr);
}

int inicializa(int legado) {
  const char *trace = getenv("MORVOTRACE");
  g_traceConsoleSafra = trace != nullptr && strcmp(trace, "OFF") != 0;
  HabilitaDebug(g_traceConsoleSafra);
  if (QD_MutexCreate(&g_mutexModuloSafra, 0) != 0) FinalizaComErro(9);
  AbreAuditPadrao();
  if (DefineDiretorioRaiz("") != 0) {
    MensagemSafra("inicializa", __LINE__, "Erro ao definir diretorio raiz do Morvo");
    return 0;
  }
  InicializaTabelaEmpresasSafra();
  if (DefineEstruturaLog("dat", REGLOG_SAFRA_TAMANHO, "296", COMPLEMENTO_SAFRA_TAMANHO,
                         RLS_NUMERO_COMPLEMENTO, TemComplementoSafra, REDE_SAFRA, RLS_CARTAO,
                         RLS_CARTAO_TAM, 0, 0) != 0) {
    MensagemSafra("inicializa", __LINE__, "Erro na definicao da Log");
    return 0;
  }
  DefineCamposEspelhoComplemento(0, CLS_ROTULO_CARTAO, CLS_ROTULO_CARTAO_TAM, CLS_GRUPO_BIN,
                                 CLS_GRUPO_BIN_TAM, 0u);
  if (!IniciaThreadSafra(TabEstab, "TabEstab", 0)) return 0;
  if (g_traceConsoleSafra) ImprimeDebug("inicializa_comunicacao_pdv\n");
  InicializaProdutoMorvo(REDE_SAFRA);
  inicia_comunicacao_pdv(legado, REDE_SAFRA, 1);
  DefineRedeIntercom(REDE_SAFRA);
  IniciaComunicacao(REDE_SAFRA, COMDRIVERS_LADO_MODULO, legado);
  DefineTratadorMsgHost(trata_msg_host);
  g_bandeiraHabilitadaSafra = BandeiraHabilitada();
  if (g_bandeiraHabilitadaSafra) CarregaBandeiras();
  return 1;
}

int EstadoDiaSafra(void) { return g_estadoDia; }
int DiasAtivoSafra(void) { return g_diasAtivo; }
void ReiniciaDiaSafra(void) {
  g_estadoDia = 0;
  g_diasAtivo = 0;
}

int verifica_novo_dia(const char *hora) {
  bool depois = memcmp(hora, "080000", 6) > 0;
  switch (g_estadoDia) {
    case 0:
      g_estadoDia = depois ? 2 : 1;
      return 0;
    case 1:
      if (!depois) return 0;
      ReiniciaEmpresasProntas();
      g_estadoDia = 2;
      ++g_diasAtivo;
      AuditSafra("verifica_novo_dia", __LINE__, "Versao " SAFRA_VERSAO " ativo por %d dias",
                 g_diasAtivo);
      return 1;
    default:
      if (!depois) g_estadoDia = 1;
      return 0;
  }
}

void DefineTratadorMsgHost(TRATA_MSG_HOST_FN tratador) { g_tratadorMsgHost = tratador; }

void TickModuloSafra(void) {
  ConcluiLoteEnvioSafra();
  ConfereArquivosIni();
  verifica_timeouts();
  char hora[8];
  ObtemHoraAtual(hora);
  verifica_novo_dia(hora);
}

int32_t RxPdv(void *) {
  const TRATADORES_LOTE_PDV tratadores = {nullptr, Trava, Destrava, Trata, EntraLote, AbreLote,
                                          FechaLote, Aviso, nullptr};
  return LePdvEmLotes(SAFRA_TAM_REQUISICAO, &tratadores);
}

namespace {

// One host message: the TPDU and the byte 0x41 lead it; a shorter message carries nothing.
void TrataMsgHost(char *recebido, uint16_t n) {
  if (n < 6) {
    AuditSafra("RxHost", __LINE__, "Mensagem do host descartada (%u bytes)", n);
  } else {
    memmove(recebido, recebido + 6, n - 6u);
    memset(recebido + n - 6, 0, 6);
    if (g_tratadorMsgHost != nullptr) g_tratadorMsgHost(recebido, n - 6u);
    else AuditSafra("RxHost", __LINE__, "Mensagem do host sem tratador");
  }
  QD_MemWipe(recebido, SAFRA_TAM_MSG_HOST);
  LimpaAreasMsgHost();
}

// Answers handled in one batch at most, as the requests.
constexpr uint32_t kRespostasPorLote = 32;

}  // namespace

int32_t RxHost(void *) {
  static char recebido[SAFRA_TAM_MSG_HOST];
  for (;;) {
    memset(recebido, 0, sizeof recebido);
    // The answer handler writes the received message to the audit trail once it knows where
    // its card fields are.
    uint16_t n = RecebeMsgHostSemTrace(recebido, sizeof recebido);
    if (n == 0) continue;
    TravaMutexModulo trava(g_mutexModuloSafra);
    // The answers already waiting rewrite their records, share one commit, then are replied.
    AbreLoteRespostasSafra();
    uint32_t tratadas = 0;
    do {
      TrataMsgHost(recebido, n);
    } while (++tratadas < kRespostasPorLote &&
             (n = RecebeMsgHostCfg(recebido, sizeof recebido, INTERCOM_RECEBE_SEM_ESPERA)) > 0);
    FechaLoteRespostasSafra();
  }
}

}  // namespace safra
