// envia_trn_safra: host message, log insert, time-out entry and send (see envia_trn_safra.h).
#include "envia_trn_safra.h"

#include <stdio.h>
#include <string.h>

#include "areas_safra.h"
#include "cifraregistro.h"
#include "campospdv.h"
#include "montamsg.h"
#include "nbibllog.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "timeouts_safra.h"
#include "trace_safra.h"
#include "traduz_erro_montamsg.h"
#include "trata_pdv.h"

namespace safra {

namespace {

constexpr size_t kMinCartaoCifrado = 11;

// The cipher's identifiers: the company code and the record's terminal, 8 characters each.
void Identificadores(const RegLogSafra *registro, const char *empresa, char id1[9], char id2[9]) {
  memset(id1, 0, 9);
  memset(id2, 0, 9);
  memcpy(id1, empresa, strnlen(empresa, 8));
  memcpy(id2, registro->bytes + RLS_TERMINAL, 8);
}

// The insert of InsereRegistroTrnSafra, into the batch when there is one.
int InsereRegistroTrn(const ContextoMontaSafra *ctx, const char *empresa, RegLogSafra *registro,
                      ComplementoLogSafra *complemento, T_LOTE_LOG *lote, uint32_t *indice) {
  char *const *p = ctx->montagem.marcadores;
  char *hora = p[MARCADOR_BIT12] != nullptr ? p[MARCADOR_BIT12] + 6 : nullptr;
  char *reg = CampoRegLog(registro, 0);
  return InsereLogLote(lote, indice, empresa, registro, complemento, nullptr,
                       LOG_SAIDA_NSU, p[MARCADOR_BIT11], LOG_SAIDA_NSU_STR, reg + RLS_NSU,
                       LOG_SAIDA_MMDD_STR, reg + RLS_DATA, LOG_SAIDA_AAMMDD_STR,
                       p[MARCADOR_BIT12], LOG_SAIDA_AAAA_STR, reg + RLS_ANO, LOG_SAIDA_HHMMSS,
                       hora, LOG_SAIDA_HHMMSS_STR, reg + RLS_HORA, LOG_SAIDA_MMDDHHMMSS,
                       p[MARCADOR_BIT7], 0);
}

// The answer to a request whose record did not reach the disk: nothing was sent for it.
void FalhaGravacaoLog() {
  AuditSafra("trata_trn_pdv", __LINE__, "Erro na gravacao da Log [1]");
  EnviaRespostaSafra(SAFRA_RESULTADO_INDISPONIVEL, "Servico indisp.", "S0");
}

// A sale held in a batch, for the case its record's commit fails.
struct VendaGuardada {
  uint8_t cabecalhoPdv[PDV_TAM_HEADER];
  char nsu[7];
  char estabelecimento[16];
};

// A sale whose record's commit failed ends as a failed insert: its time-out entry goes, nothing
// is sent, its PDV is answered unavailable (through the request area, given back after).
void FalhaCommitVenda(const void *dados) {
  const VendaGuardada *v = static_cast<const VendaGuardada *>(dados);
  uint8_t atual[PDV_TAM_HEADER];
  memcpy(atual, g_requisicaoSafra, PDV_TAM_HEADER);
  memcpy(g_requisicaoSafra, v->cabecalhoPdv, PDV_TAM_HEADER);
  int t = -1;
  if (ProcuraTimeout(TIMEOUT_POR_NSU, v->nsu, v->estabelecimento, &t)) RemoveTimeout(t);
  FalhaGravacaoLog();
  memcpy(g_requisicaoSafra, atual, PDV_TAM_HEADER);
}

}  // namespace

int InsereRegistroTrnSafra(const ContextoMontaSafra *ctx, const char *empresa,
                          RegLogSafra *registro, ComplementoLogSafra *complemento) {
  return InsereRegistroTrn(ctx, empresa, registro, complemento, nullptr, nullptr);
}

int EscondeCartaoRegistro(RegLogSafra *registro, ComplementoLogSafra *complemento,
                          const char *empresa) {
  char *cartao = CampoRegLog(registro, RLS_CARTAO);
  const size_t n = TamanhoCampoRegLog(registro, RLS_CARTAO, RLS_CARTAO_TAM);
  if (n < kMinCartaoCifrado) return 0;
  const size_t ocultos = n - 10;
  uint8_t bloco[CLS_CARTAO_CIFRADO_TAM] = {};
  memcpy(bloco, cartao + 6, ocultos);
  char id1[9], id2[9];
  Identificadores(registro, empresa, id1, id2);
  int rc = CifraRegistro(complemento->bytes + CLS_CARTAO_CIFRADO, bloco, sizeof bloco, id1, id2,
                         REDE_SAFRA, registro->bytes[RLS_SEQUENCIA]);
  memset(bloco, 0, sizeof bloco);
  if (rc != 0) return 1;
  memset(cartao + 6, '*', ocultos);
  return 0;
}

int RevelaCartaoRegistro(const RegLogSafra *registro,
                         const ComplementoLogSafra *complemento, const char *empresa,
                         char digitos[17]) {
  char id1[9], id2[9];
  Identificadores(registro, empresa, id1, id2);
  return DecifraRegistro(digitos, complemento->bytes + CLS_CARTAO_CIFRADO, CLS_CARTAO_CIFRADO_TAM,
                         id1, id2, REDE_SAFRA, registro->bytes[RLS_SEQUENCIA]);
}

int EnviaTrnHostSafra(uint8_t montagem) {
  RegEmpresa *empresa = g_empresaAtual;
  DadosTrnSafra &trn = g_dadosTrnSafra;
  const char *codigoEmpresa = empresa->codigo;
  memcpy(g_regLogSafra.bytes + RLS_TAXA_EMBARQUE, trn.taxaEmbarque,
         strnlen(trn.taxaEmbarque, 13));
  memcpy(g_complementoSafra.bytes + CLS_CNPJ, empresa->cnpj, CLS_CNPJ_TAM);

  ContextoMontaSafra ctx{};
  ctx.trn = &trn;
  ctx.log = &g_regLogSafra;
  ctx.complemento = &g_complementoSafra;
  ctx.referenciado = &g_regReferenciado;
  ctx.empresa = empresa;
  ctx.codigoTrn = trn.codigoInterno;
  char *msg = reinterpret_cast<char *>(g_msgHostSafra);
  const char codigo[2] = {static_cast<char>(montagem), '\0'};
  // The prefix goes in front of the message later: the builder leaves room for it.
  int rc = monta_msg_iso(&ctx, MONTA_POR_CODIGO, codigo, msg, SAFRA_TAM_MSG_HOST - SAFRA_TAMANHO_PREFIXO);
  if (rc != 0) {
    char texto[64] = {}, cod[3] = {};
    TraduzErroMontaMsg(rc, texto, cod);
    EnviaRespostaSafra(SAFRA_RESULTADO_RECUSA, texto, cod);
    return rc;
  }

  if (EscondeCartaoRegistro(&g_regLogSafra, &g_complementoSafra, codigoEmpresa) != 0) {
    AuditSafra("trata_trn_pdv", __LINE__, "Erro na cifra do cartao");
    EnviaRespostaSafra(SAFRA_RESULTADO_INDISPONIVEL, "Servico indisp.", "S0");
    return 1;
  }
  if (trn.rotuloCartao[0] != '\0')
    memcpy(g_complementoSafra.bytes + CLS_ROTULO_CARTAO, trn.rotuloCartao,
           strnlen(trn.rotuloCartao, CLS_ROTULO_CARTAO_TAM - 1));
  if (trn.codigoGrupoBin[0] != '\0')
    memcpy(g_complementoSafra.bytes + CLS_GRUPO_BIN, trn.codigoGrupoBin,
           strnlen(trn.codigoGrupoBin, CLS_GRUPO_BIN_TAM - 1));

  uint32_t indiceLote = 0;
  if (InsereRegistroTrn(&ctx, codigoEmpresa, &g_regLogSafra, &g_complementoSafra,
                        LoteEnvioSafra(), &indiceLote) != 0) {
    FalhaGravacaoLog();
    return 1;
  }

  const char *nsu = CampoRegLogC(&g_regLogSafra, RLS_NSU);
  const char *data = CampoRegLogC(&g_regLogSafra, RLS_DATA);
  const uint16_t timeout = QD_LoadUInt16Le(empresa->imagemConf + 16);
  char terminal[9] = {};
  memcpy(terminal, g_regLogSafra.bytes + RLS_TERMINAL, 8);
  if (!InsereTimeout(terminal, nsu, timeout, codigoEmpresa, trn.codigoInterno, data,
                     empresa->conf.codigoEstabelecimento, 0, nullptr, trn.numeroSequenciaCartao,
                     trn.criptograma, &trn, 0)) {
    AuditSafra("trata_trn_pdv", __LINE__, "Overflow tab.timeout [1]");
    EnviaRespostaSafra(SAFRA_RESULTADO_INDISPONIVEL, "Servico indisp.", "S0");
    g_regLogSafra.bytes[RLS_ESTADO] = 5;
    if (GravaLog(codigoEmpresa, &g_regLogSafra, &g_complementoSafra, nsu, data) != 0)
      AuditSafra("trata_trn_pdv", __LINE__, "Erro GravaLog Nsu=%.6s", nsu);
    return 2;
  }

  const uint32_t n = MontaPrefixoTpdu(msg, ctx.montagem.tamanho, SAFRA_TAM_MSG_HOST,
                                      TPDU_AUTORIZACAO, codigoEmpresa, empresa);
  if (n == 0) {
    // Never reached with the room left above; kept so a frame is never sent cut.
    AuditSafra("trata_trn_pdv", __LINE__, "Mensagem maior que o frame");
    return 3;
  }
  char id[9];
  snprintf(id, sizeof id, "00%.6s", nsu);
  // In a batch the message waits for the commit that puts its record on disk.
  VendaGuardada venda{};
  memcpy(venda.cabecalhoPdv, g_requisicaoSafra, PDV_TAM_HEADER);
  snprintf(venda.nsu, sizeof venda.nsu, "%.6s", nsu);
  snprintf(venda.estabelecimento, sizeof venda.estabelecimento, "%.15s",
           empresa->conf.codigoEstabelecimento);
  EnviaFrameGravadoSafra(0, id, msg, static_cast<uint16_t>(n), indiceLote, FalhaCommitVenda,
                         &venda, sizeof venda);
  return 0;
}

}  // namespace safra
