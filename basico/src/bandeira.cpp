// bandeira: card-brand tables (see bandeira.h).
#include "bandeira.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "qd_inifile.h"
#include "raiz_produto.h"

namespace {

constexpr uint32_t kTamListaChaves = 105000;
constexpr uint32_t kTamListaPadrao = 128000;
constexpr int kMaxChavesRuins = 21;

struct Tabela {
  bool carregada = false;
  std::vector<RegBandeira> entradas;
};

Tabela g_tabelas[2];  // credit, debit
std::vector<RegBandeiraPadrao> g_padrao;

// 0 for credit, 1 for debit, -1 for a bad selector.
int Indice(int flags) {
  if (flags == BANDEIRA_CREDITO) return 0;
  if (flags == BANDEIRA_DEBITO) return 1;
  return -1;
}

const char *Arquivo() { return PathRelativoRaiz(BANDEIRA_ARQUIVO); }
const char *ArquivoPadrao() { return PathRelativoRaiz(BANDEIRA_ARQUIVO_PADRAO); }

// A pattern: 1 to 9 digits or '?'.
bool PadraoValido(const std::string &p) {
  if (p.empty() || p.size() > 9) return false;
  for (char c : p)
    if (c != '?' && (c < '0' || c > '9')) return false;
  return true;
}

// The pattern padded to nine digits, '?' and missing positions taking `enche`.
uint32_t Completa(const std::string &p, char enche) {
  uint32_t v = 0;
  for (size_t i = 0; i < 9; ++i) {
    char c = i < p.size() && p[i] != '?' ? p[i] : enche;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

enum class Chave { Boa, Ruim, Ignorada };

// Splits "first-last" (any run of '-' separating) into the range.
Chave LeChave(const char *chave, uint32_t *inicio, uint32_t *fim) {
  std::string texto(chave);
  size_t traco = texto.find('-');
  std::string primeiro = texto.substr(0, traco), segundo;
  if (traco != std::string::npos) {
    size_t depois = texto.find_first_not_of('-', traco);
    if (depois != std::string::npos) segundo = texto.substr(depois);
  }
  if (primeiro.empty() || primeiro.size() > 9) return Chave::Ignorada;
  if (!PadraoValido(primeiro)) return Chave::Ruim;
  if (!PadraoValido(segundo)) segundo = primeiro;
  *inicio = Completa(primeiro, '0');
  *fim = Completa(segundo, '9');
  return *fim < *inicio ? Chave::Ruim : Chave::Boa;
}

}  // namespace

extern "C" int BandeiraHabilitadaArquivo(const char *caminho) {
  char valor[8];
  QD_InifileGetString("Geral", "HabilitaBandeira", "0", valor, sizeof valor, caminho);
  return strcmp(valor, "1") == 0 ? 1 : 0;
}

extern "C" int BandeiraHabilitada(void) { return BandeiraHabilitadaArquivo(Arquivo()); }

extern "C" int CarregaTabelaBandeirasArquivo(int flags, const char *caminho) {
  if (!BandeiraHabilitadaArquivo(caminho)) return BANDEIRA_DESLIGADA;
  int t = Indice(flags);
  if (t < 0) return BANDEIRA_SELETOR_INVALIDO;
  Tabela &tabela = g_tabelas[t];
  if (tabela.carregada) return BANDEIRA_JA_CARREGADA;
  const char *secao = t == 0 ? "Credito" : "Debito";
  try {
    std::vector<char> chaves(kTamListaChaves + 2, '\0');
    if (QD_InifileGetKeys(secao, chaves.data(), kTamListaChaves, caminho) == 0)
      return BANDEIRA_SEM_ENTRADAS;
    std::vector<RegBandeira> entradas;
    int ruins = 0;
    for (const char *k = chaves.data(); *k != '\0' && ruins < kMaxChavesRuins &&
                                        entradas.size() < BANDEIRA_MAX_ENTRADAS;
         k += strlen(k) + 1) {
      char valor[9];
      uint32_t n = QD_InifileGetString(secao, k, "", valor, sizeof valor, caminho);
      if (n != 5) {
        ++ruins;
        continue;
      }
      uint32_t inicio = 0, fim = 0;
      Chave c = LeChave(k, &inicio, &fim);
      if (c == Chave::Ignorada) continue;
      if (c == Chave::Ruim) {
        ++ruins;
        continue;
      }
      int codigo = 0;
      bool numerico = true;
      for (int i = 0; i < 5; ++i) {
        if (valor[i] < '0' || valor[i] > '9') numerico = false;
        codigo = codigo * 10 + (valor[i] - '0');
      }
      if (!numerico) {  // a brand code that is no number would name some other brand
        ++ruins;
        continue;
      }
      entradas.push_back(RegBandeira{codigo, t, inicio, fim, fim - inicio});
    }
    if (entradas.empty()) return BANDEIRA_SEM_ENTRADAS;
    std::stable_sort(entradas.begin(), entradas.end(),
                     [](const RegBandeira &a, const RegBandeira &b) {
                       if (a.largura != b.largura) return a.largura < b.largura;
                       return a.binInicial < b.binInicial;
                     });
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
  return CarregaTabelaBandeirasArquivo(flags, Arquivo());
}

extern "C" int ObtemBandeiraPorBin(int flags, const char *bin) {
  if (bin == nullptr) return BANDEIRA_NAO_ENCONTRADA;
  uint32_t valor = 0;
  for (int i = 0; i < 9; ++i) {
    if (bin[i] < '0' || bin[i] > '9') return BANDEIRA_NAO_ENCONTRADA;
    valor = valor * 10 + static_cast<uint32_t>(bin[i] - '0');
  }
  int t = Indice(flags);
  if (t < 0) return BANDEIRA_SELETOR_INVALIDO;
  const Tabela &tabela = g_tabelas[t];
  if (!tabela.carregada) return BANDEIRA_NAO_CARREGADA;
  for (const RegBandeira &e : tabela.entradas)
    if (e.binInicial <= valor && valor <= e.binFinal) return e.bandeira;
  return BANDEIRA_NAO_ENCONTRADA;
}

extern "C" int ObtemNomeBandeira(int bandeira, char *saida) {
  if (saida == nullptr) return BANDEIRA_SAIDA_NULA;
  if (bandeira < 0) return bandeira;
  char chave[16];
  snprintf(chave, sizeof chave, "%05u", static_cast<unsigned>(bandeira));
  uint32_t n =
      QD_InifileGetString("NomeBandeira", chave, "", saida, BANDEIRA_TAM_NOME, Arquivo());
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
  tabela.entradas = std::vector<RegBandeira>();
  tabela.carregada = false;
  return 0;
}

extern "C" int ObtemEntradasBandeira(int flags, const RegBandeira **entradas) {
  int t = Indice(flags);
  if (t < 0) return BANDEIRA_SELETOR_INVALIDO;
  if (!g_tabelas[t].carregada) return BANDEIRA_NAO_CARREGADA;
  if (entradas != nullptr) *entradas = g_tabelas[t].entradas.data();
  return static_cast<int>(g_tabelas[t].entradas.size());
}

// ---- Default brands ---------------------------------------------------------------------------

namespace {

// Appends the keys of one section; false when memory ran out.
bool LeSecaoPadrao(const char *secao, int32_t tabela, const char *caminho) {
  try {
    std::vector<char> chaves(kTamListaPadrao + 2, '\0');
    QD_InifileGetKeys(secao, chaves.data(), kTamListaPadrao, caminho);
    for (const char *k = chaves.data(); *k != '\0' && g_padrao.size() < BANDEIRA_MAX_PADRAO;
         k += strlen(k) + 1) {
      RegBandeiraPadrao e{};
      size_t n = 0;
      while (n < 20 && k[n] != '\0' && k[n] != '?') ++n;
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
  g_padrao = std::vector<RegBandeiraPadrao>();
  const char *caminho = ArquivoPadrao();
  char secao[32];
  bool ok;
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
  if (!ok) {
    g_padrao = std::vector<RegBandeiraPadrao>();
    return 0;
  }
  return habilitada;
}

extern "C" int CarregaTabelasBandeira(int flags, int rede) {
  if (CarregaBandeirasPadrao(rede) != 1) return BANDEIRA_DESLIGADA;
  return CarregaTabelaBandeiras(flags);
}

extern "C" int ObtemBandeiraPadrao(int flags, const char *nome) {
  int t = Indice(flags);
  if (t < 0) return BANDEIRA_SELETOR_INVALIDO;
  if (g_padrao.empty()) return BANDEIRA_NAO_CARREGADA;
  if (nome == nullptr) return BANDEIRA_NAO_ENCONTRADA;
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
  QD_InifileWriteString(secao, nome, valor, ArquivoPadrao());
}
