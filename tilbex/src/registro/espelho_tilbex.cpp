// espelho_tilbex: Tilbex's mirror-log writer (see espelho_tilbex.h). The record and the file
// rules are those of espelho_registro.h; this writer opens, locks, appends, unlocks and closes
// the day's file for every record.

#include "espelho_tilbex.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "audit.h"
#include "console.h"
#include "espelho_registro.h"
#include "ini_tilbex.h"
#include "qd_byteorder.h"
#include "qd_file.h"
#include "qd_path.h"
#include "qd_relogio.h"

namespace {

// Serialised by g_secao, a record goes through argument check, setting check, extension choice,
// one clock reading, encoding and then the append to the day's file. The short and long builders
// share Anexa, which turns the time and extension into a file name, and GravaArquivoEspelho, which
// does the locked append. The setting, the process-wide extension and the next check time are
// shared state, loaded or fixed on first use and cleared together by ReiniciaEspelhoLog.
// VerificaViradaEspelho uses the same state to create a day's file without writing a record.
constexpr size_t kTamCaminho = 512;

// One critical section serialises every record of the process; the lock on byte 0 serialises
// the process with the modules.
std::mutex g_secao;
int g_habilitado = -1;      // -1: the setting is not read yet
char g_extensao[4] = {};    // the process-wide extension, empty until the first record
// Earliest time at which VerificaViradaEspelho does its work again. Zero makes the first call due
// at once.
time_t g_proximaVirada = 0;

// The caller must hold g_secao, because the cached value is a plain int. Any nonzero setting
// counts as on, and a later change of the ini file goes unseen until ReiniciaEspelhoLog puts -1
// back.
int Habilitado() {
  if (g_habilitado < 0) {
    g_habilitado = LeIniInt("EspelhoLog", "GeraEspelhoLog", 0, ESPELHO_TLX_INI) != 0 ? 1 : 0;
  }
  return g_habilitado;
}

// The report of a failure: audit 'A' with the error number and the text, audit of the letter
// with the whole record (when there is one), and the text to the operator.
void ReportaErro(char letra, const char *texto, int erro, const uint8_t *registro,
                 uint32_t tamanho) {
  // Four bytes of error number, then the text without its NUL: the 24 characters of "Erro open log
  // exportacao" give a record of 28 bytes.
  uint8_t dados[4 + ESPELHO_TLX_MAX_TEXTO_ERRO];
  QD_PutUInt32Le(dados, static_cast<uint32_t>(erro));
  size_t n = strnlen(texto, ESPELHO_TLX_MAX_TEXTO_ERRO);
  memcpy(dados + 4, texto, n);
  GravaRegistroAuditTilbex(AUDIT_TLX_TIPO_ERRO_ESPELHO, static_cast<int32_t>(4 + n), dados);
  // Letter 'A' is already the type of the record just written, so a second one under it would mix
  // two layouts in one type.
  if (registro != nullptr && letra != AUDIT_TLX_TIPO_ERRO_ESPELHO) {
    GravaRegistroAuditTilbex(letra, static_cast<int32_t>(tamanho), registro);
  }
  EnviaMsgOperador(texto);
}

QD_FILE_ATTR AtributosEspelho() {
  QD_FILE_ATTR a;
  memset(&a, 0, sizeof a);
  a.flags = QD_FILEFLAG_WRITETHROUGH | QD_FILEFLAG_LAYER_NONE;
  a.accessHint = QD_FILEHINT_SEQUENTIAL;
  return a;
}

// Created new; when it exists, opened as it is.
QD_STATUS AbreOuCria(QD_FILE *arquivo, const char *nome) {
  QD_FILE_ATTR a = AtributosEspelho();
  QD_FILE_ATTR *pa = &a;
  memset(arquivo, 0, sizeof *arquivo);
  QD_STATUS s = QD_FileObjOpen(arquivo, nome, QD_FILEMODE_WRITE | QD_FILEMODE_CREATE_NEW, &pa);
  // Only "already exists" leads to the second open. Any other status goes back to the caller,
  // whose next try starts again with the creation.
  if (s == QD_EEXIST) {
    memset(arquivo, 0, sizeof *arquivo);
    s = QD_FileObjOpen(arquivo, nome, QD_FILEMODE_WRITE | QD_FILEMODE_OPEN_EXISTING, &pa);
  }
  return s;
}

// Builds the file name of the record's time and appends the record. Under g_secao.
int Anexa(const uint8_t *registro, uint32_t tamanho, const struct tm &hora, const char *extensao) {
  char nome[kTamCaminho];
  QD_STATUS s = MontaNomeArquivoEspelho(nome, sizeof nome, ESPELHO_TLX_DIRETORIO, &hora, extensao);
  if (s != 0) return s;
  return GravaArquivoEspelho(registro, tamanho, nome);
}

// The process-wide extension is fixed by the first record written while the log is on.
void FixaExtensao(const char *extensao) {
  // Later calls change nothing, so the extension stays the same until ReiniciaEspelhoLog empties
  // it.
  if (g_extensao[0] == '\0') snprintf(g_extensao, sizeof g_extensao, "%s", extensao);
}

int GravaCurto(uint16_t operacao, uint16_t codigo, const char *nsu, const void *payload,
               uint32_t tamanho, const char *extensao) {
  // Checked before the setting, so a bad argument gives QD_EINVAL even while the log is off.
  if (tamanho > ESPELHO_MAX_PAYLOAD || (payload == nullptr && tamanho > 0)) return QD_EINVAL;
  std::lock_guard<std::mutex> secao(g_secao);
  if (!Habilitado()) return 0;
  // Fixes the process-wide extension to the default, whatever `extensao` this record uses: a first
  // record sent through GravaEspelhoLogExtRede goes to its network's file, yet later global
  // records use the default.
  FixaExtensao(ESPELHO_EXT_PADRAO);
  struct tm hora;
  // One reading serves both the record and the file name, so a record written around midnight
  // lands in the file of the day it carries.
  QD_RelogioLocal(&hora);
  uint8_t registro[ESPELHO_MAX_REGISTRO];
  uint32_t n = 0;
  EspelhoParte parte{payload, tamanho};
  QD_STATUS s = MontaRegLogExportacaoCurto(registro, sizeof registro, &n, operacao, codigo, &hora,
                                           nsu, &parte, 1);
  if (s != 0) return s;
  return Anexa(registro, n, hora, extensao);
}

// The long forms. `extensao` null: the process-wide extension (fixed here when still unset).
int GravaLongo(bool forcado, const char *extensao, uint16_t operacao, uint16_t codigo,
               int32_t rede, const char *empresa, const char *terminal, const char *nsu,
               const void *payload, uint32_t tamanho, const void *complemento,
               uint32_t tamComplemento) {
  // The order matters: `tamanho` is known to be within the limit before it is subtracted, so the
  // unsigned difference cannot wrap. With a limit of 2048 and a payload of 2000, a complement of
  // 100 exceeds the remaining 48 and is refused.
  if ((payload == nullptr && tamanho > 0) || (complemento == nullptr && tamComplemento > 0) ||
      tamanho > ESPELHO_MAX_PAYLOAD || tamComplemento > ESPELHO_MAX_PAYLOAD - tamanho) {
    return QD_EINVAL;
  }
  std::lock_guard<std::mutex> secao(g_secao);
  char ext[4];
  // The forced form neither reads the setting nor fixes the process-wide extension, so it leaves
  // the shared state as it was.
  if (forcado) {
    snprintf(ext, sizeof ext, "%s", ESPELHO_EXT_CARGA);
  } else {
    if (!Habilitado()) return 0;
    char daRede[4];
    ExtensaoEspelhoRede(rede, daRede);
    // Must run before the next line, which falls back to g_extensao when the caller gave no
    // extension.
    FixaExtensao(daRede);
    snprintf(ext, sizeof ext, "%s", extensao != nullptr ? extensao : g_extensao);
  }
  struct tm hora;
  QD_RelogioLocal(&hora);
  uint8_t registro[ESPELHO_MAX_REGISTRO];
  uint32_t n = 0;
  EspelhoParte partes[2] = {{payload, tamanho}, {complemento, tamComplemento}};
  QD_STATUS s = MontaRegLogExportacaoLongo(registro, sizeof registro, &n, operacao, codigo,
                                           static_cast<uint16_t>(rede), &hora, empresa, terminal,
                                           nsu, partes, tamComplemento > 0 ? 2u : 1u);
  if (s != 0) return s;
  return Anexa(registro, n, hora, ext);
}

}  // namespace

