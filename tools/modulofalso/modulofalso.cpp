// modulofalso: a fake authorizer module for the end-to-end tests, the demo and the load
// benchmark. It speaks the module side of the PDV queues as the 5.x builds do (legacy codec:
// the request queue read with 3, the reply queue written with 5):
//   - creates "Morvo/queues/pdvwr.<n>" and opens "Morvo/queues/pdvrd.<n>" every 200 ms until
//     the manager has created it;
//   - answers a table-load request (first field "SolicitaCarga;") with a table push: the
//     request's header with Codigo_trn 0xFE and the item [5]['c']"4111"; on the command
//     "carga retem" it holds those answers until "carga solta";
//   - gives the manager the receipt of every confirmation-type request it reads, but while the
//     command "recibos nao" holds (until "recibos sim");
//   - answers every other request with the request's header, result 0, the items 'D' "APROVADA"
//     and 'H' "00" followed by 83 bytes (byte i of the item's data is '0' + i % 10);
//   - with --roteiro reads its reply script anew for each request (modulofalso_registro.h): a
//     Codigo_trn the script names gets the script's result and items, and a script with a
//     "carga" block gives the table push its items; everything else is answered as above;
//   - with --reentrada creates "Morvo/queues/morvowr.<n>" and reads the replies the manager
//     sends back to re-entered requests;
//   - notes every message that reached it in the record file and obeys the command file
//     (modulofalso_registro.h).
// Usage: modulofalso --rede N [--registro FILE] [--comandos FILE] [--roteiro FILE]
//                    [--reentrada] [--quieto]
// It runs until it is killed. With --rede 901 it plays the PIN-pad monitor (same queues).
#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interpdv.h"
#include "msgqueue.h"
#include "pdv_layout.h"
#include "fakehost_registro.h"
#include "qd_byteorder.h"
#include "recibo_pdv.h"

namespace {

constexpr uint32_t kLeitura = QD_MSGQUEUE_MAILSLOT | QD_MSGQUEUE_JOIN;   // 3
constexpr uint32_t kEscrita = QD_MSGQUEUE_MAILSLOT | QD_MSGQUEUE_SPLIT;  // 5
constexpr size_t kTamBuffer = 0x10000 + 64;
constexpr char kSolicitaCarga[] = "SolicitaCarga;";

struct Estado {
  int rede = 0;
  std::string registro;
  std::string comandos;
  std::string roteiro;
  bool reentrada = false;
  bool quieto = false;
  char nomeRequisicao[64] = {};
  char nomeResposta[64] = {};
  char nomeReentradaRequisicao[64] = {};  // morvord: the manager reads
  char nomeReentradaResposta[64] = {};    // morvowr: we read
  QD_i_MSGQUEUE *leitura = nullptr;       // owned by the reader thread
  std::atomic<int> atrasoMs{0};
  std::atomic<bool> semRecibos{false};  // "recibos nao": the confirmations read get no receipt
  std::mutex mutex;  // guards the pending drops and the request queue's handle variable
  std::deque<int> derrubadas;  // pending drops (ms down)
  std::mutex mutexEscrita;  // guards the reply writer
  QD_i_MSGQUEUE *escrita = nullptr;
  std::mutex mutexRegistro;
  std::mutex mutexCargas;  // guards the two below
  bool retemCargas = false;
  std::vector<HeaderPdv> cargasRetidas;  // the pushes' headers, in the requests' order
};

Estado g;

void Anota(char tipo, const void *dados, size_t tam) {
  if (g.registro.empty()) return;
  char cabecalho[5] = {tipo};
  QD_PutUInt32Le(cabecalho + 1, static_cast<uint32_t>(tam));
  std::string r(cabecalho, sizeof cabecalho);
  r.append(static_cast<const char *>(dados), tam);
  std::lock_guard<std::mutex> trava(g.mutexRegistro);
  int fd = open(g.registro.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, r.data(), r.size()) != static_cast<ssize_t>(r.size()))
    fprintf(stderr, "modulofalso: registro incompleto (%d)\n", errno);
  close(fd);
}

void Diz(const char *formato, ...) __attribute__((format(printf, 1, 2)));
void Diz(const char *formato, ...) {
  if (g.quieto) return;
  va_list args;
  va_start(args, formato);
  printf("modulofalso %d: ", g.rede);
  vprintf(formato, args);
  printf("\n");
  fflush(stdout);
  va_end(args);
}

// Opens a queue for writing, retrying every 200 ms until its reader has created it.
QD_i_MSGQUEUE *AbreEscrita(const char *nome) {
  QD_i_MSGQUEUE *fila = nullptr;
  while (QD_MsgQueueOpen(&fila, nome, kEscrita) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(PDV_PAUSA_ABERTURA_MS));
  }
  return fila;
}

