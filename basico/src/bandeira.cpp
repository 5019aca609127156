// bandeira: card-brand tables (see bandeira.h).
#include "bandeira.h"
#include "bandeira_revisao.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <new>
#include <string>
#include <vector>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "raiz_produto.h"

namespace {

// Sizes given to the key-list reads. Each buffer is allocated two bytes larger and zeroed, so a
// walk from key to key still meets an empty string when the list fills the whole size.
constexpr uint32_t kTamListaChaves = 105000;
constexpr uint32_t kTamListaPadrao = 128000;
constexpr int kMaxChavesRuins = 21;

// `carregada` is set only together with a non-empty, sorted `entradas`; unloading and a failed
// allocation reset both.
struct Tabela {
  bool carregada = false;
  std::vector<RegBandeira> entradas;
};

Tabela g_tabelas[2];  // credit, debit
// One list serves credit and debit alike; each entry's `tabela` tells them apart: 0 credit, 1
// debit, 2 valid for either.
std::vector<RegBandeiraPadrao> g_padrao;

// 0 for credit, 1 for debit, -1 for a bad selector.
int Indice(int flags) {
  // The selector is compared whole, so a value with further bits set gives -1, unlike in
  // GravaBandeiraPadrao, which tests the credit bit alone.
  if (flags == BANDEIRA_CREDITO) return 0;
  if (flags == BANDEIRA_DEBITO) return 1;
  return -1;
}

const char *ArquivoPadrao() { return PathRelativoRaiz(BANDEIRA_ARQUIVO_PADRAO); }

// A pattern: 1 to 9 digits or '?'.
bool PadraoValido(const std::string &p) {
  if (p.empty() || p.size() > 9) return false;
  return SoConjunto(p.data(), static_cast<uint32_t>(p.size()), "0123456789?") != 0;
}

// The pattern padded to nine digits, '?' and missing positions taking `enche`.
uint32_t Completa(const std::string &p, char enche) {
  // "4?1" becomes 401000000 with '0' and 491999999 with '9'. The two results bound one continuous
  // range, so 420000000 falls inside it although its third digit is not 1. Nine digits always fit
  // in 32 bits.
  char campo[9];
  for (size_t i = 0; i < 9; ++i) campo[i] = i < p.size() && p[i] != '?' ? p[i] : enche;
  uint64_t v = 0;
  return LeDecimalFixo(campo, 9, &v) ? static_cast<uint32_t>(v) : 0;
}

// In the base load a Ruim key counts towards the limit that ends the load, while an Ignorada one
// is passed over without counting. The revised load skips both.
enum class Chave { Boa, Ruim, Ignorada };

// What sets the two revisions of the table apart.
struct RegrasBandeira {
  size_t maxEntradas;     // 0: as many as the file holds
  int maxChavesRuins;     // bad keys that end a load; 0: bad keys are only skipped
  bool qualquerLado;      // either side alone gives both bounds, and a bad side skips the key;
                          // else the first side is required and a bad second side is ignored
  bool completaBin;       // a BIN text shorter than 9 digits is padded with '0'
};

constexpr RegrasBandeira kRegrasBase = {BANDEIRA_MAX_ENTRADAS, kMaxChavesRuins, false, false};
constexpr RegrasBandeira kRegrasRevisao = {0, 0, true, true};

// Splits "first-last" (any run of '-' separating) into the range.
Chave LeChave(const char *chave, size_t tamanho, const RegrasBandeira &regras, uint32_t *inicio,
              uint32_t *fim) {
  // "451416-451493" gives 451416000 to 451493999. Only the first run of '-' separates: in "1-2-3"
  // the second side is "2-3", which is no valid pattern, so the base rules fall back to the first
  // side and the revised rules refuse the key.
  std::string texto(chave, tamanho);
  size_t traco = texto.find('-');
  std::string primeiro = texto.substr(0, traco), segundo;
  if (traco != std::string::npos) {
    size_t depois = texto.find_first_not_of('-', traco);
    if (depois != std::string::npos) segundo = texto.substr(depois);
  }
  // Here "-5" and "5-" both mean the same as "5", that is 500000000 to 599999999. A key with both
  // sides empty fails the pattern test.
  if (regras.qualquerLado) {
    if (primeiro.empty()) primeiro = segundo;
    if (segundo.empty()) segundo = primeiro;
    if (!PadraoValido(primeiro) || !PadraoValido(segundo)) return Chave::Ruim;
  } else {
    if (primeiro.empty() || primeiro.size() > 9) return Chave::Ignorada;
    if (!PadraoValido(primeiro)) return Chave::Ruim;
    // This also covers a key without '-': its second side is empty, hence not valid, and "4" alone
    // spans 400000000 to 499999999.
    if (!PadraoValido(segundo)) segundo = primeiro;
  }
  *inicio = Completa(primeiro, '0');
  *fim = Completa(segundo, '9');
  // Refusing reversed bounds keeps the unsigned width `fim - inicio`, on which the sort depends,
  // from wrapping round.
  return *fim < *inicio ? Chave::Ruim : Chave::Boa;
}

// A brand code: exactly 5 decimal digits; -1 otherwise.
int32_t LeCodigo(const char *valor, size_t tamanho) {
  // Five digits give at most 99999, so the value fits and can't be confused with the -1 of a
  // refused code.
  uint64_t codigo = 0;
  if (tamanho != 5 || !LeDecimalFixo(valor, 5, &codigo)) return -1;
  return static_cast<int32_t>(codigo);
}

// Narrowest range first, then the lowest first BIN: the first range holding a BIN is the answer.
template <typename Entrada>
void OrdenaFaixas(std::vector<Entrada> &entradas) {
  // With the keys "4" (width 99999999) and "451416" (width 999), BIN 451416123 finds the second
  // one first. The sort is stable, so of two identical ranges the one listed earlier in the file
  // wins.
  std::stable_sort(entradas.begin(), entradas.end(), [](const Entrada &a, const Entrada &b) {
    uint32_t la = a.binFinal - a.binInicial, lb = b.binFinal - b.binInicial;
    if (la != lb) return la < lb;
    return a.binInicial < b.binInicial;
  });
}

template <typename Entrada>
const Entrada *ProcuraFaixa(const Entrada *entradas, size_t n, uint32_t bin) {
  // The entries are ordered by width and not by position, so a binary search would not work; the
  // scan must run from the front and stop at the first hit. Both bounds are inclusive, and with n
  // = 0 the pointer is not touched.
  for (size_t i = 0; i < n; ++i)
    if (entradas[i].binInicial <= bin && bin <= entradas[i].binFinal) return &entradas[i];
  return nullptr;
}

// The BIN of the first 9 characters of the text: 0, or 84 for a non-digit among them (and,
// without padding, for a text shorter than 9).
int LeBin(const char *bin, const RegrasBandeira &regras, uint32_t *valor) {
  *valor = 0;
  char campo[9];
  bool fim = false;
  for (int i = 0; i < 9; ++i) {
    // Once the NUL is seen, `fim` stops further reads of the text, which may end right there. With
    // padding "451416" becomes 451416000, and an empty text becomes BIN 0; without padding both
    // give 84.
    if (!fim && bin[i] == '\0') {
      if (!regras.completaBin) return 84;
      fim = true;
    }
    campo[i] = fim ? '0' : bin[i];
  }
  uint64_t v = 0;
  if (!LeDecimalFixo(campo, 9, &v)) return 84;
  *valor = static_cast<uint32_t>(v);
  return 0;
}

}  // namespace

