// tabempresa: the merchant table (a growable array of the module's entries) and the merchant
// caches on the keyed cache.
#include "tabempresa.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "bm_radix.h"
#include "consolebasico.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "qd_string.h"

namespace {

// Keeps per-merchant state in two independent forms. The table is an array the caller holds and
// passes in, while its entry size stays here, so InicializaTabEmpresas must run before growth or
// compaction. The caches are built together by InicializaCacheEmpresas; lookups turn their
// arguments into an upper-case key and step over the key area to reach the record. Walks carry the
// caller's function in a Percurso to a small adapter. Message entries hold only a pointer to a
// separate heap copy, which can be detached and given away.
constexpr const char *kCategoria = "tabempresa";
constexpr const char *kFonte = "basico/tabempresa";

// ---- Merchant table ---------------------------------------------------------------------------

uint32_t g_tamEntrada = 0;  // 0: not initialised

void Registra(const char *funcao, int linha, const char *texto) {
  RegistraMensagemAuditLog(kCategoria, funcao, kFonte, linha, texto);
}

// entries * size in bytes, or 0 when it does not fit the allocator's 32-bit size.
uint32_t TamanhoTabela(uint64_t entradas, uint32_t tamEntrada) {
  // The product is taken in 64 bits, so 2000 entries of 3,000,000 bytes give 6,000,000,000 and
  // answer 0 instead of wrapping. An entry size of 0 also gives 0, which the callers treat like a
  // failed allocation.
  uint64_t total = entradas * tamEntrada;
  return total > 0xFFFFFFF0ull ? 0 : static_cast<uint32_t>(total);
}

// ---- Caches -----------------------------------------------------------------------------------

BM_Radix_st *g_cacheEmpresa = nullptr;
BM_Radix_st *g_cacheNumero = nullptr;
BM_Radix_st *g_cacheMensagem = nullptr;
int32_t g_rede = 0;  // kept beside the caches; nothing here reads it
// Both are read when an entry is dropped, not when the cache is created, so they may be set before
// or after InicializaCacheEmpresas and a change also applies to entries already stored.
std::atomic<CACHE_EMPRESA_LIBERA_FN> g_liberaEmpresa{nullptr};
std::atomic<CACHE_EMPRESA_LIBERA_FN> g_liberaNumero{nullptr};

void LiberaEntradaEmpresa(void *dados) {
  CACHE_EMPRESA_LIBERA_FN fn = g_liberaEmpresa.load();
  if (fn != nullptr) fn(static_cast<char *>(dados) + CACHE_EMPRESA_TAM_CHAVE);
}

void LiberaEntradaNumero(void *dados) {
  CACHE_EMPRESA_LIBERA_FN fn = g_liberaNumero.load();
  if (fn != nullptr) fn(static_cast<char *>(dados) + CACHE_EMPRESA_NUMERO_TAM_CHAVE);
}

// A message-store entry: the key area, then the address of the stored copy, kept aligned so
// that it reads as a plain pointer.
constexpr size_t kPosBloco = (CACHE_MENSAGEM_TAM_CHAVE + alignof(char *) - 1) / alignof(char *) *
                             alignof(char *);
// With 8-byte pointers the 52-byte key area is rounded up to 56, so an entry takes 64 bytes.
constexpr uint32_t kTamEntradaMensagem = kPosBloco + sizeof(char *);

char *BlocoMensagem(void *dados) {
  char *bloco;
  memcpy(&bloco, static_cast<char *>(dados) + kPosBloco, sizeof bloco);
  return bloco;
}

void DefineBlocoMensagem(void *dados, char *bloco) {
  memcpy(static_cast<char *>(dados) + kPosBloco, &bloco, sizeof bloco);
}

// The store owns its copies: an entry that leaves the cache frees its copy (a copy taken out
// was detached from its entry first).
void LiberaEntradaMensagem(void *dados) {
  char *bloco = BlocoMensagem(dados);
  if (bloco != nullptr) QD_MemFree(bloco);
  DefineBlocoMensagem(dados, nullptr);
}

void Maiusculas(char *texto) {
  for (; *texto != '\0'; ++texto) *texto = static_cast<char>(toupper(static_cast<unsigned char>(*texto)));
}

// Cuts at 8 characters, so "padaria01" and "PADARIA02" both become "PADARIA0" and share one entry.
// A null code is handled as an empty one.
void ChaveEmpresa(char *chave, const char *codigo) {
  snprintf(chave, CACHE_EMPRESA_TAM_CHAVE, "%.8s", codigo != nullptr ? codigo : "");
  Maiusculas(chave);
}

// The code is not padded: "abc" and 42 give "ABC00000042". The longest result, 8 characters plus
// the 11 of the lowest int32_t, fits the 33 bytes. PassoNumero relies on this layout to split the
// key again.
void ChaveNumero(char *chave, const char *codigo, int32_t numero) {
  snprintf(chave, CACHE_EMPRESA_NUMERO_TAM_CHAVE, "%.8s%08d", codigo != nullptr ? codigo : "",
           numero);
  Maiusculas(chave);
}

// A caller's merchant-and-number key as the cache holds it: upper case, cut to the key size.
void ChaveNumeroMaiuscula(char *chave, const char *texto) {
  snprintf(chave, CACHE_EMPRESA_NUMERO_TAM_CHAVE, "%s", texto);
  Maiusculas(chave);
}

void *ComoRegistro(void *dados, size_t tamChave) {
  return dados != nullptr ? static_cast<char *>(dados) + tamChave : nullptr;
}

// Answers the record with its entry still held, so a non-null result must be given back through
// the release function of the same cache.
void *Obtem(BM_Radix_st **cache, const char *chave, size_t tamChave) {
  if (*cache == nullptr) return nullptr;
  return ComoRegistro(BM_RadixObtem(cache, chave), tamChave);
}

// Obtains and releases at once, leaving the entry in the cache without a hold. The pointer
// returned is not reserved for the caller; a thread that wants to work on the record takes it with
// an Obtem function.
void *Garante(BM_Radix_st **cache, const char *chave, size_t tamChave) {
  void *registro = Obtem(cache, chave, tamChave);
  if (registro != nullptr) BM_RadixLibera(static_cast<char *>(registro) - tamChave);
  return registro;
}

QD_STATUS Remove(BM_Radix_st **cache, const char *chave) {
  if (*cache == nullptr) return QD_EINVAL;
  return BM_RadixRemove(cache, chave);
}

// A walk's answer: QD_FINISHED is a normal end.
QD_STATUS FimPercurso(QD_STATUS rc) { return rc == QD_FINISHED ? 0 : rc; }

// Carries a walk's arguments through the cache's single user pointer. Each public walk fills just
// the members its own adapter reads, so an adapter must not be paired with another walk's
// Percurso.
struct Percurso {
  PERCORRE_EMPRESA_FN empresa;
  PERCORRE_CHAVE_FN chave;
  PERCORRE_NUMERO_FN numero;
  PERCORRE_MENSAGEM_FN mensagem;
  void *valor;
  const char *codigo;
  size_t tamCodigo;
  char *retirado;
};

int PassoEmpresa(BM_Radix_st **, void *user, uint32_t, void *dados) {
  Percurso *p = static_cast<Percurso *>(user);
  return p->empresa(static_cast<char *>(dados) + CACHE_EMPRESA_TAM_CHAVE,
                    static_cast<const char *>(dados), p->valor);
}

int PassoChaveNumero(BM_Radix_st **, void *user, uint32_t, void *dados) {
  Percurso *p = static_cast<Percurso *>(user);
  return p->chave(static_cast<char *>(dados) + CACHE_EMPRESA_NUMERO_TAM_CHAVE,
                  static_cast<const char *>(dados), p->valor);
}

int PassoNumero(BM_Radix_st **, void *user, uint32_t, void *dados) {
  Percurso *p = static_cast<Percurso *>(user);
  const char *resto = static_cast<const char *>(dados) + p->tamCodigo;
  // The number is what follows the merchant code ("%08d"); a key whose rest is not such a
  // number belongs to a longer merchant code that starts with this one.
  int32_t numero = 0;
  // For code "ABC" the key "ABC00000042" leaves "00000042", passed on as 42, while "ABCD00000042"
  // leaves "D00000042" and is skipped; the 0 lets the walk go on.
  if (strlen(resto) < 8 || QD_StrToInt32(&numero, resto, strlen(resto), 10) != 0) return 0;
  return p->numero(static_cast<char *>(dados) + CACHE_EMPRESA_NUMERO_TAM_CHAVE, p->codigo, numero,
                   p->valor);
}

int PassoRetira(BM_Radix_st **cache, void *user, uint32_t, void *dados) {
  Percurso *p = static_cast<Percurso *>(user);
  char *bloco = BlocoMensagem(dados);
  if (bloco == nullptr) return 0;
  // Detaching comes before the removal: LiberaEntradaMensagem frees whatever pointer the entry
  // still has, and this copy now belongs to the caller.
  DefineBlocoMensagem(dados, nullptr);
  p->retirado = bloco;
  BM_RadixRemove(cache, static_cast<const char *>(dados));  // completes at the walk's release
  return QD_FINISHED;
}

int PassoMensagem(BM_Radix_st **cache, void *user, uint32_t, void *dados) {
  Percurso *p = static_cast<Percurso *>(user);
  char *bloco = BlocoMensagem(dados);
  if (bloco == nullptr) return 0;
  int rc = p->mensagem(bloco, static_cast<const char *>(dados));
  // The pointer is cleared after the free so that the release of the entry does not free the copy
  // a second time. The answer becomes 0 because QD_EUCLEAN itself would stop the walk.
  if (rc == QD_EUCLEAN) {
    QD_MemFree(bloco);
    DefineBlocoMensagem(dados, nullptr);
    BM_RadixRemove(cache, static_cast<const char *>(dados));
    return 0;
  }
  return rc;
}

// The key of the store as used: upper-cased; 36 when longer than 51 characters.
QD_STATUS ChaveMensagem(char *saida, const char *chave) {
  if (chave == nullptr) return QD_EINVAL;
  if (strlen(chave) > CACHE_MENSAGEM_MAX_CHAVE) return QD_ENAMETOOLONG;
  strcpy(saida, chave);
  Maiusculas(saida);
  return 0;
}

// Unlike ChaveMensagem, this cuts a text that is too long, to 48 characters, instead of refusing
// it.
void ChavePrefixo(char *saida, const char *prefixo) {
  snprintf(saida, CACHE_MENSAGEM_MAX_PREFIXO + 1, "%s", prefixo != nullptr ? prefixo : "");
  Maiusculas(saida);
}

}  // namespace

