// Start-up configuration: comunic.cnf, special services, network tables, settings, alternative
// routing, audited reads, event records and version texts.

#include "configuracao.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "audit_campos.h"
#include "morvo_test_config.h"
#include "servicos_rede.h"
#include "sistema.h"

namespace fs = std::filesystem;

namespace {

// Exercises the start-up configuration by writing real files into a temporary tree and reading
// them back through the production functions. The fixture points MORVO_DIR at that tree, empties
// its config directory and resets the global tables before each test, and several table-driven
// tests repeat that reset between rows. Operator messages and audit records are caught by two
// callbacks that append to global lists, which the tests then inspect. Results are read mainly
// from ConfiguracaoTilbex and the slot and service tables, so the order of reset, file writing and
// reading matters throughout.
struct Registro {
  int evento;
  std::string dados;
};

// These are globals because the report hooks are plain function pointers and cannot carry a test
// object with them.
std::vector<Registro> g_audit;
std::vector<std::string> g_operador;

void CapturaAudit(int evento, const void *dados, uint32_t tamanho) {
  // The length is used instead of a terminator because a record may hold binary integers with zero
  // bytes in them, as event 82 does.
  g_audit.push_back({evento, std::string(static_cast<const char *>(dados), tamanho)});
}

void CapturaOperador(const char *texto) { g_operador.emplace_back(texto); }

// Picks the records of one event in the order they were written, so that a test is not disturbed
// by audits of other kinds.
std::vector<Registro> Eventos(int evento) {
  std::vector<Registro> r;
  for (const Registro &x : g_audit)
    if (x.evento == evento) r.push_back(x);
  return r;
}

// The four bytes of a value, lowest first, as binary audit fields hold them: 82 becomes 52 00 00
// 00 in hex. The cast to unsigned keeps the shifts well defined for negative values, so -1 gives
// four FF bytes.
std::string Int32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

// A comunic.cnf record of 130 bytes: the type and the first words, then any bytes given.
std::string RegistroCnf(int16_t tipo, std::vector<int16_t> palavras = {},
                        std::map<size_t, std::string> textos = {}) {
  std::string r = morvo_test::ComunicRecord(tipo, palavras);
  // The text overwrites bytes in place and adds no terminator. Position plus length must stay
  // inside the record, since nothing here makes it grow.
  for (auto &[pos, t] : textos) memcpy(&r[pos], t.data(), t.size());
  return r;
}

// The tree is made once for the suite, while its contents and the global configuration are renewed
// for each test. Members are static because the suite-level setup and the start callback have no
// fixture object to work with.
class Configuracao : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char modelo[] = "/tmp/h15cfgXXXXXX";
    // mkdtemp replaces the X characters in the array itself, so the template must be writable and
    // not a string constant.
    raiz_ = mkdtemp(modelo);
    setenv("MORVO_DIR", raiz_.c_str(), 1);
    fs::create_directories(raiz_ + "/bin");
    // The working directory is moved into bin as well, so anything resolved relative to it also
    // lands inside the temporary tree.
    ASSERT_EQ(chdir((raiz_ + "/bin").c_str()), 0);
  }
  static void TearDownTestSuite() {
    // The process must leave the tree before it is deleted; if it cannot, the files are left where
    // they are.
    if (chdir("/") != 0) return;
    fs::remove_all(raiz_);
  }
  // Also called directly inside loops to give each row a fresh start. Only config and carref are
  // removed; bin has to survive because it is the current directory.
  void SetUp() override {
    fs::remove_all(raiz_ + "/config");
    fs::remove_all(raiz_ + "/carref");
    fs::create_directories(raiz_ + "/config");
    g_audit.clear();
    g_operador.clear();
    DefineRelatoSistema(CapturaOperador, CapturaAudit);
    InicializaConfiguracao();
  }
  void TearDown() override {
    // Takes the hooks out again so that code running outside the fixture does not add to the
    // captured lists.
    DefineRelatoSistema(nullptr, nullptr);
  }
  // Creates the parent directories and replaces any earlier file of that name. The stream is a
  // temporary, so the file is flushed and closed when the statement ends and can be read at once.
  static void Arquivo(const std::string &relativo, const std::string &conteudo) {
    fs::path p = raiz_ + "/" + relativo;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << conteudo;
  }
  // Writes comunic.cnf as a 16-bit mark, low byte first, followed by the records. The accepted
  // mark 312 is 0x0138 and is stored as 38 01; a test passes another value to get the file
  // refused.
  static void Comunic(const std::string &corpo, int16_t marca = 312) {
    std::string c(2, '\0');
    c[0] = static_cast<char>(marca & 0xFF);
    c[1] = static_cast<char>(marca >> 8);
    Arquivo("config/comunic.cnf", c + corpo);
  }
  // Runs the start of the network links and returns the networks reported to the callback, in call
  // order. The lambda captures nothing so that it can become a function pointer, which is why the
  // list is a static member. It is cleared first, and the caller gets a copy it may edit.
  static std::vector<int32_t> Inicia() {
    iniciadas_.clear();
    IniciaLinksRedes([](int32_t rede) { iniciadas_.push_back(rede); });
    return iniciadas_;
  }
  static std::string raiz_;
  static std::vector<int32_t> iniciadas_;
};

