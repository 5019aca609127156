// The AGT poller's passes on the test clock (queries recorded by a wrapped envia_msg_morvo), the
// AGT answers and the item they put in later replies.

#include "agt.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ambiente_bins.h"
#include "elemento_teste.h"
#include "morvo_test_time.h"

using namespace ambiente_bins;

namespace {

// Drives the AGT poller and the handling of its answers with no real network or waiting. The poll
// test calls PassoPesquisaAgt pass by pass and looks at the queries recorded in g_enviadas and at
// the time slept on the fake clock. The answer test builds an element with Item and Resposta,
// hands it to Trata and asks ItensPara what a later reply to a terminal would carry. SetUp opens
// two merchants first, because an answer is kept only for a merchant that is open.
std::mutex g_trava;
std::vector<std::pair<int32_t, std::string>> g_enviadas;  // network, message

}  // namespace

// The linker's --wrap option sends calls of envia_msg_morvo here. The message is copied into the
// list, so the caller's buffer need not outlive the call, and the 1 returned is the answer the
// poller gets.
extern "C" int __wrap_envia_msg_morvo(int32_t rede, uint8_t *mensagem, int32_t tamanho, int32_t,
                                      RegPdv *pdv, int) {
  EXPECT_EQ(pdv, nullptr);
  std::lock_guard<std::mutex> l(g_trava);
  g_enviadas.emplace_back(rede, std::string(reinterpret_cast<char *>(mensagem), tamanho));
  return 1;
}

