// The manager's own answers and the sending of an answer: text and item answers as the PDV
// reads them over loopback TCP, the old header, the buffer checks, fragments and their pauses,
// the re-entry queue, the concentrator header and answer files, each through the way out of
// its slot's origin.
// ctest: run serial (the fragment test measures pauses)
#include "resposta_pdv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ambiente_bins.h"
#include "despacha_teste.h"
#include "link_conexao.h"
#include "mensagem_pdv.h"
#include "saida_pdv.h"
#include "troca_arquivos.h"

using namespace ambiente_bins;
using namespace despacha_teste;

namespace {

// Builds a request with a zeroed header, the few fields the tests look at, and tam_dados filler
// bytes that the header's data length agrees with.
std::string Requisicao(size_t tam_dados = 10) {
  std::string m(PDV_TAM_HEADER, '\0');
  uint8_t *p = reinterpret_cast<uint8_t *>(&m[0]);
  QD_PutUInt16Le(p, 0x0205);
  p[PDV_POS_TIPO_MSG] = 1;
  p[PDV_POS_CODIGO_TRN] = 0x30;
  memcpy(p + PDV_POS_TERMINAL, "00000001", 8);
  memcpy(p + PDV_POS_NUM_PDV, "001", 3);
  memcpy(p + PDV_POS_EMPRESA, "00000001", 8);
  QD_PutUInt16Le(p + PDV_POS_TAM_DADOS, static_cast<uint16_t>(tam_dados));
  return m + std::string(tam_dados, 'x');
}

// Each test gets its own connection and zeroed slot, and changes only the slot fields its case
// depends on; the ways out per origin are global and outlive a test.
class RespostaPdv : public ::testing::Test {
 protected:
  void SetUp() override {
    Reinicia();
    Modulos().Limpa();
    // The recording way out makes re-entered answers visible in Modulos().reentradas; TearDown
    // removes it so that no later test inherits it.
    DefineSaidaPdv(ORIGEM_PDV_REENTRADA, SaidaReentradaGravada);
    ASSERT_TRUE(conexao_.Pronta());
    conexao_.Liga(&slot_);
  }
  void TearDown() override { DefineSaidaPdv(ORIGEM_PDV_REENTRADA, nullptr); }
  static void TearDownTestSuite() { RemoveRaiz(); }

