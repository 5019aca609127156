// The company's parameter tables loaded from the host's table-load answers: the logon answer,
// the blocks written into the work file, and the end of the load that signs the file and puts
// it in place of the one in use, or leaves that one as it was.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "carga_tabelas_redecard.h"
#include "empresas_redecard.h"
#include "qd_inifile.h"
#include "resposta_host_teste.h"

namespace {

using namespace redecard;
using namespace redecard_teste;

const std::string kDir = std::string("config/redecard/") + kEmpresa + "/";
const std::string kIni = kDir + "redecard0601.ini";
const std::string kVersao = "0000000042";

std::string EntradaTabela(int id, const std::string &dados) {
  char cabecalho[6];
  snprintf(cabecalho, sizeof cabecalho, "%02d%03zu", id, dados.size());
  return cabecalho + dados;
}

std::string Bloco(char marca, const char *sequencia, const std::vector<std::string> &entradas) {
  std::string b = std::string("IN") + marca + sequencia + kVersao;
  for (const std::string &e : entradas) b += e;
  return b;
}

// The terminal entry with the echo on and 30 minutes between echoes.
std::string Terminal() {
  std::string t(603, '0');
  t[72] = '1';
  memcpy(&t[142], "0030", 4);
  return t;
}

const std::string kAid = "01" + std::string(172, 'A') + "003XYZ" + "002QR" + std::string(29, 'T');

// Three blocks, the last marked: the terminal and two ranges; an issuer of 10 characters, an
// acquirer and an ICC entry; a CA key and, unless left out, an AID.
std::vector<std::string> Blocos(bool comAid) {
  std::vector<std::string> ultimo = {EntradaTabela(14, "01CAKEY1")};
  if (comAid) ultimo.push_back(EntradaTabela(13, kAid));
  return {Bloco(' ', "001", {EntradaTabela(1, Terminal()),
                             EntradaTabela(2, "41111100000000004111119999999999"),
                             EntradaTabela(2, "55000000000000005599999999999999")}),
          Bloco(' ', "002", {EntradaTabela(3, "01VISA1234"), EntradaTabela(4, "01ACQ01"), EntradaTabela(12, "01ICC01")}),
          Bloco('F', "003", ultimo)};
}

class CargaTabelasTeste : public RespostaHostTeste {
 protected:
  void SetUp() override {
    RespostaHostTeste::SetUp();
    m_.ctx->empresaAtual = &empresa_;
    m_.raiz.Grava(kIni, "[Geral]\r\nAnterior=1\r\n");
  }
  int Recebe(const std::string &bit48) {
    return PegaDadosAdicionais0800(m_.ctx, bit48.data(), static_cast<uint32_t>(bit48.size()));
  }
  std::string Valor(const char *secao, const char *chave) {
    char v[700];
    QD_InifileGetString(secao, chave, "?", v, sizeof v, (m_.raiz / kIni).c_str());
    return v;
  }
};

TEST_F(CargaTabelasTeste, LogonWithoutLoadLeavesTheTablesAlone) {
  EXPECT_EQ(Recebe("LG" + kVersao + "N"), 1);
  EXPECT_EQ(empresa_.estadoCarga, CARGA_CONCLUIDA);
  EXPECT_FALSE(m_.raiz.Existe(kDir + "redecard0601.tmp"));
  EXPECT_EQ(m_.raiz.Le(kIni), "[Geral]\r\nAnterior=1\r\n");
}

TEST_F(CargaTabelasTeste, ThreeBlocksMakeASignedFileTheLoaderAccepts) {
  ASSERT_EQ(Recebe("LG" + kVersao + "S"), 1);
  EXPECT_EQ(empresa_.estadoCarga, CARGA_INICIO);
  const std::vector<std::string> blocos = Blocos(true);
  for (size_t i = 0; i < blocos.size(); ++i) {
    ASSERT_EQ(Recebe(blocos[i]), 1) << i;
    EXPECT_EQ(empresa_.estadoCarga, i + 1 < blocos.size() ? CARGA_BLOCO : CARGA_ULTIMO_BLOCO);
  }
  ASSERT_EQ(TrataFimDaCarga(m_.ctx), 1);
  ASSERT_EQ(InstalaTabelaCarga(m_.ctx), 0);
  QD_InifileClear();

  EXPECT_FALSE(m_.raiz.Existe(kDir + "redecard0601.tmp"));
  EXPECT_FALSE(m_.raiz.Existe(kDir + "redecard0601.new"));
  // The tables carry working keys: private file in a private directory.
  struct stat arquivo {}, diretorio {};
  ASSERT_EQ(stat((m_.raiz / kIni).c_str(), &arquivo), 0);
  ASSERT_EQ(stat((m_.raiz / kDir).c_str(), &diretorio), 0);
  EXPECT_EQ(arquivo.st_mode & 0777, 0600u);
  EXPECT_EQ(diretorio.st_mode & 0777, 0700u);
  EXPECT_EQ(Valor("Geral", "Anterior"), "?");
  EXPECT_EQ(Valor("DadosDoEstabelecimento", "Terminal"), Terminal());
  EXPECT_EQ(Valor("DadosDoEstabelecimento", "Range_001"), "41111100000000004111119999999999" + std::string(12, ' '));
  EXPECT_EQ(Valor("DadosDoEstabelecimento", "Range_002"), "55000000000000005599999999999999" + std::string(12, ' '));
  EXPECT_EQ(Valor("DadosDoEstabelecimento", "Issuer_01"), "VISA1234" + std::string(66, '0'));
  EXPECT_EQ(Valor("DadosDoEstabelecimento", "Acquirer_01"), "ACQ01" + std::string(143, ' '));
  EXPECT_EQ(Valor("DadosDoEstabelecimento", "Icc_001"), "ICC01" + std::string(132, ' '));
  EXPECT_EQ(Valor("DadosDoEstabelecimento", "Aid_001"), kAid);
  for (const auto &[chave, n] : std::vector<std::pair<const char *, const char *>>{
           {"NumeroRanges", "2"}, {"NumeroIssuers", "1"}, {"NumeroAcquirer", "1"}, {"NumeroAid", "1"},
           {"NumeroIcc", "1"}, {"NumeroCaKey", "1"}, {"NumeroPrompt", "0"}, {"VersaoTabela", "0000000042"}})
    EXPECT_EQ(Valor("Geral", chave), n) << chave;
  EXPECT_TRUE(m_.raiz.Existe("config/empresas/" + std::string(kEmpresa) + "/redecard.emv"));

  EmpresaRedecard carregada{};
  memcpy(carregada.codigo, kEmpresa, 8);
  CarregaTabelaControle(m_.ctx, &carregada);
  EXPECT_TRUE(TabelasEmpresaCarregadas(&carregada));
  EXPECT_EQ(std::string(carregada.versaoTabela, 10), kVersao);
  LiberaTabelasEmpresa(&carregada);

  terminal_ = Terminal() + '\0';
  empresa_.tabelas.terminal = terminal_.data();
  ASSERT_EQ(AtualizaEcoDriver(m_.ctx), 0);
  const std::string confcom = (m_.raiz / "config/confcom.ini");
  EXPECT_EQ(QD_InifileGetInt("Redecard", "EcoOn", -1, confcom.c_str()), 1);
  EXPECT_EQ(QD_InifileGetInt("Redecard", "TempoMinutosEco", -1, confcom.c_str()), 30);
}

TEST_F(CargaTabelasTeste, ALoadWithoutAidIsIncompleteAndTheOldFileStays) {
  ASSERT_EQ(Recebe("LG" + kVersao + "S"), 1);
  for (const std::string &b : Blocos(false)) ASSERT_EQ(Recebe(b), 1);
  EXPECT_EQ(TrataFimDaCarga(m_.ctx), 0);
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Tabela incompleta"), 1);
  EXPECT_EQ(m_.raiz.Le(kIni), "[Geral]\r\nAnterior=1\r\n");
}

// Blocks refused whole: an unknown table, a key already received in this load, a length that
// runs past the block, an index that is not a number.
TEST_F(CargaTabelasTeste, BadBlocksAreRefused) {
  struct Caso {
    std::vector<std::string> entradas;
    const char *audit;
  };
  const Caso casos[] = {
      {{EntradaTabela(7, "01XYZ")}, "Ident tabela invalido"},
      {{EntradaTabela(4, "01ACQ"), EntradaTabela(4, "01ACQ")}, "Ident tabela invalido"},
      {{EntradaTabela(1, Terminal()), EntradaTabela(1, Terminal())}, "Ident tabela invalido"},
      {{"02099" + std::string(10, 'X')}, "Tam tabela invalido"},
      {{EntradaTabela(12, "X1ICC")}, "Ident tabela invalido"},
  };
  for (const Caso &c : casos) {
    ASSERT_EQ(Recebe("LG" + kVersao + "S"), 1);
    Canais canais;
    EXPECT_EQ(Recebe(Bloco(' ', "001", c.entradas)), 0) << c.entradas[0].substr(0, 5);
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, c.audit), 1) << c.entradas[0].substr(0, 5);
  }
  EXPECT_EQ(m_.raiz.Le(kIni), "[Geral]\r\nAnterior=1\r\n");
}

