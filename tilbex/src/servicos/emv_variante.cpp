// Build of the consolidated variants 0 and 1: see emv_variante.h.
#include "emv_variante.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "classes_caracteres.h"
#include "emv_comum.h"
#include "emv_empresa.h"
#include "emv_rede.h"
#include "console.h"
#include "ini_tilbex.h"
#include "plat_path.h"
#include "sistema.h"

namespace {

constexpr int32_t kImagemInicial = 32768;
constexpr int32_t kImagemPasso = 16384;

bool Digito(char c) { return c >= '0' && c <= '9'; }

// Whether the version has 10 characters; whether it is of the day `hoje`.
bool Valida(const char *v) { return v != nullptr && strlen(v) == 10; }
bool DoDia(const char *v, const char *hoje) { return strncmp(v, hoje, 8) == 0; }

// The precisions cap the text at 8 + 2 characters, so it fits the 11 bytes with its NUL. A `hoje`
// shorter than eight characters gives a version that Valida turns down next time.
void Monta(char saida[11], const char *hoje, const char *sequencia) {
  snprintf(saida, 11, "%.8s%.2s", hoje, sequencia);
}

}  // namespace

extern "C" {

// Works in three steps: an unusable old version restarts at today's first sequence, an unchanged
// table keeps the old version, and a changed one restarts on another date or adds 2 on the same
// date. For variant 0, sequence 07 changed on its own day becomes 09, and then 11.
void ProximaVersaoVariante(char saida[11], const char *anterior, const char *hoje, int variante,
                           int mudou) {
  const char *inicio = variante == 0 ? "01" : "02";
  // Valida has to come first, because reading at offset 8 needs a non-null text of ten characters.
  // The date part is not checked for digits.
  if (!Valida(anterior) || !SoDigitos(anterior + 8, 2)) {
    Monta(saida, hoje, inicio);
    return;
  }
  memcpy(saida, anterior, 11);
  char &dezena = saida[8], &unidade = saida[9];
  if (!mudou) {
    // Variant 1 keeps even sequences: an odd one left by an older build moves up by one.
    if (variante != 0 && (unidade - '0') % 2 == 1) {
      // An odd 9 carries into the tens: "19" becomes "20", and "99" goes to "02" and not to "00".
      // The date stays as it was.
      if (unidade == '9') {
        unidade = '0';
        if (dezena == '9') memcpy(saida + 8, "02", 2);
        else ++dezena;
      } else {
        ++unidade;
      }
    }
    return;
  }
  if (!DoDia(anterior, hoje)) {
    Monta(saida, hoje, inicio);
    return;
  }
  int u = unidade - '0' + 2;
  if (u <= 9) {
    unidade = static_cast<char>('0' + u);
    return;
  }
  // The carry sets the unit by variant rather than by u - 10, so 09 gives 11 and 08 gives 10.
  // After 99 or 98 there is no higher ten, and the sequence starts again at 01 or 02 of the same
  // day.
  unidade = variante == 0 ? '1' : '0';
  if (dezena == '9') Monta(saida, hoje, inicio);
  else ++dezena;
}

// Unlike in ProximaVersaoVariante, the old sequence may hold characters that are not digits; they
// are repaired only when the version moves. Steps of 4 modulo 100 keep the two series apart: 03,
// 07, 11 up to 99 and back to 03, against 04, 08 up to 96, 00 and 04.
void ProximaVersaoCtls(char saida[11], const char *anterior, const char *hoje, int variante,
                       int mudou) {
  const char *inicio = variante == 0 ? "03" : "04";
  if (!Valida(anterior) || (mudou && !DoDia(anterior, hoje))) {
    Monta(saida, hoje, inicio);
    return;
  }
  memcpy(saida, anterior, 11);
  if (!mudou) return;
  char &dezena = saida[8], &unidade = saida[9];
  if (!Digito(unidade)) {
    unidade = '4';
  } else {
    int u = unidade - '0' + 4;
    if (u > 9) {
      u -= 10;
      if (!Digito(dezena)) {
        dezena = '0';
      } else {
        int d = dezena - '0' + 1;
        dezena = static_cast<char>('0' + (d > 9 ? d - 10 : d));
      }
    }
    unidade = static_cast<char>('0' + u);
  }
  if (!Digito(dezena)) dezena = '0';
}

int RodaGeracoesEmv(const char *diretorio, const char *nome, const char *trabalho) {
  char de[TLX_TAM_DIRETORIO], para[TLX_TAM_DIRETORIO];
  // Goes from the oldest down so that each target has already been moved on; counting upwards
  // would carry the newest generation over the others. With EMV_GERACOES at 10 the first move is
  // .008 over .009, which drops the oldest one.
  for (int g = EMV_GERACOES - 2; g >= 0; --g) {
    snprintf(de, sizeof de, "%s%s.%03d", diretorio, nome, g);
    snprintf(para, sizeof para, "%s%s.%03d", diretorio, nome, g + 1);
    if (PLAT_PathExists(de)) PLAT_PathRename(de, para, PLAT_RENAME_REPLACE);
  }
  snprintf(de, sizeof de, "%s%s.emv", diretorio, nome);
  snprintf(para, sizeof para, "%s%s.000", diretorio, nome);
  if (PLAT_PathExists(de)) PLAT_PathRename(de, para, PLAT_RENAME_REPLACE);
  snprintf(para, sizeof para, "%s%s.emv", diretorio, nome);
  return PLAT_PathRename(trabalho, para, PLAT_RENAME_REPLACE);
}

// Builds the whole ini in memory and touches the live file only after the work file was written.
// The networks come first, since their result bits decide whether the versions move. `anterior`
// stays open until the contactless version is read, as the old hashes and versions come from it.
int GravaArquivoConfiguracao(const char *diretorio, const char *carimbos, TabEmpresaAberta *e,
                             int multi_bandeira, int variante, const char *hoje) {
  if (diretorio == nullptr || e == nullptr || hoje == nullptr || (variante != 0 && variante != 1))
    return 0;
  DiretoriosEmv dir;
  if (MontaDiretoriosEmv(&dir, e) != 0) return 0;
  const std::string arquivo = std::string(dir.terminal) + NomeVarianteEmv(variante) + ".emv";
  const std::string trabalho = std::string(dir.terminal) + EMV_ARQUIVO_TRABALHO;

  AuditaTabelaEmv("Inicio Geracao", arquivo.c_str(), nullptr);
  IniEmvLido *anterior = AbreIniEmv(arquivo.c_str());
  const bool forcada = strcmp(ValorIniEmv(anterior, "Comandos", "ForcaCargaPinPads"), "1") == 0;
  const int32_t habilita_ctls = HabilitaCtlsEmpresa(e->empresa);
  const int32_t rede_ctls = habilita_ctls != 0 ? RedeCtlsPadraoEmpresa(e->empresa) : -1;

  static RotaAid rotas[EMV_MAX_ROTAS];  // used under the routing-table semaphore only
  int32_t quantidade_rotas = 0;
  bool layout_novo = false;
  char multi[TLX_TAM_DIRETORIO];
  if (multi_bandeira && LocalizaMultiBandeira(multi, e->empresa)) {
    quantidade_rotas = CarregaRotasAidNovo(rotas, multi);
    IniEmvLido *mb = AbreIniEmv(multi);
    // The new layout is recognised by at least one key in [Aid_Rota]. Without one, the old-format
    // loader is given the same table and its count replaces the first.
    layout_novo = ContaChavesIniEmv(mb, "Aid_Rota") > 0;
    FechaIniEmv(mb);
    if (!layout_novo) quantidade_rotas = CarregaRotasAidAntigo(rotas, multi);
  }

  ImagemIni imagem;
  if (InicializaIniMemoria(&imagem, kImagemInicial, kImagemPasso) != 0) {
    std::string texto = "Falta memoria GravacaoArquivoConfiguracao - " + trabalho;
    AuditaTabelaEmv(texto.c_str(), nullptr, nullptr);
    EnviaMsgOperador(texto.c_str());
    FechaIniEmv(anterior);
    return 0;
  }

  const char *geral_empresa_nome = "Geral.emv";
  std::string geral_empresa = std::string(dir.empresa) + geral_empresa_nome;
  std::string geral_terminal = std::string(dir.terminal) + geral_empresa_nome;
  IniEmvLido *geral_m = AbreIniEmv(geral_empresa.c_str());
  IniEmvLido *geral_s = geral_terminal == geral_empresa ? nullptr : AbreIniEmv(geral_terminal.c_str());

  int bits = 0;
  int32_t ctls_presente = 0;
  for (int i = 0; i < EMV_NUM_REDES; ++i) {
    const int32_t rede = RedeListaEmv(i);
    char nome[8];
    snprintf(nome, sizeof nome, "%04d", rede);
    const char *hash = ValorIniEmv(anterior, "Hash", nome);
    const char *hash_ctls = ValorIniEmv(anterior, "HashExtCtls", nome);
    // Network 125 is the one that takes its directory, priority and, when geral_s is open,
    // TipoSlot from the terminal's side.
    const bool terminal = rede == 125;
    const char *slot = ValorIniEmv(terminal && geral_s != nullptr ? geral_s : geral_m, "TipoSlot", nome);
    ParametrosRedeEmv p;
    p.imagem = &imagem;
    p.rede = rede;
    p.habilita_ctls = habilita_ctls;
    p.rede_ctls_padrao = rede_ctls;
    p.diretorio = terminal ? dir.terminal : dir.empresa;
    p.rotas = rotas;
    p.quantidade_rotas = &quantidade_rotas;
    // A stored hash of any other length counts as none at all.
    p.hash_atual = strlen(hash) == EMV_TAM_HASH_TEXTO ? hash : "";
    p.hash_ctls_atual = strlen(hash_ctls) == EMV_TAM_HASH_TEXTO ? hash_ctls : "";
    p.tipo_slot = slot[0] != '\0' ? slot[0] : '1';
    p.variante = variante;
    p.ctls_presente = &ctls_presente;
    p.layout_novo = layout_novo ? 1 : 0;
    // The test for 0 keeps a list entry of 0 from matching a priority network that is also 0.
    p.prioritaria = terminal ? (e->prioridade != 0)
                             : (rede == e->bins_dinamicos.rede_prioritaria && rede != 0);
    bits |= ProcessaParametrosEmv(&p);
  }
  FechaIniEmv(geral_m);
  FechaIniEmv(geral_s);

  // Versions: without a variant file the old one is the general file's.
  std::string versao_anterior;
  if (anterior != nullptr) {
    versao_anterior = ValorIniEmv(anterior, "Geral", "VersaoTabelas");
  } else {
    IniEmvLido *geral = AbreIniEmv((std::string(dir.terminal) + "geral.emv").c_str());
    // The value goes into a std::string because `geral` is closed on the next line.
    versao_anterior = ValorIniEmv(geral, "Geral", "VersaoTabela");
    FechaIniEmv(geral);
  }
  char versao[11];
  // Only EMV_MUDOU_TABELA or a forced build moves this version, while further down any bit at all
  // moves the contactless one.
  ProximaVersaoVariante(versao, versao_anterior.c_str(), hoje, variante,
                        (bits & EMV_MUDOU_TABELA) || forcada);
  IncluiChaveIniMemoria(&imagem, "Geral", "VersaoTabelas", versao);
  IncluiChaveIniMemoria(&imagem, "Hash", "Arquivos", carimbos != nullptr ? carimbos : "");
  if (ctls_presente) {
    char versao_ctls[11];
    ProximaVersaoCtls(versao_ctls, ValorIniEmv(anterior, "GeralExtCtls", "VersaoTabelas"), hoje,
                      variante, bits != 0 || forcada);
    IncluiChaveIniMemoria(&imagem, "GeralExtCtls", "VersaoTabelas", versao_ctls);
  }
  FechaIniEmv(anterior);

  int erro = 0;
  int resultado = GravaIniMemoria(&imagem, trabalho.c_str(), &erro);
  if (resultado != 0) {
    char texto[TLX_TAM_DIRETORIO + 64];
    snprintf(texto, sizeof texto, "Erro %d/%ld GravaArquivoConfiguracao: %s", resultado,
             static_cast<long>(erro), trabalho.c_str());
    AuditaTabelaEmv(texto, nullptr, nullptr);
    EnviaMsgOperador(texto);
    DosDelete(trabalho.c_str());
    return 0;
  }
  erro = RodaGeracoesEmv(dir.terminal, NomeVarianteEmv(variante), trabalho.c_str());
  if (erro != 0) {
    char texto[TLX_TAM_DIRETORIO + 64];
    snprintf(texto, sizeof texto, "Erro %d/%ld GravaArquivoConfiguracao: %s", 1,
             static_cast<long>(erro), arquivo.c_str());
    AuditaTabelaEmv(texto, nullptr, nullptr);
    EnviaMsgOperador(texto);
    DosDelete(trabalho.c_str());
    return 0;
  }
  AuditaTabelaEmv(arquivo.c_str(), versao, carimbos);
  return 1;
}

}  // extern "C"
