// cupom_offline_redecard: offline chip receipts (see cupom_offline_redecard.h).
#include "cupom_offline_redecard.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "auxtexto.h"
#include "comuns_redecard.h"
#include "cupom_host_redecard.h"
#include "cupom_redecard.h"
#include "layout_redecard.h"
#include "qd_mem.h"
#include "titulos_redecard.h"

namespace redecard {

namespace {

// Builds the printed receipts of a chip sale and of the cancellation of an offline one, out of the
// log record and its complement. Both builders set the print length to zero, print the header
// through CabecalhoChip and then append line after line, so the order of the calls is the order on
// paper. The small helpers read fixed-width record fields into strings and pad dates and times
// before they are indexed. InsereTextoCupom drops a line that no longer fits the print buffer
// without telling the caller.
constexpr size_t kMaxCne = 45;

// Reads up to the first zero byte or the field width, whichever comes first, so a field that fills
// its width needs no terminator. Callers that pass the width less one leave out the field's last
// byte.
std::string Campo(const RegLogRedecard *r, size_t offset, size_t tamanho) {
  const char *p = CampoRegLog(r, offset);
  return std::string(p, strnlen(p, tamanho));
}

std::string CampoC(const ComplementoLogRedecard *c, size_t offset, size_t tamanho) {
  const char *p = CampoComplemento(c, offset);
  return std::string(p, strnlen(p, tamanho));
}

// Strips blanks only. An all-blank text becomes empty, which also keeps substr from being called
// with npos.
std::string Apara(const std::string &t) {
  const size_t a = t.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  return t.substr(a, t.find_last_not_of(' ') - a + 1);
}

// The buffer is the 38 columns CentralizaTexto fills plus the terminator.
void Centrado(RespostaRedecard *r, const std::string &texto) {
  char linha[39];
  CentralizaTexto(linha, texto.c_str());
  InsereTextoCupom(r, linha);
}

// formato must hold exactly one %s, which receives the amount already formatted as currency.
void Valor(RespostaRedecard *r, const char *formato, const std::string &valor) {
  char quantia[40], linha[80];
  FormataValorCupom(valor.c_str(), valor.size(), quantia, sizeof quantia);
  snprintf(linha, sizeof linha, formato, quantia);
  InsereTextoCupom(r, linha);
}

// "DD.MM.YY" pieces: day and month of the log record, the complement's two-digit year.
void DataCurta(const RegLogRedecard *r, const ComplementoLogRedecard *c, char d[7]) {
  // Padding to four characters keeps the indexing valid for a short or empty field, which then
  // prints blanks. A date of "0315" and a year of "2024" give "150324", printed by the callers as
  // 15.03.24.
  const std::string data = (Campo(r, RLR_DATA, 4) + "    ").substr(0, 4);
  const std::string ano = (CampoC(c, CLR_ANO, 4) + "    ").substr(0, 4);
  d[0] = data[2], d[1] = data[3], d[2] = data[0], d[3] = data[1], d[4] = ano[2], d[5] = ano[3];
  d[6] = '\0';
}

// Gives six characters whatever the field holds, since the callers index h[0] to h[5].
std::string HoraLog(const RegLogRedecard *r) {
  return (Campo(r, RLR_HORA, 6) + "      ").substr(0, 6);
}

// The long title of the transaction code (the kept one for an offline approval, whose log
// record carries 131); one blank when the code has none.
std::string TituloDoCodigo(const RespostaRedecard *r, const RegLogRedecard *registro,
                           uint8_t codigo) {
  // The title look-up works on a record, so the code is set in a private copy and the caller's
  // record stays as it was. The copy holds the card number too, hence the wipe.
  RegLogRedecard copia = *registro;
  copia.bytes[RLR_CODIGO_TRN] = codigo;
  char titulo[TAM_TITULO_TRANSACAO];
  TituloTransacao(LayoutDaResposta(r)->titulosCupom, &copia, 0, titulo);
  QD_MemWipe(&copia, sizeof copia);
  return titulo;
}

void CabecalhoChip(RespostaRedecard *r, const std::string &rotulo) {
  ImprimeCabecalhoEstabelecimento(r, COLUNAS_CUPOM_40);
  Centrado(r, "REDE");
  Centrado(r, Apara(rotulo));
}

}  // namespace

// Returns 0 when a pointer is null, else the print length after the last line. reimpressao adds
// the reprint mark; offline chooses the title source, the document line and the cryptogram label.
uint16_t MontaCupomOfflineChip(RespostaRedecard *r, const RegLogRedecard *reg,
                               const ComplementoLogRedecard *c, int reimpressao, int offline) {
  if (r == nullptr || reg == nullptr || c == nullptr) return 0;
  const bool completo = LayoutDaResposta(r)->cupomOfflineCompleto != 0;
  // Only the length is reset: the copy texts and copiaAtual stay as the caller left them.
  r->tamImpressao = 0;
  // Set before the first line, because InsereLinhaCupom may cut pieces at this width.
  if (completo) r->colunas = ColunasCupomResposta(r);
  // The chip label of the request (positions 11-26 of the "DPCHIP:" mode item), else the one
  // the complement keeps (a reprint has no request data).
  std::string rotulo;
  // Twenty characters are the 4 skipped plus the 16 copied; a shorter item falls back to the
  // complement.
  if (r->dados != nullptr && strlen(r->dados->dadosSemContato) >= 20)
    rotulo.assign(r->dados->dadosSemContato + 4, 16);
  else
    rotulo = CampoC(c, CLR_ROTULO_CHIP, CLR_ROTULO_CHIP_TAM);
  CabecalhoChip(r, rotulo);
  const uint8_t codigo = reg->bytes[RLR_CODIGO_TRN];
  char linha[128];
  // With completo, code 71, code 72 or a payment means of '1' is each enough to leave the card
  // line out.
  if (!completo || (codigo != 71 && codigo != 72 && reg->bytes[RLR_MEIO_PAGAMENTO] != '1')) {
    // One zeroed byte beyond the field terminates the number after the fixed-size memcpy.
    char cartao[RLR_CARTAO_TAM + 1] = {};
    memcpy(cartao, CampoRegLog(reg, RLR_CARTAO), RLR_CARTAO_TAM);
    const std::string issuer = CampoC(c, CLR_CODIGO_ISSUER, CLR_CODIGO_ISSUER_TAM);
    MascaraNumeroCartao(cartao, issuer.c_str());
    snprintf(linha, sizeof linha, "CARTAO:%s", cartao);
    InsereTextoCupom(r, linha);
    // linha is reused below, but a shorter line would not overwrite the whole number, so both
    // buffers are wiped now.
    QD_MemWipe(cartao, sizeof cartao);
    QD_MemWipe(linha, sizeof linha);
  }
  const std::string estab = Campo(reg, RLR_ESTABELECIMENTO, RLR_ESTABELECIMENTO_TAM);
  const std::string autorizacao = Campo(reg, RLR_AUTORIZACAO, RLR_AUTORIZACAO_TAM - 1);
  char d[7];
  DataCurta(reg, c, d);
  const std::string h = HoraLog(reg);
  // The establishment number is split over two lines: "012345678901234" prints 678901234 here,
  // from its seventh character on, and 012345 after PV on the next line. Six characters or fewer
  // leave this part empty.
  snprintf(linha, sizeof linha, "ESTAB.: %.9s            %c%c.%c%c.%c%c",
           estab.size() > 6 ? estab.c_str() + 6 : "", d[0], d[1], d[2], d[3], d[4], d[5]);
  InsereTextoCupom(r, linha);
  snprintf(linha, sizeof linha, "TERM:PV%.6s/%s         %c%c:%c%c:%c%c", estab.c_str(),
           autorizacao.c_str(), h[0], h[1], h[2], h[3], h[4], h[5]);
  InsereTextoCupom(r, linha);
  if (offline)
    snprintf(linha, sizeof linha, "COMPROV(DOC): %.6s         AUTO: OFF", autorizacao.c_str());
  else
    snprintf(linha, sizeof linha, "COMPROV(DOC): %.9s               ",
             Campo(reg, RLR_NSU_HOST, RLR_NSU_HOST_TAM - 1).c_str());
  InsereTextoCupom(r, linha);
  const std::string processamento = Campo(reg, RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM);
  std::string titulo;
  if (offline) {
    const uint8_t kept = c->bytes[CLR_CODIGO_OFFLINE];
    // Within the first group only processing code 183000 turns the debit title into the voucher
    // one. Codes outside both groups take their text from the title table.
    switch (kept) {
      case 32: case 34: case 36: case 38: case 40:
        titulo = processamento == "183000" ? "VENDA VOUCHER OFFLINE SMART CARD"
                                           : "VENDA DEBITO OFFLINE SMART CARD";
        break;
      case 48: case 49: case 50: case 51: case 56: case 57:
      case 59: case 60: case 61: case 62:
        titulo = "VENDA CREDITO OFFLINE SMART CARD";
        break;
      default: titulo = TituloDoCodigo(r, reg, kept); break;
    }
  } else {
    titulo = TituloDoCodigo(r, reg, codigo);
  }
  InsereTextoCupom(r, titulo.c_str());
  if (reimpressao) Centrado(r, "REIMPRESSO");
  const std::string criptograma = CampoC(c, CLR_CRIPTOGRAMA, CLR_CRIPTOGRAMA_TAM);
  if (!criptograma.empty()) {
    // In EMV terms a TC is the card's own approval and an ARQC its request for online
    // authorisation, so the label follows offline.
    snprintf(linha, sizeof linha, offline ? "TC: %s" : "ARQC: %s", criptograma.c_str());
    InsereTextoCupom(r, linha);
  }
  if (processamento == "183000" && r->dados != nullptr) {
    // The cardholder name extended (tag 9F0B), hexadecimal text of at most 90 characters.
    const size_t hex = strnlen(r->dados->tag9F0B, sizeof r->dados->tag9F0B - 1) & ~size_t{1};
    uint8_t nome[kMaxCne + 1] = {};
    if (HexTextoParaBytes(r->dados->tag9F0B, static_cast<uint16_t>(hex), nome) == 0) {
      nome[kMaxCne] = 0;
      snprintf(linha, sizeof linha, "CNE: %s", reinterpret_cast<const char *>(nome));
      InsereTextoCupom(r, linha);
    }
  }
  std::string total = Campo(reg, RLR_VALOR, RLR_VALOR_TAM - 1);
  // For these two processing codes the log record's amount is printed as the purchase and its
  // additional amount as the withdrawal. The total then comes from the complement; it is not added
  // up here.
  if (completo && (processamento == "090000" || processamento == "200000")) {
    Valor(r, "VALOR COMPRA: %s", total);
    Valor(r, "VALOR SAQUE: %s", Campo(reg, RLR_VALOR_ADICIONAL, RLR_VALOR_ADICIONAL_TAM - 1));
    total = CampoC(c, CLR_VALOR, CLR_VALOR_TAM - 1);
  }
  const bool estorno = completo && EhTransacaoEstorno(LayoutDaResposta(r)->titulosCupom, reg);
  Valor(r, estorno ? "TOT. ESTORNADO: %s" : "TOT. APROVADO: %s", total);
  // The signature and password flags are independent, and both texts are printed when both are
  // '1'. The issuer line appears only when neither is.
  bool assinatura = false;
  if (c->bytes[CLR_FLAG_ASSINATURA] == '1') {
    InsereTextoCupom(r, "");
    InsereTextoCupom(r, "ASSINATURA DO CLIENTE");
    const std::string texto = CampoC(c, CLR_TEXTO_ASSINATURA, CLR_TEXTO_ASSINATURA_TAM);
    if (!texto.empty()) InsereTextoCupom(r, texto.c_str());
    assinatura = true;
  }
  if (c->bytes[CLR_FLAG_SENHA] == '1')
    InsereTextoCupom(r, "AUTORIZADA MEDIANTE SENHA PESSOAL");
  else if (!assinatura)
    InsereTextoCupom(r, "TRANSACAO APROVADA PELO EMISSOR");
  InsereTextoCupom(r, "");
  return r->tamImpressao;
}

// Unlike the sale receipt, this one leaves colunas alone, takes the chip label from the complement
// only and prints the TC line even when the cryptogram is empty.
void MontaCupomCancelOfflineChip(RespostaRedecard *r, const RegLogRedecard *reg,
                                 const ComplementoLogRedecard *c) {
  if (r == nullptr || reg == nullptr || c == nullptr) return;
  r->tamImpressao = 0;
  CabecalhoChip(r, CampoC(c, CLR_ROTULO_CHIP, CLR_ROTULO_CHIP_TAM));
  char cartao[RLR_CARTAO_TAM + 1] = {}, linha[128];
  memcpy(cartao, CampoRegLog(reg, RLR_CARTAO), RLR_CARTAO_TAM);
  const size_t n = strlen(cartao);
  // Masks all but the last four characters: 1234567890123456 becomes ************3456. The n > 4
  // test matters because n - 4 is unsigned and would wrap round for a shorter text.
  for (size_t i = 0; n > 4 && i < n - 4; ++i) cartao[i] = '*';
  snprintf(linha, sizeof linha, "CARTAO:%s", cartao);
  InsereTextoCupom(r, linha);
  QD_MemWipe(cartao, sizeof cartao);
  QD_MemWipe(linha, sizeof linha);
  const std::string autorizacao = Campo(reg, RLR_AUTORIZACAO, RLR_AUTORIZACAO_TAM - 1);
  char d[7];
  DataCurta(reg, c, d);
  const std::string h = HoraLog(reg);
  snprintf(linha, sizeof linha, "ESTAB.: %s    %c%c.%c%c.%c%c",
           Campo(reg, RLR_ESTABELECIMENTO, RLR_ESTABELECIMENTO_TAM).c_str(), d[0], d[1], d[2],
           d[3], d[4], d[5]);
  InsereTextoCupom(r, linha);
  snprintf(linha, sizeof linha, "TERM:%s/%s    %c%c:%c%c:%c%c",
           Campo(reg, RLR_TERMINAL, RLR_TERMINAL_TAM).c_str(), autorizacao.c_str(), h[0], h[1],
           h[2], h[3], h[4], h[5]);
  InsereTextoCupom(r, linha);
  snprintf(linha, sizeof linha, "COMPROV/DOC: OFF             AUTO:%s", autorizacao.c_str());
  InsereTextoCupom(r, linha);
  const uint8_t codigo = reg->bytes[RLR_CODIGO_TRN];
  std::string titulo;
  // Code 35 is split by processing code: 290030 gives the voucher title, anything else the debit
  // one.
  if (codigo == 35)
    titulo = Campo(reg, RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM) == "290030"
                 ? "ESTORNO VENDA VOUCHER OFFLINE SMART CARD"
                 : "ESTORNO VENDA DEBITO OFFLINE SMART CARD";
  else if (codigo == 54 || codigo == 55 || codigo == 58)
    titulo = "ESTORNO VENDA CREDITO OFFLINE SMART CARD";
  else
    titulo = TituloDoCodigo(r, reg, codigo);
  InsereTextoCupom(r, titulo.c_str());
  snprintf(linha, sizeof linha, "TC: %s", CampoC(c, CLR_CRIPTOGRAMA, CLR_CRIPTOGRAMA_TAM).c_str());
  InsereTextoCupom(r, linha);
  Valor(r, "TOT. APROVADO: %s", Campo(reg, RLR_VALOR, RLR_VALOR_TAM - 1));
  InsereTextoCupom(r, "");
}

}  // namespace redecard