std::string Configuracao::raiz_;
std::vector<int32_t> Configuracao::iniciadas_;

TEST(AuditCampos, CamposSeparadosELimite) {
  std::vector<Registro> antes;
  // This test runs outside the fixture, so it sets aside whatever the list held and puts it back
  // at the end.
  antes.swap(g_audit);
  DefineRelatoSistema(CapturaOperador, CapturaAudit);
  // Fields are passed as pointer and length pairs closed by a null pointer. A zero length does not
  // end the list: the empty third field still gets its separator, hence the two bars at the end.
  GravaAuditCampos(7, "A", 1, "BC", 2, "", 0, static_cast<const void *>(nullptr));
  std::string mil(1000, 'm'), cem(100, 'c');
  // Each field costs its length plus one separator. Two of 1000 take 2002 bytes, and the third
  // would add 101 and reach 2103, so it is dropped whole instead of being cut.
  GravaAuditCampos(8, mil.data(), 1000, mil.data(), 1000, cem.data(), 100,
                   static_cast<const void *>(nullptr));
  // Here the third field adds 46 bytes to the 2002 and lands exactly on the limit.
  GravaAuditCampos(9, mil.data(), 1000, mil.data(), 1000, cem.data(), 45,
                   static_cast<const void *>(nullptr));
  DefineRelatoSistema(nullptr, nullptr);
  ASSERT_EQ(g_audit.size(), 3u);
  EXPECT_EQ(g_audit[0].evento, 7);
  EXPECT_EQ(g_audit[0].dados, "A|BC||");
  EXPECT_EQ(g_audit[1].dados, mil + "|" + mil + "|");  // the third would pass 2048 bytes
  EXPECT_EQ(g_audit[2].dados.size(), 2048u);           // exactly 2048 fits
  g_audit.swap(antes);
}

// After the two-byte mark the file must hold a whole number of records, and zero records is valid.
// A type the reader does not act on, such as 9 here, does not spoil the file, but one stray byte
// or a different mark makes the whole file refused.
TEST_F(Configuracao, ComunicCnfTamanhoEMarca) {
  struct Caso {
    std::string corpo;
    int16_t marca;
    int aceito;
  } casos[] = {
      {"", 312, 1},
      {RegistroCnf(2, {1, 1}), 312, 1},
      {RegistroCnf(2, {1, 1}) + RegistroCnf(9) + RegistroCnf(2, {5, 5}), 312, 1},
      {RegistroCnf(2, {1, 1}) + std::string(1, '\0'), 312, 0},
      {RegistroCnf(2, {1, 1}), 313, 0},
  };
  for (const Caso &c : casos) {
    Comunic(c.corpo, c.marca);
    EXPECT_EQ(LeComunicCnf(), c.aceito) << c.corpo.size() << " " << c.marca;
  }
  // One byte is the low half of the mark, so the file ends before the mark is complete.
  Arquivo("config/comunic.cnf", std::string(1, '\x38'));
  EXPECT_EQ(LeComunicCnf(), 0);
  fs::remove(raiz_ + "/config/comunic.cnf");
  EXPECT_EQ(LeComunicCnf(), 0);
  // A missing comunic.cnf fails the complete load too, not just its own reader.
  EXPECT_EQ(LeConfiguracao(), 0);
}

// Two results are checked per row: which networks start, and which network serves each slot. Slot
// 2 is special, since its value decides whether network 5 or network 2 takes it: 3 and 7 lead to
// 5, and 4 leads to 2. Slot 6 starts only with the value 69. For slots 0, 1 and 250 the slot
// number itself is started, whatever value the record holds, so slot 0 with value 9 starts 0.
TEST_F(Configuracao, SlotsERedesIniciadas) {
  struct Caso {
    const char *nome;
    std::vector<std::pair<int16_t, int16_t>> slots;
    bool visanet;
    std::vector<int32_t> iniciadas;
    // 401 marks an entry with no network. In the first row network 5 starts on behalf of slot 2
    // while entry 5 stays at 401, because slot 5 was not configured.
    std::map<int, int32_t> servico;  // TabRedeServico entries to check
  } casos[] = {
      {"slot 2 valor 3", {{2, 3}}, false, {5}, {{2, 5}, {5, 401}}},
      {"slot 2 valor 4", {{2, 4}}, false, {2}, {{2, 2}}},
      {"slot 2 e 5", {{2, 7}, {5, 5}}, false, {5}, {{2, 5}, {5, 5}}},
      {"visanet 3 e 4", {{3, 3}, {4, 4}}, true, {4}, {{3, 401}, {4, 4}}},
      {"sem visanet 3 e 4", {{3, 3}, {4, 4}}, false, {3, 4}, {{3, 3}, {4, 4}}},
      {"slot 6 valor 69", {{6, 69}}, false, {6}, {{6, 6}}},
      {"slot 6 outro valor", {{6, 6}}, false, {}, {{6, 401}}},
      {"slot 1 e outros", {{1, 1}, {0, 9}, {250, 3}}, false, {0, 1, 250},
       {{1, 1}, {0, 0}, {250, 250}}},
  };
  for (const Caso &c : casos) {
    // Each row begins from the defaults, so that a slot set by the row before cannot start a
    // network here.
    InicializaConfiguracao();
    std::string corpo;
    for (auto [slot, rede] : c.slots) corpo += RegistroCnf(2, {slot, rede});
    Comunic(corpo);
    // With this Visanet version present, slots 3 and 4 together start only network 4. The file has
    // to be removed for the other rows, or the next one would see it and lose network 3.
    if (c.visanet)
      Arquivo("config/morvocfg.ini", "[Visanet]\nVersao=200001\n");
    else
      fs::remove(raiz_ + "/config/morvocfg.ini");
    ASSERT_EQ(LeComunicCnf(), 1) << c.nome;
    std::vector<int32_t> v = Inicia();
    v.erase(std::remove(v.begin(), v.end(), 306), v.end());  // slot 306 is always forced
    EXPECT_EQ(v, c.iniciadas) << c.nome;
    for (auto [slot, rede] : c.servico) EXPECT_EQ(TabRedeServico[slot], rede) << c.nome << slot;
  }
}

