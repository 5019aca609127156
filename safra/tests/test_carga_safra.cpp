// Tests of the parameter-table download: the 1800 requests and their starts, the 1810 blocks
// written into files, the unpacking of zip and gzip archives, the conversion of the parameter
// files into safra.ini and the end of a load. The module runs in process; the archives are made
// here with zlib and minizip's writer.
#include "carga_safra.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <functional>

#include "areas_safra.h"
#include "canal_test_util.h"
#include "cifraregistro.h"
#include "converte_prm_safra.h"
#include "descompacta_safra.h"
#include "empresas_safra.h"
#include "expira_safra.h"
#include "host_safra_teste.h"
#include "intercom.h"
#include "interpdv.h"
#include "link_safra_teste.h"
#include "isoteste.h"
#include "msgqueue.h"
#include "nbibllog.h"
#include "plat_mailslot.h"
#include "prodmorvo.h"
#include "qd_relogio.h"
#include "rot_arqs.h"
#include "safra_modulo_teste.h"
#include "timeouts_safra.h"
#include "trata_pdv.h"
#include "trata_resp_safra.h"

using namespace safra;

using namespace safra_modulo_teste;
using namespace basico_test;

namespace {

const char kEmpresa[] = "00000001";
// Relative to the test's root and ending in '/', so that a file name can be appended and the text
// also serves as a prefix when listed paths are compared.
const std::string kDir = std::string("config/safra/") + kEmpresa + "/";

// The merchant's base parameters. Values come quoted, plain or, after a '$', in hex. The
// conversions copy the country, the currency, the merchant number and the terminal into other
// records, so a change here moves the values expected in the tests below.
const char kPrmBas[] =
    "PRM_VERSION_BAS=\"020304050607\"\r\nTRM_MERCHANT=\"000000000000123\"\r\nTRM_ID=\"TL000001\"\r\n"
    "TRM_TAXPAYER=\"12345678000199\"\r\nTRM_COUNTRY=076\r\nTRM_DATACODE=\"51010XXXX34C101\"\r\n"
    "TRM_FLAGS1=$FF\r\nTRM_FLAGS2=$FF\r\nTRM_FLAGS3=$FF\r\nTRM_FLAGS4=$FF\r\n"
    "TRM_TPDU_ADM=$6000010000\r\nTRM_TPDU_AUT=$6000020000\r\n#CUR_CODE=986\r\n#CUR_EXPONENT=2\r\n";

// One application block of prm_emv.txt. The order of the lines is part of the format: the
// conversion rejects a file in which an expected line is replaced. The arguments are the parts
// that the tests spoil.
std::string LinhasAid(const char *aid, const char *paytype, const char *tags) {
  return std::string("#EMV_AID=$") + aid + "\r\n#EMV_PAYTYPE=$" + paytype +
         "\r\n#EMV_VERSION1=$0140\r\n#EMV_VERSION2=$0096\r\n#EMV_VERSION3=$0084\r\n#EMV_TAGS=$" +
         tags +
         "\r\n#EMV_TERMTYPE=22\r\n#EMV_TERMCAP=$E0F8C8\r\n#EMV_ADDTERMCAP=$6000F0A001\r\n"
         "#EMV_TCC=\"R\"\r\n#EMV_DDOL=$9F3704\r\n#EMV_TDOL=$9F0206\r\n"
         "#EMV_TACDEFAULT=$D84000A800\r\n#EMV_TACDENIAL=$0010000000\r\n"
         "#EMV_TACONLINE=$D84004F800\r\n#EMV_FLOOR=$00001000\r\n";
}

// 352 hex digits, that is, 176 bytes: the length that the key record must show. It has to stay
// above kPrmEmv, which uses it while being initialised.
const std::string kModulo(352, 'C');
const std::string kPrmEmv = LinhasAid("A0000000031010", "01", "9F029F03") +
                            "#CPK_RID=$A000000003\r\n#CPK_INDEX=$92\r\n#CPK_EXP=$03\r\n#CPK_MOD=$" +
                            kModulo + "\r\n#CPK_SHA1=$" + std::string(40, 'A') + "\r\n";

// One issuer and one product, joined by the two RIP lines: IIN_ID 1 to PRO_ID 00020002. The
// conversion needs both halves to make a single range record.
const char kPrmIin[] =
    "1#IIN_LABEL=\"VISA\"\r\n#IIN_MIN=411111000\r\n#IIN_MAX=411111999\r\n#IIN_FLAGS1=$03\r\n"
    "#IIN_FLAGS2=$00\r\n#IIN_ID=1\r\n#RIP_IIN_ID=1\r\n#RIP_PRO_ID=00020002\r\n"
    "#PRO_ID=00020002\r\n#PRO_MODE=$01\r\n#PRO_NAME=\"SAFRAPAY VISA\"\r\n#PRO_FLAGS1=$1C\r\n"
    "#PRO_FLAGS2=$C0\r\n#PRO_FLAGS3=$01\r\n#PRO_FLAGS4=$00\r\n#PRO_NMAXINST1=12\r\n"
    "#PRO_NMAXINST2=6\r\n#PRO_CARDASSOC=1\r\n#PRO_SUB=$01\r\n";

// A gzip stream of the bytes.
std::string Gzip(const std::string &dados) {
  // Compresses in one call. The window argument 31 is 15, the largest window, plus 16, which asks
  // zlib for a gzip header and trailer instead of its own. The output has room for the worst case,
  // so Z_FINISH must end the stream at once; the string is then cut to the bytes produced.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string saida(deflateBound(&z, dados.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(dados.data()));
  z.avail_in = static_cast<uInt>(dados.size());
  z.next_out = reinterpret_cast<Bytef *>(saida.data());
  z.avail_out = static_cast<uInt>(saida.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  saida.resize(z.total_out);
  deflateEnd(&z);
  return saida;
}

// A zip archive of the entries (name, content), written with minizip's writer.
std::string Zip(const std::string &temporario,
                const std::vector<std::pair<std::string, std::string>> &entradas) {
  zipFile zf = zipOpen64(temporario.c_str(), 0);
  EXPECT_NE(zf, nullptr);
  for (const auto &e : entradas) {
    EXPECT_EQ(zipOpenNewFileInZip64(zf, e.first.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, 9, 1),
              ZIP_OK);
    // An entry without content gets no write, which is how a directory such as "d/" is made.
    if (!e.second.empty()) {
      EXPECT_EQ(zipWriteInFileInZip(zf, e.second.data(), static_cast<unsigned>(e.second.size())), ZIP_OK);
    }
    EXPECT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  EXPECT_EQ(zipClose(zf, nullptr), ZIP_OK);
  // The bytes are read only after zipClose, which writes the archive's central directory. The
  // temporary file is removed so that it does not show up when a test lists the files under its
  // root.
  std::string bytes = ReadBytes(temporario);
  unlink(temporario.c_str());
  return bytes;
}

// The blocks of one file as the host sends them: the first with its header, the others with a
// header-long filler; at most `maximo` data bytes each.
std::vector<std::string> Blocos(const std::string &nome, const std::string &dados, size_t maximo = 900) {
  // The header is the name's length in two digits, the name and the data size in five: "a.txt"
  // with 5 bytes gives 05a.txt00005. The remainder keeps the size at five digits for data of
  // 100000 bytes or more, so a header is always 7 characters plus the name.
  char cabecalho[64];
  snprintf(cabecalho, sizeof cabecalho, "%02zu%s%05zu", nome.size(), nome.c_str(), dados.size() % 100000);
  std::vector<std::string> blocos;
  // The test for i == 0 gives an empty file one block, with only its header.
  for (size_t i = 0; i == 0 || i < dados.size(); i += maximo) {
    const std::string parte = dados.substr(i, maximo);
    // A continuation carries as many '#' as the header has characters, because the receiver skips
    // that length in every block. For "a.txt" this is 12 characters before the data.
    blocos.push_back((i == 0 ? std::string(cabecalho) : std::string(strlen(cabecalho), '#')) + parte);
  }
  return blocos;
}

// Every file under the directory (relative paths).
void Arquivos(const std::string &raiz, const std::string &rel, std::vector<std::string> *saida) {
  // Goes down into each directory and adds only files to the list, so an empty directory does not
  // appear. An entry that can no longer be examined is skipped.
  for (const std::string &n : List(raiz + "/" + rel)) {
    const std::string r = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (stat((raiz + "/" + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) Arquivos(raiz, r, saida);
    else saida->push_back(r);
  }
}

// A missing key gives an empty text, so a comparison fails instead of stopping the test. The
// buffer must hold the longest record, the 608 characters of a public key.
std::string Ini(const std::string &caminho, const char *secao, const char *chave) {
  char valor[1024] = {};
  QD_InifileGetString(secao, chave, "", valor, sizeof valor, caminho.c_str());
  return valor;
}

// ---- Unit level: names, versions, conversions, unpacking --------------------------------------

TEST(NomeCarga, OnlyPlainNamesOfTheCompanyDirectoryPass) {
  // The limits are 1 to 19 characters: the 19-digit name passes and the 20-digit one does not.
  // Path separators, blanks and colons are refused, and so are safra.ini and safra.tmp in whatever
  // case, since the module itself writes those names.
  const std::pair<const char *, int> casos[] = {
      {"prm_bas.txt", 1}, {"a", 1}, {"TABELAS-1.ZIP", 1}, {"1234567890123456789", 1},
      {"12345678901234567890", 0}, {"", 0}, {".", 0}, {"..", 0}, {"../x", 0}, {"a/b", 0},
      {"x\\y", 0}, {"safra.ini", 0}, {"SAFRA.INI", 0}, {"Safra.Tmp", 0}, {"a b", 0}, {"a:b", 0}};
  for (const auto &c : casos) EXPECT_EQ(NomeArquivoCargaValido(c.first, strlen(c.first)), c.second) << c.first;
}

TEST(VersaoZlib, DifferentVersionsAreTracedWithTheBuiltOne) {
  Canais canais;
  // Equal versions return 0 and must leave no trace; different ones return 1 with one trace.
  EXPECT_EQ(VerificaVersaoZlib("1.2.13", "1.2.13"), 0);
  EXPECT_TRUE(canais.registros.empty());
  EXPECT_EQ(VerificaVersaoZlib("1.2.11", "1.2.13"), 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Versao compilada da zlib (1.2.11) diferente da versao de runtime"), 1);
}

class Conversao : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(raiz_ / "config");
    ini_ = raiz_ / "config/safra.tmp";
    // The merchant values are read first because the other conversions take this block and copy
    // parts of it into their records.
    LeValoresPrmBas(kPrmBas, strlen(kPrmBas), bloco_);
  }
  Raiz raiz_;
  std::string ini_;
  char bloco_[SAFRA_TAM_BLOCO_ESTAB];
};

TEST_F(Conversao, AidKeyAndTagRecords) {
  Canais canais;
  // The first AID's pay type has one character: a 280-character record, skipped; the second's
  // tag list has an odd number of hex digits: its AID is kept, its tag record refused.
  const std::string texto = LinhasAid("A0000000041010", "1", "9F02") +
                            LinhasAid("A0000000031010", "01", "9F029F0") + kPrmEmv;
  // The file holds three applications and one key. A refused record does not make the conversion
  // fail: it still returns 1, and the traces tell what was left out.
  ASSERT_EQ(ConverteTextoPrmEmv(texto.data(), texto.size(), bloco_, ini_.c_str()), 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "AID [1] invalida."), 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Tag Obrigatoria [1] invalida."), 1);
  // The refused first application takes no number, so the other two become 001 and 002.
  EXPECT_EQ(Ini(ini_, "geral", "numero_emv_aid"), "2");
  EXPECT_EQ(Ini(ini_, "geral", "numero_chaves_publicas"), "1");
  const std::string aid = Ini(ini_, "DadosDoEstabelecimento", "emv_aid_002");
  ASSERT_EQ(aid.size(), 281u);
  // The 07 is the identifier's length in bytes, 14 hex digits here, and the 18 zeros fill its
  // field up to 32 digits. The last 01 is the pay type.
  EXPECT_EQ(aid.substr(0, 41), "1040307A0000000031010" + std::string(18, '0') + "01");
  EXPECT_EQ(aid.substr(57, 14), "03014000960084");
  // These come from the base parameters and not from the application block: country 076, currency
  // 986, exponent 2, the 15-digit merchant number, four zeros and the terminal.
  EXPECT_EQ(aid.substr(71, 34), "0769862000000000000123" "0000" "TL000001");
  // The capabilities, the additional capabilities and then the terminal type 22, in another order
  // than in the file.
  EXPECT_EQ(aid.substr(105, 18), "E0F8C86000F0A00122");
  EXPECT_EQ(aid.substr(153, 9), "00001000R");
  // Each of the two data lists has a field of 40 characters filled with zeros: TDOL at 193 and
  // DDOL at 233, which ends at 273, where the last eight characters begin.
  EXPECT_EQ(aid.substr(193, 8), "9F020600");
  EXPECT_EQ(aid.substr(233, 8), "9F370400");
  EXPECT_EQ(aid.substr(273), "Y1Z1Y3Z3");
  // The tag record of the third AID (the second written) goes under its number.
  EXPECT_EQ(Ini(ini_, "DadosDoEstabelecimento", "tag_emv_obrigatoria_002"),
            "07A0000000031010                  0049F029F03");
  const std::string chave = Ini(ini_, "DadosDoEstabelecimento", "chave_publica_001");
  ASSERT_EQ(chave.size(), 608u);
  // After the leading 204 come 01, the RID, the index 92, the exponent as length 001 and digits
  // 030000, and the modulus length 176 in bytes.
  EXPECT_EQ(chave.substr(0, 29), "20401A00000000392001030000176");
  EXPECT_EQ(chave.substr(29, 352), kModulo);
  // The modulus has room for 496 digits: the 352 used are followed by 144 blanks, which puts the
  // hash at a fixed position whatever the key size.
  EXPECT_EQ(chave.substr(381, 144), std::string(144, ' '));
  EXPECT_EQ(chave.substr(525, 41), "1" + std::string(40, 'A'));
  EXPECT_EQ(chave.substr(566), std::string(42, '0'));
}

TEST_F(Conversao, BlockOutOfOrderRejectsTheFile) {
  std::string texto = kPrmEmv;
  const size_t p = texto.find("#EMV_VERSION2");
  // Only the four characters "#EMV" are replaced, so the line keeps its place and value but not
  // its name. The second half of the test removes a whole line from the key block instead. Either
  // one rejects the file, unlike the bad values above, which cost one record.
  texto.replace(p, 4, "#XXX");
  EXPECT_EQ(ConverteTextoPrmEmv(texto.data(), texto.size(), bloco_, ini_.c_str()), 0);
  texto = kPrmEmv;
  texto.erase(texto.find("#CPK_EXP"), texto.find("#CPK_MOD") - texto.find("#CPK_EXP"));
  EXPECT_EQ(ConverteTextoPrmEmv(texto.data(), texto.size(), bloco_, ini_.c_str()), 0);
}

TEST_F(Conversao, RangeRecordFromIssuerAndProduct) {
  std::string texto = kPrmIin;
  // Both texts have 13 characters, so the rest of the file does not move.
  texto.replace(texto.find("#PRO_MODE=$01"), 13, "#PRO_MODE=$03");
  ASSERT_EQ(ConverteTextoPrmIin(texto.data(), texto.size(), bloco_, ini_.c_str()), 1);
  EXPECT_EQ(Ini(ini_, "geral", "numero_ranges"), "1");
  // The nine-digit limits are stored with ten digits, 411111000 as 4111110000, and the product
  // code is filled with a blank to nine. The instalment limits take two digits each, so 6 is
  // written as 06.
  const std::string r = Ini(ini_, "DadosDoEstabelecimento", "range_001");
  // Mode 3 (bits 1 and 2): kind "2000". Flags: merchant all set, issuer 3, product 1C, C0, 01, 00.
  EXPECT_EQ(r, "2000" "00020002 " "4111110000" "4111119990" "1111" "11" "111" "11" "000" "001" "000"
               "12" "06" "01" "01" "SAFRAPAY VISA");
}

TEST_F(Conversao, WritersWithoutAConversionAndTheSmallHelpers) {
  Canais canais;
  int grupos = 0, transacoes = 0, opcionais = 0;
  // A group must have exactly 24 characters. The refused second one leaves the counter at 1,
  // although the trace calls it number 2; transactions and optional tags behave differently, as
  // the counters below show.
  EXPECT_EQ(AdicionaTabGrupoBins(std::string(24, 'G').c_str(), &grupos, ini_.c_str()), 1);
  EXPECT_EQ(AdicionaTabGrupoBins(std::string(25, 'G').c_str(), &grupos, ini_.c_str()), 0);
  // Transactions and optional tags spend their number on a refused record.
  EXPECT_EQ(AdicionaTabTrans(std::string(29, 'T').c_str(), &transacoes, ini_.c_str()), 0);
  EXPECT_EQ(AdicionaTabTrans(std::string(30, 'T').c_str(), &transacoes, ini_.c_str()), 1);
  // The record says 003 bytes but carries 9F02, which is two, so it is refused. The same tag with
  // 002 passes.
  EXPECT_EQ(AdicionaTabTagsOpc("07A0000000031010                  0039F02", &opcionais, ini_.c_str()), 0);
  EXPECT_EQ(AdicionaTabTagsOpc("07A0000000031010                  0029F02", &opcionais, ini_.c_str()), 1);
  EXPECT_EQ(grupos, 1);
  EXPECT_EQ(transacoes, 2);
  EXPECT_EQ(opcionais, 2);
  EXPECT_EQ(Ini(ini_, "geral", "numero_transacoes"), "2");
  EXPECT_EQ(Ini(ini_, "DadosDoEstabelecimento", "transacao_002"), std::string(30, 'T'));
  // The first 34 characters are the two-digit length and the 32 of the identifier.
  EXPECT_EQ(Ini(ini_, "DadosDoEstabelecimento", "tag_emv_opcional_002").substr(34), "0029F02");
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Grupo de bins [2] invalido."), 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Transacao [1] invalida."), 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Tag Opcional [1] invalida."), 1);

  // Reads the digits at the start and stops at the first other character, so a text without
  // leading digits gives 0.
  EXPECT_EQ(ValorNumericoPrefixo("0123abc"), 123);
  EXPECT_EQ(ValorNumericoPrefixo("x1"), 0);
  raiz_.Grava(kDir + "prm_bas.txt", "TRM_ID=1\r\n#CUR_CODE=986\r\nTRM_ID=2\r\n");
  // Two of the three lines begin with the prefix. A file that does not exist counts as 0 and
  // leaves a trace.
  EXPECT_EQ(RetornaQuantPrefixo(kEmpresa, "TRM_ID=", "prm_bas.txt"), 2);
  EXPECT_EQ(RetornaQuantPrefixo(kEmpresa, "TRM_ID=", "ausente.txt"), 0);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "RetornaPrefPRM_BAS QD_FileOpen."), 1);

  uint8_t requisicao[PDV_TAM_HEADER], resposta[128] = {};
  memset(requisicao, 'r', sizeof requisicao);
  // A two-digit code becomes a number in byte 2 of the reply; a code that is not a number becomes
  // 255.
  for (const auto &c : {std::make_pair("00", 0), std::make_pair("05", 5), std::make_pair("X1", 255)}) {
    MontaCabecalhoRespostaCarga(c.first, requisicao, resposta);
    EXPECT_EQ(resposta[2], c.second) << c.first;
  }
  EXPECT_EQ(AdicionaTextoRespostaCarga(resposta, "Carga OK", PDV_TAM_HEADER), PDV_TAM_HEADER + 10u);
  // The first byte is the item's length, 9: the 'D' and the eight characters of "Carga OK". With
  // itself that makes the 10 bytes added to the size and shown again in byte 28. The literal is
  // split because the D and C after \x09 are hex digits.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(resposta) + PDV_TAM_HEADER, 10), "\x09" "DCarga OK");
  EXPECT_EQ(resposta[28], 10);
}

TEST(Descompacta, GzipWrittenWholeAndBadArchivesLeaveNothing) {
  Raiz raiz;
  const std::string dir = raiz / "d";
  MakeDir(dir);
  std::string dados;
  // Changing numbers keep the data from compressing to almost nothing, so the half cut below still
  // falls inside real data.
  for (int i = 0; dados.size() < 100000; ++i) dados += std::to_string(i * 7919) + ";";
  dados.resize(100000);
  WriteBytes(dir + "/t.txt.gz", Gzip(dados));
  uint32_t bytes = 0;
  // The output takes the archive's name without ".gz", and the bytes written are added to the
  // counter.
  ASSERT_EQ(DescompactaGz((dir + "/t.txt.gz").c_str(), &bytes), 0);
  EXPECT_EQ(ReadBytes(dir + "/t.txt"), dados);
  EXPECT_EQ(bytes, 100000u);

  const std::string gz = Gzip(dados);
  // Half of a stream unpacks for a while before it fails. The listing at the end shows that no
  // c.txt is left from that part.
  WriteBytes(dir + "/c.txt.gz", gz.substr(0, gz.size() / 2));
  EXPECT_EQ(DescompactaGz((dir + "/c.txt.gz").c_str(), &bytes), 1);
  EXPECT_EQ(DescompactaGz((dir + "/ausente.gz").c_str(), &bytes), 1);
  // Past the cap of a load.
  bytes = SAFRA_MAX_BYTES_CARGA - 10;
  EXPECT_EQ(DescompactaGz((dir + "/t.txt.gz").c_str(), &bytes), 1);
  // The first entry is harmless and the second climbs out of the directory. The listing starts at
  // the parent, where "evil" would land.
  WriteBytes(dir + "/z.zip", Zip(raiz / "tmp.zip", {{"d/", ""}, {"../evil", "mal"}}));
  bytes = 0;
  EXPECT_EQ(DescompactaZip((dir + "/z.zip").c_str(), dir.c_str(), &bytes), 1);
  std::vector<std::string> todos;
  Arquivos(raiz.root.path(), "", &todos);
  std::sort(todos.begin(), todos.end());
  EXPECT_EQ(todos, (std::vector<std::string>{"d/c.txt.gz", "d/t.txt", "d/t.txt.gz", "d/z.zip"}));
}

// ---- The module: loads over the driver link ---------------------------------------------------

class CargaSafra : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queues' location is defined before the module is prepared and the link opened, since
    // both use it. No link exists after SetUp: each test opens its own, with or without the test
    // host.
    ipc_ = DefineIpc(raiz_);
    InicializaTabelaEmpresasSafra();
    ASSERT_NO_FATAL_FAILURE(link_safra_teste::PreparaModulo(raiz_));
    raiz_.Empresa(kEmpresa);
    raiz_.Produtos({"00020002"});
    InicializaProdutoMorvo(296);
    // The number is static, so each test in the process gets a new link number, and with it its
    // own queue names, which keeps messages left by one test away from the next.
    static int16_t proxima = 600;
    rede_ = proxima++;
    DefineRedeIntercom(rede_);
  }
  // The link, with the test reading the module's frames (no host) or the test host answering.
  void AbreLink(bool comHost) { link_safra_teste::AbreLink(rede_, comHost ? nullptr : &tx_); }
  // PDV replies the test does not read: a reply queue takes them so that no send waits.
  void AbreSumidouro() {
    // The queue carries the number 296, the same one the module was initialised with, and is
    // created before the communication with the PDVs starts, so the replies have somewhere to go.
    char nome[PDV_TAM_NOME_FILA], sistema[QD_MSGQUEUE_SYSNAME_MAX + 1];
    MontaNomeFilaPdv(nome, sizeof nome, PDV_PREFIXO_FILA_RESPOSTA, 296);
    QD_MsgQueueSystemName(sistema, sizeof sistema, nome, QD_MSGQUEUE_MAILSLOT);
    ASSERT_EQ(PLAT_MailslotCreate(&sumidouro_, sistema), 0);
    inicia_comunicacao_pdv(1, 296, 1);
  }
  void TearDown() override {
    if (sumidouro_ != nullptr) PLAT_MailslotClose(sumidouro_);
    // The test host is stopped before the module's side of the link is closed.
    host_.Para();
    link_safra_teste::FechaModulo(rede_, &tx_);
  }
  static void Despacha(const std::string &r) {
    // Takes a request through the module as one turn of its loop: copy to the global area,
    // dispatch, clear. Without the clearing, the next request would find the data of this one. The
    // copy is not bounded, so the request must fit.
    memcpy(g_requisicaoSafra, r.data(), r.size());
    g_tamRequisicaoSafra = static_cast<uint16_t>(r.size());
    DespachaMsgPdv();
    LimpaAreasRequisicao();
  }
  // The next host message of the module, read from the driver queue: false when none is due.
  bool Pedido(isoteste::Mensagem *m) {
    // Each request sent to the host has an entry in the time-out table. With none there, nothing
    // was sent, and reading the queue would only fail.
    if (g_numTimeouts == 0) return false;
    std::string frame = canal_test::LeMensagem(tx_);
    // The module scrambles its frames once its peer did (an earlier test's host).
    if (!frame.empty() && (static_cast<uint8_t>(frame[0]) & INTERCOM_BIT_EMBARALHADO) != 0)
      DesembaralhaMsgHost(&frame[INTERCOM_TAM_CABECALHO], static_cast<uint32_t>(frame.size() - INTERCOM_TAM_CABECALHO));
    std::string erro;
    // The message begins at character 15: one flag byte, the eight-character identifier and the
    // six bytes of the TPDU prefix come before it.
    const bool ok = frame.size() > 15 && isoteste::Decodifica(isoteste::FormatoSafra(), frame.substr(15), m, &erro);
    EXPECT_TRUE(ok) << erro << " " << Hex(frame);
    return ok;
  }
  static void Responde1810(const isoteste::Mensagem &pedido, int numero, const std::string &bloco,
                           const char *codigo = "000") {
    isoteste::Mensagem r;
    r.mti = "1810";
    // These fields are copied from the request so that the module can tie the answer to it, which
    // matters when two companies load at once. A request without one of them makes at() throw.
    for (int bit : {11, 12, 42}) r.campos[bit] = pedido.campos.at(bit);
    r.campos[39] = codigo;
    char texto71[16];
    snprintf(texto71, sizeof texto71, "%08d", numero);
    r.campos[71] = texto71;
    r.campos[72] = bloco;
    std::string texto, erro;
    ASSERT_TRUE(isoteste::Codifica(isoteste::FormatoSafra(), r, &texto, &erro)) << erro;
    // The handler takes a buffer that it may change, so it gets a copy, and the message areas are
    // cleared afterwards as between two messages.
    std::vector<char> buffer(texto.begin(), texto.end());
    trata_msg_host(buffer.data(), static_cast<uint32_t>(buffer.size()));
    LimpaAreasMsgHost();
  }
  // A load forced by a PDV, answered block by block (message number, data) while the module asks.
  void CargaForcada(const std::vector<std::pair<int, std::string>> &blocos) {
    // Starts the load as a PDV would and then answers one request with each block. Each answer
    // makes the module ask for the next block, so a load that fails early simply stops asking.
    Despacha(Requisicao(1, 240, kEmpresa, {"31"}));
    for (const auto &b : blocos) {
      isoteste::Mensagem pedido;
      // No request means that the load has already ended; the remaining blocks are not sent, and
      // the caller checks how it ended.
      if (!Pedido(&pedido)) return;
      ASSERT_EQ(pedido.mti, "1800");
      Responde1810(pedido, b.first, b.second);
    }
  }
  // The message numbers of a transfer of the files: 1 for a first block, 2 for the others, then an
