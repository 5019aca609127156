// tracebasico: the framework's trace channels and sink (see tracebasico.h).
#include "tracebasico.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "msgoperador.h"
#include "qd_clock.h"
#include "qd_exception.h"
#include "qd_mem.h"
#include "qd_string.h"
#include "rot_arqs.h"
#include "vinculo_tracebasico.h"

namespace {

// ---- Settings -------------------------------------------------------------------------------

QD_STATUS Tratador(QD_TRACEMSG *registro, QD_TRACE_HANDLER *tratador) {
  return TrataRegistroTrace(registro, tratador);
}

// The handler object is the first member, and its address is what gets registered; that lets
// TrataRegistroTrace cast the handler it receives back to the whole configuration.
CONFIG_TRATADOR_TRACE g_config = {{Tratador},          TRACE_LIMIAR_PADRAO, TRACE_LIMIAR_PADRAO,
                                  TRACE_LIMIAR_PADRAO, nullptr,             nullptr};
std::atomic<int32_t> g_supressao{0};

QD_STATUS AuditLinhaPadrao(uint8_t tipo, const char *linha) {
  // The length passed leaves out the terminating NUL.
  return GravaRegistroAudit(tipo, linha, static_cast<uint32_t>(strlen(linha)), nullptr, 0,
                            nullptr);
}

// The writers the sink routes to; replaced as a whole by DefineEscritoresTrace.
std::atomic<QD_STATUS (*)(const TRACE_EXT_GRAVAAUDIT *)> g_auditCanal{GravaRegistroCanalAudit};
std::atomic<QD_STATUS (*)(uint8_t, const char *)> g_auditLinha{AuditLinhaPadrao};
std::atomic<QD_STATUS (*)(const char *)> g_mensagem{GravaMsgOperador};
// Goes from 0 to 1 at the first registration and is not set back.
std::atomic<int32_t> g_registrado{0};

// ---- Repeat caches ----------------------------------------------------------------------------

constexpr int kEntradasCache = 10;
// Texts are compared by what fits here, so two long messages from one source line that differ only
// after character 64 count as the same.
constexpr int kTextoCache = 64;
// Counted from the record that was let through, since a dropped repeat does not renew the stamp.
// With a steady repeat at 0, 400 and 999 ms only the first passes; one at 1000 ms passes again and
// opens a new window.
constexpr uint64_t kJanelaRepeticaoMs = 1000;

struct EntradaRepeticao {
  // Only the pointer is kept, so the file name must stay valid while the entry is in use; a string
  // literal such as __FILE__ does.
  const char *arquivo;
  int32_t linha;
  QD_CLOCK carimbo;
  char texto[kTextoCache + 1];
  bool emUso;
  uint64_t ordem;  // larger = newer
};

// All zeros is a valid empty cache: no entry is in use and the counter starts at 0. Both the
// zeroed heap block and the static array rely on this, so a new field must also be right when
// zero.
struct CACHE_REPETICAO_TRACE {
  EntradaRepeticao entradas[kEntradasCache];
  uint64_t proxima;
};

// When the heap fails, threads share these in turn, each given out once.
constexpr int kCachesEstaticos = 8;
CACHE_REPETICAO_TRACE g_cachesEstaticos[kCachesEstaticos];
// Only goes up. An index is not handed back when its thread ends, so two threads cannot hold the
// same static cache.
std::atomic<int> g_proximoEstatico{0};

// The thread's cache, released when the thread ends.
struct SlotCache {
  CACHE_REPETICAO_TRACE *cache = nullptr;
  bool estatico = false;
  // Set at the first attempt, whatever its outcome, so a thread that got no cache does not try
  // again on each record.
  bool tentou = false;
  ~SlotCache() {
    if (cache != nullptr && !estatico) QD_MemFree(cache);
  }
};
thread_local SlotCache t_slot;

// Tries the heap once per thread, then the static reserve. Null means that this thread has no
// cache, and EhRepeticao then reports no repeats for it.
CACHE_REPETICAO_TRACE *CacheDaThread() {
  if (t_slot.tentou) return t_slot.cache;
  // Set before the allocation: should that call itself raise a trace record on this thread, the
  // nested call returns null here instead of allocating again.
  t_slot.tentou = true;
  void *bloco = QD_MemMallocEx(sizeof(CACHE_REPETICAO_TRACE), QD_MEM_ZERO, 0);
  if (bloco != nullptr) {
    t_slot.cache = static_cast<CACHE_REPETICAO_TRACE *>(bloco);
    return t_slot.cache;
  }
  // The counter keeps rising past the reserve: indexes 0 to 7 get a cache, and the ninth thread to
  // come here gets none.
  int i = g_proximoEstatico.fetch_add(1);
  if (i < kCachesEstaticos) {
    t_slot.cache = &g_cachesEstaticos[i];
    t_slot.estatico = true;
  }
  return t_slot.cache;
}

// Null and the empty string count as the same text, and strcmp is not handed a null pointer.
bool MesmoTexto(const char *a, const char *b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  return strcmp(a, b) == 0;
}

// 1 when the record repeats one seen on this thread less than a second ago.
bool EhRepeticao(const QD_TRACEMSG *registro) {
  CACHE_REPETICAO_TRACE *cache = CacheDaThread();
  // Without a cache or a clock reading the record counts as new: a failure here lets traces
  // through rather than losing them.
  if (cache == nullptr) return false;
  QD_CLOCK agora;
  if (QD_ClockNow(&agora) != 0) return false;
  // Expired entries are released before the search, so an old match cannot suppress the record and
  // its slot can be used again below.
  for (EntradaRepeticao &e : cache->entradas) {
    if (e.emUso && QD_ClockElapsed(e.carimbo, agora, QD_CLOCK_MS) >= kJanelaRepeticaoMs)
      e.emUso = false;
  }
  const bool temTexto = registro->text != nullptr && registro->text[0] != '\0';
  char texto[kTextoCache + 1] = "";
  if (temTexto) QD_StrCopy(texto, sizeof texto, registro->text);
  for (EntradaRepeticao &e : cache->entradas) {
    if (!e.emUso || e.linha != registro->line || !MesmoTexto(e.arquivo, registro->file)) continue;
    // The text is compared only when the record has one. A record without text therefore matches
    // an entry of the same file and line whatever text it holds, while a record with text does not
    // match an entry stored without one.
    if (temTexto && strcmp(e.texto, texto) != 0) continue;
    return true;
  }
  EntradaRepeticao *alvo = nullptr;
  for (EntradaRepeticao &e : cache->entradas) {
    if (!e.emUso) {
      alvo = &e;
      break;
    }
  }
  // With all ten entries still inside the window, the one with the lowest ordem, the oldest, is
  // overwritten; its message would then pass again if repeated.
  if (alvo == nullptr) {
    alvo = &cache->entradas[0];
    for (EntradaRepeticao &e : cache->entradas)
      if (e.ordem < alvo->ordem) alvo = &e;
  }
  alvo->arquivo = registro->file;
  alvo->linha = registro->line;
  alvo->carimbo = agora;
  memcpy(alvo->texto, texto, sizeof texto);
  alvo->emUso = true;
  // Incremented before use, so the first entry gets 1. The counter decides age without relying on
  // the clock's resolution when several records share a stamp.
  alvo->ordem = ++cache->proxima;
  return false;
}

// ---- Line of a general record -------------------------------------------------------------------

constexpr size_t kTamLinha = 200;

void MontaLinha(char *linha, const QD_TRACEMSG *r) {
  size_t pos = 0;
  pos = QD_SnprintfAt(pos, linha, kTamLinha, "ctx:%s,lvl:%d",
                      r->category != nullptr ? r->category : "", r->level);
  if (r->text != nullptr && r->text[0] != '\0')
    pos = QD_SnprintfAt(pos, linha, kTamLinha, ",msg:\"%s\"", r->text);
  if (r->line != 0 && r->file != nullptr && r->file[0] != '\0')
    pos = QD_SnprintfAt(pos, linha, kTamLinha, ",file:%s,line:%d", r->file, r->line);
  // Extensions are written in chain order, and a kind not tested below adds nothing. The kind has
  // to be checked before the cast, as it is the only sign of which structure the header belongs
  // to.
  for (const QD_TRACEMSG_EXT *e = r->hdr.next; e != nullptr; e = e->next) {
    if (QD_TraceKindIs(e, QD_TraceKindAlloc())) {
      const QD_TRACEMSG_ALLOC *a = reinterpret_cast<const QD_TRACEMSG_ALLOC *>(e);
      // An old block tells a reallocation from a first allocation.
      if (a->old != nullptr)
        pos = QD_SnprintfAt(pos, linha, kTamLinha, ",realloc(%p,%u)", a->old, a->size);
      else
        pos = QD_SnprintfAt(pos, linha, kTamLinha, ",malloc(%u)", a->size);
    } else if (QD_TraceKindIs(e, QD_TraceKindLibc())) {
      const QD_TRACEMSG_LIBC *l = reinterpret_cast<const QD_TRACEMSG_LIBC *>(e);
      pos = QD_SnprintfAt(pos, linha, kTamLinha, ",libc:%s:%d",
                          l->function != nullptr ? l->function : "", l->error);
    } else if (QD_TraceKindIs(e, QD_TraceKindWin32())) {
      const QD_TRACEMSG_WIN32 *w = reinterpret_cast<const QD_TRACEMSG_WIN32 *>(e);
      pos = QD_SnprintfAt(pos, linha, kTamLinha, ",w32:%s:%lu",
                          w->function != nullptr ? w->function : "",
                          static_cast<unsigned long>(w->error));
    } else if (QD_TraceKindIs(e, QD_TraceKindWinsock())) {
      const QD_TRACEMSG_WINSOCK *w = reinterpret_cast<const QD_TRACEMSG_WINSOCK *>(e);
      pos = QD_SnprintfAt(pos, linha, kTamLinha, ",winsock:%s:%d",
                          w->function != nullptr ? w->function : "", w->error);
    } else if (QD_TraceKindIs(e, QD_TraceKindWin32Exception())) {
      const QD_TRACEMSG_WIN32EXCEPTION *x =
          reinterpret_cast<const QD_TRACEMSG_WIN32EXCEPTION *>(e);
      pos = QD_SnprintfAt(pos, linha, kTamLinha, ",win32exc:%s:%p",
                          x->name != nullptr ? x->name : "", x->address);
    }
    if (pos >= QD_STR_OVERFLOW) break;  // the line is full; the rest is cut
  }
}

// ---- Channel emission -------------------------------------------------------------------------

QD_STATUS EmiteCanal(QD_TRACEMSG_EXT *extensao, QD_TRACEMSG_SRC *origem, const char *categoria,
                     const char *funcao, const char *arquivo, int32_t linha) {
  // Builds the chain registro, channel extension, origin, then the thread's current trace frames.
  // The record and the callers' extensions live on the stack, so a handler that needs them after
  // the dispatch must copy them.
  origem->hdr.kind = QD_TraceKindSrc();
  origem->hdr.next = reinterpret_cast<QD_TRACEMSG_EXT *>(QD_TraceFrameTop());
  origem->category = categoria != nullptr ? categoria : "";
  origem->function = funcao != nullptr ? funcao : "";
  origem->file = arquivo != nullptr ? arquivo : "";
  origem->line = linha;
  // The channel extension has to come first: the sink looks only at the first extension to
  // recognise a channel record, and would treat it as a general one if the origin stood ahead.
  extensao->next = &origem->hdr;
  QD_TRACEMSG registro;
  registro.hdr.kind = QD_TraceKindBase();
  registro.hdr.next = extensao;
  registro.category = origem->category;
  registro.text = "";
  registro.file = origem->file;
  registro.line = linha;
  registro.level = TRACE_NIVEL_CANAL;
  return QD_TraceDispatch(&registro);
}

// ---- Initialiser ------------------------------------------------------------------------------
// Runs before main in every program that links this unit (after the runtime's own start-up):
// the sink must see the first trace record of the process.
__attribute__((constructor(300))) void InicializadorBasico() { RegistraTratadorTrace(); }

}  // namespace

