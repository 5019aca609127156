// The administration tool's request and answer files: forwarding to the modules (recorded
// through a wrapped envia_msg_morvo by despacha_teste.h's recorder), the "Cartao Invalido"
// answers and the answer files.
#include "arquivos_adm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "configuracao.h"
#include "despacha_teste.h"
#include "morvo_test_files.h"
#include "mensagem_pdv.h"
#include "pdv_layout.h"
#include "protecao_pdv.h"
#include "reg_pdv.h"

namespace {

// The module link, recorded by despacha_teste.h (every forward is taken); read once the calls
// returned.
std::vector<despacha_teste::Encaminhada> &g_envios = despacha_teste::Modulos().encaminhadas;

using morvo_test::ReadFile;
using morvo_test::ScratchRoot;
using morvo_test::WriteFile;

// A request of the current layout: header, then `dados`.
std::string Requisicao(uint8_t tipo, uint8_t codigo, const char *terminal,
                       const std::string &dados) {
  // Lays out a 30-byte header and the data. Bytes 0-1 are the version word, low byte first, so 05
  // 02 reads 0x0205; bytes 28-29 hold the data length in the same order. Bytes 16-17 get 0x11 0x22
  // so that a test can tell whether forwarding cleared them.
  std::string m(PDV_TAM_HEADER, '\0');
  m[0] = 0x05;
  m[1] = 0x02;
  m[2] = static_cast<char>(tipo);
  m[3] = static_cast<char>(codigo);
  // Copies exactly 8 bytes without looking for a terminator, so a caller must pass at least 8;
  // this also lets a terminal contain NULs.
  memcpy(&m[4], terminal, 8);
  memcpy(&m[12], "001", 3);
  m[16] = 0x11;
  m[17] = 0x22;
  memcpy(&m[20], "00000001", 8);
  m[28] = static_cast<char>(dados.size() & 0xFF);
  m[29] = static_cast<char>(dados.size() >> 8);
  return m + dados;
}

// The word is a parameter of its own so that a test can make it disagree with the message: 60000
// is stored as 60 EA whatever the size of `msg`.
std::string ComPalavra(const std::string &msg, uint16_t palavra) {
  std::string f(2, '\0');
  f[0] = static_cast<char>(palavra & 0xFF);
  f[1] = static_cast<char>(palavra >> 8);
  return f + msg;
}
std::string ComPalavra(const std::string &msg) {
  // The length has to fit 16 bits; a message of 65536 bytes or more would get a wrapped word.
  return ComPalavra(msg, static_cast<uint16_t>(msg.size()));
}

uint16_t PalavraDe(const std::string &s, size_t pos) {
  // Each byte goes through uint8_t first, because a plain char may be signed and a byte from 0x80
  // up would otherwise spread its sign over the high half.
  return static_cast<uint16_t>(static_cast<uint8_t>(s[pos]) |
                               (static_cast<uint8_t>(s[pos + 1]) << 8));
}

// gtest builds a new fixture object for each test, so `root_` starts out fresh, while the
// configuration and the recorder belong to the whole process and have to be reset by hand.
class ArquivosAdm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir((root_ / "tmp").c_str(), 0755));
    InicializaConfiguracao();
    despacha_teste::Modulos().Limpa();
  }
  // One test leaves `protege_resposta_adm` at 1, so the configuration is initialised again on the
  // way out.
  void TearDown() override { InicializaConfiguracao(); }

  // Requests are named by their type number and answers by the last three characters of the
  // terminal: terminal 00000998 is answered in morvo_rx.998.
  std::string Tx(int tipo) const { return root_ / ("tmp/morvo_tx." + std::to_string(tipo)); }
  std::string Rx(const char *sufixo) const { return root_ / (std::string("tmp/morvo_rx.") + sufixo); }

  // Drops the request file and runs one pass of the poller.
  void Processa(int tipo, const std::string &conteudo) {
    // A failed ASSERT here returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(WriteFile(Tx(tipo), conteudo));
    // The pass counts a file even when its request is ignored or refused, so 1 means consumed, not
    // forwarded.
    EXPECT_EQ(1, ProcessaArquivosAdmUmaVez());
    EXPECT_FALSE(morvo_test::Exists(Tx(tipo))) << "the request file is consumed";
  }

  ScratchRoot root_;
};

