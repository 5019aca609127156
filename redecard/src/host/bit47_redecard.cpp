// The builders of bit 47: tagged sub-elements "TTT" + "LLL" + data, appended in one order, and
// the company-key 3DES block of sub-element 015. Key serial numbers and security codes placed
// here are handed to the audit mask.
#include <stdio.h>
#include <string.h>

#include "auxtexto.h"
#include "comuns_redecard.h"
#include "montamsg_campos_comuns_redecard.h"
#include "montamsg_campos_redecard.h"
#include "controle_redecard.h"
#include "qd_byteorder.h"
#include "qd_deschave.h"
#include "qd_mem.h"
#include "resultado_emv_redecard.h"
#include "tabenvio_redecard.h"
#include "trace_redecard.h"
#include "tracebasico.h"

namespace redecard {

using namespace campos;

namespace {

constexpr uint32_t kPrefixo3 = 3;
constexpr size_t kMaxBit47 = 999;
constexpr size_t kMaxSensiveis = 8;
constexpr size_t kIssuerCodigoNoBit47 = 52;
constexpr int32_t kMaxEmv2ndGac = 600;
constexpr size_t kTamInjetor = 264;  // the key-injection request's data field
constexpr size_t kMaxDocumento = 50; // "DOCPAG:"
constexpr size_t kMax053 = 255;
constexpr char kFonte[] = "bit47";

/* The field being assembled and the spans of it to mask. */
struct Bit47 {
  char texto[kMaxBit47 + 1];
  size_t n;
  bool cheio;
  struct {
    uint32_t de, tamanho;
  } sensiveis[kMaxSensiveis];
  size_t quantidadeSensiveis;
  int posicao015;  // offset of 015's data, or -1
};

void Inicia(Bit47 *b) {
  b->n = 0;
  b->cheio = false;
  b->quantidadeSensiveis = 0;
  b->posicao015 = -1;
}

/* Appends "TTT" + "LLL" + data; a sensitive datum's span is kept for the mask. */
void Acrescenta(Bit47 *b, const char *tag, const char *dados, size_t tamanho, bool sensivel = false) {
  if (b->n + 6 + tamanho > kMaxBit47) {
    b->cheio = true;
    return;
  }
  memcpy(b->texto + b->n, tag, 3);
  IsoEscreveDecimal(b->texto + b->n + 3, static_cast<uint32_t>(tamanho), 3);
  memcpy(b->texto + b->n + 6, dados, tamanho);
  if (sensivel && b->quantidadeSensiveis < kMaxSensiveis)
    b->sensiveis[b->quantidadeSensiveis++] = {static_cast<uint32_t>(b->n + 6), static_cast<uint32_t>(tamanho)};
  b->n += 6 + tamanho;
}

/* The field: left out when empty; the spans masked, the 015 position saved. */
int Escreve47(IsoMontagem *m, uint8_t indice, Bit47 *b) {
  if (b->n == 0) return IsoDescartaCampo(m, indice);
  char *inicio = IsoPosicaoEscrita(m);
  const int st = Escreve(m, indice, b->texto, b->n);
  if (st == 0) {
    for (size_t i = 0; i < b->quantidadeSensiveis; ++i)
      MascaraEscrito(m, inicio, kPrefixo3, b->sensiveis[i].de, b->sensiveis[i].tamanho);
    if (b->posicao015 >= 0) m->marcadores[MARCA_TAG015] = inicio + kPrefixo3 + b->posicao015;
  }
  explicit_bzero(b->texto, sizeof b->texto);
  return st;
}

void Tag003(Bit47 *b, const ComplementoLogRedecard *c, bool segundoEmBranco) {
  char texto[22];
  snprintf(texto, sizeof texto, "C%-9.9s:P%-9.9s", CampoComplemento(c, CLR_BIT47_003A),
           segundoEmBranco ? "" : CampoComplemento(c, CLR_BIT47_003B));
  Acrescenta(b, "003", texto, 21);
}

/* The cardholder-verification indicator and the chip's CVM results. */
void Tag004(Bit47 *b, const Trn &t) {
  char texto[8];
  if (t.dados->codigoTrn == 25) {
    memcpy(texto, "2000000", 7);
  } else {
    const char senha = t.dados->caracteresSenha[0];
    char indicador;
    if (t.dados->caracteresSenha[1] == '1') indicador = senha == '1' ? '3' : '1';
    else if (!TemPinBlock(t)) indicador = senha == '1' ? '2' : '4';
    else indicador = senha == '1' ? '3' : '1';
    texto[0] = indicador;
    char cvm[16];
    if (ExtraiTagEmvHex(t.dados->dadosChip, 0x9F34, cvm, sizeof cvm) == 6) memcpy(texto + 1, cvm, 6);
    else memcpy(texto + 1, "000000", 6);
  }
  Acrescenta(b, "004", texto, 7);
}

/* 020: characters 5 to 20 left-justified in 16 blanks, then characters 1 to 4. */
void Tag020(Bit47 *b, const char *valor, bool brancos) {
  char texto[21];
  const size_t n = strnlen(valor, 20);
  if (n == 0 && brancos) {
    memset(texto, ' ', 20);
  } else {
    if (n < 4) return;
    memset(texto, ' ', 16);
    memcpy(texto, valor + 4, n - 4);
    memcpy(texto + 16, valor, 4);
  }
  Acrescenta(b, "020", texto, 20);
}

void Tag015(Bit47 *b, const char *bloco) {
  const size_t antes = b->n;
  Acrescenta(b, "015", bloco, 16);
  if (b->n != antes) b->posicao015 = static_cast<int>(antes + 6);
}

/* 026: the module version at 0 and 15, the client version at 30, a second version at 45. */
void Tag026e027(Bit47 *b, const Trn &t) {
  char texto026[61], texto027[88];
  TextosIdentificacao({t.mod->layout->versaoMensagens, t.dados->versaoCliente, t.dados->textoPinpad1,
                       t.dados->textoPinpad2, t.dados->versaoPinpad, t.dados->dadosPinpad},
                      texto026, texto027);
  Acrescenta(b, "026", texto026, 60);
  Acrescenta(b, "027", texto027, 87);
}

/* 023 with the first two texts concatenated and 024 with the other two; each left out when both
 * of its texts are empty. Both hold the cardholder's secrets: masked in the audit, and the work
 * area is wiped once both are written. */
void MontaTag023e024(Bit47 *b, const char (*textos)[TAM_TEXTO_TAG023E024 + 1]) {
  char area[2 * TAM_TEXTO_TAG023E024];
  size_t usado = 0;  // most requests carry none: nothing to wipe then
  for (int i = 0; i < 2; ++i) {
    const size_t n1 = strnlen(textos[2 * i], TAM_TEXTO_TAG023E024);
    const size_t n2 = strnlen(textos[2 * i + 1], TAM_TEXTO_TAG023E024);
    if (n1 + n2 == 0) continue;
    memcpy(area, textos[2 * i], n1);
    memcpy(area + n1, textos[2 * i + 1], n2);
    Acrescenta(b, i == 0 ? "023" : "024", area, n1 + n2, true);
    if (n1 + n2 > usado) usado = n1 + n2;
  }
  if (usado > 0) QD_MemWipe(area, usado);
}

/* 025: the voucher chip's hexadecimal text as bytes; an odd or non-hexadecimal text sends
 * nothing. */
void Tag025(Bit47 *b, const char *hex) {
  uint8_t bytes[kMax025];
  const size_t n = BytesTag025(hex, bytes);
  if (n > 0) Acrescenta(b, "025", reinterpret_cast<const char *>(bytes), n);
  explicit_bzero(bytes, sizeof bytes);
}

bool CodigoComCvvNo030(uint8_t c) {
  return c == 16 || c == 17 || c == 25 || (c >= 48 && c <= 51) || c == 56 || c == 57 || c == 59 ||
         c == 60;
}

void Tag030(Bit47 *b, const char *cvv) {
  const size_t n = strnlen(cvv, 5);
  char texto[6];
  if (n == 1) {
    memset(texto, ' ', 5);
    texto[0] = cvv[0];
    Acrescenta(b, "030", texto, 5, true);
  } else {
    Acrescenta(b, "030", cvv, n, true);
  }
  explicit_bzero(texto, sizeof texto);
}

bool SemChip004(uint8_t codigoLog) {
  static constexpr uint8_t kSem[] = {26, 27, 35, 54, 55, 58, 72, 175};
  for (uint8_t c : kSem)
    if (c == codigoLog) return true;
  return false;
}

const char *Chave3Des(const Trn &t) {
  return t.empresa != nullptr && t.empresa->chavesB.tdes.chave[0] != '\0' ? t.empresa->chavesB.tdes.chave
                                                                           : nullptr;
}


/* 010 and 011: the 18 bytes of EMV context and the second GENERATE AC data, then the same
 * context and the issuer-script results; each left out above 600 characters. */
void Tag010e011(Bit47 *b, const char *contexto, const char *emv, int32_t tamEmv, const char *isr,
                int32_t tamIsr) {
  char texto[kMaxEmv2ndGac + TAM_CONTEXTO_EMV];
  if (tamEmv > kMaxEmv2ndGac) {
    TraceGravaAuditFormatado("", "MontaTagEmv2ndGac", kFonte, __LINE__, TIPO_AUDIT_ERRO,
                             "Tam emv 2ndGac=%d > 600, nao enviou tag10", static_cast<int>(tamEmv));
  } else if (tamEmv > 0) {
    memcpy(texto, contexto, TAM_CONTEXTO_EMV);
    memcpy(texto + TAM_CONTEXTO_EMV, emv, static_cast<size_t>(tamEmv));
    Acrescenta(b, "010", texto, TAM_CONTEXTO_EMV + static_cast<size_t>(tamEmv));
  }
  if (tamIsr > kMaxEmv2ndGac) {
    TraceGravaAuditFormatado("", "MontaTagIsr", kFonte, __LINE__, TIPO_AUDIT_ERRO,
                             "Tam isr 2ndGac=%d > 100, nao enviou tag11", static_cast<int>(tamIsr));
  } else if (tamIsr > 0) {
    memcpy(texto, contexto, TAM_CONTEXTO_EMV);
    memcpy(texto + TAM_CONTEXTO_EMV, isr, static_cast<size_t>(tamIsr));
    Acrescenta(b, "011", texto, TAM_CONTEXTO_EMV + static_cast<size_t>(tamIsr));
  }
}

/* 010 and 011 from an EMV result record of the company's control file (its number and MMDD
 * date): false when it cannot be read. */
bool LeRegistroEmv(Bit47 *b, const Trn &t, uint32_t numero, const char *data) {
  uint8_t registro[TAM_REG_CONTROLE];
  if (LeRegistroControle(t.empresa->codigo, registro, numero, data) != 0) return false;
  char emv[MAX_DIGITOS_RESULTADO_EMV + 1], isr[MAX_DIGITOS_RESULTADO_EMV + 1];
  int32_t tamEmv = 0, tamIsr = 0;
  LeRegResultEmv(registro, &tamEmv, emv, &tamIsr, isr);
  /* The context follows the NSU and its NUL. */
  Tag010e011(b, reinterpret_cast<const char *>(registro) + 7, emv, tamEmv, isr, tamIsr);
  explicit_bzero(registro, sizeof registro);
  explicit_bzero(emv, sizeof emv);
  explicit_bzero(isr, sizeof isr);
  return true;
}

/* 010 and 011 from the transaction's EMV result record in the company's control file (record
 * number and date kept in the complement): false when it keeps none or it cannot be read. */
bool LeControleEmv(Bit47 *b, const Trn &t, const ComplementoLogRedecard *c) {
  const uint32_t numero = RegistroEmvComplemento(c);
  if (numero == 0 || t.empresa == nullptr) return false;
  char data[5] = {};
  memcpy(data, CampoComplemento(c, CLR_DATA_INSERCAO), CLR_DATA_INSERCAO_TAM);
  return LeRegistroEmv(b, t, numero, data);
}

/* 010 and 011 of the company's first pending EMV send entry whose control record reads; that
 * entry is marked sent. An entry whose record cannot be read leaves the table. */
void Tag010e011Pendente(Bit47 *b, const Trn &t) {
  EmpresaRedecard *e = t.empresa;
  if (e == nullptr || e->tabEnvioEmv == nullptr) return;
  for (uint32_t i = 0; i < e->numEnvioEmv;) {
    EntradaTabEnvioEmv &entrada = e->tabEnvioEmv[i];
    if (entrada.estado != ENVIO_EMV_AGUARDANDO) {
      ++i;
      continue;
    }
    char data[5] = {};
    memcpy(data, entrada.data, sizeof entrada.data);
    if (LeRegistroEmv(b, t, QD_LoadUInt32Le(entrada.registro), data)) {
      entrada.estado = ENVIO_EMV_ENVIADO;
      return;
    }
    char chave[sizeof entrada.data + sizeof entrada.chave + sizeof entrada.registro];
    memcpy(chave, &entrada, sizeof chave);
    if (!RetiraTabelaEnvioEmv(e, chave)) return;
  }
}

void Tag010e011Controle(Bit47 *b, const Trn &t, const ComplementoLogRedecard *c) { LeControleEmv(b, t, c); }

/* 010 and 011 of the earlier chip result the caller found waiting for this message. The look-up
 * read its record just before; should it no longer read, nothing is added and the trace says
 * so. */
void Tag010e011Entrada(Bit47 *b, const Trn &t) {
  const EntradaTabEnvioEmv *entrada = t.ctx->envioEmvPendente;
  if (entrada == nullptr || t.empresa == nullptr) return;
  char data[5] = {};
  memcpy(data, entrada->data, sizeof entrada->data);
  if (!LeRegistroEmv(b, t, QD_LoadUInt32Le(entrada->registro), data))
    TraceGravaAuditFormatado("", "MontaTagEmv2ndGac", kFonte, __LINE__, TIPO_AUDIT_ERRO,
                             "erro leitura controle emv pendente");
}

/* The NSU of the reversed transaction: the one the reversal record saved, else its own. */
const char *NsuDesfeito(const RegDesfazimento *d) {
  return TamanhoCampoRegLog(&d->regLog, RLR_NSU_DESFEITO, 6) == 6 ? CampoRegLog(&d->regLog, RLR_NSU_DESFEITO)
                                                                  : CampoRegLog(&d->regLog, RLR_NSU);
}

}  // namespace

int Cifra3DesChaveEmpresa(const char *chaveHex32, const char *valor12, const char *nsu6, char saida[17]) {
  saida[0] = '\0';
  const size_t tamValor = valor12 != nullptr ? strnlen(valor12, 13) : 0;
  if (chaveHex32 == nullptr || nsu6 == nullptr || strnlen(chaveHex32, 33) != 32 || tamValor == 0 ||
      tamValor > 12 || strnlen(nsu6, 6) != 6)
    return 0;
  /* The amount as bit 4 carries it: the PDV's amount of fewer digits, kept as it came, is
   * zero-filled on the left. */
  char textoBloco[17];
  memset(textoBloco, '0', 12 - tamValor);
  memcpy(textoBloco + 12 - tamValor, valor12, tamValor);
  memcpy(textoBloco + 12, nsu6 + 2, 4);
  textoBloco[16] = '\0';
  uint8_t bloco[8], chave[16], cifrado[8];
  int ok = HexTextoParaBytes(textoBloco, 16, bloco) == 0 && HexTextoParaBytes(chaveHex32, 32, chave) == 0;
  if (ok) {
    DesCifraBlocoChave(0, bloco, chave, DES_CHAVE_DUPLA, cifrado);
    BytesParaHexTexto(cifrado, 8, saida);
    saida[16] = '\0';
  }
  explicit_bzero(chave, sizeof chave);
  explicit_bzero(bloco, sizeof bloco);
  explicit_bzero(textoBloco, sizeof textoBloco);
  explicit_bzero(cifrado, sizeof cifrado);
  return ok;
}

namespace {

/* The request forms: all sub-elements, or the advice's 003, 004, 015, 020, 026 and 027. */
int Bit47Requisicao(IsoMontagem *m, uint8_t indice, bool advice) {
  const Trn t = Pecas(m);
  const DadosTrnPdv *d = t.dados;
  const uint8_t codigo = d->codigoTrn;
  Bit47 b;
  Inicia(&b);
  Tag003(&b, t.comp, codigo == 107);
  if (Chip(t) && !SemChip004(CodigoLog(t)) && codigo != 109) Tag004(&b, t);
  if (!advice && d->ctah[0] != '\0') {
    char texto[12];
    snprintf(texto, sizeof texto, "%-11.11s", d->ctah);
    Acrescenta(&b, "005", texto, 11);
  }
  if (!advice && d->periferico != '\0') Acrescenta(&b, "006", &d->periferico, 1);
  if (!advice) Tag010e011Entrada(&b, t);
  if (!advice && TemPinBlock(t) && d->ksn[0][0] != '\0')
    Acrescenta(&b, "016", d->ksn[0], strnlen(d->ksn[0], 20), true);
  if (!advice && d->numRespostas > 0 && d->ksn[1][0] != '\0')
    Acrescenta(&b, "017", d->ksn[1], strnlen(d->ksn[1], 20), true);
  const bool digitado =
      EnviaCartaoDigitado(t.mod->layout, codigo, d->modoEntrada, d->cartao,
                          CampoRegLog(&t.mod->areas.regReferenciado, RLR_MODO_ENTRADA)) != 0;
  const char *valor020 = codigo == 107 ? "" : CampoComplemento(t.comp, CLR_BIT47_020);
  Tag020(&b, valor020, codigo == 107 || codigo == 22 || (digitado && d->numRespostas == 0));
  if (m->marcadores[MARCA_3DES] != nullptr) Tag015(&b, "0000000000000000");
  if (!advice) MontaTag023e024(&b, d->textosTag023e024);
  if (!advice && Chip(t) && codigo != 109 && strcmp(d->codigoProcessamento, "183000") == 0)
    Tag025(&b, d->tag9F0B);
  if (Terminal(t, kTerminalVersoes) == '1' && codigo != 25) Tag026e027(&b, t);
  if (!advice && Issuer(t, kIssuerCodigoNoBit47) == '1' && d->codigoSeguranca[0] != '\0' &&
      CodigoComCvvNo030(codigo))
    Tag030(&b, d->codigoSeguranca);
  if (!advice) {
    /* A sale that also pays a bill under the company's own merchant number tells the host so,
     * with the bill's document. */
    const char *documento = DocumentoPagamentoVenda(t);
    if (documento != nullptr && SegundoEstabelecimento(t) == nullptr) {
      Acrescenta(&b, "031", "01", 2);
      if (documento[0] != '\0') Acrescenta(&b, "032", documento, strnlen(documento, kMaxDocumento));
    }
    if (t.mod->layout->temSemContato && d->semContato == '1' && d->tag9F6E[0] != '\0')
      Acrescenta(&b, "053", d->tag9F6E, strnlen(d->tag9F6E, kMax053));
  }
  return Escreve47(m, indice, &b);
}

}  // namespace

int MontaBit47(IsoMontagem *m, uint8_t indice) { return Bit47Requisicao(m, indice, false); }
int MontaBit47Advice(IsoMontagem *m, uint8_t indice) { return Bit47Requisicao(m, indice, true); }

int MontaBit47Desfazimento9300(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegDesfazimento *d = t.ctx->desfazimento;
  Bit47 b;
  Inicia(&b);
  char bloco[17];
  if (d != nullptr &&
      Cifra3DesChaveEmpresa(Chave3Des(t), CampoComplemento(&d->complemento, CLR_VALOR), NsuDesfeito(d), bloco))
    Tag015(&b, bloco);
  return Escreve47(m, indice, &b);
}

int MontaBit47Confirmacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  Bit47 b;
  Inicia(&b);
  Tag010e011Controle(&b, t, t.comp);
  if (CodigoLog(t) == 109) {
    /* The transaction's own value, where the request put it: not one a later request wrote. */
    Tag020(&b, CampoComplemento(t.comp, CLR_BIT47_020), false);
  } else {
    char bloco[17];
    if (Cifra3DesChaveEmpresa(Chave3Des(t), CampoComplemento(t.comp, CLR_VALOR), CampoRegLog(t.log, RLR_NSU),
                              bloco))
      Tag015(&b, bloco);
  }
  return Escreve47(m, indice, &b);
}

