// Consolidated PIN-pad EMV files: a merchant's variants 0 and 1 built from its networks' files
// (routing, renumbering, hashes, placeholders, versions), the up-to-date checks, the kept
// generations, the union with the dual-currency partner, MAID blocking and the contactless
// settings.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arquivo_emv.h"
#include "emv_atualizado.h"
#include "emv_comum.h"
#include "emv_empresa.h"
#include "emv_rotas.h"
#include "emv_uniao.h"
#include "emv_variante.h"
#include "memoria.h"
#include "morvo_test_files.h"
#include "plat_profile.h"
#include "servicos.h"
#include "sistema.h"

namespace {

// Day in ddmmyyyy order; a version is this text plus two digits, so the first build of the day
// yields 3112199901.
constexpr char kHoje[] = "31121999";  // never the day the modules' writer stamps
constexpr char kEmpresa[] = "EMP00001";

// Filled by CapturaAudit across calls and cleared in SetUp, so counts cover one test only.
std::vector<std::string> g_audit;
// Keeps event 69 alone and builds each entry from n bytes, without relying on a terminator.
void CapturaAudit(int evento, const void *dados, uint32_t n) {
  if (evento == 69) g_audit.emplace_back(static_cast<const char *>(dados), n);
}
void CapturaOperador(const char *) {}

// Counts the entries whose first field is exactly texto: rfind at position 0 is a prefix test, and
// the added '|' stops a longer message with the same beginning from counting.
size_t ContaAudit(const std::string &texto) {
  size_t n = 0;
  for (const std::string &a : g_audit) n += a.rfind(texto + "|", 0) == 0;
  return n;
}

// Records with '0' fill, fields at their positions (from 1).
std::string Aid(const char *adquirente, int indice, const std::string &aid, const char *padrao = "03") {
  // Offsets count from 0 here: acquirer at 4, record number at 6, AID length in bytes at 8, AID
  // digits at 10. An AID of 14 hex digits gets length 07; B000000777 gets 05.
  std::string r(EMV_TAM_AID, '0');
  r.replace(0, 4, "2841");
  r.replace(4, 2, adquirente);
  char n[16];
  // The remainders keep both numbers to two digits, so the replacement of four characters cannot
  // lengthen the record.
  snprintf(n, sizeof n, "%02d%02d", indice % 100, static_cast<int>(aid.size() / 2) % 100);
  r.replace(6, 4, n);
  r.replace(10, aid.size(), aid);
  r.replace(60, 2, padrao);
  r.replace(82, 4, "1234");  // merchant identifier: varies between terminals
  return r;
}
// The index must stay within 0 to 99: a third digit would be cut from the buffer or shift the
// record. marca, at offset 40, makes two keys of the same RID differ in content.
std::string CaKey(const char *adquirente, int indice, const std::string &rid, char marca = 'A') {
  std::string r(EMV_TAM_CAKEY, '0');
  r.replace(0, 4, "6112");
  r.replace(4, 2, adquirente);
  char n[4];
  snprintf(n, sizeof n, "%02d", indice);
  r.replace(6, 2, n);
  r.replace(8, rid.size(), rid);
  r[40] = marca;
  return r;
}
// Same header layout as CaKey, number at 6 and RID at 8, with the rest left as zeros.
std::string Revogacao(const char *adquirente, int indice, const std::string &rid) {
  std::string r(EMV_TAM_REVOGACAO, '0');
  r.replace(0, 4, "0263");
  r.replace(4, 2, adquirente);
  char n[4];
  snprintf(n, sizeof n, "%02d", indice);
  r.replace(6, 2, n);
  r.replace(8, rid.size(), rid);
  return r;
}

// A line containing '=' is written as it stands; any other is taken as a record and gets its
// position as key.
struct Secao {
  std::string nome;
  std::vector<std::string> linhas;
};
std::string Ini(const std::vector<Secao> &secoes) {
  std::string t;
  for (const Secao &s : secoes) {
    t += "[" + s.nome + "]\r\n";
    for (size_t i = 0; i < s.linhas.size(); ++i) {
      if (s.linhas[i].find('=') != std::string::npos) {
        t += s.linhas[i] + "\r\n";
      } else {
        char k[24];
        // The number comes from the line's place in the section, not from the record, so a record
        // numbered 07 inside can sit under key 01. Tests of renumbering depend on that difference.
        snprintf(k, sizeof k, "%02zu", i + 1);
        t += std::string(k) + "=" + s.linhas[i] + "\r\n";
      }
    }
  }
  return t;
}

// A missing key and an empty value both come back as "", so a comparison with "" also proves that
// a key is gone.
std::string Valor(const std::string &arquivo, const char *secao, const char *chave) {
  char buf[2048];
  PLAT_ProfileGetString(secao, chave, "", buf, sizeof buf, arquivo.c_str());
  return buf;
}
std::vector<std::string> Chaves(const std::string &arquivo, const char *secao) {
  char buf[8192];
  // A null key asks for the section's key names, which arrive one after another, each with its own
  // terminator. The loop steps over one name and its terminator at a time until n characters are
  // used, keeping file order.
  uint32_t n = PLAT_ProfileGetString(secao, nullptr, "", buf, sizeof buf, arquivo.c_str());
  std::vector<std::string> r;
  for (uint32_t i = 0; i < n; i += static_cast<uint32_t>(strlen(buf + i)) + 1) r.emplace_back(buf + i);
  return r;
}

// Sets a file's modification time (seconds), so stamps differ or stay as a test needs.
void DefineHora(const std::string &caminho, time_t segundos) {
  // Access and modification times get the same whole second. The file must exist already, as
  // utimes does not create one.
  struct timeval t[2] = {{segundos, 0}, {segundos, 0}};
  utimes(caminho.c_str(), t);
}

// Gives each test its own scratch tree with one empty merchant folder and a zeroed merchant
// record. Tests put source files in that folder, build a variant with Gera or Verifica, and read
// the result back through the profile functions.
class EmvConsolidado : public ::testing::Test {
 protected:
  void SetUp() override {
    g_audit.clear();
    DefineRelatoSistema(CapturaOperador, CapturaAudit);
    RestauraServicosTilbex();
    // The global MAID setting is remembered between calls, so a value read by an earlier test
    // would otherwise leak into this one.
    ReiniciaMaidGlobal();
    // Kept without the final slash until the folders exist; the slash added afterwards lets file
    // names be appended directly.
    m_ = raiz_ / "config/empresas/EMP00001";
    morvo_test::MakeDir(raiz_ / "config");
    morvo_test::MakeDir(raiz_ / "config/empresas");
    morvo_test::MakeDir(m_);
    m_ += "/";
    memset(&e_, 0, sizeof e_);
    snprintf(e_.empresa, sizeof e_.empresa, "%s", kEmpresa);
    // With a reload due, a difference in MultiBandeira.ini alone is enough to rebuild. Tests of
    // the opposite case clear the flag themselves.
    for (RegTabelaEmvPinPad &t : e_.tabelas_emv) t.recarga_pendente = 1;
    e_.multi_bandeira = 1;
  }
  void TearDown() override { RestauraServicosTilbex(); }