TEST_F(ArquivosAdm, AnswerFileIsNamedByTheTerminalAndWrittenWhole) {
  // The literal is split because a hex escape takes in all the hex digits that follow, and D, a, b
  // and c are hex digits too. With 5 data bytes the message has 35 bytes and the call returns 37,
  // the length word included.
  std::string resposta = Requisicao(0, 5, "00000998", std::string("\x05" "Dabc", 5));
  EXPECT_EQ(static_cast<int32_t>(resposta.size() + 2),
            GravaRespostaAdm(reinterpret_cast<const uint8_t *>(resposta.data()),
                             static_cast<int32_t>(resposta.size())));
  EXPECT_EQ(ComPalavra(resposta), ReadFile(Rx("998")));
  EXPECT_FALSE(morvo_test::Exists(Rx("tmp")));

  // A later answer replaces the earlier one.
  std::string outra = Requisicao(0, 6, "00000998", "");
  // The second answer is 5 bytes shorter than the first, so a tail left over from the old content
  // would show in the comparison.
  GravaRespostaAdm(reinterpret_cast<const uint8_t *>(outra.data()),
                   static_cast<int32_t>(outra.size()));
  EXPECT_EQ(ComPalavra(outra), ReadFile(Rx("998")));
}

// The last three characters of the terminal become part of a path: 00000/.. would give
// morvo_rx./.. and 000009 followed by two NULs would cut the name short. Such terminals must yield
// 0 and create nothing.
TEST_F(ArquivosAdm, AnswerWhoseTerminalCannotNameAFileIsRefused) {
  struct Caso {
    const char *terminal;
  } casos[] = {{"00000/.."}, {"00000\\.."}, {"00000   "}, {"000009\0\0"},
               // the temporary answer's own name, in either case
               {"00000tmp"}, {"00000TmP"}};
  for (const Caso &c : casos) {
    std::string resposta = Requisicao(0, 5, c.terminal, "");
    EXPECT_EQ(0, GravaRespostaAdm(reinterpret_cast<const uint8_t *>(resposta.data()),
                                  static_cast<int32_t>(resposta.size())))
        << c.terminal;
  }
  std::vector<std::string> nomes = morvo_test::List(root_ / "tmp");
  // `front()` is evaluated just when the check fails, that is, when the list has an element, so
  // the empty case does not touch it.
  EXPECT_TRUE(nomes.empty()) << nomes.front();
  // Shorter than a header: nothing to name it by.
  EXPECT_EQ(0, GravaRespostaAdm(reinterpret_cast<const uint8_t *>("\0\0\0"), 3));
}

TEST_F(ArquivosAdm, RequestNameThatIsNotAFileNeverStopsThePoller) {
  // Anyone who can drop files for the tool can also leave a FIFO under a request's name; opening
  // it for reading must not wait for a writer.
  const std::string fifo = Tx(ADM_PARAMETROS);
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // The pass runs on a second thread so that a blocked open shows up as a timeout here instead of
  // hanging the whole test program.
  std::future<int> passo = std::async(std::launch::async, [] { return ProcessaArquivosAdmUmaVez(); });
  if (passo.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the blocked open through so the pass can end, then fail.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Opening the write end, even briefly, releases a reader stuck in open. Without it `wait()`
    // below, and the future's destructor too, would never return.
    if (fd >= 0) close(fd);
    passo.wait();
    FAIL() << "the poller waited on the FIFO";
  }
  // An entry that is skipped does not count as a processed request, so this pass yields 0.
  EXPECT_EQ(0, passo.get());
  EXPECT_TRUE(morvo_test::Exists(fifo)) << "an entry that is not a file is left alone";
  EXPECT_TRUE(g_envios.empty());
}

