// fuzz_redecard_trata_resposta: libFuzzer target for the Redecard host answers handled whole,
// from the reader through the answer table (RespostaHostEntrada, or L0503's) to the message
// handlers: financial answers and their receipts, reversals (0430, 9310), the table load (0810:
// logon, blocks, the last block that signs, installs and reloads the parameter file), the key
// injection, the probe (0600) and the service order (9610).
//
// The fixture is one company ("00000001", merchant 012345678901234) in the process's product
// root: its parameter file for each layout written by the module's own table load, a pending
// transaction in the log (and an earlier sale that a cancellation's answer can mark) with its
// time-out entry.
//
// The first input byte chooses the layout (bit 0) and the pending transaction (the rest: its
// code, processing code, state, the time-out entry's codes, the company's load state); the
// other bytes are the answer as the driver link delivers it (the NII header, the MTI, the
// fields). An NSU of six or more characters in bit 11, and one of six in bit 125, become the
// pending transaction's; a bit 13 of four characters becomes the fixture's date, so answers
// reach the handlers whatever day the corpus was made.
//
// Everything an answer may change is put back after it: the log records, the time-out and
// reversal tables, the company's record, tables and load state, its files under the product
// root. A handler that inserts a record (the next 0800 of a load) has the log remade. The log is
// defined for the length of one answer, as the other targets of a process define theirs.
//
// Every PDV reply must go to the fixture's terminal and company with a header whose data length
// is the reply's and items that end exactly there; every host message the handlers send (the
// next 0800, the 0610) must be read back by the module's own reader.
//
// The runtime's seed value waits a millisecond so that two seeds taken back to back differ; every
// temporary file of an ini rewrite takes one, and the table load rewrites the company's file
// entry by entry. Here a counter keeps the seeds apart without the wait, and the log's commits
// skip their sync: neither changes what the handlers do.
//
// fuzz: wrap EnviaMensagemPdvLimpa
// fuzz: wrap EnviaMensagemPdv
// fuzz: wrap QD_RandomSeedValue
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "aguardando_redecard.h"
#include "carga_tabelas_redecard.h"
#include "cifraregistro.h"
#include "config_redecard.h"
#include "confempresa.h"
#include "data_redecard.h"
#include "desfaz_redecard.h"
#include "empacota_redecard.h"
#include "empresas_redecard.h"
#include "envia_host_redecard.h"
#include "fuzz_util.h"
#include "layout_redecard.h"
#include "leresp_redecard.h"
#include "log_redecard.h"
#include "montamsg_campos_redecard.h"
#include "nbibllog.h"
#include "nbibllog_interno.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"
#include "qd_mem.h"
#include "qd_random.h"
#include "raiz_produto.h"
#include "regioes_mascara.h"
#include "rot_arqs.h"
#include "tabelas_redecard.h"
#include "timeouts_redecard.h"
#include "trata_msg_host_redecard.h"

using namespace redecard;