// Valid slots run from 0 to 399. Records for 400 and -1 are skipped without making the file fail,
// and the scan below shows that they did not land on some other entry.
TEST_F(Configuracao, SlotsForaDaFaixaIgnorados) {
  Comunic(RegistroCnf(2, {400, 5}) + RegistroCnf(2, {-1, 5}) + RegistroCnf(2, {399, 12}));
  ASSERT_EQ(LeComunicCnf(), 1);
  EXPECT_EQ(TabSlotsComunicacao[399], 12);
  for (int i = 0; i < 399; ++i) {
    if (i != 306) {
      EXPECT_EQ(TabSlotsComunicacao[i], 401) << i;
    }
  }
  // Slot 306 gets -1 with no record asking for it, which is why the loop above steps over it.
  EXPECT_EQ(TabSlotsComunicacao[306], -1);
}

// In mode 1 the paths are split at the last separator, after backslashes become slashes:
// \morvo\troca\req gives the directory /morvo/troca and the base /req, which keeps its separator.
// Without a separator the directory is empty and the whole text is the base. In the other modes
// tested the paths stay empty, even though the record contains them.
TEST_F(Configuracao, RegistroDeTroca) {
  struct Caso {
    int16_t modo;
    const char *req;
    const char *resp;
    int16_t palavra53;
    const char *dir_req, *base_req, *dir_resp;
    int protege;
  } casos[] = {
      {1, "\\morvo\\troca\\req", "\\morvo\\troca\\resp", 0, "/morvo/troca", "/req", "/morvo/troca", 1},
      {1, "/dados/x/pedido.", "c:/saida/x", 1, "/dados/x", "/pedido.", "c:/saida", 0},
      {1, "semseparador", "", 0, "", "semseparador", "", 1},
      {2, "\\morvo\\troca\\req", "\\morvo\\troca\\resp", 0, "", "", "", 1},
      {0, "\\morvo\\troca\\req", "\\morvo\\troca\\resp", 0, "", "", "", 1},
  };
  for (const Caso &c : casos) {
    InicializaConfiguracao();
    std::string reg = RegistroCnf(3, {c.modo}, {{4, c.req}, {55, c.resp}});
    // Word 53 begins at byte 106. Zero there turns protection of the answer on and one turns it
    // off, the reverse of what the value suggests.
    reg[106] = static_cast<char>(c.palavra53);
    Comunic(reg);
    ASSERT_EQ(LeComunicCnf(), 1);
    EXPECT_EQ(ConfiguracaoTilbex.modo_troca, c.modo);
    EXPECT_STREQ(ConfiguracaoTilbex.dir_requisicao, c.dir_req) << c.req;
    EXPECT_STREQ(ConfiguracaoTilbex.base_requisicao, c.base_req) << c.req;
    EXPECT_STREQ(ConfiguracaoTilbex.dir_resposta, c.dir_resp) << c.resp;
    EXPECT_EQ(ConfiguracaoTilbex.protege_resposta_adm, c.protege);
  }
  // A request path that fills its 51 bytes without a NUL stops at the answer path.
  InicializaConfiguracao();
  // The request path sits at bytes 4 to 54 and the answer path begins right after it, at 55. With
  // the separator at index 10, 40 letters remain behind it; a reader that looked only for a NUL
  // would run on and append /r/s to the base.
  std::string longo(51, 'a');
  longo[10] = '/';
  Comunic(RegistroCnf(3, {1}, {{4, longo}, {55, "/r/s"}}));
  ASSERT_EQ(LeComunicCnf(), 1);
  EXPECT_EQ(std::string(ConfiguracaoTilbex.base_requisicao), "/" + std::string(40, 'a'));
}

// The Tecban flag needs both sources to agree: Versao=200 in the INI file and a 1 in the type 7
// record. Either one alone leaves it at 0.
TEST_F(Configuracao, VersaoTecbanPeloRegistro7) {
  Arquivo("config/morvocfg.ini", "[Tecban]\nVersao=200\n");
  Comunic(RegistroCnf(7, {0}));
  ASSERT_EQ(LeComunicCnf(), 1);
  EXPECT_EQ(ConfiguracaoTilbex.versao_tecban, 0);
  Comunic(RegistroCnf(7, {1}));
  ASSERT_EQ(LeComunicCnf(), 1);
  EXPECT_EQ(ConfiguracaoTilbex.versao_tecban, 1);
  Arquivo("config/morvocfg.ini",
          "[Tecban]\nVersao=201\n[Redecard]\nVersao=l0201\n[Visanet]\nVersao=200001 \n");
  // The comunic.cnf with the 1 is still in place, so the change of the Tecban flag comes from the
  // INI file alone.
  ASSERT_EQ(LeComunicCnf(), 1);
  EXPECT_EQ(ConfiguracaoTilbex.versao_tecban, 0);
  EXPECT_EQ(ConfiguracaoTilbex.versao_redecard, 1);
}

