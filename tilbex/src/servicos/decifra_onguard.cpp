// The card-data decryption library's client: see decifra_onguard.h.
#include "decifra_onguard.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "campos_decimais.h"
#include "console.h"
#include "imprimivel.h"
#include "ini_tilbex.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "onguard_biblioteca.h"
#include "plat_library.h"
#include "plugins.h"
#include "qd_criptorandom.h"

namespace {

constexpr char kDllNaoAssinada[] = "Dll lib_onguard nao assinada!";
constexpr char kDllNaoEncontrada[] = "lib_onguard.dll nao encontrada";
constexpr char kSemFuncao[] = "Problema na lib_onguard.dll, funcao nao encontrada";
constexpr char kSemConfiguracao[] = "VerificaOnGuard.ini nao encontrado ou sem configuracao";
constexpr char kContingenciaInvalida[] =
    "VerificaOnGuard.ini sem configuracao de contingencia valida (%d)";
constexpr char kSemUrlContingencia[] = "VerificaOnGuard.ini sem URL de contingencia valida";
constexpr char kAvisoContingencia1[] =
    "OnGuard: Contingencia tipo 1 configurada, enviando para 2a URL...";
constexpr char kAvisoContingencia2[] =
    "OnGuard: Contingencia tipo 2 configurada, tentando novamente com a 2a URL...";
constexpr char kAvisoHsm[] = "OnGuard: Erro de HSM, tentando novamente com a 2a URL...";
constexpr char kAvisoGenerico[] = "OnGuard: Erro do Web Service, tentando novamente com a 2a URL...";

constexpr size_t kTamPrefixo = sizeof ONGUARD_PREFIXO - 1;
constexpr int kMaxDigitosPar = 3;
constexpr int kTipoTrilha = 2;   // a track: ';' ahead, the value ends at byte 4
constexpr char kFimTrilha = 4;
constexpr size_t kTamMsgOperador = 256;

struct ClienteOnGuard {
  PLAT_LIBRARY *biblioteca = nullptr;
  const OnGuardOperacoes *operacoes = nullptr;
  char url[ONGUARD_TAM_URL] = {};
  char url_contingencia[ONGUARD_TAM_URL] = {};
  char proxy[ONGUARD_TAM_URL] = {};
  int contingencia = 0;
  int tentativas = ONGUARD_TENTATIVAS;
  bool erro_hsm = false;
  bool erro_generico = false;
};

// Set by the start and only read afterwards.
ClienteOnGuard g_cliente;
GANCHO_RESPOSTA_ONGUARD_FN g_gancho = nullptr;

// One field the request names: where it lies in the data area and the value sent.
struct Alvo {
  int32_t tipo = 0;
  size_t indice = 0;  // its place in the request, and so in the answer
  size_t offset = 0;
  size_t tamanho = 0;  // without its NUL
  const char *valor = nullptr;
  size_t tam_valor = 0;
};

// A text setting of at most ONGUARD_TAM_URL - 1 characters: false when it is longer.
bool LeTexto(const char *chave, char destino[ONGUARD_TAM_URL]) {
  char lido[ONGUARD_TAM_URL + 1] = {};
  LeIniString(ONGUARD_SECAO, chave, "", lido, sizeof lido, ONGUARD_ARQ_INI);
  destino[0] = '\0';
  if (strlen(lido) >= ONGUARD_TAM_URL) return false;
  memcpy(destino, lido, strlen(lido) + 1);
  return true;
}

// Reads the settings into `c`: false when the client cannot run with them.
bool LeConfiguracao(ClienteOnGuard *c) {
  if (!LeTexto("url", c->url) || c->url[0] == '\0' || !LeTexto("proxy", c->proxy)) {
    EnviaMsgOperador(kSemConfiguracao);
    return false;
  }
  c->contingencia = LeIniInt(ONGUARD_SECAO, "contingencia", 0, ONGUARD_ARQ_INI);
  if (c->contingencia < 0 || c->contingencia > 2) {
    char texto[kTamMsgOperador];
    snprintf(texto, sizeof texto, kContingenciaInvalida, c->contingencia);
    EnviaMsgOperador(texto);
    c->contingencia = 0;
  }
  c->tentativas = std::max(1, LeIniInt(ONGUARD_SECAO, "tentativas", ONGUARD_TENTATIVAS,
                                       ONGUARD_ARQ_INI));
  c->erro_hsm = LeIniInt(ONGUARD_SECAO, "erro_hsm", 0, ONGUARD_ARQ_INI) != 0;
  c->erro_generico = LeIniInt(ONGUARD_SECAO, "erro_generico", 0, ONGUARD_ARQ_INI) != 0;
  const bool valida = LeTexto("url_contingencia", c->url_contingencia);
  if (!valida || c->url_contingencia[0] == '\0') {
    // Without a second URL no rule that sends to it can be on.
    if (c->contingencia != 0 || c->erro_hsm || c->erro_generico)
      EnviaMsgOperador(kSemUrlContingencia);
    c->url_contingencia[0] = '\0';
    c->contingencia = 0;
    c->erro_hsm = false;
    c->erro_generico = false;
  }
  return true;
}

// Up to three decimal digits at *p (before `fim`): false when there is none or a fourth.
bool LeNumero(const char **p, const char *fim, int32_t *valor) {
  uint64_t v = 0;
  const uint32_t digitos = LeDecimalPrefixo(
      *p, static_cast<uint32_t>(std::min<ptrdiff_t>(fim - *p, kMaxDigitosPar + 1)), &v);
  if (digitos == 0 || digitos > kMaxDigitosPar) return false;
  *valor = static_cast<int32_t>(v);
  *p += digitos;
  return true;
}

// The "OGKSN:" field: its key serial number into the request and its pairs into `alvos`.
bool LePares(const CampoPdv &campo, OnGuardPedido *pedido, Alvo *alvos, size_t *quantos) {
  const char *p = campo.texto + kTamPrefixo;
  const char *fim = campo.texto + campo.tamanho;
  const char *virgula = static_cast<const char *>(memchr(p, ',', static_cast<size_t>(fim - p)));
  if (virgula == nullptr) return false;
  const size_t tam_ksn = static_cast<size_t>(virgula - p);
  if (tam_ksn == 0 || tam_ksn >= sizeof pedido->ksn) return false;
  memcpy(pedido->ksn, p, tam_ksn);
  pedido->ksn[tam_ksn] = '\0';
  *quantos = 0;
  p = virgula;
  while (p < fim) {
    if (*p != ',' || *quantos == ONGUARD_MAX_CAMPOS) return false;
    ++p;
    int32_t tipo = 0, offset = 0;
    if (!LeNumero(&p, fim, &tipo) || p == fim || *p != '-') return false;
    ++p;
    if (!LeNumero(&p, fim, &offset) || tipo < 1 || tipo > 5) return false;
    alvos[*quantos].tipo = tipo;
    alvos[*quantos].indice = *quantos;
    alvos[*quantos].offset = static_cast<size_t>(offset);
    ++*quantos;
  }
  return *quantos > 0;
}

// Finds each named field in the data area and its value; false when one lies outside the data,
// two share bytes, or one shares bytes with the "OGKSN:" field.
bool LocalizaCampos(const uint8_t *dados, size_t tam_dados, size_t offset_ksn,
                    size_t tam_ksn, Alvo *alvos, size_t quantos) {
  for (size_t i = 0; i < quantos; ++i) {
    Alvo &a = alvos[i];
    if (a.offset >= tam_dados) return false;
    const char *texto = reinterpret_cast<const char *>(dados) + a.offset;
    const char *nul = static_cast<const char *>(memchr(texto, '\0', tam_dados - a.offset));
    a.tamanho = nul != nullptr ? static_cast<size_t>(nul - texto) : tam_dados - a.offset;
    a.valor = texto;
    a.tam_valor = a.tamanho;
    if (a.tipo == kTipoTrilha) {
      if (a.tam_valor > 0 && a.valor[0] == ';') {
        ++a.valor;
        --a.tam_valor;
      }
      const char *fim = static_cast<const char *>(memchr(a.valor, kFimTrilha, a.tam_valor));
      if (fim != nullptr) a.tam_valor = static_cast<size_t>(fim - a.valor);
    }
    if (a.tam_valor >= ONGUARD_TAM_VALOR) return false;
    if (a.offset <= offset_ksn + tam_ksn && offset_ksn <= a.offset + a.tamanho) return false;
  }
  std::sort(alvos, alvos + quantos,
            [](const Alvo &x, const Alvo &y) { return x.offset < y.offset; });
  for (size_t i = 1; i < quantos; ++i)
    if (alvos[i].offset <= alvos[i - 1].offset + alvos[i - 1].tamanho) return false;
  return true;
}

int32_t Envia(const OnGuardPedido &pedido, const char *url, OnGuardResposta *resposta) {
  memset(resposta, 0, sizeof *resposta);
  return g_cliente.operacoes->envia(&pedido, url, g_cliente.proxy, resposta);
}

// The notice of the rule that sends an answer `codigo` of the first URL once to the second,
// or null when none does.
const char *AvisoSegundaUrl(int32_t codigo) {
  if (codigo == ONGUARD_CODIGO_CONTINGENCIA)
    return g_cliente.contingencia == 1 ? kAvisoContingencia1 : nullptr;
  if (codigo == ONGUARD_CODIGO_HSM && g_cliente.erro_hsm) return kAvisoHsm;
  if (codigo != ONGUARD_CODIGO_HSM && g_cliente.erro_generico) return kAvisoGenerico;
  return nullptr;
}

// The tries on the first URL and the second when a rule says so: the last answer's code.
int32_t EnviaComTentativas(const OnGuardPedido &pedido, OnGuardResposta *resposta) {
  int32_t codigo = -1;
  bool segunda = false;
  for (int i = 0; i < g_cliente.tentativas; ++i) {
    codigo = Envia(pedido, g_cliente.url, resposta);
    if (codigo == 0) return 0;
    if (const char *aviso = AvisoSegundaUrl(codigo)) {
      EnviaMsgOperador(aviso);
      codigo = Envia(pedido, g_cliente.url_contingencia, resposta);
      segunda = true;
      break;
    }
  }
  if (!segunda && codigo == ONGUARD_CODIGO_CONTINGENCIA && g_cliente.contingencia == 2) {
    EnviaMsgOperador(kAvisoContingencia2);
    for (int i = 0; i < g_cliente.tentativas; ++i) {
      codigo = Envia(pedido, g_cliente.url_contingencia, resposta);
      if (codigo == 0) break;
    }
  }
  return codigo;
}

// "OG <code>: <text> IF(<network>)", the library's text made printable and cut so that the
// network always shows.
void AvisaFalha(int32_t codigo, const OnGuardResposta *resposta, int32_t rede) {
  char inicio[32], fim[32];
  snprintf(inicio, sizeof inicio, "OG %d: ", codigo);
  snprintf(fim, sizeof fim, " IF(%d)", rede);
  char linha[kTamMsgOperador];
  const size_t tam_inicio = strlen(inicio), tam_fim = strlen(fim);
  const size_t n = std::min(strnlen(resposta->texto, sizeof resposta->texto),
                            sizeof linha - 1 - tam_inicio - tam_fim);
  memcpy(linha, inicio, tam_inicio);
  CopiaImprimivel(linha + tam_inicio, resposta->texto, n);
  memcpy(linha + tam_inicio + n, fim, tam_fim + 1);
  EnviaMsgOperador(linha);
}

// Puts the clear values in place of their fields (`alvos` in offset order). ONGUARD_SEM_ESPACO
// leaves the message as it was.
int SubstituiCampos(uint8_t *msg, int32_t *tamanho, size_t capacidade, size_t tam_dados,
                    const Alvo *alvos, size_t quantos, OnGuardResposta *resposta) {
  size_t novo_dados = tam_dados;
  for (size_t i = 0; i < quantos; ++i) {
    char *valor = resposta->valores[alvos[i].indice];
    valor[ONGUARD_TAM_VALOR - 1] = '\0';
    novo_dados = novo_dados - alvos[i].tamanho + strlen(valor);
  }
  const size_t cauda = static_cast<size_t>(*tamanho) - PDV_TAM_HEADER - tam_dados;
  const size_t total = PDV_TAM_HEADER + novo_dados + cauda;
  if (novo_dados > 0xFFFF || total > capacidade) return ONGUARD_SEM_ESPACO;
  uint8_t *novo = static_cast<uint8_t *>(AlocaMemoria(total));
  if (novo == nullptr) return ONGUARD_SEM_ESPACO;
  const uint8_t *dados = msg + PDV_TAM_HEADER;
  size_t de = 0, para = PDV_TAM_HEADER;
  memcpy(novo, msg, PDV_TAM_HEADER);
  for (size_t i = 0; i < quantos; ++i) {
    memcpy(novo + para, dados + de, alvos[i].offset - de);
    para += alvos[i].offset - de;
    const char *valor = resposta->valores[alvos[i].indice];
    memcpy(novo + para, valor, strlen(valor));
    para += strlen(valor);
    de = alvos[i].offset + alvos[i].tamanho;
  }
  memcpy(novo + para, dados + de, tam_dados + cauda - de);
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(novo), static_cast<uint16_t>(novo_dados));
  // What the message held beyond its new end is not left behind.
  if (total < static_cast<size_t>(*tamanho)) memset(msg + total, 0, static_cast<size_t>(*tamanho) - total);
  memcpy(msg, novo, total);
  LiberaMemoria(novo);
  *tamanho = static_cast<int32_t>(total);
  return ONGUARD_DECIFRADO;
}

