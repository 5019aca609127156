// A receipt bench for the Redecard receipt tests: an answer context filled from an answer
// written by the test codec and parsed by the module's reader, a company with its
// configuration record, a log record and its complement, and the print buffer read back as
// text ("I:" and the line for a print item, "/" for a copy separator).
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>

#include "areas_redecard.h"
#include "contexto_resposta_redecard.h"
#include "cupom_redecard.h"
#include "isoteste.h"
#include "layout_redecard.h"
#include "leresp_redecard.h"
#include "qd_byteorder.h"
#include "registros_redecard.h"

namespace cupom_teste {

using namespace redecard;

struct Bancada {
  std::unique_ptr<RespostaRedecard> r{new RespostaRedecard()};
  EmpresaRedecard empresa{};
  ConfigEmpresaRedecard config{};
  uint8_t conf[688] = {};
  RegLogRedecard log{};
  ComplementoLogRedecard comp{};
  DadosTrnPdv dados{};
  std::string resposta;  // the answer the context points into
  IsoLeitura leitura{};

  Bancada() {
    IniciaContextoResposta(r.get(), &LAYOUT_L0601);
    empresa.confEmpresa = conf;
    empresa.config = &config;
    snprintf(empresa.codigo, sizeof empresa.codigo, "EMPR0001");
    Colunas(38);
    r->empresa = &empresa;
    r->regLog = &log;
    r->complemento = &comp;
    r->dados = &dados;
    DefineDataModulo(r.get(), 2026, 12, 14);
  }

  // The width word at byte 18: the columns in bits 9-16, written lowest byte first.
  void Colunas(uint32_t colunas) {
    uint8_t palavra[4];
    QD_PutUInt32Le(palavra, colunas << 9);
    char hex[9];
    snprintf(hex, sizeof hex, "%02X%02X%02X%02X", palavra[0], palavra[1], palavra[2], palavra[3]);
    memcpy(conf + 18, hex, 8);
  }
  void Cabecalho(std::initializer_list<const char *> linhas) {
    QD_PutUInt16Le(conf + 260, static_cast<uint16_t>(linhas.size()));
    size_t i = 0;
    for (const char *l : linhas) snprintf(reinterpret_cast<char *>(conf + 262 + 50 * i++), 50, "%s", l);
  }
  void Log(size_t offset, size_t tamanho, const char *texto) {
    GravaCampoRegLog(&log, offset, tamanho, texto);
  }
  void Comp(size_t offset, size_t tamanho, const char *texto) {
    GravaCampoComplemento(&comp, offset, tamanho, texto);
  }

  // An answer of the given fields (bits 3, 11 and 39 "00" added when missing) parsed by the
  // module's reader into the context.
  void Responde(std::map<int, std::string> campos, const char *mti = "0210") {
    isoteste::Mensagem m;
    m.mti = mti;
    m.campos = std::move(campos);
    if (!m.campos.count(3)) m.campos[3] = "003000";
    if (!m.campos.count(11)) m.campos[11] = "000123";
    if (!m.campos.count(39)) m.campos[39] = "00";
    std::string erro;
    ASSERT_TRUE(isoteste::Codifica(isoteste::FormatoRedecard(), m, &resposta, &erro)) << erro;
    ASSERT_EQ(AnalisaMensagemIsoHost(resposta.data(), static_cast<uint32_t>(resposta.size()),
                                     &leitura),
              1);
    ASSERT_EQ(PreparaContextoResposta(r.get(), &leitura), 0);
  }

  std::string Impressao() const { return Texto(r->impressao, r->tamImpressao); }

  static std::string Texto(const uint8_t *itens, size_t tamanho) {
    std::string s;
    for (size_t p = 0; p + 2 <= tamanho;) {
      const size_t n = itens[p];
      if (n == 0 || p + 1 + n > tamanho) return s + "<item malformado>\n";
      if (itens[p + 1] == '/')
        s += "/\n";
      else
        s += std::string(1, static_cast<char>(itens[p + 1])) + ":" +
             std::string(reinterpret_cast<const char *>(itens) + p + 2, n - 1) + "\n";
      p += 1 + n;
    }
    return s;
  }
};

}  // namespace cupom_teste
