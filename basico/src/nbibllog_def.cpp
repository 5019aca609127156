// nbibllog_def: the transaction log's definition, layouts, NSU numbering, file names and the
// file-level helpers the access operations share.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "chavemestra.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "espelho.h"
#include "espelho_registro.h"
#include "mascara_cartao.h"
#include "nbibllog_interno.h"
#include "qd_byteorder.h"
#include "qd_filelock.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "tracebasico.h"

namespace nbl {

// The definition in force. DefineEstruturaLogMorvo builds a new one aside and puts it here whole,
// and DefineCamposEspelhoComplemento changes its mirror regions in place. The offsets and sizes in
// it were checked against the record sizes before it got here, so the helpers below index records
// with them without checking again.
Definicao g_def;
QD_MUTEX g_mutexLog;  // zero-filled: a lazily made recursive mutex

namespace {

bool g_modo500k = false;  // for the definitions that follow HabilitaLog500k

const char *Conflog() { return PathRelativoRaiz(NBIBLLOG_CONFLOG); }

// The extension ends up in a file name, so only one to three ASCII letters or digits pass: no dot,
// separator or space. strnlen stops at 4 bytes, enough to tell that a text is too long without
// reading to its end.
bool ExtensaoValida(const char *ext) {
  if (ext == nullptr) return false;
  size_t n = strnlen(ext, 4);
  if (n == 0 || n > 3) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = ext[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  }
  return true;
}

// DDMMYYYY with month 1-12, day within the month (29 for February) and a year after 2001,
// into YYYYMMDD.
bool ConverteDataInicio(const char *ddmmyyyy, char saida[9]) {
  // Every character must be a digit before the fixed-width reads: "15032024" gives 15, 3 and 2024
  // and comes out as "20240315", a form in which comparing text compares dates.
  if (strlen(ddmmyyyy) != 8 || !SoDigitos(ddmmyyyy, 8)) return false;
  uint64_t campos[3] = {};
  LeDecimalFixo(ddmmyyyy, 2, &campos[0]);
  LeDecimalFixo(ddmmyyyy + 2, 2, &campos[1]);
  LeDecimalFixo(ddmmyyyy + 4, 4, &campos[2]);
  const int dia = static_cast<int>(campos[0]);
  const int mes = static_cast<int>(campos[1]);
  const int ano = static_cast<int>(campos[2]);
  static const int kDias[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mes < 1 || mes > 12 || dia < 1 || dia > kDias[mes - 1] || ano <= 2001) return false;
  TextoData(saida, ano, mes, dia);
  return true;
}

// Chooses the layout; true on success.
bool IdentificaTipoLog(Definicao *d, uint32_t flags, int32_t rede, char *erro) {
  // The layout type comes from one of three sources: the 500k mode, which fixes it at 4; the
  // caller's flags; or, with flags 0, the configuration. The same type then picks the layout bits
  // in the switch, and the start date is converted only for layouts with a directory per merchant.
  char secaoRede[32];
  snprintf(secaoRede, sizeof secaoRede, "LogRede_%03d", static_cast<int>(rede));
  char dataTexto[32] = "01012002";
  int32_t tipo = -1;
  if (d->modo500k) {
    if (flags != 7) {
      char texto[256];
      snprintf(texto, sizeof texto, "FlagsControle invalido. Encontrado %08lx",
               static_cast<unsigned long>(flags));
      if (erro != nullptr) snprintf(erro, 256, "%s", texto);
      Mensagem("IdentificaTipoLog", "%s", texto);
      return false;
    }
    tipo = 4;
    QD_InifileGetString(secaoRede, "DataInicio500k", "01012002", dataTexto, sizeof dataTexto,
                        Conflog());
  } else if (flags != 0) {
    if (flags >= 32) {
      char texto[256];
      snprintf(texto, sizeof texto, "FlagsControle invalido. Encontrado %08x", flags);
      if (erro != nullptr) snprintf(erro, 256, "%s", texto);
      Mensagem("IdentificaTipoLog", "%s", texto);
      return false;
    }
    // The tests go from the most specific layout to the least: the terminal bit wins whatever
    // other bits come with it, and type 2 takes what none of the tests above it claimed. On this
    // path dataTexto keeps its initial 01012002.
    if (flags & NBIBLLOG_POR_TERMINAL)
      tipo = 5;
    else if ((flags & 3) == 3)
      tipo = 4;
    else if (flags & NBIBLLOG_POR_EMPRESA)
      tipo = 3;
    else
      tipo = 2;
  } else {
    // Remembers the section the type is looked up in, so that DataInicio is read from the same
    // one: a network with its own TipoLog also uses its own start date, and the others share that
    // of "Log".
    const char *secao = secaoRede;
    tipo = QD_InifileGetInt(secaoRede, "TipoLog", -1, Conflog());
    if (tipo == -1) {
      secao = "Log";
      tipo = QD_InifileGetInt("Log", "TipoLog", -1, Conflog());
      if (tipo == -1) {
        // Last resort, the general configuration, where only types 1 and 2 are accepted. A missing
        // key reads as 1; another value leaves the type at -1, which the switch refuses.
        int32_t geral = QD_InifileGetInt("Log", "TipoLog", 1, PathRelativoRaiz(NBIBLLOG_GERAL001));
        if (geral == 1 || geral == 2) tipo = geral;
      }
    }
    QD_InifileGetString(secao, "DataInicio", "01012002", dataTexto, sizeof dataTexto, Conflog());
  }

  switch (tipo) {
    case 1:
      d->layout = 0;
      break;
    case 2:
      d->layout = NBIBLLOG_POR_REDE;
      Mensagem("IdentificaTipoLog", "Log por rede");
      break;
    case 3:
      d->layout = NBIBLLOG_POR_EMPRESA;
      Mensagem("IdentificaTipoLog", "Log por empresa");
      break;
    case 4:
      d->layout = NBIBLLOG_POR_EMPRESA | NBIBLLOG_POR_REDE;
      Mensagem("IdentificaTipoLog", "Log por empresa/rede");
      break;
    case 5:
      d->layout = NBIBLLOG_POR_EMPRESA | NBIBLLOG_POR_REDE | NBIBLLOG_POR_TERMINAL;
      Mensagem("IdentificaTipoLog", "Log por terminal");
      break;
    default:
      Mensagem("IdentificaTipoLog", "TipoLog invalido");
      return false;
  }

  // Every per-merchant layout compares days with its start date, so a date that is not a real
  // day would make the layout of a day arbitrary.
  if (d->layout & NBIBLLOG_POR_EMPRESA) {
    char convertida[9];
    if (!ConverteDataInicio(dataTexto, convertida)) {
      Mensagem("IdentificaTipoLog", "Data config log invalida");
      return false;
    }
    // Nine bytes: the eight digits and the terminator that strcmp in LayoutDoDia relies on. The
    // start date goes to the field of the mode in use.
    memcpy(d->modo500k ? d->dataInicio500k : d->dataInicio, convertida, 9);
    if (d->modo500k) memcpy(d->dataInicio, "20020101", 9);
    std::string empresas = std::string(d->pathLogs) + "/empresas";
    QD_DirCreate(empresas.c_str(), 1);
  }
  return true;
}

// Rebuilds the list of complement regions that go to the mirror: a prefix from offset 0, then the
// offset and size pairs of the caller. Each is cut to the complement, so EspelhaRegistro can use
// them unchecked: with a complement of 100 bytes, the pair 90, 20 becomes 10 bytes at 90. Without
// a complement the list stays empty.
void DefineRegioes(Definicao *d, uint32_t primeiro, va_list *pares) {
  d->regioes.clear();
  if (!d->complemento) return;
  const uint32_t tc = d->tamComplemento;
  // The type bits travel in the high part of no separate argument but in the size itself, so they
  // are taken off before it is used as a length. The prefix ignores them and is never masked as a
  // card.
  primeiro &= ~ESPELHO_REGIAO_TIPOS;
  if (primeiro > 0) d->regioes.push_back({0, std::min(primeiro, tc), false});
  if (pares == nullptr) return;
  for (;;) {
    // Offset 0 ends the list, so a region that starts at 0 can only be given as the prefix. The
    // values must be passed as unsigned int, the type va_arg reads.
    uint32_t off = va_arg(*pares, unsigned int);
    if (off == 0) break;
    uint32_t tam = va_arg(*pares, unsigned int);
    const uint32_t tipo = tam & ESPELHO_REGIAO_TIPOS;
    tam &= ~ESPELHO_REGIAO_TIPOS;
    // Both values of the pair have been read by now, so skipping it leaves the list aligned on the
    // next offset. The loop goes on to the terminator even when the table is full.
    if (d->regioes.size() >= kMaxRegioes) continue;
    // An offset at or beyond the end is dropped here, which also keeps the unsigned tc - off below
    // from wrapping.
    if (tam == 0 || off >= tc) continue;
    const bool cartao = (tipo & ESPELHO_REGIAO_CARTAO_COMPACTADO) != 0;
    d->regioes.push_back({off, std::min(tam, tc - off), cartao});
  }
}

// Takes only '0' to '9' and 'A' to 'F', which is what MascaraCartaoCompactado passes once it has
// turned each '*' into 'F'.
uint8_t ValorNibble(char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); }

// The mirror copy of a packed card number: its digits (up to the first 'F' nibble) keep the
// first 6 and the last 4, the ones between become 'F'.
void MascaraCartaoCompactado(uint8_t *bytes, uint32_t tamanho) {
  // Unpacks two hexadecimal digits per byte, masks them as text and packs them again in place.
  // Sixteen digits in eight bytes, 12 34 56 78 90 12 34 56, come out as 12 34 56 FF FF FF 34 56.
  static const char kHexa[] = "0123456789ABCDEF";
  std::string texto(2 * static_cast<size_t>(tamanho), 'F');
  for (uint32_t i = 0; i < tamanho; ++i) {
    texto[2 * i] = kHexa[bytes[i] >> 4];
    texto[2 * i + 1] = kHexa[bytes[i] & 0x0F];
  }
  // The number ends at its first 'F' filler. When there is none, find gives npos and the minimum
  // makes the whole text the number.
  const size_t digitos = std::min(texto.find('F'), texto.size());
  MascaraTrechoCartao(texto.data(), digitos, 6, 4);
  for (uint32_t i = 0; i < tamanho; ++i) {
    const char alto = texto[2 * i] == '*' ? 'F' : texto[2 * i];
    const char baixo = texto[2 * i + 1] == '*' ? 'F' : texto[2 * i + 1];
    bytes[i] = static_cast<uint8_t>(ValorNibble(alto) << 4 | ValorNibble(baixo));
  }
  // The text held the card number in the clear, so it is wiped before its memory is released.
  QD_MemWipe(texto.data(), texto.size());
}

void DefineRegioesFixas(Definicao *d, uint32_t primeiro) { DefineRegioes(d, primeiro, nullptr); }

}  // namespace

