// expira_safra: the time-out scan (see expira_safra.h).
#include "expira_safra.h"

#include <string.h>

#include "areas_safra.h"
#include "campospdv.h"
#include "desfazimento_safra.h"
#include "empresas_safra.h"
#include "interpdv.h"
#include "libcomdrivers.h"
#include "nbibllog.h"
#include "pdv_layout.h"
#include "tabelas_safra.h"
#include "timeouts_safra.h"
#include "trace_safra.h"
#include "trata_pdv.h"

namespace safra {

namespace {

constexpr size_t kTamBlocoH = 85;

// Returns of the driver already acted on (RetornosCanal of the module's link).
int32_t g_retornosVistos = 0;

RegEmpresa *EntradaEmpresa(const char *codigo) {
  int indice = -1;
  if (ProcuraEmpresa(codigo, &indice) == 0 || indice < 0) return nullptr;
  return &g_tabEmpresas[indice];
}

void RecusaFila(const char *codigo) {
  int indice = -1;
  if (ProcuraEmpresa(codigo, &indice) != 0 && indice >= 0) RecusaFilaEmpresa(indice);
}

// The PDV's answer to a transaction whose host answer never came, from its log record.
void RespondeTimeout(const RegLogSafra &r) {
  memset(g_respostaSafra, 0, SAFRA_TAM_RESPOSTA);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(g_respostaSafra);
  char empresa[9] = {};
  memcpy(empresa, r.bytes + RLS_EMPRESA, 8);
  const RegEmpresa *entrada = EntradaEmpresa(empresa);
  PdvDefineVersao(h, entrada != nullptr ? entrada->versao : 0);
  h->tipo_msg = SAFRA_RESULTADO_INDISPONIVEL;
  h->Codigo_trn = r.bytes[RLS_CODIGO_TRN];
  memcpy(h->terminal, r.bytes + RLS_TERMINAL, 8);
  memcpy(h->num_pdv, r.bytes + RLS_PDV, 3);
  h->reservado = r.bytes[RLS_SEQUENCIA];
  memcpy(h->empresa, r.bytes + RLS_EMPRESA, 8);
  uint32_t pos = PDV_TAM_HEADER;
  pos += AdicionaCampoPdv(g_respostaSafra + pos, 'D', "Servico indisp.", 15);
  char bloco[kTamBlocoH];
  memset(bloco, '0', sizeof bloco);
  memcpy(bloco, "S0", 2);
  pos += AdicionaCampoPdv(g_respostaSafra + pos, 'H', bloco, sizeof bloco);
  // A chip transaction gets the chip result: approved "00", no issuer data.
  if (memcmp(r.bytes + RLS_MODO_ENTRADA, "051", 3) == 0) {
    static const char kChip[] = "1100" "00" "000" "000" "000";
    pos += AdicionaCampoPdv(g_respostaSafra + pos, 'R', kChip, sizeof kChip - 1);
  }
  PdvDefineTamDados(h, static_cast<uint16_t>(pos - PDV_TAM_HEADER));
  pos += MontaItemQ(g_respostaSafra, '1', "S0");
  EnviaMensagemPdvLimpa(g_respostaSafra, static_cast<uint16_t>(pos));
}

// The transaction an entry names: its NSU, company and date, copied out before the entry goes.
void ChaveEntrada(const EntradaTimeout &e, char nsu[7], char empresa[9], char data[5]) {
  memcpy(nsu, e.nsu, 7);
  memcpy(empresa, e.empresa, 9);
  memcpy(data, e.data, 5);
}

}  // namespace

void cancela_transacao(int indice, uint8_t motivo) {
  if (indice < 0 || indice >= g_numTimeouts) return;
  const EntradaTimeout &e = g_tabTimeout[indice];
  char nsu[7], empresa[9], data[5];
  ChaveEntrada(e, nsu, empresa, data);
  const uint8_t codigo = e.codigoTrn;
  const int32_t responde = e.respondeExpiracao;
  RegLogSafra &r = g_regLogSafra;
  if (LeLogMorvo(empresa, &r, &g_complementoSafra, nsu, data) != 0) {
    if (codigo == 1 || codigo == 12) RecusaFila(empresa);
    AuditSafra("cancela_transacao", __LINE__, "Erro na leitura da LOG * 3 *");
    RemoveTimeout(indice);
    if (codigo == 12) {
      if (RegEmpresa *entrada = EntradaEmpresa(empresa)) {
        entrada->passoCarga = 0;
        entrada->mensagemCarga = 0;
      }
    }
    return;
  }
  RemoveTimeout(indice);
  if (codigo == 8) return;
  r.bytes[RLS_ESTADO] = motivo;
  if (GravaLog(empresa, &r, &g_complementoSafra, nsu, data) != 0)
    AuditSafra("cancela_transacao", __LINE__, "Erro regrava da LOG * 3 *");
  if (codigo == 1) {
    RecusaFila(empresa);
    return;
  }
  if (codigo == 12) {
    const RegEmpresa *entrada = EntradaEmpresa(empresa);
    if (entrada == nullptr || !ExisteTabelaRanges(entrada)) RecusaFila(empresa);
    if (responde == 0) return;
  }
  RespondeTimeout(r);
}

void EncerraSemResposta(int indice) {
  if (indice < 0 || indice >= g_numTimeouts) return;
  const EntradaTimeout &e = g_tabTimeout[indice];
  char nsu[7], empresa[9], data[5];
  ChaveEntrada(e, nsu, empresa, data);
  const uint8_t codigo = e.codigoTrn;
  memset(g_dadosTrnSafra.posDataCode, 0, sizeof g_dadosTrnSafra.posDataCode);
  memcpy(g_dadosTrnSafra.posDataCode, e.posDataCode,
         strnlen(e.posDataCode, sizeof g_dadosTrnSafra.posDataCode - 1));
  // The reversal's record before the transaction's timed-out state: a process end between the
  // two leaves the transaction in progress, which the next start reverses (once: the reversal
  // is found recorded), never timed out with nothing to reverse it. An unanswered reversal goes
  // out again until its 1430 comes. Either adds its entry at the table's end: this one stays
  // where it is.
  if (codigo == 8)
    ReenviaDesfazimentoRegistro(nsu, empresa, data);
  else
    EnviaDesfazimento(nsu, empresa, data, nullptr, nullptr);
  cancela_transacao(indice, SAFRA_MOTIVO_TIMEOUT);
}

void verifica_timeouts(void) {
  const int64_t agora = SegundosTimeout();
  bool expirou = false;
  // The driver is back after requests to it were lost while it was away: the reversals still
  // waiting for their answer go out again now, not when their time-out ends.
  const int32_t retornos = RetornosCanal(REDE_SAFRA);
  if (retornos != g_retornosVistos) {
    g_retornosVistos = retornos;
    for (int i = 0; i < g_numTimeouts; ++i)
      if (g_tabTimeout[i].codigoTrn == 8) g_tabTimeout[i].expiracao = agora - 1;
  }
  // An entry removed here closes its gap: the same index is looked at again.
  uint16_t i = 0;
  while (ProximoTimeoutExpirado(i, agora, &i)) {
    expirou = true;
    EncerraSemResposta(i);
  }
  if (expirou) LimpaAreasRequisicao();
}

}  // namespace safra
