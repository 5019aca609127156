// agendatentativas: the persistent retry scheduler (entries in a tree and in tmp/scheduler.NNN).
#include "agendatentativas.h"

#include <string.h>

#include <algorithm>

#include "cifraregistro.h"
#include "identidade_modulo.h"
#include "qd_byteorder.h"
#include "qd_file.h"
#include "qd_fileutil.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_process.h"
#include "qd_radixtree.h"
#include "qd_random.h"
#include "qd_relogio.h"
#include "qd_string.h"
#include "qd_trace.h"
#include "raiz_produto.h"

namespace {

// Keeps named retry entries in a string tree and mirrors them to a per-module file. Each entry is
// one heap block, a fixed header followed by enciphered data, and the same bytes serve as tree
// record and file record. CriaAgendaTentativas must run first, since the tree and the lock come
// from it; CarregaAgendaTentativas then refills the tree from the file. Callers add entries, poll
// ObtemTentativaVencida for one that is due, and report back through ReagendaTentativa or
// RemoveTentativa. Those changes happen under one lock and end in Salva, which serialises the
// whole tree again.
constexpr const char* kCategoria = "basico/agenda";

struct Politica {
  int32_t tentativas;
  int32_t intervalo;
  int32_t ciclos;
  int32_t intervaloCiclos;
};

// The single shared state. Once criada is set, the tree, the generator, the buffer and the default
// policy are touched with trava held.
struct Agenda {
  bool criada;
  QD_RADIXTREE arvore;
  QD_MUTEX* trava;
  QD_RANDOM gerador;
  uint8_t* buffer;  // serialisation of the file, grown as needed
  uint32_t capacidade;
  Politica padrao;
};

Agenda g_agenda = {false, {nullptr}, nullptr, {0, 0}, nullptr, 0, {3, 30, 0, 3600}};

// Holds the agenda's lock for a scope. Take it after Pronta has answered true, because the mutex
// does not exist before CriaAgendaTentativas.
class Trava {
 public:
  Trava() { QD_MutexLock(&g_agenda.trava); }
  ~Trava() { QD_MutexUnlock(&g_agenda.trava); }
  Trava(const Trava&) = delete;
  Trava& operator=(const Trava&) = delete;
};

// Gives the whole block's size from its own header, so the stored data length must match the
// allocation: Libera wipes and SerializaEntrada copies this many bytes.
uint32_t TamanhoEntrada(const uint8_t* e) {
  return TENTATIVA_CABECALHO + QD_LoadUInt32Le(e + TENTATIVA_POS_TAMANHO);
}

int32_t Modulo() { return ObtemNumeroModulo(); }

// The second identifier of an entry's cipher: "%08u" of (L x variant) mod 10000000.
void SegundoIdentificador(char out[9], uint32_t tamanho, uint32_t variante) {
  // The product wraps at 32 bits before the modulo. With length 100 and variant 250001 it is
  // 25000100, whose remainder 5000100 prints as "05000100"; eight digits and the NUL fill the 9
  // bytes.
  QD_Snprintf(out, 9, "%08u", static_cast<uint32_t>(tamanho * variante) % 10000000u);
}

// One call serves both directions: Adiciona enciphers with it and ObtemTentativaVencida deciphers.
// The key inputs are the entry's name, data length and variant plus the module number, so none of
// these may change while the entry holds data. ReagendaTentativa rewrites just the due time and
// the remaining count.
int Cifra(uint8_t* saida, const void* entrada, uint32_t tamanho, const uint8_t* entradaAgenda) {
  char id2[9];
  const uint32_t variante = QD_LoadUInt32Le(entradaAgenda + TENTATIVA_POS_VARIANTE);
  SegundoIdentificador(id2, tamanho, variante);
  return CifraRegistro(saida, entrada, tamanho, reinterpret_cast<const char*>(entradaAgenda), id2,
                       static_cast<uint32_t>(Modulo()), static_cast<uint8_t>(variante & 0xFF));
}

// Next due time from now, by the remaining attempts: a whole cycle done waits the interval
// between cycles, otherwise the interval between tries.
uint32_t Vencimento(int64_t agora, const uint8_t* e) {
  const auto tentativas = static_cast<int32_t>(QD_LoadUInt32Le(e + TENTATIVA_POS_TENTATIVAS));
  const auto restantes = static_cast<int32_t>(QD_LoadUInt32Le(e + TENTATIVA_POS_RESTANTES));
  // With 3 tries per cycle, 8 or 7 remaining wait the short interval and 6 waits the one between
  // cycles. A new entry's count is a multiple of the tries, so its first wait is the cycle
  // interval too. The zero test guards the remainder against a header loaded from the file.
  const bool fimCiclo = tentativas != 0 && restantes % tentativas == 0;
  const auto espera = static_cast<int32_t>(
      QD_LoadUInt32Le(e + (fimCiclo ? TENTATIVA_POS_INTERVALO_CICLOS : TENTATIVA_POS_INTERVALO)));
  return static_cast<uint32_t>(agora + espera);
}

// ---- File ---------------------------------------------------------------------------------

struct Serializacao {
  uint32_t usado;
  bool falhou;
};

// Grows the shared buffer to at least the size asked, doubling when that is more: from 300 bytes,
// a need of 500 gives 600. The block may move, so callers address it through g_agenda.buffer after
// the call. When memory is short the old buffer and capacity stay valid.
bool Garante(uint32_t necessario) {
  if (necessario <= g_agenda.capacidade) return true;
  uint32_t nova = std::max<uint32_t>(necessario, g_agenda.capacidade * 2);
  auto* b = static_cast<uint8_t*>(QD_MemRealloc(g_agenda.buffer, nova));
  if (b == nullptr) return false;
  g_agenda.buffer = b;
  g_agenda.capacidade = nova;
  return true;
}

// Tree-walk callback that appends one record, its length and then its bytes: 10 bytes of data make
// n = 206 and take 210 in the file. The non-zero return ends the walk, and falhou tells Salva that
// the buffer is incomplete.
int32_t SerializaEntrada(void* registro, void* user) {
  auto* s = static_cast<Serializacao*>(user);
  const auto* e = static_cast<const uint8_t*>(registro);
  const uint32_t n = TamanhoEntrada(e);
  if (!Garante(s->usado + 4 + n)) {
    s->falhou = true;
    return 1;
  }
  QD_PutUInt32Le(g_agenda.buffer + s->usado, n);
  memcpy(g_agenda.buffer + s->usado + 4, e, n);
  s->usado += 4 + n;
  return 0;
}

void CaminhoArquivo(char* out, size_t tamanho) {
  char texto[64];
  QD_Snprintf(texto, sizeof texto, TENTATIVA_ARQUIVO, Modulo());
  QD_StrCopy(out, tamanho, PathRelativoRaiz(texto));
}

// Writes every entry to a temporary file in tmp/ and renames it over the scheduler file. A
// failure leaves the previous file as it was and removes the temporary one. Under the lock.
QD_STATUS Salva() {
  Serializacao s = {0, false};
  // Gives the buffer a first block even when the tree is empty; an empty tree is saved as an empty
  // file.
  if (!Garante(64)) return QD_ENOMEM;
  QD_StrTreeWalkPrefix(&g_agenda.arvore, nullptr, 0, SerializaEntrada, &s);
  if (s.falhou) return QD_ENOMEM;

  const char* diretorio = PathRelativoRaiz(TENTATIVA_DIRETORIO);
  QD_STATUS st = QD_DirCreate(diretorio, 1);
  if (st != 0 && st != QD_EEXIST) return st;
  char final[512], temp[512];
  CaminhoArquivo(final, sizeof final);
  QD_FILE f;
  // The temporary file is created in the scheduler file's own directory, so the rename below stays
  // within one file system.
  st = QD_FileObjCreateTemp(&f, nullptr, temp, sizeof temp, diretorio, nullptr, "~qds", 8, ".tmp");
  if (st != 0) return st;
  uint32_t escrito = 0;
  while (st == 0 && escrito < s.usado) {
    uint32_t n = 0;
    st = QD_FileObjWrite(&f, &n, g_agenda.buffer + escrito, s.usado - escrito);
    // A write that succeeds with zero bytes would otherwise keep this loop running forever.
    if (st == 0 && n == 0) st = QD_EBADF;  // short write
    escrito += n;
  }
  // The contents are flushed before the rename, so the final name does not come to point at data
  // still waiting to be written.
  if (st == 0) st = QD_FileObjFlush(&f, 0);
  // The file is closed even after a failed write, and the first error is the one kept.
  QD_STATUS fecha = QD_FileObjClose(&f);
  if (st == 0) st = fecha;
  if (st == 0) st = QD_FileRename(temp, final);
  if (st != 0) {
    QD_FileDelete(temp);
    QD_TRACE_TEXTF(QD_TRACE_LEVEL_CALLFAIL, kCategoria, "scheduler file not saved (%d)", st);
  }
  return st;
}

// ---- Policy and entries ------------------------------------------------------------------------

Politica Normaliza(int32_t tentativas, int32_t intervalo, int32_t ciclos, int32_t intervaloCiclos) {
  Politica p;
  p.tentativas = tentativas < 1 ? 1 : tentativas;
  p.intervalo = std::max(intervalo, TENTATIVA_INTERVALO_MINIMO);
  p.ciclos = ciclos;
  p.intervaloCiclos = std::max(intervaloCiclos, TENTATIVA_INTERVALO_MINIMO);
  return p;
}

bool Pronta(const char* funcao) {
  if (g_agenda.criada) return true;
  QD_TRACE_TEXTF(QD_TRACE_LEVEL_CALLFAIL, kCategoria, "%s: the scheduler was not created", funcao);
  return false;
}

// Common path of the four add operations: fixa replaces the default policy when given, and
// semLimite overrides its cycles. The entry belongs to the tree once the insert succeeds; until
// then each failure frees it here.
int Adiciona(const char* nome, const void* dados, uint32_t tamanho, const Politica* fixa,
             bool semLimite) {
  if (nome == nullptr || nome[0] == '\0' || (dados == nullptr && tamanho > 0) ||
      tamanho > TENTATIVA_DADOS_MAX) {
    QD_TRACE_TEXT(QD_TRACE_LEVEL_CALLFAIL, kCategoria, "AgendaTentativa: bad argument");
    return QD_EINVAL;
  }
  if (!Pronta("AgendaTentativa")) return QD_ENOMEM;
  char chave[TENTATIVA_NOME];
  // Names that agree in their first 63 characters therefore share one key, and the second add
  // finds the first entry.
  QD_StrCopy(chave, sizeof chave, nome);  // cut to 63 characters
  Trava trava;
  if (QD_StrTreeFind(&g_agenda.arvore, chave) != nullptr) return 0;

  Politica p = fixa != nullptr ? *fixa : g_agenda.padrao;
  // With 3 tries, -2 gives (-2 + 1) * 3 = -3 remaining, which counts away from zero and so does
  // not run out. A value of -1 would give 0, which ReagendaTentativa reads as exhausted.
  if (semLimite) p.ciclos = -2;
  auto* e = static_cast<uint8_t*>(QD_MemMallocZero(TENTATIVA_CABECALHO + tamanho));
  if (e == nullptr) return QD_ENOMEM;
  // The block was zeroed, so the name stays terminated and the unused header bytes are zero in the
  // file.
  memcpy(e, chave, strlen(chave));
  QD_PutInt32Le(e + TENTATIVA_POS_TENTATIVAS, p.tentativas);
  QD_PutInt32Le(e + TENTATIVA_POS_INTERVALO, p.intervalo);
  QD_PutInt32Le(e + TENTATIVA_POS_CICLOS, p.ciclos);
  QD_PutInt32Le(e + TENTATIVA_POS_INTERVALO_CICLOS, p.intervaloCiclos);
  // Total attempts, computed in 64 bits and then clamped: 3 tries with 2 further cycles give 9.
  const int64_t restantes = (static_cast<int64_t>(p.ciclos) + 1) * p.tentativas;
  QD_PutInt32Le(e + TENTATIVA_POS_RESTANTES,
           static_cast<int32_t>(std::clamp<int64_t>(restantes, INT32_MIN, INT32_MAX)));
  const uint32_t vencimento = Vencimento(QD_RelogioSegundos(), e);
  QD_PutUInt32Le(e + TENTATIVA_POS_VENCIMENTO, vencimento);
  QD_PutUInt32Le(e + TENTATIVA_POS_TAMANHO, tamanho);
  // The variant and the length must be in the header before Cifra runs, because it reads the
  // variant from there and deciphering will use the same stored value.
  QD_PutUInt32Le(e + TENTATIVA_POS_VARIANTE,
          QD_RandomBounded(&g_agenda.gerador, 333333u) + vencimento);
  if (Cifra(e + TENTATIVA_CABECALHO, dados, tamanho, e) != 0) {
    QD_MemFree(e);
    return QD_ENOMEM;
  }
  if (QD_StrTreeInsert(&g_agenda.arvore, e) != 0) {
    QD_MemFree(e);
    return QD_ENOMEM;
  }
  Salva();  // a failed save is written again by the next change
  return 0;
}

// Wipes header and data before freeing. The size is read from the header before the wipe clears
// it.
void Libera(uint8_t* e) {
  QD_MemWipe(e, TamanhoEntrada(e));
  QD_MemFree(e);
}

// Removes and frees the entry of that name; false when absent. Under the lock.
bool Retira(const char* nome) {
  auto* e = static_cast<uint8_t*>(QD_StrTreeFind(&g_agenda.arvore, nome));
  if (e == nullptr) return false;
  // The entry leaves the tree before it is freed, since the tree's key is the name inside the
  // block.
  QD_StrTreeRemove(&g_agenda.arvore, nome);
  Libera(e);
  return true;
}

struct Busca {
  int64_t agora;
  uint8_t* achada;
};

// Tree-walk callback that stops at the first entry past its time. The comparison is strict: an
// entry due exactly at agora is not taken until the next second.
int32_t ProcuraVencida(void* registro, void* user) {
  auto* b = static_cast<Busca*>(user);
  auto* e = static_cast<uint8_t*>(registro);
  if (static_cast<int64_t>(QD_LoadUInt32Le(e + TENTATIVA_POS_VENCIMENTO)) < b->agora) {
    b->achada = e;
    return 1;
  }
  return 0;
}

// A header that fits the length it came with: a terminated name, the data length matching.
bool EntradaValida(const uint8_t* e, uint32_t n) {
  // The minimum length is tested first so that the name and length fields lie inside the record.
  // The last test makes TamanhoEntrada equal the n bytes that will be allocated, which Libera and
  // SerializaEntrada depend on.
  return n >= TENTATIVA_CABECALHO && memchr(e, 0, TENTATIVA_NOME) != nullptr && e[0] != 0 &&
         QD_LoadUInt32Le(e + TENTATIVA_POS_TAMANHO) == n - TENTATIVA_CABECALHO;
}

// Sets the default policy of new attempts, under the agenda's lock once the agenda is created
// (its lock is created with it).
void DefinePadrao(const Politica& p) {
  if (g_agenda.criada) {
    Trava trava;
    g_agenda.padrao = p;
  } else {
    g_agenda.padrao = p;
  }
}

}  // namespace

