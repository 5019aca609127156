// The request dispatcher, driven with requests as a PDV sends them over loopback TCP (the
// manager's end entered in the connection registry), a recording module link and a product
// root of the test: refusals and their exact answers, reserved PDV numbers, slot reuse and the
// full slot table, the way out of an answer to a request file or a re-entered request, merchant
// replacement, confirmations of old-layout PDVs, the broadcast, the card/protection check, the
// version word, the growth of a request inside its buffer, the request's audit record written
// without the slot-table semaphore, and the card digits left in the audit records and warnings
// of garbled messages.
#include "despacha.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "ambiente_bins.h"
#include "audit.h"
#include "carga_empresa.h"
#include "despacha_teste.h"
#include "guarda_rede.h"
#include "link_test_util.h"
#include "relato_test_util.h"
#include "requisicao_teste.h"
#include "tab_pdvs.h"

using namespace ambiente_bins;
using namespace despacha_teste;
using requisicao_teste::Requisicao;

namespace {

void SemEspera(uint32_t) {}

enum Protecao { kPlana, kEncadeada, kEnvelope };

struct Envio {
  int32_t capacidade = 1024;
  const char *empresa_ip = "";
  int modo_evento = 0;
};

// Hands one request to the dispatcher as the TCP link does (the buffer is the link's).
void Despacha(const ConexaoTcp &c, const std::string &msg, Protecao p = kPlana, Envio e = {}) {
  std::vector<uint8_t> buffer(std::max<size_t>(msg.size(), static_cast<size_t>(e.capacidade)));
  memcpy(buffer.data(), msg.data(), msg.size());
  int32_t tamanho = static_cast<int32_t>(msg.size());
  if (p == kEncadeada) EncadeiaBytes(buffer.data(), msg.size());
  if (p == kEnvelope) {
    buffer.resize(buffer.size() + PROT_MAX_ACRESCIMO);
    tamanho = MontaEnvelopePdv(buffer.data(), tamanho, '1', 0);
  }
  RecepcaoPdv r = {};
  r.socket = c.socket_gerente();
  r.sequencia = c.sequencia();
  r.mensagem = buffer.data();
  r.tamanho = tamanho;
  r.capacidade = e.capacidade;
  snprintf(r.empresa_ip, sizeof r.empresa_ip, "%s", e.empresa_ip);
  r.ip = htonl(0x7F000001);
  r.modo_evento = e.modo_evento;
  DespachaMensagemPdv(r);
}

// A version-3 request for network `rede` (class 0x50: no card data).
Requisicao V3(const std::string &rede, const std::string &terminal = "00000001") {
  Requisicao r;
  r.versao = 0x0300;
  r.codigo = 0x56;
  r.campos = {rede, "00", "dados"};
  r.terminal = terminal;
  return r;
}

// A version-2 card request (code 0x30: the card in the second field).
Requisicao Cartao(const std::string &cartao) {
  Requisicao r;
  r.codigo = 0x30;
  r.campos = {"000001000", cartao};
  r.offset_cartao = requisicao_teste::OffsetCampo(r.campos, 1);
  return r;
}

// What went to the modules for PDVs (the table-load requests of the manager left out).
std::vector<Encaminhada> Requisicoes() {
  std::vector<Encaminhada> r;
  for (const Encaminhada &e : Modulos().Encaminhadas())
    if (e.msg.compare(PDV_POS_TERMINAL, 6, "Tilbex") != 0) r.push_back(e);
  return r;
}

bool TemMensagemComecando(const std::string &inicio) {
  for (const std::string &m : Operador())
    if (m.rfind(inicio, 0) == 0) return true;
  return false;
}

class Despacho : public ::testing::Test {
 protected:
  void SetUp() override {
    Reinicia();
    Modulos().Limpa();
    CriaSemaforoTabPdvs();
    memset(TabPdvs, 0, sizeof TabPdvs);
    pdvAt = 0;
    DefineEsperaCargaEmpresa(SemEspera);
    unsetenv("MORVO_NDIG");
    ConfiguracaoTilbex.modo_troca = TROCA_TCP;
    Grava("config/00000001.cnf", std::string(EMPRESA_TAM_CONF, 'c'));
    Grava("config/00000000.cnf", std::string(EMPRESA_TAM_CONF, 'z'));
    LigaLinkRede(5);
    ASSERT_TRUE(pdv_.Pronta());
  }
  void TearDown() override {
    InjetaFalhaMemoriaDespacho(0);
    DefineEsperaCargaEmpresa(nullptr);
  }
  static void TearDownTestSuite() { RemoveRaiz(); }

