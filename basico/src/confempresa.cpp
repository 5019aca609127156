// confempresa: the merchant configuration record and the contingency URL lists.
#include "confempresa.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "classes_caracteres.h"
#include "qd_byteorder.h"
#include "qd_file.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "raiz_produto.h"

namespace {

// Lowers the text in place. The cast to unsigned char matters because tolower is undefined for
// negative values other than EOF.
void Minusculas(char *texto) {
  for (; *texto != '\0'; ++texto) *texto = static_cast<char>(tolower(static_cast<unsigned char>(*texto)));
}

}  // namespace

extern "C" QD_STATUS LeConfEmpresa(void *registro, const char *codigo) {
  if (registro == nullptr || codigo == nullptr) return QD_EINVAL;
  // The code names the file: only digits, letters and padding blanks may reach the path.
  QD_STATUS rc = ValidaCodigoCaminho(codigo, 8);
  if (rc != 0) return rc;
  char caminho[64];
  // The precision of 8 matches the length just validated and allows a code without a terminator.
  // "LOJA0001" becomes "/morvo/./config/loja0001.cnf" after the lowering; padding blanks stay in
  // the name.
  snprintf(caminho, sizeof caminho, "/morvo/./config/%.8s.cnf", codigo);
  Minusculas(caminho);
  QD_FILE *arquivo = nullptr;
  rc = QD_FileOpen(&arquivo, PathRelativoRaiz(caminho),
                   QD_FILEMODE_READ | QD_FILEMODE_OPEN_EXISTING, nullptr);
  if (rc != 0) return rc;
  uint8_t *destino = static_cast<uint8_t *>(registro);
  uint32_t lidos = 0;
  // A read may deliver only part of the record, so the loop goes on from `lidos` until the record
  // is full, a read fails or no more bytes come.
  while (lidos < TAM_REG_CONF_EMPRESA) {
    uint32_t n = 0;
    rc = QD_FileRead(&arquivo, &n, destino + lidos, TAM_REG_CONF_EMPRESA - lidos);
    if (rc != 0 || n == 0) break;
    lidos += n;
  }
  // Closing comes before the status is looked at, so the file is released on the failure paths
  // too; `rc` still holds the read's result.
  QD_FileClose(&arquivo);
  if (rc != 0) return rc;
  // Bytes beyond the record are not read, so a longer file is accepted. On this and the other late
  // errors the caller's buffer may already be partly or wholly filled, so its content counts only
  // after a 0.
  if (lidos < TAM_REG_CONF_EMPRESA) return QD_EBADMSG;
  // The lowest accepted value, 272, is stored as the bytes 0x10 0x01.
  uint32_t versao = QD_LoadUInt16Le(destino);
  if (versao < VERSAO_MINIMA_CONF_EMPRESA) return QD_EBADMSG;
  return 0;
}

