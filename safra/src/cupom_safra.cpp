// cupom_safra: receipts of the approved answers (see cupom_safra.h).
#include "cupom_safra.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "campospdv.h"
#include "chip_r21_safra.h"
#include "modulo_safra.h"
#include "qd_byteorder.h"
#include "registros_safra.h"
#include "textos.h"
#include "trata_resp_safra.h"

namespace safra {

namespace {

// The blanks around a placeholder belong to the search keys below, so the models and the Troca
// calls must change together: "COD. ESTAB.    " is matched with its four trailing blanks.
const char kModeloEstab[] =
    "   BBBBBBBBBBB - VIA ESTABELECIMENTO@MSG CANCEL.@NOME ESTAB.@LLLL: MMMMMMMMMMMMMM   COD. "
    "ESTAB.    @CIDADE ESTAB-.-UF@@";
const char kModeloCliente[] =
    "       BBBBBBBBBBB - VIA CLIENTE    @MSG CANCEL.@NOME ESTAB.@END ESTAB.@LLLL: MMMMMMMMMMMMMM   "
    "COD. ESTAB.    @CIDADE ESTAB-.-UF@@";
const char kAssinatura[] = "        ______________________       @            ASSINATURA@";
const char kAssinaturaDigitada[] =
    "        ______________________        @             ASSINATURA               @";
const char kComSenha[] = "@   TRANSACAO AUTORIZADA COM SENHA@";
const char kRodape[] = "                               (Morvo)";

// The merchant block of prm_bas.txt: offsets and slots of the values the receipt uses.
struct ValorEstab {
  size_t offset, slot;
};
constexpr ValorEstab kCodigoEstab{13, 16}, kCnpj{39, 19}, kNome{58, 50}, kEndereco{108, 50},
    kCidade{158, 50}, kUf{208, 50}, kTexto1{326, 51}, kTexto2{377, 51};

// The value ends at its first NUL or at the end of its slot, so a value that fills the slot does
// not run into the next one: the CNPJ at 39 with 19 characters stops at 58, where the name starts.
std::string Estab(const RegEmpresa *e, ValorEstab v) {
  if (e == nullptr) return std::string();
  const char *p = e->blocoEstabelecimento + v.offset;
  return std::string(p, strnlen(p, v.slot));
}

bool EhCancelamento(uint8_t codigo) {
  return codigo == 26 || codigo == 27 || codigo == 35 || codigo == 54 || codigo == 55;
}

// Holds pointers to a receipt and its length, so copies passed by value still update the same
// receipt, and the length follows after each replacement.
struct Texto {
  char *dados;
  uint32_t *tamanho;
  // An empty value changes nothing and would leave the placeholder in the receipt; callers that
  // want a marker gone pass a single blank.
  void Troca(const char *chave, const std::string &valor) {
    *tamanho = static_cast<uint32_t>(SubstituiTexto(dados, *tamanho, SAFRA_TAM_CUPOM, chave, valor.c_str()));
  }
};

void LinhaBandeira(Texto t, const RespostaHostSafra &r) {
  // "SAFRAPAY " and the label, 16 characters in all.
  char linha[17];
  // Nine fixed characters and at most seven of the label: "ABCDEFGHIJ" gives "SAFRAPAY ABCDEFG".
  // Trailing blanks are then cut, so an empty label gives "SAFRAPAY".
  snprintf(linha, sizeof linha, "SAFRAPAY %.7s", r.rotuloCartao);
  size_t n = strlen(linha);
  while (n > 0 && linha[n - 1] == ' ') linha[--n] = '\0';
  // The key takes two or three of the blanks before the placeholder, so a label of 17 or more
  // characters moves the line one column to the left. The full label is measured, not the seven
  // characters printed.
  t.Troca(strlen(r.rotuloCartao) < 17 ? "  BBBBBBBBBBB" : "   BBBBBBBBBBB", linha);
}

void DadosEstab(Texto t, const RespostaHostSafra &r, bool cliente) {
  const uint8_t codigo = r.registro->bytes[RLS_CODIGO_TRN];
  // Code 26 is tested first because EhCancelamento accepts it too and would give it the general
  // heading.
  const char *cancel = codigo == 26   ? (cliente ? "@   CANCELAMENTO DA PRE AUTORIZACAO@"
                                                 : "@   CANCELAMENTO DA PRE AUTORIZACAO   @")
                       : EhCancelamento(codigo) ? (cliente ? "@             CANCELAMENTO@"
                                                           : "@             CANCELAMENTO            @")
                                                : " ";
  t.Troca("MSG CANCEL.", cancel);
  t.Troca("NOME ESTAB.", Estab(r.empresa, kNome));
  if (cliente) t.Troca("END ESTAB.", Estab(r.empresa, kEndereco));
  t.Troca("LLLL", "CNPJ");
  t.Troca("MMMMMMMMMMMMMM", Estab(r.empresa, kCnpj));
  t.Troca("COD. ESTAB.    ", Estab(r.empresa, kCodigoEstab));
  t.Troca("CIDADE ESTAB", Estab(r.empresa, kCidade));
  // The key leaves the first hyphen of "-.-UF" in place, so SANTOS and SP come out as "SANTOS-SP".
  t.Troca(".-UF", Estab(r.empresa, kUf));
}

void BlocoEntrada(Texto t, const RespostaHostSafra &r) {
  const RegLogSafra *reg = r.registro;
  const uint8_t codigo = reg->bytes[RLS_CODIGO_TRN];
  // Code 26 still gets a signature or password line; the other cancellation codes get a blank
  // there.
  const bool cancelamentoSemAssinatura = EhCancelamento(codigo) && codigo != 26;
  const char *modo = reinterpret_cast<const char *>(reg->bytes + RLS_MODO_ENTRADA);
  if (memcmp(modo, "021", 3) == 0) {
    t.Troca("\\e", " ");
    t.Troca("\\s", cancelamentoSemAssinatura ? " " : r.pinVerificado ? kComSenha : kAssinatura);
    t.Troca("\\A", " ");
    return;
  }
  if (memcmp(modo, "011", 3) == 0) {
    t.Troca("\\e", " ");
    t.Troca("\\s", cancelamentoSemAssinatura ? " " : kAssinaturaDigitada);
    t.Troca("\\A", " ");
    return;
  }
  if (r.criptograma[0] != '\0') {
    // Done in two steps: this text brings in the inner placeholders that the next replacements
    // look for, so it must come first.
    t.Troca("\\e", "@ARQC:RegLogExt.AC @APPNAME");
    t.Troca("RegLogExt.AC", r.criptograma);
    char nome[sizeof r.nomePreferencial];
    NomeAplicacaoChip(r.empresa, r.aid, r.indiceTabelaEmissor, r.nomePreferencial, r.rotuloAplicacao,
                      nome, sizeof nome);
    t.Troca("APPNAME", nome[0] != '\0' ? nome : " ");
  } else {
    t.Troca("\\e", " ");
  }
  t.Troca("\\A", r.aid[0] != '\0' ? std::string("@AID:") + r.aid : std::string(" "));
  if (cancelamentoSemAssinatura) {
    t.Troca("\\s", " ");
    return;
  }
  // The length test gives '\0' for a position past the end of a short entry mode, which then
  // counts as "not '1'" below.
  const char f5 = strnlen(r.modoEntrada, 10) > 4 ? r.modoEntrada[4] : '\0';
  const char f6 = strnlen(r.modoEntrada, 10) > 5 ? r.modoEntrada[5] : '\0';
  // With no verified PIN, "051011" has '1' in both positions and gives signature plus password
  // text, "051010" gives the signature alone, and "051001" gives the password text alone.
  if (f5 == '1' && (r.pinVerificado || f6 == '1'))
    t.Troca("\\s", std::string(kAssinatura) + "   TRANSACAO AUTORIZADA COM SENHA@");
  else if (!r.pinVerificado && f6 != '1')
    t.Troca("\\s", kAssinatura);
  else
    t.Troca("\\s", kComSenha);
}

// Must run after the receipt is filled, since LinhaBandeira and BlocoEntrada read these fields.
// MontaTicketReduzido works from the log record and can still run afterwards.
void LimpaChip(RespostaHostSafra &r) {
  memset(r.portador, 0, sizeof r.portador);
  memset(r.criptograma, 0, sizeof r.criptograma);
  memset(r.rotuloCartao, 0, sizeof r.rotuloCartao);
  memset(r.rotuloAplicacao, 0, sizeof r.rotuloAplicacao);
  memset(r.nomePreferencial, 0, sizeof r.nomePreferencial);
  memset(r.modoEntrada, 0, sizeof r.modoEntrada);
  memset(r.aid, 0, sizeof r.aid);
  memset(r.indiceTabelaEmissor, 0, sizeof r.indiceTabelaEmissor);
  r.pinVerificado = 0;
}

// Cuts what does not fit instead of failing. The NUL may land at index SAFRA_TAM_CUPOM, so the
// buffer needs one byte more than that, and tamanho must not exceed it or the subtraction wraps.
uint32_t Anexa(char *destino, uint32_t tamanho, const std::string &texto) {
  size_t n = texto.size();
  if (tamanho + n > SAFRA_TAM_CUPOM) n = SAFRA_TAM_CUPOM - tamanho;
  memcpy(destino + tamanho, texto.data(), n);
  destino[tamanho + n] = '\0';
  return static_cast<uint32_t>(tamanho + n);
}

}  // namespace

size_t SubstituiTexto(char *texto, size_t tamanho, size_t capacidade, const char *chave,
                      const char *valor) {
  if (texto == nullptr || chave == nullptr || valor == nullptr || capacidade < tamanho ||
      tamanho == 0 || chave[0] == '\0' || valor[0] == '\0')
    return tamanho;
  const size_t nChave = strlen(chave), nValor = strlen(valor);
  // The result is built apart from the text, so a failed capacity check leaves the text untouched,
  // and a value that contains the key is not searched again.
  std::string resultado;
  size_t i = 0;
  bool achou = false;
  while (i < tamanho) {
    const char *p = static_cast<const char *>(memmem(texto + i, tamanho - i, chave, nChave));
    if (p == nullptr) break;
    achou = true;
    const size_t pos = static_cast<size_t>(p - texto);
    resultado.append(texto + i, pos - i);
    resultado.append(valor, nValor);
    if (resultado.size() > capacidade) return tamanho;
    i = pos + nChave;
  }
  if (!achou) return tamanho;
  resultado.append(texto + i, tamanho - i);
  if (resultado.size() > capacidade) return tamanho;
  memcpy(texto, resultado.data(), resultado.size());
  texto[resultado.size()] = '\0';
  return resultado.size();
}

void MontaCupomSafra(RespostaHostSafra *resposta, const char *texto, uint16_t tamanho) {
  RespostaHostSafra &r = *resposta;
  if (memcmp(r.registro->bytes + RLS_RESPOSTA, "000", 3) != 0) {
    LimpaChip(r);
    return;
  }
  r.tamCupomEstab = Anexa(r.cupomEstab, 0, kModeloEstab);
  r.tamCupomEstab = Anexa(r.cupomEstab, r.tamCupomEstab, std::string(texto, tamanho));
  Texto estab{r.cupomEstab, &r.tamCupomEstab};
  // These are a backslash and a letter, not control characters. The pair "\\n\\m" goes first so
  // that it makes one line end; replaced singly it would make two.
  for (const char *quebra : {"\\n\\m", "\\n", "\\f", "\\m", "\\r", "\\k", "\\i"}) estab.Troca(quebra, "@");
  LinhaBandeira(estab, r);
  DadosEstab(estab, r, false);
  estab.Troca("\\V", "0104TAVKMORVO" SAFRA_VERSAO "@");
  BlocoEntrada(estab, r);
  // Needs the caption that BlocoEntrada has just inserted. The name also takes two of the blanks
  // before it.
  if (r.portador[0] != '\0') estab.Troca("  ASSINATURA", r.portador);
  if (r.empresa != nullptr) {
    estab.Troca("\\E", Estab(r.empresa, kTexto1));
    estab.Troca("\\F", Estab(r.empresa, kTexto2));
  }
  // Text before "\\D" is the merchant's, text after it the customer's. Splitting after the
  // replacements means the markers of both parts are already filled, and only the customer heading
  // remains to be done.
  const char *d = static_cast<const char *>(memmem(r.cupomEstab, r.tamCupomEstab, "\\D", 2));
  if (d != nullptr) {
    // Taken before tamCupomEstab shrinks, because its length comes from the old total: 500
    // characters with the marker at 300 leave 198 for the customer and 300 for the merchant.
    const std::string resto(d + 2, r.cupomEstab + r.tamCupomEstab - (d + 2));
    r.tamCupomEstab = static_cast<uint32_t>(d - r.cupomEstab);
    r.cupomEstab[r.tamCupomEstab] = '\0';
    r.tamCupomCliente = Anexa(r.cupomCliente, 0, kModeloCliente);
    r.tamCupomCliente = Anexa(r.cupomCliente, r.tamCupomCliente, resto);
    Texto cliente{r.cupomCliente, &r.tamCupomCliente};
    LinhaBandeira(cliente, r);
    DadosEstab(cliente, r, true);
  } else {
    memcpy(r.cupomCliente, r.cupomEstab, r.tamCupomEstab + 1);
    r.tamCupomCliente = r.tamCupomEstab;
  }
  LimpaChip(r);
}

void NomeTipoTransacao(uint8_t codigo, int parcelas, char *saida, size_t tamanho) {
  const char *nome = "";
  switch (codigo) {
    case 18: nome = "PREAUTORIZACAO"; break;
    case 25: nome = "CAPTURA PREAUTORIZACAO"; break;
    case 26: nome = "CANCELAMENTO PREAUTORIZACAO"; break;
    case 27: nome = "CANCELAMENTO CAPTURA PREAUTORIZACAO"; break;
    case 32: nome = "DEBITO A VISTA"; break;
    case 35: nome = "CANCELAMENTO DEBITO"; break;
    case 48:
    // Zero or one instalment counts as a single payment: 1 gives "CREDITO A VISTA", 3 gives
    // "CREDITO PARCELADO".
    case 50: nome = parcelas < 2 ? "CREDITO A VISTA" : "CREDITO PARCELADO"; break;
    case 54:
    case 55: nome = "CANCELAMENTO CREDITO"; break;
    case 56:
    case 57: nome = parcelas > 1 ? "CREDITO PARC JUROS" : ""; break;
    default: break;
  }
  snprintf(saida, tamanho, "%s", nome);
}

// Overwrites the customer copy and leaves the merchant's alone, so it has to run after
// MontaCupomSafra, which writes both. The flag it sets makes AdicionaCupomPdv drop the customer's
// header and footer, as the ticket ends with its own "(Morvo)".
void MontaTicketReduzido(RespostaHostSafra *resposta) {
  RespostaHostSafra &r = *resposta;
  const RegLogSafra *reg = r.registro;
  if (memcmp(reg->bytes + RLS_RESPOSTA, "000", 3) != 0) return;
  // Code 16 is accepted although NomeTipoTransacao has no name for it; its name column is then
  // blank.
  static const uint8_t kCodigos[] = {16, 18, 25, 26, 27, 32, 35, 48, 50, 54, 55, 56, 57};
  const uint8_t codigo = reg->bytes[RLS_CODIGO_TRN];
  if (memchr(kCodigos, codigo, sizeof kCodigos) == nullptr) return;
  char nome[48], valor[32] = {};
  NomeTipoTransacao(codigo, atoi(CampoRegLogC(reg, RLS_PARCELAS)), nome, sizeof nome);
  FormataValor(CampoRegLogC(reg, RLS_VALOR), valor, sizeof valor);
  const char *data = CampoRegLogC(reg, RLS_DATA);
  const char *hora = CampoRegLogC(reg, RLS_HORA);
  char texto[512];
  // The date's halves are swapped and the time is cut to four digits: "0315" prints as "15/03" and
  // "142530" as "14:25".
  int n = snprintf(texto, sizeof texto,
                   "%-10s%s%.12s@%-22s D:%.2s/%.2s H:%.2s:%.2s@CARTAO: %.20s@VALOR: R$ %-13s       "
                   "A:%.6s@ESTAB: %-15s         (Morvo)",
                   "SAFRA ", "DOC:", CampoRegLogC(reg, RLS_DOCUMENTO), nome, data + 2, data, hora,
                   hora + 2, CampoRegLogC(reg, RLS_CARTAO), valor, CampoRegLogC(reg, RLS_AUTORIZACAO),
                   CampoRegLogC(reg, RLS_ESTABELECIMENTO));
  if (n < 0) return;
  // snprintf returns the length it wanted, not what it wrote, so a cut text is limited to 511
  // characters here.
  r.tamCupomCliente = Anexa(r.cupomCliente, 0, std::string(texto, static_cast<size_t>(n) < sizeof texto ? n : sizeof texto - 1));
  r.ticketReduzido = 1;
}

uint32_t AdicionaCupomPdv(RespostaHostSafra *resposta, uint8_t *buffer, uint32_t posicao,
                          uint32_t capacidade) {
  RespostaHostSafra &r = *resposta;
  std::string cabecalho;
  const RegEmpresa *e = r.empresa;
  if (e != nullptr && e->imagemConf != nullptr) {
    const uint8_t *img = e->imagemConf;
    // The eight characters at 18 to 25 are copied to gain the NUL they may lack in the image.
    const char palavra[9] = {static_cast<char>(img[18]), static_cast<char>(img[19]), static_cast<char>(img[20]),
                             static_cast<char>(img[21]), static_cast<char>(img[22]), static_cast<char>(img[23]),
                             static_cast<char>(img[24]), static_cast<char>(img[25]), '\0'};
    const size_t largura = ObtemColunasCupom(palavra) < 38 ? 20 : 38;
    uint16_t linhas = QD_LoadUInt16Le(img + 260);
    // The lines of 50 characters from 262 end with the 688-byte record.
    const uint16_t maxLinhas = (688 - 262) / 50;
    // The count comes from the file image, so it is limited to 426 / 50 = 8 lines; the eighth
    // starts at 612 and ends before 662, inside the record.
    if (linhas > maxLinhas) linhas = maxLinhas;
    for (uint16_t i = 0; i < linhas; ++i) {
      const char *l = reinterpret_cast<const char *>(img + 262 + 50 * i);
      cabecalho.append(l, strnlen(l, largura));
      cabecalho += '@';
    }
  }
  const std::string estab = cabecalho + std::string(r.cupomEstab, r.tamCupomEstab);
  const std::string cliente = (r.ticketReduzido ? std::string() : cabecalho) +
                              std::string(r.cupomCliente, r.tamCupomCliente);
  const uint32_t tamRodape = r.ticketReduzido ? 0 : static_cast<uint32_t>(strlen(kRodape));
  // The item holds both copies and their sub-item headers.
  if (posicao + estab.size() + cliente.size() + 2 * strlen(kRodape) + 64 > capacidade) return 0;
  // The customer copy goes first and the merchant copy second, and only the customer's footer
  // length can be zero.
  return MontaCampoCupom(buffer, posicao, 1, cliente.data(), static_cast<uint32_t>(cliente.size()),
                         kRodape, tamRodape, 1, estab.data(), static_cast<uint32_t>(estab.size()),
                         kRodape, static_cast<uint32_t>(strlen(kRodape)), 0, nullptr, 0, nullptr, 0);
}

}  // namespace safra
