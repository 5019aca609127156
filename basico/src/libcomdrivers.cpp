// libcomdrivers: the driver link's channels, rings and carrier threads (see libcomdrivers.h).
#include "libcomdrivers.h"

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "conteudo_canal.h"
#include "guardados_canal.h"
#include "msgqueue.h"
#include "qd_file.h"
#include "qd_md5.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_readfile.h"
#include "qd_relogio.h"
#include "qd_status.h"
#include "qd_string.h"
#include "raiz_produto.h"
#include "reenvio_canal.h"
#include "tracebasico.h"
#include "vinculo_tracebasico.h"

VINCULA_TRACEBASICO;

namespace {

constexpr char kFonte[] = "basico/libcomdrivers";
constexpr uint32_t kMaxMsgs = COMDRIVERS_MAX_MSGS;
constexpr uint32_t kTamDados = COMDRIVERS_TAM_DADOS;
constexpr int32_t kEsperaEnvioMs = 2000;
constexpr uint32_t kPausaFalhaMs = 250;
constexpr uint32_t kPausaLeituraMs = 100;
constexpr double kIdadeMaximaSeg = 20.0;
constexpr uint32_t kLoteFila = 8;     // frames that share one queue write's sync
constexpr int32_t kAdiaEnvios = 2;    // BarreiraCanal adia: the thread's record waits are held
constexpr uint32_t kMaxRepeticoes = 1000;
constexpr QD_STATUS kControle = 305;  // a control code is returned instead of a message
constexpr QD_STATUS kErroArquivo = 1001;
constexpr QD_STATUS kFimLeitor = 1002;  // the send queue's reader ended
constexpr uint32_t kCodigoFc = QD_MSGQUEUE_ANNOUNCE;
constexpr uint32_t kCodigoFd = QD_MSGQUEUE_ANSWER;

// A message file of the file channel holds one frame enciphered (conteudo_canal.h; key-file
// number: the link's network).
constexpr uint32_t kTamArquivoMax = CONTEUDO_CANAL_CABECALHO + kTamDados + CONTEUDO_CANAL_TAM_MD5;
constexpr uint32_t kMaxNumeroArquivo = 10000;

struct EntradaAnel {
  uint32_t inicio;
  uint32_t tamanho;
  uint64_t segundos;
  uint64_t barreira;  // the audit record that must be on disk before the frame is taken
};

struct Repeticao {
  uint32_t numero;
  uint32_t vida;
  unsigned char md5[QD_MD5_DIGEST_SIZE];
};

// One direction of one network's link.
struct CanalDriver {
  std::thread primeira;  // file poller of a receive channel
  std::thread segunda;   // writer of a send channel, queue reader of a receive channel
  std::mutex trava;
  std::condition_variable dadosDisponiveis;
  uint32_t esperandoTomar = 0;
  std::condition_variable espacoDisponivel;
  uint32_t esperandoInserir = 0;
  std::condition_variable pausa;  // the carrier threads' pauses, cut short by a stop
  int32_t parar = 0;
  int32_t rede = 0;
  uint32_t opcoes = 0;
  uint32_t contadorArquivo = 0;
  uint32_t contadorTemp = 0;
  bool semChaveTracado = false;  // the file channel's cipher had no key (traced once)
  bool ladoDriver = false;
  bool canalArquivo = false;
  bool canalFila = false;
  bool manterThreads = false;
  // Ring.
  uint32_t quantidade = 0;
  uint32_t proximoLivre = 0;
  uint32_t maisAntigo = 0;
  EntradaAnel entradas[kMaxMsgs] = {};
  uint32_t posEscrita = 0;
  uint32_t bytesLivres = kTamDados;
  uint64_t barreiraCoberta = 0;  // every record up to it is on disk
  uint64_t barreiraMaxima = 0;   // the highest record a frame put into the ring carries
  // Hand-over accounting of a send ring: frames put and frames taken, and how many of the taken
  // have left the process (published by the writer whenever it holds none).
  uint64_t postos = 0;
  uint64_t retirados = 0;
  uint64_t entregues = 0;
  std::condition_variable entregou;
  uint32_t esperandoEntrega = 0;
  uint8_t dados[kTamDados] = {};
  // File channel.
  std::string diretorio;
  std::string prefixo;
  int32_t recepcao = 0;  // 1 receive channel, 0 send channel
  // Queue channel.
  std::string nomeFila;
  QD_i_MSGQUEUE *fila = nullptr;
  uint32_t modoFila = QD_MSGQUEUE_CHUNK;
  int32_t filaPrecisaAbrir = 1;
  uint32_t fcDevidos = 0;
  uint32_t fdDevidos = 0;
  CanalDriver *parceiro = nullptr;
  int32_t ultimoModo = 0;
  std::atomic<int32_t> retornos{0};  // returns of the peer after requests were lost
  // A module's send channel: the frames written that wait for the driver's receipt, and the
  // watcher of its queue's reader (a third thread), which learns of the reader's end when it
  // happens. The writer hands it the end descriptor of each queue it opens.
  GuardadosCanal guardados;  // a lock of its own
  std::thread terceira;
  int despertaVigia = -1;     // eventfd: a new descriptor, or a stop
  int fimLeitorNovo = -1;     // handed by the writer, taken by the watcher
  bool fimLeitorTrocado = false;
  bool leitorAcabou = false;  // told by the watcher, taken by the writer
  // Files already delivered by this link's poller whose deletion failed (driver side).
  Repeticao repeticoes[kMaxRepeticoes] = {};
  uint32_t quantRepeticoes = 0;
  uint32_t maxRepeticoes = 0;
};

// The channel table: built by the start-up thread, read without a lock afterwards. Never
// destroyed, like the channels: carrier threads may still run while the process exits.
std::vector<CanalDriver *> &g_canaisTx = *new std::vector<CanalDriver *>;
std::vector<CanalDriver *> &g_canaisRx = *new std::vector<CanalDriver *>;
int16_t g_redeAtual = 0;

std::atomic<void (*)(int16_t)> g_avisoMsgRx{nullptr};
std::atomic<void (*)(int16_t)> g_avisoRetorno{nullptr};
std::atomic<const BarreiraCanal *> g_barreira{nullptr};

// The last frame this thread handed to a send ring: its channel and its number among the frames
// put there (0: refused, or none yet).
struct UltimoEnvio {
  CanalDriver *canal = nullptr;
  uint64_t numero = 0;
};
thread_local UltimoEnvio t_ultimoEnvio;

uint64_t MarcaBarreira() {
  const BarreiraCanal *b = g_barreira.load();
  return b != nullptr ? b->marca() : 0;
}

// Counts a return of the peer after requests were lost in its absence and tells the process.
void AvisaRetorno(CanalDriver *c);

// Failed deletions, for the rate limit of their traces.
std::atomic<int32_t> g_falhasRemocao{0};
std::atomic<int64_t> g_ultimaFalhaTracada{0};

void Trace(const char *funcao, int linha, const char *formato, ...)
    __attribute__((format(printf, 3, 4)));
void Trace(const char *funcao, int linha, const char *formato, ...) {
  va_list args;
  va_start(args, formato);
  TraceEscreveMensagemV("", funcao, kFonte, linha, formato, args);
  va_end(args);
}

uint64_t SegundosAnel() { return QD_RelogioMilissegundos() / 1000u; }

// ---- Ring -----------------------------------------------------------------------------------

QD_STATUS TentaInserir(CanalDriver *c, const void *dados, uint32_t tamanho, uint32_t controle,
                       uint64_t barreira) {
  if (controle == kCodigoFc) {
    ++c->fcDevidos;
    return 0;
  }
  if (controle == kCodigoFd) {
    ++c->fdDevidos;
    return 0;
  }
  if (c->bytesLivres < tamanho || c->quantidade >= kMaxMsgs) return QD_ENOBUFS;
  EntradaAnel &e = c->entradas[c->proximoLivre];
  e.inicio = c->posEscrita;
  e.tamanho = tamanho;
  e.segundos = SegundosAnel();
  e.barreira = barreira;
  if (barreira > c->barreiraMaxima) c->barreiraMaxima = barreira;
  c->proximoLivre = (c->proximoLivre + 1) % kMaxMsgs;
  ++c->quantidade;
  const uint8_t *origem = static_cast<const uint8_t *>(dados);
  uint32_t ateFim = kTamDados - c->posEscrita;
  uint32_t primeiro = tamanho < ateFim ? tamanho : ateFim;
  memcpy(c->dados + c->posEscrita, origem, primeiro);
  memcpy(c->dados, origem + primeiro, tamanho - primeiro);
  c->bytesLivres -= tamanho;
  c->posEscrita = (c->posEscrita + tamanho) % kTamDados;
  ++c->postos;
  return 0;
}

// Stores a message (or, with control code 4096/8192, counts an owed FC/FD): 0; 105 no room
// within the wait (negative: forever); 4 stopping. `numero` gets the message's number among the
// frames put into the ring.
QD_STATUS InsereMsgCanal(CanalDriver *c, const void *dados, uint32_t tamanho, int32_t esperaMs,
                         uint32_t controle, uint64_t *numero = nullptr) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(esperaMs);
  const uint64_t barreira = controle == 0 ? MarcaBarreira() : 0;
  std::unique_lock<std::mutex> trava(c->trava);
  QD_STATUS r;
  for (;;) {
    if (c->parar) {
      r = QD_EINTR;
      break;
    }
    r = TentaInserir(c, dados, tamanho, controle, barreira);
    if (r != QD_ENOBUFS || esperaMs == 0) break;
    ++c->esperandoInserir;
    bool acabou = false;
    if (esperaMs < 0) {
      c->espacoDisponivel.wait(trava);
    } else {
      acabou = c->espacoDisponivel.wait_until(trava, limite) == std::cv_status::timeout;
    }
    --c->esperandoInserir;
    if (acabou) {
      if (!c->parar) r = TentaInserir(c, dados, tamanho, controle, barreira);
      break;
    }
  }
  if (r == 0 && c->esperandoTomar > 0) c->dadosDisponiveis.notify_all();
  if (r == 0 && numero != nullptr) *numero = c->postos;
  trava.unlock();
  void (*aviso)(int16_t) = g_avisoMsgRx.load();
  if (r == 0 && controle == 0 && c->recepcao && aviso != nullptr)
    aviso(static_cast<int16_t>(c->rede));
  return r;
}

