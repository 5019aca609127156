// respostas_transacao: states and PDV replies after an authorisation, cancellation or status
// query answer.
#include "respostas_transacao.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "consulta_cartao.h"
#include "cupons.h"
#include "desfazimento_host.h"
#include "estados_log.h"
#include "itens_resposta.h"
#include "mensagens_acceptor.h"
#include "pdv_layout.h"
#include "regaudit.h"
#include "registro_transacao.h"
#include "reimpr_cupom_morvo.h"
#include "respostas_pdv.h"
#include "tracebasico.h"

namespace stone {

namespace {

// Finishes an authorisation, cancellation or status query once its answer is in the log record.
// Each handler ignores a record that is no longer in progress, sets the final state, rewrites the
// record, and only then builds and sends the reply, so the log is updated before the PDV hears the
// result. Replies are put together in a Resposta, whose items are appended in a fixed order.
// RegistraTratadoresTransacao must run before the exchange can call these handlers.
constexpr size_t kTamResposta = 8192;

// One reply being built: the 30-byte header is written last, over the items' length.
struct Resposta {
  uint8_t buffer[kTamResposta];
  // Starts past the header, so items can be appended before their total length is known. Each item
  // is written at Livre() and its returned size is added here.
  uint32_t n = PDV_TAM_HEADER;

