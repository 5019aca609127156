// despacho_redecard: reading and dispatch of the PDV requests (see the header).
#include "despacho_redecard.h"
#include "desfaz_pdv_redecard.h"
#include "desfaz_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "abertura_terminal_redecard.h"
#include "campos_redecard.h"
#include "cartao_redecard.h"
#include "registros_tabela_redecard.h"
#include "confirmacao_redecard.h"
#include "campospdv.h"
#include "classes_caracteres.h"
#include "consolebasico.h"
#include "consulta_bin_redecard.h"
#include "empresa_requisicao_redecard.h"
#include "envia_trn_redecard.h"
#include "interpdv.h"
#include "leitor_pdv_lote.h"
#include "lote_envio_redecard.h"
#include "mensagem_trn_redecard.h"
#include "processo_redecard.h"
#include "parametro_frota_redecard.h"
#include "parametros_consulta_redecard.h"
#include "parametros_debito_redecard.h"
#include "parametros_estorno_redecard.h"
#include "parametros_preautorizacao_redecard.h"
#include "parametros_venda_redecard.h"
#include "passos_parametro_redecard.h"
#include "pagamento_contas_redecard.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "reimpressao_redecard.h"
#include "respostas_redecard.h"
#include "rotfrotas_redecard.h"
#include "servicos_redecard.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"
#include "trataoffline_redecard.h"