  // A failed ASSERT here leaves only this helper; the test goes on and fails later on the missing
  // file.
  void Arquivo(const std::string &nome, const std::string &texto) {
    ASSERT_TRUE(morvo_test::WriteFile(m_ + nome, texto));
  }
  std::string Variante(int v) { return m_ + NomeVarianteEmv(v) + ".emv"; }

  // Checks, and builds when it is not up to date, as a reply would; then loads the stamp.
  int Verifica(int v) {
    char carimbos[EMV_TAM_CARIMBOS];
    // Fills carimbos with the source stamps even when the answer is no, and the build below stores
    // those same stamps.
    int atualizado = ConsolidadoAtualizado(m_.c_str(), carimbos, &e_, v);
    int gerado = 0;
    if (!atualizado) {
      // Cleared only when a build follows; an up-to-date variant keeps the pending flag as it was.
      e_.tabelas_emv[v].recarga_pendente = 0;
      gerado = GravaArquivoConfiguracao(m_.c_str(), carimbos, &e_, 1, v, kHoje);
      EXPECT_EQ(gerado, 1);
    }
    RegTabelaEmvPinPad &t = e_.tabelas_emv[v];
    t.tempo_exame = 1000;
    // A nonzero examination time and the stamp of the file now on disk mark the variant as
    // examined for the next call.
    snprintf(t.carimbo, sizeof t.carimbo, "%08x", CarimboArquivoEmv(Variante(v).c_str()));
    return gerado;
  }

  // Builds without asking whether the file is up to date, and leaves the slot's stamp and
  // examination time alone. Use Verifica when the decision itself is under test.
  int Gera(int v) {
    char carimbos[EMV_TAM_CARIMBOS];
    EXPECT_EQ(CarimbosFontesEmv(carimbos, &e_), 0);
    return GravaArquivoConfiguracao(m_.c_str(), carimbos, &e_, 1, v, kHoje);
  }

