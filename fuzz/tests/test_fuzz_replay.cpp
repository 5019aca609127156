// Replays every seed corpus through its fuzz target's entry function, once per file. A target
// whose parser reads out of bounds, leaks or hits undefined behaviour on a seed fails here in
// the sanitizer build; in every build a seed that crashes or hangs fails it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_util.h"

#define FUZZ_ALVO(nome) extern "C" int FuzzAlvo_##nome(const uint8_t *dados, size_t tamanho);
#include "fuzz_alvos.inc"
#undef FUZZ_ALVO

namespace {

struct Alvo {
  const char *nome;
  int (*entrada)(const uint8_t *, size_t);
};

const Alvo kAlvos[] = {
#define FUZZ_ALVO(nome) {#nome, FuzzAlvo_##nome},
#include "fuzz_alvos.inc"
#undef FUZZ_ALVO
};

// Every target runs under a product root of this process's own, never the default one.
const std::string &g_raiz = fuzz_util::FuzzRaizProduto();

class Replay : public ::testing::TestWithParam<Alvo> {};

TEST_P(Replay, EveryFileOfTheCorpusRunsClean) {
  const Alvo &alvo = GetParam();
  const std::string dir = std::string(MORVO_SOURCE_DIR) + "/fuzz/corpus/" + alvo.nome;
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << "no corpus for target " << alvo.nome << ": " << dir;
  std::vector<std::string> nomes;
  while (struct dirent *e = readdir(d)) {
    std::string nome = e->d_name;
    if (nome != "." && nome != "..") nomes.push_back(nome);
  }
  closedir(d);
  std::sort(nomes.begin(), nomes.end());
  EXPECT_FALSE(nomes.empty()) << "empty corpus: " << dir;
  for (const std::string &nome : nomes) {
    std::ifstream in(dir + "/" + nome, std::ios::binary);
    ASSERT_TRUE(in.good()) << nome;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(alvo.nome + std::string("/") + nome);
    EXPECT_EQ(alvo.entrada(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(kAlvos),
                         [](const ::testing::TestParamInfo<Alvo> &i) {
                           return std::string(i.param.nome);
                         });

}  // namespace
