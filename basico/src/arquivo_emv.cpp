// arquivo_emv: EMV parameter files (see arquivo_emv.h).
#include "arquivo_emv.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "plat_lock.h"
#include "plat_path.h"
#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"
#include "qd_md5.h"
#include "qd_string.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"

namespace {

// Builds a table of EMV application and CA key records as an ini file and puts it in place with a
// version and a hash. Inicia fills an ArquivoTabelaEmv with the paths and clears its counters and
// running hash. The add functions then write numbered records to a temporary copy and fold the
// accepted ones into the hash. FinalizaArquivoEmv drops the copy when nothing changed, or renames
// it over the table and announces it in geral.emv under a lock. VerificaArquivoEmv recomputes the
// hash from the table in place. The last functions read per-company switches from confemv.ini.
constexpr const char *kSecoesTemporario[] = {"Aid",     "AidExtCtls",       "Aid-Descartado",
                                             "Aid-Rejeitado", "CaKey", "CaKey-Descartado",
                                             "CaKey-Rejeitado", "Geral", "Hash"};

// Fields: numbers right-aligned and padded with '0' on the left, L fields left-aligned and
// padded with '0' on the right; a longer value is cut to its first characters.
void Campo(std::string &r, const char *valor, size_t largura, bool esquerda = false) {
  std::string v = valor != nullptr ? valor : "";
  if (v.size() > largura) v.resize(largura);
  std::string enche(largura - v.size(), '0');
  r += esquerda ? v + enche : enche + v;
}

// Formats first and then pads as a text field: 5000 with "%X" in width 8 gives "00001388".
void CampoNumero(std::string &r, uint32_t valor, const char *formato, size_t largura) {
  char texto[16];
  snprintf(texto, sizeof texto, formato, valor);
  Campo(r, texto, largura);
}

// A length-prefixed hexadecimal field: the length field holds the bytes taken.
void CampoComTamanho(std::string &r, const char *hex, uint32_t tamanho, size_t larguraTamanho,
                     size_t largura) {
  std::string v = hex != nullptr ? hex : "";
  size_t n = tamanho <= largura ? tamanho : largura;
  if (n > v.size()) n = v.size();
  v.resize(n);
  CampoNumero(r, static_cast<uint32_t>(n / 2), "%u", larguraTamanho);
  Campo(r, v.c_str(), largura, true);
}

std::string Chave(const char *formato, uint32_t n) {
  char texto[16];
  snprintf(texto, sizeof texto, formato, n);
  return texto;
}

// Folds the record's MD5 into the 16 bytes at destino. XOR makes the result independent of the
// order of the records, so VerificaArquivoEmv may read CA keys before AIDs whatever order they
// were added in.
void XorMd5(uint8_t *destino, const char *dados, size_t tamanho) {
  QD_MD5_CONTEXT c;
  unsigned char digest[QD_MD5_DIGEST_SIZE];
  QD_Md5Init(&c);
  QD_Md5Update(&c, dados, tamanho);
  QD_Md5Final(digest, &c);
  for (int i = 0; i < QD_MD5_DIGEST_SIZE; ++i) destino[i] ^= digest[i];
}

// True means written: the ini call returns non-zero on success, the reverse of the status codes
// used in the rest of the file.
bool Grava(const char *secao, const std::string &chave, const std::string &valor,
           const char *arquivo) {
  return QD_InifileWriteString(secao, chave.c_str(), valor.c_str(), arquivo) != 0;
}

// Reads a value into a string, with one extra byte for the terminator. An absent key reads as
// empty, so callers cannot tell it from a key with no value.
std::string Le(const char *secao, const char *chave, const char *arquivo, uint32_t tamanho) {
  std::string buffer(tamanho + 1, '\0');
  uint32_t n = QD_InifileGetString(secao, chave, "", buffer.data(), tamanho + 1, arquivo);
  buffer.resize(n);
  return buffer;
}

// The company code becomes a directory name, so it is validated before it enters a path. The
// network gives both the file name and the key under [Hash]: 7 gives tab_0007.emv and "0007".
bool MontaCaminhos(ArquivoTabelaEmv *e, const char *empresa, int rede) {
  if (empresa == nullptr || ValidaCodigoCaminho(empresa, 8) != 0) return false;
  char nome[32], caminho[EMV_TAM_CAMINHO];
  NomeTabelaEmv(nome, sizeof nome, rede);
  snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s/%s.emv", empresa, nome);
  snprintf(e->arquivo, sizeof e->arquivo, "%s", PathRelativoRaiz(caminho));
  snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s/%s.tmp", empresa, nome);
  snprintf(e->temporario, sizeof e->temporario, "%s", PathRelativoRaiz(caminho));
  snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s/geral.emv", empresa);
  snprintf(e->geral, sizeof e->geral, "%s", PathRelativoRaiz(caminho));
  snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s/geral.trava", empresa);
  snprintf(e->trava, sizeof e->trava, "%s", PathRelativoRaiz(caminho));
  snprintf(e->rede, sizeof e->rede, "%04d", rede);
  return true;
}

// Adds to a section under the next "%02u" number, or rejects under the next "%04u".
int Rejeita(ArquivoTabelaEmv *e, const char *secao, uint32_t *contador, const char *registro,
            uint32_t tamanho) {
  std::string r(registro != nullptr ? registro : "", registro != nullptr ? tamanho : 0);
  if (r.size() > EMV_TAM_AID_CTLS) r.resize(EMV_TAM_AID_CTLS);
  ++*contador;
  Grava(secao, Chave("%04u", *contador), r, e->temporario);
  return 22;
}

}  // namespace

