// descritor_layout_redecard: the type of the descriptor of a Redecard host layout (L0601 and
// L0503): what the two layouts differ in, as flags, widths, texts and the tables and routines
// of each. Each layout's descriptor is data beside its program (redecard/l0601, redecard/l0503),
// written with designated initializers; the library's code reads it and never names a layout.
//
// The ground floor of the module: it includes no header of the module, so that any unit may
// name the type without pulling in the context or the tables it points to.
#pragma once

#include <stdint.h>

namespace redecard {

struct ContextoRedecard;
struct TabelaRespostasHost;
struct TabelaTitulosCupom;
struct TabelasMsgRedecard;

struct LayoutRedecard {
  // Identity.
  int32_t identidade;           // module identity number
  const char *versao;           // "6.1.3.24"
  const char *descricao;        // "Modulo Morvo - Redecard L0601"
  const char *revisao;
  const char *dataCompilacao;
  const char *etiqueta;         // "L0601"
  // File stems of the company parameter file: the current one and the older one that is read
  // when the current one is missing (copied once to the current name, or read where it is).
  const char *radicalArquivo;   // "redecard0601"
  const char *radicalAnterior;  // "redecard0600"
  int copiaArquivoAnterior;     // 1: the older file is copied to the current name first;
                                // 0: the load reads the older file in place and says so
  // Record and table-slot widths.
  uint32_t tamRegLog;
  uint32_t tamComplemento;
  uint32_t tamAcquirer;
  uint32_t tamIcc;
  uint32_t tamAid;
  int preencheIcc;              // 1: ICC entries filled with '0' to their width; 0: as read
  int expandeAid;               // 1: AID entries expanded to the fixed 2208-character form;
                                // 0: only the second tag list moved to its fixed place
  // Features.
  int temSemContato;            // contactless capture
  int temBinTrilhaCifrada;      // BIN substitution of encrypted tracks ("666")
  int temPagamentoViaVenda;     // bill payment through card sales
  int temConsultaBinCashBack;
  int temFlagsIssuer;           // the three issuer-derived company flags
  int leDodirHub;               // [Redecard] HabilitaDodirHUB read
  int leComunicCnf;             // communication type from comunic.cnf
  uint32_t chavesExtra;         // keys of extraredecard.ini read (ChaveExtraRedecard bits)
  // Host messages.
  const char *textoBit123;      // bit 123 of every request: "L0601QD"
  // Host answers, receipts and the EMV table file.
  const TabelaRespostasHost *respostasHost;  // the answers read, found by MTI
  int avisaAguardandoCarga;     // 1: held requests are told "Aguarde..." after a further 0800
  uint32_t colunasCupomMaximo;  // the company's receipt width is limited to it
  int cupomQuebraNoBranco;      // 1: a receipt line of 40 or more splits at its first blank,
                                // no item is cut to the width, a segment keeps its first
                                // width characters only; 0: pieces of 38 cut to the width
  int subcampo002NoInicio;      // 1: the "002" lines print only when bit 47 begins with it
  const TabelaTitulosCupom *titulosCupom;  // titles and reversal codes of the receipts
  int emvAidComoGravado;        // 1: AID entries used as stored (no contactless extension,
                                // no hub tag sections; the hash alone tells a change)
  int saldoDoTextoCupom;        // 1: the available balance only from the "SALDO DISP" text of
                                // bit 62 (no sub-field "033", no "[SALDOVOUCHER]" mark, no
                                // digits for the PDV, nothing added to the referral text)
  // Settlement: reversals, confirmations, the undo's log search and stored offline records.
  int desfazCodigo76;           // 1: a code-76 transaction is reversed like the other 64-79
  uint8_t codigoEstornoConta;   // the bill refund's code, sent and so reversed as an "0400"
  int mtiDesfeitoContaDinheiro; // 1: a reversed cash bill payment (code 64, means '1') names "9200"
  int confirmaEstornoConta;     // 1: a confirmed bill refund (code 72) moves the refunded record
  int procuraLogComComplemento; // 1: the search of a terminal's last transaction reads its complement
  uint32_t tamRegTrnOffLine;    // bytes of a stored offline record (sub-elements 031/032/053 past 1246)
  int bit48AdviceOffline;       // 1: a stored advice's 0220 carries bit 48 in its "NE" form
  // Host message tables and builders.
  const TabelasMsgRedecard *tabelasMsg;  // request and confirmation rows, MTI chooser
  const char *versaoMensagens;  // module version inside messages (bit 47 026, PIN-pad block)
  int niiPagamentoCartao;       // 1: kinds 'G', 'H', 'L' take their NII at offset 140
  uint32_t offsetNiiDesfazServicos;  // acquirer-entry offset of the NII of a reversal of codes
                                    // 64-79: 140, or 80 (where the requests take theirs) in a
                                    // layout whose entry ends before 140
  int temServicosDiferidos;     // request codes 0x40-0x4F: own processing code, receipt
                                // amount left alone, deferred NSU of their reversal
  int temPagamentoCartao;       // kinds 'G', 'H', 'L' (card bill payments) in the builders
  int desfazimentoHoraAtual;    // bit 12 of a reversal: the current local time
  const char *tamanhoBlocoStatus;  // length text of the 9600's PIN-pad block
  int bit61PorMtiDesfeito;      // bit 61 of a reversal: '4' when the reversed MTI was "0100"
  int validadeChipSemExcecao;   // bit 14 of a chip card: no enciphered/fall-back exceptions
  // Request preparation and BIN replies.
  const char *const *textosPdv;  // the fixed PDV display texts the layout has
  uint32_t quantidadeTextosPdv;
  int leComplementoCliente;      // "CPLCLI:" appended to the client version
  int limpaTextoPinpad;          // blanks removed from the fourth "DPIN:" sub-field
  int leParcelasPreAutorizacao;  // "NPARC:" of the pre-authorisation sub-handler
  int saqueSoComValor;           // "T:" makes a withdrawal only with 1-12 characters and a
                                 // non-zero value; otherwise the sale is a plain debit sale
  int recusaOfflineServicos;     // offline and advice requests of codes 64-79 refused
  int binCaptPpre;               // "CAPTPPRE:1" in the current credit capability list
  int binRegraCartao4;           // card kind '4' clears position 2 of the current credit flags
  int binRemapeiaProduto;        // debit product 10029 told apart by BIN (10030, 10031, 10033)
  int binCapturaServico3;        // query type 3 gets the last digits, PIN and security-code
                                 // positions of the current debit block
  int binItensQSeparados;        // capture map and prompt mark as two 'Q' items, not one

