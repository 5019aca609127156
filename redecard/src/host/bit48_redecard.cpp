// The builders of bit 48: a block whose two-letter identifier tells its layout (card sales,
// account payments, pre-authorizations, private label, terminal opening, reversals, advices),
// each with the card-data encryption indicator. A security code written here is handed to the
// audit mask.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "campos_fixos.h"
#include "campos_decimais.h"
#include "campospdv.h"
#include "classes_caracteres.h"
#include "cripto_indicador_redecard.h"
#include "empresas_redecard.h"
#include "montamsg_campos_comuns_redecard.h"
#include "montamsg_campos_redecard.h"
#include "qd_inifile.h"
#include "qd_relogio.h"
#include "tabelas_redecard.h"

namespace redecard {

using namespace campos;

namespace {

constexpr uint32_t kPrefixo3 = 3;
constexpr size_t kIssuerCodigoNoBit47 = 52;
constexpr size_t kTerminalMarcaR1 = 68;
constexpr size_t kTerminalAprovaParcial = 60;
constexpr char kMorvoCfg[] = "/morvo/./config/morvocfg.ini";
constexpr uint32_t kTextoTerminado = 0xFFFFFFFFu;  // the fillers' "up to the NUL"

/* The text into the field; an empty text leaves it out. The security code's span (field
 * offset, length) goes to the audit mask. */
int EscreveBloco(IsoMontagem *m, uint8_t indice, const char *texto, size_t n, uint32_t inicioCvv,
                 uint32_t tamCvv) {
  if (n == 0) return IsoDescartaCampo(m, indice);
  char *inicio = IsoPosicaoEscrita(m);
  const int st = Escreve(m, indice, texto, n);
  if (st == 0) MascaraEscrito(m, inicio, kPrefixo3, inicioCvv, tamCvv);
  return st;
}

/* The request's security code in `largura` characters, blank-padded: its length. */
size_t CopiaCvv(const Trn &t, char *destino, size_t largura) {
  const size_t n = strnlen(t.dados->codigoSeguranca, largura);
  memset(destino, ' ', largura);
  memcpy(destino, t.dados->codigoSeguranca, n);
  return n;
}

/* 'N' when a stripe request has a PIN block or a chip request has PIN character '0'. */
char MarcaSenha(const Trn &t) {
  if (!Chip(t)) return TemPinBlock(t) ? 'N' : 'S';
  return t.dados->caracteresSenha[0] == '0' ? 'N' : 'S';
}

/* The boarding fee within the terminal record's percentage of the amount, when the company
 * checks it: T[557] for request codes 49 and 51, T[559] for 59 and 60, T[561] for 61 and 62;
 * other codes pass. */
bool TaxaEmbarqueAceita(const Trn &t, long long taxa) {
  if (taxa == 0 || t.empresa == nullptr || t.empresa->config == nullptr ||
      t.empresa->config->consisteLimiteTaxaEmbarque == 0)
    return true;
  size_t posicao;
  switch (t.dados->codigoTrn) {
    case 49: case 51: posicao = 557; break;
    case 59: case 60: posicao = 559; break;
    case 61: case 62: posicao = 561; break;
    default: return true;
  }
  const char d1 = Terminal(t, posicao), d2 = Terminal(t, posicao + 1);
  // A position that is not a digit counts as 0.
  const char par[2] = {SoDigitos(&d1, 1) ? d1 : '0', SoDigitos(&d2, 1) ? d2 : '0'};
  uint64_t limite = 0;
  LeDecimalFixo(par, 2, &limite);
  return taxa <= atoll(t.dados->valor) * static_cast<long long>(limite) / 100;
}

/* "R1" (or with the boarding fee the 49-character IATA form): security code, crypto, blanks,
 * PIN mark, T[68] mark, "03". */
int MontaR1(IsoMontagem *m, uint8_t indice, const Trn &t, bool iata) {
  char texto[64];
  char cripto[3];
  ObtemStringCriptoTransacao(t.mod->layout, t.dados, cripto);
  size_t p = 0;
  memcpy(texto, "R1", 2);
  p = 2;
  uint32_t tamCvv = 0;
  if (Issuer(t, kIssuerCodigoNoBit47) == '1') {
    memcpy(texto + p, "3  ", 3);
  } else {
    tamCvv = static_cast<uint32_t>(CopiaCvv(t, texto + p, 3));
  }
  p += 3;
  if (iata) {
    const long long taxa = atoll(t.dados->taxaEmbarque);
    const long long segundo = atoll(t.dados->segundoValor);
    if (segundo > atoll(t.dados->valor)) return IsoFalha(m, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ",
                                                          static_cast<uint8_t>(indice + 1), nullptr, 0);
    if (!TaxaEmbarqueAceita(t, taxa))
      return IsoFalha(m, MONTA_TAXA_EMBARQUE, "ERRO", static_cast<uint8_t>(indice + 1), nullptr, 0);
    char numeros[32];
    snprintf(numeros, sizeof numeros, "%012lld%012lld", taxa % 1000000000000LL, segundo % 1000000000000LL);
    memcpy(texto + p, numeros, 24);
    GravaCampoRegLog(t.log, RLR_TAXA_EMBARQUE, 9, numeros + 3);
    p += 24;
  }
  memcpy(texto + p, cripto, 2);
  p += 2;
  memset(texto + p, ' ', 14);
  p += 14;
  texto[p++] = MarcaSenha(t);
  texto[p++] = Terminal(t, kTerminalMarcaR1) == '1' ? 'S' : 'N';
  memcpy(texto + p, "03", 2);
  p += 2;
  const int st = EscreveBloco(m, indice, texto, p, 2, tamCvv);
  explicit_bzero(texto, sizeof texto);
  return st;
}

const char *CodigoConta(uint8_t codigo, char meioPagamento) {
  if (codigo == 'G' || codigo == 'H') return meioPagamento == '2' ? "0353" : meioPagamento == '3' ? "0316" : "0473";
  if (codigo == 'L') return "0921";
  return "    ";
}

/* "PC" + kind code + crypto + 5 blanks (or the security code in 5 '0's). */
int EscreveConta(IsoMontagem *m, uint8_t indice, const char *tipo, const char *cripto,
                 const char *cvv) {
  char texto[14];
  memcpy(texto, "PC", 2);
  memcpy(texto + 2, tipo, 4);
  memcpy(texto + 6, cripto, 2);
  uint32_t tamCvv = 0;
  if (cvv != nullptr && cvv[0] != '\0') {
    tamCvv = static_cast<uint32_t>(strnlen(cvv, 5));
    memset(texto + 8, '0', 5);
    memcpy(texto + 8, cvv, tamCvv);
  } else {
    memset(texto + 8, ' ', 5);
  }
  const int st = EscreveBloco(m, indice, texto, 13, 8, tamCvv);
  explicit_bzero(texto, sizeof texto);
  return st;
}

}  // namespace

int MontaBit48Conta(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  char cripto[3];
  ObtemStringCriptoTransacao(t.mod->layout, t.dados, cripto);
  return EscreveConta(m, indice, CodigoConta(t.dados->codigoTrn, t.dados->meioPagamento), cripto,
                      t.dados->codigoSeguranca);
}

int MontaBit48Credito(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (t.mod->layout->temPagamentoCartao && t.dados->codigoTrn == 'G') return MontaBit48Conta(m, indice);
  const char *proc = CampoRegLog(t.log, RLR_PROCESSAMENTO);
  const bool iata = memcmp(proc, "003009", 6) == 0 || memcmp(proc, "003900", 6) == 0;
  return MontaR1(m, indice, t, iata);
}

int MontaBit48Abertura(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const EmpresaRedecard *e = t.empresa;
  if (e == nullptr) return IsoFalha(m, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ", 48, nullptr, 0);
  char texto[32];
  if (e->estadoCarga == 0) {
    snprintf(texto, sizeof texto, "LG%-11.10s", e->versaoTabela);
    return Escreve(m, indice, texto, 13);
  }
  if (e->estadoCarga == CARGA_INICIO || e->estadoCarga == CARGA_BLOCO) {
    /* The next block of the load under way: the sequence of the last block received ("000"
     * before the first) and the version the host announced. */
    const int sequencia = atoi(EstadoCargaTabelas()->sequencia) % 1000;
    snprintf(texto, sizeof texto, "INA%03d%-10.10s", sequencia, e->versaoTabelaLida);
    return Escreve(m, indice, texto, 16);
  }
  return Escreve(m, indice, "", 0);
}

int MontaBit48PreAutorizacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  char texto[5] = "PA";
  ObtemStringCriptoTransacao(t.mod->layout, t.dados, texto + 2);
  GravaCampoComplemento(t.comp, CLR_DATA_REFERENCIADA, CLR_DATA_REFERENCIADA_TAM - 1,
                        t.dados->dataReferenciada);
  return Escreve(m, indice, texto, 4);
}

int MontaBit48ConfPreAutorizacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  char texto[22];
  memcpy(texto, "PA", 2);
  ObtemStringCriptoTransacao(t.mod->layout, t.dados, texto + 2);
  const uint32_t tamCvv = static_cast<uint32_t>(CopiaCvv(t, texto + 4, 3));
  memset(texto + 7, ' ', 14);
  const int st = EscreveBloco(m, indice, texto, 21, 4, tamCvv);
  explicit_bzero(texto, sizeof texto);
  return st;
}

