// The request-file exchange: request files read and consumed, answer files written through
// their temporary names, the poller of temporary answers, both sides with SERVIDOR_DUAL, and
// exchange mode 2 in the working directory. The exchange settings come from a comunic.cnf.
#include "troca_arquivos.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "configuracao.h"
#include "conexoes.h"
#include "morvo_test_files.h"
#include "reg_pdv.h"

namespace {

// GravaDespacho gets nothing but the reception, so its records are kept in globals. SetUp empties
// them before each test.
std::vector<RecepcaoPdv> g_despachos;
std::vector<std::string> g_mensagens;

// The dispatcher, recorded.
void GravaDespacho(RecepcaoPdv recepcao) {
  g_despachos.push_back(recepcao);
  // The reception holds a pointer into the caller's buffer. The text is copied here so that a
  // later read into that buffer cannot change what was recorded.
  g_mensagens.emplace_back(reinterpret_cast<char *>(recepcao.mensagem), recepcao.tamanho);
}

using morvo_test::Exists;
using morvo_test::List;
using morvo_test::MakeDir;
using morvo_test::ReadFile;
using morvo_test::ScratchRoot;
using morvo_test::WriteFile;

// comunic.cnf with one exchange record: marker 312, then a type-3 record of 130 bytes.
std::string ComunicCnf(int modo, const char *requisicao, const char *resposta) {
  // The marker is stored low byte first: 312 is 0x0138, which gives the bytes 0x38 and 0x01.
  std::string cnf = {static_cast<char>(312 & 0xFF), static_cast<char>(312 >> 8)};
  // The record starts as zeros and strlen leaves out the terminator, so the zeros behind each path
  // end it. The request path starts at 4 and the answer path at 55, which leaves 51 bytes for the
  // first one.
  std::string reg(COMUNIC_TAM_REGISTRO, '\0');
  reg[0] = 3;
  reg[2] = static_cast<char>(modo);
  memcpy(&reg[4], requisicao, strlen(requisicao));
  memcpy(&reg[55], resposta, strlen(resposta));
  return cnf + reg;
}

// Puts the two-byte length in front of a message, low byte first. The word counts the message
// alone: 35 bytes give 0x23 0x00.
std::string ComPalavra(const std::string &msg) {
  return std::string{static_cast<char>(msg.size() & 0xFF), static_cast<char>(msg.size() >> 8)} +
         msg;
}

// Builds the exchange directories under a scratch root, loads mode TROCA_ARQUIVOS from a written
// comunic.cnf and records the dispatches in place of a real dispatcher.
class TrocaArquivosTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(root_ / "config");
    MakeDir(root_ / "troca");
    MakeDir(root_ / "resp");
    InicializaConfiguracao();
    // The last component of each path is the base of the file names, not a directory: requests are
    // looked for as req.NNN in troca, and answers are written as req.NNN in resp.
    ASSERT_TRUE(WriteFile(root_ / "config/comunic.cnf",
                          ComunicCnf(TROCA_ARQUIVOS, "\\morvo\\troca\\req", "\\morvo\\resp\\req")));
    ASSERT_EQ(1, LeComunicCnf());
    ASSERT_EQ(TROCA_ARQUIVOS, ConfiguracaoTilbex.modo_troca);
    g_despachos.clear();
    g_mensagens.clear();
    DefineDespachoPdv(GravaDespacho);
  }
  void TearDown() override {
    // The dispatcher and the configuration outlive the fixture, so both are put back for the tests
    // that follow.
    DefineDespachoPdv(nullptr);
    InicializaConfiguracao();
  }

  // Every request waiting, read until none is left (at most `limite` calls).
  struct Lida {
    std::string msg;
    std::string numero;
    int32_t primario;
  };
  std::vector<Lida> LeTodas(int limite = 10) {
    std::vector<Lida> lidas;
    // The loop makes all `limite` calls and does not stop at one that returns nothing. A call
    // without a request thus cannot hide a request that a later call would find.
    for (int i = 0; i < limite; ++i) {
      uint8_t buffer[TROCA_TAM_BUFFER] = {};
      char numero[TROCA_TAM_NUMERO_PDV] = "";
      // Starts at a value that is neither side, so a call that returned a message without setting
      // it would fail the checks for 1 or 0.
      int32_t primario = -1;
      int32_t n = LeArquivoRequisicao(buffer, sizeof buffer, numero, &primario);
      if (n > 0) lidas.push_back({std::string(reinterpret_cast<char *>(buffer), n), numero, primario});
    }
    return lidas;
  }

  // A PDV slot as the answer writer needs it here: its number, the side its request came from and
  // no socket, since the answer goes to a file.
  RegPdv Slot(int32_t numero, int32_t primario) {
    RegPdv pdv{};
    pdv.num_pdv = numero;
    pdv.diretorio_primario = primario;
    pdv.socket = -1;
    return pdv;
  }

  ScratchRoot root_;
};

