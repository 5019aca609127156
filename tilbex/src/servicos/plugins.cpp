/*
 * Loads two configured external libraries, one that chooses a network and one that accepts or
 * refuses a transaction, and stands between them and the rest of the program. Both pass through
 * CarregaArquivoPlugin, and BuscaFuncaoPlugin then finds the export named in the ini file. The
 * results stay in `g_rota` and `g_trn`, which later calls read without a lock, so loading has to
 * be finished before queries start. The signature seen at load time decides how much card and
 * message data a library is handed. With no entry bound, a query gives a neutral answer: the
 * network it was given, or 1.
 */
#include "plugins.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "arquivos_sistema.h"
#include "assinatura.h"
#include "console.h"
#include "imprimivel.h"
#include "ini_tilbex.h"
#include "plat_library.h"
#include "plat_path.h"
#include "qd_criptorandom.h"
#include "qd_md5.h"
#include "qd_mem.h"
#include "qd_readfile.h"
#include "servicos.h"

namespace {

// The largest plug-in file read whole.
constexpr uint32_t kMaxArquivoPlugin = 256u * 1024u * 1024u;

// An export's address is cast to one of these types and nothing checks that they match, so
// changing a parameter here breaks the libraries already built for it.
typedef int32_t (*ROTA_CLARA_FN)(int32_t um, int32_t rede, const char *cartao,
                                 const uint8_t *msg, int32_t valor);
typedef int32_t (*ROTA_HASH_FN)(int32_t um, int32_t rede, const uint8_t *md5);
typedef int (*VERIFICA_TRN_FN)(uint8_t *msg, int32_t tamanho, char *saida);
typedef void (*DESAFIO_FN)(uint8_t *saida, const uint8_t *desafio, int32_t tamanho);

// At most one of the two entries is set, and which one decides what the library gets to see.
// `carregado` means that a load was tried, not that it worked.
struct PluginRoteamento {
  PLAT_LIBRARY *biblioteca = nullptr;
  ROTA_CLARA_FN clara = nullptr;  // a signed library's entry
  ROTA_HASH_FN hash = nullptr;    // an unsigned library's entry
  bool carregado = false;
};

struct PluginTransacao {
  PLAT_LIBRARY *biblioteca = nullptr;
  VERIFICA_TRN_FN verifica = nullptr;
  int confianca = PLUGINS_CONFIANCA_BAIXA;
  // All zero until a library is bound, and then MascaraMensagem changes nothing.
  uint8_t mascara[PLUGINS_TAM_DESAFIO] = {};
  bool carregado = false;
  // Atomic so that a single caller sends the notice even when several threads check at once.
  std::atomic<bool> avisado{false};
};

PluginRoteamento g_rota;
PluginTransacao g_trn;
GANCHO_PLUGIN_LIDO_FN g_gancho = nullptr;

void Msg(const char *formato, const char *a, const char *b = "") {
  char texto[512];
  snprintf(texto, sizeof texto, formato, a, b);
  EnviaMsgOperador(texto);
}

// The library's short name, for the loader's listings.
const char *NomeCurto(const char *caminho) {
  const char *barra = strrchr(caminho, '/');
  return barra != nullptr ? barra + 1 : caminho;
}

void LeNomeDll(const char *arquivo, const char *secao, char *nome) {
  nome[0] = '\0';
  LeIniString(secao, "NomeDll", "", nome, PLUGINS_TAM_NOME_DLL + 1, arquivo);
  nome[PLUGINS_TAM_NOME_DLL] = '\0';
}

void LeNomeFuncao(const char *arquivo, const char *secao, const char *chave, char *nome) {
  nome[0] = '\0';
  LeIniString(secao, chave, "", nome, PLUGINS_TAM_NOME_FUNCAO + 1, arquivo);
  nome[PLUGINS_TAM_NOME_FUNCAO] = '\0';
}

void Md5(const void *dados, size_t tamanho, uint8_t saida[QD_MD5_DIGEST_SIZE]) {
  QD_MD5_CONTEXT ctx;
  QD_Md5Init(&ctx);
  QD_Md5Update(&ctx, dados, tamanho);
  QD_Md5Final(saida, &ctx);
}

void RoteamentoDesabilitado(PLAT_LIBRARY *biblioteca) {
  PLAT_LibraryClose(biblioteca);
  g_rota.biblioteca = nullptr;
  g_rota.clara = nullptr;
  g_rota.hash = nullptr;
  EnviaMsgOperador("Roteamento externo nao habilitado");
}

}  // namespace

