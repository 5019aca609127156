// The company's EMV parameter file: one record per AID and CA-key line of its tables, written
// to a work file, kept when every record is already in the EMV file, else versioned by day.
#include "emv_stone.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>

#include "arquivo_emv.h"
#include "classes_caracteres.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "regaudit.h"
#include "tabelas_stone.h"
#include "tracebasico.h"

namespace stone {

namespace {

// Turns the AID and CA-key lines of a company's tables into fixed-width records in an INI file.
// GeraParametrosEmv writes them to a work file while feeding a hash, then compares that file with
// the current one. Equal files end with the work file deleted; otherwise version and hash go into
// geral.emv and the work file, which is renamed over the current one. The two record builders cut
// trimmed columns from a source line and place them with Campo, so their positions and widths are
// the record layout itself.
const char kCategoria[] = "stone/emv";

enum Alinhamento { kEsquerda, kDireita };

// Works within the given width, so the source needs no terminator. A blank column gives an empty
// string, which Campo then shows as pure padding.
std::string Aparado(const char *inicio, size_t tamanho) {
  size_t a = 0;
  size_t b = tamanho;
  while (a < b && inicio[a] == ' ') ++a;
  while (b > a && inicio[b - 1] == ' ') --b;
  return std::string(inicio + a, b - a);
}

// The field filled with its pad and the value on its side; a longer value keeps its end.
void Campo(char *registro, size_t posicao, size_t largura, char preenchimento, Alinhamento lado,
           const std::string &valor) {
  memset(registro + posicao, preenchimento, largura);
  size_t n = valor.size();
  const char *origem = valor.c_str();
  // The excess is cut from the front: "123" in a width of 2 is written as "23".
  if (n > largura) {
    origem += n - largura;
    n = largura;
  }
  // With width 4 and pad 0, "12" becomes "0012" on the right side and "1200" on the left. No
  // terminator is written.
  memcpy(registro + posicao + (lado == kDireita ? largura - n : 0), origem, n);
}

std::string Numero(unsigned valor) { return std::to_string(valor); }

std::string Adquirente(const RegEmpresaStone *empresa, const char *linha, size_t coluna) {
  // The company's own index, when set, takes the place of the line's two columns in both kinds of
  // record.
  return empresa->indiceEmv[0] != '\0' ? std::string(empresa->indiceEmv) : Aparado(linha + coluna, 2);
}

std::string CaminhoEmpresa(const char *codigo, const char *arquivo) {
  char caminho[256];
  // At most eight characters of the code are used; an empty file name gives the company's
  // directory itself.
  snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s%s%s", codigo,
           arquivo[0] != '\0' ? "/" : "", arquivo);
  return PathRelativoRaiz(caminho);
}

// 1 when the work file's records of the section are all among the EMV file's.
bool SecaoIgual(const char *secao, int quantidade, size_t tamanho, const std::string &tmp,
                const std::string &emv) {
  std::string buf(tamanho + 2, '\0');
  std::string outro(tamanho + 2, '\0');
  char chave[16];
  // Each record is looked for by content under any key of the other file. The search goes one way
  // only, so the counts must already be known equal, or extra records in the EMV file would go
  // unnoticed.
  for (int i = 1; i <= quantidade; ++i) {
    snprintf(chave, sizeof chave, "%02d", i);
    QD_InifileGetString(secao, chave, "", buf.data(), static_cast<uint32_t>(buf.size()), tmp.c_str());
    bool achou = false;
    for (int j = 1; j <= quantidade && !achou; ++j) {
      snprintf(chave, sizeof chave, "%02d", j);
      QD_InifileGetString(secao, chave, "", outro.data(), static_cast<uint32_t>(outro.size()),
                          emv.c_str());
      achou = strcmp(buf.c_str(), outro.c_str()) == 0;
    }
    if (!achou) return false;
  }
  return true;
}

bool ArquivoIgual(const std::string &tmp, const std::string &emv) {
  // A count of zero never passes as equal, so an empty or absent file leads to a new version.
  const int aids = QD_InifileGetInt("Geral", "NumeroAid", 0, tmp.c_str());
  const int chaves = QD_InifileGetInt("Geral", "NumeroCaKey", 0, tmp.c_str());
  if (aids == 0 || chaves == 0 || QD_InifileGetInt("Geral", "NumeroAid", 0, emv.c_str()) != aids ||
      QD_InifileGetInt("Geral", "NumeroCaKey", 0, emv.c_str()) != chaves)
    return false;
  return SecaoIgual("Aid", aids, TAM_REGISTRO_AID_EMV, tmp, emv) &&
         SecaoIgual("CaKey", chaves, TAM_REGISTRO_CHAVE_EMV, tmp, emv);
}

// Today followed by the day's sequence after the one geral.emv holds.
void NovaVersao(char *saida, size_t tamanho, const std::string &geral) {
  struct tm agora;
  QD_RelogioLocal(&agora);
  char hoje[48];
  // Day, month and four-digit year fill eight characters; with the two of the sequence they make
  // the ten tested below.
  snprintf(hoje, sizeof hoje, "%02d%02d%04d", agora.tm_mday, agora.tm_mon + 1,
           agora.tm_year + 1900);
  char atual[32] = "";
  QD_InifileGetString("Geral", "VersaoTabela", "", atual, sizeof atual, geral.c_str());
  // Stays 1 when the stored version is from another day or is not ten characters long. On the same
  // day 07 is followed by 08, and 99 wraps to 00.
  unsigned sequencia = 1;
  if (strlen(atual) == 10 && strncasecmp(atual, hoje, 8) == 0)
    sequencia = (static_cast<unsigned>(strtoul(atual + 8, nullptr, 10)) + 1) % 100;
  snprintf(saida, tamanho, "%.8s%02u", hoje, sequencia);
}

}  // namespace