// empty last block numbered 0.
  static std::vector<std::pair<int, std::string>> Transferencia(
      const std::vector<std::pair<std::string, std::string>> &arquivos) {
    std::vector<std::pair<int, std::string>> blocos;
    size_t cabecalho = 0;
    for (const auto &a : arquivos) {
      bool primeiro = true;
      for (const std::string &b : Blocos(a.first, a.second)) {
        blocos.emplace_back(primeiro ? 1 : 2, b);
        primeiro = false;
      }
      // Two digits of length and five of size around the name: the header length of the file just
      // sent. After the loop it is that of the last file.
      cabecalho = 7 + a.first.size();
    }
    // The last message continues the last file: here without data.
    blocos.emplace_back(0, std::string(cabecalho, '#'));
    // The number 0 is what ends the transfer. That message carries filler alone, so a file with
    // its own data in the last block is not covered by the cases built here.
    return blocos;
  }
  // Gives the module's own entry, not a copy, so a test sees the changes a load makes and can also
  // set fields. It is null while the company is not in the table.
  RegEmpresa *Entrada() {
    int i = -1;
    return ProcuraEmpresa(kEmpresa, &i) != 0 ? &g_tabEmpresas[i] : nullptr;
  }
  std::string Zip(const std::vector<std::pair<std::string, std::string>> &entradas) {
    // The member hides the function of the same name, so the qualified call is needed to reach
    // that one.
    return ::Zip(raiz_ / "tmp/teste.zip", entradas);
  }
  Raiz raiz_;
  std::string ipc_;
  int16_t rede_ = 0;
  QD_i_MSGQUEUE *tx_ = nullptr;
  PLAT_MAILSLOT *sumidouro_ = nullptr;
  host_safra_teste::HostSafra host_;
};