  morvo_test::ScratchRoot raiz_;
  std::string m_;
  TabEmpresaAberta e_;
};



}  // namespace

TEST_F(EmvConsolidado, VarianteZeroRenumeraEGuardaHashesDasRedes) {
  // Network 265 comes from the modules' own writer, in its order of start, records, finish, so
  // that its hash in geral.emv can be compared with the consolidated one.
  ArquivoTabelaEmv w;
  ASSERT_EQ(IniciaArquivoEmv(&w, kEmpresa, 265), 0);
  const std::vector<std::string> aids265 = {Aid("00", 1, "A0000006501010"),
                                            Aid("00", 2, "A0000006502020"),
                                            Aid("00", 3, "B000000777", "01")};
  for (const std::string &a : aids265) ASSERT_EQ(AdicionaAidEmv(&w, a.c_str(), EMV_TAM_AID), 0);
  for (const std::string &k : {CaKey("00", 1, "A000000650"), CaKey("00", 2, "A000000650", 'B')})
    ASSERT_EQ(AdicionaCaKeyEmv(&w, k.c_str(), EMV_TAM_CAKEY), 0);
  ASSERT_EQ(FinalizaArquivoEmv(&w), 0);
  ASSERT_TRUE(morvo_test::Exists(m_ + "tab_0265.emv"));

  // Records numbered 07 and 09 in the source come out as 01 and 02.
  Arquivo("visanet.emv", Ini({{"Aid", {Aid("03", 7, "A0000000031010"), Aid("03", 9, "A0000000032010")}},
                              {"CaKey", {CaKey("03", 4, "A000000003")}},
                              {"CaRev", {Revogacao("03", 5, "A000000003")}}}));
  Arquivo("redecard.emv", Ini({{"Aid", {Aid("02", 1, "A0000000041010")}}}));
  // The acquirer files map to networks: visanet.emv feeds 125 and redecard.emv feeds 5. No route
  // names the AIDs of 265, yet all three are expected to stay.
  Arquivo("MultiBandeira.ini", Ini({{"Aid_Rota", {"A0000000031010=125", "A0000000032010=125",
                                                   "A0000000041010=5"}}}));

  ASSERT_EQ(Gera(0), 1);
  const std::string v0 = Variante(0);
  EXPECT_EQ(Chaves(v0, "Aid_0125"), (std::vector<std::string>{"01", "02"}));
  // Offset 6 holds the number inside the record. It must agree with the key, so both are checked.
  EXPECT_EQ(Valor(v0, "Aid_0125", "01").substr(6, 2), "01");
  EXPECT_EQ(Valor(v0, "Aid_0125", "02").substr(6, 2), "02");
  EXPECT_EQ(Valor(v0, "CaKey_0125", "01").substr(6, 2), "01");
  EXPECT_EQ(Valor(v0, "CaRev_0125", "01").substr(6, 2), "01");
  EXPECT_EQ(Chaves(v0, "Aid_0005"), (std::vector<std::string>{"01"}));
  EXPECT_EQ(Chaves(v0, "Aid_0265"), (std::vector<std::string>{"01", "02", "03"}));
  EXPECT_EQ(Chaves(v0, "CaKey_0265"), (std::vector<std::string>{"01", "02"}));

  // A network kept whole, in its order, without revocations: the modules' hash.
  std::string geral = Valor(m_ + "geral.emv", "Hash", "0265");
  // Stops here if the hash is absent; otherwise two empty strings would compare equal below.
  ASSERT_EQ(geral.size(), 64u);
  EXPECT_EQ(Valor(v0, "Hash", "0265"), geral);
  EXPECT_EQ(Valor(v0, "TipoSlot", "0265"), "1");
  char carimbos[EMV_TAM_CARIMBOS];
  // Sources have not changed since the build, so stamps taken again must match those stored in the
  // file.
  ASSERT_EQ(CarimbosFontesEmv(carimbos, &e_), 0);
  EXPECT_EQ(Valor(v0, "Hash", "Arquivos"), carimbos);
  EXPECT_EQ(Valor(v0, "Geral", "VersaoTabelas"), std::string(kHoje) + "01");
  // The work file must not outlive a successful build.
  EXPECT_FALSE(morvo_test::Exists(m_ + EMV_ARQUIVO_TRABALHO));
  EXPECT_EQ(ContaAudit("Inicio Geracao"), 1u);
}

