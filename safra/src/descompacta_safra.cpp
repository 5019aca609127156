// descompacta_safra: unpacking of a table download's files (see descompacta_safra.h).
#include "descompacta_safra.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <string_view>

#include <unzip.h>
#include <zlib.h>

#include "qd_file.h"
#include "qd_path.h"
#include "tabelas_safra.h"
#include "trace_safra.h"

namespace safra {

namespace {

constexpr uint32_t kBlocoCopia = 32768;

// A file written through a temporary beside it, renamed over the target only when complete.
class ArquivoTemporario {
 public:
  explicit ArquivoTemporario(std::string destino) : destino_(std::move(destino)) {
    temporario_ = destino_ + ".parcial";
    ok_ = QD_FileOpen(&f_, temporario_.c_str(), QD_FILEMODE_WRITE | QD_FILEMODE_CREATE_ALWAYS,
                      nullptr) == 0;
  }
  ~ArquivoTemporario() {
    if (f_ != nullptr) QD_FileClose(&f_);
    if (!concluido_) QD_FileDelete(temporario_.c_str());
  }
  bool Escreve(const void *dados, uint32_t n) {
    uint32_t escrito = 0;
    ok_ = ok_ && QD_FileWrite(&f_, &escrito, dados, n) == 0 && escrito == n;
    return ok_;
  }
  bool Conclui() {
    if (!ok_ || QD_FileClose(&f_) != 0) return false;
    concluido_ = QD_FileRename(temporario_.c_str(), destino_.c_str()) == 0;
    return concluido_;
  }