  ConexaoTcp pdv_;
};

TEST_F(Despacho, RecusasRespondemComTextoEBlocoH) {
  struct Caso {
    const char *nome;
    std::function<void()> prepara;
    Requisicao req;
    Protecao protecao;
    int resultado;
    const char *codigo;
    std::string texto;
  };
  Requisicao sem_terminal = V3("5", std::string(8, '\0'));
  Requisicao desfazimento = V3("7");
  desfazimento.tipo = 2;
  Requisicao leitura;
  leitura.codigo = 0x40;
  leitura.campos = {"0"};
  Requisicao consulta125;
  consulta125.codigo = 125;
  consulta125.campos = {"10"};
  Requisicao consulta114;
  consulta114.codigo = 114;
  consulta114.campos = {"1"};
  Requisicao servico;
  servico.codigo = 0xF5;
  servico.campos = {"1"};
  Requisicao offset_ruim = Cartao("4111111111111111");
  offset_ruim.offset_cartao = 100;
  Requisicao fechamento;
  fechamento.codigo = 2;
  Requisicao ndig = V3("5");
  ndig.codigo = 57;
  Requisicao sem_config = V3("5");
  sem_config.empresa = "00000009";
  const Caso casos[] = {
      {"plug-in com texto",
       [] {
         ServicosTilbex.ChamaVerificaTransacao = [](uint8_t *, int32_t, char *t, size_t n) {
           snprintf(t, n, "Bloqueada");
           return 0;
         };
       },
       V3("5"), kPlana, 255, "S1", "Bloqueada"},
      {"plug-in sem texto",
       [] {
         ServicosTilbex.ChamaVerificaTransacao = [](uint8_t *, int32_t, char *, size_t) {
           return 0;
         };
       },
       V3("5"), kPlana, 255, "S1", "Trn nao permitida"},
      {"empresa sem configuracao", [] {}, sem_config, kPlana, 255, "S5", "Nao existe conf."},
      {"MORVO_NDIG", [] { setenv("MORVO_NDIG", "ok", 1); }, ndig, kPlana, 255, "S1",
       "* Trn invalida *"},
      {"terminal vazio", [] {}, sem_terminal, kEnvelope, 255, "S1", "* Msg Invalida *"},
      {"sem rede, nao transacao", [] {}, desfazimento, kPlana, 255, "S1", "Rede Invalida"},
      {"sem rede, classe 0x40", [] {}, leitura, kPlana, 255, "S1", "Erro leitura cartao"},
      {"sem rede, consulta 125", [] {}, consulta125, kPlana, 255, "S1",
       "Consulta nao configurada"},
      {"sem rede, outra consulta", [] {}, consulta114, kPlana, 255, "S1", "Consulta invalida"},
      {"sem rede, classe 0xF0", [] {}, servico, kPlana, 255, "S1", "Modulo nao configurado"},
      {"cartao sem rede", [] {}, Cartao("4111111111111111"), kEncadeada, 255, "S1",
       "Cartao Invalido"},
      {"cartao de rede nao iniciada", [] { TabRedeServico[4] = 4; }, Cartao("4111111111111111"),
       kEncadeada, 255, "S1", "Cartao nao configurado"},
      {"offset do cartao fora dos dados", [] {}, offset_ruim, kEncadeada, 255, "S1",
       "Cartao Invalido"},
      {"difusao sem memoria", [] { InjetaFalhaMemoriaDespacho(1); }, fechamento, kPlana, 255,
       "S1", "Falta memoria"},
      {"monitor do PIN-pad", [] {}, V3("901"), kPlana, 1, "S1", "Erro modulo monitor pinpad"},
      {"rede fora do ar",
       [] {
         LigaLinkRede(7);
         DesligaLinkRede(7);
       },
       V3("7"), kPlana, 255, "S1", "Rede Invalida"},
      {"cartao repetido",
       [] {
         ServicosTilbex.ExcedeuLimiteCompras = [](const uint8_t *, int32_t, RegPdv *) {
           return 1;
         };
       },
       V3("5"), kPlana, 255, "S1", "Cartao repetido"},
      {"gravacao na fila falhou", [] { Modulos().resultado_envio = 0; }, V3("5"), kPlana, 255,
       "S1", "Rede Invalida"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    RestauraServicosTilbex();
    Modulos().Limpa();
    TabRedeServico[4] = TLX_REDE_NENHUMA;
    c.prepara();
    std::string req = requisicao_teste::Monta(c.req);
    Despacha(pdv_, req, c.protecao);
    std::string r = pdv_.Resposta();
    ASSERT_EQ(r.size(), PDV_TAM_HEADER + c.texto.size() + 89);
    const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(r.data());
    EXPECT_EQ(h->tipo_msg, c.resultado);
    EXPECT_EQ(h->Codigo_trn, c.req.codigo);
    EXPECT_EQ(PdvTamDados(h), c.texto.size() + 89);
    std::vector<Item> itens = Itens(r);
    ASSERT_EQ(itens.size(), 2u);
    EXPECT_EQ(itens[0].tipo, 'D');
    EXPECT_EQ(itens[0].dados, c.texto);
    EXPECT_EQ(static_cast<uint8_t>(r[PDV_TAM_HEADER]), c.texto.size() + 1);
    EXPECT_EQ(itens[1].tipo, 'H');
    EXPECT_EQ(itens[1].dados, DadosH(c.codigo));
    EXPECT_EQ(static_cast<uint8_t>(r[PDV_TAM_HEADER + c.texto.size() + 2]), 86);
    size_t encaminhadas = std::string(c.nome) == "gravacao na fila falhou" ? 1u : 0u;
    EXPECT_EQ(Requisicoes().size(), encaminhadas);
    unsetenv("MORVO_NDIG");
  }
}

TEST_F(Despacho, PdvReservadoDescartadoSemResposta) {
  struct Caso {
    const char *terminal;
    bool servido;
  };
  for (const Caso &c : {Caso{"00000950", false}, Caso{"00000911", true}, Caso{"00000995", true},
                        Caso{"00000900", false}, Caso{"00000999", false}}) {
    SCOPED_TRACE(c.terminal);
    Modulos().Limpa();
    Operador().clear();
    Despacha(pdv_, requisicao_teste::Monta(V3("5", c.terminal)));
    std::vector<Encaminhada> e = Requisicoes();
    EXPECT_EQ(e.size(), c.servido ? 1u : 0u);
    EXPECT_EQ(TemMensagem("Numero do PDV reservado (900 a 999)"), !c.servido);
    EXPECT_TRUE(pdv_.Resposta(20).empty());
  }
}

TEST_F(Despacho, PdvQueReconectaReusaOSlot) {
  for (int nao_libera : {0, 1}) {
    SCOPED_TRACE(nao_libera);
    memset(TabPdvs, 0, sizeof TabPdvs);
    pdvAt = 0;
    ConfiguracaoTilbex.nao_libera_socket_pdv = nao_libera;
    ConexaoTcp antiga, nova;
    ASSERT_TRUE(antiga.Pronta() && nova.Pronta());
    std::string req = requisicao_teste::Monta(V3("5"));
    Despacha(antiga, req);
    ASSERT_EQ(pdvAt, 1);
    EXPECT_EQ(TabPdvs[0].socket, antiga.socket_gerente());
    Despacha(nova, req);
    EXPECT_EQ(pdvAt, 1);
    EXPECT_EQ(TabPdvs[0].socket, nova.socket_gerente());
    EXPECT_EQ(TabPdvs[0].sequencia_conexao, nova.sequencia());
    EXPECT_EQ(ConexaoPdvViva(antiga.socket_gerente(), antiga.sequencia()), nao_libera);
    if (nao_libera == 0) {
      EXPECT_TRUE(antiga.Fechada());
    }
    EXPECT_EQ(Requisicoes().size(), 2u);
    Modulos().Limpa();
  }
}

// The answers of a request file, as its way out receives them: the message after the length
// word.
std::vector<std::string> g_respostas_arquivo;
int GravaRespostaArquivo(RegPdv *, uint8_t *buffer, int32_t total, int32_t) {
  g_respostas_arquivo.emplace_back(reinterpret_cast<const char *>(buffer) + 2, total - 2);
  return 0;
}

// A request that came from a file or from a module's re-entry queue keeps that origin in its
// slot, and its answer leaves through the way out of that origin.
TEST_F(Despacho, RespostaSaiPelaOrigemDaRequisicao) {
  DefineSaidaPdv(ORIGEM_PDV_ARQUIVO, GravaRespostaArquivo);
  DefineSaidaPdv(ORIGEM_PDV_REENTRADA, SaidaReentradaGravada);
  Requisicao desfazimento = V3("7");
  desfazimento.tipo = 2;
  const std::string req = requisicao_teste::Monta(desfazimento);
  struct Caso {
    const char *nome;
    int modo_troca;
    int16_t rede_reentrada;
    int origem;
  } casos[] = {
      {"request file", TROCA_ARQUIVOS, 0, ORIGEM_PDV_ARQUIVO},
      {"re-entry queue", TROCA_TCP, 82, ORIGEM_PDV_REENTRADA},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    memset(TabPdvs, 0, sizeof TabPdvs);
    pdvAt = 0;
    g_respostas_arquivo.clear();
    Modulos().Limpa();
    ConfiguracaoTilbex.modo_troca = c.modo_troca;
    std::vector<uint8_t> buffer(1024);
    memcpy(buffer.data(), req.data(), req.size());
    RecepcaoPdv r = {};
    r.socket = -1;
    r.mensagem = buffer.data();
    r.tamanho = static_cast<int32_t>(req.size());
    r.capacidade = static_cast<int32_t>(buffer.size());
    r.numero_pdv = 1;
    r.rede_reentrada = c.rede_reentrada;
    DespachaMensagemPdv(r);
    ASSERT_EQ(pdvAt, 1);
    EXPECT_EQ(TabPdvs[0].origem, c.origem);
    const std::vector<std::string> &saida =
        c.origem == ORIGEM_PDV_ARQUIVO ? g_respostas_arquivo : Modulos().reentradas;
    ASSERT_EQ(saida.size(), 1u);
    std::vector<Item> itens = Itens(saida[0]);
    ASSERT_FALSE(itens.empty());
    EXPECT_EQ(itens[0].dados, "Rede Invalida");
    EXPECT_EQ(g_respostas_arquivo.size() + Modulos().reentradas.size(), 1u);
  }
  EXPECT_TRUE(pdv_.Resposta(20).empty());
  DefineSaidaPdv(ORIGEM_PDV_ARQUIVO, nullptr);
  DefineSaidaPdv(ORIGEM_PDV_REENTRADA, nullptr);
}

TEST_F(Despacho, TabelaDePdvsCheiaNaoResponde) {
  for (int i = 0; i < TLX_MAX_PDVS - 1; ++i) {
    TabPdvs[i].socket = 100000 + i;
    snprintf(TabPdvs[i].terminal, sizeof TabPdvs[i].terminal, "T%07d", i);
  }
  pdvAt = TLX_MAX_PDVS - 1;
  Despacha(pdv_, requisicao_teste::Monta(V3("5")));
  EXPECT_EQ(pdvAt, TLX_MAX_PDVS);
  EXPECT_EQ(Requisicoes().size(), 1u);

  Modulos().Limpa();
  Despacha(pdv_, requisicao_teste::Monta(V3("5", "00000002")));
  EXPECT_EQ(pdvAt, TLX_MAX_PDVS);
  EXPECT_TRUE(Requisicoes().empty());
  EXPECT_FALSE(pdv_.TemDados(50));
  EXPECT_TRUE(TemMensagem("Excedeu numero de PDV's simultaneos"));
}

TEST_F(Despacho, EmpresaInterrogacaoTrocadaPelaDoIp) {
  Requisicao req = V3("5");
  req.empresa = "?XYZ";
  Despacha(pdv_, requisicao_teste::Monta(req), kPlana, Envio{1024, "00000001", 0});
  std::vector<Encaminhada> e = Requisicoes();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].msg.substr(PDV_POS_EMPRESA, 8), "00000001");
  EXPECT_EQ(std::string(e[0].pdv->empresa), "00000001");