// ---- Merchant table ---------------------------------------------------------------------------

extern "C" void *InicializaTabEmpresas(int *quantidade, int *capacidade, uint32_t tamEntrada) {
  uint32_t bytes = TamanhoTabela(TABEMPRESA_PASSO, tamEntrada);
  void *tabela = bytes != 0 ? QD_MemMallocZero(bytes) : nullptr;
  if (tabela == nullptr) {
    Registra("InicializaTabEmpresas", __LINE__, "Nao conseguiu alocar memoria");
    exit(1);
  }
  if (quantidade != nullptr) *quantidade = 0;
  if (capacidade != nullptr) *capacidade = TABEMPRESA_PASSO;
  // Set only once the array exists. There is one size for all tables, so calling again with
  // another size changes how compaction and growth step through an array made earlier.
  g_tamEntrada = tamEntrada;
  return tabela;
}

// With A, B and C where B is free, A stays, B is released and cleared, C is copied to slot 1 and
// slot 2 is cleared, leaving a count of 2. Entries change address, so pointers and indexes kept
// from before the call no longer hold.
extern "C" void CompactaTabEmpresas(EMPRESA_EM_USO_FN emUso, EMPRESA_LIBERA_FN libera,
                                    int *quantidade, void *tabela) {
  if (g_tamEntrada == 0) {
    Registra("CompactaTabEmpresas", __LINE__, "Nao inicializado");
    return;
  }
  if (emUso == nullptr || quantidade == nullptr || tabela == nullptr || *quantidade <= 0) return;
  int n = *quantidade;
  uint8_t *livre = static_cast<uint8_t *>(QD_MemMallocZero(static_cast<uint32_t>(n)));
  if (livre == nullptr) return;
  uint8_t *base = static_cast<uint8_t *>(tabela);
  const size_t tam = g_tamEntrada;
  // All tests run before an entry is moved or released, so the caller's function sees the table
  // complete. If the marks could not be allocated, the table is still untouched.
  for (int i = 0; i < n; ++i) livre[i] = emUso(base + i * tam) == 0 ? 1 : 0;
  int w = 0;
  for (int j = 0; j < n; ++j) {
    uint8_t *entrada = base + j * tam;
    if (livre[j]) {
      if (libera != nullptr) libera(entrada);
      memset(entrada, 0, tam);
      continue;
    }
    // w never passes j, so the target slot was already moved or cleared and the memcpy cannot
    // overlap. Clearing the source leaves a single owner for whatever the entry points to.
    if (j != w) {
      memcpy(base + w * tam, entrada, tam);
      memset(entrada, 0, tam);
    }
    ++w;
  }
  *quantidade = w;
  QD_MemFree(livre);
}

