// Tests of the EMV parameter files: record layouts, the writer with its temporary copy, the
// table hash and version, and geral.emv.
#include "arquivo_emv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <thread>

#include "basico_test_util.h"
#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"

using namespace basico_test;

namespace {

// Gives today's local date as DDMMYYYY, the first eight characters of a VersaoTabela value. The
// tests append the expected two-digit counter to it, so "00" stands for the first table built on
// that day.
std::string Hoje() {
  char hoje[16];
  time_t agora = time(nullptr);
  struct tm local;
  localtime_r(&agora, &local);
  strftime(hoje, sizeof hoje, "%d%m%Y", &local);
  return hoje;
}

// Builds an AID record whose varying parts are the ones the tests depend on. `ctls` "1" makes
// FormataLinhaAid give 314 characters and "0" gives 284, while `padrao` decides whether the record
// enters the second half of the table hash. The limits are written in hexadecimal because the
// record holds them that way: 0x1F40 comes out as "00001F40".
ParametrosAidEmv Aid(const char *estabelecimento, const char *ctls, const char *padrao = "03") {
  ParametrosAidEmv p{};
  p.indiceAdquirente = 1;
  p.indiceRegistro = 2;
  p.aid = "A0000000041010";
  p.tamanhoAid = 14;
  p.tipoAplicacao = "1";
  p.rotulo = "MASTERCARD";
  p.padraoTecnologia = padrao;
  p.versao[0] = "0002";
  p.versao[1] = "0008";
  p.codigoPais = "76";
  p.codigoMoeda = "986";
  p.expoenteMoeda = "2";
  p.identificacaoEstabelecimento = estabelecimento;
  p.mcc = "5411";
  p.identificacaoTerminal = "TERM0001";
  p.capacidadesTerminal = "E0F0C8";
  p.capacidadesAdicionais = "6000F0A001";
  p.tipoTerminal = "22";
  p.tacPadrao = "FC50BCA000";
  p.tacNegacao = "0000000000";
  p.tacOnline = "FC50BCF800";
  p.limitePiso = 0x1F40;
  p.categoriaTransacao = "R";
  p.ctlsValorZero = "1";
  p.ctlsModo = ctls;
  p.ctlsLimiteTransacao = 0x186A0;
  p.ctlsLimitePiso = 0;
  p.ctlsLimiteCvm = 0x2710;
  p.ctlsVersao = "0002";
  p.ctlsFlag = "1";
  p.tdol = "9F02065F2A029A039C0195059F3704";
  p.ddol = "9F3704";
  p.codigosResposta[0] = "Y1";
  p.codigosResposta[1] = "Z1";
  p.codigosResposta[2] = "Y3";
  p.codigosResposta[3] = "Z3";
  p.ctlsTacPadrao = "F45084800C";
  p.ctlsTacNegacao = "0000000000";
  p.ctlsTacOnline = "F45084800C";
  return p;
}

// The result points into the static `guardado`, which keeps the text alive after the return but
// ties it to the latest call: another Chave() changes the text behind an earlier result. Finish
// with one key before making the next. The length passed on is that of the whole text, even when
// it exceeds the field.
ParametrosCaKeyEmv Chave(const std::string &modulo) {
  static std::string guardado;
  guardado = modulo;
  ParametrosCaKeyEmv c{};
  c.indiceAdquirente = 1;
  c.indiceRegistro = 3;
  c.rid = "A000000004";
  c.indiceChave = "EF";
  c.parametro1 = "01";
  c.expoente = "03";
  c.tamanhoExpoente = 2;
  c.modulo = guardado.c_str();
  c.tamanhoModulo = static_cast<uint32_t>(guardado.size());
  c.statusVerificacao = "1";
  c.valorVerificacao = "21766EBB0EE122AFB65D7845B73DB46BAB65427A";
  c.parametro2 = "01";
  c.campoFinal = "";
  return c;
}

// GoogleTest makes a new fixture object for each test, so `root_` is a new product root each time
// and exists before SetUp runs. The ini cache and its options belong to the process instead, which
// is why SetUp and TearDown reset them.
class Emv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
    QD_InifileCacheClear();
  }
  void TearDown() override {
    QD_InifileConfigure(QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_WRITETHROUGH);
    QD_InifileCacheClear();
  }
  // SetUp does not create this directory. Building a table does, and NamesVersionsAndRefusedCodes
  // relies on its absence to show that a refused company code creates nothing.
  std::string Dir() const { return root_ / "config/empresas/00000001"; }
  // A missing key reads as "", so comparing with "" also checks that a key was not written. Reads
  // go through the ini cache: clear it first when the check is about what the file holds. The
  // buffer must stay larger than the longest value, a 611-character key record.
  std::string Valor(const std::string &arquivo, const char *secao, const char *chave) {
    char buffer[1024];
    QD_InifileGetString(secao, chave, "", buffer, sizeof buffer, arquivo.c_str());
    return buffer;
  }
  ScratchRoot root_;
};

