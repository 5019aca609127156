// The EMV items of the replies to a PIN pad (versions and hash lists of the merchant's
// consolidated variant, checked once a minute or 5 s after a scheduled reload) and the PIN
// pad's table download, on a merchant opened under a product root of the test.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audit_campos.h"
#include "configuracao.h"
#include "emv_comum.h"
#include "emv_empresa.h"
#include "emv_itens.h"
#include "emv_solicitacao.h"
#include "memoria.h"
#include "morvo_test_files.h"
#include "pdv_layout.h"
#include "plat_profile.h"
#include "qd_byteorder.h"
#include "servicos.h"
#include "sistema.h"
#include "tab_pdvs.h"

namespace {

constexpr char kEmpresa[] = "EMP00001";
constexpr char kParceiro[] = "EMP00002";
constexpr char kTerminal[] = "TERM0042";
// A base in seconds for the `agora` argument: the tests cross the 60 s and 5 s limits by adding to
// it, so nothing waits on a real clock. It must not be 0, which in tempo_exame stands for never
// examined.
constexpr int64_t kInicio = 100000;

std::vector<std::string> g_audit;
void CapturaAudit(int evento, const void *dados, uint32_t n) {
  if (evento == EMV_EVENTO) g_audit.emplace_back(static_cast<const char *>(dados), n);
}
void SemOperador(const char *) {}
// Compares the whole first field of a record: the search is tied to position 0 and the text must
// be followed by '|', so a longer field that merely begins with it does not count.
bool Auditou(const std::string &texto) {
  for (const std::string &a : g_audit)
    if (a.rfind(texto + "|", 0) == 0) return true;
  return false;
}

// An AID record of 284 characters ('0' fill): acquirer code, AID and its kind at 61-62.
std::string Aid(const std::string &aid, const char *tipo = "03") {
  std::string r(EMV_TAM_AID, '0');
  // The first three digits are the record's length, 284; with a 30-character contactless extension
  // the download shows 314 there.
  r.replace(0, 6, "284102");
  r.replace(6, 2, "01");
  char n[24];
  // The AID is in hexadecimal, so its length in bytes is half its characters: A0000000031010 has
  // 14 and gives "07".
  snprintf(n, sizeof n, "%02zu", aid.size() / 2);
  r.replace(8, 2, n);
  r.replace(10, aid.size(), aid);
  r.replace(60, 2, tipo);
  // Sevens mark this stretch, so that the download tests can see it replaced by zeros.
  r.replace(165, 31, std::string(31, '7'));
  return r;
}

std::string Ini(const std::vector<std::pair<std::string, std::vector<std::string>>> &secoes) {
  std::string t;
  for (const auto &s : secoes) {
    t += "[" + s.first + "]\r\n";
    for (const std::string &l : s.second) t += l + "\r\n";
  }
  return t;
}

void DefineHora(const std::string &caminho, time_t segundos) {
  struct timeval t[2] = {{segundos, 0}, {segundos, 0}};
  utimes(caminho.c_str(), t);
}

// The items of a reply buffer ([word][header][items]): type and data.
std::vector<std::pair<char, std::string>> Itens(const uint8_t *b, uint32_t total) {
  std::vector<std::pair<char, std::string>> r;
  size_t pos = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
  while (pos + 2 <= total) {
    // Long form: the bytes 1 and 'X', a 16-bit little-endian length, then type and data. The
    // length counts the type, so n = 6 means 5 data bytes and a step of 10.
    if (b[pos] == 1 && b[pos + 1] == 'X') {
      size_t n = QD_LoadUInt16Le(b + pos + 2);
      r.emplace_back(static_cast<char>(b[pos + 4]), std::string(reinterpret_cast<const char *>(b + pos + 5), n - 1));
      pos += 4 + n;
    } else {
      size_t n = b[pos];
      r.emplace_back(static_cast<char>(b[pos + 1]), std::string(reinterpret_cast<const char *>(b + pos + 2), n - 1));
      pos += 1 + n;
    }
  }
  // The lengths must lead exactly to the end of the buffer; a cut item or a wrong total shows
  // here.
  EXPECT_EQ(pos, total);
  return r;
}

// Opens one merchant in a scratch tree that has network files but no consolidated one, so the
// first reply of a test has to generate its variant. The services, the configuration and the table
// of open merchants belong to the process, so they are put back around each test.
class EmvItens : public ::testing::Test {
 protected:
  void SetUp() override {
    g_audit.clear();
    DefineRelatoSistema(SemOperador, CapturaAudit);
    ReiniciaMaidGlobal();
    RestauraServicosTilbex();
    InstalaTabelasEmv();  // the entries' hash lists are freed with them
    ConfiguracaoTilbex.hash_completo_tabelas = 0;
    ASSERT_EQ(CriaSemaforoRoteamento(), 0);
    m_ = raiz_ / "config/empresas/EMP00001/";
    for (const char *d : {"bin", "config", "config/empresas", "config/empresas/EMP00001",
                          "config/empresas/EMP00002"})
      morvo_test::MakeDir(raiz_ / d);
    // The merchant's configuration is "../config/<code>.cnf" from the working directory.
    ASSERT_EQ(chdir((raiz_ / "bin").c_str()), 0);
    ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/EMP00001.cnf", std::string(EMPRESA_TAM_CONF, '\0')));
    ASSERT_EQ(InicializaTabEmpresasAbertasProtegido(), 1);
    ObtemSemaforoRoteamento();
    int resultado = -1;
    TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, kEmpresa, nullptr, 0);
    LiberaSemaforoRoteamento();
    ASSERT_NE(e, nullptr);
    // The load itself is not run here, so its final state is set by hand.
    e->estado_carga = CARGA_EMPRESA_CARREGADA;
    // Only this file has a contactless extension: network 125 gets hashes of its own for
    // contactless, while network 5, fed by redecard.emv, gets the synthesized form.
    Arquivo("visanet.emv", Ini({{"Aid", {"01=" + Aid("A0000000031010"), "02=" + Aid("A0000000032010")}},
                                {"AidExtCtls", {"01=" + std::string(30, 'C')}}}));
    Arquivo("redecard.emv", Ini({{"Aid", {"01=" + Aid("A0000000041010")}}}));
    pdv_.capacidades = CAPPDV_EMV;
  }
  void TearDown() override {
    ObtemSemaforoRoteamento();
    EsvaziaTabEmpresasAbertas(1);
    LiberaSemaforoRoteamento();
    RestauraServicosTilbex();
    ConfiguracaoTilbex.hash_completo_tabelas = 0;
    EXPECT_EQ(chdir("/"), 0);
  }

