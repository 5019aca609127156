// The Safra table download end to end: a company without its parameter files holds its first
// sale while the module fetches the tables from the host, one 1810 block per 1800, as a zip, a
// gzip and a text file the test makes; the archives are unpacked and converted, the EMV tables
// written, the BIN ranges pushed to the manager, and the held sale goes on to the host and is
// approved.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <utility>

#include "e2e_safra.h"
#include "qd_datetime.h"

namespace {

using e2e_safra::Evento;
using e2e_safra::Instalacao;

// Parameter-file text: one "key value" line per pair, lines ended by CR LF.
std::string Texto(const std::vector<std::pair<const char *, std::string>> &linhas) {
  std::string t;
  for (const auto &l : linhas) t += std::string(l.first) + l.second + "\r\n";
  return t;
}

const std::string kPrmBas = Texto({{"PRM_VERSION_BAS=", "\"070809101112\""},
                                   {"TRM_MERCHANT=", "\"000000000000123\""},
                                   {"TRM_ID=", "\"TL000001\""},
                                   {"TRM_TAXPAYER=", "\"12345678000199\""},
                                   {"TRM_NAME=", "\"LOJA DE TESTE\""},
                                   {"TRM_COUNTRY=", "076"},
                                   {"TRM_DATACODE=", "\"51010XXXX34C101\""},
                                   {"TRM_FLAGS1=$", "FF"},
                                   {"TRM_FLAGS2=$", "FF"},
                                   {"TRM_FLAGS3=$", "FF"},
                                   {"TRM_FLAGS4=$", "FF"},
                                   {"TRM_TPDU_ADM=$", "6000010000"},
                                   {"TRM_TPDU_AUT=$", "6000020000"},
                                   {"#CUR_CODE=", "986"},
                                   {"#CUR_EXPONENT=", "2"}});

// One AID with its tag list and one certification-authority key.
const std::string kPrmEmv = Texto({{"#EMV_AID=$", "A0000000031010"},
                                   {"#EMV_PAYTYPE=$", "01"},
                                   {"#EMV_VERSION1=$", "0140"},
                                   {"#EMV_VERSION2=$", "0096"},
                                   {"#EMV_VERSION3=$", "0084"},
                                   {"#EMV_TAGS=$", "9F029F1A"},
                                   {"#EMV_TERMTYPE=", "22"},
                                   {"#EMV_TERMCAP=$", "E0F8C8"},
                                   {"#EMV_ADDTERMCAP=$", "6000F0A001"},
                                   {"#EMV_TCC=", "\"R\""},
                                   {"#EMV_DDOL=$", "9F3704"},
                                   {"#EMV_TDOL=$", "9F0206"},
                                   {"#EMV_TACDEFAULT=$", "D84000A800"},
                                   {"#EMV_TACDENIAL=$", "0010000000"},
                                   {"#EMV_TACONLINE=$", "D84004F800"},
                                   {"#EMV_FLOOR=$", "00002000"},
                                   {"#CPK_RID=$", "A000000003"},
                                   {"#CPK_INDEX=$", "94"},
                                   {"#CPK_EXP=$", "03"},
                                   {"#CPK_MOD=$", std::string(496, 'B')},
                                   {"#CPK_SHA1=$", std::string(40, 'E')}});

// Two issuer ranges of the product the module serves: the test card's and another one.
const std::string kPrmIin = "1" + Texto({{"#IIN_LABEL=", "\"VISA\""},
                                         {"#IIN_MIN=", "411111000"},
                                         {"#IIN_MAX=", "411111999"},
                                         {"#IIN_FLAGS1=$", "01"},
                                         {"#IIN_FLAGS2=$", "00"},
                                         {"#IIN_ID=", "1"},
                                         {"#IIN_MIN=", "522222000"},
                                         {"#IIN_MAX=", "522222999"},
                                         {"#IIN_FLAGS1=$", "01"},
                                         {"#IIN_FLAGS2=$", "00"},
                                         {"#IIN_ID=", "2"},
                                         {"#RIP_IIN_ID=", "1"},
                                         {"#RIP_PRO_ID=", "00020002"},
                                         {"#RIP_IIN_ID=", "2"},
                                         {"#RIP_PRO_ID=", "00020002"},
                                         {"#PRO_ID=", "00020002"},
                                         {"#PRO_MODE=$", "01"},
                                         {"#PRO_NAME=", "\"SAFRAPAY VISA\""},
                                         {"#PRO_FLAGS1=$", "14"},
                                         {"#PRO_FLAGS2=$", "C0"},
                                         {"#PRO_FLAGS3=$", "01"},
                                         {"#PRO_FLAGS4=$", "00"},
                                         {"#PRO_NMAXINST1=", "12"},
                                         {"#PRO_NMAXINST2=", "6"},
                                         {"#PRO_CARDASSOC=", "1"},
                                         {"#PRO_SUB=$", "01"}});

// A zip archive at the path with the entries (name, content), through minizip's writer.
bool GravaZip(const std::string &caminho,
              const std::vector<std::pair<std::string, std::string>> &entradas) {
  zipFile zip = zipOpen64(caminho.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  bool ok = true;
  for (const auto &e : entradas) {
    ok = ok &&
         zipOpenNewFileInZip64(zip, e.first.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                               Z_DEFLATED, Z_BEST_COMPRESSION, 0) == ZIP_OK &&
         zipWriteInFileInZip(zip, e.second.data(), static_cast<unsigned>(e.second.size())) ==
             ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// A gzip file at the path holding the text, through zlib's file writer.
bool GravaGzip(const std::string &caminho, const std::string &texto) {
  gzFile gz = gzopen(caminho.c_str(), "wb9");
  if (gz == nullptr) return false;
  const bool ok = gzwrite(gz, texto.data(), static_cast<unsigned>(texto.size())) ==
                  static_cast<int>(texto.size());
  return gzclose(gz) == Z_OK && ok;
}

// The blocks the host cuts a file of `tamanho` bytes into.
size_t Blocos(size_t tamanho, size_t porBloco) { return (tamanho + porBloco - 1) / porBloco; }

TEST(E2eSafraTabela, PrimeiraVendaEsperaACargaDasTabelas) {
  Instalacao s;
  s.SemParametros();
  const std::string empresa = std::string("config/empresas/") + e2e_safra::kEmpresa + "/";
  const std::string parametros = std::string("config/safra/") + e2e_safra::kEmpresa + "/";
  for (const char *f : {"tab_0296.emv", "geral.emv"})
    ASSERT_FALSE(morvo_test::Exists(s.a.Caminho(empresa + f))) << f;

  // The host serves a zip of two parameter files, a gzip of the third and a plain text file,
  // in blocks of 150 bytes of data. The text file's one block opens it, so an empty block ends
  // the transfer.
  morvo_test::MakeDir(s.a.Caminho("carga"));
  const std::string zip = s.a.Caminho("carga/tabelas.zip");
  const std::string gz = s.a.Caminho("carga/prm_iin.txt.gz");
  ASSERT_TRUE(GravaZip(zip, {{"prm_bas.txt", kPrmBas}, {"prm_emv.txt", kPrmEmv}}));
  ASSERT_TRUE(GravaGzip(gz, kPrmIin));
  const std::string txt = s.a.Caminho("carga/leiame.txt");
  ASSERT_TRUE(morvo_test::WriteFile(txt, "Tabelas de teste\r\n"));
  const size_t porBloco = 150;
  const size_t blocosZip = Blocos(morvo_test::ReadFile(zip).size(), porBloco);
  const size_t blocosGz = Blocos(morvo_test::ReadFile(gz).size(), porBloco);
  ASSERT_GE(blocosZip, 2u);
  ASSERT_GE(blocosGz, 2u);
  const size_t pedidos = blocosZip + blocosGz + 2;

  ASSERT_TRUE(s.IniciaTudo({"carga " + std::to_string(porBloco) + " " + zip + " " + gz + " " + txt,
                            "para 1200 aprova"}))
      << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  e2e::Resposta r = pdv.Troca(Instalacao::Venda(), 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();

  // One 1800 per block, numbered by the load's step, and the sale only after the last 1810.
  std::vector<Evento> cargas;
  size_t ultimo1810 = 0, venda = 0, i = 0;
  for (const Evento &e : s.Host()) {
    ++i;
    if (e.tipo == 'R' && e.msg.mti == "1800") cargas.push_back(e);
    if (e.tipo == 'E' && e.msg.mti == "1810") ultimo1810 = i;
    if (e.tipo == 'R' && e.msg.mti == "1200" && venda == 0) venda = i;
  }
  ASSERT_EQ(cargas.size(), pedidos) << s.Saidas();
  for (size_t n = 0; n < cargas.size(); ++n) {
    char passo[24];
    snprintf(passo, sizeof passo, "%08zu", n + 1);
    EXPECT_EQ(cargas[n].Campo(71), passo);
  }
  EXPECT_GT(venda, ultimo1810) << s.Saidas();

  // The archives arrived whole, were unpacked and converted; the EMV tables were written.
  EXPECT_EQ(morvo_test::ReadFile(s.a.Caminho(parametros + "tabelas.zip")), morvo_test::ReadFile(zip));
  EXPECT_EQ(morvo_test::ReadFile(s.a.Caminho(parametros + "prm_iin.txt.gz")), morvo_test::ReadFile(gz));
  EXPECT_EQ(morvo_test::ReadFile(s.a.Caminho(parametros + "leiame.txt")), morvo_test::ReadFile(txt));
  EXPECT_EQ(morvo_test::ReadFile(s.a.Caminho(parametros + "prm_bas.txt")), kPrmBas);
  EXPECT_EQ(morvo_test::ReadFile(s.a.Caminho(parametros + "prm_emv.txt")), kPrmEmv);
  EXPECT_EQ(morvo_test::ReadFile(s.a.Caminho(parametros + "prm_iin.txt")), kPrmIin);
  const std::string ini = morvo_test::ReadFile(s.a.Caminho(parametros + "safra.ini"));
  for (const char *linha : {"numero_ranges=2\r\n", "numero_emv_aid=1\r\n",
                            "numero_chaves_publicas=1\r\n", "versaotabela=070809101112\r\n"})
    EXPECT_NE(ini.find(linha), std::string::npos) << linha << ini;
  for (const char *f : {"tab_0296.emv", "geral.emv"})
    EXPECT_TRUE(morvo_test::Exists(s.a.Caminho(empresa + f))) << f;

  // The manager holds both downloaded ranges for the module's network.
  char hoje[16] = {};
  QD_TimeFormatNow(hoje, sizeof hoje, 0, "%Y%m%d");
  const std::string dump = morvo_test::ReadFile(s.a.Caminho(
      std::string("audit/ranges-") + e2e_safra::kEmpresa + "-" + hoje + ".txt"));
  for (const char *faixa : {"411111000-411111999(", "522222000-522222999("}) {
    const size_t p = dump.find(faixa);
    ASSERT_NE(p, std::string::npos) << faixa << "\n" << dump;
    const size_t fim = dump.find('\n', p);
    EXPECT_EQ(dump.substr(fim - 4, 4), ">296") << dump.substr(p, fim - p);
  }

  // The sale went to the host with the test card and was approved.
  auto vendas = s.Recebidas("1200", 1);
  ASSERT_EQ(vendas.size(), 1u);
  EXPECT_EQ(s.EsperaEstado(vendas[0].Campo(11), 2), 2);

  s.Para();
  EXPECT_NE(morvo_test::ReadFile(s.a.Caminho("host.reg")).find(e2e_safra::kCartao), std::string::npos);
  EXPECT_TRUE(s.ArquivosComCartao().empty()) << ::testing::PrintToString(s.ArquivosComCartao());
}

}  // namespace