// With capacity 2000, index 1999 answers at once and index 2000 leads to a capacity of 4000. One
// call adds one step, so the index must lie less than 2000 above the capacity. Growth moves the
// array, which makes earlier pointers into it stale.
extern "C" int AumentaMemTabEmpresaSeNecessario(int indice, int *capacidade, void **tabela) {
  if (g_tamEntrada == 0) {
    Registra("AumentaMemTabEmpresaSeNecessario", __LINE__, "Nao inicializado");
    return 0;
  }
  if (capacidade == nullptr || tabela == nullptr) return 0;
  if (indice < *capacidade) return 1;
  uint64_t novaCapacidade = static_cast<uint64_t>(*capacidade) + TABEMPRESA_PASSO;
  uint32_t bytes = novaCapacidade > 0x7FFFFFFF ? 0 : TamanhoTabela(novaCapacidade, g_tamEntrada);
  void *nova = bytes != 0 ? QD_MemMallocZero(bytes) : nullptr;
  if (nova == nullptr) {
    Registra("AumentaMemTabEmpresaSeNecessario", __LINE__, "Nao conseguiu alocar memoria");
    return 0;
  }
  if (*tabela != nullptr)
    memcpy(nova, *tabela, static_cast<size_t>(*capacidade) * g_tamEntrada);
  QD_MemFree(*tabela);
  *tabela = nova;
  *capacidade = static_cast<int>(novaCapacidade);
  char texto[64];
  snprintf(texto, sizeof texto, "Novo limite de empresas: %d", *capacidade);
  Registra("AumentaMemTabEmpresaSeNecessario", __LINE__, texto);
  return 1;
}