extern "C" int BandeiraHabilitadaArquivo(const char *caminho) {
  char valor[8];
  QD_InifileGetString("Geral", "HabilitaBandeira", "0", valor, sizeof valor, caminho);
  // Only the exact text "1" switches the feature on; a missing key takes the default "0".
  return strcmp(valor, "1") == 0 ? 1 : 0;
}

extern "C" const char *ArquivoBandeiras(void) { return PathRelativoRaiz(BANDEIRA_ARQUIVO); }

extern "C" int BandeiraHabilitada(void) { return BandeiraHabilitadaArquivo(ArquivoBandeiras()); }

extern "C" int CarregaTabelaBandeirasArquivo(int flags, const char *caminho) {
  // The switch is read from the same file as the table and is tested first, so a disabled file
  // gives BANDEIRA_DESLIGADA even for a bad selector or a table already loaded.
  if (!BandeiraHabilitadaArquivo(caminho)) return BANDEIRA_DESLIGADA;
  int t = Indice(flags);
  if (t < 0) return BANDEIRA_SELETOR_INVALIDO;
  Tabela &tabela = g_tabelas[t];
  // A loaded table is not replaced, not even from another path; DescarregaTabelaBandeiras must
  // come first.
  if (tabela.carregada) return BANDEIRA_JA_CARREGADA;
  const char *secao = t == 0 ? "Credito" : "Debito";
  try {
    std::vector<char> chaves(kTamListaChaves + 2, '\0');
    if (QD_InifileGetKeys(secao, chaves.data(), kTamListaChaves, caminho) == 0)
      return BANDEIRA_SEM_ENTRADAS;
    std::vector<RegBandeira> entradas;
    int ruins = 0;
    const RegrasBandeira &regras = kRegrasBase;
    // The 21st bad key ends the walk but does not discard the table: the entries accepted before
    // it are still sorted and published.
    for (const char *k = chaves.data(); *k != '\0' && ruins < regras.maxChavesRuins &&
                                        entradas.size() < regras.maxEntradas;
         k += strlen(k) + 1) {
      // The buffer has room for more than five characters, so a longer value shows up as a length
      // other than 5 instead of being cut into a plausible code.
      char valor[9];
      uint32_t n = QD_InifileGetString(secao, k, "", valor, sizeof valor, caminho);
      if (n != 5) {
        ++ruins;
        continue;
      }
      uint32_t inicio = 0, fim = 0;
      Chave c = LeChave(k, strlen(k), regras, &inicio, &fim);
      if (c == Chave::Ignorada) continue;
      // A brand code that is no number would name some other brand.
      int32_t codigo = c == Chave::Boa ? LeCodigo(valor, n) : -1;
      if (codigo < 0) {
        ++ruins;
        continue;
      }
      entradas.push_back(RegBandeira{codigo, t, inicio, fim, fim - inicio});
    }
    if (entradas.empty()) return BANDEIRA_SEM_ENTRADAS;
    // The work is done on a local vector that is moved into the table only after sorting, because
    // ProcuraFaixa relies on that order.
    OrdenaFaixas(entradas);
    tabela.entradas = std::move(entradas);
    tabela.carregada = true;
    return static_cast<int>(tabela.entradas.size());
  } catch (const std::bad_alloc &) {
    tabela.entradas = std::vector<RegBandeira>();
    tabela.carregada = false;
    return BANDEIRA_SEM_MEMORIA;
  }
}

