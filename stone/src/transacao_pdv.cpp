// transacao_pdv: field rules of the financial requests, the company check, the log record in
// state 1 before the host exchange, and what a failed exchange leaves behind.
#include "transacao_pdv.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "campospdv.h"
#include "classes_caracteres.h"
#include "comunicstone.h"
#include "consulta_cartao.h"
#include "desfazimento_host.h"
#include "estados_log.h"
#include "funcoes_cartao.h"
#include "leitores_pdv.h"
#include "log_stone.h"
#include "mensagens_acceptor.h"
#include "pdv_layout.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "regaudit.h"
#include "registro_transacao.h"
#include "respostas_pdv.h"
#include "tabelas_stone.h"
#include "tabempr.h"
#include "tracebasico.h"

namespace stone {

// This is a macro rather than a function so that __func__ and __LINE__ name the place that traces,
// not a shared helper.
#define TRACE_TRN(...)                                                                    \
  TraceGravaAuditFormatado("stone/transacoes", __func__, "transacao_pdv", __LINE__,       \
                           REGAUDIT_TIPO_ORIGEM, __VA_ARGS__)

namespace {

// The high half of each code matters as well as its value: 56, 54 and 55 are 0x38, 0x36 and 0x37,
// while 32 and 35 are 0x20 and 0x23. ChaveBandeira chooses credit or debit from that half alone,
// so a new code must fall in the right group.
constexpr uint8_t kCreditoVenda = 56;
constexpr uint8_t kDebitoVenda = 32;
constexpr uint8_t kCancelamentoLido = 54;
constexpr uint8_t kCancelamentoDigitado = 55;
constexpr uint8_t kCancelamentoDebito = 35;
constexpr uint8_t kAdministrativa = 240;
constexpr uint8_t kConsultaCartao = 21;
constexpr uint8_t kSubConsultaEstado = 13;
// This value goes into the log record only; TrataTrnPdv recognises the load by the text "31", so
// the two must change together.
constexpr uint8_t kSubCargaTabelas = 31;

const char kDadosInvalidos[] = "Dados Invalidos";

// The NUL-separated fields of the request's data, each bounded by the end of the data.
struct Campos {
  // Both pointers look into the request buffer and own nothing, so the request must outlive the
  // cursor.
  const char *p;
  const char *fim;

