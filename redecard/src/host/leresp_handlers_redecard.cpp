// leresp_handlers_redecard: the response texts and the field readers of the answer rows.
#include "leresp_handlers_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "campos_decimais.h"
#include "empacota_redecard.h"
#include "resumo_vendas_redecard.h"
#include "tabelas_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// codigo holds two characters and a terminator, of which lookups compare the two. texto views a
// string literal, so its data() ends in a zero and can be handed out as a C string.
struct ParTextoResposta {
  char codigo[3];
  std::string_view texto;
};

// Windows-1252 bytes: the PDVs print this code page.
constexpr ParTextoResposta kTextoCodResposta[] = {
    {"00", "Transacao Aprov."}, {"01", "Refer to card i."}, {"03", "03 Estab. Inval."},
    {"05", "05 Nao Autoriz. "}, {"06", "Erro "},            {"09", "Trn em andamento"},
    {"12", "12 Trans. Inval."}, {"13", "13 Valor Inval. "}, {"14", "14 Cartao Inval."},
    {"15", "15 Inst nao cad."}, {"19", "19 Refaca Trans."}, {"30", "Erro de formato "},
    {"31", "Bco n pert a red"}, {"38", "Exc. nro tentat."}, {"41", "Cartao extraviad"},
    {"43", "Cartao roubado  "}, {"51", "Saldo insuficie."}, {"52", "CC nao cadastrad"},
    {"54", "Cartao vencido  "}, {"55", "Senha incorreta "}, {"56", "Cartao s registr"},
    {"57", "Trn n permitida "}, {"58", "58 Nao autoriz. "}, {"60", "60 Ligue cartao "},
    {"61", "61 Excede Limite"}, {"73", "Timeout"},          {"75", "Allowable number"},
    {"76", "Invalid to acco."}, {"77", "Invalid from ac."}, {"78", "Invalid account "},
    {"79", "Trn n permitida "}, {"80", "Trn n Existe bas"}, {"81", "Transa\xE7\xE3o Estorn"},
    {"82", "Chave Cripto Inv"}, {"83", "Time-out"},         {"84", "Invalid authoriz"},
    {"85", "Not Declined"},     {"86", "Transa\xE7\xE3o Desf. "}, {"87", "Aprova\xE7\xE3o saldo "},
    {"89", "Msg Enviada HOST"}, {"90", "Fecham. Cont\xE1" "bil"}, {"91", "Inst. S Comunic "},
    {"96", "Erro de sistema "},
};
// Adding or removing a code means changing this number too, or the build stops.
static_assert(sizeof kTextoCodResposta / sizeof *kTextoCodResposta == 43);

AnaliseRespostaRedecard *Area(void *area) { return static_cast<AnaliseRespostaRedecard *>(area); }

uint8_t CodigoTrnLog(const AnaliseRespostaRedecard *a) { return a->regLog.bytes[RLR_CODIGO_TRN]; }

// Compares exactly six characters of the processing code kept in the log record, so codigo must
// have at least six.
bool ProcessamentoLog(const AnaliseRespostaRedecard *a, const char *codigo) {
  return memcmp(CampoRegLog(&a->regLog, RLR_PROCESSAMENTO), codigo, 6) == 0;
}

// Host fields arrive without a terminator, so the text goes through a zeroed 16-byte buffer first.
// A field longer than largura is cut and a shorter one is followed by zeros. Keep largura at 15 or
// less: a larger one could overrun texto or leave it unterminated.
void GravaTextoLog(AnaliseRespostaRedecard *a, size_t offset, size_t largura, const char *dados,
                   uint16_t tamanho) {
  char texto[16] = {};
  const size_t n = tamanho < largura ? tamanho : largura;
  memcpy(texto, dados, n);
  GravaCampoRegLog(&a->regLog, offset, largura, texto);
}

// Codes 0x40 to 0x4F keep the time and date already in their log record; TrataCampo12 and
// TrataCampo13 skip the host's values for them.
bool CodigoAdministrativo(const AnaliseRespostaRedecard *a) {
  return CodigoTrnLog(a) >= 0x40 && CodigoTrnLog(a) <= 0x4F;
}

}  // namespace

