// montamsg_redecard: the Redecard host requests and confirmations on the ISO 8583 engine of
// iso8583/: the 128-field layout, the walk of a host layout's request and confirmation rows with
// the confirmation MTI chooser (TabelasMsgRedecard, named by the layout descriptor and written
// beside each layout's program; each row names its fields' builders, montamsg_campos_redecard.h),
// the 3-byte NII header in front,
// the "OPR:" look-up after a request's walk, and the field writer MontaCampoIso that every
// builder ends in (with the track rule, montamsg_campo_redecard).
//
// The message: [NII, 3 bytes, when there is one][MTI, 4][bitmap, 16 or 32 hexadecimal
// characters][fields]. The engine writes from the MTI on, behind the header.
//
// One build at a time: the caller holds the module's transaction mutex from the build to the
// send, since the build state (ContextoMontaRedecard) and the audit mask
// list of the host messages (intercom.h, read by envia_msg_host) are process-wide.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"
#include "iso_le.h"
#include "iso_monta.h"
#include "layout_redecard.h"
#include "registros_redecard.h"

namespace redecard {

// Results of the writers besides the engine's (ISO_TRN_INDEFINIDA 2, ISO_CAMPO_INDEFINIDO 3,
// ISO_DADOS_INCONSISTENTES 5, ISO_TAMANHO_ERRADO 6) and the builders' own codes.
constexpr int MONTA_CONFIRMACAO_INDEFINIDA = 9;
constexpr int MONTA_DADOS_INVALIDOS = 10;  // the build was given no module context or tables
// The request has no NII: nothing is written; TraduzErroMontaMsg shows it as "ERRO" / "FF".
constexpr int MONTA_SEM_NII = 250;

constexpr uint32_t TAMANHO_NII = 3;

// The confirmation MTI of a transaction code: the first entry whose code matches and whose
// payment means (log record's byte 209) matches when it names one ('\0': any).
struct MtiConfirmacaoPorCodigo {
  uint8_t codigo;
  char meioPagamento;
  char mti[5];
};

// One host layout's message tables, as data: the request rows in lookup order with their
// default processing codes, the confirmation rows, the confirmation MTI chooser (and the MTI of
// any other code), and the transaction codes whose request looks for no operator text.
struct TabelasMsgRedecard {
  const IsoLinha *templates;
  const char *const *processamentosPadrao;
  size_t quantidadeTemplates;
  const IsoLinha *confirmacoes;
  size_t quantidadeConfirmacoes;
  const MtiConfirmacaoPorCodigo *mtisConfirmacao;
  size_t quantidadeMtisConfirmacao;
  const char *mtiConfirmacaoPadrao;
  const uint8_t *codigosSemOperador;
  size_t quantidadeCodigosSemOperador;
};

// Lookup flag of monta_msg_host and ProcuraTemplate.
constexpr int BUSCA_POR_CODIGO = 0;
constexpr int BUSCA_POR_MTI = 1;

// Slots of the engine's markers (IsoMontagem::marcadores): where the builders of deferred
// values put their fields, for the log insertion to stamp.
constexpr int MARCA_BIT7 = 0;
constexpr int MARCA_BIT11 = 1;
constexpr int MARCA_BIT12 = 2;
constexpr int MARCA_BIT13 = 3;
constexpr int MARCA_BIT38 = 4;
constexpr int MARCA_TAG015 = 5;

// Everything one build reads and writes. The module keeps one; the caller fills the inputs,
// the writers fill the rest (the builders find it in m->contexto).
struct ContextoMontaRedecard {
  // ---- Inputs -------------------------------------------------------------------------------
  // The module: its request area (header, body, length), transaction data, log record and
  // complement, current company and issuer. Required.
  ContextoRedecard *modulo;
  // The reversal record of a 0420 or 9300; the host's 0600 and the log record it asks about,
  // for the 0610.
  RegDesfazimento *desfazimento;
  const IsoLeitura *sonda;
  const RegLogRedecard *registroSondado;
  // Advice (code 130): the advised transaction's code; offline resend (code 131): the code kept
  // with the stored transaction. The NII of those two follows it.
  uint8_t codigoTrnOrigem;
  // A chip result of an earlier transaction still waiting to reach the host: the company's EMV
  // send entry found before the build (ObtemRegEnvioEmvPendente), or null. A financial request
  // carries it in bit 47 (010, 011) beside its own data; a 0420 whose reversed transaction keeps
  // no control record carries it instead. The builders only read its control record; the
  // caller marks the entry sent once the message went out.
  const EntradaTabEnvioEmv *envioEmvPendente;