  // Bill payments (code 242).
  // The request's sub-service dispatcher: 1 to go on (a host message to build, or nothing to
  // send when it answered itself), or 0 with the refusal text and code.
  int (*obtemParamPagamentoContas)(ContextoRedecard *ctx, char *texto, char *codigo);

  // Typed and enciphered cards.
  int temCartaoCifradoSeis;      // 1: the enciphered-card kind '6' exists: a "TCRIP:" '6' names
                                 // it, its indicator is "SP" and its card number matches any
                                 // stored one; 0: a '6' means nothing of its own
  // Host answers and their receipts.
  int voucherSoVenda;            // 1: only a voucher sale ("183000") prints the host receipt as
                                 // a voucher; 0: its cancellation ("290030") too
  int trailerApos002;            // 1: the host receipt's "002" lines of bit 47 end with the
                                 // trailer line when they close the receipt
  int ticketPagamentoConta;      // 1: the reduced ticket of codes 0x40-0x4F names the packed
                                 // card, and receipt kind 'G' gets the "002" lines
  int cupomOfflineCompleto;      // 1: the offline chip receipt takes the company's width, leaves
                                 // out the card of a bill payment, prints purchase and
                                 // withdrawal and a reversal's total; 0: card and approved total
  int respostaConsultaConta;     // 1: an 0110 of code 76 answers the bill query
  int cargaBloqueadaDoTerminal;  // 1: a blocked table load is audited as a text record under the
                                 // requesting terminal; 0: as a module error
};

}  // namespace redecard
