// rot_arqs: the module's audit trail writer and small helpers (see rot_arqs.h).
#include "rot_arqs.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "identidade_modulo.h"
#include "qd_datetime.h"
#include "qd_file.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_process.h"
#include "qd_relogio.h"
#include "qd_string.h"
#include "raiz_produto.h"

namespace {

// Appends audit records to one file per module, keeping the open file, its directory and its
// timers in the shared g_audit. The entries that take the lock go through Trava, and the two
// workers below, CriaHandle and GravacaoRegistro, count on it being held. On its way to a single
// write a record passes the reopening wait, the on/off switch, the change-of-day check, the
// optional source text and the record builder. The number and clock helpers at the end touch none
// of that state.
constexpr const char kCategoria[] = "AUDIT";
constexpr const char kFonte[] = "basico\\rot_arqs.c";
constexpr size_t kTamDiretorio = 260;

struct EstadoAudit {
  QD_MUTEX trava;
  // Result of creating the mutex. The creation runs once, so each later Trava reports this status
  // instead of locking a mutex that does not exist.
  QD_STATUS statusTrava;
  char diretorio[kTamDiretorio];
  QD_FILE arquivo;
  bool aberto;
  // Local month and day used in the latest file name; a record dated differently makes the writer
  // change files.
  char mmdd[5];
  bool tentou;            // an opening was attempted at least once
  int64_t ultimaTentativa;
  uint32_t contador;      // records since the last switch check
  // Not reset when the file changes, so the flush interval runs on across files.
  int64_t ultimoFlush;
};

// Static storage starts zeroed: no file open and no attempt made, so the first record may open a
// file without waiting.
EstadoAudit g_audit;
QD_ONCE g_once = 0;
// Set while this thread holds the audit lock: a trace raised by the writer that comes back to
// the sink must not write into the half-updated state.
thread_local int t_dentro = 0;

// A trace of this unit with its function name in the source frame.
void TraceAudit(const char *funcao, const char *texto, int32_t linha) {
  // Builds the chain by hand: registro points to origem, which points to the frames already open.
  // Both live on this stack, so the dispatch has to happen before the function returns.
  QD_TRACEMSG_SRC origem;
  origem.hdr.kind = QD_TraceKindSrc();
  origem.hdr.next = reinterpret_cast<QD_TRACEMSG_EXT *>(QD_TraceFrameTop());
  origem.category = kCategoria;
  origem.function = funcao;
  origem.file = kFonte;
  origem.line = linha;
  QD_TRACEMSG registro;
  registro.hdr.kind = QD_TraceKindBase();
  registro.hdr.next = &origem.hdr;
  registro.category = kCategoria;
  registro.text = texto;
  registro.file = kFonte;
  registro.line = linha;
  registro.level = QD_TRACE_LEVEL_EVENT;
  QD_TraceDispatch(&registro);
}

const char *ArquivoIni() { return PathRelativoRaiz(AUDIT_ARQUIVO_INI); }

void LeDiretorioAudit(const char *padrao) {
  // Order of choice: the ini setting, then the caller's directory, then the built-in one.
  const char *dflt = padrao != nullptr && padrao[0] != '\0'
                         ? padrao
                         : PathRelativoRaiz(AUDIT_DIRETORIO_PADRAO);
  char valor[kTamDiretorio];
  QD_InifileGetString("Geral", "DiretorioAudit", dflt, valor, sizeof valor, ArquivoIni());
  // An empty setting would put the files at the file system's root.
  QD_StrCopy(g_audit.diretorio, sizeof g_audit.diretorio, valor[0] != '\0' ? valor : dflt);
}

// The module's own key wins over the general default. With EstadoPadraoAudit=0 and 7=1 under
// [ControleAudit], module 7 is on and the others without a key are off. The key has no leading
// zeros: "7", not "007".
bool LeControleAudit(int32_t modulo) {
  const char *ini = ArquivoIni();
  int32_t padrao = QD_InifileGetInt("Geral", "EstadoPadraoAudit", 1, ini);
  char chave[16];
  snprintf(chave, sizeof chave, "%d", modulo);
  return QD_InifileGetInt("ControleAudit", chave, padrao, ini) != 0;
}

// Runs once, from the first Trava. Reading the directory here gives GravacaoRegistro a usable one
// even when no caller opened the audit first.
void IniciaLockAudit() {
  g_audit.statusTrava = QD_MutexObjInit(&g_audit.trava, 0);
  if (g_audit.statusTrava != 0)
    TraceAudit("qd_startup_module", "Nao conseguiu criar semaforo de audit.", __LINE__);
  LeDiretorioAudit(nullptr);
}

// Holds the audit lock for a scope.
class Trava {
 public:
  // t_dentro is raised only once the mutex is really held, so a failed lock leaves the thread free
  // to try again.
  Trava() {
    QD_RunOnce(IniciaLockAudit, &g_once);
    status_ = g_audit.statusTrava;
    if (status_ == 0) status_ = QD_MutexObjLock(&g_audit.trava);
    if (status_ == 0) t_dentro = 1;
  }
  // Undoes only what this object obtained; after a failed lock there is nothing to release.
  ~Trava() {
    if (status_ == 0) {
      t_dentro = 0;
      QD_MutexObjUnlock(&g_audit.trava);
    }
  }
  // Must be tested before touching g_audit: a Trava whose status is not 0 protects nothing.
  QD_STATUS status() const { return status_; }