void Mensagem(const char *funcao, const char *formato, ...) {
  va_list args;
  va_start(args, formato);
  TraceEscreveMensagemV(kCategoria, funcao, kFonte, 0, formato, args);
  va_end(args);
}

// The layout belongs to a day, not to the whole log, so days on either side of a start date can
// live in different directories. In 500k mode with a start of "20240310", "20240309" has no split
// by network and "20240310" has it. The strings must be YYYYMMDD for strcmp to order them by date.
LayoutDia LayoutDoDia(const char *dia8) {
  LayoutDia l;
  if (g_def.modo500k) {
    const bool depois = strcmp(dia8, g_def.dataInicio500k) >= 0;
    l.empresa = true;
    l.terminal = (g_def.layout & NBIBLLOG_POR_TERMINAL) != 0 && !depois;
    l.rede = depois;
  } else {
    l.empresa = (g_def.layout & NBIBLLOG_POR_EMPRESA) != 0 && strcmp(dia8, g_def.dataInicio) >= 0;
    l.terminal = (g_def.layout & NBIBLLOG_POR_TERMINAL) != 0;
    l.rede = (g_def.layout & NBIBLLOG_POR_REDE) != 0;
  }
  return l;
}

bool ModoRede(const LayoutDia &l) { return l.rede && strcasecmp(g_def.extensao, "dat") == 0; }