extern "C" {

void DefineGanchoPluginLido(GANCHO_PLUGIN_LIDO_FN gancho) { g_gancho = gancho; }

int CarregaArquivoPlugin(const char *nome, int verifica, int permite_nao_assinado,
                         PLAT_LIBRARY **biblioteca, int *assinado, char *motivo, size_t tam_motivo) {
  *biblioteca = nullptr;
  *assinado = 0;
  snprintf(motivo, tam_motivo, "%s", "");
  char caminho[PLAT_PATH_MAX];
  if (PLAT_PathResolve(caminho, sizeof caminho, nome) != 0) {
    snprintf(motivo, tam_motivo, "nome invalido");
    return PLUGIN_RECUSADO;
  }
  int fd = -1;
  if (PLAT_LibraryOpenTrustedFile(caminho, &fd) != 0) {
    snprintf(motivo, tam_motivo, "%s", PLAT_LibraryError());
    return PLUGIN_RECUSADO;
  }
  void *bytes = nullptr;
  size_t tamanho = 0;
  QD_STATUS lido = QD_ReadFileWhole(fd, kMaxArquivoPlugin, &bytes, &tamanho);
  FechaArquivoAberto(fd);
  if (lido != 0 || tamanho == 0) {
    snprintf(motivo, tam_motivo, "leitura falhou (%d)", static_cast<int>(lido));
    QD_MemFree(bytes);
    return PLUGIN_RECUSADO;
  }
  // Without `verifica` the file is loaded and *assinado stays 0, so 0 alone does not mean that a
  // signature was found bad.
  if (verifica) {
    int r = VerificaAssinaturaConteudo(static_cast<const uint8_t *>(bytes), tamanho, nullptr);
    *assinado = r == 0;
    if (r != 0 && !permite_nao_assinado) {
      snprintf(motivo, tam_motivo, "nao assinada (%d)", r);
      QD_MemFree(bytes);
      return PLUGIN_NAO_ASSINADO;
    }
  }
  if (g_gancho != nullptr) g_gancho(caminho);
  int r = PLAT_LibraryOpenImage(bytes, tamanho, NomeCurto(caminho), biblioteca);
  QD_MemFree(bytes);
  if (r != 0) {
    snprintf(motivo, tam_motivo, "%s", PLAT_LibraryError());
    return PLUGIN_RECUSADO;
  }
  return PLUGIN_CARREGADO;
}

void *BuscaFuncaoPlugin(PLAT_LIBRARY *biblioteca, const char *nome) {
  if (biblioteca == nullptr || nome == nullptr || nome[0] == '\0') return nullptr;
  void *funcao = nullptr;
  if (PLAT_LibrarySymbol(biblioteca, nome, &funcao) == 0) return funcao;
  // The decorated form of a standard-call export: "_Nome@12" names "Nome".
  char simples[PLUGINS_TAM_NOME_FUNCAO + 1];
  // "_InicializaPreProcessaTransacao_0x100@12" becomes "InicializaPreProcessaTransacao_0x100". A
  // suffix that is not all digits, such as "@v2", stays in the name.
  snprintf(simples, sizeof simples, "%s", nome[0] == '_' ? nome + 1 : nome);
  char *arroba = strrchr(simples, '@');
  if (arroba != nullptr && arroba[1] != '\0' &&
      strspn(arroba + 1, "0123456789") == strlen(arroba + 1))
    *arroba = '\0';
  // Equal names mean that nothing was stripped, so a second lookup would only repeat the first.
  if (simples[0] == '\0' || strcmp(simples, nome) == 0) return nullptr;
  return PLAT_LibrarySymbol(biblioteca, simples, &funcao) == 0 ? funcao : nullptr;
}

void CarregaDllVerificaRoteamento(void) {
  if (g_rota.carregado) return;
  g_rota.carregado = true;
  char nome[PLUGINS_TAM_NOME_DLL + 1];
  LeNomeDll(PLUGINS_ARQ_ROTEAMENTO, PLUGINS_SECAO_ROTEAMENTO, nome);
  if (nome[0] == '\0') return;
  const int permite = LeIniInt(PLUGINS_SECAO_ROTEAMENTO, "PermiteDllNaoAssinada", 0,
                               PLUGINS_ARQ_ROTEAMENTO) == 1;
  PLAT_LIBRARY *biblioteca = nullptr;
  int assinado = 0;
  char motivo[256];
  int r = CarregaArquivoPlugin(nome, 1, permite, &biblioteca, &assinado, motivo, sizeof motivo);
  // The flag is also 0 when the file was refused before its signature was checked, so
  // PLUGIN_RECUSADO is left out here and its reason is reported below.
  if (r != PLUGIN_RECUSADO && !assinado) EnviaMsgOperador("Dll VerificaRoteamento nao assinada!");
  if (r != PLUGIN_CARREGADO) {
    Msg("Erro Dll %s: %s", nome, motivo);
    RoteamentoDesabilitado(nullptr);
    return;
  }
  char funcao[PLUGINS_TAM_NOME_FUNCAO + 1];
  // The two entries take different parameters, so each has its own key. An unsigned library
  // configured with NomeFuncao alone ends with external routing off.
  LeNomeFuncao(PLUGINS_ARQ_ROTEAMENTO, PLUGINS_SECAO_ROTEAMENTO,
               assinado ? "NomeFuncao" : "NomeFuncaoHash", funcao);
  void *entrada = BuscaFuncaoPlugin(biblioteca, funcao);
  if (entrada == nullptr) {
    Msg("Erro Funcao [%s] em %s", funcao, nome);
    RoteamentoDesabilitado(biblioteca);
    return;
  }
  g_rota.biblioteca = biblioteca;
  if (assinado)
    g_rota.clara = reinterpret_cast<ROTA_CLARA_FN>(entrada);
  else
    g_rota.hash = reinterpret_cast<ROTA_HASH_FN>(entrada);
}

int32_t ConsultaRoteamentoPlugin(int32_t um, int32_t rede, const char *cartao,
                                 const uint8_t *msg, int32_t valor) {
  if (g_rota.clara != nullptr) return g_rota.clara(um, rede, cartao, msg, valor);
  if (g_rota.hash == nullptr || cartao == nullptr) return rede;
  // Only the leading digits are hashed: "123456=99" gives the digest of "123456", so what follows
  // the number does not change the result.
  size_t digitos = 0;
  while (isdigit(static_cast<unsigned char>(cartao[digitos]))) ++digitos;
  if (digitos == 0) return rede;
  uint8_t md5[QD_MD5_DIGEST_SIZE];
  Md5(cartao, digitos, md5);
  int32_t r = g_rota.hash(um, rede, md5);
  QD_MemWipe(md5, sizeof md5);
  return r;
}

int CarregaDllVerificaTransacao(void) {
  if (g_trn.carregado) return 0;
  // Marked before the work, so only the first call can return -1. Later ones return 0 until
  // DescarregaPlugins clears the mark.
  g_trn.carregado = true;
  char nome[PLUGINS_TAM_NOME_DLL + 1];
  LeNomeDll(PLUGINS_ARQ_TRANSACAO, PLUGINS_SECAO_TRANSACAO, nome);
  if (nome[0] == '\0') return 0;
  const int permite = LeIniInt(PLUGINS_SECAO_TRANSACAO, "PermiteDllNaoAssinada", 0,
                               PLUGINS_ARQ_TRANSACAO) == 1;
  PLAT_LIBRARY *biblioteca = nullptr;
  int assinado = 0;
  char motivo[256];
  if (CarregaArquivoPlugin(nome, 1, permite, &biblioteca, &assinado, motivo, sizeof motivo) !=
      PLUGIN_CARREGADO) {
    Msg("Erro Dll %s: %s", nome, motivo);
    return -1;
  }
  char funcao[PLUGINS_TAM_NOME_FUNCAO + 1];
  LeNomeFuncao(PLUGINS_ARQ_TRANSACAO, PLUGINS_SECAO_TRANSACAO, "NomeFuncao", funcao);
  void *verifica = BuscaFuncaoPlugin(biblioteca, funcao);
  if (verifica == nullptr) {
    Msg("Erro Funcao %s em %s", funcao, nome);
    // Apart from `carregado` nothing has been stored in `g_trn` yet, so closing the library is all
    // the clean-up needed.
    PLAT_LibraryClose(biblioteca);
    return -1;
  }

  // The challenge: 64 random bytes that a trusted library answers with their MD5.
  uint8_t desafio[PLUGINS_TAM_DESAFIO];
  QD_CriptoRandomBytes(desafio, sizeof desafio);
  uint8_t md5[QD_MD5_DIGEST_SIZE];
  Md5(desafio, sizeof desafio, md5);
  // The signature alone decides when the library lacks the challenge export. With it, the first 16
  // of the 64 answer bytes must also equal the MD5, and a right answer does not raise an unsigned
  // library.
  bool confiavel = assinado;
  auto responde = reinterpret_cast<DESAFIO_FN>(BuscaFuncaoPlugin(biblioteca, PLUGINS_EXPORT_DESAFIO));
  if (responde != nullptr) {
    uint8_t resposta[PLUGINS_TAM_DESAFIO] = {};
    responde(resposta, desafio, PLUGINS_TAM_DESAFIO);
    confiavel = assinado && memcmp(resposta, md5, sizeof md5) == 0;
  }
  // This has to run before the challenge is wiped. Byte i takes digest byte i % 16, so byte 20 is
  // desafio[20] ^ md5[4].
  for (size_t i = 0; i < sizeof desafio; ++i)
    g_trn.mascara[i] = desafio[i] ^ md5[i % QD_MD5_DIGEST_SIZE];
  QD_MemWipe(desafio, sizeof desafio);
  g_trn.confianca = confiavel ? PLUGINS_CONFIANCA_ALTA : PLUGINS_CONFIANCA_BAIXA;
  g_trn.biblioteca = biblioteca;
  g_trn.verifica = reinterpret_cast<VERIFICA_TRN_FN>(verifica);
  return 0;
}

void MascaraMensagem(uint8_t *buffer, size_t tamanho) {
  for (size_t i = 0; i < tamanho; ++i) buffer[i] ^= g_trn.mascara[i % PLUGINS_TAM_DESAFIO];
}

int ChamaVerificaTransacao(uint8_t *msg, int32_t tamanho, char *texto, size_t tam_texto) {
  if (texto != nullptr && tam_texto > 0) texto[0] = '\0';
  if (g_trn.verifica == nullptr || msg == nullptr || tamanho < 0) return 1;
  // The plug-in is given no length for its text: a buffer of its own, larger than any text.
  char saida[PLUGINS_TAM_SAIDA] = {};
  int r;
  if (g_trn.confianca > PLUGINS_CONFIANCA_BAIXA) {
    // At this level the library gets the live message through a non-const pointer, so it can
    // change it in place.
    r = g_trn.verifica(msg, tamanho, saida);
  } else {
    if (!g_trn.avisado.exchange(true)) EnviaMsgOperador("Dll VerificaTransacao nao assinada");
    // Only the header, with no data length, while the message itself stays masked.
    uint8_t cabecalho[PLUGINS_TAM_CABECALHO] = {};
    // Copied before the masking, or the library would get masked bytes. A short message leaves the
    // rest at zero: 12 bytes are followed by 18 zeros.
    memcpy(cabecalho, msg, tamanho < PLUGINS_TAM_CABECALHO ? tamanho : PLUGINS_TAM_CABECALHO);
    cabecalho[28] = 0;
    cabecalho[29] = 0;
    MascaraMensagem(msg, static_cast<size_t>(tamanho));
    r = g_trn.verifica(cabecalho, PLUGINS_TAM_CABECALHO, saida);
    // XOR undoes itself, so the same mask and length restore the message. A return added between
    // the two calls would leave it masked.
    MascaraMensagem(msg, static_cast<size_t>(tamanho));
  }
  // Ends the text even when the library filled the buffer, so strlen stays inside it.
  saida[sizeof saida - 1] = '\0';
  if (texto != nullptr && tam_texto > 0) {
    size_t n = strlen(saida);
    // With `tam_texto` 41 and a text of 100 characters n becomes 40, which leaves one byte for the
    // terminator.
    if (n > tam_texto - 1) n = tam_texto - 1;
    CopiaImprimivel(texto, saida, n);
    texto[n] = '\0';
  }
  return r != 0 ? 1 : 0;
}

// No plug-in call may be running, because the libraries are closed before their entries are
// cleared. Resetting both `carregado` flags lets the loaders work again.
void DescarregaPlugins(void) {
  PLAT_LibraryClose(g_rota.biblioteca);
  g_rota.biblioteca = nullptr;
  g_rota.clara = nullptr;
  g_rota.hash = nullptr;
  g_rota.carregado = false;
  PLAT_LibraryClose(g_trn.biblioteca);
  g_trn.biblioteca = nullptr;
  g_trn.verifica = nullptr;
  g_trn.confianca = PLUGINS_CONFIANCA_BAIXA;
  memset(g_trn.mascara, 0, sizeof g_trn.mascara);
  g_trn.carregado = false;
  g_trn.avisado = false;
}

void InstalaPlugins(void) {
  ServicosTilbex.CarregaDllVerificaRoteamento = CarregaDllVerificaRoteamento;
  ServicosTilbex.CarregaDllVerificaTransacao = CarregaDllVerificaTransacao;
  ServicosTilbex.ConsultaRoteamentoPlugin = ConsultaRoteamentoPlugin;
  ServicosTilbex.ChamaVerificaTransacao = ChamaVerificaTransacao;
}

}  // extern "C"
