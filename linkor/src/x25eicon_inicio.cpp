// x25eicon_inicio: the Eicon X.25 driver's start-up, main loop and shutdown (see x25eicon.h).
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "confcom.h"
#include "libcomdrivers.h"
#include "main.h"
#include "monitoracao.h"
#include "msgoperador.h"
#include "parada.h"
#include "qd_inifile.h"
#include "qd_relogio.h"
#include "qd_string.h"
#include "raiz_produto.h"
#include "registro_x25.h"
#include "retidos.h"
#include "roteamento.h"
#include "tabredes.h"
#include "x25eicon.h"

namespace {

constexpr const char *kRotulo = "EICON";
// Stored as tipoLigacao in the first monitoring entry.
constexpr uint32_t kLigacaoX25 = 1;  // monitoring link kind: the channel's communication type
// Pause between the end of the main loop and EncerraX25Eicon.
constexpr int kEsperaEncerraMs = 2000;

// Has static storage because DefineMonitoracaoX25Eicon receives its address, which must stay valid
// until shutdown passes nullptr instead.
REGISTRO_MONITORACAO g_vivo;

void Mensagem(const char *texto) { EscreveErroInicio(kRotulo, texto); }

// Reads a fixed section of the general configuration file, unlike LeIntConfigRede, whose callers
// name no section.
int LeGeral(const char *secao, const char *chave, int padrao) {
  return QD_InifileGetInt(secao, chave, padrao, PathRelativoRaiz(CONFCOM_ARQUIVO));
}

// r.tamDados is the copy length as it stands, so it must already be non-negative and fit both user
// data arrays.
X25EiconLado LadoDoRegistro(const REGISTRO_X25 &r) {
  X25EiconLado l = {};
  l.placa = r.placa;
  QD_StrCopy(l.chamado, sizeof l.chamado, r.chamado);
  QD_StrCopy(l.chamador, sizeof l.chamador, r.chamador);
  l.temChamador = r.temChamador;
  l.dadosUsuario.tamanho = r.tamDados;
  memcpy(l.dadosUsuario.bytes, r.dados, static_cast<size_t>(r.tamDados));
  return l;
}

// Overlays one side from its section; a UserData value it refused is reported.
int SobrepoeLado(const char *secao, REGISTRO_X25 *r) {
  // The result is a mask of X25CFG_ bits. LeConfigX25Eicon uses it to learn whether the section
  // gave a board and a called address.
  const int feito = SobrepoeRegistroX25(secao, "Eicon", -1, X25CFG_EBCDIC, r);
  if (feito & X25CFG_DADOS_INVALIDOS) {
    char texto[80];
    snprintf(texto, sizeof texto, "UserData invalido em %s: mantido o da tabela", secao);
    Mensagem(texto);
  }
  return feito;
}

// The monitoring record: the network's name, the called address, ":" and the user data.
void IniciaMonitoracaoEicon(const REGISTRO_X25 &r) {
  IniciaMonitoracaoTcpIp(&g_vivo, NomeRedeLinkor, 1);
  ENTRADA_MONITORACAO &e = g_vivo.entradas[0];
  e.tipoLigacao = kLigacaoX25;
  int n = snprintf(e.endereco, sizeof e.endereco, "%s:", r.chamado);
  // Each byte needs two hex digits plus the terminator, hence n + 2. Called address "123" with
  // bytes 01 AB gives "123:01AB". snprintf returns the length it wanted, so an address too long
  // for the field also stops the loop before its first write.
  for (int i = 0; i < r.tamDados && n > 0 && n + 2 < static_cast<int>(sizeof e.endereco); ++i)
    n += snprintf(e.endereco + n, sizeof e.endereco - static_cast<size_t>(n), "%02X", r.dados[i]);
  DefineMonitoracaoX25Eicon(&g_vivo);
}

}  // namespace