// Where a take copies the message: a buffer the taker grows (the writer) or the caller's fixed
// buffer (a message longer than it is dropped: 90).
struct Destino {
  std::vector<uint8_t> *crescente;
  uint8_t *fixo;
  uint32_t capacidade;
};

// With `barreira` the frame is taken without waiting for its record: its number is given back.
// `maosVazias`: the writer holds no frame, so every frame it took has left the process.
QD_STATUS RetiraMsgCanal(CanalDriver *c, Destino destino, uint32_t *tamanho, uint64_t *segundos,
                         int32_t esperaMs, uint32_t *controle, uint64_t *barreira = nullptr,
                         bool maosVazias = false) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(esperaMs);
  std::unique_lock<std::mutex> trava(c->trava);
  if (maosVazias && c->entregues != c->retirados) {
    c->entregues = c->retirados;
    if (c->esperandoEntrega > 0) c->entregou.notify_all();
  }
  for (;;) {
    if (c->parar) return QD_EINTR;
    if (maosVazias && c->leitorAcabou) return kFimLeitor;
    if (controle != nullptr && c->fdDevidos > 0) {
      --c->fdDevidos;
      *controle = kCodigoFd;
      return kControle;
    }
    if (controle != nullptr && c->fcDevidos > 0) {
      --c->fcDevidos;
      *controle = kCodigoFc;
      return kControle;
    }
    if (c->quantidade > 0) {
      // The oldest frame goes only once its record is on disk. One wait covers every frame
      // in the ring, so the frames that came together share one sync. The wait is outside the
      // lock, and the loop looks again (a stop or a control code may have come meanwhile).
      const BarreiraCanal *b = g_barreira.load();
      if (c->entradas[c->maisAntigo].barreira <= c->barreiraCoberta || b == nullptr ||
          barreira != nullptr)
        break;
      const uint64_t barreira = c->barreiraMaxima;
      trava.unlock();
      b->aguarda(barreira);
      trava.lock();
      if (barreira > c->barreiraCoberta) c->barreiraCoberta = barreira;
      continue;
    }
    if (esperaMs == 0) return QD_ENOENT;
    ++c->esperandoTomar;
    bool acabou = false;
    if (esperaMs < 0) {
      c->dadosDisponiveis.wait(trava);
    } else {
      acabou = c->dadosDisponiveis.wait_until(trava, limite) == std::cv_status::timeout;
    }
    --c->esperandoTomar;
    if (acabou && c->quantidade == 0 && !c->parar) return QD_ENOENT;
  }
  const EntradaAnel e = c->entradas[c->maisAntigo];
  c->maisAntigo = (c->maisAntigo + 1) % kMaxMsgs;
  --c->quantidade;
  c->bytesLivres += e.tamanho;
  ++c->retirados;
  uint8_t *alvo = nullptr;
  QD_STATUS r = 0;
  if (destino.crescente != nullptr) {
    try {
      if (destino.crescente->size() < e.tamanho)
        destino.crescente->resize(std::max<size_t>(destino.crescente->size() + 1024, e.tamanho));
      alvo = destino.crescente->data();
    } catch (const std::bad_alloc &) {
      r = QD_ENOMEM;
    }
  } else if (e.tamanho > destino.capacidade) {
    r = QD_EMSGSIZE;
  } else {
    alvo = destino.fixo;
  }
  if (alvo != nullptr) {
    uint32_t ateFim = kTamDados - e.inicio;
    uint32_t primeiro = e.tamanho < ateFim ? e.tamanho : ateFim;
    memcpy(alvo, c->dados + e.inicio, primeiro);
    memcpy(alvo + primeiro, c->dados, e.tamanho - primeiro);
    *tamanho = e.tamanho;
    if (segundos != nullptr) *segundos = e.segundos;
    if (barreira != nullptr) *barreira = e.barreira;
    if (controle != nullptr) *controle = 0;
  }
  if (c->esperandoInserir > 0) c->espacoDisponivel.notify_all();
  return r;
}

// 1 while the channel runs; when running, pauses ms first (a stop cuts the pause short).
int CanalAtivo(CanalDriver *c, uint32_t ms) {
  std::unique_lock<std::mutex> trava(c->trava);
  if (ms != 0 && !c->parar) {
    c->pausa.wait_for(trava, std::chrono::milliseconds(ms), [c] { return c->parar != 0; });
  }
  return c->parar == 0;
}

void AvisaRetorno(CanalDriver *c) {
  Trace("AvisaRetorno", __LINE__, "Rede %d: de volta apos perda de mensagens", c->rede);
  void (*aviso)(int16_t) = g_avisoRetorno.load();
  if (aviso != nullptr) aviso(static_cast<int16_t>(c->rede));
  c->retornos.fetch_add(1);
}

void AvisaModo(CanalDriver *c, int32_t modo) {
  if (modo == c->ultimoModo) return;
  const char *nome = modo == 1 ? "MsgQueue" : modo == 2 ? "Arquivo" : "DESCONHECIDO";
  Trace("AvisaModo", __LINE__, "Rede %d Via %s", c->rede, nome);
  c->ultimoModo = modo;
}

// ---- Files ------------------------------------------------------------------------------------

// Deletes a file; with logging, failures are traced at most four in a row every 300 s.
QD_STATUS QD_RemoveFile(CanalDriver *c, const char *caminho, int log) {
  QD_STATUS r = QD_FileDelete(caminho);
  if (!log || r == 0) return 0;
  int32_t falhas = g_falhasRemocao.fetch_add(1) + 1;
  int64_t agora = QD_RelogioSegundos();
  if (falhas >= 5 && agora - g_ultimaFalhaTracada.load() < 300) return r;
  g_ultimaFalhaTracada.store(agora);
  if (falhas > 5) {
    Trace("QD_RemoveFile", __LINE__, "Contador: %d", falhas);
    g_falhasRemocao.store(0);
  }
  Trace("QD_RemoveFile", __LINE__, "%s", caminho);
  Trace("QD_RemoveFile", __LINE__, "Erro: %.99s (%d/%d)", QD_ErrorName(r),
        static_cast<int>(c->quantRepeticoes), static_cast<int>(c->maxRepeticoes));
  return r;
}

