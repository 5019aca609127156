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

constexpr char kHoje[] = "31121999";  // never the day the modules' writer stamps
constexpr char kEmpresa[] = "EMP00001";

std::vector<std::string> g_audit;
void CapturaAudit(int evento, const void *dados, uint32_t n) {
  if (evento == 69) g_audit.emplace_back(static_cast<const char *>(dados), n);
}
void CapturaOperador(const char *) {}

size_t ContaAudit(const std::string &texto) {
  size_t n = 0;
  for (const std::string &a : g_audit) n += a.rfind(texto + "|", 0) == 0;
  return n;
}

// Records with '0' fill, fields at their positions (from 1).
std::string Aid(const char *adquirente, int indice, const std::string &aid, const char *padrao = "03") {
  std::string r(EMV_TAM_AID, '0');
  r.replace(0, 4, "2841");
  r.replace(4, 2, adquirente);
  char n[16];
  snprintf(n, sizeof n, "%02d%02d", indice % 100, static_cast<int>(aid.size() / 2) % 100);
  r.replace(6, 4, n);
  r.replace(10, aid.size(), aid);
  r.replace(60, 2, padrao);
  r.replace(82, 4, "1234");  // merchant identifier: varies between terminals
  return r;
}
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
        snprintf(k, sizeof k, "%02zu", i + 1);
        t += std::string(k) + "=" + s.linhas[i] + "\r\n";
      }
    }
  }
  return t;
}

std::string Valor(const std::string &arquivo, const char *secao, const char *chave) {
  char buf[2048];
  PLAT_ProfileGetString(secao, chave, "", buf, sizeof buf, arquivo.c_str());
  return buf;
}
std::vector<std::string> Chaves(const std::string &arquivo, const char *secao) {
  char buf[8192];
  uint32_t n = PLAT_ProfileGetString(secao, nullptr, "", buf, sizeof buf, arquivo.c_str());
  std::vector<std::string> r;
  for (uint32_t i = 0; i < n; i += static_cast<uint32_t>(strlen(buf + i)) + 1) r.emplace_back(buf + i);
  return r;
}

// Sets a file's modification time (seconds), so stamps differ or stay as a test needs.
void DefineHora(const std::string &caminho, time_t segundos) {
  struct timeval t[2] = {{segundos, 0}, {segundos, 0}};
  utimes(caminho.c_str(), t);
}

class EmvConsolidado : public ::testing::Test {
 protected:
  void SetUp() override {
    g_audit.clear();
    DefineRelatoSistema(CapturaOperador, CapturaAudit);
    RestauraServicosTilbex();
    ReiniciaMaidGlobal();
    m_ = raiz_ / "config/empresas/EMP00001";
    morvo_test::MakeDir(raiz_ / "config");
    morvo_test::MakeDir(raiz_ / "config/empresas");
    morvo_test::MakeDir(m_);
    m_ += "/";
    memset(&e_, 0, sizeof e_);
    snprintf(e_.empresa, sizeof e_.empresa, "%s", kEmpresa);
    for (RegTabelaEmvPinPad &t : e_.tabelas_emv) t.recarga_pendente = 1;
    e_.multi_bandeira = 1;
  }
  void TearDown() override { RestauraServicosTilbex(); }

  void Arquivo(const std::string &nome, const std::string &texto) {
    ASSERT_TRUE(morvo_test::WriteFile(m_ + nome, texto));
  }
  std::string Variante(int v) { return m_ + NomeVarianteEmv(v) + ".emv"; }

  // Checks, and builds when it is not up to date, as a reply would; then loads the stamp.
  int Verifica(int v) {
    char carimbos[EMV_TAM_CARIMBOS];
    int atualizado = ConsolidadoAtualizado(m_.c_str(), carimbos, &e_, v);
    int gerado = 0;
    if (!atualizado) {
      e_.tabelas_emv[v].recarga_pendente = 0;
      gerado = GravaArquivoConfiguracao(m_.c_str(), carimbos, &e_, 1, v, kHoje);
      EXPECT_EQ(gerado, 1);
    }
    RegTabelaEmvPinPad &t = e_.tabelas_emv[v];
    t.tempo_exame = 1000;
    snprintf(t.carimbo, sizeof t.carimbo, "%08x", CarimboArquivoEmv(Variante(v).c_str()));
    return gerado;
  }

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
  Arquivo("MultiBandeira.ini", Ini({{"Aid_Rota", {"A0000000031010=125", "A0000000032010=125",
                                                   "A0000000041010=5"}}}));

  ASSERT_EQ(Gera(0), 1);
  const std::string v0 = Variante(0);
  EXPECT_EQ(Chaves(v0, "Aid_0125"), (std::vector<std::string>{"01", "02"}));
  EXPECT_EQ(Valor(v0, "Aid_0125", "01").substr(6, 2), "01");
  EXPECT_EQ(Valor(v0, "Aid_0125", "02").substr(6, 2), "02");
  EXPECT_EQ(Valor(v0, "CaKey_0125", "01").substr(6, 2), "01");
  EXPECT_EQ(Valor(v0, "CaRev_0125", "01").substr(6, 2), "01");
  EXPECT_EQ(Chaves(v0, "Aid_0005"), (std::vector<std::string>{"01"}));
  EXPECT_EQ(Chaves(v0, "Aid_0265"), (std::vector<std::string>{"01", "02", "03"}));
  EXPECT_EQ(Chaves(v0, "CaKey_0265"), (std::vector<std::string>{"01", "02"}));

  // A network kept whole, in its order, without revocations: the modules' hash.
  std::string geral = Valor(m_ + "geral.emv", "Hash", "0265");
  ASSERT_EQ(geral.size(), 64u);
  EXPECT_EQ(Valor(v0, "Hash", "0265"), geral);
  EXPECT_EQ(Valor(v0, "TipoSlot", "0265"), "1");
  char carimbos[EMV_TAM_CARIMBOS];
  ASSERT_EQ(CarimbosFontesEmv(carimbos, &e_), 0);
  EXPECT_EQ(Valor(v0, "Hash", "Arquivos"), carimbos);
  EXPECT_EQ(Valor(v0, "Geral", "VersaoTabelas"), std::string(kHoje) + "01");
  EXPECT_FALSE(morvo_test::Exists(m_ + EMV_ARQUIVO_TRABALHO));
  EXPECT_EQ(ContaAudit("Inicio Geracao"), 1u);
}
