// The configuration half of the manager's start-up: settings, comunic.cnf, special services,
// alternative routing, network tables and version texts.

#include "configuracao.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "arquivos_sistema.h"
#include "audit_campos.h"
#include "ini_tilbex.h"
#include "qd_byteorder.h"
#include "servicos_rede.h"
#include "sistema.h"

extern "C" {
// Indexed by slot, with the network number as value. LeComunicCnf fills it from the route records,
// ServicosEspeciais overrides some slots, and TLX_REDE_NENHUMA marks a slot that is not
// configured. A route record with words 2 and 4 leaves 4 in slot 2.
int32_t TabSlotsComunicacao[TLX_NUM_REDES];
// Result of IniciaLinksRedes: the network started for an entry. It can differ from the slot: slot
// 2 may be served by network 5, and slot 3 may leave its own entry empty and fill entry 4.
int32_t TabRedeServico[TLX_NUM_REDES];
// Only the first nRedesReentrada entries are in use; AdicionaRedeReentrada appends and keeps the
// networks unique.
RegRedeReentrada TabRedeReentrada[TLX_MAX_REENTRADA];
int32_t nRedesReentrada = 0;
ConfiguracaoTilbexReg ConfiguracaoTilbex;
}

namespace {

constexpr int kEventoConfiguracao = 48;
constexpr int kEventoRoteamento = 82;

// ---- Per-network flags ------------------------------------------------------------------------

// Link threads change these while every other thread reads them: single 32-bit words.
std::atomic<uint32_t> g_link_ativo[TLX_NUM_REDES];
// Stays set when the link drops, so a network that is down now can be told from one that has not
// been up since the configuration was read.
std::atomic<uint32_t> g_rede_iniciada[TLX_NUM_REDES];
// Set by LigaAceitaV3Rede and cleared by InicializaConfiguracao; LeComunicCnf clears the other two
// flags but leaves this one.
std::atomic<uint32_t> g_aceita_v3[TLX_NUM_REDES];
// These four settings start with the same values that InicializaConfiguracao stores, so a read
// before start-up gets the defaults.
std::atomic<int> g_depuracao_dados_adm{0};
std::atomic<int> g_controle_fila{0};
std::atomic<int> g_tempo_aviso_fila{0};
std::atomic<int> g_dump_ranges{1};

// Guard for the per-network flag arrays: the functions below test it before indexing, so a network
// out of range is ignored on a write and reads as 0.
bool IndiceRede(int32_t rede) { return rede >= 0 && rede < TLX_NUM_REDES; }

// ---- Catalogue --------------------------------------------------------------------------------

struct TextoPadrao {
  const char *chave;
  const char *texto;
};
// Fallback texts for the keys this module passes to Texto. A new key needs an entry here too, or
// it comes out empty when the installed catalogue does not have it.
constexpr TextoPadrao kTextosPadrao[] = {
    {"MsgVersao", "Versao"},
    {"MsgTilbexAtivado", " ativado corretamente..."},
    {"MsgRedePrimInvalida", "Rede Primaria invalida"},
    {"MsgRedeSecInvalida", "Rede Secundaria invalida"},
    {"MsgTempoSecInvalido", "Tempo Entrada Secundario invalido (< 1)"},
    {"MsgNumeroTrnTestaPrim", "NumeroTransacoesTestaPrimario invalido (< 1)"},
    {"MsgTempoPrimInvalido", "TempoTestaPrimario invalido (< 1)"},
};

// Gives an empty string, not null, for an unknown key, so the result can go straight into a %s.
const char *TextoPadraoCatalogo(const char *chave) {
  for (const TextoPadrao &t : kTextosPadrao)
    if (strcmp(t.chave, chave) == 0) return t.texto;
  return "";
}

// Holds a callable function at all times: it starts with the default catalogue, and
// DefineCatalogoConfiguracao turns null back into that default.
std::atomic<TLX_TEXTO_CATALOGO_FN> g_catalogo{TextoPadraoCatalogo};

// The fallback works key by key: when the installed catalogue returns null for one key, just that
// text comes from the defaults. An empty string from the catalogue is kept as it is.
const char *Texto(const char *chave) {
  const char *t = g_catalogo.load()(chave);
  return t != nullptr ? t : TextoPadraoCatalogo(chave);
}

// ---- Small helpers -----------------------------------------------------------------------------

void Campo(const char *texto, const void **p, int *n) {
  *p = texto != nullptr ? texto : "";
  *n = texto != nullptr ? static_cast<int>(strlen(texto)) : 0;
}

// A flag written as one letter: on when the value is exactly that letter, in either case.
int FlagLetra(const char *secao, const char *chave, const char *padrao, char letra,
              const char *arquivo) {
  char valor[64] = "";
  // The audited read records a value that differs from the default. The default itself takes part
  // in the test below, so a flag whose default is its own letter is on when the key is absent.
  LeIniStringAudit(secao, chave, padrao, valor, sizeof valor, arquivo);
  // The lower-case form is computed from `letra`, which must therefore be a capital: for 'S', 83 -
  // 65 + 97 = 115, which is 's'. The second character must be the terminator, so "SIM" does not
  // switch the flag on.
  return (valor[0] != '\0' && valor[1] == '\0' &&
          (valor[0] == letra || valor[0] == letra - 'A' + 'a'))
             ? 1
             : 0;
}

// Reads without an audit record. The default is empty, so an absent key does not match the
// non-empty values that the callers expect.
bool ValorIgual(const char *secao, const char *chave, const char *esperado, const char *arquivo,
                bool sem_caixa) {
  char valor[64] = "";
  LeIniString(secao, chave, "", valor, sizeof valor, arquivo);
  return sem_caixa ? strcasecmp(valor, esperado) == 0 : strcmp(valor, esperado) == 0;
}

// VersaoInterfaceTilbex of a special-service file: not empty and not below "2.00" as text.
bool VersaoInterfaceAtual(const char *arquivo) {
  char valor[64] = "";
  LeIniString("Geral", "VersaoInterfaceTilbex", "", valor, sizeof valor, arquivo);
  // strcmp compares character by character: "2.00", "2.01" and "3" pass, while "1.99" fails and so
  // does "2", being a shorter prefix of "2.00".
  return valor[0] != '\0' && strcmp(valor, "2.00") >= 0;
}

// Does no range check; the callers here pass constant slots, which must stay below TLX_NUM_REDES.
bool Configurado(int slot) { return TabSlotsComunicacao[slot] != TLX_REDE_NENHUMA; }

// Can be repeated for the same network: the flag is just set again and AdicionaRedeReentrada
// refuses a duplicate.
void AceitaEReentra(int32_t rede) {
  LigaAceitaV3Rede(rede);
  AdicionaRedeReentrada(rede);
}

// Splits a path of the type-3 record at its last separator ('\' or '/'), writing '/' for both.
// The directory receives the part before it; the base name, when wanted, the separator and the
// rest. A path without a separator has no directory.
void SeparaCaminho(const char *caminho, char *dir, char *base) {
  // Works on a copy because the separators are rewritten and the string is cut in place. Both
  // outputs must have room for TLX_TAM_DIRETORIO bytes.
  char copia[TLX_TAM_DIRETORIO];
  snprintf(copia, sizeof copia, "%s", caminho);
  for (char *p = copia; *p; ++p)
    if (*p == '\\') *p = '/';
  char *ultimo = strrchr(copia, '/');
  if (ultimo == nullptr) {
    dir[0] = '\0';
    if (base) snprintf(base, TLX_TAM_DIRETORIO, "%s", copia);
    return;
  }
  // The base name has to be copied before the cut below, which overwrites the separator it starts
  // with. "\morvo\req\arq" gives the directory "/morvo/req" and the base "/arq"; "/arq" gives an
  // empty directory.
  if (base) snprintf(base, TLX_TAM_DIRETORIO, "%s", ultimo);
  *ultimo = '\0';
  snprintf(dir, TLX_TAM_DIRETORIO, "%s", copia);
}

// A NUL-terminated text of at most `max` bytes inside a record.
void TextoRegistro(const uint8_t *reg, size_t de, size_t max, char *out) {
  // The length is counted first because a field that fills its `max` bytes has no terminator in
  // the record. The second limit leaves room for the one added to `out`.
  size_t n = 0;
  while (n < max && n < TLX_TAM_DIRETORIO - 1 && reg[de + n] != 0) ++n;
  memcpy(out, reg + de, n);
  out[n] = '\0';
}

// Reads at most COMUNIC_TAM_MAXIMO bytes of comunic.cnf; -1 when it cannot be opened or read.
long LeArquivoComunic(uint8_t *buf) {
  size_t total = 0;
  // The file is read from its start, and `total` receives the bytes obtained, which may be fewer
  // than the maximum; a non-zero result means failure.
  if (LeInicioArquivo(COMUNIC_CNF, 0, 0, buf, COMUNIC_TAM_MAXIMO, &total) != 0) return -1;
  return static_cast<long>(total);
}

// Offsets are written as 2 * word: word 1 is at byte 2 and word 53 at byte 106, right after the
// second path. Each type-3 record sets the fields again, so the last one in the file decides.
void LeRegistroTroca(const uint8_t *reg) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  c.modo_troca = static_cast<int16_t>(QD_LoadUInt16Le(reg + 2 * 1));
  // The stored word has the opposite sense: zero turns the protection on and any other value turns
  // it off.
  c.protege_resposta_adm = QD_LoadUInt16Le(reg + 2 * 53) == 0;
  // Cleared before the early return, so that a record of another mode does not keep the paths of
  // an earlier one.
  c.dir_requisicao[0] = c.base_requisicao[0] = c.dir_resposta[0] = '\0';
  if (c.modo_troca != TROCA_ARQUIVOS) return;
  char caminho[TLX_TAM_DIRETORIO];
  TextoRegistro(reg, 4, 51, caminho);  // bytes 4-54
  SeparaCaminho(caminho, c.dir_requisicao, c.base_requisicao);
  TextoRegistro(reg, 55, 51, caminho);  // bytes 55-105; word 53 follows
  // The base name of the response path is not wanted, hence the null; only its directory is kept.
  SeparaCaminho(caminho, c.dir_resposta, nullptr);
}

