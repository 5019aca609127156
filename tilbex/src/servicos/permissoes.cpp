/* permissoes: product permissions and the working-key item (see permissoes.h). */
#include "permissoes.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "bandeira_cartao.h"
#include "configuracao.h"
#include "empresas_abertas.h"
#include "ini_tilbex.h"
#include "pdv_layout.h"
#include "tab_pdvs.h"

namespace {

constexpr int kTamCaminho = 256;
constexpr int kTamValor = 64;
constexpr const char kArquivoChaves[] = "/morvo/tmp/___wk___.ini";
constexpr const char kTilbexIni[] = "/morvo/config/tilbex.ini";
// A stored key has to be exactly this long, 18 characters, to be used. The other two characters of
// the item are the kind.
constexpr int kTamChave = CHAVE_TRABALHO_TAM - 2;

// The order is the answer's order: key i decides character i. The short answer uses the first 8
// keys and the long one all 11, so moving a key changes what every position after it means.
const char *const kChavesCredito[PERMISSOES_TAM_CREDITO_V3] = {
    "CreditoVista",   "ParceladoJurosEstabelecimento", "ParceladoJurosEmissor",
    "ProRataAVista",  "ProRataParcelada",              "Cancelamento",
    "PreAutorizacao", "ConsultaParcelas",              "CancelamentoPreAutorizacao",
    "CapturaPreAutorizacao", "ConsultaAvs"};

const char *const kChavesDebito[PERMISSOES_TAM_DEBITO] = {
    "DebitoVista",       "PreDatado", "ParceladoPrimeiraVista", "ParceladoSemEntrada",
    "DebitoForcado",     "DebitoCDC", "ParceladoJurosEmissor",  "ParceladoJurosEstabelecimento",
    "Cancelamento",      "ConsultaCDC"};

// Where the extra keys go in the '1' item; -1 where the layout has no such field.
struct LayoutItem1 {
  // Offsets count from 0. `fim_taxa` is the place of the rate's last character, because the rate
  // is right-aligned, while the other offsets name the first character of a field.
  int flag_taxa, fim_taxa, parcelas, pre_datado, prim_parcela, cvv2, garantia;
};
constexpr LayoutItem1 kLayoutCurto = {8, 16, 11, 17, -1, -1, -1};
constexpr LayoutItem1 kLayoutLongo = {15, 23, 18, 24, 32, 40, 41};

const char *NomeArquivoRede(int32_t rede) {
  switch (rede) {
    case 1:
      return "TECBAN";
    case 4:
      return "VISANET";
    case 5:
      return "REDECARD";
    case 6:
      return "AMEX";
    case 29:
      return "SOFTWAY";
    default:
      return "OUTROS";
  }
}

// The files a network's keys are read from, in order: one permission file, or the Tecban
// cascade. A text key comes from the first file where it is not empty.
struct Fonte {
  char arquivos[3][kTamCaminho];
  int n = 0;
};

// False when no file exists: the built-in defaults apply.
bool AbreFonte(int32_t rede, const char *empresa, Fonte *f) {
  bool empresa_valida = CodigoEmpresaValido(empresa) != 0;
  if (rede == 1) {
    // With a valid merchant code the cascade has 3 files, otherwise 2. They are listed even when
    // absent, and one existing file is enough to switch off the built-in defaults for every key.
    if (empresa_valida)
      snprintf(f->arquivos[f->n++], kTamCaminho, "/morvo/config/empresas/%.8s/tecban.ini",
               empresa);
    snprintf(f->arquivos[f->n++], kTamCaminho, "/morvo/config/empresas/00000000/tecban.ini");
    snprintf(f->arquivos[f->n++], kTamCaminho, "../config/tecban.ini");
    for (int i = 0; i < f->n; ++i)
      if (EncontraArquivo(f->arquivos[i])) return true;
    return false;
  }
  const char *nome = NomeArquivoRede(rede);
  if (empresa_valida) {
    // Here the files are alternatives, not a cascade: once the merchant's file exists, a key
    // absent from it is not looked up in the general file.
    snprintf(f->arquivos[0], kTamCaminho, "/morvo/config/empresas/%.8s/%s.ini", empresa, nome);
    if (EncontraArquivo(f->arquivos[0])) {
      f->n = 1;
      return true;
    }
  }
  snprintf(f->arquivos[0], kTamCaminho, "/morvo/config/%s.ini", nome);
  f->n = 1;
  return EncontraArquivo(f->arquivos[0]) != 0;
}

// The key's text from the first file where it is not empty: its length (0 when none).
int LeTexto(const Fonte &f, const char *secao, const char *chave, char *valor, int *arquivo) {
  for (int i = 0; i < f.n; ++i) {
    int n = LeIniString(secao, chave, "", valor, kTamValor, f.arquivos[i]);
    if (n > 0) {
      if (arquivo) *arquivo = i;
      return n;
    }
  }
  // An empty string is left on failure, so callers such as Sim can compare `valor` without looking
  // at the length.
  valor[0] = '\0';
  return 0;
}

// The key's integer from the first file where it is present; the default when none has it.
int LeInteiro(const Fonte &f, const char *secao, const char *chave, int padrao) {
  char valor[kTamValor];
  int arquivo = 0;
  // The text read only finds which file has the key. The number is then read from that same file.
  if (LeTexto(f, secao, chave, valor, &arquivo) == 0) return padrao;
  return LeIniInt(secao, chave, padrao, f.arquivos[arquivo]);
}

// 1 when the key says "Sim": with regard to case unless `sem_caixa`.
bool Sim(const Fonte &f, const char *secao, const char *chave, bool sem_caixa) {
  char valor[kTamValor];
  LeTexto(f, secao, chave, valor, nullptr);
  return sem_caixa ? strcasecmp(valor, "Sim") == 0 : strcmp(valor, "Sim") == 0;
}

// Copies an exactly-8-character date of the key to the item.
void CopiaData(const Fonte &f, const char *secao, const char *chave, char *destino) {
  char valor[kTamValor];
  // Any other length leaves the item's default in place, and no terminator is written into the
  // item.
  if (LeTexto(f, secao, chave, valor, nullptr) == 8) memcpy(destino, valor, 8);
}

// The keys of both sections that fill the '1' item: service rate and instalments.
void ExtrasComuns(const Fonte &f, const char *secao, const LayoutItem1 &l, char *item1) {
  char valor[kTamValor];
  if (LeInteiro(f, secao, "CapturaTaxaDeServico", 0) == 1) {
    int n = LeTexto(f, secao, "TaxaServico", valor, nullptr);
    if (n >= 1 && n <= 4) {
      // In the short layout "250" has n = 3 and starts at 16 + 1 - 3 = 14, so it fills 14 to 16
      // while 13 keeps its default. The flag is set only together with a rate that fits.
      memcpy(item1 + l.fim_taxa + 1 - n, valor, static_cast<size_t>(n));
      item1[l.flag_taxa] = '1';
    }
  }
  // Two characters: a count that does not fit keeps the default.
  int parcelas = LeInteiro(f, secao, "NumeroParcelas", 0);
  if (parcelas >= 1 && parcelas <= 99) {
    item1[l.parcelas] = static_cast<char>('0' + parcelas / 10);
    item1[l.parcelas + 1] = static_cast<char>('0' + parcelas % 10);
  }
}

// The built-in strings, each as long as its answer.
const char *PadraoCredito(int32_t rede, bool v3) {
  // The caller copies the full size of the answer from here without measuring, so a shorter string
  // would be read past its end.
  if (rede == 1) return v3 ? "11100100000" : "11100100";
  if (v3 && rede == 5) return "11100110111";
  return v3 ? "11100110000" : "11100110";
}

// Each string is read by position against kChavesDebito: "1110100010" allows DebitoVista,
// PreDatado, ParceladoPrimeiraVista, DebitoForcado and Cancelamento.
const char *PadraoDebito(int32_t rede) {
  switch (rede) {
    case 1:
      return "1110100010";
    case 3:
      return "1100000010";
    case 4:
      return "1100011111";
    case 5:
      return "1110010011";
    default:
      return "1000000000";
  }
}

int Credito(int32_t rede, const char *empresa, const char *cartao, char *saida, char *item1,
            bool v3) {
  const int tamanho = v3 ? PERMISSOES_TAM_CREDITO_V3 : PERMISSOES_TAM_CREDITO;
  Fonte f;
  if (!AbreFonte(rede, empresa, &f)) {
    memcpy(saida, PadraoCredito(rede, v3), static_cast<size_t>(tamanho));
    return tamanho;
  }
  // A missing key, or one written "sim", gives '0': once a file exists, a product has to be
  // enabled in it to be allowed.
  for (int i = 0; i < tamanho; ++i) saida[i] = Sim(f, "Credito", kChavesCredito[i], false) ? '1' : '0';
  const LayoutItem1 &l = v3 ? kLayoutLongo : kLayoutCurto;
  ExtrasComuns(f, "Credito", l, item1);
  if (v3) {
    char valor[kTamValor];
    bool cvv2;
    // A non-empty CapturaCVV2 settles the matter alone, so "Nao" there overrides the two specific
    // keys. Only when it is empty does the card text choose between them: an '=', the separator of
    // track 2 data, selects the Magnetico key.
    if (LeTexto(f, "Credito", "CapturaCVV2", valor, nullptr) > 0) {
      cvv2 = strcmp(valor, "Sim") == 0;
    } else {
      const char *chave = strchr(cartao, '=') ? "CapturaCVV2Magnetico" : "CapturaCVV2Digitado";
      cvv2 = Sim(f, "Credito", chave, false);
    }
    if (cvv2) item1[l.cvv2] = '1';
  }
  return tamanho;
}

int Debito(int32_t rede, const char *empresa, char *saida, char *item1, bool v3) {
  Fonte f;
  if (!AbreFonte(rede, empresa, &f)) {
    memcpy(saida, PadraoDebito(rede), PERMISSOES_TAM_DEBITO);
    return PERMISSOES_TAM_DEBITO;
  }
  for (int i = 0; i < PERMISSOES_TAM_DEBITO; ++i)
    saida[i] = Sim(f, "Debito", kChavesDebito[i], false) ? '1' : '0';
  const LayoutItem1 &l = v3 ? kLayoutLongo : kLayoutCurto;
  ExtrasComuns(f, "Debito", l, item1);
  CopiaData(f, "Debito", "DataLimitePreDatado", item1 + l.pre_datado);
  // The short layout holds -1 for these three fields, so without this test the writes would land
  // before `item1`.
  if (v3) {
    CopiaData(f, "Debito", "DataLimitePrimParcela", item1 + l.prim_parcela);
    // Case is ignored for these two keys, unlike the product keys and the credit CVV2 keys: "SIM"
    // turns them on.
    if (Sim(f, "Debito", "CapturaCVV2", true)) item1[l.cvv2] = '1';
    if (Sim(f, "Debito", "GarantiaPreDatado", true)) item1[l.garantia] = '1';
  }
  return PERMISSOES_TAM_DEBITO;
}

}  // namespace

