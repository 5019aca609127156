// espelho: the module's mirror-log writer.
#include "espelho.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "bm_cachearq.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "tracebasico.h"

namespace {

// Builds mirror records and appends them to daily files. The Insere functions choose the
// extension, GravaCurto or GravaLongo builds the record with the current time, and
// InsereLogTransferencia opens the file through the cache, locks it, finds its end, writes and
// unlocks. Failures on that path are reported before their status is returned. The setting and the
// open-file cache are prepared on first use, so callers need no start-up step; the switch and the
// next day-change time are atomics shared by all threads. SomaDiasData is separate date
// arithmetic.
constexpr const char kCategoria[] = "ESPELHO";

std::once_flag g_inicio;
std::atomic<int> g_habilitado{0};
std::atomic<int64_t> g_proximaVirada{0};

// Runs its body once per process, and threads that arrive meanwhile wait for it to end. If the
// file cache cannot be initialised the setting is not read and the mirror log stays off.
void IniciaEspelho() {
  std::call_once(g_inicio, [] {
    // Without parents: the product root must exist already.
    QD_DirCreateOne(PathRelativoRaiz(ESPELHO_DIRETORIO));
    if (BM_CacheArqInicializa(nullptr) == 0) {
      int32_t v = QD_InifileGetInt(ESPELHO_SECAO_INI, ESPELHO_CHAVE_INI, 0,
                                   PathRelativoRaiz(ESPELHO_ARQUIVO_INI));
      g_habilitado.store(v != 0 ? 1 : 0);
    }
  });
}

// Writes the text as an audit record, then the mirror record itself under the failure's letter
// when there is one, then the text for the operator. A null record or a zero size skips only the
// middle step.
void ReportaErroEspelho(const char *funcao, int32_t linha, uint8_t letra, const char *texto,
                        const uint8_t *registro, uint32_t tamanho) {
  TraceGravaAuditTexto('A', texto, kCategoria, funcao, __FILE__, linha);
  if (registro != nullptr && tamanho > 0) {
    // A longer record is cut to what one audit record can hold, so its tail is not kept.
    if (tamanho > REGAUDIT_MAX_PAYLOAD) tamanho = REGAUDIT_MAX_PAYLOAD;
    TraceGravaAudit(letra, registro, tamanho, nullptr, 0, kCategoria, funcao, __FILE__, linha);
  }
  TraceEscreveMensagem(kCategoria, funcao, __FILE__, linha, texto);
}

// The format must hold exactly one %s, which receives the name of the status. The function
// reported is fixed, so the line passed in is what tells the failing steps apart.
void ReportaFalha(int32_t linha, uint8_t letra, const char *formato, QD_STATUS st,
                  const uint8_t *registro, uint32_t tamanho) {
  char texto[160];
  snprintf(texto, sizeof texto, formato, QD_ErrorName(st));
  ReportaErroEspelho("InsereLogTransferencia", linha, letra, texto, registro, tamanho);
}

// The caller uses this one reading for both the record and the file name, so a record built just
// before midnight still goes to the file of its own day.
struct tm HoraAtual() {
  struct tm h;
  memset(&h, 0, sizeof h);
  QD_RelogioLocal(&h);
  return h;
}

// Builds the long form and appends it to the file of the extension.
QD_STATUS GravaLongo(uint16_t operacao, uint16_t codigo, int32_t rede, const char *empresa,
                     const char *terminal, const char *nsu, const EspelhoParte *partes,
                     uint32_t quantidade, const char *extensao) {
  struct tm hora = HoraAtual();
  uint8_t registro[ESPELHO_MAX_REGISTRO];
  uint32_t tam = 0;
  QD_STATUS st = MontaRegLogExportacaoLongo(registro, sizeof registro, &tam, operacao, codigo,
                                            static_cast<uint16_t>(rede), &hora, empresa,
                                            terminal, nsu, partes, quantidade);
  if (st != 0) {
    // A payload the record cannot carry: refused and reported, with what was given.
    char texto[160];
    snprintf(texto, sizeof texto, "Erro %s tamanho registro log exportacao", QD_ErrorName(st));
    uint32_t n = 0;
    for (uint32_t i = 0; partes != nullptr && i < quantidade; ++i) n += partes[i].tamanho;
    ReportaErroEspelho("InsereLogTransferencia", __LINE__, 'A', texto, nullptr, n);
    return st;
  }
  return InsereLogTransferencia(registro, tam, &hora, extensao);
}

// Builds the short form from a single part. When the build is refused there is no record to keep,
// so the report carries only the text.
QD_STATUS GravaCurto(uint16_t operacao, uint16_t codigo, const char *nsu, const void *payload,
                     uint32_t tamanho, const char *extensao) {
  struct tm hora = HoraAtual();
  uint8_t registro[ESPELHO_MAX_REGISTRO];
  uint32_t tam = 0;
  EspelhoParte parte = {payload, tamanho};
  QD_STATUS st = MontaRegLogExportacaoCurto(registro, sizeof registro, &tam, operacao, codigo,
                                            &hora, nsu, &parte, 1);
  if (st != 0) {
    char texto[160];
    snprintf(texto, sizeof texto, "Erro %s tamanho registro log exportacao", QD_ErrorName(st));
    ReportaErroEspelho("InsereLogTransferencia", __LINE__, 'A', texto, nullptr, 0);
    return st;
  }
  return InsereLogTransferencia(registro, tam, &hora, extensao);
}

}  // namespace

