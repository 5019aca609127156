// parametros_locais_redecard: the company's local parameters (see the header).
#include "parametros_locais_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <initializer_list>
#include <string>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "config_terminal_redecard.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// A text value (at most `maximo` characters).
void Texto(const char *arquivo, const char *secao, const char *chave, char *saida, size_t maximo,
           const char *padrao = "") {
  char buffer[64] = {};
  QD_InifileGetString(secao, chave, padrao, buffer, sizeof buffer, arquivo);
  // Writes up to maximo characters and a NUL, so the destination needs maximo + 1 bytes. Valor,
  // Alinhado and TaxaServico ask for one character more than they accept, which lets them tell a
  // value that is too long from one that just fits.
  snprintf(saida, maximo + 1, "%s", buffer);
}

// A flag: on for "Sim" (any case) or "1".
char Flag(const char *arquivo, const char *secao, const char *chave, const char *padrao = "") {
  char v[8];
  Texto(arquivo, secao, chave, v, 7, padrao);
  return strcasecmp(v, "sim") == 0 || strcmp(v, "1") == 0 ? '1' : '0';
}

// An integer; where 0 gives 1.
int32_t Inteiro(const char *arquivo, const char *secao, const char *chave, int32_t padrao,
                bool zeroDaUm = false) {
  const int32_t v = QD_InifileGetInt(secao, chave, padrao, arquivo);
  return zeroDaUm && v == 0 ? 1 : v;
}

void DoisDigitos(char *destino, int32_t valor) {
  char texto[16];
  // Negative values count as 0 and the remainder keeps the text at two digits: 7 gives "07". No
  // NUL is written, so a field that needs one gets it from the caller.
  snprintf(texto, sizeof texto, "%02u", static_cast<unsigned>(valor < 0 ? 0 : valor) % 100u);
  memcpy(destino, texto, 2);
}

// An amount of 1 to 12 digits right-aligned in 12 and a NUL; a NUL at the first position when
// it is not given.
void Valor(const char *arquivo, const char *secao, const char *chave, char *destino,
           const char *padrao = "") {
  char v[16];
  Texto(arquivo, secao, chave, v, 13, padrao);
  const size_t n = strlen(v);
  // "1500" becomes "000000001500". An empty, too long or non-numeric value counts as not given;
  // then only the first byte changes, and that is the byte to test before using the field.
  if (n == 0 || n > 12 || !SoDigitos(v, n)) {
    destino[0] = '\0';
    return;
  }
  memset(destino, '0', 12);
  memcpy(destino + 12 - n, v, n);
  destino[12] = '\0';
}

// A text of 1 to `largura` characters right-aligned (in '0') and a NUL; NUL when not given.
void Alinhado(const char *arquivo, const char *secao, const char *chave, char *destino, size_t largura) {
  char v[16];
  Texto(arquivo, secao, chave, v, largura + 1);
  // A value of "5" in a width of 2 becomes "05". Unlike Valor, this accepts characters other than
  // digits.
  const size_t n = strlen(v);
  if (n == 0 || n > largura) {
    destino[0] = '\0';
    return;
  }
  memset(destino, '0', largura);
  memcpy(destino + largura - n, v, n);
  destino[largura] = '\0';
}

// The service fee: flag at p, the rate right-aligned at p+1..p+4; capture flag at `captura`.
void TaxaServico(const char *arquivo, const char *secao, char *bloco, size_t p, size_t captura) {
  // The block must already be filled with '0', since the rate is written without padding: "250"
  // lands on p+2 to p+4, and the '0' at p+1 makes it "0250".
  if (Inteiro(arquivo, secao, "CapturaTaxaDeServico", 0) != 1) return;
  bloco[captura] = '1';
  char v[8];
  Texto(arquivo, secao, "TaxaServico", v, 5);
  const size_t n = strlen(v);
  // Without a usable rate the rate flag stays '0', although the capture flag is already on.
  if (n == 0 || n > 4) return;
  bloco[p] = '1';
  memcpy(bloco + p + 1 + 4 - n, v, n);
}

// YYYYMMDD of a DDMMYYYY text.
long DataComparavel(const char *ddmmaaaa) {
  // Putting the year first makes the dates compare as numbers: 25122024 gives 20241225.
  return atol(std::string(ddmmaaaa + 4, 4).c_str()) * 10000 +
         atol(std::string(ddmmaaaa + 2, 2).c_str()) * 100 + atol(std::string(ddmmaaaa, 2).c_str());
}

