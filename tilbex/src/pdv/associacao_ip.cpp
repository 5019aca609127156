// associacao_ip: merchant and terminal codes from the PDV's IPv4 address, and the IP admission.
#include "associacao_ip.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "audit.h"
#include "conexoes.h"
#include "configuracao.h"
#include "ini_tilbex.h"
#include "qd_byteorder.h"
#include "soquete.h"
#include "tab_pdvs.h"

// Turns a PDV's IPv4 address into merchant and terminal codes and decides whether its connection
// is admitted. The loaders fill the settings and two fixed tables first; after that
// VerificaIpConexao drives each admission: exemption, then merchant, then terminal. A merchant
// comes from the absolute table, the subnet table or arithmetic on the address bits, in that
// order, and a terminal from its table or arithmetic. Subnet and terminal entries are read from
// tabip.ini on first use and kept in sorted caches, searched and extended under the routing-table
// semaphore, while the settings and fixed tables are read without it.
AssociacaoIpReg AssociacaoIp;

namespace {

// The code fills all 8 bytes with no terminator, so it is copied by length and never handled as a
// C string. The absolute table holds ip in network order, the two caches in host order.
struct ParIpCodigo {
  uint32_t ip;
  char codigo[8];
};

bool Menor(const ParIpCodigo &a, const ParIpCodigo &b) { return a.ip < b.ip; }

// Fixed capacities, static storage: the tables never grow past them.
ParIpCodigo g_absoluto[TLX_MAX_IP_ABSOLUTO];
int g_n_absoluto = 0;
ParIpCodigo g_subrede[TLX_MAX_SUBREDE_EMPRESA];
int g_n_subrede = 0;
ParIpCodigo g_terminais[TLX_MAX_IP_TERMINAL];
int g_n_terminais = 0;
uint32_t g_sem_conversao[TLX_MAX_IP_SEM_CONVERSAO];
int g_n_sem_conversao = 0;

// Binary search, so the table must be sorted by Menor and `ip` must be in that table's byte order.
// The pointer is good only until the next Insere, whose sort moves entries; cache callers copy the
// code out while they still hold the semaphore.
const ParIpCodigo *Busca(const ParIpCodigo *tabela, int n, uint32_t ip) {
  const ParIpCodigo *fim = tabela + n;
  const ParIpCodigo chave = {ip, {}};
  const ParIpCodigo *p = std::lower_bound(tabela, fim, chave, Menor);
  return p != fim && p->ip == ip ? p : nullptr;
}

// Adds a pair to a sorted cache when it has room.
void Insere(ParIpCodigo *tabela, int *n, int capacidade, uint32_t ip, const char *codigo) {
  // A full cache is no failure: the caller already has its code from the ini file, and later
  // lookups of that address just read the file again.
  if (*n >= capacidade) return;
  tabela[*n].ip = ip;
  memcpy(tabela[*n].codigo, codigo, 8);
  (*n)++;
  // Sorted again at each insertion because Busca relies on the order. Callers insert only after a
  // miss under the same hold of the semaphore, which keeps an address from entering twice.
  std::sort(tabela, tabela + *n, Menor);
}

// Holds the routing-table semaphore for a cache access, unless the caller holds it already.
struct TravaRoteamento {
  TravaRoteamento() : tomou_(!SemaforoRoteamentoPossuido()) {
    if (tomou_) ObtemSemaforoRoteamento();
  }
  ~TravaRoteamento() {
    if (tomou_) LiberaSemaforoRoteamento();
  }
  TravaRoteamento(const TravaRoteamento &) = delete;
  TravaRoteamento &operator=(const TravaRoteamento &) = delete;
  // Remembers whether this object took the semaphore, so that a caller who held it beforehand
  // still holds it after the destructor.
  bool tomou_;
};

void TextoHost(uint32_t host, char *saida, size_t tamanho) {
  snprintf(saida, tamanho, "%u.%u.%u.%u", (host >> 24) & 0xFF, (host >> 16) & 0xFF,
           (host >> 8) & 0xFF, host & 0xFF);
}

// A dotted mask setting in host order; 0 when empty or invalid.
uint32_t LeMascara(const char *chave) {
  char texto[16] = "";
  LeIniStringAudit(SECAO_ASSOCIACAO_IP, chave, "", texto, sizeof texto, TABIP_INI);
  if (texto[0] == 0) return 0;
  return InverteDword(ConverteEnderecoIp(texto));
}

// The bits of the isolating mask, moved down. A mask of 0 isolates nothing (a shift of 32 would
// be undefined).
uint32_t Isola(uint32_t valor, uint32_t mascara, int deslocamento) {
  if (deslocamento >= 32 || deslocamento < 0) return 0;
  return (valor & mascara) >> deslocamento;
}

int ObtemEmpresaSubRede(char empresa[8], uint32_t subrede) {
  TravaRoteamento trava;
  const ParIpCodigo *p = Busca(g_subrede, g_n_subrede, subrede);
  if (p != nullptr) {
    memcpy(empresa, p->codigo, 8);
    return 1;
  }
  char chave[20], valor[9] = "";
  TextoHost(subrede, chave, sizeof chave);
  LeIniString("TabSubRedeEmpresa", chave, "", valor, sizeof valor, TABIP_INI);
  if (strlen(valor) != 8) return 0;
  Insere(g_subrede, &g_n_subrede, TLX_MAX_SUBREDE_EMPRESA, subrede, valor);
  memcpy(empresa, valor, 8);
  return 1;
}

int CalculaEmpresaIp(char empresa[8], uint32_t m) {
  uint32_t v = Isola(m, AssociacaoIp.mascara_isolar_empresa, AssociacaoIp.deslocamento_empresa);
  char texto[16];
  int n = snprintf(texto, sizeof texto, "%8lu", static_cast<unsigned long>(v));
  // The width pads but does not cut: a value above 99999999 gives 9 or 10 characters and yields no
  // code.
  if (n != 8) return 0;
  memcpy(empresa, texto, 8);
  return 1;
}

int ObtemTerminalTabela(char terminal[8], uint32_t host) {
  TravaRoteamento trava;
  const ParIpCodigo *p = Busca(g_terminais, g_n_terminais, host);
  if (p != nullptr) {
    memcpy(terminal, p->codigo, 8);
    return 1;
  }
  char chave[20], valor[9] = "", codigo[16];
  TextoHost(host, chave, sizeof chave);
  LeIniString("TabIpTerminal", chave, "", valor, sizeof valor, TABIP_INI);
  // A 6-character value takes the configured prefix, and an 8-character one stands as it is. The
  // check below applies to the result, so a 6-character value with a prefix shorter than 2 gives
  // no code.
  if (strlen(valor) == 6) {
    snprintf(codigo, sizeof codigo, "%s%s", AssociacaoIp.prefixo_terminal, valor);
  } else {
    snprintf(codigo, sizeof codigo, "%s", valor);
  }
  if (strlen(codigo) != 8) return 0;
  Insere(g_terminais, &g_n_terminais, TLX_MAX_IP_TERMINAL, host, codigo);
  memcpy(terminal, codigo, 8);
  return 1;
}

int CalculaTerminalIp(char terminal[8], uint32_t host) {
  uint32_t v =
      Isola(host, AssociacaoIp.mascara_isolar_terminal, AssociacaoIp.deslocamento_terminal);
  char texto[24];
  int n = snprintf(texto, sizeof texto, "%2s%6lu", AssociacaoIp.prefixo_terminal,
                   static_cast<unsigned long>(v));
  // Six digits are the room after the prefix: 9 with prefix "AB" gives "AB", five blanks and "9",
  // while 1000000 makes 9 characters and is refused.
  if (n != 8) return 0;
  memcpy(terminal, texto, 8);
  return 1;
}

// Looks at the low 15 bits only, which must select table, computing or both. 0x8002 (mandatory,
// table) passes; 0x8000 alone does not, as it names no source.
bool TipoValido(int tipo) {
  int baixo = tipo & 0x7FFF;
  return baixo >= 1 && baixo <= 3;
}

}  // namespace