namespace redecard {

namespace {

constexpr size_t kPosTerminalCripto = 52;  // RegTerminal: '1' card data must travel enciphered

// The consistency report of a wrong request: its length, and its header bytes only, since the
// data may hold tracks and PIN blocks.
void ReportaMsgErrada(const ContextoRedecard *ctx) {
  const uint16_t n = ctx->areas.tamRequisicao;
  printf("Tamanho: %u\n", n);
  ImprimeErroConsistencia("MSG PDV ERRADO", n < PDV_TAM_HEADER ? n : PDV_TAM_HEADER,
                          ctx->areas.requisicao);
}

HeaderPdv *Cabecalho(ContextoRedecard *ctx) {
  return reinterpret_cast<HeaderPdv *>(ctx->areas.requisicao);
}

// ---- Type 1: transaction codes ----------------------------------------------------------------

struct LinhaCodigoTrn {
  uint8_t codigo;
  TratadorPdv tratador;
};
const LinhaCodigoTrn kCodigosTrn[] = {
    {1, trata_abertura_pdv},
    {2, TrataFechamentoPdv},
    {3, trata_abertura_pdv},
    {4, TrataFechamentoPdv},
};

// A terminal's request waits while its earlier one is at the host, but not behind a reversal,
// an offline send, a terminal opening or the opening's table load.
bool TerminalOcupado(ContextoRedecard *ctx) {
  const HeaderPdv *h = Cabecalho(ctx);
  char terminal[9] = {}, empresa[9] = {};
  memcpy(terminal, h->terminal, 8);
  memcpy(empresa, h->empresa, 8);
  uint16_t i = 0;
  if (!procura_tab_timeout(PROCURA_TIMEOUT_TERMINAL, terminal, empresa, &i)) return false;
  const EntradaTabTimeout *e = EntradaTimeout(i);
  const uint8_t c = e->codigoEntrada;
  if (c == CODIGO_ABERTURA_TERMINAL || c == CODIGO_DESFAZIMENTO || c == 130) return false;
  if (c == CODIGO_CARGA_TABELAS && e->codigoA == 1) return false;
  return true;
}

void TrataTransacao(ContextoRedecard *ctx) {
  if (TerminalOcupado(ctx)) {
    RespondeRequisicao(ctx, 255, "Trn em andamento", "V7");
    return;
  }
  const uint8_t codigo = Cabecalho(ctx)->Codigo_trn;
  for (const LinhaCodigoTrn &l : kCodigosTrn)
    if (l.codigo == codigo) return l.tratador(ctx);
  trata_trn_pdv(ctx);
}

const TratadorPdv kTratadoresClasse[CLASSE_MSG_ERRADA + 1] = {
    TrataTransacao,         TrataTrnDesfazimento,        trata_confirmacao_pdv,
    trata_nao_confirmacao_pdv, TrataConfirmacaoPendencia, TrataNaoConfirmacaoPendencia,
    nullptr,
};

// ---- Parameters ---------------------------------------------------------------------------------

char g_operador[32];

// Code 99: nothing but the header and the common items; the kind is 'c'.
int ParamSemParametros(ContextoRedecard *ctx, char *, char *) {
  ctx->dados.codigoTrn = 99;
  return 1;
}

// Code 242: the layout's own bill-payment service.
int ParamPagamentoContas(ContextoRedecard *ctx, char *texto, char *codigo) {
  return ctx->layout->obtemParamPagamentoContas(ctx, texto, codigo);
}

// Code 32: the fleet sale with "FUELCTRL:1", else the debit sale.
int ParamVendaDebito(ContextoRedecard *ctx, char *texto, char *codigo) {
  return EscolheVendaDebito(ctx, texto, codigo, ObtemParamDebitoVista);
}

const LinhaParametro kParametros[] = {
    {16, 0, ObtemParmPreAutorizacao},
    {17, 0, ObtemParamPreAutorizacaoDigitada},
    {18, 0, ObtemParmPreAutorizacaoTipo},
    {21, 0, ObtemParamConsultaBins},
    {22, 0, ObtemParamConsultaAvs},
    {23, 0, ObtemParametroConsultaProduto},
    {32, 1, ParamVendaDebito},
    {34, 1, ObtemParamDebitoPreDatado},
    {35, 0, ObtemParamCancelamentoDebito},
    {39, 0, ObtemParamTrn39},
    {40, 1, ObtemParamDebitoCdc},
    {42, 1, ObtemParamCdcParcelamento},
    {48, 1, ObtemParamCreditoVista},
    {50, 1, ObtemParamCreditoDigitado},
    {54, 0, ObtemParamCancelamentoCreditoTarja},
    {55, 0, ObtemParamCancelamentoCredito},
    {56, 1, ObtemParamCreditoParcelado},
    {58, 0, ObtemParamCancelamentoCreditoNsu},
    {63, 0, ObtemParamTrn63},
    {99, 0, ParamSemParametros},
    {109, 0, ObtemParamTrn9080},
    {240, 0, ObtemParamServicos},
    {242, 0, ParamPagamentoContas},
};

const LinhaServico kServicos[] = {
    {26, TrataReimpressaoCupom},    {31, TrataCargaTabelas},        {38, PreparaServico105},      {39, PreparaServicoEstatistica},
    {40, PreparaServico107},        {49, RespostaCreditoConsumidor}, {50, RespostaConfiguracaoQ},
    {51, PreparaInjecaoChaves},
};
constexpr size_t kQuantidadeServicos = sizeof kServicos / sizeof kServicos[0];
// The sub-service of the private-label operations (second data field).
constexpr int kSubServicoPrivateLabel = 10;

// The n-th NUL-ended data field of the request (from 0), or null.
const char *CampoDados(const ContextoRedecard *ctx, int n) {
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(ctx->areas.requisicao);
  const char *p = reinterpret_cast<const char *>(ctx->areas.requisicao) + PDV_TAM_HEADER;
  const char *fim = reinterpret_cast<const char *>(ctx->areas.requisicao) +
                    (ctx->areas.tamRequisicao < PDV_TAM_HEADER ? PDV_TAM_HEADER
                                                               : ctx->areas.tamRequisicao);
  (void)h;
  for (int i = 0; p < fim; ++i) {
    const char *z = static_cast<const char *>(memchr(p, '\0', static_cast<size_t>(fim - p)));
    if (z == nullptr) return nullptr;
    if (i == n) return p;
    p = z + 1;
  }
  return nullptr;
}

// Copies a value of at most n characters (up to NUL) blank-padded to `largura`.
void CopiaPreenchida(char *destino, size_t largura, const char *valor, size_t n) {
  memset(destino, ' ', largura);
  destino[largura] = '\0';
  const size_t t = strnlen(valor, n);
  memcpy(destino, valor, t < largura ? t : largura);
}

// "DPIN:" items, ';'-separated. The fourth loses its blanks when the layout says so, else it is
// kept as it came (at most 20 characters).
void LeDpin(const char *v, int limpaTexto, DadosTrnPdv *d) {
  char item[128];
  auto proximo = [&](size_t maximo) {
    memset(item, 0, sizeof item);
    v += CopiaAtePontoVirgula(v, item, maximo);
  };
  proximo(29);
  const size_t n = strlen(item);
  CopiaPreenchida(d->serialPinpad, 20, n > 20 ? item + n - 20 : item, 20);
  proximo(9);
  d->tipoPinpad[0] = item[0];
  CopiaPreenchida(d->tipoPinpad + 1, 9, strlen(item) > 2 ? item + 2 : "", 9);
  proximo(21);
  snprintf(d->textoPinpad1, sizeof d->textoPinpad1, "%.*s", static_cast<int>(sizeof d->textoPinpad1 - 1), item);
  proximo(21);
  size_t k = 0;
  for (size_t i = 0; item[i] != '\0' && k + 1 < sizeof d->textoPinpad2; ++i)
    if (item[i] != ' ' || !limpaTexto) d->textoPinpad2[k++] = item[i];
  d->textoPinpad2[k] = '\0';
  proximo(100);
  proximo(21);
  snprintf(d->versaoPinpad, sizeof d->versaoPinpad, "%.*s", static_cast<int>(sizeof d->versaoPinpad - 1), item);
  proximo(43);
  snprintf(d->dadosPinpad, sizeof d->dadosPinpad, "%.*s", static_cast<int>(sizeof d->dadosPinpad - 1), item);
}

// "VRSCLI:": a client 'C' from "Cc106" on (with "CPLCLI:" after a '.' while the version is
// shorter than 12 characters, in a layout that reads it), a client 'M' from "M1.3" on (the part
// after ';' kept apart). A company that serves top-up terminals ("AmbienteRecargaPOS") does not
// take the client "Cr".
void LeVersaoCliente(const char *valor, const void *msg, const EmpresaRedecard *e, int leComplemento,
                     DadosTrnPdv *d) {
  char v[16] = {};
  snprintf(v, sizeof v, "%.15s", valor);
  bool aceito = false;
  if (v[0] == 'C') {
    aceito = strcmp(v, "Cc106") >= 0 &&
             !(e != nullptr && e->ambienteRecargaPos && strcmp(v, "Cr") == 0);
    const char *complemento = leComplemento ? BuscaCampoPdv("CPLCLI:", msg) : nullptr;
    if (aceito && complemento != nullptr && strlen(v) < 12) {
      const size_t n = strlen(v);
      snprintf(v + n, sizeof v - n, ".%.*s", static_cast<int>(sizeof v - n - 2), complemento);
    }
  } else if (v[0] == 'M') {
    if (char *ponto = strchr(v, ';')) *ponto = '\0';
    aceito = strcmp(v, "M1.3") >= 0;
  }
  CopiaPreenchida(d->versaoCliente, 15, v, 15);
  const ProcessoRedecard *p = ProcessoAtualRedecard();
  if (!aceito && p != nullptr && p->trace)
    AuditRedecard("ObtemParametro", "Interface Cliente L0501 nao habilitada...");
}

// The common items of every financial request.
void LeItensComuns(ContextoRedecard *ctx) {
  DadosTrnPdv *d = &ctx->dados;
  const void *msg = ctx->areas.requisicao;
  const HeaderPdv *h = Cabecalho(ctx);
  d->codigoTrn = h->Codigo_trn;
  d->versao = PdvVersao(h);
  ctx->areas.regLog.bytes[RLR_TRAT_ITEM1] =
      VerificaTrat1(reinterpret_cast<const char *>(ctx->areas.requisicao) + PDV_TAM_HEADER,
                    ctx->areas.tamRequisicao > PDV_TAM_HEADER
                        ? ctx->areas.tamRequisicao - PDV_TAM_HEADER
                        : 0)
          ? 1
          : 0;
  const LayoutRedecard *layout = ctx->layout;
  d->semContato = '0';
  if (const char *v = BuscaCampoPdv("DPIN:", msg)) LeDpin(v, layout->limpaTextoPinpad, d);
  if (const char *v = BuscaCampoPdv("ESPEC:", msg)) {
    CopiaPreenchida(d->espec, 10, v, 10);
    // Without contactless capture the value is only copied.
    if (layout->temSemContato && strncmp(d->espec, "L050", 4) == 0 && (d->espec[4] == '2' || d->espec[4] == '3') &&
        strcmp(d->versaoPinpad, "1.08") >= 0 && strlen(d->textoPinpad2) == 20 &&
        d->textoPinpad2[19] == 'C')
      d->semContato = '1';
  }
  if (const char *v = BuscaCampoPdv("VRSCLI:", msg))
    LeVersaoCliente(v, msg, ctx->empresaAtual, layout->leComplementoCliente, d);
  if (const char *v = BuscaCampoPdv("ECHO:", msg)) snprintf(d->eco, sizeof d->eco, "%.9s", v);
  if (layout->temSemContato)
    if (const char *v = BuscaCampoPdv("CTLS:", msg))
      if (v[0] == '1') d->semContato = '1';
  TrataCampoEmv(msg, d, d->semContato == '1', layout->temSemContato);
  const EmpresaRedecard *e = ctx->empresaAtual;
  BuscaParametroTrilhaCriptografada(msg, e != nullptr ? e->tabelas.terminal : nullptr, d);
  if (CartaoCifrado666(ctx)) {
    if (const char *v = BuscaCampoPdv("BIN:", msg)) snprintf(d->binTeste, sizeof d->binTeste, "%.9s", v);
    if (const char *v = BuscaCampoPdv("SCODE:", msg))
      snprintf(d->codigoServico, sizeof d->codigoServico, "%.3s", v);
  }
  LeCampoKsnkc(msg, d);
}

// ---- The steps of a financial request -----------------------------------------------------------

// The kinds whose parameter builder answered the PDV itself.
bool RespondidaPeloConstrutor(uint8_t tipo) {
  return tipo == 9 || tipo == 21 || tipo == 23 || tipo == 104 || tipo == 240 || tipo == 242;
}

// What the issuer the builder found brings: the chip tags the host message needs (a chip
// request whose issuer has an AID entry), the issuer's name and code in the complement and the
// transaction's product.
void RegistraIssuerTrn(ContextoRedecard *ctx, EmpresaRedecard *e, const RegIssuer *issuer) {
  AreasRedecard &a = ctx->areas;
  const char codigoIssuer[3] = {issuer->texto[ISSUER_CODIGO], issuer->texto[ISSUER_CODIGO + 1], '\0'};
  if (ctx->dados.chipPresente || ctx->dados.dpchipPresente) {
    int posicao = -1;
    if (ProcuraAidPorIndice(e, issuer, &posicao) != nullptr)
      ExtraiTagsEmvTrn(ctx->dados.dadosChip, codigoIssuer, &ctx->dados, ctx->layout->temSemContato);
  }
  char *c = CampoComplemento(&a.complemento, 0);
  memcpy(c + CLR_NOME_ISSUER, issuer->texto + ISSUER_NOME, ISSUER_NOME_TAM);
  c[CLR_NOME_ISSUER + ISSUER_NOME_TAM] = '\0';
  memcpy(c + CLR_CODIGO_ISSUER, codigoIssuer, CLR_CODIGO_ISSUER_TAM);
  RegistraProdutoTrn(&a.regLog, &a.complemento, codigoIssuer,
                     ObtemCodigoProdutoTrilha(codigoIssuer, ctx->dados.cartao, CartaoCifrado666(ctx)));
}

// The request's parameters (ObtemParametro), then what its issuer brings. False when the
// request ended here: refused (result 248 for "F8", 15 for "F0", else 255, with the chip
// record), or of a kind whose builder answered the PDV itself.
bool ObtemParametrosTrn(ContextoRedecard *ctx, EmpresaRedecard *e, char *texto, char *codigo) {
  ctx->rangeAtual = nullptr;
  ctx->issuerAtual = nullptr;
  if (!ObtemParametro(ctx, texto, codigo)) {
    const uint8_t resultado = strcmp(codigo, "F8") == 0 ? 248 : strcmp(codigo, "F0") == 0 ? 15 : 255;
    RespondeRecusaTrn(ctx, resultado, texto, codigo);
    return false;
  }
  if (RespondidaPeloConstrutor(ctx->dados.codigoTrn)) return false;
  if (ctx->issuerAtual != nullptr) RegistraIssuerTrn(ctx, e, ctx->issuerAtual);
  return true;
}

// The chip card decided itself: its offline approval or its advice, each answered on its own
// path; the service kinds have no offline form where the layout has card bill payments among
// them. False for a request that goes to the host.
bool TrataDecisaoCartao(ContextoRedecard *ctx, char *texto, char *codigo) {
  const char marca = ctx->dados.marcaOfflineAdvice;
  if (marca != MARCA_OFFLINE && marca != MARCA_ADVICE) return false;
  const uint8_t tipo = ctx->dados.codigoTrn;
  if (tipo >= 64 && tipo <= 79 && ctx->layout->recusaOfflineServicos)
    RespondeRecusaTrn(ctx, 255, "Transacao invalida", "FF");
  else if (marca == MARCA_ADVICE)
    TrataAdvice(ctx, texto, codigo);
  else
    TrataTrnOffLine(ctx, texto, codigo);
  return true;
}

// A company whose card data must travel enciphered takes no clear card number: false, refused
// and answered.
bool CartaoConfereCripto(ContextoRedecard *ctx, const EmpresaRedecard *e) {
  if (e->tabelas.terminal != nullptr && e->tabelas.terminal[kPosTerminalCripto] == '1' &&
      !ctx->dados.dadosCifrados && ctx->dados.cartao[0] != '\0') {
    RespondeRecusaTrn(ctx, 255, "Cartao exige cripto", "FF");
    return false;
  }
  return true;
}

}  // namespace

TratadorPdv TratadorClassePdv(uint8_t classe) {
  return classe <= CLASSE_MSG_ERRADA ? kTratadoresClasse[classe] : nullptr;
}

const LinhaParametro *TabelaParametros(size_t *quantidade) {
  *quantidade = sizeof kParametros / sizeof kParametros[0];
  return kParametros;
}

const LinhaServico *TabelaServicos(size_t *quantidade) {
  *quantidade = kQuantidadeServicos;
  return kServicos;
}

const char *OperadorRequisicao() { return g_operador; }

int ObtemParamServicos(ContextoRedecard *ctx, char *texto, char *codigo) {
  const char *campo = CampoDados(ctx, 0);
  const int funcao = campo != nullptr ? atoi(campo) : -1;
  for (size_t i = 0; i < kQuantidadeServicos; ++i)
    if (kServicos[i].funcao == funcao) return kServicos[i].construtor(ctx, texto, codigo);
  const char *subServico = campo != nullptr ? CampoDados(ctx, 1) : nullptr;
  if (subServico != nullptr && atoi(subServico) == kSubServicoPrivateLabel)
    return ObtemParamPrivateLabel(ctx, texto, codigo);
  RecusaParametro(texto, codigo, "Transacao invalida", "FF");
  return 0;
}

int ObtemParametro(ContextoRedecard *ctx, char *texto, char *codigo) {
  LeItensComuns(ctx);
  g_operador[0] = '\0';
  const uint8_t c = Cabecalho(ctx)->Codigo_trn;
  for (const LinhaParametro &l : kParametros) {
    if (l.codigo != c) continue;
    if (l.guardaOperador)
      if (const char *v = BuscaCampoPdv("OPR:", ctx->areas.requisicao))
        snprintf(g_operador, sizeof g_operador, "%s", v);
    return l.construtor(ctx, texto, codigo);
  }
  RecusaParametro(texto, codigo, "Transacao invalida", "FF");
  return 0;
}

void trata_trn_pdv(ContextoRedecard *ctx) {
  EmpresaRedecard *e = ObtemEmpresaRequisicao(ctx);
  if (e == nullptr) return;
  char texto[41] = {}, codigo[3] = {};
  if (!ObtemParametrosTrn(ctx, e, texto, codigo)) return;
  if (TrataDecisaoCartao(ctx, texto, codigo)) return;
  const uint8_t tipo = ctx->dados.codigoTrn;
  ctx->areas.regLog.bytes[RLR_CODIGO_TRN] = tipo;
  if (!CartaoConfereCripto(ctx, e)) return;
  MensagemTrnRedecard m{};
  if (!MontaMensagemTrn(ctx, e, tipo, g_operador, &m, texto, codigo)) return;
  EnviaTrnHostRedecard(ctx, e, tipo, &m);
}

void TrataRequisicaoPdv(ContextoRedecard *ctx) {
  const HeaderPdv *h = Cabecalho(ctx);
  const void *msg = ctx->areas.requisicao;
  const char *garest = BuscaCampoPdv("GAREST:", msg);
  if (garest != nullptr && garest[0] == '1') {
    AuditRedecard("recebe_msg_pdv", "Garest bloqueado");
    RespondeRequisicao(ctx, 255, "Transacao nao permitida", "FF");
  } else if (ctx->areas.tamRequisicao < PDV_TAM_HEADER) {
    ReportaMsgErrada(ctx);
  } else if (ValidaCodigoCaminho(h->empresa, PDV_TAM_EMPRESA) != 0 ||
             ValidaCodigoCaminho(h->terminal, PDV_TAM_TERMINAL) != 0) {
    // A code that may not name a file is never looked up.
    AuditErroRedecard("recebe_msg_pdv", "Codigo de empresa ou terminal invalido");
    if (h->tipo_msg == 1 || h->tipo_msg == 2) RespondeRequisicao(ctx, 255, "Nao existe conf.", "S5");
  } else {
    const uint8_t classe = ClasseTipoMsgPdv(h->tipo_msg);
    const TratadorPdv tratador = TratadorClassePdv(classe);
    if (classe == CLASSE_MSG_ERRADA || tratador == nullptr) {
      ReportaMsgErrada(ctx);
    } else {
      tratador(ctx);
    }
  }
  ApagaAreasRequisicao(&ctx->areas, &ctx->dados);
  QD_MemWipe(g_operador, sizeof g_operador);
}

void TrataPdvsRetomados(ContextoRedecard *ctx) {
  while (RestauraPdvRetomado(ctx)) {
    trata_trn_pdv(ctx);
    ApagaAreasRequisicao(&ctx->areas, &ctx->dados);
    QD_MemWipe(g_operador, sizeof g_operador);
  }
}

namespace {

void TravaProcesso(void *p) { QD_MutexObjLock(&static_cast<ProcessoRedecard *>(p)->mutex); }
void DestravaProcesso(void *p) { QD_MutexObjUnlock(&static_cast<ProcessoRedecard *>(p)->mutex); }

// Handles one request under the transaction lock.
void TrataPedido(void *processo, const uint8_t *requisicao, uint16_t tamanho) {
  ProcessoRedecard *p = static_cast<ProcessoRedecard *>(processo);
  ContextoRedecard *ctx = p->ctx;
  memset(ctx->areas.requisicao, 0, sizeof ctx->areas.requisicao);
  memcpy(ctx->areas.requisicao, requisicao, tamanho);
  ctx->areas.tamRequisicao = tamanho;
  AtualizaDataModuloProcesso(p);
  TrataRequisicaoPdv(ctx);
}

int EntraLote(const uint8_t *requisicao, uint16_t tamanho) {
  return RequisicaoEntraLoteRedecard(requisicao, tamanho);
}
int AbreLote() { return AbreLoteEnvioRedecard(); }
void FechaLote() { FechaLoteEnvioLeitorRedecard(&ProcessoAtualRedecard()->mutex); }
void Aviso(void *, const char *texto) { MensagemRedecard("RxPdv", "%s", texto); }
void Retomados(void *processo) { TrataPdvsRetomados(static_cast<ProcessoRedecard *>(processo)->ctx); }

}  // namespace

int32_t RxPdv(void *) {
  ProcessoRedecard *p = ProcessoAtualRedecard();
  {
    TravaTransacao trava(p);
    memset(&p->ctx->dados, 0, sizeof p->ctx->dados);
  }
  const TRATADORES_LOTE_PDV tratadores = {p, TravaProcesso, DestravaProcesso, TrataPedido,
                                          EntraLote, AbreLote, FechaLote, Aviso, Retomados};
  return LePdvEmLotes(static_cast<uint16_t>(TAM_AREA_REQUISICAO), &tratadores);
}

}  // namespace redecard