// Runs after the route records of comunic.cnf are in the table, so an assignment here replaces the
// route of that slot. Some services are enabled by the mere presence of their file, others by a
// setting inside it.
void ServicosEspeciais() {
  int32_t *s = TabSlotsComunicacao;
  // Unconditional: whatever comunic.cnf gave slot 306 is replaced.
  s[306] = -1;
  if (EncontraArquivo("\\morvo\\carref\\carref.ini")) s[28] = 24;
  if (EncontraArquivo("/morvo/config/servico.ini")) s[40] = 36;
  if (EncontraArquivo("/morvo/config/ruvoro.ini")) s[49] = 44;
  if (EncontraArquivo("/morvo/config/formosa.ini")) s[50] = 45;
  if (EncontraArquivo("../config/vital.ini")) s[48] = 51;
  if (ValorIgual("Geral", "Habilitado", "S", "../config/servcel.ini", true)) {
    s[46] = 42;
    if (VersaoInterfaceAtual("../config/servcel.ini")) AceitaEReentra(46);
  }
  // Slots 8, 82, 106 and 107 are not assigned in this function, so these tests see what the route
  // records left there.
  if (Configurado(8)) {
    AceitaEReentra(8);
    ConfiguracaoTilbex.atende_rede_8 = 1;
  }
  if (Configurado(82)) AdicionaRedeReentrada(82);
  if (Configurado(106)) AceitaEReentra(106);
  if (Configurado(107)) AdicionaRedeReentrada(107);
  if (ValorIgual("Geral", "Ativo", "S", "../config/cb_morvo.ini", true)) {
    s[67] = 62;
    if (VersaoInterfaceAtual("../config/cb_morvo.ini")) AceitaEReentra(67);
  }
  if (ValorIgual("Geral", "Ativo", "S", "../config/shellpcf.ini", true)) s[76] = 74;
  if (EncontraArquivo("/morvo/config/leader.ini")) s[56] = 29;
  // Either file is enough; with both present the slot gets the same value.
  if (EncontraArquivo("/morvo/config/ediguay.ini") || EncontraArquivo("/morvo/config/zezidizi.ini"))
    s[27] = 23;
  if (EncontraArquivo("/morvo/config/chequepre.ini")) s[60] = 58;
  if (EncontraArquivo("/morvo/config/peralta.ini")) s[66] = 66;
  if (ValorIgual("Geral", "Habilitado", "S", "../config/MorvoVoucher.ini", true)) s[110] = 108;
}