// Three networks have fixed names, and another number such as 7 gives "tab_0007". The names are
// part of the paths, so changing one would leave an existing table unfound.
extern "C" void NomeTabelaEmv(char *saida, uint32_t tamanho, int rede) {
  if (rede == 5) snprintf(saida, tamanho, "redecard");
  else if (rede == 125) snprintf(saida, tamanho, "visanet");
  else if (rede == 194) snprintf(saida, tamanho, "amex");
  else snprintf(saida, tamanho, "tab_%04d", rede);
}

extern "C" void ProximaVersaoEmv(char *saida, const char *versaoAtual, const char *hoje) {
  ProximaVersaoEmvDesde(saida, versaoAtual, hoje, 0);
}

// A version is the eight characters of hoje and a two-digit sequence. With the same day in
// versaoAtual, 07 becomes 08 and 99 wraps to 00. Another day, or a version of another length,
// starts at inicial % 100, so 250 gives 50. saida needs 11 bytes.
extern "C" void ProximaVersaoEmvDesde(char *saida, const char *versaoAtual, const char *hoje,
                                      uint32_t inicial) {
  int sequencia = static_cast<int>(inicial % 100);
  if (versaoAtual != nullptr && strlen(versaoAtual) == 10 && strncmp(versaoAtual, hoje, 8) == 0) {
    uint64_t atual = 0;
    if (LeDecimalFixo(versaoAtual + 8, 2, &atual)) sequencia = static_cast<int>((atual + 1) % 100);
  }
  snprintf(saida, 11, "%.8s%02d", hoje, sequencia);
}

extern "C" void IniciaHashTabelaEmv(uint8_t *hash) { memset(hash, 0, EMV_TAM_HASH); }

// The first 16 bytes of the hash take each record whole. The second 16 take only type 1 records
// with "03" in columns 61 and 62, where FormataLinhaAid puts padraoTecnologia. The length test
// comes before that read, so a short record stops at the first half.
extern "C" void AcumulaHashTabelaEmv(int tipo, const char *registro, uint8_t *hash) {
  if (registro == nullptr) return;
  size_t n = strlen(registro);
  XorMd5(hash, registro, n);
  if (tipo != 1 || n < 62 || strncmp(registro + 60, "03", 2) != 0) return;
  // The second half ignores the fields that differ between terminals of one installation.
  std::string copia(registro, n > EMV_TAM_AID_CTLS ? EMV_TAM_AID_CTLS : n);
  static constexpr struct {
    size_t de, ate;  // positions, from 1
  } kZerados[] = {{7, 8}, {63, 74}, {75, 77}, {78, 80}, {81, 81}, {82, 96}, {97, 100},
                  {101, 108}, {109, 114}, {115, 124}, {125, 126}, {157, 164}};
  // Positions count from 1 and include the last, so {7, 8} clears indexes 6 and 7. The size test
  // covers records shorter than the table expects.
  for (const auto &f : kZerados)
    for (size_t i = f.de - 1; i < f.ate && i < copia.size(); ++i) copia[i] = '0';
  XorMd5(hash + 16, copia.data(), copia.size());
}

extern "C" void FormataHashTabelaEmv(char *texto, const uint8_t *hash) {
  // Each step writes two digits and a NUL that the next one overwrites, so texto needs 2 *
  // EMV_TAM_HASH + 1 bytes. The digits are compared as text with stored hashes, so the upper case
  // matters.
  for (int i = 0; i < EMV_TAM_HASH; ++i) snprintf(texto + 2 * i, 3, "%02X", hash[i]);
}

