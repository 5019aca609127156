// The dispatch of the PDV requests, in the test's process with the PDV interface manager's
// stand-in reading the replies: refusals before any handler, the busy terminal, wrong message
// types, codes that may not name a file, terminal openings, held requests, the "DPIN:" item,
// the reopen limit and the full time-out table.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "abertura_terminal_redecard.h"
#include "aguardando_redecard.h"
#include "confempresa.h"
#include "despacho_redecard.h"
#include "linhas_trocadas_teste.h"
#include "abertura_redecard.h"
#include "empresas_redecard.h"
#include "../../basico/tests/link_modulo_teste.h"
#include "cifraregistro.h"
#include "intercom.h"
#include "log_redecard.h"
#include "log_rotinas_redecard.h"
#include "montamsg_campos_redecard.h"
#include "msgqueue.h"
#include "parametros_teste.h"
#include "modulo_teste.h"
#include "morvo_shop.h"
#include "nbibllog.h"
#include "qd_byteorder.h"
#include "timeouts_redecard.h"

using namespace redecard;
using redecard_teste::Cnf;
using redecard_teste::Itens;
using redecard_teste::RequisicaoPdv;

namespace {

constexpr char kEmpresa[] = "00000001";


std::string ComTipo(std::string r, uint8_t tipo) {
  r[2] = static_cast<char>(tipo);
  return r;
}

class DespachoRedecard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(redecard_teste::IniciaProcessoTeste(m_, &processo_)); }
  void TearDown() override { redecard_teste::EncerraProcessoTeste(m_, &processo_); }
  // The replies to the requests, each handled as the PDV reader does.
  std::vector<std::string> Trata(const std::vector<std::string> &requisicoes, int esperadas) {
    return Replies(esperadas, [&] {
      for (const std::string &r : requisicoes) {
        m_.Requisicao(r);
        TrataRequisicaoPdv(m_.ctx);
      }
    });
  }
  static std::vector<std::string> Replies(int esperadas, const std::function<void()> &acao) {
    auto r = fake_tilbex::RespostasGerente(5, esperadas, acao);
    FinalizaComunicacaoPdv();
    return r;
  }
  static std::string Texto(const std::string &resposta) {
    for (const auto &i : Itens(resposta))
      if (i.first == 'D') return i.second;
    return "";
  }
  static std::string Codigo(const std::string &resposta) {
    for (const auto &i : Itens(resposta))
      if (i.first == 'H') return i.second.substr(0, 2);
    return "";
  }

  redecard_teste::Modulo m_;
  ProcessoRedecard processo_{};
};

TEST(ClassesRedecard, EveryMessageTypeHasItsClass) {
  struct {
    int tipo;
    uint8_t classe;
  } casos[] = {{0, CLASSE_MSG_ERRADA},        {1, CLASSE_TRANSACAO},
               {2, CLASSE_DESFAZIMENTO},       {3, CLASSE_MSG_ERRADA},
               {127, CLASSE_MSG_ERRADA},       {128, CLASSE_CONFIRMACAO},
               {129, CLASSE_NAO_CONFIRMACAO},  {130, CLASSE_CONFIRMACAO},
               {131, CLASSE_NAO_CONFIRMACAO},  {132, CLASSE_MSG_ERRADA},
               {133, CLASSE_MSG_ERRADA},       {134, CLASSE_CONFIRMACAO_PENDENCIA},
               {135, CLASSE_NAO_CONFIRMACAO_PENDENCIA}, {136, CLASSE_MSG_ERRADA},
               {255, CLASSE_MSG_ERRADA}};
  for (const auto &c : casos) EXPECT_EQ(ClasseTipoMsgPdv(static_cast<uint8_t>(c.tipo)), c.classe) << c.tipo;
}

TEST_F(DespachoRedecard, GarestIsRefusedAndAWrongTypeGetsNoReplyAndADumpOfItsHeaderOnly) {
  const std::string garest = RequisicaoPdv(2, kEmpresa, "TERM0001", {"GAREST:1"});
  const std::string errada = ComTipo(RequisicaoPdv(48, kEmpresa, "TERM0001", {"TRILHA2:4000000000000002=3012"}), 3);
  testing::internal::CaptureStdout();
  const auto r = Trata({garest, errada}, 1);
  const std::string saida = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 255);
  EXPECT_EQ(Texto(r[0]), "Transacao nao permitida");
  EXPECT_EQ(Codigo(r[0]), "FF");
  const size_t i = saida.find("Erro Consistencia: MSG PDV ERRADO\n");
  ASSERT_NE(i, std::string::npos) << saida;
  const std::string dump = saida.substr(i + 34, saida.find('\n', i + 34) - (i + 34));
  EXPECT_EQ(dump.size(), 30u * 4u) << dump;  // "%02x  " per header byte, no data byte
  EXPECT_EQ(saida.find("34 30 30"), std::string::npos);
}

