// The link to the PIN-pad monitor: see pinpad.h.
#include "pinpad.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>

#include "audit.h"
#include "audit_campos.h"
#include "catalogo.h"
#include "configuracao.h"
#include "console.h"
#include "entrega.h"
#include "ini_tilbex.h"
#include "mensagem_pdv.h"
#include "protecao_pdv.h"
#include "qd_byteorder.h"
#include "qd_relogio.h"
#include "saida_pdv.h"
#include "servicos.h"
#include "sistema.h"
#include "tab_pdvs.h"

namespace {

// The capture buffer and its count; both under the process-wide critical section.
uint8_t g_buffer[PINPAD_TAM_BUFFER];
int32_t g_usados = 0;

// Set by the send thread while its queue is open and its writes succeed.
std::atomic<int> g_link_ativo{0};
// The PIN-pad data switch (copies of network-5 requests), written by the settings readers.
std::atomic<int> g_envio_dpin{0};

// The capture switch and the time it was read, under the capture mutex.
HMTX g_trava_captura = 0;
std::atomic<bool> g_trava_criada{false};
int g_captura = 0;
bool g_captura_lida = false;
time_t g_captura_lida_em = 0;

std::atomic<bool> g_iniciada{false};

constexpr uint32_t kEsperaAbertura = 200;  // ms between two tries to open the monitor's queue
constexpr uint32_t kEsperaVazio = 100;     // ms before an empty buffer is looked at again
constexpr int kTentativasEscrita = 5;
constexpr uint32_t kEsperaEscrita = 500;
constexpr int kEventoErroFila = 71;

// Critical-section guard.
struct SecaoCritica {
  SecaoCritica() { DosEnterCritSec(); }
  ~SecaoCritica() { DosExitCritSec(); }
  SecaoCritica(const SecaoCritica &) = delete;
  SecaoCritica &operator=(const SecaoCritica &) = delete;
};

int64_t AgoraMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ConsoleVerbose(const char *formato, const char *nome) {
  if (!TraceConsoleTilbex()) return;
  printf(formato, nome);
  fflush(stdout);
}

int LeCapturaIni() {
  return LeIniInt("Geral", "HabilitaCapturaDadosPinPad", 0, PINPAD_CTRL_INI);
}

// The capture switch, read again when it was never read or its reading is more than 300 s
// old. Called inside the critical section, which is always taken before the capture mutex.
int CapturaLigada() {
  if (!g_trava_criada.load()) return 0;
  DosRequestMutexSem(g_trava_captura, TLX_SEM_INDEFINIDO);
  time_t agora = QD_RelogioSegundos();
  if (!g_captura_lida || agora - g_captura_lida_em > PINPAD_RELEITURA_S) {
    g_captura_lida = true;
    g_captura_lida_em = agora;
    g_captura = LeCapturaIni();
  }
  int ligada = g_captura;
  DosReleaseMutexSem(g_trava_captura);
  return ligada;
}

void DesligaCaptura() {
  if (!g_trava_criada.load()) return;
  DosRequestMutexSem(g_trava_captura, TLX_SEM_INDEFINIDO);
  g_captura = 0;
  DosReleaseMutexSem(g_trava_captura);
}

// Reports a failure of the reply queue and ends the process, as every link thread does.
[[noreturn]] void FalhaFilaRecepcao(const char *chave) {
  const char *texto = TextoCatalogo(chave);
  if (texto == nullptr) texto = chave;
  MsgOperadorSistema(texto);
  static const char kOrigem[] = "ConectaMorvo RxMorvoPinPad";
  GravaAuditCampos(kEventoErroFila, kOrigem, static_cast<int>(sizeof kOrigem - 1), texto,
                   static_cast<int>(strlen(texto)), static_cast<const void *>(nullptr));
  DosExit(1);
}

// Start handshake: the starter set the word to 1; 2 tells it the thread runs.
void SinalizaInicio(void *palavra) {
  if (palavra == nullptr) return;
  std::atomic_ref<int32_t>(*static_cast<int32_t *>(palavra)).store(2);
}

// A kept receive buffer, grown when a message needs more; wiped when replaced.
struct BufferRecepcao {
  std::unique_ptr<uint8_t[]> dados;
  size_t tamanho = 0;

