/* configuracao: the configuration half of the manager's start-up: the settings read from the
 * ini files into one record of globals, the network table comunic.cnf with the special-service
 * slots, the alternative-routing check, the network tables TabSlotsComunicacao and
 * TabRedeServico with their per-network flags and re-entry entries, the request-file exchange
 * settings and the version texts.
 *
 * Everything here is written by the main thread during start-up, before the threads that read
 * it exist; afterwards only the per-network link flags change (through the functions below,
 * from any thread).
 *
 * Paths are the system's own: "/morvo/..." lies under the product root, "../config/..." is
 * relative to the working directory. */
#ifndef TILBEX_CONFIGURACAO_H
#define TILBEX_CONFIGURACAO_H

#include <stddef.h>
#include <stdint.h>

#include "bm_comunic.h"
#include "fila.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Files --------------------------------------------------------------------------------- */

#define TILBEX_INI "/morvo/config/tilbex.ini"
#define AUDIT_INI "/morvo/config/audit.ini"
#define MORVOCFG_INI "../config/morvocfg.ini"
#define ROTA_ALTERNATIVA_INI "/morvo/config/configurarotaalternativa.ini"
#define TABBLOQCARTAO_INI "/morvo/config/tabbloqcartao.ini"
#define EXPORTA_DADOS_ADM_INI "/morvo/config/ExportaDadosAdm.ini"
#define CONTROLE_QUEUE_INI "/morvo/config/ControleQueue.ini"
#define MULTI_ADQUIRENCIA_INI "/morvo/config/ProjetoMultiAdquirencia.ini"
#define OFFSET_TERMINAL_INI "/morvo/config/offsetterminal.ini"
#define COMUNIC_CNF "\\morvo\\config\\comunic.cnf"

/* ---- Networks ------------------------------------------------------------------------------ */

#define TLX_NUM_REDES 400        /* slots and networks 0..399 */
#define TLX_REDE_NENHUMA 401     /* no network: not routable */
#define TLX_MAX_PORTAS 16        /* ports of one concentrator kind */
#define TLX_LIMITE_SEM_RECIBO 4000          /* LimiteSemRecibo when absent or below 1 */
#define TLX_SEGUNDOS_REENVIO_SEM_RECIBO 30  /* SegundosReenvioSemRecibo when absent or below 1 */

/* comunic.cnf */
#define COMUNIC_MARCA BM_COMUNIC_MARCA
#define COMUNIC_TAM_REGISTRO BM_COMUNIC_TAM_REGISTRO
#define COMUNIC_TAM_MAXIMO BM_COMUNIC_TAM_MAXIMO

/* Exchange modes of the type-3 record. */
#define TROCA_TCP 0
#define TROCA_ARQUIVOS 1
#define TROCA_OUTROS_ARQUIVOS 2

/* Service slot -> network read from comunic.cnf and forced by the special-service files
 * (401 none). */
extern int32_t TabSlotsComunicacao[TLX_NUM_REDES];
/* Service slot -> network whose module serves it (401 none); built by IniciaLinksRedes. */
extern int32_t TabRedeServico[TLX_NUM_REDES];

/* A network whose module re-enters requests: its re-entry queues. At most one per network. */
typedef struct RegRedeReentrada {
  int16_t rede;
  int16_t palavra;
  HQUEUE fila_leitura;   /* "\queues\morvord." + n, created by the manager */
  HQUEUE fila_escrita;   /* "\queues\morvowr." + n, opened by the manager */
  uint32_t dono;         /* owner of the write queue (DosOpenQueue) */
} RegRedeReentrada;

#define TLX_MAX_REENTRADA TLX_NUM_REDES
extern RegRedeReentrada TabRedeReentrada[TLX_MAX_REENTRADA];
extern int32_t nRedesReentrada;

/* Adds network n to the re-entry table unless it is there: 1 added, 0 already there or no
 * room. */
int AdicionaRedeReentrada(int32_t rede);