  // Without a merchant of the IP the '?' merchant goes on, and has no configuration.
  Modulos().Limpa();
  Despacha(pdv_, requisicao_teste::Monta(req));
  EXPECT_TRUE(Requisicoes().empty());
  std::vector<Item> itens = Itens(pdv_.Resposta());
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[0].dados, "Nao existe conf.");
}

TEST_F(Despacho, Codigo255UsaEmpresaZeroNoSlot) {
  Requisicao req = V3("5");
  req.codigo = 255;
  Despacha(pdv_, requisicao_teste::Monta(req));
  std::vector<Encaminhada> e = Requisicoes();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].msg.substr(PDV_POS_EMPRESA, 8), "00000001");
  ASSERT_NE(e[0].pdv, nullptr);
  EXPECT_EQ(std::string(e[0].pdv->empresa), "00000000");
  EXPECT_EQ(e[0].pdv, &TabPdvs[0]);
  EXPECT_EQ(e[0].sem_reconexao, 0);
}

// A request of the old 22-byte header.
std::string Antiga(uint8_t tipo, uint8_t codigo, const std::string &dados) {
  std::string m(PDV_TAM_HEADER_ANTIGO, '\0');
  uint8_t *p = reinterpret_cast<uint8_t *>(&m[0]);
  QD_PutUInt16Le(p, 0x0105);
  p[PDV_POS_TIPO_MSG] = tipo;
  p[PDV_POS_CODIGO_TRN] = codigo;
  memcpy(p + PDV_POS_TERMINAL, "00000001", 8);
  memcpy(p + PDV_POS_NUM_PDV, "001", 3);
  QD_PutUInt16Le(p + PDV_POS_TAM_DADOS_ANTIGO, static_cast<uint16_t>(dados.size()));
  return m + dados;
}

