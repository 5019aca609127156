/*
 * Turns a raw host answer into a table row plus the located fields. The message type picks the
 * row, then the layout shared with the message builder drives the split into fields. No handler or
 * parser runs here: the caller gets the row that names them, and a null row means the answer was
 * already traced.
 */
#include "leresp.h"

#include <string.h>

#include <string>

#include "carga_safra.h"
#include "consolebasico.h"
#include "intercom.h"
#include "montamsg.h"
#include "sonda_safra.h"
#include "tracebasico.h"
#include "trata_resp_safra.h"

namespace safra {

namespace {

constexpr char kFonte[] = "leresp";

/* Bits listed without a parser document what the host sends. */
#define L(bit) {bit, nullptr}
// Each B macro ties a bit to one parser, so a row chooses between parsing and mere listing: 1410
// takes B39, while 1430 has L(39) and no parser for it.
#define B22 {22, LeModoEntradaResp}
#define B37 {37, LeReferenciaResp}
#define B38 {38, LeAutorizacaoResp}
#define B39 {39, LeCodigoRespostaResp}
#define B42 {42, LeEstabelecimentoResp}
#define B123 {123, LeCupomResp}
#define B124 {124, LeDisplayResp}
// Only the 1110, 1210 and 1230 rows use this; 1410 and 1430 list bit 63 without a parser.
#define B63 {63, InicializacaoCarga}

}  // namespace

const IsoLinhaLeitura TabTrataRespHost[] = {
    {"1810", trata_resp_1800, {L(1), L(3), L(11), L(12), B39, L(41), L(42),
                               {71, TrataNumeroMensagem}, {72, captura_dados_tabela}, L(124)}},
    {"1110", trata_resp_1100,
     {L(1), L(2), L(3), L(4), L(7), L(11), L(12), L(22), B37, B38, B39, L(41), B42, L(49), L(55),
      B63, B123, B124}},
    {"1210", trata_resp_1200,
     {L(1), L(2), L(3), L(4), L(7), L(11), L(12), L(15), B22, B37, B38, B39, L(41), B42, L(49),
      L(55), B63, B123, B124}},
    {"1230", trata_resp_1200,
     {L(1), L(2), L(3), L(4), L(7), L(11), L(12), L(15), B22, B37, B38, B39, L(41), B42, L(49),
      B63, B123, B124}},
    {"1410", trata_resp_1400,
     {L(1), L(3), L(4), L(7), L(11), L(12), B22, B37, B38, B39, L(41), B42, L(49), L(63), L(90),
      B123, B124}},
    {"1430", trata_resp_1420,
     {L(1), L(3), L(4), L(7), L(11), L(12), B22, L(38), L(39), L(41), L(42), L(55), L(63), L(90),
      B124, L(127)}},
    {"1604", trata_1600, {L(4), L(7), L(24), L(37), L(41), B42, {48, TrataMetaDataSonda}}},
};
// Computed beside the table because the header declares the array without a size, so sizeof cannot
// work elsewhere.
const size_t QuantidadeTrataRespHost = sizeof TabTrataRespHost / sizeof *TabTrataRespHost;

const IsoLinhaLeitura *LeMsgHostSafra(const char *mensagem, uint32_t tamanho,
                                      IsoLeitura *leitura) {
  // Cleared before any return, so a rejected message leaves no fields of an earlier one.
  memset(leitura, 0, sizeof *leitura);
  // The row lookup gets no length, so the four type characters must be known to exist first.
  if (mensagem == nullptr || tamanho < 4) {
    TraceGravaAuditTexto(0, "Falha analise ISO", "", "trata_msg_host", kFonte, __LINE__);
    return nullptr;
  }
  const IsoLinhaLeitura *linha =
      IsoProcuraLinhaLeitura(TabTrataRespHost, QuantidadeTrataRespHost, mensagem);
  if (linha == nullptr) {
    ImprimeErroConsistencia("COD.RESPOSTA INDEFINIDO", 4, mensagem);
    std::string limpo;
    for (uint32_t i = 0; i < tamanho; ++i)
      if (static_cast<unsigned char>(mensagem[i]) >= 0x20) limpo += mensagem[i];
    // Masked after the removal, so digits split by a control character are joined into one run
    // first.
    MascaraSequenciasDigitos(limpo.data(), static_cast<uint32_t>(limpo.size()));
    TraceGravaAuditTexto(0, limpo.c_str(), "", "trata_msg_host", kFonte, __LINE__);
    return nullptr;
  }
  if (IsoLeMensagem(LayoutSafra(), mensagem, tamanho, leitura) != 0) {
    if (leitura->textoErro != nullptr) {
      const std::string bit = std::to_string(leitura->bitErro);
      ImprimeErroConsistencia(leitura->textoErro, static_cast<uint32_t>(bit.size()), bit.data());
    }
    TraceGravaAuditTexto(0, "Falha analise ISO", "", "trata_msg_host", kFonte, __LINE__);
    return nullptr;
  }
  return linha;
}

}  // namespace safra