TEST_F(EmvConsolidado, RotasDoMultiBandeiraDecidemQuemGuardaCadaAid) {
  const std::string visa = "A0000000031010", nova = "A0000009999999", credito = "A0000000991010";
  Arquivo("visanet.emv", Ini({{"Aid", {Aid("03", 1, visa), Aid("03", 2, nova), Aid("03", 3, credito)}},
                              {"CaKey", {CaKey("03", 1, "A000000003"), CaKey("03", 2, "A000000099")}}}));
  Arquivo("redecard.emv", Ini({{"Aid", {Aid("02", 1, visa), Aid("02", 2, nova), Aid("02", 3, credito)}}}));
  // Lists a section's AIDs in key order. The cut of 14 digits at offset 10 fits because the AIDs
  // used here are all 7 bytes long.
  auto aids = [&](int v, const char *secao) {
    std::vector<std::string> r;
    for (const std::string &k : Chaves(Variante(v), secao)) r.push_back(Valor(Variante(v), secao, k.c_str()).substr(10, 14));
    return r;
  };

  // New layout: "5;125" gives the AID to 5 alone in variant 0 and to both in variant 1; an AID
  // no route names is taken by 125, first in the list, and dropped by 5 in variant 0.
  Arquivo("MultiBandeira.ini", Ini({{"Aid_Rota", {visa + "=5;125"}}}));
  ASSERT_EQ(Gera(0), 1);
  ASSERT_EQ(Gera(1), 1);
  EXPECT_EQ(aids(0, "Aid_0125"), (std::vector<std::string>{nova, credito}));
  EXPECT_EQ(aids(0, "Aid_0005"), (std::vector<std::string>{visa}));
  EXPECT_EQ(aids(1, "Aid_0125"), (std::vector<std::string>{visa, nova, credito}));
  EXPECT_EQ(aids(1, "Aid_0005"), (std::vector<std::string>{visa, nova, credito}));
  // Variant 0 drops three entries: visa from 125, nova and credito from 5. The lower bound leaves
  // the exact number of audit lines open.
  EXPECT_GE(ContaAudit("Entrada desprezada"), 2u);
  // A CA key stays only when a kept "03" AID begins with its RID.
  EXPECT_EQ(Chaves(Variante(0), "CaKey_0125"), (std::vector<std::string>{"01"}));
  // The surviving key was number 2 in the source. Its RID A000000099 begins credito, not nova,
  // which begins A000000999; the key for A000000003 goes because visa, its only AID, went to
  // network 5.
  EXPECT_EQ(Valor(Variante(0), "CaKey_0125", "01").substr(8, 10), "A000000099");

  // Old layout: product 3 of kind 1 is processed by the network of [QuemProcessaCredito].
  Arquivo("MultiBandeira.ini", Ini({{"Aid", {credito + "=3;1"}},
                                    {"QuemProcessaCredito", {"3=5"}},
                                    {"QuemProcessa", {"3=125"}}}));
  ASSERT_EQ(Gera(0), 1);
  EXPECT_EQ(aids(0, "Aid_0005"), (std::vector<std::string>{credito}));
  EXPECT_EQ(aids(0, "Aid_0125"), (std::vector<std::string>{visa, nova}));
}

TEST_F(EmvConsolidado, SemArquivosDeRedeSoAsTresAdquirentesTemMarcadores) {
  ASSERT_EQ(Gera(0), 1);
  const std::string v0 = Variante(0);
  std::vector<std::string> secoes_aid;
  char buf[8192];
  // Null section and null key ask for the section names. Their order is part of the check: 125,
  // then 5, then 194.
  uint32_t n = PLAT_ProfileGetString(nullptr, nullptr, "", buf, sizeof buf, v0.c_str());
  for (uint32_t i = 0; i < n; i += static_cast<uint32_t>(strlen(buf + i)) + 1)
    if (strncmp(buf + i, "Aid_", 4) == 0) secoes_aid.emplace_back(buf + i);
  EXPECT_EQ(secoes_aid, (std::vector<std::string>{"Aid_0125", "Aid_0005", "Aid_0194"}));
  const std::map<std::string, std::string> adquirente = {{"0125", "03"}, {"0005", "02"}, {"0194", "01"}};
  for (const auto &[rede, codigo] : adquirente) {
    SCOPED_TRACE(rede);
    std::string aid = Valor(v0, ("Aid_" + rede).c_str(), "01");
    ASSERT_EQ(aid.size(), static_cast<size_t>(EMV_TAM_AID));
    // The placeholder is record 01 with AID length 07 and carries the acquirer code of its own
    // network.
    EXPECT_EQ(aid.substr(0, 10), "2841" + codigo + "0107");
    EXPECT_EQ(Valor(v0, ("CaKey_" + rede).c_str(), "01").substr(0, 8), "6112" + codigo + "01");
    EXPECT_EQ(Valor(v0, ("CaRev_" + rede).c_str(), "01"), "0263" + codigo + "01" + std::string(18, '0'));
    EXPECT_EQ(Valor(v0, "Hash", rede.c_str()).size(), 64u);
  }
}

