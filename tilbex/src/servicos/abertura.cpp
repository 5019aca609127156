// The terminal-open answer and its store checks: see abertura.h.
#include "abertura.h"

#include <stdio.h>
#include <string.h>

#include "audit_campos.h"
#include "campos_decimais.h"
#include "catalogo.h"
#include "classes_caracteres.h"
#include "entrega.h"
#include "espelho.h"
#include "ini_tilbex.h"
#include "itens_opcionais.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "qd_byteorder.h"
#include "redes_recarga.h"
#include "resposta_pdv.h"
#include "servicos.h"
#include "sistema.h"

namespace {

// Builds and sends the reply to a terminal open, or a refusal when the store checks fail or the
// configuration cannot be summarised. RespondeAberturaTerminal, reached through ServicosTilbex,
// drives the rest: it registers the terminal's version, runs VerificaCnpjTerminal against the
// merchant's image, then has MontaItemConfiguracao condense that image. The reply grows in one
// heap buffer whose pointer, length and capacity pass through each item writer in turn. Any
// failure leaves through Recusa before that buffer exists, so only the success path has memory to
// free.
constexpr int kEventoCnpj = 0;
constexpr char kCodigoCnpj[] = "S4";
constexpr char kCodigoSemConfig[] = "S5";
constexpr size_t kTamValidaCnpj = 3;
constexpr int32_t kRedeMaxima = 399;

// Where the 'C' item's bytes come from: (image offset, 'C' offset, bytes).
struct CopiaC {
  size_t origem, destino, tamanho;
};
// The targets cover the 81 bytes except 60 to 63, which MontaItemConfiguracao fills with the date.
// The sources skip image bytes 88 to 91 for the same reason: 72 + 16 ends at 88 and the next range
// starts at 92.
constexpr CopiaC kCopiasC[] = {
    {28, 0, 8},  {36, 8, 4},   {40, 12, 16}, {56, 28, 16}, {72, 44, 16},
    {92, 64, 8}, {16, 72, 2},  {512, 74, 4}, {516, 78, 3},
};
constexpr size_t kPosDataC = 60;

// The two characters of the setting: the merchant's, else [geral]'s, else "00".
void LeValidaCnpj(const char *empresa, char valor[kTamValidaCnpj]) {
  LeIniString(empresa, "validacnpj", "", valor, kTamValidaCnpj, ABERTURA_INI);
  if (valor[0] == '\0') LeIniString("geral", "validacnpj", "00", valor, kTamValidaCnpj, ABERTURA_INI);
  // With no text at all, the second character is cleared too, so a caller may look at either
  // position without meeting an unset byte.
  if (valor[0] == '\0') valor[1] = '\0';
}

void RelataCnpj(const char *registro, const char *operador) {
  GravaAuditCampos(kEventoCnpj, registro, static_cast<int>(strlen(registro)),
                   static_cast<const void *>(nullptr));
  MsgOperadorSistema(operador);
}

// The decimal value of the leading digits of the 4 bytes at offset 88.
int32_t DiasConfiguracao(const uint8_t *conf) {
  // Reached only when byte 91, the last of these four, is 0, so at most three digits count and the
  // result stays within 999.
  uint64_t dias = 0;
  LeDecimalPrefixo(reinterpret_cast<const char *>(conf + ABERTURA_POS_DATA), 4, &dias);
  return static_cast<int32_t>(dias);
}

// Result 255 with 'D' `texto` and an 'H' item carrying `codigo`.
void Recusa(const uint8_t *msg, RegPdv *pdv, const char *codigo, const char *texto) {
  // Only the first two bytes carry the code; the rest of the item goes out as zeros.
  uint8_t h[RESPOSTA_TAM_DADOS_H] = {};
  memcpy(h, codigo, 2);
  RespondePdvItens(ABERTURA_RESULTADO_RECUSA, msg, pdv, 2, static_cast<int>('D'),
                   static_cast<const void *>(texto), static_cast<int>(strlen(texto)),
                   static_cast<int>('H'), static_cast<const void *>(h),
                   static_cast<int>(sizeof h));
}

// The optional items of the open answer, in their order.
size_t IncluiItensAbertura(uint8_t **b, uint32_t *total, size_t cap, RegPdv *pdv) {
  // Each writer may replace the buffer and returns the capacity then in force, so `cap` must be
  // carried from one call to the next.
  ServicosTilbexReg &s = ServicosTilbex;
  const uint32_t c = pdv->capacidades;
  if (c & CAPPDV_EMV) cap = s.IncluiItensEmv(b, total, cap, pdv);
  if (c & CAPPDV_CHAVE_CARTAO) cap = s.IncluiItensChaveCartao(b, total, cap, pdv);
  if (c & CAPPDV_PINPAD) cap = s.IncluiItemCapturaPinPad(b, total, cap, pdv);
  // The recharge item depends on CAPPDV_HASH_SERV; CAPPDV_REDES_RECARGA only chooses the full list
  // instead of the hash and adds nothing alone.
  if (c & CAPPDV_HASH_SERV) {
    cap = (c & CAPPDV_REDES_RECARGA) ? s.IncluiItemRedesRecarga(b, total, cap, pdv)
                                      : IncluiItemHashRecarga(b, total, cap, pdv->hash_recarga);
  }
  cap = s.IncluiItemDataHora(b, total, cap, pdv);
  cap = s.IncluiItemTelecarga(b, total, cap, pdv);
  cap = s.IncluiItemAgt(b, total, cap, pdv);
  return IncluiItemEncaminhaPagamento(b, total, cap, pdv);
}

}  // namespace