  uint8_t *Garante(size_t necessario) {
    if (necessario <= tamanho) return dados.get();
    Libera();
    dados.reset(new (std::nothrow) uint8_t[necessario]);
    tamanho = dados ? necessario : 0;
    return dados.get();
  }
  void Limpa(size_t usados) {
    if (dados) memset(dados.get(), 0, usados < tamanho ? usados : tamanho);
  }
  void Libera() {
    Limpa(tamanho);
    dados.reset();
    tamanho = 0;
  }
};

// Delivers one monitor message (`n` bytes at `elemento`: the 16-bit word and the PDV message,
// in a block of `capacidade` bytes) to the first slot of its merchant and terminal.
void EntregaMensagemMonitor(uint8_t *elemento, uint32_t n, size_t capacidade, int32_t espera_ms) {
  if (n < PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER) return;  // no header: nothing to address
  uint8_t *msg = elemento + PDV_TAM_PREFIXO_ELEMENTO;
  uint32_t tamanho = n - PDV_TAM_PREFIXO_ELEMENTO;
  // Room for the version item and the protection, within a PDV message's 16-bit length.
  const uint32_t acrescimo = ENTREGA_TAM_ITEM_VERSAO;
  if (tamanho + acrescimo + PROT_MAX_ACRESCIMO > 0xFFFFu ||
      PDV_TAM_PREFIXO_ELEMENTO + tamanho + acrescimo + PROT_MAX_ACRESCIMO +
              RESPOSTA_FOLGA_ENVIO > capacidade)
    return;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  if (PdvTamDados(h) > tamanho - PDV_TAM_HEADER)
    PdvDefineTamDados(h, static_cast<uint16_t>(tamanho - PDV_TAM_HEADER));

  ObtemSemaforoTabPdvs();
  RegPdv *pdv = nullptr;
  for (int32_t i = 0; i < pdvAt && i < TLX_MAX_PDVS; ++i) {
    RegPdv *s = &TabPdvs[i];
    if (strncmp(s->empresa, h->empresa, PDV_TAM_EMPRESA) == 0 &&
        strncmp(s->terminal, h->terminal, PDV_TAM_TERMINAL) == 0) {
      pdv = s;
      break;
    }
  }
  if (pdv != nullptr) {
    uint32_t total = n;
    QD_PutUInt16Le(elemento, static_cast<uint16_t>(tamanho));
    IncluiItemVersao(elemento, &total, static_cast<uint32_t>(capacidade));
    tamanho = total - PDV_TAM_PREFIXO_ELEMENTO;
    GravaAuditTempo(AUDIT_TLX_TIPO_RESPOSTA_PDV, static_cast<int32_t>(tamanho), msg, pdv->socket,
                    pdv->sequencia_conexao, PINPAD_REDE, espera_ms, 0);
    int32_t protegido = CodificaMsgPdv(msg, static_cast<int32_t>(tamanho), pdv->flags_protecao);
    QD_PutUInt16Le(elemento, static_cast<uint16_t>(protegido));
    EnviaRespostaPdv(pdv, elemento, protegido + static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO),
                     static_cast<int32_t>(capacidade));
  }
  LiberaSemaforoTabPdvs();
}

}  // namespace