TEST_F(Emv, RecordLayouts) {
  char linha[EMV_TAM_AID_CTLS + 1];
  ParametrosAidEmv p = Aid("123456789012345", "1");
  // The returned length counts the 30 contactless characters, yet the record's own first digits
  // stay "284", the length of the part before them. The prefix 2841010207 reads as 284, kind 1,
  // acquirer 01, record 02 and AID length 07, since 14 hexadecimal digits are 7 bytes.
  ASSERT_EQ(FormataLinhaAid(linha, &p), 314u);
  std::string r = linha;
  EXPECT_EQ(r.substr(0, 10), "2841010207");
  EXPECT_EQ(r.substr(10, 32), "A0000000041010" + std::string(18, '0'));
  EXPECT_EQ(r.substr(42, 2), "01");
  EXPECT_EQ(r.substr(44, 16), "MASTERCARD000000");
  EXPECT_EQ(r.substr(60, 2), "03");
  // Two of the versions are set; the one left null fills its four positions with zeros. In the
  // next field the country "76" is padded on the left to "076", followed by currency "986" and
  // exponent "2".
  EXPECT_EQ(r.substr(62, 12), "000200080000");
  EXPECT_EQ(r.substr(74, 7), "0769862");
  EXPECT_EQ(r.substr(81, 15), "123456789012345");
  EXPECT_EQ(r.substr(156, 8), "00001F40");
  EXPECT_EQ(r.substr(164, 3), "R11");
  EXPECT_EQ(r.substr(167, 24), "000186A00000000000002710");
  EXPECT_EQ(r.substr(191, 5), "00021");
  EXPECT_EQ(r.substr(276, 8), "Y1Z1Y3Z3");
  EXPECT_EQ(r.substr(284), "F45084800C0000000000F45084800C");

  // With contactless off, the 31 characters from 165 to 195 are zeros whatever the structure
  // holds: 1 for the zero-value flag, 1 for the mode, 24 for three limits and 5 for version and
  // flag. The merchant number is padded on the left, so "1234" gets eleven zeros.
  p = Aid("1234", "0");
  ASSERT_EQ(FormataLinhaAid(linha, &p), 284u);
  r = linha;
  EXPECT_EQ(r.substr(81, 15), "000000000001234");
  EXPECT_EQ(r.substr(165, 31), std::string(31, '0'));
  EXPECT_EQ(r.substr(276), "Y1Z1Y3Z3");

  char chave[EMV_TAM_CAKEY + 1];
  ParametrosCaKeyEmv c = Chave(std::string(600, 'B'));  // longer than the field: cut to 496
  ASSERT_EQ(FormataLinhaCaKey(chave, &c), 611u);
  std::string k = chave;
  EXPECT_EQ(k.substr(0, 22), "61120103A000000004EF01");
  // The exponent's length is in bytes, 2 digits giving 1, and its value is padded on the right:
  // "1" then "030000". The modulus length is taken after the cut, so it is 496 / 2 = 248 and not
  // 300.
  EXPECT_EQ(k.substr(22, 7), "1030000");
  EXPECT_EQ(k.substr(29, 3), "248");
  EXPECT_EQ(k.substr(32, 496), std::string(496, 'B'));
  EXPECT_EQ(k.substr(528, 1), "1");
  EXPECT_EQ(k.substr(577, 2), "01");
}

