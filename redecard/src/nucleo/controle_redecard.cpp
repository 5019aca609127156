// controle_redecard: the daily control files and their store (see controle_redecard.h).
#include "controle_redecard.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "plat_limits.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

constexpr int kTentativasEs = 5;          // reads and writes of one record
constexpr uint32_t kPausaEsMs = 100;
constexpr int kTentativasAbertura = 5;
constexpr uint32_t kPausaAberturaMs = 1000;
constexpr uint32_t kBlocoExtensao = 32768;
constexpr size_t kTamCabecalho = 14;      // "DD/MM/YY" NUL "0200" NUL

struct Configuracao {
  char extensao[8];
  uint32_t tamanho;
  int32_t rede;
};
Configuracao g_config{};

// An entry owns its open handle. Copies made while inserting or sorting share that handle, so it
// is closed only when the entry is evicted or removed from the store.
struct ArqAberto {
  char empresa[9];
  char dia[9];  // YYYYMMDD
  QD_FILE *arquivo;
  int64_t uso;
};
// Sorted by day, then company; the first entry is the oldest day.
std::vector<ArqAberto> g_abertos;

// Comparing the full YYYYMMDD text keeps the order right across a year end: "20241231" sorts
// before "20250101", whereas "1231" and "0101" would not. Lookups and insertion must share this
// order.
bool Antes(const ArqAberto &a, const ArqAberto &b) {
  int d = strcmp(a.dia, b.dia);
  return d != 0 ? d < 0 : strcmp(a.empresa, b.empresa) < 0;
}

// Later code copies exactly four characters of the day into the file name and reads the month from
// the first two, so the record functions check the form here first. Length and digits are tested,
// not the calendar.
bool DiaValido(const char *mmdd) {
  return mmdd != nullptr && strlen(mmdd) == 4 && SoDigitos(mmdd, 4);
}

std::string DiretorioEmpresa(const char *empresa) {
  char caminho[64];
  snprintf(caminho, sizeof caminho, "/morvo/./log/controles/%.8s", empresa);
  return PathRelativoRaiz(caminho);
}

QD_STATUS AbreLeituraEscrita(QD_FILE **arquivo, const std::string &caminho, uint32_t modo) {
  QD_FILE_ATTR *atributos = nullptr;
  QD_FileAttrCreate(&atributos);
  QD_FileAttrSetFlags(&atributos, QD_FILEFLAG_WRITETHROUGH);
  QD_STATUS rc = QD_FileOpen(arquivo, caminho.c_str(), modo | QD_FILEMODE_READWRITE, &atributos);
  QD_FileAttrDestroy(&atributos);
  return rc;
}

// Writes `tamanho` bytes at the offset, up to 5 times 100 ms apart; flushed once written.
bool GravaRetentativa(QD_FILE **arquivo, const void *dados, uint32_t tamanho, int64_t offset) {
  for (int t = 0; t < kTentativasEs; ++t) {
    if (t > 0) QD_RelogioDorme(kPausaEsMs);
    uint32_t n = 0;
    // A short write counts as a failure, and the next try sends the whole block again from the
    // same offset, so a partial one is overwritten.
    if (QD_FileWriteAt(arquivo, &n, dados, tamanho, offset) == 0 && n == tamanho) {
      QD_FileFlush(arquivo);
      return true;
    }
  }
  return false;
}

bool LeRetentativa(QD_FILE **arquivo, void *dados, uint32_t tamanho, int64_t offset) {
  for (int t = 0; t < kTentativasEs; ++t) {
    if (t > 0) QD_RelogioDorme(kPausaEsMs);
    uint32_t n = 0;
    if (QD_FileReadAt(arquivo, &n, dados, tamanho, offset) == 0) return true;
  }
  return false;
}

