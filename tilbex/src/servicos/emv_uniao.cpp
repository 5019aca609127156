// The union variant: see emv_uniao.h.
#include "emv_uniao.h"

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "campos_decimais.h"
#include "console.h"
#include "emv_variante.h"
#include "ini_tilbex.h"
#include "sistema.h"

namespace {

// Merges the MAID variant files of a merchant and its dual-currency partner into one file for the
// merchant. The update entry computes the stamps of both sources, compares them with those kept in
// the existing union file, and builds again only when something differs. A build collects every
// listed network in a memory image, adds the version and the stamps, writes a work file and hands
// it to the generation step. The stamps stored by one build are what the next check compares, so
// both must come from the same function.
constexpr int32_t kImagemInicial = 32768;
constexpr int32_t kImagemPasso = 16384;

struct Fontes {
  std::string arquivo_empresa;   // S + ConsolidadoDup.emv
  std::string arquivo_parceiro;  // partner's M + ConsolidadoDup.emv
  std::string uniao;             // S + ConsolidadoUniao.emv
  std::string diretorio;         // S
};

// On failure the paths are left unset, so callers must stop. Directory and file name are joined as
// they are, so each directory must already end in its separator.
bool MontaFontes(Fontes &f, const TabEmpresaAberta *e) {
  if (e == nullptr || e->dupla_moeda[0] == '\0') return false;
  DiretoriosEmv dir;
  char parceiro[TLX_TAM_DIRETORIO];
  if (MontaDiretoriosEmv(&dir, e) != 0 || DiretorioEmpresaEmv(parceiro, e->dupla_moeda) != 0)
    return false;
  f.diretorio = dir.terminal;
  f.arquivo_empresa = f.diretorio + NomeVarianteEmv(1) + ".emv";
  f.arquivo_parceiro = std::string(parceiro) + NomeVarianteEmv(1) + ".emv";
  f.uniao = f.diretorio + NomeVarianteEmv(2) + ".emv";
  return true;
}

// Copies one network's records of both sources into the image.
void UneRede(ImagemIni *imagem, int32_t rede, const IniEmvLido *const fontes[2]) {
  char nome[8], secao_aid[16], secao_key[16], secao_rev[16];
  snprintf(nome, sizeof nome, "%04d", rede);
  snprintf(secao_aid, sizeof secao_aid, "Aid_%s", nome);
  snprintf(secao_key, sizeof secao_key, "CaKey_%s", nome);
  snprintf(secao_rev, sizeof secao_rev, "CaRev_%s", nome);
  uint8_t hash[EMV_TAM_HASH];
  IniciaHashTabelaEmv(hash);
  // Spans both sources, unlike `trazidos`, which starts empty for each one and decides whose keys
  // are copied.
  std::set<std::string> presentes;
  int aids = 0, chaves = 0, revogacoes = 0;
  std::string slot;
  for (int f = 0; f < 2; ++f) {
    const IniEmvLido *fonte = fontes[f];
    std::vector<std::string> trazidos;  // AIDs this source added
    for (int k = 1;; ++k) {
      char chave[EMV_TAM_CHAVE];
      ChaveEmv(chave, k);
      std::string registro = ValorIniEmv(fonte, secao_aid, chave);
      if (registro.empty()) break;
      char aid[33];
      AidDoRegistroEmv(aid, registro.c_str());
      // The AID is marked as seen before the limit test, so one dropped for the limit is not tried
      // again from the partner. It does not reach `trazidos` either, so it brings no keys.
      if (!presentes.insert(aid).second) continue;
      if (aids >= EMV_MAX_AIDS_REDE) {
        AuditaTabelaEmv("AID desprezado: limite da rede", nome, registro.c_str());
        continue;
      }
      trazidos.emplace_back(aid);
      ChaveEmv(chave, ++aids);
      // The record gets its new number before it is written and hashed, so the hash covers the
      // text that the file holds. Changing the order of records or of these steps changes the
      // hash.
      RenumeraRegistroEmv(registro.data(), chave);
      IncluiChaveIniMemoria(imagem, secao_aid, chave, registro.c_str());
      AcumulaHashTabelaEmv(1, registro.c_str(), hash);
    }
    struct {
      const char *secao;
      int *numero;
      int tipo;
    } listas[] = {{secao_key, &chaves, 2}, {secao_rev, &revogacoes, 3}};
    // Each list carries its section, a pointer to its running counter and the type number given to
    // the hash, where AIDs use 1. The AID loop must have finished by now, since a key is kept only
    // if it matches an AID this source added.
    for (auto &l : listas) {
      for (int k = 1;; ++k) {
        char chave[EMV_TAM_CHAVE];
        ChaveEmv(chave, k);
        std::string registro = ValorIniEmv(fonte, l.secao, chave);
        if (registro.empty()) break;
        bool casa = false;
        for (const std::string &aid : trazidos) casa = casa || RidCasaAidEmv(registro.c_str(), aid.c_str());
        if (!casa) continue;
        ChaveEmv(chave, ++*l.numero);
        RenumeraRegistroEmv(registro.data(), chave);
        IncluiChaveIniMemoria(imagem, l.secao, chave, registro.c_str());
        AcumulaHashTabelaEmv(l.tipo, registro.c_str(), hash);
      }
    }
    const char *tipo = ValorIniEmv(fonte, "TipoSlot", nome);
    // The first source with a one-character slot type wins, so the merchant's is preferred.
    if (slot.empty() && strlen(tipo) == 1) slot = tipo;
  }
  // With no AID no key was copied either, so the network holds only placeholders and slot type
  // "1", whatever the sources gave. A network without an acquirer code gets no section at all, not
  // even a hash.
  if (aids == 0) {
    const char *adquirente = CodigoAdquirenteEmv(rede);
    if (adquirente == nullptr) return;
    IncluiMarcadoresEmv(imagem, nome, adquirente, hash);
    slot = "1";
  }
  char texto[EMV_TAM_HASH_TEXTO + 1];
  FormataHashTabelaEmv(texto, hash);
  IncluiChaveIniMemoria(imagem, "Hash", nome, texto);
  if (!slot.empty()) IncluiChaveIniMemoria(imagem, "TipoSlot", nome, slot.c_str());
}

}  // namespace

