// timeouts_safra: the time-out table (see timeouts_safra.h).
#include "timeouts_safra.h"

#include <stddef.h>
#include <string.h>

#include "nbibllog.h"
#include "qd_mem.h"
#include "tab_pendentes.h"
#include "trace_safra.h"

namespace safra {

EntradaTimeout g_tabTimeout[SAFRA_MAX_TIMEOUTS];
uint16_t g_numTimeouts;

namespace {

template <size_t N>
void Copia(char (&destino)[N], const char *texto) {
  if (texto != nullptr) memcpy(destino, texto, strnlen(texto, N - 1));
}

void LiberaEntrada(void *entrada) { QD_MemFree(static_cast<EntradaTimeout *>(entrada)->msgSalva); }

const TabPendentes kTabela = {
    g_tabTimeout, sizeof(EntradaTimeout), SAFRA_MAX_TIMEOUTS, &g_numTimeouts,
    offsetof(EntradaTimeout, expiracao),
    {offsetof(EntradaTimeout, terminal), 8}, {offsetof(EntradaTimeout, empresa), 8},
    {offsetof(EntradaTimeout, nsu), 6},      {offsetof(EntradaTimeout, estabelecimento), 15},
    LiberaEntrada,
};

}  // namespace

int64_t SegundosTimeout(void) { return TabPendentesSegundos(); }

int InsereTimeout(const char *terminal, const char *nsu, uint16_t timeout,
                  const char *empresa, uint8_t codigoTrn, const char *data,
                  const char *estabelecimento, uint16_t tamSalva, const void *msgSalva,
                  const char *sequenciaCartao, const char *criptograma,
                  DadosTrnSafra *dados, int32_t respondeExpiracao) {
  if (g_numTimeouts >= SAFRA_MAX_TIMEOUTS) return 0;
  uint8_t *copia = nullptr;
  if (tamSalva > 0 && msgSalva != nullptr) {
    copia = static_cast<uint8_t *>(QD_MemMalloc(tamSalva));
    if (copia == nullptr) return 0;
    memcpy(copia, msgSalva, tamSalva);
  }
  auto *e = static_cast<EntradaTimeout *>(
      TabPendentesInsere(&kTabela, timeout, terminal, empresa, nsu, estabelecimento));
  if (e == nullptr) {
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
  if (indice >= 0 && indice <= UINT16_MAX) TabPendentesRemove(&kTabela, static_cast<uint16_t>(indice));
}

int ProcuraTimeout(int tipo, const char *chave1, const char *chave2, int *indice) {
  uint16_t i = 0;
  if (!TabPendentesProcura(&kTabela, tipo, chave1, chave2, &i)) return 0;
  if (indice != nullptr) *indice = i;
  return 1;
}

void EsvaziaTabTimeout(void) { TabPendentesEsvazia(&kTabela); }

int ProximoTimeoutExpirado(uint16_t desde, int64_t agora, uint16_t *indice) {
  return TabPendentesProximaExpirada(&kTabela, desde, agora, indice);
}

int EmpresaComTrnPendenteSafra(const char *empresa) {
  return TabPendentesTemEmpresa(&kTabela, empresa);
}

int LeLogMorvo(const char *empresa, RegLogSafra *registro,
               ComplementoLogSafra *complemento, const char *nsu, const char *data) {
  if (LeLog(empresa, registro, complemento, nsu, data) != 0) return 1;
  if (RedeRegLog(registro) != REDE_SAFRA) {
    AuditSafra("LeLogMorvo", __LINE__, "Leu log invalida. NSU=%.6s Data=%.4s", nsu, data);
    return 1;
  }
  return 0;
}

void marca_trn_cancelada(int indice) {
  if (indice < 0 || indice >= g_numTimeouts) return;
  char nsu[7], empresa[9], data[5];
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
  if (codigo != 1 && codigo != 2 && registro.bytes[RLS_ESTADO] == 1) {
    GravaCampoRegLog(&registro, RLS_RESPOSTA, 3, "000");
    registro.bytes[RLS_ESTADO] = 6;
    if (GravaLog(empresa, &registro, &complemento, nsu, data) != 0)
      AuditSafra("marca_trn_cancelada", __LINE__, "Erro na regrava da LOG * 5 *");
  }
}

}  // namespace safra
