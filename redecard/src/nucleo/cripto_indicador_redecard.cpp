/*
 * Reduces the encryption data of a request to two characters, a kind and a card flag, and looks
 * both up in one table to get the indicator text. The two are read separately, and each has its
 * own fallback when the data do not settle it. For a company the same table serves, but the two
 * characters come from the types in its key groups. The check on sending a card does not use the
 * indicator.
 */
#include "cripto_indicador_redecard.h"

#include <string.h>

#include "trace_redecard.h"
#include "tracebasico.h"

namespace redecard {

namespace {

constexpr char kFonte[] = "cripto_indicador";
constexpr size_t kTerminalExigeCifrado = 52;

bool TemPinBlock(const DadosTrnPdv *d) { return d->pinBlocks[0][0] != '\0'; }

bool TemSeis(const LayoutRedecard *layout) { return layout != nullptr && layout->temCartaoCifradoSeis; }

// NUL means not recognised and lets the caller try another source. The result is not always the
// input digit: '3' becomes '0' and '5' becomes '4'.
char TipoPorCaractere(char c, bool aceitaSeis) {
  switch (c) {
    case '1': return '1';
    case '2': return '2';
    case '3': return '0';
    case '5': return '4';
    case '6': return aceitaSeis ? '6' : '\0';
    default: return '\0';
  }
}

}  // namespace

char RetornaTipoCriptografia(const LayoutRedecard *layout, const DadosTrnPdv *dados) {
  if (dados == nullptr) return '0';
  if (dados->tipoCriptografiaPresente) {
    char tipo = TipoPorCaractere(dados->tipoCriptografia[0], TemSeis(layout));
    // The third character is only a second chance, and there '6' is never accepted: "913" gives
    // '0' from its '3'.
    if (tipo == '\0') tipo = TipoPorCaractere(dados->tipoCriptografia[2], false);
    if (tipo != '\0') return tipo;
  }
  if (!TemPinBlock(dados)) return '0';
  TraceGravaAuditFormatado("", "RetornaTipoCriptografia", kFonte, __LINE__, TIPO_AUDIT_ERRO,
                           "Sem dados do TCRIP:");
  return '2';
}

char RetornaFlagCartaoCriptografado(const LayoutRedecard *layout, const DadosTrnPdv *dados) {
  if (dados != nullptr && dados->tipoCriptografiaPresente) {
    /* The card-encryption mode: '3' when the PDV sent no "TCRIP:" or its card data travel in
     * clear, else the type's second character. */
    const char modo = dados->modoCriptografia != '\0' ? dados->modoCriptografia : dados->tipoCriptografia[1];
    switch (modo) {
      case '1': return '1';
      case '2': return '2';
      case '3': return '0';
      case '6':
        if (TemSeis(layout)) return '6';
        break;
      default: break;
    }
  }
  // A missing mode is audited and read as '2' even without a PIN block, unlike a missing kind,
  // which is then '0'.
  TraceGravaAuditFormatado("", "RetornaFlagCartaoCriptografado", kFonte, __LINE__,
                           TIPO_AUDIT_ERRO, "Sem dados do TCRIP:");
  return '2';
}

void RetornaStringCripto(const LayoutRedecard *layout, char tipo, char flagCartao, char saida[3]) {
  /* Columns: card flag '0', '1', '2', '6', any other. */
  struct Linha {
    char tipo;
    const char *valores[5];
  };
  static constexpr Linha kTabela[] = {
      {'1', {"0N", "S7", "S7", "S7", "S7"}},
      {'2', {"0N", "S8", "S3", "S8", "S8"}},
      {'4', {"0N", "S5", "S6", "S5", "S5"}},
      {'6', {"0N", "0N", "0N", "SP", "0N"}},
      {'\0', {"0N", "S7", "S3", "0N", "0N"}},
  };
  const int coluna = flagCartao == '0' ? 0 : flagCartao == '1' ? 1 : flagCartao == '2' ? 2
                     : flagCartao == '6' ? 3 : 4;
  // The last row serves kinds without a row of their own, such as '0', and '6' where the layout
  // lacks it. Kind '4' with flag '1' gives "S5"; kind '0' with flag '2' gives "S3".
  const Linha *linha = &kTabela[4];
  for (const Linha &l : kTabela)
    if (l.tipo == tipo && l.tipo != '\0' && (l.tipo != '6' || TemSeis(layout))) linha = &l;
  memcpy(saida, linha->valores[coluna], 3);
}

void ObtemStringCriptoTransacao(const LayoutRedecard *layout, const DadosTrnPdv *dados, char saida[3]) {
  const char tipo = RetornaTipoCriptografia(layout, dados);
  RetornaStringCripto(layout, tipo, RetornaFlagCartaoCriptografado(layout, dados), saida);
}

void ObtemStringCriptoEmpresa(const EmpresaRedecard *empresa, char saida[3]) {
  if (empresa == nullptr) {
    memcpy(saida, "0N", 3);
    return;
  }
  const GrupoChavesA &a = empresa->chavesA;
  const GrupoChavesB &b = empresa->chavesB;
  // The first matching key wins, so `des` outranks `tdes` in both groups; `tdes` alone in both
  // gives '2' and '2', hence "S3".
  const char tipo = a.des.tipo == 1 ? '1' : a.tdes.tipo == 1 ? '2' : a.soIndice.tipo == 1 ? '4' : '0';
  const char flag = b.des.tipo == 1 ? '1' : b.tdes.tipo == 1 ? '2' : '0';
  // The company's keys never name the kind '6': no layout rule applies.
  RetornaStringCripto(nullptr, tipo, flag, saida);
}

int CartaoPodeSerEnviado(const EmpresaRedecard *empresa, const DadosTrnPdv *dados) {
  if (empresa == nullptr || dados == nullptr) return 1;
  if (PosicaoTerminal(empresa->tabelas.terminal, kTerminalExigeCifrado) != '1') return 1;
  const bool semChave =
      empresa->chavesB.tdes.indice[0] == '\0' && empresa->chavesB.des.indice[0] == '\0';
  if (semChave) return 0;
  // Without a configuration the terminal counts as '0', so a card with no enciphered number is
  // refused below.
  const char tipoTerminal = empresa->config != nullptr ? empresa->config->tipoTermDigitado : '0';
  if (dados->cartaoCifrado[0] == '\0' && tipoTerminal == '0') return 0;
  return 1;
}

}  // namespace redecard
