// The company's parameter tables loaded from the host's table-load answers: the logon answer,
// the blocks written into the work file, and the end of the load that signs the file and puts
// it in place of the one in use, or leaves that one as it was.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../../basico/tests/audit_modulo_teste.h"
#include "../../basico/tests/link_modulo_teste.h"
#include "aguardando_redecard.h"
#include "carga_tabelas_redecard.h"
#include "empresas_redecard.h"
#include "identidade_modulo.h"
#include "rot_arqs.h"
#include "intercom.h"
#include "layout_redecard.h"
#include "libcomdrivers.h"
#include "montamsg_campos_redecard.h"
#include "msgqueue.h"
#include "qd_byteorder.h"
#include "qd_inifile.h"
#include "resposta_host_teste.h"
#include "trace_redecard.h"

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
    return PegaDadosAdicionais0800(m_.ctx, bit48.data(), static_cast<uint32_t>(bit48.size()), "TERM0001");
  }
  std::string Valor(const char *secao, const char *chave) {
    char v[700];
    QD_InifileGetString(secao, chave, "?", v, sizeof v, (m_.raiz / kIni).c_str());
    return v;
  }
  // A company opening on its own driver link (network `rede`, its queue in *tx) with a request
  // of terminal TERM0002 held for the opening.
  void AberturaComPdvRetido(int16_t rede, QD_i_MSGQUEUE **tx) {
    DefineRedeIntercom(rede);
    ASSERT_NO_FATAL_FAILURE(canal_test::AbreLink(rede, tx));
    LeAmbienteConstrutoresRedecard();
    memcpy(conf_ + 100 + 16 * REDE_REDECARD, kEstab, 15);
    QD_PutUInt16Le(conf_ + 16, 45);
    empresa_.confEmpresa = conf_;
    empresa_.estado = EMPRESA_ABRINDO;
    empresa_.tabelas.terminal = nullptr;
    const std::string retida = RequisicaoPdv(22, kEmpresa, "TERM0002");
    InserePdvAguardandoAbertura(m_.ctx, &empresa_, reinterpret_cast<const HeaderPdv *>(retida.data()),
                                static_cast<uint32_t>(retida.size()));
  }
  uint8_t conf_[688] = {};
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

// With loaded tables the configured block keeps them: 1 refuses whatever the host sends, 2
// only a load the logon answer asks for.
TEST_F(CargaTabelasTeste, ConfiguredBlockKeepsLoadedTables) {
  ASSERT_EQ(Recebe("LG" + kVersao + "S"), 1);
  for (const std::string &b : Blocos(true)) ASSERT_EQ(Recebe(b), 1);
  ASSERT_EQ(TrataFimDaCarga(m_.ctx), 1);
  ASSERT_EQ(InstalaTabelaCarga(m_.ctx), 0);
  empresa_.tabelas.terminal = nullptr;
  CarregaTabelaControle(m_.ctx, &empresa_);
  ASSERT_TRUE(TabelasEmpresaCarregadas(&empresa_));
  const struct {
    int bloqueio;
    std::string bit48;
    uint8_t estado;
    int auditorias;
  } casos[] = {
      {1, "LG" + kVersao + "S", CARGA_CONCLUIDA, 1},
      {1, Blocos(true)[0], CARGA_CONCLUIDA, 1},
      {2, "LG" + kVersao + "S", CARGA_CONCLUIDA, 1},
      {2, Blocos(true)[0], CARGA_BLOCO, 0},
      {0, "LG" + kVersao + "S", CARGA_INICIO, 0},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(std::to_string(c.bloqueio) + " " + c.bit48.substr(0, 3));
    m_.ctx->geral.bloqueioDaCargaTabela = c.bloqueio;
    empresa_.estadoCarga = CARGA_CONCLUIDA;
    Canais canais;
    EXPECT_EQ(Recebe(c.bit48), 1);
    EXPECT_EQ(empresa_.estadoCarga, c.estado);
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Carga bloqueada da empresa 00000001"), c.auditorias);
  }
  m_.ctx->geral.bloqueioDaCargaTabela = 0;
  LiberaTabelasEmpresa(&empresa_);
}

