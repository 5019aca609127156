/* arquivo_emv: the per-merchant EMV parameter files that the modules build from their acquirer's
 * chip-card parameters (AID records of 284 or 314 characters, CA-key records of 611), with the
 * table version and the order-independent table hash, and the writer that builds a file
 * through a temporary copy renamed over it.
 *
 * Files: "<root>/config/empresas/<merchant>/<table>.emv" (table "redecard" for network 5,
 * "visanet" for 125, "amex" for 194, else "tab_%04d") and the merchant's "geral.emv" with the
 * last version and every network's hash. Only the temporary copy is written with deferred
 * writes and without time-stamp checks (options of its own path): every other ini file of the
 * process, geral.emv included, is written through at once while a table is built.
 *
 * Every read-modify-write of geral.emv (the version read, the hash and version written back)
 * runs under a whole-file lock of its companion "geral.trava", so that builders of several
 * networks in several processes never drop each other's [Hash] keys.
 *
 * The company's EMV switches come from "config/empresas/<merchant>/confemv.ini" and
 * "config/confemv.ini". */
#ifndef BASICO_ARQUIVO_EMV_H
#define BASICO_ARQUIVO_EMV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EMV_TAM_AID 284
#define EMV_TAM_AID_CTLS 314
#define EMV_TAM_CAKEY 611
#define EMV_MAX_REGISTROS 99
#define EMV_TAM_HASH 32
#define EMV_TAM_CAMINHO 260

/* Writer state: one per file being written, owned by one thread. */
typedef struct ArquivoTabelaEmv {
  char arquivo[EMV_TAM_CAMINHO];
  char temporario[EMV_TAM_CAMINHO];
  char geral[EMV_TAM_CAMINHO];
  uint8_t hash[EMV_TAM_HASH];
  uint32_t numAid, numCaKey;
  uint32_t numAidDescartados, numCaKeyDescartados;
  uint32_t numAidRejeitados, numCaKeyRejeitados;
  char rede[8]; /* "%04d" */
  char trava[EMV_TAM_CAMINHO]; /* geral.emv's companion lock file */
  /* Null-terminated list of sections of the table file that must be equal, besides the hash,
   * for a rebuild to count as unchanged (compared key by key, "01", "02", ..., up to the first
   * key empty in both files); null: the hash alone. Set after IniciaArquivoEmv. */
  const char *const *secoesComparadas;
  /* 1: the table holds key material: the merchant directory is made 0700, the temporary and
   * table files 0600 (IniciaArquivoEmvPrivado). */
  int privado;
  /* The last two digits of a day's first version: 0 ("00") unless the caller sets another. */
  uint32_t versaoInicial;
} ArquivoTabelaEmv;

/* The module's AID parameters: one text or number per field of the record. Texts may be null
 * (empty); they are cut to their field. */
typedef struct ParametrosAidEmv {
  uint32_t indiceAdquirente;
  uint32_t indiceRegistro;
  const char *aid;        /* hexadecimal */
  uint32_t tamanhoAid;    /* characters of aid to take */
  const char *tipoAplicacao;
  const char *rotulo;
  const char *padraoTecnologia; /* "03" selects the second hash */
  const char *versao[3];
  const char *codigoPais;
  const char *codigoMoeda;
  const char *expoenteMoeda;
  const char *identificacaoEstabelecimento;
  const char *mcc;
  const char *identificacaoTerminal;
  const char *capacidadesTerminal;
  const char *capacidadesAdicionais;
  const char *tipoTerminal;
  const char *tacPadrao, *tacNegacao, *tacOnline;
  uint32_t limitePiso;
  const char *categoriaTransacao;
  const char *ctlsValorZero;
  const char *ctlsModo; /* empty or beginning '0': no contactless part (284 characters) */
  uint32_t ctlsLimiteTransacao, ctlsLimitePiso, ctlsLimiteCvm;
  const char *ctlsVersao;
  const char *ctlsFlag;
  const char *tdol;
  const char *ddol;
  const char *codigosResposta[4];
  const char *ctlsTacPadrao, *ctlsTacNegacao, *ctlsTacOnline;
} ParametrosAidEmv;

typedef struct ParametrosCaKeyEmv {
  uint32_t indiceAdquirente;
  uint32_t indiceRegistro;
  const char *rid;
  const char *indiceChave;
  const char *parametro1;
  const char *expoente;       /* hexadecimal */
  uint32_t tamanhoExpoente;   /* characters */
  const char *modulo;         /* hexadecimal */
  uint32_t tamanhoModulo;     /* characters */
  const char *statusVerificacao;
  const char *valorVerificacao;
  const char *parametro2;
  const char *campoFinal;
} ParametrosCaKeyEmv;

/* Checks the merchant code (22 when it cannot name a directory), creates the merchant's
 * directory, fills the paths, clears hash and counters, sets deferred writes and no time-stamp
 * check for the temporary file and empties its sections. 0 or the failure. */
int IniciaArquivoEmv(ArquivoTabelaEmv *estado, const char *empresa, int rede);
/* The same for a table that holds key material (see `privado`). */
int IniciaArquivoEmvPrivado(ArquivoTabelaEmv *estado, const char *empresa, int rede);
/* Build a record into saida (EMV_TAM_AID_CTLS + 1 or EMV_TAM_CAKEY + 1 bytes); return its
 * length. */
uint32_t FormataLinhaAid(char *saida, const ParametrosAidEmv *p);
uint32_t FormataLinhaCaKey(char *saida, const ParametrosCaKeyEmv *p);
/* Build and add a record: what the add returns. */
int MontaLinhaAid(ArquivoTabelaEmv *estado, const ParametrosAidEmv *p);
int MontaLinhaCaKey(ArquivoTabelaEmv *estado, const ParametrosCaKeyEmv *p);
/* Build a record and add it, or with descarta record it as dropped: what that call returns;
 * 22 without the parameters. */
