// The receipt of a confirmation: the manager and the module name a message by the same digest,
// also when the header claimed more data than came, and only a receipt reads as one.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "pdv_layout.h"
#include "recibo_pdv.h"

namespace {

std::vector<uint8_t> Confirmacao(uint8_t tipo, const char *dados) {
  std::vector<uint8_t> m(PDV_TAM_HEADER + strlen(dados) + 1, 0);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(m.data());
  PdvDefineVersao(h, 0x0205);
  h->tipo_msg = tipo;
  memcpy(h->terminal, "TERM0001", PDV_TAM_TERMINAL);
  memcpy(h->num_pdv, "001", PDV_TAM_NUM_PDV);
  memcpy(h->empresa, "00000001", PDV_TAM_EMPRESA);
  memcpy(m.data() + PDV_TAM_HEADER, dados, strlen(dados) + 1);
  PdvDefineTamDados(h, static_cast<uint16_t>(strlen(dados) + 1));
  return m;
}

TEST(ReciboPdv, TheReceiptNamesItsConfirmationAsTheReaderSawIt) {
  std::vector<uint8_t> enviada = Confirmacao(128, "1217123456");
  uint8_t recibo[PDV_TAM_RECIBO];
  ASSERT_EQ(MontaReciboPdv(enviada.data(), static_cast<uint32_t>(enviada.size()), recibo,
                           sizeof recibo),
            PDV_TAM_RECIBO);
  // The module's reader lowers a header that claims more data than came; bytes past the
  // header's length (a version-3 request's padding) are no part of the message.
  std::vector<uint8_t> lida = enviada;
  lida.push_back(0);
  lida.push_back(0);
  uint8_t esperado[PDV_TAM_DIGESTO], lido[PDV_TAM_DIGESTO];
  DigestoMsgPdv(lida.data(), static_cast<uint32_t>(lida.size()), esperado);
  ASSERT_EQ(LeReciboPdv(recibo, sizeof recibo, lido), 1);
  EXPECT_EQ(memcmp(lido, esperado, sizeof lido), 0);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(enviada.data());
  PdvDefineTamDados(h, 200);  // claims more than present
  DigestoMsgPdv(enviada.data(), static_cast<uint32_t>(enviada.size()), lido);
  EXPECT_EQ(memcmp(lido, esperado, sizeof lido), 0);

  // Another confirmation (another NSU, or another type) has another digest.
  for (const auto &outra : {Confirmacao(128, "1217123457"), Confirmacao(129, "1217123456")}) {
    DigestoMsgPdv(outra.data(), static_cast<uint32_t>(outra.size()), lido);
    EXPECT_NE(memcmp(lido, esperado, sizeof lido), 0);
  }
}

TEST(ReciboPdv, OnlyAReceiptReadsAsOneAndOnlyConfirmationsGetOne) {
  std::vector<uint8_t> c = Confirmacao(134, "1217000001");
  uint8_t recibo[PDV_TAM_RECIBO];
  ASSERT_EQ(MontaReciboPdv(c.data(), static_cast<uint32_t>(c.size()), recibo, sizeof recibo),
            PDV_TAM_RECIBO);
  EXPECT_EQ(MontaReciboPdv(c.data(), PDV_TAM_HEADER - 1, recibo, sizeof recibo), 0u);
  EXPECT_EQ(MontaReciboPdv(c.data(), static_cast<uint32_t>(c.size()), recibo, sizeof recibo - 1),
            0u);
  uint8_t d[PDV_TAM_DIGESTO];
  struct Caso {
    uint32_t posicao;
    uint8_t valor;
  } const kEstragos[] = {{PDV_POS_TIPO_MSG, 131},                 // a refusal's result
                         {PDV_POS_TAM_DADOS, PDV_TAM_DADOS_RECIBO + 1},
                         {PDV_TAM_HEADER, 'X'}};                  // not the mark
  for (const Caso &k : kEstragos) {
    uint8_t r[PDV_TAM_RECIBO];
    memcpy(r, recibo, sizeof r);
    r[k.posicao] = k.valor;
    EXPECT_EQ(LeReciboPdv(r, sizeof r, d), 0) << k.posicao;
  }
  EXPECT_EQ(LeReciboPdv(recibo, sizeof recibo - 1, d), 0);
  EXPECT_EQ(LeReciboPdv(recibo, sizeof recibo, d), 1);

  for (int tipo = 0; tipo < 256; ++tipo) {
    const bool esperado = (tipo >= 128 && tipo <= 131) || tipo == 134 || tipo == 135;
    EXPECT_EQ(PdvTipoComRecibo(static_cast<uint8_t>(tipo)), esperado ? 1 : 0) << tipo;
  }
}

}  // namespace