// Bit 70 "002" answers the load's end: an approval after the last block marks the company's
// tables loaded; at any other point of the load nothing changes.
TEST_F(CargaTabelasTeste, Bit70AfterTheLastBlockMarksTheCompany) {
  const struct {
    uint8_t carga;
    const char *resposta;
    uint8_t estado;
  } casos[] = {{CARGA_ULTIMO_BLOCO, "00", EMPRESA_TABELAS_CARREGADAS},
               {CARGA_ULTIMO_BLOCO, "05", EMPRESA_ABERTA},
               {CARGA_BLOCO, "00", EMPRESA_ABERTA}};
  for (const auto &c : casos) {
    SCOPED_TRACE(std::to_string(c.carga) + c.resposta);
    empresa_.estado = EMPRESA_ABERTA;
    empresa_.estadoCarga = c.carga;
    const std::string nsu = Pendente(CODIGO_CARGA_TABELAS, "000000");
    Trata({Resposta("0810", nsu, {{39, c.resposta}, {127, "123456789"}, {70, "002"}})}, 0);
    EXPECT_EQ(empresa_.estado, c.estado);
    EXPECT_EQ(empresa_.estadoCarga, c.carga);
  }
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

// The whole chain for a company without a parameter file: the logon answer asks a load, each
// accepted block is followed by the request of the next one naming the last block received, the
// held request is told to wait meanwhile, and the last block puts the tables in place and
// serves it.
TEST_F(CargaTabelasTeste, TheLoadChainAsksEveryBlockAndServesTheHeldRequest) {
  static int16_t proxima = 760;
  const int16_t rede = proxima++;
  QD_i_MSGQUEUE *tx = nullptr;
  ASSERT_NO_FATAL_FAILURE(AberturaComPdvRetido(rede, &tx));
  ASSERT_EQ(QuantidadePdvAguardandoAbertura(), 1u);

  // Each answer: the next 0800 sent (its NSU) with bit 48 as expected, a code-12 pending record
  // and a time-out entry that keeps the opening's code A.
  auto Proximo = [&](const std::string &bit48) {
    const std::string frame = canal_test::LeMensagem(tx);
    isoteste::Mensagem enviada;
    std::string erro;
    EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoRedecard(), frame.substr(INTERCOM_TAM_CABECALHO + TAMANHO_NII),
                                     &enviada, &erro)) << erro;
    EXPECT_EQ(enviada.mti, "0800");
    EXPECT_EQ(enviada.campos[48], bit48);
    EXPECT_EQ(enviada.campos[42], kEstab);
    const std::string nsu = enviada.campos[11];
    const RegLogRedecard r = Le(nsu);
    EXPECT_EQ(r.bytes[RLR_CODIGO_TRN], CODIGO_CARGA_TABELAS);
    EXPECT_EQ(r.bytes[RLR_ESTADO], ESTADO_PENDENTE);
    EXPECT_EQ(QuantidadeTabTimeout(), 1);
    EXPECT_EQ(EntradaTimeout(0)->codigoEntrada, CODIGO_CARGA_TABELAS);
    EXPECT_EQ(EntradaTimeout(0)->codigoA, CODIGO_ABERTURA_TERMINAL);
    return nsu;
  };
  auto Aguarde = [&](const std::vector<std::string> &respostas) {
    ASSERT_EQ(respostas.size(), 1u);
    EXPECT_EQ(respostas[0].substr(4, 8), "TERM0002");
    EXPECT_EQ(static_cast<uint8_t>(respostas[0][3]), 15);
    EXPECT_EQ(Item(respostas[0], 'D'), "Aguarde...");
  };

  std::string nsu = Pendente(CODIGO_ABERTURA_TERMINAL, "000000");
  EntradaTimeout(0)->codigoA = CODIGO_ABERTURA_TERMINAL;
  Aguarde(Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {48, "LG" + kVersao + "S"}})}, 1));
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  nsu = Proximo("INA000" + kVersao);
  const std::vector<std::string> blocos = Blocos(true);
  const char *sequencias[] = {"001", "002"};
  for (size_t i = 0; i + 1 < blocos.size(); ++i) {
    Aguarde(Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {48, blocos[i]}})}, 1));
    nsu = Proximo(std::string("INA") + sequencias[i] + kVersao);
  }
  const std::vector<std::string> fim =
      Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {48, blocos.back()}})}, 1);
  QD_InifileClear();
  EXPECT_EQ(empresa_.estadoCarga, CARGA_CONCLUIDA);
  EXPECT_TRUE(TabelasEmpresaCarregadas(&empresa_));
  EXPECT_EQ(Valor("DadosDoEstabelecimento", "Aid_001"), kAid);
  EXPECT_EQ(QuantidadePdvAguardandoAbertura(), 0u);
  ASSERT_EQ(fim.size(), 1u);
  EXPECT_EQ(fim[0].substr(4, 8), "TERM0002");
  EXPECT_NE(Item(fim[0], 'D'), "Aguarde...");
  EXPECT_EQ(QuantidadeTabTimeout(), 0);

  LiberaTabelasEmpresa(&empresa_);
  empresa_.confEmpresa = nullptr;
  FinalizaComunicacaoModulo(rede);
  QD_MsgQueueClose(&tx);
}

