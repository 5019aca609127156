// itens_resposta: reply header and items built from the log record.
#include "itens_resposta.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "campos_decimais.h"
#include "campospdv.h"
#include "pdv_layout.h"
#include "textos.h"
#include "tlv.h"

namespace stone {

namespace {

// Copies the text of a record field (at most its width) into the block, nothing when empty.
void Coloca(char *bloco, size_t pos, const char *campo, size_t largura) {
  // No NUL is written, so the filler already in the block stays in the part of the slot that a
  // short field leaves free.
  memcpy(bloco + pos, campo, strnlen(campo, largura));
}

uint32_t ItemTexto(uint8_t *saida, uint8_t tipo, const std::string &texto) {
  if (saida == nullptr) return 0;
  return AdicionaCampoPdv(saida, tipo, texto.data(), static_cast<uint32_t>(texto.size()));
}

bool Cancelamento(const RegistroLogStone *r) {
  // Only the first byte of the kind is tested here.
  return r->tipo[0] == '6' || r->tipo[0] == '7' || r->tipo[0] == '#';
}

}  // namespace

void MontaCabecalhoResposta(uint8_t *buffer, uint16_t tamDados,
                            const RegistroLogStone *registro) {
  if (buffer == nullptr || registro == nullptr) return;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(buffer);
  // Clearing the header first leaves zero in whatever the lines below do not set.
  memset(h, 0, sizeof *h);
  memcpy(h->versao, registro->versao, 2);
  const char *c = registro->codigoResposta;
  uint64_t tipo = 0;
  // "05" becomes 5; the fallback 255 lies outside the 0 to 99 that two digits can give.
  h->tipo_msg = LeDecimalFixo(c, 2, &tipo) ? static_cast<uint8_t>(tipo) : 255;
  h->Codigo_trn = registro->Codigo_trn[0];
  memcpy(h->terminal, registro->terminal, PDV_TAM_TERMINAL);
  memcpy(h->num_pdv, registro->num_pdv, PDV_TAM_NUM_PDV);
  h->reservado = registro->byte15;
  memcpy(h->empresa, registro->empresa, PDV_TAM_EMPRESA);
  PdvDefineTamDados(h, tamDados);
}

uint32_t MontaItemTextoResposta(uint8_t *saida, const char *texto) {
  if (texto == nullptr || texto[0] == '\0') return 0;
  return ItemTexto(saida, 'D', texto);
}

uint32_t MontaItemResultado(uint8_t *saida, const RegistroLogStone *r) {
  if (saida == nullptr || r == nullptr) return 0;
  char b[TAM_DADOS_ITEM_RESULTADO];
  // The filler is the character '0', not a zero byte, so a missing field reads as a row of zeros
  // in the text block.
  memset(b, '0', sizeof b);
  memcpy(b, r->codigoResposta, strnlen(r->codigoResposta, 2));
  // Date and time are chosen together by the reply date, so the block never pairs the date of one
  // moment with the time of another.
  bool temResposta = r->dataResposta[0] != '\0';
  Coloca(b, 2, temResposta ? r->dataResposta : r->data, 4);
  Coloca(b, 6, temResposta ? r->horaResposta : r->hora, 6);
  Coloca(b, 36, r->autorizacao, 6);
  if (Cancelamento(r)) {
    size_t n = strnlen(r->nsuOriginal, 6);
    // The original NSU is right-aligned in the nine positions 42 to 50: "000123" starts at 45 and
    // reads "000000123". The original date and time follow it; for other kinds this whole area
    // stays '0'.
    memcpy(b + 42 + 9 - n, r->nsuOriginal, n);
    Coloca(b, 51, r->mesOriginal, 2);
    Coloca(b, 53, r->diaOriginal, 2);
    Coloca(b, 55, r->horaOriginal, 6);
  }
  // The brand description is text, so its 16 positions are padded with blanks instead of the '0'
  // filler.
  memset(b + 61, ' ', 16);
  Coloca(b, 61, r->descricaoBandeira, 16);
  Coloca(b, 77, r->nsu, 6);
  FormataNumero2Car(REDE_STONE, b + 83);
  return AdicionaCampoPdv(saida, 'H', b, sizeof b);
}

uint32_t MontaItemAprovacao(uint8_t *saida, const RegistroLogStone *r) {
  if (saida == nullptr || r == nullptr) return 0;
  // Four characters of date, six of NSU and two of network fill the 12 exactly.
  char b[12];
  memset(b, '0', sizeof b);
  Coloca(b, 0, r->data, 4);
  Coloca(b, 4, r->nsu, 6);
  FormataNumero2Car(REDE_STONE, b + 10);
  return AdicionaCampoPdv(saida, 'Z', b, sizeof b);
}

uint32_t MontaItemReferenciaHost(uint8_t *saida, const RegistroLogStone *r) {
  if (r == nullptr || r->referenciaHost[0] == '\0') return 0;
  return ItemTexto(saida, 'Q', "043" + std::string(r->referenciaHost,
                                                  strnlen(r->referenciaHost, 20)));
}

uint32_t MontaItemReferenciaVenda(uint8_t *saida, const char *referenciaVenda) {
  return ItemTexto(saida, 'Q', "049" + std::string(referenciaVenda != nullptr ? referenciaVenda : ""));
}

uint32_t MontaItemEstabelecimento(uint8_t *saida, const RegistroLogStone *r) {
  if (r == nullptr) return 0;
  // Unlike the host reference, an empty merchant code still produces the item, with "050" alone.
  return ItemTexto(saida, 'Q', "050" + std::string(r->codigoEstabelecimento,
                                                  strnlen(r->codigoEstabelecimento, 32)));
}

uint32_t MontaItemCvm(uint8_t *saida, const RegistroLogStone *r,
                      const DadosTransacaoStone *dados, int32_t infoCvm) {
  if (r == nullptr) return 0;
  // Each entry is "code:value;". With NSU "000123", reading data "031", a PIN and no CVM text, the
  // item is "0291322:000123;4080:031;4081:1;". Empty texts leave out their entry, but 4081 is
  // written whenever infoCvm and dados allow the extra part.
  std::string t = "0291322:" + std::string(r->nsu, strnlen(r->nsu, 6)) + ";";
  if (infoCvm != 0 && dados != nullptr) {
    if (dados->dadosLeitura[0] != '\0') t += "4080:" + std::string(dados->dadosLeitura) + ";";
    t += "4081:" + std::to_string(dados->senhaPresente) + ";";
    if (dados->textoCvm[0] != '\0') t += "4082:" + std::string(dados->textoCvm) + ";";
  }
  return ItemTexto(saida, 'Q', t);
}

uint32_t MontaItemChipResposta(uint8_t *saida, const RegistroLogStone *r,
                               const char *chipHost, const char *listaTags) {
  if (saida == nullptr || r == nullptr) return 0;
  std::string chip = chipHost != nullptr ? chipHost : "";
  // The length in front of the chip data has three digits, so the data is cut at 999; 24
  // characters are announced as "024".
  if (chip.size() > 999) chip.resize(999);
  char tamanho[4];
  snprintf(tamanho, sizeof tamanho, "%03u", static_cast<unsigned>(chip.size()));
  std::string d = "R1100" + std::string(r->codigoResposta, strnlen(r->codigoResposta, 2)) +
                  tamanho + chip + "000" + (listaTags != nullptr ? listaTags : "");
  saida[0] = 1;
  saida[1] = ITEMPDV_TIPO_LONGO;
  // The 16-bit length counts the tag 'R' along with the data. The tag list is not cut, so saida
  // must have room for the long header plus all of d.
  QD_PutUInt16Le(saida + 2, static_cast<uint16_t>(d.size()));
  memcpy(saida + ITEMPDV_TAM_LONGO, d.data(), d.size());
  return static_cast<uint32_t>(ITEMPDV_TAM_LONGO + d.size());
}

void ConverteCodigoResposta(const char *motivo, char *codigo) {
  if (codigo == nullptr) return;
  static const struct {
    const char *motivo;
    const char *codigo;
  } kTabela[] = {{"0000", "00"}, {"1000", "05"}, {"1017", "55"}};
  // The default goes in first and a matching reason replaces it, so a null or unknown reason ends
  // as "06".
  strcpy(codigo, "06");
  if (motivo == nullptr) return;
  for (const auto &e : kTabela)
    if (strcmp(motivo, e.motivo) == 0) strcpy(codigo, e.codigo);
}

QD_STATUS FormataValorMoeda(const char *valor, char *saida, size_t tamSaida) {
  return FormataValor(valor, saida, tamSaida);
}

}  // namespace stone