extern "C" QD_STATUS CriaAgendaTentativas(void) {
  if (g_agenda.criada) return 0;
  QD_STATUS st = QD_StrTreeInit(&g_agenda.arvore);
  if (st != 0) return st;
  st = QD_MutexCreate(&g_agenda.trava, 0);
  if (st != 0) {
    QD_RadixDestroy(&g_agenda.arvore);
    return st;
  }
  QD_RandomSeed(&g_agenda.gerador, QD_RandomSeedValue());
  // Set last, so Pronta turns callers away until both the tree and the lock exist.
  g_agenda.criada = true;
  return 0;
}

extern "C" QD_STATUS CarregaAgendaTentativas(void) {
  if (!Pronta("CarregaAgendaTentativas")) return QD_EINVAL;
  char caminho[512];
  CaminhoArquivo(caminho, sizeof caminho);
  Trava trava;
  QD_FILE f;
  QD_STATUS st = QD_FileObjOpen(&f, caminho, QD_FILEMODE_READ | QD_FILEMODE_OPEN_EXISTING, nullptr);
  if (st != 0) return st;
  int64_t tamanho = 0;
  st = QD_FileObjGetSize(&f, &tamanho);
  // Positions below are 32-bit, so a larger file is refused before anything is allocated.
  if (st == 0 && (tamanho < 0 || tamanho > INT32_MAX)) st = QD_EFBIG;
  uint8_t* dados = nullptr;
  if (st == 0 && tamanho > 0) {
    dados = static_cast<uint8_t*>(QD_MemMalloc(static_cast<uint32_t>(tamanho)));
    if (dados == nullptr) st = QD_ENOMEM;
  }
  uint32_t lido = 0;
  while (st == 0 && lido < tamanho) {
    uint32_t n = 0;
    st = QD_FileObjRead(&f, &n, dados + lido, static_cast<uint32_t>(tamanho) - lido);
    if (st == 0 && n == 0) st = QD_EIO;  // the file shrank: load nothing
    lido += n;
  }
  QD_FileObjClose(&f);
  if (st != 0) {
    QD_MemFree(dados);
    return st;
  }
  uint32_t pos = 0, ignoradas = 0;
  const uint32_t total = static_cast<uint32_t>(tamanho);
  // pos does not pass total, so the subtractions cannot wrap. With 410 bytes and a first n of 206,
  // pos becomes 210 and 196 bytes can follow the next length; a second n of 206 ends the loop.
  while (total - pos >= 4) {
    const uint32_t n = QD_LoadUInt32Le(dados + pos);
    if (n > total - pos - 4) break;  // a truncated last entry is ignored
    const uint8_t* origem = dados + pos + 4;
    // Advanced before the check, so a malformed entry is stepped over by its stated length.
    pos += 4 + n;
    if (!EntradaValida(origem, n)) {
      ++ignoradas;
      continue;
    }
    auto* e = static_cast<uint8_t*>(QD_MemMalloc(n));
    if (e == nullptr) break;
    // The stored due time is kept as it is, so an entry that came due while the process was down
    // is found by the next poll.
    memcpy(e, origem, n);
    // An entry the tree refuses still belongs to this function.
    if (QD_StrTreeInsert(&g_agenda.arvore, e) != 0) QD_MemFree(e);
  }
  QD_MemFree(dados);
  if (ignoradas > 0) {
    QD_TRACE_TEXTF(QD_TRACE_LEVEL_CALLFAIL, kCategoria,
                   "scheduler file: %u malformed entries skipped", ignoradas);
  }
  return 0;
}