// 1 when the file of that number and content was seen before (not to be delivered again).
int VerificaRepeticaoArquivo(CanalDriver *c, uint32_t numero, const void *dados,
                             uint32_t tamanho) {
  unsigned char md5[QD_MD5_DIGEST_SIZE];
  DigestoQuadro(dados, tamanho, md5);
  Repeticao *r = nullptr;
  for (uint32_t i = 0; i < c->quantRepeticoes && r == nullptr; ++i) {
    if (c->repeticoes[i].numero == numero) r = &c->repeticoes[i];
  }
  if (r != nullptr && memcmp(r->md5, md5, sizeof md5) == 0) {
    r->vida = 3;
    return 1;
  }
  if (r == nullptr) {
    if (c->quantRepeticoes >= kMaxRepeticoes) {
      uint32_t mantidas = 0;
      for (uint32_t i = 0; i < c->quantRepeticoes; ++i) {
        if (c->repeticoes[i].vida > 1) c->repeticoes[mantidas++] = c->repeticoes[i];
      }
      c->quantRepeticoes = mantidas;
      if (mantidas >= kMaxRepeticoes) return 0;
    }
    r = &c->repeticoes[c->quantRepeticoes++];
    r->numero = numero;
    if (c->quantRepeticoes > c->maxRepeticoes) c->maxRepeticoes = c->quantRepeticoes;
  }
  r->vida = 3;
  memcpy(r->md5, md5, sizeof md5);
  return 0;
}

void EnvelheceRepeticoes(CanalDriver *c) {
  uint32_t mantidas = 0;
  for (uint32_t i = 0; i < c->quantRepeticoes; ++i) {
    if (c->repeticoes[i].vida == 0) continue;
    c->repeticoes[i].vida -= 1;
    c->repeticoes[mantidas++] = c->repeticoes[i];
  }
  c->quantRepeticoes = mantidas;
}

// Forgets the entry of a file number (a file looked at but left for a later pass).
void EsqueceRepeticao(CanalDriver *c, uint32_t numero) {
  uint32_t mantidas = 0;
  for (uint32_t i = 0; i < c->quantRepeticoes; ++i) {
    if (c->repeticoes[i].numero != numero) c->repeticoes[mantidas++] = c->repeticoes[i];
  }
  c->quantRepeticoes = mantidas;
}

std::string PadraoArquivos(const CanalDriver *c) { return c->prefixo + "????"; }

// Frame types a module sends without awaiting an answer (confirmations, advices): the link
// keeps them until the other side has taken them, whatever their age.
bool SemResposta(const uint8_t *frame, uint32_t tamanho) {
  if (tamanho == 0) return false;
  const uint8_t tipo = frame[0] & 0x7Fu;
  return tipo == 1 || tipo == 6;
}
bool Guardado(const CanalDriver *c, const uint8_t *frame, uint32_t tamanho) {
  return !c->ladoDriver && SemResposta(frame, tamanho);
}

// A frame put into the ring at that second of the ring's clock is past the ring's age limit.
bool Velho(uint64_t segundos) {
  return static_cast<double>(SegundosAnel() - segundos) > kIdadeMaximaSeg;
}

// A frame that may still go out: kept ones always, the others up to the ring's age limit.
bool AindaValido(bool guardado, int64_t carimbo) {
  return guardado || static_cast<double>(QD_RelogioSegundos() - carimbo) <= kIdadeMaximaSeg;
}

// The file's bytes for a frame handed to the link at calendar second `carimbo`; false when the
// cipher has no key (nothing is then written in clear).
bool MontaConteudoArquivo(const CanalDriver *c, const uint8_t *frame, uint32_t tamanho,
                          int64_t carimbo, std::vector<uint8_t> *saida) {
  saida->assign(TamanhoConteudoCanal(tamanho), 0);
  const uint8_t flags = Guardado(c, frame, tamanho) ? CONTEUDO_CANAL_GUARDADO : 0;
  return MontaConteudoCanal(static_cast<uint32_t>(c->rede), frame, tamanho, flags, carimbo,
                            saida->data()) == 0;
}

// The numbered names in use by a prefix: their numbers.
std::vector<uint32_t> NumerosEmUso(const CanalDriver *c) {
  std::vector<uint32_t> numeros;
  QD_DIR *lista = nullptr;
  if (QD_DirOpenFilter(&lista, c->diretorio.c_str(), 3, PadraoArquivos(c).c_str()) != 0)
    return numeros;
  QD_STAT st;
  while (QD_DirReadStat(&lista, &st, QD_STAT_FRESH | QD_STAT_NAME) == 0) {
    const char *resto = st.name + c->prefixo.size();
    char *fim = nullptr;
    const unsigned long n = strtoul(resto, &fim, 10);
    if (fim == resto + 4 && n < kMaxNumeroArquivo) numeros.push_back(static_cast<uint32_t>(n));
  }
  QD_DirClose(&lista);
  return numeros;
}