// Writes one element to the reply queue: up to 20 tries 200 ms apart, reopening after a
// failure (the manager may have restarted).
void EnviaElemento(const std::string &elemento) {
  std::lock_guard<std::mutex> trava(g.mutexEscrita);
  for (int tentativa = 0; tentativa < PDV_TENTATIVAS_ENVIO; ++tentativa) {
    if (g.escrita == nullptr) g.escrita = AbreEscrita(g.nomeResposta);
    QD_STATUS rc = QD_MsgQueueWrite(&g.escrita, elemento.data(),
                                    static_cast<uint32_t>(elemento.size()));
    if (rc == 0) return;
    Diz("falha %d na escrita de %s", rc, g.nomeResposta);
    QD_MsgQueueClose(&g.escrita);
    g.escrita = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(PDV_PAUSA_ENVIO_MS));
  }
}

uint16_t NumeroPdv(const HeaderPdv *h) {
  unsigned n = 0;
  for (size_t i = 0; i < PDV_TAM_NUM_PDV; ++i) {
    char c = h->num_pdv[i];
    if (c >= '0' && c <= '9') n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return static_cast<uint16_t>(n);
}

// The element: the PDV number, the header given and the data.
std::string Elemento(const HeaderPdv &cabecalho, const std::string &dados) {
  HeaderPdv h = cabecalho;
  PdvDefineTamDados(&h, static_cast<uint16_t>(dados.size()));
  std::string e(2, '\0');
  QD_PutUInt16Le(&e[0], NumeroPdv(&h));
  e.append(reinterpret_cast<const char *>(&h), sizeof h);
  e += dados;
  return e;
}

// One reply item: short form up to 254 data bytes, else the long form ('X' and a 16-bit length).
std::string Item(char tipo, const std::string &dados) {
  if (dados.size() <= 254)
    return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
  std::string i = "\x01X";
  i.push_back('\0');
  i.push_back('\0');
  QD_PutUInt16Le(&i[2], static_cast<uint16_t>(dados.size() + 1));
  return i + tipo + dados;
}

// What the script says for one request.
struct Roteiro {
  bool achou = false;
  int resultado = 0;
  std::string itens;
};

// Reads the script's block for Codigo_trn `trn`, or its "carga" block when `trn` is -1. A
// malformed line is reported and skipped; a missing file says nothing.
Roteiro LeRoteiro(int trn) {
  Roteiro r;
  if (g.roteiro.empty()) return r;
  std::ifstream f(g.roteiro);
  bool dentro = false;
  int numero = 0;
  for (std::string l; std::getline(f, l);) {
    ++numero;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.empty()) continue;
    if (l.rfind("trn ", 0) == 0 || l == "carga") {
      if (r.achou) break;  // the block asked for ended
      unsigned codigo = 0;
      int resultado = 0;
      dentro = l == "carga" ? trn == -1
                            : (sscanf(l.c_str(), "trn %x %d", &codigo, &resultado) == 2 &&
                               static_cast<int>(codigo) == trn);
      if (dentro) {
        r.achou = true;
        r.resultado = resultado;
      }
      continue;
    }
    if (!dentro) continue;
    std::string dados;
    const bool texto = l.size() >= 2 && l[1] == ' ';
    if (texto) dados = l.substr(2);
    if (!texto && !(l.size() >= 2 && l[1] == '=' && fakehost::DeHex(l.substr(2), &dados))) {
      Diz("roteiro %s, linha %d invalida: %s", g.roteiro.c_str(), numero, l.c_str());
      continue;
    }
    r.itens += Item(l[0], dados);
  }
  return r;
}

// The 83 bytes after the result code of the 'H' item: position i of the item's data holds
// '0' + i % 10, so a test can tell which bytes the manager copied out of it.
std::string ResultadoH() {
  std::string h;
  for (int i = 2; i < 85; ++i) h.push_back(static_cast<char>('0' + i % 10));
  return h;
}

// The table push answering a load request, with the script's items in force now.
void EnviaCarga(const HeaderPdv &h) {
  Roteiro carga = LeRoteiro(-1);
  EnviaElemento(Elemento(h, carga.achou ? carga.itens : std::string("\x05" "c4111", 6)));
}

