// A refusal the manager hands again days after the day its reversal was recorded on: the module
// runs in this process on the test's clock, its host frames read from a driver queue of the
// test's own, its PDV replies by the manager's stand-in.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "areas_safra.h"
#include "canal_test_util.h"
#include "desfazimento_safra.h"
#include "empresas_safra.h"
#include "intercom.h"
#include "interpdv.h"
#include "isoteste.h"
#include "link_safra_teste.h"
#include "modulo_safra.h"
#include "morvo_test_time.h"
#include "nbibllog.h"
#include "prodmorvo.h"
#include "safra_log_teste.h"
#include "safra_modulo_teste.h"
#include "timeouts_safra.h"
#include "trata_pdv.h"

using namespace safra;
using namespace safra_modulo_teste;

namespace {

const char kEmpresa[] = "00000001";
const char kEstab[] = "000000000000123";

class DesfazimentoDias : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_ = DefineIpc(raiz_);
    if (g_mutexModuloSafra == nullptr) {
      ASSERT_EQ(QD_MutexCreate(&g_mutexModuloSafra, 0), 0);
    }
    InicializaTabelaEmpresasSafra();
    ASSERT_NO_FATAL_FAILURE(link_safra_teste::PreparaModulo(raiz_));
    raiz_.Empresa(kEmpresa, kEstab);
    raiz_.Produtos({"00020002"});
    raiz_.Parametros(kEmpresa, {Range("1000", "00020002", "411111000", "411111999")});
    raiz_.Grava(std::string("config/safra/") + kEmpresa + "/prm_bas.txt",
                "PRM_VERSION_BAS=\"010203040506\"\r\nTRM_MERCHANT=\"000000000000123\"\r\n"
                "TRM_TAXPAYER=\"12345678000199\"\r\nTRM_DATACODE=\"51010XXXX34C101\"\r\n");
    InicializaProdutoMorvo(296);
    static int16_t proxima = 540;
    rede_ = proxima++;
    DefineRedeIntercom(rede_);
    link_safra_teste::AbreLink(rede_, &tx_);
  }
  void TearDown() override { link_safra_teste::FechaModulo(rede_, &tx_); }

  // The NSUs of the 1420 sent since the last frame read, up to a marker sent now.
  std::vector<std::string> Reversoes() {
    envia_msg_host(1, "MARCADOR", "1804", 4);
    std::vector<std::string> nsus;
    for (std::string f = canal_test::LeMensagem(tx_); f.size() > 15 && f.substr(1, 8) != "MARCADOR";
         f = canal_test::LeMensagem(tx_)) {
      isoteste::Mensagem m;
      std::string erro;
      EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoSafra(), f.substr(15), &m, &erro)) << erro;
      EXPECT_EQ(m.mti, "1420");
      nsus.push_back(m.campos.count(11) ? m.campos.at(11) : "");
    }
    return nsus;
  }
  // The reversal records of the day's log that name transaction `nsu`.
  static int ReversoesNoLog(const std::string &nsu, const char *dia) {
    int n = 0;
    T_CONTROLE_PROCURA_LOG_st *p = nullptr;
    if (IniciaProcuraRegistroLog(&p, kEmpresa, dia, 0) != 0) return 0;
    RegLogSafra r{};
    while (LeProcuraRegistroLog(p, &r, nullptr) == 0)
      n += r.bytes[RLS_CODIGO_TRN] == 8 &&
           std::string(CampoRegLogC(&r, RLS_NSU_REFERENCIADO), RLS_NSU_TAM) == nsu;
    FinalizaProcuraRegistroLog(&p);
    return n;
  }

  morvo_test::FakeClock relogio_{morvo_test::LocalEpoch(2028, 3, 1, 12)};
  Raiz raiz_;
  std::string ipc_;
  QD_i_MSGQUEUE *tx_ = nullptr;
  int16_t rede_ = 0;
};

// An approved sale of 1 March, whose reversal an earlier run recorded on the 2nd and ended there
// (before the sale's own state), is refused again after a restart on the 4th (the 3rd has no
// log): the reversal found on the 2nd goes on as itself. One record names the sale, one NSU
// reaches the host.
TEST_F(DesfazimentoDias, ARefusalHandedAgainDaysAfterItsReversalsDayRecordsNoOther) {
  const struct {
    uint8_t tipo, final;
  } casos[] = {{129, 6}, {135, 134}};
  for (const auto &c : casos) {
    SCOPED_TRACE(static_cast<int>(c.tipo));
    relogio_.Set(morvo_test::LocalEpoch(2028, 3, 1, 12));
    const std::string venda = safra_log_teste::InsereRegistro(kEmpresa, kEstab, 56, 2);
    RegLogSafra r{};
    ComplementoLogSafra comp{};
    ASSERT_EQ(LeLog(kEmpresa, &r, &comp, venda.c_str(), "0301"), 0);
    GravaCampoRegLog(&r, RLS_RESPOSTA, 3, "000");
    ASSERT_EQ(GravaLog(kEmpresa, &r, &comp, venda.c_str(), "0301"), 0);
    relogio_.Set(morvo_test::LocalEpoch(2028, 3, 2, 12));
    EnviaDesfazimento(venda.c_str(), kEmpresa, "0301", &r, &comp);
    std::vector<std::string> nsus = Reversoes();
    ASSERT_EQ(nsus.size(), 1u);
    // The process ended; it starts again two days later.
    EsvaziaTabTimeout();
    LiberaTodasEmpresas();
    relogio_.Set(morvo_test::LocalEpoch(2028, 3, 4, 12));
    RespostasGerente(1, [&] {  // the company's BIN push
      const std::string req = Requisicao(c.tipo, 56, kEmpresa, {"0301" + venda});
      memcpy(g_requisicaoSafra, req.data(), req.size());
      g_tamRequisicaoSafra = static_cast<uint16_t>(req.size());
      DespachaMsgPdv();
      LimpaAreasRequisicao();
    });
    FinalizaComunicacaoPdv();
    for (const std::string &n : Reversoes()) nsus.push_back(n);
    EXPECT_EQ(nsus, std::vector<std::string>(2, nsus[0]));
    int reversoes = 0;
    for (const char *dia : {"0301", "0302", "0303", "0304"}) reversoes += ReversoesNoLog(venda, dia);
    EXPECT_EQ(reversoes, 1);
    ASSERT_EQ(LeLog(kEmpresa, &r, nullptr, venda.c_str(), "0301"), 0);
    EXPECT_EQ(r.bytes[RLS_ESTADO], c.final);
    EsvaziaTabTimeout();
  }
}

}  // namespace
