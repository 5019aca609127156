/*
 * Reads named items out of a request and spreads their contents over the transaction data. Most
 * readers find the item's text with BuscaParametroPdv and copy it with CopiaAte, which cuts to the
 * field but still reports where the value ended, so parsing goes on correctly after a cut. Chip
 * data comes in through TrataCampoEmv, which sets markers that BuscaParametroTrilhaCriptografada
 * tests later, so it has to run first. The last functions pull single tags out of hexadecimal TLV
 * text.
 */
#include "campos_redecard.h"

#include <string.h>

#include "auxtexto.h"
#include "campos_decimais.h"
#include "campospdv.h"
#include "comuns_redecard.h"
#include "tlv.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Copies at most tamanho - 1 characters of the value up to one of the stop characters (or its
// end), terminated; returns the position of the stop character (or the end).
const char *CopiaAte(const char *valor, const char *paradas, char *destino, size_t tamanho) {
  // n is the full length up to the stop, and copia only what fits, so a value that is too long
  // loses its tail without shifting the fields after it. An empty stop set copies to the end. The
  // size must be at least 1, because tamanho - 1 would wrap at 0.
  const size_t n = strcspn(valor, paradas);
  const size_t copia = n < tamanho - 1 ? n : tamanho - 1;
  memcpy(destino, valor, copia);
  destino[copia] = '\0';
  return valor + n;
}

template <size_t N>
void CopiaItem(const void *mensagem, const char *tag, char (&destino)[N], bool *achou = nullptr) {
  // N comes from the destination array, so the limit follows the field's declared size. An absent
  // item leaves the field as it was.
  const char *valor = BuscaParametroPdv(tag, nullptr, mensagem);
  if (achou != nullptr) *achou = valor != nullptr;
  if (valor != nullptr) CopiaAte(valor, "", destino, N);
}

// The 12-digit amount of a text (its leading digits, at most 12).
uint64_t Valor12(const char *texto) {
  uint64_t v = 0;
  LeDecimalPrefixo(texto, 12, &v);
  return v;
}

// Splits "index:code,value,code,value;text". For example "01:2,A,3,B;ok" gives index "01", the
// pairs (2, A) and (3, B) and the text "ok". Clearing the answer first keeps parts that did not
// come empty.
void LeRespostaCnfp(const char *p, RespostaPrompt *r) {
  memset(r, 0, sizeof *r);
  p = CopiaAte(p, ":", r->indice, sizeof r->indice);
  if (*p != ':') return;
  ++p;
  while (r->numPares < MAX_PARES_PROMPT && *p != '\0') {
    auto &par = r->pares[r->numPares];
    p = CopiaAte(p, ",", par.codigo, sizeof par.codigo);
    // A code without a value ends the reading before numPares is raised, so the half-read pair is
    // not counted.
    if (*p != ',') return;
    p = CopiaAte(p + 1, ",;", par.valor, sizeof par.valor);
    ++r->numPares;
    if (*p == '\0') return;
    // The separator is noted before it is stepped over: ',' leads to another pair and ';' to the
    // closing text.
    const bool fim = *p == ';';
    ++p;
    if (fim) break;
  }
  CopiaAte(p, ";", r->texto, sizeof r->texto);
}

// Copies five bytes, so cvm must be four characters and their terminator.
void DefineCvm(DadosTrnPdv *dados, const char *cvm) { memcpy(dados->codigoCvm, cvm, 5); }

