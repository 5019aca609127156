/*
 * Reads and writes the transaction log's records as raw bytes, each field found by its offset. One
 * table describes the record's fields, and the build stops when they no longer fit together. The
 * text accessors take offset and width from the caller and do not consult that table, while the
 * version and network words go through descriptors looked up in it. The functions keep no state:
 * they work on the record passed in.
 */
#include "registros_safra.h"

#include "layout_registro.h"

namespace safra {

namespace {

/* The stored layout (text fields count their NUL), checked at compile time against the record's
 * size and for overlaps. */
constexpr CampoLayout kCampos[] = {
    {RLS_TERMINAL, 9, CAMPO_TEXTO},          {RLS_PDV, 3, CAMPO_TEXTO},
    {RLS_NSU, 7, CAMPO_TEXTO},               {RLS_CODIGO_REFERENCIADO, 1, CAMPO_BYTE},
    {RLS_NSU_REFERENCIADO, 7, CAMPO_TEXTO},  {RLS_ESTADO, 1, CAMPO_BYTE},
    {RLS_CODIGO_TRN, 1, CAMPO_BYTE},         {RLS_PROCESSAMENTO, 7, CAMPO_TEXTO},
    {RLS_RESPOSTA, 3, CAMPO_TEXTO},          {RLS_DATA, 5, CAMPO_TEXTO},
    {RLS_HORA, 7, CAMPO_TEXTO},              {RLS_CARTAO, RLS_CARTAO_TAM, CAMPO_BYTES},
    {RLS_DOCUMENTO, 13, CAMPO_TEXTO},        {RLS_TERMINAL_LOGICO, 9, CAMPO_TEXTO},
    {RLS_TAXA_EMBARQUE, 13, CAMPO_TEXTO},    {RLS_VALOR, 13, CAMPO_TEXTO},
    {RLS_VALIDADE, 5, CAMPO_TEXTO},          {RLS_PARCELAS, 3, CAMPO_TEXTO},
    {RLS_AUTORIZACAO, 6, CAMPO_TEXTO},       {RLS_DATA_REFERENCIADA, 4, CAMPO_TEXTO},
    {RLS_SEQUENCIA, 1, CAMPO_BYTE},          {RLS_DOC_REFERENCIADO, 13, CAMPO_TEXTO},
    {RLS_ANO, 5, CAMPO_TEXTO},               {RLS_ESTABELECIMENTO, 16, CAMPO_TEXTO},
    {RLS_EMPRESA, 9, CAMPO_TEXTO},           {RLS_MODO_ENTRADA, 3, CAMPO_TEXTO},
    {RLS_NUMERO_COMPLEMENTO, 4, CAMPO_BYTES}, {RLS_HORA_REFERENCIADA, 6, CAMPO_TEXTO},
    {RLS_VERSAO, 2, CAMPO_U16LE},            {RLS_REDE, 2, CAMPO_U16LE},
};
static_assert(LayoutCoerente(kCampos, REGLOG_SAFRA_TAMANHO));
// Both structs are bare byte arrays, so these are the stored sizes; another size would no longer
// match records already in a log.
static_assert(sizeof(RegLogSafra) == 214);
static_assert(sizeof(ComplementoLogSafra) == 135);
// 64 + 9 = 73, within the complement's 135 bytes.
static_assert(CLS_GRUPO_BIN + CLS_GRUPO_BIN_TAM <= COMPLEMENTO_SAFRA_TAMANHO);

// Taken from the table, so width and byte order are stated in one place.
constexpr CampoLayout kVersao = CampoDoLayout(kCampos, RLS_VERSAO);
constexpr CampoLayout kRede = CampoDoLayout(kCampos, RLS_REDE);

}  // namespace

// Points into the record itself, no copy. A field filled to its width has no NUL: "000" in the
// 3-byte RLS_RESPOSTA needs a bounded read.
char *CampoRegLog(RegLogSafra *registro, size_t offset) {
  return reinterpret_cast<char *>(registro->bytes + offset);
}

const char *CampoRegLogC(const RegLogSafra *registro, size_t offset) {
  return reinterpret_cast<const char *>(registro->bytes + offset);
}

// With RLS_NSU and size 6, bytes 12 to 17 are written and byte 18 keeps what it held.
void GravaCampoRegLog(RegLogSafra *registro, size_t offset, size_t tamanho, const char *texto) {
  GravaTextoCampo(registro->bytes + offset, tamanho, texto);
}

size_t TamanhoCampoRegLog(const RegLogSafra *registro, size_t offset, size_t tamanho) {
  return TamanhoTextoCampo(registro->bytes + offset, tamanho);
}

uint16_t VersaoRegLog(const RegLogSafra *registro) {
  return static_cast<uint16_t>(LeNumeroCampo(registro->bytes, kVersao));
}
void DefineVersaoRegLog(RegLogSafra *registro, uint16_t versao) {
  GravaNumeroCampo(registro->bytes, kVersao, versao);
}
uint16_t RedeRegLog(const RegLogSafra *registro) {
  return static_cast<uint16_t>(LeNumeroCampo(registro->bytes, kRede));
}
void DefineRedeRegLog(RegLogSafra *registro, uint16_t rede) {
  GravaNumeroCampo(registro->bytes, kRede, rede);
}

}  // namespace safra