void VersoesInterface() {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  // Each field is 1 only when the configured version equals the expected text. This one later
  // makes IniciaLinksRedes serve slots 3 and 4 through network 4.
  c.versao_visanet = ValorIgual("Visanet", "Versao", "200001", MORVOCFG_INI, false);
  c.versao_redecard = ValorIgual("Redecard", "Versao", "L0201", MORVOCFG_INI, true);
  c.versao_hipercard = ValorIgual("Hipercard", "Versao", "300", MORVOCFG_INI, true);
  c.versao_banrisul = ValorIgual("Banrisul", "Versao", "200", MORVOCFG_INI, true);
  c.versao_banese = ValorIgual("Banese", "Versao", "200", MORVOCFG_INI, true);
}

void LeRoteamentoAlternativo() {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  const char *s = "RoteamentoAlternativo";
  c.roteamento_alternativo = LeIniIntAudit(s, "HabilitaRoteamentoAlternativo", 0, ROTA_ALTERNATIVA_INI);
  // The default of -1 for both networks lies outside the range accepted by
  // ValidaRoteamentoAlternativo, so enabling the routing without naming the networks ends with it
  // disabled and a message to the operator.
  c.rede_primaria = LeIniIntAudit(s, "RedePrimaria", -1, ROTA_ALTERNATIVA_INI);
  c.rede_secundaria = LeIniIntAudit(s, "RedeSecundaria", -1, ROTA_ALTERNATIVA_INI);
  c.tempo_entrada_secundario = LeIniIntAudit(s, "TempoEntradaSecundario", 120, ROTA_ALTERNATIVA_INI);
  c.transacoes_testa_primario =
      LeIniIntAudit(s, "NumerotransacoesTestaPrimario", 50, ROTA_ALTERNATIVA_INI);
  c.tempo_testa_primario = LeIniIntAudit(s, "TempoTestaPrimario", 180, ROTA_ALTERNATIVA_INI);
}

}  // namespace

