// AID routing from MultiBandeira.ini: see emv_rotas.h.
#include "emv_rotas.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "emv_comum.h"

namespace {

// Turns one merchant's ini file into routes that say which network handles an AID. Both table
// loaders share one walk over a section's keys and differ only in the function that fills an
// entry: the new layout reads the networks straight from the AID's value, the old one goes through
// a product number to a second section. The single-AID functions open the file, use the same
// readers and close it. Lookup then works on the filled table alone, and the fixed routes below
// are a separate lookup that reads no file.
constexpr struct {
  const char *aid;
  int32_t rede;
} kRotasEmbutidas[] = {{"A0000000031010", 125},
                       {"A0000000032010", 125},
                       {"A0000000041010", 5},
                       {"A0000000043060", 5}};

// A decimal number as the C library reads one: blanks, a sign, digits (none: 0).
int32_t Decimal(const std::string &texto) { return static_cast<int32_t>(strtol(texto.c_str(), nullptr, 10)); }

// The entry is cleared and its contactless network set to -1 before the length test, so a refused
// AID still leaves a defined entry. An empty value reads as 0 and gives one network, 0, with a
// true result; only a list that starts with a negative number gives false.
bool PreencheRotaNova(RotaAid *rota, const char *aid, const IniEmvLido *ini) {
  memset(rota, 0, sizeof *rota);
  rota->rede_ctls = -1;
  size_t n = strlen(aid);
  if (n == 0 || n > EMV_TAM_PREFIXO) return false;
  rota->tamanho = static_cast<int32_t>(n);
  memcpy(rota->prefixo, aid, n + 1);
  std::string valor = ValorIniEmv(ini, "Aid_Rota", aid);
  if (valor.size() > 25) valor.resize(25);
  size_t inicio = 0;
  // The test is `<=` so that an empty last piece is still read: "125;" gives 125 and then 0,
  // "125;5" gives 125 and 5, and "125;-1;5" gives 125 alone.
  while (rota->quantidade < EMV_MAX_REDES_ROTA && inicio <= valor.size()) {
    size_t fim = valor.find(';', inicio);
    if (fim == std::string::npos) fim = valor.size();
    int32_t rede = Decimal(valor.substr(inicio, fim - inicio));
    if (rede < 0) break;
    rota->redes[rota->quantidade++] = rede;
    if (rede == 0 || fim == valor.size()) break;
    inicio = fim + 1;
  }
  std::string ctls = ValorIniEmv(ini, "Aid_Ctls", aid);
  if (!ctls.empty()) rota->rede_ctls = Decimal(ctls);
  return rota->quantidade > 0;
}

// Goes from AID to product to network. A value "3;2" looks up key "3" in [QuemProcessaDebito], a
// plain "3" looks it up in [QuemProcessa], and a kind above 3 also uses [QuemProcessa]. A product
// or a given kind that is not positive ends with 0.
int32_t QuemProcessaAntigo(const char *aid, const IniEmvLido *ini) {
  if (strlen(aid) >= 33) return 0;
  std::string valor = ValorIniEmv(ini, "Aid", aid);
  if (valor.size() > 16) valor.resize(16);
  if (valor.empty()) return 0;
  size_t ponto = valor.find(';');
  int32_t produto = Decimal(valor.substr(0, ponto));
  if (produto <= 0) return 0;
  int32_t tipo = ponto == std::string::npos ? -1 : Decimal(valor.substr(ponto + 1));
  const char *secao = "QuemProcessa";
  if (ponto != std::string::npos) {
    if (tipo <= 0) return 0;
    secao = tipo == 1 ? "QuemProcessaCredito" : tipo == 2 ? "QuemProcessaDebito"
            : tipo == 3 ? "QuemProcessaVoucher" : "QuemProcessa";
  }
  char chave[16];
  // The key is printed again from the number, so a product written "007" is looked up as "7".
  snprintf(chave, sizeof chave, "%d", produto);
  std::string rede = ValorIniEmv(ini, secao, chave);
  return rede.empty() ? 0 : Decimal(rede);
}

// The routes from the section's keys through `preenche`, at most 100.
template <typename Preenche>
int CarregaRotas(RotaAid *tabela, const char *arquivo, const char *secao, Preenche preenche) {
  IniEmvLido *ini = AbreIniEmv(arquivo);
  int total = ContaChavesIniEmv(ini, secao);
  int quantidade = 0, desprezadas = 0;
  for (int i = 0; i < total; ++i) {
    const char *aid = ChaveIniEmv(ini, secao, i);
    RotaAid rota;
    if (!preenche(&rota, aid, ini)) continue;
    // The walk goes on after the table is full so that the audit record carries the whole count:
    // 130 usable keys give 100 routes and 30 left out. Keys refused by `preenche` are not counted.
    if (quantidade >= EMV_MAX_ROTAS) {
      ++desprezadas;
      continue;
    }
    tabela[quantidade++] = rota;
  }
  FechaIniEmv(ini);
  if (desprezadas > 0) {
    char numero[16];
    snprintf(numero, sizeof numero, "%d", desprezadas);
    AuditaTabelaEmv("Rotas AID desprezadas", numero, arquivo);
  }
  return quantidade;
}

}  // namespace