// Optional services claim their slot through their own INI files, without any slot record in
// comunic.cnf. For some, an empty file is enough; others have to be switched on by a key, with s
// and S both accepted. An interface version of 2.00 or 2.10 also puts the network in the re-entry
// list and lets it take V3 messages, while 1.99 only fills the slot.
TEST_F(Configuracao, ServicosEspeciais) {
  struct Caso {
    const char *nome;
    std::map<std::string, std::string> arquivos;
    std::vector<std::pair<int16_t, int16_t>> slots;
    // Slot to expected table value; the two often differ, as with slot 28, which holds 24.
    std::map<int, int32_t> esperado;
    std::vector<int32_t> reentrada;
    std::vector<int32_t> aceita_v3;
  } casos[] = {
      {"carref", {{"carref/CARREF.INI", ""}}, {}, {{28, 24}}, {}, {}},
      {"servico", {{"config/servico.ini", ""}}, {}, {{40, 36}}, {}, {}},
      {"ruvoro e formosa", {{"config/ruvoro.ini", ""}, {"config/formosa.ini", ""}}, {},
       {{49, 44}, {50, 45}}, {}, {}},
      {"vital", {{"config/vital.ini", ""}}, {}, {{48, 51}}, {}, {}},
      {"servcel 2.10", {{"config/servcel.ini", "[Geral]\nHabilitado=s\nVersaoInterfaceTilbex=2.10\n"}},
       {}, {{46, 42}}, {46}, {46}},
      {"servcel 1.99", {{"config/servcel.ini", "[Geral]\nHabilitado=S\nVersaoInterfaceTilbex=1.99\n"}},
       {}, {{46, 42}}, {}, {}},
      {"servcel desligado", {{"config/servcel.ini", "[Geral]\nHabilitado=N\n"}}, {}, {{46, 401}},
       {}, {}},
      {"slots 8 82 106 107", {}, {{8, 8}, {82, 82}, {106, 106}, {107, 107}}, {},
       {8, 82, 106, 107}, {8, 106}},
      {"cb_morvo", {{"config/cb_morvo.ini", "[Geral]\nAtivo=S\nVersaoInterfaceTilbex=2.00\n"}}, {},
       {{67, 62}}, {67}, {67}},
      {"shellpcf e leader", {{"config/shellpcf.ini", "[Geral]\nAtivo=s\n"}, {"config/leader.ini", ""}},
       {}, {{76, 74}, {56, 29}}, {}, {}},
      {"zezidizi", {{"config/zezidizi.ini", ""}}, {}, {{27, 23}}, {}, {}},
      {"chequepre peralta voucher",
       {{"config/chequepre.ini", ""}, {"config/peralta.ini", ""},
        {"config/MorvoVoucher.ini", "[Geral]\nHabilitado=S\n"}},
       {}, {{60, 58}, {66, 66}, {110, 108}}, {}, {}},
      {"nenhum", {}, {}, {{28, 401}, {306, -1}, {66, 401}}, {}, {}},
  };
  for (const Caso &c : casos) {
    // Deletes the files of the previous row as well as resetting the tables. Otherwise a service
    // would remain enabled merely because its file was still there.
    SetUp();
    for (auto &[nome, conteudo] : c.arquivos) Arquivo(nome, conteudo);
    std::string corpo;
    for (auto [slot, rede] : c.slots) corpo += RegistroCnf(2, {slot, rede});
    Comunic(corpo);
    ASSERT_EQ(LeComunicCnf(), 1) << c.nome;
    for (auto [slot, rede] : c.esperado) EXPECT_EQ(TabSlotsComunicacao[slot], rede) << c.nome;
    std::vector<int32_t> reentrada;
    for (int i = 0; i < nRedesReentrada; ++i) reentrada.push_back(TabRedeReentrada[i].rede);
    EXPECT_EQ(reentrada, c.reentrada) << c.nome;
    for (int32_t r : c.reentrada) EXPECT_NE(ProcuraRedeReentrada(r), nullptr);
    std::vector<int32_t> aceita;
    // Walks through all networks and not just the expected ones, so that a network accepting V3 by
    // mistake is noticed too.
    for (int i = 0; i < TLX_NUM_REDES; ++i)
      if (RedeAceitaV3(i)) aceita.push_back(i);
    EXPECT_EQ(aceita, c.aceita_v3) << c.nome;
    // This flag is expected in a single row, the one that configures slot 8, and the row is
    // recognised by its name.
    EXPECT_EQ(ConfiguracaoTilbex.atende_rede_8, std::string(c.nome) == "slots 8 82 106 107");
  }
  // The last row enables nothing, so the lookup is made on an empty list and must give null.
  EXPECT_EQ(ProcuraRedeReentrada(5), nullptr);
}