// Zero means no offset. In 500k mode its own offset comes first, and the ordinary one applies when
// that is zero or was refused by the definition.
uint32_t OffsetNsuAtual() {
  if (!g_def.offsetHabilitado) return 0;
  if (g_def.modo500k && g_def.offsetNsu500k != 0) return g_def.offsetNsu500k;
  return g_def.offsetNsu;
}

// Searches never start at record 0, which NsuDoRegistro also refuses: without an offset the first
// record is 1.
uint32_t PrimeiroRegistroProcura() {
  uint32_t off = OffsetNsuAtual();
  return off > 0 ? off : 1;
}

std::string ExtensaoRede() {
  char ext[16];
  snprintf(ext, sizeof ext, "%03u", static_cast<unsigned>(g_def.rede));
  return ext;
}

// Takes only MMDD from the date: prefix "X", day "20240315" and extension "dat" give "X0315.dat".
// The year is not in the name, so the same day of two years maps to the same name.
std::string NomeArquivo(const char *prefixo, const char *dia8, const char *ext) {
  std::string s = prefixo;
  s.append(dia8 + 4, 4);
  s += '.';
  s += ext;
  return s;
}

// Returns 0, NBIBLLOG_SEM_TERMINAL when the day's layout needs a terminal and none was given, or
// -QD_EINVAL for a code that cannot be part of a path. The directory text is built as it goes, so
// after -QD_EINVAL it may hold only the first part of the path and must not be used.
int MontaDiretorioDia(std::string *dir, const char *dia8, const char *empresa,
                      const char *terminal, bool criar) {
  const LayoutDia l = LayoutDoDia(dia8);
  if (l.terminal && (terminal == nullptr || terminal[0] == '\0')) return NBIBLLOG_SEM_TERMINAL;
  *dir = g_def.pathLogs;
  if (l.empresa) {
    // The code becomes a directory name, so it is checked before it is joined to the path. It may
    // fill its 8 bytes without a terminator, hence the strnlen in the append.
    if (ValidaCodigoCaminho(empresa, 8) != 0) return -QD_EINVAL;
    *dir += "/empresas/";
    dir->append(empresa, strnlen(empresa, 8));
  }
  if (l.terminal) {
    if (ValidaCodigoCaminho(terminal, 8) != 0) return -QD_EINVAL;
    *dir += '/';
    dir->append(terminal, strnlen(terminal, 8));
  }
  if (criar) QD_DirCreate(dir->c_str(), 1);
  return 0;
}

// Accepts files that were never opened and may be called again, since both pointers are null
// afterwards.
void FechaArquivosDia(ArquivosDia *a) {
  if (a->principal != nullptr) QD_FileClose(&a->principal);
  if (a->complemento != nullptr) QD_FileClose(&a->complemento);
  a->principal = nullptr;
  a->complemento = nullptr;
}

// Returns 0 only when every byte was written. After a failure, part of the data may already be in
// the file.
QD_STATUS GravaTudo(QD_FILE *f, const void *dados, uint32_t tamanho, int64_t posicao) {
  const uint8_t *p = static_cast<const uint8_t *>(dados);
  uint32_t feito = 0;
  QD_STATUS st = QD_EIO;
  // A short write continues where it stopped; a write that stores nothing counts as a failed
  // try, so the loop always ends.
  for (uint32_t tentativa = 0; tentativa < NBIBLLOG_TENTATIVAS_ES && feito < tamanho;) {
    uint32_t n = 0;
    // Source and position advance together: if 60 of 100 bytes were stored, the next call writes
    // the other 40 at posicao + 60. Failed tries add up over the whole call; progress does not
    // reset them.
    st = QD_FileObjWriteAtFixo(f, &n, p + feito, tamanho - feito, posicao + feito);
    if (st == 0 && n == 0) st = QD_EIO;
    if (st != 0) {
      ++tentativa;
      continue;
    }
    feito += n;
  }
  if (feito < tamanho) return st != 0 ? st : QD_EIO;
  return 0;
}

