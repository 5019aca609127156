// The offline and advice file queue: one private, enciphered file per transaction, at most 50
// nodes loaded at once, the rest loaded when the queue runs empty.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "cifraregistro.h"
#include "offline_redecard.h"
#include "redecard_teste.h"

using namespace redecard;

namespace {

// The directory below repeats this company number, so the two constants must change together.
constexpr char kEmpresa[] = "00000001";
constexpr char kDir[] = "tmp/redecard/transmissao/00000001/";

// Fixture that gives each test its own root directory, key location and log record. A test creates
// the queue itself, because several of them must put files in the directory before the queue first
// reads it.
struct FilaTeste : ::testing::Test {
  redecard_teste::Raiz raiz;
  FilaTrnOffLine *fila = nullptr;
  RegLogRedecard regLog{};
  void SetUp() override {
    // The key root is moved under the test's own directory before anything is enciphered, so no
    // key is shared between tests or taken from the machine.
    ASSERT_EQ(DefineRaizChaves(raiz.root.path().c_str()), 0);
    basico_test::MakeDir(raiz / "etc");
    ASSERT_EQ(CriaDiretorioOffLine(kEmpresa, nullptr, 0), 0);
    GravaCampoRegLog(&regLog, RLR_TERMINAL, 8, "TERM0001");
    regLog.bytes[RLR_NID] = 3;
  }
  void TearDown() override {
    DestroiFilaTrnOffLine(fila);
    LiberaNosLivresOffLine();
    // The root directory is a member and goes away after TearDown, so the key root must stop
    // pointing at it before the next test starts.
    DefineRaizChaves(nullptr);
  }
  // Builds the path of one transaction's file from its six-digit NSU: "000123" gives
  // off-000123.atx in the company's directory.
  std::string Arquivo(const std::string &nsu) const { return raiz / (kDir + ("off-" + nsu + ".atx")); }
  // Writes straight to the directory without going through the queue, which is how a test puts
  // plain, empty or badly named files in its way.
  void Grava(const std::string &nome, const std::string &conteudo) { raiz.Grava(kDir + nome, conteudo); }
};

TEST_F(FilaTeste, LoadsFiftyOfSixtyFilesAndTheRestWhenTheQueueRunsEmpty) {
  // Starting at 100000 keeps each number six digits long, as the file name requires.
  for (int i = 0; i < 60; ++i) Grava("off-" + std::to_string(100000 + i) + ".atx", "dados" + std::to_string(i));
  fila = CriaFilaTrnOffLine(kEmpresa);
  ASSERT_NE(fila, nullptr);
  // The two counters differ on purpose: numNos counts nodes in memory, numArquivos the files on
  // disk.
  EXPECT_EQ(fila->numNos, 50);
  EXPECT_EQ(fila->numArquivos, 60);
  // Every node starts held; the 50 in memory go.
  std::vector<std::string> carregados;
  // The NSUs are collected first because removing a node changes the list being walked. Reading
  // them from the nodes also avoids assuming which 50 of the 60 files were loaded.
  for (NoTrnOffLine *no = fila->primeiro; no != nullptr; no = no->proximo) {
    EXPECT_EQ(no->estado, NO_OFFLINE_RETIDO);
    carregados.emplace_back(no->nsu, 6);
  }
  // A last argument of 1 takes the node out and deletes its file; 0, used further down, releases a
  // held node and leaves it queued.
  for (const std::string &nsu : carregados) ASSERT_NE(RetiraTrnOffLine(fila, kEmpresa, nsu.c_str(), 1), nullptr);
  EXPECT_EQ(fila->numNos, 0);
  EXPECT_EQ(fila->numArquivos, 10);
  EXPECT_FALSE(basico_test::Exists(Arquivo(carregados[0])));
  EntradaTrnOffLine e{};
  EXPECT_EQ(ProximaTrnOffLine(fila, kEmpresa, &e), 0);  // reloaded, but all held
  // Loading the remaining 10 fills memory but leaves the file count alone, since those files were
  // already counted.
  EXPECT_EQ(fila->numNos, 10);
  EXPECT_EQ(fila->numArquivos, 10);
}

TEST_F(FilaTeste, MisnamedAndEmptyFilesAreDeletedAndOldNamesRenamed) {
  // The flag fica asks whether the file still exists under the name it was written with. It is
  // therefore false both for a deleted file and for off-444444.tx, which lives on under its new
  // name.
  struct Caso {
    const char *nome;
    const char *conteudo;
    bool fica;
  } casos[] = {{"off-12345a.atx", "x", false},   {"off-123456.atx.bak", "x", false},
               {"off-222222.atx", "", false},    {"OFF-333333.ATX", "x", true},
               {"off-444444.tx", "velho", false}, {"xff-555555.atx", "x", false}};
  // The files must exist before the queue is created, because creation is what scans, deletes and
  // renames.
  for (const Caso &c : casos) Grava(c.nome, c.conteudo);
  fila = CriaFilaTrnOffLine(kEmpresa);
  for (const Caso &c : casos) EXPECT_EQ(basico_test::Exists(raiz / (std::string(kDir) + c.nome)), c.fica) << c.nome;
  EXPECT_EQ(raiz.Le(std::string(kDir) + "off-444444.atx"), "velho");
  // The survivors are 333333, whose upper-case name is accepted, and 444444 after its renaming.
  EXPECT_EQ(fila->numNos, 2);
  EntradaTrnOffLine e{};
  EXPECT_EQ(ProcuraTrnOffLine(fila, kEmpresa, "444444", &e), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.dados), e.tamanho), "velho");
}

