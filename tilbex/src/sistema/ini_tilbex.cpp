// Tilbex's ini library: see ini_tilbex.h.
#include "ini_tilbex.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audit_campos.h"
#include "memoria.h"
#include "plat_lock.h"
#include "plat_path.h"
#include "plat_fault.h"
#include "plat_profile.h"
#include "qd_byteorder.h"
#include "sistema.h"

namespace {

// Reads and writes ini settings, partly through the platform's profile calls and partly with its
// own line parser. The parser only moves forward: an open ArquivoIni keeps its position, so
// AchaSecao, AchaFaixa and AchaChave run in that order, each going on where the last stopped.
// Removing or replacing a key loads the whole file, rebuilds its text and writes it back through
// the same descriptor. The ImagemIni functions gather keys in one buffer of offset-linked records,
// which GravaIniMemoria writes out and frees. The [MORVO] accessors share one global profile name,
// so they hold a mutex from AbrePerfil to FechaPerfil.
constexpr size_t kMaxLinha = 700;        // longer lines are read as several
constexpr size_t kMaxNome = 127;         // section names and searched values must be shorter
constexpr size_t kMaxValorInt = 1024;    // value text of LeIniIntFaixa
constexpr int kTentativasAbertura = 50;  // tries to open a file someone else holds ...
constexpr uint32_t kPausaAberturaMs = 100;  // ... this far apart
constexpr int kTentativasImagem = 5;

// Folds ASCII letters only and ignores the locale, so accented letters in names must match byte
// for byte.
char Dobra(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool MesmoNome(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Dobra(a[i]) != Dobra(b[i])) return false;
  }
  return true;
}