extern "C" int EspelhoHabilitado(void) {
  IniciaEspelho();
  return g_habilitado.load();
}

extern "C" QD_STATUS InsereLogTransferencia(const uint8_t *registro, uint32_t tamanho,
                                            const struct tm *hora, const char *extensao) {
  if (registro == nullptr || tamanho == 0 || hora == nullptr) return QD_EINVAL;
  // Needed here as well, because this function can be called directly, without the switch having
  // been read; the directory and the cache must be ready before the open.
  IniciaEspelho();
  char caminho[512];
  QD_STATUS st = MontaNomeArquivoEspelho(caminho, sizeof caminho,
                                         PathRelativoRaiz(ESPELHO_DIRETORIO), hora, extensao);
  if (st != 0) {
    ReportaFalha(__LINE__, 'A', "Erro %s na abertura de log exportacao", st, registro, tamanho);
    return st;
  }

  ENTRADA_CACHE_ARQ *e = nullptr;
  // Up to 10 tries with 9 pauses of 50 ms between them, about 450 ms in all; the status of the
  // last try is the one reported.
  for (uint32_t i = 0; i < ESPELHO_TENTATIVAS_ABERTURA; ++i) {
    if (i > 0) PausaTentativa(ESPELHO_PAUSA_MS);
    st = BM_CacheArqAbre(&e, caminho, QD_FILEMODE_WRITE | QD_FILEMODE_OPEN_ALWAYS,
                         QD_FILEHINT_SEQUENTIAL, ESPELHO_OCIOSO_MS);
    if (st == 0) break;
  }
  if (st != 0) {
    ReportaFalha(__LINE__, 'A', "Erro %s na abertura de log exportacao", st, registro, tamanho);
    return st;
  }

  // From here every exit must release the lock first and the cache entry after it, since the lock
  // is on the file of that entry.
  TRAVA_BYTE_ZERO trava;
  st = TravaByteZero(e->arquivo, ESPELHO_TENTATIVAS_TRAVA, ESPELHO_PAUSA_MS, &trava);
  if (st != 0) {
    ReportaFalha(__LINE__, 'C', "Erro %s lock log exportacao", st, registro, tamanho);
    BM_CacheArqFecha(&e);
    return st;
  }

  // Offset 0 from origin 2, the end of the file. It is read only under the lock: read earlier,
  // another writer could append in between and this record would overwrite that one.
  int64_t fim = 0;
  st = BM_CacheArqPosiciona(&e, &fim, 0, 2);
  if (st != 0) {
    ReportaFalha(__LINE__, 'D', "Erro %s seek log exportacao", st, registro, tamanho);
    DestravaByteZero(&trava);
    BM_CacheArqFecha(&e);
    return st;
  }

  for (uint32_t i = 0; i < ESPELHO_TENTATIVAS_GRAVACAO; ++i) {
    if (i > 0) PausaTentativa(ESPELHO_PAUSA_MS);
    uint32_t gravados = 0;
    // Always the whole record at the end position taken under the lock: a short write is
    // overwritten by the next try.
    st = BM_CacheArqGravaPosicao(&e, &gravados, registro, tamanho, fim);
    // A short write comes back with status 0, so it is turned into an error here; otherwise the
    // loop would stop and count a partial record as written.
    if (st == 0 && gravados != tamanho) st = QD_EBADF;
    if (st == 0) break;
  }
  if (st != 0) {
    ReportaFalha(__LINE__, 'E', "Erro %s write log exportacao", st, registro, tamanho);
    DestravaByteZero(&trava);
    BM_CacheArqFecha(&e);
    return st;
  }

  // The record is already in the file at this point. The caller still gets the failing status, so
  // repeating the call would append the record a second time.
  st = DestravaByteZero(&trava);
  if (st != 0) {
    ReportaFalha(__LINE__, 'F', "Erro %s unlock log exportacao", st, registro, tamanho);
    BM_CacheArqFecha(&e);
    return st;
  }
  BM_CacheArqFecha(&e);
  return 0;
}