size_t campos::BytesTag025(const char *hex, uint8_t bytes[kMax025]) {
  const size_t n = strnlen(hex, 2 * kMax025);  // a longer text gives its first 45 bytes
  if (n == 0 || n % 2 != 0 || HexTextoParaBytes(hex, static_cast<uint16_t>(n), bytes) != 0)
    return 0;
  return n / 2;
}

void campos::TextosIdentificacao(const IdentificacaoTerminal &id, char texto026[61], char texto027[88]) {
  snprintf(texto026, 61, "%-15.15s%-15.15s%-15.15s%-15.15s", id.versaoModulo, id.versaoModulo,
           id.versaoCliente, "");
  char versaoPinpad[17] = {};
  size_t k = 0;
  for (const char *p = id.versaoPinpad; *p != '\0' && k < 16; ++p)
    if (*p != '.') versaoPinpad[k++] = *p;
  snprintf(texto027, 88, "%-20.20s%-19.19s%-16.16s%-32.32s", id.textoPinpad1, id.textoPinpad2,
           versaoPinpad, id.dadosPinpad);
}

}  // namespace redecard

namespace redecard {

using namespace campos;

int MontaBit47Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegDesfazimento *d = t.ctx->desfazimento;
  if (d == nullptr) return IsoDescartaCampo(m, indice);
  const ComplementoLogRedecard *c = &d->complemento;
  const uint8_t desfeito = d->regLog.bytes[RLR_CODIGO_DESFEITO];
  const bool digitado =
      EnviaCartaoDigitadoDesfazimento(t.mod->layout, desfeito, CampoRegLog(&d->regLog, RLR_MODO_ENTRADA)) != 0;
  Bit47 b;
  Inicia(&b);
  const bool semSegundo = TamanhoCampoComplemento(c, CLR_BIT47_003B, 9) == 0 && digitado;
  Tag003(&b, c, semSegundo);
  if (RegistroEmvComplemento(c) != 0) Tag010e011Controle(&b, t, c);
  else Tag010e011Entrada(&b, t);
  char bloco[17];
  if (Cifra3DesChaveEmpresa(Chave3Des(t), CampoComplemento(c, CLR_VALOR), NsuDesfeito(d), bloco))
    Tag015(&b, bloco);
  const bool brancos = desfeito == 22 || desfeito == 107 ||
                       (TamanhoCampoComplemento(c, CLR_BIT47_020, 20) == 0 && digitado);
  Tag020(&b, desfeito == 22 || desfeito == 107 ? "" : CampoComplemento(c, CLR_BIT47_020), brancos);
  return Escreve47(m, indice, &b);
}