// Builds the fixed-column AID line; the order and widths of the calls are the format, and the hash
// depends on them. "2841" is the length 284 followed by record type 1. saida must hold
// EMV_TAM_AID_CTLS + 1 characters.
extern "C" uint32_t FormataLinhaAid(char *saida, const ParametrosAidEmv *p) {
  std::string r = "2841";
  CampoNumero(r, p->indiceAdquirente, "%02u", 2);
  CampoNumero(r, p->indiceRegistro, "%02u", 2);
  CampoComTamanho(r, p->aid, p->tamanhoAid, 2, 32);
  Campo(r, p->tipoAplicacao, 2);
  Campo(r, p->rotulo, 16, true);
  Campo(r, p->padraoTecnologia, 2);
  for (const char *v : p->versao) Campo(r, v, 4, true);
  Campo(r, p->codigoPais, 3);
  Campo(r, p->codigoMoeda, 3);
  Campo(r, p->expoenteMoeda, 1);
  Campo(r, p->identificacaoEstabelecimento, 15);
  Campo(r, p->mcc, 4);
  Campo(r, p->identificacaoTerminal, 8);
  Campo(r, p->capacidadesTerminal, 6);
  Campo(r, p->capacidadesAdicionais, 10);
  Campo(r, p->tipoTerminal, 2);
  Campo(r, p->tacPadrao, 10);
  Campo(r, p->tacNegacao, 10);
  Campo(r, p->tacOnline, 10);
  CampoNumero(r, p->limitePiso, "%X", 8);
  Campo(r, p->categoriaTransacao, 1);
  // Null, empty or a leading '0' in ctlsModo means no contactless data.
  bool ctls = p->ctlsModo != nullptr && p->ctlsModo[0] != '\0' && p->ctlsModo[0] != '0';
  if (ctls) {
    Campo(r, p->ctlsValorZero, 1);
    Campo(r, p->ctlsModo, 1);
    CampoNumero(r, p->ctlsLimiteTransacao, "%X", 8);
    CampoNumero(r, p->ctlsLimitePiso, "%X", 8);
    CampoNumero(r, p->ctlsLimiteCvm, "%X", 8);
    Campo(r, p->ctlsVersao, 4);
    Campo(r, p->ctlsFlag, 1);
  } else {
    // Fills columns 166 to 196, the 31 characters the contactless fields would take
    // (1+1+8+8+8+4+1), so tdol starts at column 197 either way.
    r += std::string(196 - 166 + 1, '0');
  }
  Campo(r, p->tdol, 40, true);
  Campo(r, p->ddol, 40, true);
  for (const char *c : p->codigosResposta) Campo(r, c, 2);
  // The contactless TACs go after the 284 characters and add 30, which AdicionaAidEmv later splits
  // off into its own section.
  if (ctls) {
    Campo(r, p->ctlsTacPadrao, 10);
    Campo(r, p->ctlsTacNegacao, 10);
    Campo(r, p->ctlsTacOnline, 10);
  }
  memcpy(saida, r.c_str(), r.size() + 1);
  return static_cast<uint32_t>(r.size());
}

// Builds the fixed-column CA key line: "6112" is the length 611 and record type 2, and the field
// widths add up to that 611. The exponent and the modulus carry their own byte counts, so a
// modulus of 256 hexadecimal characters is preceded by "128".
extern "C" uint32_t FormataLinhaCaKey(char *saida, const ParametrosCaKeyEmv *p) {
  std::string r = "6112";
  CampoNumero(r, p->indiceAdquirente, "%02u", 2);
  CampoNumero(r, p->indiceRegistro, "%02u", 2);
  Campo(r, p->rid, 10, true);
  Campo(r, p->indiceChave, 2);
  Campo(r, p->parametro1, 2);
  CampoComTamanho(r, p->expoente, p->tamanhoExpoente, 1, 6);
  CampoComTamanho(r, p->modulo, p->tamanhoModulo, 3, 496);
  Campo(r, p->statusVerificacao, 1);
  Campo(r, p->valorVerificacao, 48, true);
  Campo(r, p->parametro2, 2);
  Campo(r, p->campoFinal, 32, true);
  memcpy(saida, r.c_str(), r.size() + 1);
  return static_cast<uint32_t>(r.size());
}