TEST_F(ArquivosAdm, ParametersGoToNetworkOneOrAreRefusedWhileItIsDown) {
  // The explicit length 4 keeps the trailing NUL as data, which shows that the message is
  // forwarded by length and not as a C string.
  std::string req = Requisicao(1, 7, "00000999", std::string("abc\0", 4));
  LigaLinkRede(1);
  Processa(ADM_PARAMETROS, ComPalavra(req));
  ASSERT_EQ(1u, g_envios.size());
  EXPECT_EQ(1, g_envios[0].rede);
  EXPECT_EQ(req, g_envios[0].msg);
  EXPECT_EQ(nullptr, g_envios[0].pdv);
  EXPECT_EQ(0, g_envios[0].sem_reconexao);
  EXPECT_GE(g_envios[0].capacidade, 1024 + 512 - 2);
  // The answer file is for refusals at this stage: a request that was taken by the module leaves
  // none.
  EXPECT_FALSE(morvo_test::Exists(Rx("999")));

  DesligaLinkRede(1);
  // The recorder still holds the first forward; without this the empty check below would fail.
  g_envios.clear();
  Processa(ADM_PARAMETROS, ComPalavra(req));
  EXPECT_TRUE(g_envios.empty());
  std::string rx = ReadFile(Rx("999"));
  // 49 is the 2-byte length word, the 30-byte header and 17 bytes of data. The word counts what
  // follows it, hence 47, and the data starts at 2 + 30 = 32.
  ASSERT_EQ(49u, rx.size());
  EXPECT_EQ(47, PalavraDe(rx, 0));
  EXPECT_EQ(255, static_cast<uint8_t>(rx[2 + PDV_POS_TIPO_MSG]));
  EXPECT_EQ(17, PalavraDe(rx, 2 + PDV_POS_TAM_DADOS));
  EXPECT_EQ(std::string("\x10" "DCartao Invalido"), rx.substr(32));
  EXPECT_EQ(req.substr(0, 2), rx.substr(2, 2)) << "the request's header is kept";
}

// The forwarded length is the smaller of the length word and the file size less 2, and it must
// reach 30. Word 60000 in a 100-byte file gives 98; the same word in a 31-byte file gives 29,
// which is dropped.
TEST_F(ArquivosAdm, ForwardedLengthIsTheLengthWordNeverPastWhatWasRead) {
  // With the link up, a request that is not forwarded was turned away for its length and not for
  // the network.
  LigaLinkRede(1);
  std::string msg = Requisicao(1, 7, "00000999", std::string(68, 'x'));  // 98 bytes
  struct Caso {
    uint16_t palavra;
    size_t arquivo;   // bytes of the file
    int esperado;     // bytes forwarded, -1 none
  } casos[] = {
      {60000, 100, 98},  // the word claims more than the file holds
      {40, 100, 40},     // the word is shorter: it holds
      {29, 100, -1},     // below a header after the clamp
      {60000, 31, -1},   // file shorter than the minimum
      {30, 32, 30},      // the smallest request
  };
  for (const Caso &c : casos) {
    g_envios.clear();
    // The full file is 100 bytes, 2 for the word and 98 for the message; cutting it afterwards
    // leaves the word as claimed.
    std::string arquivo = ComPalavra(msg, c.palavra).substr(0, c.arquivo);
    EXPECT_EQ(c.esperado < 0 ? 0 : 1,
              TrataRequisicaoAdm(ADM_PARAMETROS,
                                 reinterpret_cast<const uint8_t *>(arquivo.data()),
                                 arquivo.size()))
        << c.palavra << "/" << c.arquivo;
    if (c.esperado < 0) {
      EXPECT_TRUE(g_envios.empty());
    } else {
      ASSERT_EQ(1u, g_envios.size());
      EXPECT_EQ(msg.substr(0, c.esperado), g_envios[0].msg);
    }
  }
  // A request of bad length is dropped silently; it does not get the refusal answer that a network
  // being down produces.
  EXPECT_FALSE(morvo_test::Exists(Rx("999")));
}