extern "C" {

int InicializaEspelhoLog(void) { return QD_DirCreateParents(ESPELHO_TLX_DIRETORIO); }

int EspelhoLogHabilitado(void) {
  std::lock_guard<std::mutex> secao(g_secao);
  return Habilitado();
}

void ReiniciaEspelhoLog(void) {
  std::lock_guard<std::mutex> secao(g_secao);
  g_habilitado = -1;
  g_extensao[0] = '\0';
  g_proximaVirada = 0;
}

int GravaEspelhoLog(uint16_t operacao, uint16_t codigo, const char *nsu, const void *payload,
                    uint32_t tamanho) {
  return GravaCurto(operacao, codigo, nsu, payload, tamanho, ESPELHO_EXT_PADRAO);
}

int GravaEspelhoLogExtRede(uint16_t operacao, uint16_t codigo, const char *nsu,
                           const void *payload, uint32_t tamanho, int32_t rede) {
  char ext[4];
  ExtensaoEspelhoRede(rede, ext);
  return GravaCurto(operacao, codigo, nsu, payload, tamanho, ext);
}

int GravaEspelhoLogRede(uint16_t operacao, uint16_t codigo, int32_t rede, const char *empresa,
                        const char *terminal, const char *nsu, const void *payload,
                        uint32_t tamanho) {
  char ext[4];
  ExtensaoEspelhoRede(rede, ext);
  return GravaLongo(false, ext, operacao, codigo, rede, empresa, terminal, nsu, payload, tamanho,
                    nullptr, 0);
}

int GravaEspelhoLogRedeGlobal(uint16_t operacao, uint16_t codigo, int32_t rede,
                              const char *empresa, const char *terminal, const char *nsu,
                              const void *payload, uint32_t tamanho) {
  return GravaLongo(false, nullptr, operacao, codigo, rede, empresa, terminal, nsu, payload,
                    tamanho, nullptr, 0);
}

int GravaEspelhoLogComplemento(uint16_t operacao, uint16_t codigo, int32_t rede,
                               const char *empresa, const char *terminal, const char *nsu,
                               const void *payload, uint32_t tamanho, const void *complemento,
                               uint32_t tamComplemento) {
  return GravaLongo(false, nullptr, operacao, codigo, rede, empresa, terminal, nsu, payload,
                    tamanho, complemento, tamComplemento);
}

int GravaEspelhoLogCarga(uint16_t operacao, uint16_t codigo, int32_t rede, const char *empresa,
                         const char *terminal, const char *nsu, const void *payload,
                         uint32_t tamanho) {
  return GravaLongo(true, nullptr, operacao, codigo, rede, empresa, terminal, nsu, payload,
                    tamanho, nullptr, 0);
}

int VerificaViradaEspelho(int32_t rede) {
  std::lock_guard<std::mutex> secao(g_secao);
  if (!Habilitado()) return 0;
  time_t agora = QD_RelogioSegundos();
  // A cheap exit that lets this be called often: the file is touched about once a day.
  if (agora < g_proximaVirada) return 0;
  struct tm hora;
  if (localtime_r(&agora, &hora) == nullptr) return QD_EINVAL;
  char ext[4];
  // Uses the fixed extension if there is one, else that of `rede`, but does not fix it; that is
  // left to the first record.
  if (g_extensao[0] != '\0') {
    snprintf(ext, sizeof ext, "%s", g_extensao);
  } else {
    ExtensaoEspelhoRede(rede, ext);
  }
  char nome[kTamCaminho];
  QD_STATUS s = MontaNomeArquivoEspelho(nome, sizeof nome, ESPELHO_TLX_DIRETORIO, &hora, ext);
  // Kept apart from `s` so that the report can show both the creation status and the status of
  // opening the existing file.
  QD_STATUS existente = 0;
  if (s == 0) {
    QD_FILE_ATTR a = AtributosEspelho();
    QD_FILE_ATTR *pa = &a;
    QD_FILE arquivo;
    memset(&arquivo, 0, sizeof arquivo);
    s = QD_FileObjOpen(&arquivo, nome, QD_FILEMODE_WRITE | QD_FILEMODE_CREATE_NEW, &pa);
    // Unlike AbreOuCria, any creation failure leads to the second open, and its success clears the
    // error.
    if (s != 0) {
      memset(&arquivo, 0, sizeof arquivo);
      existente = QD_FileObjOpen(&arquivo, nome, QD_FILEMODE_WRITE | QD_FILEMODE_OPEN_EXISTING,
                                 &pa);
      if (existente == 0) s = 0;
    }
    if (s == 0) QD_FileObjClose(&arquivo);
  }
  // The next check: 04:00 of the next day (hour 28 of today, normalised).
  struct tm proxima = hora;
  // mktime carries the extra hours over: 28 on 31 January becomes 04:00 on 1 February. This is set
  // after a failure too, so the check is not repeated on each call.
  proxima.tm_hour = 28;
  proxima.tm_min = 0;
  proxima.tm_sec = 0;
  // Lets mktime work out daylight saving for the target day; today's flag could move the result by
  // an hour across a change.
  proxima.tm_isdst = -1;
  g_proximaVirada = mktime(&proxima);
  if (s != 0) {
    char texto[ESPELHO_TLX_MAX_TEXTO_ERRO + 1];
    snprintf(texto, sizeof texto, "Erro op/cr log exp (%ld/%ld)", static_cast<long>(s),
             static_cast<long>(existente));
    GravaRegistroAuditTexto(AUDIT_TLX_TIPO_ERRO_ESPELHO, texto);
    EnviaMsgOperador(texto);
  }
  return s;
}

// Takes no g_secao itself. The record functions reach it through Anexa with the mutex held, so its
// pauses also hold up the other threads' records.
int GravaArquivoEspelho(const uint8_t *registro, uint32_t tamanho, const char *nome) {
  if (registro == nullptr || nome == nullptr || tamanho == 0) return QD_EINVAL;
  QD_FILE arquivo;
  QD_STATUS s = 0;
  for (uint32_t i = 0; i < ESPELHO_TLX_TENTATIVAS_ABERTURA; ++i) {
    // No pause before the first try: 101 tries make at most 100 pauses of 50 ms, about 5 seconds.
    if (i > 0) PausaTentativa(ESPELHO_TLX_PAUSA_MS);
    s = AbreOuCria(&arquivo, nome);
    if (s == 0) break;
  }
  if (s != 0) {
    ReportaErro('B', "Erro open log exportacao", s, registro, tamanho);
    return s;
  }
  TRAVA_BYTE_ZERO trava;
  s = TravaByteZero(&arquivo, ESPELHO_TLX_TENTATIVAS_TRAVA, ESPELHO_TLX_PAUSA_MS, &trava);
  if (s != 0) {
    QD_FileObjClose(&arquivo);
    ReportaErro('C', "Erro lock log exportacao", s, registro, tamanho);
    return s;
  }
  int64_t fim = 0;
  // The end is looked up only under the lock, since another writer may have appended between the
  // open and the lock. `fim` is then where this record starts, and the retries return to it.
  s = QD_FileObjSeek(&arquivo, &fim, 0, 2);
  if (s != 0) {
    DestravaByteZero(&trava);
    QD_FileObjClose(&arquivo);
    ReportaErro('D', "Erro seek log exportacao", s, registro, tamanho);
    return s;
  }
  for (uint32_t i = 0; i < ESPELHO_TLX_TENTATIVAS_GRAVACAO; ++i) {
    if (i > 0) PausaTentativa(ESPELHO_TLX_PAUSA_MS);
    uint32_t escrito = 0;
    s = QD_FileObjWrite(&arquivo, &escrito, registro, tamanho);
    if (s == 0 && escrito == tamanho) break;
    // A short write with status 0 becomes an error, so that running out of tries on one is not
    // taken for success.
    if (s == 0) s = QD_EIO;
    // A partial record would shift every later record for the reader: cut it off (we still
    // hold byte 0, so no other writer appended behind it) and write the whole record again.
    if (escrito > 0) QD_FileObjTruncate(&arquivo, fim);
    // Back to the record's start: if 120 of 200 bytes went in at 1000, the next try writes all 200
    // from 1000 again.
    QD_FileObjSeek(&arquivo, nullptr, fim, 0);
  }
  if (s != 0) {
    DestravaByteZero(&trava);
    QD_FileObjClose(&arquivo);
    ReportaErro('E', "Erro write log exportacao", s, registro, tamanho);
    return s;
  }
  // The unlock comes before the close because the lock was taken through this open file; its
  // status is kept for the report below.
  s = DestravaByteZero(&trava);
  QD_FileObjClose(&arquivo);
  if (s != 0) {
    ReportaErro('F', "Erro unlock log exportacao", s, registro, tamanho);
    return s;
  }
  return 0;
}

}  // extern "C"
