// rotfrotas_redecard: fleet and fuel control. Per company, a table of fuel products built from
// ini files (one of two sources); the fleet BIN query; the product consultation (code 23); the
// reading of the PDV's fleet answers ("PRODX:"). The fleet block of bit 48 is built in
// bit48_frota_redecard.
//
// The product table of a company is built on first use and kept until the company's
// configuration is read again (a new configuration record); a table that cannot be built stays
// absent and is tried again on the next request. The fleet answers of the request in hand are
// one record per process, like the other work areas: cleared when a fleet sale starts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bit48_frota_redecard.h"
#include "dados_frota_redecard.h"
#include "iso_monta.h"
#include "itens_bin_redecard.h"
#include "layout_redecard.h"

namespace redecard {

constexpr size_t TAM_CAMPO_COMBUSTIVEL = 21;
constexpr size_t MAX_PRODUTOS_PRODC = 20;

struct RegProdutoCombustivel {
  char codigo[TAM_CAMPO_COMBUSTIVEL];       // leading '0' removed
  char codigoRede[TAM_CAMPO_COMBUSTIVEL];
  char descricao[TAM_CAMPO_COMBUSTIVEL];
};

// The company's product table (built when missing): its entries and count; null (count 0) when
// the files do not give one.
const RegProdutoCombustivel *ProdutosCombustivel(ContextoRedecard *ctx, EmpresaRedecard *empresa,
                                                 uint32_t *quantidade);
// Drops every company's table (tests, end of the process).
void LiberaProdutosCombustivel();
// 1 when the current company's table has the code exactly: its description (at most 20) and
// the first 4 characters of its network code (either output may be null).
int BuscaProdutoCombustivel(ContextoRedecard *ctx, const char *codigo, char *descricao, char *codigoRede);

// Small routines of the loaders and the reader.
// The text without its leading run of the character, in place.
void RemoveCaracteresIniciais(char *texto, char c);
// Position of the text in the value ignoring case; -1 absent, 0 for an empty text.
int ProcuraTextoSemCaixa(const char *valor, const char *texto);

// The first range whose bounds hold the card (at most 16 characters compared) and whose
// issuer has the fleet flag; null when none.
const RegRange *BuscaRangeFrota(const TabelasRedecard *tabelas, const char *cartao);

// The BIN query of a fleet card: 1 sent, 0 with a text and "FF".
int MontaConsultaBinsCombustivel(ContextoRedecard *ctx, const ConsultaBin *q, char *texto, char *codigo);
// The prompts ('Q') and the product list (long item '5' "PRODX:") of the "PRODC:" value at
// posicao of the reply: the new position, posicao itself when no product qualified.
uint32_t MontaCamposFrotaPdv(ContextoRedecard *ctx, uint32_t posicao, const char *prodc);
// Code 23: 1 when answered; 0 with a text and "FF".
int ObtemParametroConsultaProduto(ContextoRedecard *ctx, char *texto, char *codigo);
// The fleet answers of the request into DadosFrotaAtual(): 1 complete, 0 with a text.
int BuscaParametroFrota(ContextoRedecard *ctx, char *texto);

}  // namespace redecard