TEST_F(FilaTeste, StoredRecordsArePrivateEncipheredAndReadBack) {
  fila = CriaFilaTrnOffLine(kEmpresa);
  // A record of one repeated letter makes leaked plain text easy to spot: a run of eight R's in
  // the file would give it away.
  const std::string registro(TAM_REG_TRN_OFFLINE, 'R');
  ASSERT_EQ(InsereTrnOffLine(fila, kEmpresa, "000123", registro.data(), TAM_REG_TRN_OFFLINE, &regLog), 0);
  const std::string noDisco = basico_test::ReadBytes(Arquivo("000123"));
  // Enciphering must keep the record's length.
  ASSERT_EQ(noDisco.size(), TAM_REG_TRN_OFFLINE);
  EXPECT_EQ(noDisco.find("RRRRRRRR"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(Arquivo("000123").c_str(), &st), 0);
  // The mask drops the file-type bits, leaving the permissions: owner read and write for the file,
  // and below, owner access alone for the directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((raiz / kDir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fila->numArquivos, 1);
  // A restart reads the file; both forms give the record back.
  DestroiFilaTrnOffLine(fila);
  // With the first queue destroyed, the record can come back only from its file. The pointer is
  // replaced so that TearDown destroys the new queue.
  fila = CriaFilaTrnOffLine(kEmpresa);
  EntradaTrnOffLine e{};
  ASSERT_EQ(ProcuraTrnOffLine(fila, kEmpresa, "000123", &e), 1);
  uint8_t plano[TAM_REG_TRN_OFFLINE];
  ASSERT_EQ(DecifraTrnOffLine(&e, kEmpresa, &regLog, plano, sizeof plano), TAM_REG_TRN_OFFLINE);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(plano), sizeof plano), registro);
}

TEST_F(FilaTeste, ARecordThatCannotBeEncipheredStaysInMemoryOnly) {
  fila = CriaFilaTrnOffLine(kEmpresa);
  // Key files that can be neither read nor created.
  raiz.Grava("semchaves", "");
  // The key root becomes a plain file, so no path below it can be opened or created. This comes
  // after SetUp and the queue's creation, which leaves the insertion as the step that meets the
  // failure.
  ASSERT_EQ(DefineRaizChaves((raiz / "semchaves").c_str()), 0);
  const std::string registro(TAM_REG_TRN_OFFLINE, 'P');
  ASSERT_EQ(InsereTrnOffLine(fila, kEmpresa, "000124", registro.data(), TAM_REG_TRN_OFFLINE, &regLog), 0);
  EXPECT_FALSE(basico_test::Exists(Arquivo("000124")));
  // The directory must be wholly empty, so a temporary or half-written file would fail the test
  // too.
  EXPECT_EQ(redecard_teste::ArquivosSob(raiz / kDir).size(), 0u);
  EXPECT_EQ(fila->numArquivos, 0);
  EntradaTrnOffLine e{};
  ASSERT_EQ(ProcuraTrnOffLine(fila, kEmpresa, "000124", &e), 1);
  uint8_t plano[TAM_REG_TRN_OFFLINE];
  // The same call serves a record that was never enciphered and must hand it back unchanged.
  DecifraTrnOffLine(&e, kEmpresa, &regLog, plano, sizeof plano);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(plano), sizeof plano), registro);
}

