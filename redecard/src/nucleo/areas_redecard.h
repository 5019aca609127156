// areas_redecard: the Redecard module's work areas, company record and table entries.
//
// Every handler of the module works under the one transaction mutex, one request at a time, so
// the work areas are one each per module (they live in the module context, layout_redecard.h).
// The areas that may hold card data are cleared at the start of every request and wiped after
// it. None of these records is stored as it is, except EntradaTabEnvioEmv (16 bytes, in the EMV
// send-table file), whose layout is therefore fixed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bm_queue.h"
#include "cifraregistro.h"
#include "config_redecard.h"
#include "qd_inifile.h"
#include "registros_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

// ---- Request, reply and host areas ---------------------------------------------------------------

constexpr size_t TAM_AREA_REQUISICAO = 2500;
constexpr size_t TAM_AREA_RESPOSTA = 2500;
constexpr size_t TAM_AREA_MSG_HOST = 4096;
constexpr size_t TAM_CARTAO_MASCARADO = 41;

struct AreasRedecard {
  // The PDV request being handled: the 30-byte header and its data.
  uint8_t requisicao[TAM_AREA_REQUISICAO];
  uint16_t tamRequisicao;
  // The PDV reply being built.
  uint8_t resposta[TAM_AREA_RESPOSTA];
  uint16_t tamResposta;
  // The host message being built; its first 4 characters are the MTI.
  char msgHost[TAM_AREA_MSG_HOST];
  uint16_t tamMsgHost;
  // The current log record and complement, the earlier transaction a refund or cancellation
  // refers to, and a second complement.
  RegLogRedecard regLog;
  ComplementoLogRedecard complemento;
  RegLogRedecard regReferenciado;
  ComplementoLogRedecard complementoReferenciado;
  char cartaoMascarado[TAM_CARTAO_MASCARADO];
};

// ---- Transaction data of one request ---------------------------------------------------------------

constexpr size_t MAX_RESPOSTAS_PROMPT = 19;
constexpr size_t TAM_TEXTO_TAG023E024 = 99;  // each of the four texts of 023 and 024
constexpr size_t MAX_PARES_PROMPT = 16;
constexpr size_t MAX_SLOTS_KSN = 6;
constexpr size_t MAX_PIN_BLOCKS = 3;

// One answer of the "CNFP" items.
struct RespostaPrompt {
  char indice[3 + 1];
  uint8_t numPares;
  struct {
    char codigo[3 + 1];
    char valor[2 + 1];
  } pares[MAX_PARES_PROMPT];
  char texto[16 + 1];
};

// Offline/advice marker of a request ("EMV:" third value).
constexpr char MARCA_OFFLINE = '0';
constexpr char MARCA_ADVICE = '1';

