// Contexts of Safra's message builds shared by the tests: a company entry, a magnetic-stripe, a
// chip and a typed request, the referenced and reversal records.
#pragma once

#include <string.h>

#include <string>

#include "montamsg.h"

namespace safra_teste {

using namespace safra;

template <size_t N>
inline void Copia(char (&destino)[N], const char *texto) {
  strncpy(destino, texto, N - 1);
  destino[N - 1] = '\0';
}

inline void Grava(RegLogSafra *r, size_t offset, size_t tamanho, const char *texto) {
  GravaCampoRegLog(r, offset, tamanho, texto);
}

inline RegEmpresa Empresa() {
  RegEmpresa e{};
  Copia(e.codigo, "EMP00001");
  Copia(e.conf.codigoEstabelecimento, "000000012345678");
  Copia(e.conf.terminalLogico, "TL000001");
  Copia(e.cnpj, "12345678000199");
  Copia(e.posDataCode, "51010XXXX34C101");
  Copia(e.moeda, "986");
  e.origemCarga = '1';
  e.contadorCarga = 7;
  return e;
}

// A card read from the stripe, with PIN block, track 1 and security code.
inline DadosTrnSafra Tarja(uint8_t codigo) {
  DadosTrnSafra t{};
  t.codigoInterno = codigo;
  t.tipoDadosCartao = '1';
  Copia(t.codigoProcessamento, "003000");
  Copia(t.cartao, ";4111111111111111=25121011234?");
  Copia(t.valor, "1500");
  Copia(t.parcelas, "03");
  Copia(t.pinBlock, "0123456789ABCDEF");
  Copia(t.trilha1, "B4111111111111111^SILVA/JOAO^25121011234");
  Copia(t.numeroSeriePinpad, "PP123");
  Copia(t.codigoSeguranca, "123");
  return t;
}

// A chip card with PIN block and key serial number.
inline DadosTrnSafra Chip(uint8_t codigo) {
  DadosTrnSafra t{};
  t.codigoInterno = codigo;
  t.tipoDadosCartao = '1';
  t.chip = 1;
  Copia(t.codigoProcessamento, "003000");
  Copia(t.cartao, ";4111111111111111=25121011234?");
  Copia(t.valor, "1500");
  Copia(t.parcelas, "0");
  Copia(t.pinBlock, "0123456789ABCDEF");
  Copia(t.aid, "A0000000031010");
  Copia(t.dadosChip, "5F3401019F2701805A084111111111111111");
  Copia(t.ksn, "FFFF9876543210E00001");
  return t;
}

// A typed card with expiry date and security code, six instalments.
inline DadosTrnSafra Digitado(uint8_t codigo) {
  DadosTrnSafra t{};
  t.codigoInterno = codigo;
  t.tipoDadosCartao = '2';
  Copia(t.codigoProcessamento, "003000");
  Copia(t.cartao, "4111111111111111");
  Copia(t.validade, "2512");
  Copia(t.valor, "2500");
  Copia(t.parcelas, "06");
  Copia(t.codigoSeguranca, "4567");
  return t;
}

// The transaction a pre-authorization advice or a cancellation refers to.
inline RegLogSafra Referenciado() {
  RegLogSafra r{};
  Grava(&r, RLS_TERMINAL, 8, "PDV00001");
  Grava(&r, RLS_NSU, 6, "000123");
  Grava(&r, RLS_DATA, 4, "1212");
  Grava(&r, RLS_HORA, 6, "101010");
  Grava(&r, RLS_DOCUMENTO, 12, "000000654321");
  memcpy(CampoRegLog(&r, RLS_MODO_ENTRADA), "051", 3);
  return r;
}

// A confirmed transaction's record (NSU, date and time from its insert).
inline RegLogSafra Confirmado() {
  RegLogSafra r{};
  Grava(&r, RLS_TERMINAL, 8, "PDV00001");
  Grava(&r, RLS_NSU, 6, "000321");
  Grava(&r, RLS_DATA, 4, "1213");
  Grava(&r, RLS_HORA, 6, "121314");
  Grava(&r, RLS_ANO, 4, "2026");
  Grava(&r, RLS_VALOR, 12, "000000001500");
  Grava(&r, RLS_VALIDADE, 4, "2512");
  return r;
}

// A reversal record whose card number is kept masked, the hidden digits enciphered apart.
inline RegLogSafra Desfazimento() {
  RegLogSafra r{};
  Grava(&r, RLS_TERMINAL, 8, "PDV00001");
  Grava(&r, RLS_NSU, 6, "000777");
  r.bytes[RLS_CODIGO_REFERENCIADO] = 48;
  Grava(&r, RLS_NSU_REFERENCIADO, 6, "000555");
  Grava(&r, RLS_PROCESSAMENTO, 6, "003000");
  Grava(&r, RLS_VALOR, 12, "000000001500");
  Grava(&r, RLS_DATA, 4, "1213");
  Grava(&r, RLS_HORA, 6, "111111");
  Grava(&r, RLS_TERMINAL_LOGICO, 8, "TL000001");
  Grava(&r, RLS_ESTABELECIMENTO, 15, "000000012345678");
  Grava(&r, RLS_EMPRESA, 8, "EMP00001");
  Grava(&r, RLS_CARTAO, 20, "411111******1111");
  Grava(&r, RLS_DOCUMENTO, 12, "000000654321");
  memcpy(CampoRegLog(&r, RLS_MODO_ENTRADA), "021", 3);
  r.bytes[RLS_SEQUENCIA] = '1';
  return r;
}

}  // namespace safra_teste