namespace {

// Reads with the log's retries; `fimDefinitivo`: a record ending beyond the end of the file is
// reported at once (QD_ENODATA) rather than retried.
QD_STATUS LeComTentativas(QD_FILE *f, void *dados, uint32_t tamanho, int64_t posicao,
                          bool fimDefinitivo) {
  QD_STATUS st = QD_EIO;
  for (uint32_t tentativa = 0; tentativa < NBIBLLOG_TENTATIVAS_ES; ++tentativa) {
    if (tentativa > 0) PausaTentativa(NBIBLLOG_PAUSA_LEITURA_MS);
    // Each try reads the record again from its first byte, so what is returned with success comes
    // whole from a single try and never joins halves of two.
    uint8_t *p = static_cast<uint8_t *>(dados);
    uint32_t feito = 0;
    st = 0;
    while (feito < tamanho) {
      uint32_t n = 0;
      st = QD_FileObjReadAtFixo(f, &n, p + feito, tamanho - feito, posicao + feito);
      if (st != 0) break;
      if (n == 0) {
        st = QD_ENODATA;  // the record ends beyond the end of the file
        break;
      }
      feito += n;
    }
    if (st == 0) return 0;
    if (fimDefinitivo && st == QD_ENODATA) return st;
  }
  return st;
}

}  // namespace

// Retries even a record that ends beyond the end of the file, which gives one still being appended
// time to become complete.
QD_STATUS LeTudo(QD_FILE *f, void *dados, uint32_t tamanho, int64_t posicao) {
  return LeComTentativas(f, dados, tamanho, posicao, false);
}

// For callers to whom a record beyond the end is an answer, not a passing failure: QD_ENODATA
// comes back without the pauses. Other errors are still retried.
QD_STATUS LeRegistroPresente(QD_FILE *f, void *dados, uint32_t tamanho, int64_t posicao) {
  return LeComTentativas(f, dados, tamanho, posicao, true);
}

// The next record number is the file size divided by the record size, so nothing is reserved: two
// callers at once would get the same number. The caller must hold the append lock from here until
// its record is written, as RegravaSlot does. tamRegistro must not be zero.
QD_STATUS ProximoRegistro(QD_FILE *f, uint32_t tamRegistro, uint32_t *registro) {
  int64_t tam = 0;
  QD_STATUS st = QD_FileObjGetSize(f, &tam);
  if (st != 0) return st;
  uint64_t q = static_cast<uint64_t>(tam) / tamRegistro;
  uint64_t resto = static_cast<uint64_t>(tam) % tamRegistro;
  if (resto != 0) {
    // A torn record at the end: padded with zeros up to the next boundary and left unused.
    static const uint8_t zeros[32768] = {};
    // With records of 100 bytes and a size of 250, 50 zeros go in at 250, record 2 stays unused
    // and the number returned is 3. Without the padding the next record would start off its
    // boundary.
    uint64_t falta = tamRegistro - resto;
    int64_t pos = tam;
    while (falta > 0) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(falta, sizeof zeros));
      st = GravaTudo(f, zeros, n, pos);
      if (st != 0) return st;
      pos += n;
      falta -= n;
    }
    q += 1;
  }
  // Record numbers and links are 32 bits wide; a larger count would be cut and name another
  // record.
  if (q > 0xFFFFFFFFull) return QD_EFBIG;
  *registro = static_cast<uint32_t>(q);
  return 0;
}

// Scrambles the protected field in place, so callers that still need the plain record pass a copy.
// A size of zero means the definition has no such field.
void EmbaralhaPrincipal(uint8_t *r) {
  if (g_def.tamProt > 0) EmbaralhaCampoNumerico(reinterpret_cast<char *>(r + g_def.offProt), g_def.tamProt);
}
void DesembaralhaPrincipal(uint8_t *r) {
  if (g_def.tamProt > 0)
    DesembaralhaCampoNumerico(reinterpret_cast<char *>(r + g_def.offProt), g_def.tamProt);
}
void EmbaralhaComplemento(uint8_t *c) {
  if (g_def.tamProtC > 0)
    EmbaralhaCampoNumerico(reinterpret_cast<char *>(c + g_def.offProtC), g_def.tamProtC);
}
void DesembaralhaComplemento(uint8_t *c) {
  if (g_def.tamProtC > 0)
    DesembaralhaCampoNumerico(reinterpret_cast<char *>(c + g_def.offProtC), g_def.tamProtC);
}

// The link is four little-endian bytes whatever the machine. The definition has already checked
// that they fit in the record.
uint32_t LeLink(const uint8_t *r) { return QD_LoadUInt32Le(r + g_def.offsetLink); }

void PoeLink(uint8_t *r, uint32_t link) { QD_PutUInt32Le(r + g_def.offsetLink, link); }

// Returns 1 only when the record says it has a complement and it could not be read. A 0 alone does
// not mean that destino was filled from the file: *lido tells that. When there is nothing to read,
// destino is left untouched, except that link 0 fills it with zeros.
int LeComplementoDe(QD_FILE *complemento, const uint8_t *registro, void *destino, bool *lido) {
  *lido = false;
  if (destino == nullptr || !g_def.complemento || g_def.temComplemento == nullptr) return 0;
  if (!g_def.temComplemento(registro)) return 0;
  const uint32_t link = LeLink(registro);
  if (link == 0) {
    memset(destino, 0, g_def.tamComplemento);
    return 0;
  }
  if (complemento == nullptr) return 1;
  // A link is a record number in the complement file: link 3 with complements of 200 bytes is read
  // at byte 600.
  const int64_t pos = static_cast<int64_t>(link) * g_def.tamComplemento;
  if (LeRegistroPresente(complemento, destino, g_def.tamComplemento, pos) != 0) {
    memset(destino, 0, g_def.tamComplemento);  // nothing of a torn record reaches the caller
    return 1;
  }
  DesembaralhaComplemento(static_cast<uint8_t *>(destino));
  *lido = true;
  return 0;
}

