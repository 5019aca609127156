/* comunicstone: the Stone module's link to its host. The host-link configuration (base URLs,
 * proxy, trusted certificate, contingency URL lists, simulator mode), the start of the
 * web-service client, EnviaRecebeMsgHost (every handler's one door to the host) with its
 * answer dispatch by operation, the per-attempt callback that keeps the PDV informed with
 * "Aguarde...", and the trace sink that brings the client's log to the audit trail with card
 * data masked.
 *
 * Files: "/morvo/./config/stone/comunic.ini" ([proxy] endereco, porta; [webservice] url,
 * urlTerminal, certificado: hex text of the scrambled value; permiteHttp), the installation's
 * "stone.ini" (contingency lists of the services "transa\xE7\xF5es" and "terminal"),
 * "/morvo/./config/simcomuhttp.ini" ([rede-0265] porta, simulator mode) and
 * "/morvo/./config/morvocfg.ini" ([Stone] bloqueiodacargatabela). */
#ifndef STONE_COMUNICSTONE_H
#define STONE_COMUNICSTONE_H

#include <stdint.h>

#include "confempresa.h"
#include "cupons.h"
#include "mensagens_acceptor.h"
#include "regaudit.h"
#include "registros_stone.h"
#include "ws_requisicao.h"

namespace stone {

#define TAM_URL_WEBSERVICE 101u
#define TAM_TEXTO_HOST 129u
/* The answer time-out when the company has no configuration image. */
#define TIMEOUT_HOST_PADRAO 30
/* Simulator mode without a port: the network number + 2000. */
#define PORTA_SIMULADOR_PADRAO (REDE_STONE + 2000)

/* The host-link configuration: one process-wide record, filled once at start-up. */
typedef struct ConfigWebService {
  char proxyEndereco[16];
  char proxyPorta[6];
  char urlTransacoes[TAM_URL_WEBSERVICE];
  char urlTerminal[TAM_URL_WEBSERVICE];
  int32_t temCertificado;
  char certificado[TAM_URL_WEBSERVICE];
  ListaUrlsContingencia *contingenciaTransacoes; /* null: the plain base URL */
  ListaUrlsContingencia *contingenciaTerminal;
} ConfigWebService;

/* What the answer handlers build their reply from: zeroed before each exchange, wiped after. */
typedef struct TrabalhoRespostaHost {
  int32_t recusada;              /* the response word was "DECL" */
  char textoDisplay[61];
  char dadosChip[1000];
  CuponsResposta cupons;
} TrabalhoRespostaHost;

/* The answer handler of an operation, run after the record was updated from the answer.
 * dados may be null (reversals and resends). */
typedef void (*TRATA_RESPOSTA_HOST_FN)(RegEmpresaStone *empresa, RegistroLogStone *registro,
                                       ComplementoLogStone *complemento,
                                       TrabalhoRespostaHost *trabalho,
                                       DadosTransacaoStone *dados);

/* ---- Configuration and start ------------------------------------------------------------- */

/* The process-wide record. */
ConfigWebService *ObtemConfigWebService(void);
/* [Stone] bloqueiodacargatabela of morvocfg.ini, as the last LeConfiguracaoModulo read it. */
int32_t BloqueioCargaTabela(void);

/* Reads the configuration into the process-wide record (cleared first): 1 read; 0 when the
 * transactions URL is missing or unreadable, or (normal mode, without permiteHttp=1) a base or
 * contingency URL is plain "http://" (traced). simulador: the URLs go to the local machine. */
int LeConfiguracaoModulo(int simulador);

/* Starts the web-service client over the record: trace sink, proxy text, the two URL sets,
 * the trusted certificate, the connection pool. 1 started; 0 when the configured certificate
 * cannot be loaded (traced "[Lib - WebSvc] retornou o erro %d"; the host is never left
 * unauthenticated) or the client cannot start. */
int InicializaWebService(const ConfigWebService *config);
/* Stops the client: the connection pool and its manager thread, the URL sets, the trusted
 * certificate. No exchange may be running; InicializaWebService may follow. */
void FinalizaWebService(void);

/* ---- Exchanges --------------------------------------------------------------------------- */

/* The company's host time-out in seconds (bytes 16-17 of its configuration image), else
 * TIMEOUT_HOST_PADRAO: every exchange of the company ends within it. */
uint16_t TimeoutHostEmpresa(const RegEmpresaStone *empresa);

/* The handler of an operation (its low byte); null removes it. Set at start-up. */
void DefineTratadorRespostaHost(int operacao, TRATA_RESPOSTA_HOST_FN tratador);
/* The version check and table writer the answers of operations 0 and 1 go to. */
void DefineTratamentoTabelasHost(const TratamentoTabelasHost *tabelas);

/* The work records of one exchange. EnviaRecebeMsgHost keeps them on its stack; all four are
 * zeroed before and after the exchange. */
typedef struct AreasTrocaHost {
  DadosMsgHost msg;
  RespostaHost resposta;
  TrabalhoRespostaHost trabalho;
  OpcoesRequisicao opcoes;
} AreasTrocaHost;

/* One host operation: the request options, DadosMsgHost from the transaction, the exchange,
 * then (result 0 only) the record updates and the operation's handler. 0 answer read; 1
 * time-out; 2 failure or a rejection the operation does not accept; else a binding code.
 * texto (129 bytes, may be null) gets the response word. dados may be null. */
int EnviaRecebeMsgHost(int operacao, RegEmpresaStone *empresa, RegistroLogStone *registro,
                       ComplementoLogStone *complemento, DadosTransacaoStone *dados,
                       char *texto);
/* The same over work records the caller gives. */
int EnviaRecebeMsgHostAreas(int operacao, RegEmpresaStone *empresa, RegistroLogStone *registro,
                            ComplementoLogStone *complemento, DadosTransacaoStone *dados,
                            char *texto, AreasTrocaHost *areas);

/* ---- Callbacks of the web-service client ------------------------------------------------- */

/* What trataErro is given: on the stack of one exchange. */
typedef struct RetornoTrocaHost {
  RegistroLogStone *registro;
  ComplementoLogStone *complemento;
  int64_t ultimoAviso;  /* start of the exchange or time of the last "Aguarde..." */
  uint16_t timeout;     /* the request's answer time-out in seconds */
} RetornoTrocaHost;

/* After each failed attempt on a URL of a contingency set: the trace "Falha na conexao com
 * host, tentando URL de contingencia..." and, once (time-out - 5) seconds passed since the
 * last one, "Aguarde..." to the PDV. */
void trataErro(void *retorno, int indice, const char *url, int resultado);

/* The client's trace sink: records above the module's audit level are dropped; the others
 * reach the audit trail with card data masked. */
void AuditWebService(int nivel, const char *categoria, size_t tamanho, const char *dados);
/* The module's audit level (at least 5; 5 until set). */
int NivelTraceWebService(void);
void DefineNivelTraceWebService(int nivel);

}  // namespace stone

#endif
