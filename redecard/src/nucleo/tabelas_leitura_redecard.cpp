// The readers of the company's parameter file and the company loader (tabelas_redecard.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "caminhos_redecard.h"
#include "cifraregistro.h"
#include "classes_caracteres.h"
#include "config_redecard.h"
#include "layout_redecard.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "tabelas_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Table counts are read from the first section and entries from the second. Both go through the
// same FonteTabelas, so they come from the same file and are folded into the signature in the
// order they are read; CarregaTabelaControle compares that signature with the stored one at the
// end.
constexpr char kGeral[] = "Geral";
constexpr char kDados[] = "DadosDoEstabelecimento";
constexpr int32_t kMaxEntradas = 999;   // the table load writes counts of at most 3 digits
constexpr uint32_t kMaxValor = 4096;    // longest entry value read (an AID is at most 2207)

// One value of [DadosDoEstabelecimento], folded into the signature when the file has it.
std::string LeValor(const FonteTabelas *fonte, const char *chave, uint32_t maximo = kMaxValor) {
  std::string valor(maximo + 1, '\0');
  const uint32_t n = LeStringIniRedecard(fonte->layout, fonte->empresa, kDados, chave, valor.data(),
                                         maximo + 1, "", fonte->anterior);
  valor.resize(n);
  if (!valor.empty() && fonte->assinatura != nullptr)
    AcumulaAssinaturaTabela(fonte->assinatura, kDados, chave, valor.c_str());
  return valor;
}

// Fills one slot from the value read.
typedef void (*PREENCHE_SLOT_FN)(char *slot, uint32_t largura, const std::string &valor);

void CopiaSlot(char *slot, uint32_t largura, const std::string &valor) {
  // The width includes the NUL, so a slot of 8 keeps the first 7 of 10 characters; a width of 0
  // would wrap and must not be passed.
  const size_t n = valor.size() < largura - 1 ? valor.size() : largura - 1;
  memcpy(slot, valor.data(), n);
  slot[n] = '\0';
}

// The width is ignored: CompletaZeros137 writes TAM_REG_ICC bytes, so a layout with preencheIcc
// needs a tamIcc of at least that.
void PreencheIcc(char *slot, uint32_t, const std::string &valor) { CompletaZeros137(valor.c_str(), slot); }

void PreencheAid(char *slot, uint32_t, const std::string &valor) { ExpandeRegistroAid(valor.c_str(), slot); }

void PosicionaAid(char *slot, uint32_t, const std::string &valor) {
  PosicionaRegistroAid(valor.c_str(), slot);
}

// Reads the count, then fills one zeroed block with a slot per entry, handing each value to
// `preenche`. The table is emptied first and set only once the block is full, so a result of 0
// leaves it without records. The block belongs to the table from then on.
int LeTabela(const FonteTabelas *fonte, const char *chaveContagem, const char *formato,
             uint32_t largura, PREENCHE_SLOT_FN preenche, TabelaRedecard *tabela) {
  *tabela = TabelaRedecard{};
  const int32_t n = LeContagemTabela(fonte, chaveContagem);
  if (n <= 0) return 0;
  char *bloco = static_cast<char *>(QD_MemMallocZero(static_cast<uint32_t>(n) * largura));
  if (bloco == nullptr) return 0;
  char chave[32];
  for (int32_t i = 1; i <= n; ++i) {
    // Keys count from 1 and slots from 0. A missing key still takes its slot with an empty value,
    // so with three entries and the second absent the third stays at position 2.
    snprintf(chave, sizeof chave, formato, static_cast<int>(i));
    std::string valor = LeValor(fonte, chave);
    preenche(bloco + static_cast<size_t>(i - 1) * largura, largura, valor);
    std::fill(valor.begin(), valor.end(), '\0');
  }
  tabela->registros = bloco;
  tabela->quantidade = static_cast<uint32_t>(n);
  tabela->largura = largura;
  return 1;
}

void PreencheBrancos(char *texto, size_t largura) {
  const size_t n = strnlen(texto, largura);
  // The width leaves out the NUL, so the buffer must hold one byte more than `largura`; callers
  // pass their size less 1.
  memset(texto + n, ' ', largura - n);
  texto[largura] = '\0';
}

}  // namespace

