// cupom_host_redecard: the host receipt text and the reduced ticket (see cupom_host_redecard.h).
#include "cupom_host_redecard.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "campos_decimais.h"
#include "consolebasico.h"
#include "layout_redecard.h"
#include "cupom_redecard.h"
#include "empacota_redecard.h"
#include "qd_mem.h"
#include "textos.h"
#include "titulos_redecard.h"

namespace redecard {

namespace {

// Builds the print lines of a receipt from the host's text, whose lines are parted by '@', and the
// short ticket from the log record. MontaCupomHost decides the order: ticket or mark, merchant
// heading, host text, "002" lines and, where due, a second copy. The lines gather in r->impressao,
// with tamImpressao as the fill level, and the flags of LayoutDaResposta choose between variants
// of the rules. r->colunas must be set before text is cut, as CopiaSegmento may use it as the line
// width. Reading the authorisation can also fill it into the log record.
constexpr size_t kItem = 38;
constexpr char kTrailer40[] = "                               (Morvo)";

std::string Processamento(const RespostaRedecard *r) {
  // Without a log record the code is empty and matches none of the codes compared later.
  if (r->regLog == nullptr) return std::string();
  const char *p = CampoRegLog(r->regLog, RLR_PROCESSAMENTO);
  return std::string(p, strnlen(p, RLR_PROCESSAMENTO_TAM));
}

// 0 stands for a missing log record; it equals none of the transaction codes tested here.
uint8_t CodigoTrn(const RespostaRedecard *r) {
  return r->regLog == nullptr ? 0 : r->regLog->bytes[RLR_CODIGO_TRN];
}

std::string CampoLog(const RespostaRedecard *r, size_t offset, size_t tamanho) {
  if (r->regLog == nullptr) return std::string();
  // The length is bounded by the field, because a full field may have no terminator inside it.
  const char *p = CampoRegLog(r->regLog, offset);
  return std::string(p, strnlen(p, tamanho));
}

// Writes the value over the line from position p (the line grows when it must).
void Sobrescreve(std::string *linha, size_t p, const std::string &valor) {
  // Overwrites and does not insert, so columns to the right keep their place: a 19-character card
  // over the 8 of "[CARTAO]" also covers the 11 characters that follow.
  if (linha->size() < p + valor.size()) linha->resize(p + valor.size(), ' ');
  linha->replace(p, valor.size(), valor);
}

bool TemBit47(const RespostaRedecard *r) { return CampoResposta(r, 47).dados != nullptr; }

int Subcampo47(const RespostaRedecard *r, const char *id, char *saida, size_t tamSaida) {
  const IsoCampoLido c = CampoResposta(r, 47);
  size_t n = 0;
  if (c.dados == nullptr) {
    // The output is a valid empty text even without bit 47, so callers may use it without testing
    // the result.
    saida[0] = '\0';
    return 0;
  }
  return ProcuraSubcampo47(c.dados, c.tamanho, id, saida, tamSaida, &n);
}

uint64_t ValorDigitosCampo(const std::string &texto) {
  uint64_t v = 0;
  LeDecimalPrefixo(texto.c_str(), static_cast<uint32_t>(texto.size()), &v);
  return v;
}

}  // namespace

// Checks the whole chain down to config; MontaCupomHost relies on this when it reads
// linhasTicketReduzido without a test of its own.
int TicketReduzidoLigado(const RespostaRedecard *r) {
  return r != nullptr && r->empresa != nullptr && r->empresa->config != nullptr &&
         r->empresa->config->habilitaTicketReduzido != 0;
}

// Takes fixed-width fields that may lack a terminator. Null counts as empty, more than 31
// characters are cut, and a value that FormataValor refuses prints as "0,00".
void FormataValorCupom(const char *valor, size_t tamanho, char *saida, size_t tamSaida) {
  char digitos[32] = {};
  size_t n = valor == nullptr ? 0 : strnlen(valor, tamanho);
  if (n > sizeof digitos - 1) n = sizeof digitos - 1;
  memcpy(digitos, valor == nullptr ? "" : valor, n);
  if (FormataValor(digitos, saida, tamSaida) != 0) snprintf(saida, tamSaida, "0,00");
}

// Each sub-field is a 3-character id, a 3-digit length and the data: in "002004ABCD033..." the
// search for "033" reads length 4 and jumps from 0 to 10. Gives 1 with the first match, even an
// empty one, else 0 with an empty text.
int ProcuraSubcampo47(const char *dados, size_t tamanho, const char *id, char *saida,
                      size_t tamSaida, size_t *tamanhoSaida) {
  if (tamanhoSaida != nullptr) *tamanhoSaida = 0;
  if (saida != nullptr && tamSaida > 0) saida[0] = '\0';
  if (dados == nullptr || id == nullptr || saida == nullptr || tamSaida == 0) return 0;
  size_t p = 0;
  while (p + 6 <= tamanho) {
    uint64_t len = 0;
    if (!LeDecimalFixo(dados + p + 3, 3, &len)) return 0;
    const size_t resta = tamanho - p - 6;
    // A length reaching past the end makes the rest unreadable, so the search stops instead of
    // guessing where the next id starts.
    if (len > resta) return 0;
    if (memcmp(dados + p, id, 3) == 0) {
      // Cut to fit with its terminator; the size handed back is what was copied, not what the
      // field held.
      const size_t n = len < tamSaida - 1 ? len : tamSaida - 1;
      memcpy(saida, dados + p + 6, n);
      saida[n] = '\0';
      if (tamanhoSaida != nullptr) *tamanhoSaida = n;
      return 1;
    }
    p += 6 + len;
  }
  return 0;
}

// Copies one printed line and returns how much input it used, the '@' included. Of 50 characters
// without '@' the normal rule takes 38 and leaves 12 for the next call; with cupomQuebraNoBranco
// it prints up to r->colunas and uses up all 50.
size_t CopiaSegmento(const RespostaRedecard *r, const char *texto, size_t tamanho, char *saida,
                     size_t tamSaida) {
  // Reports everything as used, so a caller's loop ends.
  if (saida == nullptr || tamSaida == 0) return tamanho;
  const bool corta = LayoutDaResposta(r)->cupomQuebraNoBranco != 0;
  size_t limite = corta ? (r == nullptr ? 0 : r->colunas) : kItem;
  if (limite > tamSaida - 1) limite = tamSaida - 1;
  size_t n = 0;
  while (n < tamanho && n < limite && texto[n] != '@') {
    saida[n] = texto[n];
    ++n;
  }
  saida[n] = '\0';
  size_t consumido = n;
  if (corta)  // the rest of the segment is not printed
    while (consumido < tamanho && texto[consumido] != '@') ++consumido;
  // An '@' right after a full line is taken with it; left behind, it would print an extra empty
  // line.
  return consumido < tamanho && texto[consumido] == '@' ? consumido + 1 : consumido;
}

void ImprimeSubcampo002(RespostaRedecard *r) {
  char dados[1000];
  if (LayoutDaResposta(r)->subcampo002NoInicio) {
    // Only a bit 47 whose first sub-field is "002": the walk below then finds that one.
    const IsoCampoLido c = CampoResposta(r, 47);
    if (c.dados == nullptr || c.tamanho < 3 || memcmp(c.dados, "002", 3) != 0) return;
  }
  // Data longer than the buffer is cut to 999 characters; a missing "002" prints nothing.
  if (Subcampo47(r, "002", dados, sizeof dados) == 0) return;
  const size_t tamanho = strlen(dados);
  char linha[TAM_SEGMENTO_CUPOM];
  for (size_t p = 0; p < tamanho;) {
    const size_t consumido = CopiaSegmento(r, dados + p, tamanho - p, linha, sizeof linha);
    InsereTextoCupom(r, linha);
    p += consumido;
  }
  QD_MemWipe(dados, sizeof dados);
}

// Cuts purely by width, with no meaning given to '@'; the last piece may be shorter. A width of 0
// is refused because the loop would never advance.
void ImprimeTextoContinuacao(RespostaRedecard *r, uint32_t largura) {
  if (r == nullptr || r->continuacao == nullptr || largura == 0) return;
  for (size_t p = 0; p < r->tamContinuacao; p += largura) {
    const size_t n = r->tamContinuacao - p < largura ? r->tamContinuacao - p : largura;
    InsereLinhaCupom(r, r->continuacao + p, n);
  }
}

// Prints the host text line by line, filling in its marks. With segundaCopia set, the balance
// lines are left out, so the same text can serve both copies.
void FormataTextoCupomHost(RespostaRedecard *r, const char *texto, size_t tamanho,
                           int segundaCopia) {
  if (r == nullptr || texto == nullptr) return;
  char saldo[TAM_SALDO_DISPONIVEL] = {};
  // Where the balance comes from bit 62's text alone, the voucher mark is text like any other.
  const bool marcaSaldo = !LayoutDaResposta(r)->saldoDoTextoCupom;
  const int temSaldo = marcaSaldo && Subcampo47(r, "033", saldo, sizeof saldo);
  std::string criptograma;
  if (r->complemento != nullptr) {
    const char *c = CampoComplemento(r->complemento, CLR_CRIPTOGRAMA);
    criptograma.assign(c, strnlen(c, CLR_CRIPTOGRAMA_TAM));
  }
  size_t p = 0;
  char segmento[TAM_SEGMENTO_CUPOM];
  while (p < tamanho) {
    // One line: up to the next '@', at most 38 characters (a longer piece goes on the next
    // line; L0503: the width, the rest of the piece dropped).
    p += CopiaSegmento(r, texto + p, tamanho - p, segmento, sizeof segmento);
    std::string linha(segmento);
    QD_MemWipe(segmento, sizeof segmento);
    size_t q;
    if ((q = linha.find("[CARTAO]")) != std::string::npos)
      Sobrescreve(&linha, q, r->cartaoMascarado);
    // Both texts have five characters, so the amount to the right stays in its column.
    if ((q = linha.find("TOTAL")) != std::string::npos) linha.replace(q, 5, "TOT. ");
    size_t rotulo = linha.find("ARQC:");
    if (rotulo == std::string::npos) rotulo = linha.find("TC:");
    // The "[]" is searched from the label onwards, so an earlier pair of brackets on the line is
    // left alone. Without a cryptogram the brackets print as they came.
    if (rotulo != std::string::npos && !criptograma.empty() &&
        (q = linha.find("[]", rotulo)) != std::string::npos)
      Sobrescreve(&linha, q, criptograma);
    const size_t marca = marcaSaldo ? linha.find("[SALDOVOUCHER]") : std::string::npos;
    if (segundaCopia) {
      // Drops the whole line, whether the balance is a mark still to be filled or text already
      // written by the host.
      if (marca != std::string::npos || linha.find("SALDO DISP.") != std::string::npos) continue;
    } else if (marca != std::string::npos) {
      // 14 is the length of the mark. It is blanked first so that a shorter balance leaves no
      // remains of it, and so that nothing is printed when there is no balance.
      linha.replace(marca, 14, 14, ' ');
      if (temSaldo) Sobrescreve(&linha, marca, saldo);
    }
    InsereLinhaCupom(r, linha.data(), linha.size());
    QD_MemWipe(linha.data(), linha.size());
  }
  QD_MemWipe(&criptograma[0], criptograma.size());
  // tamImpressao counts everything gathered so far, the heading included, so the trailer is left
  // out only when the buffer is still empty.
  if (r->tamImpressao > 0) InsereTextoCupom(r, kTrailer40);
}

// Takes the balance from sub-field "033" or, failing that or when the layout says so, from the
// balance line of bit 62. Gives 1 when one was found; digitos then holds its digits, but stays "0"
// under the text-only layout.
int ObtemSaldoDisponivel(const RespostaRedecard *r, char *saida, char *digitos) {
  if (saida == nullptr) return 0;
  saida[0] = '\0';
  if (digitos != nullptr) snprintf(digitos, TAM_SALDO_DISPONIVEL, "0");
  if (r == nullptr) return 0;
  const bool soTexto = LayoutDaResposta(r)->saldoDoTextoCupom != 0;
  if (soTexto || Subcampo47(r, "033", saida, TAM_SALDO_DISPONIVEL) == 0) {
    const IsoCampoLido c = CampoResposta(r, 62);
    if (c.dados == nullptr) return 0;
    const std::string texto(c.dados, c.tamanho);
    const size_t p = texto.find(soTexto ? "SALDO DISP" : "SALDO DISP.");
    if (p == std::string::npos) return 0;
    // The line ends at the next '@' or, for the last line, at the end of the field.
    size_t fim = texto.find('@', p);
    if (fim == std::string::npos) fim = texto.size();
    snprintf(saida, TAM_SALDO_DISPONIVEL, "%.*s", static_cast<int>(fim - p), texto.data() + p);
  }
  if (digitos != nullptr && !soTexto) {
    size_t n = 0;
    for (const char *s = saida; *s != '\0'; ++s) {
      if (!isdigit(static_cast<unsigned char>(*s))) continue;
      // Leading zeros are dropped: "SALDO DISP. 012,50" gives "1250". A balance of zeros alone
      // leaves n at 0 and is written as "0" below.
      if (n == 0 && *s == '0') continue;
      digitos[n++] = *s;
    }
    if (n == 0) digitos[n++] = '0';
    digitos[n] = '\0';
  }
  return 1;
}

// Gives "A:" and up to six characters, from the log record or else from bit 62. A code found in
// the text is also stored in the log record, so the call has an effect beyond its output.
void ObtemCodigoAutorizacao(RespostaRedecard *r, char *saida) {
  snprintf(saida, TAM_CODIGO_AUTORIZACAO_CUPOM, "A:");
  if (r == nullptr || r->regLog == nullptr) return;
  std::string codigo = CampoLog(r, RLR_AUTORIZACAO, RLR_AUTORIZACAO_TAM - 1);
  if (codigo.empty()) {
    const IsoCampoLido c = CampoResposta(r, 62);
    if (c.dados != nullptr) {
      const std::string texto(c.dados, c.tamanho);
      size_t p = texto.find("AUTORIZACAO:");
      if (p != std::string::npos) {
        // Skips the 12 characters of the label and at most one blank: "AUTORIZACAO: 123456" gives
        // "123456". A text ending right there gives an empty code.
        p += 12;
        if (p < texto.size() && texto[p] == ' ') ++p;
        codigo = texto.substr(p, 6);
        GravaCampoRegLog(r->regLog, RLR_AUTORIZACAO, RLR_AUTORIZACAO_TAM - 1, codigo.c_str());
      }
    }
  }
  snprintf(saida, TAM_CODIGO_AUTORIZACAO_CUPOM, "A:%.6s", codigo.c_str());
}

// Prefers the brand name of the complement, and falls back on a name chosen by processing code
// when that is empty or longer than 19 characters without its blanks.
void ObtemNomeProdutoCupom(const RespostaRedecard *r, char *saida) {
  saida[0] = '\0';
  if (r != nullptr && r->complemento != nullptr) {
    // The brand name of the complement, blanks removed.
    const char *nome = CampoComplemento(r->complemento, CLR_NOME_ISSUER);
    size_t n = 0;
    for (size_t i = 0; i < CLR_NOME_ISSUER_TAM - 1 && nome[i] != '\0'; ++i)
      if (nome[i] != ' ') saida[n++] = nome[i];
    saida[n] = '\0';
    if (n >= 1 && n <= 19) return;
  }
  const std::string p = r == nullptr ? std::string() : Processamento(r);
  // Kept when no code below matches, which includes a missing log record.
  const char *produto = "REDE     ";
  if (p.compare(0, 3, "003") == 0 || p == "200030")
    produto = "CREDITO";
  else if (p.compare(0, 3, "002") == 0 || p == "200020" || p == "090000" || p == "173000")
    produto = "DEBITO";
  else if (p == "183000" || p == "290030")
    produto = "VOUCHER  ";
  else if (p == "009000" || p == "019000")
    produto = "PRIVLABEL";
  snprintf(saida, TAM_NOME_PRODUTO_CUPOM, "%s", produto);
}

// Writes the ticket straight into the print buffer, in numbered steps. It needs the log record;
// the complement may be missing, and the fields it would give are then left empty or taken from
// elsewhere.
void MontaTicketReduzido(RespostaRedecard *r, int32_t /*linhas*/) {
  if (r == nullptr || r->regLog == nullptr) return;
  char linha[128], produto[TAM_NOME_PRODUTO_CUPOM], autorizacao[TAM_CODIGO_AUTORIZACAO_CUPOM];
  ObtemNomeProdutoCupom(r, produto);
  ObtemCodigoAutorizacao(r, autorizacao);
  const uint8_t codigo = CodigoTrn(r);
  // In the bill-payment form, either condition leaves out the product name and the masked card
  // line.
  const bool semCartao = codigo == 71 || r->regLog->bytes[RLR_MEIO_PAGAMENTO] == '1';
  const bool pagamentoConta = LayoutDaResposta(r)->ticketPagamentoConta != 0;
  // 1. Product, card and authorisation.
  if (pagamentoConta && codigo >= 0x40 && codigo <= 0x4F) {
    // Zeroed so that "NS:" is followed by blanks when there is no complement to read the card
    // from.
    char compactado[17] = {};
    if (r->complemento != nullptr) LeCartaoCompactado(compactado, r->complemento);
    if (semCartao)
      snprintf(linha, sizeof linha, "%34sREDE", "");
    else
      snprintf(linha, sizeof linha, "%-20s              REDE", produto);
    InsereTextoCupom(r, linha);
    snprintf(linha, sizeof linha, "NS:%-16s           %s", compactado, autorizacao);
    InsereTextoCupom(r, linha);
    QD_MemWipe(compactado, sizeof compactado);
    if (!semCartao) {
      snprintf(linha, sizeof linha, "%-19s           ", r->cartaoMascarado);
      InsereTextoCupom(r, linha);
    }
  } else {
    snprintf(linha, sizeof linha, "%-20s              REDE", produto);
    InsereTextoCupom(r, linha);
    snprintf(linha, sizeof linha, "%-19s           %s", r->cartaoMascarado, autorizacao);
    InsereTextoCupom(r, linha);
  }
  // 2. Short title and the amount (with the boarding fee), right-aligned in 38.
  char titulo[TAM_TITULO_TRANSACAO], valor[40], texto[64];
  TituloTransacao(LayoutDaResposta(r)->titulosCupom, r->regLog, 1, titulo);
  uint64_t total = ValorDigitosCampo(CampoLog(r, RLR_VALOR, RLR_VALOR_TAM - 1));
  total += ValorDigitosCampo(CampoLog(r, RLR_TAXA_EMBARQUE, RLR_TAXA_EMBARQUE_TAM - 1));
  // The sum goes back to digits because FormataValorCupom takes text in cents.
  snprintf(texto, sizeof texto, "%llu", static_cast<unsigned long long>(total));
  FormataValorCupom(texto, sizeof texto, valor, sizeof valor);
  snprintf(texto, sizeof texto, "VALOR:%s", valor);
  // The title is padded so that the amount ends in column 38: "VALOR:12,50" has 11 characters,
  // which leaves 27 for the title. The comparison keeps the unsigned subtraction from wrapping
  // when the amount text is too long.
  snprintf(linha, sizeof linha, "%-*s%s", static_cast<int>(kItem > strlen(texto) ? kItem - strlen(texto) : 0),
           titulo, texto);
  InsereTextoCupom(r, linha);
  // 3. Purchase with withdrawal.
  const std::string adicional = CampoLog(r, RLR_VALOR_ADICIONAL, RLR_VALOR_ADICIONAL_TAM - 1);
  // The withdrawal line needs both the purchase-with-withdrawal code and an amount other than
  // zero.
  if (Processamento(r) == "090000" && ValorDigitosCampo(adicional) != 0) {
    char saque[40], tot[40], esquerda[64], direita[64];
    FormataValorCupom(adicional.c_str(), adicional.size(), saque, sizeof saque);
    const char *c = r->complemento == nullptr ? "" : CampoComplemento(r->complemento, CLR_VALOR);
    FormataValorCupom(c, CLR_VALOR_TAM - 1, tot, sizeof tot);
    snprintf(esquerda, sizeof esquerda, "VLR SAQUE: %s", saque);
    snprintf(direita, sizeof direita, "VLR TOT: %s", tot);
    snprintf(linha, sizeof linha, "%-*s%s",
             static_cast<int>(kItem > strlen(direita) ? kItem - strlen(direita) : 0), esquerda,
             direita);
    InsereTextoCupom(r, linha);
  }
  // 4. Instalments; settlement date of a pre-dated debit.
  const int parcelas = atoi(CampoLog(r, RLR_PARCELAS, RLR_PARCELAS_TAM - 1).c_str());
  // A blank field converts to 0, so it prints no line, and neither does a single instalment.
  if (parcelas > 1) {
    snprintf(linha, sizeof linha, "NUMERO DE PARCELAS: %d", parcelas);
    InsereTextoCupom(r, linha);
  }
  const std::string debito = CampoLog(r, RLR_DATA_BIT15, RLR_DATA_BIT15_TAM - 1);
  // The field is MMDD and is printed day first: "0325" becomes 25/03.
  if (codigo == 34 && debito.size() == 4) {
    char ano[5] = "0000";
    // The year comes from the complement if it has four characters, else from the last two digits
    // of an 8-character dataModulo after "20", else it prints as 0000.
    if (r->complemento != nullptr && TamanhoCampoComplemento(r->complemento, CLR_ANO, 4) == 4)
      memcpy(ano, CampoComplemento(r->complemento, CLR_ANO), 4);
    else if (strlen(r->dataModulo) == 8)
      snprintf(ano, sizeof ano, "20%.2s", r->dataModulo + 6);
    snprintf(linha, sizeof linha, "DATA DEBITO: %c%c/%c%c/%.4s", debito[2], debito[3], debito[0],
             debito[1], ano);
    InsereTextoCupom(r, linha);
  }
  // 5. Balance; merchant and document.
  char saldo[TAM_SALDO_DISPONIVEL];
  if (ObtemSaldoDisponivel(r, saldo, nullptr)) InsereTextoCupom(r, saldo);
  snprintf(linha, sizeof linha, "%s DOC:%9s  (Morvo)",
           CampoLog(r, RLR_ESTABELECIMENTO, RLR_ESTABELECIMENTO_TAM).c_str(),
           CampoLog(r, RLR_NSU_HOST, RLR_NSU_HOST_TAM - 1).c_str());
  InsereTextoCupom(r, linha);
  // 6. The "002" lines for the receipt kinds that carry them.
  const char k = r->tipoCupom;
  if ((k >= '0' && k <= '3') || k == '8' || k == '9' || (k >= ';' && k <= '>') ||
      (k == 'G' && pagamentoConta))
    ImprimeSubcampo002(r);
  QD_MemWipe(linha, sizeof linha);
}

void GeraTicketReduzido(RespostaRedecard *r, int32_t linhas) {
  if (r == nullptr) return;
  // Set to 1 just while the ticket lines are added, and left at 0 afterwards whatever it was
  // before.
  r->copiaAtual = 1;
  MontaTicketReduzido(r, linhas);
  r->copiaAtual = 0;
}

// Prints nothing unless the answer code is "00" and there is text. A copy already made by the mode
// or the ticket means the host text goes out once; otherwise a second copy follows for a voucher
// or when bit 47 came.
void MontaCupomHost(RespostaRedecard *r, const char *texto, size_t tamanho, int modo) {
  if (r == nullptr || r->empresa == nullptr || strcmp(r->codigoResposta, "00") != 0) return;
  if (texto == nullptr || tamanho == 0) return;
  const LayoutRedecard *layout = LayoutDaResposta(r);
  // Must come before any line is added, since both the heading and the cutting of the text depend
  // on the width.
  r->colunas = ColunasCupomResposta(r);
  const std::string processamento = Processamento(r);
  if (processamento == "183000" || (processamento == "290030" && !layout->voucherSoVenda)) {
    r->voucher = 1;
    if (r->regLog != nullptr && r->regLog->bytes[RLR_SALDO_DISPONIVEL] == '1' &&
        !layout->saldoDoTextoCupom) {
      char saldo[TAM_SALDO_DISPONIVEL];
      // Called for the digits it leaves in r->saldoDisponivel; the text itself is not used here.
      ObtemSaldoDisponivel(r, saldo, r->saldoDisponivel);
    }
  }
  r->cupomHost = 1;
  // Becomes 1 once something stands in for a copy, and from then on decides between stopping early
  // and repeating the text.
  int copia = 0;
  if (modo == 1) {
    InsereTextoCupom(r, "--------------------------------------");
    InsereTextoCupom(r, "");
    InsereSeparadorCupom(r);
    copia = 1;
  } else if (!TicketReduzidoLigado(r)) {
    char autorizacao[TAM_CODIGO_AUTORIZACAO_CUPOM];
    // Called for its effect on the log record: without a ticket, nothing else here would take the
    // authorisation from the host text.
    ObtemCodigoAutorizacao(r, autorizacao);
  } else if (processamento != "383000" && processamento != "399000" &&
             !EhTransacaoEstorno(layout->titulosCupom, r->regLog)) {
    // TicketReduzidoLigado was true to get here, so empresa->config is not null.
    GeraTicketReduzido(r, r->empresa->config->linhasTicketReduzido);
    InsereSeparadorCupom(r);
    copia = 1;
  }
  ImprimeCabecalhoEstabelecimento(r, r->colunas >= COLUNAS_CUPOM_PADRAO ? COLUNAS_CUPOM_40
                                                                        : COLUNAS_CUPOM_20);
  // Taken after the heading, so the repeated part below is the host text and its trailer without
  // the merchant lines.
  const uint16_t inicio = r->tamImpressao;
  // The first character of the text is not printed. tamanho was tested as not zero, so the
  // subtraction cannot wrap.
  FormataTextoCupomHost(r, texto + 1, tamanho - 1, r->voucher && copia);
  // Taken before the "002" lines, which therefore appear once and are not repeated.
  const uint16_t fim = r->tamImpressao;
  if (copia) return;
  if (TemBit47(r)) {
    ImprimeSubcampo002(r);
    if (layout->trailerApos002) InsereTextoCupom(r, kTrailer40);
    copia = 1;
  }
  if (r->voucher) {
    InsereSeparadorCupom(r);
    // A voucher's text is formatted anew and not copied, because its second copy must leave out
    // the balance.
    FormataTextoCupomHost(r, texto + 1, tamanho - 1, 1);
  } else if (copia) {
    InsereSeparadorCupom(r);
    // The same print lines again: they are already items, copied as they are.
    const uint16_t n = static_cast<uint16_t>(fim - inicio);
    if (r->tamImpressao + n <= TAM_IMPRESSAO_CUPOM) {
      // The source ends at or before the current fill level, so the two ranges do not overlap.
      // When the copy would not fit, none of it is added and an error is printed instead.
      memmove(r->impressao + r->tamImpressao, r->impressao + inicio, n);
      r->tamImpressao = static_cast<uint16_t>(r->tamImpressao + n);
    } else {
      ImprimeErroConsistencia("Overflow Buffer de Impressao", 0, nullptr);
    }
  }
}

// For codes 71 and 72 the receipt is split over two fields, which are joined before printing; any
// other case prints bit 62 alone.
void MontaCupomHostCompleto(RespostaRedecard *r, const char *bit62, size_t tam62,
                            const char *bit63, size_t tam63, int modo) {
  if (r == nullptr) return;
  const uint8_t codigo = CodigoTrn(r);
  if ((codigo == 71 || codigo == 72) && bit63 != nullptr && tam63 > 0 && bit62 != nullptr) {
    char texto[MAX_TEXTO_CUPOM_COMPLETO + 1];
    size_t n = tam62 < MAX_TEXTO_CUPOM_COMPLETO ? tam62 : MAX_TEXTO_CUPOM_COMPLETO;
    memcpy(texto, bit62, n);
    // Bit 62 takes its room first and bit 63 gets what is left of the maximum, so a text that is
    // too long loses its end. No terminator is needed, as the length is passed along.
    size_t m = tam63 < MAX_TEXTO_CUPOM_COMPLETO - n ? tam63 : MAX_TEXTO_CUPOM_COMPLETO - n;
    memcpy(texto + n, bit63, m);
    MontaCupomHost(r, texto, n + m, modo);
    return;
  }
  MontaCupomHost(r, bit62, tam62, modo);
}

}  // namespace redecard
