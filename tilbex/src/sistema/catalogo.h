/* catalogo: the message catalogue of Tilbex: 70 keyed texts (keys beginning "Msg") with built-in
 * defaults, any of which an installation may override in a translation file: "../config/" +
 * [Tilbex] NomeArqTraducao of "../config/TabTraducao.ini", section [TabTraducao], key = the
 * catalogue key, at most 70 characters. Loaded once, first thing at start-up, before any other
 * thread exists; read without locks afterwards. */
#ifndef TILBEX_CATALOGO_H
#define TILBEX_CATALOGO_H

#ifdef __cplusplus
extern "C" {
#endif

#define CATALOGO_INI "../config/TabTraducao.ini"
#define CATALOGO_DIRETORIO "../config/"
#define CATALOGO_MAX_TEXTO 70
#define CATALOGO_QUANTIDADE 70

/* Loads the catalogue (defaults, then the overrides of the named file when it exists) and makes
 * it the catalogue of the configuration unit (DefineCatalogoConfiguracao). A second call loads
 * again. Returns the number of texts taken from the translation file. */
int CarregaTabTraducao(void);

/* The current text of a key (e.g. "MsgCartaoInvalido"); null for a key not in the catalogue.
 * Before CarregaTabTraducao every key has its default. */
const char *TextoCatalogo(const char *chave);
/* The built-in default of a key, or null. */
const char *TextoPadraoCatalogoTilbex(const char *chave);

/* The i-th key in table order (0..CATALOGO_QUANTIDADE - 1), or null. */
const char *ChaveCatalogo(int indice);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CATALOGO_H */
