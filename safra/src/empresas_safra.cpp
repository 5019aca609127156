// empresas_safra: companies and the busy-company queue (see empresas_safra.h).
#include "empresas_safra.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "areas_safra.h"
#include "classes_caracteres.h"
#include "carga_safra.h"
#include "confempresa.h"
#include "convini.h"
#include "nbibllog.h"
#include "pdv_layout.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "raiz_produto.h"
#include "rot_arqs.h"
#include "tabelas_safra.h"
#include "tabempresa.h"
#include "timeouts_safra.h"
#include "trace_safra.h"
#include "trata_pdv.h"

namespace safra {

namespace {

// Opens a company from its configuration files, checks its parameter tables and holds the PDV
// requests that arrive meanwhile. abre_pdv reads the company named in the request buffer, stores
// it in g_tabEmpresas and calls VerificaTabelas, which either serves the waiting requests at once
// or starts a table load. AtendeFilaEmpresa and RecusaFilaEmpresa end the wait: they set the
// status, then pass each waiting request of the company through the shared request buffer, whose
// contents are restored afterwards. TabEstab is separate: it reads only files and signals its end
// through an atomic flag.
struct PedidoEspera {
  char empresa[8 + 1];
  char terminal[8 + 1];
  // Owned by the queue entry: allocated in InserePedidoEspera, freed when the entry is replaced or
  // removed.
  uint8_t *copia;
  uint32_t tamanho;
};

// Entries 0 to g_numFila - 1 are in use, without gaps; there is at most one per company and
// terminal pair.
PedidoEspera g_fila[SAFRA_MAX_FILA_ESPERA];
int g_numFila;
// Atomic because TabEstab runs outside the module mutex while TabEstabConcluida may be asked from
// another thread.
std::atomic<int> g_tabEstabConcluida{0};

// A view of the shared buffer, not a copy: its fields change as soon as another request is loaded
// there.
const HeaderPdv *Requisicao() { return reinterpret_cast<const HeaderPdv *>(g_requisicaoSafra); }

std::string Caminho(const char *formato, const char *codigo) {
  char texto[256];
  snprintf(texto, sizeof texto, formato, codigo);
  return PathRelativoRaiz(texto);
}

// A value of an ini file, cut to `maximo` characters.
std::string LeTexto(const std::string &arquivo, const char *secao, const char *chave,
                    size_t maximo) {
  char buffer[256] = {};
  QD_InifileGetString(secao, chave, "", buffer, static_cast<uint32_t>(maximo + 1), arquivo.c_str());
  return buffer;
}

// The company section's value when it is not negative, else the [config] value (default 0).
int32_t LeMorvoCfg(const char *codigo, const char *chave) {
  std::string arquivo = PathRelativoRaiz("/morvo/./config/morvocfg.ini");
  char secao[9];
  snprintf(secao, sizeof secao, "%.8s", codigo);
  // The -1 default marks a missing key, so an explicit 0 in the company's section still wins over
  // [config].
  int32_t v = QD_InifileGetInt(secao, chave, -1, arquivo.c_str());
  return v >= 0 ? v : QD_InifileGetInt("config", chave, 0, arquivo.c_str());
}

// Puts the text left-aligned into a field of `largura` characters filled with '0'.
void AlinhaEsquerdaZeros(char *campo, size_t largura, const std::string &texto) {
  // With width 8, "123" becomes "12300000"; a longer text is cut at the width. The field needs one
  // byte more for the terminator.
  memset(campo, '0', largura);
  memcpy(campo, texto.data(), texto.size() < largura ? texto.size() : largura);
  campo[largura] = '\0';
}

// The company's merchant code: its settings file first, then its table file; "" when neither
// has one.
std::string LeCodigoEstabelecimento(const char *codigo) {
  std::string estab = LeTexto(Caminho("/morvo/./config/empresas/%.8s/safra.ini", codigo), "geral",
                              "codigoestabelecimento", 15);
  if (estab.empty())
    estab = LeTexto(Caminho("/morvo/./config/safra/%.8s/safra.ini", codigo), "geral",
                    "codigoestabelecimento", 15);
  return estab;
}

// Keeps the current request while waiting requests pass through the request buffer.
class GuardaRequisicao {
 public:
  GuardaRequisicao() : tamanho_(g_tamRequisicaoSafra) {
    memcpy(copia_, g_requisicaoSafra, sizeof copia_);
    empresa_ = g_empresaAtual;
  }
  // Restoring in the destructor gives the caller its own request, size and current company back on
  // every way out of the walk.
  ~GuardaRequisicao() {
    memcpy(g_requisicaoSafra, copia_, sizeof copia_);
    g_tamRequisicaoSafra = tamanho_;
    g_empresaAtual = empresa_;
    QD_MemWipe(copia_, sizeof copia_);
  }