void TrataCampo12(void *area, const char *dados, uint16_t tamanho) {
  AnaliseRespostaRedecard *a = Area(area);
  if (!CodigoAdministrativo(a)) GravaTextoLog(a, RLR_HORA, 6, dados, tamanho);
}

void TrataCampo13(void *area, const char *dados, uint16_t tamanho) {
  AnaliseRespostaRedecard *a = Area(area);
  if (!CodigoAdministrativo(a)) GravaTextoLog(a, RLR_DATA, 4, dados, tamanho);
}

void TrataCampo15(void *area, const char *dados, uint16_t tamanho) {
  GravaTextoLog(Area(area), RLR_DATA_BIT15, 4, dados, tamanho);
}

void TrataCampo38(void *area, const char *dados, uint16_t tamanho) {
  GravaTextoLog(Area(area), RLR_AUTORIZACAO, 6, dados, tamanho);
}

void TrataCampo127(void *area, const char *dados, uint16_t tamanho) {
  GravaTextoLog(Area(area), RLR_NSU_HOST, RLR_NSU_HOST_TAM - 1, dados, tamanho);
}

// Unlike TrataCampoCodResposta, this leaves the log record and the display text untouched, so
// readers that take the code from the log do not see it.
void TrataCampo39Sonda(void *area, const char *dados, uint16_t tamanho) {
  RespostaRedecard &r = Area(area)->resposta;
  memset(r.codigoResposta, 0, sizeof r.codigoResposta);
  memcpy(r.codigoResposta, dados, tamanho < 2 ? tamanho : 2);
}

// Bit 56: sub-fields [id 3][length 3][data]; id 4 is the card number the host returns. A
// sub-field that runs past the field ends the walk.
void TrataCampo56(void *area, const char *dados, uint16_t tamanho) {
  AnaliseRespostaRedecard *a = Area(area);
  size_t pos = 0;
  // Six characters are the id and length of a sub-field. With "001002AB004...", the first pass
  // reads length 2 and moves pos to 8, where "004" starts.
  while (pos + 6 <= tamanho) {
    const std::string_view id(dados + pos, 3);
    uint64_t n = 0;
    if (!LeDecimalFixo(dados + pos + 3, 3, &n)) return;
    // Written as a subtraction because the loop condition already guarantees pos + 6 <= tamanho,
    // so it cannot wrap.
    if (n > tamanho - pos - 6) return;
    if (id == "004") {
      char cartao[16] = {};
      size_t m = n < 15 ? n : 15;
      memcpy(cartao, dados + pos + 6, m);
      while (m > 0 && cartao[m - 1] == ' ') cartao[--m] = '\0';
      GravaCartaoCompactado(&a->complemento, cartao);
      memset(cartao, 0, sizeof cartao);
      return;
    }
    pos += 6 + n;
  }
}

// Keeps characters 10 to 19 of the field. A field under 20 characters leaves the value zeroed,
// never partly filled.
void TrataCampo90(void *area, const char *dados, uint16_t tamanho) {
  RespostaRedecard &r = Area(area)->resposta;
  memset(r.dataCancelamento, 0, sizeof r.dataCancelamento);
  if (tamanho >= 20) memcpy(r.dataCancelamento, dados + 10, 10);
}

void TrataCampo62ResumoLeitor(void *area, const char *dados, uint16_t tamanho) {
  TrataCampo62Resumo(&Area(area)->resposta, dados, tamanho);
}