// Works on copies, so the caller's record and complement stay in the clear and unmasked. The
// complement goes along only if the definition has mirror regions; otherwise the main record goes
// alone.
void EspelhaRegistro(uint16_t operacao, const char *dia8, const char *empresa, const char *nsu,
                     const uint8_t *registro, const uint8_t *complemento) {
  if (!EspelhoHabilitado()) return;
  // The protected fields travel in their stored (scrambled) form.
  std::vector<uint8_t> reg(registro, registro + g_def.tamRegistro);
  EmbaralhaPrincipal(reg.data());
  if (complemento != nullptr && g_def.complemento && !g_def.regioes.empty()) {
    std::vector<uint8_t> comp(complemento, complemento + g_def.tamComplemento);
    EmbaralhaComplemento(comp.data());
    std::vector<uint32_t> offs, tams;
    for (const Regiao &r : g_def.regioes) {
      // The mask is applied to the one copy all regions point into, and the insertion comes after
      // the loop. So a card region that lies inside the prefix is masked in the prefix too.
      if (r.cartaoCompactado) MascaraCartaoCompactado(comp.data() + r.offset, r.tamanho);
      offs.push_back(r.offset);
      tams.push_back(r.tamanho);
    }
    InsereEspelhoLongoComplemento(operacao, 0, g_def.rede, dia8, empresa, nsu, reg.data(),
                                  g_def.tamRegistro, comp.data(), offs.data(), tams.data(),
                                  static_cast<uint32_t>(offs.size()));
    QD_MemWipe(comp.data(), comp.size());
  } else {
    InsereEspelhoLongo(operacao, 0, g_def.rede, dia8, empresa, nsu, reg.data(),
                       g_def.tamRegistro);
  }
}

// Rewrites a main record in its place, and its complement if one is given, the complement first.
// With soPrincipal the caller asks for the main record alone: if the complement would have to
// change, nothing is written, *soPrincipal becomes false and the result is still 0, so the caller
// must test it. `travado` says the caller already holds the lock on byte zero.
QD_STATUS RegravaSlot(QD_FILE *principal, QD_FILE *complemento, uint32_t registro,
                      uint8_t *dados, const uint8_t *compl_, bool travado,
                      bool *complementoGravado, bool *soPrincipal) {
  if (complementoGravado != nullptr) *complementoGravado = false;
  if (soPrincipal != nullptr) *soPrincipal = true;
  const uint32_t R = g_def.tamRegistro;
  std::vector<uint8_t> buf(dados, dados + R);
  if (g_def.complemento) {
    // The link on disk is the framework's: a caller's buffer cannot move a record onto another
    // record's complement.
    uint32_t link = 0;
    std::vector<uint8_t> atual(R);
    if (LeRegistroPresente(principal, atual.data(), R, static_cast<int64_t>(registro) * R) == 0)
      link = QD_LoadUInt32Le(atual.data() + g_def.offsetLink);
    memset(atual.data(), 0, atual.size());
    const int64_t posLink = static_cast<int64_t>(link) * g_def.tamComplemento;
    // The complement as it goes to disk, when the rewrite gives one.
    std::vector<uint8_t> c;
    // c stays empty when there is no new complement or no file to put it in, and the steps below
    // use that as their test.
    if (compl_ != nullptr && complemento != nullptr) {
      c.assign(compl_, compl_ + g_def.tamComplemento);
      EmbaralhaComplemento(c.data());
    }
    bool guardadoIgual = false;
    if (link != 0 && complemento == nullptr) {
      link = 0;
    } else if (link != 0 && !c.empty()) {
      // The stored complement, read whole, is both the check that the link names one and what a
      // rewrite that leaves it as stored is compared with.
      std::vector<uint8_t> guardado(g_def.tamComplemento);
      const QD_STATUS lido =
          LeRegistroPresente(complemento, guardado.data(), g_def.tamComplemento, posLink);
      // Only a link that points beyond the end of the file is given up, and the complement is then
      // appended. After another read error the link is kept and the complement is rewritten where
      // it is, since guardadoIgual stays false.
      if (lido == QD_ENODATA) link = 0;
      guardadoIgual = lido == 0 && memcmp(guardado.data(), c.data(), g_def.tamComplemento) == 0;
      memset(guardado.data(), 0, guardado.size());
    } else if (link != 0) {
      // With no new complement there is nothing to compare, so the size is enough to check the
      // link: link 3 with 200 bytes needs a file of at least 800.
      int64_t tamC = 0;
      if (QD_FileObjGetSize(complemento, &tamC) != 0 || posLink + g_def.tamComplemento > tamC)
        link = 0;
    }
    if (!c.empty() && soPrincipal != nullptr && (link == 0 || !guardadoIgual)) {
      memset(c.data(), 0, c.size());
      memset(buf.data(), 0, buf.size());  // the record's plain copy holds the protected field
      *soPrincipal = false;
      return 0;
    }
    if (!c.empty()) {
      QD_STATUS st = 0;
      if (link == 0) {
        // Finding the end and writing there must happen under one lock, or two appends would take
        // the same slot. When the caller holds it, this one stays empty and the release below has
        // nothing to let go.
        TRAVA_BYTE_ZERO trava = {nullptr, 0};
        if (!travado) {
          st = TravaByteZero(principal, NBIBLLOG_TENTATIVAS_TRAVA, NBIBLLOG_PAUSA_TRAVA_MS,
                             &trava);
          if (st != 0) {
            memset(c.data(), 0, c.size());
            memset(buf.data(), 0, buf.size());
            return st;
          }
        }
        st = ProximoRegistro(complemento, g_def.tamComplemento, &link);
        if (st == 0)
          st = GravaTudo(complemento, c.data(), g_def.tamComplemento,
                         static_cast<int64_t>(link) * g_def.tamComplemento);
        DestravaByteZero(&trava);
        if (complementoGravado != nullptr) *complementoGravado = true;
      } else if (!guardadoIgual) {
        // A rewrite that leaves the complement as stored (a state change of the main record)
        // costs no write, and so no commit, of the complement file.
        st = GravaTudo(complemento, c.data(), g_def.tamComplemento, posLink);
        if (complementoGravado != nullptr) *complementoGravado = true;
      }
      memset(c.data(), 0, c.size());
      // The main record is not written after a failed complement, so it never comes to name one
      // that was not stored.
      if (st != 0) {
        memset(buf.data(), 0, buf.size());
        return st;
      }
    }
    // The link goes into the copy to be stored and into the caller's buffer too, so both agree on
    // where the complement is, even if it has just been appended.
    PoeLink(buf.data(), link);
    PoeLink(dados, link);
  }
  EmbaralhaPrincipal(buf.data());
  return GravaTudo(principal, buf.data(), R, static_cast<int64_t>(registro) * R);
}

