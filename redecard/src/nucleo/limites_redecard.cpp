/*
 * Checks a request against limits cut from fixed positions of text records, and derives two small
 * codes from the card and the company's keys. The amount and instalment checks pick a minimum and
 * maximum by transaction kind, leave the comparison to shared range functions, and begin with the
 * same private-label exemption. The boarding-fee check compares the request with an earlier sale's
 * log record and may rewrite the request's amount. The brand mark and the key-kind order are
 * independent of these checks and write only to the caller's buffer.
 */
#include "limites_redecard.h"

#include <string.h>

#include <utility>

#include "auxtexto.h"
#include "bandeira.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "config_redecard.h"
#include "consistencias_redecard.h"
#include "qd_byteorder.h"
#include "qd_string.h"

namespace redecard {

namespace {

// The number of a 2-digit text, -1 when it is not 2 digits.
int Dois(const char *p) {
  uint64_t v = 0;
  return LeDecimalFixo(p, 2, &v) ? static_cast<int>(v) : -1;
}

// The amount of a digit text (its leading digits, at most 12).
uint64_t Valor12(const char *texto, size_t maximo = 12) {
  uint64_t v = 0;
  LeDecimalPrefixo(texto, static_cast<uint32_t>(maximo), &v);
  return v;
}

// The issuer record must be at least 40 characters long, as position 39 is read without a length
// check.
bool PrivateLabelConvertido(const char *issuer, int conversaoCredito) {
  return conversaoCredito && issuer != nullptr && issuer[39] == '1';
}

}  // namespace

int ConsisteLimiteValorTrn(const DadosTrnPdv *dados, const char *terminal, const char *issuer,
                           int conversaoCredito) {
  if (dados == nullptr || terminal == nullptr) return 0;
  // Converted purchases are held to the company's private-label maximum in
  // ValorDentroLimiteFininvest instead.
  if (PrivateLabelConvertido(issuer, conversaoCredito)) return 1;
  size_t par;
  switch (dados->tipoTransacao) {
    case '0':
    case '2':
      // Each pair takes 24 characters. Kind '0' with "03" instalments selects 259: the minimum is
      // at 259 to 270 and the maximum at 271 to 282.
      par = ConverteCampoInteiro(dados->parcelas, 2) > 1 ? 259 : 211;
      break;
    case '1':
    case '3':
      par = 283;
      break;
    case '8':
    case '9':
      par = 235;
      break;
    case ';':
    case '<':
      par = 307;
      break;
    case '=':
    case '>':
      par = 331;
      break;
    default:
      return ValorDentroDoLimite(dados->valor, "000000000000", "000000000000");
  }
  char minimo[13], maximo[13];
  // The maximum follows the minimum directly in the record, with no NUL between them, so both are
  // copied out and terminated.
  memcpy(minimo, terminal + par, 12);
  memcpy(maximo, terminal + par + 12, 12);
  minimo[12] = maximo[12] = '\0';
  return ValorDentroDoLimite(dados->valor, minimo, maximo);
}

int ConsisteNumeroParcelas(const DadosTrnPdv *dados, const char *terminal, const char *issuer,
                           int conversaoCredito, int configLocal, const char *blocoLocal,
                           char *texto, char *codigo) {
  if (dados == nullptr || terminal == nullptr) return 0;
  if (PrivateLabelConvertido(issuer, conversaoCredito)) return 1;
  const int parcelas = ConverteCampoInteiro(dados->parcelas, 2);
  // The local block replaces the terminal's limits only for kinds '0', '2', '8' and '9'; the other
  // kinds ignore it.
  const bool local = configLocal && blocoLocal != nullptr;
  const char tipo = dados->tipoTransacao;
  const char *minimo, *maximo;
  if ((tipo == '0' || tipo == '2') && parcelas >= 2) {
    minimo = local ? blocoLocal + PCL_MIN_PARCELAS_SEM_JUROS : terminal + 187;
    maximo = local ? blocoLocal + PCL_MAX_PARCELAS_SEM_JUROS : terminal + 189;
  } else if (tipo == '0' || tipo == '2' || tipo == '1' || tipo == '3') {
    return 1;
  } else if (tipo == '8' || tipo == '9') {
    minimo = local ? blocoLocal + PCL_MIN_PARCELAS_COM_JUROS : terminal + 183;
    maximo = local ? blocoLocal + PCL_MAX_PARCELAS_COM_JUROS : terminal + 185;
  } else if (tipo == ';' || tipo == '<') {
    minimo = terminal + 191;
    maximo = terminal + 193;
  } else if (tipo == '=' || tipo == '>') {
    minimo = terminal + 195;
    maximo = terminal + 197;
  } else {
    minimo = "00";
    maximo = "99";
  }
  if (ParcelasDentroDoLimite(dados->parcelas, minimo, maximo)) return 1;
  const char *mensagem = "Parcelas fora do limite";
  // This only picks the message; the refusal is already decided. With minimums 2 and 2, a maximum
  // of 3 without interest and 10 with interest, a count of 5 on kind '0' gives "Parc inval sem
  // juros". A non-numeric limit reads as -1, which lets a count of 0 or more pass a lower bound
  // but fail the upper one. configLocal plays no part here.
  if ((tipo == '0' || tipo == '2' || tipo == '8' || tipo == '9') && blocoLocal != nullptr &&
      parcelas >= Dois(blocoLocal + PCL_MIN_PARCELAS_SEM_JUROS) &&
      parcelas >= Dois(blocoLocal + PCL_MIN_PARCELAS_COM_JUROS) &&
      parcelas >= Dois(blocoLocal + PCL_MAX_PARCELAS_SEM_JUROS) &&
      parcelas <= Dois(blocoLocal + PCL_MAX_PARCELAS_COM_JUROS))
    mensagem = tipo == '0' || tipo == '2' ? "Parc inval sem juros" : "Parc inval com juros";
  // The caller's buffers must hold 40 and 3 characters.
  if (texto != nullptr) QD_StrCopy(texto, 40, mensagem);
  if (codigo != nullptr) QD_StrCopy(codigo, 3, "S2");
  return 0;
}

int ConsisteValorTaxaEmbarque(const RegLogRedecard *venda, DadosTrnPdv *dados,
                              RegLogRedecard *regLog) {
  if (venda == nullptr || dados == nullptr) return 0;
  const char *processamento = CampoRegLog(venda, RLR_PROCESSAMENTO);
  if (memcmp(processamento, "003009", 6) != 0 && memcmp(processamento, "003900", 6) != 0) return 1;
  const char *taxa = CampoRegLog(venda, RLR_TAXA_EMBARQUE);
  const size_t tamTaxa = TamanhoCampoRegLog(venda, RLR_TAXA_EMBARQUE, RLR_TAXA_EMBARQUE_TAM);
  // The fee is copied before the amounts are compared, so the log record receives it even when the
  // result is 0.
  if (regLog != nullptr) {
    char copia[RLR_TAXA_EMBARQUE_TAM + 1];
    memcpy(copia, taxa, tamTaxa);
    copia[tamTaxa] = '\0';
    GravaCampoRegLog(regLog, RLR_TAXA_EMBARQUE, RLR_TAXA_EMBARQUE_TAM, copia);
  }
  const uint64_t valorVenda = Valor12(CampoRegLog(venda, RLR_VALOR));
  const uint64_t pedido = Valor12(dados->valor);
  if (pedido == valorVenda) return 1;
  // With a sale of 10000 and a fee of 2500, a request for 12500 passes and is rewritten as
  // "000000010000", while 11000 is refused.
  if (pedido != valorVenda + Valor12(taxa, tamTaxa)) return 0;
  uint64_t v = valorVenda;
  // Digits are written from the last position to the first; once v runs out, the remaining
  // positions become '0'.
  for (size_t i = 12; i-- > 0; v /= 10) dados->valor[i] = static_cast<char>('0' + v % 10);
  dados->valor[12] = '\0';
  return 1;
}

int MarcaBandeiraTrn(int modo, uint8_t *saida, const char *cartao) {
  if (saida == nullptr || cartao == nullptr || !BandeiraHabilitada()) return 0;
  const int bandeira = ObtemBandeiraPorBin(modo, cartao);
  // The code must fit the two bytes written below. Brand 300 (0x012C) is stored as '#', 0x2C,
  // 0x01.
  if (bandeira < 1 || bandeira > 65535) return 0;
  saida[0] = '#';
  QD_PutUInt16Le(saida + 1, static_cast<uint16_t>(bandeira));
  return 1;
}

void OrdenaTiposChave(const GrupoChavesA *grupo, char *saida) {
  if (saida == nullptr) return;
  saida[0] = '\0';
  if (grupo == nullptr) return;
  char tipos[4];
  size_t n = 0;
  // The order of these tests is the default priority, and at most three kinds are added, which
  // leaves tipos room to spare.
  if (grupo->soIndice.tipo != 0) tipos[n++] = '3';
  if (grupo->tdes.tipo != 0) tipos[n++] = '1';
  if (grupo->des.tipo != 0) tipos[n++] = '0';
  // The preference for '1' is read from the DES entry, not from the 3DES entry itself.
  const auto prefere = [grupo](char tipo) {
    if (tipo == '3') return grupo->soIndice.tipo == 1;
    if (tipo == '1') return grupo->des.tipo == 1;
    return false;
  };
  if (n > 0 && !prefere(tipos[0])) {
    // Only '1' can move forward: '3', when present, is already first, and '0' never prefers
    // itself. With all three kinds present, soIndice.tipo 2 and des.tipo 1, "310" becomes "130".
    for (size_t i = 1; i < n; ++i)
      if (prefere(tipos[i])) std::swap(tipos[0], tipos[i]);
  }
  memcpy(saida, tipos, n);
  saida[n] = '\0';
}

}  // namespace redecard