 private:
  QD_STATUS status_;
};

void FechaArquivo() {
  if (g_audit.aberto) QD_FileObjClose(&g_audit.arquivo);
  g_audit.aberto = false;
}

// Replaces the current file with a new one. A module number out of range is refused while the old
// file is still open; a failure after that point leaves no file open, and the writer then waits
// before trying again.
QD_STATUS CriaHandle(const char *padrao, int64_t agora) {
  const int32_t modulo = ObtemNumeroModulo();
  if (modulo < 0 || modulo > 999) return QD_EINVAL;
  FechaArquivo();
  char diretorio[kTamDiretorio];
  QD_StrCopy(diretorio, sizeof diretorio, padrao);  // padrao may be the current directory
  // Reopenings made by the writer pass the directory in use as the default, so removing the ini
  // setting at run time keeps the last directory instead of going back to the built-in one.
  LeDiretorioAudit(diretorio);
  // Module 0 cannot be switched off; its setting is not even read.
  bool ligado = modulo == 0 || LeControleAudit(modulo);
  // Noted before the switch and the open are tried, so that a refusal by either one starts the
  // reopening wait. Otherwise each record would read the ini and try the disk again.
  g_audit.ultimaTentativa = agora;
  g_audit.tentou = true;
  if (!ligado) return QD_EACCES;
  QD_DirCreate(g_audit.diretorio, 1);  // a failure shows in the open below
  struct tm lt;
  if (QD_LocalTime(agora, &lt) == nullptr) return QD_EOVERFLOW;
  // The remainder by 100 bounds each part to two digits, which is what the five-byte field can
  // hold.
  snprintf(g_audit.mmdd, sizeof g_audit.mmdd, "%02u%02u", (lt.tm_mon + 1) % 100u,
           lt.tm_mday % 100u);
  char nome[kTamDiretorio + 32];
  // Module 12 opening on 7 March at 14:05 gets "03071405.012".
  snprintf(nome, sizeof nome, "%s/%s%02d%02d.%03d", g_audit.diretorio, g_audit.mmdd, lt.tm_hour,
           lt.tm_min, modulo);
  QD_FILE_ATTR atributos;
  memset(&atributos, 0, sizeof atributos);
  atributos.flags = QD_FILEFLAG_LAYER_NONE;
  QD_FILE_ATTR *pAtributos = &atributos;
  QD_STATUS s = QD_FileObjOpen(&g_audit.arquivo, nome, QD_FILEMODE_WRITE | QD_FILEMODE_OPEN_ALWAYS,
                               &pAtributos);
  if (s != 0) {
    TraceAudit("CriaHandleAudit", "Nao conseguiu criar arquivo de audit.", __LINE__);
    return s;
  }
  // Two openings in the same minute produce the same name, so the file may already hold records;
  // starting at its end keeps them.
  s = QD_FileObjSeek(&g_audit.arquivo, nullptr, 0, 2);
  if (s != 0) {
    TraceAudit("CriaHandleAudit", "Nao conseguiu reposicionar arquivo de audit.", __LINE__);
    // Closed directly because aberto is still false, and FechaArquivo would skip the handle.
    QD_FileObjClose(&g_audit.arquivo);
    return s;
  }
  g_audit.aberto = true;
  // The switch has just been read, so the count towards the next check starts over.
  g_audit.contador = 0;
  return 0;
}

}  // namespace

