// The product database of the lookup benchmarks: a scratch product root whose prods.db is built
// from biblmorvo/sql/prods.sql and holds `issuers` issuer codes of one network, each with its
// product; keyed with the page codec when a key is given.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sqlite3.h>

#include "qd_pagecodec.h"

namespace base_prods {

// The source tree the benchmark was built from, recorded in it at configure time: an absolute
// path, so the data is found whatever directory the program runs in (__FILE__ is not, since
// ccache makes it relative to the build directory).
inline std::string RaizFonte()
{
    return MORVO_SOURCE_DIR;
}

inline bool Exec(sqlite3* db, const std::string& sql)
{
    char* erro = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erro) != SQLITE_OK) {
        fprintf(stderr, "%s: %s\n", program_invocation_short_name, erro ? erro : sqlite3_errmsg(db));
        sqlite3_free(erro);
        return false;
    }
    return true;
}

// A new root from the mkdtemp template with its config/prods/prods.db; the program stops on
// any failure, a benchmark on a half-built database measuring nothing.
inline std::string CriaRaizProds(const char* modelo, int rede, int issuers,
                                 const std::string& chave = std::string())
{
    const std::string sql = RaizFonte() + "/biblmorvo/sql/prods.sql";
    std::ifstream in(sql);
    if (!in) {
        fprintf(stderr, "%s: cannot read %s\n", program_invocation_short_name, sql.c_str());
        abort();
    }
    std::stringstream schema;
    schema << in.rdbuf();
    std::string nome = modelo;
    if (!mkdtemp(&nome[0])) abort();
    std::filesystem::create_directories(nome + "/config/prods");

    sqlite3* db = nullptr;
    std::string arquivo = nome + "/config/prods/prods.db";
    if (sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        abort();
    if (!chave.empty() &&
        sqlite3_key_v2(db, "main", chave.data(), static_cast<int>(chave.size())) != 0)
        abort();
    std::string dados = "BEGIN; INSERT INTO Tipo_Subtipo_Prod VALUES (1, 1, 0);";
    for (int i = 0; i < issuers; ++i) {
        std::string n = std::to_string(i);
        dados += "INSERT INTO Bandeira (Id_Bandeira, Criado_pelo_usuario) VALUES (" + n + ", 0);";
        dados += "INSERT INTO Produto (Id_Bandeira, Id_Produto, Id_TipoSubTipo, nome) VALUES (" +
                 n + ", " + n + ", 1, 'Produto " + n + "');";
        dados += "INSERT INTO IF_ISSUER_COD_PROD VALUES (" + std::to_string(rede) + ", '" + n +
                 "', " + n + ", " + n + ");";
    }
    dados += "COMMIT;";
    if (!Exec(db, schema.str()) || !Exec(db, dados)) abort();
    sqlite3_close(db);
    return nome;
}

inline void RemoveRaiz(const std::string& raiz)
{
    std::error_code ec;
    std::filesystem::remove_all(raiz, ec);
}

} // namespace base_prods
