// nbibllog_procura: walks, searches and sequential handles over the transaction log's day files.
// They take neither the log mutex nor the byte lock for their reads, so they may see a record
// being written; their rewrites go straight to the file, and reach the disk through the day's
// shared commit when this process keeps that day open for its writers.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "espelho_registro.h"
#include "nbibllog.h"
#include "nbibllog_interno.h"
#include "qd_path.h"
#include "qd_relogio.h"

namespace nbl {
namespace {

// One day file to search: its directory's merchant and terminal, and its paths.
struct ArquivoProcura {
  std::string principal;
  std::string complemento;
  char empresa[9];
  char terminal[9];
  char data[9];  // YYYYMMDD
};

// The state of a search, of a sequential handle and of a walk over one file.
struct Cursor {
  std::vector<ArquivoProcura> arquivos;
  size_t indice = 0;  // the file open now
  ArquivosDia aberto;
  bool temArquivo = false;
  int32_t direcao = 0;  // 0 forwards, 1 backwards
  int64_t atual = 0;
  int64_t ultimo = 0;
  int64_t primeiro = 1;
  int64_t lido = -1;  // the slot last read
  bool vazioInicial = false;
  uint32_t primeiroRegistro = 1;  // where each file starts
  int64_t inicioForcado = -1;     // the first file starts here (a search from an NSU)
};

void Fecha(Cursor *c) {
  FechaArquivosDia(&c->aberto);
  c->temArquivo = false;
}

// Opens file i of the list and sets the range. 0 or a negative code.
int AbreIndice(Cursor *c, size_t i) {
  Fecha(c);
  c->indice = i;
  const ArquivoProcura &a = c->arquivos[i];
  int r = AbreArquivosCaminho(a.principal, a.complemento, &c->aberto);
  if (r != 0) return r;
  int64_t tam = 0;
  if (QD_FileObjGetSize(c->aberto.principal, &tam) != 0) {
    FechaArquivosDia(&c->aberto);
    return NBIBLLOG_ERRO_TAMANHO;
  }
  c->temArquivo = true;
  c->ultimo = tam / g_def.tamRegistro - 1;
  c->primeiro = c->primeiroRegistro;
  c->atual = c->direcao == 0 ? c->primeiro : c->ultimo;
  if (i == 0 && c->inicioForcado >= 0) c->atual = c->inicioForcado;
  c->lido = -1;
  return 0;
}

bool Dentro(const Cursor *c) {
  if (c->direcao == 0) return c->atual <= c->ultimo;
  return c->atual > 0 && c->atual >= c->primeiro;
}

// Next record: 0 read, 1 error, 2 end.
int LeProximo(Cursor *c, void *registro, void *complemento) {
  if (c->vazioInicial) {
    c->vazioInicial = false;
    return 1;
  }
  for (;;) {
    if (!c->temArquivo) return 2;
    if (Dentro(c)) break;
    size_t prox = c->indice + 1;
    if (prox >= c->arquivos.size()) {
      Fecha(c);
      return 2;
    }
    if (AbreIndice(c, prox) != 0) return 1;
  }
  const uint32_t R = g_def.tamRegistro;
  const int64_t slot = c->atual;
  c->atual += c->direcao == 0 ? 1 : -1;
  if (LeTudo(c->aberto.principal, registro, R, slot * R) != 0) return 1;
  DesembaralhaPrincipal(static_cast<uint8_t *>(registro));
  c->lido = slot;
  bool leu = false;
  if (LeComplementoDe(c->aberto.complemento, static_cast<uint8_t *>(registro), complemento,
                      &leu) != 0)
    return 1;
  if (complemento != nullptr && g_def.complemento && !leu)
    memset(complemento, 0, g_def.tamComplemento);
  return 0;
}

int Regrava(Cursor *c, void *registro, void *complemento) {
  if (!c->temArquivo || c->lido < 1 || registro == nullptr) return 1;
  const bool comComplemento = complemento != nullptr && g_def.complemento;
  bool complementoGravado = false;
  // When this process keeps the day open for its writers, the rewrite goes in through their
  // commit's gate and shares it: a sync of the file of its own could carry their main records to
  // the disk ahead of complements not yet there.
  bool complementoNoCommit = false;
  const std::shared_ptr<CommitDia> commit =
      CommitDoArquivo(c->aberto.identidade, &complementoNoCommit);
  if (commit != nullptr) EntraEscrita(commit.get());
  QD_STATUS st = RegravaSlot(c->aberto.principal, c->aberto.complemento,
                             static_cast<uint32_t>(c->lido), static_cast<uint8_t *>(registro),
                             comComplemento ? static_cast<uint8_t *>(complemento) : nullptr,
                             false, &complementoGravado);
  // A complement written here is on disk before the call returns, as the main record is, and
  // before it: a crash must not leave the rewritten record beside its old complement.
  if (commit != nullptr) {
    if (st == 0 && complementoGravado && !complementoNoCommit)
      st = Sincroniza(c->aberto.complemento);
    CommitPendente pendente;
    if (st == 0) {
      pendente.commit = commit;
      pendente.numero = NotaEscrita(commit.get(), complementoGravado && complementoNoCommit);
    }
    SaiEscrita(commit.get());
    if (st == 0) st = AguardaPendente(&pendente);
  } else {
    if (st == 0 && complementoGravado) st = Sincroniza(c->aberto.complemento);
    if (st == 0) st = Sincroniza(c->aberto.principal);
  }
  if (st != 0) return 1;
  const ArquivoProcura &a = c->arquivos[c->indice];
  uint64_t dia = 0;
  LeDecimalFixo(a.data + 6, 2, &dia);  // a date this search built: always digits
  const uint32_t diaMes = static_cast<uint32_t>(dia);
  char nsu[7];
  const bool temNsu =
      NsuDoRegistro(static_cast<uint32_t>(c->lido), diaMes, c->aberto.base, nsu) == 0;
  EspelhaRegistro(1, a.data, a.empresa, temNsu ? nsu : nullptr,
                  static_cast<uint8_t *>(registro),
                  comComplemento ? static_cast<uint8_t *>(complemento) : nullptr);
  return 0;
}

bool NomeOito(const char *nome) {
  return strlen(nome) == 8 && strcmp(nome, "empresas") != 0 && strcmp(nome, "EMPRESAS") != 0;
}

// The eight-character subdirectories of a directory, sorted.
std::vector<std::string> Subdiretorios(const std::string &dir) {
  std::vector<std::string> r;
  QD_DIR *d = nullptr;
  if (QD_DirOpen(&d, dir.c_str()) != 0) return r;
  while (QD_DirRead(&d) == 0) {
    const char *nome = d->entry;
    if (nome == nullptr || !NomeOito(nome)) continue;
    QD_STAT st;
    memset(&st, 0, sizeof st);
    if (QD_DirStat(&d, &st, QD_STAT_TYPE) == 0 && st.type == QD_FILETYPE_DIRECTORY)
      r.emplace_back(nome);
  }
  QD_DirClose(&d);
  std::sort(r.begin(), r.end());
  return r;
}

struct Diretorio {
  std::string caminho;
  char empresa[9];
  char terminal[9];
};

// The directories that hold day files: per merchant (and per terminal inside them) and, when
// asked, the single-layout directory.
std::vector<Diretorio> Diretorios(bool porEmpresa, bool incluiUnico) {
  std::vector<Diretorio> r;
  const bool porTerminal = (g_def.layout & NBIBLLOG_POR_TERMINAL) != 0;
  auto adiciona = [&](const std::string &caminho, const char *empresa) {
    Diretorio d;
    d.caminho = caminho;
    snprintf(d.empresa, sizeof d.empresa, "%s", empresa);
    d.terminal[0] = '\0';
    r.push_back(d);
    if (porTerminal) {
      for (const std::string &t : Subdiretorios(caminho)) {
        Diretorio dt;
        dt.caminho = caminho + "/" + t;
        snprintf(dt.empresa, sizeof dt.empresa, "%s", empresa);
        snprintf(dt.terminal, sizeof dt.terminal, "%s", t.c_str());
        r.push_back(dt);
      }
    }
  };
  if (incluiUnico || !porEmpresa) adiciona(g_def.pathLogs, "00000000");
  if (porEmpresa) {
    const std::string base = std::string(g_def.pathLogs) + "/empresas";
    for (const std::string &e : Subdiretorios(base)) adiciona(base + "/" + e, e.c_str());
  }
  return r;
}

// The date of an MMDD relative to today: after today counts as last year.
void DataDoMmdd(const char *mmdd, const struct tm &hoje, char d8[9]) {
  uint64_t valor = 0;
  LeDecimalFixo(mmdd, 4, &valor);  // callers pass only names whose MMDD are digits
  const int mes = static_cast<int>(valor / 100), dia = static_cast<int>(valor % 100);
  int ano = hoje.tm_year + 1900;
  if (mes * 100 + dia > (hoje.tm_mon + 1) * 100 + hoje.tm_mday) --ano;
  TextoData(d8, ano % 10000, mes % 100, dia % 100);
}

bool ExtensaoDoLog(const char *ext) {
  if (strcasecmp(ext, g_def.extensao) == 0) return true;
  if (strcasecmp(g_def.extensao, "dat") == 0 && strlen(ext) == 3 && SoDigitos(ext, 3))
    return atoi(ext) == g_def.rede;
  return false;
}

// The day files of a directory ("LOG_????.???" or one MMDD), newest first.
std::vector<ArquivoProcura> ArquivosDoDiretorio(const Diretorio &d, const char *mmdd,
                                                const struct tm &hoje) {
  std::vector<ArquivoProcura> r;
  QD_DIR *dir = nullptr;
  if (QD_DirOpen(&dir, d.caminho.c_str()) != 0) return r;
  std::string padrao = "LOG_";
  padrao += mmdd != nullptr ? std::string(mmdd, 4) : std::string("????");
  padrao += ".???";
  QD_DirSetFilter(&dir, QD_DIRFILTER_WILDCARD | QD_DIRFILTER_NOCASE, padrao.c_str());
  while (QD_DirRead(&dir) == 0) {
    const char *nome = dir->entry;
    if (nome == nullptr || strlen(nome) != 12 || !SoDigitos(nome + 4, 4)) continue;
    if (!ExtensaoDoLog(nome + 9)) continue;
    ArquivoProcura a;
    a.principal = d.caminho + "/" + nome;
    if (g_def.complemento) {
      std::string c = nome;
      c.replace(0, 4, "EXT_");
      c.replace(9, 3, g_def.extComplemento);
      a.complemento = d.caminho + "/" + c;
    }
    memcpy(a.empresa, d.empresa, 9);
    memcpy(a.terminal, d.terminal, 9);
    DataDoMmdd(nome + 4, hoje, a.data);
    r.push_back(a);
  }
  QD_DirClose(&dir);
  std::sort(r.begin(), r.end(), [](const ArquivoProcura &a, const ArquivoProcura &b) {
    return strcmp(a.data, b.data) > 0;
  });
  return r;
}

// Whether the walks over the last days list the single-layout directory too: the per-merchant
// layout applies today and began within the last five days.
bool IncluiUnico(const char *hoje8, const struct tm &hoje) {
  const LayoutDia l = LayoutDoDia(hoje8);
  if (!l.empresa) return false;
  const char *inicio = g_def.modo500k ? g_def.dataInicio500k : g_def.dataInicio;
  struct tm t = hoje;
  t.tm_mday -= 4;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  mktime(&t);
  char limite[9];
  TextoData(limite, (t.tm_year + 1900) % 10000,
           (t.tm_mon + 1) % 100, t.tm_mday % 100);
  return strcmp(inicio, limite) >= 0 && strcmp(inicio, hoje8) <= 0;
}

// Runs a walk over one file. false when the walk of the file's merchant must stop.
struct FiltroHorario {
  bool ativo = false;
  int64_t limite = 0;  // records older than this end the merchant
  uint32_t offsetHora = 0;
  bool filtraValor = false;
  uint8_t valor = 0;
  uint32_t offsetValor = 0;
};

bool AntigoDemais(const FiltroHorario &f, const uint8_t *registro, const char *data) {
  if (!f.ativo || f.offsetHora + 4 > g_def.tamRegistro) return false;
  const char *h = reinterpret_cast<const char *>(registro + f.offsetHora);
  if (!SoDigitos(h, 4)) return false;
  struct tm t;
  memset(&t, 0, sizeof t);
  uint64_t aaaammdd = 0, hhmm = 0;
  LeDecimalFixo(data, 8, &aaaammdd);  // a date this search built: always digits
  LeDecimalFixo(h, 4, &hhmm);
  t.tm_year = static_cast<int>(aaaammdd / 10000) - 1900;
  t.tm_mon = static_cast<int>(aaaammdd / 100 % 100) - 1;
  t.tm_mday = static_cast<int>(aaaammdd % 100);
  t.tm_hour = static_cast<int>(hhmm / 100);
  t.tm_min = static_cast<int>(hhmm % 100);
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) < f.limite;
}

bool PercorreArquivo(const ArquivoProcura &a, int32_t direcao, void *registro,
                     void *complemento, CALLBACK_LOG_FN callback, const FiltroHorario &filtro) {
  Cursor c;
  c.arquivos.push_back(a);
  c.direcao = direcao;
  c.primeiroRegistro = PrimeiroRegistroProcura();
  if (AbreIndice(&c, 0) != 0) return true;
  const char *mmdd = a.data + 4;
  bool continua = true;
  for (;;) {
    int r = LeProximo(&c, registro, complemento);
    if (r != 0) break;
    const uint8_t *reg = static_cast<const uint8_t *>(registro);
    if (filtro.filtraValor &&
        (filtro.offsetValor >= g_def.tamRegistro || reg[filtro.offsetValor] != filtro.valor))
      continue;
    if (AntigoDemais(filtro, reg, a.data)) {
      continua = false;
      break;
    }
    int resp = callback(registro, complemento, mmdd);
    if (resp & LOG_REGRAVA) Regrava(&c, registro, complemento);
    if ((resp & ~LOG_REGRAVA) == 1) break;
  }
  Fecha(&c);
  return continua;
}

}  // namespace
}  // namespace nbl