// ---- Merchant caches ------------------------------------------------------------------------

extern "C" QD_STATUS InicializaCacheEmpresas(uint32_t tamRegistro, uint32_t tamRegistroNumero,
                                             int32_t rede) {
  // Old caches go first, before the new sizes are checked, so a refused size also leaves none
  // behind. A destroy that fails ends the call before anything new is created.
  BM_Radix_st **caches[] = {&g_cacheEmpresa, &g_cacheMensagem, &g_cacheNumero};
  for (BM_Radix_st **c : caches) {
    if (*c != nullptr) {
      QD_STATUS rc = BM_RadixDestroi(c);
      if (rc != 0) return rc;
    }
  }
  // The limit keeps the sums below from wrapping in 32 bits. A record of 100 bytes gives company
  // entries of 110 bytes and number entries of 134.
  if (tamRegistro > 0xFFFF0000u || tamRegistroNumero > 0xFFFF0000u) return QD_EINVAL;
  QD_STATUS rc = BM_RadixCria(&g_cacheEmpresa, tamRegistro + CACHE_EMPRESA_TAM_CHAVE + 1,
                              LiberaEntradaEmpresa);
  if (rc == 0)
    rc = BM_RadixCria(&g_cacheMensagem, kTamEntradaMensagem, LiberaEntradaMensagem);
  if (rc == 0)
    rc = BM_RadixCria(&g_cacheNumero, tamRegistroNumero + CACHE_EMPRESA_NUMERO_TAM_CHAVE + 1,
                      LiberaEntradaNumero);
  if (rc != 0) {
    for (BM_Radix_st **c : caches)
      if (*c != nullptr) BM_RadixDestroi(c);
    return rc;
  }
  g_rede = rede;
  return 0;
}