TEST_F(CargaSafra, FirstSaleHoldsWhileTheHostSendsTheTables) {
  AbreLink(true);
  const std::string zip = Zip({{"prm_bas.txt", kPrmBas}, {"prm_emv.txt", kPrmEmv}});
  const std::string gz = Gzip(kPrmIin);
  // Two blocks of the zip, three of the gzip: message numbers 1, 2, 1, 2, 0.
  std::vector<std::string> b1 = Blocos("tabelas.zip", zip, zip.size() / 2 + 1);
  std::vector<std::string> b2 = Blocos("prm_iin.txt.gz", gz, gz.size() / 3 + 1);
  ASSERT_EQ(b1.size(), 2u);
  ASSERT_EQ(b2.size(), 3u);
  std::vector<std::string> roteiro;
  const int numeros[] = {1, 2, 1, 2, 0};
  const std::string blocos[] = {b1[0], b1[1], b2[0], b2[1], b2[2]};
  // The blocks are binary, so the script carries them in hex. The five numbers say first,
  // continued, first, continued, last: here the last block does carry data, unlike in
  // Transferencia.
  for (int i = 0; i < 5; ++i)
    roteiro.push_back("responde 1810 39=000 71=0000000" + std::to_string(numeros[i]) + " 72:" + Hex(blocos[i]));
  ASSERT_TRUE(host_.Inicia(raiz_ / "host", rede_, roteiro));
  // A company file of an earlier install, without tables: the load replaces it.
  raiz_.Grava(kDir + "safra.ini", "[Geral]\nTRM_TPDU_AUT=6011110000\n");

  std::vector<host_safra_teste::Pedido> pedidos;
  std::vector<std::string> msgs = RespostasGerente(2, [&] {
    Despacha(Requisicao(1, 56, kEmpresa, {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}));
    // The sale was not refused although the company has no ranges yet: it waits in the queue while
    // the load it started runs.
    EXPECT_EQ(QuantidadePedidosEspera(), 1);
    pedidos = host_.Recebidos(1);
    ASSERT_EQ(pedidos.size(), 1u);
    RegLogSafra reg{};
    // Field 11 of the request is the key of its log record. The load request is logged with its
    // own code, 12, and not with the 56 of the sale that caused it.
    ASSERT_EQ(LeLog(kEmpresa, &reg, nullptr, pedidos[0].msg.campos.at(11).c_str(), nullptr), 0);
    EXPECT_EQ(reg.bytes[RLS_CODIGO_TRN], 12);
    EXPECT_EQ(reg.bytes[RLS_ESTADO], 1);
    // The module handles one answer per call and sends its next request from there. The sixth
    // request, read below, is the held sale, released by the last block.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(host_safra_teste::TrataProximaResposta(rede_)) << i;
    pedidos = host_.Recebidos(6);
  });
  ASSERT_EQ(pedidos.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    const host_safra_teste::Pedido &p = pedidos[i];
    EXPECT_EQ(p.msg.mti, "1800");
    EXPECT_EQ(p.tipo, 0);
    EXPECT_EQ(p.id, "TERM0001");
    EXPECT_EQ(p.prefixo, std::string("\x60\x00\x7B\x00\x00\x41", 6));
    // Field 71 of the requests counts 1 to 5 through the whole load and does not restart with the
    // second file.
    EXPECT_EQ(p.msg.campos.at(71), "0000000" + std::to_string(i + 1));
  }
  // The held sale went on to the host once the tables were loaded, with the TPDU the load wrote
  // (the load requests before it read the company's file as it was before the load).
  EXPECT_EQ(pedidos[5].msg.mti, "1200");
  // These bytes are 6000020000, the TRM_TPDU_AUT of the downloaded file, followed by 0x41: the
  // sale already uses the new parameters.
  EXPECT_EQ(pedidos[5].prefixo, std::string("\x60\x00\x02\x00\x00\x41", 6));
  EXPECT_EQ(QuantidadePedidosEspera(), 0);
  RegEmpresa *e = Entrada();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->estado, EMPRESA_PRONTA);
  EXPECT_EQ(e->estadoCarga, CARGA_ULTIMO_BLOCO);
  // The step goes back to 0 when a load ends; a load under way has another value, such as the 2
  // checked in the bit 63 test.
  EXPECT_EQ(e->passoCarga, 0);
  EXPECT_EQ(e->ranges.quantidade, 1);
  EXPECT_EQ(e->aids.quantidade, 1);
  EXPECT_EQ(e->chaves.quantidade, 1);

  const std::string ini = raiz_ / (kDir + "safra.ini");
  EXPECT_EQ(Ini(ini, "geral", "numero_ranges"), "1");
  EXPECT_EQ(Ini(ini, "geral", "numero_tag_emv_obrigatoria"), "1");
  EXPECT_EQ(Ini(ini, "DadosDoEstabelecimento", "emv_aid_001").size(), 281u);
  EXPECT_EQ(Ini(ini, "DadosDoEstabelecimento", "chave_publica_001").size(), 608u);
  // With PRO_MODE 01 the record's kind is 1000, followed by the product code and its blank; mode
  // 03 gave 2000 in the conversion test.
  EXPECT_EQ(Ini(ini, "DadosDoEstabelecimento", "range_001").substr(0, 13), "100000020002 ");
  EXPECT_EQ(Ini(ini, "Geral", "versaotabela"), "020304050607");
  EXPECT_EQ(Ini(ini, "Geral", "TRM_TPDU_ADM"), "6000010000");
  EXPECT_EQ(Ini(ini, "Geral", "TRM_TPDU_AUT"), "6000020000");
  EXPECT_EQ(Ini(ini, "Geral", "bit41"), "TL000001");
  EXPECT_EQ(Ini(ini, "Geral", "codigoestabelecimento"), e->conf.codigoEstabelecimento);
  // Only the length is checked, because the value is the day of the run.
  EXPECT_EQ(Ini(ini, "Geral", "DataUltimaInicializacao").size(), 8u);
  std::vector<std::string> todos;
  Arquivos(raiz_.root.path(), "", &todos);
  for (const char *nome : {"prm_bas.txt", "prm_emv.txt", "prm_iin.txt", "tabelas.zip", "prm_iin.txt.gz", "safra.ini"})
    EXPECT_NE(std::find(todos.begin(), todos.end(), kDir + nome), todos.end()) << nome;
  int emv = 0;
  for (const std::string &t : todos) {
    EXPECT_EQ(t.find(".tmp"), std::string::npos) << t;
    emv += t.find("tab_0296.emv") != std::string::npos || t.find("geral.emv") != std::string::npos;
  }
  // Exactly two files match, tab_0296.emv and geral.emv, so a further copy under another directory
  // would also be noticed.
  EXPECT_EQ(emv, 2);
  // The BIN push of the new range reached the manager.
  ASSERT_GE(msgs.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(msgs[0][3]), 254);
  // The length byte 0x14 is 20: the 'c' and the 19 characters of the range. The literal is split
  // because 'c' would be read as part of the hex escape.
  EXPECT_EQ(msgs[0].substr(30, 21), std::string("\x14" "c411111000-411111999", 21));
}