using namespace nbl;

struct T_CONTROLE_PROCURA_LOG_st {
  Cursor cursor;
};

struct T_CONTROLE_SEQUENCIAL_LOG_st {
  Cursor cursor;
};

namespace {

// The directories that hold a merchant's files of a day: its own and, in the per-terminal
// layout, each terminal's inside it. 0 or a negative code.
int DiretoriosEmpresa(const char *empresa, const char *dia8, std::vector<Diretorio> *dirs) {
  const LayoutDia l = LayoutDoDia(dia8);
  std::string dir;
  int r = MontaDiretorioDia(&dir, dia8, empresa, "00000000", false);
  if (r != 0) return r;
  if (l.terminal) dir = dir.substr(0, dir.rfind('/'));
  Diretorio d;
  d.caminho = dir;
  snprintf(d.empresa, sizeof d.empresa, "%.8s", empresa);
  d.terminal[0] = '\0';
  dirs->push_back(d);
  if (l.terminal) {
    for (const std::string &t : Subdiretorios(dir)) {
      Diretorio dt = d;
      dt.caminho = dir + "/" + t;
      snprintf(dt.terminal, sizeof dt.terminal, "%s", t.c_str());
      dirs->push_back(dt);
    }
  }
  return 0;
}

// Builds the list of a day's files for a search. 0 or a negative code.
int ListaArquivosDia(std::vector<ArquivoProcura> *lista, const char *empresa, const char *dia8) {
  const LayoutDia l = LayoutDoDia(dia8);
  struct tm hoje;
  char hoje8[9];
  Hoje(hoje8, &hoje);
  std::vector<Diretorio> dirs;
  if (empresa != nullptr) {
    int r = DiretoriosEmpresa(empresa, dia8, &dirs);
    if (r != 0) return r;
  } else {
    dirs = Diretorios(l.empresa, false);
  }
  for (const Diretorio &d : dirs) {
    std::vector<ArquivoProcura> arqs = ArquivosDoDiretorio(d, dia8 + 4, hoje);
    for (ArquivoProcura &a : arqs) {
      memcpy(a.data, dia8, 9);
      if (empresa == nullptr) {
        // Over every merchant, files without a record (or without their complement) are
        // skipped.
        uint64_t tam = 0;
        if (QD_PathGetSize(a.principal.c_str(), &tam) != 0 ||
            tam / g_def.tamRegistro <= static_cast<uint64_t>(OffsetNsuAtual()) + 1)
          continue;
        if (g_def.complemento && !QD_PathExists(a.complemento.c_str())) continue;
      }
      lista->push_back(a);
    }
  }
  // One file per directory; a day that has both the ".dat" name and the network name keeps the
  // ".dat" one, as the writers do.
  std::vector<ArquivoProcura> unicos;
  for (const ArquivoProcura &a : *lista) {
    auto dirDe = [](const std::string &p) { return p.substr(0, p.rfind('/')); };
    bool repetido = false;
    for (ArquivoProcura &u : unicos) {
      if (dirDe(u.principal) == dirDe(a.principal)) {
        repetido = true;
        if (strcasecmp(a.principal.c_str() + a.principal.size() - 3, "dat") == 0) u = a;
      }
    }
    if (!repetido) unicos.push_back(a);
  }
  *lista = unicos;
  return 0;
}

int IniciaCursor(Cursor *c, const char *empresa, const char *mmdd, int32_t direcao,
                 uint32_t primeiro, int64_t inicio) {
  if (g_def.tamRegistro == 0) return NBIBLLOG_SEM_LOG_PROCURA;
  char d8[9];
  int r = DataProcura(mmdd, d8);
  if (r != 0) return r;
  c->direcao = direcao != 0 ? 1 : 0;
  c->primeiroRegistro = primeiro;
  c->inicioForcado = inicio;
  r = ListaArquivosDia(&c->arquivos, empresa, d8);
  if (r != 0) return r;
  if (c->arquivos.empty()) return empresa != nullptr ? -QD_ENOENT : NBIBLLOG_SEM_ARQUIVO_DIA;
  r = AbreIndice(c, 0);
  if (r != 0) return r;
  // A day file that holds no record is an error on its first read.
  if (c->ultimo < static_cast<int64_t>(primeiro) && c->ultimo < 1) c->vazioInicial = true;
  return 0;
}

}  // namespace

