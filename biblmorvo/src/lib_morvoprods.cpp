// lib_morvoprods: the products database prods.db through statements prepared once per handle.
//
// Every statement a handle uses is prepared at initialisation, bound only with parameters,
// and reset with its bindings cleared before the handle's lock is released, on every path:
// a later call never finds a statement busy or holding an old value. The BIN replacement is
// one transaction on the handle's connection ("BEGIN" ... "COMMIT"/"ROLLBACK"); those three
// run outside the handle's lock, serialised with the statements by the connection's own
// (full) mutex.

#include "lib_morvoprods.h"

#include <stdarg.h>
#include <string.h>

#include "bm_trace.h"
#include "plat_path.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "qd_string.h"

namespace {

constexpr const char kCategoria[] = "biblmorvo";
constexpr int kNivelErro = 20;
constexpr int kNivelAviso = 30;
constexpr size_t kTamTrace = 384; // longest trace text

// The connection's settings, run in this order after every open.
constexpr const char* kAjustes[] = {
    "PRAGMA synchronous = FULL;",  "PRAGMA foreign_keys = ON;", "PRAGMA automatic_index = ON;",
    "PRAGMA temp_store = FILE;",   "PRAGMA journal_mode = WAL;", "PRAGMA encoding = \"UTF-8\";",
};

// S1..S11, in preparation order (the indexes of lib_morvoprods.h).
constexpr const char* kSql[BM_PRODS_NUM_STMTS] = {
    "SELECT Id_bandeira, Id_produto FROM IF_ISSUER_COD_PROD WHERE IF_Morvo = ? AND Issuer_rede = ?",
    "INSERT INTO EMPRESA_IF_BIN (Id_bandeira, Id_produto, Bin_inferior, Bin_superior, IF_Morvo, "
    "Cod_Empresa) VALUES(?, ?, ?, ?, ?, ?)",
    "INSERT INTO IF_BIN (Id_bandeira, Id_produto, Bin_inferior, Bin_superior, IF_Morvo) "
    "VALUES(?, ?, ?, ?, ?)",
    "INSERT INTO BIN (Id_Bandeira, Id_Produto, Bin_inferior, Bin_superior) VALUES(?, ?, ?, ?)",
    "SELECT Cod_Produto_Servico1 FROM CODPROD_SERVICO1 WHERE Id_bandeira = ? AND id_produto = ?",
    "SELECT Produto.* , Tipo_Subtipo_Prod.Id_Tipo AS tipo, Tipo_Subtipo_Prod.Id_Subtipo AS "
    "subtipo, Bandeira.Criado_pelo_usuario as bandeira_criada_pelo_usuario FROM Produto, "
    "Tipo_Subtipo_Prod, Bandeira WHERE Produto.Id_Bandeira = ? AND Produto.Id_Produto = ? AND "
    "Produto.Id_TipoSubTipo = Tipo_Subtipo_Prod.Id_TipoSubTipo AND Bandeira.Id_Bandeira = "
    "Produto.Id_Bandeira",
    "DELETE FROM EMPRESA_IF_BIN WHERE Cod_Empresa = ? AND IF_Morvo = ?",
    "DELETE FROM IF_BIN WHERE IF_Morvo = ?",
    "DELETE FROM BIN",
    "SELECT habilitado FROM BANDEIRA_TRABALHA_GRUPO WHERE Id_Bandeira = ? AND IF_Morvo = ?",
    "SELECT HabilitaPorBandeira FROM GRUPO_IF_HAB WHERE IF_Morvo = ?",
};

// Brand and product ids as the issuer lookup reads them; wider than any id column needs.
constexpr size_t kTamId = 32;

void TraceEm(int linha, int nivel, const char* funcao, const char* formato, ...)
    QD_PRINTF_LIKE(4, 5);

void TraceEm(int linha, int nivel, const char* funcao, const char* formato, ...)
{
    char texto[kTamTrace];
    va_list args;
    va_start(args, formato);
    QD_VSnprintf(texto, sizeof texto, formato, args); // a longer message is cut
    va_end(args);
    BM_RegistraTrace(nullptr, nivel, kCategoria, funcao, __FILE__, linha, texto);
}

#define Trace(...) TraceEm(__LINE__, __VA_ARGS__)

// A failed statement, "BEGIN", "COMMIT" or "ROLLBACK": the connection's error and code.
#define TraceSqlite(funcao, db)                                                          \
    Trace(kNivelErro, (funcao), "[%s][%s][%d]", "", (db) ? sqlite3_errmsg(db) : "NULL", \
          (db) ? sqlite3_errcode(db) : 0)

// Holds the handle's lock and, on leaving, resets the statements it was given and clears
// their bindings before unlocking, whichever path the operation took.
class Sessao {
public:
    explicit Sessao(PRODSMORVO_st* h) : h_(h) { sqlite3_mutex_enter(h_->trava); }
    ~Sessao()
    {
        for (int i = 0; i < n_; ++i) {
            sqlite3_reset(usados_[i]);
            sqlite3_clear_bindings(usados_[i]);
        }
        sqlite3_mutex_leave(h_->trava);
    }
    Sessao(const Sessao&) = delete;
    Sessao& operator=(const Sessao&) = delete;

