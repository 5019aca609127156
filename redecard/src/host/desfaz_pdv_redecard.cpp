// desfaz_pdv_redecard: the PDV's undo (see the header).
#include "desfaz_pdv_redecard.h"

#include <string.h>

#include "abertura_redecard.h"
#include "cancelamento_redecard.h"
#include "desfaz_redecard.h"
#include "empresas_redecard.h"
#include "fila_desfaz_redecard.h"
#include "interpdv.h"
#include "log_redecard.h"
#include "log_rotinas_redecard.h"
#include "qd_mem.h"
#include "respostas_redecard.h"
#include "tabelas_redecard.h"
#include "trace_redecard.h"
#include "ultima_trn_redecard.h"

namespace redecard {

namespace {

// Copies a fixed-width field that carries no terminator. The size comes from the destination, so a
// char[9] takes 8 bytes and a char[7] takes 6; the source must hold at least that many.
template <size_t N>
void Campo(char (&saida)[N], const void *origem) {
  memcpy(saida, origem, N - 1);
  saida[N - 1] = '\0';
}

}  // namespace

// The result decides who answers the PDV: on 0, which includes a state that allows no undo,
// TrataTrnDesfazimento sends the empty reply; on any other value it sends nothing more.
int DesfazTrnPdv(ContextoRedecard *ctx, RegLogRedecard *r, ComplementoLogRedecard *c,
                 const char *data) {
  const uint8_t codigo = r->bytes[RLR_CODIGO_TRN];
  const uint8_t estado = r->bytes[RLR_ESTADO];
  const bool cancelamento = EhTrnCancelamentoOuPreAut(codigo) != 0;
  // A sale already in ESTADO_FINALIZADA returns here untouched, while a refund or
  // pre-authorisation kind in that state goes on to be reversed.
  if (!(estado == ESTADO_APROVADA ||
        (cancelamento && (estado == ESTADO_FINALIZADA || estado == ESTADO_CONFIRMADA_A_ENVIAR))))
    return 0;
  char empresa[9], nsu[7];
  Campo(empresa, r->bytes + RLR_EMPRESA);
  Campo(nsu, r->bytes + RLR_NSU);
  // A search that read no complement: the reversal and the electronic undo still carry the
  // transaction's amounts and markers, so it is read here, once the record is known.
  ComplementoLogRedecard lido{};
  if (c == nullptr) {
    // LeLog fills a record as well as a complement, so a scratch record takes the first and the
    // caller's `r` stays as it was checked.
    RegLogRedecard outro{};
    if (LeLog(empresa, &outro, &lido, nsu, data) != 0) {
      // The reversal still goes: the host is owed it; what it lacks is said.
      memset(&lido, 0, sizeof lido);
      AuditErroRedecard("DesfazTrnPdv", "Erro LeLog complemento E:%s N:%s", empresa, nsu);
    }
    QD_MemWipe(&outro, sizeof outro);
    c = &lido;
  }
  // The reversal is recorded before the transaction's state changes. If the process ends between
  // the two, the record can still be undone, and a repeat finds the recorded reversal and resumes
  // it; the opposite order could leave a record marked undone with no reversal.
  GravaDesfazimento(ctx, nsu, empresa, data, r, c);
  r->bytes[RLR_ESTADO] = cancelamento ? ESTADO_DESFEITA_PDV : ESTADO_DESFEITA;
  int rc = 0;
  if (GravaLogRedecard(empresa, r, nullptr, nsu, data) != 0)
    AuditErroRedecard("TrataTrnDesfazimento", "Erro GravaLog [A]");
  if (cancelamento) rc = InsereLogDesfazimentoEletronico(ctx, r, c);
  QD_MemWipe(&lido, sizeof lido);
  return rc;
}

void TrataTrnDesfazimento(ContextoRedecard *ctx) {
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(ctx->areas.requisicao);
  char empresa[9], terminal[9];
  Campo(empresa, h->empresa);
  Campo(terminal, h->terminal);
  uint16_t ie = 0;
  if (ProcuraEmpresa(ctx, empresa, &ie) == EMPRESA_LIVRE && !abre_pdv(ctx, h, &ie)) return;
  ctx->empresaAtual = &ctx->empresas[ie];
  if (!TabelasEmpresaCarregadas(&ctx->empresas[ie])) return;
  const int32_t u = ProcuraUltimaTrnTerminal(empresa, terminal);
  if (u < 0) {
    // Unknown to this run: the consumer thread looks it up in the log, off the PDV reader.
    InsereFilaDesfazimento(ctx->areas.requisicao);
    return;
  }
  const EntradaUltimaTrn *ultima = EntradaUltimaTrnTerminal(static_cast<uint32_t>(u));
  const uint8_t nid = h->reservado;
  auto responde = [ctx](uint8_t resultado, const char *texto, const char *codigo) {
    const uint16_t n = MontaRespostaPdv(ctx, resultado, texto, codigo);
    EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
  };
  // The request must carry the number after the last transaction's: 8 after 7. The cast makes it
  // wrap, so 0 follows 255; without it the sum would be 256 and never match.
  if (nid != static_cast<uint8_t>(ultima->nid + 1)) {
    AuditRedecard("TrataTrnDesfazimento", "Nid invalido");
    responde(255, "Nid invalido", "FF");
    return;
  }
  char nsu[7], data[5];
  Campo(nsu, ultima->nsu);
  Campo(data, ultima->data);
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  if (LeLog(empresa, &r, &c, nsu, data) != 0) {
    AuditRedecard("TrataTrnDesfazimento", "Trn nao existe [1]");
    responde(255, "Trn nao existe", "FF");
  } else if (r.bytes[RLR_ESTADO] == ESTADO_PENDENTE) {
    // A transaction still pending is neither reversed nor answered in this branch.
    AuditRedecard("TrataTrnDesfazimento", "Estado pend_host");
  } else if (static_cast<uint8_t>(r.bytes[RLR_NID] + 1) != nid || r.bytes[RLR_REDE] != REDE_REDECARD) {
    responde(255, "Trn nao existe", "FF");
  } else if (DesfazTrnPdv(ctx, &r, &c, data) == 0) {
    EnviaMensagemPdvLimpa(ctx->areas.resposta, RespostaSemDados(ctx, 0));
  }
  // No branch above returns early, so both copies, card number included, are wiped on every
  // outcome.
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
}

}  // namespace redecard
