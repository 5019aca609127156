// The Redecard transaction log as the module defines it: records read back whole, the card
// number never plain on disk, no complement for terminal openings and table loads, no track at
// rest in a card sale, and the packed card number masked in the mirror log.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "log_redecard.h"
#include "nbibllog.h"
#include "qd_byteorder.h"
#include "redecard_teste.h"
#include "registros_redecard.h"

using namespace redecard;
using redecard_teste::ArquivosSob;
using redecard_teste::ReadBytes;

namespace {

constexpr char kEmpresa[] = "00000001";

// One product root for the test program: the mirror log's setting and directory are taken once
// per process.
redecard_teste::Raiz &RaizPrograma() {
  static redecard_teste::Raiz raiz;
  return raiz;
}

// Hex digits packed two per byte.
std::string Empacota(const std::string &hexa) {
  std::string b;
  for (size_t i = 0; i + 1 < hexa.size(); i += 2) b += static_cast<char>(std::stoi(hexa.substr(i, 2), nullptr, 16));
  return b;
}

class LogRedecardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string nome = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dirLog_ = raiz_ / ("log_" + nome);
    raiz_.Grava("config/conflog.ini", "[Log]\r\nPathLogsMorvo=" + dirLog_ + "\r\n");
    raiz_.Grava("config/morvo.ini", "[EspelhoLog]\r\nGeraEspelhoLog=1\r\n");
    ASSERT_EQ(DefineLog(&LAYOUT_L0601), 0);
  }
  void TearDown() override { EncerraLog(); }

  // A card sale of the card, its complement as the request left it (a text track at 125),
  // then the card-data rules applied: empty packed track, card number packed.
  void VendaCartao(const std::string &cartao, RegLogRedecard *r, ComplementoLogRedecard *c,
                   uint8_t codigo = 22, const char *empresa = kEmpresa) {
    memset(r, 0, sizeof *r);
    memset(c, 0, sizeof *c);
    r->bytes[RLR_REDE] = REDE_REDECARD;
    r->bytes[RLR_CODIGO_TRN] = codigo;
    r->bytes[RLR_ESTADO] = ESTADO_PENDENTE;
    GravaCampoRegLog(r, RLR_TERMINAL, RLR_TERMINAL_TAM, "TERM0001");
    GravaCampoRegLog(r, RLR_EMPRESA, RLR_EMPRESA_TAM, empresa);
    GravaCampoRegLog(r, RLR_CARTAO, RLR_CARTAO_TAM - 1, cartao.c_str());
    GravaCampoRegLog(r, RLR_VALOR, RLR_VALOR_TAM - 1, "000000001500");
    DefineVersaoRegLog(r, 0x0205);
    GravaCampoComplemento(c, CLR_NOME_ISSUER, CLR_NOME_ISSUER_TAM - 1, "VISA");
    const std::string trilha = cartao + "=30121010000012345";
    memcpy(c->bytes + CLR_MARCA_TRILHA, trilha.data(), trilha.size());
    GravaTrilhaVaziaComplemento(c);
    std::string hexa = cartao.substr(0, 16);
    hexa.resize(16, 'F');
    const std::string packed = Empacota(hexa);
    memcpy(c->bytes + CLR_CARTAO_COMPACTADO, packed.data(), packed.size());
  }

  std::string Insere(RegLogRedecard *r, ComplementoLogRedecard *c) {
    char *t = CampoRegLog(r, 0);
    EXPECT_EQ(InsereLogRedecard(CampoRegLog(r, RLR_EMPRESA), r, c, nullptr, LOG_SAIDA_NSU_STR, t + RLR_NSU, LOG_SAIDA_MMDD_STR,
                        t + RLR_DATA, 0),
              0);
    return std::string(t + RLR_NSU, RLR_NSU_TAM);
  }

  std::string TodosOsArquivosDoLog() {
    std::string tudo;
    for (const std::string &f : ArquivosSob(dirLog_)) tudo += ReadBytes(f);
    return tudo;
  }

  // The complement regions of the mirror records of the company (the long form's terminal
  // field holds the company code): the bytes after each record's 214-byte main record.
  std::vector<std::string> ComplementosEspelhados(const std::string &empresa) {
    std::vector<std::string> regioes;
    for (const std::string &f : ArquivosSob(raiz_ / "espelho.log")) {
      const std::string b = ReadBytes(f);
      size_t pos = 0;
      while (pos + 68 <= b.size()) {
        const size_t resto = QD_LoadUInt16Le(&b[pos]);
        if (QD_LoadUInt16Le(&b[pos + 2]) == 4096 && resto > 66 + REGLOG_REDECARD_TAMANHO &&
            b.compare(pos + 54, 8, empresa) == 0)
          regioes.push_back(b.substr(pos + 68 + REGLOG_REDECARD_TAMANHO, resto - 66 - REGLOG_REDECARD_TAMANHO));
        pos += 2 + resto;
      }
    }
    return regioes;
  }

  redecard_teste::Raiz &raiz_ = RaizPrograma();
  std::string dirLog_;
};