    // The statement, registered to be reset when the session ends.
    sqlite3_stmt* Usa(int indice)
    {
        sqlite3_stmt* s = h_->stmt[indice];
        for (int i = 0; i < n_; ++i)
            if (usados_[i] == s) return s;
        usados_[n_++] = s;
        return s;
    }

private:
    PRODSMORVO_st* h_;
    sqlite3_stmt* usados_[BM_PRODS_NUM_STMTS] = {};
    int n_ = 0;
};

bool BindTexto(sqlite3_stmt* s, int indice, const char* texto)
{
    return sqlite3_bind_text(s, indice, texto, -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

// Issuer lookup (S1), under the caller's session: the brand and product ids as texts.
// Empty texts and false when the network has no such issuer or the query failed.
bool ProcuraIssuer(Sessao& sessao, PRODSMORVO_st* h, const char* issuer, char (&bandeira)[kTamId],
                   char (&produto)[kTamId], int* rcErro)
{
    bandeira[0] = '\0';
    produto[0] = '\0';
    *rcErro = SQLITE_OK;
    sqlite3_stmt* s = sessao.Usa(BM_PRODS_S1_ISSUER);
    if (sqlite3_bind_int(s, 1, h->rede) != SQLITE_OK || !BindTexto(s, 2, issuer)) {
        *rcErro = sqlite3_errcode(h->conexao);
        return false;
    }
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE) *rcErro = rc;
        return false;
    }
    const unsigned char* b = sqlite3_column_text(s, 0);
    const unsigned char* p = sqlite3_column_text(s, 1);
    if (QD_StrCopy(bandeira, sizeof bandeira, b ? reinterpret_cast<const char*>(b) : "") != 0 ||
        QD_StrCopy(produto, sizeof produto, p ? reinterpret_cast<const char*>(p) : "") != 0) {
        // An id this long is no id of ours: refuse it rather than use a cut one.
        bandeira[0] = '\0';
        produto[0] = '\0';
        *rcErro = SQLITE_MISMATCH;
        return false;
    }
    return true;
}

// The issuer's brand and product (S1), then statement `indice` bound to them and stepped to
// its row. nullptr, traced at `nivel` under `funcao`, when the issuer or the row is missing.
sqlite3_stmt* LinhaDoIssuer(Sessao& sessao, PRODSMORVO_st* h, const char* issuer, int indice,
                            int nivel, const char* funcao, char (&bandeira)[kTamId],
                            char (&produto)[kTamId])
{
    int rcErro;
    if (!ProcuraIssuer(sessao, h, issuer, bandeira, produto, &rcErro)) {
        Trace(nivel, funcao, "IR[%s]", issuer);
        return nullptr;
    }
    sqlite3_stmt* s = sessao.Usa(indice);
    if (!BindTexto(s, 1, bandeira) || !BindTexto(s, 2, produto) || sqlite3_step(s) != SQLITE_ROW) {
        Trace(nivel, funcao, "IR[%s]P[%s]B[%s]", issuer, bandeira, produto);
        return nullptr;
    }
    return s;
}

// Decimal value of a column text; 0 when it is not a number or does not fit 32 bits. A
// number followed by other characters ("1.0") counts by its leading digits.
int32_t ValorDecimal(const char* texto)
{
    int32_t valor = 0;
    QD_STATUS st = QD_StrToInt32(&valor, texto, QD_STR_NUL, 10);
    if (st == 0 || st == QD_EILSEQ) return valor;
    return 0;
}

// BIN bound: cut to 9 characters and padded on the right with the given digit. Only digits
// make a BIN; anything else is refused.
bool MontaLimiteBin(char (&saida)[BM_PRODS_TAM_BIN + 1], const char* bin, char preenche)
{
    size_t n = QD_StrNLen(bin, BM_PRODS_TAM_BIN);
    if (!QD_StrAllDigits(bin, n)) return false;
    memcpy(saida, bin, n);
    memset(saida + n, preenche, BM_PRODS_TAM_BIN - n);
    saida[BM_PRODS_TAM_BIN] = '\0';
    return true;
}

bool Executa(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// "SELECT Id FROM PATCH" must give exactly one row of one column whose value is at least the
// minimum: 0, BM_PRODS_NAO_SUPORTADO, or SQLite's code of a failed query.
int ChecaPatch(sqlite3* db, int minimo)
{
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT Id FROM PATCH", -1, &s, nullptr);
    if (rc != SQLITE_OK) return rc;
    int linhas = 0;
    int32_t valor = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (++linhas == 1) {
            const unsigned char* t = sqlite3_column_text(s, 0);
            valor = t ? ValorDecimal(reinterpret_cast<const char*>(t)) : 0;
        }
    }
    int colunas = sqlite3_column_count(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return rc;
    if (linhas != 1 || colunas != 1 || valor < minimo) return BM_PRODS_NAO_SUPORTADO;
    return BM_PRODS_OK;
}

// The product root's directory when the caller names none.
constexpr const char kDiretorioPadrao[] = "/morvo/.";

// The shared connection, its reference count and its once-created lock.
QD_ONCE g_uma_vez = 0;
QD_MUTEX* g_trava_compartilhada = nullptr;
QD_STATUS g_st_trava = 0;
PRODSCONEXAO_st* g_compartilhada = nullptr;
int g_referencias = 0;

void CriaTravaCompartilhada()
{
    g_st_trava = QD_MutexCreate(&g_trava_compartilhada, 0);
}

} // namespace

extern "C" int BM_ProdsAbre(const char* diretorio, PRODSCONEXAO_st* reg, int patchMinimo)
{
    if (!reg) return BM_PRODS_FALHA;
    reg->conexao = nullptr;
    if (!sqlite3_threadsafe()) return BM_PRODS_SEM_THREADS;

    char caminho[PLAT_PATH_MAX];
    if (QD_Snprintf(caminho, sizeof caminho, "%s/config/prods/prods.db",
                    diretorio ? diretorio : kDiretorioPadrao) >= sizeof caminho)
        return SQLITE_CANTOPEN;
    char resolvido[PLAT_PATH_MAX];
    if (PLAT_PathResolve(resolvido, sizeof resolvido, caminho) != 0) return SQLITE_CANTOPEN;

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(resolvido, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc == SQLITE_OK) {
        for (const char* ajuste : kAjustes) {
            rc = sqlite3_exec(db, ajuste, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) break;
        }
    }
    if (rc == SQLITE_OK && patchMinimo > 0) rc = ChecaPatch(db, patchMinimo);
    if (rc != SQLITE_OK) {
        sqlite3_close(db); // also releases a connection whose open failed
        return rc;
    }
    reg->conexao = db;
    return BM_PRODS_OK;
}

extern "C" int BM_ProdsInicializaMorvo(PRODSMORVO_st** handle, int rede, const char* diretorio)
{
    static const char* const kFuncao = "BM_ProdsInicializaMorvo";
    if (!handle) return BM_PRODS_FALHA;
    *handle = nullptr;
    if (!sqlite3_threadsafe()) return BM_PRODS_FALHA;

    PRODSCONEXAO_st con;
    int rc = BM_ProdsAbre(diretorio, &con, 0);
    if (rc != BM_PRODS_OK) {
        Trace(kNivelErro, kFuncao, "prods.rc[%d]", rc);
        return BM_PRODS_FALHA;
    }

    PRODSMORVO_st h;
    memset(&h, 0, sizeof h);
    h.conexao = con.conexao;
    h.trava = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
    if (!h.trava) {
        Trace(kNivelErro, kFuncao, "[%s][%s][%d]", "", "sqlite3_mutex_alloc", SQLITE_NOMEM);
        sqlite3_close(h.conexao);
        return BM_PRODS_FALHA;
    }

    auto desfaz = [&h]() {
        for (sqlite3_stmt* s : h.stmt) sqlite3_finalize(s);
        sqlite3_mutex_free(h.trava);
        sqlite3_close(h.conexao);
    };
    for (int i = BM_PRODS_S1_ISSUER; i <= BM_PRODS_S9_DEL_BIN; ++i) {
        if (sqlite3_prepare_v3(h.conexao, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &h.stmt[i],
                               nullptr) != SQLITE_OK) {
            TraceSqlite(kFuncao, h.conexao);
            desfaz();
            return BM_PRODS_FALHA;
        }
    }
    // The group tables are optional: without them the group operations answer "not supported".
    int g10 = sqlite3_prepare_v3(h.conexao, kSql[BM_PRODS_S10_BANDEIRA_GRUPO], -1,
                                 SQLITE_PREPARE_PERSISTENT, &h.stmt[BM_PRODS_S10_BANDEIRA_GRUPO],
                                 nullptr);
    int g11 = sqlite3_prepare_v3(h.conexao, kSql[BM_PRODS_S11_HABILITA_GRUPO], -1,
                                 SQLITE_PREPARE_PERSISTENT, &h.stmt[BM_PRODS_S11_HABILITA_GRUPO],
                                 nullptr);
    h.grupo = (g10 == SQLITE_OK && g11 == SQLITE_OK) ? 1 : 0;
    h.tamanhoBin = BM_PRODS_TAM_BIN;
    h.rede = rede;

    auto* novo = static_cast<PRODSMORVO_st*>(QD_MemMalloc(sizeof(PRODSMORVO_st)));
    if (!novo) {
        desfaz();
        return BM_PRODS_FALHA;
    }
    memcpy(novo, &h, sizeof h);
    *handle = novo;
    return BM_PRODS_OK;
}

extern "C" void BM_ProdsFinaliza(PRODSMORVO_st* handle)
{
    if (!handle) return;
    for (sqlite3_stmt*& s : handle->stmt) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    sqlite3_mutex_free(handle->trava);
    sqlite3_close(handle->conexao);
    QD_MemFree(handle);
}

extern "C" int BM_ProdsComecaAtualizacaoBins(PRODSMORVO_st* handle, const char* empresa)
{
    static const char* const kFuncao = "BM_ProdsComecaAtualizacaoBins";
    if (!handle) return BM_PRODS_FALHA;
    // A merchant code that does not fit would replace the ranges of another merchant.
    if (!empresa || QD_StrNLen(empresa, BM_PRODS_TAM_EMPRESA + 1) > BM_PRODS_TAM_EMPRESA) {
        Trace(kNivelErro, kFuncao, "Empresa invalida [%.*s]", BM_PRODS_TAM_EMPRESA + 1,
              empresa ? empresa : "NULL");
        return BM_PRODS_FALHA;
    }
    QD_StrCopy(handle->empresa, sizeof handle->empresa, empresa);

    if (!Executa(handle->conexao, "BEGIN")) {
        TraceSqlite(kFuncao, handle->conexao);
        handle->empresa[0] = '\0';
        return BM_PRODS_FALHA;
    }
    int rc;
    {
        Sessao sessao(handle);
        sqlite3_stmt* s = sessao.Usa(BM_PRODS_S7_DEL_EMPRESA_BIN);
        rc = BindTexto(s, 1, handle->empresa) && sqlite3_bind_int(s, 2, handle->rede) == SQLITE_OK
                 ? sqlite3_step(s)
                 : sqlite3_errcode(handle->conexao);
        if (rc != SQLITE_DONE) TraceSqlite(kFuncao, handle->conexao);
    }
    if (rc != SQLITE_DONE) {
        // The old ranges could not be removed: leave no transaction open behind a failure.
        Executa(handle->conexao, "ROLLBACK");
        handle->empresa[0] = '\0';
        return BM_PRODS_FALHA;
    }
    return BM_PRODS_OK;
}

extern "C" int BM_ProdsAdicionaBin(PRODSMORVO_st* handle, const char* binInferior,
                                   const char* binSuperior, const char* issuer)
{
    static const char* const kFuncao = "BM_ProdsAdicionaBin";
    if (!handle || !issuer) return BM_PRODS_FALHA;
    char inferior[BM_PRODS_TAM_BIN + 1];
    char superior[BM_PRODS_TAM_BIN + 1];
    if (!binInferior || !binSuperior || !MontaLimiteBin(inferior, binInferior, '0') ||
        !MontaLimiteBin(superior, binSuperior, '9')) {
        Trace(kNivelErro, kFuncao, "IR[%s]BIN[%.*s][%.*s]", issuer, BM_PRODS_TAM_BIN,
              binInferior ? binInferior : "NULL", BM_PRODS_TAM_BIN,
              binSuperior ? binSuperior : "NULL");
        return BM_PRODS_FALHA;
    }

    // Ranges are added only inside a running replacement: outside one they would be stored
    // at once, for no merchant or beside ranges that were never removed.
    if (handle->empresa[0] == '\0' || sqlite3_get_autocommit(handle->conexao)) {
        Trace(kNivelErro, kFuncao, "IR[%s] sem atualizacao em curso", issuer);
        return BM_PRODS_FALHA;
    }

    Sessao sessao(handle);
    char bandeira[kTamId], produto[kTamId];
    int rcErro;
    if (!ProcuraIssuer(sessao, handle, issuer, bandeira, produto, &rcErro)) {
        Trace(kNivelErro, kFuncao, "IR[%s]", issuer);
        return BM_PRODS_FALHA;
    }

    // BIN and IF_BIN hold a range once for all merchants: finding it there already is fine.
    sqlite3_stmt* s4 = sessao.Usa(BM_PRODS_S4_INS_BIN);
    int rc = BindTexto(s4, 1, bandeira) && BindTexto(s4, 2, produto) && BindTexto(s4, 3, inferior) &&
                     BindTexto(s4, 4, superior)
                 ? sqlite3_step(s4)
                 : sqlite3_errcode(handle->conexao);
    if (rc == SQLITE_DONE || (rc & 0xFF) == SQLITE_CONSTRAINT) {
        sqlite3_stmt* s3 = sessao.Usa(BM_PRODS_S3_INS_IF_BIN);
        rc = BindTexto(s3, 1, bandeira) && BindTexto(s3, 2, produto) && BindTexto(s3, 3, inferior) &&
                     BindTexto(s3, 4, superior) && sqlite3_bind_int(s3, 5, handle->rede) == SQLITE_OK
                 ? sqlite3_step(s3)
                 : sqlite3_errcode(handle->conexao);
    }
    if (rc != SQLITE_DONE && (rc & 0xFF) != SQLITE_CONSTRAINT) {
        Trace(kNivelErro, kFuncao, "IR[%s]P[%s]B[%s]RC[%d]", issuer, bandeira, produto, rc);
        return BM_PRODS_FALHA;
    }

    // The merchant's own row must be new: the same range twice for one merchant is an error.
    sqlite3_stmt* s2 = sessao.Usa(BM_PRODS_S2_INS_EMPRESA_BIN);
    rc = BindTexto(s2, 1, bandeira) && BindTexto(s2, 2, produto) && BindTexto(s2, 3, inferior) &&
                 BindTexto(s2, 4, superior) && sqlite3_bind_int(s2, 5, handle->rede) == SQLITE_OK &&
                 BindTexto(s2, 6, handle->empresa)
             ? sqlite3_step(s2)
             : sqlite3_errcode(handle->conexao);
    if (rc != SQLITE_DONE) {
        Trace(kNivelErro, kFuncao, "IR[%s]P[%s]B[%s]", issuer, bandeira, produto);
        return BM_PRODS_FALHA;
    }
    return BM_PRODS_OK;
}

extern "C" int BM_ProdsTerminaAtualizacaoBins(PRODSMORVO_st* handle, int efetiva)
{
    static const char* const kFuncao = "BM_ProdsTerminaAtualizacaoBins";
    if (!handle) return BM_PRODS_FALHA;
    handle->empresa[0] = '\0';
    if (efetiva) {
        if (Executa(handle->conexao, "COMMIT")) return BM_PRODS_OK;
        // A commit that fails leaves the transaction open: end it, so that the old ranges stay
        // and the next replacement can begin.
        TraceSqlite(kFuncao, handle->conexao);
        if (sqlite3_get_autocommit(handle->conexao) == 0) Executa(handle->conexao, "ROLLBACK");
        return BM_PRODS_FALHA;
    }
    if (Executa(handle->conexao, "ROLLBACK")) return BM_PRODS_OK;
    TraceSqlite(kFuncao, handle->conexao);
    return BM_PRODS_FALHA;
}

extern "C" int BM_ProdsRetornaCodigoServico1(PRODSMORVO_st* handle, const char* issuer,
                                             int* codigo)
{
    static const char* const kFuncao = "BM_ProdsRetornaCodigoServico1";
    if (!handle || !issuer || !codigo) return BM_PRODS_FALHA;
    Sessao sessao(handle);
    char bandeira[kTamId], produto[kTamId];
    sqlite3_stmt* s5 = LinhaDoIssuer(sessao, handle, issuer, BM_PRODS_S5_SERVICO1, kNivelAviso,
                                     kFuncao, bandeira, produto);
    if (!s5) return BM_PRODS_FALHA;
    *codigo = sqlite3_column_int(s5, 0);
    return BM_PRODS_OK;
}

extern "C" int BM_ProdsRetornaProduto(PRODSMORVO_st* handle, const char* issuer, RegProduto* reg)
{
    static const char* const kFuncao = "BM_ProdsRetornaProduto";
    if (reg) memset(reg, 0, sizeof *reg);
    if (!handle || !issuer || !reg) return BM_PRODS_FALHA;

    Sessao sessao(handle);
    char bandeira[kTamId], produto[kTamId];
    sqlite3_stmt* s6 = LinhaDoIssuer(sessao, handle, issuer, BM_PRODS_S6_PRODUTO, kNivelErro,
                                     kFuncao, bandeira, produto);
    if (!s6) return BM_PRODS_FALHA;

    // The columns the record takes, found by name among whatever Produto.* brings along. The
    // texts are copied with bounds: a name longer than the field is cut, a number too long
    // for its field is no number.
    enum { NOME, TIPO, SUBTIPO, CRIADO, TEMPORARIO, BANDEIRA_CRIADA, PRIVATELABEL, N_COLUNAS };
    static constexpr const char* kColunas[N_COLUNAS] = {
        "nome",        "tipo",       "subtipo", "criado_pelo_usuario",
        "temporario",  "bandeira_criada_pelo_usuario", "privatelabel"};
    constexpr size_t kTamNumero = 12; // at most 11 characters
    char nome[BM_PRODS_TAM_NOME] = "";
    char numeros[N_COLUNAS][kTamNumero] = {};
    int total = sqlite3_column_count(s6);
    for (int c = 0; c < total; ++c) {
        const char* nomeColuna = sqlite3_column_name(s6, c);
        if (!nomeColuna) continue;
        for (int k = 0; k < N_COLUNAS; ++k) {
            if (sqlite3_stricmp(nomeColuna, kColunas[k]) != 0) continue;
            const unsigned char* t = sqlite3_column_text(s6, c);
            const char* texto = t ? reinterpret_cast<const char*>(t) : "";
            if (k == NOME)
                QD_StrCopy(nome, sizeof nome, texto);
            else if (QD_StrCopy(numeros[k], kTamNumero, texto) != 0)
                numeros[k][0] = '\0';
            break;
        }
    }

    reg->bandeira = ValorDecimal(bandeira);
    reg->produto = ValorDecimal(produto);
    reg->tipo = ValorDecimal(numeros[TIPO]);
    reg->subtipo = ValorDecimal(numeros[SUBTIPO]);
    reg->temporario = ValorDecimal(numeros[TEMPORARIO]);
    reg->criadoPeloUsuario = ValorDecimal(numeros[CRIADO]);
    reg->bandeiraCriadaPeloUsuario = ValorDecimal(numeros[BANDEIRA_CRIADA]);
    reg->reservado = 0;
    reg->privateLabel = ValorDecimal(numeros[PRIVATELABEL]) != 0 ? 1 : 0;
    if (reg->privateLabel) reg->tipo = BM_PRODS_TIPO_PRIVATE_LABEL;
    QD_StrCopy(reg->nome, sizeof reg->nome, nome);
    return BM_PRODS_OK;
}

extern "C" int BM_ProdsBandeiraTrabalhaComGrupo(PRODSMORVO_st* handle, const char* issuer,
                                                int* flag)
{
    static const char* const kFuncao = "BM_ProdsBandeiraTrabalhaComGrupo";
    if (!handle || !issuer || !flag) return BM_PRODS_FALHA;
    *flag = 0;
    if (!handle->grupo) return BM_PRODS_NAO_SUPORTADO;

    Sessao sessao(handle);
    char bandeira[kTamId], produto[kTamId];
    int rcErro;
    if (!ProcuraIssuer(sessao, handle, issuer, bandeira, produto, &rcErro)) {
        Trace(kNivelAviso, kFuncao, "IR[%s]", issuer);
        return BM_PRODS_FALHA;
    }
    sqlite3_stmt* s10 = sessao.Usa(BM_PRODS_S10_BANDEIRA_GRUPO);
    int rc = BindTexto(s10, 1, bandeira) && sqlite3_bind_int(s10, 2, handle->rede) == SQLITE_OK
                 ? sqlite3_step(s10)
                 : sqlite3_errcode(handle->conexao);
    if (rc == SQLITE_ROW) {
        *flag = sqlite3_column_int64(s10, 0) != 0 ? 1 : 0;
    } else if (rc != SQLITE_DONE) {
        // A failed query is no answer: "not enabled" would hide it.
        TraceSqlite(kFuncao, handle->conexao);
        return BM_PRODS_FALHA;
    }
    return BM_PRODS_OK;
}

extern "C" int BM_ProdsHabilitaPorBandeira(PRODSMORVO_st* handle, int* flag)
{
    static const char* const kFuncao = "BM_ProdsHabilitaPorBandeira";
    if (!handle || !flag) return BM_PRODS_FALHA;
    *flag = 0;
    if (!handle->grupo) return BM_PRODS_NAO_SUPORTADO;

    Sessao sessao(handle);
    sqlite3_stmt* s11 = sessao.Usa(BM_PRODS_S11_HABILITA_GRUPO);
    int rc = sqlite3_bind_int(s11, 1, handle->rede) == SQLITE_OK ? sqlite3_step(s11)
                                                                 : sqlite3_errcode(handle->conexao);
    if (rc == SQLITE_ROW) {
        *flag = sqlite3_column_int64(s11, 0) != 0 ? 1 : 0;
    } else if (rc != SQLITE_DONE) {
        TraceSqlite(kFuncao, handle->conexao);
        return BM_PRODS_FALHA;
    }
    return BM_PRODS_OK;
}

extern "C" int BM_ProdsExisteIssuer(PRODSMORVO_st* handle, const char* issuer, int* flag)
{
    static const char* const kFuncao = "BM_ProdsExisteIssuer";
    if (!flag) return BM_PRODS_FALHA;
    *flag = 1;
    if (!handle || !issuer) return BM_PRODS_FALHA;

    Sessao sessao(handle);
    char bandeira[kTamId], produto[kTamId];
    int rcErro;
    if (ProcuraIssuer(sessao, handle, issuer, bandeira, produto, &rcErro)) return BM_PRODS_OK;
    if (rcErro != SQLITE_OK) {
        TraceSqlite(kFuncao, handle->conexao);
        return BM_PRODS_FALHA;
    }
    *flag = 0;
    return BM_PRODS_OK;
}

extern "C" int BM_ProdsConsultaFixa(PRODSMORVO_st* handle, const char* /*texto*/, int* flag)
{
    if (flag) *flag = 0;
    return handle ? BM_PRODS_OK : BM_PRODS_FALHA;
}

extern "C" int BM_ProdsCompartilhada(PRODSCONEXAO_st** reg, int patchMinimo)
{
    if (!reg) return BM_PRODS_FALHA;
    *reg = nullptr;
    QD_RunOnce(CriaTravaCompartilhada, &g_uma_vez);
    if (g_st_trava != 0 || !g_trava_compartilhada) return BM_PRODS_FALHA;

    QD_MutexLock(&g_trava_compartilhada);
    int rc = BM_PRODS_OK;
    if (g_compartilhada) {
        // A later user's minimum holds too: a database below it must not be handed out.
        if (patchMinimo > 0) rc = ChecaPatch(g_compartilhada->conexao, patchMinimo);
        if (rc == BM_PRODS_OK) {
            ++g_referencias;
            *reg = g_compartilhada;
        }
    } else {
        auto* novo = static_cast<PRODSCONEXAO_st*>(QD_MemMalloc(sizeof(PRODSCONEXAO_st)));
        if (!novo) {
            rc = BM_PRODS_FALHA;
        } else {
            rc = BM_ProdsAbre(nullptr, novo, patchMinimo);
            if (rc == BM_PRODS_OK) {
                g_compartilhada = novo;
                g_referencias = 1;
                *reg = novo;
            } else {
                QD_MemFree(novo);
            }
        }
    }
    QD_MutexUnlock(&g_trava_compartilhada);
    return rc;
}

extern "C" sqlite3* BM_ProdsConexao(PRODSCONEXAO_st* reg)
{
    if (!reg) return nullptr;
    QD_RunOnce(CriaTravaCompartilhada, &g_uma_vez);
    if (g_st_trava != 0 || !g_trava_compartilhada) return reg->conexao;
    QD_MutexLock(&g_trava_compartilhada);
    sqlite3* db = reg->conexao;
    QD_MutexUnlock(&g_trava_compartilhada);
    return db;
}

extern "C" void BM_ProdsLiberaCompartilhada(PRODSCONEXAO_st** reg)
{
    if (!reg || !*reg) return;
    QD_RunOnce(CriaTravaCompartilhada, &g_uma_vez);
    if (g_st_trava != 0 || !g_trava_compartilhada) return;
    QD_MutexLock(&g_trava_compartilhada);
    if (*reg == g_compartilhada && g_referencias > 0) {
        if (--g_referencias == 0) {
            sqlite3_close(g_compartilhada->conexao);
            QD_MemFree(g_compartilhada);
            g_compartilhada = nullptr;
        }
        *reg = nullptr;
    }
    QD_MutexUnlock(&g_trava_compartilhada);
}