namespace {

// Common start of both public variants. The structure is cleared here, so versaoInicial and
// secoesComparadas have to be set by the caller after this returns.
int Inicia(ArquivoTabelaEmv *e, const char *empresa, int rede, int privado) {
  if (e == nullptr) return 22;
  memset(e, 0, sizeof *e);
  if (!MontaCaminhos(e, empresa, rede)) return 22;
  e->privado = privado;
  char diretorio[EMV_TAM_CAMINHO];
  snprintf(diretorio, sizeof diretorio, "/morvo/./config/empresas/%.8s", empresa);
  const char *dir = PathRelativoRaiz(diretorio);
  if (!QD_PathExists(dir)) {
    QD_STATUS rc = QD_DirCreate(dir, 1);
    // Another process may have created the directory between the test and the creation, so a
    // failure counts only if it is still absent.
    if (rc != 0 && !QD_PathExists(dir)) return rc;
  }
  if (privado) {
    // Applied to a directory that already existed as well as to a new one.
    if (int rc = PLAT_PathSetMode(dir, 0700)) return rc;
  }
  // A copy left by a build that failed starts over empty, whatever sections it held.
  if (int rc = ApagaArquivoEmv(e)) return rc;
  // Only this process writes the temporary copy: no status check before each use, and its
  // records reach the disk in one rewrite at the end.
  QD_InifileConfigurePath(e->temporario, QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED);
  QD_InifileConfigurePath(e->temporario, QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_CHECK_OFF);
  for (const char *secao : kSecoesTemporario) QD_InifileRemoveSection(secao, e->temporario);
  return 0;
}

// An ini value holds no NUL, CR or LF: the part is cut before the first (position from 1 in
// the record, 0 when whole).
std::string ParteGravavel(const char *registro, uint32_t de, uint32_t ate, uint32_t *corte) {
  uint32_t i = de;
  while (i < ate && registro[i] != '\0' && registro[i] != '\r' && registro[i] != '\n') ++i;
  // Only the first cut is recorded, because corte is shared by both parts of a record. A line
  // break at index 10 gives 11, and a later cut in the extension leaves that value alone.
  if (i < ate && *corte == 0) *corte = i + 1;
  return std::string(registro + de, i - de);
}

// Adds an AID record (its 284-character part and its contactless extension) under the next
// number and hashes `hashado`.
int AdicionaAid(ArquivoTabelaEmv *e, const std::string &aid, const std::string &extensao,
                const std::string &hashado) {
  std::string chave = Chave("%02u", e->numAid + 1);
  if (!Grava("Aid", chave, aid, e->temporario)) return 5;
  if (!extensao.empty() && !Grava("AidExtCtls", chave, extensao, e->temporario)) {
    // Without this the AID would remain in the table without its contactless half.
    QD_InifileRemoveKey("Aid", chave.c_str(), e->temporario);
    return 5;
  }
  ++e->numAid;
  AcumulaHashTabelaEmv(1, hashado.c_str(), e->hash);
  return 0;
}

bool TamanhoAidValido(uint32_t tamanho) {
  return tamanho == EMV_TAM_AID || tamanho == EMV_TAM_AID_CTLS;
}

}  // namespace

extern "C" int IniciaArquivoEmv(ArquivoTabelaEmv *e, const char *empresa, int rede) {
  return Inicia(e, empresa, rede, 0);
}

extern "C" int IniciaArquivoEmvPrivado(ArquivoTabelaEmv *e, const char *empresa, int rede) {
  return Inicia(e, empresa, rede, 1);
}

// Variant that stores a record holding a NUL or a line break cut at that point, and reports where.
// registro must have tamanho readable bytes, since the extension is read from its own offset even
// when the first part was cut.
extern "C" int AdicionaAidEmvCortado(ArquivoTabelaEmv *e, const char *registro,
                                     uint32_t tamanho, uint32_t *corte) {
  if (e == nullptr || corte == nullptr) return 22;
  *corte = 0;
  // Arguments that cannot be stored go through AdicionaAidEmv so that they are rejected and
  // counted in one place.
  if (registro == nullptr || e->numAid >= EMV_MAX_REGISTROS || !TamanhoAidValido(tamanho))
    return AdicionaAidEmv(e, registro, tamanho);
  std::string aid = ParteGravavel(registro, 0, EMV_TAM_AID, corte);
  std::string extensao =
      tamanho == EMV_TAM_AID_CTLS ? ParteGravavel(registro, EMV_TAM_AID, tamanho, corte) : "";
  const std::string hashado = aid + extensao;
  // The stored part gives its own length; the hashed form keeps the one it was given.
  if (!extensao.empty() && aid.size() >= 3) aid.replace(0, 3, "284");
  return AdicionaAid(e, aid, extensao, hashado);
}

extern "C" int AdicionaAidEmv(ArquivoTabelaEmv *e, const char *registro, uint32_t tamanho) {
  if (e == nullptr) return 22;
  // strnlen finds a NUL inside the stated length, which would make the stored text shorter than
  // its format says.
  if (registro == nullptr || e->numAid >= EMV_MAX_REGISTROS || !TamanhoAidValido(tamanho) ||
      strnlen(registro, tamanho) != tamanho)
    return Rejeita(e, "Aid-Rejeitado", &e->numAidRejeitados, registro,
                   registro != nullptr ? static_cast<uint32_t>(strnlen(registro, tamanho)) : 0);
  std::string r(registro, tamanho);
  // For a 284-character record the second substr starts at the very end and gives an empty string,
  // so no AidExtCtls key is written.
  return AdicionaAid(e, r.substr(0, EMV_TAM_AID), r.substr(EMV_TAM_AID), r);
}

