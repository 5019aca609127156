// redecard.emv from a parameter file: the AID and CA-key records, accepted and discarded AIDs,
// the contactless extension and its hash, the version, an unchanged rebuild, the failures that
// leave the file as it was, and a record cut at a packed byte an ini value cannot hold.
#include "emv_redecard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "arquivo_emv.h"
#include "canaistrace.h"
#include "morvo_test_time.h"
#include "plat_fault.h"
#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"
#include "redecard_teste.h"

namespace {

using namespace redecard;
using morvo_test::FakeClock;
using morvo_test::LocalEpoch;

// A text with the given 1-based positions set, '0' elsewhere.
std::string Texto(size_t tamanho, std::initializer_list<std::pair<size_t, std::string>> campos) {
  // Positions are 1-based, hence first - 1. A later field overwrites an earlier one, a value
  // running past the end lengthens the text, and a position beyond the end makes replace throw.
  std::string t(tamanho, '0');
  for (const auto &c : campos) t.replace(c.first - 1, c.second.size(), c.second);
  return t;
}

// The 174 fixed characters of an AID entry.
std::string AidFixo(const std::string &emissor, const std::string &aid, const std::string &modo,
                    const std::string &binario = "1122334455667788") {
  char tamanho[3];
  snprintf(tamanho, sizeof tamanho, "%02zu", aid.size());
  // The TDOL is 16 characters plus 24 of filler, so it covers 77-116 and stops just before the
  // field at 117.
  std::string tdol = "9F02065F2A029A03" + std::string(24, 'F');
  return Texto(174, {{1, emissor}, {3, tamanho}, {5, aid}, {37, "MASTERCARD      "},
                     {53, modo}, {61, "0050"}, {65, "000200080000"}, {77, tdol},
                     {117, "9F3704FFFF" + std::string(30, '0')}, {157, binario}, {173, "01"}});
}

// A source file held as lists that a test can damage before Ini turns them into text.
struct Fonte {
  std::vector<std::string> aids, iccs, issuers, chaves, cripto;
  std::string terminal = Texto(603, {{177, "076"}, {181, "986"}});

  Fonte() {
    // After the 174 fixed characters come two tag lists, each behind a three-digit length:
    // "000000" is two empty ones, "005" and "003" announce "9F1A0" and "9F3". The third entry goes
    // on with its contactless values. Issuer 99 of the second has no ICC or issuer entry.
    aids = {AidFixo("01", "A0000000041010", "00000000") + "000000",
            AidFixo("99", "A0000000031010", "00000000") + "000000",
            AidFixo("03", "A0000000043060", "10000011") + "005" + "9F1A0" + "003" + "9F3" +
                "00005000" "00010000" "00002000" "X" "0002"};
    // ICC entries are matched to AIDs by the code at 1-2, not by their number: Aid_003 has code 03
    // and belongs to Icc_002.
    iccs = {Texto(137, {{1, "01"}, {3, "1"}, {5, "1"}, {27, "22"}, {37, "ICC37"}, {57, "ICC57"},
                        {67, "7"}, {68, "10000001"}}),
            Texto(137, {{1, "03"}, {108, "MEIO-DO-CTLS-20CHARS"}, {128, "FIM-CTLS10"}}),
            Texto(137, {{1, "02"}})};
    issuers = {Texto(75, {{1, "10"}, {73, "01"}}), Texto(75, {{1, "50"}, {73, "03"}})};
    // The 496 key digits fill 6-501, so the next field starts at 502; the 48 characters from 516
    // complete the 563.
    for (const char *indice : {"EF", "F1"})
      chaves.push_back(Texto(563, {{1, indice}, {3, "496"}, {6, std::string(496, 'D')},
                                   {502, "A000000004"}, {512, "01"}, {514, "03"},
                                   {516, std::string(48, 'E')}}));
    cripto = {"07" "1000" "0000" "32" + std::string(32, 'K')};
  }

