// Product lookups per second through lib_morvoprods (BM_ProdsRetornaProduto) on a plain
// prods.db and on one keyed with the page codec, with the connection's default page cache and
// with a cache of 10 pages, where most lookups read their pages through the codec.
// Arg 0: plain database; arg 1: keyed database.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base_prods.h"
#include "lib_morvoprods.h"
#include "qd_pagecodec.h"

namespace {

using namespace base_prods;

constexpr int kRede = 265;
constexpr int kIssuers = 5000;
const char kChave[] = "chave do benchmark";

std::string g_raizCifrada; // product root whose prods.db is keyed

// lib_morvoprods opens prods.db itself: an automatic extension gives the connections to the
// keyed root their key as they are opened.
int ChaveiaConexao(sqlite3* db, const char**, const struct sqlite3_api_routines*)
{
    const char* nome = sqlite3_db_filename(db, "main");
    if (nome && !g_raizCifrada.empty() && strstr(nome, g_raizCifrada.c_str()) == nome)
        return sqlite3_key_v2(db, "main", kChave, static_cast<int>(sizeof kChave - 1));
    return SQLITE_OK;
}

struct Base {
    std::string raiz;
    PRODSMORVO_st* handle = nullptr;

    explicit Base(bool cifrada)
    {
        raiz = CriaRaizProds("/tmp/bench_pagecodec_XXXXXX", kRede, kIssuers,
                             cifrada ? std::string(kChave, sizeof kChave - 1) : std::string());
        if (cifrada) {
            g_raizCifrada = raiz;
            sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(ChaveiaConexao));
        }
        int rc = BM_ProdsInicializaMorvo(&handle, kRede, raiz.c_str());
        if (cifrada) sqlite3_cancel_auto_extension(reinterpret_cast<void (*)(void)>(ChaveiaConexao));
        if (rc != 0) abort();
    }

    ~Base()
    {
        BM_ProdsFinaliza(handle);
        RemoveRaiz(raiz);
    }
};

Base& Banco(bool cifrada)
{
    static Base plana(false);
    static Base cifrada_(true);
    return cifrada ? cifrada_ : plana;
}

void Consulta(benchmark::State& state, int paginasCache)
{
    PRODSMORVO_st* h = Banco(state.range(0) != 0).handle;
    std::string cache = "PRAGMA cache_size=" + std::to_string(paginasCache);
    if (!Exec(h->conexao, cache)) {
        state.SkipWithError("cache_size failed");
        return;
    }
    char issuer[16];
    unsigned i = 0;
    for (auto _ : state) {
        // A stride across the issuers, so that consecutive lookups touch different pages.
        snprintf(issuer, sizeof issuer, "%u", (i++ * 7919u) % kIssuers);
        RegProduto reg;
        if (BM_ProdsRetornaProduto(h, issuer, &reg) != 0) {
            state.SkipWithError("lookup failed");
            break;
        }
        benchmark::DoNotOptimize(reg);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "cifrado" : "plano");
}

void BM_ProdsRetornaProduto(benchmark::State& state) { Consulta(state, -2000); }
BENCHMARK(BM_ProdsRetornaProduto)->Arg(0)->Arg(1);

void BM_ProdsRetornaProdutoCachePequeno(benchmark::State& state) { Consulta(state, 10); }
BENCHMARK(BM_ProdsRetornaProdutoCachePequeno)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
