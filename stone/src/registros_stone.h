/* registros_stone: the work records of the Stone module.
 *
 * RegistroLogStone and ComplementoLogStone are the transaction-log record (565 bytes) and its
 * complement (41 bytes) exactly as they lie in the log files; text fields are NUL-terminated
 * inside their widths, the 16-bit numbers are little-endian. DadosTransacaoStone (what was read
 * of one request) and RegEmpresaStone (one company) live in memory only. */
#ifndef STONE_REGISTROS_STONE_H
#define STONE_REGISTROS_STONE_H

#include <stddef.h>
#include <stdint.h>

namespace stone {

#define REDE_STONE 265

/* Log record states (byte 57). */
#define ESTADO_LOG_EM_ANDAMENTO 1
#define ESTADO_LOG_APROVADA 2
#define ESTADO_LOG_FINALIZADA 4
#define ESTADO_LOG_FALHA 5

#pragma pack(push, 1)
typedef struct RegistroLogStone {
  char nsu[7];                   /* 0 */
  char ano[5];                   /* 7 */
  char data[5];                  /* 12: "MMDD", the day of the log file */
  char hora[7];                  /* 17 */
  uint8_t numeroComplemento[4];  /* 24: written by the log */
  char terminal[9];              /* 28 */
  char empresa[9];               /* 37 */
  char num_pdv[3];               /* 46: the PDV number every reply is routed by */
  uint8_t byte15;                /* 49: header byte 15 of the request */
  uint8_t versao[2];             /* 50 */
  uint8_t Codigo_trn[2];         /* 52 */
  uint8_t subcodigo;             /* 54 */
  uint8_t tipo[2];               /* 55: record type character and 0, or a 16-bit value */
  uint8_t estado;                /* 57 */
  char referenciaHost[21];       /* 58 */
  char anoResposta[5];           /* 79 */
  char dataResposta[5];          /* 84 */
  char horaResposta[7];          /* 89 */
  char codigoEstabelecimento[33]; /* 96 */
  uint8_t livre129[41];          /* 129 */
  char texto0001[5];             /* 170 */
  uint8_t livre175[20];          /* 175 */
  char cartao[20];               /* 195: the protected field of the log */
  char modoEntrada;              /* 215: '1' read, '2' typed */
  char valor[13];                /* 216 */
  char parcelas[3];              /* 229 */
  char codigoResposta[3];        /* 232 */
  char autorizacao[7];           /* 235 */
  char diaOriginal[2];           /* 242 */
  char mesOriginal[2];           /* 244 */
  char anoOriginal[5];           /* 246 */
  char horaOriginal[7];          /* 251 */
  char nsuOriginal[7];           /* 258 */
  char motivoHost[5];            /* 265 */
  uint8_t chip;                  /* 270 */
  char descricaoBandeira[21];    /* 271 */
  char idBandeira[4];            /* 292 */
  char valorCancelado[13];       /* 296 */
  uint8_t bandeiraCartao[3];     /* 309: '#' and the framework's brand code (16-bit) */
  uint8_t livre312[253];         /* 312 */
} RegistroLogStone;

typedef struct ComplementoLogStone {
  uint8_t pendente; /* 1 when confirmed or refused as a pending transaction */
  uint8_t livre[40];
} ComplementoLogStone;
#pragma pack(pop)

#define TAM_REGISTRO_LOG_STONE 565u
#define TAM_COMPLEMENTO_LOG_STONE 41u
#define OFFSET_LINK_LOG_STONE 24u
#define OFFSET_CARTAO_LOG_STONE 195u
#define TAM_CARTAO_LOG_STONE 20u

#ifdef __cplusplus
static_assert(sizeof(RegistroLogStone) == TAM_REGISTRO_LOG_STONE, "log record is 565 bytes");
static_assert(sizeof(ComplementoLogStone) == TAM_COMPLEMENTO_LOG_STONE, "complement is 41 bytes");
static_assert(offsetof(RegistroLogStone, numeroComplemento) == OFFSET_LINK_LOG_STONE, "link at 24");
static_assert(offsetof(RegistroLogStone, num_pdv) == 46, "PDV number at 46");
static_assert(offsetof(RegistroLogStone, estado) == 57, "state at 57");
static_assert(offsetof(RegistroLogStone, codigoEstabelecimento) == 96, "merchant at 96");
static_assert(offsetof(RegistroLogStone, texto0001) == 170, "0001 at 170");
static_assert(offsetof(RegistroLogStone, cartao) == OFFSET_CARTAO_LOG_STONE, "card at 195");
static_assert(offsetof(RegistroLogStone, codigoResposta) == 232, "result code at 232");
static_assert(offsetof(RegistroLogStone, nsuOriginal) == 258, "original NSU at 258");
static_assert(offsetof(RegistroLogStone, descricaoBandeira) == 271, "brand at 271");
static_assert(offsetof(RegistroLogStone, valorCancelado) == 296, "cancelled amount at 296");
static_assert(offsetof(RegistroLogStone, bandeiraCartao) == 309, "brand code at 309");
#endif

/* What was read of one PDV request: zeroed for every request, owned by its worker. */
typedef struct DadosTransacaoStone {
  uint16_t modoOperacao;      /* 0 credit, 1 debit */
  char trilha1[77];
  char trilha2[38];
  char cartao[20];            /* the card number for the host message; wiped after use */
  char validade[8];           /* "20YY-MM" */
  char tipoConta[5];          /* "CRDT", "CHCK" */
  char tipoParcelamento[5];   /* "NONE", "MCHT", "ISSR" */
  char blocoSenha[21];
  uint8_t temDadosChip;
  char codigoLeitura[5];      /* "MGST", "PHYS", "CICC" */
  uint8_t fallback;
  uint8_t cvm1;
  uint8_t cvm2;
  char dadosAdquirente0[26];
  char ksn[21];
  char dadosChip[1000];
  char panSequencia[11];
  char aprovador[2];          /* "0" REG01, "1" REG02 */
  char dadosRecusa[1000];
  char resultadoCvm[2];
  char textoCvm[21];
  char dadosLeitura[4];
  int32_t senhaPresente;
  char rotuloAplicacao[33];
  char referenciaOriginal[21];
  char chaveBandeira;         /* '1', '2', '3' */
  char pinpadValor3[21];
  char pinpadValor4[20];
  char pinpadValor1[21];
  char pinpadCaminho[257];
  char dadosAdquirente5[17];
  char dadosAdquirente2[36];
  char dadosAdquirente3[36];
  char dadosAdquirente4[3];
} DadosTransacaoStone;

/* The fixed-width lines of a company's BIN-range and brand tables, as "tabelas.ini" keeps them. */
#define TAM_LINHA_BIN 24u        /* low bound 10, high bound 10, brand id 3, version 1 */
#define TAM_LINHA_BANDEIRA 25u   /* brand id 3, description 20, brand type 1 (at 23) */

/* The company record lives in the framework's company cache right after the 9-byte key, so it
 * is packed: it has no alignment to lose there. */
#pragma pack(push, 1)
typedef struct TabelasEmpresaStone {
  char versaoBins[9];
  char versaoBandeiras[9];
  char versaoAid[9];
  char versaoChaves[9];
  uint16_t quantidadeBins;
  uint16_t quantidadeBandeiras;
  uint16_t quantidadeAid;
  uint16_t quantidadeChaves;
  char *linhasBins;       /* TAM_LINHA_BIN characters each, no separators */
  char *linhasBandeiras;  /* TAM_LINHA_BANDEIRA each */
  char *linhasAid;        /* 303 each */
  char *linhasChaves;     /* 572 each */
} TabelasEmpresaStone;

/* One Stone company. */
typedef struct RegEmpresaStone {
  char codigo[9];
  uint8_t estado;                 /* 0 not loaded, 5 to open, 3 opening, 1 open */
  uint8_t *imagemConf;            /* the 688-byte company configuration image */
  char codigoEstabelecimento[33];
  char codigoStone[16];
  uint8_t habilitaTicketReduzido;
  int32_t creditoVista;
  int32_t parceladoJurosEmissor;
  int32_t parceladoJurosEstabelecimento;
  int32_t cancelamento;
  int32_t numeroParcelas;
  int32_t debitoVista;
  int32_t debitoCancelamento;
  TabelasEmpresaStone tabelas;
  int32_t estadoAtivacao;
  int32_t cargaEmAndamento;
  uint8_t bandeiraPadraoHabilitada;
  uint8_t multiBandeira;
  int32_t infoCvmPdv;
  char indiceEmv[3];
  int32_t marcadorCache;
} RegEmpresaStone;
#pragma pack(pop)

/* Configuration image bytes the module reads. */
#define CONF_POS_PALAVRA_PARAMETROS 18u /* 8 hexadecimal characters */
#define CONF_POS_QTD_CABECALHO 260u     /* 16-bit count of receipt header lines */
#define CONF_POS_CABECALHO 262u         /* the lines, 50 characters each */
#define CONF_TAM_LINHA_CABECALHO 50u

}  // namespace stone

#endif
