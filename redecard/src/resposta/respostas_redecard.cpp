// respostas_redecard: the shared PDV replies and pushes (see the header).
#include "respostas_redecard.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "comuns_redecard.h"
#include "interpdv.h"
#include "pdv_layout.h"
#include "prodmorvo.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "registros_tabela_redecard.h"

namespace redecard {

namespace {

constexpr uint8_t CODIGO_TABELAS_PDV = 0xFE;
constexpr char TEXTO_SERVICO_INDISP[] = "Servico indisp.";
// The length byte of an item counts what follows it, so 20 stands for the type, nine digits, the
// hyphen and nine digits; with the length byte itself an item takes 21 bytes.
constexpr size_t TAM_ITEM_PRODUTO = 21;

HeaderPdv *Cabecalho(uint8_t *mensagem) { return reinterpret_cast<HeaderPdv *>(mensagem); }

// The header of a reply built from a log record: the company's kept version word, result 131.
void CabecalhoDoLog(const ContextoRedecard *ctx, uint8_t *saida, const RegLogRedecard *r) {
  // Zeroed first: the version stays zero when the record's company is not in the table, and the
  // data length stays zero until the caller has added its items.
  memset(saida, 0, sizeof(HeaderPdv));
  HeaderPdv *h = Cabecalho(saida);
  uint16_t indice = 0;
  if (ProcuraEmpresa(ctx, CampoRegLog(r, RLR_EMPRESA), &indice) != EMPRESA_LIVRE)
    PdvDefineVersao(h, ctx->empresas[indice].versao);
  h->tipo_msg = 131;
  h->Codigo_trn = r->bytes[RLR_CODIGO_TRN];
  memcpy(h->terminal, r->bytes + RLR_TERMINAL, 8);
  memcpy(h->num_pdv, r->bytes + RLR_PDV, 3);
  h->reservado = r->bytes[RLR_NID];
  memcpy(h->empresa, r->bytes + RLR_EMPRESA, 8);
}

// The chip record of a reply built from a log record.
uint32_t RegistroChipDoLog(const ContextoRedecard *ctx, uint8_t *destino, const RegLogRedecard *r) {
  uint16_t indice = 0;
  // `indice` means something only when the company was found; otherwise `e` stays null instead of
  // pointing at entry 0.
  const EmpresaRedecard *e = ProcuraEmpresa(ctx, CampoRegLog(r, RLR_EMPRESA), &indice) != EMPRESA_LIVRE
                                 ? &ctx->empresas[indice]
                                 : nullptr;
  const uint8_t codigo = r->bytes[RLR_CODIGO_TRN];
  // Codes 48 to 63 give '0', so 47 and 64 give '1'. The issuer comes from the context, not from
  // the log record: it is whichever one is current at the call.
  return MontaCampoR11(destino, nullptr, 0, "00", '1', e, codigo >= 48 && codigo <= 63 ? '0' : '1',
                       ctx->issuerAtual);
}

// A pushed message: header zero but the code, company "********" or the given one.
uint32_t CabecalhoPush(uint8_t *msg, const char *empresa) {
  // The data length is left at zero here; each push sets it once its items are in. The company is
  // copied as exactly 8 characters, without a NUL.
  memset(msg, 0, sizeof(HeaderPdv));
  HeaderPdv *h = Cabecalho(msg);
  h->Codigo_trn = CODIGO_TABELAS_PDV;
  memcpy(h->empresa, empresa != nullptr ? empresa : "********", 8);
  return sizeof(HeaderPdv);
}

// One product item [20][type][low 9]['-'][high 9].
uint32_t ItemProduto(uint8_t *destino, char tipo, const char *inferior, const char *superior) {
  destino[0] = 20;
  destino[1] = static_cast<uint8_t>(tipo);
  memcpy(destino + 2, inferior, 9);
  destino[11] = '-';
  memcpy(destino + 12, superior, 9);
  return TAM_ITEM_PRODUTO;
}

}  // namespace

// The text is cut at 254 characters because the length byte also counts the type: 254 + 1 is the
// most a byte holds. "Terminal Fechado" has 16 characters, so the length byte is 17 and 18 bytes
// are written. No NUL is copied.
uint32_t MontaCampoPdv(uint8_t tipo, uint8_t *destino, const char *texto) {
  const size_t n = strnlen(texto, 254);
  destino[0] = static_cast<uint8_t>(n + 1);
  destino[1] = tipo;
  memcpy(destino + 2, texto, n);
  return static_cast<uint32_t>(n + 2);
}

uint32_t MontaCampoHCodigo(uint8_t *destino, const char *codigo) {
  destino[0] = 86;
  destino[1] = 'H';
  // The block is filled with '0' before the code goes over its first two places, so "TM" is
  // followed by 83 zeros and a one-character code is padded with '0'.
  memset(destino + 2, '0', 85);
  memcpy(destino + 2, codigo, strnlen(codigo, 2));
  return TAM_CAMPO_H;
}

uint16_t MontaRespostaPdvDe(const uint8_t *requisicao, uint8_t *saida, uint8_t resultado,
                            const char *texto, const char *codigo) {
  // Only 28 of the header's 30 bytes come from the request; the data length is written at the end,
  // when the items are known.
  memcpy(saida, requisicao, 28);
  HeaderPdv *h = Cabecalho(saida);
  // Value 15 goes out as the transaction code with result 0. Any other result leaves the code
  // copied from the request in place.
  if (resultado == 15) {
    h->tipo_msg = 0;
    h->Codigo_trn = 15;
  } else {
    h->tipo_msg = resultado;
  }
  // `n` is the next free position and counts the header, which the data length does not. For
  // "Terminal Fechado" it ends at 30 + 18 + 87 = 135, with a data length of 105.
  uint32_t n = sizeof(HeaderPdv);
  n += MontaCampoPdv('D', saida + n, texto);
  n += MontaCampoHCodigo(saida + n, codigo);
  PdvDefineTamDados(h, static_cast<uint16_t>(n - sizeof(HeaderPdv)));
  return static_cast<uint16_t>(n);
}

uint16_t MontaRespostaPdv(ContextoRedecard *ctx, uint8_t resultado, const char *texto,
                          const char *codigo) {
  AreasRedecard &a = ctx->areas;
  // The reply takes its header from the request, so it has to be built before the wipe. After this
  // call the request area reads as zeros: a caller that still needs one of its fields must read it
  // earlier.
  a.tamResposta = MontaRespostaPdvDe(a.requisicao, a.resposta, resultado, texto, codigo);
  // The request is consumed by answering it.
  QD_MemWipe(a.requisicao, sizeof a.requisicao);
  return a.tamResposta;
}

void RespondeRequisicao(ContextoRedecard *ctx, uint8_t resultado, const char *texto,
                        const char *codigo) {
  const uint16_t n = MontaRespostaPdv(ctx, resultado, texto, codigo);
  EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
}

void RespondeRecusaTrn(ContextoRedecard *ctx, uint8_t resultado, const char *texto,
                       const char *codigo) {
  // The code comes from the transaction data because the request area is already zero when the
  // chip record is added. The record can only be added before sending, which clears the reply
  // area.
  const uint8_t codigoTrn = ctx->dados.codigoTrn;
  uint16_t n = MontaRespostaPdv(ctx, resultado, texto, codigo);
  n = AcrescentaRegistroEmvPdv(ctx, codigoTrn, n);
  EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
}

// Unlike MontaRespostaPdv, this leaves the request area as it is and gives 15 no special
// treatment: it is stored as the result like any other value.
uint16_t RespostaSemDados(ContextoRedecard *ctx, uint8_t resultado) {
  AreasRedecard &a = ctx->areas;
  memcpy(a.resposta, a.requisicao, 28);
  Cabecalho(a.resposta)->tipo_msg = resultado;
  PdvDefineTamDados(Cabecalho(a.resposta), 0);
  a.tamResposta = sizeof(HeaderPdv);
  return a.tamResposta;
}

uint16_t MontaRespostaCabecalho(const uint8_t *requisicao, uint8_t *saida, uint8_t resultado,
                                const char *texto) {
  memcpy(saida, requisicao, 28);
  Cabecalho(saida)->tipo_msg = resultado;
  uint32_t n = sizeof(HeaderPdv);
  // A null text leaves just the header, with data length 0. No 'H' block is written in either
  // case.
  if (texto != nullptr) n += MontaCampoPdv('D', saida + n, texto);
  PdvDefineTamDados(Cabecalho(saida), static_cast<uint16_t>(n - sizeof(HeaderPdv)));
  return static_cast<uint16_t>(n);
}

void AcrescentaItemLista(char *lista, size_t tamanho, const char *item) {
  size_t n = strnlen(lista, tamanho);
  // A separator goes in only between items: "1;3" and "5" give "1;3;5", while "1;3;" gets no
  // second ';'. It overwrites the NUL, which snprintf puts back, and needs a byte left after it.
  // An item that does not fit is cut.
  if (n > 0 && lista[n - 1] != ';' && n + 1 < tamanho) lista[n++] = ';';
  snprintf(lista + n, tamanho - n, "%s", item);
}

void MontaRespostaServicoIndisp(const ContextoRedecard *ctx, uint8_t *saida,
                                const RegLogRedecard *regLog, int comChip, uint16_t *tamanho) {
  CabecalhoDoLog(ctx, saida, regLog);
  // Without the chip record the reply takes 30 + 17 + 87 = 134 bytes, so `saida` must hold at
  // least that, plus the record when `comChip` is set.
  uint32_t n = sizeof(HeaderPdv);
  n += MontaCampoPdv('D', saida + n, TEXTO_SERVICO_INDISP);
  n += MontaCampoHCodigo(saida + n, "TM");
  if (comChip) n += RegistroChipDoLog(ctx, saida + n, regLog);
  PdvDefineTamDados(Cabecalho(saida), static_cast<uint16_t>(n - sizeof(HeaderPdv)));
  if (tamanho != nullptr) *tamanho = static_cast<uint16_t>(n);
}

// The last two parameters are in the opposite order to MontaRespostaServicoIndisp, and here 'H'
// comes before the text item.
void MontaRespostaEcoPdv(const ContextoRedecard *ctx, uint8_t *saida,
                         const RegLogRedecard *regLog, uint16_t *tamanho, int comChip) {
  CabecalhoDoLog(ctx, saida, regLog);
  uint32_t n = sizeof(HeaderPdv);
  n += MontaCampoHCodigo(saida + n, "TM");
  char eco[32];
  // The precision bounds the read inside the record's field, so the NSU does not need a NUL of its
  // own there.
  snprintf(eco, sizeof eco, "ECHO:%.*s", static_cast<int>(RLR_NSU_HOST_TAM - 1),
           CampoRegLog(regLog, RLR_NSU_HOST));
  n += MontaCampoPdv('5', saida + n, eco);
  if (comChip) n += RegistroChipDoLog(ctx, saida + n, regLog);
  PdvDefineTamDados(Cabecalho(saida), static_cast<uint16_t>(n - sizeof(HeaderPdv)));
  if (tamanho != nullptr) *tamanho = static_cast<uint16_t>(n);
}

uint16_t MontaRespostaTerminalAberto(ContextoRedecard *ctx, uint8_t *confEmpresa) {
  AreasRedecard &a = ctx->areas;
  memcpy(a.resposta, a.requisicao, 28);
  Cabecalho(a.resposta)->tipo_msg = 0;
  uint32_t n = sizeof(HeaderPdv);
  n += MontaCampoPdv('D', a.resposta + n, "Terminal Aberto");
  // Starts at 0 so that a null configuration record adds nothing: the reply is then 30 + 17 = 47
  // bytes.
  uint32_t tamC = 0;
  if (confEmpresa != nullptr) MontaCampoC(confEmpresa, a.resposta + n, &tamC);
  n += tamC;
  PdvDefineTamDados(Cabecalho(a.resposta), static_cast<uint16_t>(n - sizeof(HeaderPdv)));
  a.tamResposta = static_cast<uint16_t>(n);
  return a.tamResposta;
}

void TrataFechamentoPdv(ContextoRedecard *ctx) {
  // The code must be read before MontaRespostaPdv wipes the request. Any other code returns with
  // the request area untouched.
  if (Cabecalho(ctx->areas.requisicao)->Codigo_trn != 2) return;
  const uint16_t n = MontaRespostaPdv(ctx, 0, "Terminal Fechado", "00");
  EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
}

uint16_t AcrescentaRegistroEmvPdv(ContextoRedecard *ctx, uint8_t codigoTrn, uint16_t tamanho) {
  const DadosTrnPdv &d = ctx->dados;
  if (d.chipPresente == 0 || ctx->rangeAtual == nullptr || d.marcaChip != '2') return tamanho;
  // The looked-up issuer stays in the context after this call; one that is already set is used
  // without a new search.
  if (ctx->issuerAtual == nullptr)
    ctx->issuerAtual = BuscaIssuer(ctx, ctx->rangeAtual->texto + RANGE_ISSUER);
  const char *codigo = codigoTrn == 35 || codigoTrn == 16 ? "54" : "Z3";
  uint8_t *r = ctx->areas.resposta;
  const uint32_t n = MontaCampoR11(r + tamanho, nullptr, 0, codigo, '0', ctx->empresaAtual, '0',
                                   ctx->issuerAtual);
  // The record's size is added to the length already in the header, so the reply must have been
  // closed with PdvDefineTamDados before, and `tamanho` must be its end.
  PdvDefineTamDados(Cabecalho(r), static_cast<uint16_t>(PdvTamDados(Cabecalho(r)) + n));
  return static_cast<uint16_t>(tamanho + n);
}

void EnviaLimpezaTabelasPdv() {
  uint8_t msg[64];
  uint32_t n = CabecalhoPush(msg, nullptr);
  // The list takes 6 bytes, so the whole push is 36 of the buffer's 64.
  n += MontaCampoPdv('y', msg + n, "1;3;");
  PdvDefineTamDados(Cabecalho(msg), static_cast<uint16_t>(n - sizeof(HeaderPdv)));
  EnviaMensagemPdvLimpa(msg, static_cast<uint16_t>(n));
}

void EnviaTabelaProdutos(ContextoRedecard *ctx, EmpresaRedecard *empresa) {
  const TabelasRedecard &t = empresa->tabelas;
  // Without ranges nothing is pushed, even when the company has private BINs.
  if (t.ranges.quantidade == 0) return;
  VerificaMultiBandeira(empresa);
  const bool converte = ctx->geral.converteCreditoEmFininvest != 0;
  const uint32_t privados = t.binsPrivados.quantidade;
  // At most three items per range, two per private BIN, and one when nothing was enabled.
  const uint32_t maximo = sizeof(HeaderPdv) +
                          (3 * t.ranges.quantidade + 2 * privados + 1) * TAM_ITEM_PRODUTO;
  // Message lengths are 16 bits. The test uses the worst case, not the items really written:
  // without private BINs, 1039 ranges pass (65508 bytes) and 1040 do not.
  if (maximo > 0xFFFF) return;
  auto *msg = static_cast<uint8_t *>(QD_MemMallocZero(maximo));
  if (msg == nullptr) return;
  uint32_t n = CabecalhoPush(msg, empresa->codigo);
  // ProdutoHabilitado is given the context and no company, so the company being pushed is made
  // current for the loops and the previous one is put back after them.
  EmpresaRedecard *atual = ctx->empresaAtual;
  ctx->empresaAtual = empresa;
  for (uint32_t i = 0; i < t.ranges.quantidade; ++i) {
    const RegRange *r = RangeTabela(&t.ranges, i);
    const RegIssuer *issuer = BuscaIssuerTabelas(&t, r->texto + RANGE_ISSUER);
    if (issuer == nullptr || !ProdutoHabilitado(ctx, r->texto + RANGE_ISSUER)) continue;
    const char *inf = r->texto + RANGE_INFERIOR, *sup = r->texto + RANGE_SUPERIOR;
    // A position past the end of a short issuer record reads as NUL and so counts as off.
    auto flag = [&](size_t p) { return PosicaoIssuer(issuer, p) == '1'; };
    if (flag(39) || flag(40) || flag(41) || flag(42) || flag(44)) n += ItemProduto(msg + n, 'd', inf, sup);
    // With the conversion on, position 39 alone gives the range both a 'd' and a 'c' item.
    if (flag(38) || (converte && flag(39))) n += ItemProduto(msg + n, 'c', inf, sup);
    if (flag(45)) n += ItemProduto(msg + n, 'f', inf, sup);
  }
  // One issuer entry switches all the private BINs on or off together; they are not checked one by
  // one as the ranges are.
  if (BuscaIssuerTabelas(&t, ISSUER_PRIVATE_LABEL_BINS) != nullptr) {
    for (uint32_t i = 0; i < privados; ++i) {
      const RegRange *r = RangeTabela(&t.binsPrivados, i);
      n += ItemProduto(msg + n, 'd', r->texto + RANGE_INFERIOR, r->texto + RANGE_SUPERIOR);
      if (converte) n += ItemProduto(msg + n, 'c', r->texto + RANGE_INFERIOR, r->texto + RANGE_SUPERIOR);
    }
  }
  ctx->empresaAtual = atual;
  // When no item was written, one with all-zero limits keeps the table from going out empty. The +
  // 1 in `maximo` is its room.
  if (n == sizeof(HeaderPdv)) n += ItemProduto(msg + n, 'c', "000000000", "000000000");
  PdvDefineTamDados(Cabecalho(msg), static_cast<uint16_t>(n - sizeof(HeaderPdv)));
  EnviaMensagemPdvLimpa(msg, static_cast<uint16_t>(n));
  QD_MemFree(msg);
}

}  // namespace redecard