void ItemModoEntrada(const char *d, uint32_t n, DadosTrnPdv *dados, int semContato, int modosSemContato) {
  if (n < 2) return;
  if (d[0] == '0' && d[1] == '3') {
    memcpy(dados->modoEntrada, "051", 4);
    dados->flagChip = 1;
    // Data positions 3-4, 9-10, 11-14 and 15-26 (27-32 with the extension), as far as they came.
    static const struct {
      uint32_t inicio, tamanho;
    } kTrechos[] = {{3, 2}, {9, 2}, {11, 4}, {15, 12}, {27, 6}};
    // The stretches are joined without gaps, up to 26 characters with the extension and 20
    // without, plus the terminator.
    const size_t trechos = semContato ? 5 : 4;
    size_t escrito = 0;
    // The stretches are in ascending order of start, so the first one beyond the data ends the
    // loop. With 20 characters the fourth is cut from 12 to 5, which makes 13 in all.
    for (size_t i = 0; i < trechos && kTrechos[i].inicio < n; ++i) {
      uint32_t t = kTrechos[i].tamanho;
      if (t > n - kTrechos[i].inicio) t = n - kTrechos[i].inicio;
      memcpy(dados->dadosSemContato + escrito, d + kTrechos[i].inicio, t);
      escrito += t;
    }
    dados->dadosSemContato[escrito] = '\0';
  } else if (d[0] == '0' && d[1] == '5' && modosSemContato) {
    memcpy(dados->modoEntrada, "911", 4);
    dados->flagChip = 0;
    dados->marcaFallback = 1;
  } else if (d[0] == '0' && d[1] == '6' && modosSemContato) {
    memcpy(dados->modoEntrada, "071", 4);
    dados->flagChip = 1;
    dados->marcaFallback = 1;
  } else if (d[0] == '0' && d[1] == '0' && n >= 3) {
    memcpy(dados->modoEntrada, d[2] == '1' || d[2] == '2' ? "801" : "021", 4);
    dados->flagChip = 0;
  } else if (d[0] == '9' && d[1] == '9' && n >= 3) {
    // Only a third character of '1' sets the entry mode; for others it stays as it was, while the
    // chip flag is cleared either way.
    if (d[2] == '1') memcpy(dados->modoEntrada, "791", 4);
    dados->flagChip = 0;
  }
}

void ItemCvm(const char *d, uint32_t n, DadosTrnPdv *dados) {
  if (n < 3) return;
  dados->marcaChip = d[0];
  dados->caracteresSenha[0] = d[1];
  dados->caracteresSenha[1] = d[2];
  dados->segundaMarcaChip = '0';
  // The later tests win: data with '1' first and '1' at position 4 gets "0002" and then "0001".
  if (d[0] == '0') DefineCvm(dados, "0009");
  if (d[0] == '1') DefineCvm(dados, "0002");
  if (n >= 5 && d[4] == '1') DefineCvm(dados, "0001");
}

void ItemSenhaOffline(const char *d, uint32_t n, DadosTrnPdv *dados) {
  // Data starting "10" gives marker '0' and code "0010"; "11" gives '1' and "0004". The two
  // characters after that replace the ones in caracteresSenha.
  if (n >= 4 && d[0] == '1' && (d[1] == '0' || d[1] == '1')) {
    dados->marcaChip = d[1] == '0' ? '0' : '1';
    dados->segundaMarcaChip = '1';
    dados->caracteresSenha[0] = d[2];
    dados->caracteresSenha[1] = d[3];
    DefineCvm(dados, d[1] == '0' ? "0010" : "0004");
  } else if (n >= 2 && d[1] == '1' && d[0] != '1') {
    DefineCvm(dados, "0005");
    dados->marcaChip = '1';
  }
}

}  // namespace

void ObtemCodigoSeguranca(const void *mensagem, char *codigo) {
  if (codigo == nullptr) return;
  const char *valor = BuscaParametroPdv("CVV:", nullptr, mensagem);
  // "CVV:" of one character tells why there is no code; it is no code. A one-character "CSEG:"
  // is kept: the issuer's rule decides whether such an indicator is accepted.
  if (valor != nullptr && valor[0] != '\0' && valor[1] == '\0' && strchr("01IN", valor[0]) != nullptr)
    return;
  // "CSEG:" is tried only when "CVV:" is absent. An empty "CVV:" does not fall through to it and
  // leaves an empty code.
  if (valor == nullptr) valor = BuscaParametroPdv("CSEG:", nullptr, mensagem);
  if (valor == nullptr) return;
  CopiaAte(valor, "", codigo, 6);
}

int LeRespostasCnfp(const void *mensagem, DadosTrnPdv *dados) {
  if (dados == nullptr) return 0;
  int lidos = 0;
  const char *inicio = nullptr;
  while (lidos < static_cast<int>(MAX_RESPOSTAS_PROMPT)) {
    const char *valor = BuscaParametroPdv("CNFP", inicio, mensagem);
    if (valor == nullptr) break;
    LeRespostaCnfp(valor, &dados->respostas[lidos++]);
    // The next search starts past this value's terminator; starting at the old place would find
    // the same item again.
    inicio = valor + strlen(valor) + 1;
  }
  dados->numRespostas = static_cast<uint8_t>(lidos);
  return lidos;
}