TEST_F(DespachoRedecard, ARequestWaitsWhileItsTerminalHasAnotherAtTheHostButNotBehindItsOwnRoutines) {
  struct Caso {
    uint8_t codigo;
    uint8_t codigoA;
    bool ocupado;
  } casos[] = {{50, 50, true}, {12, 0, true},  {1, 1, false},
               {8, 8, false},  {130, 0, false}, {12, 1, false}};
  for (const Caso &c : casos) {
    EsvaziaTabTimeout();
    ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0001", "000123", 60, kEmpresa, c.codigo, "",
                                 "\x00\x00\x05" "0200", "000000001234567", "1214", c.codigoA, 0, nullptr),
              1);
    // A closing (code 2) is answered at once when the terminal is free.
    const auto r = Trata({RequisicaoPdv(2, kEmpresa, "TERM0001")}, 1);
    ASSERT_EQ(r.size(), 1u) << int(c.codigo);
    if (c.ocupado) {
      EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 255);
      EXPECT_EQ(Texto(r[0]), "Trn em andamento");
      EXPECT_EQ(Codigo(r[0]), "V7");
    } else {
      EXPECT_EQ(Texto(r[0]), "Terminal Fechado") << int(c.codigo);
    }
  }
  // Another terminal of the company is not held back.
  EsvaziaTabTimeout();
  insere_tab_timeout(m_.ctx, "TERM0001", "000123", 60, kEmpresa, 50, "", "\x00\x00\x05" "0200",
                     "000000001234567", "1214", 50, 0, nullptr);
  EXPECT_EQ(Texto(Trata({RequisicaoPdv(2, kEmpresa, "TERM0002")}, 1).at(0)), "Terminal Fechado");
}

TEST_F(DespachoRedecard, ACodeThatMayNotNameAFileIsRefusedAndNoFileAppears) {
  // The files of the product root but the audit trail and the queues.
  auto arquivos = [&] {
    std::vector<std::string> lista;
    for (const std::string &f : redecard_teste::ArquivosSob(m_.raiz.root.path()))
      if (f.find("/audit/") == std::string::npos && f.find("/ipc/") == std::string::npos)
        lista.push_back(f);
    return lista;
  };
  const auto antes = arquivos();
  const auto r = Trata({RequisicaoPdv(48, "12/../x", "TERM0001"), RequisicaoPdv(1, "12/../x"),
                        ComTipo(RequisicaoPdv(0, "12/../x"), 128), RequisicaoPdv(1, kEmpresa, "T/../..")},
                       3);
  ASSERT_EQ(r.size(), 3u);
  for (const std::string &x : r) {
    EXPECT_EQ(static_cast<uint8_t>(x[2]), 255);
    EXPECT_EQ(Texto(x), "Nao existe conf.");
    EXPECT_EQ(Codigo(x), "S5");
  }
  EXPECT_EQ(arquivos(), antes);
}

TEST_F(DespachoRedecard, TerminalOpeningIsAnsweredFromTheCnfAndATablePushOnlyForAnOpenCompany) {
  // Without a .cnf: the opening is refused, the push request gets nothing.
  auto r = Trata({RequisicaoPdv(1, kEmpresa), RequisicaoPdv(3, kEmpresa, "TERM0001", {"SolicitaCarga"})}, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Texto(r[0]), "Nao existe conf.");
  EXPECT_EQ(Codigo(r[0]), "S5");

  // With it: "Terminal Aberto" and the item 'C' at once, whatever the host opening does.
  m_.raiz.Grava(std::string("config/") + kEmpresa + ".cnf", Cnf());
  r = Trata({RequisicaoPdv(1, kEmpresa)}, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][2], 0);
  EXPECT_EQ(Texto(r[0]), "Terminal Aberto");
  const auto itens = Itens(r[0]);
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[1].first, 'C');

  // The company just added is not open: its push request pushes nothing; one without
  // "SolicitaCarga" neither, even when it is open.
  uint16_t i = 0;
  ASSERT_NE(ProcuraEmpresa(m_.ctx, kEmpresa, &i), EMPRESA_ABERTA);
  EXPECT_TRUE(Trata({RequisicaoPdv(3, kEmpresa, "TERM0001", {"SolicitaCarga"})}, 0).empty());
  m_.ctx->empresas[i].estado = EMPRESA_ABERTA;
  EXPECT_TRUE(Trata({RequisicaoPdv(3, kEmpresa, "TERM0001", {"X:1"})}, 0).empty());
  // Open and asked for: the clean-up is pushed (after the product table, which this company
  // without products leaves out).
  r = Trata({RequisicaoPdv(3, kEmpresa, "TERM0001", {"SolicitaCarga"})}, 2);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(Itens(r.back()).at(0), std::make_pair('y', std::string("1;3;")));
}

