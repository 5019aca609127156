/* empresas_safra: the module's companies. A company enters the table on its first request or
 * terminal opening, from its company file "config/<company>.cnf" and its safra.ini settings; it
 * must have a merchant code no other company uses and a logical terminal. Its transaction
 * requests wait in the busy-company queue while its parameter tables are checked or loaded.
 * Everything here runs under the module mutex, except TabEstab. */
#ifndef SAFRA_EMPRESAS_SAFRA_H
#define SAFRA_EMPRESAS_SAFRA_H

#include <stdint.h>

#include "registros_safra.h"

namespace safra {

/* Company statuses. */
#define EMPRESA_NAO_ABERTA 0
#define EMPRESA_PRONTA 1
#define EMPRESA_CARREGANDO 3
#define EMPRESA_INDISPONIVEL 5

#define SAFRA_MAX_FILA_ESPERA 199

/* The status of the company (0 when not in the table) and its index. */
uint8_t ProcuraEmpresa(const char *codigo, int *indice);
/* Opens (or reads again) the company of the current request: 1 with its index, 0 refused (a
 * company already in the table then keeps what it had). */
int abre_pdv(int *indice);
/* 1 when no other company of the table has the merchant code of the entry. */
int ValidaCodigoEstabelecimento(const RegEmpresa *entrada, int indiceProprio);
/* The module configuration of the company: 1 read, 0 refused. */
int LeArqConfModulo(const char *codigo, ConfModuloSafra *conf);
/* The table check of a company (on the current request's terminal). */
void VerificaTabelas(RegEmpresa *empresa);

/* The busy-company queue. */
int ProcuraPedidoEspera(const char *empresa, const char *terminal, int *indice);
void RemovePedidoEspera(int indice);
/* Queues the current request (a waiting request of the same terminal and company is
 * replaced): 1, or 0 when the queue is full or the copy cannot be made. */
int InserePedidoEspera(void);
int QuantidadePedidosEspera(void);
/* Status 1, then every waiting request of the company is handled again. */
void AtendeFilaEmpresa(int indice);
/* Status 5, then every waiting request of the company is answered 131 "Servico indisp.". */
void RecusaFilaEmpresa(int indice);
/* The turn of the module day: every ready company goes back to status 5. */
void ReiniciaEmpresasProntas(void);

/* 1 when the time-out table holds an entry of the company. */
int EmpresaComTimeout(void *entrada);
/* Frees the owned blocks of an entry. */
void LiberaEmpresa(void *entrada);
/* Drops every company (the end of a test or of the process). */
void LiberaTodasEmpresas(void);

/* The start-up pass over the company files of "config/" that records each company's merchant code. */
int32_t TabEstab(void *argumento);
/* 1 once TabEstab finished. */
int TabEstabConcluida(void);

}  // namespace safra

#endif
