// Tests of the replies to the PDV: sent through the module's reply queue to prog_fake_tilbex,
// a second process playing the PDV interface manager, and read back as it received them.
#include "respostas_pdv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../../basico/tests/basico_test_util.h"
#include "../../basico/tests/fake_tilbex_test_util.h"
#include "../../basico/tests/respostas_gerente_teste.h"
#include "interpdv.h"
#include "morvo_test_time.h"
#include "pdv_layout.h"
#include "stone_test_util.h"
#include "tabempr.h"
#include "tabempresa.h"

using namespace stone;

using namespace basico_test;

namespace {

using fake_tilbex::Hex;

std::string Item(char tipo, const std::string &dados) {
  return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
}

std::string BlocoH(const char *codigo) { return std::string(codigo) + std::string(83, '\0'); }

// The log record of a request of PDV "007", terminal "TERM0001", company "00000001".
RegistroLogStone Registro(uint8_t codigoTrn) {
  RegistroLogStone r;
  memset(&r, 0, sizeof r);
  memcpy(r.terminal, "TERM0001", 8);
  memcpy(r.empresa, "00000001", 8);
  memcpy(r.num_pdv, "007", 3);
  r.byte15 = 9;
  r.versao[0] = 0x05;
  r.versao[1] = 0x02;
  r.Codigo_trn[0] = codigoTrn;
  return r;
}

// The header the replies to that record carry, with the result, code and data length.
std::string Header(uint8_t resultado, uint8_t codigo, size_t tamDados) {
  HeaderPdv h;
  memset(&h, 0, sizeof h);
  PdvDefineVersao(&h, 0x0205);
  h.tipo_msg = resultado;
  h.Codigo_trn = codigo;
  memcpy(h.terminal, "TERM0001", 8);
  memcpy(h.num_pdv, "007", 3);
  h.reservado = 9;
  memcpy(h.empresa, "00000001", 8);
  PdvDefineTamDados(&h, static_cast<uint16_t>(tamDados));
  return std::string(reinterpret_cast<const char *>(&h), sizeof h);
}

class RespostasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_ = root_ / "ipc";
    mkdir(ipc_.c_str(), 0700);
    setenv("MORVO_IPC_DIR", ipc_.c_str(), 1);
  }
  void TearDown() override {
    DefineTruncaDisplay(0);
    FinalizaComunicacaoPdv();
    unsetenv("MORVO_IPC_DIR");
  }
  // Runs the fake manager for `n` replies while `envia` sends them; the messages it received.
  template <typename F>
  std::vector<std::string> Recebidas(int modulo, int n, F envia) {
    return fake_tilbex::Mensagens(
        fake_tilbex::SaidaGerente(modulo, std::vector<int>(static_cast<size_t>(n), 5000), envia));
  }
  ScratchRoot root_;
  std::string ipc_;
};

const std::string kPrefixoPdv7 = "0700";  // the PDV number as a 16-bit little-endian word