// Bit 48 of a referral ("77"): "CNFP001:" and one "[id,text,max,kind]" group per question.
// Only whole groups are kept within the item's room; questions past the field are not read.
void PegaRespostaReferida(void *area, const char *dados, uint16_t tamanho) {
  AnaliseRespostaRedecard *a = Area(area);
  const char *t = a->resposta.empresa != nullptr ? a->resposta.empresa->tabelas.terminal : nullptr;
  // The terminal table, the response code in the log record and the entry mode must all allow the
  // questions. The code comes from regLog, so the reader that writes it there has to run before
  // this one; a refusal leaves a->referida unchanged.
  if (PosicaoTerminal(t, 68) == '0') {
    AuditErroRedecard("PegaRespostaReferida", "Nao fez referida: TerminalCnf");
    return;
  }
  if (memcmp(CampoRegLog(&a->regLog, RLR_RESPOSTA), "77", 2) != 0) {
    AuditErroRedecard("PegaRespostaReferida", "Nao fez referida: Codresp != 77");
    return;
  }
  if (memcmp(CampoRegLog(&a->regLog, RLR_MODO_ENTRADA), "05", 2) == 0) {
    AuditErroRedecard("PegaRespostaReferida", "Nao fez referida: bit22");
    return;
  }
  if (tamanho < 6) return;
  unsigned quantidade = 0;
  // The count is two hexadecimal digits at offset 4, limited to ten questions: "0A" gives 10 and
  // "0C", which is 12, is also taken as 10.
  if (sscanf(std::string(dados + 4, 2).c_str(), "%2x", &quantidade) != 1) return;
  if (quantidade > 10) quantidade = 10;
  std::string texto = "CNFP001:";
  for (unsigned i = 0; i < quantidade; ++i) {
    // A question takes 21 characters: id 2, text 16, maximum 2 in hexadecimal, kind 1. The second
    // one starts at 27 and is read only when the field has at least 48.
    const size_t p = 6 + 21 * static_cast<size_t>(i);
    if (p + 21 > tamanho) break;
    unsigned maximo = 0;
    // When the maximum is not hexadecimal, it stays 0 and the question is still sent.
    sscanf(std::string(dados + p + 18, 2).c_str(), "%2x", &maximo);
    char grupo[48];
    // Id "12", maximum "0A" and kind 'M' give "[012,text,10,11]"; another kind ends the group in
    // "10]".
    snprintf(grupo, sizeof grupo, "[%03d,%.16s,%02u,%s", atoi(std::string(dados + p, 2).c_str()),
             std::string(dados + p + 2, 16).c_str(), maximo, dados[p + 20] == 'M' ? "11]" : "10]");
    if (texto.size() + strlen(grupo) > TAM_TEXTO_REFERIDA) {
      AuditErroRedecard("PegaRespostaReferida", "Referida cortada na pergunta %u", i + 1);
      break;
    }
    texto += grupo;
  }
  // The check in the loop lets no group push the text past TAM_TEXTO_REFERIDA, so the buffer needs
  // that size plus one byte for the terminator.
  memcpy(a->referida, texto.data(), texto.size());
  a->referida[texto.size()] = '\0';
}

// What bit 48 means depends on the response code, so codigoResposta must be filled before this
// runs. "77" carries questions; "00" with a leading 'P' carries eight pre-authorization
// characters, and the length test makes sure all eight arrived. Other answers are ignored.
void TrataCampo48Pre(void *area, const char *dados, uint16_t tamanho) {
  AnaliseRespostaRedecard *a = Area(area);
  if (strcmp(a->resposta.codigoResposta, "77") == 0) {
    PegaRespostaReferida(area, dados, tamanho);
  } else if (strcmp(a->resposta.codigoResposta, "00") == 0 && tamanho > 8 && dados[0] == 'P') {
    memcpy(a->preAutorizacao, dados + 1, 8);
  }
}

void TrataCampo41(void *area, const char *dados, uint16_t tamanho) {
  RespostaRedecard &r = Area(area)->resposta;
  memset(r.terminal, 0, sizeof r.terminal);
  memcpy(r.terminal, dados, tamanho < 8 ? tamanho : 8);
}

void TrataCampo42(void *area, const char *dados, uint16_t tamanho) {
  RespostaRedecard &r = Area(area)->resposta;
  memset(r.estabelecimento, 0, sizeof r.estabelecimento);
  memcpy(r.estabelecimento, dados, tamanho < 15 ? tamanho : 15);
}

// Reads two bytes of codigo whatever its length, so the caller must supply both. The returned
// pointer is to static text and is not to be freed.
const char *TextoDoCodigoResposta(const char *codigo) {
  for (const ParTextoResposta &p : kTextoCodResposta)
    if (memcmp(p.codigo, codigo, 2) == 0) return p.texto.data();
  return nullptr;
}