extern "C" BM_Radix_st **ObtemCacheEmpresas(void) {
  return g_cacheEmpresa != nullptr ? &g_cacheEmpresa : nullptr;
}

extern "C" QD_STATUS DefineLiberacaoCacheEmpresas(CACHE_EMPRESA_LIBERA_FN liberaEmpresa,
                                                  CACHE_EMPRESA_LIBERA_FN liberaNumero) {
  g_liberaEmpresa = liberaEmpresa;
  g_liberaNumero = liberaNumero;
  return 0;
}

extern "C" void *ObtemEmpresaCache(const char *codigo) {
  char chave[CACHE_EMPRESA_TAM_CHAVE];
  ChaveEmpresa(chave, codigo);
  return Obtem(&g_cacheEmpresa, chave, CACHE_EMPRESA_TAM_CHAVE);
}

// Steps back over the key area to the entry address the cache knows, so the argument must be
// exactly the pointer ObtemEmpresaCache returned. LiberaCacheEmpresaNumero steps back a different
// distance and cannot replace it.
extern "C" void LiberaEmpresaCache(void *registro) {
  if (registro != nullptr) BM_RadixLibera(static_cast<char *>(registro) - CACHE_EMPRESA_TAM_CHAVE);
}

extern "C" void *GaranteEmpresaCache(const char *codigo) {
  char chave[CACHE_EMPRESA_TAM_CHAVE];
  ChaveEmpresa(chave, codigo);
  return Garante(&g_cacheEmpresa, chave, CACHE_EMPRESA_TAM_CHAVE);
}

extern "C" QD_STATUS RemoveEmpresaCache(const char *codigo) {
  char chave[CACHE_EMPRESA_TAM_CHAVE];
  ChaveEmpresa(chave, codigo);
  return Remove(&g_cacheEmpresa, chave);
}

extern "C" QD_STATUS PercorreEmpresasCache(PERCORRE_EMPRESA_FN funcao, void *valor) {
  if (funcao == nullptr || g_cacheEmpresa == nullptr) return QD_EINVAL;
  Percurso p{};
  p.empresa = funcao;
  p.valor = valor;
  return FimPercurso(BM_RadixPercorre(&g_cacheEmpresa, nullptr, PassoEmpresa, 1, &p));
}

extern "C" void *ObtemCacheEmpresaNumero(const char *chave) {
  if (chave == nullptr) return nullptr;
  char k[CACHE_EMPRESA_NUMERO_TAM_CHAVE];
  ChaveNumeroMaiuscula(k, chave);
  return Obtem(&g_cacheNumero, k, CACHE_EMPRESA_NUMERO_TAM_CHAVE);
}

extern "C" void LiberaCacheEmpresaNumero(void *registro) {
  if (registro != nullptr)
    BM_RadixLibera(static_cast<char *>(registro) - CACHE_EMPRESA_NUMERO_TAM_CHAVE);
}

extern "C" void *GaranteCacheEmpresaNumero(const char *chave) {
  if (chave == nullptr) return nullptr;
  char k[CACHE_EMPRESA_NUMERO_TAM_CHAVE];
  ChaveNumeroMaiuscula(k, chave);
  return Garante(&g_cacheNumero, k, CACHE_EMPRESA_NUMERO_TAM_CHAVE);
}

