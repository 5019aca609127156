// A product root for the module's tests: company files, safra.ini settings, parameter files and
// the products database, and PDV requests to feed the handlers.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "../../basico/tests/audit_modulo_teste.h"
#include "qd_byteorder.h"
#include "../../basico/tests/basico_test_util.h"
#include "../../basico/tests/fake_tilbex_test_util.h"
#include "../../basico/tests/respostas_gerente_teste.h"
#include <unistd.h>

#include "bm_iniseg.h"
#include "interpdv.h"
#include "nbibllog.h"
#include "canais_trace_teste.h"
#include "canaistrace.h"
#include "raiz_modulo_teste.h"
#include "regaudit.h"
#include "pdv_layout.h"
#include "raiz_produto.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "registros_safra.h"
#include "tabelas_safra.h"
#include "qd_inifile_radixtree.h"

namespace safra_modulo_teste {

using namespace safra;

using basico_test::MakeDir;
using basico_test::ReadBytes;
using basico_test::WriteBytes;

using morvo_test::MakeDirs;

// The 688-byte company file: first word (little-endian), transaction time-out at 16-17.
inline std::string Cnf(size_t tamanho = 688, uint16_t versao = 272) {
  std::string b(tamanho, '0');
  if (tamanho >= 2) {
    QD_PutUInt16Le(&b[0], static_cast<uint16_t>(versao));
  }
  if (tamanho >= 18) {
    b[16] = 60;
    b[17] = 0;
  }
  return b;
}

// A BIN-group record of 89 characters.
inline std::string Range(const char *tabela, const char *produto, const char *inferior,
                         const char *superior, char cvvDigitado = '0', char cvvLido = '0',
                         const char *maxParcelas = "12", const char *rotulo = "SAFRAPAY VISA") {
  std::string r(89, ' ');
  r.replace(0, 4, tabela);
  r.replace(4, 8, std::string(produto) + std::string(8 - strlen(produto), ' '));
  r.replace(13, 9, inferior);
  r.replace(23, 9, superior);
  r[47] = cvvDigitado;
  r[48] = cvvLido;
  r.replace(53, 2, maxParcelas);
  r.replace(55, 2, maxParcelas);
  r[60] = '0';
  r.replace(61, strlen(rotulo), rotulo);
  r.resize(61 + strlen(rotulo));
  return r;
}

// The product root of a test, with the module's own files.
struct Raiz : morvo_test::RaizModulo {

  // A company with its file and its safra.ini of "config/empresas/".
  void Empresa(const std::string &codigo, const std::string &estab = "123",
               const std::string &terminal = "TL000001") {
    Grava("config/" + codigo + ".cnf", Cnf());
    Grava("config/empresas/" + codigo + "/safra.ini", "[geral]\r\ncodigoestabelecimento=" + estab +
                                                          "\r\nterminallogico=" + terminal + "\r\n");
  }

  // The parameter files and the table file of a company.
  void Parametros(const std::string &codigo, const std::vector<std::string> &ranges,
                  const std::vector<std::string> &aids = {},
                  const std::vector<std::string> &chaves = {}) {
    std::string d = "config/safra/" + codigo + "/";
    Grava(d + "prm_bas.txt", "PRM_VERSION_BAS=\"010203040506\"\r\nTRM_MERCHANT=\"000000000000123\"\r\n");
    Grava(d + "prm_iin.txt", "x\r\n");
    Grava(d + "prm_emv.txt", "x\r\n");
    std::string ini = "[geral]\r\nnumero_ranges=" + std::to_string(ranges.size()) +
                      "\r\nnumero_emv_aid=" + std::to_string(aids.size()) +
                      "\r\nnumero_chaves_publicas=" + std::to_string(chaves.size()) +
                      "\r\n[DadosDoEstabelecimento]\r\n";
    char chave[48];
    for (size_t i = 0; i < ranges.size(); ++i) {
      snprintf(chave, sizeof chave, "range_%03zu", i + 1);
      ini += std::string(chave) + "=" + ranges[i] + "\r\n";
    }
    for (size_t i = 0; i < aids.size(); ++i) {
      snprintf(chave, sizeof chave, "emv_aid_%03zu", i + 1);
      ini += std::string(chave) + "=" + aids[i] + "\r\n";
    }
    for (size_t i = 0; i < chaves.size(); ++i) {
      snprintf(chave, sizeof chave, "chave_publica_%03zu", i + 1);
      ini += std::string(chave) + "=" + chaves[i] + "\r\n";
    }
    ini += "[Geral]\r\nversaotabela=010203040506\r\n";
    Grava(d + "safra.ini", ini);
  }

