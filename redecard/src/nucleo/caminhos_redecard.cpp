/*
 * Builds the path of a company's parameter file or a sibling of it, and reads, writes, renames,
 * copies and deletes through that path. The company code and the extension are checked while the
 * path is built, so a refused one stops an operation before it touches the disk. Writers go
 * through one helper that prepares the directory. The generation copies are a chain of renames
 * that must run from the oldest to the newest.
 */
#include "caminhos_redecard.h"

#include <stdio.h>
#include <string.h>

#include "classes_caracteres.h"
#include "qd_fileutil.h"
#include "qd_inifile.h"
#include "qd_path.h"

namespace redecard {

namespace {

constexpr size_t kTamCaminho = 512;

bool ExtensaoValida(const char *extensao) {
  // Counting up to 4 is enough to tell that an extension is longer than 3. Letters and digits
  // alone keep separators and dots out of the file name.
  const size_t n = extensao != nullptr ? strnlen(extensao, 4) : 0;
  return n >= 1 && n <= 3 && SoAlfanumericosTexto(extensao);
}

}  // namespace

QD_STATUS DiretorioRedecard(char *saida, size_t tamanho, const char *empresa) {
  // The code becomes a directory name, so it is checked before any text is formatted.
  if (ValidaCodigoCaminho(empresa, 8) != 0) return QD_EINVAL;
  const int n = snprintf(saida, tamanho, "/morvo/./config/redecard/%.8s/", empresa);
  // snprintf returns the length the whole text needs. An 8-character code makes 34 characters, so
  // a size of 34 is refused and 35 is the least that fits.
  return n < 0 || static_cast<size_t>(n) >= tamanho ? QD_ENAMETOOLONG : 0;
}

QD_STATUS CaminhoArquivoRedecard(char *saida, size_t tamanho, const LayoutRedecard *layout,
                                 const char *empresa, const char *extensao, int anterior) {
  if (!ExtensaoValida(extensao)) return QD_EINVAL;
  char dir[kTamCaminho];
  const QD_STATUS s = DiretorioRedecard(dir, sizeof dir, empresa);
  if (s != 0) return s;
  // The directory already ends in '/', so the stem follows it directly.
  const int n = snprintf(saida, tamanho, "%s%s.%s", dir,
                         anterior ? layout->radicalAnterior : layout->radicalArquivo, extensao);
  return n < 0 || static_cast<size_t>(n) >= tamanho ? QD_ENAMETOOLONG : 0;
}

int32_t LeIntIniRedecard(const LayoutRedecard *layout, const char *empresa, const char *secao,
                         const char *chave, int32_t padrao, int anterior) {
  char caminho[kTamCaminho];
  // A path that cannot be built gives the caller's default, just as if there were no value to
  // read.
  if (CaminhoArquivoRedecard(caminho, sizeof caminho, layout, empresa, "ini", anterior) != 0)
    return padrao;
  return QD_InifileGetInt(secao, chave, padrao, caminho);
}

uint32_t LeStringIniRedecard(const LayoutRedecard *layout, const char *empresa,
                             const char *secao, const char *chave, char *buffer,
                             uint32_t tamanho, const char *padrao, int anterior) {
  char caminho[kTamCaminho];
  if (CaminhoArquivoRedecard(caminho, sizeof caminho, layout, empresa, "ini", anterior) != 0) {
    // With no room at all the buffer cannot even hold a terminator, so it must not reach strlen
    // below.
    if (tamanho == 0) return 0;
    snprintf(buffer, tamanho, "%s", padrao != nullptr ? padrao : "");
    return static_cast<uint32_t>(strlen(buffer));
  }
  return QD_InifileGetString(secao, chave, padrao, buffer, tamanho, caminho);
}

// Builds the path for a writer, always with the current stem, and returns 1 when it is usable. The
// older file is therefore never written here.
static int CaminhoParaEscrita(char *caminho, size_t tamanho, const LayoutRedecard *layout,
                              const char *empresa, const char *extensao) {
  if (CaminhoArquivoRedecard(caminho, tamanho, layout, empresa, extensao, 0) != 0) return 0;
  // An existing file proves that its directory exists, so the creation is tried only when the file
  // is missing.
  if (!QD_PathExists(caminho)) {
    char dir[kTamCaminho];
    if (DiretorioRedecard(dir, sizeof dir, empresa) != 0) return 0;
    QD_DirCreate(dir, 1);
  }
  return 1;
}

int GravaIntArquivoRedecard(const LayoutRedecard *layout, const char *empresa, const char *secao,
                            const char *chave, int32_t valor, const char *extensao) {
  char caminho[kTamCaminho];
  if (!CaminhoParaEscrita(caminho, sizeof caminho, layout, empresa, extensao)) return -1;
  // The library answers non-zero for success, while these writers answer 0, so the result is
  // turned round.
  return QD_InifileWriteInt(secao, chave, valor, caminho) != 0 ? 0 : -1;
}

int GravaStringArquivoRedecard(const LayoutRedecard *layout, const char *empresa,
                               const char *secao, const char *chave, const char *texto,
                               const char *extensao) {
  char caminho[kTamCaminho];
  if (!CaminhoParaEscrita(caminho, sizeof caminho, layout, empresa, extensao)) return -1;
  return QD_InifileWriteString(secao, chave, texto, caminho) != 0 ? 0 : -1;
}

int GravaStringTabelaRedecard(const LayoutRedecard *layout, const char *empresa,
                              const char *secao, const char *chave, const char *texto,
                              const char *extensao) {
  return GravaStringArquivoRedecard(layout, empresa, secao, chave, texto, extensao);
}

int RenomeiaArquivoRedecard(const LayoutRedecard *layout, const char *empresa, const char *de,
                            const char *para) {
  char origem[kTamCaminho], destino[kTamCaminho];
  // Both names are resolved before anything is deleted, so a bad extension on either side leaves
  // both files alone.
  if (CaminhoArquivoRedecard(origem, sizeof origem, layout, empresa, de, 0) != 0 ||
      CaminhoArquivoRedecard(destino, sizeof destino, layout, empresa, para, 0) != 0)
    return -1;
  // The target goes only when there is something to put in its place: a missing source must
  // not cost the file that is there.
  if (!QD_PathExists(origem)) return -1;
  QD_FileDelete(destino);
  return QD_FileRenameEx(origem, destino, QD_RENAME_REPLACE) == 0 ? 0 : -1;
}

void ApagaArquivoRedecard(const LayoutRedecard *layout, const char *empresa,
                          const char *extensao) {
  char caminho[kTamCaminho];
  if (CaminhoArquivoRedecard(caminho, sizeof caminho, layout, empresa, extensao, 0) == 0)
    QD_FileDelete(caminho);
}

void GuardaCopiasRedecard(const LayoutRedecard *layout, const char *empresa) {
  if (ValidaCodigoCaminho(empresa, 8) != 0) return;
  char de[4], para[4];
  // The order must be descending: .008 moves to .009 first, which frees .008 for .007, and so on.
  // Going upwards would push the newest copy over each older one in turn. The former .009 is the
  // one that is lost. A missing generation is skipped and the rest still move.
  for (int g = GERACOES_ARQUIVO_REDECARD - 2; g >= 0; --g) {
    snprintf(de, sizeof de, "%03d", g);
    snprintf(para, sizeof para, "%03d", g + 1);
    char origem[kTamCaminho];
    if (CaminhoArquivoRedecard(origem, sizeof origem, layout, empresa, de, 0) == 0 &&
        QD_PathExists(origem))
      RenomeiaArquivoRedecard(layout, empresa, de, para);
  }
  // This is a rename, so after it succeeds there is no ".ini" file until one is written or put in
  // place again.
  RenomeiaArquivoRedecard(layout, empresa, "ini", "000");
}

int GaranteArquivoRedecard(const LayoutRedecard *layout, const char *empresa) {
  char atual[kTamCaminho], anterior[kTamCaminho];
  if (CaminhoArquivoRedecard(atual, sizeof atual, layout, empresa, "ini", 0) != 0) return 0;
  // An existing current file ends the work here, so the older file can never overwrite newer
  // parameters.
  if (QD_PathExists(atual)) return 1;
  if (!layout->copiaArquivoAnterior ||
      CaminhoArquivoRedecard(anterior, sizeof anterior, layout, empresa, "ini", 1) != 0 ||
      !QD_PathExists(anterior))
    return 0;
  const int ok = QD_FileCopy(anterior, atual, 1) == 0;
  return ok;
}

}  // namespace redecard
