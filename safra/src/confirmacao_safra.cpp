// confirmacao_safra: confirmations, refusals and undo of the PDV (see confirmacao_safra.h).
#include "confirmacao_safra.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "areas_safra.h"
#include "cancelamento_safra.h"
#include "classes_caracteres.h"
#include "desfazimento_safra.h"
#include "empresas_safra.h"
#include "interpdv.h"
#include "lote_envio_safra.h"
#include "montamsg.h"
#include "nbibllog.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "timeouts_safra.h"
#include "trace_safra.h"
#include "trata_pdv.h"

namespace safra {

namespace {

constexpr char kErroRegrava[] = "Erro regrava confirmacao";

HeaderPdv *Requisicao() { return reinterpret_cast<HeaderPdv *>(g_requisicaoSafra); }

std::string EmpresaRequisicao() { return std::string(Requisicao()->empresa, 8); }

// The request's company, opened when it is not in the table yet, made current. False (and
// nothing else done) when it cannot be opened.
bool EmpresaCorrente() {
  const std::string codigo = EmpresaRequisicao();
  if (ValidaCodigoCaminho(codigo.c_str(), 8) != 0) return false;
  int indice = -1;
  if (ProcuraEmpresa(codigo.c_str(), &indice) == 0 && !abre_pdv(&indice)) return false;
  if (indice < 0) return false;
  g_empresaAtual = &g_tabEmpresas[indice];
  return true;
}

// The transaction a confirmation names: its date MMDD, then its NSU (up to 6 characters, the
// first NUL ends it). False when the data are too short to hold them.
bool DataNsu(char data[5], char nsu[7], const char *funcao) {
  memset(data, 0, 5);
  memset(nsu, 0, 7);
  size_t n = PdvTamDados(Requisicao());
  const size_t recebido = g_tamRequisicaoSafra > PDV_TAM_HEADER ? g_tamRequisicaoSafra - PDV_TAM_HEADER : 0;
  if (n > recebido) n = recebido;
  const char *dados = reinterpret_cast<const char *>(g_requisicaoSafra + PDV_TAM_HEADER);
  if (n < 5) {
    AuditSafra(funcao, __LINE__, "Mensagem sem data e NSU (%zu bytes)", n);
    return false;
  }
  memcpy(data, dados, 4);
  const size_t resto = n - 4 < 6 ? n - 4 : 6;
  memcpy(nsu, dados + 4, strnlen(dados + 4, resto));
  return true;
}

// The NSU of the manager's pending confirmations: leading '0's dropped, the rest right-aligned
// in six '0's.
void NormalizaNsu(char nsu[7]) {
  const char *p = nsu;
  while (*p == '0') ++p;
  const size_t n = strnlen(p, 6);
  char alinhado[7] = "000000";
  memcpy(alinhado + 6 - n, p, n);
  memcpy(nsu, alinhado, 7);
}

// Reads the transaction of the request into the current record; 0 when it is unreadable or its
// state is none of the two given.
bool LeTransacao(const char *nsu, const char *data, uint8_t estado1, uint8_t estado2) {
  const std::string empresa = EmpresaRequisicao();
  if (LeLogMorvo(empresa.c_str(), &g_regLogSafra, &g_complementoSafra, nsu, data) != 0) return false;
  const uint8_t estado = g_regLogSafra.bytes[RLS_ESTADO];
  return estado == estado1 || estado == estado2;
}

std::string NsuRegistro(const RegLogSafra *r) {
  return std::string(CampoRegLogC(r, RLS_NSU), TamanhoCampoRegLog(r, RLS_NSU, RLS_NSU_TAM));
}

// Rewrites the current record of the request's company in `estado` under the date, into the
// open batch when there is one; `texto` goes to the audit trail under `funcao` and `linha` when
// the record does not reach the disk, now or at the batch's commit.
void GravaEstado(uint8_t estado, const char *data, const char *funcao, int linha,
                 const char *texto) {
  g_regLogSafra.bytes[RLS_ESTADO] = estado;
  uint32_t indice = 0;
  AuditaGravacaoSafra(GravaLogLote(LoteEnvioSafra(), &indice, EmpresaRequisicao().c_str(),
                                   &g_regLogSafra, &g_complementoSafra,
                                   NsuRegistro(&g_regLogSafra).c_str(), data),
                      indice, funcao, linha, "%s", texto);
}

// The audit text of a failed rewrite of the non-confirmations and pending confirmations.
std::string FalhaGrava(const char *funcao, const char *nsu, const char *data) {
  char texto[160];
  snprintf(texto, sizeof texto, "Erro GravaLog (%s) Nsu=%.*s Data=%.*s", funcao, 7, nsu, 4, data);
  return texto;
}

// A record whose rewrite follows its confirmation's frame: as the build left it, in the state it
// is to reach, with the states it may still be found in (the one it was read in, the one written
// before the frame) and the audit text of a failed rewrite.
struct RegravacaoAposEnvio {
  char empresa[9];
  char data[5];
  char funcao[40];
  int32_t linha;
  uint8_t estadoLido;
  uint8_t estadoGravado;
  char texto[160];
  RegLogSafra registro;
  ComplementoLogSafra complemento;
};

// The rewrite once the confirmation's frame went: when its hand-over to the driver link is
// awaited, only once the link took it. A later request of the same batch may have moved the
// record on meanwhile (a confirmed cancellation marks the transaction it references, an undone
// one gives it back), as it would have after this rewrite: the record is then left as it is.
void RegravaAposEnvio(const void *dados, int entregue) {
  const RegravacaoAposEnvio &c = *static_cast<const RegravacaoAposEnvio *>(dados);
  const std::string nsu = NsuRegistro(&c.registro);
  if (!entregue) {
    AuditSafra(c.funcao, __LINE__, "Confirmacao nao entregue ao driver Nsu=%.6s Data=%.4s",
               nsu.c_str(), c.data);
    return;
  }
  RegLogSafra atual{};
  if (LeLog(c.empresa, &atual, nullptr, nsu.c_str(), c.data) == 0 &&
      atual.bytes[RLS_ESTADO] != c.estadoLido && atual.bytes[RLS_ESTADO] != c.estadoGravado)
    return;
  RegLogSafra registro = c.registro;
  ComplementoLogSafra complemento = c.complemento;
  uint32_t indice = 0;
  AuditaGravacaoSafra(GravaLogLote(LoteEnvioSafra(), &indice, c.empresa, &registro, &complemento,
                                   nsu.c_str(), c.data),
                      indice, c.funcao, c.linha, "%s", c.texto);
  QD_MemWipe(&complemento, sizeof complemento);
}

// The current record (read in `estadoLido`, now in its state as written) rewritten in `estado`
// after the frame just given: at once without a batch, after the batch's frames in one.
void RegravaDepoisDoFrame(const char *empresa, const char *data, uint8_t estadoLido,
                          uint8_t estado, int aguardaEntrega, const char *funcao, int linha,
                          const char *texto) {
  RegravacaoAposEnvio c{};
  snprintf(c.empresa, sizeof c.empresa, "%.8s", empresa);
  snprintf(c.data, sizeof c.data, "%.4s", data);
  snprintf(c.funcao, sizeof c.funcao, "%s", funcao);
  c.linha = linha;
  c.estadoLido = estadoLido;
  c.estadoGravado = g_regLogSafra.bytes[RLS_ESTADO];
  snprintf(c.texto, sizeof c.texto, "%s", texto);
  c.registro = g_regLogSafra;
  c.registro.bytes[RLS_ESTADO] = estado;
  c.complemento = g_complementoSafra;
  AposEnvioSafra(RegravaAposEnvio, &c, sizeof c, aguardaEntrega);
  QD_MemWipe(&c, sizeof c);
}

// The company entry of a code, or null when the company is not in the table.
const RegEmpresa *EntradaEmpresa(const char *codigo) {
  int indice = -1;
  ProcuraEmpresa(codigo, &indice);
  return indice >= 0 ? &g_tabEmpresas[indice] : nullptr;
}

// Builds the confirmation of the current record (of the company entry, or none) and sends it to
// the host without a time-out (frame type 1). False when it could not be built.
bool EnviaConfirmacao(const RegEmpresa *entrada) {
  RegLogSafra &r = g_regLogSafra;
  DadosTrnSafra &trn = g_dadosTrnSafra;
  memset(trn.taxaEmbarque, 0, sizeof trn.taxaEmbarque);
  memcpy(trn.taxaEmbarque, r.bytes + RLS_TAXA_EMBARQUE,
         strnlen(CampoRegLogC(&r, RLS_TAXA_EMBARQUE), sizeof trn.taxaEmbarque - 1));
  memset(trn.documento, 0, sizeof trn.documento);
  memcpy(trn.documento, r.bytes + RLS_DOCUMENTO, TamanhoCampoRegLog(&r, RLS_DOCUMENTO, RLS_DOCUMENTO_TAM));
  memset(trn.dataReferenciada, 0, sizeof trn.dataReferenciada);
  memcpy(trn.dataReferenciada, r.bytes + RLS_DATA_REFERENCIADA, 4);

  ContextoMontaSafra ctx{};
  ctx.trn = &trn;
  ctx.log = &r;
  ctx.complemento = &g_complementoSafra;
  ctx.empresa = entrada;
  ctx.codigoTrn = r.bytes[RLS_CODIGO_TRN];
  if (monta_confirmacao(&ctx, r.bytes[RLS_CODIGO_TRN], reinterpret_cast<char *>(g_msgHostSafra),
                        SAFRA_TAM_MSG_HOST - SAFRA_TAMANHO_PREFIXO) != 0)
    return false;
  char empresa[9] = {}, id[9];
  memcpy(empresa, r.bytes + RLS_EMPRESA, 8);
  snprintf(id, sizeof id, "00%.6s", CampoRegLogC(&r, RLS_NSU));
  return EnviaMsgHostSafra(1, id, ctx.montagem.tamanho, empresa) == 0;
}

// The start of the manager's 134 and 135: the transaction read into the current record, in state
// 2, or already in `repetido` when the manager repeats itself. False when there is nothing to do.
bool LePendencia(uint8_t repetido, const char *funcao, char data[5], char nsu[7]) {
  if (!EmpresaCorrente() || !DataNsu(data, nsu, funcao)) return false;
  NormalizaNsu(nsu);
  return LeTransacao(nsu, data, 2, repetido);
}

bool AprovadaPeloHost(const RegLogSafra *r) { return memcmp(r->bytes + RLS_RESPOSTA, "000", 3) == 0; }

// A confirmed cancellation (or completion) marks the transaction the current record references.
void MarcaReferenciadoConfirmado() {
  char empresa[9] = {}, nsuRef[8] = {}, dataRef[6] = {};
  memcpy(empresa, g_regLogSafra.bytes + RLS_EMPRESA, 8);
  memcpy(nsuRef, g_regLogSafra.bytes + RLS_NSU_REFERENCIADO, 7);
  memcpy(dataRef, g_regLogSafra.bytes + RLS_DATA_REFERENCIADA, 5);
  if (nsuRef[0] == '\0') return;
  RegLogSafra &ref = g_regReferenciado;
  ComplementoLogSafra comp{};
  if (LeLogMorvo(empresa, &ref, &comp, nsuRef, dataRef) != 0) return;
  ref.bytes[RLS_ESTADO] = 135;
  uint32_t indice = 0;
  AuditaGravacaoSafra(GravaLogLote(LoteEnvioSafra(), &indice, empresa, &ref, &comp, nsuRef,
                                   dataRef),
                      indice, "trata_confirmacao_pdv", __LINE__,
                      "Erro GravaLog Orig (trata_confirmacao_pdv) Nsu=%.*s DataEnvio=%.*s", 7,
                      nsuRef, 5, dataRef);
  memset(&comp, 0, sizeof comp);
}

// The end of a confirmation whose record was read in `estadoLido` and now waits for the driver
// link in SAFRA_ESTADO_CONFIRMADA_A_ENVIAR (the PDV's) or SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR
// (the manager's; see ConcluiConfirmacaoSafra).
void ConcluiConfirmacao(const char *empresa, const char *data, const char *funcao,
                        uint8_t estadoLido) {
  const bool pendencia =
      g_regLogSafra.bytes[RLS_ESTADO] == SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR;
  const std::string erro =
      pendencia ? FalhaGrava(funcao, NsuRegistro(&g_regLogSafra).c_str(), data) : kErroRegrava;
  // Without a frame nothing will ever go for it: the record is finished as it stands.
  const bool enviada = EnviaConfirmacao(EntradaEmpresa(empresa));
  RegravaDepoisDoFrame(empresa, data, estadoLido, pendencia ? 132 : 4, enviada ? 1 : 0, funcao,
                       __LINE__, erro.c_str());
  // In a batch the rewrite waits for the frame: the transaction a confirmed cancellation
  // references is marked now, so that a later request of the batch finds it marked. The
  // manager's confirmation marks nothing.
  if (!pendencia) MarcaReferenciadoConfirmado();
}

// ---- Undo ------------------------------------------------------------------------------------

// The newest record of the terminal and company in the day's log whose code is not a table
// check, with the search left open on it. False (search closed) when there is none.
bool ProcuraUltimaTrn(T_CONTROLE_PROCURA_LOG_st **procura, const char *empresa,
                      const char *terminal, const char *mmdd) {
  if (IniciaProcuraRegistroLog(procura, empresa, mmdd, 1) != 0) return false;
  RegLogSafra &r = g_regLogSafra;
  while (LeProcuraRegistroLog(*procura, &r, &g_complementoSafra) == 0) {
    if (RedeRegLog(&r) == REDE_SAFRA && strncmp(CampoRegLogC(&r, RLS_TERMINAL), terminal, 8) == 0 &&
        strncmp(CampoRegLogC(&r, RLS_EMPRESA), empresa, 8) == 0 && r.bytes[RLS_CODIGO_TRN] != 1)
      return true;
  }
  FinalizaProcuraRegistroLog(procura);
  return false;
}

bool PodeDesfazer(const RegLogSafra &r) {
  const uint8_t estado = r.bytes[RLS_ESTADO];
  const bool confirmada = estado == 4 || estado == SAFRA_ESTADO_CONFIRMADA_A_ENVIAR;
  const bool finalizavel = estado == 2 || (r.bytes[RLS_CODIGO_TRN] == 18 && confirmada);
  // Compared as numbers: a record whose sequence byte is 255 can never be undone.
  const int sequencia = Requisicao()->reservado;
  return finalizavel && sequencia == r.bytes[RLS_SEQUENCIA] + 1 && RedeRegLog(&r) == REDE_SAFRA;
}

}  // namespace

void ConcluiConfirmacaoSafra(const char *empresa, const char *data, const char *funcao) {
  ConcluiConfirmacao(empresa, data, funcao, g_regLogSafra.bytes[RLS_ESTADO]);
}

void trata_confirmacao_pdv(void) {
  char data[5], nsu[7];
  if (!EmpresaCorrente() || !DataNsu(data, nsu, "trata_confirmacao_pdv")) return;
  if (!LeTransacao(nsu, data, 2, 2)) return;
  // Confirmed, and said so before the host confirmation leaves: a process that ends before the
  // driver link has the frame leaves the record for the next start to send again.
  const std::string empresa = EmpresaRequisicao();
  GravaEstado(SAFRA_ESTADO_CONFIRMADA_A_ENVIAR, data, "trata_confirmacao_pdv", __LINE__,
              kErroRegrava);
  ConcluiConfirmacao(empresa.c_str(), data, "trata_confirmacao_pdv", 2);
}

void trata_nao_confirmacao_pdv(void) {
  const char *funcao = "trata_nao_confirmacao_pdv";
  char data[5], nsu[7];
  if (!EmpresaCorrente() || !DataNsu(data, nsu, funcao)) return;
  if (!LeTransacao(nsu, data, 2, 2)) return;
  if (!AprovadaPeloHost(&g_regLogSafra)) {
    GravaEstado(4, data, funcao, __LINE__, FalhaGrava(funcao, nsu, data).c_str());
    return;
  }
  // The reversal's record before the transaction's state 6, as for the manager's refusal: a
  // process end between the two writes leaves a sale the next start still finds waiting for the
  // PDV, never one marked undone that nothing will reverse.
  const std::string empresa = EmpresaRequisicao();
  EnviaDesfazimento(nsu, empresa.c_str(), data, &g_regLogSafra, &g_complementoSafra);
  GravaEstado(6, data, funcao, __LINE__, FalhaGrava(funcao, nsu, data).c_str());
  if (EhCancelamentoSafra(g_regLogSafra.bytes[RLS_CODIGO_TRN]))
    RestauraReferenciado(&g_regLogSafra, funcao);
}

void trata_confirmacao_pendencia(void) {
  const char *funcao = "trata_confirmacao_pendencia";
  char data[5], nsu[7];
  if (!LePendencia(132, funcao, data, nsu)) return;
  const uint8_t lido = g_regLogSafra.bytes[RLS_ESTADO];
  // Confirmed, and said so before the host confirmation leaves, as the PDV's is: a process that
  // ends before the driver link has the frame leaves the record for the next start to send
  // again, and a repeated 134 meanwhile sends nothing.
  GravaEstado(SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR, data, funcao, __LINE__,
              FalhaGrava(funcao, nsu, data).c_str());
  ConcluiConfirmacao(EmpresaRequisicao().c_str(), data, funcao, lido);
}

void TrataNaoConfirmacaoPendencia(void) {
  const char *funcao = "TrataNaoConfirmacaoPendencia";
  char data[5], nsu[7];
  // Only a transaction still waiting for the PDV's word is refused: one in 134 was refused
  // already, and the manager's repeat sends nothing new (its reversal goes on as itself).
  if (!LePendencia(2, funcao, data, nsu)) return;
  char empresa[9] = {}, dataReg[5] = {};
  memcpy(empresa, g_regLogSafra.bytes + RLS_EMPRESA, 8);
  memcpy(dataReg, g_regLogSafra.bytes + RLS_DATA, 4);
  // The reversal's record first: once written it is sent again at every start until the host
  // answers it, whatever became of its frame. A transaction written in 134 before it would have
  // nothing left to reverse it after a process end between the two writes.
  EnviaDesfazimento(nsu, empresa, dataReg, &g_regLogSafra, &g_complementoSafra);
  GravaEstado(134, data, funcao, __LINE__, FalhaGrava(funcao, nsu, data).c_str());
  if (EhCancelamentoSafra(g_regLogSafra.bytes[RLS_CODIGO_TRN]) && AprovadaPeloHost(&g_regLogSafra))
    RestauraReferenciado(&g_regLogSafra, funcao);
}

void TrataTrnDesfazimento(void) {
  if (!EmpresaCorrente()) return;
  const std::string empresa = EmpresaRequisicao();
  const std::string terminal(Requisicao()->terminal, 8);

  struct tm agora;
  QD_RelogioLocal(&agora);
  char mmdd[5], ddmm[5], ontem[5];
  snprintf(mmdd, sizeof mmdd, "%02u%02u", static_cast<unsigned>(agora.tm_mon + 1) % 100u,
           static_cast<unsigned>(agora.tm_mday) % 100u);
  T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
  bool achou = ProcuraUltimaTrn(&procura, empresa.c_str(), terminal.c_str(), mmdd);
  if (!achou) {
    // The previous day: the last of the month before on the 1st (29 February in leap years).
    snprintf(ddmm, sizeof ddmm, "%.2s%.2s", mmdd + 2, mmdd);
    DiaAnterior(ddmm, (agora.tm_year + 1900) % 100, ontem);
    snprintf(mmdd, sizeof mmdd, "%.2s%.2s", ontem + 2, ontem);
    achou = ProcuraUltimaTrn(&procura, empresa.c_str(), terminal.c_str(), mmdd);
  }
  if (!achou) {
    EnviaRespostaSafra(SAFRA_RESULTADO_RECUSA, "Trn nao existe", "FF");
    return;
  }
  RegLogSafra &r = g_regLogSafra;
  // Still waiting for the host: its answer (or its time-out) will tell the PDV.
  if (r.bytes[RLS_ESTADO] == 1) {
    FinalizaProcuraRegistroLog(&procura);
    return;
  }
  const bool desfeita = PodeDesfazer(r);
  if (desfeita) {
    const std::string nsu = NsuRegistro(&r);
    EnviaDesfazimento(nsu.c_str(), empresa.c_str(), mmdd, &r, &g_complementoSafra);
    r.bytes[RLS_ESTADO] = 6;
    memset(g_complementoSafra.bytes + CLS_CARTAO_CIFRADO, 0, CLS_CARTAO_CIFRADO_TAM);
    if (RegravaProcuraRegistroLog(procura, &r, &g_complementoSafra) != 0)
      AuditSafra("TrataTrnDesfazimento", __LINE__, "%s",
                 FalhaGrava("TrataTrnDesfazimento", nsu.c_str(), mmdd).c_str());
  }
  FinalizaProcuraRegistroLog(&procura);
  // Only an undone cancellation gives its transaction back; a refused undo leaves the
  // cancellation, and so the cancelled transaction, as they stand.
  if (desfeita && EhCancelamentoSafra(r.bytes[RLS_CODIGO_TRN]) && AprovadaPeloHost(&r))
    RestauraReferenciado(&r, "TrataTrnDesfazimento");
  if (!desfeita) {
    EnviaRespostaSafra(SAFRA_RESULTADO_RECUSA, "Trn nao existe", "FF");
    return;
  }
  uint16_t tamanho = 0;
  MontaRespostaVazia(SAFRA_RESULTADO_OK, &tamanho);
  EnviaMensagemPdvLimpa(g_respostaSafra, tamanho);
}

}  // namespace safra
