// The replay of a fuzz target's seed corpus as a test: every seed through the target's entry
// function.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <fstream>
#include <iterator>
#include <string>

namespace corpus_teste {

// Gives every file of fuzz/corpus/<alvo> in the source tree to `entrada`, which must take each
// (0); the corpus must hold at least `minimo` seeds.
inline void ReproduzCorpus(const char *alvo, int (*entrada)(const uint8_t *, size_t),
                           int minimo = 10) {
  const std::string dir = std::string(MORVO_SOURCE_DIR) + "/fuzz/corpus/" + alvo;
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int arquivos = 0;
  while (struct dirent *e = readdir(d)) {
    std::string nome = e->d_name;
    if (nome == "." || nome == "..") continue;
    std::ifstream in(dir + "/" + nome, std::ios::binary);
    EXPECT_TRUE(in.good()) << nome;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(entrada(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0) << nome;
    ++arquivos;
  }
  closedir(d);
  EXPECT_GE(arquivos, minimo);
}

}  // namespace corpus_teste