// A confirmation or non-confirmation that its module's queue does not take, the link being down
// already or the write failing, is kept for the module (in its network's file, with an audit
// record) and answered to nobody.
TEST_F(Despacho, ConfirmacaoSemModuloGuardadaSemResposta) {
  struct Caso {
    int32_t rede;
    bool falha_escrita;
    uint8_t tipo;
    uint8_t guardado;  // the type kept (130 and 131 go to network 5 as 128 and 129)
  } casos[] = {
      {7, false, 128, 128}, {7, false, 131, 131}, {5, true, 129, 129}, {5, true, 130, 128}};
  LigaLinkRede(7);
  DesligaLinkRede(7);
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.rede * 1000 + c.tipo);
    Modulos().Limpa();
    Modulos().resultado_envio = c.falha_escrita ? 0 : 1;
    Audit().clear();
    Requisicao req = V3(std::to_string(c.rede));
    req.tipo = c.tipo;
    Despacha(pdv_, requisicao_teste::Monta(req));
    EXPECT_FALSE(pdv_.TemDados(200));
    EXPECT_EQ(Requisicoes().size(), c.falha_escrita ? 1u : 0u);
    const std::string arquivo = Raiz() + "/tmp/confirmacoes.00" + std::to_string(c.rede);
    const std::string guardado = morvo_test::ReadFile(arquivo);
    ASSERT_GT(guardado.size(), GUARDA_TAM_CABECALHO + PDV_TAM_HEADER);
    EXPECT_EQ(static_cast<uint8_t>(guardado[GUARDA_TAM_CABECALHO + PDV_POS_TIPO_MSG]), c.guardado);
    EXPECT_EQ(guardado.compare(GUARDA_TAM_CABECALHO + PDV_POS_TERMINAL, 8, "00000001"), 0);
    const std::string texto = "Confirmacao guardada - Rede: " + std::to_string(c.rede) +
                              ", Tipo: " + std::to_string(c.guardado) + ", Pdv: 00000001/00000001";
    bool auditado = false;
    for (const Registro &r : Eventos(LINK_EVENTO_FILA))
      auditado = auditado || r.dados.find(texto) != std::string::npos;
    EXPECT_TRUE(auditado) << texto;
    unlink(arquivo.c_str());
  }
}