extern "C" {

uint32_t InverteDword(uint32_t v) {
  return QD_SwapUInt32(v);
}

int ContaZerosDireita(uint32_t mascara) {
  // Without this the loop would never end, as a zero mask has no set bit to stop at. For
  // 0x00FF0000 the loop gives 16.
  if (mascara == 0) return 32;
  int n = 0;
  while ((mascara & 1u) == 0) {
    mascara >>= 1;
    n++;
  }
  return n;
}

// Zeroing the counts is enough to empty the tables, since searches stop at them. It takes no
// semaphore, so no lookup may be running.
void ReiniciaAssociacaoIp(void) {
  memset(&AssociacaoIp, 0, sizeof AssociacaoIp);
  g_n_absoluto = 0;
  g_n_subrede = 0;
  g_n_terminais = 0;
  g_n_sem_conversao = 0;
}

void CarregaConversaoIpEmpresa(void) {
  AssociacaoIpReg &a = AssociacaoIp;
  a.salva_ip_empresa_terminal = LeIniIntAudit("Geral", "SalvaIpEmpresaTerminal", 0, TILBEX_INI);
  a.pode_obter_ip_codigo_empresa =
      LeIniIntAudit("Geral", "PodeObterIpCodigoEmpresa", 0, TABIP_INI);
  // Off until the settings prove usable: each early return below leaves the conversion off, and
  // the type is stored only after the masks are read.
  a.tipo_empresa = 0;
  if (LeIniIntAudit(SECAO_ASSOCIACAO_IP, "ConverteIpEmpresa", 0, TABIP_INI) == 0) return;
  int tipo = LeIniIntAudit(SECAO_ASSOCIACAO_IP, "TipoConversaoEmpresa", 0, TABIP_INI);
  if (!TipoValido(tipo)) return;
  a.mascara_subrede_empresa = LeMascara("MascaraSubRedeEmpresa");
  if (a.mascara_subrede_empresa == 0) return;
  a.mascara_secundaria_empresa = LeMascara("MascaraSecundariaSubRedeEmpresa");
  a.mascara_isolar_empresa = LeMascara("MascaraIsolarEmpresa");
  a.tipo_empresa = static_cast<uint32_t>(tipo) & 0xFFFFu;
  // Computing alone with no isolating mask leaves the shift untouched; Isola gives 0 for a zero
  // mask whatever the shift.
  if (!((a.tipo_empresa & 0x7FFFu) == CONVERSAO_IP_CALCULA && a.mascara_isolar_empresa == 0)) {
    a.deslocamento_empresa = ContaZerosDireita(a.mascara_isolar_empresa);
  }
}

void CarregaConversaoIpTerminal(void) {
  AssociacaoIpReg &a = AssociacaoIp;
  a.tipo_terminal = 0;
  if (LeIniIntAudit(SECAO_ASSOCIACAO_IP, "ConverteIpTerminal", 0, TABIP_INI) == 0) return;
  int tipo = LeIniIntAudit(SECAO_ASSOCIACAO_IP, "TipoConversaoTerminal", 0, TABIP_INI);
  if (!TipoValido(tipo)) return;
  a.mascara_isolar_terminal = LeMascara("MascaraIsolarTerminal");
  LeIniStringAudit(SECAO_ASSOCIACAO_IP, "PrefixoTerminal", "", a.prefixo_terminal,
                   sizeof a.prefixo_terminal, TABIP_INI);
  a.tipo_terminal = static_cast<uint32_t>(tipo) & 0xFFFFu;
  if (!((a.tipo_terminal & 0x7FFFu) == CONVERSAO_IP_CALCULA && a.mascara_isolar_terminal == 0)) {
    a.deslocamento_terminal = ContaZerosDireita(a.mascara_isolar_terminal);
  }
}

void CarregaIpSemConversao(void) {
  g_n_sem_conversao = 0;
  // Keys run from "000" to "019". Gaps and unusable values are skipped and the rest packed
  // together, so the count, not the key, bounds the scan in IpSemConversao.
  for (int i = 0; i < TLX_MAX_IP_SEM_CONVERSAO; i++) {
    char chave[8], valor[32] = "";
    snprintf(chave, sizeof chave, "%03d", i);
    LeIniString("TabIpSemConversao", chave, "", valor, sizeof valor, TABIP_INI);
    uint32_t ip = valor[0] != 0 ? ConverteEnderecoIp(valor) : 0;
    if (ip != 0) g_sem_conversao[g_n_sem_conversao++] = ip;
  }
}

void CarregaIpAbsoluto(void) {
  static const char kSecao[] = "TabIpEmpresaTerminalAbsoluto";
  g_n_absoluto = 0;
  char chaves[3001] = {};
  // With a null key the call gives the section's key names, each ended by a NUL and the list by an
  // empty name, which is how the loop walks them. Here the keys are the addresses.
  int n = LeIniString(kSecao, nullptr, "", chaves, sizeof chaves, TABIP_INI);
  if (n <= 0) return;
  for (const char *chave = chaves; *chave != 0 && chave < chaves + sizeof chaves;
       chave += strlen(chave) + 1) {
    if (g_n_absoluto >= TLX_MAX_IP_ABSOLUTO) break;
    uint32_t ip = ConverteEnderecoIp(chave);
    if (ip == 0) continue;
    char valor[9] = "";
    LeIniString(kSecao, chave, "", valor, sizeof valor, TABIP_INI);
    if (strlen(valor) != 8) continue;
    g_absoluto[g_n_absoluto].ip = ip;
    memcpy(g_absoluto[g_n_absoluto].codigo, valor, 8);
    g_n_absoluto++;
  }
  // One sort after loading is enough, as this table does not change afterwards and is searched
  // without a lock.
  std::sort(g_absoluto, g_absoluto + g_n_absoluto, Menor);
}

int ConversaoEmpresaAtiva(void) { return AssociacaoIp.tipo_empresa != 0; }
int ConversaoEmpresaObrigatoria(void) {
  return (AssociacaoIp.tipo_empresa & CONVERSAO_IP_OBRIGATORIA) != 0;
}
int ConversaoTerminalAtiva(void) { return AssociacaoIp.tipo_terminal != 0; }
int ConversaoTerminalObrigatoria(void) {
  return (AssociacaoIp.tipo_terminal & CONVERSAO_IP_OBRIGATORIA) != 0;
}

int IpSemConversao(uint32_t ip) {
  for (int i = 0; i < g_n_sem_conversao; i++) {
    if (g_sem_conversao[i] == ip) return 1;
  }
  return 0;
}

int ObtemEmpresaPorIp(char empresa[8], uint32_t ip) {
  if (g_n_absoluto > 0) {
    const ParIpCodigo *p = Busca(g_absoluto, g_n_absoluto, ip);
    if (p != nullptr) {
      memcpy(empresa, p->codigo, 8);
      return 1;
    }
  }
  const AssociacaoIpReg &a = AssociacaoIp;
  uint32_t host = InverteDword(ip);
  uint32_t m = host & a.mascara_subrede_empresa;
  if (a.tipo_empresa & CONVERSAO_IP_TABELA) {
    if (ObtemEmpresaSubRede(empresa, m)) return 1;
    // The secondary mask is tried on the whole address, not on `m`, so it may keep bits the first
    // mask cleared.
    if (a.mascara_secundaria_empresa != 0 &&
        ObtemEmpresaSubRede(empresa, host & a.mascara_secundaria_empresa)) {
      return 1;
    }
  }
  // Reached with both bits set only when the tables gave nothing. It uses the primary mask's
  // subnet even if a secondary one is configured.
  if (a.tipo_empresa & CONVERSAO_IP_CALCULA) return CalculaEmpresaIp(empresa, m);
  return 0;
}

int ObtemTerminalPorIp(char terminal[8], uint32_t ip, const char *ip_texto) {
  (void)ip_texto;
  uint32_t host = InverteDword(ip);
  if ((AssociacaoIp.tipo_terminal & CONVERSAO_IP_TABELA) && ObtemTerminalTabela(terminal, host)) {
    return 1;
  }
  if (AssociacaoIp.tipo_terminal & CONVERSAO_IP_CALCULA) return CalculaTerminalIp(terminal, host);
  return 0;
}

void GravaAuditConfiguracaoIp(void) {
  const AssociacaoIpReg &a = AssociacaoIp;
  char texto[128];
  if (ConversaoEmpresaAtiva()) {
    int n = snprintf(texto, sizeof texto, "%x/%lx/%lx/%lx/%d", a.tipo_empresa,
                     static_cast<unsigned long>(a.mascara_subrede_empresa),
                     static_cast<unsigned long>(a.mascara_secundaria_empresa),
                     static_cast<unsigned long>(a.mascara_isolar_empresa),
                     a.deslocamento_empresa);
    GravaAuditPdv(0, n, texto, 0, 0, 0);
  }
  if (ConversaoTerminalAtiva()) {
    int n = snprintf(texto, sizeof texto, "%x/%lx/%d/%s", a.tipo_terminal,
                     static_cast<unsigned long>(a.mascara_isolar_terminal),
                     a.deslocamento_terminal, a.prefixo_terminal);
    GravaAuditPdv(0, n, texto, 0, 0, 0);
  }
}

int VerificaIpConexao(char empresa[9], char terminal[9], uint32_t ip, const char *ip_texto) {
  // All 9 bytes are cleared because the lookups write 8 without a terminator; the ninth stays as
  // the NUL, and a code not found stays an empty string.
  memset(empresa, 0, 9);
  memset(terminal, 0, 9);
  if (IpSemConversao(ip)) return 0;
  // The order of the tests matters: the lookup runs only when the conversion is on, and its
  // failure counts only when mandatory. An optional conversion that fails admits the connection
  // with an empty code.
  if (ConversaoEmpresaAtiva() && !ObtemEmpresaPorIp(empresa, ip) &&
      ConversaoEmpresaObrigatoria()) {
    if (AssociacaoIp.pode_obter_ip_codigo_empresa) {
      // The connection goes on to the terminal check, which can still refuse it.
      empresa[0] = '&';
    } else {
      MsgOperadorConexoes("%s %s ", TextoCatalogoConexoes("MsgIpSemEmpresa"), ip_texto);
      return 1;
    }
  }
  if (ConversaoTerminalAtiva() && !ObtemTerminalPorIp(terminal, ip, ip_texto) &&
      ConversaoTerminalObrigatoria()) {
    MsgOperadorConexoes("%s %s ", TextoCatalogoConexoes("MsgIpSemTerminal"), ip_texto);
    return 1;
  }
  return 0;
}

}  // extern "C"