  // ---- Writer state, valid from one build to its send ------------------------------------------
  IsoMontagem montagem;            // bitmap, cursor, request-string cursor, markers, failure
  char *mensagem;                  // the caller's buffer: the header, then the MTI
  uint32_t tamanhoCabecalho;       // 0 or 3
  uint16_t tamanho;                // bytes to send (header included) after a build
  uint16_t versao;                 // the request's version word
  char processamentoPadrao[6 + 1]; // the row's default processing code, or ""
  const char *textoOperador;       // the request's "OPR:" value, or null
  // The card number taken from the track of bit 35 or 36 (19 characters and NUL), in clear for
  // the transaction's handlers; cleared at the start of each request build, wiped with the
  // request's areas by whoever ends the request (ApagaCartaoMontagem).
  char cartao[20];
  // The audit mask list overflowed (more than 16 spans): the record keeps header and MTI only.
  uint8_t mascarasCheias;
  uint8_t quantidadeMascaras;
  // The clear track while MontaCampoIso writes an enciphered one in its place.
  const char *trilhaClara;
  uint32_t tamanhoTrilhaClara;
};

// The build's context, from a builder.
inline ContextoMontaRedecard *ContextoMonta(IsoMontagem *m) {
  return static_cast<ContextoMontaRedecard *>(m->contexto);
}

// Wipes the clear card number kept by the last build.
void ApagaCartaoMontagem(ContextoMontaRedecard *ctx);

// ---- Writers ----------------------------------------------------------------------------------

// The request of a transaction code (porMti 0: chave points to the 1-byte code) or of an MTI
// (porMti 1: chave points to its 4 characters) into saida (capacidade bytes). cabecalho: 3
// bytes sent as the NII header, or null (the NII of ObtemNii; none for a 0610). Returns 0 with
// ctx->tamanho bytes to send; 2 no row ("TRN INDEFINIDA"); 3 a field without descriptor or
// builder ("CAMPO INDEFINIDO"); MONTA_SEM_NII without an NII (nothing written); 5, 6 or a
// builder's code (a partial message, not to be sent).
int monta_msg_host(ContextoMontaRedecard *ctx, int porMti, const void *chave, char *saida,
                   uint32_t capacidade, const uint8_t *cabecalho);
// The confirmation of the log record's transaction code: 0 and ctx->tamanho; 9, 3, 5, 6,
// MONTA_SEM_NII or a builder's code as monta_msg_host.
int monta_msg_confirmacao(ContextoMontaRedecard *ctx, uint8_t codigoTrn, char *saida,
                          uint32_t capacidade);

// ---- Tables -----------------------------------------------------------------------------------

// The field layout of both Redecard host layouts (requests and answers).
const IsoLayout *LayoutIsoRedecard();
// 1 and the format index (bit - 1) of a bit of the layout; 0 when the bit has none.
int ProcuraDescritorCampo(unsigned bit, uint8_t *indice);

// The tables of a layout's descriptor; null without a layout.
const TabelasMsgRedecard *TabelasMsg(const LayoutRedecard *layout);

// 1 and the index of the first row whose code equals the key's byte (porMti 0; rows of code 0
// are found by MTI only) or whose MTI equals the key's 4 characters; else 0.
int ProcuraTemplate(const TabelasMsgRedecard *tabelas, int porMti, const void *chave,
                    size_t *indice);
// The request rows, their default processing codes ("" for none); null / "" out of range.
const IsoLinha *TemplateMsgHost(const TabelasMsgRedecard *tabelas, size_t indice);
const char *ProcessamentoPadraoTemplate(const TabelasMsgRedecard *tabelas, size_t indice);
// The confirmation MTI of a transaction code and the log record's payment means (byte 209).
// L0601: 99 "9062", 25 "0222", 109 "9092", 72 "0402", any other "0202". L0503: 25 "0222",
// 64 "9202" when paid in cash ('1'), 99 "9062", 100 "9502", 109 "9092", any other "0202".
const char *MtiConfirmacao(const TabelasMsgRedecard *tabelas, uint8_t codigoTrn,
                           char meioPagamento);
// 1 and the index of the confirmation row with that MTI; else 0.
int ProcuraConfirmacao(const TabelasMsgRedecard *tabelas, const char *mti, size_t *indice);
const IsoLinha *TemplateConfirmacao(const TabelasMsgRedecard *tabelas, size_t indice);

// The bitmap of the build as hexadecimal text behind the MTI (32 characters with the secondary
// bitmap, else 16).
void GravaBitmapHex(const IsoMontagem *m, char *mti);

// ---- Field writer (montamsg_campo_redecard.cpp) -------------------------------------------------

// Appends one field: the value shaped by the bit's format (MontaCampoTipado). A track (bits 35
// and 36) goes through the track rule first: unless the log record's code is 130 or 131, an
// issuer with I[34] '1' needs a '=' (37), a month 01-12 after the YY that follows it (35) and an
// unexpired YYMM (16); the sentinels are dropped (the track ends at '?' or 0x04); for bit 35 an
// enciphered track 2 of the request ("TR2CRP:") goes in its place, its first 'D' among characters 16-20
// made '=', a final 'F' dropped; a track over 44 characters or a card number over 19 gives 6.
// The card number goes into the log record (masked) and ctx->cartao, and the whole track into
// the audit mask list. 0, 3, 5, 6, 16, 35 or 37; a failure writes nothing.
int MontaCampoIso(IsoMontagem *m, const void *valor, uint32_t tamanho, uint8_t indice);

// The 42 digits of bit 90 (a source transaction): MTI ("0220" for code 131, "0209" for a
// source entry mode "999" or "910", else "0200"), NSU (6), date MMDD (4), time hhmmss (6), the
// source acquirer id and the forwarding id (this transaction's acquirer id when it differs from
// the source's, else none), each left-justified in 11 '0's. Shorter NSU, date or time are
// '0'-filled on the left. MontaCampoIso's results.
int MontaDadosTrnOrigem(IsoMontagem *m, uint8_t codigoOrigem, const char *modoEntradaOrigem,
                        const char *nsu, const char *data, const char *hora, uint8_t indice,
                        const char *adquirenteOrigem, const char *adquirenteAtual);

// The class rule of the track fields (the engine calls it after a track is written): the card
// number before '=' into the log record (masked) and ctx->cartao, the written track into the
// audit mask list.
void GuardaCartaoTrilhaRedecard(IsoMontagem *m, uint8_t indice, const char *valor,
                                uint32_t tamanho);

// ---- NII (nii_redecard.cpp) -------------------------------------------------------------------

// The NII of a message (6 hexadecimal characters and NUL into nii) from the first entry of the
// current company's acquirer table: 1, or 0 when the message has none (see nii_redecard.cpp).
int ObtemNii(const ContextoMontaRedecard *ctx, char nii[7], const char *mti,
             uint8_t codigoTemplate);

}  // namespace redecard