bool NoPassado(const char *ddmmaaaa) {
  char hoje[9];
  DataHojeMaisDias(0, hoje);
  // Today itself does not count as past.
  return DataComparavel(ddmmaaaa) < DataComparavel(hoje);
}

// The day count at a position of the terminal record (0 without one).
int32_t DiasTerminal(const EmpresaRedecard *empresa, size_t posicao) {
  const char *t = empresa != nullptr ? empresa->tabelas.terminal : nullptr;
  uint64_t dias = 0;
  // The count is two characters of the terminal record; if they are not a decimal number the
  // result is 0, which makes the derived date today.
  if (t == nullptr || !LeDecimalFixo(t + posicao, 2, &dias)) return 0;
  return static_cast<int32_t>(dias);
}

void EscreveData(char *destino, const char *data) { memcpy(destino, data, 8); }

// A date key: 8 characters kept (or, when `passado` says so, replaced), 1 to 7 characters a
// count of days from today, empty the default count.
void DataChave(const char *arquivo, const char *chave, char *destino, int32_t diasPadrao,
               int32_t diasPassado, bool hojeQuandoPassado) {
  char v[16], data[9];
  Texto(arquivo, "Debito", chave, v, 8);
  const size_t n = strlen(v);
  if (n == 8) {
    // Exactly 8 characters are taken as DDMMYYYY, so a count of days must be shorter. With today
    // at 10062024, "30" gives 10072024.
    if (!NoPassado(v)) {
      EscreveData(destino, v);
      return;
    }
    DataHojeMaisDias(hojeQuandoPassado ? 0 : diasPassado, data);
  } else if (n > 0) {
    DataHojeMaisDias(atoi(v), data);
  } else {
    DataHojeMaisDias(diasPadrao, data);
  }
  EscreveData(destino, data);
}

// The debit block without a local file: the terminal record's flags, the instalment defaults
// and the pre-dated defaults.
void ConfigDebitoPadrao(const EmpresaRedecard *empresa, char *debito) {
  // Fills the block first; the flags, limits and dates below overwrite their own positions, and
  // those not set here stay '0'.
  memset(debito, '0', TAM_PARAM_DEBITO_LOCAL);
  const char *t = empresa->tabelas.terminal;
  if (t != nullptr) {
    debito[0] = t[41];
    debito[1] = t[70];
    // One terminal flag feeds positions 5 and 9, which LeParametrosDebito fills from two separate
    // keys, DebitoCDC and ConsultaCDC.
    debito[5] = t[45];
    debito[9] = t[45];
    debito[PDL_COMPRE_SAQUE] = t[57];
    debito[8] = t[49];
  }
  debito[10] = '1';
  memcpy(debito + PDL_MAX_PARCELAS, "99", 2);
  memcpy(debito + PDL_MIN_PARCELAS, "01", 2);
  DatasPreDatadoPadrao(empresa, debito);
}

// The largest two-digit value at `quantidade` positions of the terminal record from `primeira`,
// step 2; "" when there is none.
void MaiorPrazo(const char *t, size_t primeira, int quantidade, char saida[3]) {
  saida[0] = saida[1] = saida[2] = '\0';
  for (int i = 0; i < quantidade; ++i) {
    const char *v = t + primeira + 2 * i;
    // Comparing as text gives the order of the numbers because both sides have two digits: of
    // "05", "12" and "08", "12" remains. The third byte stays NUL.
    if (saida[0] == '\0' || strncmp(v, saida, 2) > 0) memcpy(saida, v, 2);
  }
}

// Lowers the first two characters of a fee to the cap when they are greater.
void LimitaTaxa(char *taxa, const char *teto) {
  // An empty cap means that there is no limit, and the fee is kept.
  if (teto[0] != '\0' && strncmp(taxa, teto, 2) > 0) memcpy(taxa, teto, 2);
}

