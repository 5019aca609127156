// Build plus parse of a Redecard 0200 (code 48: track 2, bits 47 and 48, a PIN block, about 200
// characters of chip data) on one core: monta_msg_host behind its NII header, then every field
// located again by AnalisaMensagemIsoHost. The builders here are plain stand-ins that hand a
// prepared value to MontaCampoIso (the module's own builders read the same values out of the
// transaction's records), so the figure is the writer, the registry, the track rule and the
// reader; with argument 1 the issuer also checks the track's expiry. The module's benchmarks
// take the layout as their last argument (0 L0601, 1 L0503). Held against Safra's 1200 (the same engine, Safra's real builders) in the same run:
// the aim is no fewer msgs/s, and 0 allocations.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "../redecard/tests/linhas_trocadas_teste.h"
#include "alocacoes_bench.h"
#include "data_redecard.h"
#include "intercom.h"
#include "interpdv.h"
#include "libcomdrivers.h"
#include "qd_string.h"
#include "iso_le.h"
#include "msgqueue.h"
#include "plat_mailslot.h"
#include "log_redecard.h"
#include "morvo_test_files.h"
#include "nbibllog.h"
#include "raiz_produto.h"
#include "timeouts_redecard.h"
#include "trata_msg_host_redecard.h"
#include <string>
#include "layout_redecard.h"
#include "leresp_redecard.h"
#include "montamsg.h"
#include "montamsg_redecard.h"
#include "confirmacao_redecard.h"
#include "montamsg_campos_redecard.h"

using namespace redecard;

