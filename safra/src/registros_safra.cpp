#include "registros_safra.h"

#include <string.h>

#include "qd_byteorder.h"

namespace {

struct Campo {
  size_t offset;
  size_t tamanho;
};

/* The layout, checked against the record's size and for overlaps: each field ends where the
 * next begins or before. */
constexpr Campo kCampos[] = {
    {RLS_TERMINAL, 9},         {RLS_PDV, 3},          {RLS_NSU, 7},
    {RLS_CODIGO_REFERENCIADO, 1}, {RLS_NSU_REFERENCIADO, 7}, {RLS_ESTADO, 1},
    {RLS_CODIGO_TRN, 1},       {RLS_PROCESSAMENTO, 7}, {RLS_RESPOSTA, 3},
    {RLS_DATA, 5},             {RLS_HORA, 7},         {RLS_CARTAO, RLS_CARTAO_TAM},
    {RLS_DOCUMENTO, 13},       {RLS_TERMINAL_LOGICO, 9}, {RLS_TAXA_EMBARQUE, 13},
    {RLS_VALOR, 13},           {RLS_VALIDADE, 5},     {RLS_PARCELAS, 3},
    {RLS_AUTORIZACAO, 6},      {RLS_DATA_REFERENCIADA, 4}, {RLS_SEQUENCIA, 1},
    {RLS_DOC_REFERENCIADO, 13}, {RLS_ANO, 5},         {RLS_ESTABELECIMENTO, 16},
    {RLS_EMPRESA, 9},          {RLS_MODO_ENTRADA, 3}, {RLS_NUMERO_COMPLEMENTO, 4},
    {RLS_HORA_REFERENCIADA, 6}, {RLS_VERSAO, 2},      {RLS_REDE, 2},
};

consteval bool LayoutCoerente() {
  size_t fim = 0;
  for (const Campo &c : kCampos) {
    if (c.offset < fim) return false;
    fim = c.offset + c.tamanho;
  }
  return fim <= REGLOG_SAFRA_TAMANHO;
}
static_assert(LayoutCoerente());
static_assert(sizeof(RegLogSafra) == 214);
static_assert(sizeof(ComplementoLogSafra) == 135);
static_assert(CLS_GRUPO_BIN + CLS_GRUPO_BIN_TAM <= COMPLEMENTO_SAFRA_TAMANHO);

}  // namespace

extern "C" {

char *CampoRegLog(RegLogSafra *registro, size_t offset) {
  return reinterpret_cast<char *>(registro->bytes + offset);
}

const char *CampoRegLogC(const RegLogSafra *registro, size_t offset) {
  return reinterpret_cast<const char *>(registro->bytes + offset);
}

void GravaCampoRegLog(RegLogSafra *registro, size_t offset, size_t tamanho, const char *texto) {
  char *campo = CampoRegLog(registro, offset);
  const size_t n = texto == nullptr ? 0 : strnlen(texto, tamanho);
  if (n > 0) memcpy(campo, texto, n);
  memset(campo + n, 0, tamanho - n);
}

size_t TamanhoCampoRegLog(const RegLogSafra *registro, size_t offset, size_t tamanho) {
  return strnlen(CampoRegLogC(registro, offset), tamanho);
}

uint16_t VersaoRegLog(const RegLogSafra *registro) {
  return QD_LoadUInt16Le(registro->bytes + RLS_VERSAO);
}

void DefineVersaoRegLog(RegLogSafra *registro, uint16_t versao) {
  QD_PutUInt16Le(registro->bytes + RLS_VERSAO, versao);
}

uint16_t RedeRegLog(const RegLogSafra *registro) {
  return QD_LoadUInt16Le(registro->bytes + RLS_REDE);
}

void DefineRedeRegLog(RegLogSafra *registro, uint16_t rede) {
  QD_PutUInt16Le(registro->bytes + RLS_REDE, rede);
}

}  // extern "C"