void Hoje(char dia8[9], struct tm *agora) {
  struct tm t;
  memset(&t, 0, sizeof t);
  QD_RelogioLocal(&t);
  if (agora != nullptr) *agora = t;
  // The remainders keep each number within the width of its field, so the text always fits in the
  // 8 digits.
  TextoData(dia8, (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100,
           t.tm_mday % 100);
}

// Turns MMDD into a full date no later than the current month. With today at 2024-03-15, "1220"
// gives "20231220", while "0320" gives "20240320": within the current month a later day stays in
// this year. Bad input gives NBIBLLOG_SEM_LOG_PROCURA and leaves dia8 untouched.
int DataProcura(const char *mmdd, char dia8[9]) {
  if (mmdd == nullptr || strnlen(mmdd, 5) != 4 || !SoDigitos(mmdd, 4))
    return NBIBLLOG_SEM_LOG_PROCURA;
  uint64_t mes64 = 0, dia64 = 0;
  LeDecimalFixo(mmdd, 2, &mes64);
  LeDecimalFixo(mmdd + 2, 2, &dia64);
  const int mes = static_cast<int>(mes64);
  const int dia = static_cast<int>(dia64);
  if (mes < 1 || mes > 12 || dia < 1 || dia > 31) return NBIBLLOG_SEM_LOG_PROCURA;
  struct tm agora;
  char hoje[9];
  Hoje(hoje, &agora);
  int ano = agora.tm_year + 1900;
  if (mes > agora.tm_mon + 1) --ano;
  TextoData(dia8, ano % 10000, mes, dia);
  return 0;
}

}  // namespace nbl

using namespace nbl;

// ==== NSU numbering ================================================================================

extern "C" QD_STATUS NsuDoRegistro(uint32_t registro, uint32_t diaDoMes, int32_t base,
                                   char nsu[7]) {
  if (nsu == nullptr || registro == 0) return QD_EINVAL;
  // A base of zero or more selects numbering by simple addition: record 123 with base 500000 gives
  // "500123". The limit of 499999 keeps the ranges of bases 0 and 500000 apart. A negative base
  // selects the numbering by day below.
  if (base >= 0) {
    if (registro > 499999) return QD_ERANGE;
    snprintf(nsu, 7, "%06u", (registro + static_cast<uint32_t>(base)) % 1000000u);
    return 0;
  }
  // The first two digits carry both the day and the ten thousand the record falls in. On day 5,
  // record 12345 has k = 1, so d = 5 + 31 = 36 and the NSU is "362345". From k = 3 to 8 there is
  // no room for the day: d runs from 94 to 99, and the last record is 89999.
  const uint32_t k = registro / 10000;
  uint32_t d;
  if (k <= 2)
    d = diaDoMes + 31 * k;
  else if (k <= 8)
    d = 91 + k;
  else
    return QD_ERANGE;
  if (d >= 100 || diaDoMes < 1 || diaDoMes > 31) return QD_ERANGE;
  snprintf(nsu, 7, "%02u%04u", d % 100, (registro % 10000) % 10000);
  return 0;
}

// The inverse of NsuDoRegistro, to be called with the same base. It needs no day, since the ranges
// of the first two digits do not overlap.
extern "C" QD_STATUS RegistroDoNsu(const char *nsu, int32_t base, uint32_t *registro) {
  if (nsu == nullptr || registro == nullptr || strnlen(nsu, 6) < 6 || !SoDigitos(nsu, 6))
    return QD_EINVAL;
  const uint32_t v = static_cast<uint32_t>(QD_StrAtollN(nsu, 6));
  // A number not above the base is taken as the record itself: with base 500000, both "500123" and
  // "000123" give 123.
  if (base >= 0) {
    *registro = v > static_cast<uint32_t>(base) ? v - static_cast<uint32_t>(base) : v;
    return 0;
  }
  // "362345" gives d = 36 and m = 2345; 36 lies in 32 to 62, so k = 1 and the record is 12345.
  // Above 93, d - 91 gives back the k of 3 to 8.
  const uint32_t d = v / 10000, m = v % 10000;
  uint32_t k;
  if (d <= 31)
    k = 0;
  else if (d <= 62)
    k = 1;
  else if (d <= 93)
    k = 2;
  else
    k = d - 91;
  *registro = m + 10000 * k;
  return 0;
}

