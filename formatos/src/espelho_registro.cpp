// espelho_registro: the mirror record encoder, the day-file name rule, the first-byte lock and
// the retry pacing shared by every mirror and log writer.
#include "espelho_registro.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

#include "qd_byteorder.h"
#include "qd_filelock.h"
#include "qd_path.h"
#include "qd_process.h"
#include "qd_relogio.h"

namespace {

// The nine calendar fields one by one, 32-bit little-endian: the record's layout must not
// depend on how the C library lays out its struct tm.
constexpr size_t kTamHora = 9 * 4;

void PoeHora(uint8_t *p, const struct tm *h) {
  // Values go in as struct tm holds them: months from 0, years from 1900. LeHora must keep the
  // same order of fields.
  const int32_t campos[9] = {h->tm_sec,  h->tm_min,  h->tm_hour, h->tm_mday, h->tm_mon,
                             h->tm_year, h->tm_wday, h->tm_yday, h->tm_isdst};
  QD_BYTE_CURSOR c;
  QD_CursorInit(&c, p, kTamHora);
  for (int32_t campo : campos) QD_CursorPutUInt32Le(&c, static_cast<uint32_t>(campo));
}

void LeHora(const uint8_t *p, struct tm *h) {
  // Clears whatever members the C library has beyond the nine fields, since the record carries no
  // value for them.
  memset(h, 0, sizeof *h);
  int *campos[9] = {&h->tm_sec,  &h->tm_min,  &h->tm_hour, &h->tm_mday, &h->tm_mon,
                    &h->tm_year, &h->tm_wday, &h->tm_yday, &h->tm_isdst};
  QD_BYTE_CURSOR c;
  QD_CursorInitRead(&c, p, kTamHora);
  for (int *campo : campos) {
    uint32_t v = 0;
    QD_CursorGetUInt32Le(&c, &v);
    *campo = static_cast<int32_t>(v);
  }
}

// NSU: 6 characters; a shorter text right-aligned with '0'.
void PoeNsu(uint8_t *p, const char *nsu) {
  memset(p, '0', 6);
  if (nsu == nullptr) return;
  // Longer text keeps its first 6 characters, and "123" becomes "000123". No NUL is written.
  size_t n = strnlen(nsu, 6);
  memcpy(p + 6 - n, nsu, n);
}

// A code of 8 characters, padded with blanks, or the default when none.
void PoeCodigo(uint8_t *p, const char *codigo, const char *padrao) {
  // Only a null pointer selects the default, which must supply 8 bytes; an empty text gives eight
  // blanks.
  if (codigo == nullptr) {
    memcpy(p, padrao, 8);
    return;
  }
  memset(p, ' ', 8);
  memcpy(p, codigo, strnlen(codigo, 8));
}

QD_STATUS SomaPartes(const EspelhoParte *partes, uint32_t quantidade, uint32_t *total) {
  // Summed in 64 bits so that large 32-bit part sizes cannot wrap and slip under the limit.
  uint64_t soma = 0;
  if (quantidade > 0 && partes == nullptr) return QD_EINVAL;
  for (uint32_t i = 0; i < quantidade; ++i) {
    // A null pointer is accepted for a part of size 0, which CopiaPartes then skips.
    if (partes[i].tamanho > 0 && partes[i].dados == nullptr) return QD_EINVAL;
    soma += partes[i].tamanho;
  }
  if (soma > ESPELHO_MAX_PAYLOAD) return QD_EINVAL;
  *total = static_cast<uint32_t>(soma);
  return 0;
}

// The size of a record of a `cabecalho`-byte header and the parts; QD_ERANGE when it does not
// fit in tamSaida bytes.
QD_STATUS TamanhoRegistro(uint32_t cabecalho, const EspelhoParte *partes, uint32_t quantidade,
                          uint32_t tamSaida, uint32_t *total) {
  uint32_t payload = 0;
  QD_STATUS st = SomaPartes(partes, quantidade, &payload);
  if (st != 0) return st;
  *total = cabecalho + payload;
  return tamSaida < *total ? QD_ERANGE : 0;
}

void CopiaPartes(uint8_t *p, const EspelhoParte *partes, uint32_t quantidade) {
  for (uint32_t i = 0; i < quantidade; ++i) {
    if (partes[i].tamanho == 0) continue;
    memcpy(p, partes[i].dados, partes[i].tamanho);
    p += partes[i].tamanho;
  }
}

// Per-file mutexes of this process, by file identity, counted by their users.
struct TravaArquivo {
  // Held by the thread that owns the byte lock, from a successful TravaByteZeroDe until
  // DestravaByteZero.
  std::mutex mutex;
  // Counts the threads trying for the lock as well as its holder; changed only under
  // g_tabelaMutex.
  uint32_t usuarios = 0;
};
std::mutex g_tabelaMutex;
std::map<uint64_t, TravaArquivo *> g_travas;

TravaArquivo *ObtemTrava(uint64_t identidade) {
  std::lock_guard<std::mutex> g(g_tabelaMutex);
  // A reference to the map slot, so the new object is stored in the table by the assignment below.
  TravaArquivo *&t = g_travas[identidade];
  if (t == nullptr) t = new TravaArquivo;
  ++t->usuarios;
  return t;
}

void LiberaTrava(uint64_t identidade, TravaArquivo *t) {
  std::lock_guard<std::mutex> g(g_tabelaMutex);
  // Count, erase and delete share one hold of g_tabelaMutex, so ObtemTrava cannot hand out an
  // object that is being deleted.
  if (--t->usuarios == 0) {
    g_travas.erase(identidade);
    delete t;
  }
}

// Adds no user. The pointer stays valid only because the caller already holds a use taken by
// ObtemTrava.
TravaArquivo *ProcuraTrava(uint64_t identidade) {
  std::lock_guard<std::mutex> g(g_tabelaMutex);
  auto it = g_travas.find(identidade);
  return it != g_travas.end() ? it->second : nullptr;
}

}  // namespace