struct DadosTrnPdv {
  uint8_t codigoTrn;  // first byte: the transaction code ("kind" of the parameter builders)
  uint16_t versao;    // version word of the request
  char tipoTransacao; // transaction kind character of the card checks ('0', '1', ... '>')
  uint8_t codigoTemplate;  // host-message template the parameter builder chose (0: the kind)
  char codigoProcessamento[6 + 1];
  // Card: the card number or the track-2 text (sentinels dropped); track 1; holder name.
  char cartao[40 + 1];
  char trilha1[99 + 1];
  char nomePortador[26 + 1];
  char validade[4 + 1];  // YYMM
  char digitadoPinpad;   // 1: "CMT:" (card typed at the PIN pad)
  char flagTrilha1;      // 1: the request said it had a track 1
  char codigoSeguranca[5 + 1];
  // Amounts, instalments, dates.
  char valor[12 + 1];
  char valorAdicional[12 + 1];
  char segundoValor[12 + 1];
  char parcelas[2 + 1];
  char dataReferenciada[8 + 1];
  char dataPreDatada[6 + 1];       // YYMMDD
  char dataPrimeiraParcela[4 + 1];
  char valorEntrada[12 + 1];
  char taxaJuros[6 + 1];
  char valorParcela[12 + 1];
  char codigoPlano[2 + 1];
  char codigoAutorizacao[6 + 1];
  char itemPrivateLabel[11 + 1];
  char numVencimentos[2 + 1];
  char taxaEmbarque[12 + 1];
  char areaProduto[20];            // cleared per request; the product code is its second byte
  char saldoDisponivel;            // available-balance character of voucher sales
  char meioPagamento;              // bill payments: '1' cash, '2' credit, '3' debit
  // Entry mode and capture flags.
  char modoEntrada[50 + 1];
  char flagsCaptura[8];
  // PIN blocks and the PIN-pad data of "DPIN:".
  char pinBlocks[MAX_PIN_BLOCKS][32 + 1];
  char serialPinpad[20 + 1];
  char tipoPinpad[10 + 1];
  char textoPinpad1[20 + 1];
  char textoPinpad2[20 + 1];
  char versaoPinpad[20 + 1];
  char dadosPinpad[43 + 1];
  // Client interface, version, echo, contactless, test-card values.
  char espec[10 + 1];
  char versaoCliente[15 + 1];
  char eco[9 + 1];
  char semContato;                 // '1': "CTLS:1"
  char binTeste[9 + 1];            // "BIN:"
  char codigoServico[3 + 1];       // "SCODE:"
  char ksn[MAX_SLOTS_KSN][20 + 1]; // "KSNKC:"
  // Chip data ("EMV:" or "DPCHIP:").
  char dadosChip[400 + 1];
  char chipPresente;               // "EMV:" came
  char dpchipPresente;             // "DPCHIP:" came
  char flagChip;
  char marcaChip;
  char segundaMarcaChip;
  char marcaFallback;
  char caracteresSenha[2];
  char codigoCvm[4 + 1];
  char valorEmvExtra[10 + 1];      // third value of "EMV:"
  char marcaOfflineAdvice;         // MARCA_OFFLINE, MARCA_ADVICE, else online
  char sequenciaCartao[10 + 1];    // tag 5F34
  char tag9F0B[90 + 1];
  char tag9F6E[100 + 1];
  char dadosSemContato[32 + 1];
  char flagChipTimeout;            // copied into the time-out entry
  // Enciphered card data.
  char modoCriptografia;           // '3' when the PDV sent no "TCRIP:"
  char tipoCriptografia[3 + 1];
  char tipoCriptografiaPresente;
  char dadosCifrados;
  char indicadorCriptografia;      // '6': the card number travels enciphered
  char cartaoCifrado[24 + 1];
  char trilha2Cifrada[40 + 1];
  char trilha1Cifrada[100 + 1];
  // Issuer prompts, CTAH, peripheral, bill payments.
  RespostaPrompt respostas[MAX_RESPOSTAS_PROMPT];
  uint8_t numRespostas;
  char ctah[11 + 1];
  char periferico;
  char codigoBarras[48 + 1];
  char modoCodigoBarras;           // '0' reader, '1' typed line
  // ---- AVS query (code 22): the cardholder's data the issuer checks the address against.
  char cepAvs[9 + 1];
  char enderecoAvs[8 + 1];         // the digits of address, number and complement, first 8
  char cpfAvs[11 + 1];
  // ---- Bill payments (code 242): the payment data after the bar code ----
  char dataVencimento[8 + 1];
  char segundoValorPagamento[12 + 1];
  char terceiroValorPagamento[12 + 1];
  char valorAcrescimo648[12 + 1];  // "VLRADD:" element 648
  char valorAcrescimo2047[12 + 1]; // "VLRADD:" element 2047
  char nsuServico[15 + 1];         // "NSUSERV:" of a payment refund
  char documentoPagamento[9 + 1];  // the refunded payment's document
  // ---- Bill-payment service (L0503): the host message found by its MTI ("": by the code) ----
  char mtiTemplate[4 + 1];
  uint8_t subServicoConta;         // 16 cash, 18 debit card, for transaction code 64
  // ---- Bill payment by a debit sale (a layout without bill payments through card sales) ----
  char pagamentoContaDebito;       // '1': set by a debit sale whose "TRN:" is "58", taken over
                                   // by a refund from the sale it refunds
  // ---- Texts the host takes in bit 47's 023 (the first two) and 024 (the other two) ----
  char textosTag023e024[4][TAM_TEXTO_TAG023E024 + 1];
};

// ---- Company record -----------------------------------------------------------------------------

// Company state byte.
constexpr uint8_t EMPRESA_LIVRE = 0;
constexpr uint8_t EMPRESA_ABERTA = 1;
constexpr uint8_t EMPRESA_REABRIR = 2;
constexpr uint8_t EMPRESA_ABRINDO = 3;
constexpr uint8_t EMPRESA_A_ABRIR = 5;
constexpr uint8_t EMPRESA_TABELAS_CARREGADAS = 6;

constexpr size_t TAM_VERSAO_TABELA = 11;
constexpr uint32_t CAPACIDADE_EMPRESAS = 2000;

// One record of the EMV send table (file format: 16 bytes as in memory).
struct EntradaTabEnvioEmv {
  char data[4];         // MMDD of the daily control file
  char chave[6];        // transaction key
  uint8_t registro[4];  // record number in the control file, 32-bit little-endian
  uint8_t estado;       // 1 = pending
  uint8_t zero;
};
static_assert(sizeof(EntradaTabEnvioEmv) == 16);

