// Product lookups per second through lib_morvoprods (BM_ProdsRetornaProduto), on a prods.db
// built from biblmorvo/sql/prods.sql in a temporary product root, from one thread and from
// several threads sharing the module's one handle.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib_morvoprods.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRede = 265;
constexpr int kIssuers = 1000;

// The repository root, from this file's own path (bench/bench_prods.cpp).
std::string RaizFonte()
{
    std::string f = __FILE__;
    auto pos = f.rfind("/bench/");
    return pos == std::string::npos ? std::string(".") : f.substr(0, pos);
}

bool Exec(sqlite3* db, const std::string& sql)
{
    char* erro = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erro) != SQLITE_OK) {
        fprintf(stderr, "bench_prods: %s\n", erro ? erro : "?");
        sqlite3_free(erro);
        return false;
    }
    return true;
}

// A product root with kIssuers issuer codes of network kRede, each with its product.
struct Base {
    std::string raiz;
    PRODSMORVO_st* handle = nullptr;

    Base()
    {
        char modelo[] = "/tmp/bench_prods_XXXXXX";
        if (!mkdtemp(modelo)) abort();
        raiz = modelo;
        fs::create_directories(raiz + "/config/prods");
        std::ifstream in(RaizFonte() + "/biblmorvo/sql/prods.sql");
        std::stringstream schema;
        schema << in.rdbuf();

        sqlite3* db = nullptr;
        std::string arquivo = raiz + "/config/prods/prods.db";
        if (sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK ||
            !Exec(db, schema.str()))
            abort();
        std::string dados = "BEGIN; INSERT INTO Tipo_Subtipo_Prod VALUES (1, 1, 0);";
        for (int i = 0; i < kIssuers; ++i) {
            std::string n = std::to_string(i);
            dados += "INSERT INTO Bandeira (Id_Bandeira, Criado_pelo_usuario) VALUES (" + n + ", 0);";
            dados += "INSERT INTO Produto (Id_Bandeira, Id_Produto, Id_TipoSubTipo, nome) VALUES (" +
                     n + ", " + n + ", 1, 'Produto " + n + "');";
            dados += "INSERT INTO IF_ISSUER_COD_PROD VALUES (" + std::to_string(kRede) + ", '" + n +
                     "', " + n + ", " + n + ");";
        }
        dados += "COMMIT;";
        if (!Exec(db, dados)) abort();
        sqlite3_close(db);
        if (BM_ProdsInicializaMorvo(&handle, kRede, raiz.c_str()) != 0) abort();
    }

    ~Base()
    {
        BM_ProdsFinaliza(handle);
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }
};

Base& Compartilhada()
{
    static Base base;
    return base;
}

void Bench_RetornaProduto(benchmark::State& state)
{
    PRODSMORVO_st* h = Compartilhada().handle;
    char issuer[16];
    unsigned i = static_cast<unsigned>(state.thread_index()) * 7919u;
    for (auto _ : state) {
        snprintf(issuer, sizeof issuer, "%u", i++ % kIssuers);
        RegProduto reg;
        if (BM_ProdsRetornaProduto(h, issuer, &reg) != 0) {
            state.SkipWithError("lookup failed");
            break;
        }
        benchmark::DoNotOptimize(reg);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Bench_RetornaProduto)->Threads(1)->Threads(4)->UseRealTime();

void Bench_ExisteIssuerDesconhecido(benchmark::State& state)
{
    PRODSMORVO_st* h = Compartilhada().handle;
    for (auto _ : state) {
        int flag = 1;
        BM_ProdsExisteIssuer(h, "nao-existe", &flag);
        benchmark::DoNotOptimize(flag);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Bench_ExisteIssuerDesconhecido);

} // namespace

BENCHMARK_MAIN();