  // Counts come from the list sizes, but empty entries are skipped. Clearing one AID leaves
  // NumeroAid=3 with Aid_002 absent, while clearing the list writes NumeroAid=0; the builder
  // reports the two differently.
  std::string Ini() const {
    std::string s = "[Geral]\r\n";
    s += "NumeroAid=" + std::to_string(aids.size()) + "\r\n";
    s += "NumeroCaKey=" + std::to_string(chaves.size()) + "\r\n";
    s += "NumeroIssuers=" + std::to_string(issuers.size()) + "\r\n";
    s += "NumeroTabCripto=" + std::to_string(cripto.size()) + "\r\n";
    s += "[DadosDoEstabelecimento]\r\n";
    if (!terminal.empty()) s += "Terminal=" + terminal + "\r\n";
    auto lista = [&](const char *formato, const std::vector<std::string> &v) {
      for (size_t i = 0; i < v.size(); ++i) {
        char chave[32];
        snprintf(chave, sizeof chave, formato, static_cast<int>(i + 1));
        if (!v[i].empty()) s += std::string(chave) + "=" + v[i] + "\r\n";
      }
    };
    lista("Aid_%03d", aids);
    lista("Icc_%03d", iccs);
    lista("Issuer_%02d", issuers);
    lista("CaKey_%03d", chaves);
    lista("Tabela_%02d", cripto);
    return s;
  }
};

class EmvRedecard : public ::testing::Test {
 protected:
  // The root directory and the clock are members, so both are in place before the context is
  // created, and TearDown destroys it before they go.
  void SetUp() override {
    ctx_ = CriaContextoRedecard(&LAYOUT_L0601);
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    DestroiContextoRedecard(&ctx_);
    PLAT_FaultClear(-1);
  }
  // The extension selects the source: "ini" goes with FONTE_EMV_PARAMETROS, "tmp" with
  // FONTE_EMV_CARGA.
  void Grava(const Fonte &f, const char *extensao = "ini") {
    raiz_.Grava(std::string("config/redecard/00000001/redecard0601.") + extensao, f.Ini());
  }
  int Gera(int fonte = FONTE_EMV_PARAMETROS, int mantemTodos = 0) {
    int rc = GeraArquivoEmvRedecard(ctx_, "00000001", "123456789012345", fonte, mantemTodos);
    // Without this, Valor could read values cached before the files were replaced.
    QD_InifileCacheClear();
    return rc;
  }
  std::string Valor(const char *arquivo, const char *secao, const char *chave) {
    char buffer[1024] = {};
    // An absent key gives the default "", which is how the tests check that something was not
    // written. The longest record, 611 characters, fits the buffer.
    QD_InifileGetString(secao, chave, "", buffer, sizeof buffer,
                        (raiz_ / (std::string("config/empresas/00000001/") + arquivo)).c_str());
    return buffer;
  }
  int64_t Mtime(const char *arquivo) {
    struct stat st;
    // The result is in nanoseconds because two builds of a test can fall in the same second. A
    // missing file gives -1, so an equality check needs a successful build before it.
    if (stat((raiz_ / (std::string("config/empresas/00000001/") + arquivo)).c_str(), &st) != 0)
      return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  redecard_teste::Raiz raiz_;
  // This date becomes the first eight digits of the version, 14122026, and the first build of the
  // day adds 01.
  FakeClock relogio_{LocalEpoch(2026, 12, 14, 10)};
  ContextoRedecard *ctx_ = nullptr;
};

TEST_F(EmvRedecard, RecordsFromAFixtureParameterFile) {
  Fonte f;
  Grava(f);
  ASSERT_EQ(Gera(), 0);
  const std::string aid = Valor("redecard.emv", "Aid", "01");
  ASSERT_EQ(aid.size(), 284u);
  // A record opens with its own length and its kind: 284 and 1 for an AID, 611 and 2 for a CA key.
  EXPECT_EQ(aid.substr(0, 4), "2841");
  EXPECT_EQ(aid.substr(4, 2), "02");
  EXPECT_EQ(aid.substr(6, 2), "01");
  // The length is in bytes: 14 hex characters are 7.
  EXPECT_EQ(aid.substr(8, 2), "07");
  EXPECT_EQ(aid.substr(10, 32), "A0000000041010" + std::string(18, '0'));
  EXPECT_EQ(aid.substr(44, 16), "MASTERCARD      ");
  EXPECT_EQ(aid.substr(60, 2), "03");
  EXPECT_EQ(aid.substr(74, 6), "986076");
  EXPECT_EQ(aid.substr(80, 16), "2123456789012345");
  EXPECT_EQ(aid.substr(108, 16), "A000008100000000");  // Icc 3 and 5; Icc 68 and 75
  EXPECT_EQ(aid.substr(124, 2), "22");
  // The product, 5000, is written as eight hex digits: 5000 = 0x1388.
  EXPECT_EQ(aid.substr(156, 8), "00001388");  // 50 x 100
  EXPECT_EQ(aid.substr(164, 1), "7");
  EXPECT_EQ(aid.substr(196, 40), "9F02065F2A029A03" + std::string(24, '0'));  // FF pairs gone
  EXPECT_EQ(aid.substr(236, 40), "9F3704FFFF" + std::string(30, '0'));      // not at the end
  // The 16 hex digits at 157 are packed into eight raw bytes, which end the record at 276 + 8 =
  // 284.
  EXPECT_EQ(aid.substr(276, 8), "\x11\x22\x33\x44\x55\x66\x77\x88");
  EXPECT_EQ(Valor("redecard.emv", "AidExtCtls", "01"), "");

  // The second AID's issuer is not there: discarded under its own number.
  EXPECT_EQ(Valor("redecard.emv", "Aids_Descartados_Redecard", "02"), f.aids[1].substr(4));
  // Accepted AIDs are numbered without gaps, so Aid_003 of the source becomes record 02.
  EXPECT_EQ(Valor("redecard.emv", "Geral", "NumeroAid"), "2");

  // The contactless one: 284 + 30, hashed as the 314-character form.
  const std::string ctls = Valor("redecard.emv", "Aid", "02");
  // The 30 characters of the extension are stored apart in AidExtCtls, under the same number, so
  // the record itself stays at 284.
  ASSERT_EQ(ctls.size(), 284u);
  EXPECT_EQ(ctls.substr(0, 3), "284");
  EXPECT_EQ(ctls.substr(6, 2), "02");
  EXPECT_EQ(ctls.substr(165, 1), "X");                       // AID ext 25
  EXPECT_EQ(ctls.substr(166, 1), "1");                       // 131
  // These values are converted without the factor of 100 used for Aid 61-64: 5000 = 0x1388, 10000
  // = 0x2710, 2000 = 0x7D0.
  EXPECT_EQ(ctls.substr(167, 24), "000013880000271000000"    "7D0");  // 5000, 10000, 2000
  EXPECT_EQ(ctls.substr(191, 4), "0002");
  // The order is the reverse of the source: Icc 128-137 comes before Icc 108-127.
  EXPECT_EQ(Valor("redecard.emv", "AidExtCtls", "02"), "FIM-CTLS10MEIO-DO-CTLS-20CHARS");

  // CA keys under their source numbers, V = 3 with the 32-digit data key.
  const std::string chave = Valor("redecard.emv", "CaKey", "02");
  ASSERT_EQ(chave.size(), 611u);
  EXPECT_EQ(chave.substr(0, 8), "61120202");
  EXPECT_EQ(chave.substr(8, 12), "A000000004F1");
  // 496 hex digits are 248 bytes. The digits fill offsets 32-527, hence the next check at 528.
  EXPECT_EQ(chave.substr(29, 3), "248");
  EXPECT_EQ(chave.substr(528, 1), "3");
  EXPECT_EQ(chave.substr(577, 2), "07");
  EXPECT_EQ(chave.substr(579, 32), std::string(32, 'K'));
  EXPECT_EQ(Valor("redecard.emv", "Geral", "NumeroCaKey"), "2");

  // The expected hash is rebuilt from the records read back: the accepted AIDs in number order as
  // kind 1, then the keys as kind 2. The discarded AID does not enter it.
  uint8_t hash[EMV_TAM_HASH];
  IniciaHashTabelaEmv(hash);
  AcumulaHashTabelaEmv(1, aid.c_str(), hash);
  // The length prefix 284 is replaced by 314 and the extension appended, so the extension counts
  // in the hash too.
  AcumulaHashTabelaEmv(1, ("314" + ctls.substr(3) + "FIM-CTLS10MEIO-DO-CTLS-20CHARS").c_str(), hash);
  AcumulaHashTabelaEmv(2, Valor("redecard.emv", "CaKey", "01").c_str(), hash);
  AcumulaHashTabelaEmv(2, chave.c_str(), hash);
  char texto[2 * EMV_TAM_HASH + 1];
  FormataHashTabelaEmv(texto, hash);
  EXPECT_EQ(Valor("redecard.emv", "Hash", "0005"), texto);
  EXPECT_EQ(Valor("geral.emv", "Hash", "0005"), texto);
  EXPECT_EQ(Valor("redecard.emv", "Geral", "VersaoTabela"), "1412202601");
  EXPECT_EQ(Valor("geral.emv", "Geral", "VersaoTabela"), "1412202601");
  EXPECT_FALSE(raiz_.Existe("config/empresas/00000001/redecard.tmp"));

  // Keep-all accepts the second AID too.
  ASSERT_EQ(Gera(FONTE_EMV_PARAMETROS, 1), 0);
  EXPECT_EQ(Valor("redecard.emv", "Geral", "NumeroAid"), "3");
  EXPECT_EQ(Valor("redecard.emv", "Aids_Descartados_Redecard", "02"), "");
}

TEST_F(EmvRedecard, VersionsAndUnchangedRebuilds) {
  Fonte f;
  Grava(f);
  ASSERT_EQ(Gera(), 0);
  const int64_t emv = Mtime("redecard.emv"), geral = Mtime("geral.emv");
  // With the same source and the same hash neither file may be rewritten, and the version stays at
  // 01.
  ASSERT_EQ(Gera(), 0);
  EXPECT_EQ(Mtime("redecard.emv"), emv);
  EXPECT_EQ(Mtime("geral.emv"), geral);
  EXPECT_EQ(Valor("redecard.emv", "Geral", "VersaoTabela"), "1412202601");

  // The load's temporary file as the source, with a changed key: same day, next version.
  f.chaves[0][10] = 'C';
  // The changed character lies within the key digits at 6-501, so the hash changes while the entry
  // keeps its length.
  Grava(f, "tmp");
  ASSERT_EQ(Gera(FONTE_EMV_CARGA), 0);
  EXPECT_EQ(Valor("redecard.emv", "Geral", "VersaoTabela"), "1412202602");

  // The sequence continues from geral.emv, not from redecard.emv, which still ends in 02. It has
  // two digits, so 99 is followed by 00.
  raiz_.Grava("config/empresas/00000001/geral.emv", "[Geral]\r\nVersaoTabela=1412202699\r\n");
  // Without a further change to the key the build would find an equal table and leave the version
  // alone.
  f.chaves[0][11] = 'C';
  Grava(f);
  ASSERT_EQ(Gera(), 0);
  EXPECT_EQ(Valor("redecard.emv", "Geral", "VersaoTabela"), "1412202600");
  EXPECT_EQ(Valor("geral.emv", "Geral", "VersaoTabela"), "1412202600");

  // A new day starts at 01.
  relogio_.Advance(86400);
  f.chaves[0][12] = 'C';
  Grava(f);
  ASSERT_EQ(Gera(), 0);
  EXPECT_EQ(Valor("redecard.emv", "Geral", "VersaoTabela"), "1512202601");

  // The file holds data keys: private.
  struct stat st;
  ASSERT_EQ(stat((raiz_ / "config/empresas/00000001/redecard.emv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EmvRedecard, BrokenSourcesLeaveTheFileAsItWas) {
  Fonte bom;
  Grava(bom);
  ASSERT_EQ(Gera(), 0);
  const std::string antes = raiz_.Le("config/empresas/00000001/redecard.emv");
  const std::string geral = raiz_.Le("config/empresas/00000001/geral.emv");
  struct Caso {
    const char *nome;
    void (*quebra)(Fonte &);
    int esperado;
  } casos[] = {
      {"no terminal", [](Fonte &f) { f.terminal.clear(); }, EMV_SEM_TERMINAL},
      {"ICC of an accepted AID missing", [](Fonte &f) { f.iccs.erase(f.iccs.begin() + 1); },
       EMV_SEM_ICC},
      {"no AID count", [](Fonte &f) { f.aids.clear(); }, EMV_SEM_NUMERO_AID},
      {"an AID entry missing", [](Fonte &f) { f.aids[1].clear(); }, EMV_SEM_AID},
      {"no CA-key count", [](Fonte &f) { f.chaves.clear(); }, EMV_SEM_NUMERO_CAKEY},
      {"a CA-key entry missing", [](Fonte &f) { f.chaves[0].clear(); }, EMV_SEM_CAKEY},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    Fonte f;
    c.quebra(f);
    // With a changed key, a build that overlooked the damage would write a different file and be
    // noticed. The size test is needed because back() on an empty vector is undefined.
    f.chaves.size() > 0 ? void(f.chaves.back()[20] = 'Z') : void();  // a change, were it built
    Grava(f);
    EXPECT_EQ(Gera(), c.esperado);
    EXPECT_EQ(raiz_.Le("config/empresas/00000001/redecard.emv"), antes);
    EXPECT_EQ(raiz_.Le("config/empresas/00000001/geral.emv"), geral);
    // A failed build must also leave the temporary file's write mode at write-through.
    int32_t modo = 0;
    QD_InifileGetOption(&modo, (raiz_ / "config/empresas/00000001/redecard.tmp").c_str(),
                        QD_INIFILE_OPT_WRITEMODE);
    EXPECT_EQ(modo, QD_INIFILE_WRITETHROUGH);
  }
  {
    SCOPED_TRACE("the rename fails");
    Fonte f;
    // The key has to change for the build to reach the rename; an equal table would end in 0 with
    // the files untouched.
    f.chaves[0][20] = 'Z';
    Grava(f);
    PLAT_FaultSet(PLAT_FAULT_RENAME, EIO, 0, 100);
    EXPECT_EQ(Gera(), EMV_FALHA_ARQUIVO);
    PLAT_FaultClear(PLAT_FAULT_RENAME);
    EXPECT_EQ(raiz_.Le("config/empresas/00000001/redecard.emv"), antes);
    // geral.emv must not announce a version that redecard.emv did not get.
    EXPECT_EQ(raiz_.Le("config/empresas/00000001/geral.emv"), geral);
  }
  // A company code that leads to no parameter file ends like a source without a Terminal entry.
  EXPECT_EQ(GeraArquivoEmvRedecard(ctx_, "../../x", "1", FONTE_EMV_PARAMETROS, 0), EMV_SEM_TERMINAL);
}

TEST_F(EmvRedecard, APackedByteAnIniValueCannotHoldCutsTheRecord) {
  redecard_teste::Canais canais;
  Fonte f;
  // The third packed byte is 0x0D, a carriage return, which would end the ini line. Packing starts
  // at offset 276, so the byte falls on offset 278, position 279, and 278 characters remain.
  f.aids[0] = AidFixo("01", "A0000000041010", "00000000", "11220D3344556677") + "000000";
  Grava(f);
  ASSERT_EQ(Gera(), 0);
  EXPECT_EQ(Valor("redecard.emv", "Aid", "01").size(), 278u);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "AID 01 cortado na posicao 279"), 1);
  EXPECT_EQ(Valor("redecard.emv", "Aid", "02").size(), 284u);  // the file was not split
  EXPECT_EQ(Valor("redecard.emv", "AidExtCtls", "02").size(), 30u);
}

TEST_F(EmvRedecard, HubSwitchWritesTheTagSections) {
  ctx_->geral.habilitaDodirHub = 1;
  Fonte f;
  Grava(f);
  ASSERT_EQ(Gera(), 0);
  EXPECT_EQ(Valor("redecard.emv", "Geral", "NumeroAid"), "2");  // the AID without issuer stays out
  // The tags come from source Aid_003 but are filed under its record number, 02. The first list
  // fills both tags_1rst and tags_2nd, the second list both optional sections.
  EXPECT_EQ(Valor("redecard.emv", "tags_1rst", "02"), "9F1A0");
  EXPECT_EQ(Valor("redecard.emv", "tags_2nd", "02"), "9F1A0");
  EXPECT_EQ(Valor("redecard.emv", "tags_1rst_opc", "02"), "9F3");
  EXPECT_EQ(Valor("redecard.emv", "tags_2nd_opc", "02"), "9F3");
  EXPECT_EQ(Valor("redecard.emv", "tags_1rst", "01"), "");
  EXPECT_EQ(Valor("redecard.emv", "aid_tags", "02"),
            "A0000000043060" + std::string(18, '0') + ";02;02;02;02;");
  // The four places between the semicolons point to entries in the four tag sections; an AID
  // without tags leaves them empty.
  EXPECT_EQ(Valor("redecard.emv", "aid_tags", "01"),
            "A0000000041010" + std::string(18, '0') + ";;;;;");
  // Switched off again: same records, the tags go, so the file is rewritten.
  ctx_->geral.habilitaDodirHub = 0;
  // The records and their hash do not change here, so the rewrite can come from nothing but the
  // comparison of the tag sections.
  const int64_t antes = Mtime("redecard.emv");
  ASSERT_EQ(Gera(), 0);
  EXPECT_NE(Mtime("redecard.emv"), antes);
  EXPECT_EQ(Valor("redecard.emv", "aid_tags", "02"), "");
}

// What the two layouts write for the same entries: L0503 uses its AID entries as stored (Aid
// 61-64 behind "0000", blanks for the contactless values, no extension, the hash over the 284
// characters), writes no hub tag sections, and keeps a table whose hash alone is unchanged.
class EmvPorLayout : public EmvRedecard,
                     public ::testing::WithParamInterface<const LayoutRedecard *> {
 protected:
  // This replaces the base SetUp, which is tied to L0601; the base TearDown still destroys the
  // context.
  void SetUp() override {
    ctx_ = CriaContextoRedecard(GetParam());
    ASSERT_NE(ctx_, nullptr);
  }
  bool L0503() const { return GetParam() == &LAYOUT_L0503; }
  void GravaFonte(const Fonte &f) {
    // The source's name depends on the layout, so the base Grava with its fixed redecard0601 would
    // not serve L0503.
    raiz_.Grava(std::string("config/redecard/00000001/") + GetParam()->radicalArquivo + ".ini",
                f.Ini());
  }
};

TEST_P(EmvPorLayout, AidRecordsTagSectionsAndWhatKeepsTheFile) {
  ctx_->geral.habilitaDodirHub = 1;
  Fonte f;
  GravaFonte(f);
  ASSERT_EQ(Gera(), 0);
  const std::string aid = Valor("redecard.emv", "Aid", "01");
  const std::string ctls = Valor("redecard.emv", "Aid", "02");
  ASSERT_EQ(aid.size(), 284u);
  ASSERT_EQ(ctls.size(), 284u);
  struct Caso {
    const char *nome;
    std::string obtido, l0601, l0503;
  } casos[] = {
      {"Aid 61-64", aid.substr(156, 8), "00001388", "00000050"},
      {"contactless values", ctls.substr(165, 31),
       std::string("X1") + "00001388" "00002710" "000007D0" "0002" "1", std::string(31, ' ')},
      {"extension", Valor("redecard.emv", "AidExtCtls", "02"), "FIM-CTLS10MEIO-DO-CTLS-20CHARS", ""},
      {"hub tags", Valor("redecard.emv", "tags_1rst", "02"), "9F1A0", ""},
      {"hub AID list", Valor("redecard.emv", "aid_tags", "01").substr(0, 14), "A0000000041010", ""},
      {"the rest as before", aid.substr(164, 1) + aid.substr(196, 40),
       "79F02065F2A029A03" + std::string(24, '0'), "79F02065F2A029A03" + std::string(24, '0')},
  };
  for (const Caso &c : casos) EXPECT_EQ(c.obtido, L0503() ? c.l0503 : c.l0601) << c.nome;

  uint8_t hash[EMV_TAM_HASH];
  IniciaHashTabelaEmv(hash);
  AcumulaHashTabelaEmv(1, aid.c_str(), hash);
  // L0503 has no extension, so its record is hashed as stored, with the prefix 284.
  const std::string forma = L0503() ? ctls : "314" + ctls.substr(3) + "FIM-CTLS10MEIO-DO-CTLS-20CHARS";
  AcumulaHashTabelaEmv(1, forma.c_str(), hash);
  AcumulaHashTabelaEmv(2, Valor("redecard.emv", "CaKey", "01").c_str(), hash);
  AcumulaHashTabelaEmv(2, Valor("redecard.emv", "CaKey", "02").c_str(), hash);
  char texto[2 * EMV_TAM_HASH + 1];
  FormataHashTabelaEmv(texto, hash);
  EXPECT_EQ(Valor("redecard.emv", "Hash", "0005"), texto);

  // A tag key the file has and a rebuild would not: L0601 compares the tag sections too and
  // rewrites the file; L0503 goes by the hash alone and keeps it.
  const std::string arquivo = "config/empresas/00000001/redecard.emv";
  // Two AIDs are accepted, so no build writes a key 03; whether it survives shows if the file was
  // rewritten. The cache is cleared because the file was changed behind it.
  raiz_.Grava(arquivo, raiz_.Le(arquivo) + "[aid_tags]\r\n03=A0;;;;;\r\n");
  QD_InifileCacheClear();
  ASSERT_EQ(Gera(), 0);
  EXPECT_EQ(Valor("redecard.emv", "aid_tags", "03"), L0503() ? "A0;;;;;" : "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, EmvPorLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           // GoogleTest needs parameter names that are unique and made of letters,
                           // digits or underscores.
                           return std::string(i.param->etiqueta);
                         });

}  // namespace
