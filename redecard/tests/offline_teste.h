// The reversal fixture with the company's offline queue and transmission directory, stored
// copies of log records, and the frames the module put on the driver link read back.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../basico/tests/respostas_gerente_teste.h"
#include "cifraregistro.h"
#include "desfaz_teste.h"
#include "despacho_redecard.h"
#include "offline_redecard.h"
#include "trataoffline_redecard.h"

namespace redecard_teste {

using namespace redecard;

class OfflineTeste : public DesfazTeste {
 protected:
  void SetUp() override {
    DesfazTeste::SetUp();
    ASSERT_EQ(DefineRaizChaves(m_.raiz.root.path().c_str()), 0);
    basico_test::MakeDir(m_.raiz / "etc");
    ASSERT_EQ(CriaDiretorioOffLine(kEmpresaDesfaz, nullptr, 0), 0);
    m_.ctx->empresas[0].filaOffline = CriaFilaTrnOffLine(kEmpresaDesfaz);
    ASSERT_NE(m_.ctx->empresas[0].filaOffline, nullptr);
  }
  void TearDown() override {
    DestroiFilaTrnOffLine(static_cast<FilaTrnOffLine *>(m_.ctx->empresas[0].filaOffline));
    LiberaNosLivresOffLine();
    DefineRaizChaves(nullptr);
    DesfazTeste::TearDown();
  }
  FilaTrnOffLine *Fila() { return static_cast<FilaTrnOffLine *>(m_.ctx->empresas[0].filaOffline); }
  std::string Arquivo(const std::string &nsu) {
    return m_.raiz / ("tmp/redecard/transmissao/" + std::string(kEmpresaDesfaz) + "/off-" + nsu + ".atx");
  }
  // A stored copy of the record in the company's queue (held, as a stored one starts), with
  // the track and chip data given.
  // `identificacao`: the terminal's identification slots of the record, from offset 1129.
  void Armazena(const std::string &nsu, const RegLogRedecard &r, const std::string &emv = "",
                const std::string &identificacao = "", const std::string &tag025 = "") {
    std::string registro(TAM_REG_TRN_OFFLINE, '\0');
    registro.replace(0, 37, "4761739001010010=30122011234500000000");
    registro.replace(40, emv.size(), emv);
    registro.replace(1129, identificacao.size(), identificacao);
    registro.replace(1039, tag025.size(), tag025);
    ASSERT_EQ(InsereTrnOffLine(Fila(), kEmpresaDesfaz, nsu.c_str(), registro.data(), TAM_REG_TRN_OFFLINE, &r), 0);
  }
  // Message type `tipo` about the record: its date ("" today) and NSU, then the items.
  void Trata(uint8_t tipo, const std::string &nsu, const std::vector<std::string> &itens = {},
             const std::string &dia = "") {
    std::vector<std::string> campos = {(dia.empty() ? Hoje() : dia) + nsu};
    campos.insert(campos.end(), itens.begin(), itens.end());
    std::string req = redecard_teste::RequisicaoPdv(0, kEmpresaDesfaz, "TERM0001", campos);
    req[2] = static_cast<char>(tipo);
    const std::vector<std::string> respostas = fake_tilbex::RespostasGerente(5, 0, [&] {
      m_.Requisicao(req);
      TrataRequisicaoPdv(m_.ctx);
    });
    FinalizaComunicacaoPdv();
    EXPECT_TRUE(respostas.empty()) << "the PDV got a reply to message " << int(tipo);
  }
  // The next frame on the driver link: its type, id and MTI.
  struct Frame {
    uint8_t tipo;
    std::string id, mti;
  };
  Frame Proximo() {
    const std::string f = canal_test::LeMensagem(tx_);
    if (f.size() < INTERCOM_TAM_CABECALHO + TAMANHO_NII + 4) {
      ADD_FAILURE() << "short frame";
      return {};
    }
    return {static_cast<uint8_t>(f[0] & 0x7F), f.substr(1, 8), f.substr(INTERCOM_TAM_CABECALHO + TAMANHO_NII, 4)};
  }
  // Sends a confirmation the test knows of, so that the next frame read shows whether anything
  // was sent before it.
  void Marco() {
    const std::string nsu = Insere(Registro(48, ESTADO_APROVADA), Complemento());
    Trata(128, nsu);
  }
};

}  // namespace redecard_teste