namespace {

std::string Item(char tipo, const std::string &dados) {
  // The length counts the type letter too, so up to 254 characters fit the short form. Longer data
  // gets byte 1, an X and a 16-bit length, low byte first: 311 characters are announced as 312,
  // bytes 38 01 in hexadecimal.
  if (dados.size() + 1 < 256) return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
  std::string i = "\x01X  ";
  QD_PutUInt16Le(&i[2], static_cast<uint16_t>(dados.size() + 1));
  return i + tipo + dados;
}

// An element from network 243: [word][header: code, terminal "Tilbex03", merchant][items].
std::string Resposta(uint8_t codigo, const std::string &empresa, const std::string &itens) {
  std::string m(2 + 30, '\0');
  m[2 + 3] = static_cast<char>(codigo);
  memcpy(&m[2 + 4], AGT_TERMINAL, 8);
  // Copies 8 bytes whatever the length of empresa, so callers pass names of 8 characters.
  memcpy(&m[2 + 20], empresa.data(), 8);
  QD_PutUInt16Le(&m[2 + 28], static_cast<uint16_t>(itens.size()));
  m += itens;
  // Written last, once the size is known, and without counting itself: with no items the element
  // has 32 bytes and the word says 30.
  QD_PutUInt16Le(&m[0], static_cast<uint16_t>(m.size() - 2));
  return m;
}

int Trata(const std::string &elemento) {
  return TrataRespostaAgt(reinterpret_cast<const uint8_t *>(elemento.data()),
                          static_cast<uint32_t>(elemento.size()));
}

// The items a reply to the terminal of the merchant gets.
std::vector<std::pair<char, std::string>> ItensPara(const std::string &empresa,
                                                    const std::string &terminal) {
  elemento_teste::Elemento r(empresa, terminal);
  RegPdv pdv{};
  r.capacidade = IncluiItemAgt(&r.buffer, &r.total, r.capacidade, &pdv);
  return r.Itens();
}

using Itens = std::vector<std::pair<char, std::string>>;

class Agt : public ::testing::Test {
 protected:
  void SetUp() override {
    Reinicia();
    g_enviadas.clear();
    DesligaLinkRede(AGT_REDE);
    Rotas rotas;
    // Opened in reverse order, so the LOJA0001, LOJA0002 order that the poll test expects cannot
    // come from the order of opening.
    for (const char *empresa : {"LOJA0002", "LOJA0001"}) {
      Grava(std::string("config/") + empresa + ".cnf", "");
      int resultado = -1;
      ASSERT_NE(ProcuraOuAbreEmpresa(&resultado, empresa, "", 0), nullptr);
    }
  }
  void TearDown() override {
    Rotas rotas;
    EsvaziaTabEmpresasAbertas(1);
  }
  static void TearDownTestSuite() { RemoveRaiz(); }
};

TEST_F(Agt, UmaConsultaPorEmpresaEmOrdemEDepoisUmIntervaloOcioso) {
  morvo_test::FakeClock relogio;
  EstadoPesquisaAgt estado{};
  Grava("config/tilbex.ini", "[AGT]\nIntervaloEntreConsultas=30\n");

  // Network 243 down: a 60 s wait, no query, no message.
  EXPECT_EQ(PassoPesquisaAgt(&estado), AGT_PASSO_SEM_LINK);
  EXPECT_EQ(relogio.SleptMs(), 60000u);
  EXPECT_TRUE(g_enviadas.empty());
  EXPECT_TRUE(Operador().empty());

  LigaLinkRede(AGT_REDE);
  relogio.ResetSlept();
  std::vector<int> passos;
  for (int i = 0; i < 6; ++i) passos.push_back(PassoPesquisaAgt(&estado));
  EXPECT_EQ(passos, (std::vector<int>{AGT_PASSO_CONSULTA, AGT_PASSO_CONSULTA, AGT_PASSO_OCIOSO,
                                      AGT_PASSO_CONSULTA, AGT_PASSO_CONSULTA, AGT_PASSO_OCIOSO}));
  // The idle pass waits as long as a query pass does, so two rounds of two merchants and one idle
  // pass take 6 * 30 s = 180 s.
  EXPECT_EQ(relogio.SleptMs(), 6u * 30000u);
  ASSERT_EQ(g_enviadas.size(), 4u);
  // The explicit lengths keep the NULs; without them the first literal would end at its first
  // byte.
  const std::string esperada =
      std::string("\x00\x03\x01\xFD", 4) + AGT_TERMINAL + std::string("000\0\0\0\0\0", 8);
  for (size_t i = 0; i < 4; ++i) {
    const std::string &m = g_enviadas[i].second;
    EXPECT_EQ(g_enviadas[i].first, AGT_REDE);
    ASSERT_EQ(m.size(), 37u);
    EXPECT_EQ(m.substr(0, 20), esperada);
    EXPECT_EQ(m.substr(20, 8), i % 2 == 0 ? "LOJA0001" : "LOJA0002");
    // The data length 7 covers "243" and "10" with their NULs, which makes 28 + 2 + 7 = 37 bytes
    // in all. The literal is split because \0 followed by 10 would be read as the single octal
    // escape \010.
    EXPECT_EQ(m.substr(28), std::string("\x07\x00" "243\0" "10\0", 9));
  }
  EXPECT_EQ(Operador(), (std::vector<std::string>{"Pesquisa AGT ativada para 30s"}));

  // Switched off: one message, then 60 s waits and no query.
  Grava("config/tilbex.ini", "[AGT]\nIntervaloEntreConsultas=0\n");
  relogio.ResetSlept();
  EXPECT_EQ(PassoPesquisaAgt(&estado), AGT_PASSO_DESLIGADO);
  // estado remembers that polling is already off, so this pass waits another 60 s but adds no
  // message.
  EXPECT_EQ(PassoPesquisaAgt(&estado), AGT_PASSO_DESLIGADO);
  EXPECT_EQ(relogio.SleptMs(), 120000u);
  EXPECT_EQ(g_enviadas.size(), 4u);
  EXPECT_EQ(Operador().size(), 2u);
  EXPECT_EQ(Operador().back(), "Pesquisa AGT interrompida");
  DesligaLinkRede(AGT_REDE);
}

TEST_F(Agt, RespostaDaOItemDeCadaTerminalAteAProxima) {
  const std::string longo = "I" + std::string(299, 'L');  // 300 characters: a long item
  // After the code 065 come the terminal in 8 characters, the type letter of the item to deliver
  // and its data: T0000001, D, PRIMEIRA. The leading 'D' item is passed over.
  ASSERT_EQ(Trata(Resposta(0xFD, "LOJA0001",
                           Item('D', "outro") + Item('Q', "065T0000001DPRIMEIRA") +
                               Item('Q', "065t0000002" + longo))),
            1);
  EXPECT_EQ(ItensPara("LOJA0001", "T0000001"), (Itens{{'D', "PRIMEIRA"}}));
  EXPECT_EQ(ItensPara("LOJA0001", "T0000001"), (Itens{{'D', "PRIMEIRA"}}));  // every reply
  // The answer named this terminal t0000002, so the match ignores case.
  EXPECT_EQ(ItensPara("LOJA0001", "T0000002"), (Itens{{'I', longo.substr(1)}}));
  EXPECT_EQ(ItensPara("LOJA0001", "T0000003"), Itens{});
  EXPECT_EQ(ItensPara("LOJA0002", "T0000001"), Itens{});

  // Not AGT answers: another code, or no Q065 item; the list stays.
  EXPECT_EQ(Trata(Resposta(0x30, "LOJA0001", Item('Q', "065T0000001DX"))), 0);
  EXPECT_EQ(Trata(Resposta(0xFD, "LOJA0001", Item('Q', "048T0000001DX"))), 0);
  EXPECT_EQ(Trata(Resposta(0xFD, "LOJA0001", "")), 0);
  EXPECT_EQ(ItensPara("LOJA0001", "T0000001"), (Itens{{'D', "PRIMEIRA"}}));

  // A Q065 item naming no terminal (7 characters) empties the list.
  EXPECT_EQ(Trata(Resposta(0xFD, "LOJA0001", Item('Q', "065T000000"))), 1);
  // The entry of T0000002 goes as well: an accepted answer replaces the merchant's whole list, not
  // just the terminals it names.
  EXPECT_EQ(ItensPara("LOJA0001", "T0000001"), Itens{});
  EXPECT_EQ(ItensPara("LOJA0001", "T0000002"), Itens{});
  // An answer for a merchant that is not open is taken and kept by nobody.
  EXPECT_EQ(Trata(Resposta(0xFD, "LOJA0009", Item('Q', "065T0000001DX"))), 1);
}

TEST_F(Agt, ListaCresceEGuardaCadaEntrada) {
  ListaAgt lista{};
  const std::string a = "T0000001Dabc";
  const std::string b(600, 'b');
  EXPECT_EQ(GuardaItemAgt(&lista, a.data(), a.size()), 0);
  EXPECT_EQ(GuardaItemAgt(&lista, b.data(), b.size()), 0);
  // Each entry is followed by a NUL of its own: 12 + 600 + 2 = 614 bytes.
  ASSERT_EQ(lista.usado, static_cast<int32_t>(a.size() + b.size() + 2));
  EXPECT_GE(lista.capacidade, lista.usado);
  EXPECT_EQ(std::string(lista.texto, lista.usado), a + '\0' + b + '\0');
  // The last audit event holds the whole list so far, not just the entry added.
  EXPECT_EQ(Campos(Eventos(2).back().dados), (std::vector<std::string>{a + '\0' + b + '\0'}));
  LiberaListaAgt(&lista);
  EXPECT_EQ(lista.texto, nullptr);
  EXPECT_EQ(lista.usado, 0);
}

}  // namespace
