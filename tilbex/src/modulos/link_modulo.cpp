// The module queue link: see link_modulo.h.
#include "link_modulo.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "audit.h"
#include "audit_campos.h"
#include "carga_empresa.h"
#include "catalogo.h"
#include "conexoes.h"
#include "configuracao.h"
#include "console.h"
#include "empresas_abertas.h"
#include "entrega.h"
#include "guarda_rede.h"
#include "ini_tilbex.h"
#include "mascara.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "qd_relogio.h"
#include "saida_pdv.h"
#include "sem_recibo.h"
#include "servicos.h"
#include "servicos_rede.h"
#include "sistema.h"
#include "tab_pdvs.h"
#include "vigia_processos.h"

namespace {

// ---- Queue write (replaced by tests) -----------------------------------------------------------

std::atomic<TLX_ESCREVE_FILA_FN> g_escreve{DosWriteQueue};
std::atomic<TLX_ESCREVE_FILA_SEM_ESPERA_FN> g_escreve_sem_espera{DosWriteQueueSemEspera};

// The refusal of the requests a broken link leaves without their answer (installed by the
// dispatcher, which marks them).
std::atomic<TLX_RECUSA_EM_CURSO_FN> g_recusa_em_curso{nullptr};

// Whether the calling thread's last PDV write kept its confirmation instead (EnvioFicouGuardado).
thread_local bool t_guardada = false;

// ---- Texts -------------------------------------------------------------------------------------

const char *Txt(const char *chave) {
  const char *t = TextoCatalogo(chave);
  return t != nullptr ? t : "";
}

void Console(const char *texto) {
  if (!TraceConsoleTilbex()) return;
  fputs(texto, stdout);
  fflush(stdout);
}

// A queue this process cannot create stops it: the operator message names the queue kind and
// the console, trace switch or not, says why (the IPC directory's mode or owner, say), so the
// operator can mend it before the next start.
[[noreturn]] void FalhaCriacaoFila(const char *chave) {
  const char *texto = Txt(chave);
  EnviaMsgOperador(texto);
  const char *motivo = MotivoFalhaFila();
  printf("%s: %s\n", texto, motivo[0] ? motivo : "sem motivo informado");
  DosExit(1);
}

// ---- Per-network write state ---------------------------------------------------------------------

// The request queue of a network (and the reply queue of its re-entry entry, which lives in
// TabRedeReentrada) are shared by every forwarding thread: writes hold the lock shared, one try
// at a time, and closing or reopening holds it exclusively, so a handle is never closed under a
// write. The generation changes with every close, so that of several threads whose writes
// failed only the first takes the link down.
struct EstadoRede {
  std::shared_mutex trava;
  HQUEUE escrita = nullptr;
  uint32_t dono = 0;
  uint64_t geracao = 1;
};
EstadoRede g_redes[TLX_NUM_REDES];

bool RedeValida(int32_t rede) { return rede >= 1 && rede < TLX_NUM_REDES; }

std::atomic<int> g_reentrada_ativa{0};

// ---- Slow-queue alarm ------------------------------------------------------------------------

std::mutex g_alarme_mutex;
uint64_t g_ultimo_alarme = 0;  // 0: none given yet

void VerificaFilaLenta(int32_t rede, uint64_t duracao, uint64_t agora) {
  const int tempo_aviso = TempoAvisoDemoraFila();
  if (!ControleFilaHabilitado() || tempo_aviso < 0 || duracao <= static_cast<uint64_t>(tempo_aviso))
    return;
  uint64_t desde = 0;
  {
    std::lock_guard<std::mutex> trava(g_alarme_mutex);
    // A queue that stays slow under load would otherwise fill the operator's message slots and
    // hide every other message: one alarm a minute at most.
    if (g_ultimo_alarme != 0 && agora - g_ultimo_alarme <= LINK_INTERVALO_ALARME_MS) return;
    desde = g_ultimo_alarme != 0 ? agora - g_ultimo_alarme : 0;
    g_ultimo_alarme = agora;
  }
  char texto[96];
  snprintf(texto, sizeof texto, "Queue Lenta: %d/%d/%d", rede, static_cast<int>(duracao),
           static_cast<int>(desde));
  GravaAuditCampos(LINK_EVENTO_FILA, texto, static_cast<int>(strlen(texto)),
                   static_cast<const void *>(nullptr));
  EnviaMsgOperador(texto);
}

// ---- Names -----------------------------------------------------------------------------------

// "\queues\<prefix>" + the network in lower-case base 36.
void NomeFila(char *saida, size_t tamanho, const char *prefixo, int32_t rede) {
  char digitos[16];
  int n = 0;
  uint32_t v = static_cast<uint32_t>(rede < 0 ? 0 : rede);
  do {
    digitos[n++] = "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
    v /= 36;
  } while (v != 0 && n < 15);
  char base36[16];
  for (int i = 0; i < n; ++i) base36[i] = digitos[n - 1 - i];
  base36[n] = '\0';
  snprintf(saida, tamanho, "\\queues\\%s%s", prefixo, base36);
}

// Opens a queue for writing, retried every 200 ms until its reader exists.
void AbreFilaEscrita(const char *nome, HQUEUE *fila, uint32_t *dono) {
  while (DosOpenQueue(dono, fila, nome) != 0) QD_RelogioDorme(LINK_PAUSA_ABERTURA_MS);
  char texto[128];
  snprintf(texto, sizeof texto, "Abriu HQueueWr %s\n", nome);
  Console(texto);
}

// One write to the network's request queue (or its re-entry reply queue), under the shared
// lock: 0 written; 1 failed (also when no handle is open); ESTALE, nothing written, when
// `esperada` is not 0 and the handle is no longer of that generation; with `sem_espera`,
// EAGAIN, nothing written, when the queue has no room now (DosWriteQueueSemEspera). *geracao
// receives the generation of the handle used.
int EscreveUmaVez(int32_t rede, bool reentrada, const void *msg, uint32_t tamanho,
                  uint64_t *geracao, uint64_t esperada, bool sem_espera = false) {
  EstadoRede &e = g_redes[rede];
  std::shared_lock<std::shared_mutex> trava(e.trava);
  *geracao = e.geracao;
  if (esperada != 0 && e.geracao != esperada) return ESTALE;
  HQUEUE fila = e.escrita;
  if (reentrada) {
    RegRedeReentrada *r = ProcuraRedeReentrada(rede);
    fila = r != nullptr ? r->fila_escrita : nullptr;
  }
  if (fila == nullptr) return 1;
  if (sem_espera) return g_escreve_sem_espera.load()(fila, tamanho, msg);
  return g_escreve.load()(fila, 0, tamanho, msg, 0);
}

uint32_t DonoFilaRede(int32_t rede) {
  EstadoRede &e = g_redes[rede];
  std::shared_lock<std::shared_mutex> trava(e.trava);
  return e.dono;
}

uint64_t GeracaoRede(int32_t rede) {
  EstadoRede &e = g_redes[rede];
  std::shared_lock<std::shared_mutex> trava(e.trava);
  return e.geracao;
}

// A confirmation's write kept on disk from its first failed try (guarda_rede.h): whether it
// was kept, and the record its writer holds.
struct GuardaEscrita {
  bool guardada = false;
  int64_t registro = 0;
};

// One try of a held record's write (TentaGuardadaNaFalha's callback).
struct TentativaGuardada {
  int32_t rede;
  const void *msg;
  uint32_t tamanho;
  uint64_t *geracao;
  uint64_t esperada;
};
int EscreveTentativaGuardada(void *contexto) {
  TentativaGuardada *t = static_cast<TentativaGuardada *>(contexto);
  return EscreveUmaVez(t->rede, false, t->msg, t->tamanho, t->geracao, t->esperada);
}

// Up to 5 tries, 500 ms apart while they fail: 0 written, else the last error. A write bound to
// a generation (`esperada`, 0 for any) stops with ESTALE once the link it was meant for is gone.
// With `guarda`, a confirmation: its first failed try keeps it on disk at once, and its further
// tries go to that try's link only (a link that comes back gets it from the kept messages'
// delivery) and through its record, so that it reaches the module once.
int EscreveComTentativas(int32_t rede, bool reentrada, const void *msg, uint32_t tamanho,
                         uint64_t *geracao, uint64_t esperada = 0, GuardaEscrita *guarda = nullptr) {
  int rc = 1;
  for (int tentativa = 1; tentativa <= LINK_TENTATIVAS_ESCRITA; ++tentativa) {
    if (guarda != nullptr && guarda->guardada) {
      TentativaGuardada t = {rede, msg, tamanho, geracao, esperada};
      rc = TentaGuardadaNaFalha(rede, guarda->registro, EscreveTentativaGuardada, &t);
    } else {
      rc = EscreveUmaVez(rede, reentrada, msg, tamanho, geracao, esperada);
    }
    if (rc == 0 || rc == ESTALE) return rc;
    if (guarda != nullptr && !guarda->guardada &&
        GuardaNaFalha(rede, static_cast<const uint8_t *>(msg), static_cast<int32_t>(tamanho),
                      &guarda->registro) == 0) {
      guarda->guardada = true;
      esperada = *geracao;
    }
    if (tentativa < LINK_TENTATIVAS_ESCRITA) QD_RelogioDorme(LINK_PAUSA_ESCRITA_MS);
  }
  return rc;
}

// Marks the network's link down and closes its write side: the request queue and its re-entry
// reply queue, with a new generation. The caller holds e.trava exclusively.
void FechaEscritaRede(int32_t rede, EstadoRede &e) {
  DesligaLinkRede(rede);
  EncerraVigiaProcesso(rede);
  if (e.escrita != nullptr) DosCloseQueue(e.escrita);
  e.escrita = nullptr;
  e.dono = 0;
  ++e.geracao;
  RegRedeReentrada *r = ProcuraRedeReentrada(rede);
  if (r != nullptr && r->fila_escrita != nullptr) {
    DosCloseQueue(r->fila_escrita);
    r->fila_escrita = nullptr;
  }
}

// Takes the link down after a failed write with the handle of `geracao`: 1 when this call did
// it (the caller starts the reopening), 0 when another thread did already.
int DerrubaLink(int32_t rede, uint64_t geracao) {
  EstadoRede &e = g_redes[rede];
  std::unique_lock<std::shared_mutex> trava(e.trava);
  if (e.geracao != geracao || e.escrita == nullptr) return 0;
  FechaEscritaRede(rede, e);
  return 1;
}

void InstalaFilaReentrada(int32_t rede, HQUEUE fila, uint32_t dono) {
  EstadoRede &e = g_redes[rede];
  std::unique_lock<std::shared_mutex> trava(e.trava);
  RegRedeReentrada *r = ProcuraRedeReentrada(rede);
  if (r == nullptr) {
    DosCloseQueue(fila);
    return;
  }
  if (r->fila_escrita != nullptr) DosCloseQueue(r->fila_escrita);
  r->fila_escrita = fila;
  r->dono = dono;
}

// A heap block of `tamanho` bytes for a queue message; a heap without room ends the process
// (`origem` names the caller in the audit record).
void *AlocaBlocoFila(int32_t tamanho, const char *origem) {
  void *bloco = nullptr;
  int rc = DosAllocSharedMem(&bloco, nullptr, static_cast<uint32_t>(tamanho), 0);
  if (rc != 0) {
    char texto[160];
    snprintf(texto, sizeof texto, "%s %d %ld", Txt("MsgErroAlocacaoMemoria"), rc,
             static_cast<long>(tamanho));
    FalhaFatalLink(origem, texto);
  }
  return bloco;
}

// Frees a queue message's block; a failure is told to the operator.
void LiberaBlocoFila(void *bloco) {
  if (DosFreeMem(bloco) != 0) {
    char texto[96];
    snprintf(texto, sizeof texto, "%s (%u)", Txt("MsgErroLiberaQueue"), 1u);
    EnviaMsgOperador(texto);
  }
}

// Starts the reopening thread of the network (allocation failure: MsgErroAlocacaoParam, exit 1).
void IniciaReabertura(int32_t rede) {
  RegInicioLink *r = static_cast<RegInicioLink *>(AlocaMemoria(sizeof(RegInicioLink)));
  if (r == nullptr) {
    EnviaMsgOperador(Txt("MsgErroAlocacaoParam"));
    DosExit(1);
  }
  r->rede = rede;
  if (IniciaThread(ReabreQueueRede, LINK_PILHA_THREAD, r))
    MarcaInicioLinkPronto(r);
  else
    LiberaMemoria(r);
}

// The process reading the network's request queue ended while the link of `geracao` used it:
// the link goes down at once, as after a failed write, without waiting for a write to find it
// broken. The reopening answers the PDVs that waited on the module and brings the link back
// once a module has created the queue again.
void FimDoModulo(int32_t rede, uint64_t geracao) {
  if (!DerrubaLink(rede, geracao)) return;  // that link was gone already
  LimpaFlagsRede(rede);
  char texto[64];
  snprintf(texto, sizeof texto, "Fim do modulo - Rede: %d", rede);
  GravaAuditCampos(LINK_EVENTO_FILA, texto, static_cast<int>(strlen(texto)),
                   static_cast<const void *>(nullptr));
  EnviaMsgOperador(texto);
  IniciaReabertura(rede);
}

// Waits for the start record, takes its network and frees it.
int32_t RecebeInicio(void *registro, uint32_t passo_ms) {
  RegInicioLink *r = static_cast<RegInicioLink *>(registro);
  while (!InicioLinkPronto(r)) QD_RelogioDorme(passo_ms);
  int32_t rede = r->rede;
  LiberaMemoria(r);
  return rede;
}

// ---- Version-3 preparation helpers -------------------------------------------------------------

// Bytes of the first `quantos` NUL-terminated fields of the data (each with its NUL); the whole
// data when it ends before them.
size_t TamanhoCampos(const uint8_t *dados, size_t tam, int quantos) {
  size_t pos = 0;
  for (int i = 0; i < quantos && pos < tam; ++i) {
    const void *nul = memchr(dados + pos, 0, tam - pos);
    if (nul == nullptr) return tam;
    pos = static_cast<size_t>(static_cast<const uint8_t *>(nul) - dados) + 1;
  }
  return pos;
}

void CopiaOperadorAntigo(const uint8_t *dados, size_t tam, RegPdv *pdv) {
  size_t pos = 0;
  CampoPdv campo;
  while (tam - pos >= 6) {
    if (!ProximoCampoPdv(dados, tam, &pos, &campo)) return;
    if (campo.tamanho >= 4 && memcmp(campo.texto, "OPR:", 4) == 0) {
      size_t n = campo.tamanho - 4;
      if (n >= 1) {
        if (n > REGPDV_TAM_OPERADOR) n = REGPDV_TAM_OPERADOR;
        memcpy(pdv->operador, campo.texto + 4, n);
        pdv->operador[n] = '\0';
      }
      return;
    }
  }
}

// ---- Alternative routing -----------------------------------------------------------------------

struct EstadoRota {
  std::mutex mutex;
  int estado = ROTA_PRIMARIA;
  int64_t t1 = 0;
  int64_t t2 = 0;
  int contador = 0;
};
EstadoRota g_rota;

bool ClasseCredito(uint8_t codigo_trn) { return (codigo_trn & 0xF0) == 0x30; }

void AvisaMudancaRota(const char *chave) {
  const char *texto = Txt(chave);
  EnviaMsgOperador(texto);
  GravaAuditCampos(LINK_EVENTO_ROTA, texto, static_cast<int>(strlen(texto)),
                   static_cast<const void *>(nullptr));
}

}  // namespace

