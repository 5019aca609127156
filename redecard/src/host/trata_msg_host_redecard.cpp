// trata_msg_host_redecard: the host reader and its drop table (see trata_msg_host_redecard.h).
#include "trata_msg_host_redecard.h"

#include <ctype.h>
#include <string.h>

#include <new>
#include <string_view>

#include "audita_msg_host.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "confere_resposta_redecard.h"
#include "consolebasico.h"
#include "contexto_resposta_redecard.h"
#include "intercom.h"
#include "leresp_redecard.h"
#include "lote_respostas_redecard.h"
#include "processo_redecard.h"
#include "nbibllog.h"
#include "qd_mem.h"
#include "resposta_financeira_redecard.h"
#include "tabelas_redecard.h"
#include "tabenvio_redecard.h"
#include "timeout_host_redecard.h"
#include "timeouts_redecard.h"
#include "tracebasico.h"

namespace redecard {

namespace {

constexpr char kFonte[] = "leresp";
constexpr char kFuncao[] = "trata_msg_host";
// Answers handled in one batch at most: a batch's first reply waits for the handling of the
// others.
constexpr uint32_t kRespostasPorLote = 32;

AnaliseRespostaRedecard *g_analiseAtual;

void Audita(const char *texto, int linha) {
  TraceGravaAuditTexto(69, texto, "", kFuncao, kFonte, linha);
}

std::string_view Campo(const AnaliseRespostaRedecard *a, unsigned bit) {
  const IsoCampoLido &c = a->leitura.campos[bit];
  return c.dados != nullptr ? std::string_view(c.dados, c.tamanho) : std::string_view();
}
bool Presente(const AnaliseRespostaRedecard *a, unsigned bit) {
  return a->leitura.campos[bit].dados != nullptr;
}

// Masks of the received-frame audit: card numbers and tracks, the PIN block, the card tags of
// the chip data, the key data of bit 47 (ids 020-022) and the working keys of a table block
// (bit 48 "IN", table id 05).
constexpr uint8_t kBitsCartao[] = {2, 35, 36, 45};
constexpr uint8_t kBitsInteiros[] = {52};
constexpr uint32_t kTagsCartao[] = {0x5A, 0x57, 0x56, 0x9F1F, 0x5F20};


void MascarasRedecard(void *marcador, const char *, const IsoLeitura *leitura) {
  const IsoCampoLido &b47 = leitura->campos[47];
  for (size_t p = 0; b47.dados != nullptr && p + 6 <= b47.tamanho;) {
    const std::string_view id(b47.dados + p, 3);
    uint64_t n = 0;
    if (!LeDecimalFixo(b47.dados + p + 3, 3, &n)) break;
    // A length past the field masks the rest of it.
    if (id == "020" || id == "021" || id == "022") MarcaMascaraMsgHost(marcador, b47.dados + p + 6, n);
    p += 6 + n;
  }
  const IsoCampoLido &b48 = leitura->campos[48];
  if (b48.dados == nullptr || b48.tamanho < 16 || memcmp(b48.dados, "IN", 2) != 0) return;
  for (size_t p = 16; p + 5 <= b48.tamanho;) {
    const std::string_view id(b48.dados + p, 2);
    uint64_t n = 0;
    if (!LeDecimalFixo(b48.dados + p + 2, 3, &n)) {
      // An entry that cannot be read: nothing after it can be told apart from a key.
      MarcaMascaraMsgHost(marcador, b48.dados + p, b48.tamanho - p);
      break;
    }
    if (id == "05") MarcaMascaraMsgHost(marcador, b48.dados + p + 5, n);
    p += 5 + n;
  }
}

constexpr MascarasMsgHost kMascaras = {
    kBitsCartao, sizeof kBitsCartao, kBitsInteiros, sizeof kBitsInteiros, 55,
    kTagsCartao, sizeof kTagsCartao / sizeof *kTagsCartao, MascarasRedecard};

// The MTI as the reader sees it: after a 3-byte header unless the message begins with three
// digits, EBCDIC (read by their low six bits) or ASCII. False when the message is too short.
bool LeMti(const char *m, uint32_t tamanho, char mti[5]) {
  if (tamanho < 4) return false;
  auto ebcdic = [](char c) { return static_cast<unsigned char>(c) >= 0xF0 && static_cast<unsigned char>(c) <= 0xF9; };
  uint32_t inicio = 0;
  bool converte = false;
  if (ebcdic(m[0]) && ebcdic(m[1]) && ebcdic(m[2])) converte = true;
  else if (!SoDigitos(m, 3)) inicio = 3;
  if (tamanho < inicio + 4) return false;
  memcpy(mti, m + inicio, 4);
  if (converte)
    for (int i = 0; i < 3; ++i) mti[i] = static_cast<char>(static_cast<unsigned char>(mti[i]) & 0x3F);
  mti[4] = '\0';
  return true;
}

// An unknown MTI: the console line and, on the operator channel, the message's first 20
// characters with its control characters (and any long digit run) taken out.
void MtiIndefinido(const char *mensagem, uint32_t tamanho, const char *mti) {
  ImprimeErroConsistencia("COD.RESPOSTA INDEFINIDO", 4, mti);
  char linha[21] = {};
  size_t n = 0;
  for (uint32_t i = 0; i < tamanho && n < 20; ++i)
    if (static_cast<unsigned char>(mensagem[i]) >= 0x20) linha[n++] = mensagem[i];
  MascaraSequenciasDigitos(linha, static_cast<uint32_t>(n));
  TraceEscreveMensagem("", kFuncao, kFonte, __LINE__, linha);
}

// The answer's time-out entry, copied before the entry leaves the table.
bool CasaEntrada(AnaliseRespostaRedecard *a, uint16_t *indice) {
  char nsu[7] = {}, estab[16] = {};
  const std::string_view b11 = Campo(a, 11), b42 = Campo(a, 42);
  memcpy(nsu, b11.data(), b11.size() < 6 ? b11.size() : 6);
  memcpy(estab, b42.data(), b42.size() < 15 ? b42.size() : 15);
  return procura_tab_timeout(PROCURA_TIMEOUT_NSU, nsu, estab, indice) != 0;
}

// The log record of the answer, its company and issuer. False when the record or the company
// is not there.
bool LeTransacao(AnaliseRespostaRedecard *a, uint16_t indice) {
  ContextoRedecard *ctx = a->ctx;
  const EntradaTabTimeout *e = EntradaTimeout(indice);
  char nsu[7] = {};
  const std::string_view b11 = Campo(a, 11), b42 = Campo(a, 42);
  memcpy(nsu, b11.data(), b11.size() < 6 ? b11.size() : 6);
  char empresaEntrada[9] = {};
  memcpy(empresaEntrada, e->empresa, 8);
  if (LeLog(empresaEntrada, &a->regLog, &a->complemento, nsu, e->data) != 0 ||
      a->regLog.bytes[RLR_REDE] != REDE_REDECARD ||
      b42.size() != 15 || memcmp(CampoRegLog(&a->regLog, RLR_ESTABELECIMENTO), b42.data(), 15) != 0) {
    Audita("Erro LeLog", __LINE__);
    return false;
  }
  char empresa[9] = {};
  memcpy(empresa, CampoRegLog(&a->regLog, RLR_EMPRESA), 8);
  uint16_t posicao = 0;
  if (ProcuraEmpresa(ctx, empresa, &posicao) == EMPRESA_LIVRE) {
    Audita("Empresa nao existe", __LINE__);
    return false;
  }
  EmpresaRedecard *empresaAtual = &ctx->empresas[posicao];
  a->resposta.empresa = empresaAtual;
  ctx->empresaAtual = empresaAtual;
  char issuer[CLR_CODIGO_ISSUER_TAM + 1] = {};
  memcpy(issuer, CampoComplemento(&a->complemento, CLR_CODIGO_ISSUER), CLR_CODIGO_ISSUER_TAM);
  ctx->issuerAtual = BuscaIssuer(ctx, issuer);
  a->resposta.issuer = ctx->issuerAtual;
  return true;
}

// The answer is taken: the chip result its request carried has reached the host, and the
// time-out entry leaves the table.
void TomaEntrada(AnaliseRespostaRedecard *a, uint16_t indice) {
  const EntradaTabTimeout *e = EntradaTimeout(indice);
  EmpresaRedecard *empresa = a->resposta.empresa;
  char chave[15] = {};
  memcpy(chave, e->chaveEnvioEmv, sizeof e->chaveEnvioEmv);
  if (chave[0] != '\0' && RetiraTabelaEnvioEmv(empresa, chave)) GravaTabEnvioEmpresa(empresa);
  retira_tab_timeout(indice);
}

// An approval of another request: the transaction goes the way of one whose answer never came,
// after the answers of the batch before it are on disk and replied.
void CancelaPorRespostaAlheia(AnaliseRespostaRedecard *a, uint16_t indice) {
  IniciaRespostaLoteRedecard(0);
  CancelaTransacaoSemResposta(a->ctx, indice);
  TerminaRespostaLoteRedecard();
}

// The answer's handler, in the host reader's batch when its handling is a rewrite then a reply.
void Despacha(const IsoLinhaLeitura *linha, AnaliseRespostaRedecard *a) {
  IniciaRespostaLoteRedecard(RespostaEntraLoteRedecard(linha->tratador, a->codigoEntrada));
  IsoDespachaLeitura(linha, &a->leitura, a);
  TerminaRespostaLoteRedecard();
}

void Trata(AnaliseRespostaRedecard *a, const char *mensagem, uint32_t tamanho) {
  char mti[5];
  if (!LeMti(mensagem, tamanho, mti)) {
    AuditaMsgHostRecebida(mensagem, tamanho, nullptr, nullptr, kFuncao, kFonte, __LINE__);
    Audita("Erro AnalisaMensagemIsoHost", __LINE__);
    return;
  }
  const TabelaRespostasHost *tabela = a->ctx->layout->respostasHost;
  const IsoLinhaLeitura *linha = IsoProcuraLinhaLeitura(tabela->linhas, tabela->quantidade, mti);
  if (linha == nullptr) {
    AuditaMsgHostRecebida(mensagem, tamanho, nullptr, nullptr, kFuncao, kFonte, __LINE__);
    MtiIndefinido(mensagem, tamanho, mti);
    return;
  }
  if (!AnalisaMensagemIsoHost(mensagem, tamanho, &a->leitura)) {
    AuditaMsgHostRecebida(mensagem, tamanho, nullptr, nullptr, kFuncao, kFonte, __LINE__);
    Audita("Erro AnalisaMensagemIsoHost", __LINE__);
    return;
  }
  AuditaMsgHostRecebida(mensagem, tamanho, &a->leitura, &kMascaras, kFuncao, kFonte, __LINE__);
  PreparaContextoResposta(&a->resposta, &a->leitura);
  a->resposta.regLog = &a->regLog;
  a->resposta.complemento = &a->complemento;
  if (strcmp(mti, "0600") == 0) {
    const std::string_view b125 = Campo(a, 125);
    if (b125.empty() || b125.size() > 9 || !Presente(a, 42) || !Presente(a, 13)) return;
    Despacha(linha, a);
    return;
  }
  if (!Presente(a, 11) || !Presente(a, 42)) {
    Audita("Falta bit 11/42", __LINE__);
    return;
  }
  uint16_t indice = 0;
  if (!CasaEntrada(a, &indice)) {
    Audita("Erro procura_tab_timeout", __LINE__);
    return;
  }
  const EntradaTabTimeout *e = EntradaTimeout(indice);
  a->codigoEntrada = e->codigoEntrada;
  if (e->codigoEntrada != 130 && e->codigoEntrada != 131 && !ConsisteCamposObrigatorios(a)) return;
  if (e->codigoEntrada == CODIGO_DESFAZIMENTO && (e->codigoB & 0xF0) == 0x40) return;
  a->ctx->issuerAtual = nullptr;
  CopiaEntradaTimeoutResposta(&a->resposta, e);
  if (!LeTransacao(a, indice)) return;
  if (!RespostaConfereComRequisicao(a, linha)) {
    CancelaPorRespostaAlheia(a, indice);
    return;
  }
  TomaEntrada(a, indice);
  Despacha(linha, a);
}

}  // namespace

AnaliseRespostaRedecard *AnaliseAtual() { return g_analiseAtual; }

int ConsisteCamposObrigatorios(const AnaliseRespostaRedecard *a) {
  if (!Presente(a, 11) || !Presente(a, 42)) {
    Audita("Falta bit 11/42", __LINE__);
    return 0;
  }
  const std::string_view b39 = Campo(a, 39);
  if (b39.empty()) {
    Audita("Falta bit 39", __LINE__);
    return 0;
  }
  if (b39.size() < 2 || !isalnum(static_cast<unsigned char>(b39[0])) ||
      !isalnum(static_cast<unsigned char>(b39[1]))) {
    Audita("Bit 39 invalido", __LINE__);
    return 0;
  }
  const std::string_view mti(a->resposta.mti, 4), b3 = Campo(a, 3);
  const bool aprovada = b39.substr(0, 2) == "00";
  if (aprovada && !(mti == "0110" && b3 == "933910")) {
    const std::string_view b127 = Campo(a, 127);
    if (b127.empty() || b127.size() > 9) {
      Audita("Falta bit 127", __LINE__);
      return 0;
    }
  }
  if (aprovada && (mti == "0210" || mti == "0230" || (mti == "0110" && b3 == "003000"))) {
    const std::string_view b62 = Campo(a, 62);
    if (b62.empty()) {
      Audita("Falta cupom", __LINE__);
      return 0;
    }
    if (b62[0] != 'F') {
      Audita("Falta cupom2", __LINE__);
      return 0;
    }
    if (b62.size() < 100) {
      Audita("Cupom incompleto", __LINE__);
      return 0;
    }
  }
  if (mti == "0210" && b3 == "183000" && b39.substr(0, 2) == "87") {
    const std::string_view b54 = Campo(a, 54);
    if (b54.size() != 20 || b54.substr(8, 12).find_first_not_of('0') == std::string_view::npos)
      return 0;
  }
  return 1;
}

void TrataMsgHostNaArea(ContextoRedecard *ctx, const char *mensagem, uint32_t tamanho,
                        AnaliseRespostaRedecard *a) {
  if (a == nullptr) return;
  // Whatever the area held before, the answer starts from nothing.
  QD_MemWipe(a, sizeof *a);
  if (ctx != nullptr && mensagem != nullptr && tamanho > 0) {
    if (tamanho > MAX_LEITURA_HOST) tamanho = MAX_LEITURA_HOST;
    a->ctx = ctx;
    IniciaContextoResposta(&a->resposta, ctx->layout);
    // The receipts print the module's date, refreshed by the day change.
    const ProcessoRedecard *processo = ProcessoAtualRedecard();
    if (processo != nullptr && strlen(processo->dataModulo) == 8)
      memcpy(a->resposta.dataModulo, processo->dataModulo, 9);
    else
      AtualizaDataModulo(&a->resposta);
    g_analiseAtual = a;
    Trata(a, mensagem, tamanho);
    g_analiseAtual = nullptr;
  }
  // Handled or dropped, the area held card data, keys and receipts.
  QD_MemWipe(a, sizeof *a);
}

void trata_msg_host(ContextoRedecard *ctx, const char *mensagem, uint32_t tamanho) {
  if (ctx == nullptr || mensagem == nullptr || tamanho == 0) return;
  // One heap area per answer, cleared and wiped by the handling whatever becomes of the answer.
  auto *a = static_cast<AnaliseRespostaRedecard *>(QD_MemMalloc(sizeof(AnaliseRespostaRedecard)));
  if (a == nullptr) {
    Audita("Sem memoria para a resposta", __LINE__);
    return;
  }
  TrataMsgHostNaArea(ctx, mensagem, tamanho, a);
  QD_MemFree(a);
}

int32_t RxHost(void *) {
  ProcessoRedecard *p = ProcessoAtualRedecard();
  static char recebido[TAM_MSG_HOST_RECEBIDA];
  for (;;) {
    memset(recebido, 0, sizeof recebido);
    uint16_t n = RecebeMsgHostSemTrace(recebido, static_cast<uint16_t>(MAX_LEITURA_HOST));
    if (n == 0) continue;
    TravaTransacao trava(p);
    // The answers already waiting rewrite their records, share one commit, then are replied.
    AbreLoteRespostasRedecard();
    uint32_t tratadas = 0;
    do {
      trata_msg_host(p->ctx, recebido, n);
      QD_MemWipe(recebido, sizeof recebido);
    } while (++tratadas < kRespostasPorLote &&
             (n = RecebeMsgHostCfg(recebido, static_cast<uint16_t>(MAX_LEITURA_HOST),
                                   INTERCOM_RECEBE_SEM_ESPERA)) > 0);
    FechaLoteRespostasRedecard();
  }
}

}  // namespace redecard
