// The module's companies: the first request of a company (its files, tables, pushes and its
// terminal opening, 0800, on the driver link), refused companies, reloads, the compaction, the
// product base, the start-up registration of merchant codes, and the one send to the host.
//
// The 0800's field builders belong to another unit not written yet: the test registers builders
// of its own for the row's fields.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../basico/tests/link_modulo_teste.h"
#include "abertura_redecard.h"
#include "linhas_trocadas_teste.h"
#include "cifraregistro.h"
#include "confempresa.h"
#include "controle_redecard.h"
#include "empresas_redecard.h"
#include "envia_host_redecard.h"
#include "intercom.h"
#include "libcomdrivers.h"
#include "log_redecard.h"
#include "modulo_teste.h"
#include "montamsg_campos_redecard.h"
#include "montamsg_redecard.h"
#include "msgqueue.h"
#include "nbibllog.h"
#include "offline_redecard.h"
#include "parametros_teste.h"
#include "prodmorvo.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "tabempresa.h"
#include "tabenvio_redecard.h"

using namespace redecard;
using redecard_teste::Parametros;

namespace {

constexpr char kEmpresa[] = "00000001";
constexpr char kEstab[] = "000000001234567";

// The 688-byte .cnf: version word, host time-out at 16 and the merchant identifier of network 5.
std::string Cnf(const std::string &estab = kEstab, size_t tamanho = TAM_REG_CONF_EMPRESA, uint16_t versao = 272) {
  std::string b(tamanho, '0');
  QD_PutUInt16Le(&b[0], versao);
  // The time-out is 45 seconds, low byte first.
  b[16] = 45;
  b[17] = 0;
  // The identifier is at 100 + 16 * 5 = 180 and ends at 195, so a shorter file is left without it
  // rather than replaced out of range.
  if (tamanho >= 195) b.replace(100 + 16 * 5, 15, estab);
  return b;
}

// Builders of the 0800 row (bits 7, 11, 42, 48, 70, 123) that write fixed values.
template <const char *kValor>
int Fixo(IsoMontagem *m, uint8_t indice) {
  // The value is a template argument, so each instance is a plain function with the builder
  // signature that the layout row expects.
  return MontaCampoIso(m, kValor, static_cast<uint32_t>(strlen(kValor)), indice);
}
constexpr char kBit7[] = "1114221320", kBit11[] = "000000", kBit42[] = "000000001234567", kBit48[] = "LG",
               kBit70[] = "001", kBit123[] = "T";
// Maps a real field builder to its fixed-value one by comparing function pointers; a builder that
// is not in the list is returned as it came, so other fields keep their own.
IsoConstrutor Construtor0800(IsoConstrutor real) {
  const std::pair<IsoConstrutor, IsoConstrutor> kTrocas[] = {
      {MontaBit7, Fixo<kBit7>},           {MontaBit11, Fixo<kBit11>}, {MontaBit42, Fixo<kBit42>},
      {MontaBit48Abertura, Fixo<kBit48>}, {MontaBit70, Fixo<kBit70>}, {MontaBit123, Fixo<kBit123>}};
  for (const auto &t : kTrocas)
    if (t.first == real) return t.second;
  return real;
}

// Gives each test its own module context, root directory and network number, and undoes the
// process-wide settings afterwards.
class EmpresasRedecard : public ::testing::Test {
 protected:
  // The 0800 row's builders write fixed values.
  redecard_teste::LayoutComConstrutores layout0800_{LAYOUT_L0601, Construtor0800};
  void SetUp() override {
    // The log path must be on disk before the log is set up, so that the logs land in this test's
    // directory.
    m_.raiz.Grava("config/conflog.ini", "[Log]\r\nPathLogsMorvo=" + (m_.raiz / "log") + "\r\n");
    ASSERT_EQ(DefineLog(&LAYOUT_L0601), 0);
    basico_test::MakeDir(m_.raiz / "etc");
    ASSERT_EQ(DefineRaizChaves(m_.raiz.root.path().c_str()), 0);
    m_.ctx->layout = layout0800_.layout();
    InicializaArqControle("005", TAM_REG_CONTROLE, 5);
    // Static, so each test in the run takes the next number from 700 on and does not meet messages
    // left on another test's link.
    static int16_t proxima = 700;
    rede_ = proxima++;
    DefineRedeIntercom(rede_);
  }
  void TearDown() override {
    FinalizaComunicacaoModulo(rede_);
    // Null in the tests that open no link.
    if (tx_ != nullptr) QD_MsgQueueClose(&tx_);
    LiberaTodasEmpresas(m_.ctx);
    LiberaNosLivresOffLine();
    EncerraLog();
    // The key root was this test's temporary directory, which does not outlive the fixture.
    DefineRaizChaves(nullptr);
  }
  // The company's .cnf and signed parameter file, its acquirer entry holding the NII of the
  // terminal opening at 128.
  void Empresa(const std::string &cnf = Cnf()) {
    m_.raiz.Grava(std::string("config/") + kEmpresa + ".cnf", cnf);
    Parametros p = Parametros::Completo();
    // The complete set already has acquirers; they are taken out first so that the one built below
    // is the only entry.
    p.SemTabela("NumeroAcquirer", "Acquirer_");
    std::string acquirer = redecard_teste::Preenche("ACQ01", 148, ' ');
    // The NII fills positions 128 to 133 of the 148-character entry.
    acquirer.replace(128, 6, "000005");
    p.Tabela("NumeroAcquirer", "Acquirer_%02d", {acquirer});
    p.Grava(m_.raiz, std::string("config/redecard/") + kEmpresa + "/redecard0601.ini");
  }
  void AbreLink() { ASSERT_NO_FATAL_FAILURE(canal_test::AbreLink(rede_, &tx_)); }
  // abre_pdv of the company's request, with the manager's stand-in taking `pushes` messages.
  int Abre(int pushes, uint16_t *indice, std::vector<std::string> *respostas = nullptr) {
    const std::string r = redecard_teste::RequisicaoPdv(22, kEmpresa);
    m_.Requisicao(r);
    // Stays -1 if the callback is not run, which no caller accepts as a result.
    int rc = -1;
    auto lidas = fake_tilbex::RespostasGerente(5, pushes, [&] {
      rc = abre_pdv(m_.ctx, reinterpret_cast<const HeaderPdv *>(m_.ctx->areas.requisicao), indice);
    });
    FinalizaComunicacaoPdv();
    if (respostas != nullptr) *respostas = lidas;
    return rc;
  }

