// nbibllog_interno: state and helpers shared by the units of the transaction log (definition and
// access in nbibllog.cpp, walks and searches in nbibllog_procura.cpp). Not for modules.
#ifndef BASICO_NBIBLLOG_INTERNO_H
#define BASICO_NBIBLLOG_INTERNO_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nbibllog.h"
#include "qd_file.h"
#include "qd_process.h"
#include "qd_trace.h"

namespace nbl {

constexpr const char kCategoria[] = "NBIBLLOG";
constexpr const char kFonte[] = "basico/nbibllog";
constexpr uint32_t kMaxRegioes = 50;
constexpr uint32_t kMaxProtegido = 20;
constexpr uint32_t kTamCabecalho = 14;
constexpr uint32_t kTamCabecalho500k = 27;
constexpr uint32_t kTentativasAbertura = 15;

struct Regiao {
  uint32_t offset;
  uint32_t tamanho;
  bool cartaoCompactado;  // its mirror copy is masked (ESPELHO_REGIAO_CARTAO_COMPACTADO)
};

// The process-wide definition (set by DefineEstruturaLogMorvo on the main thread before other
// threads use the log).
struct Definicao {
  uint32_t tamRegistro = 0;  // 0: no log defined
  char extensao[4] = {};
  bool complemento = false;
  char extComplemento[4] = {};
  uint32_t tamComplemento = 0;
  uint32_t offsetLink = 0;
  TEM_COMPLEMENTO_FN temComplemento = nullptr;
  int32_t rede = 0;
  uint32_t offProt = 0, tamProt = 0, offProtC = 0, tamProtC = 0;
  uint32_t layout = 0;
  char pathLogs[260] = {};
  char dataInicio[9] = "20020101";      // YYYYMMDD
  char dataInicio500k[9] = "20020101";  // YYYYMMDD
  bool gmt = false;
  int64_t gmtSegundos = 0;
  bool compara = false;
  bool offsetHabilitado = false;
  uint32_t offsetNsu = 0;
  uint32_t offsetNsu500k = 0;
  bool modo500k = false;
  std::vector<Regiao> regioes;
};

extern Definicao g_def;
extern QD_MUTEX g_mutexLog;

// Which layouts apply to a day (YYYYMMDD).
struct LayoutDia {
  bool empresa;
  bool terminal;
  bool rede;
};
LayoutDia LayoutDoDia(const char *dia8);
// Network mode on that day: extension "dat" and the per-network layout.
bool ModoRede(const LayoutDia &l);

// The record number after which new main files start (0 without the NSU offset).
uint32_t OffsetNsuAtual();
// The first record a search reads: the NSU offset's record number, 1 without offset.
uint32_t PrimeiroRegistroProcura();

// The directory of a day's files. Checks the codes that reach the path (-22) and the terminal
// (-1001); creates the directories when asked. 0 or a negative code.
int MontaDiretorioDia(std::string *dir, const char *dia8, const char *empresa,
                      const char *terminal, bool criar);
// "LOG_MMDD.<ext>" / "EXT_MMDD.<ext>".
std::string NomeArquivo(const char *prefixo, const char *dia8, const char *ext);
std::string ExtensaoRede();

// The open files of a day.
struct ArquivosDia {
  QD_FILE *principal = nullptr;
  QD_FILE *complemento = nullptr;
  int32_t base = -1;
  // The main file's identity, taken once at opening: its byte lock is keyed on it and it does
  // not change while the file is open.
  uint64_t identidade = 0;
};
void FechaArquivosDia(ArquivosDia *a);
// Opens (creating when allowed) and initialises the files of a day; the complement stays null
// when it is missing and creation is not allowed. 0 or a negative code.
int AbreArquivosDia(const char *dia8, const char *empresa, const char *terminal, bool criar,
                    ArquivosDia *a);
// Opens existing day files by path for a walk (no creation, no initialisation). 0 or a
// negated status; the complement stays null when missing.
int AbreArquivosCaminho(const std::string &principal, const std::string &complemento,
                        ArquivosDia *a);

// File I/O with the log's retry rules; positive QD statuses. Every access to a day file names
// its offset, so the file's position is never used and these leave it unspecified.
QD_STATUS GravaTudo(QD_FILE *f, const void *dados, uint32_t tamanho, int64_t posicao);
QD_STATUS LeTudo(QD_FILE *f, void *dados, uint32_t tamanho, int64_t posicao);
// As LeTudo, for a record that may not be on disk (yet): QD_ENODATA at once when it is not
// wholly there, so one read both finds and fetches it.
QD_STATUS LeRegistroPresente(QD_FILE *f, void *dados, uint32_t tamanho, int64_t posicao);
QD_STATUS ProximoRegistro(QD_FILE *f, uint32_t tamRegistro, uint32_t *registro);

// Protected fields.
void EmbaralhaPrincipal(uint8_t *registro);
void DesembaralhaPrincipal(uint8_t *registro);
void EmbaralhaComplemento(uint8_t *complemento);
void DesembaralhaComplemento(uint8_t *complemento);
uint32_t LeLink(const uint8_t *registro);
void PoeLink(uint8_t *registro, uint32_t link);

// Reads the complement named by the record's link when the log defines one and the record says
// it has one. 0 and *lido; 1 on failure.
int LeComplementoDe(QD_FILE *complemento, const uint8_t *registro, void *destino, bool *lido);

// Writes the mirror copy of a written record (the buffers hold the plain fields).
void EspelhaRegistro(uint16_t operacao, const char *dia8, const char *empresa, const char *nsu,
                     const uint8_t *registro, const uint8_t *complemento);

// Rewrites slot `registro` of an open day file from the caller's buffers: the complement goes
// to the record's own link (a new complement record when it has none, appended under the byte
// lock unless the caller holds it already). A complement the file already holds byte for byte
// is left alone; *complementoGravado (when given) says whether the complement file was written.
// Nothing is committed to disk here. 0 or a positive status.
// With `soPrincipal` given, a rewrite that would write the complement file writes nothing and
// sets *soPrincipal to false (0 returned); one that writes the main record alone sets it true.
QD_STATUS RegravaSlot(QD_FILE *principal, QD_FILE *complemento, uint32_t registro,
                      uint8_t *dados, const uint8_t *compl_, bool travado,
                      bool *complementoGravado, bool *soPrincipal = nullptr);

// The commits to disk of a cached day's files, shared by the writers of the day. A writer notes
// its write under the log mutex and waits for the commit after releasing it: one commit covers
// every write noted before it began, so the writers of a busy day share their commits and
// nobody holds the log mutex while the disk works. The record owns the day's files from its
// creation on and closes them with its last reference, so a commit in progress outlives the
// closing of the day in the cache. A batch (T_LOTE_LOG) holds its writes' numbers and waits for
// them all at its confirmation.
struct CommitDia;
// Takes the files over; null (the files untouched) when there is no memory for it.
std::shared_ptr<CommitDia> CriaCommitDia(const ArquivosDia &arquivos);
// The in-process lock of the day's files: the positioned reads, appends and rewrites of one day
// file never interleave (threads share its descriptor, so its byte lock does not part them),
// while days and merchants of their own proceed side by side under no common lock. Taken after
// the log mutex is released, never the other way round.
std::mutex &UsoArquivosDia(CommitDia *c);
// When the day's last exhaustion warning was given (under UsoArquivosDia).
int64_t *UltimoAvisoDia(CommitDia *c);
// A writer of the day's files enters before it takes the day's lock (kept out, while a commit
// waits for the writers already in or syncs, until that commit's end admits it) and leaves once
// its write is noted or given up, after releasing that lock. Nothing is written to the day's
// files while a commit syncs them, so a main record reaches the disk only after its complement.
void EntraEscrita(CommitDia *c);
void SaiEscrita(CommitDia *c);
// Under the day's lock, after the write (`complemento`: the complement file was written too):
// the number the writer waits for.
uint64_t NotaEscrita(CommitDia *c, bool complemento);
// After the log mutex: returns once a commit that began after write `numero` has ended
// (complement file first, then the main file): 0, or the failure of that commit. The first
// writer to wait while no commit is led leads one; the others sleep until theirs has ended.
QD_STATUS AguardaCommit(CommitDia *c, uint64_t numero);
// Tests only: the writers of the day's files kept out of them until the commit in course ends.
uint64_t EscritoresRetidos(CommitDia *c);
// Tests only: the sync each commit makes of a file (null: the file's own flush).
typedef QD_STATUS (*FLUSH_COMMIT_FN)(QD_FILE *arquivo);
void DefineFlushCommit(FLUSH_COMMIT_FN flush);
// Syncs a day file as the commits do (through the stand-in a test set).
QD_STATUS Sincroniza(QD_FILE *f);
// The shared commit of the day this process keeps open whose main file has identity
// `identidade` (nullptr when it keeps none, or the log has no complements, so no order to keep),
// and whether that day has its complement file open.
std::shared_ptr<CommitDia> CommitDoArquivo(uint64_t identidade, bool *comComplemento);

// What a writer holds from the log mutex to its commit.
struct CommitPendente {
  std::shared_ptr<CommitDia> commit;
  uint64_t numero = 0;
  QD_STATUS status = 0;  // of a commit made at once
};
// After the log mutex: the write is on disk when this returns 0; otherwise the failure of its
// commit. Taken once per write.
QD_STATUS AguardaPendente(CommitPendente *p);

// An insert's (or with `regravacao` a rewrite's) steps after its commit ended with `stCommit`:
// the failure's message, or the mirror copy and the verification the configuration asks for.
// 0 or the write's code.
int ConcluiInsercao(QD_STATUS stCommit, const char *empresa, const char *terminal,
                    const char *dia8, const char *nsu, const uint8_t *registro,
                    const uint8_t *complemento, bool regravacao);

// The insert behind InsereLog and InsereLogLote: with a batch, a written record is left to the
// batch's commit (GuardaNoLote) and 0 returned with its place in *indice.
int InsereNoLog(const char *empresa, const char *terminal, void *registro, void *complemento,
                const char *dia, va_list saidas, T_LOTE_LOG *lote, uint32_t *indice);
// The rewrite behind GravaLogTerminal and GravaLogLote, alike.
int RegravaNoLog(const char *empresa, const char *terminal, void *registro, void *complemento,
                 const char *nsu, const char *dia, T_LOTE_LOG *lote, uint32_t *indice);
// Takes a written record's pending commit and a plain copy of its buffers into the batch. 0 and
// the record's place; without memory, waits for the commit there and then and answers
// NBIBLLOG_SEM_MEMORIA_PRINCIPAL.
int GuardaNoLote(T_LOTE_LOG *lote, CommitPendente *commit, const char *empresa,
                 const char *terminal, const char *dia8, const char *nsu, const uint8_t *registro,
                 const uint8_t *complemento, bool regravacao, uint32_t *indice);

// Year of an "MMDD" given to a search: this year unless the month is after the current one.
// 0 and YYYYMMDD, or -1040.
int DataProcura(const char *mmdd, char dia8[9]);
// Today's local date YYYYMMDD (process clock).
void Hoje(char dia8[9], struct tm *agora);

// Pushes the operation's trace frame for the scope.
class Moldura {
 public:
  explicit Moldura(const char *funcao) {
    QD_TraceFrameInit(&frame_, kCategoria, funcao, kFonte, 0);
    empurrado_ = QD_TraceFramePush(&frame_) == 0;
  }
  ~Moldura() {
    if (empurrado_) QD_TraceFramePop();
  }
  Moldura(const Moldura &) = delete;
  Moldura &operator=(const Moldura &) = delete;

 private:
  QD_TRACEMSG_SRC frame_;
  bool empurrado_;
};

// "YYYYMMDD" (9 bytes) and "HHMMSS" (7 bytes); fields out of range are cut, never overflow.
inline void TextoData(char *saida, int ano, int mes, int dia) {
  snprintf(saida, 9, "%04u%02u%02u", static_cast<unsigned>(ano) % 10000u,
           static_cast<unsigned>(mes) % 100u, static_cast<unsigned>(dia) % 100u);
}
inline void TextoHora(char *saida, int h, int m, int s) {
  snprintf(saida, 7, "%02u%02u%02u", static_cast<unsigned>(h) % 100u,
           static_cast<unsigned>(m) % 100u, static_cast<unsigned>(s) % 100u);
}

// A message of the log on the operator channel.
void Mensagem(const char *funcao, const char *formato, ...) __attribute__((format(printf, 2, 3)));

}  // namespace nbl

#endif