void LeSecoes(const char *arquivo, EmpresaRedecard *empresa) {
  ConfigEmpresaRedecard *c = empresa->config;
  // Both blocks must be complete before AplicaConfigLocalTerminal, which copies them into the
  // terminal record and then caps the service fees inside them.
  LeParametrosCredito(arquivo, c->paramCreditoLocal);
  LeParametrosDebito(arquivo, c->paramDebitoLocal, empresa);
  AplicaConfigLocalTerminal(empresa, c->paramCreditoLocal, c->paramDebitoLocal);
}

}  // namespace

// The company's own file wins over the common one. On 0 the path still holds the common file's
// name, so the result has to be checked before the path is used.
int ArquivoConfigLocal(const char *empresa, char *caminho, size_t tamanho) {
  if (empresa != nullptr && ValidaCodigoCaminho(empresa, 8) == 0) {
    snprintf(caminho, tamanho, "/morvo/./config/empresas/%.8s/redecard.ini", empresa);
    if (QD_PathExists(caminho)) return 1;
  }
  snprintf(caminho, tamanho, "/morvo/./config/redecard.ini");
  return QD_PathExists(caminho) ? 1 : 0;
}

void DataHojeMaisDias(int32_t dias, char saida[9]) {
  struct tm t;
  QD_RelogioLocal(&t);
  t.tm_hour = 12;  // clear of any daylight-saving change
  t.tm_min = t.tm_sec = 0;
  // The day may run past the month's end; mktime brings it back into range, so 28 January plus 5,
  // day 33, becomes 2 February.
  t.tm_mday += dias;
  t.tm_isdst = -1;
  mktime(&t);
  // The remainders hold the parts to 2, 2 and 4 digits, so the text is 8 characters and fills
  // saida with its NUL.
  snprintf(saida, 9, "%02u%02u%04u", static_cast<unsigned>(t.tm_mday) % 100u,
           static_cast<unsigned>(t.tm_mon + 1) % 100u, static_cast<unsigned>(t.tm_year + 1900) % 10000u);
}