namespace {

// chave is the number the record is stored under, while numCaKey counts the records added. The two
// part ways when the caller chooses its own numbers.
int AdicionaCaKey(ArquivoTabelaEmv *e, uint32_t chave, const char *registro, uint32_t tamanho) {
  if (registro == nullptr || e->numCaKey >= EMV_MAX_REGISTROS || tamanho != EMV_TAM_CAKEY ||
      strnlen(registro, tamanho) != tamanho)
    return Rejeita(e, "CaKey-Rejeitado", &e->numCaKeyRejeitados, registro,
                   registro != nullptr ? static_cast<uint32_t>(strnlen(registro, tamanho)) : 0);
  std::string r(registro, tamanho);
  if (!Grava("CaKey", Chave("%02u", chave), r, e->temporario)) return 5;
  ++e->numCaKey;
  AcumulaHashTabelaEmv(2, r.c_str(), e->hash);
  return 0;
}

}  // namespace

extern "C" int AdicionaCaKeyEmv(ArquivoTabelaEmv *e, const char *registro, uint32_t tamanho) {
  if (e == nullptr) return 22;
  return AdicionaCaKey(e, e->numCaKey + 1, registro, tamanho);
}

extern "C" int AdicionaCaKeyEmvChave(ArquivoTabelaEmv *e, uint32_t chave, const char *registro,
                                     uint32_t tamanho) {
  // The number must fall between 1 and EMV_MAX_REGISTROS, the range VerificaArquivoEmv scans for
  // CA keys.
  if (e == nullptr || chave == 0 || chave > EMV_MAX_REGISTROS) return 22;
  return AdicionaCaKey(e, chave, registro, tamanho);
}

// Writes a free value into the temporary copy. It does not enter the hash, so FinalizaArquivoEmv
// notices a change in it only when its section is listed in secoesComparadas. Line breaks are
// refused because an ini value ends at one.
extern "C" int GravaSecaoArquivoEmv(ArquivoTabelaEmv *e, const char *secao, const char *chave,
                                    const char *valor) {
  if (e == nullptr || secao == nullptr || chave == nullptr || valor == nullptr ||
      strpbrk(valor, "\r\n") != nullptr)
    return 22;
  return Grava(secao, chave, valor, e->temporario) ? 0 : 5;
}

namespace {

// Stores a record that was left out on purpose. It does not enter the hash, so a change among
// discarded records alone does not make the table count as new unless that section is compared.
// Once the section is full, further records go to the rejected one.
int Descarta(ArquivoTabelaEmv *e, const char *secao, const char *secaoRejeitado,
             uint32_t *descartados, uint32_t *rejeitados, const char *registro,
             uint32_t tamanho) {
  // Must come before the counters are used: the callers pass null pointers for them when e is
  // null.
  if (e == nullptr) return 22;
  uint32_t n = registro != nullptr ? static_cast<uint32_t>(strnlen(registro, tamanho)) : 0;
  if (*descartados >= EMV_MAX_REGISTROS)
    return Rejeita(e, secaoRejeitado, rejeitados, registro, n);
  std::string r(registro != nullptr ? registro : "", n);
  if (!Grava(secao, Chave("%02u", *descartados + 1), r, e->temporario)) return 5;
  ++*descartados;
  return 0;
}

}  // namespace

extern "C" int DescartaAidEmv(ArquivoTabelaEmv *e, const char *registro, uint32_t tamanho) {
  return Descarta(e, "Aid-Descartado", "Aid-Rejeitado", e ? &e->numAidDescartados : nullptr,
                  e ? &e->numAidRejeitados : nullptr, registro, tamanho);
}

extern "C" int DescartaCaKeyEmv(ArquivoTabelaEmv *e, const char *registro, uint32_t tamanho) {
  return Descarta(e, "CaKey-Descartado", "CaKey-Rejeitado", e ? &e->numCaKeyDescartados : nullptr,
                  e ? &e->numCaKeyRejeitados : nullptr, registro, tamanho);
}

// Formats the parameters and hands the line to the add or the discard path, which also does the
// null check on e. The local buffer has room for the longest line and its NUL.
extern "C" int MontaAidEmv(ArquivoTabelaEmv *e, const ParametrosAidEmv *p, int descarta) {
  if (p == nullptr) return 22;
  char linha[EMV_TAM_AID_CTLS + 1];
  uint32_t n = FormataLinhaAid(linha, p);
  return descarta ? DescartaAidEmv(e, linha, n) : AdicionaAidEmv(e, linha, n);
}

