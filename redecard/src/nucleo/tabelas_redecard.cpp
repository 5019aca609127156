/*
 * Serves a company's parameter tables once they are in memory: it reads single positions of a
 * record, scans the tables for entries by code, copies out the working keys and releases it all.
 * Each table is one block of equal slots, so a search walks the slots by index. Issuer searches
 * answer with a pointer into that block, which dangles once LiberaTabelas has run. The working
 * keys are copies held in the company record, so SelecionaChavesTrabalho has to run again after
 * the crypto table is replaced, and releasing the tables wipes both the table and the copies.
 */
#include "tabelas_redecard.h"

#include <string.h>

#include <stdio.h>

#include "areas_redecard.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "layout_redecard.h"
#include "offline_redecard.h"
#include "prodmorvo.h"
#include "qd_mem.h"
#include "qd_path.h"

namespace redecard {

char PosicaoIssuer(const RegIssuer *issuer, size_t posicao) {
  // The last byte of the slot is the NUL, so the highest readable position is 73 of the 75 bytes.
  if (issuer == nullptr || posicao >= TAM_REG_ISSUER - 1) return '\0';
  // An entry shorter than its slot ends at its NUL; positions after it read as NUL.
  if (memchr(issuer->texto, '\0', posicao) != nullptr) return '\0';
  return issuer->texto[posicao];
}

int FlagIssuer(const RegIssuer *issuer, size_t posicao) {
  return PosicaoIssuer(issuer, posicao) == '1';
}

char PosicaoTerminal(const char *terminal, size_t posicao) {
  // Unlike an issuer entry, a terminal record is blank-filled to its full width, so the bound
  // alone is enough and no search for an early NUL is made.
  if (terminal == nullptr || posicao >= TAM_REG_TERMINAL - 1) return '\0';
  return terminal[posicao];
}

static void LiberaTabela(TabelaRedecard *tabela) {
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
  // A table added to TabelasRedecard must also be listed here: the reset below would otherwise
  // drop its pointer and leak the block.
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
    // The code inside an entry has no NUL of its own, since the name follows at position 2, so
    // exactly two characters are compared.
    if (strncmp(issuer->texto + ISSUER_CODIGO, codigo, 2) == 0) return issuer;
  }
  return nullptr;
}

// ---- Company tables ------------------------------------------------------------------------------

namespace {

// Positions of a crypto-key table entry.
constexpr size_t CRIPTO_INDICE = 0, CRIPTO_TAM = 10, CRIPTO_CHAVE = 12, CRIPTO_TIPO = 52;

// Copies one table entry into a key record. With tamanho 0 just the index and the kind are taken
// and the key stays empty.
void TomaChave(ChaveTrabalho *chave, const char *entrada, size_t tamanho) {
  memcpy(chave->indice, entrada + CRIPTO_INDICE, 2);
  chave->indice[2] = '\0';
  const size_t n = strnlen(entrada, TAM_REG_TAB_CRIPTO - 1);
  const size_t disponivel = n > CRIPTO_CHAVE ? n - CRIPTO_CHAVE : 0;
  // The copy stops at the end of the entry's text. An entry of 30 characters has 30 - 12 = 18 key
  // characters, so 18 are copied even if 32 were asked for, and the rest stays NUL.
  const size_t k = tamanho < disponivel ? tamanho : disponivel;
  memset(chave->chave, 0, sizeof chave->chave);
  if (tamanho > 0) memcpy(chave->chave, entrada + CRIPTO_CHAVE, k);
  // The kind character is optional: an entry that ends before position 52, or has anything but '1'
  // there, gets kind 2.
  chave->tipo = n > CRIPTO_TIPO && entrada[CRIPTO_TIPO] == '1' ? 1 : 2;
}

}  // namespace