extern "C" int PermissoesCredito(int32_t rede, const char *empresa, const char *cartao,
                                 char *saida, char *item1) {
  // Network 58 reads no file here and leaves `item1` alone. The V3 function has no such case and
  // looks for the OUTROS file instead.
  if (rede == 58) {
    memcpy(saida, "11100101", PERMISSOES_TAM_CREDITO);
    return PERMISSOES_TAM_CREDITO;
  }
  return Credito(rede, empresa, cartao, saida, item1, false);
}

extern "C" int PermissoesCreditoV3(int32_t rede, const char *empresa, const char *cartao,
                                   char *saida, char *item1) {
  return Credito(rede, empresa, cartao, saida, item1, true);
}

extern "C" int PermissoesDebito(int32_t rede, const char *empresa, const char *,
                                char *saida, char *item1) {
  return Debito(rede, empresa, saida, item1, false);
}

extern "C" int PermissoesDebitoV3(int32_t rede, const char *empresa, const char *,
                                  char *saida, char *item1) {
  return Debito(rede, empresa, saida, item1, true);
}

extern "C" int ObtemPermissoesCredito(const uint8_t *msg, int32_t rede, const char *empresa,
                                      const char *cartao, char *saida, char *item1) {
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  // Both 3-character answers leave `item1` untouched. When neither applies, an old PDV gets the
  // 8-character answer, so the caller has to go by the returned length.
  if (PdvVersao(h) < PDV_VERSAO_TILBEX) {
    if (rede == 58) {
      memcpy(saida, "111", PERMISSOES_TAM_CREDITO_ANTIGO);
      return PERMISSOES_TAM_CREDITO_ANTIGO;
    }
    char arquivo[kTamCaminho];
    snprintf(arquivo, sizeof arquivo, "/morvo/config/%.8s.bin", empresa);
    if (CodigoEmpresaValido(empresa) && EncontraArquivo(arquivo)) {
      ObtemSemaforoRoteamento();  // the brand lists may be emptied by a network's push
      int indice = IndiceBandeira(cartao);
      LiberaSemaforoRoteamento();
      char chave[8];
      const char *nome = NomeIndiceBandeira(indice);
      if (nome == nullptr) {
        // A card whose brand has no name is looked up by its first 6 characters. `chave` is
        // declared outside this block because `nome` still points into it during the loop below.
        snprintf(chave, sizeof chave, "%.6s", cartao);
        nome = chave;
      }
      static const char *const kChaves[PERMISSOES_TAM_CREDITO_ANTIGO] = {
          "AVista", "ParceladoJurosEstabelecimento", "ParceladoJurosEmissor"};
      for (int i = 0; i < PERMISSOES_TAM_CREDITO_ANTIGO; ++i)
        saida[i] = LeIniIntFaixa("Credito", nome, kChaves[i], 1, arquivo) != 0 ? '1' : '0';
      return PERMISSOES_TAM_CREDITO_ANTIGO;
    }
  }
  return PermissoesCredito(rede, empresa, cartao, saida, item1);
}