extern "C" int MontaCaKeyEmv(ArquivoTabelaEmv *e, const ParametrosCaKeyEmv *p, int descarta) {
  if (p == nullptr) return 22;
  char linha[EMV_TAM_CAKEY + 1];
  uint32_t n = FormataLinhaCaKey(linha, p);
  return descarta ? DescartaCaKeyEmv(e, linha, n) : AdicionaCaKeyEmv(e, linha, n);
}

extern "C" int MontaLinhaAid(ArquivoTabelaEmv *e, const ParametrosAidEmv *p) {
  return MontaAidEmv(e, p, 0);
}

extern "C" int MontaLinhaCaKey(ArquivoTabelaEmv *e, const ParametrosCaKeyEmv *p) {
  return MontaCaKeyEmv(e, p, 0);
}

extern "C" int ApagaArquivoEmv(ArquivoTabelaEmv *e) {
  if (e == nullptr) return 22;
  // Pending writes are discarded before the file is deleted; otherwise the cache could write the
  // temporary file out again later.
  QD_InifileFlushEx(e->temporario, QD_INIFILE_FLUSH_DISCARD);
  QD_STATUS rc = QD_FileDelete(e->temporario);
  // A file that was not there is the wanted result, so it counts as success.
  return rc == QD_ENOENT ? 0 : rc;
}

// Ends the use of the temporary name: its cached content, its file and the two options Inicia set
// for it. After a successful rename there is no file left to delete, and the call just clears the
// cache and the options.
extern "C" void AbandonaArquivoEmv(ArquivoTabelaEmv *e) {
  if (e == nullptr) return;
  ApagaArquivoEmv(e);
  QD_InifileConfigurePath(e->temporario, QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_OPTION_DROP);
  QD_InifileConfigurePath(e->temporario, QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_OPTION_DROP);
}

namespace {

// geral.emv's companion lock, held from the read of the version to the write-back of the file;
// the cached copy is forgotten once it is held, since another process may have rewritten it.
struct TravaGeral {
  // fd must stay declared before rc. Members are initialised in this order, and the acquisition in
  // rc's initialiser writes through &fd, so the other order would put -1 over the descriptor.
  int fd = -1;
  // The lock is held only if this is 0; check it before touching geral.emv.
  int rc;
  explicit TravaGeral(const char *caminho)
      : rc(PLAT_LockFileAcquire(caminho, PLAT_LOCK_WAIT, &fd)) {
  }
  ~TravaGeral() { PLAT_LockFileRelease(fd); }
  TravaGeral(const TravaGeral &) = delete;
  TravaGeral &operator=(const TravaGeral &) = delete;
};

// The sections the caller asked to compare hold the same values, key by key from "01", until
// a key that is empty in both.
bool SecoesIguais(const ArquivoTabelaEmv *e) {
  // No list means that the hash alone decides. Otherwise the list ends with a null pointer.
  if (e->secoesComparadas == nullptr) return true;
  for (const char *const *secao = e->secoesComparadas; *secao != nullptr; ++secao) {
    for (uint32_t n = 1; n <= EMV_MAX_REGISTROS; ++n) {
      std::string chave = Chave("%02u", n);
      std::string novo = Le(*secao, chave.c_str(), e->temporario, 4096);
      std::string antigo = Le(*secao, chave.c_str(), e->arquivo, 4096);
      if (novo != antigo) return false;
      // The two values are equal at this point, so testing one is enough to know that both are
      // empty.
      if (novo.empty()) break;
    }
  }
  return true;
}

// geral.emv gets the version and the hash, under its lock, and is written back.
int GravaGeral(const ArquivoTabelaEmv *e, const std::string &versao, const char *hash) {
  if (!Grava("Geral", "VersaoTabela", versao, e->geral) || !Grava("Hash", e->rede, hash, e->geral))
    return 5;
  // geral.emv is written through; a change the write-back could not place is retried here.
  return QD_InifileCacheFlush(e->geral);
}

}  // namespace

