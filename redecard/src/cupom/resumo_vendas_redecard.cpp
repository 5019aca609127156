// resumo_vendas_redecard: the 9070 prints (see resumo_vendas_redecard.h).
#include "resumo_vendas_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cupom_host_redecard.h"
#include "cupom_redecard.h"
#include "qd_mem.h"

namespace redecard {

namespace {

// Used as the index into kResumos, so both must keep the same order.
enum class Resumo { Dolar, Iata, SemJuros };

// What differs between the three summaries; the rest of the print is common. The amount labels end
// at the first null or after five, and each one consumes a segment, so their number and order must
// match the message.
struct DescricaoResumo {
  const char *produto;
  const char *dataCredito;
  const char *horaFinal;  // after the second time of the summary period
  const char *rotulos[5];
  int vaziaDepois;  // an empty line after the amounts
  const char *cabecalhoPagamentos;
  const char *colunasPagamentos;
};

constexpr DescricaoResumo kResumos[] = {
    {"PRODUTO: PARC.DOLAR", "CREDITO 1a.PARC: ", " HS",
     {"VENDA TOT:    ", "1a.PARC:      ", "DESCTO:       ", "LIQ.1a.PAGTO: ", nullptr}, 1,
     "DEMAIS PAGAMENTOS:", "VENCIMENTO      VALOR"},
    {"PRODUTO: PARC.IATA", "DATA CREDITO: ", "",
     {"VENDA TOT:    ", "ENTR+1a.PARC: ", "DESCTO:       ", "TX.SERVICO:   ", "LIQ.1a.PGTO:  "},
     1, "DEMAIS PAGAMENTOS:", "VENCIMENTO      VALOR"},
    {"PRODUTO: PARC. SEM JUROS", "DATA CREDITO: ", "",
     {"VENDA TOT:    ", "DESCTO:       ", "TX.SERVICO:   ", "PGTO LIQ.:    ", nullptr}, 0,
     "       PAGAMENTOS:", "VENCIMENTO      VALOR LIQ."},
};

// Caps the length at MAX_LINHA_RESUMO; the rest of a longer text is not printed.
void Linha(RespostaRedecard *r, const std::string &texto) {
  InsereLinhaCupom(r, texto.data(), texto.size() < MAX_LINHA_RESUMO ? texto.size() : MAX_LINHA_RESUMO);
}

// The first characters of the text placed into the pattern's '#' marks (blanks when short).
std::string Padrao(const char *padrao, const char *texto) {
  std::string s = padrao;
  size_t i = 0;
  const size_t n = strlen(texto);
  // Padrao("##:##:##", "1430") gives "14:30:  ": once the text runs out, the remaining marks
  // become blanks. Characters left over after the last mark are ignored.
  for (char &c : s)
    if (c == '#') c = i < n ? texto[i++] : (++i, ' ');
  return s;
}

// Reading position in the message. The segments carry no names, only their order, so each Proximo
// call moves all later fields; one call too many or too few shifts the rest of the receipt.
struct Cursor {
  const char *p;
  size_t resta;
  std::string Proximo(size_t maximo = MAX_SEGMENTO_RESUMO) {
    char segmento[MAX_SEGMENTO_RESUMO + 1];
    // The limit is capped at the buffer's capacity, which leaves one byte for the terminator.
    ExtraiSegmento(&p, &resta, segmento, maximo < MAX_SEGMENTO_RESUMO ? maximo : MAX_SEGMENTO_RESUMO);
    return segmento;
  }
};

void ImprimeRotuloSegmento(RespostaRedecard *r, Cursor *c, const char *rotulo) {
  Linha(r, std::string(rotulo) + " " + c->Proximo());
}

std::string Quantia(const std::string &segmento) {
  char texto[40];
  FormataValorCupom(segmento.c_str(), segmento.size(), texto, sizeof texto);
  return texto;
}

// Reads the segments strictly in message order and prints as it goes; values needed later, such as
// the currency, are held in locals.
void MontaResumo(RespostaRedecard *r, const char *texto, size_t tamanho, Resumo tipo) {
  if (r == nullptr || texto == nullptr) return;
  const DescricaoResumo &d = kResumos[static_cast<int>(tipo)];
  Cursor c{texto, tamanho};
  c.Proximo();                                       // the product letter
  const std::string moeda = c.Proximo(MAX_MOEDA_RESUMO);
  Linha(r, "           REDE");
  Linha(r, "");
  ImprimeRotuloSegmento(r, &c, "BANDEIRA: ");
  Linha(r, d.produto);
  ImprimeRotuloSegmento(r, &c, "RES.VENDAS: ");
  ImprimeRotuloSegmento(r, &c, "CODIGO SHOP: ");
  // Month, day and time of the transaction; the year of the module's date text.
  std::string data = r->data, hora = r->hora;
  // The log record's date and time, when there is one, replace those of the answer context. The
  // reads are bounded to 4 and 6 bytes.
  if (r->regLog != nullptr) {
    data.assign(CampoRegLog(r->regLog, RLR_DATA), strnlen(CampoRegLog(r->regLog, RLR_DATA), 4));
    hora.assign(CampoRegLog(r->regLog, RLR_HORA), strnlen(CampoRegLog(r->regLog, RLR_HORA), 6));
  }
  const std::string ano = strlen(r->dataModulo) >= 8 ? std::string(r->dataModulo + 6, 2) : "  ";
  // The date is padded to four characters first, so that a short one cannot pull the year and time
  // into its marks. "0325", year "24" and "143005" give "DATA: 03/25/24 14:30:05".
  Linha(r, Padrao("DATA: ##/##/## ##:##:##", (data + "    ").substr(0, 4).append(ano).append(hora).c_str()));
  ImprimeRotuloSegmento(r, &c, "TERMINAL: ");
  Linha(r, Padrao("ESTABEL. : #########", c.Proximo().c_str()));
  ImprimeRotuloSegmento(r, &c, "");
  Linha(r, Padrao("DT RESUMO:  ##/##/## DE", c.Proximo().c_str()));
  std::string periodo = Padrao(" ##:##:## A ", c.Proximo().c_str());
  // A separate statement from the one above on purpose: C++ does not fix the order in which the
  // operands of one '+' expression are evaluated, so two Proximo calls in it could swap start and
  // end time. The option and its quantity below are split likewise.
  periodo += Padrao("##:##:##", c.Proximo().c_str());
  Linha(r, periodo + d.horaFinal);
  Linha(r, Padrao((std::string(d.dataCredito) + "##/##/##").c_str(), c.Proximo().c_str()));
  std::string opcao = "OPCAO: " + c.Proximo() + " - QTD2=";
  Linha(r, opcao + " " + c.Proximo());
  ImprimeRotuloSegmento(r, &c, "          - QTD1=");
  for (const char *rotulo : d.rotulos) {
    if (rotulo == nullptr) break;
    Linha(r, std::string(rotulo) + moeda + Quantia(c.Proximo()));
  }
  if (d.vaziaDepois) Linha(r, "");
  // The year and the list are taken before the headings print; both precede the continuation flag
  // in the message.
  const std::string anoTexto = c.Proximo(MAX_MOEDA_RESUMO);
  const std::string lista = c.Proximo();
  Linha(r, d.cabecalhoPagamentos);
  Linha(r, d.colunasPagamentos);
  ImprimeDemaisPagamentos(r, anoTexto.c_str(), moeda.c_str(), lista.c_str());
  // Works with a missing segment too: index 0 of an empty std::string is the NUL character, which
  // is not 'S'.
  if (c.Proximo()[0] == 'S') {
    Linha(r, "");
    Linha(r, "HA MAIS RESUMO");
  }
}

}  // namespace

// `saida` needs maximo + 1 bytes and is emptied before the other arguments are checked. With
// nothing left to read it gives an empty string and the cursor stays where it is.
void ExtraiSegmento(const char **cursor, size_t *resta, char *saida, size_t maximo) {
  saida[0] = '\0';
  if (cursor == nullptr || *cursor == nullptr || resta == nullptr) return;
  const char *p = *cursor;
  size_t n = 0;
  while (n < *resta && p[n] != '@') ++n;
  // Only the copy is limited, not the advance: "AB@CD" with a maximum of 1 gives "A", yet the
  // cursor moves 3 characters to "CD", so a long field does not shift the next one.
  const size_t copiar = n < maximo ? n : maximo;
  memcpy(saida, p, copiar);
  saida[copiar] = '\0';
  const size_t consumido = n < *resta ? n + 1 : n;  // past the '@' when there is one
  *cursor = p + consumido;
  *resta -= consumido;
}

void ImprimeDemaisPagamentos(RespostaRedecard *r, const char *ano, const char *moeda,
                             const char *lista) {
  if (r == nullptr || ano == nullptr || moeda == nullptr || lista == nullptr) return;
  int numeroAno = atoi(ano);
  const size_t n = strlen(lista);
  // Each entry has 11 characters: day, month and a seven-character amount. A shorter remainder at
  // the end is ignored.
  for (size_t p = 0; p + 11 <= n; p += 11) {
    const char *e = lista + p;
    char linha[128];
    snprintf(linha, sizeof linha, "%c%c/%c%c/%d    %s%s", e[0], e[1], e[2], e[3], numeroAno,
             moeda, Quantia(std::string(e + 4, 7)).c_str());
    Linha(r, linha);
    // Entries have no year, so it advances after a month 12: starting from 2023, "0112..." prints
    // 01/12/2023 and a following "0101..." prints 01/01/2024. This relies on the list being in
    // date order.
    if (e[2] == '1' && e[3] == '2') ++numeroAno;
  }
}

void MontaCupomResumoParcDolar(RespostaRedecard *r, const char *texto, size_t tamanho) {
  MontaResumo(r, texto, tamanho, Resumo::Dolar);
}
void MontaCupomResumoParcIata(RespostaRedecard *r, const char *texto, size_t tamanho) {
  MontaResumo(r, texto, tamanho, Resumo::Iata);
}
void MontaCupomResumoParcSemJuros(RespostaRedecard *r, const char *texto, size_t tamanho) {
  MontaResumo(r, texto, tamanho, Resumo::SemJuros);
}

// 'F' carries ready text printed segment by segment, 'R' a summary whose second letter picks the
// format. The result is 0 on every path, so it does not tell whether anything was printed.
int TrataCampo62Resumo(RespostaRedecard *r, const char *dados, size_t tamanho) {
  if (r == nullptr || dados == nullptr || tamanho == 0) return 0;
  if (dados[0] == 'F') {
    // The width is set before the first insertion, which cuts lines by it.
    r->colunas = COLUNAS_RESUMO;
    char segmento[TAM_SEGMENTO_CUPOM];
    for (size_t p = 1; p < tamanho;) {
      p += CopiaSegmento(r, dados + p, tamanho - p, segmento, sizeof segmento);
      InsereTextoCupom(r, segmento);
    }
    QD_MemWipe(segmento, sizeof segmento);
  } else if (dados[0] == 'R' && tamanho >= 2) {
    r->colunas = COLUNAS_RESUMO;
    switch (dados[1]) {
      // Passes the text from the format letter on, not after it: for "RD@..." the builder receives
      // "D@..." and drops "D" as its first segment.
      case 'D': MontaCupomResumoParcDolar(r, dados + 1, tamanho - 1); break;
      case 'I': MontaCupomResumoParcIata(r, dados + 1, tamanho - 1); break;
      case 'S': MontaCupomResumoParcSemJuros(r, dados + 1, tamanho - 1); break;
      default: break;
    }
  }
  return 0;
}

}  // namespace redecard