TEST_F(TrocaArquivosTeste, RequestIsReadOnceAndBadNamesAreDeletedUnread) {
  const std::string msg = std::string(30, 'H') + "dados";
  ASSERT_TRUE(WriteFile(root_ / "troca/req.012", ComPalavra(msg)));
  ASSERT_TRUE(WriteFile(root_ / "troca/req.000", ComPalavra(msg)));
  ASSERT_TRUE(WriteFile(root_ / "troca/req.abc", ComPalavra(msg)));
  ASSERT_TRUE(WriteFile(root_ / "troca/req.", ComPalavra(msg)));
  ASSERT_TRUE(WriteFile(root_ / "troca/req.12x", ComPalavra(msg)));
  ASSERT_TRUE(WriteFile(root_ / "troca/outro.013", ComPalavra(msg)));
  MakeDir(root_ / "troca/req.014");  // not a file: left alone
  // Ten calls are more than the files present, so whatever is left in the directory afterwards was
  // left on purpose.
  std::vector<Lida> lidas = LeTodas();
  ASSERT_EQ(1u, lidas.size());
  EXPECT_EQ(msg, lidas[0].msg);
  EXPECT_EQ("012", lidas[0].numero);
  EXPECT_EQ(1, lidas[0].primario);
  // Files with the base "req." and a bad number are gone without having been returned. A file with
  // another base is not part of the exchange and stays, as does the directory.
  EXPECT_EQ((std::vector<std::string>{"outro.013", "req.014"}), List(root_ / "troca"));
}

TEST_F(TrocaArquivosTeste, RequestFileIsDispatchedAsItsPdv) {
  const std::string msg = std::string(30, 'M') + "pedido";
  ASSERT_TRUE(WriteFile(root_ / "troca/req.012", ComPalavra(msg)));
  uint8_t buffer[TROCA_TAM_BUFFER];
  // A non-zero fill makes the clearing visible: without it, the byte after the 36 bytes of the
  // message would still be 0xAA at the last check.
  memset(buffer, 0xAA, sizeof buffer);
  // The result is 1 when a request was dispatched and 0 when none was waiting. The second call
  // also shows that the first one consumed the file.
  EXPECT_EQ(1, TrocaArquivosUmaVez(buffer, sizeof buffer));
  EXPECT_EQ(0, TrocaArquivosUmaVez(buffer, sizeof buffer));
  EXPECT_FALSE(Exists(root_ / "troca/req.012"));
  ASSERT_EQ(1u, g_despachos.size());
  const RecepcaoPdv &r = g_despachos[0];
  EXPECT_EQ(msg, g_mensagens[0]);
  // The dispatcher receives the caller's own buffer, not a copy, so the message is valid only
  // until that buffer is used for the next read.
  EXPECT_EQ(buffer, r.mensagem);
  EXPECT_EQ(-1, r.socket);
  // The number comes from the extension as a value: "012" becomes 12.
  EXPECT_EQ(12, r.numero_pdv);
  EXPECT_EQ(1, r.diretorio_primario);
  EXPECT_EQ(TROCA_TAM_BUFFER, r.capacidade);
  EXPECT_STREQ("", r.empresa_ip);
  EXPECT_STREQ("", r.terminal_ip);
  EXPECT_EQ(0u, r.ip);
  EXPECT_EQ(0, r.rede_reentrada);
  EXPECT_EQ(0, r.sequencia);
  EXPECT_EQ(0, r.modo_evento);
  ASSERT_NE(nullptr, r.estado_porta);
  // The buffer was cleared before the read: no byte of an earlier request follows.
  EXPECT_EQ(0, buffer[msg.size()]);
}