extern "C" void *GaranteEmpresaNumero(const char *codigo, int32_t numero) {
  char chave[CACHE_EMPRESA_NUMERO_TAM_CHAVE];
  ChaveNumero(chave, codigo, numero);
  return Garante(&g_cacheNumero, chave, CACHE_EMPRESA_NUMERO_TAM_CHAVE);
}

extern "C" QD_STATUS RemoveCacheEmpresaNumero(const char *chave) {
  if (chave == nullptr) return QD_EINVAL;
  char k[CACHE_EMPRESA_NUMERO_TAM_CHAVE];
  ChaveNumeroMaiuscula(k, chave);
  return Remove(&g_cacheNumero, k);
}

extern "C" QD_STATUS RemoveEmpresaNumero(const char *codigo, int32_t numero) {
  char chave[CACHE_EMPRESA_NUMERO_TAM_CHAVE];
  ChaveNumero(chave, codigo, numero);
  return Remove(&g_cacheNumero, chave);
}

extern "C" QD_STATUS PercorreCacheEmpresaNumero(PERCORRE_CHAVE_FN funcao, void *valor) {
  if (funcao == nullptr || g_cacheNumero == nullptr) return QD_EINVAL;
  Percurso p{};
  p.chave = funcao;
  p.valor = valor;
  return FimPercurso(BM_RadixPercorre(&g_cacheNumero, nullptr, PassoChaveNumero, 1, &p));
}

extern "C" QD_STATUS PercorreNumerosEmpresa(PERCORRE_NUMERO_FN funcao, const char *codigo,
                                            void *valor) {
  if (funcao == nullptr || g_cacheNumero == nullptr) return QD_EINVAL;
  char prefixo[CACHE_EMPRESA_TAM_CHAVE];
  ChaveEmpresa(prefixo, codigo);
  Percurso p{};
  p.numero = funcao;
  p.valor = valor;
  // The caller's function receives the upper-case, cut code from this local buffer, so it must not
  // keep the pointer after the walk.
  p.codigo = prefixo;
  p.tamCodigo = strlen(prefixo);
  return FimPercurso(BM_RadixPercorre(&g_cacheNumero, prefixo, PassoNumero, 1, &p));
}

// ---- Message store ----------------------------------------------------------------------------

extern "C" QD_STATUS GuardaMensagemChave(const void *mensagem, const char *chave) {
  if (mensagem == nullptr || g_cacheMensagem == nullptr) return QD_EINVAL;
  char k[CACHE_MENSAGEM_TAM_CHAVE];
  QD_STATUS rc = ChaveMensagem(k, chave);
  if (rc != 0) return rc;
  // The size comes from the message's own header: 100 data bytes make 130, and 131 are allocated
  // for the NUL. The caller's buffer must really hold that many bytes.
  uint32_t tam = PDV_TAM_HEADER + PdvTamDados(static_cast<const HeaderPdv *>(mensagem));
  void *dados = BM_RadixObtem(&g_cacheMensagem, k);
  if (dados == nullptr) return QD_ENOMEM;
  char *bloco = BlocoMensagem(dados);
  // A new message under a known key replaces the old copy in the same entry. The result goes to a
  // separate variable, so on failure the entry keeps its former pointer.
  char *novo = static_cast<char *>(QD_MemRealloc(bloco, tam + 1));
  if (novo == nullptr) {
    // An entry that never held a copy does not stay behind.
    if (bloco == nullptr) BM_RadixRemove(&g_cacheMensagem, k);
    BM_RadixLibera(dados);
    return QD_ENOMEM;
  }
  memcpy(novo, mensagem, tam);
  novo[tam] = '\0';
  DefineBlocoMensagem(dados, novo);
  // The entry stays held until its pointer is updated, because the reallocation may have made the
  // old address invalid.
  BM_RadixLibera(dados);
  return 0;
}

