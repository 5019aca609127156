// ticket_redecard: the reprint ticket file and the two file routines under it.
//
// log/tck_<MMDD>.005 (MMDD of the answered transaction's log record) is a sequence of
// 1512-byte records after a first record of zeros, so that position 0 means "no ticket":
// host NSU (10 bytes with its NUL), the print length (16-bit little-endian) and up to 1500
// bytes of print items scrambled with CifraValorConfig. The record's position goes into the
// transaction's complement (offset 174).
#pragma once

#include <stdint.h>

#include "registros_redecard.h"

namespace redecard {

constexpr uint32_t TAM_REG_TICKET = 1512;
constexpr uint32_t MAX_IMPRESSAO_TICKET = 1500;
constexpr uint32_t POS_TICKET_TAMANHO = 10;
constexpr uint32_t POS_TICKET_IMPRESSAO = 12;

// Stores the print items (items [n + 1][type][n bytes]) of the answered transaction: more than
// 1500 bytes are cut at the last item boundary that fits (audited). The position goes into the
// complement. 0, or -1 when the ticket could not be written whole (position then left 0).
int GravaTicketReimpressao(const RegLogRedecard *regLog, ComplementoLogRedecard *complemento,
                           const uint8_t *impressao, uint32_t tamanho);

// Appends the data to an existing file (its end offset into *posicao), or creates the file
// with `tamanho` zero bytes and then the data (*posicao = tamanho). 0, or -1 when the file
// cannot be opened or created or a write fails.
int GravaOuAcrescentaArquivo(const char *caminho, const void *dados, uint32_t tamanho,
                             uint32_t *posicao);
// Reads exactly `tamanho` bytes at the 32-bit position: 0, else -1.
int LeRegistroArquivo(const char *caminho, void *buffer, uint32_t tamanho, uint32_t posicao);

}  // namespace redecard
