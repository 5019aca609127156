// layouts_cupom_redecard: the module's receipt layouts (see layouts_cupom_redecard.h).
#include "layouts_cupom_redecard.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "cupom_host_redecard.h"
#include "cupom_redecard.h"
#include "layout_redecard.h"
#include "qd_mem.h"
#include "titulos_redecard.h"

namespace redecard {

namespace {

// TextosCupom: the fixed texts of the layouts.
namespace TextosCupom {
// The 40-column titles are padded with blanks to 38 characters so the words sit centred. A changed
// text must keep its leading blanks, because nothing in the printer centres it again.
constexpr char TituloCredito40[] = "    COMPRA COM CARTAO DE CREDITO      ";
constexpr char TituloDebito40[] = "     DEBITO EM CONTA CORRENTE         ";
constexpr char TituloPreDatado40[] = "  DEBITO EM CONTA CORRENTE PRE-DATADO ";
constexpr char TituloParcelado40[] = "  DEBITO EM CONTA CORRENTE PARCELADO  ";
constexpr char TituloCancelCredito40[] = "CANCELAMENTO COMPRA- CARTAO DE CREDITO";
constexpr char TituloCancelDebito40[] = "CANCELAMENTO COMPRA- CARTAO DE DEBITO";
constexpr char TituloCredito20[] = " COMPRA C. CREDITO  ";
constexpr char TituloPreDatado20[] = " DEBITO  PRE-DATADO";
constexpr char TituloParcelado20[] = "DEBITO PARCELADO";
constexpr char Reconheco40[] = "    RECONHECO E PAGAREI A DIVIDA";
constexpr char Aqui40[] = "         AQUI REPRESENTADA";
constexpr char Traco40[] = "    ----------------------------------";
constexpr char Assinatura40[] = "               ASSINATURA";
constexpr char Reconheco20[] = "RECONHECO E PAGAREI ";
constexpr char Divida20[] = "ESTA DIVIDA         ";
constexpr char Traco20[] = "--------------------";
constexpr char Assinatura20[] = "     ASSINATURA     ";
constexpr char Adquirente40[] = "               REDECARD               ";
constexpr char RedeShop20[] = "      REDE SHOP     ";
constexpr char Trailer40[] = "                               (Morvo)";
constexpr char Trailer20[] = "             (Morvo)";
// The values overwrite these templates at zero-based columns given in the layout tables, so moving
// a label means moving its column too. Here '/' sits at 2 and ':' at 8 and 11, so "DD/MM" written
// at 0 and "hh:mm:ss" written at 6 land on the same marks, and the terminal follows "TERM.:" at
// 22.
constexpr char ModeloData40[] = "  /     :  :    TERM.:                ";
constexpr char ModeloDoc40[] = "DOC:            VALOR:                ";
constexpr char ModeloParcelas40[] = "PARCELAS:       COD.AUTORIZ:          ";
constexpr char ModeloDocCancel40[] = "DOC.CANCEL.:            INST.:        ";
constexpr char ModeloDataCancel40[] = "DATA CANCEL:  /   HORA CANCEL:  :  :  ";
}  // namespace TextosCupom

// Names what ValorDe must fetch. Nenhum has to stay the zero value: an unused Coluna slot is
// value-initialised to it, and ImprimeModelo skips the slot for that reason.
enum class Valor : uint8_t {
  Nenhum,
  Estabelecimento,   // answer merchant (bit 42)
  CartaoResposta,    // masked card of the answer context
  CartaoLog,         // card number as the log keeps it
  Parcelas,
  Autorizacao,       // without leading zeros, "0" when empty
  Terminal,          // answer terminal (bit 41)
  NsuSemZeros,
  NsuDocumento,      // at column 5 whole (9 characters, no leading zero), else at 6 without zeros
  Quantia,
  DiaMes,            // "DD/MM" of the log record
  Horario,           // "hh:mm:ss" of the log record
  DataHora20,        // "DD/MM  hh:mm:ss"
  DataLancamento,    // "DD/MM" of the settlement date
  DocCancelado,
  Instituicao,
  DiaMesCancel,      // from bit 90
  HoraCancel,
};

// Selects the branch in ImprimeLinhas. Only Texto and Modelo read the line's text; the other kinds
// need nothing but the tag and, for some, the layout width.
enum class Tipo : uint8_t { Texto, Vazia, Cabecalho, Bloco, Bandeira, Modelo, Continuacao, Linhas002 };

struct Coluna {
  uint8_t coluna;
  Valor valor;
};

// One row of a layout table. The text stays null except in Texto and Modelo rows, where it must be
// set because a std::string is built from it. A Texto row uses `valor`, a Modelo row uses
// `colunas`.
struct LinhaCupom {
  Tipo tipo;
  const char *texto = nullptr;
  Valor valor = Valor::Nenhum;  // appended to the text
  Coluna colunas[3] = {};       // a template's values
};

constexpr LinhaCupom Texto(const char *t, Valor v = Valor::Nenhum) { return {Tipo::Texto, t, v, {}}; }
constexpr LinhaCupom kVazia{Tipo::Vazia};
constexpr LinhaCupom kCabecalho{Tipo::Cabecalho};
constexpr LinhaCupom kBloco{Tipo::Bloco};
constexpr LinhaCupom kBandeira{Tipo::Bandeira};
constexpr LinhaCupom kContinuacao{Tipo::Continuacao};
constexpr LinhaCupom kLinhas002{Tipo::Linhas002};
// Takes up to three values; the omitted ones default to Valor::Nenhum and print nothing.
constexpr LinhaCupom Modelo(const char *t, Coluna a, Coluna b = {}, Coluna c = {}) {
  return {Tipo::Modelo, t, Valor::Nenhum, {a, b, c}};
}

using namespace TextosCupom;

// Rows shared by the 40-column layouts, pulled in through kBloco. A block must not contain kBloco
// itself, or ImprimeLinhas would recurse without end.
constexpr LinhaCupom kBlocoComum40[] = {
    Texto("ESTAB: ", Valor::Estabelecimento),
    Texto("N. CARTAO: ", Valor::CartaoResposta),
    Modelo(ModeloData40, {0, Valor::DiaMes}, {6, Valor::Horario}, {22, Valor::Terminal}),
    Modelo(ModeloDoc40, {5, Valor::NsuDocumento}, {23, Valor::Quantia}),
};
// The narrow block gives the card label and the card number a row each, since together they could
// pass 20 columns. It takes the number from the log record, while the wide block takes the masked
// one from the answer context.
constexpr LinhaCupom kBlocoComum20[] = {
    Texto("ESTAB.: ", Valor::Estabelecimento), Texto("N. CARTAO: "),
    Texto("", Valor::CartaoLog),             Texto("", Valor::DataHora20),
    Texto("TERM.: ", Valor::Terminal),       Texto("DOC: ", Valor::NsuSemZeros),
    Texto("VALOR:", Valor::Quantia),
};

// The credit layouts are the ones with a card brand row, the debt acknowledgement with a signature
// line, and the kLinhas002 row; the debit and cancellation tables have none of these.
constexpr LinhaCupom kCredito40[] = {
    kCabecalho, Texto(TituloCredito40), kBandeira, kVazia, kBloco,
    Modelo(ModeloParcelas40, {10, Valor::Parcelas}, {29, Valor::Autorizacao}),
    kVazia, Texto(Reconheco40), Texto(Aqui40), kVazia, kVazia, Texto(Traco40),
    Texto(Assinatura40), kVazia, kVazia, Texto(Adquirente40), kVazia, kContinuacao, kLinhas002,
    Texto(Trailer40)};
constexpr LinhaCupom kCredito20[] = {
    kCabecalho, Texto(TituloCredito20), kBandeira, kVazia, kBloco,
    Texto("PARCELAS: ", Valor::Parcelas), Texto("COD.AUTORIZ.: ", Valor::Autorizacao), kVazia,
    Texto(Reconheco20), Texto(Divida20), kVazia, kVazia, Texto(Traco20), Texto(Assinatura20),
    Texto(RedeShop20), kVazia, kVazia, kContinuacao, kLinhas002, Texto(Trailer20), kVazia};
constexpr LinhaCupom kDebito40[] = {kCabecalho, Texto(TituloDebito40), kVazia, kBloco, kVazia,
                                    Texto(Adquirente40), kContinuacao, kVazia, Texto(Trailer40)};
constexpr LinhaCupom kPreDatado40[] = {
    kCabecalho, Texto(TituloPreDatado40), kVazia, kBloco,
    Texto("DATA LANCAMENTO: ", Valor::DataLancamento), kVazia, kVazia, Texto(Adquirente40),
    kVazia, kVazia, kContinuacao, Texto(Trailer40)};
constexpr LinhaCupom kPreDatado20[] = {
    kCabecalho, Texto(TituloPreDatado20), kBloco,
    Texto("DATA LANCAMENTO: ", Valor::DataLancamento), kVazia, kVazia, Texto(RedeShop20),
    kVazia, kVazia, kContinuacao, Texto(Trailer20)};
constexpr LinhaCupom kCancelDebito40[] = {
    kCabecalho, Texto(TituloCancelDebito40), kVazia, kBloco,
    Modelo(ModeloDocCancel40, {13, Valor::DocCancelado}, {30, Valor::Instituicao}),
    Modelo(ModeloDataCancel40, {12, Valor::DiaMesCancel}, {30, Valor::HoraCancel}), kVazia,
    Texto(Adquirente40), kContinuacao, kVazia, Texto(Trailer40)};
constexpr LinhaCupom kCancelCredito40[] = {
    kCabecalho, Texto(TituloCancelCredito40), kVazia, kBloco,
    Modelo(ModeloDocCancel40, {13, Valor::DocCancelado}, {30, Valor::Instituicao}),
    Modelo(ModeloDataCancel40, {12, Valor::DiaMesCancel}, {30, Valor::HoraCancel}), kVazia,
    Texto(Adquirente40), kContinuacao, kVazia, Texto(Trailer40)};
constexpr LinhaCupom kParcelado40[] = {
    kCabecalho, Texto(TituloParcelado40), kVazia, kBloco,
    Texto("NUMERO DE PARCELAS:  ", Valor::Parcelas), kVazia, Texto(Adquirente40), kContinuacao,
    kVazia, Texto(Trailer40)};
constexpr LinhaCupom kParcelado20[] = {
    kCabecalho, Texto(TituloParcelado20), kBloco, Texto("PARCELAS:  ", Valor::Parcelas),
    kVazia, Texto(RedeShop20), kVazia, kVazia, kContinuacao, Texto(Trailer20), kVazia};

// A table with its width and row count. The width picks the common block, the header width and the
// brand form; the cutting of lines follows the answer's own column width instead.
struct Layout {
  uint32_t largura;
  const LinhaCupom *linhas;
  size_t quantidade;
};

// Deduces the row count from the array, so adding or removing a row in a table needs no other
// change.
template <size_t N>
constexpr Layout L(uint32_t largura, const LinhaCupom (&linhas)[N]) {
  return {largura, linhas, N};
}

// By LayoutCupom.
constexpr Layout kLayouts[] = {
    L(40, kCredito40),      L(20, kCredito20),       L(40, kDebito40),
    L(40, kPreDatado40),    L(20, kPreDatado20),     L(40, kCancelDebito40),
    L(40, kCancelCredito40), L(40, kParcelado40),    L(20, kParcelado20),
};

// Reads at most `tamanho` bytes and stops at the first NUL, so a field that fills its whole space
// needs no terminator. Gives an empty string without a log record. Callers that pass a size less
// one leave the field's last byte out.
std::string CampoLog(const RespostaRedecard *r, size_t offset, size_t tamanho) {
  if (r->regLog == nullptr) return std::string();
  const char *p = CampoRegLog(r->regLog, offset);
  return std::string(p, strnlen(p, tamanho));
}

// "000123" gives "123", while a field of zeros alone gives an empty string; a caller that must
// show something has to supply it, as the authorization does.
std::string SemZeros(const std::string &texto) {
  const size_t p = texto.find_first_not_of('0');
  return p == std::string::npos ? std::string() : texto.substr(p);
}

// Called with a = 2 and b = 0 to turn month-day into day/month: "0325" puts t[2], t[3] before the
// slash and t[0], t[1] after it, giving "25/03".
std::string Caracteres(const std::string &t, size_t a, size_t b) {
  // "ab/cd" from the two pairs at a and b; blanks for what the field does not have.
  std::string s = "  /  ";
  for (size_t i = 0; i < 2; ++i) {
    if (a + i < t.size()) s[i] = t[a + i];
    if (b + i < t.size()) s[3 + i] = t[b + i];
  }
  return s;
}

// The index i + i / 2 steps over the colons: digits 0 to 5 go to positions 0, 1, 3, 4, 6 and 7.
// "143005" gives "14:30:05", and a short "1430" gives "14:30:  ".
std::string Hora(const std::string &t, size_t inicio) {
  std::string s = "  :  :  ";
  for (size_t i = 0; i < 6 && inicio + i < t.size(); ++i) s[i + i / 2] = t[inicio + i];
  return s;
}

// Turns a table's value tag into text, from the answer context or the log record. A field that is
// absent yields blanks or an empty string, so the row still prints with its label.
std::string ValorDe(const RespostaRedecard *r, Valor v) {
  switch (v) {
    case Valor::Nenhum: return std::string();
    case Valor::Estabelecimento: return r->estabelecimento;
    case Valor::CartaoResposta: return r->cartaoMascarado;
    case Valor::CartaoLog: return CampoLog(r, RLR_CARTAO, RLR_CARTAO_TAM);
    case Valor::Parcelas: return CampoLog(r, RLR_PARCELAS, RLR_PARCELAS_TAM - 1);
    case Valor::Autorizacao: {
      const std::string a = SemZeros(CampoLog(r, RLR_AUTORIZACAO, RLR_AUTORIZACAO_TAM - 1));
      return a.empty() ? "0" : a;
    }
    case Valor::Terminal: return r->terminal;
    case Valor::NsuSemZeros:
    // Both tags give the number without leading zeros here; ImprimeModelo replaces it with the
    // whole field for NsuDocumento when the nine-character case applies.
    case Valor::NsuDocumento: return SemZeros(CampoLog(r, RLR_NSU_HOST, RLR_NSU_HOST_TAM - 1));
    case Valor::Quantia: {
      char texto[40];
      const std::string valor = CampoLog(r, RLR_VALOR, RLR_VALOR_TAM - 1);
      FormataValorCupom(valor.c_str(), valor.size(), texto, sizeof texto);
      return texto;
    }
    case Valor::DiaMes: return Caracteres(CampoLog(r, RLR_DATA, 4), 2, 0);
    case Valor::Horario: return Hora(CampoLog(r, RLR_HORA, 6), 0);
    case Valor::DataHora20:
      return Caracteres(CampoLog(r, RLR_DATA, 4), 2, 0) + "  " + Hora(CampoLog(r, RLR_HORA, 6), 0);
    case Valor::DataLancamento: return Caracteres(CampoLog(r, RLR_DATA_BIT15, 4), 2, 0);
    case Valor::DocCancelado: return CampoLog(r, RLR_NSU_DESFEITO, RLR_NSU_DESFEITO_TAM - 1);
    case Valor::Instituicao: return CampoLog(r, RLR_BIT32, 6);
    // The cancellation text is read as month, day, then time: positions 0-3 make the date and the
    // six characters from position 4 make the hour.
    case Valor::DiaMesCancel: return Caracteres(r->dataCancelamento, 2, 0);
    case Valor::HoraCancel: return Hora(r->dataCancelamento, 4);
  }
  return std::string();
}

// A template with its values written over it at their columns, as a 40-character line.
void ImprimeModelo(RespostaRedecard *r, const LinhaCupom &l) {
  std::string linha = l.texto;
  // The blanks added beyond the template leave room for a long last value; unused ones are cut as
  // trailing blanks by InsereLinhaCupom.
  linha.resize(40, ' ');
  for (const Coluna &c : l.colunas) {
    if (c.valor == Valor::Nenhum) continue;
    std::string valor = ValorDe(r, c.valor);
    size_t coluna = c.coluna;
    // "123456789" is printed whole from column 5 to 13. "000123456" fails the test on its first
    // digit, so its stripped form "123456" goes to column 6. The table's own column is overridden
    // in both cases.
    if (c.valor == Valor::NsuDocumento) {
      const std::string inteiro = CampoLog(r, RLR_NSU_HOST, RLR_NSU_HOST_TAM - 1);
      if (inteiro.size() == 9 && inteiro[0] != '0') {
        valor = inteiro;
        coluna = 5;
      } else {
        coluna = 6;
      }
    }
    // This test must come before the subtraction below, which would wrap around for a column
    // beyond the line. Cutting the value to the space left and replacing the same number of
    // characters keeps the line at 40 and the other labels in place.
    if (coluna >= linha.size()) continue;
    if (valor.size() > linha.size() - coluna) valor.resize(linha.size() - coluna);
    linha.replace(coluna, valor.size(), valor);
  }
  InsereLinhaCupom(r, linha.data(), linha.size());
}

// The first digit of the logged card number chooses the brand name. An unknown digit or an empty
// field still prints a blank row, so the receipt keeps the same number of lines.
void ImprimeBandeira(RespostaRedecard *r, uint32_t largura) {
  const std::string cartao = CampoLog(r, RLR_CARTAO, RLR_CARTAO_TAM);
  const char primeiro = cartao.empty() ? '\0' : cartao[0];
  if (largura == 40) {
    std::string linha(40, ' ');
    // Each replacement text is exactly nine characters, matching the nine it covers; another
    // length would change the size of the line.
    if (primeiro == '5') linha.replace(12, 9, "CREDICARD");
    if (primeiro == '3') linha.replace(12, 9, "   DINERS");
    InsereLinhaCupom(r, linha.data(), linha.size());
  } else {
    InsereTextoCupom(r, primeiro == '5'   ? "     CREDICARD"
                        : primeiro == '3' ? "       DINERS"
                                          : "            ");
  }
}

// Walks a table in order and sends every row to its printer. It calls itself once for a common
// block, with the same width.
void ImprimeLinhas(RespostaRedecard *r, uint32_t largura, const LinhaCupom *linhas, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const LinhaCupom &l = linhas[i];
    switch (l.tipo) {
      case Tipo::Texto: {
        std::string linha = std::string(l.texto) + ValorDe(r, l.valor);
        InsereLinhaCupom(r, linha.data(), linha.size());
        // The joined row can hold the card number, so it is wiped, after the insertion that reads
        // the same bytes.
        QD_MemWipe(linha.data(), linha.size());
        break;
      }
      case Tipo::Vazia: InsereLinhaCupom(r, "", 0); break;
      case Tipo::Cabecalho: ImprimeCabecalhoEstabelecimento(r, largura); break;
      case Tipo::Bloco:
        if (largura == 40)
          ImprimeLinhas(r, largura, kBlocoComum40, sizeof kBlocoComum40 / sizeof *kBlocoComum40);
        else
          ImprimeLinhas(r, largura, kBlocoComum20, sizeof kBlocoComum20 / sizeof *kBlocoComum20);
        break;
      case Tipo::Bandeira: ImprimeBandeira(r, largura); break;
      case Tipo::Modelo: ImprimeModelo(r, l); break;
      case Tipo::Continuacao: ImprimeTextoContinuacao(r, largura); break;
      case Tipo::Linhas002: ImprimeSubcampo002(r); break;
    }
  }
}

// These are the codes LayoutDoCodigo maps to the two cancellation layouts; the two lists must
// change together, or a cancellation would lose its second copy.
bool EhCancelamento(uint8_t codigo) {
  return codigo == 35 || codigo == 54 || codigo == 55 || codigo == 58;
}

}  // namespace

