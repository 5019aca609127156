/* tabelas_stone: the four parameter tables of a Stone company (AIDs, CA keys, BIN ranges, card
 * brands). The terminal activation with the host (management plan, then the tables when a
 * version changed), the signed table file "tabelas.ini" written through "tabelas.tmp", its load
 * into the company, the BIN list and its push to the PDV interface manager. */
#ifndef STONE_TABELAS_STONE_H
#define STONE_TABELAS_STONE_H

#include <stdint.h>

#include "comunicstone.h"
#include "mensagens_acceptor.h"
#include "registros_stone.h"

namespace stone {

/* Activation states of a company. */
#define ATIVACAO_INICIADA 10
#define ATIVACAO_SEM_CARGA 11
#define ATIVACAO_CARGA_NECESSARIA 12
#define ATIVACAO_TABELAS_RECEBIDAS 13
#define ATIVACAO_FALHA 14

#define TAM_LINHA_AID 303u
#define TAM_LINHA_CHAVE 572u
#define TAM_LISTA_BINS 8191u
#define TIPO_REGISTRO_CARGA_TABELAS 12

/* The version check over a management plan: 1 when the tables must be downloaded (the versions
 * went to "tabelas.tmp"), else 0. */
int32_t VerificaVersoesTabelas(void *contexto, const MgmtPlanRplcmnt *plano,
                               RegEmpresaStone *empresa);
/* The table writer over a configuration update: 1 written to "tabelas.tmp"; 0 when an element
 * was missing (traced, activation state 11). */
int GravaTabelasEmpresa(const AccptrCfgtnUpd *configuracao, RegEmpresaStone *empresa);
/* The answer handler of the activation exchanges. */
void TrataRespostaAbertura(RegEmpresaStone *empresa, RegistroLogStone *registro,
                           ComplementoLogStone *complemento, TrabalhoRespostaHost *trabalho,
                           DadosTransacaoStone *dados);
/* Registers the version check, the writer and the handlers of operations 0 and 1. */
void RegistraTratamentoTabelas(void);

/* Loads the tables of "tabelas.ini" into the company (cached record and copy), then writes the
 * EMV parameter file and pushes the BIN list: 1 loaded, 0 not. */
int CarregaTabelasEmpresa(RegEmpresaStone *empresa);
/* 1 when all four tables are loaded. */
int TabelasPresentes(const RegEmpresaStone *empresa);
/* Frees the company's table lines and zeroes its table block. */
void LiberaTabelasEmpresa(RegEmpresaStone *empresa);

/* The BIN entries routed to this network into saida: the bytes written (0 none). */
uint32_t MontaListaBins(const RegEmpresaStone *empresa, uint8_t *saida, uint32_t tamanho);
/* The single entry of an empty list: 15. */
uint32_t MontaListaBinsVazia(uint8_t *saida);
/* Sets the company's multi-brand flag from the presence of a multibandeira.ini. */
void VerificaMultiBandeira(RegEmpresaStone *empresa);
/* Sends the unsolicited BIN-table message of the company to the PDV interface manager. */
void EnviaTabelaBinsPdv(RegEmpresaStone *empresa);

}  // namespace stone

#endif