// Zeros from the offset up to `ate`, in blocks of 32,768 bytes.
bool PreencheZeros(QD_FILE **arquivo, int64_t de, int64_t ate) {
  std::vector<uint8_t> zeros(kBlocoExtensao, 0);
  while (de < ate) {
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(ate - de, kBlocoExtensao));
    if (!GravaRetentativa(arquivo, zeros.data(), n, de)) return false;
    de += n;
  }
  return true;
}

// A new file: the header (up to 5 writes 100 ms apart), then zeros to one record.
bool CriaArqControle(const std::string &caminho, const char *aaaammdd) {
  QD_FILE *arquivo = nullptr;
  if (AbreLeituraEscrita(&arquivo, caminho, QD_FILEMODE_CREATE_ALWAYS) != 0) return false;
  char cabecalho[kTamCabecalho] = {};
  // From "20250314" this builds "14/03/25", eight characters and their NUL; "0200" follows at byte
  // 9, and the zeroed array supplies the last NUL, which makes the 14 bytes.
  snprintf(cabecalho, 9, "%.2s/%.2s/%.2s", aaaammdd + 6, aaaammdd + 4, aaaammdd + 2);
  memcpy(cabecalho + 9, "0200", 4);
  bool ok = GravaRetentativa(&arquivo, cabecalho, kTamCabecalho, 0) &&
            PreencheZeros(&arquivo, kTamCabecalho, g_config.tamanho);
  QD_FileClose(&arquivo);
  return ok;
}

QD_FILE *AbreArqControle(const char *empresa, const char *mmdd, const char *aaaammdd, int cria) {
  const std::string diretorio = DiretorioEmpresa(empresa);
  if (cria) QD_DirCreate(diretorio.c_str(), 1);
  const std::string caminho = diretorio + "/rsf_" + std::string(mmdd, 4) + "." + g_config.extensao;
  // Each pass tries the existing file first. A failed open ends a read at once, while a write
  // creates the file and goes round again to open it; only a failed creation waits a second before
  // the next pass.
  for (int t = 0; t < kTentativasAbertura; ++t) {
    QD_FILE *arquivo = nullptr;
    if (AbreLeituraEscrita(&arquivo, caminho, QD_FILEMODE_OPEN_EXISTING) == 0) return arquivo;
    if (!cria) return nullptr;
    if (!CriaArqControle(caminho, aaaammdd)) QD_RelogioDorme(kPausaAberturaMs);
  }
  AuditErroRedecard("AbreArqControle", "Falha ao abrir %s", caminho.c_str());
  return nullptr;
}

// The caller must already know that the key is absent, since duplicates are not looked for. In a
// full store the front entry is the oldest day and, within it, the lowest company code; its file
// is closed before the slot is reused, or the handle would leak.
void InsereArqControleAberto(const ArqAberto &novo) {
  if (g_abertos.size() < MAX_ARQ_CONTROLE_ABERTOS) {
    g_abertos.push_back(novo);
  } else {
    QD_FileClose(&g_abertos.front().arquivo);
    g_abertos.front() = novo;
  }
  std::sort(g_abertos.begin(), g_abertos.end(), Antes);
}

// The result points into the vector, so it holds only until the next insertion or removal; callers
// use it at once and do not keep it.
QD_FILE **ObtemArqControle(const char *empresa, const char *mmdd, int cria) {
  ArqAberto chave{};
  snprintf(chave.empresa, sizeof chave.empresa, "%.8s", empresa);
  MontaDataArqControle(nullptr, mmdd, chave.dia);
  auto it = std::lower_bound(g_abertos.begin(), g_abertos.end(), chave, Antes);
  if (it != g_abertos.end() && !Antes(chave, *it)) {
    it->uso = QD_RelogioSegundos();
    return &it->arquivo;
  }
  chave.arquivo = AbreArqControle(chave.empresa, mmdd, chave.dia, cria);
  if (chave.arquivo == nullptr) return nullptr;
  chave.uso = QD_RelogioSegundos();
  InsereArqControleAberto(chave);
  // The insertion may have reallocated the vector and its sort may have moved the new entry, so it
  // is searched for again.
  it = std::lower_bound(g_abertos.begin(), g_abertos.end(), chave, Antes);
  return &it->arquivo;
}