// The value does not matter. A reference to this symbol makes the linker take this object from a
// library, and the constructor above comes with it.
extern "C" const int VinculoTracebasico = 1;

// ==== Audit channel emitters ======================================================================

extern "C" QD_STATUS TraceGravaAudit(uint8_t tipo, const void *dados, uint32_t tamanho,
                                     const RegiaoMascara *regioes, uint32_t quantidade,
                                     const char *categoria, const char *funcao,
                                     const char *arquivo, int32_t linha) {
  // The data and the mask regions are passed by pointer, not copied here, so both must stay valid
  // until the call returns.
  TRACE_EXT_GRAVAAUDIT ext;
  ext.hdr.kind = TRACE_GRAVAAUDIT;
  ext.hdr.next = nullptr;
  ext.dados = dados;
  ext.tamanho = tamanho;
  ext.tipo = tipo;
  ext.regioes = regioes;
  ext.quantidadeRegioes = quantidade;
  QD_TRACEMSG_SRC origem;
  return EmiteCanal(&ext.hdr, &origem, categoria, funcao, arquivo, linha);
}

extern "C" QD_STATUS TraceGravaAuditBuffer(uint8_t tipo, uint16_t tamanho, const void *dados,
                                           const char *categoria, const char *funcao,
                                           const char *arquivo, int32_t linha) {
  return TraceGravaAudit(tipo, dados, tamanho, nullptr, 0, categoria, funcao, arquivo, linha);
}