extern "C" {

int DigitosCnpjValidos(const char *cnpj) {
  if (cnpj == nullptr) return 0;
  // The digit test must come first, since the sums below subtract '0' from every character without
  // looking at it.
  if (!SoDigitos(cnpj, ABERTURA_TAM_CNPJ)) return 0;
  // Each check digit weighs the digits before it 2, 3, ..., 9, 2, ... from the right.
  for (size_t n = 12; n <= 13; ++n) {
    int soma = 0;
    // For 11222333000181 the first pass sums 102, remainder 3, digit 8; the second includes that 8
    // and sums 120, remainder 10, digit 1.
    for (size_t i = 0; i < n; ++i) soma += (cnpj[n - 1 - i] - '0') * static_cast<int>(2 + i % 8);
    const int resto = soma % 11;
    const int digito = resto < 2 ? 0 : 11 - resto;
    if (cnpj[n] - '0' != digito) return 0;
  }
  return 1;
}

int VerificaCnpjTerminal(const RegPdv *pdv, const uint8_t *conf) {
  if (pdv == nullptr || conf == nullptr) return CNPJ_TERMINAL_OK;
  char valida[kTamValidaCnpj];
  LeValidaCnpj(pdv->empresa, valida);
  const char *cnpj = reinterpret_cast<const char *>(conf + ABERTURA_POS_CNPJ);
  char registro[256], operador[160];
  const bool tem_loja = pdv->IdLoja[0] != '\0';
  // Mode '1' lets a terminal without a store id pass. Mode '2' does not: an empty id is shorter
  // than 14 characters and counts as divergent.
  if (valida[0] == '2' || (valida[0] == '1' && tem_loja)) {
    // The length test comes before memcmp so that a short id is never compared beyond its NUL.
    if (strnlen(pdv->IdLoja, ABERTURA_TAM_CNPJ) < ABERTURA_TAM_CNPJ ||
        memcmp(pdv->IdLoja, cnpj, ABERTURA_TAM_CNPJ) != 0) {
      snprintf(registro, sizeof registro,
               "Empresa %.8s - Terminal %.8s inoperante! CNPJ divergente. CNPJ Empresa: \"%.14s\" "
               "Terminal: \"%.14s\"",
               pdv->empresa, pdv->terminal, cnpj, pdv->IdLoja);
      snprintf(operador, sizeof operador,
               "Alerta:Empresa %.8s Terminal %.8s inoperante! CNPJ divergente", pdv->empresa,
               pdv->terminal);
      RelataCnpj(registro, operador);
      return CNPJ_TERMINAL_DIVERGENTE;
    }
  }
  // Independent of the first character's mode: "01" runs this check alone and "21" runs both, with
  // a divergent store reported first. A one-character setting leaves position 1 as NUL and skips
  // it.
  if (valida[0] != '\0' && valida[1] == '1' && !DigitosCnpjValidos(pdv->IdAutomacao)) {
    snprintf(registro, sizeof registro,
             "Empresa %.8s - Terminal %.8s inoperante! CNPJ \"%.14s\" automacao invalido.",
             pdv->empresa, pdv->terminal, pdv->IdAutomacao);
    snprintf(operador, sizeof operador,
             "Alerta:Empresa %.8s Terminal %.8s inoperante! CNPJ automacao invalido",
             pdv->empresa, pdv->terminal);
    RelataCnpj(registro, operador);
    return CNPJ_TERMINAL_AUTOMACAO_INVALIDO;
  }
  return CNPJ_TERMINAL_OK;
}

int MontaItemConfiguracao(const uint8_t *conf, const struct tm *hoje,
                          uint8_t saida[ABERTURA_TAM_C]) {
  if (conf == nullptr || hoje == nullptr || saida == nullptr) return 22;
  memset(saida, 0, ABERTURA_TAM_C);
  for (const CopiaC &c : kCopiasC) memcpy(saida + c.destino, conf + c.origem, c.tamanho);
  // A nonzero last byte means all four are already month and day as text, so they are copied
  // unchanged.
  if (conf[ABERTURA_POS_SELETOR] != 0) {
    memcpy(saida + kPosDataC, conf + ABERTURA_POS_DATA, 4);
    return 0;
  }
  // The date goes through "DDMMYY" text. With 10 March 2025 and "030" in the image, "100325" plus
  // 30 days becomes "090425", and the item receives "0409".
  char data[40], somada[16];
  snprintf(data, sizeof data, "%02d%02d%02d", hoje->tm_mday, hoje->tm_mon + 1,
           hoje->tm_year % 100);
  if (SomaDiasData(data, DiasConfiguracao(conf), somada) != 0) return 22;
  // "DDMMYY" becomes month and day.
  memcpy(saida + kPosDataC, somada + 2, 2);
  memcpy(saida + kPosDataC + 2, somada, 2);
  return 0;
}

size_t IncluiItemEncaminhaPagamento(uint8_t **buffer, uint32_t *total, size_t capacidade,
                                    RegPdv *) {
  // The merchant is read back from the header already in the reply, not from the slot; if it
  // cannot be read, the item is simply left out.
  char empresa[PDV_TAM_EMPRESA + 1];
  if (buffer == nullptr || total == nullptr ||
      !CodigoHeaderResposta(*buffer, *total, PDV_POS_EMPRESA, empresa))
    return capacidade;
  // The default -1 separates a missing key from a written 0, so a merchant can switch forwarding
  // off with 0 even when [Geral] names a network.
  int rede = LeIniInt(empresa, "Encaminha_Pagamento", -1, ABERTURA_INI);
  if (rede == -1) rede = LeIniInt("Geral", "Encaminha_Pagamento", 0, ABERTURA_INI);
  if (rede < 1 || rede > kRedeMaxima) return capacidade;
  char texto[16];
  // Network 5 gives "Q09058|5", 8 characters: the 'Q' is passed as the item type and the remaining
  // 7 as content.
  const int n = snprintf(texto, sizeof texto, "Q09058|%d", rede);
  return IncluiItemPdv(buffer, total, capacidade, 'Q', texto + 1, static_cast<size_t>(n - 1));
}

int RespondeAberturaTerminal(const uint8_t *msg, int32_t tamanho, RegPdv *pdv,
                             const uint8_t *conf) {
  if (msg == nullptr || pdv == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return 1;
  // Runs before the store checks, so a terminal that is then refused has its version registered as
  // well.
  ServicosTilbex.RegistraVersaoTerminal(msg, tamanho, pdv);
  static const uint8_t kZeros[ABERTURA_TAM_CONF] = {};
  // A null image becomes zeros, and a 14-character store id can never equal 14 zero bytes, so an
  // active store comparison refuses the terminal.
  if (conf == nullptr) conf = kZeros;
  switch (VerificaCnpjTerminal(pdv, conf)) {
    case CNPJ_TERMINAL_DIVERGENTE:
      Recusa(msg, pdv, kCodigoCnpj, TextoCatalogo("MsgErroTermCnpjDivergente"));
      return 1;
    case CNPJ_TERMINAL_AUTOMACAO_INVALIDO:
      Recusa(msg, pdv, kCodigoCnpj, TextoCatalogo("MsgErroTermCnpjAutomacaoInv"));
      return 1;
    default:
      break;
  }
  uint8_t item_c[ABERTURA_TAM_C];
  time_t agora = time(nullptr);
  struct tm hoje;
  localtime_r(&agora, &hoje);
  const size_t inicio = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
  const size_t tam_texto = sizeof ABERTURA_TEXTO - 1;
  // Room for prefix, header, the 'D' and 'C' items with 2 bytes of overhead each, and the version
  // item, plus 256 spare bytes for the optional items.
  size_t cap = inicio + 2 + tam_texto + 2 + ABERTURA_TAM_C + ENTREGA_TAM_ITEM_VERSAO + 256;
  uint8_t *b = nullptr;
  // The 'C' item is built before allocating, so a date failure has nothing to free; a null `b`
  // then stands for both that failure and lack of memory.
  if (MontaItemConfiguracao(conf, &hoje, item_c) == 0)
    b = static_cast<uint8_t *>(AlocaMemoria(cap));
  if (b == nullptr) {
    Recusa(msg, pdv, kCodigoSemConfig, TextoCatalogo("MsgNaoExisteConfig"));
    return 1;
  }
  memset(b, 0, cap);
  // Copying the request header returns its terminal and merchant codes, and later writers read the
  // merchant from here.
  memcpy(b + PDV_TAM_PREFIXO_ELEMENTO, msg, PDV_TAM_HEADER);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(b + PDV_TAM_PREFIXO_ELEMENTO);
  h->tipo_msg = 0;
  size_t pos = inicio;
  pos += EscreveItemPdv(b + pos, cap - pos, 'D', ABERTURA_TEXTO, tam_texto);
  pos += EscreveItemPdv(b + pos, cap - pos, 'C', item_c, sizeof item_c);
  uint32_t total = static_cast<uint32_t>(pos);
  // Two lengths with different bases: the header's counts only the items, while the element prefix
  // counts header and items but not itself.
  PdvDefineTamDados(h, static_cast<uint16_t>(total - inicio));
  QD_PutUInt16Le(b, static_cast<uint16_t>(total - PDV_TAM_PREFIXO_ELEMENTO));
  IncluiItemVersao(b, &total, static_cast<uint32_t>(cap));
  // `b` may point elsewhere after this call, so `h`, which points into the first block, must not
  // be used from here on.
  cap = IncluiItensAbertura(&b, &total, cap, pdv);
  EnviaRespostaServico(pdv, b, total, cap);
  // The buffer still belongs to this function after sending, and `b` is the current block even if
  // a writer replaced the first.
  LiberaMemoria(b);
  return 1;
}

void InstalaAbertura(void) { ServicosTilbex.RespondeAberturaTerminal = RespondeAberturaTerminal; }

}  // extern "C"
