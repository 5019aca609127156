// config_redecard: the module-wide settings and the configuration values of each company.
//
// The module-wide settings come from config/morvocfg.ini [Redecard] and a few small files,
// read at start and again at the daily transition; a company's values come from its local
// redecard.ini, extraredecard.ini, morvocfg.ini and other files, read when the company is
// opened or reloaded. Every key has its default, so a missing file or key is never an error.
// Company codes reach section names and paths only after ValidaCodigoCaminho: a refused code
// reads as "no configuration" and touches no file.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace redecard {

struct LayoutRedecard;

// Widths of the local configuration blocks of a company.
constexpr size_t TAM_PARAM_CREDITO_LOCAL = 118;
constexpr size_t TAM_PARAM_DEBITO_LOCAL = 99;

// Positions of the credit block that the checks read.
constexpr size_t PCL_MAX_PARCELAS_SEM_JUROS = 16;
constexpr size_t PCL_MIN_PARCELAS_SEM_JUROS = 18;
constexpr size_t PCL_MAX_PARCELAS_COM_JUROS = 20;
constexpr size_t PCL_MIN_PARCELAS_COM_JUROS = 22;
constexpr size_t PCL_MAX_PARCELAS_PRIVATE = 88;
constexpr size_t PCL_MAX_VALOR_PRIVATE = 91;
constexpr size_t PCL_PLANO_COM_JUROS = 104;
constexpr size_t PCL_PLANO_SEM_JUROS = 107;
constexpr size_t PCL_LIMITE_TAXA_EMBARQUE = 110;  // 32-bit integer

// The special-BIN lists: at most 100 entries of at most 15 characters (the first byte of the
// stored list is the count).
constexpr size_t MAX_BINS_LISTA = 100;
constexpr size_t TAM_BIN_LISTA = 15;
struct ListaBins {
  uint8_t quantidade;
  char bins[MAX_BINS_LISTA][TAM_BIN_LISTA + 1];
};

// Module-wide settings (CarregaConfigGeral).
struct ConfigGeralRedecard {
  int32_t converteCreditoEmFininvest;
  char horaTransicao[6 + 1];
  int32_t bloqueioDaCargaTabela;
  int32_t bloqueioLocalAprovaParcialVoucher;
  int32_t habilitaReimpressao;
  int32_t diasReimpressao;
  int32_t habilitaBloqueio;
  int32_t habilitaConfigLocal;
  int32_t intervaloConfigLocal;  // seconds
  ListaBins binsCashBack;        // RedecardCashBack.ini [CashBack] BinsEspeciais
  ListaBins binsBit48;           // Redecard.ini [TabBinsEspeciaisBit48] BinsEspeciais
  int32_t trataBinsBit48;
  int32_t diasArqEmv;
  int32_t habilitaDodirHub;
  int32_t habilitaGravacaoTrace;
  // Communication type of comunic.cnf: 1 or 2, 0 when it cannot be told.
  int32_t tipoComunicacao;
};

// A company's configuration values (CarregaConfigEmpresa). The local blocks are filled by the
// local configuration reader or, without a local file, from the terminal record.
struct ConfigEmpresaRedecard {
  int32_t modoUsoChave;
  int32_t envioBandeiraDesconhecida;
  int32_t codigoMoeda;
  int32_t loopDesfazimento;
  int32_t compraViaInternet;
  int32_t minimoDigitosPin;
  int32_t maximoDigitosPin;
  int32_t numeroCasasDecimais;
  int32_t modoBilingue;
  int32_t habilitaTicketReduzido;
  int32_t linhasTicketReduzido;
  int32_t habilitaImpressaoConsulta;
  char nome[20 + 1];
  char endereco[20 + 1];
  char telefone[20 + 1];
  int32_t coletaCodigoVoucher;
  char tipoTermDigitado;  // '0' PDV, '1' internet, '2' telesales
  int32_t mbHabilitada;
  char estabelecimentoCarne[15 + 1];
  int32_t coletaDocCarne;
  int32_t consisteLimiteTaxaEmbarque;
  int32_t bloqueiaCbTcpIp;
  char paramCreditoLocal[TAM_PARAM_CREDITO_LOCAL];
  char paramDebitoLocal[TAM_PARAM_DEBITO_LOCAL];
};

}  // namespace redecard