// Works in two passes over TabelaRedes: the first finds the network's record, the second counts
// its channel and installs routes. Returns 0 when usable, 3 for a duplicate network, a number out
// of range or a channel count other than one, 4 when the network is absent, and 5 when no route
// was installed. A failure can leave ConfigTcpIp and the routes partly filled, so the caller must
// stop.
extern "C" int CarregaTabelaX25Eicon(int rede, const uint8_t **registroRede, int *codigoIF) {
  CONFIG_TCPIP &c = ConfigTcpIp;
  memset(&c, 0, sizeof c);
  c.rede = rede;
  LimpaTabelaRotas();
  *registroRede = nullptr;
  *codigoIF = 0;
  int redes = 0;
  for (uint32_t i = 0; i < TabelaRedes.registros; ++i) {
    const uint8_t *r = BM_ComunicRegistro(&TabelaRedes, i);
    if (BM_ComunicTipo(r) != BM_COMUNIC_REDE) continue;
    const int n = BM_ComunicPalavra(r, 1);
    // These flags record networks found anywhere in the table, not just the one being loaded, and
    // are complete before the second pass asks about the shared channel.
    c.presente2 |= n == 2;
    c.presente123 |= n == 123;
    c.presente205 |= n == 205;
    c.presente9 |= n == 9;
    c.presente142 |= n == 142;
    // Keeps the first matching record but goes on counting, so that a duplicate is noticed after
    // the loop.
    if (n == rede && ++redes == 1) *registroRede = r;
  }
  if (redes > 1) return 3;
  if (redes == 0) return 4;
  // Checked after the lookup: an out-of-range number missing from the table gives 4, and one
  // present in it gives 3.
  if (rede < 0 || rede > LINKOR_MAX_REDE) return 3;
  // Word 2 of a network record is the channel number, matched below against word 1 of the channel
  // records.
  const int canal = BM_ComunicPalavra(*registroRede, 2);
  int canais = 0, rotas = 0;
  for (uint32_t i = 0; i < TabelaRedes.registros; ++i) {
    const uint8_t *r = BM_ComunicRegistro(&TabelaRedes, i);
    const int tipo = BM_ComunicTipo(r);
    if (tipo == BM_COMUNIC_CANAL && BM_ComunicPalavra(r, 1) == canal) ++canais;
    if (tipo != BM_COMUNIC_ROTA_IF) continue;
    const int ifr = BM_ComunicPalavra(r, 1), redeIF = BM_ComunicPalavra(r, 2);
    // Another network's route is kept when its IF belongs to the shared channel. The rest are
    // skipped before the range check, so a bad number in an unrelated route does not refuse the
    // load.
    if (redeIF != rede && !RedeNoCanalCompartilhado(ifr)) continue;
    if (ifr < 0 || ifr >= LINKOR_MAX_IF || redeIF < 0 || redeIF > LINKOR_MAX_REDE) return 3;
    DefineRotaIF(r);
    ++rotas;
    // The last route of this network wins. Routes that come only through the shared channel leave
    // the code at 0 and still count as success.
    if (redeIF == rede) *codigoIF = ifr;
  }
  if (canais != 1) return 3;
  return rotas == 0 ? 5 : 0;
}

// Must follow CarregaTabelaX25Eicon, which clears ConfigTcpIp; in the other order the sharing
// switches set here would be lost.
extern "C" void LeConfigX25Eicon(const uint8_t *registroRede, int codigoIF, CONFIG_X25EICON *cfg) {
  memset(cfg, 0, sizeof *cfg);
  IniciaConfigRede(codigoIF, RedeLinkor, CONFCOM_ARQUIVO, SecaoRedeLinkor);
  LeRegistroX25(registroRede, &cfg->primario);
  // Copied before any overlay, so what "Primario" changes does not carry over to the second side.
  cfg->secundario = cfg->primario;
  SobrepoeLado("Primario", &cfg->primario);
  const int secundario = SobrepoeLado("Secundario", &cfg->secundario);
  // The second side counts only when its section gives both board and called address; one alone
  // would leave the other inherited from the table.
  cfg->temSecundario =
      (secundario & (X25CFG_PLACA | X25CFG_CHAMADO)) == (X25CFG_PLACA | X25CFG_CHAMADO);
  cfg->traceDetalhado = LeIntConfigRede("HabilitaTraceDetalhado", 0, 0);
  cfg->temporizacao = LeIntConfigRede("HabilitaTemporizacao", 0, 0);
  // A network value of 0 is the same as a missing one, so it cannot switch off a general setting
  // of 1.
  if (cfg->temporizacao == 0) cfg->temporizacao = LeGeral("Geral", "HabilitaTemporizacao", 0);
  cfg->numeroTimeouts = LeIntConfigRede("NumeroTimeoutsFechaConexao", 0, 0);
  if (cfg->numeroTimeouts <= 0)
    cfg->numeroTimeouts = LeGeral("Geral", "NumeroTimeoutsFechaConexao", 2);
  const int minutos = LeIntConfigRede("TempoParaDesconexaoPorInatividade", -1, 0);
  // Configured in minutes and kept in seconds: 5 becomes 300, while 0, a negative or a missing
  // value becomes -1.
  cfg->inatividadeS = minutos > 0 ? minutos * 60 : -1;
  CONFIG_TCPIP &c = ConfigTcpIp;
  c.naoCompartilhaVisanet = LeGeral("GeralVisanet", "NaoCompartilhaCanais", 0);
  c.naoCompartilhaCtf = LeGeral("GeralCielo", "NaoCompartilhaCanaisCTF", 0);
  c.naoCompartilhaAcsp = LeGeral("GeralACSP", "NaoCompartilhaCanais", 0);
  cfg->discado = LeGeral("Acesso X-25 Discado", "Habilitado", 0) != 0;
  QD_InifileGetString("Acesso X-25 Discado", "PasswordNil", "", cfg->senhaNil,
                      sizeof cfg->senhaNil, PathRelativoRaiz(CONFCOM_ARQUIVO));
}

