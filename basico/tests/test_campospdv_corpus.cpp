// Replays the seed corpus of the request-reader fuzz target through the same entry function
// (run under the sanitizers in the sanitizer build).
#define MORVO_FUZZ_REPLAY 1
#include "../../fuzz/src/fuzz_campospdv.cpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include "basico_test_util.h"

// Some readers drop operator messages (the slow-processing alert): keep them in a product
// root of this program's own, never in the default one.
static basico_test::ScratchRoot g_raizTeste;

namespace {

TEST(CamposPdvCorpus, EverySeedRunsThroughTheReaders) {
  const std::string dir = std::string(MORVO_SOURCE_DIR) + "/fuzz/corpus/campospdv";
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int arquivos = 0;
  while (struct dirent *e = readdir(d)) {
    std::string nome = e->d_name;
    if (nome == "." || nome == "..") continue;
    std::ifstream in(dir + "/" + nome, std::ios::binary);
    ASSERT_TRUE(in.good()) << nome;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(FuzzCamposPdvEntrada(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0)
        << nome;
    ++arquivos;
  }
  closedir(d);
  EXPECT_GE(arquivos, 10);
}

}  // namespace