TEST_F(FilaTeste, NextSkipsHeldNodesAndCountsTheSend) {
  fila = CriaFilaTrnOffLine(kEmpresa);
  for (const char *nsu : {"000001", "000002", "000003"})
    InsereTrnOffLine(fila, kEmpresa, nsu, "abc", 3, &regLog);
  // Inserted nodes start held. Releasing the second and third leaves 000001 at the head still
  // held, so the search has to step over it.
  RetiraTrnOffLine(fila, kEmpresa, "000002", 0);
  RetiraTrnOffLine(fila, kEmpresa, "000003", 0);
  EntradaTrnOffLine e{};
  ASSERT_EQ(ProximaTrnOffLine(fila, kEmpresa, &e), 1);
  EXPECT_EQ(std::string(e.nsu, 6), "000002");
  EXPECT_EQ(e.envios, 1u);
  ASSERT_EQ(ProximaTrnOffLine(fila, kEmpresa, &e), 1);
  EXPECT_EQ(std::string(e.nsu, 6), "000003");
  // Nodes already handed out are not offered again, and 000001 is still held, so nothing remains.
  EXPECT_EQ(ProximaTrnOffLine(fila, kEmpresa, &e), 0);
  // A missing queue answers -1, which keeps it apart from 0, a queue with nothing to send.
  EXPECT_EQ(ProximaTrnOffLine(nullptr, kEmpresa, &e), -1);
  EXPECT_EQ(InsereTrnOffLine(nullptr, kEmpresa, "000009", "a", 1, &regLog), -1);
}

TEST_F(FilaTeste, RemovingTheLastNodeEmptiesTheQueueForTheNextInsertion) {
  fila = CriaFilaTrnOffLine(kEmpresa);
  InsereTrnOffLine(fila, kEmpresa, "000001", "a", 1, &regLog);
  InsereTrnOffLine(fila, kEmpresa, "000002", "b", 1, &regLog);
  RetiraTrnOffLine(fila, kEmpresa, "000002", 1);
  // Removing the tail must move ultimo back to the node before it.
  EXPECT_EQ(fila->ultimo, fila->primeiro);
  RetiraTrnOffLine(fila, kEmpresa, "000001", 1);
  EXPECT_EQ(fila->primeiro, nullptr);
  EXPECT_EQ(fila->ultimo, nullptr);
  EXPECT_EQ(RetiraTrnOffLine(fila, kEmpresa, "000001", 1), nullptr);
  // An insertion into an emptied queue has to set both ends; a stale ultimo would hang the new
  // node on a removed one and leave primeiro null.
  InsereTrnOffLine(fila, kEmpresa, "000003", "c", 1, &regLog);
  ASSERT_NE(fila->primeiro, nullptr);
  EXPECT_EQ(fila->primeiro, fila->ultimo);
  EXPECT_EQ(std::string(fila->primeiro->nsu, 6), "000003");
}

TEST_F(FilaTeste, ALinkInPlaceOfTheFileIsNotFollowed) {
  fila = CriaFilaTrnOffLine(kEmpresa);
  raiz.Grava("alvo", "intacto");
  // The link is made after the queue exists, so the scan at creation does not meet it and the
  // insertion does.
  ASSERT_EQ(symlink((raiz / "alvo").c_str(), Arquivo("000077").c_str()), 0);
  InsereTrnOffLine(fila, kEmpresa, "000077", "segredo", 7, &regLog);
  EXPECT_EQ(raiz.Le("alvo"), "intacto");
}

}  // namespace
