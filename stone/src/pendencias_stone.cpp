// pendencias_stone: the pending-reversal store and its scanning thread.
#include "pendencias_stone.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "comunicstone.h"
#include "log_stone.h"
#include "mensagens_acceptor.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "regaudit.h"
#include "tabempr.h"
#include "tracebasico.h"

namespace stone {

namespace {

// Keeps reversals alive across failures by storing them in an ini file that a background loop
// works through. TrataPendencias pauses, then calls VarreTabPend again and again; each scan parses
// a section with LePendencia, sends it with EnviaPendencia, and drops it once answered, useless or
// out of tries. The file is the only record of progress, so the send count and last time survive a
// restart. The stop flag is shared by the loop, its pauses and the scan.
const char kCategoria[] = "stone/pendencias";
const char kArquivo[] = "/morvo/./config/stone/stone_pendencias.dat";
const char kChaveData[] = "DATA_MORVO";
const char kChaveEnvios[] = "NRO_ENVIOS";
const char kChaveUltimo[] = "TM_ULT_TRANSM";
const uint8_t kEstadoDesistido = 86;
// Room for the three keys as written here: with a 10-digit time they take 15 + 12 + 24 characters
// plus their terminators, 54 bytes.
const uint32_t kTamSecao = 100;
const uint32_t kPassoEspera = 100;

std::atomic<uint32_t> g_inicial{30000};
std::atomic<uint32_t> g_intervalo{5000};
std::atomic<int> g_parar{0};

const char *Arquivo() { return PathRelativoRaiz(kArquivo); }

void Traca(const char *funcao, const char *texto) {
  TraceGravaAuditTexto(REGAUDIT_TIPO_ORIGEM, texto, kCategoria, funcao, "pendencias_stone",
                       __LINE__);
}

// Sleeps in slices so that a stop request is noticed within about one slice: 250 ms becomes 100,
// 100 and 50.
void Espera(uint32_t ms) {
  while (ms > 0 && !g_parar.load()) {
    const uint32_t passo = ms < kPassoEspera ? ms : kPassoEspera;
    QD_RelogioDorme(passo);
    ms -= passo;
  }
}

bool Digitos(const char *texto, size_t tamanho) {
  // Looking one character past the wanted size makes the length exact without scanning an overlong
  // text: for size 6, both "12345" and "1234567" fail.
  return texto != nullptr && strnlen(texto, tamanho + 1) == tamanho &&
         SoDigitos(texto, static_cast<uint32_t>(tamanho));
}

// A company code fit for a path and a 6-digit NSU: the section of an entry.
bool ChaveValida(const char *empresa, const char *nsu) {
  return empresa != nullptr && strnlen(empresa, 9) == 8 && ValidaCodigoCaminho(empresa, 8) == 0 &&
         Digitos(nsu, 6);
}

bool Secao(const char *empresa, const char *nsu, char *secao, size_t tamanho) {
  if (!ChaveValida(empresa, nsu)) return false;
  snprintf(secao, tamanho, "%s_%s", empresa, nsu);
  return true;
}

// The value of "<chave>=" of an entry of the section list, or null.
const char *Valor(const char *entrada, const char *chave) {
  const size_t n = strlen(chave);
  // The '=' test keeps a longer key that merely starts with the same letters from matching.
  if (strncmp(entrada, chave, n) != 0 || entrada[n] != '=') return nullptr;
  return entrada + n + 1;
}

bool Decimal(const char *texto, uint64_t maximo, uint64_t *valor) {
  // Twenty digits are enough for the largest 64-bit value; a 21st character is refused before any
  // conversion.
  const size_t n = texto != nullptr ? strnlen(texto, 21) : 0;
  return n > 0 && n <= 20 && LeDecimalFixoAte(texto, static_cast<uint32_t>(n), maximo, valor);
}

}  // namespace

void DefineTemposPendencias(uint32_t inicial, uint32_t intervalo) {
  g_inicial.store(inicial);
  g_intervalo.store(intervalo);
}

int32_t TrataPendencias(void *) {
  char *lista = static_cast<char *>(malloc(PENDENCIAS_TAM_LISTA));
  if (lista == nullptr) return 0;
  Espera(g_inicial.load());
  while (!g_parar.load()) {
    // One buffer serves every scan, since VarreTabPend clears it first.
    VarreTabPend(lista);
    Espera(g_intervalo.load());
  }
  free(lista);
  // Lowered on the way out so that a later TrataPendencias can run; a stop raised before the
  // thread starts ends it without a scan.
  g_parar.store(0);
  return 0;
}

void EncerraTrataPendencias(void) { g_parar.store(1); }

int LePendencia(const char *secao, RegPendencia *p) {
  if (secao == nullptr || p == nullptr) return 0;
  // Clearing first supplies the terminators, because the copies below bring exactly 8, 6 and 4
  // characters.
  memset(p, 0, sizeof *p);
  // "<8-character code>_<6-digit NSU>", checked before any of it names a log file.
  if (strlen(secao) != 15 || secao[8] != '_') return 0;
  memcpy(p->empresa, secao, 8);
  memcpy(p->nsu, secao + 9, 6);
  if (!ChaveValida(p->empresa, p->nsu)) return 0;
  char valores[kTamSecao];
  memset(valores, 0, sizeof valores);
  QD_InifileGetSection(secao, valores, sizeof valores, Arquivo());
  // The keys come in their written order, one "key=value" after the other.
  const char *entrada = valores;
  const char *data = Valor(entrada, kChaveData);
  // The zeroed buffer makes this step harmless for an empty section: it lands on another zero, the
  // later keys come out null, and the entry is refused.
  entrada += strlen(entrada) + 1;
  const char *envios = *entrada != '\0' ? Valor(entrada, kChaveEnvios) : nullptr;
  if (*entrada != '\0') entrada += strlen(entrada) + 1;
  const char *ultimo = *entrada != '\0' ? Valor(entrada, kChaveUltimo) : nullptr;
  uint64_t n = 0, t = 0;
  // Position matters, not just presence: keys in another order give null here and the section
  // counts as unusable. The 255 limit is what lets the count fit its 8-bit field.
  if (!Digitos(data, 4) || !Decimal(envios, 255, &n) || !Decimal(ultimo, UINT64_MAX, &t))
    return 0;
  memcpy(p->data, data, 4);
  p->envios = static_cast<uint8_t>(n);
  p->ultimoEnvio = t;
  return 1;
}

void VarreTabPend(char *lista) {
  if (lista == nullptr) return;
  memset(lista, 0, PENDENCIAS_TAM_LISTA);
  QD_InifileGetSectionNames(lista, PENDENCIAS_TAM_LISTA, Arquivo());
  // The names were copied out beforehand, so removing sections from the file during the walk does
  // not disturb it. The stop flag is tested before each entry, which can end a scan early.
  for (const char *secao = lista; *secao != '\0' && !g_parar.load();
       secao += strlen(secao) + 1) {
    RegPendencia p;
    if (!LePendencia(secao, &p)) {
      // A section that names no usable entry is dropped without a send or a file opened.
      QD_InifileWriteString(secao, nullptr, nullptr, Arquivo());
      Traca("VarreTabPend", "Pendencia invalida removida");
      continue;
    }
    if (p.envios < PENDENCIAS_MAX_ENVIOS) {
      const int64_t agora = QD_RelogioSegundos();
      // A new entry has time 0 and is due at once. Later ones wait until more than 60 seconds have
      // passed, so exactly 60 is still too soon; a clock set back only lengthens the wait.
      if (agora - static_cast<int64_t>(p.ultimoEnvio) > PENDENCIAS_INTERVALO_ENVIO &&
          EnviaPendencia(&p) == 0)
        RemovePendencia(p.empresa, p.nsu);
      continue;
    }
    // Reached when the count is 3, at the first scan after the third failed send, with no further
    // minute's wait. The entry goes before the log is touched, so a log that cannot be read or
    // written does not bring it back at every scan.
    RemovePendencia(p.empresa, p.nsu);
    RegistroLogStone registro;
    ComplementoLogStone complemento;
    memset(&registro, 0, sizeof registro);
    memset(&complemento, 0, sizeof complemento);
    if (LeLogStone(p.empresa, &registro, &complemento, p.nsu, p.data) != 0) continue;
    registro.estado = kEstadoDesistido;
    const RegistroLogStone chave = registro;
    if (GravaLogStone(p.empresa, &registro, &complemento, &chave, p.data) != 0)
      Traca("VarreTabPend", "Erro GravaLog - VarreTabPend");
  }
}

int EnviaPendencia(const RegPendencia *p) {
  if (p == nullptr) return 0;
  RegistroLogStone registro;
  ComplementoLogStone complemento;
  memset(&registro, 0, sizeof registro);
  memset(&complemento, 0, sizeof complemento);
  // The log record supplies the transaction to reverse; without it there is nothing to send, and
  // the 0 makes VarreTabPend drop the entry.
  if (LeLogStone(p->empresa, &registro, &complemento, p->nsu, p->data) != 0) return 0;
  RegEmpresaStone empresa;
  memset(&empresa, 0, sizeof empresa);
  if (ObtemEmpresa(p->empresa, &empresa) != 1) return 0;
  int resultado = 0;
  // Only records in these states are sent. Another state returns 0 with no exchange, and the
  // caller removes the entry.
  switch (registro.estado) {
    case 4:
    case 5:
    case 6:
    case 132:
    case 134: {
      DadosTransacaoStone *dados =
          static_cast<DadosTransacaoStone *>(calloc(1, sizeof(DadosTransacaoStone)));
      if (dados == nullptr) {
        // Tried again at the next scan.
        resultado = 1;
        break;
      }
      const int rc = EnviaRecebeMsgHost(OPERACAO_HOST_DESFAZIMENTO, &empresa, &registro,
                                        &complemento, dados, nullptr);
      free(dados);
      // A failed exchange or response "15" costs one try and keeps the entry. Any other response,
      // a decline included, settles it.
      if (rc != 0 || strcmp(registro.codigoResposta, "15") == 0)
        AtualizaPendencia(p);
      else
        RemovePendencia(p->empresa, p->nsu);
      resultado = 1;
      break;
    }
    default:
      break;
  }
  // Every case leaves by break so that the company copy obtained above is released here.
  LiberaCopiaEmpresa(&empresa);
  return resultado;
}

int IncluiPendencia(const char *empresa, const char *nsu, const char *data) {
  char secao[32];
  if (!Secao(empresa, nsu, secao, sizeof secao) || !Digitos(data, 4)) return 0;
  // An existing entry keeps its count and time; adding it again must not restart its tries.
  if (ExistePendencia(empresa, nsu)) return 0;
  // The three writes follow the order in which LePendencia expects the keys.
  QD_InifileWriteString(secao, kChaveData, data, Arquivo());
  QD_InifileWriteString(secao, kChaveEnvios, "0", Arquivo());
  return QD_InifileWriteString(secao, kChaveUltimo, "0", Arquivo());
}

void AtualizaPendencia(const RegPendencia *p) {
  char secao[32];
  if (p == nullptr || !Secao(p->empresa, p->nsu, secao, sizeof secao)) return;
  char texto[32];
  // The new count comes from the entry as it was read, not from the file: 0 is stored as 1, and 2
  // as 3, which ends the sending.
  snprintf(texto, sizeof texto, "%u", static_cast<unsigned>(p->envios) + 1u);
  QD_InifileWriteString(secao, kChaveEnvios, texto, Arquivo());
  snprintf(texto, sizeof texto, "%lld", static_cast<long long>(QD_RelogioSegundos()));
  QD_InifileWriteString(secao, kChaveUltimo, texto, Arquivo());
}

void RemovePendencia(const char *empresa, const char *nsu) {
  char secao[32];
  if (!Secao(empresa, nsu, secao, sizeof secao)) return;
  QD_InifileWriteString(secao, nullptr, nullptr, Arquivo());
}

int ExistePendencia(const char *empresa, const char *nsu) {
  char secao[32];
  if (!Secao(empresa, nsu, secao, sizeof secao)) return 0;
  char valores[kTamSecao];
  memset(valores, 0, sizeof valores);
  QD_InifileGetSection(secao, valores, sizeof valores, Arquivo());
  return valores[0] != '\0';
}

}  // namespace stone