TEST_F(DespachoRedecard, HeldRequestsRunInArrivalOrderWhenTheirCompanyOpensAndOthersStayHeld) {
  m_.raiz.Grava(std::string("config/") + kEmpresa + ".cnf", Cnf());
  m_.raiz.Grava("config/00000002.cnf", Cnf("000000007654321"));
  uint16_t a = 0, b = 0;
  m_.Requisicao(RequisicaoPdv(1, kEmpresa));
  ASSERT_EQ(abre_pdv(m_.ctx, reinterpret_cast<const HeaderPdv *>(m_.ctx->areas.requisicao), &a), 1);
  m_.Requisicao(RequisicaoPdv(1, "00000002"));
  ASSERT_EQ(abre_pdv(m_.ctx, reinterpret_cast<const HeaderPdv *>(m_.ctx->areas.requisicao), &b), 1);
  m_.ctx->empresas[a].estado = EMPRESA_ABRINDO;
  m_.ctx->empresas[b].estado = EMPRESA_ABRINDO;
  // Three requests held: company 1, company 2, company 1.
  EXPECT_TRUE(Trata({RequisicaoPdv(77, kEmpresa, "TERM000A"), RequisicaoPdv(77, "00000002", "TERM000B"),
                     RequisicaoPdv(77, kEmpresa, "TERM000C")},
                    0)
                  .empty());
  ASSERT_EQ(QuantidadePdvAguardandoAbertura(), 3u);
  // Made due, they wait for the PDV handler's thread, which runs them in their order.
  LiberaPdvsAguardandoAbertura(m_.ctx, a);
  EXPECT_EQ(QuantidadePdvRetomados(), 2u);
  const auto r = Replies(2, [&] { TrataPdvsRetomados(m_.ctx); });
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].substr(4, 8), "TERM000A");
  EXPECT_EQ(r[1].substr(4, 8), "TERM000C");
  EXPECT_EQ(Texto(r[0]), "Transacao invalida");
  EXPECT_EQ(m_.ctx->empresas[a].estado, EMPRESA_ABERTA);
  ASSERT_EQ(QuantidadePdvAguardandoAbertura(), 1u);
  EXPECT_EQ(std::string(EntradaPdvAguardandoAbertura(0)->empresa, 8), "00000002");

  // A request held behind its terminal's transaction is handled again when asked.
  m_.Requisicao(RequisicaoPdv(77, kEmpresa, "TERM000D"));
  ASSERT_EQ(InserePdvAguardandoTrn(m_.ctx, kEmpresa, "TERM000D"), 1);
  m_.Requisicao(RequisicaoPdv(2, kEmpresa, "OUTRO001"));
  const auto d = Replies(1, [&] {
    ReprocessaPdvAguardandoTrn(m_.ctx, 0);
    TrataPdvsRetomados(m_.ctx);
  });
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].substr(4, 8), "TERM000D");
  EXPECT_EQ(Texto(d[0]), "Transacao invalida");
  EXPECT_EQ(QuantidadePdvAguardandoTrn(), 0u);
}