extern "C" {

// ---- Per-network flags ------------------------------------------------------------------------

void LigaLinkRede(int32_t rede) {
  if (!IndiceRede(rede)) return;
  g_link_ativo[rede].store(1);
  g_rede_iniciada[rede].store(1);
}

// Leaves g_rede_iniciada alone on purpose of its meaning: RedeFoiIniciada goes on answering 1
// after the link falls.
void DesligaLinkRede(int32_t rede) {
  if (IndiceRede(rede)) g_link_ativo[rede].store(0);
}

// The && binds tighter than the conditional and stops at a bad index, so the array is not read out
// of range.
int RedeLinkAtivo(int32_t rede) { return IndiceRede(rede) && g_link_ativo[rede].load() ? 1 : 0; }

int RedeFoiIniciada(int32_t rede) {
  return IndiceRede(rede) && g_rede_iniciada[rede].load() ? 1 : 0;
}

void LigaAceitaV3Rede(int32_t rede) {
  if (IndiceRede(rede)) g_aceita_v3[rede].store(1);
}

int RedeAceitaV3(int32_t rede) { return IndiceRede(rede) && g_aceita_v3[rede].load() ? 1 : 0; }

// Returns 1 only when an entry was added; a network already listed and a full table both give 0.
// The entry is zeroed and filled before the count takes it in.
int AdicionaRedeReentrada(int32_t rede) {
  if (ProcuraRedeReentrada(rede) != nullptr || nRedesReentrada >= TLX_MAX_REENTRADA) return 0;
  RegRedeReentrada &r = TabRedeReentrada[nRedesReentrada];
  memset(&r, 0, sizeof r);
  r.rede = static_cast<int16_t>(rede);
  ++nRedesReentrada;
  return 1;
}

// ---- Catalogue and audited reads ----------------------------------------------------------------

void DefineCatalogoConfiguracao(TLX_TEXTO_CATALOGO_FN catalogo) {
  g_catalogo.store(catalogo ? catalogo : TextoPadraoCatalogo);
}

int LeIniIntAudit(const char *secao, const char *chave, int padrao, const char *arquivo) {
  // A value equal to the default leaves no audit record, whether it was absent from the file or
  // written there explicitly.
  int valor = LeIniInt(secao, chave, padrao, arquivo);
  if (valor != padrao) {
    char texto[16];
    snprintf(texto, sizeof texto, "%d", valor);
    const void *p[3];
    int n[3];
    Campo(secao, &p[0], &n[0]);
    Campo(chave, &p[1], &n[1]);
    Campo(arquivo, &p[2], &n[2]);
    // The field order here is section, key, file, value; LeIniStringAudit writes the value before
    // the file. The typed null pointer ends the variable argument list, where a bare 0 would be
    // passed as an int.
    GravaAuditCampos(kEventoConfiguracao, p[0], n[0], p[1], n[1], p[2], n[2], texto,
                     static_cast<int>(strlen(texto)), static_cast<const void *>(nullptr));
  }
  return valor;
}

int LeIniStringAudit(const char *secao, const char *chave, const char *padrao, char *buffer,
                     int tamanho, const char *arquivo) {
  int n = LeIniString(secao, chave, padrao, buffer, tamanho, arquivo);
  // An empty value is not audited even when it replaces a non-empty default. The checks on buffer
  // and size come before buffer[0] is read, and a null default counts as empty.
  if (buffer != nullptr && tamanho > 0 && buffer[0] != '\0' && secao != nullptr &&
      chave != nullptr && strcmp(buffer, padrao != nullptr ? padrao : "") != 0) {
    const void *p[4];
    int t[4];
    Campo(secao, &p[0], &t[0]);
    Campo(chave, &p[1], &t[1]);
    Campo(buffer, &p[2], &t[2]);
    Campo(arquivo, &p[3], &t[3]);
    GravaAuditCampos(kEventoConfiguracao, p[0], t[0], p[1], t[1], p[2], t[2], p[3], t[3],
                     static_cast<const void *>(nullptr));
  }
  return n;
}

// ---- Start-up steps ----------------------------------------------------------------------------

void InicializaConfiguracao(void) {
  // Wipes the whole structure, including what AvaliaLinhaComando and LeVariaveisAmbiente store, so
  // this step has to come before them. Below, only the fields whose default is not zero are set.
  memset(&ConfiguracaoTilbex, 0, sizeof ConfiguracaoTilbex);
  for (int i = 0; i < TLX_NUM_REDES; ++i) {
    TabSlotsComunicacao[i] = TLX_REDE_NENHUMA;
    TabRedeServico[i] = TLX_REDE_NENHUMA;
    g_link_ativo[i].store(0);
    g_rede_iniciada[i].store(0);
    g_aceita_v3[i].store(0);
  }
  memset(TabRedeReentrada, 0, sizeof TabRedeReentrada);
  nRedesReentrada = 0;
  ConfiguracaoTilbex.porta_tilbex = 4096;
  // Times are kept in seconds: 30 * 60 is 1800, half an hour.
  ConfiguracaoTilbex.tempo_espera_msg_nac = 30 * 60;
  ConfiguracaoTilbex.tempo_espera_inicializacao = 10;
  ConfiguracaoTilbex.limite_sem_recibo = TLX_LIMITE_SEM_RECIBO;
  ConfiguracaoTilbex.segundos_reenvio_sem_recibo = TLX_SEGUNDOS_REENVIO_SEM_RECIBO;
  ConfiguracaoTilbex.consulta_bin_empresa_zero = -1;
  DefineHabilitaDumpRanges(1);
  DefineDepuracaoDadosAdm(0);
  DefineControleFila(0, 0);
  ConfiguracaoTilbex.tempo_bloqueio = 3 * 60;
  ConfiguracaoTilbex.limite_compras_periodo = 1;
  // Same default as in LeConfiguracao, which reads the identifier only when the master key is
  // enabled.
  snprintf(ConfiguracaoTilbex.id_master_key, sizeof ConfiguracaoTilbex.id_master_key, "50");
}

// Relaxed order is enough for these settings: each is a single word read on its own, and no other
// data is published through it.
int DepuracaoDadosAdm(void) { return g_depuracao_dados_adm.load(std::memory_order_relaxed); }
void DefineDepuracaoDadosAdm(int valor) {
  g_depuracao_dados_adm.store(valor, std::memory_order_relaxed);
}
int ControleFilaHabilitado(void) { return g_controle_fila.load(std::memory_order_relaxed); }
int TempoAvisoDemoraFila(void) { return g_tempo_aviso_fila.load(std::memory_order_relaxed); }
void DefineControleFila(int habilitado, int tempo_aviso_ms) {
  g_controle_fila.store(habilitado, std::memory_order_relaxed);
  g_tempo_aviso_fila.store(tempo_aviso_ms, std::memory_order_relaxed);
}
int HabilitaDumpRanges(void) { return g_dump_ranges.load(std::memory_order_relaxed); }
void DefineHabilitaDumpRanges(int valor) { g_dump_ranges.store(valor, std::memory_order_relaxed); }

void AvaliaLinhaComando(int argc, char **argv) {
  // Needs at least four arguments and an exact match, case included. LeParametrosIniciais uses the
  // result, so this must run first.
  ConfiguracaoTilbex.simulador =
      (argc > 3 && argv != nullptr && argv[3] != nullptr && strcmp(argv[3], "<Simulador>") == 0)
          ? 1
          : 0;
}

void LeParametrosIniciais(void) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  c.nao_exporta_dados_adm = LeIniIntAudit("Geral", "NaoExportaDadosAdm", 0, EXPORTA_DADOS_ADM_INI);
  c.sempre_exporta_registro_adm =
      LeIniIntAudit("Geral", "SempreExportaRegistroAdm", 0, EXPORTA_DADOS_ADM_INI);
  c.tipo_periferico_legado = LeIniIntAudit("Geral", "TipoPerifericoLegado", 0, EXPORTA_DADOS_ADM_INI);
  DefineControleFila(LeIniIntAudit("WriteQueue", "ControleHabilitado", 0, CONTROLE_QUEUE_INI),
                     LeIniIntAudit("WriteQueue", "TempoDeveAvisarDemora", 50, CONTROLE_QUEUE_INI));
  // Without the simulator the key is not read and the field keeps its earlier value.
  if (c.simulador) c.treinamento = LeIniIntAudit("Simulador", "Treinamento", 0, TILBEX_INI);
  c.bloqueia_voucher = LeIniIntAudit("Zoderuzor", "BloqueiaVoucher", 0, TILBEX_INI);
  c.consulta_bin_empresa_zero = LeIniIntAudit(
      "TratamentoConsultaBin", "ConsultaBinUtilizaEmpresaZeroComoAlternativa", -1, TILBEX_INI);
  // The default is the very letter tested for, so this flag is on unless the file gives something
  // other than "D" or "d"; the flags below default to off.
  c.item_q027 = FlagLetra("ControleServicos", "Q027", "D", 'D', TILBEX_INI);
  c.inverte_data_q027 = FlagLetra("ControleServicos", "InverteDataQ027", "N", 'S', TILBEX_INI);
  c.hash_completo_tabelas = FlagLetra("PinPad", "EnviaHashCompletoTabelas", "N", 'S', TILBEX_INI);
  c.projeto_multi_adquirencia =
      FlagLetra("ProjetoMultiAdquirencia", "ProjetoHabilitado", "N", 'S', MULTI_ADQUIRENCIA_INI);
  DefineHabilitaDumpRanges(LeIniIntAudit("Geral", "HabilitaDumpRanges", 1, TILBEX_INI));
  c.limite_sem_recibo =
      LeIniIntAudit("Geral", "LimiteSemRecibo", TLX_LIMITE_SEM_RECIBO, TILBEX_INI);
  // Zero or a negative number goes back to the default instead of being raised to 1.
  if (c.limite_sem_recibo < 1) c.limite_sem_recibo = TLX_LIMITE_SEM_RECIBO;
  c.segundos_reenvio_sem_recibo = LeIniIntAudit("Geral", "SegundosReenvioSemRecibo",
                                                TLX_SEGUNDOS_REENVIO_SEM_RECIBO, TILBEX_INI);
  if (c.segundos_reenvio_sem_recibo < 1)
    c.segundos_reenvio_sem_recibo = TLX_SEGUNDOS_REENVIO_SEM_RECIBO;
  // The default follows the simulator flag: the simulator has this debugging on unless audit.ini
  // says 0, and a normal run has it off unless audit.ini turns it on.
  DefineDepuracaoDadosAdm(LeIniIntAudit("DepuracaoDadosAdm", "Habilita", c.simulador, AUDIT_INI));
}