namespace {

template <size_t N>
void Copia(char (&destino)[N], const char *texto) {
  snprintf(destino, N, "%s", texto);
}

// The layout a benchmark's argument names: 0 L0601, 1 L0503.
const LayoutRedecard *LayoutArgumento(const benchmark::State &state, int indice) {
  return state.range(indice) != 0 ? &LAYOUT_L0503 : &LAYOUT_L0601;
}

// ---- Stand-in builders of the code-48 row -------------------------------------------------------

DadosTrnPdv &Dados(IsoMontagem *m) { return ContextoMonta(m)->modulo->dados; }

int Texto(IsoMontagem *m, uint8_t indice, const char *texto) {
  return MontaCampoIso(m, texto, static_cast<uint32_t>(strlen(texto)), indice);
}
// A constant's length is known where it is written.
template <size_t N>
int Literal(IsoMontagem *m, uint8_t indice, const char (&texto)[N]) {
  return MontaCampoIso(m, texto, N - 1, indice);
}
// A field of the transaction data, its length found within the field.
template <size_t N>
int CampoDados(IsoMontagem *m, uint8_t indice, const char (&campo)[N]) {
  return MontaCampoIso(m, campo, static_cast<uint32_t>(strnlen(campo, N)), indice);
}

// A deferred value: zeros now, its place kept for the log insertion.
template <int kMarcador>
int Marcado(IsoMontagem *m, uint8_t indice) {
  m->marcadores[kMarcador] = IsoPosicaoEscrita(m);
  return Literal(m, indice, "0");
}

int Processamento(IsoMontagem *m, uint8_t i) {
  return CampoDados(m, i, ContextoMonta(m)->processamentoPadrao);
}
int Valor(IsoMontagem *m, uint8_t i) { return CampoDados(m, i, Dados(m).valor); }
int Validade(IsoMontagem *m, uint8_t i) { return CampoDados(m, i, Dados(m).validade); }
int ModoEntrada(IsoMontagem *m, uint8_t i) { return Literal(m, i, "051"); }
int Sequencia(IsoMontagem *m, uint8_t i) { return CampoDados(m, i, Dados(m).sequenciaCartao); }
int Bin(IsoMontagem *m, uint8_t i) { return MontaCampoIso(m, Dados(m).cartao, 6, i); }
int Trilha2(IsoMontagem *m, uint8_t i) { return CampoDados(m, i, Dados(m).cartao); }
int Terminal(IsoMontagem *m, uint8_t i) {
  return MontaCampoIso(m, ContextoMonta(m)->modulo->areas.requisicao + 4, 8, i);
}
int Estabelecimento(IsoMontagem *m, uint8_t i) { return Literal(m, i, "000000012345678"); }
int SemTrilha1(IsoMontagem *m, uint8_t i) { return IsoDescartaCampo(m, i); }
int Bit47(IsoMontagem *m, uint8_t i) {
  return Literal(m, i, "0020043001L0601QD0030100000000000000050100000000010020061.3.24");
}
int Bit48(IsoMontagem *m, uint8_t i) { return Literal(m, i, "0N              SN03025R1123000"); }
int Moeda(IsoMontagem *m, uint8_t i) { return Literal(m, i, "076"); }
int PinBlock(IsoMontagem *m, uint8_t i) {
  static const uint8_t kBloco[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  char *inicio = IsoPosicaoEscrita(m);
  const int st = MontaCampoIso(m, kBloco, sizeof kBloco, i);
  if (st == 0) IsoMascaraCampo(m, inicio, 16);
  return st;
}
int Chip(IsoMontagem *m, uint8_t i) { return CampoDados(m, i, Dados(m).dadosChip); }
int Bit61(IsoMontagem *m, uint8_t i) { return Literal(m, i, "00000000008"); }
int Bit63(IsoMontagem *m, uint8_t i) { return Literal(m, i, "0"); }
int Bit123(IsoMontagem *m, uint8_t i) { return Literal(m, i, "L0601QD"); }
int Bit124(IsoMontagem *m, uint8_t i) { return Texto(m, i, m->argumento); }

// The 0200's fields built by the stand-ins above (the engine's own cost, without the module's
// look-ups); the rows' other builders stay.
IsoConstrutor ConstrutorSubstituto(IsoConstrutor real) {
  const std::pair<IsoConstrutor, IsoConstrutor> kTrocas[] = {
      {MontaBit3, Processamento},
      {MontaBit4, Valor},
      {MontaBit7Posicao, Marcado<MARCA_BIT7>},
      {MontaBit7, Marcado<MARCA_BIT7>},
      {MontaBit11, Marcado<MARCA_BIT11>},
      {MontaBit12, Marcado<MARCA_BIT12>},
      {MontaBit13, Marcado<MARCA_BIT13>},
      {MontaBit14, Validade},
      {MontaBit22, ModoEntrada},
      {MontaBit23, Sequencia},
      {MontaBit32, Bin},
      {MontaBit35Trilha2, Trilha2},
      {MontaBit41, Terminal},
      {MontaBit42Alternativo, Estabelecimento},
      {MontaBit45Trilha1, SemTrilha1},
      {MontaBit47, Bit47},
      {MontaBit48Credito, Bit48},
      {MontaBit49, Moeda},
      {MontaBit52Senha, PinBlock},
      {MontaBit55Chip, Chip},
      {MontaBit61, Bit61},
      {MontaBit63, Bit63},
      {MontaBit123, Bit123},
      {MontaBit124, Bit124}};
  for (const auto &t : kTrocas)
    if (t.first == real) return t.second;
  return real;
}

constexpr char kChip[] =
    "5F3401019F2701809F260811223344556677889F360200129F10120110A000032200000000000000000000"
    "00FF9A032612139C01005F2A0209869F020600000000150082025C009F3303E0F8C89F3704123456789F1A"
    "020076950500000080005A084111111111111111";

void BM_Redecard0200MontaELe(benchmark::State &state) {
  const redecard_teste::LayoutComConstrutores substitutos(*LayoutArgumento(state, 1), ConstrutorSubstituto);
  ContextoRedecard *modulo = CriaContextoRedecard(substitutos.layout());
  static char acquirer[TAM_REG_ACQUIRER];
  memset(acquirer, '0', sizeof acquirer - 1);
  memcpy(acquirer + 80, "000050", 6);
  static EmpresaRedecard empresa{};
  empresa.tabelas.acquirers = {acquirer, 1, TAM_REG_ACQUIRER};
  static RegIssuer issuer{};
  memset(issuer.texto, '0', TAM_REG_ISSUER - 1);
  memcpy(issuer.texto, "01", 2);
  // Argument 1: the issuer checks the track's expiry (the rule reads the clock per build).
  issuer.texto[ISSUER_VALIDA_VENCIMENTO] = state.range(0) != 0 ? '1' : '0';
  modulo->empresaAtual = &empresa;
  modulo->issuerAtual = &issuer;
  AreasRedecard &a = modulo->areas;
  a.requisicao[0] = 0x06;
  a.requisicao[1] = 0x02;
  a.requisicao[3] = 48;
  memcpy(a.requisicao + 4, "TERM0001", 8);
  static const char kCorpo[] = "ESPEC:QD01\0OPR:JOAO";
  memcpy(a.requisicao + 30, kCorpo, sizeof kCorpo);
  a.tamRequisicao = static_cast<uint16_t>(30 + sizeof kCorpo);
  a.requisicao[28] = static_cast<uint8_t>(sizeof kCorpo);
  a.regLog.bytes[RLR_CODIGO_TRN] = 48;
  DadosTrnPdv &d = modulo->dados;
  Copia(d.cartao, "4111111111111111=4912101123456789");
  Copia(d.valor, "000000001500");
  Copia(d.validade, "4912");
  Copia(d.sequenciaCartao, "001");
  Copia(d.dadosChip, kChip);
  ContextoMontaRedecard ctx{};
  ctx.modulo = modulo;
  static char mensagem[TAM_AREA_MSG_HOST];
  static IsoLeitura leitura;
  const uint8_t codigo = 48;
  // One build before counting: the first reading of the clock's time zone allocates.
  if (monta_msg_host(&ctx, BUSCA_POR_CODIGO, &codigo, mensagem, sizeof mensagem, nullptr) != 0) {
    state.SkipWithError("build failed");
    return;
  }
  uint32_t tamanho = 0;
  const uint64_t antes = g_alocacoes.load();
  for (auto _ : state) {
    if (monta_msg_host(&ctx, BUSCA_POR_CODIGO, &codigo, mensagem, sizeof mensagem, nullptr) !=
            0 ||
        AnalisaMensagemIsoHost(mensagem, ctx.tamanho, &leitura) != 1) {
      state.SkipWithError("build or parse failed");
      break;
    }
    tamanho = ctx.tamanho;
    benchmark::DoNotOptimize(leitura.campos[55].dados);
  }
  const uint64_t alocacoes = g_alocacoes.load() - antes;
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
  state.counters["bytes"] = tamanho;
  state.counters["alocacoes"] = static_cast<double>(alocacoes);
  empresa.tabelas.acquirers = {};
  DestroiContextoRedecard(&modulo);
}
BENCHMARK(BM_Redecard0200MontaELe)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"vencimento", "l0503"});