extern "C" {

int LeHabilitaEnvioDPin(void) {
  int valor = LeIniInt("Geral", "HabilitaEnvioDPinMonitPinPad", 0, PINPAD_CTRL_INI);
  g_envio_dpin.store(valor);
  // The dispatcher asks the switch in force for every network-5 request; the file is read
  // only here (start-up and the settings refresh).
  ServicosTilbex.LeHabilitaEnvioDPin = EnvioDPinHabilitado;
  return valor;
}

int EnvioDPinHabilitado(void) { return g_envio_dpin.load(); }

int CapturaPinPadDisponivel(int32_t necessarios) {
  SecaoCritica secao;
  if (necessarios < 0) return 0;
  if (!CapturaLigada()) return 0;
  if (!g_link_ativo.load()) return 0;
  return static_cast<int64_t>(necessarios) + g_usados <= PINPAD_TAM_BUFFER ? 1 : 0;
}

int GuardaDadosPinPad(const uint8_t *mensagem, int32_t tamanho) {
  if (mensagem == nullptr || tamanho <= 0 || tamanho > 0xFFFF) return 1;
  SecaoCritica secao;
  if (!CapturaPinPadDisponivel(tamanho + 2)) return 1;
  QD_PutUInt16Le(g_buffer + g_usados, static_cast<uint16_t>(tamanho));
  memcpy(g_buffer + g_usados + 2, mensagem, static_cast<size_t>(tamanho));
  g_usados += tamanho + 2;
  return 0;
}

int32_t BytesBufferPinPad(void) {
  SecaoCritica secao;
  return g_usados;
}

int LinkPinPadAtivo(void) { return g_link_ativo.load(); }

int EnviaMsgMorvoPinPad(HQUEUE fila, uint32_t dono, const void *dados, uint32_t tamanho) {
  void *bloco = nullptr;
  if (DosAllocSharedMem(&bloco, nullptr, tamanho, 0) != 0) {
    MsgOperadorSistema("Erro DosAllocSharedMem EnviaMsgMorvoPinPad");
    return 0;
  }
  if (DosGiveSharedMem(bloco, dono, 0) != 0) {
    MsgOperadorSistema("Erro DosGiveSharedMem EnviaMsgMorvoPinPad");
    DosFreeMem(bloco);
    return 0;
  }
  if (tamanho > 0) memcpy(bloco, dados, tamanho);
  int escrita = 0;
  for (int tentativa = 0; tentativa < kTentativasEscrita; ++tentativa) {
    if (tentativa > 0) DosSleep(kEsperaEscrita);
    if (DosWriteQueue(fila, 0, tamanho, bloco, 0) == 0) {
      escrita = 1;
      break;
    }
  }
  if (DosFreeMem(bloco) != 0) MsgOperadorSistema("Erro DosFreeMem EnviaMsgMorvoPinPad");
  return escrita;
}

void TxMorvoPinPad(void *palavra_inicio) {
  SinalizaInicio(palavra_inicio);
  HQUEUE fila = nullptr;
  uint32_t dono = 0;
  for (;;) {
    if (fila == nullptr) {
      while (DosOpenQueue(&dono, &fila, PINPAD_FILA_ESCRITA) != 0) DosSleep(kEsperaAbertura);
      ConsoleVerbose("Abriu HQueueWr %s\n", PINPAD_FILA_ESCRITA);
    }
    g_link_ativo.store(1);
    uint32_t tamanho = 0;
    {
      SecaoCritica secao;
      if (g_usados > 0) tamanho = QD_LoadUInt16Le(g_buffer);
    }
    if (tamanho == 0) {
      DosSleep(kEsperaVazio);
      continue;
    }
    // Only this thread removes entries, and appends never move the first one, so it is sent
    // from the buffer itself outside the critical section.
    if (EnviaMsgMorvoPinPad(fila, dono, g_buffer + 2, tamanho)) {
      SecaoCritica secao;
      int32_t entrada = static_cast<int32_t>(tamanho) + 2;
      memmove(g_buffer, g_buffer + entrada, static_cast<size_t>(g_usados - entrada));
      g_usados -= entrada;
      // The vacated tail held PDV data: wiped.
      memset(g_buffer + g_usados, 0, static_cast<size_t>(entrada));
    } else {
      g_link_ativo.store(0);
      DosCloseQueue(fila);
      fila = nullptr;
    }
  }
}

void RxMorvoPinPad(void *palavra_inicio) {
  HQUEUE fila = nullptr;
  int rc = DosCreateQueue(&fila, 0, PINPAD_FILA_LEITURA);
  SinalizaInicio(palavra_inicio);
  if (rc != 0) {
    MsgOperadorSistema("Erro criacao queue RxMorvoPinPad");
    return;
  }
  ConsoleVerbose("Criou HQueueRd %s\n", PINPAD_FILA_LEITURA);
  BufferRecepcao recepcao;
  int64_t fim_anterior = AgoraMs();
  for (;;) {
    uint32_t n = 0;
    void *bloco = nullptr;
    if (DosReadQueue(fila, nullptr, &n, &bloco, 0, 0, nullptr, nullptr) != 0)
      FalhaFilaRecepcao("MsgErroLeituraQueue");
    int64_t agora = AgoraMs();
    int32_t espera = static_cast<int32_t>(agora - fim_anterior);
    fim_anterior = agora;
    size_t capacidade = static_cast<size_t>(n) + PINPAD_FOLGA_RECEPCAO;
    uint8_t *elemento = recepcao.Garante(capacidade);
    if (elemento != nullptr) memcpy(elemento, bloco, n);
    if (DosFreeMem(bloco) != 0) FalhaFilaRecepcao("MsgErroLiberaMemoria");
    if (elemento == nullptr) continue;  // no memory: the message is dropped
    EntregaMensagemMonitor(elemento, n, recepcao.tamanho, espera);
    recepcao.Limpa(capacidade);
  }
}

int IniciaCapturaPinPad(void) {
  if (g_iniciada.exchange(true)) return 0;
  {
    SecaoCritica secao;
    memset(g_buffer, 0, sizeof g_buffer);
    g_usados = 0;
  }
  if (DosCreateMutexSem(nullptr, &g_trava_captura, 0, 0) != 0) {
    MsgOperadorSistema("Erro criacao SemaforoControleTabelas");
    DosExit(1);
  }
  g_captura = LeCapturaIni();
  g_captura_lida = true;
  g_captura_lida_em = QD_RelogioSegundos();
  g_trava_criada.store(true);
  ServicosTilbex.GuardaDadosPinPad = GuardaDadosPinPad;

  struct Linha {
    TLX_ROTINA_THREAD rotina;
    const char *erro;
  };
  static const Linha kThreads[] = {{TxMorvoPinPad, "Erro criacao TxMorvoPinPad"},
                                   {RxMorvoPinPad, "Erro criacao RxMorvoPinPad"}};
  int resultado = 0;
  for (const Linha &t : kThreads) {
    // The thread writes the word once, then never touches it again.
    int32_t *palavra = new (std::nothrow) int32_t(1);
    if (palavra == nullptr || !IniciaThread(t.rotina, PINPAD_PILHA_THREAD, palavra)) {
      delete palavra;
      MsgOperadorSistema(t.erro);
      DesligaCaptura();
      resultado = 1;
      continue;
    }
    std::atomic_ref<int32_t> inicio(*palavra);
    while (inicio.load() == 1) DosSleep(200);
    delete palavra;
  }
  return resultado;
}

}  // extern "C"
