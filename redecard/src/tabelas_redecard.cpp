/*
 * Reads single positions of issuer and terminal records, finds an issuer by its two-character code
 * and releases a set of tables. The position readers return NUL for a null record or a position
 * out of range, so callers can compare with '1' or a digit without checking first. Releasing a set
 * also resets it to its default value.
 */
#include "tabelas_redecard.h"

#include <string.h>

#include "qd_mem.h"

namespace redecard {

char PosicaoIssuer(const RegIssuer *issuer, size_t posicao) {
  if (issuer == nullptr || posicao >= TAM_REG_ISSUER - 1) return '\0';
  // An entry shorter than its slot ends at its NUL; positions after it read as NUL.
  if (memchr(issuer->texto, '\0', posicao) != nullptr) return '\0';
  return issuer->texto[posicao];
}

int FlagIssuer(const RegIssuer *issuer, size_t posicao) {
  return PosicaoIssuer(issuer, posicao) == '1';
}

char PosicaoTerminal(const char *terminal, size_t posicao) {
  if (terminal == nullptr || posicao >= TAM_REG_TERMINAL - 1) return '\0';
  // Unlike PosicaoIssuer, this does not look for an earlier NUL: bytes after one are returned as
  // they are.
  return terminal[posicao];
}

static void LiberaTabela(TabelaRedecard *tabela) {
  // The wipe is sized from the row count and width, so it has to come before the table is reset.
  if (tabela->registros != nullptr) {
    // Key tables hold working keys: no copy of them outlives the table.
    QD_MemWipe(tabela->registros, static_cast<size_t>(tabela->quantidade) * tabela->largura);
    QD_MemFree(tabela->registros);
  }
  *tabela = TabelaRedecard{};
}

void LiberaTabelas(TabelasRedecard *tabelas) {
  if (tabelas == nullptr) return;
  if (tabelas->terminal != nullptr) QD_MemFree(tabelas->terminal);
  TabelaRedecard *todas[] = {&tabelas->acquirers, &tabelas->ranges,        &tabelas->issuers,
                             &tabelas->iccs,      &tabelas->aids,          &tabelas->caKeys,
                             &tabelas->binsEspeciais, &tabelas->binsPrivados, &tabelas->prompts,
                             &tabelas->grupos,    &tabelas->cripto};
  for (TabelaRedecard *t : todas) LiberaTabela(t);
  *tabelas = TabelasRedecard{};
}

const RegIssuer *BuscaIssuerTabelas(const TabelasRedecard *tabelas, const char *codigo) {
  if (tabelas == nullptr || codigo == nullptr || tabelas->issuers.registros == nullptr) return nullptr;
  for (uint32_t i = 0; i < tabelas->issuers.quantidade; ++i) {
    const RegIssuer *issuer = IssuerTabela(&tabelas->issuers, i);
    // Two characters are compared, so `codigo` needs no NUL after them. With duplicate codes the
    // first entry wins.
    if (strncmp(issuer->texto + ISSUER_CODIGO, codigo, 2) == 0) return issuer;
  }
  return nullptr;
}

}  // namespace redecard
