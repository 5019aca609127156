// comunicstone: the host-link configuration, the start of the web-service client and the one
// door through which every handler of the module reaches the Stone host.
#include "comunicstone.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "auxtexto.h"
#include "chavemestra.h"
#include "itens_resposta.h"
#include "qd_byteorder.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "qd_string.h"
#include "raiz_produto.h"
#include "respostas_pdv.h"
#include "tracebasico.h"
#include "ws_certificado.h"
#include "ws_contingencia.h"
#include "ws_inicio.h"
#include "ws_pool.h"

namespace stone {

namespace {

const char kCategoria[] = "stone/comunic";
const char kArquivoComunic[] = "/morvo/./config/stone/comunic.ini";
const char kArquivoSimulador[] = "/morvo/./config/simcomuhttp.ini";
const char kArquivoMorvoCfg[] = "/morvo/./config/morvocfg.ini";
const char kIniContingencia[] = "stone.ini";
// The services of the two URL sets, as the installation's stone.ini names them (Latin-1).
const char kServicoTransacoes[] = "transa\xE7\xF5" "es";
const char kServicoTerminal[] = "terminal";
// Values of comunic.ini are read into buffers of this size.
constexpr size_t kTamValorIni = 201;
// The pool every exchange of this module goes through: a purchase takes a kept connection to
// the host when there is one and pays no TCP or TLS handshake.
constexpr int kPoolConexoes = 30;
constexpr int kPoolTempoDeVida = 1;
// An interim reply goes to the PDV once this many seconds short of the time-out have passed.
constexpr int kFolgaAguarde = 5;

// Owns the two contingency lists it points to; LiberaListas must run before the structure is
// cleared or filled again.
ConfigWebService g_config;
int32_t g_bloqueioCarga = 0;

// Derived at start-up and only read afterwards.
char g_proxy[26];
// Indexed by the CONJUNTO_HOST_ constants. An empty entry means that the set has its contingency
// object in g_conjuntos instead, so the emptiness is itself a flag.
char g_urlBase[2][TAM_URL_WEBSERVICE];
ConjuntoContingencia *g_conjuntos[2];
WS_CERTIFICADO *g_confiavel = nullptr;
WS_POOL *g_pool = nullptr;

// Indexed by the low byte of the operation; a null entry means that nothing more is done after the
// record is updated.
TRATA_RESPOSTA_HOST_FN g_tratadores[256];
TratamentoTabelasHost g_tabelas;

// A module message: to the audit trail and to the operator.
void Registra(const char *funcao, const char *formato, const char *valor, int numero = 0) {
  char texto[260];
  // A non-null valor selects the text argument, otherwise the number is used. The format must
  // match that choice: %s with a value, %d with a null one.
  if (valor != nullptr)
    snprintf(texto, sizeof texto, formato, valor);
  else
    snprintf(texto, sizeof texto, formato, numero);
  TraceGravaAuditTexto(REGAUDIT_TIPO_ORIGEM, texto, kCategoria, funcao, "comunicstone", __LINE__);
  TraceEscreveMensagem(kCategoria, funcao, "comunicstone", __LINE__, texto);
}

void Copia(char *destino, size_t tamanho, const char *origem) {
  QD_StrCopy(destino, tamanho, origem != nullptr ? origem : "");
}

// A stored value of comunic.ini: hex text of the scrambled bytes. false when it is not hex or
// does not fit the field (with its NUL).
bool DecifraValor(const char *hex, char *saida, size_t tamanho) {
  // Two hex digits make one byte, and one byte of the field is kept for the NUL: 10 digits need a
  // field of at least 6. The output is written only on success, so a refused value leaves the
  // field as it was.
  const size_t n = strlen(hex);
  if (n % 2 != 0 || n / 2 >= tamanho) return false;
  std::string maiusculo(hex);
  for (char &c : maiusculo)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // Sized for the longest value a comunic.ini buffer can hold: 200 digits give 100 bytes. Longer
  // input must not be passed in.
  uint8_t bytes[kTamValorIni / 2 + 1];
  if (HexTextoParaBytes(maiusculo.c_str(), static_cast<uint16_t>(n), bytes) != 0) return false;
  DecifraValorConfig(bytes, static_cast<uint32_t>(n / 2));
  memcpy(saida, bytes, n / 2);
  saida[n / 2] = '\0';
  memset(bytes, 0, sizeof bytes);
  return true;
}

bool HttpSimples(const char *url) {
  while (*url == ' ' || *url == '\t') ++url;
  return strncasecmp(url, "http://", 7) == 0;
}

// Card data must not cross in clear: true when the text names a plain "http://" URL
// (a "|"-separated list is checked URL by URL).
bool TemUrlHttp(const char *urls) {
  std::string lista = urls != nullptr ? urls : "";
  for (size_t de = 0; de <= lista.size();) {
    size_t fim = lista.find('|', de);
    if (fim == std::string::npos) fim = lista.size();
    if (HttpSimples(lista.substr(de, fim - de).c_str())) return true;
    de = fim + 1;
  }
  return false;
}

void LiberaListas(ConfigWebService *c) {
  QD_MemFree(c->contingenciaTransacoes);
  QD_MemFree(c->contingenciaTerminal);
  // The pointers are cleared so that a later call does not free the same lists again.
  c->contingenciaTransacoes = c->contingenciaTerminal = nullptr;
}

void LeSimulador() {
  char secao[16];
  snprintf(secao, sizeof secao, "rede-%04d", REDE_STONE);
  int32_t porta = QD_InifileGetInt(secao, "porta", 0, PathRelativoRaiz(kArquivoSimulador));
  if (porta <= 0 || porta > 65535) porta = PORTA_SIMULADOR_PADRAO;
  snprintf(g_config.urlTransacoes, sizeof g_config.urlTransacoes, "http://127.0.0.1:%d",
           static_cast<int>(porta));
  Copia(g_config.urlTerminal, sizeof g_config.urlTerminal, g_config.urlTransacoes);
}

// Normal mode: comunic.ini, then the contingency lists. 1 read, 0 refused.
int LeComunic() {
  const char *ini = PathRelativoRaiz(kArquivoComunic);
  char valor[kTamValorIni];
  // The proxy settings are plain text, unlike the URLs and the certificate, which are stored
  // scrambled. An absent value leaves the field empty.
  QD_InifileGetString("proxy", "endereco", "", valor, sizeof valor, ini);
  if (valor[0] != '\0') Copia(g_config.proxyEndereco, sizeof g_config.proxyEndereco, valor);
  QD_InifileGetString("proxy", "porta", "", valor, sizeof valor, ini);
  if (valor[0] != '\0') Copia(g_config.proxyPorta, sizeof g_config.proxyPorta, valor);

  // This URL is mandatory: an absent value refuses the configuration just as an undecodable one
  // does.
  QD_InifileGetString("webservice", "url", "", valor, sizeof valor, ini);
  if (valor[0] == '\0' ||
      !DecifraValor(valor, g_config.urlTransacoes, sizeof g_config.urlTransacoes)) {
    Registra("LeConfiguracaoModulo", "Falha na leitura do arquivo de configuracoes: \"%s\"", ini);
    return 0;
  }
  QD_InifileGetString("webservice", "urlTerminal", "", valor, sizeof valor, ini);
  // The terminal URL is optional and falls back to the transactions URL, but a value that is
  // present and cannot be decoded still refuses the configuration.
  if (valor[0] == '\0') {
    Copia(g_config.urlTerminal, sizeof g_config.urlTerminal, g_config.urlTransacoes);
  } else if (!DecifraValor(valor, g_config.urlTerminal, sizeof g_config.urlTerminal)) {
    Registra("LeConfiguracaoModulo", "Falha na leitura do arquivo de configuracoes: \"%s\"", ini);
    return 0;
  }
  QD_InifileGetString("webservice", "certificado", "", valor, sizeof valor, ini);
  if (valor[0] != '\0') {
    if (!DecifraValor(valor, g_config.certificado, sizeof g_config.certificado)) {
      Registra("LeConfiguracaoModulo", "Falha na leitura do arquivo de configuracoes: \"%s\"",
               ini);
      return 0;
    }
    g_config.temCertificado = 1;
  }
  memset(valor, 0, sizeof valor);
  // Only the value 1 permits plain http. The check has to wait until here because the URLs are
  // unreadable before they are decoded.
  const bool permiteHttp = QD_InifileGetInt("webservice", "permiteHttp", 0, ini) == 1;
  if (!permiteHttp && (TemUrlHttp(g_config.urlTransacoes) || TemUrlHttp(g_config.urlTerminal))) {
    Registra("LeConfiguracaoModulo", "URL http:// nao permitida: \"%s\"", ini);
    return 0;
  }

  // A missing file or section is no list: the set then uses its plain base URL.
  MontaListaUrlsContingencia(kIniContingencia, nullptr, kServicoTransacoes,
                             g_config.urlTransacoes, &g_config.contingenciaTransacoes);
  MontaListaUrlsContingencia(kIniContingencia, nullptr, kServicoTerminal, g_config.urlTerminal,
                             &g_config.contingenciaTerminal);
  // These URLs come from another ini file, so the check on the base URLs above did not cover them.
  // The lists already exist at this point and are released on refusal; the earlier refusals happen
  // before they are built.
  for (const ListaUrlsContingencia *l :
       {g_config.contingenciaTransacoes, g_config.contingenciaTerminal}) {
    if (!permiteHttp && l != nullptr && TemUrlHttp(l->urls)) {
      Registra("LeConfiguracaoModulo", "URL http:// nao permitida: \"%s\"",
               PathRelativoRaiz((std::string("/morvo/./config/") + kIniContingencia).c_str()));
      LiberaListas(&g_config);
      return 0;
    }
  }
  return 1;
}

void LiberaConjuntos() {
  for (ConjuntoContingencia *&c : g_conjuntos) {
    WS_ContingenciaDestroi(c);
    c = nullptr;
  }
}

void CopiaCampo(char *destino, size_t tamanho, const char *origem) {
  // Clears the whole field first, so no tail of a longer old value survives, and the last byte
  // stays NUL. A field of 7 given "123456789" keeps "123456". The source must not be null or lie
  // inside the field.
  memset(destino, 0, tamanho);
  memcpy(destino, origem, strnlen(origem, tamanho - 1));
}

void DataHoraResposta(RegistroLogStone *registro) {
  struct tm agora;
  QD_RelogioLocal(&agora);
  char texto[64];
  // The text is year, month, day, hour, minute and second without separators; the copies below cut
  // it at offsets 0, 4 and 8 into 4, 4 and 6 characters.
  snprintf(texto, sizeof texto, "%04d%02d%02d%02d%02d%02d", agora.tm_year + 1900, agora.tm_mon + 1,
           agora.tm_mday, agora.tm_hour, agora.tm_min, agora.tm_sec);
  CopiaCampo(registro->anoResposta, sizeof registro->anoResposta, std::string(texto, 4).c_str());
  CopiaCampo(registro->dataResposta, sizeof registro->dataResposta,
             std::string(texto + 4, 4).c_str());
  CopiaCampo(registro->horaResposta, sizeof registro->horaResposta,
             std::string(texto + 8, 6).c_str());
}

// What an answer read changes in the record and the reply work buffer, by operation.
void AtualizaRegistro(int operacao, AreasTrocaHost *a, RegEmpresaStone *empresa,
                      RegistroLogStone *registro, DadosTransacaoStone *dados) {
  // Each operation takes a prefix of these steps. Plan and table loads stop after the time stamp,
  // a query after the decision, a reversal before the receipts; the others run to the end.
  DataHoraResposta(registro);
  if (operacao == OPERACAO_HOST_PLANO || operacao == OPERACAO_HOST_TABELAS) return;
  const RespostaHost &r = a->resposta;
  CopiaCampo(registro->motivoHost, sizeof registro->motivoHost, r.motivoResposta);
  ConverteCodigoResposta(r.motivoResposta, registro->codigoResposta);
  registro->codigoResposta[2] = '\0';
  const bool aprovada = strcmp(registro->codigoResposta, "00") == 0;
  // A refused answer leaves the authorization already in the record untouched.
  if (aprovada) CopiaCampo(registro->autorizacao, sizeof registro->autorizacao, r.codigoAutorizacao);
  // Taken from the host's answer word, not from the converted code, so the two are set
  // independently.
  a->trabalho.recusada = strcasecmp(r.palavraResposta, "DECL") == 0 ? 1 : 0;
  if (operacao == OPERACAO_HOST_CONSULTA) return;
  // An answer that leaves the amount out keeps the amount asked for, never an empty one.
  if (aprovada && r.valor[0] != '\0')
    CopiaCampo(registro->valor, sizeof registro->valor, r.valor);
  CopiaCampo(registro->referenciaHost, sizeof registro->referenciaHost, r.idTransacaoHost);
  CopiaCampo(a->trabalho.dadosChip, sizeof a->trabalho.dadosChip, r.dadosChip);
  CopiaCampo(a->trabalho.textoDisplay, sizeof a->trabalho.textoDisplay, r.textoDisplay);
  if (operacao == OPERACAO_HOST_DESFAZIMENTO) return;
  DadosCupomHost cupom;
  DadosCupomDoHost(&a->msg, &a->resposta, &cupom);
  // Comes last because the receipts are built from the record, which must already hold the
  // answer's values.
  MontaCupons(&cupom, &a->trabalho.cupons, empresa, registro, dados);
}

}  // namespace

ConfigWebService *ObtemConfigWebService(void) { return &g_config; }

uint16_t TimeoutHostEmpresa(const RegEmpresaStone *empresa) {
  if (empresa == nullptr || empresa->imagemConf == nullptr) return TIMEOUT_HOST_PADRAO;
  // A little-endian 16-bit number at offset 16 of the configuration image: bytes 3C 00 give 60.
  // Zero counts as not configured and yields the default.
  const uint16_t t = QD_LoadUInt16Le(empresa->imagemConf + 16);
  return t != 0 ? t : TIMEOUT_HOST_PADRAO;
}

int32_t BloqueioCargaTabela(void) { return g_bloqueioCarga; }

int LeConfiguracaoModulo(int simulador) {
  // Has to precede the memset, which would otherwise wipe the only pointers to the lists and leak
  // them.
  LiberaListas(&g_config);
  memset(&g_config, 0, sizeof g_config);
  g_bloqueioCarga =
      QD_InifileGetInt("Stone", "bloqueiodacargatabela", 0, PathRelativoRaiz(kArquivoMorvoCfg));
  if (simulador) {
    LeSimulador();
    return 1;
  }
  return LeComunic();
}

// Returns the client's globals to their empty state. Pointers are nulled after release, so
// InicializaWebService can call this before each start, including the first.
void FinalizaWebService(void) {
  memset(g_proxy, 0, sizeof g_proxy);
  memset(g_urlBase, 0, sizeof g_urlBase);
  LiberaConjuntos();
  WS_LiberaConfiavel(g_confiavel);
  g_confiavel = nullptr;
  if (g_pool != nullptr) {
    WS_PoolDestroi(g_pool);
    g_pool = nullptr;
  }
}

int InicializaWebService(const ConfigWebService *config) {
  if (config == nullptr) return 0;
  // Besides releasing the old objects, this empties g_urlBase; a base URL left from an earlier
  // start would be passed on beside a newly created contingency set.
  FinalizaWebService();

  if (WS_Inicia(AuditWebService, NivelTraceWebService) != 0) return 0;
  if (config->proxyEndereco[0] != '\0') {
    // At most 15 + 1 + 5 = 21 characters and the NUL, which fits the 26 bytes of g_proxy.
    if (config->proxyPorta[0] != '\0')
      snprintf(g_proxy, sizeof g_proxy, "%.15s:%.5s", config->proxyEndereco, config->proxyPorta);
    else
      Copia(g_proxy, sizeof g_proxy, config->proxyEndereco);
  }
  const ListaUrlsContingencia *listas[2] = {};
  listas[CONJUNTO_HOST_TRANSACOES] = config->contingenciaTransacoes;
  listas[CONJUNTO_HOST_TERMINAL] = config->contingenciaTerminal;
  const char *bases[2] = {};
  bases[CONJUNTO_HOST_TRANSACOES] = config->urlTransacoes;
  bases[CONJUNTO_HOST_TERMINAL] = config->urlTerminal;
  for (int i = 0; i < 2; ++i) {
    // The plain base URL is used both when there is no list and when the set cannot be created, so
    // a bad list does not stop the start.
    if (listas[i] == nullptr ||
        WS_ContingenciaCria(&g_conjuntos[i], listas[i]->tentativas, WS_BLOQUEIO_PADRAO,
                            listas[i]->urls, nullptr, nullptr) != 1)
      Copia(g_urlBase[i], sizeof g_urlBase[i], bases[i]);
  }
  // An empty setting leaves the check to the system's trust store; a configured certificate
  // that cannot be loaded stops the start rather than leave the host unauthenticated.
  if (config->temCertificado) {
    const int rc = WS_CarregaConfiavel(config->certificado, &g_confiavel);
    if (rc != 0) {
      Registra("InicializaWebService", "[Lib - WebSvc] retornou o erro %d", nullptr, rc);
      g_confiavel = nullptr;
      // The contingency sets and base URLs prepared above remain in place until the next
      // FinalizaWebService.
      return 0;
    }
  }
  // The result of the pool creation becomes the result of the start; the failures above return 0.
  return WS_PoolCria(&g_pool, kPoolConexoes, kPoolTempoDeVida);
}

void DefineTratadorRespostaHost(int operacao, TRATA_RESPOSTA_HOST_FN tratador) {
  // The same mask is applied in EnviaRecebeMsgHostAreas, so both sides agree on the entry and the
  // index stays within the 256 entries.
  g_tratadores[operacao & 0xFF] = tratador;
}

// Keeps a copy of the structure, so the caller's own may go away afterwards; null removes the
// current handling.
void DefineTratamentoTabelasHost(const TratamentoTabelasHost *tabelas) {
  if (tabelas != nullptr)
    g_tabelas = *tabelas;
  else
    memset(&g_tabelas, 0, sizeof g_tabelas);
}

// Attempt callback installed by EnviaRecebeMsgHostAreas; retorno is that call's RetornoTrocaHost.
// A zero result is a success and needs no notice.
void trataErro(void *retorno, int, const char *, int resultado) {
  if (resultado == 0 || retorno == nullptr) return;
  auto *r = static_cast<RetornoTrocaHost *>(retorno);
  TraceGravaAuditTexto(REGAUDIT_TIPO_ORIGEM,
                       "Falha na conexao com host, tentando URL de contingencia...", kCategoria,
                       "trataErro", "comunicstone", __LINE__);
  // With a time-out of 30 the notice waits for 25 seconds since the exchange began or since the
  // last notice. With 5 or less the threshold is 0, and each failed attempt sends one.
  int64_t limiar = static_cast<int64_t>(r->timeout) - kFolgaAguarde;
  if (limiar < 0) limiar = 0;
  const int64_t agora = QD_RelogioSegundos();
  if (agora - r->ultimoAviso >= limiar) {
    if (r->registro != nullptr) EnviaAguardePdv(r->registro);
    r->ultimoAviso = agora;
  }
}

// Fills the message, exchanges it, updates the record, then calls the operation's handler. The
// large work areas belong to the caller but are wiped before returning, so results must be taken
// from the record, the text or the handler.
int EnviaRecebeMsgHostAreas(int operacao, RegEmpresaStone *empresa,
                            RegistroLogStone *registro,
                            ComplementoLogStone *complemento,
                            DadosTransacaoStone *dados, char *texto,
                            AreasTrocaHost *a) {
  if (a == nullptr) return TROCA_HOST_FALHA;
  operacao &= 0xFF;
  memset(a, 0, sizeof *a);
  if (texto != nullptr) texto[0] = '\0';

  // Lives on this stack frame while a->opcoes points to it; the final memset of the areas removes
  // that pointer before the frame ends.
  RetornoTrocaHost retorno = {registro, complemento, QD_RelogioSegundos(),
                              TimeoutHostEmpresa(empresa)};
  if (g_proxy[0] != '\0') a->opcoes.proxy = g_proxy;
  a->opcoes.timeoutResposta = retorno.timeout;
  a->opcoes.confiavel = g_confiavel;
  a->opcoes.pool = g_pool;
  a->opcoes.tentativa = trataErro;
  a->opcoes.usuarioTentativa = &retorno;

  // Reversals and resends come without a request: they fill from an empty one.
  DadosTransacaoStone semRequisicao;
  DadosTransacaoStone *requisicao = dados;
  if (requisicao == nullptr) {
    memset(&semRequisicao, 0, sizeof semRequisicao);
    requisicao = &semRequisicao;
  }
  // A cancellation names the purchase it cancels by the host id its caller looked up.
  const char *idOriginal =
      operacao == OPERACAO_HOST_CANCELAMENTO ? requisicao->referenciaOriginal : nullptr;
  int rc = PreencheDadosMsgHost(operacao, &a->msg, registro, requisicao, empresa, idOriginal);
  if (rc == 0) {
    OpcoesTrocaHost troca = {};
    troca.tabelas = g_tabelas;
    troca.requisicao = a->opcoes;
    for (int i = 0; i < 2; ++i) {
      troca.contingencia[i] = g_conjuntos[i];
      // A null base URL tells the exchange that this set has none and relies on its contingency
      // object.
      troca.urlBase[i] = g_urlBase[i][0] != '\0' ? g_urlBase[i] : nullptr;
    }
    rc = TrocaMensagemHost(operacao, &troca, &a->msg, &a->resposta, empresa);
    memset(&troca, 0, sizeof troca);
    if (rc == TROCA_HOST_OK) {
      // Runs before the handler, which therefore sees the updated record. The handler receives the
      // original dados, null for a call without a request, and not the empty substitute.
      AtualizaRegistro(operacao, a, empresa, registro, requisicao);
      if (g_tratadores[operacao] != nullptr)
        g_tratadores[operacao](empresa, registro, complemento, &a->trabalho, dados);
    }
    // The answer word is copied even when the exchange failed, and before the areas are wiped.
    // After a failed fill the text stays empty. The caller's buffer must hold TAM_TEXTO_HOST
    // bytes.
    if (texto != nullptr) Copia(texto, TAM_TEXTO_HOST, a->resposta.palavraResposta);
  } else {
    rc = TROCA_HOST_FALHA;
  }
  memset(&semRequisicao, 0, sizeof semRequisicao);
  memset(a, 0, sizeof *a);
  return rc;
}

int EnviaRecebeMsgHost(int operacao, RegEmpresaStone *empresa,
                       RegistroLogStone *registro, ComplementoLogStone *complemento,
                       DadosTransacaoStone *dados, char *texto) {
  // Left uninitialised because the called function clears it first. A caller that cannot spare
  // this much stack can pass its own areas to the other entry.
  AreasTrocaHost areas;
  return EnviaRecebeMsgHostAreas(operacao, empresa, registro, complemento, dados, texto, &areas);
}

}  // namespace stone