// Both groups are wiped before the scan, so a key absent from the new table does not survive from
// the old one. The scan runs to the end, and a later entry for the same destination overwrites an
// earlier one.
void SelecionaChavesTrabalho(EmpresaRedecard *empresa) {
  QD_MemWipe(&empresa->chavesA, sizeof empresa->chavesA);
  QD_MemWipe(&empresa->chavesB, sizeof empresa->chavesB);
  const TabelaRedecard *t = &empresa->tabelas.cripto;
  for (uint32_t i = 0; i < t->quantidade; ++i) {
    const char *e = RegistroTabela(t, i);
    // The flags at 2 to 7 and the length at 10-11 are read below without further checks, so an
    // entry under 12 characters is skipped.
    if (strnlen(e, CRIPTO_TAM + 2) < CRIPTO_TAM + 2) continue;
    const bool tam32 = strncmp(e + CRIPTO_TAM, "32", 2) == 0;
    const bool tam16 = strncmp(e + CRIPTO_TAM, "16", 2) == 0;
    // The order of the tests decides, because one entry fills at most one key. An entry with '1'
    // at both 2 and 3 and length "32" goes to chavesB.tdes and never reaches chavesA.tdes; with
    // length "16" neither of those two tests matches.
    if (e[2] == '1' && tam32)
      TomaChave(&empresa->chavesB.tdes, e, 32);
    else if (e[6] == '1' && tam16)
      TomaChave(&empresa->chavesB.des, e, 16);
    else if (e[5] == '1')
      TomaChave(&empresa->chavesA.soIndice, e, 0);
    else if (e[3] == '1' && tam32)
      TomaChave(&empresa->chavesA.tdes, e, 32);
    else if (e[7] == '1' && tam16)
      TomaChave(&empresa->chavesA.des, e, 16);
  }
}

void LiberaTabelasEmpresa(EmpresaRedecard *empresa) {
  LiberaTabelas(&empresa->tabelas);
  QD_MemWipe(&empresa->chavesA, sizeof empresa->chavesA);
  QD_MemWipe(&empresa->chavesB, sizeof empresa->chavesB);
}

// The blocks go first and the record last, since the wipe clears the pointers that the frees need.
void LiberaEmpresa(EmpresaRedecard *empresa) {
  LiberaTabelasEmpresa(empresa);
  if (empresa->confEmpresa != nullptr) QD_MemFree(empresa->confEmpresa);
  if (empresa->config != nullptr) QD_MemFree(empresa->config);
  if (empresa->tabEnvioEmv != nullptr) QD_MemFree(empresa->tabEnvioEmv);
  DestroiFilaTrnOffLine(static_cast<FilaTrnOffLine *>(empresa->filaOffline));
  QD_MemWipe(empresa, sizeof *empresa);
}

void LiberaPonteiro(void **ponteiro) {
  if (ponteiro == nullptr || *ponteiro == nullptr) return;
  QD_MemFree(*ponteiro);
  *ponteiro = nullptr;
}

int TabelasEmpresaCarregadas(const EmpresaRedecard *empresa) {
  const TabelasRedecard &t = empresa->tabelas;
  // Key, BIN, prompt, group and crypto tables are not required here, so a company may count as
  // loaded while these are empty.
  return t.terminal != nullptr && t.ranges.quantidade > 0 && t.acquirers.quantidade > 0 &&
         t.aids.quantidade > 0 && t.iccs.quantidade > 0 && t.issuers.quantidade > 0;
}

// ---- Look-ups ------------------------------------------------------------------------------------

uint8_t ProcuraEmpresa(const ContextoRedecard *ctx, const char *codigo, uint16_t *indice) {
  for (int i = 0; i < ctx->numEmpresas; ++i) {
    const EmpresaRedecard *e = &ctx->empresas[i];
    // Free slots are passed over even if an old code still matches. On no match *indice is left as
    // it was.
    if (e->estado != EMPRESA_LIVRE && strncmp(e->codigo, codigo, 8) == 0) {
      if (indice != nullptr) *indice = static_cast<uint16_t>(i);
      return e->estado;
    }
  }
  return EMPRESA_LIVRE;
}

int MarcaEmpresaAposCarga(ContextoRedecard *ctx) {
  if (ctx->empresaAtual == nullptr) return 0;
  ctx->empresaAtual->estado = EMPRESA_TABELAS_CARREGADAS;
  return 1;
}

const RegIssuer *BuscaIssuer(const ContextoRedecard *ctx, const char *codigo) {
  if (ctx->empresaAtual == nullptr) return nullptr;
  return BuscaIssuerTabelas(&ctx->empresaAtual->tabelas, codigo);
}

