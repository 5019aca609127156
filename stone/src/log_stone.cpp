// log_stone: insert, read, rewrite and search of Stone log records.
#include "log_stone.h"

#include <string.h>
#include <time.h>

#include "nbibllog.h"
#include "qd_relogio.h"

namespace stone {

namespace {

// Installed as temComplemento below; it ignores the record, so none is ever reported as lacking
// its complement.
int TodoRegistroTemComplemento(const void *) { return 1; }

// "MMDD" of today minus `dias` days, by the process clock.
void DataDiasAtras(int dias, char mmdd[5]) {
  struct tm t;
  memset(&t, 0, sizeof t);
  QD_RelogioLocal(&t);
  // The day may drop to zero or below; mktime carries it into the previous month or year. On 2
  // March of a common year, 3 days back gives day -1, which becomes 27 February.
  t.tm_mday -= dias;
  t.tm_hour = 12;  // away from a daylight-saving change
  t.tm_isdst = -1;
  mktime(&t);
  mmdd[0] = static_cast<char>('0' + (t.tm_mon + 1) / 10);
  mmdd[1] = static_cast<char>('0' + (t.tm_mon + 1) % 10);
  mmdd[2] = static_cast<char>('0' + t.tm_mday / 10);
  mmdd[3] = static_cast<char>('0' + t.tm_mday % 10);
  mmdd[4] = '\0';
}

}  // namespace

int DefineEstruturaLogStone(void) {
  T_ESTRUTURA_LOG e;
  memset(&e, 0, sizeof e);
  e.FlagsControle = 1;
  e.extensao = "265";
  e.tamRegistro = TAM_REGISTRO_LOG_STONE;
  e.extComplemento = "265";
  e.tamComplemento = TAM_COMPLEMENTO_LOG_STONE;
  e.offsetLink = OFFSET_LINK_LOG_STONE;
  e.temComplemento = TodoRegistroTemComplemento;
  e.rede = REDE_STONE;
  e.offsetProtegido = OFFSET_CARTAO_LOG_STONE;
  e.tamProtegido = TAM_CARTAO_LOG_STONE;
  return DefineEstruturaLogMorvo(&e, sizeof e, nullptr);
}

// A 16-digit number keeps indexes 0 to 5 and 12 to 15. The early return also stops n - 4 from
// wrapping round for lengths under 4. Masking twice changes nothing.
void MascaraCartaoRegistro(char *cartao, size_t tamanho) {
  if (cartao == nullptr) return;
  size_t n = strnlen(cartao, tamanho);
  if (n <= 10) return;
  for (size_t i = 6; i < n - 4; ++i) cartao[i] = '*';
}

// The caller's own record is masked, so the full number must be taken from elsewhere afterwards.
int InsereLogStone(RegistroLogStone *registro, ComplementoLogStone *complemento) {
  if (registro == nullptr) return -QD_EINVAL;
  MascaraCartaoRegistro(registro->cartao, sizeof registro->cartao);
  // The log call needs a terminated string, and the 8-byte field may be full.
  char empresa[9];
  memcpy(empresa, registro->empresa, 8);
  empresa[8] = '\0';
  return InsereLogTerminal(empresa, nullptr, registro, complemento, nullptr, LOG_SAIDA_NSU_STR,
                           registro->nsu, LOG_SAIDA_MMDD_STR, registro->data, LOG_SAIDA_AAAA_STR,
                           registro->ano, LOG_SAIDA_HHMMSS_STR, registro->hora, 0);
}

int LeLogStone(const char *empresa, RegistroLogStone *registro,
               ComplementoLogStone *complemento, const char *nsu, const char *mmdd) {
  if (registro == nullptr || mmdd == nullptr) return -QD_EINVAL;
  int rc = LeLogTerminalEx(empresa, nullptr, registro, complemento, nsu, mmdd, 0);
  if (rc != 0) return rc;
  // On 1 the record read is still left in registro.
  return strncmp(registro->data, mmdd, 4) == 0 ? 0 : 1;
}

int GravaLogStone(const char *empresa, RegistroLogStone *registro,
                  ComplementoLogStone *complemento, const RegistroLogStone *chave,
                  const char *mmdd) {
  if (registro == nullptr || chave == nullptr) return -QD_EINVAL;
  char nsu[7];
  memcpy(nsu, chave->nsu, 6);
  nsu[6] = '\0';
  MascaraCartaoRegistro(registro->cartao, sizeof registro->cartao);
  return GravaLogTerminal(empresa, nullptr, registro, complemento, nsu, mmdd);
}

int ProcuraTrnLog(const char *empresa, const char *terminal, int dias,
                  RegistroLogStone *registro, ComplementoLogStone *complemento) {
  if (empresa == nullptr || terminal == nullptr || registro == nullptr) return 0;
  // Day 0 is today; zero or negative dias finds nothing.
  for (int d = 0; d < dias; ++d) {
    char mmdd[5];
    DataDiasAtras(d, mmdd);
    T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
    // A day whose search cannot start is skipped, and older days are still tried.
    if (IniciaProcuraRegistroLog(&procura, empresa, mmdd, 1) != 0) continue;
    int achou = 0;
    // Each read overwrites registro, so after a 0 result it may hold another terminal's record.
    // The first match wins, so the newest within a day depends on the search's order.
    while (LeProcuraRegistroLog(procura, registro, complemento) == 0) {
      if (strncmp(registro->terminal, terminal, 8) == 0) {
        achou = 1;
        break;
      }
    }
    // Closed on both a match and exhaustion, before any return.
    FinalizaProcuraRegistroLog(&procura);
    if (achou) return 1;
  }
  return 0;
}

}  // namespace stone