  redecard_teste::Modulo m_;
  int16_t rede_ = 0;
  QD_i_MSGQUEUE *tx_ = nullptr;
};

TEST_F(EmpresasRedecard, AFirstRequestAddsTheCompanyAndSendsItsOpening) {
  Empresa();
  // An EMV send entry left waiting for an answer by an earlier run.
  EntradaTabEnvioEmv pendente{};
  memcpy(pendente.data, "1114", 4);
  memcpy(pendente.chave, "000123", 6);
  // The entry is saved as sent; after the load it must be back in the waiting state, as checked
  // below, because the answer to the earlier run can no longer be matched.
  pendente.estado = ENVIO_EMV_ENVIADO;
  m_.raiz.Grava(std::string("log/controles/") + kEmpresa + "/tabtxemv.005",
                std::string(reinterpret_cast<char *>(&pendente), sizeof pendente));
  AbreLink();
  // An index no slot has here, so the 0 checked later must have been written by the call.
  uint16_t indice = 99;
  std::vector<std::string> pushes;
  // The clock is read before and after the request, so the expiry can be checked as a range: at
  // least the first reading plus 45 and at most the second plus 45.
  const int64_t antes = SegundosTimeoutRedecard();
  ASSERT_EQ(Abre(2, &indice, &pushes), 1);
  const int64_t depois = SegundosTimeoutRedecard();
  ASSERT_EQ(m_.ctx->numEmpresas, 1);
  EXPECT_EQ(indice, 0);
  EmpresaRedecard *e = &m_.ctx->empresas[0];
  EXPECT_EQ(e->estado, EMPRESA_ABERTA);  // its tables are loaded
  EXPECT_EQ(e->versao, 0x0300);
  EXPECT_NE(e->filaOffline, nullptr);
  ASSERT_NE(e->tabEnvioEmv, nullptr);
  EXPECT_EQ(e->tabEnvioEmv[0].estado, ENVIO_EMV_AGUARDANDO);
  EXPECT_TRUE(m_.raiz.Existe(std::string("tmp/redecard/transmissao/") + kEmpresa));
  EXPECT_TRUE(m_.raiz.Existe(std::string("config/empresas/") + kEmpresa + "/redecard.emv"));
  // The table clean-up and the product table went to the manager.
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(redecard_teste::Itens(pushes[0]).at(0).first, 'y');
  EXPECT_EQ(pushes[1].substr(20, 8), kEmpresa);
  // One 0800, answer awaited, and its time-out entry.
  const std::string frame = canal_test::LeMensagem(tx_);
  ASSERT_GT(frame.size(), INTERCOM_TAM_CABECALHO + 7);
  // The top bit is masked off; the remaining type 0 is the one for a message that awaits an
  // answer.
  EXPECT_EQ(static_cast<uint8_t>(frame[0]) & 0x7F, 0);
  EXPECT_EQ(frame.substr(1, 8), "TERM0001");
  // The NII stands between the link header and the message type.
  EXPECT_EQ(frame.substr(INTERCOM_TAM_CABECALHO + TAMANHO_NII, 4), "0800");
  ASSERT_EQ(QuantidadeTabTimeout(), 1);
  const EntradaTabTimeout *t = EntradaTimeout(0);
  EXPECT_EQ(t->codigoA, 1);
  EXPECT_EQ(t->codigoB, 0);
  EXPECT_EQ(t->codigoEntrada, CODIGO_ABERTURA_TERMINAL);
  EXPECT_EQ(std::string(t->mti), "0800");
  EXPECT_EQ(std::string(t->estabelecimento, 15), kEstab);
  EXPECT_GE(t->expira, antes + 45);  // the .cnf's time-out
  EXPECT_LE(t->expira, depois + 45);
  // The opening is in the log, and the merchant code is known.
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  // The log is searched with the number and date of the time-out entry, which proves that both
  // records describe the same message.
  ASSERT_EQ(LeLog(kEmpresa, &r, &c, t->nsu, t->data), 0);
  EXPECT_EQ(r.bytes[RLR_CODIGO_TRN], CODIGO_ABERTURA_TERMINAL);
  EXPECT_EQ(r.bytes[RLR_ESTADO], ESTADO_PENDENTE);
  char empresa[9] = {};
  EXPECT_EQ(ObtemEmpresaViaEstab(empresa, kEstab), 1);
  EXPECT_STREQ(empresa, kEmpresa);
  // The transaction data is cleared by the send.
  EXPECT_EQ(m_.ctx->dados.codigoTrn, 0);
}

// Loading by company code does the same file and table work, with the same two pushes, but leaves
// out the 0800 and also makes the company the current one.
TEST_F(EmpresasRedecard, ACompanyLoadedWithoutARequestAsksNoOpening) {
  Empresa();
  AbreLink();
  uint16_t indice = 99;
  int rc = -1;
  fake_tilbex::RespostasGerente(5, 2, [&] { rc = CarregaEmpresaRedecard(m_.ctx, kEmpresa, &indice); });
  FinalizaComunicacaoPdv();
  ASSERT_EQ(rc, 1);
  ASSERT_EQ(m_.ctx->numEmpresas, 1);
  EXPECT_EQ(indice, 0);
  EXPECT_EQ(m_.ctx->empresaAtual, &m_.ctx->empresas[0]);
  EXPECT_NE(m_.ctx->empresas[0].tabelas.acquirers.quantidade, 0u);
  // The time-out table stands in for the link here: an opening sent would have left an entry, as
  // in the test above.
  EXPECT_EQ(QuantidadeTabTimeout(), 0);  // no 0800 went out
  // Found again, not added twice; a company without its .cnf is not added.
  indice = 99;
  // Returns 1 for a company already in the table and hands back its existing slot.
  EXPECT_EQ(CarregaEmpresaRedecard(m_.ctx, kEmpresa, &indice), 1);
  EXPECT_EQ(indice, 0);
  EXPECT_EQ(CarregaEmpresaRedecard(m_.ctx, "00000002", &indice), 0);
  EXPECT_EQ(m_.ctx->numEmpresas, 1);
}

// With a .cnf but no parameter file the company is still accepted and its 0800 still goes out; it
// stays in the opening state and pushes nothing to the manager.
TEST_F(EmpresasRedecard, ACompanyWithoutItsTablesIsOpeningUntilTheLoad) {
  m_.raiz.Grava(std::string("config/") + kEmpresa + ".cnf", Cnf());
  AbreLink();
  uint16_t indice = 0;
  ASSERT_EQ(Abre(0, &indice), 1);
  EXPECT_EQ(m_.ctx->empresas[0].estado, EMPRESA_ABRINDO);
  EXPECT_EQ(QuantidadeTabTimeout(), 1);
}

TEST_F(EmpresasRedecard, ARefusedCompanyLeavesNothing) {
  struct Caso {
    const char *nome;
    // Each file misses one condition: the exact size of 688, the version of 272, or an identifier
    // that is neither all zeros nor all blanks.
    std::string cnf;
  } casos[] = {{"687 bytes", Cnf(kEstab, 687)},
               {"version 271", Cnf(kEstab, TAM_REG_CONF_EMPRESA, 271)},
               {"merchant id of zeros", Cnf("000000000000000")},
               {"merchant id of blanks", Cnf("               ")}};
  for (const Caso &c : casos) {
    // The parameter file is written too, and is valid, so only the .cnf can cause the refusal.
    Empresa(c.cnf);
    uint16_t indice = 0;
    EXPECT_EQ(Abre(0, &indice), 0) << c.nome;
    EXPECT_EQ(m_.ctx->numEmpresas, 0) << c.nome;
    // Slot 0 is outside the count but is looked at anyway: a refused load must not leave buffers
    // in the slot that the next company takes.
    EXPECT_EQ(m_.ctx->empresas[0].confEmpresa, nullptr);
    EXPECT_EQ(m_.ctx->empresas[0].config, nullptr);
    EXPECT_FALSE(m_.raiz.Existe("tmp/redecard")) << c.nome;
    EXPECT_FALSE(m_.raiz.Existe(std::string("config/empresas/") + kEmpresa + "/redecard.emv")) << c.nome;
    EXPECT_EQ(QuantidadeTabTimeout(), 0) << c.nome;
  }
}

TEST_F(EmpresasRedecard, AChangedMerchantIdOnReloadFreesTheTables) {
  Empresa();
  AbreLink();
  uint16_t indice = 0;
  ASSERT_EQ(Abre(2, &indice), 1);
  EmpresaRedecard *e = &m_.ctx->empresas[0];
  ASSERT_EQ(TabelasEmpresaCarregadas(e), 1);
  // The same identifier keeps them.
  ASSERT_EQ(CarregaCnfEmpresa(m_.ctx, e), 1);
  EXPECT_EQ(TabelasEmpresaCarregadas(e), 1);
  m_.raiz.Grava(std::string("config/") + kEmpresa + ".cnf", Cnf("000000007654321"));
  // The reload itself succeeds, but tables loaded for another merchant no longer apply: they are
  // freed, the version goes back to blanks and the company has to be opened again.
  ASSERT_EQ(CarregaCnfEmpresa(m_.ctx, e), 1);
  EXPECT_EQ(TabelasEmpresaCarregadas(e), 0);
  EXPECT_EQ(e->estado, EMPRESA_A_ABRIR);
  EXPECT_EQ(std::string(e->versaoTabela), std::string(TAM_VERSAO_TABELA - 1, ' '));
  // A refused file changes nothing.
  m_.raiz.Grava(std::string("config/") + kEmpresa + ".cnf", Cnf(kEstab, 100));
  EXPECT_EQ(CarregaCnfEmpresa(m_.ctx, e), 0);
  // Offset 180 is the identifier of network 5. It still holds the value of the last accepted file,
  // so the 100-byte one was refused before anything was copied.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(e->confEmpresa) + 180, 15), "000000007654321");
}

TEST_F(EmpresasRedecard, CompactionKeepsACompanyWithARequestInFlight) {
  for (const char *codigo : {"00000001", "00000002", "00000003"}) {
    EmpresaRedecard *e = &m_.ctx->empresas[m_.ctx->numEmpresas++];
    memcpy(e->codigo, codigo, 8);
    e->estado = EMPRESA_ABERTA;
    // Taken from the module's own allocator because the compaction releases the companies through
    // LiberaEmpresaRedecard.
    e->confEmpresa = static_cast<uint8_t *>(QD_MemMallocZero(TAM_REG_CONF_EMPRESA));
  }
  // This time-out entry is the only thing that sets the second company apart from the other two.
  ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0001", "000001", 60, "00000002", 22, "", "0200", kEstab, "1114", 22, 0,
                               nullptr),
            1);
  // The first argument decides whether a company stays and the second frees those that go. The
  // survivor moves from slot 1 to slot 0.
  CompactaTabEmpresas(RegistroEmpresaComTrnPendente, LiberaEmpresaRedecard, &m_.ctx->numEmpresas, m_.ctx->empresas);
  ASSERT_EQ(m_.ctx->numEmpresas, 1);
  EXPECT_EQ(std::string(m_.ctx->empresas[0].codigo), "00000002");
  // The old slot must give up its pointer after the move, or two slots would own the same buffer.
  EXPECT_EQ(m_.ctx->empresas[1].confEmpresa, nullptr);
}