// The random source gives at most QD_CRIPTO_RANDOM_MAX bytes a call.
void SobrescreveAleatorio(void *bloco, size_t tamanho) {
  auto *b = static_cast<uint8_t *>(bloco);
  for (size_t feito = 0; feito < tamanho; feito += QD_CRIPTO_RANDOM_MAX)
    QD_CriptoRandomBytes(b + feito, std::min<size_t>(QD_CRIPTO_RANDOM_MAX, tamanho - feito));
}

}  // namespace

extern "C" {

void DefineGanchoRespostaOnGuard(GANCHO_RESPOSTA_ONGUARD_FN gancho) { g_gancho = gancho; }

int IniciaDecifraOnGuard(void) {
  if (g_cliente.operacoes != nullptr) return 0;
  PLAT_LIBRARY *biblioteca = nullptr;
  int assinado = 0;
  char motivo[256];
  const int r = CarregaArquivoPlugin(ONGUARD_ARQ_DLL, 1, 0, &biblioteca, &assinado, motivo,
                                     sizeof motivo);
  if (r != PLUGIN_CARREGADO) {
    EnviaMsgOperador(r == PLUGIN_NAO_ASSINADO ? kDllNaoAssinada : kDllNaoEncontrada);
    return -1;
  }
  auto tabela = reinterpret_cast<ONGUARD_TABELA_FN>(BuscaFuncaoPlugin(biblioteca, ONGUARD_EXPORT));
  const OnGuardOperacoes *operacoes = tabela != nullptr ? tabela() : nullptr;
  if (operacoes == nullptr || operacoes->prepara == nullptr || operacoes->envia == nullptr) {
    EnviaMsgOperador(kSemFuncao);
    PLAT_LibraryClose(biblioteca);
    return -1;
  }
  ClienteOnGuard cliente;
  if (!LeConfiguracao(&cliente)) {
    PLAT_LibraryClose(biblioteca);
    return -1;
  }
  cliente.biblioteca = biblioteca;
  cliente.operacoes = operacoes;
  g_cliente = cliente;
  return 0;
}

int TrataPedidoOnGuard(uint8_t *msg, int32_t *tamanho, size_t capacidade, int32_t rede) {
  if (msg == nullptr || tamanho == nullptr || *tamanho < static_cast<int32_t>(PDV_TAM_HEADER) ||
      static_cast<size_t>(*tamanho) > capacidade)
    return ONGUARD_PEDIDO_INVALIDO;
  const size_t tam_dados = TamanhoDadosPresentes(msg, *tamanho);
  const uint8_t *dados = msg + PDV_TAM_HEADER;
  size_t pos = 0, offset_ksn = 0;
  CampoPdv campo = {};
  bool achou = false;
  while (!achou) {
    offset_ksn = pos;
    if (!ProximoCampoPdv(dados, tam_dados, &pos, &campo)) break;
    achou = campo.tamanho >= kTamPrefixo && memcmp(campo.texto, ONGUARD_PREFIXO, kTamPrefixo) == 0;
  }
  if (!achou) return ONGUARD_SEM_PEDIDO;
  if (g_cliente.operacoes == nullptr) return ONGUARD_NAO_INICIADO;

  OnGuardPedido pedido = {};
  Alvo alvos[ONGUARD_MAX_CAMPOS];
  size_t quantos = 0;
  if (!LePares(campo, &pedido, alvos, &quantos) ||
      !LocalizaCampos(dados, tam_dados, offset_ksn, campo.tamanho, alvos, quantos))
    return ONGUARD_PEDIDO_INVALIDO;
  snprintf(pedido.modo, sizeof pedido.modo, "%s", ONGUARD_MODO);
  pedido.quantidade = static_cast<int32_t>(quantos);
  for (size_t i = 0; i < quantos; ++i) {
    OnGuardCampo &c = pedido.campos[alvos[i].indice];
    c.tipo = alvos[i].tipo;
    memcpy(c.valor, alvos[i].valor, alvos[i].tam_valor);
  }

  // The answer holds clear card data: it lives on the services' heap until it is overwritten.
  auto *resposta = static_cast<OnGuardResposta *>(AlocaMemoria(sizeof(OnGuardResposta)));
  if (resposta == nullptr) return ONGUARD_SEM_ESPACO;
  int32_t codigo = g_cliente.operacoes->prepara(&pedido, resposta);
  if (codigo == 0) codigo = EnviaComTentativas(pedido, resposta);
  int resultado;
  if (codigo == 0) {
    resultado = SubstituiCampos(msg, tamanho, capacidade, tam_dados, alvos, quantos, resposta);
  } else {
    AvisaFalha(codigo, resposta, rede);
    resultado = ONGUARD_FALHA;
  }
  SobrescreveAleatorio(resposta, sizeof *resposta);
  if (g_gancho != nullptr) g_gancho(resposta, sizeof *resposta);
  LiberaMemoria(resposta);
  explicit_bzero(&pedido, sizeof pedido);
  return resultado;
}

void EncerraDecifraOnGuard(void) {
  PLAT_LibraryClose(g_cliente.biblioteca);
  g_cliente = ClienteOnGuard();
}

}  // extern "C"
