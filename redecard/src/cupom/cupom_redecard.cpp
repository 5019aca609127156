// cupom_redecard: the print buffer (see cupom_redecard.h).
#include "cupom_redecard.h"

#include <ctype.h>
#include <string.h>

#include <string>

#include "auxtexto.h"
#include "campospdv.h"
#include "layout_redecard.h"
#include "consolebasico.h"
#include "qd_byteorder.h"
#include "qd_mem.h"

namespace redecard {

namespace {

// Turns receipt text into print items and keeps the text of the two copies beside them.
// InsereLinhaCupom is the centre: it has the line translated for bilingual companies, trims it,
// breaks it by the layout's rule, checks the room and only then appends to impressao and to the
// current copy. tamImpressao, tamCopias and copiaAtual are the shared state, which EsvaziaCupom
// resets. Where the layout cuts at the column width, colunas must be set before lines are
// inserted.
constexpr size_t kItemMaximo = 38;
// The window searched for a blank; a piece without one is cut one character shorter, at 39.
constexpr size_t kQuebraNoBranco = 40;
// Includes the terminator, so at most 511 characters of a line are kept.
constexpr size_t kTamanhoLinha = 512;
constexpr char kOverflow[] = "Overflow Buffer de Impressao";
// The header lines of the company configuration record.
constexpr size_t kPosColunas = 18, kPosNumCabecalho = 260, kPosCabecalho = 262,
                 kTamCabecalho = 50;
constexpr size_t kTamConfEmpresa = 688;

// Only the length shrinks, the text is not changed; all blanks give 0.
size_t SemBrancosFinais(const char *texto, size_t n) {
  while (n > 0 && texto[n - 1] == ' ') --n;
  return n;
}

void AcrescentaCopia(RespostaRedecard *r, const char *texto, size_t n) {
  char *copia = r->copias[r->copiaAtual];
  uint32_t *tam = &r->tamCopias[r->copiaAtual];
  // The sum counts the '@' written before the text, and >= keeps one byte for the terminator.
  if (*tam + 1 + n >= TAM_COPIA_CUPOM) return;  // the copy text is full: the print still goes
  copia[(*tam)++] = '@';
  memcpy(copia + *tam, texto, n);
  *tam += static_cast<uint32_t>(n);
  copia[*tam] = '\0';
}

}  // namespace

// Zeroes the whole buffers and not just the lengths, so nothing of an earlier receipt stays in
// them. colunas is kept.
void EsvaziaCupom(RespostaRedecard *r) {
  if (r == nullptr) return;
  memset(r->impressao, 0, sizeof r->impressao);
  r->tamImpressao = 0;
  memset(r->copias, 0, sizeof r->copias);
  r->tamCopias[0] = r->tamCopias[1] = 0;
  r->copiaAtual = 0;
}

int CupomBilingue(const RespostaRedecard *r) {
  return r != nullptr && r->empresa != nullptr && r->empresa->config != nullptr &&
         r->empresa->config->modoBilingue != 0;
}

size_t TraduzLinhaCupomBilingue(const RespostaRedecard *r, const char *texto, size_t tamanho,
                                char *saida, size_t tamSaida) {
  if (saida == nullptr || tamSaida == 0) return 0;
  std::string linha = texto == nullptr ? std::string() : std::string(texto, strnlen(texto, tamanho));
  if (CupomBilingue(r)) {
    // The searches run on this upper-case copy while the edits go to linha. The two blanking steps
    // below keep the length, so positions found in the copy still fit linha.
    std::string maiusculas = linha;
    for (char &c : maiusculas) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    size_t p;
    if ((p = maiusculas.find("REDECARD")) != std::string::npos) linha.replace(p, 8, 8, ' ');
    if ((p = maiusculas.find("(MORVO)")) != std::string::npos) linha.replace(p, 7, 7, ' ');
    if ((p = maiusculas.find("VALOR")) != std::string::npos) {
      // "VALOR / AMOUNT" has 14 characters, 9 more than VALOR. From position 20 on, the nine
      // characters before the word are overwritten so that what follows keeps its column: at 25,
      // positions 16 to 29 are replaced. Nearer the start the line grows by nine instead.
      if (p > 19)
        linha.replace(p - 9, 14, "VALOR / AMOUNT");
      else
        linha.replace(p, 5, "VALOR / AMOUNT");
    } else if ((p = maiusculas.find("VIA-CLIENTE")) != std::string::npos) {
      linha.replace(p, 11, "VIA-CLIENTE / CARDHOLDER COPY");
    }
    static const char *const kTitulos[][2] = {
        {"VENDA CREDITO A VISTA", "VENDA CREDITO A VISTA / CREDIT SALE"},
        {"VENDA DEBITO A VISTA", "VENDA DEBITO A VISTA / DEBIT SALE"},
        {"ESTORNO CREDITO", "ESTORNO CREDITO / CREDIT REFUND"},
        {"ESTORNO DEBITO", "ESTORNO DEBITO / DEBIT REFUND"},
    };
    // A matching title replaces the whole line with anything else on it, and the first match ends
    // the search.
    for (const auto &t : kTitulos) {
      if (maiusculas.find(t[0]) != std::string::npos) {
        linha = t[1];
        break;
      }
    }
    QD_MemWipe(maiusculas.data(), maiusculas.size());
  }
  const size_t n = linha.size() < tamSaida - 1 ? linha.size() : tamSaida - 1;
  memcpy(saida, linha.data(), n);
  saida[n] = '\0';
  QD_MemWipe(linha.data(), linha.size());
  return n;
}

void InsereLinhaCupom(RespostaRedecard *r, const char *texto, size_t tamanho) {
  if (r == nullptr) return;
  char linha[kTamanhoLinha];
  size_t n = TraduzLinhaCupomBilingue(r, texto, tamanho, linha, sizeof linha);
  n = SemBrancosFinais(linha, n);
  // A blank or empty line still prints as one blank, and the breaking below can rely on n being at
  // least 1.
  if (n == 0) linha[n++] = ' ';
  // The items point into linha, so it must not be changed or wiped before they are written.
  struct Item {
    const char *inicio;
    size_t tamanho;
  } itens[kTamanhoLinha];  // a line breaks at most once per character
  size_t numItens = 0, necessario = 0;
  auto acrescenta = [&](const char *inicio, size_t t) {
    if (t == 0) t = 1;  // an all-blank piece prints one blank like an empty line
    itens[numItens++] = Item{inicio, t};
    // Two bytes are reserved beside the text of each item: a piece of 38 counts as 40.
    necessario += t + 2;
  };
  if (LayoutDaResposta(r)->cupomQuebraNoBranco) {
    // A line of 40 or more breaks at its first blank when that lies in its first 40
    // characters (the rest starts at the next non-blank), else after 39; the items keep their
    // length whatever the width.
    size_t p = 0;
    // Sixty characters without a blank give pieces of 39 and 21. Fifty with a single first blank
    // at position 6 give those 6 characters, and the search goes on in the 43 left. Trailing
    // blanks are already gone, so the last piece is never empty.
    while (n - p >= kQuebraNoBranco) {
      const char *branco = static_cast<const char *>(memchr(linha + p, ' ', kQuebraNoBranco));
      if (branco == nullptr) {
        acrescenta(linha + p, kQuebraNoBranco - 1);
        p += kQuebraNoBranco - 1;
        continue;
      }
      const size_t b = static_cast<size_t>(branco - linha);
      acrescenta(linha + p, SemBrancosFinais(linha + p, b - p));
      p = b;
      while (p < n && linha[p] == ' ') ++p;
    }
    acrescenta(linha + p, n - p);
  } else {
    // Pieces of 38, each without its trailing blanks, cut at the column width.
    const size_t colunas = r->colunas;
    // p advances by 38 even when the piece was cut: with 30 columns, a 50-character line without
    // blanks prints positions 0 to 29 and 38 to 49.
    for (size_t p = 0; p < n; p += kItemMaximo) {
      size_t t = n - p < kItemMaximo ? n - p : kItemMaximo;
      t = SemBrancosFinais(linha + p, t);
      if (t > colunas) t = colunas;
      acrescenta(linha + p, t);
    }
  }
  // The whole line fits or none of it is printed, so no line is ever half in the buffer.
  if (r->tamImpressao + necessario > TAM_IMPRESSAO_CUPOM) {
    // Only the event: the line may hold a card number, so its bytes are not dumped.
    ImprimeErroConsistencia(kOverflow, 0, nullptr);
    QD_MemWipe(linha, sizeof linha);
    return;
  }
  for (size_t i = 0; i < numItens; ++i)
    r->tamImpressao = static_cast<uint16_t>(
        r->tamImpressao +
        AdicionaCampoPdv(r->impressao + r->tamImpressao, 'I', itens[i].inicio,
                         static_cast<uint32_t>(itens[i].tamanho)));
  if (numItens > 0) AcrescentaCopia(r, itens[numItens - 1].inicio, itens[numItens - 1].tamanho);
  QD_MemWipe(linha, sizeof linha);  // a receipt line may hold a card number
}

// A null text prints like an empty line.
void InsereTextoCupom(RespostaRedecard *r, const char *texto) {
  InsereLinhaCupom(r, texto, texto == nullptr ? 0 : strlen(texto));
}

void InsereSeparadorCupom(RespostaRedecard *r) {
  if (r == nullptr) return;
  // Two free bytes are required, the same as the overhead counted for a text item. The copy text
  // gets nothing.
  if (r->tamImpressao >= TAM_IMPRESSAO_CUPOM - 1) {
    ImprimeErroConsistencia(kOverflow, 0, nullptr);
    return;
  }
  r->tamImpressao = static_cast<uint16_t>(
      r->tamImpressao + AdicionaCampoPdv(r->impressao + r->tamImpressao, '/', nullptr, 0));
}

uint32_t ColunasCupomEmpresa(const EmpresaRedecard *empresa, uint32_t maximo) {
  if (empresa == nullptr || empresa->confEmpresa == nullptr) return COLUNAS_CUPOM_PADRAO;
  const char *hex = reinterpret_cast<const char *>(empresa->confEmpresa) + kPosColunas;
  // The word is written lowest byte first, unlike the terminal's parameter word.
  const uint32_t valor = QD_SwapUInt32(HexTextoParaInteiro(hex, 8));
  // The width is bits 9 to 16 of the swapped word. The text "00500000" swaps to 0x00005000, and
  // shifted right by 9 that is 40 columns. Zero means the default width, and a larger value than
  // the layout allows is held at maximo.
  const uint32_t colunas = (valor >> 9) & 0xFFu;
  if (colunas == 0) return COLUNAS_CUPOM_PADRAO;
  if (colunas > maximo) return maximo;
  return colunas;
}

uint32_t ColunasCupomResposta(const RespostaRedecard *r) {
  return ColunasCupomEmpresa(r == nullptr ? nullptr : r->empresa,
                             LayoutDaResposta(r)->colunasCupomMaximo);
}

void ImprimeCabecalhoEstabelecimento(RespostaRedecard *r, uint32_t largura) {
  if (r == nullptr || r->empresa == nullptr || r->empresa->confEmpresa == nullptr) return;
  const uint8_t *conf = r->empresa->confEmpresa;
  uint32_t linhas = QD_LoadUInt16Le(conf + kPosNumCabecalho);
  // (688 - 262) / 50 gives 8 whole lines, so a larger count in the record cannot lead the loop
  // past its end.
  const uint32_t maximo = (kTamConfEmpresa - kPosCabecalho) / kTamCabecalho;
  if (linhas > maximo) linhas = maximo;
  for (uint32_t i = 0; i < linhas; ++i) {
    const char *texto = reinterpret_cast<const char *>(conf + kPosCabecalho + i * kTamCabecalho);
    // A header line may fill all 50 bytes without a terminator, hence the bounded length.
    size_t n = strnlen(texto, kTamCabecalho);
    if (n > largura) n = largura;
    InsereLinhaCupom(r, texto, n);
  }
  if (linhas > 0) InsereLinhaCupom(r, "", 0);
}

// saida needs 39 bytes. The text is trimmed and cut at 38, and the margin is half the rest: "REDE"
// starts at 17. An odd rest leaves the extra blank on the right. A null text gives a blank line
// and 0.
size_t CentralizaTexto(char *saida, const char *texto) {
  if (saida == nullptr) return 0;
  memset(saida, ' ', kItemMaximo);
  saida[kItemMaximo] = '\0';
  if (texto == nullptr) return 0;
  size_t inicio = 0, n = strlen(texto);
  while (inicio < n && texto[inicio] == ' ') ++inicio;
  while (n > inicio && texto[n - 1] == ' ') --n;
  size_t t = n - inicio;
  if (t > kItemMaximo) t = kItemMaximo;
  const size_t margem = (kItemMaximo - t) / 2;
  memcpy(saida + margem, texto + inicio, t);
  return margem;
}

}  // namespace redecard