// A null answer or a value outside the table prints nothing. The value is used directly as an
// index, so kLayouts must keep the order of LayoutCupom.
void ImprimeLayoutCupom(RespostaRedecard *r, LayoutCupom layout) {
  const size_t i = static_cast<size_t>(layout);
  if (r == nullptr || i >= sizeof kLayouts / sizeof *kLayouts) return;
  ImprimeLinhas(r, kLayouts[i].largura, kLayouts[i].linhas, kLayouts[i].quantidade);
}

// `layout` is written only when the result is 1, so the caller must test the result first. The
// default width itself counts as wide; one column less is narrow.
int LayoutDoCodigo(uint8_t codigo, uint32_t colunas, LayoutCupom *layout) {
  const bool estreito = colunas < COLUNAS_CUPOM_PADRAO;
  switch (codigo) {
    // Plain debit has no narrow table, nor do the cancellations, so their wide layout is chosen at
    // any width.
    case 32: *layout = LayoutCupom::Debito40; return 1;
    case 34:
      *layout = estreito ? LayoutCupom::DebitoPreDatado20 : LayoutCupom::DebitoPreDatado40;
      return 1;
    case 35: *layout = LayoutCupom::CancelDebito40; return 1;
    case 36:
    case 38:
    case 40:
      *layout = estreito ? LayoutCupom::DebitoParcelado20 : LayoutCupom::DebitoParcelado40;
      return 1;
    case 48: case 49: case 50: case 51: case 56: case 57:
    case 59: case 60: case 61: case 62:
      *layout = estreito ? LayoutCupom::Credito20 : LayoutCupom::Credito40;
      return 1;
    case 54:
    case 55:
    case 58: *layout = LayoutCupom::CancelCredito40; return 1;
    default: return 0;
  }
}

