// Product lookups per second through lib_morvoprods (BM_ProdsRetornaProduto), on a prods.db
// built from biblmorvo/sql/prods.sql in a temporary product root, from one thread and from
// several threads sharing the module's one handle.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "base_prods.h"
#include "lib_morvoprods.h"

namespace {

using namespace base_prods;

constexpr int kRede = 265;
constexpr int kIssuers = 1000;

// A product root with kIssuers issuer codes of network kRede, each with its product.
struct Base {
    std::string raiz;
    PRODSMORVO_st* handle = nullptr;

    Base()
    {
        raiz = CriaRaizProds("/tmp/bench_prods_XXXXXX", kRede, kIssuers);
        if (BM_ProdsInicializaMorvo(&handle, kRede, raiz.c_str()) != 0) abort();
    }

    ~Base()
    {
        BM_ProdsFinaliza(handle);
        RemoveRaiz(raiz);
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