// ---- Product base -------------------------------------------------------------------------------

std::vector<std::string> Consulta(const std::string &db, const std::string &sql) {
  // One string per row, its columns joined by '|' and a null column written as NULL, so that a
  // result can be compared with a plain list.
  std::vector<std::string> linhas;
  sqlite3 *c = nullptr;
  sqlite3_open(db.c_str(), &c);
  sqlite3_exec(
      c, sql.c_str(),
      [](void *u, int n, char **v, char **) {
        std::string l;
        for (int i = 0; i < n; ++i) l += (i ? "|" : "") + std::string(v[i] ? v[i] : "NULL");
        static_cast<std::vector<std::string> *>(u)->push_back(l);
        // Any other value would make sqlite3_exec stop after this row.
        return 0;
      },
      &linhas, nullptr);
  sqlite3_close(c);
  return linhas;
}

// A fleet range goes in as product "1" + issuer; the base keeps one product per interval, so a
// credit and fleet issuer's range stays its credit product.
TEST_F(EmpresasRedecard, ProductBaseTakesTheRangesOfKnownIssuersAndFleetRangesAsFleetProducts) {
  redecard_teste::MakeDirs(m_.raiz.root.path(), "config/prods");
  const std::string db = m_.raiz / "config/prods/prods.db";
  // The tables come from the product schema in the source tree; only the rows below belong to the
  // test.
  std::string sql = basico_test::ReadBytes(std::string(MORVO_SOURCE_DIR) + "/biblmorvo/sql/prods.sql");
  sql += "INSERT INTO Bandeira (Id_Bandeira, Nome, Criado_pelo_usuario) VALUES (1, 'B1', 0);"
         "INSERT INTO Tipo_Subtipo_Prod VALUES (10, 1, 0);"
         "INSERT INTO Produto (Id_Bandeira, Id_Produto, Id_TipoSubTipo, nome, criado_pelo_usuario) VALUES "
         "(1, 100, 10, 'Credito', 0), (1, 132, 10, 'Frota', 0), (1, 200, 10, 'Debito', 0);"
         "INSERT INTO IF_ISSUER_COD_PROD VALUES (5, '001', 1, 100), (5, '101', 1, 132), (5, '002', 1, 200),"
         " (5, '103', 1, 133);";
  Consulta(db, sql);
  // Called once the base file exists with its tables and rows.
  InicializaProdutoMorvo(5);
  EmpresaRedecard e{};
  memcpy(e.codigo, kEmpresa, 8);
  Parametros p = Parametros::Completo();
  p.SemTabela("NumeroRanges", "Range_");
  // The four ranges take different paths: an issuer with both credit and fleet, a debit issuer, an
  // issuer missing from the table (77) and an issuer with fleet alone.
  p.Tabela("NumeroRanges", "Range_%03d",
           {redecard_teste::Range("4111110000000000", "4111129999999999", "01"),
            redecard_teste::Range("5500000000000000", "5599999999999999", "02"),
            redecard_teste::Range("6000000000000000", "6099999999999999", "77"),
            redecard_teste::Range("6062820000000000", "6062829999999999", "03")});
  p.SemTabela("NumeroIssuers", "Issuer_");
  // Issuer 01 could lead to '001', product 100, or as fleet to '101', product 132. Issuer 03 has
  // only fleet, so its code is '103', product 133.
  p.Tabela("NumeroIssuers", "Issuer_%02d",
           {redecard_teste::Issuer("01", "FROTA VISA", {{ISSUER_CREDITO, '1'}, {ISSUER_FROTA, '1'}}),
            redecard_teste::Issuer("02", "MAESTRO", {{ISSUER_DEBITO, '1'}}),
            redecard_teste::Issuer("03", "FROTA", {{ISSUER_FROTA, '1'}})});
  p.Grava(m_.raiz, std::string("config/redecard/") + kEmpresa + "/redecard0601.ini");
  CarregaTabelaControle(m_.ctx, &e);
  ASSERT_EQ(e.tabelas.ranges.quantidade, 4u);
  redecard_teste::Canais canais;
  AtualizaProdutosBin(m_.ctx, &e);
  // The range of issuer 77 is reported and left out, while the ranges after it are still
  // processed.
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Prods: Issuer nao encontrada [Issuer:77][Empr:00000001]"), 1);
  // The bounds are stored as their first nine digits: 4111110000000000 becomes 411111000 and
  // 4111129999999999 becomes 411112999. Product 132 is absent because the credit product holds
  // that interval.
  EXPECT_EQ(Consulta(db, "SELECT Id_produto, Bin_inferior, Bin_superior FROM EMPRESA_IF_BIN WHERE Cod_Empresa = "
                         "'00000001' AND IF_Morvo = 5 ORDER BY 1"),
            (std::vector<std::string>{"100|411111000|411112999", "133|606282000|606282999", "200|550000000|559999999"}));
  // This company is a local variable outside the context's table, so TearDown does not free its
  // tables.
  LiberaTabelasEmpresa(&e);
  InicializaProdutoMorvo(0);
}

