/* prodmorvo: the product and service lookups of an authorizer module, and the framework's thin
 * ini wrappers.
 *
 * For a card product named by the acquirer (a product or issuer code of the network) the unit
 * tells its brand and type, the installation's service code for it, and whether this module's
 * network serves it for a merchant. It joins the products database (config/prods/prods.db,
 * when it opens), the built-in product table of the network with the built-in service table,
 * and the merchant's multibandeira.ini rules. All product state is process-wide under one lock.
 *
 * The ini wrappers (qd_inifile.h semantics, no lock of their own) and the root-path shortcuts
 * are what the modules read and write their configuration with. */
#ifndef BASICO_PRODMORVO_H
#define BASICO_PRODMORVO_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Products and services ------------------------------------------------------------------ */

/* The answer is not available (no database, or the product is unknown to it). */
#define PRODMORVO_INDISPONIVEL 65

/* Options word: bit 0, network 0 counts as this module's network. */
#define PRODMORVO_OPCAO_REDE_ZERO 0x1u

/* Largest rules file read (bytes); a file of this size or more gives no rule. */
#define PRODMORVO_MAX_REGRAS (10u * 1024u * 1024u)

/* Product record (10 bytes, little-endian): brand, product, flags (bit 0 brand created by the
 * user, bits 0 and 1 product created by the user), type, subtype. */
#pragma pack(push, 1)
typedef struct RegistroProdutoMorvo {
  uint32_t bandeira;
  uint16_t produto;
  uint8_t flags;
  uint8_t tipo;
  uint16_t subtipo;
} RegistroProdutoMorvo;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(RegistroProdutoMorvo) == 10, "product record is 10 bytes");
#endif

/* Initialises the unit for the module's network: opens the products database of the product
 * root (a second call closes and reopens it) and selects the built-in tables. A network
 * without a built-in table leaves the built-in lookups answering "not found". */
void InicializaProdutoMorvo(int32_t rede);
/* Service code of a product: 1 found, 0 not; saida (5 characters, not terminated) is first
 * filled with "00000". */
int ObtemCodigoServicoProduto(char *saida, const char *produto);
/* 1 when this module's network serves the product for the merchant, else 0. */
int VerificaRedeProduto(const char *empresa, const char *produto);
/* The network the merchant's rules give the product, -1 when the product is unknown or no rule
 * names a network. */
int ObtemRedeProduto(const char *empresa, const char *produto);
/* 1 or 0: whether the brand of the issuer code works with the network's group. */
int VerificaBandeiraGrupo(const char *issuer);
/* The 15-character product code ("%05u%04d%02X%02d%02d") and its NUL into 16 bytes: 0, or 65
 * with 16 zero bytes. */
int ObtemCodigoProduto(char *saida, const char *produto);
/* The product record: 0, or 65 with 10 zero bytes. */
int ObtemRegistroProduto(RegistroProdutoMorvo *saida, const char *produto);
/* The same record under the name the PDV-side services use. */
int ObtemDescritorProduto(RegistroProdutoMorvo *saida, const char *produto);
void DefineOpcoesProduto(uint32_t opcoes);
/* Replacement of the merchant's BIN ranges (its first 8 characters) for this network, as one
 * transaction; without an open database they do nothing. Comeca: 1 on success, else 0. The
 * flags and extra arguments of AdicionaBin do not change what is stored. */
int ComecaAtualizacaoBins(const char *empresa);
void AdicionaBin(const char *binInferior, const char *binSuperior, const char *issuer,
                 int32_t flags, const char *extra);
void TerminaAtualizacaoBins(int efetiva);

/* ---- Ini wrappers ---------------------------------------------------------------------------- */

/* 1 when the path exists, else 0. */
int ExisteArquivo(const char *caminho);
int32_t LeInteiroIni(const char *secao, const char *chave, int32_t padrao, const char *caminho);
int32_t LeInteiroIniAprox(const char *secao, const char *modo, const char *chave, int32_t padrao,
                          const char *caminho);
uint32_t LeStringIni(const char *secao, const char *chave, const char *padrao, char *buffer,
                     uint32_t tamanho, const char *caminho);
uint32_t LeStringIniAprox(const char *secao, const char *modo, const char *chave,
                          const char *padrao, char *buffer, uint32_t tamanho,
                          const char *caminho);
/* 0 when the section is null, else QD_InifileWriteString (non-zero on success). */
int32_t GravaStringIni(const char *secao, const char *chave, const char *valor,
                       const char *caminho);
/* Writes the value as "%d" through GravaStringIni. */
void GravaInteiroIni(const char *secao, const char *chave, int32_t valor, const char *caminho);
int32_t RemoveChaveIni(const char *secao, const char *chave, const char *caminho);
int32_t GravaParametroIni(const char *chave, const char *valor, const char *caminho);
uint32_t LeParametroIni(const char *chave, const char *padrao, char *buffer, uint32_t tamanho,
                        const char *caminho);
/* DefineDiretorioRaiz and PathRelativoRaiz (raiz_produto.h). */
QD_STATUS DefineRaizMorvo(const char *diretorio);
const char *CaminhoRelativoRaiz(const char *caminho);

#ifdef __cplusplus
}
#endif

#endif
