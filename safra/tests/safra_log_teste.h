// Log records written straight into the transaction log, as an earlier run of the module (or
// the table check) would have left them.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "nbibllog.h"
#include "registros_safra.h"

namespace safra_log_teste {

using namespace safra;

// A typed sale's record (or a reversal's, by its code) of terminal TERM0001 in the state given,
// inserted for the company; its NSU.
inline std::string InsereRegistro(const char *empresa, const char *estabelecimento, uint8_t codigo,
                                  uint8_t estado, uint16_t rede = REDE_SAFRA) {
  RegLogSafra r{};
  DefineRedeRegLog(&r, rede);
  r.bytes[RLS_CODIGO_TRN] = codigo;
  r.bytes[RLS_ESTADO] = estado;
  GravaCampoRegLog(&r, RLS_EMPRESA, 8, empresa);
  GravaCampoRegLog(&r, RLS_TERMINAL, 8, "TERM0001");
  GravaCampoRegLog(&r, RLS_TERMINAL_LOGICO, 8, "TL000001");
  GravaCampoRegLog(&r, RLS_ESTABELECIMENTO, 15, estabelecimento);
  GravaCampoRegLog(&r, RLS_PROCESSAMENTO, 6, "003000");
  GravaCampoRegLog(&r, RLS_VALOR, 12, "000000001500");
  GravaCampoRegLog(&r, RLS_HORA, 6, "101010");
  GravaCampoRegLog(&r, RLS_CARTAO, 20, "4111111111");
  r.bytes[RLS_CODIGO_REFERENCIADO] = 56;
  char *c = CampoRegLog(&r, 0);
  EXPECT_EQ(InsereLog(empresa, &r, nullptr, nullptr, LOG_SAIDA_NSU_STR, c + RLS_NSU,
                      LOG_SAIDA_MMDD_STR, c + RLS_DATA, 0),
            0);
  return c + RLS_NSU;
}

}  // namespace safra_log_teste
