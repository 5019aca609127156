/*
 * Answers yes-or-no questions about a card, an amount, a number of instalments or a date, reading
 * flags and limits at fixed positions of the issuer, terminal and company records. The functions
 * keep no state, but the date ones depend on the current day. A check given a null issuer or
 * terminal record answers 0. Limits are compared as text, which is right only because both sides
 * are first brought to the same width with the most significant digits in front. BIN lists are
 * parsed once by MontaListaBins and then searched by ProcuraBinLista.
 */
#include "consistencias_redecard.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "auxtexto.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "qd_string.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

bool Ligado(char c) { return c == '1'; }

// Days from the two digits of a record position (0 when they are not digits).
int32_t DiasDoRegistro(const char *posicao) {
  uint64_t dias = 0;
  return LeDecimalFixo(posicao, 2, &dias) ? static_cast<int32_t>(dias) : 0;
}

// Today plus the days as YYMMDD (7 bytes).
void HojeMaisDiasAAMMDD(int32_t dias, char *saida) {
  char ddmmaa[8];
  SomaDiasHoje(dias, ddmmaa);
  // The source text is DDMMYY; turning it round makes text comparison chronological, for example
  // "150428" becomes "280415".
  snprintf(saida, 7, "%.2s%.2s%.2s", ddmmaa + 4, ddmmaa + 2, ddmmaa);
}

// Today plus the days as YYYYMMDD (9 bytes).
void HojeMaisDiasAAAAMMDD(int32_t dias, char *saida) {
  char ddmmaaaa[12];
  SomaDiasDataCompleta(dias, nullptr, ddmmaaaa);
  snprintf(saida, 9, "%.4s%.2s%.2s", ddmmaaaa + 4, ddmmaaaa + 2, ddmmaaaa);
}

bool Hoje(struct tm *t) { return QD_RelogioLocal(t) != nullptr; }

void AuditTrilhas(const char *texto) {
  AuditErroRedecard("ConsisteTrilha_Pan_Venc_ServCode", "%s", texto);
}

}  // namespace

// ---- Card -----------------------------------------------------------------------------------

int ValidaCodigoSeguranca(const char *issuer, char *codigo, int tipoEntrada) {
  if (issuer == nullptr || codigo == nullptr) return 0;
  // I[46] rules entry type 2 and I[48] the other types. With '0' the code is erased and accepted,
  // so the caller's buffer may change even on success.
  const char regra = tipoEntrada == 2 ? issuer[46] : issuer[48];
  if (regra == '0') {
    codigo[0] = '\0';
    return 1;
  }
  const size_t n = strnlen(codigo, 2);
  if (n >= 2) return 1;
  // A single character is accepted only when I[47] is '1', and it is rewritten in place: "0"
  // becomes "1" and "1" becomes "2". Each rewrite returns at once, so a "0" cannot go on to become
  // "2".
  if (n == 0 || !Ligado(issuer[47])) return 0;
  if (codigo[0] == '0') {
    codigo[0] = '1';
    return 1;
  }
  if (codigo[0] == '1') {
    codigo[0] = '2';
    return 1;
  }
  return 0;
}

int ExigeSenhaCartao(const char *issuer, const char *codigoServico) {
  if (issuer == nullptr) return 0;
  // I[36] at '1' decides before the service code is seen, so the answer is 1 even with a null code
  // or with I[29] at '0'.
  if (Ligado(issuer[36])) return 1;
  if (issuer[29] == '0') return 0;
  // The length test is needed for strchr, which also finds the terminator: a code of two
  // characters would otherwise count as a match.
  if (codigoServico == nullptr || strnlen(codigoServico, 3) < 3) return 0;
  return strchr("0567", codigoServico[2]) != nullptr ? 1 : 0;
}

int VerificaObrigaChip(const char *issuer, const char *codigoServico) {
  if (issuer == nullptr || issuer[50] == '0') return 0;
  // With I[28] at '0' the service code is ignored and only I[50] equal to '1' obliges the chip.
  // Otherwise the first digit decides: "201" gives 1, "101" gives 0.
  if (issuer[28] == '0') return Ligado(issuer[50]) ? 1 : 0;
  if (codigoServico == nullptr) return 0;
  return codigoServico[0] == '2' || codigoServico[0] == '6' ? 1 : 0;
}

int ValidaMesValidadeTrilha2(const char *trilha2) {
  if (trilha2 == nullptr) return 0;
  const char *igual = strchr(trilha2, '=');
  uint64_t mes = 0;
  // YYMM follows the '=', so the month is at igual + 3: "=2812" gives 12. The length is tested
  // first to keep the read inside the text.
  if (igual == nullptr || strnlen(igual + 1, 4) < 4 || !LeDecimalFixo(igual + 3, 2, &mes)) return 0;
  return mes >= 1 && mes <= 12 ? 1 : 0;
}