// Rows are numbered in the order they are added, not by the record's own index: both AIDs carry
// index 2 but land under 01 and 02, and the key with index 3 lands under 01. A contactless record
// is stored as 284 characters in [Aid] and 30 in [AidExtCtls] under the same number.
TEST_F(Emv, ContactlessAidIsSplitAndTheHashChecks) {
  ArquivoTabelaEmv e;
  ASSERT_EQ(IniciaArquivoEmv(&e, "00000001", 265), 0);
  ParametrosAidEmv p1 = Aid("123456789012345", "1");
  ParametrosAidEmv p2 = Aid("123456789012345", "0", "01");
  ParametrosCaKeyEmv c = Chave(std::string(496, 'C'));
  EXPECT_EQ(MontaLinhaAid(&e, &p1), 0);
  EXPECT_EQ(MontaLinhaAid(&e, &p2), 0);
  EXPECT_EQ(MontaLinhaCaKey(&e, &c), 0);
  EXPECT_EQ(DescartaAidEmv(&e, "descartado", 10), 0);
  ASSERT_EQ(FinalizaArquivoEmv(&e), 0);
  QD_InifileCacheClear();

  const std::string tabela = Dir() + "/tab_0265.emv";
  EXPECT_FALSE(Exists(Dir() + "/tab_0265.tmp"));
  char linha[EMV_TAM_AID_CTLS + 1];
  FormataLinhaAid(linha, &p1);
  EXPECT_EQ(Valor(tabela, "Aid", "01"), std::string(linha, 284));
  EXPECT_EQ(Valor(tabela, "AidExtCtls", "01"), std::string(linha + 284, 30));
  EXPECT_EQ(Valor(tabela, "Aid", "02").size(), 284u);
  EXPECT_EQ(Valor(tabela, "AidExtCtls", "02"), "");
  EXPECT_EQ(Valor(tabela, "CaKey", "01").size(), 611u);
  EXPECT_EQ(Valor(tabela, "Geral", "NumeroAid"), "2");
  EXPECT_EQ(Valor(tabela, "Geral", "NumeroCaKey"), "1");
  EXPECT_EQ(Valor(tabela, "Geral", "NumeroAidDescartados"), "1");
  // A count of zero is not written, so the key is missing rather than "0".
  EXPECT_EQ(Valor(tabela, "Geral", "NumeroAidRejeitados"), "");
  EXPECT_EQ(Valor(tabela, "Aid-Descartado", "01"), "descartado");
  EXPECT_EQ(Valor(tabela, "Geral", "VersaoTabela"), Hoje() + "00");
  char hash[2 * EMV_TAM_HASH + 1];
  FormataHashTabelaEmv(hash, e.hash);
  EXPECT_EQ(Valor(tabela, "Hash", "0265"), hash);
  EXPECT_EQ(Valor(Dir() + "/geral.emv", "Hash", "0265"), hash);
  EXPECT_EQ(Valor(Dir() + "/geral.emv", "Geral", "VersaoTabela"), Hoje() + "00");

  EXPECT_EQ(VerificaArquivoEmv("00000001", 265, 0), 1);
  EXPECT_EQ(VerificaArquivoEmv("00000001", 265, 1), 1);
  EXPECT_EQ(VerificaArquivoEmv("00000001", 296, 0), 0);
  EXPECT_EQ(VerificaArquivoEmv("../x", 265, 0), 0);

  // A changed record no longer matches the stored hash.
  std::string texto = ReadBytes(tabela);
  // Swapping one letter of the label keeps the length and the ini syntax intact, so the stored
  // hash is what gives the change away. The cache is cleared afterwards so that the check reads
  // the edited bytes.
  size_t pos = texto.find("MASTERCARD");
  ASSERT_NE(pos, std::string::npos);
  texto[pos] = 'N';
  ASSERT_TRUE(WriteBytes(tabela, texto));
  QD_InifileCacheClear();
  EXPECT_EQ(VerificaArquivoEmv("00000001", 265, 1), 0);
}

// A section takes 99 rows, the reach of its two-digit keys. What does not fit returns 22 (EINVAL)
// but is still kept, in a rejected section with four-digit keys, and the table can be finished and
// verified all the same.
TEST_F(Emv, HundredthAidIsRejected) {
  ArquivoTabelaEmv e;
  ASSERT_EQ(IniciaArquivoEmv(&e, "00000001", 7), 0);
  ParametrosAidEmv p = Aid("1", "0");
  for (int i = 0; i < 99; ++i) {
    p.indiceRegistro = static_cast<uint32_t>(i + 1);
    ASSERT_EQ(MontaLinhaAid(&e, &p), 0) << i;
  }
  p.indiceRegistro = 100;
  EXPECT_EQ(MontaLinhaAid(&e, &p), 22);
  EXPECT_EQ(AdicionaAidEmv(&e, "curto", 5), 22);
  // No key has been added yet, so this one is refused for the record itself and not for lack of
  // room. It takes rejected row 0001, which is why the hundredth discarded key below is found
  // under 0002.
  EXPECT_EQ(AdicionaCaKeyEmv(&e, "curto", 5), 22);
  for (int i = 0; i < 99; ++i) ASSERT_EQ(DescartaCaKeyEmv(&e, "x", 1), 0);
  EXPECT_EQ(DescartaCaKeyEmv(&e, "y", 1), 22);
  ASSERT_EQ(FinalizaArquivoEmv(&e), 0);
  QD_InifileCacheClear();
  const std::string tabela = Dir() + "/tab_0007.emv";
  char linha[EMV_TAM_AID_CTLS + 1];
  FormataLinhaAid(linha, &p);
  EXPECT_EQ(Valor(tabela, "Aid-Rejeitado", "0001"), linha);
  EXPECT_EQ(Valor(tabela, "Aid-Rejeitado", "0002"), "curto");
  EXPECT_EQ(Valor(tabela, "CaKey-Rejeitado", "0002"), "y");
  EXPECT_EQ(Valor(tabela, "Geral", "NumeroAid"), "99");
  EXPECT_EQ(Valor(tabela, "Geral", "NumeroAidRejeitados"), "2");
  EXPECT_EQ(Valor(tabela, "Geral", "NumeroCaKeyRejeitados"), "2");
  EXPECT_EQ(Valor(tabela, "Geral", "NumeroCaKeyDescartados"), "99");
  EXPECT_EQ(VerificaArquivoEmv("00000001", 7, 1), 1);
}

