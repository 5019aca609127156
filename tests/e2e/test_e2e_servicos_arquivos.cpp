// The manager's services that work on files, end to end: the transaction-log query over fixture
// logs, pending request files forwarded to a fake module, and the administrative data written
// to the mirror log as export and capture records.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e_ambiente.h"
#include "protecao_cliente.h"

namespace {

constexpr size_t kTamRegistro = 214, kTamRegistroBsl = 592;

// A log record of `tamanho` bytes: state 2 (completed) unless told, the merchant, the network
// byte and recognisable bytes where the query reads.
std::string RegistroLog(size_t tamanho, const std::string &empresa, char marca, uint8_t estado = 2) {
  const bool bsl = tamanho == kTamRegistroBsl;
  std::string r(tamanho, '\0');
  r.replace(0, 8, std::string(8, marca));
  r.replace(12, 6, "123456");
  r.replace(19, 4, "4567");
  r[29] = static_cast<char>(estado);
  r[30] = '#';
  r.replace(45, 4, "WXYZ");
  r.replace(bsl ? 137 : 133, 6, "NSU001");
  r[bsl ? 144 : 140] = static_cast<char>(bsl ? 21 : 125);
  r.replace(bsl ? 189 : 185, 8, empresa);
  return r;
}

std::string Log(size_t tamanho, const std::vector<std::string> &registros) {
  std::string s(tamanho, 'H');  // record 0: the file's header
  for (const auto &r : registros) s += r;
  return s;
}

std::string Consulta(const std::vector<std::string> &campos, const std::string &empresa = "12345678") {
  return e2e::MontaRequisicao(0x0200, 1, 10, "00000001", empresa, campos, 0);
}

std::vector<std::string> ItensP(const e2e::Resposta &r) {
  std::vector<std::string> v;
  for (const auto &i : r.itens)
    if (i.first == 'P') v.push_back(i.second);
  return v;
}

TEST(E2eServicosArquivos, ConsultaLog) {
  e2e::Ambiente a;
  a.Configura({265});
  a.IniciaModulo(265);
  const std::string eu = "12345678", outro = "87654321";
  // The merchant's "dat" file (upper-case name, as the modules write it), the common directory's
  // "dat" with another merchant's record first, network 21's log with 592-byte records.
  a.Arquivo("log/empresas/12345678/LOG_0305.dat",
            Log(kTamRegistro, {RegistroLog(kTamRegistro, eu, 'a'),
                               RegistroLog(kTamRegistro, eu, 'b', 1),
                               RegistroLog(kTamRegistro, eu, 'c')}));
  a.Arquivo("log/LOG_0305.dat", Log(kTamRegistro, {RegistroLog(kTamRegistro, outro, 'd'),
                                                  RegistroLog(kTamRegistro, eu, 'e')}));
  a.Arquivo("log/LOG_0305.bsl", Log(kTamRegistroBsl, {RegistroLog(kTamRegistroBsl, eu, 'f')}));
  // What a merchant code or a date climbing out of the log directory would reach.
  a.Arquivo("x1/LOG_0305.dat", Log(kTamRegistro, {RegistroLog(kTamRegistro, "../../x1", 'z')}));
  // 4,100 completed records, then one in network 1's file of that day.
  std::string grande(kTamRegistro, 'H');
  for (int i = 0; i < 4100; ++i) grande += RegistroLog(kTamRegistro, eu, 'g');
  a.Arquivo("log/empresas/12345678/LOG_0307.dat", grande);
  a.Arquivo("log/empresas/12345678/LOG_0307.001", Log(kTamRegistro, {RegistroLog(kTamRegistro, eu, 'h')}));
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());