const char *CopiaCampoSemTdes(char *destino, size_t tamanho, const char *valor) {
  if (valor == nullptr) return nullptr;
  if (strncmp(valor, "TDES:", 5) == 0) valor += 5;
  if (destino != nullptr && tamanho > 0) CopiaAte(valor, "", destino, tamanho);
  // The end is measured on the value itself, so it is right even when the copy was cut or there
  // was no destination.
  return valor + strlen(valor);
}

void BuscaParametroTrilhaCriptografada(const void *mensagem, const char *terminal,
                                       DadosTrnPdv *dados) {
  if (dados == nullptr) return;
  const char *tcrip = BuscaParametroPdv("TCRIP:", nullptr, mensagem);
  if (tcrip != nullptr) {
    AuditErroRedecard("BuscaParametroTrilhaCriptografada", "TCRIP:%.40s", tcrip);
    // A value needs at least two characters to count as a type; a shorter one changes neither the
    // type nor its flag.
    if (strnlen(tcrip, 2) > 1) {
      CopiaAte(tcrip, "", dados->tipoCriptografia, sizeof dados->tipoCriptografia);
      dados->tipoCriptografiaPresente = 1;
    }
  } else {
    dados->tipoCriptografiaPresente = 1;
    dados->modoCriptografia = '3';
  }
  // The terminal record must reach position 52 when it is given. The marker is the one
  // TrataCampoEmv clears and fills, so the answer depends on that call having been made.
  if ((terminal != nullptr && terminal[52] == '1') || dados->marcaChip == '0') {
    bool achou;
    CopiaItem(mensagem, "NUMCRP:", dados->cartaoCifrado, &achou);
    if (achou) dados->dadosCifrados = 1;
    CopiaItem(mensagem, "TR2CRP:", dados->trilha2Cifrada, &achou);
    if (achou) dados->dadosCifrados = 1;
    CopiaItem(mensagem, "TR1CRP:", dados->trilha1Cifrada, &achou);
    if (achou) dados->dadosCifrados = 1;
  } else {
    dados->modoCriptografia = '3';
    dados->dadosCifrados = 1;
  }
}

// The flag alone does not decide, because it is also set when "TCRIP:" is absent; the type text
// has to match as well.
int TcripTipo666(const DadosTrnPdv *dados) {
  return dados != nullptr && dados->tipoCriptografiaPresente &&
                 strcmp(dados->tipoCriptografia, "666") == 0
             ? 1
             : 0;
}

void LeCampoKsnkc(const void *mensagem, DadosTrnPdv *dados) {
  if (dados == nullptr) return;
  const char *p = BuscaParametroPdv("KSNKC:", nullptr, mensagem);
  // The tests run left to right, so a text that ends early stops at its terminator. "1=AAA,3=BBB"
  // fills ksn[0] and ksn[2] and leaves the other slots alone.
  while (p != nullptr && p[0] >= '1' && p[0] <= '6' && p[1] == '=') {
    p = CopiaAte(p + 2, ",", dados->ksn[p[0] - '1'], sizeof dados->ksn[0]);
    if (*p != ',') break;
    ++p;
  }
}

void ObtemCampoCtah(const void *mensagem, DadosTrnPdv *dados) {
  if (dados != nullptr) CopiaItem(mensagem, "CTAH:", dados->ctah);
}

int TrataCampoPeriferico(const void *mensagem, DadosTrnPdv *dados) {
  const char *valor = BuscaParametroPdv("PERIFERICO:", nullptr, mensagem);
  if (valor == nullptr) return 1;
  // A null dados is refused only here, after the item was found, so an absent item is accepted
  // even without transaction data.
  if (strlen(valor) != 2 || dados == nullptr) return 0;
  if (strcmp(valor, "04") == 0) dados->periferico = '1';
  else if (strcmp(valor, "06") == 0) dados->periferico = '2';
  else if (strcmp(valor, "01") == 0 || strcmp(valor, "02") == 0) dados->periferico = '0';
  else return 0;
  return 1;
}

int ObtemCampoT(const void *mensagem, char *saida, size_t tamanho) {
  const char *valor = BuscaParametroPdv("T:", nullptr, mensagem);
  if (valor == nullptr || valor[0] == '\0' || saida == nullptr || tamanho == 0) return 0;
  CopiaAte(valor, "", saida, tamanho);
  return 1;
}