TEST_F(EmvConsolidado, VersoesDasVariantes) {
  // Variant 0 uses odd numbers and variant 1 even ones. Unchanged tables keep the earlier date:
  // variant 0 repeats the number, variant 1 takes the next even one, 17 to 18. A change on the
  // same day adds 2, wrapping 99 to 01 and 98 to 02; a change on a new day starts at 01 or 02.
  struct Caso {
    const char *anterior;
    int variante, mudou;
    const char *esperada;
  } casos[] = {
      {"", 0, 0, "3112199901"},           {"", 1, 1, "3112199902"},
      {"0101199917", 0, 0, "0101199917"}, {"0101199917", 1, 0, "0101199918"},
      {"0101199919", 1, 0, "0101199920"}, {"0101199999", 1, 0, "0101199902"},
      {"3112199917", 0, 1, "3112199919"}, {"3112199919", 0, 1, "3112199921"},
      {"3112199999", 0, 1, "3112199901"}, {"3112199918", 1, 1, "3112199920"},
      {"3112199998", 1, 1, "3112199902"}, {"3012199917", 0, 1, "3112199901"},
      {"3012199918", 1, 1, "3112199902"},
  };
  for (const Caso &c : casos) {
    // Eight digits of date, two of number and the terminator.
    char v[11];
    ProximaVersaoVariante(v, c.anterior, kHoje, c.variante, c.mudou);
    EXPECT_STREQ(v, c.esperada) << c.anterior << " " << c.variante << c.mudou;
  }
  // Contactless versions start at 03 for variant 0 and 04 for variant 1 and move by 4 on a change,
  // so the variants never meet: 03, 07, 11. 96 wraps to 00. Unchanged tables keep the version
  // whole.
  struct Caso ctls[] = {
      {"", 0, 0, "3112199903"},           {"", 1, 0, "3112199904"},
      {"3112199903", 0, 1, "3112199907"}, {"3112199907", 0, 1, "3112199911"},
      {"3112199996", 1, 1, "3112199900"}, {"3112199907", 0, 0, "3112199907"},
      {"3012199907", 1, 1, "3112199904"},
  };
  for (const Caso &c : ctls) {
    char v[11];
    ProximaVersaoCtls(v, c.anterior, kHoje, c.variante, c.mudou);
    EXPECT_STREQ(v, c.esperada) << c.anterior;
  }
  // The union's number lies 15 above the merchant's here: 02 gives 17, and 90 gives 105, cut to
  // 05. The date is the merchant's; with no usable version on either side the result is today's
  // date with 15.
  struct {
    const char *empresa, *parceiro, *esperada;
  } uniao[] = {{"0101199902", "0101199901", "0101199917"},
               {"0101199990", "0101199902", "0101199905"},
               {"", "x", "3112199915"}};
  for (const auto &c : uniao) {
    char v[11];
    ProximaVersaoUniao(v, c.empresa, c.parceiro, kHoje);
    EXPECT_STREQ(v, c.esperada) << c.empresa;
  }
}

