/* mensagens_acceptor: the host protocol of the Stone module. Each host operation fills
 * DadosMsgHost from the transaction, writes its ISO 20022 "Document" with the message's
 * namespace, posts it, recognises the answer by its namespace and copies what the module uses
 * into RespostaHost.
 *
 * Host operations (only the low byte counts): 0 status report asking for the management plan,
 * 1 status report asking for parameter tables, 2 authorisation, 3 completion advice,
 * 4 cancellation, 5 transaction status query, 99 reversal of an authorisation. */
#ifndef STONE_MENSAGENS_ACCEPTOR_H
#define STONE_MENSAGENS_ACCEPTOR_H

#include <stdint.h>

#include "cupons.h"
#include "mensagens_host.h"
#include "registros_stone.h"
#include "ws_requisicao.h"

namespace stone {

#define OPERACAO_HOST_PLANO 0
#define OPERACAO_HOST_TABELAS 1
#define OPERACAO_HOST_AUTORIZACAO 2
#define OPERACAO_HOST_CONFIRMACAO 3
#define OPERACAO_HOST_CANCELAMENTO 4
#define OPERACAO_HOST_CONSULTA 5
#define OPERACAO_HOST_DESFAZIMENTO 99

/* Results of an exchange besides the binding codes of the web-service client. */
#define TROCA_HOST_OK 0
#define TROCA_HOST_TIMEOUT 1
#define TROCA_HOST_FALHA 2

/* The client's result that means the host did not answer in time. */
#define WEBSVC_RESULTADO_TIMEOUT 10

/* What one host message is filled from; zeroed and filled before each exchange. Every text is
 * NUL-terminated within its field. */
typedef struct DadosMsgHost {
  char tipoConta[5];             /* "CRDT", "CHCK" */
  char tipoParcelamento[5];      /* "NONE", "MCHT", "ISSR" */
  char numeroParcelas[3];
  char valorTotal[13];           /* cents */
  char cartao[20];
  char trilha1[77];
  char trilha2[38];
  char blocoSenha[17];
  char validade[8];              /* "20YY-MM" */
  char dataHora[20];             /* "YYYY-MM-DDThh:mm:ss" */
  char modoEntrada[5];           /* "MGST", "CICC", "PHYS" */
  char terminal[9];
  char estabelecimento[33];
  char codigoStone[16];
  char referenciaTransacao[19];  /* NSU, day, month, two-digit year, hour, minute, second */
  char idIniciadorOriginal[19];
  char idRecebedorOriginal[21];
  char idRecebedorAvisado[21];
  char larguraLinha[4];
  char ksn[21];
  char dadosChip[1000];
  char fallback[6];              /* "false", "true" */
  char nomePortador[31];
  char sequenciaCartao[12];
  char nomeCurtoEstabelecimento[26];
  int32_t senhaOffline;
  int32_t assinatura;
  char pinpadFornecedor[21];
  char pinpadId[20];
  char pinpadSerie[21];
  char pinpadVersao[257];
  char cep[17];
  char cidade[36];
  char estado[36];
  char pais[4];
} DadosMsgHost;

#define TAM_CUPOM_HOST 9000u

/* What the module reads of a host answer; zeroed before each exchange, each copy cut to its
 * slot. */
typedef struct RespostaHost {
  char dataHoraHost[20];
  char codigoAutorizacao[7];
  char motivoResposta[5];
  char palavraResposta[5];       /* "APPR", "DECL", "TECH", ... */
  char valor[13];
  char tipoConta[8];             /* the authorisation's echoed AcctTp ("CRDT", "CHCK") */
  char referenciaHost[7];
  char idTransacaoHost[21];
  char dadosChip[1000];
  char cupomCliente[TAM_CUPOM_HOST];
  char cupomEstabelecimento[TAM_CUPOM_HOST];
  char textoDisplay[61];
  char textoRejeicao[129];
  char saldo[24];
  int32_t cargaTabelas;          /* operations 0 and 1: the tables are to be downloaded */
} RespostaHost;

/* ---- Filling ----------------------------------------------------------------------------- */

/* Fills the record for the operation (zeroing it first) from the log record, the request's
 * work area and the company. idRecebedorOriginal is the host id of the purchase a cancellation
 * (4) cancels, null for the others. The log record's card number is masked afterwards; the
 * chip-data steps write the CVM text and the application label into the work area. 0, or
 * -QD_EINVAL for a null record. */
int PreencheDadosMsgHost(int operacao, DadosMsgHost *msg, RegistroLogStone *registro,
                         DadosTransacaoStone *dados, const RegEmpresaStone *empresa,
                         const char *idRecebedorOriginal);

/* The chip-data steps over the work area's chip data into msg: card sequence number, CVM text,
 * cardholder name and application label taken out, the rest into msg->dadosChip. */
void TrataDadosChipHost(DadosTransacaoStone *dados, DadosMsgHost *msg);

/* What the receipts take of the exchange (texts point into msg and resposta). */
void DadosCupomDoHost(const DadosMsgHost *msg, const RespostaHost *resposta,
                      DadosCupomHost *cupom);

/* ---- Documents --------------------------------------------------------------------------- */

/* The document of the operation, written from msg (and, for operation 1, the company's table
 * versions). 0 with the text (free it with WS_LiberaTexto) and its length; 2 for an unknown
 * operation; else the binding's code. The signature flag of msg may be set (a swiped card
 * without PIN is signed). */
int MontaDocumentoHost(int operacao, DadosMsgHost *msg, const RegEmpresaStone *empresa,
                       char **texto, int32_t *tamanho);

/* Path and base-URL set of an operation: "/Report", "/Authorize", ...; set 0 terminal,
 * 1 transactions. Null for an unknown operation. */
const char *CaminhoOperacaoHost(int operacao, int *conjunto);

/* ---- Answers ----------------------------------------------------------------------------- */

/* Given the parsed answers of operations 0 and 1: the version check over a management plan
 * (its answer is the table-download flag) and the table writer of a configuration update. */
typedef int32_t (*VERIFICA_PLANO_HOST_FN)(void *contexto, const MgmtPlanRplcmnt *plano,
                                          RegEmpresaStone *empresa);
typedef void (*GRAVA_CONFIGURACAO_HOST_FN)(void *contexto, const AccptrCfgtnUpd *configuracao,
                                           RegEmpresaStone *empresa);

typedef struct TratamentoTabelasHost {
  VERIFICA_PLANO_HOST_FN verificaPlano;
  GRAVA_CONFIGURACAO_HOST_FN gravaConfiguracao;
  void *contexto;
} TratamentoTabelasHost;

/* Reads the answer text of the operation into resposta (zeroed first): 0 answer read (also a
 * rejection of operations 2, 4, 5 and 99), 2 a rejection of 0, 1 and 3, an answer of no kind
 * expected or an unreadable one, or the binding's code of an unreadable rejection. tabelas and
 * empresa serve operations 0 and 1 and may be null. */
int LeRespostaHost(int operacao, const char *texto, int32_t tamanho, RespostaHost *resposta,
                   const TratamentoTabelasHost *tabelas, RegEmpresaStone *empresa);

/* An approval (reason converted to "00") of an authorisation (2) or a cancellation (4) is
 * that request's approval only when what it echoes of the request matches: the amount (as a
 * number: leading zeros aside) and, for an authorisation, the account type. An element the
 * answer leaves out is no mismatch; declines, rejections and the other operations are not
 * compared. 1 when the answer stands, 0 when it names another transaction. */
int RespostaConfereComPedido(int operacao, const DadosMsgHost *msg, const RespostaHost *resposta);

/* ---- Exchanges --------------------------------------------------------------------------- */

/* A stand-in for the web-service client (tests): posts the text as "text/xml" to the base URL
 * of the set followed by the path; 0 with the answer (allocated, released by liberaResposta),
 * else the client's result (10 time-out). */
typedef int (*POSTA_DOCUMENTO_HOST_FN)(void *contexto, int conjunto, const char *caminho,
                                       const char *texto, int32_t tamanho, char **resposta,
                                       int32_t *tamanhoResposta);
typedef void (*LIBERA_RESPOSTA_HOST_FN)(void *contexto, char *resposta);

/* Base-URL sets of the exchanges (the set numbers of CaminhoOperacaoHost). */
#define CONJUNTO_HOST_TERMINAL 0
#define CONJUNTO_HOST_TRANSACOES 1

typedef struct OpcoesTrocaHost {
  POSTA_DOCUMENTO_HOST_FN posta;   /* null: the document goes through the web-service client */
  LIBERA_RESPOSTA_HOST_FN liberaResposta;
  void *contexto;
  TratamentoTabelasHost tabelas;
  /* The web-service client's request: the options (copied for each request; their
   * contingency set is replaced by the set's own), and per set either a contingency set, to
   * whose URLs the path is appended, or the plain base URL. */
  OpcoesRequisicao requisicao;
  ConjuntoContingencia *contingencia[2];
  const char *urlBase[2];
} OpcoesTrocaHost;

/* One exchange with msg already filled: the document is written, posted and its answer read.
 * 0 answer read, 1 time-out, 2 failure or rejection as LeRespostaHost, or a binding code. An
 * approval that does not match its request (RespostaConfereComPedido) is audited and ends as
 * 2 with resposta cleared, the road of an answer that cannot be read. */
int TrocaMensagemHost(int operacao, const OpcoesTrocaHost *opcoes, DadosMsgHost *msg,
                      RespostaHost *resposta, RegEmpresaStone *empresa);

}  // namespace stone

#endif
