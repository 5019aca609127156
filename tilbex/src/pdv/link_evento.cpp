// link_evento: the event-mode PDV link.
#include "link_evento.h"

#include <errno.h>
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
#include "qd_relogio.h"
#include "quadro_pdv.h"
#include "saida_pdv.h"
#include "saida_tcp.h"
#include "sistema.h"
#include "soquete.h"
#include "tab_pdvs.h"

namespace {

// Item states.
constexpr uint8_t kPreenchendo = 0;
constexpr uint8_t kLivre = 1;
constexpr uint8_t kRecebendo = 2;
constexpr uint8_t kNaFila = 3;

// Results of LeDadosConexao.
constexpr int kFim = 1;
constexpr int kFalta = 2;
constexpr int kCompleta = 3;

constexpr int kMaxEstatistica = 4096;

// One connection of a receive thread; reused after the connection closes. The state and the
// forced-close flag are read without the semaphore (the receive thread walks its items while it
// collects sockets), so they are atomic; the rest is touched by the receive thread while the
// state is "receiving", by the worker while it is "queued", and by the registration while it is
// "being filled", each state change under the semaphore.
struct ItemDados {
  std::atomic<uint8_t> estado{kPreenchendo};
  std::atomic<int32_t> fechamento_forcado{0};
  int socket = -1;
  int limite_primeira_msg = 0;
  time_t hora_conexao = 0;
  QuadroPdv quadro = {};          // the message being received
  char empresa[9] = {};
  char terminal[9] = {};
  uint32_t ip = 0;
  uint16_t sequencia = 0;
  EstadoPortaPdv estado_porta = {};
  ItemDados *proximo = nullptr;   // the thread's list, newest first; never changes once set
  ItemDados *proximo_fila = nullptr;
};

struct NoRecepcao {
  int total = 0;
  int livres = 0;
  int ativas = 0;
  std::atomic<ItemDados *> itens{nullptr};
  ItemDados *posicao = nullptr;   // where the next pass starts (receive thread only)
};

struct Servidor {
  ParametrosServidorEventos parametros;
  OpcoesQuadroPdv opcoes_quadro;
  HMTX semaforo = 0;
  HEV aviso_fila = nullptr;
  std::vector<NoRecepcao *> nos;  // list order: newest first
  ItemDados *fila_inicio = nullptr;
  ItemDados *fila_fim = nullptr;
  int fila_quantidade = 0;
  int fila_maximo = 0;
  std::atomic<int> parar{0};
  std::atomic<int> threads{0};
  time_t ultima_estatistica = 0;
};

std::atomic<Servidor *> g_servidor{nullptr};

time_t Agora(const Servidor *s) {
  return s->parametros.relogio != nullptr ? s->parametros.relogio() : QD_RelogioSegundos();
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

// Detaches the connection's slots and empties the item (the state change is the caller's).
void LiberaItemDados(Servidor *s, ItemDados *item) {
  LiberaPdvsConexao(item->socket, item->sequencia);
  Trava t(s->semaforo);
  item->socket = -1;
  LiberaQuadroPdv(&item->quadro);
  memset(item->empresa, 0, sizeof item->empresa);
  memset(item->terminal, 0, sizeof item->terminal);
  item->ip = 0;
  item->sequencia = 0;
  memset(&item->estado_porta, 0, sizeof item->estado_porta);
}

// Ends a connection of the thread: slots detached, descriptor closed, item free again.
void EncerraItem(Servidor *s, NoRecepcao *no, ItemDados *item) {
  int socket = item->socket;
  uint16_t sequencia = item->sequencia;
  LiberaItemDados(s, item);
  if (FechaConexaoPdv(socket, sequencia) != 0) FechaSocket(socket);
  Trava t(s->semaforo);
  no->livres++;
  no->ativas--;
  item->estado.store(kLivre);
}

void PreparaSelecao(Servidor *s, NoRecepcao *no, ConjuntoSockets *conjunto) {
  const ParametrosServidorEventos &p = s->parametros;
  ItemDados *item = no->posicao;
  if (item == nullptr) {
    Trava t(s->semaforo);
    item = no->itens.load();
  }
  no->posicao = nullptr;
  int maximo = p.sockets_por_passo;
  for (; item != nullptr; item = item->proximo) {
    if (static_cast<int>(conjunto->quantidade) >= maximo) {
      no->posicao = item;
      break;
    }
    if (item->estado.load() != kRecebendo) continue;
    time_t agora = Agora(s);
    char ip[20];
    if (item->fechamento_forcado.load() == 0 && item->limite_primeira_msg > 0 &&
        agora - item->hora_conexao > item->limite_primeira_msg) {
      item->fechamento_forcado.store(1);
      TextoIp(item->ip, ip, sizeof ip);
      MsgOperadorConexoes("%s, Sem msg", ip);
    } else if (item->fechamento_forcado.load() == 0 &&
               PrazoQuadroPdvEsgotado(&item->quadro, &s->opcoes_quadro, agora)) {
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
    if (item->fechamento_forcado.load() != 0) {
      ConsoleConexoes("Encerrada conexao socket forcada= %d\n", item->socket);
      EncerraItem(s, no, item);
      continue;
    }
    IncluiSocketConjunto(conjunto, item->socket);
  }
}

int LeDadosConexao(Servidor *s, ItemDados *item) {
  int quantidade;
  uint8_t *destino = DestinoQuadroPdv(&item->quadro, &quantidade);
  int n = RecebeSocketParcial(item->socket, destino, quantidade);
  switch (RecebeuQuadroPdv(&item->quadro, &s->opcoes_quadro, n, Agora(s))) {
    case QUADRO_PDV_FALTA:
      return kFalta;
    case QUADRO_PDV_KEEP_ALIVE:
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

void TrataSocketsProntos(Servidor *s, NoRecepcao *no, const ConjuntoSockets *conjunto) {
  ItemDados *item;
  {
    Trava t(s->semaforo);
    item = no->itens.load();
  }
  for (; item != nullptr; item = item->proximo) {
    if (item->estado.load() != kRecebendo) continue;
    if (!SocketProntoConjunto(conjunto, item->socket)) continue;
    switch (LeDadosConexao(s, item)) {
      case kFim:
        EncerraItem(s, no, item);
        break;
      case kCompleta: {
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
        DosPostEventSem(s->aviso_fila);
        break;
      }
      default:
        break;
    }
  }
}

void VerificaSocketsItens(Servidor *s, NoRecepcao *no) {
  ItemDados *item;
  {
    Trava t(s->semaforo);
    item = no->itens.load();
  }
  for (; item != nullptr; item = item->proximo) {
    if (item->estado.load() != kRecebendo) continue;
    ConjuntoSockets um;
    LimpaConjuntoSockets(&um);
    IncluiSocketConjunto(&um, item->socket);
    if (AguardaSockets(&um, 0) < 0) EncerraItem(s, no, item);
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
  while (s->parar.load() == 0) {
    ConjuntoSockets conjunto;
    LimpaConjuntoSockets(&conjunto);
    PreparaSelecao(s, a.no, &conjunto);
    if (conjunto.quantidade == 0) {
      DosSleep(20);
      continue;
    }
    int prontos = AguardaSockets(&conjunto, s->parametros.espera_selecao_ms);
    if (prontos < 0) {
      VerificaSocketsItens(s, a.no);
      prontos = 0;
    }
    if (prontos > 0) TrataSocketsProntos(s, a.no, &conjunto);
  }
  s->threads.fetch_sub(1);
}

void TrataMensagemRecebida(void *argumento) {
  Servidor *s = static_cast<Servidor *>(argumento);
  while (s->parar.load() == 0) {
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
    if (item == nullptr) {
      DosWaitEventSem(s->aviso_fila, 100);
      continue;
    }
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
        EnviaEcoKeepAlivePdv(item->socket, item->sequencia);
      }
    }
    Trava t(s->semaforo);
    LiberaQuadroPdv(&item->quadro);
    item->estado.store(kRecebendo);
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
    delete no;
  }
  if (s->aviso_fila != nullptr) DosCloseEventSem(s->aviso_fila);
  if (s->semaforo != 0) DosCloseMutexSem(s->semaforo);
  delete s;
}

void AguardaThreads(Servidor *s) {
  s->parar.store(1);
  while (s->threads.load() > 0) DosSleep(10);
}

}  // namespace

extern "C" {

void ParametrosPadraoServidorEventos(ParametrosServidorEventos *p) {
  p->threads_recepcao = 50;
  p->threads_trabalho = 200;
  p->sockets_por_passo = TLX_MAX_CONJUNTO_SOCKETS;
  p->espera_selecao_ms = 5;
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
  if (rc == 0) rc = DosCreateEventSem(nullptr, &s->aviso_fila, 0, 0);
  if (rc != 0) {
    MsgOperadorConexoes("Erro criando semaf. malloc rc = %i", rc);
    DestroiServidor(s);
    return 1;
  }
  try {
    for (int i = 0; i < p.threads_recepcao; i++) s->nos.insert(s->nos.begin(), new NoRecepcao());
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
    item->proximo = no->itens.load();
    no->itens.store(item);
    no->total++;
    no->livres++;
  }
  item->estado.store(kPreenchendo);
  item->fechamento_forcado.store(0);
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
  item->estado.store(kRecebendo);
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
    if (AguardaEscuta(escuta, 100) == 0) continue;
    char ip_texto[TLX_TAM_TEXTO_SOCKET];
    uint32_t ip = 0;
    int socket = AceitaConexao(escuta, ip_texto, sizeof ip_texto, &ip);
    if (socket < 0) {
      int erro = UltimoErroSocket();
      if (erro == EINTR || erro == ECONNABORTED) continue;
      escuta = TrataFalhaAccept(escuta, porta, erro);
      continue;
    }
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
        if ((e == kRecebendo || e == kNaFila) && i->socket == socket &&
            i->sequencia == sequencia) {
          i->fechamento_forcado.store(1);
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
