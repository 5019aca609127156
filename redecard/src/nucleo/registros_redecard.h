// registros_redecard: the two records of the Redecard transaction log.
//
// RegLogRedecard (214 bytes) and its complement ComplementoLogRedecard (324 bytes) live in the
// log files, so they are byte layouts: an offset and a width per field, accessors, and the
// 16- and 32-bit words in little-endian order whatever the host. Text fields are NUL-padded.
// The complement's offsets are all gathered here, one map, so two writers never share a byte
// by accident (the consistency check is in registros_redecard.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pdv_layout.h"

namespace redecard {

// The network of both Redecard modules.
constexpr int32_t REDE_REDECARD = 5;

// ---- Transaction-log record ------------------------------------------------------------------

constexpr size_t REGLOG_REDECARD_TAMANHO = 214;

// Offsets and widths (a width counts the field's NUL when it has one).
constexpr size_t RLR_TERMINAL = 0, RLR_TERMINAL_TAM = 8;
constexpr size_t RLR_PDV = 9, RLR_PDV_TAM = 3;
constexpr size_t RLR_NSU = 12, RLR_NSU_TAM = 6;
constexpr size_t RLR_NSU_HOST = 19, RLR_NSU_HOST_TAM = 10;  // bit 127 of the answer, with NUL
constexpr size_t RLR_ESTADO = 29;
constexpr size_t RLR_CODIGO_TRN = 30;
constexpr size_t RLR_PROCESSAMENTO = 31, RLR_PROCESSAMENTO_TAM = 6;
constexpr size_t RLR_RESPOSTA = 38, RLR_RESPOSTA_TAM = 2;
constexpr size_t RLR_CODIGO_DESFEITO = 40;               // reversal records
constexpr size_t RLR_MTI_DESFEITO = 41, RLR_MTI_DESFEITO_TAM = 4;
constexpr size_t RLR_DATA = 45, RLR_DATA_TAM = 5;         // "MMDD" and NUL
constexpr size_t RLR_HORA = 50, RLR_HORA_TAM = 7;         // "hhmmss" and NUL
constexpr size_t RLR_CARTAO = 57, RLR_CARTAO_TAM = 20;    // protected on disk by the log
constexpr size_t RLR_VALOR_ADICIONAL = 80, RLR_VALOR_ADICIONAL_TAM = 13;
constexpr size_t RLR_TAXA_EMBARQUE = 93, RLR_TAXA_EMBARQUE_TAM = 10;
constexpr size_t RLR_VALOR = 112, RLR_VALOR_TAM = 13;
constexpr size_t RLR_VALIDADE = 125, RLR_VALIDADE_TAM = 5;  // YYMM and NUL
constexpr size_t RLR_PARCELAS = 130, RLR_PARCELAS_TAM = 3;
constexpr size_t RLR_AUTORIZACAO = 133, RLR_AUTORIZACAO_TAM = 7;
constexpr size_t RLR_REDE = 140;
constexpr size_t RLR_DATA_BIT15 = 141, RLR_DATA_BIT15_TAM = 5;
constexpr size_t RLR_NID = 146;
constexpr size_t RLR_NSU_DESFEITO = 147, RLR_NSU_DESFEITO_TAM = 10;
constexpr size_t RLR_BIT32 = 157, RLR_BIT32_TAM = 12;
constexpr size_t RLR_ESTABELECIMENTO = 169, RLR_ESTABELECIMENTO_TAM = 15;
constexpr size_t RLR_EMPRESA = 185, RLR_EMPRESA_TAM = 8;
constexpr size_t RLR_MODO_ENTRADA = 194, RLR_MODO_ENTRADA_TAM = 3;
constexpr size_t RLR_LINK_COMPLEMENTO = 197;              // 4 bytes, kept by the log itself
constexpr size_t RLR_NSU_RELACIONADO = 201, RLR_NSU_RELACIONADO_TAM = 6;
constexpr size_t RLR_VERSAO = 207;                        // 16-bit little-endian
constexpr size_t RLR_MEIO_PAGAMENTO = 209;                // '1' cash, '2' credit, '3' debit
// The available-balance character of a voucher sale ("VLDISP:"), kept with the transaction so
// that its answer, handled long after the request, knows whether the PDV asked for a balance
// approval.
constexpr size_t RLR_SALDO_DISPONIVEL = 210;
constexpr size_t RLR_DESFAZ_9300 = 212;                   // 1: voucher reversal as "9300"
constexpr size_t RLR_TRAT_ITEM1 = 213;                    // 1: "TRAT:" lists item 1

// Log states (byte 29).
constexpr uint8_t ESTADO_PENDENTE = 1;
constexpr uint8_t ESTADO_APROVADA = 2;
constexpr uint8_t ESTADO_FINALIZADA = 4;
// A transaction the PDV confirmed whose host confirmation the driver link has not taken yet: it
// becomes 4 once the link has it, and the start-up scan finds it here when the process ended
// first.
constexpr uint8_t ESTADO_CONFIRMADA_A_ENVIAR = 3;
constexpr uint8_t ESTADO_NAO_ENVIADA = 5;
constexpr uint8_t ESTADO_DESFEITA = 6;
constexpr uint8_t ESTADO_OFFLINE_ARMAZENADA = 33;
constexpr uint8_t ESTADO_OFFLINE_NAO_CONFIRMADA = 34;
constexpr uint8_t ESTADO_PENDENTE_CONFIRMADA = 132;
// The same for the manager's pending confirmation (134): it becomes 132 once the link has the
// frame. Every reader takes it as the 132 it is on its way to.
constexpr uint8_t ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR = 131;
constexpr uint8_t ESTADO_PENDENTE_NAO_CONFIRMADA = 134;
// The manager's refusal (135) of a transaction whose reversal only its frame carries (the log
// keeps that reversal finished from the start and sends it once): it becomes 134 once the link
// has the frame, and the start-up scan reverses again a transaction it finds here. Every reader
// takes it as 134.
constexpr uint8_t ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR = 133;
constexpr uint8_t ESTADO_ESTORNO_CONTA_CONFIRMADO = 135;
constexpr uint8_t ESTADO_DESFEITA_PDV = 137;

// The state a confirmed record waiting for the driver link to take its host confirmation
// reaches once the link has it: 4 for the PDV's, 132 for the manager's; 0 for a record that
// waits for no confirmation.
constexpr uint8_t EstadoConfirmadaEntregue(uint8_t estado) {
  return estado == ESTADO_CONFIRMADA_A_ENVIAR           ? ESTADO_FINALIZADA
         : estado == ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR ? ESTADO_PENDENTE_CONFIRMADA
                                                          : 0;
}

// Transaction codes the records themselves tell apart.
constexpr uint8_t CODIGO_ABERTURA_TERMINAL = 1;
constexpr uint8_t CODIGO_DESFAZIMENTO = 8;
constexpr uint8_t CODIGO_CARGA_TABELAS = 12;

struct RegLogRedecard {
  uint8_t bytes[REGLOG_REDECARD_TAMANHO];
};

// ---- Complement record -------------------------------------------------------------------------

constexpr size_t COMPLEMENTO_REDECARD_TAMANHO = 324;

constexpr size_t CLR_NOME_ISSUER = 0, CLR_NOME_ISSUER_TAM = 21;        // 20 and NUL
constexpr size_t CLR_CODIGO_REFERENCIADO = 21;                          // refunds; 131 offline
constexpr size_t CLR_DATA_REFERENCIADA = 22, CLR_DATA_REFERENCIADA_TAM = 5;
constexpr size_t CLR_BIT124 = 32, CLR_BIT124_TAM = 21;                 // bit-124 text sent
constexpr size_t CLR_CODIGO_ISSUER = 53, CLR_CODIGO_ISSUER_TAM = 2;
constexpr size_t CLR_BIT47_020 = 55, CLR_BIT47_020_TAM = 21;           // 20 and NUL
constexpr size_t CLR_PLANO = 82, CLR_PLANO_TAM = 3;                    // private-label plan
constexpr size_t CLR_REFERENCIA_CUPOM = 103, CLR_REFERENCIA_CUPOM_TAM = 21;
constexpr size_t CLR_MODO_CODIGO_BARRAS = 124;                         // bill's bar code entry
constexpr size_t CLR_MARCA_TRILHA = 125;                               // 0xFF: packed
constexpr size_t CLR_TRILHA_COMPACTADA = 126, CLR_TRILHA_COMPACTADA_TAM = 24;
constexpr size_t CLR_TRILHA_TEXTO_TAM = 49;                            // text form from 125
constexpr size_t CLR_DESCRITOR_PRODUTO = 150, CLR_DESCRITOR_PRODUTO_TAM = 10;
constexpr size_t CLR_CARTAO_COMPACTADO = 160, CLR_CARTAO_COMPACTADO_TAM = 8;
constexpr size_t CLR_SEM_CONTATO = 171;                                // '1' contactless
constexpr size_t CLR_POSICAO_TICKET = 174;                             // 32-bit, 0 = none
constexpr size_t CLR_ROTULO_CHIP = 178, CLR_ROTULO_CHIP_TAM = 16;
constexpr size_t CLR_CRIPTOGRAMA = 194, CLR_CRIPTOGRAMA_TAM = 16;
constexpr size_t CLR_MOEDA = 210, CLR_MOEDA_TAM = 4;                   // 3 and NUL
constexpr size_t CLR_VALOR = 214, CLR_VALOR_TAM = 13;
constexpr size_t CLR_VALOR_ADICIONAL = 227, CLR_VALOR_ADICIONAL_TAM = 13;
constexpr size_t CLR_BIT47_003A = 248, CLR_BIT47_003A_TAM = 10;
constexpr size_t CLR_BIT47_003B = 258, CLR_BIT47_003B_TAM = 10;
constexpr size_t CLR_CODIGO_OFFLINE = 268;                             // code of an offline approval
constexpr size_t CLR_ANO = 273, CLR_ANO_TAM = 5;                       // "YYYY" and NUL
constexpr size_t CLR_FLAG_ASSINATURA = 278;
constexpr size_t CLR_FLAG_SENHA = 279;
constexpr size_t CLR_TEXTO_ASSINATURA = 280, CLR_TEXTO_ASSINATURA_TAM = 33;
constexpr size_t CLR_DATA_INSERCAO = 313, CLR_DATA_INSERCAO_TAM = 4;   // "MMDD"
constexpr size_t CLR_REGISTRO_EMV = 317;                               // 32-bit, 0 = none
constexpr size_t CLR_FLAG_RESULTADO_CHIP = 321;

constexpr uint8_t MARCA_TRILHA_COMPACTADA = 0xFF;

// Entry mode of a bill's bar code at 124, one meaning for every writer and reader: '0' the code
// came from a reader (44 digits), '1' it was typed (the 47- or 48-digit line).
constexpr char MODO_CODIGO_BARRAS_LEITOR = '0';
constexpr char MODO_CODIGO_BARRAS_DIGITADO = '1';

struct ComplementoLogRedecard {
  uint8_t bytes[COMPLEMENTO_REDECARD_TAMANHO];
};

static_assert(sizeof(RegLogRedecard) == REGLOG_REDECARD_TAMANHO);
static_assert(sizeof(ComplementoLogRedecard) == COMPLEMENTO_REDECARD_TAMANHO);

// ---- Accessors -----------------------------------------------------------------------------------

// The field at an offset, as text (the caller keeps to the field's width).
char *CampoRegLog(RegLogRedecard *registro, size_t offset);
const char *CampoRegLog(const RegLogRedecard *registro, size_t offset);
char *CampoComplemento(ComplementoLogRedecard *complemento, size_t offset);
const char *CampoComplemento(const ComplementoLogRedecard *complemento, size_t offset);
// Copies at most `tamanho` characters of the text (up to its NUL) and NULs the rest of the field.
void GravaCampoRegLog(RegLogRedecard *registro, size_t offset, size_t tamanho, const char *texto);
void GravaCampoComplemento(ComplementoLogRedecard *complemento, size_t offset, size_t tamanho,
                           const char *texto);
// The length of a field's text: up to its first NUL, at most `tamanho`.
size_t TamanhoCampoRegLog(const RegLogRedecard *registro, size_t offset, size_t tamanho);
size_t TamanhoCampoComplemento(const ComplementoLogRedecard *complemento, size_t offset,
                               size_t tamanho);

uint16_t VersaoRegLog(const RegLogRedecard *registro);
void DefineVersaoRegLog(RegLogRedecard *registro, uint16_t versao);
/* A request's log record as its handling starts: terminal, PDV, merchant, code, NID and version
 * from the request header, state pending; every other byte zero. */
void PreencheRegLogRequisicao(RegLogRedecard *registro, const HeaderPdv *cabecalho);
uint32_t PosicaoTicketComplemento(const ComplementoLogRedecard *complemento);
void DefinePosicaoTicketComplemento(ComplementoLogRedecard *complemento, uint32_t posicao);
uint32_t RegistroEmvComplemento(const ComplementoLogRedecard *complemento);
void DefineRegistroEmvComplemento(ComplementoLogRedecard *complemento, uint32_t registro);

// The log's record filter: a record of network 5 whose transaction code is neither 1
// (terminal opening) nor 12 (table load) carries a complement.
int RegistroTemComplemento(const void *registro);

// A card sale keeps no track at rest: the track slot becomes an empty packed track (marker
// 0xFF and 24 bytes of 'F' digits), whatever the request carried; a text track left at 125
// (49 bytes) is cleared first.
void GravaTrilhaVaziaComplemento(ComplementoLogRedecard *complemento);

}  // namespace redecard