extern "C" void ObtemChaveTrabalho(char saida[CHAVE_TRABALHO_TAM], int32_t rede,
                                   const char *empresa, const char *terminal) {
  const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  // The default is written first, so each early return below leaves a complete item.
  memcpy(saida, "99", 2);
  memset(saida + 2, '0', kTamChave);
  char valor[kTamValor];
  char secao[PDV_TAM_EMPRESA + 1];
  snprintf(secao, sizeof secao, "%.8s", empresa);
  const char *tipo = nullptr;
  const char *chave = nullptr;
  char chave_rede[16];
  if (rede == 4) {
    tipo = "01";
    chave = "Visanet";
  } else if (rede == 57) {
    tipo = "M1";
    chave = "57";
  } else if (rede == 5) {
    // With `versao_redecard` set, all merchants share the key of section 00000000. A missing key
    // or one of the wrong length does not end the search: network 5 then goes on to the master
    // key.
    const char *sec5 = c.versao_redecard ? "00000000" : secao;
    if (LeIniString(sec5, "Redecard", "", valor, sizeof valor, kArquivoChaves) == kTamChave) {
      memcpy(saida, "02", 2);
      memcpy(saida + 2, valor, kTamChave);
      return;
    }
  }
  if (chave == nullptr) {
    if (!c.master_key) return;
    if (c.master_key_por_terminal) {
      char terminais[kTamCaminho] = "";
      // -1 means undecided: the merchant's own setting wins, and only without it is the
      // installation's read, with 2 as the default.
      int modo = -1;
      if (CodigoEmpresaValido(empresa)) {
        snprintf(terminais, sizeof terminais, "/morvo/config/empresas/%.8s/terminais.ini",
                 empresa);
        modo = LeIniInt("Geral", "TipoConfiguracaoMk", -1, terminais);
      }
      if (modo == -1)
        modo = LeIniInt("MasterKeyQuillonarDextro", "ConfiguracaoPadraoPorTerminal", 2,
                        kTilbexIni);
      // Mode 0 gives no terminal a master key. Mode 1 asks the terminal's own section, where 1 is
      // the default and 0 refuses. Other modes, such as 2, go on without asking.
      if (modo == 0) return;
      if (modo == 1 && terminais[0] != '\0' &&
          LeIniInt(terminal, "HabilitaMkQD", 1, terminais) == 0)
        return;
    }
    // Master keys lie in the common section under the network's number: network 6 reads key "6" of
    // 00000000, whatever the merchant.
    snprintf(secao, sizeof secao, "00000000");
    snprintf(chave_rede, sizeof chave_rede, "%d", rede);
    chave = chave_rede;
    tipo = c.id_master_key;
  }
  // Kind and key are replaced together or not at all, so a configured kind is never paired with
  // the default zeros. The kind is measured because `id_master_key` comes from the configuration.
  if (LeIniString(secao, chave, "", valor, sizeof valor, kArquivoChaves) == kTamChave &&
      strlen(tipo) == 2) {
    memcpy(saida, tipo, 2);
    memcpy(saida + 2, valor, kTamChave);
  }
}