int32_t LeContagemTabela(const FonteTabelas *fonte, const char *chave) {
  const int32_t n = LeIntIniRedecard(fonte->layout, fonte->empresa, kGeral, chave, 0, fonte->anterior);
  // The count is folded as read, before the range check, so a value refused below still enters the
  // signature.
  if (fonte->assinatura != nullptr) {
    char texto[16];
    snprintf(texto, sizeof texto, "%d", static_cast<int>(n));
    AcumulaAssinaturaTabela(fonte->assinatura, kGeral, chave, texto);
  }
  if (n > kMaxEntradas) {
    AuditErroRedecard("LeContagemTabela", "%s invalido: %d", chave, static_cast<int>(n));
    return 0;
  }
  return n < 0 ? 0 : n;
}

int NumeroAcquirer(const FonteTabelas *fonte, TabelaRedecard *tabela) {
  // The two digits in the format are a minimum: entry 7 is "Acquirer_07" and entry 100 is
  // "Acquirer_100".
  return LeTabela(fonte, "NumeroAcquirer", "Acquirer_%02d", fonte->layout->tamAcquirer, CopiaSlot, tabela);
}

int NumeroRanges(const FonteTabelas *fonte, TabelaRedecard *tabela) {
  return LeTabela(fonte, "NumeroRanges", "Range_%03d", TAM_REG_RANGE, CopiaSlot, tabela);
}

int NumeroIssuers(const FonteTabelas *fonte, TabelaRedecard *tabela, int32_t bloqueiaCvv,
                  char flags[3]) {
  // Set before the load, so the caller has three '0' characters even when the table is absent.
  flags[0] = flags[1] = flags[2] = '0';
  if (!LeTabela(fonte, "NumeroIssuers", "Issuer_%02d", TAM_REG_ISSUER, CopiaSlot, tabela)) return 0;
  for (uint32_t i = 0; i < tabela->quantidade; ++i) {
    char *issuer = RegistroTabela(tabela, i);
    // Positions beyond the entry's text are left as NUL: a '0' written there would lie after the
    // end of a short entry, not in it.
    const size_t n = strnlen(issuer, TAM_REG_ISSUER);
    if (bloqueiaCvv == 1) {
      if (n > ISSUER_CVV_DIGITADO) issuer[ISSUER_CVV_DIGITADO] = '0';
      if (n > ISSUER_CAP_CVC2) issuer[ISSUER_CAP_CVC2] = '0';
    }
    // One issuer with '1' is enough to turn a flag on, and no later issuer turns it off.
    if (!fonte->layout->temFlagsIssuer) continue;
    for (int f = 0; f < 3; ++f)
      if (n > ISSUER_FLAG_A_EMPRESA + f && issuer[ISSUER_FLAG_A_EMPRESA + f] == '1') flags[f] = '1';
  }
  return 1;
}

int NumeroCaKey(const FonteTabelas *fonte, TabelaRedecard *tabela) {
  return LeTabela(fonte, "NumeroCaKey", "CaKey_%03d", TAM_REG_CAKEY, CopiaSlot, tabela);
}

int NumeroPrompt(const FonteTabelas *fonte, TabelaRedecard *tabela) {
  return LeTabela(fonte, "NumeroPrompt", "Prompt_%02d", TAM_REG_PROMPT, CopiaSlot, tabela);
}

int NumeroGrupo(const FonteTabelas *fonte, TabelaRedecard *tabela) {
  return LeTabela(fonte, "NumeroGrupo", "Grupo_%02d", TAM_REG_GRUPO, CopiaSlot, tabela);
}

int NumeroTabCripto(const FonteTabelas *fonte, TabelaRedecard *tabela) {
  return LeTabela(fonte, "NumeroTabCripto", "Tabela_%02d", TAM_REG_TAB_CRIPTO, CopiaSlot, tabela);
}

int CarregaTabelaIcc(const FonteTabelas *fonte, TabelaRedecard *tabela) {
  return LeTabela(fonte, "NumeroIcc", "Icc_%03d", fonte->layout->tamIcc,
                  fonte->layout->preencheIcc ? PreencheIcc : CopiaSlot, tabela);
}

int CarregaTabelaAid(const FonteTabelas *fonte, TabelaRedecard *tabela) {
  // The layout picks the form; both are there to bring the second tag list to 1176, the offset
  // AID_LISTA2 names.
  return LeTabela(fonte, "NumeroAid", "Aid_%03d", fonte->layout->tamAid,
                  fonte->layout->expandeAid ? PreencheAid : PosicionaAid, tabela);
}

