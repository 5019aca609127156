// link_evento: the event-mode PDV link.
#include "link_evento.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>
#include <vector>

#include "associacao_ip.h"
#include "audit.h"
#include "conexoes.h"
#include "configuracao.h"
#include "console.h"
#include "espera_eventos.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "quadro_pdv.h"
#include "saida_pdv.h"
#include "saida_tcp.h"
#include "sistema.h"
#include "soquete.h"
#include "tab_pdvs.h"

namespace {

// Item states.
constexpr uint8_t kPreenchendo = 0;  // registered; its receive thread has yet to watch it
constexpr uint8_t kLivre = 1;
constexpr uint8_t kRecebendo = 2;
constexpr uint8_t kNaFila = 3;       // queued, with a worker, or handed back to its thread

// Results of LeDadosConexao.
constexpr int kFim = 1;
constexpr int kFalta = 2;
constexpr int kCompleta = 3;

constexpr int kMaxEstatistica = 4096;

// What one receive takes from a connection: a purchase's length and body come in one call, and
// a receive that takes less than this has emptied the socket, so no further call is needed to
// learn that nothing more is waiting.
constexpr int kTamEntrada = 1024;

// The deadlines are calendar seconds and the calendar can be stepped: while one is pending, a
// receive thread reads the calendar again at least this often.
constexpr int kEsperaMaximaPrazoMs = 1000;

struct NoRecepcao;

// One connection of a receive thread; reused after the connection closes. The state and the
// forced-close flag are read without the semaphore (the receive thread walks its items when it
// checks their deadlines), so they are atomic; the rest is touched by the receive thread while
// the state is "receiving", by the worker while it is "queued", and by the registration while
// it is "being filled", each state change under the semaphore.
struct ItemDados {
  std::atomic<uint8_t> estado{kPreenchendo};
  std::atomic<int32_t> fechamento_forcado{0};
  int socket = -1;
  int limite_primeira_msg = 0;
  time_t hora_conexao = 0;
  QuadroPdv quadro = {};          // the message being received
  int eco_pendente = 0;           // bytes of a keep-alive's echo the socket could not take at
                                  // once: its worker sends them
  char empresa[9] = {};
  char terminal[9] = {};
  uint32_t ip = 0;
  uint16_t sequencia = 0;
  EstadoPortaPdv estado_porta = {};
  NoRecepcao *no = nullptr;       // its receive thread; never changes once set
  ItemDados *proximo = nullptr;   // the thread's list, newest first; never changes once set
  ItemDados *proximo_fila = nullptr;  // the list it waits in: the work queue, or its thread's
                                      // joining or handed-back list (under the semaphore)
  bool avisado = false;  // reported while away from its thread, so a read is owed when it comes
                         // back (under the semaphore)
  // Bytes received and not yet given to the frame: those after a complete frame wait here for
  // the next one. Touched by whoever reads the connection, as the frame is.
  uint8_t entrada[kTamEntrada] = {};
  int entrada_inicio = 0;
  int entrada_fim = 0;
  // The last receive took all the socket held and nothing was reported since: new bytes will be
  // reported, so nothing is read until then.
  bool socket_vazio = false;
  // The peer's end was reported: its connection is read until the socket says it has ended,
  // since that end is not reported again (set under the semaphore while away from its thread).
  bool fim_par = false;
};

struct NoRecepcao {
  int total = 0;
  int livres = 0;
  int ativas = 0;
  std::atomic<ItemDados *> itens{nullptr};
  EsperaEventos *espera = nullptr;  // the thread's sockets and its wake-up
  ItemDados *entrando = nullptr;    // registered, not yet watched (under the semaphore)
  ItemDados *devolvidos = nullptr;  // handed back by the workers (under the semaphore)
  std::atomic<int> revisar{0};      // a connection was marked for closing
  time_t prazo = 0;                 // nearest deadline of its connections, 0 none (thread only)
};

struct Servidor {
  ParametrosServidorEventos parametros;
  OpcoesQuadroPdv opcoes_quadro;
  HMTX semaforo = 0;
  HCONTADOR aviso_fila = nullptr;  // one post per queued item
  std::vector<NoRecepcao *> nos;   // list order: newest first
  ItemDados *fila_inicio = nullptr;
  ItemDados *fila_fim = nullptr;
  int fila_quantidade = 0;
  int fila_maximo = 0;
  std::atomic<int> parar{0};
  std::atomic<int> threads{0};
  time_t ultima_estatistica = 0;
};

std::atomic<Servidor *> g_servidor{nullptr};

// The calendar now; its nanoseconds too when `nanos` is given (0 from a test's clock).
time_t Agora(const Servidor *s, int32_t *nanos = nullptr) {
  if (nanos != nullptr) *nanos = 0;
  if (s->parametros.relogio != nullptr) return s->parametros.relogio();
  int64_t segundos;
  QD_RelogioAgora(&segundos, nanos);
  return static_cast<time_t>(segundos);
}

struct Trava {
  explicit Trava(HMTX h) : h_(h) { DosRequestMutexSem(h_, TLX_SEM_INDEFINIDO); }
  ~Trava() { DosReleaseMutexSem(h_); }
  Trava(const Trava &) = delete;
  Trava &operator=(const Trava &) = delete;
  HMTX h_;
};

void TextoIp(uint32_t ip, char *saida, size_t tamanho) {
  snprintf(saida, tamanho, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF,
           (ip >> 24) & 0xFF);
}

// Puts the item on one of its thread's lists (under the semaphore): true when the list was
// empty, so the thread must be woken (one ring covers what joins until the thread takes it).
bool EntraLista(ItemDados **lista, ItemDados *item) {
  item->proximo_fila = *lista;
  *lista = item;
  return item->proximo_fila == nullptr;
}

// Empties the bytes received ahead of the frame, wiping them (they may hold card data).
void EsvaziaEntrada(ItemDados *item) {
  if (item->entrada_fim > 0) QD_MemWipe(item->entrada, static_cast<size_t>(item->entrada_fim));
  item->entrada_inicio = 0;
  item->entrada_fim = 0;
}

// Detaches the connection's slots and empties the item (the state change is the caller's).
void LiberaItemDados(Servidor *s, ItemDados *item) {
  LiberaPdvsConexao(item->socket, item->sequencia);
  Trava t(s->semaforo);
  item->socket = -1;
  LiberaQuadroPdv(&item->quadro);
  EsvaziaEntrada(item);
  item->socket_vazio = false;
  item->fim_par = false;
  memset(item->empresa, 0, sizeof item->empresa);
  memset(item->terminal, 0, sizeof item->terminal);
  item->ip = 0;
  item->sequencia = 0;
  memset(&item->estado_porta, 0, sizeof item->estado_porta);
}

// Ends a connection of the thread: no longer watched, slots detached, descriptor closed, item
// free again.
void EncerraItem(Servidor *s, NoRecepcao *no, ItemDados *item) {
  int socket = item->socket;
  uint16_t sequencia = item->sequencia;
  RetiraSocketEspera(no->espera, socket);  // not watched yet when it never joined: nothing to do
  LiberaItemDados(s, item);
  if (FechaConexaoPdv(socket, sequencia) != 0) FechaSocket(socket);
  Trava t(s->semaforo);
  no->livres++;
  no->ativas--;
  item->estado.store(kLivre);
}

// Closes the item when it is flagged: true when it did.
bool FechaSeMarcado(Servidor *s, NoRecepcao *no, ItemDados *item) {
  if (item->fechamento_forcado.load() == 0) return false;
  ConsoleConexoes("Encerrada conexao socket forcada= %d\n", item->socket);
  EncerraItem(s, no, item);
  return true;
}

// The calendar second from which a limit of the item has passed; 0 when none runs.
time_t PrazoItem(const Servidor *s, const ItemDados *item) {
  time_t prazo = PrazoQuadroPdv(&item->quadro, &s->opcoes_quadro);
  if (item->limite_primeira_msg > 0) {
    time_t primeira = item->hora_conexao + item->limite_primeira_msg + 1;
    if (prazo == 0 || primeira < prazo) prazo = primeira;
  }
  return prazo;
}

// Brings the thread's wake-up forward to the item's deadline.
void AntecipaPrazo(const Servidor *s, NoRecepcao *no, const ItemDados *item) {
  time_t prazo = PrazoItem(s, item);
  if (prazo != 0 && (no->prazo == 0 || prazo < no->prazo)) no->prazo = prazo;
}

// The wait until the calendar second `prazo` begins (-1: no deadline, no limit), cut to
// kEsperaMaximaPrazoMs.
int EsperaAtePrazo(const Servidor *s, time_t prazo) {
  if (prazo == 0) return -1;
  int32_t nanos;
  time_t agora = Agora(s, &nanos);
  if (prazo <= agora) return 0;
  int64_t ms = static_cast<int64_t>(prazo - agora) * 1000 - nanos / 1000000;
  return ms < kEsperaMaximaPrazoMs ? static_cast<int>(ms) : kEsperaMaximaPrazoMs;
}

// Flags the item when its first-message or partial-message limit has passed, with the
// operator's and console's texts.
void VerificaLimites(Servidor *s, ItemDados *item, time_t agora) {
  if (item->fechamento_forcado.load() != 0) return;
  char ip[20];
  if (item->limite_primeira_msg > 0 && agora - item->hora_conexao > item->limite_primeira_msg) {
    item->fechamento_forcado.store(1);
    TextoIp(item->ip, ip, sizeof ip);
    MsgOperadorConexoes("%s, Sem msg", ip);
  } else if (PrazoQuadroPdvEsgotado(&item->quadro, &s->opcoes_quadro, agora)) {
    item->fechamento_forcado.store(1);
    const QuadroPdv &q = item->quadro;
    if (q.mensagem == nullptr) {
      // Only the first byte of the length came.
      ConsoleConexoes("Encerrada conexao socket= %d (tamanho)\n", item->socket);
    } else {
      TextoIp(item->ip, ip, sizeof ip);
      MsgOperadorConexoes("%s, sem dados (%d/%d)", ip, q.tamanho, q.recebidos);
      if (q.recebidos > 0) {
        char aviso[96];
        MontaAvisoMensagemInvalida(aviso, q.mensagem, q.recebidos, item->ip);
        MsgOperadorSistema(aviso);
      }
    }
  }
}

// Walks the thread's connections: closes those flagged or past a limit, and sets the thread's
// next deadline from the others.
void RevisaItens(Servidor *s, NoRecepcao *no) {
  ItemDados *item;
  {
    Trava t(s->semaforo);
    item = no->itens.load();
  }
  time_t agora = Agora(s);
  no->prazo = 0;
  for (; item != nullptr; item = item->proximo) {
    if (item->estado.load() != kRecebendo) continue;
    VerificaLimites(s, item, agora);
    if (FechaSeMarcado(s, no, item)) continue;
    AntecipaPrazo(s, no, item);
  }
}

// The next bytes for the frame: those received ahead of it first, else one receive. Up to
// `quantidade` of them are copied to `destino`; the count, 0 when nothing is waiting, or the
// receive's failure (less than 0: the peer's end or an error).
int ProximosBytes(ItemDados *item, uint8_t *destino, int quantidade) {
  if (item->entrada_inicio == item->entrada_fim) {
    if (item->socket_vazio) return 0;
    EsvaziaEntrada(item);
    int n = RecebeSocketSemEspera(item->socket, item->entrada, kTamEntrada);
    if (n <= 0) return n;
    item->entrada_fim = n;
    // Short of what was asked, the stream held no more; after the peer's end was reported the
    // socket is read until it says so, since that end is not reported again.
    item->socket_vazio = n < kTamEntrada && !item->fim_par;
  }
  int n = item->entrada_fim - item->entrada_inicio;
  if (n > quantidade) n = quantidade;
  memcpy(destino, item->entrada + item->entrada_inicio, static_cast<size_t>(n));
  item->entrada_inicio += n;
  if (item->entrada_inicio == item->entrada_fim) EsvaziaEntrada(item);
  return n;
}

// Reads what the socket holds into the item's frame until a message is complete or nothing
// more is waiting (the length and the message of one wake-up together, from one receive when
// they fit). The keep-alives ahead of the message are answered on the way, at once; one whose
// echo the socket cannot take at once goes to a worker like a message, so that nothing behind
// it is answered first.
int LeDadosConexao(Servidor *s, ItemDados *item) {
  for (;;) {
    int quantidade;
    uint8_t *destino = DestinoQuadroPdv(&item->quadro, &quantidade);
    int n = ProximosBytes(item, destino, quantidade);
    if (n == 0) return kFalta;
    switch (RecebeuQuadroPdv(&item->quadro, &s->opcoes_quadro, n, Agora(s))) {
      case QUADRO_PDV_FALTA:
        continue;
      case QUADRO_PDV_KEEP_ALIVE:
        item->limite_primeira_msg = 0;  // a complete frame, as a message is
        LiberaQuadroPdv(&item->quadro);
        item->eco_pendente = EnviaEcoKeepAliveSemEsperaPdv(item->socket, item->sequencia);
        if (item->eco_pendente == 0) continue;
        return kCompleta;
      case QUADRO_PDV_MENSAGEM:
        return kCompleta;
      case QUADRO_PDV_SEM_MEMORIA:
        ConsoleConexoes("Encerrada conexao socket= %d (memoria)\n", item->socket);
        return kFim;
      default:
        if (item->quadro.bytes_prefixo == 1) {
          ConsoleConexoes("Encerrada conexao socket= %d (tamanho)\n", item->socket);
        } else {
          ConsoleConexoes("Encerrada conexao socket= %d\n", item->socket);
        }
        return kFim;
    }
  }
}

// Queues the item's complete frame for a worker and wakes one.
void EnfileiraItem(Servidor *s, ItemDados *item) {
  {
    Trava t(s->semaforo);
    item->limite_primeira_msg = 0;
    item->proximo_fila = nullptr;
    if (s->fila_fim != nullptr) {
      s->fila_fim->proximo_fila = item;
    } else {
      s->fila_inicio = item;
    }
    s->fila_fim = item;
    if (++s->fila_quantidade > s->fila_maximo) s->fila_maximo = s->fila_quantidade;
    item->estado.store(kNaFila);
  }
  PostaSemaforoContador(s->aviso_fila);
}

// Serves the item's complete frame: its message goes to the dispatch, or the rest of its
// keep-alive's echo is sent. Then the frame is emptied for the next one.
void AtendeItem(ItemDados *item) {
  if (item->fechamento_forcado.load() == 0) {
    if (item->quadro.tamanho > 0) {
      RecepcaoPdv r = {};
      r.socket = item->socket;
      r.mensagem = item->quadro.mensagem;
      r.tamanho = item->quadro.tamanho;
      r.capacidade = static_cast<int32_t>(item->quadro.capacidade);
      memcpy(r.empresa_ip, item->empresa, sizeof r.empresa_ip);
      memcpy(r.terminal_ip, item->terminal, sizeof r.terminal_ip);
      r.ip = item->ip;
      r.sequencia = item->sequencia;
      r.estado_porta = &item->estado_porta;
      r.modo_evento = 1;
      EntregaMensagemPdv(r);
    } else {
      EnviaRestoEcoKeepAlivePdv(item->socket, item->sequencia, item->eco_pendente);
    }
  }
  item->eco_pendente = 0;
  LiberaQuadroPdv(&item->quadro);
}

// True when the item is the thread's only connection and none is joining: the thread then
// serves the message itself, since no other connection of the thread waits behind it (waking a
// worker, and being woken again when it hands the connection back, would cost two thread
// switches for nothing). The message still counts in the work queue's statistics as one that
// entered the queue and was taken at once, so the figures read as they did.
bool ServeNaThread(Servidor *s, const NoRecepcao *no) {
  Trava t(s->semaforo);
  if (no->ativas != 1 || no->entrando != nullptr) return false;
  if (s->fila_quantidade + 1 > s->fila_maximo) s->fila_maximo = s->fila_quantidade + 1;
  return true;
}

// A connection of the thread with something to read, or that failed (or handed back, and maybe
// holding bytes that came while its message was served).
void TrataSocketPronto(Servidor *s, NoRecepcao *no, ItemDados *item, uint32_t sinais) {
  // A queued connection is read when it comes back: the report is remembered for it.
  if (item->estado.load() != kRecebendo) {
    Trava t(s->semaforo);
    if (item->estado.load() != kRecebendo) {
      item->avisado = true;
      if (sinais & ESPERA_FIM) item->fim_par = true;
      return;
    }
  }
  item->socket_vazio = false;
  if (sinais & ESPERA_FIM) item->fim_par = true;
  if (FechaSeMarcado(s, no, item)) return;
  if (sinais & ESPERA_FALHA) {
    // Reset or failed: what it still holds can no longer be answered, so it goes now rather
    // than after every frame it left is served.
    ConsoleConexoes("Encerrada conexao socket= %d\n", item->socket);
    EncerraItem(s, no, item);
    return;
  }
  // One frame at most is served here per report, so that a connection sending without pause
  // cannot hold its thread: the next complete one goes to a worker.
  bool atendeu = false;
  for (;;) {
    switch (LeDadosConexao(s, item)) {
      case kFim:
        EncerraItem(s, no, item);
        return;
      case kCompleta:
        if (atendeu || !ServeNaThread(s, no)) {
          EnfileiraItem(s, item);
          return;
        }
        atendeu = true;
        item->limite_primeira_msg = 0;
        AtendeItem(item);
        if (FechaSeMarcado(s, no, item)) return;
        // Bytes that came while it was served are not reported again: read on.
        continue;
      default:
        AntecipaPrazo(s, no, item);
        return;
    }
  }
}

// Takes the connections that joined the thread, and those the workers handed back.
void AcolheItens(Servidor *s, NoRecepcao *no) {
  ItemDados *entrando, *devolvidos;
  {
    Trava t(s->semaforo);
    entrando = no->entrando;
    devolvidos = no->devolvidos;
    no->entrando = nullptr;
    no->devolvidos = nullptr;
  }
  while (entrando != nullptr) {
    ItemDados *item = entrando;
    entrando = item->proximo_fila;
    // A connection that cannot be watched could never be served: closed like a flagged one.
    if (IncluiSocketEspera(no->espera, item->socket, item) != 0) item->fechamento_forcado.store(1);
    {
      Trava t(s->semaforo);
      item->estado.store(kRecebendo);
    }
    if (!FechaSeMarcado(s, no, item)) AntecipaPrazo(s, no, item);
  }
  while (devolvidos != nullptr) {
    ItemDados *item = devolvidos;
    devolvidos = item->proximo_fila;
    {
      Trava t(s->semaforo);
      item->estado.store(kRecebendo);
      item->avisado = false;  // the read below takes what was reported
    }
    // Bytes that came meanwhile were reported while it was away: read them now.
    TrataSocketPronto(s, no, item, ESPERA_LEGIVEL);
  }
}

struct ArgumentoThread {
  Servidor *servidor;
  NoRecepcao *no;
};

void TrataRecepcaoMensagem(void *argumento) {
  ArgumentoThread a = *static_cast<ArgumentoThread *>(argumento);
  delete static_cast<ArgumentoThread *>(argumento);
  Servidor *s = a.servidor;
  NoRecepcao *no = a.no;
  EventoEspera eventos[TLX_MAX_CONJUNTO_SOCKETS];
  while (s->parar.load() == 0) {
    int acordada = 0;
    int prontos = AguardaEspera(no->espera, eventos, s->parametros.sockets_por_passo,
                                EsperaAtePrazo(s, no->prazo), &acordada);
    for (int i = 0; i < prontos; i++) {
      TrataSocketPronto(s, no, static_cast<ItemDados *>(eventos[i].dado), eventos[i].sinais);
    }
    if (acordada) AcolheItens(s, no);
    if (no->revisar.exchange(0) != 0 || (no->prazo != 0 && Agora(s) >= no->prazo)) {
      RevisaItens(s, no);
    }
  }
  s->threads.fetch_sub(1);
}

// Gives a served item back to its receive thread. Most come back with nothing waiting on the
// socket and no report missed: those are simply watched again, without waking the thread. One
// that holds bytes (from before the look, or reported to its thread while it was away) or is
// marked for closing goes to the thread's handed-back list, and the thread is woken to read it.
// The look comes first, while the item is still the worker's; a report after it and before the
// item is watched again is seen as `avisado` under the semaphore. No look is needed when the
// last receive emptied the socket: whatever came after it was reported, so it is `avisado`.
void DevolveItem(Servidor *s, ItemDados *item) {
  const bool tem_leitura = item->entrada_inicio != item->entrada_fim ||
                           (!item->socket_vazio && SocketTemLeitura(item->socket) != 0);
  NoRecepcao *no = item->no;
  bool acordar;
  {
    Trava t(s->semaforo);
    if (!tem_leitura && !item->avisado && item->fechamento_forcado.load() == 0) {
      item->estado.store(kRecebendo);
      return;
    }
    item->avisado = false;
    acordar = EntraLista(&no->devolvidos, item);
  }
  if (acordar) AcordaEspera(no->espera);
}

void TrataMensagemRecebida(void *argumento) {
  Servidor *s = static_cast<Servidor *>(argumento);
  for (;;) {
    AguardaSemaforoContador(s->aviso_fila, TLX_SEM_INDEFINIDO);
    if (s->parar.load() != 0) break;
    ItemDados *item;
    {
      Trava t(s->semaforo);
      item = s->fila_inicio;
      if (item != nullptr) {
        s->fila_inicio = item->proximo_fila;
        if (s->fila_inicio == nullptr) s->fila_fim = nullptr;
        s->fila_quantidade--;
      }
    }
    if (item == nullptr) continue;
    AtendeItem(item);
    DevolveItem(s, item);
  }
  s->threads.fetch_sub(1);
}

// Frees everything of a server whose threads have all ended.
void DestroiServidor(Servidor *s) {
  for (NoRecepcao *no : s->nos) {
    ItemDados *item = no->itens.load();
    while (item != nullptr) {
      ItemDados *proximo = item->proximo;
      if (item->socket >= 0) {
        if (FechaConexaoPdv(item->socket, item->sequencia) != 0) FechaSocket(item->socket);
      }
      LiberaQuadroPdv(&item->quadro);
      delete item;
      item = proximo;
    }
    DestroiEsperaEventos(no->espera);
    delete no;
  }
  if (s->aviso_fila != nullptr) FechaSemaforoContador(s->aviso_fila);
  if (s->semaforo != 0) DosCloseMutexSem(s->semaforo);
  delete s;
}

void AguardaThreads(Servidor *s) {
  s->parar.store(1);
  for (NoRecepcao *no : s->nos) {
    if (no->espera != nullptr) AcordaEspera(no->espera);
  }
  for (int i = 0; i < s->parametros.threads_trabalho; i++) PostaSemaforoContador(s->aviso_fila);
  while (s->threads.load() > 0) DosSleep(10);
}

}  // namespace

