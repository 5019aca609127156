#include "montamsg_redecard.h"

#include <stdio.h>
#include <string.h>

#include "qd_byteorder.h"
#include "auxtexto.h"
#include "campospdv.h"
#include "consolebasico.h"
#include "intercom.h"
#include "regioes_mascara.h"
#include "trace_redecard.h"
#include "tracebasico.h"
// Last: the row macros it defines must not reach another header.
#include "campos_iso_redecard.h"

namespace redecard {

namespace {

using namespace linhas;

constexpr char kFonte[] = "montamsg";
constexpr uint32_t kCabecalhoPdv = 30;
constexpr uint32_t kMti = 4;

/* Request rows whose build looks for no operator's "OPR:" in either layout, by processing code
 * (the layout's tables add their transaction codes). */
constexpr const char *kProcessamentosSemOperador[] = {"383000", "399000", "393000"};
constexpr uint16_t kVersaoComOperador = 0x0206;

/* Bits whose value is card data, a PIN block or enciphered card data: a failure shows the bit
 * number on the console, never the value. */
constexpr uint8_t kBitsSensiveis[] = {2, 34, 35, 36, 45, 47, 48, 52, 55, 56, 124, 126};

bool BitSensivel(uint8_t bit) {
  for (uint8_t b : kBitsSensiveis)
    if (b == bit) return true;
  return false;
}

/* The engine's mask hook: every span goes into the host messages' audit list; past its 16th
 * the list is marked full, and the finished message is then masked whole behind its MTI. */
void MascaraAudit(void *contexto, const char *inicio, const char *campo, uint16_t tamanho) {
  auto *ctx = static_cast<ContextoMontaRedecard *>(contexto);
  if (ctx->quantidadeMascaras >= BASICO_MAX_REGIOES_MASCARA) {
    ctx->mascarasCheias = 1;
    return;
  }
  ++ctx->quantidadeMascaras;
  AdicionaMascaraAudit(inicio, campo, tamanho);
}

/* Step one of either writer: the state a build starts from. */
void LimpaEstado(ContextoMontaRedecard *ctx) {
  LimpaMascarasAudit();
  ctx->quantidadeMascaras = 0;
  ctx->mascarasCheias = 0;
  ctx->tamanho = 0;
  ctx->tamanhoCabecalho = 0;
  ctx->textoOperador = nullptr;
  ctx->trilhaClara = nullptr;
  ctx->tamanhoTrilhaClara = 0;
  const AreasRedecard &areas = ctx->modulo->areas;
  ctx->versao = QD_LoadUInt16Le(areas.requisicao);
}

/* The engine's build behind the header; the request strings start at the request body. */
void IniciaMontagem(ContextoMontaRedecard *ctx, char *saida, uint32_t capacidade,
                    uint32_t cabecalho) {
  if (capacidade > 0xFFFF) capacidade = 0xFFFF; /* the length counter is 16-bit */
  IsoMontagem *m = &ctx->montagem;
  IsoIniciaMontagem(m, &kLayout, saida + cabecalho, capacidade - cabecalho);
  m->mascara = MascaraAudit;
  m->contextoMascara = ctx;
  m->ganchoClasse[ISO_CLASSE_Z] = GuardaCartaoTrilhaRedecard;
  m->contexto = ctx;
  m->trilhaTerminaEmEot = 1;
  const AreasRedecard &areas = ctx->modulo->areas;
  const uint32_t tamRequisicao =
      areas.tamRequisicao < TAM_AREA_REQUISICAO ? areas.tamRequisicao : TAM_AREA_REQUISICAO;
  if (tamRequisicao > kCabecalhoPdv) {
    m->textos = reinterpret_cast<const char *>(areas.requisicao) + kCabecalhoPdv;
    m->tamanhoTextos = tamRequisicao - kCabecalhoPdv;
  }
  ctx->mensagem = saida;
  ctx->tamanhoCabecalho = cabecalho;
}

/* The header: the caller's 3 bytes, none, or the NII packed. false when there is no NII. */
bool EscreveCabecalho(ContextoMontaRedecard *ctx, const char *mti, uint8_t codigo,
                      const uint8_t *cabecalho, bool semCabecalho, char *saida,
                      const char *funcao) {
  if (cabecalho != nullptr) {
    memcpy(saida, cabecalho, TAMANHO_NII);
    return true;
  }
  if (semCabecalho) return true;
  char nii[7];
  if (ObtemNii(ctx, nii, mti, codigo) == 0 ||
      HexTextoParaBytes(nii, 6, reinterpret_cast<uint8_t *>(saida)) != 0) {
    TraceGravaAuditFormatado("", funcao, kFonte, __LINE__, TIPO_AUDIT_ERRO, "Erro ObtemNii %.4s",
                             mti);
    return false;
  }
  return true;
}

/* The row's walk and what follows it in both writers: the failure reported, or the length,
 * the full mask list made whole and the spans moved behind the header. */
int Caminha(ContextoMontaRedecard *ctx, const IsoLinha *linha, const char *funcao) {
  IsoMontagem *m = &ctx->montagem;
  const int st = IsoMontaLinha(m, linha);
  if (st != ISO_OK) {
    if (m->textoErro != nullptr) {
      if (m->dadosErro != nullptr && !BitSensivel(m->bitErro)) {
        ImprimeErroConsistencia(m->textoErro, m->tamanhoDadosErro, m->dadosErro);
      } else {
        char bit[8];
        const int n = snprintf(bit, sizeof bit, "%u", m->bitErro);
        ImprimeErroConsistencia(m->textoErro, static_cast<uint32_t>(n), bit);
      }
    }
    if (st != ISO_CAMPO_INDEFINIDO)
      TraceGravaAuditFormatado("", funcao, kFonte, __LINE__, TIPO_AUDIT_ERRO,
                               "Erro montamsg bit: %d", m->bitErro);
    return st;
  }
  ctx->tamanho = static_cast<uint16_t>(ctx->tamanhoCabecalho + m->tamanho);
  if (ctx->mascarasCheias) {
    /* Spans were lost: the record keeps only what precedes the fields. */
    LimpaMascarasAudit();
    AdicionaMascaraAudit(m->saida, m->saida + kMti, static_cast<uint16_t>(m->tamanho - kMti));
  }
  if (ctx->tamanhoCabecalho != 0) DeslocaMascarasAudit(m->saida, ctx->mensagem);
  return ISO_OK;
}

/* "OPR:" is read from where the walk left the request strings to the end of the request. */
bool BuscaOperador(const ContextoMontaRedecard *ctx, const TabelasMsgRedecard *tabelas,
                   uint8_t codigo) {
  if (ctx->versao < kVersaoComOperador) return false;
  for (size_t i = 0; i < tabelas->quantidadeCodigosSemOperador; ++i)
    if (tabelas->codigosSemOperador[i] == codigo) return false;
  const char *processamento = CampoRegLog(&ctx->modulo->areas.regLog, RLR_PROCESSAMENTO);
  for (const char *p : kProcessamentosSemOperador)
    if (memcmp(processamento, p, RLR_PROCESSAMENTO_TAM) == 0) return false;
  return true;
}

bool ConsoleDepuracao() {
  static const bool ligado = TraceConsoleLigado() != 0;
  return ligado;
}

}  // namespace

const IsoLayout *LayoutIsoRedecard() { return &kLayout; }

int ProcuraDescritorCampo(unsigned bit, uint8_t *indice) {
  if (bit < 1 || bit > ISO_BITS || kLayout.campos[bit - 1].classe == ISO_CLASSE_NENHUMA) return 0;
  if (indice != nullptr) *indice = static_cast<uint8_t>(bit - 1);
  return 1;
}

const TabelasMsgRedecard *TabelasMsg(const LayoutRedecard *layout) {
  return layout != nullptr ? layout->tabelasMsg : nullptr;
}

int ProcuraTemplate(const TabelasMsgRedecard *tabelas, int porMti, const void *chave,
                    size_t *indice) {
  if (tabelas == nullptr || chave == nullptr) return 0;
  const IsoLinha *linha =
      porMti != 0 ? IsoProcuraLinhaMti(tabelas->templates, tabelas->quantidadeTemplates,
                                       static_cast<const char *>(chave))
                  : IsoProcuraLinhaCodigo(tabelas->templates, tabelas->quantidadeTemplates,
                                          *static_cast<const uint8_t *>(chave));
  if (linha == nullptr) return 0;
  if (indice != nullptr) *indice = static_cast<size_t>(linha - tabelas->templates);
  return 1;
}

const IsoLinha *TemplateMsgHost(const TabelasMsgRedecard *tabelas, size_t indice) {
  return tabelas != nullptr && indice < tabelas->quantidadeTemplates ? &tabelas->templates[indice]
                                                                     : nullptr;
}

const char *ProcessamentoPadraoTemplate(const TabelasMsgRedecard *tabelas, size_t indice) {
  return tabelas != nullptr && indice < tabelas->quantidadeTemplates
             ? tabelas->processamentosPadrao[indice]
             : "";
}

const char *MtiConfirmacao(const TabelasMsgRedecard *tabelas, uint8_t codigoTrn,
                           char meioPagamento) {
  for (size_t i = 0; i < tabelas->quantidadeMtisConfirmacao; ++i) {
    const MtiConfirmacaoPorCodigo &e = tabelas->mtisConfirmacao[i];
    if (e.codigo == codigoTrn && (e.meioPagamento == '\0' || e.meioPagamento == meioPagamento))
      return e.mti;
  }
  return tabelas->mtiConfirmacaoPadrao;
}

int ProcuraConfirmacao(const TabelasMsgRedecard *tabelas, const char *mti, size_t *indice) {
  if (tabelas == nullptr || mti == nullptr) return 0;
  const IsoLinha *linha =
      IsoProcuraLinhaMti(tabelas->confirmacoes, tabelas->quantidadeConfirmacoes, mti);
  if (linha == nullptr) return 0;
  if (indice != nullptr) *indice = static_cast<size_t>(linha - tabelas->confirmacoes);
  return 1;
}

const IsoLinha *TemplateConfirmacao(const TabelasMsgRedecard *tabelas, size_t indice) {
  return tabelas != nullptr && indice < tabelas->quantidadeConfirmacoes
             ? &tabelas->confirmacoes[indice]
             : nullptr;
}

void GravaBitmapHex(const IsoMontagem *m, char *mti) {
  if (m == nullptr || mti == nullptr) return;
  BytesParaHexTexto(m->bitmap, m->secundario ? 16u : 8u, mti + kMti);
}

void ApagaCartaoMontagem(ContextoMontaRedecard *ctx) {
  if (ctx != nullptr) explicit_bzero(ctx->cartao, sizeof ctx->cartao);
}

int monta_msg_host(ContextoMontaRedecard *ctx, int porMti, const void *chave, char *saida,
                   uint32_t capacidade, const uint8_t *cabecalho) {
  if (ctx == nullptr || ctx->modulo == nullptr || saida == nullptr) {
    ImprimeErroConsistencia("DADOS INVALIDOS", 0, "");
    return MONTA_DADOS_INVALIDOS;
  }
  LimpaEstado(ctx);
  ApagaCartaoMontagem(ctx);
  ctx->processamentoPadrao[0] = '\0';
  const TabelasMsgRedecard *tabelas = TabelasMsg(ctx->modulo->layout);
  size_t indice = 0;
  if (!ProcuraTemplate(tabelas, porMti, chave, &indice)) {
    const uint32_t n = chave == nullptr ? 0 : porMti != 0 ? strnlen(static_cast<const char *>(chave), kMti) : 1;
    ImprimeErroConsistencia("TRN INDEFINIDA", n, chave);
    return ISO_TRN_INDEFINIDA;
  }
  const IsoLinha *linha = &tabelas->templates[indice];
  const uint32_t tamCabecalho =
      cabecalho != nullptr || memcmp(linha->mti, "0610", kMti) != 0 ? TAMANHO_NII : 0;
  if (capacidade < tamCabecalho + kMti) return ISO_TAMANHO_ERRADO;
  if (!EscreveCabecalho(ctx, linha->mti, linha->codigo, cabecalho, tamCabecalho == 0, saida,
                        "monta_msg_host"))
    return MONTA_SEM_NII;
  /* The markers go with the rest of the state: a request's stamps are its own. */
  IniciaMontagem(ctx, saida, capacidade, tamCabecalho);
  const char *processamento = tabelas->processamentosPadrao[indice];
  memcpy(ctx->processamentoPadrao, processamento, strnlen(processamento, 6) + 1);
  const int st = Caminha(ctx, linha, "monta_msg_host");
  if (st != ISO_OK) return st;
  if (ConsoleDepuracao()) {
    fputs("saiu do montamsg\n", stdout);
    fflush(stdout);
  }
  if (porMti == 0 && BuscaOperador(ctx, tabelas, linha->codigo)) {
    const IsoMontagem &m = ctx->montagem;
    ctx->textoOperador = m.textos == nullptr
                             ? nullptr
                             : BuscaParametroPdv("OPR:", m.textos + m.cursorTextos,
                                                 ctx->modulo->areas.requisicao);
  }
  return ISO_OK;
}

int monta_msg_confirmacao(ContextoMontaRedecard *ctx, uint8_t codigoTrn, char *saida,
                          uint32_t capacidade) {
  const TabelasMsgRedecard *tabelas =
      ctx != nullptr && ctx->modulo != nullptr ? TabelasMsg(ctx->modulo->layout) : nullptr;
  if (tabelas == nullptr || saida == nullptr) {
    ImprimeErroConsistencia("DADOS INVALIDOS", 0, "");
    return MONTA_DADOS_INVALIDOS;
  }
  LimpaEstado(ctx);
  const char *mti = MtiConfirmacao(
      tabelas, codigoTrn, static_cast<char>(ctx->modulo->areas.regLog.bytes[RLR_MEIO_PAGAMENTO]));
  size_t indice = 0;
  if (!ProcuraConfirmacao(tabelas, mti, &indice)) {
    ImprimeErroConsistencia("CONFIRMACAO INDEFINIDA", kMti, mti);
    return MONTA_CONFIRMACAO_INDEFINIDA;
  }
  if (capacidade < TAMANHO_NII + kMti) return ISO_TAMANHO_ERRADO;
  if (!EscreveCabecalho(ctx, mti, 0, nullptr, false, saida, "monta_msg_confirmacao"))
    return MONTA_SEM_NII;
  /* A confirmation leaves the request's stamp positions as they were. */
  char *marcadores[ISO_MAX_MARCADORES];
  memcpy(marcadores, ctx->montagem.marcadores, sizeof marcadores);
  IniciaMontagem(ctx, saida, capacidade, TAMANHO_NII);
  memcpy(ctx->montagem.marcadores, marcadores, sizeof marcadores);
  return Caminha(ctx, &tabelas->confirmacoes[indice], "monta_msg_confirmacao");
}

}  // namespace redecard