extern "C" QD_STATUS MontaRegLogExportacaoCurto(uint8_t *saida, uint32_t tamSaida,
                                                uint32_t *tamRegistro, uint16_t operacao,
                                                uint16_t codigo, const struct tm *hora,
                                                const char *nsu, const EspelhoParte *partes,
                                                uint32_t quantidade) {
  if (saida == nullptr || tamRegistro == nullptr || hora == nullptr) return QD_EINVAL;
  uint32_t total = 0;
  // Sizes and parts are checked before the first byte is written, so a refused record leaves both
  // saida and *tamRegistro as they were.
  QD_STATUS st = TamanhoRegistro(ESPELHO_TAM_CAB_CURTO, partes, quantidade, tamSaida, &total);
  if (st != 0) return st;
  // The length leaves out its own two bytes: a record of 100 bytes stores 98. The cast keeps the
  // value only while the whole record is at most 65537 bytes.
  QD_PutUInt16Le(saida, static_cast<uint16_t>(total - 2));
  QD_PutUInt16Le(saida + 2, codigo);
  QD_PutUInt16Le(saida + 4, operacao);
  PoeHora(saida + ESPELHO_POS_CURTO_HORA, hora);
  PoeNsu(saida + ESPELHO_POS_CURTO_NSU, nsu);
  CopiaPartes(saida + ESPELHO_TAM_CAB_CURTO, partes, quantidade);
  *tamRegistro = total;
  return 0;
}