void LeVariaveisAmbiente(void) {
  const char *trace = getenv("MORVOTRACE");
  // An unset variable and exactly "OFF" give 0; any other value, an empty one or "off" included,
  // gives 1.
  ConfiguracaoTilbex.verbose = (trace != nullptr && strcmp(trace, "OFF") != 0) ? 1 : 0;
  // Only the presence of the variable counts, not its value.
  ConfiguracaoTilbex.servidor_dual = getenv("SERVIDOR_DUAL") != nullptr ? 1 : 0;
}

int LeComunicCnf(void) {
  // The tables are emptied before the file is opened, so after a failure they hold no routes from
  // an earlier read.
  for (int i = 0; i < TLX_NUM_REDES; ++i) {
    TabSlotsComunicacao[i] = TLX_REDE_NENHUMA;
    TabRedeServico[i] = TLX_REDE_NENHUMA;
    g_link_ativo[i].store(0);
    g_rede_iniciada[i].store(0);
  }
  // Static, which keeps the whole file image off the stack. The record pointers below come from
  // this table, and a second call overwrites it.
  static BM_COMUNIC tabela;  // start-up only, main thread
  long tam = LeArquivoComunic(tabela.imagem);
  if (tam < 0 || BM_ComunicCarrega(&tabela, tabela.imagem, static_cast<size_t>(tam)) != 0)
    return 0;
  for (uint32_t i = 0; i < tabela.registros; ++i) {
    const uint8_t *reg = BM_ComunicRegistro(&tabela, i);
    switch (BM_ComunicTipo(reg)) {
      case BM_COMUNIC_ROTA_IF: {
        // A slot out of range is skipped without failing the load. When two records name the same
        // slot, the later one wins. The value is narrowed to 16 signed bits, so FF FF becomes -1.
        const int slot = BM_ComunicPalavra(reg, 1);
        if (slot >= 0 && slot < TLX_NUM_REDES)
          TabSlotsComunicacao[slot] = static_cast<int16_t>(BM_ComunicPalavra(reg, 2));
        break;
      }
      case BM_COMUNIC_LIGACAO_PDV:
        LeRegistroTroca(reg);
        break;
      case BM_COMUNIC_TECBAN:
        // The version is looked up only when the record's first word is not zero; otherwise the
        // field stays as it was.
        if (BM_ComunicPalavra(reg, 1) != 0)
          ConfiguracaoTilbex.versao_tecban = ValorIgual("Tecban", "Versao", "200", MORVOCFG_INI, true);
        break;
      default:
        break;
    }
  }
  // Has to wait for the end of the loop: it overrides routes and tests which slots the records
  // have configured.
  ServicosEspeciais();
  ConfiguracaoTilbex.consulta_cheque = EncontraArquivo("../config/consultacheque.ini") ? 1 : 0;
  VersoesInterface();
  return 1;
}