extern "C" QD_STATUS TraceGravaAuditTexto(uint8_t tipo, const char *texto, const char *categoria,
                                          const char *funcao, const char *arquivo,
                                          int32_t linha) {
  // A null text is emitted as a record of length 0 rather than refused.
  uint32_t n = texto != nullptr ? static_cast<uint32_t>(strlen(texto)) : 0;
  return TraceGravaAudit(tipo, texto, n, nullptr, 0, categoria, funcao, arquivo, linha);
}

extern "C" QD_STATUS TraceGravaAuditFormatadoV(const char *categoria, const char *funcao,
                                               const char *arquivo, int32_t linha, uint8_t tipo,
                                               const char *formato, va_list args) {
  // 512 characters and the NUL. The first byte is cleared so that a null format yields an empty
  // text instead of uninitialised bytes.
  char texto[513];
  texto[0] = '\0';
  if (formato != nullptr) QD_VSnprintf(texto, sizeof texto, formato, args);
  return TraceGravaAuditTexto(tipo, texto, categoria, funcao, arquivo, linha);
}

extern "C" QD_STATUS TraceGravaAuditFormatado(const char *categoria, const char *funcao,
                                              const char *arquivo, int32_t linha, uint8_t tipo,
                                              const char *formato, ...) {
  va_list args;
  va_start(args, formato);
  // The V form consumes args, so the list must not be read again after this call, only ended.
  QD_STATUS s = TraceGravaAuditFormatadoV(categoria, funcao, arquivo, linha, tipo, formato, args);
  va_end(args);
  return s;
}

