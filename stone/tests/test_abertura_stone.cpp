// The opening of a company against the fake Stone host (a separate process over verified
// TLS): management plan, version check, table download into the signed table file, its load,
// the EMV parameter file and the BIN push read by the PDV interface manager's stand-in.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "empresa_teste.h"

using namespace stone;

namespace {

using empresa_teste::Raiz;
using empresa_teste::UltimoRegistro;

// The length byte counts the type character and the data but not itself: Item('y', "1;2;3;")
// begins with 7 and takes 8 bytes.
std::string Item(char tipo, const std::string &dados) {
  return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
}

// The search resumes one character after each hit, so overlapping occurrences count too.
int ContaTexto(const std::string &texto, const std::string &parte) {
  int n = 0;
  for (size_t i = texto.find(parte); i != std::string::npos; i = texto.find(parte, i + 1)) ++n;
  return n;
}

class AberturaTest : public empresa_teste::ComHostFalso {
 protected:
  void SetUp() override {
    ComHostFalso::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before the company is written.
    if (HasFatalFailure()) return;
    RegistraTratamentoTabelas();
    empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=12345678901234\r\n",
                                "AplicacaoEmv=STONE\r\n");
  }
  // Counts requests, not occurrences: a /Report body that holds tipo four times still adds 1. The
  // total runs over the whole test, so later steps compare against the earlier count.
  int Relatorios(const char *tipo) const {
    int n = 0;
    for (const auto &p : Pedidos()) n += p.caminho == "/Report" && ContaTexto(p.corpo, tipo) > 0;
    return n;
  }
  // Opens the company in state 5 as a transaction would; the BIN pushes it sent.
  std::vector<std::string> Abre(int *aberta, int pushes = 1) {
    return empresa_teste::Recebidas(403, pushes, [&] {
      RegEmpresaStone e;
      RegistroLogStone r = empresa_teste::Registro();
      char texto[TAM_TEXTO_HOST];
      *aberta = ObtemEmpresa("00000001", &e) ? VerificaAberturaEmpresa(&e, &r, nullptr, nullptr, texto) : -1;
      // With -1 no copy was obtained, so there is none to release.
      if (*aberta != -1) LiberaCopiaEmpresa(&e);
    });
  }
  // A missing key reads as an empty string, which fails the size checks. The buffer must stay
  // longer than the longest value compared, 572 characters plus the NUL.
  std::string Tabela(const char *secao, const char *chave) {
    char valor[700] = "";
    QD_InifileGetString(secao, chave, "", valor, sizeof valor,
                        Raiz("config/stone/00000001/tabelas.ini").c_str());
    return valor;
  }
  // Puts the company back in the state to open, so the next Abre goes through the opening again
  // with the table file still on disk.
  void Reabre() {
    RegEmpresaStone e;
    ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
    DefineEstadoEmpresa(&e, ESTADO_EMPRESA_A_ABRIR);
    LiberaCopiaEmpresa(&e);
  }
};

TEST_F(AberturaTest, OpeningDownloadsTheTablesAndPushesTheBins) {
  int aberta = 0;
  const auto pushes = Abre(&aberta);
  ASSERT_EQ(1, aberta);
  EXPECT_EQ(1, Relatorios("MGTP"));
  EXPECT_EQ(1, Relatorios("TRPR"));
  // One data set asked for per known table.
  for (const auto &p : Pedidos()) {
    const int n = ContaTexto(p.corpo, "TRPR");
    EXPECT_TRUE(n == 0 || n == 4) << p.corpo;
  }

  EXPECT_EQ(44u, Tabela("geral", "assinatura").size());
  EXPECT_EQ(303u, Tabela("aid", "aid_001").size());
  EXPECT_EQ(572u, Tabela("chavespublicas", "cakey_001").size());
  // A BIN line is two 10-digit limits, a 3-digit brand and one more character, 24 in all; a brand
  // line is 3 + 20 + 2 = 25.
  EXPECT_EQ(24u, Tabela("bins", "bins_001").size());
  EXPECT_EQ(25u, Tabela("bandeiras", "band_001").size());
  EXPECT_EQ("00000001", Tabela("geral", "versaoBins"));
  EXPECT_FALSE(morvo_test::Exists(Raiz("config/stone/00000001/tabelas.tmp")));
  EXPECT_TRUE(morvo_test::Exists(Raiz("config/empresas/00000001/tab_0265.emv")));

  // The table request's record, after the opening's own.
  RegistroLogStone r = UltimoRegistro();
  EXPECT_EQ(TIPO_REGISTRO_CARGA_TABELAS, r.tipo[0]);
  EXPECT_EQ(ESTADO_LOG_FINALIZADA, r.estado);
  EXPECT_STREQ("00", r.codigoResposta);

  // Without multibandeira.ini no range is routed here: the single empty entry.
  std::string cabecalho(30, '\0');
  cabecalho[3] = static_cast<char>(0xFE);
  cabecalho.replace(20, 8, "00000001");
  const std::string itens = Item('y', "1;2;3;") + Item('c', "000000-000000");
  // Item y takes 8 bytes and item c 15, so byte 28 holds 23.
  cabecalho[28] = static_cast<char>(itens.size());
  ASSERT_EQ(1u, pushes.size());
  EXPECT_NE(std::string::npos, pushes[0].find(empresa_teste::Hex(cabecalho + itens))) << pushes[0];

  RegEmpresaStone e;
  ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
  EXPECT_EQ(ESTADO_EMPRESA_ABERTA, e.estado);
  // The unary plus compares a promoted value instead of binding a reference to the field.
  EXPECT_EQ(2u, +e.tabelas.quantidadeBins);
  LiberaCopiaEmpresa(&e);

  // Again with equal versions and no PDV waiting: the plan only, nothing downloaded.
  const std::string antes = morvo_test::ReadFile(Raiz("config/stone/00000001/tabelas.ini"));
  Reabre();
  Abre(&aberta);
  ASSERT_EQ(1, aberta);
  EXPECT_EQ(2, Relatorios("MGTP"));
  EXPECT_EQ(1, Relatorios("TRPR"));
  EXPECT_EQ(antes, morvo_test::ReadFile(Raiz("config/stone/00000001/tabelas.ini")));
  r = UltimoRegistro();
  // The last record is now the opening's own, not a table load, which confirms that no download
  // followed the plan.
  EXPECT_EQ('1', r.tipo[0]);
  EXPECT_EQ(ESTADO_LOG_FINALIZADA, r.estado);
  EXPECT_STREQ("00", r.codigoResposta);
}