// The day given, or today's MMDD.
void DiaOuHoje(const char *mmdd, char saida[5]) {
  if (mmdd != nullptr) {
    snprintf(saida, 5, "%.4s", mmdd);
    return;
  }
  struct tm agora;
  QD_RelogioLocal(&agora);
  snprintf(saida, 5, "%02u%02u", static_cast<unsigned>(agora.tm_mon + 1) % 100u,
           static_cast<unsigned>(agora.tm_mday) % 100u);
}

}  // namespace

void InicializaArqControle(const char *extensao, uint32_t tamanhoRegistro, int32_t rede) {
  snprintf(g_config.extensao, sizeof g_config.extensao, "%s", extensao != nullptr ? extensao : "");
  g_config.tamanho = tamanhoRegistro;
  g_config.rede = rede;
  // Up to 500 files stay open at once, besides the module's queues, logs and sockets.
  if (tamanhoRegistro != 0) PLAT_ElevaLimiteDescritores();
}

void MontaDataArqControle(const struct tm *quando, const char *mmdd, char aaaammdd[9]) {
  struct tm agora;
  if (quando == nullptr) quando = QD_RelogioLocal(&agora);
  int ano = quando->tm_year + 1900;
  int mesAtual = quando->tm_mon + 1;
  uint64_t lido = 0;
  LeDecimalFixo(mmdd, 2, &lido);
  const int mes = static_cast<int>(lido);
  // In December 2024, "0102" gives 20250102. In January 2025, "1230" gives 20241230 because 12 is
  // above 2, while "0201" stays in 2025: a day of the next month is taken as ahead, not as last
  // year.
  if (mesAtual == 12 && mes == 1) ++ano;
  else if (mes > mesAtual + 1) --ano;
  snprintf(aaaammdd, 9, "%04u%.4s", static_cast<unsigned>(ano) % 10000u, mmdd);
}

int PosicionaRegistroControle(QD_FILE **arquivo, uint32_t tamanho, uint32_t *numero,
                              int acrescenta, int estende, int64_t *offset) {
  if (tamanho == 0) return -1;
  int64_t tamanhoArquivo = 0;
  if (QD_FileGetSize(arquivo, &tamanhoArquivo) != 0) return -1;
  if (acrescenta) {
    // Rounding up counts a partial last record as taken. With 529-byte records, a 1,100-byte file
    // counts 3, is padded to 1,587 and gives the new record number 3 at offset 1,587.
    int64_t registros = (tamanhoArquivo + tamanho - 1) / tamanho;
    // The header of a new file may be shorter than a record: it then fills record 0.
    if (tamanhoArquivo % tamanho != 0 &&
        !PreencheZeros(arquivo, tamanhoArquivo, registros * tamanho))
      return -1;
    if (registros > UINT32_MAX) return -1;
    *numero = static_cast<uint32_t>(registros);
  } else {
    int64_t inicio = static_cast<int64_t>(*numero) * tamanho;
    // With 529-byte records and a 1,058-byte file, record 1 starts at 529 and is accepted; record
    // 2 starts at the end and is refused without `estende`, but with it is a valid place to write.
    if (tamanhoArquivo < inicio) {
      if (!estende || !PreencheZeros(arquivo, tamanhoArquivo, inicio)) return -1;
    } else if (!estende && tamanhoArquivo == inicio) {
      return -1;  // a read of a record that starts at the end
    }
  }
  *offset = static_cast<int64_t>(*numero) * tamanho;
  return 0;
}