int DescontaTaxaEmbarque(const void *mensagem, DadosTrnPdv *dados) {
  if (dados == nullptr) return 1;
  if (strcmp(dados->codigoProcessamento, "003009") != 0 &&
      strcmp(dados->codigoProcessamento, "003900") != 0)
    return 1;
  if (!VerificaTrat(mensagem, "2")) return 1;
  const uint64_t valor = Valor12(dados->valor), taxa = Valor12(dados->taxaEmbarque);
  // The check comes before the unsigned subtraction, which would wrap if the fee were larger. A
  // fee equal to the amount is refused too, so the result is never zero.
  if (taxa >= valor) return 0;
  uint64_t resto = valor - taxa;
  // Digits are written from the last position back and the rest fills with '0': 10000 less 1500
  // gives "000000008500". The fee itself is not cleared, so a second call would take it off again.
  for (size_t i = 12; i-- > 0; resto /= 10) dados->valor[i] = static_cast<char>('0' + resto % 10);
  dados->valor[12] = '\0';
  return 1;
}

char MarcadorOfflineAdvice(const char *terceiroValor) {
  if (terceiroValor == nullptr) return '\0';
  if (strcmp(terceiroValor, "0") == 0) return MARCA_OFFLINE;
  if (strcmp(terceiroValor, "1") == 0) return MARCA_ADVICE;
  return '\0';
}

int TrataCampoEmv(const void *mensagem, DadosTrnPdv *dados, int semContato, int modosSemContato) {
  if (dados == nullptr) return 0;
  // These are cleared before the search, so markers of an earlier reading do not survive when no
  // chip data comes.
  dados->flagChip = 0;
  dados->marcaChip = '\0';
  dados->marcaOfflineAdvice = '\0';
  int veio = 0;
  // "EMV:" wins: when it is present "DPCHIP:" is not looked for. flagChip stays 0 on this path,
  // and chipPresente tells that the data came.
  if (const char *emv = BuscaParametroPdv("EMV:", nullptr, mensagem)) {
    dados->chipPresente = 1;
    const char *p = CopiaAte(emv, ";", dados->dadosChip, sizeof dados->dadosChip);
    // The value is "chip data;entry mode;third value". Each part is read only if the one before it
    // ended at ';', so a short value leaves the later fields unchanged.
    if (*p == ';') p = CopiaAte(p + 1, ";", dados->modoEntrada, sizeof dados->modoEntrada);
    if (*p == ';') CopiaAte(p + 1, ";", dados->valorEmvExtra, sizeof dados->valorEmvExtra);
    dados->marcaOfflineAdvice = MarcadorOfflineAdvice(dados->valorEmvExtra);
    veio = 1;
  } else if (const char *dpchip = BuscaParametroPdv("DPCHIP:", nullptr, mensagem)) {
    dados->dpchipPresente = 1;
    LeItensDpchip(dpchip, strlen(dpchip), dados, semContato, modosSemContato);
    veio = 1;
  }
  // This runs after both sources, so an entry mode of "059" becomes "051" whichever of them set
  // it.
  if (dados->modoEntrada[0] == '0' && dados->modoEntrada[1] == '5' && dados->modoEntrada[2] == '9')
    memcpy(dados->modoEntrada, "051", 4);
  return veio;
}

void LeItensDpchip(const char *valor, size_t tamanho, DadosTrnPdv *dados, int semContato,
                   int modosSemContato) {
  if (valor == nullptr || dados == nullptr) return;
  const char *p = valor, *fim = valor + tamanho, *tag, *d;
  uint32_t n;
  // Items are applied in the order they come, so a later one overwrites markers and codes that an
  // earlier one set. Item data goes on with its length n because the next item may follow it
  // directly.
  while (LeEntradaDpchip(&p, fim, &tag, &d, &n)) {
    if (tag[0] != '0') continue;
    switch (tag[1]) {
      case '1':
      case '2':
        dados->flagChip = 1;
        // At most 400 characters are kept, so dadosChip needs 401 bytes. Types 1 and 2 both write
        // from the start of the field, and the last one to come remains.
        memcpy(dados->dadosChip, d, n < 400 ? n : 400);
        dados->dadosChip[n < 400 ? n : 400] = '\0';
        break;
      case '3':
        ItemModoEntrada(d, n, dados, semContato, modosSemContato);
        break;
      case '4':
        ItemCvm(d, n, dados);
        break;
      case '5':
        ItemSenhaOffline(d, n, dados);
        break;
      default:
        break;
    }
  }
}