TEST_F(CargaSafra, RefusedLoadKeepsTheTablesAndAnswersThePdv) {
  AbreLink(false);
  raiz_.Parametros(kEmpresa, {Range("1000", "00020002", "411111000", "411111999")});
  // The file is compared byte for byte at the end, so a refusal may not even rewrite it with equal
  // values.
  const std::string antes = ReadBytes(raiz_ / (kDir + "safra.ini"));
  std::vector<std::string> msgs = RespostasGerente(3, [&] {
    // Opening the company loads its tables (and pushes its ranges).
    Despacha(Requisicao(1, 1, kEmpresa, {}));
    // The forced load is sent with processing code 900001, while the one started by bit 63 is sent
    // with 900000.
    Despacha(Requisicao(1, 240, kEmpresa, {"31"}));
    isoteste::Mensagem pedido;
    ASSERT_TRUE(Pedido(&pedido));
    EXPECT_EQ(pedido.campos.at(3), "900001");
    // The data is a good first block; only the response code 051 refuses the load. Nothing of it
    // may be kept, not even the temporary file.
    Responde1810(pedido, 1, Blocos("prm_bas.txt", kPrmBas)[0], "051");
  });
  RegEmpresa *e = Entrada();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->estadoCarga, CARGA_NEGADA);
  EXPECT_EQ(e->ranges.quantidade, 1);
  EXPECT_EQ(g_numTimeouts, 0);
  EXPECT_EQ(ReadBytes(raiz_ / (kDir + "safra.ini")), antes);
  EXPECT_FALSE(Exists(raiz_ / (kDir + "prm_bas.txt.tmp")));
  ASSERT_EQ(msgs.size(), 3u);
  const std::string &r = msgs.back();
  // The host's 051 reaches the PDV as the number 51 in byte 2, under the code 240 of its own
  // request and with the text as a 'D' item.
  EXPECT_EQ(static_cast<uint8_t>(r[2]), 51);
  EXPECT_EQ(static_cast<uint8_t>(r[3]), 240);
  EXPECT_EQ(r.substr(4, 8), "TERM0001");
  auto itens = Itens(r);
  ASSERT_GE(itens.size(), 1u);
  EXPECT_EQ(itens[0], std::make_pair('D', std::string("Carga negada")));
}