// The reference of the same run: Safra's 1200 of builder code '0' (track 2, PIN block, chip
// data) with its real builders, as bench_iso8583_safra measures it.
void BM_ReferenciaSafra1200MontaELe(benchmark::State &state) {
  safra::RegEmpresa empresa{};
  Copia(empresa.conf.codigoEstabelecimento, "000000012345678");
  Copia(empresa.conf.terminalLogico, "TL000001");
  Copia(empresa.cnpj, "12345678000199");
  Copia(empresa.posDataCode, "510101513344101");
  Copia(empresa.moeda, "986");
  safra::DadosTrnSafra modelo{};
  modelo.codigoInterno = 48;
  modelo.tipoDadosCartao = '1';
  modelo.chip = 1;
  Copia(modelo.codigoProcessamento, "003000");
  Copia(modelo.cartao, ";4111111111111111=25121011234?");
  Copia(modelo.valor, "1500");
  Copia(modelo.parcelas, "03");
  Copia(modelo.pinBlock, "0123456789ABCDEF");
  Copia(modelo.aid, "A0000000031010");
  Copia(modelo.dadosChip, kChip);
  safra::RegLogSafra log{};
  safra::DadosTrnSafra trn;
  safra::ContextoMontaSafra ctx{};
  ctx.trn = &trn;
  ctx.log = &log;
  ctx.empresa = &empresa;
  ctx.codigoTrn = 48;
  static char mensagem[SAFRA_TAMANHO_FRAME];
  static IsoLeitura leitura;
  for (auto _ : state) {
    memcpy(&trn, &modelo, sizeof trn);  // the build wipes the PIN block it sent
    if (safra::monta_msg_iso(&ctx, MONTA_POR_CODIGO, "0", mensagem, sizeof mensagem) != 0 ||
        IsoLeMensagem(safra::LayoutSafra(), mensagem, ctx.montagem.tamanho, &leitura) != 0) {
      state.SkipWithError("build or parse failed");
      break;
    }
    benchmark::DoNotOptimize(leitura.campos[55].dados);
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReferenciaSafra1200MontaELe);

// ---- What the module's benchmarks share --------------------------------------------------------

// A scratch product root (MORVO_DIR) with its config directory and, with `comLog`, the module's
// transaction log (the L0601 layout) under it; `ok` false when the log could not be defined.
struct RaizBench {
  morvo_test::ScratchRoot raiz;
  bool comLog;
  bool ok = true;
  RaizBench(bool log, const LayoutRedecard *layout) : comLog(log) {
    DefineDiretorioRaiz(nullptr);
    morvo_test::MakeDir(raiz / "config");
    if (!comLog) return;
    morvo_test::WriteFile(raiz / "config/conflog.ini",
                          "[Log]\r\nPathLogsMorvo=" + (raiz / "log") + "\r\n");
    ok = DefineLog(layout) == 0;
  }
  ~RaizBench() {
    if (comLog) EncerraLog();
  }
  RaizBench(const RaizBench &) = delete;
  RaizBench &operator=(const RaizBench &) = delete;
};

// The manager's reply queue of the module's network in the root's ipc directory, read in this
// process outside the timing, with the module's PDV link open on it; `ok` false when the queue
// could not be made. `lidas` counts the replies read.
struct FilaGerente {
  PLAT_MAILSLOT *gerente = nullptr;
  bool ok = false;
  uint32_t lidas = 0;
  explicit FilaGerente(const morvo_test::ScratchRoot &raiz) {
    mkdir((raiz / "ipc").c_str(), 0700);
    setenv("MORVO_IPC_DIR", (raiz / "ipc").c_str(), 1);
    char nomeResposta[PDV_TAM_NOME_FILA], sistema[QD_MSGQUEUE_SYSNAME_MAX + 1];
    MontaNomeFilaPdv(nomeResposta, sizeof nomeResposta, PDV_PREFIXO_FILA_RESPOSTA, REDE_REDECARD);
    QD_MsgQueueSystemName(sistema, sizeof sistema, nomeResposta, QD_MSGQUEUE_MAILSLOT);
    ok = PLAT_MailslotCreate(&gerente, sistema) == 0;
    if (ok) inicia_comunicacao_pdv(1, REDE_REDECARD, 1);
  }
  // Reads every reply waiting.
  void Esvazia() {
    static uint8_t lido[PLAT_MAILSLOT_MSG_MAX + 16];
    size_t n = 0;
    while (PLAT_MailslotWait(gerente, nullptr, 0) == 0 &&
           PLAT_MailslotReceive(gerente, lido, sizeof lido, &n) == 0)
      ++lidas;
  }
  ~FilaGerente() {
    if (ok) {
      FinalizaComunicacaoPdv();
      PLAT_MailslotClose(gerente);
    }
    unsetenv("MORVO_IPC_DIR");
  }
  FilaGerente(const FilaGerente &) = delete;
  FilaGerente &operator=(const FilaGerente &) = delete;
};

// The module's context holding one open company "00000001" in memory in place of the companies
// it read: its terminal record filled with `preenchimento`, its configuration defaulted. The
// context gets its own list back before it goes.
struct EmpresaBench {
  ContextoRedecard *modulo;
  EmpresaRedecard *empresasContexto;
  int numContexto, capContexto;
  char terminal[TAM_REG_TERMINAL] = {};
  ConfigEmpresaRedecard config{};
  EmpresaRedecard empresa{};
  EmpresaBench(char preenchimento, const LayoutRedecard *layout)
      : modulo(CriaContextoRedecard(layout)),
        empresasContexto(modulo->empresas),
        numContexto(modulo->numEmpresas),
        capContexto(modulo->capEmpresas) {
    memset(terminal, preenchimento, sizeof terminal - 1);
    memcpy(empresa.codigo, "00000001", 9);
    empresa.estado = EMPRESA_ABERTA;
    empresa.tabelas.terminal = terminal;
    empresa.config = &config;
    modulo->empresas = &empresa;
    modulo->numEmpresas = 1;
    modulo->capEmpresas = 1;
  }
  ~EmpresaBench() {
    modulo->empresaAtual = nullptr;
    modulo->empresas = empresasContexto;
    modulo->numEmpresas = numContexto;
    modulo->capEmpresas = capContexto;
    DestroiContextoRedecard(&modulo);
  }
  EmpresaBench(const EmpresaBench &) = delete;
  EmpresaBench &operator=(const EmpresaBench &) = delete;
};

// The fixture of the module's benchmarks: the root (with the transaction log when `comLog`),
// the manager's reply queue when `comFila`, and the company in memory, taken down in the
// reverse order.
struct Bancada {
  RaizBench raiz;
  std::unique_ptr<FilaGerente> fila;
  EmpresaBench contexto;
  Bancada(bool comLog, bool comFila, char preenchimento, const LayoutRedecard *layout)
      : raiz(comLog, layout),
        fila(comFila && raiz.ok ? std::make_unique<FilaGerente>(raiz.raiz) : nullptr),
        contexto(preenchimento, layout) {}
  // Whether all of it was made; if not, the benchmark is skipped with what was not.
  bool Pronta(benchmark::State &state) const {
    const char *falha = !raiz.ok ? "log" : fila != nullptr && !fila->ok ? "reply queue" : nullptr;
    if (falha != nullptr) state.SkipWithError(falha);
    return falha == nullptr;
  }
};

// A credit sale's log record (code 48, 10.00, company "00000001", terminal "TERM0001", PDV
// "001", dated `hoje`) in `estado`.
RegLogRedecard RegistroVenda(uint8_t estado, const char *hoje) {
  RegLogRedecard reg{};
  reg.bytes[RLR_REDE] = REDE_REDECARD;
  reg.bytes[RLR_CODIGO_TRN] = 48;
  reg.bytes[RLR_ESTADO] = estado;
  GravaCampoRegLog(&reg, RLR_TERMINAL, 8, "TERM0001");
  GravaCampoRegLog(&reg, RLR_PDV, 3, "001");
  GravaCampoRegLog(&reg, RLR_EMPRESA, 8, "00000001");
  GravaCampoRegLog(&reg, RLR_ESTABELECIMENTO, 15, "012345678901234");
  GravaCampoRegLog(&reg, RLR_PROCESSAMENTO, 6, "003000");
  GravaCampoRegLog(&reg, RLR_VALOR, 12, "000000001000");
  GravaCampoRegLog(&reg, RLR_DATA, 4, hoje);
  return reg;
}

// ---- An 0210 approval to its PDV reply ----------------------------------------------------------

// One answer per iteration: an 0210 "00" with a 300-character host receipt read by
// trata_msg_host into its heap area, matched to its time-out entry, its log record read and
// rewritten (the real log in a scratch root), the receipt printed and the reply built and
// handed to the PDV link (not open here: the send is dropped). Between iterations, outside the
// timing, the record goes back to state 1 and its time-out entry back in. Beside the parse
// above: the answer's cost over taking it apart.
void BM_Resposta0210(benchmark::State &state) {
  Bancada bancada(true, true, ' ', LayoutArgumento(state, 0));
  if (!bancada.Pronta(state)) return;
  FilaGerente &fila = *bancada.fila;
  ContextoRedecard *modulo = bancada.contexto.modulo;
  char hoje[5];
  DataHojeRedecard(hoje, nullptr);
  RegLogRedecard reg = RegistroVenda(ESTADO_PENDENTE, hoje);
  ComplementoLogRedecard comp{};
  char nsu[7] = {};
  if (InsereLogRedecard("00000001", &reg, &comp, hoje, LOG_SAIDA_NSU_STR, nsu, 0) != 0) {
    state.SkipWithError("insert");
    return;
  }
  const RegLogRedecard pendente = reg;
  char recibo[302];
  memset(recibo, 'R', sizeof recibo - 1);
  recibo[0] = 'F';
  for (size_t i = 38; i < sizeof recibo - 1; i += 39) recibo[i] = '@';
  recibo[sizeof recibo - 1] = '\0';
  // Bits 11, 12, 13, 39, 42, 62 and 127: the fields follow the bitmap in bit order.
  std::string msg(3, '\0');
  msg[2] = 0x50;
  msg += "0210";
  msg += "8038000002400004" "0000000000000002";
  msg += nsu;
  msg += "123456";
  msg += hoje;
  msg += "00";
  msg += "012345678901234";
  char tam[8];
  snprintf(tam, sizeof tam, "%03zu", strlen(recibo));
  msg += tam;
  msg += recibo;
  msg += "009123456789";  // bits 105-127 carry a 3-digit length
  const std::string nii = std::string(3, '\0') + "0200";
  uint64_t alocacoes = 0;
  uint32_t respostas = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fila.Esvazia();
    RegLogRedecard r = pendente;
    GravaLogRedecard("00000001", &r, &comp, nsu, hoje);
    insere_tab_timeout(modulo, "TERM0001", nsu, 30, "00000001", 48, "476173******0010", nii.c_str(),
                       "012345678901234", hoje, 0, 0, nullptr);
    const uint64_t antes = g_alocacoes.load();
    state.ResumeTiming();
    trata_msg_host(modulo, msg.data(), static_cast<uint32_t>(msg.size()));
    alocacoes += g_alocacoes.load() - antes;
    respostas += QuantidadeTabTimeout() == 0;
  }
  EsvaziaTabTimeout();
  if (respostas != state.iterations() || fila.lidas + 1 < state.iterations())
    state.SkipWithError("an answer was not handled or not sent");
  state.counters["answers/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  state.counters["alocacoes/answer"] =
      static_cast<double>(alocacoes) / static_cast<double>(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_Resposta0210)->Arg(0)->Arg(1)->ArgName("l0503");


}  // namespace

BENCHMARK_MAIN();

// ---- The code-48 0200 by the module's own builders -----------------------------------------------

#include "montamsg_campos_redecard.h"

namespace {

// The PDV request header of the module's own builds: version 0x0206, the code, terminal
// "TERM0001", company "00000001", then the body (n bytes, its NULs included).
void RequisicaoBench(ContextoRedecard *modulo, uint8_t codigo, const char *corpo, size_t n) {
  uint8_t *req = reinterpret_cast<uint8_t *>(modulo->areas.requisicao);
  req[0] = 0x06;
  req[1] = 0x02;
  req[2] = 1;
  req[3] = codigo;
  memcpy(req + 4, "TERM0001", 8);
  memcpy(req + 20, "00000001", 8);
  memcpy(req + 30, corpo, n);
  modulo->areas.tamRequisicao = static_cast<uint16_t>(30 + n);
}

// Builds of one request by the registered builders, each from `dados` and a cleared log record
// and complement, timed alone: builds/s and allocations per build. The key is a code (porMti 0)
// or an MTI.
void MedeMontagem(benchmark::State &state, ContextoRedecard *modulo, const DadosTrnPdv &dados,
                  uint8_t codigoLog, int porMti, const void *chave, const uint8_t *nii) {
  static char buffer[4096];
  uint64_t alocacoes = 0;
  int falhas = 0;
  for (auto _ : state) {
    state.PauseTiming();
    modulo->dados = dados;
    memset(&modulo->areas.regLog, 0, sizeof modulo->areas.regLog);
    memset(&modulo->areas.complemento, 0, sizeof modulo->areas.complemento);
    modulo->areas.regLog.bytes[RLR_CODIGO_TRN] = codigoLog;
    ContextoMontaRedecard monta{};
    monta.modulo = modulo;
    const uint64_t antes = g_alocacoes.load();
    state.ResumeTiming();
    falhas += monta_msg_host(&monta, porMti, chave, buffer, sizeof buffer, nii) != 0;
    benchmark::DoNotOptimize(buffer);
    alocacoes += g_alocacoes.load() - antes;
  }
  if (falhas != 0) state.SkipWithError("a build failed");
  state.counters["builds/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  state.counters["alocacoes"] =
      static_cast<double>(alocacoes) / static_cast<double>(state.iterations() ? state.iterations() : 1);
}

// The same 0200 as above, now built by the registered builders of the module, which read the
// transaction data, the company's terminal record and merchant code and the card's issuer, and
// fill the log record and complement as they go. Build only: the figure to hold beside the
// stand-ins' build and parse above; 0 allocations.
void BM_Redecard0200ConstrutoresReais(benchmark::State &state) {
  LeAmbienteConstrutoresRedecard();
  DefineIataRedecard("");
  ContextoRedecard *modulo = CriaContextoRedecard(LayoutArgumento(state, 0));
  static char terminal[TAM_REG_TERMINAL];
  memset(terminal, ' ', sizeof terminal - 1);
  static uint8_t conf[688];
  memset(conf, ' ', sizeof conf);
  memcpy(conf + 100 + 16 * REDE_REDECARD, "012345678901234", 15);
  static char issuer[TAM_REG_ISSUER];
  memset(issuer, '0', 74);
  memcpy(issuer, "01VISA                ", 22);
  issuer[25] = '0';
  issuer[26] = '1';
  ConfigEmpresaRedecard config{};
  config.tipoTermDigitado = '0';
  EmpresaRedecard empresa{};
  memcpy(empresa.codigo, "00000001", 9);
  memcpy(empresa.versaoTabela, "0000000042", 11);
  empresa.tabelas.terminal = terminal;
  empresa.confEmpresa = conf;
  empresa.config = &config;
  modulo->empresaAtual = &empresa;
  modulo->issuerAtual = reinterpret_cast<const RegIssuer *>(issuer);
  RequisicaoBench(modulo, 48, "CPO:1", 6);
  DadosTrnPdv dados{};
  dados.codigoTrn = 48;
  Copia(dados.valor, "000000001000");
  Copia(dados.cartao, "4761739001010010=28122011143804400000");
  Copia(dados.validade, "2812");
  Copia(dados.modoEntrada, "021");
  Copia(dados.codigoSeguranca, "123");
  Copia(dados.serialPinpad, "PP123456");
  Copia(dados.versaoCliente, "CLIENTE 1.0");
  Copia(dados.pinBlocks[0], "0123456789ABCDEF");
  Copia(dados.ksn[0], "FFFF9876543210E00001");
  dados.tipoCriptografiaPresente = 1;
  dados.modoCriptografia = '3';
  const uint8_t nii[3] = {0x00, 0x01, 0x23};
  const uint8_t codigo = 48;
  MedeMontagem(state, modulo, dados, codigo, BUSCA_POR_CODIGO, &codigo, nii);
  modulo->empresaAtual = nullptr;
  modulo->issuerAtual = nullptr;
  DestroiContextoRedecard(&modulo);
}
BENCHMARK(BM_Redecard0200ConstrutoresReais)->Arg(0)->Arg(1)->ArgName("l0503");

}  // namespace

// ---- A swiped credit sale's parameters (code 48) --------------------------------------------------

#include "despacho_redecard.h"
#include "pdv_layout.h"

namespace {


// ObtemParametro with its builder on a company whose tables are in memory: the common items, the
// fields, the range and issuer, the limits and the brand, into the transaction data and the log
// record; no file, queue or clock is touched.
void BM_Parametro48(benchmark::State &state) {
  ContextoRedecard *modulo = CriaContextoRedecard(LayoutArgumento(state, 0));
  EmpresaRedecard empresa{};
  memcpy(empresa.codigo, "00000001", 9);
  std::string terminal(TAM_REG_TERMINAL, '0');
  terminal.replace(211, 24, "000000000001999999999999");
  terminal[44] = '1';
  terminal.back() = '\0';
  std::string issuer(TAM_REG_ISSUER, '0'), range(TAM_REG_RANGE, '\0');
  issuer.replace(0, 2, "01");
  issuer[ISSUER_CREDITO] = '1';
  issuer.back() = '\0';
  range.replace(0, 34, "41111100000000004111119999999999" "01");
  empresa.tabelas.terminal = terminal.data();
  empresa.tabelas.issuers = {issuer.data(), 1, static_cast<uint32_t>(TAM_REG_ISSUER)};
  empresa.tabelas.ranges = {range.data(), 1, static_cast<uint32_t>(TAM_REG_RANGE)};
  modulo->empresaAtual = &empresa;

  std::string dados;
  for (const char *c : {"1000", "4111111111111111=30121010000000000000", "01", "", "", "CVV:123"})
    dados += std::string(c) + '\0';
  HeaderPdv h;
  memset(&h, 0, sizeof h);
  PdvDefineVersao(&h, 0x0300);
  h.tipo_msg = 1;
  h.Codigo_trn = 48;
  memcpy(h.terminal, "TERM0001", 8);
  memcpy(h.empresa, "00000001", 8);
  PdvDefineTamDados(&h, static_cast<uint16_t>(dados.size()));
  memcpy(modulo->areas.requisicao, &h, sizeof h);
  memcpy(modulo->areas.requisicao + sizeof h, dados.data(), dados.size());
  modulo->areas.tamRequisicao = static_cast<uint16_t>(sizeof h + dados.size());

  int64_t aceitas = 0;
  for (auto _ : state) {
    LimpaAreasTransacao(&modulo->areas, &modulo->dados);
    char texto[41] = {}, codigo[3] = {};
    aceitas += ObtemParametro(modulo, texto, codigo);
    benchmark::DoNotOptimize(modulo->areas.regLog.bytes[RLR_MODO_ENTRADA]);
  }
  if (aceitas != state.iterations()) state.SkipWithError("the sale was refused");
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  modulo->empresaAtual = nullptr;
  DestroiContextoRedecard(&modulo);
}
BENCHMARK(BM_Parametro48)->Arg(0)->Arg(1)->ArgName("l0503");
}  // namespace

namespace {

// ---- A PDV confirmation -----------------------------------------------------------------------
// The driver's side of the module's driver link, in this process: the driver's queue in the
// root's ipc directory, drained by a thread of its own, and the module's link open on it, so that
// a frame the module hands over is taken as a running driver takes it. The module sends on the
// link's network while it is open.
struct LinkDrenado {
  int16_t rede;
  QD_i_MSGQUEUE *fila = nullptr;
  std::thread leitor;
  bool ok = false;
  LinkDrenado(const morvo_test::ScratchRoot &raiz, int16_t r) : rede(r) {
    mkdir((raiz / "ipc").c_str(), 0700);
    setenv("MORVO_IPC_DIR", (raiz / "ipc").c_str(), 1);
    char b36[8];
    QD_UInt32ToStr(b36, sizeof b36, static_cast<uint32_t>(rede), 36);
    const std::string nome = std::string("Morvo/Drivers/TX-") + b36;
    if (QD_MsgQueueCreate(&fila, nome.c_str(), QD_MSGQUEUE_CHUNK) != 0) return;
    if (IniciaComunicacao_interna_NAO_USAR(rede, COMDRIVERS_LADO_MODULO | COMDRIVERS_SEM_ARQUIVO |
                                                     COMDRIVERS_THREADS_JUNTAVEIS, 0) < 0)
      return;
    DefineRedeIntercom(rede);
    leitor = std::thread([this] {
      static char lido[65536];
      uint32_t n = 0;
      for (;;) {
        const QD_STATUS r = QD_MsgQueueRead(&fila, lido, sizeof lido, &n);
        if (r != 0 && r != QD_NEGREQUEST && r != 90 && r != 74) break;
      }
    });
    ok = true;
  }
  ~LinkDrenado() {
    if (ok) FinalizaComunicacaoModulo(rede);
    if (fila != nullptr) QD_MsgQueueClose(&fila);  // interrupts the reader and waits for it
    if (leitor.joinable()) leitor.join();
    unsetenv("MORVO_IPC_DIR");
  }
  LinkDrenado(const LinkDrenado &) = delete;
  LinkDrenado &operator=(const LinkDrenado &) = delete;
};

// A 128 on a logged sale in state 2: the record read and rewritten as confirmed, the 0202 built
// by the module's own builders and handed to the driver link, the wait until the link's writer
// has given it to the driver's queue (drained here by a thread), the record rewritten in state 4.
// Confirmations/s.

void BM_Confirmacao128(benchmark::State &state) {
  Bancada bancada(true, false, ' ', LayoutArgumento(state, 0));
  if (!bancada.Pronta(state)) return;
  // A network of its own for each run: a link ended in this process is not opened again.
  static int16_t proximaRede = 700;
  LinkDrenado link(bancada.raiz.raiz, proximaRede++);
  if (!link.ok) {
    state.SkipWithError("driver link");
    return;
  }
  LeAmbienteConstrutoresRedecard();
  ContextoRedecard *modulo = bancada.contexto.modulo;
  EmpresaRedecard &empresa = bancada.contexto.empresa;
  static char acquirer[TAM_REG_ACQUIRER];
  memset(acquirer, '0', sizeof acquirer - 1);
  memcpy(acquirer + 80, "000123", 6);
  static char outra[512];
  memset(outra, '0', sizeof outra);
  empresa.tabelas.acquirers = {acquirer, 1, static_cast<uint32_t>(TAM_REG_ACQUIRER)};
  for (TabelaRedecard *t : {&empresa.tabelas.ranges, &empresa.tabelas.issuers, &empresa.tabelas.iccs,
                            &empresa.tabelas.aids})
    *t = {outra, 1, 64};
  char hoje[5];
  DataHojeRedecard(hoje, nullptr);
  RegLogRedecard reg = RegistroVenda(ESTADO_APROVADA, hoje);
  ComplementoLogRedecard comp{};
  GravaCampoRegLog(&reg, RLR_RESPOSTA, 2, "00");
  GravaCampoRegLog(&reg, RLR_MODO_ENTRADA, 3, "021");
  GravaCampoRegLog(&reg, RLR_BIT32, 6, "476173");
  GravaCampoRegLog(&reg, RLR_NSU_HOST, 9, "123456789");
  GravaCampoComplemento(&comp, CLR_VALOR, 12, "000000001000");
  char nsu[7] = {};
  if (InsereLogRedecard("00000001", &reg, &comp, hoje, LOG_SAIDA_NSU_STR, nsu, 0) != 0) {
    state.SkipWithError("insert");
    return;
  }
  const RegLogRedecard aprovada = reg;
  // The PDV's 128: its header, then the transaction's date and NSU.
  HeaderPdv h{};
  h.tipo_msg = 128;
  memcpy(h.terminal, "TERM0001", 8);
  memcpy(h.num_pdv, "001", 3);
  memcpy(h.empresa, "00000001", 8);
  const std::string dados = std::string(hoje) + nsu + std::string(1, '\0');
  PdvDefineTamDados(&h, static_cast<uint16_t>(dados.size()));
  const std::string req = std::string(reinterpret_cast<const char *>(&h), sizeof h) + dados;
  uint32_t confirmadas = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RegLogRedecard r = aprovada;
    GravaLogRedecard("00000001", &r, &comp, nsu, hoje);
    memcpy(modulo->areas.requisicao, req.data(), req.size());
    modulo->areas.tamRequisicao = static_cast<uint16_t>(req.size());
    state.ResumeTiming();
    trata_confirmacao_pdv(modulo);
    state.PauseTiming();
    RegLogRedecard lido{};
    ComplementoLogRedecard c{};
    confirmadas += LeLog("00000001", &lido, &c, nsu, hoje) == 0 && lido.bytes[RLR_ESTADO] == ESTADO_FINALIZADA;
    state.ResumeTiming();
  }
  if (confirmadas != state.iterations()) state.SkipWithError("a confirmation did not settle its record");
  state.counters["confirmations/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Confirmacao128)->Arg(0)->Arg(1)->ArgName("l0503");

}  // namespace

// ---- A current-format credit BIN query (code 21) to its PDV reply -------------------------------

#include "despacho_redecard.h"

namespace {

// One query per iteration: a swiped credit card of a PDV of version 0x300 on a company in
// memory (one range and issuer, keys of both groups, local credit values), read and answered
// by ObtemParametro with its capture block, flags, keys, control list and capture map, the
// reply handed to the PDV link and read back by the manager's stand-in outside the timing.
void BM_ConsultaBin21(benchmark::State &state) {
  Bancada bancada(false, true, '1', LayoutArgumento(state, 0));
  if (!bancada.Pronta(state)) return;
  FilaGerente &fila = *bancada.fila;
  ContextoRedecard *modulo = bancada.contexto.modulo;
  EmpresaRedecard &empresa = bancada.contexto.empresa;
  ConfigEmpresaRedecard &config = bancada.contexto.config;
  static char range[TAM_REG_RANGE] = "41111100000000004111119999999999" "01          ";
  static char issuer[TAM_REG_ISSUER];
  memset(issuer, '0', sizeof issuer - 1);
  memcpy(issuer, "01VISA                ", 22);
  for (size_t p : {26, 43, 46, 48, 49}) issuer[p] = '1';
  memset(config.paramCreditoLocal, '0', sizeof config.paramCreditoLocal);
  memset(config.paramDebitoLocal, '0', sizeof config.paramDebitoLocal);
  static uint8_t cnf[688];
  empresa.tabelas.ranges = {range, 1, TAM_REG_RANGE};
  empresa.tabelas.issuers = {issuer, 1, TAM_REG_ISSUER};
  empresa.confEmpresa = cnf;
  Copia(empresa.chavesA.des.indice, "02");
  Copia(empresa.chavesA.des.chave, "0123456789ABCDEF");
  empresa.chavesA.des.tipo = 1;
  Copia(empresa.chavesB.tdes.indice, "07");
  Copia(empresa.chavesB.tdes.chave, "0123456789ABCDEF0123456789ABCDEF");
  empresa.chavesB.tdes.tipo = 1;
  // The request: header (version 0x300, code 21) and its fields.
  static const char kCampos[] = "0\0" "4111111111111234=30121010000000000000\0\0\0VRSCLI:Cc100\0TRN:5";
  uint8_t requisicao[PDV_TAM_HEADER + sizeof kCampos] = {};
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(requisicao);
  PdvDefineVersao(h, 0x0300);
  h->tipo_msg = 1;
  h->Codigo_trn = 21;
  memcpy(h->terminal, "TERM0001", 8);
  memcpy(h->num_pdv, "001", 3);
  memcpy(h->empresa, "00000001", 8);
  PdvDefineTamDados(h, sizeof kCampos);
  memcpy(requisicao + PDV_TAM_HEADER, kCampos, sizeof kCampos);
  uint64_t alocacoes = 0;
  uint32_t respondidas = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fila.Esvazia();
    memcpy(modulo->areas.requisicao, requisicao, sizeof requisicao);
    modulo->areas.tamRequisicao = sizeof requisicao;
    memset(&modulo->dados, 0, sizeof modulo->dados);
    modulo->empresaAtual = &empresa;
    const uint64_t antes = g_alocacoes.load();
    state.ResumeTiming();
    char texto[41] = {}, codigo[3] = {};
    respondidas += ObtemParametro(modulo, texto, codigo) == 1;
    alocacoes += g_alocacoes.load() - antes;
  }
  if (respondidas != state.iterations() || fila.lidas + 1 < state.iterations())
    state.SkipWithError("a query was not answered or not sent");
  state.counters["queries/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  state.counters["alocacoes/query"] =
      static_cast<double>(alocacoes) / static_cast<double>(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_ConsultaBin21)->Arg(0)->Arg(1)->ArgName("l0503");

}  // namespace

// ---- A bill paid in cash (L0503's 9200) --------------------------------------------------------

namespace {

// The "9200" of a bill paid in cash whose 44-digit bar code was read, built by the module's own
// builders on the L0503 layout: bit 48's bill block, the bar code packed into the complement.
// Builds/s on one core; 0 allocations.
void BM_Monta9200(benchmark::State &state) {
  LeAmbienteConstrutoresRedecard();
  DefineIataRedecard("");
  ContextoRedecard *modulo = CriaContextoRedecard(&LAYOUT_L0503);
  static char terminal[TAM_REG_TERMINAL];
  memset(terminal, ' ', sizeof terminal - 1);
  static uint8_t conf[688];
  memset(conf, ' ', sizeof conf);
  memcpy(conf + 100 + 16 * REDE_REDECARD, "012345678901234", 15);
  static char acquirer[TAM_REG_ACQUIRER_L0503];
  memset(acquirer, '0', sizeof acquirer - 1);
  memcpy(acquirer + 80, "000123", 6);
  ConfigEmpresaRedecard config{};
  EmpresaRedecard empresa{};
  memcpy(empresa.codigo, "00000001", 9);
  empresa.tabelas.terminal = terminal;
  empresa.tabelas.acquirers = {acquirer, 1, static_cast<uint32_t>(TAM_REG_ACQUIRER_L0503)};
  empresa.confEmpresa = conf;
  empresa.config = &config;
  modulo->empresaAtual = &empresa;
  RequisicaoBench(modulo, 64, "PP123456", 9);
  DadosTrnPdv dados{};
  dados.codigoTrn = 64;
  Copia(dados.valor, "000000001000");
  Copia(dados.modoEntrada, "021");
  Copia(dados.serialPinpad, "PP123456");
  Copia(dados.codigoBarras, "23793381286000000012345678901234567890123456");
  dados.modoCodigoBarras = '0';
  dados.meioPagamento = '1';
  dados.modoCriptografia = '3';
  MedeMontagem(state, modulo, dados, 64, BUSCA_POR_MTI, "9200", nullptr);
  modulo->empresaAtual = nullptr;
  DestroiContextoRedecard(&modulo);
}
BENCHMARK(BM_Monta9200);

}  // namespace