extern "C" QD_STATUS MontaRegLogExportacaoLongo(uint8_t *saida, uint32_t tamSaida,
                                                uint32_t *tamRegistro, uint16_t operacao,
                                                uint16_t codigo, uint16_t rede,
                                                const struct tm *hora, const char *empresa,
                                                const char *terminal, const char *nsu,
                                                const EspelhoParte *partes,
                                                uint32_t quantidade) {
  if (saida == nullptr || tamRegistro == nullptr || hora == nullptr) return QD_EINVAL;
  uint32_t total = 0;
  QD_STATUS st = TamanhoRegistro(ESPELHO_TAM_CAB_LONGO, partes, quantidade, tamSaida, &total);
  if (st != 0) return st;
  QD_PutUInt16Le(saida, static_cast<uint16_t>(total - 2));
  // The mark sits where a short record has its codigo, and LeHoraRegLogExportacao tells the two
  // forms apart by it.
  QD_PutUInt16Le(saida + 2, ESPELHO_MARCA_LONGO);
  QD_PutUInt16Le(saida + 4, operacao);
  QD_PutUInt16Le(saida + 6, codigo);
  QD_PutUInt16Le(saida + 8, rede);
  PoeHora(saida + ESPELHO_POS_LONGO_HORA, hora);
  PoeCodigo(saida + ESPELHO_POS_LONGO_EMPRESA, empresa, "00000000");
  PoeCodigo(saida + ESPELHO_POS_LONGO_TERMINAL, terminal, "********");
  PoeNsu(saida + ESPELHO_POS_LONGO_NSU, nsu);
  CopiaPartes(saida + ESPELHO_TAM_CAB_LONGO, partes, quantidade);
  *tamRegistro = total;
  return 0;
}

extern "C" QD_STATUS LeHoraRegLogExportacao(const uint8_t *registro, uint32_t tamanho,
                                            struct tm *hora) {
  if (registro == nullptr || hora == nullptr || tamanho < ESPELHO_TAM_CAB_CURTO)
    return QD_EINVAL;
  const uint32_t resto = QD_LoadUInt16Le(registro);
  // The buffer must hold exactly one record. The sum is done in 32 bits, so a stored 65535 gives
  // 65537 rather than wrapping.
  if (resto + 2 != tamanho) return QD_EINVAL;
  const uint32_t marca = QD_LoadUInt16Le(registro + 2);
  // The size test keeps the read at the long offsets inside the buffer; a marked record too small
  // for the long header is read as a short one.
  if (marca == ESPELHO_MARCA_LONGO && tamanho >= ESPELHO_TAM_CAB_LONGO) {
    LeHora(registro + ESPELHO_POS_LONGO_HORA, hora);
  } else {
    LeHora(registro + ESPELHO_POS_CURTO_HORA, hora);
  }
  return 0;
}

extern "C" void ExtensaoEspelhoRede(int32_t rede, char saida[4]) {
  if (saida == nullptr) return;
  if (rede == 112 || rede == 125 || rede == 901)
    snprintf(saida, 4, "%03d", static_cast<int>(rede));
  else
    memcpy(saida, ESPELHO_EXT_PADRAO, 4);
}

extern "C" QD_STATUS MontaNomeArquivoEspelho(char *saida, size_t tamanho, const char *diretorio,
                                             const struct tm *hora, const char *extensao) {
  if (saida == nullptr || diretorio == nullptr || hora == nullptr || extensao == nullptr)
    return QD_EINVAL;
  size_t n = strlen(extensao);
  // One to three letters or digits are accepted, so the extension cannot bring a separator or
  // another dot into the name.
  if (n == 0 || n > 3) return QD_EINVAL;
  for (size_t i = 0; i < n; ++i) {
    char c = extensao[i];
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return QD_EINVAL;
  }
  // With tm_year 124, tm_mon 2 and tm_mday 5, the name is "20240305" plus the extension. The
  // remainder keeps the year within four digits.
  int w = snprintf(saida, tamanho, "%s/%04d%02d%02d.%s", diretorio, (hora->tm_year + 1900) % 10000,
                   hora->tm_mon + 1, hora->tm_mday, extensao);
  // A cut name could point to a different file, so it is emptied instead of returned.
  if (w < 0 || static_cast<size_t>(w) >= tamanho) {
    if (tamanho > 0) saida[0] = '\0';
    return QD_ENAMETOOLONG;
  }
  return 0;
}

extern "C" void PausaTentativa(int32_t ms) {
  // Zero and negative values keep their sign on the way to QD_Sleep; cast to unsigned, -1 would be
  // a wait of 4294967295 ms.
  if (ms > 0)
    QD_RelogioDorme(static_cast<uint32_t>(ms));
  else
    QD_Sleep(ms);
}