TEST_F(EmpresasRedecard, StartUpRegistersTheMerchantCodesOfTwelveCharacterCnfNames) {
  m_.raiz.Grava("config/00000002.cnf", Cnf("000000000000222"));
  // Seven digits and the extension make 11 characters, so this file is passed over and its
  // merchant code stays unknown.
  m_.raiz.Grava("config/1234567.cnf", Cnf("000000000000333"));
  EXPECT_EQ(TabEstab(nullptr), 0);
  EXPECT_EQ(TabEstabConcluida(), 1);
  char empresa[9] = {};
  EXPECT_EQ(ObtemEmpresaViaEstab(empresa, "000000000000222"), 1);
  EXPECT_STREQ(empresa, "00000002");
  EXPECT_EQ(ObtemEmpresaViaEstab(empresa, "000000000000333"), 0);
}

TEST_F(EmpresasRedecard, SecondFuelSourceNeedsAKeyInItsRedecardSection) {
  EXPECT_EQ(TemFuelCtrl2(kEmpresa), 0);
  // The section is there but empty, and the key under the other section does not count for it.
  m_.raiz.Grava("config/combustivel/fuel-ctrl2.ini", "[Redecard]\r\n[Outra]\r\nx=1\r\n");
  EXPECT_EQ(TemFuelCtrl2(kEmpresa), 0);
  m_.raiz.Grava("config/combustivel/fuel-ctrl2.ini", "[Redecard]\r\n01=1001\r\n");
  EXPECT_EQ(TemFuelCtrl2(kEmpresa), 1);
  // The company's own file, when there is one, decides.
  m_.raiz.Grava(std::string("config/empresas/") + kEmpresa + "/combustivel/fuel-ctrl2.ini", "[Redecard]\r\n");
  EXPECT_EQ(TemFuelCtrl2(kEmpresa), 0);
}

