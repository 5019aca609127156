// troca_arquivos: the request-file exchange (troca_arquivos.h).
#include "troca_arquivos.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "arquivos_sistema.h"
#include "auxtexto.h"
#include "catalogo.h"
#include "classes_caracteres.h"
#include "configuracao.h"
#include "conexoes.h"
#include "console.h"
#include "plat_path.h"
#include "saida_pdv.h"
#include "sistema.h"

namespace {

constexpr uint32_t kPilhaThread = 0x4800;

// Read and written atomically (CriaMutexSemUmaVez).
alignas(std::atomic_ref<HMTX>::required_alignment) HMTX g_semaforo = 0;
HMTX Semaforo() { return std::atomic_ref<HMTX>(g_semaforo).load(); }

// Takes the file-exchange semaphore, creating it when the start-up has not.
void ObtemSemaforo() {
  if (Semaforo() == 0) CriaSemaforoTrocaArquivos();
  HMTX h = Semaforo();
  if (h != 0) DosRequestMutexSem(h, TLX_SEM_INDEFINIDO);
}

void LiberaSemaforo() {
  HMTX h = Semaforo();
  if (h != 0) DosReleaseMutexSem(h);
}

struct SemaforoTroca {
  SemaforoTroca() { ObtemSemaforo(); }
  ~SemaforoTroca() { LiberaSemaforo(); }
  SemaforoTroca(const SemaforoTroca &) = delete;
  SemaforoTroca &operator=(const SemaforoTroca &) = delete;
};

// A directory of the exchange on one side. The secondary side is "/secundar" below the
// configured directory; with no directory configured (exchange mode 2, or a path without a
// separator) it is "secundar" in the working directory, never a directory at the root.
std::string Lado(const char *diretorio, bool secundario) {
  std::string d = diretorio;
  if (secundario) d += d.empty() ? &TROCA_DIR_SECUNDARIO[1] : TROCA_DIR_SECUNDARIO;
  return d;
}

// Directory + B, split into the directory to list and the file name's leading part. B begins
// with its separator in mode 1 and is empty in mode 2.
struct Prefixo {
  std::string diretorio;  // "" for the working directory
  std::string nome;       // the name before "." or "tmp."
};

Prefixo MontaPrefixo(const char *diretorio, bool secundario) {
  std::string caminho = Lado(diretorio, secundario) + ConfiguracaoTilbex.base_requisicao;
  Prefixo p;
  size_t barra = caminho.find_last_of('/');
  if (barra == std::string::npos) {
    p.nome = caminho;
  } else {
    p.diretorio = barra == 0 ? std::string("/") : caminho.substr(0, barra);
    p.nome = caminho.substr(barra + 1);
  }
  return p;
}

std::string Junta(const std::string &diretorio, std::string_view nome) {
  if (diretorio.empty()) return std::string(nome);
  if (diretorio.back() == '/') return diretorio + std::string(nome);
  return diretorio + "/" + std::string(nome);
}

// What tells one version of a file from another: a rename keeps all of it, a new file written
// under the same name changes it.
struct Identidade {
  dev_t dispositivo;
  ino_t inode;
  off_t tamanho;
  struct timespec modificacao;
};

Identidade IdentidadeDe(const struct stat &st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool MesmaIdentidade(const Identidade &a, const Identidade &b) {
  return a.dispositivo == b.dispositivo && a.inode == b.inode && a.tamanho == b.tamanho &&
         a.modificacao.tv_sec == b.modificacao.tv_sec &&
         a.modificacao.tv_nsec == b.modificacao.tv_nsec;
}

// The answers written, by final name. Where answers and requests share their names (exchange
// mode 2 always: both are "." + the PDV number in the working directory), an answer waiting for
// its PDV would otherwise be read back as the next request and the PDV would never see it. A
// file is passed over while it is the very answer written; once the PDV replaces it, it is a
// request again.
std::mutex g_mutex_respostas;
std::map<std::string, Identidade> g_respostas;

void AnotaResposta(const std::string &final, const struct stat &st) {
  std::lock_guard<std::mutex> trava(g_mutex_respostas);
  g_respostas[final] = IdentidadeDe(st);
}

bool EhRespostaEscrita(const struct stat &st) {
  Identidade id = IdentidadeDe(st);
  std::lock_guard<std::mutex> trava(g_mutex_respostas);
  for (const auto &r : g_respostas)
    if (MesmaIdentidade(r.second, id)) return true;
  return false;
}

struct Entrada {
  std::string nome;
  struct stat st;
};

// The regular files of `diretorio` whose names begin with `inicio` (ignoring case), in name
// order. Directories, links and other entries are never taken.
std::vector<Entrada> ListaArquivos(const std::string &diretorio, const std::string &inicio) {
  std::vector<Entrada> entradas;
  DIR *d = nullptr;
  if (PLAT_PathOpenDir(diretorio.empty() ? "." : diretorio.c_str(), &d) != 0) return entradas;
  while (struct dirent *e = readdir(d)) {
    if (strncasecmp(e->d_name, inicio.c_str(), inicio.size()) != 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    entradas.push_back({e->d_name, st});
  }
  closedir(d);
  std::sort(entradas.begin(), entradas.end(),
            [](const Entrada &a, const Entrada &b) { return a.nome < b.nome; });
  return entradas;
}

// Finds the request of one side: 1 with its path and PDV number text; 0 when there is none.
// In mode 1 the first matching name without a valid number is deleted and the side has none
// this turn; in mode 2 such names are left where they are.
int ProcuraRequisicao(bool secundario, std::string *caminho, char *numero_pdv) {
  Prefixo p = MontaPrefixo(ConfiguracaoTilbex.dir_requisicao, secundario);
  for (const Entrada &e : ListaArquivos(p.diretorio, p.nome + ".")) {
    const std::string &nome = e.nome;
    if (EhRespostaEscrita(e.st)) continue;
    if (NumeroPdvNomeRequisicao(nome.c_str(), p.nome.size(), numero_pdv)) {
      *caminho = Junta(p.diretorio, nome);
      return 1;
    }
    if (ConfiguracaoTilbex.modo_troca == TROCA_OUTROS_ARQUIVOS) continue;
    int rc = PLAT_PathUnlink(Junta(p.diretorio, nome).c_str());
    if (rc != 0) ConsoleConexoes("Falha no DosDelete: rc = %d\n", rc);
    return 0;
  }
  return 0;
}

// Reads at most `maximo` bytes of the file: the count, or -1 when it cannot be opened or read.
int32_t LeArquivo(const std::string &caminho, uint8_t *buffer, int32_t maximo) {
  size_t total = 0;
  if (LeInicioArquivo(caminho.c_str(), O_NOFOLLOW, 0, buffer, static_cast<size_t>(maximo),
                      &total) != 0)
    return -1;
  return static_cast<int32_t>(total);
}

// Renames `de` over `para`; when that fails, deletes `para` and tries once more: 0 or the
// error of the last try.
int RenomeiaSobre(const std::string &de, const std::string &para) {
  if (PLAT_PathRename(de.c_str(), para.c_str(), PLAT_RENAME_REPLACE) == 0) return 0;
  PLAT_PathUnlink(para.c_str());
  return PLAT_PathRename(de.c_str(), para.c_str(), PLAT_RENAME_REPLACE);
}

bool LetraTemporaria(char c) { return (c >= 'A' && c <= 'K') || (c >= 'a' && c <= 'k'); }

}  // namespace

extern "C" {

int CriaSemaforoTrocaArquivos(void) { return CriaMutexSemUmaVez(&g_semaforo); }

int NumeroPdvNomeRequisicao(const char *nome, size_t prefixo, char *numero_pdv) {
  if (nome == nullptr || numero_pdv == nullptr) return 0;
  numero_pdv[0] = '\0';
  std::string_view n(nome);
  if (n.size() <= prefixo + 1 || n[prefixo] != '.') return 0;
  std::string_view extensao = n.substr(prefixo + 1);
  const uint32_t tam_extensao = static_cast<uint32_t>(extensao.size());
  if (!SoDigitos(extensao.data(), tam_extensao) ||
      TodosIguais(extensao.data(), tam_extensao, '0'))
    return 0;
  size_t k = std::min<size_t>(extensao.size(), TROCA_TAM_NUMERO_PDV - 1);
  memcpy(numero_pdv, extensao.data(), k);
  numero_pdv[k] = '\0';
  return 1;
}

int32_t MensagemConteudoRequisicao(const uint8_t *conteudo, size_t tamanho, uint8_t *buffer,
                                   int32_t capacidade) {
  if (conteudo == nullptr || buffer == nullptr || capacidade <= 0) return 0;
  size_t lidos = std::min<size_t>(tamanho, std::min(capacidade, TROCA_TAM_LEITURA));
  if (lidos <= 2) return 0;
  memmove(buffer, conteudo + 2, lidos - 2);
  return static_cast<int32_t>(lidos - 2);
}

int32_t LeArquivoRequisicao(uint8_t *buffer, int32_t tamanho, char *numero_pdv,
                            int32_t *primario) {
  if (buffer == nullptr || tamanho <= 0 || numero_pdv == nullptr || primario == nullptr) return 0;
  std::string caminho;
  bool secundario = false;
  if (!ProcuraRequisicao(false, &caminho, numero_pdv)) {
    if (!ConfiguracaoTilbex.servidor_dual || !ProcuraRequisicao(true, &caminho, numero_pdv))
      return 0;
    secundario = true;
  }
  int32_t lidos = LeArquivo(caminho, buffer, std::min(tamanho, TROCA_TAM_LEITURA));
  // The request is consumed before it is served, whatever it held.
  int rc = PLAT_PathUnlink(caminho.c_str());
  if (rc != 0) ConsoleConexoes("Falha no DosDelete: rc = %d\n", rc);
  if (lidos <= 2) return 0;
  int32_t n = MensagemConteudoRequisicao(buffer, static_cast<size_t>(lidos), buffer, tamanho);
  *primario = secundario ? 0 : 1;
  return n;
}

int32_t GravaArquivoResposta(const RegPdv *pdv, const uint8_t *buffer, int32_t total) {
  if (pdv == nullptr || buffer == nullptr || total <= 0) return 0;
  if (pdv->num_pdv < 0 || pdv->num_pdv > 999) {
    ConsoleConexoes("Resposta em arquivo: PDV %d fora da faixa\n", pdv->num_pdv);
    return 0;
  }
  const bool secundario = pdv->diretorio_primario == 0 && ConfiguracaoTilbex.servidor_dual;
  Prefixo p = MontaPrefixo(ConfiguracaoTilbex.dir_resposta, secundario);
  char digitos[4];
  snprintf(digitos, sizeof digitos, "%03d", pdv->num_pdv);
  char letras[4];
  for (int i = 0; i < 3; ++i) letras[i] = static_cast<char>(digitos[i] + 17);
  letras[3] = '\0';
  const std::string final = Junta(p.diretorio, p.nome + "." + digitos);
  const std::string temporario = Junta(p.diretorio, p.nome + "tmp." + letras);

  SemaforoTroca semaforo;
  int fd = -1;
  if (PLAT_PathOpen(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644, &fd) !=
      0)
    return 0;
  const bool escrito = EscreveTudoArquivo(fd, buffer, static_cast<size_t>(total), nullptr) == 0;
  struct stat st;
  const bool identificado = EstadoArquivoAberto(fd, &st) == 0;
  if (int erro = FechaArquivoAberto(fd); erro != 0)
    ConsoleConexoes("Nao foi possivel o CLOSE %d \n", erro);
  if (!escrito) {
    // A cut answer must not reach the PDV: the poller would finish it under the final name.
    PLAT_PathUnlink(temporario.c_str());
    return 0;
  }
  if (identificado) AnotaResposta(final, st);
  RenomeiaSobre(temporario, final);
  return total;
}

int SaidaRespostaArquivo(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t /*capacidade*/) {
  return GravaArquivoResposta(pdv, buffer, total) == total ? 0 : EIO;
}

int RenomeiaRespostasUmaVez(int secundario) {
  Prefixo p = MontaPrefixo(ConfiguracaoTilbex.dir_resposta, secundario != 0);
  const std::string inicio = p.nome + "tmp.";
  int renomeados = 0;
  SemaforoTroca semaforo;
  for (const Entrada &e : ListaArquivos(p.diretorio, inicio)) {
    const std::string &nome = e.nome;
    std::string_view letras = std::string_view(nome).substr(inicio.size());
    if (letras.size() != 3 || !std::all_of(letras.begin(), letras.end(), LetraTemporaria))
      continue;
    char digitos[4];
    for (int i = 0; i < 3; ++i) {
      char c = letras[i];
      digitos[i] = static_cast<char>(c >= 'a' ? c - 49 : c - 17);
    }
    digitos[3] = '\0';
    const std::string final = Junta(p.diretorio, p.nome + "." + digitos);
    AnotaResposta(final, e.st);
    if (RenomeiaSobre(Junta(p.diretorio, nome), final) == 0) ++renomeados;
  }
  return renomeados;
}

int TrocaArquivosUmaVez(uint8_t *buffer, int32_t capacidade) {
  if (buffer == nullptr || capacidade <= 0) return 0;
  memset(buffer, 0, static_cast<size_t>(capacidade));
  char numero[TROCA_TAM_NUMERO_PDV] = "";
  int32_t primario = 0;
  int32_t tamanho = LeArquivoRequisicao(buffer, capacidade, numero, &primario);
  if (tamanho <= 0) return 0;
  EstadoPortaPdv porta{};
  RecepcaoPdv recepcao{};
  recepcao.socket = -1;
  recepcao.mensagem = buffer;
  recepcao.tamanho = tamanho;
  recepcao.numero_pdv = atoi(numero);
  recepcao.diretorio_primario = primario;
  recepcao.estado_porta = &porta;
  recepcao.capacidade = capacidade;
  EntregaMensagemPdv(recepcao);
  return 1;
}

void TrocaArquivos(void) {
  EnviaMsgOperador(ConfiguracaoTilbex.texto_versao);
  DefineSaidaPdv(ORIGEM_PDV_ARQUIVO, SaidaRespostaArquivo);
  if (!IniciaThread(RenomeiaRespostas, kPilhaThread, nullptr))
    EnviaMsgOperador(TextoCatalogo("MsgErroCriaThread"));
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[TROCA_TAM_BUFFER]);
  if (!buffer) {
    EnviaMsgOperador(TextoCatalogo("MsgErroAlocMemoria"));
    DosExit(1);
  }
  for (;;) {
    if (!TrocaArquivosUmaVez(buffer.get(), TROCA_TAM_BUFFER))
      DosSleep(TROCA_ESPERA_REQUISICAO_MS);
  }
}

void RenomeiaRespostas(void * /*argumento*/) {
  bool secundario = true;
  for (;;) {
    if (ConfiguracaoTilbex.servidor_dual) {
      RenomeiaRespostasUmaVez(secundario ? 1 : 0);
      secundario = !secundario;
    } else {
      RenomeiaRespostasUmaVez(0);
    }
    DosSleep(TROCA_INTERVALO_RENOMEIA_MS);
  }
}

}  // extern "C"
