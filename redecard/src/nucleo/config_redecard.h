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

#include "consistencias_redecard.h"
#include "qd_inifile.h"

namespace redecard {

struct LayoutRedecard;

// The stamp of a file (times, size, identity), to notice a change.
struct CarimboArquivo {
  QD_INIFILE_STAMP estampa;
};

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

// The keys of config/extraredecard.ini, as the bits of the set a layout reads
// (LayoutRedecard::chavesExtra). A key the layout does not read keeps the value 0.
enum ChaveExtraRedecard : uint32_t {
  EXTRA_COLETA_CODIGO_VOUCHER = 1u << 0,
  EXTRA_TIPO_TERM_DIGITADO = 1u << 1,
  EXTRA_MB_HABILITADA = 1u << 2,
  EXTRA_PAGAMENTO_CARNE = 1u << 3,        // independent of EstabelecimentoCarne
  EXTRA_ESTABELECIMENTO_CARNE = 1u << 4,
  EXTRA_COLETA_DOC_CARNE = 1u << 5,       // only while EstabelecimentoCarne is empty
  EXTRA_CONSISTE_LIMITE_TAXA_EMBARQUE = 1u << 6,
  EXTRA_BLOQUEIA_CB_TCPIP = 1u << 7,      // only with communication type 1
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
  ListaBinsRedecard binsCashBack;  // RedecardCashBack.ini [CashBack] BinsEspeciais
  ListaBinsRedecard binsBit48;     // Redecard.ini [TabBinsEspeciaisBit48] BinsEspeciais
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
  int32_t pagamentoCarne;
  int32_t consisteLimiteTaxaEmbarque;
  int32_t bloqueiaCbTcpIp;
  char paramCreditoLocal[TAM_PARAM_CREDITO_LOCAL];
  char paramDebitoLocal[TAM_PARAM_DEBITO_LOCAL];
};

struct EmpresaRedecard;

// The special BIN of bit 48 that the list always holds while it has room.
constexpr char BIN_ESPECIAL_BIT48[] = "602651";

// Reads the module-wide settings (the layout says which it has). 1.
int CarregaConfigGeral(const LayoutRedecard *layout, ConfigGeralRedecard *geral);
// The company's configuration values (heap, free with QD_MemFree); null without memory or for a
// company code that may not name a file or section. Registers a booklet merchant code
// (EstabelecimentoCarne) for the company.
ConfigEmpresaRedecard *CarregaConfigEmpresa(const LayoutRedecard *layout,
                                            const ConfigGeralRedecard *geral,
                                            const char *empresa);
// 1 when the debit BIN query's code list takes the booklet payment code 58 (the cash-back
// variant is the caller's): always with a layout that does not read PagamentoCarne, else only
// with PagamentoCarne 1 and an EstabelecimentoCarne.
int CodigoCarneConsultaDebito(const LayoutRedecard *layout, const ConfigEmpresaRedecard *config);
// BloqueiaColetaCvv of the company: extraredecard.ini [<e>], else [Geral], else morvocfg.ini
// [Redecard] (default 0).
int32_t LeBloqueiaColetaCvv(const char *empresa);
// The communication type of comunic.cnf (1 or 2); 0 and a non-zero result when it cannot be
// told.
int ObtemTipoComunicacao(int32_t *tipo);
// 1 and the file's stamp (modification time and size) when it can be queried, else 0.
int ObtemCarimboArquivo(CarimboArquivo *carimbo, const char *caminho);
// A copy of config/<e>.cnf (688 bytes, heap, QD_MemFree), null when it cannot be read or is not
// valid.
uint8_t *LeConfEmpresaCnf(const char *empresa);
// Registers the company's merchant code of network 5 (its .cnf entry at 100 + 16 x 5) in the
// framework's merchant table. 1 when registered.
int RegistraEstabelecimentoEmpresa(const char *empresa);

}  // namespace redecard