TEST_F(CargaSafra, RefusalWithoutRangesAnswersTheHeldRequests131) {
  AbreLink(false);
  std::vector<std::string> msgs = RespostasGerente(1, [&] {
    Despacha(Requisicao(1, 56, kEmpresa, {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}));
    isoteste::Mensagem pedido;
    ASSERT_TRUE(Pedido(&pedido));
    EXPECT_EQ(pedido.mti, "1800");
    Responde1810(pedido, 1, "00", "000");  // a block shorter than its header
  });
  // The sale gets the only reply, 131: the company has no older ranges to go on with, so it
  // becomes unavailable and its held requests are answered. In the refusal test above the old
  // tables were kept.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(msgs[0][2]), 131);
  EXPECT_EQ(Entrada()->estado, EMPRESA_INDISPONIVEL);
  EXPECT_FALSE(Exists(raiz_ / (kDir + "safra.ini")));
}

TEST_F(CargaSafra, Bit63StartsALoadUnlessBlocked) {
  AbreLink(false);
  AbreSumidouro();
  raiz_.Parametros(kEmpresa, {Range("1000", "00020002", "411111000", "411111999")});
  Despacha(Requisicao(1, 1, kEmpresa, {}));
  RegEmpresa *e = Entrada();
  ASSERT_NE(e, nullptr);
  RespostaHostSafra r{};
  r.empresa = e;
  struct Caso {
    const char *bit63;
    const char *bloqueio;
    bool inicia;
  };
  // Of the values tried, only the ending 010 starts a load; 011 and 020 do not. A configured block
  // stops it whether its value is "0" or "5", so being present is what counts.
  const Caso casos[] = {{"XXXXX010", nullptr, true}, {"XXXXX011", nullptr, false},
                        {"XXXXX020", nullptr, false}, {"XXXXX010", "0", false},
                        {"XXXXX010", "5", false}};
  for (const Caso &c : casos) {
    Canais canais;
    // -1 stands for a setting that is absent; atoi cannot give it for the values used here.
    e->conf.bloqueiaCargaTabela = c.bloqueio != nullptr ? atoi(c.bloqueio) : -1;
    // The step left by the previous case is cleared, or that load would seem to be still running.
    e->passoCarga = 0;
    const uint16_t antes = g_numTimeouts;
    InicializacaoCarga(&r, c.bit63, 8);
    EXPECT_EQ(g_numTimeouts, antes + (c.inicia ? 1 : 0)) << c.bit63;
    EXPECT_EQ(e->passoCarga, c.inicia ? 2 : 0) << c.bit63;
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "BloqueiaCargaTabela habilitado."), c.bloqueio ? 1 : 0);
    if (c.inicia) {
      isoteste::Mensagem pedido;
      ASSERT_TRUE(Pedido(&pedido));
      EXPECT_EQ(pedido.mti, "1800");
      EXPECT_EQ(pedido.campos.at(3), "900000");
      // Drops the entry of the request just read, so the next case starts with no load awaiting an
      // answer.
      EsvaziaTabTimeout();
    }
  }
}