  ConexaoTcp conexao_;
  RegPdv slot_ = {};
};

// The answer is built over the request in the same buffer: the type byte becomes the result, the
// transaction code stays, and the data becomes a 'D' item with the text and an 'H' item with the
// code.
TEST_F(RespostaPdv, TextoSobreARequisicaoComResultadoDisplayEBlocoH) {
  struct Caso {
    int resultado;
    const char *codigo;
    std::string texto;
    uint32_t flags;
  };
  // The 254-character text is the longest that passes: an item's length byte also counts its type
  // letter, which makes 255.
  const Caso casos[] = {
      {255, "S1", "Rede Invalida", PROT_FLAGS_PLANO},
      {255, "S5", "Nao existe conf.", PROT_FLAGS_ENCADEADO},
      {1, "S1", "Erro modulo monitor pinpad", PROT_FLAGS_ENVELOPE | 2},
      {0, "S1", std::string(254, 'T'), PROT_FLAGS_PLANO},
  };
  for (const Caso &c : casos) {
    slot_.flags_protecao = c.flags;
    std::string req = Requisicao(3);
    // The buffer is exactly the answer's size. The 89 bytes are 2 for the 'D' item's length and
    // type, plus 87 for the whole 'H' item, so "Rede Invalida" gives 13 + 89 = 102 data bytes.
    std::vector<uint8_t> buffer(PDV_TAM_HEADER + c.texto.size() + 89);
    memcpy(buffer.data(), req.data(), req.size());
    ASSERT_EQ(RespondePdvTexto(buffer.data(), static_cast<int32_t>(buffer.size()), &slot_,
                               c.resultado, c.codigo, c.texto.c_str()),
              0);
    std::string r = conexao_.Resposta();
    ASSERT_EQ(r.size(), PDV_TAM_HEADER + c.texto.size() + 89) << c.texto;
    const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(r.data());
    EXPECT_EQ(h->tipo_msg, c.resultado);
    EXPECT_EQ(h->Codigo_trn, 0x30);
    EXPECT_EQ(PdvTamDados(h), c.texto.size() + 89);
    std::vector<Item> itens = Itens(r);
    ASSERT_EQ(itens.size(), 2u);
    EXPECT_EQ(itens[0].tipo, 'D');
    EXPECT_EQ(itens[0].dados, c.texto);
    EXPECT_EQ(itens[1].tipo, 'H');
    EXPECT_EQ(itens[1].dados, DadosH(c.codigo));
    // This offset skips the 'D' item, which is length, type and text, and lands on the length byte
    // of 'H': 86 is the type letter plus 85 data bytes.
    EXPECT_EQ(static_cast<uint8_t>(r[PDV_TAM_HEADER + c.texto.size() + 2]), 86);
  }
}

// Both refusals must come before the first write, because the buffer still holds the caller's
// request.
TEST_F(RespostaPdv, TextoQueNaoCabeNoBufferNaoEscreveNemEnvia) {
  std::string req = Requisicao(3);
  std::vector<uint8_t> buffer(req.begin(), req.end());
  buffer.resize(PDV_TAM_HEADER + 5 + 88);  // one byte short for "Texto"
  std::vector<uint8_t> antes = buffer;
  EXPECT_EQ(RespondePdvTexto(buffer.data(), static_cast<int32_t>(buffer.size()), &slot_, 255,
                             "S1", "Texto"),
            ERANGE);
  EXPECT_EQ(buffer, antes);
  EXPECT_FALSE(conexao_.TemDados(100));
  // This text would not fit in the buffer either, so EINVAL instead of ERANGE shows that the
  // text's length is checked before the room.
  EXPECT_EQ(RespondePdvTexto(buffer.data(), static_cast<int32_t>(buffer.size()), &slot_, 255,
                             "S1", std::string(255, 'x').c_str()),
            EINVAL);
}

// The items arrive as a count followed by type, data and size triples; the request only lends its
// header, and no buffer size is asked of the caller.
TEST_F(RespostaPdv, ItensDimensionadosPelosItens) {
  std::string grande(300, 'g');
  std::string req = Requisicao(0);
  ASSERT_EQ(RespondePdvItens(7, reinterpret_cast<const uint8_t *>(req.data()), &slot_, 3, 'D',
                             "abc", 3, 'Q', grande.data(), static_cast<int>(grande.size()), 'Z',
                             nullptr, 0),
            0);
  std::string r = conexao_.Resposta();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(static_cast<uint8_t>(r[PDV_POS_TIPO_MSG]), 7);
  std::vector<Item> itens = Itens(r);
  ASSERT_EQ(itens.size(), 3u);
  EXPECT_EQ(itens[0].tipo, 'D');
  EXPECT_EQ(itens[0].dados, "abc");
  EXPECT_EQ(itens[1].tipo, 'Q');
  EXPECT_EQ(itens[1].dados, grande);
  EXPECT_EQ(itens[2].tipo, 'Z');
  EXPECT_EQ(itens[2].dados, "");
  // Short items cost 2 bytes beyond their data, while the 300-byte one, too long for a single
  // length byte, costs 5: 5 + 305 + 2 = 312.
  EXPECT_EQ(PdvTamDados(reinterpret_cast<const HeaderPdv *>(r.data())), 5u + 305u + 2u);

  // A negative size is refused with nothing sent, whereas the null pointer with size 0 above is a
  // valid empty item.
  EXPECT_EQ(RespondePdvItens(0, reinterpret_cast<const uint8_t *>(req.data()), &slot_, 1, 'D',
                             "x", -1),
            EINVAL);
  EXPECT_FALSE(conexao_.TemDados(50));
}

TEST_F(RespostaPdv, RespostaMontadaPeloServico) {
  Grava("config/geral.002", "[HabilitacaoServicos]\nServicosDesabilitados=Z\n");
  // The list of disabled services is kept in memory, so it is loaded again after the file is
  // written here and after it is deleted at the end.
  CarregaServicosDesabilitados();
  slot_.flags_protecao = PROT_FLAGS_ENCADEADO;
  // The service's block, exactly as long as its answer: no room for the protection.
  std::string req = Requisicao(0);
  // The first length byte, 12, is the type letter plus the 11 characters of "Saldo 10,00"; with
  // its own byte the item takes 13, and both items together 16. The literal is split because 'D'
  // is a hex digit.
  std::string itens = std::string("\x0c" "DSaldo 10,00", 13) + std::string("\x02Zz", 3);
  std::vector<uint8_t> bloco(PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER + itens.size());
  memcpy(bloco.data() + PDV_TAM_PREFIXO_ELEMENTO, req.data(), PDV_TAM_HEADER);
  memcpy(bloco.data() + PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER, itens.data(), itens.size());
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(bloco.data() + PDV_TAM_PREFIXO_ELEMENTO);
  h->tipo_msg = 1;
  PdvDefineTamDados(h, static_cast<uint16_t>(itens.size()));
  // The block's leading word counts what follows the prefix, that is, the header and the 16 item
  // bytes.
  QD_PutUInt16Le(bloco.data(), static_cast<uint16_t>(bloco.size() - PDV_TAM_PREFIXO_ELEMENTO));
  const std::vector<uint8_t> antes = bloco;

  ASSERT_EQ(EnviaRespostaServico(&slot_, bloco.data(), static_cast<uint32_t>(bloco.size()),
                                 bloco.size()),
            0);
  std::string r = conexao_.Resposta();
  ASSERT_GE(r.size(), PDV_TAM_HEADER);
  EXPECT_EQ(static_cast<uint8_t>(r[PDV_POS_TIPO_MSG]), 1);
  std::vector<Item> recebidos = Itens(r);
  ASSERT_EQ(recebidos.size(), 1u);  // 'Z' is disabled
  EXPECT_EQ(recebidos[0].tipo, 'D');
  EXPECT_EQ(recebidos[0].dados, "Saldo 10,00");
  // Dropping 'Z' and protecting the answer must leave the service's own block untouched.
  EXPECT_EQ(bloco, antes);

  // A data length that is not the items' bytes is refused, and nothing goes out.
  PdvDefineTamDados(h, static_cast<uint16_t>(itens.size() + 1));
  EXPECT_EQ(EnviaRespostaServico(&slot_, bloco.data(), static_cast<uint32_t>(bloco.size()),
                                 bloco.size()),
            EINVAL);
  EXPECT_FALSE(conexao_.TemDados(50));
  Apaga("config/geral.002");
  CarregaServicosDesabilitados();
}

// A slot marked as old format gets the shorter header back, with the version word it came with
// (0x0105) and not the 0x0205 of the converted request, and the data length at its old position.
TEST_F(RespostaPdv, CabecalhoAntigoVoltaEGuardaCamposDoH) {
  slot_.formato_antigo = 1;
  slot_.versao_recebida = 0x0105;
  std::string h(85, '\0');
  // The pattern makes the slices readable: bytes 2 to 5 are "2345", 77 to 82 are "UVW012" and 83
  // to 84 are "34".
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<char>('0' + i % 40);
  std::string req = Requisicao(0);
  ASSERT_EQ(RespondePdvItens(0, reinterpret_cast<const uint8_t *>(req.data()), &slot_, 1, 'H',
                             h.data(), 85),
            0);
  std::string r = conexao_.Resposta();
  ASSERT_EQ(r.size(), PDV_TAM_HEADER_ANTIGO + 87);
  EXPECT_EQ(QD_LoadUInt16Le(reinterpret_cast<const uint8_t *>(r.data())), 0x0105);
  EXPECT_EQ(QD_LoadUInt16Le(reinterpret_cast<const uint8_t *>(r.data()) + PDV_POS_TAM_DADOS_ANTIGO),
            87);
  std::string area(reinterpret_cast<const char *>(slot_.area_h), sizeof slot_.area_h);
  // The four slices of 4, 6, 6 and 2 bytes lie end to end and fill all of area_h, 18 bytes; three
  // of them are also kept in fields of their own.
  EXPECT_EQ(area, h.substr(2, 4) + h.substr(6, 6) + h.substr(77, 6) + h.substr(83, 2));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(slot_.resultado_antigo_4), 4), h.substr(2, 4));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(slot_.resultado_antigo_6), 6), h.substr(77, 6));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(slot_.resultado_antigo_2), 2), h.substr(83, 2));
}