void LeParametrosCredito(const char *arquivo, char *b) {
  memset(b, '0', TAM_PARAM_CREDITO_LOCAL);
  static constexpr const char *kFlags[11] = {
      "CreditoVista", "ParceladoJurosEstabelecimento", "ParceladoJurosEmissor", "ProRataAVista",
      "ProRataParcelada", "Cancelamento", "PreAutorizacao", "ConsultaParcelas",
      "CancelamentoPreAutorizacao", "CapturaPreAutorizacao", "ConsultaAvs"};
  // The order of the names is the layout of the block: AplicaConfigLocalTerminal reads these flags
  // by index, 5 for Cancelamento and 10 for ConsultaAvs, for example. Moving a name moves its
  // meaning there.
  for (int i = 0; i < 11; ++i) b[i] = Flag(arquivo, "Credito", kFlags[i]);
  TaxaServico(arquivo, "Credito", b, PCL_TAXA_SERVICO, PCL_CAPTURA_TAXA);
  char numero[16];
  Texto(arquivo, "Credito", "NumeroParcelas", numero, 12);
  // The mere presence of NumeroParcelas selects the simple form. With a value of 12 and no
  // MinimoParcelas, both kinds of instalment get 01 to 12, and the detailed keys of the other
  // branch are not read.
  if (numero[0] != '\0') {
    // One range for both kinds; the detailed limits, amounts and boarding fee stay unset.
    const int32_t maximo = Inteiro(arquivo, "Credito", "NumeroParcelas", 0, true);
    const int32_t minimo = Inteiro(arquivo, "Credito", "MinimoParcelas", 1, true);
    DoisDigitos(b + PCL_MAX_PARCELAS_SEM_JUROS, maximo);
    DoisDigitos(b + PCL_MAX_PARCELAS_COM_JUROS, maximo);
    DoisDigitos(b + PCL_MIN_PARCELAS_SEM_JUROS, minimo);
    DoisDigitos(b + PCL_MIN_PARCELAS_COM_JUROS, minimo);
    for (size_t p : {PCL_MAX_VALOR_COM_JUROS, PCL_MAX_VALOR_SEM_JUROS, PCL_MIN_VALOR_COM_JUROS,
                     PCL_MIN_VALOR_SEM_JUROS, PCL_TAXA_EMBARQUE})
      b[p] = '\0';
  } else {
    DoisDigitos(b + PCL_MAX_PARCELAS_SEM_JUROS, Inteiro(arquivo, "Credito", "MaximoParcelasSemJuros", 99, true));
    DoisDigitos(b + PCL_MIN_PARCELAS_SEM_JUROS, Inteiro(arquivo, "Credito", "MinimoParcelasSemJuros", 1, true));
    DoisDigitos(b + PCL_MAX_PARCELAS_COM_JUROS, Inteiro(arquivo, "Credito", "MaximoParcelasComJuros", 99, true));
    DoisDigitos(b + PCL_MIN_PARCELAS_COM_JUROS, Inteiro(arquivo, "Credito", "MinimoParcelasComJuros", 1, true));
    Valor(arquivo, "Credito", "ValorMaximoCreditoParcComJuros", b + PCL_MAX_VALOR_COM_JUROS);
    Valor(arquivo, "Credito", "ValorMaximoCreditoParcSemJuros", b + PCL_MAX_VALOR_SEM_JUROS);
    Valor(arquivo, "Credito", "ValorMinimoCreditoParcComJuros", b + PCL_MIN_VALOR_COM_JUROS);
    Valor(arquivo, "Credito", "ValorMinimoCreditoParcSemJuros", b + PCL_MIN_VALOR_SEM_JUROS);
    char taxa[8];
    Texto(arquivo, "Credito", "PercentualTaxaEmbarque", taxa, 3);
    const size_t n = strlen(taxa);
    // Up to 3 characters were read, so "100" is seen as too long and counts as not given, as 0
    // does; "5" is stored as "05" and a NUL.
    if (n >= 1 && n <= 2 && atoi(taxa) != 0) {
      DoisDigitos(b + PCL_TAXA_EMBARQUE, atoi(taxa));
      b[PCL_TAXA_EMBARQUE + 2] = '\0';
    } else {
      b[PCL_TAXA_EMBARQUE] = '\0';
    }
  }
  const int32_t limite = Inteiro(arquivo, "Credito", "ConsisteLimiteTaxaEmbarque", 1);
  // Stored as the four bytes of the integer, not as digits. Copying avoids any need for alignment
  // within the character block, and a reader has to copy it out the same way.
  memcpy(b + PCL_LIMITE_TAXA_EMBARQUE, &limite, sizeof limite);
  char data[16];
  Texto(arquivo, "Credito", "DataLimitePrimParcela", data, 8);
  // An empty key means today. A given text is kept as it is, without the past-date and day-count
  // handling that DataChave gives the debit dates.
  if (data[0] == '\0') DataHojeMaisDias(0, data);
  memcpy(b + PCL_DATA_PRIM_PARCELA, data, strlen(data));
  // Private label.
  DoisDigitos(b + PCL_MAX_PARCELAS_PRIVATE, Inteiro(arquivo, "PrivateLabel", "NumeroParcelas", 99, true));
  b[PCL_MAX_PARCELAS_PRIVATE + 2] = '\0';
  // A missing key gives twelve nines, the largest amount the field can hold, instead of leaving it
  // unset.
  Valor(arquivo, "PrivateLabel", "ValorMaximo", b + PCL_MAX_VALOR_PRIVATE, "999999999999");
  Alinhado(arquivo, "PrivateLabel", "CodPlanoComJuros", b + PCL_PLANO_COM_JUROS, 2);
  Alinhado(arquivo, "PrivateLabel", "CodPlanoSemJuros", b + PCL_PLANO_SEM_JUROS, 2);
}