int NumeroBinsEspeciais(const FonteTabelas *fonte, TabelaRedecard *tabela) {
  *tabela = TabelaRedecard{};
  const int32_t n = LeContagemTabela(fonte, "NumeroBinsEspeciais");
  if (n <= 0) return 0;
  // All entries come in one value, side by side without separators, so its greatest length is the
  // count times the entry width, which replaces the usual limit of 4096.
  const uint32_t tamanho = static_cast<uint32_t>(n) * TAM_BIN_ESPECIAL;
  // The extra byte keeps a NUL after the last entry; a value shorter than the count promises
  // leaves the last entries zero.
  char *bloco = static_cast<char *>(QD_MemMallocZero(tamanho + 1));
  if (bloco == nullptr) return 0;
  const std::string valor = LeValor(fonte, "BinsEspeciais", tamanho);
  memcpy(bloco, valor.data(), valor.size());
  tabela->registros = bloco;
  tabela->quantidade = static_cast<uint32_t>(n);
  tabela->largura = TAM_BIN_ESPECIAL;
  return 1;
}

char *LeRegistroTerminal(const FonteTabelas *fonte) {
  const std::string valor = LeValor(fonte, "Terminal", TAM_REG_TERMINAL - 1);
  if (valor.empty()) return nullptr;
  char *terminal = static_cast<char *>(QD_MemMallocZero(TAM_REG_TERMINAL));
  if (terminal == nullptr) return nullptr;
  memcpy(terminal, valor.data(), valor.size());
  PreencheBrancos(terminal, TAM_REG_TERMINAL - 1);
  return terminal;
}

void LeHashTabela(const FonteTabelas *fonte, char hash[TAM_HASH_TABELA]) {
  // Not folded into the signature, being the text the signature is checked against; a missing key
  // gives blanks only.
  LeStringIniRedecard(fonte->layout, fonte->empresa, kGeral, "HT", hash, TAM_HASH_TABELA, "",
                      fonte->anterior);
  PreencheBrancos(hash, TAM_HASH_TABELA - 1);
}

void CompletaZeros137(const char *texto, char saida[TAM_REG_ICC]) {
  const size_t n = strnlen(texto, TAM_REG_ICC - 1);
  memcpy(saida, texto, n);
  memset(saida + n, '0', TAM_REG_ICC - 1 - n);
  saida[TAM_REG_ICC - 1] = '\0';
}

// Spreads a packed entry over fixed places: 1176 is 174 + 3 + 999 and 2178 is 1176 + 3 + 999, so
// the longest first list ends right before the second. With lists of 6 and 3 characters the second
// is read at 183 and written at 1176, and the tail is read at 189 and written at 2178.
void ExpandeRegistroAid(const char *valor, char saida[TAM_REG_AID]) {
  constexpr size_t kInicio = 174, kPosA = 174, kPosB = 1176, kFinal = 2178, kTamFinal = 29;
  constexpr size_t kSlot = 999;
  memset(saida, '0', TAM_REG_AID - 1);
  saida[TAM_REG_AID - 1] = '\0';
  const size_t n = strlen(valor);
  size_t pos = n < kInicio ? n : kInicio;
  memcpy(saida, valor, pos);
  // Two parts of a 3-digit length and that many characters, each into a slot of 999; a length
  // that is not 3 digits or runs past the value ends the expansion.
  const size_t destinos[2] = {kPosA, kPosB};
  for (size_t destino : destinos) {
    if (pos + 3 > n || !SoDigitos(valor + pos, 3)) return;
    const size_t tam = static_cast<size_t>(atoi(std::string(valor + pos, 3).c_str()));
    if (tam > kSlot || pos + 3 + tam > n) return;
    memcpy(saida + destino, valor + pos, 3 + tam);
    pos += 3 + tam;
  }
  if (pos + kTamFinal <= n) memcpy(saida + kFinal, valor + pos, kTamFinal);
}

// Takes values already laid out up to the first list; only the second list moves. After a first
// list of 6 characters, a second list of "003" plus 3 characters goes from 183 to 1176, and bytes
// 183 to 188 become NUL. The second list must therefore be reached by its offset, not by reading
// the entry as one text.
void PosicionaRegistroAid(const char *valor, char saida[TAM_REG_AID_L0503]) {
  constexpr size_t kFinal = TAM_REG_AID_L0503 - 1, kLista1 = 174, kLista2 = 1176;
  memset(saida, '0', kFinal);
  const size_t n = strnlen(valor, kFinal);
  memcpy(saida, valor, n);
  saida[n] = '\0';
  saida[kFinal] = '\0';
  // The second list (3-digit length and that many characters) follows the first; a length that
  // is not 3 digits or runs past the value leaves the entry as read.
  auto comprimento = [&](size_t pos) { return static_cast<size_t>(atoi(std::string(valor + pos, 3).c_str())); };
  if (n < kLista1 + 3 || !SoDigitos(valor + kLista1, 3)) return;
  const size_t origem = kLista1 + 3 + comprimento(kLista1);
  if (origem + 3 > n || !SoDigitos(valor + origem, 3)) return;
  const size_t tam = 3 + comprimento(origem);
  if (tam == 3 || origem + tam > n) return;
  // The list is taken out before its old place is cleared: with a first list of 999 characters
  // the two places are the same.
  const std::string lista(valor + origem, tam);
  memset(saida + origem, '\0', tam);
  memcpy(saida + kLista2, lista.data(), tam);
}