TEST_F(ArquivosAdm, RequestsThatMustNotBeForwardedAreIgnored) {
  // Every link is raised so that an empty recorder can only come from the request itself being
  // dropped.
  for (int rede = 1; rede < TLX_NUM_REDES; ++rede) LigaLinkRede(rede);
  std::string ff = Requisicao(1, 7, "00000999", "12");
  ff[0] = ff[1] = '\xFF';
  // Each request type accepts its own terminal: parameters are taken from 999, the summary from
  // 998 and the detailed query from 901, as the other tests show. Here the terminals are mixed up.
  struct Caso {
    int tipo;
    std::string msg;
  } casos[] = {
      {ADM_PARAMETROS, ff},                                  // the queue's continuation mark
      {ADM_PARAMETROS, Requisicao(1, 7, "00000998", "12")},  // another terminal
      {ADM_RESUMO, Requisicao(1, 1, "00000999", "12")},
      {ADM_CONSULTA_DETALHADA, Requisicao(1, 1, "00000998", "12")},
  };
  for (const Caso &c : casos) {
    Processa(c.tipo, ComPalavra(c.msg));
  }
  EXPECT_TRUE(g_envios.empty());
  // The listing covers the request files as well, so it also shows that ignored requests do not
  // pile up.
  EXPECT_TRUE(morvo_test::List(root_ / "tmp").empty()) << "no answer either";
}

TEST_F(ArquivosAdm, SummaryWithCodeOneGoesToEveryNetworkUpFirstWithCodeOne) {
  // Networks 2 and 4 stay down in the middle of the range, which shows that the walk skips them
  // and goes on.
  for (int rede : {1, 3, 5}) LigaLinkRede(rede);
  std::string req = Requisicao(1, 1, "00000998", "");
  Processa(ADM_RESUMO, ComPalavra(req));
  ASSERT_EQ(3u, g_envios.size());
  const int32_t redes[] = {1, 3, 5};
  // The first network that is up gets the request with code 1 as it came; the ones after it get
  // code 3.
  const uint8_t codigos[] = {1, 3, 3};
  for (size_t i = 0; i < 3; ++i) {
    const std::string &m = g_envios[i].msg;
    EXPECT_EQ(redes[i], g_envios[i].rede);
    EXPECT_EQ(codigos[i], static_cast<uint8_t>(m[PDV_POS_CODIGO_TRN])) << i;
    // The request carried 0x11 0x22 here, so zeros mean that forwarding cleared both bytes. From
    // byte 18 on the message must be unchanged.
    EXPECT_EQ(0, m[16]);
    EXPECT_EQ(0, m[17]);
    EXPECT_EQ(req.substr(18), m.substr(18));
  }
}

TEST_F(ArquivosAdm, SingleSummaryGoesToTheNetworkItNames) {
  // For type 1 the number is read up to the first character that is not a digit, so 7x gives 7.
  // For the other types the ten spaces push the code to 30 + 10 = 40, and a letter in the tens
  // place counts from ten: A1 is 10 * 10 + 1 = 101.
  struct Caso {
    uint8_t tipo_msg;
    std::string dados;
    int32_t rede;
  } casos[] = {
      {1, std::string("\x05" "77", 3), 5},       // a byte below '0' is the network itself
      {1, "12", 12},                             // otherwise the decimal value of the data
      {1, "7x", 7},
      {2, std::string(10, ' ') + "11", 11},      // other types: the code at bytes 40-41
      {2, std::string(10, ' ') + "A1", 101},
  };
  for (const Caso &c : casos) {
    // One link is up at a time, so a request sent towards a wrong network would find it down and
    // leave the recorder empty.
    LigaLinkRede(c.rede);
    g_envios.clear();
    Processa(ADM_RESUMO, ComPalavra(Requisicao(c.tipo_msg, 2, "00000998", c.dados)));
    ASSERT_EQ(1u, g_envios.size()) << c.dados;
    EXPECT_EQ(c.rede, g_envios[0].rede) << c.dados;
    EXPECT_EQ(0, g_envios[0].msg[16]);
    EXPECT_EQ(0, g_envios[0].msg[17]);
    DesligaLinkRede(c.rede);
  }
  // The named network is down: the tool is told at once.
  Processa(ADM_RESUMO, ComPalavra(Requisicao(1, 2, "00000998", "12")));
  std::string rx = ReadFile(Rx("998"));
  ASSERT_EQ(49u, rx.size());
  EXPECT_EQ(std::string("\x10" "DCartao Invalido"), rx.substr(32));
}