TEST_F(DespachoRedecard, ALongPinpadSerialKeepsItsLastTwentyCharactersAndTheClientVersionItsComplement) {
  struct {
    std::string item1, serial;
  } casos[] = {{"ABCDE12345678901234567890", "12345678901234567890"},
               {"SERIAL01", "SERIAL01            "}};
  for (const auto &c : casos) {
    m_.Requisicao(RequisicaoPdv(99, kEmpresa, "TERM0001", {"DPIN:" + c.item1 + ";P;x;y;z;1.08;w"}));
    char texto[41] = {}, codigo[3] = {};
    EXPECT_EQ(ObtemParametro(m_.ctx, texto, codigo), 1);
    EXPECT_EQ(std::string(m_.ctx->dados.serialPinpad), c.serial);
    EXPECT_EQ(std::string(m_.ctx->dados.versaoPinpad), "1.08");
    EXPECT_EQ(m_.ctx->dados.codigoTrn, 99);
  }
  // A company of top-up terminals does not take the client "Cr": no complement for it.
  struct {
    std::vector<std::string> itens;
    int recarga;
    std::string versao;
  } clientes[] = {{{"VRSCLI:Cc107", "CPLCLI:AB"}, 0, "Cc107.AB       "},
                  {{"VRSCLI:Cc105", "CPLCLI:AB"}, 0, "Cc105          "},
                  {{"VRSCLI:Cc107ABCDEFG", "CPLCLI:AB"}, 0, "Cc107ABCDEFG   "},
                  {{"VRSCLI:M1.4;extra"}, 0, "M1.4           "},
                  {{"VRSCLI:Cr", "CPLCLI:AB"}, 0, "Cr.AB          "},
                  {{"VRSCLI:Cr", "CPLCLI:AB"}, 1, "Cr             "},
                  {{"VRSCLI:Cc107", "CPLCLI:AB"}, 1, "Cc107.AB       "}};
  redecard::EmpresaRedecard recarga{};
  recarga.ambienteRecargaPos = 1;
  for (const auto &c : clientes) {
    m_.Requisicao(RequisicaoPdv(99, kEmpresa, "TERM0001", c.itens));
    m_.ctx->empresaAtual = c.recarga ? &recarga : nullptr;
    char texto[41] = {}, codigo[3] = {};
    EXPECT_EQ(ObtemParametro(m_.ctx, texto, codigo), 1);
    EXPECT_EQ(std::string(m_.ctx->dados.versaoCliente), c.versao) << c.itens[0] << " " << c.recarga;
  }
  m_.ctx->empresaAtual = nullptr;
  m_.Requisicao(RequisicaoPdv(77, kEmpresa));
  char texto[41] = {}, codigo[3] = {};
  EXPECT_EQ(ObtemParametro(m_.ctx, texto, codigo), 0);
  EXPECT_STREQ(texto, "Transacao invalida");
  EXPECT_STREQ(codigo, "FF");
  // Code 240 without a service of that number.
  m_.Requisicao(RequisicaoPdv(240, kEmpresa, "TERM0001", {"77"}));
  EXPECT_EQ(ObtemParametro(m_.ctx, texto, codigo), 0);
  EXPECT_STREQ(texto, "Transacao invalida");
}

TEST_F(DespachoRedecard, TenCompaniesMarkedForReloadAreReopenedAndTheEleventhWorksOn) {
  std::vector<uint16_t> indices;
  for (int n = 1; n <= 11; ++n) {
    char codigo[9];
    snprintf(codigo, sizeof codigo, "%08d", n);
    m_.raiz.Grava(std::string("config/") + codigo + ".cnf", Cnf());
    m_.Requisicao(RequisicaoPdv(1, codigo));
    uint16_t i = 0;
    ASSERT_EQ(abre_pdv(m_.ctx, reinterpret_cast<const HeaderPdv *>(m_.ctx->areas.requisicao), &i), 1);
    indices.push_back(i);
  }
  for (uint16_t i : indices) {
    m_.ctx->empresas[i].estado = EMPRESA_ABERTA;
    m_.ctx->empresas[i].recarregar = 1;
  }
  std::vector<std::string> reqs;
  for (int n = 1; n <= 11; ++n) {
    char codigo[9];
    snprintf(codigo, sizeof codigo, "%08d", n);
    reqs.push_back(RequisicaoPdv(77, codigo));
  }
  // The reopening's host opening cannot be built here (rows without builders), so each
  // reopened company answers at once.
  const redecard_teste::LayoutComConstrutores semConstrutores(
      *m_.ctx->layout, [](IsoConstrutor) -> IsoConstrutor { return nullptr; });
  const LayoutRedecard *layout = m_.ctx->layout;
  m_.ctx->layout = semConstrutores.layout();
  const auto r = Trata(reqs, 11);
  m_.ctx->layout = layout;
  ASSERT_EQ(r.size(), 11u);
  EXPECT_EQ(processo_.contadorReaberturas, 10u);
  for (size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(m_.ctx->empresas[indices[k]].recarregar, 0) << k;
    // The reopening asked for the host opening, which could not be built.
    EXPECT_EQ(Texto(r[k]), "Cod.estab inval.") << k;
  }
  EXPECT_EQ(m_.ctx->empresas[indices[10]].recarregar, 1);
  EXPECT_EQ(Texto(r[10]), "Transacao invalida");
}

