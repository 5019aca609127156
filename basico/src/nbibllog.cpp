// nbibllog: the transaction log's day files, their cache, and insert, read and rewrite by NSU,
// with the merchant-to-company table.
#include "nbibllog.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "datas_horas.h"
#include "espelho_registro.h"
#include "nbibllog_interno.h"
#include "qd_filelock.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "qd_string.h"

namespace nbl {
namespace {

struct EntradaCache {
  char data[9];
  char empresa[9];
  char terminal[9];
  ArquivosDia arquivos;
  int64_t ultimoUso;
  int64_t ultimoAviso;
  bool porEmpresa;
  std::shared_ptr<CommitDia> commit;  // owns the files once set
};

std::vector<EntradaCache> g_cache;  // sorted by date, merchant, terminal (codes ignoring case)
char g_ultimaData[9] = "";           // the date the inserts last saw
constexpr size_t kCrescimento = 1000;

int ComparaChave(const EntradaCache &e, const char *data, const char *empresa,
                 const char *terminal) {
  int c = strcmp(e.data, data);
  if (c == 0) c = strcasecmp(e.empresa, empresa);
  if (c == 0) c = strcasecmp(e.terminal, terminal);
  return c;
}

QD_FILE_ATTR g_atributos = {0, QD_FILEHINT_RANDOM, QD_FILEFLAG_LAYER_NONE, 0, 0};

QD_STATUS Abre(QD_FILE **f, const std::string &caminho, uint32_t modo) {
  QD_FILE_ATTR *attr = &g_atributos;
  return QD_FileOpen(f, caminho.c_str(), modo, &attr);
}

// Opens the first existing name, or creates `novo` when allowed. A creation that finds the file
// made by another process meanwhile goes back to opening it.
QD_STATUS AbreOuCria(QD_FILE **f, const std::vector<std::string> &existentes,
                     const std::string &novo, bool criar) {
  QD_STATUS st = QD_ENOENT;
  for (uint32_t tentativa = 0; tentativa < kTentativasAbertura; ++tentativa) {
    for (const std::string &nome : existentes) {
      st = Abre(f, nome, QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_EXISTING);
      if (st == 0) return 0;
    }
    if (!criar) return st;
    st = Abre(f, novo, QD_FILEMODE_READWRITE | QD_FILEMODE_CREATE_NEW);
    if (st == 0) return 0;
    if (st != QD_EEXIST) PausaTentativa(1000);
  }
  return st;
}

// Slot 0 of a new file: its header and zeros up to the record size.
void MontaCabecalho(uint8_t *slot, uint32_t tamanho, const char *dia8) {
  uint8_t cab[kTamCabecalho500k];
  memset(cab, 0, sizeof cab);
  uint32_t n;
  if (g_def.modo500k) {
    memcpy(cab + 0, dia8 + 6, 2);
    memcpy(cab + 3, dia8 + 4, 2);
    memcpy(cab + 6, dia8 + 2, 2);
    memcpy(cab + 9, "0200", 4);
    if (strcmp(dia8, g_def.dataInicio500k) >= 0) {
      uint64_t aaaammdd = 0;
      LeDecimalFixo(dia8, 8, &aaaammdd);  // a day the log itself named: always 8 digits
      const int64_t a = static_cast<int64_t>(aaaammdd / 10000);
      const unsigned m = static_cast<unsigned>(aaaammdd / 100 % 100);
      const unsigned d = static_cast<unsigned>(aaaammdd % 100);
      // Days since 1970-01-01 of the day (at noon the count does not depend on the zone).
      int64_t y = a - (m <= 2);
      const int64_t era = (y >= 0 ? y : y - 399) / 400;
      const unsigned yoe = static_cast<unsigned>(y - era * 400);
      const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
      const int64_t dias = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
      const unsigned base = (dias % 2 != 0) ? 500000u : 0u;
      char texto[8];
      snprintf(texto, sizeof texto, "%06u", base);
      memcpy(cab + 14, "###", 3);
      memcpy(cab + 17, texto, 6);
      memcpy(cab + 24, "###", 3);
    }
    n = kTamCabecalho500k;
  } else {
    // "DD/MM/YY", NUL, "0200", NUL.
    memcpy(cab + 0, dia8 + 6, 2);
    cab[2] = '/';
    memcpy(cab + 3, dia8 + 4, 2);
    cab[5] = '/';
    memcpy(cab + 6, dia8 + 2, 2);
    cab[8] = '\0';
    memcpy(cab + 9, "0200", 4);
    cab[13] = '\0';
    n = kTamCabecalho;
  }
  memset(slot, 0, tamanho);
  memcpy(slot, cab, std::min(n, tamanho));
}

// Gives a file shorter than one record its header. The check is repeated under the byte lock:
// another process may have initialised the file and appended records meanwhile.
QD_STATUS Inicializa(QD_FILE *f, uint32_t tamanho, const char *dia8, uint32_t registros) {
  int64_t tam = 0;
  QD_STATUS st = QD_FileObjGetSize(f, &tam);
  if (st != 0 || tam >= tamanho) return st;
  TRAVA_BYTE_ZERO trava;
  st = TravaByteZero(f, NBIBLLOG_TENTATIVAS_TRAVA, NBIBLLOG_PAUSA_TRAVA_MS, &trava);
  if (st != 0) return st;
  st = QD_FileObjGetSize(f, &tam);
  if (st == 0 && tam < tamanho) {
    std::vector<uint8_t> slot(tamanho);
    MontaCabecalho(slot.data(), tamanho, dia8);
    st = GravaTudo(f, slot.data(), tamanho, 0);
    if (st == 0 && registros > 1)
      st = QD_FileObjTruncate(f, static_cast<int64_t>(registros) * tamanho);
    if (st == 0) QD_FileObjFlush(f, 0);
  }
  DestravaByteZero(&trava);
  return st;
}

int32_t LeBase(QD_FILE *f) {
  uint8_t cab[kTamCabecalho500k];
  if (g_def.tamRegistro < kTamCabecalho500k || LeTudo(f, cab, sizeof cab, 0) != 0) return -1;
  if (memcmp(cab + 14, "###", 3) != 0 || memcmp(cab + 24, "###", 3) != 0) return -1;
  if (!SoDigitos(cab + 17, 6)) return -1;
  return static_cast<int32_t>(QD_StrAtollN(reinterpret_cast<const char *>(cab + 17), 6));
}

// The files close here, or with the last commit still using them.
void FechaEntrada(EntradaCache *e) {
  if (e->commit != nullptr) {
    e->commit.reset();
    e->arquivos.principal = e->arquivos.complemento = nullptr;
  } else {
    FechaArquivosDia(&e->arquivos);
  }
}

// Under the day's lock, after a successful write to a cached day: notes the write for the shared
// commit of `dono`, or, without the commit record, commits it at once as it stands (its status
// kept for AguardaPendente).
void NotaOuCommit(const std::shared_ptr<CommitDia> &dono, const ArquivosDia &arquivos,
                  bool complemento, CommitPendente *p) {
  if (dono != nullptr) {
    p->commit = dono;
    p->numero = NotaEscrita(p->commit.get(), complemento);
    return;
  }
  if (complemento && arquivos.complemento != nullptr)
    p->status = QD_FileObjFlush(arquivos.complemento, 0);
  const QD_STATUS st = QD_FileObjFlush(arquivos.principal, 0);
  if (p->status == 0) p->status = st;
}

void Chaves(const char *dia8, const char *empresa, const char *terminal, char emp[9],
            char term[9]) {
  const LayoutDia l = LayoutDoDia(dia8);
  if (l.empresa && empresa != nullptr)
    snprintf(emp, 9, "%.8s", empresa);
  else
    memcpy(emp, "00000000", 9);
  if (l.terminal && terminal != nullptr)
    snprintf(term, 9, "%.8s", terminal);
  else
    term[0] = '\0';
}

// Finds the files of a day in the cache or opens them: into the cache, or, with foraCache,
// into *temp (the caller closes it). 0 or a negative code.
int ObtemEntrada(const char *dia8, const char *empresa, const char *terminal, bool criar,
                 bool foraCache, EntradaCache **saida, EntradaCache *temp) {
  *saida = nullptr;
  const LayoutDia l = LayoutDoDia(dia8);
  if (l.terminal && (terminal == nullptr || terminal[0] == '\0')) return NBIBLLOG_SEM_TERMINAL;
  char emp[9], term[9];
  Chaves(dia8, empresa, terminal, emp, term);
  auto it = std::lower_bound(g_cache.begin(), g_cache.end(), 0,
                             [&](const EntradaCache &e, int) {
                               return ComparaChave(e, dia8, emp, term) < 0;
                             });
  const int64_t agora = QD_RelogioSegundos();
  if (it != g_cache.end() && ComparaChave(*it, dia8, emp, term) == 0) {
    it->ultimoUso = agora;
    *saida = &*it;
    return 0;
  }
  EntradaCache nova{};
  memcpy(nova.data, dia8, 9);
  memcpy(nova.empresa, emp, 9);
  memcpy(nova.terminal, term, 9);
  nova.ultimoUso = agora;
  nova.porEmpresa = l.empresa;
  int r = AbreArquivosDia(dia8, empresa, terminal, criar, &nova.arquivos);
  if (r != 0) return r;
  if (foraCache) {
    *temp = nova;
    *saida = temp;
    return 0;
  }
  nova.commit = CriaCommitDia(nova.arquivos);
  size_t pos = static_cast<size_t>(it - g_cache.begin());
  if (g_cache.size() == g_cache.capacity()) {
    try {
      g_cache.reserve(g_cache.size() + kCrescimento);
    } catch (const std::bad_alloc &) {
      // No room to grow: the oldest day's entry makes room.
      if (!g_cache.empty()) {
        FechaEntrada(&g_cache.front());
        g_cache.erase(g_cache.begin());
        if (pos > 0) --pos;
      }
    }
  }
  if (g_cache.size() == g_cache.capacity()) {
    FechaEntrada(&nova);
    return NBIBLLOG_NAO_ESTA_CACHE;
  }
  g_cache.insert(g_cache.begin() + static_cast<std::ptrdiff_t>(pos), nova);
  *saida = &g_cache[pos];
  return 0;
}

// At the first insert after 01:00 of a later day, the files of the days seen before close.
void MudancaDia(const struct tm &agora) {
  char hoje[9];
  TextoData(hoje, (agora.tm_year + 1900) % 10000,
           (agora.tm_mon + 1) % 100, agora.tm_mday % 100);
  if (g_ultimaData[0] == '\0') {
    memcpy(g_ultimaData, hoje, 9);
    return;
  }
  if (strcmp(hoje, g_ultimaData) <= 0 || agora.tm_hour < 1) return;
  auto fim = std::remove_if(g_cache.begin(), g_cache.end(), [](EntradaCache &e) {
    if (strcmp(e.data, g_ultimaData) > 0) return false;
    FechaEntrada(&e);
    return true;
  });
  g_cache.erase(fim, g_cache.end());
  memcpy(g_ultimaData, hoje, 9);
}

// What a day's operation holds from the cache: its files, their lock and commit (null for a
// day without the commit record, whose operation keeps the log mutex throughout instead).
struct UsoDia {
  std::shared_ptr<CommitDia> dono;
  ArquivosDia arquivos;
  int64_t *ultimoAviso = nullptr;
  bool porEmpresa = false;
  char empresa[9] = {};
  std::unique_lock<std::mutex> trava;
  bool escrita = false;  // entered as a writer (EntraEscrita)
};

// Under the log mutex: takes the entry's files and, when it has its commit record, leaves the log
// mutex for the day's own lock, entering first as a writer when `escrita` and the log keeps
// complements. The operation ends with LiberaDia.
void TomaDia(EntradaCache *e, UsoDia *u, bool escrita) {
  u->dono = e->commit;
  u->arquivos = e->arquivos;
  u->porEmpresa = e->porEmpresa;
  memcpy(u->empresa, e->empresa, sizeof u->empresa);
  if (u->dono == nullptr) {
    u->ultimoAviso = &e->ultimoAviso;
    return;
  }
  u->ultimoAviso = UltimoAvisoDia(u->dono.get());
  QD_MutexObjUnlock(&g_mutexLog);
  u->escrita = escrita && g_def.complemento;
  if (u->escrita) EntraEscrita(u->dono.get());
  u->trava = std::unique_lock<std::mutex>(UsoArquivosDia(u->dono.get()));
}

// Releases what TomaDia left held: the day's lock, or the log mutex.
void LiberaDia(UsoDia *u) {
  if (u->dono == nullptr) {
    QD_MutexObjUnlock(&g_mutexLog);
    return;
  }
  u->trava.unlock();
  if (u->escrita) SaiEscrita(u->dono.get());
  u->escrita = false;
}

void MensagemEsgotamento(UsoDia *e, uint32_t n) {
  const int64_t agora = QD_RelogioSegundos();
  if (*e->ultimoAviso != 0 && agora - *e->ultimoAviso < 3600) return;
  const char *funcao = "MensagemEsgotamento";
  if (e->arquivos.base >= 0 && n > 489999) {
    Mensagem(funcao,
             "WARNING: Restam apenas %d NSUs no arquivo da empresa %.8s ate o esgotamento "
             "COMPLETO",
             static_cast<int>(500000 - static_cast<int64_t>(n)), e->empresa);
  } else if (e->arquivos.base < 0 && n > 29999) {
    const int resta = static_cast<int>(90000 - static_cast<int64_t>(n));
    if (e->porEmpresa)
      Mensagem(funcao,
               "WARNING: Restam %d NSUs no arquivo da empresa %.8s ate o esgotamento COMPLETO",
               resta, e->empresa);
    else
      Mensagem(funcao,
               "WARNING: Restam %d NSUs no arquivo unico a TODAS as empresas ate o esgotamento "
               "COMPLETO",
               resta);
  } else if (e->arquivos.base < 0 && n > 27999) {
    const int resta = static_cast<int>(30000 - static_cast<int64_t>(n));
    if (e->porEmpresa)
      Mensagem(funcao,
               "WARNING: Restam apenas %d NSUs no arquivo da empresa %.8s para inicio do uso da "
               "area de emergencia",
               resta, e->empresa);
    else
      Mensagem(funcao,
               "WARNING: Restam apenas %d NSUs no arquivo unico a TODAS as empresas para inicio "
               "do uso da area de emergencia",
               resta);
  } else {
    return;
  }
  *e->ultimoAviso = agora;
}

uint8_t Bcd(char a, char b) {
  return static_cast<uint8_t>(((a - '0') << 4) | ((b - '0') & 0x0F));
}

void PreencheSaidas(va_list ap, const char *nsu, const struct tm &t, const struct tm &g) {
  char aaaammdd[9], hhmmss[7], ghhmmss[7], gmmdd[5];
  TextoData(aaaammdd, (t.tm_year + 1900) % 10000,
           (t.tm_mon + 1) % 100, t.tm_mday % 100);
  TextoHora(hhmmss, t.tm_hour % 100, t.tm_min % 100,
           t.tm_sec % 100);
  TextoHora(ghhmmss, g.tm_hour % 100, g.tm_min % 100,
           g.tm_sec % 100);
  snprintf(gmmdd, sizeof gmmdd, "%02u%02u", static_cast<unsigned>(g.tm_mon + 1) % 100u,
           static_cast<unsigned>(g.tm_mday) % 100u);
  const char *mmdd = aaaammdd + 4;
  char b36[5];
  uint32_t v = static_cast<uint32_t>(QD_StrAtollN(nsu, 6));
  for (int i = 3; i >= 0; --i) {
    b36[i] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36];
    v /= 36;
  }
  b36[4] = '\0';
  for (;;) {
    int tipo = va_arg(ap, int);
    if (tipo == 0) break;
    void *p = va_arg(ap, void *);
    if (p == nullptr) continue;
    char *c = static_cast<char *>(p);
    uint8_t *b = static_cast<uint8_t *>(p);
    switch (tipo) {
      case LOG_SAIDA_NSU: memcpy(c, nsu, 6); break;
      case LOG_SAIDA_NSU_STR: memcpy(c, nsu, 7); break;
      case LOG_SAIDA_MMDD: memcpy(c, mmdd, 4); break;
      case LOG_SAIDA_MMDD_STR: memcpy(c, mmdd, 5); break;
      case LOG_SAIDA_AAMMDD: memcpy(c, aaaammdd + 2, 6); break;
      case LOG_SAIDA_AAMMDD_STR: memcpy(c, aaaammdd + 2, 7); break;
      case LOG_SAIDA_AAAAMMDD: memcpy(c, aaaammdd, 8); break;
      case LOG_SAIDA_AAAAMMDD_STR: memcpy(c, aaaammdd, 9); break;
      case LOG_SAIDA_HHMMSS: memcpy(c, hhmmss, 6); break;
      case LOG_SAIDA_HHMMSS_STR: memcpy(c, hhmmss, 7); break;
      case LOG_SAIDA_MMDDHHMMSS:
        memcpy(c, mmdd, 4);
        memcpy(c + 4, hhmmss, 6);
        break;
      case LOG_SAIDA_AAAA_STR:
        memcpy(c, aaaammdd, 4);
        c[4] = '\0';
        break;
      case LOG_SAIDA_HHMMSS_GMT: memcpy(c, ghhmmss, 6); break;
      case LOG_SAIDA_HHMMSS_GMT_STR: memcpy(c, ghhmmss, 7); break;
      case LOG_SAIDA_MMDDHHMMSS_GMT:
        memcpy(c, gmmdd, 4);
        memcpy(c + 4, ghhmmss, 6);
        break;
      case LOG_SAIDA_NSU_BCD:
        for (int i = 0; i < 3; ++i) b[i] = Bcd(nsu[2 * i], nsu[2 * i + 1]);
        break;
      case LOG_SAIDA_MMDD_BCD:
        for (int i = 0; i < 2; ++i) b[i] = Bcd(mmdd[2 * i], mmdd[2 * i + 1]);
        break;
      case LOG_SAIDA_HHMMSS_BCD:
        for (int i = 0; i < 3; ++i) b[i] = Bcd(hhmmss[2 * i], hhmmss[2 * i + 1]);
        break;
      case LOG_SAIDA_MMDDHHMMSS_BCD:
        for (int i = 0; i < 2; ++i) b[i] = Bcd(mmdd[2 * i], mmdd[2 * i + 1]);
        for (int i = 0; i < 3; ++i) b[2 + i] = Bcd(hhmmss[2 * i], hhmmss[2 * i + 1]);
        break;
      case LOG_SAIDA_NSU_B36: memcpy(c, b36, 4); break;
      case LOG_SAIDA_NSU_B36_STR: memcpy(c, b36, 5); break;
      default: break;
    }
  }
}

bool DataReal(int ano, int mes, int dia) {
  static const int kDias[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mes < 1 || mes > 12 || dia < 1) return false;
  int limite = kDias[mes - 1];
  if (mes == 2 && ((ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0)) limite = 29;
  return dia <= limite;
}

// The day of a read: the given MMDD (22 when it is no day), or the NSU's own day (1 when it
// carries none).
int DiaDaLeitura(const char *dia, const char *nsu, const struct tm &agora, char d8[9]) {
  if (dia != nullptr) {
    struct tm t;
    if (DataMMDDParaTm(&t, dia, &agora) != 0) return QD_EINVAL;
    if (!DataReal(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday)) return QD_EINVAL;
    TextoData(d8, (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100,
             t.tm_mday % 100);
    return 0;
  }
  if (g_def.modo500k) return 1;
  uint64_t d = 0;
  if (!LeDecimalFixo(nsu, 2, &d) || d == 0 || d > 93) return 1;
  const int diaMes = static_cast<int>((d - 1) % 31 + 1);
  int ano = agora.tm_year + 1900, mes = agora.tm_mon + 1;
  if (diaMes > agora.tm_mday) {
    if (--mes == 0) {
      mes = 12;
      --ano;
    }
  }
  TextoData(d8, ano % 10000, mes % 100, diaMes % 100);
  return 0;
}

// A read or rewrite positioned on the record of an NSU, under its day's lock (the log mutex for a
// day without a commit record) and the byte lock.
struct Acesso {
  EntradaCache temp;
  EntradaCache *e = nullptr;
  bool fora = false;
  bool dia = false;  // the day is held (UsoDia): the log mutex or the day's lock
  UsoDia uso;
  TRAVA_BYTE_ZERO trava = {nullptr, 0};
  uint32_t registro = 0;
  char d8[9] = {};
};

// Ends an access begun under the log mutex: whatever Posiciona left held is released.
void EncerraAcesso(Acesso *a) {
  DestravaByteZero(&a->trava);
  if (a->dia) {
    LiberaDia(&a->uso);
    // The day's lock is out; a closed temporary entry is the caller's own.
    if (a->fora) FechaEntrada(a->e);
  } else {
    if (a->fora && a->e != nullptr) FechaEntrada(a->e);
    QD_MutexObjUnlock(&g_mutexLog);
  }
  a->e = nullptr;
}

// Under the log mutex: positions on the NSU's record. 0, or the operation's result. A cached
// day with its commit record goes on under its own lock: the log mutex is then released.
int Posiciona(Acesso *a, const char *empresa, const char *terminal, const char *nsu,
              const char *dia, bool foraCache, bool escrita) {
  struct tm agora;
  memset(&agora, 0, sizeof agora);
  QD_RelogioLocal(&agora);
  int r = DiaDaLeitura(dia, nsu, agora, a->d8);
  if (r != 0) return r;
  r = ObtemEntrada(a->d8, empresa, terminal, false, foraCache, &a->e, &a->temp);
  if (r != 0) return r;
  a->fora = a->e == &a->temp;
  TomaDia(a->e, &a->uso, escrita);
  a->dia = true;
  const ArquivosDia &arq = a->uso.arquivos;
  uint64_t diaLido = 0;
  LeDecimalFixo(a->d8 + 6, 2, &diaLido);  // d8 was built above: always digits
  const uint32_t diaMes = static_cast<uint32_t>(diaLido);
  if (!NsuPertenceDia(nsu, diaMes, arq.base, g_def.modo500k)) return 1;
  if (RegistroDoNsu(nsu, arq.base, &a->registro) != 0) return QD_EINVAL;
  if (a->registro == 0) return 1;  // slot 0 is the header, never a record
  QD_STATUS st = TravaByteZeroDe(arq.principal, arq.identidade, NBIBLLOG_TENTATIVAS_TRAVA,
                                 NBIBLLOG_PAUSA_TRAVA_MS, &a->trava);
  if (st != 0) return -st;
  return 0;
}

bool NsuValido(const char *nsu) {
  return nsu != nullptr && strnlen(nsu, 6) == 6 && SoDigitos(nsu, 6);
}

int LeInterno(const char *empresa, const char *terminal, void *registro, void *complemento,
              const char *nsu, const char *dia, uint32_t flags, bool *leuComplemento) {
  *leuComplemento = false;
  if (g_def.tamRegistro == 0) return NBIBLLOG_SEM_LOG_LE;
  if (registro == nullptr) return -QD_EINVAL;
  if (!NsuValido(nsu)) return QD_EINVAL;
  QD_MutexObjLock(&g_mutexLog);
  Acesso a;
  int r = Posiciona(&a, empresa, terminal, nsu, dia, (flags & LOG_LE_FORA_CACHE) != 0, false);
  if (r == 0) {
    // The read itself tells a record that is not (wholly) on disk: no size query first. It goes
    // through a buffer of the thread's own, so that the caller's is left as it was when the
    // record is not there, as it was when the size said so.
    const uint32_t R = g_def.tamRegistro;
    thread_local std::vector<uint8_t> lido;
    lido.resize(R);
    const QD_STATUS st = LeRegistroPresente(a.uso.arquivos.principal, lido.data(), R,
                                            static_cast<int64_t>(a.registro) * R);
    if (st == QD_ENODATA) {
      r = 1;
    } else if (st != 0) {
      r = -st;
    } else {
      memcpy(registro, lido.data(), R);
      DesembaralhaPrincipal(static_cast<uint8_t *>(registro));
      r = LeComplementoDe(a.uso.arquivos.complemento, static_cast<uint8_t *>(registro),
                          complemento, leuComplemento);
    }
    QD_MemWipe(lido.data(), R);
  }
  EncerraAcesso(&a);
  return r;
}

// Reads the record back and compares it with what was written.
int ComparaGravacao(char tipo, const char *empresa, const char *terminal, const void *registro,
                    const void *complemento, const char *nsu, const char *mmdd) {
  const char *funcao = "ComparaGravacao";
  uint8_t *principal = static_cast<uint8_t *>(QD_MemMalloc(g_def.tamRegistro));
  if (principal == nullptr) {
    Mensagem(funcao, "QD_MemMalloc Principal");
    return NBIBLLOG_SEM_MEMORIA_PRINCIPAL;
  }
  uint8_t *comp = nullptr;
  if (complemento != nullptr) {
    comp = static_cast<uint8_t *>(QD_MemMalloc(g_def.tamComplemento));
    if (comp == nullptr) {
      QD_MemFree(principal);
      Mensagem(funcao, "QD_MemMalloc Complemento");
      return NBIBLLOG_SEM_MEMORIA_COMPLEMENTO;
    }
  }
  bool leu = false;
  int r = LeInterno(empresa, terminal, principal, comp, nsu, mmdd, 0, &leu);
  if (r != 0) {
    Mensagem(funcao, "%c: %d/LeLog", tipo, r);
  } else {
    int bits = 0;
    if (memcmp(principal, registro, g_def.tamRegistro) != 0) bits |= 1;
    if (complemento != nullptr && (!leu || memcmp(comp, complemento, g_def.tamComplemento) != 0))
      bits |= 2;
    if (bits != 0) {
      Mensagem(funcao, "%c: %d/memcmp", tipo, bits);
      r = NBIBLLOG_DIFERENCA;
    }
  }
  // The buffers held card data.
  memset(principal, 0, g_def.tamRegistro);
  QD_MemFree(principal);
  if (comp != nullptr) {
    memset(comp, 0, g_def.tamComplemento);
    QD_MemFree(comp);
  }
  return r;
}

// Merchant table.
struct EntradaEstab {
  char estab[16];
  char empresa[9];
  int64_t tempo;
};
std::vector<EntradaEstab> g_estab;  // sorted by merchant code, ignoring case

}  // namespace

int AbreArquivosDia(const char *dia8, const char *empresa, const char *terminal, bool criar,
                    ArquivosDia *a) {
  std::string dir;
  int r = MontaDiretorioDia(&dir, dia8, empresa, terminal, criar);
  if (r != 0) return r;
  const LayoutDia l = LayoutDoDia(dia8);
  const std::string dat = dir + "/" + NomeArquivo("LOG_", dia8, g_def.extensao);
  std::vector<std::string> existentes{dat};
  std::string novo = dat;
  if (ModoRede(l)) {
    // A day that began with the ".dat" name keeps it.
    novo = dir + "/" + NomeArquivo("LOG_", dia8, ExtensaoRede().c_str());
    existentes.push_back(novo);
  }
  QD_STATUS st = AbreOuCria(&a->principal, existentes, novo, criar);
  if (st == 0) {
    st = IdentidadeArquivo(a->principal, &a->identidade);
    if (st != 0) FechaArquivosDia(a);
  }
  if (st != 0) return -st;
  const uint32_t registros = OffsetNsuAtual() + 1;
  st = Inicializa(a->principal, g_def.tamRegistro, dia8, registros);
  if (st != 0) {
    FechaArquivosDia(a);
    return -st;
  }
  if (g_def.complemento) {
    const std::string c = dir + "/" + NomeArquivo("EXT_", dia8, g_def.extComplemento);
    st = AbreOuCria(&a->complemento, {c}, c, criar);
    if (st == 0) st = Inicializa(a->complemento, g_def.tamComplemento, dia8, 1);
    if (st != 0) {
      if (a->complemento != nullptr) QD_FileClose(&a->complemento);
      a->complemento = nullptr;
      if (criar || st != QD_ENOENT) {
        FechaArquivosDia(a);
        return -st;
      }
    }
  }
  a->base = g_def.modo500k ? LeBase(a->principal) : -1;
  return 0;
}

int AbreArquivosCaminho(const std::string &principal, const std::string &complemento,
                        ArquivosDia *a) {
  QD_STATUS st = Abre(&a->principal, principal, QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_EXISTING);
  if (st == 0) {
    st = IdentidadeArquivo(a->principal, &a->identidade);
    if (st != 0) FechaArquivosDia(a);
  }
  if (st != 0) return -st;
  if (g_def.complemento && !complemento.empty() &&
      Abre(&a->complemento, complemento, QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_EXISTING) != 0)
    a->complemento = nullptr;
  a->base = g_def.modo500k ? LeBase(a->principal) : -1;
  return 0;
}

}  // namespace nbl

using namespace nbl;

extern "C" void EncerraLog(void) {
  QD_MutexObjLock(&g_mutexLog);
  for (EntradaCache &e : g_cache) FechaEntrada(&e);
  g_cache.clear();
  g_ultimaData[0] = '\0';
  g_def = Definicao();
  QD_MutexObjUnlock(&g_mutexLog);
}

// ==== Insert ========================================================================================

namespace nbl {

std::shared_ptr<CommitDia> CommitDoArquivo(uint64_t identidade, bool *comComplemento) {
  *comComplemento = false;
  if (identidade == 0 || !g_def.complemento) return nullptr;
  std::shared_ptr<CommitDia> c;
  QD_MutexObjLock(&g_mutexLog);
  for (const EntradaCache &e : g_cache) {
    if (e.commit == nullptr || e.arquivos.identidade != identidade) continue;
    c = e.commit;
    *comComplemento = e.arquivos.complemento != nullptr;
    break;
  }
  QD_MutexObjUnlock(&g_mutexLog);
  return c;
}

int ConcluiInsercao(QD_STATUS stCommit, const char *empresa, const char *terminal,
                    const char *dia8, const char *nsu, const uint8_t *registro,
                    const uint8_t *complemento, bool regravacao) {
  if (stCommit != 0) {
    Mensagem(regravacao ? "GravaLogTerminal" : "InsereLogTerminal",
             "Falha ao gravar em disco o registro da empresa %.8s: %d",
             empresa != nullptr ? empresa : "", static_cast<int>(stCommit));
    return -stCommit;
  }
  EspelhaRegistro(regravacao ? 1 : 0, dia8, empresa, nsu, registro, complemento);
  if (g_def.compara)
    return ComparaGravacao(regravacao ? 'G' : 'I', empresa, terminal, registro, complemento, nsu,
                           dia8 + 4);
  return 0;
}

int InsereNoLog(const char *empresa, const char *terminal, void *registro, void *complemento,
                const char *dia, va_list saidas, T_LOTE_LOG *lote, uint32_t *indice) {
  if (g_def.tamRegistro == 0) return NBIBLLOG_SEM_LOG_INSERE;
  if (registro == nullptr) return -QD_EINVAL;
  const bool comComplemento = complemento != nullptr && g_def.complemento;
  const uint32_t R = g_def.tamRegistro;
  uint8_t *reg = static_cast<uint8_t *>(registro);

  QD_MutexObjLock(&g_mutexLog);
  struct tm agora;
  memset(&agora, 0, sizeof agora);
  QD_RelogioLocal(&agora);
  MudancaDia(agora);
  struct tm t = agora;
  if (dia != nullptr) {
    QD_STATUS st = DataMMDDParaTm(&t, dia, &agora);
    if (st == 0 && !DataReal(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday)) st = QD_EINVAL;
    if (st != 0) {
      QD_MutexObjUnlock(&g_mutexLog);
      return st;
    }
  }
  struct tm g = t;
  if (g_def.gmt) {
    struct tm copia = t;
    copia.tm_isdst = -1;
    QD_LocalTime(static_cast<int64_t>(mktime(&copia)) + g_def.gmtSegundos, &g);
  }
  char d8[9];
  TextoData(d8, (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100,
           t.tm_mday % 100);

  EntradaCache *e = nullptr;
  int r = ObtemEntrada(d8, empresa, terminal, true, false, &e, nullptr);
  if (r != 0) {
    QD_MutexObjUnlock(&g_mutexLog);
    return r;
  }
  UsoDia uso;
  TomaDia(e, &uso, true);
  const ArquivosDia &arq = uso.arquivos;
  TRAVA_BYTE_ZERO trava;
  QD_STATUS st = TravaByteZeroDe(arq.principal, arq.identidade, NBIBLLOG_TENTATIVAS_TRAVA,
                                 NBIBLLOG_PAUSA_TRAVA_MS, &trava);
  if (st != 0) {
    LiberaDia(&uso);
    return -st;
  }
  uint32_t n = 0;
  char nsu[7] = {};
  st = ProximoRegistro(arq.principal, R, &n);
  if (st == 0) {
    MensagemEsgotamento(&uso, n);
    if (NsuDoRegistro(n, static_cast<uint32_t>(t.tm_mday), arq.base, nsu) != 0)
      r = NBIBLLOG_ARQUIVO_CHEIO;
  }
  uint32_t link = 0;
  if (st == 0 && r == 0 && comComplemento) {
    if (arq.complemento == nullptr)
      st = QD_ENOENT;
    else
      st = ProximoRegistro(arq.complemento, g_def.tamComplemento, &link);
  }
  if (st == 0 && r == 0) {
    // The link field is the framework's: 0 when the record has no complement.
    if (g_def.complemento) PoeLink(reg, link);
    PreencheSaidas(saidas, nsu, t, g);
    // The complement first: a main record never names a complement that is not on disk.
    if (comComplemento) {
      std::vector<uint8_t> c(static_cast<uint8_t *>(complemento),
                             static_cast<uint8_t *>(complemento) + g_def.tamComplemento);
      EmbaralhaComplemento(c.data());
      st = GravaTudo(arq.complemento, c.data(), g_def.tamComplemento,
                     static_cast<int64_t>(link) * g_def.tamComplemento);
      memset(c.data(), 0, c.size());
    }
    if (st == 0) {
      std::vector<uint8_t> buf(reg, reg + R);
      EmbaralhaPrincipal(buf.data());
      st = GravaTudo(arq.principal, buf.data(), R, static_cast<int64_t>(n) * R);
      memset(buf.data(), 0, buf.size());
    }
  }
  CommitPendente commit;
  if (st == 0 && r == 0) NotaOuCommit(uso.dono, arq, comComplemento, &commit);
  DestravaByteZero(&trava);
  LiberaDia(&uso);
  const uint8_t *compl_ = comComplemento ? static_cast<uint8_t *>(complemento) : nullptr;
  if (r == 0 && st == 0 && lote != nullptr)
    return GuardaNoLote(lote, &commit, empresa, terminal, d8, nsu, reg, compl_, false, indice);
  const QD_STATUS stCommit = AguardaPendente(&commit);
  if (r != 0) return r;
  if (st != 0) {
    Mensagem("InsereLogTerminal", "Falha ao gravar em disco o registro da empresa %.8s: %d",
             empresa != nullptr ? empresa : "", static_cast<int>(st));
    return -st;
  }
  return ConcluiInsercao(stCommit, empresa, terminal, d8, nsu, reg, compl_, false);
}

}  // namespace nbl

extern "C" int vaInsereLogTerminal(const char *empresa, const char *terminal, void *registro,
                                   void *complemento, const char *dia, va_list saidas) {
  Moldura moldura("vaInsereLogTerminal");
  return InsereNoLog(empresa, terminal, registro, complemento, dia, saidas, nullptr, nullptr);
}

extern "C" int InsereLog(const char *empresa, void *registro, void *complemento,
                         const char *dia, ...) {
  va_list args;
  va_start(args, dia);
  int r = vaInsereLogTerminal(empresa, nullptr, registro, complemento, dia, args);
  va_end(args);
  return r;
}

extern "C" int InsereLogTerminal(const char *empresa, const char *terminal, void *registro,
                                 void *complemento, const char *dia, ...) {
  va_list args;
  va_start(args, dia);
  int r = vaInsereLogTerminal(empresa, terminal, registro, complemento, dia, args);
  va_end(args);
  return r;
}

// ==== Read =========================================================================================

extern "C" int LeLogTerminalEx(const char *empresa, const char *terminal, void *registro,
                               void *complemento, const char *nsu, const char *dia,
                               uint32_t flags) {
  Moldura moldura("LeLogTerminalEx");
  bool leu = false;
  return LeInterno(empresa, terminal, registro, complemento, nsu, dia, flags, &leu);
}

extern "C" int LeLog(const char *empresa, void *registro, void *complemento, const char *nsu,
                     const char *dia) {
  return LeLogTerminalEx(empresa, nullptr, registro, complemento, nsu, dia, 0);
}

extern "C" int LeLogTerminal(const char *empresa, const char *terminal, void *registro,
                             void *complemento, const char *nsu, const char *dia) {
  return LeLogTerminalEx(empresa, terminal, registro, complemento, nsu, dia, 0);
}

extern "C" int LeLogViaEstab(const char *estabelecimento, void *registro, void *complemento,
                             const char *nsu, const char *dia) {
  Moldura moldura("LeLogViaEstab");
  char empresa[9];
  if (!ObtemEmpresaViaEstab(empresa, estabelecimento)) return 1;
  return LeLogTerminalEx(empresa, nullptr, registro, complemento, nsu, dia, LOG_LE_FORA_CACHE);
}

// ==== Rewrite ======================================================================================

namespace nbl {

// The rewrite behind GravaLogTerminal and GravaLogLote: with a batch, a rewritten record is
// left to the batch's commit (GuardaNoLote) and 0 returned with its place in *indice.
int RegravaNoLog(const char *empresa, const char *terminal, void *registro, void *complemento,
                 const char *nsu, const char *dia, T_LOTE_LOG *lote, uint32_t *indice) {
  if (g_def.tamRegistro == 0) return NBIBLLOG_SEM_LOG_GRAVA;
  if (registro == nullptr) return -QD_EINVAL;
  if (!NsuValido(nsu)) return QD_EINVAL;
  const bool comComplemento = complemento != nullptr && g_def.complemento;
  uint8_t *reg = static_cast<uint8_t *>(registro);
  uint8_t *compl_ = comComplemento ? static_cast<uint8_t *>(complemento) : nullptr;
  // A rewrite that writes the main record alone (its complement kept as stored) goes on while a
  // commit syncs: the complement its record names is one a commit already carried to the disk or
  // one written before the commit in course began, so the main file's sync carries no record
  // ahead of its complement. Only a rewrite that writes the complement file waits, as inserts
  // do, for the commit in course to end; finding that it must, it lets go and comes back so.
  bool complementoGravado = false;
  CommitPendente commit;
  char d8[9] = {};
  int r = 0;
  for (bool portao : {false, true}) {
    QD_MutexObjLock(&g_mutexLog);
    Acesso a;
    r = Posiciona(&a, empresa, terminal, nsu, dia, false, portao);
    bool soPrincipal = true;
    if (r == 0) {
      const bool semPortao = !portao && a.uso.dono != nullptr && g_def.complemento;
      QD_STATUS st = RegravaSlot(a.uso.arquivos.principal, a.uso.arquivos.complemento, a.registro,
                                 reg, compl_, true, &complementoGravado,
                                 semPortao ? &soPrincipal : nullptr);
      if (st != 0) r = -st;
    }
    if (r == 0 && soPrincipal)
      NotaOuCommit(a.uso.dono, a.uso.arquivos, complementoGravado, &commit);
    memcpy(d8, a.d8, 9);
    EncerraAcesso(&a);
    if (r != 0 || soPrincipal) break;
  }
  if (r == 0 && lote != nullptr)
    return GuardaNoLote(lote, &commit, empresa, terminal, d8, nsu, reg, compl_, true, indice);
  const QD_STATUS stCommit = AguardaPendente(&commit);
  if (r != 0) return r;
  return ConcluiInsercao(stCommit, empresa, terminal, d8, nsu, reg, compl_, true);
}

}  // namespace nbl

extern "C" int GravaLogTerminal(const char *empresa, const char *terminal, void *registro,
                                void *complemento, const char *nsu, const char *dia) {
  Moldura moldura("GravaLogTerminal");
  return RegravaNoLog(empresa, terminal, registro, complemento, nsu, dia, nullptr, nullptr);
}

extern "C" int GravaLog(const char *empresa, void *registro, void *complemento, const char *nsu,
                        const char *dia) {
  return GravaLogTerminal(empresa, nullptr, registro, complemento, nsu, dia);
}

// ==== Merchant table =============================================================================

extern "C" int InsereEmpresaEstab(const char *empresa, const char *estabelecimento) {
  Moldura moldura("InsereEmpresaEstab");
  if (empresa == nullptr || estabelecimento == nullptr) return QD_EINVAL;
  EntradaEstab nova;
  memset(&nova, 0, sizeof nova);
  snprintf(nova.estab, sizeof nova.estab, "%.15s", estabelecimento);
  snprintf(nova.empresa, sizeof nova.empresa, "%.8s", empresa);
  nova.tempo = QD_RelogioSegundos();
  auto menor = [](const EntradaEstab &a, const EntradaEstab &b) {
    return strcasecmp(a.estab, b.estab) < 0;
  };
  QD_MutexObjLock(&g_mutexLog);
  auto it = std::lower_bound(g_estab.begin(), g_estab.end(), nova, menor);
  if (it != g_estab.end() && strcasecmp(it->estab, nova.estab) == 0) {
    memcpy(it->empresa, nova.empresa, sizeof nova.empresa);
    it->tempo = nova.tempo;
  } else {
    if (g_estab.size() == g_estab.capacity()) {
      try {
        g_estab.reserve(g_estab.size() + kCrescimento);
      } catch (const std::bad_alloc &) {
        // Full and unable to grow: keep the newest half.
        std::sort(g_estab.begin(), g_estab.end(),
                  [](const EntradaEstab &a, const EntradaEstab &b) { return a.tempo > b.tempo; });
        g_estab.resize(g_estab.size() / 2);
      }
    }
    g_estab.push_back(nova);
    std::sort(g_estab.begin(), g_estab.end(), menor);
  }
  QD_MutexObjUnlock(&g_mutexLog);
  return 0;
}

extern "C" int ObtemEmpresaViaEstab(char *empresa, const char *estabelecimento) {
  Moldura moldura("ObtemEmpresaViaEstab");
  if (empresa == nullptr) return 0;
  empresa[0] = '\0';
  if (estabelecimento == nullptr) return 0;
  EntradaEstab chave;
  memset(&chave, 0, sizeof chave);
  snprintf(chave.estab, sizeof chave.estab, "%.15s", estabelecimento);
  int achou = 0;
  QD_MutexObjLock(&g_mutexLog);
  auto it = std::lower_bound(
      g_estab.begin(), g_estab.end(), chave,
      [](const EntradaEstab &a, const EntradaEstab &b) { return strcasecmp(a.estab, b.estab) < 0; });
  if (it != g_estab.end() && strcasecmp(it->estab, chave.estab) == 0) {
    memcpy(empresa, it->empresa, sizeof it->empresa);
    achou = 1;
  }
  QD_MutexObjUnlock(&g_mutexLog);
  return achou;
}