void LePortasInterfaceTerminal(void) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  c.porta_tilbex = static_cast<uint16_t>(LeIniIntAudit("Geral", "PortaTilbex", 4096, TILBEX_INI));
  char lista[512];
  LeIniStringAudit("InterfaceTerminal", "NAC", "", lista, sizeof lista, TILBEX_INI);
  // The count kept here is used again by LeParametrosInterfacePdv, which must therefore run after
  // this step.
  c.n_portas_nac = CarregaListaPortas(c.portas_nac, lista);
  LeIniStringAudit("InterfaceTerminal", "MegaNAC", "", lista, sizeof lista, TILBEX_INI);
  c.n_portas_meganac = CarregaListaPortas(c.portas_meganac, lista);
  // The setting is in minutes and the field in seconds: 5 in the file becomes 300. The key is read
  // only when some NAC or MegaNAC port is listed; otherwise the wait stays at 1800.
  c.tempo_espera_msg_nac = 30 * 60;
  if (c.n_portas_nac > 0 || c.n_portas_meganac > 0)
    c.tempo_espera_msg_nac =
        LeIniIntAudit("InterfaceTerminal", "TempoEsperaMensagemNacMegaNac", 30, TILBEX_INI) * 60;
  c.correcao_bug_pos_redecard =
      LeIniIntAudit("InterfaceTerminal", "HabilitaCorrecaoBugPosRedecard", 0, TILBEX_INI);
  c.audit_comunicacao_nac =
      LeIniIntAudit("InterfaceTerminal", "HabilitaAuditComunicacaoNAC", 0, TILBEX_INI);
}

void LeControleCartao(void) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  const char *s = "ControleCartao";
  c.controle_amex_sollo = LeIniIntAudit(s, "AmexSollo", 0, TILBEX_INI);
  c.controle_visa = LeIniIntAudit(s, "Visa", 0, TILBEX_INI);
  c.controle_mastercard_diners = LeIniIntAudit(s, "MastercardDiners", 0, TILBEX_INI);
  c.controle_debito_redecard = LeIniIntAudit(s, "DebitoRedecard", 0, TILBEX_INI);
  c.controle_debito_visanet = LeIniIntAudit(s, "DebitoVisanet", 0, TILBEX_INI);
  c.controle_debito_tecban = LeIniIntAudit(s, "DebitoTecban", 0, TILBEX_INI);
  // Summaries of the switches above: one enabled credit item, or one enabled debit item, is enough
  // to set its group.
  c.controle_credito =
      (c.controle_amex_sollo || c.controle_visa || c.controle_mastercard_diners) ? 1 : 0;
  c.controle_debito =
      (c.controle_debito_redecard || c.controle_debito_visanet || c.controle_debito_tecban) ? 1 : 0;
  // Minutes are held between 3 and 1440 before conversion. An absent key reads as 0 and becomes 3,
  // that is 180 seconds; 2000 becomes 1440, that is 86400 seconds.
  int minutos = LeIniIntAudit(s, "TempoDeBloqueio", 0, TILBEX_INI);
  if (minutos < 3) minutos = 3;
  if (minutos > 1440) minutos = 1440;
  c.tempo_bloqueio = minutos * 60;
  int limite = LeIniIntAudit(s, "NumeroLimiteComprasPorPeriodo", 0, TILBEX_INI);
  // At least one purchase per period; the default of 0 therefore becomes 1.
  c.limite_compras_periodo = limite < 1 ? 1 : limite;
}

