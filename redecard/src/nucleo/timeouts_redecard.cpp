// timeouts_redecard: the time-out table (see timeouts_redecard.h).
#include "timeouts_redecard.h"

#include <stddef.h>
#include <string.h>

#include "classes_caracteres.h"
#include "tab_pendentes.h"

namespace redecard {

namespace {

EntradaTabTimeout g_tab[MAX_TAB_TIMEOUT];
uint16_t g_quantidade;

// Describes g_tab to the shared pending-table routines: entry size, capacity, where the count and
// the expiry live, and the offset and length of each key field. The routines reach the fields
// through these offsets, so a key whose size changes in EntradaTabTimeout must change here too.
const TabPendentes kTabela = {
    g_tab, sizeof(EntradaTabTimeout), MAX_TAB_TIMEOUT, &g_quantidade,
    offsetof(EntradaTabTimeout, expira),
    {offsetof(EntradaTabTimeout, terminal), 8}, {offsetof(EntradaTabTimeout, empresa), 8},
    {offsetof(EntradaTabTimeout, nsu), 6},      {offsetof(EntradaTabTimeout, estabelecimento), 15},
    nullptr,
};

// Copies at most n characters of the text (up to its NUL) into a zeroed field.
void CopiaTexto(char *destino, const char *texto, size_t n) {
  // strnlen stops at the NUL, so a short text is not read past its end and the rest of the field
  // stays zero.
  if (texto != nullptr) memcpy(destino, texto, strnlen(texto, n));
}

// The MTI of a host message: after the NII header, unless the message starts with it.
const char *MtiMensagem(const char *msg) { return SoDigitos(msg, 4) ? msg : msg + TAM_CABECALHO_NII; }

}  // namespace

int64_t SegundosTimeoutRedecard() { return TabPendentesSegundos(); }

int insere_tab_timeout(const ContextoRedecard *ctx, const char *terminal, const char *nsu,
                       uint16_t timeout, const char *empresa, uint8_t codigoTrn,
                       const char *cartaoMascarado, const char *msgHost,
                       const char *estabelecimento, const char *data, uint8_t codigoA,
                       uint8_t codigoB, const char *chaveEnvioEmv) {
  // The shared insert receives the expiry and the four keys; the lines below fill in what it does
  // not know. A null result leaves before anything is written.
  auto *e = static_cast<EntradaTabTimeout *>(
      TabPendentesInsere(&kTabela, timeout, terminal, empresa, nsu, estabelecimento));
  if (e == nullptr) return 0;
  e->codigoEntrada = codigoTrn;
  // One byte less than the field, so that its last zero stays as the terminator.
  CopiaTexto(e->cartaoMascarado, cartaoMascarado, sizeof e->cartaoMascarado - 1);
  CopiaTexto(e->hora, CampoRegLog(&ctx->areas.regLog, RLR_HORA), 6);
  if (msgHost != nullptr) CopiaTexto(e->mti, MtiMensagem(msgHost), 4);
  CopiaTexto(e->data, data, 4);
  e->codigoA = codigoA;
  e->codigoB = codigoB;
  e->flagChip = static_cast<uint8_t>(ctx->dados.flagChipTimeout);
  // Copied whole at the field's size, not as text: the caller must supply that many bytes, and a
  // NUL inside does not end the key.
  if (chaveEnvioEmv != nullptr) memcpy(e->chaveEnvioEmv, chaveEnvioEmv, sizeof e->chaveEnvioEmv);
  return 1;
}

void retira_tab_timeout(uint16_t indice) { TabPendentesRemove(&kTabela, indice); }

int procura_tab_timeout(int tipo, const char *chaveA, const char *chaveB, uint16_t *indice) {
  return TabPendentesProcura(&kTabela, tipo, chaveA, chaveB, indice);
}

uint16_t QuantidadeTabTimeout() { return g_quantidade; }

EntradaTabTimeout *EntradaTimeout(uint16_t indice) {
  // The limit is the capacity, not the count, so with 2 entries in use index 5 gives an empty slot
  // rather than null. The pointer leads into the table itself: after a removal at or below its
  // index it shows a different entry.
  return indice < MAX_TAB_TIMEOUT ? &g_tab[indice] : nullptr;
}

int ProximaEntradaExpirada(uint16_t desde, int64_t agora, uint16_t *indice) {
  // agora has to come from SegundosTimeoutRedecard, the clock of the expiry times; calendar
  // seconds would not compare with them.
  return TabPendentesProximaExpirada(&kTabela, desde, agora, indice);
}

void EsvaziaTabTimeout() { TabPendentesEsvazia(&kTabela); }

int ExisteTrnPendenteHost() { return g_quantidade > 0; }

int EmpresaComTrnPendente(const char *empresa) { return TabPendentesTemEmpresa(&kTabela, empresa); }

int RegistroEmpresaComTrnPendente(void *empresa) {
  return empresa != nullptr && EmpresaComTrnPendente(static_cast<EmpresaRedecard *>(empresa)->codigo);
}

}  // namespace redecard
