// recibo_pdv: the receipt of a confirmation (see recibo_pdv.h).
#include "recibo_pdv.h"

#include <string.h>

#include "pdv_layout.h"
#include "qd_md5.h"

// Links a confirmation to its receipt by digest: MontaReciboPdv hashes the message through
// DigestoMsgPdv and LeReciboPdv hands that digest back, so a holder of the confirmation can
// compare it with its own DigestoMsgPdv result.
static_assert(PDV_TAM_RECIBO == PDV_TAM_HEADER + PDV_TAM_DADOS_RECIBO, "receipt size");
static_assert(PDV_TAM_DIGESTO == QD_MD5_DIGEST_SIZE, "a receipt's digest is an MD5");

extern "C" int PdvTipoComRecibo(uint8_t tipo) {
  return (tipo >= 128 && tipo <= 131) || tipo == 134 || tipo == 135 ? 1 : 0;
}

extern "C" void DigestoMsgPdv(const uint8_t *msg, uint32_t tamanho,
                              uint8_t digesto[PDV_TAM_DIGESTO]) {
  memset(digesto, 0, PDV_TAM_DIGESTO);
  if (msg == nullptr || tamanho < PDV_TAM_HEADER) return;
  HeaderPdv h;
  memcpy(&h, msg, PDV_TAM_HEADER);
  uint32_t dados = tamanho - PDV_TAM_HEADER;
  // The smaller of declared and present lengths counts: 50 bytes declaring 60 of data hash 20 data
  // bytes, while declaring 12 leaves the last 8 out. The result fits 16 bits, so the cast below
  // loses nothing.
  if (PdvTamDados(&h) < dados) dados = PdvTamDados(&h);
  PdvDefineTamDados(&h, static_cast<uint16_t>(dados));
  QD_MD5_CONTEXT ctx;
  QD_Md5Init(&ctx);
  QD_Md5Update(&ctx, &h, PDV_TAM_HEADER);
  QD_Md5Update(&ctx, msg + PDV_TAM_HEADER, dados);
  QD_Md5Final(digesto, &ctx);
}

extern "C" uint32_t MontaReciboPdv(const uint8_t *msg, uint32_t tamanho, uint8_t *saida,
                                   uint32_t capacidade) {
  if (msg == nullptr || saida == nullptr || tamanho < PDV_TAM_HEADER ||
      capacidade < PDV_TAM_RECIBO)
    return 0;
  uint8_t digesto[PDV_TAM_DIGESTO];
  // Hashed from the confirmation itself, because the header copied below gets another type and
  // length.
  DigestoMsgPdv(msg, tamanho, digesto);
  memcpy(saida, msg, PDV_TAM_HEADER);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(saida);
  h->tipo_msg = PDV_TIPO_RECIBO;
  PdvDefineTamDados(h, PDV_TAM_DADOS_RECIBO);
  memcpy(saida + PDV_TAM_HEADER, PDV_MARCA_RECIBO, PDV_TAM_MARCA_RECIBO);
  memcpy(saida + PDV_TAM_HEADER + PDV_TAM_MARCA_RECIBO, digesto, PDV_TAM_DIGESTO);
  return PDV_TAM_RECIBO;
}

extern "C" int LeReciboPdv(const uint8_t *msg, uint32_t tamanho,
                           uint8_t digesto[PDV_TAM_DIGESTO]) {
  if (msg == nullptr || tamanho < PDV_TAM_RECIBO) return 0;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  // The declared length must match exactly, but bytes after the receipt are ignored; on a mismatch
  // digesto stays untouched.
  if (h->tipo_msg != PDV_TIPO_RECIBO || PdvTamDados(h) != PDV_TAM_DADOS_RECIBO ||
      memcmp(msg + PDV_TAM_HEADER, PDV_MARCA_RECIBO, PDV_TAM_MARCA_RECIBO) != 0)
    return 0;
  memcpy(digesto, msg + PDV_TAM_HEADER + PDV_TAM_MARCA_RECIBO, PDV_TAM_DIGESTO);
  return 1;
}