// Through the answer handler: a logon answer without a load serves the requests held for the
// opening with the tables in use; an accepted last block puts the file in place, reloads the
// company and sets the driver's echo.
TEST_F(CargaTabelasTeste, LogonAnswerWithoutLoadKeepsTheTables) {
  empresa_.estado = EMPRESA_ABRINDO;
  const std::string nsu = Pendente(CODIGO_ABERTURA_TERMINAL, "000000");
  Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {48, "LG" + kVersao + "N"}})}, 0);
  EXPECT_EQ(empresa_.estadoCarga, CARGA_NENHUMA);  // the fixture's company has no tables
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(m_.raiz.Le(kIni), "[Geral]\r\nAnterior=1\r\n");
}

TEST_F(CargaTabelasTeste, AcceptedLastBlockInstallsAndReloads) {
  empresa_.tabelas.terminal = nullptr;  // the reload replaces the company's tables
  ASSERT_EQ(Recebe("LG" + kVersao + "S"), 1);
  const std::vector<std::string> blocos = Blocos(true);
  ASSERT_EQ(Recebe(blocos[0]), 1);
  ASSERT_EQ(Recebe(blocos[1]), 1);
  const std::string nsu = Pendente(CODIGO_ABERTURA_TERMINAL, "000000");
  Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {48, blocos[2]}})}, 0);
  QD_InifileClear();
  EXPECT_EQ(empresa_.estadoCarga, CARGA_CONCLUIDA);
  EXPECT_TRUE(TabelasEmpresaCarregadas(&empresa_));
  EXPECT_EQ(Valor("DadosDoEstabelecimento", "Aid_001"), kAid);
  EXPECT_FALSE(m_.raiz.Existe(kDir + "redecard0601.tmp"));
  EXPECT_EQ(QD_InifileGetInt("Redecard", "EcoOn", -1, (m_.raiz / "config/confcom.ini").c_str()), 1);
  LiberaTabelasEmpresa(&empresa_);
}