int MontaBit48PrivateLabel(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  char texto[24];
  memcpy(texto, memcmp(CampoRegLog(t.log, RLR_PROCESSAMENTO), "383000", 6) == 0 ? "CP" : "AD", 2);
  ObtemStringCriptoTransacao(t.mod->layout, t.dados, texto + 2);
  memset(texto + 4, ' ', 19);
  const uint32_t tamCvv = static_cast<uint32_t>(strnlen(t.dados->codigoSeguranca, 3));
  memcpy(texto + 4, t.dados->codigoSeguranca, tamCvv);
  const int st = EscreveBloco(m, indice, texto, 23, 4, tamCvv);
  explicit_bzero(texto, sizeof texto);
  return st;
}

int MontaBit48Servico(IsoMontagem *m, uint8_t indice) {
  char texto[9] = "TS9500";
  ObtemStringCriptoTransacao(Pecas(m).mod->layout, Pecas(m).dados, texto + 6);
  return Escreve(m, indice, texto, 8);
}

int MontaBit48Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegDesfazimento *d = t.ctx->desfazimento;
  if (d == nullptr) return IsoDescartaCampo(m, indice);
  const uint8_t desfeito = d->regLog.bytes[RLR_CODIGO_DESFEITO];
  char cripto[3];
  ObtemStringCriptoEmpresa(t.empresa, cripto);
  switch (desfeito) {
    case 16: case 17: case 25: case 26: case 27: {
      char texto[5] = "PA";
      memcpy(texto + 2, cripto, 2);
      return Escreve(m, indice, texto, 4);
    }
    case 'G': case 'H': {
      if (!t.mod->layout->temPagamentoCartao) return IsoDescartaCampo(m, indice);
      const char meio = static_cast<char>(d->regLog.bytes[RLR_MEIO_PAGAMENTO]);
      return EscreveConta(m, indice, CodigoConta('G', meio), meio == '1' ? "0N" : cripto, nullptr);
    }
    default:
      return IsoDescartaCampo(m, indice);
  }
}