void MontaCupomModulo(RespostaRedecard *r) {
  if (r == nullptr || r->empresa == nullptr || r->regLog == nullptr ||
      strcmp(r->codigoResposta, "00") != 0)
    return;
  // Set before anything is printed, because lines are cut at this width and LayoutDoCodigo below
  // chooses by it.
  r->colunas = ColunasCupomResposta(r);
  // The transaction code of the log record chooses the layout: the receipt kind the 0210
  // handler sets ('0' credit, '1' debit) would read as the credit codes 48 and 49.
  const uint8_t codigo = r->regLog->bytes[RLR_CODIGO_TRN];
  const bool reduzido = TicketReduzidoLigado(r) != 0;
  // Wider than EhCancelamento alone: a transaction that only EhTransacaoEstorno recognises also
  // goes without the reduced ticket, but it does not get the second copy below, which tests the
  // code.
  const bool cancelamento = EhCancelamento(codigo) || EhTransacaoEstorno(LayoutDaResposta(r)->titulosCupom, r->regLog);
  if (reduzido && codigo != 22 && codigo != 39 && !cancelamento) {
    GeraTicketReduzido(r, r->empresa->config->linhasTicketReduzido);
    InsereSeparadorCupom(r);
  }
  LayoutCupom layout;
  // Looked up after the reduced ticket, so a code without a layout can still have printed the
  // ticket and its separator.
  if (!LayoutDoCodigo(codigo, r->colunas, &layout)) return;
  ImprimeLayoutCupom(r, layout);
  // Cannot follow the reduced ticket above, since a cancellation code excludes that branch: the
  // receipt is either ticket plus layout or the same layout twice.
  if (reduzido && EhCancelamento(codigo)) {
    InsereSeparadorCupom(r);
    ImprimeLayoutCupom(r, layout);
  }
}

}  // namespace redecard
