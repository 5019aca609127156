// Enciphered card fields deciphered by the manager with the merchant's key file before routing,
// the key items Q013/Q014 for PDVs that ask for them, a corrupt key block reported once, and
// neither card numbers nor key blocks left in the clear in the files the run wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chave_cartao_teste.h"
#include "e2e_ambiente.h"

namespace {

const uint8_t kW[24] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67,
                        0x89, 0xAB, 0xCD, 0xEF, 0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88};
const uint8_t kOutra[24] = {0x5E, 0x11, 0x7A, 0x42, 0x9C, 0x03, 0xD8, 0x66, 0x2B, 0xF4, 0x81, 0x3D,
                            0x70, 0x0F, 0xA9, 0x5B, 0xC6, 0x24, 0x97, 0xE1, 0x38, 0x4D, 0xB2, 0x1A};
const std::string kCartao = "4984012345678904";
const std::string kChave = "Chave Loja 01";

// A version-3 request of `codigo` to network 5 whose card field is `cartao`; more fields after.
std::string Requisicao(uint8_t codigo, const std::string &cartao,
                       const std::string &empresa = "12345678",
                       const std::vector<std::string> &mais = {}) {
  std::vector<std::string> campos = {"5", "ADM", "000000001000", cartao};
  campos.insert(campos.end(), mais.begin(), mais.end());
  return e2e::MontaRequisicao(0x0300, 1, codigo, "00000001", empresa, campos, 3);
}

// The card field of a message as it reached the module.
std::string CampoCartao(const std::string &m) {
  const size_t inicio = 30 + e2e::U16(m, 18);
  if (inicio >= m.size()) return "<none>";
  return m.substr(inicio, m.find('\0', inicio) - inicio);
}

// Starts network 5 and the manager (in simulator mode: the audit keeps replies whole), with
// the merchants 12345678 and 41234567.
bool Inicia(e2e::Ambiente &a) {
  a.Configura({5});
  a.Arquivo("config/41234567.cnf", std::string(morvo_test::kMerchantConfigSize, '\0'));
  a.IniciaModulo(5);
  a.tilbex = e2e::Lanca({MORVO_TILBEX_BIN, "-", "-", "<Simulador>"}, a.Variaveis(),
                        a.Caminho("bin"), a.Caminho("tilbex.out"));
  return a.EsperaPorta(20000);
}

// The module's requests of a code, in order of arrival, waiting for `quantos` of them.
std::vector<std::string> Recebidas(e2e::Ambiente &a, uint8_t codigo, size_t quantos) {
  std::vector<std::string> r;
  for (const auto &x : a.EsperaRegistros(
           5,
           [&](const modulofalso::Registro &m) {
             return m.tipo == 'R' && m.bytes.size() > 30 && e2e::Byte(m.bytes, 3) == codigo;
           },
           quantos, 10000))
    r.push_back(x.bytes);
  return r;
}

