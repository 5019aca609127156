// timeouts_safra: the time-out table (see timeouts_safra.h).
#include "timeouts_safra.h"

#include <string.h>

#include "nbibllog.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "trace_safra.h"

EntradaTimeout g_tabTimeout[SAFRA_MAX_TIMEOUTS];
uint16_t g_numTimeouts;

namespace {

template <size_t N>
void Copia(char (&destino)[N], const char *texto, size_t maximo = N - 1) {
  memset(destino, 0, N);
  if (texto == nullptr) return;
  size_t n = strnlen(texto, maximo < N - 1 ? maximo : N - 1);
  memcpy(destino, texto, n);
}

}  // namespace

extern "C" int64_t SegundosTimeout(void) {
  return static_cast<int64_t>(QD_RelogioMilissegundos() / 1000);
}

extern "C" int InsereTimeout(const char *terminal, const char *nsu, uint16_t timeout,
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
  EntradaTimeout &e = g_tabTimeout[g_numTimeouts];
  memset(&e, 0, sizeof e);
  e.expiracao = SegundosTimeout() + timeout;
  Copia(e.terminal, terminal, 8);
  Copia(e.nsu, nsu, 6);
  Copia(e.empresa, empresa, 8);
  e.codigoTrn = codigoTrn;
  Copia(e.data, data, 4);
  if (estabelecimento != nullptr) memcpy(e.estabelecimento, estabelecimento, strnlen(estabelecimento, 15));
  e.timeout = timeout;
  e.tamSalva = copia != nullptr ? tamSalva : 0;
  e.msgSalva = copia;
  Copia(e.sequenciaCartao, sequenciaCartao);
  Copia(e.criptograma, criptograma);
  if (dados != nullptr) {
    Copia(e.portador, dados->portador);
    Copia(e.rotuloCartao, dados->rotuloCartao);
    Copia(e.rotuloAplicacao, dados->rotuloAplicacao);
    Copia(e.nomePreferencial, dados->nomePreferencial);
    if (dados->codigoModoEntrada[5] == '1') dados->pinEnviado = 1;
    e.pinEnviado = dados->pinEnviado;
    Copia(e.modoEntrada, dados->codigoModoEntrada);
    Copia(e.aid, dados->aid);
    Copia(e.posDataCode, dados->posDataCode);
    Copia(e.indiceTabelaEmissor, dados->indiceTabelaEmissor);
  }
  e.respondeExpiracao = respondeExpiracao;
  ++g_numTimeouts;
  return 1;
}

extern "C" void RemoveTimeout(int indice) {
  if (indice < 0 || indice >= g_numTimeouts) return;
  QD_MemFree(g_tabTimeout[indice].msgSalva);
  memmove(&g_tabTimeout[indice], &g_tabTimeout[indice + 1],
          (g_numTimeouts - indice - 1) * sizeof(EntradaTimeout));
  --g_numTimeouts;
  memset(&g_tabTimeout[g_numTimeouts], 0, sizeof(EntradaTimeout));
}

extern "C" int ProcuraTimeout(int tipo, const char *chave1, const char *chave2, int *indice) {
  if (chave1 == nullptr || chave2 == nullptr) return 0;
  for (int i = 0; i < g_numTimeouts; ++i) {
    const EntradaTimeout &e = g_tabTimeout[i];
    bool igual = tipo == TIMEOUT_POR_TERMINAL
                     ? strncmp(e.terminal, chave1, 8) == 0 && strncmp(e.empresa, chave2, 8) == 0
                 : tipo == TIMEOUT_POR_NSU
                     ? strncmp(e.nsu, chave1, 6) == 0 &&
                           strncmp(e.estabelecimento, chave2, 15) == 0
                     : false;
    if (igual) {
      if (indice != nullptr) *indice = i;
      return 1;
    }
  }
  return 0;
}

extern "C" void EsvaziaTabTimeout(void) {
  while (g_numTimeouts > 0) RemoveTimeout(g_numTimeouts - 1);
}

extern "C" int LeLogMorvo(const char *empresa, RegLogSafra *registro,
                          ComplementoLogSafra *complemento, const char *nsu, const char *data) {
  if (LeLog(empresa, registro, complemento, nsu, data) != 0) return 1;
  if (RedeRegLog(registro) != REDE_SAFRA) {
    AuditSafra("LeLogMorvo", __LINE__, "Leu log invalida. NSU=%.6s Data=%.4s", nsu, data);
    return 1;
  }
  return 0;
}

extern "C" void marca_trn_cancelada(int indice) {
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
