// reimpr_cupom_morvo: receipt reprint store (see reimpr_cupom_morvo.h).
#include "reimpr_cupom_morvo.h"

#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "campospdv.h"
#include "datas_horas.h"
#include "mascara_cartao.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "raiz_produto.h"
#include "tracebasico.h"

namespace {

// Keeps receipts in an SQLite file so they can be printed again under a reprint banner. A receipt
// goes in inactive, is switched on or off by its NSU, date and company, and a query rebuilds it
// only while it is active. ReimprCupomMorvo_Inicializa comes first: it opens the store and fixes
// the network number and line marker of the process; later calls reach the store through Base(),
// which tries again after a failed opening. A process initialised with REIMPR_REDE_EXPURGO purges
// old receipts and gets no query answers.
constexpr const char *kCategoria = "REIMPR";

// The primary key refuses a second receipt with the same NSU, date, CodIf and company: the INSERT
// then fails and ReimprCupomMorvo_AdicionaCupom returns 0. Ativo is not here because kInicio adds
// it afterwards.
constexpr const char *kCriaTabela =
    "CREATE TABLE CupomTrn(NsuHost VARCHAR(30), Data VARCHAR(10), CodIf INTEGER, Empresa "
    "CHAR(8), Hora VARCHAR(6), CupomEstab TEXT, RodapeCupomEstab TEXT, CupomCliente TEXT, "
    "RodapeCupomCliente TEXT,CharPulaLinha VARCHAR(4), Valor VARCHAR(12), NomeProduto "
    "VARCHAR(45), Cartao VARCHAR(30), Pdv CHAR(8), StrExtra TEXT, CodTrn INTEGER ,PRIMARY KEY "
    "(NsuHost, Data, CodIf, Empresa))";

// Run in this order at each opening, since the index and the Ativo column need the table. On a
// file that already has them the CREATE and ADD statements fail, and AbreBaseReimpressao carries
// on regardless.
constexpr const char *kInicio[] = {
    kCriaTabela,
    "PRAGMA synchronous = FULL;",
    "PRAGMA case_sensitive_like = OFF;",
    "PRAGMA foreign_keys = ON;",
    "PRAGMA encoding = \"UTF-8\";",
    "PRAGMA shrink_memory;",
    "PRAGMA temp_store = FILE;",
    "PRAGMA journal_mode = WAL;",
    "PRAGMA wal_autocheckpoint = 500;",
    "CREATE INDEX idx_p ON CupomTrn(NsuHost, Data, CodIf, Empresa)",
    "ALTER TABLE CupomTrn ADD Ativo INT",
    "ALTER TABLE CupomTrn ALTER COLUMN Ativo SET DEFAULT 0",
};

// The values are bound by position, 1 to 17, in ReimprCupomMorvo_AdicionaCupom: a column moved
// here must move there too.
constexpr const char *kInsere =
    "INSERT INTO CupomTrn(NsuHost, Data, CodIf, Empresa, Pdv, Hora, CupomEstab, CupomCliente, "
    "CharPulaLinha, Valor, NomeProduto, Cartao, RodapeCupomEstab, RodapeCupomCliente, StrExtra, "
    "CodTrn, Ativo) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Compares the whole NSU, unlike the queries: "123" does not reach a row stored as "000123".
constexpr const char *kAtualiza =
    "UPDATE CupomTrn SET Ativo = ? WHERE  NsuHost = ? AND Data = ? AND CodIf = ? AND Empresa = ?";
// The NSU is bound as a LIKE pattern ('%' and the NSU with its wildcards escaped), never
// spliced into the text: every NSU ending in the given digits matches.
constexpr const char *kConsultaRede =
    "SELECT Pdv, Hora, CupomEstab, CupomCliente, CharPulaLinha, Valor, NomeProduto, Cartao, "
    "CodIf, RodapeCupomEstab, RodapeCupomCliente, StrExtra, NsuHost, Ativo FROM CupomTrn WHERE  "
    "NsuHost LIKE ? ESCAPE '\\' AND Data = ? AND CodIf = ? AND Empresa = ?";
constexpr const char *kConsulta =
    "SELECT Pdv, Hora, CupomEstab, CupomCliente, CharPulaLinha, Valor, NomeProduto, Cartao, "
    "CodIf, RodapeCupomEstab, RodapeCupomCliente, StrExtra, NsuHost, Ativo FROM CupomTrn WHERE  "
    "NsuHost LIKE ? ESCAPE '\\' AND Data = ? AND Empresa = ?";
// Dates are year-first text of fixed width, so text order is date order. The limit day itself goes
// too, and so do the rows stored under "00000000" for want of a usable date.
constexpr const char *kExpurga = "DELETE FROM CupomTrn WHERE Data <= ?";

// Resolved at each call and not kept, because PathRelativoRaiz gives a different text once the
// root is set.
const char *Config() { return PathRelativoRaiz(REIMPR_ARQUIVO_CONFIG); }

void Audit(const char *funcao, int linha, const char *texto) {
  TraceGravaAuditTexto('A', texto, kCategoria, funcao, __FILE__, linha);
}

// Used for the failure to open the store and for its later recovery; the other faults go to the
// audit alone.
void Operador(const char *funcao, int linha, const char *texto) {
  TraceEscreveMensagem(kCategoria, funcao, __FILE__, linha, texto);
}

// The process's one store and its settings. The two flags are atomic because Base() reads them
// without taking `controle`; `base` is set before the flags announce it.
struct Estado {
  std::mutex controle;  // opening and closing
  BaseReimpressao *base = nullptr;
  std::atomic<bool> inicializado{false};
  std::atomic<bool> falhaAbertura{false};
  int rede = 0;
  char marcador[5] = {};
  std::minstd_rand aleatorio;
};

// A local static is built at first use, so the state is ready whatever the order in which other
// files' globals are initialised.
Estado &Controle() {
  static Estado estado;
  return estado;
}

}  // namespace