int ConsisteTrilha_Pan_Venc_ServCode(const char *trilha1, const char *trilha2) {
  if (trilha1 == nullptr || trilha2 == nullptr) return 0;
  char t2[38], t1[101];
  // Dropping the start characters makes both copies begin at the card number, so the separator
  // offsets can be compared directly.
  if (*trilha2 == ';') ++trilha2;
  if (*trilha1 == 'B') ++trilha1;
  QD_StrCopy(t2, sizeof t2, trilha2);
  QD_StrCopy(t1, sizeof t1, trilha1);
  int ok = 0;
  const char *igual = strchr(t2, '=');
  const char *c1 = strchr(t1, '^');
  const char *c2 = c1 != nullptr ? strchr(c1 + 1, '^') : nullptr;
  // The order matters: the first tests guarantee both separators and at least 8 characters after
  // them, which the later comparisons read without checking. Date is the first 4 of those
  // characters and service code the next 3.
  if (igual == nullptr) {
    AuditTrilhas("Trilha2 sem =");
  } else if (strlen(igual + 1) <= 7) {
    AuditTrilhas("Trilha2 sem dtvenc ou servcode");
  } else if (c2 == nullptr || strlen(c2 + 1) <= 7) {
    AuditTrilhas("Trilha1 sem ^");
  } else if (igual == t2 || igual - t2 != c1 - t1 ||
             memcmp(t2, t1, static_cast<size_t>(igual - t2)) != 0) {
    AuditTrilhas("trilha2_1 pan diferente");
  } else if (memcmp(igual + 1, c2 + 1, 4) != 0) {
    AuditTrilhas("trilha2_1 data vcto diferente");
  } else if (memcmp(igual + 5, c2 + 5, 3) != 0) {
    AuditTrilhas("trilha2_1 servcode diferente");
  } else {
    ok = 1;
  }
  // Both copies hold card data, so each outcome of the chain passes through this wipe before the
  // single return.
  QD_MemWipe(t1, sizeof t1);
  QD_MemWipe(t2, sizeof t2);
  return ok;
}

int VerificaFlagsTerminalIssuer(const char *terminal, const char *issuer) {
  if (terminal == nullptr || issuer == nullptr) return 0;
  // Only '0' switches a flag off; a blank or another character counts as on.
  return terminal[57] == '0' || issuer[38] == '0' ? 0 : 1;
}

void MontaListaBins(const char *texto, ListaBinsRedecard *lista) {
  if (lista == nullptr) return;
  memset(lista, 0, sizeof *lista);
  if (texto == nullptr) return;
  while (*texto != '\0' && lista->quantidade < REDECARD_MAX_BINS_LISTA) {
    const size_t n = strcspn(texto, ";");
    // Empty pieces take no entry: "518759;;546452" gives two. A longer piece is cut to the entry
    // width, and the memset supplies its terminator.
    if (n > 0) {
      memcpy(lista->entradas[lista->quantidade], texto,
             n < REDECARD_TAM_BIN_LISTA ? n : REDECARD_TAM_BIN_LISTA);
      ++lista->quantidade;
    }
    texto += n;
    if (*texto == ';') ++texto;
  }
}

int ProcuraBinLista(const char *cartao, const ListaBinsRedecard *lista) {
  if (cartao == nullptr || lista == nullptr) return 0;
  const unsigned quantidade =
      lista->quantidade < REDECARD_MAX_BINS_LISTA ? lista->quantidade : REDECARD_MAX_BINS_LISTA;
  for (unsigned i = quantidade; i-- > 0;) {
    const char *entrada = lista->entradas[i];
    const size_t n = strnlen(entrada, REDECARD_TAM_BIN_LISTA);
    if (n == 0) continue;
    const char *traco = static_cast<const char *>(memchr(entrada, '-', n));
    if (traco == nullptr) {
      if (strncmp(cartao, entrada, n) == 0) return 1;
      continue;
    }
    const size_t nBaixo = static_cast<size_t>(traco - entrada), nAlto = n - nBaixo - 1;
    // Each bound is compared over its own length: for "506700-506799" a card starting 506750 lies
    // between the two. An empty bound compares equal, so that side of the range is open.
    if (strncmp(cartao, entrada, nBaixo) >= 0 && strncmp(cartao, traco + 1, nAlto) <= 0) return 1;
  }
  return 0;
}

void MontaCodProdutoIssuer(char tipo, const char *codigoIssuer, int produto, char *saida) {
  if (saida == nullptr) return;
  saida[0] = tipo;
  saida[1] = codigoIssuer != nullptr && codigoIssuer[0] != '\0' ? codigoIssuer[0] : ' ';
  saida[2] = codigoIssuer != nullptr && codigoIssuer[0] != '\0' ? codigoIssuer[1] : ' ';
  saida[3] = '\0';
  // Only issuer "24" replaces the type letter by product: product 74 gives "A24", and a product
  // not in the table keeps tipo.
  if (saida[1] != '2' || saida[2] != '4') return;
  static const struct {
    int numero;
    char letra;
  } kProdutos[] = {{19, 'D'}, {20, 'E'}, {74, 'A'}, {75, 'B'}, {79, '1'}, {80, 'C'}};
  for (const auto &p : kProdutos)
    if (p.numero == produto) saida[0] = p.letra;
}