namespace {

// Works with strings and vectors that may throw, so it must be called through
// MontaListaUrlsContingencia, which catches. `resultado` is set only at the very end, after
// everything else has succeeded.
QD_STATUS MontaLista(const char *arquivoIni, const char *codigo, const char *servico,
                     const char *primeiraUrl, ListaUrlsContingencia **resultado) {
  if (arquivoIni == nullptr || servico == nullptr) return QD_EINVAL;
  // Without a merchant (a module-wide list) only the installation's file is read.
  const bool comEmpresa = codigo != nullptr;
  std::string caminho;
  if (comEmpresa) {
    QD_STATUS rc = ValidaCodigoCaminho(codigo, 8);
    if (rc != 0) return rc;
    // Unlike LeConfEmpresa, this keeps the code's letter case in the directory name.
    caminho = "/morvo/./config/" + std::string(codigo, strnlen(codigo, 8)) + "/" + arquivoIni;
  }
  // The merchant's file wins over the installation's.
  if (!comEmpresa || !QD_PathExists(PathRelativoRaiz(caminho.c_str()))) {
    // The choice is per file, not per section: once the merchant's file exists, a section it lacks
    // is not looked up in the installation's file.
    caminho = std::string("/morvo/./config/") + arquivoIni;
    if (!QD_PathExists(PathRelativoRaiz(caminho.c_str()))) return QD_ENOENT;
  }
  const char *ini = PathRelativoRaiz(caminho.c_str());

  std::string secao = std::string("Contingencia_") + servico;
  int32_t total = QD_InifileGetInt(secao.c_str(), "Total", 0, ini);
  if (total <= 0) return QD_ENODATA;
  int32_t tentativas = QD_InifileGetInt(secao.c_str(), "Num_Tentativas", 0, ini);

  std::vector<char> buffer(CONTINGENCIA_MAX_TEXTO + 1);
  QD_InifileGetString(secao.c_str(), "Servico", "", buffer.data(),
                      static_cast<uint32_t>(buffer.size()), ini);
  // Copied out now because the loop below reuses the same buffer for the URLs of each entry.
  std::string textoServico(buffer.data());

  std::string urls;
  int64_t numUrls = 0;
  bool comPrimeira = primeiraUrl != nullptr && primeiraUrl[0] != '\0';
  if (comPrimeira) {
    urls = primeiraUrl;
    urls += '|';
    numUrls = 1;
  }
  for (int32_t i = 1; i <= total; ++i) {
    char nomeEntrada[512];
    // The index is padded to four digits: entry 3 of service "X" is section "Contingencia_X_0003".
    snprintf(nomeEntrada, sizeof nomeEntrada, "Contingencia_%s_%04zu", servico,
             static_cast<size_t>(i));
    // The entry's name is read as the file has it; the list does not keep it.
    char nome[256];
    QD_InifileGetString(nomeEntrada, "Nome", "", nome, sizeof nome, ini);
    numUrls += QD_InifileGetInt(nomeEntrada, "Num_URLs", 0, ini);
    QD_InifileGetString(nomeEntrada, "URLs", "", buffer.data(),
                        static_cast<uint32_t>(buffer.size()), ini);
    // No separator is put between entries, so each text must bring its own: first URL "A" with
    // entries "B|" and "C" gives "A|B|C".
    urls += buffer.data();
  }

  // Summed in 64 bits and capped before the cast to the allocator's 32-bit size; each text counts
  // one more byte for its NUL.
  uint64_t tamanho = sizeof(ListaUrlsContingencia) + textoServico.size() + 1 + urls.size() + 1;
  if (tamanho > 0x7FFFFFFF) return QD_ENOMEM;
  auto *lista = static_cast<ListaUrlsContingencia *>(QD_MemMallocZero(static_cast<uint32_t>(tamanho)));
  if (lista == nullptr) return QD_ENOMEM;
  // Both texts sit right behind the record: a Servico of "WS" takes 3 bytes with its NUL, so the
  // URLs start at textos + 3. The pointers refer into the same block and must not be freed on
  // their own.
  char *textos = reinterpret_cast<char *>(lista + 1);
  lista->tentativas = tentativas;
  lista->numUrls = static_cast<int32_t>(numUrls);
  lista->servico = textos;
  memcpy(lista->servico, textoServico.c_str(), textoServico.size() + 1);
  lista->urls = lista->servico + textoServico.size() + 1;
  memcpy(lista->urls, urls.c_str(), urls.size() + 1);
  *resultado = lista;
  return 0;
}

}  // namespace

extern "C" QD_STATUS MontaListaUrlsContingencia(const char *arquivoIni, const char *codigo,
                                                const char *servico, const char *primeiraUrl,
                                                ListaUrlsContingencia **resultado) {
  if (resultado == nullptr) return QD_EINVAL;
  *resultado = nullptr;
  // An exception must not leave a function with C linkage that C code may call, so it is turned
  // into a status here.
  try {
    return MontaLista(arquivoIni, codigo, servico, primeiraUrl, resultado);
  } catch (...) {  // the texts' copies could not be allocated
    return QD_ENOMEM;
  }
}