extern "C" {

// "ABCDEFGH90" as the greater version gives "ABCDEFGH05", since 90 + 15 wraps at 100. When the
// fallback to `hoje` is used the sequence starts at 0, so the result ends in "15". A null version
// counts as empty.
void ProximaVersaoUniao(char saida[11], const char *versao_empresa, const char *versao_parceiro,
                        const char *hoje) {
  const char *a = versao_empresa != nullptr ? versao_empresa : "";
  const char *b = versao_parceiro != nullptr ? versao_parceiro : "";
  const char *maior = strcmp(a, b) >= 0 ? a : b;
  uint64_t sequencia = 0;
  if (strlen(maior) != 10 || !LeDecimalFixo(maior + 8, 2, &sequencia)) {
    snprintf(saida, 11, "%.8s00", hoje);
    maior = saida;
    sequencia = 0;
  }
  // After the fallback `maior` points at `saida` itself, so the copy must allow overlap.
  memmove(saida, maior, 8);
  EscreveDecimalZeros(saida + 8, 2, (sequencia + 15) % 100);
  saida[10] = '\0';
}

// The merchant's stamp comes from its record in memory, the partner's from the file on disk. Their
// order is part of the value, because the check compares the whole string.
int CarimbosUniaoEmv(char carimbos[EMV_TAM_CARIMBOS], const TabEmpresaAberta *e) {
  carimbos[0] = '\0';
  Fontes f;
  if (!MontaFontes(f, e)) return 22;
  snprintf(carimbos, EMV_TAM_CARIMBOS, "%s", e->tabelas_emv[1].carimbo);
  AcrescentaCarimboArquivo(carimbos, EMV_TAM_CARIMBOS, f.arquivo_parceiro.c_str(), -1);
  return 0;
}

int ConsolidadoUniaoAtualizado(const TabEmpresaAberta *e, const char *carimbos) {
  Fontes f;
  if (!MontaFontes(f, e) || carimbos == nullptr) return 0;
  IniEmvLido *ini = AbreIniEmv(f.uniao.c_str());
  if (ini == nullptr) {
    AuditaTabelaEmv("Arq. Nao existe", f.uniao.c_str(), nullptr);
    return 0;
  }
  std::string guardados = ValorIniEmv(ini, "Hash", "Arquivos");
  FechaIniEmv(ini);
  const RegTabelaEmvPinPad &t = e->tabelas_emv[2];
  // A check time of 0 means the record has no stamp to compare yet, so only the stored source
  // stamps decide. Later, a file whose stamp differs from the record's counts as out of date.
  if (t.tempo_exame != 0) {
    char atual[9];
    snprintf(atual, sizeof atual, "%08x", CarimboArquivoEmv(f.uniao.c_str()));
    if (strcmp(atual, t.carimbo) != 0) {
      AuditaTabelaEmv("Hash Consolidado Diferente", f.uniao.c_str(), nullptr);
      return 0;
    }
  }
  if (guardados != carimbos) {
    AuditaTabelaEmv("Hash Diferentes", f.uniao.c_str(), nullptr);
    return 0;
  }
  return 1;
}

int GeraConsolidadoUniao(const TabEmpresaAberta *e, const char *carimbos, const char *hoje) {
  Fontes f;
  if (!MontaFontes(f, e) || hoje == nullptr) return 0;
  const std::string trabalho = f.diretorio + EMV_ARQUIVO_TRABALHO;
  AuditaTabelaEmv("Inicio Geracao Uniao", f.uniao.c_str(), nullptr);
  // Removes a work file left by an earlier run before a new one is written.
  DosDelete(trabalho.c_str());
  ImagemIni imagem;
  if (InicializaIniMemoria(&imagem, kImagemInicial, kImagemPasso) != 0) {
    std::string texto = "Falta memoria GravacaoArquivoConfiguracao - " + trabalho;
    AuditaTabelaEmv(texto.c_str(), nullptr, nullptr);
    EnviaMsgOperador(texto.c_str());
    return 0;
  }
  IniEmvLido *fontes[2] = {AbreIniEmv(f.arquivo_empresa.c_str()),
                           AbreIniEmv(f.arquivo_parceiro.c_str())};
  for (int i = 0; i < EMV_NUM_REDES; ++i) UneRede(&imagem, RedeListaEmv(i), fontes);
  char versao[11];
  // The versions are read straight from the two views, so this must come before they are closed.
  ProximaVersaoUniao(versao, ValorIniEmv(fontes[0], "Geral", "VersaoTabelas"),
                     ValorIniEmv(fontes[1], "Geral", "VersaoTabelas"), hoje);
  FechaIniEmv(fontes[0]);
  FechaIniEmv(fontes[1]);
  IncluiChaveIniMemoria(&imagem, "Geral", "VersaoTabelas", versao);
  IncluiChaveIniMemoria(&imagem, "Hash", "Arquivos", carimbos != nullptr ? carimbos : "");
  int erro = 0;
  int resultado = GravaIniMemoria(&imagem, trabalho.c_str(), &erro);
  if (resultado == 0) {
    // Runs only once the work file is written. A failure here is reported as result 1 with its own
    // code in `erro`, while a failed write keeps the result and error of the write.
    erro = RodaGeracoesEmv(f.diretorio.c_str(), NomeVarianteEmv(2), trabalho.c_str());
    if (erro != 0) resultado = 1;
  }
  if (resultado != 0) {
    char texto[TLX_TAM_DIRETORIO + 64];
    snprintf(texto, sizeof texto, "Erro %d/%ld GravaArquivoConfiguracao: %s", resultado,
             static_cast<long>(erro), f.uniao.c_str());
    AuditaTabelaEmv(texto, nullptr, nullptr);
    EnviaMsgOperador(texto);
    // The work file is removed on failure; the union file itself is not touched here.
    DosDelete(trabalho.c_str());
    return 0;
  }
  AuditaTabelaEmv(f.uniao.c_str(), versao, carimbos);
  return 1;
}

int AtualizaConsolidadoUniao(TabEmpresaAberta *e, int64_t agora, const char *hoje) {
  char carimbos[EMV_TAM_CARIMBOS];
  if (e == nullptr || CarimbosUniaoEmv(carimbos, e) != 0) return -1;
  RegTabelaEmvPinPad &t = e->tabelas_emv[2];
  const bool atualizado = ConsolidadoUniaoAtualizado(e, carimbos) != 0;
  // Stored after the check, which needs the old value to tell a record never examined. It is
  // stored even if the build then fails.
  t.tempo_exame = static_cast<int32_t>(agora);
  if (atualizado) return 0;
  // A pending reload is dropped once the file is found out of date, before the build and whatever
  // its result.
  t.recarga_pendente = 0;
  return GeraConsolidadoUniao(e, carimbos, hoje) ? 1 : -1;
}

}  // extern "C"
