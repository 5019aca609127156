// The capability scan of version-3 requests into the PDV's slot.

#include "capacidades_pdv.h"

#include <gtest/gtest.h>

#include "configuracao.h"
#include "requisicao_teste.h"

using namespace requisicao_teste;

namespace {

class Capacidades : public ::testing::Test {
 protected:
  void SetUp() override { InicializaConfiguracao(); }

  // A version-3 request of type 1, code 0x30: two leading fields, then `campos`.
  static RegPdv Varre(const std::vector<std::string> &campos, RegPdv pdv = RegPdv{}) {
    Requisicao r;
    r.versao = 0x0300;
    r.campos = {"5", "0"};
    r.campos.insert(r.campos.end(), campos.begin(), campos.end());
    const std::string msg = Monta(r);
    IdentificaCapacidadesPdv(Bytes(msg), Tam(msg), &pdv);
    return pdv;
  }
};

TEST_F(Capacidades, PalavrasEmQualquerCaixaLigamFlags) {
  struct Caso {
    std::string campo;
    uint32_t flags;
  };
  const Caso casos[] = {
      {"Emv", CAPPDV_EMV},           {"emv:1", CAPPDV_EMV},
      {"EMVSERVR:1", CAPPDV_EMV},    {"MAID:1", CAPPDV_MAID},
      {"ctls:1", CAPPDV_CTLS},       {"habdadoscartao", CAPPDV_CHAVE_CARTAO},
      {"Monit:1", CAPPDV_PINPAD},    {"MAID:0", 0},
      {"Em", 0},                     {"PERIFERICO:5", 0},
      {"ParmsClient:1=A", 0},        {"IdTerm:ABCDEFGH", 0},
  };
  for (const Caso &c : casos) EXPECT_EQ(Varre({c.campo}).capacidades, c.flags) << c.campo;

  RegPdv pdv{};
  pdv.capacidades = CAPPDV_VISANET;  // flags the slot already had stay
  EXPECT_EQ(Varre({"HabDadosCartao", "x", "Emv", "Monit:"}, pdv).capacidades,
            CAPPDV_VISANET | CAPPDV_CHAVE_CARTAO | CAPPDV_EMV | CAPPDV_PINPAD);
}

TEST_F(Capacidades, CamposIniciaisNaoContam) {
  Requisicao r;
  r.versao = 0x0300;
  r.campos = {"Emv", "Monit:", "CTLS:1"};
  const std::string msg = Monta(r);
  RegPdv pdv{};
  IdentificaCapacidadesPdv(Bytes(msg), Tam(msg), &pdv);
  EXPECT_EQ(pdv.capacidades, CAPPDV_CTLS);

  // The EMV-table request skips 8 binary bytes instead of two fields.
  r.codigo = 0;
  r.campos = {std::string("\x01\x00\x01\x00\x00\x00\x05\x00", 8) + "MAID:1", "CTLS:1"};
  std::string emv = Monta(r);
  // The builder's NUL after the binary block belongs to "MAID:1"'s field.
  RegPdv tabelas{};
  IdentificaCapacidadesPdv(Bytes(emv), Tam(emv), &tabelas);
  EXPECT_EQ(tabelas.capacidades, CAPPDV_MAID | CAPPDV_CTLS);
}

TEST_F(Capacidades, SoVersao3ComTamanhoExato) {
  Requisicao r;
  r.campos = {"5", "0", "Emv"};
  for (uint16_t versao : {uint16_t(0x0205), uint16_t(0x0400), uint16_t(0x8300)}) {
    r.versao = versao;
    const std::string msg = Monta(r);
    RegPdv pdv{};
    pdv.tipo_periferico = 7;
    IdentificaCapacidadesPdv(Bytes(msg), Tam(msg), &pdv);
    EXPECT_EQ(pdv.capacidades, 0u) << versao;
    EXPECT_EQ(pdv.tipo_periferico, 7) << versao;
  }
  r.versao = 0x0300;
  const std::string msg = Monta(r) + "lixo";  // data length no longer length - 30
  RegPdv pdv{};
  IdentificaCapacidadesPdv(Bytes(msg), Tam(msg), &pdv);
  EXPECT_EQ(pdv.capacidades, 0u);
}

TEST_F(Capacidades, HashServComparaComOHashDoSlot) {
  struct Caso {
    const char *valor;
    const char *hash_slot;
    uint32_t flags;
  };
  const uint32_t ambos = CAPPDV_HASH_SERV | CAPPDV_REDES_RECARGA;
  const Caso casos[] = {
      {"0123456789ABCDEF", "0123456789ABCDEF", CAPPDV_HASH_SERV},
      {"0123456789ABCDEF", "0123456789ABCDEX", ambos},
      {"0123456789abcdef", "0123456789ABCDEF", ambos},
      {"0123456789ABCDEF", "", ambos},
      {"", "", CAPPDV_HASH_SERV},
      {"123", "", CAPPDV_HASH_SERV},
      {"", "0123456789ABCDEF", ambos},
      {"0123456789ABCDEF0", "0123456789ABCDEF", ambos},
  };
  // The scan runs before the merchant is looked up: it sets both flags and keeps the value;
  // the rule is applied once the merchant's hash is in the slot.
  for (const Caso &c : casos) {
    RegPdv pdv = Varre({std::string("HashServ:") + c.valor});
    EXPECT_EQ(pdv.capacidades, ambos) << c.valor;
    snprintf(pdv.hash_recarga, sizeof pdv.hash_recarga, "%s", c.hash_slot);
    AplicaHashRecargaPdv(&pdv);
    EXPECT_EQ(pdv.capacidades, c.flags) << c.valor << " / " << c.hash_slot;
  }
  // Without "HashServ:" in the request the rule leaves the flags alone.
  RegPdv sem{};
  sem.capacidades = CAPPDV_REDES_RECARGA;
  AplicaHashRecargaPdv(&sem);
  EXPECT_EQ(sem.capacidades, CAPPDV_REDES_RECARGA);
}

TEST_F(Capacidades, IdTermSoFicaComPeriferico5) {
  RegPdv pdv = Varre({"PERIFERICO:05", "IdTerm:ABCDEFGH"});
  EXPECT_EQ(pdv.tipo_periferico, 5);
  EXPECT_STREQ(pdv.id_term, "ABCDEFGH");
  EXPECT_EQ(pdv.rede_id_term, CAPPDV_REDE_ID_TERM);

  pdv = Varre({"IdTerm:ABCDEFGH", "PERIFERICO:3"});
  EXPECT_EQ(pdv.tipo_periferico, 3);
  EXPECT_STREQ(pdv.id_term, "");
  EXPECT_EQ(pdv.rede_id_term, 0);

  pdv = Varre({"PERIFERICO:5", "IdTerm:ABCDEFG"});  // 7 characters: no id
  EXPECT_STREQ(pdv.id_term, "");

  // The peripheral type is cleared first; the legacy switch forces 5.
  RegPdv antes{};
  antes.tipo_periferico = 5;
  EXPECT_EQ(Varre({"Emv"}, antes).tipo_periferico, 0);
  ConfiguracaoTilbex.tipo_periferico_legado = 1;
  pdv = Varre({"PERIFERICO:2", "IdTerm:12345678"});
  EXPECT_EQ(pdv.tipo_periferico, 5);
  EXPECT_STREQ(pdv.id_term, "12345678");
}

TEST_F(Capacidades, ParmsClientLeLojaEAutomacao) {
  RegPdv pdv = Varre({"ParmsClient:3=X;2=12345678000199;1=LOJA 7;semigual;9=Z"});
  EXPECT_STREQ(pdv.IdLoja, "LOJA 7");
  EXPECT_STREQ(pdv.IdAutomacao, "12345678000199");

  pdv = Varre({"parmsclient:1=" + std::string(40, 'L')});
  EXPECT_EQ(std::string(pdv.IdLoja), std::string(32, 'L'));
  EXPECT_STREQ(pdv.IdAutomacao, "");
}

TEST_F(Capacidades, TesteTxRxLimitaOTamanhoEEncerraAVarredura) {
  struct Caso {
    const char *valor;
    int32_t tamanho;
  };
  const Caso casos[] = {{"100", 100}, {"5120", 5120}, {"9999", 5120}, {"-5", 0}, {"", 0}};
  for (const Caso &c : casos) {
    RegPdv pdv = Varre({std::string("TesteTxRx:") + c.valor, "Emv"});
    EXPECT_EQ(pdv.tamanho_teste, c.tamanho) << c.valor;
    EXPECT_EQ(pdv.capacidades, CAPPDV_TESTE_TXRX) << c.valor;  // "Emv" after it is not read
  }
}

}  // namespace
