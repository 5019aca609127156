// A company in memory for the BIN-query, fleet and reprint tests: its tables (terminal record,
// ranges, issuers, AIDs, groups, prompts) held by the bench, its keys and local blocks, made the
// module's only company; requests go through ObtemParametro as the dispatcher calls it, and the
// replies are read back through the PDV interface manager's stand-in.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../../basico/tests/respostas_gerente_teste.h"
#include "despacho_redecard.h"
#include "interpdv.h"
#include "modulo_teste.h"
#include "parametros_teste.h"
#include "regioes_mascara.h"
#include "registros_redecard.h"
#include "tabelas_redecard.h"

namespace bancada_bin {

using namespace redecard;

constexpr char kEmpresa[] = "00000001";

struct Resultado {
  int rc = -1;
  std::string texto, codigo;
  std::vector<std::string> respostas;
  // The items of the first reply.
  std::vector<std::pair<char, std::string>> Itens() const {
    return respostas.empty() ? std::vector<std::pair<char, std::string>>{} : redecard_teste::Itens(respostas[0]);
  }
  std::string Item(char tipo) const {
    for (const auto &i : Itens())
      if (i.first == tipo) return i.second;
    return "";
  }
  bool Tem(char tipo) const {
    for (const auto &i : Itens())
      if (i.first == tipo) return true;
    return false;
  }
};

class Bancada : public ::testing::Test {
 protected:
  void SetUp() override {
    e_ = &m_.ctx->empresas[0];
    memset(e_, 0, sizeof *e_);
    m_.ctx->numEmpresas = 1;
    snprintf(e_->codigo, sizeof e_->codigo, "%s", kEmpresa);
    e_->estado = EMPRESA_ABERTA;
    e_->config = &config_;
    memset(config_.paramCreditoLocal, '0', sizeof config_.paramCreditoLocal);
    memset(config_.paramDebitoLocal, '0', sizeof config_.paramDebitoLocal);
    cnf_.assign(688, '\0');
    e_->confEmpresa = reinterpret_cast<uint8_t *>(&cnf_[0]);
    terminal_.assign(603, '0');
    Tabelas();
    m_.ctx->empresaAtual = e_;
  }
  void TearDown() override {
    LimpaRegioesMascara();
    memset(e_, 0, sizeof *e_);
    m_.ctx->numEmpresas = 0;
    m_.ctx->empresaAtual = nullptr;
  }

  // The tables from the bench's vectors (call again after changing them).
  void Tabelas() {
    Liga(&e_->tabelas.ranges, ranges_, 45, &memRanges_);
    Liga(&e_->tabelas.issuers, issuers_, 75, &memIssuers_);
    Liga(&e_->tabelas.aids, aids_, TAM_REG_AID, &memAids_);
    Liga(&e_->tabelas.grupos, grupos_, TAM_REG_GRUPO, &memGrupos_);
    Liga(&e_->tabelas.prompts, prompts_, TAM_REG_PROMPT, &memPrompts_);
    terminal_.resize(603, '0');
    memTerminal_ = terminal_ + std::string(1, '\0');
    e_->tabelas.terminal = &memTerminal_[0];
  }
  static void Liga(TabelaRedecard *t, const std::vector<std::string> &v, uint32_t largura, std::string *mem) {
    mem->assign(static_cast<size_t>(largura) * (v.empty() ? 1 : v.size()), '\0');
    for (size_t i = 0; i < v.size(); ++i) memcpy(&(*mem)[i * largura], v[i].data(), v[i].size() < largura ? v[i].size() : largura - 1);
    t->registros = &(*mem)[0];
    t->quantidade = static_cast<uint32_t>(v.size());
    t->largura = largura;
  }
  void T(size_t posicao, char c) {
    terminal_[posicao] = c;
    Tabelas();
  }

  // A request of the code with its fields, handled as the dispatcher does; the replies (n
  // expected) read back.
  Resultado Pede(uint8_t codigo, const std::vector<std::string> &campos, uint16_t versao, int respostas) {
    Resultado r;
    m_.Requisicao(redecard_teste::RequisicaoPdv(codigo, kEmpresa, "TERM0001", campos, versao));
    m_.ctx->rangeAtual = nullptr;
    m_.ctx->issuerAtual = nullptr;
    memset(&m_.ctx->dados, 0, sizeof m_.ctx->dados);
    char texto[41] = {}, cod[3] = {};
    auto acao = [&] { r.rc = ObtemParametro(m_.ctx, texto, cod); };
    if (respostas > 0) {
      r.respostas = fake_tilbex::RespostasGerente(5, respostas, acao);
      FinalizaComunicacaoPdv();
    } else {
      acao();
    }
    r.texto = texto;
    r.codigo = cod;
    return r;
  }

  redecard_teste::Modulo m_;
  EmpresaRedecard *e_ = nullptr;
  ConfigEmpresaRedecard config_{};
  std::string cnf_, terminal_, memTerminal_;
  std::vector<std::string> ranges_, issuers_, aids_, grupos_, prompts_;
  std::string memRanges_, memIssuers_, memAids_, memGrupos_, memPrompts_;
};

}  // namespace bancada_bin