// ==== Searches =====================================================================================

extern "C" int IniciaProcuraRegistroLog(T_CONTROLE_PROCURA_LOG_st **handle, const char *empresa,
                                        const char *mmdd, int32_t direcao) {
  Moldura moldura("IniciaProcuraRegistroLog");
  if (handle == nullptr) return -QD_EINVAL;
  *handle = nullptr;
  T_CONTROLE_PROCURA_LOG_st *h = new (std::nothrow) T_CONTROLE_PROCURA_LOG_st;
  if (h == nullptr) return -QD_ENOMEM;
  int r = IniciaCursor(&h->cursor, empresa, mmdd, direcao, PrimeiroRegistroProcura(), -1);
  if (r != 0) {
    Fecha(&h->cursor);
    delete h;
    return r;
  }
  *handle = h;
  return 0;
}

extern "C" int IniciaProcuraRegistroLogNsu(T_CONTROLE_PROCURA_LOG_st **handle,
                                           const char *empresa, const char *mmdd,
                                           const char *nsu) {
  Moldura moldura("IniciaProcuraRegistroLogNsu");
  if (handle == nullptr) return -QD_EINVAL;
  *handle = nullptr;
  if (empresa == nullptr) return NBIBLLOG_SEM_EMPRESA;
  if (g_def.tamRegistro == 0) return NBIBLLOG_SEM_LOG_PROCURA;
  // The base of a 500k file is known only once the file is open: a first pass finds it.
  uint32_t registro = 0;
  if (RegistroDoNsu(nsu, -1, &registro) != 0) return -QD_EINVAL;
  T_CONTROLE_PROCURA_LOG_st *h = new (std::nothrow) T_CONTROLE_PROCURA_LOG_st;
  if (h == nullptr) return -QD_ENOMEM;
  int r = IniciaCursor(&h->cursor, empresa, mmdd, 0, PrimeiroRegistroProcura(), registro);
  if (r == 0 && h->cursor.aberto.base >= 0) {
    // Record numbers already include the NSU offset: the search starts at the NSU's own record.
    RegistroDoNsu(nsu, h->cursor.aberto.base, &registro);
    h->cursor.atual = registro;
  }
  if (r != 0) {
    Fecha(&h->cursor);
    delete h;
    return r;
  }
  h->cursor.vazioInicial = false;
  *handle = h;
  return 0;
}

