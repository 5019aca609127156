// The Stone company table: cached records, their configuration, the opening with the host and
// the requests parked while it runs.
#include "tabempr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#include "classes_caracteres.h"
#include "comunicstone.h"
#include "confempresa.h"
#include "log_stone.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "regaudit.h"
#include "respostas_pdv.h"
#include "tabelas_stone.h"
#include "tabempresa.h"
#include "tracebasico.h"

namespace stone {

// A macro rather than a function, so that __func__ and __LINE__ are those of the place that
// traces.
#define TRACE_EMPRESA(...)                                                              \
  TraceGravaAuditFormatado(kCategoria, __func__, "tabempr", __LINE__, REGAUDIT_TIPO_ORIGEM, \
                           __VA_ARGS__)

namespace {

const char kCategoria[] = "stone/empresas";
const char kArquivoModulo[] = "/morvo/./config/stone.ini";
const char kArquivoMorvoCfg[] = "/morvo/./config/morvocfg.ini";
const char kArquivoPinpad[] = "/morvo/./config/stone/stone.ini";
const char kUsoIncorreto[] = "Uso incorreto de funcao!";

// Gate for codes that come from outside: they are pasted into file paths further on, so a null or
// refused code must stop here, before any path is built from it.
bool CodigoAceito(const char *codigo) {
  return codigo != nullptr && ValidaCodigoCaminho(codigo, 8) == 0;
}

void CaminhoEmpresa(char *saida, size_t tamanho, const char *codigo, const char *arquivo) {
  char caminho[256];
  snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s/%s", codigo, arquivo);
  snprintf(saida, tamanho, "%s", PathRelativoRaiz(caminho));
}

// ---- Configuration ----------------------------------------------------------------------

int32_t LeInteiroEmDoisArquivos(const char *secao, const char *chave, const char *primeiro,
                                const char *segundo, int32_t padrao) {
  // -1 stands for "key absent", so a -1 written in the first file also falls through to the
  // second. A 0 in the first file does count. NumeroParcelas, for example: absent in the company's
  // file and 12 in the module's gives 12; absent in both gives the default, 99.
  int32_t v = QD_InifileGetInt(secao, chave, -1, primeiro);
  if (v == -1) v = QD_InifileGetInt(secao, chave, padrao, segundo);
  return v;
}

int32_t LeInteiroMorvoCfg(const char *codigo, const char *secao, const char *chave) {
  const char *arquivo = PathRelativoRaiz(kArquivoMorvoCfg);
  char empresa[9];
  snprintf(empresa, sizeof empresa, "%.8s", codigo);
  // The section named after the company's code wins over the general one; with the key in neither,
  // the result is 0.
  int32_t v = QD_InifileGetInt(empresa, chave, -1, arquivo);
  if (v == -1) v = QD_InifileGetInt(secao, chave, 0, arquivo);
  return v;
}

void LeIndiceEmv(RegEmpresaStone *r, const char *arquivoEmpresa) {
  char valor[32] = "";
  QD_InifileGetString("Pinpad", "AplicacaoEmv", "", valor, sizeof valor, arquivoEmpresa);
  // The company's own choice comes first and the shared pinpad file is read only when that is
  // empty. Case does not matter ("stone" gives "08"), and a value outside the names below leaves
  // the index empty.
  if (valor[0] == '\0')
    QD_InifileGetString("Pinpad", "AplicacaoEmv", "", valor, sizeof valor,
                        PathRelativoRaiz(kArquivoPinpad));
  const char *indice = "";
  if (strcasecmp(valor, "Elavon") == 0)
    indice = "06";
  else if (strcasecmp(valor, "Stone") == 0)
    indice = "08";
  else if (strcasecmp(valor, "Compartilhada") == 0 || strcasecmp(valor, "Compartilhado") == 0)
    indice = "04";
  snprintf(r->indiceEmv, sizeof r->indiceEmv, "%s", indice);
}

// Reads the company's keys into the (cached) record; 0, or 2 without a merchant code.
int LeChavesEmpresa(RegEmpresaStone *r) {
  char arquivo[300];
  CaminhoEmpresa(arquivo, sizeof arquivo, r->codigo, "stone.ini");
  const char *modulo = PathRelativoRaiz(kArquivoModulo);

  char valor[64] = "";
  QD_InifileGetString("Geral", "CodigoEstabelecimento", "", valor, sizeof valor, arquivo);
  // Tested before any field of the record is written, so a return of 2 leaves the keys of an
  // earlier reading as they were.
  if (valor[0] == '\0') {
    TRACE_EMPRESA("Codigo de estabelecimento inexistente.");
    return 2;
  }
  // Right-aligned in 32 '0' characters: its first 32 characters end at the 32nd position.
  size_t n = strlen(valor);
  if (n > 32) n = 32;
  // Example: "12345" has n = 5 and is copied to offset 27, giving 27 zeros followed by 12345. The
  // field needs 33 bytes, because the NUL goes to position 32.
  memset(r->codigoEstabelecimento, '0', 32);
  memcpy(r->codigoEstabelecimento + 32 - n, valor, n);
  r->codigoEstabelecimento[32] = '\0';

  r->codigoStone[0] = '\0';
  QD_InifileGetString("Geral", "CodigoStone", "", r->codigoStone, sizeof r->codigoStone, arquivo);
  if (r->codigoStone[0] == '\0')
    TRACE_EMPRESA("Codigo Stone inexistente. (Configuracao opcional nova da versao 2.0)");

  // The company's file has priority over the module's. With a default of 1, a transaction missing
  // from both files stays enabled; switching it off takes an explicit 0.
  auto chave = [&arquivo, modulo](const char *nome, int32_t padrao) {
    return LeInteiroEmDoisArquivos("TrnHabilitada", nome, arquivo, modulo, padrao);
  };
  r->creditoVista = chave("CreditoVista", 1);
  r->parceladoJurosEmissor = chave("ParceladoJurosEmissor", 1);
  r->parceladoJurosEstabelecimento = chave("ParceladoJurosEstabelecimento", 1);
  r->cancelamento = chave("Cancelamento", 1);
  r->numeroParcelas = chave("NumeroParcelas", 99);
  r->debitoVista = chave("DebitoVista", 1);
  r->debitoCancelamento = chave("DebitoCancelamento", 1);

  r->habilitaTicketReduzido =
      static_cast<uint8_t>(LeInteiroMorvoCfg(r->codigo, "Config", "HabilitaTicketReduzido"));
  r->bandeiraPadraoHabilitada =
      static_cast<uint8_t>(LeInteiroMorvoCfg(r->codigo, "Geral", "BandeiraPadraoHabilitada"));
  r->infoCvmPdv = LeInteiroMorvoCfg(r->codigo, "Geral", "InfoCvmPDV");
  LeIndiceEmv(r, arquivo);
  return 0;
}

// ---- Parked requests ----------------------------------------------------------------------

// One parked request (25 bytes where pointers take 4), and when it must be answered at the
// latest: a request waits for its company's opening no longer than its own exchange would wait
// for the host.
#pragma pack(push, 1)
struct SlotEspera {
  // Eight raw bytes without a closing NUL, so it has to be compared and printed with a limit of 8.
  char empresa[8];
  char terminal[9];
  // Owned by the slot: a private copy of the request, wiped and freed by RemoveSlot.
  uint8_t *mensagem;
  int32_t tamanho;
  // An absolute instant, not a duration; the slot is due once the clock reaches it.
  uint64_t prazoMs;  // QD_RelogioMilissegundos
};
#pragma pack(pop)

// Guards g_slots, g_capacidade and g_quantidade. It is not recursive, and both the refusal answer
// and the worker start run while it is held, so neither may call back into the parking functions
// on the same thread. RemoveSlot and CresceTabelaEspera expect the caller to hold it.
std::mutex g_travaEspera;
// Places 0 to g_quantidade - 1 are in use, in order of arrival; the rest, up to g_capacidade, are
// zeroed.
SlotEspera *g_slots = nullptr;
int g_capacidade = 0;
int g_quantidade = 0;
// The three hooks are stored and read without a lock of their own, so they belong to the start-up,
// before requests are parked. Without a worker, a replay ends in the refusal answer; without the
// other two, there is no pause and QD_MemMalloc is used.
TRABALHADOR_ESPERA_FN g_trabalhador = nullptr;
PAUSA_ESPERA_FN g_pausa = nullptr;
ALOCA_ESPERA_FN g_aloca = nullptr;

void *AlocaReprocesso(uint32_t tamanho) {
  // ReprocessaMsgEspera gives this block to QD_MemFree when the worker does not start, so a
  // replacement allocator must return memory that QD_MemFree can release.
  return g_aloca != nullptr ? g_aloca(tamanho) : QD_MemMalloc(tamanho);
}

bool DaEmpresa(const SlotEspera &s, const char *codigo) {
  return strncmp(s.empresa, codigo, 8) == 0;
}

// Frees the slot and moves the following ones down one place; the last is zeroed.
void RemoveSlot(int i) {
  if (g_slots[i].mensagem != nullptr) {
    // Wiped first, so the request's content does not stay behind in the released memory.
    memset(g_slots[i].mensagem, 0, static_cast<size_t>(g_slots[i].tamanho));
    QD_MemFree(g_slots[i].mensagem);
  }
  // With 3 slots, removing number 0 moves two and removing number 2 moves none. The message
  // pointers move along, and zeroing the last place drops the duplicate, so each message keeps a
  // single owner.
  memmove(&g_slots[i], &g_slots[i + 1], sizeof(SlotEspera) * static_cast<size_t>(g_quantidade - i - 1));
  memset(&g_slots[g_quantidade - 1], 0, sizeof(SlotEspera));
  --g_quantidade;
}

bool CresceTabelaEspera() {
  const size_t nova = static_cast<size_t>(g_capacidade) + SLOTS_TABELA_ESPERA;
  // The result goes to a temporary because a failed realloc leaves the old table valid and still
  // in use. On success the table may have moved, so a pointer or reference to a slot must not be
  // kept across this call.
  auto *t = static_cast<SlotEspera *>(realloc(g_slots, nova * sizeof(SlotEspera)));
  if (t == nullptr) return false;
  // Only the added places are cleared; the ones before them hold parked requests.
  memset(t + g_capacidade, 0, SLOTS_TABELA_ESPERA * sizeof(SlotEspera));
  g_slots = t;
  g_capacidade = static_cast<int>(nova);
  return true;
}

// Answers "Servico indisp." to every parked request of the company (all with null) due at
// `ate` or before (UINT64_MAX: all of them).
void DescartaSlots(const char *codigo, uint64_t ate) {
  std::lock_guard<std::mutex> trava(g_travaEspera);
  for (int i = 0; i < g_quantidade;) {
    if ((codigo == nullptr || DaEmpresa(g_slots[i], codigo)) && g_slots[i].prazoMs <= ate) {
      // The answer is built from the parked message, so it must go out before RemoveSlot wipes it.
      // The index then stays put, since the next slot has moved into place i.
      EnviaServicoIndisponivel(g_slots[i].mensagem);
      RemoveSlot(i);
    } else {
      ++i;
    }
  }
}

// The company's host time-out as its cached record has it.
uint16_t TimeoutCache(const char *codigo) {
  auto *r = static_cast<RegEmpresaStone *>(ObtemEmpresaCache(codigo));
  // Read while the record is still held. For a company that is not cached, TimeoutHostEmpresa gets
  // null and has to supply the value itself, and there is nothing to release.
  const uint16_t timeout = TimeoutHostEmpresa(r);
  if (r != nullptr) LiberaEmpresaCache(r);
  return timeout;
}

uint8_t EstadoCache(const char *codigo) {
  auto *r = static_cast<RegEmpresaStone *>(ObtemEmpresaCache(codigo));
  // A missing record reads as new, which makes GuardaMsgEspera neither replay nor discard: the
  // request stays parked.
  if (r == nullptr) return ESTADO_EMPRESA_NOVA;
  const uint8_t estado = r->estado;
  LiberaEmpresaCache(r);
  return estado;
}

void EmpresaDoRegistro(char *codigo, const RegistroLogStone *registro) {
  // The log record's field is taken as 8 bytes without a NUL; the caller's buffer needs 9.
  memcpy(codigo, registro->empresa, 8);
  codigo[8] = '\0';
}

// A table block of a copy: the lines in use and the zeroed spare line and NUL a loaded block
// carries, so a copy reads exactly as the cached record did.
char *DuplicaLinhas(const char *linhas, uint16_t quantidade, uint32_t tamanhoLinha,
                    bool *falhou) {
  if (linhas == nullptr) return nullptr;
  const size_t usados = static_cast<size_t>(quantidade) * tamanhoLinha;
  // Example: 3 AID lines of 303 bytes use 909, and the block gets 909 + 303 + 1 = 1213. The flag
  // is set on failure and not cleared on success, so one flag can serve several calls in a row.
  const size_t tamanho = usados + tamanhoLinha + 1;
  auto *copia = static_cast<char *>(QD_MemMallocZero(static_cast<uint32_t>(tamanho)));
  if (copia == nullptr) {
    *falhou = true;
    return nullptr;
  }
  memcpy(copia, linhas, usados);
  return copia;
}

// Fills a copy from the cached record with blocks of its own: a configuration re-read or a
// table reload frees the cached blocks while workers still read their copies. False (the copy
// then holds no blocks) when memory runs short.
bool CopiaRegistro(RegEmpresaStone *copia, const RegEmpresaStone *r) {
  *copia = *r;
  // The assignment above also copied the marker and the block pointers of the cached record. The 0
  // marks this as a copy, which LiberaCopiaEmpresa demands, and the null keeps a failed allocation
  // from leaving the cached image in the copy.
  copia->marcadorCache = 0;
  copia->imagemConf = nullptr;
  bool falhou = false;
  if (r->imagemConf != nullptr) {
    copia->imagemConf = static_cast<uint8_t *>(QD_MemMalloc(TAM_REG_CONF_EMPRESA));
    if (copia->imagemConf != nullptr)
      memcpy(copia->imagemConf, r->imagemConf, TAM_REG_CONF_EMPRESA);
    else
      falhou = true;
  }
  const TabelasEmpresaStone &o = r->tabelas;
  TabelasEmpresaStone &t = copia->tabelas;
  // Each of the four pointers is replaced even when its allocation fails (by null), so the release
  // below cannot reach blocks of the cached record.
  t.linhasBins = DuplicaLinhas(o.linhasBins, o.quantidadeBins, TAM_LINHA_BIN, &falhou);
  t.linhasBandeiras =
      DuplicaLinhas(o.linhasBandeiras, o.quantidadeBandeiras, TAM_LINHA_BANDEIRA, &falhou);
  t.linhasAid = DuplicaLinhas(o.linhasAid, o.quantidadeAid, TAM_LINHA_AID, &falhou);
  t.linhasChaves = DuplicaLinhas(o.linhasChaves, o.quantidadeChaves, TAM_LINHA_CHAVE, &falhou);
  if (falhou) {
    TRACE_EMPRESA("Falha ao tentar alocar memoria para a copia da empresa %.8s", r->codigo);
    LiberaCopiaEmpresa(copia);
  }
  return !falhou;
}

// What a cached record owns goes with it when the cache drops the entry.
void LiberaRegistroEmpresa(void *registro) {
  // Frees the blocks the record points to, not the record, which belongs to the cache. Unlike
  // LiberaCopiaEmpresa it does not look at the marker, because here a cached record is what is
  // expected.
  auto *r = static_cast<RegEmpresaStone *>(registro);
  if (r == nullptr) return;
  QD_MemFree(r->imagemConf);
  r->imagemConf = nullptr;
  LiberaTabelasEmpresa(r);
}

}  // namespace

void InicializaTabelaEmpresas(void) {
  // The release callback is registered only once the cache exists. Without either of them the
  // process ends here, as the functions below work on that cache.
  if (InicializaCacheEmpresas(sizeof(RegEmpresaStone), 0, REDE_STONE) != 0 ||
      DefineLiberacaoCacheEmpresas(LiberaRegistroEmpresa, nullptr) != 0) {
    TraceGravaAuditTexto(REGAUDIT_TIPO_ORIGEM, "ERRO: Inicializa tabela de empresas", kCategoria,
                         __func__, "tabempr", __LINE__);
    exit(1);
  }
  DefineItemAberturaPdv(MontaCampoAbertura);
}

// The company's cached image, held while its day count is turned into a date once.
uint32_t MontaCampoAbertura(uint8_t *buffer, const char *empresa) {
  RegEmpresaStone copia;
  // ObtemEmpresa makes sure the company is loaded; its copy then serves as the key to take hold of
  // the cached record. If the entry has gone in between, the field is empty (0 bytes), and the
  // copy is freed either way.
  if (empresa == nullptr || !ObtemEmpresa(empresa, &copia)) return 0;
  RegEmpresaStone *r = &copia;
  const int pegou = PegaPonteiroEmpresa(&r);
  const uint32_t n = pegou ? MontaCampoAberturaImagem(buffer, r->imagemConf) : 0;
  if (pegou) LiberaEmpresaCache(r);
  LiberaCopiaEmpresa(&copia);
  return n;
}

int ObtemEmpresa(const char *codigo, RegEmpresaStone *copia) {
  if (!CodigoAceito(codigo)) return 0;
  auto *r = static_cast<RegEmpresaStone *>(ObtemEmpresaCache(codigo));
  if (r == nullptr) return 0;
  // Must be set before the load: AcrescentaEmpresaTabela refuses a record without this mark.
  r->marcadorCache = 1;
  // The first access loads the company. When that fails the entry is let go and then removed, so a
  // half-filled record does not stay in the cache.
  if (r->estado == ESTADO_EMPRESA_NOVA && !AcrescentaEmpresaTabela(codigo, r)) {
    LiberaEmpresaCache(r);
    RemoveEmpresaCache(codigo);
    return 0;
  }
  // With a null copy the call only ensures that the company is in the table. A 0 can also mean
  // that memory ran out for the copy, with the company still cached. After a 1, the copy's blocks
  // are the caller's to free with LiberaCopiaEmpresa.
  const bool copiou = copia == nullptr || CopiaRegistro(copia, r);
  LiberaEmpresaCache(r);
  return copiou ? 1 : 0;
}

void LiberaCopiaEmpresa(RegEmpresaStone *copia) {
  if (copia == nullptr) return;
  // A cached record is refused, since freeing its blocks here would take them from the cache's
  // other users.
  if (copia->marcadorCache != 0) {
    TRACE_EMPRESA("%s", kUsoIncorreto);
    return;
  }
  QD_MemFree(copia->imagemConf);
  copia->imagemConf = nullptr;
  LiberaTabelasEmpresa(copia);
}

// Loads the configuration of a new cached record, without any exchange with the host. The state
// becomes "to open" only at the end, when everything was read; the opening itself is left to
// VerificaAberturaEmpresa.
int AcrescentaEmpresaTabela(const char *codigo, RegEmpresaStone *registro) {
  if (registro == nullptr || registro->marcadorCache != 1 || !CodigoAceito(codigo)) {
    TRACE_EMPRESA("%s", kUsoIncorreto);
    return 0;
  }
  char caminho[256];
  snprintf(caminho, sizeof caminho, "/morvo/./config/%.8s.cnf", codigo);
  if (!QD_InifileExists(PathRelativoRaiz(caminho))) {
    TRACE_EMPRESA("Inexiste arquivo de configuracao %s.", caminho);
    return 0;
  }
  if (!AbreEmpresa(codigo, registro)) {
    TRACE_EMPRESA("Erro ao abrir empresa %s.", codigo);
    return 0;
  }
  registro->estado = ESTADO_EMPRESA_A_ABRIR;
  return 1;
}

int AbreEmpresa(const char *codigo, RegEmpresaStone *registro) {
  if (registro == nullptr || registro->marcadorCache != 1 || codigo == nullptr) {
    TRACE_EMPRESA("%s", kUsoIncorreto);
    return 0;
  }
  // The code is stored first because LeConfiguracoesEmpresa builds its file paths from it. Despite
  // the name, nothing is opened with the host here.
  snprintf(registro->codigo, sizeof registro->codigo, "%.8s", codigo);
  if (LeConfiguracoesEmpresa(registro) != 0) {
    TRACE_EMPRESA("Erro ao ler configuracao da empresa %s.", codigo);
    return 0;
  }
  return 1;
}

// Returns a block that the caller owns, or null both when memory is short and when the file cannot
// be read.
uint8_t *LeCnfEmpresa(const char *codigo) {
  auto *imagem = static_cast<uint8_t *>(QD_MemMalloc(TAM_REG_CONF_EMPRESA));
  if (imagem == nullptr) {
    TRACE_EMPRESA("Falha ao tentar alocar memoria [4]");
    return nullptr;
  }
  if (LeConfEmpresa(imagem, codigo) != 0) {
    QD_MemFree(imagem);
    return nullptr;
  }
  return imagem;
}

// Returns 0, 1 without an image, or 2 without a merchant code. Given a copy, it re-reads into the
// cached record and then refreshes the whole copy; given a cached record, or a copy whose company
// is not cached, it works directly on what it got.
int LeConfiguracoesEmpresa(RegEmpresaStone *registro) {
  if (registro == nullptr) return 1;
  RegEmpresaStone *r = registro;
  const int pegou = PegaPonteiroEmpresa(&r);
  int rc = 0;
  if (r->imagemConf != nullptr) QD_MemFree(r->imagemConf);
  r->imagemConf = LeCnfEmpresa(r->codigo);
  if (r->imagemConf == nullptr) {
    TRACE_EMPRESA("Falha ao ler arquivo de configuracao.");
    rc = 1;
  } else if (LeChavesEmpresa(r) != 0) {
    // The image is dropped as well, so that after a reading a non-null image means the merchant
    // code was there too.
    QD_MemFree(r->imagemConf);
    r->imagemConf = nullptr;
    rc = 2;
  }
  // When a copy was passed, all its blocks are replaced here, tables included: pointers taken from
  // it before the call are no longer valid.
  LiberaPonteiroEmpresa(r, registro, pegou);
  return rc;
}

// Swaps a copy for the cached record of the same code. A 1 means a hold was taken and the caller
// must release it. A 0 is not always an error: the pointer is unchanged, because it already was
// the cached record, was null, or its company is not cached.
int PegaPonteiroEmpresa(RegEmpresaStone **registro) {
  if (registro == nullptr || *registro == nullptr) {
    TRACE_EMPRESA("ERRO!! Ponteiro nulo sendo fornecido");
    return 0;
  }
  if ((*registro)->marcadorCache == 1) return 0;
  auto *r = static_cast<RegEmpresaStone *>(ObtemEmpresaCache((*registro)->codigo));
  if (r == nullptr) return 0;
  r->marcadorCache = 1;
  *registro = r;
  return 1;
}

void LiberaPonteiroEmpresa(RegEmpresaStone *registro, RegEmpresaStone *copia,
                           int libera) {
  if (registro == nullptr) return;
  if (copia != nullptr && copia != registro) {
    // The copy's old blocks are freed before CopiaRegistro overwrites their pointers, and the
    // copying happens before the release, while the cached blocks cannot be replaced by another
    // worker.
    LiberaCopiaEmpresa(copia);
    CopiaRegistro(copia, registro);
  }
  if (libera) LiberaEmpresaCache(registro);
}

// Needs only the code in the structure it gets, so a zeroed record with the code filled in will
// do. The state goes to both the cached record and the caller's structure; the other fields and
// blocks of a copy are not refreshed.
void DefineEstadoEmpresa(RegEmpresaStone *empresa, uint8_t estado) {
  RegEmpresaStone *r = empresa;
  if (r == nullptr) return;
  const int pegou = PegaPonteiroEmpresa(&r);
  r->estado = estado;
  empresa->estado = estado;
  if (pegou) LiberaEmpresaCache(r);
}

void DefineEstadoAtivacao(RegEmpresaStone *empresa, int32_t estado) {
  RegEmpresaStone *r = empresa;
  if (r == nullptr) return;
  const int pegou = PegaPonteiroEmpresa(&r);
  r->estadoAtivacao = estado;
  empresa->estadoAtivacao = estado;
  if (pegou) LiberaEmpresaCache(r);
}

// Writes the new state when the current one is NOT the expected one, the reverse of
// TrocaEstadoEmpresa. Example with expected 11 and new 12: a record in 13 goes to 12 and returns
// 0; a record in 11 stays and returns 1.
int TrocaEstadoAtivacao(RegEmpresaStone *empresa, int32_t esperado, int32_t novo) {
  RegEmpresaStone *r = empresa;
  if (r == nullptr) return 0;
  const int pegou = PegaPonteiroEmpresa(&r);
  int igual = r->estadoAtivacao == esperado ? 1 : 0;
  if (!igual) r->estadoAtivacao = novo;
  empresa->estadoAtivacao = r->estadoAtivacao;
  if (pegou) LiberaEmpresaCache(r);
  return igual;
}

// Compares and sets under a single hold of the record, so of several workers only one wins.
// Example: two workers carry copies in "to open"; the first moves the record to "opening" and gets
// 1, the second gets 0 and its copy now shows "opening".
int TrocaEstadoEmpresa(RegEmpresaStone *empresa, uint8_t esperado, uint8_t novo) {
  RegEmpresaStone *r = empresa;
  if (r == nullptr) return 0;
  const int pegou = PegaPonteiroEmpresa(&r);
  const int venceu = r->estado == esperado ? 1 : 0;
  if (venceu) r->estado = novo;
  empresa->estado = r->estado;
  if (pegou) LiberaEmpresaCache(r);
  return venceu;
}

// Returns 1 only if the value changed, which tells the caller that started a load from one that
// found it already marked.
int DefineFlagCarga(RegEmpresaStone *empresa, int32_t valor) {
  RegEmpresaStone *r = empresa;
  if (r == nullptr) return 0;
  const int pegou = PegaPonteiroEmpresa(&r);
  const int mudou = r->cargaEmAndamento != valor ? 1 : 0;
  r->cargaEmAndamento = valor;
  empresa->cargaEmAndamento = valor;
  if (pegou) LiberaEmpresaCache(r);
  return mudou;
}

void CriaDiretorioEmpresa(const char *codigo) {
  if (!CodigoAceito(codigo)) return;
  const char *base = PathRelativoRaiz("/morvo/./config/stone");
  QD_DirCreate(base, 0);
  char caminho[300];
  snprintf(caminho, sizeof caminho, "%s/%.8s", base, codigo);
  QD_DirCreate(caminho, 0);
}

int VerificaAberturaEmpresa(RegEmpresaStone *empresa, const RegistroLogStone *registro,
                            const ComplementoLogStone *complemento, void *trabalho,
                            char *texto) {
  // This state comes from the caller's copy and may be out of date; it only spares the work below.
  // TrocaEstadoEmpresa decides on the cached record.
  if (empresa == nullptr || registro == nullptr || empresa->estado != ESTADO_EMPRESA_A_ABRIR)
    return 0;
  // Read before the state changes: on failure the company is still "to open" and a later request
  // tries again.
  if (LeConfiguracoesEmpresa(empresa) != 0) {
    EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Nao existe conf.", "S5", registro);
    return 0;
  }
  // Only one worker opens: the others find state 3 and park their requests.
  if (!TrocaEstadoEmpresa(empresa, ESTADO_EMPRESA_A_ABRIR, ESTADO_EMPRESA_ABRINDO)) return 0;
  // Missing tables do not stop the opening: the exchange below goes ahead in either case.
  if (!CarregaTabelasEmpresa(empresa)) CriaDiretorioEmpresa(empresa->codigo);
  return SolicitaAbertura(empresa, registro, complemento, trabalho, texto);
}

int SolicitaAbertura(RegEmpresaStone *empresa, const RegistroLogStone *registro,
                     const ComplementoLogStone *, void *, char *texto) {
  if (empresa == nullptr || registro == nullptr) return 0;
  RegistroLogStone reg;
  ComplementoLogStone comp;
  memset(&reg, 0, sizeof reg);
  memset(&comp, 0, sizeof comp);
  // The opening gets a log record of its own, of type '1', which takes only the identification
  // from the request that caused it.
  memcpy(reg.versao, registro->versao, sizeof reg.versao);
  reg.byte15 = registro->byte15;
  memcpy(reg.num_pdv, registro->num_pdv, sizeof reg.num_pdv);
  memcpy(reg.empresa, registro->empresa, sizeof reg.empresa);
  memcpy(reg.terminal, registro->terminal, sizeof reg.terminal);
  reg.tipo[0] = '1';
  reg.estado = ESTADO_LOG_EM_ANDAMENTO;
  memcpy(reg.codigoEstabelecimento, empresa->codigoEstabelecimento,
         sizeof reg.codigoEstabelecimento);
  int aberta = 0;
  if (InsereLogStone(&reg, &comp) != 0) {
    TRACE_EMPRESA("Erro InsereLog - SolicitaAbertura");
  } else {
    // Set before the exchange, so that the handling of the answer starts from this state and its
    // own changes are not overwritten afterwards.
    DefineEstadoAtivacao(empresa, ATIVACAO_INICIADA);
    aberta = EnviaRecebeMsgHost(OPERACAO_HOST_PLANO, empresa, &reg, &comp, nullptr, texto) == 0;
  }
  memset(&reg, 0, sizeof reg);
  memset(&comp, 0, sizeof comp);
  if (!aberta) {
    // Also puts the cached state back to "to open", so a later request can start another opening.
    DescartaMsgEspera(empresa->codigo);
    return 0;
  }
  // Open; whatever is still parked (the tables did not become available) goes on now.
  ReprocessaMsgEspera(empresa->codigo);
  // ReprocessaMsgEspera changes the cached record through a key of its own, so the caller's copy
  // has to be updated here.
  empresa->estado = ESTADO_EMPRESA_ABERTA;
  return 1;
}

int TrataEmpresaViradaDia(void *registro, const char *, void *) {
  auto *r = static_cast<RegEmpresaStone *>(registro);
  if (r == nullptr || r->marcadorCache != 1) {
    TRACE_EMPRESA("%s", kUsoIncorreto);
    return 22;
  }
  // Writes directly, as the record received is already the cached one. The company's next request
  // then goes through the opening again.
  r->estado = ESTADO_EMPRESA_A_ABRIR;
  return 0;
}

// ---- Parked requests ----------------------------------------------------------------------

void DefineTrabalhadorEspera(TRABALHADOR_ESPERA_FN trabalhador) {
  g_trabalhador = trabalhador;
}
void DefinePausaAntesEspera(PAUSA_ESPERA_FN pausa) { g_pausa = pausa; }
void DefineAlocacaoEspera(ALOCA_ESPERA_FN aloca) { g_aloca = aloca; }

int GuardaMsgEspera(const void *requisicao, uint32_t tamanho,
                    const RegistroLogStone *registro, const ComplementoLogStone *,
                    void *) {
  if (requisicao == nullptr || registro == nullptr || tamanho == 0) return 0;
  if (g_pausa != nullptr) g_pausa();
  char codigo[9];
  EmpresaDoRegistro(codigo, registro);
  // Worked out before the table lock is taken, so the cached record is not requested while that
  // lock is held. Example: a 30 s time-out at clock 100000 gives a deadline of 130000.
  const uint64_t prazo = QD_RelogioMilissegundos() + TimeoutCache(codigo) * 1000u;
  {
    std::lock_guard<std::mutex> trava(g_travaEspera);
    if (g_quantidade >= g_capacidade && !CresceTabelaEspera()) {
      TRACE_EMPRESA("Falha ao tentar alocar memoria [6]");
      return 0;
    }
    // Allocated before the slot is counted, so a failure leaves the table without a half-filled
    // slot.
    auto *copia = static_cast<uint8_t *>(QD_MemMalloc(tamanho));
    if (copia == nullptr) {
      TRACE_EMPRESA("Falha ao tentar alocar memoria [5]");
      return 0;
    }
    memcpy(copia, requisicao, tamanho);
    SlotEspera &s = g_slots[g_quantidade++];
    memcpy(s.empresa, codigo, 8);
    memcpy(s.terminal, registro->terminal, 8);
    s.terminal[8] = '\0';
    s.mensagem = copia;
    s.tamanho = static_cast<int32_t>(tamanho);
    s.prazoMs = prazo;
  }
  // The opening may have ended between the caller's look at the state and the park: then the
  // replay or the discard it ran did not see this request.
  const uint8_t estado = EstadoCache(codigo);
  if (estado == ESTADO_EMPRESA_ABERTA)
    ReprocessaMsgEspera(codigo);
  else if (estado == ESTADO_EMPRESA_A_ABRIR)
    DescartaMsgEspera(codigo);
  return 1;
}

void ReprocessaMsgEspera(const char *codigo) {
  if (codigo == nullptr) return;
  RegEmpresaStone chave;
  memset(&chave, 0, sizeof chave);
  snprintf(chave.codigo, sizeof chave.codigo, "%.8s", codigo);
  // The state changes before the table is emptied. In the opposite order, a request parked just
  // after the loop could still read "opening" and be left behind with nobody to replay it.
  DefineEstadoEmpresa(&chave, ESTADO_EMPRESA_ABERTA);
  std::lock_guard<std::mutex> trava(g_travaEspera);
  for (int i = 0; i < g_quantidade;) {
    if (!DaEmpresa(g_slots[i], codigo) || g_slots[i].mensagem == nullptr) {
      ++i;
      continue;
    }
    auto *copia = static_cast<uint8_t *>(AlocaReprocesso(TAM_MSG_REPROCESSADA));
    if (copia == nullptr) {
      // Short of memory: this request is answered and the others still get their turn.
      TRACE_EMPRESA("Falha ao tentar alocar memoria [7]");
      EnviaServicoIndisponivel(g_slots[i].mensagem);
      RemoveSlot(i);
      continue;
    }
    // The worker gets a buffer of fixed size: the bytes after the message are zero, and a longer
    // message is cut to that size.
    memset(copia, 0, TAM_MSG_REPROCESSADA);
    uint32_t n = static_cast<uint32_t>(g_slots[i].tamanho);
    if (n > TAM_MSG_REPROCESSADA) n = TAM_MSG_REPROCESSADA;
    memcpy(copia, g_slots[i].mensagem, n);
    RemoveSlot(i);
    // On 0 the buffer belongs to the worker. Otherwise it is still owned here, and it is the only
    // copy left, as the slot was already wiped: it serves for the refusal answer and is then
    // freed.
    if (g_trabalhador == nullptr || g_trabalhador(copia, n) != 0) {
      TRACE_EMPRESA("ERRO no QD_ThreadInit - TrataMsgPdv");
      EnviaServicoIndisponivel(copia);
      QD_MemFree(copia);
    }
  }
}

void DescartaMsgEspera(const char *codigo) {
  if (codigo == nullptr) return;
  RegEmpresaStone chave;
  memset(&chave, 0, sizeof chave);
  snprintf(chave.codigo, sizeof chave.codigo, "%.8s", codigo);
  // State first, then the discard, for the same reason as in ReprocessaMsgEspera: a request parked
  // after the discard reads "to open" and discards itself.
  DefineEstadoEmpresa(&chave, ESTADO_EMPRESA_A_ABRIR);
  DescartaSlots(codigo, UINT64_MAX);
}

// Refuses the parked requests of all companies, whatever their deadline, without touching the
// companies' states.
void EsvaziaTabelaEspera(void) { DescartaSlots(nullptr, UINT64_MAX); }

// Deadlines take effect only when this runs; a slot does not expire by itself.
void ExpiraMsgEspera(void) { DescartaSlots(nullptr, QD_RelogioMilissegundos()); }

int QuantidadeMsgEspera(int *slots) {
  // Both numbers are read under one lock, so they belong to the same moment. The capacity is
  // optional.
  std::lock_guard<std::mutex> trava(g_travaEspera);
  if (slots != nullptr) *slots = g_capacidade;
  return g_quantidade;
}

}  // namespace stone
