/*
 * Turns the raw bytes of the transaction-log record and its complement into fields that the rest
 * of the module reads and writes by offset. Two tables describe the layouts and are checked while
 * compiling; the numeric accessors take their field descriptors from those tables, while the text
 * accessors work on the offset and width the caller passes. A request's record starts in
 * PreencheRegLogRequisicao, which zeroes it first, and RegistroTemComplemento later decides from
 * its network and code whether a complement belongs to it. No state is kept here: the functions
 * work on the caller's records.
 */
#include "registros_redecard.h"

#include <string.h>

#include "layout_registro.h"

namespace redecard {

namespace {

// Both layouts (text fields count their NUL when they have one), checked at compile time against
// the record's size and for overlaps.
constexpr CampoLayout kCamposRegLog[] = {
    {RLR_TERMINAL, RLR_TERMINAL_TAM + 1, CAMPO_TEXTO},   {RLR_PDV, RLR_PDV_TAM, CAMPO_TEXTO},
    {RLR_NSU, RLR_NSU_TAM + 1, CAMPO_TEXTO},             {RLR_NSU_HOST, RLR_NSU_HOST_TAM, CAMPO_TEXTO},
    {RLR_ESTADO, 1, CAMPO_BYTE},                         {RLR_CODIGO_TRN, 1, CAMPO_BYTE},
    {RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM + 1, CAMPO_TEXTO},
    {RLR_RESPOSTA, RLR_RESPOSTA_TAM, CAMPO_TEXTO},       {RLR_CODIGO_DESFEITO, 1, CAMPO_BYTE},
    {RLR_MTI_DESFEITO, RLR_MTI_DESFEITO_TAM, CAMPO_TEXTO}, {RLR_DATA, RLR_DATA_TAM, CAMPO_TEXTO},
    {RLR_HORA, RLR_HORA_TAM, CAMPO_TEXTO},               {RLR_CARTAO, RLR_CARTAO_TAM, CAMPO_BYTES},
    {RLR_VALOR_ADICIONAL, RLR_VALOR_ADICIONAL_TAM, CAMPO_TEXTO},
    {RLR_TAXA_EMBARQUE, RLR_TAXA_EMBARQUE_TAM, CAMPO_TEXTO}, {RLR_VALOR, RLR_VALOR_TAM, CAMPO_TEXTO},
    {RLR_VALIDADE, RLR_VALIDADE_TAM, CAMPO_TEXTO},       {RLR_PARCELAS, RLR_PARCELAS_TAM, CAMPO_TEXTO},
    {RLR_AUTORIZACAO, RLR_AUTORIZACAO_TAM, CAMPO_TEXTO}, {RLR_REDE, 1, CAMPO_BYTE},
    {RLR_DATA_BIT15, RLR_DATA_BIT15_TAM, CAMPO_TEXTO},   {RLR_NID, 1, CAMPO_BYTE},
    {RLR_NSU_DESFEITO, RLR_NSU_DESFEITO_TAM, CAMPO_TEXTO}, {RLR_BIT32, RLR_BIT32_TAM, CAMPO_TEXTO},
    {RLR_ESTABELECIMENTO, RLR_ESTABELECIMENTO_TAM + 1, CAMPO_TEXTO},
    {RLR_EMPRESA, RLR_EMPRESA_TAM + 1, CAMPO_TEXTO},     {RLR_MODO_ENTRADA, RLR_MODO_ENTRADA_TAM, CAMPO_TEXTO},
    {RLR_LINK_COMPLEMENTO, 4, CAMPO_BYTES},              {RLR_NSU_RELACIONADO, RLR_NSU_RELACIONADO_TAM, CAMPO_TEXTO},
    {RLR_VERSAO, 2, CAMPO_U16LE},                        {RLR_MEIO_PAGAMENTO, 1, CAMPO_BYTE},
    {RLR_DESFAZ_9300, 1, CAMPO_BYTE},                    {RLR_TRAT_ITEM1, 1, CAMPO_BYTE},
};

// The complement's map. The text track that a reader may leave at 125 until it is packed
// (CLR_TRILHA_TEXTO_TAM bytes) is transient and overlays the packed form; it is not listed.
constexpr CampoLayout kCamposComplemento[] = {
    {CLR_NOME_ISSUER, CLR_NOME_ISSUER_TAM, CAMPO_TEXTO}, {CLR_CODIGO_REFERENCIADO, 1, CAMPO_BYTE},
    {CLR_DATA_REFERENCIADA, CLR_DATA_REFERENCIADA_TAM, CAMPO_TEXTO},
    {CLR_BIT124, CLR_BIT124_TAM, CAMPO_TEXTO},           {CLR_CODIGO_ISSUER, CLR_CODIGO_ISSUER_TAM, CAMPO_TEXTO},
    {CLR_BIT47_020, CLR_BIT47_020_TAM, CAMPO_TEXTO},     {CLR_PLANO, CLR_PLANO_TAM, CAMPO_TEXTO},
    {CLR_REFERENCIA_CUPOM, CLR_REFERENCIA_CUPOM_TAM, CAMPO_TEXTO},
    {CLR_MODO_CODIGO_BARRAS, 1, CAMPO_BYTE},             {CLR_MARCA_TRILHA, 1, CAMPO_BYTE},
    {CLR_TRILHA_COMPACTADA, CLR_TRILHA_COMPACTADA_TAM, CAMPO_BYTES},
    {CLR_DESCRITOR_PRODUTO, CLR_DESCRITOR_PRODUTO_TAM, CAMPO_TEXTO},
    {CLR_CARTAO_COMPACTADO, CLR_CARTAO_COMPACTADO_TAM, CAMPO_BYTES}, {CLR_SEM_CONTATO, 1, CAMPO_BYTE},
    {CLR_POSICAO_TICKET, 4, CAMPO_U32LE},                {CLR_ROTULO_CHIP, CLR_ROTULO_CHIP_TAM, CAMPO_TEXTO},
    {CLR_CRIPTOGRAMA, CLR_CRIPTOGRAMA_TAM, CAMPO_TEXTO}, {CLR_MOEDA, CLR_MOEDA_TAM, CAMPO_TEXTO},
    {CLR_VALOR, CLR_VALOR_TAM, CAMPO_TEXTO},             {CLR_VALOR_ADICIONAL, CLR_VALOR_ADICIONAL_TAM, CAMPO_TEXTO},
    {CLR_BIT47_003A, CLR_BIT47_003A_TAM, CAMPO_TEXTO},   {CLR_BIT47_003B, CLR_BIT47_003B_TAM, CAMPO_TEXTO},
    {CLR_CODIGO_OFFLINE, 1, CAMPO_BYTE},                 {CLR_ANO, CLR_ANO_TAM, CAMPO_TEXTO},
    {CLR_FLAG_ASSINATURA, 1, CAMPO_BYTE},                {CLR_FLAG_SENHA, 1, CAMPO_BYTE},
    {CLR_TEXTO_ASSINATURA, CLR_TEXTO_ASSINATURA_TAM, CAMPO_TEXTO},
    {CLR_DATA_INSERCAO, CLR_DATA_INSERCAO_TAM, CAMPO_TEXTO},
    {CLR_REGISTRO_EMV, 4, CAMPO_U32LE},                  {CLR_FLAG_RESULTADO_CHIP, 1, CAMPO_BYTE},
};
// Only fields listed in the tables take part in this check, so a new field needs a table entry as
// well as its offset constant. The records live in files, so moving an offset also changes how
// records already written are read.
static_assert(LayoutCoerente(kCamposRegLog, REGLOG_REDECARD_TAMANHO));
static_assert(LayoutCoerente(kCamposComplemento, COMPLEMENTO_REDECARD_TAMANHO));
// The text track is not in the table, so its end is checked apart: it starts at the marker byte,
// 125, and 125 + 49 = 174 has to fit in the 324 bytes.
static_assert(CLR_MARCA_TRILHA + CLR_TRILHA_TEXTO_TAM <= COMPLEMENTO_REDECARD_TAMANHO);

// Descriptors for the fields handled as numbers, found by offset in the tables above, so an
// accessor uses the same width and byte order that the layout check saw.
constexpr CampoLayout kVersao = CampoDoLayout(kCamposRegLog, RLR_VERSAO);
constexpr CampoLayout kRede = CampoDoLayout(kCamposRegLog, RLR_REDE);
constexpr CampoLayout kCodigoTrn = CampoDoLayout(kCamposRegLog, RLR_CODIGO_TRN);
constexpr CampoLayout kPosicaoTicket = CampoDoLayout(kCamposComplemento, CLR_POSICAO_TICKET);
constexpr CampoLayout kRegistroEmv = CampoDoLayout(kCamposComplemento, CLR_REGISTRO_EMV);

}  // namespace

// Gives a pointer into the record itself with no bounds check, so it lives as long as the record
// does, and writing past the field's width changes the next field.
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

// Some width constants leave out the NUL: RLR_TERMINAL_TAM is 8 while the field spans 9 bytes. A
// write with that width leaves byte 8 alone, and the text stays terminated only because the record
// was zeroed first.
void GravaCampoRegLog(RegLogRedecard *registro, size_t offset, size_t tamanho, const char *texto) {
  GravaTextoCampo(registro->bytes + offset, tamanho, texto);
}
void GravaCampoComplemento(ComplementoLogRedecard *complemento, size_t offset, size_t tamanho,
                           const char *texto) {
  GravaTextoCampo(complemento->bytes + offset, tamanho, texto);
}

// Text that fills its field has no NUL: a two-character answer code takes bytes 38 and 39, and
// byte 40 is already the reversal code. The width stops the count there, where strlen would run
// on.
size_t TamanhoCampoRegLog(const RegLogRedecard *registro, size_t offset, size_t tamanho) {
  return TamanhoTextoCampo(registro->bytes + offset, tamanho);
}
size_t TamanhoCampoComplemento(const ComplementoLogRedecard *complemento, size_t offset,
                               size_t tamanho) {
  return TamanhoTextoCampo(complemento->bytes + offset, tamanho);
}

uint16_t VersaoRegLog(const RegLogRedecard *registro) {
  return static_cast<uint16_t>(LeNumeroCampo(registro->bytes, kVersao));
}
void DefineVersaoRegLog(RegLogRedecard *registro, uint16_t versao) {
  GravaNumeroCampo(registro->bytes, kVersao, versao);
}
uint32_t PosicaoTicketComplemento(const ComplementoLogRedecard *complemento) {
  return LeNumeroCampo(complemento->bytes, kPosicaoTicket);
}
void DefinePosicaoTicketComplemento(ComplementoLogRedecard *complemento, uint32_t posicao) {
  GravaNumeroCampo(complemento->bytes, kPosicaoTicket, posicao);
}
uint32_t RegistroEmvComplemento(const ComplementoLogRedecard *complemento) {
  return LeNumeroCampo(complemento->bytes, kRegistroEmv);
}
void DefineRegistroEmvComplemento(ComplementoLogRedecard *complemento, uint32_t registro) {
  GravaNumeroCampo(complemento->bytes, kRegistroEmv, registro);
}

// Reads just bytes 30 and 140, so the pointer has to cover a log record at least that far. A
// zeroed record has network 0 and gives 0; a reversal, code 8, on network 5 gives 1.
int RegistroTemComplemento(const void *registro) {
  const uint8_t *r = static_cast<const uint8_t *>(registro);
  if (LeNumeroCampo(r, kRede) != REDE_REDECARD) return 0;
  const uint32_t codigo = LeNumeroCampo(r, kCodigoTrn);
  return codigo != CODIGO_ABERTURA_TERMINAL && codigo != CODIGO_CARGA_TABELAS;
}

// When the marker is not 0xFF, bytes 125 to 173 are cleared, which also wipes the product
// descriptor (150), the packed card (160) and the contactless flag (171). On a new complement,
// call this before filling those. When the marker is already 0xFF, only 125 to 149 are rewritten
// and those fields survive. The ticket position at 174 is out of reach either way.
void GravaTrilhaVaziaComplemento(ComplementoLogRedecard *complemento) {
  // A text track left at 125 runs over the bytes after the packed slot: clear it all first.
  if (complemento->bytes[CLR_MARCA_TRILHA] != MARCA_TRILHA_COMPACTADA)
    memset(complemento->bytes + CLR_MARCA_TRILHA, 0, CLR_TRILHA_TEXTO_TAM);
  // Marker and 24 bytes of 0xFF: 48 'F' digits, the packed form of an empty track.
  memset(complemento->bytes + CLR_MARCA_TRILHA, 0xFF, 1 + CLR_TRILHA_COMPACTADA_TAM);
}

void PreencheRegLogRequisicao(RegLogRedecard *r, const HeaderPdv *h) {
  // Zeroing comes first because the copies below write no NUL: terminal fills bytes 0 to 7 and
  // merchant 185 to 192, and the zeros left at 8 and 193 end them.
  memset(r, 0, sizeof *r);
  memcpy(r->bytes + RLR_TERMINAL, h->terminal, 8);
  // These three characters fill the field completely and the NSU starts right after, at 12, so
  // read them by width and not as a C string.
  memcpy(r->bytes + RLR_PDV, h->num_pdv, 3);
  r->bytes[RLR_ESTADO] = ESTADO_PENDENTE;
  r->bytes[RLR_CODIGO_TRN] = h->Codigo_trn;
  GravaNumeroCampo(r->bytes, kRede, REDE_REDECARD);
  r->bytes[RLR_NID] = h->reservado;
  memcpy(r->bytes + RLR_EMPRESA, h->empresa, 8);
  DefineVersaoRegLog(r, PdvVersao(h));
}

}  // namespace redecard