// ==== Writer ======================================================================================

extern "C" QD_STATUS CriaHandleAudit(const char *diretorioPadrao) {
  return CriaHandle(diretorioPadrao, QD_RelogioSegundos());
}

extern "C" QD_STATUS GravacaoRegistro(uint8_t tipo, const void *dados, uint32_t tamanho,
                                      const RegiaoMascara *regioes, uint32_t quantidade,
                                      const QD_TRACEMSG_EXT *cadeia) {
  // One clock reading serves the wait, the file date, the time stamp and the flush, so they cannot
  // disagree within a record.
  const int64_t agora = QD_RelogioSegundos();
  const int32_t modulo = ObtemNumeroModulo();
  char diretorio[kTamDiretorio];
  if (!g_audit.aberto) {
    // A clock that went back counts as time passed, or audit would stay off until it caught up.
    int64_t passou = agora - g_audit.ultimaTentativa;
    // With the last attempt at second 1000, a record at 1299 is dropped and one at 1300 tries to
    // open.
    if (g_audit.tentou && passou >= 0 && passou < AUDIT_INTERVALO_REABERTURA) return QD_ETIMEDOUT;
    QD_StrCopy(diretorio, sizeof diretorio, g_audit.diretorio);
    QD_STATUS s = CriaHandle(diretorio, agora);
    if (s != 0) return s;
  }
  // The 1000th record triggers the check and is itself lost if the switch is now off. Closing does
  // not touch ultimaTentativa, so the next record may go through CriaHandle, which finds the
  // switch off and starts the wait.
  if (modulo != 0 && ++g_audit.contador >= AUDIT_REGISTROS_POR_CHECAGEM) {
    g_audit.contador = 0;
    if (!LeControleAudit(modulo)) {
      FechaArquivo();
      return QD_EACCES;
    }
  }
  struct tm lt;
  if (QD_LocalTime(agora, &lt) == nullptr) return QD_EOVERFLOW;
  char mmdd[5];
  snprintf(mmdd, sizeof mmdd, "%02u%02u", (lt.tm_mon + 1) % 100u, lt.tm_mday % 100u);
  // Change of day: a file opened under "0307" is closed by the first record of "0308", which goes
  // into the new file.
  if (strcmp(mmdd, g_audit.mmdd) != 0) {
    QD_StrCopy(diretorio, sizeof diretorio, g_audit.diretorio);
    QD_STATUS s = CriaHandle(diretorio, agora);
    if (s != 0) return s;
  }
  char origem[256];
  uint32_t tamOrigem = 0;
  // Only this record type carries its source. The leading blank separates it from the text and
  // counts in the size, so 20 characters of source give 21; with no source the blank is dropped
  // too.
  if (tipo == REGAUDIT_TIPO_ORIGEM && cadeia != nullptr) {
    origem[0] = ' ';
    size_t n = MontaTextoOrigemTrace(origem + 1, 255, cadeia);
    if (n > 0) tamOrigem = static_cast<uint32_t>(n + 1);
  }
  char hora[9];
  snprintf(hora, sizeof hora, "%02u:%02u:%02u", lt.tm_hour % 100u, lt.tm_min % 100u,
           lt.tm_sec % 100u);
  uint8_t *registro = nullptr;
  uint32_t tamRegistro = 0;
  int cortado = 0;
  // The record comes back in allocated memory, released below whether or not the write succeeds.
  QD_STATUS s = MontaRegistroAudit(&registro, &tamRegistro, hora, tipo, dados, tamanho, regioes,
                                   quantidade, origem, tamOrigem, &cortado);
  if (s == QD_ENOMEM) TraceAudit("GravacaoRegistro", "Sem memoria.", __LINE__);
  if (s != 0) return s;
  if (cortado) TraceAudit("GravacaoRegistro", "Registro de audit cortado.", __LINE__);
  uint32_t escrito = 0;
  s = QD_FileObjWrite(&g_audit.arquivo, &escrito, registro, tamRegistro);
  // A partial write reports no error by itself, so it is turned into one here.
  if (s == 0 && escrito < tamRegistro) s = QD_EFAULT;
  // There is no timer: the flush happens only when a record arrives. After a flush at second 500
  // the next comes with the first record from 510 on, or at once if the clock went back.
  if (agora - g_audit.ultimoFlush >= AUDIT_INTERVALO_FLUSH || agora < g_audit.ultimoFlush) {
    QD_FileObjFlush(&g_audit.arquivo, 0);
    g_audit.ultimoFlush = agora;
  }
  QD_MemFree(registro);
  return s;
}