  // The products database with the issuers given served by network 296 for every company.
  void Produtos(const std::vector<std::string> &produtos296) {
    MakeDirs(root.path(), "config/prods");
    std::string sql = ReadBytes(std::string(MORVO_SOURCE_DIR) + "/biblmorvo/sql/prods.sql");
    sql += "INSERT INTO Bandeira (Id_Bandeira, Nome, Criado_pelo_usuario) VALUES (1, 'B1', 0);"
           "INSERT INTO Tipo_Subtipo_Prod VALUES (10, 1, 0);"
           "INSERT INTO Produto (Id_Bandeira, Id_Produto, Id_TipoSubTipo, nome, criado_pelo_usuario)"
           " VALUES (1, 100, 10, 'Credito', 0);";
    for (const std::string &p : produtos296)
      sql += "INSERT INTO IF_ISSUER_COD_PROD VALUES (296, '" + p + "', 1, 100);";
    sqlite3 *db = nullptr;
    sqlite3_open((root / "config/prods/prods.db").c_str(), &db);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    Grava("config/multibandeira.ini", "[Bandeiras]\r\nr=4;;1;296\r\n");
  }

  // Rows of a query on the products database.
  std::vector<std::string> Consulta(const std::string &sql) {
    std::vector<std::string> linhas;
    sqlite3 *db = nullptr;
    sqlite3_open((root / "config/prods/prods.db").c_str(), &db);
    sqlite3_exec(
        db, sql.c_str(),
        [](void *u, int n, char **valores, char **) {
          std::string linha;
          for (int i = 0; i < n; ++i) linha += (i ? "|" : "") + std::string(valores[i] ? valores[i] : "NULL");
          static_cast<std::vector<std::string> *>(u)->push_back(linha);
          return 0;
        },
        &linhas, nullptr);
    sqlite3_close(db);
    return linhas;
  }
};

// A loaded table of the records (free it with LiberaTabelaSafra).
inline TabelaSafra Tabela(uint16_t largura, const std::vector<std::string> &registros) {
  TabelaSafra t{};
  t.largura = largura;
  t.quantidade = static_cast<uint16_t>(registros.size());
  t.registros = static_cast<char *>(
      QD_MemMallocZero(static_cast<uint32_t>(registros.size() * (largura + 1u)) + 1));
  for (size_t i = 0; i < registros.size(); ++i)
    memcpy(t.registros + i * (largura + 1u), registros[i].data(),
           registros[i].size() < largura ? registros[i].size() : largura);
  return t;
}

// An AID record (281 characters): the AID in hex (its length in bytes at 5), the issuer
// code-table flags at 41 (blanks as the download writes them) and the chip parameters at 273.
inline std::string RegistroAid(const std::string &aid, const std::string &parametros = "Y1Z1Y3Z3",
                               const std::string &tabelasCodigo = "    ") {
  std::string r = "10401";
  char tamanho[24];
  snprintf(tamanho, sizeof tamanho, "%02zu", aid.size() / 2);
  r += tamanho + aid + std::string(32 - aid.size(), '0') + "03";
  r += tabelasCodigo + std::string(16 - tabelasCodigo.size(), ' ');
  r.resize(273, '0');
  return r + parametros;
}

// A mandatory-tag record: the AID, padded with blanks, then the tag data's length and hex.
inline std::string RegistroTags(const std::string &aid, const std::string &tags) {
  char tamanho[24];
  snprintf(tamanho, sizeof tamanho, "%02zu", aid.size() / 2);
  std::string r = tamanho + aid + std::string(32 - aid.size(), ' ');
  snprintf(tamanho, sizeof tamanho, "%03zu", tags.size() / 2);
  return r + tamanho + tags;
}

// A PDV request: header (type, transaction code, terminal, PDV "001", company) and the fields,
// each followed by a NUL.
inline std::string Requisicao(uint8_t tipo, uint8_t codigo, const std::string &empresa,
                              const std::vector<std::string> &campos,
                              const std::string &terminal = "TERM0001", uint16_t versao = 0x0205) {
  std::string dados;
  for (const std::string &c : campos) dados += c + std::string(1, '\0');
  HeaderPdv h;
  memset(&h, 0, sizeof h);
  PdvDefineVersao(&h, versao);
  h.tipo_msg = tipo;
  h.Codigo_trn = codigo;
  memcpy(h.terminal, terminal.data(), terminal.size() < 8 ? terminal.size() : 8);
  memcpy(h.num_pdv, "001", 3);
  memcpy(h.empresa, empresa.data(), empresa.size() < 8 ? empresa.size() : 8);
  PdvDefineTamDados(&h, static_cast<uint16_t>(dados.size()));
  return std::string(reinterpret_cast<const char *>(&h), sizeof h) + dados;
}

// The payloads of the records of one kind in the audit files of the directory, unscrambled.
inline std::vector<std::string> RegistrosDoTipo(const std::string &dir, uint8_t tipo) {
  std::vector<std::string> payloads;
  for (const audit_teste::RegistroAudit &r : audit_teste::LeAudit(dir))
    if (r.tipo == tipo) payloads.push_back(r.payload);
  return payloads;
}

// Records the texts of the audit and operator-message channels.
using Canais = morvo_test::CanaisTrace;

// ---- The PDV interface manager's stand-in and the module as a process ----------------------

using fake_tilbex::DeHex;
using fake_tilbex::Hex;

using fake_tilbex::Replies;

// The replies the PDV interface manager's stand-in got on the module's network while the
// module's work `acao` ran in this process.
inline std::vector<std::string> RespostasGerente(int n, const std::function<void()> &acao) {
  return fake_tilbex::RespostasGerente(296, n, acao);
}

// The replies the manager's stand-in got from the module run as a program: it opens the
// module's request queue, sends the requests, reads `leituras` messages, then waits 300 ms for
// one more.
inline std::vector<std::string> RespostasAoPrograma(const std::vector<std::string> &requisicoes,
                                                    int leituras) {
  std::vector<std::string> args = {basico_test::Prog("prog_fake_tilbex"), "296", "chunk", "cria", "abre"};
  for (const std::string &r : requisicoes) args.push_back("req:" + Hex(r));
  for (int i = 0; i < leituras; ++i) args.push_back("le:5000");
  args.push_back("le:300");
  basico_test::Child fake = basico_test::Start(args);
  std::string saida;
  EXPECT_EQ(basico_test::Finish(fake, &saida), 0);
  return Replies(saida);
}

// The items of a reply's data by type: the long form ('X') by the type inside it, the 17-byte
// 'Q' "004" item as 'q'.
inline std::vector<std::pair<char, std::string>> Itens(const std::string &msg) {
  std::vector<std::pair<char, std::string>> itens;
  size_t i = 30;
  while (i + 2 <= msg.size()) {
    size_t n = static_cast<uint8_t>(msg[i]);
    if (n == 1 && msg[i + 1] == 'X') {  // long form: 16-bit length, type, data
      size_t m = QD_LoadUInt16Le(&msg[i + 2]);
      itens.emplace_back(msg[i + 4], msg.substr(i + 5, m - 1));
      i += 4 + m;
      continue;
    }
    if (n == 16 && msg[i + 1] == 'Q' && msg.compare(i + 2, 3, "004") == 0) {
      itens.emplace_back('q', msg.substr(i + 2, 15));
      i += 17;
      continue;
    }
    itens.emplace_back(msg[i + 1], msg.substr(i + 2, n - 1));
    i += 1 + n;
  }
  return itens;
}

// The product root of the module run as a program: its network name, audit directory,
// configuration files, products database and company "00000001".
inline void PreparaRaizPrograma(Raiz &raiz) {
  MakeDir(raiz / "aplic.win");
  raiz.Grava("plain.ini", "[nomecurtoimutavel]\r\n296=SAFRA\r\n");
  EXPECT_EQ(BM_IniSegCifra((raiz / "plain.ini").c_str(), (raiz / "aplic.win/comuniccnf.bin").c_str(),
                           "40596172"),
            1);
  unlink((raiz / "plain.ini").c_str());
  raiz.Grava("config/audit.ini", "[Geral]\r\nDiretorioAudit=\\morvo\\audit\r\n");
  raiz.Grava("config/morvocfg.ini", "[config]\r\nhabilitaticketreduzido=0\r\n");
  raiz.Grava("config/bandeiras.ini", "[Geral]\r\n");
  raiz.Grava("config/geral.001", "");
  raiz.Produtos({"00020002"});
  raiz.Empresa("00000001");
}

// The test's own IPC directory in the product root, for this process and its children.
inline std::string DefineIpc(const Raiz &raiz) {
  const std::string ipc = raiz / "ipc";
  mkdir(ipc.c_str(), 0700);
  setenv("MORVO_IPC_DIR", ipc.c_str(), 1);
  return ipc;
}

// The product root of the module run as a program, with its IPC directory (returned) and its
// "etc" and "tmp" directories.
inline std::string PreparaRaizProcesso(Raiz &raiz) {
  const std::string ipc = DefineIpc(raiz);
  MakeDir(raiz / "etc");
  MakeDir(raiz / "tmp");
  PreparaRaizPrograma(raiz);
  return ipc;
}

// Whether a log record is the module's.
inline int DoModulo(const void *r) { return RedeRegLog(static_cast<const RegLogSafra *>(r)) == REDE_SAFRA; }

// The module's log layout, as its start-up defines it; the status of the definition.
inline int DefineLogSafra() {
  return DefineEstruturaLog("dat", REGLOG_SAFRA_TAMANHO, "296", COMPLEMENTO_SAFRA_TAMANHO, RLS_NUMERO_COMPLEMENTO,
                            DoModulo, REDE_SAFRA, RLS_CARTAO, RLS_CARTAO_TAM, 0, 0);
}

// Company "00000001" with two BIN groups over the same card range (products "00020002" and
// "00030003") and its basic parameters.
inline void GravaEmpresaDuasFaixas(Raiz &raiz) {
  raiz.Parametros("00000001", {Range("1000", "00020002", "411111000", "411111999"),
                               Range("2000", "00030003", "411111000", "411111999")});
  raiz.Grava("config/safra/00000001/prm_bas.txt",
             "PRM_VERSION_BAS=\"010203040506\"\r\nTRM_MERCHANT=\"000000000000123\"\r\n"
             "TRM_TAXPAYER=\"12345678000199\"\r\nTRM_NAME=\"LOJA TESTE\"\r\n"
             "TRM_DATACODE=\"51010XXXX34C101\"\r\n#CUR_CODE=986\r\n");
}

}  // namespace safra_modulo_teste
