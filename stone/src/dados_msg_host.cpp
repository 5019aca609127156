// dados_msg_host: DadosMsgHost filled from the transaction before each host exchange, and what
// the receipts take of it.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "funcoes_cartao.h"
#include "log_stone.h"
#include "mensagens_acceptor.h"
#include "qd_relogio.h"
#include "qd_status.h"
#include "tlv.h"

namespace stone {

namespace {

// Copies what fits of a field that may lack its NUL (at most `origem` bytes) into `destino`.
template <size_t N, size_t M>
void Copia(char (&destino)[N], const char (&origem)[M]) {
  size_t n = strnlen(origem, M);
  // Longer fields are cut without notice: 10 characters into an array of 8 leave 7 and the NUL.
  if (n > N - 1) n = N - 1;
  memcpy(destino, origem, n);
  destino[n] = '\0';
}

// The last two digits of a year field ("2024" or "24").
const char *AnoDoisDigitos(const char *ano, size_t tamanho) {
  // The answer points into the field itself and may lack a NUL, so it has to be printed with a
  // precision of two. A field shorter than two characters comes back unchanged.
  size_t n = strnlen(ano, tamanho);
  return n >= 2 ? ano + n - 2 : ano;
}

// NSU, day, month, two-digit year, hour, minute, second.
void FormataReferencia(char (&saida)[19], const char *nsu, const char *dia, const char *mes,
                       const char *ano2, const char *hora) {
  // Six characters and six pairs make 18, plus the NUL: the exact size of saida. NSU 000123 on 15
  // March 2024 at 14:30:05 gives "000123150324143005".
  snprintf(saida, sizeof saida, "%.6s%.2s%.2s%.2s%.2s%.2s%.2s", nsu, dia, mes, ano2, hora,
           hora + 2, hora + 4);
}

void DataHoraAtual(char (&saida)[20]) {
  struct tm t;
  memset(&t, 0, sizeof t);
  QD_RelogioLocal(&t);
  char texto[64];
  // The regular form has 19 characters, but the fields are ints and could print wider, so a larger
  // buffer takes the text before Copia bounds it.
  snprintf(texto, sizeof texto, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  Copia(saida, texto);
}

}  // namespace

// Fills both structures: the card sequence, holder name and chip data go to msg, the CVM text and
// application label to dados. It edits a local copy, so dados->dadosChip stays complete for the
// receipts, which look up their tags there.
void TrataDadosChipHost(DadosTransacaoStone *dados, DadosMsgHost *msg) {
  if (dados == nullptr || msg == nullptr || dados->dadosChip[0] == '\0') return;
  char chip[sizeof dados->dadosChip];
  Copia(chip, dados->dadosChip);
  ObtemTagTlvNumero(chip, 0x5F34, msg->sequenciaCartao);
  // The CVM results stay in the chip data: the host reads them there too.
  uint32_t tamanho = 0;
  const char *cvm = BuscaTagTlvHex(chip, 0x9F34, &tamanho);
  // The strict comparison leaves room for the NUL; a longer value is skipped and textoCvm keeps
  // what it had.
  if (cvm != nullptr && tamanho < sizeof dados->textoCvm) {
    memcpy(dados->textoCvm, cvm, tamanho);
    dados->textoCvm[tamanho] = '\0';
  }
  ObtemTagTlv(chip, 0x5F20, msg->nomePortador, sizeof msg->nomePortador);
  // In EMV, 9F12 is the preferred name and 50 the application label, so 50 is used only when 9F12
  // yields nothing.
  if (ObtemTagTlv(chip, 0x9F12, dados->rotuloAplicacao, sizeof dados->rotuloAplicacao))
    RemoveTagTlvHex(chip, 0x50);
  else
    ObtemTagTlv(chip, 0x50, dados->rotuloAplicacao, sizeof dados->rotuloAplicacao);
  // Comes after the tag handling, so the host message receives the edited copy.
  Copia(msg->dadosChip, chip);
  memset(chip, 0, sizeof chip);
}

// Besides filling msg, this masks the card in the log record and updates the PIN flag, CVM text
// and label in dados. The null checks come before any of that; only idRecebedorOriginal may be
// null.
int PreencheDadosMsgHost(int operacao, DadosMsgHost *msg, RegistroLogStone *registro,
                         DadosTransacaoStone *dados, const RegEmpresaStone *empresa,
                         const char *idRecebedorOriginal) {
  if (msg == nullptr || registro == nullptr || dados == nullptr || empresa == nullptr)
    return -QD_EINVAL;
  // Only the low byte selects the operation.
  operacao &= 0xFF;
  // What an operation does not fill stays empty, and the tests below on the tracks and the holder
  // name depend on it.
  memset(msg, 0, sizeof *msg);
  Copia(msg->tipoConta, dados->tipoConta);
  Copia(msg->tipoParcelamento, dados->tipoParcelamento);
  Copia(msg->numeroParcelas, registro->parcelas);
  Copia(msg->valorTotal, registro->valor);
  // The work area keeps the whole number: the log record's may already be masked.
  Copia(msg->cartao, dados->cartao);
  MascaraCartaoRegistro(registro->cartao, sizeof registro->cartao);

  // Tracks and KSN go only with entry mode '1', and not with a cancellation, query or reversal.
  // Without them, neither the expiry date nor the holder name can be taken from a track below.
  const bool cartaoLido = registro->modoEntrada == '1' && operacao != OPERACAO_HOST_CANCELAMENTO &&
                          operacao != OPERACAO_HOST_CONSULTA &&
                          operacao != OPERACAO_HOST_DESFAZIMENTO;
  if (cartaoLido) {
    Copia(msg->trilha1, dados->trilha1);
    Copia(msg->trilha2, dados->trilha2);
    Copia(msg->ksn, dados->ksn);
  }
  Copia(msg->blocoSenha, dados->blocoSenha);
  dados->senhaPresente = msg->blocoSenha[0] != '\0' ? 1 : 0;
  if (cartaoLido && msg->trilha2[0] != '\0')
    ValidadeTrilha2(msg->trilha2, msg->validade);
  else if (registro->modoEntrada == '2')
    Copia(msg->validade, dados->validade);

  // These two operations carry the present time; the others carry the time in the record, where
  // "2024", "0315" and "143005" become "2024-03-15T14:30:05".
  if (operacao == OPERACAO_HOST_PLANO || operacao == OPERACAO_HOST_DESFAZIMENTO) {
    DataHoraAtual(msg->dataHora);
  } else {
    snprintf(msg->dataHora, sizeof msg->dataHora, "%.4s-%.2s-%.2sT%.2s:%.2s:%.2s", registro->ano,
             registro->data, registro->data + 2, registro->hora, registro->hora + 2,
             registro->hora + 4);
  }
  Copia(msg->modoEntrada, dados->codigoLeitura);
  Copia(msg->terminal, registro->terminal);
  Copia(msg->estabelecimento, empresa->codigoEstabelecimento);
  Copia(msg->codigoStone, empresa->codigoStone);
  // Built from the record, not from the clock, so the same record yields the same reference in
  // every exchange. The reversal below relies on this to name its authorisation.
  FormataReferencia(msg->referenciaTransacao, registro->nsu, registro->data + 2, registro->data,
                    AnoDoisDigitos(registro->ano, sizeof registro->ano), registro->hora);
  if (operacao == OPERACAO_HOST_CANCELAMENTO) {
    char dia[3], mes[3];
    memcpy(dia, registro->diaOriginal, 2);
    dia[2] = '\0';
    memcpy(mes, registro->mesOriginal, 2);
    mes[2] = '\0';
    // Rebuilds the original's reference from its own NSU, date and time. The layout has to stay
    // the one used for referenciaTransacao, or the two would no longer match.
    FormataReferencia(msg->idIniciadorOriginal, registro->nsuOriginal, dia, mes,
                      AnoDoisDigitos(registro->anoOriginal, sizeof registro->anoOriginal),
                      registro->horaOriginal);
    if (idRecebedorOriginal != nullptr)
      snprintf(msg->idRecebedorOriginal, sizeof msg->idRecebedorOriginal, "%s",
               idRecebedorOriginal);
  } else if (operacao == OPERACAO_HOST_DESFAZIMENTO) {
    // A reversal names the authorisation it undoes: this record's own reference.
    Copia(msg->idIniciadorOriginal, msg->referenciaTransacao);
  } else if (operacao == OPERACAO_HOST_CONSULTA) {
    Copia(msg->idRecebedorOriginal, dados->referenciaOriginal);
  } else if (operacao == OPERACAO_HOST_CONFIRMACAO) {
    Copia(msg->idRecebedorAvisado, registro->referenciaHost);
  }
  if (operacao == OPERACAO_HOST_AUTORIZACAO || operacao == OPERACAO_HOST_CANCELAMENTO)
    snprintf(msg->larguraLinha, sizeof msg->larguraLinha, "%02u",
             LarguraCupomEmpresa(empresa));

  // Must follow the clearing of msg and precede the name test below: the chip's holder name has
  // priority, and track 1 serves only when that is empty.
  TrataDadosChipHost(dados, msg);
  snprintf(msg->fallback, sizeof msg->fallback, "%s", dados->fallback == 1 ? "true" : "false");
  if (msg->nomePortador[0] == '\0' && msg->trilha1[0] != '\0') {
    char nome[30];
    if (NomeTrilha1(msg->trilha1, nome) > 0) Copia(msg->nomePortador, nome);
  }
  if (operacao == OPERACAO_HOST_AUTORIZACAO)
    Copia(msg->nomeCurtoEstabelecimento, dados->dadosAdquirente0);
  // Any nonzero value becomes 1. Through DadosCupomDoHost, these two flags decide whether the
  // merchant receipt prints the signature block and the PIN line.
  msg->senhaOffline = dados->cvm2 ? 1 : 0;
  msg->assinatura = dados->cvm1 ? 1 : 0;
  Copia(msg->pinpadFornecedor, dados->pinpadValor3);
  Copia(msg->pinpadId, dados->pinpadValor4);
  Copia(msg->pinpadSerie, dados->pinpadValor1);
  Copia(msg->pinpadVersao, dados->pinpadCaminho);
  Copia(msg->cep, dados->dadosAdquirente5);
  Copia(msg->cidade, dados->dadosAdquirente2);
  Copia(msg->estado, dados->dadosAdquirente3);
  Copia(msg->pais, dados->dadosAdquirente4);
  return 0;
}

// Lends pointers and copies no text, so msg and resposta must stay alive and unchanged until the
// receipts are built. With either one null, its fields stay null or 0, which the receipts take as
// empty.
void DadosCupomDoHost(const DadosMsgHost *msg, const RespostaHost *resposta,
                      DadosCupomHost *cupom) {
  if (cupom == nullptr) return;
  memset(cupom, 0, sizeof *cupom);
  if (msg != nullptr) {
    cupom->referenciaTransacao = msg->referenciaTransacao;
    cupom->tipoParcelamento = msg->tipoParcelamento;
    cupom->nomePortador = msg->nomePortador;
    cupom->assinatura = msg->assinatura;
    cupom->senhaOffline = msg->senhaOffline;
    // Read from the PIN block in msg, so the block must still be there when this runs.
    cupom->senhaEnviada = msg->blocoSenha[0] != '\0';
  }
  if (resposta != nullptr) {
    cupom->idTransacaoHost = resposta->idTransacaoHost;
    cupom->saldo = resposta->saldo;
  }
}

}  // namespace stone