  e2e::Resposta r = pdv.Troca(Consulta({"", "20240305", "00000000", "1"}));
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0);
  auto p = ItensP(r);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0], "12345678aaaaaaaaWXYZ123456" "AP" "NSU001" "000004567" "035" "011" "00000001");

  r = pdv.Troca(Consulta({"0", "20240305", "00000001", "1"}));
  p = ItensP(r);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].substr(8, 8), "cccccccc");
  EXPECT_EQ(p[0].substr(49), "00000003");

  // The rest of the day: the common "dat" without the other merchant's record, then network
  // 21's record with its bytes 47-48 and 45-46.
  r = pdv.Troca(Consulta({"", "20240305", "00000003", "0"}));
  p = ItensP(r);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].substr(8, 8), "eeeeeeee");
  EXPECT_EQ(p[0].substr(49), "01000002");
  EXPECT_EQ(p[1].substr(8, 8), "ffffffff");
  EXPECT_EQ(p[1].substr(16, 4), "YZWX");
  EXPECT_EQ(p[1].substr(26, 2), "21");
  EXPECT_EQ(p[1].substr(49), "01005001");

  struct Caso {
    std::vector<std::string> campos;
    std::string empresa;
    int resultado;
    const char *texto;
  } casos[] = {
      {{"", "20240306", "00000000", "0"}, eu, 1, "Nao existe pendencia"},
      {{"", "20240305", "10000000", "0"}, eu, 1, "Nao existe pendencia"},
      {{"", "20240305", "02000000", "0"}, eu, 1, "Nao existe pendencia"},
      {{"5", "20240305", "00000000", "0"}, eu, 255, "Sub-funcao invalida"},
      {{"", "2024030", "00000000", "0"}, eu, 255, "Data Invalida"},
      {{"", "2024../a", "00000000", "0"}, eu, 255, "Data Invalida"},
      {{"", "20240305", "0000000", "0"}, eu, 255, "Chave invalida"},
  };
  for (const Caso &c : casos) {
    r = pdv.Troca(Consulta(c.campos, c.empresa));
    ASSERT_EQ(r.rc, 0) << c.campos[1] << " " << c.campos[2];
    EXPECT_EQ(r.resultado(), c.resultado) << c.campos[1] << " " << c.campos[2];
    EXPECT_EQ(r.Item('D'), c.texto) << c.campos[1] << " " << c.campos[2];
  }

  // A merchant code that climbs out of the log directory reads no file.
  r = pdv.Troca(Consulta({"", "20240305", "00000000", "0"}, "../../x1"));
  ASSERT_EQ(r.rc, 0);
  EXPECT_NE(r.resultado(), 0);
  EXPECT_TRUE(ItensP(r).empty());

  // 4,100 records: pages of the largest answer, listed up to record 0xFFF, then the next file.
  std::string chave = "00000000";
  std::vector<std::string> todos;
  for (int pagina = 0; pagina < 10; ++pagina) {
    r = pdv.Troca(Consulta({"", "20240307", chave, "0"}));
    ASSERT_EQ(r.rc, 0);
    if (r.resultado() != 0) break;
    EXPECT_LT(r.msg.size(), 65536u);
    EXPECT_EQ(e2e::U16(r.msg, 28), r.msg.size() - 30);
    p = ItensP(r);
    ASSERT_FALSE(p.empty());
    if (pagina == 0) {
      EXPECT_EQ(p.size(), 1109u);
    }
    todos.insert(todos.end(), p.begin(), p.end());
    chave = p.back().substr(49);
  }
  ASSERT_EQ(todos.size(), 4096u);
  EXPECT_EQ(todos[4094].substr(49), "00000fff");
  EXPECT_EQ(todos[4095].substr(8, 8), "hhhhhhhh");
  EXPECT_EQ(todos[4095].substr(49), "00001001");
  bool omitidos = false;
  for (const auto &reg : a.Audit())
    if (reg.tipo == 69 && reg.dados.find("5 registros nao listados") != std::string::npos &&
        reg.dados.find("log_0307.dat") != std::string::npos)
      omitidos = true;
  EXPECT_TRUE(omitidos);
}

