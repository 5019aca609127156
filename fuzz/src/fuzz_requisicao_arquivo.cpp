// fuzz_requisicao_arquivo: the request-file reader of the file exchange.
//
// Input: an option byte (bit 0: SERVIDOR_DUAL set and the request on the secondary side; bits
// 3-5: a base-name length for the name reader; bits 6-7: a small buffer), a name-length byte
// and that many bytes of a file name, then the file's content. The name goes through the PDV
// number reader and the content through the message reader on bytes, checked against the
// exchange rules; then the content is put in a request file (beside the name as a second file
// when it is a harmless invalid request name) and the file loop's reader takes it from disk:
// it must give what the reader on bytes gave and consume every request file.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "configuracao.h"
#include "fuzz_util.h"
#include "troca_arquivos.h"

namespace {

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

bool Digitos(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void LeNome(const std::string &nome, size_t prefixo) {
  char numero[TROCA_TAM_NUMERO_PDV];
  memset(numero, 'x', sizeof numero);
  const int ok = NumeroPdvNomeRequisicao(nome.c_str(), prefixo, numero);
  const std::string extensao = nome.size() > prefixo + 1 ? nome.substr(prefixo + 1) : "";
  const bool valido = nome.size() > prefixo + 1 && nome[prefixo] == '.' && Digitos(extensao) &&
                      extensao.find_first_not_of('0') != std::string::npos;
  Confere(ok == (valido ? 1 : 0));
  if (ok) {
    Confere(strnlen(numero, sizeof numero) < sizeof numero);
    Confere(extensao.compare(0, TROCA_TAM_NUMERO_PDV - 1, numero) == 0);
  } else {
    Confere(numero[0] == '\0');
  }
}

// The message the reader on bytes gives for a buffer of `capacidade` bytes: checked, returned.
int32_t LeConteudo(const uint8_t *conteudo, size_t tamanho, int32_t capacidade) {
  auto copia = fuzz_util::FuzzCopia(conteudo, tamanho);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(capacidade)]);
  const int32_t n = MensagemConteudoRequisicao(copia.get(), tamanho, buffer.get(), capacidade);
  size_t lidos = tamanho;
  if (lidos > static_cast<size_t>(capacidade)) lidos = static_cast<size_t>(capacidade);
  if (lidos > TROCA_TAM_LEITURA) lidos = TROCA_TAM_LEITURA;
  Confere(n == (lidos > 2 ? static_cast<int32_t>(lidos - 2) : 0));
  Confere(n == 0 || memcmp(buffer.get(), conteudo + 2, static_cast<size_t>(n)) == 0);
  return n;
}

// A name the fuzzer chose that may lie in the request directory: "req." and harmless bytes.
bool NomeInofensivo(const std::string &nome) {
  if (nome.size() < 4 || nome.size() > 40 || nome.compare(0, 4, "req.") != 0) return false;
  for (char c : nome)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '.' || c == '_' || c == '-'))
      return false;
  return true;
}

int ContaArquivos(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) {
      if (e->d_type == DT_REG) ++n;
    }
    closedir(d);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 2 || tamanho > 4096) return 0;
  const uint8_t opcoes = dados[0];
  size_t tam_nome = dados[1] % 48;
  if (tam_nome > tamanho - 2) tam_nome = tamanho - 2;
  const std::string nome(reinterpret_cast<const char *>(dados + 2),
                         strnlen(reinterpret_cast<const char *>(dados + 2), tam_nome));
  const uint8_t *conteudo = dados + 2 + tam_nome;
  const size_t tam_conteudo = tamanho - 2 - tam_nome;

  LeNome(nome, 3);
  LeNome(nome, (opcoes >> 3) & 7);
  const int32_t esperado = LeConteudo(conteudo, tam_conteudo, TROCA_TAM_BUFFER);
  LeConteudo(conteudo, tam_conteudo, 1 + ((opcoes >> 6) & 3));

  // The same content from disk, through the file loop's reader.
  static const std::string raiz = fuzz_util::FuzzRaizProduto();
  static const bool dirs = mkdir((raiz + "/troca").c_str(), 0700) == 0 &&
                           mkdir((raiz + "/troca/secundar").c_str(), 0700) == 0;
  Confere(dirs);
  const bool secundario = opcoes & 1;
  InicializaConfiguracao();
  ConfiguracaoTilbex.modo_troca = TROCA_ARQUIVOS;
  ConfiguracaoTilbex.servidor_dual = secundario ? 1 : 0;
  strcpy(ConfiguracaoTilbex.dir_requisicao, "/morvo/troca");
  strcpy(ConfiguracaoTilbex.base_requisicao, "/req");
  const std::string dir = raiz + (secundario ? "/troca/secundar" : "/troca");
  char numero_nome[TROCA_TAM_NUMERO_PDV];
  const bool nome_valido = NomeInofensivo(nome) && NumeroPdvNomeRequisicao(nome.c_str(), 3, numero_nome);
  std::string arquivo = nome_valido ? nome : "req.7";
  if (!fuzz_util::FuzzGravaArquivo(dir + "/" + arquivo, conteudo, tam_conteudo)) __builtin_trap();
  if (!nome_valido && NomeInofensivo(nome) &&
      !fuzz_util::FuzzGravaArquivo(dir + "/" + nome, conteudo, tam_conteudo)) {
    __builtin_trap();
  }

  std::unique_ptr<uint8_t[]> buffer(new uint8_t[TROCA_TAM_BUFFER]);
  int32_t lido = 0;
  for (int volta = 0; volta < 3 && ContaArquivos(dir) > 0; ++volta) {
    char numero[TROCA_TAM_NUMERO_PDV] = "";
    int32_t primario = -1;
    const int32_t n = LeArquivoRequisicao(buffer.get(), TROCA_TAM_BUFFER, numero, &primario);
    if (n > 0) {
      Confere(lido == 0);  // one request only
      Confere(primario == (secundario ? 0 : 1));
      Confere(nome_valido ? strcmp(numero, numero_nome) == 0 : strcmp(numero, "7") == 0);
      lido = n;
    }
  }
  Confere(lido == esperado);
  Confere(lido == 0 || memcmp(buffer.get(), conteudo + 2, static_cast<size_t>(lido)) == 0);
  Confere(ContaArquivos(dir) == 0);  // every request file consumed, the invalid one too
  InicializaConfiguracao();
  return 0;
}