void MontaRegistroAidEmv(char *r, const RegEmpresaStone *empresa, uint32_t indice) {
  // The lines lie packed one after another at a fixed width, so the index alone finds them; the
  // caller keeps it below the table's count.
  const char *l = empresa->tabelas.linhasAid + indice * TAM_LINHA_AID;
  auto v = [l](size_t coluna, size_t largura) { return Aparado(l + coluna, largura); };
  const std::string versao = v(58, 6);
  // Cuts the six-character column into pairs, each padded to four digits: "123456" gives 0012,
  // 0034 and 0056. Pairs missing from a shorter value become zeros.
  auto par = [&versao](size_t i) { return i < versao.size() ? versao.substr(i, 2) : std::string(); };
  // The text equals the record's length: the last field starts at 276 and takes 8, 284 in all.
  // Each field starts where the one before it ends, so a changed width moves all that follow and
  // this text with them.
  Campo(r, 0, 3, '0', kEsquerda, "284");
  Campo(r, 3, 1, '0', kDireita, "1");
  Campo(r, 4, 2, '0', kDireita, Adquirente(empresa, l, 34));
  Campo(r, 6, 2, '0', kDireita, Numero(indice + 1));
  Campo(r, 8, 2, '0', kDireita, v(0, 2));
  Campo(r, 10, 32, '0', kEsquerda, v(2, 32));
  Campo(r, 42, 2, '0', kDireita, v(40, 2));
  Campo(r, 44, 16, ' ', kDireita, v(42, 16));
  Campo(r, 60, 2, '0', kDireita, "3");
  Campo(r, 62, 4, '0', kDireita, par(0));
  Campo(r, 66, 4, '0', kDireita, par(2));
  Campo(r, 70, 4, '0', kDireita, par(4));
  Campo(r, 74, 3, '0', kDireita, v(64, 3));
  Campo(r, 77, 3, '0', kDireita, v(67, 3));
  Campo(r, 80, 1, '0', kDireita, v(70, 1));
  Campo(r, 81, 15, '0', kEsquerda, v(71, 15));
  Campo(r, 96, 4, '0', kEsquerda, v(86, 4));
  Campo(r, 100, 8, ' ', kDireita, Aparado(empresa->codigo, strnlen(empresa->codigo, 8)));
  Campo(r, 108, 6, '0', kDireita, v(98, 6));
  Campo(r, 114, 10, '0', kDireita, v(104, 10));
  Campo(r, 124, 2, '0', kDireita, v(114, 2));
  Campo(r, 126, 10, '0', kDireita, v(116, 10));
  Campo(r, 136, 10, '0', kDireita, v(126, 10));
  Campo(r, 146, 10, '0', kDireita, v(136, 10));
  Campo(r, 156, 8, '0', kDireita, v(146, 8));
  Campo(r, 164, 1, ' ', kDireita, v(154, 1));
  Campo(r, 165, 1, '0', kEsquerda, v(155, 1));
  Campo(r, 166, 1, '0', kEsquerda, v(156, 1));
  Campo(r, 167, 8, '0', kDireita, v(157, 8));
  Campo(r, 175, 8, '0', kDireita, v(165, 8));
  Campo(r, 183, 8, '0', kDireita, v(173, 8));
  Campo(r, 191, 4, '0', kDireita, v(181, 4));
  Campo(r, 195, 1, '0', kDireita, "0");
  // These two come in the opposite order to the source line, where column 185 precedes 225.
  Campo(r, 196, 40, '0', kDireita, v(225, 40));
  Campo(r, 236, 40, '0', kDireita, v(185, 40));
  Campo(r, 276, 8, ' ', kEsquerda, "Y1Z1Y3Z3");
  // Campo leaves no terminator, so the record is a string only from here on.
  r[TAM_REGISTRO_AID_EMV] = '\0';
}