  // The pointer is used after the semaphore is released, which holds here because the entry stays
  // open until TearDown empties the table.
  TabEmpresaAberta *Entrada() {
    ObtemSemaforoRoteamento();
    TabEmpresaAberta *e = ProcuraEmpresaAberta(kEmpresa, "");
    LiberaSemaforoRoteamento();
    return e;
  }
  // The modification time is fixed, so a test that rewrites a network file passes a later one and
  // the change does not depend on how fast the test runs.
  void Arquivo(const std::string &nome, const std::string &texto, time_t hora = 1600000000) {
    ASSERT_TRUE(morvo_test::WriteFile(m_ + nome, texto));
    DefineHora(m_ + nome, hora);
  }

  // A module's reply to the PDV with the EMV items at `agora`: the 'R' items.
  std::vector<std::string> Resposta(int64_t agora) {
    // The buffer starts with no room past the header, so adding an item must enlarge it. That is
    // why `b` goes by address and the block freed at the end is whatever it then points to.
    uint32_t total = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
    size_t capacidade = total;
    uint8_t *b = static_cast<uint8_t *>(AlocaMemoria(capacidade));
    memcpy(b + PDV_TAM_PREFIXO_ELEMENTO + PDV_POS_TERMINAL, kTerminal, 8);
    memcpy(b + PDV_TAM_PREFIXO_ELEMENTO + PDV_POS_EMPRESA, kEmpresa, 8);
    QD_PutUInt16Le(b, PDV_TAM_HEADER);
    IncluiItensEmvEm(&b, &total, capacidade, &pdv_, agora);
    // The word in front leaves out its own 2 bytes; the length in the header counts only the
    // items, so it leaves out the header's 30 as well.
    EXPECT_EQ(QD_LoadUInt16Le(b), total - 2);
    EXPECT_EQ(QD_LoadUInt16Le(b + 2 + PDV_POS_TAM_DADOS), total - 32);
    std::vector<std::string> r;
    for (const auto &i : Itens(b, total)) {
      EXPECT_EQ(i.first, 'R');
      r.push_back(i.second);
    }
    LiberaMemoria(b);
    return r;
  }
  std::string Versao(int64_t agora) {
    auto r = Resposta(agora);
    return r.empty() ? "<none>" : r[0].substr(2, 10);
  }