extern "C" int LeProcuraRegistroLog(T_CONTROLE_PROCURA_LOG_st *handle, void *registro,
                                    void *complemento) {
  Moldura moldura("LeProcuraRegistroLog");
  if (handle == nullptr || registro == nullptr || g_def.tamRegistro == 0) return 1;
  return LeProximo(&handle->cursor, registro, complemento);
}

extern "C" int RegravaProcuraRegistroLog(T_CONTROLE_PROCURA_LOG_st *handle, void *registro,
                                         void *complemento) {
  Moldura moldura("RegravaProcuraRegistroLog");
  if (handle == nullptr || g_def.tamRegistro == 0) return 1;
  return Regrava(&handle->cursor, registro, complemento);
}

extern "C" int FinalizaProcuraRegistroLog(T_CONTROLE_PROCURA_LOG_st **handle) {
  Moldura moldura("FinalizaProcuraRegistroLog");
  if (handle == nullptr || *handle == nullptr) return 1;
  Fecha(&(*handle)->cursor);
  delete *handle;
  *handle = nullptr;
  return 0;
}

namespace {

// A search of one day from the record of `nsu` on (its own record included), or from the day's
// first record without one: 1 and the accepted record in `registro`, 0 at the end, a negative
// code when the day cannot be searched.
int ProcuraAceito(const char *empresa, const char *mmdd, const char *nsu,
                  ACEITA_REGISTRO_FN aceita, const void *contexto, void *registro) {
  T_CONTROLE_PROCURA_LOG_st *h = nullptr;
  const int r = nsu != nullptr ? IniciaProcuraRegistroLogNsu(&h, empresa, mmdd, nsu)
                               : IniciaProcuraRegistroLog(&h, empresa, mmdd, 0);
  if (r != 0) return r < 0 ? r : -r;
  int achou = 0;
  while (achou == 0 && LeProcuraRegistroLog(h, registro, nullptr) == 0)
    if (aceita(registro, contexto) != 0) achou = 1;
  FinalizaProcuraRegistroLog(&h);
  return achou;
}

// The days after `dia` ("MMDD") up to today whose file the merchant's log holds, oldest first.
// Found by listing the merchant's directories (those of the first day's layout and of today's),
// so a day without a file costs nothing and no more days are read than the log keeps: a file
// is named by its MMDD alone, and one whose MMDD lies after today's is last year's. A day that
// is no earlier date than today (a bad one, or one that can only be a year old) has today's
// alone after it, when it is another day.
std::vector<std::string> DiasPosteriores(const char *empresa, const char *dia) {
  struct tm hoje;
  char hoje8[9], dia8[9];
  Hoje(hoje8, &hoje);
  std::vector<std::string> r;
  if (DataProcura(dia, dia8) != 0 || strcmp(dia8, hoje8) >= 0) {
    if (strncmp(dia, hoje8 + 4, 4) != 0) r.emplace_back(hoje8 + 4);
    return r;
  }
  std::vector<Diretorio> dirs;
  DiretoriosEmpresa(empresa, dia8, &dirs);
  DiretoriosEmpresa(empresa, hoje8, &dirs);
  std::set<std::string> caminhos, datas;
  for (const Diretorio &d : dirs) {
    if (!caminhos.insert(d.caminho).second) continue;
    for (const ArquivoProcura &a : ArquivosDoDiretorio(d, nullptr, hoje))
      if (strcmp(a.data, dia8) > 0 && strcmp(a.data, hoje8) <= 0) datas.insert(a.data);
  }
  for (const std::string &d : datas) r.push_back(d.substr(4, 4));
  return r;
}

}  // namespace