TEST_F(CargaSafra, TwoCompaniesLoadingAtOnceKeepTheirOwnFiles) {
  AbreLink(false);
  AbreSumidouro();
  const char *empresas[] = {kEmpresa, "00000002"};
  raiz_.Empresa(empresas[1], "456");
  // Names of different lengths give different headers: 7 + 5 = 12 characters and 7 + 19 = 26. If
  // the companies shared that state, the continuation of one would be cut at the other's length
  // and the file comparison would fail.
  const std::string nomes[] = {"a.txt", "nome_mais_longo.txt"};
  // The data has 55 and 75 bytes, so blocks of 40 give two for each company, and the endings show
  // that the second block came through whole.
  const std::string dados[] = {std::string(50, 'a') + "fim-a", std::string(70, 'b') + "fim-b"};
  std::vector<std::string> blocos[2];
  isoteste::Mensagem pedidos[2];
  for (int i = 0; i < 2; ++i) {
    raiz_.Parametros(empresas[i], {Range("1000", "00020002", "411111000", "411111999")});
    Despacha(Requisicao(1, 1, empresas[i], {}));
    blocos[i] = Blocos(nomes[i], dados[i], 40);
    ASSERT_EQ(blocos[i].size(), 2u);
  }
  for (int i = 0; i < 2; ++i) Despacha(Requisicao(1, 240, empresas[i], {"31"}));
  // The requests come out of the queue in the order in which they were sent, so index i stays with
  // its company. The check of field 42 below confirms it.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Pedido(&pedidos[i]));
  // The first blocks of both, then the second blocks of both: each continues its own file.
  for (int b = 0; b < 2; ++b) {
    for (int i = 0; i < 2; ++i) Responde1810(pedidos[i], b == 0 ? 1 : 2, blocos[i][b]);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Pedido(&pedidos[i]));
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pedidos[i].campos.at(42).substr(0, 3), i == 0 ? "123" : "456");
    // No last block was sent, so the loads are still open and the data is under the temporary
    // name.
    EXPECT_EQ(ReadBytes(raiz_ / ("config/safra/" + std::string(empresas[i]) + "/" + nomes[i] + ".tmp")),
              dados[i]);
  }
}