// A protected purchase for `rede` of exactly `tamanho` bytes (a filler field makes it so).
std::string RequisicaoProtegida(int rede, size_t tamanho, std::string *plana) {
  std::string m = e2e::MontaRequisicao(
      0x0300, 1, 0x30, "00000001", "12345678",
      {std::to_string(rede), "ADM", "000000001000", "4111111111111111", "CMP:"}, 3);
  m = e2e::MontaRequisicao(0x0300, 1, 0x30, "00000001", "12345678",
                           {std::to_string(rede), "ADM", "000000001000", "4111111111111111",
                            "CMP:" + std::string(tamanho - m.size(), 'p')},
                           3);
  *plana = m;
  std::vector<uint8_t> buf(m.begin(), m.end());
  buf.resize(m.size() + 64);
  size_t novo = 0;
  if (PC_ProtegeMensagem(buf.data(), m.size(), buf.size(), PC_PROTECAO_ENCADEADA, &novo) != 0)
    return "";
  return std::string(reinterpret_cast<const char *>(buf.data()), novo);
}

int ContaEventos(e2e::Ambiente &a, uint8_t tipo) {
  int n = 0;
  for (const auto &reg : a.Audit())
    if (reg.tipo == tipo) {
      ++n;
      EXPECT_EQ(reg.dados.find("4111111111111111"), std::string::npos);
    }
  return n;
}

TEST(E2eServicosArquivos, Pendencias) {
  e2e::Ambiente a;
  a.Configura({265, 82});  // 82's module is never started: its link stays down
  morvo_test::MakeDir(a.Caminho("pendencia"));
  a.IniciaModulo(265);
  std::string plana;
  const std::string req = RequisicaoProtegida(265, 1024, &plana);
  ASSERT_EQ(req.size(), 1024u);
  a.Arquivo("pendencia/x.TMP", req);
  a.Arquivo("pendencia/a", std::string(20, 'a'));
  a.Arquivo("pendencia/b", req + std::string(476, 'G'));
  a.Arquivo("fora", req);
  ASSERT_EQ(symlink(a.Caminho("fora").c_str(), a.Caminho("pendencia/c").c_str()), 0);
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();

  auto recebidas = a.EsperaRegistros(265, [](const modulofalso::Registro &r) { return r.tipo == 'R'; }, 1, 20000);
  ASSERT_EQ(recebidas.size(), 1u) << a.SaidaTilbex();
  const std::string &m = recebidas[0].bytes;
  EXPECT_EQ(m.substr(2, 26), plana.substr(2, 26));
  EXPECT_NE(m.find("000000001000"), std::string::npos);
  EXPECT_NE(m.find(plana.substr(plana.size() - 100)), std::string::npos);
  EXPECT_EQ(m.find("GGG"), std::string::npos);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return !morvo_test::Exists(a.Caminho("pendencia/b")); }, 10000));
  EXPECT_TRUE(morvo_test::Exists(a.Caminho("pendencia/x.TMP")));
  EXPECT_TRUE(morvo_test::Exists(a.Caminho("pendencia/a")));
  EXPECT_TRUE(morvo_test::Exists(a.Caminho("pendencia/c")));
  EXPECT_EQ(ContaEventos(a, 80), 1);

  // For a network whose link is down: deleted, event 112.
  std::string plana82;
  a.Arquivo("pendencia/d", RequisicaoProtegida(82, 200, &plana82));
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return !morvo_test::Exists(a.Caminho("pendencia/d")); }, 10000));
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return ContaEventos(a, 112) == 1; }, 5000));
  EXPECT_EQ(a.RegistrosModulo(265).size(), 1u);  // the link never followed, "d" never forwarded
  EXPECT_TRUE(morvo_test::Exists(a.Caminho("pendencia/a")));
}

TEST(E2eServicosArquivos, PendenciasSemDiretorio) {
  e2e::Ambiente a;
  a.Configura({265});
  a.IniciaModulo(265);
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  std::string plana;
  a.Arquivo("pendencia/b", RequisicaoProtegida(265, 200, &plana));
  sleep(3);
  EXPECT_TRUE(morvo_test::Exists(a.Caminho("pendencia/b")));
  EXPECT_TRUE(a.RegistrosModulo(265).empty());
}