// Closes the build. Each path past the null check drops the temporary copy, so another table needs
// a new start call. A failure before the rename leaves the table in place and geral.emv as they
// were.
extern "C" int FinalizaArquivoEmv(ArquivoTabelaEmv *e) {
  if (e == nullptr) return 22;
  const char *tmp = e->temporario;
  bool gravou = true;
  auto contador = [&](const char *chave, uint32_t valor, bool sempre) {
    // Grava stands first in the condition so that each counter is written even after an earlier
    // one failed.
    if (sempre || valor != 0) gravou = Grava("Geral", chave, std::to_string(valor), tmp) && gravou;
  };
  // The two main counts are written even at zero, since VerificaArquivoEmv reads NumeroAid; the
  // other four appear only when there is something to count.
  contador("NumeroAid", e->numAid, true);
  contador("NumeroCaKey", e->numCaKey, true);
  contador("NumeroAidDescartados", e->numAidDescartados, false);
  contador("NumeroCaKeyDescartados", e->numCaKeyDescartados, false);
  contador("NumeroAidRejeitados", e->numAidRejeitados, false);
  contador("NumeroCaKeyRejeitados", e->numCaKeyRejeitados, false);
  if (!gravou) {
    AbandonaArquivoEmv(e);
    return 5;
  }

  char hash[2 * EMV_TAM_HASH + 1];
  FormataHashTabelaEmv(hash, e->hash);
  if (Le("Hash", e->rede, e->arquivo, 2 * EMV_TAM_HASH) == hash && SecoesIguais(e)) {
    // Unchanged: the file and its version stay. A run that renamed the table but could not
    // write geral.emv left it announcing the old table: it gets the table's version and hash.
    AbandonaArquivoEmv(e);
    TravaGeral trava(e->trava);
    if (trava.rc != 0) return trava.rc;
    QD_InifileCacheForget(e->geral);
    // geral.emv already announces this table, so nothing is written and the version does not move.
    if (Le("Hash", e->rede, e->geral, 2 * EMV_TAM_HASH) == hash) return 0;
    return GravaGeral(e, Le("Geral", "VersaoTabela", e->arquivo, 16), hash);
  }

  TravaGeral trava(e->trava);
  if (trava.rc != 0) {
    AbandonaArquivoEmv(e);
    return trava.rc;
  }
  QD_InifileCacheForget(e->geral);
  char hoje[16], versao[16];
  struct tm local;
  QD_RelogioLocal(&local);
  // Gives eight characters, the length ProximaVersaoEmvDesde compares and copies.
  strftime(hoje, sizeof hoje, "%d%m%Y", &local);
  // The previous version comes from geral.emv and not from the table itself, because the sequence
  // runs across the company's networks. The lock is held from this read to the write in
  // GravaGeral, so two processes cannot take the same number.
  ProximaVersaoEmvDesde(versao, Le("Geral", "VersaoTabela", e->geral, 16).c_str(), hoje,
                        e->versaoInicial);
  QD_STATUS rc =
      Grava("Geral", "VersaoTabela", versao, tmp) && Grava("Hash", e->rede, hash, tmp) ? 0 : 5;
  if (rc == 0) rc = QD_InifileCacheFlush(tmp);
  // Set before the rename, so a private table does not appear under its final name with a wider
  // mode.
  if (rc == 0 && e->privado) rc = PLAT_PathSetMode(tmp, 0600);
  // The table goes in place first: geral.emv announces only a table that is there.
  if (rc == 0) rc = QD_FileRename(tmp, e->arquivo);
  // The cache must not keep the names' old contents.
  AbandonaArquivoEmv(e);
  QD_InifileCacheForget(e->arquivo);
  if (rc != 0) return rc;
  return GravaGeral(e, versao, hash);
}

// Returns 1 when the table exists and, if verifica is set, when its records give the stored hash.
// An invalid company code, an absent file or an absent hash gives 0.
extern "C" int VerificaArquivoEmv(const char *empresa, int rede, int verifica) {
  ArquivoTabelaEmv e{};
  if (!MontaCaminhos(&e, empresa, rede)) return 0;
  if (!QD_PathExists(e.arquivo)) return 0;
  if (!verifica) return 1;
  std::string guardado = Le("Hash", e.rede, e.arquivo, 2 * EMV_TAM_HASH);
  if (guardado.empty()) return 0;
  uint8_t hash[EMV_TAM_HASH];
  IniciaHashTabelaEmv(hash);
  int32_t numAid = QD_InifileGetInt("Geral", "NumeroAid", 0, e.arquivo);
  // CA keys may be kept under their source entry's number: every key present counts.
  for (uint32_t i = 1; i <= EMV_MAX_REGISTROS; ++i) {
    std::string chave = Le("CaKey", Chave("%02u", i).c_str(), e.arquivo, 1024);
    if (!chave.empty()) AcumulaHashTabelaEmv(2, chave.c_str(), hash);
  }
  // The count comes from the file, so it is also held to the most records a table can have.
  for (int32_t i = 1; i <= numAid && i <= EMV_MAX_REGISTROS; ++i) {
    std::string chave = Chave("%02u", i);
    // Joins the two sections again into the one record AdicionaAidEmv hashed before splitting it.
    std::string r = Le("Aid", chave.c_str(), e.arquivo, 1024) +
                    Le("AidExtCtls", chave.c_str(), e.arquivo, 1024);
    AcumulaHashTabelaEmv(1, r.c_str(), hash);
  }
  char texto[2 * EMV_TAM_HASH + 1];
  FormataHashTabelaEmv(texto, hash);
  return guardado == texto ? 1 : 0;
}