int GravaRegistroControle(const char *empresa, const void *registro, const char *mmdd,
                          uint32_t *numero) {
  if (g_config.tamanho == 0) return -1000;
  char dia[5];
  DiaOuHoje(mmdd, dia);
  if (empresa == nullptr || registro == nullptr || numero == nullptr ||
      ValidaCodigoCaminho(empresa, 8) != 0 || !DiaValido(dia))
    return -1;
  QD_FILE **arquivo = ObtemArqControle(empresa, dia, 1);
  if (arquivo == nullptr) return -1;
  int64_t offset = 0;
  uint32_t n = 0;
  // The number goes to a local first, so the caller's `*numero` changes only after the record is
  // written. If a failed write leaves part of a record, the next append pads it out and takes the
  // number after it.
  if (PosicionaRegistroControle(arquivo, g_config.tamanho, &n, 1, 1, &offset) != 0) return -1;
  if (!GravaRetentativa(arquivo, registro, g_config.tamanho, offset)) return -1;
  *numero = n;
  return 0;
}

int LeRegistroControle(const char *empresa, void *buffer, uint32_t numero, const char *mmdd) {
  if (g_config.tamanho == 0) return -1020;
  if (buffer == nullptr) return -1;
  // From here on a refused argument, an absent file or a record out of range leaves zeros, not old
  // data, in the buffer. It must hold the full record size of the store.
  memset(buffer, 0, g_config.tamanho);
  if (empresa == nullptr || ValidaCodigoCaminho(empresa, 8) != 0 || !DiaValido(mmdd)) return -1;
  QD_FILE **arquivo = ObtemArqControle(empresa, mmdd, 0);
  if (arquivo == nullptr) return -1;
  int64_t offset = 0;
  if (PosicionaRegistroControle(arquivo, g_config.tamanho, &numero, 0, 0, &offset) != 0)
    return -1;
  return LeRetentativa(arquivo, buffer, g_config.tamanho, offset) ? 0 : -1;
}

int FechaArqControle(const char *empresa, const char *mmdd) {
  if (empresa == nullptr || !DiaValido(mmdd)) return 0;
  ArqAberto chave{};
  snprintf(chave.empresa, sizeof chave.empresa, "%.8s", empresa);
  MontaDataArqControle(nullptr, mmdd, chave.dia);
  auto it = std::lower_bound(g_abertos.begin(), g_abertos.end(), chave, Antes);
  if (it == g_abertos.end() || Antes(chave, *it)) return 0;
  QD_STATUS rc = QD_FileClose(&it->arquivo);
  // The entry leaves the store even when the close failed, so a later call opens the file anew
  // instead of reusing the handle.
  g_abertos.erase(it);
  return rc == 0 ? 0 : -1;
}

void FechaTodosArqControle(void) {
  for (ArqAberto &a : g_abertos) QD_FileClose(&a.arquivo);
  g_abertos.clear();
}

uint32_t NumArqControleAbertos(void) { return static_cast<uint32_t>(g_abertos.size()); }

// This handle does not enter the store: it is outside the limit of 500 and the caller has to close
// it.
int AbreArqTabEnvioEmv(QD_FILE **arquivo, const char *empresa, int cria) {
  if (arquivo == nullptr) return 0;
  *arquivo = nullptr;
  if (empresa == nullptr || ValidaCodigoCaminho(empresa, 8) != 0) return 0;
  const std::string diretorio = DiretorioEmpresa(empresa);
  QD_DirCreate(diretorio.c_str(), 1);
  const std::string caminho = diretorio + "/tabtxemv." + g_config.extensao;
  for (int t = 0; t < 3; ++t) {
    if (AbreLeituraEscrita(arquivo, caminho, QD_FILEMODE_OPEN_EXISTING) == 0) return 1;
    if (!cria) return 0;
    QD_FILE *novo = nullptr;
    // The creating open is closed again at once; the next pass opens the file as an existing one.
    if (AbreLeituraEscrita(&novo, caminho, QD_FILEMODE_OPEN_ALWAYS) == 0) {
      QD_FileClose(&novo);
    } else {
      QD_RelogioDorme(kPausaAberturaMs);
    }
  }
  return 0;
}

}  // namespace redecard