extern "C" QD_STATUS GuardaMensagemTerminal(const void *mensagem) {
  if (mensagem == nullptr) return QD_EINVAL;
  const HeaderPdv *h = static_cast<const HeaderPdv *>(mensagem);
  char chave[CACHE_MENSAGEM_TAM_CHAVE];
  snprintf(chave, sizeof chave, "%.8s%.8s", h->empresa, h->terminal);
  return GuardaMensagemChave(mensagem, chave);
}

extern "C" QD_STATUS GuardaMensagemTerminalNumero(const void *mensagem, int32_t numero) {
  if (mensagem == nullptr) return QD_EINVAL;
  const HeaderPdv *h = static_cast<const HeaderPdv *>(mensagem);
  char chave[CACHE_MENSAGEM_TAM_CHAVE];
  // The number sits between code and terminal so that the prefix ChaveNumero builds in
  // RetiraMensagemEmpresaNumero finds it. At most 8 + 11 + 8 characters result, within the 51
  // allowed.
  snprintf(chave, sizeof chave, "%.8s%08d%.8s", h->empresa, numero, h->terminal);
  return GuardaMensagemChave(mensagem, chave);
}

extern "C" QD_STATUS RetiraMensagemPrefixo(char **texto, const char *prefixo) {
  if (texto == nullptr) return QD_EINVAL;
  *texto = nullptr;
  if (g_cacheMensagem == nullptr) return QD_EINVAL;
  char p[CACHE_MENSAGEM_MAX_PREFIXO + 1];
  ChavePrefixo(p, prefixo);
  Percurso percurso{};
  QD_STATUS rc = BM_RadixPercorre(&g_cacheMensagem, p, PassoRetira, 1, &percurso);
  // The detached copy decides the answer, not the walk's status: once it has left its entry, the
  // caller is its only owner and must receive it.
  if (percurso.retirado != nullptr) {
    *texto = percurso.retirado;
    return QD_CONTINUE;
  }
  return FimPercurso(rc);
}

extern "C" QD_STATUS RetiraMensagemEmpresa(char **texto, const char *codigo) {
  char prefixo[CACHE_EMPRESA_TAM_CHAVE];
  ChaveEmpresa(prefixo, codigo);
  return RetiraMensagemPrefixo(texto, prefixo);
}

extern "C" QD_STATUS RetiraMensagemEmpresaNumero(char **texto, const char *codigo,
                                                 int32_t numero) {
  char prefixo[CACHE_EMPRESA_NUMERO_TAM_CHAVE];
  ChaveNumero(prefixo, codigo, numero);
  return RetiraMensagemPrefixo(texto, prefixo);
}

extern "C" QD_STATUS ExisteMensagemChave(const char *chave) {
  if (g_cacheMensagem == nullptr) return QD_ENODATA;
  char k[CACHE_MENSAGEM_TAM_CHAVE];
  if (ChaveMensagem(k, chave) != 0) return QD_ENODATA;
  void *dados = BM_RadixProcura(&g_cacheMensagem, k);
  if (dados == nullptr) return QD_ENODATA;
  // Read while the entry is still held. An entry without a copy counts as absent.
  bool guardada = BlocoMensagem(dados) != nullptr;
  BM_RadixLibera(dados);
  return guardada ? 0 : QD_ENODATA;
}

// The caller's function gets the stored copy itself, not a duplicate, so changes made to it stay
// in the store. It must not free the copy; answering QD_EUCLEAN does that.
extern "C" QD_STATUS PercorreMensagens(PERCORRE_MENSAGEM_FN funcao, const char *prefixo) {
  if (funcao == nullptr || g_cacheMensagem == nullptr) return QD_EINVAL;
  char p[CACHE_MENSAGEM_MAX_PREFIXO + 1];
  ChavePrefixo(p, prefixo);
  Percurso percurso{};
  percurso.mensagem = funcao;
  return FimPercurso(BM_RadixPercorre(&g_cacheMensagem, p, PassoMensagem, 1, &percurso));
}
