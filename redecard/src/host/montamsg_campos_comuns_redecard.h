// What the Redecard builders' units share: the build's pieces by name and the small writers
// every builder ends in. Internal to the builder units.
#pragma once

#include <stdio.h>
#include <string.h>

#include "layout_redecard.h"
#include "montamsg_redecard.h"
#include "leitor_campos_redecard.h"

namespace redecard::campos {

// The pieces of the transaction a builder reads.
struct Trn {
  ContextoMontaRedecard *ctx;
  ContextoRedecard *mod;
  DadosTrnPdv *dados;
  RegLogRedecard *log;
  ComplementoLogRedecard *comp;
  EmpresaRedecard *empresa;
  const RegIssuer *issuer;
  const char *terminal;  // the company's terminal record, or null
};

inline Trn Pecas(IsoMontagem *m) {
  Trn t{};
  t.ctx = ContextoMonta(m);
  t.mod = t.ctx->modulo;
  t.dados = &t.mod->dados;
  t.log = &t.mod->areas.regLog;
  t.comp = &t.mod->areas.complemento;
  t.empresa = t.mod->empresaAtual;
  t.issuer = t.mod->issuerAtual;
  t.terminal = t.empresa != nullptr ? t.empresa->tabelas.terminal : nullptr;
  return t;
}

inline uint8_t CodigoLog(const Trn &t) { return t.log->bytes[RLR_CODIGO_TRN]; }
inline bool ContaServico(uint8_t codigo) { return codigo >= 0x40 && codigo <= 0x4F; }
inline bool Chip(const Trn &t) { return t.dados->flagChip != 0; }
inline bool TemPinBlock(const Trn &t) { return t.dados->pinBlocks[0][0] != '\0'; }
inline char Issuer(const Trn &t, size_t n) { return PosicaoIssuer(t.issuer, n); }
inline char Terminal(const Trn &t, size_t n) { return PosicaoTerminal(t.terminal, n); }

// The n-th data field (from 1) of the PDV request the build answers: the service requests'
// data, still in the request area while the message is built; "" when the request has fewer.
inline const char *CampoRequisicao(const Trn &t, int n) {
  LeitorCampos leitor;
  IniciaLeitorCampos(t.mod, &leitor);
  const char *campo = "";
  for (int i = 0; i < n; ++i) campo = ProximoCampo(&leitor);
  return campo;
}

// The "DOCPAG:" document of a sale that also pays a bill ("TRN:" 107 on a credit sale request
// of code 48, 50 or 56, 58 on the debit sale of code 32): its value, "" without one; null when
// the sale pays none.
const char *DocumentoPagamentoVenda(const Trn &t);
// The merchant number the company keeps for bill payments, or null.
const char *SegundoEstabelecimento(const Trn &t);
// The number of prompts of the card's product (0-99).
int ContaPromptsProduto(const Trn &t);

// Writes a text as the field's value.
inline int Escreve(IsoMontagem *m, uint8_t indice, const char *texto, size_t n) {
  return MontaCampoIso(m, texto, static_cast<uint32_t>(n), indice);
}
inline int Escreve(IsoMontagem *m, uint8_t indice, const char *texto) {
  return Escreve(m, indice, texto, strlen(texto));
}
// Writes the text and copies it (at most `largura` characters) to the log record.
inline int EscreveECopia(IsoMontagem *m, uint8_t indice, RegLogRedecard *log, size_t offset,
                         size_t largura, const char *texto, size_t n) {
  GravaCampoRegLog(log, offset, n < largura ? n : largura, texto);
  return Escreve(m, indice, texto, n);
}
// A log field's text (up to its NUL, at most `largura`).
inline size_t TamLog(const RegLogRedecard *log, size_t offset, size_t largura) {
  return TamanhoCampoRegLog(log, offset, largura);
}
inline int EscreveLog(IsoMontagem *m, uint8_t indice, const RegLogRedecard *log, size_t offset,
                      size_t largura) {
  return Escreve(m, indice, CampoRegLog(log, offset), TamLog(log, offset, largura));
}
// The placeholder of a value the log insertion writes later: "0", the field padded by its
// format, its position kept in the marker slot.
inline int Marcador(IsoMontagem *m, uint8_t indice, int slot) {
  m->marcadores[slot] = IsoPosicaoEscrita(m);
  return Escreve(m, indice, "0", 1);
}
// The field's characters that the build just wrote: from `inicio` (IsoPosicaoEscrita before
// the write) past the length prefix of `prefixo` digits.
inline void MascaraEscrito(IsoMontagem *m, const char *inicio, uint32_t prefixo, uint32_t de,
                           uint32_t n) {
  if (n > 0) IsoMascaraCampo(m, inicio + prefixo + de, static_cast<uint16_t>(n));
}

// Bit 54 of a cash-back purchase: "0040", the company's cash-back currency (terminal record
// 176-178), 'D' and the amount (at most 12 digits) right-justified in '0's. The complement
// keeps the amount, not the 20 characters, so a reversal or refund writes it through here.
int EscreveBit54Saque(IsoMontagem *m, uint8_t indice, const Trn &t, const char *valor, size_t n);

// The terminal record's offset whose '1' asks for bit-47 026 and 027.
inline constexpr size_t kTerminalVersoes = 71;
// Bytes at most in bit-47 025, the voucher chip's text.
inline constexpr size_t kMax025 = 45;

// The voucher chip's hexadecimal text as the bytes 025 sends (its first 45): their count, 0
// when the text is empty, odd or not hexadecimal.
size_t BytesTag025(const char *hex, uint8_t bytes[kMax025]);

// The identification the terminal sends in bit-47 sub-elements 026 and 027.
struct IdentificacaoTerminal {
  const char *versaoModulo;
  const char *versaoCliente;
  const char *textoPinpad1;  // the PIN-pad's third "DPIN:" text
  const char *textoPinpad2;  // its fourth
  const char *versaoPinpad;  // with or without its point
  const char *dadosPinpad;   // the further PIN-pad data, 32 characters sent
};

// The data of 026 (60 characters: the module version at 0 and 15, the client version at 30, a
// blank second version at 45) and of 027 (87: the two PIN-pad texts, its version without the
// point, its further data), each blank-padded and NUL-terminated.
void TextosIdentificacao(const IdentificacaoTerminal &id, char texto026[61], char texto027[88]);

}  // namespace redecard::campos