TEST_F(RespostasTest, FailureWaitAndResultReplies) {
  std::string req = stone_teste::Requisicao({"X:1"}, 1, 0x30);
  std::string texto20 = "Falha no host Stone!";
  RegistroLogStone reg = Registro(0x30);
  std::vector<std::string> msgs = Recebidas(301, 5, [&] {
    EnviaServicoIndisponivel(req.data());
    DefineTruncaDisplay(1);
    EnviaErroPdv(req.data(), texto20.c_str());
    EnviaAguardePdv(&reg);
    EnviaRespostaPdv(255, "Nao existe conf.", "S5", &reg);
    EnviaErroPdv(nullptr, "nada");  // no request: nothing is sent
    DefineTruncaDisplay(0);
    EnviaRespostaPdv(0, texto20.c_str(), nullptr, &reg);
  });
  ASSERT_EQ(msgs.size(), 5u);

  std::string itens = Item('D', "Servico indisp.") + Item('H', BlocoH("S0"));
  std::string esperada = req.substr(0, PDV_TAM_HEADER) + itens;
  esperada[2] = static_cast<char>(131);
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(&esperada[0]), static_cast<uint16_t>(itens.size()));
  EXPECT_EQ(msgs[0], kPrefixoPdv7 + Hex(esperada));

  itens = Item('D', texto20.substr(0, 16)) + Item('H', BlocoH("S0"));
  esperada = req.substr(0, PDV_TAM_HEADER) + itens;
  esperada[2] = static_cast<char>(131);
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(&esperada[0]), static_cast<uint16_t>(itens.size()));
  EXPECT_EQ(msgs[1], kPrefixoPdv7 + Hex(esperada));

  itens = Item('D', "Aguarde...");
  EXPECT_EQ(msgs[2], kPrefixoPdv7 + Hex(Header(0, 15, itens.size()) + itens));

  itens = Item('D', "Nao existe conf.") + Item('H', BlocoH("S5"));
  EXPECT_EQ(msgs[3], kPrefixoPdv7 + Hex(Header(255, 0x30, itens.size()) + itens));

  itens = Item('D', texto20);  // truncadisplay off again: whole, and no 'H' for result 0
  EXPECT_EQ(msgs[4], kPrefixoPdv7 + Hex(Header(0, 0x30, itens.size()) + itens));
}

// The opened terminal's reply carries the company's 'C' item, whose day count becomes a date.
TEST_F(RespostasTest, TerminalOpenedCarriesOpeningItem) {
  MakeDir(root_ / "config");
  std::string imagem(688, '\0');
  imagem[0] = 0x10;  // format word 272
  imagem[1] = 0x01;
  imagem[16] = 30;
  for (int i = 28; i < 100; ++i) imagem[i] = static_cast<char>('A' + i % 26);
  imagem.replace(88, 4, std::string("005") + '\0');
  for (int i = 512; i < 519; ++i) imagem[i] = static_cast<char>(i - 500);
  ASSERT_TRUE(WriteBytes(root_ / "config/00000001.cnf", imagem));
  MakeDir(root_ / "config/empresas");
  MakeDir(root_ / "config/empresas/00000001");
  ASSERT_TRUE(WriteBytes(root_ / "config/empresas/00000001/stone.ini",
                         "[Geral]\r\nCodigoEstabelecimento=1\r\n"));
  InicializaTabelaEmpresas();
  RegistroLogStone aberto = Registro(1);
  std::vector<std::string> msgs = Recebidas(302, 3, [&] {
    morvo_test::FakeClock relogio(morvo_test::LocalEpoch(2024, 3, 5, 10));
    EnviaRespostaPdv(0, "Terminal Aberto", "S9", &aberto);
    RegistroLogStone desconhecida = aberto;
    memcpy(desconhecida.empresa, "00000002", 8);
    EnviaRespostaPdv(0, "Terminal Aberto", nullptr, &desconhecida);
    // The company's image took its date once: a day later it still holds it.
    relogio.Advance(24 * 3600);
    EnviaRespostaPdv(0, "Terminal Aberto", "S9", &aberto);
  });
  RemoveEmpresaCache("00000001");
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0], msgs[2]);
  std::string c = imagem.substr(28, 72);
  c.replace(60, 4, "0310");  // 5 March + 5 days: MM at 88-89, DD at 90-91
  c += imagem.substr(16, 2) + imagem.substr(512, 7);
  std::string itens = Item('D', "Terminal Aberto") + Item('C', c);
  EXPECT_EQ(msgs[0], kPrefixoPdv7 + Hex(Header(0, 1, itens.size()) + itens));
  itens = Item('D', "Terminal Aberto");  // company unknown: no 'C'
  std::string h = Header(0, 1, itens.size());
  memcpy(&h[20], "00000002", 8);
  EXPECT_EQ(msgs[1], kPrefixoPdv7 + Hex(h + itens));
}

}  // namespace