TEST_F(EmpresasRedecard, ANewLoadStartsFromBlockZeroWithoutTheTemporaryFile) {
  EmpresaRedecard *e = &m_.ctx->empresas[0];
  memcpy(e->codigo, kEmpresa, 8);
  m_.ctx->empresaAtual = e;
  m_.raiz.Grava(std::string("config/redecard/") + kEmpresa + "/redecard0601.tmp", "[Geral]\r\n");
  // The counter and the signature are filled with other values first, so that the checks below can
  // tell a reset from memory that was already clean.
  EstadoCargaTabelas()->contadores[3] = 7;
  memset(e->assinatura, 0x55, sizeof e->assinatura);
  ReiniciaCargaTabelas(m_.ctx);
  EXPECT_STREQ(EstadoCargaTabelas()->sequencia, "000");
  EXPECT_EQ(EstadoCargaTabelas()->contadores[3], 0u);
  EXPECT_FALSE(m_.raiz.Existe(std::string("config/redecard/") + kEmpresa + "/redecard0601.tmp"));
  // The expected signature is a freshly started accumulator, so the test does not depend on its
  // starting bytes.
  uint8_t novo[ASSINATURA_ACUMULADOR];
  IniciaAssinaturaTabela(novo);
  EXPECT_EQ(memcmp(novo, e->assinatura, sizeof novo), 0);
}