void Responde(const uint8_t *msg, size_t tam) {
  if (tam < PDV_TAM_HEADER) return;
  HeaderPdv h;
  memcpy(&h, msg, sizeof h);
  const char *dados = reinterpret_cast<const char *>(msg + PDV_TAM_HEADER);
  size_t tamDados = tam - PDV_TAM_HEADER;
  if (tamDados >= sizeof kSolicitaCarga - 1 &&
      memcmp(dados, kSolicitaCarga, sizeof kSolicitaCarga - 1) == 0) {
    h.Codigo_trn = 0xFE;
    h.tipo_msg = 0;
    {
      std::lock_guard<std::mutex> trava(g.mutexCargas);
      if (g.retemCargas) {
        g.cargasRetidas.push_back(h);
        Diz("carga retida para %.8s", h.empresa);
        return;
      }
    }
    Diz("carga solicitada para %.8s", h.empresa);
    EnviaCarga(h);
    return;
  }
  // The script in force when the request arrived.
  Roteiro roteiro = LeRoteiro(h.Codigo_trn);
  int atraso = g.atrasoMs.load();
  if (atraso < 0) return;
  if (atraso > 0) std::this_thread::sleep_for(std::chrono::milliseconds(atraso));
  if (roteiro.achou) {
    h.tipo_msg = static_cast<uint8_t>(roteiro.resultado);
    EnviaElemento(Elemento(h, roteiro.itens));
    return;
  }
  h.tipo_msg = 0;
  std::string itens = std::string("\x09" "DAPROVADA", 10);
  itens += std::string("\x56" "H00", 4) + ResultadoH();
  EnviaElemento(Elemento(h, itens));
}

// A confirmation-type request is taken for good once read: its receipt, so that the manager
// stops keeping it.
void EnviaRecibo(const uint8_t *msg, size_t tam) {
  if (tam < PDV_TAM_HEADER || !PdvTipoComRecibo(msg[PDV_POS_TIPO_MSG]) || g.semRecibos.load())
    return;
  std::string elemento(PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_RECIBO, '\0');
  QD_PutUInt16Le(&elemento[0], NumeroPdv(reinterpret_cast<const HeaderPdv *>(msg)));
  MontaReciboPdv(msg, static_cast<uint32_t>(tam),
                 reinterpret_cast<uint8_t *>(&elemento[PDV_TAM_PREFIXO_ELEMENTO]), PDV_TAM_RECIBO);
  EnviaElemento(elemento);
}

void CriaRequisicao() {
  QD_STATUS rc = QD_MsgQueueCreate(&g.leitura, g.nomeRequisicao, kLeitura);
  if (rc != 0) {
    fprintf(stderr, "modulofalso: %s nao criada (%d)\n", g.nomeRequisicao, rc);
    exit(1);
  }
}