extern "C" int CarregaTabelaBandeiras(int flags) {
  return CarregaTabelaBandeirasArquivo(flags, ArquivoBandeiras());
}

extern "C" int ObtemBandeiraPorBin(int flags, const char *bin) {
  if (bin == nullptr) return BANDEIRA_NAO_ENCONTRADA;
  uint32_t valor = 0;
  // The base rules do not pad, so a BIN shorter than nine characters is answered as not found;
  // characters after the ninth are ignored.
  if (LeBin(bin, kRegrasBase, &valor) != 0) return BANDEIRA_NAO_ENCONTRADA;
  int t = Indice(flags);
  if (t < 0) return BANDEIRA_SELETOR_INVALIDO;
  const Tabela &tabela = g_tabelas[t];
  if (!tabela.carregada) return BANDEIRA_NAO_CARREGADA;
  const RegBandeira *e = ProcuraFaixa(tabela.entradas.data(), tabela.entradas.size(), valor);
  return e != nullptr ? e->bandeira : BANDEIRA_NAO_ENCONTRADA;
}

extern "C" int ObtemNomeBandeira(int bandeira, char *saida) {
  if (saida == nullptr) return BANDEIRA_SAIDA_NULA;
  // A negative argument is returned as it came, which lets ObtemNomeBandeiraPorBin pass a lookup
  // result straight in.
  if (bandeira < 0) return bandeira;
  char chave[16];
  // Names are keyed by the code in five digits, so brand 42 is looked up as "00042".
  snprintf(chave, sizeof chave, "%05u", static_cast<unsigned>(bandeira));
  // The output must hold BANDEIRA_TAM_NOME bytes. Names come from the standard file even when the
  // table was loaded from another path.
  uint32_t n =
      QD_InifileGetString("NomeBandeira", chave, "", saida, BANDEIRA_TAM_NOME, ArquivoBandeiras());
  if (n == 0) return BANDEIRA_SEM_NOME;
  return static_cast<int>(n);
}