extern "C" int CarregaPoliticaTentativas(void) {
  char secao[16];
  QD_Snprintf(secao, sizeof secao, "%d", Modulo());
  const char* arquivo = PathRelativoRaiz(TENTATIVA_CONFIG);
  int32_t tentativas = QD_InifileGetInt(secao, "NumTentativas", 3, arquivo);
  int32_t ciclos = QD_InifileGetInt(secao, "NumCiclos", 2, arquivo);
  int32_t minutos = QD_InifileGetInt(secao, "NumMin", 60, arquivo);
  // A negative count falls back to the default while zero means a single try, so the two tests
  // stay separate.
  if (tentativas < 0) tentativas = 3;
  if (tentativas == 0) tentativas = 1;
  if (ciclos < 0) ciclos = 0;
  // Multiplied in 64 bits: 40000000 minutes are 2400000000 s, beyond int32_t, and the clamp below
  // brings them to INT32_MAX. Zero minutes become 30 s.
  int64_t segundos = minutos < 0 ? 3600 : static_cast<int64_t>(minutos) * 60;
  segundos = std::clamp<int64_t>(segundos, TENTATIVA_INTERVALO_MINIMO, INT32_MAX);
  Politica p = {tentativas, TENTATIVA_INTERVALO_MINIMO, ciclos, static_cast<int32_t>(segundos)};
  DefinePadrao(p);
  return 0;
}

