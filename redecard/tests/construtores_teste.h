// A company with its tables in memory for the parameter builders' tests: a terminal record with
// every amount and instalment limit open, credit, debit and voucher issuers with their ranges,
// and the request run through the dispatcher's ObtemParametro as the PDV reader leaves it.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "despacho_redecard.h"
#include "modulo_teste.h"

namespace redecard_teste {

// The first four digits pick the range loaded by SetUp and so the issuer: 4111 gives 01, 5000
// gives 02, 6000 gives 03, and 7000 gives 04, which has no product flag on.
constexpr char kTrilhaCredito[] = "4111111111111111=30121010000000000000";
constexpr char kTrilhaDebito[] = "5000000000000001=30121010000000000000";
constexpr char kTrilhaVoucher[] = "6000000000000001=30121010000000000000";
constexpr char kTrilhaSemProduto[] = "7000000000000001=30121010000000000000";

// A table of fixed slots kept by the test.
struct SlotsTeste {
  // The table only borrows this storage, so it must outlive the table's use, and each refill may
  // move it.
  std::vector<char> bytes;
  void Preenche(redecard::TabelaRedecard *t, size_t largura, const std::vector<std::string> &linhas) {
    // The extra slot keeps the pointer valid for an empty table. Copying at most largura - 1 bytes
    // leaves every slot ending in NUL; a longer row is cut.
    bytes.assign(largura * (linhas.size() + 1), '\0');
    for (size_t i = 0; i < linhas.size(); ++i)
      memcpy(bytes.data() + i * largura, linhas[i].data(), std::min(linhas[i].size(), largura - 1));
    t->registros = bytes.data();
    t->quantidade = static_cast<uint32_t>(linhas.size());
    t->largura = static_cast<uint32_t>(largura);
  }
};

inline std::string IssuerTeste(const char *codigo, std::initializer_list<size_t> ligados) {
  // Every flag starts off, and the code must have two characters or the flag positions shift.
  std::string r(74, '0');
  r.replace(0, 2, codigo);
  for (size_t p : ligados) r[p] = '1';
  return r;
}

inline std::string RangeTeste(const char *baixo, const char *alto, const char *issuer) {
  // The low end is filled with 0 and the high end with 9 to 16 digits: "4111", "4111", "01" gives
  // 4111000000000000, 4111999999999999, 01.
  return std::string(baixo) + std::string(16 - strlen(baixo), '0') + alto +
         std::string(16 - strlen(alto), '9') + issuer;
}

class ConstrutoresTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    terminal_.assign(603, '0');
    // Each position takes 24 characters, a 12-digit minimum of 1 followed by a 12-digit maximum of
    // all nines.
    for (size_t p : {211, 235, 259, 283, 307, 331, 355, 403, 427, 451, 475, 579})
      Terminal(p, "000000000001999999999999");
    Terminal(183, "0199019901990199");
    Terminal(42, "1");   // voucher
    Terminal(44, "1");   // credit
    Terminal(50, "1");   // pre-authorisation
    Terminal(159, "0100");
    issuers_ = {IssuerTeste("01", {redecard::ISSUER_CREDITO, redecard::ISSUER_DIGITADO}),
                IssuerTeste("02", {redecard::ISSUER_DEBITO, redecard::ISSUER_CASHBACK}),
                IssuerTeste("03", {redecard::ISSUER_VOUCHER}), IssuerTeste("04", {})};
    ranges_ = {RangeTeste("4111", "4111", "01"), RangeTeste("5000", "5000", "02"),
               RangeTeste("6000", "6000", "03"), RangeTeste("7000", "7000", "04")};
    Carrega();
    m_.ctx->empresaAtual = &empresa_;
  }
  // empresa_ is destroyed before m_, so the context must drop its pointer first.
  void TearDown() override { m_.ctx->empresaAtual = nullptr; }

  // Changes only the test's string; the module sees it after the next Carrega.
  void Terminal(size_t posicao, const std::string &valor) { terminal_.replace(posicao, valor.size(), valor); }
  // The tables as the test has them now.
  void Carrega() {
    // Wipes the whole company, so a field a test sets directly in empresa_ must be set after this
    // call. The address stays the same, which keeps empresaAtual valid.
    memset(&empresa_, 0, sizeof empresa_);
    memcpy(empresa_.codigo, "00000001", 9);
    terminalSlot_.assign(terminal_.begin(), terminal_.end());
    terminalSlot_.push_back('\0');
    empresa_.tabelas.terminal = terminalSlot_.data();
    slotsIssuers_.Preenche(&empresa_.tabelas.issuers, redecard::TAM_REG_ISSUER, issuers_);
    slotsRanges_.Preenche(&empresa_.tabelas.ranges, redecard::TAM_REG_RANGE, ranges_);
  }

  struct Resultado {
    int ok;
    std::string texto, codigo;
  };
  // The request through the dispatcher's parameter step, its areas cleared first.
  Resultado Parametro(uint8_t codigoTrn, const std::vector<std::string> &campos) {
    m_.Requisicao(RequisicaoPdv(codigoTrn, "00000001", "TERM0001", campos));
    redecard::LimpaAreasTransacao(&m_.ctx->areas, &m_.ctx->dados);
    // A second request in the same test must not inherit the range and issuer found by the first.
    m_.ctx->rangeAtual = nullptr;
    m_.ctx->issuerAtual = nullptr;
    char texto[41] = {}, codigo[3] = {};
    const int ok = redecard::ObtemParametro(m_.ctx, texto, codigo);
    return {ok, texto, codigo};
  }
  // A live reference into the context, so the next Parametro call changes what it shows.
  const redecard::DadosTrnPdv &Dados() const { return m_.ctx->dados; }
  std::string Log(size_t posicao, size_t n) const {
    return std::string(reinterpret_cast<const char *>(m_.ctx->areas.regLog.bytes) + posicao, n);
  }

  Modulo m_;
  redecard::EmpresaRedecard empresa_{};
  std::string terminal_;
  std::vector<std::string> issuers_, ranges_;

 private:
  std::vector<char> terminalSlot_;
  SlotsTeste slotsIssuers_, slotsRanges_;
};

}  // namespace redecard_teste