extern "C" int ObtemNomeBandeiraPorBin(int flags, const char *bin, char *saida) {
  if (saida == nullptr) return BANDEIRA_SAIDA_NULA;
  return ObtemNomeBandeira(ObtemBandeiraPorBin(flags, bin), saida);
}

extern "C" int DescarregaTabelaBandeiras(int flags) {
  int t = Indice(flags);
  if (t < 0) return BANDEIRA_SELETOR_INVALIDO;
  Tabela &tabela = g_tabelas[t];
  if (!tabela.carregada) return BANDEIRA_NAO_CARREGADA;
  // Assigning a new vector gives up the old storage, so pointers handed out by
  // ObtemEntradasBandeira are no longer valid after this.
  tabela.entradas = std::vector<RegBandeira>();
  tabela.carregada = false;
  return 0;
}

extern "C" int ObtemEntradasBandeira(int flags, const RegBandeira **entradas) {
  int t = Indice(flags);
  if (t < 0) return BANDEIRA_SELETOR_INVALIDO;
  if (!g_tabelas[t].carregada) return BANDEIRA_NAO_CARREGADA;
  // The caller borrows the table's own array, sorted narrowest range first, and must not free it.
  // A null `entradas` asks for the count alone.
  if (entradas != nullptr) *entradas = g_tabelas[t].entradas.data();
  return static_cast<int>(g_tabelas[t].entradas.size());
}

// ---- Default brands ---------------------------------------------------------------------------

