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

// An entry taken out of the table, its place freed; the copy keeps what names its transaction
// (the saved message, which the table owns, goes with the place).
EntradaTimeout RetiraEntrada(int indice) {
  EntradaTimeout e = g_tabTimeout[indice];
  e.msgSalva = nullptr;
  e.tamSalva = 0;
  RemoveTimeout(indice);
  return e;
}

// The end of an entry already out of the table: its record set to `motivo` (a reversal's left
// as it is) and the PDV, or the requests waiting on a table check, answered.
void EncerraEntrada(const EntradaTimeout &e, uint8_t motivo) {
  RegLogSafra &r = g_regLogSafra;
  if (LeLogMorvo(e.empresa, &r, &g_complementoSafra, e.nsu, e.data) != 0) {
    if (e.codigoTrn == 1 || e.codigoTrn == 12) RecusaFila(e.empresa);
    AuditSafra("cancela_transacao", __LINE__, "Erro na leitura da LOG * 3 *");
    if (e.codigoTrn == 12) {
      if (RegEmpresa *entrada = EntradaEmpresa(e.empresa)) {
        entrada->passoCarga = 0;
        entrada->mensagemCarga = 0;
      }
    }
    return;
  }
  if (e.codigoTrn == 8) return;
  r.bytes[RLS_ESTADO] = motivo;
  if (GravaLog(e.empresa, &r, &g_complementoSafra, e.nsu, e.data) != 0)
    AuditSafra("cancela_transacao", __LINE__, "Erro regrava da LOG * 3 *");
  if (e.codigoTrn == 1) {
    RecusaFila(e.empresa);
    return;
  }
  if (e.codigoTrn == 12) {
    const RegEmpresa *entrada = EntradaEmpresa(e.empresa);
    if (entrada == nullptr || !ExisteTabelaRanges(entrada)) RecusaFila(e.empresa);
    if (e.respondeExpiracao == 0) return;
  }
  RespondeTimeout(r);
}

// A reversal kept without an entry whose period ended: sent again from its record (which gives
// it a place, or keeps it again).
void ReenviaSemLugar(const DesfazimentoSemLugar *d) {
  ReenviaDesfazimentoRegistro(d->nsu, d->empresa, d->data);
}

}  // namespace

void cancela_transacao(int indice, uint8_t motivo) {
  if (indice < 0 || indice >= g_numTimeouts) return;
  EncerraEntrada(RetiraEntrada(indice), motivo);
}

void EncerraSemResposta(int indice) {
  if (indice < 0 || indice >= g_numTimeouts) return;
  // The expired entry's place is its reversal's: it is freed first, so that at a full table the
  // reversal still gets the entry it goes again with until its 1430.
  const EntradaTimeout e = RetiraEntrada(indice);
  // The reversal's record before the transaction's timed-out state: a process end between the
  // two leaves the transaction in progress, which the next start reverses (once: the reversal
  // is found recorded), never timed out with nothing to reverse it. An unanswered reversal goes
  // out again until its 1430 comes.
  if (e.codigoTrn == 8)
    ReenviaDesfazimentoRegistro(e.nsu, e.empresa, e.data);
  else
    EnviaDesfazimento(e.nsu, e.empresa, e.data, nullptr, nullptr);
  EncerraEntrada(e, SAFRA_MOTIVO_TIMEOUT);
}

void verifica_timeouts(void) {
  const int64_t agora = SegundosTimeout();
  bool expirou = false;
  // The driver is back after requests to it were lost while it was away: the reversals still
  // waiting for their answer go out again now, not when their time-out ends.
  const int32_t retornos = RetornosCanal(REDE_SAFRA);
  if (retornos != g_retornosVistos) {
    g_retornosVistos = retornos;
    VenceDesfazimentos(agora - 1);
  }
  // An entry removed here closes its gap: the same index is looked at again.
  uint16_t i = 0;
  while (ProximoTimeoutExpirado(i, agora, &i)) {
    expirou = true;
    EncerraSemResposta(i);
  }
  // The reversals a full table kept without an entry take the places freed since, and those
  // whose period ended go again.
  if (AcolheDesfazimentosSemLugar(agora, ReenviaSemLugar) > 0) expirou = true;
  if (expirou) LimpaAreasRequisicao();
}

}  // namespace safra