// Some slots have effects beyond their table entry, such as pulling a setting out of another INI
// file or allowing V3. Slot 98 is the counterexample: it is configured in the same way but does
// not accept V3.
TEST_F(Configuracao, EfeitosExtrasDosSlots) {
  Arquivo("config/clubcard.ini", "[Geral]\nPosicaoDigitoControle=7\n");
  Arquivo("config/morvocfg.ini", "[Cetelem]\nRoteamentoZoderuzor=2\n");
  Comunic(RegistroCnf(2, {23, 23}) + RegistroCnf(2, {28, 28}) + RegistroCnf(2, {99, 99}) +
          RegistroCnf(2, {161, 161}) + RegistroCnf(2, {98, 98}));
  ASSERT_EQ(LeComunicCnf(), 1);
  // Called for what it does to the configuration; the returned list is not needed here.
  Inicia();
  EXPECT_EQ(ConfiguracaoTilbex.digito_controle_clubcard, 7);
  EXPECT_EQ(ConfiguracaoTilbex.roteamento_zoderuzor, 2);
  EXPECT_EQ(RedeAceitaV3(99), 1);
  EXPECT_EQ(RedeAceitaV3(161), 1);
  EXPECT_EQ(RedeAceitaV3(98), 0);
}

// Two separate flags are kept per network. Dropping the link clears the active one, but the record
// that the network was started once remains until comunic.cnf is read again.
TEST_F(Configuracao, FlagsDeLigacaoDaRede) {
  EXPECT_EQ(RedeLinkAtivo(5), 0);
  LigaLinkRede(5);
  EXPECT_EQ(RedeLinkAtivo(5), 1);
  EXPECT_EQ(RedeFoiIniciada(5), 1);
  DesligaLinkRede(5);
  EXPECT_EQ(RedeLinkAtivo(5), 0);
  EXPECT_EQ(RedeFoiIniciada(5), 1);
  // Numbers just outside 0 to 399 are ignored when set and answered with 0 when asked, so callers
  // need no range check of their own.
  LigaLinkRede(400);
  LigaLinkRede(-1);
  EXPECT_EQ(RedeLinkAtivo(400), 0);
  EXPECT_EQ(RedeLinkAtivo(-1), 0);
  // comunic.cnf clears both.
  Comunic("");
  ASSERT_EQ(LeComunicCnf(), 1);
  EXPECT_EQ(RedeFoiIniciada(5), 0);
}

// The start-up wait accepts 1 to 10, and both 0 and 11 end up as 10. The block time is given in
// minutes and kept in seconds, held between 3 and 1440 minutes: 2 becomes 180 seconds and 2000
// becomes 86400. A negative purchase limit becomes 1.
TEST_F(Configuracao, AjustesDeValores) {
  struct Caso {
    const char *ini;
    int espera;
    int bloqueio_s;
    int limite;
  } casos[] = {
      {"", 10, 180, 1},
      {"[Geral]\nTempoEsperaInicializacao=0\n[ControleCartao]\nTempoDeBloqueio=2\n", 10, 180, 1},
      {"[Geral]\nTempoEsperaInicializacao=11\n[ControleCartao]\nTempoDeBloqueio=2000\n"
       "NumeroLimiteComprasPorPeriodo=-4\n",
       10, 1440 * 60, 1},
      {"[Geral]\nTempoEsperaInicializacao=1\n[ControleCartao]\nTempoDeBloqueio=3\n"
       "NumeroLimiteComprasPorPeriodo=4\n",
       1, 180, 4},
      {"[Geral]\nTempoEsperaInicializacao=10\n[ControleCartao]\nTempoDeBloqueio=1440\n", 10,
       1440 * 60, 1},
  };
  for (const Caso &c : casos) {
    Arquivo("config/tilbex.ini", c.ini);
    EXPECT_EQ(LeTempoEsperaInicializacao(), c.espera) << c.ini;
    LeControleCartao();
    EXPECT_EQ(ConfiguracaoTilbex.tempo_bloqueio, c.bloqueio_s) << c.ini;
    EXPECT_EQ(ConfiguracaoTilbex.limite_compras_periodo, c.limite) << c.ini;
  }
  Arquivo("config/tilbex.ini", "[ControleCartao]\nVisa=1\nDebitoTecban=0\n");
  LeControleCartao();
  EXPECT_EQ(ConfiguracaoTilbex.controle_credito, 1);
  EXPECT_EQ(ConfiguracaoTilbex.controle_debito, 0);
}

// The manager's keep of confirmations awaiting their receipt: its bound and the period after
// which one is written again, a value below 1 taken as the default.
TEST_F(Configuracao, LimiteEReenvioSemRecibo) {
  // Both values are already in force after the reset, before any file has been read.
  EXPECT_EQ(ConfiguracaoTilbex.limite_sem_recibo, 4000);
  EXPECT_EQ(ConfiguracaoTilbex.segundos_reenvio_sem_recibo, 30);
  struct Caso {
    const char *ini;
    int limite;
    int segundos;
  } casos[] = {
      {"", 4000, 30},
      {"[Geral]\nLimiteSemRecibo=20\nSegundosReenvioSemRecibo=2\n", 20, 2},
      {"[Geral]\nLimiteSemRecibo=0\nSegundosReenvioSemRecibo=-3\n", 4000, 30},
      {"[Geral]\nLimiteSemRecibo=1\nSegundosReenvioSemRecibo=1\n", 1, 1},
  };
  for (const Caso &c : casos) {
    Arquivo("config/tilbex.ini", c.ini);
    LeParametrosIniciais();
    EXPECT_EQ(ConfiguracaoTilbex.limite_sem_recibo, c.limite) << c.ini;
    EXPECT_EQ(ConfiguracaoTilbex.segundos_reenvio_sem_recibo, c.segundos) << c.ini;
  }
}