 private:
  std::string destino_, temporario_;
  QD_FILE *f_ = nullptr;
  bool ok_ = false;
  bool concluido_ = false;
};

// Adds n to the bytes of the load: false when that passes the cap.
bool Conta(uint32_t *bytes, uint32_t n) {
  if (n > SAFRA_MAX_BYTES_CARGA - *bytes) return false;
  *bytes += n;
  return true;
}

// Copies what `le` reads (its count, 0 at the end, negative on an error) into the file, the
// bytes counted against the cap of the load: the last count read, or 0 after a copy that failed.
template <typename Leitor>
int CopiaLimitada(Leitor le, ArquivoTemporario *saida, uint32_t *bytes, const char *funcao,
                  bool *ok) {
  static char bloco[kBlocoCopia];
  int lido;
  while ((lido = le(bloco, static_cast<unsigned>(sizeof bloco))) > 0) {
    if (!Conta(bytes, static_cast<uint32_t>(lido))) {
      AuditSafra(funcao, __LINE__, "Carga maior que o limite");
      *ok = false;
      return 0;
    }
    if (!saida->Escreve(bloco, static_cast<uint32_t>(lido))) {
      *ok = false;
      return 0;
    }
  }
  return lido;
}

bool TerminaEm(std::string_view nome, std::string_view fim) {
  return nome.size() >= fim.size() &&
         strncasecmp(nome.data() + nome.size() - fim.size(), fim.data(), fim.size()) == 0;
}

// An entry's name: its last component when no component is "..", else empty (refused).
std::string NomeBase(const char *nome) {
  std::string_view n(nome);
  std::string base;
  size_t inicio = 0;
  while (inicio <= n.size()) {
    size_t fim = n.find_first_of("/\\", inicio);
    if (fim == std::string_view::npos) fim = n.size();
    std::string_view parte = n.substr(inicio, fim - inicio);
    if (parte == "..") return std::string();
    base.assign(parte);
    inicio = fim + 1;
  }
  return base;
}

int ExtraiArquivoZip(unzFile zip, const char *destino, uint32_t *bytes) {
  char nome[256];
  unz_file_info64 info;
  int rc = unzGetCurrentFileInfo64(zip, &info, nome, sizeof nome, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) {
    fprintf(stderr, "error %d with zipfile in unzGetCurrentFileInfo\n", rc);
    return 1;
  }
  const size_t n = strlen(nome);
  if (n > 0 && (nome[n - 1] == '/' || nome[n - 1] == '\\')) return 0;  // a directory
  const std::string base = NomeBase(nome);
  if (!NomeArquivoCargaValido(base.c_str(), base.size())) {
    AuditSafra("DescompactaZip", __LINE__, "Nome invalido no arquivo zip");
    return 1;
  }
  if ((rc = unzOpenCurrentFile(zip)) != UNZ_OK) {
    fprintf(stderr, "error %d with zipfile in unzOpenCurrentFile\n", rc);
    return 1;
  }
  printf(" extracting: %s\n", base.c_str());
  ArquivoTemporario saida(std::string(destino) + "/" + base);
  bool ok = true;
  const int lido = CopiaLimitada(
      [zip](char *b, unsigned n) { return unzReadCurrentFile(zip, b, n); }, &saida, bytes,
      "DescompactaZip", &ok);
  if (lido < 0) {
    fprintf(stderr, "error %d with zipfile in unzReadCurrentFile\n", lido);
    ok = false;
  }
  // A stored CRC that does not match what was read also shows here.
  rc = unzCloseCurrentFile(zip);
  if (rc != UNZ_OK) {
    fprintf(stderr, "error %d with zipfile in unzCloseCurrentFile\n", rc);
    ok = false;
  }
  return ok && saida.Conclui() ? 0 : 1;
}

}  // namespace

int NomeArquivoCargaValido(const char *nome, size_t tamanho) {
  if (nome == nullptr || tamanho == 0 || tamanho > SAFRA_TAM_NOME_CARGA) return 0;
  for (size_t i = 0; i < tamanho; ++i) {
    const unsigned char c = static_cast<unsigned char>(nome[i]);
    if (!isalnum(c) && c != '.' && c != '_' && c != '-') return 0;
  }
  const std::string_view n(nome, tamanho);
  if (n == "." || n == "..") return 0;
  for (const char *reservado : {"safra.ini", "safra.tmp"})
    if (tamanho == strlen(reservado) && strncasecmp(nome, reservado, tamanho) == 0) return 0;
  return 1;
}

int VerificaVersaoZlib(const char *compilada, const char *runtime) {
  if (strcmp(compilada, runtime) == 0) return 0;
  AuditSafra("DescompactaArquivos", __LINE__,
             "Versao compilada da zlib (%s) diferente da versao de runtime", compilada);
  return 1;
}

int DescompactaZip(const char *caminho, const char *destino, uint32_t *bytes) {
  unzFile zip = unzOpen64(caminho);
  if (zip == nullptr) {
    fprintf(stderr, "Cannot open %s\n", caminho);
    return 1;
  }
  printf("%s opened\n", caminho);
  int rc = unzGoToFirstFile(zip);
  int resultado = 0;
  for (int entradas = 0; rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    if (++entradas > SAFRA_MAX_ENTRADAS_ZIP) {
      AuditSafra("DescompactaZip", __LINE__, "Arquivo zip com entradas demais");
      resultado = 1;
      break;
    }
    if (ExtraiArquivoZip(zip, destino, bytes) != 0) {
      resultado = 1;
      break;
    }
  }
  if (resultado == 0 && rc != UNZ_END_OF_LIST_OF_FILE) {
    fprintf(stderr, "error %d with zipfile in unzGoToNextFile\n", rc);
    resultado = 1;
  }
  unzClose(zip);
  return resultado;
}

int DescompactaGz(const char *caminho, uint32_t *bytes) {
  const size_t n = strlen(caminho);
  if (!TerminaEm(caminho, ".gz")) return 1;
  gzFile gz = gzopen(caminho, "rb");
  if (gz == nullptr) {
    fprintf(stderr, "gzopen of '%s' failed: %s.\n", caminho, strerror(errno));
    return 1;
  }
  ArquivoTemporario saida(std::string(caminho, n - 3));
  bool ok = true;
  const int lido = CopiaLimitada([gz](char *b, unsigned n) { return gzread(gz, b, n); }, &saida,
                                 bytes, "DescompactaGz", &ok);
  // A truncated stream ends the reads as if at its end: the error is only in the state.
  int erro = Z_OK;
  const char *texto = gzerror(gz, &erro);
  if (lido < 0 || erro != Z_OK) {
    fprintf(stderr, "Error: %s.\n", texto);
    ok = false;
  }
  gzclose(gz);
  return ok && saida.Conclui() ? 0 : 1;
}

int DescompactaArquivos(RegEmpresa *empresa) {
  VerificaVersaoZlib(ZLIB_VERSION, zlibVersion());
  char diretorio[300];
  int ok = CaminhoArquivoSafra(diretorio, sizeof diretorio, empresa->codigo, "") ? 1 : 0;
  // The directory path ends in '/': the zip's entries go beside the archive.
  size_t d = strlen(diretorio);
  if (d > 0 && diretorio[d - 1] == '/') diretorio[d - 1] = '\0';
  for (int i = 0; ok && i < SAFRA_MAX_ARQUIVOS_CARGA && empresa->arquivosCarga[i][0] != '\0'; ++i) {
    const char *nome = empresa->arquivosCarga[i];
    char caminho[300];
    if (!NomeArquivoCargaValido(nome, strlen(nome)) ||
        !CaminhoArquivoSafra(caminho, sizeof caminho, empresa->codigo, nome)) {
      ok = 0;
    } else if (strstr(nome, ".zip") != nullptr) {
      ok = DescompactaZip(caminho, diretorio, &empresa->bytesCarga) == 0;
    } else if (TerminaEm(nome, ".gz")) {
      // What the gzip becomes must be a name a download may write as well.
      ok = NomeArquivoCargaValido(nome, strlen(nome) - 3) &&
           DescompactaGz(caminho, &empresa->bytesCarga) == 0;
    }
  }
  memset(empresa->arquivosCarga, 0, sizeof empresa->arquivosCarga);
  empresa->arquivosRecebidos = 0;
  empresa->passoCarga = 0;
  empresa->mensagemCarga = 0;
  return ok;
}

}  // namespace safra