  morvo_test::ScratchRoot raiz_;
  std::string m_;
  RegPdv pdv_{};
};

TEST_F(EmvItens, RespostaLevaVersaoTerminalEHashesDaVariante) {
  auto itens = Resposta(kInicio);
  ASSERT_EQ(itens.size(), 2u);
  const std::string versao = itens[0].substr(2, 10);
  EXPECT_EQ(itens[0], "01" + versao + "076" + kTerminal + "SSSS");
  ASSERT_EQ(versao.size(), 10u);
  EXPECT_EQ(versao.substr(8), "01");
  // Networks 125, 5 and 194: their hashes made of the version, slot type '1'.
  ASSERT_EQ(itens[1].size(), 5u + 3 * 69);
  EXPECT_EQ(itens[1].substr(0, 5), "12003");
  // 22 zeros and the 10 digits of the version make 32 characters; written twice they fill the 64
  // of a hash.
  const std::string feito = "0000000000000000000000" + versao;
  EXPECT_EQ(itens[1].substr(5, 69), "0125" + feito + feito + "1");
  EXPECT_EQ(itens[1].substr(5 + 69, 4), "0005");

  // Full hashes: the file's own. Contactless: the contactless version and list, where the
  // network without extensions gets the synthesized contactless form.
  ConfiguracaoTilbex.hash_completo_tabelas = 1;
  TabEmpresaAberta *e = Entrada();
  e->tabelas_emv[0].versao[0] = '\0';  // reload on the next check
  // Holds the time of the last check. Left as it was, the reply one second later would fall within
  // the minute and keep the old hashes.
  e->tabelas_emv[0].tempo_exame = 0;
  char real[80];
  PLAT_ProfileGetString("Hash", "0125", "", real, sizeof real, (m_ + "Consolidado.emv").c_str());
  char ctls[80], versao_ctls[16];
  PLAT_ProfileGetString("HashExtCtls", "0125", "", ctls, sizeof ctls, (m_ + "Consolidado.emv").c_str());
  PLAT_ProfileGetString("GeralExtCtls", "VersaoTabelas", "", versao_ctls, sizeof versao_ctls,
                        (m_ + "Consolidado.emv").c_str());
  ASSERT_EQ(strlen(real), 64u);
  ASSERT_EQ(strlen(ctls), 64u);
  itens = Resposta(kInicio + 1);
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[1].substr(5, 69), "0125" + std::string(real) + "1");
  pdv_.capacidades |= CAPPDV_CTLS;
  // Still within the minute of the last check, so the contactless list must already have been
  // loaded along with the plain one.
  itens = Resposta(kInicio + 2);
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[0].substr(2, 10), versao_ctls);
  EXPECT_EQ(itens[1].substr(5, 69), "0125" + std::string(ctls) + "1");
  // Differs from the plain form in the 22nd digit, 1 instead of 0, and in carrying the contactless
  // version.
  const std::string sintetico = std::string("0000000000000000000001") + versao_ctls;
  EXPECT_EQ(itens[1].substr(5 + 69, 69), "0005" + sintetico + sintetico + "1");
}

TEST_F(EmvItens, ExameUmaVezPorMinutoOuCincoSegundosAposRecarga) {
  const std::string v1 = Versao(kInicio);
  EXPECT_TRUE(Auditou("Inicio Geracao"));
  // A network file changes: within 60 s nothing is examined, at 60 s the variant is rebuilt.
  Arquivo("redecard.emv", Ini({{"Aid", {"01=" + Aid("A0000000043060")}}}), 1600000100);
  g_audit.clear();
  EXPECT_EQ(Versao(kInicio + 59), v1);
  EXPECT_TRUE(g_audit.empty());
  const std::string v2 = Versao(kInicio + 60);
  EXPECT_NE(v2, v1);

  // A push of a network outside the list schedules nothing; one of network 5 makes the check
  // fall 5 s later, and it rebuilds on the change.
  Arquivo("redecard.emv", Ini({{"Aid", {"01=" + Aid("A0000000041010")}}}), 1600000200);
  TabEmpresaAberta *e = Entrada();
  ObtemSemaforoRoteamento();
  AgendaRecargaTabelasEmvEm(999, e->tabelas_emv, kInicio + 70);
  EXPECT_EQ(e->tabelas_emv[0].tempo_exame, kInicio + 60);
  AgendaRecargaTabelasEmvEm(5, e->tabelas_emv, kInicio + 70);
  LiberaSemaforoRoteamento();
  EXPECT_EQ(e->tabelas_emv[1].tempo_exame, 0);  // never examined: left alone
  // The push came at second 70, so the check falls at 75: one second earlier the old version is
  // still sent. By the minute alone it would have come only at 120, counted from the check at 60.
  EXPECT_EQ(Versao(kInicio + 74), v2);
  const std::string v3 = Versao(kInicio + 75);
  EXPECT_NE(v3, v2);
  // The last two digits go forward with the rebuilds: 01 at the first generation, 05 after two
  // more.
  EXPECT_EQ(v3.substr(8), "05");
}