TEST_F(Despacho, ConfirmacaoSemDadosLevaOsCamposGuardados) {
  // The first request makes the old-layout PDV's slot; its answer comes back in the old layout.
  Despacha(pdv_, Antiga(1, 0x56, std::string("1\0", 2)));
  std::string r = pdv_.Resposta();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(QD_LoadUInt16Le(reinterpret_cast<const uint8_t *>(r.data())), 0x0105);
  ASSERT_EQ(pdvAt, 1);
  ASSERT_EQ(TabPdvs[0].formato_antigo, 1);

  // Nothing kept: the confirmation ends silently.
  Despacha(pdv_, Antiga(128, 0x56, ""));
  EXPECT_TRUE(Requisicoes().empty());
  EXPECT_FALSE(pdv_.TemDados(30));

  // What the module's reply left: H bytes 2-5, 6-11, 77-82 and 83-84 ("05", the network).
  memcpy(TabPdvs[0].area_h, "1234ABCDEF654321" "05", REGPDV_TAM_AREA_H);
  Despacha(pdv_, Antiga(128, 0x56, ""));
  std::vector<Encaminhada> e = Requisicoes();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].rede, 5);
  ASSERT_EQ(e[0].msg.size(), 42u);
  EXPECT_EQ(e[0].msg.substr(PDV_TAM_HEADER), "1234" "654321" "05");
  EXPECT_EQ(QD_LoadUInt16Le(reinterpret_cast<const uint8_t *>(e[0].msg.data()) + PDV_POS_TAM_DADOS),
            12);
  EXPECT_EQ(static_cast<uint8_t>(e[0].msg[PDV_POS_TIPO_MSG]), 128);
}