/* The key-injection request: 019 with the data's first 4 characters, 018 with its last 256, both
 * masked in the audit. */
int MontaBit47Carga(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const char *injetor = CampoRequisicao(t, 3);
  if (strnlen(injetor, kTamInjetor + 1) != kTamInjetor)
    return IsoFalha(m, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ", static_cast<uint8_t>(indice + 1), nullptr, 0);
  Bit47 b;
  Inicia(&b);
  Acrescenta(&b, "019", injetor, 4, true);
  Acrescenta(&b, "018", injetor + kTamInjetor - 256, 256, true);
  return Escreve47(m, indice, &b);
}

int MontaTagAdicionaisSonda(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  Bit47 b;
  Inicia(&b);
  /* The probed record's complement is read with it into the module's complement area. A probed
   * transaction without a control record takes the company's pending EMV send entry. */
  if (t.ctx->registroSondado != nullptr && RegistroEmvComplemento(t.comp) == 0) {
    Tag010e011Pendente(&b, t);
  } else if (t.ctx->registroSondado != nullptr) {
    const size_t antes = b.n;
    if (!LeControleEmv(&b, t, t.comp)) {
      TraceGravaAuditFormatado("", "MontaTagAdicionaisSonda", kFonte, __LINE__, TIPO_AUDIT_ERRO,
                               "Sonda:erro leitura controle emv");
      b.n = antes;
    }
  }
  return Escreve47(m, indice, &b);
}

}  // namespace redecard