extern "C" QD_STATUS TraceGravaAuditSimples(uint8_t tipo, const char *formato, ...) {
  va_list args;
  va_start(args, formato);
  QD_STATUS s = TraceGravaAuditFormatadoV("", "", "", 0, tipo, formato, args);
  va_end(args);
  return s;
}

// ==== Operator channel ============================================================================

extern "C" void TraceEscreveMensagem(const char *categoria, const char *funcao,
                                     const char *arquivo, int32_t linha, const char *texto) {
  TRACE_EXT_ESCREVEMENSAGEM ext;
  ext.hdr.kind = TRACE_ESCREVEMENSAGEM;
  ext.hdr.next = nullptr;
  // The sink hands this pointer to the writer unchecked, so null is replaced here.
  ext.texto = texto != nullptr ? texto : "";
  QD_TRACEMSG_SRC origem;
  EmiteCanal(&ext.hdr, &origem, categoria, funcao, arquivo, linha);
}

extern "C" void TraceEscreveMensagemV(const char *categoria, const char *funcao,
                                      const char *arquivo, int32_t linha, const char *formato,
                                      va_list args) {
  char texto[513];
  texto[0] = '\0';
  if (formato != nullptr) QD_VSnprintf(texto, sizeof texto, formato, args);
  TraceEscreveMensagem(categoria, funcao, arquivo, linha, texto);
}

// ==== Sink =======================================================================================

extern "C" void RegistraTratadorTrace(void) {
  int32_t esperado = 0;
  // The exchange lets exactly one caller through, even if several threads arrive together; the
  // rest leave without registering the handler a second time.
  if (!g_registrado.compare_exchange_strong(esperado, 1)) return;
  QD_TraceExceptionsEnable(15);
  QD_TraceHandlerRegister(&g_config.base);
  g_supressao.store(0);
}

extern "C" void ConfiguraTratadorTrace(int32_t limiarConsole, int32_t limiarAudit,
                                       int32_t limiarMensagem, FILTRO_TRACE_FN filtro,
                                       void *dadosFiltro) {
  __atomic_store_n(&g_config.limiarConsole, limiarConsole, __ATOMIC_SEQ_CST);
  __atomic_store_n(&g_config.limiarAudit, limiarAudit, __ATOMIC_SEQ_CST);
  __atomic_store_n(&g_config.limiarMensagem, limiarMensagem, __ATOMIC_SEQ_CST);
  // Stored before the filter, while the sink reads the filter first and its data second; a record
  // that sees the new filter therefore does not get the data of the previous one.
  __atomic_store_n(&g_config.dadosFiltro, dadosFiltro, __ATOMIC_SEQ_CST);
  __atomic_store_n(&g_config.filtro, filtro, __ATOMIC_SEQ_CST);
}