TEST_F(TrocaArquivosTeste, RequestContentLimits) {
  // The file sizes include the two bytes of the length word, hence 3 bytes give a message of 1 and
  // the 1,024 bytes read give 1,022.
  struct Caso {
    const char *nome;
    size_t tamanho;    // bytes of the file
    int32_t esperado;  // message length read
    const char *numero;
  } casos[] = {
      {"req.7", 2, 0, ""},           // nothing after the length word: ignored
      {"req.8", 3, 1, "8"},
      {"req.1234", 1100, 1022, "123"},  // at most 1,024 bytes are read
  };
  for (const Caso &c : casos) {
    // The length word is filled with 'z' too and so announces 0x7A7A, or 31,354 bytes. The
    // expected lengths follow from the bytes read, not from that word.
    std::string conteudo(c.tamanho, 'z');
    ASSERT_TRUE(WriteFile(root_ / (std::string("troca/") + c.nome), conteudo));
    std::vector<Lida> lidas = LeTodas(2);
    // The file must be gone in the ignored case as well. Otherwise an empty request would be found
    // again on each later call.
    EXPECT_FALSE(Exists(root_ / (std::string("troca/") + c.nome))) << c.nome;
    if (c.esperado == 0) {
      EXPECT_TRUE(lidas.empty()) << c.nome;
      continue;
    }
    ASSERT_EQ(1u, lidas.size()) << c.nome;
    EXPECT_EQ(static_cast<size_t>(c.esperado), lidas[0].msg.size()) << c.nome;
    EXPECT_EQ(c.numero, lidas[0].numero);
  }
}

TEST_F(TrocaArquivosTeste, SecondarySideIsServedOnlyWithServidorDual) {
  MakeDir(root_ / "troca/secundar");
  ASSERT_TRUE(WriteFile(root_ / "troca/secundar/req.007", ComPalavra("segundo")));
  // With servidor_dual off, the secondary request is neither returned nor deleted, so it is still
  // there when the setting is switched on below.
  EXPECT_TRUE(LeTodas(2).empty());
  EXPECT_TRUE(Exists(root_ / "troca/secundar/req.007"));

  ConfiguracaoTilbex.servidor_dual = 1;
  ASSERT_TRUE(WriteFile(root_ / "troca/req.005", ComPalavra("primeiro")));
  // Two requests wait, one on each side. The third call shows that none of them is returned twice.
  std::vector<Lida> lidas = LeTodas(3);
  ASSERT_EQ(2u, lidas.size());
  EXPECT_EQ("primeiro", lidas[0].msg) << "the primary side first";
  EXPECT_EQ(1, lidas[0].primario);
  EXPECT_EQ("segundo", lidas[1].msg);
  EXPECT_EQ("007", lidas[1].numero);
  EXPECT_EQ(0, lidas[1].primario);
}

TEST_F(TrocaArquivosTeste, AnswerGoesToTheSideOfItsRequest) {
  MakeDir(root_ / "resp/secundar");
  // With servidor_dual off the side stored in the slot has no effect; with it on, side 0 sends the
  // answer to the secundar subdirectory.
  struct Caso {
    int dual;
    int32_t primario;
    const char *arquivo;
  } casos[] = {
      {0, 1, "resp/req.012"},
      {0, 0, "resp/req.012"},
      {1, 1, "resp/req.012"},
      {1, 0, "resp/secundar/req.012"},
  };
  for (const Caso &c : casos) {
    ConfiguracaoTilbex.servidor_dual = c.dual;
    RegPdv pdv = Slot(12, c.primario);
    const std::string envio = ComPalavra(std::string(40, 'R') + std::to_string(c.dual));
    // The result counts the bytes of the whole answer with its length word: 2 + 40 + 1 = 43.
    EXPECT_EQ(static_cast<int32_t>(envio.size()),
              GravaArquivoResposta(&pdv, reinterpret_cast<const uint8_t *>(envio.data()),
                                   static_cast<int32_t>(envio.size())));
    EXPECT_EQ(envio, ReadFile(root_ / c.arquivo)) << c.arquivo;
    // Removed so that the next case cannot pass on the file of an earlier one, and so that the
    // listings below would show a leftover temporary file.
    unlink((root_ / c.arquivo).c_str());
  }
  EXPECT_EQ((std::vector<std::string>{"secundar"}), List(root_ / "resp"));
  EXPECT_TRUE(List(root_ / "resp/secundar").empty());
}