void ObtemCodigoModalidade(uint8_t codigo, const char *processamento, int parcelas, char saida[5]) {
  const char *r;
  if (codigo >= 0x20 && codigo <= 0x2F) {
    r = "0301";
    if (codigo == 34) r = "0303";
    if (codigo == 42) r = "0308";
    if (processamento != nullptr && strncmp(processamento, "183000", 6) == 0) r = "0306";
  } else {
    r = "0350";
    if (codigo >= 16 && codigo <= 18) r = "0020";
    if (codigo == 25) r = parcelas == 1 ? "0454" : "0455";
    if ((codigo == 48 || codigo == 50) && parcelas > 1) r = "0352";
    if ((codigo == 56 || codigo == 57) && parcelas > 1) r = "0351";
  }
  memcpy(saida, r, 5);
}

/* 34 characters: "AVS", the postal code in 9, the address digits right-justified in 8, 'C',
 * the CPF right-justified in 11 '0's, crypto. */
int MontaBit48Avs(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const DadosTrnPdv *d = t.dados;
  char texto[35];
  memcpy(texto, "AVS", 3);
  const size_t tamCep = strnlen(d->cepAvs, 9);
  memset(texto + 3, ' ', 17);
  memcpy(texto + 3, d->cepAvs, tamCep);
  const size_t tamEndereco = strnlen(d->enderecoAvs, 8);
  memcpy(texto + 20 - tamEndereco, d->enderecoAvs, tamEndereco);
  texto[20] = 'C';
  const size_t tamCpf = strnlen(d->cpfAvs, 11);
  memset(texto + 21, '0', 11);
  memcpy(texto + 32 - tamCpf, d->cpfAvs, tamCpf);
  ObtemStringCriptoTransacao(t.mod->layout, d, texto + 32);
  return Escreve(m, indice, texto, 34);
}

