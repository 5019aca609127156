// ticket_redecard: reprint tickets (see ticket_redecard.h).
#include "ticket_redecard.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "chavemestra.h"
#include "qd_byteorder.h"
#include "qd_file.h"
#include "qd_mem.h"
#include "raiz_produto.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// The bytes of whole items that fit in `limite`.
uint32_t CorteEmItem(const uint8_t *itens, uint32_t tamanho, uint32_t limite) {
  // The first byte of an item counts the bytes after it, so the next item starts at pos + 1 +
  // itens[pos]. With a limit of 1500, an item at 1490 whose length byte is 12 would end at 1503,
  // so the cut stays at 1490. An item that declares more bytes than tamanho leaves is dropped too.
  uint32_t pos = 0;
  while (pos < tamanho) {
    const uint32_t proximo = pos + 1u + itens[pos];
    if (proximo > limite || proximo > tamanho) break;
    pos = proximo;
  }
  return pos;
}

// A short write counts as a failure even when the status is 0.
bool GravaTudo(QD_FILE **arquivo, const void *dados, uint32_t tamanho) {
  uint32_t n = 0;
  return QD_FileWrite(arquivo, &n, dados, tamanho) == 0 && n == tamanho;
}

}  // namespace

int GravaOuAcrescentaArquivo(const char *caminho, const void *dados, uint32_t tamanho,
                             uint32_t *posicao) {
  QD_FILE *arquivo = nullptr;
  if (QD_FileOpen(&arquivo, caminho, QD_FILEMODE_OPEN_EXISTING | QD_FILEMODE_READWRITE,
                  nullptr) == 0) {
    int64_t fim = 0;
    // The end offset is bounded before the write, so that the record's position and its end both
    // fit in 32 bits.
    bool ok = QD_FileSeek(&arquivo, &fim, 0, SEEK_END) == 0 && fim <= UINT32_MAX - tamanho &&
              GravaTudo(&arquivo, dados, tamanho);
    // The close stands first in the condition so that it also runs after a failed write.
    ok = QD_FileClose(&arquivo) == 0 && ok;
    if (!ok) return -1;
    *posicao = static_cast<uint32_t>(fim);
    return 0;
  }
  if (QD_FileOpen(&arquivo, caminho, QD_FILEMODE_CREATE_NEW | QD_FILEMODE_READWRITE, nullptr) != 0)
    return -1;
  // The zero block is as long as one record: with 1512-byte tickets the first lands at 1512 and
  // the next at 3024.
  void *zeros = QD_MemMallocEx(tamanho, QD_MEM_ZERO, 0);
  bool ok = zeros != nullptr && GravaTudo(&arquivo, zeros, tamanho) &&
            GravaTudo(&arquivo, dados, tamanho);
  if (zeros != nullptr) QD_MemFree(zeros);
  ok = QD_FileClose(&arquivo) == 0 && ok;
  if (!ok) return -1;
  *posicao = tamanho;
  return 0;
}

int LeRegistroArquivo(const char *caminho, void *buffer, uint32_t tamanho, uint32_t posicao) {
  QD_FILE *arquivo = nullptr;
  if (QD_FileOpen(&arquivo, caminho, QD_FILEMODE_OPEN_EXISTING | QD_FILEMODE_READ, nullptr) != 0)
    return -1;
  uint32_t n = 0;
  QD_STATUS rc = QD_FileReadAt(&arquivo, &n, buffer, tamanho, posicao);
  QD_FileClose(&arquivo);
  // A record cut short by the end of the file is an error, not a partial result.
  return rc == 0 && n == tamanho ? 0 : -1;
}

int GravaTicketReimpressao(const RegLogRedecard *regLog, ComplementoLogRedecard *complemento,
                           const uint8_t *impressao, uint32_t tamanho) {
  uint8_t registro[TAM_REG_TICKET] = {};
  // A null print still stores a record, with length 0.
  if (impressao == nullptr) tamanho = 0;
  uint32_t n = tamanho;
  if (n > MAX_IMPRESSAO_TICKET) {
    n = CorteEmItem(impressao, tamanho, MAX_IMPRESSAO_TICKET);
    AuditErroRedecard("GravaTicketReimpressao", "Impressao de %u bytes cortada em %u", tamanho, n);
  }
  if (n > 0) memcpy(registro + POS_TICKET_IMPRESSAO, impressao, n);
  // Done on the record's own copy, so the caller's items stay as they were.
  CifraValorConfig(registro + POS_TICKET_IMPRESSAO, n);
  QD_PutUInt16Le(registro + POS_TICKET_TAMANHO, static_cast<uint16_t>(n));
  memcpy(registro, CampoRegLog(regLog, RLR_NSU_HOST), RLR_NSU_HOST_TAM);
  registro[RLR_NSU_HOST_TAM - 1] = '\0';

  char caminho[64];
  snprintf(caminho, sizeof caminho, "/morvo/./log/tck_%.4s.%03d", CampoRegLog(regLog, RLR_DATA),
           REDE_REDECARD);
  uint32_t posicao = 0;
  int rc = GravaOuAcrescentaArquivo(PathRelativoRaiz(caminho), registro, TAM_REG_TICKET, &posicao);
  QD_MemWipe(registro, sizeof registro);
  // A failed write also clears any position the complement already held.
  DefinePosicaoTicketComplemento(complemento, rc == 0 ? posicao : 0);
  return rc;
}

}  // namespace redecard