// Byte order with A-Z folded to a-z; a prefix sorts first.
int Compara(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes above 127 sort after the ASCII letters even where char is
    // signed.
    unsigned char x = static_cast<unsigned char>(Dobra(a[i]));
    unsigned char y = static_cast<unsigned char>(Dobra(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Lines are trimmed of spaces only: tabs stay.
std::string_view Apara(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // Still a view into the caller's bytes: it must not outlive the string or buffer passed in.
  return s;
}

bool ComecaCom(std::string_view s, char c) { return !s.empty() && s.front() == c; }

// Expects a line already trimmed by Apara. The match is exact between the brackets, so "[ ABC ]"
// and "[ABC] x" are not headers of ABC.
bool EhCabecalho(std::string_view linha, const char* secao) {
  size_t n = strlen(secao);
  if (n >= kMaxNome) return false;
  // The length test comes first: it guarantees two characters before front() and back() are read.
  return linha.size() == n + 2 && linha.front() == '[' && linha.back() == ']' &&
         MesmoNome(linha.substr(1, n), secao);
}

// The usual decimal conversion: blanks, a sign, digits up to the first other character.
int ConverteInt(const std::string& texto) {
  errno = 0;
  long v = strtol(texto.c_str(), nullptr, 10);
  // strtol stops at the limits of long, which may be wider than int, so the result is clamped
  // again: with a 64-bit long, "3000000000" gives 2147483647. Text with no leading number gives 0.
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Copies at most tamanho - 1 bytes and terminates; the length copied.
int CopiaCorta(std::string_view texto, char* buffer, int tamanho) {
  // Must come before the subtraction below: with `tamanho` 0, `tamanho - 1` cast to size_t would
  // become a huge length.
  if (buffer == nullptr || tamanho <= 0) return 0;
  size_t n = texto.size() < static_cast<size_t>(tamanho - 1) ? texto.size()
                                                             : static_cast<size_t>(tamanho - 1);
  memcpy(buffer, texto.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// Appends a name to a zero-filled list buffer; false once no room is left. One byte is always
// kept for the NUL that ends the list, so a reader looking for the empty name stops inside.
bool AcrescentaNome(std::string_view nome, char* buffer, int tamanho, int& usado) {
  int resta = tamanho - usado;
  // Three bytes are the least that is useful: one character, its NUL and the NUL that ends the
  // list.
  if (resta < 3) return false;
  // A name that doesn't fit is cut, and the call still returns true. With `tamanho` 10 and `usado`
  // 4, six bytes remain: at most four characters go to 4..7, the NUL to 8, and byte 9 stays zero.
  // `usado` becomes 9, and the next call returns false.
  size_t n = nome.size() < static_cast<size_t>(resta - 2) ? nome.size()
                                                          : static_cast<size_t>(resta - 2);
  memcpy(buffer + usado, nome.data(), n);
  buffer[usado + static_cast<int>(n)] = '\0';
  usado += static_cast<int>(n) + 1;
  return true;
}

void Pausa(uint32_t ms) { DosSleep(ms); }

}  // namespace

// An ini file read line by line (text mode: CR LF becomes LF).
struct ArquivoIni {
  // -1 until AbreArquivoIni succeeds in opening; FechaArquivoIni closes only a descriptor that is
  // not negative.
  int fd = -1;
  char bloco[8192];
  // The unread bytes of `bloco` are those from `pos` up to, but not including, `fim`; when the two
  // are equal the block is used up.
  size_t pos = 0;
  size_t fim = 0;
  int guardado = -1;  // a byte read ahead, or -1

  int LeByte() {
    if (pos == fim) {
      ssize_t n;
      do {
        n = read(fd, bloco, sizeof bloco);
      } while (n < 0 && errno == EINTR);
      // A read error looks the same as the end of the file. `pos` and `fim` stay equal, so a later
      // call tries to read again.
      if (n <= 0) return -1;
      pos = 0;
      fim = static_cast<size_t>(n);
    }
    // The cast keeps a byte of 255 apart from the -1 that means the end.
    return static_cast<unsigned char>(bloco[pos++]);
  }

  int Le() {
    int c;
    if (guardado >= 0) {
      c = guardado;
      guardado = -1;
    } else {
      c = LeByte();
    }
    if (c == '\r') {
      // `guardado` is always empty at this point, so keeping the byte after a lone CR overwrites
      // nothing. CR CR LF therefore comes out as one CR and one line feed. If the file ends after
      // the CR, `d` is -1, which leaves `guardado` empty.
      int d = LeByte();
      if (d == '\n') return '\n';
      guardado = d;
    }
    return c;
  }

  int Espia() {
    if (guardado < 0) guardado = Le();
    return guardado;
  }

  // The next line without its line feed, at most 700 characters; false at the end.
  bool Linha(std::string& linha) {
    linha.clear();
    int c = Le();
    // False only when there is nothing left to read: a last line without a line feed is still
    // returned, by the test in the loop.
    if (c < 0) return false;
    for (;;) {
      if (c < 0 || c == '\n') return true;
      linha.push_back(static_cast<char>(c));
      if (linha.size() == kMaxLinha) {
        // A line of exactly 700 characters takes its line feed with it, or the next call would
        // return an empty line that is not in the file. A line of 701 characters comes back as one
        // of 700 and one of 1.
        if (Espia() == '\n') guardado = -1;
        return true;
      }
      c = Le();
    }
  }
};

namespace {

// Closes the file on every way out of a function. It owns the pointer from then on, so that
// function must not call FechaArquivoIni itself.
struct FechaAoSair {
  ArquivoIni* ini;
  ~FechaAoSair() { FechaArquivoIni(ini); }
};

// Searches from the current position without going back to the start, and stops just after the
// first matching header, where AchaFaixa or AchaChave takes over.
bool AchaSecao(ArquivoIni* ini, const char* secao) {
  std::string linha;
  while (ini->Linha(linha)) {
    if (EhCabecalho(Apara(linha), secao)) return true;
  }
  return false;
}

// ProcuraFaixaIni: the first block of the current section whose range holds the value.
bool AchaFaixa(ArquivoIni* ini, const char* valor) {
  std::string_view v(valor);
  if (v.size() >= kMaxNome) return false;
  std::string linha;
  while (ini->Linha(linha)) {
    std::string_view t = Apara(linha);
    // The next section header ends the search, so a block of another section is never chosen.
    if (ComecaCom(t, '[')) return false;
    if (!ComecaCom(t, '{')) continue;
    size_t fecha = t.find('}');
    if (fecha == std::string_view::npos) continue;
    // "{100-199}" gives `baixo` "100" and `alto` "199". "{ABC}" has no dash and leaves `alto`
    // empty, and so does "{100-}".
    std::string_view dentro = t.substr(1, fecha - 1);
    size_t traco = dentro.find('-');
    std::string_view baixo = traco == std::string_view::npos ? dentro : dentro.substr(0, traco);
    std::string_view alto =
        traco == std::string_view::npos ? std::string_view() : dentro.substr(traco + 1);
    // An empty `alto` asks for equality. Otherwise both ends count, and the order is that of text,
    // not of numbers: "150" lies in {100-199}, but so does "15", because "100" sorts before "15"
    // and "15" before "199".
    bool cabe = alto.empty() ? Compara(v, baixo) == 0
                             : Compara(baixo, v) <= 0 && Compara(v, alto) <= 0;
    // The reader now stands on the line after the "{" line, which is where AchaChave must start.
    if (cabe) return true;
  }
  return false;
}

// The key from the current position to the next line that begins with "[" or "{"; the value
// is everything after the first "=".
bool AchaChave(ArquivoIni* ini, const char* chave, std::string& valor) {
  std::string linha;
  while (ini->Linha(linha)) {
    std::string_view t = Apara(linha);
    // Stopping at "{" as well as "[" keeps the search inside the block AchaFaixa chose, or in the
    // keys that stand before the first block.
    if (ComecaCom(t, '[') || ComecaCom(t, '{')) return false;
    size_t igual = t.find('=');
    if (igual == std::string_view::npos) continue;
    if (MesmoNome(Apara(t.substr(0, igual)), chave)) {
      // Copied because `t` looks into `linha`, which dies on return. For "a=b=c" the value of "a"
      // is "b=c". Spaces after the "=" are kept here and trimmed by the callers.
      valor.assign(t.substr(igual + 1));
      return true;
    }
  }
  return false;
}

// The value cut to the buffer, then trimmed; or the default cut (not trimmed).
int EntregaValor(bool achou, const std::string& valor, const char* padrao, char* buffer,
                 int tamanho) {
  if (buffer == nullptr || tamanho <= 0) return 0;
  if (!achou) return CopiaCorta(padrao != nullptr ? padrao : "", buffer, tamanho);
  // Cutting first means leading spaces use up room: "  abc" with `tamanho` 4 is cut to "  a" and
  // delivered as "a".
  CopiaCorta(valor, buffer, tamanho);
  std::string_view cortado = Apara(buffer);
  // Source and target overlap when leading spaces are dropped, so memcpy would not do.
  memmove(buffer, cortado.data(), cortado.size());
  buffer[cortado.size()] = '\0';
  return static_cast<int>(cortado.size());
}

// ---- Rewriting ---------------------------------------------------------------------------

// AcrescentaLinhaIni: trimmed; a blank line before a section header, two spaces before any
// other non-empty line; a line feed after every line.
void AcrescentaLinha(std::string& saida, std::string_view linha) {
  std::string_view t = Apara(linha);
  // The indent is put back after Apara took the old one away, so rewriting a file again does not
  // push its lines further to the right.
  if (!t.empty()) saida += ComecaCom(t, '[') ? "\n" : "  ";
  saida.append(t);
  saida += '\n';
}

// No leading line feeds; blank lines stay only before "[" and "{" lines.
std::string Arruma(const std::string& texto) {
  size_t i = 0;
  while (i < texto.size() && texto[i] == '\n') ++i;
  std::string saida;
  saida.reserve(texto.size());
  for (; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '\n' && !saida.empty() && saida.back() == '\n') {
      // Only the last line feed of a run has "[" right after it, so several blank lines shrink to
      // one: "a\n\n\n[b]" becomes "a\n\n[b]". At the end of the text `depois` is NUL, so trailing
      // blank lines go.
      char depois = i + 1 < texto.size() ? texto[i + 1] : '\0';
      if (depois != '[' && depois != '{') continue;
    }
    saida += c;
  }
  return saida;
}

// The whole file for a rewrite (at most 262,144 bytes), split into lines (text mode).
bool LeParaReescrita(ArquivoIni* ini, std::vector<std::string>& linhas) {
  struct stat st;
  if (fstat(ini->fd, &st) != 0 || st.st_size > TLX_INI_MAX_REESCRITA) return false;
  std::string bruto(static_cast<size_t>(st.st_size), '\0');
  size_t lido = 0;
  while (lido < bruto.size()) {
    // pread takes its own offset, so the whole file is read from byte 0 whatever the position of
    // the descriptor, and `bloco` is not involved.
    ssize_t n = pread(ini->fd, &bruto[lido], bruto.size() - lido, static_cast<off_t>(lido));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The file may be shorter than fstat said; the resize below then drops the unread zero bytes.
    if (n == 0) break;
    lido += static_cast<size_t>(n);
  }
  bruto.resize(lido);
  linhas.clear();
  size_t pos = 0;
  while (pos < bruto.size()) {
    size_t lf = bruto.find('\n', pos);
    size_t fim = lf == std::string::npos ? bruto.size() : lf;
    std::string linha = bruto.substr(pos, fim - pos);
    // Removes the CR of a CR LF pair, since GravaReescrita puts one before every line feed; left
    // here, it would be doubled on each rewrite.
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    linhas.push_back(std::move(linha));
    // A final line feed adds no empty line: "a\nb\n" and "a\nb" both give two lines.
    pos = lf == std::string::npos ? bruto.size() : lf + 1;
  }
  return true;
}

// Writes the text (line ends as CR LF) from the start of the file and cuts it there.
bool GravaReescrita(ArquivoIni* ini, const std::string& texto) {
  std::string saida;
  saida.reserve(texto.size() + texto.size() / 8);
  for (char c : texto) {
    if (c == '\n') saida += '\r';
    saida += c;
  }
  size_t escrito = 0;
  while (escrito < saida.size()) {
    // pwrite may take only part of the text, so the loop goes on from `escrito` until everything
    // is out.
    ssize_t n = pwrite(ini->fd, saida.data() + escrito, saida.size() - escrito,
                       static_cast<off_t>(escrito));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    escrito += static_cast<size_t>(n);
  }
  // Needed when the new text is shorter: after 80 bytes written over 100, the last 20 old ones
  // would still follow.
  if (ftruncate(ini->fd, static_cast<off_t>(saida.size())) != 0) return false;
  return fdatasync(ini->fd) == 0;
}

// ---- In-memory image ---------------------------------------------------------------------

// The text whose offset (32-bit little-endian) is stored at `campo`.
const char* Texto(const ImagemIni* imagem, int32_t campo) {
  // `campo` is where the offset is stored, not where the text is. For the first section, bytes
  // 0..3 hold 12 and the name starts at byte 12. The result points into the image buffer, so it is
  // good only while that buffer stays in place.
  return reinterpret_cast<const char*>(imagem->buffer + QD_LoadUInt32Le(imagem->buffer + campo));
}

// The text the profile write would leave after writing every key of the image, in order, into
// an absent file: "[section]" and "key=value" lines ending in CR LF; a key named again in its
// section (names compared ignoring case) keeps its first line and spelling and takes the last
// value.
std::string TextoImagemIni(const ImagemIni* imagem) {
  std::string texto;
  const unsigned char* b = imagem->buffer;
  // Reads the record at offset 0 without a check, so the image must hold at least one section.
  for (int32_t secao = 0;;) {
    texto += '[';
    texto += Texto(imagem, secao);
    texto += "]\r\n";
    std::vector<std::pair<std::string_view, std::string_view>> linhas;
    std::unordered_map<std::string, size_t> posicao;  // folded name -> its line
    // 0 can mean "no more keys" because offset 0 always belongs to the first section and never to
    // a key.
    for (auto chave = static_cast<int32_t>(QD_LoadUInt32Le(b + secao + 4)); chave != 0;
         chave = static_cast<int32_t>(QD_LoadUInt32Le(b + chave + 8))) {
      std::string_view nome = Texto(imagem, chave);
      std::string_view valor = Texto(imagem, chave + 4);
      std::string dobrado(nome);
      for (char& c : dobrado) c = Dobra(c);
      // `linhas.size()` is the index the line would get if the name is new; for a known name
      // emplace keeps the old index. The keys A=1, B=2, a=3 give "A=3" and then "B=2".
      auto [it, nova] = posicao.emplace(std::move(dobrado), linhas.size());
      if (nova) {
        linhas.emplace_back(nome, valor);
      } else {
        linhas[it->second].second = valor;
      }
    }
    for (const auto& l : linhas) {
      texto.append(l.first);
      texto += '=';
      texto.append(l.second);
      texto += "\r\n";
    }
    // A link of 0 ends the chain: the first section, at offset 0, is never the next of another.
    secao = static_cast<int32_t>(QD_LoadUInt32Le(b + secao + 8));
    if (secao == 0) break;
  }
  return texto;
}

// Writes the text to a work copy beside the file, flushed, and renames it over the file: 0 or
// the failing call's error (the work copy is then removed).
int GravaTextoInteiro(const char* arquivo, const std::string& texto) {
  // Beside the target, so that the rename stays within one directory and needs no copying.
  std::string copia = std::string(arquivo) + ".gravando";
  int fd = -1;
  // O_TRUNC empties a work copy left by an earlier run, whose tail could otherwise follow a
  // shorter text.
  int erro = PLAT_PathOpen(copia.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, &fd);
  if (erro != 0) return erro;
  size_t escrito = 0;
  while (erro == 0 && escrito < texto.size()) {
    // A nonzero result is handled as if write had failed with that error.
    if (int injetado = PLAT_FaultCheck(PLAT_FAULT_WRITE)) {
      erro = injetado;
      break;
    }
    ssize_t n = write(fd, texto.data() + escrito, texto.size() - escrito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so EIO is reported in its place; otherwise the loop
      // could end with a stale or zero error.
      erro = n < 0 ? errno : EIO;
      break;
    }
    escrito += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that the final name does not come to stand for text
  // still unwritten.
  if (erro == 0 && fsync(fd) != 0) erro = errno;
  // Closed even after an error, but the first error is the one kept.
  if (close(fd) != 0 && erro == 0) erro = errno;
  if (erro == 0) erro = PLAT_PathRename(copia.c_str(), arquivo, PLAT_RENAME_REPLACE);
  if (erro != 0) PLAT_PathUnlink(copia.c_str());
  return erro;
}

// GravaImagemIni: one attempt. 0, or the failed write's error after its audit record (naming
// the image's first section and key: the file is written whole, so no single key failed).
int GravaImagemIni(const ImagemIni* imagem, const char* arquivo) {
  DosDelete(arquivo);
  // An empty image has no record at offset 0, which TextoImagemIni would read.
  if (imagem->usado <= 0) return 0;
  int erro = GravaTextoInteiro(arquivo, TextoImagemIni(imagem));
  if (erro != 0) {
    const unsigned char* b = imagem->buffer;
    const char* nome_secao = Texto(imagem, 0);
    auto primeira = static_cast<int32_t>(QD_LoadUInt32Le(b + 4));
    const char* nome = primeira != 0 ? Texto(imagem, primeira) : "";
    unsigned char codigo[4];
    QD_PutInt32Le(codigo, erro);
    GravaAuditCampos(69, nome_secao, static_cast<int>(strlen(nome_secao)), nome,
                     static_cast<int>(strlen(nome)), arquivo, static_cast<int>(strlen(arquivo)),
                     codigo, 4, static_cast<const void*>(nullptr));
  }
  return erro;
}

// ---- [MORVO] accessors -------------------------------------------------------------------

std::mutex g_perfilMutex;  // the accessors use the one remembered name in turn
// Set by AbrePerfil, cleared by FechaPerfil; empty means that no profile is open. Those functions
// take no lock themselves, so LeMorvo and GravaMorvo must be called with g_perfilMutex held.
std::string g_perfilNome;

// `buffer` must be real and have at least one byte, because its first byte decides the result. The
// default is empty, so a missing key and an empty value both give 0.
int LeMorvo(const char* chave, char* buffer, int tamanho) {
  int h = AbrePerfil(TLX_ARQ_MORVO_INI);
  LePerfilString(h, "MORVO", chave, "", buffer, tamanho);
  FechaPerfil(h);
  return buffer[0] != '\0' ? 1 : 0;
}

int GravaMorvo(const char* chave, const char* texto) {
  int h = AbrePerfil(TLX_ARQ_MORVO_INI);
  int ok = GravaPerfilString(h, "MORVO", chave, texto);
  FechaPerfil(h);
  return ok;
}

}  // namespace

extern "C" {

// ---- Profile-call wrappers ------------------------------------------------------------------

int EncontraArquivo(const char* caminho) {
  if (caminho == nullptr) return 0;
  HDIR busca = nullptr;
  FILEFINDBUF dados;
  uint32_t n = 0;
  // Every failure counts as "not there", not only a missing file.
  if (DosFindFirst(caminho, &busca, 0, &dados, sizeof dados, &n, 1) != 0) return 0;
  DosFindClose(busca);
  return 1;
}

int LeIniInt(const char* secao, const char* chave, int padrao, const char* arquivo) {
  return static_cast<int>(PLAT_ProfileGetInt(secao, chave, padrao, arquivo));
}

int LeIniString(const char* secao, const char* chave, const char* padrao, char* buffer,
                int tamanho, const char* arquivo) {
  if (tamanho < 0) return 0;  // would pass as a size of up to 65,535 bytes
  return static_cast<int>(PLAT_ProfileGetString(secao, chave, padrao, buffer,
                                                static_cast<uint16_t>(tamanho), arquivo));
}

int GravaIniString(const char* secao, const char* chave, const char* texto, const char* arquivo) {
  if (secao == nullptr) return 0;
  return PLAT_ProfileWriteString(secao, chave, texto, arquivo) == 0 ? 1 : 0;
}

int GravaIniInt(const char* secao, const char* chave, int valor, const char* arquivo) {
  // The longest int, -2147483648, takes 11 characters and the NUL.
  char texto[16];
  snprintf(texto, sizeof texto, "%d", valor);
  return GravaIniString(secao, chave, texto, arquivo);
}

// ---- Line parser -------------------------------------------------------------------------

ArquivoIni* AbreArquivoIni(const char* arquivo, int cria) {
  if (arquivo == nullptr) return nullptr;
  if (!cria && !EncontraArquivo(arquivo)) return nullptr;
  ArquivoIni* ini = new (std::nothrow) ArquivoIni;
  if (ini == nullptr) return nullptr;
  // No O_TRUNC: the rewriting functions still have to read the old content.
  int flags = cria ? (O_RDWR | O_CREAT) : O_RDONLY;
  unsigned trava = cria ? 0 : PLAT_LOCK_SHARED;
  for (int tentativa = 1;; ++tentativa) {
    // Once the open has succeeded, later rounds keep the descriptor and try only the lock again.
    int erro = ini->fd < 0 ? PLAT_PathOpen(arquivo, flags, 0666, &ini->fd) : 0;
    if (erro == 0) {
      erro = PLAT_LockWholeFile(ini->fd, trava);
      if (erro == 0) return ini;
    }
    // Only a file held by someone else (or refused to us) is worth waiting for.
    bool espera = erro == EWOULDBLOCK || erro == EACCES || erro == EPERM || erro == EBUSY ||
                  erro == EINTR;
    // Other errors, such as a missing directory, give up at once. The 50th failure ends the loop
    // without a pause, so the sleeps add up to at most 49 x 100 ms, about 4.9 seconds.
    if (!espera || tentativa >= kTentativasAbertura) break;
    Pausa(kPausaAberturaMs);
  }
  FechaArquivoIni(ini);
  return nullptr;
}

void FechaArquivoIni(ArquivoIni* ini) {
  // Null is accepted, so callers may pass on the result of a failed open.
  if (ini == nullptr) return;
  if (ini->fd >= 0) close(ini->fd);
  delete ini;
}

int LeIniIntFaixa(const char* secao, const char* valor, const char* chave, int padrao,
                  const char* arquivo) {
  if (secao == nullptr || valor == nullptr || chave == nullptr) return padrao;
  ArquivoIni* ini = AbreArquivoIni(arquivo, 0);
  if (ini == nullptr) return padrao;
  FechaAoSair fecha{ini};
  std::string texto;
  // The order matters, as each search starts where the one before it stopped; && also ends the
  // work at the first that fails.
  if (!AchaSecao(ini, secao) || !AchaFaixa(ini, valor) || !AchaChave(ini, chave, texto)) {
    return padrao;
  }
  if (texto.size() > kMaxValorInt) texto.resize(kMaxValorInt);
  std::string aparado(Apara(texto));
  // Only an empty value falls back to `padrao`: text that is not a number is converted and gives
  // 0.
  if (aparado.empty()) return padrao;
  return ConverteInt(aparado);
}

int LeIniStringFaixa(const char* secao, const char* valor, const char* chave, const char* padrao,
                     char* buffer, int tamanho, const char* arquivo) {
  if (buffer == nullptr || tamanho <= 0) return 0;
  if (secao == nullptr) return ListaSecoesIni(buffer, tamanho, arquivo);
  // With a null `valor` nothing is opened, `achou` stays false, and the caller gets the default or
  // an empty list.
  ArquivoIni* ini = valor != nullptr ? AbreArquivoIni(arquivo, 0) : nullptr;
  bool achou = ini != nullptr && AchaSecao(ini, secao) && AchaFaixa(ini, valor);
  if (chave == nullptr) {
    if (achou) return ListaChavesIni(ini, buffer, tamanho);  // closes the file
    FechaArquivoIni(ini);
    memset(buffer, 0, static_cast<size_t>(tamanho));
    return 0;
  }
  std::string texto;
  achou = achou && AchaChave(ini, chave, texto);
  // Can be closed before delivery because `texto` holds its own copy of the value.
  FechaArquivoIni(ini);
  return EntregaValor(achou, texto, padrao, buffer, tamanho);
}

int LeChaveSemSecao(const char* chave, const char* padrao, char* buffer, int tamanho,
                    const char* arquivo) {
  if (buffer == nullptr || tamanho <= 0) return 0;
  ArquivoIni* ini = AbreArquivoIni(arquivo, 0);
  if (chave == nullptr) {
    if (ini != nullptr) return ListaChavesIni(ini, buffer, tamanho);
    memset(buffer, 0, static_cast<size_t>(tamanho));
    return 0;
  }
  std::string texto;
  // No AchaSecao here: the search starts at the top of the file, and AchaChave ends it at the
  // first "[" or "{" line.
  bool achou = ini != nullptr && AchaChave(ini, chave, texto);
  FechaArquivoIni(ini);
  return EntregaValor(achou, texto, padrao, buffer, tamanho);
}

int ListaSecoesIni(char* buffer, int tamanho, const char* arquivo) {
  if (buffer == nullptr || tamanho <= 0) return 0;
  // Cleared before the open, so the caller has a valid empty list even when the file can't be
  // opened. AcrescentaNome also relies on these zeros for the NUL that ends the list.
  memset(buffer, 0, static_cast<size_t>(tamanho));
  ArquivoIni* ini = AbreArquivoIni(arquivo, 0);
  if (ini == nullptr) return 0;
  FechaAoSair fecha{ini};
  int usado = 0;
  std::string linha;
  while (ini->Linha(linha)) {
    std::string_view t = Apara(linha);
    if (!ComecaCom(t, '[')) continue;
    // Text after the bracket is ignored: "[ABC] x" is listed as ABC, though EhCabecalho does not
    // take that line for a header.
    size_t fim = t.find(']');
    if (fim == std::string_view::npos) continue;
    if (!AcrescentaNome(t.substr(1, fim - 1), buffer, tamanho, usado)) break;
  }
  // Counts the NUL of each name but not the one that ends the list: "A" and "BC" give 2 + 3 = 5.
  return usado;
}

int ListaChavesIni(ArquivoIni* ini, char* buffer, int tamanho) {
  // Takes over the file before the checks below, so it is closed on every return. Callers must not
  // use or close `ini` afterwards.
  FechaAoSair fecha{ini};
  if (buffer == nullptr || tamanho <= 0) return 0;
  memset(buffer, 0, static_cast<size_t>(tamanho));
  if (ini == nullptr) return 0;
  int usado = 0;
  std::string linha;
  while (ini->Linha(linha)) {
    std::string_view t = Apara(linha);
    if (ComecaCom(t, '[')) break;
    size_t igual = t.find('=');
    if (igual == std::string_view::npos) continue;
    if (!AcrescentaNome(Apara(t.substr(0, igual)), buffer, tamanho, usado)) break;
  }
  return usado;
}

int ApagaChaveIni(const char* secao, const char* chave, const char* arquivo) {
  if (secao == nullptr) return 0;
  ArquivoIni* ini = AbreArquivoIni(arquivo, 1);
  if (ini == nullptr) return 0;
  FechaAoSair fecha{ini};
  std::vector<std::string> linhas;
  if (!LeParaReescrita(ini, linhas)) return 0;
  // The line that names the section moves kAntes to kNaSecao, or to kRemovendo when the whole
  // section goes; kDepois copies the rest unchanged.
  enum { kAntes, kNaSecao, kRemovendo, kDepois } estado = kAntes;
  bool achou = false;
  std::string texto;
  for (const std::string& linha : linhas) {
    std::string_view t = Apara(linha);
    switch (estado) {
      case kAntes:
        if (EhCabecalho(t, secao)) {
          achou = true;
          if (chave == nullptr) {
            estado = kRemovendo;
            // Within this switch `continue` goes to the next line of the file, so the current one
            // is dropped, while `break` reaches AcrescentaLinha and keeps it.
            continue;
          }
          estado = kNaSecao;
        }
        break;
      case kRemovendo:
        // The first header after the removed section ends the removal and is itself kept.
        if (!ComecaCom(t, '[')) continue;
        estado = kDepois;
        break;
      case kNaSecao: {
        // The search ends at the first range block, so a key of the same name inside a "{" block
        // is left alone.
        if (ComecaCom(t, '[') || ComecaCom(t, '{')) {
          estado = kDepois;
          break;
        }
        size_t igual = t.find('=');
        if (igual != std::string_view::npos && MesmoNome(Apara(t.substr(0, igual)), chave)) {
          estado = kDepois;
          continue;
        }
        break;
      }
      case kDepois:
        break;
    }
    AcrescentaLinha(texto, linha);
  }
  if (!achou) return 1;  // nothing to change: the file stays as it was
  if (chave != nullptr) texto = Arruma(texto);
  return GravaReescrita(ini, texto) ? 1 : 0;
}

int GravaChaveSemSecao(const char* chave, const char* valor, const char* arquivo) {
  if (chave == nullptr) return 0;
  ArquivoIni* ini = AbreArquivoIni(arquivo, 1);
  if (ini == nullptr) return 0;
  FechaAoSair fecha{ini};
  std::vector<std::string> linhas;
  if (!LeParaReescrita(ini, linhas)) return 0;
  bool feito = false;
  std::string texto;
  for (const std::string& linha : linhas) {
    std::string_view t = Apara(linha);
    size_t igual = t.find('=');
    // `feito` limits the change to the first match; later lines with the same name are copied as
    // they are.
    if (!feito && igual != std::string_view::npos) {
      std::string_view nome = Apara(t.substr(0, igual));
      if (MesmoNome(nome, chave)) {
        feito = true;
        // The line keeps its place and the spelling of the name found in the file; only the value
        // is new. A null `valor` leaves the line out, which removes the key.
        if (valor != nullptr) AcrescentaLinha(texto, std::string(nome) + "=" + valor);
        continue;
      }
    }
    AcrescentaLinha(texto, linha);
  }
  if (!feito) {
    if (valor == nullptr) return 1;  // nothing to remove and nothing to add
    AcrescentaLinha(texto, std::string(chave) + "=" + valor);
  }
  return GravaReescrita(ini, Arruma(texto)) ? 1 : 0;
}

// ---- In-memory image ---------------------------------------------------------------------

int InicializaIniMemoria(ImagemIni* imagem, int32_t tamanho_inicial, int32_t incremento) {
  if (imagem == nullptr) return 1;
  // Clears the fields before the checks, so a failed start leaves a null buffer that the other
  // functions recognise. It also forgets a buffer the image still holds, so write out an image in
  // use with GravaIniMemoria first.
  memset(imagem, 0, sizeof *imagem);
  if (tamanho_inicial < 0 || incremento < 0) return 1;
  imagem->buffer = static_cast<unsigned char*>(AlocaMemoria(static_cast<size_t>(tamanho_inicial)));
  if (imagem->buffer == nullptr) return 1;
  imagem->capacidade = tamanho_inicial;
  imagem->incremento = incremento;
  return 0;
}

void IncluiChaveIniMemoria(ImagemIni* imagem, const char* secao, const char* chave,
                           const char* valor) {
  // After a failure further keys are ignored, so callers may add a whole series without checks and
  // learn the outcome from GravaIniMemoria.
  if (imagem == nullptr || imagem->falhou || imagem->buffer == nullptr || secao == nullptr ||
      chave == nullptr) {
    return;
  }
  if (valor == nullptr) valor = "";
  const int64_t ls = static_cast<int64_t>(strlen(secao));
  const int64_t lc = static_cast<int64_t>(strlen(chave));
  const int64_t lv = static_cast<int64_t>(strlen(valor));
  // 27 is two records of 12 bytes and three NULs. The section's share is counted even when the
  // section already exists, so the estimate may be high but not low. The sums are 64-bit so that
  // long texts cannot overflow them.
  const int64_t precisa = ls + lc + lv + 27;
  if (imagem->usado + precisa >= imagem->capacidade) {
    // Grows by the need plus the increment: capacity 100, need 30 and `incremento` 50 give 180.
    int64_t nova = precisa + imagem->capacidade + imagem->incremento;
    // Offsets are stored in 32 bits, so a larger buffer could not be addressed; this counts as a
    // failed allocation.
    void* maior = nova <= std::numeric_limits<int32_t>::max()
                      ? RealocaMemoria(imagem->buffer, static_cast<size_t>(nova))
                      : nullptr;
    if (maior == nullptr) {
      imagem->falhou = 1;
      imagem->erro = TLX_INI_ERRO_IMAGEM;
      return;
    }
    imagem->buffer = static_cast<unsigned char*>(maior);  // the new part comes zero-filled
    imagem->capacidade = static_cast<int32_t>(nova);
  }
  // Taken only after the buffer may have moved; a pointer from before would still point to the old
  // block.
  unsigned char* b = imagem->buffer;
  // The section, or a new one at the end linked from the last.
  int32_t achada = -1;
  int32_t ultima = -1;
  if (imagem->usado > 0) {
    for (int32_t s = 0;;) {
      // Case is ignored, so "Geral" and "GERAL" share one section, under the spelling that came
      // first.
      if (MesmoNome(Texto(imagem, s), secao)) {
        achada = s;
        break;
      }
      ultima = s;
      s = static_cast<int32_t>(QD_LoadUInt32Le(b + s + 8));
      if (s == 0) break;
    }
  }
  if (achada < 0) {
    achada = imagem->usado;
    // A section record holds the offsets of its name, its first key and the next section, with the
    // name right behind. In an empty image, section "A" goes to 0, its name to 12, and `usado`
    // becomes 14.
    QD_PutInt32Le(b + achada, achada + 12);
    QD_PutInt32Le(b + achada + 4, 0);
    QD_PutInt32Le(b + achada + 8, 0);
    memcpy(b + achada + 12, secao, static_cast<size_t>(ls) + 1);
    if (ultima >= 0) QD_PutInt32Le(b + ultima + 8, achada);
    imagem->usado += static_cast<int32_t>(12 + ls + 1);
  }
  // The key record at the end, linked after the section's last key.
  int32_t registro = imagem->usado;
  // A key record holds the offsets of its name, its value and the next key. Going on from `usado`
  // 14, key "B" with value "1" has its record at 14, its name at 26 and its value at 28, and
  // `usado` ends at 30. Records can start at any offset, so the fields go through the QD_ calls
  // and not through int32_t pointers.
  QD_PutInt32Le(b + registro, registro + 12);
  QD_PutInt32Le(b + registro + 4, static_cast<int32_t>(registro + 12 + lc + 1));
  QD_PutInt32Le(b + registro + 8, 0);
  memcpy(b + registro + 12, chave, static_cast<size_t>(lc) + 1);
  memcpy(b + registro + 12 + lc + 1, valor, static_cast<size_t>(lv) + 1);
  // Repeated names are not looked for here: each call adds a record at the end of the chain, and
  // that order lets TextoImagemIni pick the last value.
  auto k = static_cast<int32_t>(QD_LoadUInt32Le(b + achada + 4));
  if (k == 0) {
    QD_PutInt32Le(b + achada + 4, registro);
  } else {
    while (QD_LoadUInt32Le(b + k + 8) != 0) k = static_cast<int32_t>(QD_LoadUInt32Le(b + k + 8));
    QD_PutInt32Le(b + k + 8, registro);
  }
  imagem->usado += static_cast<int32_t>(12 + lc + 1 + lv + 1);
}

void IncluiChaveIniMemoriaInt(ImagemIni* imagem, const char* secao, const char* chave, int valor) {
  char texto[16];
  snprintf(texto, sizeof texto, "%d", valor);
  IncluiChaveIniMemoria(imagem, secao, chave, texto);
}

// Gives 0 when written, 1 when the write failed or an argument is null, 2 when there is nothing to
// write, and the image's own error if adding a key had failed. `erro` receives the system error of
// the last attempt, or 0.
int GravaIniMemoria(ImagemIni* imagem, const char* arquivo, int* erro) {
  if (erro != nullptr) *erro = 0;
  if (imagem == nullptr) return 1;
  int resultado;
  // Tested first, so an image that lost keys is not written in part.
  if (imagem->falhou) {
    resultado = imagem->erro;
  } else if (imagem->usado <= 0 || imagem->buffer == nullptr) {
    resultado = 2;
  } else if (arquivo == nullptr) {
    resultado = 1;
    if (erro != nullptr) *erro = EINVAL;
  } else {
    resultado = 1;
    for (int tentativa = 0; tentativa < kTentativasImagem; ++tentativa) {
      if (tentativa > 0) sched_yield();
      // Each failed attempt leaves its own audit record, so one call can leave up to five.
      int e = GravaImagemIni(imagem, arquivo);
      if (erro != nullptr) *erro = e;
      if (e == 0) {
        resultado = 0;
        break;
      }
    }
  }
  // The image is spent whatever the result. With the buffer null, later additions are ignored
  // until InicializaIniMemoria is called again.
  LiberaMemoria(imagem->buffer);
  imagem->buffer = nullptr;
  return resultado;
}

// ---- [MORVO] accessors -------------------------------------------------------------------

int AbrePerfil(const char* arquivo) {
  // There is one name for the whole process: a second open replaces the first, and both get the
  // same handle value.
  g_perfilNome = arquivo != nullptr ? arquivo : "";
  return TLX_PERFIL_HANDLE;
}

int LePerfilString(int handle, const char* secao, const char* chave, const char* padrao,
                   char* buffer, int tamanho) {
  if (buffer == nullptr || tamanho <= 0) return 0;
  uint32_t n = 0;
  if (handle == TLX_PERFIL_HANDLE && !g_perfilNome.empty()) {
    // Asks with an empty default, so that 0 means "missing or empty" and both cases take `padrao`
    // below.
    n = PLAT_ProfileGetString(secao, chave, "", buffer, static_cast<uint32_t>(tamanho),
                              g_perfilNome.c_str());
  }
  if (n == 0) n = static_cast<uint32_t>(CopiaCorta(padrao != nullptr ? padrao : "", buffer,
                                                   tamanho));
  // The count includes the NUL: "abc" gives 4 and an empty result gives 1. Only an unusable buffer
  // gives 0.
  return static_cast<int>(n) + 1;
}

int GravaPerfilString(int handle, const char* secao, const char* chave, const char* texto) {
  if (handle != TLX_PERFIL_HANDLE || g_perfilNome.empty()) return 0;
  return PLAT_ProfileWriteString(secao, chave, texto, g_perfilNome.c_str()) == 0 ? 1 : 0;
}

int FechaPerfil(int /*handle*/) {
  g_perfilNome.clear();
  return 1;
}

int LeUltimaData(int32_t* data) {
  // The mutex is not recursive: these accessors must not call one another while holding it.
  std::lock_guard<std::mutex> trava(g_perfilMutex);
  char texto[32];
  if (!LeMorvo("ULTIMADATA", texto, sizeof texto)) return 0;
  // A null `data` only asks whether the value exists. When it is missing, `*data` is not touched.
  if (data != nullptr) *data = ConverteInt(texto);
  return 1;
}

int GravaUltimaData(int32_t data) {
  std::lock_guard<std::mutex> trava(g_perfilMutex);
  char texto[16];
  snprintf(texto, sizeof texto, "%d", static_cast<int>(data));
  return GravaMorvo("ULTIMADATA", texto);
}

int LeCoordenadas(int32_t* abscissa, int32_t* ordenada) {
  // One lock covers both reads, so another thread using GravaCoordenadas cannot change the pair in
  // between.
  std::lock_guard<std::mutex> trava(g_perfilMutex);
  char texto[32];
  int x = LeMorvo("ABSCISSA", texto, sizeof texto);
  // Each coordinate falls back by itself, to 60 here and to 25 below, so both outputs are set even
  // when the result is 0; 1 means that both were found.
  if (abscissa != nullptr) *abscissa = x ? ConverteInt(texto) : 60;
  int y = LeMorvo("ORDENADA", texto, sizeof texto);
  if (ordenada != nullptr) *ordenada = y ? ConverteInt(texto) : 25;
  return x && y ? 1 : 0;
}

int GravaCoordenadas(int32_t abscissa, int32_t ordenada) {
  std::lock_guard<std::mutex> trava(g_perfilMutex);
  char texto[16];
  snprintf(texto, sizeof texto, "%d", static_cast<int>(abscissa));
  if (!GravaMorvo("ABSCISSA", texto)) return 0;
  snprintf(texto, sizeof texto, "%d", static_cast<int>(ordenada));
  return GravaMorvo("ORDENADA", texto);
}

int LeTabLog(char* texto) {
  if (texto == nullptr) return 0;
  std::lock_guard<std::mutex> trava(g_perfilMutex);
  // No size is passed in, so the caller's buffer must hold TLX_TAM_TAB_LOG bytes.
  return LeMorvo("TAB_LOG", texto, TLX_TAM_TAB_LOG);
}

int GravaTabLog(const char* texto) {
  if (texto == nullptr) return 0;
  std::lock_guard<std::mutex> trava(g_perfilMutex);
  // Cut to what LeTabLog can read back with its NUL. strnlen also stops at that limit, so a full
  // buffer without a NUL is not read past it.
  return GravaMorvo("TAB_LOG", std::string(texto, strnlen(texto, TLX_TAM_TAB_LOG - 1)).c_str());
}

int LeTabAudit(char* texto) {
  if (texto == nullptr) return 0;
  std::lock_guard<std::mutex> trava(g_perfilMutex);
  // As in LeTabLog, the size is assumed: the buffer must hold TLX_TAM_TAB_AUDIT bytes.
  return LeMorvo("TAB_AUDIT", texto, TLX_TAM_TAB_AUDIT);
}

int GravaTabAudit(const char* texto) {
  if (texto == nullptr) return 0;
  std::lock_guard<std::mutex> trava(g_perfilMutex);
  // One byte less than the size LeTabAudit reads with, which leaves room for its NUL.
  return GravaMorvo("TAB_AUDIT",
                    std::string(texto, strnlen(texto, TLX_TAM_TAB_AUDIT - 1)).c_str());
}

}  // extern "C"
