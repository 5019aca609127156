// itens_resposta_redecard: the reply items of the host answers (see itens_resposta_redecard.h).
#include "itens_resposta_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "campos_decimais.h"
#include "contexto_resposta_redecard.h"
#include "qd_byteorder.h"
#include "pdv_layout.h"
#include "registros_tabela_redecard.h"
#include "tabelas_redecard.h"
#include "tlv.h"

namespace redecard {

namespace {

// The header is a view onto the first bytes of a->pdv, not a copy, so what is written through it
// goes straight into the reply that the item writers extend.
HeaderPdv *Cabecalho(AnaliseRespostaRedecard *a) { return reinterpret_cast<HeaderPdv *>(a->pdv); }

// A code that does not read as two decimal digits becomes 255, which two digits can never give:
// "00" gives 0, "77" gives 77.
uint8_t ResultadoDoCodigo(const char *codigo) {
  uint64_t valor = 0;
  return LeDecimalFixo(codigo, 2, &valor) ? static_cast<uint8_t>(valor) : 255;
}

// The text right-aligned in `largura` '0' characters (its last `largura` when longer).
void AlinhaDireita(char *destino, size_t largura, const char *texto, size_t tamanho) {
  // The '0' fill comes first because the copy covers only the right end. With width 6, "123" gives
  // "000123", while "123456789" keeps its last six, "456789".
  memset(destino, '0', largura);
  if (tamanho > largura) {
    texto += tamanho - largura;
    tamanho = largura;
  }
  memcpy(destino + largura - tamanho, texto, tamanho);
}

// These transaction codes make item 'H' carry the undone NSU and the cancellation date; for other
// codes those positions stay '0'.
bool CodigoCancelamento(uint8_t codigo) {
  return codigo == 26 || codigo == 27 || codigo == 35 || codigo == 54 || codigo == 55 ||
         codigo == 58;
}

}  // namespace

// The stored length leaves out the header, so posicao must be at least sizeof(HeaderPdv) or the
// subtraction wraps around.
void FechaRespostaPdvHost(AnaliseRespostaRedecard *a, uint32_t posicao) {
  PdvDefineTamDados(Cabecalho(a), static_cast<uint16_t>(posicao - sizeof(HeaderPdv)));
}

uint32_t AcrescentaItemResposta(AnaliseRespostaRedecard *a, uint32_t posicao, char tipo,
                                const char *texto, size_t tamanho) {
  if (tamanho > MAX_TEXTO_ITEM_D) tamanho = MAX_TEXTO_ITEM_D;
  // An item that does not fit is dropped whole: buffer and header length stay as they were, and
  // the unchanged position is the only sign of it.
  if (posicao + tamanho + 2 > TAM_RESPOSTA_HOST_PDV) return posicao;
  // The length byte counts the type character and the text but not itself. A 16-character text
  // stores 17 and takes 18 bytes.
  a->pdv[posicao] = static_cast<uint8_t>(tamanho + 1);
  a->pdv[posicao + 1] = static_cast<uint8_t>(tipo);
  memcpy(a->pdv + posicao + 2, texto, tamanho);
  posicao += static_cast<uint32_t>(tamanho + 2);
  FechaRespostaPdvHost(a, posicao);
  return posicao;
}

namespace {

// The reply header from the answered log record, with no item yet.
void CabecalhoDoRegistro(AnaliseRespostaRedecard *a, uint8_t resultado, uint8_t codigoTrn) {
  const RegLogRedecard *reg = &a->regLog;
  // Clearing the whole buffer keeps bytes of an earlier reply out of this one and leaves zero any
  // header field not set below.
  memset(a->pdv, 0, sizeof a->pdv);
  HeaderPdv *h = Cabecalho(a);
  PdvDefineVersao(h, VersaoRegLog(reg));
  h->tipo_msg = resultado;
  h->Codigo_trn = codigoTrn;
  memcpy(h->terminal, reg->bytes + RLR_TERMINAL, 8);
  memcpy(h->num_pdv, reg->bytes + RLR_PDV, 3);
  h->reservado = reg->bytes[RLR_NID];
  memcpy(h->empresa, reg->bytes + RLR_EMPRESA, 8);
  // The length is set for a bare header, so the reply is consistent even if no item follows.
  FechaRespostaPdvHost(a, sizeof(HeaderPdv));
}

}  // namespace

uint32_t MontaRespostaTextoHost(AnaliseRespostaRedecard *a, uint8_t resultado, uint8_t codigoTrn,
                                const char *texto) {
  CabecalhoDoRegistro(a, resultado, codigoTrn);
  return AcrescentaItemResposta(a, sizeof(HeaderPdv), 'D', texto, strlen(texto));
}

uint32_t MontaRespostaAguarde(AnaliseRespostaRedecard *a) {
  return MontaRespostaTextoHost(a, 0, CODIGO_RESPOSTA_AGUARDE, TEXTO_AGUARDE);
}

uint32_t MontaRespostaPdvHost(AnaliseRespostaRedecard *a) {
  RespostaRedecard &r = a->resposta;
  RegLogRedecard *reg = &a->regLog;
  // This must run before the header is built, since the header's result is read from the same
  // record. An approved "00" with a filled referida becomes "77" in the log record itself, so
  // items 'H' and 'Z' built later from it also see "77" and no longer an approval.
  if (memcmp(CampoRegLog(reg, RLR_RESPOSTA), "00", 2) == 0 && a->referida[0] != '\0') {
    GravaCampoRegLog(reg, RLR_RESPOSTA, RLR_RESPOSTA_TAM, "77");
    DefineDisplayResposta(&r, "77 Refaca Trans.", 16);
  }
  CabecalhoDoRegistro(a, ResultadoDoCodigo(CampoRegLog(reg, RLR_RESPOSTA)), reg->bytes[RLR_CODIGO_TRN]);
  uint32_t pos = sizeof(HeaderPdv);
  if (r.tamDisplay > 0) {
    pos = AcrescentaItemResposta(a, pos, 'D', r.textoDisplay, r.tamDisplay);
    // A display of at most 16 characters with no second display is sent again as item 'e'.
    if (r.tamDisplay <= 16 && r.segundoDisplay[0] == '\0')
      pos = AcrescentaItemResposta(a, pos, 'e', r.textoDisplay, r.tamDisplay);
  }
  // Print items whole, as long as the closing items keep their room.
  const uint32_t limite = TAM_RESPOSTA_HOST_PDV - RESERVA_ITENS_FINAIS;
  uint32_t i = 0;
  while (i + 2 <= r.tamImpressao) {
    // The length byte does not count itself, hence the extra 1; even a zero length moves i
    // forward, so the loop ends.
    const uint32_t item = 1u + r.impressao[i];
    // Copying stops at the first item that is cut short in the source or would pass the limit;
    // later items are not tried, even smaller ones.
    if (i + item > r.tamImpressao || pos + item > limite) break;
    memcpy(a->pdv + pos, r.impressao + i, item);
    pos += item;
    i += item;
  }
  // The print items were copied directly, without AcrescentaItemResposta, so the header length
  // must be brought up to date here.
  FechaRespostaPdvHost(a, pos);
  return pos;
}

uint32_t MontaCampoHTransacao(AnaliseRespostaRedecard *a, uint32_t posicao) {
  // 87 bytes are the length byte, the type and the 85 characters of text; the length byte stored
  // below is therefore 86.
  if (posicao + 87 > TAM_RESPOSTA_HOST_PDV) return posicao;
  const RegLogRedecard *reg = &a->regLog;
  const RespostaRedecard &r = a->resposta;
  char h[85];
  // Numeric positions with no data keep this '0'; the two name fields are blanked separately
  // before their copy.
  memset(h, '0', sizeof h);
  memcpy(h, CampoRegLog(reg, RLR_RESPOSTA), 2);
  // For an approved transaction with this processing code, the authorization type and a blank
  // replace the response code in the first two positions.
  if (memcmp(CampoRegLog(reg, RLR_PROCESSAMENTO), "393000", 6) == 0 &&
      memcmp(CampoRegLog(reg, RLR_RESPOSTA), "00", 2) == 0) {
    h[0] = r.tipoAutorizacao;
    h[1] = ' ';
  }
  memcpy(h + 2, CampoRegLog(reg, RLR_DATA), TamanhoCampoRegLog(reg, RLR_DATA, 4));
  memcpy(h + 6, CampoRegLog(reg, RLR_HORA), TamanhoCampoRegLog(reg, RLR_HORA, 6));
  const IsoCampoLido b127 = CampoResposta(&r, 127);
  // The length is capped before the call, so a longer field 127 keeps its first nine characters;
  // AlinhaDireita alone would keep the last nine.
  if (b127.dados != nullptr)
    AlinhaDireita(h + 12, 9, b127.dados, b127.tamanho < 9 ? b127.tamanho : 9);
  memset(h + 21, ' ', 15);
  memcpy(h + 21, r.estabelecimento, strnlen(r.estabelecimento, 15));
  AlinhaDireita(h + 36, 6, CampoRegLog(reg, RLR_AUTORIZACAO),
                TamanhoCampoRegLog(reg, RLR_AUTORIZACAO, 6));
  if (CodigoCancelamento(reg->bytes[RLR_CODIGO_TRN])) {
    AlinhaDireita(h + 42, 9, CampoRegLog(reg, RLR_NSU_DESFEITO),
                  TamanhoCampoRegLog(reg, RLR_NSU_DESFEITO, RLR_NSU_DESFEITO_TAM - 1));
    // Only a date of exactly 10 characters is copied, filling positions 51 to 60; otherwise they
    // stay '0'.
    if (strlen(r.dataCancelamento) == 10) memcpy(h + 51, r.dataCancelamento, 10);
  }
  memset(h + 61, ' ', 16);
  memcpy(h + 61, CampoComplemento(&a->complemento, CLR_NOME_ISSUER),
         TamanhoCampoComplemento(&a->complemento, CLR_NOME_ISSUER, 16));
  memcpy(h + 77, CampoRegLog(reg, RLR_NSU), 6);
  memcpy(h + 83, "05", 2);
  a->pdv[posicao] = 86;
  a->pdv[posicao + 1] = 'H';
  memcpy(a->pdv + posicao + 2, h, sizeof h);
  posicao += 87;
  FechaRespostaPdvHost(a, posicao);
  return posicao;
}

int TemTagEmv91(const AnaliseRespostaRedecard *a) {
  const IsoCampoLido chip = CampoResposta(&a->resposta, 55);
  if (chip.dados == nullptr) return 0;
  // The field comes as pointer and length, while the tag search takes a terminated string, hence
  // the copy.
  const std::string texto(chip.dados, chip.tamanho);
  ElementoTlv e{};
  return LocalizaTagTlvHex(texto.c_str(), 0x91, &e) == 0;
}

uint32_t MontaCampoZ(AnaliseRespostaRedecard *a, uint32_t posicao) {
  const RegLogRedecard *reg = &a->regLog;
  const char *codigo = CampoRegLog(reg, RLR_RESPOSTA);
  const char *terminal = a->resposta.empresa != nullptr ? a->resposta.empresa->tabelas.terminal
                                                        : nullptr;
  const bool aprovada = memcmp(codigo, "00", 2) == 0;
  const bool chip91 = memcmp(CampoRegLog(reg, RLR_MODO_ENTRADA), "05", 2) == 0 && TemTagEmv91(a);
  const bool saqueNegado = memcmp(codigo, "87", 2) == 0 &&
                           memcmp(CampoRegLog(reg, RLR_PROCESSAMENTO), "090000", 6) == 0 &&
                           PosicaoTerminal(terminal, 59) == '1';
  // The item is written for an approval, for chip entry whose answer holds tag 91, or for code
  // "87" with processing "090000" when terminal position 59 is '1'. Otherwise the position comes
  // back unchanged.
  if (!aprovada && !chip91 && !saqueNegado) return posicao;
  char z[12];
  memset(z, '0', sizeof z);
  // A date shorter than four characters leaves '0' after it, since the copy is left-aligned.
  memcpy(z, a->resposta.data, strnlen(a->resposta.data, 4));
  memcpy(z + 4, CampoRegLog(reg, RLR_NSU), 6);
  memcpy(z + 10, "05", 2);
  return AcrescentaItemResposta(a, posicao, 'Z', z, sizeof z);
}

uint32_t MontaCampoQ(AnaliseRespostaRedecard *a, uint32_t posicao) {
  char q[15];
  memcpy(q, "010", 3);
  // A value held as "1500" gives the text "010000000001500": the fixed "010" and twelve digits.
  AlinhaDireita(q + 3, 12, CampoRegLog(&a->regLog, RLR_VALOR),
                TamanhoCampoRegLog(&a->regLog, RLR_VALOR, 12));
  return AcrescentaItemResposta(a, posicao, 'Q', q, sizeof q);
}

uint32_t MontaCampoAPre(AnaliseRespostaRedecard *a, uint32_t posicao) {
  char item[24];
  memset(item, '0', 8);
  memcpy(item, a->preAutorizacao, strnlen(a->preAutorizacao, 8));
  AlinhaDireita(item + 8, 6, CampoRegLog(&a->regLog, RLR_AUTORIZACAO),
                TamanhoCampoRegLog(&a->regLog, RLR_AUTORIZACAO, 6));
  // The size 10 covers nine digits and the terminator, which is why item has 24 bytes and only 23
  // are sent. An NSU of "1234" gives "000001234"; text with no leading number gives zeros.
  snprintf(item + 14, 10, "%09ld", atol(CampoRegLog(&a->regLog, RLR_NSU_HOST)));
  return AcrescentaItemResposta(a, posicao, 'A', item, 23);
}

uint32_t MontaCampoXTexto(AnaliseRespostaRedecard *a, uint32_t posicao) {
  // The long format spends five bytes besides the text: marker, type, two length bytes and the
  // '0'. The length counts the '0' and the text, so 100 characters store 101 and take 105 bytes.
  const uint32_t n = a->tamTextoS;
  if (a->textoS == nullptr || posicao + n + 5 > TAM_RESPOSTA_HOST_PDV - RESERVA_ITENS_FINAIS)
    return posicao;
  a->pdv[posicao] = 0x01;
  a->pdv[posicao + 1] = 'X';
  QD_PutUInt16Le(a->pdv + posicao + 2, static_cast<uint16_t>(n + 1));
  a->pdv[posicao + 4] = '0';
  memcpy(a->pdv + posicao + 5, a->textoS, n);
  posicao += n + 5;
  FechaRespostaPdvHost(a, posicao);
  return posicao;
}

uint32_t MontaItensChip(AnaliseRespostaRedecard *a, uint32_t posicao, char tipo,
                        const char *codigo) {
  const IsoCampoLido chip = CampoResposta(&a->resposta, 55);
  // This flag alone is enough for an 'R' item: without tag 91 in the answer it is still built, but
  // with no chip data.
  const bool comChip = a->resposta.flagChip != 0;
  // The request's application version, when its data are still at hand.
  const bool versao106 = a->resposta.dados == nullptr ||
                         strncmp(a->resposta.dados->versaoPinpad, "106", 3) >= 0;
  // Room: the chip data, two tag lists of the AID entry and the record's own fields.
  if (posicao + (chip.dados != nullptr ? chip.tamanho : 0) + RESERVA_ITENS_FINAIS / 2 >
      TAM_RESPOSTA_HOST_PDV)
    return posicao;
  // Tag 91 present implies that field 55 exists, so chip.dados is not null in this branch. The two
  // writers return the bytes they added, not a new position, hence the +=. With neither tag nor
  // flag nothing is written and the position stays.
  if (TemTagEmv91(a)) {
    if (comChip && versao106)
      posicao += MontaCampoR11(a->pdv + posicao, chip.dados, chip.tamanho, codigo, tipo,
                               a->resposta.empresa, '0', a->resposta.issuer);
    else
      posicao += MontaCamposChip(a->pdv + posicao, chip.dados, chip.tamanho, codigo);
  } else if (comChip) {
    posicao += MontaCampoR11(a->pdv + posicao, nullptr, 0, codigo, tipo, a->resposta.empresa,
                             '0', a->resposta.issuer);
  }
  FechaRespostaPdvHost(a, posicao);
  return posicao;
}

}  // namespace redecard