void MontaRegistroChaveEmv(char *r, const RegEmpresaStone *empresa, uint32_t indice) {
  const char *l = empresa->tabelas.linhasChaves + indice * TAM_LINHA_CHAVE;
  auto v = [l](size_t coluna, size_t largura) { return Aparado(l + coluna, largura); };
  // Again the record's own length: the last field starts at 579 and takes 32, 611 in all.
  Campo(r, 0, 3, '0', kEsquerda, "611");
  Campo(r, 3, 1, '0', kDireita, "2");
  Campo(r, 4, 2, '0', kDireita, Adquirente(empresa, l, 0));
  Campo(r, 6, 2, '0', kDireita, Numero(indice + 1));
  Campo(r, 8, 10, ' ', kDireita, v(561, 10));
  Campo(r, 18, 2, ' ', kDireita, v(2, 2));
  Campo(r, 20, 2, '0', kDireita, "0");
  Campo(r, 22, 1, ' ', kDireita, v(55, 1));
  Campo(r, 23, 6, ' ', kDireita, v(56, 6));
  Campo(r, 29, 3, ' ', kDireita, v(62, 3));
  Campo(r, 32, 496, ' ', kEsquerda, v(65, 496));
  Campo(r, 528, 1, '0', kEsquerda, v(6, 1));
  Campo(r, 529, 48, '0', kEsquerda, v(7, 48));
  Campo(r, 577, 2, '0', kEsquerda, "16");
  // An empty value leaves the field as 32 zeros.
  Campo(r, 579, 32, '0', kEsquerda, "");
  r[TAM_REGISTRO_CHAVE_EMV] = '\0';
}

