// offline_redecard: the offline and advice file queue (see the header).
#include "offline_redecard.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "cifraregistro.h"
#include "classes_caracteres.h"
#include "operacoes_arquivo.h"
#include "plat_path.h"
#include "qd_fileutil.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_readfile.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

constexpr char kRaiz[] = "/morvo/./tmp/redecard/transmissao/";
constexpr size_t kTamNome = 14;  // "off-" NSU ".atx"

// One list for the queues of all companies, linked through proximo. Recicla puts nodes on it,
// NovoNo takes them off first and allocates only when it is empty.
NoTrnOffLine *g_livres;  // recycled nodes

NoTrnOffLine *NovoNo() {
  NoTrnOffLine *no = g_livres;
  if (no != nullptr) {
    g_livres = no->proximo;
    // A recycled node still holds its old NSU, state, counts and free-list link; zeroing it makes
    // it equal to a newly allocated one.
    memset(no, 0, sizeof *no);
    return no;
  }
  return static_cast<NoTrnOffLine *>(QD_MemMallocZero(sizeof(NoTrnOffLine)));
}

// Wipes the record bytes but leaves the NSU and the length, so the node that RetiraTrnOffLine
// returns after a removal can still be read for those until NovoNo hands it out again. Its proximo
// then belongs to the free list, not to the queue.
void Recicla(NoTrnOffLine *no) {
  QD_MemWipe(no->dados, sizeof no->dados);
  no->proximo = g_livres;
  g_livres = no;
}

// The node becomes the end of the list as it is, so its proximo must be null, which NovoNo
// ensures.
void Anexa(FilaTrnOffLine *fila, NoTrnOffLine *no) {
  if (fila->ultimo != nullptr)
    fila->ultimo->proximo = no;
  else
    fila->primeiro = no;
  fila->ultimo = no;
  ++fila->numNos;
}

// The company's directory; empty for a code that may not name one.
std::string Diretorio(const char *empresa) {
  if (empresa == nullptr || ValidaCodigoCaminho(empresa, 8) != 0) return "";
  return std::string(kRaiz) + std::string(empresa, 8) + "/";
}

std::string NomeArquivo(const char *nsu) { return "off-" + std::string(nsu, 6) + ".atx"; }

// The names of the directory's entries that end with the suffix or, with `comResto`, carry it
// followed by more (as "*.atx" also finds "off-123456.atx.bak", which the load then deletes).
std::vector<std::string> Lista(const std::string &dir, const char *sufixo, bool comResto = false) {
  std::vector<std::string> nomes;
  QD_DIR *d = nullptr;
  if (QD_DirOpen(&d, dir.c_str()) != 0) return nomes;
  const size_t n = strlen(sufixo);
  const char *nome = nullptr;
  while (QD_DirReadRaw(d, &nome) == 0 && nome != nullptr) {
    const std::string s = nome;
    if (s == "." || s == "..") continue;
    if (s.size() >= n && strcasecmp(s.c_str() + s.size() - n, sufixo) == 0)
      nomes.push_back(s);
    else if (comResto && strcasestr(s.c_str(), sufixo) != nullptr)
      nomes.push_back(s);
  }
  QD_DirClose(&d);
  return nomes;
}

// Checks the length, the prefix and the six digits: 4 + 6 + 4 = 14. The extension needs no test
// here because Lista was asked for names holding ".atx", and with the first ten characters fixed
// it can only be the last four.
bool NomeValido(const std::string &nome) {
  return nome.size() == kTamNome && strncasecmp(nome.c_str(), "off-", 4) == 0 &&
         SoDigitos(nome.c_str() + 4, 6);
}

// The first `maximo` bytes of the file: 1 read (n bytes), 0 when it cannot be opened or read.
int LeArquivo(const std::string &caminho, uint8_t *buffer, uint32_t maximo, size_t *n) {
  int fd = -1;
  if (PLAT_PathOpen(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0, &fd) != 0) return 0;
  const QD_STATUS rc = QD_ReadFileFirst(fd, buffer, maximo, n);
  close(fd);
  return rc == 0;
}