// Tracing is off only when the variable is unset or is exactly OFF in capitals. Lower case, a
// trailing space and even an empty value turn it on.
TEST_F(Configuracao, VariavelMorvoTrace) {
  struct Caso {
    const char *valor;
    int verbose;
  } casos[] = {{nullptr, 0}, {"OFF", 0}, {"off", 1}, {"ON", 1}, {"", 1}, {"OFF ", 1}};
  for (const Caso &c : casos) {
    if (c.valor)
      setenv("MORVOTRACE", c.valor, 1);
    else
      unsetenv("MORVOTRACE");
    LeVariaveisAmbiente();
    EXPECT_EQ(ConfiguracaoTilbex.verbose, c.verbose) << (c.valor ? c.valor : "(unset)");
  }
  unsetenv("MORVOTRACE");
  // For this variable mere presence counts, so an empty value is enough to set the flag.
  setenv("SERVIDOR_DUAL", "", 1);
  LeVariaveisAmbiente();
  EXPECT_EQ(ConfiguracaoTilbex.servidor_dual, 1);
  unsetenv("SERVIDOR_DUAL");
  LeVariaveisAmbiente();
  EXPECT_EQ(ConfiguracaoTilbex.servidor_dual, 0);
}

// The simulator marker is recognised only as the argument at index 3, which takes a count of at
// least 4. The same text at index 1 has no effect.
TEST_F(Configuracao, ModoSimuladorEDepuracao) {
  const char *com[] = {"Tilbex", "a", "b", "<Simulador>"};
  const char *sem[] = {"Tilbex", "<Simulador>", "b", "c"};
  Arquivo("config/tilbex.ini", "[Simulador]\nTreinamento=1\n");
  AvaliaLinhaComando(4, const_cast<char **>(sem));
  EXPECT_EQ(ConfiguracaoTilbex.simulador, 0);
  // Treinamento=1 is in the file all along, but it only takes effect once the simulator flag is
  // set. The command line must therefore be evaluated before the parameters are read.
  LeParametrosIniciais();
  EXPECT_EQ(ConfiguracaoTilbex.treinamento, 0);
  EXPECT_EQ(DepuracaoDadosAdm(), 0);
  // The marker is in the array, but a count of 3 puts it out of reach, so the flag stays off.
  AvaliaLinhaComando(3, const_cast<char **>(com));
  EXPECT_EQ(ConfiguracaoTilbex.simulador, 0);
  AvaliaLinhaComando(4, const_cast<char **>(com));
  EXPECT_EQ(ConfiguracaoTilbex.simulador, 1);
  LeParametrosIniciais();
  EXPECT_EQ(ConfiguracaoTilbex.treinamento, 1);
  EXPECT_EQ(DepuracaoDadosAdm(), 1);  // defaults to the simulator flag
}

// The whole value is compared and not only its first letter: SS and DD do not count as S and D.
// Case does not matter, and without a key Q027 is on while the other two are off.
TEST_F(Configuracao, FlagsDeUmaLetra) {
  struct Caso {
    const char *ini;
    int q027, inverte, hash;
  } casos[] = {
      {"", 1, 0, 0},
      {"[ControleServicos]\nQ027=d\nInverteDataQ027=s\n[PinPad]\nEnviaHashCompletoTabelas=S\n", 1,
       1, 1},
      {"[ControleServicos]\nQ027=N\nInverteDataQ027=SS\n[PinPad]\nEnviaHashCompletoTabelas=n\n",
       0, 0, 0},
      {"[ControleServicos]\nQ027=DD\n", 0, 0, 0},
  };
  for (const Caso &c : casos) {
    Arquivo("config/tilbex.ini", c.ini);
    LeParametrosIniciais();
    EXPECT_EQ(ConfiguracaoTilbex.item_q027, c.q027) << c.ini;
    EXPECT_EQ(ConfiguracaoTilbex.inverte_data_q027, c.inverte) << c.ini;
    EXPECT_EQ(ConfiguracaoTilbex.hash_completo_tabelas, c.hash) << c.ini;
  }
  // This switch has a file of its own; tilbex.ini still holds the content of the last row.
  Arquivo("config/ProjetoMultiAdquirencia.ini", "[ProjetoMultiAdquirencia]\nProjetoHabilitado=s\n");
  LeParametrosIniciais();
  EXPECT_EQ(ConfiguracaoTilbex.projeto_multi_adquirencia, 1);
}