// ---- Amounts and instalments ------------------------------------------------------------------

int ValorAcimaLimiteIssuer(const char *issuer, uint64_t valorCentavos) {
  if (issuer == nullptr) return 0;
  const uint64_t limite =
      SoDigitos(issuer + 54, 4) ? static_cast<uint64_t>(ConverteCampoInteiro(issuer + 54, 4)) : 0;
  // The limit is in whole units and the amount in cents: "0050" gives 5000, so 5000 answers 1 and
  // 4999 answers 0. A field that is not numeric counts as limit 0, and then each amount answers 1.
  return valorCentavos >= limite * 100 ? 1 : 0;
}

int ValorDentroDoLimite(const char *valor, const char *minimo, const char *maximo) {
  if (valor == nullptr || minimo == nullptr || maximo == nullptr) return 0;
  char alinhado[16];
  if (CompletaZerosTexto(valor, 12, alinhado) != 12) return 0;
  // A zero amount is refused even when the minimum is zero.
  if (TodosIguais(alinhado, 12, '0')) return 0;
  return strncmp(alinhado, minimo, 12) >= 0 && strncmp(alinhado, maximo, 12) <= 0 ? 1 : 0;
}

int ParcelasDentroDoLimite(const char *parcelas, const char *minimo, const char *maximo) {
  if (parcelas == nullptr || minimo == nullptr || maximo == nullptr) return 0;
  char alinhado[8];
  // Without the alignment "3" would sort above "12".
  if (CompletaZerosTexto(parcelas, 2, alinhado) != 2) return 0;
  return strncmp(alinhado, minimo, 2) >= 0 && strncmp(alinhado, maximo, 2) <= 0 ? 1 : 0;
}

// ---- Dates ------------------------------------------------------------------------------------

int DataPreDatadaValida(const char *terminal, const char *data) {
  if (terminal == nullptr || data == nullptr || strnlen(data, 6) < 6) return 0;
  char minimo[8], maximo[8];
  // Days that are not digits count as 0, so that bound becomes today. Both bounds are inclusive.
  HojeMaisDiasAAMMDD(DiasDoRegistro(terminal + 547), minimo);
  HojeMaisDiasAAMMDD(DiasDoRegistro(terminal + 549), maximo);
  return strncmp(data, minimo, 6) >= 0 && strncmp(data, maximo, 6) <= 0 ? 1 : 0;
}

void ObtemDataLimite(const uint8_t *cnf, const char *terminal, char *saida) {
  if (saida == nullptr) return;
  const int32_t prazoTerminal = terminal != nullptr ? DiasDoRegistro(terminal + 549) : 0;
  if (cnf == nullptr) {
    HojeMaisDiasAAAAMMDD(prazoTerminal, saida);
    return;
  }
  const char *texto = reinterpret_cast<const char *>(cnf + 88);
  // Byte 91 tells the two forms of the field apart: zero means a count of days, such as "045", and
  // anything else means a four-character MMDD.
  if (cnf[91] == 0) {
    const int32_t dias = ConverteCampoInteiro(texto, 3);
    HojeMaisDiasAAAAMMDD(dias > 0 ? dias : prazoTerminal, saida);
    return;
  }
  struct tm t;
  char hoje[8] = "0000";
  if (Hoje(&t)) snprintf(hoje, sizeof hoje, "%02d%02d", (t.tm_mon + 1) % 100, t.tm_mday % 100);
  // With today at "0310", "1225" is still ahead and is used, while "0131" has passed and gives way
  // to the terminal's days. If the clock cannot be read, "0000" lets the configured date stand.
  if (memcmp(texto, hoje, 4) >= 0) {
    char mmdd[5];
    memcpy(mmdd, texto, 4);
    mmdd[4] = '\0';
    CompletaAnoMMDD(mmdd, saida);
  } else {
    HojeMaisDiasAAAAMMDD(prazoTerminal, saida);
  }
}

// Expects DDMMYYYY and rewrites it in place. A 0 means "not changed", which covers malformed text
// and an unreadable clock as well as a date of today or later.
int AjustaDataMinimaHoje(char *data) {
  if (data == nullptr || strnlen(data, 8) < 8 || !SoDigitos(data, 8)) return 0;
  struct tm t;
  if (!Hoje(&t)) return 0;
  char hoje[16], dada[9];
  snprintf(hoje, sizeof hoje, "%04d%02d%02d", (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100,
           t.tm_mday % 100);
  snprintf(dada, sizeof dada, "%.4s%.2s%.2s", data + 4, data + 2, data);
  if (strcmp(dada, hoje) >= 0) return 0;
  snprintf(data, 9, "%.2s%.2s%.4s", hoje + 6, hoje + 4, hoje);
  return 1;
}

}  // namespace redecard
