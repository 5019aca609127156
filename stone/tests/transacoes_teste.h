// Helpers of the transaction tests: a company opened against the fake Stone host (a separate
// process over verified TLS), requests run through TrataTrnPdv while the PDV interface
// manager's stand-in reads the replies, and the replies taken apart into their items.
#pragma once

#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "empresa_teste.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "raiz_produto.h"
#include "reimpr_cupom_morvo.h"
#include "confirmacao_pdv.h"
#include "estados_log.h"
#include "respostas_desfazimento.h"
#include "respostas_transacao.h"
#include "stone_test_util.h"
#include "transacao_pdv.h"

namespace transacoes_teste {

using namespace stone;

using empresa_teste::Raiz;
using empresa_teste::UltimoRegistro;

const std::string S(1, '\x04');
const std::string kTrilhaCredito = "4111111111111111=25121011234";
const std::string kTrilhaDebito = "5500000000000004=25121011234";
const std::string kCartaoCredito = "4111111111111111";

// One reply as the manager received it (the PDV-number word in front removed).
struct Resposta {
  std::string bytes;
  uint8_t Resultado() const { return bytes.size() > 2 ? static_cast<uint8_t>(bytes[2]) : 0xFF; }
  // Items as (tag, data); a long item as its inner tag and data.
  std::vector<std::pair<char, std::string>> Itens() const {
    std::vector<std::pair<char, std::string>> itens;
    size_t p = PDV_TAM_HEADER;
    while (p + 2 <= bytes.size()) {
      const auto *b = reinterpret_cast<const uint8_t *>(bytes.data()) + p;
      if (b[0] == 1 && b[1] == ITEMPDV_TIPO_LONGO && p + 5 <= bytes.size()) {
        const size_t n = QD_LoadUInt16Le(b + 2);
        itens.emplace_back(static_cast<char>(b[4]), bytes.substr(p + 5, n - 1));
        p += 4 + n;
      } else {
        itens.emplace_back(static_cast<char>(b[1]), bytes.substr(p + 2, b[0] - 1));
        p += 1 + b[0];
      }
    }
    return itens;
  }
  // Tags in order, a 'Q' item with its first three data characters, the chip answer "X".
  std::vector<std::string> Rotulos() const {
    std::vector<std::string> r;
    for (const auto &i : Itens()) {
      if (i.first == 'Q')
        r.push_back("Q" + i.second.substr(0, 3));
      else if (i.first == 'R')
        r.push_back("X");
      else
        r.push_back(std::string(1, i.first));
    }
    return r;
  }
  std::string Dado(char tag, const std::string &prefixo = "") const {
    for (const auto &i : Itens())
      if (i.first == tag && i.second.compare(0, prefixo.size(), prefixo) == 0) return i.second;
    return "";
  }
};

// The reply of one message the manager's stand-in printed in hexadecimal.
inline Resposta RespostaDe(const std::string &hex) { return Resposta{fake_tilbex::DeHex(hex).substr(2)}; }

inline std::string Requisicao(uint8_t codigo, const std::vector<std::string> &campos) {
  std::vector<std::string> todos = {"P1", "P2"};
  todos.insert(todos.end(), campos.begin(), campos.end());
  return stone_teste::Requisicao(todos, 1, codigo);
}

// The worker's record of the request, filled from its header.
inline RegistroLogStone RegistroDe(const std::string &req) {
  RegistroLogStone r;
  memset(&r, 0, sizeof r);
  const auto *h = reinterpret_cast<const HeaderPdv *>(req.data());
  memcpy(r.versao, h->versao, 2);
  r.Codigo_trn[0] = h->Codigo_trn;
  memcpy(r.terminal, h->terminal, 8);
  memcpy(r.empresa, h->empresa, 8);
  memcpy(r.num_pdv, h->num_pdv, 3);
  r.byte15 = h->reservado;
  return r;
}

typedef void (*TratadorPdv)(const void *requisicao, uint32_t tamanho, RegistroLogStone *registro,
                            ComplementoLogStone *complemento, DadosTransacaoStone *dados);

// Runs one request through `trata` as the dispatch would.
inline void Executa(const std::string &req, TratadorPdv trata = TrataTrnPdv) {
  RegistroLogStone r = RegistroDe(req);
  ComplementoLogStone c;
  memset(&c, 0, sizeof c);
  DadosTransacaoStone d;
  memset(&d, 0, sizeof d);
  trata(req.data(), static_cast<uint32_t>(req.size()), &r, &c, &d);
}

class TransacoesBase : public empresa_teste::ComHostFalso {
 protected:
  void SetUp() override {
    ComHostFalso::SetUp();
    if (HasFatalFailure()) return;
    basico_test::MakeDir(Raiz("log"));
    basico_test::MakeDir(Raiz("log/basico"));
    ASSERT_TRUE(morvo_test::WriteFile(Raiz("config/reimpr.ini"), "[geral]\r\nativo=1\r\n"));
    QD_InifileClear();
    ASSERT_EQ(0, DefineDiretorioRaiz(nullptr));
    ASSERT_EQ(1, ReimprCupomMorvo_Inicializa(REDE_STONE, "@"));
    RegistraTratamentoTabelas();
    RegistraTratadoresTransacao();
    RegistraRespostasDesfazimento();
  }
  // The company's files (host time-out in seconds) and its opening, BIN push read.
  void AbreEmpresa(int timeout = 30, const std::string &extra = "") {
    empresa_teste::GravaEmpresa("00000001",
                                "CodigoEstabelecimento=12345678901234\r\nCreditoVista=1\r\n"
                                "ParceladoJurosEmissor=1\r\nCancelamento=1\r\nNumeroParcelas=12\r\n"
                                "DebitoVista=1\r\n" + extra,
                                "AplicacaoEmv=STONE\r\n");
    std::string imagem = morvo_test::ReadFile(Raiz("config/00000001.cnf"));
    imagem[16] = static_cast<char>(timeout);
    morvo_test::WriteFile(Raiz("config/00000001.cnf"), imagem);
    empresa_teste::Recebidas(modulo_, 1, [&] {
      RegEmpresaStone e;
      RegistroLogStone r = empresa_teste::Registro();
      char texto[TAM_TEXTO_HOST];
      ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
      EXPECT_EQ(1, VerificaAberturaEmpresa(&e, &r, nullptr, nullptr, texto)) << texto;
      LiberaCopiaEmpresa(&e);
    });
  }
  // The replies to the requests, `n` expected.
  std::vector<Resposta> Roda(const std::vector<std::string> &reqs, int n) {
    const auto msgs = empresa_teste::Recebidas(modulo_, n, [&] {
      for (const std::string &req : reqs) Executa(req);
    });
    std::vector<Resposta> r;
    for (const std::string &m : msgs) r.push_back(RespostaDe(m));
    return r;
  }
  Resposta Uma(const std::string &req) {
    auto r = Roda({req}, 1);
    return r.empty() ? Resposta{} : r[0];
  }
  RegistroLogStone Le(const std::string &nsu) {
    RegistroLogStone r;
    ComplementoLogStone c;
    memset(&r, 0, sizeof r);
    char data[5];
    snprintf(data, sizeof data, "%.4s", UltimoRegistro().data);
    EXPECT_EQ(0, LeLogStone("00000001", &r, &c, nsu.c_str(), data));
    return r;
  }
  int Chamadas(const std::string &caminho) const {
    int n = 0;
    for (const auto &p : Pedidos()) n += p.caminho == caminho;
    return n;
  }
  bool Comanda(const std::string &linha) { return fakestone::Comanda(dir_ + ".comandos", linha); }
  int modulo_ = 265;
};

// Request fields.
inline std::string Credito(const std::string &modo, const std::string &tipoParcela,
                           const std::string &cartao, const std::string &valor,
                           const std::string &parcelas, const std::string &extra = "") {
  std::vector<std::string> campos = {modo, tipoParcela, S + cartao, valor, parcelas, "",
                                     modo == "2" ? "1229" : "", "", "", ""};
  if (!extra.empty()) campos.push_back(extra);
  return Requisicao(56, campos);
}
inline std::string Debito(const std::string &trilha, const std::string &valor) {
  return Requisicao(32, {valor, S + trilha, ""});
}
inline std::string Cancelamento(uint8_t codigo, const std::string &cartao,
                                const std::string &valor, const std::string &nsu,
                                const std::string &ddmm) {
  return Requisicao(codigo, {S + cartao, valor, nsu, ddmm});
}

}  // namespace transacoes_teste