TEST_F(Configuracao, PortasNacForcamNaoLiberaSocket) {
  Arquivo("config/tilbex.ini",
          "[InterfaceTerminal]\nNAC=5001;5002;0;5003\nMegaNAC=\nTempoEsperaMensagemNacMegaNac=2\n");
  // The port list ends at the first zero, so 5001;5002;0;5003 gives two ports and 5003 is never
  // taken. The wait is given in minutes and kept in seconds, 2 becoming 120.
  LePortasInterfaceTerminal();
  EXPECT_EQ(ConfiguracaoTilbex.n_portas_nac, 2);
  EXPECT_EQ(ConfiguracaoTilbex.portas_nac[1], 5002);
  EXPECT_EQ(ConfiguracaoTilbex.n_portas_meganac, 0);
  EXPECT_EQ(ConfiguracaoTilbex.tempo_espera_msg_nac, 120);
  // Reads the ports first because having any of them forces this flag to 1, although no key in the
  // file asks for it.
  LeParametrosInterfacePdv();
  EXPECT_EQ(ConfiguracaoTilbex.nao_libera_socket_pdv, 1);
  Arquivo("config/tilbex.ini", "[InterfaceTerminal]\nTempoEsperaMensagemNacMegaNac=2\n");
  LePortasInterfaceTerminal();
  EXPECT_EQ(ConfiguracaoTilbex.tempo_espera_msg_nac, 1800);  // not read without ports
  LeParametrosInterfacePdv();
  EXPECT_EQ(ConfiguracaoTilbex.nao_libera_socket_pdv, 0);
}

// A read is audited only when the value differs from the default passed in. A key that is missing,
// or that repeats the default, leaves no record.
TEST_F(Configuracao, LeiturasAuditadas) {
  Arquivo("config/x.ini", "[S]\nIgual=7\nDiferente=8\nTexto=abc\nMesmo=def\n");
  // The path names /morvo, yet the file lies in the temporary tree: the reader maps that prefix to
  // MORVO_DIR.
  const std::string arq = "/morvo/config/x.ini";
  EXPECT_EQ(LeIniIntAudit("S", "Igual", 7, arq.c_str()), 7);
  EXPECT_EQ(LeIniIntAudit("S", "Falta", 3, arq.c_str()), 3);
  EXPECT_EQ(LeIniIntAudit("S", "Diferente", 7, arq.c_str()), 8);
  char buf[32];
  // The string reader returns the length of the text, including when that text is the default.
  EXPECT_EQ(LeIniStringAudit("S", "Texto", "", buf, sizeof buf, arq.c_str()), 3);
  EXPECT_EQ(LeIniStringAudit("S", "Mesmo", "def", buf, sizeof buf, arq.c_str()), 3);
  EXPECT_EQ(LeIniStringAudit("S", "Falta", "zz", buf, sizeof buf, arq.c_str()), 2);
  EXPECT_EQ(LeIniStringAudit("S", "Vazio", "", buf, sizeof buf, arq.c_str()), 0);
  std::vector<Registro> r = Eventos(48);
  ASSERT_EQ(r.size(), 2u);
  // The two kinds of record order their fields differently: the integer read puts the file before
  // the value, and the string read puts it after.
  EXPECT_EQ(r[0].dados, "S|Diferente|" + arq + "|8|");
  EXPECT_EQ(r[1].dados, "S|Texto|abc|" + arq + "|");
}

// Checks run in a fixed order and stop at the first failure, giving one operator message. With
// both networks at 0 only the primary is reported, and with both test limits at 0 only the
// transaction count is. When routing is switched off nothing is checked or reported, so a primary
// of 0 passes in silence.
TEST_F(Configuracao, RoteamentoAlternativo) {
  struct Caso {
    const char *ini;
    int habilitado;
    const char *mensagem;
  } casos[] = {
      {"HabilitaRoteamentoAlternativo=1\nRedePrimaria=5\nRedeSecundaria=82\n", 1,
       "Habilitado Prim(5)/Sec(82)"},
      {"HabilitaRoteamentoAlternativo=1\nRedePrimaria=5\nRedeSecundaria=401\n", 0,
       "Rede Secundaria invalida"},
      {"HabilitaRoteamentoAlternativo=1\nRedePrimaria=0\nRedeSecundaria=0\n", 0,
       "Rede Primaria invalida"},
      {"HabilitaRoteamentoAlternativo=1\nRedePrimaria=400\nRedeSecundaria=1\n"
       "TempoEntradaSecundario=0\n",
       0, "Tempo Entrada Secundario invalido (< 1)"},
      {"HabilitaRoteamentoAlternativo=1\nRedePrimaria=4\nRedeSecundaria=1\n"
       "NumerotransacoesTestaPrimario=0\nTempoTestaPrimario=0\n",
       0, "NumeroTransacoesTestaPrimario invalido (< 1)"},
      {"HabilitaRoteamentoAlternativo=1\nRedePrimaria=4\nRedeSecundaria=1\nTempoTestaPrimario=-2\n",
       0, "TempoTestaPrimario invalido (< 1)"},
      {"HabilitaRoteamentoAlternativo=0\nRedePrimaria=0\n", 0, nullptr},
  };
  for (const Caso &c : casos) {
    SetUp();
    Comunic("");
    Arquivo("config/configurarotaalternativa.ini",
            std::string("[RoteamentoAlternativo]\n") + c.ini);
    ASSERT_EQ(LeConfiguracao(), 1);
    EXPECT_EQ(ConfiguracaoTilbex.roteamento_alternativo, c.habilitado) << c.ini;
    if (c.mensagem) {
      ASSERT_EQ(g_operador.size(), 1u) << c.ini;
      EXPECT_EQ(g_operador[0], c.mensagem);
    } else {
      EXPECT_TRUE(g_operador.empty());
    }
    std::vector<Registro> r = Eventos(82);
    if (c.habilitado) {
      ASSERT_EQ(r.size(), 1u);
      // The numbers are written as raw four-byte integers, not as text. The last three are the
      // defaults for the keys that the row leaves out.
      EXPECT_EQ(r[0].dados, Int32(5) + "|" + Int32(82) + "|" + Int32(120) + "|" + Int32(50) +
                                "|" + Int32(180) + "|");
    } else {
      EXPECT_TRUE(r.empty());
    }
  }
}