// With the mirror log off this answers 0 before anything is built, so a caller cannot tell
// "written" from "off" by the status.
extern "C" QD_STATUS InsereEspelhoCurto(uint16_t operacao, uint16_t codigo, const char *nsu,
                                        const void *payload, uint32_t tamanho) {
  if (!EspelhoHabilitado()) return 0;
  return GravaCurto(operacao, codigo, nsu, payload, tamanho, ESPELHO_EXT_PADRAO);
}

extern "C" QD_STATUS InsereEspelhoCurtoRede(uint16_t operacao, uint16_t codigo, const char *nsu,
                                            const void *payload, uint32_t tamanho,
                                            int32_t rede) {
  if (!EspelhoHabilitado()) return 0;
  char ext[4];
  // The buffer holds a three-character extension and its terminator.
  ExtensaoEspelhoRede(rede, ext);
  return GravaCurto(operacao, codigo, nsu, payload, tamanho, ext);
}

extern "C" QD_STATUS InsereEspelhoLongo(uint16_t operacao, uint16_t codigo, int32_t rede,
                                        const char *empresa, const char *terminal,
                                        const char *nsu, const void *payload,
                                        uint32_t tamanho) {
  if (!EspelhoHabilitado()) return 0;
  char ext[4];
  ExtensaoEspelhoRede(rede, ext);
  EspelhoParte parte = {payload, tamanho};
  return GravaLongo(operacao, codigo, rede, empresa, terminal, nsu, &parte, 1, ext);
}

// Passes the payload and the chosen regions as a list of pointers, without copying them first.
// Offsets count from the start of the complement and are not checked here: each offset plus its
// length must lie inside it.
extern "C" QD_STATUS InsereEspelhoLongoComplemento(
    uint16_t operacao, uint16_t codigo, int32_t rede, const char *empresa, const char *terminal,
    const char *nsu, const void *payload, uint32_t tamanho, const void *complemento,
    const uint32_t *offsets, const uint32_t *tamanhos, uint32_t quantidade) {
  if (complemento == nullptr || quantidade == 0 || offsets == nullptr || tamanhos == nullptr)
    return InsereEspelhoLongo(operacao, codigo, rede, empresa, terminal, nsu, payload, tamanho);
  if (!EspelhoHabilitado()) return 0;
  std::vector<EspelhoParte> partes;
  // One place for the payload, which comes first, and one for each region.
  partes.reserve(quantidade + 1);
  partes.push_back({payload, tamanho});
  const uint8_t *c = static_cast<const uint8_t *>(complemento);
  for (uint32_t i = 0; i < quantidade; ++i) {
    // An empty region adds nothing: offsets {0, 40} with lengths {10, 0} give the payload followed
    // by 10 bytes.
    if (tamanhos[i] == 0) continue;
    partes.push_back({c + offsets[i], tamanhos[i]});
  }
  char ext[4];
  ExtensaoEspelhoRede(rede, ext);
  return GravaLongo(operacao, codigo, rede, empresa, terminal, nsu, partes.data(),
                    static_cast<uint32_t>(partes.size()), ext);
}

extern "C" QD_STATUS InsereEspelhoCarga(uint16_t operacao, uint16_t codigo, int32_t rede,
                                        const char *empresa, const char *terminal,
                                        const char *nsu, const void *payload,
                                        uint32_t tamanho) {
  // Prepares the directory and the cache without looking at the switch, which is what lets this
  // form be written while the mirror log is off.
  IniciaEspelho();
  EspelhoParte parte = {payload, tamanho};
  return GravaLongo(operacao, codigo, rede, empresa, terminal, nsu, &parte, 1,
                    ESPELHO_EXT_CARGA);
}