/* Per-network flags (networks 0..399; other numbers are never set). */
void LigaLinkRede(int32_t rede);          /* link up; also marks the network started */
void DesligaLinkRede(int32_t rede);       /* link down (a failed write) */
int RedeLinkAtivo(int32_t rede);          /* 1 while its module's queues are open */
int RedeFoiIniciada(int32_t rede);        /* 1 once its link came up (never cleared) */
void LigaAceitaV3Rede(int32_t rede);
int RedeAceitaV3(int32_t rede);           /* 1 when its module takes version-3 requests whole */

/* ---- Settings ----------------------------------------------------------------------------- */

#define TLX_TAM_DIRETORIO 260
#define TLX_TAM_TEXTO_VERSAO 160

typedef struct ConfiguracaoTilbexReg {
  /* Command line and environment. */
  int simulador;                    /* fourth word of the command line is "<Simulador>" */
  int verbose;                      /* MORVOTRACE set to anything but "OFF" */
  int servidor_dual;                /* SERVIDOR_DUAL present */

  /* tilbex.ini [Geral] */
  uint16_t porta_tilbex;            /* PortaTilbex, 4096 */
  int desabilita_nfce;              /* DesabilitaNFCE, 0 */
  int tempo_espera_inicializacao;   /* TempoEsperaInicializacao, seconds 1..10 */
  int tempo_maximo_primeira_msg;    /* TempoMaximoEsperaPrimeiraMensagem, seconds, 0 none */
  int habilita_fragmentacao;        /* HabilitaFragmentacao */
  int limite_sem_recibo;            /* LimiteSemRecibo, 4000: confirmations kept per network
                                       until the module's receipt (sem_recibo.h) */
  int segundos_reenvio_sem_recibo;  /* SegundosReenvioSemRecibo, 30: a kept one is written
                                       again to the live module after this without its receipt */

  /* tilbex.ini [InterfaceTerminal] */
  uint16_t portas_nac[TLX_MAX_PORTAS];
  int n_portas_nac;
  uint16_t portas_meganac[TLX_MAX_PORTAS];
  int n_portas_meganac;
  int tempo_espera_msg_nac;         /* TempoEsperaMensagemNacMegaNac, kept in seconds */
  int correcao_bug_pos_redecard;    /* HabilitaCorrecaoBugPosRedecard */
  int audit_comunicacao_nac;        /* HabilitaAuditComunicacaoNAC */

  /* tilbex.ini [ControleCartao] */
  int controle_amex_sollo, controle_visa, controle_mastercard_diners;
  int controle_debito_redecard, controle_debito_visanet, controle_debito_tecban;
  int controle_credito;             /* any credit brand set */
  int controle_debito;              /* any debit brand set */
  int tempo_bloqueio;               /* TempoDeBloqueio, kept in seconds (3..1440 minutes) */
  int limite_compras_periodo;       /* NumeroLimiteComprasPorPeriodo, at least 1 */

  /* morvocfg.ini [Geral] HabilitaBinsPorEmpresa */
  int bins_por_empresa;

  /* tilbex.ini [MasterKeyQuillonarDextro] */
  int master_key;                   /* Habilita */
  char id_master_key[3];            /* IdMasterKeyQuillonarDextro, "50" */
  int master_key_por_terminal;      /* ConfiguraPorTerminal */

  /* configurarotaalternativa.ini [RoteamentoAlternativo] */
  int roteamento_alternativo;       /* HabilitaRoteamentoAlternativo, cleared when invalid */
  int rede_primaria, rede_secundaria;
  int tempo_entrada_secundario;     /* seconds */
  int transacoes_testa_primario;
  int tempo_testa_primario;         /* seconds */

  /* tabbloqcartao.ini [BloqueiaCartaoTrilha] "0".."399" */
  int bloqueia_cartao_trilha[TLX_NUM_REDES];

  /* ExportaDadosAdm.ini [Geral] */
  int nao_exporta_dados_adm, sempre_exporta_registro_adm, tipo_periferico_legado;

  /* tilbex.ini, read by the services */
  int treinamento;                  /* [Simulador] Treinamento, simulator mode only */
  int bloqueia_voucher;             /* [Zoderuzor] BloqueiaVoucher */
  int consulta_bin_empresa_zero;    /* [TratamentoConsultaBin] ..., -1 */
  int item_q027;                    /* [ControleServicos] Q027 is one letter D or d */
  int inverte_data_q027;            /* [ControleServicos] InverteDataQ027 is S or s */
  int hash_completo_tabelas;        /* [PinPad] EnviaHashCompletoTabelas is S or s */
  int projeto_multi_adquirencia;    /* ProjetoMultiAdquirencia.ini ProjetoHabilitado S or s */
  int converte_bandeira_rede_2xx;   /* [ConversaoBandeiraRede] ConverteBandeiraRede_2.xx */
  int nao_libera_socket_pdv;        /* [InterfacePdv] NaoLiberaSocketPdv, 1 with NAC ports */
  int tamanho_maximo_fragmento;     /* [InterfacePdv] TamanhoMaximoFragmento */
  int intervalo_entre_fragmentos;   /* [InterfacePdv] IntervaloEntreFragmentos, ms */
  int converte_rede_confirmacao;    /* [DarodidavivuvEvivida] ConverteRedeConfirmacao */
  int permite_alterar_terminal;     /* offsetterminal.ini PermiteAlterarNumeroTerminal */
  int nao_por_evento;               /* [FormaDeComunicacao] NaoPorEvento */

  /* comunic.cnf type 3: the request-file exchange. Paths use '/'. */
  int modo_troca;                   /* TROCA_TCP, TROCA_ARQUIVOS, TROCA_OUTROS_ARQUIVOS */
  char dir_requisicao[TLX_TAM_DIRETORIO];
  char base_requisicao[TLX_TAM_DIRETORIO];  /* begins with the separator */
  char dir_resposta[TLX_TAM_DIRETORIO];
  int protege_resposta_adm;         /* word 53 is 0 */

  /* Interface versions (comunic.cnf type 7 and morvocfg.ini) and special services. */
  int versao_tecban, versao_visanet, versao_redecard, versao_hipercard, versao_banrisul,
      versao_banese;
  int consulta_cheque;              /* ../config/consultacheque.ini exists */
  int atende_rede_8;                /* slot 8 configured */
  int digito_controle_clubcard;     /* clubcard.ini [Geral] PosicaoDigitoControle */
  int digito_controle_csu;          /* csu.ini [Geral] PosicaoDigitoControle */
  int roteamento_zoderuzor;         /* morvocfg.ini [Cetelem] RoteamentoZoderuzor */
  int roteamento_softway;           /* morvocfg.ini [Infocard] RoteamentoSoftway */

  /* Version texts. */
  char texto_versao[TLX_TAM_TEXTO_VERSAO];  /* "Versao 5.0.0.37/TcpIp ativado corretamente..." */
  char parms_tilbex[32];            /* "ParmsTilbex:050000037;" */
  int tam_parms_tilbex;             /* 22 */
  char versao_item[16];             /* "000000050000037" */
} ConfiguracaoTilbexReg;

