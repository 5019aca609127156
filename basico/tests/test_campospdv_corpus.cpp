// Replays the seed corpus of the request-reader fuzz target through the same entry function
// (run under the sanitizers in the sanitizer build).
#define MORVO_FUZZ_REPLAY 1
#include "../../fuzz/src/fuzz_campospdv.cpp"

#include <gtest/gtest.h>

#include "basico_test_util.h"
#include "corpus_teste.h"

// Some readers drop operator messages (the slow-processing alert): keep them in a product
// root of this program's own, never in the default one.
static basico_test::ScratchRoot g_raizTeste;

namespace {

TEST(CamposPdvCorpus, EverySeedRunsThroughTheReaders) {
  corpus_teste::ReproduzCorpus("campospdv", FuzzCamposPdvEntrada);
}

}  // namespace