// A send buffer of `n` bytes: the length word and n - 2 message bytes.
std::vector<uint8_t> BufferEnvio(size_t n, size_t folga = RESPOSTA_FOLGA_ENVIO) {
  // The spare room after the n bytes is part of the capacity passed to EnviaRespostaPdv, which
  // needs it when something has to go in front of the message.
  std::vector<uint8_t> b(n + folga);
  QD_PutUInt16Le(b.data(), static_cast<uint16_t>(n - 2));
  for (size_t i = 2; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// With a limit of 100, 250 bytes leave as 100, 100 and 50, with two pauses of 50 ms between them.
TEST_F(RespostaPdv, FragmentosComPausas) {
  ConfiguracaoTilbex.tamanho_maximo_fragmento = 100;
  ConfiguracaoTilbex.intervalo_entre_fragmentos = 50;
  std::vector<uint8_t> b = BufferEnvio(250);
  auto inicio = std::chrono::steady_clock::now();
  // The send blocks during its pauses, so it runs on a thread of its own while this one reads and
  // takes the times.
  std::thread envio([&] { EXPECT_EQ(EnviaRespostaPdv(&slot_, b.data(), 250, static_cast<int32_t>(b.size())), 0); });
  // (milliseconds since the start, bytes so far) at every receive.
  std::vector<std::pair<long, size_t>> chegadas;
  std::string recebido;
  while (recebido.size() < 250 && conexao_.TemDados(2000)) {
    char t[512];
    ssize_t k = recv(conexao_.pdv(), t, sizeof t, 0);
    if (k <= 0) break;
    recebido.append(t, static_cast<size_t>(k));
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - inicio).count();
    chegadas.emplace_back(ms, recebido.size());
  }
  envio.join();
  ASSERT_EQ(recebido, std::string(b.begin(), b.begin() + 250));
  // The pieces end at 100 and 200 bytes, each followed by a pause of about 50 ms.
  std::vector<size_t> antes_da_pausa;
  for (size_t i = 1; i < chegadas.size(); ++i) {
    // One piece may arrive in several receives, so only a gap of 40 ms or more counts as a pause,
    // and the total before the gap is where the piece ended.
    if (chegadas[i].first - chegadas[i - 1].first >= 40) antes_da_pausa.push_back(chegadas[i - 1].second);
  }
  EXPECT_EQ(antes_da_pausa, (std::vector<size_t>{100, 200}));
  // Two pauses make 100 ms; the bound is a little lower because the times are cut to whole
  // milliseconds.
  EXPECT_GE(chegadas.back().first, 95);
}

TEST_F(RespostaPdv, ParaNoPrimeiroPedacoQueFalha) {
  ConfiguracaoTilbex.tamanho_maximo_fragmento = 100;
  // The long pause leaves time to end the connection between the first piece and the second.
  ConfiguracaoTilbex.intervalo_entre_fragmentos = 200;
  std::vector<uint8_t> b = BufferEnvio(250);
  int rc = -1;
  std::thread envio([&] { rc = EnviaRespostaPdv(&slot_, b.data(), 250, static_cast<int32_t>(b.size())); });
  EXPECT_EQ(conexao_.Le(100).size(), 100u);
  EncerraConexaoPdv(conexao_.socket_gerente(), conexao_.sequencia());
  envio.join();
  // A connection lost halfway gives ECONNRESET, unlike the ENOTCONN of a send that finds no
  // connection at its start. Reading rc is sound only after the join.
  EXPECT_EQ(rc, ECONNRESET);
  EXPECT_EQ(conexao_.Le(150, 200), "");
}

TEST_F(RespostaPdv, SemSocketNadaEnviado) {
  std::vector<uint8_t> b = BufferEnvio(40);
  for (int32_t socket : {0, -1}) {
    RegPdv s = slot_;
    s.socket = socket;
    EXPECT_EQ(EnviaRespostaPdv(&s, b.data(), 40, static_cast<int32_t>(b.size())), ENOTCONN);
  }
  // The socket is still open here, but a slot must match the connection's sequence number too,
  // since socket numbers are reused.
  RegPdv outra_sequencia = slot_;
  outra_sequencia.sequencia_conexao = static_cast<uint16_t>(slot_.sequencia_conexao + 1);
  EXPECT_EQ(EnviaRespostaPdv(&outra_sequencia, b.data(), 40, static_cast<int32_t>(b.size())),
            ENOTCONN);
  EXPECT_FALSE(conexao_.TemDados(100));
}

// For this origin the answer goes to the module's queue and not to the socket, and the queue's
// result becomes the result of the send.
TEST_F(RespostaPdv, ReentradaVaiParaAFilaDoModulo) {
  slot_.origem = ORIGEM_PDV_REENTRADA;
  slot_.rede_reentrada = 12;
  std::vector<uint8_t> b = BufferEnvio(40);
  EXPECT_EQ(EnviaRespostaPdv(&slot_, b.data(), 40, static_cast<int32_t>(b.size())), 0);
  Modulos().resultado_reentrada = EIO;
  EXPECT_EQ(EnviaRespostaPdv(&slot_, b.data(), 40, static_cast<int32_t>(b.size())), EIO);
  ASSERT_EQ(Modulos().reentradas.size(), 2u);
  // The queue gets the message without its 2-byte length word, so 38 of the 40 bytes.
  EXPECT_EQ(Modulos().reentradas[0], std::string(b.begin() + 2, b.begin() + 40));
  EXPECT_FALSE(conexao_.TemDados(50));

  // A text answer to a re-entered request is not protected.
  slot_.flags_protecao = PROT_FLAGS_ENVELOPE | 2;
  std::string req = Requisicao(0);
  std::vector<uint8_t> buffer(req.begin(), req.end());
  buffer.resize(200);
  Modulos().resultado_reentrada = 0;
  EXPECT_EQ(RespondePdvTextoS1(buffer.data(), 200, &slot_, 255, "Rede Invalida"), 0);
  ASSERT_EQ(Modulos().reentradas.size(), 3u);
  // The 132 bytes are the 30-byte header, the 13 characters of "Rede Invalida" and the 89 of item
  // overhead; they equal the caller's buffer, where the answer was built in the clear.
  EXPECT_EQ(Modulos().reentradas[2], std::string(buffer.begin(), buffer.begin() + 30 + 13 + 89));
}

TEST_F(RespostaPdv, PortaNacLevaCabecalhoNumPedaco) {
  ConfiguracaoTilbex.tamanho_maximo_fragmento = 10;
  slot_.tipo_porta = PORTA_PDV_NAC;
  memcpy(slot_.header_nac, "\x60\x01\x02\x03\x04", 5);
  std::vector<uint8_t> b = BufferEnvio(40);
  std::string original(b.begin(), b.begin() + 40);
  // The NAC port puts 7 bytes in front, so a 40-byte send needs a capacity of 47, and 46 is one
  // short.
  EXPECT_EQ(EnviaRespostaPdv(&slot_, b.data(), 40, 46), ERANGE);
  EXPECT_EQ(EnviaRespostaPdv(&slot_, b.data(), 40, static_cast<int32_t>(b.size())), 0);
  std::string r = conexao_.Le(47);
  // The big-endian word 0x002d is 45, the 5 header bytes plus the 40 sent. The two address pairs
  // of the received header change places: 01 02 03 04 goes back as 03 04 01 02.
  EXPECT_EQ(r, std::string("\x00\x2d\x60\x03\x04\x01\x02", 7) + original);
}

TEST_F(RespostaPdv, TrocaDeArquivosGravaAResposta) {
  ConfiguracaoTilbex.modo_troca = TROCA_ARQUIVOS;
  std::string dir = Raiz() + "/resp";
  fs::create_directories(dir);
  snprintf(ConfiguracaoTilbex.dir_resposta, sizeof ConfiguracaoTilbex.dir_resposta, "%s",
           dir.c_str());
  snprintf(ConfiguracaoTilbex.base_requisicao, sizeof ConfiguracaoTilbex.base_requisicao, "/req");
  slot_.origem = ORIGEM_PDV_ARQUIVO;
  // Without a socket the send can only succeed through the way out of the file origin.
  slot_.socket = -1;
  slot_.num_pdv = 12;
  slot_.diretorio_primario = 1;
  std::vector<uint8_t> b = BufferEnvio(40);
  // The file loop installs its way out when it starts; without it nothing is written.
  DefineSaidaPdv(ORIGEM_PDV_ARQUIVO, nullptr);
  EXPECT_EQ(EnviaRespostaPdv(&slot_, b.data(), 40, static_cast<int32_t>(b.size())), ENXIO);
  EXPECT_FALSE(fs::exists(dir + "/req.012"));
  DefineSaidaPdv(ORIGEM_PDV_ARQUIVO, SaidaRespostaArquivo);  // as the file loop does
  EXPECT_EQ(EnviaRespostaPdv(&slot_, b.data(), 40, static_cast<int32_t>(b.size())), 0);
  // The name joins the response directory, the request base and the PDV number in three digits.
  // The file keeps the length word, so all 40 bytes are there.
  EXPECT_EQ(Le("resp/req.012"), std::string(b.begin(), b.begin() + 40));
  // The exchange mode and the way out are global, so both are put back for the tests that follow.
  ConfiguracaoTilbex.modo_troca = TROCA_TCP;
  DefineSaidaPdv(ORIGEM_PDV_ARQUIVO, nullptr);
}

}  // namespace