void ExtraiTlvEmvHex(const char *hex, char *saida, size_t tamanho, uint32_t *tamanhoSaida,
                     uint32_t tag) {
  // The outputs are emptied first, so every early return below already leaves the "nothing found"
  // answer.
  if (tamanhoSaida != nullptr) *tamanhoSaida = 0;
  if (saida != nullptr && tamanho > 0) saida[0] = '\0';
  if (hex == nullptr || saida == nullptr) return;
  const size_t n = strnlen(hex, 800);
  // A count of 800 means that no terminator was found within the limit, so the text is refused
  // rather than read further.
  if (n == 0 || n >= 800) return;
  ElementoTlv elemento;
  if (LocalizaTagTlvHex(hex, tag, &elemento) != 0) return;
  // The element must lie inside the text and leave room for the terminator. "5F340101" has 8
  // characters, so it needs a buffer of at least 9.
  if (elemento.inicioElemento + elemento.tamanhoElemento > n || elemento.tamanhoElemento >= tamanho)
    return;
  memcpy(saida, hex + elemento.inicioElemento, elemento.tamanhoElemento);
  saida[elemento.tamanhoElemento] = '\0';
  if (tamanhoSaida != nullptr) *tamanhoSaida = elemento.tamanhoElemento;
}

void ExtraiTagsEmvTrn(const char *hex, const char *codigoIssuer, DadosTrnPdv *dados, int extrai9F6E) {
  if (hex == nullptr || dados == nullptr) return;
  char valor[800];
  const auto extrai = [&](uint32_t tag, char *destino, size_t tamanho) {
    const uint32_t n = ExtraiTagEmvHex(hex, tag, valor, sizeof valor);
    // The limit is the smaller of the value with its terminator and the field. A result of 0
    // characters gives a limit of 1, which empties the field instead of keeping an old value.
    CopiaAte(valor, "", destino, n + 1 < tamanho ? n + 1 : tamanho);
  };
  extrai(0x5F34, dados->sequenciaCartao, sizeof dados->sequenciaCartao);
  extrai(0x9F0B, dados->tag9F0B, sizeof dados->tag9F0B);
  if (!extrai9F6E) return;
  extrai(0x9F6E, dados->tag9F6E, sizeof dados->tag9F6E);
  if (codigoIssuer != nullptr && codigoIssuer[0] == '1' &&
      (codigoIssuer[1] == '0' || (codigoIssuer[1] >= '3' && codigoIssuer[1] <= '5'))) {
    char *t = dados->tag9F6E;
    // The length is tested first, so position 8 is looked at only when it exists; a value that is
    // too short is cleared like one above '7'.
    if (strnlen(t, 9) < 9 || t[8] > '7') {
      t[0] = '\0';
    } else {
      const size_t n = strnlen(t + 8, 4);
      // Up to four characters from position 8 move to the front of the same field: "0123456712345"
      // becomes "1234".
      memmove(t, t + 8, n);
      t[n] = '\0';
    }
  }
}

uint32_t ExtraiTagsCriptograma(const char *hex, char *saida, size_t tamanho) {
  if (saida == nullptr || tamanho == 0) return 0;
  saida[0] = '\0';
  // The output follows this table, whatever order the tags have in the chip data.
  static const uint32_t kTags[] = {0x9F26, 0x9F27, 0x9F10, 0x9F37, 0x95};
  uint32_t escrito = 0;
  for (uint32_t tag : kTags) {
    uint32_t n = 0;
    // Each element is written over the terminator of the one before, with only the remaining room
    // offered. An absent or oversized element gives n = 0 and adds nothing, so later tags can
    // still follow. An accepted element is always shorter than the room, which keeps escrito below
    // tamanho for the last terminator.
    ExtraiTlvEmvHex(hex, saida + escrito, tamanho - escrito, &n, tag);
    escrito += n;
  }
  saida[escrito] = '\0';
  return escrito;
}

}  // namespace redecard
