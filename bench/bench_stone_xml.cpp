// Stone host messages on one core: authorisation documents written from a filled host-message
// record, and authorisation answers read into the answer record, per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "../stone/tests/mensagens_host_teste.h"
#include "mensagens_acceptor.h"
#include "ws_ligacao.h"

using namespace stone;

namespace {

// A chip sale with PIN block and key serial number: the largest request the module sends.
void BM_DocumentoAutorizacao(benchmark::State &state) {
  host_teste::Transacao t;
  strcpy(t.dados.codigoLeitura, "CICC");
  strcpy(t.dados.dadosChip, "5F3401019F34034203009F2608A1B2C3D4E5F60718");
  strcpy(t.dados.blocoSenha, "1A2B3C4D5E6F7081");
  strcpy(t.dados.ksn, "FFFF9876543210E00001");
  if (PreencheDadosMsgHost(OPERACAO_HOST_AUTORIZACAO, &t.msg, &t.registro, &t.dados, &t.empresa,
                           nullptr) != 0)
    abort();
  int64_t bytes = 0;
  for (auto _ : state) {
    char *texto = nullptr;
    int32_t tamanho = 0;
    if (MontaDocumentoHost(OPERACAO_HOST_AUTORIZACAO, &t.msg, &t.empresa, &texto, &tamanho) != 0)
      abort();
    bytes += tamanho;
    WS_LiberaTexto(texto);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DocumentoAutorizacao);

// An approved answer with both receipts of about 1 KB each and a display text.
void BM_RespostaAutorizacao(benchmark::State &state) {
  const std::string cupom(1000, 'L');
  const std::string texto =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Document "
      "xmlns=\"urn:AcceptorAuthorisationResponseV02.1\"><AccptrAuthstnRspn><Hdr><MsgFctn>AUTP"
      "</MsgFctn><CreDtTm>2024-03-05T14:30:20</CreDtTm></Hdr><AuthstnRspn><Tx><TxId><TxDtTm>"
      "2024-03-05T14:30:20</TxDtTm><TxRef>654321</TxRef></TxId><RcptTxId>58a1c2d3e4f5a6b7c8d9"
      "</RcptTxId><TxDtls><Ccy>986</Ccy><TtlAmt>1000</TtlAmt><ICCRltdData>910A0102030405060708"
      "090A</ICCRltdData></TxDtls></Tx><TxRspn><AuthstnRslt><RspnToAuthstn><Rspn>APPR</Rspn>"
      "<RspnRsn>0000</RspnRsn></RspnToAuthstn><AuthstnCd>A1B2C3</AuthstnCd></AuthstnRslt><Actn>"
      "<ActnTp>PRNT</ActnTp><MsgToPres><MsgDstn>CRCP</MsgDstn><MsgCntt>" + cupom +
      "</MsgCntt></MsgToPres></Actn><Actn><ActnTp>PRNT</ActnTp><MsgToPres><MsgDstn>MRCP"
      "</MsgDstn><MsgCntt>" + cupom +
      "</MsgCntt></MsgToPres></Actn><Actn><ActnTp>DISP</ActnTp><MsgToPres><MsgCntt>APROVADA"
      "</MsgCntt></MsgToPres></Actn></TxRspn></AuthstnRspn></AccptrAuthstnRspn></Document>";
  RespostaHost *r = static_cast<RespostaHost *>(malloc(sizeof(RespostaHost)));
  for (auto _ : state) {
    if (LeRespostaHost(OPERACAO_HOST_AUTORIZACAO, texto.data(),
                       static_cast<int32_t>(texto.size()), r, nullptr, nullptr) != 0)
      abort();
    benchmark::DoNotOptimize(r->codigoAutorizacao[0]);
  }
  free(r);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(texto.size()));
}
BENCHMARK(BM_RespostaAutorizacao);

}  // namespace

BENCHMARK_MAIN();