extern "C" QD_STATUS GravaRegistroAudit(uint8_t tipo, const void *dados, uint32_t tamanho,
                                        const RegiaoMascara *regioes, uint32_t quantidade,
                                        const QD_TRACEMSG_EXT *cadeia) {
  // Has to come before Trava, or the thread would ask for a mutex it already holds.
  if (t_dentro) return QD_EDEADLK;
  Trava trava;
  if (trava.status() != 0) return trava.status();
  return GravacaoRegistro(tipo, dados, tamanho, regioes, quantidade, cadeia);
}

extern "C" QD_STATUS GravaRegistroCanalAudit(const TRACE_EXT_GRAVAAUDIT *extensao) {
  if (extensao == nullptr) return QD_EINVAL;
  return GravaRegistroAudit(extensao->tipo, extensao->dados, extensao->tamanho,
                            extensao->regioes, extensao->quantidadeRegioes, extensao->hdr.next);
}

extern "C" QD_STATUS AbreAudit(const char *diretorioPadrao) {
  if (t_dentro) return QD_EDEADLK;
  Trava trava;
  if (trava.status() != 0) return trava.status();
  // Not subject to the reopening wait, and an open file is replaced by a new one.
  return CriaHandleAudit(diretorioPadrao);
}

extern "C" QD_STATUS AbreAuditPadrao(void) {
  return AbreAudit(PathRelativoRaiz(AUDIT_DIRETORIO_PADRAO));
}

extern "C" QD_STATUS FechaAudit(void) {
  if (t_dentro) return QD_EDEADLK;
  Trava trava;
  if (trava.status() != 0) return trava.status();
  FechaArquivo();
  // A deliberate close is no failed opening: the next record opens a new file at once.
  g_audit.tentou = false;
  return 0;
}

extern "C" QD_STATUS MascaraRegioesAudit(void *dados, uint32_t tamanho,
                                         const RegiaoMascara *regioes, uint32_t quantidade) {
  // This thread already holds the lock, so the masking runs directly instead of being refused.
  if (t_dentro) return MascaraRegioes(dados, tamanho, regioes, quantidade);
  Trava trava;
  if (trava.status() != 0) return trava.status();
  return MascaraRegioes(dados, tamanho, regioes, quantidade);
}