extern "C" int ProcuraRegistroPosteriorLog(const char *empresa, const char *dia, const char *nsu,
                                           ACEITA_REGISTRO_FN aceita, const void *contexto,
                                           void *registro, char diaAchado[5]) {
  Moldura moldura("ProcuraRegistroPosteriorLog");
  if (empresa == nullptr || dia == nullptr || nsu == nullptr || aceita == nullptr ||
      registro == nullptr)
    return -QD_EINVAL;
  int r = ProcuraAceito(empresa, dia, nsu, aceita, contexto, registro);
  std::string achadoEm = dia;
  // A record written after another may be in any later day's file up to today's, each read
  // from its start.
  if (r <= 0) {
    for (const std::string &d : DiasPosteriores(empresa, dia)) {
      const int n = ProcuraAceito(empresa, d.c_str(), nullptr, aceita, contexto, registro);
      // A day without its file (today's not yet written, or one gone meanwhile) holds nothing:
      // the result is the other days'.
      if (n == -QD_ENOENT || n == NBIBLLOG_SEM_ARQUIVO_DIA) continue;
      if (n > 0 || r < 0) r = n;
      if (r > 0) {
        achadoEm = d;
        break;
      }
    }
  }
  if (r > 0 && diaAchado != nullptr) snprintf(diaAchado, 5, "%.4s", achadoEm.c_str());
  return r;
}

