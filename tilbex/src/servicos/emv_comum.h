/* emv_comum: what the units that build a merchant's consolidated PIN-pad EMV files share: the
 * list of networks in file order and their acquirer codes, the merchant's and the terminal's
 * directories, the network files and their stamps, a read-once view of an ini file, the
 * placeholder records, the table hash and the audit records of event 69.
 *
 * Directories: M = "/morvo/config/empresas/<merchant>/"; for a terminal sub-entry the variant
 * files and network 125's file live in S = M + "%04u/" (its network) + its terminal code + "/",
 * else S = M. Codes reach a path only after CodigoEmpresaValido; a refused code makes no path. */
#ifndef TILBEX_EMV_COMUM_H
#define TILBEX_EMV_COMUM_H

#include <stddef.h>
#include <stdint.h>

#include "arquivo_emv.h"
#include "configuracao.h"
#include "empresas_abertas.h"
#include "ini_tilbex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EMV_NUM_REDES 57
#define EMV_TAM_VALOR 1024        /* values are read with at most 1023 characters */
#define EMV_TAM_HASH_TEXTO 64
#define EMV_TAM_CARIMBOS 967      /* [Hash] Arquivos: at most 966 characters */
#define EMV_EVENTO 69
#define EMV_MAX_AIDS_REDE 100

/* The i-th network of the consolidated file (0 <= i < 57). */
int32_t RedeListaEmv(int i);
/* 1 when the network is in the list. */
int RedeNaListaEmv(int32_t rede);
/* The 2-character acquirer code of placeholder records, or null (none for the network). */
const char *CodigoAdquirenteEmv(int32_t rede);

/* The two directories of an entry, each ending in '/'. */
typedef struct DiretoriosEmv {
  char empresa[TLX_TAM_DIRETORIO];   /* M */
  char terminal[TLX_TAM_DIRETORIO];  /* S (= M for a merchant's own entry) */
} DiretoriosEmv;
/* 0, or 22 when the merchant code or the terminal code may not name a path. */
int MontaDiretoriosEmv(DiretoriosEmv *dir, const TabEmpresaAberta *entrada);
/* The same from the codes: a terminal code (empty for the merchant's own entry) and the
 * network of its sub-entry. */
int MontaDiretoriosEmvCodigos(DiretoriosEmv *dir, const char *empresa, const char *terminal,
                              int32_t rede);
/* M of a merchant code: 0, or 22 when the code is refused. */
int DiretorioEmpresaEmv(char diretorio[TLX_TAM_DIRETORIO], const char *empresa);

/* Variant names: 0 "Consolidado", 1 "ConsolidadoDup", 2 "ConsolidadoUniao". */
const char *NomeVarianteEmv(int variante);
#define EMV_ARQUIVO_TRABALHO "Consolidado.tmp"

/* The network's table file in `diretorio`: "Tab_%04u.emv", or when that is absent
 * "visanet.emv" (125), "amex.emv" (194), "redecard.emv" (5) when one of those exists. */
void ArquivoRedeEmv(char caminho[TLX_TAM_DIRETORIO], const char *diretorio, int32_t rede);

/* The low 32 bits of the file's last-write time (0 when missing). */
uint32_t CarimboArquivoEmv(const char *caminho);
/* Appends the stamp as "%08x" to the text (of `tamanho` bytes): of the file at `caminho`, or
 * with a network >= 0 of that network's table file in the directory `caminho` (for network 5
 * network 51's stamp XORed in). */
void AcrescentaCarimboArquivo(char *texto, size_t tamanho, const char *caminho, int32_t rede);

/* A read-once view of an ini file (sections and keys compared ignoring case, first ones win,
 * values cut to 1023 characters). Reading through it parses the file once however many keys
 * are read. */
typedef struct IniEmvLido IniEmvLido;
/* Null when the file does not exist or cannot be read. */
IniEmvLido *AbreIniEmv(const char *caminho);
void FechaIniEmv(IniEmvLido *ini);
/* The value, or "" (no file, section or key). Valid until FechaIniEmv. */
const char *ValorIniEmv(const IniEmvLido *ini, const char *secao, const char *chave);
/* The section's key names in file order: their count; the i-th with ChaveIniEmv. */
int ContaChavesIniEmv(const IniEmvLido *ini, const char *secao);
const char *ChaveIniEmv(const IniEmvLido *ini, const char *secao, int i);

/* The placeholder records of a network without AIDs, for its acquirer code. */
void RegistroAidMarcador(char registro[EMV_TAM_AID + 1], const char *adquirente);
void RegistroCaKeyMarcador(char registro[EMV_TAM_CAKEY + 1], const char *adquirente);
#define EMV_TAM_REVOGACAO 26
void RegistroRevogacaoMarcador(char registro[EMV_TAM_REVOGACAO + 1], const char *adquirente);

/* The key "%02d" of a record number. */
#define EMV_TAM_CHAVE 12
void ChaveEmv(char chave[EMV_TAM_CHAVE], int numero);
/* Adds the three placeholder records of the network ("%04d" in `nome`) as key "01" of
 * [Aid_N], [CaKey_N] and [CaRev_N] of the image and folds them into the hash. */
void IncluiMarcadoresEmv(ImagemIni *imagem, const char *nome, const char *adquirente,
                         uint8_t hash[EMV_TAM_HASH]);
/* 1 when the AID has at least 10 digits and begins with the RID of the CA key or revocation
 * record (positions 9-18). */
int RidCasaAidEmv(const char *registro, const char *aid);

/* Writes positions 7-8 of a record with the key's last two characters. */
void RenumeraRegistroEmv(char *registro, const char *chave);
/* The AID of an AID record: length 2 x positions 9-10 (at most 32, and what the record holds),
 * text from position 11, into aid (33 bytes). Its length. */
int AidDoRegistroEmv(char aid[33], const char *registro);

/* An audit record of event 69 with up to three texts (null ones left out). */
void AuditaTabelaEmv(const char *texto, const char *campo1, const char *campo2);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_EMV_COMUM_H */