// A company whose tables are loaded, on a driver link whose frames the test reads.
class EnvioRedecard : public DespachoRedecard {
 protected:
  void SetUp() override {
    DespachoRedecard::SetUp();
    basico_test::MakeDir(m_.raiz / "etc");
    ASSERT_EQ(DefineRaizChaves(m_.raiz.root.path().c_str()), 0);
    LeAmbienteConstrutoresRedecard();
    static int16_t proxima = 720;
    rede_ = proxima++;
    DefineRedeIntercom(rede_);
    ASSERT_NO_FATAL_FAILURE(canal_test::AbreLink(rede_, &tx_));
    m_.raiz.Grava(std::string("config/") + kEmpresa + ".cnf", Cnf());
    redecard_teste::Parametros p = redecard_teste::Parametros::Completo();
    p.SemTabela("NumeroAcquirer", "Acquirer_");
    std::string acquirer = redecard_teste::Preenche("ACQ01", 148, ' ');
    acquirer.replace(104, 6, "000005");
    acquirer.replace(128, 6, "000005");
    p.Tabela("NumeroAcquirer", "Acquirer_%02d", {acquirer});
    p.Grava(m_.raiz, std::string("config/redecard/") + kEmpresa + "/redecard0601.ini");
  }
  void TearDown() override {
    FinalizaComunicacaoModulo(rede_);
    if (tx_ != nullptr) QD_MsgQueueClose(&tx_);
    EsvaziaTabTimeout();
    DespachoRedecard::TearDown();
    DefineRaizChaves(nullptr);
  }
  // The next frame the module wrote to the driver (type, id and payload).
  std::string Frame() { return canal_test::LeMensagem(tx_); }
  int16_t rede_ = 0;
  QD_i_MSGQUEUE *tx_ = nullptr;
};

TEST_F(EnvioRedecard, AFullTimeOutTableRefusesTheRequestEndsItsRecordInStateFiveAndSendsNothing) {
  uint16_t i = 0;
  m_.Requisicao(RequisicaoPdv(1, kEmpresa));
  Replies(2, [&] { ASSERT_EQ(abre_pdv(m_.ctx, reinterpret_cast<const HeaderPdv *>(m_.ctx->areas.requisicao), &i), 1); });
  ASSERT_EQ(m_.ctx->empresas[i].estado, EMPRESA_ABERTA);
  EXPECT_NE(Frame().find("0800"), std::string::npos);  // the opening's
  EsvaziaTabTimeout();
  for (uint32_t n = 0; n < MAX_TAB_TIMEOUT; ++n) {
    char terminal[9];
    snprintf(terminal, sizeof terminal, "X%07u", n);
    ASSERT_EQ(insere_tab_timeout(m_.ctx, terminal, "000001", 60, "00000009", 50, "", "\x00\x00\x05" "0200",
                                 "000000001234567", "1214", 50, 0, nullptr),
              1);
  }
  const auto r = Trata({RequisicaoPdv(99, kEmpresa, "TERM0001", {"DPIN:SERIAL00000000000001;P1;A;B;C;1.08;D"})}, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 131);
  EXPECT_EQ(Texto(r[0]), "Servico indisp.");
  EXPECT_EQ(Codigo(r[0]), "S0");
  // Nothing went to the driver: the next frame is one the test sends after the request.
  const std::string marca = canal_test::Frame(1, "MARCA");
  ASSERT_GT(EnviaMsgCanal(rede_, marca.data(), static_cast<uint32_t>(marca.size())), 0);
  EXPECT_NE(Frame().find("MARCA"), std::string::npos);
  // The terminal's newest record of the day: the 9060, in state 5.
  T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
  RegLogRedecard reg{};
  ComplementoLogRedecard comp{};
  char mmdd[5] = {};
  ASSERT_EQ(ProcuraTrnLog(&procura, "TERM0001", kEmpresa, &reg, &comp, mmdd), 1);
  FinalizaProcuraRegistroLog(&procura);
  EXPECT_EQ(reg.bytes[RLR_CODIGO_TRN], 99);
  EXPECT_EQ(reg.bytes[RLR_ESTADO], ESTADO_NAO_ENVIADA);
}

}  // namespace