// Writes the file whole (private, replacing whatever was under that name) and on the disk before
// it answers: 1, else 0 with no file left under that name.
int GravaArquivo(const std::string &caminho, const void *dados, uint32_t tamanho) {
  if (QD_FileWriteWhole(caminho.c_str(), dados, tamanho) == 0) return 1;
  ApagaArquivoSeguro(caminho.c_str());
  return 0;
}

void PreencheEntrada(EntradaTrnOffLine *entrada, const NoTrnOffLine *no) {
  if (entrada == nullptr) return;
  // The cleared byte after the six NSU characters ends them, so the entry's nsu can be read as a
  // string.
  memset(entrada, 0, sizeof *entrada);
  memcpy(entrada->nsu, no->nsu, 6);
  entrada->envios = no->envios;
  // The entry borrows the node's bytes and does not copy them: it must not be used after the node
  // has been removed or the queue destroyed.
  entrada->dados = no->dados;
  entrada->tamanho = no->tamanho;
  entrada->cifrado = no->cifrado;
}

// The lazy reload of the look-ups: 1 when a node is in memory afterwards.
bool Recarrega(FilaTrnOffLine *fila, const char *empresa) {
  // Loading only into an empty list keeps a file from getting two nodes. With 70 files the first
  // load makes 50 nodes and counts 70; when those 50 have been removed with their files the count
  // is 20, and the next look-up loads the rest.
  if (fila->numNos == 0 && !fila->semRecarga && (fila->numArquivos > 0 || fila->contador > 0))
    CarregaArquivosOffLine(fila, empresa);
  return fila->numNos > 0;
}

}  // namespace

int CriaDiretorioOffLine(const char *empresa, char *caminho, size_t tamanho) {
  const std::string dir = Diretorio(empresa);
  if (dir.empty()) return 22;
  int rc = 0;
  for (const char *parte : {"/morvo/./tmp", "/morvo/./tmp/redecard", "/morvo/./tmp/redecard/transmissao"}) {
    const int r = PLAT_PathMkdir(parte, 0700);
    // A directory that exists already is no failure. After another status the loop still goes on,
    // and the last failure is the one returned.
    if (r != 0 && r != EEXIST) rc = r;
  }
  const int r = PLAT_PathMkdir(dir.c_str(), 0700);
  if (r != 0 && r != EEXIST) rc = r;
  // The directory holds card data: private even when it was there before.
  if (rc == 0) rc = PLAT_PathSetMode(dir.c_str(), 0700);
  if (caminho != nullptr) snprintf(caminho, tamanho, "%s", dir.c_str());
  return rc;
}

FilaTrnOffLine *CriaFilaTrnOffLine(const char *empresa) {
  const std::string dir = Diretorio(empresa);
  if (dir.empty()) return nullptr;
  // Has to come before the load, which looks for ".atx" names. Dropping the last two characters
  // keeps the dot: "off-123456.tx" becomes "off-123456." and then "off-123456.atx".
  for (const std::string &nome : Lista(dir, ".tx")) {
    const std::string novo = nome.substr(0, nome.size() - 2) + "atx";
    QD_FileRename((dir + nome).c_str(), (dir + novo).c_str());
  }
  auto *fila = static_cast<FilaTrnOffLine *>(QD_MemMallocZero(sizeof(FilaTrnOffLine)));
  if (fila == nullptr) return nullptr;
  CarregaArquivosOffLine(fila, empresa);
  return fila;
}