// Writes one frame as the next file of the channel: 0, or 1001. The file never replaces one
// the other side has not taken yet (a writer started again numbers on after them); the frame
// reaches the disk enciphered.
QD_STATUS GravaArquivoCanal(CanalDriver *c, const void *dados, uint32_t tamanho, int64_t carimbo) {
  std::vector<uint8_t> conteudo;
  if (!MontaConteudoArquivo(c, static_cast<const uint8_t *>(dados), tamanho, carimbo,
                            &conteudo)) {
    if (!c->semChaveTracado) {
      c->semChaveTracado = true;
      Trace("GravaArquivoCanal", __LINE__, "Rede %d: sem chave para gravar arquivo", c->rede);
    }
    return kErroArquivo;
  }
  std::string temporario;
  int fd = -1;
  for (int tentativa = 0; tentativa < 2 && fd < 0; ++tentativa) {
    temporario = c->diretorio + "/" + c->prefixo + "tmp." + std::to_string(c->contadorTemp);
    // The directory was resolved at set-up and these names are made here with their exact
    // case: plain calls, without a case-insensitive search of a directory that may hold
    // thousands of files.
    unlink(temporario.c_str());
    // Only this user reads the files, and a name planted as a link elsewhere is refused rather
    // than followed.
    fd = open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) ++c->contadorTemp;
  }
  if (fd < 0) return kErroArquivo;
  const uint8_t *p = conteudo.data();
  const uint32_t total = static_cast<uint32_t>(conteudo.size());
  uint32_t escritos = 0;
  for (int tentativa = 0; tentativa < 5 && escritos < total; ++tentativa) {
    if (tentativa > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (escritos < total) {
      ssize_t n = write(fd, p + escritos, total - escritos);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      escritos += static_cast<uint32_t>(n);
    }
  }
  if (close(fd) != 0 || escritos < total) {
    unlink(temporario.c_str());
    return kErroArquivo;
  }
  // The next free number from the counter on; a name taken is left to its reader.
  for (uint32_t n = 0; n < kMaxNumeroArquivo; ++n) {
    char numero[8];
    snprintf(numero, sizeof numero, "%04u", c->contadorArquivo);
    const std::string final = c->diretorio + "/" + c->prefixo + numero;
    c->contadorArquivo = (c->contadorArquivo + 1) % kMaxNumeroArquivo;
    if (renameat2(AT_FDCWD, temporario.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0)
      return 0;
    if (errno != EEXIST) break;
  }
  unlink(temporario.c_str());
  return kErroArquivo;
}

// Opens a message file for the poller: only a regular file of this process's user, never
// through a symbolic link, for writing too when it can be (its bytes are overwritten once it is
// removed); *tamanho gets its size. -1 when it cannot be opened; -2 when it is not one to take.
int AbreArquivoRecebido(const char *caminho, int64_t *tamanho, bool *gravavel) {
  *gravavel = true;
  int fd = open(caminho, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    *gravavel = false;
    fd = open(caminho, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return errno == ELOOP ? -2 : -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -2;
  }
  *tamanho = static_cast<int64_t>(st.st_size);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

// Zero-fills the first `tamanho` bytes of an open file and flushes them: a file that held a
// frame leaves nothing of it on the disk once its name is gone.
void ZeraArquivoAberto(int fd, int64_t tamanho) {
  static const uint8_t kZeros[4096] = {};
  int64_t feito = 0;
  while (feito < tamanho) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(tamanho - feito, sizeof kZeros));
    const ssize_t w = pwrite(fd, kZeros, n, feito);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    feito += w;
  }
  fdatasync(fd);
}

// The first message file in name order (the order the writer numbered them, up to the wrap of
// the counter); false when there is none or the directory cannot be listed.
bool PrimeiroArquivo(CanalDriver *c, const std::string &padrao, std::string *nome,
                     QD_STATUS *status) {
  QD_DIR *lista = nullptr;
  *status = QD_DirOpenFilter(&lista, c->diretorio.c_str(), 3, padrao.c_str());
  if (*status != 0) return false;
  QD_STAT st;
  nome->clear();
  while ((*status = QD_DirReadStat(&lista, &st, QD_STAT_FRESH | QD_STAT_NAME)) == 0) {
    if (nome->empty() || strcmp(st.name, nome->c_str()) < 0) nome->assign(st.name);
  }
  QD_DirClose(&lista);
  if (*status == QD_FINISHED) *status = 0;
  return *status == 0 && !nome->empty();
}

QD_STATUS InsereMsgCanal(CanalDriver *c, const void *dados, uint32_t tamanho, int32_t esperaMs,
                         uint32_t controle, uint64_t *numero);

bool EhRecibo(const CanalDriver *c, const uint8_t *frame, uint32_t tamanho);
void TomaRecibo(CanalDriver *c, const uint8_t *frame, uint32_t tamanho, const char *funcao);

// A frame shorter than its header is no frame: nothing downstream may see a negative payload.
bool FrameAceitavel(CanalDriver *c, uint32_t tamanho, const char *funcao) {
  if (tamanho >= INTERCOM_TAM_CABECALHO) return true;
  Trace(funcao, __LINE__, "Rede %d: frame de %u bytes descartado", c->rede, tamanho);
  return false;
}

// What became of a message file the receive side looked at.
enum class Recebido { Fica, Entregue, Descartado, Cheio };

// Reads, delivers and removes one message file. `antigo`: a file found at the driver's start,
// left by a writer while the driver was away: one in clear (of unknown age) is dropped, and the
// ring is not waited for (a full ring leaves the file to the poller). A frame past the ring's
// age limit that was not kept is dropped, as the writer drops it.
Recebido TrataArquivoRecebido(CanalDriver *c, const std::string &nome, uint8_t *buffer,
                              bool antigo) {
  const std::string caminho = c->diretorio + "/" + nome;
  const uint32_t numero =
      static_cast<uint32_t>(strtoul(nome.c_str() + c->prefixo.size(), nullptr, 10));
  AvisaModo(c, 2);
  int64_t tamanho = 0;
  int64_t lidos = -1;
  bool gravavel = false;
  int fd = AbreArquivoRecebido(caminho.c_str(), &tamanho, &gravavel);
  if (fd == -1) return Recebido::Fica;  // tried again on the next pass
  if (fd == -2) {
    QD_RemoveFile(c, caminho.c_str(), 1);
    Trace("ThreadTrataFilaRxArquivo", __LINE__, "%s", caminho.c_str());
    Trace("ThreadTrataFilaRxArquivo", __LINE__,
          "Arquivo recusado: nao e regular ou e de outro usuario");
    return Recebido::Descartado;
  }
  if (tamanho > kTamArquivoMax) {
    lidos = kTamArquivoMax;  // a larger file counts as read with the limit
  } else {
    size_t n = 0;
    lidos = QD_ReadFileFirst(fd, buffer, kTamArquivoMax, &n) == 0 ? static_cast<int64_t>(n) : -1;
  }
  Recebido r = Recebido::Descartado;
  bool repetido = false;
  uint32_t inicio = 0, frame = 0;
  bool guardado = false;
  int64_t carimbo = 0;
  int32_t conteudo = CONTEUDO_CANAL_INVALIDO;
  if (lidos == tamanho) {
    const uint32_t n = static_cast<uint32_t>(lidos);
    if (c->ladoDriver) {
      std::lock_guard<std::mutex> trava(c->trava);
      repetido = VerificaRepeticaoArquivo(c, numero, buffer, n) != 0;
    }
    uint8_t flags = 0;
    conteudo = AbreConteudoCanal(static_cast<uint32_t>(c->rede), buffer, n, &inicio, &frame,
                                 &flags, &carimbo);
    guardado = (flags & CONTEUDO_CANAL_GUARDADO) != 0;
    if (frame > kTamDados) conteudo = CONTEUDO_CANAL_INVALIDO;  // no ring could ever hold it
    const bool entrega =
        !repetido && (conteudo == CONTEUDO_CANAL_CIFRADO ? AindaValido(guardado, carimbo)
                                                         : conteudo == CONTEUDO_CANAL_SIMPLES && !antigo);
    if (entrega && FrameAceitavel(c, frame, "ThreadTrataFilaRxArquivo") &&
        EhRecibo(c, buffer + inicio, frame)) {
      TomaRecibo(c, buffer + inicio, frame, "ThreadTrataFilaRxArquivo");
      r = Recebido::Entregue;
    } else if (entrega && FrameAceitavel(c, frame, "ThreadTrataFilaRxArquivo")) {
      if (InsereMsgCanal(c, buffer + inicio, frame, antigo ? 0 : -1, 0) == 0) {
        r = Recebido::Entregue;
      } else if (antigo) {
        r = Recebido::Cheio;
      }
    }
    if (conteudo == CONTEUDO_CANAL_INVALIDO) {
      Trace("ThreadTrataFilaRxArquivo", __LINE__, "%s", caminho.c_str());
      Trace("ThreadTrataFilaRxArquivo", __LINE__, "Arquivo invalido (%u bytes)", n);
    }
  } else {
    Trace("ThreadTrataFilaRxArquivo", __LINE__, "%s", caminho.c_str());
    Trace("ThreadTrataFilaRxArquivo", __LINE__, "Erro Leitura (%d/%d)",
          static_cast<int>(tamanho), static_cast<int>(lidos));
  }
  QD_MemWipe(buffer, kTamArquivoMax);
  if (r == Recebido::Cheio) {
    if (c->ladoDriver) {
      std::lock_guard<std::mutex> trava(c->trava);
      EsqueceRepeticao(c, numero);
    }
    close(fd);
    return r;
  }
  // The name goes first; the bytes are then overwritten through the descriptor still open. A
  // name that cannot be removed keeps its bytes for the next pass, which the repeat table
  // keeps from delivering it twice.
  if (QD_RemoveFile(c, caminho.c_str(), 1) == 0 && gravavel) ZeraArquivoAberto(fd, tamanho);
  close(fd);
  return r;
}

// At the driver's start, the files the module wrote while the driver was away: in the order
// they were written, before any frame of the queue, the kept frames and those still young go
// into the ring; the rest is dropped. Whatever does not fit the ring is left to the poller.
void TomaArquivosAntigos(CanalDriver *c) {
  std::vector<std::string> nomes;
  QD_DIR *lista = nullptr;
  if (QD_DirOpenFilter(&lista, c->diretorio.c_str(), 3, PadraoArquivos(c).c_str()) != 0) return;
  QD_STAT st;
  while (QD_DirReadStat(&lista, &st, QD_STAT_FRESH | QD_STAT_NAME) == 0) nomes.push_back(st.name);
  QD_DirClose(&lista);
  if (nomes.empty()) return;
  std::sort(nomes.begin(), nomes.end());
  uint8_t *buffer = static_cast<uint8_t *>(QD_MemMalloc(kTamArquivoMax));
  if (buffer == nullptr) return;
  for (const std::string &nome : nomes) {
    if (TrataArquivoRecebido(c, nome, buffer, true) == Recebido::Cheio) break;
  }
  QD_MemFree(buffer);
}

// ---- Queues -----------------------------------------------------------------------------------

// Opens the send queue when it needs opening; each opening owes an FC announcement, sent
// after the message in hand.
QD_STATUS AbreFilaEnvio(CanalDriver *c) {
  if (!c->filaPrecisaAbrir) return 0;
  QD_i_MSGQUEUE *fila = nullptr;
  QD_STATUS r = QD_MsgQueueOpen(&fila, c->nomeFila.c_str(), c->modoFila);
  if (r != 0) return r;
  int fim = -1;
  if (c->despertaVigia >= 0) QD_MsgQueueReaderEndFd(&fila, &fim);
  std::lock_guard<std::mutex> trava(c->trava);
  c->fila = fila;
  c->filaPrecisaAbrir = 0;
  ++c->fcDevidos;
  if (c->despertaVigia >= 0) {
    // The watcher now watches this queue's reader; an end it saw of the one before is old news.
    if (c->fimLeitorTrocado && c->fimLeitorNovo >= 0) close(c->fimLeitorNovo);
    c->fimLeitorNovo = fim;
    c->fimLeitorTrocado = true;
    c->leitorAcabou = false;
    const uint64_t um = 1;
    (void)!write(c->despertaVigia, &um, sizeof um);
  }
  return 0;
}

// The watcher of a module's send queue's reader: tells the writer of that reader's end as it
// happens, so that frames kept for their receipt go again as soon as the driver is back, and
// the driver's return is looked for even while the module sends nothing.
void ThreadVigiaLeitor(CanalDriver *c) {
  int atual = -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> trava(c->trava);
      if (c->parar) break;
      if (c->fimLeitorTrocado) {
        if (atual >= 0) close(atual);
        atual = c->fimLeitorNovo;
        c->fimLeitorNovo = -1;
        c->fimLeitorTrocado = false;
      }
    }
    pollfd p[2] = {{c->despertaVigia, POLLIN, 0}, {atual, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[0].revents != 0) {
      uint64_t v = 0;
      (void)!read(c->despertaVigia, &v, sizeof v);
    }
    if (atual >= 0 && p[1].revents != 0) {
      close(atual);
      atual = -1;
      std::lock_guard<std::mutex> trava(c->trava);
      if (!c->fimLeitorTrocado) {
        c->leitorAcabou = true;
        c->dadosDisponiveis.notify_all();
        c->pausa.notify_all();
      }
    }
  }
  if (atual >= 0) close(atual);
}

