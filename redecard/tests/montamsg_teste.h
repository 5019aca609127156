// A Redecard build for the message tests: the module context with a company (one acquirer entry
// whose NII offsets hold their own numbers), an issuer, a PDV request, and test builders bound
// to every tag of the registry.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "linhas_trocadas_teste.h"
#include "layout_redecard.h"
#include "qd_byteorder.h"
#include "montamsg_campos_redecard.h"
#include "montamsg_redecard.h"
#include "morvo_test_time.h"

namespace redecard_teste {

using namespace redecard;

// The track the test builders send for bits 35 and 36.
inline const char *g_trilhaTeste = "4111111111111111=4912101";

// The value of a field by its format: "1" for numeric, "A" for text, 8 bytes for binary, the
// test track for a track, or the request string of a flagged field.
inline int ConstrutorTeste(IsoMontagem *m, uint8_t indice) {
  const IsoFormato &f = m->layout->campos[indice];
  if (m->argumento != nullptr) return MontaCampoIso(m, m->argumento, strlen(m->argumento), indice);
  static const uint8_t kBytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  switch (f.classe) {
    case ISO_CLASSE_B: return MontaCampoIso(m, kBytes, f.maximo, indice);
    case ISO_CLASSE_N: return MontaCampoIso(m, "1", 1, indice);
    case ISO_CLASSE_Z: return MontaCampoIso(m, g_trilhaTeste, strlen(g_trilhaTeste), indice);
    default: return MontaCampoIso(m, "A", 1, indice);
  }
}


// Offsets of the acquirer entry that a NII may come from; each holds its own number, "000080".
constexpr int kOffsetsNii[] = {80, 86, 92, 104, 110, 116, 128, 140};

class MontaRedecard : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("NAO_VALIDA_DATA_CARTAO_DE_CREDITO_LOCAL");
    modulo_ = CriaContextoRedecard(&LAYOUT_L0601);
    ASSERT_NE(modulo_, nullptr);
    acquirer_.assign(TAM_REG_ACQUIRER, '\0');
    memset(acquirer_.data(), 'X', TAM_REG_ACQUIRER - 1);
    for (int offset : kOffsetsNii) {
      char nii[7];
      snprintf(nii, sizeof nii, "%06d", offset);
      memcpy(acquirer_.data() + offset, nii, 6);
    }
    empresa_.tabelas.acquirers = {acquirer_.data(), 1, TAM_REG_ACQUIRER};
    memset(issuer_.texto, '0', TAM_REG_ISSUER - 1);
    memcpy(issuer_.texto, "01", 2);
    modulo_->empresaAtual = &empresa_;
    modulo_->issuerAtual = &issuer_;
    ctx_.modulo = modulo_;
    Requisicao(0x0206, {"PRIMEIRO", "SEGUNDO"});
    UsaLayout(&LAYOUT_L0601);
  }
  void TearDown() override {
    empresa_.tabelas.acquirers = {};
    DestroiContextoRedecard(&modulo_);
  }

  // The layout's rows with every field built by ConstrutorTeste, save the builders TrocaConstrutor
  // replaced.
  void UsaLayout(const LayoutRedecard *base) {
    base_ = base;
    trocado_ = std::make_unique<LayoutComConstrutores>(*base, [this](IsoConstrutor real) {
      auto t = trocas_.find(real);
      return t != trocas_.end() ? t->second : ConstrutorTeste;
    });
    modulo_->layout = trocado_->layout();
  }
  // The field the rows build with `real` is built by `novo` (null: no builder).
  void TrocaConstrutor(IsoConstrutor real, IsoConstrutor novo) {
    trocas_[real] = novo;
    UsaLayout(base_);
  }

  // The PDV request: its version word and its body's NUL-ended strings.
  void Requisicao(uint16_t versao, const std::vector<std::string> &textos) {
    AreasRedecard &a = modulo_->areas;
    memset(a.requisicao, 0, sizeof a.requisicao);
    QD_PutUInt16Le(a.requisicao, static_cast<uint16_t>(versao));
    size_t n = 30;
    for (const std::string &t : textos) {
      memcpy(a.requisicao + n, t.c_str(), t.size() + 1);
      n += t.size() + 1;
    }
    a.tamRequisicao = static_cast<uint16_t>(n);
    QD_PutUInt16Le(a.requisicao + 28, static_cast<uint16_t>(n - 30));  // the header's data length
  }
  void CodigoLog(uint8_t codigo) { modulo_->areas.regLog.bytes[RLR_CODIGO_TRN] = codigo; }
  void ProcessamentoLog(const char *p) {
    GravaCampoRegLog(&modulo_->areas.regLog, RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM, p);
  }
  // The built message without its header.
  std::string SemCabecalho() const {
    return std::string(saida_ + ctx_.tamanhoCabecalho, ctx_.tamanho - ctx_.tamanhoCabecalho);
  }
  int PorCodigo(uint8_t codigo) {
    CodigoLog(codigo);
    return monta_msg_host(&ctx_, BUSCA_POR_CODIGO, &codigo, saida_, sizeof saida_, nullptr);
  }
  int PorMti(const char *mti, const uint8_t *cabecalho = nullptr) {
    return monta_msg_host(&ctx_, BUSCA_POR_MTI, mti, saida_, sizeof saida_, cabecalho);
  }

  // 10 March 2026, noon local time.
  morvo_test::FakeClock relogio_{morvo_test::LocalEpoch(2026, 3, 10, 12)};
  ContextoRedecard *modulo_ = nullptr;
  const LayoutRedecard *base_ = nullptr;
  std::map<IsoConstrutor, IsoConstrutor> trocas_;
  std::unique_ptr<LayoutComConstrutores> trocado_;
  std::vector<char> acquirer_;
  EmpresaRedecard empresa_{};
  RegIssuer issuer_{};
  ContextoMontaRedecard ctx_{};
  char saida_[TAM_AREA_MSG_HOST];
};

}  // namespace redecard_teste