/* The PIN-pad initialisation (0800 of code 106): "002020", the PIN-pad serial in 20, "084", "246"
 * and a 246-character block: the request's PIN-pad text (its third data field from the 21st
 * character), the module version at 120 and, at 216, 12 characters of the PIN-pad's own data
 * from its "REDECARD" on (blanks without it). */
int MontaBit48Inicializacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  char texto[278];
  memcpy(texto, "002020", 6);
  PreencheCampoEsquerda(texto + 6, 20, t.dados->serialPinpad, kTextoTerminado, ' ');
  memcpy(texto + 26, "084246", 6);
  char *bloco = texto + 32;
  const char *dados = CampoRequisicao(t, 3);
  PreencheCampoEsquerda(bloco, 246, strnlen(dados, 21) > 20 ? dados + 20 : "", kTextoTerminado, ' ');
  const char *versao = t.mod->layout->versaoMensagens;
  memcpy(bloco + 120, versao, strnlen(versao, 15));
  const char *dpin = BuscaCampoPdv("DPIN:", t.mod->areas.requisicao);
  const char *marca = dpin != nullptr ? strstr(dpin, "REDECARD") : nullptr;
  PreencheCampoEsquerda(bloco + 216, 12, marca, kTextoTerminado, ' ');
  return Escreve(m, indice, texto, sizeof texto);
}

/* The service-order status (9600 of code 107): "002020", the PIN-pad serial, "080", the block's
 * length text and 131 characters: the request's data fields 4 and 5 (8 and 5), the merchant's
 * name, address and telephone (20 each), the local date "DDMMYY" and time "hhmm", and the data
 * fields 6 to 8 (20, 8 and 20). The serial is the request's field 3. */
int MontaBit48Status(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const ConfigEmpresaRedecard *c = t.empresa != nullptr ? t.empresa->config : nullptr;
  char texto[164];
  memcpy(texto, "002020", 6);
  PreencheCampoEsquerda(texto + 6, 20, CampoRequisicao(t, 3), kTextoTerminado, ' ');
  memcpy(texto + 26, "080", 3);
  memcpy(texto + 29, t.mod->layout->tamanhoBlocoStatus, 3);
  PreencheCampoEsquerda(texto + 32, 8, CampoRequisicao(t, 4), kTextoTerminado, ' ');
  PreencheCampoEsquerda(texto + 40, 5, CampoRequisicao(t, 5), kTextoTerminado, ' ');
  PreencheCampoEsquerda(texto + 45, 20, c != nullptr ? c->nome : "", kTextoTerminado, ' ');
  PreencheCampoEsquerda(texto + 65, 20, c != nullptr ? c->endereco : "", kTextoTerminado, ' ');
  PreencheCampoEsquerda(texto + 85, 20, c != nullptr ? c->telefone : "", kTextoTerminado, ' ');
  struct tm agora;
  QD_RelogioLocal(&agora);
  snprintf(texto + 105, 11, "%02u%02u%02u%02u%02u", static_cast<unsigned>(agora.tm_mday) % 100u,
           static_cast<unsigned>(agora.tm_mon + 1) % 100u, static_cast<unsigned>(agora.tm_year) % 100u,
           static_cast<unsigned>(agora.tm_hour) % 100u, static_cast<unsigned>(agora.tm_min) % 100u);
  PreencheCampoEsquerda(texto + 115, 20, CampoRequisicao(t, 6), kTextoTerminado, ' ');
  PreencheCampoEsquerda(texto + 135, 8, CampoRequisicao(t, 7), kTextoTerminado, ' ');
  PreencheCampoEsquerda(texto + 143, 20, CampoRequisicao(t, 8), kTextoTerminado, ' ');
  return Escreve(m, indice, texto, 163);
}