  // The field at the cursor; the cursor moves past its NUL.
  std::string Proximo() {
    // A missing field reads as an empty one, so a request that ends early is refused by the rule
    // of the field concerned and needs no separate length check.
    if (p >= fim) return std::string();
    const size_t n = strnlen(p, static_cast<size_t>(fim - p));
    std::string campo(p, n);
    // The step counts a NUL even when the last field has none. With the five bytes "12", NUL,
    // "AB", the first call returns "12" and leaves p at 3; the second returns "AB" and leaves p at
    // 6, one past fim. This is why the tests here use an order comparison and not equality.
    p += n + 1;
    return campo;
  }
  void Pula(int n) {
    for (int i = 0; i < n; ++i) Proximo();
  }
  // Limited to fim, because the callers hand this position to readers that take fim as their end.
  const char *Posicao() const { return p < fim ? p : fim; }
};

// The length declared in the header is cut to the bytes that really arrived: a header declaring
// 300 bytes of data with 120 behind it gives a cursor over 120. A request shorter than the header
// gives no fields at all.
Campos CamposRequisicao(const void *requisicao, uint32_t tamanho) {
  const auto *h = static_cast<const HeaderPdv *>(requisicao);
  const char *dados = static_cast<const char *>(requisicao) + PDV_TAM_HEADER;
  uint32_t tam = PdvTamDados(h);
  if (tamanho < PDV_TAM_HEADER) tam = 0;
  else if (tam > tamanho - PDV_TAM_HEADER) tam = tamanho - PDV_TAM_HEADER;
  return Campos{dados, dados + tam};
}

// The whole destination is zeroed first, so nothing of an earlier, longer value remains and the
// result always ends in NUL. Text that does not fit is cut: "ABCDEFGH" into 8 bytes leaves
// "ABCDEFG". The size must be at least 1.
void CopiaTexto(char *destino, size_t tamanho, const std::string &texto) {
  memset(destino, 0, tamanho);
  memcpy(destino, texto.data(), texto.size() < tamanho ? texto.size() : tamanho - 1);
}


// It always returns false so that a field rule can write its reason and leave in one statement.
// The buffer must hold TAM_TEXTO_PREPARA bytes.
bool Recusa(char *texto, const char *motivo) {
  snprintf(texto, TAM_TEXTO_PREPARA, "%s", motivo);
  return false;
}

// Amount: at most 20 characters, leading zeros removed, 1 to 12 digits left.
bool LeValor(Campos *c, RegistroLogStone *r, char *texto) {
  // The cut to 20 comes before the zeros are removed: "000000001050" becomes "1050", but twenty
  // zeros followed by "12345" lose the digits and are refused as empty. An amount of zero is
  // refused the same way.
  std::string v = c->Proximo();
  if (v.size() > 20) v.resize(20);
  const size_t inicio = v.find_first_not_of('0');
  v = inicio == std::string::npos ? std::string() : v.substr(inicio);
  if (v.empty() || v.size() > 12 || !SoDigitos(v.data(), static_cast<uint32_t>(v.size()))) return Recusa(texto, "Valor invalido");
  // The amount is stored without leading zeros; ValidaConsultaEstado compares amounts as text and
  // depends on both records having the same form.
  CopiaTexto(r->valor, sizeof r->valor, v);
  return true;
}

// The card-data field into the work area and the record; the entry mode it shows must be the
// expected one.
bool LeCartao(Campos *c, char modoEsperado, const char *motivoModo, RegistroLogStone *r,
              DadosTransacaoStone *d, char *texto) {
  const std::string campo = c->Proximo();
  char erro[TAM_TEXTO_ERRO_TRILHAS];
  char modo = 0;
  if (!ValidaTrilhas(campo.c_str(), campo.size(), d->trilha1, d->trilha2, d->cartao, erro,
                     &modo))
    return Recusa(texto, erro);
  // The record receives the card before the entry mode is compared, so a request refused for its
  // mode still has the card in its record.
  memcpy(r->cartao, d->cartao, sizeof r->cartao);
  if (modo != modoEsperado) return Recusa(texto, motivoModo);
  return true;
}

// Document (NSU of the original) and its date: the NSU and "MMDD" of the sale referred to.
bool LeDocumentoData(Campos *c, RegistroLogStone *r, std::string *nsu, std::string *mmdd,
                     char *texto) {
  // The start is kept because PegaSubCampo advances a cursor of its own, and the field cursor is
  // moved by hand further down.
  const char *inicio = c->Posicao();
  char sub[64];
  const char *cursor = inicio;
  PegaSubCampo(&cursor, c->fim, sub, sizeof sub);
  const std::string documento(sub);
  // At least six digits are required and only the first six are used: "12345678" looks up NSU
  // "123456".
  if (documento.size() <= 5 || !SoDigitos(documento.data(), static_cast<uint32_t>(documento.size()))) return Recusa(texto, "Documento invalido");
  *nsu = documento.substr(0, 6);
  CopiaTexto(r->nsuOriginal, sizeof r->nsuOriginal, *nsu);
  // Steps over the document and one separator byte, for example 7 bytes for a six-digit document,
  // so that the date is the next field read.
  c->p = inicio + documento.size() + 1;
  const std::string data = c->Proximo();
  // The date arrives day first and the log is searched month first: "1503" becomes "0315", and
  // characters after the fourth are ignored. Fewer than four characters, or none, means today's
  // date.
  if (data.size() > 3) {
    if (!SoDigitos(data.data(), 4)) return Recusa(texto, kDadosInvalidos);
    *mmdd = data.substr(2, 2) + data.substr(0, 2);
  } else {
    struct tm agora;
    QD_RelogioLocal(&agora);
    char hoje[32];
    snprintf(hoje, sizeof hoje, "%02d%02d", agora.tm_mon + 1, agora.tm_mday);
    *mmdd = hoje;
  }
  return true;
}

// The type is one character and a terminator; clearing the second byte keeps an older value from
// trailing behind it.
void DefineTipo(RegistroLogStone *r, char tipo) {
  r->tipo[0] = static_cast<uint8_t>(tipo);
  r->tipo[1] = 0;
}

// With chip data present the reading code is left as it is. PreparaTransacao must therefore have
// settled temDadosChip before any of the field rules run.
void LeituraSemChip(DadosTransacaoStone *d, const char *codigo) {
  if (!d->temDadosChip) CopiaTexto(d->codigoLeitura, sizeof d->codigoLeitura, codigo);
}

// The fields are taken strictly in order: entry mode, instalment type, card, amount, number of
// instalments, one skipped, expiry, two skipped, PIN block. Each read moves the shared cursor, so
// a read added or dropped shifts everything after it.
bool PreparaCredito(Campos *c, RegistroLogStone *r, DadosTransacaoStone *d, char *texto) {
  const std::string modo = c->Proximo();
  if (modo != "1" && modo != "2") return Recusa(texto, kDadosInvalidos);
  r->modoEntrada = modo[0];
  const std::string tipoParcela = c->Proximo();
  // The instalment type is checked even for a single payment, where it has no effect on the plan.
  if (tipoParcela.size() != 1 || tipoParcela[0] < '1' || tipoParcela[0] > '4')
    return Recusa(texto, "Tipo parc. inval");
  if (!LeCartao(c, modo[0], "Modo Entrada invalido", r, d, texto)) return false;
  if (!LeValor(c, r, texto)) return false;
  const std::string parcelas = c->Proximo();
  if (parcelas.size() > 2 || !SoDigitos(parcelas.data(), static_cast<uint32_t>(parcelas.size()))) return Recusa(texto, kDadosInvalidos);
  const int quantidade = parcelas.empty() ? 0 : atoi(parcelas.c_str());
  snprintf(r->parcelas, sizeof r->parcelas, "%02d", quantidade);
  const bool lido = modo[0] == '1';
  const char *plano = "NONE";
  char tipo = lido ? '0' : '2';
  // Zero or one instalment keeps "NONE". Six instalments of type 1 or 3 give "ISSR" with record
  // type '8' for a read card or '9' for a typed one; type 2 or 4 gives "MCHT" and leaves '0' or
  // '2'. PlanoDaVenda later recovers the plan from these record types, so the two must agree.
  if (quantidade >= 2) {
    if (tipoParcela[0] == '1' || tipoParcela[0] == '3') {
      plano = "ISSR";
      tipo = lido ? '8' : '9';
    } else {
      plano = "MCHT";
    }
  }
  DefineTipo(r, tipo);
  CopiaTexto(d->tipoParcelamento, sizeof d->tipoParcelamento, plano);
  CopiaTexto(d->tipoConta, sizeof d->tipoConta, "CRDT");
  c->Pula(1);
  const std::string validade = c->Proximo();
  // Only a typed card needs the expiry from this field. For a read card the field has still been
  // consumed, to keep the cursor aligned, but its content is ignored.
  if (!lido) {
    if (validade.size() != 4) return Recusa(texto, kDadosInvalidos);
    FormataValidadeMMAA(validade.c_str(), d->validade);
  }
  c->Pula(2);
  CopiaTexto(d->blocoSenha, sizeof d->blocoSenha, c->Proximo());
  if (lido)
    LeituraSemChip(d, "MGST");
  else
    CopiaTexto(d->codigoLeitura, sizeof d->codigoLeitura, "PHYS");
  // Checked last, once the PIN block and the reading code are in the work area.
  if (!VerificaSenhaExigida(d)) return Recusa(texto, "Senha invalida");
  return true;
}

// Unlike the credit request, the amount comes before the card here, so the two reads cannot be
// swapped to match PreparaCredito.
bool PreparaDebito(Campos *c, RegistroLogStone *r, DadosTransacaoStone *d, char *texto) {
  CopiaTexto(d->tipoConta, sizeof d->tipoConta, "CHCK");
  CopiaTexto(r->parcelas, sizeof r->parcelas, "00");
  CopiaTexto(d->tipoParcelamento, sizeof d->tipoParcelamento, "NONE");
  // The blank type marks a debit sale in the log; ValidaCancelamento looks for it to leave the
  // instalment plan alone.
  DefineTipo(r, ' ');
  r->modoEntrada = '1';
  if (!LeValor(c, r, texto)) return false;
  if (!LeCartao(c, '1', "Modo Entrada invalido", r, d, texto)) return false;
  const std::string senha = c->Proximo();
  // A PIN block of 20 characters or more is not copied and not refused here; VerificaSenhaExigida
  // then decides with the work area as it stands.
  if (!senha.empty() && senha.size() < 20) CopiaTexto(d->blocoSenha, sizeof d->blocoSenha, senha);
  LeituraSemChip(d, "MGST");
  if (!VerificaSenhaExigida(d)) return Recusa(texto, "Senha invalida");
  return true;
}

bool PreparaCancelamento(uint8_t codigo, Campos *c, RegistroLogStone *r, DadosTransacaoStone *d,
                         char *texto) {
  // Code 54 gives type '6' with mode '1', code 55 gives '7' with mode '2', and the debit code 35
  // gives '#' with mode '1'.
  const char tipo = codigo == kCancelamentoLido ? '6' : codigo == kCancelamentoDigitado ? '7' : '#';
  const char modo = codigo == kCancelamentoDigitado ? '2' : '1';
  DefineTipo(r, tipo);
  r->modoEntrada = modo;
  if (!LeCartao(c, modo, "Modo Entrada invalido", r, d, texto)) return false;
  if (!LeValor(c, r, texto)) return false;
  std::string nsu, mmdd;
  if (!LeDocumentoData(c, r, &nsu, &mmdd, texto)) return false;
  if (modo == '2')
    CopiaTexto(d->codigoLeitura, sizeof d->codigoLeitura, "PHYS");
  else
    LeituraSemChip(d, "MGST");
  // The log lookup comes last because it compares the card and amount already placed in the record
  // with those of the sale.
  return ValidaCancelamento(r, d, nsu.c_str(), mmdd.c_str(), texto) != 0;
}

// The card field is read without LeCartao because either entry mode is accepted: the mode found is
// not compared, and the record is marked '2' regardless.
bool PreparaConsultaEstado(Campos *c, RegistroLogStone *r, DadosTransacaoStone *d, char *texto) {
  DefineTipo(r, 'x');
  r->modoEntrada = '2';
  r->subcodigo = kSubConsultaEstado;
  const std::string campo = c->Proximo();
  char erro[TAM_TEXTO_ERRO_TRILHAS];
  char modo = 0;
  if (!ValidaTrilhas(campo.c_str(), campo.size(), d->trilha1, d->trilha2, d->cartao, erro, &modo))
    return Recusa(texto, erro);
  memcpy(r->cartao, d->cartao, sizeof r->cartao);
  if (!LeValor(c, r, texto)) return false;
  std::string nsu, mmdd;
  if (!LeDocumentoData(c, r, &nsu, &mmdd, texto)) return false;
  return ValidaConsultaEstado(r, d, nsu.c_str(), mmdd.c_str(), texto) != 0;
}

// The sale behind a cancellation or a status query, from the log.
bool LeOriginal(const RegistroLogStone *r, const char *nsu, const char *mmdd,
                RegistroLogStone *original, char *texto) {
  // The copy gives the company code a terminator, which the eight characters of the record field
  // may not have.
  char empresa[9];
  snprintf(empresa, sizeof empresa, "%.8s", r->empresa);
  ComplementoLogStone complemento;
  memset(original, 0, sizeof *original);
  // Any failure to read the log, whatever its cause, is reported to the PDV as a document not
  // found.
  const int rc = LeLogStone(empresa, original, &complemento, nsu, mmdd);
  memset(&complemento, 0, sizeof complemento);
  if (rc != 0) return Recusa(texto, "Documento nao encontrado");
  return true;
}

bool MesmoCartao(const RegistroLogStone *r, const RegistroLogStone *original, char *texto) {
  char a[21], b[21];
  snprintf(a, sizeof a, "%.20s", r->cartao);
  snprintf(b, sizeof b, "%.20s", original->cartao);
  if (!ComparaCartaoMascarado(a, b)) return Recusa(texto, "Cartao nao confere");
  return true;
}

// The original's references into the new record and its host id into the work area.
void CopiaReferencias(RegistroLogStone *r, DadosTransacaoStone *d, const RegistroLogStone *o) {
  CopiaTexto(r->codigoResposta, sizeof r->codigoResposta, "00");
  memcpy(r->autorizacao, o->autorizacao, sizeof r->autorizacao);
  // The log date is "MMDD", so "0315" gives day "15" and month "03".
  memcpy(r->diaOriginal, o->data + 2, 2);
  memcpy(r->mesOriginal, o->data, 2);
  CopiaTexto(r->anoOriginal, sizeof r->anoOriginal, std::string(o->ano, strnlen(o->ano, 4)));
  CopiaTexto(r->horaOriginal, sizeof r->horaOriginal, std::string(o->hora, strnlen(o->hora, 6)));
  CopiaTexto(r->nsuOriginal, sizeof r->nsuOriginal, std::string(o->nsu, strnlen(o->nsu, 6)));
  if (d != nullptr)
    CopiaTexto(d->referenciaOriginal, sizeof d->referenciaOriginal,
               std::string(o->referenciaHost, strnlen(o->referenciaHost, 20)));
}

// Works back from the logged sale to the plan PreparaCredito chose: "01" gives "NONE", "06" with
// type '8' gives "ISSR", and "06" with type '0' gives "MCHT".
const char *PlanoDaVenda(const RegistroLogStone *o) {
  if (atoi(std::string(o->parcelas, strnlen(o->parcelas, 2)).c_str()) <= 1) return "NONE";
  return o->tipo[0] == '8' || o->tipo[0] == '9' ? "ISSR" : "MCHT";
}

// The company's BIN table must know the card under the brand type of the transaction.
char ChaveBandeira(uint8_t codigo, const RegEmpresaStone *e, RegistroLogStone *r,
                   DadosTransacaoStone *d) {
  // Codes outside the credit and debit groups, such as 240, keep the key already in the work area
  // and leave the record's brand fields untouched.
  char chave = d->chaveBandeira;
  if ((codigo & 0xF0) == 0x30) {
    chave = '2';
    ObtemBandeiraCartao(1, d->cartao, r->bandeiraCartao);
  } else if ((codigo & 0xF0) == 0x20) {
    chave = '1';
    // Key '3' is used only when the card has no entry under '1' but has one under '3'; with
    // neither, the key stays '1'.
    if (BuscaBandeiraBin(e, '1', d->cartao) == nullptr && BuscaBandeiraBin(e, '3', d->cartao) != nullptr)
      chave = '3';
    ObtemBandeiraCartao(2, d->cartao, r->bandeiraCartao);
  } else {
    return chave;
  }
  ObtemDadosBandeira(chave, e, d->cartao, r->descricaoBandeira, r->idBandeira);
  return chave;
}

std::string CaminhoTabelasEmpresa(const char *codigo) {
  char caminho[256];
  snprintf(caminho, sizeof caminho, "/morvo/./config/stone/%.8s/tabelas.ini", codigo);
  return PathRelativoRaiz(caminho);
}

// Card data of the request is not needed once the exchange is over.
void ApagaDadosCartao(DadosTransacaoStone *d) {
  memset(d->trilha1, 0, sizeof d->trilha1);
  memset(d->trilha2, 0, sizeof d->trilha2);
  memset(d->cartao, 0, sizeof d->cartao);
  memset(d->validade, 0, sizeof d->validade);
  memset(d->blocoSenha, 0, sizeof d->blocoSenha);
}

// Opens the company when it is to be opened; false when the request was answered or parked.
bool EmpresaPronta(const void *requisicao, uint32_t tamanho, RegEmpresaStone *e,
                   RegistroLogStone *r, ComplementoLogStone *c) {
  char texto[TAM_TEXTO_HOST];
  memset(texto, 0, sizeof texto);
  if (e->estado == ESTADO_EMPRESA_A_ABRIR && !VerificaAberturaEmpresa(e, r, c, nullptr, texto)) {
    // The copy may lag behind the cache: another worker may be opening it, or the opening
    // that just failed left it to be opened again.
    char codigo[9];
    // The code is copied out first because the copy it lives in is released and then filled again
    // by the lookup that needs it.
    snprintf(codigo, sizeof codigo, "%.8s", e->codigo);
    LiberaCopiaEmpresa(e);
    if (!ObtemEmpresa(codigo, e)) {
      EnviaServicoIndisponivel(requisicao);
      return false;
    }
    // Still to be opened after the refresh means the opening failed, so the request is answered
    // here, with the host's text when there is one.
    if (e->estado == ESTADO_EMPRESA_A_ABRIR) {
      // Without a readable configuration the opening already answered "Nao existe conf.".
      if (e->imagemConf != nullptr)
        EnviaErroPdv(requisicao, texto[0] != '\0' ? texto : TEXTO_SERVICO_INDISPONIVEL);
      return false;
    }
  }
  // Reached with a copy that was already in this state or with one just refreshed. A parked
  // request gets no reply now; if it cannot be parked it is answered at once, so the PDV is not
  // left waiting.
  if (e->estado == ESTADO_EMPRESA_ABRINDO) {
    if (!GuardaMsgEspera(requisicao, tamanho, r, c, nullptr)) EnviaServicoIndisponivel(requisicao);
    return false;
  }
  return true;
}

}  // namespace

int ValidaCancelamento(RegistroLogStone *r, DadosTransacaoStone *d, const char *nsu,
                       const char *mmdd, char *texto) {
  RegistroLogStone o;
  if (!LeOriginal(r, nsu, mmdd, &o, texto)) return 0;
  bool ok = false;
  const uint8_t codigo = r->Codigo_trn[0];
  if (!RegistroEhVenda(&o)) {
    Recusa(texto, "Documento informado nao e' uma Compra");
  } else if ((codigo == kCancelamentoLido && o.modoEntrada != '1') ||
             (codigo == kCancelamentoDigitado && o.modoEntrada != '2')) {
    Recusa(texto, "Modo de entrada invalido");
  } else if (MesmoCartao(r, &o, texto)) {
    const std::string valor(r->valor, strnlen(r->valor, 12));
    const std::string valorVenda(o.valor, strnlen(o.valor, 12));
    // Sales already cancelled in part or in full are among the accepted states, so this check does
    // not stop a further cancellation.
    const bool estadoValido =
        RegistroConfirmavel(&o) || o.estado == ESTADO_LOG_FINALIZADA ||
        o.estado == ESTADO_LOG_PENDENCIA_CONFIRMADA || o.estado == ESTADO_LOG_CANCELADA_PARCIAL ||
        o.estado == ESTADO_LOG_CANCELADA_TOTAL;
    // Only an amount above the sale is refused: against a sale of "1050", "500" passes as a
    // partial cancellation and "2000" does not. The comparison is numeric because as text "500"
    // would sort after "1050".
    if (valor != valorVenda && strtoull(valor.c_str(), nullptr, 10) >
                                   strtoull(valorVenda.c_str(), nullptr, 10)) {
      Recusa(texto, "Valor nao confere");
    } else if (!estadoValido || strncmp(o.codigoResposta, "00", 2) != 0) {
      Recusa(texto, "Cancelamento invalido");
    } else {
      CopiaReferencias(r, d, &o);
      // A cancellation request carries no instalment count, so the sale's own is used.
      memcpy(r->parcelas, o.parcelas, sizeof r->parcelas);
      if (d != nullptr && RegistroEhVenda(&o) && o.tipo[0] != ' ')
        CopiaTexto(d->tipoParcelamento, sizeof d->tipoParcelamento, PlanoDaVenda(&o));
      ok = true;
    }
  }
  memset(&o, 0, sizeof o);
  return ok ? 1 : 0;
}

int ValidaConsultaEstado(RegistroLogStone *r, DadosTransacaoStone *d,
                         const char *nsu, const char *mmdd, char *texto) {
  RegistroLogStone o;
  if (!LeOriginal(r, nsu, mmdd, &o, texto)) return 0;
  bool ok = false;
  if (MesmoCartao(r, &o, texto)) {
    // The amount must match exactly, unlike a cancellation, which may be for less than the sale.
    if (strncmp(r->valor, o.valor, sizeof r->valor) != 0) {
      Recusa(texto, "Valor nao confere");
    } else if (!RegistroConfirmavel(&o)) {
      Recusa(texto, "Consulta Estado invalida");
    } else {
      CopiaReferencias(r, d, &o);
      ok = true;
    }
  }
  memset(&o, 0, sizeof o);
  return ok ? 1 : 0;
}

// On success returns 1 with the record, work area and host operation filled; on refusal returns 0
// with the reason in texto. The operation may be set even on refusal, so the return value must be
// tested first.
int PreparaTransacao(const void *requisicao, uint32_t tamanho, RegEmpresaStone *,
                     RegistroLogStone *r, ComplementoLogStone *,
                     DadosTransacaoStone *d, int *operacao, char *texto) {
  if (requisicao == nullptr || r == nullptr || d == nullptr || operacao == nullptr ||
      texto == nullptr)
    return 0;
  texto[0] = '\0';
  Campos c = CamposRequisicao(requisicao, tamanho);
  c.Pula(2);
  // Reset before the readers run, so that chip data of an earlier use of the work area cannot
  // count for this request.
  d->temDadosChip = 0;
  const char *inicio = c.Posicao();
  // The four readers get the same starting position and do not move the field cursor, so the field
  // rules below start from the third field.
  ParamsEMV(inicio, requisicao, d);
  LeKsnPdv(inicio, requisicao, d);
  LeSadqPdv(inicio, requisicao, d);
  LeDpinPdv(inicio, requisicao, d);
  r->chip = d->temDadosChip;

  const uint8_t codigo = r->Codigo_trn[0];
  bool pronta = false;
  switch (codigo) {
    case kCreditoVenda:
      pronta = PreparaCredito(&c, r, d, texto);
      *operacao = OPERACAO_HOST_AUTORIZACAO;
      break;
    case kDebitoVenda:
      pronta = PreparaDebito(&c, r, d, texto);
      *operacao = OPERACAO_HOST_AUTORIZACAO;
      break;
    case kCancelamentoLido:
    case kCancelamentoDigitado:
    case kCancelamentoDebito:
      pronta = PreparaCancelamento(codigo, &c, r, d, texto);
      *operacao = OPERACAO_HOST_CANCELAMENTO;
      break;
    case kAdministrativa: {
      const std::string sub = c.Proximo();
      char *fim = nullptr;
      const long valor = strtol(sub.c_str(), &fim, 10);
      // The whole field must be a number within 32 bits: "13abc" and an empty field are refused,
      // while "013" is read as 13.
      if (sub.empty() || fim == nullptr || *fim != '\0' || valor < INT32_MIN || valor > INT32_MAX)
        return Recusa(texto, "Falha ao definir subtrn");
      if (valor != kSubConsultaEstado) return Recusa(texto, "SubTrn. Desconhecida");
      pronta = PreparaConsultaEstado(&c, r, d, texto);
      *operacao = OPERACAO_HOST_CONSULTA;
      break;
    }
    default:
      return Recusa(texto, "Trn. Desconhecida");
  }
  return pronta ? 1 : 0;
}

void TrataComunicacaoHostErro(const void *requisicao, RegEmpresaStone *,
                              RegistroLogStone *r, ComplementoLogStone *c,
                              DadosTransacaoStone *, const char *textoHost) {
  if (r == nullptr) return;
  const bool venda = RegistroEhVenda(r);
  if (venda) {
    // The state is saved before the PDV is answered and before the reversal is tried, so the log
    // already shows the sale as one to reverse if either step does not finish.
    r->estado = ESTADO_LOG_A_DESFAZER;
    RegravaRegistroStone(r, c, __func__, "Erro GravaLog - TrataComunicacaoHostErro [1]");
  } else if (RegistroEhCancelamento(r)) {
    r->estado = ESTADO_LOG_CANCELAMENTO_FALHO;
    RegravaRegistroStone(r, c, __func__, "Erro GravaLog - TrataComunicacaoHostErro [3]");
  } else {
    r->estado = ESTADO_LOG_FALHA;
    RegravaRegistroStone(r, c, __func__, "Erro GravaLog - TrataComunicacaoHostErro [2]");
  }
  EnviaErroPdv(requisicao, textoHost != nullptr && textoHost[0] != '\0'
                               ? textoHost
                               : TEXTO_SERVICO_INDISPONIVEL);
  // Runs after the reply, so the PDV does not wait for the reversal. Cancellations and other
  // requests are only marked as failed.
  if (venda) DesfazTransacaoHost(r, c);
}

void TrataCargaTabelasHost(const void *requisicao, RegEmpresaStone *e,
                           RegistroLogStone *r, ComplementoLogStone *c,
                           DadosTransacaoStone *d) {
  if (e == nullptr || r == nullptr) return;
  // The block applies only to a company that already has its tables; one without them may load
  // even while loads are blocked.
  if (BloqueioCargaTabela() == 1 && TabelasPresentes(e)) {
    TRACE_TRN("Carga Bloqueada %.8s", e->codigo);
    ImprimeDebug("TrataCargaTabelasHost: Carga Bloqueada %.8s", e->codigo);
    EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Carga Bloqueada.", "99", r);
    return;
  }
  // Check and set, one after the other: the second load of a company waits for the first.
  if (TrocaEstadoAtivacao(e, ATIVACAO_CARGA_NECESSARIA, ATIVACAO_CARGA_NECESSARIA) ||
      !DefineFlagCarga(e, 1)) {
    EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Ha carga de tabelas em andamento.", "99", r);
    return;
  }
  r->estado = ESTADO_LOG_EM_ANDAMENTO;
  DefineTipo(r, 0);
  r->tipo[0] = TIPO_REGISTRO_CARGA_TABELAS;
  if (InsereLogStone(r, c) != 0) {
    TRACE_TRN("Erro InsereLog - TrataCargaTabelasHost");
    // Nothing was asked of the host: the company must not stay marked as loading.
    DefineFlagCarga(e, 0);
    DefineEstadoAtivacao(e, ATIVACAO_SEM_CARGA);
    EnviaServicoIndisponivel(requisicao);
    return;
  }
  const std::string tabelas = CaminhoTabelasEmpresa(e->codigo);
  // Without the company's tabelas.ini, the tables held for it are released before new ones are
  // requested.
  if (!QD_InifileExists(tabelas.c_str())) LiberaTabelasEmpresa(e);
  char texto[TAM_TEXTO_HOST];
  memset(texto, 0, sizeof texto);
  const int rc = EnviaRecebeMsgHost(OPERACAO_HOST_PLANO, e, r, c, d, texto);
  if (rc != 0) {
    // A time-out always gets the fixed sentence, even when the exchange left a text.
    const char *motivo = rc == TROCA_HOST_TIMEOUT || texto[0] == '\0'
                             ? "Falha ao tentar solicitar carga de tabelas."
                             : texto;
    r->estado = ESTADO_LOG_FALHA;
    CopiaTexto(r->codigoResposta, sizeof r->codigoResposta, "99");
    RegravaRegistroStone(r, c, __func__, "Erro GravaLog - TrataComunicacaoHostTimeoutAbertura");
    EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, motivo, "99", r);
    // Both marks are taken back on failure; if they stayed, every later load would be refused as
    // already in progress.
    DefineEstadoAtivacao(e, ATIVACAO_SEM_CARGA);
    DefineFlagCarga(e, 0);
    return;
  }
  // A good exchange is not enough: the reply is positive only if tabelas.ini now exists. This path
  // does not touch the loading marks.
  if (QD_InifileExists(tabelas.c_str()))
    EnviaRespostaPdv(0, "Transacao OK", nullptr, r);
  else
    EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Carga nao enviada - verifique autorizador", "FF", r);
}