// Finishing a table equal to the stored one leaves both the table and geral.emv byte for byte as
// they were and removes the temporary file. A different key moves the day's counter on by one: A
// gives 00, A again 00, B 01, C 02.
TEST_F(Emv, UnchangedTableKeepsItsVersionAndChangedOnesCount) {
  auto constroi = [&](const std::string &modulo) {
    ArquivoTabelaEmv e;
    EXPECT_EQ(IniciaArquivoEmv(&e, "00000001", 125), 0);
    ParametrosCaKeyEmv c = Chave(modulo);
    EXPECT_EQ(MontaLinhaCaKey(&e, &c), 0);
    EXPECT_EQ(FinalizaArquivoEmv(&e), 0);
    QD_InifileCacheClear();
  };
  const std::string tabela = Dir() + "/visanet.emv";
  constroi(std::string(496, 'A'));
  std::string antes = ReadBytes(tabela), geral = ReadBytes(Dir() + "/geral.emv");
  EXPECT_EQ(Valor(tabela, "Geral", "VersaoTabela"), Hoje() + "00");
  constroi(std::string(496, 'A'));
  EXPECT_EQ(ReadBytes(tabela), antes);
  EXPECT_EQ(ReadBytes(Dir() + "/geral.emv"), geral);
  EXPECT_FALSE(Exists(Dir() + "/visanet.tmp"));
  constroi(std::string(496, 'B'));
  EXPECT_EQ(Valor(tabela, "Geral", "VersaoTabela"), Hoje() + "01");
  constroi(std::string(496, 'C'));
  EXPECT_EQ(Valor(tabela, "Geral", "VersaoTabela"), Hoje() + "02");
  EXPECT_EQ(Valor(Dir() + "/geral.emv", "Geral", "VersaoTabela"), Hoje() + "02");
}

// The table is built in a child process, so nothing cached here can stand in for what it wrote:
// once the child has exited, the files must hold the values. Its output is 2 characters, the 64
// hash digits and a newline, 67 in total.
TEST_F(Emv, GeralEmvIsWrittenBeforeTheWriterReturns) {
  std::string saida;
  int status = RunChild({Prog("prog_emv"), "00000001", "265", std::string(496, 'D')}, {}, &saida);
  ASSERT_TRUE(WIFEXITED(status)) << saida;
  ASSERT_EQ(WEXITSTATUS(status), 0) << saida;
  ASSERT_EQ(saida.size(), 2u + 64u + 1u) << saida;
  std::string hash = saida.substr(2, 64);
  QD_InifileCacheClear();
  EXPECT_EQ(Valor(Dir() + "/geral.emv", "Hash", "0265"), hash);
  EXPECT_EQ(Valor(Dir() + "/geral.emv", "Geral", "VersaoTabela"), Hoje() + "00");
  EXPECT_EQ(Valor(Dir() + "/tab_0265.emv", "Hash", "0265"), hash);
  EXPECT_EQ(VerificaArquivoEmv("00000001", 265, 1), 1);
}