void LeParametrosDebito(const char *arquivo, char *b, const EmpresaRedecard *empresa) {
  memset(b, '0', TAM_PARAM_DEBITO_LOCAL);
  static constexpr const char *kFlags[10] = {
      "DebitoVista", "PreDatado", "ParceladoPrimeiraVista", "ParceladoSemEntrada", "DebitoForcado",
      "DebitoCDC", "ParceladoJurosEmissor", "ParceladoJurosEstabelecimento", "Cancelamento",
      "ConsultaCDC"};
  for (int i = 0; i < 10; ++i) b[i] = Flag(arquivo, "Debito", kFlags[i]);
  // These two are on when the key is missing, unlike the ten flags above, whose missing key gives
  // '0'.
  b[10] = Flag(arquivo, "Debito", "Voucher", "Sim");
  b[PDL_COMPRE_SAQUE] = Flag(arquivo, "Debito", "CompreSaque", "Sim");
  // The rate flag goes to 11 and the rate to 12-15; AplicaConfigLocalTerminal caps the rate at 12,
  // so the two positions must move together.
  TaxaServico(arquivo, "Debito", b, 11, PDL_CAPTURA_TAXA);
  DoisDigitos(b + PDL_MAX_PARCELAS, Inteiro(arquivo, "Debito", "NumeroParcelas", 99, true));
  DoisDigitos(b + PDL_MIN_PARCELAS, Inteiro(arquivo, "Debito", "MinimoParcelas", 1, true));
  Valor(arquivo, "Debito", "ValorMinimoCDC", b + PDL_MIN_CDC);
  Valor(arquivo, "Debito", "ValorMaximoCDC", b + PDL_MAX_CDC);
  Valor(arquivo, "Debito", "ValorMinimoDebitoPreDatado", b + PDL_MIN_PRE);
  Valor(arquivo, "Debito", "ValorMaximoDebitoPreDatado", b + PDL_MAX_PRE);
  LeDatasPreDatado(empresa, b, arquivo);
}

void LeDatasPreDatado(const EmpresaRedecard *empresa, char *b, const char *arquivo) {
  // Without a terminal record both counts are 0, and the defaults below become today's date.
  const int32_t diasPre = DiasTerminal(empresa, TERMINAL_DIAS_PRE);
  const int32_t diasLimite = DiasTerminal(empresa, TERMINAL_DIAS_LIMITE);
  // A past date gives today; 1 to 7 characters today + n; empty today + the record's count.
  DataChave(arquivo, "DataPreDatado", b + PDL_DATA_PRE, diasPre, 0, true);
  // A past date gives today + the record's limit count; empty the default limit (the same).
  DataChave(arquivo, "DataLimitePreDatado", b + PDL_DATA_LIMITE_PRE, diasLimite, diasLimite, false);
  DataChave(arquivo, "DataLimitePrimParcela", b + PDL_DATA_PRIM_PARCELA, diasLimite, diasLimite, false);
}

void DatasPreDatadoPadrao(const EmpresaRedecard *empresa, char *b) {
  char data[9];
  DataHojeMaisDias(DiasTerminal(empresa, TERMINAL_DIAS_PRE), data);
  EscreveData(b + PDL_DATA_PRE, data);
  DataHojeMaisDias(DiasTerminal(empresa, TERMINAL_DIAS_LIMITE), data);
  EscreveData(b + PDL_DATA_LIMITE_PRE, data);
  // The first-instalment limit starts out as the same day as the pre-dated limit.
  EscreveData(b + PDL_DATA_PRIM_PARCELA, data);
}

// The block keeps calendar dates worked out from today, so they grow old as days pass. This renews
// the three dates and leaves the flags, limits and amounts alone.
void AtualizaDatasPreDatado(const ContextoRedecard *ctx, EmpresaRedecard *empresa) {
  if (empresa->config == nullptr) return;
  char arquivo[256];
  if (ctx->geral.habilitaConfigLocal && ArquivoConfigLocal(empresa->codigo, arquivo, sizeof arquivo))
    LeDatasPreDatado(empresa, empresa->config->paramDebitoLocal, arquivo);
  else
    DatasPreDatadoPadrao(empresa, empresa->config->paramDebitoLocal);
}

