// The shared parts of the consolidated EMV files: see emv_comum.h.
#include "emv_comum.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audit_campos.h"
#include "campos_decimais.h"
#include "plat_path.h"
#include "qd_inifile.h"
#include "sistema.h"

namespace {

// Holds what the consolidated EMV files have in common: the network list, directory and file
// names, source stamps, an in-memory INI reader, placeholder records and edits on fixed-position
// record text. A path is built from checked codes first, then ArquivoRedeEmv picks the network's
// file in it and AcrescentaCarimboArquivo adds that file's stamp to a growing text. INI reading
// goes from AbreIniEmv through the lookups to FechaIniEmv, which ends the life of every text they
// returned. The order of kRedes fixes the order of the network stamps, so moving an entry changes
// the stamp text.
constexpr int32_t kRedes[EMV_NUM_REDES] = {
    125, 5,   194, 21,  181, 29,  41,  190, 811, 57,  143, 200, 129, 187, 202, 207, 206, 33, 805,
    219, 94,  201, 213, 229, 70,  265, 273, 82,  169, 54,  93,  77,  249, 95,  47,  52,  196, 289,
    290, 295, 296, 69,  297, 68,  271, 301, 303, 304, 293, 302, 80,  281, 309, 61,  236, 171, 158};

// No card carries an AID that begins with 'F' digits: the PIN pad never selects the dummy.
constexpr char kAidMarcador[] = "FFFFFFFFFFFFFFFF";

// Folds ASCII letters only and leaves other bytes alone, whatever the locale. Storing and looking
// up must both use it, or names would not meet.
std::string Dobrado(std::string_view s) {
  std::string r(s);
  for (char &c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

bool Existe(const std::string &caminho) { return PLAT_PathExists(caminho.c_str()) != 0; }

}  // namespace

// The newline between section and key keeps different pairs apart: [Hash] Arquivos is stored as
// "hash\narquivos". `chaves` keeps the keys as the file spells them, in order of first appearance.
struct IniEmvLido {
  std::unordered_map<std::string, std::string> valores;          // "section\nkey" folded
  std::unordered_map<std::string, std::vector<std::string>> chaves;  // section folded
  std::string secao_atual;
};

extern "C" {

int32_t RedeListaEmv(int i) { return (i >= 0 && i < EMV_NUM_REDES) ? kRedes[i] : 0; }

int RedeNaListaEmv(int32_t rede) {
  for (int32_t r : kRedes)
    if (r == rede) return 1;
  return 0;
}

// Networks 21 and 181 share a code. The result is null for a network without one, and the
// placeholder builders copy two characters from it unchecked, so test it first.
const char *CodigoAdquirenteEmv(int32_t rede) {
  switch (rede) {
    case 194: return "01";
    case 5: return "02";
    case 125: return "03";
    case 21:
    case 181: return "04";
    default: return nullptr;
  }
}

// The code is checked before it becomes part of a path; a refused one leaves `diretorio` empty.
int DiretorioEmpresaEmv(char diretorio[TLX_TAM_DIRETORIO], const char *empresa) {
  diretorio[0] = '\0';
  if (!CodigoEmpresaValido(empresa)) return 22;
  snprintf(diretorio, TLX_TAM_DIRETORIO, "/morvo/config/empresas/%.8s/", empresa);
  return 0;
}

int MontaDiretoriosEmv(DiretoriosEmv *dir, const TabEmpresaAberta *entrada) {
  return MontaDiretoriosEmvCodigos(dir, entrada->empresa, entrada->terminal, entrada->rede_carga);
}

// Without a terminal both directories are the merchant's. Otherwise the terminal's lies under it,
// by network and code: network 125 and terminal 00000001 add "0125/00000001/". A refused code
// leaves both fields empty.
int MontaDiretoriosEmvCodigos(DiretoriosEmv *dir, const char *empresa, const char *terminal,
                              int32_t rede) {
  dir->terminal[0] = '\0';
  if (DiretorioEmpresaEmv(dir->empresa, empresa) != 0) return 22;
  if (terminal == nullptr || terminal[0] == '\0') {
    snprintf(dir->terminal, sizeof dir->terminal, "%s", dir->empresa);
    return 0;
  }
  if (!CodigoEmpresaValido(terminal)) {
    dir->empresa[0] = '\0';
    return 22;
  }
  int n = snprintf(dir->terminal, sizeof dir->terminal, "%s%04u/%.8s/", dir->empresa,
                   static_cast<unsigned>(rede), terminal);
  // A path cut by the buffer would name another directory, so it is refused too.
  return (n > 0 && static_cast<size_t>(n) < sizeof dir->terminal) ? 0 : 22;
}

const char *NomeVarianteEmv(int variante) {
  switch (variante) {
    case 0: return "Consolidado";
    case 1: return "ConsolidadoDup";
    default: return "ConsolidadoUniao";
  }
}

// `diretorio` must end in '/'. The Tab_ name wins when it exists; three networks may fall back to
// an older name, but only if that file is there. When neither exists the caller still gets the
// Tab_ name, for example Tab_0005.emv.
void ArquivoRedeEmv(char caminho[TLX_TAM_DIRETORIO], const char *diretorio, int32_t rede) {
  snprintf(caminho, TLX_TAM_DIRETORIO, "%sTab_%04u.emv", diretorio, static_cast<unsigned>(rede));
  if (Existe(caminho)) return;
  const char *antigo = rede == 125 ? "visanet.emv" : rede == 194 ? "amex.emv"
                       : rede == 5 ? "redecard.emv" : nullptr;
  if (antigo == nullptr) return;
  std::string outro = std::string(diretorio) + antigo;
  if (Existe(outro)) snprintf(caminho, TLX_TAM_DIRETORIO, "%s", outro.c_str());
}

uint32_t CarimboArquivoEmv(const char *caminho) { return HoraGravacaoArquivo(caminho); }

// A negative `rede` means that `caminho` is the file itself; otherwise it is the directory holding
// the network's file. `texto` must already be a terminated string, since the stamp goes at its
// end.
void AcrescentaCarimboArquivo(char *texto, size_t tamanho, const char *caminho, int32_t rede) {
  uint32_t carimbo;
  if (rede < 0) {
    carimbo = CarimboArquivoEmv(caminho);
  } else {
    char arquivo[TLX_TAM_DIRETORIO];
    ArquivoRedeEmv(arquivo, caminho, rede);
    carimbo = CarimboArquivoEmv(arquivo);
    // Network 5 also depends on the file of network 51. XOR folds both into one 8-digit stamp, so
    // a change to just one of them shows: 10 and 01 (hex) give 00000011.
    if (rede == 5) {
      ArquivoRedeEmv(arquivo, caminho, 51);
      carimbo ^= CarimboArquivoEmv(arquivo);
    }
  }
  size_t usado = strlen(texto);
  if (usado < tamanho) snprintf(texto + usado, tamanho - usado, "%08x", carimbo);
}

static QD_STATUS LinhaIniEmv(const QD_INIFILE_LINE *linha, void *usuario) {
  auto *ini = static_cast<IniEmvLido *>(usuario);
  if (linha->kind != QD_INIFILE_LINE_KEY || linha->key.length == 0) return 0;
  std::string secao = Dobrado(std::string_view(linha->header.ptr, linha->header.length));
  std::string_view chave(linha->key.ptr, linha->key.length);
  std::string nome = secao + '\n' + Dobrado(chave);
  std::string_view valor(linha->value.ptr, linha->value.length);
  // Longer values are cut silently to EMV_TAM_VALOR - 1 characters.
  if (valor.size() > EMV_TAM_VALOR - 1) valor = valor.substr(0, EMV_TAM_VALOR - 1);
  // The first value of a repeated key stays, since emplace does not overwrite, and the key is
  // listed only then, so `chaves` holds no duplicates.
  if (ini->valores.emplace(std::move(nome), std::string(valor)).second)
    ini->chaves[secao].emplace_back(chave);
  return 0;
}

// The caller owns the result and must give it to FechaIniEmv. Null covers a missing file, no
// memory and a failed parse alike.
IniEmvLido *AbreIniEmv(const char *caminho) {
  if (caminho == nullptr || !Existe(caminho)) return nullptr;
  auto *ini = new (std::nothrow) IniEmvLido;
  if (ini == nullptr) return nullptr;
  if (QD_InifileParse(LinhaIniEmv, ini, caminho, QD_INIFILE_KEEP_QUOTES) != 0) {
    delete ini;
    return nullptr;
  }
  return ini;
}

void FechaIniEmv(IniEmvLido *ini) { delete ini; }

// The text belongs to `ini` and dies with it. A missing key and an empty value both give "".
const char *ValorIniEmv(const IniEmvLido *ini, const char *secao, const char *chave) {
  if (ini == nullptr) return "";
  auto it = ini->valores.find(Dobrado(secao) + '\n' + Dobrado(chave));
  return it == ini->valores.end() ? "" : it->second.c_str();
}

int ContaChavesIniEmv(const IniEmvLido *ini, const char *secao) {
  if (ini == nullptr) return 0;
  auto it = ini->chaves.find(Dobrado(secao));
  return it == ini->chaves.end() ? 0 : static_cast<int>(it->second.size());
}

// `i` counts from 0 in file order, and the name returned can be passed back to ValorIniEmv. Out of
// range gives "".
const char *ChaveIniEmv(const IniEmvLido *ini, const char *secao, int i) {
  if (ini == nullptr) return "";
  auto it = ini->chaves.find(Dobrado(secao));
  if (it == ini->chaves.end() || i < 0 || i >= static_cast<int>(it->second.size())) return "";
  return it->second[static_cast<size_t>(i)].c_str();
}

// The zero fill comes first and the fixed fields are laid over it. Position 6 holds the record
// number 01 and position 8 the AID length in bytes, 07, so AidDoRegistroEmv reads 14 of the 16
// digits F copied at 10.
void RegistroAidMarcador(char registro[EMV_TAM_AID + 1], const char *adquirente) {
  memset(registro, '0', EMV_TAM_AID);
  registro[EMV_TAM_AID] = '\0';
  memcpy(registro, "2841", 4);
  memcpy(registro + 4, adquirente, 2);
  memcpy(registro + 6, "0107", 4);
  memcpy(registro + 10, kAidMarcador, 16);
  memcpy(registro + 42, "01", 2);
  memcpy(registro + 60, "03", 2);
  memcpy(registro + 124, "21", 2);
}

void RegistroCaKeyMarcador(char registro[EMV_TAM_CAKEY + 1], const char *adquirente) {
  memset(registro, '0', EMV_TAM_CAKEY);
  registro[EMV_TAM_CAKEY] = '\0';
  memcpy(registro, "6112", 4);
  memcpy(registro + 4, adquirente, 2);
  memcpy(registro + 6, "01", 2);
}

void RegistroRevogacaoMarcador(char registro[EMV_TAM_REVOGACAO + 1], const char *adquirente) {
  memset(registro, '0', EMV_TAM_REVOGACAO);
  registro[EMV_TAM_REVOGACAO] = '\0';
  memcpy(registro, "0263", 4);
  memcpy(registro + 4, adquirente, 2);
  memcpy(registro + 6, "01", 2);
}

void IncluiMarcadoresEmv(ImagemIni *imagem, const char *nome, const char *adquirente,
                         uint8_t hash[EMV_TAM_HASH]) {
  char aid[EMV_TAM_AID + 1], key[EMV_TAM_CAKEY + 1], rev[EMV_TAM_REVOGACAO + 1];
  RegistroAidMarcador(aid, adquirente);
  RegistroCaKeyMarcador(key, adquirente);
  RegistroRevogacaoMarcador(rev, adquirente);
  const struct {
    const char *prefixo, *registro;
    int tipo;
  } registros[] = {{"Aid_", aid, 1}, {"CaKey_", key, 2}, {"CaRev_", rev, 3}};
  // Each record sits alone in its section under key 01, the number it also carries at position 6.
  // The hash takes in the same text as the image.
  for (const auto &r : registros) {
    std::string secao = std::string(r.prefixo) + nome;
    IncluiChaveIniMemoria(imagem, secao.c_str(), "01", r.registro);
    AcumulaHashTabelaEmv(r.tipo, r.registro, hash);
  }
}

// Compares the 10 hex digits of the RID, the AID's first 5 bytes, with those at position 8. An AID
// record does not fit here: its AID starts at 10, after the length.
int RidCasaAidEmv(const char *registro, const char *aid) {
  if (registro == nullptr || aid == nullptr || strlen(registro) < 18 || strlen(aid) < 10) return 0;
  return strncmp(aid, registro + 8, 10) == 0 ? 1 : 0;
}

void ChaveEmv(char chave[EMV_TAM_CHAVE], int numero) { snprintf(chave, EMV_TAM_CHAVE, "%02d", numero); }

// Keeps the record's own number in step with its key by copying the key's last two characters to
// position 6; key 100 gives 00. A short record or key changes nothing.
void RenumeraRegistroEmv(char *registro, const char *chave) {
  size_t n = strlen(chave);
  if (strlen(registro) < 8 || n < 2) return;
  memcpy(registro + 6, chave + n - 2, 2);
}

// Returns hex digits, not bytes: a length of 07 gives 14. The count is capped at 32 to fit `aid`,
// then at what the record really holds. An unreadable length gives 0 and an empty `aid`.
int AidDoRegistroEmv(char aid[33], const char *registro) {
  aid[0] = '\0';
  size_t n = strlen(registro);
  if (n < 10) return 0;
  uint64_t digitos = 0;
  if (!LeDecimalFixo(registro + 8, 2, &digitos)) return 0;
  int tamanho = static_cast<int>(digitos) * 2;
  if (tamanho > 32) tamanho = 32;
  if (static_cast<size_t>(tamanho) > n - 10) tamanho = static_cast<int>(n - 10);
  memcpy(aid, registro + 10, static_cast<size_t>(tamanho));
  aid[tamanho] = '\0';
  return tamanho;
}

// Null texts are dropped and later ones move up, so a null `campo1` puts `campo2` second.
void AuditaTabelaEmv(const char *texto, const char *campo1, const char *campo2) {
  const char *c[3] = {texto, campo1, campo2};
  const char *v[3] = {nullptr, nullptr, nullptr};
  int n = 0;
  for (const char *x : c)
    if (x != nullptr) v[n++] = x;
  auto tam = [](const char *s) { return s != nullptr ? static_cast<int>(strlen(s)) : 0; };
  GravaAuditCampos(EMV_EVENTO, v[0], tam(v[0]), v[1], tam(v[1]), v[2], tam(v[2]),
                   static_cast<const void *>(nullptr));
}

}  // extern "C"