extern "C" {

void ParametrosPadraoServidorEventos(ParametrosServidorEventos *p) {
  p->threads_recepcao = 50;
  p->threads_trabalho = 200;
  p->sockets_por_passo = TLX_MAX_CONJUNTO_SOCKETS;
  p->limite_parcial_s = 15;
  p->limite_primeira_msg_s = ConfiguracaoTilbex.tempo_maximo_primeira_msg;
  p->intervalo_estatistica_s = 300;
  p->relogio = nullptr;
}

int IniciaServidorEventos(const ParametrosServidorEventos *parametros) {
  if (g_servidor.load() != nullptr) return 1;
  Servidor *s = new (std::nothrow) Servidor();
  if (s == nullptr) return 1;
  if (parametros != nullptr) {
    s->parametros = *parametros;
  } else {
    ParametrosPadraoServidorEventos(&s->parametros);
  }
  ParametrosServidorEventos &p = s->parametros;
  OpcoesQuadroEvento(&s->opcoes_quadro, p.limite_parcial_s);
  if (p.sockets_por_passo < 1 || p.sockets_por_passo > TLX_MAX_CONJUNTO_SOCKETS) {
    p.sockets_por_passo = TLX_MAX_CONJUNTO_SOCKETS;
  }
  if (p.threads_recepcao < 1) p.threads_recepcao = 1;
  if (p.threads_trabalho < 1) p.threads_trabalho = 1;
  int rc = DosCreateMutexSem(nullptr, &s->semaforo, 0, 0);
  if (rc == 0) rc = CriaSemaforoContador(&s->aviso_fila);
  if (rc != 0) {
    MsgOperadorConexoes("Erro criando semaf. malloc rc = %i", rc);
    DestroiServidor(s);
    return 1;
  }
  try {
    for (int i = 0; i < p.threads_recepcao; i++) {
      s->nos.insert(s->nos.begin(), new NoRecepcao());
      if (CriaEsperaEventos(&s->nos.front()->espera) != 0) throw std::bad_alloc();
    }
  } catch (const std::bad_alloc &) {
    MsgOperadorConexoes("Erro thread TrataRecepcaoMensagem");
    DestroiServidor(s);
    return 1;
  }
  for (NoRecepcao *no : s->nos) {
    ArgumentoThread *a = new (std::nothrow) ArgumentoThread{s, no};
    s->threads.fetch_add(1);
    if (a == nullptr || !IniciaThread(TrataRecepcaoMensagem, 0, a)) {
      s->threads.fetch_sub(1);
      delete a;
      MsgOperadorConexoes("Erro thread TrataRecepcaoMensagem");
      AguardaThreads(s);
      DestroiServidor(s);
      return 1;
    }
  }
  for (int i = 0; i < p.threads_trabalho; i++) {
    s->threads.fetch_add(1);
    if (!IniciaThread(TrataMensagemRecebida, 0, s)) {
      s->threads.fetch_sub(1);
      MsgOperadorConexoes("Erro thread TrataMensagemRecebida");
      AguardaThreads(s);
      DestroiServidor(s);
      return 1;
    }
  }
  g_servidor.store(s);
  return 0;
}

void FinalizaServidorEventos(void) {
  Servidor *s = g_servidor.exchange(nullptr);
  if (s == nullptr) return;
  AguardaThreads(s);
  DestroiServidor(s);
}

int RegistraConexaoEvento(int socket, int reservado, const char *empresa, const char *terminal,
                          uint32_t ip, uint16_t sequencia, int limite_primeira_msg) {
  (void)reservado;
  Servidor *s = g_servidor.load();
  if (s == nullptr) return 1;
  Trava t(s->semaforo);
  NoRecepcao *no = nullptr;
  for (NoRecepcao *n : s->nos) {
    if (no == nullptr || n->ativas < no->ativas) no = n;
  }
  ItemDados *item = nullptr;
  if (no->livres > 0) {
    for (ItemDados *i = no->itens.load(); i != nullptr; i = i->proximo) {
      if (i->estado.load() == kLivre) {
        item = i;
        break;
      }
    }
    if (item == nullptr) {
      MsgOperadorConexoes("Erro PosicaoItemDados\n");
      return 1;
    }
  } else {
    item = new (std::nothrow) ItemDados();
    if (item == nullptr) {
      MsgOperadorConexoes("Erro memoria PosicaoItemDados");
      return 1;
    }
    item->estado.store(kLivre);
    item->no = no;
    item->proximo = no->itens.load();
    no->itens.store(item);
    no->total++;
    no->livres++;
  }
  item->estado.store(kPreenchendo);
  item->fechamento_forcado.store(0);
  item->avisado = false;
  EsvaziaEntrada(item);
  item->socket_vazio = false;
  item->fim_par = false;
  item->socket = socket;
  item->limite_primeira_msg = limite_primeira_msg;
  item->hora_conexao = Agora(s);
  LiberaQuadroPdv(&item->quadro);
  snprintf(item->empresa, sizeof item->empresa, "%s", empresa != nullptr ? empresa : "");
  snprintf(item->terminal, sizeof item->terminal, "%s", terminal != nullptr ? terminal : "");
  item->ip = ip;
  item->sequencia = sequencia;
  memset(&item->estado_porta, 0, sizeof item->estado_porta);
  no->ativas++;
  no->livres--;
  // The receive thread starts watching it (state "receiving") when it takes its joining list.
  if (EntraLista(&no->entrando, item)) AcordaEspera(no->espera);
  return 0;
}

int AceitaConexaoEvento(int socket, uint32_t ip, const char *ip_texto, uint16_t sequencia) {
  ConsoleConexoes("Conectado Terminal %s, socket= %d\n", ip_texto, socket);
  char empresa[9], terminal[9];
  if (VerificaIpConexao(empresa, terminal, ip, ip_texto) != 0) return 1;
  Servidor *s = g_servidor.load();
  int limite = s != nullptr ? s->parametros.limite_primeira_msg_s : 0;
  return RegistraConexaoEvento(socket, 0, empresa, terminal, ip, sequencia, limite);
}

int AtendeEscutaEvento(int escuta, uint16_t porta, const volatile int *parar) {
  DefineSaidaPdv(ORIGEM_PDV_TCP, SaidaRespostaTcp);
  while (parar == nullptr || *parar == 0) {
    char ip_texto[TLX_TAM_TEXTO_SOCKET];
    uint32_t ip = 0;
    int socket = AceitaConexaoEscuta(&escuta, porta, ip_texto, sizeof ip_texto, &ip);
    if (socket < 0) continue;
    uint16_t sequencia = ProximaSequenciaConexao();
    int rc = RegistraConexaoPdv(socket, sequencia);
    if (rc == 0) rc = AceitaConexaoEvento(socket, ip, ip_texto, sequencia);
    if (rc != 0) {
      if (FechaConexaoPdv(socket, sequencia) != 0) FechaSocket(socket);
      MsgOperadorConexoes("%s", TextoCatalogoConexoes("MsgErroCriaThread"));
    }
  }
  return escuta;
}

void AceitaPdvEvento(void) {
  MsgOperadorConexoes("%s", ConfiguracaoTilbex.texto_versao);
  MsgOperadorConexoes("Comunicacao por evento");
  if (ConfiguracaoTilbex.correcao_bug_pos_redecard) {
    MsgOperadorConexoes("Habilitada correcao problema POS");
  }
  GravaAuditConfiguracaoIp();
  char erro[TLX_TAM_TEXTO_SOCKET] = "";
  int escuta = CriaSocketEscuta(ConfiguracaoTilbex.porta_tilbex, erro, sizeof erro);
  if (escuta < 0) {
    MsgOperadorConexoes("%s", erro);
    DosExit(1);
  }
  ConsoleConexoes("executados os cmds Socket, Bind e Listen (%d/%d)\n",
                  ConfiguracaoTilbex.porta_tilbex, escuta);
  AtendeEscutaEvento(escuta, ConfiguracaoTilbex.porta_tilbex, nullptr);
  DosExit(1);
}

void MarcaFechamentoConexao(int socket, uint16_t sequencia) {
  Servidor *s = g_servidor.load();
  if (s != nullptr) {
    Trava t(s->semaforo);
    for (NoRecepcao *no : s->nos) {
      for (ItemDados *i = no->itens.load(); i != nullptr; i = i->proximo) {
        uint8_t e = i->estado.load();
        if (e != kLivre && i->socket == socket && i->sequencia == sequencia) {
          // A queued one is closed when its worker hands it back, a joining one when its
          // thread takes it; one being received waits for the thread's revision.
          i->fechamento_forcado.store(1);
          no->revisar.store(1);
          AcordaEspera(no->espera);
        }
      }
    }
  }
  EncerraConexaoPdv(socket, sequencia);
}

int MontaEstatisticaConexoes(char *saida, size_t tamanho) {
  Servidor *s = g_servidor.load();
  if (s == nullptr || saida == nullptr || tamanho == 0) return 0;
  char texto[kMaxEstatistica + 1];
  int usado;
  {
    Trava t(s->semaforo);
    usado = snprintf(texto, sizeof texto, "%d/%d|", s->fila_quantidade, s->fila_maximo);
    int posicao = 0;
    for (NoRecepcao *no : s->nos) {
      char parte[64];
      int n = snprintf(parte, sizeof parte, "%d:%d;%d;%d|", posicao++, no->total, no->livres,
                       no->ativas);
      if (usado + n > kMaxEstatistica) break;
      memcpy(texto + usado, parte, static_cast<size_t>(n) + 1);
      usado += n;
    }
  }
  snprintf(saida, tamanho, "%s", texto);
  return static_cast<size_t>(usado) < tamanho ? usado : static_cast<int>(tamanho - 1);
}

int GravaEstatisticaConexoes(void) {
  Servidor *s = g_servidor.load();
  if (s == nullptr) return 0;
  time_t agora = Agora(s);
  {
    Trava t(s->semaforo);
    if (s->ultima_estatistica != 0 &&
        agora - s->ultima_estatistica < s->parametros.intervalo_estatistica_s) {
      return 0;
    }
    s->ultima_estatistica = agora;
  }
  char texto[kMaxEstatistica + 1];
  int n = MontaEstatisticaConexoes(texto, sizeof texto);
  GravaAuditPdv(84, n, texto, 0, 0, 0);
  return 1;
}

}  // extern "C"
