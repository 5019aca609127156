// PDV message protection: every PDV message and every answer passes through these, so their
// cost per message bounds the manager's throughput. Scheme 2 envelopes of 100 and 1,000 bytes.

#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "protecao_pdv.h"

namespace {

// Times encoding and decoding of PDV messages separately, on a synthetic message whose bytes
// follow a fixed pattern, so runs are comparable. Encoding rewrites its buffer in place, so each
// iteration first restores a scratch copy, and throughput counts plain message bytes, not envelope
// bytes.
std::vector<uint8_t> Mensagem(size_t tam) {
  std::vector<uint8_t> m(tam + PROT_MAX_ACRESCIMO);
  for (size_t i = 0; i < tam; ++i) m[i] = static_cast<uint8_t>(i * 37 + 11);
  m[0] = 0x05;
  m[1] = 0x02;
  m[2] = 1;
  m[3] = 0x20;
  memcpy(m.data() + 4, "00000123", 8);
  // Body length after the 30-byte header, low byte first: tam 1000 gives 970, stored as 0xCA,
  // 0x03. A tam below 30 would wrap.
  m[28] = static_cast<uint8_t>(tam - 30);
  m[29] = static_cast<uint8_t>((tam - 30) >> 8);
  return m;
}

void BM_CodificaEsquema2(benchmark::State &st) {
  const size_t tam = static_cast<size_t>(st.range(0));
  std::vector<uint8_t> orig = Mensagem(tam), buf(orig.size());
  for (auto _ : st) {
    // This copy is inside the timed loop, so its cost is part of the figure.
    memcpy(buf.data(), orig.data(), tam);
    int32_t n = CodificaMsgPdv(buf.data(), static_cast<int32_t>(tam), 0x82);
    benchmark::DoNotOptimize(n);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * tam));
}

void BM_DecodificaEsquema2(benchmark::State &st) {
  const size_t tam = static_cast<size_t>(st.range(0));
  std::vector<uint8_t> env = Mensagem(tam), buf(env.size());
  // The envelope is made once, before timing starts; n is its full length.
  int32_t n = CodificaMsgPdv(env.data(), static_cast<int32_t>(tam), 0x82);
  for (auto _ : st) {
    memcpy(buf.data(), env.data(), static_cast<size_t>(n));
    uint32_t flags = 0;
    int32_t d = DecodificaMsgPdv(buf.data(), n, &flags);
    // Only the recovered length is checked, not the content.
    if (d != static_cast<int32_t>(tam)) st.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(d);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * tam));
}

}  // namespace

BENCHMARK(BM_CodificaEsquema2)->Arg(100)->Arg(1000);
BENCHMARK(BM_DecodificaEsquema2)->Arg(100)->Arg(1000);
BENCHMARK_MAIN();