// 1 once, when the watcher saw the reader's end.
bool TomaFimLeitor(CanalDriver *c) {
  std::lock_guard<std::mutex> trava(c->trava);
  const bool acabou = c->leitorAcabou;
  c->leitorAcabou = false;
  return acabou;
}

// Keeps a frame about to be written until its receipt (before the write: the receipt may come
// before the write returns): its number; 0 when it is not kept (not one to keep, a repeat of one
// kept already, no memory). Past the bound it is kept all the same, so that a full keep neither
// stops the frames behind it nor loses one, and the full keep is named.
uint64_t GuardaAntesDeEscrever(CanalDriver *c, const uint8_t *frame, uint32_t tamanho) {
  if (!c->canalFila || !Guardado(c, frame, tamanho)) return 0;
  uint64_t numero = 0;
  const int r = GuardaQuadroCanal(&c->guardados, frame, tamanho, &numero);
  if (r == BM_SAIDA_ENCHEU) {
    // Named once a full keep: again only once it emptied, or some minutes later.
    char texto[128];
    snprintf(texto, sizeof texto,
             "Rede %d: limite de %u mensagens sem recibo do driver; as seguintes ficam guardadas",
             c->rede, c->guardados.limite);
    Trace("GuardaAntesDeEscrever", __LINE__, "%s", texto);
    TraceGravaAuditTexto(0, texto, "", "GuardaAntesDeEscrever", kFonte, __LINE__);
  } else if (r == BM_SAIDA_SEM_MEMORIA) {
    Trace("GuardaAntesDeEscrever", __LINE__, "Rede %d: sem memoria para guardar frame", c->rede);
  }
  return numero;
}

void EsqueceGuardado(CanalDriver *c, uint64_t numero) {
  EsqueceGuardadoCanal(&c->guardados, numero);
}

// A receipt read by a module's receive side: every frame it names leaves the send channel's
// keep. It goes no further.
void TomaRecibo(CanalDriver *c, const uint8_t *frame, uint32_t tamanho, const char *funcao) {
  uint8_t digestos[INTERCOM_MAX_DIGESTOS_RECIBO * INTERCOM_TAM_DIGESTO];
  const int32_t n = LeReciboQuadros(frame, tamanho, digestos);
  if (n < 0) {
    Trace(funcao, __LINE__, "Rede %d: recibo malformado (%u bytes) descartado", c->rede,
          tamanho);
    return;
  }
  RecibosGuardadosCanal(&c->parceiro->guardados, digestos, static_cast<uint32_t>(n));
}

bool EhRecibo(const CanalDriver *c, const uint8_t *frame, uint32_t tamanho) {
  return !c->ladoDriver && EhReciboQuadro(frame, tamanho);
}

// Sends a message or a control code on the open send queue; a failure closes it for the next
// try to reopen.
// A failed write leaves the queue to be opened again before the next one.
void DescartaFila(CanalDriver *c) {
  QD_i_MSGQUEUE *fila;
  {
    std::lock_guard<std::mutex> trava(c->trava);
    fila = c->fila;
    c->fila = nullptr;
    c->filaPrecisaAbrir = 1;
  }
  QD_MsgQueueClose(&fila);
}

QD_STATUS EnviaFilaCanal(CanalDriver *c, const void *dados, uint32_t tamanho, uint32_t controle) {
  QD_STATUS r;
  if (controle != 0) {
    r = QD_MsgQueueWriteControl(&c->fila, nullptr, 0, controle);
    if (r == QD_ENOSYS) r = 0;  // the legacy codec has no control chunks
  } else {
    r = QD_MsgQueueWrite(&c->fila, dados, tamanho);
  }
  if (r != 0) DescartaFila(c);
  return r;
}

// A frame taken from the ring and not yet written to the queue.
struct QuadroRetido {
  std::vector<uint8_t> bytes;
  uint32_t tamanho = 0;
  uint64_t segundos = 0;
  uint64_t barreira = 0;
};

struct AntesDoEnvio {
  const BarreiraCanal *b;
  uint64_t barreira;  // the highest record the batch's frames carry
};

// Before a batch leaves: one wait covers the queue writes' records and the frames' own.
void SincronizaLote(void *contexto) {
  const AntesDoEnvio *a = static_cast<const AntesDoEnvio *>(contexto);
  a->b->adia(0);
  a->b->aguarda(a->barreira);
}