TEST_F(CargaSafra, MalformedDownloadsFailAndWriteNothingOutside) {
  AbreLink(false);
  AbreSumidouro();
  raiz_.Parametros(kEmpresa, {Range("1000", "00020002", "411111000", "411111999")});
  Despacha(Requisicao(1, 1, kEmpresa, {}));
  const std::string ini = raiz_ / (kDir + "safra.ini");
  const std::string antes = ReadBytes(ini);
  const std::string zipOk = Zip({{"prm_bas.txt", kPrmBas}, {"prm_emv.txt", kPrmEmv}});
  std::string emvTrocado = kPrmEmv;
  // The new name has the same nine characters, so only the line's name is wrong.
  emvTrocado.replace(emvTrocado.find("#EMV_TDOL"), 9, "#EMV_XXXX");
  const std::string gz = Gzip(kPrmIin);
  // Seven files in one load: the names and data are good, and only their number makes the load
  // fail.
  std::vector<std::pair<std::string, std::string>> sete;
  for (int i = 1; i <= 7; ++i) sete.emplace_back("f" + std::to_string(i), "dados");
  // An entry that unpacks past the cap of a load (it travels as about 17 KB).
  const std::string grande = Zip({{"grande.txt", std::string(SAFRA_MAX_BYTES_CARGA + 1, '0')}});
  struct Caso {
    const char *nome;
    std::vector<std::pair<int, std::string>> blocos;
    const char *motivo;  // the trace that tells why it failed
    // Runs just before the load of its case, for a state that the blocks cannot make. The last
    // case uses it to remove a parameter file that its download does not bring.
    std::function<void()> prepara;
  };
  // Each case must fail for its own reason, so it names the trace to expect. For example,
  // safra.ini.gz passes as a download name, but unpacking it would write safra.ini, so it fails
  // only at that later step, while SAFRA.INI is refused by name at once.
  const std::vector<Caso> casos = {
      {"../x", Transferencia({{"../x", "dados"}}), "recusado: nome", nullptr},
      {"a/b", Transferencia({{"a/b", "dados"}}), "recusado: nome", nullptr},
      {"x\\y", Transferencia({{"x\\y", "dados"}}), "recusado: nome", nullptr},
      {"..", Transferencia({{"..", "dados"}}), "recusado: nome", nullptr},
      {"20 characters", Transferencia({{std::string(20, 'n'), "dados"}}), "recusado: nome", nullptr},
      {"SAFRA.INI", Transferencia({{"SAFRA.INI", "[geral]\r\nnumero_ranges=0\r\n"}}), "recusado: nome", nullptr},
      {"safra.ini.gz", Transferencia({{"safra.ini.gz", Gzip("[geral]\r\nnumero_ranges=0\r\n")}}), "Falha ao Descompactar Arquivos.", nullptr},
      {"7th file", Transferencia(sete), "arquivos demais", nullptr},
      {"short continuation", {{1, Blocos("a.txt", "dados")[0]}, {2, "0"}}, "bloco menor que o cabecalho", nullptr},
      {"continuation first", {{2, "#######dados"}, {0, "#######dados"}}, "continuacao sem arquivo", nullptr},
      {"truncated gzip", Transferencia({{"tabelas.zip", zipOk}, {"prm_iin.txt.gz", gz.substr(0, gz.size() - 12)}}), "Falha ao Descompactar Arquivos.", nullptr},
      {"zip ../evil", Transferencia({{"t.zip", Zip({{"d/", ""}, {"../evil", "mal"}})}}), "Nome invalido no arquivo zip", nullptr},
      {"zip past the cap", Transferencia({{"g.zip", grande}}), "Carga maior que o limite", nullptr},
      {"prm_emv out of order", Transferencia({{"t.zip", Zip({{"prm_emv.txt", emvTrocado}})}}), "ProcessaArq_Prm_EMV [", nullptr},
      {"missing prm file", Transferencia({{"t.zip", zipOk}}), "Arquivo ausente.",
       [&] { unlink((raiz_ / (kDir + "prm_iin.txt")).c_str()); }},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    if (c.prepara) c.prepara();
    Canais canais;
    CargaForcada(c.blocos);
    RegEmpresa *e = Entrada();
    ASSERT_NE(e, nullptr);
    // A failed load must leave no request waiting and the step at 0, or the next case could not
    // start its own load.
    EXPECT_EQ(g_numTimeouts, 0);
    EXPECT_EQ(e->passoCarga, 0);
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "CARGA DE TABELAS CONCLUIDA"), 0);
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "CARGA DE TABELAS FALHOU 99"), 1);
    EXPECT_GE(canais.Conta(TRACE_GRAVAAUDIT, c.motivo), 1);
    // Checked after each case against the file saved at the start, so damage is reported under the
    // case that made it. The range count does the same for the tables in memory.
    EXPECT_EQ(ReadBytes(ini), antes);
    EXPECT_EQ(e->ranges.quantidade, 1);
  }
  // No file a download named exists outside the company's directory, nor "evil" anywhere.
  std::vector<std::string> todos;
  Arquivos(raiz_.root.path(), "", &todos);
  for (const std::string &t : todos) {
    EXPECT_EQ(t.find("evil"), std::string::npos) << t;
    // The company's directory may hold files from the cases, so only paths outside it go through
    // the name check. "evil" is looked for before this line because it may not exist there either.
    if (t.compare(0, kDir.size(), kDir) == 0) continue;
    for (const char *nome : {"x", "b", "y", "dados", "SAFRA.INI", "a.txt", "f1", "g.zip", "grande.txt"})
      EXPECT_NE(t.substr(t.rfind('/') + 1), nome) << t;
  }
  // The module still takes requests: a sale of the company goes to the host.
  raiz_.Parametros(kEmpresa, {Range("1000", "00020002", "411111000", "411111999")});
  Despacha(Requisicao(1, 3, kEmpresa, {}));
  Despacha(Requisicao(1, 56, kEmpresa, {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}));
  isoteste::Mensagem venda;
  ASSERT_TRUE(Pedido(&venda));
  EXPECT_EQ(venda.mti, "1200");
}