// Stores the code in both the answer and the log record, since later readers look in either place,
// then chooses the display text. A code missing from the table is shown as itself.
void TrataCampoCodResposta(void *area, const char *dados, uint16_t tamanho) {
  AnaliseRespostaRedecard *a = Area(area);
  RespostaRedecard &r = a->resposta;
  memset(r.codigoResposta, 0, sizeof r.codigoResposta);
  memcpy(r.codigoResposta, dados, tamanho < 2 ? tamanho : 2);
  GravaCampoRegLog(&a->regLog, RLR_RESPOSTA, RLR_RESPOSTA_TAM, r.codigoResposta);
  const char *texto = TextoDoCodigoResposta(r.codigoResposta);
  if (texto == nullptr) texto = r.codigoResposta;
  // "58" gets a more exact text from the processing code or the transaction code; any other
  // transaction keeps the table's "58 Nao autoriz. ".
  if (strcmp(r.codigoResposta, "58") == 0) {
    const uint8_t codigo = CodigoTrnLog(a);
    if (ProcessamentoLog(a, "900800")) texto = "58 C.Barra inval";
    else if (codigo == 16 || codigo == 17) texto = "58 Excede n. pre";
    else if (codigo == 25 || codigo == 26) texto = "58 Pre inexist. ";
  }
  DefineDisplayResposta(&r, texto, strlen(texto));
}

// The first character selects how the rest is used. The message text and continuation are reset
// before the length test, so an empty field leaves nothing from before. The response code comes
// from the log record, which must already hold it.
void TrataCampo62(void *area, const char *dados, uint16_t tamanho) {
  AnaliseRespostaRedecard *a = Area(area);
  RespostaRedecard &r = a->resposta;
  memset(r.textoMensagem, ' ', sizeof r.textoMensagem);
  r.continuacao = nullptr;
  r.tamContinuacao = 0;
  if (tamanho == 0) return;
  const char *resposta = CampoRegLog(&a->regLog, RLR_RESPOSTA);
  const char tipo = dados[0];
  const char *texto = dados + 1;
  const size_t n = tamanho - 1u;
  if (tipo == 'F') {
    if (memcmp(resposta, "00", 2) == 0 || memcmp(resposta, "87", 2) == 0) r.cupomHost = 1;
    return;
  }
  // Here the text goes to the second display alone, up to 20 characters, and the main display
  // keeps the text it had. It must come before the switch, whose 'T' case would replace that text.
  if (ProcessamentoLog(a, "183000") && memcmp(resposta, "51", 2) == 0 && tipo == 'T' &&
      tamanho > 3) {
    const size_t m = n < 20 ? n : 20;
    memcpy(r.segundoDisplay, texto, m);
    r.segundoDisplay[m] = '\0';
    return;
  }
  switch (tipo) {
    case ' ': {
      // For " ABC@DEF" the message is "ABC" padded with spaces and the continuation is "DEF",
      // length 3. An '@' at the very end gives no continuation.
      const char *arroba = static_cast<const char *>(memchr(texto, '@', n));
      const size_t antes = arroba != nullptr ? static_cast<size_t>(arroba - texto) : n;
      memcpy(r.textoMensagem, texto, antes < TAM_TEXTO_MENSAGEM ? antes : TAM_TEXTO_MENSAGEM);
      if (arroba != nullptr && antes + 1 < n) {
        // Points into the received message rather than a copy, so it is valid only while that
        // buffer is.
        r.continuacao = arroba + 1;
        r.tamContinuacao = static_cast<uint16_t>(n - antes - 1);
      }
      break;
    }
    case 'A':
      if (n == 0) break;
      r.tipoAutorizacao = texto[0];
      DefineDisplayResposta(&r, texto + 1, n - 1);
      break;
    case 'S': {
      // Also a pointer into the received message; only its length is limited to the coupon's size,
      // while the display is given the whole text.
      a->textoS = texto;
      a->tamTextoS = static_cast<uint16_t>(n < TAM_IMPRESSAO_CUPOM ? n : TAM_IMPRESSAO_CUPOM);
      DefineDisplayResposta(&r, texto, n);
      break;
    }
    case 'T':
      DefineDisplayResposta(&r, texto, n);
      // A text over 16 characters leaves the second display as it was.
      if (n <= 16) {
        memcpy(r.segundoDisplay, texto, n);
        r.segundoDisplay[n] = '\0';
      }
      break;
    default:
      break;
  }
}

}  // namespace redecard
