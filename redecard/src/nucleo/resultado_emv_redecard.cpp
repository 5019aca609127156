// resultado_emv_redecard: EMV result records (see resultado_emv_redecard.h).
#include "resultado_emv_redecard.h"

#include <stdio.h>
#include <string.h>

#include "auxtexto.h"
#include "campos_decimais.h"
#include "controle_redecard.h"
#include "qd_byteorder.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// These offsets are shared by InsereRegResultEmv, which writes the record, and LeRegResultEmv,
// which reads it back. The EMV length has no constant because it follows the packed ISR: 5 ISR
// digits take 3 bytes, so it sits at 25 + 2 + 3 = 30.
constexpr size_t kPosNsu = 0;
constexpr size_t kPosContexto = 7;
constexpr size_t kPosTamIsr = 25;

// Two digits of a stored field (0 when they are not digits).
int Digito2(const char *t) {
  uint64_t valor = 0;
  return LeDecimalFixo(t, 2, &valor) ? static_cast<int>(valor) : 0;
}

// Writes the length word and the packed digits at `pos`; the position after them. A text
// shorter than its length is taken as far as it goes.
size_t GravaHex(uint8_t *registro, size_t pos, int32_t tamanho, const char *hex) {
  // The count is in digits and stops at the text's NUL; a null text or a length of 0 or less still
  // writes the word, as 0.
  uint16_t n = tamanho > 0 && hex != nullptr
                   ? static_cast<uint16_t>(strnlen(hex, static_cast<size_t>(tamanho)))
                   : 0;
  QD_PutUInt16Le(registro + pos, n);
  pos += 2;
  if (n > 0) HexTextoParaBytes(hex, n, registro + pos);
  return pos + (n + 1u) / 2u;
}

}  // namespace

void MontaContextoEmv(const RegLogRedecard *regLog, const ComplementoLogRedecard *complemento,
                      char contexto[TAM_CONTEXTO_EMV]) {
  char nsuHost[RLR_NSU_HOST_TAM + 1] = {};
  memcpy(nsuHost, CampoRegLog(regLog, RLR_NSU_HOST), RLR_NSU_HOST_TAM);
  size_t n = strnlen(nsuHost, RLR_NSU_HOST_TAM);
  // Keeps 12 - n from wrapping below zero. A longer NSU keeps its first 12 characters, and "4567"
  // becomes "000000004567".
  if (n > 12) n = 12;
  memset(contexto, '0', 12 - n);
  memcpy(contexto + 12 - n, nsuHost, n);

  const char *dataTrn = CampoRegLog(regLog, RLR_DATA);
  const char *dataControle = CampoComplemento(complemento, CLR_DATA_INSERCAO);
  const char *ano = CampoComplemento(complemento, CLR_ANO);
  // The same day "0315" in 2024 gives "150324"; "1231" against a control date of "0101" in 2024
  // gives "123123".
  if (memcmp(dataTrn, dataControle, 4) == 0) {
    memcpy(contexto + 12, dataTrn + 2, 2);
    memcpy(contexto + 14, dataTrn, 2);
    memcpy(contexto + 16, ano + 2, 2);
    return;
  }
  memcpy(contexto + 12, dataTrn, 4);
  int valorAno = Digito2(ano) * 100 + Digito2(ano + 2);
  int mesControle = Digito2(dataControle), mesTrn = Digito2(dataTrn);
  if (mesControle == 1 && mesTrn == 12) --valorAno;
  else if (mesControle == 12 && mesTrn == 1) ++valorAno;
  char texto[8];
  // Year 0 less one would be -1; adding 10000 turns it into 9999, so the text has four digits and
  // the last two are at 2.
  snprintf(texto, sizeof texto, "%04d", (valorAno + 10000) % 10000);
  memcpy(contexto + 16, texto + 2, 2);
}

int InsereRegResultEmv(const RegLogRedecard *regLog, ComplementoLogRedecard *complemento,
                       int32_t tamEmv, const char *emv, int32_t tamIsr, const char *isr,
                       char contexto[TAM_CONTEXTO_EMV]) {
  uint8_t registro[TAM_REG_CONTROLE] = {};
  memcpy(registro + kPosNsu, CampoRegLog(regLog, RLR_NSU), RLR_NSU_TAM);
  MontaContextoEmv(regLog, complemento, reinterpret_cast<char *>(registro + kPosContexto));
  // The caller gets the context before the record is stored, so it is filled even when the result
  // is 0.
  memcpy(contexto, registro + kPosContexto, TAM_CONTEXTO_EMV);

  if (tamIsr > MAX_DIGITOS_RESULTADO_EMV) {
    AuditErroRedecard("InsereRegResultEmv", "Tam Isr=%d > 1000", tamIsr);
    tamIsr = MAX_DIGITOS_RESULTADO_EMV;
  }
  size_t pos = GravaHex(registro, kPosTamIsr, tamIsr, isr);
  // The ISR has priority: 300 ISR digits leave 700 for the EMV data, and a negative ISR length
  // takes nothing from it.
  const int32_t limiteEmv = MAX_DIGITOS_RESULTADO_EMV - (tamIsr > 0 ? tamIsr : 0);
  if (tamEmv > limiteEmv) {
    AuditErroRedecard("InsereRegResultEmv", "Tam Emv=%d > %d", tamEmv, limiteEmv);
    tamEmv = limiteEmv;
  }
  GravaHex(registro, pos, tamEmv, emv);

  char empresa[RLR_EMPRESA_TAM + 1] = {};
  memcpy(empresa, CampoRegLog(regLog, RLR_EMPRESA), RLR_EMPRESA_TAM);
  char dia[5] = {};
  memcpy(dia, CampoComplemento(complemento, CLR_DATA_INSERCAO), 4);
  uint32_t numero = 0;
  int rc = GravaRegistroControle(empresa, registro, dia, &numero);
  if (rc == 0) DefineRegistroEmvComplemento(complemento, numero);
  return rc == 0 ? 1 : 0;
}

void LeRegResultEmv(const uint8_t *registro, int32_t *tamEmv, char *emv, int32_t *tamIsr,
                    char *isr) {
  *tamEmv = 0;
  *tamIsr = 0;
  emv[0] = '\0';
  isr[0] = '\0';
  int32_t nIsr = QD_LoadUInt16Le(registro + kPosTamIsr);
  if (nIsr >= LIMITE_LEITURA_RESULTADO_EMV) return;
  size_t pos = kPosTamIsr + 2;
  if (nIsr > 0) {
    // Whole bytes are unpacked, so 5 digits come out as 6 and the NUL then cuts the last; the
    // buffer needs room for that extra one.
    BytesParaHexTexto(registro + pos, static_cast<uint32_t>(nIsr + 1) / 2, isr);
    isr[nIsr] = '\0';
    *tamIsr = nIsr;
    pos += static_cast<size_t>(nIsr + 1) / 2;
  }
  int32_t nEmv = QD_LoadUInt16Le(registro + pos);
  // The limit covers both lengths: after a 300-digit ISR, an EMV length of 600 or more is dropped
  // while the ISR stays.
  if (nEmv == 0 || nEmv >= LIMITE_LEITURA_RESULTADO_EMV - nIsr) return;
  BytesParaHexTexto(registro + pos + 2, static_cast<uint32_t>(nEmv + 1) / 2, emv);
  emv[nEmv] = '\0';
  *tamEmv = nEmv;
}

}  // namespace redecard