/* The run-time switches the settings refresh rewrites every 30 s while other threads read
 * them; each is one word read and written without a lock (relaxed atomics), kept out of the
 * record above because InicializaConfiguracao clears the record as a whole.
 *  - DepuracaoDadosAdm: audit.ini [DepuracaoDadosAdm] Habilita (default: the simulator flag);
 *  - ControleFilaHabilitado / TempoAvisoDemoraFila: ControleQueue.ini [WriteQueue]
 *    ControleHabilitado (0) and TempoDeveAvisarDemora (50, milliseconds);
 *  - HabilitaDumpRanges: tilbex.ini [Geral] HabilitaDumpRanges (1). */
int DepuracaoDadosAdm(void);
void DefineDepuracaoDadosAdm(int valor);
int ControleFilaHabilitado(void);
int TempoAvisoDemoraFila(void);
void DefineControleFila(int habilitado, int tempo_aviso_ms);
int HabilitaDumpRanges(void);
void DefineHabilitaDumpRanges(int valor);

extern ConfiguracaoTilbexReg ConfiguracaoTilbex;

/* The version numbers. */
#define TLX_VERSAO_1 5
#define TLX_VERSAO_2 0
#define TLX_VERSAO_3 0
#define TLX_VERSAO_4 37

/* ---- Message catalogue --------------------------------------------------------------------
 * The operator texts of this unit come from the message catalogue; until a lookup is installed
 * the built-in defaults are used. */