TEST_F(Despacho, FechamentoEAberturaDeTerminalParaTodasAsRedes) {
  LigaLinkRede(7);
  LigaLinkRede(9);
  DesligaLinkRede(9);
  struct Caso {
    uint8_t codigo;
    uint8_t codigo_modulos;
    int resultado;
    const char *texto;
    size_t campo;
  };
  for (const Caso &c : {Caso{2, 4, 0, "Terminal Fechado", 10}, Caso{1, 3, 255, "Sub-funcao invalida", 10},
                        Caso{2, 4, 0, "Terminal Fechado", 1500}}) {
    SCOPED_TRACE(c.campo);
    Modulos().Limpa();
    Requisicao req;
    req.codigo = c.codigo;
    req.campos = {"b", std::string(c.campo, 'a')};
    std::string msg = requisicao_teste::Monta(req);
    Despacha(pdv_, msg, kPlana, Envio{4096});
    std::vector<Encaminhada> e = Requisicoes();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].rede, 5);
    EXPECT_EQ(e[1].rede, 7);
    for (const Encaminhada &x : e) {
      EXPECT_EQ(static_cast<uint8_t>(x.msg[PDV_POS_CODIGO_TRN]), c.codigo_modulos);
      EXPECT_EQ(x.pdv, nullptr);
      if (msg.size() > 1024) {
        // A long request goes reduced to its whole fields below 1,024 bytes.
        EXPECT_EQ(x.msg.size(), PDV_TAM_HEADER + 2u);
      } else {
        EXPECT_EQ(x.msg.substr(PDV_TAM_HEADER), msg.substr(PDV_TAM_HEADER));
      }
    }
    std::string r = pdv_.Resposta();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(static_cast<uint8_t>(r[PDV_POS_TIPO_MSG]), c.resultado);
    EXPECT_EQ(static_cast<uint8_t>(r[PDV_POS_CODIGO_TRN]), c.codigo);
    std::vector<Item> itens = Itens(r);
    ASSERT_EQ(itens.size(), 1u);
    EXPECT_EQ(itens[0].tipo, 'D');
    EXPECT_EQ(itens[0].dados, c.texto);
  }
}

TEST_F(Despacho, CartaoIncompativelComAProtecaoFechaAConexao) {
  struct Caso {
    Protecao protecao;
    std::string cartao;
    bool aceito;
    int modo_evento;
  };
  const std::string cifrado = "CripMorvo:" + std::string(32, 'A');
  const Caso casos[] = {
      {kEncadeada, "4111111111111111=2512101", false, 0},
      {kEncadeada, "4111111111111111=2512101", false, 1},
      {kEncadeada, "4111111111111111", true, 0},
      {kPlana, "4111111111111111=2512101", false, 0},
      {kPlana, "4111111111111111", false, 0},
      {kPlana, cifrado, true, 0},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.cartao + (c.protecao == kPlana ? " plana" : " encadeada"));
    Operador().clear();
    ConexaoTcp conexao;
    ASSERT_TRUE(conexao.Pronta());
    Despacha(conexao, requisicao_teste::Monta(Cartao(c.cartao)), c.protecao,
             Envio{1024, "", c.modo_evento});
    EXPECT_EQ(ConexaoPdvViva(conexao.socket_gerente(), conexao.sequencia()), c.aceito ? 1 : 0);
    if (c.aceito) {
      EXPECT_FALSE(conexao.Resposta().empty());
    } else {
      EXPECT_TRUE(conexao.Fechada());
      ASSERT_EQ(Operador().size(), 1u);
      const std::string &m = Operador()[0];
      EXPECT_EQ(m.rfind("ALERTA: 127.0.0.1-", 0), 0u) << m;
      EXPECT_NE(m.find("00000001/00000001 Mensagem incompativel!!!"), std::string::npos) << m;
    }
  }
}

// The audit records written so far (the file is closed first, so that the next record opens a
// new one).
std::vector<relato_test::RegistroLido> RegistrosAudit() {
  FinalizaAudit();
  std::vector<relato_test::RegistroLido> r;
  for (const auto &arquivo : fs::directory_iterator(fs::path(Raiz()) / "audit")) {
    for (const auto &x : relato_test::LeAudit(arquivo.path().string())) r.push_back(x);
  }
  return r;
}

void ApagaAudit() {
  FinalizaAudit();
  for (const auto &arquivo : fs::directory_iterator(fs::path(Raiz()) / "audit"))
    fs::remove(arquivo.path());
}

// A record's data without the tags the audit appends ("[S= socket/sequence; R=flags]" first).
std::string SemTags(const std::string &payload) { return payload.substr(0, payload.rfind("[S= ")); }

// How many digits of the card `texto` holds in order, with or without bytes between them (the
// longest common subsequence).
size_t DigitosDoCartao(const std::string &texto, const std::string &cartao) {
  std::vector<size_t> linha(cartao.size() + 1, 0);
  for (char c : texto) {
    size_t diagonal = 0;
    for (size_t j = 1; j <= cartao.size(); ++j) {
      const size_t acima = linha[j];
      linha[j] = c == cartao[j - 1] ? diagonal + 1 : std::max(linha[j], linha[j - 1]);
      diagonal = acima;
    }
  }
  return linha.back();
}

bool TemDigito(const std::string &texto) {
  return texto.find_first_of("0123456789") != std::string::npos;
}

constexpr size_t kInicioSemEstrutura = PDV_TAM_HEADER_ANTIGO;