TEST_F(EmvItens, VarianteDependeDeMaidParceiroEBloqueio) {
  pdv_.capacidades |= CAPPDV_MAID;
  EXPECT_EQ(Versao(kInicio).substr(8), "02");  // ConsolidadoDup.emv
  EXPECT_TRUE(morvo_test::Exists(m_ + "ConsolidadoDup.emv"));

  // With a partner: the union of both MAID variants, its version 15 past the greater.
  ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/empresas/EMP00002/ConsolidadoDup.emv",
                                    Ini({{"Aid_0125", {"01=" + Aid("A0000000039999")}},
                                         {"Geral", {"VersaoTabelas=0101200002"}}})));
  // The operand of sizeof is not evaluated, so Entrada runs, and takes the semaphore, only once
  // here.
  snprintf(Entrada()->dupla_moeda, sizeof Entrada()->dupla_moeda, "%s", kParceiro);
  pdv_.dupla_moeda = 1;
  // The same instant as the reply above: each variant has its own time of check, so one not yet
  // examined is due at once.
  const std::string uniao = Versao(kInicio);
  // Both MAID versions end in 02, so whichever is greater, 02 + 15 gives 17.
  EXPECT_EQ(uniao.substr(8), "17");
  EXPECT_TRUE(morvo_test::Exists(m_ + "ConsolidadoUniao.emv"));

  // MAID blocked for every merchant: the plain variant.
  ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/TrataMaidGlobal.ini", "[Geral]\r\nBloqueiaMaid=1\r\n"));
  ReiniciaMaidGlobal();
  // The PDV still announces MAID and still has the partner's mark; the block prevails over both.
  EXPECT_EQ(Versao(kInicio + 60).substr(8), "01");
}

TEST_F(EmvItens, CargaIgnoraHashesInvalidosESemCtlsDaListaSimples) {
  Arquivo("Consolidado.emv",
          Ini({{"Hash", {"0125=" + std::string(64, 'A'), "0005=" + std::string(63, 'B'), "Arquivos=x"}},
               {"HashExtCtls", {"0999=" + std::string(64, 'C')}},
               {"Geral", {"VersaoTabelas=0101202001"}},
               {"GeralExtCtls", {"VersaoTabelas=0101202003"}}}));
  TabEmpresaAberta *e = Entrada();
  ASSERT_EQ(CarregaHashesConsolidado(e, m_.c_str(), 0), 1);
  const RegTabelaEmvPinPad &t = e->tabelas_emv[0];
  // Only 0125 is kept: the value of 0005 is one character short of 64, and "Arquivos" is not a
  // network's entry.
  EXPECT_EQ(t.quantidade, 1);
  // The contactless section names only 0999, which the plain list does not have, so the load
  // leaves neither the contactless version nor its hashes, although both are in the file.
  EXPECT_STREQ(t.versao_ctls, "");
  EXPECT_EQ(t.hashes_ctls, nullptr);
  EXPECT_TRUE(Auditou("pHashIfsCtls deveria ser Zerado"));

  uint32_t total = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
  uint8_t *b = static_cast<uint8_t *>(AlocaMemoria(total));
  // The buffer is full on entry, so the call may move it; the result is the new capacity.
  size_t cap = IncluiItensTabelaEmv(&b, &total, total, &t, 1);
  auto itens = Itens(b, total);
  LiberaMemoria(b);
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[0].second.substr(2, 10), "0101202001");
  EXPECT_EQ(itens[1].second.substr(0, 9), "120010125");
  EXPECT_GE(cap, total);
}

// ---- The table download -------------------------------------------------------------------