TEST_F(TrocaArquivosTeste, AnswerIsWrittenUnderItsTemporaryNameFirst) {
  // A directory in the way of the final name makes both renames fail: the whole answer
  // stays under its temporary name, and the poller finishes it once the way is clear.
  MakeDir(root_ / "resp/req.012");
  // The file keeps the directory from being empty, so a plain rmdir could not clear the name
  // either.
  ASSERT_TRUE(WriteFile(root_ / "resp/req.012/x", "x"));
  RegPdv pdv = Slot(12, 1);
  const std::string envio = ComPalavra(std::string(50, 'A'));
  // The full size is returned although the final name could not be given: the answer counts as
  // written once it is complete under its temporary name.
  EXPECT_EQ(static_cast<int32_t>(envio.size()),
            GravaArquivoResposta(&pdv, reinterpret_cast<const uint8_t *>(envio.data()),
                                 static_cast<int32_t>(envio.size())));
  // The temporary extension spells the number in letters, with A for 0, B for 1 and so on, so 012
  // becomes ABC.
  EXPECT_EQ(envio, ReadFile(root_ / "resp/reqtmp.ABC"));

  morvo_test::RemoveTree(root_ / "resp/req.012");
  // The argument 0 selects the primary answer directory. The name is decoded from ABC back to 012.
  EXPECT_EQ(1, RenomeiaRespostasUmaVez(0));
  EXPECT_EQ(envio, ReadFile(root_ / "resp/req.012"));
  EXPECT_EQ((std::vector<std::string>{"req.012"}), List(root_ / "resp"));
}

TEST_F(TrocaArquivosTeste, AnswerThatCannotBeWrittenLeavesNothing) {
  const std::string envio = ComPalavra("resposta");
  // The number 1000 does not fit the three digits of a file extension, so nothing is written and
  // the result is 0.
  RegPdv fora = Slot(1000, 1);
  EXPECT_EQ(0, GravaArquivoResposta(&fora, reinterpret_cast<const uint8_t *>(envio.data()),
                                    static_cast<int32_t>(envio.size())));
  morvo_test::RemoveTree(root_ / "resp");
  RegPdv pdv = Slot(3, 1);
  // A missing answer directory is reported as 0 and is not created on the way.
  EXPECT_EQ(0, GravaArquivoResposta(&pdv, reinterpret_cast<const uint8_t *>(envio.data()),
                                    static_cast<int32_t>(envio.size())));
  EXPECT_FALSE(Exists(root_ / "resp"));
}

TEST_F(TrocaArquivosTeste, PollerRenamesOnlyTemporaryAnswersOfThreeLetters) {
  // None of these is a temporary name: two letters, an L (only A to J stand for digits), four
  // letters, a digit among the letters, and another base. Each file holds its own name, which lets
  // the loop below see that it was not touched.
  const char *ficam[] = {"reqtmp.AB", "reqtmp.ABL", "reqtmp.ABCD", "reqtmp.A1C", "outrotmp.ABC"};
  for (const char *nome : ficam) ASSERT_TRUE(WriteFile(root_ / (std::string("resp/") + nome), nome));
  MakeDir(root_ / "resp/reqtmp.CDE");  // not a file
  ASSERT_TRUE(WriteFile(root_ / "resp/reqtmp.BCD", "um"));
  // Lower-case letters are accepted as well: a, b and j give 0, 1 and 9. The final name 019
  // already exists and is replaced.
  ASSERT_TRUE(WriteFile(root_ / "resp/reqtmp.abj", "dois"));
  ASSERT_TRUE(WriteFile(root_ / "resp/req.019", "velho"));
  EXPECT_EQ(2, RenomeiaRespostasUmaVez(0));
  EXPECT_EQ("um", ReadFile(root_ / "resp/req.123"));
  EXPECT_EQ("dois", ReadFile(root_ / "resp/req.019")) << "over an existing answer";
  for (const char *nome : ficam) EXPECT_EQ(nome, ReadFile(root_ / (std::string("resp/") + nome)));
  EXPECT_TRUE(Exists(root_ / "resp/reqtmp.CDE"));
  EXPECT_EQ(0, RenomeiaRespostasUmaVez(1)) << "no secondary directory";
}