// The frame in hand (data, its record not waited for) and the data frames already in the ring
// behind it, up to a batch, go to the queue with one shared sync: every queue write's record is
// appended first, one wait covers them and the frames' records, then the bytes leave in order.
// Returns the number of frames of the batch written; those not written are kept in `sobras`,
// in order, the first of them (if any) back in `buffer`. False when nothing was gathered.
bool EnviaLoteFila(CanalDriver *c, const BarreiraCanal *b, std::vector<uint8_t> &buffer,
                   uint32_t &tamanho, uint64_t &segundos, uint64_t &barreira,
                   std::vector<QuadroRetido> &sobras, bool &feito, QD_STATUS &status) {
  std::vector<QuadroRetido> lote;
  for (uint32_t i = 1; i < kLoteFila; ++i) {
    QuadroRetido q;
    if (RetiraMsgCanal(c, {&q.bytes, nullptr, 0}, &q.tamanho, &q.segundos, 0, nullptr,
                       &q.barreira) != 0)
      break;
    if (Velho(q.segundos) && !Guardado(c, q.bytes.data(), q.tamanho)) {
      QD_MemWipe(q.bytes.data(), q.tamanho);
      continue;
    }
    lote.push_back(std::move(q));
  }
  if (lote.empty()) return false;
  const void *msgs[kLoteFila];
  uint32_t tamanhos[kLoteFila];
  msgs[0] = buffer.data();
  tamanhos[0] = tamanho;
  AntesDoEnvio antes{b, barreira};
  for (size_t i = 0; i < lote.size(); ++i) {
    msgs[i + 1] = lote[i].bytes.data();
    tamanhos[i + 1] = lote[i].tamanho;
    if (lote[i].barreira > antes.barreira) antes.barreira = lote[i].barreira;
  }
  const uint32_t total = static_cast<uint32_t>(lote.size() + 1);
  uint64_t numeros[kLoteFila];
  for (uint32_t i = 0; i < total; ++i)
    numeros[i] = GuardaAntesDeEscrever(c, static_cast<const uint8_t *>(msgs[i]), tamanhos[i]);
  uint32_t enviados = 0;
  b->adia(kAdiaEnvios);
  b->junta(antes.barreira);
  const QD_STATUS r = QD_MsgQueueWriteMany(&c->fila, msgs, tamanhos, total, SincronizaLote,
                                           &antes, &enviados);
  b->adia(0);  // a batch refused before its sync still waits for what it appended
  b->aguarda(antes.barreira);
  status = r;
  for (uint32_t i = enviados; i < total; ++i) EsqueceGuardado(c, numeros[i]);
  if (r != 0) DescartaFila(c);
  if (enviados > 0) QD_MemWipe(buffer.data(), tamanho);
  for (uint32_t i = 1; i < enviados; ++i) QD_MemWipe(lote[i - 1].bytes.data(), lote[i - 1].tamanho);
  feito = enviados == total;
  if (feito) return true;
  // The rest waits, in order, for the next try.
  size_t primeiro = enviados == 0 ? 0 : enviados - 1;
  if (enviados > 0) {
    QuadroRetido &q = lote[primeiro++];
    buffer.swap(q.bytes);
    tamanho = q.tamanho;
    segundos = q.segundos;
    barreira = q.barreira;
  }
  for (size_t i = lote.size(); i > primeiro; --i) sobras.insert(sobras.begin(), std::move(lote[i - 1]));
  return true;
}

void FechaFila(CanalDriver *c) {
  std::lock_guard<std::mutex> trava(c->trava);
  if (c->fila != nullptr) QD_MsgQueueClose(&c->fila);
  c->fila = nullptr;
  c->filaPrecisaAbrir = 1;
}

// ---- Carrier threads ----------------------------------------------------------------------------

// The writer's own state that its writes of kept frames again (reenvio_canal.h) share.
struct EscritorTx {
  CanalDriver *c;
  bool ausente;  // the last opening of the peer's queue failed
};

// Writes a kept frame again: into the open queue; else, unless only the live driver may take it,
// into a file while the driver is away (the driver takes its files before its queue, so the order
// holds).
QD_STATUS EscreveDeNovo(void *contexto, const uint8_t *frame, uint32_t tamanho, int soFila) {
  EscritorTx *e = static_cast<EscritorTx *>(contexto);
  CanalDriver *c = e->c;
  const bool aberta = AbreFilaEnvio(c) == 0;
  e->ausente = !aberta;
  if (aberta) return EnviaFilaCanal(c, frame, tamanho, 0);
  if (soFila) return QD_ENOTCONN;
  if (c->canalArquivo) return GravaArquivoCanal(c, frame, tamanho, QD_RelogioSegundos());
  return kErroArquivo;
}