struct Download {
  // Nonzero is a refusal: then only `recusa` is filled, and the reply's fields stay empty.
  int rc;
  std::string recusa;
  std::string item;  // the 'R' data
  uint16_t quantidade = 0;
  std::vector<std::string> registros;
};

class EmvDownload : public EmvItens {
 protected:
  // Builds the request as header, four 16-bit little-endian words and NUL-ended text fields, and
  // takes the reply apart. A `tam_dados` of 0 or more forces the data to that length: 6 cuts off
  // the word of the quantity.
  Download Pede(uint16_t rede, uint16_t tabela, uint16_t primeiro, uint16_t quantidade,
                const std::vector<std::string> &campos = {}, int tam_dados = -1) {
    std::string m(PDV_TAM_HEADER, '\0');
    m[2] = 1;
    memcpy(&m[PDV_POS_TERMINAL], kTerminal, 8);
    memcpy(&m[PDV_POS_EMPRESA], kEmpresa, 8);
    for (uint16_t w : {rede, tabela, primeiro, quantidade}) {
      m += static_cast<char>(w & 0xFF);
      m += static_cast<char>(w >> 8);
    }
    for (const std::string &c : campos) m += c + '\0';
    if (tam_dados >= 0) m.resize(PDV_TAM_HEADER + static_cast<size_t>(tam_dados));
    // Written after the resize, so the header agrees with the message even when its data were cut,
    // and the refusal is due to the data being too short.
    QD_PutUInt16Le(&m[PDV_POS_TAM_DADOS], static_cast<uint16_t>(m.size() - PDV_TAM_HEADER));
    snprintf(pdv_.empresa, sizeof pdv_.empresa, "%s", kEmpresa);
    uint8_t *bloco = nullptr;
    uint32_t total = 0;
    size_t cap = 0;
    const char *recusa = nullptr;
    Download d;
    d.rc = MontaRespostaTabelasEmv(reinterpret_cast<const uint8_t *>(m.data()),
                                   static_cast<int32_t>(m.size()), &pdv_, kInicio, &bloco, &total,
                                   &cap, &recusa);
    if (d.rc != 0) {
      d.recusa = recusa;
      return d;
    }
    EXPECT_EQ(QD_LoadUInt16Le(bloco), total - 2);
    // Byte 2 of the header, sent as 1 in the request, comes back as 0; the other 2 skips the word
    // in front.
    EXPECT_EQ(bloco[2 + 2], 0);
    EXPECT_LE(total + 34, cap);
    auto itens = Itens(bloco, total);
    EXPECT_EQ(itens.size(), 1u);
    d.item = itens.at(0).second;
    // Two digits of network and ten of version come before the count, which is binary; the records
    // begin at 14.
    d.quantidade = QD_LoadUInt16Le(d.item.data() + 12);
    // Each record ends in a NUL. A reply without records is a single NUL, which this loop turns
    // into one empty string: from 14 it finds the NUL at 14 and stops at 15. To tell that case,
    // look at `quantidade`, not at the size of `registros`.
    for (size_t pos = 14; pos < d.item.size();) {
      size_t fim = d.item.find('\0', pos);
      d.registros.push_back(d.item.substr(pos, fim - pos));
      pos = fim + 1;
    }
    LiberaMemoria(bloco);
    return d;
  }
};