// The 32-byte hash is two halves of 16. The first changes with the merchant number; the second
// does not, and a record with `padrao` "01" leaves it at zero. The buffers start uninitialised, so
// IniciaHashTabelaEmv must run before the first record is accumulated.
TEST_F(Emv, HashHalves) {
  ParametrosAidEmv a = Aid("111111111111111", "0"), b = Aid("222222222222222", "0");
  char la[EMV_TAM_AID_CTLS + 1], lb[EMV_TAM_AID_CTLS + 1];
  FormataLinhaAid(la, &a);
  FormataLinhaAid(lb, &b);
  uint8_t ha[EMV_TAM_HASH], hb[EMV_TAM_HASH];
  IniciaHashTabelaEmv(ha);
  IniciaHashTabelaEmv(hb);
  AcumulaHashTabelaEmv(1, la, ha);
  AcumulaHashTabelaEmv(1, lb, hb);
  EXPECT_NE(memcmp(ha, hb, 16), 0);
  EXPECT_EQ(memcmp(ha + 16, hb + 16, 16), 0);
  EXPECT_NE(memcmp(ha + 16, std::string(16, '\0').data(), 16), 0);

  ParametrosAidEmv c = Aid("111111111111111", "0", "01");
  char lc[EMV_TAM_AID_CTLS + 1];
  FormataLinhaAid(lc, &c);
  uint8_t hc[EMV_TAM_HASH];
  IniciaHashTabelaEmv(hc);
  AcumulaHashTabelaEmv(1, lc, hc);
  EXPECT_EQ(memcmp(hc + 16, std::string(16, '\0').data(), 16), 0);

  // The order of the records does not change the hash.
  uint8_t x[EMV_TAM_HASH], y[EMV_TAM_HASH];
  IniciaHashTabelaEmv(x);
  IniciaHashTabelaEmv(y);
  AcumulaHashTabelaEmv(1, la, x);
  AcumulaHashTabelaEmv(1, lc, x);
  AcumulaHashTabelaEmv(1, lc, y);
  AcumulaHashTabelaEmv(1, la, y);
  EXPECT_EQ(memcmp(x, y, EMV_TAM_HASH), 0);
  char texto[2 * EMV_TAM_HASH + 1];
  FormataHashTabelaEmv(texto, x);
  EXPECT_EQ(strlen(texto), 64u);
  EXPECT_EQ(std::string(texto).find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

// While a table is being built, writes to its temporary file are held in memory, and that mode is
// set for this one path. Turning it on for the whole process would also delay ini writes made by
// other threads.
TEST_F(Emv, OnlyTheTemporaryFileWaitsWhileATableIsBuilt) {
  ArquivoTabelaEmv e;
  ASSERT_EQ(IniciaArquivoEmv(&e, "00000001", 265), 0);
  ParametrosCaKeyEmv c = Chave(std::string(496, 'E'));
  // The last argument decides where the record goes: one of these two calls files it under
  // CaKey-Descartado, which is read back at the end.
  EXPECT_EQ(MontaCaKeyEmv(&e, &c, 0), 0);
  EXPECT_EQ(MontaCaKeyEmv(&e, &c, 1), 0);
  int32_t modo = 0;
  EXPECT_EQ(QD_InifileGetOption(&modo, e.temporario, QD_INIFILE_OPT_WRITEMODE), 0);
  EXPECT_EQ(modo, QD_INIFILE_DEFERRED);

  // Another thread's ini write during the build reaches the disk at once.
  const std::string vizinho = Dir() + "/safra.ini";
  std::thread outro([&] {
    // QD_InifileWriteString reports success with a nonzero value, unlike the functions around it
    // that return 0.
    EXPECT_NE(QD_InifileWriteString("Geral", "Ultimo", "1", vizinho.c_str()), 0);
  });
  outro.join();
  // ReadBytes goes to the disk and not through the ini cache, so these two checks tell a write
  // that has landed from one still pending: the neighbour's line is there, the key record is not.
  EXPECT_EQ(ReadBytes(vizinho), "[Geral]\r\n  Ultimo=1\r\n");
  EXPECT_EQ(ReadBytes(e.temporario).find("CaKey"), std::string::npos);

  ASSERT_EQ(FinalizaArquivoEmv(&e), 0);
  EXPECT_FALSE(Exists(e.temporario));
  // Finishing puts the path's options back to write-through and stamp checking, so a later use of
  // the same name does not inherit the deferred mode.
  EXPECT_EQ(QD_InifileGetOption(&modo, e.temporario, QD_INIFILE_OPT_WRITEMODE), 0);
  EXPECT_EQ(modo, QD_INIFILE_WRITETHROUGH);
  EXPECT_EQ(QD_InifileGetOption(&modo, e.temporario, QD_INIFILE_OPT_STAMPCHECK), 0);
  EXPECT_EQ(modo, QD_INIFILE_CHECK_ON);
  QD_InifileCacheClear();
  EXPECT_EQ(Valor(Dir() + "/tab_0265.emv", "CaKey-Descartado", "01").size(), 611u);
  EXPECT_EQ(VerificaArquivoEmv("00000001", 265, 1), 1);
}

TEST_F(Emv, ApagaDropsThePendingRecordsAndTheFile) {
  ArquivoTabelaEmv e;
  ASSERT_EQ(IniciaArquivoEmv(&e, "00000001", 265), 0);
  ParametrosAidEmv p = Aid("1", "0");
  EXPECT_EQ(MontaAidEmv(&e, &p, 0), 0);
  // The flush puts a file on disk and the next record leaves a pending write, so ApagaArquivoEmv
  // has both to get rid of. If it removed just the file, the later flush would write the pending
  // record and bring the file back.
  ASSERT_EQ(QD_InifileCacheFlush(e.temporario), 0);
  ASSERT_TRUE(Exists(e.temporario));
  EXPECT_EQ(MontaAidEmv(&e, &p, 0), 0);
  EXPECT_EQ(ApagaArquivoEmv(&e), 0);
  EXPECT_FALSE(Exists(e.temporario));
  EXPECT_EQ(QD_InifileCacheFlush(e.temporario), 0);
  EXPECT_FALSE(Exists(e.temporario));
  EXPECT_EQ(ApagaArquivoEmv(&e), 0);  // already gone
  EXPECT_EQ(ApagaArquivoEmv(nullptr), 22);
  EXPECT_EQ(MontaAidEmv(&e, nullptr, 0), 22);
}

// The two switches follow different chains. Discarding looks in the company file, then the
// company's section of the global file, then the global [Geral]; fallback skips the company
// section, so in the third case its 1 there loses to the 0 in [Geral]. A value of -1 counts as not
// set, 0 is an answer that ends the search, and 2 is returned as 1.
TEST_F(Emv, CompanySwitchesFollowTheirChains) {
  const std::string global = root_ / "config/confemv.ini";
  const std::string empresa = Dir() + "/confemv.ini";
  for (const char *d : {"config", "config/empresas", "config/empresas/00000001"}) MakeDir(root_ / d);
  struct Caso {
    const char *nome;
    const char *global;
    const char *empresa;
    const char *codigo;
    int32_t descarte, fallback;
  } casos[] = {
      {"nothing anywhere", "", nullptr, "00000001", 0, 0},
      {"company file first", "[Geral]\nDesabilitaDescarteAids=0\nDesabilitaFallback=0\n",
       "[Geral]\nDesabilitaDescarteAids=1\nDesabilitaFallback=2\n", "00000001", 1, 1},
      {"company section, then global [Geral]",
       "[00000001]\nDesabilitaDescarteAids=1\nDesabilitaFallback=1\n[Geral]\n"
       "DesabilitaFallback=0\n",
       "[Geral]\n", "00000001", 1, 0},
      {"global [Geral] last", "[Geral]\nDesabilitaDescarteAids=1\nDesabilitaFallback=1\n",
       "[Geral]\nDesabilitaDescarteAids=-1\n", "00000001", 1, 1},
      {"a company value of 0 stops the chain", "[Geral]\nDesabilitaDescarteAids=1\n",
       "[Geral]\nDesabilitaDescarteAids=0\n", "00000001", 0, 0},
      {"no company code", "[Geral]\nDesabilitaDescarteAids=1\n",
       "[Geral]\nDesabilitaFallback=1\n", "", 1, 0},
      {"a code that names no directory reads the global file", "[Geral]\nDesabilitaFallback=1\n",
       nullptr, "../x", 0, 1},
  };
  for (const Caso &c : casos) {
    ASSERT_TRUE(WriteBytes(global, c.global));
    // The files outlive a case, so one without a company file must delete what the previous case
    // left.
    if (c.empresa != nullptr) ASSERT_TRUE(WriteBytes(empresa, c.empresa));
    else unlink(empresa.c_str());
    QD_InifileCacheClear();
    // Neither -5 is a possible expected value, so a field that LeConfEmvEmpresa failed to fill
    // would show up.
    ConfEmvEmpresa conf{-5, -5};
    ASSERT_EQ(LeConfEmvEmpresa(c.codigo, &conf), 0) << c.nome;
    EXPECT_EQ(conf.DesabilitaDescarteAids, c.descarte) << c.nome;
    EXPECT_EQ(conf.DesabilitaFallback, c.fallback) << c.nome;
  }
  EXPECT_EQ(LeConfEmvEmpresa("00000001", nullptr), 22);

  // This uses the files left by the last case: no company file, and DesabilitaFallback=1 in the
  // global [Geral]. Reordering the cases would change the result. The 6 characters grow by the 8
  // of ";FALL:0;", which fits in 16 with the terminator.
  char lista[16] = "CHIP:1";
  EXPECT_EQ(AcrescentaFallbackEmv(lista, sizeof lista, "00000001"), 8u);
  EXPECT_STREQ(lista, "CHIP:1;FALL:0;");
}

// The size includes the terminator and the result counts the characters really added. A separator
// is added when the text is not empty and lacks one, even if fallback stays enabled. With size 8,
// "A:1" has room for four more characters and ends as "A:1;FAL"; with size 4 it has none.
TEST(EmvFallback, AdicionaFallbackDesabilitado) {
  struct Caso {
    const char *antes;
    uint32_t tamanho;
    int32_t desabilita;
    const char *depois;
    uint32_t acrescentados;
  } casos[] = {
      {"A:1", 32, 1, "A:1;FALL:0;", 8}, {"A:1", 32, 0, "A:1;", 1},
      {"A:1;", 32, 1, "A:1;FALL:0;", 7}, {"", 32, 1, "FALL:0;", 7},
      {"A:1", 8, 1, "A:1;FAL", 4},       {"A:1", 4, 1, "A:1", 0},
  };
  for (const Caso &c : casos) {
    char texto[32];
    snprintf(texto, sizeof texto, "%s", c.antes);
    ConfEmvEmpresa conf{0, c.desabilita};
    EXPECT_EQ(AdicionaFallbackDesabilitado(&conf, texto, c.tamanho), c.acrescentados) << c.antes;
    EXPECT_STREQ(texto, c.depois);
  }
  char texto[8] = "";
  EXPECT_EQ(AdicionaFallbackDesabilitado(nullptr, texto, sizeof texto), 0u);
}

TEST_F(Emv, NamesVersionsAndRefusedCodes) {
  struct {
    int rede;
    const char *nome;
  } casos[] = {{5, "redecard"}, {125, "visanet"}, {194, "amex"}, {7, "tab_0007"},
               {265, "tab_0265"}};
  for (const auto &c : casos) {
    char nome[32];
    NomeTabelaEmv(nome, sizeof nome, c.rede);
    EXPECT_STREQ(nome, c.nome);
  }
  // A version is the date plus a two-digit counter. The same date adds one, and 99 wraps to 00;
  // another date, or a stored version of the wrong length, starts again at 00.
  char versao[16];
  ProximaVersaoEmv(versao, "1212202607", "12122026");
  EXPECT_STREQ(versao, "1212202608");
  ProximaVersaoEmv(versao, "1212202699", "12122026");
  EXPECT_STREQ(versao, "1212202600");
  ProximaVersaoEmv(versao, "1112202607", "12122026");
  EXPECT_STREQ(versao, "1212202600");
  ProximaVersaoEmv(versao, "121220260", "12122026");
  EXPECT_STREQ(versao, "1212202600");
  // The last argument is the counter a new day starts from, here 01. It does not affect the wrap
  // on the same day, which still goes from 99 to 00.
  ProximaVersaoEmvDesde(versao, "1112202607", "12122026", 1);
  EXPECT_STREQ(versao, "1212202601");
  ProximaVersaoEmvDesde(versao, "1212202699", "12122026", 1);
  EXPECT_STREQ(versao, "1212202600");

  ArquivoTabelaEmv e;
  EXPECT_EQ(IniciaArquivoEmv(&e, "../../tmp", 265), 22);
  EXPECT_EQ(IniciaArquivoEmv(&e, "0000/001", 265), 22);
  EXPECT_FALSE(Exists(root_ / "config/empresas"));
}

int Modo(const std::string &caminho) {
  struct stat st;
  return stat(caminho.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Nanoseconds are kept so that a rewrite within the same second as the previous one can be
// noticed.
int64_t Mtime(const std::string &caminho) {
  struct stat st;
  if (stat(caminho.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

TEST_F(Emv, CutRecordsSourceKeysPrivateFilesAndComparedSections) {
  // A list ended by a null pointer, naming extra sections to compare when the table is finished.
  // The table hash does not cover them, so without this list a change in the tags alone would go
  // unnoticed.
  constexpr const char *kSecoes[] = {"aid_tags", nullptr};
  std::string aid(284, 'A');
  aid[279] = '\0';  // a packed byte of zero at position 280
  // The two parts of a contactless record are cut separately. The \r at index 278 leaves "314" and
  // 275 B's in the first part; the second starts at 284 and stops at the \n at 300, leaving 16.
  // The position reported is that of the first cut, counted from 1: 279.
  std::string ctls = "314" + std::string(311, 'B');
  ctls[278] = '\r';
  ctls[300] = '\n';
  const std::string chave(611, 'C');
  auto constroi = [&](const char *tag, uint32_t *corteAid, uint32_t *corteCtls) {
    ArquivoTabelaEmv e;
    EXPECT_EQ(IniciaArquivoEmvPrivado(&e, "00000001", 5), 0);
    e.secoesComparadas = kSecoes;
    EXPECT_EQ(AdicionaAidEmvCortado(&e, aid.data(), 284, corteAid), 0);
    EXPECT_EQ(AdicionaAidEmvCortado(&e, ctls.data(), 314, corteCtls), 0);
    // The caller picks the row number here, so the key lands under 07 and row 01 stays empty. Row
    // 0 is refused, as is a section value with a line break, which would split the ini line;
    // neither refusal spoils the build.
    EXPECT_EQ(AdicionaCaKeyEmvChave(&e, 7, chave.c_str(), 611), 0);
    EXPECT_EQ(AdicionaCaKeyEmvChave(&e, 0, chave.c_str(), 611), 22);
    EXPECT_EQ(GravaSecaoArquivoEmv(&e, "aid_tags", "01", "linha\r\nquebrada"), 22);
    if (tag != nullptr) {
      EXPECT_EQ(GravaSecaoArquivoEmv(&e, "aid_tags", "01", tag), 0);
    }
    EXPECT_EQ(FinalizaArquivoEmv(&e), 0);
    QD_InifileCacheClear();
  };
  uint32_t corteAid = 0, corteCtls = 0;
  constroi("A000000004;01;01;;;", &corteAid, &corteCtls);
  EXPECT_EQ(corteAid, 280u);
  EXPECT_EQ(corteCtls, 279u);
  const std::string tabela = Dir() + "/redecard.emv";
  EXPECT_EQ(Valor(tabela, "Aid", "01"), std::string(279, 'A'));
  EXPECT_EQ(Valor(tabela, "Aid", "02"), "284" + std::string(275, 'B'));
  EXPECT_EQ(Valor(tabela, "AidExtCtls", "02"), std::string(16, 'B'));
  EXPECT_EQ(Valor(tabela, "CaKey", "07"), chave);
  EXPECT_EQ(Valor(tabela, "CaKey", "01"), "");
  EXPECT_EQ(Valor(tabela, "aid_tags", "01"), "A000000004;01;01;;;");
  // The hash covers the parts as cut, the contactless one in the form it was given.
  uint8_t hash[EMV_TAM_HASH];
  IniciaHashTabelaEmv(hash);
  AcumulaHashTabelaEmv(1, std::string(279, 'A').c_str(), hash);
  AcumulaHashTabelaEmv(1, ("314" + std::string(275, 'B') + std::string(16, 'B')).c_str(), hash);
  AcumulaHashTabelaEmv(2, chave.c_str(), hash);
  char esperado[2 * EMV_TAM_HASH + 1];
  FormataHashTabelaEmv(esperado, hash);
  EXPECT_EQ(Valor(tabela, "Hash", "0005"), esperado);
  const std::string texto = ReadBytes(tabela);
  EXPECT_EQ(texto.find('\0'), std::string::npos);
  EXPECT_EQ(Modo(tabela), 0600);
  EXPECT_EQ(Modo(Dir()), 0700);

  // The cases run in order, each against the table the previous one left. That is why the last one
  // counts as a change although its tags equal those of the first: the case before it had removed
  // them.
  struct Caso {
    const char *nome;
    const char *tag;
    bool muda;
  } casos[] = {
      {"same records and tags: untouched", "A000000004;01;01;;;", false},
      {"a changed tag section alone rewrites", "A000000004;01;01;01;01;", true},
      {"tags gone rewrites", nullptr, true},
      {"tags back rewrites", "A000000004;01;01;;;", true},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string antes = Valor(tabela, "Geral", "VersaoTabela");
    const int64_t mtime = Mtime(tabela), mtimeGeral = Mtime(Dir() + "/geral.emv");
    constroi(c.tag, &corteAid, &corteCtls);
    EXPECT_EQ(Mtime(tabela) != mtime, c.muda);
    EXPECT_EQ(Mtime(Dir() + "/geral.emv") != mtimeGeral, c.muda);
    EXPECT_EQ(Valor(tabela, "Geral", "VersaoTabela") != antes, c.muda);
    EXPECT_EQ(Valor(tabela, "aid_tags", "01"), c.tag != nullptr ? c.tag : "");
  }
}

// Builders of two networks in two processes at once: each rewrites geral.emv with its own
// hash, and neither may drop the other's.
TEST_F(Emv, TwoProcessesKeepBothHashesInGeralEmv) {
  for (int rodada = 0; rodada < 25; ++rodada) {
    SCOPED_TRACE(rodada);
    // The digits change from round to round, 0 and F, then 1 and E, so that neither table equals
    // its stored one. An unchanged table would leave geral.emv alone and the two processes would
    // have nothing to compete for.
    const std::string modulo(496, "0123456789ABCDEF"[rodada % 16]);
    const std::string outro(496, "FEDCBA9876543210"[rodada % 16]);
    // Both children are started before either is waited for, so that their updates of geral.emv
    // can overlap.
    morvo_test::Child a = morvo_test::Start({Prog("prog_emv"), "00000001", "5", modulo});
    morvo_test::Child b = morvo_test::Start({Prog("prog_emv"), "00000001", "296", outro});
    std::string saidaA, saidaB;
    int statusA = morvo_test::Finish(a, &saidaA), statusB = morvo_test::Finish(b, &saidaB);
    ASSERT_EQ(morvo_test::ExitCode(statusA), 0) << saidaA;
    ASSERT_EQ(morvo_test::ExitCode(statusB), 0) << saidaB;
    // This process read geral.emv in the previous round, so its cached copy has to go before the
    // new hashes are compared.
    QD_InifileCacheClear();
    EXPECT_EQ(Valor(Dir() + "/geral.emv", "Hash", "0005"), saidaA.substr(2, 64));
    EXPECT_EQ(Valor(Dir() + "/geral.emv", "Hash", "0296"), saidaB.substr(2, 64));
  }
}

}  // namespace
