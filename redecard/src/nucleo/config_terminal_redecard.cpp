// config_terminal_redecard: values from the terminal record (see the header).
#include "config_terminal_redecard.h"

#include <string.h>

namespace redecard {

// Must run after CarregaConfigEmpresa has set consisteLimiteTaxaEmbarque, because the whole block
// is rewritten. Without a terminal record the copied positions stay '0'.
void MontaConfigLocalPadrao(const EmpresaRedecard *empresa, ConfigEmpresaRedecard *config) {
  const char *t = empresa->tabelas.terminal;
  char *b = config->paramCreditoLocal;
  memset(b, '0', TAM_PARAM_CREDITO_LOCAL);
  if (t != nullptr) {
    b[0] = t[44];
    b[1] = t[47];
    b[2] = t[48];
    b[5] = t[49];
    b[6] = t[50];
    // The narrower of the two instalment ranges of the terminal record.
    const size_t destinos[4] = {22, 20, 18, 16};
    const size_t origens[4][2] = {{183, 191}, {185, 193}, {187, 195}, {189, 197}};
    // Both texts have two digits, so text order is number order: "12" and "06" give "06".
    for (int i = 0; i < 4; ++i) {
      const char *a = t + origens[i][0], *z = t + origens[i][1];
      memcpy(b + destinos[i], strncmp(a, z, 2) <= 0 ? a : z, 2);
    }
  }
  b[7] = '1';
  // All nines leave these two maximums practically without a limit.
  memcpy(b + PCL_MAX_PARCELAS_PRIVATE, "99", 2);
  memset(b + PCL_MAX_VALOR_PRIVATE, '9', 12);
  // Zero bytes in 103 to 109 make the plan fields at 104 and 107 read as empty text, not as "000".
  memset(b + 103, 0, 7);
  const int32_t limiteTaxa = config->consisteLimiteTaxaEmbarque;
  // Position 110 is not a multiple of 4, so the integer is copied bytewise.
  memcpy(b + PCL_LIMITE_TAXA_EMBARQUE, &limiteTaxa, sizeof limiteTaxa);
}

namespace {

void MenorPrazo(const EmpresaRedecard *empresa, size_t primeira, int quantidade, char saida[3]) {
  // Without a terminal record the caller receives an empty text.
  saida[0] = saida[1] = saida[2] = '\0';
  const char *t = empresa->tabelas.terminal;
  if (t == nullptr) return;
  const char *menor = t + primeira;
  for (int i = 1; i < quantidade; ++i)
    if (strncmp(t + primeira + 2 * i, menor, 2) < 0) menor = t + primeira + 2 * i;
  memcpy(saida, menor, 2);
}

}  // namespace

void MenorPrazoTerminal1(const EmpresaRedecard *empresa, char saida[3]) { MenorPrazo(empresa, 551, 6, saida); }
void MenorPrazoTerminal2(const EmpresaRedecard *empresa, char saida[3]) { MenorPrazo(empresa, 563, 5, saida); }

}  // namespace redecard