struct EmpresaRedecard {
  uint16_t versao;
  char codigo[8 + 1];
  uint8_t estado;
  uint8_t estadoCarga;  // 0 none, 1 load to start, 2 and 3 in progress
  char versaoTabelaLida[TAM_VERSAO_TABELA];
  char versaoTabela[TAM_VERSAO_TABELA];  // blank when the tables failed their hash check
  uint8_t cargaPendente;
  int32_t dataUltimaInicializacao;
  int32_t horarioUltimaInicializacao;
  uint8_t *confEmpresa;               // the 688-byte .cnf copy
  ConfigEmpresaRedecard *config;      // the company's configuration values
  void *filaOffline;                  // the company's offline queue
  TabelasRedecard tabelas;
  GrupoChavesA chavesA;
  GrupoChavesB chavesB;
  int32_t recarregar;                 // 1: reload the configuration on the next request
  int32_t bloqueioVoucher;
  int32_t bloqueioDebito;
  EntradaTabEnvioEmv *tabEnvioEmv;
  void *arqTabEnvioEmv;
  uint32_t numEnvioEmv, capEnvioEmv, cursorEnvioEmv;
  int32_t multiBandeira;
  CarimboArquivo carimboConfigLocal;
  int64_t ultimaVerificacaoConfigLocal;
  int32_t imprimeTicketCliente;
  int32_t bandeiraPadraoHabilitada;
  int32_t ambienteRecargaPos;
  int32_t fuelCtrl;
  int32_t bloqueiaColetaCvv;
  uint8_t assinatura[ASSINATURA_ACUMULADOR];
  uint16_t contadorChip;
  int64_t ultimaPassagemOffline;      // process-clock seconds of the last offline pass
  // ---- Terminal opening: the merchant number of the last opening answer (bit 42) ----
  char estabelecimentoAbertura[15 + 1];  // empty until an answer brings a valid one
};

// ---- Pending host requests, held requests, last transactions ------------------------------------

constexpr uint32_t MAX_TAB_TIMEOUT = 1999;
struct EntradaTabTimeout {
  int64_t expira;  // seconds
  char terminal[8 + 1];
  char nsu[6 + 1];
  uint8_t naoUsado1[4];
  char empresa[8 + 1];
  uint8_t codigoEntrada;  // the transaction code, or 130 / 131 for offline and advice sends
  char cartaoMascarado[19 + 1];
  char data[4 + 1];
  char hora[6 + 1];
  char mti[4 + 1];
  uint8_t naoUsado2[20];
  char estabelecimento[15];
  uint8_t codigoA;
  uint8_t codigoB;
  uint8_t flagChip;
  char chaveEnvioEmv[14];  // MMDD, 6-byte transaction key, 4-byte control record number
};

constexpr uint32_t MAX_PDV_AGUARDANDO = 199;
struct EntradaPdvAguardando {
  char empresa[8];
  char terminal[8];
  uint8_t byte;
  uint8_t *requisicao;  // heap copy
  uint32_t tamanho;     // the module reads the low 16 bits
  int32_t carga;
};

constexpr uint32_t MAX_ULTIMA_TRN = 100000;
struct EntradaUltimaTrn {
  char empresa[8];
  char terminal[8];
  char ano[4];
  char data[4];
  char nsu[6];
  uint8_t nid;
  uint8_t reserva;
};

// ---- Reversals and cash-back ---------------------------------------------------------------------

struct RegDesfazimento {
  RegLogRedecard regLog;
  ComplementoLogRedecard complemento;
  uint8_t flagDesfazimento;  // byte 212 of the source record
  DadosTrnPdv dados;
};

// The reversal retry table's bound: past it the table grows and names itself full.
constexpr uint32_t MAX_TAB_DESFAZIMENTO = 1000;
constexpr uint32_t INTERVALO_INICIAL_DESFAZIMENTO = 600;
struct EntradaTabDesfazimento {
  uint8_t livre;  // 1 free, 0 in use
  char nsu[6];
  char data[4];
  int64_t proximaTentativa;
  int32_t intervalo;
  int32_t tentativas;
  char empresa[8 + 1];
};

constexpr uint32_t MAX_TAB_CASHBACK = 100000;
struct EntradaTabCashBack {
  char empresa[8];
  uint8_t reserva1[8];
  char data[4];
  uint8_t reserva2[20];
  char nsu[6];
  uint8_t reserva3[8];
  int64_t insercao;
  uint8_t reserva4[4];
  void *bloco;  // freed when the entry is removed
};

// The undo-request queue: 30-byte items (copies of a request header), room for 2000.
constexpr uint32_t TAM_ITEM_FILA_DESFAZIMENTO = 30;
constexpr uint32_t CAPACIDADE_FILA_DESFAZIMENTO = 2000;
using FilaDesfazimentoPdv = BM_Queue_st *;

// Clears the per-request areas (the log record work copies, complements, masked card) and the
// transaction data.
void LimpaAreasTransacao(AreasRedecard *areas, DadosTrnPdv *dados);
// Wipes every area that may have held card data (after every PDV request).
void ApagaAreasRequisicao(AreasRedecard *areas, DadosTrnPdv *dados);

}  // namespace redecard