extern "C" {

int ObtemQuemProcessaNovo(RotaAid *rota, const char *aid, const char *arquivo) {
  if (rota == nullptr || aid == nullptr) return 0;
  IniEmvLido *ini = AbreIniEmv(arquivo);
  bool tem = PreencheRotaNova(rota, aid, ini);
  FechaIniEmv(ini);
  return tem ? 1 : 0;
}

int32_t ObtemQuemProcessaAntigo(const char *aid, const char *arquivo) {
  if (aid == nullptr) return 0;
  IniEmvLido *ini = AbreIniEmv(arquivo);
  int32_t rede = QuemProcessaAntigo(aid, ini);
  FechaIniEmv(ini);
  return rede;
}

int CarregaRotasAidNovo(RotaAid tabela[EMV_MAX_ROTAS], const char *arquivo) {
  return CarregaRotas(tabela, arquivo, "Aid_Rota", PreencheRotaNova);
}

int CarregaRotasAidAntigo(RotaAid tabela[EMV_MAX_ROTAS], const char *arquivo) {
  return CarregaRotas(tabela, arquivo, "Aid",
                      [](RotaAid *rota, const char *aid, const IniEmvLido *ini) {
                        size_t n = strlen(aid);
                        int32_t rede = QuemProcessaAntigo(aid, ini);
                        if (rede <= 0 || n == 0 || n > EMV_TAM_PREFIXO) return false;
                        memset(rota, 0, sizeof *rota);
                        rota->tamanho = static_cast<int32_t>(n);
                        memcpy(rota->prefixo, aid, n + 1);
                        rota->quantidade = 1;
                        rota->redes[0] = rede;
                        rota->rede_ctls = -1;
                        return true;
                      });
}

const RotaAid *ProcuraRotaAid(const RotaAid *tabela, int32_t quantidade, const char *aid,
                              int32_t tamanho) {
  if (tabela == nullptr || aid == nullptr || tamanho <= 0) return nullptr;
  for (int32_t i = 0; i < quantidade; ++i) {
    const RotaAid &r = tabela[i];
    // The entry must be as long as the AID or longer: a 14-character AID finds a 16-character
    // prefix that begins with it, but not a 10-character one. Table order decides between several
    // matches.
    if (r.tamanho >= tamanho && strncmp(r.prefixo, aid, static_cast<size_t>(tamanho)) == 0)
      return &r;
  }
  return nullptr;
}

int32_t RotaAidEmbutida(const char *aid) {
  if (aid == nullptr) return -1;
  // An AID longer than 14 characters can match, as in "A000000003101003" giving 125; a shorter one
  // cannot, because the comparison stops at its end.
  for (const auto &r : kRotasEmbutidas)
    if (strncmp(aid, r.aid, 14) == 0) return r.rede;
  return -1;
}

}  // extern "C"