// One call has to gather values from comunic.cnf, geral.002, morvocfg.ini, tilbex.ini and
// tabbloqcartao.ini, so this test would notice a reader missing from the sequence.
TEST_F(Configuracao, LeConfiguracaoCompleta) {
  Comunic(RegistroCnf(2, {1, 1}));
  Arquivo("config/geral.002", "[HabilitacaoServicos]\nServicosDesabilitados=Z\n");
  Arquivo("config/morvocfg.ini", "[Geral]\nHabilitaBinsPorEmpresa=1\n");
  Arquivo("config/tilbex.ini",
          "[Geral]\nPortaTilbex=5050\n[MasterKeyQuillonarDextro]\nHabilita=1\n"
          "IdMasterKeyQuillonarDextro=77\nConfiguraPorTerminal=1\n");
  Arquivo("config/tabbloqcartao.ini", "[BloqueiaCartaoTrilha]\n5=1\n399=1\n");
  ASSERT_EQ(LeConfiguracao(), 1);
  EXPECT_EQ(ServicoDesabilitado('Z'), 1);
  EXPECT_EQ(ServicoDesabilitado('D'), 0);
  EXPECT_EQ(TabSlotsComunicacao[1], 1);
  EXPECT_EQ(ConfiguracaoTilbex.porta_tilbex, 5050);
  EXPECT_EQ(ConfiguracaoTilbex.bins_por_empresa, 1);
  EXPECT_EQ(ConfiguracaoTilbex.master_key, 1);
  EXPECT_STREQ(ConfiguracaoTilbex.id_master_key, "77");
  EXPECT_EQ(ConfiguracaoTilbex.master_key_por_terminal, 1);
  EXPECT_EQ(ConfiguracaoTilbex.bloqueia_cartao_trilha[5], 1);
  // Index 399 is the last network, and entry 6 below shows that networks without a key stay
  // unblocked.
  EXPECT_EQ(ConfiguracaoTilbex.bloqueia_cartao_trilha[399], 1);
  EXPECT_EQ(ConfiguracaoTilbex.bloqueia_cartao_trilha[6], 0);
  // The block table is read without audit records; the changed settings are audited.
  for (const Registro &r : Eventos(48)) EXPECT_EQ(r.dados.find("BloqueiaCartaoTrilha"), std::string::npos);
  // A lower bound and not an exact count, so that further audited settings do not break the test.
  EXPECT_GE(Eventos(48).size(), 5u);
}

TEST_F(Configuracao, TextosDeVersao) {
  MontaTextosVersao();
  EXPECT_STREQ(ConfiguracaoTilbex.texto_versao, "Versao 5.0.0.37/TcpIp ativado corretamente...");
  EXPECT_STREQ(ConfiguracaoTilbex.parms_tilbex, "ParmsTilbex:050000037;");
  // 12 characters of prefix, 9 digits and the semicolon.
  EXPECT_EQ(ConfiguracaoTilbex.tam_parms_tilbex, 22);
  EXPECT_STREQ(ConfiguracaoTilbex.versao_item, "000000050000037");
  ConfiguracaoTilbex.modo_troca = TROCA_ARQUIVOS;
  ConfiguracaoTilbex.master_key = 1;
  ConfiguracaoTilbex.master_key_por_terminal = 1;
  TabSlotsComunicacao[67] = 62;
  MontaTextosVersao();
  EXPECT_STREQ(ConfiguracaoTilbex.texto_versao,
               "Versao 5.0.0.37/Arq/MkQD/MkTerm/Pgto ativado corretamente...");
  ConfiguracaoTilbex.modo_troca = TROCA_OUTROS_ARQUIVOS;
  // The per-terminal flag is still 1, but its suffix disappears together with the master key one,
  // as it only counts when the master key is on.
  ConfiguracaoTilbex.master_key = 0;
  TabSlotsComunicacao[67] = 401;
  // The catalogue replaces only the texts it knows. For any other key it returns null and the
  // built-in wording stays, which is why just the first word changes.
  DefineCatalogoConfiguracao([](const char *chave) -> const char * {
    return strcmp(chave, "MsgVersao") == 0 ? "Version" : nullptr;
  });
  MontaTextosVersao();
  // Removed before the check, as the text has already been built and the hook would otherwise stay
  // set for later tests.
  DefineCatalogoConfiguracao(nullptr);
  EXPECT_STREQ(ConfiguracaoTilbex.texto_versao, "Version 5.0.0.37/OutrosArq ativado corretamente...");
}

}  // namespace