int MontaAidEmv(ArquivoTabelaEmv *estado, const ParametrosAidEmv *p, int descarta);
int MontaCaKeyEmv(ArquivoTabelaEmv *estado, const ParametrosCaKeyEmv *p, int descarta);
/* Add a record: 0; 22 when the limit is reached or the length is wrong (the record goes to the
 * rejected section); 5 when the file could not be changed. */
int AdicionaAidEmv(ArquivoTabelaEmv *estado, const char *registro, uint32_t tamanho);
int AdicionaCaKeyEmv(ArquivoTabelaEmv *estado, const char *registro, uint32_t tamanho);
/* Add an AID record of 284 or 314 bytes that may hold bytes an ini value cannot (NUL, CR,
 * LF, e.g. packed binary fields): each part (the 284-byte record, the 30-byte extension) is
 * cut before its first such byte, and *corte gets the 1-based position of the first byte cut
 * (0 when nothing was). A 314-byte record comes in the form the hash takes (its own length,
 * "314", at 1-3); [Aid] keeps "284" there. The hash covers the parts as cut. What
 * AdicionaAidEmv returns. */
int AdicionaAidEmvCortado(ArquivoTabelaEmv *estado, const char *registro, uint32_t tamanho,
                          uint32_t *corte);
/* Add a CA-key record under the key number given (the source entry's) instead of the next
 * one. What AdicionaCaKeyEmv returns; 22 for a key number of 0 or above 99. */
int AdicionaCaKeyEmvChave(ArquivoTabelaEmv *estado, uint32_t chave, const char *registro,
                          uint32_t tamanho);
/* Write a value of the caller's own sections into the temporary file (discarded entries, tag
 * lists): 0, 22 for a missing argument or a value an ini file cannot hold (CR or LF), 5 when
 * the file could not be changed. */
int GravaSecaoArquivoEmv(ArquivoTabelaEmv *estado, const char *secao, const char *chave,
                         const char *valor);
/* Record a dropped record: 0; 22 when 99 were already dropped (then rejected). */
int DescartaAidEmv(ArquivoTabelaEmv *estado, const char *registro, uint32_t tamanho);
int DescartaCaKeyEmv(ArquivoTabelaEmv *estado, const char *registro, uint32_t tamanho);
/* Completes the file: an unchanged table keeps the existing file and version; else the new
 * version and hash go to the file and to geral.emv, which is written back before the return.
 * 0 or the failure (the old table file then stays). */
int FinalizaArquivoEmv(ArquivoTabelaEmv *estado);
/* Drops the temporary file's cached content with its pending writes and deletes it (a missing
 * file counts as done): 0, 22 without the writer, or the failure. */
int ApagaArquivoEmv(ArquivoTabelaEmv *estado);
/* Ends a build that will not be completed: the temporary file goes as with ApagaArquivoEmv and
 * its path is written through again; the table file and geral.emv stay as they were. */
void AbandonaArquivoEmv(ArquivoTabelaEmv *estado);
/* Without check: 1 when the table file exists. With check: 1 when its stored hash equals the
 * hash recomputed from its records. Else 0 (also for a code that cannot name a directory). */
int VerificaArquivoEmv(const char *empresa, int rede, int verifica);

/* The hash alone, for modules that write their table files themselves. Kind 1 AID, 2 CA key. */
void IniciaHashTabelaEmv(uint8_t *hash);
void AcumulaHashTabelaEmv(int tipo, const char *registro, uint8_t *hash);
/* 64 upper-case hexadecimal digits and a NUL. */
void FormataHashTabelaEmv(char *texto, const uint8_t *hash);
/* The table's file name without extension for a network ("tab_0265"). */
void NomeTabelaEmv(char *saida, uint32_t tamanho, int rede);
/* The next version after the one geral.emv holds, for today's date given as "%d%m%Y". */
void ProximaVersaoEmv(char *saida, const char *versaoAtual, const char *hoje);
/* The same with a day's first version ending in `inicial` ("%02u") instead of "00". */
void ProximaVersaoEmvDesde(char *saida, const char *versaoAtual, const char *hoje,
                           uint32_t inicial);

/* The company's EMV switches, each on when the value read is above 0. */
typedef struct ConfEmvEmpresa {
  int32_t DesabilitaDescarteAids;
  int32_t DesabilitaFallback;
} ConfEmvEmpresa;

/* Reads the switches: "DesabilitaDescarteAids" from [Geral] of the company's confemv.ini, else
 * from the section named after the company in the global confemv.ini, else from its [Geral];
 * "DesabilitaFallback" from [Geral] of the company file, else of the global file; both default
 * to 0. A code that is empty or cannot name a directory reads the global file only. 0, or 22
 * without conf. */
int LeConfEmvEmpresa(const char *empresa, ConfEmvEmpresa *conf);
/* On the ';'-separated list in texto (tamanho bytes): adds ';' when the text is not empty and
 * does not end with one, then "FALL:0;" when DesabilitaFallback is on, cut to the room left;
 * the text stays terminated. The number of characters added (0 when the text already fills the
 * buffer or an argument is missing). */
uint32_t AdicionaFallbackDesabilitado(const ConfEmvEmpresa *conf, char *texto,
                                      uint32_t tamanho);
/* Adds "FALL:0;" (after a ';' when needed) to the control list when the company's fallback
 * switch is on; the characters added. */
uint32_t AcrescentaFallbackEmv(char *lista, uint32_t tamanho, const char *empresa);

#ifdef __cplusplus
}
#endif

#endif