// The key-injection answer: 'Q' with the three keys, which no audit record shows; without the
// three, "Falta dados" / "FF".
TEST_F(CargaTabelasTeste, KeyInjectionAnswerGivesTheKeysMaskedInTheAudit) {
  m_.raiz.Grava("config/audit.ini", "[Geral]\nDiretorioAudit=" + (m_.raiz / "audit") + "\n");
  DefineNumeroModulo(5);
  FechaAudit();
  const std::string k20 = "0123456789ABCDEF0123456789ABCDEF", k21 = "13572468", k22 = "FFFF9876543210E00001";
  const std::string s20 = "020032" + k20, s21 = "021008" + k21, s22 = "022020" + k22;
  std::string nsu = Pendente(CODIGO_INJECAO_CHAVES, "000000");
  std::vector<std::string> r =
      Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {47, "099002XY" + s20 + s21 + s22}})}, 1);
  FechaAudit();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Item(r[0], 'Q'), "04002062K2" + k22 + k20 + k21);
  bool resposta = false;
  for (const audit_teste::RegistroAudit &a : audit_teste::LeAudit(m_.raiz / "audit")) {
    resposta = resposta || a.payload.find("04002062K2") != std::string::npos;
    for (const std::string &k : {k20, k21, k22}) EXPECT_EQ(a.payload.find(k), std::string::npos) << k;
  }
  EXPECT_TRUE(resposta);

  const struct {
    std::string bit47;
    const char *audit;
  } faltas[] = {
      {s20 + s22, nullptr},                                // no id 21
      {"020031" + k20.substr(1) + s21 + s22, nullptr},     // id 20 of the wrong length
      {s20 + s21 + "022021" + k22, nullptr},               // a length past the field
      {"02100", "Tam bit47 invalido"},
  };
  for (const auto &f : faltas) {
    SCOPED_TRACE(f.bit47.substr(0, 12));
    Canais canais;
    nsu = Pendente(CODIGO_INJECAO_CHAVES, "000000");
    r = Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {47, f.bit47}})}, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Item(r[0], 'D'), "Falta dados");
    EXPECT_EQ(Item(r[0], 'H').substr(0, 2), "FF");
    EXPECT_EQ(Item(r[0], 'Q'), "");
    if (f.audit != nullptr) {
      EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, f.audit), 1);
    }
  }
}

// A block the load cannot store ends the chain: no further request, the old file stays.
TEST_F(CargaTabelasTeste, ABadBlockEndsTheChainKeepingTheFile) {
  ASSERT_EQ(Recebe("LG" + kVersao + "S"), 1);
  const std::string nsu = Pendente(CODIGO_CARGA_TABELAS, "000000");
  empresa_.estadoCarga = CARGA_INICIO;
  Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {48, Bloco(' ', "001", {EntradaTabela(7, "01XYZ")})}})}, 0);
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Tabela invalida"), 1);
  EXPECT_EQ(empresa_.estadoCarga, CARGA_NENHUMA);  // the fixture's company has no tables
  EXPECT_EQ(QuantidadeTabTimeout(), 0);
  EXPECT_EQ(m_.raiz.Le(kIni), "[Geral]\r\nAnterior=1\r\n");
}

// After the logon answer the next 0800 goes out in both layouts; L0601 tells the request held
// for the company's opening to wait ("Aguarde..."), L0503 tells it nothing.
class CargaPorLayout : public CargaTabelasTeste,
                       public ::testing::WithParamInterface<const LayoutRedecard *> {
 protected:
  void SetUp() override {
    CargaTabelasTeste::SetUp();
    m_.ctx->layout = GetParam();
    m_.raiz.Grava(kDir + GetParam()->radicalArquivo + ".ini", "[Geral]\r\nAnterior=1\r\n");
  }
};