// ==== Sequential processing ===================================================================

extern "C" int IniciaProcessamentoSequencialLog(T_CONTROLE_SEQUENCIAL_LOG_st **handle,
                                                const char *empresa, const char *terminal,
                                                const char *mmdd, int32_t direcao) {
  Moldura moldura("IniciaProcessamentoSequencialLog");
  if (handle == nullptr) return -QD_EINVAL;
  *handle = nullptr;
  if (g_def.tamRegistro == 0) return NBIBLLOG_SEM_LOG_PROCURA;
  char d8[9];
  int r = DataProcura(mmdd, d8);
  if (r != 0) return r;
  std::string dir;
  r = MontaDiretorioDia(&dir, d8, empresa, terminal, false);
  if (r != 0) return r;
  T_CONTROLE_SEQUENCIAL_LOG_st *h = new (std::nothrow) T_CONTROLE_SEQUENCIAL_LOG_st;
  if (h == nullptr) return 1;
  Cursor &c = h->cursor;
  c.direcao = direcao != 0 ? 1 : 0;
  c.primeiroRegistro = 1;
  ArquivoProcura a;
  const LayoutDia l = LayoutDoDia(d8);
  a.principal = dir + "/" + NomeArquivo("LOG_", d8, g_def.extensao);
  if (ModoRede(l) && !QD_PathExists(a.principal.c_str()))
    a.principal = dir + "/" + NomeArquivo("LOG_", d8, ExtensaoRede().c_str());
  if (g_def.complemento) a.complemento = dir + "/" + NomeArquivo("EXT_", d8, g_def.extComplemento);
  snprintf(a.empresa, sizeof a.empresa, "%.8s", empresa != nullptr ? empresa : "00000000");
  snprintf(a.terminal, sizeof a.terminal, "%.8s", terminal != nullptr ? terminal : "");
  memcpy(a.data, d8, 9);
  c.arquivos.push_back(a);
  *handle = h;
  return AbreIndice(&c, 0);
}