void TrataTrnPdv(const void *requisicao, uint32_t tamanho, RegistroLogStone *r,
                 ComplementoLogStone *c, DadosTransacaoStone *d) {
  if (requisicao == nullptr || r == nullptr || c == nullptr || d == nullptr ||
      tamanho < PDV_TAM_HEADER)
    return;
  char codigoEmpresa[9];
  snprintf(codigoEmpresa, sizeof codigoEmpresa, "%.8s", r->empresa);
  RegEmpresaStone e;
  // From here on the copy owns memory, so each way out below has to release it.
  if (!ObtemEmpresa(codigoEmpresa, &e)) {
    EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Nao existe conf.", "S5", r);
    return;
  }
  if (!EmpresaPronta(requisicao, tamanho, &e, r, c)) {
    LiberaCopiaEmpresa(&e);
    return;
  }
  // Taken after EmpresaPronta, which may have replaced the copy with a fresher one.
  memcpy(r->codigoEstabelecimento, e.codigoEstabelecimento, sizeof r->codigoEstabelecimento);

  const uint8_t codigo = r->Codigo_trn[0];
  Campos campos = CamposRequisicao(requisicao, tamanho);
  // The third field is the subcode of an administrative request; PreparaTransacao builds its own
  // cursor, so reading it here does not disturb the field rules.
  campos.Pula(2);
  const std::string sub = campos.Proximo();
  if (codigo == kConsultaCartao) {
    TrataConsultaCartao(requisicao, &e, r, d);
  } else if (codigo == kAdministrativa && sub == "31") {
    r->subcodigo = kSubCargaTabelas;
    TrataCargaTabelasHost(requisicao, &e, r, c, d);
  } else {
    int operacao = 0;
    char texto[TAM_TEXTO_PREPARA];
    memset(texto, 0, sizeof texto);
    if (!PreparaTransacao(requisicao, tamanho, &e, r, c, d, &operacao, texto)) {
      EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, texto, "S4", r);
    } else if (!VerificaPanChip(d)) {
      EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Erro Cartao Chip", "S7", r);
    } else {
      d->chaveBandeira = ChaveBandeira(codigo, &e, r, d);
      // A status query is exempt from the BIN range check, since it refers to a sale already in
      // the log.
      if (r->subcodigo != kSubConsultaEstado && BuscaFaixaBin(&e, d->chaveBandeira, d->cartao) == nullptr) {
        EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Cartao Invalido", "S4", r);
      } else {
        r->estado = ESTADO_LOG_EM_ANDAMENTO;
        // The record must be in the log before anything goes to the host, so that a failed
        // exchange has an entry to mark and reverse. If it cannot be written, the request ends
        // here without contacting the host.
        if (InsereLogStone(r, c) != 0) {
          TRACE_TRN("Erro InsereLog - TrataTrnPdv");
          EnviaServicoIndisponivel(requisicao);
        } else {
          char textoHost[TAM_TEXTO_HOST];
          memset(textoHost, 0, sizeof textoHost);
          // Any result but an answer read leaves the PDV to be answered and a sale that may
          // have been posted to be reversed.
          if (EnviaRecebeMsgHost(operacao, &e, r, c, d, textoHost) != TROCA_HOST_OK)
            TrataComunicacaoHostErro(requisicao, &e, r, c, d, textoHost);
        }
      }
    }
  }
  // All branches after the company check meet here, so the card data is wiped after refusals as
  // well as after exchanges; a new early return above would skip both this and the release.
  ApagaDadosCartao(d);
  LiberaCopiaEmpresa(&e);
}

}  // namespace stone
