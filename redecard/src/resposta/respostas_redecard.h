// respostas_redecard: the PDV replies the Redecard handlers share, and the two table pushes the
// module sends the PDV interface manager on its own.
//
// A reply is built in the module's reply area (ContextoRedecard::areas.resposta) from the
// current request's header, with its result in byte 2, and sent by the caller with
// EnviaMensagemPdvLimpa, which zero-fills it afterwards.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "layout_redecard.h"
#include "registros_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

constexpr size_t TAM_CAMPO_H = 87;  // [86]['H'] and 85 characters

// Header copy, result (15: byte 2 0 and byte 3 15), item 'D' with the text and item 'H' with
// the code; then the whole request area is zero-filled. The reply's length.
uint16_t MontaRespostaPdv(ContextoRedecard *ctx, uint8_t resultado, const char *texto,
                          const char *codigo);
// The same reply from the given request's header (28 bytes) into saida, which holds at least
// 30 + the text's item + TAM_CAMPO_H bytes; nothing else is touched. The reply's length.
uint16_t MontaRespostaPdvDe(const uint8_t *requisicao, uint8_t *saida, uint8_t resultado,
                            const char *texto, const char *codigo);
// MontaRespostaPdv's reply, sent at once.
void RespondeRequisicao(ContextoRedecard *ctx, uint8_t resultado, const char *texto,
                        const char *codigo);
// A refused transaction request: MontaRespostaPdv's reply with the chip record of the kind in
// the transaction data (AcrescentaRegistroEmvPdv), sent at once.
void RespondeRecusaTrn(ContextoRedecard *ctx, uint8_t resultado, const char *texto,
                       const char *codigo);
// Header copy with the result and no data: 30.
uint16_t RespostaSemDados(ContextoRedecard *ctx, uint8_t resultado);
// The given request's header into saida with the result and, with a text, one item 'D'.
uint16_t MontaRespostaCabecalho(const uint8_t *requisicao, uint8_t *saida, uint8_t resultado,
                                const char *texto);
// One short item [n + 1][type][text]; the bytes written.
uint32_t MontaCampoPdv(uint8_t tipo, uint8_t *destino, const char *texto);
// Appends an item to a ';'-separated list of at most `tamanho` bytes with its NUL.
void AcrescentaItemLista(char *lista, size_t tamanho, const char *item);
// Writes the result block 'H' (87 bytes) with the two-character code.
uint32_t MontaCampoHCodigo(uint8_t *destino, const char *codigo);

// Replies from a log record (the request is no longer there): result 131, "Servico indisp."
// and "TM"; with comChip the chip record "R11" of kind '1'. The length in *tamanho.
void MontaRespostaServicoIndisp(const ContextoRedecard *ctx, uint8_t *saida,
                                const RegLogRedecard *regLog, int comChip, uint16_t *tamanho);
// 'H' "TM", then '5' "ECHO:" and the host NSU, then the optional chip record.
void MontaRespostaEcoPdv(const ContextoRedecard *ctx, uint8_t *saida,
                         const RegLogRedecard *regLog, uint16_t *tamanho, int comChip);

// Result 0, 'D' "Terminal Aberto" and the item 'C' of the company's configuration record.
uint16_t MontaRespostaTerminalAberto(ContextoRedecard *ctx, uint8_t *confEmpresa);
// A closing request: code 2 is answered "Terminal Fechado" / "00" at once, code 4 not at all.
void TrataFechamentoPdv(ContextoRedecard *ctx);
// Appends the chip record "R11" to the reply of a chip transaction with a known range and
// chip marker '2' ("54" for codes 35 and 16, else "Z3"); the reply's new length.
uint16_t AcrescentaRegistroEmvPdv(ContextoRedecard *ctx, uint8_t codigoTrn, uint16_t tamanho);

// Pushes: the table clean-up (0xFE, 'y' "1;3;") and the company's product table (0xFE, 21-byte
// 'd', 'c', 'f' items).
void EnviaLimpezaTabelasPdv();
void EnviaTabelaProdutos(ContextoRedecard *ctx, EmpresaRedecard *empresa);

}  // namespace redecard