int MontaBit48Advice(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  char texto[9] = "NE";
  ObtemCodigoModalidade(t.ctx->codigoTrnOrigem != 0 ? t.ctx->codigoTrnOrigem : t.dados->codigoTrn,
                        CampoRegLog(t.log, RLR_PROCESSAMENTO), atoi(t.dados->parcelas), texto + 2);
  ObtemStringCriptoTransacao(t.mod->layout, t.dados, texto + 6);
  return Escreve(m, indice, texto, 8);
}

}  // namespace redecard

namespace redecard {

using namespace campos;

int MontaBit48Voucher(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  char texto[25];
  memcpy(texto, "VO", 2);
  ObtemStringCriptoTransacao(t.mod->layout, t.dados, texto + 2);
  memset(texto + 4, ' ', 19);
  const size_t tamCvv = strnlen(t.dados->codigoSeguranca, 5);
  memcpy(texto + 4, t.dados->codigoSeguranca, tamCvv);
  /* Partial approval: asked by the request, allowed by the terminal record, and not blocked for
   * the card's issuer locally; a local block also takes the request's mark away. */
  char marca = 'N';
  if (t.dados->saldoDisponivel == '1') {
    char codigoIssuer[3] = {};
    if (t.issuer != nullptr) memcpy(codigoIssuer, t.issuer->texto + ISSUER_CODIGO, 2);
    const int bloqueio = codigoIssuer[0] != '\0'
                             ? QD_InifileGetInt("BloqueioLocalAprovaParcialIssuerVoucher", codigoIssuer, 0, kMorvoCfg)
                             : 0;
    if (bloqueio != 0) t.dados->saldoDisponivel = '0';
    else if (Terminal(t, kTerminalAprovaParcial) == '1') marca = 'S';
  }
  // The answer arrives when the request is gone: the record keeps whether this sale asked for
  // its available balance, which the "87" answer of a voucher sale needs.
  t.log->bytes[RLR_SALDO_DISPONIVEL] = t.dados->saldoDisponivel == '1' ? '1' : '0';
  texto[23] = marca;
  const int st = EscreveBloco(m, indice, texto, 24, 4, static_cast<uint32_t>(tamCvv));
  explicit_bzero(texto, sizeof texto);
  return st;
}

int MontaBit48Debito(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (t.mod->layout->temPagamentoCartao && t.dados->codigoTrn == 'G') return MontaBit48Conta(m, indice);
  const char *proc = t.dados->codigoProcessamento;
  if (strcmp(proc, "183000") == 0) return MontaBit48Voucher(m, indice);
  /* The fleet layout has a builder of its own, not written yet: refuse rather than send a
   * debit block for it. */
  if (strcmp(proc, "182000") == 0)
    return IsoFalha(m, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ", 48, nullptr, 0);
  char texto[48];
  memcpy(texto, "CP", 2);
  ObtemStringCriptoTransacao(t.mod->layout, t.dados, texto + 2);
  const size_t tamCvv = strnlen(t.dados->codigoSeguranca, 5);
  memset(texto + 4, ' ', 5);
  memcpy(texto + 4, t.dados->codigoSeguranca, tamCvv);
  memset(texto + 9, ' ', 14);
  texto[23] = Issuer(t, Chip(t) ? 31 : 37) == '1' ? 'S' : 'N';
  char contagem[4];
  snprintf(contagem, sizeof contagem, "%02d", ContaPromptsProduto(t));
  memcpy(texto + 24, contagem, 2);
  texto[26] = t.dados->numRespostas > 0 ? 'S' : 'N';
  size_t n = 27;
  if (strcmp(proc, "090000") == 0) {
    memcpy(texto + n, "061005", 6);
    texto[n + 6] = '0';
    const char c = Terminal(t, 59);
    texto[n + 7] = c != '\0' ? c : ' ';
    memcpy(texto + n + 8, "000", 3);
    n += 11;
  }
  const int st = EscreveBloco(m, indice, texto, n, 4, static_cast<uint32_t>(tamCvv));
  explicit_bzero(texto, sizeof texto);
  return st;
}

}  // namespace redecard
