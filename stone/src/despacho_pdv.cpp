// despacho_pdv: the request reader, the per-request worker and the terminal opening and
// closing.
#include "despacho_pdv.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "campospdv.h"
#include "confirmacao_pdv.h"
#include "estados_log.h"
#include "interpdv.h"
#include "log_stone.h"
#include "nivel_audit.h"
#include "parada.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "respostas_pdv.h"
#include "tabelas_stone.h"
#include "tabempr.h"
#include "transacao_pdv.h"

namespace stone {

namespace {

// Takes requests off the PDV queue and runs each one on a counted worker. The reader fills a new
// buffer and hands it over; the worker builds a log record from the header, picks a handler by
// message type, sends the receipt, then wipes and frees what it used. The buffer has one owner at
// a time: the reader until the start succeeds, the worker afterwards. All counted work shares one
// counter under a mutex, which is what a stop waits on.
constexpr uint8_t kTipoTransacao = 1;
constexpr uint8_t kTipoDesfazimento = 2;
constexpr uint8_t kTipoConfirmacao = 128;
constexpr uint8_t kTipoNaoConfirmacao = 129;
constexpr uint8_t kTipoConfirmacaoPendencia = 134;
constexpr uint8_t kTipoNaoConfirmacaoPendencia = 135;

// Workers still running, so that a stop can let them finish.
std::mutex g_travaAtivos;
std::condition_variable g_semAtivos;
// Read and changed only with g_travaAtivos held. It also covers work whose thread is still being
// created.
int g_ativos = 0;

void MudaAtivos(int delta) {
  std::lock_guard<std::mutex> trava(g_travaAtivos);
  g_ativos += delta;
  // Notified with the lock held, so a waiter cannot miss the change between testing the count and
  // going to sleep.
  if (g_ativos == 0) g_semAtivos.notify_all();
}

// The header fields every reply and log record is built from.
void PreencheRegistro(const uint8_t *m, RegistroLogStone *r) {
  // No terminator is written after versao, num_pdv or texto0001, unlike terminal and empresa.
  memcpy(r->versao, m + PDV_POS_VERSAO, 2);
  r->Codigo_trn[0] = m[PDV_POS_CODIGO_TRN];
  r->Codigo_trn[1] = 0;
  memcpy(r->terminal, m + PDV_POS_TERMINAL, PDV_TAM_TERMINAL);
  r->terminal[PDV_TAM_TERMINAL] = '\0';
  memcpy(r->num_pdv, m + PDV_POS_NUM_PDV, PDV_TAM_NUM_PDV);
  r->byte15 = m[15];
  memcpy(r->empresa, m + PDV_POS_EMPRESA, PDV_TAM_EMPRESA);
  r->empresa[PDV_TAM_EMPRESA] = '\0';
  memcpy(r->texto0001, "0001", 4);
}

// The pointers are lent for the call only: TrataMsgPdv wipes all of them once the handler returns,
// so a handler must not keep one.
typedef void (*TRATADOR_PDV_FN)(const void *, uint32_t, RegistroLogStone *, ComplementoLogStone *,
                                DadosTransacaoStone *);

TRATADOR_PDV_FN TratadorDoTipo(uint8_t tipo) {
  switch (tipo) {
    case kTipoTransacao: return TrataTransacaoPdv;
    case kTipoDesfazimento: return TrataDesfazimentoPdv;
    case kTipoConfirmacao: return TrataConfirmacaoPdv;
    case kTipoNaoConfirmacao: return TrataNaoConfirmacaoPdv;
    case kTipoConfirmacaoPendencia: return TrataConfirmacaoPendencia;
    case kTipoNaoConfirmacaoPendencia: return TrataNaoConfirmacaoPendencia;
    // Null makes TrataMsgPdv refuse the request with "Trn nao existe".
    default: return nullptr;
  }
}

// Pairs the real function with its argument, so that ExecutaContado can run it and then lower the
// count.
struct TrabalhoContado {
  QD_THREAD_FUNC funcao;
  void *argumento;
};

int32_t ExecutaContado(void *argumento) {
  const TrabalhoContado trabalho = *static_cast<TrabalhoContado *>(argumento);
  const int32_t rc = trabalho.funcao(trabalho.argumento);
  // Undoes the raise made in IniciaTrabalhoContado. It comes after the function returns, so the
  // work stays counted to its end.
  MudaAtivos(-1);
  return rc;
}

}  // namespace

int IniciaTrabalhoContado(QD_THREAD_FUNC funcao, void *argumento) {
  if (funcao == nullptr) return 22;
  TrabalhoContado trabalho = {funcao, argumento};
  // Raised before the thread exists: if raised afterwards, a stop could see zero while the new
  // work was already running.
  MudaAtivos(1);
  // Detached (no thread handle asked for), so the pool runs it as a job; the record travels as
  // a copy inside the start.
  const QD_STATUS rc =
      QD_ThreadCreateEx(nullptr, ExecutaContado, &trabalho, sizeof trabalho, nullptr);
  // A failed start never reaches ExecutaContado, so the count is put back here.
  if (rc != 0) MudaAtivos(-1);
  return rc;
}

int IniciaTrataMsgPdv(uint8_t *requisicao, uint32_t) {
  if (requisicao == nullptr) return 22;
  // The length is not passed on; the worker works it out again from the header.
  return IniciaTrabalhoContado(TrataMsgPdv, requisicao);
}

int AguardaTrabalhadoresPdv(int segundos) {
  std::unique_lock<std::mutex> trava(g_travaAtivos);
  // The condition is tested before sleeping and at each wake-up, so the call returns at once when
  // nothing runs and a spurious wake-up does not end the wait. The lock is released during the
  // sleep, which lets workers lower the count.
  return g_semAtivos.wait_for(trava, std::chrono::seconds(segundos), [] { return g_ativos == 0; })
             ? 1
             : 0;
}

int32_t RecebeMsgPdv(void *) {
  for (;;) {
    // A new buffer for each request, since a started worker keeps the previous one and frees it
    // itself.
    auto *buffer = static_cast<uint8_t *>(QD_MemMalloc(TAM_BUFFER_REQUISICAO));
    if (buffer == nullptr) {
      RegistraAudit("Falha ao tentar alocar memoria [1]");
      continue;
    }
    const uint16_t lido = recebe_pdv(buffer, TAM_BUFFER_REQUISICAO);
    if (lido == 0) {
      QD_MemFree(buffer);
      // The reading is interrupted only at the stop of the process.
      if (ParadaSolicitada()) return 0;
      RegistraAudit("Falha no recebe_pdv");
      continue;
    }
    if (IniciaTrataMsgPdv(buffer, lido) != 0) {
      RegistraAudit("ERRO no QD_ThreadInit - TrataMsgPdv");
      // The start failed, so the buffer still belongs to the reader. The answer is built from it
      // and has to go out before the free.
      EnviaServicoIndisponivel(buffer);
      QD_MemFree(buffer);
    }
  }
}

int32_t TrataMsgPdv(void *argumento) {
  auto *m = static_cast<uint8_t *>(argumento);
  if (m == nullptr) return 0;
  RegistroLogStone registro;
  ComplementoLogStone complemento;
  auto *dados = static_cast<DadosTransacaoStone *>(QD_MemMalloc(sizeof(DadosTransacaoStone)));
  memset(&registro, 0, sizeof registro);
  memset(&complemento, 0, sizeof complemento);
  // Without this memory no handler runs and no receipt is sent, but the request buffer is still
  // wiped and freed below.
  if (dados == nullptr) {
    RegistraAudit("Falha ao tentar alocar memoria [2]");
    EnviaServicoIndisponivel(m);
  } else {
    memset(dados, 0, sizeof *dados);
    const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(m);
    // The header states only the data length: 100 data bytes give 100 + PDV_TAM_HEADER.
    const uint32_t tamanho = static_cast<uint32_t>(PdvTamDados(h)) + PDV_TAM_HEADER;
    PreencheRegistro(m, &registro);
    TRATADOR_PDV_FN tratador = TratadorDoTipo(m[PDV_POS_TIPO_MSG]);
    if (tratador != nullptr)
      tratador(m, tamanho, &registro, &complemento, dados);
    else
      EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Trn nao existe", "S4", &registro);
    // A confirmation's handling has rewritten its record by now, whatever it found: the
    // manager, which keeps the confirmation until this receipt, may let it go.
    EnviaReciboPdv(m, static_cast<uint16_t>(tamanho));
    QD_MemWipe(dados, sizeof *dados);
    QD_MemFree(dados);
  }
  QD_MemWipe(&registro, sizeof registro);
  QD_MemWipe(&complemento, sizeof complemento);
  // Wipes the full allocation, not just the bytes received, so whoever starts this worker must
  // pass a buffer of TAM_BUFFER_REQUISICAO bytes.
  QD_MemWipe(m, TAM_BUFFER_REQUISICAO);
  QD_MemFree(m);
  return 0;
}

void TrataTransacaoPdv(const void *requisicao, uint32_t tamanho,
                       RegistroLogStone *registro, ComplementoLogStone *complemento,
                       DadosTransacaoStone *dados) {
  // Codes 1 and 3 open, 2 and 4 close; the second of each pair goes without the normal answer.
  switch (registro->Codigo_trn[0]) {
    case 1:
    case 3: TrataAberturaPdv(requisicao, tamanho, registro, complemento, dados); break;
    case 2:
    case 4: TrataFechamentoPdv(requisicao, tamanho, registro, complemento, dados); break;
    default: TrataTrnPdv(requisicao, tamanho, registro, complemento, dados); break;
  }
}

void TrataFechamentoPdv(const void *, uint32_t, RegistroLogStone *registro,
                        ComplementoLogStone *, DadosTransacaoStone *) {
  // Code 4 closes without an answer.
  if (registro->Codigo_trn[0] != 4) EnviaRespostaPdv(0, "Terminal Fechado", nullptr, registro);
}

void TrataAberturaPdv(const void *requisicao, uint32_t, RegistroLogStone *registro,
                      ComplementoLogStone *complemento, DadosTransacaoStone *dados) {
  // With code 3, success and an unknown company go unanswered, while a failed reading of the
  // settings or a failed opening is reported for both codes.
  const bool responde = registro->Codigo_trn[0] == 1;
  char codigo[9];
  EmpresaDoRegistroLog(codigo, registro);
  RegEmpresaStone empresa;
  memset(&empresa, 0, sizeof empresa);
  // Once this succeeds, each way out below has to release the copy.
  if (!ObtemEmpresa(codigo, &empresa)) {
    if (responde) EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Nao existe conf.", "S5", registro);
    return;
  }
  if (empresa.estado == ESTADO_EMPRESA_A_ABRIR) {
    if (LeConfiguracoesEmpresa(&empresa) != 0) {
      EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Nao existe conf.", "S5", registro);
      RegistraAudit("Erro [1] - TrataAberturaPdv");
      LiberaCopiaEmpresa(&empresa);
      return;
    }
    // One worker opens; the others find the company opening (3) or already open (1).
    if (TrocaEstadoEmpresa(&empresa, ESTADO_EMPRESA_A_ABRIR, ESTADO_EMPRESA_ABRINDO)) {
      // Only the worker that won the state change gets here. When no tables load, the company's
      // directory is created before the opening is requested.
      if (!CarregaTabelasEmpresa(&empresa)) CriaDiretorioEmpresa(empresa.codigo);
      if (!SolicitaAbertura(&empresa, registro, complemento, dados, nullptr)) {
        // The PDV hears of the failed opening once.
        EnviaServicoIndisponivel(requisicao);
        LiberaCopiaEmpresa(&empresa);
        return;
      }
    }
  }
  // Still waiting to be opened at this point counts as a failed opening: a record in progress is
  // rewritten as failed, with code 99, before the refusal goes out.
  if (empresa.estado == ESTADO_EMPRESA_A_ABRIR) {
    if (registro->estado == ESTADO_LOG_EM_ANDAMENTO) {
      registro->estado = ESTADO_LOG_FALHA;
      // Three bytes, so the terminator goes along with the two digits.
      memcpy(registro->codigoResposta, "99", 3);
      if (RegravaRegistroLog(registro, complemento) != 0)
        RegistraAudit("Erro GravaLog - TrataComunicacaoHostTimeoutAbertura");
    }
    EnviaServicoIndisponivel(requisicao);
    LiberaCopiaEmpresa(&empresa);
    return;
  }
  // Only the waiting state was turned away above, so a PDV whose company is being opened by
  // another worker gets this answer too.
  if (responde) EnviaRespostaPdv(0, "Terminal Aberto", nullptr, registro);
  // The BIN table needs all three: code 3, an open company and a SolicitaCarga field in the
  // request. It is sent from the copy, hence before the release.
  if (registro->Codigo_trn[0] == 3 && empresa.estado == ESTADO_EMPRESA_ABERTA &&
      BuscaCampoPdv("SolicitaCarga", requisicao) != nullptr)
    EnviaTabelaBinsPdv(&empresa);
  LiberaCopiaEmpresa(&empresa);
}

}  // namespace stone