int ProdutoHabilitado(const ContextoRedecard *ctx, const char *codigo) {
  const EmpresaRedecard *e = ctx->empresaAtual;
  // A multi-brand company is judged by its own network and product rule. Otherwise, and also when
  // there is no current company, everything but codes 35 and 36 is enabled.
  if (e != nullptr && e->multiBandeira) {
    const char produto[3] = {codigo[0], codigo[1], '\0'};
    return VerificaRedeProduto(e->codigo, produto);
  }
  return strncmp(codigo, "35", 2) != 0 && strncmp(codigo, "36", 2) != 0;
}

void VerificaMultiBandeira(EmpresaRedecard *empresa) {
  empresa->multiBandeira = 0;
  // The code becomes part of a path, so it is validated first. A rejected code leaves the flag 0
  // even if the installation-wide file exists.
  if (ValidaCodigoCaminho(empresa->codigo, 8) != 0) return;
  char caminho[128];
  snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s/multibandeira.ini", empresa->codigo);
  empresa->multiBandeira = QD_PathExists(caminho) || QD_PathExists("/morvo/./config/multibandeira.ini");
}

int BuscaGruposIssuer(const ContextoRedecard *ctx, const char *codigo, char ids[4][3]) {
  if (ctx->empresaAtual == nullptr) return 0;
  const TabelaRedecard *t = &ctx->empresaAtual->tabelas.grupos;
  int n = 0;
  for (uint32_t i = 0; i < t->quantidade && n < 4; ++i) {
    const char *g = RegistroTabela(t, i);
    // An entry holds the group id at 0-1 and the issuer code at 2-3: "0735" gives id "07" for
    // issuer "35". Ids past the returned count are not written.
    if (strnlen(g, 4) == 4 && strncmp(g + 2, codigo, 2) == 0) {
      memcpy(ids[n], g, 2);
      ids[n][2] = '\0';
      ++n;
    }
  }
  return n;
}

int BuscaPromptsCodigo(const ContextoRedecard *ctx, const char *codigo, int indices[256]) {
  if (ctx->empresaAtual == nullptr) return 0;
  const TabelaRedecard *t = &ctx->empresaAtual->tabelas.prompts;
  int n = 0;
  for (uint32_t i = 0; i < t->quantidade && n < 256; ++i)
    if (strnlen(RegistroTabela(t, i), 2) == 2 && strncmp(RegistroTabela(t, i), codigo, 2) == 0)
      indices[n++] = static_cast<int>(i);
  return n;
}

int SorteiaPrompts(ContextoRedecard *ctx, const RegIssuer *issuer, int indices[256], int codigo) {
  // Code 8 reads positions 72 and 73, the last two of the entry; code 9 would start at 74, on the
  // NUL.
  if (codigo < 0 || codigo > 8) return 0;  // I[56 + 2 x code] must lie inside the entry
  char texto[3];
  snprintf(texto, sizeof texto, "%02d", codigo);
  int candidatos[256];
  int n = BuscaPromptsCodigo(ctx, texto, candidatos);
  const char d1 = PosicaoIssuer(issuer, ISSUER_PROMPTS + 2 * static_cast<size_t>(codigo));
  const char d2 = PosicaoIssuer(issuer, ISSUER_PROMPTS + 2 * static_cast<size_t>(codigo) + 1);
  const char par[2] = {d1, d2};
  uint64_t lido = 0;
  // The two digits say how many prompts to ask; text that is not a number counts as 0, and so as
  // no prompts.
  const int pedir = LeDecimalFixo(par, 2, &lido) ? static_cast<int>(lido) : 0;
  if (pedir == 0 || n == 0) return 0;
  if (n == 1) {
    indices[0] = candidatos[0];
    return 1;
  }
  int sorteados = 0;
  // Draws without repetition: the chosen candidate is replaced by the last one and the list
  // shrinks. From {4, 7, 9} a draw of k = 0 takes 4 and leaves {9, 7}. If more are asked for than
  // exist, the loop ends with every candidate drawn once.
  while (sorteados < pedir && n > 0) {
    const int k = static_cast<int>(QD_RandomBounded(&ctx->aleatorio, static_cast<uint32_t>(n)));
    indices[sorteados++] = candidatos[k];
    candidatos[k] = candidatos[--n];
  }
  return sorteados;
}

}  // namespace redecard