int GeraParametrosEmv(const RegEmpresaStone *empresa) {
  if (empresa == nullptr) return -1;
  const TabelasEmpresaStone &t = empresa->tabelas;
  // Both tables are required before the disk is touched: -5 tells of missing AIDs, -7 of missing
  // keys.
  if (t.linhasAid == nullptr || t.quantidadeAid == 0) return -5;
  if (t.linhasChaves == nullptr || t.quantidadeChaves == 0) return -7;

  QD_DirCreate(CaminhoEmpresa(empresa->codigo, "").c_str(), 1);
  char nome[32];
  NomeTabelaEmv(nome, sizeof nome, REDE_STONE);
  const std::string emv = CaminhoEmpresa(empresa->codigo, (std::string(nome) + ".emv").c_str());
  const std::string tmp = CaminhoEmpresa(empresa->codigo, "stone.tmp");
  const std::string geral = CaminhoEmpresa(empresa->codigo, "geral.emv");
  // A leftover work file is dropped first; otherwise records from an earlier, longer table could
  // stay among the new ones.
  QD_InifileFlushEx(tmp.c_str(), 2);
  QD_FileDelete(tmp.c_str());
  QD_InifileConfigurePath(tmp.c_str(), QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED);

  uint8_t hash[EMV_TAM_HASH];
  IniciaHashTabelaEmv(hash);
  // Sized for the key record, the longer of the two, as both builders write into it.
  char registro[TAM_REGISTRO_CHAVE_EMV + 1];
  char chave[16];
  QD_InifileWriteInt("Geral", "NumeroAid", t.quantidadeAid, tmp.c_str());
  for (uint32_t i = 0; i < t.quantidadeAid; ++i) {
    MontaRegistroAidEmv(registro, empresa, i);
    // Keys count from 01, the form in which SecaoIgual reads them back.
    snprintf(chave, sizeof chave, "%02u", i + 1);
    QD_InifileWriteString("Aid", chave, registro, tmp.c_str());
    // The hash takes the same text that was written to the file, with 1 for an AID record and 2
    // for a key.
    AcumulaHashTabelaEmv(1, registro, hash);
  }
  QD_InifileWriteInt("Geral", "NumeroCaKey", t.quantidadeChaves, tmp.c_str());
  for (uint32_t i = 0; i < t.quantidadeChaves; ++i) {
    MontaRegistroChaveEmv(registro, empresa, i);
    snprintf(chave, sizeof chave, "%02u", i + 1);
    QD_InifileWriteString("CaKey", chave, registro, tmp.c_str());
    AcumulaHashTabelaEmv(2, registro, hash);
  }

  // Unchanged tables keep their version: geral.emv and the EMV file are left as they are and only
  // the work file goes.
  if (ArquivoIgual(tmp, emv)) {
    QD_InifileFlushEx(tmp.c_str(), 2);
    QD_FileDelete(tmp.c_str());
    return 0;
  }

  char versao[16];
  // Reads the last version from geral.emv, so it has to run before the new one is written there.
  NovaVersao(versao, sizeof versao, geral);
  char textoHash[80];
  FormataHashTabelaEmv(textoHash, hash);
  char rede[16];
  snprintf(rede, sizeof rede, "%04d", REDE_STONE);
  QD_InifileWriteString("Geral", "VersaoTabela", versao, geral.c_str());
  QD_InifileWriteString("Hash", rede, textoHash, geral.c_str());
  QD_InifileCacheFlush(geral.c_str());
  // The same version and hash as in geral.emv, so the two files can be matched.
  QD_InifileWriteString("Geral", "VersaoTabela", versao, tmp.c_str());
  QD_InifileWriteString("Hash", rede, textoHash, tmp.c_str());
  // The work file was set to deferred writing, so its contents must reach the disk before the
  // rename moves it.
  QD_InifileCacheFlush(tmp.c_str());
  QD_InifileFlushEx(tmp.c_str(), 2);

  const QD_STATUS rc = QD_FileRename(tmp.c_str(), emv.c_str());
  if (rc != 0) {
    TraceGravaAuditFormatado(kCategoria, __func__, "emv_stone", __LINE__, REGAUDIT_TIPO_ORIGEM,
                             "Erro Renomear Tabela rc = %d - GeraParametrosEmv",
                             static_cast<int>(rc));
    return -8;
  }
  return 0;
}

int ExisteParametrosEmv(const char *codigo) {
  // The code becomes part of a path, so it is checked first; a null or refused code reads as no
  // file.
  if (codigo == nullptr || ValidaCodigoCaminho(codigo, 8) != 0) return 0;
  char nome[32];
  NomeTabelaEmv(nome, sizeof nome, REDE_STONE);
  return QD_InifileExists(CaminhoEmpresa(codigo, (std::string(nome) + ".emv").c_str()).c_str());
}

}  // namespace stone