extern "C" void LacoX25Eicon(void) {
  Mensagem("Versao " LINKOR_VERSAO " inicializado corretamente");
  // An idle driver just waits for the stop request and opens neither the held frames nor the
  // routing.
  if (DriverOciosoLinkor()) {
    while (!ParadaSolicitada()) EsperaOuParada(100);
    return;
  }
  AbreRetidos(RedeLinkor, LimiteRetidasConfig(RETIDOS_MAXIMO), Mensagem);
  IniciaRoteamento(TratamentosLinkor(Mensagem));
  DescartaQuadrosX25Eicon();
  while (!ParadaSolicitada()) {
    PassoX25Eicon();
    EsperaOuParada(0);
  }
}

// Returns 0 on every path, failures included, so the result does not tell a normal stop from a
// failed start. Each early return first undoes what was already set up.
extern "C" int DriverX25Eicon(void) {
  TituloConsoleLinkor(STDOUT_FILENO);
  DefineAmbienteX25Eicon(nullptr);
  if (CarregaX25Eicon("./Ex25.dll") != 0) return 0;
  const uint8_t *registroRede = nullptr;
  int codigoIF = 0;
  const int tabela = CarregaTabelaX25Eicon(RedeLinkor, &registroRede, &codigoIF);
  if (tabela != 0) {
    Mensagem(TextoErroLinkor(tabela));
    DescarregaX25Eicon();
    return 0;
  }
  static CONFIG_X25EICON cfg;
  LeConfigX25Eicon(registroRede, codigoIF, &cfg);
  char linha[96];
  snprintf(linha, sizeof linha, "HabilitaTemporizacao= %d, NumeroTimeoutsFechaConexao= %d",
           cfg.temporizacao, cfg.numeroTimeouts);
  ImprimeLinha(linha);
  snprintf(linha, sizeof linha, "TempoParaDesconexaoInatividade= %d", cfg.inatividadeS);
  ImprimeLinha(linha);
  if (MonitoracaoLinkor) IniciaMonitoracaoEicon(cfg.primario);
  if (IniciaX25Eicon(RedeLinkor) != 0) {
    DefineMonitoracaoX25Eicon(nullptr);
    DescarregaX25Eicon();
    return 0;
  }
  DefineTraceX25Eicon(cfg.traceDetalhado);
  const X25EiconLado primario = LadoDoRegistro(cfg.primario);
  const X25EiconLado secundario = LadoDoRegistro(cfg.secundario);
  // Both sides are locals of this function, which does not return until the loop and the shutdown
  // are over, so their addresses hold throughout.
  DefineLadosX25Eicon(&primario, cfg.temSecundario ? &secundario : nullptr);
  DefineSenhaNilX25Eicon(cfg.discado, cfg.senhaNil);
  // The EBCDIC choice comes from the primary side alone, whichever sides are defined.
  DefineTemposX25Eicon(cfg.temporizacao, cfg.numeroTimeouts, cfg.inatividadeS,
                       cfg.primario.ebcdic);
  LacoX25Eicon();
  QD_RelogioDorme(kEsperaEncerraMs);
  EncerraX25Eicon();
  FechaRetidos();
  DefineTraceX25Eicon(0);
  {
    // The last state reaches the monitoring file before the record goes.
    AtualizaMonitoracaoX25Eicon();
    DefineMonitoracaoX25Eicon(nullptr);
  }
  // The library is unloaded last, once the shutdown and the final monitoring update are done.
  DescarregaX25Eicon();
  return 0;
}