// The rules are checked in table order and the first broken one is the only one reported. It
// clears roteamento_alternativo, so later code sees the routing as disabled; the other fields keep
// the values read.
void ValidaRoteamentoAlternativo(void) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  if (!c.roteamento_alternativo) return;
  struct Regra {
    bool invalido;
    const char *chave;
  } regras[] = {
      {c.rede_primaria < 1 || c.rede_primaria > 400, "MsgRedePrimInvalida"},
      {c.rede_secundaria < 1 || c.rede_secundaria > 400, "MsgRedeSecInvalida"},
      {c.tempo_entrada_secundario < 1, "MsgTempoSecInvalido"},
      {c.transacoes_testa_primario < 1, "MsgNumeroTrnTestaPrim"},
      {c.tempo_testa_primario < 1, "MsgTempoPrimInvalido"},
  };
  for (const Regra &r : regras) {
    if (r.invalido) {
      MsgOperadorSistema(Texto(r.chave));
      c.roteamento_alternativo = 0;
      return;
    }
  }
  char texto[64];
  snprintf(texto, sizeof texto, "Habilitado Prim(%d)/Sec(%d)", c.rede_primaria, c.rede_secundaria);
  MsgOperadorSistema(texto);
  // The audit fields are four bytes each in little-endian order, whatever the byte order of the
  // machine.
  uint8_t v[5][4];
  QD_PutInt32Le(v[0], c.rede_primaria);
  QD_PutInt32Le(v[1], c.rede_secundaria);
  QD_PutInt32Le(v[2], c.tempo_entrada_secundario);
  QD_PutInt32Le(v[3], c.transacoes_testa_primario);
  QD_PutInt32Le(v[4], c.tempo_testa_primario);
  GravaAuditCampos(kEventoRoteamento, v[0], 4, v[1], 4, v[2], 4, v[3], 4, v[4], 4,
                   static_cast<const void *>(nullptr));
}

int LeConfiguracao(void) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  CarregaServicosDesabilitados();
  // The only failure this function reports. The settings below are then left unread.
  if (!LeComunicCnf()) return 0;
  LePortasInterfaceTerminal();
  LeControleCartao();
  c.bins_por_empresa = LeIniIntAudit("Geral", "HabilitaBinsPorEmpresa", 0, MORVOCFG_INI);
  c.master_key = LeIniIntAudit("MasterKeyQuillonarDextro", "Habilita", 0, TILBEX_INI);
  // With the master key off, its two dependent settings are not read and keep their initial
  // values.
  if (c.master_key) {
    LeIniStringAudit("MasterKeyQuillonarDextro", "IdMasterKeyQuillonarDextro", "50",
                     c.id_master_key, sizeof c.id_master_key, TILBEX_INI);
    c.master_key_por_terminal =
        LeIniIntAudit("MasterKeyQuillonarDextro", "ConfiguraPorTerminal", 0, TILBEX_INI);
  }
  LeRoteamentoAlternativo();
  ValidaRoteamentoAlternativo();
  // One key per network, named by its decimal number: "0", "1" and so on. These reads are not
  // audited.
  for (int i = 0; i < TLX_NUM_REDES; ++i) {
    char chave[16];
    snprintf(chave, sizeof chave, "%d", i);
    c.bloqueia_cartao_trilha[i] = LeIniInt("BloqueiaCartaoTrilha", chave, 0, TABBLOQCARTAO_INI);
  }
  return 1;
}

// Walks the slots in ascending order, starts the network behind each configured one and notes it
// in TabRedeServico. It needs the tables and versao_visanet from LeComunicCnf. With a null
// `inicia` the tables are still filled, but nothing is started.
int IniciaLinksRedes(TLX_INICIA_REDE_FN inicia) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  bool iniciada[TLX_NUM_REDES] = {};
  auto inicia_rede = [&](int32_t rede) {
    // Different slots can lead to one network, such as slots 2 and 5 to network 5, or 3 and 4 to
    // network 4; it is started once only.
    if (iniciada[rede]) return;
    iniciada[rede] = true;
    if (inicia) inicia(rede);
  };
  for (int32_t i = 0; i < TLX_NUM_REDES; ++i) {
    int32_t v = TabSlotsComunicacao[i];
    if (v == TLX_REDE_NENHUMA) continue;
    switch (i) {
      case 1:
        inicia_rede(1);
        TabRedeServico[1] = 1;
        break;
      case 2:
        // Slot 2 is the case where the configured value picks the network: 2 or 4 keeps network 2,
        // any other value moves the service to 5.
        if (v == 2 || v == 4) {
          inicia_rede(2);
          TabRedeServico[2] = 2;
        } else {
          inicia_rede(5);
          TabRedeServico[2] = 5;
        }
        break;
      case 3:
      case 4:
        // With this version, both slots share network 4 and entry 3 of TabRedeServico is not set;
        // otherwise each slot starts the network of its own number.
        if (c.versao_visanet) {
          inicia_rede(4);
          TabRedeServico[4] = 4;
        } else {
          inicia_rede(i);
          TabRedeServico[i] = i;
        }
        break;
      case 5:
        inicia_rede(5);
        TabRedeServico[5] = 5;
        break;
      case 6:
        // Any other value in slot 6 starts nothing and leaves its TabRedeServico entry empty.
        if (v == 69) {
          inicia_rede(6);
          TabRedeServico[6] = 6;
        }
        break;
      default:
        // The network started is the slot's own number, not the value stored in it: slot 28
        // holding 24 starts network 28.
        inicia_rede(i);
        TabRedeServico[i] = i;
        break;
    }
    // Settings that matter only for a configured slot, read here because empty slots have already
    // been skipped.
    switch (i) {
      case 23:
        c.digito_controle_clubcard =
            LeIniInt("Geral", "PosicaoDigitoControle", 0, "../config/clubcard.ini");
        break;
      case 58:
        c.digito_controle_csu = LeIniInt("Geral", "PosicaoDigitoControle", 0, "../config/csu.ini");
        break;
      case 28:
        c.roteamento_zoderuzor = LeIniInt("Cetelem", "RoteamentoZoderuzor", 0, MORVOCFG_INI);
        break;
      case 29:
        c.roteamento_softway = LeIniInt("Infocard", "RoteamentoSoftway", 0, MORVOCFG_INI);
        break;
      case 99: case 110: case 112: case 124: case 139: case 149: case 161:
        LigaAceitaV3Rede(i);
        break;
      default:
        break;
    }
  }
  return 1;
}