namespace {

// Appends the keys of one section; false when memory ran out.
bool LeSecaoPadrao(const char *secao, int32_t tabela, const char *caminho) {
  try {
    std::vector<char> chaves(kTamListaPadrao + 2, '\0');
    // The result needs no test: without keys the zeroed buffer makes the loop end at once.
    QD_InifileGetKeys(secao, chaves.data(), kTamListaPadrao, caminho);
    for (const char *k = chaves.data(); *k != '\0' && g_padrao.size() < BANDEIRA_MAX_PADRAO;
         k += strlen(k) + 1) {
      RegBandeiraPadrao e{};
      size_t n = 0;
      while (n < 20 && k[n] != '\0' && k[n] != '?') ++n;
      // The name stops at 20 characters or at the first '?', so "ABC?1" and "ABC?2" are both
      // stored as "ABC". The value below is still read with the full key.
      memcpy(e.nome, k, n);
      e.tabela = tabela;
      e.bandeira = QD_InifileGetInt(secao, k, 0, caminho);
      g_padrao.push_back(e);
    }
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

}  // namespace

extern "C" int CarregaBandeirasPadrao(int rede) {
  int habilitada = BandeiraHabilitada();
  // The previous list is dropped before reading, and the new one is read even when the feature is
  // off; `habilitada` only decides the answer.
  g_padrao = std::vector<RegBandeiraPadrao>();
  const char *caminho = ArquivoPadrao();
  char secao[32];
  bool ok;
  // Network 125 has a section for each side, such as "Credito-00125"; any other has a single one,
  // such as "00007", whose entries get `tabela` 2 and match both selectors.
  if (rede == 125) {
    // Both sections are read, also when the credit one has no key.
    snprintf(secao, sizeof secao, "Credito-%05d", rede);
    ok = LeSecaoPadrao(secao, 0, caminho);
    snprintf(secao, sizeof secao, "Debito-%05d", rede);
    ok = ok && LeSecaoPadrao(secao, 1, caminho);
  } else {
    snprintf(secao, sizeof secao, "%05d", rede);
    ok = LeSecaoPadrao(secao, 2, caminho);
  }
  // A list cut short by lack of memory is emptied, so later lookups report it as not loaded.
  if (!ok) {
    g_padrao = std::vector<RegBandeiraPadrao>();
    return 0;
  }
  return habilitada;
}

extern "C" int CarregaTabelasBandeira(int flags, int rede) {
  // The default brands are reloaded on each call, even when the table load that follows answers
  // BANDEIRA_JA_CARREGADA.
  if (CarregaBandeirasPadrao(rede) != 1) return BANDEIRA_DESLIGADA;
  return CarregaTabelaBandeiras(flags);
}

extern "C" int ObtemBandeiraPadrao(int flags, const char *nome) {
  int t = Indice(flags);
  if (t < 0) return BANDEIRA_SELETOR_INVALIDO;
  if (g_padrao.empty()) return BANDEIRA_NAO_CARREGADA;
  if (nome == nullptr) return BANDEIRA_NAO_ENCONTRADA;
  // The comparison is exact and uses the stored, shortened name. Where several keys shortened to
  // the same name, the first one in the list answers.
  for (const RegBandeiraPadrao &e : g_padrao)
    if ((e.tabela == t || e.tabela == 2) && strcmp(e.nome, nome) == 0) return e.bandeira;
  return BANDEIRA_NAO_ENCONTRADA;
}

extern "C" void GravaBandeiraPadrao(int rede, int flags, const char *nome, int bandeira) {
  char secao[32], valor[16];
  if (rede == 125)
    snprintf(secao, sizeof secao, "%s-%05d", (flags & BANDEIRA_CREDITO) ? "Credito" : "Debito",
             rede);
  else
    snprintf(secao, sizeof secao, "%05d", rede);
  snprintf(valor, sizeof valor, "%d", bandeira);
  // Only the file changes; ObtemBandeiraPadrao sees the new value after the next
  // CarregaBandeirasPadrao.
  QD_InifileWriteString(secao, nome, valor, ArquivoPadrao());
}

// ---- Revised table ----------------------------------------------------------------------------

namespace {

// Owns `entradas`, an array from new[] that LiberaRevisao frees; null with n = 0 stands for an
// empty table.
struct TabelaRevisao {
  EntradaBandeira *entradas;
  size_t n;
};

// Lookups read the tables under the shared side; loading and unloading take the exclusive side,
// so an unload waits (woken, not polling) for the lookups under way and new ones wait for it.
std::shared_mutex g_trava;
bool g_carregada = false;    // under g_trava
TabelaRevisao g_revisao[2];  // credit, debit; written only under the exclusive side

// Also used after a failed load, when perhaps just the credit table was built; deleting a null
// pointer does nothing, so either state is fine. The caller holds the exclusive side.
void LiberaRevisao() {
  for (TabelaRevisao &t : g_revisao) {
    delete[] t.entradas;
    t = TabelaRevisao{nullptr, 0};
  }
}

// One table from the section's "key=value" list; an empty result leaves it empty. 0 or 12.
int MontaTabela(TabelaRevisao *tabela, const char *lista, const char *caminho) {
  try {
    std::vector<EntradaBandeira> entradas;
    for (const char *par = lista; *par != '\0'; par += strlen(par) + 1) {
      const char *igual = strchr(par, '=');
      if (igual == nullptr) continue;
      EntradaBandeira e{};
      e.bandeira = LeCodigo(igual + 1, strlen(igual + 1));
      // Entries with a bad code or range are skipped without any limit on their number, unlike in
      // the base load.
      if (e.bandeira < 0 ||
          LeChave(par, static_cast<size_t>(igual - par), kRegrasRevisao, &e.binInicial,
                  &e.binFinal) != Chave::Boa) {
        continue;
      }
      char chave[8];
      // LeCodigo has accepted exactly five digits here, so the text itself serves as the name's
      // key with its leading zeros kept. The name is stored in the entry, and lookups then need no
      // file access.
      snprintf(chave, sizeof chave, "%.5s", igual + 1);
      QD_InifileGetString("NomeBandeira", chave, "", e.nome, sizeof e.nome, caminho);
      entradas.push_back(e);
    }
    OrdenaFaixas(entradas);
    if (entradas.empty()) return 0;
    // If this allocation fails the table still holds null and 0, so the release done by
    // CarregaBandeiras stays valid.
    tabela->entradas = new EntradaBandeira[entradas.size()];
    std::copy(entradas.begin(), entradas.end(), tabela->entradas);
    tabela->n = entradas.size();
    return 0;
  } catch (const std::bad_alloc &) {
    return 12;
  }
}

// Builds both tables (the exclusive side held by the caller): 0, 1, 2 or 12.
int LeTabelas() {
  const char *caminho = ArquivoBandeiras();
  if (!BandeiraHabilitadaArquivo(caminho)) return 1;
  QD_STAT st;
  memset(&st, 0, sizeof st);
  if (QD_PathStat(&st, caminho, QD_STAT_SIZE) != 0 || st.size == 0) return 2;
  if (st.size > 0x7FFFFFF0u) return 12;
  // The file's size serves as the bound for either section's list, with two bytes added for the
  // terminators. The check above keeps the sum within 32 bits.
  uint32_t tamanho = static_cast<uint32_t>(st.size) + 2;
  try {
    std::vector<char> lista(tamanho, '\0');
    const char *secoes[] = {"Credito", "Debito"};
    for (int t = 0; t < 2; ++t) {
      QD_InifileGetSection(secoes[t], lista.data(), tamanho, caminho);
      int rc = MontaTabela(&g_revisao[t], lista.data(), caminho);
      if (rc != 0) return rc;
    }
    return 0;
  } catch (const std::bad_alloc &) {
    return 12;
  }
}

}  // namespace

extern "C" int CarregaBandeiras(void) {
  std::unique_lock<std::shared_mutex> trava(g_trava);
  // Tested again under the exclusive side: of several lookups that found nothing loaded, the first
  // one in builds the tables and the others return here.
  if (g_carregada) return 0;
  int rc = LeTabelas();
  if (rc != 0) {
    LiberaRevisao();
    return rc;
  }
  // Set even when both tables came out empty, so that lookups answer 2 instead of reading the file
  // each time.
  g_carregada = true;
  return 0;
}

extern "C" void DescarregaBandeiras(void) {
  std::unique_lock<std::shared_mutex> trava(g_trava);
  if (!g_carregada) return;
  LiberaRevisao();
  g_carregada = false;
}

extern "C" int ProcuraBandeira(int seletor, const char *bin, EntradaBandeira *entrada) {
  if (bin == nullptr || entrada == nullptr) return 22;
  uint32_t valor = 0;
  int rc = LeBin(bin, kRegrasRevisao, &valor);
  if (rc != 0) return rc;
  for (;;) {
    {
      // The inner block releases the shared side before CarregaBandeiras asks for the exclusive
      // one; a thread holding both would block itself.
      std::shared_lock<std::shared_mutex> trava(g_trava);
      if (g_carregada) {
        const EntradaBandeira *achada = nullptr;
        // Bit 0 of the selector asks for credit and bit 1 for debit. With 3 the credit table goes
        // first, and a hit there wins even over a narrower debit range.
        for (int t = 0; t < 2 && achada == nullptr; ++t) {
          if (seletor & (1 << t))
            achada = ProcuraFaixa(g_revisao[t].entradas, g_revisao[t].n, valor);
        }
        // The entry is copied while the lock is held, since an unload may free the array as soon
        // as it is released.
        if (achada != nullptr) *entrada = *achada;
        return achada != nullptr ? 0 : 2;
      }
    }
    // After loading, the loop goes back to test `g_carregada`, because another thread may unload
    // the tables before the shared side is taken again.
    rc = CarregaBandeiras();
    if (rc != 0) return rc;
  }
}

int revisao::ObtemBandeiraPorBin(int seletor, const char *bin) {
  EntradaBandeira e;
  int rc = ProcuraBandeira(seletor, bin, &e);
  // Brand codes are never negative, so the negated status stays distinct: not found comes back as
  // -2, an unreadable BIN as -84.
  return rc == 0 ? e.bandeira : -rc;
}

int ObtemNomeBandeiraPorBin(int seletor, const char *bin, char *saida, uint32_t tamanho) {
  if (saida == nullptr || tamanho == 0) return 22;
  EntradaBandeira e;
  int rc = ProcuraBandeira(seletor, bin, &e);
  // The output is emptied before the result is examined, so a failed lookup leaves an empty text;
  // a name longer than the buffer is cut and terminated.
  saida[0] = '\0';
  if (rc == 0) snprintf(saida, tamanho, "%s", e.nome);
  return rc;
}
