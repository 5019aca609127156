// timeouts_redecard: the time-out table (see timeouts_redecard.h).
#include "timeouts_redecard.h"

#include <string.h>

#include "qd_relogio.h"

namespace redecard {

namespace {

EntradaTabTimeout g_tab[MAX_TAB_TIMEOUT];
uint16_t g_quantidade;

// Copies at most n characters of the text (up to its NUL) into a zeroed field.
void CopiaTexto(char *destino, const char *texto, size_t n) {
  if (texto != nullptr) memcpy(destino, texto, strnlen(texto, n));
}

// The MTI of a host message: after the NII header, unless the message starts with it.
const char *MtiMensagem(const char *msg) {
  for (int i = 0; i < 4; ++i)
    if (msg[i] < '0' || msg[i] > '9') return msg + TAM_CABECALHO_NII;
  return msg;
}

}  // namespace

int64_t SegundosTimeoutRedecard() { return static_cast<int64_t>(QD_RelogioMilissegundos() / 1000); }

int insere_tab_timeout(const ContextoRedecard *ctx, const char *terminal, const char *nsu,
                       uint16_t timeout, const char *empresa, uint8_t codigoTrn,
                       const char *cartaoMascarado, const char *msgHost,
                       const char *estabelecimento, const char *data, uint8_t codigoA,
                       uint8_t codigoB, const char *chaveEnvioEmv) {
  if (g_quantidade >= MAX_TAB_TIMEOUT) return 0;
  EntradaTabTimeout &e = g_tab[g_quantidade];
  memset(&e, 0, sizeof e);
  e.expira = SegundosTimeoutRedecard() + timeout;
  CopiaTexto(e.terminal, terminal, 8);
  CopiaTexto(e.nsu, nsu, 6);
  CopiaTexto(e.empresa, empresa, 8);
  e.codigoEntrada = codigoTrn;
  CopiaTexto(e.cartaoMascarado, cartaoMascarado, sizeof e.cartaoMascarado - 1);
  CopiaTexto(e.hora, CampoRegLog(&ctx->areas.regLog, RLR_HORA), 6);
  if (msgHost != nullptr) CopiaTexto(e.mti, MtiMensagem(msgHost), 4);
  CopiaTexto(e.data, data, 4);
  CopiaTexto(e.estabelecimento, estabelecimento, sizeof e.estabelecimento);
  e.codigoA = codigoA;
  e.codigoB = codigoB;
  e.flagChip = static_cast<uint8_t>(ctx->dados.flagChipTimeout);
  if (chaveEnvioEmv != nullptr) memcpy(e.chaveEnvioEmv, chaveEnvioEmv, sizeof e.chaveEnvioEmv);
  ++g_quantidade;
  return 1;
}

void retira_tab_timeout(uint16_t indice) {
  if (indice >= g_quantidade) return;
  memmove(&g_tab[indice], &g_tab[indice + 1], (g_quantidade - indice - 1u) * sizeof g_tab[0]);
  --g_quantidade;
  memset(&g_tab[g_quantidade], 0, sizeof g_tab[0]);
}

int procura_tab_timeout(int tipo, const char *chaveA, const char *chaveB, uint16_t *indice) {
  if (chaveA == nullptr || chaveB == nullptr) return 0;
  if (tipo != PROCURA_TIMEOUT_TERMINAL && tipo != PROCURA_TIMEOUT_NSU) return 0;
  for (uint16_t i = 0; i < g_quantidade; ++i) {
    const EntradaTabTimeout &e = g_tab[i];
    const bool igual = tipo == PROCURA_TIMEOUT_TERMINAL
                           ? memcmp(e.terminal, chaveA, 8) == 0 && memcmp(e.empresa, chaveB, 8) == 0
                           : memcmp(e.nsu, chaveA, 6) == 0 && memcmp(e.estabelecimento, chaveB, 15) == 0;
    if (igual) {
      if (indice != nullptr) *indice = i;
      return 1;
    }
  }
  return 0;
}

uint16_t QuantidadeTabTimeout() { return g_quantidade; }

EntradaTabTimeout *EntradaTimeout(uint16_t indice) {
  return indice < MAX_TAB_TIMEOUT ? &g_tab[indice] : nullptr;
}

void EsvaziaTabTimeout() {
  memset(g_tab, 0, sizeof g_tab);
  g_quantidade = 0;
}

int ExisteTrnPendenteHost() { return g_quantidade > 0; }

int EmpresaComTrnPendente(const char *empresa) {
  if (empresa == nullptr) return 0;
  for (uint16_t i = 0; i < g_quantidade; ++i)
    if (memcmp(g_tab[i].empresa, empresa, 8) == 0) return 1;
  return 0;
}

int RegistroEmpresaComTrnPendente(void *empresa) {
  return empresa != nullptr && EmpresaComTrnPendente(static_cast<EmpresaRedecard *>(empresa)->codigo);
}

}  // namespace redecard