// A message whose protection check fails is audited as it came, but without the card number
// its envelope carried in the clear.
TEST_F(Despacho, MensagemNaoIntegraAuditadaSemCartao) {
  FinalizaAudit();  // the next record opens a file in this test's audit directory
  AuditHabilitado = 1;
  const std::string cartao = "4111111111111111";
  std::string envelope = std::string("[[MvPdv0]") + std::string(4, '\0') +
                         requisicao_teste::Monta(Cartao(cartao));
  Despacha(pdv_, envelope);
  EXPECT_TRUE(TemMensagemComecando("Recebeu mensagem nao integra"));
  int registros = 0;
  for (const auto &r : RegistrosAudit()) {
    if (r.tipo != 78) continue;
    ++registros;
    const std::string dados = SemTags(r.payload);
    EXPECT_EQ(dados.size(), envelope.size());
    EXPECT_EQ(dados.substr(0, kInicioSemEstrutura), envelope.substr(0, kInicioSemEstrutura));
    EXPECT_FALSE(TemDigito(dados.substr(kInicioSemEstrutura))) << dados;
  }
  EXPECT_EQ(registros, 1);
}

// Every single-byte change of `enviada` (XOR 0x5A and XOR 0xFF), each handed to the dispatcher
// on a connection of its own, with an empty audit trail, slot table and operator log; `confere`
// gets the changed message and the audit records it left.
void ParaCadaAlteracao(
    const std::string &enviada, const std::string &nome,
    const std::function<void(const std::string &, const std::vector<relato_test::RegistroLido> &)>
        &confere) {
  const int audit_habilitado = AuditHabilitado;
  AuditHabilitado = 1;
  for (size_t i = 0; i < enviada.size(); ++i) {
    for (uint8_t x : {0x5A, 0xFF}) {
      SCOPED_TRACE(nome + " byte " + std::to_string(i) + " ^ " + std::to_string(x));
      ApagaAudit();
      Operador().clear();
      memset(TabPdvs, 0, sizeof TabPdvs);
      pdvAt = 0;
      std::string m = enviada;
      m[i] = static_cast<char>(m[i] ^ x);
      ConexaoTcp conexao;
      ASSERT_TRUE(conexao.Pronta());
      Despacha(conexao, m);
      confere(m, RegistrosAudit());
    }
  }
  AuditHabilitado = audit_habilitado;
}

const std::string kCartaoAlterado = "4532015112830366";

// The invalid-message warnings show no digit after the message's byte 22 and no 5 digits of the
// card in order.
void ConfereAvisos() {
  for (const std::string &aviso : Operador()) {
    const size_t p = aviso.find("MsgInv: ");
    if (p == std::string::npos) continue;
    const std::string bytes = aviso.substr(p + 8);
    if (bytes.size() > kInicioSemEstrutura) {
      EXPECT_FALSE(TemDigito(bytes.substr(kInicioSemEstrutura))) << aviso;
    }
    EXPECT_LT(DigitosDoCartao(bytes, kCartaoAlterado), 5u) << aviso;
  }
}

// One garbled byte anywhere in a protected purchase: the record of the failed check and the
// invalid-message warnings keep no digit after byte 22 and no 5 digits of the card in order,
// however the garbling split the card.
TEST_F(Despacho, MensagemNaoIntegraAlteradaNaoGuardaDigitosDoCartao) {
  const std::string compra = requisicao_teste::Monta(Cartao(kCartaoAlterado));
  for (char esquema : {'0', '1', '2'}) {
    std::string envelope = compra + std::string(PROT_MAX_ACRESCIMO, '\0');
    envelope.resize(static_cast<size_t>(MontaEnvelopePdv(requisicao_teste::Bytes(envelope),
                                                         requisicao_teste::Tam(compra), esquema,
                                                         0)));
    auto confere = [&](const std::string &m, const std::vector<relato_test::RegistroLido> &audit) {
      int nao_integras = 0;
      for (const auto &r : audit) {
        if (r.tipo != 78) continue;
        ++nao_integras;
        const std::string dados = SemTags(r.payload);
        ASSERT_EQ(dados.size(), m.size());
        if (esquema == '0') {
          EXPECT_EQ(dados.substr(0, kInicioSemEstrutura), m.substr(0, kInicioSemEstrutura));
        }
        EXPECT_FALSE(TemDigito(dados.substr(kInicioSemEstrutura))) << dados;
        EXPECT_LT(DigitosDoCartao(dados, kCartaoAlterado), 5u) << dados;
      }
      // Past the opening marker every change breaks the check.
      if (m.compare(0, 7, envelope, 0, 7) == 0) {
        EXPECT_EQ(nao_integras, 1);
      }
      ConfereAvisos();
    };
    ParaCadaAlteracao(envelope, std::string("esquema ") + esquema, confere);
  }
}

