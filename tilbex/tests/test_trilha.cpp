// Stripping the track-1 part of the card field per network.

#include "trilha.h"

#include <gtest/gtest.h>

#include "configuracao.h"
#include "requisicao_teste.h"
#include "servicos_rede.h"

using namespace requisicao_teste;

namespace {

// 24 bytes: a 16-digit number, '=' and seven digits. The cases below put the track-1 part, which
// starts with the byte 0x04, straight after it.
const std::string kTrilha2 = "4111111111111111=2512101";
// 31 bytes of track-1 part
const std::string kTrilha1Curta = std::string("\x04") + "B4111111111111111^NOME^2512101";
// Trailing filler of the card field. Networks that keep the track-1 part lose these four bytes.
const std::string kBrancos = "    ";
// A track-1 part of more than 105 bytes.
const std::string kTrilha1Longa = std::string("\x04") + "B4111111111111111^" +
                                  std::string(80, 'N') + "^2512101000000000000";

class Trilha : public ::testing::Test {
 protected:
  // Flags per network are global state, so they are cleared here: a flag set by one test must not
  // change what another test sees on the same network.
  void SetUp() override {
    InicializaConfiguracao();
    LimpaTodasFlagsRede();
  }
};

// Request 0x30 with the card in its second field and a field after it.
std::string Requisicao30(const std::string &cartao) {
  // The field after the card lets the tests see whether the bytes behind the removed part moved
  // down with it.
  Requisicao r;
  r.campos = {"1000", cartao, "DEPOIS"};
  r.offset_cartao = OffsetCampo(r.campos, 1);
  return Monta(r);
}

// One card field and what is left of it once RetiraTrilha1 ran for the network.
struct Caso {
  const char *nome;
  int32_t rede;
  std::string cartao;
  std::string esperado;  // the card field afterwards
};

TEST_F(Trilha, RemoveOuAparaPorRede) {
  // Three outcomes occur: the part from 0x04 to the end of the field goes, just the trailing
  // blanks go, or nothing changes. Without a 0x04 even the blanks stay. On network 5 a part of 119
  // bytes is dropped whole, while the short one of 31 bytes is kept.
  const Caso casos[] = {
      {"rede_comum_perde_trilha1", 1, kTrilha2 + kTrilha1Curta + kBrancos, kTrilha2},
      {"rede_5_apara_brancos", 5, kTrilha2 + kTrilha1Curta + kBrancos, kTrilha2 + kTrilha1Curta},
      {"rede_160_apara", 160, kTrilha2 + kTrilha1Curta + kBrancos, kTrilha2 + kTrilha1Curta},
      {"rede_5_sem_brancos", 5, kTrilha2 + kTrilha1Curta, kTrilha2 + kTrilha1Curta},
      {"rede_5_trilha_longa", 5, kTrilha2 + kTrilha1Longa, kTrilha2},
      {"rede_4_dolar_fica", 4, kTrilha2 + "\x04$" + kBrancos, kTrilha2 + "\x04$" + kBrancos},
      {"rede_4_apara", 4, kTrilha2 + kTrilha1Curta + kBrancos, kTrilha2 + kTrilha1Curta},
      {"rede_1_dolar_sai", 1, kTrilha2 + "\x04$" + kBrancos, kTrilha2},
      {"rede_6_apara", 6, kTrilha2 + kTrilha1Curta + kBrancos, kTrilha2 + kTrilha1Curta},
      {"sem_separador", 1, kTrilha2 + kBrancos, kTrilha2 + kBrancos},
      {"so_trilha1", 1, kTrilha1Curta, ""},
  };
  for (const Caso &c : casos) {
    std::string msg = Requisicao30(c.cartao);
    int32_t tamanho = Tam(msg);
    const int32_t removidos = RetiraTrilha1(Bytes(msg), &tamanho, c.rede);
    const std::string esperado = Requisicao30(c.esperado);
    // For the first case the field has 24 + 31 + 4 = 59 bytes and 24 remain, so 35 are reported as
    // removed.
    EXPECT_EQ(removidos, static_cast<int32_t>(c.cartao.size() - c.esperado.size())) << c.nome;
    ASSERT_EQ(tamanho, Tam(esperado)) << c.nome;
    // Everything else moved down whole, and the data length follows.
    EXPECT_EQ(msg.substr(0, tamanho), esperado) << c.nome;
    // The string keeps its old size, because the call shortens just the length in `tamanho`. The
    // bytes past that length are therefore still there to be checked.
    EXPECT_EQ(msg.substr(tamanho), std::string(removidos, '\0')) << c.nome << ": tail wiped";
  }
}

TEST_F(Trilha, Rede6ServidaPelaRede1PerdeATrilha) {
  // With this entry network 6 is treated as network 1: the same field that is merely trimmed in
  // the table above now loses its track-1 part.
  TabRedeServico[6] = 1;
  std::string msg = Requisicao30(kTrilha2 + kTrilha1Curta + kBrancos);
  int32_t tamanho = Tam(msg);
  RetiraTrilha1(Bytes(msg), &tamanho, 6);
  EXPECT_EQ(msg.substr(0, tamanho), Requisicao30(kTrilha2));
}

TEST_F(Trilha, RedeComFlag4MantemTudo) {
  LigaFlagRede(7, FLAG_REDE_TRILHA1);
  const std::string original = Requisicao30(kTrilha2 + kTrilha1Curta);
  std::string msg = original;
  int32_t tamanho = Tam(msg);
  EXPECT_EQ(RetiraTrilha1(Bytes(msg), &tamanho, 7), 0);
  EXPECT_EQ(msg, original);
  EXPECT_EQ(tamanho, Tam(original));
  // The message was left untouched, so the same buffer serves again: with the flag gone, the call
  // does remove bytes.
  LimpaFlagsRede(7);
  EXPECT_GT(RetiraTrilha1(Bytes(msg), &tamanho, 7), 0);
}

TEST_F(Trilha, OffsetForaDosDadosNaoMexe) {
  // One offset is negative, one lies far past the data and one is exactly the data length: the
  // fields take 5, 56 and 7 bytes, so 68 is the first position outside.
  for (int16_t offset : {int16_t(-1), int16_t(200), int16_t(5 + 56 + 7)}) {
    Requisicao r;
    r.campos = {"1000", kTrilha2 + kTrilha1Curta, "DEPOIS"};
    r.offset_cartao = offset;
    const std::string original = Monta(r);
    std::string msg = original;
    int32_t tamanho = Tam(msg);
    EXPECT_EQ(RetiraTrilha1(Bytes(msg), &tamanho, 1), 0) << offset;
    EXPECT_EQ(msg, original) << offset;
  }
  // The card field ends where the announced data end, before the track-1 part.
  Requisicao r;
  r.campos = {"1000", kTrilha2 + kTrilha1Curta};
  r.offset_cartao = OffsetCampo(r.campos, 1);
  std::string msg = Monta(r);
  // The announced length becomes 5 + 24 = 29, although the message still holds the track-1 bytes
  // behind it. The search must stop at the announced end and not at the end of the buffer.
  QD_PutUInt16Le(Bytes(msg) + PDV_POS_TAM_DADOS, static_cast<uint16_t>(5 + kTrilha2.size()));
  int32_t tamanho = Tam(msg);
  EXPECT_EQ(RetiraTrilha1(Bytes(msg), &tamanho, 1), 0);
}

}  // namespace