TEST_F(EmvConsolidado, SoReconstroiQuandoAsFontesMudam) {
  Arquivo("redecard.emv", Ini({{"Aid", {Aid("02", 1, "A0000000041010")}}}));
  Arquivo("MultiBandeira.ini", Ini({{"Aid_Rota", {"A0000000041010=5"}}}));
  DefineHora(m_ + "MultiBandeira.ini", 1000000);
  EXPECT_EQ(Verifica(0), 1);  // no file yet
  const std::string versao = Valor(Variante(0), "Geral", "VersaoTabelas");

  // Nothing changed: up to date, also when a reload is due, and no generation moves.
  e_.tabelas_emv[0].recarga_pendente = 1;
  EXPECT_EQ(Verifica(0), 0);
  // The first kept generation appears only when a build replaces an existing file.
  EXPECT_FALSE(morvo_test::Exists(m_ + "Consolidado.000"));

  // Only MultiBandeira.ini touched: an examined variant stays, unless a reload is due.
  DefineHora(m_ + "MultiBandeira.ini", 2000000);
  e_.tabelas_emv[0].recarga_pendente = 0;
  EXPECT_EQ(Verifica(0), 0);
  e_.tabelas_emv[0].recarga_pendente = 1;
  EXPECT_EQ(Verifica(0), 1);
  EXPECT_EQ(ContaAudit("Hash MultiBandeira Diferente"), 1u);
  EXPECT_EQ(Valor(Variante(0), "Geral", "VersaoTabelas"), versao);  // same tables, same version

  // A changed network file, or a forced load, rebuilds.
  Arquivo("redecard.emv", Ini({{"Aid", {Aid("02", 1, "A0000000043060")}}}));
  DefineHora(m_ + "redecard.emv", 3000000);
  EXPECT_EQ(Verifica(0), 1);
  EXPECT_EQ(Valor(Variante(0), "Geral", "VersaoTabelas"), std::string(kHoje) + "03");
  // The command is written into the variant's own file, where the next check finds it.
  ASSERT_EQ(PLAT_ProfileWriteString("Comandos", "ForcaCargaPinPads", "1", Variante(0).c_str()), 0);
  EXPECT_EQ(Verifica(0), 1);
  EXPECT_EQ(ContaAudit("Carga forcada"), 1u);
  // The tables equal those of the previous build, yet a forced load moves the version from 03 to
  // 05.
  EXPECT_EQ(Valor(Variante(0), "Geral", "VersaoTabelas"), std::string(kHoje) + "05");
  // The rebuilt file does not carry the command over; if it did, every later check would rebuild
  // again.
  EXPECT_EQ(Valor(Variante(0), "Comandos", "ForcaCargaPinPads"), "");
}

TEST_F(EmvConsolidado, DozeGeracoesGuardamDezAnteriores) {
  std::string anterior;
  for (int i = 0; i < 12; ++i) {
    // On the first pass this write creates the file, so even the first build has something to keep
    // as a generation.
    ASSERT_EQ(PLAT_ProfileWriteString("Comandos", "ForcaCargaPinPads", "1", Variante(1).c_str()), 0);
    // Read after the command is written and just before the build: exactly the content that should
    // become generation 000.
    anterior = morvo_test::ReadFile(Variante(1));
    ASSERT_EQ(Gera(1), 1);
  }
  for (int g = 0; g < EMV_GERACOES; ++g) {
    char nome[32];
    snprintf(nome, sizeof nome, "ConsolidadoDup.%03d", g);
    EXPECT_TRUE(morvo_test::Exists(m_ + nome)) << nome;
  }
  EXPECT_FALSE(morvo_test::Exists(m_ + "ConsolidadoDup.010"));
  // Number 000 is the newest generation; older ones move up, and the two oldest of the twelve are
  // gone.
  EXPECT_EQ(morvo_test::ReadFile(m_ + "ConsolidadoDup.000"), anterior);
  EXPECT_FALSE(morvo_test::Exists(m_ + EMV_ARQUIVO_TRABALHO));
  EXPECT_FALSE(morvo_test::Exists(m_ + EMV_ARQUIVO_TRABALHO ".gravando"));
}