TEST_F(CargaTabelasTeste, RefusedLastBlockKeepsTheOldFile) {
  ASSERT_EQ(Recebe("LG" + kVersao + "S"), 1);
  const std::vector<std::string> blocos = Blocos(false);
  ASSERT_EQ(Recebe(blocos[0]), 1);
  ASSERT_EQ(Recebe(blocos[1]), 1);
  const std::string nsu = Pendente(CODIGO_ABERTURA_TERMINAL, "000000");
  Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {48, blocos[2]}})}, 0);
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Tabela incompleta"), 1);
  EXPECT_EQ(empresa_.estadoCarga, CARGA_NENHUMA);
  EXPECT_EQ(m_.raiz.Le(kIni), "[Geral]\r\nAnterior=1\r\n");
}

// The next block's request cannot be built yet: a load the host starts stops at once, and the
// company keeps the file it has.
TEST_F(CargaTabelasTeste, LogonAnswerAskingALoadStopsItKeepingTheFile) {
  const std::string nsu = Pendente(CODIGO_ABERTURA_TERMINAL, "000000");
  Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {48, "LG" + kVersao + "S"}})}, 0);
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Erro 0800"), 1);
  EXPECT_EQ(empresa_.estadoCarga, CARGA_NENHUMA);
  EXPECT_EQ(m_.raiz.Le(kIni), "[Geral]\r\nAnterior=1\r\n");
}

}  // namespace