extern "C" int DefinePoliticaTentativas(int32_t tentativas, int32_t intervalo, int32_t ciclos,
                                        int32_t intervaloCiclos) {
  Politica p = Normaliza(tentativas, intervalo, ciclos, intervaloCiclos);
  DefinePadrao(p);
  return 0;
}

extern "C" int AgendaTentativa(const char* nome, const void* dados, uint32_t tamanho) {
  return Adiciona(nome, dados, tamanho, nullptr, false);
}

extern "C" int AgendaTentativaUnica(const char* nome, const void* dados, uint32_t tamanho) {
  // One attempt remains from the start, so the first counted report to ReagendaTentativa removes
  // the entry.
  const Politica p = {1, 30, 0, 30};
  return Adiciona(nome, dados, tamanho, &p, false);
}

extern "C" int AgendaTentativaSemLimite(const char* nome, const void* dados, uint32_t tamanho) {
  return Adiciona(nome, dados, tamanho, nullptr, true);
}

extern "C" int AgendaTentativaPolitica(const char* nome, const void* dados, uint32_t tamanho,
                                       int32_t tentativas, int32_t intervalo, int32_t ciclos,
                                       int32_t intervaloCiclos) {
  const Politica p = Normaliza(tentativas, intervalo, ciclos, intervaloCiclos);
  return Adiciona(nome, dados, tamanho, &p, false);
}