extern "C" void DefineEscritoresTrace(const ESCRITORES_TRACE *escritores) {
  // A null member restores the default writer rather than keeping the current one, so a caller
  // that changes one writer must pass its other writers again.
  const bool com = escritores != nullptr;
  g_auditCanal.store(com && escritores->auditCanal != nullptr ? escritores->auditCanal
                                                              : GravaRegistroCanalAudit);
  g_auditLinha.store(com && escritores->auditLinha != nullptr ? escritores->auditLinha
                                                              : AuditLinhaPadrao);
  g_mensagem.store(com && escritores->mensagem != nullptr ? escritores->mensagem
                                                          : GravaMsgOperador);
}

extern "C" void HabilitaSupressaoTrace(int32_t ligada) { g_supressao.store(ligada != 0 ? 1 : 0); }

// Channel records are routed first and leave early; the others pass the thresholds, the repeat
// check and the filter, in that order, before a line is built. The writers' results are ignored.
extern "C" QD_STATUS TrataRegistroTrace(QD_TRACEMSG *registro, QD_TRACE_HANDLER *tratador) {
  if (registro == nullptr) return 0;
  QD_TRACEMSG_EXT *primeira = registro->hdr.next;
  // Tested ahead of the thresholds, suppression and filter, so none of these trace settings can
  // drop an operator message or an audit record.
  if (primeira != nullptr && QD_TraceKindIs(primeira, TRACE_ESCREVEMENSAGEM)) {
    const TRACE_EXT_ESCREVEMENSAGEM *ext =
        reinterpret_cast<const TRACE_EXT_ESCREVEMENSAGEM *>(primeira);
    g_mensagem.load()(ext->texto);
    return 0;
  }
  if (primeira != nullptr && QD_TraceKindIs(primeira, TRACE_GRAVAAUDIT)) {
    g_auditCanal.load()(reinterpret_cast<const TRACE_EXT_GRAVAAUDIT *>(primeira));
    return 0;
  }
  CONFIG_TRATADOR_TRACE *config = reinterpret_cast<CONFIG_TRATADOR_TRACE *>(tratador);
  // A call without a handler object uses the global configuration.
  if (config == nullptr) config = &g_config;
  const int32_t nivel = registro->level;
  // A higher level needs a higher threshold: with the initial 10, a record of level 10 is admitted
  // and one of level 11 is not. The three outputs are decided separately.
  const bool console = __atomic_load_n(&config->limiarConsole, __ATOMIC_SEQ_CST) >= nivel;
  const bool audit = __atomic_load_n(&config->limiarAudit, __ATOMIC_SEQ_CST) >= nivel;
  const bool mensagem = __atomic_load_n(&config->limiarMensagem, __ATOMIC_SEQ_CST) >= nivel;
  // Leaves before the repeat check, so a record that no output wants takes no cache entry and
  // cannot push out a useful one.
  if (!console && !audit && !mensagem) return 0;
  // The check also stores the record as seen, so it runs only while suppression is on. It comes
  // before the filter, hence a record the filter then drops still occupies an entry. Records
  // without a file are not checked.
  if (g_supressao.load() != 0 && registro->file != nullptr && EhRepeticao(registro)) return 0;
  // Read once into a local, so that the pointer tested is the pointer called even if
  // ConfiguraTratadorTrace runs meanwhile.
  FILTRO_TRACE_FN filtro = __atomic_load_n(&config->filtro, __ATOMIC_SEQ_CST);
  if (filtro != nullptr &&
      filtro(registro, config, __atomic_load_n(&config->dadosFiltro, __ATOMIC_SEQ_CST)) == 0)
    return 0;
  char linha[kTamLinha];
  // Built once and shared by the outputs admitted above, which thus show the same text with the
  // same cut.
  MontaLinha(linha, registro);
  if (console) fprintf(stderr, "%s\n", linha);
  if (audit) g_auditLinha.load()(REGAUDIT_TIPO_TRACE, linha);
  if (mensagem) g_mensagem.load()(linha);
  return 0;
}
