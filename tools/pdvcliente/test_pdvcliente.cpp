// The test PDV's protection against the manager's own unit, in both directions, and its
// request building and item walk.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "pdvcliente.h"
#include "protecao_pdv.h"

namespace {

// A request of `tam` bytes that looks like one: version 3, digits in the terminal field.
std::vector<uint8_t> Mensagem(size_t tam, uint8_t semente) {
  // Neighbouring bytes differ by 37 or 38 modulo 256, and the seed shifts the whole pattern. `tam`
  // must be at least 12 for the fields written below.
  std::vector<uint8_t> m(tam);
  for (size_t i = 0; i < tam; ++i) m[i] = static_cast<uint8_t>(semente + i * 37 + (i >> 3));
  m[0] = 0x00;
  m[1] = 0x03;
  m[2] = 1;
  m[3] = 0x30;
  memcpy(&m[4], "00000042", 8);
  return m;
}

// Sizes around every boundary of both schemes: bodies below 8 and 12, exact multiples, tails,
// and enough groups to pass the key-material refills.
const size_t kTamanhos[] = {30, 33, 37, 41, 42, 45, 46, 47, 50, 58, 70, 100, 301, 1000};

// The client protects and the manager's DecodificaMsgPdv reads back, for each way and size. The
// length, the flags and every byte must return as they were.
TEST(ProtecaoCliente, OGerenciadorLeOQueOClienteProtege) {
  struct Caso {
    uint32_t protecao;
    uint32_t flags;
  } casos[] = {{PC_PROTECAO_ENCADEADA, 1}, {PC_PROTECAO_ESQUEMA1, 0x81},
               {PC_PROTECAO_ESQUEMA2, 0x82}};
  for (const Caso &c : casos) {
    for (size_t tam : kTamanhos) {
      std::vector<uint8_t> original = Mensagem(tam, static_cast<uint8_t>(tam));
      std::vector<uint8_t> buf = original;
      // The 64 spare bytes leave room for the 13 an envelope adds.
      buf.resize(tam + 64);
      size_t novo = 0;
      ASSERT_EQ(PC_ProtegeMensagem(buf.data(), tam, buf.size(), c.protecao, &novo), 0);
      EXPECT_EQ(novo, c.protecao == PC_PROTECAO_ENCADEADA ? tam : tam + 13);
      // Guards against a protection that reports success but leaves the message as it was.
      EXPECT_NE(memcmp(buf.data(), original.data(), tam), 0) << tam;
      // 99 is none of the expected values, so a call that leaves flags unwritten fails the
      // comparison below.
      uint32_t flags = 99;
      int32_t plano = DecodificaMsgPdv(buf.data(), static_cast<int32_t>(novo), &flags);
      ASSERT_EQ(plano, static_cast<int32_t>(tam)) << c.protecao << " " << tam;
      EXPECT_EQ(flags, c.flags) << tam;
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + plano), original)
          << c.protecao << " " << tam;
    }
  }
}

// The opposite direction. The third case expects scheme '1' but gets a '2' envelope, which shows
// that the marker wins over the expectation; the fourth adds the long lead, reported as 0x8000 on
// top of 0x82.
TEST(ProtecaoCliente, OClienteLeOQueOGerenciadorProtege) {
  struct Caso {
    uint32_t flags;
    uint32_t esperada;
    uint32_t achada;
  } casos[] = {{0, PC_PROTECAO_PLANA, 0},
               {1, PC_PROTECAO_ENCADEADA, 1},
               {0x82, PC_PROTECAO_ESQUEMA1, 0x82},
               {0x8082, PC_PROTECAO_ESQUEMA2, 0x8082}};
  for (const Caso &c : casos) {
    for (size_t tam : kTamanhos) {
      std::vector<uint8_t> original = Mensagem(tam, static_cast<uint8_t>(3 * tam));
      std::vector<uint8_t> buf = original;
      // The manager may add more than the client does, so the room comes from its own constant.
      buf.resize(tam + PROT_MAX_ACRESCIMO);
      int32_t protegido = CodificaMsgPdv(buf.data(), static_cast<int32_t>(tam), c.flags);
      size_t novo = 0;
      uint32_t achada = 99;
      ASSERT_EQ(PC_DesprotegeMensagem(buf.data(), static_cast<size_t>(protegido), c.esperada,
                                      &novo, &achada),
                0)
          << c.flags << " " << tam;
      EXPECT_EQ(achada, c.achada);
      ASSERT_EQ(novo, tam);
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + tam), original)
          << c.flags << " " << tam;
    }
  }
}