TEST_F(EmvDownload, RecusasEPedidosDeRegistros) {
  std::vector<std::string> aids5;
  for (int i = 1; i <= 4; ++i) aids5.push_back(Aid("A00000000410" + std::to_string(10 + i)));
  std::vector<std::string> secao5, secao125;
  for (size_t i = 0; i < aids5.size(); ++i) secao5.push_back("0" + std::to_string(i + 1) + "=" + aids5[i]);
  Arquivo("Consolidado.emv", Ini({{"Aid_0005", secao5},
                                  {"Aid_0125", {"01=" + Aid("A0000000031010")}},
                                  {"Geral", {"VersaoTabelas=0101202001"}}}));
  // A version of 8 digits instead of 10: the request with MAID below reads this file and is
  // refused for it.
  Arquivo("ConsolidadoDup.emv", Ini({{"Geral", {"VersaoTabelas=01012020"}}}));

  struct Recusa {
    uint16_t rede, tabela, primeiro;
    std::vector<std::string> campos;
    int tam_dados;
    const char *texto;
  } recusas[] = {
      {5, 1, 1, {}, 6, "Dados solicitacao EMV invalidos"},
      {5, 4, 1, {}, -1, "Ind. Tab EMV Inv"},
      {5, 1, 1, {"MAID:1"}, -1, "Versao Tab EMV!"},
      {67, 1, 1, {}, -1, "Adiq. EMV Inv"},
  };
  for (const Recusa &r : recusas) {
    Download d = Pede(r.rede, r.tabela, r.primeiro, 3, r.campos, r.tam_dados);
    EXPECT_NE(d.rc, 0) << r.texto;
    EXPECT_EQ(d.recusa, r.texto);
  }

  // Three of the four records are asked for, so the count has to come from the request and not
  // from the section.
  Download d = Pede(5, 1, 1, 3);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.item.substr(0, 12), "050101202001");
  EXPECT_EQ(d.quantidade, 3);
  ASSERT_EQ(d.registros.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::string esperado = aids5[i];
    esperado.replace(165, 31, std::string(31, '0'));  // an "03" AID without extension
    EXPECT_EQ(d.registros[i], esperado);
  }
  // Network 4 is 125's; past the last record: no record, a single NUL.
  EXPECT_EQ(Pede(4, 1, 1, 5).registros.at(0).substr(10, 14), "A0000000031010");
  d = Pede(5, 1, 9, 5);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.quantidade, 0);
  // The 14 characters of network, version and count, and the NUL.
  EXPECT_EQ(d.item.size(), 15u);
}

TEST_F(EmvDownload, ExtensaoSemContatoEUniao) {
  Arquivo("Consolidado.emv",
          Ini({{"Aid_0125", {"01=" + Aid("A0000000031010"), "02=" + Aid("A0000000032010")}},
               {"AidExtCtls_0125", {"01=" + std::string(30, 'E')}},
               {"Geral", {"VersaoTabelas=0101202001"}},
               {"GeralExtCtls", {"VersaoTabelas=0101202003"}}}));
  Arquivo("ConsolidadoUniao.emv",
          Ini({{"Aid_0125", {"01=" + Aid("A0000000031010")}},
               {"AidExtCtls_0125", {"01=" + std::string(30, 'E')}},
               {"Geral", {"VersaoTabelas=0101202017"}}}));
  // The option is accepted in lower case too, and makes the reply carry the contactless version.
  Download d = Pede(125, 1, 1, 2, {"ctls:1"});
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.item.substr(2, 10), "0101202003");
  ASSERT_EQ(d.registros.size(), 2u);
  EXPECT_EQ(d.registros[0].size(), 314u);
  // The length at the start of the record is rewritten to take in the extension: 284 + 30.
  EXPECT_EQ(d.registros[0].substr(0, 3), "314");
  EXPECT_EQ(d.registros[0].substr(284), std::string(30, 'E'));
  EXPECT_EQ(d.registros[1].substr(165, 31), std::string(31, '0'));

  // MAID for a partnered merchant: the union, never with extensions.
  pdv_.dupla_moeda = 1;
  d = Pede(125, 1, 1, 2, {"MAID:1", "CTLS:1"});
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.item.substr(2, 10), "0101202017");
  ASSERT_EQ(d.registros.size(), 1u);
  // The union file does hold an extension and the request asks for contactless, so 284 shows that
  // both are passed over.
  EXPECT_EQ(d.registros[0].size(), 284u);
}

TEST_F(EmvDownload, PedidoEnormeCabeNaMensagem) {
  std::vector<std::string> linhas;
  for (int i = 1; i <= 120; ++i) {
    char k[8];
    snprintf(k, sizeof k, "%02d", i);
    linhas.push_back(std::string(k) + "=" + std::string(900, 'K'));
  }
  Arquivo("Consolidado.emv", Ini({{"CaKey_0005", linhas}, {"Geral", {"VersaoTabelas=0101202001"}}}));
  Download d = Pede(5, 2, 1, 60000);
  ASSERT_EQ(d.rc, 0);
  // The message's length is a 16-bit word. A record of 767 characters and its NUL take 768 bytes,
  // so at most 85 fit in 65535, and the 120 in the file have to be cut down whatever quantity is
  // asked for.
  EXPECT_LE(d.quantidade, 100);
  EXPECT_GT(d.quantidade, 50);
  EXPECT_EQ(d.registros.size(), d.quantidade);
  // The lines hold 900 characters; a record is cut to 767, and the last one sent must be as whole
  // as the others.
  for (const std::string &r : d.registros) EXPECT_EQ(r.size(), 767u);
}

}  // namespace
