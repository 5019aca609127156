// titulos_redecard: transaction titles (see titulos_redecard.h).
#include "titulos_redecard.h"

#include <stdlib.h>
#include <string.h>

namespace redecard {

namespace {

using Titulo = TituloCupom;
using Parcelas = ParcelasTitulo;

// The network's titles, which L0601 uses as they are and L0503 reads after its own rows. First
// match wins: the rows with a condition come before their code's general row.
constexpr Titulo kTitulos[] = {
    {16, 18, nullptr, 0, Parcelas::Qualquer, "PRE-AUTORIZACAO", "PRE-AUTORIZACAO"},
    {25, 25, nullptr, 0, Parcelas::Qualquer, "CONFIRMACAO PRE-AUTORIZACAO", "CONFIRM.PRE-AUT"},
    {26, 26, nullptr, 0, Parcelas::Qualquer, "ESTORNO PRE-AUTORIZACAO", "ESTORNO PRE-AUT"},
    {27, 27, nullptr, 0, Parcelas::Qualquer, "ESTORNO CONFIRM. PRE-AUTORIZACAO", "ESTORNO CONF PA"},
    {32, 32, "090000", 0, Parcelas::Qualquer, "VENDA COMPRE & SAQUE", "COMPRE&SAQUE   "},
    {32, 32, "183000", 0, Parcelas::Qualquer, "VENDA VOUCHER", "VOUCHER        "},
    {32, 32, "182000", 0, Parcelas::Qualquer, "VENDA VOUCHER FROTA", "VOUCHER FROTA  "},
    {32, 32, nullptr, 0, Parcelas::Qualquer, "VENDA DEBITO", "DEBITO A VISTA "},
    {34, 34, nullptr, 0, Parcelas::Qualquer, "VENDA DEBITO PRE-DATADA", "DEBITO PRE-DAT."},
    {35, 35, "200000", 0, Parcelas::Qualquer, "ESTORNO COMPRE & SAQUE", "ESTORNO COM&SAQ"},
    {35, 35, "290030", 0, Parcelas::Qualquer, "ESTORNO VENDA VOUCHER", "ESTORNO VOUCHER"},
    {35, 35, "290020", 0, Parcelas::Qualquer, "ESTORNO VENDA FROTA", "ESTORNO FROTA  "},
    {35, 35, nullptr, 0, Parcelas::Qualquer, "ESTORNO VENDA DEBITO", "ESTORNO DEBITO "},
    {36, 36, nullptr, 0, Parcelas::Qualquer, "VENDA DEBITO PARCELADA", "DEBITO PARCELA."},
    {40, 40, nullptr, 0, Parcelas::Qualquer, "VENDA DEBITO CDC", "DEBITO CDC     "},
    {42, 42, nullptr, 0, Parcelas::Qualquer, "VENDA DEBITO CDC", "DEBITO CDC     "},
    {48, 48, nullptr, 0, Parcelas::Uma, "VENDA CREDITO", "CREDITO A VISTA"},
    {50, 50, nullptr, 0, Parcelas::Uma, "VENDA CREDITO", "CREDITO A VISTA"},
    {48, 48, nullptr, 0, Parcelas::Varias, "VENDA CREDITO PARC. SEM JUROS", "CREDITO PAR.EST"},
    {50, 50, nullptr, 0, Parcelas::Varias, "VENDA CREDITO PARC. SEM JUROS", "CREDITO PAR.EST"},
    {49, 49, nullptr, 0, Parcelas::Qualquer, "VENDA IATA A VISTA", "IATA A VISTA   "},
    {51, 51, nullptr, 0, Parcelas::Qualquer, "VENDA IATA A VISTA", "IATA A VISTA   "},
    {54, 55, nullptr, 0, Parcelas::Qualquer, "ESTORNO VENDA CREDITO", "ESTORNO CREDITO"},
    {58, 58, nullptr, 0, Parcelas::Qualquer, "ESTORNO VENDA CREDITO", "ESTORNO CREDITO"},
    {56, 57, nullptr, 0, Parcelas::Qualquer, "VENDA CREDITO PARC. COM JUROS", "CREDITO PAR.ADM"},
    {59, 60, nullptr, 0, Parcelas::Qualquer, "VENDA IATA PARC. COM JUROS", "IATA PARC.ADM. "},
    {61, 62, nullptr, 0, Parcelas::Qualquer, "VENDA IATA PARC. SEM JUROS", "IATA PARC.ESTAB"},
    {71, 71, nullptr, '2', Parcelas::Qualquer, "PAGAMENTO DE CONTA CREDITO", "PAGAM. CREDITO"},
    {71, 71, nullptr, '3', Parcelas::Qualquer, "PAGAMENTO DE CONTA DEBITO", "PAGAM. DEBITO"},
    {71, 71, nullptr, 0, Parcelas::Qualquer, "PAGAMENTO DE CONTA EM DINHEIRO", "PAGAM. DINHEIRO"},
    {72, 72, nullptr, 0, Parcelas::Qualquer, "ESTORNO DE PAGAMENTO DE CONTA", "ESTORNO PAGAM."},
    {160, 161, nullptr, 0, Parcelas::Qualquer, "VENDA PRIVATE ROTATIVO", "PL. ROTATIVO   "},
    {162, 163, nullptr, 0, Parcelas::Qualquer, "VENDA PRIVATE PARCELADA", "PL. PARCELADA  "},
    {168, 169, nullptr, 0, Parcelas::Qualquer, "CASH PRIVATE", "CASH PRIVATE"},
    {175, 175, nullptr, 0, Parcelas::Qualquer, "ESTORNO VENDA PRIVATE", "ESTORNO PRIVATE"},
};

// Codes 35, 54, 55 and 58 have reversal titles above but are not listed here, so with this table
// such a record counts as a reversal only through its processing code.
constexpr uint8_t kEstornos[] = {26, 27, 72, 175};

// The comparison stops at the field's width, so a field without a NUL is not read past its end.
bool ProcessamentoIgual(const RegLogRedecard *r, const char *codigo) {
  return strncmp(CampoRegLog(r, RLR_PROCESSAMENTO), codigo, RLR_PROCESSAMENTO_TAM) == 0;
}

// Every byte of the field but the last goes into a zeroed buffer, which gives atoi a terminated
// text. "03" gives 3; an empty or non-numeric field gives 0, which Casa treats like a single
// instalment.
int NumeroParcelas(const RegLogRedecard *r) {
  char texto[RLR_PARCELAS_TAM + 1] = {};
  memcpy(texto, CampoRegLog(r, RLR_PARCELAS), RLR_PARCELAS_TAM - 1);
  return atoi(texto);
}

// A condition left null, 0 or Qualquer is not tested. Code 48 with 3 instalments fails the Uma
// row, since 3 > 1, and matches the Varias row; with 0 or 1 it matches the Uma row. Code 71 with
// payment kind '2' takes the credit row, and any kind other than '2' or '3' falls to the cash row.
bool Casa(const Titulo &t, uint8_t codigo, const RegLogRedecard *r, char meio, int parcelas) {
  if (codigo < t.de || codigo > t.ate) return false;
  if (t.processamento != nullptr && !ProcessamentoIgual(r, t.processamento)) return false;
  if (t.meioPagamento != 0 && t.meioPagamento != meio) return false;
  if (t.parcelas == Parcelas::Uma && parcelas > 1) return false;
  return !(t.parcelas == Parcelas::Varias && parcelas <= 1);
}

}  // namespace

// The null `seguinte` ends the chain here; a layout's table can point its own `seguinte` at this
// one to fall back on these titles.
const TabelaTitulosCupom TITULOS_CUPOM_REDECARD = {
    .titulos = kTitulos,
    .quantidadeTitulos = sizeof kTitulos / sizeof *kTitulos,
    .seguinte = nullptr,
    .codigosEstorno = kEstornos,
    .quantidadeEstornos = sizeof kEstornos,
};

// The result is the length after the cut, without the NUL. A null record gives the single blank,
// and a null saida returns 0 with nothing written.
size_t TituloTransacao(const TabelaTitulosCupom *tabela, const RegLogRedecard *r, int curto,
                       char *saida) {
  if (saida == nullptr) return 0;
  if (tabela == nullptr) tabela = &TITULOS_CUPOM_REDECARD;
  const char *titulo = " ";
  if (r != nullptr) {
    const uint8_t codigo = r->bytes[RLR_CODIGO_TRN];
    const char meio = static_cast<char>(r->bytes[RLR_MEIO_PAGAMENTO]);
    const int parcelas = NumeroParcelas(r);
    const Titulo *achado = nullptr;
    // Both loops stop at the first match, so a row of an earlier table hides the rows for the same
    // transaction in the tables after it.
    for (const TabelaTitulosCupom *t = tabela; t != nullptr && achado == nullptr; t = t->seguinte)
      for (size_t i = 0; i < t->quantidadeTitulos && achado == nullptr; ++i)
        if (Casa(t->titulos[i], codigo, r, meio, parcelas)) achado = &t->titulos[i];
    // A matched row with a null long text ends the search and leaves the blank, which lets a
    // layout suppress a title of the next table. Only the long text is tested, even for the short
    // form, so a row with a long text must have a short one too.
    if (achado != nullptr && achado->longo != nullptr) titulo = curto ? achado->curto : achado->longo;
  }
  // Cut at 39 characters to leave room for the NUL; the longest title in the network's table has
  // 32.
  const size_t n = strnlen(titulo, TAM_TITULO_TRANSACAO - 1);
  memcpy(saida, titulo, n);
  saida[n] = '\0';
  return n;
}

// The processing code is tried first and is enough by itself: a record with code 35 and processing
// code 290020 is a reversal although 35 is in no list here.
int EhTransacaoEstorno(const TabelaTitulosCupom *tabela, const RegLogRedecard *r) {
  if (r == nullptr) return 0;
  if (tabela == nullptr) tabela = &TITULOS_CUPOM_REDECARD;
  static const char *const kProcessamentos[] = {"200000", "200020", "200030", "280020",
                                                "280030", "290020", "290030"};
  for (const char *p : kProcessamentos)
    if (ProcessamentoIgual(r, p)) return 1;
  const uint8_t codigo = r->bytes[RLR_CODIGO_TRN];
  // Only the given table is searched. Unlike the titles, `seguinte` is not followed, so a layout's
  // table must repeat the network's reversal codes it wants to keep.
  for (size_t i = 0; i < tabela->quantidadeEstornos; ++i)
    if (tabela->codigosEstorno[i] == codigo) return 1;
  return 0;
}

}  // namespace redecard