extern "C" int ExisteTentativa(const char* nome) {
  if (nome == nullptr || !Pronta("ExisteTentativa")) return 0;
  Trava trava;
  return QD_StrTreeFind(&g_agenda.arvore, nome) != nullptr ? 1 : 0;
}

// Finding an entry does not change it: it stays due, and is returned again, until
// ReagendaTentativa or RemoveTentativa is called for it. Data longer than the buffer is cut
// without notice, since the result carries no length.
extern "C" int ObtemTentativaVencida(char* nome, uint32_t tamNome, void* dados,
                                     uint32_t tamDados) {
  if (!Pronta("ObtemTentativaVencida")) return 0;
  Trava trava;
  Busca b = {QD_RelogioSegundos(), nullptr};
  QD_StrTreeWalkPrefix(&g_agenda.arvore, nullptr, 0, ProcuraVencida, &b);
  if (b.achada == nullptr) return 0;
  uint8_t* e = b.achada;
  const uint32_t tamanho = QD_LoadUInt32Le(e + TENTATIVA_POS_TAMANHO);
  uint8_t* claro = static_cast<uint8_t*>(QD_MemMalloc(tamanho));
  if (claro == nullptr) return 0;
  if (Cifra(claro, e + TENTATIVA_CABECALHO, tamanho, e) != 0) {
    QD_MemFree(claro);
    QD_TRACE_TEXTF(QD_TRACE_LEVEL_CALLFAIL, kCategoria,
                   "retry entry \"%.63s\" cannot be deciphered: dropped", reinterpret_cast<char*>(e));
    char chave[TENTATIVA_NOME];
    // The name is copied out because Retira frees the block it lives in.
    QD_StrCopy(chave, sizeof chave, reinterpret_cast<char*>(e));
    Retira(chave);
    Salva();
    return 0;
  }
  if (dados != nullptr) memcpy(dados, claro, std::min(tamanho, tamDados));
  // The deciphered copy is wiped before its memory goes back to the heap.
  QD_MemWipe(claro, tamanho);
  QD_MemFree(claro);
  if (nome != nullptr && tamNome > 0)
    QD_StrCopy(nome, std::min<uint32_t>(tamNome, TENTATIVA_NOME), reinterpret_cast<char*>(e));
  return 1;
}