extern "C" size_t MontaTextoOrigemTrace(char *saida, size_t tamanho,
                                        const QD_TRACEMSG_EXT *cadeia) {
  if (saida == nullptr || tamanho == 0) return 0;
  saida[0] = '\0';
  size_t pos = 0;
  const char *categoria = nullptr;
  const char *arquivo = nullptr;
  const char *funcao = nullptr;
  int32_t linha = 0;
  auto separador = [&pos]() { return pos == 0 ? "@" : ","; };
  auto difere = [](const char *anterior, const char *atual) {
    return anterior == nullptr || strcmp(anterior, atual) != 0;
  };
  for (const QD_TRACEMSG_EXT *e = cadeia; e != nullptr; e = e->next) {
    if (!QD_TraceKindIs(e, QD_TraceKindSrc())) continue;
    const QD_TRACEMSG_SRC *f = reinterpret_cast<const QD_TRACEMSG_SRC *>(e);
    if (f->category != nullptr && f->category[0] != '\0' && difere(categoria, f->category)) {
      pos = QD_SnprintfAt(pos, saida, tamanho, "%sc:%s", separador(), f->category);
      categoria = f->category;
      // A new category makes the lower levels unknown again, so file, function and line are
      // written even if equal to the previous ones.
      arquivo = funcao = nullptr;
      linha = 0;
    }
    if (f->file != nullptr && f->file[0] != '\0' && difere(arquivo, f->file)) {
      pos = QD_SnprintfAt(pos, saida, tamanho, "%ss:%s", separador(), f->file);
      arquivo = f->file;
      funcao = nullptr;
      linha = 0;
    }
    if (f->function != nullptr && f->function[0] != '\0' && difere(funcao, f->function)) {
      pos = QD_SnprintfAt(pos, saida, tamanho, "%sf:%s", separador(), f->function);
      funcao = f->function;
      linha = 0;
    }
    if (f->line != 0 && f->line != linha) {
      pos = QD_SnprintfAt(pos, saida, tamanho, "%sl:%d", separador(), f->line);
      linha = f->line;
    }
    // The buffer is full; what was written so far stays as the result.
    if (pos >= QD_STR_OVERFLOW) break;
  }
  // Measured on the text because pos may hold the overflow mark instead of a length.
  return strlen(saida);
}

// ==== Other helpers ================================================================================

extern "C" void FormataNumeroZeros(uint16_t valor, char *campo, uint32_t largura) {
  if (campo == nullptr) return;
  memset(campo, '0', largura);
  uint32_t v = valor;
  // Stops when the value runs out, leaving the zeros already there: 7 in width 4 gives "0007", and
  // 1234 in width 3 gives "234".
  for (uint32_t i = largura; i > 0 && v > 0; --i) {
    campo[i - 1] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

extern "C" uint32_t ContaZerosEsquerda(const char *campo, uint32_t largura) {
  uint32_t n = 0;
  while (campo != nullptr && n < largura && campo[n] == '0') ++n;
  return n;
}

extern "C" uint32_t ContaBrancosDireita(const char *campo, uint32_t largura) {
  uint32_t n = 0;
  while (campo != nullptr && n < largura && campo[largura - 1 - n] == ' ') ++n;
  return n;
}

extern "C" void ObtemDataAtual(char *saida) {
  struct tm lt;
  if (saida == nullptr) return;
  // An empty text tells the caller that the clock or the formatting failed.
  if (QD_RelogioLocal(&lt) == nullptr || strftime(saida, 7, "%m%d", &lt) == 0) saida[0] = '\0';
}

extern "C" void ObtemHoraAtual(char *saida) {
  struct tm lt;
  if (saida == nullptr) return;
  // Six digits and the terminator fill exactly the 7 bytes allowed.
  if (QD_RelogioLocal(&lt) == nullptr || strftime(saida, 7, "%H%M%S", &lt) == 0)
    saida[0] = '\0';
}
