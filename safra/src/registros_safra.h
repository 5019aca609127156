/* registros_safra: the Safra module's records.
 *
 * RegLogSafra (214 bytes) and its complement (135 bytes) are stored in the transaction log, so
 * they are byte layouts: offsets, lengths and accessors, with the two words at 207 and 210
 * little-endian whatever the host. DadosTrnSafra (the parsed request) and RegEmpresa (a company
 * entry) never leave the process and are plain records. */
#ifndef SAFRA_REGISTROS_SAFRA_H
#define SAFRA_REGISTROS_SAFRA_H

#include <stddef.h>
#include <stdint.h>

namespace safra {

#define REDE_SAFRA 296

/* ---- Transaction-log record ---------------------------------------------------------------- */

#define REGLOG_SAFRA_TAMANHO 214
/* Offset and length of each field (text fields are NUL-padded). */
#define RLS_TERMINAL 0
#define RLS_TERMINAL_TAM 8
#define RLS_PDV 9
#define RLS_NSU 12
#define RLS_NSU_TAM 6
#define RLS_CODIGO_REFERENCIADO 21
#define RLS_NSU_REFERENCIADO 22
#define RLS_ESTADO 29
/* State of a transaction the PDV confirmed whose host confirmation the driver link has not taken
 * yet: it becomes 4 once the link has it, and a start finds it here when the process ended
 * first (the other states are the plain numbers 1, 2, 4, 5, 6, 132, 134 and 135). */
#define SAFRA_ESTADO_CONFIRMADA_A_ENVIAR 3
/* The same for the manager's pending confirmation (134): it becomes 132 once the link has the
 * frame. Every reader takes it as the 132 it is on its way to. */
#define SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR 131
#define RLS_CODIGO_TRN 30
#define RLS_PROCESSAMENTO 31
#define RLS_PROCESSAMENTO_TAM 6
#define RLS_RESPOSTA 38
#define RLS_DATA 45 /* MMDD */
#define RLS_HORA 50 /* HHMMSS */
#define RLS_CARTAO 57
#define RLS_CARTAO_TAM 20
#define RLS_DOCUMENTO 77
#define RLS_DOCUMENTO_TAM 12
#define RLS_TERMINAL_LOGICO 90
#define RLS_TERMINAL_LOGICO_TAM 8
#define RLS_TAXA_EMBARQUE 99
#define RLS_VALOR 112
#define RLS_VALOR_TAM 12
#define RLS_VALIDADE 125 /* YYMM */
#define RLS_PARCELAS 130
#define RLS_AUTORIZACAO 133
#define RLS_DATA_REFERENCIADA 141
#define RLS_SEQUENCIA 146
#define RLS_DOC_REFERENCIADO 147
#define RLS_DOC_REFERENCIADO_TAM 13
#define RLS_ANO 160 /* YYYY */
#define RLS_ESTABELECIMENTO 169
#define RLS_ESTABELECIMENTO_TAM 15
#define RLS_EMPRESA 185
#define RLS_EMPRESA_TAM 8
#define RLS_MODO_ENTRADA 194 /* 3 characters, the last being the PIN indicator */
#define RLS_INDICADOR_PIN 196
#define RLS_NUMERO_COMPLEMENTO 197
#define RLS_HORA_REFERENCIADA 201
#define RLS_VERSAO 207
#define RLS_REDE 210

typedef struct RegLogSafra {
  uint8_t bytes[REGLOG_SAFRA_TAMANHO];
} RegLogSafra;

#define COMPLEMENTO_SAFRA_TAMANHO 135
#define CLS_CARTAO_CIFRADO 0
#define CLS_CARTAO_CIFRADO_TAM 17
#define CLS_CNPJ 17
#define CLS_CNPJ_TAM 19
#define CLS_ROTULO_CARTAO 36
#define CLS_ROTULO_CARTAO_TAM 28
#define CLS_GRUPO_BIN 64
#define CLS_GRUPO_BIN_TAM 9

typedef struct ComplementoLogSafra {
  uint8_t bytes[COMPLEMENTO_SAFRA_TAMANHO];
} ComplementoLogSafra;

/* The field at an offset, as text. */
char *CampoRegLog(RegLogSafra *registro, size_t offset);
const char *CampoRegLogC(const RegLogSafra *registro, size_t offset);
/* Copies at most `tamanho` characters of the text (up to its NUL) into the field and NULs the
 * rest of the field. */
void GravaCampoRegLog(RegLogSafra *registro, size_t offset, size_t tamanho, const char *texto);
/* The length of a field's text (up to its first NUL, at most `tamanho`). */
size_t TamanhoCampoRegLog(const RegLogSafra *registro, size_t offset, size_t tamanho);

uint16_t VersaoRegLog(const RegLogSafra *registro);
void DefineVersaoRegLog(RegLogSafra *registro, uint16_t versao);
uint16_t RedeRegLog(const RegLogSafra *registro);
void DefineRedeRegLog(RegLogSafra *registro, uint16_t rede);

/* ---- Request context ----------------------------------------------------------------------- */

typedef struct DadosTrnSafra {
  uint8_t codigoInterno;
  char tipoDadosCartao; /* '1' card read or credit, '2' typed or debit */
  char codigoProcessamento[6 + 1];
  char cartao[40 + 1]; /* card number, or the track 2 of a card read from the stripe */
  char valor[12 + 1];
  char parcelas[2 + 1];
  char documento[12 + 1];
  char dataReferenciada[8 + 1];
  char validade[4 + 1]; /* YYMM */
  char pinBlock[20 + 1];
  char codigoSeguranca[5 + 1];
  char trilha1[100 + 1];
  char dadosCartao[150 + 1];
  char dataReferenciadaLonga[8 + 1];
  char codigoAutorizacao[6 + 1];
  char documentoReferenciadoLongo[13 + 1];
  char chip; /* 1 when chip tags were taken */
  char aid[32 + 1];
  char dadosChip[1000 + 1]; /* hexadecimal BER-TLV text */
  char codigoModoEntrada[50 + 1];
  char numeroSequenciaCartao[10 + 1];
  char decisaoChip;
  char tipoDadosChip;
  char copiaDadosChip[400 + 1];
  char contadorTransacoes[5 + 1];
  char criptograma[16 + 1];
  char taxaEmbarque[12 + 1];
  char numeroSeriePinpad[30 + 1];
  char ksn[20 + 1];
  char portador[40 + 1];
  char rotuloCartao[26 + 1];
  char codigoGrupoBin[8 + 1];
  char rotuloAplicacao[26 + 1];
  char nomePreferencial[28 + 1];
  char pinEnviado;
  char posDataCode[15 + 1];
  char indiceTabelaEmissor[2 + 1];
} DadosTrnSafra;

/* ---- Company entry ------------------------------------------------------------------------- */

#define SAFRA_MAX_TAGS_OBRIGATORIAS 16

/* An entry of the mandatory-tag table that the table download stores: the AID it applies to
 * and the tags (hexadecimal TLV text) the host wants in the chip data. */
typedef struct TagsObrigatoriasSafra {
  char aid[33 + 1];
  char tags[512 + 1];
} TagsObrigatoriasSafra;

/* Widths of the records of a company's parameter tables and of its merchant block. */
#define SAFRA_TAM_RANGE 89
#define SAFRA_TAM_TRANSACAO 30
#define SAFRA_TAM_AID 281
#define SAFRA_TAM_CHAVE 608
#define SAFRA_TAM_TAGS 537
#define SAFRA_TAM_BLOCO_ESTAB 478

/* A table download brings at most this many files, each named by at most 19 characters. */
#define SAFRA_MAX_ARQUIVOS_CARGA 6
#define SAFRA_TAM_NOME_CARGA 19

/* One loaded table: `quantidade` slots of (width + 1) bytes. */
typedef struct TabelaSafra {
  uint16_t quantidade;
  uint16_t largura;
  char *registros;
} TabelaSafra;

/* The module configuration of a company. */
typedef struct ConfModuloSafra {
  char codigoEstabelecimento[15 + 1];
  int32_t ticketReduzido;
  int32_t bloqueiaCargaTabela;
  char terminalLogico[8 + 1];
  int32_t bandeiraPadrao;
} ConfModuloSafra;

typedef struct RegEmpresa {
  uint16_t versao;
  char codigo[8 + 1];
  uint8_t estado;
  ConfModuloSafra conf;
  uint16_t estadoCarga;
  uint16_t passoCarga;
  uint16_t mensagemCarga;
  char origemCarga; /* '0' asked by a PDV, '1' by the host */
  uint32_t contadorCarga;
  char cnpj[19 + 1];
  char posDataCode[15 + 1];
  char moeda[3 + 1];
  char tpduAutorizacao[10 + 1];
  char tpduAdministrativo[10 + 1];
  uint16_t quantidadeTags;
  TagsObrigatoriasSafra tags[SAFRA_MAX_TAGS_OBRIGATORIAS];
  /* The 688-byte company file (owned block; null while the entry is free). */
  uint8_t *imagemConf;
  uint16_t arquivosRecebidos;
  char versaoTabela[12 + 1];
  char blocoEstabelecimento[SAFRA_TAM_BLOCO_ESTAB + 1];
  /* The loaded tables: owned blocks of fixed slots, each record NUL-terminated after its width. */
  TabelaSafra ranges;     /* SAFRA_TAM_RANGE */
  TabelaSafra transacoes; /* SAFRA_TAM_TRANSACAO */
  TabelaSafra aids;       /* SAFRA_TAM_AID */
  TabelaSafra chaves;     /* SAFRA_TAM_CHAVE */
  TabelaSafra tagsObr;    /* SAFRA_TAM_TAGS */
  /* The table download in flight: the file the next block continues, the header length of its
   * first block, the files received so far (6 at most) and the bytes received and unpacked. */
  char arquivoCarga[SAFRA_TAM_NOME_CARGA + 1];
  uint16_t tamCabecalhoCarga;
  char arquivosCarga[SAFRA_MAX_ARQUIVOS_CARGA][SAFRA_TAM_NOME_CARGA + 1];
  uint32_t bytesCarga;
  /* Set when a block of the download was refused: the load then ends as failed. */
  uint8_t cargaRecusada;
} RegEmpresa;

}  // namespace safra

#endif