// A mirror-log record: its code and payload.
struct RegistroEspelho {
  uint16_t codigo;
  int32_t rede;
  std::string empresa, terminal, nsu, payload;
};

std::vector<RegistroEspelho> Espelho(e2e::Ambiente &a) {
  std::vector<RegistroEspelho> v;
  for (const std::string &n : morvo_test::List(a.Caminho("espelho.log"))) {
    const std::string c = morvo_test::ReadFile(a.Caminho("espelho.log/" + n));
    for (size_t pos = 0; pos + 4 <= c.size();) {
      const size_t resto = e2e::U16(c, pos);
      if (pos + 2 + resto > c.size()) break;
      const bool longo = e2e::U16(c, pos + 2) == 4096;
      if (longo)
        v.push_back({e2e::U16(c, pos + 6), e2e::U16(c, pos + 8), c.substr(pos + 46, 8),
                     c.substr(pos + 54, 8), c.substr(pos + 62, 6), c.substr(pos + 68, resto - 66)});
      else
        v.push_back({e2e::U16(c, pos + 2), 0, "", "", c.substr(pos + 42, 6),
                     c.substr(pos + 48, resto - 46)});
      pos += 2 + resto;
    }
  }
  return v;
}

std::vector<RegistroEspelho> DoCodigo(e2e::Ambiente &a, uint16_t codigo) {
  std::vector<RegistroEspelho> r;
  for (auto &e : Espelho(a))
    if (e.codigo == codigo) r.push_back(e);
  return r;
}

// Three 'h' items (sub-codes 1 to 3, network code at data 34) and an 'H' item, by the module.
std::string RoteiroCaptura() {
  std::string s = "trn 30 0\n";
  for (int i = 1; i <= 3; ++i)
    s += "h 0" + std::to_string(i) + "xxxxID0" + std::to_string(i) + "IDSEIS" + std::string(12, '.') +
         "NSU00" + std::to_string(i) + "0" + std::to_string(i) + "5\n";
  s += "H 00HIDHHIDSEI" + std::string(65, '.') + "NSUHHH" + std::string(10, '.') + "\n";
  return s;
}

void IniciaAdm(e2e::Ambiente &a, const std::string &exporta) {
  a.Configura({265});
  a.Arquivo("config/morvo.ini", "[EspelhoLog]\r\nGeraEspelhoLog=1\r\n");
  if (!exporta.empty()) a.Arquivo("config/ExportaDadosAdm.ini", exporta);
  a.IniciaModulo(265, false, RoteiroCaptura());
  a.IniciaTilbex();
}

// A version-3 purchase (tipo 1) or its confirmation (tipo 128) with administrative data.
std::string CompraAdm(const std::string &adm, uint8_t tipo = 1) {
  return e2e::MontaRequisicao(0x0300, tipo, 0x30, "00000001", "12345678",
                              {"265", adm, "000000001000", "4111111111111111"}, 3);
}