// One open store: it owns the connection and both prepared statements, which FechaBaseReimpressao
// releases together. Bindings belong to the shared statement, so `trava` must be held from the
// first bind until the result is read.
struct BaseReimpressao {
  int rede = 0;
  sqlite3 *db = nullptr;
  sqlite3_stmt *insere = nullptr;
  sqlite3_stmt *atualiza = nullptr;
  int filtroRede = 1;
  std::mutex trava;  // every use of the prepared statements
};

// Also takes a store whose opening stopped halfway: SQLite accepts null statements and a null
// connection here. The statements go before the connection they belong to, and the caller's
// pointer becomes null, so a second call does nothing.
extern "C" void FechaBaseReimpressao(BaseReimpressao **base) {
  if (base == nullptr || *base == nullptr) return;
  BaseReimpressao *b = *base;
  sqlite3_finalize(b->insere);
  sqlite3_finalize(b->atualiza);
  sqlite3_close_v2(b->db);
  delete b;
  *base = nullptr;
}

extern "C" int AbreBaseReimpressao(int rede, BaseReimpressao **base, char *mensagem,
                                   size_t tamanho) {
  // Stands in for the caller's buffer when there is none, so the failure paths can write their
  // text without checking.
  char descarte[8];
  if (mensagem == nullptr || tamanho == 0) {
    mensagem = descarte;
    tamanho = sizeof descarte;
  }
  mensagem[0] = '\0';
  if (base == nullptr) return REIMPR_FALHA_ABERTURA;
  *base = nullptr;
  // Read at each opening; a missing key counts as switched off. The message stays empty in this
  // case, since nothing failed.
  if (QD_InifileGetInt("geral", "ativo", 0, Config()) == 0) return REIMPR_DESLIGADA;
  BaseReimpressao *b = new (std::nothrow) BaseReimpressao;
  if (b == nullptr) {
    snprintf(mensagem, tamanho, "Memoria");
    return REIMPR_SEM_MEMORIA;
  }
  b->rede = rede;
  b->filtroRede = 1;
  const char *dir = PathRelativoRaiz(REIMPR_DIRETORIO);
  if (!QD_PathExists(dir)) QD_DirCreate(dir, 1);
  std::string arquivo = std::string(dir) + "/reimpr_c.db";
  int rc = sqlite3_open_v2(arquivo.c_str(), &b->db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when the opening fails, and that connection
    // holds the error text; it must still be closed, which the next call does.
    snprintf(mensagem, tamanho, "%s %d sqlite3_open_v2",
             b->db ? sqlite3_errmsg(b->db) : sqlite3_errstr(rc), rc);
    FechaBaseReimpressao(&b);
    return REIMPR_FALHA_ABERTURA;
  }
  // Set before the first statement, so that the set-up too waits up to 5 seconds for a lock held
  // by another connection.
  sqlite3_busy_timeout(b->db, 5000);
  // Results are not looked at, because several of these fail on a file that is already set up. A
  // table or column that is really missing shows up when the statements are prepared below.
  for (const char *sql : kInicio) sqlite3_exec(b->db, sql, nullptr, nullptr, nullptr);
  int versao = 0;
  sqlite3_stmt *s = nullptr;
  if (sqlite3_prepare_v2(b->db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    versao = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  // Written only when below 1, so a file marked with a higher number keeps it.
  if (versao < 1) sqlite3_exec(b->db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr);
  // Must come after kInicio: the two statements name Ativo, which a new file has only once the
  // ALTER TABLE has run.
  if ((rc = sqlite3_prepare_v2(b->db, kInsere, -1, &b->insere, nullptr)) != SQLITE_OK ||
      (rc = sqlite3_prepare_v2(b->db, kAtualiza, -1, &b->atualiza, nullptr)) != SQLITE_OK) {
    snprintf(mensagem, tamanho, "%s %d sqlite3_prepare_v2 %d", sqlite3_errmsg(b->db), rc,
             __LINE__);
    FechaBaseReimpressao(&b);
    return REIMPR_FALHA_PREPARO;
  }
  *base = b;
  return 0;
}

// Returns 1 when the store is open, and 0 both when it is switched off and when it could not be
// opened. A call on an open store returns 1 and changes nothing: the network and marker of the
// first call stay until ReimprCupomMorvo_Finaliza.
extern "C" int ReimprCupomMorvo_Inicializa(int rede, const char *marcadorLinha) {
  Estado &e = Controle();
  std::lock_guard<std::mutex> trava(e.controle);
  if (e.inicializado) return 1;
  // Time, process id and network are mixed so that processes started in the same second do not
  // pause for the same times and collide again on the file.
  e.aleatorio.seed(static_cast<uint32_t>(time(nullptr)) ^ static_cast<uint32_t>(getpid()) ^
                   static_cast<uint32_t>(rede) * 2654435761u);
  e.rede = rede;
  // Keeps at most 4 characters, the width declared for CharPulaLinha.
  snprintf(e.marcador, sizeof e.marcador, "%s", marcadorLinha != nullptr ? marcadorLinha : "");
  char mensagem[512];
  int rc = 0;
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    rc = AbreBaseReimpressao(rede, &e.base, mensagem, sizeof mensagem);
    // Switched off is an answer and not a failure, so it ends the attempts at once.
    if (rc == 0 || rc == REIMPR_DESLIGADA) break;
    Audit(__func__, __LINE__, mensagem);
    // A pause of 15 to 64 milliseconds.
    usleep(static_cast<useconds_t>(15 + e.aleatorio() % 50) * 1000);
  }
  if (rc == REIMPR_DESLIGADA) {
    Audit(__func__, __LINE__, "Reimpressao desabilitada");
    return 0;
  }
  if (rc != 0) {
    // Only a real failure sets this flag, which makes Base() try again. A store found switched off
    // is not tried again until the next ReimprCupomMorvo_Inicializa.
    e.falhaAbertura = true;
    Operador(__func__, __LINE__, "Nao conseguiu abrir arquivos de controle de reimpressao");
    return 0;
  }
  if (rede == REIMPR_REDE_EXPURGO) e.base->filtroRede = 0;
  e.falhaAbertura = false;
  e.inicializado = true;
  return 1;
}

namespace {

// The store, retrying a failed opening once; null when there is none.
BaseReimpressao *Base() {
  Estado &e = Controle();
  // The flag is read once without the lock, to keep the usual path cheap, and again under it,
  // since another thread may have opened the store meanwhile. A failed retry leaves the flag set,
  // so the next call makes one more attempt.
  if (e.falhaAbertura) {
    std::lock_guard<std::mutex> trava(e.controle);
    if (e.falhaAbertura) {
      char mensagem[512];
      int rc = AbreBaseReimpressao(e.rede, &e.base, mensagem, sizeof mensagem);
      if (rc != 0) {
        Audit("ReimprCupomMorvo_AdicionaCupom", __LINE__,
              rc == REIMPR_DESLIGADA ? "Reimpressao desabilitada" : mensagem);
        return nullptr;
      }
      if (e.rede == REIMPR_REDE_EXPURGO) e.base->filtroRede = 0;
      e.falhaAbertura = false;
      e.inicializado = true;
      Operador("ReimprCupomMorvo_AdicionaCupom", __LINE__,
               "Conseguiu abrir arquivos de controle de reimpressao");
    }
  }
  return e.inicializado ? e.base : nullptr;
}

// Null becomes an empty text and not SQL NULL, which would equal nothing in the key comparisons.
// SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's buffer may go away before the
// step.
void Texto(sqlite3_stmt *s, int i, const char *v) {
  sqlite3_bind_text(s, i, v != nullptr ? v : "", -1, SQLITE_TRANSIENT);
}

// Turns the month and day into the full date the table is keyed by. A null or a text under 4
// characters gives "00000000", and the receipt is still stored, under that date.
std::string DataAAAAMMDD(const char *mmdd) {
  char data[9];
  if (mmdd == nullptr || strlen(mmdd) < 4) return "00000000";
  DataMMDDParaAAAAMMDD(data, mmdd, nullptr);
  return data;
}

// Runs a bound statement that returns no rows; the caller holds `trava`. The error text is read
// before the reset, and the reset is needed even after a failure, since SQLite refuses new
// bindings on a statement that was stepped and not reset.
int Executa(BaseReimpressao *b, sqlite3_stmt *s, const char *funcao, int linha) {
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) {
    char texto[512];
    snprintf(texto, sizeof texto, "%s %d", sqlite3_errmsg(b->db), rc);
    Audit(funcao, linha, texto);
  }
  sqlite3_clear_bindings(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? 1 : 0;
}

// Sets Ativo on the one row with this exact key and returns 1 when it exists. Setting the value it
// already has also succeeds, because SQLite counts the rows matched and not those altered.
int AtivaDesativaLinha(int ativo, const char *nsu, const char *dataMMDD, const char *empresa) {
  BaseReimpressao *b = Base();
  if (b == nullptr) return 0;
  std::string data = DataAAAAMMDD(dataMMDD);
  int ok;
  {
    std::lock_guard<std::mutex> trava(b->trava);
    sqlite3_bind_int(b->atualiza, 1, ativo);
    Texto(b->atualiza, 2, nsu);
    Texto(b->atualiza, 3, data.c_str());
    sqlite3_bind_int(b->atualiza, 4, b->rede);
    Texto(b->atualiza, 5, empresa);
    ok = Executa(b, b->atualiza, "AtivaDesativaLinha", __LINE__);
    // An UPDATE that matches no row still ends well, so the count tells whether the receipt
    // exists. It is read under the lock, before another statement on this connection can replace
    // it.
    if (ok && sqlite3_changes(b->db) == 0) ok = 0;
  }
  if (!ok) {
    char texto[256];
    snprintf(texto, sizeof texto, "Linha nao ativa [%.30s][%s][%.8s] %s %d", nsu ? nsu : "",
             data.c_str(), empresa ? empresa : "", __FILE__, __LINE__);
    Audit("AtivaDesativaLinha", __LINE__, texto);
  }
  return ok;
}

}  // namespace

// Works on the first 20 characters at most, so for a longer text the last 4 kept are those of the
// cut text.
extern "C" void MascaraCartaoReimpressao(char *saida, size_t tamanho, const char *cartao) {
  if (saida == nullptr || tamanho == 0) return;
  std::string c = cartao != nullptr ? std::string(cartao).substr(0, 20) : "";
  size_t n = c.size();
  // 16 or more: the first 6 and the last 4 stay; 10 to 15: the first 6; fewer: none.
  MascaraTrechoCartao(c.data(), n, n >= 10 ? 6 : 0, n >= 16 ? 4 : 0);
  snprintf(saida, tamanho, "%s", c.c_str());
}

// Centres the word between dashes. Width 40 leaves 29 dashes, 14 before and 15 after; a width of
// 11 or less gives the bare word.
extern "C" void MontaBannerReimpressao(char *saida, size_t tamanho, int largura) {
  const std::string palavra = "REIMPRESSAO";
  int w = largura > 98 ? 98 : largura;
  std::string b = palavra;
  if (w > static_cast<int>(palavra.size())) {
    size_t resto = static_cast<size_t>(w) - palavra.size();
    b = std::string(resto / 2, '-') + palavra + std::string(resto - resto / 2, '-');
  }
  snprintf(saida, tamanho, "%s", b.c_str());
}

// Stores one receipt under the process's network, returning 1 when the row was written. One of the
// two copies is enough, but footers alone are refused.
extern "C" int ReimprCupomMorvo_AdicionaCupom(
    const char *cupomEstab, const char *rodapeEstab, const char *cupomCliente,
    const char *rodapeCliente, const char *empresa, const char *pdv, const char *nomeProduto,
    const char *nsu, const char *cartao, int64_t valor, const char *dataMMDD, const char *hora,
    const char *extra, int32_t codigoTransacao) {
  std::string data = DataAAAAMMDD(dataMMDD);
  BaseReimpressao *b = Base();
  if (b == nullptr) return 0;
  char mascarado[32];
  MascaraCartaoReimpressao(mascarado, sizeof mascarado, cartao);
  if (cupomEstab == nullptr && cupomCliente == nullptr) {
    Audit(__func__, __LINE__, "Nenhum cupom enviado");
    return 0;
  }
  std::lock_guard<std::mutex> trava(b->trava);
  sqlite3_stmt *s = b->insere;
  Texto(s, 1, nsu);
  Texto(s, 2, data.c_str());
  sqlite3_bind_int(s, 3, b->rede);
  Texto(s, 4, empresa);
  Texto(s, 5, pdv);
  Texto(s, 6, hora);
  Texto(s, 7, cupomEstab);
  Texto(s, 8, cupomCliente);
  // The marker is stored with the row, so a reprint splits the text by the marker it was written
  // with, even if the process doing it uses another.
  Texto(s, 9, Controle().marcador);
  sqlite3_bind_int64(s, 10, valor);
  Texto(s, 11, nomeProduto);
  // The row receives the masked text, not the card number passed in.
  Texto(s, 12, mascarado);
  Texto(s, 13, rodapeEstab);
  Texto(s, 14, rodapeCliente);
  Texto(s, 15, extra);
  sqlite3_bind_int(s, 16, codigoTransacao);
  // Inactive at first: ConsultaCupomReimpressao answers 0 for this receipt until
  // AtivaLinhaReimpressao switches it on.
  sqlite3_bind_int(s, 17, 0);
  return Executa(b, s, __func__, __LINE__);
}

extern "C" int ReimprCupomMorvo_AdicionaCupomSimples(
    const char *cupomEstab, const char *cupomCliente, const char *empresa, const char *pdv,
    const char *nomeProduto, const char *nsu, const char *cartao, int64_t valor,
    const char *dataMMDD, const char *hora, const char *extra, int32_t codigoTransacao) {
  return ReimprCupomMorvo_AdicionaCupom(cupomEstab, nullptr, cupomCliente, nullptr, empresa, pdv,
                                        nomeProduto, nsu, cartao, valor, dataMMDD, hora, extra,
                                        codigoTransacao);
}

extern "C" int AtivaLinhaReimpressao(const char *nsu, const char *dataMMDD, const char *empresa) {
  return AtivaDesativaLinha(1, nsu, dataMMDD, empresa);
}

extern "C" int DesativaLinhaReimpressao(const char *nsu, const char *dataMMDD,
                                        const char *empresa) {
  return AtivaDesativaLinha(0, nsu, dataMMDD, empresa);
}

namespace {

// A text of zeros alone becomes empty, so "0" and "000" compare equal.
std::string SemZerosEsquerda(const std::string &s) {
  size_t i = s.find_first_not_of('0');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// Lines of a text split at the marker (an empty marker keeps the text as one line); a
// non-empty rest after the last marker is a last line.
std::vector<std::string> Linhas(const std::string &texto, const std::string &marcador) {
  std::vector<std::string> linhas;
  if (marcador.empty()) {
    if (!texto.empty()) linhas.push_back(texto);
    return linhas;
  }
  size_t ini = 0;
  for (size_t k; (k = texto.find(marcador, ini)) != std::string::npos;
       ini = k + marcador.size())
    linhas.push_back(texto.substr(ini, k - ini));
  // With marker "@", "a@b@" gives two lines and "a@@b" three, the middle one empty.
  if (ini < texto.size()) linhas.push_back(texto.substr(ini));
  return linhas;
}

// The text with the banner before its 3rd, 13th, 23rd... line, as items or as text lines.
std::string Reconstroi(const std::string &texto, const std::string &marcador,
                       const std::string &banner, bool modoItem) {
  std::string saida;
  auto emite = [&](const std::string &linha) {
    if (modoItem) {
      // The length byte counts the 'I' as well as the text, so 254 characters is the most it can
      // describe: 254 + 1 = 255. A 40-character line becomes byte 41, 'I' and the text.
      std::string l = linha.substr(0, 254);
      saida += static_cast<char>(l.size() + 1);
      saida += 'I';
      saida += l;
    } else {
      saida += linha;
      saida += '\n';
    }
  };
  std::vector<std::string> linhas = Linhas(texto, marcador);
  for (size_t i = 0; i < linhas.size(); ++i) {
    size_t numero = i + 1;
    // The count starts over with each text, so a body and its footer get banners of their own, and
    // a text of one or two lines gets none.
    if (numero >= 3 && (numero - 3) % 10 == 0) emite(banner);
    emite(linhas[i]);
  }
  return saida;
}

// Copies the text, because SQLite's pointer dies at the next step or at the finalize. SQL NULL
// reads as empty.
std::string Coluna(sqlite3_stmt *s, int i) {
  const unsigned char *t = sqlite3_column_text(s, i);
  return t != nullptr ? reinterpret_cast<const char *>(t) : "";
}

// Reads characters 18 to 25, counted from 0, as eight hexadecimal digits and takes bits 8 to 15 as
// the width: "00002800" gives 0x28, 40 columns. A shorter text or a character outside 0-9 and A-F,
// lower case included, leaves the default of 16.
int LarguraLinha(const char *parametros) {
  int largura = 16;
  if (parametros != nullptr && strlen(parametros) >= 26) {
    uint32_t v = 0;
    bool ok = true;
    for (int i = 18; i < 26; ++i) {
      char c = parametros[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) ok = false;
      v = v * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    if (ok) largura = static_cast<int>((v >> 8) & 0xFF);
  }
  return largura > 98 ? 98 : largura;
}

}  // namespace

// Returns 1 with the reprint in `saida`, 0 when there is nothing to reprint and -1 when it cannot
// be given. `tamanhoSaida` brings the room available and takes back the bytes written; it is
// zeroed first, so the other results leave it at 0. `data` is compared as it comes, so it must
// have the eight-digit form stored in the table, not the month and day the other calls take.
extern "C" int ConsultaCupomReimpressao(uint8_t *saida, uint32_t *tamanhoSaida, const char *nsu,
                                        const char *data, const char *empresa, int vias,
                                        const char *parametros, int modoItem) {
  uint32_t capacidade = tamanhoSaida != nullptr ? *tamanhoSaida : 0;
  if (tamanhoSaida != nullptr) *tamanhoSaida = 0;
  Estado &e = Controle();
  if (e.rede == REIMPR_REDE_EXPURGO) return -1;
  BaseReimpressao *b = Base();
  if (b == nullptr || saida == nullptr || tamanhoSaida == nullptr || nsu == nullptr) return 0;
  std::string padrao = "%";
  for (const char *p = nsu; *p != '\0'; ++p) {
    // Escaped so that these characters match only themselves: "12_3" becomes the pattern "%12\_3".
    if (*p == '%' || *p == '_' || *p == '\\') padrao += '\\';
    padrao += *p;
  }
  std::string estab, rodEstab, cliente, rodCliente, marcador;
  {
    std::lock_guard<std::mutex> trava(b->trava);
    b->filtroRede = 1;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(b->db, b->filtroRede ? kConsultaRede : kConsulta, -1, &s, nullptr) !=
        SQLITE_OK) {
      Audit(__func__, __LINE__, sqlite3_errmsg(b->db));
      sqlite3_finalize(s);
      return 0;
    }
    int i = 1;
    Texto(s, i++, padrao.c_str());
    Texto(s, i++, data);
    if (b->filtroRede) sqlite3_bind_int(s, i++, b->rede);
    Texto(s, i++, empresa);
    int linhas = 0;
    std::string nsuLinha;
    int ativo = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      // A second match makes the NSU ambiguous, and the check after the loop then gives no receipt
      // at all.
      if (++linhas > 1) break;
      estab = Coluna(s, 2);
      cliente = Coluna(s, 3);
      marcador = Coluna(s, 4);
      rodEstab = Coluna(s, 9);
      rodCliente = Coluna(s, 10);
      nsuLinha = Coluna(s, 12);
      ativo = sqlite3_column_int(s, 13);
    }
    sqlite3_finalize(s);
    if (linhas != 1) return 0;
    // The pattern matches any NSU with this ending, so a longer one counts only when the
    // difference is leading zeros: for "123", "000123" is taken and "9123" is refused.
    if (nsuLinha.size() != strlen(nsu) && SemZerosEsquerda(nsuLinha) != SemZerosEsquerda(nsu))
      return 0;
    // LIKE ignores the case of ASCII letters, so texts of equal length can still differ.
    if (nsuLinha.size() == strlen(nsu) && nsuLinha != nsu) return 0;
    // Rows older than the Ativo column may hold NULL there, which reads as 0 and so as inactive.
    if (ativo == 0) return 0;
  }
  bool querEstab = (vias & REIMPR_VIA_ESTABELECIMENTO) != 0;
  bool querCliente = (vias & REIMPR_VIA_CLIENTE) != 0;
  // A copy counts as present when either its body or its footer has text.
  bool temEstab = querEstab && !(estab.empty() && rodEstab.empty());
  bool temCliente = querCliente && !(cliente.empty() && rodCliente.empty());
  if (!temEstab && !temCliente) return 0;

  char banner[128];
  MontaBannerReimpressao(banner, sizeof banner, LarguraLinha(parametros));
  std::string r;
  try {
    auto monta = [&](const std::string &t) { return Reconstroi(t, marcador, banner, modoItem); };
    if (modoItem) {
      if (querCliente) r += monta(cliente) + monta(rodCliente);
      // The separator is itself an item: length 1, for a type '/' with no text. It is written even
      // when one side is empty, so whatever comes before it belongs to the customer and whatever
      // comes after it to the shop.
      r += '\x01';
      r += '/';
      if (querEstab) r += monta(estab) + monta(rodEstab);
    } else {
      std::string c = temCliente ? monta(cliente) : "", rc = temCliente ? monta(rodCliente) : "";
      std::string l = temEstab ? monta(estab) : "", rl = temEstab ? monta(rodEstab) : "";
      // Room for the four texts plus 64 bytes for what the field puts around them.
      std::vector<uint8_t> item(c.size() + rc.size() + l.size() + rl.size() + 64);
      uint32_t n = MontaCampoCupom(item.data(), 0, temCliente ? 1 : 0, c.data(),
                                   static_cast<uint32_t>(c.size()), rc.data(),
                                   static_cast<uint32_t>(rc.size()), temEstab ? 1 : 0, l.data(),
                                   static_cast<uint32_t>(l.size()), rl.data(),
                                   static_cast<uint32_t>(rl.size()), 0, nullptr, 0, nullptr, 0);
      if (n == 0) return -1;
      r.assign(reinterpret_cast<const char *>(item.data()), n);
    }
  } catch (const std::bad_alloc &) {
    // Lack of memory while building the reprint becomes -1, so the exception does not cross the C
    // interface.
    return -1;
  }
  // A reprint that does not fit is refused whole, never cut. No terminating zero is added, so the
  // caller must go by the returned length.
  if (r.size() > capacidade) return -1;
  memcpy(saida, r.data(), r.size());
  *tamanhoSaida = static_cast<uint32_t>(r.size());
  return 1;
}

// Deletes old receipts whatever their CodIf; it does nothing unless the process was initialised
// with REIMPR_REDE_EXPURGO.
extern "C" void ReimprCupomMorvo_Expurga(void) {
  Estado &e = Controle();
  if (e.rede != REIMPR_REDE_EXPURGO) return;
  BaseReimpressao *b = Base();
  if (b == nullptr) return;
  int dias = QD_InifileGetInt("geral", "qtddias", 4, Config());
  // With 4 days, a run on 20240310 gives the limit 20240306: that day and earlier ones go,
  // 20240307 onwards stays.
  time_t limite = time(nullptr) - static_cast<time_t>(dias) * 86400;
  struct tm local;
  localtime_r(&limite, &local);
  char data[16];
  strftime(data, sizeof data, "%Y%m%d", &local);
  std::lock_guard<std::mutex> trava(b->trava);
  sqlite3_stmt *s = nullptr;
  if (sqlite3_prepare_v2(b->db, kExpurga, -1, &s, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(s, 1, data, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) Audit(__func__, __LINE__, sqlite3_errmsg(b->db));
  } else {
    Audit(__func__, __LINE__, sqlite3_errmsg(b->db));
  }
  sqlite3_finalize(s);
  // Comes after the finalize and under `trava`, because SQLite refuses VACUUM while another
  // statement of the connection is in progress.
  sqlite3_exec(b->db, "VACUUM", nullptr, nullptr, nullptr);
}

// Returns the state to its start, so a new ReimprCupomMorvo_Inicializa may choose another network
// and marker. Other threads must be done with the store by then: Base() hands out the pointer
// itself, and `controle` does not cover its later use.
extern "C" void ReimprCupomMorvo_Finaliza(void) {
  Estado &e = Controle();
  std::lock_guard<std::mutex> trava(e.controle);
  FechaBaseReimpressao(&e.base);
  e.inicializado = false;
  e.falhaAbertura = false;
  e.rede = 0;
  e.marcador[0] = '\0';
}