TEST_F(EmvConsolidado, UniaoGuardaCadaAidUmaVezComHashDasDuasFontes) {
  const std::string comum = "A0000000041010", propria = "A0000000043060", alheia = "A0000000051010";
  std::string p = raiz_ / "config/empresas/PAR00002";
  morvo_test::MakeDir(p);
  // Names the partner whose folder, beside the merchant's, supplies the second source.
  snprintf(e_.dupla_moeda, sizeof e_.dupla_moeda, "PAR00002");
  const std::string a1 = Aid("02", 1, comum), a2 = Aid("02", 2, propria);
  // Number 02 at the partner, already taken by propria in the merchant's file, so the union must
  // renumber it to 03.
  const std::string b2 = Aid("02", 2, alheia);
  const std::string k1 = CaKey("02", 1, "A000000004"), k2 = CaKey("02", 1, "A000000005");
  // Both sources are written by hand as variant 1 files, which fixes their content and versions
  // without a build.
  Arquivo("ConsolidadoDup.emv", Ini({{"Aid_0005", {a1, a2}}, {"CaKey_0005", {k1}},
                                     {"TipoSlot", {"0005=1"}}, {"Geral", {"VersaoTabelas=0101199902"}}}));
  ASSERT_TRUE(morvo_test::WriteFile(p + "/ConsolidadoDup.emv",
                                    Ini({{"Aid_0005", {Aid("02", 1, comum), b2}}, {"CaKey_0005", {k2}},
                                         {"Geral", {"VersaoTabelas=0101199901"}}})));
  // The slot's stamp, not the file, tells the union whether the merchant's side changed; any value
  // serves as long as it changes later.
  snprintf(e_.tabelas_emv[1].carimbo, sizeof e_.tabelas_emv[1].carimbo, "0000abcd");

  EXPECT_EQ(AtualizaConsolidadoUniao(&e_, 500, kHoje), 1);
  const std::string u = Variante(2);
  // comum is in both sources and appears once; the merchant's records come first and the partner's
  // new one follows.
  EXPECT_EQ(Chaves(u, "Aid_0005"), (std::vector<std::string>{"01", "02", "03"}));
  EXPECT_EQ(Valor(u, "Aid_0005", "03").substr(10, 14), alheia);
  EXPECT_EQ(Valor(u, "Aid_0005", "03").substr(6, 2), "03");
  EXPECT_EQ(Chaves(u, "CaKey_0005"), (std::vector<std::string>{"01", "02"}));
  uint8_t hash[EMV_TAM_HASH];
  IniciaHashTabelaEmv(hash);
  // The hash covers records as written, so the expected value needs the new numbers: AID 03 and CA
  // key 02. AIDs go in first as kind 1, then CA keys as kind 2, each in file order.
  std::string b3 = b2;
  b3.replace(6, 2, "03");
  std::string k2n = k2;
  k2n.replace(6, 2, "02");
  for (const std::string &r : {a1, a2, b3}) AcumulaHashTabelaEmv(1, r.c_str(), hash);
  for (const std::string &r : {k1, k2n}) AcumulaHashTabelaEmv(2, r.c_str(), hash);
  char texto[65];
  FormataHashTabelaEmv(texto, hash);
  EXPECT_EQ(Valor(u, "Hash", "0005"), texto);
  EXPECT_EQ(Valor(u, "Geral", "VersaoTabelas"), "0101199917");
  EXPECT_EQ(Chaves(u, "Aid_0125"), (std::vector<std::string>{"01"}));  // placeholder
  // The union records the examination time itself; the stamp of its file is set by hand below, as
  // after a load.
  EXPECT_EQ(e_.tabelas_emv[2].tempo_exame, 500);

  // Up to date until a source changes.
  snprintf(e_.tabelas_emv[2].carimbo, 9, "%08x", CarimboArquivoEmv(u.c_str()));
  EXPECT_EQ(AtualizaConsolidadoUniao(&e_, 600, kHoje), 0);
  // Only the merchant's stamp differs, with both files untouched, and that is enough to rebuild.
  snprintf(e_.tabelas_emv[1].carimbo, sizeof e_.tabelas_emv[1].carimbo, "0000abce");
  EXPECT_EQ(AtualizaConsolidadoUniao(&e_, 700, kHoje), 1);
}

TEST_F(EmvConsolidado, BloqueioMaidGlobalEDaEmpresa) {
  const std::string global = raiz_ / "config/TrataMaidGlobal.ini";
  Arquivo("TrataMaidEmpresa.ini", "[Geral]\r\nBloqueiaMaid=1\r\n");
  EXPECT_EQ(MaidBloqueado(kEmpresa, 100), 1);  // no global file: the merchant decides
  // Forgets the look already made at time 100, since the next call uses the same time.
  ReiniciaMaidGlobal();
  ASSERT_TRUE(morvo_test::WriteFile(global, "[Geral]\r\nBloqueiaMaid=0\r\n"));
  DefineHora(global, 1000);
  // A global 0 overrules the merchant's own file, which still says 1.
  EXPECT_EQ(MaidBloqueado(kEmpresa, 100), 0);
  // Changed within 300 s: not read again.
  ASSERT_TRUE(morvo_test::WriteFile(global, "[Geral]\r\nBloqueiaMaid=1\r\n"));
  DefineHora(global, 2000);
  // 399 is 299 s after the last look, so the old 0 stands; at 400 the full 300 s have passed and
  // the file is read.
  EXPECT_EQ(MaidBloqueado("OUTRA001", 399), 0);
  EXPECT_EQ(MaidBloqueado("OUTRA001", 400), 1);
  // Past 300 s but the same write time: not read again either.
  ASSERT_TRUE(morvo_test::WriteFile(global, "[Geral]\r\nBloqueiaMaid=2\r\n"));
  DefineHora(global, 2000);
  EXPECT_EQ(MaidBloqueado("OUTRA001", 800), 1);
  DefineHora(global, 3000);
  // The new write time lets the value 2 in. It leaves the decision to the merchant: OUTRA001 has
  // no file and gets 0, while kEmpresa has its own 1.
  EXPECT_EQ(MaidBloqueado("OUTRA001", 1100), 0);
  EXPECT_EQ(MaidBloqueado(kEmpresa, 1100), 1);
}