TEST(E2eServicosArquivos, DadosAdm) {
  e2e::Ambiente a;
  IniciaAdm(a, "");
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());

  std::vector<std::string> campos = {"1", "Adm:05032024;101112;A1;D1;B1;C1", "0", "123", "40"};
  for (int i = 0; i < 40; ++i) campos.push_back(std::to_string(1000 + i));
  e2e::Resposta r = pdv.Troca(e2e::MontaRequisicao(0x0200, 1, 85, "00000001", "12345678", campos, 0));
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0);
  auto exp = DoCodigo(a, 512);
  ASSERT_EQ(exp.size(), 1u);
  const std::string &e = exp[0].payload;
  ASSERT_EQ(e.size(), 584u);
  EXPECT_EQ(e.substr(2, 16), "1234567800000001");
  EXPECT_EQ(e.substr(18, 14), "20240305101112");
  EXPECT_EQ(e.substr(87, 15), "000000000000123");
  EXPECT_EQ(e2e::U16(e, 102), 32);
  EXPECT_EQ(e.substr(104, 15), "000000000001000");
  EXPECT_EQ(e.substr(104 + 31 * 15, 15), "000000000001031");

  // Day first: stored year first and forwarded so; the request and the reply's four items.
  r = pdv.Troca(CompraAdm("Adm:05032024;101112;IDA;IDD;IDB;IDC"), 20000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  auto reqs = a.EsperaRegistros(
      265, [](const modulofalso::Registro &x) { return x.tipo == 'R' && x.bytes[3] == 0x30; }, 1,
      10000);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].bytes.find("Adm:20240305;101112;IDA;IDD;IDB;IDC"), std::string::npos);
  // The reply's three 'h' items and its 'H' item.
  auto cap = DoCodigo(a, 516);
  ASSERT_EQ(cap.size(), 4u);
  for (const auto &c : cap) {
    ASSERT_EQ(c.payload.size(), 135u);
    EXPECT_EQ(c.payload.substr(0, 8), "00000001");
    EXPECT_EQ(c.payload.substr(22, 14), "20240305101112");
    EXPECT_EQ(c.empresa, "********");
    EXPECT_EQ(c.terminal, "12345678");
  }
  EXPECT_EQ(cap[0].rede, 15);
  EXPECT_EQ(cap[0].payload.substr(8, 10), "ID01IDSEIS");
  EXPECT_EQ(cap[0].nsu, "NSU001");
  EXPECT_EQ(cap[3].rede, 265);
  EXPECT_EQ(cap[3].payload.substr(8, 10), "HIDHHIDSEI");
  EXPECT_EQ(cap[3].nsu, "NSUHHH");

  // Commas, and identifier D of 35 characters: records of 144 bytes.
  const std::string d35(35, 'D');
  r = pdv.Troca(CompraAdm("Adm:05,03,24;101112;IDA;" + d35 + ";IDB;IDC"), 20000);
  ASSERT_EQ(r.rc, 0);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return DoCodigo(a, 520).size() >= 4; }, 5000));
  auto longos = DoCodigo(a, 520);
  ASSERT_EQ(longos.size(), 4u);
  for (const auto &c : longos) {
    ASSERT_EQ(c.payload.size(), 144u);
    EXPECT_EQ(c.payload.substr(22, 8), "20240305");
    EXPECT_EQ(c.payload.substr(22 + 14 + 63, 35), d35);
  }

  // The confirmation's own capture: the request's code, its third field's identifier and NSU.
  ASSERT_EQ(pdv.Envia(CompraAdm("Adm:05032024;101112;IDA;IDD;IDB;IDC", 128)), 0);
  auto da_confirmacao = [&] {
    for (const auto &c : DoCodigo(a, 516))
      if (c.rede == 265 && c.payload.substr(8, 10) == "0000000000" && c.nsu == "000010") return true;
    return false;
  };
  EXPECT_TRUE(morvo_test::WaitUntil(da_confirmacao, 10000));
}

TEST(E2eServicosArquivos, NaoExportaDadosAdm) {
  e2e::Ambiente a;
  IniciaAdm(a, "[Geral]\r\nNaoExportaDadosAdm=1\r\n");
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  e2e::Resposta r = pdv.Troca(e2e::MontaRequisicao(
      0x0200, 1, 85, "00000001", "12345678", {"1", "Adm:05032024;101112;A;D;B;C", "0", "9"}, 0));
  ASSERT_EQ(r.resultado(), 0) << a.SaidaTilbex();
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return DoCodigo(a, 512).size() == 1; }, 5000));
  ASSERT_EQ(pdv.Envia(CompraAdm("Adm:20240305;101112;IDA;IDD;IDB;IDC", 128)), 0);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return DoCodigo(a, 516).size() == 1; }, 10000));
  // A purchase's reply reaches the PDV after its captures would have been written.
  e2e::Pdv outro(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(outro.conectado());
  r = outro.Troca(CompraAdm("Adm:20240305;101112;IDA;IDD;IDB;IDC"), 20000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0);
  EXPECT_EQ(DoCodigo(a, 516).size(), 1u);  // the request's capture only
}

}  // namespace