namespace {

constexpr char kEmpresa[] = "00000001";
constexpr char kEstab[] = "012345678901234";
constexpr char kTerminal[] = "TERM0001";
constexpr char kCartao[] = "4761730000000010";
constexpr char kVersaoTabela[] = "0000000042";
constexpr char kNii[] = {0x00, 0x00, 0x50};

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

// ---- The pending transactions ------------------------------------------------------------------

struct Cenario {
  uint8_t codigo;             // the log record's transaction code
  const char *processamento;  // its processing code
  uint8_t estado;             // its state
  uint8_t codigoEntrada;      // the time-out entry's code (0: the transaction's)
  const char *mtiRequisicao;  // the request as sent
  uint8_t codigoA, codigoB;   // the time-out entry's codes A and B
  uint8_t chip;               // a chip transaction
  uint8_t estadoEmpresa, estadoCarga;
  char meioPagamento;         // '1' cash, '2' credit, '3' debit, or none
  uint8_t opcoes;             // OPCAO_ bits
  int32_t bloqueioCarga;      // BloqueioDaCargaTabela
  uint8_t desfazimento;       // the transaction is in the reversal retry table
};

// Options of a scenario: reprints on (HabilitaReimpressao), the company's reduced ticket, no
// customer copy, a sale approved offline by the chip (the complement's marker 131).
constexpr uint8_t OPCAO_REIMPRESSAO = 1, OPCAO_TICKET_REDUZIDO = 2, OPCAO_SEM_VIA_CLIENTE = 4,
                  OPCAO_OFFLINE_CHIP = 8;

constexpr uint8_t P = ESTADO_PENDENTE, ABERTA = EMPRESA_ABERTA, CONCLUIDA = CARGA_CONCLUIDA;
constexpr uint8_t R = OPCAO_REIMPRESSAO;

// The pending transactions an input's first byte chooses from (new ones go at the end: the
// corpus names them by their place).
const Cenario kCenarios[] = {
    // Sales: credit, debit, with withdrawal (chip), voucher, chip credit.
    {48, "003000", P, 0, "0200", 0, 0, 0, ABERTA, CONCLUIDA, 0, R, 0, 0},
    {32, "002000", P, 0, "0200", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    {48, "090000", P, 0, "0200", 0, 0, 1, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    {32, "183000", P, 0, "0200", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    {48, "003000", P, 0, "0200", 0, 0, 1, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    // Cancellation, pre-authorisation reversal, pre-authorisation, query, bill query.
    {35, "200000", P, 0, "0400", 0, 0, 0, ABERTA, CONCLUIDA, 0, R, 0, 0},
    {26, "003000", P, 0, "0400", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    {16, "003000", P, 0, "0100", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    {60, "383000", P, 0, "0100", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    {76, "933910", P, 0, "0100", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    // Bills: by card, in cash (9200), the bill service (9500); a deferred service.
    {71, "900800", P, 0, "0200", 0, 0, 0, ABERTA, CONCLUIDA, '2', 0, 0, 0},
    {64, "000800", P, 0, "9200", 0, 0, 0, ABERTA, CONCLUIDA, '1', 0, 0, 0},
    {100, "000080", P, 0, "9500", 0, 0, 0, ABERTA, CONCLUIDA, 0, R, 0, 0},
    {0x42, "003000", P, 0, "0200", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    // Sales summary (9060), 9080, service order (9600).
    {99, "", P, 0, "9060", 0, 0, 0, ABERTA, CONCLUIDA, 0, R, 0, 0},
    {109, "", P, 0, "9080", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    {107, "", P, 0, "9600", 0, 0, 0, ABERTA, CONCLUIDA, 0, R, 0, 0},
    // Reversals in the retry table: 0420, and a 9300 whose code B has 0x40.
    {CODIGO_DESFAZIMENTO, "003000", P, 0, "0420", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 1},
    {CODIGO_DESFAZIMENTO, "003000", P, 0, "9300", 0, 0x40, 0, ABERTA, CONCLUIDA, 0, 0, 0, 1},
    // An advice and an offline sale sent.
    {48, "003000", P, 130, "0220", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    {48, "003000", P, 131, "0220", 0, 0, 1, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    // Terminal opening and table load: logon, first block wanted, more blocks, last block, the
    // load blocked by configuration (1, 2).
    {CODIGO_ABERTURA_TERMINAL, "000000", P, 0, "0800", CODIGO_ABERTURA_TERMINAL, 0, 0, EMPRESA_ABRINDO,
     CARGA_NENHUMA, 0, 0, 0, 0},
    {CODIGO_CARGA_TABELAS, "000000", P, 0, "0800", CODIGO_CARGA_TABELAS, 0, 0, ABERTA, CARGA_INICIO, 0, 0, 0, 0},
    {CODIGO_CARGA_TABELAS, "000000", P, 0, "0800", CODIGO_ABERTURA_TERMINAL, 0, 0, ABERTA, CARGA_BLOCO, 0, 0, 0,
     0},
    {CODIGO_CARGA_TABELAS, "000000", P, 0, "0800", CODIGO_CARGA_TABELAS, 0, 0, ABERTA, CARGA_ULTIMO_BLOCO, 0, 0,
     0, 0},
    {CODIGO_CARGA_TABELAS, "000000", P, 0, "0800", CODIGO_CARGA_TABELAS, 0, 0, ABERTA, CONCLUIDA, 0, 0, 1, 0},
    {CODIGO_CARGA_TABELAS, "000000", P, 0, "0800", CODIGO_CARGA_TABELAS, 0, 0, ABERTA, CARGA_BLOCO, 0, 0, 2, 0},
    // 0800 with bit 3 (code 106), key injection.
    {106, "000000", P, 0, "0800", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    {103, "000000", P, 0, "0800", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    // An answer to a transaction no longer pending.
    {48, "003000", ESTADO_APROVADA, 0, "0200", 0, 0, 0, ABERTA, CONCLUIDA, 0, 0, 0, 0},
    // Receipts: the reduced ticket, no customer copy; the cancellation of an offline chip sale.
    {48, "003000", P, 0, "0200", 0, 0, 0, ABERTA, CONCLUIDA, 0, R | OPCAO_TICKET_REDUZIDO, 0, 0},
    {32, "002000", P, 0, "0200", 0, 0, 1, ABERTA, CONCLUIDA, 0, OPCAO_SEM_VIA_CLIENTE | OPCAO_TICKET_REDUZIDO, 0, 0},
    {35, "200000", P, 0, "0400", 0, 0, 1, ABERTA, CONCLUIDA, 0, OPCAO_OFFLINE_CHIP, 0, 0},
};
constexpr size_t kQuantidadeCenarios = sizeof kCenarios / sizeof *kCenarios;

// ---- The company's parameter file ----------------------------------------------------------------

std::string Entrada(int id, const std::string &dados) {
  char cabecalho[8];
  snprintf(cabecalho, sizeof cabecalho, "%02d%03zu", id, dados.size());
  return cabecalho + dados;
}

std::string Preenche(std::string t, size_t n, char c) {
  t.resize(n, c);
  return t;
}

// The blocks of a whole load: the terminal (referrals, the withdrawal and voucher approvals and
// the driver's echo on), two ranges, an issuer, an acquirer, an ICC entry, a CA key and an AID.
std::vector<std::string> BlocosCarga() {
  std::string terminal(603, '0');
  terminal[59] = terminal[60] = terminal[68] = terminal[72] = '1';
  memcpy(&terminal[142], "0030", 4);
  std::string issuer = Preenche("01VISA CREDITO       ", 74, '0');
  issuer[26] = issuer[27] = issuer[43] = '1';
  const std::string aid = "01" + std::string(172, 'A') + "003XYZ" + "002QR" + std::string(29, 'T');
  const std::string cabecalho = std::string("IN");
  return {cabecalho + ' ' + "001" + kVersaoTabela + Entrada(1, terminal) +
              Entrada(2, "4761730000000000476173999999999901") + Entrada(2, "5500000000000000559999999999999901"),
          cabecalho + ' ' + "002" + kVersaoTabela + Entrada(3, issuer) + Entrada(4, "01ACQ01") +
              Entrada(12, "01ICC01"),
          cabecalho + 'F' + "003" + kVersaoTabela + Entrada(14, "01CAKEY1") + Entrada(13, aid)};
}

std::string LeArquivo(const std::string &caminho) {
  std::string conteudo;
  FILE *f = fopen(caminho.c_str(), "rb");
  if (f == nullptr) return conteudo;
  char bloco[4096];
  size_t n;
  while ((n = fread(bloco, 1, sizeof bloco, f)) > 0) conteudo.append(bloco, n);
  fclose(f);
  return conteudo;
}

void RemoveArvore(const std::string &caminho) {
  nftw(caminho.c_str(), fuzz_util::RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// ---- The fixture ---------------------------------------------------------------------------------

const LayoutRedecard *const kLayouts[2] = {&LAYOUT_L0601, &LAYOUT_L0503};

struct Fixture {
  std::string raiz;
  ContextoRedecard *ctx = nullptr;
  EmpresaRedecard *empresa = nullptr;
  EmpresaRedecard modelo{};        // the company's record without tables
  EmpresaRedecard carregada[2]{};  // the same with the tables of each layout
  std::string parametros[2];       // the signed parameter file of each layout
  struct stat arquivo[2]{};        // that file as written
  char hoje[5] = {};
  char nsu[7] = {};       // the pending transaction
  char nsuVenda[7] = {};  // the sale a cancellation names
};

std::string DiretorioEmpresa(const Fixture &f) { return f.raiz + "/config/redecard/" + kEmpresa; }
std::string ArquivoParametros(const Fixture &f, int indice) {
  return DiretorioEmpresa(f) + "/" + kLayouts[indice]->radicalArquivo + ".ini";
}

// The two records of the log: the earlier sale, then the pending transaction (whose record is
// rewritten for each answer). Their NSUs.
bool InsereRegistros(Fixture &f) {
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  r.bytes[RLR_REDE] = REDE_REDECARD;
  r.bytes[RLR_CODIGO_TRN] = 48;
  r.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
  GravaCampoRegLog(&r, RLR_EMPRESA, 8, kEmpresa);
  GravaCampoRegLog(&r, RLR_ESTABELECIMENTO, 15, kEstab);
  GravaCampoRegLog(&r, RLR_DATA, 4, f.hoje);
  char nsu[7] = {};
  if (InsereLogRedecard(kEmpresa, &r, &c, f.hoje, LOG_SAIDA_NSU_STR, nsu, 0) != 0) return false;
  if (f.nsuVenda[0] != '\0' && memcmp(nsu, f.nsuVenda, 6) != 0) return false;
  memcpy(f.nsuVenda, nsu, 7);
  if (InsereLogRedecard(kEmpresa, &r, &c, f.hoje, LOG_SAIDA_NSU_STR, nsu, 0) != 0) return false;
  if (f.nsu[0] != '\0' && memcmp(nsu, f.nsu, 6) != 0) return false;
  memcpy(f.nsu, nsu, 7);
  return true;
}

// The log made again from nothing, with the fixture's two records at the same NSUs.
bool RefazLog(Fixture &f) {
  EncerraLog();
  RemoveArvore(f.raiz + "/log");
  if (DefineLog(&LAYOUT_L0601) != 0) return false;
  return InsereRegistros(f);
}

// The company's parameter file of the layout, written by the module's own load.
bool GeraParametros(Fixture &f, int indice) {
  ContextoRedecard *ctx = f.ctx;
  ctx->layout = kLayouts[indice];
  ctx->empresaAtual = f.empresa;
  const std::string logon = std::string("LG") + kVersaoTabela + "S";
  if (PegaDadosAdicionais0800(ctx, logon.data(), static_cast<uint32_t>(logon.size()), kTerminal) != 1) return false;
  for (const std::string &b : BlocosCarga())
    if (PegaDadosAdicionais0800(ctx, b.data(), static_cast<uint32_t>(b.size()), kTerminal) != 1) return false;
  if (TrataFimDaCarga(ctx) != 1 || InstalaTabelaCarga(ctx) != 0) return false;
  QD_InifileClear();
  f.parametros[indice] = LeArquivo(ArquivoParametros(f, indice));
  return !f.parametros[indice].empty();
}

// The layout's tables read from its file, as the company record the answers start from.
bool CarregaTabelas(Fixture &f, int indice) {
  EmpresaRedecard *e = f.empresa;
  *e = f.modelo;
  f.ctx->layout = kLayouts[indice];
  QD_InifileCacheClear();
  CarregaTabelaControle(f.ctx, e);
  if (!TabelasEmpresaCarregadas(e) || stat(ArquivoParametros(f, indice).c_str(), &f.arquivo[indice]) != 0)
    return false;
  f.carregada[indice] = *e;
  *e = f.modelo;
  return true;
}

// Whatever else answers leave under the product root: the load's work files, the EMV files,
// the driver's echo settings, reprint tickets, operator messages, the audit trail (closed first:
// the next record opens a new file).
void LimpaArquivos(Fixture &f) {
  if (DIR *d = opendir(DiretorioEmpresa(f).c_str())) {
    const std::string manter[2] = {std::string(kLayouts[0]->radicalArquivo) + ".ini",
                                   std::string(kLayouts[1]->radicalArquivo) + ".ini"};
    std::vector<std::string> remover;
    while (struct dirent *entrada = readdir(d)) {
      const std::string nome = entrada->d_name;
      if (nome != "." && nome != ".." && nome != manter[0] && nome != manter[1]) remover.push_back(nome);
    }
    closedir(d);
    for (const std::string &nome : remover) RemoveArvore(DiretorioEmpresa(f) + "/" + nome);
  }
  RemoveArvore(f.raiz + "/config/empresas");
  remove((f.raiz + "/config/confcom.ini").c_str());
  remove((f.raiz + "/log/tck_" + std::string(f.hoje) + ".005").c_str());
  RemoveArvore(f.raiz + "/tmp");
  FechaAudit();
  RemoveArvore(f.raiz + "/audit");
  QD_InifileCacheClear();
}

Fixture *CriaFixture() {
  static Fixture f;
  static int pronto = -1;
  if (pronto >= 0) return pronto == 1 ? &f : nullptr;
  pronto = 0;
  f.raiz = fuzz_util::FuzzRaizProduto();
  if (DefineDiretorioRaiz(nullptr) != 0) return nullptr;
  const std::string conflog = "[Log]\r\nPathLogsMorvo=" + f.raiz + "/log\r\n";
  fuzz_util::FuzzGravaArquivo(f.raiz + "/config/conflog.ini", reinterpret_cast<const uint8_t *>(conflog.data()),
                              conflog.size());
  QD_InifileCacheClear();
  DataHojeRedecard(f.hoje, nullptr);
  f.ctx = CriaContextoRedecard(&LAYOUT_L0601);
  if (f.ctx == nullptr) return nullptr;
  CarregaConfigGeral(&LAYOUT_L0601, &f.ctx->geral);
  LeAmbienteConstrutoresRedecard();
  if (DefineLog(&LAYOUT_L0601) != 0 || !InsereRegistros(f)) return nullptr;
  InsereEmpresaEstab(kEmpresa, kEstab);

  EmpresaRedecard *e = &f.ctx->empresas[0];
  f.ctx->numEmpresas = 1;
  memcpy(e->codigo, kEmpresa, 9);
  e->estado = EMPRESA_ABERTA;
  e->estadoCarga = CARGA_CONCLUIDA;
  // The configuration record: version 272, a 45-second host time-out, the merchant of network 5.
  e->confEmpresa = static_cast<uint8_t *>(QD_MemMallocZero(TAM_REG_CONF_EMPRESA));
  if (e->confEmpresa == nullptr) return nullptr;
  memset(e->confEmpresa, '0', TAM_REG_CONF_EMPRESA);
  QD_PutUInt16Le(e->confEmpresa, 272);
  e->confEmpresa[16] = 45;
  e->confEmpresa[17] = 0;
  memcpy(e->confEmpresa + 100 + 16 * REDE_REDECARD, kEstab, 15);
  e->config = CarregaConfigEmpresa(&LAYOUT_L0601, &f.ctx->geral, kEmpresa);
  if (e->config == nullptr) return nullptr;
  f.empresa = e;
  for (int i = 0; i < 2; ++i)
    if (!GeraParametros(f, i)) return nullptr;
  LiberaTabelasEmpresa(e);
  f.modelo = *e;
  for (int i = 0; i < 2; ++i)
    if (!CarregaTabelas(f, i)) return nullptr;
  LimpaArquivos(f);
  EncerraLog();
  pronto = 1;
  return &f;
}

// ---- Before and after each answer --------------------------------------------------------------

// After an answer: its layout's tables and file as they were when the answer replaced them (a
// load that ended), the files it left removed, the log made again when it grew.
void Restaura(Fixture &f, int indice) {
  EmpresaRedecard *e = f.empresa;
  for (int i = 0; i < 2; ++i) {
    struct stat st {};
    const struct stat &antes = f.arquivo[i];
    const bool mesmoArquivo = stat(ArquivoParametros(f, i).c_str(), &st) == 0 && st.st_ino == antes.st_ino &&
                              st.st_size == antes.st_size && st.st_mtim.tv_sec == antes.st_mtim.tv_sec &&
                              st.st_mtim.tv_nsec == antes.st_mtim.tv_nsec;
    const bool mesmasTabelas =
        i != indice || memcmp(&e->tabelas, &f.carregada[i].tabelas, sizeof e->tabelas) == 0;
    if (mesmoArquivo && mesmasTabelas) continue;
    // The answer's reload freed the tables it started with: those it loaded go too.
    if (i == indice) LiberaTabelasEmpresa(e);
    *e = f.modelo;
    Confere(fuzz_util::FuzzGravaArquivo(ArquivoParametros(f, i),
                                        reinterpret_cast<const uint8_t *>(f.parametros[i].data()),
                                        f.parametros[i].size()));
    Confere(CarregaTabelas(f, i));
  }
  *e = f.modelo;
  LimpaArquivos(f);
  // A handler that logged a new record (the next block's 0800) leaves a longer log.
  RegLogRedecard r{};
  ComplementoLogRedecard comp{};
  const unsigned proximo = (static_cast<unsigned>(strtoul(f.nsu, nullptr, 10)) + 1u) % 1000000u;
  char seguinte[7];
  snprintf(seguinte, sizeof seguinte, "%06u", proximo);
  if (LeLog(kEmpresa, &r, &comp, seguinte, f.hoje) == 0) Confere(RefazLog(f));
  EsvaziaTabTimeout();
  EsvaziaPdvsAguardando();
  InicializaTabDesfazimento();
  f.ctx->empresaAtual = nullptr;
  f.ctx->issuerAtual = nullptr;
  f.ctx->rangeAtual = nullptr;
}

// The pending transaction of the scenario: its record rewritten, its time-out entry, the sale
// its cancellation names.
void PreparaPendente(Fixture &f, const Cenario &c) {
  RegLogRedecard r{};
  ComplementoLogRedecard comp{};
  r.bytes[RLR_REDE] = REDE_REDECARD;
  r.bytes[RLR_CODIGO_TRN] = c.codigo;
  r.bytes[RLR_ESTADO] = c.estado;
  QD_PutUInt16Le(r.bytes + RLR_VERSAO, 0x0300);
  GravaCampoRegLog(&r, RLR_TERMINAL, 8, kTerminal);
  GravaCampoRegLog(&r, RLR_PDV, 3, "001");
  GravaCampoRegLog(&r, RLR_NSU, 6, f.nsu);
  GravaCampoRegLog(&r, RLR_EMPRESA, 8, kEmpresa);
  GravaCampoRegLog(&r, RLR_ESTABELECIMENTO, 15, kEstab);
  GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, c.processamento);
  GravaCampoRegLog(&r, RLR_VALOR, 12, "000000001000");
  GravaCampoRegLog(&r, RLR_VALOR_ADICIONAL, 12, "000000000500");
  GravaCampoRegLog(&r, RLR_DATA, 4, f.hoje);
  GravaCampoRegLog(&r, RLR_HORA, 6, "101010");
  GravaCampoRegLog(&r, RLR_MODO_ENTRADA, 3, c.chip ? "051" : "021");
  GravaCampoRegLog(&r, RLR_CARTAO, 16, "476173******0010");
  GravaCampoRegLog(&r, RLR_NSU_DESFEITO, 9, f.nsuVenda);
  if (c.meioPagamento != 0) r.bytes[RLR_MEIO_PAGAMENTO] = static_cast<uint8_t>(c.meioPagamento);
  r.bytes[RLR_SALDO_DISPONIVEL] = '1';
  GravaCampoComplemento(&comp, CLR_CODIGO_ISSUER, 2, "01");
  GravaCampoComplemento(&comp, CLR_NOME_ISSUER, 20, "VISA CREDITO");
  GravaCampoComplemento(&comp, CLR_DATA_REFERENCIADA, 4, f.hoje);
  if (c.opcoes & OPCAO_OFFLINE_CHIP) comp.bytes[CLR_CODIGO_REFERENCIADO] = 131;
  GravaCartaoCompactado(&comp, kCartao);
  Confere(GravaLogRedecard(kEmpresa, &r, &comp, f.nsu, f.hoje) == 0);

  RegLogRedecard venda = r;
  ComplementoLogRedecard compVenda = comp;
  venda.bytes[RLR_CODIGO_TRN] = 48;
  venda.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
  GravaCampoRegLog(&venda, RLR_NSU, 6, f.nsuVenda);
  GravaCampoRegLog(&venda, RLR_PROCESSAMENTO, 6, "003000");
  memset(venda.bytes + RLR_NSU_DESFEITO, 0, RLR_NSU_DESFEITO_TAM);
  Confere(GravaLogRedecard(kEmpresa, &venda, &compVenda, f.nsuVenda, f.hoje) == 0);

  EsvaziaTabTimeout();
  memset(&f.ctx->dados, 0, sizeof f.ctx->dados);
  f.ctx->dados.flagChipTimeout = c.chip;
  const std::string enviada = std::string(kNii, 3) + c.mtiRequisicao;
  Confere(insere_tab_timeout(f.ctx, kTerminal, f.nsu, 30, kEmpresa, c.codigoEntrada ? c.codigoEntrada : c.codigo,
                             "476173******0010", enviada.c_str(), kEstab, f.hoje, c.codigoA, c.codigoB,
                             nullptr) == 1);
  memset(&f.ctx->dados, 0, sizeof f.ctx->dados);
  InicializaTabDesfazimento();
  if (c.desfazimento) Confere(InsereTabDesfazimento(f.nsu, f.hoje, kEmpresa, 0) == 1);
}

// ---- What leaves the handlers --------------------------------------------------------------------

// A PDV reply: to the fixture's terminal and company; its data length is the header's and its
// items end exactly there.
void ConfereRespostaPdv(const void *mensagem, uint16_t tamanho) {
  const uint8_t *m = static_cast<const uint8_t *>(mensagem);
  Confere(m != nullptr && tamanho >= PDV_TAM_HEADER);
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(m);
  Confere(memcmp(h->terminal, kTerminal, 8) == 0 && memcmp(h->empresa, kEmpresa, 8) == 0);
  Confere(PdvTamDados(h) == tamanho - PDV_TAM_HEADER);
  size_t i = PDV_TAM_HEADER;
  while (i < tamanho) {
    Confere(i + 2 <= tamanho);
    const size_t n = m[i];
    size_t inicio = i + 2, dados = n - 1;
    Confere(n != 0);
    if (n == 1 && m[i + 1] == 'X') {
      Confere(i + 4 <= tamanho);
      dados = QD_LoadUInt16Le(m + i + 2);
      inicio = i + 4;
    }
    Confere(inicio + dados <= tamanho);
    i = inicio + dados;
  }
}

// A host message: the module's reader takes it back whole (after the NII header, when it has
// one).
void EnviaHostFuzz(uint8_t tipo, const char *id, const void *dados, uint16_t tamanho) {
  (void)id;
  Confere(tipo <= 6 && dados != nullptr && tamanho > 4 && tamanho <= TAM_AREA_MSG_HOST);
  std::vector<char> copia(static_cast<const char *>(dados), static_cast<const char *>(dados) + tamanho);
  IsoLeitura leitura;
  Confere(AnalisaMensagemIsoHost(copia.data(), tamanho, &leitura) == 1);
}

}  // namespace

extern "C" __attribute__((weak)) void __wrap_EnviaMensagemPdvLimpa(void *mensagem, uint16_t tamanho) {
  ConfereRespostaPdv(mensagem, tamanho);
  QD_MemWipe(mensagem, tamanho);
}

extern "C" __attribute__((weak)) void __wrap_EnviaMensagemPdv(const void *mensagem, uint16_t tamanho) {
  ConfereRespostaPdv(mensagem, tamanho);
}

extern "C" uint64_t __wrap_QD_RandomSeedValue(void) {
  static std::atomic<uint64_t> chamadas{0};
  return 0x9E3779B97F4A7C15ull * ++chamadas;
}

namespace {

QD_STATUS SemSincronizar(QD_FILE *) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 1 || tamanho - 1 > MAX_LEITURA_HOST) return 0;
  nbl::DefineFlushCommit(SemSincronizar);
  Fixture *f = CriaFixture();
  if (f == nullptr) {
    nbl::DefineFlushCommit(nullptr);
    return 0;
  }
  // The log is defined for this answer only: the process's other targets define theirs.
  Confere(DefineLog(&LAYOUT_L0601) == 0);
  const int indiceLayout = dados[0] & 1;
  const Cenario &c = kCenarios[(dados[0] >> 1) % kQuantidadeCenarios];
  ContextoRedecard *ctx = f->ctx;
  ctx->layout = kLayouts[indiceLayout];
  QD_RandomSeed(&ctx->aleatorio, 1);
  ctx->geral.habilitaGravacaoTrace = 1;  // no statistics file: the lines go nowhere
  ctx->geral.habilitaReimpressao = (c.opcoes & OPCAO_REIMPRESSAO) != 0;
  ctx->geral.bloqueioDaCargaTabela = c.bloqueioCarga;
  EmpresaRedecard *e = f->empresa;
  *e = f->carregada[indiceLayout];
  e->config->habilitaTicketReduzido = (c.opcoes & OPCAO_TICKET_REDUZIDO) != 0;
  e->config->linhasTicketReduzido = 4;
  e->imprimeTicketCliente = (c.opcoes & OPCAO_SEM_VIA_CLIENTE) == 0;
  e->estado = c.estadoEmpresa;
  e->estadoCarga = c.estadoCarga;
  IniciaAssinaturaTabela(e->assinatura);
  CargaTabelasRedecard *carga = EstadoCargaTabelas();
  memset(carga, 0, sizeof *carga);
  memcpy(carga->sequencia, "000", 4);
  PreparaPendente(*f, c);

  const size_t n = tamanho - 1;
  std::unique_ptr<uint8_t[]> copia = fuzz_util::FuzzCopia(dados + 1, n);
  char *mensagem = reinterpret_cast<char *>(copia.get());
  IsoLeitura leitura;
  if (n > 0 && AnalisaMensagemIsoHost(mensagem, static_cast<uint32_t>(n), &leitura) == 1) {
    const IsoCampoLido &b11 = leitura.campos[11], &b125 = leitura.campos[125], &b13 = leitura.campos[13];
    if (b11.dados != nullptr && b11.tamanho >= 6) memcpy(mensagem + (b11.dados - mensagem), f->nsu, 6);
    if (b125.dados != nullptr && b125.tamanho == 6) memcpy(mensagem + (b125.dados - mensagem), f->nsu, 6);
    if (b13.dados != nullptr && b13.tamanho == 4) memcpy(mensagem + (b13.dados - mensagem), f->hoje, 4);
  }
  EnviaMsgHostFn envio = g_enviaMsgHostRedecard;
  g_enviaMsgHostRedecard = EnviaHostFuzz;
  trata_msg_host(ctx, mensagem, static_cast<uint32_t>(n));
  g_enviaMsgHostRedecard = envio;
  LimpaRegioesMascara();
  Restaura(*f, indiceLayout);
  EncerraLog();
  nbl::DefineFlushCommit(nullptr);
  return 0;
}