// The monotonic count the expiry of an unanswered load request reads.
uint64_t g_milissegundosCarga = 0;
// Takes the place of the monotonic clock: time moves only when a test adds to the variable, so a
// wait of many hours takes no real time.
uint64_t MilissegundosCarga() { return g_milissegundosCarga; }

// An 1800 the host never answers: at expiry a load a PDV forced answers that PDV with 131; a
// load the company's opening started answers nobody for itself, and the requests the company
// held without BIN ranges get 131.
TEST_F(CargaSafra, UnansweredLoadRequestExpires) {
  g_milissegundosCarga = 5000000;
  // Only the middle function is given; the null entries leave the other clock functions without a
  // replacement. It is installed before the requests are sent, so their deadlines and the later
  // check read the same count.
  QD_RELOGIO relogio{nullptr, MilissegundosCarga, nullptr};
  QD_RelogioInstala(&relogio);
  AbreLink(false);
  // The longest company time-out (a 16-bit count of seconds) and one second more.
  const uint64_t passo = 65537u * 1000u;
  raiz_.Parametros(kEmpresa, {Range("1000", "00020002", "411111000", "411111999")});
  std::vector<std::string> forcada = RespostasGerente(3, [&] {
    Despacha(Requisicao(1, 1, kEmpresa, {}));
    Despacha(Requisicao(1, 240, kEmpresa, {"31"}));
    isoteste::Mensagem pedido;
    ASSERT_TRUE(Pedido(&pedido));
    EXPECT_EQ(pedido.mti, "1800");
    g_milissegundosCarga += passo;
    // The expiry is called directly, once the clock is past the limit, and must empty the time-out
    // table.
    verifica_timeouts();
    EXPECT_EQ(g_numTimeouts, 0);
  });
  // The BIN push and the opening's answer, then the forced load's 131.
  ASSERT_EQ(forcada.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(forcada[2][2]), 131);
  // The reply carries the load's own code 12, the one it is logged under, and not the 240 that the
  // PDV sent.
  EXPECT_EQ(forcada[2][3], 12);
  EXPECT_EQ(forcada[2].substr(4, 8), "TERM0001");
  // The expiry ended the load but left the company's earlier ranges in use.
  EXPECT_EQ(Entrada()->ranges.quantidade, 1);
  FinalizaComunicacaoPdv();

  // Another company, without parameter files: its first sale is held while its tables come.
  const char outra[] = "00000002";
  raiz_.Empresa(outra, "456", "TL000002");
  std::vector<std::string> verificacao = RespostasGerente(1, [&] {
    Despacha(Requisicao(1, 56, outra, {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}));
    EXPECT_EQ(QuantidadePedidosEspera(), 1);
    isoteste::Mensagem pedido;
    ASSERT_TRUE(Pedido(&pedido));
    EXPECT_EQ(pedido.mti, "1800");
    g_milissegundosCarga += passo;
    verifica_timeouts();
    // The wait queue must be empty as well: expiring the load has to release the requests that
    // depended on it.
    EXPECT_EQ(QuantidadePedidosEspera(), 0);
  });
  // The clock object is local to this test, so the module must stop pointing to it before the test
  // returns.
  QD_RelogioInstala(nullptr);
  // Only the held sale is answered.
  ASSERT_EQ(verificacao.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(verificacao[0][2]), 131);
  // The reply bears the sale's code 56. Nothing is sent for the load itself, as no PDV asked for
  // it.
  EXPECT_EQ(verificacao[0][3], 56);
}

}  // namespace