TEST_F(AberturaTest, MissingAidElementKeepsThePreviousTables) {
  int aberta = 0;
  Abre(&aberta);
  ASSERT_EQ(1, aberta);
  const std::string antes = morvo_test::ReadFile(Raiz("config/stone/00000001/tabelas.ini"));
  // The stored versions are 00000001, so raising them makes the reopening download again instead
  // of stopping at the plan.
  ASSERT_TRUE(fakestone::Comanda(dir_ + ".comandos", "versoes 00000002 00000002 00000002 00000002"));
  // The reopening sends the plan and then the table request, both to /Report, so the omission has
  // to reach the second one.
  ASSERT_TRUE(fakestone::Comanda(dir_ + ".comandos", "/Report 2 omite TCC"));
  Reabre();
  Abre(&aberta);
  EXPECT_EQ(2, Relatorios("TRPR"));
  EXPECT_EQ(1, empresa_teste::ContaAudit(
                   "Faltando informacoes da tabela AID para a carga na empresa: 00000001"));
  RegEmpresaStone e;
  ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
  EXPECT_EQ(ATIVACAO_SEM_CARGA, +e.estadoAtivacao);
  LiberaCopiaEmpresa(&e);
  // The failed load must leave the old file byte for byte and no temporary file beside it.
  EXPECT_EQ(antes, morvo_test::ReadFile(Raiz("config/stone/00000001/tabelas.ini")));
  EXPECT_FALSE(morvo_test::Exists(Raiz("config/stone/00000001/tabelas.tmp")));
}

TEST_F(AberturaTest, EditedTableFileIsNotLoaded) {
  int aberta = 0;
  Abre(&aberta);
  ASSERT_EQ(1, aberta);
  const std::string arquivo = Raiz("config/stone/00000001/tabelas.ini");
  std::string texto = morvo_test::ReadFile(arquivo);
  const size_t bin = texto.find("bins_001");
  ASSERT_NE(std::string::npos, bin);
  // Changing one digit of the BIN line keeps the file well formed and of equal length, so only the
  // signature can tell that it was edited.
  const size_t digito = texto.find('4', bin);
  texto[digito] = '5';
  ASSERT_TRUE(morvo_test::WriteFile(arquivo, texto));
  // Drops what the INI reader holds in memory, so that the load sees the edited text.
  QD_InifileClear();
  RegEmpresaStone e;
  ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
  EXPECT_EQ(0, CarregaTabelasEmpresa(&e));
  EXPECT_EQ(1, empresa_teste::ContaAudit("Arquivo de tabelas corrompido: "));
  LiberaCopiaEmpresa(&e);
  // A new copy is taken because the first one was obtained before the load was refused; this one
  // shows that the company is left without tables.
  ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
  EXPECT_EQ(0, TabelasPresentes(&e));
  // Through a void pointer, gtest prints an address on failure instead of reading the field as a C
  // string.
  EXPECT_EQ(nullptr, static_cast<const void *>(e.tabelas.linhasBins));
  LiberaCopiaEmpresa(&e);
}

// Both threads may find the company still to open. The results must add up to 1 and the host must
// see a single plan request, so the two calls cannot both carry out the opening.
TEST_F(AberturaTest, TwoWorkersOnACompanyToOpenGiveOnePlan) {
  std::atomic<int> abertas{0};
  empresa_teste::Recebidas(404, 1, [&] {
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i)
      workers.emplace_back([&abertas] {
        // Each thread works on its own company copy, record and text buffer; the test shares only
        // the atomic sum between them.
        RegEmpresaStone e;
        RegistroLogStone r = empresa_teste::Registro();
        char texto[TAM_TEXTO_HOST];
        if (ObtemEmpresa("00000001", &e)) {
          abertas += VerificaAberturaEmpresa(&e, &r, nullptr, nullptr, texto);
          LiberaCopiaEmpresa(&e);
        }
      });
    // Joining inside the callback keeps both openings within the time the receiver is reading, and
    // keeps abertas alive for the threads.
    for (auto &w : workers) w.join();
  });
  EXPECT_EQ(1, abertas.load());
  EXPECT_EQ(1, Relatorios("MGTP"));
}

}  // namespace