extern "C" QD_STATUS VerificaMudancaDiaLogTransferencia(int32_t rede) {
  if (!EspelhoHabilitado()) return 1;
  const int64_t agora = QD_RelogioSegundos();
  // Until the stored time this is only a comparison, so it can be called often. The time starts at
  // 0, so the first call does the check.
  if (agora < g_proximaVirada.load()) return 0;
  struct tm hora;
  memset(&hora, 0, sizeof hora);
  if (QD_LocalTime(agora, &hora) == nullptr) return QD_EINVAL;
  char ext[4];
  ExtensaoEspelhoRede(rede, ext);
  char caminho[512];
  QD_STATUS st = MontaNomeArquivoEspelho(caminho, sizeof caminho,
                                         PathRelativoRaiz(ESPELHO_DIRETORIO), &hora, ext);
  ENTRADA_CACHE_ARQ *e = nullptr;
  // Opening in this mode creates the file when it does not exist; nothing is written to it. A name
  // that could not be built skips the open and is reported the same way.
  if (st == 0)
    st = BM_CacheArqAbre(&e, caminho, QD_FILEMODE_WRITE | QD_FILEMODE_OPEN_ALWAYS,
                         QD_FILEHINT_SEQUENTIAL, ESPELHO_OCIOSO_MS);
  if (st != 0) {
    char texto[160];
    snprintf(texto, sizeof texto, "Erro open log exp virada (%s)", QD_ErrorName(st));
    ReportaErroEspelho("VerificaMudancaDiaLogTransferencia", __LINE__, 'A', texto, nullptr, 0);
    // The next-check time is left as it was, so the following call tries again.
    return st;
  }
  BM_CacheArqFecha(&e);
  // 04:00 of the next day: hour 28 of today, normalised.
  struct tm proxima = hora;
  // mktime carries the extra hours into the date: on 31 January, hour 28 becomes 04:00 on 1
  // February. The -1 below lets it work out daylight saving for that day itself.
  proxima.tm_hour = 28;
  proxima.tm_min = 0;
  proxima.tm_sec = 0;
  proxima.tm_isdst = -1;
  g_proximaVirada.store(static_cast<int64_t>(mktime(&proxima)));
  return 0;
}

// Adds the days to the day of the month, then takes off whole months until the rest fits in one.
// "280224" plus 2 gives day 30; February 2024 has 29, so 1 is left in March: "010324". The output
// needs 7 bytes.
extern "C" QD_STATUS SomaDiasData(const char *data, int32_t dias, char *saida) {
  if (data == nullptr || saida == nullptr || dias < 0) return QD_EINVAL;
  uint64_t ddmmaa = 0;
  // The length is checked first so that a shorter text is not read past its end; characters after
  // the sixth are ignored.
  if (strnlen(data, 6) < 6 || !LeDecimalFixo(data, 6, &ddmmaa)) return QD_EINVAL;
  // "150324" is read as 150324: 15 is the day, 03 the month and 24 the year.
  const uint32_t dia = static_cast<uint32_t>(ddmmaa / 10000);
  uint32_t mes = static_cast<uint32_t>(ddmmaa / 100 % 100);
  uint32_t ano = static_cast<uint32_t>(ddmmaa % 100);
  // The day is not checked against its month: "310223" plus 0 passes and comes out of the loop as
  // "030323".
  if (dia < 1 || dia > 31 || mes < 1 || mes > 12) return QD_EINVAL;
  static const uint32_t kDias[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint64_t d = static_cast<uint64_t>(dia) + static_cast<uint64_t>(dias);
  for (;;) {
    uint32_t tamMes = kDias[mes - 1];
    if (mes == 2 && ano % 4 == 0) tamMes = 29;
    if (d <= tamMes) break;
    d -= tamMes;
    if (++mes > 12) {
      mes = 1;
      // The year wraps within two digits: "311299" plus 1 gives "010100".
      ano = (ano + 1) % 100;
    }
  }
  snprintf(saida, 7, "%02u%02u%02u", static_cast<unsigned>(d % 100), mes % 100, ano % 100);
  return 0;
}