extern "C" {

void FalhaFatalLink(const char *origem, const char *texto) {
  EnviaMsgOperador(texto);
  GravaAuditCampos(LINK_EVENTO_FATAL, origem, static_cast<int>(strlen(origem)), texto,
                   static_cast<int>(strlen(texto)), static_cast<const void *>(nullptr));
  DosExit(1);
}

// ---- Test hook and start records ----------------------------------------------------------------

void DefineEscritaFilaLink(TLX_ESCREVE_FILA_FN escreve) {
  g_escreve.store(escreve != nullptr ? escreve : DosWriteQueue);
}

void DefineEscritaSemEsperaLink(TLX_ESCREVE_FILA_SEM_ESPERA_FN escreve) {
  g_escreve_sem_espera.store(escreve != nullptr ? escreve : DosWriteQueueSemEspera);
}

void MarcaInicioLinkPronto(RegInicioLink *registro) {
  __atomic_store_n(&registro->pronto, 1, __ATOMIC_RELEASE);
}

int InicioLinkPronto(const RegInicioLink *registro) {
  return __atomic_load_n(&registro->pronto, __ATOMIC_ACQUIRE) != 0;
}

int ReentradaAtiva(void) { return g_reentrada_ativa.load(); }
void DefineReentradaAtiva(int ativa) { g_reentrada_ativa.store(ativa ? 1 : 0); }

// ---- Queues --------------------------------------------------------------------------------------

int AbreQueuesRede(int32_t rede, HQUEUE *leitura, HQUEUE *escrita, uint32_t *dono,
                   int reentrada) {
  char nome[64];
  if (leitura != nullptr) {
    NomeFila(nome, sizeof nome, reentrada ? "morvord." : "pdvrd.", rede);
    if (DosCreateQueue(leitura, 0, nome) != 0) return 0;
    char texto[128];
    snprintf(texto, sizeof texto, "Criou HQueueRd %s\n", nome);
    Console(texto);
  }
  if (escrita != nullptr) {
    NomeFila(nome, sizeof nome, reentrada ? "morvowr." : "pdvwr.", rede);
    AbreFilaEscrita(nome, escrita, dono);
  }
  return 1;
}

int InstalaFilaEscritaRede(int32_t rede, HQUEUE fila, uint32_t dono) {
  if (!RedeValida(rede)) {
    DosCloseQueue(fila);
    return 0;
  }
  EstadoRede &e = g_redes[rede];
  uint64_t geracao = 0;
  bool terminou = false;
  {
    std::unique_lock<std::shared_mutex> trava(e.trava);
    if (e.escrita != nullptr) DosCloseQueue(e.escrita);
    e.escrita = fila;
    e.dono = dono;
    geracao = ++e.geracao;
    // The module's end takes this link down when it happens. A reader whose process is not
    // known is left to the write failures.
    int fim = -1;
    const int rc = DescritorFimLeitorFila(fila, &fim);
    if (rc == 0) {
      VigiaFimProcesso(fim, rede, geracao, FimDoModulo);
    } else if (rc == ESRCH) {
      terminou = true;
    } else {
      char texto[96];
      snprintf(texto, sizeof texto, "Fim do modulo nao vigiado - Rede: %d (%d)\n", rede, rc);
      Console(texto);
    }
  }
  if (terminou) {
    // Gone between the opening and the watch: down again, and the reopening waits for the next.
    FimDoModulo(rede, geracao);
    return 0;
  }
  // What was kept while the link was down goes first; the link takes new requests after it.
  if (!EntregaGuardadasELigaRede(rede)) return 0;
  // The link thread waits for no due time while the link is down: it has its due times again.
  AcordaLeitorSemRecibo(rede);
  return 1;
}

void EncerraFilasEscritaLink(void) {
  for (int32_t rede = 0; rede < TLX_NUM_REDES; ++rede) {
    EstadoRede &e = g_redes[rede];
    std::unique_lock<std::shared_mutex> trava(e.trava);
    FechaEscritaRede(rede, e);
  }
  EsqueceSemRecibo();
  std::lock_guard<std::mutex> trava(g_alarme_mutex);
  g_ultimo_alarme = 0;
}

// ---- Link threads --------------------------------------------------------------------------------

void ConectaMorvo(void *registro) {
  int32_t rede = RecebeInicio(registro, LINK_PAUSA_INICIO_MS);
  HQUEUE leitura = nullptr;
  HQUEUE escrita = nullptr;
  uint32_t dono = 0;
  if (!AbreQueuesRede(rede, &leitura, &escrita, &dono, 0)) {
    FalhaCriacaoFila("MsgErroCriaQueue");
  }
  InstalaFilaEscritaRede(rede, escrita, dono);
  LacoRespostasModulo(rede, leitura);
}

void ReabreQueueRede(void *registro) {
  RegInicioLink *r = static_cast<RegInicioLink *>(registro);
  int32_t rede = r->rede;
  // What the module that ended had not given the receipt for is written again to the next one,
  // before new requests. Here rather than where the link went down: that may be the delivery of
  // the store itself, which holds the store's lock.
  PassaSemReciboParaGuarda(rede);
  // The module that owed the answers to the requests written to it is gone: their PDVs are
  // told now rather than left to their own time-out.
  if (TLX_RECUSA_EM_CURSO_FN recusa = g_recusa_em_curso.load()) recusa(rede);
  char nome[64];
  HQUEUE fila = nullptr;
  uint32_t dono = 0;
  NomeFila(nome, sizeof nome, "pdvwr.", rede);
  AbreFilaEscrita(nome, &fila, &dono);
  if (!InstalaFilaEscritaRede(rede, fila, dono)) {
    // A kept message's write failed: that failure started another reopening.
    RecebeInicio(registro, LINK_PAUSA_REABERTURA_MS);
    return;
  }
  if (ProcuraRedeReentrada(rede) != nullptr) {
    HQUEUE reent = nullptr;
    uint32_t dono_reent = 0;
    NomeFila(nome, sizeof nome, "morvowr.", rede);
    AbreFilaEscrita(nome, &reent, &dono_reent);
    InstalaFilaReentrada(rede, reent, dono_reent);
  }
  EnviaMsgOperador(Txt("MsgQueuereconectada"));
  static const char kAntes[] = "Antes SolicitaCarga";
  static const char kDepois[] = "Depois SolicitaCarga";
  GravaAudit(LINK_EVENTO_FILA, static_cast<int32_t>(strlen(kAntes)), kAntes, rede, 0, 0, 0, 0, 0,
             0);
  if (!LeIniInt("SolicitaCargaEmpresasAtivas", "NaoEnviaCarga", 0, TILBEX_INI))
    SolicitaCargaEmpresasAtivas(rede);
  GravaAudit(LINK_EVENTO_FILA, static_cast<int32_t>(strlen(kDepois)), kDepois, rede, 0, 0, 0, 0,
             0, 0);
  RecebeInicio(registro, LINK_PAUSA_REABERTURA_MS);
}

int DespachaElementoReentrada(int32_t rede, uint8_t *elemento, uint32_t tamanho,
                              uint32_t capacidade) {
  const uint32_t minimo = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
  if (elemento == nullptr || tamanho < minimo) {
    char texto[96];
    snprintf(texto, sizeof texto, "Reentrada: elemento curto (%u) - Rede: %d\n", tamanho, rede);
    Console(texto);
    return 0;
  }
  uint8_t *msg = elemento + PDV_TAM_PREFIXO_ELEMENTO;
  int32_t tam_msg = static_cast<int32_t>(tamanho - PDV_TAM_PREFIXO_ELEMENTO);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  if (PdvTamDados(h) > tamanho - minimo) PdvDefineTamDados(h, static_cast<uint16_t>(tamanho - minimo));
  // A re-entered request carries the PDV's card data like any request: its audit record is a
  // masked copy, and the request itself goes on untouched.
  uint8_t *copia = static_cast<uint8_t *>(AlocaMemoria(static_cast<size_t>(tam_msg)));
  if (copia != nullptr) {
    memcpy(copia, msg, static_cast<size_t>(tam_msg));
    MascaraDadosCartao(copia, tam_msg);
    ObtemSemaforoTabPdvs();
    GravaAuditPdv(AUDIT_TLX_TIPO_REENTRADA, tam_msg, copia, 0, 0, rede);
    LiberaSemaforoTabPdvs();
    explicit_bzero(copia, static_cast<size_t>(tam_msg));
    LiberaMemoria(copia);
  } else {
    Console("Reentrada: sem memoria para o registro de auditoria\n");
  }
  RecepcaoPdv rec;
  memset(&rec, 0, sizeof rec);
  rec.socket = -1;
  rec.mensagem = msg;
  rec.tamanho = tam_msg;
  rec.capacidade = static_cast<int32_t>(capacidade - PDV_TAM_PREFIXO_ELEMENTO);
  rec.numero_pdv = NumeroPdvTerminal(h->terminal);
  rec.rede_reentrada = static_cast<int16_t>(rede);
  EstadoPortaPdv porta;
  memset(&porta, 0, sizeof porta);
  rec.estado_porta = &porta;
  EntregaMensagemPdv(rec);
  return 1;
}

void ConectaMorvoReentrada(void *registro) {
  DefineReentradaAtiva(1);
  DefineSaidaPdv(ORIGEM_PDV_REENTRADA, SaidaRespostaReentrada);
  int32_t rede = RecebeInicio(registro, LINK_PAUSA_INICIO_MS);
  RegRedeReentrada *entrada = ProcuraRedeReentrada(rede);
  HQUEUE leitura = nullptr;
  HQUEUE escrita = nullptr;
  uint32_t dono = 0;
  if (entrada == nullptr || !AbreQueuesRede(rede, &leitura, &escrita, &dono, 1)) {
    FalhaCriacaoFila("MsgErroCriaQueueReent");
  }
  entrada->fila_leitura = leitura;
  InstalaFilaReentrada(rede, escrita, dono);
  uint8_t *buffer = nullptr;
  uint32_t capacidade = 0;
  for (;;) {
    uint32_t tamanho = 0;
    void *bloco = nullptr;
    if (DosReadQueue(leitura, nullptr, &tamanho, &bloco, 0, 0, nullptr, nullptr) != 0)
      FalhaFatalLink("ConectaMorvo Reentrada", Txt("MsgErroLeituraQueueReent"));
    uint32_t necessario = tamanho + LINK_FOLGA_REENTRADA;
    if (buffer == nullptr || capacidade < necessario) {
      LiberaMemoria(buffer);
      buffer = static_cast<uint8_t *>(AlocaMemoria(necessario));
      capacidade = buffer != nullptr ? necessario : 0;
    }
    if (buffer != nullptr) {
      memset(buffer, 0, capacidade);
      memcpy(buffer, bloco, tamanho);
    }
    if (DosFreeMem(bloco) != 0)
      FalhaFatalLink("ConectaMorvoReentrada", Txt("MsgErroLiberaMemoria"));
    if (buffer == nullptr) continue;  // no memory: this element is dropped
    DespachaElementoReentrada(rede, buffer, tamanho, capacidade);
  }
}

// ---- Forwarding --------------------------------------------------------------------------------

int32_t PreparaRequisicaoV3(int32_t rede, uint8_t *mensagem, int32_t *tamanho,
                            int32_t capacidade, RegPdv *pdv, int retira) {
  if (mensagem == nullptr || tamanho == nullptr || *tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return -1;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(mensagem);
  if ((h->tipo_msg != 1 && h->tipo_msg != 2) || PdvTamDados(h) < 4) return -1;
  uint8_t *dados = mensagem + PDV_TAM_HEADER;
  size_t tam_dados = TamanhoDadosPresentes(mensagem, *tamanho);
  if (PdvVersao(h) != PDV_VERSAO_3) {
    if (pdv != nullptr) CopiaOperadorAntigo(dados, tam_dados, pdv);
    return -1;
  }

  const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  int32_t implicita = ServicosTilbex.SeparaDadosAdm(h->Codigo_trn, dados, tam_dados, pdv);
  if (DepuracaoDadosAdm()) {
    if (pdv != nullptr)
      GravaAuditCampos(LINK_EVENTO_DEPURACAO_ADM, "P2.1", 4, &implicita, 4, pdv->operador,
                       static_cast<int>(strlen(pdv->operador)), &pdv->adm,
                       static_cast<int>(sizeof pdv->adm), static_cast<const void *>(nullptr));
    else
      GravaAuditCampos(LINK_EVENTO_DEPURACAO_ADM, "P2.2", 4, static_cast<const void *>(nullptr));
  }

  // Everything is measured first, so that a request that would not fit is left as it came.
  size_t retirar = retira ? TamanhoCampos(dados, tam_dados, 2) : 0;
  const char *operador = (retira && pdv != nullptr && pdv->operador[0] != '\0') ? pdv->operador
                                                                                 : nullptr;
  char carimbo[40];
  snprintf(carimbo, sizeof carimbo, "TimeStamp:%lu",
           static_cast<unsigned long>(QD_RelogioSegundos()));
  size_t anexos = 0;
  if (rede != LINK_REDE_SEM_ANEXOS) {
    anexos = LINK_TAM_ZEROS_V3 + (operador ? 4 + strlen(operador) + 1 : 0) +
             strlen(c.parms_tilbex) + 1 + strlen(carimbo) + 1;
  }
  size_t novo_dados = tam_dados - retirar + anexos;
  if (novo_dados > 0xFFFFu ||
      PDV_TAM_HEADER + novo_dados > static_cast<size_t>(capacidade < 0 ? 0 : capacidade))
    return PREPARA_V3_SEM_ESPACO;

  if (retirar > 0) {
    memmove(dados, dados + retirar, tam_dados - retirar);
    int16_t offset = PdvOffsetCartao(h);
    if (retirar >= tam_dados) {
      PdvDefineOffsetCartao(h, 0);
    } else if (offset >= 0 && static_cast<size_t>(offset) >= retirar) {
      PdvDefineOffsetCartao(h, static_cast<int16_t>(offset - static_cast<int16_t>(retirar)));
    }
  }
  size_t pos = tam_dados - retirar;
  auto anexa = [&](const void *bytes, size_t n) {
    memcpy(dados + pos, bytes, n);
    pos += n;
  };
  if (rede != LINK_REDE_SEM_ANEXOS) {
    memset(dados + pos, 0, LINK_TAM_ZEROS_V3);
    pos += LINK_TAM_ZEROS_V3;
    if (operador != nullptr) {
      anexa("OPR:", 4);
      anexa(operador, strlen(operador) + 1);
    }
    anexa(c.parms_tilbex, strlen(c.parms_tilbex) + 1);
    anexa(carimbo, strlen(carimbo) + 1);
  }
  PdvDefineTamDados(h, static_cast<uint16_t>(pos));
  *tamanho = static_cast<int32_t>(PDV_TAM_HEADER + pos);
  return RedeValida(rede) ? rede : implicita;
}

}  // extern "C"

namespace {

// Steps 1-3 of a request's way to its module: the version-3 preparation (which reads and fills
// the requester's slot), the alternative routing and the network's state. True when the message
// may be written to *rede's queue.
bool PreparaEnvioMorvo(int32_t *rede_envio, uint8_t *mensagem, int32_t *tamanho_envio,
                       int32_t capacidade, RegPdv *pdv) {
  if (mensagem == nullptr || *tamanho_envio <= 0) return false;
  int32_t rede = *rede_envio;
  int32_t tamanho = *tamanho_envio;
  if (capacidade < tamanho) capacidade = tamanho;
  const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;

  // 1. Preparation of version-3 requests.
  if (tamanho >= static_cast<int32_t>(PDV_TAM_HEADER)) {
    bool inteira = RedeTemFlag(rede, FLAG_REDE_V3) || RedeAceitaV3(rede) || rede > LINK_REDE_MAXIMA_V3;
    int32_t r = PreparaRequisicaoV3(rede, mensagem, &tamanho, capacidade, pdv, inteira ? 0 : 1);
    if (r == PREPARA_V3_SEM_ESPACO) {
      char texto[96];
      snprintf(texto, sizeof texto, "Requisicao sem espaco para os campos do Tilbex - Rede: %d\n",
               rede);
      fputs(texto, stdout);
      fflush(stdout);
      return false;
    }
    if (!inteira && r >= 0) rede = r;
    // 2. Alternative routing.
    if (c.roteamento_alternativo && rede == c.rede_primaria) rede = EscolheRedeAlternativa(mensagem);
  }
  *rede_envio = rede;
  *tamanho_envio = tamanho;

  // 3. The network must be up.
  return RedeValida(rede) && RedeLinkAtivo(rede);
}

// Whether a PDV's message is a confirmation that a failed write keeps (guarda_rede.h).
bool GuardaNaFalhaDe(const uint8_t *mensagem, int32_t tamanho, const RegPdv *pdv) {
  return pdv != nullptr && tamanho >= static_cast<int32_t>(PDV_TAM_HEADER) &&
         TipoGuardadoComRedeFora(mensagem[PDV_POS_TIPO_MSG]);
}

// Steps 4-9: the write of a prepared message to network `rede`'s queue. `geracao_esperada` (0
// for any) binds the write to the link it was prepared for: a request whose link broke
// meanwhile is not written to the next one, since its PDV was told of the broken link. With
// `guarda` (a PDV's confirmation) the message is kept on disk at its first failed try
// (EscreveComTentativas); t_guardada then says whether it ended kept rather than written. With
// `sem_espera` (a resend) the write is one try that does not wait for room, and a queue without
// room is no failure: nothing is written, the link stays up. The write's status: 0 written;
// EAGAIN no room (with `sem_espera` only); ESTALE the link it was bound to is gone; else failed.
int EscreveNaFila(int32_t rede, uint8_t *mensagem, int32_t tamanho, int sem_reconexao,
                  uint64_t geracao_esperada, bool guarda, bool sem_espera) {
  // 4. The queue block.
  void *bloco = AlocaBlocoFila(tamanho, "envia_msg_morvo");
  int rc = DosGiveSharedMem(bloco, DonoFilaRede(rede), 0);
  if (rc != 0) {
    char texto[160];
    snprintf(texto, sizeof texto, "%s %ld - %d", Txt("MsgErroPermissaoAcesso"),
             static_cast<long>(rc), rede);
    EnviaMsgOperador(texto);
    DesligaLinkRede(rede);
    DosFreeMem(bloco);
    return rc;
  }
  memcpy(bloco, mensagem, static_cast<size_t>(tamanho));

  // 5. The write, 6. the slow-queue alarm. A confirmation is kept until the module's receipt
  // from before its write on, so that a receipt read before this returns finds it.
  const uint64_t sem_recibo = GuardaAteRecibo(rede, mensagem, tamanho);
  uint64_t inicio = QD_RelogioMilissegundos();
  uint64_t geracao = 0;
  GuardaEscrita guardada;
  if (sem_espera)
    rc = EscreveUmaVez(rede, false, bloco, static_cast<uint32_t>(tamanho), &geracao,
                       geracao_esperada, true);
  else
    rc = EscreveComTentativas(rede, false, bloco, static_cast<uint32_t>(tamanho), &geracao,
                              geracao_esperada, guarda ? &guardada : nullptr);
  uint64_t fim = QD_RelogioMilissegundos();
  // A message this write kept that is no longer in the keep when the write failed was moved
  // into the store by the module's end meanwhile: the store answers for it.
  const bool levada = rc != 0 && sem_recibo != 0 && !DesisteSemRecibo(rede, sem_recibo);
  if (guardada.guardada) SoltaGuardadaNaFalha(rede);
  if (guarda) t_guardada = rc != 0 && (guardada.guardada || levada);
  VerificaFilaLenta(rede, fim - inicio, fim);

  // 7. A failed write takes the link down and starts the reopening (a write whose link had
  // broken already found it down; a queue without room has a reader).
  if (rc != 0 && rc != ESTALE && rc != EAGAIN && !sem_reconexao) {
    LimpaFlagsRede(rede);
    char texto[96];
    snprintf(texto, sizeof texto, "R= %d, rc= %d", rede, rc);
    GravaAuditCampos(LINK_EVENTO_FALHA_ESCRITA, mensagem, static_cast<int>(PDV_TAM_HEADER), texto,
                     static_cast<int>(strlen(texto)), static_cast<const void *>(nullptr));
    // The network named is the one written to, whoever asked.
    char aviso[200];
    snprintf(aviso, sizeof aviso, "%s(%u) - %s: %d", Txt("MsgErroGravacaoQueue"),
             static_cast<unsigned>(rc), Txt("MsgRede"), rede);
    EnviaMsgOperador(aviso);
    if (DerrubaLink(rede, geracao)) IniciaReabertura(rede);
  }

  // 8. Free the block, 9. trace.
  LiberaBlocoFila(bloco);
  if (TraceConsoleTilbex()) {
    const char *formato =
        rc == EAGAIN ? "Fila sem vaga, reenvio adiado [%d]: %x %x\n" : "Enviou Morvo [%d]: %x %x\n";
    printf(formato, rede, mensagem[PDV_POS_TIPO_MSG],
           tamanho > 3 ? mensagem[PDV_POS_CODIGO_TRN] : 0);
    fflush(stdout);
  }
  return rc;
}

// EscreveNaFila of a message that may wait for room: 1 written, 0 not.
int EscreveEnvioMorvo(int32_t rede, uint8_t *mensagem, int32_t tamanho, int sem_reconexao,
                      uint64_t geracao_esperada = 0, bool guarda = false) {
  const int rc = EscreveNaFila(rede, mensagem, tamanho, sem_reconexao, geracao_esperada, guarda,
                               false);
  return rc == 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int envia_msg_morvo(int32_t rede, uint8_t *mensagem, int32_t tamanho, int32_t capacidade,
                    RegPdv *pdv, int sem_reconexao) {
  t_guardada = false;
  if (!PreparaEnvioMorvo(&rede, mensagem, &tamanho, capacidade, pdv)) return 0;
  return EscreveEnvioMorvo(rede, mensagem, tamanho, sem_reconexao, 0,
                           GuardaNaFalhaDe(mensagem, tamanho, pdv));
}

int EnviaMsgMorvoForaDaTabela(int32_t rede, uint8_t *mensagem, int32_t tamanho,
                              int32_t capacidade, RegPdv *pdv) {
  t_guardada = false;
  const bool pronta = PreparaEnvioMorvo(&rede, mensagem, &tamanho, capacidade, pdv);
  // A request that awaits its answer awaits it from the network it goes to; that network's
  // generation is taken with the slot table held, as the refusal of a broken link's requests
  // takes it.
  if (pronta && pdv != nullptr && pdv->rede_em_curso != 0) pdv->rede_em_curso = rede;
  const uint64_t geracao = pronta ? GeracaoRede(rede) : 0;
  const bool guarda = GuardaNaFalhaDe(mensagem, tamanho, pdv);
  LiberaSemaforoTabPdvs();
  if (!pronta) return 0;
  return EscreveEnvioMorvo(rede, mensagem, tamanho, 0, geracao, guarda);
}

int EnvioFicouGuardado(void) { return t_guardada ? 1 : 0; }

int ReenviaSemRecibo(int32_t rede) {
  if (!RedeValida(rede)) return 0;
  std::vector<uint8_t> mensagem(PDV_TAM_HEADER + 0xFFFFu);
  int escritas = 0;
  for (;;) {
    // Bound to the link that is up now: should it break before the write, the module's end
    // moves the message into the store, and the next link gets it from there, not from here.
    const uint64_t geracao = GeracaoRede(rede);
    if (!RedeLinkAtivo(rede)) break;
    uint32_t tamanho = 0;
    uint64_t numero = 0;
    const int vencida = VencidaSemRecibo(rede, mensagem.data(),
                                         static_cast<uint32_t>(mensagem.size()), &tamanho, &numero);
    if (vencida < 0) {
      mensagem.resize(tamanho);
      continue;
    }
    if (vencida == 0) break;
    // The reading thread writes: it never waits for room. A queue without room leaves the
    // message due for the keep's next look (the others behind it would find none either); a
    // failed write takes the link down, and the module's end moves the keep into the store.
    const int rc = EscreveNaFila(rede, mensagem.data(), static_cast<int32_t>(tamanho), 0, geracao,
                                 false, true);
    if (rc == EAGAIN) AdiaSemRecibo(rede, numero);
    if (rc != 0) break;
    ++escritas;
  }
  return escritas;
}

int EscreveMensagemGuardada(int32_t rede, uint8_t *mensagem, int32_t tamanho) {
  if (mensagem == nullptr || tamanho <= 0 || !RedeValida(rede)) return 0;
  return EscreveEnvioMorvo(rede, mensagem, tamanho, 0);
}

void DefineRecusaPedidosEmCurso(TLX_RECUSA_EM_CURSO_FN recusa) { g_recusa_em_curso.store(recusa); }

int EnviaMsgMorvoReentrada(const uint8_t *mensagem, int32_t tamanho, RegPdv *pdv) {
  if (mensagem == nullptr || tamanho <= 0 || pdv == nullptr) return 0;
  int32_t rede = pdv->rede_reentrada;
  if (!RedeValida(rede) || !RedeLinkAtivo(rede) || ProcuraRedeReentrada(rede) == nullptr) return 0;
  void *bloco = AlocaBlocoFila(tamanho, "EnviaMsgMorvoReentrada");
  int resultado = 0;
  uint32_t dono = 0;
  {
    std::shared_lock<std::shared_mutex> trava(g_redes[rede].trava);
    dono = ProcuraRedeReentrada(rede)->dono;
  }
  int rc = DosGiveSharedMem(bloco, dono, 0);
  if (rc != 0) {
    char texto[160];
    snprintf(texto, sizeof texto, "%s %ld - %d", Txt("MsgErroPermissaoAcesso"),
             static_cast<long>(rc), rede);
    EnviaMsgOperador(texto);
  } else {
    memcpy(bloco, mensagem, static_cast<size_t>(tamanho));
    uint64_t geracao = 0;
    rc = EscreveComTentativas(rede, true, bloco, static_cast<uint32_t>(tamanho), &geracao);
    if (rc != 0) {
      char texto[200];
      snprintf(texto, sizeof texto, "%s(%u) - %s: %d", Txt("MsgErroGravacaoQueueReent"),
               static_cast<unsigned>(rc), Txt("MsgRede"), rede);
      EnviaMsgOperador(texto);
    } else {
      resultado = 1;
    }
  }
  LiberaBlocoFila(bloco);
  if (TraceConsoleTilbex()) {
    printf("Enviou Morvo [%d]: %x %x\n", rede, tamanho > 2 ? mensagem[PDV_POS_TIPO_MSG] : 0,
           tamanho > 3 ? mensagem[PDV_POS_CODIGO_TRN] : 0);
    fflush(stdout);
  }
  pdv->socket = -1;
  pdv->rede_reentrada = 0;
  pdv->terminal[0] = '\0';
  return resultado;
}

int SaidaRespostaReentrada(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t /*capacidade*/) {
  int32_t tamanho = total - static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO);
  return EnviaMsgMorvoReentrada(buffer + PDV_TAM_PREFIXO_ELEMENTO, tamanho, pdv) == 1 ? 0 : EIO;
}

// ---- Table loads ---------------------------------------------------------------------------------

int SolicitaCargaEmpresasAtivas(int32_t rede) {
  struct Codigos {
    char empresa[EMPRESA_TAM_CODIGO + 1];
    char terminal[EMPRESA_TAM_CODIGO + 1];
  };
  ObtemSemaforoRoteamento();
  int32_t quantas = nEmpresasAbertas;
  Codigos *lista = nullptr;
  if (quantas > 0) {
    lista = static_cast<Codigos *>(AlocaMemoria(sizeof(Codigos) * static_cast<size_t>(quantas)));
    if (lista == nullptr) {
      LiberaSemaforoRoteamento();
      EnviaMsgOperador("Erro SolicitaCargaEmpresasAtivas");
      return 0;
    }
    for (int32_t i = 0; i < quantas; ++i) {
      memcpy(lista[i].empresa, TabEmpresasAbertas[i].empresa, EMPRESA_TAM_CODIGO);
      memcpy(lista[i].terminal, TabEmpresasAbertas[i].terminal, EMPRESA_TAM_CODIGO);
    }
  }
  LiberaSemaforoRoteamento();
  int enviadas = 0;
  for (int32_t i = 0; i < quantas; ++i) {
    if (i > 0) QD_RelogioDorme(LINK_INTERVALO_CARGA_MS);
    const char *terminal = lista[i].terminal[0] != '\0' ? lista[i].terminal : nullptr;
    if (!SolicitaCarga(rede, lista[i].empresa, terminal)) break;
    ++enviadas;
  }
  LiberaMemoria(lista);
  return enviadas;
}

// ---- Alternative routing -----------------------------------------------------------------------

int32_t EscolheRedeAlternativa(const uint8_t *mensagem) {
  const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  if (mensagem == nullptr) return c.rede_primaria;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(mensagem);
  std::lock_guard<std::mutex> trava(g_rota.mutex);
  if ((h->tipo_msg == 1 || h->tipo_msg == 2) && ClasseCredito(h->Codigo_trn) &&
      g_rota.estado == ROTA_SECUNDARIA) {
    int64_t agora = QD_RelogioSegundos();
    if (agora - g_rota.t2 < c.tempo_testa_primario) {
      --g_rota.contador;
      if (g_rota.contador > 0) return c.rede_secundaria;
    }
    g_rota.contador = c.transacoes_testa_primario;
    g_rota.t2 = agora;
  }
  return c.rede_primaria;
}

void AtualizaRotaAlternativa(const uint8_t *resposta) {
  if (resposta == nullptr) return;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(resposta);
  if (!ClasseCredito(h->Codigo_trn)) return;
  const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  const char *aviso = nullptr;
  {
    std::lock_guard<std::mutex> trava(g_rota.mutex);
    int64_t agora = QD_RelogioSegundos();
    if (h->tipo_msg != 131) {
      if (g_rota.estado == ROTA_SECUNDARIA) aviso = "MsgMudouServerPrimario";
      g_rota.estado = ROTA_PRIMARIA;
    } else if (g_rota.estado == ROTA_PRIMARIA) {
      g_rota.estado = ROTA_PRIMARIA_FALHANDO;
      g_rota.t1 = agora;
    } else if (g_rota.estado == ROTA_PRIMARIA_FALHANDO &&
               agora - g_rota.t1 >= c.tempo_entrada_secundario) {
      g_rota.estado = ROTA_SECUNDARIA;
      g_rota.contador = c.transacoes_testa_primario;
      g_rota.t2 = agora;
      aviso = "MsgMudouServerSecundario";
    }
  }
  if (aviso != nullptr) AvisaMudancaRota(aviso);
}

int EstadoRotaAlternativa(void) {
  std::lock_guard<std::mutex> trava(g_rota.mutex);
  return g_rota.estado;
}

void ReiniciaRotaAlternativa(void) {
  std::lock_guard<std::mutex> trava(g_rota.mutex);
  g_rota.estado = ROTA_PRIMARIA;
  g_rota.t1 = g_rota.t2 = 0;
  g_rota.contador = 0;
}

}  // extern "C"