extern "C" int LeRegistroSequencialLog(T_CONTROLE_SEQUENCIAL_LOG_st *handle, void *registro,
                                       void *complemento) {
  Moldura moldura("LeRegistroSequencialLog");
  if (handle == nullptr || registro == nullptr || g_def.tamRegistro == 0) return 1;
  return LeProximo(&handle->cursor, registro, complemento);
}

extern "C" int RegravaRegistroSequencialLog(T_CONTROLE_SEQUENCIAL_LOG_st *handle,
                                            void *registro, void *complemento) {
  Moldura moldura("RegravaRegistroSequencialLog");
  if (handle == nullptr || g_def.tamRegistro == 0) return 1;
  return Regrava(&handle->cursor, registro, complemento);
}

extern "C" int FinalizaProcessamentoSequencialLog(T_CONTROLE_SEQUENCIAL_LOG_st **handle) {
  Moldura moldura("FinalizaProcessamentoSequencialLog");
  if (handle == nullptr || *handle == nullptr) return 0;
  Fecha(&(*handle)->cursor);
  delete *handle;
  *handle = nullptr;
  return 0;
}

// ==== Walks ====================================================================================

extern "C" int LeTodoLog(void *registro, void *complemento, int32_t quantidade,
                         CALLBACK_LOG_FN callback) {
  Moldura moldura("LeTodoLog");
  if (g_def.tamRegistro == 0) return NBIBLLOG_SEM_LOG_PROCURA;
  if (registro == nullptr || callback == nullptr || quantidade <= 0) return -QD_EINVAL;
  struct tm hoje;
  char hoje8[9];
  Hoje(hoje8, &hoje);
  const LayoutDia l = LayoutDoDia(hoje8);
  FiltroHorario nenhum;
  for (const Diretorio &d : Diretorios(l.empresa, IncluiUnico(hoje8, hoje))) {
    std::vector<ArquivoProcura> arqs = ArquivosDoDiretorio(d, nullptr, hoje);
    if (arqs.size() > static_cast<size_t>(quantidade)) arqs.resize(static_cast<size_t>(quantidade));
    // The newest files, oldest first.
    for (auto it = arqs.rbegin(); it != arqs.rend(); ++it)
      PercorreArquivo(*it, 0, registro, complemento, callback, nenhum);
  }
  return 0;
}

