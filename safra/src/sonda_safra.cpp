// sonda_safra: the host's status probe (see sonda_safra.h).
#include "sonda_safra.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

#include "areas_safra.h"
#include "campos_decimais.h"
#include "desfazimento_safra.h"
#include "empresas_safra.h"
#include "montamsg.h"
#include "nbibllog.h"
#include "qd_mem.h"
#include "tracebasico.h"

namespace safra {

namespace {

// Answers the host's question about one transaction without changing its log record. TrataMsgSonda
// checks the mandatory bits, points the context at the shared record areas and hands the message
// to the ISO reader's dispatch. TrataMetaDataSonda then finds the transaction in bit 48, reads its
// record and leaves a three-character result in g_codigoSonda, which trata_1600 puts into the
// 1614. That code is shared state, so it is cleared before each dispatch, and the record areas are
// wiped after it.
constexpr char kFonte[] = "leresp";
constexpr std::string_view kMetaData = "Postilion:MetaData";
constexpr std::string_view kSwitchKey = "SWITCH_KEY";
// Bit 48 starts with its binary header.
constexpr size_t kCabecalho = 5;

char g_codigoSonda[4];

// The value length written as a digit count and that many digits at `pos`: false when any of
// it lies outside the field or is not a digit.
bool LeTamanho(std::string_view campo, size_t pos, size_t *digitos, size_t *valor) {
  // The count is a single digit, so the value has at most nine digits. For "218" at pos, digitos
  // becomes 2 and valor 18; for "0" both become 0 and no further character is read.
  uint64_t quantos = 0, lido = 0;
  if (pos >= campo.size() || !LeDecimalFixo(campo.data() + pos, 1, &quantos)) return false;
  *digitos = static_cast<size_t>(quantos);
  // The test above proved pos < size, so this subtraction cannot wrap below zero.
  if (*digitos > campo.size() - pos - 1) return false;
  if (*digitos > 0 && !LeDecimalFixo(campo.data() + pos + 1, static_cast<uint32_t>(*digitos), &lido))
    return false;
  *valor = static_cast<size_t>(lido);
  return true;
}

// The NSU and date MMDD that follow "SWITCH_KEY" (past the metadata entry's value when there is
// one): false when the key, its length or the ten characters are not wholly inside the field.
bool LocalizaTransacao(std::string_view campo, char nsu[7], char data[5]) {
  size_t inicio = 0;
  // The search starts after the binary header, so header bytes never match the name. A field of
  // five bytes or fewer skips it.
  const size_t meta = campo.size() > kCabecalho ? campo.find(kMetaData, kCabecalho) : std::string_view::npos;
  if (meta != std::string_view::npos) {
    const size_t contagem = meta + kMetaData.size();
    size_t digitos = 0, valor = 0;
    // The bound keeps inicio within the field even when the written length is far larger than what
    // was received.
    if (!LeTamanho(campo, contagem, &digitos, &valor) || valor > campo.size() - contagem) return false;
    inicio = contagem + valor;
  }
  const size_t chave = campo.find(kSwitchKey, inicio);
  if (chave == std::string_view::npos) return false;
  const size_t contagem = chave + kSwitchKey.size();
  uint64_t digitosChave = 0;
  if (contagem >= campo.size() || !LeDecimalFixo(campo.data() + contagem, 1, &digitosChave)) return false;
  // Skips the count digit, the length digits themselves and two further characters. With contagem
  // 30 and a count of 2, salto is 5: the NSU is taken from 35 to 40 and the date from 41 to 44, so
  // the field must have at least 45 characters.
  const size_t salto = 1 + static_cast<size_t>(digitosChave) + 2;
  if (salto + 10 > campo.size() - contagem) return false;
  const size_t pos = contagem + salto;
  memcpy(nsu, campo.data() + pos, 6);
  nsu[6] = '\0';
  memcpy(data, campo.data() + pos + 6, 4);
  data[4] = '\0';
  return true;
}

// Marks the record in memory only; PegaCodigoResp1600 tests for this "282" before it looks at the
// state.
void Desconhecida(RegLogSafra *registro) { GravaCampoRegLog(registro, RLS_RESPOSTA, 3, "282"); }

bool MesmoEstabelecimento(const RespostaHostSafra &r) {
  return strncmp(CampoRegLogC(r.registro, RLS_ESTABELECIMENTO), r.estabelecimento, 15) == 0;
}

}  // namespace

const char *CodigoRespostaSonda(void) { return g_codigoSonda; }

// Stops at the first absent bit in table order, so one incomplete message gives one trace line and
// no reply.
int ConsisteCamposObrigatoriosSonda(const IsoLeitura *leitura) {
  static const struct {
    uint8_t bit;
    const char *texto;
  } kObrigatorios[] = {{4, "Falta bit 4"},   {24, "Falta bit 24"}, {37, "Falta bit 37"},
                       {41, "Falta bit 41"}, {42, "Falta bit 42"}, {48, "Falta bit 48"}};
  for (const auto &o : kObrigatorios) {
    if (leitura->campos[o.bit].dados != nullptr) continue;
    TraceGravaAuditTexto(0, o.texto, "", "ConsisteCamposObrigatoriosSonda", kFonte, __LINE__);
    return 0;
  }
  return 1;
}

void PegaCodigoResp1600(const RegLogSafra *registro, char codigo[4]) {
  const char *resposta = CampoRegLogC(registro, RLS_RESPOSTA);
  const uint8_t estado = registro->bytes[RLS_ESTADO];
  char texto[96];
  memset(codigo, 0, 4);
  // This test must come before the states. A record that belongs to another merchant keeps its own
  // state byte, and with state 2 it would otherwise be reported as "281" to a merchant that does
  // not own it.
  if (strncmp(resposta, "282", 3) == 0) {
    memcpy(codigo, "282", 3);
  } else if (estado == 6 || estado == 134 || estado == 5) {
    memcpy(codigo, "283", 3);
  } else if (estado == 2 || estado == 1) {
    memcpy(codigo, "281", 3);
    snprintf(texto, sizeof texto,
             estado == 2 ? "(nsu = %.6s) transação pendente." : "(nsu = %.6s) trn pendente Host.",
             CampoRegLogC(registro, RLS_NSU));
    TraceEscreveMensagem("", "PegaCodigoResp1600", kFonte, __LINE__, texto);
  } else if (estado == 132 || estado == SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR ||
             ((estado == 4 || estado == SAFRA_ESTADO_CONFIRMADA_A_ENVIAR) &&
              strncmp(resposta, "000", 3) == 0)) {
    // States 4 and SAFRA_ESTADO_CONFIRMADA_A_ENVIAR count as done only with response "000". State
    // 4 with response "051" falls to the last branch and gives "051".
    memcpy(codigo, "280", 3);
  } else {
    memcpy(codigo, resposta, strnlen(resposta, 3));
  }
}

void TrataMetaDataSonda(void *contexto, const char *dados, uint16_t tamanho) {
  RespostaHostSafra &r = *static_cast<RespostaHostSafra *>(contexto);
  char copia[SAFRA_TAM_DADOS_SONDA] = {};
  // At most 993 bytes are copied, and the parser sees exactly those n bytes; anything beyond them
  // is ignored.
  const size_t n = tamanho < sizeof copia - 1 ? tamanho : sizeof copia - 1;
  // An empty field may come without any data at all.
  if (n > 0) memcpy(copia, dados, n);
  char nsu[7] = {}, data[5] = {};
  const bool localizada = LocalizaTransacao(std::string_view(copia, n), nsu, data);
  QD_MemWipe(copia, sizeof copia);
  memset(r.registro, 0, sizeof *r.registro);
  memset(r.complemento, 0, sizeof *r.complemento);
  // Leaves the code empty while the merchant table is still loading; trata_1600 makes the same
  // test and sends nothing.
  if (!TabEstabConcluida()) return;
  // The order matters: the log is read only with an NSU and date that were found, and the merchant
  // is compared only on a record that was read.
  if (!localizada ||
      LeLogViaEstab(r.estabelecimento, r.registro, r.complemento, nsu, data) != 0 ||
      !MesmoEstabelecimento(r))
    Desconhecida(r.registro);
  PegaCodigoResp1600(r.registro, g_codigoSonda);
}

void trata_1600(void *contexto) {
  RespostaHostSafra &r = *static_cast<RespostaHostSafra *>(contexto);
  if (!TabEstabConcluida()) {
    TraceGravaAuditTexto(0, "Modulo ainda iniciando estruturas de sonda", "", "trata_1600", kFonte,
                         __LINE__);
    return;
  }
  // Compares again just before the reply, so a record that is not this merchant's gives "282"
  // whatever code was set earlier. Four bytes are copied to include the NUL.
  if (!MesmoEstabelecimento(r)) memcpy(g_codigoSonda, "282", 4);
  ContextoMontaSafra ctx{};
  ctx.trn = &g_dadosTrnSafra;
  ctx.log = r.registro;
  ctx.msg1604 = &r.leitura;
  memcpy(ctx.respostaSonda, g_codigoSonda, sizeof ctx.respostaSonda);
  if (monta_msg_iso(&ctx, MONTA_POR_MTI, "1614", reinterpret_cast<char *>(g_msgHostSafra),
                    SAFRA_TAM_MSG_HOST - SAFRA_TAMANHO_PREFIXO) != 0)
    return;
  // The prefix of the transaction's own company (of the merchant code when it is unknown).
  char empresa[9] = {};
  memcpy(empresa, r.registro->bytes + RLS_EMPRESA, 8);
  // A record left zeroed because no transaction was found has no company, so the merchant code has
  // to supply one for the send.
  if (empresa[0] == '\0') ObtemEmpresaViaEstab(empresa, r.estabelecimento);
  char terminal[9] = {};
  memcpy(terminal, r.registro->bytes + RLS_TERMINAL, 8);
  EnviaMsgHostSafra(1, terminal, ctx.montagem.tamanho, empresa);
}

void TrataMsgSonda(RespostaHostSafra *resposta, const IsoLinhaLeitura *linha) {
  if (!ConsisteCamposObrigatoriosSonda(&resposta->leitura)) return;
  // Without this a probe whose bit 48 sets no code would repeat the previous probe's answer. The
  // code outlives the wipes below, so CodigoRespostaSonda can still return it.
  memset(g_codigoSonda, 0, sizeof g_codigoSonda);
  resposta->registro = &g_regLogSafra;
  resposta->complemento = &g_complementoSafra;
  IsoDespachaLeitura(linha, &resposta->leitura, resposta);
  QD_MemWipe(&g_regLogSafra, sizeof g_regLogSafra);
  QD_MemWipe(&g_complementoSafra, sizeof g_complementoSafra);
}

}  // namespace safra
