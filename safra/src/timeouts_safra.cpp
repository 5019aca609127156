// timeouts_safra: the time-out table (see timeouts_safra.h).
#include "timeouts_safra.h"

#include <stddef.h>
#include <string.h>

#include <vector>

#include "nbibllog.h"
#include "qd_mem.h"
#include "tab_pendentes.h"
#include "trace_safra.h"

namespace safra {

// Tracks transactions that await a host answer until they are answered or expire. Entries live in
// this fixed array, which the generic TabPendentes routines handle through the descriptor kTabela.
// Reversals, code 8, that found no place wait in g_semLugar, and AcolheDesfazimentosSemLugar later
// moves them into the table or hands the expired ones to its callback. Ordinary transactions are
// refused while the kept reversals would need the remaining places. Code that asks whether an
// answer is awaited must look in both stores, as AguardaResposta does.
EntradaTimeout g_tabTimeout[SAFRA_MAX_TIMEOUTS];
// The entries in use are 0 to g_numTimeouts - 1, and the loops below rely on there being no gaps.
uint16_t g_numTimeouts;

namespace {

template <size_t N>
void Copia(char (&destino)[N], const char *texto) {
  // Copies at most N - 1 characters and writes no NUL, so the destination must be zeroed
  // beforehand. A null text leaves it unchanged.
  if (texto != nullptr) memcpy(destino, texto, strnlen(texto, N - 1));
}

// The generic table knows entries only as bytes, so it needs this function to free the message
// copy that an entry owns.
void LiberaEntrada(void *entrada) { QD_MemFree(static_cast<EntradaTimeout *>(entrada)->msgSalva); }

// The widths are those of the keys without their NUL; the 6 and 15 must agree with the comparisons
// in GuardadoSemLugar.
const TabPendentes kTabela = {
    g_tabTimeout, sizeof(EntradaTimeout), SAFRA_MAX_TIMEOUTS, &g_numTimeouts,
    offsetof(EntradaTimeout, expiracao),
    {offsetof(EntradaTimeout, terminal), 8}, {offsetof(EntradaTimeout, empresa), 8},
    {offsetof(EntradaTimeout, nsu), 6},      {offsetof(EntradaTimeout, estabelecimento), 15},
    LiberaEntrada,
};

// The reversals kept without an entry, in the order they were kept, and whether the full table
// was named since the keep was last found empty.
std::vector<DesfazimentoSemLugar> g_semLugar;
bool g_cheiaNomeada = false;

bool MesmaChave(const char *campo, const char *texto, size_t largura) {
  return texto != nullptr && strncmp(campo, texto, largura) == 0;
}

// NSU and merchant together identify a reversal. The pointer is valid only until g_semLugar
// changes.
DesfazimentoSemLugar *GuardadoSemLugar(const char *nsu, const char *estabelecimento) {
  for (DesfazimentoSemLugar &d : g_semLugar)
    if (MesmaChave(d.nsu, nsu, 6) && MesmaChave(d.estabelecimento, estabelecimento, 15)) return &d;
  return nullptr;
}

}  // namespace

int64_t SegundosTimeout(void) { return TabPendentesSegundos(); }

int InsereTimeout(const char *terminal, const char *nsu, uint16_t timeout,
                  const char *empresa, uint8_t codigoTrn, const char *data,
                  const char *estabelecimento, uint16_t tamSalva, const void *msgSalva,
                  const char *sequenciaCartao, const char *criptograma,
                  DadosTrnSafra *dados, int32_t respondeExpiracao) {
  if (g_numTimeouts >= SAFRA_MAX_TIMEOUTS) return 0;
  // Leaves a place for each kept reversal. With a limit of 100, 97 entries and 3 kept reversals, a
  // new sale is refused, while a reversal still enters.
  if (codigoTrn != 8 && g_numTimeouts + g_semLugar.size() >= SAFRA_MAX_TIMEOUTS) return 0;
  uint8_t *copia = nullptr;
  if (tamSalva > 0 && msgSalva != nullptr) {
    // The entry keeps its own copy, so the caller may reuse its buffer. It is allocated before the
    // insertion, so lack of memory leaves the table unchanged.
    copia = static_cast<uint8_t *>(QD_MemMalloc(tamSalva));
    if (copia == nullptr) return 0;
    memcpy(copia, msgSalva, tamSalva);
  }
  auto *e = static_cast<EntradaTimeout *>(
      TabPendentesInsere(&kTabela, timeout, terminal, empresa, nsu, estabelecimento));
  if (e == nullptr) {
    // No entry took ownership of the copy, so it has to be freed here.
    QD_MemFree(copia);
    return 0;
  }
  e->codigoTrn = codigoTrn;
  Copia(e->data, data);
  e->timeout = timeout;
  e->tamSalva = copia != nullptr ? tamSalva : 0;
  e->msgSalva = copia;
  Copia(e->sequenciaCartao, sequenciaCartao);
  Copia(e->criptograma, criptograma);
  if (dados != nullptr) {
    Copia(e->portador, dados->portador);
    Copia(e->rotuloCartao, dados->rotuloCartao);
    Copia(e->rotuloAplicacao, dados->rotuloAplicacao);
    Copia(e->nomePreferencial, dados->nomePreferencial);
    // This also changes the caller's data: a '1' in the sixth position of the entry mode sets
    // pinEnviado, and another value leaves the flag as it was.
    if (dados->codigoModoEntrada[5] == '1') dados->pinEnviado = 1;
    e->pinEnviado = dados->pinEnviado;
    Copia(e->modoEntrada, dados->codigoModoEntrada);
    Copia(e->aid, dados->aid);
    Copia(e->posDataCode, dados->posDataCode);
    Copia(e->indiceTabelaEmissor, dados->indiceTabelaEmissor);
  }
  e->respondeExpiracao = respondeExpiracao;
  return 1;
}

void RemoveTimeout(int indice) {
  // Without the range test the 16-bit cast would turn index 65536 into 0 and remove another
  // transaction's entry.
  if (indice >= 0 && indice <= UINT16_MAX) TabPendentesRemove(&kTabela, static_cast<uint16_t>(indice));
}

int ProcuraTimeout(int tipo, const char *chave1, const char *chave2, int *indice) {
  uint16_t i = 0;
  if (!TabPendentesProcura(&kTabela, tipo, chave1, chave2, &i)) return 0;
  // Written only on a match, so the caller's index keeps its value when nothing is found; a null
  // indice asks only whether the entry exists.
  if (indice != nullptr) *indice = i;
  return 1;
}

int ProcuraTrnDoTerminal(const char *terminal, const char *empresa, int semVerificacao,
                         int *indice) {
  if (terminal == nullptr || empresa == nullptr) return 0;
  for (uint16_t i = 0; i < g_numTimeouts; ++i) {
    const EntradaTimeout &e = g_tabTimeout[i];
    // Reversals never count as the terminal's transaction, and semVerificacao leaves out code 1 as
    // well.
    if (e.codigoTrn == 8 || (semVerificacao && e.codigoTrn == 1)) continue;
    if (MesmaChave(e.terminal, terminal, 8) && MesmaChave(e.empresa, empresa, 8)) {
      if (indice != nullptr) *indice = i;
      return 1;
    }
  }
  return 0;
}

// Both stores and the flag are reset together, so the next reversal without a place is reported
// again.
void EsvaziaTabTimeout(void) {
  TabPendentesEsvazia(&kTabela);
  g_semLugar.clear();
  g_cheiaNomeada = false;
}

int ProximoTimeoutExpirado(uint16_t desde, int64_t agora, uint16_t *indice) {
  return TabPendentesProximaExpirada(&kTabela, desde, agora, indice);
}

int EmpresaComTrnPendenteSafra(const char *empresa) {
  return TabPendentesTemEmpresa(&kTabela, empresa);
}

// Gives every reversal in both stores the same deadline; a time already past makes them all due.
// Other transactions keep theirs.
void VenceDesfazimentos(int64_t expiracao) {
  for (uint16_t i = 0; i < g_numTimeouts; ++i)
    if (g_tabTimeout[i].codigoTrn == 8) g_tabTimeout[i].expiracao = expiracao;
  for (DesfazimentoSemLugar &d : g_semLugar) d.expiracao = expiracao;
}

int GuardaDesfazimentoSemLugar(const char *terminal, const char *nsu, const char *empresa,
                               const char *data, const char *estabelecimento, uint16_t timeout) {
  const int64_t expiracao = SegundosTimeout() + timeout;
  // A reversal is kept once per NSU and merchant; keeping it again only renews its deadline.
  if (DesfazimentoSemLugar *ja = GuardadoSemLugar(nsu, estabelecimento)) {
    ja->expiracao = expiracao;
    ja->timeout = timeout;
    return 0;
  }
  DesfazimentoSemLugar d{};
  d.expiracao = expiracao;
  d.timeout = timeout;
  Copia(d.terminal, terminal);
  Copia(d.nsu, nsu);
  Copia(d.empresa, empresa);
  Copia(d.data, data);
  Copia(d.estabelecimento, estabelecimento);
  g_semLugar.push_back(d);
  // The result does not tell success from failure: 1 comes only for the first reversal kept since
  // the store was last found empty, so the caller can report the full table once.
  if (g_cheiaNomeada) return 0;
  g_cheiaNomeada = true;
  return 1;
}

size_t QuantidadeDesfazimentosSemLugar(void) { return g_semLugar.size(); }

int AguardaResposta(const char *nsu, const char *estabelecimento) {
  return ProcuraTimeout(TIMEOUT_POR_NSU, nsu, estabelecimento, nullptr) ||
         GuardadoSemLugar(nsu, estabelecimento) != nullptr;
}

int AcolheDesfazimentosSemLugar(int64_t agora, void (*reenvia)(const DesfazimentoSemLugar *d)) {
  std::vector<DesfazimentoSemLugar> guardados;
  // Emptying the store first lets the loop put back what still has no place, in the same order,
  // without changing the list it is walking.
  guardados.swap(g_semLugar);
  std::vector<DesfazimentoSemLugar> vencidos;
  for (const DesfazimentoSemLugar &d : guardados) {
    // An entry whose deadline equals agora is not yet expired.
    if (d.expiracao < agora) {
      vencidos.push_back(d);
      continue;
    }
    if (InsereTimeout(d.terminal, d.nsu, d.timeout, d.empresa, 8, d.data, d.estabelecimento, 0,
                      nullptr, nullptr, nullptr, nullptr, 0)) {
      // The insertion starts a fresh time-out, so the original deadline is restored; otherwise
      // each move would postpone the reversal. This relies on a new entry being the last one.
      g_tabTimeout[g_numTimeouts - 1].expiracao = d.expiracao;
      continue;
    }
    g_semLugar.push_back(d);
  }
  // The callback runs after the loop, so it may keep a reversal again through
  // GuardaDesfazimentoSemLugar. The flag is therefore examined only afterwards.
  for (const DesfazimentoSemLugar &d : vencidos) reenvia(&d);
  if (g_semLugar.empty()) g_cheiaNomeada = false;
  return static_cast<int>(vencidos.size());
}

int LeLogMorvo(const char *empresa, RegLogSafra *registro,
               ComplementoLogSafra *complemento, const char *nsu, const char *data) {
  if (LeLog(empresa, registro, complemento, nsu, data) != 0) return 1;
  // A record of another network counts as a failed read, but registro is already filled by then,
  // so callers must test the result before using it.
  if (RedeRegLog(registro) != REDE_SAFRA) {
    AuditSafra("LeLogMorvo", __LINE__, "Leu log invalida. NSU=%.6s Data=%.4s", nsu, data);
    return 1;
  }
  return 0;
}

void marca_trn_cancelada(int indice) {
  if (indice < 0 || indice >= g_numTimeouts) return;
  char nsu[7], empresa[9], data[5];
  // The keys are copied with their NUL before RemoveTimeout, because the entry can no longer be
  // relied on after it. The entry goes even if the log cannot be read.
  memcpy(nsu, g_tabTimeout[indice].nsu, sizeof nsu);
  memcpy(empresa, g_tabTimeout[indice].empresa, sizeof empresa);
  memcpy(data, g_tabTimeout[indice].data, sizeof data);
  RemoveTimeout(indice);
  RegLogSafra registro{};
  ComplementoLogSafra complemento{};
  if (LeLogMorvo(empresa, &registro, &complemento, nsu, data) != 0) {
    AuditSafra("marca_trn_cancelada", __LINE__, "Erro na leitura da LOG * 5 *");
    return;
  }
  uint8_t codigo = registro.bytes[RLS_CODIGO_TRN];
  // Only a record still in state 1, with a code other than 1 and 2, is rewritten. Its new state 6
  // is what the status probe reports as "283".
  if (codigo != 1 && codigo != 2 && registro.bytes[RLS_ESTADO] == 1) {
    GravaCampoRegLog(&registro, RLS_RESPOSTA, 3, "000");
    registro.bytes[RLS_ESTADO] = 6;
    if (GravaLog(empresa, &registro, &complemento, nsu, data) != 0)
      AuditSafra("marca_trn_cancelada", __LINE__, "Erro na regrava da LOG * 5 *");
  }
}

}  // namespace safra