 private:
  uint8_t copia_[SAFRA_TAM_REQUISICAO];
  uint16_t tamanho_;
  RegEmpresa *empresa_;
};

// Takes the waiting request out into the request buffer.
void RetiraPedido(int i) {
  // Cleared first so that a short request is not followed by the tail of the longer one handled
  // before it.
  memset(g_requisicaoSafra, 0, sizeof g_requisicaoSafra);
  uint32_t n = g_fila[i].tamanho <= sizeof g_requisicaoSafra ? g_fila[i].tamanho : sizeof g_requisicaoSafra;
  memcpy(g_requisicaoSafra, g_fila[i].copia, n);
  g_tamRequisicaoSafra = static_cast<uint16_t>(n);
  // The entry leaves the queue before its handler runs, so the handler may change the queue
  // without touching a request already taken.
  RemovePedidoEspera(i);
}

// Loads each waiting request of the company into the request buffer and calls `trata` for it.
// After a removal the next entry has moved down to the same index, so `i` advances only past other
// companies. The count is read again on each pass because `trata` may queue requests.
template <typename F>
void PercorreFila(const char *empresa, F trata) {
  GuardaRequisicao guarda;
  for (int i = 0; i < g_numFila;) {
    if (strncmp(g_fila[i].empresa, empresa, 8) != 0) {
      ++i;
      continue;
    }
    RetiraPedido(i);
    trata();
  }
}

}  // namespace

// When the code is not found *indice is left untouched, so callers preset it to -1. The index, not
// the status, tells whether the company is in the table: a new entry also has status 0.
uint8_t ProcuraEmpresa(const char *codigo, int *indice) {
  for (int i = 0; i < g_numEmpresas; ++i) {
    if (strncmp(g_tabEmpresas[i].codigo, codigo, 8) == 0) {
      if (indice != nullptr) *indice = i;
      return g_tabEmpresas[i].estado;
    }
  }
  return 0;
}

// A company being read again passes its own index so that it does not collide with itself; a new
// one passes -1 and is compared with the whole table. The walk goes on after a match so that every
// company sharing the code is audited.
int ValidaCodigoEstabelecimento(const RegEmpresa *entrada, int indiceProprio) {
  bool repetido = false;
  for (int i = 0; i < g_numEmpresas; ++i) {
    if (i == indiceProprio) continue;
    const RegEmpresa &outra = g_tabEmpresas[i];
    if (strncmp(outra.conf.codigoEstabelecimento, entrada->conf.codigoEstabelecimento, 15) != 0)
      continue;
    MensagemAuditSafra("ValidaCodigoEstabelecimento", __LINE__,
                       "Cod. estab. %.15s da empresa %.8s usado em outra empresa",
                       outra.conf.codigoEstabelecimento, outra.codigo);
    repetido = true;
  }
  if (!repetido) return 1;
  MensagemAuditSafra("ValidaCodigoEstabelecimento", __LINE__,
                     "Cod. estab. %.15s da empresa %.8s usado em outra empresa",
                     entrada->conf.codigoEstabelecimento, entrada->codigo);
  return 0;
}

int LeArqConfModulo(const char *codigo, ConfModuloSafra *conf) {
  memset(conf, 0, sizeof *conf);
  // The code becomes part of a file path, so it is checked before any path is built from it.
  if (ValidaCodigoCaminho(codigo, 8) != 0) return 0;
  std::string empresas = Caminho("/morvo/./config/empresas/%.8s/safra.ini", codigo);
  std::string safra = Caminho("/morvo/./config/safra/%.8s/safra.ini", codigo);
  if (!QD_PathExists(empresas.c_str()) && !QD_PathExists(safra.c_str())) return 0;
  const std::string estab = LeCodigoEstabelecimento(codigo);
  if (estab.empty()) return 0;
  // The two files name the terminal differently: "terminallogico" in the company's file, "bit41"
  // in the table file, which is asked only when the first gives nothing.
  std::string terminal = LeTexto(empresas, "geral", "terminallogico", 8);
  if (terminal.empty()) terminal = LeTexto(safra, "geral", "bit41", 8);
  if (terminal.empty()) {
    AuditSafra("LeArqConfModulo", __LINE__, "Terminal Logico nao configurado");
    return 0;
  }
  AlinhaEsquerdaZeros(conf->codigoEstabelecimento, 15, estab);
  AlinhaEsquerdaZeros(conf->terminalLogico, 8, terminal);
  conf->ticketReduzido = LeMorvoCfg(codigo, "habilitaticketreduzido");
  conf->bandeiraPadrao = LeMorvoCfg(codigo, "BandeiraPadraoHabilitada");
  // Read from the "Safra" section alone, without a company override; -1 keeps a missing key apart
  // from a configured 0.
  conf->bloqueiaCargaTabela = QD_InifileGetInt(
      "Safra", "BloqueiaCargaTabela", -1, PathRelativoRaiz("/morvo/./config/morvocfg.ini"));
  return 1;
}

int abre_pdv(int *indice) {
  char codigo[9] = {};
  memcpy(codigo, Requisicao()->empresa, 8);
  if (ValidaCodigoCaminho(codigo, 8) != 0) return 0;

  // The company file and configuration are read aside: a company already in the table takes
  // them only when everything was read, so a failing re-read leaves it as it was.
  uint8_t *imagem = static_cast<uint8_t *>(QD_MemMallocZero(TAM_REG_CONF_EMPRESA));
  if (imagem == nullptr) return 0;
  if (LeConfEmpresa(imagem, codigo) != 0) {
    QD_MemFree(imagem);
    return 0;
  }
  RegEmpresa candidata{};
  memcpy(candidata.codigo, codigo, sizeof candidata.codigo);
  if (!LeArqConfModulo(codigo, &candidata.conf)) {
    QD_MemFree(imagem);
    return 0;
  }

  int i = -1;
  ProcuraEmpresa(codigo, &i);
  // Room is made before the merchant code check, but the entry is counted only after it, so a
  // refusal leaves no half-filled company. Growing may move the table and compacting may shift its
  // entries: indices and RegEmpresa pointers taken earlier must not be reused.
  if (i < 0) {
    void *tabela = g_tabEmpresas;
    if (!AumentaMemTabEmpresaSeNecessario(g_numEmpresas, &g_capEmpresas, &tabela)) {
      MensagemSafra("abre_pdv", __LINE__, "Compactando tabela empresas...");
      CompactaTabEmpresas(EmpresaComTimeout, LiberaEmpresa, &g_numEmpresas, g_tabEmpresas);
    }
    g_tabEmpresas = static_cast<RegEmpresa *>(tabela);
    if (g_numEmpresas >= g_capEmpresas) {
      MensagemSafra("abre_pdv", __LINE__, "Limite de empresas excedido");
      QD_MemFree(imagem);
      return 0;
    }
  }
  if (!ValidaCodigoEstabelecimento(&candidata, i)) {
    QD_MemFree(imagem);
    return 0;
  }
  if (i < 0) {
    i = g_numEmpresas++;
    RegEmpresa &nova = g_tabEmpresas[i];
    // Zeroing leaves the new entry without a configuration image or loaded tables. The row widths
    // are set only here, since a re-read keeps the existing tables.
    memset(&nova, 0, sizeof nova);
    memcpy(nova.codigo, codigo, sizeof nova.codigo);
    nova.ranges.largura = SAFRA_TAM_RANGE;
    nova.transacoes.largura = SAFRA_TAM_TRANSACAO;
    nova.aids.largura = SAFRA_TAM_AID;
    nova.chaves.largura = SAFRA_TAM_CHAVE;
    nova.tagsObr.largura = SAFRA_TAM_TAGS;
  }
  RegEmpresa &e = g_tabEmpresas[i];
  // The old image is released only once no refusal is possible; from here the entry owns `imagem`.
  QD_MemFree(e.imagemConf);
  e.imagemConf = imagem;
  e.conf = candidata.conf;
  e.versao = PdvVersao(Requisicao());
  ProcessaArq_Prm_BAS(&e);
  *indice = i;
  VerificaTabelas(&e);
  return 1;
}

// Prepares the shared log record for a table load on the request's terminal, with code 1 and state
// 1, then lets ConsisteArquivos choose between serving the queue and starting a load. `empresa`
// must point into g_tabEmpresas, because its index is taken by pointer subtraction.
void VerificaTabelas(RegEmpresa *empresa) {
  const HeaderPdv *h = Requisicao();
  RegLogSafra &r = g_regLogSafra;
  memset(&r, 0, sizeof r);
  // The header field is 8 characters without a terminator, so it goes through a string of fixed
  // length.
  GravaCampoRegLog(&r, RLS_TERMINAL, 8, std::string(h->terminal, 8).c_str());
  memcpy(r.bytes + RLS_PDV, h->num_pdv, 3);
  r.bytes[RLS_SEQUENCIA] = h->reservado;
  DefineRedeRegLog(&r, REDE_SAFRA);
  r.bytes[RLS_CODIGO_TRN] = 1;
  r.bytes[RLS_ESTADO] = 1;
  GravaCampoRegLog(&r, RLS_EMPRESA, 8, empresa->codigo);
  char data[8], hora[8];
  ObtemDataAtual(data);
  ObtemHoraAtual(hora);
  GravaCampoRegLog(&r, RLS_DATA, 4, data);
  GravaCampoRegLog(&r, RLS_HORA, 6, hora);
  GravaCampoRegLog(&r, RLS_ESTABELECIMENTO, 15, empresa->conf.codigoEstabelecimento);
  g_regLogPreEnvio = r;
  g_empresaAtual = empresa;
  empresa->passoCarga = 1;

  // The terminal's transaction in progress ends here; a reversal filed under the terminal (the
  // start-up walk files a recorded one under its sale's) is the host's to answer and stays.
  int t;
  if (ProcuraTrnDoTerminal(std::string(h->terminal, 8).c_str(), empresa->codigo, 0, &t))
    marca_trn_cancelada(t);

  if (ConsisteArquivos(empresa)) {
    // The tables are loaded before the waiting requests are served: they are parsed against
    // them.
    empresa->passoCarga = 0;
    RecarregaTabelasSafra(empresa);
    GeraParametrosEmv(empresa);
    int indice = static_cast<int>(empresa - g_tabEmpresas);
    AtendeFilaEmpresa(indice);
  } else {
    IniciaCargaVerificacao(empresa);
  }
}

int ProcuraPedidoEspera(const char *empresa, const char *terminal, int *indice) {
  for (int i = 0; i < g_numFila; ++i) {
    if (strncmp(g_fila[i].empresa, empresa, 8) == 0 && strncmp(g_fila[i].terminal, terminal, 8) == 0) {
      if (indice != nullptr) *indice = i;
      return 1;
    }
  }
  return 0;
}

void RemovePedidoEspera(int indice) {
  if (indice < 0 || indice >= g_numFila) return;
  QD_MemFree(g_fila[indice].copia);
  // Removing index 1 of 4 entries moves 4 - 1 - 1 = 2 entries down, which keeps the order of the
  // rest.
  memmove(&g_fila[indice], &g_fila[indice + 1], (g_numFila - indice - 1) * sizeof(PedidoEspera));
  --g_numFila;
  // The last slot still holds the pointer that was moved down; clearing it leaves each copy with
  // one owner.
  memset(&g_fila[g_numFila], 0, sizeof(PedidoEspera));
}

int InserePedidoEspera(void) {
  const HeaderPdv *h = Requisicao();
  char empresa[9] = {}, terminal[9] = {};
  memcpy(empresa, h->empresa, 8);
  memcpy(terminal, h->terminal, 8);
  uint32_t tamanho = g_tamRequisicaoSafra;
  // The copy is made before the queue is touched, so a failed allocation leaves an older waiting
  // request in place.
  uint8_t *copia = static_cast<uint8_t *>(QD_MemMalloc(tamanho));
  if (copia == nullptr) return 0;
  memcpy(copia, g_requisicaoSafra, tamanho);
  int i;
  if (ProcuraPedidoEspera(empresa, terminal, &i)) {
    // A replaced request keeps its place in the queue, and replacing works even when the queue is
    // full.
    QD_MemFree(g_fila[i].copia);
  } else {
    if (g_numFila >= SAFRA_MAX_FILA_ESPERA) {
      QD_MemFree(copia);
      return 0;
    }
    i = g_numFila++;
    memcpy(g_fila[i].empresa, empresa, sizeof empresa);
    memcpy(g_fila[i].terminal, terminal, sizeof terminal);
  }
  g_fila[i].copia = copia;
  g_fila[i].tamanho = tamanho;
  return 1;
}

int QuantidadePedidosEspera(void) { return g_numFila; }

void AtendeFilaEmpresa(int indice) {
  if (indice < 0 || indice >= g_numEmpresas) return;
  // The status changes before the walk so that the requests handled again find the company ready.
  g_tabEmpresas[indice].estado = EMPRESA_PRONTA;
  char codigo[9];
  // The code is copied out because handling a request may move the table while the walk still
  // compares against it.
  memcpy(codigo, g_tabEmpresas[indice].codigo, sizeof codigo);
  PercorreFila(codigo, [] { trata_trn_pdv(); });
}

void RecusaFilaEmpresa(int indice) {
  if (indice < 0 || indice >= g_numEmpresas) return;
  g_tabEmpresas[indice].estado = EMPRESA_INDISPONIVEL;
  char codigo[9];
  memcpy(codigo, g_tabEmpresas[indice].codigo, sizeof codigo);
  // The refusal also goes through the request buffer, because the answer is addressed from the
  // request held there.
  PercorreFila(codigo, [] { EnviaRespostaSafra(131, "Servico indisp.", "S0"); });
}

void ReiniciaEmpresasProntas(void) {
  for (int i = 0; i < g_numEmpresas; ++i)
    if (g_tabEmpresas[i].estado == EMPRESA_PRONTA) RecusaFilaEmpresa(i);
}

int EmpresaComTimeout(void *entrada) {
  return EmpresaComTrnPendenteSafra(static_cast<const RegEmpresa *>(entrada)->codigo);
}

// Frees what the entry owns but leaves the entry in the table; removing or clearing it is up to
// the caller.
void LiberaEmpresa(void *entrada) {
  RegEmpresa *e = static_cast<RegEmpresa *>(entrada);
  QD_MemFree(e->imagemConf);
  e->imagemConf = nullptr;
  LiberaTabelasEmpresa(e);
}

void LiberaTodasEmpresas(void) {
  for (int i = 0; i < g_numEmpresas; ++i) {
    LiberaEmpresa(&g_tabEmpresas[i]);
    memset(&g_tabEmpresas[i], 0, sizeof(RegEmpresa));
  }
  g_numEmpresas = 0;
  while (g_numFila > 0) RemovePedidoEspera(g_numFila - 1);
  // The entry it pointed to has just been cleared.
  g_empresaAtual = nullptr;
}

int32_t TabEstab(void *) {
  g_tabEstabConcluida = 0;
  QD_DIR *lista = nullptr;
  std::string config = PathRelativoRaiz("/morvo/./config");
  if (QD_DirOpenFilter(&lista, config.c_str(), QD_DIRFILTER_WILDCARD | QD_DIRFILTER_NOCASE,
                       "*.cnf") == 0) {
    while (QD_DirRead(&lista) == 0) {
      const char *nome = lista->entry;
      // Eight characters of company code plus the four of ".cnf" make 12; names of other lengths
      // are skipped.
      if (nome == nullptr || strlen(nome) != 12) continue;
      char codigo[9] = {};
      memcpy(codigo, nome, 8);
      if (ValidaCodigoCaminho(codigo, 8) != 0) continue;
      // The code as the company's configuration gives it and the module sends it in bit 42:
      // the host's status probe names the merchant by that bit.
      const std::string estab = LeCodigoEstabelecimento(codigo);
      if (estab.empty()) continue;
      char alinhado[16];
      AlinhaEsquerdaZeros(alinhado, 15, estab);
      InsereEmpresaEstab(codigo, alinhado);
    }
    QD_DirClose(&lista);
  }
  // Set even when the directory could not be opened: it tells that the pass ended, not that
  // companies were found.
  g_tabEstabConcluida = 1;
  return 0;
}

int TabEstabConcluida(void) { return g_tabEstabConcluida.load(); }

}  // namespace safra