// Files of the run that hold `segredo`: every file under the root but the key files (input) and
// the fake module's own files; audit files are read unscrambled.
std::vector<std::string> ArquivosCom(e2e::Ambiente &a, const std::vector<std::string> &segredos) {
  std::vector<std::string> achados;
  std::vector<std::string> pendentes = {""};
  while (!pendentes.empty()) {
    const std::string rel = pendentes.back();
    pendentes.pop_back();
    for (const std::string &n : morvo_test::List(a.Caminho(rel))) {
      const std::string r = rel.empty() ? n : rel + "/" + n;
      struct stat st;
      if (stat(a.Caminho(r).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pendentes.push_back(r);
        continue;
      }
      if (n.rfind("modulo_", 0) == 0 || (n.size() > 4 && n.substr(n.size() - 4) == ".cha"))
        continue;
      std::string c = morvo_test::ReadFile(a.Caminho(r));
      for (const std::string &s : segredos)
        if (c.find(s) != std::string::npos) achados.push_back(r);
    }
  }
  for (const auto &reg : a.Audit())
    for (const std::string &s : segredos)
      if (reg.dados.find(s) != std::string::npos)
        achados.push_back("audit record type " + std::to_string(reg.tipo));
  return achados;
}

TEST(E2eDecifraCartao, CampoCifradoChegaClaroAoModuloEItensDeChave) {
  e2e::Ambiente a;
  const std::string bloco = morvo_test::BlocoChaveHex(kW);
  a.Arquivo("config/empresas/12345678/AcessoDadosCartao01.cha",
            morvo_test::ArquivoChaveCartao(kChave, bloco));
  // A later name in name order is not the merchant's key.
  a.Arquivo("config/empresas/12345678/acessodadoscartao02.CHA",
            morvo_test::ArquivoChaveCartao("Outra", morvo_test::BlocoChaveHex(kOutra)));
  ASSERT_TRUE(Inicia(a)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());

  const std::string cifrado = "CripMorvo:" + morvo_test::CartaoCifradoHex(kW, kCartao);
  const std::string curto = "CripMorvo:" + morvo_test::CartaoCifradoHex(kW, kCartao).substr(0, 14);
  ASSERT_EQ(curto.size(), 24u);
  // Each request is followed by its clear twin: what the module must see in its place.
  struct Caso {
    uint8_t codigo;
    std::string enviado, esperado;
  } casos[] = {
      {58, cifrado, "PanDecrip:" + kCartao},
      {48, cifrado, kCartao},
      {58, curto, curto},
  };
  for (const Caso &c : casos) {
    for (const std::string &campo : {c.enviado, c.esperado}) {
      e2e::Resposta r = pdv.Troca(Requisicao(c.codigo, campo), 30000);
      ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
    }
  }
  std::vector<std::string> r58 = Recebidas(a, 58, 4), r48 = Recebidas(a, 48, 2);
  ASSERT_EQ(r58.size(), 4u);
  ASSERT_EQ(r48.size(), 2u);
  const std::string *recebidas[][2] = {{&r58[0], &r58[1]}, {&r48[0], &r48[1]}, {&r58[2], &r58[3]}};
  for (size_t i = 0; i < 3; ++i) {
    const std::string &decifrada = *recebidas[i][0], &gemea = *recebidas[i][1];
    EXPECT_EQ(CampoCartao(decifrada), casos[i].esperado) << i;
    EXPECT_EQ(e2e::U16(decifrada, 28), e2e::U16(gemea, 28)) << i;
    EXPECT_EQ(e2e::U16(decifrada, 28), decifrada.size() - 30) << i;
  }

  // The key items, long, for a PDV that asks for them.
  e2e::Resposta r = pdv.Troca(
      e2e::MontaRequisicao(0x0300, 1, 0x30, "00000001", "12345678",
                           {"5", "ADM", "000000001000", kCartao, "HabDadosCartao"}, 3),
      30000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  auto Longo = [](const std::string &conteudo) {
    std::string i("\x01X\0\0", 4);
    i[2] = static_cast<char>(conteudo.size() & 0xFF);
    i[3] = static_cast<char>(conteudo.size() >> 8);
    return i + conteudo;
  };
  EXPECT_NE(r.msg.find(Longo("Q013" + kChave)), std::string::npos);
  EXPECT_NE(r.msg.find(Longo("Q014" + bloco)), std::string::npos);
  // With an empty key name there are no key items.
  a.Arquivo("config/empresas/12345678/AcessoDadosCartao01.cha",
            morvo_test::ArquivoChaveCartao("", bloco));
  r = pdv.Troca(e2e::MontaRequisicao(0x0300, 1, 0x30, "00000001", "12345678",
                                     {"5", "ADM", "000000001000", kCartao, "HabDadosCartao"}, 3),
                30000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.msg.find("Q013"), std::string::npos);
  EXPECT_EQ(r.msg.find("Q014"), std::string::npos);

  // The reply records keep the key item's place and length, its data masked.
  bool mascarado = false;
  for (const auto &reg : a.Audit())
    if (reg.tipo == '1' && reg.dados.find(Longo("Q014" + std::string(152, '*'))) != std::string::npos)
      mascarado = true;
  EXPECT_TRUE(mascarado);
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0) << a.SaidaTilbex();
  EXPECT_EQ(ArquivosCom(a, {kCartao, bloco, bloco.substr(32, 40)}), std::vector<std::string>{});
}

TEST(E2eDecifraCartao, BlocoCorrompidoAvisaUmaVezECampoSegueComoVeio) {
  e2e::Ambiente a;
  std::string bloco = morvo_test::BlocoChaveHex(kW);
  bloco[60] = bloco[60] == '0' ? '1' : '0';  // one changed byte of the enciphered part
  a.Arquivo("config/empresas/41234567/AcessoDadosCartao.cha",
            morvo_test::ArquivoChaveCartao(kChave, bloco));
  ASSERT_TRUE(Inicia(a)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());

  const std::string cifrado = "CripMorvo:" + morvo_test::CartaoCifradoHex(kW, kCartao);
  for (int i = 0; i < 10; ++i) {
    e2e::Resposta r = pdv.Troca(Requisicao(58, cifrado, "41234567"), 30000);
    ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  }
  std::vector<std::string> recebidas = Recebidas(a, 58, 10);
  ASSERT_EQ(recebidas.size(), 10u);
  for (const std::string &m : recebidas) EXPECT_EQ(CampoCartao(m), cifrado);
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0) << a.SaidaTilbex();
  size_t avisos = 0;
  for (const std::string &m : a.MensagensOperador()) avisos += m == "Chave indefinida no .cha";
  EXPECT_EQ(avisos, 1u);
  EXPECT_EQ(ArquivosCom(a, {kCartao, bloco.substr(32, 40)}), std::vector<std::string>{});
}

