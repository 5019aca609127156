// An answered Redecard transaction in process: a module context over a product root with its
// log, one open company with its terminal record, a pending transaction (log record in state 1
// and its time-out entry), the host's answer written with the test tools' codec, and the
// replies read by the PDV interface manager's stand-in.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../basico/tests/respostas_gerente_teste.h"
#include "data_redecard.h"
#include "despacho_redecard.h"
#include "isoteste.h"
#include "log_redecard.h"
#include "modulo_teste.h"
#include "morvo_test_time.h"
#include "nbibllog.h"
#include "tabelas_redecard.h"
#include "timeouts_redecard.h"
#include "trata_msg_host_redecard.h"

namespace redecard_teste {

using namespace redecard;

inline constexpr char kEmpresa[] = "00000001";
inline constexpr char kEstab[] = "012345678901234";
inline constexpr char kNii[] = {0x00, 0x00, 0x50};

class RespostaHostTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.raiz.Grava("config/conflog.ini", "[Log]\r\nPathLogsMorvo=" + (m_.raiz / "log") + "\r\n");
    ASSERT_EQ(DefineLog(&LAYOUT_L0601), 0);
    terminal_.assign(TAM_REG_TERMINAL - 1, ' ');
    terminal_.push_back('\0');
    config_ = ConfigEmpresaRedecard{};
    empresa_ = EmpresaRedecard{};
    memcpy(empresa_.codigo, kEmpresa, 9);
    empresa_.estado = EMPRESA_ABERTA;
    empresa_.tabelas.terminal = terminal_.data();
    empresa_.config = &config_;
    // The context's own company array comes back before the context goes.
    empresasContexto_ = m_.ctx->empresas;
    numEmpresasContexto_ = m_.ctx->numEmpresas;
    capEmpresasContexto_ = m_.ctx->capEmpresas;
    m_.ctx->empresas = &empresa_;
    m_.ctx->numEmpresas = 1;
    m_.ctx->capEmpresas = 1;
    char mmdd[5];
    DataHojeRedecard(mmdd, nullptr);
    hoje_ = mmdd;
  }
  void TearDown() override {
    m_.ctx->empresas = empresasContexto_;
    m_.ctx->numEmpresas = numEmpresasContexto_;
    m_.ctx->capEmpresas = capEmpresasContexto_;
    m_.ctx->empresaAtual = nullptr;
    m_.ctx->issuerAtual = nullptr;
    EncerraLog();
  }

  // A pending transaction of the code: its log record (state, processing code, amount
  // 10.00, entry mode) and time-out entry (entry code, default the transaction's). Its NSU.
  std::string Pendente(uint8_t codigo, const char *processamento, uint8_t estado = ESTADO_PENDENTE,
                       int codigoEntrada = -1, const char *modoEntrada = "021",
                       const std::function<void(RegLogRedecard &, ComplementoLogRedecard &)> &ajuste = {}) {
    RegLogRedecard r{};
    ComplementoLogRedecard c{};
    r.bytes[RLR_REDE] = REDE_REDECARD;
    r.bytes[RLR_CODIGO_TRN] = codigo;
    r.bytes[RLR_ESTADO] = estado;
    DefineVersaoRegLog(&r, 0x0300);
    GravaCampoRegLog(&r, RLR_TERMINAL, 8, "TERM0001");
    GravaCampoRegLog(&r, RLR_PDV, 3, "001");
    GravaCampoRegLog(&r, RLR_EMPRESA, 8, kEmpresa);
    GravaCampoRegLog(&r, RLR_ESTABELECIMENTO, 15, kEstab);
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, processamento);
    GravaCampoRegLog(&r, RLR_VALOR, 12, "000000001000");
    GravaCampoRegLog(&r, RLR_DATA, 4, hoje_.c_str());
    GravaCampoRegLog(&r, RLR_HORA, 6, "101010");
    GravaCampoRegLog(&r, RLR_MODO_ENTRADA, 3, modoEntrada);
    if (ajuste) ajuste(r, c);
    char *nsu = CampoRegLog(&r, RLR_NSU);
    EXPECT_EQ(InsereLogRedecard(kEmpresa, &r, &c, hoje_.c_str(), LOG_SAIDA_NSU_STR, nsu, 0), 0);
    const std::string n(nsu, 6);
    Entrada(n, static_cast<uint8_t>(codigoEntrada < 0 ? codigo : codigoEntrada));
    return n;
  }
  void Entrada(const std::string &nsu, uint8_t codigo) {
    const std::string msg = std::string(kNii, 3) + "0200";
    ASSERT_EQ(insere_tab_timeout(m_.ctx, "TERM0001", nsu.c_str(), 30, kEmpresa, codigo, "476173******0010",
                                 msg.c_str(), kEstab, hoje_.c_str(), 0, 0, nullptr),
              1);
  }
  RegLogRedecard Le(const std::string &nsu) {
    RegLogRedecard r{};
    ComplementoLogRedecard c{};
    EXPECT_EQ(LeLog(kEmpresa, &r, &c, nsu.c_str(), hoje_.c_str()), 0);
    return r;
  }

  // An answer behind the NII header: the MTI and its fields (11 and 42 of the transaction
  // unless given).
  std::string Resposta(const std::string &mti, const std::string &nsu, std::map<int, std::string> campos) {
    isoteste::Mensagem msg;
    msg.mti = mti;
    msg.campos = {{11, nsu}, {42, kEstab}, {12, "123456"}, {13, hoje_}};
    for (auto &c : campos) {
      if (c.second == "-") msg.campos.erase(c.first);
      else msg.campos[c.first] = c.second;
    }
    std::string texto, erro;
    EXPECT_TRUE(isoteste::Codifica(isoteste::FormatoRedecard(), msg, &texto, &erro)) << erro;
    return std::string(kNii, 3) + texto;
  }
  // The PDV replies to the answers, each handled as the host reader does.
  std::vector<std::string> Trata(const std::vector<std::string> &respostas, int esperadas) {
    // Each answer as the module handles it: the host reader's work, then the PDV handler's run of
    // the held requests the answer made due.
    auto r = fake_tilbex::RespostasGerente(5, esperadas, [&] {
      for (const std::string &s : respostas) {
        trata_msg_host(m_.ctx, s.data(), static_cast<uint32_t>(s.size()));
        TrataPdvsRetomados(m_.ctx);
      }
    });
    FinalizaComunicacaoPdv();
    return r;
  }
  static std::string Item(const std::string &resposta, char tipo) {
    for (const auto &i : Itens(resposta))
      if (i.first == tipo) return i.second;
    return "";
  }
  static std::string Tipos(const std::string &resposta) {
    std::string t;
    for (const auto &i : Itens(resposta)) t += i.first;
    return t;
  }

  morvo_test::FakeClock relogio_;
  Modulo m_;
  Canais canais_;
  std::string terminal_;
  ConfigEmpresaRedecard config_{};
  EmpresaRedecard empresa_{};
  std::string hoje_;
  EmpresaRedecard *empresasContexto_ = nullptr;
  int numEmpresasContexto_ = 0, capEmpresasContexto_ = 0;
};

// A host receipt of bit 62: 'F' and 120 characters of text.
inline std::string CupomHost() { return "F" + std::string(40, 'A') + "@" + std::string(40, 'B') + "@" + std::string(38, 'C'); }

}  // namespace redecard_teste