int LeBinsPrivados(const char *empresa, TabelaRedecard *tabela) {
  *tabela = TabelaRedecard{};
  if (ValidaCodigoCaminho(empresa, 8) != 0) return 0;
  char caminho[256];
  snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s/privateredecard.ini", empresa);
  int32_t n = QD_InifileGetInt("Geral", "NumeroBins", 0, caminho);
  if (n <= 0) {
    // The general file is used only when the company's own gives no count. `caminho` is left on
    // the last file tried, so the list below comes from the same file as the count.
    snprintf(caminho, sizeof caminho, "/morvo/./config/privateredecard.ini");
    n = QD_InifileGetInt("Geral", "NumeroBins", 0, caminho);
  }
  if (n <= 0) return 0;
  if (n > kMaxEntradas) n = kMaxEntradas;
  // At most 699 characters of the list are read, so fewer ranges than the count may come out;
  // `quantidade` is what was filled, not what was declared.
  char bins[700];
  QD_InifileGetString("Geral", "Bins", "", bins, sizeof bins, caminho);
  char *bloco = static_cast<char *>(QD_MemMallocZero(static_cast<uint32_t>(n) * TAM_REG_RANGE));
  if (bloco == nullptr) return 0;
  uint32_t q = 0;
  const char *item = bins;
  // Only items followed by ';' are taken.
  for (const char *fim = strchr(item, ';'); fim != nullptr && q < static_cast<uint32_t>(n);
       item = fim + 1, fim = strchr(item, ';')) {
    const std::string texto(item, fim);
    const size_t traco = texto.find('-');
    // "506700-5068" gives a lower limit of 506700 filled with '0' and an upper one of 5068 filled
    // with '9'; "5067" alone serves as both limits and covers the numbers starting with it.
    const std::string inferior = texto.substr(0, traco).substr(0, RANGE_LIMITE_TAM);
    const std::string superior =
        (traco == std::string::npos ? texto : texto.substr(traco + 1)).substr(0, RANGE_LIMITE_TAM);
    if (inferior.empty() || superior.empty()) continue;
    char *slot = bloco + q * TAM_REG_RANGE;
    memset(slot, '0', RANGE_LIMITE_TAM);
    memcpy(slot + RANGE_INFERIOR, inferior.data(), inferior.size());
    memset(slot + RANGE_SUPERIOR, '9', RANGE_LIMITE_TAM);
    memcpy(slot + RANGE_SUPERIOR, superior.data(), superior.size());
    memcpy(slot + RANGE_ISSUER, ISSUER_PRIVATE_LABEL_BINS, 2);
    ++q;
  }
  if (q == 0) {
    QD_MemFree(bloco);
    return 0;
  }
  tabela->registros = bloco;
  tabela->quantidade = q;
  tabela->largura = TAM_REG_RANGE;
  return 1;
}

