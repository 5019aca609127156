// cancelamento_safra: the referenced-transaction search and checks (see cancelamento_safra.h).
#include "cancelamento_safra.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "areas_safra.h"
#include "campos_decimais.h"
#include "qd_relogio.h"

namespace safra {

namespace {

// Ties a cancellation to the sale it cancels. Both kinds of check start with Referenciado, which
// searches the log through ProcuraLogDocumento and ProcuraDia and leaves the sale in
// g_regReferenciado; they then compare it with g_dadosTrnSafra and stop at the first mismatch with
// a refusal text. The search may move the day back by one, so the checks work on a local copy of
// the date. Only VerificaCancelamento copies data of the sale into the current record and context,
// and only once every comparison has passed.
constexpr size_t kDocumento = 12;

// The document right-aligned in twelve '0'; of a longer one its last twelve characters, so
// nothing is written beyond the 12-character form.
std::string Documento12(const char *documento, size_t tamanho) {
  std::string d(documento, tamanho);
  // "123456" becomes "000000123456", and the thirteen characters "1234567890123" become
  // "234567890123".
  if (d.size() >= kDocumento) return d.substr(d.size() - kDocumento);
  return std::string(kDocumento - d.size(), '0') + d;
}

// A stored field may fill its whole width without a NUL, so the length is bounded by the field's
// size.
std::string Texto(const RegLogSafra *r, size_t offset, size_t tamanho) {
  const char *p = reinterpret_cast<const char *>(r->bytes + offset);
  return std::string(p, strnlen(p, tamanho));
}

// Searches one day (DDMM) of the company's log.
int ProcuraDia(T_CONTROLE_PROCURA_LOG_st **procura, const char *empresa, RegLogSafra *registro,
               ComplementoLogSafra *complemento, const std::string &documento, const char *ddmm) {
  // The log search takes the month first: "2503" is passed on as "0325".
  const char mmdd[5] = {ddmm[2], ddmm[3], ddmm[0], ddmm[1], '\0'};
  if (IniciaProcuraRegistroLog(procura, empresa, mmdd, 0) != 0) return 0;
  int achou = 0;
  // The loop tests achou before reading again, so on success registro and complemento still hold
  // the matching record.
  while (!achou && LeProcuraRegistroLog(*procura, registro, complemento) == 0) {
    // The document alone does not identify the sale: records of other networks, or with a code
    // that cannot be cancelled, are passed over even when the number is the same.
    achou = RedeRegLog(registro) == REDE_SAFRA &&
            Documento12(CampoRegLogC(registro, RLS_DOCUMENTO),
                        TamanhoCampoRegLog(registro, RLS_DOCUMENTO, RLS_DOCUMENTO_TAM)) == documento &&
            TrnCancelavel(registro->bytes[RLS_CODIGO_TRN]);
  }
  // Runs with or without a match, so a search that was started is closed before the next day is
  // tried.
  FinalizaProcuraRegistroLog(procura);
  return achou;
}

// The first 6 and the last 4 characters of the card number against the stored (masked) one.
bool Pan(const char *cartao, std::string *pan) {
  // Takes the number out of track data: ";1234567890123456=2512" gives "1234567890123456". A typed
  // number, without any of the separators, passes through whole.
  std::string c(cartao);
  if (!c.empty() && c[0] == ';') c.erase(0, 1);
  c = c.substr(0, c.find_first_of("=D?"));
  *pan = c;
  // With ten characters or more the first six and the last four do not overlap, and FimConfere can
  // subtract 4 from the size without wrapping.
  return c.size() >= 10;
}
bool InicioConfere(const std::string &pan, const std::string &gravado) {
  return gravado.size() >= 6 && pan.compare(0, 6, gravado, 0, 6) == 0;
}
bool FimConfere(const std::string &pan, const std::string &gravado) {
  // Callers must have had true from Pan first, because a number shorter than four characters would
  // make the start position wrap.
  return gravado.size() >= 4 && pan.compare(pan.size() - 4, 4, gravado, gravado.size() - 4, 4) == 0;
}

// The character literals are transaction codes too: '0' is 48, '2' is 50 and ';' is 59, all listed
// in TrnCancelavel. For codes 54 and 55 the flag decides whether 59 and 60 or 56 and 57 are
// accepted besides 48 and 50.
bool ParReferenciado(uint8_t codigo, uint8_t referenciado, bool documento) {
  switch (codigo) {
    case 26: return referenciado == 16 || referenciado == 17;
    case 27: return referenciado == 25;
    case 35: return referenciado == 32;
    case 54:
    case 55:
      return referenciado == '0' || referenciado == '2' ||
             (documento ? referenciado == ';' || referenciado == 60 : referenciado == 56 || referenciado == 57);
    default: return false;
  }
}

// Writes up to 40 characters and the NUL, so the caller's buffer needs at least 41 bytes.
void Recusa(char *texto, const char *motivo) { snprintf(texto, 41, "%s", motivo); }

// Finds the referenced record of the current company; 1 found under this company, 0 not found,
// -1 found under another one.
int Referenciado(const char *documento, size_t tamanho, char data[5]) {
  const char *empresa = g_empresaAtual != nullptr ? g_empresaAtual->codigo : "";
  T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
  const std::string doc = Documento12(documento, tamanho);
  // Cleared first so that a failed search does not leave the sale of an earlier one to be
  // compared.
  memset(&g_regReferenciado, 0, sizeof g_regReferenciado);
  ComplementoLogSafra complemento{};
  if (!ProcuraLogDocumento(&procura, empresa, &g_regReferenciado, &complemento, doc.c_str(), data))
    return 0;
  return strncmp(CampoRegLogC(&g_regReferenciado, RLS_EMPRESA), empresa, 8) == 0 ? 1 : -1;
}

}  // namespace

// Also filters the log search in ProcuraDia, so a code added here becomes findable, but
// ParReferenciado must accept it as well before the checks that use it let it through.
int TrnCancelavel(uint8_t codigo) {
  switch (codigo) {
    case 16: case 17: case 25: case 32: case 48: case 50: case 56: case 57:
    case 59: case 60: case 61: case 62: return 1;
    default: return 0;
  }
}

void DiaAnterior(const char *ddmm, int ano, char saida[5]) {
  static const int kDias[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint64_t dd = 0, mm = 0;
  LeDecimalFixo(ddmm, 2, &dd);
  LeDecimalFixo(ddmm + 2, 2, &mm);
  int dia = static_cast<int>(dd), mes = static_cast<int>(mm);
  // A month outside 1 to 12 is taken as January, which keeps the index into kDias within the
  // table.
  if (mes < 1 || mes > 12) mes = 1;
  // "0103" with ano 24 gives day 0, so the month becomes 2 and the day 28 + 1, which is "2902";
  // "0101" goes back to "3112".
  if (--dia < 1) {
    mes = mes == 1 ? 12 : mes - 1;
    dia = kDias[mes - 1] + (mes == 2 && ano % 4 == 0 ? 1 : 0);
  }
  // Two digits each, whatever the input held.
  snprintf(saida, 5, "%02u%02u", static_cast<unsigned>(dia) % 100u,
           static_cast<unsigned>(mes) % 100u);
}

int ProcuraLogDocumento(T_CONTROLE_PROCURA_LOG_st **procura, const char *empresa,
                        RegLogSafra *registro, ComplementoLogSafra *complemento,
                        const char *documento, char data[5]) {
  const std::string doc = Documento12(documento, strnlen(documento, 64));
  // ProcuraDia reads four characters of the date without checking, so a shorter one ends the
  // search here.
  if (strnlen(data, 4) != 4) return 0;
  if (ProcuraDia(procura, empresa, registro, complemento, doc, data)) return 1;
  struct tm agora;
  // The clock supplies only the year, which DiaAnterior needs for the length of February.
  if (QD_RelogioLocal(&agora) == nullptr) return 0;
  char anterior[5];
  DiaAnterior(data, agora.tm_year % 100, anterior);
  if (!ProcuraDia(procura, empresa, registro, complemento, doc, anterior)) return 0;
  // Tells the caller which day the sale was really found on; VerificaCancelamento stores that day
  // in the current record. The fifth byte is the NUL.
  memcpy(data, anterior, 5);
  return 1;
}

int VerificaCancelamento(uint8_t codigo, const char *documento, const char *data,
                         char *texto) {
  DadosTrnSafra &trn = g_dadosTrnSafra;
  char dia[5] = {};
  memcpy(dia, data, strnlen(data, 4));
  // A sale found under another company (-1) gets the same refusal as one not found, unlike in
  // VerificaCodigo18.
  if (Referenciado(documento, strnlen(documento, kDocumento), dia) != 1) {
    Recusa(texto, "Doc nao encontrado");
    return 0;
  }
  const RegLogSafra *ref = &g_regReferenciado;
  const uint8_t estado = ref->bytes[RLS_ESTADO];
  if (!ParReferenciado(codigo, ref->bytes[RLS_CODIGO_TRN], false) ||
      (estado != 2 && estado != 4 && estado != SAFRA_ESTADO_CONFIRMADA_A_ENVIAR && estado != 135)) {
    Recusa(texto, "Cancel. invalido");
    return 0;
  }
  // Value and document are compared as numbers, so zero padding does not matter: "000000001000"
  // equals "1000".
  if (atoll(trn.valor) != atoll(Texto(ref, RLS_VALOR, RLS_VALOR_TAM).c_str()) ||
      strtoull(documento, nullptr, 10) !=
          strtoull(Texto(ref, RLS_DOCUMENTO, RLS_DOCUMENTO_TAM).c_str(), nullptr, 10)) {
    Recusa(texto, "Cancel. invalido");
    return 0;
  }
  std::string pan;
  const std::string gravado = Texto(ref, RLS_CARTAO, RLS_CARTAO_TAM);
  // Both ends of the number must agree here, while VerificaCodigo18 is content with one of them.
  if (!Pan(trn.cartao, &pan) || !InicioConfere(pan, gravado) || !FimConfere(pan, gravado)) {
    Recusa(texto, "Cartao invalido");
    return 0;
  }
  RegLogSafra *reg = &g_regLogSafra;
  // Nothing of the current record or context has been changed up to this point, so a refusal
  // leaves both as they were.
  memcpy(reg->bytes + RLS_DOC_REFERENCIADO, ref->bytes + RLS_DOCUMENTO, RLS_DOCUMENTO_TAM);
  memcpy(reg->bytes + RLS_HORA_REFERENCIADA, ref->bytes + RLS_HORA, 6);
  memcpy(reg->bytes + RLS_NSU_REFERENCIADO, ref->bytes + RLS_NSU, 6);
  // Uses dia rather than data, since the search may have moved it to the day before.
  memcpy(reg->bytes + RLS_DATA_REFERENCIADA, dia, 4);
  memcpy(reg->bytes + RLS_TAXA_EMBARQUE, ref->bytes + RLS_TAXA_EMBARQUE, 13);
  snprintf(trn.taxaEmbarque, sizeof trn.taxaEmbarque, "%s", Texto(ref, RLS_TAXA_EMBARQUE, 12).c_str());
  snprintf(trn.validade, sizeof trn.validade, "%s", Texto(ref, RLS_VALIDADE, 4).c_str());
  memcpy(reg->bytes + RLS_VALIDADE, ref->bytes + RLS_VALIDADE, 4);
  snprintf(trn.codigoProcessamento, sizeof trn.codigoProcessamento, "%s",
           Texto(ref, RLS_PROCESSAMENTO, RLS_PROCESSAMENTO_TAM).c_str());
  reg->bytes[RLS_CODIGO_REFERENCIADO] = ref->bytes[RLS_CODIGO_TRN];
  memcpy(reg->bytes + RLS_CARTAO, ref->bytes + RLS_CARTAO, RLS_CARTAO_TAM);
  return 1;
}

namespace {

// The checks of code 18 over the document and date given; sub-code 4 (`documento` set) also
// compares the card and the transaction kind.
int VerificaCodigo18(const char *documento, const char *data, bool porDocumento, char *texto) {
  DadosTrnSafra &trn = g_dadosTrnSafra;
  char dia[5] = {};
  memcpy(dia, data, strnlen(data, 4));
  // Reads one character more than VerificaCancelamento does, so of a thirteen-character document
  // Documento12 drops the first one and keeps the last twelve.
  const int achou = Referenciado(documento, strnlen(documento, kDocumento + 1), dia);
  if (achou == 0) {
    Recusa(texto, "Erro ler log cancel");
    return 0;
  }
  if (achou < 0) {
    Recusa(texto, "Empresa invalida");
    return 0;
  }
  const RegLogSafra *ref = &g_regReferenciado;
  if (static_cast<uint32_t>(strtoul(trn.valor, nullptr, 10)) !=
      static_cast<uint32_t>(strtoul(Texto(ref, RLS_VALOR, RLS_VALOR_TAM).c_str(), nullptr, 10))) {
    Recusa(texto, "Valor invalido");
    return 0;
  }
  // Brought to the same twelve-character form the search used, so a longer document is compared by
  // the digits it was found with.
  const std::string doc = Documento12(documento, strnlen(documento, kDocumento + 1));
  if (strtoull(doc.c_str(), nullptr, 10) !=
      strtoull(Texto(ref, RLS_DOCUMENTO, RLS_DOCUMENTO_TAM).c_str(), nullptr, 10)) {
    Recusa(texto, "Documento invalido");
    return 0;
  }
  if (porDocumento) {
    std::string pan;
    const std::string gravado = Texto(ref, RLS_CARTAO, RLS_CARTAO_TAM);
    // Refused only when neither the first six nor the last four characters agree.
    if (!Pan(trn.cartao, &pan) || (!InicioConfere(pan, gravado) && !FimConfere(pan, gravado))) {
      Recusa(texto, "Cartao invalido");
      return 0;
    }
    if (!ParReferenciado(trn.codigoInterno, ref->bytes[RLS_CODIGO_TRN], true)) {
      Recusa(texto, "Transacao invalida");
      return 0;
    }
  }
  const uint8_t estado = ref->bytes[RLS_ESTADO];
  // A listed state is not enough: the sale must also carry the answer code "000".
  if ((estado != 4 && estado != SAFRA_ESTADO_CONFIRMADA_A_ENVIAR && estado != 132 &&
       estado != SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR && estado != 2 && estado != 135) ||
      memcmp(ref->bytes + RLS_RESPOSTA, "000", 3) != 0) {
    Recusa(texto, "Cancel. invalido");
    return 0;
  }
  return 1;
}

}  // namespace

int VerificaCancelamentoPreAutorizacao(char *texto) {
  const DadosTrnSafra &trn = g_dadosTrnSafra;
  // The false leaves out the card and transaction-kind comparison; company, value, document, state
  // and answer code are still checked.
  return VerificaCodigo18(trn.documentoReferenciadoLongo, trn.dataReferenciadaLonga, false, texto);
}

int VerificaCancelamentoDocumento(char *texto) {
  const DadosTrnSafra &trn = g_dadosTrnSafra;
  // Takes the document from the request's own documento field, and true adds the card and
  // transaction-kind comparison.
  return VerificaCodigo18(trn.documento, trn.dataReferenciada, true, texto);
}

}  // namespace safra