  Resposta() { memset(buffer, 0, sizeof buffer); }
  // Wipes the whole buffer, since it carried receipts and chip data.
  ~Resposta() { memset(buffer, 0, sizeof buffer); }
  uint8_t *Livre() { return buffer + n; }
  size_t Espaco() const { return kTamResposta - n; }
  void Envia(const RegistroLogStone *r) {
    // The header's length leaves the header itself out: with n at 130, it announces 100 bytes of
    // items.
    MontaCabecalhoResposta(buffer, static_cast<uint16_t>(n - PDV_TAM_HEADER), r);
    EnviaMsgPdv(buffer, static_cast<uint16_t>(n));
  }
};

bool Aprovada(const RegistroLogStone *r) { return strncmp(r->codigoResposta, "00", 2) == 0; }

// Record fields may fill their whole width without a terminator, so the length is bounded by the
// width.
std::string Texto(const char *campo, size_t largura) {
  return std::string(campo, strnlen(campo, largura));
}

// One receipt text is enough to pass, either the customer's or the establishment's; no work buffer
// counts as no receipts.
bool SemCupons(const TrabalhoRespostaHost *t) {
  return t == nullptr || (t->cupons.textoCliente[0] == '\0' && t->cupons.textoEstab[0] == '\0');
}

void GuardaReimpressao(const RegistroLogStone *r, const TrabalhoRespostaHost *t) {
  if (t == nullptr) return;
  const std::string empresa = Texto(r->empresa, 8), terminal = Texto(r->terminal, 8);
  const std::string referencia = Texto(r->referenciaHost, 20), cartao = Texto(r->cartao, 20);
  const std::string data = Texto(r->data, 4), hora = Texto(r->hora, 6);
  // The amount is stored as up to 12 digits: "000000001234" becomes 1234.
  const int64_t valor = strtoll(Texto(r->valor, 12).c_str(), nullptr, 10);
  ReimprCupomMorvo_AdicionaCupomSimples(t->cupons.textoEstab, t->cupons.textoCliente,
                                        empresa.c_str(), terminal.c_str(),
                                        Texto(r->descricaoBandeira, 20).c_str(),
                                        referencia.c_str(), cartao.c_str(), valor, data.c_str(),
                                        hora.c_str(), "", r->tipo[0]);
}

// 'D', 'H' and 'Q' 043: the first items of a sale's and a cancellation's reply.
void ItensIniciais(Resposta *m, const RegistroLogStone *r, const TrabalhoRespostaHost *t) {
  if (t != nullptr) m->n += MontaItemTextoResposta(m->Livre(), t->textoDisplay);
  m->n += MontaItemResultado(m->Livre(), r);
  m->n += MontaItemReferenciaHost(m->Livre(), r);
}

// The receipts and the approval item of an approved answer.
void ItensAprovacao(Resposta *m, const RegistroLogStone *r, const TrabalhoRespostaHost *t) {
  if (t != nullptr) m->n += MontaItemCupom(m->Livre(), m->Espaco(), &t->cupons);
  m->n += MontaItemAprovacao(m->Livre(), r);
}

void ItemChip(Resposta *m, const RegistroLogStone *r, const TrabalhoRespostaHost *t,
              const DadosTransacaoStone *d) {
  // Without chip data in the request the reply carries no chip item, whatever the host sent.
  if (d == nullptr || !d->temDadosChip) return;
  m->n += MontaItemChipResposta(m->Livre(), r, t != nullptr ? t->dadosChip : "",
                                ListaTagsEmvBandeira(d->chaveBandeira));
}

// An approved sale the PDV cannot print a receipt for does not stand: it takes the road of a
// failed exchange.
void RecusaVendaSemCupom(RegistroLogStone *r, ComplementoLogStone *c) {
  // The state goes to the log before the PDV is answered and before the undo starts, so the record
  // is already marked for undoing if either step is interrupted.
  r->estado = ESTADO_LOG_A_DESFAZER;
  RegravaRegistroStone(r, c, "TrataRespostaCompra", "Erro GravaLog - TrataRespostaCompra");
  uint8_t cabecalho[PDV_TAM_HEADER];
  MontaCabecalhoResposta(cabecalho, 0, r);
  // The PDV gets its failure reply before DesfazTransacaoHost runs, so it does not wait for the
  // undo.
  EnviaServicoIndisponivel(cabecalho);
  DesfazTransacaoHost(r, c);
}

}  // namespace

void TrataRespostaCompra(RegEmpresaStone *empresa, RegistroLogStone *r,
                         ComplementoLogStone *c, TrabalhoRespostaHost *t,
                         DadosTransacaoStone *d) {
  // Only a record in progress is handled, so a second call for the same answer sends no second
  // reply.
  if (r == nullptr || r->estado != ESTADO_LOG_EM_ANDAMENTO) return;
  const bool aprovada = Aprovada(r);
  // Tested before the approved state is written: an approved sale without receipts never reaches
  // ESTADO_LOG_APROVADA here.
  if (aprovada && SemCupons(t)) {
    RecusaVendaSemCupom(r, c);
    return;
  }
  r->estado = aprovada ? ESTADO_LOG_APROVADA : ESTADO_LOG_FINALIZADA;
  RegravaRegistroStone(r, c, __func__, "Erro GravaLog - TrataRespostaCompra");
  GuardaReimpressao(r, t);
  Resposta m;
  ItensIniciais(&m, r, t);
  m.n += MontaItemCvm(m.Livre(), r, d, empresa != nullptr ? empresa->infoCvmPdv : 0);
  m.n += MontaItemEstabelecimento(m.Livre(), r);
  if (aprovada) ItensAprovacao(&m, r, t);
  ItemChip(&m, r, t, d);
  m.Envia(r);
}

void TrataRespostaCancelamento(RegEmpresaStone *, RegistroLogStone *r,
                               ComplementoLogStone *c, TrabalhoRespostaHost *t,
                               DadosTransacaoStone *d) {
  if (r == nullptr || r->estado != ESTADO_LOG_EM_ANDAMENTO) return;
  const bool aprovada = Aprovada(r);
  r->estado = aprovada ? ESTADO_LOG_APROVADA : ESTADO_LOG_FINALIZADA;
  RegravaRegistroStone(r, c, __func__, "Erro GravaLog - TrataRespostaCancelamento");
  RegistroLogStone venda;
  ComplementoLogStone complementoVenda;
  // Stays empty when the original sale is not found; the reply is still sent.
  std::string referenciaVenda;
  if (LeVendaOriginal(r, &venda, &complementoVenda))
    referenciaVenda = Texto(venda.referenciaHost, 20);
  // Only the reference is needed from the sale, so the rest of the copy is wiped at once.
  memset(&venda, 0, sizeof venda);
  Resposta m;
  ItensIniciais(&m, r, t);
  m.n += MontaItemReferenciaVenda(m.Livre(), referenciaVenda.c_str());
  m.n += MontaItemEstabelecimento(m.Livre(), r);
  if (aprovada) ItensAprovacao(&m, r, t);
  ItemChip(&m, r, t, d);
  m.Envia(r);
}

void TrataRespostaConsultaEstado(RegEmpresaStone *, RegistroLogStone *r,
                                 ComplementoLogStone *c, TrabalhoRespostaHost *,
                                 DadosTransacaoStone *) {
  if (r == nullptr || r->estado != ESTADO_LOG_EM_ANDAMENTO) return;
  r->estado = ESTADO_LOG_FINALIZADA;
  RegravaRegistroStone(r, c, __func__, "Erro GravaLog - TrataRespostaConsultaEstado");
  // Placed after the rewrite so that "VZ" does not reach the log. It also makes Aprovada false
  // further down, which keeps the approval item out of the reply.
  if (r->motivoHost[0] == '\0') {
    // The stored record keeps its code; only the reply says the state is unknown.
    memcpy(r->codigoResposta, "VZ", 2);
    TraceGravaAuditTexto(REGAUDIT_TIPO_ORIGEM,
                         "Erro ConsultaEstado: o host nao enviou qual o estado da transacao",
                         "stone/transacoes", __func__, "leresp", __LINE__);
  }
  Resposta m;
  m.n += MontaItemResultado(m.Livre(), r);
  m.n += MontaItemEstabelecimento(m.Livre(), r);
  if (Aprovada(r)) m.n += MontaItemAprovacao(m.Livre(), r);
  RegistroLogStone venda;
  ComplementoLogStone complementoVenda;
  // The query has its own record; the sale it asked about is a second one, marked as consulted
  // when it can be found. A missing sale does not hold back the reply.
  if (LeVendaOriginal(r, &venda, &complementoVenda)) {
    venda.estado = ESTADO_LOG_CONSULTADA;
    RegravaRegistroStone(&venda, &complementoVenda, __func__,
                         "Erro GravaLog - TrataRespostaConsultaEstado[2]");
  }
  memset(&venda, 0, sizeof venda);
  m.Envia(r);
}

void RegistraTratadoresTransacao(void) {
  DefineTratadorRespostaHost(OPERACAO_HOST_AUTORIZACAO, TrataRespostaCompra);
  DefineTratadorRespostaHost(OPERACAO_HOST_CANCELAMENTO, TrataRespostaCancelamento);
  DefineTratadorRespostaHost(OPERACAO_HOST_CONSULTA, TrataRespostaConsultaEstado);
}

}  // namespace stone
