// Helpers of the company and table tests: a product root with the log, the audit trail and a
// company's files, the fake Stone host, and the audit texts read back.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <string.h>

#include <string>
#include <vector>

#include "qd_byteorder.h"
#include "../../basico/tests/basico_test_util.h"
#include "../../basico/tests/fake_tilbex_test_util.h"
#include "../../basico/tests/respostas_gerente_teste.h"
#include "../../basico/tests/nbibllog_test_util.h"
#include "comunicstone.h"
#include "fakestone_registro.h"
#include "identidade_modulo.h"
#include "interpdv.h"
#include "log_stone.h"
#include "morvo_test_child.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "qd_inifile.h"
#include "regaudit.h"
#include "rot_arqs.h"
#include "tabempr.h"
#include "tabelas_stone.h"
#include "tabempresa.h"

namespace empresa_teste {

using namespace stone;

inline std::string Raiz(const std::string &nome) { return nbl_teste::Raiz() / nome; }

// The company's configuration image and stone.ini (the given lines after [Geral]).
inline void GravaEmpresa(const std::string &codigo, const std::string &geral,
                         const std::string &pinpad = "") {
  std::string imagem(688, '\0');
  QD_PutUInt16Le(&imagem[0], 272);
  imagem[16] = 30;
  imagem.replace(18, 8, "00005000");
  morvo_test::WriteFile(Raiz("config/" + codigo + ".cnf"), imagem);
  basico_test::MakeDir(Raiz("config/empresas"));
  basico_test::MakeDir(Raiz("config/empresas/" + codigo));
  std::string ini = "[Geral]\r\n" + geral;
  if (!pinpad.empty()) ini += "[Pinpad]\r\n" + pinpad;
  morvo_test::WriteFile(Raiz("config/empresas/" + codigo + "/stone.ini"), ini);
  QD_InifileClear();
}

// Every audit record's text of the test program, in file order.
inline std::vector<std::string> Audit() {
  FechaAudit();
  std::vector<std::string> textos;
  for (const std::string &nome : basico_test::List(Raiz("audit"))) {
    const std::string bytes = morvo_test::ReadFile(Raiz("audit/" + nome));
    size_t pos = 0;
    while (pos + REGAUDIT_TAM_CABECALHO <= bytes.size()) {
      const size_t resto =
          QD_LoadUInt16Le(&bytes[pos]);
      if (resto < 9 || pos + 2 + resto > bytes.size()) break;
      std::string hora = bytes.substr(pos + 2, 8), dados = bytes.substr(pos + 11, resto - 9);
      DesembaralhaRegistroAudit(&dados[0], static_cast<uint32_t>(dados.size()), hora.c_str());
      textos.push_back(dados);
      pos += 2 + resto;
    }
  }
  return textos;
}

inline int ContaAudit(const std::string &texto) {
  int n = 0;
  for (const std::string &t : Audit()) n += t.find(texto) != std::string::npos;
  return n;
}

// The request log record of a PDV "007", terminal, company "00000001".
inline RegistroLogStone Registro(const char *terminal = "TERM0001") {
  RegistroLogStone r;
  memset(&r, 0, sizeof r);
  memcpy(r.terminal, terminal, 8);
  memcpy(r.empresa, "00000001", 8);
  memcpy(r.num_pdv, "007", 3);
  r.Codigo_trn[0] = 2;
  return r;
}

// What the PDV interface manager's stand-in received (hexadecimal after the PDV prefix) of
// the `n` messages `envia` sends.
template <typename F>
std::vector<std::string> Recebidas(int modulo, int n, F envia) {
  const std::string saida =
      fake_tilbex::SaidaGerente(modulo, std::vector<int>(static_cast<size_t>(n), 5000), envia);
  FinalizaComunicacaoPdv();
  return fake_tilbex::Mensagens(saida);
}

using fake_tilbex::Hex;

// A value as comunic.ini holds it (hexadecimal of the scrambled text).
inline std::string Cifra(const std::string &texto) {
  std::string saida;
  morvo_test::RunChild({MORVO_FAKESTONE_BIN, "--cifra", texto}, {}, &saida);
  while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r')) saida.pop_back();
  return saida;
}

// The fake Stone host as a separate process over verified TLS in `dir` (its request log
// dir.registro, its arrivals log dir.chegadas, its command file dir.comandos), and the module's
// link configured to it.
inline void IniciaHostFalso(const std::string &dir, morvo_test::Child *filho) {
  basico_test::RemoveTree(dir);
  unlink((dir + ".registro").c_str());
  unlink((dir + ".chegadas").c_str());
  const int porta = morvo_test::FreePort();
  *filho = morvo_test::Start({MORVO_FAKESTONE_BIN, "--porta", std::to_string(porta), "--dir", dir,
                              "--registro", dir + ".registro", "--chegadas", dir + ".chegadas",
                              "--comandos", dir + ".comandos"});
  ASSERT_TRUE(fakestone::EsperaPronto(filho->out, 20000));
  const std::string url = "https://localhost:" + std::to_string(porta);
  ASSERT_TRUE(morvo_test::WriteFile(Raiz("config/stone/comunic.ini"),
                                    "[webservice]\r\nurl=" + Cifra(url) + "\r\ncertificado=" +
                                        Cifra(dir + "/ca.crt") + "\r\n"));
  QD_InifileClear();
  ASSERT_EQ(1, LeConfiguracaoModulo(0));
  ASSERT_EQ(1, InicializaWebService(ObtemConfigWebService()));
}

// A fresh root for the test: its log, the audit trail, an empty company cache.
class Base : public ::testing::Test {
 protected:
  void SetUp() override {
    nbl_teste::PreparaLogDoTeste("stone_");
    for (const char *d : {"config/stone", "ipc"}) basico_test::MakeDir(Raiz(d));
    basico_test::RemoveTree(Raiz("config/stone"));
    basico_test::RemoveTree(Raiz("config/empresas"));
    basico_test::RemoveTree(Raiz("audit"));
    basico_test::MakeDir(Raiz("audit"));
    basico_test::MakeDir(Raiz("config/stone"));
    chmod(Raiz("ipc").c_str(), 0700);
    setenv("MORVO_IPC_DIR", Raiz("ipc").c_str(), 1);
    DefineNumeroModulo(REDE_STONE);
    FechaAudit();
    QD_InifileWriteString("Geral", "DiretorioAudit", Raiz("audit").c_str(),
                          "/morvo/./config/audit.ini");
    ASSERT_EQ(0, DefineEstruturaLogStone());
    InicializaTabelaEmpresas();
    QD_InifileClear();
  }
  void TearDown() override {
    // The cache hands what its records own back as they go.
    for (const char *codigo : {"00000001", "00000002"}) RemoveEmpresaCache(codigo);
    EsvaziaTabelaEspera();
    DefineTrabalhadorEspera(nullptr);
    DefinePausaAntesEspera(nullptr);
    DefineAlocacaoEspera(nullptr);
    FechaAudit();
    nbl_teste::EncerraLogDoTeste();
    unsetenv("MORVO_IPC_DIR");
    QD_InifileClear();
  }
};

// The newest log record of terminal "TERM0001" of company "00000001".
inline RegistroLogStone UltimoRegistro() {
  RegistroLogStone r;
  ComplementoLogStone c;
  memset(&r, 0, sizeof r);
  EXPECT_EQ(1, ProcuraTrnLog("00000001", "TERM0001", 1, &r, &c));
  return r;
}

// Base with the fake Stone host running for each test in Raiz("host").
class ComHostFalso : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    dir_ = Raiz("host");
    IniciaHostFalso(dir_, &filho_);
  }
  void TearDown() override {
    kill(filho_.pid, SIGTERM);
    morvo_test::Finish(filho_);
    Base::TearDown();
  }
  // The requests the host received.
  std::vector<fakestone::Pedido> Pedidos() const { return fakestone::LeRegistro(dir_ + ".registro"); }
  // Waits (up to ms) until `quantos` requests on the path reached the host, answered or held.
  bool EsperaChegadas(const std::string &caminho, size_t quantos, int ms) const {
    return fakestone::EsperaChegadas(dir_ + ".chegadas", caminho, quantos, ms);
  }
  std::string dir_;
  morvo_test::Child filho_;
};

}  // namespace empresa_teste
