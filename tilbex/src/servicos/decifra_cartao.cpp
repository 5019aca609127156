// Card-data key files and the deciphering of card fields: see decifra_cartao.h.
#include "decifra_cartao.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "ini_tilbex.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "plat_path.h"
#include "servicos.h"
#include "sistema.h"
#include "tab_pdvs.h"

static_assert(sizeof(RegChaveCartao) <= EMPRESA_TAM_DADOS,
              "the key record lives in the merchant's data block");

namespace {

constexpr char kPrefixoCifrado[] = "CripMorvo:";
constexpr size_t kTamPrefixoCifrado = sizeof kPrefixoCifrado - 1;
constexpr char kPrefixoClaro[] = "PanDecrip:";
constexpr size_t kTamPrefixoClaro = sizeof kPrefixoClaro - 1;
constexpr size_t kMinimoCifrado = 25;   // an enciphered field is longer than 24 characters
constexpr uint8_t kCodigoPanDecrip = 58;
constexpr char kInicioNome[] = "AcessoDadosCartao";
constexpr char kFimNome[] = ".cha";

// Failures to load a key block since the last operator message; guarded by the routing-table
// semaphore.
int g_falhas_bloco = 0;

// Wipes a key record on every way out.
struct RegistroLocal {
  RegChaveCartao r = {};
  ~RegistroLocal() { ApagaDadosSensiveis(&r, sizeof r); }
};

bool NomeArquivoChave(const char *nome) {
  const size_t n = strlen(nome);
  const size_t inicio = sizeof kInicioNome - 1, fim = sizeof kFimNome - 1;
  return n >= inicio + fim && strncasecmp(nome, kInicioNome, inicio) == 0 &&
         strcasecmp(nome + n - fim, kFimNome) == 0;
}

// The first key file of the directory in name order (a regular file), or "". The directory is
// listed: no pattern is built from the merchant code.
std::string PrimeiroArquivoChave(const std::string &diretorio) {
  DIR *d = nullptr;
  if (PLAT_PathOpenDir(diretorio.c_str(), &d) != 0) return "";
  std::string melhor;
  while (struct dirent *e = readdir(d)) {
    if (!NomeArquivoChave(e->d_name)) continue;
    if (!melhor.empty() && strcmp(e->d_name, melhor.c_str()) >= 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    melhor = e->d_name;
  }
  closedir(d);
  return melhor.empty() ? "" : diretorio + "/" + melhor;
}

std::string ArquivoChave(const char *empresa) {
  std::string a = PrimeiroArquivoChave(std::string("/morvo/config/empresas/") + empresa);
  return a.empty() ? PrimeiroArquivoChave("/morvo/config") : a;
}

// Loads the block text into the merchant's record (or a blank one when the merchant is not
// open) and from there into *registro: whether it loaded.
bool CarregaBlocoEmpresa(const char *empresa, const char *texto, RegChaveCartao *registro) {
  bool avisa = false;
  RegistroLocal local;
  ObtemSemaforoRoteamento();
  TabEmpresaAberta *e = ProcuraEmpresaAberta(empresa, "");
  if (e != nullptr) memcpy(&local.r, e->dados_empresa, sizeof local.r);
  const int rc = CarregaChaveDadosCartao(local.r.chave, local.r.ultimo_bloco,
                                         DECIFRA_CARTAO_LIMITE_BLOCO, texto);
  if (rc == CHAVE_CARTAO_OK) {
    local.r.carregada = 1;
    if (e != nullptr) memcpy(e->dados_empresa, &local.r, sizeof local.r);
    if (registro != nullptr) *registro = local.r;
  } else if (--g_falhas_bloco < 0) {
    g_falhas_bloco = DECIFRA_CARTAO_INTERVALO_MSG;
    avisa = true;
  }
  LiberaSemaforoRoteamento();
  if (avisa) MsgOperadorSistema(DECIFRA_CARTAO_MSG_FALHA);
  return rc == CHAVE_CARTAO_OK;
}

// The merchant code of a header or slot as a text: up to 8 characters, up to a NUL.
void CopiaCodigo(char destino[EMPRESA_TAM_CODIGO + 1], const char *origem) {
  const size_t n = strnlen(origem, EMPRESA_TAM_CODIGO);
  memcpy(destino, origem, n);
  destino[n] = '\0';
}

}  // namespace

extern "C" {

int LeArquivoChaveDadosCartao(char **chave, const char **bloco, RegChaveCartao *registro,
                              const char *empresa) {
  if (chave == nullptr || bloco == nullptr || empresa == nullptr) return 0;
  *chave = nullptr;
  *bloco = nullptr;
  if (!CodigoEmpresaValido(empresa)) return 0;
  const std::string arquivo = ArquivoChave(empresa);
  if (arquivo.empty()) return 0;
  struct statx st;
  if (PLAT_PathStatx(arquivo.c_str(), STATX_SIZE, &st) != 0) return 0;
  // One block holds both values; each is read with a 16-bit size.
  const size_t tam = static_cast<size_t>(st.stx_size < 0xFFFF ? st.stx_size : 0xFFFF) + 2;
  char *buffer = static_cast<char *>(AlocaMemoria(2 * tam));
  if (buffer == nullptr) return 0;
  LeIniString(DECIFRA_CARTAO_SECAO, "Chave", "", buffer, static_cast<int>(tam), arquivo.c_str());
  if (buffer[0] == '\0') {
    LiberaMemoria(buffer);
    return 0;
  }
  const size_t usado = strlen(buffer) + 1;
  char *texto_bloco = buffer + usado;
  LeIniString(DECIFRA_CARTAO_SECAO, "ChaveCriptografia", "", texto_bloco,
              static_cast<int>(2 * tam - usado), arquivo.c_str());
  if (texto_bloco[0] != '\0' && CarregaBlocoEmpresa(empresa, texto_bloco, registro))
    *bloco = texto_bloco;
  *chave = buffer;
  return 1;
}

int DecifraDadosCartao(uint8_t *msg, int32_t *tamanho, const uint8_t *dados_empresa) {
  if (msg == nullptr || tamanho == nullptr || dados_empresa == nullptr ||
      *tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return 0;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  const size_t dados = TamanhoDadosPresentes(msg, *tamanho);
  const int32_t offset = PdvOffsetCartao(h);
  if (offset < 0 || static_cast<size_t>(offset) >= dados) return 0;
  char *campo = reinterpret_cast<char *>(msg) + PDV_TAM_HEADER + offset;
  const size_t resta = dados - static_cast<size_t>(offset);
  const char *nul = static_cast<const char *>(memchr(campo, '\0', resta));
  const size_t tam_campo = nul != nullptr ? static_cast<size_t>(nul - campo) : resta;
  if (tam_campo < kMinimoCifrado || strncasecmp(campo, kPrefixoCifrado, kTamPrefixoCifrado) != 0)
    return 0;
  RegistroLocal registro;
  memcpy(&registro.r, dados_empresa, sizeof registro.r);
  if (registro.r.carregada != 1) {
    char empresa[EMPRESA_TAM_CODIGO + 1];
    CopiaCodigo(empresa, h->empresa);
    char *chave = nullptr;
    const char *bloco = nullptr;
    if (!LeArquivoChaveDadosCartao(&chave, &bloco, &registro.r, empresa)) return 0;
    LiberaMemoria(chave);
    if (registro.r.carregada != 1) return 0;
  }

  // A ciphertext that cannot fit the output is left as it came.
  const size_t tam_hex = tam_campo - kTamPrefixoCifrado;
  if (tam_hex >= DECIFRA_CARTAO_TAM_SAIDA) return 0;
  char hex[DECIFRA_CARTAO_TAM_SAIDA];
  memcpy(hex, campo + kTamPrefixoCifrado, tam_hex);
  hex[tam_hex] = '\0';
  char claro[kTamPrefixoClaro + DECIFRA_CARTAO_TAM_SAIDA];
  const size_t prefixo = h->Codigo_trn == kCodigoPanDecrip ? kTamPrefixoClaro : 0;
  memcpy(claro, kPrefixoClaro, prefixo);
  const int rc = DecifraCartaoHex(claro + prefixo, DECIFRA_CARTAO_TAM_SAIDA, hex,
                                  registro.r.chave);
  int trocado = 0;
  if (rc == CHAVE_CARTAO_OK) {
    // The clear text is never longer than the field it replaces: it keeps the field's NUL, or
    // runs to the end of the data as the field did.
    const size_t novo = prefixo + strlen(claro + prefixo);
    const size_t fim = nul != nullptr ? 1 : 0;
    const size_t economia = tam_campo - novo;
    const size_t depois = static_cast<size_t>(*tamanho) - PDV_TAM_HEADER -
                          static_cast<size_t>(offset) - tam_campo - fim;
    memcpy(campo, claro, novo);
    if (fim) campo[novo] = '\0';
    memmove(campo + novo + fim, campo + tam_campo + fim, depois);
    memset(campo + novo + fim + depois, 0, economia);
    PdvDefineTamDados(h, static_cast<uint16_t>(PdvTamDados(h) - economia));
    *tamanho -= static_cast<int32_t>(economia);
    trocado = 1;
  }
  ApagaDadosSensiveis(claro, sizeof claro);
  explicit_bzero(hex, sizeof hex);
  return trocado;
}

size_t IncluiItensChaveCartao(uint8_t **buffer, uint32_t *total, size_t capacidade,
                              RegPdv *pdv) {
  if (pdv == nullptr) return capacidade;
  char empresa[EMPRESA_TAM_CODIGO + 1];
  CopiaCodigo(empresa, pdv->empresa);
  RegistroLocal registro;
  char *chave = nullptr;
  const char *bloco = nullptr;
  if (!LeArquivoChaveDadosCartao(&chave, &bloco, &registro.r, empresa)) return capacidade;
  // Both items are long whatever their length.
  capacidade = IncluiItemPdvPartes(buffer, total, capacidade, ITEMPDV_TIPO_LONGO, "Q013", 4, chave,
                                   strlen(chave));
  if (bloco != nullptr)
    capacidade = IncluiItemPdvPartes(buffer, total, capacidade, ITEMPDV_TIPO_LONGO, "Q014", 4,
                                     bloco, strlen(bloco));
  LiberaMemoria(chave);
  return capacidade;
}

void InstalaDecifraCartao(void) {
  ServicosTilbex.DecifraDadosCartao = DecifraDadosCartao;
  ServicosTilbex.IncluiItensChaveCartao = IncluiItensChaveCartao;
}

}  // extern "C"