// One changed byte anywhere in a plain or chained purchase (header, separators, card): no audit
// record of the request holds more than the first 6 and the last 4 digits of the card in order,
// and a warning about it none of its digits.
TEST_F(Despacho, RequisicaoAlteradaNaoGuardaOCartao) {
  const std::string compra = requisicao_teste::Monta(Cartao(kCartaoAlterado));
  auto confere = [](const std::string &, const std::vector<relato_test::RegistroLido> &audit) {
    int requisicoes = 0;
    for (const auto &r : audit) {
      if (r.tipo != 50 && r.tipo != 78) continue;
      requisicoes += r.tipo == 50;
      const std::string dados = SemTags(r.payload);
      EXPECT_LE(DigitosDoCartao(dados, kCartaoAlterado), 10u) << dados;
    }
    EXPECT_GE(requisicoes, 1);
    ConfereAvisos();
  };
  ParaCadaAlteracao(compra, "plana", confere);
  std::string encadeada = compra;
  EncadeiaBytes(requisicao_teste::Bytes(encadeada), encadeada.size());
  ParaCadaAlteracao(encadeada, "encadeada", confere);
}

TEST_F(Despacho, PalavraDeVersao) {
  struct Caso {
    uint16_t versao;
    bool servido;
  };
  for (const Caso &c : {Caso{0xFFFF, false}, Caso{0x0400, false}, Caso{0x7FFF, false},
                        Caso{0xFFFE, true}, Caso{0x8000, true}}) {
    SCOPED_TRACE(c.versao);
    Operador().clear();
    Requisicao req = V3("5");
    req.versao = c.versao;
    Despacha(pdv_, requisicao_teste::Monta(req), kEnvelope);
    EXPECT_EQ(!pdv_.Resposta(200).empty(), c.servido);
    EXPECT_EQ(TemMensagemComecando("ATENCAO: 127.0.0.1, MsgInv: "), !c.servido);
    EXPECT_TRUE(Requisicoes().empty());
  }
}

TEST_F(Despacho, CrescimentoSoDentroDoBuffer) {
  // The old header grows by 8 bytes; without room the request is not served.
  std::string antiga = Antiga(1, 0x56, std::string("1\0", 2));
  Despacha(pdv_, antiga, kPlana, Envio{static_cast<int32_t>(antiga.size())});
  EXPECT_FALSE(pdv_.TemDados(50));
  EXPECT_EQ(pdvAt, 0);

  // A refusal's text is written over the request: without room no answer goes out.
  LigaLinkRede(7);
  DesligaLinkRede(7);
  std::string req = requisicao_teste::Monta(V3("7"));
  Despacha(pdv_, req, kPlana, Envio{static_cast<int32_t>(req.size())});
  EXPECT_FALSE(pdv_.TemDados(50));
  Despacha(pdv_, req, kPlana, Envio{static_cast<int32_t>(PDV_TAM_HEADER + 13 + 89)});
  std::vector<Item> itens = Itens(pdv_.Resposta());
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[0].dados, "Rede Invalida");

  // The forwarded request keeps the buffer's size for the module link.
  Despacha(pdv_, requisicao_teste::Monta(V3("5")), kPlana, Envio{777});
  ASSERT_EQ(Requisicoes().size(), 1u);
  EXPECT_EQ(Requisicoes()[0].capacidade, 777);
}

// Whether another thread could take the slot-table semaphore while the first audit sync ran.
std::vector<bool> g_tabela_livre_na_sincronia;

int SincronizaProvandoTabela(QD_FILE *arquivo) {
  if (g_tabela_livre_na_sincronia.empty())
    g_tabela_livre_na_sincronia.push_back(link_test::TabelaPdvsLivre());
  return SincronizaDadosArquivo(arquivo);
}

// The request's audit record reads nothing of the slot table: its sync never keeps the reply
// reader from the table.
TEST_F(Despacho, RequisicaoAuditadaSemOSemaforoDaTabela) {
  FinalizaAudit();  // the next record opens a file in this test's audit directory
  AuditHabilitado = 1;
  g_tabela_livre_na_sincronia.clear();
  DefineSincronizaAuditTeste(SincronizaProvandoTabela);
  Despacha(pdv_, requisicao_teste::Monta(V3("5")));
  DefineSincronizaAuditTeste(nullptr);
  FinalizaAudit();
  EXPECT_EQ(g_tabela_livre_na_sincronia, std::vector<bool>{true});
  EXPECT_EQ(Requisicoes().size(), 1u);
}

}  // namespace