// Builds the new set in a local TabelasRedecard and gives it to the company only when the five
// required tables are there and the signature agrees. The old set is released in either case, so a
// failed load leaves the company without tables. Each exit frees the local set or hands it over,
// and wipes the accumulator.
void CarregaTabelaControle(ContextoRedecard *ctx, EmpresaRedecard *empresa) {
  const LayoutRedecard *layout = ctx->layout;
  uint8_t assinatura[ASSINATURA_ACUMULADOR];
  FonteTabelas fonte = {layout, empresa->codigo, 0, assinatura};
  // 1. The parameter file; without it, the older one copied to its name first or read in place
  //    (and the tables say they came from it, so later reads go to the same file).
  if (!GaranteArquivoRedecard(layout, empresa->codigo)) fonte.anterior = !layout->copiaArquivoAnterior;
  // 2.-3. Every table, folded into a fresh signature.
  IniciaAssinaturaTabela(assinatura);
  TabelasRedecard t{};
  t.arquivoAnterior = static_cast<uint8_t>(fonte.anterior);
  t.terminal = LeRegistroTerminal(&fonte);
  const int temAcquirers = NumeroAcquirer(&fonte, &t.acquirers);
  // Must come before NumeroIssuers, which uses it to decide whether to clear the two CVV
  // positions.
  empresa->bloqueiaColetaCvv = LeBloqueiaColetaCvv(empresa->codigo);
  NumeroTabCripto(&fonte, &t.cripto);
  const int temRanges = NumeroRanges(&fonte, &t.ranges);
  const int temIssuers = NumeroIssuers(&fonte, &t.issuers, empresa->bloqueiaColetaCvv, t.flagsIssuer);
  const int temIccs = CarregaTabelaIcc(&fonte, &t.iccs);
  const int temAids = CarregaTabelaAid(&fonte, &t.aids);
  // All five are read before this test, so a missing one does not stop the reading of the others.
  // The terminal record and the cripto table may be absent.
  bool completa = temAcquirers && temRanges && temIssuers && temIccs && temAids;
  if (completa) {
    NumeroCaKey(&fonte, &t.caKeys);
    NumeroBinsEspeciais(&fonte, &t.binsEspeciais);
    LeBinsPrivados(empresa->codigo, &t.binsPrivados);
    NumeroGrupo(&fonte, &t.grupos);
    NumeroPrompt(&fonte, &t.prompts);
    // 4. The load's date, time and version.
    t.dataUltimaInicializacao = LeIntIniRedecard(layout, empresa->codigo, "Geral", "DataUltimaInicializacao", 0, fonte.anterior);
    t.horarioUltimaInicializacao = LeIntIniRedecard(layout, empresa->codigo, "Geral", "HorarioUltimaInicializacao", 0, fonte.anterior);
    char texto[16];
    // The direct reads take no signature, so their values are folded here by hand, the numbers as
    // decimal text.
    snprintf(texto, sizeof texto, "%d", static_cast<int>(t.dataUltimaInicializacao));
    AcumulaAssinaturaTabela(assinatura, "Geral", "DataUltimaInicializacao", texto);
    snprintf(texto, sizeof texto, "%d", static_cast<int>(t.horarioUltimaInicializacao));
    AcumulaAssinaturaTabela(assinatura, "Geral", "HorarioUltimaInicializacao", texto);
    LeStringIniRedecard(layout, empresa->codigo, "Geral", "VersaoTabela", t.versaoTabela,
                        sizeof t.versaoTabela, "", fonte.anterior);
    AcumulaAssinaturaTabela(assinatura, "Geral", "VersaoTabela", t.versaoTabela);
  }
  // A company keeps no tables but a whole, signed set: whatever it had goes first.
  LiberaTabelasEmpresa(empresa);
  if (!completa) {
    LiberaTabelas(&t);
    QD_MemWipe(assinatura, sizeof assinatura);
    return;
  }
  // 5. The stored signature (the base64 text without the blanks it was filled with).
  char hash[TAM_HASH_TABELA];
  LeHashTabela(&fonte, hash);
  for (size_t n = strlen(hash); n > 0 && hash[n - 1] == ' '; --n) hash[n - 1] = '\0';
  const bool confere = hash[0] != '\0' && VerificaAssinaturaTabela(hash, assinatura) == 0;
  QD_MemWipe(assinatura, sizeof assinatura);
  if (!confere) {
    LiberaTabelas(&t);
    memset(empresa->versaoTabela, ' ', TAM_VERSAO_TABELA - 1);
    empresa->versaoTabela[TAM_VERSAO_TABELA - 1] = '\0';
    AuditErroRedecard("CarregaTabelaControle", "Hash da Tabela nao confere!");
    GuardaCopiasRedecard(layout, empresa->codigo);
    return;
  }
  // 6.-7. The new set in place, and the working keys chosen from it.
  empresa->tabelas = t;
  // The copy above hands the blocks over to the company, so `t` must not be released from here on.
  empresa->dataUltimaInicializacao = t.dataUltimaInicializacao;
  empresa->horarioUltimaInicializacao = t.horarioUltimaInicializacao;
  snprintf(empresa->versaoTabelaLida, TAM_VERSAO_TABELA, "%s", t.versaoTabela);
  snprintf(empresa->versaoTabela, TAM_VERSAO_TABELA, "%s", t.versaoTabela);
  empresa->cargaPendente = 0;
  // Comes last because it works on the company, which must already hold the new cripto table.
  if (t.cripto.quantidade > 0) SelecionaChavesTrabalho(empresa);
}

}  // namespace redecard