// Tells whether an NSU can belong to the day; malformed text does not. In 500k mode the day is not
// in the number, so only the half of the numbering is checked: first digits from 50 up go with
// base 500000, lower ones with other bases.
extern "C" int NsuPertenceDia(const char *nsu, uint32_t diaDoMes, int32_t base, int modo500k) {
  if (nsu == nullptr || strnlen(nsu, 6) < 6 || !SoDigitos(nsu, 6)) return 0;
  uint64_t d = 0;
  LeDecimalFixo(nsu, 2, &d);
  if (modo500k) {
    if (base < 0) return 1;
    return (d >= 50) == (base == 500000) ? 1 : 0;
  }
  // Prefixes 94 to 99 carry no day, so they fit any. For the others, 5, 36 and 67 all leave
  // remainder 5, and the remainder on both sides makes day 31 match 31, 62 and 93.
  if (d > 93) return 1;
  return d % 31 == diaDoMes % 31 ? 1 : 0;
}

// ==== Definition ===================================================================================

extern "C" int DefineEstruturaLogMorvo(const T_ESTRUTURA_LOG *e, uint32_t tamanho, char *erro) {
  Moldura moldura("DefineEstruturaLogMorvo");
  if (erro != nullptr) erro[0] = '\0';
  // The size is compared before any field is read, so a caller built with another form of the
  // structure is refused. Like the other early refusals, this closes the log but leaves the
  // previous definition in g_def.
  if (tamanho != sizeof(T_ESTRUTURA_LOG) || e == nullptr) {
    if (erro != nullptr)
      snprintf(erro, 256, "TamEstruturaLog invalido. Esperado %u, encontrado %u",
               static_cast<unsigned>(sizeof(T_ESTRUTURA_LOG)), tamanho);
    EncerraLog();
    return 1;
  }
  Definicao d;
  d.modo500k = g_modo500k;
  d.offProt = e->offsetProtegido;
  d.tamProt = std::min(e->tamProtegido, kMaxProtegido);
  d.offProtC = e->offsetProtegidoCompl;
  d.tamProtC = std::min(e->tamProtegidoCompl, kMaxProtegido);
  d.compara = QD_InifileGetInt("Geral", "ComparaRegistroGravado", 0, Conflog()) != 0;
  d.offsetNsu = d.offsetNsu500k = 0;

  const char *morvocfg = PathRelativoRaiz(NBIBLLOG_MORVOCFG);
  if (QD_InifileGetInt("HorarioGMT", "PermiteHorarioGMT", 0, morvocfg) != 0) {
    int32_t tz = QD_InifileGetInt("HorarioGMT", "TimeZone", 0, morvocfg);
    if (tz < -12 || tz > 12) {
      Mensagem("DefineEstruturaLogMorvo", "TimeZone errado= %d", static_cast<int>(tz));
      d.gmt = false;
    } else {
      Mensagem("DefineEstruturaLogMorvo", "TimeZone= %d", static_cast<int>(tz));
      d.gmt = true;
      // Hours into seconds: a TimeZone of -3 gives -10800.
      d.gmtSegundos = static_cast<int64_t>(tz) * 3600;
    }
  }

  char path[260];
  QD_InifileGetString("Log", "PathLogsMorvo", NBIBLLOG_PATH_PADRAO, path, sizeof path,
                      Conflog());
  // Only a root-relative path loses its prefix; a configured absolute path stays as it is.
  const char *efetivo = strncasecmp(path, "/morvo/.", 8) == 0 ? PathRelativoRaiz(path) : path;
  if (path[0] == '\0') efetivo = PathRelativoRaiz(NBIBLLOG_PATH_PADRAO);
  snprintf(d.pathLogs, sizeof d.pathLogs, "%s", efetivo);

  if (!IdentificaTipoLog(&d, e->FlagsControle, e->rede, erro)) {
    EncerraLog();
    return 1;
  }

  if (QD_InifileGetInt("Log", "HabilitaOffsetNsu", 0, Conflog()) != 0) {
    d.offsetHabilitado = true;
    int32_t off = QD_InifileGetInt("Log", "OffsetNsu", 15000, Conflog());
    int32_t off500 = QD_InifileGetInt("Log", "OffsetNsu500K", 15000, Conflog());
    // The offset must leave room for records below the end of the numbering; a negative or
    // too large one would make every new file huge and full.
    if (off < 0 || off >= 89999 || off500 < 0 || off500 >= 499999)
      Mensagem("DefineEstruturaLogMorvo", "OffsetNsu invalido (%d/%d): ignorado",
               static_cast<int>(off), static_cast<int>(off500));
    // Each offset is judged by itself, so a bad one becomes 0 while the other stays in force. The
    // limits follow the last record of each numbering: 89998 is accepted, 89999 is not.
    d.offsetNsu = off > 0 && off < 89999 ? static_cast<uint32_t>(off) : 0;
    d.offsetNsu500k = off500 > 0 && off500 < 499999 ? static_cast<uint32_t>(off500) : 0;
  }

  d.rede = e->rede;
  if (!ExtensaoValida(e->extensao) || e->tamRegistro == 0) {
    EncerraLog();
    return 1;
  }
  snprintf(d.extensao, sizeof d.extensao, "%s", e->extensao);
  d.tamRegistro = e->tamRegistro;
  int resultado = 0;
  if (e->extComplemento != nullptr) {
    // The link must lie whole inside the main record: with 128 bytes its offset is at most 124.
    // The test for at least 4 bytes comes first so that the subtraction cannot wrap.
    const bool ok = ExtensaoValida(e->extComplemento) && e->tamComplemento > 0 &&
                    e->tamRegistro >= 4 && e->offsetLink <= e->tamRegistro - 4 &&
                    e->temComplemento != nullptr;
    if (ok) {
      d.complemento = true;
      snprintf(d.extComplemento, sizeof d.extComplemento, "%s", e->extComplemento);
      d.tamComplemento = e->tamComplemento;
      d.offsetLink = e->offsetLink;
      d.temComplemento = e->temComplemento;
      DefineRegioesFixas(&d, e->tamPrefixoEspelho);
    } else {
      // A bad complement does not stop the definition: it takes effect without one and the call
      // returns 1. A result of 1 therefore does not prove that the old definition is still in use.
      resultado = 1;
    }
  }
  // Protected fields that do not lie inside their records are not protected at all: refuse.
  if (d.tamProt > 0 && (d.offProt > d.tamRegistro || d.tamProt > d.tamRegistro - d.offProt)) {
    d.tamProt = 0;
    resultado = 1;
  }
  if (d.tamProtC > 0 && (!d.complemento || d.offProtC > d.tamComplemento ||
                         d.tamProtC > d.tamComplemento - d.offProtC)) {
    // A protected field given without a complement is dropped in silence; it counts as an error
    // only when there is a complement it does not fit.
    d.tamProtC = 0;
    if (d.complemento) resultado = 1;
  }
  // A new definition starts with no file open.
  EncerraLog();
  QD_MutexObjLock(&g_mutexLog);
  g_def = d;
  QD_MutexObjUnlock(&g_mutexLog);
  return resultado;
}