TEST_P(CargaPorLayout, AFurtherRequestAndTheHeldRequest) {
  static int16_t proxima = 780;
  const int16_t rede = proxima++;
  QD_i_MSGQUEUE *tx = nullptr;
  ASSERT_NO_FATAL_FAILURE(AberturaComPdvRetido(rede, &tx));

  const std::string nsu = Pendente(CODIGO_ABERTURA_TERMINAL, "000000");
  EntradaTimeout(0)->codigoA = CODIGO_ABERTURA_TERMINAL;
  const bool avisa = GetParam() == &LAYOUT_L0601;
  const auto r = Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {48, "LG" + kVersao + "S"}})},
                       avisa ? 1 : 0);
  ASSERT_EQ(r.size(), avisa ? 1u : 0u);
  if (avisa) {
    EXPECT_EQ(Item(r[0], 'D'), "Aguarde...");
  }
  isoteste::Mensagem enviada;
  std::string erro;
  const std::string frame = canal_test::LeMensagem(tx);
  ASSERT_GT(frame.size(), INTERCOM_TAM_CABECALHO + TAMANHO_NII);
  EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoRedecard(), frame.substr(INTERCOM_TAM_CABECALHO + TAMANHO_NII),
                                   &enviada, &erro)) << erro;
  EXPECT_EQ(enviada.mti, "0800");
  EXPECT_EQ(enviada.campos[48], "INA000" + kVersao);
  EXPECT_EQ(QuantidadePdvAguardandoAbertura(), 1u);  // still held for the load

  EsvaziaPdvsAguardando();
  EsvaziaTabTimeout();
  empresa_.confEmpresa = nullptr;
  FinalizaComunicacaoModulo(rede);
  QD_MsgQueueClose(&tx);
}

// The audit records of the trace channel with their kind and context.
class AuditoriasComContexto {
 public:
  struct Registro {
    uint8_t tipo;
    std::string contexto, texto;
  };
  AuditoriasComContexto() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "auditorias_com_contexto", QD_TRACE_HMODE_INSERT);
  }
  ~AuditoriasComContexto() {
    QD_TraceHandlerConfigure(&handler_, "auditorias_com_contexto", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  std::vector<Registro> Com(const std::string &texto) const {
    std::vector<Registro> achados;
    for (const Registro &r : registros_)
      if (r.texto.find(texto) != std::string::npos) achados.push_back(r);
    return achados;
  }

 private:
  static QD_STATUS Trata(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
    QD_TRACEMSG_EXT *a = QD_TraceExtFind(registro, TRACE_GRAVAAUDIT);
    if (self_ == nullptr || a == nullptr) return 0;
    const auto *e = reinterpret_cast<const TRACE_EXT_GRAVAAUDIT *>(a);
    self_->registros_.push_back(
        {e->tipo, registro->category != nullptr ? registro->category : "",
         e->dados != nullptr ? std::string(static_cast<const char *>(e->dados), e->tamanho) : ""});
    return 0;
  }
  static inline AuditoriasComContexto *self_ = nullptr;
  QD_TRACE_HANDLER handler_{Trata};
  std::vector<Registro> registros_;
};

// A load the configured block stops: L0601 audits it as a module error, L0503 as a text record
// whose context is the terminal that asked for the load.
TEST_P(CargaPorLayout, ABlockedLoadIsAuditedAsTheLayoutSays) {
  // Tables in memory, as after an earlier load.
  TabelasRedecard &t = empresa_.tabelas;
  t.ranges.quantidade = t.acquirers.quantidade = t.aids.quantidade = t.iccs.quantidade =
      t.issuers.quantidade = 1;
  ASSERT_TRUE(TabelasEmpresaCarregadas(&empresa_));
  const bool l0503 = GetParam() == &LAYOUT_L0503;
  for (int bloqueio : {1, 2}) {
    SCOPED_TRACE(bloqueio);
    m_.ctx->geral.bloqueioDaCargaTabela = bloqueio;
    empresa_.estadoCarga = CARGA_NENHUMA;
    const std::string nsu = Pendente(CODIGO_CARGA_TABELAS, "000000");
    AuditoriasComContexto auditorias;
    EXPECT_TRUE(Trata({Resposta("0810", nsu, {{39, "00"}, {127, "123456789"}, {48, "LG" + kVersao + "S"}})}, 0)
                    .empty());
    EXPECT_EQ(empresa_.estadoCarga, CARGA_CONCLUIDA);
    const auto registros = auditorias.Com("Carga bloqueada da empresa 00000001");
    ASSERT_EQ(registros.size(), 1u);
    EXPECT_EQ(registros[0].tipo, l0503 ? 0 : TIPO_AUDIT_ERRO);
    EXPECT_EQ(registros[0].contexto, l0503 ? "TERM0001" : "");
  }
  m_.ctx->geral.bloqueioDaCargaTabela = 0;
  t.ranges.quantidade = t.acquirers.quantidade = t.aids.quantidade = t.iccs.quantidade =
      t.issuers.quantidade = 0;
}

INSTANTIATE_TEST_SUITE_P(Layouts, CargaPorLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           return std::string(i.param->etiqueta);
                         });

}  // namespace
