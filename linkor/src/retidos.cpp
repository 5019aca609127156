// retidos: the frames held for the host on disk until it took them (see retidos.h).
#include "retidos.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "ambiente_guarda.h"
#include "audit_drv.h"
#include "bm_saida.h"
#include "conteudo_canal.h"
#include "plat_lock.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_readfile.h"
#include "qd_relogio.h"
#include "qd_status.h"
#include "raiz_produto.h"

namespace {

constexpr uint32_t kTamConteudoMax =
    CONTEUDO_CANAL_CABECALHO + COMDRIVERS_TAM_DADOS + CONTEUDO_CANAL_TAM_MD5;
constexpr char kPrefixoTemp[] = ".tmp.";
constexpr size_t kTamNome = 18;  // "SSSSSSSSSS.RRR.LLL"

struct Retido {
  uint64_t ficha = 0;
  int rota = 0;
  int link = 0;
  bool fora = false;       // taken out, on its way to the host
  int64_t esperaAte = 0;   // not offered before this second
  uint8_t digesto[INTERCOM_TAM_DIGESTO] = {};
};

// A state of the hold named to the operator: once, again only once the hold has emptied or
// BM_SAIDA_AVISO_MS after it was last named (the outbox's rule).
struct Aviso {
  bool dito = false;
  uint64_t ms = 0;  // when it was last named
};

std::deque<Retido> g_retidos;
std::unordered_map<std::string, uint32_t> g_porDigesto;  // held frames bearing each digest
int g_dir = -1;  // the place, open; -1: nothing can be held
std::string g_caminho;
uint64_t g_proxima = 1;
uint32_t g_maximo = RETIDOS_MAXIMO;
bool g_sujo = false;  // files renamed into the place since its last sync
Aviso g_avisoLimite, g_avisoRecusa;  // the hold past its bound; a frame the disk refused
void (*g_mensagem)(const char *) = nullptr;

void Mensagem(const char *texto) {
  if (g_mensagem != nullptr)
    g_mensagem(texto);
  else
    AmbGuarda.mensagem(texto);
}

int64_t Agora() { return QD_RelogioSegundos(); }

std::string Chave(const uint8_t *digesto) {
  return std::string(reinterpret_cast<const char *>(digesto), INTERCOM_TAM_DIGESTO);
}

void Conta(const Retido &r, int delta) {
  const std::string chave = Chave(r.digesto);
  uint32_t &n = g_porDigesto[chave];
  n = static_cast<uint32_t>(static_cast<int64_t>(n) + delta);
  if (n == 0) g_porDigesto.erase(chave);
}

// Whether the state is to be named now (and then it counts as named now).
bool Avisa(Aviso *a) {
  const uint64_t agora = QD_RelogioMilissegundos();
  if (a->dito && agora - a->ms < BM_SAIDA_AVISO_MS) return false;
  a->dito = true;
  a->ms = agora;
  return true;
}

void NomeArquivo(const Retido &r, char *nome, size_t tamanho) {
  snprintf(nome, tamanho, "%010llu.%03d.%03d", static_cast<unsigned long long>(r.ficha), r.rota,
           r.link);
}

// A frame named to the operator without its content: the IF code of its link, its type, its id
// (printable characters) and the start of its digest.
void NomeQuadro(int link, const uint8_t *quadro, uint32_t tamanho, const uint8_t *digesto,
                char *texto, size_t espaco) {
  char id[INTERCOM_TAM_ID + 1] = "";
  for (uint32_t i = 0; i < INTERCOM_TAM_ID && 1 + i < tamanho; ++i) {
    const uint8_t c = quadro[1 + i];
    id[i] = c >= 32 && c < 127 ? static_cast<char>(c) : '.';
    id[i + 1] = '\0';
  }
  snprintf(texto, espaco, "IF %d, tipo %d, id %s, %02x%02x%02x%02x", link,
           tamanho > 0 ? quadro[0] & 0x7F : -1, id, digesto[0], digesto[1], digesto[2],
           digesto[3]);
}

bool EscreveTudo(int fd, const uint8_t *dados, size_t tamanho) {
  size_t feito = 0;
  while (feito < tamanho) {
    const ssize_t n = write(fd, dados + feito, tamanho - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    feito += static_cast<size_t>(n);
  }
  return true;
}

// Overwrites a file of the place with zeros, syncs them, then removes its name: a frame that
// left the hold leaves nothing of it on the disk.
void ZeraERemove(const char *nome) {
  const int fd = openat(g_dir, nome, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      static const uint8_t kZeros[4096] = {};
      off_t feito = 0;
      while (feito < st.st_size) {
        const size_t n = static_cast<size_t>(std::min<off_t>(st.st_size - feito, sizeof kZeros));
        const ssize_t w = pwrite(fd, kZeros, n, feito);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        feito += w;
      }
      fdatasync(fd);
    }
    close(fd);
  }
  unlinkat(g_dir, nome, 0);
}

// Writes the frame's file (whole, synced, renamed into place): 0, or why it could not.
const char *Grava(const Retido &r, const uint8_t *quadro, uint32_t tamanho) {
  std::vector<uint8_t> conteudo(TamanhoConteudoCanal(tamanho));
  if (MontaConteudoCanal(static_cast<uint32_t>(r.link), quadro, tamanho, CONTEUDO_CANAL_GUARDADO,
                         Agora(), conteudo.data()) != 0)
    return "sem chave";
  char temporario[32], nome[32];
  snprintf(temporario, sizeof temporario, "%s%010llu", kPrefixoTemp,
           static_cast<unsigned long long>(r.ficha));
  NomeArquivo(r, nome, sizeof nome);
  // Only this user reads the file, and a name planted as a link elsewhere is refused, not
  // followed.
  int fd = openat(g_dir, temporario, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    ZeraERemove(temporario);
    fd = openat(g_dir, temporario, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return strerror(errno);
  const bool escrito = EscreveTudo(fd, conteudo.data(), conteudo.size()) && fdatasync(fd) == 0;
  const int erro = errno;
  close(fd);
  if (escrito && renameat2(g_dir, temporario, g_dir, nome, RENAME_NOREPLACE) == 0) {
    g_sujo = true;
    return nullptr;
  }
  const int erroFinal = escrito ? errno : erro;
  ZeraERemove(temporario);
  return strerror(erroFinal);
}

// Reads and deciphers a file of the place into `quadro`: the frame's length, 0 when it cannot.
uint32_t LeArquivo(const char *nome, int link, std::vector<uint8_t> *quadro) {
  quadro->clear();
  const int fd = openat(g_dir, nome, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      st.st_size > static_cast<off_t>(kTamConteudoMax)) {
    close(fd);
    return 0;
  }
  std::vector<uint8_t> conteudo(static_cast<size_t>(st.st_size));
  size_t lidos = 0;
  const bool ok = QD_ReadFileFirst(fd, conteudo.data(), conteudo.size(), &lidos) == 0 &&
                  lidos == conteudo.size();
  close(fd);
  uint32_t inicio = 0, tamanho = 0;
  uint8_t flags = 0;
  int64_t carimbo = 0;
  if (ok && link >= 0 &&
      AbreConteudoCanal(static_cast<uint32_t>(link), conteudo.data(),
                        static_cast<uint32_t>(lidos), &inicio, &tamanho, &flags,
                        &carimbo) == CONTEUDO_CANAL_CIFRADO &&
      tamanho > INTERCOM_TAM_CABECALHO) {
    quadro->assign(conteudo.begin() + inicio, conteudo.begin() + inicio + tamanho);
  }
  QD_MemWipe(conteudo.data(), static_cast<uint32_t>(conteudo.size()));
  return static_cast<uint32_t>(quadro->size());
}

void Ilegivel(const char *nome) {
  char texto[96];
  snprintf(texto, sizeof texto, "Mensagem retida ilegivel: %s", nome);
  Mensagem(texto);
  GravaAuditDrv(texto);
}

// "SSSSSSSSSS.RRR.LLL": true with its parts.
bool LeNome(const char *nome, uint64_t *ficha, int *rota, int *link) {
  if (strlen(nome) != kTamNome || nome[10] != '.' || nome[14] != '.') return false;
  for (size_t i = 0; i < kTamNome; ++i)
    if (i != 10 && i != 14 && (nome[i] < '0' || nome[i] > '9')) return false;
  unsigned long long f = 0;
  if (sscanf(nome, "%10llu.%3d.%3d", &f, rota, link) != 3) return false;
  *ficha = f;
  return true;
}

// The frames of the place, in the order they were held; leftovers of cut writes wiped.
void LeLugar() {
  const int copia = dup(g_dir);
  DIR *lista = copia >= 0 ? fdopendir(copia) : nullptr;
  if (lista == nullptr) {
    if (copia >= 0) close(copia);
    return;
  }
  std::vector<std::string> nomes;
  while (const struct dirent *e = readdir(lista)) nomes.emplace_back(e->d_name);
  closedir(lista);
  std::sort(nomes.begin(), nomes.end());
  std::vector<uint8_t> quadro;
  for (const std::string &nome : nomes) {
    if (nome.rfind(kPrefixoTemp, 0) == 0) {
      ZeraERemove(nome.c_str());
      continue;
    }
    Retido r;
    if (!LeNome(nome.c_str(), &r.ficha, &r.rota, &r.link)) continue;
    if (LeArquivo(nome.c_str(), r.link, &quadro) == 0) {
      Ilegivel(nome.c_str());
      continue;
    }
    DigestoQuadro(quadro.data(), static_cast<uint32_t>(quadro.size()), r.digesto);
    QD_MemWipe(quadro.data(), static_cast<uint32_t>(quadro.size()));
    g_proxima = std::max(g_proxima, r.ficha + 1);
    Conta(r, 1);
    g_retidos.push_back(std::move(r));
  }
}

Retido *Procura(uint64_t ficha) {
  for (Retido &r : g_retidos)
    if (r.ficha == ficha) return &r;
  return nullptr;
}

std::deque<Retido>::iterator PrimeiroDisponivel() {
  const int64_t agora = Agora();
  return std::find_if(g_retidos.begin(), g_retidos.end(),
                      [agora](const Retido &r) { return !r.fora && r.esperaAte <= agora; });
}

void Esquece(std::deque<Retido>::iterator it) {
  Conta(*it, -1);
  g_retidos.erase(it);
  // An emptied hold is a new one: its next full state is named again.
  if (g_retidos.empty()) g_avisoLimite.dito = g_avisoRecusa.dito = false;
}

// A held frame leaves the hold and the disk, sent or (`enviada` false) never to be sent, with
// its audit text.
void Remove(uint64_t ficha, bool enviada) {
  for (auto it = g_retidos.begin(); it != g_retidos.end(); ++it) {
    if (it->ficha != ficha) continue;
    char nome[32];
    NomeArquivo(*it, nome, sizeof nome);
    ZeraERemove(nome);
    char texto[64];
    snprintf(texto, sizeof texto, "Mensagem retida %llu %s", static_cast<unsigned long long>(ficha),
             enviada ? "enviada" : "descartada");
    GravaAuditDrv(texto);
    Esquece(it);
    return;
  }
}

// Opens (creating) the place: its descriptor, or -1 with the reason in `erro`.
int AbreLugar(int rede, std::string *erro) {
  const char *tmp = PathRelativoRaiz("/morvo/./tmp");
  QD_DirCreateParents(tmp);
  // The frames are enciphered under the installation's stored-data key, kept in etc.
  QD_DirCreateParents(PathRelativoRaiz("/morvo/./etc"));
  char base[4096];
  if (QD_PathGetFullName(base, sizeof base, tmp) != 0) {
    *erro = "tmp";
    return -1;
  }
  char nome[32];
  snprintf(nome, sizeof nome, "/linkor_retidos.%03d", rede);
  g_caminho = std::string(base) + nome;
  if (mkdir(g_caminho.c_str(), 0700) != 0 && errno != EEXIST) {
    *erro = strerror(errno);
    return -1;
  }
  const int fd = open(g_caminho.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *erro = strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)) {
    close(fd);
    *erro = "diretorio de outro usuario ou sem protecao";
    return -1;
  }
  // One driver per network owns the place: a second one started by mistake would send the same
  // frames again and remove files the first still reads.
  if (PLAT_LockWholeFile(fd, 0) != 0) {
    close(fd);
    *erro = "em uso por outro processo";
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" int32_t AbreRetidos(int rede, uint32_t maximo, void (*mensagem)(const char *texto)) {
  FechaRetidos();
  g_mensagem = mensagem;
  g_maximo = maximo > 0 ? maximo : RETIDOS_MAXIMO;
  g_proxima = 1;
  std::string erro;
  g_dir = AbreLugar(rede, &erro);
  if (g_dir < 0) {
    // Nothing can be held: a kept frame no connection takes stays with its module, which hands
    // it again. This names the refusals to come.
    char texto[160];
    snprintf(texto, sizeof texto, "Mensagens sem resposta nao retidas: %.100s (%s)",
             g_caminho.c_str(), erro.c_str());
    Mensagem(texto);
    Avisa(&g_avisoRecusa);
    g_caminho.clear();
    return -1;
  }
  LeLugar();
  if (!g_retidos.empty()) {
    char texto[80];
    snprintf(texto, sizeof texto, "%u mensagens retidas a enviar ao host",
             static_cast<unsigned>(g_retidos.size()));
    Mensagem(texto);
    GravaAuditDrv(texto);
  }
  // A hold past its bound was named by the life that filled it; this start names only its count.
  if (g_retidos.size() > g_maximo) Avisa(&g_avisoLimite);
  return static_cast<int32_t>(g_retidos.size());
}

extern "C" void FechaRetidos(void) {
  while (!g_retidos.empty()) Esquece(g_retidos.begin());
  g_porDigesto.clear();
  if (g_dir >= 0) close(g_dir);
  g_dir = -1;
  g_caminho.clear();
  g_sujo = false;
  g_avisoLimite = g_avisoRecusa = Aviso{};
}

extern "C" int GuardaRetido(int rota, int link, const uint8_t *quadro, uint32_t tamanho,
                            const uint8_t digesto[INTERCOM_TAM_DIGESTO], int adia) {
  char nomeQuadro[80];
  NomeQuadro(link, quadro, tamanho, digesto, nomeQuadro, sizeof nomeQuadro);
  char texto[192];
  Retido r;
  r.ficha = g_proxima++;
  r.rota = rota;
  r.link = link;
  if (adia) r.esperaAte = Agora() + RETIDOS_ESPERA_S;
  memcpy(r.digesto, digesto, INTERCOM_TAM_DIGESTO);
  const char *falha = g_dir >= 0 ? Grava(r, quadro, tamanho) : "sem diretorio";
  if (falha != nullptr) {
    // Not taken: no receipt goes back, so the module keeps the frame and hands it again after
    // its period, when the disk may take it or a connection be up.
    snprintf(texto, sizeof texto, "Mensagem sem resposta nao retida (%s): %s; fica com o modulo",
             nomeQuadro, falha);
    if (Avisa(&g_avisoRecusa)) Mensagem(texto);
    GravaAuditDrv(texto);
    return RETIDO_RECUSADO;
  }
  snprintf(texto, sizeof texto, "Mensagem retida %llu (%s)",
           static_cast<unsigned long long>(r.ficha), nomeQuadro);
  GravaAuditDrv(texto);
  Conta(r, 1);
  g_retidos.push_back(std::move(r));
  // The bound only names the full hold: the frame past it is held and taken like any other.
  if (g_retidos.size() > g_maximo && Avisa(&g_avisoLimite)) {
    snprintf(texto, sizeof texto,
             "Mensagem retida alem do limite de %u retidas (%s): as seguintes tambem ficam retidas",
             g_maximo, nomeQuadro);
    Mensagem(texto);
    GravaAuditDrv(texto);
  }
  return RETIDO_EM_DISCO;
}

extern "C" int32_t SincronizaRetidos(void) {
  if (!g_sujo || g_dir < 0) return 0;
  if (fsync(g_dir) != 0) {
    const int32_t erro = errno;
    char texto[96];
    snprintf(texto, sizeof texto, "Erro %s ao gravar mensagens retidas: sem recibo",
             QD_ErrorName(erro));
    Mensagem(texto);
    return erro;
  }
  g_sujo = false;
  return 0;
}

extern "C" int ExisteRetido(int *rota, int *link) {
  const auto r = PrimeiroDisponivel();
  if (r == g_retidos.end()) return 0;
  *rota = r->rota;
  *link = r->link;
  return 1;
}

extern "C" uint32_t TiraRetido(uint8_t *quadro, uint32_t tamanho, RetidoTirado *tirado) {
  std::vector<uint8_t> lido;
  for (auto r = PrimeiroDisponivel(); r != g_retidos.end(); r = PrimeiroDisponivel()) {
    char nome[32];
    NomeArquivo(*r, nome, sizeof nome);
    LeArquivo(nome, r->link, &lido);
    if (lido.empty() || lido.size() > tamanho) {
      // Set aside: its file stays for a look, and the next start tries it again.
      Ilegivel(nome);
      Esquece(r);
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(lido.size());
    memcpy(quadro, lido.data(), n);
    QD_MemWipe(lido.data(), n);
    r->fora = true;
    tirado->ficha = r->ficha;
    tirado->rota = r->rota;
    tirado->link = r->link;
    memcpy(tirado->digesto, r->digesto, INTERCOM_TAM_DIGESTO);
    return n;
  }
  return 0;
}

extern "C" void RemoveRetido(uint64_t ficha) { Remove(ficha, true); }

extern "C" void DescartaRetido(uint64_t ficha) { Remove(ficha, false); }

extern "C" void DevolveRetido(uint64_t ficha, int adia) {
  Retido *r = Procura(ficha);
  if (r == nullptr) return;
  r->fora = false;
  if (adia) r->esperaAte = Agora() + RETIDOS_ESPERA_S;
}

extern "C" void AdiaRetidos(void) {
  const int64_t ate = Agora() + RETIDOS_ESPERA_S;
  for (Retido &r : g_retidos) r.esperaAte = ate;
}

extern "C" void RetomaRetidos(void) {
  for (Retido &r : g_retidos) r.esperaAte = 0;
}

extern "C" uint32_t QuantidadeRetidos(void) { return static_cast<uint32_t>(g_retidos.size()); }

extern "C" int RetidoConhecido(const uint8_t digesto[INTERCOM_TAM_DIGESTO]) {
  return g_porDigesto.count(Chave(digesto)) != 0 ? RETIDO_EM_DISCO : RETIDO_NENHUM;
}

extern "C" const char *DiretorioRetidos(void) { return g_caminho.c_str(); }