// A reply to a re-entered request keeps its key items out of the audit trail too.
TEST(E2eDecifraCartao, RespostaDeReentradaSemChavesNaAuditoria) {
  e2e::Ambiente a;
  a.Configura({265, 5, 82});
  a.IniciaModulo(265, false,
                 "trn 30 0\nD APROVADA\n# SEGREDO1\n3 SEGREDO2\nQ 014SEGREDO3\n");
  a.IniciaModulo(5);
  a.IniciaModulo(82, true);
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_EQ(pdv.Troca(e2e::Compra(265), 30000).rc, 0) << a.SaidaTilbex();
  ASSERT_TRUE(a.ComandoModulo(82, "reentra " + e2e::Hex(e2e::Compra(265))));
  auto w = a.EsperaRegistros(82, [](const modulofalso::Registro &r) { return r.tipo == 'W'; }, 1,
                             10000);
  ASSERT_EQ(w.size(), 1u) << a.SaidaTilbex();
  ASSERT_NE(w[0].bytes.find("SEGREDO1"), std::string::npos);  // the requester gets them
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0);
  bool reentrada = false;
  for (const auto &reg : a.Audit()) {
    if (reg.tipo == '5')
      reentrada = reg.dados.find(std::string("\x09#********", 10)) != std::string::npos &&
                  reg.dados.find(std::string("\x09" "3********", 10)) != std::string::npos &&
                  reg.dados.find(std::string("\x0cQ014********", 13)) != std::string::npos;
  }
  EXPECT_TRUE(reentrada) << [&] {
    std::string t;
    for (const auto &reg : a.Audit())
      if (reg.tipo == '5') t += e2e::Hex(reg.dados) + "\n";
    return t;
  }();
  EXPECT_EQ(ArquivosCom(a, {"SEGREDO"}), std::vector<std::string>{});
}

}  // namespace
