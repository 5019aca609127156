#include "registros_redecard.h"

#include <string.h>

#include "qd_byteorder.h"

namespace redecard {

namespace {

struct Campo {
  size_t offset;
  size_t tamanho;
};

// Both layouts, checked at compile time against the record's size and for overlaps: each field
// ends where the next begins or before.
constexpr Campo kCamposRegLog[] = {
    {RLR_TERMINAL, RLR_TERMINAL_TAM + 1}, {RLR_PDV, RLR_PDV_TAM},
    {RLR_NSU, RLR_NSU_TAM + 1},           {RLR_NSU_HOST, RLR_NSU_HOST_TAM},
    {RLR_ESTADO, 1},                      {RLR_CODIGO_TRN, 1},
    {RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM + 1}, {RLR_RESPOSTA, RLR_RESPOSTA_TAM},
    {RLR_CODIGO_DESFEITO, 1},             {RLR_MTI_DESFEITO, RLR_MTI_DESFEITO_TAM},
    {RLR_DATA, RLR_DATA_TAM},             {RLR_HORA, RLR_HORA_TAM},
    {RLR_CARTAO, RLR_CARTAO_TAM},         {RLR_VALOR_ADICIONAL, RLR_VALOR_ADICIONAL_TAM},
    {RLR_TAXA_EMBARQUE, RLR_TAXA_EMBARQUE_TAM}, {RLR_VALOR, RLR_VALOR_TAM},
    {RLR_VALIDADE, RLR_VALIDADE_TAM},     {RLR_PARCELAS, RLR_PARCELAS_TAM},
    {RLR_AUTORIZACAO, RLR_AUTORIZACAO_TAM}, {RLR_REDE, 1},
    {RLR_DATA_BIT15, RLR_DATA_BIT15_TAM}, {RLR_NID, 1},
    {RLR_NSU_DESFEITO, RLR_NSU_DESFEITO_TAM}, {RLR_BIT32, RLR_BIT32_TAM},
    {RLR_ESTABELECIMENTO, RLR_ESTABELECIMENTO_TAM + 1}, {RLR_EMPRESA, RLR_EMPRESA_TAM + 1},
    {RLR_MODO_ENTRADA, RLR_MODO_ENTRADA_TAM}, {RLR_LINK_COMPLEMENTO, 4},
    {RLR_NSU_RELACIONADO, RLR_NSU_RELACIONADO_TAM}, {RLR_VERSAO, 2},
    {RLR_MEIO_PAGAMENTO, 1},              {RLR_DESFAZ_9300, 1},
    {RLR_TRAT_ITEM1, 1},
};

// The complement's map. The text track that a reader may leave at 125 until it is packed
// (CLR_TRILHA_TEXTO_TAM bytes) is transient and overlays the packed form; it is not listed.
constexpr Campo kCamposComplemento[] = {
    {CLR_NOME_ISSUER, CLR_NOME_ISSUER_TAM},       {CLR_CODIGO_REFERENCIADO, 1},
    {CLR_DATA_REFERENCIADA, CLR_DATA_REFERENCIADA_TAM}, {CLR_BIT124, CLR_BIT124_TAM},
    {CLR_CODIGO_ISSUER, CLR_CODIGO_ISSUER_TAM},   {CLR_BIT47_020, CLR_BIT47_020_TAM},
    {CLR_PLANO, CLR_PLANO_TAM},                   {CLR_REFERENCIA_CUPOM, CLR_REFERENCIA_CUPOM_TAM},
    {CLR_MODO_CODIGO_BARRAS, 1},                  {CLR_MARCA_TRILHA, 1},
    {CLR_TRILHA_COMPACTADA, CLR_TRILHA_COMPACTADA_TAM},
    {CLR_DESCRITOR_PRODUTO, CLR_DESCRITOR_PRODUTO_TAM},
    {CLR_CARTAO_COMPACTADO, CLR_CARTAO_COMPACTADO_TAM}, {CLR_SEM_CONTATO, 1},
    {CLR_POSICAO_TICKET, 4},                      {CLR_ROTULO_CHIP, CLR_ROTULO_CHIP_TAM},
    {CLR_CRIPTOGRAMA, CLR_CRIPTOGRAMA_TAM},       {CLR_MOEDA, CLR_MOEDA_TAM},
    {CLR_VALOR, CLR_VALOR_TAM},                   {CLR_VALOR_ADICIONAL, CLR_VALOR_ADICIONAL_TAM},
    {CLR_BIT47_003A, CLR_BIT47_003A_TAM},         {CLR_BIT47_003B, CLR_BIT47_003B_TAM},
    {CLR_CODIGO_OFFLINE, 1},                      {CLR_ANO, CLR_ANO_TAM},
    {CLR_FLAG_ASSINATURA, 1},                     {CLR_FLAG_SENHA, 1},
    {CLR_TEXTO_ASSINATURA, CLR_TEXTO_ASSINATURA_TAM}, {CLR_DATA_INSERCAO, CLR_DATA_INSERCAO_TAM},
    {CLR_REGISTRO_EMV, 4},                        {CLR_FLAG_RESULTADO_CHIP, 1},
};

template <size_t N>
consteval bool LayoutCoerente(const Campo (&campos)[N], size_t tamanho) {
  size_t fim = 0;
  for (const Campo &c : campos) {
    if (c.offset < fim) return false;
    fim = c.offset + c.tamanho;
  }
  return fim <= tamanho;
}
static_assert(LayoutCoerente(kCamposRegLog, REGLOG_REDECARD_TAMANHO));
static_assert(LayoutCoerente(kCamposComplemento, COMPLEMENTO_REDECARD_TAMANHO));
static_assert(CLR_MARCA_TRILHA + CLR_TRILHA_TEXTO_TAM <= COMPLEMENTO_REDECARD_TAMANHO);

void GravaTexto(uint8_t *campo, size_t tamanho, const char *texto) {
  const size_t n = texto == nullptr ? 0 : strnlen(texto, tamanho);
  if (n > 0) memcpy(campo, texto, n);
  memset(campo + n, 0, tamanho - n);
}

}  // namespace

char *CampoRegLog(RegLogRedecard *registro, size_t offset) {
  return reinterpret_cast<char *>(registro->bytes + offset);
}
const char *CampoRegLog(const RegLogRedecard *registro, size_t offset) {
  return reinterpret_cast<const char *>(registro->bytes + offset);
}
char *CampoComplemento(ComplementoLogRedecard *complemento, size_t offset) {
  return reinterpret_cast<char *>(complemento->bytes + offset);
}
const char *CampoComplemento(const ComplementoLogRedecard *complemento, size_t offset) {
  return reinterpret_cast<const char *>(complemento->bytes + offset);
}

void GravaCampoRegLog(RegLogRedecard *registro, size_t offset, size_t tamanho, const char *texto) {
  GravaTexto(registro->bytes + offset, tamanho, texto);
}
void GravaCampoComplemento(ComplementoLogRedecard *complemento, size_t offset, size_t tamanho,
                           const char *texto) {
  GravaTexto(complemento->bytes + offset, tamanho, texto);
}

size_t TamanhoCampoRegLog(const RegLogRedecard *registro, size_t offset, size_t tamanho) {
  return strnlen(CampoRegLog(registro, offset), tamanho);
}
size_t TamanhoCampoComplemento(const ComplementoLogRedecard *complemento, size_t offset,
                               size_t tamanho) {
  return strnlen(CampoComplemento(complemento, offset), tamanho);
}

uint16_t VersaoRegLog(const RegLogRedecard *registro) {
  return QD_LoadUInt16Le(registro->bytes + RLR_VERSAO);
}
void DefineVersaoRegLog(RegLogRedecard *registro, uint16_t versao) {
  QD_PutUInt16Le(registro->bytes + RLR_VERSAO, versao);
}
uint32_t PosicaoTicketComplemento(const ComplementoLogRedecard *complemento) {
  return QD_LoadUInt32Le(complemento->bytes + CLR_POSICAO_TICKET);
}
void DefinePosicaoTicketComplemento(ComplementoLogRedecard *complemento, uint32_t posicao) {
  QD_PutUInt32Le(complemento->bytes + CLR_POSICAO_TICKET, posicao);
}
uint32_t RegistroEmvComplemento(const ComplementoLogRedecard *complemento) {
  return QD_LoadUInt32Le(complemento->bytes + CLR_REGISTRO_EMV);
}
void DefineRegistroEmvComplemento(ComplementoLogRedecard *complemento, uint32_t registro) {
  QD_PutUInt32Le(complemento->bytes + CLR_REGISTRO_EMV, registro);
}

int RegistroTemComplemento(const void *registro) {
  const uint8_t *r = static_cast<const uint8_t *>(registro);
  if (r[RLR_REDE] != REDE_REDECARD) return 0;
  return r[RLR_CODIGO_TRN] != CODIGO_ABERTURA_TERMINAL && r[RLR_CODIGO_TRN] != CODIGO_CARGA_TABELAS;
}

void GravaTrilhaVaziaComplemento(ComplementoLogRedecard *complemento) {
  // A text track left at 125 runs over the bytes after the packed slot: clear it all first.
  if (complemento->bytes[CLR_MARCA_TRILHA] != MARCA_TRILHA_COMPACTADA)
    memset(complemento->bytes + CLR_MARCA_TRILHA, 0, CLR_TRILHA_TEXTO_TAM);
  // Marker and 24 bytes of 0xFF: 48 'F' digits, the packed form of an empty track.
  memset(complemento->bytes + CLR_MARCA_TRILHA, 0xFF, 1 + CLR_TRILHA_COMPACTADA_TAM);
}

void PreencheRegLogRequisicao(RegLogRedecard *r, const HeaderPdv *h) {
  memset(r, 0, sizeof *r);
  memcpy(r->bytes + RLR_TERMINAL, h->terminal, 8);
  memcpy(r->bytes + RLR_PDV, h->num_pdv, 3);
  r->bytes[RLR_ESTADO] = ESTADO_PENDENTE;
  r->bytes[RLR_CODIGO_TRN] = h->Codigo_trn;
  r->bytes[RLR_REDE] = REDE_REDECARD;
  r->bytes[RLR_NID] = h->reservado;
  memcpy(r->bytes + RLR_EMPRESA, h->empresa, 8);
  DefineVersaoRegLog(r, PdvVersao(h));
}

}  // namespace redecard