// Moves the entry to its next due time. With 3 tries and no further cycle, counted reports take 3
// to 2 and 1, each waiting the short interval, and the third removes it. With tentou 0 the count
// stays and just the time moves.
extern "C" int ReagendaTentativa(const char* nome, int32_t tentou) {
  if (nome == nullptr || !Pronta("ReagendaTentativa")) return QD_ENOENT;
  Trava trava;
  auto* e = static_cast<uint8_t*>(QD_StrTreeFind(&g_agenda.arvore, nome));
  if (e == nullptr) return QD_ENOENT;
  auto restantes = static_cast<int32_t>(QD_LoadUInt32Le(e + TENTATIVA_POS_RESTANTES));
  if (tentou) {
    // Stops at INT32_MIN, where one more decrement would overflow; an unlimited entry just stays
    // there.
    restantes = restantes == INT32_MIN ? restantes : restantes - 1;
    QD_PutInt32Le(e + TENTATIVA_POS_RESTANTES, restantes);
  }
  if (restantes != 0) {
    // Counting from one second back offsets the strict comparison in ProcuraVencida: with a 30 s
    // interval the entry is due again exactly 30 s from now.
    QD_PutUInt32Le(e + TENTATIVA_POS_VENCIMENTO, Vencimento(QD_RelogioSegundos() - 1, e));
  } else {
    Retira(nome);
  }
  // The change stays in memory even when this status reports a failed save.
  return Salva();
}

extern "C" int RemoveTentativa(const char* nome) {
  if (nome == nullptr || !Pronta("RemoveTentativa")) return QD_ENOENT;
  Trava trava;
  if (!Retira(nome)) return QD_ENOENT;
  return Salva();
}
