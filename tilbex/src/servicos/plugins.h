/* plugins: the customer's plug-in libraries of the manager: the routing check and the
 * transaction check, loaded once at start-up, and the loading every plug-in shares.
 *
 * Loading a plug-in file (CarregaArquivoPlugin): the configured name, resolved as the system
 * names files, must be absolute; the file is opened once, without following a symbolic link,
 * and must be a regular file owned by root or by the service's user and writable by neither
 * group nor others; its bytes are read once, their signature block checked when asked, and
 * those same bytes are loaded from a sealed in-memory copy, so what was checked is what runs.
 *
 * A library carries its own code into the process beside the card data, so an unsigned routing
 * or transaction library is loaded only when its section has PermiteDllNaoAssinada=1; then, as
 * always for an unsigned one, the routing check gets only the MD5 of the card number and the
 * transaction check only the message header while the message is masked.
 *
 * Settings:
 *   /Morvo/Config/VerificaRoteamentoExterno.ini [VerificaRoteamento] NomeDll, NomeFuncao
 *     (signed library), NomeFuncaoHash (unsigned), PermiteDllNaoAssinada (0)
 *   /Morvo/Config/VerificaTransacao.ini [VerificaTransacao] NomeDll, NomeFuncao,
 *     PermiteDllNaoAssinada (0)
 * An export name is looked up as given, then without a leading '_' and a trailing "@digits"
 * ("_Rota@12" binds "Rota"). The plug-in state is set by the start-up thread before the PDV
 * listeners start and only read afterwards. */
#ifndef TILBEX_PLUGINS_H
#define TILBEX_PLUGINS_H

#include <stddef.h>
#include <stdint.h>

#include "plat_library.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLUGINS_ARQ_ROTEAMENTO "/Morvo/Config/VerificaRoteamentoExterno.ini"
#define PLUGINS_SECAO_ROTEAMENTO "VerificaRoteamento"
#define PLUGINS_ARQ_TRANSACAO "/Morvo/Config/VerificaTransacao.ini"
#define PLUGINS_SECAO_TRANSACAO "VerificaTransacao"
#define PLUGINS_EXPORT_DESAFIO "_InicializaPreProcessaTransacao_0x100@12"
#define PLUGINS_TAM_NOME_DLL 260
#define PLUGINS_TAM_NOME_FUNCAO 128
#define PLUGINS_TAM_SAIDA 1024       /* the transaction check's own output buffer */
#define PLUGINS_TAM_DESAFIO 64
#define PLUGINS_TAM_CABECALHO 30
#define PLUGINS_CONFIANCA_BAIXA 30
#define PLUGINS_CONFIANCA_ALTA 1500

/* Results of CarregaArquivoPlugin. */
#define PLUGIN_CARREGADO 0
#define PLUGIN_NAO_ASSINADO 1   /* unsigned and not allowed: not loaded */
#define PLUGIN_RECUSADO (-1)    /* refused or not loadable: `motivo` says why */

/* Loads the plug-in file `nome`. With `verifica` its signature is checked (*assinado 1 when
 * valid, else 0) and an unsigned file is loaded only with `permite_nao_assinado`. 0 with
 * *biblioteca loaded; PLUGIN_NAO_ASSINADO; or PLUGIN_RECUSADO with the reason in `motivo`. */
int CarregaArquivoPlugin(const char *nome, int verifica, int permite_nao_assinado,
                         PLAT_LIBRARY **biblioteca, int *assinado, char *motivo, size_t tam_motivo);

/* The export `nome` of the library, or its plain form (no leading '_', no "@digits"); null
 * when neither is exported. */
void *BuscaFuncaoPlugin(PLAT_LIBRARY *biblioteca, const char *nome);

/* Called with the resolved path after the file's bytes were read and checked and before they
 * are loaded; null (the default) calls nothing. For the tests. */
typedef void (*GANCHO_PLUGIN_LIDO_FN)(const char *caminho);
void DefineGanchoPluginLido(GANCHO_PLUGIN_LIDO_FN gancho);

/* Start-up, once each: the routing plug-in (a refusal leaves external routing off) and the
 * transaction plug-in (0 loaded or none configured; -1 when the one configured cannot be
 * used, after the operator message "Erro Dll %s" or "Erro Funcao %s" with its path and why). */
void CarregaDllVerificaRoteamento(void);
int CarregaDllVerificaTransacao(void);

/* The routing plug-in's network: `rede` when none is loaded, or when only the hashed entry is
 * bound and the card text starts with no digit. */
int32_t ConsultaRoteamentoPlugin(int32_t um, int32_t rede, const char *cartao,
                                 const uint8_t *msg, int32_t valor);

/* The transaction check: 1 allow (also when no plug-in is loaded), 0 refuse with the plug-in's
 * text, made printable and cut to `tam_texto` - 1 characters, in `texto` ("" when none). The
 * message is masked in place during an untrusted plug-in's call: the caller owns it. */
int ChamaVerificaTransacao(uint8_t *msg, int32_t tamanho, char *texto, size_t tam_texto);

/* XORs the buffer with the transaction plug-in's 64-byte mask, position wrapping after 63. */
void MascaraMensagem(uint8_t *buffer, size_t tamanho);

/* Unloads both plug-ins and forgets they were loaded (the tests load them again). */
void DescarregaPlugins(void);

/* Puts the entries into ServicosTilbex. */
void InstalaPlugins(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_PLUGINS_H */