void AplicaConfigLocalTerminal(EmpresaRedecard *empresa, const char *c, const char *d) {
  char *t = empresa->tabelas.terminal;
  if (t == nullptr) return;
  // Counts as a check, so VerificaConfigLocal waits a whole interval after the parameters were
  // applied. Without a terminal record the time is not touched.
  empresa->ultimaVerificacaoConfigLocal = SegundosTimeoutRedecard();
  t[44] = c[0];
  t[47] = c[1];
  t[48] = c[2];
  // Credit and debit share one cancellation flag in the terminal record. It changes only when both
  // sections agree; with '1' and '0' the record keeps its own value.
  if (c[5] == d[8]) t[49] = c[5];
  t[50] = c[6];
  t[54] = c[10];
  t[41] = d[0];
  t[70] = d[1];
  t[45] = d[5];
  t[57] = d[PDL_COMPRE_SAQUE];
  t[42] = d[10];
  auto copia = [&](size_t destino, const char *valor) {
    // An unset amount, marked by a NUL in front, leaves the terminal's value. Twelve characters go
    // without a NUL because the fields touch: 235 + 12 = 247, the start of the next one.
    if (valor[0] != '\0') memcpy(t + destino, valor, 12);
  };
  copia(235, c + PCL_MIN_VALOR_COM_JUROS);
  copia(247, c + PCL_MAX_VALOR_COM_JUROS);
  copia(259, c + PCL_MIN_VALOR_SEM_JUROS);
  copia(271, c + PCL_MAX_VALOR_SEM_JUROS);
  copia(403, d + PDL_MIN_PRE);
  copia(415, d + PDL_MAX_PRE);
  copia(451, d + PDL_MIN_CDC);
  copia(463, d + PDL_MAX_CDC);
  // Must come before the cap is worked out: 557, 559 and 561 are the last three of the six values
  // that MaiorPrazo reads from 551, so a local boarding fee takes part in the credit cap.
  if (c[PCL_TAXA_EMBARQUE] != '\0')
    for (size_t p : {size_t{557}, size_t{559}, size_t{561}}) memcpy(t + p, c + PCL_TAXA_EMBARQUE, 2);
  char teto[3];
  ConfigEmpresaRedecard *config = empresa->config;
  if (config == nullptr) return;
  MaiorPrazo(t, 551, 6, teto);
  // The + 1 skips the rate flag. The cap goes into the company's stored block, not through c, so
  // it reaches the caller's block only when both are the same, as in LeSecoes.
  LimitaTaxa(config->paramCreditoLocal + PCL_TAXA_SERVICO + 1, teto);
  MaiorPrazo(t, 563, 5, teto);
  LimitaTaxa(config->paramDebitoLocal + 12, teto);
}

void CarregaConfigRedecardIni(const ContextoRedecard *ctx, EmpresaRedecard *empresa) {
  if (empresa->config == nullptr) return;
  char arquivo[256];
  CarimboArquivo carimbo{};
  if (!ctx->geral.habilitaConfigLocal || !ArquivoConfigLocal(empresa->codigo, arquivo, sizeof arquivo) ||
      !ObtemCarimboArquivo(&carimbo, arquivo)) {
    // With local configuration off, or no file or stamp to be had, the defaults come from the
    // company's tables; until those are loaded the blocks are left as they are.
    if (TabelasEmpresaCarregadas(empresa)) {
      MontaConfigLocalPadrao(empresa, empresa->config);
      ConfigDebitoPadrao(empresa, empresa->config->paramDebitoLocal);
    }
    return;
  }
  // This stamp was taken before the file is read. If the file changes meanwhile, the next check
  // finds another stamp and reads it again.
  empresa->carimboConfigLocal = carimbo;
  LeSecoes(arquivo, empresa);
}

void VerificaConfigLocal(const ContextoRedecard *ctx, EmpresaRedecard *empresa) {
  if (!ctx->geral.habilitaConfigLocal || empresa->config == nullptr) return;
  const int64_t agora = SegundosTimeoutRedecard();
  // The interval must be exceeded, not just reached: with 60, a check 60 seconds after the last
  // one does nothing and one at 61 goes on.
  if (agora - empresa->ultimaVerificacaoConfigLocal <= ctx->geral.intervaloConfigLocal) return;
  // The check itself counts: the next one waits the whole interval.
  empresa->ultimaVerificacaoConfigLocal = agora;
  char arquivo[256];
  CarimboArquivo carimbo{};
  if (!ArquivoConfigLocal(empresa->codigo, arquivo, sizeof arquivo) || !ObtemCarimboArquivo(&carimbo, arquivo))
    return;
  // An unchanged file is not read again. If no file can be found at all, the parameters already in
  // force stay.
  if (QD_InifileStampEqual(&carimbo.estampa, &empresa->carimboConfigLocal.estampa)) return;
  AuditRedecard("VerificaConfigLocal", "leu config:%s", arquivo);
  empresa->carimboConfigLocal = carimbo;
  LeSecoes(arquivo, empresa);
  // AplicaConfigLocalTerminal may have set a slightly later time during the read; this counts the
  // interval from the start of the check.
  empresa->ultimaVerificacaoConfigLocal = agora;
}

}  // namespace redecard