// ---- Sending ------------------------------------------------------------------------------------

TEST_F(EmpresasRedecard, SubNetworkModeSendsTypesFiveAndSixWithItsOwnIds) {
  AbreLink();
  struct Caso {
    int subRede;
    const char *rede;
    int semResposta;
    uint8_t tipo;
    const char *id;
  } casos[] = {{0, "", 0, 0, "CALLERID"},        {0, "999", 1, 1, "CALLERID"},
               {1, "051", 0, 5, "00000001"},     {1, "999", 1, 6, "00000002"}};
  for (const Caso &c : casos) {
    // Without the sub-network mode the type is 0, or 1 when no answer is wanted, and the caller's
    // identifier is sent. With it the types are 5 and 6 and the identifier is a running number, so
    // the order of the last two cases matters.
    DefineSubRedeRedecard(c.subRede);
    // Set again in each round because every send clears it.
    m_.ctx->dados.codigoTrn = 22;
    envia_host(m_.ctx, c.rede, c.semResposta, "CALLERID", "MSG", 3);
    const std::string frame = canal_test::LeMensagem(tx_);
    ASSERT_EQ(frame.size(), INTERCOM_TAM_CABECALHO + 3);
    EXPECT_EQ(static_cast<uint8_t>(frame[0]) & 0x7F, c.tipo);
    EXPECT_EQ(frame.substr(1, 8), c.id);
    EXPECT_EQ(m_.ctx->dados.codigoTrn, 0);
  }
  // The mode outlives the context, so it is switched off for the tests that follow.
  DefineSubRedeRedecard(0);
}

TEST_F(EmpresasRedecard, TransactionDataIsClearedAfterARefusedSend) {
  // No link: the send fails.
  memset(&m_.ctx->dados, 0x5A, sizeof m_.ctx->dados);
  // The call reports no result here; what counts is that the data is wiped on the failing path as
  // well, byte by byte.
  envia_host(m_.ctx, "", 0, "00000001", "MSG", 3);
  const auto *p = reinterpret_cast<const uint8_t *>(&m_.ctx->dados);
  for (size_t i = 0; i < sizeof m_.ctx->dados; ++i) ASSERT_EQ(p[i], 0) << i;
}

}  // namespace
