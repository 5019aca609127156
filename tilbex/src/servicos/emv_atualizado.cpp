// Up-to-date check of the consolidated variants 0 and 1: see emv_atualizado.h.
#include "emv_atualizado.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "emv_empresa.h"

extern "C" {

// Decides whether a consolidated file still matches its sources by comparing texts made of file
// stamps. CarimbosFontesEmv builds the current text from the merchant's and the terminal's files;
// ConsolidadoAtualizado sets it against the text stored in the consolidated file, after looking
// for a forced load and for a change to that file itself. The order of the stamps is part of the
// stored format: reordering them makes files already built compare as different.
int CarimbosFontesEmv(char carimbos[EMV_TAM_CARIMBOS], const TabEmpresaAberta *e) {
  carimbos[0] = '\0';
  DiretoriosEmv dir;
  if (e == nullptr || MontaDiretoriosEmv(&dir, e) != 0) return 22;
  char multi[TLX_TAM_DIRETORIO] = "";
  if (!LocalizaMultiBandeira(multi, e->empresa)) multi[0] = '\0';
  AcrescentaCarimboArquivo(carimbos, EMV_TAM_CARIMBOS, multi, -1);
  AcrescentaCarimboArquivo(carimbos, EMV_TAM_CARIMBOS, (std::string(dir.empresa) + "Geral.emv").c_str(), -1);
  // An entry without a terminal has the merchant's directory in both fields, so Geral.emv is
  // stamped once and the text is 8 characters shorter.
  if (strcmp(dir.empresa, dir.terminal) != 0)
    AcrescentaCarimboArquivo(carimbos, EMV_TAM_CARIMBOS,
                             (std::string(dir.terminal) + "Geral.emv").c_str(), -1);
  for (int i = 0; i < EMV_NUM_REDES; ++i) {
    int32_t rede = RedeListaEmv(i);
    AcrescentaCarimboArquivo(carimbos, EMV_TAM_CARIMBOS, rede == 125 ? dir.terminal : dir.empresa,
                             rede);
  }
  size_t usado = strlen(carimbos);
  // The contactless suffix is not 8 digits wide like the stamps: fff when contactless is off,
  // otherwise the default network in hex (125 gives 07d), or nothing when that network is
  // negative.
  if (HabilitaCtlsEmpresa(e->empresa) <= 0) {
    snprintf(carimbos + usado, EMV_TAM_CARIMBOS - usado, "fff");
  } else {
    int32_t rede_ctls = RedeCtlsPadraoEmpresa(e->empresa);
    if (rede_ctls >= 0)
      snprintf(carimbos + usado, EMV_TAM_CARIMBOS - usado, "%03x", static_cast<unsigned>(rede_ctls));
  }
  return 0;
}

int ConsolidadoAtualizado(const char *diretorio, char carimbos[EMV_TAM_CARIMBOS],
                          const TabEmpresaAberta *e, int variante) {
  (void)diretorio;  // M comes from the entry, with its codes checked
  if (carimbos == nullptr) return 0;
  // Runs before any other check so that the caller has the stamps for a rebuild; it also stops a
  // null entry before e is dereferenced below.
  if (CarimbosFontesEmv(carimbos, e) != 0) return 0;
  DiretoriosEmv dir;
  MontaDiretoriosEmv(&dir, e);
  const std::string arquivo = std::string(dir.terminal) + NomeVarianteEmv(variante) + ".emv";
  IniEmvLido *ini = AbreIniEmv(arquivo.c_str());
  if (ini == nullptr) {
    AuditaTabelaEmv("Arq. Nao existe", arquivo.c_str(), nullptr);
    return 0;
  }
  const RegTabelaEmvPinPad &t = e->tabelas_emv[variante];
  // Copied because FechaIniEmv frees the text that ValorIniEmv points to.
  std::string guardados = ValorIniEmv(ini, "Hash", "Arquivos");
  const bool forcada = strcmp(ValorIniEmv(ini, "Comandos", "ForcaCargaPinPads"), "1") == 0;
  FechaIniEmv(ini);
  if (forcada) {
    AuditaTabelaEmv("Carga forcada", arquivo.c_str(), nullptr);
    return 0;
  }
  if (t.tempo_exame != 0) {
    char atual[9];
    snprintf(atual, sizeof atual, "%08x", CarimboArquivoEmv(arquivo.c_str()));
    if (strcmp(atual, t.carimbo) != 0) {
      AuditaTabelaEmv("Hash Consolidado Diferente", arquivo.c_str(), nullptr);
      return 0;
    }
  }
  if (guardados.size() > EMV_TAM_CARIMBOS - 1) guardados.resize(EMV_TAM_CARIMBOS - 1);
  if (guardados.empty()) return 0;
  const std::string novos = carimbos;
  if (guardados == novos) return 1;
  if (t.tempo_exame == 0 || t.recarga_pendente) {
    AuditaTabelaEmv("Hash MultiBandeira Diferente", arquivo.c_str(), nullptr);
    return 0;
  }
  // Only MultiBandeira.ini's stamp differs: the routing it gave stays until a reload is due.
  if (guardados.size() >= 8 && novos.size() >= 8 && guardados.compare(8, std::string::npos, novos, 8) == 0)
    return 1;
  AuditaTabelaEmv("Hash Diferentes", arquivo.c_str(), nullptr);
  // Networks added to the list after the file was built have no file yet: zero stamps.
  if (novos.compare(0, guardados.size(), guardados) != 0) return 0;
  // Reached only when novos begins with guardados; a shorter novos has already failed the compare.
  for (size_t i = guardados.size(); i < novos.size(); ++i)
    if (novos[i] != '0') return 0;
  return 1;
}

}  // extern "C"
