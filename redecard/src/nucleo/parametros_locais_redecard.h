// parametros_locais_redecard: a company's local parameters: the [Credito], [PrivateLabel] and
// [Debito] sections of its redecard.ini (config/empresas/<e>/redecard.ini, else
// config/redecard.ini), read into the credit and debit blocks of its configuration values
// (positions in config_redecard.h), the pre-dated date limits, and their application to the
// company's terminal record. Without a local file (or with HabilitaConfigLocal off) the blocks
// come from the terminal record. Dates are DDMMYYYY on the local calendar of the process clock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

// Positions of the blocks the readers fill.
constexpr size_t PCL_TAXA_SERVICO = 11;      // flag; the rate right-aligned at 12-15
constexpr size_t PCL_MAX_VALOR_COM_JUROS = 24, PCL_MAX_VALOR_SEM_JUROS = 37;
constexpr size_t PCL_MIN_VALOR_COM_JUROS = 50, PCL_MIN_VALOR_SEM_JUROS = 63;
constexpr size_t PCL_CAPTURA_TAXA = 76;
constexpr size_t PCL_DATA_PRIM_PARCELA = 77;
constexpr size_t PCL_TAXA_EMBARQUE = 85;
constexpr size_t PDL_MAX_PARCELAS = 16, PDL_MIN_PARCELAS = 18;
constexpr size_t PDL_DATA_LIMITE_PRE = 20, PDL_DATA_PRIM_PARCELA = 28;
constexpr size_t PDL_CAPTURA_TAXA = 36, PDL_COMPRE_SAQUE = 37, PDL_DATA_PRE = 39;
constexpr size_t PDL_MIN_CDC = 47, PDL_MAX_CDC = 60, PDL_MIN_PRE = 73, PDL_MAX_PRE = 86;
// Terminal-record positions of the pre-dated day counts.
constexpr size_t TERMINAL_DIAS_PRE = 547, TERMINAL_DIAS_LIMITE = 549;

// The company's local file ("/morvo/./config/empresas/<e>/redecard.ini", else
// "/morvo/./config/redecard.ini"): 1 and its name when one exists, else 0.
int ArquivoConfigLocal(const char *empresa, char *caminho, size_t tamanho);
// Today plus n days, DDMMYYYY (9 bytes with the NUL).
void DataHojeMaisDias(int32_t dias, char saida[9]);

// The credit block (118 characters) from [Credito] and [PrivateLabel] of the file.
void LeParametrosCredito(const char *arquivo, char *credito);
// The debit block (99 characters) from [Debito], dates included.
void LeParametrosDebito(const char *arquivo, char *debito, const EmpresaRedecard *empresa);
// The three pre-dated dates of the debit block from [Debito] of the file.
void LeDatasPreDatado(const EmpresaRedecard *empresa, char *debito, const char *arquivo);
// The three dates without a local file.
void DatasPreDatadoPadrao(const EmpresaRedecard *empresa, char *debito);
// The dates again (the day change calls it for every open company).
void AtualizaDatasPreDatado(const ContextoRedecard *ctx, EmpresaRedecard *empresa);
// Writes the local values into the company's terminal record (nothing without one).
void AplicaConfigLocalTerminal(EmpresaRedecard *empresa, const char *credito, const char *debito);

// Reads the company's local configuration (or builds its defaults from the terminal record).
void CarregaConfigRedecardIni(const ContextoRedecard *ctx, EmpresaRedecard *empresa);
// Re-reads it when the interval since the last check has passed and the file's stamp changed.
void VerificaConfigLocal(const ContextoRedecard *ctx, EmpresaRedecard *empresa);

}  // namespace redecard