typedef const char *(*TLX_TEXTO_CATALOGO_FN)(const char *chave);
void DefineCatalogoConfiguracao(TLX_TEXTO_CATALOGO_FN catalogo);

/* ---- Ini reads with audit ------------------------------------------------------------------ */

/* LeIniInt; a value other than the default writes audit event 48 with the fields section, key,
 * file and the value as "%d". */
int LeIniIntAudit(const char *secao, const char *chave, int padrao, const char *arquivo);
/* LeIniString; a text that is not empty and differs from the default, with section and key
 * given, writes audit event 48 with the fields section, key, text, file. Returns the length. */
int LeIniStringAudit(const char *secao, const char *chave, const char *padrao, char *buffer,
                     int tamanho, const char *arquivo);

/* ---- Start-up steps -------------------------------------------------------------------------- */

/* Resets the record and the tables (version texts empty, no network, no re-entry entry, all
 * flags clear). */
void InicializaConfiguracao(void);
/* Simulator mode from the command line. */
void AvaliaLinhaComando(int argc, char **argv);
/* ExportaDadosAdm.ini, ControleQueue.ini, [Simulador] (simulator mode only), [Zoderuzor],
 * [TratamentoConsultaBin], [ControleServicos], [PinPad], ProjetoMultiAdquirencia.ini, and the
 * audit.ini and [Geral] keys read by later units (among them LimiteSemRecibo and
 * SegundosReenvioSemRecibo, a value below 1 taken as the default). */
void LeParametrosIniciais(void);
/* MORVOTRACE and SERVIDOR_DUAL. */
void LeVariaveisAmbiente(void);

/* 1, or 0 when comunic.cnf cannot be used (the caller reports "Sem configuracao para
 * trabalhar"). Loads the disabled reply items, comunic.cnf, the port lists, the card control,
 * the morvocfg.ini, master-key, alternative-routing and tabbloqcartao.ini keys. */
int LeConfiguracao(void);
/* comunic.cnf, the special-service files and the interface versions: 1 or 0. */
int LeComunicCnf(void);
/* tilbex.ini PortaTilbex and [InterfaceTerminal]. */
void LePortasInterfaceTerminal(void);
/* tilbex.ini [ControleCartao]. */
void LeControleCartao(void);
/* Validates the alternative routing (when enabled): an invalid value sends its catalogue text
 * and disables it; a valid set sends "Habilitado Prim(%d)/Sec(%d)" and writes audit event 82
 * with the five values as 4-byte fields. */
void ValidaRoteamentoAlternativo(void);

/* A network to start: the caller starts its link threads. */
typedef void (*TLX_INICIA_REDE_FN)(int32_t rede);
/* Builds TabRedeServico from TabSlotsComunicacao and calls `inicia` (when given) once for each
 * network to start, in slot order: 1. */
int IniciaLinksRedes(TLX_INICIA_REDE_FN inicia);

/* The three version texts. */
void MontaTextosVersao(void);

/* [ConversaoBandeiraRede], [InterfacePdv] and [DarodidavivuvEvivida]. */
void LeParametrosInterfacePdv(void);
/* DesabilitaNFCE. */
void LeDesabilitaNfce(void);
/* TempoEsperaInicializacao, forced into 1..10 (else 10): the seconds to wait. */
int LeTempoEsperaInicializacao(void);
/* TempoMaximoEsperaPrimeiraMensagem, HabilitaFragmentacao, PermiteAlterarNumeroTerminal. */
void LeParametrosConexao(void);
/* NaoPorEvento. */
int LeNaoPorEvento(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CONFIGURACAO_H */