void LeRequisicoes() {
  std::vector<uint8_t> buf(kTamBuffer);
  for (;;) {
    uint32_t lido = 0;
    QD_STATUS rc = QD_MsgQueueRead(&g.leitura, buf.data(), static_cast<uint32_t>(buf.size()), &lido);
    if (rc == 0) {
      Anota('R', buf.data(), lido);
      if (lido >= PDV_TAM_HEADER) {
        const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(buf.data());
        Diz("requisicao tipo %u trn 0x%02x empresa %.8s terminal %.8s, %u bytes", h->tipo_msg,
            h->Codigo_trn, h->empresa, h->terminal, lido);
      }
      Responde(buf.data(), lido);
      EnviaRecibo(buf.data(), lido);
    } else if (rc != 4) {
      Diz("leitura de %s falhou (%d)", g.nomeRequisicao, rc);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int derruba = -1;
    {
      std::lock_guard<std::mutex> trava(g.mutex);
      if (!g.derrubadas.empty()) {
        derruba = g.derrubadas.front();
        g.derrubadas.pop_front();
        QD_MsgQueueClose(&g.leitura);
        g.leitura = nullptr;
      }
    }
    if (derruba >= 0) {
      Diz("fila %s derrubada por %d ms", g.nomeRequisicao, derruba);
      std::this_thread::sleep_for(std::chrono::milliseconds(derruba));
      {
        std::lock_guard<std::mutex> trava(g.mutex);
        CriaRequisicao();
      }
      Anota('C', "", 0);
      Diz("fila %s recriada", g.nomeRequisicao);
    }
  }
}

void LeReentrada() {
  QD_i_MSGQUEUE *fila = nullptr;
  QD_STATUS rc = QD_MsgQueueCreate(&fila, g.nomeReentradaResposta, kLeitura);
  if (rc != 0) {
    fprintf(stderr, "modulofalso: %s nao criada (%d)\n", g.nomeReentradaResposta, rc);
    exit(1);
  }
  std::vector<uint8_t> buf(kTamBuffer);
  for (;;) {
    uint32_t lido = 0;
    rc = QD_MsgQueueRead(&fila, buf.data(), static_cast<uint32_t>(buf.size()), &lido);
    if (rc == 0) {
      Anota('W', buf.data(), lido);
      Diz("resposta de reentrada, %u bytes", lido);
    } else if (rc != 4) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

void Reentra(const std::string &msg) {
  QD_i_MSGQUEUE *fila = AbreEscrita(g.nomeReentradaRequisicao);
  std::string elemento(2, '\0');
  elemento += msg;
  QD_STATUS rc = QD_MsgQueueWrite(&fila, elemento.data(), static_cast<uint32_t>(elemento.size()));
  Diz("reentrada de %zu bytes em %s: %d", msg.size(), g.nomeReentradaRequisicao, rc);
  QD_MsgQueueClose(&fila);
}

void ExecutaComando(const std::string &linha) {
  std::istringstream in(linha);
  std::string verbo, arg;
  in >> verbo >> arg;
  if (verbo.empty()) return;
  if (verbo == "derruba") {
    // The reader closes and recreates the queue itself, after this interrupt ends its wait.
    std::lock_guard<std::mutex> trava(g.mutex);
    g.derrubadas.push_back(atoi(arg.c_str()));
    if (g.leitura != nullptr) QD_MsgQueueInterrupt(&g.leitura);
  } else if (verbo == "carga" && (arg == "retem" || arg == "solta")) {
    std::vector<HeaderPdv> retidas;
    {
      std::lock_guard<std::mutex> trava(g.mutexCargas);
      g.retemCargas = arg == "retem";
      if (!g.retemCargas) retidas.swap(g.cargasRetidas);
    }
    for (const HeaderPdv &h : retidas) {
      Diz("carga solta para %.8s", h.empresa);
      EnviaCarga(h);
    }
  } else if (verbo == "recibos" && (arg == "nao" || arg == "sim")) {
    g.semRecibos = arg == "nao";
    Diz("recibos %s", arg.c_str());
  } else if (verbo == "atraso") {
    g.atrasoMs = atoi(arg.c_str());
    Diz("atraso %d ms", g.atrasoMs.load());
  } else if (verbo == "reentra" || verbo == "responde") {
    std::string msg;
    if (!fakehost::DeHex(arg, &msg) || msg.size() < PDV_TAM_HEADER) {
      Diz("comando invalido: %s", linha.c_str());
      return;
    }
    if (verbo == "reentra") {
      Reentra(msg);
    } else {
      HeaderPdv h;
      memcpy(&h, msg.data(), sizeof h);
      EnviaElemento(Elemento(h, msg.substr(PDV_TAM_HEADER)));
    }
  } else {
    Diz("comando desconhecido: %s", linha.c_str());
  }
}

int Uso() {
  fprintf(stderr,
          "uso: modulofalso --rede N [--registro ARQ] [--comandos ARQ] [--roteiro ARQ] "
          "[--reentrada] [--quieto]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--reentrada") {
      g.reentrada = true;
    } else if (a == "--quieto") {
      g.quieto = true;
    } else if (i + 1 < argc && a == "--rede") {
      g.rede = atoi(argv[++i]);
    } else if (i + 1 < argc && a == "--registro") {
      g.registro = argv[++i];
    } else if (i + 1 < argc && a == "--comandos") {
      g.comandos = argv[++i];
    } else if (i + 1 < argc && a == "--roteiro") {
      g.roteiro = argv[++i];
    } else {
      return Uso();
    }
  }
  if (g.rede <= 0 ||
      MontaNomeFilaPdv(g.nomeRequisicao, sizeof g.nomeRequisicao, PDV_PREFIXO_FILA_REQUISICAO,
                       g.rede) != 0 ||
      MontaNomeFilaPdv(g.nomeResposta, sizeof g.nomeResposta, PDV_PREFIXO_FILA_RESPOSTA,
                       g.rede) != 0 ||
      MontaNomeFilaPdv(g.nomeReentradaRequisicao, sizeof g.nomeReentradaRequisicao,
                       "Morvo/queues/morvord.", g.rede) != 0 ||
      MontaNomeFilaPdv(g.nomeReentradaResposta, sizeof g.nomeReentradaResposta,
                       "Morvo/queues/morvowr.", g.rede) != 0)
    return Uso();
  CriaRequisicao();
  Diz("fila %s criada", g.nomeRequisicao);
  if (g.reentrada) std::thread(LeReentrada).detach();
  if (!g.comandos.empty()) fakehost::LeComandosSempre(g.comandos, ExecutaComando);
  // Replies wait for the manager's reply queue; requests are read meanwhile.
  std::thread([] {
    std::lock_guard<std::mutex> trava(g.mutexEscrita);
    if (g.escrita == nullptr) g.escrita = AbreEscrita(g.nomeResposta);
    Diz("fila %s aberta", g.nomeResposta);
  }).detach();
  LeRequisicoes();
  return 0;
}