TEST(ProtecaoCliente, EnvelopeAlteradoOuCurtoERecusado) {
  std::vector<uint8_t> buf = Mensagem(80, 7);
  buf.resize(80 + PROT_MAX_ACRESCIMO);
  int32_t protegido = CodificaMsgPdv(buf.data(), 80, 0x82);
  // One flipped bit in the ciphered region is enough for the CRC pair to stop matching.
  buf[40] ^= 0x01;
  size_t novo = 0;
  uint32_t achada = 0;
  EXPECT_EQ(PC_DesprotegeMensagem(buf.data(), static_cast<size_t>(protegido), 0x82, &novo,
                                  &achada),
            74);
  buf = Mensagem(80, 7);
  buf.resize(96);
  ASSERT_EQ(PC_ProtegeMensagem(buf.data(), 80, buf.size(), PC_PROTECAO_ESQUEMA2, &novo), 0);
  buf[7] = '7';  // a scheme the client does not know
  EXPECT_EQ(PC_DesprotegeMensagem(buf.data(), novo, 0x82, &novo, &achada), 74);
  // The envelope needs 80 + 13 = 93 bytes, so 92 is one short; the next line is one byte under the
  // 30-byte minimum.
  EXPECT_EQ(PC_ProtegeMensagem(buf.data(), 80, 92, PC_PROTECAO_ESQUEMA1, &novo), 34);
  EXPECT_EQ(PC_ProtegeMensagem(buf.data(), 29, 96, PC_PROTECAO_ENCADEADA, &novo), 22);
}

// Collects the visited items as type and text. Visita is static so that it fits the callback type,
// and finds its object through ctx.
struct Itens {
  std::vector<std::pair<char, std::string>> lidos;
  static void Visita(void *ctx, uint8_t tipo, const uint8_t *d, size_t n) {
    static_cast<Itens *>(ctx)->lidos.emplace_back(static_cast<char>(tipo),
                                                  std::string(reinterpret_cast<const char *>(d), n));
  }
};

// Builds a request and checks its header and card offset, then walks a handmade reply, first whole
// and then with a broken last item.
TEST(PdvCliente, RequisicaoEItens) {
  const char *campos[] = {"265", "ADM", "4111111111111111=2512", "VALOR:100"};
  // The short terminal must come out padded with spaces to 8 characters, and the null PDV number
  // as "000".
  PC_Requisicao req{0x0300, 1, 0x30, "42", nullptr, "12345678"};
  uint8_t buf[256];
  size_t tam = 0;
  ASSERT_EQ(PC_MontaRequisicao(&req, campos, 4, 2, buf, sizeof buf, &tam), 0);
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(buf);
  EXPECT_EQ(std::string(h->terminal, 8), "42      ");
  EXPECT_EQ(std::string(h->num_pdv, 3), "000");
  // "265" and "ADM" take 4 bytes each with their terminators, so the card field, index 2, starts
  // at 8 in the data area.
  EXPECT_EQ(PdvOffsetCartao(h), 8);
  EXPECT_EQ(PdvTamDados(h), tam - 30);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf + 30 + 8)), campos[2]);
  // The header's 30 bytes and the card's 21 characters alone exceed the 40 offered.
  EXPECT_EQ(PC_MontaRequisicao(&req, campos, 4, -1, buf, 40, &tam), 34);

  // A reply: a short 'D', a long 'R' of 300 bytes, a short 'H'; then a broken item.
  std::string dados = std::string("\x09" "DAPROVADA", 10);
  std::string longo(300, 'r');
  // A long item has the mark 01 'X', then a 16-bit length, low byte first. The length counts the
  // type byte too: 1 + 300 = 301, stored as 2D 01. The short items follow the same rule, with 9
  // for 'D' and the 8 letters of APROVADA.
  dados += std::string("\x01X", 2) + std::string(1, static_cast<char>(301 & 0xFF)) +
           std::string(1, static_cast<char>(301 >> 8)) + "R" + longo;
  dados += std::string("\x03H00", 4);
  // Thirty zero bytes stand for the header; the data length is the only field the test fills in.
  std::vector<uint8_t> msg(30, 0);
  msg.insert(msg.end(), dados.begin(), dados.end());
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(msg.data()), static_cast<uint16_t>(dados.size()));
  Itens itens;
  EXPECT_EQ(PC_PercorreItens(msg.data(), msg.size(), Itens::Visita, &itens), 3);
  ASSERT_EQ(itens.lidos.size(), 3u);
  EXPECT_EQ(itens.lidos[0], std::make_pair('D', std::string("APROVADA")));
  EXPECT_EQ(itens.lidos[1], std::make_pair('R', longo));
  EXPECT_EQ(itens.lidos[2], std::make_pair('H', std::string("00")));
  // The length byte announces 9 bytes and none follow. The header's length grows by one as well,
  // so that the stray byte lies inside the data area.
  msg.push_back(9);  // an item that runs past the end
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(msg.data()),
                    static_cast<uint16_t>(dados.size() + 1));
  // A null visitor only checks the structure; the result is -1, not the count of the three good
  // items before the break.
  EXPECT_EQ(PC_PercorreItens(msg.data(), msg.size(), nullptr, nullptr), -1);
}

}  // namespace
