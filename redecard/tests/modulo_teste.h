// A Redecard module context in a product root of its own, with the PDV interface manager's
// stand-in reading the replies on network 5.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../../basico/tests/respostas_gerente_teste.h"
#include "qd_byteorder.h"
#include "aguardando_redecard.h"
#include "confempresa.h"
#include "empresas_redecard.h"
#include "interpdv.h"
#include "layout_redecard.h"
#include "log_redecard.h"
#include "morvo_shop.h"
#include "nbibllog.h"
#include "pdv_layout.h"
#include "redecard_teste.h"
#include "timeouts_redecard.h"

namespace redecard_teste {

// A PDV request: header (type 1, code, terminal, PDV "001", company) and NUL-ended fields.
inline std::string RequisicaoPdv(uint8_t codigo, const std::string &empresa,
                                 const std::string &terminal = "TERM0001",
                                 const std::vector<std::string> &campos = {}, uint16_t versao = 0x0300) {
  std::string dados;
  for (const std::string &c : campos) dados += c + std::string(1, '\0');
  HeaderPdv h;
  memset(&h, 0, sizeof h);
  PdvDefineVersao(&h, versao);
  h.tipo_msg = 1;
  h.Codigo_trn = codigo;
  memcpy(h.terminal, terminal.data(), terminal.size() < 8 ? terminal.size() : 8);
  memcpy(h.num_pdv, "001", 3);
  memcpy(h.empresa, empresa.data(), empresa.size() < 8 ? empresa.size() : 8);
  PdvDefineTamDados(&h, static_cast<uint16_t>(dados.size()));
  return std::string(reinterpret_cast<const char *>(&h), sizeof h) + dados;
}

// The module's context over a product root with its IPC directory; every process-wide table
// emptied at the end.
struct Modulo {
  Raiz raiz;
  redecard::ContextoRedecard *ctx = nullptr;
  Modulo() {
    const std::string ipc = raiz / "ipc";
    mkdir(ipc.c_str(), 0700);
    setenv("MORVO_IPC_DIR", ipc.c_str(), 1);
    ctx = redecard::CriaContextoRedecard(&redecard::LAYOUT_L0601);
  }
  ~Modulo() {
    redecard::EsvaziaTabTimeout();
    redecard::EsvaziaPdvsAguardando();
    redecard::DestroiContextoRedecard(&ctx);
    FinalizaComunicacaoPdv();
    unsetenv("MORVO_IPC_DIR");
  }
  // The request into the module's request area.
  void Requisicao(const std::string &r) {
    memset(ctx->areas.requisicao, 0, sizeof ctx->areas.requisicao);
    memcpy(ctx->areas.requisicao, r.data(), r.size());
    ctx->areas.tamRequisicao = static_cast<uint16_t>(r.size());
  }
};

// A company's configuration record: version 272, a 45-second host time-out and the merchant
// code of network 5.
inline std::string Cnf(const std::string &estabelecimento = "000000001234567") {
  std::string b(TAM_REG_CONF_EMPRESA, '0');
  QD_PutUInt16Le(&b[0], 272);
  b[16] = 45;
  b[17] = 0;
  b.replace(100 + 16 * redecard::REDE_REDECARD, 15, estabelecimento);
  return b;
}

// The module as its process runs it: the transaction log under the product root and the process
// state over the context, and their end (the companies freed, the log closed).
inline void IniciaProcessoTeste(Modulo &m, redecard::ProcessoRedecard *processo) {
  m.raiz.Grava("config/conflog.ini", "[Log]\r\nPathLogsMorvo=" + (m.raiz / "log") + "\r\n");
  ASSERT_EQ(redecard::DefineLog(&redecard::LAYOUT_L0601), 0);
  processo->ctx = m.ctx;
  ASSERT_EQ(QD_MutexObjInit(&processo->mutex, 0), 0);
  redecard::DefineProcessoRedecard(processo);
}
inline void EncerraProcessoTeste(Modulo &m, redecard::ProcessoRedecard *processo) {
  redecard::DefineProcessoRedecard(nullptr);
  redecard::LiberaTodasEmpresas(m.ctx);
  EncerraLog();
  QD_MutexObjDestroy(&processo->mutex);
}

// The items of a reply's data: (type, data) in order; a long item by the type inside it.
inline std::vector<std::pair<char, std::string>> Itens(const std::string &msg) {
  std::vector<std::pair<char, std::string>> itens;
  size_t i = 30;
  while (i + 2 <= msg.size()) {
    const size_t n = static_cast<uint8_t>(msg[i]);
    if (n == 1 && msg[i + 1] == 'X') {
      const size_t m = QD_LoadUInt16Le(&msg[i + 2]);
      itens.emplace_back('X', msg.substr(i + 4, m));
      i += 4 + m;
      continue;
    }
    itens.emplace_back(msg[i + 1], msg.substr(i + 2, n - 1));
    i += 1 + n;
  }
  return itens;
}

// A fixture run over both layouts: the base's set-up, then its module on the parameter's layout.
template <class Base>
class SobreLayouts : public Base, public ::testing::WithParamInterface<const redecard::LayoutRedecard *> {
 protected:
  void SetUp() override {
    Base::SetUp();
    this->m_.ctx->layout = this->GetParam();
  }
  bool L0503() const { return this->GetParam() == &redecard::LAYOUT_L0503; }
};

}  // namespace redecard_teste