TEST_F(EmvConsolidado, SemContactlessNaoGravaExtensoes) {
  std::string com_ext = Aid("02", 1, "A0000000041010");
  Arquivo("redecard.emv", Ini({{"Aid", {com_ext}}, {"AidExtCtls", {std::string(30, '7')}}}));
  Arquivo("MultiBandeira.ini", Ini({{"Aid_Rota", {"A0000000041010=5"}}}));
  ASSERT_EQ(Gera(0), 1);
  // No tilbex.ini exists yet, so the extensions are written by default.
  EXPECT_EQ(Chaves(Variante(0), "AidExtCtls_0005"), (std::vector<std::string>{"01"}));
  EXPECT_EQ(Valor(Variante(0), "GeralExtCtls", "VersaoTabelas"), std::string(kHoje) + "03");

  // The next build replaces a file that holds extensions, so their absence afterwards shows that
  // they are not carried over.
  Arquivo("tilbex.ini", "[Geral]\r\nHabilitaCtls=0\r\n");
  EXPECT_EQ(HabilitaCtlsEmpresa(kEmpresa), 0);
  ASSERT_EQ(Gera(0), 1);
  EXPECT_TRUE(Chaves(Variante(0), "AidExtCtls_0005").empty());
  EXPECT_EQ(Valor(Variante(0), "GeralExtCtls", "VersaoTabelas"), "");
  std::string carimbos = Valor(Variante(0), "Hash", "Arquivos");
  // With contactless off, the source stamps stored in the file end in fff.
  EXPECT_EQ(carimbos.substr(carimbos.size() - 3), "fff");
}

TEST_F(EmvConsolidado, RotasAlemDeCemVaoParaUmRegistro) {
  std::vector<std::string> linhas;
  // Each prefix carries its position, 10000 for the first and 10119 for the last, so a slot shows
  // which line filled it.
  for (int i = 0; i < 120; ++i) linhas.push_back("A00000000" + std::to_string(10000 + i) + "=5");
  Arquivo("MultiBandeira.ini", Ini({{"Aid_Rota", linhas}}));
  RotaAid tabela[EMV_MAX_ROTAS];
  EXPECT_EQ(CarregaRotasAidNovo(tabela, (m_ + "MultiBandeira.ini").c_str()), EMV_MAX_ROTAS);
  EXPECT_EQ(ContaAudit("Rotas AID desprezadas"), 1u);
  // Index 99 holds the hundredth line, so routes are taken in file order and the excess is cut
  // from the end, with a single audit entry for all of it.
  EXPECT_STREQ(tabela[99].prefixo, "A0000000010099");
}

TEST_F(EmvConsolidado, CodigoRecusadoNaoFazArquivo) {
  // A terminal code with path separators must be refused before any file name is made from it.
  snprintf(e_.terminal, sizeof e_.terminal, "../../x");
  e_.rede_carga = 125;
  EXPECT_EQ(GravaArquivoConfiguracao(m_.c_str(), "", &e_, 1, 0, kHoje), 0);
  char carimbos[EMV_TAM_CARIMBOS];
  // The check also answers 0, so a refused code is never reported as up to date.
  EXPECT_EQ(ConsolidadoAtualizado(m_.c_str(), carimbos, &e_, 0), 0);
  EXPECT_EQ(morvo_test::List(m_), std::vector<std::string>{});
}

TEST_F(EmvConsolidado, LiberaAsListasDasTresVariantes) {
  // Must come before the call through ServicosTilbex below; TearDown puts the services back.
  InstalaTabelasEmv();
  for (RegTabelaEmvPinPad &t : e_.tabelas_emv) {
    // Each slot owns two separate lists, and both must be released. The size matches capacidade,
    // while quantidade is only 1, so release cannot depend on a full list.
    t.hashes = AlocaMemoria(69);
    t.hashes_ctls = AlocaMemoria(69);
    t.capacidade = 69;
    t.quantidade = 1;
  }
  ServicosTilbex.LiberaTabelasEmv(e_.tabelas_emv);
  for (const RegTabelaEmvPinPad &t : e_.tabelas_emv) {
    // Null pointers and a zero count leave nothing for a second release to free again.
    EXPECT_EQ(t.hashes, nullptr);
    EXPECT_EQ(t.hashes_ctls, nullptr);
    EXPECT_EQ(t.quantidade, 0);
  }
}