void CarregaArquivosOffLine(FilaTrnOffLine *fila, const char *empresa) {
  const std::string dir = Diretorio(empresa);
  if (fila == nullptr || dir.empty()) return;
  // Called only with no node in memory: the files on disk are counted afresh.
  if (fila->numNos == 0) fila->numArquivos = 0;
  std::vector<uint8_t> buffer(MAX_LEITURA_OFFLINE);
  for (const std::string &nome : Lista(dir, ".atx", true)) {
    const std::string caminho = dir + nome;
    if (!NomeValido(nome)) {
      ApagaArquivoSeguro(caminho.c_str());
      continue;
    }
    size_t n = 0;
    // A file that cannot be read stays on disk and is not counted either, so it does not keep the
    // lazy reload going by itself.
    if (!LeArquivo(caminho, buffer.data(), MAX_LEITURA_OFFLINE, &n)) continue;
    if (n == 0) {
      ApagaArquivoSeguro(caminho.c_str());
      continue;
    }
    ++fila->numArquivos;
    // Files past the node limit are still counted, so numArquivos covers them and Recarrega knows
    // that there is more to load.
    if (fila->numNos >= MAX_NOS_CARREGADOS_OFFLINE) continue;
    NoTrnOffLine *no = NovoNo();
    if (no == nullptr) continue;
    memcpy(no->nsu, nome.c_str() + 4, 6);
    // Loaded nodes start held, so ProximaTrnOffLine passes over them until RetiraTrnOffLine,
    // called without remover, sets them free.
    no->estado = NO_OFFLINE_RETIDO;
    no->tamanho = static_cast<uint16_t>(n);
    // Files are written only with enciphered bytes, so what is read back is in the stored form.
    no->cifrado = 1;
    // At most 1544 bytes were read, which fits the 4548 of the node and the 16-bit length.
    memcpy(no->dados, buffer.data(), n);
    Anexa(fila, no);
  }
  QD_MemWipe(buffer.data(), buffer.size());
}

// A failed cipher or a failed write still ends in 0, because the node is queued either way; such a
// transaction lasts only as long as the process and is reported in the audit. -1 means that
// nothing was queued.
int InsereTrnOffLine(FilaTrnOffLine *fila, const char *empresa, const char *nsu,
                     const void *dados, uint16_t tamanho, const RegLogRedecard *regLog) {
  if (fila == nullptr || tamanho > TAM_DADOS_NO_OFFLINE || nsu == nullptr) return -1;
  NoTrnOffLine *no = NovoNo();
  if (no == nullptr) return -1;
  memcpy(no->nsu, nsu, 6);
  no->estado = NO_OFFLINE_RETIDO;
  no->tamanho = tamanho;
  const std::string dir = Diretorio(empresa);
  // The company, the terminal code and the NID enter the cipher, so DecifraTrnOffLine needs a log
  // record with the same values to get the plain bytes back.
  const int cifrou =
      !dir.empty() && CifraRegistro(no->dados, dados, tamanho, empresa,
                                    CampoRegLog(regLog, RLR_TERMINAL), REDE_REDECARD,
                                    regLog->bytes[RLR_NID]) == 0;
  if (cifrou) {
    no->cifrado = 1;
    if (GravaArquivo(dir + NomeArquivo(nsu), no->dados, tamanho))
      ++fila->numArquivos;
    else
      AuditErroRedecard("InsereTrnOffLine", "Falha na gravacao do arquivo offline [NSU:%.6s]", nsu);
  } else {
    // Never in plain on disk: the transaction can still be sent from memory.
    memcpy(no->dados, dados, tamanho);
    AuditErroRedecard("InsereTrnOffLine", "Falha ao cifrar registro offline [NSU:%.6s]", nsu);
  }
  Anexa(fila, no);
  return 0;
}