namespace {

// One switch of the company's EMV configuration and whether the global file's section named
// after the company is read before its [Geral].
struct ChaveConfEmv {
  const char *chave;
  bool secaoEmpresa;
  int32_t ConfEmvEmpresa::*campo;
};

// A new switch needs a row here and an int32_t field in ConfEmvEmpresa; LeConfEmvEmpresa picks it
// up from this table.
constexpr ChaveConfEmv kChavesConfEmv[] = {
    {"DesabilitaDescarteAids", true, &ConfEmvEmpresa::DesabilitaDescarteAids},
    {"DesabilitaFallback", false, &ConfEmvEmpresa::DesabilitaFallback},
};

// Appends as much of the text as fits before the final NUL; the characters appended.
uint32_t Acrescenta(char *texto, uint32_t tamanho, uint32_t *usado, const char *mais) {
  uint32_t n = static_cast<uint32_t>(strlen(mais));
  uint32_t livre = tamanho - 1 - *usado;
  if (n > livre) n = livre;
  memcpy(texto + *usado, mais, n);
  *usado += n;
  texto[*usado] = '\0';
  return n;
}

}  // namespace

// Looks for each switch in the company's file, then, where the table allows it, in the global
// section named after the company, and last in the global [Geral], where the default is 0.
extern "C" int LeConfEmvEmpresa(const char *empresa, ConfEmvEmpresa *conf) {
  if (conf == nullptr) return 22;
  bool comEmpresa = empresa != nullptr && empresa[0] != '\0';
  // The code names a directory only when it is a valid one; else only the global file is read.
  bool arquivoEmpresa = comEmpresa && ValidaCodigoCaminho(empresa, 8) == 0;
  char caminho[EMV_TAM_CAMINHO];
  char arquivo[EMV_TAM_CAMINHO] = "";
  if (arquivoEmpresa) {
    snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s/confemv.ini", empresa);
    snprintf(arquivo, sizeof arquivo, "%s", PathRelativoRaiz(caminho));
  }
  char global[EMV_TAM_CAMINHO];
  snprintf(global, sizeof global, "%s", PathRelativoRaiz("/morvo/./config/confemv.ini"));
  for (const ChaveConfEmv &c : kChavesConfEmv) {
    int32_t valor = -1;
    // -1 marks a key that is not set, so an explicit 0 in the company's file is an answer and
    // hides a global 1.
    if (arquivoEmpresa) valor = QD_InifileGetInt("Geral", c.chave, -1, arquivo);
    // This section is read even when the code is not a valid directory name, because here it is
    // only a section name.
    if (valor < 0 && comEmpresa && c.secaoEmpresa) {
      valor = QD_InifileGetInt(empresa, c.chave, -1, global);
    }
    if (valor < 0) valor = QD_InifileGetInt("Geral", c.chave, 0, global);
    conf->*c.campo = valor > 0 ? 1 : 0;
  }
  return 0;
}

// Appends to a terminated list and returns the characters added: "A:1" becomes "A:1;FALL:0;" and
// gives 8. The separator is added after unfinished text even when the switch is off, which then
// gives 1.
extern "C" uint32_t AdicionaFallbackDesabilitado(const ConfEmvEmpresa *conf, char *texto,
                                                 uint32_t tamanho) {
  if (conf == nullptr || texto == nullptr || tamanho == 0) return 0;
  uint32_t usado = static_cast<uint32_t>(strnlen(texto, tamanho));
  // Covers a full buffer and one with no NUL within its size; it also guarantees the room
  // Acrescenta counts on.
  if (usado >= tamanho - 1) return 0;
  uint32_t acrescentados = 0;
  if (usado > 0 && texto[usado - 1] != ';') acrescentados += Acrescenta(texto, tamanho, &usado, ";");
  if (conf->DesabilitaFallback) acrescentados += Acrescenta(texto, tamanho, &usado, "FALL:0;");
  return acrescentados;
}

// Reads the switch itself and returns before touching the list when it is off, so no separator is
// added in that case.
extern "C" uint32_t AcrescentaFallbackEmv(char *lista, uint32_t tamanho, const char *empresa) {
  ConfEmvEmpresa conf{};
  if (LeConfEmvEmpresa(empresa, &conf) != 0 || !conf.DesabilitaFallback) return 0;
  return AdicionaFallbackDesabilitado(&conf, lista, tamanho);
}