// An old-layout detailed query: 22-byte header, data length at 20-21, the data from 22.
std::string ConsultaAntiga(uint8_t codigo, const std::string &dados) {
  // The old header lacks the 8-byte field that the current one has before the data length, which
  // is why the length sits at 20 instead of 28 and the header is 22 bytes instead of 30.
  std::string m(PDV_TAM_HEADER_ANTIGO, '\0');
  m[0] = 0x05;
  m[1] = 0x01;
  m[2] = 1;
  m[3] = static_cast<char>(codigo);
  memcpy(&m[4], "00000901", 8);
  memcpy(&m[12], "001", 3);
  // Just the low byte of the length is stored and byte 21 stays 0, so the data must be under 256
  // bytes.
  m[20] = static_cast<char>(dados.size());
  return m + dados;
}

TEST_F(ArquivosAdm, ProtectedOldHeaderQueryIsAnsweredInTheOldHeader) {
  // The request is protected in both rounds; the switch decides only how the answer is written.
  for (int protege : {0, 1}) {
    SCOPED_TRACE(protege);
    ConfiguracaoTilbex.protege_resposta_adm = protege;
    LigaLinkRede(ADM_REDE_CONSULTA);
    g_envios.clear();
    std::string dados = "consulta detalhada";
    std::string antiga = ConsultaAntiga(5, dados);
    std::string protegida = antiga;
    ASSERT_EQ(static_cast<int32_t>(antiga.size()),
              CodificaMsgPdv(reinterpret_cast<uint8_t *>(&protegida[0]),
                             static_cast<int32_t>(protegida.size()), PROT_FLAGS_ENCADEADO));
    // If encoding had left the bytes as they were, the checks below would pass without any
    // decoding taking place.
    ASSERT_NE(antiga, protegida);
    Processa(ADM_CONSULTA_DETALHADA, ComPalavra(protegida));

    // The module gets the plain request in the current layout.
    ASSERT_EQ(1u, g_envios.size());
    EXPECT_EQ(ADM_REDE_CONSULTA, g_envios[0].rede);
    const std::string &m = g_envios[0].msg;
    // Conversion inserts eight '0' characters before the data length, so the 40-byte query is
    // forwarded as 48 bytes.
    ASSERT_EQ(antiga.size() + 8, m.size());
    EXPECT_EQ(std::string("00000000"), m.substr(PDV_POS_EMPRESA, 8));
    EXPECT_EQ(dados, m.substr(PDV_TAM_HEADER));

    // Its answer goes back in the old layout, byte-chained when the switch is on.
    const std::string item = "\x14" "Dresultado da consulta";  // 21 bytes
    // The answer is built on the header that the module received, in the current layout; turning
    // it back into the old one is left to the call that writes the file.
    std::string resposta = m.substr(0, PDV_TAM_HEADER) + item;
    resposta[PDV_POS_TIPO_MSG] = 0;
    resposta[PDV_POS_TAM_DADOS] = static_cast<char>(item.size());
    GravaRespostaAdm(reinterpret_cast<const uint8_t *>(resposta.data()),
                     static_cast<int32_t>(resposta.size()));
    std::string rx = ReadFile(Rx("901"));
    // The file is 8 bytes shorter than the answer handed in, plus 2 for the length word, which
    // must count the shortened message.
    ASSERT_EQ(2 + resposta.size() - 8, rx.size());
    EXPECT_EQ(resposta.size() - 8, PalavraDe(rx, 0));
    std::string corpo = rx.substr(2);
    // The length word stays outside the chaining, so it is read first and the chain is undone from
    // the message's first byte.
    if (protege) DesencadeiaBytes(reinterpret_cast<uint8_t *>(&corpo[0]), corpo.size());
    EXPECT_EQ(0x0105, PalavraDe(corpo, 0)) << "the version word as the request had it";
    EXPECT_EQ(item.size(), PalavraDe(corpo, PDV_POS_TAM_DADOS_ANTIGO));
    EXPECT_EQ(item, corpo.substr(PDV_TAM_HEADER_ANTIGO));
  }
}