extern "C" QD_STATUS IdentidadeArquivo(QD_FILE *arquivo, uint64_t *identidade) {
  if (identidade == nullptr) return QD_EINVAL;
  *identidade = 0;
  if (arquivo == nullptr || !QD_FileObjIsValid(arquivo)) return QD_EINVAL;
  QD_STAT st;
  memset(&st, 0, sizeof st);
  QD_STATUS s = QD_FileObjStat(arquivo, &st, QD_STAT_IDENTITY);
  if (s == 0) *identidade = st.identity;
  return s;
}

extern "C" QD_STATUS TravaByteZero(QD_FILE *arquivo, uint32_t tentativas, int32_t pausaMs,
                                   TRAVA_BYTE_ZERO *trava) {
  if (trava == nullptr) return QD_EINVAL;
  // Cleared before anything can fail, so DestravaByteZero does nothing on a lock that was not
  // obtained.
  trava->arquivo = nullptr;
  trava->identidade = 0;
  uint64_t identidade = 0;
  QD_STATUS s = IdentidadeArquivo(arquivo, &identidade);
  if (s != 0) return s;
  return TravaByteZeroDe(arquivo, identidade, tentativas, pausaMs, trava);
}

// Threads exclude each other only when they pass the same identidade for the same file, because it
// selects the mutex. TravaByteZero looks it up on each call; a caller that already has it can come
// here directly.
extern "C" QD_STATUS TravaByteZeroDe(QD_FILE *arquivo, uint64_t identidade, uint32_t tentativas,
                                     int32_t pausaMs, TRAVA_BYTE_ZERO *trava) {
  if (trava == nullptr) return QD_EINVAL;
  trava->arquivo = nullptr;
  trava->identidade = 0;
  if (arquivo == nullptr || !QD_FileObjIsValid(arquivo)) return QD_EINVAL;
  // This use keeps the mutex object alive across the pauses. Success leaves it for
  // DestravaByteZero to give back; running out of attempts gives it back here.
  TravaArquivo *t = ObtemTrava(identidade);
  if (tentativas == 0) tentativas = 1;
  QD_STATUS s = QD_EACCES;
  for (uint32_t i = 0; i < tentativas; ++i) {
    // No pause before the first attempt or after the last: 3 attempts with 50 ms pause twice.
    if (i > 0) PausaTentativa(pausaMs);
    // The mutex first, so that a thread of this process never takes a lock its own process
    // already holds through the same open file.
    if (!t->mutex.try_lock()) {
      // A busy mutex uses up an attempt, and its status replaces any error left by an earlier file
      // lock.
      s = QD_EACCES;
      continue;
    }
    s = QD_FileObjLockExclusive(arquivo, 0, 1);
    if (s == 0) {
      trava->arquivo = arquivo;
      trava->identidade = identidade;
      return 0;
    }
    // Let go before the pause so that another thread can try meanwhile.
    t->mutex.unlock();
  }
  LiberaTrava(identidade, t);
  return s;
}

extern "C" QD_STATUS DestravaByteZero(TRAVA_BYTE_ZERO *trava) {
  // The pointer is cleared at the end, so a second call returns 0 and does nothing.
  if (trava == nullptr || trava->arquivo == nullptr) return 0;
  // The file lock goes before the mutex. In the opposite order another thread could lock the byte
  // through the same open file and have this call release it.
  QD_STATUS s = QD_FileObjUnlock(trava->arquivo, 0, 1);
  TravaArquivo *t = ProcuraTrava(trava->identidade);
  if (t != nullptr) {
    // A std::mutex must be unlocked by the thread that locked it, so lock and unlock belong on one
    // thread. It comes before LiberaTrava, which may delete the object.
    t->mutex.unlock();
    LiberaTrava(trava->identidade, t);
  }
  trava->arquivo = nullptr;
  trava->identidade = 0;
  // The status is that of the file unlock; the mutex and the caller's structure are released even
  // when it failed.
  return s;
}
