// NFC-e data from the products database: see nfce.h.
#include "nfce.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <sqlite3.h>

#include <new>
#include <string>

#include "configuracao.h"
#include "ini_tilbex.h"
#include "plat_path.h"
#include "qd_path.h"
#include "sistema.h"

namespace {

// Internal result of one statement: a row, no row, a missing argument, or the statement absent.
constexpr int kLinha = 0;
constexpr int kSemArgumento = 2;
constexpr int kAusente = 4;

// Holds the handle's SQLite mutex for a scope.
struct TravaSqlite {
  // The connection's own mutex covers single SQLite calls only. This one keeps a whole bind, step,
  // read and reset sequence together, since all threads share the same prepared statements. It is
  // a non-recursive mutex, so a scope holding it must not open another on the same base.
  explicit TravaSqlite(sqlite3_mutex *m) : m_(m) { sqlite3_mutex_enter(m_); }
  ~TravaSqlite() { sqlite3_mutex_leave(m_); }
  TravaSqlite(const TravaSqlite &) = delete;
  TravaSqlite &operator=(const TravaSqlite &) = delete;
  sqlite3_mutex *m_;
};

// The index of a result column by its name (letters in either case), or -1.
int IndiceColuna(sqlite3_stmt *s, const char *nome) {
  // Columns are found by name because the first query returns `bandeira.*`, whose positions depend
  // on the table. The first match wins, so "cnpj" is the payer's column at index 0 even if
  // `bandeira` had one of that name.
  int n = sqlite3_column_count(s);
  for (int i = 0; i < n; ++i) {
    const char *c = sqlite3_column_name(s, i);
    if (c != nullptr && strcasecmp(c, nome) == 0) return i;
  }
  return -1;
}

// The text of a named column of the current row, cut to `tamanho` - 1 characters; a missing
// column or a NULL gives an empty text.
void CopiaColuna(sqlite3_stmt *s, const char *nome, char *saida, size_t tamanho) {
  saida[0] = '\0';
  int i = IndiceColuna(s, nome);
  // The type is asked before the text is read, because sqlite3_column_text may convert the value
  // and make a later type answer meaningless.
  if (i < 0 || sqlite3_column_type(s, i) == SQLITE_NULL) return;
  const unsigned char *t = sqlite3_column_text(s, i);
  if (t == nullptr) return;
  // Copied at once: SQLite's pointer is no longer valid after the next step or reset of the
  // statement.
  snprintf(saida, tamanho, "%s", reinterpret_cast<const char *>(t));
}

// A bound of a BIN range: the text cut or padded to 9 characters with `enchimento`.
std::string LimiteBin(const char *texto, char enchimento) {
  // Lower bounds are filled with '0' and upper bounds with '9', so a short prefix spans everything
  // beneath it: "41111" becomes "411110000" as a lower bound and "411119999" as an upper one.
  std::string r(texto, strnlen(texto, NFCE_TAM_BIN));
  r.resize(NFCE_TAM_BIN, enchimento);
  return r;
}

// Steps `s` once; with a row, copies the named columns (`nomes`, `saidas` of `tamanho` bytes).
// The statement is reset and its bindings cleared in every case.
int PassoUnico(sqlite3_stmt *s, const char *const *nomes, char *const *saidas, size_t quantidade,
               size_t tamanho) {
  int rc = sqlite3_step(s);
  int resultado;
  // Only the first row is used. Without a row the outputs are not touched, so callers read them
  // only after kLinha.
  if (rc == SQLITE_ROW) {
    for (size_t i = 0; i < quantidade; ++i) CopiaColuna(s, nomes[i], saidas[i], tamanho);
    resultado = kLinha;
  } else if (rc == SQLITE_DONE) {
    resultado = NFCE_NAO_ENCONTRADO;
  } else {
    resultado = rc;
  }
  // The reset comes after the columns are copied, as it discards the row. It makes the statement
  // ready for new bindings and ends its read of the database; it does not clear the old bindings,
  // hence the second call.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return resultado;
}

// Queries 1 and 2: bound to the range, the network and the product type pair.
int ConsultaFaixa(BaseNfce *b, int indice, const char *inferior, const char *superior,
                  int32_t tipo, int32_t rede, const char *coluna, char *saida, size_t tamanho) {
  // Tested before the arguments, so an absent statement gives kAusente even when the bounds are
  // null.
  if (!b->preparada[indice]) return kAusente;
  if (inferior == nullptr || superior == nullptr) return kSemArgumento;
  sqlite3_stmt *s = b->consulta[indice];
  std::string inf = LimiteBin(inferior, '0'), sup = LimiteBin(superior, '9');
  // The numbers follow the order of the '?' marks in the SQL: lower bound, upper bound, network,
  // type and paired type. SQLITE_TRANSIENT makes SQLite take its own copy of the strings. The
  // first failure skips the remaining binds and its code is returned.
  int rc = sqlite3_bind_text(s, 1, inf.c_str(), -1, SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(s, 2, sup.c_str(), -1, SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(s, 3, rede);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(s, 4, tipo);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(s, 5, TipoProdutoParNfce(tipo));
  if (rc != SQLITE_OK) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rc;
  }
  return PassoUnico(s, &coluna, &saida, 1, tamanho);
}

// A number column: its value, or `vazio` when the row had no value.
int32_t ValorOuVazio(const char *texto, int32_t vazio) {
  // Text that does not start with a number gives 0, not `vazio`; only an empty column gives
  // `vazio`.
  return texto[0] == '\0' ? vazio : static_cast<int32_t>(strtol(texto, nullptr, 10));
}

void CarregaCodigosFgnfce(BaseNfce *b, const char *raiz, const int32_t *tab, int num,
                          int32_t nenhuma) {
  char arquivo[PLAT_PATH_MAX];
  snprintf(arquivo, sizeof arquivo, NFCE_ARQUIVO_FGNFCE, raiz);
  // The key in section "geral" is the network's index in decimal: "0", "1" and so on. A network
  // whose entry in `tab` equals `nenhuma` is skipped and keeps the empty text the array was
  // created with; a null `tab` skips none.
  for (int n = 0; n < num && n < NFCE_NUM_REDES; ++n) {
    if (tab != nullptr && tab[n] == nenhuma) continue;
    char chave[16];
    snprintf(chave, sizeof chave, "%d", n);
    LeIniString("geral", chave, "", b->codigos_fgnfce[n], NFCE_TAM_CODIGO_FGNFCE, arquivo);
  }
}

}  // namespace

extern "C" {

// The order is fixed by the NFCE_SQL_ indices, and the first NFCE_NUM_OPCIONAIS entries are those
// prepared as optional. The first two must keep the same five parameters, as ConsultaFaixa binds
// both. The last picks the narrowest range: for 411111111, the range 411110000 to 411119999 wins
// over 400000000 to 499999999.
const char *const SqlNfce[NFCE_NUM_SQL] = {
    "SELECT prod_fpagadora.cnpj, bandeira.* FROM prod_fpagadora INNER JOIN if_bin, produto, "
    "bandeira, tipo_subtipo_prod ON if_bin.bin_inferior=? AND if_bin.bin_superior=? AND "
    "if_bin.if_morvo=? AND prod_fpagadora.id_produto = if_bin.id_produto AND "
    "prod_fpagadora.id_bandeira = if_bin.id_bandeira AND prod_fpagadora.if_morvo = "
    "if_bin.if_morvo AND produto.id_produto = if_bin.id_produto AND produto.id_bandeira = "
    "if_bin.id_bandeira AND bandeira.id_bandeira = produto.id_bandeira AND "
    "(tipo_subtipo_prod.Id_Tipo=? OR tipo_subtipo_prod.Id_Tipo=?) AND "
    "tipo_subtipo_prod.Id_TipoSubTipo = produto.Id_TipoSubTipo",
    "SELECT bandeira.nfce_id FROM bandeira INNER JOIN if_bin, produto, tipo_subtipo_prod ON "
    "if_bin.bin_inferior=? AND if_bin.bin_superior=? AND if_bin.if_morvo=? AND "
    "produto.id_produto = if_bin.id_produto AND produto.id_bandeira = if_bin.id_bandeira AND "
    "produto.id_bandeira = bandeira.id_bandeira AND (tipo_subtipo_prod.Id_Tipo=? OR "
    "tipo_subtipo_prod.Id_Tipo=?) AND tipo_subtipo_prod.Id_TipoSubTipo = produto.Id_TipoSubTipo",
    "SELECT nfce_codigo_credenciadora.id_cod_credenciadora FROM nfce_codigo_credenciadora INNER "
    "JOIN fonte_pagadora WHERE fonte_pagadora.cnpj = nfce_codigo_credenciadora.cnpj AND "
    "nfce_codigo_credenciadora.cnpj = ?",
    "SELECT bin.bin_inferior, bin.bin_superior FROM bin INNER JOIN produto, tipo_subtipo_prod ON "
    "bin.bin_inferior <= ? AND bin.bin_superior >= ? AND produto.id_produto = bin.id_produto AND "
    "produto.id_bandeira = bin.id_bandeira AND (tipo_subtipo_prod.Id_Tipo=? OR "
    "tipo_subtipo_prod.Id_Tipo=?) AND tipo_subtipo_prod.Id_TipoSubTipo = produto.Id_TipoSubTipo "
    "ORDER BY (bin.bin_superior - bin.bin_inferior) ASC LIMIT 1",
};

BaseNfce *BaseNfceTilbex = nullptr;

// The second product type accepted by the queries: 2 is paired with 3, and 1 with 4. It is not
// symmetric: 3 and 4 give themselves, so a search for 3 does not find products of type 2.
int32_t TipoProdutoParNfce(int32_t tipo_produto) {
  return tipo_produto == 2 ? 3 : tipo_produto == 1 ? 4 : tipo_produto;
}

void FechaBaseNfce(BaseNfce *base) {
  if (base == nullptr) return;
  // Statements are finalized before the connection is closed, because sqlite3_close refuses to
  // close while any remain. Handles that are still null are accepted, so AbreBaseNfce can call
  // this at any stage of a partial opening. No query may be running on the base.
  for (int i = 0; i < NFCE_NUM_OPCIONAIS; ++i) {
    sqlite3_finalize(base->consulta[i]);
    base->consulta[i] = nullptr;
    base->preparada[i] = 0;
  }
  sqlite3_finalize(base->faixa_bin);
  base->faixa_bin = nullptr;
  if (base->trava != nullptr) sqlite3_mutex_free(base->trava);
  base->trava = nullptr;
  sqlite3_close(base->conexao);
  base->conexao = nullptr;
  delete[] base->codigos_fgnfce;
  base->codigos_fgnfce = nullptr;
}

void LiberaBaseNfce(BaseNfce **base) {
  if (base == nullptr || *base == nullptr) return;
  // FechaBaseNfce releases what the structure holds but not the structure itself, since it also
  // serves a local one in AbreBaseNfce.
  FechaBaseNfce(*base);
  delete *base;
  *base = nullptr;
}

int AbreBaseNfce(BaseNfce **base, const char *raiz, const int32_t *tab_rede_servico,
                 int num_redes, int32_t rede_nenhuma) {
  if (base == nullptr) return NFCE_FALHA;
  *base = nullptr;
  if (raiz == nullptr) raiz = NFCE_RAIZ_PADRAO;
  char caminho[PLAT_PATH_MAX];
  // A path that does not fit is refused, as a cut one could name another file.
  if (snprintf(caminho, sizeof caminho, NFCE_ARQUIVO_BASE, raiz) >= static_cast<int>(sizeof caminho))
    return NFCE_FALHA;
  // SQLite opens the file itself: it gets the path on disk (product root, case).
  char resolvido[PLAT_PATH_MAX];
  if (PLAT_PathResolve(resolvido, sizeof resolvido, caminho) != 0) return NFCE_FALHA;
  if (!QD_PathExists(caminho)) return NFCE_SEM_ARQUIVO;
  // A SQLite library built without mutex support cannot serve several threads, whatever flags the
  // connection is opened with.
  if (!sqlite3_threadsafe()) return NFCE_SEM_THREADS;

  BaseNfce b{};
  b.tam_bin = NFCE_TAM_BIN;
  if (sqlite3_open_v2(resolvido, &b.conexao, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    FechaBaseNfce(&b);  // also releases a connection whose open failed
    return NFCE_FALHA;
  }
  b.trava = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
  if (b.trava == nullptr) {
    FechaBaseNfce(&b);
    return NFCE_FALHA;
  }
  int preparadas = 0;
  for (int i = 0; i < NFCE_NUM_OPCIONAIS; ++i) {
    // A statement that fails to prepare, for example because a table is missing from the database,
    // is only marked absent and its lookup is skipped later. The opening fails when none of the
    // optional ones prepares, or when the BIN range query does not.
    b.preparada[i] = sqlite3_prepare_v3(b.conexao, SqlNfce[i], -1, SQLITE_PREPARE_PERSISTENT,
                                        &b.consulta[i], nullptr) == SQLITE_OK;
    preparadas += b.preparada[i];
  }
  if (preparadas == 0 ||
      sqlite3_prepare_v3(b.conexao, SqlNfce[NFCE_SQL_FAIXA_BIN], -1, SQLITE_PREPARE_PERSISTENT,
                         &b.faixa_bin, nullptr) != SQLITE_OK) {
    FechaBaseNfce(&b);
    return NFCE_FALHA;
  }
  // The trailing parentheses zero the array, so a network without a configured code reads as an
  // empty text.
  b.codigos_fgnfce = new (std::nothrow) char[NFCE_NUM_REDES][NFCE_TAM_CODIGO_FGNFCE]();
  if (b.codigos_fgnfce == nullptr) {
    FechaBaseNfce(&b);
    return NFCE_FALHA;
  }
  CarregaCodigosFgnfce(&b, raiz, tab_rede_servico, num_redes, rede_nenhuma);
  // The copy takes over the raw handles held by `b`. From here on only the copy may be closed;
  // closing `b` too would release everything twice.
  BaseNfce *copia = new (std::nothrow) BaseNfce(b);
  if (copia == nullptr) {
    FechaBaseNfce(&b);
    return NFCE_FALHA;
  }
  *base = copia;
  return NFCE_OK;
}

int ConsultaDadosNfce(BaseNfce *base, const char *bin_inferior, const char *bin_superior,
                      int32_t tipo_produto, int32_t rede, DadosNfce *dados) {
  if (dados == nullptr) return EINVAL;
  memset(dados, 0, sizeof *dados);
  // -1 means that no row was found. It stays distinct from the value given when a row exists but
  // its column is empty.
  dados->nfce_id = -1;
  dados->codigo_credenciadora = -1;
  if (base == nullptr || base->conexao == nullptr) return EINVAL;

  TravaSqlite trava(base->trava);
  int rc = ConsultaFaixa(base, NFCE_SQL_CNPJ, bin_inferior, bin_superior, tipo_produto, rede,
                         "cnpj", dados->cnpj, sizeof dados->cnpj);
  // The configured code replaces the CNPJ when the first query is absent, fails, finds no row or
  // lacks a bound. A row whose CNPJ is NULL still counts as found, so the text stays empty.
  if (rc != kLinha && rede >= 0 && rede < NFCE_NUM_REDES && base->codigos_fgnfce != nullptr)
    snprintf(dados->cnpj, sizeof dados->cnpj, "%s", base->codigos_fgnfce[rede]);
  // Without bounds the call still succeeds, returning the configured CNPJ with both codes at -1.
  if (rc == kSemArgumento) return 0;

  char texto[32];
  rc = ConsultaFaixa(base, NFCE_SQL_NFCE_ID, bin_inferior, bin_superior, tipo_produto, rede,
                     "nfce_id", texto, sizeof texto);
  if (rc == kLinha) dados->nfce_id = ValorOuVazio(texto, NFCE_ID_VAZIO);
  // Reached with null bounds when the first query is absent, since ConsultaFaixa then answered
  // kAusente above.
  if (rc == kSemArgumento) return 0;

  // Depends on the CNPJ settled above, whether it came from the database or from the
  // configuration, so it has to run last.
  if (base->preparada[NFCE_SQL_CREDENCIADORA]) {
    sqlite3_stmt *s = base->consulta[NFCE_SQL_CREDENCIADORA];
    if (sqlite3_bind_text(s, 1, dados->cnpj, -1, SQLITE_TRANSIENT) == SQLITE_OK) {
      char *saida = texto;
      const char *coluna = "id_cod_credenciadora";
      if (PassoUnico(s, &coluna, &saida, 1, sizeof texto) == kLinha)
        dados->codigo_credenciadora = ValorOuVazio(texto, NFCE_CREDENCIADORA_VAZIA);
    } else {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
  // Lookups that fail or find nothing are not reported here; the caller has to look at the fields
  // themselves.
  return 0;
}

int ProcuraFaixaBinNfce(BaseNfce *base, const char *cartao, int32_t tipo_produto,
                        char inferior[NFCE_TAM_BIN + 1], char superior[NFCE_TAM_BIN + 1]) {
  if (base == nullptr || base->faixa_bin == nullptr || cartao == nullptr || inferior == nullptr ||
      superior == nullptr)
    return EINVAL;
  // Emptied before the search, so the caller has two empty texts whenever no range is found.
  inferior[0] = superior[0] = '\0';
  if (strnlen(cartao, NFCE_TAM_BIN) < NFCE_TAM_BIN) return 1;
  std::string bin(cartao, NFCE_TAM_BIN);

  TravaSqlite trava(base->trava);
  sqlite3_stmt *s = base->faixa_bin;
  // The same nine characters are bound twice: once to compare with the lower bound and once with
  // the upper.
  int rc = sqlite3_bind_text(s, 1, bin.c_str(), -1, SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(s, 2, bin.c_str(), -1, SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(s, 3, tipo_produto);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(s, 4, TipoProdutoParNfce(tipo_produto));
  if (rc != SQLITE_OK) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rc;
  }
  char inf[NFCE_TAM_BIN + 1], sup[NFCE_TAM_BIN + 1];
  const char *const nomes[] = {"bin_inferior", "bin_superior"};
  char *const saidas[] = {inf, sup};
  rc = PassoUnico(s, nomes, saidas, 2, sizeof inf);
  if (rc != kLinha) return rc;
  // Padded by the same rule ConsultaFaixa applies, so the pair can go straight to
  // ConsultaDadosNfce. A stored range "4111" to "4112" comes out as "411100000" and "411299999".
  snprintf(inferior, NFCE_TAM_BIN + 1, "%s", LimiteBin(inf, '0').c_str());
  snprintf(superior, NFCE_TAM_BIN + 1, "%s", LimiteBin(sup, '9').c_str());
  return NFCE_OK;
}

int IniciaBaseNfce(void) {
  if (ConfiguracaoTilbex.desabilita_nfce) return 0;
  // A repeated start closes the earlier base before opening a new one, so no thread may be
  // querying it at that moment.
  LiberaBaseNfce(&BaseNfceTilbex);
  int rc = AbreBaseNfce(&BaseNfceTilbex, NFCE_RAIZ_PADRAO, TabRedeServico, TLX_NUM_REDES,
                        TLX_REDE_NENHUMA) &
           0xFF;
  if (rc == NFCE_OK) {
    MsgOperadorSistema("Banco NFCE/SAT/CNPJ aberto corretamente");
    return rc;
  }
  // Any failure turns the feature off, and a later call then returns 0 at the top without trying
  // again. A missing file does so without an operator message; other failures show their code.
  ConfiguracaoTilbex.desabilita_nfce = 1;
  if (rc != NFCE_SEM_ARQUIVO) {
    char texto[96];
    snprintf(texto, sizeof texto, "Erro: Nao foi possivel abrir o Banco NFCE/SAT/CNPJ (%d)", rc);
    MsgOperadorSistema(texto);
  }
  return rc;
}

void DepuraTabelaEmv(const char *, int, const char *, const char *, ...) {}

}  // extern "C"