NoTrnOffLine *RetiraTrnOffLine(FilaTrnOffLine *fila, const char *empresa, const char *nsu,
                               int remover) {
  if (nsu == nullptr) return nullptr;
  if (remover) {
    const std::string dir = Diretorio(empresa);
    // The file is deleted before the list is searched, so a transaction that has a file but no
    // node, such as one past the load limit, can be removed too.
    if (!dir.empty()) ApagaArquivoSeguro((dir + NomeArquivo(nsu)).c_str());
    if (fila != nullptr && fila->numArquivos > 0) --fila->numArquivos;
  }
  if (fila == nullptr) return nullptr;
  NoTrnOffLine *anterior = nullptr;
  for (NoTrnOffLine *no = fila->primeiro; no != nullptr; anterior = no, no = no->proximo) {
    if (memcmp(no->nsu, nsu, 6) != 0) continue;
    if (!remover) {
      // Node and file both stay; the next ProximaTrnOffLine may hand the transaction out again.
      no->estado = NO_OFFLINE_LIVRE;
      return no;
    }
    if (anterior != nullptr)
      anterior->proximo = no->proximo;
    else
      fila->primeiro = no->proximo;
    // When the last node goes, the tail moves back to the one before it, or to null if it was the
    // only one; otherwise Anexa would link new nodes to a recycled one.
    if (fila->ultimo == no) fila->ultimo = anterior;
    --fila->numNos;
    Recicla(no);
    return no;
  }
  return nullptr;
}

int ProcuraTrnOffLine(FilaTrnOffLine *fila, const char *empresa, const char *nsu,
                      EntradaTrnOffLine *entrada) {
  if (fila == nullptr) return -1;
  if (!Recarrega(fila, empresa) || nsu == nullptr) return 0;
  for (NoTrnOffLine *no = fila->primeiro; no != nullptr; no = no->proximo) {
    if (memcmp(no->nsu, nsu, 6) != 0) continue;
    PreencheEntrada(entrada, no);
    // Held again, so that ProximaTrnOffLine does not offer a transaction that a caller has just
    // looked up.
    no->estado = NO_OFFLINE_RETIDO;
    return 1;
  }
  return 0;
}

int ProximaTrnOffLine(FilaTrnOffLine *fila, const char *empresa, EntradaTrnOffLine *entrada) {
  if (fila == nullptr) return -1;
  if (!Recarrega(fila, empresa)) return 0;
  for (NoTrnOffLine *no = fila->primeiro; no != nullptr; no = no->proximo) {
    if (no->estado != NO_OFFLINE_LIVRE) continue;
    // Counted before the entry is filled, so the entry includes the send about to be made: the
    // first one shows 1.
    ++no->envios;
    PreencheEntrada(entrada, no);
    no->estado = NO_OFFLINE_RETIDO;
    return 1;
  }
  return 0;
}

uint16_t DecifraTrnOffLine(const EntradaTrnOffLine *entrada, const char *empresa,
                           const RegLogRedecard *regLog, uint8_t *saida, uint16_t tamanho) {
  // A smaller output buffer gets just the first bytes, and the returned length is that of what was
  // written.
  const uint16_t n = entrada->tamanho < tamanho ? entrada->tamanho : tamanho;
  if (!entrada->cifrado ||
      DecifraRegistro(saida, entrada->dados, n, empresa, CampoRegLog(regLog, RLR_TERMINAL),
                      REDE_REDECARD, regLog->bytes[RLR_NID]) != 0)
    memcpy(saida, entrada->dados, n);
  return n;
}

void DestroiFilaTrnOffLine(FilaTrnOffLine *fila) {
  if (fila == nullptr) return;
  for (NoTrnOffLine *lista : {fila->primeiro, fila->segundaLista}) {
    while (lista != nullptr) {
      // The link is read first because the wipe on the next line clears it with the rest of the
      // node.
      NoTrnOffLine *proximo = lista->proximo;
      QD_MemWipe(lista, sizeof *lista);
      QD_MemFree(lista);
      lista = proximo;
    }
  }
  QD_MemWipe(fila, sizeof *fila);
  QD_MemFree(fila);
}

// Recicla wiped the record bytes when the nodes came here, so they are freed without another wipe.
void LiberaNosLivresOffLine() {
  while (g_livres != nullptr) {
    NoTrnOffLine *proximo = g_livres->proximo;
    QD_MemFree(g_livres);
    g_livres = proximo;
  }
}

}  // namespace redecard