// Exchange mode 2 works in the working directory: every dot-named file matches.
class TrocaModoDois : public TrocaArquivosTeste {
 protected:
  void SetUp() override {
    // The base set-up loads mode TROCA_ARQUIVOS first. The configuration file is then overwritten
    // and read again, so the second mode must replace the first.
    TrocaArquivosTeste::SetUp();
    ASSERT_TRUE(WriteFile(root_ / "config/comunic.cnf", ComunicCnf(TROCA_OUTROS_ARQUIVOS, "", "")));
    ASSERT_EQ(1, LeComunicCnf());
    ASSERT_EQ(TROCA_OUTROS_ARQUIVOS, ConfiguracaoTilbex.modo_troca);
    // The working directory belongs to the whole process. It is saved before the change so that
    // TearDown can return to it.
    ASSERT_NE(nullptr, getcwd(anterior_, sizeof anterior_));
    MakeDir(root_ / "trabalho");
    ASSERT_EQ(0, chdir((root_ / "trabalho").c_str()));
  }
  void TearDown() override {
    // Leaves the scratch directory before the base class cleans up, so that later tests do not run
    // from inside it.
    ASSERT_EQ(0, chdir(anterior_));
    TrocaArquivosTeste::TearDown();
  }
  char anterior_[PATH_MAX] = "";
};

TEST_F(TrocaModoDois, OtherDotFilesAndDirectoriesStay) {
  ASSERT_TRUE(WriteFile(root_ / "trabalho/.keep", "manter"));
  MakeDir(root_ / "trabalho/.d");
  MakeDir(root_ / "trabalho/.015");
  ASSERT_TRUE(WriteFile(root_ / "trabalho/.012", ComPalavra("pedido")));
  // Only .012 is a request. Unlike the bad names with the base "req." above, .keep is not deleted
  // here, because the directory may hold files that have nothing to do with the exchange.
  std::vector<Lida> lidas = LeTodas(4);
  ASSERT_EQ(1u, lidas.size());
  EXPECT_EQ("pedido", lidas[0].msg);
  EXPECT_EQ("012", lidas[0].numero);
  EXPECT_EQ((std::vector<std::string>{".015", ".d", ".keep"}), List(root_ / "trabalho"));

  // The answer is written in the working directory too, under the request's name: it waits
  // there for its PDV and is not taken for the next request.
  RegPdv pdv = Slot(12, 1);
  const std::string envio = ComPalavra("resposta");
  EXPECT_EQ(static_cast<int32_t>(envio.size()),
            GravaArquivoResposta(&pdv, reinterpret_cast<const uint8_t *>(envio.data()),
                                 static_cast<int32_t>(envio.size())));
  // Request and answer share the name .012 here, so the reader must not take back what
  // GravaArquivoResposta just wrote. The next line checks that it did not delete it either.
  EXPECT_TRUE(LeTodas(2).empty());
  EXPECT_EQ(envio, ReadFile(root_ / "trabalho/.012"));

  // The PDV takes it and drops its next request under the same name.
  ASSERT_TRUE(WriteFile(root_ / "trabalho/novo", ComPalavra("outro pedido")));
  // The request is written in full under a name without a dot and then renamed over the answer.
  // The reader therefore sees either the old answer or the complete request, and must recognise
  // the latter although the name is unchanged.
  ASSERT_EQ(0, rename((root_ / "trabalho/novo").c_str(), (root_ / "trabalho/.012").c_str()));
  lidas = LeTodas(2);
  ASSERT_EQ(1u, lidas.size());
  EXPECT_EQ("outro pedido", lidas[0].msg);
}

TEST(NumeroPdvNomeRequisicao, TakesUpToThreeDigitsOfANonzeroNumber) {
  // `prefixo` is the length of the base, and the dot is expected right behind it: in "reqx12"
  // position 3 holds an x, so the name is refused. "REQ.5" passes, so the case of the base does
  // not matter.
  struct Caso {
    const char *nome;
    size_t prefixo;
    int aceito;
    const char *numero;
  } casos[] = {
      {"req.012", 3, 1, "012"}, {"REQ.5", 3, 1, "5"},      {".7", 0, 1, "7"},
      {"req.000", 3, 0, ""},
      {"req.", 3, 0, ""},        {"req.1a", 3, 0, ""},     {"req.-1", 3, 0, ""},
      {"req", 3, 0, ""},         {"reqx12", 3, 0, ""},     {".keep", 0, 0, ""},
  };
  for (const Caso &c : casos) {
    char numero[TROCA_TAM_NUMERO_PDV] = "x";
    EXPECT_EQ(c.aceito, NumeroPdvNomeRequisicao(c.nome, c.prefixo, numero)) << c.nome;
    // The number is compared only for accepted names; what the buffer holds after a refusal is not
    // part of the check.
    if (c.aceito) {
      EXPECT_STREQ(c.numero, numero) << c.nome;
    }
  }
}

}  // namespace
