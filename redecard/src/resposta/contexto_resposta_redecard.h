// contexto_resposta_redecard: the answer context, one record per host answer being handled.
//
// The reader fills it from the parsed answer (IsoLeitura) and the matched time-out entry; the
// answer handlers and the receipt routines read it and write the print buffer and the two copy
// texts into it. One answer is handled at a time (under the module's transaction mutex), so one
// record serves the process; it is wiped after every answer because it held the masked card,
// the answer's fields and the receipts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"
#include "iso_le.h"
#include "registros_redecard.h"

namespace redecard {

struct LayoutRedecard;

constexpr uint32_t TAM_IMPRESSAO_CUPOM = 4000;
constexpr uint32_t TAM_COPIA_CUPOM = 9000;
constexpr uint32_t TAM_TEXTO_MENSAGEM = 115;
constexpr uint32_t TAM_TEXTO_DISPLAY = 1000;
constexpr size_t MAX_TEXTO_ITEM_D = 254;  // the text of a PDV 'D' item (a length byte of 255)
constexpr unsigned MAX_BIT_RESPOSTA = 127;  // bit 128 has no slot
constexpr uint32_t COLUNAS_CUPOM_PADRAO = 38;

// Network-management code of bit 70.
constexpr uint8_t GERENCIA_001 = 3;
constexpr uint8_t GERENCIA_002 = 4;
constexpr uint8_t GERENCIA_OUTRO = 255;

struct RespostaRedecard {
  const LayoutRedecard *layout;  // the host layout whose receipt rules apply (null: L0601)
  char mti[5];
  char cabecalho[3];  // "000" unless the answer came with a header
  uint8_t bitmap[16];
  uint8_t bytesBitmap;
  IsoCampoLido campos[MAX_BIT_RESPOSTA + 1];  // by bit number, into the answer buffer
  char codigoResposta[3];                     // bit 39
  char textoDisplay[TAM_TEXTO_DISPLAY];
  uint16_t tamDisplay;
  char segundoDisplay[20 + 1];
  char tipoAutorizacao;  // bit 62 kind 'A'; blank by default
  uint8_t cupomHost;     // bit 62 announced a receipt, or one was printed from it
  char textoMensagem[TAM_TEXTO_MENSAGEM];
  const char *continuacao;  // the text after the first '@' of bit 62
  uint16_t tamContinuacao;
  uint8_t impressao[TAM_IMPRESSAO_CUPOM];  // print items [n + 1]['I'][n] and [1]['/']
  uint16_t tamImpressao;
  uint8_t codigoGerencia;
  char terminal[8 + 1];          // bit 41
  char estabelecimento[15 + 1];  // bit 42
  // From the matched time-out entry.
  char cartaoMascarado[19 + 1];
  char data[4 + 1];
  char hora[6 + 1];
  char mtiRequisicao[4 + 1];
  uint8_t codigoA;
  uint8_t flagChip;
  EmpresaRedecard *empresa;
  const RegIssuer *issuer;
  // The answered transaction (set by the answer handler) and the request data it came from.
  RegLogRedecard *regLog;
  ComplementoLogRedecard *complemento;
  const DadosTrnPdv *dados;
  char tipoCupom;              // receipt kind the handler set ('0' credit, '1' debit, ...)
  char dataCancelamento[10 + 1];  // "MMDDhhmmss" kept from bit 90
  char dataModulo[8 + 1];         // the module's date text "MM/DD/YY"
  // Receipt state.
  char copias[2][TAM_COPIA_CUPOM];
  uint32_t tamCopias[2];
  uint8_t copiaAtual;  // 0 the receipt, 1 the reduced ticket
  uint32_t colunas;    // characters of a print item
  uint8_t voucher;
  char saldoDisponivel[39 + 1];  // digits only, kept for the PDV
};

// Wipes the record and sets the defaults of a new answer: header "000", authorisation kind
// blank, network-management code 255, 38 columns, the first copy text current. The module's
// date text survives; the receipts follow the rules of `layout`, which every answer that
// prints a receipt must have.
void IniciaContextoResposta(RespostaRedecard *resposta, const LayoutRedecard *layout);
// The answer's MTI, header, bitmap and field locations, the response code (bit 39), answer
// terminal (41) and merchant (42) and the network-management code (70). The fields keep
// pointing into the answer buffer of `leitura`. 0, or -1 for a null argument.
int PreparaContextoResposta(RespostaRedecard *resposta, const IsoLeitura *leitura);
// What the matched time-out entry gives the answer: masked card, date, time, request MTI,
// code A and chip flag.
void CopiaEntradaTimeoutResposta(RespostaRedecard *resposta, const EntradaTabTimeout *entrada);
// The module's date text "MM/DD/YY" of a day (month 1-12, day 1-31, any year).
void DefineDataModulo(RespostaRedecard *resposta, int ano, int mes, int dia);
// The module's date text from the clock (qd_relogio) today: at start and at the day change,
// so the summaries print the year of the day they are made.
void AtualizaDataModulo(RespostaRedecard *resposta);
// Display text of the answer, cut to what a 'D' item holds.
void DefineDisplayResposta(RespostaRedecard *resposta, const char *texto, size_t tamanho);
// The field of a bit as located (null data when absent or out of range).
IsoCampoLido CampoResposta(const RespostaRedecard *resposta, unsigned bit);
// The host layout of the answer, as IniciaContextoResposta set it.
const LayoutRedecard *LayoutDaResposta(const RespostaRedecard *resposta);
// Zero-fills the whole record (it held card data and receipts).
void LimpaContextoResposta(RespostaRedecard *resposta);

}  // namespace redecard