// Fills the structure for callers that do not use it. In 500k mode the flags must be 7, the one
// value IdentificaTipoLog accepts there; otherwise 0 leaves the layout to the configuration.
extern "C" int DefineEstruturaLog(const char *extensao, uint32_t tamRegistro,
                                  const char *extComplemento, uint32_t tamComplemento,
                                  uint32_t offsetLink, TEM_COMPLEMENTO_FN temComplemento,
                                  int32_t rede, uint32_t offsetProtegido, uint32_t tamProtegido,
                                  uint32_t offsetProtegidoCompl, uint32_t tamProtegidoCompl) {
  T_ESTRUTURA_LOG e;
  memset(&e, 0, sizeof e);
  e.FlagsControle = g_modo500k ? 7 : 0;
  e.extensao = extensao;
  e.tamRegistro = tamRegistro;
  e.extComplemento = extComplemento;
  e.tamComplemento = tamComplemento;
  e.offsetLink = offsetLink;
  e.temComplemento = temComplemento;
  e.rede = rede;
  e.offsetProtegido = offsetProtegido;
  e.tamProtegido = tamProtegido;
  e.offsetProtegidoCompl = offsetProtegidoCompl;
  e.tamProtegidoCompl = tamProtegidoCompl;
  e.tamPrefixoEspelho = 0;
  return DefineEstruturaLogMorvo(&e, sizeof e, nullptr);
}

extern "C" int DefineEstruturaLogBasica(const char *extensao, uint32_t tamRegistro,
                                        const char *extComplemento, uint32_t tamComplemento,
                                        uint32_t offsetLink, TEM_COMPLEMENTO_FN temComplemento,
                                        int32_t rede) {
  return DefineEstruturaLog(extensao, tamRegistro, extComplemento, tamComplemento, offsetLink,
                            temComplemento, rede, 0, 0, 0, 0);
}

// Changes only definitions made afterwards: the mode is copied into each one as it is built, so
// this must be called before DefineEstruturaLog.
extern "C" void HabilitaLog500k(int32_t habilita) { g_modo500k = habilita != 0; }

// Replaces the mirror regions of the current definition, so it must come after that definition,
// which brings its own list. With a complement of 120 bytes or more, the arguments 40u, 100u, 20u,
// 0u give 40 bytes at 0 and 20 at 100. The final 0u is required: without it the reading runs past
// the arguments.
extern "C" void DefineCamposEspelhoComplemento(uint32_t tamanho, ...) {
  Moldura moldura("DefineCamposEspelhoComplemento");
  va_list args;
  va_start(args, tamanho);
  QD_MutexObjLock(&g_mutexLog);
  DefineRegioes(&g_def, tamanho, &args);
  QD_MutexObjUnlock(&g_mutexLog);
  va_end(args);
}

// The whole complement is just a prefix of its full size, with an empty list of pairs.
extern "C" void EspelhaComplementoInteiro(void) {
  DefineCamposEspelhoComplemento(g_def.tamComplemento, 0u);
}

// A size beyond the complement is cut to it, and 0 leaves no region, so that the mirror gets the
// main record alone.
extern "C" void EspelhaInicioComplemento(uint32_t tamanho) {
  DefineCamposEspelhoComplemento(tamanho, 0u);
}