TEST_F(ArquivosAdm, DetailedQueryWhileNetworkElevenIsDownGetsTheOldHeaderRefusal) {
  Processa(ADM_CONSULTA_DETALHADA, ComPalavra(ConsultaAntiga(5, "xyz")));
  EXPECT_TRUE(g_envios.empty());
  std::string rx = ReadFile(Rx("901"));
  // The same refusal as for the current layout, less the 8 bytes: 22 of header and 17 of data,
  // after the 2-byte word.
  ASSERT_EQ(2u + 47 - 8, rx.size());
  EXPECT_EQ(255, static_cast<uint8_t>(rx[2 + PDV_POS_TIPO_MSG]));
  EXPECT_EQ(17, PalavraDe(rx, 2 + PDV_POS_TAM_DADOS_ANTIGO));
  EXPECT_EQ(std::string("\x10" "DCartao Invalido"), rx.substr(2 + PDV_TAM_HEADER_ANTIGO));

  // With code 1 the query goes to every network up, as the summary does.
  for (int rede : {2, 4}) LigaLinkRede(rede);
  Processa(ADM_CONSULTA_DETALHADA, ComPalavra(ConsultaAntiga(1, "xyz")));
  ASSERT_EQ(2u, g_envios.size());
  EXPECT_EQ(2, g_envios[0].rede);
  EXPECT_EQ(1, g_envios[0].msg[PDV_POS_CODIGO_TRN]);
  EXPECT_EQ(4, g_envios[1].rede);
  EXPECT_EQ(3, g_envios[1].msg[PDV_POS_CODIGO_TRN]);
}

// The answers go to different files but pass through the same temporary name, so writers that
// overlapped there would spoil each other's content. Each thread uses its own letter and its own
// length, from 200 to 700 bytes, so a mixture shows in either.
TEST_F(ArquivosAdm, ConcurrentAnswersNeverMixTheirContent) {
  constexpr int kThreads = 6;
  constexpr int kVezes = 25;
  std::vector<std::string> respostas;
  for (int t = 0; t < kThreads; ++t) {
    // The single digit keeps the terminal at 8 characters, so the thread count must not go above
    // 10.
    std::string terminal = "00000A0" + std::to_string(t);
    respostas.push_back(Requisicao(0, 5, terminal.c_str(), std::string(200 + 100 * t, 'a' + t)));
  }
  std::vector<std::thread> threads;
  // Each thread writes to its own element and the main thread reads them after the joins, so no
  // lock is needed.
  std::vector<int> falhas(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kVezes; ++i) {
        const std::string &r = respostas[t];
        if (GravaRespostaAdm(reinterpret_cast<const uint8_t *>(r.data()),
                             static_cast<int32_t>(r.size())) != static_cast<int32_t>(r.size() + 2))
          ++falhas[t];
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(0, falhas[t]) << t;
    EXPECT_EQ(ComPalavra(respostas[t]), ReadFile(Rx(("A0" + std::to_string(t)).c_str()))) << t;
  }
}

}  // namespace
