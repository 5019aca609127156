// Network capability flags, disabled reply items, port lists, the Tuvel merchant list and the
// re-entry lookup.

#include "servicos_rede.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>

#include "ini_tilbex.h"
#include "mensagem_pdv.h"
#include "qd_byteorder.h"

namespace {

// ---- Capability flags -------------------------------------------------------------------------

std::atomic<uint32_t> g_flags_rede[TLX_NUM_REDES];

bool RedeValida(int32_t rede) { return rede >= 1 && rede < TLX_NUM_REDES; }

// ---- Disabled reply items ---------------------------------------------------------------------

// Loaded once at start, before the threads that read it exist.
bool g_tipo_desabilitado[256];
bool g_algum_desabilitado = false;

// ---- Tuvel merchants --------------------------------------------------------------------------

char g_tuvel[TUVEL_MAX_EMPRESAS][PDV_TAM_EMPRESA];
int g_n_tuvel = 0;

// Compares at most 8 characters without regard to case. The limit matters because the entries of
// g_tuvel are stored without a NUL terminator.
int ComparaEmpresa(const char *a, const char *b) { return strncasecmp(a, b, PDV_TAM_EMPRESA); }

}  // namespace

extern "C" {

int LimpaTodasFlagsRede(void) {
  for (auto &f : g_flags_rede) f.store(0, std::memory_order_relaxed);
  return 1;
}

int LimpaFlagsRede(int32_t rede) {
  if (!RedeValida(rede)) return 0;
  g_flags_rede[rede].store(0, std::memory_order_relaxed);
  return 1;
}

int LigaFlagRede(int32_t rede, uint32_t bits) {
  if (!RedeValida(rede)) return 0;
  // The atomic OR keeps the bits already set, so two threads setting different bits cannot lose
  // each other's change.
  g_flags_rede[rede].fetch_or(bits, std::memory_order_relaxed);
  return 1;
}

uint32_t RedeTemFlag(int32_t rede, uint32_t bits) {
  if (!RedeValida(rede)) return 0;
  return g_flags_rede[rede].load(std::memory_order_relaxed) & bits;
}

void CarregaServicosDesabilitados(void) {
  memset(g_tipo_desabilitado, 0, sizeof g_tipo_desabilitado);
  g_algum_desabilitado = false;
  char valor[1024] = "";
  LeIniString("HabilitacaoServicos", "ServicosDesabilitados", "", valor, sizeof valor, GERAL_002);
  for (const char *p = valor; *p; ++p) {
    // Without the cast, a character above 0x7F would give a negative index where char is signed.
    g_tipo_desabilitado[static_cast<uint8_t>(*p)] = true;
    g_algum_desabilitado = true;
  }
}

int ServicoDesabilitado(uint8_t tipo) {
  return (g_algum_desabilitado && g_tipo_desabilitado[tipo]) ? 1 : 0;
}

void RetiraServicosDesabilitados(uint8_t *elemento, uint32_t *total) {
  const size_t cabeca = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
  if (!g_algum_desabilitado || elemento == nullptr || total == nullptr || *total < cabeca) return;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(elemento + PDV_TAM_PREFIXO_ELEMENTO);
  if (h->Codigo_trn == 0xFF) return;
  uint8_t *dados = elemento + cabeca;
  size_t tam_dados = PdvTamDados(h);
  size_t resto = *total - cabeca;  // bytes after the header, data and anything beyond it
  // A header that declares more data than the element holds is cut to what is there, so the walk
  // stays within *total.
  if (tam_dados > resto) tam_dados = resto;
  size_t pos = 0;
  ItemPdvInfo it;
  while (ItemPdvLe(dados, tam_dados, pos, &it)) {
    if (!g_tipo_desabilitado[it.tipo]) {
      pos += it.tamanho;
      continue;
    }
    // Closes the gap by moving everything behind the item, including bytes after the data area.
    // With resto 20, pos 5 and an item of 4 bytes, 11 bytes move from offset 9 to 5. pos stays,
    // because the next item now begins there.
    memmove(dados + pos, dados + pos + it.tamanho, resto - pos - it.tamanho);
    tam_dados -= it.tamanho;
    resto -= it.tamanho;
    PdvDefineTamDados(h, static_cast<uint16_t>(PdvTamDados(h) - it.tamanho));
    *total -= static_cast<uint32_t>(it.tamanho);
    // The data length, *total and this little-endian leading word must drop by the same amount, or
    // the reply would no longer agree with its own lengths.
    QD_PutUInt16Le(elemento, static_cast<uint16_t>(QD_LoadUInt16Le(elemento) - it.tamanho));
  }
}

int CarregaListaPortas(uint16_t portas[TLX_MAX_PORTAS], const char *texto) {
  if (portas == nullptr || texto == nullptr) return 0;
  int n = 0;
  const char *p = texto;
  while (*p && n < TLX_MAX_PORTAS) {
    // The usual decimal conversion: blanks, a sign, digits up to the first other character.
    const int32_t v = ValorInteiroPdv(p, strlen(p));
    // An unusable value ends the list instead of being skipped: "5001;0;5002" gives one port.
    if (v < 1 || v > 65535) break;
    portas[n++] = static_cast<uint16_t>(v);
    const char *sep = strchr(p, ';');
    if (sep == nullptr) break;
    p = sep + 1;
    if (*p == '\0') break;  // a trailing ';' ends the list
  }
  return n;
}

int CarregaEmpresasTuvel(void) {
  g_n_tuvel = 0;
  int entradas = LeIniInt("Empresa_00000000", "Entradas", 0, TUVEL_INI);
  for (int i = 0; i < entradas && g_n_tuvel < TUVEL_MAX_EMPRESAS; ++i) {
    char secao[48];
    snprintf(secao, sizeof secao, "EMPRESA_00000000_ENTRADA_%02d", i);
    char codigo[32] = "";
    LeIniString(secao, "EmpresaTEF", "", codigo, sizeof codigo, TUVEL_INI);
    // codigo is larger than a code, so an overlong value shows its excess length and is skipped
    // rather than cut to 8 characters.
    if (strlen(codigo) != PDV_TAM_EMPRESA) continue;
    char(*fim)[PDV_TAM_EMPRESA] = g_tuvel + g_n_tuvel;
    // Finds the first kept code not below the new one, which is both where a duplicate would be
    // and where the new code belongs.
    char(*lugar)[PDV_TAM_EMPRESA] =
        std::lower_bound(g_tuvel, fim, codigo, [](const char(&e)[PDV_TAM_EMPRESA], const char *c) {
          return ComparaEmpresa(e, c) < 0;
        });
    if (lugar != fim && ComparaEmpresa(*lugar, codigo) == 0) continue;
    // Shifts the larger codes up one place; the loop condition guarantees a free slot.
    memmove(lugar + 1, lugar, static_cast<size_t>(fim - lugar) * sizeof *lugar);
    memcpy(*lugar, codigo, PDV_TAM_EMPRESA);
    ++g_n_tuvel;
  }
  return g_n_tuvel;
}

int VerificaEmpresaTuvel(const char *empresa) {
  if (empresa == nullptr) return 0;
  char(*fim)[PDV_TAM_EMPRESA] = g_tuvel + g_n_tuvel;
  // The binary search depends on the order built by CarregaEmpresasTuvel and must use the same
  // comparison.
  char(*lugar)[PDV_TAM_EMPRESA] =
      std::lower_bound(g_tuvel, fim, empresa, [](const char(&e)[PDV_TAM_EMPRESA], const char *c) {
        return ComparaEmpresa(e, c) < 0;
      });
  return (lugar != fim && ComparaEmpresa(*lugar, empresa) == 0) ? 1 : 0;
}

// The first entry wins if a network appears twice. The pointer leads into the table itself, so
// writes through it change the table.
RegRedeReentrada *ProcuraRedeReentrada(int32_t rede) {
  for (int32_t i = 0; i < nRedesReentrada; ++i)
    if (TabRedeReentrada[i].rede == rede) return &TabRedeReentrada[i];
  return nullptr;
}

}  // extern "C"