// How long the writer may wait for a frame of its ring: until a kept frame falls due, and, while
// the peer is away after a loss (espreita), no longer than a pause, so that its return is seen
// when it happens. Negative: for ever.
int32_t EsperaEscritor(CanalDriver *c, bool espreita) {
  int64_t ms = ProximoVencimentoGuardadosCanal(&c->guardados);
  if (espreita && (ms < 0 || ms > kPausaFalhaMs)) ms = kPausaFalhaMs;
  return ms < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

void ThreadTrataFilaTx(CanalDriver *c) {
  std::vector<uint8_t> buffer;
  bool emMao = false;
  uint32_t tamanho = 0;
  uint32_t controle = 0;
  uint64_t segundos = 0;
  uint64_t barreira = 0;
  uint32_t pausa = 0;
  std::vector<QuadroRetido> sobras;  // frames of a batch not yet written, in order
  // Frames that await an answer were lost: dropped past the age limit, or left in files while the
  // peer's queue could not be opened (a driver drops those at its start). Once the peer's queue
  // is open, that is told, so that the process resends what it still owes.
  EscritorTx escritor{c, false};
  bool &ausente = escritor.ausente;
  bool perdeu = false;
  // After the reader's end every kept frame goes again before any other: the driver may have died
  // before it took them for good. The end is a loss too, so its return is looked for and told.
  ReenvioCanal reenvio;
  auto leitorAcabou = [&] {
    DescartaFila(c);
    ausente = true;
    perdeu = true;
    ReenviaTodosCanal(&reenvio, &c->guardados);
  };
  while (CanalAtivo(c, pausa)) {
    pausa = 0;
    if (TomaFimLeitor(c)) leitorAcabou();
    // The return is told once the frames kept for their receipt went again.
    if (perdeu && !ausente && !ReenvioTodosPendente(&reenvio)) {
      AvisaRetorno(c);
      perdeu = false;
    }
    // The frame in hand is judged when the peer is back, as it would be when it could go out:
    // one that waited too long is lost with this absence, told with this return.
    if (ReenvioTodosPendente(&reenvio) && emMao && controle == 0 &&
        !Guardado(c, buffer.data(), tamanho) && Velho(segundos) && AbreFilaEnvio(c) == 0) {
      QD_MemWipe(buffer.data(), tamanho);
      emMao = false;
      perdeu = true;
    }
    const int reenviou = ReenviaCanal(&reenvio, &c->guardados, EscreveDeNovo, &escritor);
    if (reenviou == REENVIO_FIM_LEITOR) leitorAcabou();
    if (reenviou == REENVIO_FALHOU) pausa = kPausaFalhaMs;
    if (reenviou != REENVIO_NADA || ReenvioTodosPendente(&reenvio)) continue;
    const BarreiraCanal *b = g_barreira.load();
    const bool junta = b != nullptr && b->junta != nullptr;
    if (!emMao && !sobras.empty()) {
      buffer.swap(sobras.front().bytes);
      tamanho = sobras.front().tamanho;
      segundos = sobras.front().segundos;
      barreira = sobras.front().barreira;
      controle = 0;
      sobras.erase(sobras.begin());
      emMao = true;
    }
    // While the peer is away its queue is tried every pause even with nothing to send, so
    // that its return is seen when it happens.
    const bool espreita = ausente && perdeu && c->canalFila;
    if (!emMao) {
      uint64_t carimbo = 0;
      barreira = 0;
      QD_STATUS r = RetiraMsgCanal(c, {&buffer, nullptr, 0}, &tamanho, &carimbo,
                                   EsperaEscritor(c, espreita), &controle,
                                   junta ? &barreira : nullptr, true);
      if (r == 0) {
        segundos = carimbo;  // a control code carries the stamp of the message before it
      } else if (r == QD_ENOENT) {
        // The wait ended: a kept frame fell due, or the peer's return is looked for.
        if (espreita && AbreFilaEnvio(c) == 0) ausente = false;
        continue;
      } else if (r == kFimLeitor) {
        continue;  // taken at the top of the loop
      } else if (r != kControle) {
        pausa = kPausaFalhaMs;
        continue;
      }
      emMao = true;
    }
    // The queue is opened before the age is judged, so a message that waited for its peer is
    // judged at the moment it could go out.
    const bool filaAberta = c->canalFila && AbreFilaEnvio(c) == 0;
    if (c->canalFila) ausente = !filaAberta;
    const bool guardado = controle == 0 && Guardado(c, buffer.data(), tamanho);
    // A frame that awaits no answer is kept until the other side takes it.
    if (Velho(segundos) && !guardado) {
      if (controle == 0) {
        QD_MemWipe(buffer.data(), tamanho);
        perdeu = true;
      }
      emMao = false;
      continue;
    }
    bool feito = false;
    QD_STATUS status = 0;
    if (filaAberta && junta && controle == 0 && sobras.empty() &&
        EnviaLoteFila(c, b, buffer, tamanho, segundos, barreira, sobras, feito, status)) {
      if (!feito) {
        if (status == QD_ECONNREFUSED) leitorAcabou();
        pausa = kPausaFalhaMs;
        continue;
      }
      emMao = false;
      continue;
    }
    if (filaAberta) {
      // The queue write's own record wait covers the frame's record too.
      if (junta && controle == 0) b->junta(barreira);
      const uint64_t numero = guardado ? GuardaAntesDeEscrever(c, buffer.data(), tamanho) : 0;
      status = EnviaFilaCanal(c, buffer.data(), tamanho, controle);
      feito = status == 0;
      if (junta) b->aguarda(barreira);
      if (!feito) {
        EsqueceGuardado(c, numero);
        if (status == QD_ECONNREFUSED) leitorAcabou();
        pausa = kPausaFalhaMs;
        continue;
      }
    }
    if (!feito && c->canalArquivo) {
      if (junta) b->aguarda(barreira);  // a file has no record of its own to wait with
      // Control codes belong to the queue; the file channel has nothing to announce.
      // The file carries the calendar second the frame was handed in, for its reader's age test.
      const int64_t carimbo =
          QD_RelogioSegundos() - static_cast<int64_t>(SegundosAnel() - segundos);
      if (controle != 0) {
        feito = true;
      } else {
        // A kept frame the driver takes from a file it may still lose by its end: kept too.
        const uint64_t numero = guardado ? GuardaAntesDeEscrever(c, buffer.data(), tamanho) : 0;
        feito = GravaArquivoCanal(c, buffer.data(), tamanho, carimbo) == 0;
        if (!feito) EsqueceGuardado(c, numero);
      }
      if (feito && controle == 0 && !guardado) perdeu = perdeu || ausente;
    }
    if (!feito) {
      pausa = kPausaFalhaMs;
      continue;
    }
    if (controle == 0) QD_MemWipe(buffer.data(), tamanho);
    emMao = false;
  }
  QD_MemWipe(buffer.data(), buffer.size());
  for (QuadroRetido &q : sobras) QD_MemWipe(q.bytes.data(), q.bytes.size());
  FechaFila(c);
}

void ThreadTrataFilaRx(CanalDriver *c) {
  uint8_t *buffer = static_cast<uint8_t *>(QD_MemMalloc(kTamDados));
  if (buffer == nullptr) return;
  uint32_t pausa = kPausaLeituraMs;
  const BarreiraCanal *adiada = nullptr;
  while (CanalAtivo(c, pausa)) {
    pausa = kPausaLeituraMs;
    // With a barrier the frames read wait for their records' sync in the ring, not here.
    if (adiada == nullptr && (adiada = g_barreira.load()) != nullptr) adiada->adia(1);
    QD_i_MSGQUEUE *fila;
    {
      // The handle is created, closed and replaced under the lock, and the stop flag read
      // after a creation, so a stop's interrupt never meets a freed handle and is never lost.
      std::lock_guard<std::mutex> trava(c->trava);
      if (c->filaPrecisaAbrir) {
        if (QD_MsgQueueCreate(&c->fila, c->nomeFila.c_str(), c->modoFila) != 0) continue;
        c->filaPrecisaAbrir = 0;
      }
      if (c->parar) break;
      fila = c->fila;
    }
    uint32_t tamanho = 0;
    QD_STATUS r = QD_MsgQueueRead(&fila, buffer, kTamDados, &tamanho);
    if (r == 0) {
      if (FrameAceitavel(c, tamanho, "ThreadTrataFilaRx")) {
        AvisaModo(c, 1);
        if (EhRecibo(c, buffer, tamanho)) {
          TomaRecibo(c, buffer, tamanho, "ThreadTrataFilaRx");
        } else {
          InsereMsgCanal(c, buffer, tamanho, -1, 0);
        }
      }
      QD_MemWipe(buffer, tamanho);
      pausa = 0;
    } else if (r == kControle) {
      // The writer announced a (re)opening; nothing answers it on the driver link.
      InsereMsgCanal(c, nullptr, 0, -1, kCodigoFd);
      pausa = 0;
    } else {
      FechaFila(c);
    }
  }
  if (adiada != nullptr) adiada->adia(0);
  FechaFila(c);
  QD_MemFree(buffer);
}

void ThreadTrataFilaRxArquivo(CanalDriver *c) {
  uint8_t *buffer = static_cast<uint8_t *>(QD_MemMalloc(kTamArquivoMax));
  if (buffer == nullptr) return;
  bool arquivosPresentes = false;
  const std::string padrao = PadraoArquivos(c);
  uint32_t pausa = kPausaLeituraMs;
  while (CanalAtivo(c, pausa)) {
    pausa = kPausaLeituraMs;
    std::string nome;
    QD_STATUS r;
    if (!PrimeiroArquivo(c, padrao, &nome, &r)) {
      if (r == 0) arquivosPresentes = false;
      continue;
    }
    if (!arquivosPresentes) {
      arquivosPresentes = true;
      if (c->ladoDriver) EnvelheceRepeticoes(c);
    }
    if (TrataArquivoRecebido(c, nome, buffer, false) == Recebido::Entregue) pausa = 0;
  }
  QD_MemFree(buffer);
}

// ---- Set-up and lookup ------------------------------------------------------------------------

void InicializaCanal(CanalDriver *c, int32_t recepcao, int16_t rede, uint32_t opcoes,
                     int32_t legado) {
  char base36[8] = "";
  QD_UInt32ToStr(base36, sizeof base36, static_cast<uint16_t>(rede), 36);
  c->rede = rede;
  c->opcoes = opcoes;
  c->ladoDriver = (opcoes & COMDRIVERS_LADO_MODULO) == 0;
  c->canalArquivo = (opcoes & COMDRIVERS_SEM_ARQUIVO) == 0;
  c->canalFila = (opcoes & COMDRIVERS_SEM_FILA) == 0;
  c->manterThreads = (opcoes & COMDRIVERS_THREADS_JUNTAVEIS) != 0;
  c->recepcao = recepcao;
  // TX is the module-to-driver direction: the module's send channel and the driver's receive
  // channel.
  const bool direcaoTx = c->ladoDriver == (recepcao != 0);
  if (c->canalArquivo) {
    // Both ends use the product root's tmp directory (the environment's drive letter has no
    // meaning here).
    const char *relativo = PathRelativoRaiz("/morvo/./tmp");
    QD_DirCreateParents(relativo);
    // The files are enciphered under the installation's stored-data key, kept in etc.
    QD_DirCreateParents(PathRelativoRaiz("/morvo/./etc"));
    char completo[4096];
    if (QD_PathGetFullName(completo, sizeof completo, relativo) == 0 ||
        QD_PathResolve(completo, sizeof completo, relativo) == 0) {
      c->diretorio = completo;
    }
    const char *letras = direcaoTx ? "TX" : "RX";
    c->prefixo = rede >= 0 && rede <= 35 ? std::string(letras) + base36 + "-"
                                         : std::string(letras, 1) + "-" + base36;
    // A writer started again numbers on after the files its other side has not taken yet.
    if (!recepcao) {
      const std::vector<uint32_t> emUso = NumerosEmUso(c);
      if (!emUso.empty()) {
        const uint32_t ultimo = *std::max_element(emUso.begin(), emUso.end());
        c->contadorArquivo = (ultimo + 1) % kMaxNumeroArquivo;
      }
    }
  }
  if (c->canalFila) {
    c->nomeFila = std::string("Morvo/Drivers/") + (direcaoTx ? "TX-" : "RX-") + base36;
  }
  c->modoFila = legado == 1 ? (QD_MSGQUEUE_MAILSLOT | QD_MSGQUEUE_JOIN | QD_MSGQUEUE_SPLIT)
                            : QD_MSGQUEUE_CHUNK;
  // A module's writer keeps what it writes until the driver's receipt, and learns of the driver's
  // end from a watcher of its queue's reader.
  if (!recepcao && !c->ladoDriver && c->canalFila) {
    c->despertaVigia = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    uint32_t limite = 0, segundosReenvio = 0;
    LeConfigGuardadosCanal(&limite, &segundosReenvio);
    if (IniciaGuardadosCanal(&c->guardados, limite, segundosReenvio) != 0)
      Trace("InicializaCanal", __LINE__, "Rede %d: sem memoria para guardar frames", rede);
  }
}

void IniciaThreadsCanal(CanalDriver *c) {
  c->parar = 0;
  auto inicia = [c](std::thread &t, void (*corpo)(CanalDriver *)) {
    t = std::thread(corpo, c);
    if (!c->manterThreads) t.detach();
  };
  if (!c->recepcao) {
    if (c->despertaVigia >= 0) inicia(c->terceira, ThreadVigiaLeitor);
    inicia(c->segunda, ThreadTrataFilaTx);
    return;
  }
  if (c->canalArquivo) inicia(c->primeira, ThreadTrataFilaRxArquivo);
  if (c->canalFila) inicia(c->segunda, ThreadTrataFilaRx);
}

void FinalizaCanal(CanalDriver *c) {
  {
    std::lock_guard<std::mutex> trava(c->trava);
    c->parar = 1;
    if (c->recepcao && c->fila != nullptr) QD_MsgQueueInterrupt(&c->fila);
    c->dadosDisponiveis.notify_all();
    c->espacoDisponivel.notify_all();
    c->pausa.notify_all();
    c->entregou.notify_all();
    if (c->despertaVigia >= 0) {
      const uint64_t um = 1;
      (void)!write(c->despertaVigia, &um, sizeof um);
    }
  }
  if (c->manterThreads) {
    if (c->primeira.joinable()) c->primeira.join();
    if (c->segunda.joinable()) c->segunda.join();
    if (c->terceira.joinable()) c->terceira.join();
  }
}

int32_t ProcuraIndice(int16_t rede, bool porLado, bool ladoDriver) {
  for (size_t i = 0; i < g_canaisTx.size(); ++i) {
    const CanalDriver *c = g_canaisTx[i];
    if (c->rede == rede && (!porLado || c->ladoDriver == ladoDriver))
      return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

extern "C" int32_t IniciaComunicacao_interna_NAO_USAR(int16_t rede, uint32_t opcoes,
                                                      int32_t legado) {
  g_redeAtual = rede;
  int32_t existente = ProcuraCanalLado(rede, opcoes);
  if (existente >= 0) return existente;
  CanalDriver *tx = new (std::nothrow) CanalDriver();
  CanalDriver *rx = tx != nullptr ? new (std::nothrow) CanalDriver() : nullptr;
  if (rx == nullptr) {
    delete tx;
    return -1;
  }
  try {
    g_canaisTx.reserve(g_canaisTx.size() + 1);
    g_canaisRx.reserve(g_canaisRx.size() + 1);
  } catch (const std::bad_alloc &) {
    delete tx;
    delete rx;
    return -1;
  }
  InicializaCanal(tx, 0, rede, opcoes, legado);
  InicializaCanal(rx, 1, rede, opcoes, legado);
  tx->parceiro = rx;
  rx->parceiro = tx;
  g_canaisTx.push_back(tx);
  g_canaisRx.push_back(rx);
  if (rx->ladoDriver && rx->canalArquivo) TomaArquivosAntigos(rx);
  IniciaThreadsCanal(tx);
  IniciaThreadsCanal(rx);
  return static_cast<int32_t>(g_canaisTx.size() - 1);
}

extern "C" int32_t ProcuraCanal(int16_t rede) { return ProcuraIndice(rede, false, false); }

extern "C" int32_t ProcuraCanalLado(int16_t rede, uint32_t opcoes) {
  return ProcuraIndice(rede, true, (opcoes & COMDRIVERS_LADO_MODULO) == 0);
}

extern "C" int32_t EnviaMsgCanal(int16_t rede, const void *frame, uint32_t tamanho) {
  t_ultimoEnvio = UltimoEnvio{};
  int32_t i = ProcuraCanal(rede);
  if (i < 0) return -1;
  if (frame == nullptr && tamanho != 0) return 0;
  uint64_t numero = 0;
  QD_STATUS r = InsereMsgCanal(g_canaisTx[i], frame, tamanho, kEsperaEnvioMs, 0, &numero);
  if (r != 0) return 0;
  t_ultimoEnvio = UltimoEnvio{g_canaisTx[i], numero};
  return static_cast<int32_t>(tamanho);
}

extern "C" int32_t EnviaMsgCanalSemEspera(int16_t rede, const void *frame, uint32_t tamanho) {
  const int32_t i = ProcuraCanal(rede);
  if (i < 0) return -1;
  if (frame == nullptr && tamanho != 0) return 0;
  return InsereMsgCanal(g_canaisTx[i], frame, tamanho, 0, 0) == 0 ? static_cast<int32_t>(tamanho)
                                                                    : 0;
}

extern "C" int32_t AguardaEnvioCanal(int32_t esperaMs) {
  const UltimoEnvio envio = t_ultimoEnvio;
  if (envio.canal == nullptr || envio.numero == 0) return -1;
  CanalDriver *c = envio.canal;
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(esperaMs);
  std::unique_lock<std::mutex> trava(c->trava);
  ++c->esperandoEntrega;
  auto saiu = [c, &envio] { return c->entregues >= envio.numero || c->parar != 0; };
  if (esperaMs < 0) {
    c->entregou.wait(trava, saiu);
  } else {
    c->entregou.wait_until(trava, limite, saiu);
  }
  --c->esperandoEntrega;
  return c->entregues >= envio.numero ? 1 : 0;
}

extern "C" int32_t RecebeMsgCanal(int16_t rede, void *buffer, uint32_t tamanho,
                                  int32_t esperaMs) {
  int32_t i = ProcuraCanal(rede);
  if (i < 0) return -1;
  if (buffer == nullptr) return 0;
  uint32_t recebidos = 0;
  QD_STATUS r = RetiraMsgCanal(g_canaisRx[i], {nullptr, static_cast<uint8_t *>(buffer), tamanho},
                               &recebidos, nullptr, esperaMs, nullptr);
  return r == 0 ? static_cast<int32_t>(recebidos) : 0;
}

extern "C" int32_t RecebeMsgCanalRapido(int16_t rede, void *buffer, uint32_t tamanho) {
  return RecebeMsgCanal(rede, buffer, tamanho, 1);
}

namespace {

int32_t Quantidade(const std::vector<CanalDriver *> &canais, int16_t rede) {
  int32_t i = ProcuraCanal(rede);
  if (i < 0) return 0;
  std::lock_guard<std::mutex> trava(canais[i]->trava);
  return static_cast<int32_t>(canais[i]->quantidade);
}

}  // namespace

extern "C" int32_t QuantidadeMsgRx(int16_t rede) { return Quantidade(g_canaisRx, rede); }
extern "C" int32_t QuantidadeMsgTx(int16_t rede) { return Quantidade(g_canaisTx, rede); }

extern "C" int32_t EnviaMsgCanalAtual(const void *frame, uint32_t tamanho) {
  return EnviaMsgCanal(g_redeAtual, frame, tamanho) > 0 ? 0 : -1;
}

extern "C" int32_t RecebeMsgCanalAtual(void *buffer, uint32_t tamanho) {
  return RecebeMsgCanal(g_redeAtual, buffer, tamanho, 0);
}

extern "C" int32_t FinalizaComunicacao(int16_t rede, uint32_t opcoes) {
  int32_t i = ProcuraCanalLado(rede, opcoes);
  if (i < 0) return -1;
  FinalizaCanal(g_canaisTx[i]);
  FinalizaCanal(g_canaisRx[i]);
  return i;
}

extern "C" int32_t FinalizaComunicacaoModulo(int16_t rede) {
  return FinalizaComunicacao(rede, COMDRIVERS_LADO_MODULO);
}

extern "C" void DefineAvisoMsgRx(void (*aviso)(int16_t rede)) { g_avisoMsgRx.store(aviso); }

extern "C" void DefineBarreiraCanal(const BarreiraCanal *barreira) { g_barreira.store(barreira); }

extern "C" void DefineAvisoRetornoCanal(void (*aviso)(int16_t rede)) {
  g_avisoRetorno.store(aviso);
}

extern "C" int32_t RetornosCanal(int16_t rede) {
  const int32_t i = ProcuraCanal(rede);
  return i < 0 ? 0 : g_canaisTx[i]->retornos.load();
}