// Uses the exchange mode, the master key settings and slot 67, so it gives the right text only
// after LeConfiguracao.
void MontaTextosVersao(void) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  char numero[24];
  snprintf(numero, sizeof numero, "%d.%d.%d.%d", TLX_VERSAO_1, TLX_VERSAO_2, TLX_VERSAO_3,
           TLX_VERSAO_4);
  // Any mode other than the two file modes is shown as "/TcpIp".
  const char *troca = c.modo_troca == TROCA_ARQUIVOS        ? "/Arq"
                      : c.modo_troca == TROCA_OUTROS_ARQUIVOS ? "/OutrosArq"
                                                             : "/TcpIp";
  snprintf(c.texto_versao, sizeof c.texto_versao, "%s %s%s%s%s%s%s", Texto("MsgVersao"), numero,
           troca, c.master_key ? "/MkQD" : "", c.master_key && c.master_key_por_terminal ? "/MkTerm" : "",
           Configurado(67) ? "/Pgto" : "", Texto("MsgTilbexAtivado"));
  snprintf(c.parms_tilbex, sizeof c.parms_tilbex, "ParmsTilbex:%02d%02d%02d%03d;", TLX_VERSAO_1,
           TLX_VERSAO_2, TLX_VERSAO_3, TLX_VERSAO_4);
  c.tam_parms_tilbex = static_cast<int>(strlen(c.parms_tilbex));
  snprintf(c.versao_item, sizeof c.versao_item, "000000%02d%02d%02d%03d", TLX_VERSAO_1,
           TLX_VERSAO_2, TLX_VERSAO_3, TLX_VERSAO_4);
}

void LeParametrosInterfacePdv(void) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  c.converte_bandeira_rede_2xx =
      LeIniIntAudit("ConversaoBandeiraRede", "ConverteBandeiraRede_2.xx", 0, TILBEX_INI);
  c.nao_libera_socket_pdv = LeIniIntAudit("InterfacePdv", "NaoLiberaSocketPdv", 0, TILBEX_INI);
  // Overrides the setting just read: once a NAC or MegaNAC port is configured, the sockets are not
  // released whatever the file says.
  if (c.n_portas_nac > 0 || c.n_portas_meganac > 0) c.nao_libera_socket_pdv = 1;
  c.tamanho_maximo_fragmento = LeIniIntAudit("InterfacePdv", "TamanhoMaximoFragmento", 0, TILBEX_INI);
  c.intervalo_entre_fragmentos =
      LeIniIntAudit("InterfacePdv", "IntervaloEntreFragmentos", 0, TILBEX_INI);
  c.converte_rede_confirmacao =
      LeIniIntAudit("DarodidavivuvEvivida", "ConverteRedeConfirmacao", 0, TILBEX_INI);
}

void LeDesabilitaNfce(void) {
  ConfiguracaoTilbex.desabilita_nfce = LeIniIntAudit("Geral", "DesabilitaNFCE", 0, TILBEX_INI);
}

int LeTempoEsperaInicializacao(void) {
  int t = LeIniIntAudit("Geral", "TempoEsperaInicializacao", 10, TILBEX_INI);
  // A value out of range goes back to 10 rather than to the nearest limit: 0 and 15 both give 10,
  // while 1 is accepted.
  if (t < 1 || t > 10) t = 10;
  ConfiguracaoTilbex.tempo_espera_inicializacao = t;
  return t;
}

void LeParametrosConexao(void) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  c.tempo_maximo_primeira_msg =
      LeIniIntAudit("Geral", "TempoMaximoEsperaPrimeiraMensagem", 0, TILBEX_INI);
  c.habilita_fragmentacao = LeIniIntAudit("Geral", "HabilitaFragmentacao", 0, TILBEX_INI);
  c.permite_alterar_terminal =
      LeIniIntAudit("Geral", "PermiteAlterarNumeroTerminal", 0, OFFSET_TERMINAL_INI);
}

int LeNaoPorEvento(void) {
  ConfiguracaoTilbex.nao_por_evento =
      LeIniIntAudit("FormaDeComunicacao", "NaoPorEvento", 0, TILBEX_INI);
  return ConfiguracaoTilbex.nao_por_evento;
}

}  // extern "C"