extern "C" int LeTodoLogHorario(void *registro, void *complemento, int32_t minutos,
                                uint32_t offsetHora, int32_t valor, uint32_t offsetValor,
                                CALLBACK_LOG_FN callback) {
  Moldura moldura("LeTodoLogHorario");
  if (g_def.tamRegistro == 0) return NBIBLLOG_SEM_LOG_PROCURA;
  if (registro == nullptr || callback == nullptr) return -QD_EINVAL;
  struct tm hoje;
  char hoje8[9];
  Hoje(hoje8, &hoje);
  const LayoutDia l = LayoutDoDia(hoje8);
  FiltroHorario f;
  f.ativo = true;
  f.limite = QD_RelogioSegundos() - static_cast<int64_t>(minutos) * 60;
  f.offsetHora = offsetHora;
  f.filtraValor = valor > 0 && offsetValor > 0;
  f.valor = static_cast<uint8_t>(valor);
  f.offsetValor = offsetValor;
  for (const Diretorio &d : Diretorios(l.empresa, IncluiUnico(hoje8, hoje))) {
    std::vector<ArquivoProcura> arqs = ArquivosDoDiretorio(d, nullptr, hoje);
    if (arqs.size() > 2) arqs.resize(2);
    for (const ArquivoProcura &a : arqs)
      if (!PercorreArquivo(a, 1, registro, complemento, callback, f)) break;
  }
  return 0;
}

extern "C" int LeTodoLogEx(void *registro, void *complemento, const char *mmdd, int32_t direcao,
                           CALLBACK_LOG_FN callback) {
  Moldura moldura("LeTodoLogEx");
  if (g_def.tamRegistro == 0) return NBIBLLOG_SEM_LOG_PROCURA;
  if (registro == nullptr || callback == nullptr) return -QD_EINVAL;
  char d8[9];
  int r = DataProcura(mmdd, d8);
  if (r != 0) return r;
  std::vector<ArquivoProcura> lista;
  r = ListaArquivosDia(&lista, nullptr, d8);
  if (r != 0) return r;
  FiltroHorario nenhum;
  for (const ArquivoProcura &a : lista)
    PercorreArquivo(a, direcao != 0 ? 1 : 0, registro, complemento, callback, nenhum);
  return 0;
}