TEST_F(LogRedecardTest, ParDeRegistrosVoltaIdenticoESemCartaoNemTrilhaEmClaroNoDisco) {
  RegLogRedecard r;
  ComplementoLogRedecard c;
  VendaCartao("4111111111111111", &r, &c);
  const std::string nsu = Insere(&r, &c);

  RegLogRedecard lido{};
  ComplementoLogRedecard lidoC{};
  ASSERT_EQ(LeLog(kEmpresa, &lido, &lidoC, nsu.c_str(), CampoRegLog(&r, RLR_DATA)), 0);
  // The link at 197 is the log's own: it is the only difference allowed.
  memcpy(r.bytes + RLR_LINK_COMPLEMENTO, lido.bytes + RLR_LINK_COMPLEMENTO, 4);
  EXPECT_EQ(0, memcmp(&lido, &r, sizeof r));
  EXPECT_EQ(0, memcmp(&lidoC, &c, sizeof c));
  EXPECT_NE(QD_LoadUInt32Le(lido.bytes + RLR_LINK_COMPLEMENTO), 0u);

  const std::string disco = TodosOsArquivosDoLog();
  EXPECT_EQ(disco.find("4111111111111111"), std::string::npos);
  EXPECT_EQ(disco.find("=3012101"), std::string::npos);
  // The track slot on disk is the empty packed track.
  EXPECT_NE(disco.find(std::string(1 + CLR_TRILHA_COMPACTADA_TAM, '\xFF')), std::string::npos);
}

TEST_F(LogRedecardTest, AberturaECargaDeTabelasNaoTemComplemento) {
  struct Caso {
    uint8_t codigo;
    bool temComplemento;
  } casos[] = {{CODIGO_ABERTURA_TERMINAL, false}, {CODIGO_CARGA_TABELAS, false}, {22, true}, {8, true}};
  for (const Caso &k : casos) {
    RegLogRedecard r;
    ComplementoLogRedecard c;
    VendaCartao("4111111111111111", &r, &c, k.codigo);
    const std::string nsu = Insere(&r, &c);
    RegLogRedecard lido{};
    ComplementoLogRedecard lidoC;
    memset(&lidoC, 0x55, sizeof lidoC);
    ASSERT_EQ(LeLog(kEmpresa, &lido, &lidoC, nsu.c_str(), CampoRegLog(&r, RLR_DATA)), 0);
    EXPECT_EQ(QD_LoadUInt32Le(lido.bytes + RLR_LINK_COMPLEMENTO) != 0, k.temComplemento) << int(k.codigo);
    EXPECT_EQ(memcmp(&lidoC, &c, sizeof c) == 0, k.temComplemento) << int(k.codigo);
  }
}

TEST_F(LogRedecardTest, EspelhoMostraCartaoCompactadoMascarado) {
  struct Caso {
    const char *cartao;
    const char *espelho;  // packed card of the mirror copy, as hex digits
  } casos[] = {
      {"4111111111111111", "411111FFFFFF1111"},
      {"378282246310005", "378282FFFFF0005F"},
      {"4111111111111111119", "411111FFFFFF1111"},  // 16 digits kept packed
      {"4111111111", "4111111111FFFFFF"},          // nothing between the kept digits
  };
  for (const Caso &k : casos) {
    RegLogRedecard r;
    ComplementoLogRedecard c;
    VendaCartao(k.cartao, &r, &c, 22, "00000003");
    Insere(&r, &c);
  }
  const std::vector<std::string> regioes = ComplementosEspelhados("00000003");
  ASSERT_EQ(regioes.size(), std::size(casos));
  for (size_t i = 0; i < regioes.size(); ++i) {
    // (0, 82), (150, 10), (124, 1), (126, 24), (160, 8) one after the other.
    ASSERT_EQ(regioes[i].size(), 82u + 10 + 1 + 24 + 8) << i;
    EXPECT_EQ(regioes[i].substr(regioes[i].size() - 8), Empacota(casos[i].espelho)) << casos[i].cartao;
    EXPECT_EQ(regioes[i].substr(82 + 10 + 1, 24), std::string(24, '\xFF')) << i;
  }
}

}  // namespace

namespace {

TEST(DefineLogRedecard, DefinicaoRecusadaAvisaOOperador) {
  redecard::LayoutRedecard quebrado = redecard::LAYOUT_L0601;
  quebrado.tamRegLog = 0;
  redecard_teste::Canais canais;
  EXPECT_EQ(redecard::DefineLog(&quebrado), 1);
  EXPECT_EQ(canais.Conta(TRACE_ESCREVEMENSAGEM, "Erro na definicao da Log"), 1);
  EncerraLog();
}

}  // namespace
